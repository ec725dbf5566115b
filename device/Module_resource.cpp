#include "device/Module_resource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "core/Lib_cpp.h"
#include "core/Lib_cpp_os.h"
#include "core/Lib_match.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "device/Download_files.h"
#include "link/Ccp_format.h"

namespace {

// Verbose bits of the module.
constexpr uint32_t kTraceNotifications = 1u << 0;
constexpr uint32_t kTraceInfo = 1u << 3;
constexpr uint32_t kTraceVariables = 1u << 8;
constexpr uint32_t kTraceProtocol = 1u << 9;

// States.
enum : int32_t {
  kIdle = 0,
  // get status
  kStatusTime = 100,
  kStatusStationId = 105,
  kStatusSystemInfo = 110,
  kStatusAcqEnable = 115,
  kStatusAcqModeFast = 120,
  kStatusAcqNext = 125,
  kStatusAcqInterval0 = 130,
  kStatusAcqInterval1 = 135,
  kStatusMmsPt = 140,
  kStatusNextDownloadAddress = 145,
  kStatusGsmEnable = 150,
  kStatusGsmInterval = 155,
  kStatusGsmDuration = 160,
  kStatusGsmNext = 165,
  kStatusGsmNextOff = 170,
  kStatusNvflags = 180,
  // login
  kLoginStart = 700,
  kLoginSend = 710,
  kLoginDecide = 720,
  // download
  kDownloadAcqRead = 800,
  kDownloadGuard = 810,
  kDownloadStationId = 820,
  kDownloadNextAddress = 830,
  kDownloadSize = 840,
  kDownloadTransfer = 850,
  kDownloadStopWait = 855,
  kDownloadMoveNext = 860,
  kDownloadRestore = 880,
  // EEPROM read
  kReadAcqRead = 1500,
  kReadGuard = 1510,
  kReadFirstPage = 1520,
  kReadPage = 1530,
  kReadChunk = 1540,
  kReadStore = 1550,
  kReadRestore = 1590,
  // EEPROM write and verification
  kWriteAcqRead = 2000,
  kWriteGuard = 2010,
  kWriteFirst = 2020,
  kWriteChunk = 2030,
  kWriteNext = 2035,
  kVerifyFirst = 2050,
  kVerifyChunk = 2060,
  kVerifyCompare = 2070,
  kWriteIntervalsFirst = 2100,
  kWriteInterval = 2110,
  kWriteIntervalNext = 2115,
  kWriteControl0 = 2120,
  kWriteControl8 = 2130,
  kWriteRestore = 2190,
  // set outputs
  kOutputsAcqRead = 2200,
  kOutputsGuard = 2210,
  kOutputsSend = 2220,
  kOutputsRestore = 2290,
  // health
  kHealthAcqRead = 2400,
  kHealthGuard = 2410,
  kHealthStationId = 2420,
  kHealthMmsBefore = 2430,
  kHealthAcquire = 2440,
  kHealthMmsAfter = 2450,
  kHealthTransfer = 2460,
  kHealthStopWait = 2465,
  kHealthSocketReset = 2470,
  kHealthRestore = 2480,
  // variables, control, parameter
  kAddRead = 2650,
  kSetWrite = 2700,
  kGetRead = 2750,
  kGetStore = 2760,
  kControlSend = 2800,
  kParameterRead = 2900,
  // schedule synchronisation
  kSyncTime = 3000,
  kSyncAcqNext = 3010,
  kSyncGsmNext = 3020,
  kSyncCompute = 3030,
  kSyncWriteGsmNext = 3040,
  kSyncWriteAcqNext = 3050,
  kSyncWriteTime = 3060,
};

// First state of each start code.
struct Tstart_entry {
  uint8_t code;
  int32_t firstState;
};
constexpr Tstart_entry kStarts[] = {
    {Tmodule_resource::kStartGetStatus, kStatusTime},
    {Tmodule_resource::kStartLogin, kLoginStart},
    {Tmodule_resource::kStartDownload, kDownloadAcqRead},
    {Tmodule_resource::kStartEepromRead, kReadAcqRead},
    {Tmodule_resource::kStartEepromWrite, kWriteAcqRead},
    {Tmodule_resource::kStartAddToVariable, kAddRead},
    {Tmodule_resource::kStartSetVariable, kSetWrite},
    {Tmodule_resource::kStartGetVariable, kGetRead},
    {Tmodule_resource::kStartSetOutputs, kOutputsAcqRead},
    {Tmodule_resource::kStartHealth, kHealthAcqRead},
    {Tmodule_resource::kStartControl, kControlSend},
    {Tmodule_resource::kStartReadParameter, kParameterRead},
    {Tmodule_resource::kStartScheduleSync, kSyncTime},
};

// The interval values of an EEPROM image and the variables they go to, in
// the order they are written.
struct Tinterval_entry {
  uint8_t elementCode;
  uint8_t variable;
};
constexpr Tinterval_entry kIntervals[] = {
    {EE_ACQ_INTERVAL0, VAR_ACQ_INTERVAL0},
    {EE_ACQ_INTERVAL1, VAR_ACQ_INTERVAL1},
    {EE_GSM_INTERVAL, VAR_GSM_INTERVAL},
    {EE_GSM_DURATION, VAR_GSM_DURATION},
};

// Text limits of the parameters (the text and its terminator must fit).
constexpr size_t kPathBinLimit = 512;
constexpr size_t kPinLimit = 8;
constexpr size_t kComPortLimit = 256;

constexpr const char* kDefaultPathBin = "c:\\korvalune\\data_bin";
constexpr const char* kDefaultPin = "7315";
constexpr const char* kDefaultComPort = "COM1";
constexpr const char* kDefaultProtocol = "btp";

// The value when it fits `limit` bytes with its terminator, else "".
std::string boundedText(const char* value, size_t limit) {
  if (value == nullptr || std::strlen(value) >= limit) return std::string();
  return std::string(value);
}

void putU32(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
}

// Size of a file in bytes; 0 when it cannot be read.
uint64_t fileBytes(const std::string& path) {
  struct stat info{};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_size);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and binding
// ---------------------------------------------------------------------------

Tmodule_resource::Tmodule_resource()
    : downloadProtocol_(kDefaultProtocol),
      downloadManager_(std::make_unique<Tdownload_manager>()),
      timer_(std::make_unique<Tdelay_resource>()) {
  downloadManager_->attach(this);
  downloadManager_->set("name", "download manager");
  commandSocket_.attach(this);
  commandSocket_.setSourceAddress(MLP_PC_ADDRESS);
  commandSocket_.set("name", "module_gtp_socket");
  commandSocket_.setRetransmitCount(5);
  programmingSocket_.attach(this);
  programmingSocket_.setSourceAddress(MLP_PC_ADDRESS);
  programmingSocket_.set("name", "module_redp_socket");
  timer_->attach(this);
  timer_->set("name", "module delay");
  setDefaults();
}

Tmodule_resource::~Tmodule_resource() {
  closeReport();
  if (dispatcher_ != nullptr) {
    dispatcher_->unregisterSocket(this, MODULE_PORT_MESSAGES, destination_);
    dispatcher_->unregisterSocket(this, MODULE_PORT_CONSOLE, destination_);
    dispatcher_->clearDefaultHandler(this);
  }
}

void Tmodule_resource::bind_dispatcher(Tmlp_dispatcher_interface* dispatcher, uint8_t destination) {
  if (dispatcher_ != nullptr) {
    dispatcher_->unregisterSocket(this, MODULE_PORT_MESSAGES, destination_);
    dispatcher_->unregisterSocket(this, MODULE_PORT_CONSOLE, destination_);
    dispatcher_->clearDefaultHandler(this);
  }
  dispatcher_ = dispatcher;
  destination_ = destination;
  if (dispatcher == nullptr) {
    commandSocket_.unbind();
    programmingSocket_.unbind();
    downloadManager_->unbind_download_port();
    return;
  }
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
  pathBin_ = kDefaultPathBin;
  pin_ = kDefaultPin;
  comPort_ = kDefaultComPort;
  downloadProtocol_.format("%s", kDefaultProtocol);
  downloadStartParameter_ = 0xFFFFFFFF;
  downloadSizeParameter_ = 0;
  downloadIncremental_ = false;
  dumpDownloadedFile_ = true;
  timestamp_ = 0;
  stationId_ = 0;
  view_.invalidate(VAR_STATION_ID);
  varOut_ = nullptr;
  parameterOut_ = nullptr;
  parameterLength_ = nullptr;
  parameterCapacity_ = 0;
}

void Tmodule_resource::set(const char* name, const char* value) {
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
    commandSocket_.setRetransmitInterval(static_cast<uint8_t>(number));
    programmingSocket_.setRetransmitInterval(static_cast<uint8_t>(number));
    return;
  }
  if (matchUnsigned("init_timer", name, value, number)) {
    commandSocket_.setReadyHold(static_cast<uint8_t>(number));
    programmingSocket_.setReadyHold(static_cast<uint8_t>(number));
    return;
  }
  if (sameNoCase(name, "com_port")) {
    comPort_ = boundedText(value, kComPortLimit);
    std::replace_if(
        comPort_.begin(), comPort_.end(), [](char c) { return c == '\\' || c == '/' || c == '.'; }, '_');
    return;
  }
  if (matchUnsigned("destination", name, value, number)) {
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
  if (sameNoCase(name, "download_file_name")) return resultFileName_.c_str();
  if (sameNoCase(name, "download_tmp_file_name")) {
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
  operation_ = operation;
  failure_ = Tfailure{};
  startPending_ = true;
  postEvent(this, code);
  return false;
}

bool Tmodule_resource::start_get_status() {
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
  controlCount_ = extra != nullptr ? static_cast<uint8_t>(std::min<size_t>(count, CONTROL_MAX_EXTRA)) : 0;
  controlExtra_.fill(0);
  if (controlCount_ > 0) std::memcpy(controlExtra_.data(), extra, controlCount_);
  return startOperation(Toperation::kControl, kStartControl);
}

bool Tmodule_resource::start_read_parameter(uint8_t id, uint8_t* out, uint8_t capacity, size_t* length) {
  if (busy()) return true;
  parameterId_ = id;
  parameterOut_ = out;
  parameterCapacity_ = out != nullptr ? capacity : 0;
  parameterLength_ = length;
  return startOperation(Toperation::kReadParameter, kStartReadParameter);
}

bool Tmodule_resource::start_schedule_sync(uint32_t interval) {
  if (busy()) return true;
  scheduleInterval_ = interval;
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
  count = std::min(count, Tmscp_ccpSocket::kMaxArguments);
  if (count > 0) std::memcpy(frame.bytes.data() + CCP_ARGUMENTS, arguments, count);
  commandSocket_.sendRequest(&frame, count);
}

void Tmodule_resource::mscp_gtp_sendVarGet(uint8_t id) { sendCommand(MODULE_CMD_VAR_GET, &id, 1); }

void Tmodule_resource::mscp_gtp_sendVarSet(uint8_t id, uint8_t flag, uint32_t value) {
  uint8_t arguments[6] = {id, flag};
  putU32(arguments + 2, value);
  sendCommand(MODULE_CMD_VAR_SET, arguments, sizeof arguments);
}

void Tmodule_resource::mscp_gtp_sendEepromWrite(uint32_t address, const uint8_t* data, uint8_t count) {
  std::array<uint8_t, 5 + EEPROM_MAX_CHUNK> arguments{};
  count = static_cast<uint8_t>(std::min<size_t>(count, EEPROM_MAX_CHUNK));
  putU32(arguments.data(), address);
  arguments[4] = count;
  if (count > 0) std::memcpy(arguments.data() + 5, data, count);
  sendCommand(MODULE_CMD_EEPROM_WRITE, arguments.data(), 5u + count);
}

void Tmodule_resource::mscp_gtp_sendEepromRead(uint32_t address, uint8_t count) {
  uint8_t arguments[5];
  putU32(arguments, address);
  arguments[4] = count;
  sendCommand(MODULE_CMD_EEPROM_READ, arguments, sizeof arguments);
}

void Tmodule_resource::mscp_gtp_sendControl(uint8_t type, const uint8_t* extra, size_t count) {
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
  if (dispatcher_ == nullptr) return;
  Tframe_record frame;
  buildFrame(frame, destination, sourceAddress_, port, payload, length);
  dispatcher_->sendMessage(this, &frame);
}

void Tmodule_resource::send_ping() {
  static constexpr uint8_t kPing[4] = {'P', 'I', 'N', 'G'};
  sendMessage(destination_, MODULE_PORT_MESSAGES, kPing, sizeof kPing);
}

void Tmodule_resource::send_console(uint8_t command, const uint8_t* text, size_t count) {
  uint8_t payload[1 + CONSOLE_MAX_TEXT] = {command};
  count = text != nullptr ? std::min(count, CONSOLE_MAX_TEXT) : 0;
  if (count > 0) std::memcpy(payload + 1, text, count);
  sendMessage(destination_, MODULE_PORT_CONSOLE, payload, 1 + count);
}

// ---------------------------------------------------------------------------
// Programming requests
// ---------------------------------------------------------------------------

void Tmodule_resource::sendProgramming(uint8_t command, const uint8_t* arguments, size_t count) {
  Tframe_record frame;
  frame.bytes[CCP_TYPE] = command;
  if (count > 0) std::memcpy(frame.bytes.data() + CCP_ARGUMENTS, arguments, count);
  programmingSocket_.sendRequest(&frame, count);
  rfuOutstanding_ = true;
}

namespace {
// True when the programming socket can take a request now.
bool socketAccepts(const Tmscp_ccpSocket& socket) {
  return socket.state() == Tmscp_ccpSocket::CLOSED || socket.state() == Tmscp_ccpSocket::READY;
}
}  // namespace

bool Tmodule_resource::rfu_command(uint8_t code, uint32_t value) {
  if (rfuOutstanding_ || !socketAccepts(programmingSocket_)) return true;
  uint8_t arguments[5] = {code};
  putU32(arguments + 1, value);
  sendProgramming(RFU_CMD_COMMAND, arguments, sizeof arguments);
  return false;
}

bool Tmodule_resource::rfu_query(uint8_t code) {
  if (rfuOutstanding_ || !socketAccepts(programmingSocket_)) return true;
  sendProgramming(RFU_CMD_QUERY, &code, 1);
  return false;
}

bool Tmodule_resource::rfu_write(uint32_t address, const uint8_t* data, size_t count) {
  if (rfuOutstanding_ || !socketAccepts(programmingSocket_)) return true;
  std::array<uint8_t, 4 + RFU_MAX_DATA> arguments{};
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
  arguments[4] = static_cast<uint8_t>(std::min<size_t>(count, RFU_MAX_DATA));
  sendProgramming(RFU_CMD_READ, arguments, sizeof arguments);
  return false;
}

void Tmodule_resource::rfu_reset() {
  if (!rfuOutstanding_) return;
  resetSocket(programmingSocket_);
  rfuOutstanding_ = false;
}

// ---------------------------------------------------------------------------
// Clock and displays
// ---------------------------------------------------------------------------

void Tmodule_resource::tick() {
  commandSocket_.OnTimer();
  programmingSocket_.OnTimer();
}

void Tmodule_resource::set_answer_wait(uint32_t ticks) { commandSocket_.setLateWait(ticks); }

void Tmodule_resource::set_progress_display(Tprogress_display* display) {
  progress_ = display;
  downloadManager_->setProgressDisplay(display);
}

// ---------------------------------------------------------------------------
// Arrivals
// ---------------------------------------------------------------------------

void Tmodule_resource::OnNotification(TeventResource* source, uint8_t code) {
  if (verbose & kTraceNotifications) {
    print_message2("%s : OnNotification(%s, %d) @ %d", name(), source != nullptr ? source->name() : "", code, state);
  }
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
  const Tframe_record* frame = dispatcher->rxMessage();
  if (frame != nullptr && frame->count >= MLP_HEADER_SIZE + 1) {
    // The dispatcher has checked the length byte against the count; stay
    // within both anyway.
    const size_t available = std::min<size_t>(frame->count, frame->bytes.size()) - MLP_HEADER_SIZE - 1;
    const size_t count = std::min<size_t>(frame->payloadLength(), available);
    const uint8_t* data = frame->payload();
    if (count > 0 && frame->port() == MODULE_PORT_MESSAGES) {
      if (data[0] == DEVICE_MSG_ACCESS) {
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
  if (request.count <= CCP_ARGUMENTS || answer.count <= CCP_TYPE) return;
  const uint8_t command = request.bytes[CCP_TYPE];
  const uint8_t argument = request.bytes[CCP_ARGUMENTS];
  const uint8_t type = answer.bytes[CCP_TYPE];
  const bool accepted = type == CCP_STATUS_OK;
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
      const size_t asked = request.count > CCP_ARGUMENTS + 4 ? request.bytes[CCP_ARGUMENTS + 4] : 0;
      if (tooShort(asked)) break;
      readLength_ = static_cast<uint8_t>(std::min(length, readBuffer_.size()));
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
        const size_t copied = std::min<size_t>(length, parameterCapacity_);
        if (copied > 0 && parameterOut_ != nullptr) std::memcpy(parameterOut_, data, copied);
        if (parameterLength_ != nullptr) *parameterLength_ = copied;
      }
      postEvent(this, kEventRead);
      break;
    case MODULE_CMD_OUT_SET:
      // An explicit refusal must not be reported as outputs set.
      if (type == CCP_STATUS_FAIL) {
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
      if (rfuOutstanding_) {
        rfuOutstanding_ = false;
        const Tframe_record& request = programmingSocket_.lastRequest();
        rfuCommand_ = request.count > CCP_TYPE ? request.bytes[CCP_TYPE] : 0;
        rfuBuffer_.fill(0);
        rfuLength_ = std::min<size_t>(programmingSocket_.answerLength(), rfuBuffer_.size() - 1);
        if (rfuLength_ > 0) std::memcpy(rfuBuffer_.data(), programmingSocket_.answerData(), rfuLength_);
        switch (rfuCommand_) {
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
  if (listener_ == nullptr) return;
  switch (code) {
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
  if (logPath_.length() == 0 || !createStatusFile_) return;
  const std::string folder = mapPath(logPath_.c_str());
  makeDirectories(folder.c_str());
  const Tcalendar c = unixToCalendar(timestamp_, Tcalendar_mode::kLocal);
  Tmy_string fileName;
  fileName.format("getstatus_%08u_%04d%02d%02d%02d%02d%02d.xml", stationId_, c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
  std::string path(folder.size() + fileName.length() + 4, '\0');
  if (joinPath(path.data(), path.size(), folder.c_str(), fileName.c_str()) == 0) return;
  report_ = std::fopen(path.c_str(), "w");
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
  std::fputs("</GET_STATUS>\n", report_);
  std::fclose(report_);
  report_ = nullptr;
}

void Tmodule_resource::reportLine(const Tmy_string& line) {
  if (report_ == nullptr) return;
  std::fwrite(line.data(), 1, line.length(), report_);
}

void Tmodule_resource::reportVariable(const Tdevice_variable_info& info, uint32_t value) {
  if (report_ == nullptr) return;
  Tmy_string line;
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

// ---------------------------------------------------------------------------
// State machine helpers
// ---------------------------------------------------------------------------

void Tmodule_resource::endOnFailure() {
  test(this, kEventError, kError);
  test(this, SEQUENCE_EVENT_STOP, kCancelled);
}

int32_t Tmodule_resource::restoreState() const {
  switch (operation_) {
    case Toperation::kDownload: return kDownloadRestore;
    case Toperation::kEepromRead: return kReadRestore;
    case Toperation::kEepromWrite: return kWriteRestore;
    case Toperation::kSetOutputs: return kOutputsRestore;
    case Toperation::kHealth: return kHealthRestore;
    default: return kError;
  }
}

void Tmodule_resource::restoreOnFailure() {
  if (test(this, kEventError, restoreState())) result_ = kError;
  if (test(this, SEQUENCE_EVENT_STOP, restoreState())) result_ = kCancelled;
}

void Tmodule_resource::restoreStep() {
  if (entry) {
    const uint32_t value = operation_ == Toperation::kDownload ? 1u : savedAcqEnable_;
    mscp_gtp_sendVarSet(VAR_ACQ_ENABLE, 0, value);
  }
  test(this, kEventWritten, result_);
  test(this, kEventError, kError);
  // A stop request does not abandon the restore: acquisitions left switched
  // off would lose the device's measurements. The answer (or the socket
  // giving up) ends the operation.
  if (test(this, SEQUENCE_EVENT_STOP, -1)) result_ = kCancelled;
}

void Tmodule_resource::statusStep(uint8_t id, int32_t next) {
  if (entry) {
    if (view_.requested(id)) {
      mscp_gtp_sendVarGet(id);
    } else {
      postEvent(this, kEventStep);
    }
  }
  test(this, kEventRead, next);
  test(this, kEventStep, next);
  endOnFailure();
}

bool Tmodule_resource::writesResultFile() const {
  return operation_ == Toperation::kHealth || dumpDownloadedFile_;
}

void Tmodule_resource::downloadStep(int32_t doneState, int32_t failState, int32_t waitState) {
  Tdownload_manager& manager = *downloadManager_;
  if (entry) {
    managerStopped_ = false;
    manager.setSlowMode(sameNoCase(downloadProtocol_.c_str(), "slow_btp"));
    manager.setQuiet(healthQuiet_);
    if (verbose & kTraceProtocol) print_message2("%s : (@%d) starting download", name(), state);
    if (verbose & kTraceInfo) {
      print_message2("INFO    : (@%d) Starting download %d bytes from %d", state, downloadSize_, downloadStart_);
    }
    if (manager.start_download(tmpFileName_.c_str(), downloadStart_, downloadSize_)) {
      result_ = kError;
      postEvent(this, kEventBranchB);
    }
  }
  if (test(&manager, SEQUENCE_SUCCESS, doneState)) {
    if (verbose & kTraceInfo) print_message2("INFO    : download done");
    downloadEnded(SEQUENCE_SUCCESS, writesResultFile());
  }
  if (test(&manager, SEQUENCE_ERROR, failState) || test(&manager, SEQUENCE_CANCELLED, failState)) {
    if (verbose & kTraceInfo) print_message2("Error : Download failed");
    result_ = eventCode == SEQUENCE_CANCELLED ? kCancelled : kError;
    downloadEnded(eventCode, writesResultFile());
  }
  if (test(this, kEventBranchB, failState)) {
    if (progress_ != nullptr) progress_->close();
  }
  if (test(this, kEventError, waitState)) {
    result_ = kError;
    manager.requestStop(this);
  }
  if (test(this, SEQUENCE_EVENT_STOP, waitState)) {
    result_ = kCancelled;
    manager.requestStop(this);
  }
}

void Tmodule_resource::downloadWaitStep(int32_t next) {
  Tdownload_manager& manager = *downloadManager_;
  // Without a link the restore step could not reach the device.
  if (linkLost_) next = kError;
  if (test(&manager, SEQUENCE_SUCCESS, next) || test(&manager, SEQUENCE_CANCELLED, next) ||
      test(&manager, SEQUENCE_ERROR, next) || test(this, SEQUENCE_EVENT_STOP, next)) {
    downloadEnded(SEQUENCE_CANCELLED, writesResultFile());
  }
}

void Tmodule_resource::downloadEnded(uint8_t managerResult, bool writeResultFile) {
  if (progress_ != nullptr) progress_->close();
  if (!writeResultFile) return;
  Tdownload_header header;
  header.timestamp = timestamp_;
  header.stationId = stationId_;
  header.start = downloadStart_;
  header.size = downloadSize_;
  header.status = view_.status();
  if (managerResult != SEQUENCE_SUCCESS) {
    // A transfer that did not finish states what the file really holds: the
    // blocks written so far, so that nobody takes it for the whole range.
    header.size = static_cast<uint32_t>(std::min<uint64_t>(downloadSize_, fileBytes(tmpFileName_)));
  }
  resultFileName_ =
      downloadFilePath(pathBin_.c_str(), downloadResultFileName(stationId_, timestamp_).c_str());
  makeDirectories(mapPath(pathBin_.c_str()).c_str());
  const bool failed = writeDownloadResultFile(resultFileName_.c_str(), tmpFileName_.c_str(), header);
  // The download's product is the result file: without it the operation
  // has not succeeded.
  if (failed && managerResult == SEQUENCE_SUCCESS) result_ = kError;
}

bool Tmodule_resource::nextEepromChunk() {
  while (pageIndex_ < EEPROM_PAGE_COUNT) {
    const size_t count = image_.page_byte_count(pageIndex_);
    if ((pageMask_ >> pageIndex_) & 1u && pageOffset_ < count) {
      chunk_ = static_cast<uint8_t>(std::min<size_t>(EEPROM_MAX_CHUNK, count - pageOffset_));
      imageAddress_ = static_cast<uint32_t>(pageIndex_ * EEPROM_PAGE_SIZE + pageOffset_);
      return true;
    }
    ++pageIndex_;
    pageOffset_ = 0;
  }
  return false;
}

bool Tmodule_resource::nextIntervalVariable(uint8_t& id, uint32_t& value) {
  while (intervalIndex_ < std::size(kIntervals)) {
    const Tinterval_entry& entry = kIntervals[intervalIndex_++];
    if (image_.find_value(entry.elementCode, value)) {
      id = entry.variable;
      return true;
    }
  }
  return false;
}

void Tmodule_resource::scheduleCompute() {
  const uint32_t now = nowUnix();
  syncNow_ = now;
  const uint32_t r = static_cast<uint32_t>(std::rand()) & 0x7FFF;
  // The device clock is set only when it is more than 10 s behind; otherwise
  // it keeps its own time (carried forward by the time that has passed since
  // it was read).
  uint32_t time = syncTime_ + (now - syncReadAt_);
  if (static_cast<int64_t>(syncTime_) < static_cast<int64_t>(now) - 10) time = now;
  syncTimeAtNow_ = time;
  switch (scheduleInterval_) {
    case 900:
      syncAcqNext_ = now - now % 900 + 900;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 22;
      break;
    case 3600:
      syncAcqNext_ = now - now % 3600 + 3600;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 180;
      break;
    case 43200:
      syncAcqNext_ = now - now % 43200 + 39600;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 400;
      break;
    case 86400:
      syncAcqNext_ = now - now % 86400 + 82800;
      syncGsmNext_ = syncAcqNext_ + 30 + r % 800;
      break;
    default:
      if (syncAcqNext_ < time) syncAcqNext_ = now - now % 3600 + 7200;
      if (syncGsmNext_ < time) syncGsmNext_ = syncAcqNext_ + 300 + r % 400;
      break;
  }
}

void Tmodule_resource::endingLines(uint8_t result) {
  if (operation_ == Toperation::kEepromRead && (verbose & kTraceInfo)) {
    switch (result) {
      case SEQUENCE_SUCCESS: print_message2("INFO  : EEPROM Download ok"); break;
      case SEQUENCE_CANCELLED: print_message2("ERROR : EEPROM Download Cancelled !"); break;
      default: print_message2("ERROR : EEPROM Download Failed !"); break;
    }
  } else if (operation_ == Toperation::kEepromWrite) {
    switch (result) {
      case SEQUENCE_SUCCESS: print_message2("SUCCESS : EEPROM Verification ok"); break;
      case SEQUENCE_CANCELLED: print_message2("ERROR : EEPROM Verification Cancelled !"); break;
      default: print_message2("ERROR : EEPROM Verification Failed !"); break;
    }
  }
}

const char* Tmodule_resource::operationText(Toperation operation) {
  switch (operation) {
    case Toperation::kGetStatus: return "get status";
    case Toperation::kLogin: return "login";
    case Toperation::kDownload: return "download";
    case Toperation::kEepromRead: return "EEPROM read";
    case Toperation::kEepromWrite: return "EEPROM write";
    case Toperation::kSetOutputs: return "set outputs";
    case Toperation::kHealth: return "health";
    case Toperation::kAddToVariable: return "add to variable";
    case Toperation::kSetVariable: return "set variable";
    case Toperation::kGetVariable: return "get variable";
    case Toperation::kControl: return "control";
    case Toperation::kReadParameter: return "read parameter";
    case Toperation::kScheduleSync: return "schedule synchronisation";
    default: return "an operation";
  }
}

std::string Tmodule_resource::command_text(uint8_t command) {
  switch (command) {
    case MODULE_CMD_VAR_SET: return "variable write";
    case MODULE_CMD_VAR_GET: return "variable read";
    case MODULE_CMD_EEPROM_WRITE: return "EEPROM write";
    case MODULE_CMD_EEPROM_READ: return "EEPROM read";
    case MODULE_CMD_CONTROL: return "control command";
    case MODULE_CMD_OUT_SET: return "outputs write";
    case MODULE_CMD_PARAM_GET: return "parameter read";
    case DEVICE_MSG_LOGIN: return "login";
    default: {
      char text[16];
      std::snprintf(text, sizeof text, "command 0x%02X", command);
      return text;
    }
  }
}

void Tmodule_resource::linkLostStep() {
  if (state == kIdle || !test(this, kEventLinkLost, -1)) return;
  if (!linkLost_) {
    linkLost_ = true;
    print_message2("ERROR : %s : link to the device lost during %s", name(), operationText(operation_));
  }
  result_ = kError;
  // No answer can come any more: the outstanding request is abandoned (no
  // retransmissions), the login interval and the wait window end.
  timer_->stop();
  resetSocket(commandSocket_);
  if (wait_ != nullptr) wait_->close();
  switch (state) {
    case kDownloadTransfer:
    case kHealthTransfer:
      // The manager closes its file when it ends; the result file is then
      // written with the blocks it holds.
      downloadManager_->requestStop(this);
      nextState = state == kDownloadTransfer ? kDownloadStopWait : kHealthStopWait;
      break;
    case kDownloadStopWait:
    case kHealthStopWait:
      break;  // the manager's ending leads to the error ending
    default:
      nextState = kError;
      break;
  }
}

void Tmodule_resource::ending(uint8_t result) {
  timer_->stop();
  closeReport();
  endingLines(result);
  resetSocket(commandSocket_);
  operation_ = Toperation::kNone;
  linkLost_ = false;
  finish(result);
}

// ---------------------------------------------------------------------------
// The states
// ---------------------------------------------------------------------------

void Tmodule_resource::pass() {
  switch (state) {
    case kIdle:
      for (const Tstart_entry& start : kStarts) {
        if (test(this, start.code, start.firstState)) startPending_ = false;
      }
      break;

    // ---- get status ----
    case kStatusTime:
      if (entry) {
        view_.clearStatus();
        mscp_gtp_sendVarGet(VAR_TIME);
      }
      test(this, kEventRead, kStatusStationId);
      endOnFailure();
      break;
    case kStatusStationId:
      statusStep(VAR_STATION_ID, kStatusSystemInfo);
      if (test(this, kEventRead, -1)) stationId_ = lastValue_;
      break;
    case kStatusSystemInfo: statusStep(VAR_SYSTEM_INFO, kStatusAcqEnable); break;
    case kStatusAcqEnable: statusStep(VAR_ACQ_ENABLE, kStatusAcqModeFast); break;
    case kStatusAcqModeFast:
      if (entry) {
        if (view_.acqModeFast.requested) {
          mscp_gtp_sendControl(CONTROL_QUERY_FAST_MODE, nullptr, 0);
        } else {
          postEvent(this, kEventStep);
        }
      }
      test(this, kEventControl, kStatusAcqNext);
      test(this, kEventStep, kStatusAcqNext);
      endOnFailure();
      break;
    case kStatusAcqNext: statusStep(VAR_ACQ_NEXT, kStatusAcqInterval0); break;
    case kStatusAcqInterval0: statusStep(VAR_ACQ_INTERVAL0, kStatusAcqInterval1); break;
    case kStatusAcqInterval1: statusStep(VAR_ACQ_INTERVAL1, kStatusMmsPt); break;
    case kStatusMmsPt: statusStep(VAR_MMS_PT, kStatusNextDownloadAddress); break;
    case kStatusNextDownloadAddress: statusStep(VAR_NEXT_DOWNLOAD_ADDRESS, kStatusGsmEnable); break;
    case kStatusGsmEnable: statusStep(VAR_GSM_ENABLE, kStatusGsmInterval); break;
    case kStatusGsmInterval: statusStep(VAR_GSM_INTERVAL, kStatusGsmDuration); break;
    case kStatusGsmDuration: statusStep(VAR_GSM_DURATION, kStatusGsmNext); break;
    case kStatusGsmNext: statusStep(VAR_GSM_NEXT, kStatusGsmNextOff); break;
    case kStatusGsmNextOff: statusStep(VAR_GSM_NEXT_OFF, kStatusNvflags); break;
    case kStatusNvflags:
      if (entry) {
        if (view_.nvflags.requested) {
          mscp_gtp_sendEepromRead(EEPROM_NVFLAGS_ADDRESS, 1);
        } else {
          postEvent(this, kEventStep);
        }
      }
      if (test(this, kEventRead, kSuccess)) {
        view_.nvflags.value = readBuffer_[0];
        view_.nvflags.valid = true;
        if (verbose & kTraceVariables) print_message2("NVFLAGS = %d", view_.nvflags.value);
        Tmy_string line;
        line.format("\t<VARIABLE name=\"NVFLAGS\" value=\"%u\"/>\n", view_.nvflags.value);
        reportLine(line);
      }
      test(this, kEventStep, kSuccess);
      endOnFailure();
      break;

    // ---- login ----
    case kLoginStart:
      if (entry) {
        if (verbose & kTraceInfo) print_message2("INFO    : Starting authentication...");
        if (verbose & kTraceProtocol) print_message2("Starting authentication... (%s)", pin_);
        loginBudget_ = kLoginAttempts - 1;
        loginFlag_ = false;
        loginDenied_ = false;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kLoginSend);
      endOnFailure();
      break;
    case kLoginSend:
      if (entry) {
        uint8_t message[1 + DEVICE_PIN_LENGTH] = {DEVICE_MSG_LOGIN};
        std::memcpy(message + 1, pin_.data(), std::min(pin_.size(), DEVICE_PIN_LENGTH));
        sendMessage(MLP_DEFAULT_DEVICE_ADDRESS, MODULE_PORT_MESSAGES, message, sizeof message);
        timer_->stop();
        timer_->start(authenticationWaitMs_);
      }
      if (test(this, kEventLoginOk, kSuccess)) {
        timer_->stop();
        if (verbose & kTraceInfo) print_message2("INFO    : ... authenticated OK");
      }
      test(timer_.get(), SEQUENCE_SUCCESS, kLoginDecide);
      endOnFailure();
      break;
    case kLoginDecide:
      if (entry) {
        if (loginFlag_) {
          if (verbose & kTraceInfo) print_message2("INFO    : ... authenticated OK");
          postEvent(this, kEventBranchA);
        } else if (loginBudget_ > 0) {
          --loginBudget_;
          postEvent(this, kEventBranchB);
        } else {
          if (verbose & kTraceInfo) print_message2("ERROR : failed to authenticate");
          failure_.kind = loginDenied_ ? Tfailure::Tkind::kLoginRefused : Tfailure::Tkind::kLoginUnanswered;
          failure_.command = DEVICE_MSG_LOGIN;
          postEvent(this, kEventError);
        }
      }
      test(this, kEventBranchA, kSuccess);
      test(this, kEventBranchB, kLoginSend);
      if (test(this, kEventLoginOk, kSuccess) && (verbose & kTraceInfo)) {
        print_message2("INFO    : ... authenticated OK");
      }
      endOnFailure();
      break;

    // ---- download ----
    case kDownloadAcqRead:
      if (entry) {
        createDownloadTempFile(pathBin_.c_str(), comPort_.c_str(), tmpFileName_);
        if (verbose & kTraceProtocol) print_message2("%s : (@%d) starting download", name(), state);
        result_ = kSuccess;
        downloadStart_ = downloadStartParameter_;
        downloadSize_ = 0;
        mscp_gtp_sendVarGet(VAR_ACQ_ENABLE);
      }
      if (test(this, kEventRead, kDownloadGuard)) savedAcqEnable_ = static_cast<uint8_t>(lastValue_);
      endOnFailure();
      break;
    case kDownloadGuard:
    case kOutputsGuard:
    case kHealthGuard:
    case kWriteGuard: {
      const int32_t next = state == kDownloadGuard ? kDownloadStationId
                           : state == kOutputsGuard ? kOutputsSend
                           : state == kHealthGuard  ? kHealthStationId
                                                    : kWriteFirst;
      if (entry) {
        if (disableAcqDuringDownload_) {
          mscp_gtp_sendVarSet(VAR_ACQ_ENABLE, 0, 0);
        } else {
          postEvent(this, kEventStep);
        }
      }
      test(this, kEventWritten, next);
      test(this, kEventStep, next);
      restoreOnFailure();
      break;
    }
    case kDownloadStationId:
    case kHealthStationId:
      if (entry) mscp_gtp_sendVarGet(VAR_STATION_ID);
      if (test(this, kEventRead, state == kDownloadStationId ? kDownloadNextAddress : kHealthMmsBefore)) {
        stationId_ = lastValue_;
      }
      restoreOnFailure();
      break;
    case kDownloadNextAddress:
      if (entry) {
        if (downloadIncremental_) {
          mscp_gtp_sendVarGet(VAR_NEXT_DOWNLOAD_ADDRESS);
        } else {
          postEvent(this, kEventStep);
        }
      }
      if (test(this, kEventRead, kDownloadSize)) downloadStart_ = lastValue_;
      test(this, kEventStep, kDownloadSize);
      restoreOnFailure();
      break;
    case kDownloadSize:
      if (entry) {
        if (downloadSizeParameter_ != 0) {
          downloadSize_ = downloadSizeParameter_;
          postEvent(this, kEventStep);
        } else {
          mscp_gtp_sendVarGet(VAR_MMS_PT);
        }
      }
      if (test(this, kEventRead, kDownloadTransfer)) {
        downloadSize_ = lastValue_ > downloadStart_ ? lastValue_ - downloadStart_ : 0;
      }
      test(this, kEventStep, kDownloadTransfer);
      restoreOnFailure();
      break;
    case kDownloadTransfer: downloadStep(kDownloadMoveNext, kDownloadRestore, kDownloadStopWait); break;
    case kDownloadStopWait: downloadWaitStep(kDownloadRestore); break;
    case kDownloadMoveNext:
      if (entry) {
        if (downloadIncremental_) {
          // The next incremental download starts where this one ended. With
          // a size of 0 that is the MMS_PT value just read.
          const uint32_t next = downloadSizeParameter_ == 0 ? view_.value(VAR_MMS_PT) : downloadStart_ + downloadSize_;
          mscp_gtp_sendVarSet(VAR_NEXT_DOWNLOAD_ADDRESS, 0, next);
        } else {
          postEvent(this, kEventStep);
        }
      }
      test(this, kEventWritten, kDownloadRestore);
      test(this, kEventStep, kDownloadRestore);
      restoreOnFailure();
      break;
    case kDownloadRestore:
    case kReadRestore:
    case kWriteRestore:
    case kOutputsRestore:
    case kHealthRestore:
      restoreStep();
      break;

    // ---- EEPROM read ----
    case kReadAcqRead:
    case kWriteAcqRead:
    case kOutputsAcqRead:
      if (entry) {
        result_ = kSuccess;
        mscp_gtp_sendVarGet(VAR_ACQ_ENABLE);
      }
      if (test(this, kEventRead,
               state == kReadAcqRead ? kReadGuard : state == kWriteAcqRead ? kWriteGuard : kOutputsGuard)) {
        savedAcqEnable_ = static_cast<uint8_t>(lastValue_);
      }
      endOnFailure();
      break;
    case kReadGuard:
      if (entry) mscp_gtp_sendVarSet(VAR_ACQ_ENABLE, 0, 0);
      test(this, kEventWritten, kReadFirstPage);
      restoreOnFailure();
      break;
    case kReadFirstPage:
      if (entry) {
        pageIndex_ = 0;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kReadPage);
      restoreOnFailure();
      break;
    case kReadPage:
      if (entry) {
        while (pageIndex_ < EEPROM_PAGE_COUNT && ((pageMask_ >> pageIndex_) & 1u) == 0) ++pageIndex_;
        if (pageIndex_ >= EEPROM_PAGE_COUNT) {
          postEvent(this, kEventBranchB);
        } else {
          imageAddress_ = static_cast<uint32_t>(pageIndex_ * EEPROM_PAGE_SIZE);
          image_.clear_page(pageIndex_);
          bytesLeft_ = EEPROM_PAGE_SIZE;
          postEvent(this, kEventBranchA);
        }
      }
      test(this, kEventBranchA, kReadChunk);
      test(this, kEventBranchB, kReadRestore);
      restoreOnFailure();
      break;
    case kReadChunk:
      if (entry) {
        chunk_ = static_cast<uint8_t>(std::min<uint32_t>(bytesLeft_, EEPROM_MAX_CHUNK));
        mscp_gtp_sendEepromRead(imageAddress_, chunk_);
      }
      test(this, kEventRead, kReadStore);
      restoreOnFailure();
      break;
    case kReadStore:
      if (entry) {
        image_.update_bytes(imageAddress_, readBuffer_.data(), chunk_);
        bytesLeft_ -= chunk_;
        imageAddress_ += chunk_;
        if (bytesLeft_ > 0) {
          postEvent(this, kEventBranchA);
        } else {
          ++pageIndex_;
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventBranchA, kReadChunk);
      test(this, kEventBranchB, kReadPage);
      restoreOnFailure();
      break;

    // ---- EEPROM write and verification ----
    case kWriteFirst:
    case kVerifyFirst:
      if (entry) {
        pageIndex_ = 0;
        pageOffset_ = 0;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, state == kWriteFirst ? kWriteChunk : kVerifyChunk);
      restoreOnFailure();
      break;
    case kWriteChunk:
      if (entry) {
        if (nextEepromChunk()) {
          mscp_gtp_sendEepromWrite(imageAddress_, image_.image() + imageAddress_, chunk_);
          pageOffset_ += chunk_;
        } else {
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventWritten, kWriteNext);
      test(this, kEventBranchB, kVerifyFirst);
      restoreOnFailure();
      break;
    case kWriteNext:
    case kWriteIntervalNext:
      if (entry) postEvent(this, kEventStep);
      test(this, kEventStep, state == kWriteNext ? kWriteChunk : kWriteInterval);
      restoreOnFailure();
      break;
    case kVerifyChunk:
      if (entry) {
        if (nextEepromChunk()) {
          mscp_gtp_sendEepromRead(imageAddress_, chunk_);
        } else {
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventRead, kVerifyCompare);
      test(this, kEventBranchB, kWriteIntervalsFirst);
      restoreOnFailure();
      break;
    case kVerifyCompare:
      if (entry) {
        const bool equal = std::memcmp(readBuffer_.data(), image_.image() + imageAddress_, chunk_) == 0;
        pageOffset_ += chunk_;
        if (equal) {
          postEvent(this, kEventBranchA);
        } else {
          result_ = kError;
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventBranchA, kVerifyChunk);
      test(this, kEventBranchB, kWriteRestore);
      restoreOnFailure();
      break;
    case kWriteIntervalsFirst:
      if (entry) {
        intervalIndex_ = 0;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kWriteInterval);
      restoreOnFailure();
      break;
    case kWriteInterval:
      if (entry) {
        uint8_t id = 0;
        uint32_t value = 0;
        if (nextIntervalVariable(id, value)) {
          mscp_gtp_sendVarSet(id, 0, value);
        } else {
          postEvent(this, kEventBranchB);
        }
      }
      test(this, kEventWritten, kWriteIntervalNext);
      test(this, kEventBranchB, kWriteControl0);
      restoreOnFailure();
      break;
    case kWriteControl0:
    case kWriteControl8:
      if (entry) {
        mscp_gtp_sendControl(state == kWriteControl0 ? CONTROL_APPLY_CONFIGURATION : CONTROL_RESTART, nullptr, 0);
      }
      test(this, kEventControl, state == kWriteControl0 ? kWriteControl8 : kWriteRestore);
      restoreOnFailure();
      break;

    // ---- set outputs ----
    case kOutputsSend:
      if (entry) {
        if (wait_ != nullptr) wait_->open("Please wait a few seconds...");
        mscp_gtp_sendOutSet(outA_, outB_, outC_);
      }
      if (test(this, kEventWritten, kOutputsRestore) && wait_ != nullptr) wait_->close();
      if ((test(this, kEventError, -1) || test(this, SEQUENCE_EVENT_STOP, -1)) && wait_ != nullptr) wait_->close();
      restoreOnFailure();
      break;

    // ---- health ----
    case kHealthAcqRead:
      if (entry) {
        createDownloadTempFile(pathBin_.c_str(), comPort_.c_str(), tmpFileName_);
        if (verbose & kTraceProtocol) print_message2("%s : starting health", name());
        result_ = kSuccess;
        downloadStart_ = 0;
        downloadSize_ = 0;
        mscp_gtp_sendVarGet(VAR_ACQ_ENABLE);
      }
      if (test(this, kEventRead, kHealthGuard)) savedAcqEnable_ = static_cast<uint8_t>(lastValue_);
      endOnFailure();
      break;
    case kHealthMmsBefore:
      if (entry) mscp_gtp_sendVarGet(VAR_MMS_PT);
      if (test(this, kEventRead, kHealthAcquire)) downloadStart_ = lastValue_;
      restoreOnFailure();
      break;
    case kHealthAcquire:
      if (entry) {
        if (!healthQuiet_ && wait_ != nullptr) {
          wait_->open("Please wait while making acquisitions. This can be long (>1min)");
        }
        mscp_gtp_sendControl(healthMode_ < 2 ? CONTROL_ACQUIRE : CONTROL_ACQUIRE_ALL, nullptr, 0);
      }
      if (test(this, kEventControl, kHealthMmsAfter)) {
        if (!healthQuiet_ && wait_ != nullptr) wait_->close();
        if (verbose & kTraceInfo) print_message2("INFO    : ........ DONE");
      }
      if ((test(this, kEventError, -1) || test(this, SEQUENCE_EVENT_STOP, -1)) && !healthQuiet_ && wait_ != nullptr) {
        wait_->close();
      }
      restoreOnFailure();
      break;
    case kHealthMmsAfter:
      if (entry) mscp_gtp_sendVarGet(VAR_MMS_PT);
      if (test(this, kEventRead, kHealthTransfer)) {
        downloadSize_ = lastValue_ > downloadStart_ ? lastValue_ - downloadStart_ : 0;
      }
      restoreOnFailure();
      break;
    case kHealthTransfer: downloadStep(kHealthSocketReset, kHealthSocketReset, kHealthStopWait); break;
    case kHealthStopWait: downloadWaitStep(kHealthSocketReset); break;
    case kHealthSocketReset:
      if (entry) {
        resetSocket(commandSocket_);
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kHealthRestore);
      restoreOnFailure();
      break;

    // ---- variables ----
    case kAddRead:
      if (entry) mscp_gtp_sendVarGet(varId_);
      if (test(this, kEventRead, kSetWrite)) {
        varValue_ = lastValue_ + varDelta_;
        varFlag_ = 0;
      }
      endOnFailure();
      break;
    case kSetWrite:
      if (entry) mscp_gtp_sendVarSet(varId_, varFlag_, varValue_);
      test(this, kEventWritten, kSuccess);
      endOnFailure();
      break;
    case kGetRead:
      if (entry) mscp_gtp_sendVarGet(varId_);
      test(this, kEventRead, kGetStore);
      endOnFailure();
      break;
    case kGetStore:
      if (entry) {
        if (varOut_ != nullptr) *varOut_ = lastValue_;
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kSuccess);
      endOnFailure();
      break;

    // ---- control, parameter ----
    case kControlSend:
      if (entry) mscp_gtp_sendControl(controlType_, controlExtra_.data(), controlCount_);
      if (test(this, kEventControl, kSuccess)) {
        if (wait_ != nullptr) wait_->close();
        if (verbose & kTraceInfo) print_message2("INFO    : ........ DONE");
      }
      endOnFailure();
      break;
    case kParameterRead:
      if (entry) mscp_gtp_sendParamGet(parameterId_);
      test(this, kEventRead, kSuccess);
      endOnFailure();
      break;

    // ---- schedule synchronisation ----
    case kSyncTime:
      if (entry) mscp_gtp_sendVarGet(VAR_TIME);
      if (test(this, kEventRead, kSyncAcqNext)) {
        syncTime_ = lastValue_;
        syncReadAt_ = nowUnix();
      }
      endOnFailure();
      break;
    case kSyncAcqNext:
      if (entry) mscp_gtp_sendVarGet(VAR_ACQ_NEXT);
      if (test(this, kEventRead, kSyncGsmNext)) syncAcqNext_ = lastValue_;
      endOnFailure();
      break;
    case kSyncGsmNext:
      if (entry) mscp_gtp_sendVarGet(VAR_GSM_NEXT);
      if (test(this, kEventRead, kSyncCompute)) syncGsmNext_ = lastValue_;
      endOnFailure();
      break;
    case kSyncCompute:
      if (entry) {
        scheduleCompute();
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kSyncWriteGsmNext);
      endOnFailure();
      break;
    case kSyncWriteGsmNext:
      if (entry) mscp_gtp_sendVarSet(VAR_GSM_NEXT, 0, syncGsmNext_);
      test(this, kEventWritten, kSyncWriteAcqNext);
      endOnFailure();
      break;
    case kSyncWriteAcqNext:
      if (entry) mscp_gtp_sendVarSet(VAR_ACQ_NEXT, 0, syncAcqNext_);
      test(this, kEventWritten, kSyncWriteTime);
      endOnFailure();
      break;
    case kSyncWriteTime:
      // The clock value is the one due at the moment of sending.
      if (entry) mscp_gtp_sendVarSet(VAR_TIME, 0, syncTimeAtNow_ + (nowUnix() - syncNow_));
      test(this, kEventWritten, kSuccess);
      endOnFailure();
      break;

    // ---- endings ----
    case kSuccess:
      if (entry) ending(SEQUENCE_SUCCESS);
      break;
    case kCancelled:
      if (entry) ending(SEQUENCE_CANCELLED);
      break;
    case kError:
      if (entry) ending(SEQUENCE_ERROR);
      break;
    default:
      break;
  }
  linkLostStep();
}
