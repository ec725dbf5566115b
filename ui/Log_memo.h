// The log memo "Memo1": the bottom part of the main window where every log
// line of the program is shown.
//
// Read-only, monospace ("Courier New", any fixed-pitch font where that is
// missing), no line wrapping, both scroll bars. It keeps the newest kMaxLines
// lines: older ones leave the top as new ones arrive, so a long verbose
// session never slows the window down.
//
// As a Tlog_sink (core/Log.h) it is what the program installs with
// setLogSink. Lines handed to appendLine are collected and shown together
// at the next turn of the Qt event loop (or by flushPending()), so that a
// burst of lines - a verbose download prints thousands - costs one update of
// the view, not one per line. The view follows the end only while it is at
// the end: a user who scrolled up to read keeps the text in view while lines
// arrive.
//
// Thread use: the widget on the GUI thread. appendLine may be called from
// any thread (core/Log.h calls it on the loop thread when a loop is
// installed); its lines are shown on the GUI thread.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include <cstddef>
#include <deque>
#include <mutex>

#include "core/Log.h"

class Tlog_memo : public QPlainTextEdit, public Tlog_sink {
 public:
  // Lines kept in the memo.
  static constexpr int kMaxLines = 20000;

  // objectName "Memo1".
  explicit Tlog_memo(QWidget* parent = nullptr);
  // Stops being the program's log sink if it is installed.
  ~Tlog_memo() override;

  Tlog_memo(const Tlog_memo&) = delete;
  Tlog_memo& operator=(const Tlog_memo&) = delete;

  // main_log_line: appends one line (null: an empty line). Shown at the next
  // event-loop turn.
  void appendLine(const char* text) override;
  // "Clear Log": empties the memo and drops lines not yet shown. The log file
  // is not touched.
  void clearLog();
  // Shows the lines collected so far at once. GUI thread.
  void flushPending();
  // Lines collected and not yet shown.
  size_t pendingLines() const;
  // Lines shown (an empty memo has none).
  int lineCount() const;

 private:
  mutable std::mutex mutex_;      // guards pending_ and flushQueued_
  std::deque<QString> pending_;   // lines not yet shown, oldest first; at most kMaxLines
  bool flushQueued_ = false;      // a flushPending call is queued on the GUI thread
  bool hasText_ = false;          // a line was shown since construction or clearLog (GUI thread)
};
