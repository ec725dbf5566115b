// The master first: its headers use names that Qt defines as macros
// ("slots"), so they must be read before any Qt header.
#include "app/Master.h"
#include "ui/Com_port_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

#include "core/Log.h"
#include "transport/Serial_enum.h"

// ---------------------------------------------------------------------------
// The page's component names and captions
// ---------------------------------------------------------------------------

namespace {

struct Tcaption {
  const char* component;  // objectName
  const char* caption;    // designed caption
};

// Components without an entry here get an empty caption from comCaption.
const Tcaption kCaptions[] = {
    {"ts_COM_port", "Com port"},
    {"Label46", "COM ports"},
    {"Button4", "Connect"},
    {"Button5", "disconnect"},
};

QString comCaption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

QPushButton* makeButton(const char* component, QWidget* parent) {
  auto* button = new QPushButton(comCaption(component), parent);
  // The objectName is the same key used for the caption, so widgets can be found by their
  // component name.
  button->setObjectName(QString::fromLatin1(component));
  return button;
}

// A tooltip shown as plain text, whatever a device calls itself: text that
// the toolkit would take for markup is escaped.
QString plainTooltip(const std::string& text) {
  const QString tip = QString::fromStdString(text);
  // Text that looks like markup is escaped and wrapped by convertFromPlainText; other text is used
  // unchanged, so a device name containing tags shows literally.
  return Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal) : tip;
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Tcom_port_page::Tcom_port_page(Tmaster& master, QWidget* parent) : QWidget(parent), master_(master) {
  setObjectName(QStringLiteral("ts_COM_port"));

  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("lb_comports"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The width is three times the advance of "COM255" in the page's font, enough for the widest
  // label the list produces.
  list_->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("COM255")) * 3);

  QPushButton* connectButton = makeButton("Button4", this);
  QPushButton* disconnectButton = makeButton("Button5", this);
  connect(connectButton, &QPushButton::clicked, this, &Tcom_port_page::connect_selected);
  connect(disconnectButton, &QPushButton::clicked, this, &Tcom_port_page::disconnect_port);

  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("pl_com"));
  panel_->setFrameShape(QFrame::StyledPanel);
  panel_->setFrameShadow(QFrame::Sunken);
  // Without auto-fill the frame would not paint its palette background, so a colour set on
  // pl_com() would not show.
  panel_->setAutoFillBackground(true);
  panel_->setMinimumHeight(24);

  auto* title = new QLabel(comCaption("Label46"), this);
  title->setObjectName(QStringLiteral("Label46"));

  auto* buttons = new QVBoxLayout();
  buttons->addWidget(connectButton);
  buttons->addWidget(disconnectButton);
  buttons->addStretch(1);
  buttons->addWidget(panel_);
  auto* columns = new QHBoxLayout();
  columns->addWidget(list_, 1);
  columns->addLayout(buttons);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(6, 6, 6, 6);
  page->addWidget(title);
  page->addLayout(columns, 1);

  rescan_ = new QTimer(this);
  rescan_->setObjectName(QStringLiteral("tm_com_rescan"));
  // The timer is only started in showEvent and stopped in hideEvent, so scanning happens only
  // while the page is visible.
  rescan_->setInterval(kRescanMs);
  connect(rescan_, &QTimer::timeout, this, &Tcom_port_page::fill_port_list);
}

QWidget* Tcom_port_page::pl_com() { return panel_; }

void Tcom_port_page::use_enumerator(Tserial_enum* enumerator) { enumerator_ = enumerator; }

void Tcom_port_page::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Filling once on show avoids an empty list during the first timer interval.
  fill_port_list();
  rescan_->start();
}

void Tcom_port_page::hideEvent(QHideEvent* event) {
  rescan_->stop();
  QWidget::hideEvent(event);
}

// ---------------------------------------------------------------------------
// The list
// ---------------------------------------------------------------------------

