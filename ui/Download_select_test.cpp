// The download choice: the triple of each button, the reading of its edits
// ("Range" with a count that is not a number), cancelling, and the choice
// reaching the master from the main window's download command.
#include "ui/Main_window_fixture.h"

#include "ui/Download_select.h"
#include "ui/Progress_window.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <optional>
#include <string>

namespace {

// Builds on the main window fixture for answerNextDialog, which this file uses to act on the
// dialog from inside the nested event loop that download_select_ask runs.
class DownloadSelectTest : public Tmain_window_fixture {
 protected:
  // Runs the dialog with the edits set and presses `button` once it is open.
  static std::optional<Tdownload_choice> choose(TFdowload_select& dialog, const QString& start,
                                                const QString& count, const char* button) {
    // The edits are set before asking because the buttons read them only when clicked; one dialog
    // is reused across cases, so each case overwrites both texts.
    dialog.start_edit()->setText(start);
    dialog.count_edit()->setText(count);
    const QString name = button;
    // The lambda takes the button name by value because it runs later, once the modal dialog is
    // open, after this call has moved on into download_select_ask.
    answerNextDialog([name](QWidget* open) { open->findChild<QPushButton*>(name)->click(); });
    return dialog.download_select_ask();
  }
};

TEST_F(DownloadSelectTest, EachButtonGivesItsTriple) {
  TFdowload_select dialog;
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Download select");
  EXPECT_EQ(dialog.start_edit()->text().toStdString(), "0");
  EXPECT_EQ(dialog.count_edit()->text().toStdString(), "100");
  struct Tcase {
    const char* button;
    const char* caption;
    const char* start;
    const char* count;
    std::optional<Tdownload_choice> choice;
  };
  // The edit cases trace readEditUnsigned: "abc" gives count 0, "  +4096xyz" skips blanks and sign
  // and stops at x, giving 4096, "12 34" stops at the blank, giving 12, "-5" gives 0 and
  // "99999999999" is held at 4294967295.
  const Tcase cases[] = {
      {"bt_all", "Download All", "1000", "50", Tdownload_choice{0, 0, false}},
      {"bt_up_to", "up to the end", "1000", "50", Tdownload_choice{1000, 0, false}},
      {"bt_range", "Range", "1000", "50", Tdownload_choice{1000, 50, false}},
      {"bt_range", "Range", "1000", "abc", Tdownload_choice{1000, 0, false}},
      {"bt_range", "Range", "  +4096xyz", "12 34", Tdownload_choice{4096, 12, false}},
      {"bt_range", "Range", "-5", "99999999999", Tdownload_choice{0, 4294967295u, false}},
      {"Button1", "Incremental", "1000", "50", Tdownload_choice{0, 0, true}},
      {"bt_cancel", "Cancel", "1000", "50", std::nullopt},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " " + c.start + " " + c.count);
    EXPECT_EQ(dialog.findChild<QPushButton*>(c.button)->text().toStdString(), c.caption);
    EXPECT_EQ(choose(dialog, c.start, c.count, c.button), c.choice);
    // Every button, Cancel included, must leave the dialog hidden, or the next case's ask would
    // start from an open dialog.
    EXPECT_FALSE(dialog.isVisible());
    // A cancel yields no choice, so last_choice is compared only when the case expects one.
    if (c.choice) {
      EXPECT_EQ(dialog.last_choice(), *c.choice);
    }
  }
  EXPECT_EQ(dialog.findChild<QLabel*>("Label1")->text().toStdString(), "Start Address");
  EXPECT_EQ(dialog.findChild<QLabel*>("Label2")->text().toStdString(), "Count");
}

TEST_F(DownloadSelectTest, EnterChoosesNothingEscapeCancelsAndTheStartAddressCanBePreset) {
  TFdowload_select dialog;
  bool stillOpen = false;
  answerNextDialog([&stillOpen](QWidget* open) {
    auto* count = open->findChild<QLineEdit*>("ed_count");
    // Enter goes to the count edit while the dialog is open; with no default button it must leave
    // the dialog visible, and only the following Escape ends the ask.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(count, &enter);
    stillOpen = open->isVisible();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(count, &escape);
  });
  EXPECT_EQ(dialog.download_select_ask(), std::nullopt);
  EXPECT_TRUE(stillOpen) << "Enter after typing a count starts no download";
  // The preset is written after the dialog has closed and is checked as plain decimal text.
  dialog.download_select_set_start(8192);
  EXPECT_EQ(dialog.start_edit()->text().toStdString(), "8192");
}

// A plain test with no fixture: readEditUnsigned needs no window, only text in and a number out.
TEST(DownloadSelect, EditsReadAsCDecimalNumbersKeptInTheAddressRange) {
  const std::pair<std::string, uint32_t> cases[] = {
      {"0", 0},          {"100", 100},        {"  42", 42},  {"+7", 7},      {"12abc", 12},
      {"abc", 0},        {"", 0},             {"-1", 0},     {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},            {"99999999999999999999999", 4294967295u},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(readEditUnsigned(text), value);
  }
}

// Goes through the main window's download action with a connected probe, so the range typed in the
// dialog must reach the master and show up as the byte count in the progress window.
TEST_F(DownloadSelectTest, TheRangeChosenIsWhatTheProbeIsAskedFor) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  answerNextDialog([](QWidget* dialog) {
    dialog->findChild<QLineEdit*>("ed_start_download")->setText("1024");
    dialog->findChild<QLineEdit*>("ed_count")->setText("2048");
    dialog->findChild<QPushButton*>("bt_range")->click();
  });
  find<QAction>("Downloadall1")->trigger();
  EXPECT_TRUE(log.has("START   : download"));
  // The result and the progress text are checked only after waitIdle reports that the download has
  // finished.
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.operation_result(), Tmaster::kSuccess);
  EXPECT_EQ(w.download_choice().last_choice(), (Tdownload_choice{1024, 2048, false}));
  EXPECT_TRUE(w.progress_window().text().startsWith("INFO    : Downloading 2048 bytes"))
      << w.progress_window().text().toStdString();
  // Cancel starts nothing.
  log.clear();
  answerNextDialog([](QWidget* dialog) { dialog->findChild<QPushButton*>("bt_cancel")->click(); });
  find<QAction>("Downloadall1")->trigger();
  EXPECT_FALSE(log.has("START   : download"));
}

TEST_F(DownloadSelectTest, Screenshot) {
  testApp();
  TFdowload_select dialog;
  dialog.show();
  // Processing events once lets the shown dialog lay itself out and paint before grab captures it.
  QCoreApplication::processEvents();
  const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
  // mkpath creates the screenshot folder when it is missing, so the save that follows has
  // somewhere to write.
  QDir().mkpath(shots);
  EXPECT_TRUE(dialog.grab().save(shots + "/download_choice.png"));
  dialog.hide();
}

}  // namespace
