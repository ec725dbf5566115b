// The GSM console: the interpreter of the modem's lines, the countdowns in
// the main window's seconds, and its commands reaching the substitute probe.
#include "ui/Main_window_fixture.h"

#include "ui/Gsm_console.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <string>
#include <vector>

namespace {

using GsmConsoleTest = Tmain_window_fixture;
using Kind = Tgsm_dump::Tkind;

// Passes the string's own bytes and size, not a NUL-terminated length, so embedded NULs and line
// ends reach the interpreter unchanged.
Tgsm_dump dump(const std::string& line) {
  return interpret_gsm_dump(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

// Each case checks kind, value and log together. Several lines share a state code: "+CREG: 0,3"
// and "+CREG: 0,4" both give 17 although their logs differ. "GSM POWER OFF" logs a text that is
// not the line itself.
TEST(GsmDump, EachKnownLineLogsItsTextAndGivesItsState) {
  struct Tcase {
    const char* line;
    Kind kind;
    int value;
    const char* log;
  };
  // Traced: "+cpin: ready\r\n" loses its CR LF, matches "+CPIN: READY" without regard to case and
  // logs the table's upper-case text. "+CSQ: 99999999999999" is expected to stop at the int
  // maximum. A bare "+CSQ:" gives 0.
  const Tcase cases[] = {
      {"+CPIN: SIM PIN", Kind::kModemState, 1, "GSM dump : +CPIN: SIM PIN (attente code PIN)"},
      {"+CPIN: SIM PUK", Kind::kModemState, 2, "GSM dump : +CPIN: SIM PUK (carte bloquée)"},
      {"+CPIN: READY", Kind::kModemState, 3, "GSM dump : +CPIN: READY (PIN ok)"},
      {"+cpin: ready\r\n", Kind::kModemState, 3, "GSM dump : +CPIN: READY (PIN ok)"},
      {"+CREG: 0,0", Kind::kModemState, 14, "GSM dump : +CREG: 0,0 (cherche réseau)"},
      {"+CREG: 0,1", Kind::kModemState, 15, "GSM dump : +CREG: 0,1 (réseau ok)"},
      {"+CREG: 0,2", Kind::kModemState, 16, "GSM dump : +CREG: 0,2 (cherche réseau)"},
      {"+CREG: 0,3", Kind::kModemState, 17, "GSM dump : +CREG: 0,3 (réseau refusé !)"},
      {"+CREG: 0,4", Kind::kModemState, 17, "GSM dump : +CREG: 0,4 (cherche réseau)"},
      {"+CREG: 0,5", Kind::kModemState, 18, "GSM dump : +CREG: 0,5 (réseau OK, roaming)"},
      {"+UREG: 0,1", Kind::kModemState, 20, "GSM dump : +UREG: 0,1 (GPRS)"},
      {"+UREG: 0,2", Kind::kModemState, 20, "GSM dump : +UREG: 0,2 (GPRS)"},
      {"+UREG: 0,3", Kind::kModemState, 21, "GSM dump : +UREG: 0,3 (3G)"},
      {"+UREG: 0,6", Kind::kModemState, 21, "GSM dump : +UREG: 0,6 (3G)"},
      {"+UREG: 0,7", Kind::kModemState, 22, "GSM dump : +UREG: 0,7 (4G)"},
      {"+UREG: 0,8", Kind::kModemState, 20, "GSM dump : +UREG: 0,8 (2G)"},
      {"+UREG: 0,9", Kind::kModemState, 20, "GSM dump : +UREG: 0,9 (2G)"},
      {"GPRS CONNECTING", Kind::kModemState, 34, "GSM dump : GPRS CONNECTING (cherche serveur)"},
      {"GPRS CONNECTED", Kind::kModemState, 33, "GSM dump : GPRS CONNECTED (connecté au serveur)"},
      {"GPRS DONE", Kind::kModemState, 35, "GSM dump : GPRS DONE (terminé)"},
      {"GSM power on", Kind::kModemState, 40, "GSM dump : GSM power on"},
      {"GSM POWER OFF", Kind::kModemState, 41, "GSM dump : power off"},
      // The signal: a prefix, case ignored, blanks skipped, "," ends it.
      {"+CSQ: 17,99", Kind::kSignal, 17, "GSM dump : +CSQ: 17"},
      {"+csq: 17,99", Kind::kSignal, 17, "GSM dump : +CSQ: 17"},
      {"+CSQ:99,99", Kind::kSignal, 99, "GSM dump : +CSQ: 99"},
      {"+CSQ: -3", Kind::kSignal, -3, "GSM dump : +CSQ: -3"},
      {"+CSQ:", Kind::kSignal, 0, "GSM dump : +CSQ: 0"},
      {"+CSQ: 99999999999999", Kind::kSignal, 2147483647, "GSM dump : +CSQ: 2147483647"},
      // A whole-line compare: more after a known line is another line.
      {"+CPIN: READY2", Kind::kUnknown, 0, "GSM dump : +CPIN: READY2"},
      {"ERROR", Kind::kUnknown, 0, "GSM dump : ERROR"},
      {"+CSQ", Kind::kUnknown, 0, "GSM dump : +CSQ"},
      // Shorter than three bytes, without the line end: ignored.
      {"OK", Kind::kIgnored, 0, ""},
      {"OK\r\n", Kind::kIgnored, 0, ""},
      {"", Kind::kIgnored, 0, ""},
  };
  // SCOPED_TRACE adds the input line to any failure message, so a failing row can be identified
  // inside the loop.
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.line);
    const Tgsm_dump d = dump(c.line);
    EXPECT_EQ(d.kind, c.kind);
    EXPECT_EQ(d.value, c.value);
    EXPECT_EQ(d.log, c.log);
  }
  // A NUL ends the line; a long line is cut to 120 bytes.
  EXPECT_EQ(dump(std::string("AB\0CDEF", 7)).kind, Kind::kIgnored);
  // In the line above, the NUL after "AB" leaves 2 bytes, which is fewer than 3, so the line is
  // ignored. Here 300 bytes are cut to the 120-byte limit before being logged as unknown.
  EXPECT_EQ(dump(std::string(300, 'x')).log, "GSM dump : " + std::string(120, 'x'));
  // A null pointer is ignored even when the length it comes with is nonzero.
  EXPECT_EQ(interpret_gsm_dump(nullptr, 5).kind, Kind::kIgnored);
}

TEST_F(GsmConsoleTest, ModemLinesAreLoggedAndShownOnTheIndicators) {
  TFmain& w = openWindow(1);
  // Feeds raw bytes through the main window's gsm_dump_line, so the interpreter, the log, the
  // signal images and the console all see the same line.
  auto line = [&](const std::string& l) { w.gsm_dump_line(reinterpret_cast<const uint8_t*>(l.data()), l.size()); };
  line("+csq: 17,99");
  EXPECT_TRUE(log.has("GSM dump : +CSQ: 17"));
  // A signal of 17 must make kImgCsq4 visible.
  EXPECT_FALSE(w.image(TFmain::kImgCsq4)->isHidden()) << "17 shows the fifth signal image";
  // The log is cleared so that the size check counts only what "OK\r\n" logs; stripped of its line
  // end it is 2 bytes, so it is ignored.
  log.clear();
  line("OK\r\n");
  EXPECT_EQ(log.size(), 0u);
  // The console still keeps the ignored "OK" (without its line end), as the final comparison
  // shows.
  line("ERROR");
  EXPECT_TRUE(log.has("GSM dump : ERROR"));
  // The console shows the lines as they came, one per line.
  EXPECT_EQ(w.gsm_console().lines().toStdString(), "+csq: 17,99\nOK\nERROR");
}

TEST_F(GsmConsoleTest, CountdownsShowFiveFiveFourThreeTwoOneThenDisappear) {
  TFmain& w = openWindow(1);
  TFgsm_console& console = w.gsm_console();
  QLabel* powerOn = console.countdown_label(TFgsm_console::kPowerOn);
  QLabel* powerOff = console.countdown_label(TFgsm_console::kPowerOff);
  ASSERT_NE(powerOn, nullptr);
  EXPECT_EQ(powerOn->objectName().toStdString(), "GSM_power_on_wait_timeout");
  EXPECT_TRUE(powerOn->isHidden());

  // Power-on logs two lines and shows its label at "Wait: 5 sec" at once, before any tick.
  console.findChild<QPushButton*>("Button19")->click();  // GSM power On
  EXPECT_TRUE(log.has("START   : GSM POWER ON"));
  EXPECT_TRUE(log.has("GSM is booting up, please wait at least 5 seconds"));
  EXPECT_FALSE(powerOn->isHidden());
  EXPECT_EQ(powerOn->text().toStdString(), "Wait: 5 sec");

  // Each second of the main window's timer; a second countdown starts one
  // second later and runs on its own.
  std::vector<std::string> onTexts;
  std::vector<std::string> offTexts;
  // Traced for power-on: tick 1 shows 5 with the counter going to 4; ticks 2 to 5 show 4, 3, 2, 1;
  // at tick 6 the counter is 0, so the label is hidden and the counter reset.
  for (int second = 1; second <= 7; ++second) {
    w.OnTimer();
    // The power-off click comes after that second's tick, so its first decrement happens a second
    // later and its texts lag power-on's by one entry.
    if (second == 1) console.findChild<QPushButton*>("Button28")->click();  // Power OFF
    onTexts.push_back(powerOn->isHidden() ? "hidden" : powerOn->text().toStdString());
    offTexts.push_back(powerOff->isHidden() ? "hidden" : powerOff->text().toStdString());
  }
  EXPECT_EQ(onTexts, (std::vector<std::string>{"Wait: 5 sec", "Wait: 4 sec", "Wait: 3 sec", "Wait: 2 sec",
                                               "Wait: 1 sec", "hidden", "hidden"}));
  EXPECT_EQ(offTexts, (std::vector<std::string>{"Wait: 5 sec", "Wait: 5 sec", "Wait: 4 sec", "Wait: 3 sec",
                                                "Wait: 2 sec", "Wait: 1 sec", "hidden"}));
  // A finished countdown is inactive and back at 5, ready to start again.
  EXPECT_FALSE(console.countdown_active(TFgsm_console::kPowerOn));
  EXPECT_EQ(console.countdown_counter(TFgsm_console::kPowerOn), 5);

  // Started again while running: only the label is rewritten, the count
  // goes on.
  console.findChild<QPushButton*>("Button8")->click();  // AT OFF
  // After the AT OFF click, the first tick shows 5 (counter to 4) and the second shows 4 (counter
  // to 3).
  w.OnTimer();
  w.OnTimer();
  QLabel* atOff = console.countdown_label(TFgsm_console::kAtOff);
  EXPECT_EQ(atOff->text().toStdString(), "Wait: 4 sec");
  // Starting a running countdown again only rewrites its label to 5; the counter stays at 3, so
  // the next tick shows 3.
  console.findChild<QPushButton*>("Button8")->click();
  EXPECT_EQ(atOff->text().toStdString(), "Wait: 5 sec");
  w.OnTimer();
  EXPECT_EQ(atOff->text().toStdString(), "Wait: 3 sec");
  // "AT OFF" of the right column counts on the label beside "GSM hard reset".
  console.findChild<QPushButton*>("Button23")->click();
  // Button23 starts the reset countdown, not the AT-off one, and the label beside it becomes
  // visible.
  EXPECT_FALSE(console.countdown_label(TFgsm_console::kReset)->isHidden());
  EXPECT_TRUE(console.countdown_active(TFgsm_console::kReset));
}

TEST_F(GsmConsoleTest, CommandsReachTheProbeAsConsoleTextsAndControls) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  TFgsm_console& console = w.gsm_console();
  // Edit9 starts with a designed PIN command, which Button12 sends.
  EXPECT_EQ(console.findChild<QLineEdit*>("Edit9")->text().toStdString(), "AT+CPIN=\"7315\"");
  // Edit4 is changed before the click, because a command reads its edit at the moment it is
  // clicked.
  console.findChild<QLineEdit*>("Edit4")->setText("AT+IPR=115200");
  struct Tstep {
    const char* button;
    const char* sent;  // console text the probe gets, or null
    int control;       // control type the probe gets, or -1
  };
  const Tstep steps[] = {
      {"Button9", "AT+CSQ\r", -1},          {"Button12", "AT+CPIN=\"7315\"\r", -1},
      {"Button4", "AT+IPR=115200\r", -1},   {"Button13", "AT+IFC?\r", -1},
      {"Button16", "AT&K?\r", -1},          {"Button18", "AT+CPWROFF\r", -1},
      {"Button19", nullptr, 241},           {"Button27", nullptr, 243},
      {"Button20", nullptr, 240},           {"Button24", nullptr, 242},
  };
  for (const Tstep& s : steps) {
    SCOPED_TRACE(s.button);
    // Counts are taken before each click so that a new entry is detected even when an earlier step
    // sent the same text.
    const size_t texts = probe->probe().stats().console.size();
    const size_t controls = probe->probe().stats().controls.size();
    auto* button = console.findChild<QPushButton*>(s.button);
    ASSERT_NE(button, nullptr);
    button->click();
    // Console texts reach the probe asynchronously and are waited for with runUntil. Controls are
    // checked as soon as waitIdle returns, and exactly one new one must be present.
    ASSERT_TRUE(waitIdle());
    if (s.sent != nullptr) {
      ASSERT_TRUE(loop.runUntil([&] { return probe->probe().stats().console.size() > texts; }, kLongWaitMs));
      EXPECT_EQ(probe->probe().stats().console.back(), s.sent);
    }
    if (s.control >= 0) {
      ASSERT_EQ(probe->probe().stats().controls.size(), controls + 1);
      EXPECT_EQ(probe->probe().stats().controls.back(), s.control);
    }
  }
  // The modem's answer comes back as a GSM dump line.
  probe->probe().sendConsoleData({'B', '+', 'C', 'S', 'Q', ':', ' ', '2', '6', ',', '9', '9'});
  // Logging "+CSQ: 26" shows that the leading 'B' byte does not reach the interpreter; otherwise
  // the line would miss the "+CSQ:" prefix and be logged as unknown.
  ASSERT_TRUE(loop.runUntil([&] { return log.has("GSM dump : +CSQ: 26"); }, kLongWaitMs));
  // A signal of 26 must make kImgCsq5 visible.
  EXPECT_FALSE(w.image(TFmain::kImgCsq5)->isHidden());
}

