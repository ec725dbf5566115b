// The master first: its headers use names that Qt defines as macros
// ("slots"), so they must be read before any Qt header.
#include "app/Master.h"
#include "ui/Dav_page.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cstring>
#include <strings.h>

#include "core/Log.h"

// ---------------------------------------------------------------------------
// The page's component names, captions and colours
// ---------------------------------------------------------------------------

namespace {

// One row of kCaptions: a component's objectName and the caption davCaption returns for it. The
// caption bytes are read as UTF-8, so "Übermitteln" keeps its umlaut.
struct Tcaption {
  const char* component;  // objectName
  const char* caption;    // designed caption (UTF-8)
};

// Captions of the group titles, labels, radio buttons and push buttons, looked up by objectName. A
// component with no entry gets an empty caption. "OTAA" and "ABP" each appear twice because the
// radio buttons and the group boxes have names of their own.
const Tcaption kCaptions[] = {
    {"tb_dav", "DAV LoRa"},
    {"gb_dav_mbus", "M-BUS"},
    {"lb_dav_interval", "M-Bus Ausleseintervall"},
    {"gb_dav_filter", "M-Bus Filter"},
    {"lb_dav_filter_position", "Position"},
    {"lb_dav_filter_length", "Length"},
    {"lb_dav_filter_1", "Filter 1"},
    {"lb_dav_filter_2", "Filter 2"},
    {"lb_dav_filter_3", "Filter 3"},
    {"lb_dav_filter_4", "Filter 4"},
    {"lb_dav_filter_5", "Filter 5"},
    {"gb_dav_activation", "LoRaWAN Activation mode"},
    {"cb_dav_otaa", "OTAA"},
    {"cb_dav_abp", "ABP"},
    {"gb_dav_otaa", "OTAA"},
    {"gb_dav_abp", "ABP"},
    {"lb_dav_appeui", "AppEUI"},
    {"lb_dav_appkey", "AppKey"},
    {"lb_dav_netid", "netID"},
    {"lb_dav_devaddr", "DevAddr"},
    {"lb_dav_nwkskey", "NwkSKey"},
    {"lb_dav_appskey", "AppSKey"},
    {"lb_dav_hex", "HEX"},
    {"bt_dav_read_config", "Konfiguration lesen"},
    {"bt_dav_write_config", "Konfiguration schreiben"},
    {"bt_dav_get_deveui", "Get DevEUI"},
    {"bt_dav_uhr", "Uhrzeit setzen"},
    {"bt_dav_messen", "Messen"},
    {"bt_dav_uebermitteln", "Übermitteln"},
};

// The items of cb_dav_otaa_interval, in item order (seconds:
// dav_interval_seconds).
const char* const kIntervalItems[] = {"1 Tag", "12 Stunden", "1 Stunde", "15 minutes"};

// The key edits, in kDavKeys order: edit, caption label, "HEX" label, group.
struct Tkey_names {
  const char* edit;     // the edit's objectName
  const char* caption;  // its caption label's objectName
  const char* hex;      // its "HEX" label's objectName
  bool otaa;            // in the OTAA group (else ABP)
};
// Row i names the widgets of keys_[i], and buildControls takes that row's key from kDavKeys[i], so
// both tables must list the keys in the same order. The otaa flag decides which group box the key
// sits in and which mode display enables it.
const Tkey_names kKeyNames[] = {
    {"ed_dav_appeui", "lb_dav_appeui", "lb_dav_appeui_hex", true},
    {"ed_dav_appkey", "lb_dav_appkey", "lb_dav_appkey_hex", true},
    {"ed_dav_netid", "lb_dav_netid", "lb_dav_netid_hex", false},
    {"ed_dav_devaddr", "lb_dav_devaddr", "lb_dav_devaddr_hex", false},
    {"ed_dav_nwkskey", "lb_dav_nwkskey", "lb_dav_nwkskey_hex", false},
    {"ed_dav_appskey", "lb_dav_appskey", "lb_dav_appskey_hex", false},
};

// dav_show_key: the name the master gives, the key and how many characters
// of the text the edit takes.
struct Tshown_key {
  // The name as the master reports it. dav_show_key compares the whole string, ignoring case, so
  // "APPEUI_HEX" matches nothing.
  const char* name;
  Tdav_key key;
  // Count of leading characters the edit keeps: a 40-character text for "APPEUI" is cut to its
  // first 16, and a shorter text is taken whole.
  int characters;
};
// Order here does not matter: dav_show_key scans the entries for the name and stops at the first
// match.
const Tshown_key kShownKeys[] = {
    {"APPEUI", Tdav_key::kAppEui, 16},  {"NETID", Tdav_key::kNetId, 8},
    {"DEVADDR", Tdav_key::kDevAddr, 8}, {"NWKSKEY", Tdav_key::kNwkSKey, 32},
    {"APPSKEY", Tdav_key::kAppSKey, 32}, {"APPKEY", Tdav_key::kAppKey, 32},
};

// The designed caption of a component; "" when it has none.
QString davCaption(const char* component) {
  // Linear search by exact, case-sensitive name; component must not be null because strcmp reads
  // it.
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  // An unknown component gives an empty string, so its label or title shows no text.
  return QString();
}

// Rows count from 0 in code but from 1 in names: row 0 with prefix "ed_dav_filter_pos_" gives
// "ed_dav_filter_pos_1".
QString filterName(const char* prefix, int row) { return QString::fromLatin1(prefix) + QString::number(row + 1); }

// Background of an enabled key edit ("window") and of a disabled one
// ("button face"), from the application's palette.
QColor windowColour() { return QApplication::palette().color(QPalette::Active, QPalette::Base); }
// Both colours are read from the application palette at each call, so a palette change shows at
// the next refreshKeyLook.
QColor buttonFaceColour() { return QApplication::palette().color(QPalette::Active, QPalette::Button); }

// Group boxes are laid out tightly: the page shares the window's height with
// the log.
void compact(QLayout* layout) {
  // Tight margins and spacing on every group box.
  layout->setContentsMargins(6, 4, 6, 4);
  layout->setSpacing(3);
}

// Base is set in all three colour groups, so the chosen colour also holds while the edit is
// disabled or the window is inactive, instead of the style's own Base for that group;
// refreshKeyLook picks the colour.
void setBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Base, colour);
  }
  widget->setPalette(palette);
}

