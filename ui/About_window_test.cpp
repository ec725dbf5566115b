// The About window, the splash window's start-up timer and the text window.
#include "ui/Main_window_fixture.h"

#include "ui/About_window.h"
#include "ui/Text_window.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <string>

namespace {

using SmallWindowsTest = Tmain_window_fixture;

// Goes through the main window's menu action rather than calling about_show() directly, then
// checks every caption and that OK hides the window.
TEST_F(SmallWindowsTest, AboutShowsTheBuildAndTheAddressAndOkHidesIt) {
  TFmain& w = openWindow(7);
  TFabout& about = w.about_window();
  EXPECT_FALSE(about.isVisible());
  find<QAction>("AboutKorvalune1")->trigger();
  ASSERT_TRUE(about.isVisible());
  EXPECT_EQ(about.windowTitle().toStdString(), "About us");
  EXPECT_EQ(about.findChild<QLabel*>("Label1")->text().toStdString(), "Visit us at");
  EXPECT_EQ(about.findChild<QLabel*>("lb_web")->text().toStdString(), TFabout::kWebAddress);
  EXPECT_EQ(about.findChild<QLabel*>("lb_date")->text().toStdString(), "Avr 17 2019");
  EXPECT_EQ(about.findChild<QLabel*>("lb_time")->text().toStdString(), "08:49:27");
  // Only checks that a picture was set, not what it shows.
  EXPECT_FALSE(about.findChild<QLabel*>("Image1")->pixmap().isNull());
  // Lets pending layout and paint events run, so grab() captures the finished window.
  QCoreApplication::processEvents();
  // The screenshot goes under the build directory; mkpath creates the folder when it is missing.
  const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(about.grab().save(shots + "/about_window.png"));
  about.findChild<QPushButton*>("bt_ok")->click();
  EXPECT_FALSE(about.isVisible());
}

TEST_F(SmallWindowsTest, TheSplashIsNeverShownAndItsTimerRunsTheStartUpOnce) {
  TFmain& w = openWindow(1);
  TFsplash& splash = w.splash();
  EXPECT_FALSE(splash.isVisible());
  EXPECT_EQ(splash.timer()->interval(), TFsplash::kStartMs);
  EXPECT_TRUE(splash.timer()->isSingleShot());
  int runs = 0;
  // Due at the next turn of the Qt loop, so the test does not wait.
  splash.timer()->setInterval(0);
  // start() only arms the timer, so the action cannot have run yet.
  splash.start([&runs] { ++runs; });
  EXPECT_EQ(runs, 0) << "nothing before the loop runs";
  // Up to 100 loop turns, stopping as soon as the action has run.
  for (int turn = 0; turn < 100 && runs == 0; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(splash.timer()->isActive());
  EXPECT_FALSE(splash.isVisible());
  // A further turn must not run the action again: it was taken out of startUp_, and the timer
  // fires only once.
  QCoreApplication::processEvents();
  EXPECT_EQ(runs, 1);
}

TEST_F(SmallWindowsTest, TheTextWindowShowsTheWholeTextAsItIs) {
  TFmain& w = openWindow(1);
  TFtext& text = w.text_window();
  EXPECT_EQ(text.windowTitle().toStdString(), "Ftext");
  // The markup and the ampersand must come back unchanged, which shows the window keeps plain
  // text.
  w.text_window_set("<SETUP>\n  <A value=\"1 & 2\"/>\n</SETUP>");
  EXPECT_EQ(text.text().toStdString(), "<SETUP>\n  <A value=\"1 & 2\"/>\n</SETUP>");
  EXPECT_FALSE(text.isVisible());
  text.text_window_show();
  EXPECT_TRUE(text.isVisible());
  // Each text replaces the last one; hidden and shown again it keeps it.
  w.text_window_set("second");
  text.hide();
  text.text_window_show();
  EXPECT_EQ(text.text().toStdString(), "second");
  // A null text leaves the window empty.
  w.text_window_set(nullptr);
  EXPECT_EQ(text.text().toStdString(), "");
  text.hide();
}

}  // namespace
