// The main window: construction, menus, right panel, start-up, timers,
// connection and access panels, and the windows it opens for the master.
// The pages are built in Main_pages.cpp, the display operations are in
// Main_display.cpp and the commands in Main_commands.cpp.
#include "ui/Main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/Comport.h"
#include "app/Master.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "device/Module_view.h"
#include "ui/Com_port_page.h"
#include "ui/Dav_page.h"
#include "ui/Indicator_icons.h"
#include "ui/Language.h"
#include "ui/Log_memo.h"
#include "ui/About_window.h"
#include "ui/Affiche_window.h"
#include "ui/Ask_dialogs.h"
#include "ui/Download_select.h"
#include "ui/Gsm_console.h"
#include "ui/Pending_window.h"
#include "ui/Ppb_window.h"
#include "ui/Progress_window.h"
#include "ui/Rfu_window.h"
#include "ui/Station_select.h"
#include "ui/Text_window.h"

// ---------------------------------------------------------------------------
// Captions
// ---------------------------------------------------------------------------

namespace {

struct Tcaption {
  const char* component;  // objectName
  const char* text;       // designed caption (UTF-8)
};

// The designed captions of the main window, by component. The language
// tables assign over these.
constexpr Tcaption kCaptions[] = {
    // Window, status bar, memo pop-up.
    {"Fmain", "Lumeda_DAV"},
    {"StatusBar1", "Ready"},
    {"ClearLog1", "Clear Log"},
    // Menus.
    {"File1", "File"},
    {"CommunicationFunctions1", "Communication Functions"},
    {"Systemfunctions1", "System functions"},
    {"ACQfunctions1", "ACQ functions"},
    {"AdvancedFunctions1", "Advanced Functions"},
    {"Help1", "Help"},
    {"Openmeasuresfile1", "Open measures file..."},
    {"Exit1", "Exit"},
    {"Connect1", "Connect"},
    {"Disconnect1", "Disconnect"},
    {"Abort1", "Abort connection"},
    {"Ping1", "Ping"},
    {"Switchto9600baud1", "Switch to 9600 baud / Addr 254"},
    {"GetStatus1", "Get Status"},
    {"SetTimetoPCTime1", "Quick Sync"},
    {"SetGSMnexton1", "Set GSM next on"},
    {"UploadEEPROM1", "Upload EEPROM"},
    {"ExportEEPROM1", "Export EEPROM"},
    {"Configurefromfile1", "Configure from file...."},
    {"GetEUIMAC1", "Get EUI (MAC)"},
    {"SNR1", "SNR"},
    {"KeyMAC1", "Key + MAC"},
    {"RFU1", "RFU"},
    {"GetHealth1", "Get Health"},
    {"Downloadall1", "Download all"},
    {"SetAbsl1", "Set Absolute Pulse Counter #0"},
    {"SetAbsolutePulseCounter11", "Set Absolute Pulse Counter #1"},
    {"SetACQcounter1", "Set ACQ_counter"},
    {"SetGSMCounter1", "Set GSM Counter"},
    {"GSMconfig1", "GSM config (AT+IPR@115200)"},
    {"GSMpoweron1", "GSM power on"},
    {"GSMpoweroff1", "GSM power off"},
    {"GSMconsole1", "GSM console"},
    {"Wakeup1", "Wake up"},
    {"VerboseA", "Verbose A"},
    {"VerboseB", "Verbose B"},
    {"VerboseC", "Verbose C"},
    {"LanguageEnglish", "Language English"},
    {"SpracheDeutsch", "Sprache Deutsch"},
    {"LangueFrancais", "Langue Français"},
    {"AboutKorvalune1", "About Korvalune"},
    // Right panel.
    {"GroupBox6", "Station"},
    {"lb_55", "ID : "},
    {"lb_station_id", "---"},
    {"GroupBox8", "Communication Panel"},
    {"Label30", "Port : "},
    {"Label31", "Status : "},
    {"Label5", "Access : "},
    {"pl_com_port", "---"},
    {"pl_com_mode", "---"},
    {"pl_com_status", "Disconnected"},
    {"pl_authentication_status", "free"},
    {"bt_com_connect", "Connect ! [F5]"},
    {"bt_com_disconnect", "Disconnect ! [F7]"},
    // Pages.
    {"TB_sysstatus", "System Status"},
    {"ts_sys_config", "System Configuration"},
    {"ts_acq", "Acquisitions"},
    {"ts_health", "Probes Health"},
    {"ts_com_config", "COM configuration"},
    {"ts_COM_port", "Com port"},
    {"ts_vrl", "VRL 868 Config"},
    {"ts_brisel", "ts_brisel"},
    {"tb_ksn2", "KSN-2"},
    {"tb_dav", "DAV LoRa"},
    {"tb_kns2_remote", "KNS2 Remote"},
    // System Status.
    {"GroupBox2", "Device clock"},
    {"Label4", "Read value : "},
    {"Label13", "Estimated :"},
    {"bt_status", "Get Status [Ctrl+S]"},
    {"GroupBox3", "Acquisitions"},
    {"Label18", "Next On :"},
    {"Label15", "Interval0 :"},
    {"Label36", "for slow mode"},
    {"Label16", "Interval1 :"},
    {"Label37", "for fast mode"},
    {"Label68", "counter :"},
    {"GroupBox4", "GSM"},
    {"Label8", "Interval :"},
    {"lb_gsm_duration", "Duration : "},
    {"Label10", "Next On :"},
    {"lb_gsm_next_off", "Next Off :"},
    {"lb_counter", "counter :"},
    {"gb_flash", "Flash"},
    {"Label24", "Occupied :"},
    {"Label25", "Size :"},
    {"Label28", "[bytes]"},
    {"lb412", "next download address :"},
    // System Configuration.
    {"gb_time", "Time"},
    {"Label6", "PC's current time :"},
    {"bt_setTime", "Set time to PC time"},
    {"bt_quicksync", "Quick Sync [Ctrl+Y]"},
    {"GroupBox11", "Alarm counters"},
    {"Button1", "Clr Alarms Cnt"},
    {"gb_gsm", "GSM"},
    {"Label23", "YYYY"},
    {"Label26", "MM"},
    {"Label27", "DD"},
    {"Label33", "hh"},
    {"Label34", "mm"},
    {"Label35", "ss"},
    {"timezone_gsm_next", "TimeZone"},
    {"bt_gsm_next", "Set next GSM on time [Ctrl-B]"},
    {"bt_gsm_enable", "GSM enable"},
    {"bt_gsm_disable", "GSM disable"},
    {"bt_gsm_on", "GSM on now !"},
    {"bt_sms_now", "SMS now !"},
    {"bt_gsm_off", "GSM off now !"},
    {"bt_gsm_offplus", "GSM off +15min"},
    {"GroupBox16", "EEPROM"},
    {"bt_upload", "Upload EEPROM configuration [Ctrl-U]"},
    // Acquisitions.
    {"GroupBox9", "Acquisition control"},
    {"bt_acqOn", "Enable Acquisitions"},
    {"bt_acqOff", "Disable Acquisitions"},
    {"bt_slow", "Force Slow mode"},
    {"bt_fast", "Force Fast mode"},
    {"GroupBox17", "Next acquisition"},
    {"Label63", "YYYY"},
    {"Label61", "MM"},
    {"Label59", "DD"},
    {"Label58", "hh"},
    {"Label57", "mm"},
    {"Label55", "ss"},
    {"timezone_acq_next", "TimeZone"},
    {"bt_acq_next", "Set Next Acquisition Time"},
    {"GroupBox7", "Digital outputs"},
    {"lb_s0", "S0"},
    {"lb_s1", "S1"},
    {"lb_s2", "S2"},
    {"lb_s3", "S3"},
    {"lb_s4", "S4"},
    {"lb_s5", "S5"},
    {"lb_s6", "S6"},
    {"lb_s7", "S7"},
    {"bt_outset", "Update !"},
    {"GroupBox12", "Flash"},
    {"bt_clr", "Clear Flash"},
    {"bt_download_all", "Download Flash [Ctrl-D]"},
    {"bt_acqnow", "Start Acquisition NOW"},
    // Probes Health.
    {"GroupBox13", "Fluorometer"},
    {"Label50", "Uranine off [mV] :"},
    {"Label70", "Uranine on [mV] :"},
    {"Label52", "Rhodamine off [mV] :"},
    {"Label54", "Rhodamine on [mV] :"},
    {"Label62", "Tinopal off [mV] :"},
    {"Label64", "Tinopal on [mV] :"},
    {"Label66", "Turbidity off [mV] :"},
    {"Label67", "Turbidity on [mV] :"},
    {"Label72", "Uranine 145 :"},
    {"Label74", "Rhodamine 146 :"},
    {"Label76", "Tinopal 147 :"},
    {"Label78", "Turbidity 148 :"},
    {"Label56", "Conductivity m1/m0 :"},
    {"Label60", "Conductivity T:"},
    {"GroupBox15", "Environment"},
    {"Label80", "Temperature 144 [°C] :"},
    {"Label82", "Temperature 154 [°C] :"},
    {"Label79", "Humidity 149 [%] :"},
    {"Label94", "Pressure 150 [mbar] :"},
    {"Label85", "Conductivity 158 :"},
    {"GroupBox20", "Battery"},
    {"Label48", "Battery 160 [V] :"},
    {"GroupBox5", "Current inputs"},
    {"Label2", "Current 161 [mA] :"},
    {"Label75", "Current 162 [mA] :"},
    {"Label93", "Current 178 [mA] :"},
    {"Label95", "Current 179 [mA] :"},
    {"Label3", "Current 180 [mA] :"},
    {"GroupBox18", "Voltage inputs"},
    {"Label84", "Voltage 169 [V] :"},
    {"Label86", "Voltage 170 [V] :"},
    {"Label83", "Voltage 176 [V] :"},
    {"GroupBox14", "Digital inputs"},
    {"Label47", "Digital inputs 163 :"},
    {"GroupBox19", "Absolute counters"},
    {"Label90", "Counter 166 :"},
    {"Label92", "Counter 167 :"},
    {"Label88", "Counter 172 :"},
    {"Label87", "Counter 174 :"},
    {"GroupBox21", "Relative pulse counters"},
    {"Label53", "Pulse counter 168 :"},
    {"Label81", "Pulse counter 171 :"},
    {"Label91", "Pulse counter 173 :"},
    {"Label89", "Pulse counter 175 :"},
    {"GroupBox22", "Volume 32"},
    {"Label77", "Volume 32 - left :"},
    {"Label98", "Volume 32 - right :"},
    {"bt_health", "Get Health [Ctrl+H]"},
    // COM configuration.
    {"GroupBox23", "GSM / GPRS transmission settings"},
    {"Button2", "Read current COM settings"},
    {"Label69", "GSM interval [s] :"},
    {"Label71", "PIN code :"},
    {"Label73", "HTTP host :"},
    {"Label117", "HTTP port :"},
    {"Label118", "HTTP URL :"},
    {"Label99", "APN user name :"},
    {"Label100", "APN password :"},
    {"Label101", "APN :"},
    {"Label96", "User name :"},
    {"lb1451", "Password :"},
    {"Label119", "GPRS max data size :"},
    {"Button3", "Upload (Write) COM settings"},
    // Radio repeater.
    {"Button6", "Read current configuration"},
    {"Label97", "ACQ interval [s] :"},
    {"Label65", "SNR filter :"},
    {"Label102", "Listen duration :"},
    {"cb_vrl_acq_duration", "(not set)"},
    {"Label103", "Radio repeater VRL 868"},
    {"Button7", "Write configuration"},
    {"Button8", "Listen and Repeat"},
    // Production tester.
    {"Label105", "Brisel Tester - Radio Link LoRa"},
    {"Label104", "Serial number :"},
    {"bt_brisel_start", "Start !"},
    {"Label107", "PC :"},
    {"Label116", "Reset :"},
    {"Label114", "Consumption :"},
    {"Label115", "Consumption value :"},
    {"Label108", "SNR :"},
    {"Label109", "Power :"},
    {"Label113", "Power VBAT :"},
    {"Label112", "Power VDD :"},
    {"Label106", "RF :"},
    {"Label111", "RF RSSI :"},
    {"Label110", "Wait :"},
    {"lb_tester_scr_caption", "SCR :"},
    {"lb_tester_pulse_caption", "Pulse :"},
    {"lb_tester_mbus_m_caption", "MBUS Master :"},
    {"lb_tester_mbus_s_caption", "MBUS Slave :"},
    // KSN-2.
    {"Label123", "Air Temperature"},
    {"Label124", "Ground Temperature"},
    {"Label125", "Tube Pression"},
    {"Label126", "Reference Pression"},
    {"Button9", "Acquisition"},
    {"Button10", "Transmission"},
    // KNS2 Remote.
    {"Label127", "Air Temperature"},
    {"Label128", "Ground Temperature"},
    {"Label129", "Tube Pression"},
    {"Label130", "Reference Pression"},
    {"Label131", "Link : "},
    {"pl_connect2", "---"},
    {"bt_test_send_http", "HTTP test"},
};

// Build identifier shown in the caption.
constexpr const char* kBuildId = "267872_f20";

// Milliseconds of the two timers.
constexpr int kTimer1Ms = 1000;
constexpr int kTimer2Ms = 500;

// Window size.
constexpr int kWindowWidth = 780;
constexpr int kWindowHeight = 648;

}  // namespace