// captionOf lets labels share a caption while keeping their own objectNames: the six "..._hex"
// labels all take the caption of "lb_dav_hex".
QLabel* makeLabel(const char* component, QWidget* parent, const char* captionOf = nullptr) {
  auto* label = new QLabel(davCaption(captionOf != nullptr ? captionOf : component), parent);
  label->setObjectName(QString::fromLatin1(component));
  return label;
}

}  // namespace

// RGB 255, 200, 200. refreshKeyLook paints it only on an enabled edit whose text dav_key_problem
// rejects.
const QColor Tdav_page::kColourKeyProblem(0xFF, 0xC8, 0xC8);

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

Tdav_page::Tdav_page(Tmaster& master, QWidget* parent) : QWidget(parent), master_(master) {
  // Set before the children are built, so the page can be found by this name as soon as it exists.
  setObjectName(QStringLiteral("tb_dav"));
  // Every widget pointer must exist before the defaults below, because the setters dereference
  // them.
  buildControls();
  // Defaults: "1 Tag", OTAA with its display.
  interval_->setCurrentIndex(0);
  // otaa_ starts unchecked, so checking it emits toggled(true), and the lambda connected in
  // buildControls applies the OTAA display.
  otaa_->setChecked(true);
  // Applied directly as well, so each key row gets its enabled state, background and tooltip
  // without relying on the signal.
  applyModeDisplay(true);
}

