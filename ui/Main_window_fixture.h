// The fixture of the main window's tests: the real master with its own
// setup, a virtual event loop, the log captured, optionally the substitute
// probe on a simulated serial line "COM7", and the window of a product
// variant. The window's Qt timers are stopped: tests call OnTimer and
// OnTimer2Hz themselves, so nothing depends on wall-clock time. The
// window's other windows (station choice, dialogs, GSM console, ...) are
// complete types here, for tests that reach them through the window.
//
// Test code only (included by ui/*_test.cpp).
#pragma once

// The project's headers first: some of them use names that Qt defines as
// macros ("slots").
#include "app/Cli_device.h"
#include "app/Master.h"
#include "app/Setup.h"
#include "core/Event_loop_virtual.h"
#include "core/Event_queue.h"
#include "core/Log_capture.h"
#include "sim/Serial_resource_sim.h"
#include "ui/About_window.h"
#include "ui/Ask_dialogs.h"
#include "ui/Download_select.h"
#include "ui/Gsm_console.h"
#include "ui/Log_memo.h"
#include "ui/Main_window.h"
#include "ui/Pending_window.h"
#include "ui/Progress_window.h"
#include "ui/Rfu_window.h"
#include "ui/Station_select.h"
#include "ui/Test_app.h"
#include "ui/Text_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

// Runs after the fixture's members are gone: the entries their destruction
// left in the process-wide event queue (purged, or posted while closing) are
// taken out, so that the next test starts with an empty queue.
struct Tevent_queue_drain {
  ~Tevent_queue_drain() {
    while (eventQueue().deliverNext()) {
    }
  }
};

class Tmain_window_fixture : public ::testing::Test, private Tevent_queue_drain {
 protected:
  static constexpr int64_t kLongWaitMs = 10 * 60 * 1000;
  static constexpr const char* kSuccessLine = "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS";

  Tmain_window_fixture() : folder(makeFolder()), master(setup) {
    testApp();
    // Downloads and their measures files go to a folder of the test.
    if (folder.empty()) {
      ADD_FAILURE() << "no temporary folder";
    } else {
      std::filesystem::create_directories(folder + "/bin");
      std::filesystem::create_directories(folder + "/xml");
      master.set("path_bin", (folder + "/bin").c_str());
      master.set("path_xml", (folder + "/xml").c_str());
    }
    master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    // The module's tick: the master's own one-second clock, as in the program.
    master.start_clock();
  }
  ~Tmain_window_fixture() override {
    window.reset();
    master.set_ui(nullptr);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  static std::string makeFolder() {
    char pattern[] = "/tmp/lumeda_window_XXXXXX";
    const char* made = mkdtemp(pattern);
    return made != nullptr ? made : "";
  }

  // The window of a variant, installed as the master's user interface and
  // started as the program's deferred start-up step does.
  TFmain& openWindow(int variant, int subVariant = 0) {
    window = std::make_unique<TFmain>(master, variant, subVariant);
    master.set_ui(window.get());
    window->main_start();
    window->findChild<QTimer*>("Timer1")->stop();
    window->findChild<QTimer*>("Timer2")->stop();
    return *window;
  }

  // The substitute probe on "COM7".
  void addProbe() {
    probe = std::make_unique<Tcli_simulated_probe>("COM7", false, 0, Tcli_simulated_probe::defaultConfig());
    ASSERT_TRUE(probe->ready());
  }

  bool waitIdle() { return loop.runUntil([&] { return !master.busy(); }, kLongWaitMs); }

  // Connects the master to the probe on COM7 (the Com port page's way).
  void connectProbe() {
    ASSERT_FALSE(master.start_connect_com(7));
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  }

  template <class T>
  T* find(const char* name) const {
    T* w = window->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // The next modal dialog is answered once it is open: `act` gets it.
  static void answerNextDialog(std::function<void(QWidget*)> act, int attempts = 100) {
    QTimer::singleShot(0, [act, attempts] {
      if (QWidget* dialog = QApplication::activeModalWidget()) {
        act(dialog);
      } else if (attempts > 0) {
        answerNextDialog(act, attempts - 1);
      }
    });
  }
  // The number dialogs: types `text` and presses OK, or presses Cancel.
  static void typeIntoNextDialog(const QString& text, bool ok = true) {
    answerNextDialog([text, ok](QWidget* dialog) {
      dialog->findChild<QLineEdit*>("ed_SNR")->setText(text);
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
    });
  }
  // A message box: presses the button of `which`.
  static void answerNextMessageBox(QMessageBox::StandardButton which) {
    answerNextDialog([which](QWidget* dialog) {
      if (auto* box = qobject_cast<QMessageBox*>(dialog)) box->button(which)->click();
    });
  }

  // The lines logged so far, in the memo (the tests capture the log instead
  // of installing the memo as the log sink).
  void showLogInMemo() {
    for (const std::string& line : log.lines()) window->memo().appendLine(line.c_str());
    window->memo().flushPending();
  }

  // Saves a picture of the window for review under the build folder.
  void saveScreenshot(const char* name) {
    window->show();
    QCoreApplication::processEvents();
    const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
    QDir().mkpath(shots);
    EXPECT_TRUE(window->grab().save(shots + "/" + name + ".png"));
  }

  Tevent_loop_virtual loop;
  Tlog_capture log;
  std::string folder;  // the test's files, removed at the end ("" when none could be made)
  Tsetup setup;
  Tmaster master;
  std::unique_ptr<Tcli_simulated_probe> probe;
  std::unique_ptr<TFmain> window;
};
