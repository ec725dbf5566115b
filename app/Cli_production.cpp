/*
 * Runs one production test from the command line. parse reads argv into Toptions, and
 * cli_production_test checks the serial number, sub-variant, verbosity and option combinations. It
 * then takes each of the four ports from its option or from the bench settings file, and on a real
 * bench resolves each one through the serial enumerator. It builds either a virtual event loop
 * (simulation at virtual speed) or a POSIX loop, and drives the master through three steps:
 * opening the bench, running the tester sequence and closing the device link. Each wait is bounded
 * by a limit and cut short through the shared interrupted flag. The exit code follows the opening,
 * the verdict and the error word.
 */
#include "app/Cli_production.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Cli_command.h"
#include "app/Cli_output.h"
#include "app/Cli_ports.h"
#include "app/Interrupts.h"
#include "app/Master.h"
#include "app/Production_sequence.h"
#include "app/Setup.h"
#include "app/Transactions.h"
#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Log.h"
#include "core/Logf_day.h"
#include "sim/Bench_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_enum.h"

namespace {

// Every argument error line starts with this command name; the tests look for "lumeda-cli
// production-test: " in front of each message.
constexpr const char* kCommand = "production-test";
// Kept as text so that an absent --verbose goes through the same parseDecimal check as a given
// one.
constexpr const char* kDefaultVerbose = "1";
// Waits: the opening of the bench takes seconds, a test about a minute;
// the limits only guard against a wait that would never end.
constexpr int64_t kOpenLimitMs = 2 * 60 * 1000;
// 30 minutes, that is 1,800,000 ms, for the whole tester sequence.
constexpr int64_t kTestLimitMs = 30 * 60 * 1000;
// Used only by closeDeviceLink.
constexpr int64_t kDisconnectLimitMs = 30 * 1000;

// The command line once read.
struct Toptions {
  // Kept raw until parseDecimal turns it into the 32-bit serial.
  std::string serialText;               // SERIAL
  // Empty means not given. An empty port is filled from the settings file, or left empty under
  // --simulate so the substitute bench keeps its own line name.
  std::string dut, board, meter, receiver;  // port options
  std::string benchSettings;            // --bench-settings
  std::string transactions;             // --transactions
  std::string verbose = kDefaultVerbose;  // --verbose
  std::string subVariantText;           // --sub-variant
  // Each repeated --fault appends; duplicates are kept, and the order is reused for setFault and
  // the NOTE line.
  std::vector<std::string> faults;      // --fault, in order
  bool simulate = false;                // --simulate
  bool realTime = false;                // --real-time
  bool quiet = false;                   // --quiet: only error lines in the trace
  // The has* flags tell a given-but-empty value from an absent one: "--transactions ''" sets
  // hasTransactions with empty text and is refused later.
  bool hasBenchSettings = false;
  bool hasTransactions = false;
  bool hasSubVariant = false;
  bool hasVerbose = false;
};

// The error line of a malformed command line; returns kCliExitBadInput.
int argumentError(const std::string& message) { return cli_bad_input(kCommand, message); }

// A whole decimal number up to `high`.
bool parseDecimal(const std::string& text, uint64_t high, uint64_t& value) {
  // Empty text is refused rather than read as 0. Ten digits covers 4294967295, the largest bound
  // used, and keeps v well inside uint64 (at most 9999999999).
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (const char c : text) {
    // Signs and spaces are refused; leading zeros are accepted, so "0012" gives 12.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  // For example, "256" with high 255 returns false.
  if (v > high) return false;
  // value is written only on success, so callers keep their initial 0 on failure.
  value = v;
  return true;
}

// Reads argv into options. Returns 0 or 2 after the error line.
int parse(int argc, char** argv, Toptions& o) {
  // Options that take a value: each entry has its name, its destination and an optional presence
  // flag. The port options have no flag because an empty string already means absent.
  const Tcli_option valued[] = {
      {"--dut", &o.dut, nullptr},
      {"--board", &o.board, nullptr},
      {"--meter", &o.meter, nullptr},
      {"--receiver", &o.receiver, nullptr},
      {"--bench-settings", &o.benchSettings, &o.hasBenchSettings},
      {"--transactions", &o.transactions, &o.hasTransactions},
      {"--verbose", &o.verbose, &o.hasVerbose},
      {"--sub-variant", &o.subVariantText, &o.hasSubVariant},
  };
  std::vector<std::string> positional;
  // Index 0 is already an argument: argv holds only this command's arguments, so a lone "90817267"
  // is the one positional.
  for (int i = 0; i < argc; ++i) {
    // A null entry becomes an empty string, which is taken as a positional.
    const std::string arg = argv[i] != nullptr ? argv[i] : "";
    if (arg == "--quiet") {
      o.quiet = true;
      continue;
    }
    if (arg == "--simulate") {
      o.simulate = true;
      continue;
    }
    if (arg == "--real-time") {
      o.realTime = true;
      continue;
    }
    const bool fault = arg == "--fault";
    const Tcli_option* option = nullptr;
    for (const Tcli_option& v : valued) {
      if (arg == v.name) option = &v;
    }
    if (option != nullptr || fault) {
      // The next entry is taken as is, even if it starts with '-': "--dut --board" makes "--board"
      // the DUT port.
      if (i + 1 >= argc || argv[i + 1] == nullptr) return argumentError("option " + arg + " needs a value");
      const std::string value = argv[++i];
      if (fault) {
        o.faults.push_back(value);
      } else {
        *option->value = value;
        if (option->given != nullptr) *option->given = true;
      }
      continue;
    }
    // A lone "-" is not an option and falls through as a positional.
    if (arg.size() > 1 && arg[0] == '-') return argumentError("unknown option " + arg);
    positional.push_back(arg);
  }
  // SERIAL may stand anywhere among the options, but exactly one positional is allowed.
  if (positional.empty()) return argumentError("missing SERIAL; see lumeda-cli production-test --help");
  if (positional.size() > 1) return argumentError("unexpected argument \"" + positional[1] + "\"");
  o.serialText = positional[0];
  return 0;
}

// Closes the device link before the program ends (the other links close
// with their resources).
template <class Trun>
void closeDeviceLink(Tmaster& master, Trun& runUntil) {
  // Nothing is done while an operation is still running or when the link is already closed.
  if (master.busy() || master.get_com_state() == Tmaster::kComClosed) return;
  // When start_disconnect returns false, the wait runs until the master is idle, for at most 30 s;
  // an interrupt ends it early through runUntil.
  if (!master.start_disconnect()) runUntil([&] { return !master.busy(); }, kDisconnectLimitMs);
}

// Milliseconds since the epoch; this gives the virtual loop a starting time equal to the present
// wall time.
int64_t wallNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int cli_production_test(int argc, char** argv) {
  Toptions o;
  // parse has already printed the error line.
  if (parse(argc, argv, o) != 0) return kCliExitBadInput;
  uint64_t number = 0;
  // The 0xFFFFFFFF bound makes the cast below exact: "4294967296" is refused here.
  if (!parseDecimal(o.serialText, 0xFFFFFFFFull, number)) {
    return argumentError("SERIAL must be a decimal serial number, got \"" + o.serialText + "\"");
  }
  // parseDecimal accepts "0", so zero is refused separately.
  if (number == 0) return argumentError("SERIAL 0 is no device's serial number");
  const uint32_t serial = static_cast<uint32_t>(number);
  uint64_t subVariant = 0;
  // Bounded at 255, so the int cast passed to the master is exact.
  if (o.hasSubVariant && !parseDecimal(o.subVariantText, 255, subVariant)) {
    return argumentError("--sub-variant takes a product number (0..5), got \"" + o.subVariantText + "\"");
  }
  uint64_t verbose = 0;
  // Checked whether or not --verbose was given; an absent --verbose checks the default "1".
  if (!parseDecimal(o.verbose, 0xFFFFFFFFull, verbose)) {
    return argumentError("--verbose takes a number, got \"" + o.verbose + "\"");
  }
  if (o.hasTransactions && o.transactions.empty()) return argumentError("--transactions needs a folder");
  // When both are misused, the --fault message is the one given.
  if (!o.simulate && (!o.faults.empty() || o.realTime)) {
    return argumentError(!o.faults.empty() ? "--fault needs --simulate" : "--real-time needs --simulate");
  }
  // Every fault name is checked before anything is opened.
  for (const std::string& f : o.faults) {
    if (!benchFaultByName(f)) return argumentError("unknown fault \"" + f + "\" (one of " + benchFaultNames() + ")");
  }
  // Port options stay allowed with --simulate: they name the simulated lines.
  if (o.simulate && o.hasBenchSettings) {
    return argumentError("--simulate makes its own bench: give port names, not --bench-settings");
  }

  // The trace on stderr; the fields and the verdict are the results.
  Tcli_log_sink sink;
  sink.set_quiet(o.quiet);
  // The ports: the bench settings file, then the options.
  Tbench_settings settings;
  // The file is read before the merge. Because only empty options take the file's value, an option
  // given as well wins.
  if (o.hasBenchSettings && main_load_setup(o.benchSettings.c_str(), settings) != 0) {
    return argumentError("unable to read the bench settings \"" + o.benchSettings + "\"");
  }
  struct Tport {
    const char* option;
    const char* setting;
    std::string* value;
    std::string fromFile;
  };
  Tport ports[] = {
      {"--dut", "DUT_PORT", &o.dut, settings.dut_port},
      {"--board", "BRISEL_PORT", &o.board, settings.brisel_port},
      {"--meter", "METER_PORT", &o.meter, settings.meter_port},
      {"--receiver", "RECEIVER_PORT", &o.receiver, settings.receiver_port},
  };
  // For example, --dut given and DUT_PORT in the file keeps the option; no --board and no
  // BRISEL_PORT is an error unless simulating.
  for (Tport& p : ports) {
    if (p.value->empty()) *p.value = p.fromFile;
    if (p.value->empty() && !o.simulate) {
      return argumentError(std::string("no port for ") + p.option + ": give " + p.option + " PORT or a bench settings "
                           "file with " + p.setting);
    }
  }
  // A USB adapter's serial number names the port the adapter is on now; a
  // device path too long for a link, the node it leads to.
  if (!o.simulate) {
    // Enumerated once; every port is resolved against this one snapshot, and the resolved path
    // replaces the given name, so the master receives device paths.
    Tserial_enum& enumerator = serialEnum();
    enumerator.enumerate();
    for (Tport& p : ports) {
      std::string path;
      std::string error;
      if (!cli_link_port(enumerator, *p.value, path, error)) return argumentError(std::string(p.option) + ": " + error);
      *p.value = path;
    }
  }

  // Opened before the scope and closed after it, so the log covers the whole run, including the
  // destruction of the master.
  dailyLog().open();
  // Stays at failed unless a later branch sets it.
  int code = kCliExitFailed;
  {
    // Shared by the interrupt handler and the stop predicate of runUntil.
    bool interrupted = false;
    // Before any other thread exists, so that none of them takes the signals.
    Tinterrupts interrupts([&interrupted] {
      // A second interrupt prints nothing more.
      if (interrupted) return;
      interrupted = true;
      print_message2("NOTE  : interrupted, the production test is abandoned");
    });
    std::unique_ptr<Tevent_loop_virtual> virtualLoop;
    std::unique_ptr<Tevent_loop_posix> realLoop;
    // The virtual loop is used only for --simulate without --real-time; real benches and
    // --real-time use the POSIX loop.
    if (o.simulate && !o.realTime) {
      virtualLoop = std::make_unique<Tevent_loop_virtual>(wallNowMs());
    } else {
      realLoop = std::make_unique<Tevent_loop_posix>();
    }
    // Wraps both loops and also stops on an interrupt. Its return value goes unused: callers look
    // at master.busy() afterwards to tell a limit that ran out.
    auto runUntil = [&](const std::function<bool()>& done, int64_t limitMs) {
      auto stop = [&] { return interrupted || done(); };
      return virtualLoop ? virtualLoop->runUntil(stop, limitMs) : realLoop->runUntil(stop, limitMs);
    };

    Tsetup setup;
    Tmaster_ui_headless ui;
    Tmaster master(setup);
    master.set_ui(&ui);
    // The parsed number is formatted again, so "007" reaches the master as "7".
    master.set("verbose", std::to_string(verbose).c_str());
    master.set_product_sub_variant(static_cast<int>(subVariant));
    // Reset to nullptr before the scope ends.
    if (o.hasTransactions) setTransactionFolder(o.transactions.c_str());

    std::unique_ptr<Tbench_sim> bench;
    // For a refused serial, start_tester_sequence is called only so that the master prints its own
    // refusal line; no link or bench is opened, and the exit code is 2.
    if (!Tproduction_sequence::serial_accepted(serial)) {
      // The master refuses it with its own line, before anything is opened.
      master.start_tester_sequence(serial);
      code = kCliExitBadInput;
    } else {
      code = kCliExitOk;
      if (o.simulate) {
        Tbench_sim_config config;
        // An empty option keeps the config's default line name.
        if (!o.dut.empty()) config.ports.dut = o.dut;
        if (!o.board.empty()) config.ports.board = o.board;
        if (!o.meter.empty()) config.ports.meter = o.meter;
        if (!o.receiver.empty()) config.ports.receiver = o.receiver;
        bench = std::make_unique<Tbench_sim>(config);
        // The faults are set before open, so the bench starts with them switched on.
        for (const std::string& f : o.faults) bench->setFault(f);
        // A nonzero result from open makes the code failed, so the opening and the test are
        // skipped.
        if (bench->open()) code = kCliExitFailed;
        // The names are read back from the bench, defaults included, so the master opens exactly
        // the lines the bench made.
        o.dut = bench->portName(Tbench_device::kDut);
        o.board = bench->portName(Tbench_device::kBoard);
        o.meter = bench->portName(Tbench_device::kMeter);
        o.receiver = bench->portName(Tbench_device::kReceiver);
        // Each of the master's four links gets a simulated serial worker, so it talks to the
        // bench's simulated lines rather than to system serial ports.
        master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
        master.bench_link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
        master.rfspy_link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
        master.multimeter().serial().setWorker(std::make_unique<Tserial_resource_sim>());
        std::string faults;
        // Names joined with ", ", for example "scr, vdd".
        for (const std::string& f : o.faults) faults += (faults.empty() ? "" : ", ") + f;
        print_message2("NOTE  : substitute bench, faults: %s", faults.empty() ? std::string("none") : faults);
      }
      if (code == kCliExitOk) {
        master.start_clock();
        master.start_tester(o.dut.c_str(), o.board.c_str(), o.meter.c_str(), o.receiver.c_str());
        // Limited to 2 minutes.
        runUntil([&] { return !master.busy(); }, kOpenLimitMs);
        if (interrupted) {
          code = kCliExitCancelled;
        } else if (master.busy() || master.operation_result() != Tmaster::kSuccess) {
          print_message2("ERROR : the production bench could not be opened");
          code = kCliExitFailed;
        }
      }
      if (code == kCliExitOk) {
        print_message2("START   : production test of %u", serial);
        master.start_tester_sequence(serial);
        runUntil([&] { return !master.busy(); }, kTestLimitMs);
        const Tproduction_sequence& tester = master.tester();
        // A verdict needs an idle master, a successful operation and a final line. A DUT that
        // stops answering leaves no final line and ends without a verdict.
        const bool verdict =
            !master.busy() && master.operation_result() == Tmaster::kSuccess && !tester.final_line().empty();
        // The verdict is taken before the link is closed, so the disconnect cannot change it.
        closeDeviceLink(master, runUntil);
        // The fields and the final line are the results: on stdout (and in
        // the daily log).
        sink.set_results(true);
        // One line per field, in kFields order; a field the UI never received prints as "NAME = ".
        for (const char* field : Tproduction_sequence::kFields) {
          const std::string* text = ui.value(field);
          print_message2("%s = %s", field, text != nullptr ? *text : std::string());
        }
        // An interrupt takes precedence over any verdict.
        if (interrupted) {
          code = kCliExitCancelled;
        } else if (!verdict) {
          print_message2("ERROR : the test ended without a verdict");
          code = kCliExitFailed;
        } else {
          print_message2("%s", tester.final_line());
          // A nonzero error word exits with failed; for example, "Done with error 0x200" gives
          // exit code 1.
          code = tester.error_word() == 0 ? kCliExitOk : kCliExitFailed;
        }
        // Back to trace mode, so the lines that follow are not treated as results.
        sink.set_results(false);
      } else {
        // Reached when opening failed; the device link is still closed.
        closeDeviceLink(master, runUntil);
      }
    }
    if (o.hasTransactions) setTransactionFolder(nullptr);
    master.set_ui(nullptr);
  }
  // The master, the bench and the loops have been destroyed by now.
  dailyLog().close();
  // Flushes the results before the exit code is returned.
  std::fflush(stdout);
  return code;
}