// Every widget is created with the page or one of its group boxes as parent, so Qt owns and
// deletes them. The method fills interval_, filterPos_, filterLen_, otaa_, abp_, mode_ and keys_,
// which all later methods dereference without checks.
void Tdav_page::buildControls() {
  // Key edits use the fixed-pitch font so their digits line up and keyWidth can be measured in it.
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

  // ---- M-BUS: the read-out interval ----
  auto* mbus = new QGroupBox(davCaption("gb_dav_mbus"), this);
  mbus->setObjectName(QStringLiteral("gb_dav_mbus"));
  auto* mbusLayout = new QVBoxLayout(mbus);
  compact(mbusLayout);
  mbusLayout->addWidget(makeLabel("lb_dav_interval", mbus));
  interval_ = new QComboBox(mbus);
  interval_->setObjectName(QStringLiteral("cb_dav_otaa_interval"));
  // Editable with NoInsert: a typed text is never added as an item, so selected_interval_item has
  // to map it and returns -1 when it matches no item.
  interval_->setEditable(true);
  interval_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* item : kIntervalItems) interval_->addItem(QString::fromUtf8(item));
  mbusLayout->addWidget(interval_);

  // ---- M-Bus Filter: five rows of position and length ----
  auto* filter = new QGroupBox(davCaption("gb_dav_filter"), this);
  filter->setObjectName(QStringLiteral("gb_dav_filter"));
  auto* filterGrid = new QGridLayout(filter);
  compact(filterGrid);
  filterGrid->addWidget(makeLabel("lb_dav_filter_position", filter), 0, 1);
  filterGrid->addWidget(makeLabel("lb_dav_filter_length", filter), 0, 2);
  // Filter edits are as wide as seven zeros in the page's font.
  const int numberWidth = fontMetrics().horizontalAdvance(QStringLiteral("0000000"));
  for (int row = 0; row < Tdav_page_texts::kFilterRows; ++row) {
    const QByteArray labelName = filterName("lb_dav_filter_", row).toLatin1();
    filterGrid->addWidget(makeLabel(labelName.constData(), filter), row + 1, 0);
    // Each edit starts at "0". texts() passes these strings on unparsed; dav_filter_number reads
    // them when the document is built.
    filterPos_[static_cast<size_t>(row)] = new QLineEdit(QStringLiteral("0"), filter);
    filterPos_[static_cast<size_t>(row)]->setObjectName(filterName("ed_dav_filter_pos_", row));
    filterLen_[static_cast<size_t>(row)] = new QLineEdit(QStringLiteral("0"), filter);
    filterLen_[static_cast<size_t>(row)]->setObjectName(filterName("ed_dav_filter_len_", row));
    for (QLineEdit* edit : {filterPos_[static_cast<size_t>(row)], filterLen_[static_cast<size_t>(row)]}) {
      edit->setFixedWidth(numberWidth);
      edit->setAlignment(Qt::AlignRight);
    }
    filterGrid->addWidget(filterPos_[static_cast<size_t>(row)], row + 1, 1);
    filterGrid->addWidget(filterLen_[static_cast<size_t>(row)], row + 1, 2);
  }
  // The empty fourth column takes the extra width, so the number edits keep their fixed width.
  filterGrid->setColumnStretch(3, 1);

  // ---- LoRaWAN Activation mode ----
  auto* activation = new QGroupBox(davCaption("gb_dav_activation"), this);
  activation->setObjectName(QStringLiteral("gb_dav_activation"));
  auto* activationLayout = new QHBoxLayout(activation);
  compact(activationLayout);
  otaa_ = new QRadioButton(davCaption("cb_dav_otaa"), activation);
  otaa_->setObjectName(QStringLiteral("cb_dav_otaa"));
  abp_ = new QRadioButton(davCaption("cb_dav_abp"), activation);
  abp_->setObjectName(QStringLiteral("cb_dav_abp"));
  // A QButtonGroup is exclusive by default: checking one radio button unchecks the other.
  mode_ = new QButtonGroup(this);
  mode_->addButton(otaa_);
  mode_->addButton(abp_);
  activationLayout->addWidget(otaa_);
  activationLayout->addWidget(abp_);
  activationLayout->addStretch(1);
  // Whatever checks a button (a click, the keyboard, a setter) applies its
  // display.
  connect(otaa_, &QRadioButton::toggled, this, [this](bool checked) { applyModeDisplay(checked); });

  // ---- OTAA and ABP: the key edits ----
  auto* otaaGroup = new QGroupBox(davCaption("gb_dav_otaa"), this);
  otaaGroup->setObjectName(QStringLiteral("gb_dav_otaa"));
  auto* abpGroup = new QGroupBox(davCaption("gb_dav_abp"), this);
  abpGroup->setObjectName(QStringLiteral("gb_dav_abp"));
  auto* otaaGrid = new QGridLayout(otaaGroup);
  auto* abpGrid = new QGridLayout(abpGroup);
  for (QGridLayout* grid : {otaaGrid, abpGrid}) compact(grid);
  // Room for 33 characters of the fixed font plus 12 pixels, one more than the longest 32-digit
  // key.
  const int keyWidth = QFontMetrics(fixed).horizontalAdvance(QString(33, QLatin1Char('D'))) + 12;
  // keys_, kKeyNames and kDavKeys are indexed by the same i, so all three must hold six entries in
  // the same order.
  for (size_t i = 0; i < keys_.size(); ++i) {
    const Tkey_names& names = kKeyNames[i];
    Tkey_row& row = keys_[i];
    QGroupBox* group = names.otaa ? otaaGroup : abpGroup;
    QGridLayout* grid = names.otaa ? otaaGrid : abpGrid;
    row.key = kDavKeys[i];
    row.otaa = names.otaa;
    row.caption = makeLabel(names.caption, group);
    row.edit = new QLineEdit(group);
    row.edit->setObjectName(QString::fromLatin1(names.edit));
    row.edit->setFont(fixed);
    row.edit->setMinimumWidth(keyWidth);
    row.hex = makeLabel(names.hex, group, "lb_dav_hex");
    // The new key goes into the grid's next row, so each group lists its keys in kKeyNames order.
    const int line = grid->rowCount();
    grid->addWidget(row.caption, line, 0);
    grid->addWidget(row.edit, line, 1);
    grid->addWidget(row.hex, line, 2);
    // textChanged also fires for setText, so typing and dav_show_key both recolour the edit. The
    // lambda captures the index, and keys_ is a fixed std::array, so keys_[i] stays valid for the
    // page's lifetime.
    connect(row.edit, &QLineEdit::textChanged, this, [this, i] { refreshKeyLook(keys_[i]); });
  }

  // ---- Commands ----
  auto* buttons = new QGridLayout();
  buttons->setSpacing(4);
  struct Tbutton {
    const char* component;
    void (Tdav_page::*slot)();
  };
  const Tbutton kButtons[] = {
      {"bt_dav_read_config", &Tdav_page::read_config}, {"bt_dav_write_config", &Tdav_page::write_config},
      {"bt_dav_get_deveui", &Tdav_page::get_deveui},   {"bt_dav_uhr", &Tdav_page::set_clock},
      {"bt_dav_messen", &Tdav_page::measure},          {"bt_dav_uebermitteln", &Tdav_page::transmit},
  };
  int at = 0;
  for (const Tbutton& b : kButtons) {
    auto* button = new QPushButton(davCaption(b.component), this);
    button->setObjectName(QString::fromLatin1(b.component));
    // connect accepts the member-function pointer; the clicked(bool) argument is dropped because
    // the slots take none.
    connect(button, &QPushButton::clicked, this, b.slot);
    // Six buttons in two rows of three: at = 4 ("Messen") goes to row 1, column 1.
    buttons->addWidget(button, at / 3, at % 3);
    ++at;
  }

  // ---- Arrangement: interval and filters at the left, activation and keys
  // at the right, the commands below ----
  auto* left = new QVBoxLayout();
  left->setSpacing(4);
  left->addWidget(mbus);
  left->addWidget(filter);
  left->addStretch(1);
  auto* right = new QVBoxLayout();
  right->setSpacing(4);
  right->addWidget(activation);
  right->addWidget(otaaGroup);
  right->addWidget(abpGroup);
  right->addStretch(1);
  auto* columns = new QHBoxLayout();
  columns->addLayout(left);
  // Only the right column (activation and keys) stretches when the page widens.
  columns->addLayout(right, 1);
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(6, 6, 6, 6);
  page->setSpacing(6);
  // The columns take the spare height, which keeps the command buttons at the bottom.
  page->addLayout(columns, 1);
  page->addLayout(buttons);
}

