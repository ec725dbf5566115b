// The station choice: its lists, keys and setup loading.
#include "ui/Station_select.h"

#include "app/Master.h"
#include "app/Reload_setup.h"
#include "app/Setup.h"
#include "transport/Serial_enum.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>

namespace {

// Designed captions of the window's components.
struct Tcaption {
  const char* component;
  const char* caption;
};
// Looked up by component name through stationSelectCaption; a name not in this table gets an empty
// caption.
constexpr Tcaption kCaptions[] = {
    {"Fselstation", "Station Select"},
    {"Label1", "Please Choose a Station to Call"},
    {"Label2", "type : "},
    {"Label3", "Setup file :"},
    {"lb_mode", "---"},
    {"bt_connect", "Connect"},
    {"bt_load", "Load Setup... [F3]"},
    {"bt_reload", "Reload setup [F5]"},
};

// The items of the language list.
constexpr const char* kLanguages[] = {"English", "Deutsch", "Francais"};

// These fixed texts are compared against nothing; they only fill the first rows and the mode
// label.
constexpr const char* kNoStation = "0 : (no station)";
constexpr const char* kOffline = "0 : Offline (no connection)";
constexpr const char* kSeparator = "-- Windows com ports --";
constexpr const char* kNoEntryMode = "---";

// Item data of the COM list: what the item refers to, and its position in
// the setup's list or its COM number.
constexpr int kRoleKind = Qt::UserRole;
// For setup items this role holds the entry's position in setup_.comports(); for serial items it
// holds the COM number.
constexpr int kRoleValue = Qt::UserRole + 1;
// Item data of the station list: its position in the setup's list.
constexpr int kRoleStation = Qt::UserRole;

// Letters name list positions 1 .. 26.
constexpr int kLetterCount = 26;

// The letter shown at COM list position k (1 = "A"); a blank past "Z".
QChar positionLetter(int k) { return k >= 1 && k <= kLetterCount ? QChar('A' + k - 1) : QChar(' '); }

}  // namespace

// A linear search by exact string match; an unknown component gives an empty string.
QString stationSelectCaption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  return QString();
}

TFselstation::TFselstation(Tmaster& master, Tsetup& setup) : master_(master), setup_(setup) {
  setObjectName("Fselstation");
  setWindowTitle(stationSelectCaption("Fselstation"));
  setModal(true);
  // With no setup path yet, the file dialog and Reload start from the default setup name.
  fileName_ = setup_path().empty() ? QString(kDefaultSetupName) : QString::fromStdString(setup_path());

  auto* title = new QLabel(stationSelectCaption("Label1"), this);
  title->setObjectName("Label1");
  QFont big = title->font();
  big.setBold(true);
  big.setPointSizeF(big.pointSizeF() * 1.2);
  title->setFont(big);

  stations_ = new QListWidget(this);
  stations_->setObjectName("lb_stations");
  comports_ = new QListWidget(this);
  comports_->setObjectName("lb_comports");

  auto* typeCaption = new QLabel(stationSelectCaption("Label2"), this);
  typeCaption->setObjectName("Label2");
  mode_ = new QLabel(stationSelectCaption("lb_mode"), this);
  mode_->setObjectName("lb_mode");
  auto* fileCaption = new QLabel(stationSelectCaption("Label3"), this);
  fileCaption->setObjectName("Label3");
  file_ = new QLabel(setup_path().empty() ? QString() : QString::fromStdString(setup_path()), this);
  file_->setObjectName("lb_file");
  file_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  connect_ = new QPushButton(stationSelectCaption("bt_connect"), this);
  connect_->setObjectName("bt_connect");
  load_ = new QPushButton(stationSelectCaption("bt_load"), this);
  load_->setObjectName("bt_load");
  // Load stays disabled until station_select_enable("enable_load") is called.
  load_->setEnabled(false);
  reload_ = new QPushButton(stationSelectCaption("bt_reload"), this);
  reload_->setObjectName("bt_reload");
  // Enter means "Connect" wherever the focus is (handleKey), not the
  // focused button.
  for (QPushButton* b : {connect_, load_, reload_}) {
    // No button is default or autodefault, so Enter never presses the focused button. Enter goes
    // to handleKey instead, which always connects.
    b->setAutoDefault(false);
    b->setDefault(false);
  }
  language_ = new QComboBox(this);
  language_->setObjectName("Language");
  for (const char* l : kLanguages) language_->addItem(l);

  // Layout: the title; the two lists side by side; type and setup file;
  // the setup buttons and the language at the left, "Connect" at the right.
  auto* column = new QVBoxLayout(this);
  column->addWidget(title);
  auto* lists = new QHBoxLayout;
  lists->addWidget(stations_, 1);
  lists->addWidget(comports_, 1);
  column->addLayout(lists, 1);
  auto* info = new QGridLayout;
  info->addWidget(typeCaption, 0, 0);
  info->addWidget(mode_, 0, 1);
  info->addWidget(fileCaption, 1, 0);
  info->addWidget(file_, 1, 1);
  info->setColumnStretch(1, 1);
  column->addLayout(info);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(load_);
  buttons->addWidget(reload_);
  buttons->addWidget(language_);
  buttons->addStretch(1);
  buttons->addWidget(connect_);
  column->addLayout(buttons);
  resize(640, 380);

  connect(connect_, &QPushButton::clicked, this, &TFselstation::connect_choice);
  connect(load_, &QPushButton::clicked, this, &TFselstation::choose_setup_file);
  connect(reload_, &QPushButton::clicked, this, [this] { reload_setup_file(); });
  connect(comports_, &QListWidget::currentRowChanged, this, [this] { showMode(); });
  connect(stations_, &QListWidget::itemClicked, this, [this] { focusConnect(); });
  connect(comports_, &QListWidget::itemClicked, this, [this] { focusConnect(); });

  // The window's keys act on every control too.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);

  // The message box is created after the event filters are installed, so its keys are not routed
  // through handleKey. open() later shows it without blocking.
  errorBox_ = new QMessageBox(QMessageBox::Critical, stationSelectCaption("Fselstation"), kSetupErrorText,
                              QMessageBox::Ok, this);
  errorBox_->setObjectName("setup_error_box");

  station_select_refresh();
}

