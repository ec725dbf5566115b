/*
 * Routes lumeda-cli's output. Tcli_log_sink installs itself as the log sink when constructed, and
 * sends each line either to stdout (results mode) or to the trace stream, filtered by quiet and
 * kept clear of the progress line. Tcli_results collects named values in the order added and
 * renders them as plain "NAME = value" lines or as one JSON object.
 */
#include "app/Cli_output.h"

#include <cstring>

#include "app/Cli_progress.h"
#include "app/Json_text.h"
#include "core/My_string.h"

bool cli_is_error_line(const char* text) {
  if (text == nullptr) return false;
  // strncmp over five bytes stops at a shorter string, so "ERR" is no error line, while "ERRORS"
  // is one.
  return std::strncmp(text, "ERROR", 5) == 0 || std::strncmp(text, "Error", 5) == 0;
}

// ---------------------------------------------------------------------------
// Log sink
// ---------------------------------------------------------------------------

Tcli_log_sink::Tcli_log_sink(FILE* traces) : traces_(traces != nullptr ? traces : stderr) { setLogSink(this); }

Tcli_log_sink::~Tcli_log_sink() { removeLogSink(this); }

void Tcli_log_sink::appendLine(const char* text) {
  if (text == nullptr) text = "";
  // seen runs before any filtering, so derived sinks also get lines that quiet leaves out.
  seen(text);
  if (results_) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return;
  }
  // Quiet is checked only after the results branch, so results mode ignores it.
  if (quiet_ && !cli_is_error_line(text)) return;
  // Suspending clears the progress line before the log line is written; resuming redraws it below
  // the line.
  if (progress_ != nullptr) progress_->suspend();
  std::fputs(text, traces_);
  std::fputc('\n', traces_);
  std::fflush(traces_);
  if (progress_ != nullptr) progress_->resume();
}

// ---------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------

void Tcli_results::add_number(const std::string& name, uint64_t value, const std::string& plain) {
  items_.push_back({name, true, value, plain});
}

void Tcli_results::add_text(const std::string& name, const std::string& text) {
  items_.push_back({name, false, 0, text});
}

std::string Tcli_results::plain_text() const {
  std::string out;
  for (const Titem& item : items_) {
    out += item.name + " = ";
    // A number with a plain form shows that form; without one it shows the decimal, e.g.
    // add_number("MMS_PT", 8191) gives "MMS_PT = 8191". Texts are written unescaped.
    out += item.number && item.text.empty() ? std::to_string(item.value) : item.text;
    out += '\n';
  }
  return out;
}

std::string Tcli_results::json_text() const {
  Tmy_string out;
  out.append("{");
  bool first = true;
  for (const Titem& item : items_) {
    // Members after the first are preceded by a comma.
    out.append(first ? "\"" : ",\"");
    first = false;
    appendJsonEscaped(out, item.name.data(), item.name.size());
    out.append("\":");
    if (item.number) {
      // JSON always gets the decimal number and never the plain form, e.g. 0x10100004 becomes
      // 269484036. The digits go in through "%s", so they are never read as a format.
      const std::string digits = std::to_string(item.value);
      out.append("%s", digits.c_str());
    } else {
      out.append("\"");
      appendJsonEscaped(out, item.text.data(), item.text.size());
      out.append("\"");
    }
  }
  out.append("}\n");
  return std::string(out.data(), out.length());
}

void Tcli_results::print(FILE* out, bool json) const {
  const std::string text = json ? json_text() : plain_text();
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}
