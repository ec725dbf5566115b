// The transfer progress window.
#include "ui/Progress_window.h"

#include "app/Master.h"
#include "core/Clock.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Designed captions of the window's components.
struct Tcaption {
  // Each row pairs a component's object name with the caption it shows; `caption` searches the
  // rows in order.
  const char* component;
  const char* caption;
};
constexpr Tcaption kCaptions[] = {
    {"Fprogress", "Transfer progress monitor"},
    {"Label2", "Received :"},
    {"Label3", "Rate :"},
    {"Label4", "Time left :"},
    {"lb_bytes", "-"},
    {"lb_rate", "-"},
    {"lb_time_left", "-"},
    {"bt_cancel", "Cancel"},
};

// An unknown component name falls through the table and gets an empty string.
QString caption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

// A duration in whole seconds as "mm:ss", or "h:mm:ss" from an hour on.
std::string leftText(uint64_t seconds) {
  char text[32];
  // From 3600 s the hours are unpadded: 3725 s gives "1:02:05", while 125 s gives "02:05".
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%02u:%02u", static_cast<unsigned>(seconds / 60),
                  static_cast<unsigned>(seconds % 60));
  }
  return text;
}

}  // namespace

Ttransfer_figures transferFigures(uint32_t done, uint32_t total, int64_t elapsedMs) {
  // Clamping keeps `total - done` below from wrapping when more bytes are reported than expected.
  done = std::min(done, total);
  Ttransfer_figures f;
  f.bytes = std::to_string(done) + " / " + std::to_string(total) + " bytes";
  // A rate needs a byte and a second to mean something.
  if (done == 0 || elapsedMs < 1000) {
    f.rate = "-";
    // Only a finished transfer (including 0 of 0) shows "00:00" here; otherwise the time left is
    // unknown.
    f.timeLeft = done == total ? leftText(uint64_t{0}) : "-";
    return f;
  }
  const uint64_t ms = static_cast<uint64_t>(elapsedMs);
  // Integer mean rate since the window was shown: 5000 bytes in 2500 ms gives 2000 bytes/s.
  f.rate = std::to_string(uint64_t{done} * 1000 / ms) + " bytes/s";
  // Remaining bytes at the mean rate, in seconds, rounded up.
  const uint64_t remaining = total - done;
  // Ceiling division of remaining × elapsed by done; `done` is non-zero here. With total 12000,
  // done 5000 and 2500 ms, 7000 × 2500 / 5000 gives exactly 3500 ms.
  const uint64_t leftMs = remaining * ms / done + (remaining * ms % done != 0 ? 1 : 0);
  // Rounded up to whole seconds: 3500 ms becomes 4 s, shown as "00:04".
  f.timeLeft = leftText((leftMs + 999) / 1000);
  return f;
}

// Every widget gets an object name, so it can be found by name with `findChild`.
TFprogress::TFprogress(Tmaster& master) : master_(master) {
  setObjectName("Fprogress");
  setWindowTitle(caption("Fprogress"));
  text_ = new QLabel(this);
  text_->setObjectName("Label1");
  text_->setWordWrap(true);
  gauge_ = new QProgressBar(this);
  gauge_->setObjectName("ProgressBar1");
  gauge_->setRange(0, 100);
  gauge_->setValue(0);

  auto* figures = new QGridLayout;
  const char* rows[][2] = {{"Label2", "lb_bytes"}, {"Label3", "lb_rate"}, {"Label4", "lb_time_left"}};
  QLabel** values[] = {&bytes_, &rate_, &timeLeft_};
  // Builds three caption/value rows and stores each value label in its member through the pointer
  // table.
  for (int i = 0; i < 3; ++i) {
    auto* c = new QLabel(caption(rows[i][0]), this);
    c->setObjectName(rows[i][0]);
    auto* v = new QLabel(caption(rows[i][1]), this);
    v->setObjectName(rows[i][1]);
    figures->addWidget(c, i, 0);
    figures->addWidget(v, i, 1);
    *values[i] = v;
  }
  // Only the value column stretches, so the captions keep their natural width.
  figures->setColumnStretch(1, 1);

  auto* cancel = new QPushButton(caption("bt_cancel"), this);
  cancel->setObjectName("bt_cancel");
  auto* column = new QVBoxLayout(this);
  column->addWidget(text_);
  column->addWidget(gauge_);
  column->addLayout(figures);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(cancel);
  column->addLayout(row);
  resize(420, 190);
  connect(cancel, &QPushButton::clicked, this, &TFprogress::cancel);
}

void TFprogress::progress_show(const char* text) {
  if (text != nullptr) text_->setText(QString::fromUtf8(text));
  gauge_->setValue(0);
  // The rate and time left are measured from this moment, so `progress_show` must run before
  // `progress_bytes`.
  startMs_ = programClock().monotonicMs();
  for (QLabel* l : {bytes_, rate_, timeLeft_}) l->setText("-");
  show();
}

void TFprogress::progress_set(uint32_t percent) {
  // Percentages over 100 are clamped to a full bar.
  gauge_->setValue(static_cast<int>(std::min<uint32_t>(percent, 100)));
  // Paints the bar at once instead of waiting for the event loop, but only while the window is
  // shown.
  if (isVisible()) repaint();
}

void TFprogress::progress_bytes(uint32_t done, uint32_t total) {
  const Ttransfer_figures f = transferFigures(done, total, programClock().monotonicMs() - startMs_);
  bytes_->setText(QString::fromStdString(f.bytes));
  rate_->setText(QString::fromStdString(f.rate));
  timeLeft_->setText(QString::fromStdString(f.timeLeft));
}

void TFprogress::progress_hide() { hide(); }

// The button asks the master to cancel its operation; the window does not hide itself.
void TFprogress::cancel() { master_.cancel_operation(); }

int TFprogress::percent() const { return gauge_->value(); }
QString TFprogress::text() const { return text_->text(); }
QString TFprogress::bytes_text() const { return bytes_->text(); }
QString TFprogress::rate_text() const { return rate_->text(); }
QString TFprogress::time_left_text() const { return timeLeft_->text(); }