TFselstation::~TFselstation() = default;

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

std::vector<TFselstation::Tport> TFselstation::ports() const {
  // An enumerator set through use_enumerator takes precedence over the shared one; a fresh
  // enumerate() runs on every call.
  Tserial_enum& enumerator = enumerator_ != nullptr ? *enumerator_ : serialEnum();
  enumerator.enumerate();
  std::vector<Tport> out;
  for (const Tserial_port_info& p : enumerator.ports()) out.push_back(Tport{p.number, p.summary()});
  // A simulated port takes the place of a real port of the same number,
  // whose "COM<n>" name the simulated line answers first.
  for (const Tport& s : simulated_) {
    // Example: real ports COM1 and COM3 plus simulated ports COM3 and COM7 give COM1, the
    // simulated COM3 and COM7.
    auto same = std::find_if(out.begin(), out.end(), [&s](const Tport& p) { return p.number == s.number; });
    if (same != out.end()) {
      *same = s;
    } else {
      out.push_back(s);
    }
  }
  // The list is sorted by number, so simulated ports added at the end still appear in COM order.
  std::sort(out.begin(), out.end(), [](const Tport& a, const Tport& b) { return a.number < b.number; });
  return out;
}

void TFselstation::station_select_refresh() {
  stations_->clear();
  stations_->addItem(kNoStation);
  for (size_t i = 0; i < setup_.stations().count(); ++i) {
    const Tstation* s = setup_.stations().at(i);
    // Null entries are skipped, but the shown number and the stored position still come from i.
    if (s == nullptr) continue;
    auto* item = new QListWidgetItem(QString("%1 : ID=%2 \"%3\"")
                                         .arg(i + 1)
                                         .arg(s->id)
                                         .arg(QString::fromStdString(s->description)));
    item->setData(kRoleStation, static_cast<uint>(i));
    stations_->addItem(item);
  }

  comports_->clear();
  auto add = [this](const QString& text, Tport_kind kind, uint value, const QString& tooltip = QString()) {
    auto* item = new QListWidgetItem(text);
    item->setData(kRoleKind, static_cast<int>(kind));
    item->setData(kRoleValue, value);
    if (!tooltip.isEmpty()) item->setToolTip(tooltip);
    comports_->addItem(item);
  };
  add(kOffline, Tport_kind::kNone, 0);
  for (size_t i = 0; i < setup_.comports().count(); ++i) {
    const Tcomport* e = setup_.comports().at(i);
    if (e == nullptr) continue;
    // count() is read before the item is added, so the item's letter matches its row: the first
    // setup entry is at row 1 and shows "A". Rows past 26 show a blank.
    add(QString("%1: %2,%3 \"%4\"")
            .arg(positionLetter(comports_->count()))
            .arg(QString::fromStdString(e->port))
            .arg(e->rate)
            .arg(QString::fromStdString(e->description)),
        Tport_kind::kSetup, static_cast<uint>(i));
  }
  // The separator takes a letter without showing it; it reads as a heading.
  add(kSeparator, Tport_kind::kNone, 0);
  // The separator is drawn in the disabled text colour, but it stays selectable; choosing it acts
  // like Offline.
  if (QListWidgetItem* separator = comports_->item(comports_->count() - 1)) {
    separator->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
  }
  for (const Tport& p : ports()) {
    add(QString("%1: COM%2").arg(positionLetter(comports_->count())).arg(p.number), Tport_kind::kSerial,
        static_cast<uint>(p.number), QString::fromStdString(p.tooltip));
  }
  // clear() may leave no current row, so the mode label is set again here explicitly.
  showMode();
}