QString mainCaption(const char* component) {
  if (component == nullptr) return QString();
  for (const Tcaption& c : kCaptions) {
    if (std::strcmp(c.component, component) == 0) return QString::fromUtf8(c.text);
  }
  return QString();
}

const char* buildIdentifier() { return kBuildId; }

// ---------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------

TFmain::TFmain(Tmaster& master, int productVariant, int productSubVariant, QWidget* parent)
    : QMainWindow(parent), master_(master), variant_(productVariant), subVariant_(productSubVariant) {
  // The object name is the key this window's captions are stored under in kCaptions; the language
  // tables and mainCaption find the window's text through it.
  setObjectName("Fmain");
  setWindowTitle(QString::asprintf("%s / %s ", "Lumeda_DAV", kBuildId));
  setWindowIcon(QIcon(indicatorIcon(kWindowIconName)));
  // The PC's offset from UTC, taken here so that the pages and time labels built below can use it;
  // main_reset_indicators takes it again before it fills the zone lists.
  pcZoneOffset_ = localOffset();

  // Actions come before menus because createMenus adds actConnect_, actDisconnect_, actAbort_ and
  // the verbose actions, which must already exist.
  createActions();
  createMenus();

  auto* central = new QWidget(this);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(2, 2, 2, 2);
  column->setSpacing(2);
  auto* top = new QWidget(central);
  top->setObjectName("pl_top");
  auto* row = new QHBoxLayout(top);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  pageControl_ = new QTabWidget(top);
  pageControl_->setObjectName("PageControl1");
  pageControl_->setUsesScrollButtons(true);
  // The pages go into pageControl_, so it must exist first; they also create the edits, lists and
  // labels that presetDateEdits and the timers use later.
  createPages();
  row->addWidget(pageControl_, 1);
  row->addWidget(createRightPanel());
  column->addWidget(top, 3);

  // The memo takes stretch 2 against 3 for the page row, so it gets about two fifths of the free
  // height and never less than 120 pixels.
  memo_ = new Tlog_memo(central);
  memo_->setMinimumHeight(120);
  column->addWidget(memo_, 2);
  setCentralWidget(central);

  // The one-item pop-up of the memo and of the page control.
  memo_->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The same clear-log action serves both pop-ups, so it has one caption, and a language switch
  // updates it once.
  memo_->addAction(actClearLog_);
  pageControl_->setContextMenuPolicy(Qt::ActionsContextMenu);
  pageControl_->addAction(actClearLog_);

  createStatusBar();
  createDialogs();
  // This must follow createDialogs: stationChoice_ is null until then, and it is dereferenced
  // here.
  connectLanguageList(*stationChoice_, [this](int language) { language_switch(language); });

  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  timer1_->setInterval(kTimer1Ms);
  // The timers are set up here but not started; main_start starts them once the variant's layout
  // and indicators are in place.
  connect(timer1_, &QTimer::timeout, this, &TFmain::OnTimer);
  timer2_ = new QTimer(this);
  timer2_->setObjectName("Timer2");
  timer2_->setInterval(kTimer2Ms);
  connect(timer2_, &QTimer::timeout, this, &TFmain::OnTimer2Hz);

  presetDateEdits();

  resize(kWindowWidth, kWindowHeight);
  // With no primary screen the window keeps the position the platform chooses; otherwise it is
  // centred in the available area, for example at (x+570, y+216) on a 1920 by 1080 area when the
  // area starts at (x, y).
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kWindowWidth / 2, kWindowHeight / 2));
  }
}

