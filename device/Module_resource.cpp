// Tmodule_resource, its link and command core: construction and binding,
// parameters, the start operations, the requests and messages sent to the
// device, the programming requests, the arrivals from the dispatcher and the
// sockets, and the get-status report file. The operations' steps are in
// device/Module_resource_operations.cpp.
#include "device/Module_resource.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/Lib_cpp.h"
#include "core/Lib_cpp_os.h"
#include "core/Lib_match.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "device/Download_files.h"
#include "device/Module_resource_verbose.h"
#include "link/Ccp_format.h"

namespace {

using module_resource_verbose::kTraceInfo;
using module_resource_verbose::kTraceNotifications;
using module_resource_verbose::kTraceVariables;

// Text limits of the parameters (the text and its terminator must fit).
constexpr size_t kPathBinLimit = 512;
// The limit counts the terminator, so a pin of up to 7 characters is kept and one of 8 or more
// becomes empty.
constexpr size_t kPinLimit = 8;
constexpr size_t kComPortLimit = 256;

constexpr const char* kDefaultPathBin = "c:\\korvalune\\data_bin";
constexpr const char* kDefaultPin = "7315";
constexpr const char* kDefaultComPort = "COM1";
constexpr const char* kDefaultProtocol = "btp";

// The value when it fits `limit` bytes with its terminator, else "".
std::string boundedText(const char* value, size_t limit) {
  // A null value, or one whose length reaches the limit, gives an empty string instead of a
  // cut-down one. For example, with limit 8 a 7-character value is kept whole and an 8-character
  // value becomes "".
  if (value == nullptr || std::strlen(value) >= limit) return std::string();
  return std::string(value);
}

// Writes the value big-endian into the four bytes starting at out, so 0x01020304 becomes 01 02 03
// 04. The caller must provide four writable bytes.
void putU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and binding
// ---------------------------------------------------------------------------

Tmodule_resource::Tmodule_resource()
    : downloadProtocol_(kDefaultProtocol),
      downloadManager_(std::make_unique<Tdownload_manager>()),
      timer_(std::make_unique<Tdelay_resource>()) {
  // The download manager, both sockets and the delay timer are attached to this object.
  // OnNotification tells the two sockets apart by their addresses, and the names set here are what
  // traces print.
  downloadManager_->attach(this);
  downloadManager_->set("name", "download manager");
  commandSocket_.attach(this);
  commandSocket_.setSourceAddress(MLP_PC_ADDRESS);
  commandSocket_.set("name", "module_gtp_socket");
  // Only the command socket gets an explicit retransmit count; the programming socket keeps
  // whatever count it has by default.
  commandSocket_.setRetransmitCount(5);
  programmingSocket_.attach(this);
  programmingSocket_.setSourceAddress(MLP_PC_ADDRESS);
  programmingSocket_.set("name", "module_redp_socket");
  timer_->attach(this);
  timer_->set("name", "module delay");
  // Runs last, after every member above exists, because it also touches view_ and the pointers
  // used by later answers.
  setDefaults();
}

Tmodule_resource::~Tmodule_resource() {
  // Closes any open report first, so its closing tag is written. The unregistering uses
  // destination_, the destination under which the ports were registered.
  closeReport();
  if (dispatcher_ != nullptr) {
    dispatcher_->unregisterSocket(this, MODULE_PORT_MESSAGES, destination_);
    dispatcher_->unregisterSocket(this, MODULE_PORT_CONSOLE, destination_);
    dispatcher_->clearDefaultHandler(this);
  }
}

void Tmodule_resource::bind_dispatcher(Tmlp_dispatcher_interface* dispatcher, uint8_t destination) {
  // The old registrations are removed while destination_ still holds the old value; assigning
  // destination_ first would unregister the wrong address.
  if (dispatcher_ != nullptr) {
    dispatcher_->unregisterSocket(this, MODULE_PORT_MESSAGES, destination_);
    dispatcher_->unregisterSocket(this, MODULE_PORT_CONSOLE, destination_);
    dispatcher_->clearDefaultHandler(this);
  }
  dispatcher_ = dispatcher;
  destination_ = destination;
  // A null dispatcher leaves the object unbound: both sockets and the download port are released
  // and nothing is registered.
  if (dispatcher == nullptr) {
    commandSocket_.unbind();
    programmingSocket_.unbind();
    downloadManager_->unbind_download_port();
    return;
  }
  // The two request ports go to the sockets, while the messages and console ports are registered
  // to this object itself. It is also made the dispatcher's default handler.
  commandSocket_.bind(dispatcher, MODULE_PORT_COMMAND, destination);
  programmingSocket_.bind(dispatcher, MODULE_PORT_PROGRAMMING, destination);
  dispatcher->registerSocket(this, MODULE_PORT_MESSAGES, destination);
  dispatcher->registerSocket(this, MODULE_PORT_CONSOLE, destination);
  dispatcher->setDefaultHandler(this);
  downloadManager_->bind_download_port(dispatcher, destination);
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

void Tmodule_resource::setDefaults() {
  // Only these parameters are reset. The log path, create_status_file, authentication delay and
  // disable-acquisition flag keep their current values.
  pathBin_ = kDefaultPathBin;
  pin_ = kDefaultPin;
  comPort_ = kDefaultComPort;
  downloadProtocol_.format("%s", kDefaultProtocol);
  // This is the same bit pattern that set("download_start", "-1") produces.
  downloadStartParameter_ = 0xFFFFFFFF;
  downloadSizeParameter_ = 0;
  downloadIncremental_ = false;
  dumpDownloadedFile_ = true;
  timestamp_ = 0;
  stationId_ = 0;
  view_.invalidate(VAR_STATION_ID);
  // The caller-supplied output pointers are cleared, and the capacity is set to 0, so an answer
  // handled afterwards copies nothing into an earlier caller's buffer.
  varOut_ = nullptr;
  parameterOut_ = nullptr;
  parameterLength_ = nullptr;
  parameterCapacity_ = 0;
}

void Tmodule_resource::set(const char* name, const char* value) {
  // Each matcher returns true only when the name matches, so the first match wins and unknown
  // names fall through to Tsequence::set. A null name or value is ignored.
  if (name == nullptr || value == nullptr) return;
  uint32_t number = 0;
  if (matchUnsigned("timestamp", name, value, timestamp_)) return;
  if (matchUnsigned("station_id", name, value, number)) {
    stationId_ = number;
    view_.store(VAR_STATION_ID, number);
    return;
  }
  if (sameNoCase(name, "download_start")) {
    // Signed parsing keeps every bit pattern: "-1" is 0xFFFFFFFF.
    int32_t signedValue = 0;
    parseInt(value, signedValue);
    downloadStartParameter_ = static_cast<uint32_t>(signedValue);
    return;
  }
  if (matchString("log_path", name, value, logPath_)) return;
  if (matchUnsigned("download_size", name, value, downloadSizeParameter_)) return;
  if (matchBool("download_incremental", name, value, downloadIncremental_)) return;
  if (matchBool("dump_downloaded_file", name, value, dumpDownloadedFile_)) return;
  if (matchBool("create_status_file", name, value, createStatusFile_)) return;
  if (sameNoCase(name, "path_bin")) {
    // A path that is too long becomes an empty path rather than a truncated one.
    pathBin_ = boundedText(value, kPathBinLimit);
    return;
  }
  if (sameNoCase(name, "pin")) {
    pin_ = boundedText(value, kPinLimit);
    return;
  }
  if (matchString("download_protocol", name, value, downloadProtocol_)) return;
  if (matchUnsigned("authentication_wait_delay", name, value, authenticationWaitMs_)) return;
  if (matchBool("disable_acq_during_download", name, value, disableAcqDuringDownload_)) return;
  if (matchUnsigned("retry_timer", name, value, number)) {
    // The value is cut to 8 bits for both sockets, so 300 becomes 44.
    commandSocket_.setRetransmitInterval(static_cast<uint8_t>(number));
    programmingSocket_.setRetransmitInterval(static_cast<uint8_t>(number));
    return;
  }
  if (matchUnsigned("init_timer", name, value, number)) {
    // As with retry_timer, the hold value is cut to 8 bits and applied to both sockets alike.
    commandSocket_.setReadyHold(static_cast<uint8_t>(number));
    programmingSocket_.setReadyHold(static_cast<uint8_t>(number));
    return;
  }
  if (sameNoCase(name, "com_port")) {
    comPort_ = boundedText(value, kComPortLimit);
    // Backslashes, slashes and dots become underscores because the port text is used inside the
    // temporary file name. For example, "\\.\COM10" becomes "____COM10".
    std::replace_if(
        comPort_.begin(), comPort_.end(), [](char c) { return c == '\\' || c == '/' || c == '.'; }, '_');
    return;
  }
  if (matchUnsigned("destination", name, value, number)) {
    // The value is cut to 8 bits. When bound, a full rebind moves every registration to the new
    // address. When unbound, the value is only stored and is used by send_ping, send_console and
    // the destructor.
    const uint8_t destination = static_cast<uint8_t>(number);
    if (dispatcher_ != nullptr) {
      bind_dispatcher(dispatcher_, destination);
    } else {
      destination_ = destination;
    }
    return;
  }
  Tsequence::set(name, value);
}

const char* Tmodule_resource::get(const char* name) {
  // The returned pointers refer to member strings and stay valid until the same name is asked for
  // again or the member changes.
  if (sameNoCase(name, "download_file_name")) return resultFileName_.c_str();
  if (sameNoCase(name, "download_tmp_file_name")) {
    // Recomputed on every call from the current path_bin and com_port, so it follows later set
    // calls.
    tmpFileName_ = downloadFilePath(pathBin_.c_str(), downloadTempFileName(comPort_.c_str()).c_str());
    return tmpFileName_.c_str();
  }
  if (sameNoCase(name, "station_id")) {
    stationIdText_.format("%u", stationId_);
    return stationIdText_.c_str();
  }
  return Tsequence::get(name);
}

// ---------------------------------------------------------------------------
// Start operations
// ---------------------------------------------------------------------------

bool Tmodule_resource::startOperation(Toperation operation, uint8_t code) {
  // Nothing runs here beyond recording the operation, clearing the previous failure and posting
  // the start code. The steps run when that event comes back through OnNotification and runPasses.
  // The false result means the operation was accepted; every start_* returns true instead when
  // busy.
  operation_ = operation;
  failure_ = Tfailure{};
  startPending_ = true;
  postEvent(this, code);
  return false;
}

bool Tmodule_resource::start_get_status() {
  // Any report still open is closed with its end tag before a new one is opened. The new report
  // exists before the operation runs, so every variable answer can be written into it.
  if (busy()) return true;
  closeReport();
  openReport();
  return startOperation(Toperation::kGetStatus, kStartGetStatus);
}

bool Tmodule_resource::start_login() {
  if (busy()) return true;
  return startOperation(Toperation::kLogin, kStartLogin);
}

bool Tmodule_resource::start_download() {
  if (busy()) return true;
  return startOperation(Toperation::kDownload, kStartDownload);
}

bool Tmodule_resource::start_eeprom_read(uint8_t mask) {
  if (busy()) return true;
  // The page mask is only stored here, for the operation's steps to use.
  pageMask_ = mask;
  return startOperation(Toperation::kEepromRead, kStartEepromRead);
}

bool Tmodule_resource::start_eeprom_write(uint8_t mask) {
  if (busy()) return true;
  pageMask_ = mask;
  return startOperation(Toperation::kEepromWrite, kStartEepromWrite);
}

bool Tmodule_resource::start_add_to_variable(uint8_t id, uint32_t delta) {
  if (busy()) return true;
  varId_ = id;
  varDelta_ = delta;
  return startOperation(Toperation::kAddToVariable, kStartAddToVariable);
}

bool Tmodule_resource::start_set_variable(uint8_t id, uint32_t value, uint8_t flag) {
  if (busy()) return true;
  varId_ = id;
  varValue_ = value;
  varFlag_ = flag;
  return startOperation(Toperation::kSetVariable, kStartSetVariable);
}

bool Tmodule_resource::start_get_variable(uint8_t id, uint32_t* out) {
  if (busy()) return true;
  varId_ = id;
  varOut_ = out;
  return startOperation(Toperation::kGetVariable, kStartGetVariable);
}

bool Tmodule_resource::start_set_outputs(uint8_t a, uint8_t b, uint8_t c) {
  if (busy()) return true;
  outA_ = a;
  outB_ = b;
  outC_ = c;
  return startOperation(Toperation::kSetOutputs, kStartSetOutputs);
}

bool Tmodule_resource::start_get_health(uint8_t mode, uint8_t quiet) {
  if (busy()) return true;
  healthMode_ = mode;
  healthQuiet_ = quiet != 0;
  return startOperation(Toperation::kHealth, kStartHealth);
}

bool Tmodule_resource::start_control(uint8_t type, const uint8_t* extra, uint8_t count) {
  if (busy()) return true;
  controlType_ = type;
  // A null extra pointer gives zero extra bytes, and the count is capped at CONTROL_MAX_EXTRA. The
  // buffer is zeroed first, so no bytes from an earlier control remain past the new count.
  controlCount_ = extra != nullptr ? static_cast<uint8_t>(std::min<size_t>(count, CONTROL_MAX_EXTRA)) : 0;
  controlExtra_.fill(0);
  if (controlCount_ > 0) std::memcpy(controlExtra_.data(), extra, controlCount_);
  return startOperation(Toperation::kControl, kStartControl);
}

bool Tmodule_resource::start_read_parameter(uint8_t id, uint8_t* out, uint8_t capacity, size_t* length) {
  if (busy()) return true;
  parameterId_ = id;
  parameterOut_ = out;
  // A null output forces the capacity to 0, so onCommandAnswer copies nothing. A null length
  // pointer is simply not written.
  parameterCapacity_ = out != nullptr ? capacity : 0;
  parameterLength_ = length;
  return startOperation(Toperation::kReadParameter, kStartReadParameter);
}

bool Tmodule_resource::start_schedule_sync(uint32_t interval) {
  if (busy()) return true;
  scheduleInterval_ = interval;
  // The interval is stored for the operation's steps. Like every start, it is refused with true
  // while another operation is busy.
  return startOperation(Toperation::kScheduleSync, kStartScheduleSync);
}

void Tmodule_resource::link_lost() {
  // The event queue orders this after a start already posted, so a queued
  // start is taken first and then ended.
  if (busy()) postEvent(this, kEventLinkLost);
}

// ---------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------

void Tmodule_resource::resetSocket(Tmscp_ccpSocket& socket) {
  // Rebinding to the same dispatcher, port and peer (-1 when the socket takes any peer) drops
  // whatever request the socket held. A socket that was never bound is left alone.
  if (socket.dispatcher() == nullptr) return;
  socket.bind(socket.dispatcher(), socket.port(), socket.anyPeer() ? -1 : socket.peerAddress());
}

void Tmodule_resource::sendCommand(uint8_t command, const uint8_t* arguments, size_t count) {
  // A request still waiting for its answer (the step was left by a stop
  // request) would make the socket refuse this one: abandon it.
  const Tmscp_ccpSocket::State socketState = commandSocket_.state();
  if (socketState != Tmscp_ccpSocket::CLOSED && socketState != Tmscp_ccpSocket::READY) resetSocket(commandSocket_);
  Tframe_record frame;
  frame.bytes[CCP_TYPE] = command;
  // The command byte goes at CCP_TYPE and the arguments start at CCP_ARGUMENTS. Anything beyond
  // kMaxArguments is dropped without notice.
  count = std::min(count, Tmscp_ccpSocket::kMaxArguments);
  if (count > 0) std::memcpy(frame.bytes.data() + CCP_ARGUMENTS, arguments, count);
  commandSocket_.sendRequest(&frame, count);
}

void Tmodule_resource::mscp_gtp_sendVarGet(uint8_t id) { sendCommand(MODULE_CMD_VAR_GET, &id, 1); }

void Tmodule_resource::mscp_gtp_sendVarSet(uint8_t id, uint8_t flag, uint32_t value) {
  // The layout is id, flag, then the value big-endian. For example, id 3, flag 1 and value 100
  // give 03 01 00 00 00 64.
  uint8_t arguments[6] = {id, flag};
  putU32(arguments + 2, value);
  sendCommand(MODULE_CMD_VAR_SET, arguments, sizeof arguments);
}

void Tmodule_resource::mscp_gtp_sendEepromWrite(uint32_t address, const uint8_t* data, uint8_t count) {
  std::array<uint8_t, 5 + EEPROM_MAX_CHUNK> arguments{};
  // The count is capped before it is written into the header, so the count byte always matches the
  // data that follows. For example, 10 data bytes give 4 address bytes, 1 count byte and 10 data
  // bytes: 15 argument bytes.
  count = static_cast<uint8_t>(std::min<size_t>(count, EEPROM_MAX_CHUNK));
  putU32(arguments.data(), address);
  arguments[4] = count;
  if (count > 0) std::memcpy(arguments.data() + 5, data, count);
  sendCommand(MODULE_CMD_EEPROM_WRITE, arguments.data(), 5u + count);
}

void Tmodule_resource::mscp_gtp_sendEepromRead(uint32_t address, uint8_t count) {
  // The layout is four address bytes, then the count. The count is not capped here; the answer is
  // checked against it in onCommandAnswer.
  uint8_t arguments[5];
  putU32(arguments, address);
  arguments[4] = count;
  sendCommand(MODULE_CMD_EEPROM_READ, arguments, sizeof arguments);
}

void Tmodule_resource::mscp_gtp_sendControl(uint8_t type, const uint8_t* extra, size_t count) {
  // The control type is always the first byte. A null extra pointer sends the type alone.
  uint8_t arguments[1 + CONTROL_MAX_EXTRA] = {type};
  count = extra != nullptr ? std::min(count, CONTROL_MAX_EXTRA) : 0;
  if (count > 0) std::memcpy(arguments + 1, extra, count);
  sendCommand(MODULE_CMD_CONTROL, arguments, 1 + count);
}

void Tmodule_resource::mscp_gtp_sendParamGet(uint8_t id) { sendCommand(MODULE_CMD_PARAM_GET, &id, 1); }

void Tmodule_resource::mscp_gtp_sendOutSet(uint8_t a, uint8_t b, uint8_t c) {
  if (verbose & kTraceVariables) print_message2("mscp_gtp_sendOutSet(%d,%d,%d)", a, b, c);
  const uint8_t arguments[3] = {a, b, c};
  sendCommand(MODULE_CMD_OUT_SET, arguments, sizeof arguments);
}

void Tmodule_resource::sendMessage(uint8_t destination, uint8_t port, const uint8_t* payload, size_t length) {
  // Unlike the requests, messages go straight through the dispatcher, bypassing both sockets.
  // Nothing is sent while unbound.
  if (dispatcher_ == nullptr) return;
  Tframe_record frame;
  buildFrame(frame, destination, sourceAddress_, port, payload, length);
  dispatcher_->sendMessage(this, &frame);
}

void Tmodule_resource::send_ping() {
  // The four letters are sent without a terminator.
  static constexpr uint8_t kPing[4] = {'P', 'I', 'N', 'G'};
  sendMessage(destination_, MODULE_PORT_MESSAGES, kPing, sizeof kPing);
}

void Tmodule_resource::send_console(uint8_t command, const uint8_t* text, size_t count) {
  // The payload is the command byte followed by at most CONSOLE_MAX_TEXT bytes of text. A null
  // text sends the command byte alone.
  uint8_t payload[1 + CONSOLE_MAX_TEXT] = {command};
  count = text != nullptr ? std::min(count, CONSOLE_MAX_TEXT) : 0;
  if (count > 0) std::memcpy(payload + 1, text, count);
  sendMessage(destination_, MODULE_PORT_CONSOLE, payload, 1 + count);
}

// ---------------------------------------------------------------------------
// Programming requests
// ---------------------------------------------------------------------------

void Tmodule_resource::sendProgramming(uint8_t command, const uint8_t* arguments, size_t count) {
  // No capping is done here; every rfu_* caller caps its own arguments. Setting rfuOutstanding_
  // makes further rfu_* calls refuse until an answer, a timeout or rfu_reset clears it.
  Tframe_record frame;
  frame.bytes[CCP_TYPE] = command;
  if (count > 0) std::memcpy(frame.bytes.data() + CCP_ARGUMENTS, arguments, count);
  programmingSocket_.sendRequest(&frame, count);
  rfuOutstanding_ = true;
}

namespace {
// True when the programming socket can take a request now.
bool socketAccepts(const Tmscp_ccpSocket& socket) {
  // Any other socket state means a request is still in progress.
  return socket.state() == Tmscp_ccpSocket::CLOSED || socket.state() == Tmscp_ccpSocket::READY;
}
}  // namespace

bool Tmodule_resource::rfu_command(uint8_t code, uint32_t value) {
  // Returns true, sending nothing, while a programming request is outstanding or the socket is
  // busy. Otherwise it sends the code followed by the value big-endian, and returns false.
  if (rfuOutstanding_ || !socketAccepts(programmingSocket_)) return true;
  uint8_t arguments[5] = {code};
  putU32(arguments + 1, value);
  sendProgramming(RFU_CMD_COMMAND, arguments, sizeof arguments);
  return false;
}

bool Tmodule_resource::rfu_query(uint8_t code) {
  if (rfuOutstanding_ || !socketAccepts(programmingSocket_)) return true;
  // The query carries only its one code byte.
  sendProgramming(RFU_CMD_QUERY, &code, 1);
  return false;
}

bool Tmodule_resource::rfu_write(uint32_t address, const uint8_t* data, size_t count) {
  if (rfuOutstanding_ || !socketAccepts(programmingSocket_)) return true;
  std::array<uint8_t, 4 + RFU_MAX_DATA> arguments{};
  // A null data pointer sends just the address. Otherwise the data is capped at RFU_MAX_DATA and
  // follows the four address bytes.
  count = data != nullptr ? std::min(count, RFU_MAX_DATA) : 0;
  putU32(arguments.data(), address);
  if (count > 0) std::memcpy(arguments.data() + 4, data, count);
  sendProgramming(RFU_CMD_WRITE, arguments.data(), 4 + count);
  return false;
}

bool Tmodule_resource::rfu_read(uint32_t address, uint8_t count) {
  if (rfuOutstanding_ || !socketAccepts(programmingSocket_)) return true;
  uint8_t arguments[5];
  putU32(arguments, address);
  // The requested count is capped at RFU_MAX_DATA, the same limit rfu_write uses.
  arguments[4] = static_cast<uint8_t>(std::min<size_t>(count, RFU_MAX_DATA));
  sendProgramming(RFU_CMD_READ, arguments, sizeof arguments);
  return false;
}

void Tmodule_resource::rfu_reset() {
  // Only an outstanding request is abandoned; the listener is not told. An answer arriving after
  // this is ended without an event, because rfuOutstanding_ is false.
  if (!rfuOutstanding_) return;
  resetSocket(programmingSocket_);
  rfuOutstanding_ = false;
}

// ---------------------------------------------------------------------------
// Clock and displays
// ---------------------------------------------------------------------------

void Tmodule_resource::tick() {
  // The sockets' timing advances only through these calls, so retransmissions and timeouts depend
  // on tick being called.
  commandSocket_.OnTimer();
  programmingSocket_.OnTimer();
}

// Only the command socket is given this wait.
void Tmodule_resource::set_answer_wait(uint32_t ticks) { commandSocket_.setLateWait(ticks); }

void Tmodule_resource::set_progress_display(Tprogress_display* display) {
  progress_ = display;
  // The same display is shared with the download manager.
  downloadManager_->setProgressDisplay(display);
}

// ---------------------------------------------------------------------------
// Arrivals
// ---------------------------------------------------------------------------

void Tmodule_resource::OnNotification(TeventResource* source, uint8_t code) {
  if (verbose & kTraceNotifications) {
    print_message2("%s : OnNotification(%s, %d) @ %d", name(), source != nullptr ? source->name() : "", code, state);
  }
  // Each source gets its specific handling first. runPasses then sees every notification, so the
  // operation's steps find values such as lastValue_ or readBuffer_ already filled in.
  if (source != nullptr && source == dispatcher_) {
    if (code == MLP_EVENT_MSG_ARRIVAL) onDeviceMessage();
  } else if (source == &commandSocket_) {
    onCommandSocket(code);
  } else if (source == &programmingSocket_) {
    onProgrammingSocket(code);
  } else if (source == this && code >= kEventRfuValue && code <= kEventRfuTimeout) {
    deliverProgramming(code);
  }
  runPasses(source, code);
}

void Tmodule_resource::onDeviceMessage() {
  Tmlp_dispatcher_interface* dispatcher = dispatcher_;
  // The received message is released at the end in every case, even when it is too short or
  // arrives on another port.
  const Tframe_record* frame = dispatcher->rxMessage();
  if (frame != nullptr && frame->count >= MLP_HEADER_SIZE + 1) {
    // The dispatcher has checked the length byte against the count; stay
    // within both anyway.
    const size_t available = std::min<size_t>(frame->count, frame->bytes.size()) - MLP_HEADER_SIZE - 1;
    const size_t count = std::min<size_t>(frame->payloadLength(), available);
    const uint8_t* data = frame->payload();
    if (count > 0 && frame->port() == MODULE_PORT_MESSAGES) {
      if (data[0] == DEVICE_MSG_ACCESS) {
        // A one-byte access message is read with status 0. loginDenied_ is only ever set to true
        // by this method, so one refusal stays recorded even after a later grant.
        const uint8_t status = count >= 2 ? data[1] : 0;
        loginFlag_ = status == DEVICE_ACCESS_GRANTED;
        if (!loginFlag_) loginDenied_ = true;
        postEvent(this, loginFlag_ ? kEventLoginOk : kEventLoginRefused);
      } else if (data[0] == DEVICE_MSG_TEXT) {
        // The device's text is logged as it is, never used as a format.
        const std::string text(reinterpret_cast<const char*>(data), count);
        logLine(text.c_str());
      }
    } else if (count > 0 && frame->port() == MODULE_PORT_CONSOLE) {
      // The console callback receives the whole payload, command byte included. The '@' line is
      // printed without its leading '@'.
      if (console_) console_(this, data, count);
      if (data[0] == '@') {
        print_message2("INFO  : BASICIO stringout=\"%s\"",
                       std::string_view(reinterpret_cast<const char*>(data) + 1, count - 1));
      }
    }
  }
  dispatcher->releaseRxMessage();
}

void Tmodule_resource::onCommandSocket(uint8_t code) {
  switch (code) {
    case CCPSOCKET_ANSWER_ARRIVAL:
      // The answer is read before endAnswer is called. A request arriving from the device gets
      // answerSent at once, with no content of its own.
      onCommandAnswer();
      commandSocket_.endAnswer();
      break;
    case CCPSOCKET_REQUEST_ARRIVAL:
      commandSocket_.answerSent();
      break;
    case CCPSOCKET_PENDING_ARRIVAL:
      if (verbose & kTraceInfo) print_message2("INFO  : PENDING........");
      break;
    case CCPSOCKET_ACK_TIMEOUT: {
      print_message2("ERROR : Timeout (mscp_socket)");
      // The failure records the last request's command and first argument byte. Each is read only
      // when the request's count reaches it, otherwise it is 0.
      const Tframe_record& request = commandSocket_.lastRequest();
      failure_.kind = Tfailure::Tkind::kNoAnswer;
      failure_.command = request.count > CCP_TYPE ? request.bytes[CCP_TYPE] : 0;
      failure_.argument = request.count > CCP_ARGUMENTS ? request.bytes[CCP_ARGUMENTS] : 0;
      postEvent(this, kEventError);
      break;
    }
    default:
      break;
  }
}

void Tmodule_resource::onCommandAnswer() {
  const Tframe_record& request = commandSocket_.lastRequest();
  const Tframe_record& answer = commandSocket_.answerFrame();
  // The answer is matched to the request by the request's command byte. A request with no argument
  // byte, or an answer with no type byte, is ignored without any event.
  if (request.count <= CCP_ARGUMENTS || answer.count <= CCP_TYPE) return;
  const uint8_t command = request.bytes[CCP_TYPE];
  const uint8_t argument = request.bytes[CCP_ARGUMENTS];
  const uint8_t type = answer.bytes[CCP_TYPE];
  const bool accepted = type == CCP_STATUS_OK;
  // Only CCP_STATUS_OK counts as accepted; what other status values mean depends on the command
  // below.
  const uint8_t* data = commandSocket_.answerData();
  const size_t length = commandSocket_.answerLength();
  // Kept for the user: which command the device refused.
  auto refused = [&] {
    failure_.kind = Tfailure::Tkind::kRefused;
    failure_.command = command;
    failure_.argument = argument;
    failure_.answer = type;
    postEvent(this, kEventError);
  };

  // An accepted answer without the bytes the request asks for cannot be
  // used: it is handled as a refusal.
  auto tooShort = [&](size_t needed) {
    // Unlike refused, this path posts the error without filling failure_, so the failure fields
    // keep the values cleared at the operation's start.
    if (length >= needed) return false;
    print_message2("ERROR : %s : answer to 0x%02X too short (%d of %d bytes)", name(), command, length, needed);
    postEvent(this, kEventError);
    return true;
  };

  switch (command) {
    case MODULE_CMD_VAR_GET:
      if (!accepted) {
        refused();
      } else if (!tooShort(4)) {
        // The first four answer bytes are read big-endian, so 00 00 01 2C gives 300.
        lastValue_ = readU32BE(data);
        onVariableValue(argument, lastValue_);
        postEvent(this, kEventRead);
      }
      break;
    case MODULE_CMD_VAR_SET:
      if (accepted) {
        postEvent(this, kEventWritten);
      } else {
        refused();
      }
      break;
    case MODULE_CMD_EEPROM_WRITE:
      // Not examined: the verification catches a write the device refused.
      postEvent(this, kEventWritten);
      break;
    case MODULE_CMD_EEPROM_READ: {
      if (!accepted) {
        if (type == CCP_STATUS_FAIL) print_message2("%s : EER failed", name());
        refused();
        break;
      }
      // The needed length is the count byte the read request sent, at argument offset 4. A shorter
      // answer is an error, while a longer one is kept up to the buffer's size.
      const size_t asked = request.count > CCP_ARGUMENTS + 4 ? request.bytes[CCP_ARGUMENTS + 4] : 0;
      if (tooShort(asked)) break;
      readLength_ = static_cast<uint8_t>(std::min(length, readBuffer_.size()));
      // The buffer is zeroed first, so bytes from an earlier read never remain past the new
      // length.
      readBuffer_.fill(0);
      if (readLength_ > 0) std::memcpy(readBuffer_.data(), data, readLength_);
      postEvent(this, kEventRead);
      break;
    }
    case MODULE_CMD_CONTROL:
      if (!accepted) {
        if (type == CCP_STATUS_FAIL) print_message2("ERROR : %s : Control_Arrival failed", name());
        refused();
        break;
      }
      // The fast-mode reply is used only when the control was the fast-mode query and the answer
      // has at least one byte. Any nonzero byte counts as 1, and the line is written only when a
      // report is open.
      if (argument == CONTROL_QUERY_FAST_MODE && length >= 1) {
        view_.acqModeFast.value = data[0] != 0 ? 1 : 0;
        view_.acqModeFast.valid = true;
        Tmy_string line;
        line.format("\t<VARIABLE name=\"ACQ_MODE_FAST\" value=\"%u\"/>\n", view_.acqModeFast.value);
        reportLine(line);
      }
      postEvent(this, kEventControl);
      break;
    case MODULE_CMD_PARAM_GET:
      if (!accepted) {
        refused();
        break;
      }
      {
        // At most the caller's capacity is copied, and the length reported is the copied count.
        // For example, a 10-byte answer with capacity 4 reports 4.
        const size_t copied = std::min<size_t>(length, parameterCapacity_);
        if (copied > 0 && parameterOut_ != nullptr) std::memcpy(parameterOut_, data, copied);
        if (parameterLength_ != nullptr) *parameterLength_ = copied;
      }
      postEvent(this, kEventRead);
      break;
    case MODULE_CMD_OUT_SET:
      // An explicit refusal must not be reported as outputs set.
      if (type == CCP_STATUS_FAIL) {
        // Any status other than CCP_STATUS_FAIL, including unknown ones, is reported as written.
        refused();
      } else {
        postEvent(this, kEventWritten);
      }
      break;
    default:
      break;
  }
}

void Tmodule_resource::onVariableValue(uint8_t id, uint32_t value) {
  // Ids without variable info are dropped completely. For the time variable, the device's clock is
  // stored together with the host's current time, before the log line, report line and status
  // entry are written.
  const Tdevice_variable_info* info = deviceVariableInfo(id);
  if (info == nullptr) return;
  view_.store(id, value);
  if (id == VAR_TIME) view_.recordClock(value, nowUnix());
  if (verbose & kTraceVariables) print_message2(info->logFormat, value);
  reportVariable(*info, value);
  view_.appendStatus(id, value);
}

void Tmodule_resource::onProgrammingSocket(uint8_t code) {
  switch (code) {
    case CCPSOCKET_ANSWER_ARRIVAL: {
      // A late answer arriving when nothing is outstanding is still ended, but it is not stored
      // and no event is posted.
      if (rfuOutstanding_) {
        rfuOutstanding_ = false;
        const Tframe_record& request = programmingSocket_.lastRequest();
        rfuCommand_ = request.count > CCP_TYPE ? request.bytes[CCP_TYPE] : 0;
        rfuBuffer_.fill(0);
        // At most one byte less than the buffer is copied, so the zeroed buffer always ends with a
        // zero byte.
        rfuLength_ = std::min<size_t>(programmingSocket_.answerLength(), rfuBuffer_.size() - 1);
        if (rfuLength_ > 0) std::memcpy(rfuBuffer_.data(), programmingSocket_.answerData(), rfuLength_);
        switch (rfuCommand_) {
          // The event is chosen by the request's command byte. Any other command posts nothing, so
          // the listener is never called for it.
          case RFU_CMD_QUERY: postEvent(this, kEventRfuValue); break;
          case RFU_CMD_COMMAND: postEvent(this, kEventRfuDone); break;
          case RFU_CMD_WRITE: postEvent(this, kEventRfuWritten); break;
          case RFU_CMD_READ: postEvent(this, kEventRfuData); break;
          default: break;
        }
      }
      programmingSocket_.endAnswer();
      break;
    }
    case CCPSOCKET_REQUEST_ARRIVAL:
      programmingSocket_.answerSent();
      break;
    case CCPSOCKET_PENDING_ARRIVAL:
      if (verbose & kTraceInfo) print_message2("INFO  : PENDING........");
      break;
    case CCPSOCKET_ACK_TIMEOUT:
      print_message2("ERROR : Timeout (mscp_socket)");
      // A timeout is passed on only while a programming request is outstanding.
      if (rfuOutstanding_) {
        rfuOutstanding_ = false;
        postEvent(this, kEventRfuTimeout);
      }
      break;
    default:
      break;
  }
}

void Tmodule_resource::deliverProgramming(uint8_t code) {
  // Without a listener the event is dropped; the buffer and flags were already updated on arrival.
  if (listener_ == nullptr) return;
  switch (code) {
    // The value is taken from the first four buffer bytes. A shorter answer reads the zero fill,
    // so a 2-byte answer AB CD gives 0xABCD0000.
    case kEventRfuValue: listener_->rfu_on_value(readU32BE(rfuBuffer_.data())); break;
    case kEventRfuDone: listener_->rfu_on_done(); break;
    case kEventRfuWritten: listener_->rfu_on_written(); break;
    case kEventRfuData: listener_->rfu_on_data(rfuBuffer_.data(), rfuLength_); break;
    case kEventRfuTimeout: listener_->rfu_on_timeout(); break;
    default: break;
  }
}

// ---------------------------------------------------------------------------
// Report file
// ---------------------------------------------------------------------------

void Tmodule_resource::openReport() {
  // No report is made unless a log path is set and create_status_file is on. The file name carries
  // the station id padded to eight digits and the timestamp in local time: station 42 gives
  // "getstatus_00000042_" followed by 14 digits.
  if (logPath_.length() == 0 || !createStatusFile_) return;
  const std::string folder = mapPath(logPath_.c_str());
  makeDirectories(folder.c_str());
  const Tcalendar c = unixToCalendar(timestamp_, Tcalendar_mode::kLocal);
  Tmy_string fileName;
  fileName.format("getstatus_%08u_%04d%02d%02d%02d%02d%02d.xml", stationId_, c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
  std::string path(folder.size() + fileName.length() + 4, '\0');
  // A joinPath result of 0 means no path was built, and then no report is opened.
  if (joinPath(path.data(), path.size(), folder.c_str(), fileName.c_str()) == 0) return;
  report_ = std::fopen(path.c_str(), "w");
  // If the file cannot be opened, report_ stays null and every later report line is silently
  // dropped.
  if (report_ == nullptr) return;
  Tmy_string header;
  header.format("<?xml version='1.0' encoding='utf-8' ?>\n");
  header.append(
      "<GET_STATUS timestamp=\"%u\" year=\"%04d\" month=\"%02d\" day=\"%02d\" hour=\"%02d\" minute=\"%02d\" "
      "seconds=\"%02d\" station_id=\"%u\">\n",
      timestamp_, c.year, c.month, c.day, c.hour, c.minute, c.second, stationId_);
  reportLine(header);
}

void Tmodule_resource::closeReport() {
  if (report_ == nullptr) return;
  // The closing tag is written before the file is closed. The pointer is then cleared, so a second
  // call, for example from the destructor, does nothing.
  std::fputs("</GET_STATUS>\n", report_);
  std::fclose(report_);
  report_ = nullptr;
}

void Tmodule_resource::reportLine(const Tmy_string& line) {
  if (report_ == nullptr) return;
  // The line is written byte for byte; no newline is added.
  std::fwrite(line.data(), 1, line.length(), report_);
}

void Tmodule_resource::reportVariable(const Tdevice_variable_info& info, uint32_t value) {
  if (report_ == nullptr) return;
  Tmy_string line;
  // Time variables also get their text form from localOffset. The system-info word is split into
  // its fields by the systemInfo helpers, each printed as its own attribute.
  switch (info.report) {
    case Tvariable_report::kTime:
      line.format("\t<VARIABLE name=\"%s\" value=\"%u\" value_text=\"%s\"/>\n", info.name, value,
                  isoText(value, localOffset(), true));
      break;
    case Tvariable_report::kPlain:
      line.format("\t<VARIABLE name=\"%s\" value=\"%u\"/>\n", info.name, value);
      break;
    case Tvariable_report::kSystemInfo:
      line.format("\t<VARIABLE name=\"SYSTEM_INFO\" value=\"x%08X\"", value);
      line.append(" acq_number=\"%d\"  ", systemInfoAcqNumber(value));
      line.append(" acq_counter=\"%d\" ", systemInfoAcqCounter(value));
      line.append(" gsm_number=\"%d\"  ", systemInfoGsmNumber(value));
      line.append(" gsm_counter=\"%d\" ", systemInfoGsmCounter(value));
      line.append(systemInfoAcqEnabled(value) ? " acq_enabled=\"on\"" : " acq_enabled=\"off\"");
      line.append(systemInfoFastMode(value) ? " mode=\"fast\"" : " mode=\"slow\"");
      line.append("/>\n");
      break;
  }
  reportLine(line);
}
