/*
 * Provides simple Qt windows that stand in for the main window's dialogs: a station and link
 * chooser, modal number and serial-number prompts, a download-range chooser, a text viewer, a GSM
 * console, an About box, and progress and pending windows. The station chooser is not blocking;
 * ask() opens it, and answer() reports the choice to Tmaster once per ask. The number and download
 * dialogs block in exec() and return their result directly. The progress, pending and console
 * windows forward Cancel or Send to Tmaster, and the master drives their display through
 * show_text, set_percent, tick and add_line.
 */
#include "ui/Stand_in_dialogs.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "app/Master.h"
#include "app/Setup.h"
#include "transport/Serial_enum.h"

namespace {

// The longest text the number dialogs read; a longer one counts as empty.
constexpr size_t kTypedTextLimit = 64;

// Gives the button an object name so that it can be found by name, and makes it a child of parent
// so Qt deletes it with the window.
QPushButton* button(const char* name, const char* caption, QWidget* parent) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  return b;
}

// A C decimal number: leading blanks, optional sign, digits; anything else
// ends it; no digits give 0. Negative numbers and overflow give 0 and the
// largest value respectively, so that an address is never wrapped.
uint32_t readDecimal(const QString& text) {
  const std::string s = text.toStdString();
  char* end = nullptr;
  // strtoll skips leading blanks and stops at the first character that is not part of a number; on
  // overflow it returns LLONG_MAX, which the clamp below turns into 4294967295. Examples: "0x100"
  // gives 0, "  -5" gives 0, "12abc" gives 12.
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (v < 0) return 0;
  return static_cast<uint32_t>(std::min<long long>(v, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

uint32_t readTypedNumber(const std::string& text) {
  // A text of 64 characters or more is rejected as a whole, before any digit is read.
  if (text.size() >= kTypedTextLimit) return 0;
  uint64_t n = 0;
  for (char c : text) {
    // Blanks, tabs and '+' are skipped wherever they appear, so " 1 2+3" gives 123; a '-' is not
    // skipped and ends the number, so "12-4" gives 12.
    if (c == ' ' || c == '\t' || c == '+') continue;
    if (c < '0' || c > '9') break;
    // n never exceeds 4294967295, so n * 10 + 9 fits easily in 64 bits and the clamp holds the
    // value at the 32-bit maximum; "99999999999" gives 4294967295.
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), std::numeric_limits<uint32_t>::max());
  }
  return static_cast<uint32_t>(n);
}

// ---------------------------------------------------------------------------
// Station choice
// ---------------------------------------------------------------------------

namespace {
// Item data of the COM list: a setup entry (its position), a serial port
// (its COM number) or nothing (Offline, the separator).
constexpr int kRoleKind = Qt::UserRole;
// For setup items this role holds the entry's position in setup_.comports(); for port items it
// holds the COM number.
constexpr int kRoleValue = Qt::UserRole + 1;
constexpr int kKindNone = 0;
constexpr int kKindSetup = 1;
constexpr int kKindPort = 2;
}  // namespace

// The window's lifetime is tied to master and setup by reference, so both must outlive the dialog.
Tstation_choice_dialog::Tstation_choice_dialog(Tmaster& master, const Tsetup& setup)
    : master_(master), setup_(setup) {
  setObjectName("Fselstation");
  setWindowTitle("Station Select");
  auto* layout = new QVBoxLayout(this);
  auto* title = new QLabel("Please Choose a Station to Call", this);
  title->setObjectName("Label1");
  layout->addWidget(title);
  auto* lists = new QHBoxLayout;
  stations_ = new QListWidget(this);
  stations_->setObjectName("lb_stations");
  comports_ = new QListWidget(this);
  comports_->setObjectName("lb_comports");
  lists->addWidget(stations_);
  lists->addWidget(comports_);
  layout->addLayout(lists);
  auto* modeRow = new QHBoxLayout;
  modeRow->addWidget(new QLabel("type : ", this));
  mode_ = new QLabel("---", this);
  mode_->setObjectName("lb_mode");
  modeRow->addWidget(mode_, 1);
  layout->addLayout(modeRow);
  auto* connect = button("bt_connect", "Connect", this);
  connect->setDefault(true);
  layout->addWidget(connect);
  resize(520, 300);

  // Clicking Connect only hides the window, which does not emit rejected, so each ask gets exactly
  // one answer through this path or the rejected path.
  QObject::connect(connect, &QPushButton::clicked, this, [this] { answer(true); });
  // Escape or closing the window ends in reject(), which emits rejected; that becomes a
  // cancellation for the master.
  QObject::connect(this, &QDialog::rejected, this, [this] { answer(false); });
  // Keeps the "type" label in step with the current COM item. A setup item shows its entry's
  // kind_text, or "---" when the position no longer exists in the setup. A detected port shows
  // "direct". Offline, the separator and no selection all show "---".
  QObject::connect(comports_, &QListWidget::currentRowChanged, this, [this](int row) {
    const QListWidgetItem* item = comports_->item(row);
    const int kind = item ? item->data(kRoleKind).toInt() : kKindNone;
    if (kind == kKindSetup) {
      const Tcomport* entry = setup_.comports().at(item->data(kRoleValue).toUInt());
      mode_->setText(entry ? entry->kind_text() : "---");
    } else {
      mode_->setText(kind == kKindPort ? "direct" : "---");
    }
  });
  refresh();
}

// Stations are numbered from 1 in their text, after the fixed row 0. The item data stores the
// station's position in the setup so that answer() can look it up again.
void Tstation_choice_dialog::refresh() {
  stations_->clear();
  stations_->addItem("0 : (no station)");
  for (size_t i = 0; i < setup_.stations().count(); ++i) {
    const Tstation* s = setup_.stations().at(i);
    auto* item = new QListWidgetItem(
        QString("%1 : ID=%2 \"%3\"").arg(i + 1).arg(s->id).arg(QString::fromStdString(s->description)));
    item->setData(kRoleValue, static_cast<uint>(i));
    stations_->addItem(item);
  }

  comports_->clear();
  auto add = [this](const QString& text, int kind, uint value) {
    auto* item = new QListWidgetItem(text);
    item->setData(kRoleKind, kind);
    item->setData(kRoleValue, value);
    comports_->addItem(item);
  };
  // Row 0 is always Offline; it carries kKindNone, so choosing it gives the master a null entry.
  add("0 : Offline (no connection)", kKindNone, 0);
  // Letters run on across the separator, which takes one without showing it.
  int letter = 0;
  // Setup entries are lettered from 'A'. letter % 26 wraps after 'Z', so the 27th item shows 'A'
  // again.
  for (size_t i = 0; i < setup_.comports().count(); ++i, ++letter) {
    const Tcomport* e = setup_.comports().at(i);
    add(QString("%1: %2,%3 \"%4\"")
            .arg(QChar('A' + letter % 26))
            .arg(QString::fromStdString(e->port))
            .arg(e->rate)
            .arg(QString::fromStdString(e->description)),
        kKindSetup, static_cast<uint>(i));
  }
  add("-- Windows com ports --", kKindNone, 0);
  // Example: with two setup entries named A and B, the separator silently uses C, and the first
  // port found is shown as D.
  ++letter;
  Tserial_enum& ports = serialEnum();
  ports.enumerate();
  // Port numbers 1 .. MAX_PORT are probed after a fresh enumerate(). Only ports reported present
  // get an item, and the item keeps the COM number.
  for (int n = 1; n <= Tserial_enum::MAX_PORT; ++n) {
    if (!ports.isPresent(n)) continue;
    add(QString("%1: COM%2").arg(QChar('A' + letter % 26)).arg(n), kKindPort, static_cast<uint>(n));
    ++letter;
  }
}

// The name is accepted and ignored, since this window has no setup buttons.
void Tstation_choice_dialog::enable(const char*) {}

// Both lists start at row 0, so confirming without a change means "no station, offline". open()
// shows the window modally but returns at once.
void Tstation_choice_dialog::ask() {
  asking_ = true;
  stations_->setCurrentRow(0);
  comports_->setCurrentRow(0);
  open();
}

void Tstation_choice_dialog::answer(bool confirmed) {
  // Ignores an answer that arrives when no ask is pending, for example a second trigger after the
  // first answer.
  if (!asking_) return;
  asking_ = false;
  hide();
  if (!confirmed) {
    master_.station_choice_cancelled();
    return;
  }
  const Tstation* station = nullptr;
  // Row 0 ("no station") gives a null station. Otherwise the position stored in the item is looked
  // up in the setup again, so a setup changed since refresh() yields whatever at() returns for
  // that position.
  if (const QListWidgetItem* item = stations_->currentItem(); item != nullptr && stations_->currentRow() > 0) {
    station = setup_.stations().at(item->data(kRoleValue).toUInt());
  }
  const Tcomport* entry = nullptr;
  Tcomport own;
  if (const QListWidgetItem* item = comports_->currentItem()) {
    const int kind = item->data(kRoleKind).toInt();
    if (kind == kKindSetup) {
      entry = setup_.comports().at(item->data(kRoleValue).toUInt());
    } else if (kind == kKindPort) {
      // A detected port becomes a direct link at the default rate on the Windows device path, for
      // example \\.\COM12 for COM12. own lives only until this function returns, which is enough
      // because the master copies the entry.
      own = Tcomport(Tcomport::kDirect, Tcomport::kDefaultRate,
                     ("\\\\.\\COM" + std::to_string(item->data(kRoleValue).toUInt())).c_str());
      entry = &own;
    }
  }
  // The master copies both.
  master_.station_chosen(station, entry);
}

// ---------------------------------------------------------------------------
// Number dialogs
// ---------------------------------------------------------------------------

Tnumber_dialog::Tnumber_dialog() {
  setObjectName("FormAsk");
  setWindowTitle("FormAsk");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  prompt_ = new QLabel(this);
  prompt_->setObjectName("lb_texte");
  edit_ = new QLineEdit("0", this);
  edit_->setObjectName("ed_SNR");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(prompt_);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

std::optional<uint32_t> Tnumber_dialog::ask_number(const char* prompt) {
  if (prompt != nullptr) prompt_->setText(QString::fromUtf8(prompt));
  // The previous text is selected, so typing replaces it; OK with no change returns the last
  // number again.
  edit_->selectAll();
  edit_->setFocus();
  // Cancel, Escape or closing the window yields no value, unlike a typed "0", which yields 0.
  if (exec() != QDialog::Accepted) return std::nullopt;
  return readTypedNumber(edit_->text().toStdString());
}

Tserial_number_dialog::Tserial_number_dialog() {
  setObjectName("FormAskSnr");
  setWindowTitle("Change SNR");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  auto* prompt = new QLabel("Serial number :", this);
  prompt->setObjectName("lb_texte");
  edit_ = new QLineEdit("0", this);
  edit_->setObjectName("ed_SNR");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(prompt);
  layout->addWidget(edit_);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

uint32_t Tserial_number_dialog::ask_serial_number() {
  edit_->selectAll();
  edit_->setFocus();
  // Cancel returns 0, the same value as an empty or non-numeric entry.
  if (exec() != QDialog::Accepted) return 0;
  std::string text = edit_->text().toStdString();
  // Only an uppercase 'S' is dropped: "S67890" gives 67890, while "s67890" gives 0 because the 's'
  // ends the number. A text that is too long is left as is and yields 0 in readTypedNumber anyway.
  if (text.size() < kTypedTextLimit && !text.empty() && text[0] == 'S') text.erase(0, 1);
  return readTypedNumber(text);
}

// ---------------------------------------------------------------------------
// Download choice
// ---------------------------------------------------------------------------

Tdownload_choice_dialog::Tdownload_choice_dialog() {
  setObjectName("Fdowload_select");
  setWindowTitle("Download select");
  setModal(true);
  auto* layout = new QGridLayout(this);
  auto* startLabel = new QLabel("Start Address", this);
  startLabel->setObjectName("Label1");
  auto* countLabel = new QLabel("Count", this);
  countLabel->setObjectName("Label2");
  start_ = new QLineEdit("0", this);
  start_->setObjectName("ed_start_download");
  count_ = new QLineEdit("100", this);
  count_->setObjectName("ed_count");
  layout->addWidget(startLabel, 0, 0);
  layout->addWidget(start_, 0, 1);
  layout->addWidget(countLabel, 1, 0);
  layout->addWidget(count_, 1, 1);
  auto* all = button("bt_all", "Download All", this);
  auto* upTo = button("bt_up_to", "up to the end", this);
  auto* range = button("bt_range", "Range", this);
  auto* incremental = button("Button1", "Incremental", this);
  auto* cancel = button("bt_cancel", "Cancel", this);
  layout->addWidget(all, 2, 0);
  layout->addWidget(upTo, 2, 1);
  layout->addWidget(range, 3, 0);
  layout->addWidget(incremental, 3, 1);
  layout->addWidget(cancel, 4, 0, 1, 2);
  // Each button stores its own (start, size, incremental) triple through choose(). "Download All"
  // and "Incremental" ignore both edits.
  connect(all, &QPushButton::clicked, this, [this] { choose(0, 0, false); });
  // "up to the end" reads only the start edit and passes size 0.
  connect(upTo, &QPushButton::clicked, this, [this] { choose(readDecimal(start_->text()), 0, false); });
  connect(range, &QPushButton::clicked, this,
          [this] { choose(readDecimal(start_->text()), readDecimal(count_->text()), false); });
  connect(incremental, &QPushButton::clicked, this, [this] { choose(0, 0, true); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Stores the choice before accept(), so that ask() can return it once exec() reports Accepted.
void Tdownload_choice_dialog::choose(uint32_t start, uint32_t size, bool incremental) {
  choice_ = Tdownload_choice{start, size, incremental};
  accept();
}

// choice_ is only meaningful after Accepted; Cancel, Escape or closing the window all give
// nullopt.
std::optional<Tdownload_choice> Tdownload_choice_dialog::ask() {
  if (exec() != QDialog::Accepted) return std::nullopt;
  return choice_;
}

void Tdownload_choice_dialog::set_start(uint32_t address) { start_->setText(QString::number(address)); }

// ---------------------------------------------------------------------------
// Text window, GSM console, About
// ---------------------------------------------------------------------------

Ttext_window::Ttext_window() {
  setObjectName("Ftext");
  setWindowTitle("Ftext");
  auto* layout = new QVBoxLayout(this);
  text_ = new QPlainTextEdit(this);
  text_->setReadOnly(true);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(text_);
  resize(640, 480);
}

// A null text clears the window.
void Ttext_window::set_text(const char* text) { text_->setPlainText(QString::fromUtf8(text ? text : "")); }

QString Ttext_window::text() const { return text_->toPlainText(); }

Tgsm_console::Tgsm_console(Tmaster& master) : master_(master) {
  setObjectName("Fgsm_console");
  setWindowTitle("GSM Console");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  command_ = new QLineEdit("AT+CSQ", this);
  command_->setObjectName("Edit9");
  auto* send = button("Button12", "Send", this);
  row->addWidget(command_, 1);
  row->addWidget(send);
  layout->addLayout(row);
  lines_ = new QPlainTextEdit(this);
  lines_->setReadOnly(true);
  lines_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(lines_);
  resize(480, 240);
  connect(send, &QPushButton::clicked, this, [this] {
    std::string text = command_->text().toStdString();
    // The carriage return ends the modem command; "AT+CSQ" is sent as 7 bytes.
    text.push_back('\r');
    master_.send_basicio_string(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  });
}

void Tgsm_console::add_line(const QString& line) { lines_->appendPlainText(line); }

QString Tgsm_console::lines() const { return lines_->toPlainText(); }

Tabout_window::Tabout_window() {
  setObjectName("Fabout");
  setWindowTitle("About us");
  auto* layout = new QVBoxLayout(this);
  auto* name = new QLabel("<b>Lumeda</b> service and configuration tool", this);
  auto* visit = new QLabel("Visit us at", this);
  // The labels show the build date and time from the standard __DATE__ and __TIME__ macros.
  auto* date = new QLabel(__DATE__, this);
  date->setObjectName("lb_date");
  auto* time = new QLabel(__TIME__, this);
  time->setObjectName("lb_time");
  auto* ok = button("bt_ok", "OK", this);
  layout->addWidget(name);
  layout->addWidget(visit);
  layout->addWidget(date);
  layout->addWidget(time);
  layout->addWidget(ok);
  // OK only hides the window, so it can be shown again without being rebuilt.
  connect(ok, &QPushButton::clicked, this, &QDialog::hide);
}

// ---------------------------------------------------------------------------
// Progress and pending windows
// ---------------------------------------------------------------------------

Tprogress_window::Tprogress_window(Tmaster& master) {
  setObjectName("Fprogress");
  setWindowTitle("Transfer progress monitor");
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel(this);
  gauge_ = new QProgressBar(this);
  gauge_->setRange(0, 100);
  gauge_->setValue(0);
  // The lambda below captures master by reference, so the master must outlive this window.
  auto* cancel = button("bt_cancel", "Cancel", this);
  layout->addWidget(text_);
  layout->addWidget(gauge_);
  layout->addWidget(cancel);
  resize(360, 120);
  // Hiding is left to the master's progress_hide.
  connect(cancel, &QPushButton::clicked, this, [&master] { master.cancel_operation(); });
}

void Tprogress_window::show_text(const char* text) {
  // A null text keeps the previous label. The gauge is reset each time, so a new transfer starts
  // from 0.
  if (text != nullptr) text_->setText(QString::fromUtf8(text));
  gauge_->setValue(0);
  show();
}

void Tprogress_window::set_percent(uint32_t percent) {
  // Values above 100 are held at 100; 150 shows 100.
  gauge_->setValue(static_cast<int>(std::min<uint32_t>(percent, 100)));
}

int Tprogress_window::percent() const { return gauge_->value(); }

Tpending_window::Tpending_window(Tmaster& master) {
  setObjectName("Fpending");
  setWindowTitle("Pending operation.....");
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel("Please wait a while ...", this);
  time_ = new QLabel("00:00", this);
  time_->setObjectName("lb_time");
  auto* cancel = button("bt_cancel", "Cancel", this);
  layout->addWidget(text_);
  layout->addWidget(time_);
  layout->addWidget(cancel);
  resize(300, 120);
  // The count goes on after Cancel; pending_hide stops it.
  connect(cancel, &QPushButton::clicked, this, [this, &master] {
    // Only the window is hidden here. active_ stays true, so tick() keeps counting until stop() is
    // called.
    hide();
    master.cancel_operation();
  });
}

void Tpending_window::show_text(const char* text) {
  text_->setText(QString::fromUtf8(text ? text : ""));
  // Restarts the count and sets the label to "00:00" at once, before the first tick.
  elapsed_ = 0;
  active_ = true;
  showElapsed();
  show();
}

// Nothing is counted while the window is inactive, so ticks that arrive after stop() are ignored.
void Tpending_window::tick() {
  if (!active_) return;
  ++elapsed_;
  showElapsed();
}

void Tpending_window::stop() {
  hide();
  active_ = false;
}

QString Tpending_window::time_text() const { return time_->text(); }

void Tpending_window::showElapsed() {
  // Minutes and seconds; 125 seconds gives "02:05". Minutes are not limited to two digits, so 6000
  // seconds gives "100:00".
  time_->setText(QString::asprintf("%02d:%02d", elapsed_ / 60, elapsed_ % 60));
}
