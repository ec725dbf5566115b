#include "app/Service_demo.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/Cli_device.h"
#include "app/Master.h"
#include "app/Setup.h"
#include "core/Event_loop_posix.h"
#include "core/Lib_cpp_os.h"
#include "core/Log.h"
#include "core/Logf_day.h"
#include "core/Sequence.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

namespace {

// The simulated cable's port name.
constexpr const char* kDemoPort = "COM1";

// Shows log lines on the console and remembers whether the master's last
// operation failed.
class Tconsole_sink final : public Tlog_sink {
 public:
  void appendLine(const char* text) override {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    const std::string line(text);
    if (line == "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS") lastFailed = false;
    if (line == "Tmaster : terminated SEQUENCE_CANCELLED" || line == "ERROR : Tmaster : terminated SEQUENCE_ERROR") {
      lastFailed = true;
    }
  }
  bool lastFailed = false;  // the master's last operation did not succeed
};

// The headless user interface, which also tells the demonstration when an
// operation of the master has ended.
class Tdemo_ui final : public Tmaster_ui_headless {
 public:
  explicit Tdemo_ui(TeventResource& listener, uint8_t code) : listener_(listener), code_(code) {}
  void main_set_running(bool on) override {
    Tmaster_ui_headless::main_set_running(on);
    if (!on) postEvent(&listener_, code_);
  }

 private:
  TeventResource& listener_;  // told of each ending
  uint8_t code_;              // the event it gets
};

// The demonstration: one master operation per state, each started when the
// previous one has ended well.
//   0     idle; (this, kStart) -> 10
//   10    connect to the simulated probe
//   20    get status
//   30    EEPROM read of every page (the master shows the document)
//   40    download of the flash (a few kilobytes), decoded
//   50    disconnect
//   1000  done; 1002 a step failed (the link is closed first when open)
class Tdemo_sequence final : public Tsequence {
 public:
  static constexpr uint8_t kStart = 20;
  static constexpr uint8_t kEnded = 21;

  Tdemo_sequence(Tevent_loop_posix& loop, Tmaster& master, const Tconsole_sink& console)
      : loop_(loop), master_(master), console_(console) {
    set("name", "demo");
  }
  void begin() { postEvent(this, kStart); }
  bool failed() const { return failed_; }

 protected:
  void pass() override {
    switch (state) {
      case 0:
        test(this, kStart, 10);
        break;
      case 10:
        if (entry) {
          print_message2("START   : connect to the simulated probe on %s", kDemoPort);
          started(master_.start_connect_direct_name(kDemoPort));
        }
        next(20);
        break;
      case 20:
        if (entry) {
          print_message2("START   : get status");
          started(master_.start_get_status());
        }
        next(30);
        break;
      case 30:
        if (entry) {
          print_message2("START   : EEPROM download");
          started(master_.start_eeprom_download(0xFF, Tmaster::kExportCom));
        }
        next(40);
        break;
      case 40:
        if (entry) {
          print_message2("START   : download");
          started(master_.start_download(0, 0, false));
        }
        if (test(this, kEnded, -1) && !console_.lastFailed) {
          print_message2("INFO  : download file \"%s\"", master_.module().get("download_file_name"));
          print_message2("INFO  : measures file \"%s\"", master_.last_measures_file());
        }
        next(50);
        break;
      case 50:
        if (entry) started(master_.start_disconnect());
        next(1000);
        break;
      case 1000:
        if (entry) finish(SEQUENCE_SUCCESS);
        break;
      case 1002:
        if (entry) {
          failed_ = true;
          // The link is not left open by a failed step.
          const bool closing = master_.get_com_state() != Tmaster::kComClosed && !master_.start_disconnect();
          if (!closing) finish(SEQUENCE_ERROR);
        }
        if (test(this, kEnded, -1)) finish(SEQUENCE_ERROR);
        break;
      default:
        break;
    }
  }

 private:
  static constexpr uint8_t kRefused = 22;

  // A refused start fails the step.
  void started(bool refused) {
    if (refused) postEvent(this, kRefused);
  }
  // The step's ending: on to `success` when the master's operation
  // succeeded, otherwise to 1002.
  void next(int32_t success) {
    if (test(this, kEnded, -1)) nextState = console_.lastFailed ? 1002 : success;
    test(this, kRefused, 1002);
  }
  void finish(uint8_t result) {
    print_message2(result == SEQUENCE_SUCCESS ? "SUCCESS : %s : terminated SEQUENCE_SUCCESS"
                                              : "ERROR : %s : terminated SEQUENCE_ERROR",
                   name());
    state = 0;
    loop_.quit();
  }

  Tevent_loop_posix& loop_;        // ended when the demonstration is over
  Tmaster& master_;                // runs the operations
  const Tconsole_sink& console_;   // knows how the last operation ended
  bool failed_ = false;            // a step failed
};

}  // namespace

int run_service_demo() {
  dailyLog().open();
  seedRandomGenerator();
  Tconsole_sink console;
  setLogSink(&console);
  Tmaster& master = programMaster();
  bool failed = false;
  {
    Tevent_loop_posix loop;
    // The probe behind the simulated cable; the master's link opens ports
    // among the simulated lines.
    Tcli_simulated_probe probe(kDemoPort, false, Tcomport::kDefaultRate, Tcli_simulated_probe::defaultConfig());
    master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    master.set("verbose", "513");
    master.set("path_bin", programSetup().get_path("PATH_DATA_BIN"));
    master.set("path_xml", programSetup().get_path("PATH_DATA_XML"));
    Tdemo_sequence demo(loop, master, console);
    Tdemo_ui ui(demo, Tdemo_sequence::kEnded);
    master.set_ui(&ui);
    loop.setStartupStep([&] {
      print_message2("INFO  : Lumeda started, log folder \"log\" under the working directory");
      master.start_clock();
      demo.begin();
    });
    loop.run();
    failed = demo.failed();

    // The end of the program: the link is closed, and the transports get a
    // second to finish.
    if (master.get_com_state() != Tmaster::kComClosed) master.start_disconnect();
    loop.runUntil([] { return false; }, 1000);
    master.set_ui(nullptr);
  }
  print_message2("INFO  : Lumeda stopped");
  setLogSink(nullptr);
  dailyLog().close();
  return failed ? 1 : 0;
}
