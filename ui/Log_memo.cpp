#include "ui/Log_memo.h"

#include <QFont>
#include <QMetaObject>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

// Component name and font of the memo.
constexpr const char* kObjectName = "Memo1";
constexpr const char* kFontFamily = "Courier New";

// Lines collected before they are shown at once even within one event-loop
// turn: a loop turn that prints without end still shows its lines.
constexpr size_t kFlushAt = 4096;

}  // namespace

Tlog_memo::Tlog_memo(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QString::fromLatin1(kObjectName));
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setMaximumBlockCount(kMaxLines);
  QFont font(QString::fromLatin1(kFontFamily));
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  setFont(font);
}

Tlog_memo::~Tlog_memo() { removeLogSink(this); }

void Tlog_memo::appendLine(const char* text) {
  QString line = QString::fromUtf8(text != nullptr ? text : "");
  bool queue = false;
  bool flushNow = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back(std::move(line));
    // Lines beyond the memo's size would leave it at once: drop them here.
    if (pending_.size() > static_cast<size_t>(kMaxLines)) pending_.pop_front();
    if (!flushQueued_) {
      flushQueued_ = true;
      queue = true;
    }
    flushNow = pending_.size() >= kFlushAt && QThread::currentThread() == thread();
  }
  if (queue) QMetaObject::invokeMethod(this, [this] { flushPending(); }, Qt::QueuedConnection);
  if (flushNow) flushPending();
}

void Tlog_memo::flushPending() {
  std::deque<QString> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lines.swap(pending_);
    flushQueued_ = false;
  }
  if (lines.empty()) return;

  // One text for the whole burst. A memo that holds only empty lines has an
  // empty document, to which an append adds no line break of its own.
  QString text;
  qsizetype size = 1;
  for (const QString& line : lines) size += line.size() + 1;
  text.reserve(size);
  bool first = !(hasText_ && document()->isEmpty());
  for (const QString& line : lines) {
    if (!first) text.append(QLatin1Char('\n'));
    first = false;
    text.append(line);
  }

  QScrollBar* bar = verticalScrollBar();
  const bool atEnd = bar->value() >= bar->maximum();
  const int oldValue = bar->value();
  const int before = lineCount();
  appendPlainText(text);
  hasText_ = true;
  // Lines that left the top: a reader's view moves up with its text.
  const int removed = std::max(0, before + static_cast<int>(lines.size()) - blockCount());
  if (atEnd) {
    bar->setValue(bar->maximum());
  } else {
    bar->setValue(std::max(0, oldValue - removed));
  }
}

void Tlog_memo::clearLog() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
  }
  clear();
  hasText_ = false;
}

size_t Tlog_memo::pendingLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

int Tlog_memo::lineCount() const { return hasText_ ? blockCount() : 0; }