// Every item except row 0 of each list is removed, leaving "no station" and Offline after a failed
// load.
void TFselstation::emptyLists() {
  while (stations_->count() > 1) delete stations_->takeItem(stations_->count() - 1);
  while (comports_->count() > 1) delete comports_->takeItem(comports_->count() - 1);
  showMode();
}

void TFselstation::use_enumerator(Tserial_enum* enumerator) { enumerator_ = enumerator; }

// Numbers outside 1 .. 255 are ignored. A number already added only has its description replaced,
// so no duplicate is created. The port appears at the next refresh.
void TFselstation::add_simulated_port(int comNumber, const std::string& description) {
  if (comNumber < 1 || comNumber > 255) return;
  for (Tport& s : simulated_) {
    if (s.number == comNumber) {
      s.tooltip = description;
      return;
    }
  }
  simulated_.push_back(Tport{comNumber, description});
}

// The row is clamped to the list, so key 9 with three stations selects the last one.
void TFselstation::selectStationRow(int row) {
  if (stations_->count() == 0) return;
  stations_->setCurrentRow(std::clamp(row, 0, stations_->count() - 1));
}

void TFselstation::selectComRow(int row) {
  if (comports_->count() == 0) return;
  comports_->setCurrentRow(std::clamp(row, 0, comports_->count() - 1));
  // setCurrentRow emits currentRowChanged only when the row changes, so the label is refreshed
  // here even when the row is unchanged, for example after a rebuild.
  showMode();
}

void TFselstation::showMode() {
  const QListWidgetItem* item = comports_->currentItem();
  QString text = kNoEntryMode;
  if (item != nullptr) {
    switch (static_cast<Tport_kind>(item->data(kRoleKind).toInt())) {
      case Tport_kind::kSetup:
        // A position that the setup no longer holds keeps "---".
        if (const Tcomport* e = setup_.comports().at(item->data(kRoleValue).toUInt())) text = e->kind_text();
        break;
      case Tport_kind::kSerial:
        text = Tcomport::kind_text(Tcomport::kDirect);
        break;
      case Tport_kind::kNone:
        break;
    }
  }
  mode_->setText(text);
}

QString TFselstation::mode_text() const { return mode_->text(); }
QString TFselstation::file_text() const { return file_->text(); }

// ---------------------------------------------------------------------------
// The choice
// ---------------------------------------------------------------------------

void TFselstation::station_select_enable(const char* name) {
  // Unknown names and null are ignored; disable_load does not exist, so once enabled, Load stays
  // enabled.
  if (name == nullptr) return;
  if (std::strcmp(name, "disable_reload") == 0) reload_->setEnabled(false);
  if (std::strcmp(name, "enable_reload") == 0) reload_->setEnabled(true);
  if (std::strcmp(name, "enable_load") == 0) load_->setEnabled(true);
}

void TFselstation::station_select_ask() {
  asking_ = true;
  selectStationRow(0);
  selectComRow(0);
  open();
  raise();
  activateWindow();
  if (load_->isEnabled()) {
    load_->setFocus();
  } else {
    connect_->setFocus();
  }
}

void TFselstation::connect_choice() { answer(true); }

// Overrides QDialog::reject, so the base class's done() never runs; answer() hides the window and
// sets the result instead.
void TFselstation::reject() {
  // Escape or the window closed: the master is told the choice was
  // cancelled.
  answer(false);
}