// ---------------------------------------------------------------------------
// Modes and key checks
// ---------------------------------------------------------------------------

void Tdav_page::applyModeDisplay(bool otaa) {
  // Enables the rows of the chosen mode and disables the rest, leaving every text untouched. Each
  // row is refreshed afterwards because its background depends on its enabled state.
  for (Tkey_row& row : keys_) {
    const bool on = row.otaa == otaa;
    row.caption->setEnabled(on);
    row.edit->setEnabled(on);
    row.hex->setEnabled(on);
    refreshKeyLook(row);
  }
}

void Tdav_page::refreshKeyLook(Tkey_row& row) {
  // An empty problem text means dav_key_problem accepts the key.
  const std::string problem = dav_key_problem(row.key, row.edit->text().toStdString());
  // isEnabledTo(this) judges only the edit and its parents up to the page, so the look follows the
  // mode even while the page or its window is disabled.
  const bool on = row.edit->isEnabledTo(this);
  // The disabled state wins over a problem: AppEUI "12" shows the button face in the ABP display
  // and pale red again in the OTAA display.
  setBackground(row.edit, !on ? buttonFaceColour() : problem.empty() ? windowColour() : kColourKeyProblem);
  // The tooltip gives the reason when there is a problem, otherwise the hint saying what the key
  // expects.
  row.edit->setToolTip(QString::fromStdString(problem.empty() ? dav_key_hint(row.key) : problem));
}

