#include "core/Log.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>

#include "core/Event_loop.h"
#include "core/Event_resource.h"
#include "core/Logf_day.h"

namespace {

// Carries lines printed on worker threads over to the loop thread, where
// they are handed to the sink in the order they reached the file.
class Tlog_relay final : public TeventResource {
 public:
  // Queues a line for the sink; called under the file lock, so the memo sees
  // the lines in file order. Returns true when the caller may show the queued
  // lines at once (it is on the loop thread, or no loop is installed).
  bool push(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_ == nullptr) return false;
    pending_.emplace_back(text);
    Tevent_loop* loop = Tevent_loop::current();
    if (loop == nullptr || loop->isLoopThread()) return true;
    // One event carries every line that arrives before it is delivered.
    if (!posted_) {
      posted_ = true;
      postEvent(this, 0);
    }
    return false;
  }

  // Hands every queued line to the sink. The sink runs without any lock
  // held: it may print lines itself.
  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    std::deque<std::string> lines;
    lines.swap(pending_);
    posted_ = false;
    Tlog_sink* sink = sink_;
    lock.unlock();
    if (sink == nullptr) return;
    for (const std::string& line : lines) sink->appendLine(line.c_str());
  }

  void setSink(Tlog_sink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
    if (sink == nullptr) pending_.clear();
  }

  void removeSink(const Tlog_sink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (sink_ != sink || sink == nullptr) return;
    sink_ = nullptr;
    pending_.clear();
  }

  void OnNotification(TeventResource*, uint8_t) override { flush(); }

 private:
  std::mutex mutex_;                 // guards the members below
  Tlog_sink* sink_ = nullptr;        // where lines are shown
  std::deque<std::string> pending_;  // lines not yet shown, in file order
  bool posted_ = false;              // an event to flush() is queued
};

Tlog_relay& relay() {
  static Tlog_relay r;
  return r;
}

// Serialises the file writes of all threads.
std::mutex& fileMutex() {
  static std::mutex m;
  return m;
}

}  // namespace

void setLogSink(Tlog_sink* sink) { relay().setSink(sink); }

void removeLogSink(const Tlog_sink* sink) { relay().removeSink(sink); }

void logLine(const char* text) {
  if (text == nullptr) text = "";
  bool showNow = false;
  {
    std::lock_guard<std::mutex> lock(fileMutex());
    dailyLog().write(text);
    showNow = relay().push(text);
  }
  if (showNow) relay().flush();
}

void hexDumpLine(Tmy_string& out, const uint8_t* data, size_t count, size_t bytesPerLine) {
  static const char kHex[] = "0123456789ABCDEF";
  count = std::min(count, bytesPerLine);
  std::string line(4 * bytesPerLine + 4, ' ');
  for (size_t i = 0; i < count; ++i) {
    line[3 * i] = kHex[data[i] >> 4];
    line[3 * i + 1] = kHex[data[i] & 0x0F];
    const uint8_t c = data[i];
    line[3 * bytesPerLine + 4 + i] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
  }
  out.appendBytes(line.data(), static_cast<int>(line.size()));
}

void hexDumpLabelled(const char* label, const uint8_t* data, size_t length, size_t bytesPerLine) {
  if (data == nullptr || length == 0 || bytesPerLine == 0) return;
  const std::string first = label ? label : "";
  const std::string indent(std::min<size_t>(first.size(), 40), ' ');
  for (size_t offset = 0; offset < length; offset += bytesPerLine) {
    Tmy_string line;
    hexDumpLine(line, data + offset, std::min(bytesPerLine, length - offset), bytesPerLine);
    print_message2("%s | %s", offset == 0 ? first : indent, line);
  }
}

void hexDump(const uint8_t* data, size_t length, size_t bytesPerLine) {
  if (data == nullptr || length == 0 || bytesPerLine == 0) return;
  for (size_t offset = 0; offset < length; offset += bytesPerLine) {
    Tmy_string line;
    hexDumpLine(line, data + offset, std::min(bytesPerLine, length - offset), bytesPerLine);
    print_message2("%s", line);
  }
}