TEST_F(GsmConsoleTest, PagesAndScreenshot) {
  TFmain& w = openWindow(1);
  TFgsm_console& console = w.gsm_console();
  auto* pages = console.findChild<QTabWidget*>("PageControl1");
  ASSERT_NE(pages, nullptr);
  ASSERT_EQ(pages->count(), 3);
  EXPECT_EQ(pages->tabText(0).toStdString(), "GSM Information");
  EXPECT_EQ(pages->tabText(1).toStdString(), "GSM Factory Settings");
  EXPECT_EQ(pages->tabText(2).toStdString(), "GSM Check settings");
  // These two buttons start hidden even on a newly created console.
  EXPECT_TRUE(console.findChild<QPushButton*>("Button16")->isHidden());
  EXPECT_TRUE(console.findChild<QPushButton*>("Button17")->isHidden());
  // The arguments are (top, left), so top 100 and left 50 end up as position x 50, y 100.
  console.gsm_console_toggle(100, 50);
  EXPECT_TRUE(console.isVisible());
  EXPECT_EQ(console.pos(), QPoint(50, 100));
  // The second page is shown and power-on started so that the screenshot includes a visible
  // countdown label.
  pages->setCurrentIndex(1);
  console.findChild<QPushButton*>("Button19")->click();
  QCoreApplication::processEvents();
  // mkpath creates the screenshots folder under the build directory when it is missing, so that
  // save can write the file.
  const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(console.grab().save(shots + "/gsm_console.png"));
  // Because the console is visible, toggling hides it whatever position is passed.
  console.gsm_console_toggle(0, 0);
  EXPECT_FALSE(console.isVisible());
}

}  // namespace
