#include "ui/Program.h"

// The project's headers before Qt's: Qt defines "emit" and "slots" as macros.
#include "app/Cli_device.h"
#include "app/Comport.h"
#include "app/Interrupts.h"
#include "app/Master.h"
#include "app/Reload_setup.h"
#include "app/Service_demo.h"
#include "app/Setup.h"
#include "core/Lib_cpp_os.h"
#include "core/Log.h"
#include "core/Logf_day.h"
#include "sim/Bench_sim.h"
#include "sim/Serial_resource_any.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_enum.h"

#include <QApplication>
#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>
#include <utility>

#include "ui/About_window.h"
#include "ui/Com_port_page.h"
#include "ui/Event_loop_qt.h"
#include "ui/Log_memo.h"
#include "ui/Main_window.h"
#include "ui/Signal_form.h"
#include "ui/Station_select.h"

namespace {

// Exit codes: a bad command line or an unusable settings file; no display.
constexpr int kExitUsage = 2;
constexpr int kExitNoDisplay = 1;

// The variants whose start action connects the QDLG_PORT setting.
bool connectsAtStart(int variant) { return variant == 8 || variant == 9; }

// The text naming the substitute probe in the Com port list.
std::string simulatedProbeText(uint32_t stationId) {
  return "simulated DAV LoRa probe " + std::to_string(stationId) + " inside Lumeda (--simulate)";
}

}  // namespace

Tlumeda_program::Tlumeda_program(Tmaster& master, Tsetup& setup, Tprogram_options options)
    : master_(master), setup_(setup), options_(std::move(options)) {
  // The product decides the production test's optional blocks.
  master_.set_product_sub_variant(options_.subVariant);
}

Tlumeda_program::~Tlumeda_program() { close_windows(); }

bool Tlumeda_program::load_settings(std::string& error) {
  Tbench_settings bench = master_.bench_settings();
  if (!options_.benchSettingsFile.empty()) {
    if (main_load_setup(options_.benchSettingsFile.c_str(), bench) != 0) {
      error = "--bench-settings: \"" + options_.benchSettingsFile + "\" cannot be read";
      return false;
    }
    master_.set_bench_settings(bench);
  }
  if (!options_.setupFile.empty()) {
    if (reload_setup(setup_, master_, options_.setupFile.c_str()) != 0) {
      error = "--setup: \"" + options_.setupFile + "\" cannot be used: unreadable, or it has errors (see the log)";
      return false;
    }
  } else {
    // The default setup's data folders.
    master_.set("path_bin", setup_.get_path("PATH_DATA_BIN"));
    master_.set("path_xml", setup_.get_path("PATH_DATA_XML"));
  }
  return true;
}

int Tlumeda_program::start_simulation() {
  if (!options_.simulate || probe_) return simulatedCom_;
  if (options_.variant == 5) {
    start_bench_simulation();
    return 0;
  }
  serialEnum().enumerate();
  int number = 0;
  for (int n = 1; n <= Tserial_enum::MAX_PORT && number == 0; ++n) {
    const std::string name = "COM" + std::to_string(n);
    if (!serialEnum().isPresent(n) && Tserial_sim_line::find(name.c_str()) == nullptr) number = n;
  }
  if (number == 0) {
    print_message2("ERROR : every COM number is in use, the simulated probe is not started");
    return 0;
  }
  const std::string port = "COM" + std::to_string(number);
  // The master's port reaches the simulated line by its name, and real
  // ports by theirs.
  master_.link().serial().setWorker(std::make_unique<Tserial_resource_any>());
  const Tprobe_sim_config config = Tcli_simulated_probe::defaultConfig();
  probe_ = std::make_unique<Tcli_simulated_probe>(port.c_str(), false, Tcomport::kDefaultRate, config);
  simulatedCom_ = number;
  simulatedText_ = simulatedProbeText(config.stationId);
  print_message2("NOTE  : simulated DAV LoRa probe %u on %s", config.stationId, port);
  if (connectsAtStart(options_.variant) && master_.bench_settings().qdlg_port.empty()) {
    Tbench_settings bench = master_.bench_settings();
    bench.qdlg_port = port;
    master_.set_bench_settings(bench);
  }
  if (window_) {
    window_->com_port_page().add_simulated_port(number, simulatedText_);
    window_->station_choice().add_simulated_port(number, simulatedText_);
  }
  return number;
}

