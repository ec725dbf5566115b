// The windowed program: the Qt event loop, the dispatch window's deferred
// start-up, the log memo, the command line, and the program's start-up,
// variant start actions and shutdown around a master of the test's own.
// The project's headers before Qt's: Qt defines "emit" and "slots" as macros.
#include "app/Cli_device.h"
#include "app/Master.h"
#include "app/Reload_setup.h"
#include "app/Remote_commands.h"
#include "app/Remote_peer.h"
#include "app/Setup.h"
#include "core/Clock.h"
#include "core/Delay_resource.h"
#include "core/Event_queue.h"
#include "core/Log.h"
#include "sim/Bench_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Ipc_mail_resource.h"
#include "transport/Ipc_mail_resource_posix.h"
#include "transport/Serial_enum.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFont>
#include <QListWidget>
#include <QLabel>
#include <QLineEdit>
#include <QListWidgetItem>
#include <QPushButton>
#include <QMetaObject>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ui/Event_loop_qt.h"
#include "ui/Log_memo.h"
#include "ui/Main_window.h"
#include "ui/Program.h"
#include "ui/Program_options.h"
#include "ui/Signal_form.h"
#include "ui/Test_app.h"

namespace {

// Safety limit of the waits on the Qt loop (real time): a test that needs it
// has failed long before.
constexpr int64_t kWaitLimitMs = 20000;

// Records what it is told: (source index, code) in delivery order, and the
// thread it ran on.
class Trecorder final : public TeventResource {
 public:
  void OnNotification(TeventResource* source, uint8_t code) override {
    std::lock_guard<std::mutex> lock(mutex);
    seen.emplace_back(source, code);
    if (std::this_thread::get_id() != loopThread) offThread = true;
    if (onEvent) onEvent(source, code);
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen.size();
  }

  std::mutex mutex;
  std::vector<std::pair<TeventResource*, uint8_t>> seen;  // every notification, in order
  std::thread::id loopThread = std::this_thread::get_id();
  bool offThread = false;  // a notification ran on another thread
  std::function<void(TeventResource*, uint8_t)> onEvent;  // called after recording
};

// A resource that forwards its own events to its owner.
class Tsource final : public TeventResource {
 public:
  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source == this) notifyOwner(code);
  }
};

class QtLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testApp();
    // No event of an earlier test may wait in the process-wide queue.
    ASSERT_EQ(eventQueue().size(), 0u);
  }
  void TearDown() override {
    QCoreApplication::processEvents();
    EXPECT_EQ(eventQueue().size(), 0u);
  }
};

TEST_F(QtLoopTest, EventsPostedFromTheLoopAndFromWorkersArriveInTheOrderOfEachPoster) {
  Tevent_loop_qt loop;
  Trecorder recorder;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  constexpr int kFromLoop = 300;
  std::vector<std::unique_ptr<Tsource>> sources;
  for (int t = 0; t <= kThreads; ++t) {
    sources.push_back(std::make_unique<Tsource>());
    sources.back()->attach(&recorder);
  }
  // Source 0: the loop thread, before and while the workers post.
  for (int k = 0; k < kFromLoop; ++k) postEvent(sources[0].get(), static_cast<uint8_t>(k));
  std::vector<std::thread> workers;
  for (int t = 1; t <= kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) postEvent(sources[t].get(), static_cast<uint8_t>(k));
    });
  }
  const size_t expected = kFromLoop + kThreads * kPerThread;
  const bool all = loop.runUntil([&] { return recorder.count() == expected; }, kWaitLimitMs);
  for (std::thread& worker : workers) worker.join();
  ASSERT_TRUE(all) << recorder.count() << " of " << expected;
  EXPECT_FALSE(recorder.offThread);

  // Each poster's events in its own order; the loop's first events came
  // before any worker's (they were queued before the workers started).
  std::vector<int> next(kThreads + 1, 0);
  for (size_t i = 0; i < recorder.seen.size(); ++i) {
    const auto& [source, code] = recorder.seen[i];
    int index = -1;
    for (int t = 0; t <= kThreads; ++t) {
      if (sources[t].get() == source) index = t;
    }
    ASSERT_GE(index, 0);
    EXPECT_EQ(code, static_cast<uint8_t>(next[index])) << "source " << index << " at " << i;
    ++next[index];
    if (i < static_cast<size_t>(kFromLoop)) {
      EXPECT_EQ(index, 0) << i;
    }
  }
  for (auto& source : sources) source->detach(&recorder);
}