// Indexes keys_ by the enum's value, which yields the named key's row only while kDavKeys[i]
// converts to i.
Tdav_page::Tkey_row& Tdav_page::keyRow(Tdav_key key) { return keys_[static_cast<size_t>(key)]; }

const Tdav_page::Tkey_row& Tdav_page::keyRow(Tdav_key key) const { return keys_[static_cast<size_t>(key)]; }

// ---------------------------------------------------------------------------
// Setters
// ---------------------------------------------------------------------------

void Tdav_page::dav_show_interval(int32_t seconds) {
  // The default applies to any other value: 3600, 0, -1 and 7200 all select item 2.
  int item = 2;  // "1 Stunde"
  if (seconds == 86400) item = 0;
  if (seconds == 43200) item = 1;
  if (seconds == 900) item = 3;
  // Selecting the same index again leaves a typed text in an editable list, so the edit text is
  // also set from the item. Without this, a typed "2 Tage" would remain and selected_interval_item
  // would return -1.
  interval_->setCurrentIndex(item);
  interval_->setEditText(interval_->itemText(item));
}

void Tdav_page::dav_show_filter(int index, const char* position, const char* length) {
  // Valid indexes are 0 to kFilterRows - 1. Any other index is ignored without a message.
  if (index < 0 || index >= Tdav_page_texts::kFilterRows) return;
  // A null pointer becomes an empty text. The text is not parsed here: " 7x" is shown exactly as
  // given.
  filterPos_[static_cast<size_t>(index)]->setText(QString::fromUtf8(position != nullptr ? position : ""));
  filterLen_[static_cast<size_t>(index)]->setText(QString::fromUtf8(length != nullptr ? length : ""));
}

void Tdav_page::dav_show_key(const char* name, const char* hex) {
  // An empty or null text returns early, so this setter never clears a key edit.
  if (name == nullptr || hex == nullptr || hex[0] == '\0') return;
  for (const Tshown_key& shown : kShownKeys) {
    if (strcasecmp(name, shown.name) != 0) continue;
    // left() counts QString characters. setText fires textChanged, so the new text's look is
    // refreshed.
    keyRow(shown.key).edit->setText(QString::fromUtf8(hex).left(shown.characters));
    return;
  }
}

