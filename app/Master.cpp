// The master: construction, settings, the start operations, the station
// choice, event handling and the main sequence's state table. The EEPROM and
// key and MAC operations are in app/Master_eeprom.cpp, the production test's
// states in app/Master_tester.cpp.
#include "app/Master.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/Master_states.h"
#include "core/Lib_cpp.h"
#include "core/Lib_cpp_os.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "data/Wm_bus.h"
#include "device/Device_variables.h"

using namespace master_states;

namespace {

// Master trace bits.
constexpr uint32_t kTraceInfo = 1u << 3;
// kTraceConnect gates the start and refusal traces and the status view print. kTraceInfo is set by
// applyVerbose from the user's bit 0 and gates openLink's NOTE and INFO lines.
constexpr uint32_t kTraceConnect = 1u << 9;

// kAllPages has every page bit set; the upload command passes it to start_eeprom_write so that the
// whole image is written.
constexpr uint8_t kAllPages = 0xFF;
// kClockMs is the clock's period. Each expiry runs tick() and restarts the clock, so tick runs
// about once per 1000 ms while the clock is running.
constexpr uint32_t kClockMs = 1000;

// Commands accepted in the idle state: first state and the result they set
// (0 = the result is left as it is).
struct Tcommand {
  // code is matched against events the master posts to itself; startOperation posts the start_*
  // command codes this way.
  uint8_t code;
  // firstState is the state stateIdle moves to when code arrives.
  int32_t firstState;
  int32_t result;
};
// stateIdle walks every row on each idle pass. Both connect rows leave result_ alone because
// openLink sets kSuccess itself. The quiet health row stores kQuietHealth in result_, and its end
// states later overwrite that with kSuccess or kError.
constexpr Tcommand kCommands[] = {
    {Tmaster::kCmdGetStatus, kGetStatus, Tmaster::kSuccess},
    {Tmaster::kCmdHealth, kHealth, Tmaster::kSuccess},
    {Tmaster::kCmdDownload, kDownload, Tmaster::kSuccess},
    {Tmaster::kCmdConnect, kChoice, 0},
    {Tmaster::kCmdDisconnect, kDisconnect, Tmaster::kSuccess},
    {Tmaster::kCmdEepromUpload, kUploadWrite, Tmaster::kSuccess},
    {Tmaster::kCmdSetOutputs, kSetOutputs, Tmaster::kSuccess},
    {Tmaster::kCmdSetVariable, kSetVariable, Tmaster::kSuccess},
    {Tmaster::kCmdAddToVariable, kAddToVariable, Tmaster::kSuccess},
    {Tmaster::kCmdControl, kControl, Tmaster::kSuccess},
    {Tmaster::kCmdQuickSync, kQuickSync, Tmaster::kSuccess},
    {Tmaster::kCmdEepromDownload, kEepromRead, Tmaster::kSuccess},
    {Tmaster::kCmdConfigUpload, kConfigWrite, Tmaster::kSuccess},
    {Tmaster::kCmdConnectDirect, kOpen, 0},
    {Tmaster::kCmdReadParameter, kReadParameter, Tmaster::kSuccess},
    {Tmaster::kCmdKeyMac, kKeyMacStart, Tmaster::kSuccess},
    {Tmaster::kCmdHttpTest, kHttpExchange, Tmaster::kSuccess},
    {Tmaster::kCmdHealthQuiet, kQuietHealth, kQuietHealth},
    // The production test's first states (app/Master_tester.cpp).
    {Tmaster::kCmdTester, 800, Tmaster::kSuccess},
    {Tmaster::kCmdTesterSequence, 820, Tmaster::kSuccess},
};

// u32Text gives decimal text for the module's string settings, so 4096 becomes "4096".
std::string u32Text(uint32_t v) { return std::to_string(v); }

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Tmaster::Tmaster(Tsetup& setup)
    : setup_(setup),
      ui_(&headlessUi_),
      progressDisplay_(ui_),
      waitDisplay_(ui_),
      remoteHost_(*this),
      testerBench_(*this),
      tester_(testerBench_, image_) {
  // Each resource below is attached to the master, so its ending and notification events arrive in
  // OnNotification and drive pass().
  TeventResource::set("name", "Tmaster");

  // The device chain is module, then dispatcher, then link. The module sends through the
  // dispatcher at the default device address, and the dispatcher sends through the link.
  module_.set("name", "module resource");
  module_.attach(this);
  link_.set("name", "modem");
  link_.set("encapsulation", "mscp_wakeup");
  link_.attach(this);
  dispatcher_.set("name", "dispatcher");
  dispatcher_.setLink(&link_);
  dispatcher_.attach(this);
  module_.bind_dispatcher(&dispatcher_, MLP_DEFAULT_DEVICE_ADDRESS);
  // The three module chains get the same answer wait of 600, in the module's own unit.
  module_.set_answer_wait(600);
  // Console frames from the device go to on_console, which splits them by their first byte.
  module_.set_console_callback(
      [this](Tmodule_resource*, const uint8_t* data, size_t count) { on_console(data, count); });
  // Every value the record decoder meets, live or downloaded, is shown.
  parser_.set_value_observer([this](uint8_t code, uint32_t raw) { ui_->main_live_value(code, raw); });
  // A true value makes the module write a status file, which is named after the stamp set by
  // stampModule.
  module_.set("create_status_file", "true");
  module_.set_progress_display(&progressDisplay_);
  module_.set_wait_display(&waitDisplay_);
  // The firmware's parameters are applied through set(). Its extension query reads extension_,
  // which the mscp_dest setting changes, and its reset returns the master to idle. The destructor
  // clears all three callbacks.
  firmware_.set_parameter_callback([this](const char* name, const char* value) { set(name, value); });
  firmware_.set_extension_query([this] { return is_extension(); });
  firmware_.set_reset_callback([this] { resetToIdle(); });

  // The HTTP client, the TCP resources and the mailslot also report to the master. Mail events are
  // passed on to remote_.onMailEvent before the state table runs.
  httpClient_.attach(this);
  httpClient_.verbose = 1;
  tcp_.attach(this);
  tcpServer_.attach(this);
  mail_.attach(this);

  // The bench chain is built like the device's but has no console callback. tick() drives it so
  // that its requests are retried and given up on.
  benchModule_.set("name", "brisel module resource");
  benchModule_.attach(this);
  benchLink_.set("name", "brisel modem");
  benchLink_.set("encapsulation", "mscp_wakeup");
  benchLink_.attach(this);
  benchDispatcher_.set("name", "brisel dispatcher");
  benchDispatcher_.setLink(&benchLink_);
  benchDispatcher_.attach(this);
  benchModule_.bind_dispatcher(&benchDispatcher_, MLP_DEFAULT_DEVICE_ADDRESS);
  benchModule_.set_answer_wait(600);

  // The rfspy chain is a separate set of objects with the same names as the bench chain. Its
  // console frames go to on_rf_spy.
  rfspyModule_.set("name", "brisel module resource");
  rfspyModule_.attach(this);
  rfspyLink_.set("name", "brisel modem");
  rfspyLink_.set("encapsulation", "mscp_wakeup");
  rfspyLink_.attach(this);
  rfspyDispatcher_.set("name", "brisel dispatcher");
  rfspyDispatcher_.setLink(&rfspyLink_);
  rfspyDispatcher_.attach(this);
  rfspyModule_.bind_dispatcher(&rfspyDispatcher_, MLP_DEFAULT_DEVICE_ADDRESS);
  rfspyModule_.set_answer_wait(600);
  rfspyModule_.set_console_callback(
      [this](Tmodule_resource*, const uint8_t* data, size_t count) { on_rf_spy(data, count); });

  // The multimeter and the two timers attach like the rest. clock_ drives tick(); delay_ is only
  // stopped here and in the destructor.
  multimeter_.set("name", "brisel hameg_8112");
  multimeter_.attach(this);
  delay_.set("name", "master delay");
  delay_.attach(this);
  clock_.set("name", "master delay_1_Hz");
  clock_.attach(this);

  set("verbose", "1");
}

// The timers are stopped first so that no expiry reaches a master that is being destroyed.
Tmaster::~Tmaster() {
  clock_.stop();
  delay_.stop();
  // The module must not call back into a master being destroyed.
  firmware_.set_parameter_callback(nullptr);
  firmware_.set_extension_query(nullptr);
  firmware_.set_reset_callback(nullptr);
  module_.set_console_callback(nullptr);
  rfspyModule_.set_console_callback(nullptr);
  parser_.set_value_observer(nullptr);
  // The displays are members of the master, so the module must not keep pointers to them.
  module_.set_progress_display(nullptr);
  module_.set_wait_display(nullptr);
}

void Tmaster::set_ui(Tmaster_ui* ui) {
  // A null UI brings back the headless one, so ui_ is never null. The two displays are pointed at
  // the same UI.
  ui_ = ui != nullptr ? ui : &headlessUi_;
  progressDisplay_.set_ui(ui_);
  waitDisplay_.set_ui(ui_);
}

// Every variant starts the clock. Variants 9 and 8 open a direct connection on the bench's qdlg
// port, and variant 9 also opens the mailslot. Variant 5 starts the production test with its four
// bench ports. Any other variant starts nothing else.
void Tmaster::main_start(int productVariant) {
  start_clock();
  if (productVariant == 9 || productVariant == 8) {
    start_connect_direct_name(bench_.qdlg_port.c_str());
    if (productVariant == 9) connect_mailslot();
  }
  if (productVariant == 5) {
    start_tester(bench_.dut_port.c_str(), bench_.brisel_port.c_str(), bench_.meter_port.c_str(),
                 bench_.receiver_port.c_str());
  }
}

void Tmaster::start_clock() {
  // start_clock can be called more than once: a running clock is not restarted.
  if (!clock_.running()) clock_.start(kClockMs);
}

void Tmaster::tick() {
  // The device module's tick runs its own retries and timeouts, since the clock is the only
  // periodic call it gets.
  module_.tick();
  // The bench links' requests are retried and given up like the device's,
  // so that a bench board or receiver that stops answering ends the test.
  benchModule_.tick();
  rfspyModule_.tick();
  // The UI's pending indicator is advanced on the same one-second tick.
  ui_->pending_tick();
}

uint32_t Tmaster::connect_mailslot() {
  print_message2("ipc_server->connect(%s)", REMOTE_COMMAND_INBOX);
  // Returns mail_.connect's result unchanged to the caller.
  return mail_.connect(REMOTE_COMMAND_INBOX);
}

// ---------------------------------------------------------------------------
// Settings
// ---------------------------------------------------------------------------

void Tmaster::applyVerbose(uint32_t v) {
  // Every level is cleared first, so each call replaces the levels instead of adding to them. For
  // example, v = 0x101 gives the master 0x8 | 0x103 = 0x10B, the module 0x103 and the link 0x003.
  // The command socket stays 0.
  verbose = 0;
  module_.verbose = 0;
  link_.verbose = 0;
  module_.commandSocket().verbose = 0;
  if (v & 0x001) verbose |= kTraceInfo;
  // User bit 0x100 turns on the basic traces of the master, the module and the link.
  if (v & 0x100) {
    verbose |= 0x001 | 0x002 | 0x100;
    module_.verbose |= 0x001 | 0x002 | 0x100;
    link_.verbose |= 0x001 | 0x002;
  }
  // User bit 0x200 is passed through to the master and the module.
  if (v & 0x200) {
    verbose |= 0x200;
    module_.verbose |= 0x200;
  }
  // User bit 0x400 only raises the link's own traces.
  if (v & 0x400) link_.verbose |= 0x100 | 0x200;
}

void Tmaster::set(const char* name, const char* value) {
  // A null name or value is ignored, so nothing changes.
  if (name == nullptr || value == nullptr) return;
  // number is a scratch value that the numeric settings share; it starts at 0.
  uint32_t number = 0;
  // Names are compared without regard to case. A name that matches none of these is passed to
  // Tsequence::set.
  if (sameNoCase(name, "path_bin")) {
    module_.set("path_bin", value);
  } else if (sameNoCase(name, "path_xml")) {
    pathXml_ = value;
  } else if (sameNoCase(name, "verbose")) {
    parseUnsigned(value, number);
    applyVerbose(number);
  } else if (sameNoCase(name, "GSM_INTERVAL")) {
    parseUnsigned(value, gsmInterval_);
  } else if (sameNoCase(name, "ACQ_INTERVAL")) {
    parseUnsigned(value, acqInterval_);
  } else if (sameNoCase(name, "SNR_FILTER")) {
    parseUnsigned(value, snrFilter_);
  } else if (sameNoCase(name, "TIMEOUT")) {
    parseUnsigned(value, timeout_);
  } else if (sameNoCase(name, "PIN_CODE")) {
    pinCode_ = value;
  } else if (sameNoCase(name, "HTTP_HOST")) {
    httpHost_ = value;
  } else if (sameNoCase(name, "HTTP_URL")) {
    httpUrl_ = value;
  } else if (sameNoCase(name, "HTTP_PORT")) {
    // The device keeps the port in one byte: a larger number keeps its low
    // byte.
    parseUnsigned(value, number);
    // For example, 8080 (0x1F90) is stored as 0x90, which is 144.
    httpPort_ = static_cast<uint8_t>(number & 0xFF);
  } else if (sameNoCase(name, "APN_USERNAME")) {
    apnUsername_ = value;
  } else if (sameNoCase(name, "APN_PASSWORD")) {
    apnPassword_ = value;
  } else if (sameNoCase(name, "APN")) {
    apn_ = value;
  } else if (sameNoCase(name, "USERNAME")) {
    username_ = value;
  } else if (sameNoCase(name, "PASSWORD")) {
    password_ = value;
  } else if (sameNoCase(name, "GPRS_MAX_DATA_SIZE")) {
    parseUnsigned(value, gprsMaxDataSize_);
  } else if (sameNoCase(name, "mscp_dest")) {
    // The module gets the text unchanged. Only 254 sets extension_ and only 1 clears it; any other
    // number leaves extension_ as it was.
    parseUnsigned(value, number);
    print_message2("MSCP destination %d ", number);
    module_.set("destination", value);
    if (number == 254) extension_ = true;
    if (number == 1) extension_ = false;
  } else if (sameNoCase(name, "baudrate")) {
    print_message2("baudrate %s ", value);
    link_.set("baudrate", value);
    parseUnsigned(value, number);
    // The download timing takes the new rate and whether the current link is anything other than
    // direct.
    module_.downloadManager().setLinkTiming(number, link_.kind() != Tmodem_resource::Tlink_kind::kDirect);
  } else {
    Tsequence::set(name, value);
  }
}

// Returns a pointer into getText_. It stays valid only until the next get on this master, because
// each call overwrites that copy.
const char* Tmaster::get(const char* name) {
  const std::string* text = nullptr;
  if (sameNoCase(name, "path_xml")) text = &pathXml_;
  else if (sameNoCase(name, "PIN_CODE")) text = &pinCode_;
  else if (sameNoCase(name, "HTTP_HOST")) text = &httpHost_;
  else if (sameNoCase(name, "HTTP_URL")) text = &httpUrl_;
  else if (sameNoCase(name, "APN_USERNAME")) text = &apnUsername_;
  else if (sameNoCase(name, "APN_PASSWORD")) text = &apnPassword_;
  else if (sameNoCase(name, "APN")) text = &apn_;
  else if (sameNoCase(name, "USERNAME")) text = &username_;
  else if (sameNoCase(name, "PASSWORD")) text = &password_;
  // Names that are not the master's own text settings are answered by Tsequence::get. The numeric
  // settings are not readable here.
  if (text == nullptr) return Tsequence::get(name);
  getText_ = *text;
  return getText_.c_str();
}

// ---------------------------------------------------------------------------
// Start operations
// ---------------------------------------------------------------------------

bool Tmaster::refused(bool needLink) const { return busy() || (needLink && comState_ != kComOpened); }

// Every start_* method returns true when it refuses and false when it accepts. The operation
// begins only when stateIdle takes the posted code, and startPending_ stays set until then.
bool Tmaster::startOperation(uint8_t code) {
  startPending_ = true;
  postEvent(this, code);
  return false;
}

bool Tmaster::start_connect() {
  // A connect only needs the master to be free; the link may be closed.
  if (refused(false)) {
    if (verbose & kTraceConnect) print_message2("%s failed to start_connect", name());
    return true;
  }
  if (verbose & kTraceConnect) print_message2("%s start_connect", name());
  return startOperation(kCmdConnect);
}

bool Tmaster::start_connect_direct_name(const char* portName) {
  // An empty or null port name is refused in the same way as a busy master.
  if (refused(false) || portName == nullptr || *portName == '\0') return true;
  if (verbose & kTraceConnect) print_message2("%s start_connect_direct_name (%s)", name(), portName);
  // Direct connections do not use the setup: the master's own station (id
  // 1) and a direct entry at 38400 baud.
  const Tstation direct(1, "");
  // The temporaries are copied into currentStation_ and currentCom_, so they can go out of scope.
  takeStation(&direct);
  const Tcomport entry(Tcomport::kDirect, Tcomport::kDefaultRate, portName);
  takeCom(&entry);
  return startOperation(kCmdConnectDirect);
}

bool Tmaster::start_connect_com(int comNumber) {
  Tmy_string port;
  // COM12 becomes \\.\COM12. The device-path form also opens port numbers above 9.
  port.format("\\\\.\\COM%d", comNumber);
  return start_connect_direct_name(port.c_str());
}

bool Tmaster::start_disconnect() {
  if (refused(false)) {
    if (verbose & kTraceConnect) print_message2("%s failed to start_disconnect", name());
    return true;
  }
  if (verbose & kTraceConnect) print_message2("%s start_disconnect", name());
  return startOperation(kCmdDisconnect);
}

// The || stops at a refusal, so nothing is posted and true is returned.
bool Tmaster::start_get_status() { return refused(true) || startOperation(kCmdGetStatus); }

bool Tmaster::start_get_health() { return refused(true) || startOperation(kCmdHealth); }

bool Tmaster::start_get_health_quiet() { return refused(true) || startOperation(kCmdHealthQuiet); }

bool Tmaster::start_set_variable(uint8_t id, uint32_t value, uint8_t flag) {
  if (refused(true)) return true;
  // These values are kept in members until the state's entry pass hands them to the module.
  varId_ = id;
  varValue_ = value;
  varFlag_ = flag;
  return startOperation(kCmdSetVariable);
}

bool Tmaster::start_add_to_variable(uint8_t id, uint32_t delta) {
  if (refused(true)) return true;
  varId_ = id;
  // The delta reuses varValue_, and varFlag_ keeps whatever the last set_variable left in it.
  varValue_ = delta;
  return startOperation(kCmdAddToVariable);
}

bool Tmaster::start_set_outputs(uint8_t a, uint8_t b, uint8_t c) {
  if (refused(true)) return true;
  outputs_[0] = a;
  outputs_[1] = b;
  outputs_[2] = c;
  return startOperation(kCmdSetOutputs);
}

bool Tmaster::start_control(uint8_t type) {
  if (refused(true)) return true;
  controlType_ = type;
  // controlCount_ is reset first so that types without extra bytes send none. Types 6 and 7 each
  // carry two fixed bytes.
  controlCount_ = 0;
  if (type == 6) {
    controlExtra_[0] = 0xCA;
    controlExtra_[1] = 0x49;
    controlCount_ = 2;
  } else if (type == 7) {
    controlExtra_[0] = 0x17;
    controlExtra_[1] = 0xB6;
    controlCount_ = 2;
  }
  return startOperation(kCmdControl);
}

bool Tmaster::start_download(uint32_t start, uint32_t size, bool incremental) {
  // A download also needs a chosen com entry, because the module is given that entry's port text.
  if (refused(true) || !hasCom_) return true;
  // The module receives the download window and mode as text settings, which start_download reads
  // later.
  module_.set("download_start", u32Text(start).c_str());
  module_.set("download_size", u32Text(size).c_str());
  module_.set("download_incremental", incremental ? "true" : "false");
  stampModule();
  module_.set("com_port", currentCom_.port_text());
  return startOperation(kCmdDownload);
}

bool Tmaster::start_read_parameter(uint8_t id) {
  if (refused(true)) return true;
  parameterId_ = id;
  return startOperation(kCmdReadParameter);
}

bool Tmaster::start_quick_sync(uint32_t interval) {
  // The banner is printed before the refusal check, so it appears even when the start is refused.
  print_message2("START   : Quick sync");
  if (refused(true)) return true;
  syncInterval_ = interval;
  return startOperation(kCmdQuickSync);
}

bool Tmaster::start_http_test() { return refused(true) || startOperation(kCmdHttpTest); }

void Tmaster::cancel_operation() { requestStop(nullptr); }

// The bytes go out on the module's 'C' console channel.
void Tmaster::send_basicio_string(const uint8_t* text, size_t length) { module_.send_console('C', text, length); }

// ---------------------------------------------------------------------------
// Station choice
// ---------------------------------------------------------------------------

void Tmaster::takeStation(const Tstation* station) {
  // With a null station, hasStation_ turns false but currentStation_ keeps its old content.
  // Callers check hasStation_ before they use it.
  hasStation_ = station != nullptr;
  if (station == nullptr) return;
  currentStation_.id = station->id;
  currentStation_.set_phone_number(station->phone_number_text());
  currentStation_.set_pin(station->pin_text());
  currentStation_.set_description(station->description_text());
  currentStation_.set_display_type(station->display_type_text());
  currentStation_.version32 = station->version32;
  // The configuration is copied as well, so currentStation_ does not depend on the caller's
  // object.
  station->configuration.copy_to(currentStation_.configuration);
}

void Tmaster::takeCom(const Tcomport* entry) {
  // The same rule applies as for the station: hasCom_ tells whether currentCom_ may be used.
  hasCom_ = entry != nullptr;
  if (entry != nullptr) currentCom_ = *entry;
}

void Tmaster::station_chosen(const Tstation* station, const Tcomport* comEntry) {
  // Answers that arrive when no choice is waiting are dropped. This covers late or repeated
  // answers and answers after the state has moved on.
  if (!choiceWaiting_ || state != kChoice) return;
  choiceWaiting_ = false;
  takeStation(station);
  takeCom(comEntry);
  if (hasStation_) {
    // The module is told the station id only when a station was chosen.
    module_.set("station_id", std::to_string(currentStation_.id).c_str());
    ui_->main_apply_display_type(currentStation_.display_type_text());
  }
  // The shown id is the module view's value and validity, not the chosen station's id.
  ui_->main_show_station_id(module_.view().valid(VAR_STATION_ID), module_.stationId());
  // A missing com entry, or an entry that needs a login when no station was chosen, sends
  // kEventStep. stateChoice then ends in kDone without connecting.
  const bool connect = hasCom_ && (hasStation_ || !currentCom_.needs_login());
  postEvent(this, connect ? kEventConnect : kEventStep);
}

void Tmaster::station_choice_cancelled() {
  if (!choiceWaiting_ || state != kChoice) return;
  choiceWaiting_ = false;
  // A cancelled choice posts a stop, which stateChoice turns into a cancelled disconnect.
  postEvent(this, SEQUENCE_EVENT_STOP);
}

bool Tmaster::Tremote_host::remoteStationId(int32_t& id) {
  const Tmodule_view& view = master_.module().view();
  // Returns false and leaves id untouched while the module has no valid station id.
  if (!view.valid(VAR_STATION_ID)) return false;
  id = static_cast<int32_t>(view.value(VAR_STATION_ID));
  return true;
}

// ---------------------------------------------------------------------------
// Event handling
// ---------------------------------------------------------------------------

void Tmaster::OnNotification(TeventResource* source, uint8_t code) {
  // This trace is bit 0, which the user turns on with bit 0x100.
  if (verbose & 1) {
    print_message2("%s : OnNotification(%s, %d) @ %d", name(), source ? source->name() : "", code, state);
  }
  // A stop from the master itself hides the UI's pending indicator before the states react to it.
  if (source == this && code == SEQUENCE_EVENT_STOP) ui_->pending_hide();
  // Clock events are handled only here and never reach runPasses. A clock that ends with anything
  // other than success is not restarted.
  if (source == &clock_) {
    if (code == SEQUENCE_SUCCESS) {
      tick();
      clock_.start(kClockMs);
    }
    return;
  }
  if (source == &link_ && code == MLP_SEQUENCE_DISCONNECTED) {
    // The link dropping while connected marks the connection closed before the states see the
    // event.
    setComState(kComClosed);
    // The device cannot answer any more: the running device operation ends
    // now instead of waiting for its answers to time out.
    module_.link_lost();
    firmware_.link_lost();
  }
  if (source == &mail_) remote_.onMailEvent(mail_, code, remoteHost_);

  // The running flag is raised when the passes take the master out of idle. finishing and
  // resetToIdle lower it.
  const int32_t before = state;
  runPasses(source, code);
  if (before == kIdle && state != kIdle) ui_->main_set_running(true);
}

void Tmaster::setComState(uint8_t com) {
  // The UI is updated only on a change, so repeated equal states cost nothing.
  if (comState_ == com) return;
  comState_ = com;
  ui_->main_show_connection(comState_, loginState_);
}

void Tmaster::setLoginState(uint8_t login) {
  if (loginState_ == login) return;
  loginState_ = login;
  ui_->main_show_connection(comState_, loginState_);
}

void Tmaster::stampModule() {
  // The module names its status report and its download result file after
  // this time stamp: a stamp left from an earlier operation (or none at all)
  // would make a later read overwrite the earlier read's file.
  module_.set("timestamp", u32Text(nowUnix()).c_str());
}

void Tmaster::startStep(bool refusedToStart) {
  // A refused start posts kEventRefused instead of failing in place, so the state's test routes it
  // to kErrorState on a later pass.
  if (refusedToStart) postEvent(this, kEventRefused);
}

void Tmaster::moduleStep(int32_t success, int32_t cancelState) {
  // success is the state to go to when the module succeeds. Callers that handle success with their
  // own test pass -1.
  test(&module_, SEQUENCE_SUCCESS, success);
  test(&module_, SEQUENCE_ERROR, kErrorState);
  test(this, kEventRefused, kErrorState);
  // A stop from the master goes to the state's cancel state, which runs moduleCancel.
  test(this, SEQUENCE_EVENT_STOP, cancelState);
}

void Tmaster::moduleCancel() {
  // The stop is asked for once, on entry, and the following tests wait for the module to end.
  if (entry) module_.requestStop(this);
  // The module may also have ended on its own before it saw the stop: any
  // ending ends the operation, so the master never waits for an event that
  // will not come.
  test(&module_, SEQUENCE_CANCELLED, kCancelledState);
  test(&module_, SEQUENCE_SUCCESS, kCancelledState);
  test(&module_, SEQUENCE_ERROR, kErrorState);
  test(this, SEQUENCE_EVENT_STOP, kCancelledState);
}

// entry is true on the first pass after a state change, where each state starts its work. Later
// passes only test the arriving event.
void Tmaster::pass() {
  switch (state) {
    case kIdle: stateIdle(); break;
    case kChoice: stateChoice(); break;
    case kOpen: stateOpen(); break;
    case kOpenCancel:
      // The connection being made is asked to stop, and its ending leads to kDisconnect.
      if (entry) link_.requestStop(this);
      // The link reports its transport gone before its own sequence has
      // ended; the disconnect step may only start once the link is idle, so
      // that report counts only from an idle link (the link's ending
      // follows otherwise).
      if (test(&link_, MLP_SEQUENCE_DISCONNECTED, -1) && link_.currentState() == 0) nextState = kDisconnect;
      if (test(&link_, SEQUENCE_CANCELLED, kDisconnect) || test(&link_, SEQUENCE_ERROR, kDisconnect) ||
          test(&link_, SEQUENCE_SUCCESS, kDisconnect) || test(this, SEQUENCE_EVENT_STOP, kDisconnect) ||
          nextState == kDisconnect) {
        // Every way out of this state ends the operation as cancelled. The connection is shown
        // closed only when the link itself reported.
        result_ = kCancelled;
        if (eventSource == &link_) setComState(kComClosed);
      }
      break;
    case kLogin: stateLogin(); break;
    case kLoginCancel:
      // Login cancel asks the module to stop, then disconnects whatever way the module ends.
      if (entry) module_.requestStop(this);
      if (test(&module_, SEQUENCE_CANCELLED, kDisconnect) || test(&module_, SEQUENCE_SUCCESS, kDisconnect) ||
          test(&module_, SEQUENCE_ERROR, kDisconnect) || test(this, SEQUENCE_EVENT_STOP, kDisconnect)) {
        result_ = kCancelled;
      }
      break;

    case kGetStatus:
      if (entry) {
        // The status read gets a fresh stamp and log path. The view is emptied and fully
        // requested, so only what this read returns shows as valid.
        stampModule();
        module_.set("log_path", setup_.get_path("PATH_STATUS_LOG"));
        module_.view().invalidateAll();
        // The live flag stays set until finishing or resetToIdle clears it, so the UI knows the
        // status is still being updated.
        statusLive_ = true;
        ui_->main_status_live(true);
        module_.view().requestAll(true);
        startStep(module_.start_get_status());
      }
      // On success the view is printed when traced and always shown, then moduleStep handles
      // errors, refusal and stop.
      if (test(&module_, SEQUENCE_SUCCESS, kDone)) {
        if (verbose & kTraceConnect) printStatusView();
        ui_->main_show_status(module_.view());
      }
      moduleStep(-1, kGetStatusCancel);
      break;

    case kSetVariable:
      if (entry) startStep(module_.start_set_variable(varId_, varValue_, varFlag_));
      moduleStep(kDone, kSetVariableCancel);
      break;
    case kAddToVariable:
      if (entry) startStep(module_.start_add_to_variable(varId_, varValue_));
      moduleStep(kDone, kAddToVariableCancel);
      break;
    case kSetOutputs:
      if (entry) startStep(module_.start_set_outputs(outputs_[0], outputs_[1], outputs_[2]));
      moduleStep(kDone, kSetOutputsCancel);
      break;
    case kControl:
      if (entry) startStep(module_.start_control(controlType_, controlExtra_, controlCount_));
      moduleStep(kDone, kControlCancel);
      break;

    case kDownload:
      if (entry) startStep(module_.start_download());
      // A successful download goes on to decoding instead of ending.
      moduleStep(kDownloadDecode, kDownloadCancel);
      break;
    case kDownloadDecode:
      if (entry) {
        // Decoding runs synchronously on entry. The self-posted step then moves to kDone on the
        // next pass.
        decodeDownload();
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kDone);
      test(this, SEQUENCE_EVENT_STOP, kCancelledState);
      break;

    case kUploadWrite:
      // The upload writes every page, then may restart the device.
      if (entry) startStep(module_.start_eeprom_write(kAllPages));
      moduleStep(kUploadRestart, kUploadWriteCancel);
      break;
    case kUploadRestart:
      if (entry) {
        // restart_ decides whether a restart control follows the write. Without it, a self-step
        // ends the upload at once.
        if (restart_) {
          startStep(module_.start_control(CONTROL_RESTART, nullptr, 0));
        } else {
          postEvent(this, kEventStep);
        }
      }
      test(&module_, SEQUENCE_SUCCESS, kDone);
      test(this, kEventStep, kDone);
      test(this, kEventRefused, kErrorState);
      test(&module_, SEQUENCE_ERROR, kErrorState);
      test(this, SEQUENCE_EVENT_STOP, kUploadRestartCancel);
      break;

    case kHealth:
      if (entry) {
        stampModule();
        // The health read writes a download file, which kHealthDecode then decodes. Its arguments
        // differ from the quiet read only in the second value.
        startStep(module_.start_get_health(2, 0));
      }
      moduleStep(kHealthDecode, kHealthCancel);
      break;
    case kHealthDecode:
      if (entry) {
        showHealth();
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kDone);
      test(this, SEQUENCE_EVENT_STOP, kCancelledState);
      break;

    case kQuickSync:
      if (entry) startStep(module_.start_schedule_sync(syncInterval_));
      moduleStep(kDone, kQuickSyncCancel);
      break;

    case kEepromRead:
      if (entry) {
        // Pages outside the mask must not show what an earlier operation
        // left in the image.
        module_.image().clear_image();
        // pageMask_ selects which pages are read. exportEeprom runs only after a successful read.
        startStep(module_.start_eeprom_read(pageMask_));
      }
      if (test(&module_, SEQUENCE_SUCCESS, kDone)) exportEeprom();
      moduleStep(-1, kEepromReadCancel);
      break;

    case kComPageRead:
      if (entry) {
        module_.image().clear_image();
        // The com page is read into a cleared image. On success buildComPage prepares it and
        // kConfigWrite writes pageMask_.
        startStep(module_.start_eeprom_read(kComPageMask));
      }
      if (test(&module_, SEQUENCE_SUCCESS, kConfigWrite)) buildComPage();
      // Without the device's page nothing is written: the page written
      // would lose what the device keeps there.
      if (test(&module_, SEQUENCE_ERROR, kErrorState) || test(this, kEventRefused, kErrorState)) {
        print_message2("ERROR : page 6 of the device could not be read, the GSM settings were not written");
      }
      test(this, SEQUENCE_EVENT_STOP, kComPageReadCancel);
      break;

    case kConfigWrite:
      if (entry) startStep(module_.start_eeprom_write(pageMask_));
      moduleStep(kDone, kConfigWriteCancel);
      break;

    case kReadParameter:
      if (entry) {
        // The buffer is zeroed and the length reset, so a short or failed read shows no bytes from
        // an earlier one.
        parameter_.fill(0);
        parameterLength_ = 0;
        startStep(module_.start_read_parameter(parameterId_, parameter_.data(), kParameterCapacity,
                                               &parameterLength_));
      }
      if (test(&module_, SEQUENCE_SUCCESS, kDone)) logReadParameter();
      moduleStep(-1, kReadParameterCancel);
      break;

    case kGetStatusCancel:
    case kSetVariableCancel:
    case kAddToVariableCancel:
    case kSetOutputsCancel:
    case kControlCancel:
    case kDownloadCancel:
    case kUploadWriteCancel:
    case kUploadRestartCancel:
    case kHealthCancel:
    case kQuickSyncCancel:
    case kEepromReadCancel:
    case kComPageReadCancel:
    case kConfigWriteCancel:
    case kReadParameterCancel:
    case kKeyMacReadPageCancel:
    case kKeyMacWritePageCancel:
    case kKeyMacReadMacCancel:
    case kKeyMacReadBackCancel:
      // Every device operation's cancel state shares moduleCancel, which stops the module and
      // waits for any ending.
      moduleCancel();
      break;

    case kDisconnect:
    case kDisconnectCancel:
      // kDisconnect and its cancel state share stateDisconnect, which tells them apart by state.
      stateDisconnect();
      break;

    case kKeyMacStart:
    case kKeyMacReadPage:
    case kKeyMacWritePage:
    case kKeyMacReadMac:
    case kKeyMacReadBack:
    case kKeyMacRecord:
      // All key and MAC states are handled by stateKeyMac.
      stateKeyMac();
      break;

    case kHttpExchange:
    case kHttpDone:
      // The HTTP test's two states are handled by stateHttp.
      stateHttp();
      break;

    case kQuietHealth:
      if (entry) {
        stampModule();
        startStep(module_.start_get_health(2, 1));
      }
      // Failures and refusals go to kQuietHealthFailed rather than kErrorState, so the quiet read
      // still ends through kDone.
      test(&module_, SEQUENCE_SUCCESS, kQuietHealthOk);
      test(&module_, SEQUENCE_ERROR, kQuietHealthFailed);
      test(this, kEventRefused, kQuietHealthFailed);
      test(this, SEQUENCE_EVENT_STOP, kQuietHealthCancel);
      break;
    case kQuietHealthCancel:
      if (entry) module_.requestStop(this);
      // A quiet read that is cancelled but ends without error counts as ok.
      test(&module_, SEQUENCE_CANCELLED, kQuietHealthOk);
      test(&module_, SEQUENCE_SUCCESS, kQuietHealthOk);
      test(&module_, SEQUENCE_ERROR, kQuietHealthFailed);
      test(this, SEQUENCE_EVENT_STOP, kQuietHealthFailed);
      break;
    case kQuietHealthFailed:
    case kQuietHealthOk:
      if (entry) {
        // The remote peer polls for the end of a quiet health read, so it
        // always ends through state 1000; a failure is still logged and
        // kept as the operation's result.
        result_ = state == kQuietHealthFailed ? kError : kSuccess;
        if (state == kQuietHealthFailed) print_message2("ERROR , quiet health read failed");
        postEvent(this, kEventStep);
      }
      test(this, kEventStep, kDone);
      break;

    case kTesterDut:
    case kTesterBench:
    case kTesterBenchDone:
    case kTesterSpy:
    case kTesterSpyDone:
    case kTesterMeter:
    case kTesterRest:
    case kTesterOpened:
    case kTesterStep:
    case kTesterCheck:
    case kTesterCleanMode:
    case kTesterCleanOutputs:
    case kTesterCleanBench:
    case kTesterResult:
      // All production test states are handled by stateTester.
      stateTester();
      break;

    case kDone:
      // The three end states call finishing once, on entry, which returns the master to idle and
      // notifies the owner.
      if (entry) finishing(SEQUENCE_SUCCESS);
      break;
    case kCancelledState:
      if (entry) finishing(SEQUENCE_CANCELLED);
      break;
    case kErrorState:
      if (entry) finishing(SEQUENCE_ERROR);
      break;
    default:
      break;
  }
}

void Tmaster::stateIdle() {
  // At most one row matches a given event code, since the codes differ. result_ is changed only by
  // rows with a non-zero result.
  for (const Tcommand& command : kCommands) {
    if (test(this, command.code, command.firstState)) {
      // The accepted start is no longer pending once its first state is chosen.
      startPending_ = false;
      if (command.result != 0) result_ = command.result;
    }
  }
  // The GSM settings upload shares its command with the repeater's, but
  // reads the device's page 6 first.
  if (nextState == kConfigWrite && mergeComPage_) nextState = kComPageRead;
}

void Tmaster::stateChoice() {
  if (entry) {
    // The flag opens the window in which station_chosen or station_choice_cancelled is accepted.
    choiceWaiting_ = true;
    ui_->station_select_ask(*this);
  }
  // kEventStep means no connection is needed, so the choice ends in success without one.
  test(this, kEventStep, kDone);
  test(this, kEventConnect, kOpen);
  if (test(this, SEQUENCE_EVENT_STOP, kDisconnect)) {
    // A choice the user gave up on ends as cancelled, whatever the previous
    // operation's result was.
    choiceWaiting_ = false;
    result_ = kCancelled;
  }
}

void Tmaster::openLink() {
  // The result starts at success; each failure path below posts kEventRefused, which stateOpen
  // turns into kError.
  result_ = kSuccess;
  setComState(kComConnecting);
  const bool info = (verbose & kTraceInfo) != 0;
  if (!hasCom_) {
    postEvent(this, kEventRefused);
    return;
  }
  const Tcomport& entry = currentCom_;
  // The link's defaults are restored first, so settings from an earlier connection kind do not
  // carry over.
  link_.setDefaults();
  link_.set("port", entry.port_text());
  link_.set("baudrate", std::to_string(entry.rate).c_str());
  switch (entry.kind) {
    case Tcomport::kModem: {
      // A modem dials the chosen station's number, or an empty number when no station was chosen.
      const char* phone = hasStation_ ? currentStation_.phone_number_text() : "";
      link_.set("tel_nbr", phone);
      link_.set("modem", "true");
      if (info) print_message2("NOTE  : phone number = %s", phone);
      module_.set("retry_timer", "2");
      module_.set("init_timer", "10");
      module_.set("authentication_wait_delay", "1000");
      // A modem connection starts as refused for login until stateLogin succeeds.
      setLoginState(kLoginRefused);
      break;
    }
    case Tcomport::kLan:
    case Tcomport::kTcp: {
      std::string address;
      std::string tcpPort;
      // The entry's address is split into host and TCP port, and the TCP port replaces the serial
      // port set above.
      entry.split_address(address, tcpPort);
      link_.set("modem", "tcp");
      link_.set("port", tcpPort.c_str());
      link_.set("ip_address", address.c_str());
      if (info) {
        print_message2("NOTE  : TCP port = %s", tcpPort);
        print_message2("NOTE  : TCP ip_address = %s", address);
      }
      // TCP gets longer module timers and a longer authentication wait. LAN keeps whatever
      // authentication wait was set before.
      if (entry.kind == Tcomport::kTcp) {
        module_.set("retry_timer", "3");
        module_.set("init_timer", "15");
        module_.set("authentication_wait_delay", "4000");
      } else {
        module_.set("retry_timer", "2");
        module_.set("init_timer", "10");
      }
      setLoginState(kLoginNotNeeded);
      break;
    }
    default:
      // Every other kind, such as direct, is a plain serial line without a modem.
      link_.set("modem", "false");
      module_.set("retry_timer", "2");
      module_.set("init_timer", "10");
      setLoginState(kLoginNotNeeded);
      break;
  }
  module_.set("com_port", entry.port_text());
  // The download's idle limit follows the link's rate and kind.
  module_.downloadManager().setLinkTiming(static_cast<uint32_t>(entry.rate), entry.kind != Tcomport::kDirect);
  // A true return means the port could not be opened; the refusal event then ends the attempt
  // through kDisconnect.
  if (link_.connect()) {
    if (info) print_message2("ERROR : Failed to open COM port \"%s\"", entry.port_text());
    postEvent(this, kEventRefused);
  } else if (info) {
    print_message2("INFO  : Starting to connect to the module");
  }
}

void Tmaster::stateOpen() {
  if (entry) openLink();
  // Reaching kLogin marks the connection open, and only then do refused(true) operations start.
  if (test(&link_, SEQUENCE_SUCCESS, kLogin)) {
    setComState(kComOpened);
    print_message2("INFO  : OK , connected to the module");
  }
  if (test(&link_, SEQUENCE_ERROR, kDisconnect)) {
    result_ = kError;
    print_message2("ERROR , failed to connect to the module");
  }
  // A stop while connecting marks the connection abandoned and waits in kOpenCancel for the link
  // to end.
  if (test(this, SEQUENCE_EVENT_STOP, kOpenCancel)) setComState(kComAbandoned);
  if (test(this, kEventRefused, kDisconnect)) result_ = kError;
}

void Tmaster::stateLogin() {
  if (entry) {
    // Only entries that need a login send the station's PIN, or an empty one. Others step straight
    // to kDone.
    if (hasCom_ && currentCom_.needs_login()) {
      const char* pin = hasStation_ ? currentStation_.pin_text() : "";
      print_message2("INFO  : PIN CODE = %s ", pin);
      module_.set("pin", pin);
      setLoginState(kLoginRunning);
      startStep(module_.start_login());
    } else {
      postEvent(this, kEventStep);
    }
  }
  test(this, kEventStep, kDone);
  if (test(&module_, SEQUENCE_SUCCESS, kDone)) setLoginState(kLoginDone);
  if (test(&module_, SEQUENCE_ERROR, kDisconnect) || test(this, kEventRefused, kDisconnect)) {
    result_ = kError;
    setLoginState(kLoginRefused);
  }
  // A stop during login resets the login state and lets kLoginCancel stop the module.
  if (test(this, SEQUENCE_EVENT_STOP, kLoginCancel)) setLoginState(kLoginNotNeeded);
}

void Tmaster::stateDisconnect() {
  if (state == kDisconnect) {
    if (entry) {
      setComState(kComDisconnecting);
      // A link still busy (a connection being abandoned, its hang-up under
      // way) refuses a disconnect: the master waits for it to become idle
      // instead of failing, and asks it to stop so that the wait is bounded
      // by the link's own hang-up timers.
      linkWait_ = link_.currentState() != 0;
      if (linkWait_) {
        link_.requestStop(this);
      } else if (link_.disconnect()) {
        postEvent(this, kEventRefused);
      }
    }
    if (linkWait_) {
      waitForIdleLink();
      return;
    }
    // result_ is used as the next state here, so the operation ends in the state its result names.
    if (test(&link_, MLP_SEQUENCE_DISCONNECTED, result_)) setComState(kComClosed);
    if (test(&link_, SEQUENCE_ERROR, kErrorState)) setComState(kComClosed);
    // A refused disconnect, posted on entry, ends the operation in error.
    test(this, kEventRefused, kErrorState);
    test(this, SEQUENCE_EVENT_STOP, kDisconnectCancel);
    return;
  }
  // Cancel while disconnecting: the link ends its hang-up by itself.
  if (entry) link_.requestStop(this);
  if (test(&link_, SEQUENCE_CANCELLED, kCancelledState)) setComState(kComClosed);
  if (test(&link_, MLP_SEQUENCE_DISCONNECTED, kCancelledState)) setComState(kComClosed);
  // A link error while cancelling goes back to kDisconnect, which tries the disconnect again.
  test(&link_, SEQUENCE_ERROR, kDisconnect);
  test(this, SEQUENCE_EVENT_STOP, kCancelledState);
}

void Tmaster::waitForIdleLink() {
  // A link that came up after all is idle and connected: hang it up now.
  if (test(&link_, SEQUENCE_SUCCESS, -1)) {
    linkWait_ = false;
    if (link_.disconnect()) postEvent(this, kEventRefused);
    return;
  }
  // Every other ending of the link comes after its transport was closed.
  // The link reports the transport gone before its own ending, which
  // follows at once; only a report from an idle link is its ending.
  const bool ended = test(&link_, SEQUENCE_CANCELLED, result_) || test(&link_, SEQUENCE_ERROR, result_) ||
                     (test(&link_, MLP_SEQUENCE_DISCONNECTED, -1) && link_.currentState() == 0);
  if (ended) {
    nextState = result_;
    linkWait_ = false;
    setComState(kComClosed);
  }
  // Further stop requests change nothing: the link cannot be used again
  // before its hang-up ends, and the operation already ends as asked.
}

void Tmaster::stateHttp() {
  if (state == kHttpExchange) {
    if (entry) {
      httpClient_.reset_texts();
      // The exchange counts statuses in the range 130 to 499 as its status element, with the
      // server and URL taken from the bench settings.
      httpClient_.add_status_element(130, 499);
      httpClient_.set_server(bench_.qds_server.c_str(), httpTestPort_, bench_.qds_url.c_str());
      if (httpClient_.start_exchange()) {
        print_message2("ERROR : Failed to start HTTP exchange");
        postEvent(this, kEventRefused);
      } else {
        print_message2("INFO  : Starting HTTP exchange");
      }
    }
    if (test(&httpClient_, SEQUENCE_SUCCESS, kHttpDone)) print_message2("INFO  : OK , HTTP exchange done");
    if (test(&httpClient_, SEQUENCE_ERROR, kHttpDone)) print_message2("ERROR , failed to make HTTP exchange");
    // A refused start also goes to kHttpDone, so the test always ends in success unless it is
    // stopped.
    test(this, kEventRefused, kHttpDone);
    // The client has no stop of its own: closing it ends the exchange (its
    // late result arrives while idle and is ignored).
    if (test(this, SEQUENCE_EVENT_STOP, kCancelledState)) httpClient_.terminate();
    return;
  }
  // kHttpDone only steps on to kDone on its next pass.
  if (entry) postEvent(this, kEventStep);
  test(this, kEventStep, kDone);
}

void Tmaster::resetToIdle() {
  // A command code already queued still starts its operation: the start was
  // accepted, and busy() keeps saying so until it is taken.
  if (state == kIdle) return;
  // The module is asked to stop, but the state is set to idle at once without waiting for its
  // ending.
  module_.requestStop(this);
  state = kIdle;
  choiceWaiting_ = false;
  ui_->pending_hide();
  // Unlike finishing, the owner is not notified and result_ is left as it was.
  ui_->main_set_running(false);
  if (statusLive_) {
    statusLive_ = false;
    ui_->main_status_live(false);
  }
}

void Tmaster::finishing(uint8_t result) {
  // A success keeps the result the operation chose (quiet health reports
  // its module's outcome through 1000); the other endings are what they say.
  switch (result) {
    // On success result_ keeps whatever the states set, such as kError from a failed connect that
    // still ended through disconnect.
    case SEQUENCE_SUCCESS: print_message2("SUCCESS : %s : terminated SEQUENCE_SUCCESS", name()); break;
    case SEQUENCE_CANCELLED:
      result_ = kCancelled;
      print_message2("%s : terminated SEQUENCE_CANCELLED", name());
      break;
    default:
      result_ = kError;
      print_message2("ERROR : %s : terminated SEQUENCE_ERROR", name());
      break;
  }
  state = kIdle;
  choiceWaiting_ = false;
  ui_->main_set_running(false);
  if (statusLive_) {
    // A status read that ends in any way is no longer live.
    statusLive_ = false;
    ui_->main_status_live(false);
  }
  // The owner is told last, after the master is idle again, so it can start the next operation
  // from its notification.
  notifyOwner(result);
}

// ---------------------------------------------------------------------------
// Decoding and the other steps
// ---------------------------------------------------------------------------

std::string Tmaster::decodeDownload() {
  // Without a download file name from the module, nothing is decoded and an empty text is
  // returned.
  const char* downloadFile = module_.get("download_file_name");
  if (downloadFile == nullptr || *downloadFile == '\0') return std::string();
  // path_xml overrides the setup's data folder, which is created when missing.
  std::string folder = pathXml_.empty() ? std::string(setup_.get_path("PATH_DATA_XML")) : pathXml_;
  if (!folder.empty()) makeDirectories(folder.c_str());
  // The parser writes at most 512 characters of measures text plus its terminator. A parse failure
  // returns empty text and leaves lastMeasures_ unchanged.
  char measures[513] = {};
  if (parser_.parse_download_file(folder.c_str(), downloadFile, measures, sizeof measures) != 0) {
    return std::string();
  }
  lastMeasures_ = measures;
  ui_->affiche_show_result(measures);
  return lastMeasures_;
}

void Tmaster::showHealth() {
  // The text from decodeDownload is used as the path for the measures to load, and an empty one
  // shows nothing.
  const std::string path = decodeDownload();
  if (path.empty()) return;
  if (measures_.load_measures(path.c_str()) != 0) return;
  ui_->main_show_health(measures_.first_set());
}

void Tmaster::printStatusView() {
  const Tmodule_view& view = module_.view();
  enum class Tform { kTime, kEnable, kSigned, kUnsigned, kHex };
  struct Tline {
    uint8_t id;
    const char* label;    // "------  NAME" padded
    Tform form;
    const char* missing;  // the whole line when the entry is not valid
  };
  static constexpr Tline kLines[] = {
      {VAR_TIME, "------  TIME            ", Tform::kTime, "------  TIME            XXXX-XX-XX XX:XX:XX"},
      {VAR_ACQ_ENABLE, "------  ACQ             ", Tform::kEnable, "------  ACQ             ?EN?"},
      {VAR_ACQ_NEXT, "------  ACQ_NEXT        ", Tform::kTime, "------  ACQ_NEXT       ?"},
      {VAR_ACQ_INTERVAL0, "------  ACQ_INTERVAL0   ", Tform::kSigned, "------  ACQ_INTERVAL0   ?"},
      {VAR_ACQ_INTERVAL1, "------  ACQ_INTERVAL1   ", Tform::kSigned, "------  ACQ_INTERVAL1   ?"},
  };
  static constexpr Tline kGsmLines[] = {
      {VAR_GSM_ENABLE, "------  GSM             ", Tform::kEnable, "------  GSM             ?EN?"},
      {VAR_GSM_NEXT, "------  GSM_NEXT        ", Tform::kTime, "------  GSM_NEXT        ?"},
      {VAR_GSM_NEXT_OFF, "------  GSM_NEXT_OFF    ", Tform::kTime, "------  GSM_NEXT_OFF    ?"},
      {VAR_GSM_INTERVAL, "------  GSM_INTERVAL    ", Tform::kSigned, "------  GSM_INTERVAL    ?"},
      {VAR_GSM_DURATION, "------  GSM_DURATION    ", Tform::kSigned, "------  GSM_DURATION    ?"},
      {VAR_MMS_PT, "------  MMS_PT          ", Tform::kSigned, "------  MMS_PT          ?"},
      {VAR_ACQ_LAST_BLOCK, "------  LAST_BLOCK      ", Tform::kSigned, "------  LAST_BLOCK      ?"},
      {VAR_NEXT_DOWNLOAD_ADDRESS, "------  NEXT_DOWNLOAD_ADDRESS      ", Tform::kUnsigned,
       "------  NEXT_DOWNLOAD_ADDRESS      ?"},
      {VAR_STATION_ID, "------  STATION_ID      ", Tform::kSigned, "------  STATION_ID      ?"},
      {VAR_SYSTEM_INFO, "------  SYSTEM_INFO     ", Tform::kHex, "------  SYSTEM_INFO     ?"},
  };
  // A line is printed only when the status read requested its entry. An entry that did not arrive
  // prints the line's fixed missing text.
  auto printLine = [&view](const Tline& line) {
    if (!view.requested(line.id)) return;
    if (!view.valid(line.id)) {
      print_message2("%s", line.missing);
      return;
    }
    const uint32_t v = view.value(line.id);
    switch (line.form) {
      // Time entries are printed as local ISO text followed by the raw seconds.
      case Tform::kTime: print_message2("%s%s, %u", line.label, isoText(v, localOffset(), true), v); break;
      case Tform::kEnable: print_message2("%s%s", line.label, v != 0 ? "ENABLED" : "disabled"); break;
      // Signed entries reinterpret the raw 32 bits, so 0xFFFFFFFF prints as -1.
      case Tform::kSigned: print_message2("%s%d", line.label, static_cast<int32_t>(v)); break;
      case Tform::kUnsigned: print_message2("%s%u", line.label, v); break;
      case Tform::kHex: print_message2("%sx%08X", line.label, v); break;
    }
  };
  print_message2("%s", std::string(48, '-'));
  for (const Tline& line : kLines) printLine(line);
  // The acquisition mode has its own fields in the view, so it is printed between the two tables.
  if (view.acqModeFast.requested) {
    print_message2("------  ACQ_MODE        %s",
                   !view.acqModeFast.valid ? "??" : (view.acqModeFast.value != 0 ? "FAST" : "SLOW"));
  }
  for (const Tline& line : kGsmLines) printLine(line);
}

void Tmaster::logReadParameter() {
  // The length the module reports is capped at the buffer's capacity.
  const size_t length = std::min(parameterLength_, kParameterCapacity);
  if (parameterId_ == PARAMETER_MAC_ADDRESS) {
    // The MAC text ends at its first zero byte or at the capped length.
    const std::string text(reinterpret_cast<const char*>(parameter_.data()),
                           strnlen(reinterpret_cast<const char*>(parameter_.data()), length));
    print_message2("MAC ADDR  : %s", text);
    // A DEV EUI is printed only for a text of exactly kMacTextLength: its first 8 characters, then
    // -FF-FE-, then its last 8.
    if (text.size() == kMacTextLength) {
      print_message2("DEV EUI   : %s-FF-FE-%s", text.substr(0, 8), text.substr(kMacTextLength - 8));
    }
    return;
  }
  hexDumpLabelled("parameter   : ", parameter_.data(), length, 16);
}

// ---------------------------------------------------------------------------
// Console handler
// ---------------------------------------------------------------------------

void Tmaster::on_console(const uint8_t* data, size_t count) {
  // A frame needs a type byte and at least one data byte, so shorter frames are dropped.
  if (data == nullptr || count < 2) return;
  switch (data[0]) {
    case '@':
      // An '@' frame only signals the states through kEventConsole.
      postEvent(this, kEventConsole);
      break;
    case 'A': {
      postEvent(this, kEventConsole);
      // An acquisition record is kept for the remote dump, then decoded and printed. Its decoded
      // values reach the UI through the parser's value observer.
      remote_.appendAcqDump(data + 1, count - 1);
      Tmy_string line;
      parser_.parse_record(line, data + 1, count - 1);
      print_message2("%s", line);
      break;
    }
    case 'B':
      // A GSM dump line goes to the remote dump and the UI without any decoding.
      remote_.appendGsmDump(data + 1, count - 1);
      ui_->gsm_dump_line(data + 1, count - 1);
      break;
    case 'F': {
      hexDumpLabelled("RF ", data, count, 16);
      // 'F', status, frequency and deviation (IEEE singles, most significant
      // byte first), then the telegram from its L-field on; the receiver's
      // signal strength is the last byte.
      constexpr size_t kTelegram = 10;
      // The frame needs more than the 10-byte header, so at least one telegram byte follows the
      // header.
      if (count <= kTelegram) break;
      const double frequency = readFloatBE(data + 2, 4);
      const double deviation = readFloatBE(data + 6, 4);
      print_message2("status=x%x, freq=%f, dev=%f, RSSI=%d", data[1], frequency, deviation, data[count - 1]);
      const uint8_t* telegram = data + kTelegram;
      const size_t available = count - kTelegram;
      // The telegram is cut to what arrived. With count 30, 20 bytes are available, so a length
      // field that asks for 25 gives 20.
      const size_t length = std::min(available, wmbus_total_length(telegram[0]));
      Tmy_string line;
      telegram_summary_text(line, telegram, length);
      print_message2("%s", line);
      break;
    }
    default:
      hexDumpLabelled("BASICIO ", data, count, 16);
      break;
  }
}

// ---------------------------------------------------------------------------
// The program's instances
// ---------------------------------------------------------------------------

Tsetup& programSetup() {
  // A function-local static is built on first use, so the setup exists before anything asks for
  // it.
  static Tsetup setup;
  return setup;
}

Tmaster& programMaster() {
  // The setup is built first, so it is destroyed after the master.
  Tsetup& setup = programSetup();
  // The master is built on the first call and then shared by every later caller.
  static Tmaster master(setup);
  return master;
}
