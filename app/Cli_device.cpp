#include "app/Cli_device.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/Cli_check.h"
#include "app/Cli_command.h"
#include "app/Cli_output.h"
#include "app/Cli_ports.h"
#include "app/Cli_progress.h"
#include "app/Comport.h"
#include "app/Interrupts.h"
#include "app/Master.h"
#include "app/Reload_setup.h"
#include "app/Setup.h"
#include "app/Station.h"
#include "app/Stations.h"
#include "app/Transactions.h"
#include "core/Event_loop_posix.h"
#include "core/Lib_cpp.h"
#include "core/Lib_time.h"
#include "core/Lib_xml.h"
#include "core/Log.h"
#include "core/Logf_day.h"
#include "device/Device_variables.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_format.h"
#include "eeprom/Eeprom_report.h"
#include "eeprom/Station_encoding.h"
#include "sim/Modem_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_enum.h"
#include "transport/Serial_resource.h"

namespace {

// The master's ending lines.
constexpr const char* kSuccessLine = "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS";
constexpr const char* kCancelLine = "Tmaster : terminated SEQUENCE_CANCELLED";
constexpr const char* kErrorLine = "ERROR : Tmaster : terminated SEQUENCE_ERROR";
// The firmware update's confirmed ending.
constexpr const char* kRfuDoneLine = "------------------------------ <DONE> ----------------";
// The HTTP test's failure lines (the master ends the test with success
// whatever the exchange gave).
constexpr const char* kHttpFailedLine = "ERROR , failed to make HTTP exchange";
constexpr const char* kHttpNotStartedLine = "ERROR : Failed to start HTTP exchange";

// Waits. Operations have their own timeouts (sockets, link); the runner's
// limit only guards against a wait that would never end.
constexpr int64_t kOperationLimitMs = 7LL * 24 * 3600 * 1000;
constexpr int64_t kDisconnectLimitMs = 60 * 1000;
// A firmware update that makes no progress for this long has stalled (its
// requests were given up by the socket).
constexpr int64_t kRfuStallMs = 30 * 1000;

constexpr const char* kDefaultSimulatedPort = "COM1";
// Highest serial rate accepted.
constexpr uint64_t kMaxBaud = 4000000;
constexpr const char* kDefaultVerbose = "513";

bool parseU32(const char* text, uint32_t& value) {
  uint64_t v = 0;
  if (!cli_parse_number(text, 0xFFFFFFFFull, v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool parseU8(const char* text, uint8_t& value) {
  uint64_t v = 0;
  if (!cli_parse_number(text, 0xFF, v)) return false;
  value = static_cast<uint8_t>(v);
  return true;
}

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

// How the device is reached.
struct Tlink_options {
  std::string command;                  // the command's name, for its error lines
  std::string port;                     // --port (the simulated line's name with --simulate)
  std::string tcp;                      // --tcp HOST:PORT
  std::string modem;                    // --modem NUMBER
  std::string pin;                      // --pin
  std::string verbose = kDefaultVerbose;  // --verbose, the master's setting
  std::string bin;                      // --bin ("" = the setup's data bin folder)
  std::string xml;                      // --xml ("" = the setup's data xml folder)
  std::string setup;                    // --setup: the setup file giving the data folders
  uint32_t baud = Tcomport::kDefaultRate;  // --baud
  bool hasPort = false;                 // --port given
  bool hasTcp = false;                  // --tcp given
  bool hasModem = false;                // --modem given
  bool hasPin = false;                  // --pin given
  bool hasSetup = false;                // --setup given
  bool simulate = false;                // --simulate
  bool json = false;                    // --json: the results as one JSON object
  bool quiet = false;                   // --quiet: only error lines in the trace
  uint8_t kind = Tcomport::kDirect;     // link kind resolved from the options
};

// The arguments of a command once parsed.
struct Tparsed {
  Tlink_options link;                   // the link options
  std::vector<const char*> positional;  // the other arguments, in order
};

// Checks the link options and resolves the link kind. Returns 0 or 2.
int resolveLink(const char* command, Tlink_options& link) {
  if (link.hasTcp && link.hasPort) return cli_bad_input(command, "give either --port or --tcp, not both");
  if (link.hasTcp && link.hasModem) return cli_bad_input(command, "--modem dials over a serial port, not with --tcp");
  if (link.simulate && link.hasTcp) {
    return cli_bad_input(command, "--simulate works on a serial line: use --port or none");
  }
  if (link.simulate && !link.hasPort) link.port = kDefaultSimulatedPort;
  if (!link.simulate && !link.hasPort && !link.hasTcp) {
    return cli_bad_input(command, "no link given: use --port NAME, --tcp HOST:PORT or --simulate");
  }
  if (link.hasSetup && link.setup.empty()) return cli_bad_input(command, "--setup needs a file name");
  // The login carries 4 characters: a longer PIN would be cut (and from 8
  // characters on dropped by the module), never the one the user typed.
  if (link.hasPin && (link.pin.empty() || link.pin.size() > DEVICE_PIN_LENGTH)) {
    return cli_bad_input(command, "--pin takes 1 to " + std::to_string(DEVICE_PIN_LENGTH) +
                                      " characters (the login carries " + std::to_string(DEVICE_PIN_LENGTH) +
                                      "), got " + std::to_string(link.pin.size()));
  }
  if (link.hasTcp) {
    const size_t colon = link.tcp.rfind(':');
    uint64_t tcpPort = 0;
    if (colon == std::string::npos || colon == 0 ||
        !cli_parse_number(link.tcp.c_str() + colon + 1, 65535, tcpPort) || tcpPort == 0) {
      return cli_bad_input(command, "--tcp takes HOST:PORT, got \"" + link.tcp + "\"");
    }
    if (link.tcp.size() >= Tcomport::kPortSize) return cli_bad_input(command, "--tcp address too long");
    link.kind = link.hasPin ? Tcomport::kTcp : Tcomport::kLan;
    return 0;
  }
  // A USB adapter's serial number names the port the adapter is on now; a
  // device path too long for the link, the node it leads to.
  if (!link.simulate && link.hasPort) {
    Tserial_enum& ports = serialEnum();
    ports.enumerate();
    std::string path;
    std::string error;
    if (!cli_link_port(ports, link.port, path, error)) return cli_bad_input(command, "--port: " + error);
    link.port = path;
  }
  if (link.port.empty() || link.port.size() >= kCliLinkPortLimit) {
    return cli_bad_input(command, "--port takes a port name of 1 to " + std::to_string(kCliLinkPortLimit - 1) +
                                      " characters, got \"" + link.port + "\"");
  }
  if (link.hasModem) {
    if (link.modem.empty() || link.modem.size() >= Tstation::kPhoneSize) {
      return cli_bad_input(command, "--modem takes a phone number of 1 to " +
                                        std::to_string(Tstation::kPhoneSize - 1) + " characters");
    }
    // A real device behind a modem always asks for its PIN; the simulated
    // probe has a default one.
    if (!link.hasPin && !link.simulate) return cli_bad_input(command, "--modem needs --pin");
    link.kind = Tcomport::kModem;
    return 0;
  }
  link.kind = Tcomport::kDirect;
  return 0;
}

// Splits the arguments into link options, the command's own options and
// positional arguments. Returns 0, or 2 after the error line.
int parseArguments(const char* command, int argc, char** argv, const std::vector<Tcli_option>& own, Tparsed& out) {
  Tlink_options& link = out.link;
  link.command = command;
  std::string baudText;
  std::string verboseText;
  bool baudGiven = false;
  bool verboseGiven = false;
  const Tcli_option common[] = {
      {"--port", &link.port, &link.hasPort},   {"--tcp", &link.tcp, &link.hasTcp},
      {"--modem", &link.modem, &link.hasModem}, {"--pin", &link.pin, &link.hasPin},
      {"--baud", &baudText, &baudGiven},        {"--verbose", &verboseText, &verboseGiven},
      {"--bin", &link.bin, nullptr},            {"--xml", &link.xml, nullptr},
      {"--setup", &link.setup, &link.hasSetup}, {"--simulate", nullptr, &link.simulate},
      {"--json", nullptr, &link.json},          {"--quiet", nullptr, &link.quiet},
  };
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) continue;
    const Tcli_option* option = nullptr;
    for (const Tcli_option& o : common) {
      if (std::strcmp(arg, o.name) == 0) option = &o;
    }
    for (const Tcli_option& o : own) {
      if (std::strcmp(arg, o.name) == 0) option = &o;
    }
    if (option == nullptr) {
      if (arg[0] == '-' && arg[1] != '\0') return cli_bad_input(command, std::string("unknown option ") + arg);
      out.positional.push_back(arg);
      continue;
    }
    if (option->given != nullptr) *option->given = true;
    if (option->value == nullptr) continue;
    if (i + 1 >= argc || argv[i + 1] == nullptr) {
      return cli_bad_input(command, std::string("option ") + option->name + " needs a value");
    }
    *option->value = argv[++i];
  }
  uint64_t baud = 0;
  if (baudGiven) {
    if (!cli_parse_number(baudText.c_str(), kMaxBaud, baud) || baud == 0) {
      return cli_bad_input(command, "--baud takes a rate from 1 to " + std::to_string(kMaxBaud) + ", got \"" +
                                        baudText + "\"");
    }
    link.baud = static_cast<uint32_t>(baud);
  }
  if (verboseGiven) {
    uint32_t v = 0;
    if (!parseU32(verboseText.c_str(), v)) return cli_bad_input(command, "--verbose takes a number");
    link.verbose = std::to_string(v);
  }
  return resolveLink(command, link);
}

// Checks the number of positional arguments. Returns 0 or 2.
int expectPositional(const char* command, const Tparsed& parsed, size_t least, size_t most, const char* usage) {
  const size_t n = parsed.positional.size();
  if (n < least) return cli_bad_input(command, std::string("missing argument; usage: ") + usage);
  if (n > most) {
    return cli_bad_input(command, std::string("unexpected argument \"") + parsed.positional[most] + "\"; usage: " +
                                      usage);
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// Shows the log lines as the trace on stderr (app/Cli_output.h) and counts
// the lines a command watches for (the master's endings among them).
class Tcli_sink final : public Tcli_log_sink {
 public:
  Tcli_sink() {
    for (const char* line : {kSuccessLine, kCancelLine, kErrorLine}) counts_[line] = 0;
  }

 protected:
  void seen(const char* text) override {
    auto it = counts_.find(text);
    if (it == counts_.end()) return;
    ++it->second;
    if (std::strcmp(text, kSuccessLine) == 0) lastEnding_ = kCliExitOk;
    if (std::strcmp(text, kCancelLine) == 0) lastEnding_ = kCliExitCancelled;
    if (std::strcmp(text, kErrorLine) == 0) lastEnding_ = kCliExitFailed;
  }

 public:
  // Counts the exact line from now on (the master's endings are always
  // counted).
  void watch(const char* line) { counts_.emplace(line, 0); }
  // How often a watched line was logged.
  size_t count(const char* line) const {
    auto it = counts_.find(line);
    return it == counts_.end() ? 0 : it->second;
  }
  // The master's endings logged so far (a mark for endingSince).
  size_t endingCount() const { return count(kSuccessLine) + count(kCancelLine) + count(kErrorLine); }
  // The exit code of the master's last ending when one was logged since
  // `mark`; otherwise 1 (the operation did not end as it should).
  int endingSince(size_t mark) const { return endingCount() > mark ? lastEnding_ : kCliExitFailed; }

 private:
  std::map<std::string, size_t, std::less<>> counts_;  // watched lines and how often each came
  int lastEnding_ = kCliExitFailed;                        // exit code of the master's last ending
};

// ---------------------------------------------------------------------------
// The run of one command
// ---------------------------------------------------------------------------

// What an operation's steps may use.
struct Tcontext {
  Tmaster& master;          // the master of the run
  Tcli_sink& sink;          // the lines seen
  const bool& cancelled;    // an interrupt came
  Tevent_loop_posix& loop;  // the run's event loop
  Tcli_results& results;    // what the command prints on stdout when it succeeds
  Tprogress_line& progress; // the progress line on stderr
};

// One command's operation.
struct Tdevice_operation {
  // The operation as the start line names it ("START   : <title>"); empty:
  // no start line (the operation logs its own).
  std::string title;
  // Before connecting: 0 to go on, otherwise the exit code (nothing is
  // connected then). Empty: go on.
  std::function<int(Tcontext&)> prepare;
  // Starts the operation on the open link; true when it was refused.
  std::function<bool(Tcontext&)> start;
  // True when the operation has ended. Empty: when the master is idle.
  std::function<bool(Tcontext&)> ended;
  // The exit code, given the one of the master's ending. Empty: that one.
  std::function<int(Tcontext&, int)> finish;
  // Called while the operation runs, after each round of events (to follow
  // its progress). Empty: nothing.
  std::function<void(Tcontext&)> poll;
};

// Receives the ending of a module operation that a command runs itself
// after the master's operation (the idle master ignores module endings).
class Tmodule_watch final : public TeventResource {
 public:
  void OnNotification(TeventResource*, uint8_t code) override {
    ended = true;
    result = code;
  }
  bool ended = false;              // the operation ended
  uint8_t result = SEQUENCE_ERROR; // how
};

// Reads variable `id` on the open link and waits for the answer: the idle
// master lends its module, which reports to a watch of its own for the read.
// True when the value arrived.
bool readBack(Tcontext& c, uint8_t id, uint32_t& value) {
  Tmaster& master = c.master;
  if (c.cancelled || master.busy() || master.get_com_state() != Tmaster::kComOpened) return false;
  Tmodule_resource& module = master.module();
  Tmodule_watch watch;
  module.attach(&watch, true);
  uint32_t read = 0;
  if (!module.start_get_variable(id, &read)) {
    c.loop.runUntil([&] { return watch.ended || c.cancelled; }, kOperationLimitMs);
    if (!watch.ended) {
      module.requestStop(&watch);
      c.loop.runUntil([&] { return watch.ended; }, kDisconnectLimitMs);
    }
  }
  module.attach(&master, true);
  if (!watch.ended || watch.result != SEQUENCE_SUCCESS) return false;
  value = read;
  return true;
}

// Adds a variable's value to the results: under its name ("VAR_<id>" for
// an id without one), times with their date and SYSTEM_INFO in hexadecimal
// on the NAME = value line.
void addVariable(Tcli_results& results, uint8_t id, uint32_t value) {
  const char* name = cli_variable_name(id);
  const std::string label = name != nullptr ? name : "VAR_" + std::to_string(id);
  const Tdevice_variable_info* info = deviceVariableInfo(id);
  std::string plain;
  if (info != nullptr && info->report == Tvariable_report::kTime) {
    plain = std::to_string(value) + " (" + isoText(value, localOffset(), true) + ")";
  } else if (info != nullptr && info->report == Tvariable_report::kSystemInfo) {
    char text[16];
    std::snprintf(text, sizeof text, "x%08X", value);
    plain = text;
  }
  results.add_number(label, value, plain);
}

// Reads the variables back and adds them to the results. False, after an
// error line naming the variable, when one could not be read.
bool addReadBack(Tcontext& c, std::initializer_list<uint8_t> ids) {
  for (const uint8_t id : ids) {
    uint32_t value = 0;
    if (!readBack(c, id, value)) {
      const char* name = cli_variable_name(id);
      print_message2("ERROR : %s could not be read back", name != nullptr ? std::string(name) : std::to_string(id));
      return false;
    }
    addVariable(c.results, id, value);
  }
  return true;
}

// Follows an EEPROM walk on the progress line from the requests of the
// command socket: writes ('X') and then, for a write, the reads of the
// verification ('Z'), page by page.
class Teeprom_progress {
 public:
  // `pageBytes`: the bytes of each page the walk covers; `verified`: a
  // write followed by its read-back (twice the bytes).
  Teeprom_progress(const char* label, const std::array<uint32_t, 8>& pageBytes, bool verified)
      : label_(label), pageBytes_(pageBytes), verified_(verified) {
    for (const uint32_t n : pageBytes) walk_ += n;
  }

  void poll(Tcontext& c) {
    Tmscp_ccpSocket& socket = c.master.module().commandSocket();
    if (!started_) {
      started_ = true;
      firstRetries_ = socket.retransmissions();
      c.progress.start(label_, verified_ ? 2 * walk_ : walk_);
    }
    const Tframe_record& request = socket.lastRequest();
    // Payload: command, sequence number, address (4 bytes), count.
    if (request.payloadLength() < 7) return;
    const uint8_t* p = request.payload();
    const uint32_t address = (static_cast<uint32_t>(p[2]) << 24) | (static_cast<uint32_t>(p[3]) << 16) |
                             (static_cast<uint32_t>(p[4]) << 8) | p[5];
    uint64_t done = 0;
    if (p[0] == MODULE_CMD_EEPROM_WRITE && verified_) {
      done = cli_eeprom_walk_done(pageBytes_, address, p[6]);
    } else if (p[0] == MODULE_CMD_EEPROM_READ) {
      done = (verified_ ? walk_ : 0) + cli_eeprom_walk_done(pageBytes_, address, p[6]);
    } else {
      return;
    }
    c.progress.set_retries(socket.retransmissions() - firstRetries_);
    c.progress.update(done, verified_ ? 2 * walk_ : walk_);
  }

 private:
  std::string label_;                   // shown on the line
  std::array<uint32_t, 8> pageBytes_;   // bytes of each page in the walk
  bool verified_;                       // write and read-back
  uint64_t walk_ = 0;                   // bytes of one pass over the pages
  bool started_ = false;                // the line was started
  uint32_t firstRetries_ = 0;           // the socket's retransmissions at the start
};

// Opens the link the options name: a direct link at the usual rate through
// the master's direct connection, any other through the station choice with
// an entry (and, for a login, a station) of its own.
bool startConnect(Tmaster& master, const Tlink_options& link, Tstations& stations, Tmaster_ui_headless& ui) {
  if (link.kind == Tcomport::kDirect && link.baud == static_cast<uint32_t>(Tcomport::kDefaultRate)) {
    return master.start_connect_direct_name(link.port.c_str());
  }
  const char* portText = link.hasTcp ? link.tcp.c_str() : link.port.c_str();
  const Tcomport entry(link.kind, static_cast<int>(link.baud), portText, "lumeda-cli");
  size_t stationNumber = 0;
  if (entry.needs_login()) {
    // The simulated probe takes its default PIN when none was given.
    const std::string pin = link.hasPin ? link.pin : Tprobe_sim_config().pin;
    auto station = std::make_unique<Tstation>(0, pin.c_str());
    station->set_phone_number(link.modem.c_str());
    station->set_description("lumeda-cli");
    stations.append(std::move(station));
    stationNumber = stations.count();
  }
  ui.choose_entry(stationNumber, entry);
  return master.start_connect();
}

// The one line that tells why a run failed: "lumeda-cli <command>: <reason>".
void failureLine(const Tlink_options& link, const std::string& reason) {
  std::fprintf(stderr, "lumeda-cli %s: %s\n", link.command.c_str(), reason.c_str());
}

// Why the link could not be opened, or the device refused the login: the
// port's or the connection's own reason (the OS error and the device path
// or address), the device's answer to the login, or the dial that failed.
void reportConnectFailure(const Tlink_options& link, Tmaster& master) {
  const std::string linkError =
      link.hasTcp ? master.link().tcp().lastError() : master.link().serial().lastError();
  using Tkind = Tmodule_resource::Tfailure::Tkind;
  const Tkind login = master.module().last_failure().kind;
  if (!linkError.empty()) {
    failureLine(link, "cannot connect: " + linkError);
  } else if (login == Tkind::kLoginRefused) {
    failureLine(link, "the device refused the login: wrong PIN (each of " +
                          std::to_string(Tmodule_resource::kLoginAttempts) + " attempts was refused)");
  } else if (login == Tkind::kLoginUnanswered) {
    failureLine(link, "the device did not answer the login (" + std::to_string(Tmodule_resource::kLoginAttempts) +
                          " attempts)");
  } else if (link.hasModem) {
    failureLine(link, "the modem on \"" + link.port + "\" did not connect the call to " + link.modem +
                          " (see the trace)");
  } else {
    failureLine(link, "the connection to the device failed (see the trace)");
  }
}

// Why an operation ended with an error: the command the device refused or
// did not answer, named, or the operation itself.
void reportOperationFailure(const Tlink_options& link, const std::string& title, Tmaster& master) {
  const Tmodule_resource::Tfailure& failure = master.module().last_failure();
  const std::string operation = title.empty() ? link.command : title;
  char code[48];
  std::snprintf(code, sizeof code, "command 0x%02X, argument %u", failure.command, failure.argument);
  using Tkind = Tmodule_resource::Tfailure::Tkind;
  if (failure.kind == Tkind::kRefused) {
    char answer[16];
    std::snprintf(answer, sizeof answer, "0x%02X", failure.answer);
    failureLine(link, "the device refused the " + Tmodule_resource::command_text(failure.command) + " (" + code +
                          ", answer " + answer + ") of \"" + operation + "\"");
  } else if (failure.kind == Tkind::kNoAnswer) {
    failureLine(link, "the device did not answer the " + Tmodule_resource::command_text(failure.command) + " (" +
                          code + ") of \"" + operation + "\"");
  } else {
    failureLine(link, "\"" + operation + "\" ended with an error (see the trace)");
  }
}

// Connects, runs the operation, disconnects; returns the exit code.
int runDevice(const Tlink_options& link, Tdevice_operation& operation) {
  Tcli_sink sink;
  dailyLog().open();
  int code = kCliExitFailed;
  {
    bool cancelled = false;
    Tmaster* running = nullptr;
    // Before any other thread exists, so that none of them gets the signals.
    Tinterrupts interrupts([&] {
      cancelled = true;
      print_message2("NOTE  : interrupted, cancelling the operation");
      if (running != nullptr) running->cancel_operation();
    });
    Tevent_loop_posix loop;
    Tsetup setup;
    Tstations stations;
    Tprogress_line progress = Tprogress_line::for_stderr(link.quiet);
    sink.set_quiet(link.quiet);
    sink.set_progress(&progress);
    Tmaster* downloading = nullptr;
    // The download's re-requests come from the master's download manager.
    Tcli_master_ui ui(progress, [&downloading] {
      return downloading != nullptr ? downloading->module().downloadManager().holeRetries() : 0u;
    });
    Tmaster master(setup);
    downloading = &master;
    master.set_ui(&ui);
    ui.set_lists(&stations, nullptr);
    std::unique_ptr<Tcli_simulated_probe> simulated;

    master.set("verbose", link.verbose.c_str());
    code = kCliExitOk;
    // The setup file gives the data folders (created now) and the status
    // report folder; --bin and --xml still take precedence.
    if (link.hasSetup && reload_setup(setup, master, link.setup.c_str()) != 0) {
      // The parser's line and message when the document does not parse.
      myXMLdocument document;
      if (document.loadFile(link.setup.c_str())) {
        std::fprintf(stderr, "lumeda-cli %s: --setup \"%s\": %s\n", link.command.c_str(), link.setup.c_str(),
                     document.error().c_str());
      } else {
        std::fprintf(stderr, "lumeda-cli %s: --setup \"%s\" cannot be used: it has errors (see the trace)\n",
                     link.command.c_str(), link.setup.c_str());
      }
      code = kCliExitBadInput;
    }
    master.set("path_bin", link.bin.empty() ? setup.get_path("PATH_DATA_BIN") : link.bin.c_str());
    master.set("path_xml", link.xml.empty() ? setup.get_path("PATH_DATA_XML") : link.xml.c_str());
    Tcli_results results;
    Tcontext context{master, sink, cancelled, loop, results, progress};

    if (code == kCliExitOk && operation.prepare) code = operation.prepare(context);
    // The simulated probe once the input has been found usable, so that a
    // refused input leaves no trace of a device.
    if (code == kCliExitOk && link.simulate) {
      master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
      Tprobe_sim_config config = Tcli_simulated_probe::defaultConfig();
      if (link.hasPin) config.pin = link.pin;
      simulated = std::make_unique<Tcli_simulated_probe>(link.port.c_str(), link.hasModem, link.baud, config);
      print_message2("NOTE  : simulated probe %u on %s%s", config.stationId, link.port,
                     link.hasModem ? " behind a simulated modem" : "");
      if (!simulated->ready()) {
        print_message2("ERROR : the simulated line \"%s\" exists already", link.port);
        code = kCliExitFailed;
      }
    }
    if (code == kCliExitOk) {
      running = &master;
      master.start_clock();
      size_t mark = sink.endingCount();
      if (startConnect(master, link, stations, ui)) {
        print_message2("ERROR : the connection could not be started");
        code = kCliExitFailed;
      } else {
        loop.runUntil([&] { return !master.busy(); }, kOperationLimitMs);
        code = sink.endingSince(mark);
        if (code == kCliExitOk && master.get_com_state() != Tmaster::kComOpened) code = kCliExitFailed;
        if (code == kCliExitFailed && !cancelled) reportConnectFailure(link, master);
      }
      if (code == kCliExitOk && cancelled) code = kCliExitCancelled;
      if (code == kCliExitOk) {
        mark = sink.endingCount();
        if (!operation.title.empty()) print_message2("START   : %s", operation.title);
        if (operation.start(context)) {
          print_message2("ERROR : the operation was refused");
          code = kCliExitFailed;
        } else {
          loop.runUntil(
              [&] {
                if (operation.poll) operation.poll(context);
                return operation.ended ? operation.ended(context) : !master.busy();
              },
              kOperationLimitMs);
          progress.finish();
          code = sink.endingSince(mark);
          const bool ended = code == kCliExitFailed;
          if (operation.finish) code = operation.finish(context, code);
          // The master's error ending is told here; a failure the command
          // found itself (a file not written, a check that failed) has its
          // own line.
          if (ended && code == kCliExitFailed && !cancelled) reportOperationFailure(link, operation.title, master);
        }
      }
      // An operation that did not succeed after the user interrupted it was
      // cancelled, whatever the ending its abandoned steps gave.
      if (cancelled && code != kCliExitOk) code = kCliExitCancelled;
      // Whatever happened, the link is closed before the program ends.
      if (master.get_com_state() != Tmaster::kComClosed && !master.busy()) {
        if (!master.start_disconnect()) loop.runUntil([&] { return !master.busy(); }, kDisconnectLimitMs);
      }
      running = nullptr;
    }
    progress.finish();
    sink.set_progress(nullptr);
    master.set_ui(nullptr);
    simulated.reset();
    // The results once the link is closed, so that nothing of the trace
    // follows them.
    if (code == kCliExitOk) results.print(stdout, link.json);
  }
  dailyLog().close();
  std::fflush(stdout);
  return code;
}

// Logs the files of a download or health read and adds them to the
// results.
void printDownloadFiles(Tcontext& c) {
  Tmaster& master = c.master;
  const char* downloadFile = master.module().get("download_file_name");
  if (*downloadFile != '\0') {
    print_message2("INFO  : download file \"%s\"", downloadFile);
    c.results.add_text("DOWNLOAD_FILE", downloadFile);
  }
  if (!master.last_measures_file().empty()) {
    print_message2("INFO  : measures file \"%s\"", master.last_measures_file());
    c.results.add_text("MEASURES_FILE", master.last_measures_file());
  } else {
    print_message2("WARNING : the download was not decoded");
  }
}

bool writeTextFile(const char* path, const Tmy_string& text) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) return false;
  const size_t n = text.length();
  const bool ok = std::fwrite(text.data(), 1, n, file) == n;
  return std::fclose(file) == 0 && ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// The simulated probe
// ---------------------------------------------------------------------------

namespace {

// The configuration a simulated probe holds in its EEPROM, so that reading
// it back shows a document with content.
constexpr const char* kSimulatedStation =
    "<STATION>"
    "<CONFIGURATION value=\"0\">"
    "<SYSCTRL acq_enabled=\"on\" acq_automatic=\"on\" acq_dump=\"off\" gsm_enabled=\"on\" gsm_call=\"on\""
    " gprs=\"on\" time_zone=\"1\"/>"
    "<ACQ_INTERVAL0 value=\"900\"/>"
    "<ACQ_INTERVAL1 value=\"60\"/>"
    "</CONFIGURATION>"
    "<CONFIGURATION value=\"6\">"
    "<GSM_INTERVAL value=\"86400\"/>"
    "<HTTP_HOST port=\"80\" host=\"data.example.com\"/>"
    "</CONFIGURATION>"
    "</STATION>";

}  // namespace

Tcli_simulated_probe::Tcli_simulated_probe(const char* portName, bool throughModem, uint32_t baud,
                                           const Tprobe_sim_config& config)
    : line_(std::make_unique<Tserial_sim_line>(portName)), probe_(std::make_unique<Tprobe_sim>(config)) {
  if (baud == 0) baud = Tcomport::kDefaultRate;
  if (throughModem) {
    modem_ = std::make_unique<Tmodem_sim>(*line_, baud);
    probe_->link().attachPipe(modem_.get());
  } else {
    devicePort_ = std::make_unique<Tserial_resource>(line_->makeEnd(SIM_END_B));
    probe_->attachSerial(devicePort_.get());
    devicePort_->open("probe", baud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
  }
  // The probe's configuration memory: a small station written in.
  myXMLdocument document;
  if (!document.parseText(kSimulatedStation)) {
    Teeprom_configurer image;
    image.configure_station(document.root(), static_cast<int32_t>(config.stationId), config.pin.c_str(),
                            Teeprom_configurer::kLegacySequences);
    for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
      const size_t count = image.page_byte_count(page);
      if (count == 0) continue;
      const uint8_t* bytes = image.page_bytes(page);
      probe_->writeEeprom(page * EEPROM_PAGE_SIZE, std::vector<uint8_t>(bytes, bytes + count));
    }
  }
}

Tcli_simulated_probe::~Tcli_simulated_probe() {
  // The probe leaves its channel before the channel goes away.
  probe_.reset();
  devicePort_.reset();
  modem_.reset();
  line_.reset();
}

bool Tcli_simulated_probe::ready() const { return line_->registered(); }

Tprobe_sim_config Tcli_simulated_probe::defaultConfig() {
  Tprobe_sim_config config;
  config.flashContentSize = kFlashSize;
  config.firmwareBlockCheck = true;
  return config;
}

// ---------------------------------------------------------------------------
// The commands
// ---------------------------------------------------------------------------

int cli_status(int argc, char** argv) {
  Tparsed p;
  if (parseArguments("status", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("status", p, 0, 0, "status") != 0) return kCliExitBadInput;
  Tdevice_operation operation;
  operation.title = "get status";
  operation.start = [](Tcontext& c) { return c.master.start_get_status(); };
  operation.finish = [](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    // Every value the status read brought, in the order of the ids.
    const Tmodule_view& view = c.master.module().view();
    for (const Tdevice_variable_info& info : DEVICE_VARIABLES) {
      if (view.valid(info.id)) addVariable(c.results, info.id, view.value(info.id));
    }
    if (view.acqModeFast.valid) c.results.add_number("ACQ_MODE_FAST", view.acqModeFast.value);
    if (view.nvflags.valid) c.results.add_number("NVFLAGS", view.nvflags.value);
    return code;
  };
  return runDevice(p.link, operation);
}

int cli_get(int argc, char** argv) {
  constexpr const char* kUsage = "get VAR";
  Tparsed p;
  if (parseArguments("get", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("get", p, 1, 1, kUsage) != 0) return kCliExitBadInput;
  uint8_t id = 0;
  if (!cli_variable_id(p.positional[0], id)) {
    return cli_bad_input("get", std::string("unknown variable \"") + p.positional[0] + "\"");
  }
  const Tdevice_variable_info* info = deviceVariableInfo(id);
  if (info == nullptr) {
    return cli_bad_input("get", std::string("variable \"") + p.positional[0] +
                                    "\" is not read by the device status; readable: TIME, ACQ_INTERVAL0, ACQ_NEXT, "
                                    "ACQ_ENABLE, ACQ_INTERVAL1, MMS_PT, GSM_INTERVAL, GSM_NEXT, GSM_DURATION, "
                                    "GSM_ENABLE, GSM_NEXT_OFF, ACQ_LAST_BLOCK, STATION_ID, SYSTEM_INFO, "
                                    "NEXT_DOWNLOAD_ADDRESS");
  }
  Tdevice_operation operation;
  operation.title = "get status";
  // The device status read is the operation that reads variables; the one
  // asked for is printed from what it read.
  operation.start = [](Tcontext& c) { return c.master.start_get_status(); };
  operation.finish = [info](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    const Tmodule_view& view = c.master.module().view();
    if (!view.valid(info->id)) {
      print_message2("ERROR : %s was not read", info->name);
      return kCliExitFailed;
    }
    addVariable(c.results, info->id, view.value(info->id));
    return kCliExitOk;
  };
  return runDevice(p.link, operation);
}

int cli_set(int argc, char** argv) {
  constexpr const char* kUsage = "set VAR VALUE";
  Tparsed p;
  if (parseArguments("set", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("set", p, 2, 2, kUsage) != 0) return kCliExitBadInput;
  uint8_t id = 0;
  uint32_t value = 0;
  if (!cli_variable_id(p.positional[0], id)) {
    return cli_bad_input("set", std::string("unknown variable \"") + p.positional[0] + "\"");
  }
  if (!parseU32(p.positional[1], value)) {
    return cli_bad_input("set", std::string("VALUE must be a number from 0 to 4294967295, got \"") +
                                    p.positional[1] + "\"");
  }
  Tdevice_operation operation;
  const char* name = cli_variable_name(id);
  operation.title = "set " + (name != nullptr ? std::string(name) : std::to_string(id)) + " : " + std::to_string(value);
  operation.start = [id, value](Tcontext& c) { return c.master.start_set_variable(id, value, 0); };
  // The value the device holds now, read back.
  operation.finish = [id](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    return addReadBack(c, {id}) ? kCliExitOk : kCliExitFailed;
  };
  return runDevice(p.link, operation);
}

int cli_sync(int argc, char** argv) {
  constexpr const char* kUsage = "sync [INTERVAL]";
  Tparsed p;
  if (parseArguments("sync", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("sync", p, 0, 1, kUsage) != 0) return kCliExitBadInput;
  uint32_t interval = 0;
  if (!p.positional.empty() && !parseU32(p.positional[0], interval)) {
    return cli_bad_input("sync", std::string("INTERVAL must be a number of seconds, got \"") + p.positional[0] + "\"");
  }
  Tdevice_operation operation;
  operation.start = [interval](Tcontext& c) { return c.master.start_quick_sync(interval); };
  operation.finish = [](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    // What the device was given: the transmission follows the acquisition
    // by an offset drawn for each synchronisation.
    const uint32_t acqNext = c.master.module().synced_acq_next();
    const uint32_t gsmNext = c.master.module().synced_gsm_next();
    const int32_t offset = static_cast<int32_t>(static_cast<int64_t>(gsmNext) - acqNext);
    print_message2("INFO  : schedule: ACQ_NEXT = %u (%s), GSM_NEXT = %u (%s), offset %d s", acqNext,
                   isoText(acqNext, localOffset(), true), gsmNext, isoText(gsmNext, localOffset(), true), offset);
    // What the device holds now, read back.
    return addReadBack(c, {VAR_TIME, VAR_ACQ_NEXT, VAR_GSM_NEXT}) ? kCliExitOk : kCliExitFailed;
  };
  return runDevice(p.link, operation);
}

int cli_control(int argc, char** argv) {
  Tparsed p;
  if (parseArguments("control", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("control", p, 1, 1, "control TYPE") != 0) return kCliExitBadInput;
  uint8_t type = 0;
  if (!parseU8(p.positional[0], type)) {
    return cli_bad_input("control", std::string("TYPE must be a number from 0 to 255, got \"") + p.positional[0] +
                                        "\"");
  }
  Tdevice_operation operation;
  operation.title = "control " + std::to_string(type);
  operation.start = [type](Tcontext& c) { return c.master.start_control(type); };
  return runDevice(p.link, operation);
}

int cli_param(int argc, char** argv) {
  Tparsed p;
  if (parseArguments("param", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("param", p, 1, 1, "param ID") != 0) return kCliExitBadInput;
  uint8_t id = 0;
  if (!parseU8(p.positional[0], id)) {
    return cli_bad_input("param", std::string("ID must be a number from 0 to 255, got \"") + p.positional[0] + "\"");
  }
  Tdevice_operation operation;
  operation.title = "read parameter " + std::to_string(id);
  operation.start = [id](Tcontext& c) { return c.master.start_read_parameter(id); };
  operation.finish = [id](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    const uint8_t* bytes = c.master.last_parameter();
    const size_t length = c.master.last_parameter_length();
    std::string hex;
    char pair[3];
    for (size_t i = 0; i < length; ++i) {
      std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
      hex += pair;
    }
    c.results.add_number("PARAMETER", id);
    c.results.add_text("DATA", hex);
    if (id == PARAMETER_MAC_ADDRESS) {
      // A text "70-B3-D5-E7-50-01"; the device EUI puts FF-FE in its middle.
      const std::string mac(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes),
                                                                          length));
      c.results.add_text("MAC_ADDRESS", mac);
      if (mac.size() == 17) c.results.add_text("DEV_EUI", mac.substr(0, 8) + "-FF-FE-" + mac.substr(9));
    }
    return code;
  };
  return runDevice(p.link, operation);
}

int cli_eeprom_read(int argc, char** argv) {
  constexpr const char* kUsage = "eeprom-read [MASK] [-o FILE]";
  std::string output;
  bool hasOutput = false;
  Tparsed p;
  if (parseArguments("eeprom-read", argc, argv, {{"-o", &output, &hasOutput}}, p) != 0) return kCliExitBadInput;
  if (expectPositional("eeprom-read", p, 0, 1, kUsage) != 0) return kCliExitBadInput;
  uint8_t mask = 0xFF;
  if (!p.positional.empty() && (!parseU8(p.positional[0], mask) || mask == 0)) {
    return cli_bad_input("eeprom-read", std::string("MASK must be a page mask from 1 to 255, got \"") +
                                            p.positional[0] + "\"");
  }
  if (hasOutput && output.empty()) return cli_bad_input("eeprom-read", "-o needs a file name");
  Tdevice_operation operation;
  operation.title = "EEPROM download";
  operation.start = [mask](Tcontext& c) { return c.master.start_eeprom_download(mask, Tmaster::kExportCom); };
  std::array<uint32_t, 8> pages{};
  for (size_t page = 0; page < pages.size(); ++page) pages[page] = (mask >> page) & 1 ? EEPROM_PAGE_SIZE : 0;
  auto progress = std::make_shared<Teeprom_progress>("EEPROM read", pages, false);
  operation.poll = [progress](Tcontext& c) { progress->poll(c); };
  const bool json = p.link.json;
  operation.finish = [output, hasOutput, json](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    const Tmy_string& document = c.master.last_rendered_setup();
    if (!hasOutput) {
      // The document is the result.
      if (json) {
        c.results.add_text("SETUP_DOCUMENT", std::string(document.data(), document.length()));
      } else {
        std::fwrite(document.data(), 1, document.length(), stdout);
        std::fflush(stdout);
      }
      return code;
    }
    if (!writeTextFile(output.c_str(), c.master.last_rendered_setup())) {
      print_message2("ERROR : unable to write \"%s\"", output);
      std::fprintf(stderr, "lumeda-cli eeprom-read: unable to write \"%s\"\n", output.c_str());
      return kCliExitFailed;
    }
    print_message2("INFO  : setup document written to \"%s\"", output);
    c.results.add_text("SETUP_FILE", output);
    return kCliExitOk;
  };
  return runDevice(p.link, operation);
}

int cli_eeprom_write(int argc, char** argv) {
  constexpr const char* kUsage = "eeprom-write SETUP.xml [--station ID] [--strict]";
  std::string stationText;
  bool hasStation = false;
  bool strict = false;
  Tparsed p;
  if (parseArguments("eeprom-write", argc, argv,
                     {{"--station", &stationText, &hasStation}, {"--strict", nullptr, &strict}}, p) != 0) {
    return kCliExitBadInput;
  }
  if (expectPositional("eeprom-write", p, 1, 1, kUsage) != 0) return kCliExitBadInput;
  int32_t stationId = 0;
  if (hasStation && parseInt(stationText.c_str(), stationId)) {
    return cli_bad_input("eeprom-write", "--station takes a station id, got \"" + stationText + "\"");
  }
  const std::string path = p.positional[0];
  // The setup file is read before anything is connected: a file that
  // cannot be used stops the command there.
  auto fileSetup = std::make_shared<Tsetup>();
  auto station = std::make_shared<const Tstation*>(nullptr);
  Tdevice_operation operation;
  operation.title = "EEPROM upload";
  operation.prepare = [=](Tcontext&) -> int {
    // The document is checked first: it must parse, name the station to
    // write (one of several only with --station), and what the configurer
    // would change or drop in that station is shown (with --strict, refused).
    Tconfigure_report report;
    int32_t chosen = 0;
    const int checked = cli_check_setup_station("eeprom-write", path, hasStation, stationId, report, chosen);
    if (checked != kCliExitOk) return checked;
    log_configure_warnings(report, path);
    if (strict && !report.empty()) {
      std::fprintf(stderr,
                   "lumeda-cli eeprom-write: refused (--strict): %zu value%s of station %d would be changed or "
                   "dropped\n",
                   report.size(), report.size() == 1 ? "" : "s", chosen);
      return kCliExitBadInput;
    }
    if (fileSetup->read_setup_file(path.c_str()) != 0) {
      std::fprintf(stderr, "lumeda-cli eeprom-write: \"%s\" cannot be written: unreadable, or a configuration has "
                   "errors (see the log)\n", path.c_str());
      return kCliExitBadInput;
    }
    *station = fileSetup->stations().find_id(chosen);
    if (*station == nullptr) {
      if (hasStation) {
        std::fprintf(stderr, "lumeda-cli eeprom-write: no station with id %d in \"%s\"\n", stationId, path.c_str());
      } else {
        std::fprintf(stderr, "lumeda-cli eeprom-write: no station in \"%s\"\n", path.c_str());
      }
      return kCliExitBadInput;
    }
    print_message2("INFO  : configuration of station %d", (*station)->id);
    return kCliExitOk;
  };
  operation.start = [=](Tcontext& c) { return c.master.start_eeprom_upload(false, &(*station)->configuration); };
  // Every page with bytes is written, then read back.
  auto progress = std::make_shared<std::unique_ptr<Teeprom_progress>>();
  operation.poll = [=](Tcontext& c) {
    if (*progress == nullptr) {
      std::array<uint32_t, 8> pages{};
      for (size_t page = 0; page < pages.size(); ++page) {
        pages[page] = static_cast<uint32_t>((*station)->configuration.page_byte_count(static_cast<unsigned>(page)));
      }
      *progress = std::make_unique<Teeprom_progress>("EEPROM write", pages, true);
    }
    (*progress)->poll(c);
  };
  return runDevice(p.link, operation);
}

int cli_download(int argc, char** argv) {
  constexpr const char* kUsage = "download [--start A] [--size N] [--incremental]";
  std::string startText;
  std::string sizeText;
  bool hasStart = false;
  bool hasSize = false;
  bool incremental = false;
  Tparsed p;
  const std::vector<Tcli_option> own = {
      {"--start", &startText, &hasStart}, {"--size", &sizeText, &hasSize}, {"--incremental", nullptr, &incremental}};
  if (parseArguments("download", argc, argv, own, p) != 0) return kCliExitBadInput;
  if (expectPositional("download", p, 0, 0, kUsage) != 0) return kCliExitBadInput;
  // The whole flash unless told otherwise, as "Download All" does.
  uint32_t start = 0;
  uint32_t size = 0;
  if (hasStart && !parseU32(startText.c_str(), start)) {
    return cli_bad_input("download", "--start takes an address, got \"" + startText + "\"");
  }
  if (hasSize && !parseU32(sizeText.c_str(), size)) {
    return cli_bad_input("download", "--size takes a byte count, got \"" + sizeText + "\"");
  }
  Tdevice_operation operation;
  operation.title = "download";
  operation.start = [=](Tcontext& c) { return c.master.start_download(start, size, incremental); };
  operation.finish = [](Tcontext& c, int code) -> int {
    if (code == kCliExitOk) printDownloadFiles(c);
    return code;
  };
  return runDevice(p.link, operation);
}

int cli_health(int argc, char** argv) {
  Tparsed p;
  if (parseArguments("health", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("health", p, 0, 0, "health") != 0) return kCliExitBadInput;
  Tdevice_operation operation;
  operation.title = "get Health";
  operation.start = [](Tcontext& c) { return c.master.start_get_health(); };
  operation.finish = [](Tcontext& c, int code) -> int {
    if (code == kCliExitOk) printDownloadFiles(c);
    return code;
  };
  return runDevice(p.link, operation);
}

int cli_key_mac(int argc, char** argv) {
  constexpr const char* kUsage = "key-mac [--serial N] [--key none|new|new-if-none] [--transactions DIR]";
  std::string serialText;
  std::string keyText;
  std::string folder;
  bool hasSerial = false;
  bool hasKey = false;
  bool hasFolder = false;
  Tparsed p;
  const std::vector<Tcli_option> own = {{"--serial", &serialText, &hasSerial},
                                    {"--key", &keyText, &hasKey},
                                    {"--transactions", &folder, &hasFolder}};
  if (parseArguments("key-mac", argc, argv, own, p) != 0) return kCliExitBadInput;
  if (expectPositional("key-mac", p, 0, 0, kUsage) != 0) return kCliExitBadInput;
  uint32_t serial = 0;
  if (hasSerial && !parseU32(serialText.c_str(), serial)) {
    return cli_bad_input("key-mac", "--serial takes a number, got \"" + serialText + "\"");
  }
  uint8_t kind = Tmaster::kKeyNone;
  if (hasKey) {
    if (keyText == "none") {
      kind = Tmaster::kKeyNone;
    } else if (keyText == "new") {
      kind = Tmaster::kKeyAlwaysNew;
    } else if (keyText == "new-if-none") {
      kind = Tmaster::kKeyNewWhenNone;
    } else {
      return cli_bad_input("key-mac", "--key takes none, new or new-if-none, got \"" + keyText + "\"");
    }
  }
  if (hasFolder && folder.empty()) return cli_bad_input("key-mac", "--transactions needs a folder");
  Tdevice_operation operation;
  operation.title = "Key + MAC ";
  operation.prepare = [=](Tcontext&) -> int {
    if (hasFolder) setTransactionFolder(folder.c_str());
    return kCliExitOk;
  };
  operation.start = [=](Tcontext& c) { return c.master.start_key_mac(serial, kind); };
  operation.finish = [](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    if (c.master.last_transaction().empty()) {
      print_message2("ERROR : the transaction record could not be written");
      return kCliExitFailed;
    }
    print_message2("INFO  : transaction record \"%s\"", c.master.last_transaction());
    c.results.add_text("TRANSACTION_FILE", c.master.last_transaction());
    return kCliExitOk;
  };
  return runDevice(p.link, operation);
}

int cli_http_test(int argc, char** argv) {
  constexpr const char* kUsage = "http-test [--bench FILE] [--server HOST] [--url URL] [--http-port N]";
  std::string benchPath;
  std::string server;
  std::string url;
  std::string portText;
  bool hasBench = false;
  bool hasServer = false;
  bool hasUrl = false;
  bool hasPort = false;
  Tparsed p;
  const std::vector<Tcli_option> own = {{"--bench", &benchPath, &hasBench},
                                    {"--server", &server, &hasServer},
                                    {"--url", &url, &hasUrl},
                                    {"--http-port", &portText, &hasPort}};
  if (parseArguments("http-test", argc, argv, own, p) != 0) return kCliExitBadInput;
  if (expectPositional("http-test", p, 0, 0, kUsage) != 0) return kCliExitBadInput;
  uint64_t httpPort = 80;
  if (hasPort && (!cli_parse_number(portText.c_str(), 65535, httpPort) || httpPort == 0)) {
    return cli_bad_input("http-test", "--http-port takes a TCP port, got \"" + portText + "\"");
  }
  if (!hasBench && !hasServer) return cli_bad_input("http-test", "no server: give --server HOST or --bench FILE");
  // The master ends the HTTP test through its success ending whatever the
  // exchange gave; the exit code tells the truth from the failure lines.
  auto failuresBefore = std::make_shared<size_t>(0);
  auto failures = [](const Tcli_sink& sink) { return sink.count(kHttpFailedLine) + sink.count(kHttpNotStartedLine); };
  Tdevice_operation operation;
  operation.title = "HTTP test";
  operation.prepare = [=](Tcontext& c) -> int {
    c.sink.watch(kHttpFailedLine);
    c.sink.watch(kHttpNotStartedLine);
    Tbench_settings bench;
    if (hasBench && main_load_setup(benchPath.c_str(), bench) != 0) {
      myXMLdocument document;
      const std::string why = document.loadFile(benchPath.c_str()) ? document.error() : "not a bench settings file";
      std::fprintf(stderr, "lumeda-cli http-test: --bench \"%s\": %s\n", benchPath.c_str(), why.c_str());
      return kCliExitBadInput;
    }
    if (hasServer) bench.qds_server = server;
    if (hasUrl) bench.qds_url = url;
    if (bench.qds_server.empty()) {
      std::fprintf(stderr, "lumeda-cli http-test: no server in \"%s\"; give --server HOST\n", benchPath.c_str());
      return kCliExitBadInput;
    }
    c.master.set_bench_settings(bench);
    c.master.set_http_test_port(static_cast<int>(httpPort));
    return kCliExitOk;
  };
  operation.start = [=](Tcontext& c) {
    *failuresBefore = failures(c.sink);
    return c.master.start_http_test();
  };
  operation.finish = [=](Tcontext& c, int code) -> int {
    if (code != kCliExitOk) return code;
    if (failures(c.sink) <= *failuresBefore) return kCliExitOk;
    // What went wrong: the server's status line, or the socket's reason.
    Tgprs_client& client = c.master.http_client();
    const std::string status = client.status_line().c_str();
    const std::string socket = client.connection().lastError();
    std::string reason = "the server closed the connection without an answer";
    if (c.sink.count(kHttpNotStartedLine) > 0) {
      reason = "it could not start: the server and the URL (--server, --url or the bench file) must be given, "
               "without blanks";
    } else if (!status.empty()) {
      reason = "the server answered \"" + status + "\"";
    } else if (!socket.empty()) {
      reason = "cannot reach the server: " + socket;
    }
    std::fprintf(stderr, "lumeda-cli http-test: the HTTP exchange failed: %s\n", reason.c_str());
    return kCliExitFailed;
  };
  return runDevice(p.link, operation);
}

int cli_rfu(int argc, char** argv) {
  Tparsed p;
  if (parseArguments("rfu", argc, argv, {}, p) != 0) return kCliExitBadInput;
  if (expectPositional("rfu", p, 1, 1, "rfu FILE") != 0) return kCliExitBadInput;
  const std::string path = p.positional[0];
  // Progress of the run: the step and the display calls, and when they
  // last changed.
  struct Tprogress {
    int32_t step = -1;
    size_t calls = 0;
    std::chrono::steady_clock::time_point since;
    bool stalled = false;
  };
  auto progress = std::make_shared<Tprogress>();
  // The firmware update's display: its progress on the progress line.
  auto display = std::make_shared<std::unique_ptr<Tcli_firmware_display>>();
  Tdevice_operation operation;
  operation.title = "RFU programming";
  operation.prepare = [path, display](Tcontext& c) -> int {
    c.sink.watch(kRfuDoneLine);
    Tmodule_resource& module = c.master.module();
    *display = std::make_unique<Tcli_firmware_display>(
        c.progress, [&module] { return module.programmingSocket().retransmissions(); });
    c.master.firmware().set_display(display->get());
    // The whole file is checked before anything is connected or sent.
    if (c.master.firmware().load_firmware_file(path.c_str())) {
      std::fprintf(stderr, "lumeda-cli rfu: \"%s\" refused: %s\n", path.c_str(),
                   c.master.firmware().load_error().c_str());
      return kCliExitBadInput;
    }
    return kCliExitOk;
  };
  operation.start = [progress](Tcontext& c) {
    progress->since = std::chrono::steady_clock::now();
    return c.master.firmware().start_programming();
  };
  operation.ended = [progress, display](Tcontext& c) {
    Tfirmware_update& firmware = c.master.firmware();
    if (c.cancelled) return true;
    if (firmware.step() == 0 && !firmware.timer_running()) return true;
    const size_t calls = (*display)->calls().size();
    const auto now = std::chrono::steady_clock::now();
    if (firmware.step() != progress->step || calls != progress->calls) {
      progress->step = firmware.step();
      progress->calls = calls;
      progress->since = now;
      return false;
    }
    // A timed step moves on by itself; any other waits for an answer.
    if (!firmware.timer_running() &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - progress->since).count() > kRfuStallMs) {
      progress->stalled = true;
      return true;
    }
    return false;
  };
  operation.finish = [progress](Tcontext& c, int) -> int {
    c.progress.finish();
    if (c.sink.count(kRfuDoneLine) > 0) return kCliExitOk;
    if (c.cancelled) {
      // The run is abandoned: its pending timer must not put the master
      // back to idle while the link closes.
      c.master.firmware().set_reset_callback(nullptr);
      return kCliExitCancelled;
    }
    if (progress->stalled) {
      print_message2("ERROR : the firmware update stalled at step %d", c.master.firmware().step());
    } else {
      print_message2("ERROR : the firmware update did not complete");
    }
    return kCliExitFailed;
  };
  return runDevice(p.link, operation);
}