// The master keeps a pointer to its display; it is cleared only if it still refers to this window,
// so that another window set later is left alone.
TFmain::~TFmain() {
  // The master must not call into a window that is going away.
  if (&master_.ui() == this) master_.set_ui(nullptr);
  // The memo is removed from the log's sinks before it is destroyed, so later log lines are not
  // written into a deleted widget.
  removeLogSink(memo_);
}

// Builds a menu action from the caption table: its object name is the table key, so language
// tables can rename it. An empty shortcut sets none, and a null slot leaves the action
// unconnected.
QAction* TFmain::action(const char* name, const QString& shortcut, void (TFmain::*slot)()) {
  auto* a = new QAction(mainCaption(name), this);
  a->setObjectName(name);
  if (!shortcut.isEmpty()) a->setShortcut(QKeySequence(shortcut));
  if (slot != nullptr) connect(a, &QAction::triggered, this, slot);
  return a;
}

void TFmain::createActions() {
  actConnect_ = action("Connect1", "F5", &TFmain::cmd_connect);
  actDisconnect_ = action("Disconnect1", "F7", &TFmain::cmd_disconnect);
  actAbort_ = action("Abort1", "F8", &TFmain::cmd_abort);
  actVerboseA_ = action("VerboseA", "", &TFmain::cmd_verbose);
  actVerboseB_ = action("VerboseB", "", &TFmain::cmd_verbose);
  actVerboseC_ = action("VerboseC", "", &TFmain::cmd_verbose);
  // All three verbose actions trigger the same cmd_verbose slot; being checkable, each keeps its
  // own on or off state for that slot to read.
  for (QAction* a : {actVerboseA_, actVerboseB_, actVerboseC_}) a->setCheckable(true);
  actClearLog_ = action("ClearLog1", "", &TFmain::cmd_clear_log);
}