TEST_F(QtLoopTest, TimersFireInDueOrderAndOnlyAfterTheEventsAlreadyQueued) {
  Tevent_loop_qt loop;
  Trecorder recorder;
  Tsource source;
  source.attach(&recorder);
  Tdelay_resource t10, t20, t30, killed, soon;
  for (Tdelay_resource* timer : {&t10, &t20, &t30, &killed, &soon}) timer->attach(&recorder);
  constexpr int kQueued = 3 * static_cast<int>(Tevent_loop_qt::kBatch) + 7;
  // The loop reads the program clock; this one moves when the test says so.
  Tvirtual_clock clock(programClock().wallMs());
  setProgramClock(&clock);
  // From an event handler: timers armed out of order, one killed, and one
  // due almost at once; then many events. While the first of them is
  // handled every timer falls due, with the others still queued.
  bool advanced = false;
  recorder.onEvent = [&](TeventResource* from, uint8_t code) {
    if (from != &source) return;
    if (code == 200) {
      t30.start(30);
      t10.start(10);
      t20.start(20);
      killed.start(15);
      killed.stop();
      soon.start(1);
      for (int k = 0; k < kQueued; ++k) postEvent(&source, 1);
    } else if (!advanced) {
      advanced = true;
      clock.advance(100);
    }
  };
  postEvent(&source, 200);
  const bool all = loop.runUntil([&] { return !t30.running() && recorder.count() >= 1 + kQueued + 4; }, kWaitLimitMs);
  QCoreApplication::processEvents();
  setProgramClock(nullptr);
  ASSERT_TRUE(all);

  std::vector<TeventResource*> order;
  for (const auto& [from, code] : recorder.seen) order.push_back(from);
  ASSERT_EQ(order.size(), static_cast<size_t>(1 + kQueued + 4));
  for (int k = 0; k <= kQueued; ++k) EXPECT_EQ(order[k], &source) << k;
  EXPECT_EQ(order[kQueued + 1], &soon);
  EXPECT_EQ(order[kQueued + 2], &t10);
  EXPECT_EQ(order[kQueued + 3], &t20);
  EXPECT_EQ(order[kQueued + 4], &t30);
  for (const auto& [from, code] : recorder.seen) {
    if (from != &source) {
      EXPECT_EQ(code, SEQUENCE_SUCCESS);
    }
  }
  for (Tdelay_resource* timer : {&t10, &t20, &t30, &killed, &soon}) timer->detach(&recorder);
  source.detach(&recorder);
}

TEST_F(QtLoopTest, TheStartUpStepRunsOnceBeforeTheFirstEvent) {
  Trecorder recorder;
  Tsource source;
  source.attach(&recorder);
  // Events queued before the loop exists wait for it.
  postEvent(&source, 1);
  postEvent(&source, 2);
  Tevent_loop_qt loop;
  int steps = 0;
  size_t seenAtStep = 99;
  TSignalForm form(loop, [&] {
    ++steps;
    seenAtStep = recorder.count();
    postEvent(&source, 3);
  });
  EXPECT_EQ(form.objectName(), "SignalForm");
  EXPECT_EQ(form.windowTitle(), "SignalForm");
  ASSERT_TRUE(loop.runUntil([&] { return recorder.count() == 3 && form.startupMessageHandled(); }, kWaitLimitMs));
  EXPECT_EQ(steps, 1);
  EXPECT_EQ(seenAtStep, 0u);
  ASSERT_EQ(recorder.seen.size(), 3u);
  EXPECT_EQ(recorder.seen[0].second, 1);
  EXPECT_EQ(recorder.seen[1].second, 2);
  EXPECT_EQ(recorder.seen[2].second, 3);
  // Never again.
  loop.startUp();
  postEvent(&source, 4);
  ASSERT_TRUE(loop.runUntil([&] { return recorder.count() == 4; }, kWaitLimitMs));
  EXPECT_EQ(steps, 1);
  EXPECT_FALSE(form.isVisible());
  source.detach(&recorder);
}

