// The About and splash windows.
#include "ui/About_window.h"

#include "ui/Indicator_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cstring>
#include <utility>

namespace {

// Designed captions of the two windows' components.
struct Tcaption {
  const char* component;
  const char* caption;
};
// Keyed by the object name each widget is also given, so caption() and setObjectName use the same
// string.
constexpr Tcaption kCaptions[] = {
    {"Fabout", "About us"},
    {"lb_name", "Lumeda - service, configuration and test tool"},
    {"Label1", "Visit us at"},
    {"lb_web", TFabout::kWebAddress},
    {"lb_date", "Avr 17 2019"},
    {"lb_time", "08:49:27"},
    {"bt_ok", "OK"},
    {"Fsplash", "Fsplash"},
};

// Linear search by exact, case-sensitive name. An unknown component gets an empty string.
QString caption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

// Sides of the pictures, in pixels.
constexpr int kAboutPicture = 96;
constexpr int kSplashPicture = 256;

// The program's picture at `side` pixels (the window icon's drawing, drawn
// again at that size so that it stays sharp).
QLabel* picture(QWidget* parent, int side) {
  // The picture is drawn at its final size rather than scaled from a small pixmap. The fixed size
  // keeps layouts from stretching it.
  auto* image = new QLabel(parent);
  image->setObjectName("Image1");
  image->setPixmap(QPixmap::fromImage(drawIndicatorIcon(kWindowIconName, side)));
  image->setFixedSize(side, side);
  return image;
}

QLabel* label(const char* name, QWidget* parent) {
  auto* l = new QLabel(caption(name), parent);
  l->setObjectName(name);
  return l;
}

}  // namespace

TFabout::TFabout() {
  setObjectName("Fabout");
  setWindowTitle(caption("Fabout"));
  auto* name = label("lb_name", this);
  QFont bold = name->font();
  bold.setBold(true);
  // The name is shown bold, at 1.2 times the font's point size.
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  name->setFont(bold);
  auto* web = label("lb_web", this);
  // Mouse selection lets the address be copied; the label is not a clickable link.
  web->setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* ok = new QPushButton(caption("bt_ok"), this);
  ok->setObjectName("bt_ok");
  // As the default button, OK is clicked when Enter is pressed in the dialog.
  ok->setDefault(true);

  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addSpacing(8);
  text->addWidget(label("Label1", this));
  text->addWidget(web);
  text->addSpacing(8);
  auto* build = new QHBoxLayout;
  build->addWidget(label("lb_date", this));
  build->addWidget(label("lb_time", this));
  build->addStretch(1);
  text->addLayout(build);
  text->addStretch(1);

  auto* top = new QHBoxLayout;
  top->addWidget(picture(this, kAboutPicture), 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(text, 1);
  auto* column = new QVBoxLayout(this);
  column->addLayout(top);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  column->addLayout(row);
  // OK only hides the dialog, so the next about_show() shows the same window again.
  connect(ok, &QPushButton::clicked, this, &QDialog::hide);
}

void TFabout::about_show() {
  show();
  // raise() brings a window that is already visible to the front.
  raise();
}

// A frameless splash-screen window with no parent.
TFsplash::TFsplash() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("Fsplash");
  setWindowTitle(caption("Fsplash"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(picture(this, kSplashPicture));
  timer_ = new QTimer(this);
  timer_->setObjectName("Timer1");
  // Single shot, so one start() gives one run of the start-up action.
  timer_->setSingleShot(true);
  timer_->setInterval(kStartMs);
  connect(timer_, &QTimer::timeout, this, [this] {
    timer_->stop();
    hide();
    // Taken out first: the action may arm the timer again.
    std::function<void()> startUp = std::exchange(startUp_, nullptr);
    if (startUp) startUp();
  });
}

// QTimer::start restarts a timer that is already active, so a second call before it fires delays
// it, and only the latest action runs.
void TFsplash::start(std::function<void()> startUp) {
  startUp_ = std::move(startUp);
  timer_->start();
}
