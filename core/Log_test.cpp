#include "core/Log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Logf_day.h"

namespace {

namespace fs = std::filesystem;

// Collects the lines shown in the memo, and the thread that showed them.
class Tcapture_sink : public Tlog_sink {
 public:
  void appendLine(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(text);
    threads.push_back(std::this_thread::get_id());
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
};

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Unix ms of a UTC date and time.
int64_t utcMs(int year, int month, int day, int hour, int minute, int second) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

// Each test gets a fresh log folder, a fixed time zone and its own writer.
class DailyLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    savedTz_ = tz ? tz : "";
    hadTz_ = tz != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // standard time is UTC+1
    tzset();
    base_ = fs::temp_directory_path() / ("lumeda_log_test_" + std::to_string(getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override {
    log_.close();
    fs::remove_all(base_);
    if (hadTz_) {
      setenv("TZ", savedTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  fs::path file(const char* day) const { return base_ / "log" / (std::string(day) + ".log"); }

  Tlogf_day log_;
  fs::path base_;

 private:
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(DailyLogTest, LineFormatAndWeekdayFile) {
  // 2019-03-05 13:07:09 UTC is Tue 14:07:09 in local standard time (UTC+1).
  Tevent_loop_virtual loop(utcMs(2019, 3, 5, 13, 7, 9));
  log_.open(base_.c_str());
  log_.write("INFO  : first");
  log_.write(nullptr);
  EXPECT_EQ(readFile(file("Tue")), "Tue 2019-Mar-05 14:07:09\tINFO  : first\nTue 2019-Mar-05 14:07:09\t\n");
}

TEST_F(DailyLogTest, LocalStandardTimeIgnoresDaylightSaving) {
  // 2019-07-01 22:30:00 UTC is 00:30 on Tuesday in summer time but still
  // 23:30 on Monday in standard time: the line belongs to Monday.
  Tevent_loop_virtual loop(utcMs(2019, 7, 1, 22, 30, 0));
  log_.open(base_.c_str());
  log_.write("x");
  EXPECT_EQ(readFile(file("Mon")), "Mon 2019-Jul-01 23:30:00\tx\n");
  EXPECT_FALSE(fs::exists(file("Tue")));
}

TEST_F(DailyLogTest, MidnightSplitsTheFiles) {
  Tevent_loop_virtual loop(utcMs(2019, 3, 4, 22, 59, 59));  // Mon 23:59:59 local standard
  log_.open(base_.c_str());
  log_.write("before");
  loop.advance(2000);
  log_.write("after");
  EXPECT_EQ(readFile(file("Mon")), "Mon 2019-Mar-04 23:59:59\tbefore\n");
  EXPECT_EQ(readFile(file("Tue")), "Tue 2019-Mar-05 00:00:01\tafter\n");
}

TEST_F(DailyLogTest, SameDayRestartAppendsAndWeekOldFileIsEmptied) {
  Tevent_loop_virtual loop(utcMs(2019, 3, 4, 8, 0, 0));  // a Monday
  log_.open(base_.c_str());
  log_.write("first run");
  log_.close();

  // The program starts again the same day: the day's file is continued.
  loop.advance(3600 * 1000);
  log_.open(base_.c_str());
  log_.write("second run");
  log_.close();
  EXPECT_EQ(readFile(file("Mon")),
            "Mon 2019-Mar-04 09:00:00\tfirst run\nMon 2019-Mar-04 10:00:00\tsecond run\n");

  // A week later the Monday file is a week old: it is emptied.
  loop.advance(7LL * 86400 * 1000);
  log_.open(base_.c_str());
  log_.write("next week");
  EXPECT_EQ(readFile(file("Mon")), "Mon 2019-Mar-11 10:00:00\tnext week\n");
}

TEST_F(DailyLogTest, NothingIsWrittenBeforeOpen) {
  Tevent_loop_virtual loop;
  log_.write("lost");
  EXPECT_FALSE(fs::exists(base_ / "log"));
}

// The files hold PINs and keys: only their owner may read them, whether
// the writer creates them or finds them from an earlier run; a folder the
// writer creates is its owner's alone, one that exists keeps its mode.
TEST_F(DailyLogTest, FilesAndTheFolderTheWriterMakesAreTheOwnersOnly) {
  const auto mode = [](const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
  };
  Tevent_loop_virtual loop(utcMs(2019, 3, 4, 8, 0, 0));  // a Monday
  log_.open(base_.c_str());
  log_.write("PIN CODE = 4711");
  EXPECT_EQ(mode(base_ / "log"), 0700u);
  EXPECT_EQ(mode(file("Mon")), 0600u);
  log_.close();

  // A file an older run left readable by all is closed to others again.
  fs::permissions(file("Mon"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                   fs::perms::others_read);
  log_.open(base_.c_str());
  log_.write("again");
  EXPECT_EQ(mode(file("Mon")), 0600u);
  EXPECT_NE(readFile(file("Mon")).find("again"), std::string::npos);
  log_.close();

  // A folder of the user's choice: created with its parents when missing,
  // left as it is when it exists.
  log_.set_folder((base_ / "chosen" / "logs").string());
  log_.open(base_.c_str());
  log_.write("chosen");
  EXPECT_EQ(log_.folder(), (base_ / "chosen" / "logs").string());
  EXPECT_EQ(mode(base_ / "chosen" / "logs"), 0700u);
  EXPECT_EQ(mode(base_ / "chosen" / "logs" / "Mon.log"), 0600u);
  log_.close();
  fs::create_directories(base_ / "shared");
  fs::permissions(base_ / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  log_.set_folder((base_ / "shared").string());
  log_.open(base_.c_str());
  log_.write("shared");
  EXPECT_EQ(mode(base_ / "shared"), 0750u);
  EXPECT_EQ(mode(base_ / "shared" / "Mon.log"), 0600u);
  log_.close();
  log_.set_folder("");
}

TEST(HexDumpTest, LineWidthsAndPadding) {
  Tcapture_sink sink;
  setLogSink(&sink);
  uint8_t data[20];
  for (int i = 0; i < 20; ++i) data[i] = static_cast<uint8_t>(0x41 + i);
  data[1] = 0x00;
  data[2] = 0x7F;
  hexDump(data, 20, 16);
  hexDump(nullptr, 5, 16);
  hexDump(data, 0, 16);
  hexDumpLabelled("rx", data, 20, 16);
  setLogSink(nullptr);

  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_EQ(sink.lines[0],
            "41 00 7F 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50     "
            "A..DEFGHIJKLMNOP");
  EXPECT_EQ(sink.lines[1], "51 52 53 54" + std::string(3 * 16 + 4 - 11, ' ') + "QRST" + std::string(12, ' '));
  EXPECT_EQ(sink.lines[0].size(), 68u);
  EXPECT_EQ(sink.lines[1].size(), 68u);
  EXPECT_EQ(sink.lines[2], "rx | " + sink.lines[0]);
  EXPECT_EQ(sink.lines[3], "   | " + sink.lines[1]);
}

TEST(LogSinkTest, WorkerLinesReachTheSinkOnTheLoopThreadInFileOrder) {
  Tevent_loop_posix loop;
  Tcapture_sink sink;
  setLogSink(&sink);
  constexpr int kLines = 200;
  std::thread worker([] {
    for (int i = 0; i < kLines; ++i) print_message2("worker : line %d", i);
  });
  for (int i = 0; i < kLines; ++i) print_message2("ui : line %d", i);
  worker.join();
  EXPECT_TRUE(loop.runUntil(
      [&] {
        std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.lines.size() == 2 * kLines;
      },
      10000));
  setLogSink(nullptr);

  int nextWorker = 0, nextUi = 0;
  for (size_t i = 0; i < sink.lines.size(); ++i) {
    EXPECT_EQ(sink.threads[i], std::this_thread::get_id());
    const std::string& line = sink.lines[i];
    if (line.rfind("worker", 0) == 0) {
      EXPECT_EQ(line, "worker : line " + std::to_string(nextWorker++));
    } else {
      EXPECT_EQ(line, "ui : line " + std::to_string(nextUi++));
    }
  }
  EXPECT_EQ(nextWorker, kLines);
  EXPECT_EQ(nextUi, kLines);
}

TEST(LogSinkTest, ASinkThatGoesAwayRemovesOnlyItself) {
  Tcapture_sink first;
  Tcapture_sink second;
  setLogSink(&first);
  removeLogSink(&second);  // not installed: the installed one stays
  print_message2("one");
  removeLogSink(&first);
  print_message2("two");
  setLogSink(&second);
  removeLogSink(nullptr);
  print_message2("three");
  setLogSink(nullptr);
  EXPECT_EQ(first.lines, std::vector<std::string>{"one"});
  EXPECT_EQ(second.lines, std::vector<std::string>{"three"});
}

TEST(PrintMessageTest, CollectsFormattedLinesInAList) {
  Tlist<Tmy_string> list;
  print_message(list, "%s=%d", "a", 1);
  print_message(list, nullptr);
  print_message(list, "plain");
  ASSERT_EQ(list.count(), 2u);
  EXPECT_STREQ(list.at(0)->c_str(), "a=1");
  EXPECT_STREQ(list.at(1)->c_str(), "plain");
}

}  // namespace
