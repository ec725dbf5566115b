// The download choice: its edits and buttons.
#include "ui/Download_select.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Designed captions and texts of the window's components.
struct Tcaption {
  const char* component;
  const char* caption;
};
constexpr Tcaption kCaptions[] = {
    {"Fdowload_select", "Download select"},
    {"Label1", "Start Address"},
    {"Label2", "Count"},
    {"ed_start_download", "0"},
    {"ed_count", "100"},
    {"bt_all", "Download All"},
    {"bt_up_to", "up to the end"},
    {"bt_range", "Range"},
    {"Button1", "Incremental"},
    {"bt_cancel", "Cancel"},
};

}  // namespace

// Searches kCaptions linearly with strcmp; a name that is not in the table yields an empty QString
// rather than failing.
QString downloadSelectCaption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

// Parses base-10 digits with strtoll and stops at the first non-digit, so "12abc" gives 12. Text
// with no leading number, and any value of zero or below, gives 0; for example, "-5" gives 0.
// Values above the uint32_t range clamp to 4294967295; for example, "5000000000" gives 4294967295.
uint32_t readEditUnsigned(const std::string& text) {
  // strtoll sets errno only when it fails, so errno is cleared first; otherwise a leftover ERANGE
  // would clamp a valid value.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // Negative overflow returns LLONG_MIN, which this check catches before the ERANGE test can turn
  // it into the maximum.
  if (v <= 0) return 0;
  if (errno == ERANGE || v > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(v);
}

TFdowload_select::TFdowload_select() {
  setObjectName("Fdowload_select");
  setWindowTitle(downloadSelectCaption("Fdowload_select"));
  setModal(true);

  // Each widget is parented to the dialog so Qt deletes it with the dialog. Its object name is the
  // same key used for its caption.
  auto label = [this](const char* name) {
    auto* l = new QLabel(downloadSelectCaption(name), this);
    l->setObjectName(name);
    return l;
  };
  auto edit = [this](const char* name) {
    auto* e = new QLineEdit(downloadSelectCaption(name), this);
    e->setObjectName(name);
    return e;
  };
  auto button = [this](const char* name, void (TFdowload_select::*slot)()) {
    auto* b = new QPushButton(downloadSelectCaption(name), this);
    b->setObjectName(name);
    b->setAutoDefault(false);
    connect(b, &QPushButton::clicked, this, slot);
    return b;
  };

  start_ = edit("ed_start_download");
  count_ = edit("ed_count");
  auto* grid = new QGridLayout;
  grid->addWidget(label("Label1"), 0, 0);
  grid->addWidget(start_, 0, 1);
  grid->addWidget(label("Label2"), 1, 0);
  grid->addWidget(count_, 1, 1);

  auto* all = button("bt_all", &TFdowload_select::choose_all);
  auto* upTo = button("bt_up_to", &TFdowload_select::choose_up_to);
  auto* range = button("bt_range", &TFdowload_select::choose_range);
  auto* incremental = button("Button1", &TFdowload_select::choose_incremental);
  // Reject makes exec return something other than Accepted, so download_select_ask yields nullopt.
  auto* cancel = button("bt_cancel", &QDialog::reject);
  // No default button: Enter after typing a range must not start a
  // download of everything.

  auto* buttons = new QGridLayout;
  buttons->addWidget(all, 0, 0);
  buttons->addWidget(upTo, 0, 1);
  buttons->addWidget(range, 1, 0);
  buttons->addWidget(incremental, 1, 1);
  // Cancel spans both columns of the third row.
  buttons->addWidget(cancel, 2, 0, 1, 2);

  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addSpacing(6);
  column->addLayout(buttons);
  resize(320, 170);
}

// Stores the choice before accept(), so it is already set when exec returns Accepted.
void TFdowload_select::choose(uint32_t start, uint32_t size, bool incremental) {
  choice_ = Tdownload_choice{start, size, incremental};
  accept();
}

// Both "all" and "up to" pass size 0; they differ only in start, which here is fixed at 0 and
// ignores the edit.
void TFdowload_select::choose_all() { choose(0, 0, false); }
void TFdowload_select::choose_up_to() { choose(readEditUnsigned(start_->text().toStdString()), 0, false); }
void TFdowload_select::choose_range() {
  choose(readEditUnsigned(start_->text().toStdString()), readEditUnsigned(count_->text().toStdString()), false);
}
void TFdowload_select::choose_incremental() { choose(0, 0, true); }

// Runs the dialog modally and blocks. Only the four choose buttons accept it, so a returned value
// always comes from one of them.
std::optional<Tdownload_choice> TFdowload_select::download_select_ask() {
  if (exec() != QDialog::Accepted) return std::nullopt;
  return choice_;
}

// Call this before download_select_ask so the preset start shows in the edit and is read by "up
// to" and "Range".
void TFdowload_select::download_select_set_start(uint32_t address) {
  start_->setText(QString::number(address));
}