void TFmain::createMenus() {
  QMenuBar* bar = menuBar();
  // Each top-level menu gets its caption from the table and the table key as its object name,
  // which main_apply_variant and the language tables rely on.
  auto menu = [&](const char* name) {
    QMenu* m = bar->addMenu(mainCaption(name));
    m->setObjectName(name);
    return m;
  };
  menuFile_ = menu("File1");
  menuFile_->addAction(action("Openmeasuresfile1", "Ctrl+O", &TFmain::cmd_open_measures));
  menuFile_->addSeparator();
  menuFile_->addAction(action("Exit1", "", &TFmain::cmd_exit));

  menuCommunication_ = menu("CommunicationFunctions1");
  menuCommunication_->addAction(actConnect_);
  menuCommunication_->addAction(actDisconnect_);
  menuCommunication_->addAction(actAbort_);
  menuCommunication_->addSeparator();
  menuCommunication_->addAction(action("Ping1", "Ctrl+P", &TFmain::cmd_ping));
  menuCommunication_->addAction(action("Switchto9600baud1", "", &TFmain::cmd_switch_9600));

  menuSystem_ = menu("Systemfunctions1");
  menuSystem_->addAction(action("GetStatus1", "Ctrl+S", &TFmain::cmd_get_status));
  menuSystem_->addAction(action("SetTimetoPCTime1", "Ctrl+Y", &TFmain::cmd_quick_sync));
  menuSystem_->addAction(action("SetGSMnexton1", "Ctrl+B", &TFmain::cmd_gsm_next_on));
  menuSystem_->addSeparator();
  menuSystem_->addAction(action("UploadEEPROM1", "Ctrl+U", &TFmain::cmd_upload_eeprom));
  menuSystem_->addAction(action("ExportEEPROM1", "", &TFmain::cmd_export_eeprom));
  QAction* fromFile = action("Configurefromfile1", "", nullptr);
  fromFile->setEnabled(false);
  menuSystem_->addAction(fromFile);
  menuSystem_->addSeparator();
  menuSystem_->addAction(action("GetEUIMAC1", "", &TFmain::cmd_get_eui_mac));
  menuSystem_->addAction(action("SNR1", "Ctrl+Q", &TFmain::cmd_snr));
  menuSystem_->addAction(action("KeyMAC1", "Ctrl+K", &TFmain::cmd_key_mac));
  menuSystem_->addAction(action("RFU1", "", &TFmain::cmd_rfu));

  menuAcq_ = menu("ACQfunctions1");
  menuAcq_->addAction(action("GetHealth1", "Ctrl+H", &TFmain::cmd_get_health));
  menuAcq_->addAction(action("Downloadall1", "Ctrl+D", &TFmain::cmd_download_all));
  menuAcq_->addSeparator();
  menuAcq_->addAction(action("SetAbsl1", "", &TFmain::cmd_set_pulse_counter0));
  menuAcq_->addAction(action("SetAbsolutePulseCounter11", "", &TFmain::cmd_set_pulse_counter1));
  menuAcq_->addAction(action("SetACQcounter1", "", &TFmain::cmd_set_acq_counter));
  menuAcq_->addAction(action("SetGSMCounter1", "", &TFmain::cmd_set_gsm_counter));

  menuAdvanced_ = menu("AdvancedFunctions1");
  menuAdvanced_->addAction(action("GSMconfig1", "Ctrl+G", &TFmain::cmd_gsm_config));
  menuAdvanced_->addAction(action("GSMpoweron1", "", &TFmain::cmd_gsm_power_on));
  menuAdvanced_->addAction(action("GSMpoweroff1", "", &TFmain::cmd_gsm_power_off));
  menuAdvanced_->addAction(action("GSMconsole1", "", &TFmain::cmd_gsm_console));
  menuAdvanced_->addSeparator();
  menuAdvanced_->addAction(action("Wakeup1", "", &TFmain::cmd_wake_up));
  menuAdvanced_->addAction(actVerboseA_);
  menuAdvanced_->addAction(actVerboseB_);
  menuAdvanced_->addAction(actVerboseC_);

  menuHelp_ = menu("Help1");
  menuHelp_->addAction(action("LanguageEnglish", "", &TFmain::cmd_language_english));
  menuHelp_->addAction(action("SpracheDeutsch", "", &TFmain::cmd_language_german));
  menuHelp_->addAction(action("LangueFrancais", "", &TFmain::cmd_language_french));
  menuHelp_->addSeparator();
  menuHelp_->addAction(action("AboutKorvalune1", "", &TFmain::cmd_about));
}

