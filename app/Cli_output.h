// What lumeda-cli writes, and where.
//
// Two streams with two readers. Standard output carries only the results of
// a command: "NAME = value" lines for people, or with --json one JSON object
// for scripts (Tcli_results). Standard error carries the trace: every log
// line of the run (the same lines the daily log file gets, texts unchanged),
// the one-line argument errors, and, when it is a terminal, the progress line
// of a long transfer (app/Cli_progress.h). With --quiet the trace keeps only
// its error lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/Log.h"

class Tprogress_line;

// True for a log line that reports an error: it starts with "ERROR" or
// "Error" (the categories "ERROR : ", "ERROR , " and "Error : "). Null is
// not one.
bool cli_is_error_line(const char* text);

// The log sink of a lumeda-cli command: each log line goes, with a line end,
// to the trace stream (standard error unless told otherwise). Installing it
// is constructing it; destroying it removes it. Lines arrive on the loop
// thread (Tlog_sink).
class Tcli_log_sink : public Tlog_sink {
 public:
  explicit Tcli_log_sink(FILE* traces = stderr);
  ~Tcli_log_sink() override;
  Tcli_log_sink(const Tcli_log_sink&) = delete;
  Tcli_log_sink& operator=(const Tcli_log_sink&) = delete;

  // Quiet: only error lines (cli_is_error_line) are written; results and
  // counting (seen) are not affected.
  void set_quiet(bool quiet) { quiet_ = quiet; }
  // The progress line sharing the trace stream (not owned; null: none). It
  // is cleared before each line written and drawn again after it, so a
  // line never lands in the middle of the progress line.
  void set_progress(Tprogress_line* progress) { progress_ = progress; }
  // While on, lines go to standard output instead, whatever quiet says:
  // for commands whose results are log lines (they stay in the daily log).
  void set_results(bool on) { results_ = on; }

  void appendLine(const char* text) override;

 protected:
  // Every line, before it is written or left out; for derived sinks that
  // watch for lines.
  virtual void seen(const char* text) { (void)text; }

 private:
  FILE* traces_;                       // where the trace goes; not owned
  Tprogress_line* progress_ = nullptr;  // the progress line on that stream; not owned
  bool quiet_ = false;                 // only error lines
  bool results_ = false;               // lines go to standard output
};

// The results of one command: named values, printed as "NAME = value"
// lines in the order added, or as one JSON object whose member names are the
// same NAMEs (numbers as JSON numbers, texts as JSON strings).
class Tcli_results {
 public:
  // A number; `plain`, when given, is what the "NAME = value" line shows
  // instead of the decimal number (a time with its date, a hexadecimal
  // word); JSON always gets the number.
  void add_number(const std::string& name, uint64_t value, const std::string& plain = "");
  // A text.
  void add_text(const std::string& name, const std::string& text);

  bool empty() const { return items_.empty(); }
  // "NAME = value" lines, each ended by a line end ("" when empty).
  std::string plain_text() const;
  // One JSON object on one line, ended by a line end ("{}" when empty).
  // Always strict JSON: texts are escaped (app/Json_text.h).
  std::string json_text() const;
  // Writes one of the two to `out` and flushes it.
  void print(FILE* out, bool json) const;

 private:
  struct Titem {
    std::string name;   // as given
    bool number;        // a number (else a text)
    uint64_t value;     // the number
    std::string text;   // the text, or the plain form of the number ("" = decimal)
  };
  std::vector<Titem> items_;  // in the order added
};