std::string Tcom_port_page::describe(const Tserial_enum& ports, int number) {
  // An unknown number gives an empty tooltip.
  const Tserial_port_info* port = ports.port(number);
  if (port == nullptr) return "";
  std::string text = port->devicePath;
  // Non-USB ports show only their device path.
  if (!port->usb) return text;
  text += port->product.empty() ? "\nUSB serial adapter" : "\n" + port->product;
  if (!port->serial.empty()) text += "\nSerial number: " + port->serial;
  std::string maker = port->manufacturer;
  if (!port->vendorId.empty() || !port->productId.empty()) {
    // The manufacturer and the IDs are joined: no manufacturer with IDs "1234" and "5678" gives
    // "USB 1234:5678"; with a manufacturer it gives "<manufacturer>, USB 1234:5678".
    maker += (maker.empty() ? "USB " : ", USB ") + port->vendorId + ":" + port->productId;
  }
  if (!maker.empty()) text += "\n" + maker;
  return text;
}

void Tcom_port_page::fill_port_list() {
  // Falls back to serialEnum() when use_enumerator was never called or was given null.
  Tserial_enum& ports = enumerator_ != nullptr ? *enumerator_ : serialEnum();
  ports.enumerate();
  // Simulated entries go first, and a real port with the same number is skipped, so a simulated
  // port hides the real one.
  std::vector<Tentry> entries = simulated_;
  for (const Tserial_port_info& port : ports.ports()) {
    const bool taken = std::any_of(simulated_.begin(), simulated_.end(),
                                   [&](const Tentry& e) { return e.number == port.number; });
    if (!taken) entries.push_back({port.number, describe(ports, port.number)});
  }
  // Sorting by number gives the same order for the same ports on each scan, so the comparison in
  // showEntries finds no change and the list is not rebuilt.
  std::sort(entries.begin(), entries.end(), [](const Tentry& a, const Tentry& b) { return a.number < b.number; });
  showEntries(entries);
}

void Tcom_port_page::showEntries(const std::vector<Tentry>& entries) {
  // The count check still rebuilds when the widget's item count no longer matches the entries last
  // shown, even if the new entries equal them.
  if (entries == shown_ && list_->count() == static_cast<int>(shown_.size())) return;
  // The selection is read before clear() and restored by number below; if that port is gone,
  // nothing stays selected.
  const int selected = selected_port();
  list_->clear();
  for (const Tentry& entry : entries) {
    auto* item = new QListWidgetItem(QStringLiteral("COM%1").arg(entry.number), list_);
    // selected_port reads the number from UserRole, so the "COM%1" label is never parsed.
    item->setData(Qt::UserRole, entry.number);
    item->setToolTip(plainTooltip(entry.tooltip));
    if (entry.number == selected) item->setSelected(true);
    if (entry.number == selected) list_->setCurrentItem(item);
  }
  shown_ = entries;
}

void Tcom_port_page::add_simulated_port(int comNumber, const std::string& description) {
  // Numbers outside 1..MAX_PORT are ignored without a message.
  if (comNumber < 1 || comNumber > Tserial_enum::MAX_PORT) return;
  auto same = std::find_if(simulated_.begin(), simulated_.end(), [&](const Tentry& e) { return e.number == comNumber; });
  // Adding a number already simulated only replaces its tooltip.
  if (same != simulated_.end()) {
    same->tooltip = description;
  } else {
    simulated_.push_back({comNumber, description});
  }
  // Shown at once, with the real ports of the last scan (not scanned again).
  std::vector<Tentry> entries = simulated_;
  // shown_ also holds the simulated entries shown earlier; those are in simulated_ and are
  // filtered out here, so they are not added twice.
  for (const Tentry& e : shown_) {
    const bool taken = std::any_of(simulated_.begin(), simulated_.end(),
                                   [&](const Tentry& s) { return s.number == e.number; });
    if (!taken) entries.push_back(e);
  }
  std::sort(entries.begin(), entries.end(), [](const Tentry& a, const Tentry& b) { return a.number < b.number; });
  showEntries(entries);
}

int Tcom_port_page::selected_port() const {
  const QList<QListWidgetItem*> items = list_->selectedItems();
  // 0 means no port is selected; connect_selected relies on it.
  if (items.isEmpty()) return 0;
  // With single selection at most one item is selected in normal use; the last one is taken if
  // there are more.
  return items.last()->data(Qt::UserRole).toInt();
}

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void Tcom_port_page::connect_selected() {
  const int port = selected_port();
  // The message is logged even when no port is selected (0).
  print_message2("Selected COM port %d", port);
  // Only a selected port starts a connection; with none, the click only logs.
  if (port != 0) master_.start_connect_com(port);
}

void Tcom_port_page::disconnect_port() { master_.start_disconnect(); }
