// The GSM console: its pages, commands and countdowns; the interpreter of
// the modem's lines.
#include "ui/Gsm_console.h"

#include "app/Master.h"
#include "core/Log.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

// ---------------------------------------------------------------------------
// The modem's lines
// ---------------------------------------------------------------------------

namespace {

// Known lines of the device's GSM modem: the whole line (case ignored), the
// line logged and the modem state code shown.
struct Tgsm_line {
  // Compared with the whole trimmed line, case ignored: "+cpin: ready" matches "+CPIN: READY", but
  // the same text followed by a blank does not.
  const char* line;
  const char* log;
  // Put into Tgsm_dump::value when this line is recognised.
  int state;
};
constexpr Tgsm_line kGsmLines[] = {
    {"+CPIN: SIM PIN", "GSM dump : +CPIN: SIM PIN (attente code PIN)", 1},
    {"+CPIN: SIM PUK", "GSM dump : +CPIN: SIM PUK (carte bloquée)", 2},
    {"+CPIN: READY", "GSM dump : +CPIN: READY (PIN ok)", 3},
    {"+CREG: 0,0", "GSM dump : +CREG: 0,0 (cherche réseau)", 14},
    {"+CREG: 0,2", "GSM dump : +CREG: 0,2 (cherche réseau)", 16},
    {"+CREG: 0,1", "GSM dump : +CREG: 0,1 (réseau ok)", 15},
    {"+CREG: 0,3", "GSM dump : +CREG: 0,3 (réseau refusé !)", 17},
    {"+CREG: 0,4", "GSM dump : +CREG: 0,4 (cherche réseau)", 17},
    {"+CREG: 0,5", "GSM dump : +CREG: 0,5 (réseau OK, roaming)", 18},
    {"+UREG: 0,1", "GSM dump : +UREG: 0,1 (GPRS)", 20},
    {"+UREG: 0,2", "GSM dump : +UREG: 0,2 (GPRS)", 20},
    {"+UREG: 0,3", "GSM dump : +UREG: 0,3 (3G)", 21},
    {"+UREG: 0,4", "GSM dump : +UREG: 0,4 (3G)", 21},
    {"+UREG: 0,5", "GSM dump : +UREG: 0,5 (3G)", 21},
    {"+UREG: 0,6", "GSM dump : +UREG: 0,6 (3G)", 21},
    {"+UREG: 0,7", "GSM dump : +UREG: 0,7 (4G)", 22},
    {"+UREG: 0,8", "GSM dump : +UREG: 0,8 (2G)", 20},
    {"+UREG: 0,9", "GSM dump : +UREG: 0,9 (2G)", 20},
    {"GPRS CONNECTING", "GSM dump : GPRS CONNECTING (cherche serveur)", 34},
    {"GPRS CONNECTED", "GSM dump : GPRS CONNECTED (connecté au serveur)", 33},
    {"GPRS DONE", "GSM dump : GPRS DONE (terminé)", 35},
    {"GSM power on", "GSM dump : GSM power on", 40},
    {"GSM power off", "GSM dump : power off", 41},
};

// kSignalPrefixLength must equal the length of kSignalPrefix, because equalNoCase returns false
// whenever the two lengths differ, and then no signal line would ever be recognised.
constexpr const char* kSignalPrefix = "+CSQ:";
constexpr size_t kSignalPrefixLength = 5;
// Lines shorter than this are ignored.
constexpr size_t kShortestLine = 3;

// The first `length` characters of `a` equal `b` (all of it), case ignored.
bool equalNoCase(const std::string& a, size_t length, const char* b) {
  // The size check on a also keeps the reads of a[i] below within the string.
  if (std::strlen(b) != length || a.size() < length) return false;
  for (size_t i = 0; i < length; ++i) {
    // Each char is passed to toupper as unsigned char, since a negative value from a byte of 0x80
    // or above is undefined for it.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The signed decimal after the prefix: blanks skipped, the first other
// character ends it; kept inside the int range.
int signalNumber(const std::string& line) {
  // interpret_gsm_dump calls this only after the prefix has matched, so the line holds at least
  // kSignalPrefixLength characters and p points just past the prefix.
  const char* p = line.c_str() + kSignalPrefixLength;
  while (*p == ' ' || *p == '\t') ++p;
  // strtol reads an optional sign and digits and stops at the first other character, so "+CSQ:
  // 17,99" gives 17; with no digits it returns 0.
  const long n = std::strtol(p, nullptr, 10);
  if (n > INT_MAX) return INT_MAX;
  if (n < INT_MIN) return INT_MIN;
  return static_cast<int>(n);
}

}  // namespace

// Copies and trims the raw bytes, then tries the signal prefix, then each whole known line, and
// otherwise reports the line as unknown with its text in the log.
Tgsm_dump interpret_gsm_dump(const uint8_t* data, size_t length) {
  Tgsm_dump d;
  // Null data returns the result as default-constructed.
  if (data == nullptr) return d;
  // At most kGsmDumpLimit bytes are copied, however long the buffer claims to be.
  std::string line(reinterpret_cast<const char*>(data), std::min(length, kGsmDumpLimit));
  // The line ends at a NUL; its line end is not part of it.
  if (const size_t nul = line.find('\0'); nul != std::string::npos) line.resize(nul);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // A line such as "OK" (2 characters) returns the default result, with no kind or log set here.
  if (line.size() < kShortestLine) return d;

  // The signal prefix is checked before the table and on its first characters only, so whatever
  // follows the prefix is accepted.
  if (equalNoCase(line, kSignalPrefixLength, kSignalPrefix)) {
    d.kind = Tgsm_dump::Tkind::kSignal;
    d.value = signalNumber(line);
    // The log is rebuilt from the parsed number, so "+csq:  017,99" is logged as "GSM dump : +CSQ:
    // 17".
    d.log = "GSM dump : +CSQ: " + std::to_string(d.value);
    return d;
  }
  for (const Tgsm_line& g : kGsmLines) {
    if (equalNoCase(line, line.size(), g.line)) {
      d.kind = Tgsm_dump::Tkind::kModemState;
      d.value = g.state;
      d.log = g.log;
      return d;
    }
  }
  // An unknown line keeps its trimmed text in the log.
  d.kind = Tgsm_dump::Tkind::kUnknown;
  d.log = "GSM dump : " + line;
  return d;
}

// ---------------------------------------------------------------------------
// The console's form
// ---------------------------------------------------------------------------

namespace {

// Marks a command with no start_control code or no countdown; run tests these fields against it.
constexpr int kNone = -1;

// Designed captions of the console's components other than the command
// buttons (whose captions are in the command table).
struct Tcaption {
  const char* component;
  const char* caption;
};
// gsmConsoleCaption searches this table first, before the command and edit tables.
constexpr Tcaption kCaptions[] = {
    {"Fgsm_console", "GSM Console"},
    {"TabSheet1", "GSM Information"},
    {"TabSheet2", "GSM Factory Settings"},
    {"TabSheet3", "GSM Check settings"},
};

// The PIN command the two free edits start with.
constexpr const char* kPinCommand = "AT+CPIN=\"7315\"";

// An edit with its designed text and its place.
struct Tedit {
  const char* name;
  const char* text;
  int page, row, column;
};
// Page indexes 0 to 2 select the tab built from TabSheet1 to TabSheet3, and row and column place
// the edit in that tab's grid.
constexpr Tedit kEdits[] = {
    {"Edit9", kPinCommand, 0, 3, 0},
    {"Edit1", "ATE1", 1, 0, 2},
    {"Edit2", "AT+IFC=0,0", 1, 1, 2},
    {"Edit3", "AT+ICF=3", 1, 2, 2},
    {"Edit4", "AT+IPR=9600", 1, 3, 2},
    {"Edit5", "AT&K0", 1, 4, 2},
    {"Edit6", "ATE0", 1, 5, 2},
    {"Edit7", "AT&W", 1, 6, 2},
    {"Edit8", kPinCommand, 1, 3, 4},
};

// A countdown label and its place (beside the button that starts it).
struct Tcountdown_place {
  const char* name;
  int page, row, column;
};
// Sized by kCountdownCount; the label of entry i becomes countdowns_[i], so entry i must be the
// place of the countdown whose value is i.
constexpr Tcountdown_place kCountdownPlaces[TFgsm_console::kCountdownCount] = {
    {"GSM_power_on_wait_timeout", 1, 0, 1},
    {"GSM_reset_wait_timeout", 1, 1, 1},
    {"GSM_at_off_wait_timeout", 1, 3, 1},
    {"GSM_power_off_wait_timeout", 1, 4, 1},
};

constexpr const char* kBootingLine = "GSM is booting up, please wait at least 5 seconds";
constexpr const char* kResettingLine = "GSM is resetting, please wait at least 5 seconds";
constexpr const char* kStoppingLine = "GSM is stopping, please wait at least 5 seconds";
constexpr const char* kSupplyLine = "GSM power supply is stopping, please wait at least 5 seconds";

// Controls of the master's start_control.
constexpr int kControlConfig = 240;
// The codes reach start_control cast to uint8_t; all of them fit in it.
constexpr int kControlPowerOn = 241;
constexpr int kControlPowerOff = 242;
constexpr int kControlHardReset = 243;

}  // namespace

// One command button: where it sits, what it sends or controls, what it
// logs first and which countdown it starts.
struct TFgsm_console::Tcommand {
  const char* button;   // objectName
  const char* caption;  // designed caption
  // page is an index into the three tabs; row and column are unused for a hidden button, which is
  // never put into a grid.
  int page, row, column;
  const char* text;     // text sent, or null
  const char* edit;     // edit whose text is sent, or null
  int control;          // start_control code, or kNone
  // Cast to Tcountdown by run, so it must be kNone or a valid countdown.
  int countdown;        // Tcountdown started, or kNone
  const char* log1;     // lines logged first, or null
  const char* log2;
  bool hidden;          // never shown
};

namespace {

// Short aliases so the rows of kCommands stay readable.
constexpr int kPowerOn = TFgsm_console::kPowerOn;
constexpr int kReset = TFgsm_console::kReset;
constexpr int kAtOff = TFgsm_console::kAtOff;
constexpr int kPowerOff = TFgsm_console::kPowerOff;

// A row may log, start a countdown, send a control and send text together; run does those steps in
// a fixed order.
const TFgsm_console::Tcommand kCommands[] = {
    // "GSM Information"
    {"Button9", "GSM Signal ?", 0, 0, 0, "AT+CSQ", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button10", "GSM Network ?", 0, 1, 0, "AT+CREG?", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button11", "GSM PIN code ?", 0, 2, 0, "AT+CPIN?", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button12", "Send", 0, 3, 1, nullptr, "Edit9", kNone, kNone, nullptr, nullptr, false},
    // "GSM Factory Settings", left column
    {"Button19", "GSM power On", 1, 0, 0, nullptr, nullptr, kControlPowerOn, kPowerOn, "START   : GSM POWER ON",
     kBootingLine, false},
    {"Button27", "GSM hard reset", 1, 1, 0, nullptr, nullptr, kControlHardReset, kReset, "RESET   : GSM HARD RESET",
     kResettingLine, false},
    {"Button20", "GSM config (AT+IPR@115200)", 1, 2, 0, nullptr, nullptr, kControlConfig, kNone,
     "START   : GSM config", nullptr, false},
    {"Button8", "AT OFF", 1, 3, 0, "AT+CPWROFF", nullptr, kNone, kAtOff, kStoppingLine, nullptr, false},
    {"Button28", "Power OFF", 1, 4, 0, nullptr, nullptr, kControlPowerOff, kPowerOff, "START   : GSM POWER OFF",
     kSupplyLine, false},
    // middle column: the seven set-up commands
    {"Button1", "Send", 1, 0, 3, nullptr, "Edit1", kNone, kNone, nullptr, nullptr, false},
    {"Button2", "Send", 1, 1, 3, nullptr, "Edit2", kNone, kNone, nullptr, nullptr, false},
    {"Button3", "Send", 1, 2, 3, nullptr, "Edit3", kNone, kNone, nullptr, nullptr, false},
    {"Button4", "Send", 1, 3, 3, nullptr, "Edit4", kNone, kNone, nullptr, nullptr, false},
    {"Button5", "Send", 1, 4, 3, nullptr, "Edit5", kNone, kNone, nullptr, nullptr, false},
    {"Button6", "Send", 1, 5, 3, nullptr, "Edit6", kNone, kNone, nullptr, nullptr, false},
    {"Button7", "Send", 1, 6, 3, nullptr, "Edit7", kNone, kNone, nullptr, nullptr, false},
    // right column
    {"Button25", "GSM Signal ?", 1, 0, 4, "AT+CSQ", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button26", "Network ?", 1, 1, 4, "AT+CREG?", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button22", "PIN code ?", 1, 2, 4, "AT+CPIN?", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button21", "Send", 1, 3, 5, nullptr, "Edit8", kNone, kNone, nullptr, nullptr, false},
    // Its countdown is the one beside "GSM hard reset".
    {"Button23", "AT OFF", 1, 4, 4, "AT+CPWROFF", nullptr, kNone, kReset, kStoppingLine, nullptr, false},
    {"Button24", "GSM power Off", 1, 5, 4, nullptr, nullptr, kControlPowerOff, kPowerOff, "START   : GSM POWER OFF",
     kSupplyLine, false},
    // "GSM Check settings"
    {"Button13", "AT+IFC?", 2, 0, 0, "AT+IFC?", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button14", "AT+ICF?", 2, 1, 0, "AT+ICF?", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button15", "AT+IPR?", 2, 2, 0, "AT+IPR?", nullptr, kNone, kNone, nullptr, nullptr, false},
    {"Button16", "AT&K?", 2, 3, 0, "AT&K?", nullptr, kNone, kNone, nullptr, nullptr, true},
    {"Button17", "ATE?", 2, 4, 0, "ATE?", nullptr, kNone, kNone, nullptr, nullptr, true},
    {"Button18", "Off", 2, 5, 0, "AT+CPWROFF", nullptr, kNone, kNone, nullptr, nullptr, false},
};

}  // namespace

// The first match wins. Buttons give their designed caption and edits their designed text, not
// what the edit holds now; an unknown name gives an empty QString.
QString gsmConsoleCaption(const char* component) {
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.caption);
  }
  for (const TFgsm_console::Tcommand& c : kCommands) {
    if (std::strcmp(c.button, component) == 0) return QString::fromUtf8(c.caption);
  }
  for (const Tedit& e : kEdits) {
    if (std::strcmp(e.name, component) == 0) return QString::fromUtf8(e.text);
  }
  return QString();
}

TFgsm_console::TFgsm_console(Tmaster& master) : master_(master) {
  setObjectName("Fgsm_console");
  setWindowTitle(gsmConsoleCaption("Fgsm_console"));

  pages_ = new QTabWidget(this);
  pages_->setObjectName("PageControl1");
  QGridLayout* grids[3] = {};
  QWidget* pages[3] = {};
  const char* sheets[3] = {"TabSheet1", "TabSheet2", "TabSheet3"};
  // Tabs are added in page order, so the page index in the tables is also the tab index.
  for (int i = 0; i < 3; ++i) {
    pages[i] = new QWidget(pages_);
    pages[i]->setObjectName(sheets[i]);
    grids[i] = new QGridLayout(pages[i]);
    pages_->addTab(pages[i], gsmConsoleCaption(sheets[i]));
  }

  for (const Tedit& e : kEdits) {
    auto* edit = new QLineEdit(QString::fromUtf8(e.text), pages[e.page]);
    edit->setObjectName(e.name);
    edit->setMinimumWidth(120);
    grids[e.page]->addWidget(edit, e.row, e.column);
  }
  for (const Tcommand& c : kCommands) {
    QPushButton* b = commandButton(c, pages[c.page]);
    // A hidden button is still created, named and connected, so findChild finds it and a click on
    // it runs its command; it only has no place in the grid.
    if (c.hidden) {
      b->hide();
    } else {
      grids[c.page]->addWidget(b, c.row, c.column);
    }
  }
  for (int i = 0; i < kCountdownCount; ++i) {
    const Tcountdown_place& p = kCountdownPlaces[i];
    auto* label = new QLabel(pages[p.page]);
    label->setObjectName(p.name);
    label->setMinimumWidth(80);
    label->hide();
    grids[p.page]->addWidget(label, p.row, p.column);
    countdowns_[static_cast<size_t>(i)].label = label;
  }
  for (QGridLayout* g : grids) {
    // Rows and columns keep their natural size; the rest stays empty.
    g->setRowStretch(g->rowCount(), 1);
    // The stretch goes to the empty row and column after the last one used, pushing the controls
    // toward the top left.
    g->setColumnStretch(g->columnCount(), 1);
  }

  lines_ = new QPlainTextEdit(this);
  lines_->setObjectName("mm_lines");
  lines_->setReadOnly(true);
  // Past kMaxLines the oldest lines are dropped from the top.
  lines_->setMaximumBlockCount(kMaxLines);
  lines_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  lines_->setMinimumHeight(60);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(4, 4, 4, 4);
  // The tabs take three parts of the height and the line list one.
  column->addWidget(pages_, 3);
  column->addWidget(lines_, 1);
  resize(760, 330);
}

QPushButton* TFgsm_console::commandButton(const Tcommand& command, QWidget* page) {
  auto* b = new QPushButton(QString::fromUtf8(command.caption), page);
  b->setObjectName(command.button);
  // With auto-default off, Enter in an edit clicks no button.
  b->setAutoDefault(false);
  // The lambda keeps a reference to the kCommands entry, which lives for the whole program as a
  // namespace-scope array.
  connect(b, &QPushButton::clicked, this, [this, &command] { run(command); });
  return b;
}

// Order: log lines, then countdown, then control, then fixed text, then the edit. "GSM power On"
// logs two lines, starts kPowerOn and sends control 241; "AT OFF" logs one line, starts kAtOff and
// sends "AT+CPWROFF".
void TFgsm_console::run(const Tcommand& command) {
  if (command.log1 != nullptr) print_message2("%s", command.log1);
  if (command.log2 != nullptr) print_message2("%s", command.log2);
  if (command.countdown != kNone) startCountdown(static_cast<Tcountdown>(command.countdown));
  if (command.control != kNone) master_.start_control(static_cast<uint8_t>(command.control));
  if (command.text != nullptr) send(command.text);
  // The edit is looked up and read at click time; when no child has that name, nothing is sent.
  if (command.edit != nullptr) {
    // The edit as it reads now.
    if (const auto* edit = findChild<QLineEdit*>(command.edit)) send(edit->text().toStdString());
  }
}

void TFgsm_console::send(const std::string& text) {
  std::string line = text;
  // The modem takes a carriage return as the end of a command.
  line.push_back('\r');
  // Only the text and the carriage return are sent; no NUL follows.
  master_.send_basicio_string(reinterpret_cast<const uint8_t*>(line.data()), line.size());
}

// ---------------------------------------------------------------------------
// Countdowns
// ---------------------------------------------------------------------------

void TFgsm_console::startCountdown(Tcountdown which) {
  // This only shows the label and marks it active; tick_countdowns does the counting down.
  Tstate& c = countdowns_[which];
  c.label->setText(QString::asprintf("Wait: %d sec", kCountdownStart));
  c.label->show();
  c.active = true;
}

// Each call steps every active countdown. With counter 3 the label shows 3, 2 and 1 on three
// calls; the fourth call finds 0, hides the label and sets the counter back to kCountdownStart.
void TFgsm_console::tick_countdowns() {
  for (Tstate& c : countdowns_) {
    if (!c.active) continue;
    if (c.counter > 0) {
      c.label->setText(QString::asprintf("Wait: %01u sec", static_cast<unsigned>(c.counter)));
      --c.counter;
    } else {
      c.active = false;
      c.label->hide();
      c.counter = kCountdownStart;
    }
  }
}

// ---------------------------------------------------------------------------
// Showing
// ---------------------------------------------------------------------------

void TFgsm_console::gsm_console_toggle(int top, int left) {
  // A visible console is hidden; a hidden one is moved and shown.
  if (isVisible()) {
    hide();
    return;
  }
  // move takes x then y, so left comes before top.
  move(left, top);
  show();
}

void TFgsm_console::add_line(const QString& line) {
  // One line each: the line end and what follows a NUL are not shown.
  QString shown = line.left(line.indexOf(QChar('\0')));
  while (shown.endsWith('\r') || shown.endsWith('\n')) shown.chop(1);
  lines_->appendPlainText(shown);
}

// Gives all lines the list still holds, joined by line ends.
QString TFgsm_console::lines() const { return lines_->toPlainText(); }