TEST_F(QtLoopTest, AFloodOfEventsLeavesRoomForQtsOwnEvents) {
  Tevent_loop_qt loop;
  Trecorder recorder;
  Tsource source;
  source.attach(&recorder);
  // A sequence that keeps posting to itself until Qt has had its turn (or,
  // in a loop that never gives Qt one, until far more than a batch).
  constexpr size_t kFlood = 20 * Tevent_loop_qt::kBatch;
  std::atomic<bool> stop{false};
  recorder.onEvent = [&](TeventResource*, uint8_t) {
    if (!stop && recorder.seen.size() < 10 * kFlood) postEvent(&source, 7);
  };
  for (size_t k = 0; k < kFlood; ++k) postEvent(&source, 7);
  size_t deliveredWhenQtRan = 0;
  bool qtRan = false;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        qtRan = true;
        deliveredWhenQtRan = recorder.count();
        stop = true;
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(loop.runUntil([&] { return qtRan; }, kWaitLimitMs));
  // Qt's event came after one batch, not after the flood.
  EXPECT_GT(deliveredWhenQtRan, 0u);
  EXPECT_LE(deliveredWhenQtRan, Tevent_loop_qt::kBatch);
  ASSERT_TRUE(loop.runUntil([&] { return eventQueue().size() == 0; }, kWaitLimitMs));
  source.detach(&recorder);
}

// ---------------------------------------------------------------------------
// The log memo
// ---------------------------------------------------------------------------

std::string lineAt(const QPlainTextEdit& memo, int index) {
  return memo.document()->findBlockByNumber(index).text().toStdString();
}

TEST(LogMemo, IsAReadOnlyMonospaceMemoNamedMemo1) {
  testApp();
  Tlog_memo memo;
  EXPECT_EQ(memo.objectName(), "Memo1");
  EXPECT_TRUE(memo.isReadOnly());
  EXPECT_EQ(memo.font().family(), "Courier New");
  EXPECT_EQ(memo.font().styleHint(), QFont::Monospace);
  EXPECT_EQ(memo.lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo.lineCount(), 0);
}

TEST(LogMemo, KeepsTheNewest20000Lines) {
  testApp();
  Tlog_memo memo;
  constexpr int kExtra = 25;
  for (int k = 0; k < Tlog_memo::kMaxLines + kExtra; ++k) memo.appendLine(("line " + std::to_string(k)).c_str());
  QCoreApplication::processEvents();
  EXPECT_EQ(memo.pendingLines(), 0u);
  ASSERT_EQ(memo.lineCount(), Tlog_memo::kMaxLines);
  EXPECT_EQ(lineAt(memo, 0), "line " + std::to_string(kExtra));
  EXPECT_EQ(lineAt(memo, Tlog_memo::kMaxLines - 1), "line " + std::to_string(Tlog_memo::kMaxLines + kExtra - 1));
  // A second burst pushes out as many from the top.
  for (int k = 0; k < 10; ++k) memo.appendLine(("more " + std::to_string(k)).c_str());
  memo.flushPending();
  EXPECT_EQ(memo.lineCount(), Tlog_memo::kMaxLines);
  EXPECT_EQ(lineAt(memo, 0), "line " + std::to_string(kExtra + 10));
  EXPECT_EQ(lineAt(memo, Tlog_memo::kMaxLines - 1), "more 9");
}