QWidget* TFmain::createRightPanel() {
  plRight_ = new QWidget(this);
  plRight_->setObjectName("pl_right");
  // The right panel has a fixed width of 184 pixels, so the page control takes all extra width
  // when the window grows.
  plRight_->setFixedWidth(184);
  auto* column = new QVBoxLayout(plRight_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);

  QGroupBox* station = group("GroupBox6", plRight_);
  auto* stationRow = new QHBoxLayout(station);
  stationRow->setContentsMargins(6, 2, 6, 4);
  stationRow->addWidget(label("lb_55", station));
  lbStationId_ = label("lb_station_id", station);
  stationRow->addWidget(lbStationId_, 1);
  column->addWidget(station);

  QGroupBox* comm = group("GroupBox8", plRight_);
  auto* grid = new QGridLayout(comm);
  grid->setContentsMargins(6, 2, 6, 6);
  grid->setHorizontalSpacing(3);
  grid->setVerticalSpacing(3);
  plComPort_ = panel("pl_com_port", comm);
  plComMode_ = panel("pl_com_mode", comm);
  plComStatus_ = panel("pl_com_status", comm);
  plAuthentication_ = panel("pl_authentication_status", comm);
  grid->addWidget(label("Label30", comm), 0, 0);
  grid->addWidget(plComPort_, 0, 1);
  grid->addWidget(plComMode_, 0, 2);
  grid->addWidget(label("Label31", comm), 1, 0);
  grid->addWidget(plComStatus_, 1, 1, 1, 2);
  grid->addWidget(label("Label5", comm), 2, 0);
  grid->addWidget(plAuthentication_, 2, 1, 1, 2);
  btComConnect_ = button("bt_com_connect", comm, &TFmain::cmd_connect);
  btComDisconnect_ = button("bt_com_disconnect", comm, &TFmain::cmd_disconnect);
  grid->addWidget(btComConnect_, 3, 0, 1, 3);
  grid->addWidget(btComDisconnect_, 4, 0, 1, 3);
  // The link kind beside the port is as wide as its longest text; the port
  // name ("\\.\COM7", an address with its port) takes the rest.
  int kindWidth = 0;
  // Measures the text of each of the four link kinds in the panel's own font, so the mode panel
  // never cuts any of them whatever kind the current entry has.
  for (uint8_t kind : {Tcomport::kDirect, Tcomport::kModem, Tcomport::kLan, Tcomport::kTcp}) {
    kindWidth = std::max(kindWidth, plComMode_->fontMetrics().horizontalAdvance(Tcomport::kind_text(kind)));
  }
  // Minimum width is the widest kind text plus the frame on both sides plus 2 pixels; for a widest
  // text of 40 pixels and a frame of 1 this gives 44.
  plComMode_->setMinimumWidth(kindWidth + 2 * plComMode_->frameWidth() + 2);
  // Only column 1, the port name, stretches; the label column and the kind column stay at their
  // minimum.
  grid->setColumnStretch(1, 1);

  // Three rows of indicator images: modem power and SIM; signal quality and
  // radio access technology; server exchange. Hidden images take no room.
  const QStringList& names = indicatorIconNames();
  // Row of each indicator image by its index in indicatorIconNames: the first five go in row 0,
  // the next ten in row 1 and the last three in row 2.
  const int rows[kImageCount] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2};
  QHBoxLayout* imageRows[3];
  for (int r = 0; r < 3; ++r) {
    auto* holder = new QWidget(comm);
    // Each row is four pixels taller than one icon, so a row keeps its height even when all of its
    // images are hidden.
    holder->setFixedHeight(kIndicatorIconSize + 4);
    imageRows[r] = new QHBoxLayout(holder);
    imageRows[r]->setContentsMargins(0, 0, 0, 0);
    imageRows[r]->setSpacing(4);
    grid->addWidget(holder, 5 + r, 0, 1, 3);
  }
  for (int i = 0; i < kImageCount; ++i) {
    auto* img = new QLabel(comm);
    // images_ is filled in name order, so an index such as kImgOff picks the image of the same
    // index in indicatorIconNames.
    img->setObjectName("img_" + names[i]);
    img->setPixmap(indicatorIcon(names[i]));
    img->setFixedSize(kIndicatorIconSize, kIndicatorIconSize);
    img->setToolTip(names[i]);
    images_[static_cast<size_t>(i)] = img;
    imageRows[rows[i]]->addWidget(img);
  }
  // A trailing stretch in each row keeps the visible images packed to the left as others are
  // hidden.
  for (QHBoxLayout* r : imageRows) r->addStretch(1);
  column->addWidget(comm);
  column->addStretch(1);
  return plRight_;
}

void TFmain::createStatusBar() {
  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName("StatusBar1");
  statusBar_->setSizeGripEnabled(false);
  // The status text is a label that takes all of the bar's width; status_text reads it back from
  // this label.
  statusText_ = new QLabel(mainCaption("StatusBar1"), statusBar_);
  statusText_->setObjectName("StatusBar1_text");
  statusBar_->addWidget(statusText_, 1);
  // The bar fills its background so that a window colour set in its palette is drawn.
  statusBar_->setAutoFillBackground(true);
  setStatusBar(statusBar_);
}

void TFmain::createDialogs() {
  // In the program's start-up order.
  splash_ = std::make_unique<TFsplash>();
  serialDialog_ = std::make_unique<TFormAskSnr>();
  numberDialog_ = std::make_unique<TFormAsk>();
  gsmConsole_ = std::make_unique<TFgsm_console>(master_);
  aboutWindow_ = std::make_unique<TFabout>();
  affiche_ = std::make_unique<TFaffiche>();
  downloadChoice_ = std::make_unique<TFdowload_select>();
  pendingWindow_ = std::make_unique<TFpending>(master_);
  stationChoice_ = std::make_unique<TFselstation>(master_, master_.setup());
  progressWindow_ = std::make_unique<TFprogress>(master_);
  // Becomes the display of the master's firmware update.
  rfuWindow_ = std::make_unique<TFormrfu>(master_);
  textWindow_ = std::make_unique<TFtext>();
}

// Fills only the date fields of the GSM edits and the date and hour fields of the acquisition
// edits. Taking the hour one hour ahead also moves the date when needed: at 23:30 on 31 December
// the acquisition edits show the next year, month 1, day 1 and hour 0.
void TFmain::presetDateEdits() {
  // Next GSM on: today; next acquisition: the hour one hour ahead; both in
  // the PC's standard time, plain decimal.
  const uint32_t now = nowUnix();
  const Tcalendar today = unixToCalendar(now, Tcalendar_mode::kLocalStandard);
  gsmNextEdits_[0]->setText(QString::number(today.year));
  gsmNextEdits_[1]->setText(QString::number(today.month));
  gsmNextEdits_[2]->setText(QString::number(today.day));
  const Tcalendar ahead = unixToCalendar(now + 3600, Tcalendar_mode::kLocalStandard);
  acqNextEdits_[0]->setText(QString::number(ahead.year));
  acqNextEdits_[1]->setText(QString::number(ahead.month));
  acqNextEdits_[2]->setText(QString::number(ahead.day));
  acqNextEdits_[3]->setText(QString::number(ahead.hour));
}

// ---------------------------------------------------------------------------
// Widget helpers
// ---------------------------------------------------------------------------

QLabel* TFmain::label(const char* name, QWidget* parent) {
  auto* l = new QLabel(mainCaption(name), parent);
  l->setObjectName(name);
  return l;
}

// A panel is a label drawn as a sunken frame with centred text; its background is filled so that
// paint can colour it.
QLabel* TFmain::panel(const char* name, QWidget* parent) {
  QLabel* p = label(name, parent);
  p->setFrameShape(QFrame::Panel);
  p->setFrameShadow(QFrame::Sunken);
  p->setAlignment(Qt::AlignCenter);
  p->setAutoFillBackground(true);
  p->setMinimumHeight(20);
  return p;
}

QPushButton* TFmain::button(const char* name, QWidget* parent, void (TFmain::*slot)()) {
  auto* b = new QPushButton(mainCaption(name), parent);
  b->setObjectName(name);
  if (slot != nullptr) connect(b, &QPushButton::clicked, this, slot);
  return b;
}

