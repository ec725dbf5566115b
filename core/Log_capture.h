// A log sink for tests: it collects the lines of the program's log while it
// exists, so that a test can check what was logged. Constructing it installs
// it as the log sink (setLogSink) and destroying it removes the sink again, so
// its scope is the capture period; calling setLogSink(nullptr) earlier stops
// the capture while keeping the lines. Lines may arrive on the loop thread
// while the test thread reads them: every member takes the capture's lock,
// and the readers return copies. A test that needs more (a hook on each line,
// a joined text for messages) derives from it or keeps a local helper.
#pragma once

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"

class Tlog_capture : public Tlog_sink {
 public:
  // Installs this capture as the log sink.
  Tlog_capture() { setLogSink(this); }
  // Removes the log sink (whichever is installed).
  ~Tlog_capture() override { setLogSink(nullptr); }
  Tlog_capture(const Tlog_capture&) = delete;
  Tlog_capture& operator=(const Tlog_capture&) = delete;

  // Keeps the line (a null text as an empty line). Any thread.
  void appendLine(const char* text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text == nullptr ? "" : text);
  }

  // A copy of the lines captured so far, in order.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // True when some line is exactly `line`.
  bool has(const std::string& line) const { return count(line) > 0; }
  // How many lines are exactly `line`.
  size_t count(const std::string& line) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count(lines_.begin(), lines_.end(), line));
  }
  // True when some line contains `part`.
  bool contains(const std::string& part) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  // True when some line starts with `prefix`.
  bool hasPrefix(const std::string& prefix) const { return countPrefix(prefix) > 0; }
  // How many lines start with `prefix`.
  size_t countPrefix(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const std::string& l) {
      return l.compare(0, prefix.size(), prefix) == 0;
    }));
  }
  // How many lines were captured.
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_.size();
  }
  // Forgets the lines captured so far; the capture goes on.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;        // guards lines_
  std::vector<std::string> lines_;  // every line captured, in order
};