TEST(LogMemo, ABurstOfLinesIsShownTogetherAtTheNextLoopTurn) {
  testApp();
  Tlog_memo memo;
  const char* const lines[] = {"", "first after an empty line", "ERROR : x", ""};
  for (const char* line : lines) memo.appendLine(line);
  memo.appendLine(nullptr);
  EXPECT_EQ(memo.lineCount(), 0);
  EXPECT_EQ(memo.pendingLines(), 5u);
  QCoreApplication::processEvents();
  ASSERT_EQ(memo.lineCount(), 5);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(lineAt(memo, k), lines[k]) << k;
  EXPECT_EQ(lineAt(memo, 4), "");
  memo.appendLine("next");
  QCoreApplication::processEvents();
  EXPECT_EQ(memo.lineCount(), 6);
  EXPECT_EQ(lineAt(memo, 5), "next");
  // "Clear Log" empties the memo and what was not shown yet.
  memo.appendLine("never shown");
  memo.clearLog();
  QCoreApplication::processEvents();
  EXPECT_EQ(memo.lineCount(), 0);
  EXPECT_EQ(memo.toPlainText().toStdString(), "");
}

TEST(LogMemo, FollowsTheEndOnlyWhileTheViewIsAtTheEnd) {
  testApp();
  Tlog_memo memo;
  memo.resize(400, 200);
  memo.show();
  auto fill = [&](int from, int count) {
    for (int k = from; k < from + count; ++k) memo.appendLine(("line " + std::to_string(k)).c_str());
    memo.flushPending();
    QCoreApplication::processEvents();
  };
  QScrollBar* bar = memo.verticalScrollBar();
  fill(0, 500);
  EXPECT_EQ(bar->value(), bar->maximum());
  fill(500, 100);
  EXPECT_EQ(bar->value(), bar->maximum());
  // The reader scrolled up: the view stays where it is.
  bar->setValue(40);
  fill(600, 100);
  EXPECT_EQ(bar->value(), 40);
  // Once the memo is full, lines leave the top: the view moves with its text.
  fill(700, Tlog_memo::kMaxLines - 700);
  bar->setValue(5000);
  const std::string topLine = lineAt(memo, 5000);
  fill(Tlog_memo::kMaxLines, 300);
  EXPECT_EQ(bar->value(), 4700);
  EXPECT_EQ(lineAt(memo, bar->value()), topLine);
  // Back at the end: it follows again.
  bar->setValue(bar->maximum());
  fill(Tlog_memo::kMaxLines + 300, 10);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(lineAt(memo, Tlog_memo::kMaxLines - 1), "line " + std::to_string(Tlog_memo::kMaxLines + 309));
}

