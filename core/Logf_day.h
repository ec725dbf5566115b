// The daily log files: seven files, one per weekday, in the folder "log"
// under the program's working directory at start-up (Mon.log, Tue.log, ...).
//
// Each line is "<stamp>\t<text>\n" with the 24-character stamp
// "Www YYYY-Mmm-DD HH:MM:SS" in local standard time (no daylight saving),
// flushed at once. The first line of a weekday opens that weekday's file: a
// file last written today is continued, any older one (a week old) is emptied.
// So the log keeps the last seven days.
//
// Times come from the program clock. Under a virtual clock the writer also
// stamps each file's modification time with the virtual time, so the
// "written today" test works in virtual time as it does in real time.
//
// No lock of its own: logLine (core/Log.h) serialises the writers.
#pragma once

#include <cstdio>
#include <string>

class Tlogf_day {
 public:
  Tlogf_day() = default;
  ~Tlogf_day() { close(); }

  Tlogf_day(const Tlogf_day&) = delete;
  Tlogf_day& operator=(const Tlogf_day&) = delete;

  // Takes the base folder (the working directory when null), creates
  // base + "/log" with its missing parents, and forgets the open weekday.
  void open(const char* baseDirectory = nullptr);
  // Writes one line (see above). Does nothing before open(). A null text is
  // written as an empty text.
  void write(const char* text);
  // Closes the current file.
  void close();

  // The file a line written at Unix time t goes to.
  std::string fileNameFor(uint32_t t) const;

 private:
  std::string baseDirectory_;  // working directory at open()
  FILE* file_ = nullptr;       // file of the current weekday, null when none
  int lastWeekday_ = -1;       // weekday (0 = Sunday) of the last line, -1 after open
  bool opened_ = false;        // open() was called
};

// The process-wide daily log writer.
Tlogf_day& dailyLog();
