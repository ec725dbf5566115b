// The program's one text log.
//
// Every line goes through print_message2: it is written, time-stamped, to the
// daily log file (core/Logf_day.h) and shown in the log memo through the
// installed sink (the main window's memo, or the console of a command-line
// program). Lines from worker threads are serialised with the loop thread's
// lines in the file, and reach the sink on the loop thread.
//
// By convention a line starts with its category ("ERROR : ", "INFO  : ",
// "START   : ", ...) or, for a resource trace, with the resource's name and
// " : ".
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/List.h"
#include "core/My_string.h"

// Where log lines are shown. appendLine is called on the loop thread when a
// loop is installed, otherwise on the thread that printed the line.
class Tlog_sink {
 public:
  virtual ~Tlog_sink() = default;
  virtual void appendLine(const char* text) = 0;
};

// Installs the sink (not owned; it must outlive its installation). Null
// removes it: lines then go to the file only.
void setLogSink(Tlog_sink* sink);
// Removes `sink` when it is the installed one (a sink that goes away calls
// it, so that no line reaches it afterwards); another installed sink stays.
void removeLogSink(const Tlog_sink* sink);

// Writes one finished line to the file and the sink. Any thread. A null text
// is written as an empty line.
void logLine(const char* text);

// Formats a line with the Tmy_string formatter and logs it.
template <class... A>
void print_message2(const char* format, const A&... args) {
  Tmy_string line;
  line.append(format, args...);
  logLine(line.c_str());
}

// Formats a line into a new string appended to `list` instead of logging it.
// A null format does nothing.
template <class... A>
void print_message(Tlist<Tmy_string>& list, const char* format, const A&... args) {
  if (format == nullptr) return;
  auto line = std::make_unique<Tmy_string>();
  line->append(format, args...);
  list.append(std::move(line));
}

// Logs `length` bytes in lines of `bytesPerLine` bytes: each line is
// 4 * bytesPerLine + 4 characters, the hex bytes ("%02X ") padded to
// 3 * bytesPerLine + 4, then one character per byte ('.' outside 32..126),
// padded with spaces. Null data or length 0 logs nothing.
void hexDump(const uint8_t* data, size_t length, size_t bytesPerLine);
// As hexDump, each line printed as "%s | %s": the first with the label, the
// following ones with as many spaces as the label is long (at most 40).
void hexDumpLabelled(const char* label, const uint8_t* data, size_t length, size_t bytesPerLine);
// One hexDump line of `count` bytes (count <= bytesPerLine).
void hexDumpLine(Tmy_string& out, const uint8_t* data, size_t count, size_t bytesPerLine);