TEST_F(QtLoopTest, TheMemoAsLogSinkShowsLinesOfEveryThreadInTheirOrder) {
  Tevent_loop_qt loop;
  auto memo = std::make_unique<Tlog_memo>();
  setLogSink(memo.get());
  print_message2("INFO  : from the loop %d", 1);
  std::thread worker([] {
    for (int k = 0; k < 50; ++k) print_message2("worker %d", k);
  });
  worker.join();
  ASSERT_TRUE(loop.runUntil([&] { return memo->lineCount() == 51; }, kWaitLimitMs));
  EXPECT_EQ(lineAt(*memo, 0), "INFO  : from the loop 1");
  for (int k = 0; k < 50; ++k) EXPECT_EQ(lineAt(*memo, 1 + k), "worker " + std::to_string(k));
  // A memo that goes away stops being the sink; later lines go to the file only.
  memo.reset();
  print_message2("after the memo");
  QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

TEST(ProgramOptions, GoodCommandLines) {
  struct Tcase {
    std::vector<const char*> args;
    int variant;
    int subVariant;
    const char* setup;
    const char* bench;
    bool simulate;
    bool demo;
    bool help;
  };
  const int v = LUMEDA_PRODUCT_VARIANT;
  const int s = LUMEDA_PRODUCT_SUB_VARIANT;
  const Tcase cases[] = {
      {{}, v, s, "", "", false, false, false},
      {{"--variant", "9"}, 9, s, "", "", false, false, false},
      {{"--variant=1", "--sub-variant", "3"}, 1, 3, "", "", false, false, false},
      {{"--variant", "12"}, 12, s, "", "", false, false, false},  // no page, but a window
      {{"--variant", "-1"}, -1, s, "", "", false, false, false},
      {{"--variant", "5", "--variant", "6"}, 6, s, "", "", false, false, false},
      {{"--setup", "a.xml", "--bench-settings=b.xml", "--simulate"}, v, s, "a.xml", "b.xml", true, false, false},
      {{"--demo"}, v, s, "", "", false, true, false},
      {{"--help"}, v, s, "", "", false, false, true},
      {{"-h", "--variant", "8"}, 8, s, "", "", false, false, true},
  };
  for (const Tcase& c : cases) {
    std::vector<const char*> argv = {"lumeda"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string joined;
    for (const char* a : c.args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    Tprogram_options options;
    std::string error;
    ASSERT_TRUE(parse_program_options(static_cast<int>(argv.size()), argv.data(), options, error)) << error;
    EXPECT_EQ(options.variant, c.variant);
    EXPECT_EQ(options.subVariant, c.subVariant);
    EXPECT_EQ(options.setupFile, c.setup);
    EXPECT_EQ(options.benchSettingsFile, c.bench);
    EXPECT_EQ(options.simulate, c.simulate);
    EXPECT_EQ(options.demo, c.demo);
    EXPECT_EQ(options.help, c.help);
  }
}

TEST(ProgramOptions, BadCommandLinesAreNamedInOneLine) {
  struct Tcase {
    std::vector<const char*> args;
    const char* error;
  };
  const Tcase cases[] = {
      {{"--variant"}, "--variant needs a value"},
      {{"--variant", "seven"}, "--variant needs a whole number, not \"seven\""},
      {{"--variant="}, "--variant needs a whole number, not \"\""},
      {{"--sub-variant", "1x"}, "--sub-variant needs a whole number, not \"1x\""},
      {{"--variant", "99999999999"}, "--variant needs a whole number, not \"99999999999\""},
      {{"--setup"}, "--setup needs a value"},
      {{"--bench-settings="}, "--bench-settings needs a file name"},
      {{"--simulated"}, "unknown option \"--simulated\" (see --help)"},
      {{"setup.xml"}, "unexpected argument \"setup.xml\" (see --help)"},
      {{"--demo", "--simulate"}, "--demo runs without the window and takes no other option"},
      {{"--variant", "8", "--demo"}, "--demo runs without the window and takes no other option"},
  };
  for (const Tcase& c : cases) {
    std::vector<const char*> argv = {"lumeda"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Tprogram_options options;
    std::string error;
    EXPECT_FALSE(parse_program_options(static_cast<int>(argv.size()), argv.data(), options, error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// --log-dir names the folder of the daily log, with the window or the
// demonstration.
TEST(ProgramOptions, LogDirNamesTheFolderOfTheDailyLog) {
  struct Tcase {
    std::vector<const char*> args;
    const char* logDir;  // null: refused
    const char* error;
  };
  const Tcase cases[] = {
      {{}, "", ""},
      {{"--log-dir", "/tmp/lumeda-logs"}, "/tmp/lumeda-logs", ""},
      {{"--demo", "--log-dir=logs"}, "logs", ""},
      {{"--log-dir"}, nullptr, "--log-dir needs a value"},
      {{"--log-dir="}, nullptr, "--log-dir needs a folder"},
  };
  for (const Tcase& c : cases) {
    std::vector<const char*> argv = {"lumeda"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Tprogram_options options;
    std::string error;
    EXPECT_EQ(parse_program_options(static_cast<int>(argv.size()), argv.data(), options, error), c.logDir != nullptr)
        << c.error;
    EXPECT_EQ(error, c.error);
    if (c.logDir != nullptr) {
      EXPECT_EQ(options.logDir, c.logDir);
    }
  }
}

TEST(ProgramOptions, UsageNamesEveryOption) {
  const std::string usage = program_usage();
  for (const char* option : {"--variant N", "--sub-variant N", "--setup FILE", "--bench-settings FILE", "--simulate",
                             "--demo", "--log-dir DIR", "--help"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(usage.back(), '\n');
}


// ---------------------------------------------------------------------------
// The program: windows, deferred start-up, variant start actions, shutdown
// ---------------------------------------------------------------------------

// The program's parts with a master of their own, on the Qt event loop and
// in real time, as the program runs them. Files go to a folder of the test.
class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() : master(setup) {
    char pattern[] = "/tmp/lumeda_program_XXXXXX";
    folder = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    setMailslotFolder((folder + "/mail").c_str());
  }
  ~ProgramTest() override {
    program.reset();
    master.link().serial().close();
    QCoreApplication::processEvents();
    setMailslotFolder(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  // The program of `options` up to its windows (steps 3 to 5).
  Tlumeda_program& start(Tprogram_options options) {
    program = std::make_unique<Tlumeda_program>(master, setup, std::move(options));
    std::string error;
    EXPECT_TRUE(program->load_settings(error)) << error;
    program->start_simulation();
    program->create_windows(loop);
    return *program;
  }
  // A bench settings file with QDLG_PORT.
  std::string benchFile(const std::string& qdlgPort) {
    const std::string path = folder + "/bench.xml";
    std::ofstream(path) << "<BENCH><QDLG_PORT value=\"" << qdlgPort << "\"/></BENCH>";
    return path;
  }
  bool run(const std::function<bool()>& done) { return loop.runUntil(done, kWaitLimitMs); }
  std::string memoText() {
    program->window()->memo().flushPending();
    return program->window()->memo().toPlainText().toStdString();
  }
  bool memoHas(const std::string& line) { return ("\n" + memoText() + "\n").find("\n" + line + "\n") != std::string::npos; }

  QApplication& application = testApp();
  Tevent_loop_qt loop;  // before everything that runs timers, gone after it
  std::string folder;
  Tsetup setup;
  Tmaster master;
  std::unique_ptr<Tlumeda_program> program;
};

TEST_F(ProgramTest, TheDeferredStartUpRunsOnceWithTheWindowsInPlace) {
  Tprogram_options options;
  options.variant = 7;
  Tlumeda_program& p = start(options);
  ASSERT_NE(p.window(), nullptr);
  ASSERT_NE(p.signal_form(), nullptr);
  EXPECT_TRUE(p.window()->isVisible());
  EXPECT_FALSE(p.signal_form()->isVisible());
  EXPECT_EQ(&master.ui(), static_cast<Tmaster_ui*>(p.window()));
  // Nothing has started before the loop runs.
  EXPECT_FALSE(p.signal_form()->startupMessageHandled());
  EXPECT_FALSE(memoHas("INFO  : Lumeda started, product variant 7"));
  ASSERT_TRUE(run([&] { return p.signal_form()->startupMessageHandled(); }));
  EXPECT_TRUE(memoHas("INFO  : Lumeda started, product variant 7"));
  // The window's own start-up ran (its timers go), and the log reaches the memo.
  EXPECT_TRUE(p.window()->findChild<QTimer*>("Timer1")->isActive());
  print_message2("INFO  : a line of the test");
  QCoreApplication::processEvents();
  EXPECT_TRUE(memoHas("INFO  : a line of the test"));
  const std::string text = memoText();
  EXPECT_EQ(text.find("Lumeda started"), text.rfind("Lumeda started"));  // once
}

TEST_F(ProgramTest, EachVariantRunsItsOwnStartAction) {
  // The device of QDLG_PORT: a substitute probe on a simulated line of that
  // name; --simulate gives the master's port the simulated lines.
  Tcli_simulated_probe bench("COM77", false, 0, Tcli_simulated_probe::defaultConfig());
  ASSERT_TRUE(bench.ready());
  struct Tcase {
    int variant;
    bool connects;  // the link of QDLG_PORT is opened
    bool inbox;     // the remote-command inbox is opened
    const char* note;
  };
  const Tcase cases[] = {
      {7, false, false, nullptr},
      // The bench settings name no bench port: the production bench is
      // not opened on whatever port the link had before.
      {5, false, false, "ERROR : no port given for the DUT"},
      {8, true, false, nullptr},
      {9, true, true, nullptr},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE("variant " + std::to_string(c.variant));
    Tprogram_options options;
    options.variant = c.variant;
    // (In variant 5 --simulate would bring the substitute bench.)
    options.simulate = c.variant != 5;
    options.benchSettingsFile = benchFile("COM77");
    Tlumeda_program& p = start(options);
    ASSERT_TRUE(run([&] { return p.signal_form()->startupMessageHandled(); }));
    ASSERT_TRUE(run([&] { return !master.busy() && (!c.inbox || master.mailslot().isConnected()); }));
    EXPECT_EQ(master.get_com_state(), c.connects ? Tmaster::kComOpened : Tmaster::kComClosed);
    if (c.connects) {
      EXPECT_EQ(master.get_current_com_entry()->port, "COM77");
    }
    EXPECT_EQ(master.mailslot().isConnected(), c.inbox);
    EXPECT_EQ(memoHas("ipc_server->connect(LUMEDA_BRIDGE)"), c.inbox);
    if (c.note != nullptr) {
      EXPECT_TRUE(memoHas(c.note)) << memoText();
    }
    // The end: the link closed within the pause, the master's own interface back.
    p.shut_down(loop);
    EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
    EXPECT_EQ(&master.ui(), static_cast<Tmaster_ui*>(&master.headless_ui()));
    master.mailslot().disconnect();
    program.reset();
  }
}

TEST_F(ProgramTest, Variant5OpensTheBenchAndTheTesterPageStartsATest) {
  // --simulate in variant 5: the substitute bench on simulated lines, which
  // the bench settings then name.
  Tprogram_options options;
  options.variant = 5;
  options.subVariant = 4;
  options.simulate = true;
  Tlumeda_program& p = start(options);
  ASSERT_NE(p.simulated_bench(), nullptr);
  Tbench_sim& bench = *p.simulated_bench();
  EXPECT_EQ(p.simulated_com(), 0) << "no DAV LoRa probe in the tester variant";
  EXPECT_EQ(master.bench_settings().dut_port, bench.portName(Tbench_device::kDut));
  EXPECT_EQ(master.bench_settings().brisel_port, bench.portName(Tbench_device::kBoard));
  EXPECT_EQ(master.bench_settings().meter_port, bench.portName(Tbench_device::kMeter));
  EXPECT_EQ(master.bench_settings().receiver_port, bench.portName(Tbench_device::kReceiver));
  EXPECT_EQ(master.product_sub_variant(), 4);
  ASSERT_TRUE(run([&] { return p.signal_form()->startupMessageHandled() && !master.busy(); }));
  EXPECT_TRUE(memoHas("INFO  : OK , connected to the Multimeter")) << memoText();
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);
  EXPECT_EQ(bench.boardVariable(BENCH_VAR_OUTPUTS), 0x10000u);

  // "Start !" with the serial number typed: a wrong check digit is refused
  // by the master, a right one starts the test.
  auto* snr = p.window()->findChild<QLineEdit*>("ed_brisel_snr");
  auto* startButton = p.window()->findChild<QPushButton*>("bt_brisel_start");
  auto* result = p.window()->findChild<QLabel*>("pl_brisel_result");
  ASSERT_TRUE(snr != nullptr && startButton != nullptr && result != nullptr);
  snr->setText("90817268");
  startButton->click();
  EXPECT_TRUE(memoHas("ERROR : Serial Number error (CS)")) << memoText();
  EXPECT_EQ(result->text().toStdString(), "90817268");
  EXPECT_FALSE(master.busy());
  snr->setText("90817267");
  startButton->click();
  EXPECT_EQ(result->text().toStdString(), "90817267");
  EXPECT_EQ(master.tester().serial(), 90817267u);
  ASSERT_TRUE(run([&] { return memoHas("RESET"); }));
  EXPECT_FALSE(memoHas("ERROR : Serial Number error (CS)"));  // the memo was emptied by the start
}

TEST_F(ProgramTest, TheSimulatedProbeIsAnExtraComPortThatVariant8ConnectsWithoutQdlgPort) {
  Tprogram_options options;
  options.variant = 8;
  options.simulate = true;
  Tlumeda_program& p = start(options);
  const int n = p.simulated_com();
  ASSERT_GT(n, 0);
  EXPECT_FALSE(serialEnum().isPresent(n));
  EXPECT_EQ(master.bench_settings().qdlg_port, "COM" + std::to_string(n));
  auto* list = p.window()->findChild<QListWidget*>("lb_comports");
  ASSERT_NE(list, nullptr);
  const auto items = list->findItems(QString("COM%1").arg(n), Qt::MatchExactly);
  ASSERT_EQ(items.size(), 1);
  EXPECT_TRUE(items[0]->toolTip().contains("simulated DAV LoRa probe"));
  ASSERT_TRUE(run([&] { return p.signal_form()->startupMessageHandled() && !master.busy(); }));
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);
  EXPECT_EQ(master.get_current_com_entry()->port, "COM" + std::to_string(n));
  p.shut_down(loop);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComClosed);
}

TEST_F(ProgramTest, Variant9AnswersARemoteCommandSentToTheBridge) {
  Tprogram_options options;
  options.variant = 9;
  options.simulate = true;
  Tlumeda_program& p = start(options);
  ASSERT_TRUE(run([&] { return p.signal_form()->startupMessageHandled() && !master.busy(); }));
  ASSERT_TRUE(run([&] { return master.mailslot().isConnected(); }));
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  Tremote_peer peer;
  ASSERT_TRUE(peer.connected);
  ASSERT_TRUE(peer.ask("{\"command\":\"start_get_status\"}"));
  ASSERT_TRUE(run([&] { return !peer.answers.empty(); }));
  const std::string& answer = peer.answers.front();
  EXPECT_EQ(answer.rfind("Content-Type: text/html\n\n{\"type\":\"answer\"", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"state\":\"running\""), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"com_state\":\"opened\""), std::string::npos) << answer;
  EXPECT_TRUE(memoHas("COMMAND :start_get_status"));
  ASSERT_TRUE(run([&] { return !master.busy(); }));
  EXPECT_TRUE(memoHas("SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS"));
  ASSERT_TRUE(peer.ask("{\"command\":\"get_command_status\"}"));
  ASSERT_TRUE(run([&] { return peer.answers.size() == 2; }));
  EXPECT_NE(peer.answers[1].find("\"station_id\":\"12345678\""), std::string::npos) << peer.answers[1];
  p.shut_down(loop);
  master.mailslot().disconnect();
}

TEST_F(ProgramTest, UnusableSettingsFilesAreNamed) {
  struct Tcase {
    const char* setup;
    const char* bench;
    const char* error;
  };
  const Tcase cases[] = {
      {nullptr, "/nonexistent/lumeda.xml", "--bench-settings: \"/nonexistent/lumeda.xml\" cannot be read"},
      {"/nonexistent/lumeda.xml", nullptr,
       "--setup: \"/nonexistent/lumeda.xml\" cannot be used: unreadable, or it has errors (see the log)"},
  };
  for (const Tcase& c : cases) {
    Tprogram_options options;
    if (c.setup != nullptr) options.setupFile = c.setup;
    if (c.bench != nullptr) options.benchSettingsFile = c.bench;
    Tlumeda_program p(master, setup, options);
    std::string error;
    EXPECT_FALSE(p.load_settings(error));
    EXPECT_EQ(error, c.error);
  }
  // A good setup file gives its folders to the master.
  const std::string path = folder + "/setup.xml";
  std::ofstream(path) << "<SETUP><PATH_DATA_BIN path=\"" << folder << "/bin\"/><PATH_DATA_XML path=\"" << folder
                      << "/xml\"/></SETUP>";
  Tprogram_options options;
  options.setupFile = path;
  Tlumeda_program p(master, setup, options);
  std::string error;
  ASSERT_TRUE(p.load_settings(error)) << error;
  EXPECT_EQ(setup_path(), path);
  EXPECT_TRUE(std::filesystem::is_directory(folder + "/xml"));
  EXPECT_STREQ(master.get("path_xml"), (folder + "/xml").c_str());
}

}  // namespace
