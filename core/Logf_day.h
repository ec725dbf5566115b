// The daily log files: seven files, one per weekday, in the folder "log"
// under the program's working directory at start-up (Mon.log, Tue.log, ...).
//
// Each line is "<stamp>\t<text>\n" with the 24-character stamp
// "Www YYYY-Mmm-DD HH:MM:SS" in local standard time (no daylight saving),
// flushed at once. The first line of a weekday opens that weekday's file: a
// file last written today is continued, any older one (a week old) is emptied.
// So the log keeps the last seven days.
//
// The files hold what the user typed and the device answered (PINs, keys),
// so they are readable by their owner only: a file is created with mode
// 0600 (and an existing one it reopens is brought back to 0600), a log
// folder it has to create with mode 0700. A folder that already exists keeps
// its mode (it may be a folder given with --log-dir that others use).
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

  // Takes the base folder (the working directory when null), creates the
  // log folder (base + "/log", or the folder given to set_folder) with its
  // missing parents, and forgets the open weekday.
  void open(const char* baseDirectory = nullptr);
  // The folder of the files instead of base + "/log"; empty gives the
  // default back. Kept across open() and close(); takes effect at the next
  // open(). A relative folder is taken from the working directory.
  void set_folder(const std::string& folder) { folder_ = folder; }
  // The folder the files go to (valid after open()).
  const std::string& folder() const { return logFolder_; }
  // Writes one line (see above). Does nothing before open(). A null text is
  // written as an empty text.
  void write(const char* text);
  // Closes the current file.
  void close();

  // The file a line written at Unix time t goes to.
  std::string fileNameFor(uint32_t t) const;

 private:
  std::string baseDirectory_;  // working directory at open()
  std::string folder_;         // set_folder: the log folder chosen by the user ("" = base + "/log")
  std::string logFolder_;      // the folder the files go to, fixed at open()
  FILE* file_ = nullptr;       // file of the current weekday, null when none
  int lastWeekday_ = -1;       // weekday (0 = Sunday) of the last line, -1 after open
  bool opened_ = false;        // open() was called
};

// The process-wide daily log writer.
Tlogf_day& dailyLog();