QGroupBox* TFmain::group(const char* name, QWidget* parent) {
  auto* g = new QGroupBox(mainCaption(name), parent);
  g->setObjectName(name);
  return g;
}

// A maxLength of zero or below keeps the line edit's default maximum length.
QLineEdit* TFmain::edit(const char* name, QWidget* parent, int maxLength) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  if (maxLength > 0) e->setMaxLength(maxLength);
  return e;
}

// Sets the window colour and fills the background so it shows; an invalid text colour leaves the
// current text colour as it is.
void TFmain::paint(QWidget* widget, const QColor& background, const QColor& text) {
  QPalette p = widget->palette();
  p.setColor(QPalette::Window, background);
  if (text.isValid()) p.setColor(QPalette::WindowText, text);
  widget->setPalette(p);
  widget->setAutoFillBackground(true);
}

// After main_apply_variant removes tabs, a removed page still exists as a widget but gives -1
// here, so it counts as absent; a null page also counts as absent.
bool TFmain::pageExists(const QWidget* page) const {
  return page != nullptr && pageControl_->indexOf(const_cast<QWidget*>(page)) >= 0;
}

// Does nothing for a page that is not in the page control, so callers need not check the variant
// first.
void TFmain::activatePage(QWidget* page) {
  if (pageExists(page)) pageControl_->setCurrentWidget(page);
}

// These accessors dereference without a check, so they are only valid once createPages has built
// the pages.
Tlog_memo& TFmain::memo() { return *memo_; }
Tdav_page& TFmain::dav_page() { return *dav_; }
Tcom_port_page& TFmain::com_port_page() { return *comPort_; }

QString TFmain::status_text() const { return statusText_->text(); }

// ---------------------------------------------------------------------------
// Start-up
// ---------------------------------------------------------------------------

void TFmain::main_start() {
  // The order matters: main_apply_variant decides which pages remain, main_reset_indicators then
  // works only on the pages left, and the timers start last so their first tick sees the finished
  // layout.
  stationChoice_->station_select_enable("enable_reload");
  stationChoice_->station_select_enable("enable_load");
  affiche_->affiche_set("default_affiche", "all_on");
  main_apply_variant();
  main_reset_indicators();
  main_refresh();
  timer1_->start();
  timer2_->start();
}

void TFmain::main_apply_variant() {
  // Everything a variant may hide is hidden first, and each case then shows what it needs; a
  // variant with no case keeps no page and hides the right panel and the four menus.
  for (QMenu* m : {menuCommunication_, menuSystem_, menuAcq_, menuAdvanced_}) m->menuAction()->setVisible(false);
  plRight_->setVisible(false);
  gbFlash_->setVisible(false);
  for (QLabel* l : extraGsmLabels_) l->setVisible(false);

  // Pages kept, in page-control order.
  std::vector<QWidget*> kept;
  switch (variant_) {
    // Variant 1 is the only one that shows the four function menus, the flash group and the extra
    // GSM labels.
    case 1:
      for (QMenu* m : {menuCommunication_, menuSystem_, menuAcq_, menuAdvanced_}) m->menuAction()->setVisible(true);
      gbFlash_->setVisible(true);
      for (QLabel* l : extraGsmLabels_) l->setVisible(true);
      plRight_->setVisible(true);
      kept = {pageStatus_, pageSysConfig_, pageAcq_, pageHealth_, pageComConfig_};
      break;
    case 3:
    case 4:
      kept = {comPort_, pageRepeater_};
      break;
    case 5:
      kept = {pageTester_};
      // The sub-variant picks the tester's title; any other sub-variant shows the table caption of
      // Label105.
      switch (subVariant_) {
        case 2: testerTitle_->setText("Brisel Tester - ZLT-11-LoRa-MBUS-G"); break;
        case 3: testerTitle_->setText("Brisel Tester - ZLT-11-LoRa-MBUS-EPS"); break;
        case 4: testerTitle_->setText("Brisel Tester - ZLT-11-LoRa"); break;
        case 5: testerTitle_->setText("Brisel Tester - ZLT-10-LoRa"); break;
        case 6: testerTitle_->setText("Brisel Tester - Battery Depassivation"); break;
        default: testerTitle_->setText(mainCaption("Label105")); break;
      }
      break;
    case 6:
      kept = {comPort_, pageKsn2_};
      plRight_->setVisible(true);
      break;
    case 7:
      kept = {comPort_, dav_};
      plRight_->setVisible(true);
      break;
    case 8:
    case 9:
      kept = {pageRemote_};
      break;
    default:
      break;
  }
  // Tabs are removed from the last to the first, so removing one does not shift the indices still
  // to be visited.
  for (int i = pageControl_->count() - 1; i >= 0; --i) {
    QWidget* page = pageControl_->widget(i);
    if (std::find(kept.begin(), kept.end(), page) == kept.end()) pageControl_->removeTab(i);
  }
  if (pageExists(pageAcq_)) {
    for (QComboBox* list : outputs_) {
      // Index 2 is the entry the language switch also restores; a list with two items or fewer is
      // left as it is.
      if (list->count() > 2) list->setCurrentIndex(2);
    }
  }
}

void TFmain::main_reset_indicators() {
  // All indicator images are hidden and only the one at kImgOff is shown, which is the state
  // before any link is open.
  for (QLabel* img : images_) img->setVisible(false);
  images_[kImgOff]->setVisible(true);
  if (pageExists(pageAcq_)) {
    for (QComboBox* list : outputs_) {
      if (list->count() > 2) list->setCurrentIndex(2);
    }
  }
  // The offset is taken again so that zone lists rebuilt here match the PC's current offset, for
  // example after a change of daylight saving time.
  pcZoneOffset_ = localOffset();
  if (pageExists(pageSysConfig_)) fillZoneList(gsmNextZone_);
  if (pageExists(pageAcq_)) fillZoneList(acqNextZone_);

  // Variants that connect through the com port page show that page and fill its port list; variant
  // 1 opens on the status page, and others on the first remaining tab.
  switch (variant_) {
    case 3:
    case 4:
    case 6:
    case 7:
      activatePage(comPort_);
      comPort_->fill_port_list();
      break;
    case 1:
      activatePage(pageStatus_);
      break;
    default:
      if (pageControl_->count() > 0) pageControl_->setCurrentIndex(0);
      break;
  }
}

