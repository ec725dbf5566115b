// The transfer progress and pending-operation windows: the bytes, rate and
// time left of a transfer in virtual time, a real download from the
// substitute probe, the pending window's count and both Cancel buttons.
#include "ui/Main_window_fixture.h"

#include "sim/Probe_sim.h"
#include "ui/Pending_window.h"
#include "ui/Progress_window.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <string>

namespace {

// Adds to the main-window fixture a probe whose output is paced, so a download takes measurable
// time and the window can be caught part way through.
class ProgressWindowTest : public Tmain_window_fixture {
 protected:
  // The substitute probe on "COM7", sending its flash no faster than a
  // line of 38400 baud carries it (3840 bytes a second), connected.
  void connectPacedProbe() {
    // Only the line rate and pacing differ from the default configuration; at 38400 baud the bytes
    // arrive at most 3840 a second.
    Tprobe_sim_config config = Tcli_simulated_probe::defaultConfig();
    config.lineRate = 38400;
    config.paceOutput = true;
    probe = std::make_unique<Tcli_simulated_probe>("COM7", false, 0, config);
    // An ASSERT in a void helper returns only from the helper, so connectProbe is skipped when the
    // probe is not ready.
    ASSERT_TRUE(probe->ready());
    connectProbe();
  }
};

// Each row is traced through transferFigures. For example, 7680 of 38400 bytes in 2000 ms gives
// 3840 bytes/s, leaving 30720 bytes, which is 8 s, shown as "00:08". Likewise, 3001 bytes left at
// 1000 bytes/s is 3.001 s, shown as "00:04" because the time left rounds up.
TEST(TransferFigures, RateAndTimeLeftFromTheBytesAndTheTimeSoFar) {
  struct Tcase {
    const char* what;
    uint32_t done, total;
    int64_t elapsedMs;
    const char* bytes;
    const char* rate;
    const char* timeLeft;
  };
  // In the long rows, 3999000 bytes left at 1000 bytes/s is 3999 s, shown as "1:06:39". 4294967294
  // bytes left at 1 byte/s is 1193046 h 28 min 14 s, so the hours field grows past two digits.
  // When done equals total, the time left reads "00:00" even while the rate is "-".
  const Tcase cases[] = {
      {"nothing yet", 0, 38400, 5000, "0 / 38400 bytes", "-", "-"},
      {"under a second", 500, 38400, 999, "500 / 38400 bytes", "-", "-"},
      {"a fifth in two seconds", 7680, 38400, 2000, "7680 / 38400 bytes", "3840 bytes/s", "00:08"},
      {"rounded up", 1000, 4001, 1000, "1000 / 4001 bytes", "1000 bytes/s", "00:04"},
      {"done", 38400, 38400, 10000, "38400 / 38400 bytes", "3840 bytes/s", "00:00"},
      {"done at once", 100, 100, 0, "100 / 100 bytes", "-", "00:00"},
      {"more than asked counts as done", 200, 100, 2000, "100 / 100 bytes", "50 bytes/s", "00:00"},
      {"over an hour left", 1000, 4000000, 1000, "1000 / 4000000 bytes", "1000 bytes/s", "1:06:39"},
      {"the largest transfer", 1, 4294967295u, 1000, "1 / 4294967295 bytes", "1 bytes/s", "1193046:28:14"},
      {"nothing to transfer", 0, 0, 3000, "0 / 0 bytes", "-", "00:00"},
  };
  for (const Tcase& c : cases) {
    // SCOPED_TRACE adds the row's name to each failing expectation's message.
    SCOPED_TRACE(c.what);
    const Ttransfer_figures f = transferFigures(c.done, c.total, c.elapsedMs);
    EXPECT_EQ(f.bytes, c.bytes);
    EXPECT_EQ(f.rate, c.rate);
    EXPECT_EQ(f.timeLeft, c.timeLeft);
  }
}

// The window reads the fixture's virtual clock, so loop.advance sets the elapsed time exactly.
TEST_F(ProgressWindowTest, TheFiguresFollowTheProgramClock) {
  TFprogress window(master);
  EXPECT_EQ(window.windowTitle().toStdString(), "Transfer progress monitor");
  window.progress_show("Downloading 38400 bytes");
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.text().toStdString(), "Downloading 38400 bytes");
  // Zero bytes right after progress_show: no rate yet.
  window.progress_bytes(0, 38400);
  EXPECT_EQ(window.rate_text().toStdString(), "-");
  // Two virtual seconds and 7680 bytes is the table's "a fifth in two seconds" row.
  loop.advance(2000);
  window.progress_set(20);
  window.progress_bytes(7680, 38400);
  EXPECT_EQ(window.percent(), 20);
  EXPECT_EQ(window.bytes_text().toStdString(), "7680 / 38400 bytes");
  EXPECT_EQ(window.rate_text().toStdString(), "3840 bytes/s");
  EXPECT_EQ(window.time_left_text().toStdString(), "00:08");
  // Pending events are handled first so the grab sees the window laid out and painted.
  QCoreApplication::processEvents();
  // Screenshots go under the build folder; mkpath creates it when missing and also succeeds when
  // it exists.
  const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(window.grab().save(shots + "/progress_window.png"));
  // Shown again, it starts from nothing and from now.
  loop.advance(60000);
  // A null text keeps Label1's previous text while the gauge and figures restart; the 60 s
  // advanced before this no longer count toward the rate.
  window.progress_show(nullptr);
  EXPECT_EQ(window.text().toStdString(), "Downloading 38400 bytes");
  EXPECT_EQ(window.percent(), 0);
  EXPECT_EQ(window.rate_text().toStdString(), "-");
  loop.advance(1000);
  // One second after the new show, 3840 bytes leaves 34560 bytes at 3840 bytes/s, which is 9 s.
  window.progress_bytes(3840, 38400);
  EXPECT_EQ(window.rate_text().toStdString(), "3840 bytes/s");
  EXPECT_EQ(window.time_left_text().toStdString(), "00:09");
  // 250 is clamped, so the gauge reads 100.
  window.progress_set(250);
  EXPECT_EQ(window.percent(), 100);
  window.progress_hide();
  EXPECT_FALSE(window.isVisible());
}

