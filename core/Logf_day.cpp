#include "core/Logf_day.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Clock.h"
#include "core/Lib_cpp_os.h"
#include "core/Lib_time.h"

namespace {

// Creates the log folder, owner only, after its missing parents.
void makeLogFolder(const std::string& folder) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) return;
  const size_t slash = folder.find_last_of('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(folder.substr(0, slash).c_str());
  ::mkdir(folder.c_str(), 0700);
}

// Opens a log file for appending (`append`) or emptied, readable by its
// owner only whether it is created now or was there before.
FILE* openLogFile(const std::string& path, bool append) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return nullptr;
  ::fchmod(fd, 0600);
  FILE* file = ::fdopen(fd, append ? "a" : "w");
  if (file == nullptr) ::close(fd);
  return file;
}

}  // namespace

Tlogf_day& dailyLog() {
  static Tlogf_day log;
  return log;
}

void Tlogf_day::open(const char* baseDirectory) {
  close();
  if (baseDirectory != nullptr) {
    baseDirectory_ = baseDirectory;
  } else {
    currentDirectory(baseDirectory_);
  }
  logFolder_ = folder_.empty() ? baseDirectory_ + "/log" : folder_;
  makeLogFolder(logFolder_);
  lastWeekday_ = -1;
  opened_ = true;
}

std::string Tlogf_day::fileNameFor(uint32_t t) const {
  const Tcalendar day = unixToCalendar(t, Tcalendar_mode::kLocalStandard);
  return logFolder_ + "/" + weekdayAbbrev(day.weekday) + ".log";
}

void Tlogf_day::write(const char* text) {
  if (!opened_) return;
  if (text == nullptr) text = "";
  const uint32_t now = nowUnix();
  const int weekday = unixToCalendar(now, Tcalendar_mode::kLocalStandard).weekday;

  if (weekday != lastWeekday_) {
    close();
    const std::string path = fileNameFor(now);
    // A file last modified today is continued; an older one is a week old
    // and is emptied.
    bool fromToday = false;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      const int64_t midnight = localMidnight(now, true);
      fromToday = info.st_mtime >= midnight && info.st_mtime < midnight + 86400;
    }
    file_ = openLogFile(path, fromToday);
  }
  lastWeekday_ = weekday;
  if (file_ == nullptr) return;

  std::fprintf(file_, "%s\t%s\n", logStamp(now, true).c_str(), text);
  std::fflush(file_);
  if (programClock().isVirtual()) {
    const int64_t ms = programClock().wallMs();
    const timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    ::futimens(fileno(file_), times);
  }
}

void Tlogf_day::close() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
  file_ = nullptr;
}