void TFselstation::answer(bool confirmed) {
  hide();
  // The result is set even when no ask is pending, so result() always reflects the last button or
  // key used.
  setResult(confirmed ? QDialog::Accepted : QDialog::Rejected);
  if (!asking_) return;
  asking_ = false;
  if (!confirmed) {
    master_.station_choice_cancelled();
    return;
  }
  const Tstation* station = nullptr;
  // Row 0 gives a null station; otherwise the stored setup position is looked up again.
  if (const QListWidgetItem* item = stations_->currentItem(); item != nullptr && stations_->currentRow() > 0) {
    station = setup_.stations().at(item->data(kRoleStation).toUInt());
  }
  const Tcomport* entry = nullptr;
  if (const QListWidgetItem* item = comports_->currentItem()) {
    switch (static_cast<Tport_kind>(item->data(kRoleKind).toInt())) {
      case Tport_kind::kSetup:
        entry = setup_.comports().at(item->data(kRoleValue).toUInt());
        break;
      case Tport_kind::kSerial: {
        const std::string port = "\\\\.\\COM" + std::to_string(item->data(kRoleValue).toUInt());
        // A detected port becomes a direct link at the default rate on the Windows device path,
        // for example \\.\COM5. It is kept in ownEntry_, a member, so the pointer passed on stays
        // valid after this call.
        ownEntry_ = Tcomport(Tcomport::kDirect, Tcomport::kDefaultRate, port.c_str());
        entry = &ownEntry_;
        break;
      }
      case Tport_kind::kNone:
        break;
    }
  }
  // The master copies both.
  master_.station_chosen(station, entry);
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

void TFselstation::focusConnect() { connect_->setFocus(); }

// Shared by keyPressEvent and the event filter installed on each child, so a digit typed while a
// list has focus still selects a row. Returns true when the key is consumed.
bool TFselstation::handleKey(const QKeyEvent& key) {
  // Shortcuts with Ctrl, Alt or Meta are not the window's keys.
  if (key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const int k = key.key();
  if (k >= Qt::Key_1 && k <= Qt::Key_9) {
    // Keys 1 .. 9 select station rows 1 .. 9 (clamped); key 0 below resets both lists to row 0.
    selectStationRow(k - Qt::Key_0);
    focusConnect();
    return true;
  }
  if (k == Qt::Key_0) {
    selectComRow(0);
    selectStationRow(0);
    focusConnect();
    return true;
  }
  if (k >= Qt::Key_A && k <= Qt::Key_Z) {
    // A selects COM row 1, matching the letters shown by positionLetter. The separator's row also
    // has a letter, so that letter selects the separator.
    selectComRow(k - Qt::Key_A + 1);
    focusConnect();
    return true;
  }
  switch (k) {
    // F3 and F5 are consumed even while their button is disabled, so they never reach the focused
    // control.
    case Qt::Key_F3:
      if (load_->isEnabled()) choose_setup_file();
      return true;
    case Qt::Key_F5:
      if (reload_->isEnabled()) reload_setup_file();
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      connect_choice();
      return true;
    case Qt::Key_Escape:
      reject();
      return true;
    default:
      return false;
  }
}

bool TFselstation::eventFilter(QObject* watched, QEvent* event) {
  // A key press that handleKey consumes stops here; every other event goes on to the watched
  // widget.
  if (event->type() == QEvent::KeyPress && handleKey(*static_cast<QKeyEvent*>(event))) return true;
  return QDialog::eventFilter(watched, event);
}

void TFselstation::keyPressEvent(QKeyEvent* event) {
  if (handleKey(*event)) return;
  QDialog::keyPressEvent(event);
}

// ---------------------------------------------------------------------------
// Setup files
// ---------------------------------------------------------------------------

void TFselstation::choose_setup_file() {
  // The file dialog blocks in exec(). It starts in the folder of the current setup file when that
  // path is absolute, and preselects its name.
  QFileDialog dialog(this, stationSelectCaption("bt_load"));
  dialog.setObjectName("setup_file_dialog");
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({"XML files (*.xml)", "All files (*)"});
  dialog.setDefaultSuffix("xml");
  const QFileInfo current(fileName_);
  if (current.isAbsolute()) dialog.setDirectory(current.absolutePath());
  dialog.selectFile(current.fileName());
  // Cancel, or a dialog with no file selected, leaves the current file and lists untouched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  load_setup(dialog.selectedFiles().first());
}

int TFselstation::load_setup(const QString& path) {
  // The path is remembered before loading, so a later Reload uses it even if this load fails.
  fileName_ = path;
  return loadSetup(path, true);
}

// Reloads the remembered file; the file label is left as it is.
int TFselstation::reload_setup_file() { return loadSetup(fileName_, false); }

int TFselstation::loadSetup(const QString& path, bool showFile) {
  if (showFile) file_->setText(path);
  const std::string file = path.toStdString();
  // Reads the setup, makes its folders, gives the master its data folders
  // and rebuilds the lists (main_refresh_lists).
  const int result = reload_setup(setup_, master_, file.c_str());
  // On failure the lists are cut back to their fixed rows and the error box is shown without
  // blocking. The error code is returned to the caller.
  if (result != 0) {
    emptyLists();
    errorBox_->open();
    return result;
  }
  station_select_refresh();
  // Preselects the first station and the first COM item; with an empty setup, the clamp keeps row
  // 0 for the station list.
  selectStationRow(1);
  selectComRow(1);
  focusConnect();
  return result;
}