void Tdav_page::dav_show_activation(int32_t otaa) {
  // Only exactly 1 selects OTAA: 0, 2, -1 and 257 all select ABP.
  const bool isOtaa = otaa == 1;
  (isOtaa ? otaa_ : abp_)->setChecked(true);
  // setChecked on a button that is already checked emits no toggled signal, so the display is
  // applied here as well, for example for 1 while OTAA is already checked.
  applyModeDisplay(isOtaa);
}

// ---------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------

int Tdav_page::selected_interval_item() const {
  // In an editable list the current text may be typed, so the index alone is not trusted.
  const QString text = interval_->currentText();
  const int index = interval_->currentIndex();
  // When the text is still the current item's text, that index is the answer.
  if (index >= 0 && interval_->itemText(index) == text) return index;
  // Otherwise an exact, case-sensitive match of any item: index 0 with the text "15 minutes" gives
  // 3. No match gives -1.
  return interval_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
}

Tdav_page_texts Tdav_page::texts() const {
  // A snapshot of the texts with no checks: problems flagged by the key checks are carried along
  // unchanged.
  Tdav_page_texts t;
  t.intervalItem = selected_interval_item();
  for (size_t row = 0; row < filterPos_.size(); ++row) {
    t.filterPosition[row] = filterPos_[row]->text().toStdString();
    t.filterLength[row] = filterLen_[row]->text().toStdString();
  }
  t.otaa = otaa_->isChecked();
  // All six keys are copied whatever the mode; the document builder decides which of them it
  // writes.
  t.appEui = keyRow(Tdav_key::kAppEui).edit->text().toStdString();
  t.appKey = keyRow(Tdav_key::kAppKey).edit->text().toStdString();
  t.netId = keyRow(Tdav_key::kNetId).edit->text().toStdString();
  t.devAddr = keyRow(Tdav_key::kDevAddr).edit->text().toStdString();
  t.nwkSKey = keyRow(Tdav_key::kNwkSKey).edit->text().toStdString();
  t.appSKey = keyRow(Tdav_key::kAppSKey).edit->text().toStdString();
  return t;
}

// The :: prefix calls the free function declared in Dav_document.h, not this member, which would
// recurse.
std::string Tdav_page::dav_build_setup_document() const { return ::dav_build_setup_document(texts()); }

// The free function gives 3600 for any index outside 0..3, so -1 from selected_interval_item
// counts as one hour.
int32_t Tdav_page::dav_interval_seconds(int itemIndex) { return ::dav_interval_seconds(itemIndex); }

// ---------------------------------------------------------------------------
// Commands
// ---------------------------------------------------------------------------

void Tdav_page::write_config() {
  // The log line is written before the document is built and the master is called.
  print_message2("START   : EEPROM change & upload (DAV)");
  const std::string document = dav_build_setup_document();
  master_.start_eeprom_upload_file(document.c_str());
}

void Tdav_page::read_config() {
  // Values the device does not hold stay in this reset state (the keys keep
  // their texts).
  dav_show_interval(0);
  // Cleared to empty, not back to the constructor's "0": a row the device does not fill stays
  // empty.
  for (size_t row = 0; row < filterPos_.size(); ++row) {
    filterPos_[row]->clear();
    filterLen_[row]->clear();
  }
  // 0 selects the ABP display.
  dav_show_activation(0);
  // The download starts only after the reset, so the master's dav_show_* calls overwrite just the
  // values the device holds.
  master_.start_eeprom_download(127, Tmaster::kExportDav);
}

void Tdav_page::get_deveui() { master_.start_read_parameter(162); }

void Tdav_page::set_clock() {
  // A typed interval that matches no item gives -1, which is sent as 3600 seconds.
  master_.start_quick_sync(static_cast<uint32_t>(dav_interval_seconds(selected_interval_item())));
}

void Tdav_page::measure() {
  print_message2("START   : ACQnow start");
  master_.start_control(3);
}

void Tdav_page::transmit() {
  print_message2("START   : GSMnow start");
  master_.start_control(4);
}