// Lists the 25 whole-hour zones from GMT-12 to GMT+12, each with its offset in seconds as data;
// with a PC offset of 3600 the item "GMT+1" at index 13 is selected.
void TFmain::fillZoneList(QComboBox* list) {
  list->clear();
  for (int h = -12; h <= 12; ++h) list->addItem(QString::asprintf("GMT%+d", h), h * 3600);
  // No item matches an offset that is not a whole number of hours.
  list->setCurrentIndex(list->findData(pcZoneOffset_));
}

// Gives the selected zone's offset in seconds, or 0 for a null list or a list with no selection.
int32_t TFmain::selectedZone(const QComboBox* list) {
  if (list == nullptr || list->currentIndex() < 0) return 0;
  return list->currentData().toInt();
}

void TFmain::main_refresh() {
  stationChoice_->station_select_refresh();
  // The states drawn are cached, so the half-second timer redraws a panel only when the master's
  // state differs from what is shown.
  shownComState_ = master_.get_com_state();
  shownLoginState_ = master_.get_login_state();
  draw_connection_panel(shownComState_);
  applyBlink();
  draw_access_panel(shownLoginState_);
  main_set_running(false);
}

// ---------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------

void TFmain::OnTimer() {
  const uint32_t now = nowUnix();
  // The PC's time is shown in the offset taken by main_reset_indicators, not in a zone picked from
  // a list.
  lbPcTime_->setText(QString::fromStdString(isoText(now, pcZoneOffset_, true)));
  const Tmodule_view& view = master_.module().view();
  if (view.clockOffsetValid()) {
    // The sum is done in 64 bits because a negative offset can take it below zero; with now at
    // 1000 and an offset of -2000 it is -1000, so "-" is shown instead of a time.
    const int64_t estimated = static_cast<int64_t>(now) + view.clockOffset();
    lbTimeEstimated_->setText(
        estimated >= 0 && estimated <= UINT32_MAX
            ? QString::fromStdString(isoText(static_cast<uint32_t>(estimated), pcZoneOffset_, true))
            : QString("-"));
  } else {
    lbTimeEstimated_->setText("-");
  }
  // The GSM console counts its countdowns down once per call, so they advance once a second while
  // timer1 runs.
  gsmConsole_->tick_countdowns();
  // The module's tick and the pending window's count come from the master's
  // own one-second clock.
  if (statusLive_) show_status_view(view);
}

void TFmain::OnTimer2Hz() {
  // The phase flips every 500 milliseconds, so a blinking panel shows each of its two colours for
  // half a second and repeats each second.
  blinkPhase_ = !blinkPhase_;
  const uint8_t c = master_.get_com_state();
  const uint8_t a = master_.get_login_state();
  if (c != shownComState_) {
    shownComState_ = c;
    draw_connection_panel(c);
  }
  if (a != shownLoginState_) {
    shownLoginState_ = a;
    draw_access_panel(a);
  }
  applyBlink();
  // For variants 6, 7, 8 and 9 the device page is selected again at each tick while the link is
  // open, so it stays in front for as long as the state is opened.
  if (c == Tmaster::kComOpened) {
    if (variant_ == 6) activatePage(pageKsn2_);
    if (variant_ == 8 || variant_ == 9) activatePage(pageRemote_);
    if (variant_ == 7) activatePage(dav_);
  }
}

// ---------------------------------------------------------------------------
// Connection and access panels
// ---------------------------------------------------------------------------

void TFmain::draw_connection_panel(uint8_t c) {
  // Both buttons and all three actions are disabled first; each case enables only what is allowed
  // in its state, and an unknown state leaves all of them disabled.
  for (QWidget* w : std::initializer_list<QWidget*>{btComConnect_, btComDisconnect_}) w->setEnabled(false);
  for (QAction* a : {actConnect_, actDisconnect_, actAbort_}) a->setEnabled(false);
  switch (c) {
    case Tmaster::kComAbandoned:
      plComStatus_->setText("Aborting...");
      // The transient states keep their current background and only set black text; applyBlink
      // then paints the blinking background.
      paint(plComStatus_, plComStatus_->palette().color(QPalette::Window), kColourBlack);
      break;
    case Tmaster::kComClosed:
      plComStatus_->setText("Disconnected");
      paint(plComStatus_, kColourBlack, kColourWhite);
      paint(plConnect2_, kColourBlack, kColourWhite);
      btComConnect_->setEnabled(true);
      actConnect_->setEnabled(true);
      break;
    case Tmaster::kComOpened:
      plComStatus_->setText("Connected");
      paint(plComStatus_, kColourLime, kColourBlack);
      paint(plConnect2_, kColourLime, kColourBlack);
      btComDisconnect_->setEnabled(true);
      actDisconnect_->setEnabled(true);
      actAbort_->setEnabled(true);
      break;
    case Tmaster::kComConnecting:
      plComStatus_->setText("Connecting...");
      paint(plComStatus_, plComStatus_->palette().color(QPalette::Window), kColourBlack);
      actAbort_->setEnabled(true);
      break;
    case Tmaster::kComDisconnecting:
      plComStatus_->setText("Disconnecting...");
      paint(plComStatus_, plComStatus_->palette().color(QPalette::Window), kColourBlack);
      break;
    default:
      break;
  }
  // With no current entry both the port and the kind show "---"; the port text also goes to the
  // link panel of the remote page.
  const Tcomport* entry = master_.get_current_com_entry();
  const QString port = entry != nullptr ? QString::fromStdString(entry->port) : QString("---");
  plComPort_->setText(port);
  plComPort_->setToolTip(port);  // the whole name when the panel cuts it
  plConnect2_->setText(port);
  plComMode_->setText(entry != nullptr ? QString(entry->kind_text()) : QString("---"));
}

// An unknown login state leaves the panel's text and colours unchanged.
void TFmain::draw_access_panel(uint8_t a) {
  switch (a) {
    case Tmaster::kLoginRefused:
      plAuthentication_->setText("No access");
      paint(plAuthentication_, kColourBlack, kColourWhite);
      break;
    case Tmaster::kLoginDone:
      plAuthentication_->setText("Ready");
      paint(plAuthentication_, kColourLime, kColourBlack);
      break;
    case Tmaster::kLoginRunning:
      plAuthentication_->setText("wait...");
      paint(plAuthentication_, plAuthentication_->palette().color(QPalette::Window), kColourBlack);
      break;
    case Tmaster::kLoginNotNeeded:
      plAuthentication_->setText("free");
      paint(plAuthentication_, plAuthentication_->palette().color(QPalette::Window), kColourBlack);
      break;
    default:
      break;
  }
}

