// The pending-operation window.
#include "ui/Pending_window.h"

#include "app/Master.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstring>

namespace {

// Designed captions of the window's components.
struct Tcaption {
  const char* component;
  const char* caption;
};
constexpr Tcaption kCaptions[] = {
    {"Fpending", "Pending operation....."},
    {"Label1", "Please wait a while ..."},
    {"lb_time", "00:00"},
    {"bt_cancel", "Cancel"},
};

QString caption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

}  // namespace

TFpending::TFpending(Tmaster& master) : master_(master) {
  setObjectName("Fpending");
  setWindowTitle(caption("Fpending"));
  text_ = new QLabel(caption("Label1"), this);
  text_->setObjectName("Label1");
  text_->setWordWrap(true);
  time_ = new QLabel(caption("lb_time"), this);
  time_->setObjectName("lb_time");
  QFont big = time_->font();
  big.setBold(true);
  // Bolds the elapsed-time label and scales its point size by 1.5 so the count stands out from the
  // message above it.
  big.setPointSizeF(big.pointSizeF() * 1.5);
  time_->setFont(big);
  time_->setAlignment(Qt::AlignCenter);
  auto* cancel = new QPushButton(caption("bt_cancel"), this);
  cancel->setObjectName("bt_cancel");
  auto* column = new QVBoxLayout(this);
  column->addWidget(text_);
  column->addWidget(time_);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel);
  row->addStretch(1);
  column->addLayout(row);
  resize(320, 130);
  connect(cancel, &QPushButton::clicked, this, &TFpending::cancel);
}

void TFpending::pending_show(const char* text) {
  // A null text shows an empty label instead of keeping the previous message.
  text_->setText(QString::fromUtf8(text != nullptr ? text : ""));
  // The count is reset before showing, so a reopened window starts at "00:00" and never flashes
  // the last operation's time.
  elapsed_ = 0;
  active_ = true;
  showElapsed();
  show();
}

void TFpending::pending_tick() {
  // Ticks while inactive are ignored, so the master's clock can call this every second whether or
  // not an operation is pending.
  if (!active_) return;
  ++elapsed_;
  showElapsed();
}

void TFpending::pending_hide() {
  hide();
  active_ = false;
}

void TFpending::cancel() {
  // active_ stays true here, so ticks keep counting until the master answers with pending_hide.
  hide();
  master_.cancel_operation();
}

QString TFpending::text() const { return text_->text(); }
QString TFpending::time_text() const { return time_->text(); }

// Minutes and seconds from the second count: 125 gives "02:05"; from 6000 seconds on, the minutes
// field grows past two digits ("100:00").
void TFpending::showElapsed() { time_->setText(QString::asprintf("%02d:%02d", elapsed_ / 60, elapsed_ % 60)); }
