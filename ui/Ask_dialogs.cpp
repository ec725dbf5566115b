// The number and serial number dialogs, and the reading of what was typed.
#include "ui/Ask_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The longest text the number dialogs read; a longer one counts as empty.
constexpr size_t kTypedTextLimit = 64;

// Designed captions of the two dialogs' components.
struct Tcaption {
  const char* component;
  const char* caption;
};
// Searched in order by askDialogCaption; each component name is also the objectName given to the
// matching widget, and the "ed_SNR" entry is the edit's starting text rather than a label.
constexpr Tcaption kCaptions[] = {
    {"FormAsk", "FormAsk"},
    {"FormAskSnr", "Change SNR"},
    {"lb_texte", "Value :"},
    {"lb_texte_snr", "New serial number (SNR) :"},
    {"ed_SNR", "0"},
    {"bt_ok", "OK"},
    {"bt_cancel", "Cancel"},
};

}  // namespace

uint32_t readTypedNumber(const std::string& text) {
  // The length check comes before any digit is read, so 64 characters of digits give 0, while 63
  // characters are still read.
  if (text.size() >= kTypedTextLimit) return 0;
  // A 64-bit sum with the clamp below means n never exceeds 4294967295 before a step, so n * 10 +
  // 9 stays far below the uint64_t limit and cannot wrap.
  uint64_t n = 0;
  for (char c : text) {
    // The skip applies anywhere in the text, not only at the start: "4 2" and "+ +9" give 42 and
    // 9.
    if (c == ' ' || c == '\t' || c == '+') continue;
    // The first other character ends the reading and keeps the digits so far: "-5" gives 0,
    // "12abc" gives 12 and "1_000" gives 1.
    if (c < '0' || c > '9') break;
    // Once the sum reaches the limit it stays there, so "99999999999" gives 4294967295.
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), std::numeric_limits<uint32_t>::max());
  }
  return static_cast<uint32_t>(n);
}

uint32_t readTypedSerialNumber(const std::string& text) {
  if (text.size() >= kTypedTextLimit) return 0;
  // Only one capital 'S' at index 0 is removed; "SS12" and " S12" give 0 because the remaining 'S'
  // ends the number. The length check above uses the whole text, so 'S' plus 63 digits gives 0.
  if (!text.empty() && text[0] == 'S') return readTypedNumber(text.substr(1));
  return readTypedNumber(text);
}

// Returns an empty QString for a name not in the table; component must point to a terminated
// string.
QString askDialogCaption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

// ---------------------------------------------------------------------------

Tnumber_ask_dialog::Tnumber_ask_dialog(const char* name, const QString& title, const QString& prompt) {
  setObjectName(name);
  setWindowTitle(title);
  setModal(true);
  prompt_ = new QLabel(prompt, this);
  prompt_->setObjectName("lb_texte");
  // The edit is never cleared afterwards, so each use starts with the text left by the previous
  // one.
  edit_ = new QLineEdit(askDialogCaption("ed_SNR"), this);
  edit_->setObjectName("ed_SNR");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setObjectName("buttons");
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("bt_ok");
  ok->setText(askDialogCaption("bt_ok"));
  ok->setDefault(true);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName("bt_cancel");
  cancel->setText(askDialogCaption("bt_cancel"));
  auto* column = new QVBoxLayout(this);
  column->addWidget(prompt_);
  column->addWidget(edit_);
  column->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Enter in the edit is "OK" (the default button); Escape anywhere is
  // "Cancel" (QDialog's own key).
  connect(edit_, &QLineEdit::returnPressed, this, &QDialog::accept);
  setMinimumWidth(280);
}

std::optional<std::string> Tnumber_ask_dialog::askText() {
  // Selecting the whole text lets the first key typed replace the previous answer.
  edit_->selectAll();
  edit_->setFocus();
  // exec() blocks in a nested event loop; Cancel, Escape and closing the window all give a result
  // other than Accepted.
  if (exec() != QDialog::Accepted) return std::nullopt;
  return edit_->text().toStdString();
}

TFormAsk::TFormAsk() : Tnumber_ask_dialog("FormAsk", askDialogCaption("FormAsk"), askDialogCaption("lb_texte")) {}

std::optional<uint32_t> TFormAsk::ask_number(const char* prompt) {
  // A null prompt keeps the label's current text.
  if (prompt != nullptr) this->prompt()->setText(QString::fromUtf8(prompt));
  // The reset comes before the dialog runs, so a cancelled ask leaves -1 even after an earlier
  // confirmed number.
  result_ = -1;
  const std::optional<std::string> text = askText();
  if (!text) return std::nullopt;
  const uint32_t n = readTypedNumber(*text);
  result_ = n;
  return n;
}

TFormAskSnr::TFormAskSnr()
    : Tnumber_ask_dialog("FormAskSnr", askDialogCaption("FormAskSnr"), askDialogCaption("lb_texte_snr")) {}

uint32_t TFormAskSnr::ask_serial_number() {
  const std::optional<std::string> text = askText();
  // A cancel and a confirmed text that gives no number both return 0, and the caller cannot tell
  // them apart.
  return text ? readTypedSerialNumber(*text) : 0;
}