void Tlumeda_program::start_bench_simulation() {
  if (bench_) return;
  bench_ = std::make_unique<Tbench_sim>();
  if (bench_->open()) {
    print_message2("ERROR : the substitute production bench could not be opened");
    bench_.reset();
    return;
  }
  // Each of the four links reaches its substitute by the bench's line names,
  // and real ports by theirs.
  master_.link().serial().setWorker(std::make_unique<Tserial_resource_any>());
  master_.bench_link().serial().setWorker(std::make_unique<Tserial_resource_any>());
  master_.rfspy_link().serial().setWorker(std::make_unique<Tserial_resource_any>());
  master_.multimeter().serial().setWorker(std::make_unique<Tserial_resource_any>());
  Tbench_settings bench = master_.bench_settings();
  if (bench.dut_port.empty()) bench.dut_port = bench_->portName(Tbench_device::kDut);
  if (bench.brisel_port.empty()) bench.brisel_port = bench_->portName(Tbench_device::kBoard);
  if (bench.meter_port.empty()) bench.meter_port = bench_->portName(Tbench_device::kMeter);
  if (bench.receiver_port.empty()) bench.receiver_port = bench_->portName(Tbench_device::kReceiver);
  master_.set_bench_settings(bench);
  print_message2("NOTE  : substitute production bench: DUT %s, bench board %s, multimeter %s, RF receiver %s",
                 bench.dut_port, bench.brisel_port, bench.meter_port, bench.receiver_port);
}

void Tlumeda_program::create_windows(Tevent_loop_qt& loop) {
  if (window_) return;
  window_ = std::make_unique<TFmain>(master_, options_.variant, options_.subVariant);
  if (probe_) {
    window_->com_port_page().add_simulated_port(simulatedCom_, simulatedText_);
    window_->station_choice().add_simulated_port(simulatedCom_, simulatedText_);
    window_->station_choice().station_select_refresh();
  }
  signalForm_ = std::make_unique<TSignalForm>(loop, [this] { start_up(); });
  setLogSink(&window_->memo());
  master_.set_ui(window_.get());
  window_->show();
  // The splash window's timer fires once the loop runs: the main window is
  // shown and variant 1 asks for the station and link.
  window_->splash().start([this] {
    window_->show();
    if (options_.variant == 1) master_.start_connect();
  });
}

void Tlumeda_program::start_up() {
  print_message2("INFO  : Lumeda started, product variant %d", options_.variant);
  if (window_) window_->main_start();
  master_.main_start(options_.variant);
}

void Tlumeda_program::shut_down(Tevent_loop_qt& loop, int64_t pauseMs) {
  master_.start_disconnect();
  loop.runFor(pauseMs);
  master_.set_ui(nullptr);
  if (window_) removeLogSink(&window_->memo());
}

void Tlumeda_program::close_windows() {
  if (window_) {
    removeLogSink(&window_->memo());
    master_.set_ui(nullptr);
  }
  signalForm_.reset();
  window_.reset();
  probe_.reset();
  bench_.reset();
}

int run_lumeda(int argc, char** argv) {
  Tprogram_options options;
  std::string error;
  if (!parse_program_options(argc, argv, options, error)) {
    std::fprintf(stderr, "lumeda: %s\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(program_usage().c_str(), stdout);
    return 0;
  }
  // The daily log goes where the user asked (the demonstration's too).
  if (!options.logDir.empty()) dailyLog().set_folder(options.logDir);
  if (options.demo) return run_service_demo();

  // Without a display Qt cannot open a window (it would abort).
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::fprintf(stderr,
                 "lumeda: no display (DISPLAY and WAYLAND_DISPLAY are not set): the window cannot open; "
                 "lumeda --demo runs in the terminal\n");
    return kExitNoDisplay;
  }

  // Before any other thread exists (Qt's and the master's inherit the mask).
  bool interrupted = false;
  Tinterrupts interrupts([&interrupted] {
    if (interrupted) return;
    interrupted = true;
    print_message2("NOTE  : interrupted, closing the window");
    QCoreApplication::quit();
  });
  dailyLog().open();
  seedRandomGenerator();

  int code = 0;
  {
    Tlumeda_program program(programMaster(), programSetup(), options);
    if (!program.load_settings(error)) {
      std::fprintf(stderr, "lumeda: %s\n", error.c_str());
      code = kExitUsage;
    } else {
      // Qt reads no option of ours: its settings come from its environment.
      int qtArgc = 1;
      char* qtArgv[] = {argv[0], nullptr};
      QApplication application(qtArgc, qtArgv);
      Tevent_loop_qt loop;
      program.start_simulation();
      program.create_windows(loop);
      QApplication::exec();
      program.shut_down(loop);
      program.close_windows();
    }
  }
  print_message2("INFO  : Lumeda stopped");
  dailyLog().close();
  return code;
}