// Runs a real "Download all" against the paced probe and reads the figures part way through and
// again at the end.
TEST_F(ProgressWindowTest, ADownloadFromTheProbeShowsItsBytesRateAndTimeLeft) {
  TFmain& w = openWindow(1);
  connectPacedProbe();
  // The dialog the download opens next is answered with its bt_all button.
  answerNextDialog([](QWidget* dialog) { dialog->findChild<QPushButton*>("bt_all")->click(); });
  find<QAction>("Downloadall1")->trigger();
  TFprogress& progress = w.progress_window();
  ASSERT_TRUE(loop.runUntil([&] { return progress.isVisible(); }, kLongWaitMs));
  // Part way: some bytes, a rate, a time left.
  ASSERT_TRUE(loop.runUntil([&] { return progress.percent() >= 60 && progress.percent() < 100; }, kLongWaitMs));
  ASSERT_TRUE(progress.rate_text().endsWith(" bytes/s")) << progress.rate_text().toStdString();
  // The rate's number is the text before the first space; pacing caps it at 3840 bytes/s, and it
  // must be above 1000.
  const int rate = progress.rate_text().split(' ')[0].toInt();
  EXPECT_GT(rate, 1000);
  EXPECT_LE(rate, 3840);
  EXPECT_NE(progress.time_left_text().toStdString(), "-");
  EXPECT_NE(progress.time_left_text().toStdString(), "00:00");
  // After the run the window is hidden but still holds its last figures.
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(master.operation_result(), Tmaster::kSuccess);
  EXPECT_FALSE(progress.isVisible());
  // At the end every byte arrived.
  const QStringList parts = progress.bytes_text().split(' ');
  ASSERT_EQ(parts.size(), 4) << progress.bytes_text().toStdString();
  EXPECT_EQ(parts[0], parts[2]);
  EXPECT_GT(parts[0].toInt(), 0);
  EXPECT_EQ(progress.time_left_text().toStdString(), "00:00");
  EXPECT_EQ(progress.percent(), 100);
}

TEST_F(ProgressWindowTest, ItsCancelStopsTheDownloadAndProgressHideHidesIt) {
  TFmain& w = openWindow(1);
  connectPacedProbe();
  // The log is cleared so only lines from this download are checked.
  log.clear();
  answerNextDialog([](QWidget* dialog) { dialog->findChild<QPushButton*>("bt_all")->click(); });
  find<QAction>("Downloadall1")->trigger();
  TFprogress& progress = w.progress_window();
  // Cancel is clicked only after the first percent arrives, so the download is already under way.
  ASSERT_TRUE(loop.runUntil([&] { return progress.percent() > 0; }, kLongWaitMs));
  progress.findChild<QPushButton*>("bt_cancel")->click();
  ASSERT_TRUE(waitIdle());
  // Cancel goes to the master, which ends the sequence as cancelled; hiding the window is left to
  // progress_hide, not to the button.
  EXPECT_TRUE(log.has("Tmaster : terminated SEQUENCE_CANCELLED"));
  EXPECT_FALSE(log.has(kSuccessLine));
  EXPECT_FALSE(progress.isVisible());
}

// Each pending_tick counts one second while the window is active, so 125 ticks read "02:05".
TEST_F(ProgressWindowTest, ThePendingWindowCountsWhileActiveAlsoAfterItsCancel) {
  TFpending pending(master);
  EXPECT_EQ(pending.windowTitle().toStdString(), "Pending operation.....");
  EXPECT_EQ(pending.text().toStdString(), "Please wait a while ...");
  // Not active: a tick does nothing.
  pending.pending_tick();
  EXPECT_EQ(pending.time_text().toStdString(), "00:00");
  pending.pending_show("Get Health");
  EXPECT_TRUE(pending.isVisible());
  EXPECT_EQ(pending.text().toStdString(), "Get Health");
  for (int i = 0; i < 125; ++i) pending.pending_tick();
  EXPECT_EQ(pending.time_text().toStdString(), "02:05");
  // Cancel hides the pending window but leaves it active, so the next tick still counts (126);
  // only pending_hide stops the count.
  pending.findChild<QPushButton*>("bt_cancel")->click();
  EXPECT_FALSE(pending.isVisible());
  EXPECT_TRUE(pending.active());
  pending.pending_tick();
  EXPECT_EQ(pending.elapsed(), 126);
  pending.pending_hide();
  pending.pending_tick();
  EXPECT_EQ(pending.elapsed(), 126);
  // A new show restarts the time at "00:00".
  pending.pending_show("again");
  EXPECT_EQ(pending.time_text().toStdString(), "00:00");
  pending.pending_hide();
}

}  // namespace
