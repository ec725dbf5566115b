// The windowed program `lumeda`: start-up and shutdown around the master.
//
// run_lumeda (the program's main) goes in this order:
//   1. The command line (ui/Program_options.h): --help prints the usage and
//      exits 0; a bad option gives one line on stderr and exit code 2;
//      --demo runs the terminal demonstration (app/Service_demo.h) and
//      exits with its code, without any window.
//   2. Without a display (neither DISPLAY nor WAYLAND_DISPLAY set, and no
//      QT_QPA_PLATFORM chosen) one line on stderr, exit code 1. Ctrl-C and
//      SIGTERM are taken as "close the window" (app/Interrupts.h); the daily
//      log is opened in "log" under the working directory; the random
//      generator is seeded from the system's random source.
//   3. Start-up settings (Tlumeda_program::load_settings): the bench
//      settings file (--bench-settings: QDLG_PORT, the bench ports, the HTTP
//      test server) given to the master, and the setup file (--setup, read
//      with reload_setup: stations, COM entries, data folders). A file that
//      cannot be used: one line on stderr, exit code 2, no window.
//   4. The QApplication is made and the Qt event loop (ui/Event_loop_qt.h)
//      installed; with --simulate the substitute probe is made
//      (start_simulation).
//   5. The windows (create_windows): the main window TFmain, then the
//      dispatch window TSignalForm, which posts the deferred start-up
//      message. The memo becomes the log sink, the window the master's user
//      interface; the window is shown.
//   6. The Qt event loop runs. Its first action is the deferred start-up
//      step (start_up): window.main_start(), then master.main_start(variant):
//      the master's one-second clock and the variant's start action (8
//      connects the QDLG_PORT setting, 9 also opens the remote-command inbox
//      "LUMEDA_BRIDGE", 5 opens the production bench on the bench settings'
//      DUT_PORT, BRISEL_PORT, METER_PORT and RECEIVER_PORT). The master
//      tests the product of --sub-variant. In variant 1 the station choice
//      opens 10 ms after the loop has started (start_connect).
//   7. When the main window has closed (or an interrupt came): the master
//      is asked to disconnect, events are still delivered for 1000 ms so that
//      the transports can finish (shut_down), the windows and the substitute
//      probe go, the log is closed. Exit code 0.
//
// --simulate: a substitute DAV LoRa probe (Tcli_simulated_probe) on a
// simulated serial line registered as "COM<n>", n the first COM number no
// real port has; the master's serial port then opens simulated lines by
// name and real ports otherwise (sim/Serial_resource_any.h), and the Com port
// page lists the probe as an extra entry. Variants 8 and 9 connect to it when
// the bench settings give no QDLG_PORT. In variant 5 --simulate makes the
// substitute production bench instead (start_bench_simulation), which the
// variant's start action then opens.
//
// Tlumeda_program holds the parts of steps 3 to 7 so that tests can run them
// with a master of their own. GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/Program_options.h"

class Tbench_sim;
class Tcli_simulated_probe;
class Tevent_loop_qt;
class Tmaster;
class Tsetup;
class TFmain;
class TSignalForm;

class Tlumeda_program {
 public:
  // The pause at the end, while the transports finish.
  static constexpr int64_t kExitPauseMs = 1000;

  // master and setup must outlive the program object.
  Tlumeda_program(Tmaster& master, Tsetup& setup, Tprogram_options options);
  // The windows, then the substitute probe (the event loop must still be
  // installed).
  ~Tlumeda_program();

  Tlumeda_program(const Tlumeda_program&) = delete;
  Tlumeda_program& operator=(const Tlumeda_program&) = delete;

  // Step 3. False with one line in `error` (what and which file) when a
  // file given cannot be used; the settings read until then stay.
  bool load_settings(std::string& error);
  // Step 4, with --simulate (nothing otherwise): the substitute probe on
  // "COM<n>". Needs the installed event loop. Returns n, 0 when there is no
  // probe (no --simulate, or every COM number is in use: an ERROR line).
  int start_simulation();
  // --simulate in variant 5: the substitute production bench (sim/Bench_sim.h)
  // on four simulated lines; the bench settings' DUT_PORT, BRISEL_PORT,
  // METER_PORT and RECEIVER_PORT that are not set name its lines, so the
  // variant's start action opens it. Called by start_simulation.
  void start_bench_simulation();
  // The substitute bench, null without one.
  Tbench_sim* simulated_bench() const { return bench_.get(); }
  // Step 5: the windows on the installed loop, which must outlive them.
  void create_windows(Tevent_loop_qt& loop);
  // Step 6: the deferred start-up step (the dispatch window runs it).
  void start_up();
  // Step 7 up to the windows: disconnect, the pause with events delivered,
  // the master's headless interface and no log sink again.
  void shut_down(Tevent_loop_qt& loop, int64_t pauseMs = kExitPauseMs);
  // The windows and the substitute probe go (the destructor does it too).
  void close_windows();

  const Tprogram_options& options() const { return options_; }
  // Null before create_windows and after close_windows.
  TFmain* window() const { return window_.get(); }
  TSignalForm* signal_form() const { return signalForm_.get(); }
  // The substitute probe, null without one; its COM number, 0 without one.
  Tcli_simulated_probe* simulated_probe() const { return probe_.get(); }
  int simulated_com() const { return simulatedCom_; }

 private:
  Tmaster& master_;                              // the application controller
  Tsetup& setup_;                                // stations, COM entries, folders
  Tprogram_options options_;                     // the command line
  std::unique_ptr<Tcli_simulated_probe> probe_;  // --simulate's probe, or null
  int simulatedCom_ = 0;                         // its COM number, 0 when none
  std::unique_ptr<Tbench_sim> bench_;            // --simulate's bench in variant 5, or null
  std::string simulatedText_;                    // its description in the Com port list
  std::unique_ptr<TFmain> window_;               // the main window, or null
  std::unique_ptr<TSignalForm> signalForm_;      // the dispatch window, or null
};

// The program: steps 1 to 7 above. Returns the exit code.
int run_lumeda(int argc, char** argv);