// Only the aborting, connecting and disconnecting states blink; the closed and opened states keep
// the colours draw_connection_panel set.
void TFmain::applyBlink() {
  const uint8_t c = shownComState_;
  const QColor* blink = nullptr;
  if (c == Tmaster::kComAbandoned) blink = blinkPhase_ ? &kColourRed : &kColourDarkRed;
  if (c == Tmaster::kComConnecting) blink = blinkPhase_ ? &kColourBlinkYellow : &kColourBlinkAmber;
  if (c == Tmaster::kComDisconnecting) blink = blinkPhase_ ? &kColourBlinkPaleGreen : &kColourBlinkGreen;
  if (blink != nullptr) paint(plComStatus_, *blink);
  // The com port page's own status panel copies the current background of the status panel, so
  // both show the same colour at each blink.
  paint(comPort_->pl_com(), plComStatus_->palette().color(QPalette::Window));

  // Access: blinking while logging in. "No access" keeps its black and
  // "Ready" its lime, so that the white "No access" stays readable; the
  // other states show the button face.
  const uint8_t a = shownLoginState_;
  // While logging in the access panel alternates between yellow and amber at each half-second
  // phase.
  if (a == Tmaster::kLoginRunning) {
    paint(plAuthentication_, blinkPhase_ ? kColourBlinkYellow : kColourBlinkAmber);
  } else if (a != Tmaster::kLoginRefused && a != Tmaster::kLoginDone) {
    // The "free" state, and any unknown one, get the button colour each time, which replaces the
    // window colour draw_access_panel gave "free".
    paint(plAuthentication_, palette().color(QPalette::Button));
  }
}

// Does the same compare-and-draw as the half-second timer and updates the same cache, so the next
// tick finds nothing new and does not draw again.
void TFmain::main_show_connection(uint8_t comState, uint8_t loginState) {
  // Drawn at once; the half-second refresh would show it a moment later.
  if (comState != shownComState_) {
    shownComState_ = comState;
    draw_connection_panel(comState);
  }
  if (loginState != shownLoginState_) {
    shownLoginState_ = loginState;
    draw_access_panel(loginState);
  }
  applyBlink();
}

// ---------------------------------------------------------------------------
// Windows opened for the master
// ---------------------------------------------------------------------------

void TFmain::main_refresh_lists() { stationChoice_->station_select_refresh(); }

// The master argument is not used; the station choice window already holds the master it was built
// with.
void TFmain::station_select_ask(Tmaster&) { stationChoice_->station_select_ask(); }

void TFmain::affiche_show_result(const char* measuresPath) {
  // A null path is logged as an empty string; the affiche window still gets the null path itself.
  print_message2("NOTE  : measures file %s", measuresPath ? measuresPath : "");
  affiche_->affiche_show_result(measuresPath);
}

void TFmain::cmd_open_measures() { affiche_->open_measures_file(); }

// The pending and progress calls pass straight to their windows, which hold the master and their
// own state.
void TFmain::pending_show(const char* text) { pendingWindow_->pending_show(text); }
void TFmain::pending_tick() { pendingWindow_->pending_tick(); }
void TFmain::pending_hide() { pendingWindow_->pending_hide(); }
void TFmain::progress_show(const char* text) { progressWindow_->progress_show(text); }

void TFmain::progress_set(uint32_t percent) { progressWindow_->progress_set(percent); }
void TFmain::progress_bytes(uint32_t done, uint32_t total) { progressWindow_->progress_bytes(done, total); }
void TFmain::progress_hide() { progressWindow_->progress_hide(); }

void TFmain::text_window_set(const char* text) { textWindow_->text_window_set(text); }

void TFmain::dav_show_interval(int32_t seconds) { dav_->dav_show_interval(seconds); }
void TFmain::dav_show_filter(int index, const char* position, const char* length) {
  dav_->dav_show_filter(index, position, length);
}
void TFmain::dav_show_key(const char* name, const char* hex) { dav_->dav_show_key(name, hex); }
void TFmain::dav_show_activation(int32_t otaa) { dav_->dav_show_activation(otaa); }

void TFmain::language_switch(int language) {
  // Any number outside the range from kLanguageEnglish to kLanguageGerman is ignored, so nothing
  // is renamed.
  if (language < kLanguageEnglish || language > kLanguageGerman) return;
  const struct {
    QWidget* window;
    Tlanguage_window table;
    const char* name;
  } windows[] = {
      {this, Tlanguage_window::kMain, "main window"},
      {stationChoice_.get(), Tlanguage_window::kStationChoice, "station choice"},
      {downloadChoice_.get(), Tlanguage_window::kDownloadChoice, "download choice"},
  };
  for (const auto& w : windows) {
    // Each of the three windows gets its own table for the language; each failure the table
    // reports is logged as a warning and the remaining entries still apply.
    for (const std::string& failure : applyLanguageTable(*w.window, languageTable(w.table, language))) {
      print_message2("WARNING : language %d, %s: %s", language, w.name, failure.c_str());
    }
  }
  // The rebuilt output lists are on "Keep" again, as at start-up: a list
  // without a selection reads as "Force 1", and "Update !" would switch on
  // outputs the operator never touched.
  for (QComboBox* list : outputs_) {
    // Only lists left with no selection are reset, and only when they have more than two items; a
    // list the operator has set keeps its choice.
    if (list->currentIndex() < 0 && list->count() > 2) list->setCurrentIndex(2);
  }
}

void TFmain::closeEvent(QCloseEvent* event) {
  for (QWidget* w : std::initializer_list<QWidget*>{stationChoice_.get(), downloadChoice_.get(),
                                                    progressWindow_.get(), pendingWindow_.get(),
                                                    numberDialog_.get(), serialDialog_.get(), gsmConsole_.get(),
                                                    textWindow_.get(), aboutWindow_.get(), splash_.get(),
                                                    rfuWindow_.get()}) {
    // Each secondary window held by the main window is hidden before the base class handles the
    // close event.
    w->hide();
  }
  affiche_->hide();
  // The ppb window belongs to the affiche window, so it is reached through it and hidden as well.
  affiche_->ppb().hide();
  QMainWindow::closeEvent(event);
}
