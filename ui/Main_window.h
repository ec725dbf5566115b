// TFmain: the main window, the one window the operator works in.
//
// It turns menu commands and button clicks into calls of the master's
// public operations (app/Master.h), shows the master's link and access
// states, the device status and health values the module collects, the log
// memo, and what the master reports back through Tmaster_ui.
//
// Layout, top to bottom: the page control PageControl1 with, at its right,
// the panel pl_right (station id, communication panel, indicator images);
// the log memo Memo1; the status bar StatusBar1. Every widget carries its
// component name as objectName. Pages, in page-control order:
//
//   TB_sysstatus    "System Status"         variant 1
//   ts_sys_config   "System Configuration"  variant 1
//   ts_acq          "Acquisitions"          variant 1
//   ts_health       "Probes Health"         variant 1
//   ts_com_config   "COM configuration"     variant 1
//   ts_COM_port     "Com port"              variants 3, 4, 6, 7 (Tcom_port_page)
//   ts_vrl          "VRL 868 Config"        variants 3, 4
//   ts_brisel       "ts_brisel"             variant 5
//   tb_ksn2         "KSN-2"                 variant 6
//   tb_dav          "DAV LoRa"              variant 7 (Tdav_page)
//   tb_kns2_remote  "KNS2 Remote"           variants 8, 9
//
// A page the variant does not have is taken off the page control by
// main_apply_variant; its widgets live on, unseen, and the display
// operations may still write them.
//
// The product variant and sub-variant are fixed for the window's life. The
// captions and colours of the window are in the tables of Main_window.cpp
// (mainCaption, the kColour* constants below).
//
// Timers. Timer1 (1000 ms, OnTimer) shows the PC and estimated device clocks,
// advances the GSM console's countdowns and redraws the status page while a
// status read runs; Timer2 (500 ms,
// OnTimer2Hz) refreshes the connection and access panels and makes them
// blink. Both start in main_start. The module's one-second tick (the
// retransmission clock of its sockets) and the pending window's count come
// from the master's own clock (Tmaster::start_clock, started by
// Tmaster::main_start), so OnTimer does not tick the master a second time.
//
// User-interface thread only. The window must outlive its installation as
// the master's user interface; its destructor gives the master back its
// headless one if it is still installed.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/Master_ui.h"

class QAction;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class QWidget;
class TFabout;
class TFaffiche;
class TFdowload_select;
class TFgsm_console;
class TFormAsk;
class TFormAskSnr;
class TFormrfu;
class TFpending;
class TFprogress;
class TFselstation;
class TFsplash;
class TFtext;
class Tcom_port_page;
class Tdav_page;
class Tlog_memo;
class Tmaster;

// ---------------------------------------------------------------------------
// Captions and colours
// ---------------------------------------------------------------------------

// The designed caption of a component of the main window (label, button,
// group, page, menu item); "" for a component without one.
QString mainCaption(const char* component);

// The build identifier shown in the window captions.
const char* buildIdentifier();

inline const QColor kColourLime(0x00, 0xFF, 0x00);
inline const QColor kColourRed(0xFF, 0x00, 0x00);
inline const QColor kColourDarkRed(0x7F, 0x00, 0x00);
inline const QColor kColourYellow(0xFF, 0xFF, 0x00);
inline const QColor kColourSilver(0xC0, 0xC0, 0xC0);
inline const QColor kColourBlinkYellow(0xFF, 0xFF, 0x40);
inline const QColor kColourBlinkAmber(0xF3, 0xC3, 0x03);
inline const QColor kColourBlinkPaleGreen(0xC0, 0xFF, 0xC0);
inline const QColor kColourBlinkGreen(0x03, 0xAF, 0x03);
inline const QColor kColourBlack(0x00, 0x00, 0x00);
inline const QColor kColourWhite(0xFF, 0xFF, 0xFF);

// ---------------------------------------------------------------------------
// Date and time entry (Qt-free, for the window and its tests)
// ---------------------------------------------------------------------------

// The C library's decimal reading of an edit: leading blanks, an optional
// sign, digits; anything else ends the number; no digits give 0. Values
// beyond the 32-bit range stay at its ends.
int32_t readEditNumber(const std::string& text);

// The six date edits of "Set next GSM on time" and "Set Next Acquisition
// Time", as typed.
struct Tdate_entry {
  std::string year, month, day, hour, minute, second;
};

// The instant an entry means: each field read with readEditNumber, a
// negative field taken as 0, month clamped to 12, day to 31, hour to 23,
// minutes and seconds to 59 (the year has no upper limit); the calendar
// date and time, normalised (day 31 of a 30-day month is the 1st of the
// next month, month 0 or day 0 the month or day before), read as UTC, minus
// zoneOffset seconds. False when that instant lies outside the devices'
// time range (1970 .. 2106); `unixTime` is then unchanged.
bool enteredTime(const Tdate_entry& entry, int32_t zoneOffset, uint32_t& unixTime);

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------

class TFmain : public QMainWindow, public Tmaster_ui {
  Q_OBJECT

 public:
  // Indicator images of the communication panel, in panel order (the
  // pictures of ui/Indicator_icons.h with the same names).
  enum Timage : uint8_t {
    kImgOn, kImgOff, kImgPin, kImgPuk, kImgPinOk,
    kImgCsqQm, kImgCsq0, kImgCsq1, kImgCsq2, kImgCsq3, kImgCsq4, kImgCsq5,
    kImgGprs, kImg3g, kImg4g,
    kImgConnected, kImgConnecting, kImgDone,
    kImageCount
  };

  // Builds every page, panel, menu, dialog and timer (nothing starts): the
  // caption "Lumeda_DAV / 267872_f20 ", 780 x 648 centred on the screen,
  // the date edits preset from the PC clock, the DAV page's defaults.
  TFmain(Tmaster& master, int productVariant, int productSubVariant, QWidget* parent = nullptr);
  ~TFmain() override;

  TFmain(const TFmain&) = delete;
  TFmain& operator=(const TFmain&) = delete;

  int product_variant() const { return variant_; }
  int product_sub_variant() const { return subVariant_; }

  // ---- Start-up ---------------------------------------------------------------

  // Everything the deferred start-up step does for the window: the station
  // choice's setup buttons enabled, main_apply_variant, main_reset_indicators,
  // main_refresh, the timers started. The master's clock and the variant's
  // start action are the master's (Tmaster::main_start), called right after.
  void main_start();
  // Pages, menus and panels of the product variant.
  void main_apply_variant();
  // Indicator images reset (only "modem off" shown), the output lists on
  // "Keep", the PC zone offset taken again and the time-zone lists filled,
  // the variant's start page activated.
  void main_reset_indicators();
  // Station choice lists rebuilt, connection and access panels redrawn,
  // busy indicator off.
  void main_refresh();

  // ---- Timers (also called directly by tests) ----------------------------------

  void OnTimer();     // Timer1, every second
  void OnTimer2Hz();  // Timer2, every half second

  // ---- Parts -------------------------------------------------------------------

  Tlog_memo& memo();
  Tdav_page& dav_page();
  Tcom_port_page& com_port_page();
  QTabWidget* page_control() const { return pageControl_; }
  // The windows of the program other than the main window (ui/*.h of the
  // same names), created with it in the start-up order and kept for the
  // whole run.
  TFtext& text_window() { return *textWindow_; }
  TFgsm_console& gsm_console() { return *gsmConsole_; }
  TFpending& pending_window() { return *pendingWindow_; }
  TFprogress& progress_window() { return *progressWindow_; }
  TFselstation& station_choice() { return *stationChoice_; }
  TFdowload_select& download_choice() { return *downloadChoice_; }
  TFormAsk& number_dialog() { return *numberDialog_; }
  TFormAskSnr& serial_number_dialog() { return *serialDialog_; }
  TFabout& about_window() { return *aboutWindow_; }
  TFsplash& splash() { return *splash_; }
  TFormrfu& rfu_window() { return *rfuWindow_; }
  TFaffiche& affiche() { return *affiche_; }
  QLabel* image(Timage which) const { return images_[which]; }

  // The status bar's text ("Ready" or "Running...").
  QString status_text() const;
  // The PC's standard zone offset (seconds east of UTC) taken at start-up.
  int32_t pc_zone_offset() const { return pcZoneOffset_; }
  bool status_live() const { return statusLive_; }

  // ---- Display operations ----------------------------------------------------------

  // The status page from a status record.
  void show_status_view(const Tmodule_view& view);
  // Connection panel for com state c (texts, colours, enabled commands).
  void draw_connection_panel(uint8_t comState);
  // Access panel for access state a.
  void draw_access_panel(uint8_t loginState);
  // The language switch of the "Help" menu (1 English, 2 French, 3 German).
  void language_switch(int language);

  // Tmaster_ui
  void main_set_running(bool on) override;
  void main_show_connection(uint8_t comState, uint8_t loginState) override;
  void main_show_station_id(bool known, uint32_t stationId) override;
  void main_apply_display_type(const char* displayType) override;
  void main_status_live(bool on) override;
  void main_show_status(const Tmodule_view& view) override;
  void main_show_health(const Tflash_parser_data* row) override;
  void main_show_value(const char* name, const char* text) override;
  void main_refresh_lists() override;
  void main_live_value(uint8_t code, uint32_t raw) override;
  void main_show_signal(int csq) override;
  void main_show_modem_state(int code) override;
  void main_tester_result(int verdict, uint32_t number) override;
  void main_tester_next() override;
  void affiche_show_result(const char* measuresPath) override;
  void pending_show(const char* text) override;
  void pending_tick() override;
  void pending_hide() override;
  void progress_show(const char* text) override;
  void progress_set(uint32_t percent) override;
  void progress_bytes(uint32_t done, uint32_t total) override;
  void progress_hide() override;
  void gsm_dump_line(const uint8_t* data, size_t length) override;
  void text_window_set(const char* text) override;
  void dav_show_interval(int32_t seconds) override;
  void dav_show_filter(int index, const char* position, const char* length) override;
  void dav_show_key(const char* name, const char* hex) override;
  void dav_show_activation(int32_t otaa) override;
  void station_select_ask(Tmaster& master) override;

 public slots:
  // ---- Commands (menu items and buttons; see Main_commands.cpp) ----------------
  void cmd_connect();
  void cmd_disconnect();
  void cmd_abort();
  void cmd_get_status();
  void cmd_upload_eeprom();
  void cmd_quick_sync();
  void cmd_gsm_next_on();
  void cmd_export_eeprom();
  void cmd_get_eui_mac();
  void cmd_get_health();
  void cmd_download_all();
  void cmd_set_pulse_counter0();
  void cmd_set_pulse_counter1();
  void cmd_set_acq_counter();
  void cmd_set_gsm_counter();
  void cmd_ping();
  void cmd_verbose();
  void cmd_switch_9600();
  void cmd_gsm_config();
  void cmd_gsm_power_on();
  void cmd_gsm_power_off();
  void cmd_gsm_console();
  void cmd_snr();
  void cmd_wake_up();
  void cmd_key_mac();
  void cmd_rfu();
  void cmd_about();
  void cmd_exit();
  void cmd_language_english();
  void cmd_language_german();
  void cmd_language_french();
  void cmd_clear_log();
  void cmd_set_time();
  void cmd_clear_alarms();
  void cmd_gsm_enable();
  void cmd_gsm_disable();
  void cmd_gsm_on_now();
  void cmd_sms_now();
  void cmd_gsm_off_now();
  void cmd_gsm_off_plus();
  void cmd_acq_on();
  void cmd_acq_off();
  void cmd_slow_mode();
  void cmd_fast_mode();
  void cmd_acq_now();
  void cmd_clear_flash();
  void cmd_set_outputs();
  void cmd_acq_next();
  void cmd_read_com_settings();
  void cmd_write_com_settings();
  void cmd_read_repeater();
  void cmd_write_repeater();
  void cmd_listen_and_repeat();
  void cmd_tester_start();
  void cmd_ksn2_acquisition();
  void cmd_ksn2_transmission();
  void cmd_http_test();
  // "Open measures file...": a measures file from disk in the result display.
  void cmd_open_measures();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // ---- Construction (Main_window.cpp) ----
  void createActions();
  void createMenus();
  QWidget* createRightPanel();
  void createStatusBar();
  void createDialogs();
  void presetDateEdits();
  // ---- Pages (Main_pages.cpp) ----
  void createPages();
  QWidget* createStatusPage();
  QWidget* createSysConfigPage();
  QWidget* createAcqPage();
  // The date and time entry of "Set next GSM on time" (gsm) or "Set Next
  // Acquisition Time": captions, the six edits and the time-zone list, in
  // rows 0 .. 2 of `grid`.
  void addDateEntry(QGridLayout* grid, QWidget* group, bool gsm, std::array<QLineEdit*, 6>& edits,
                    QComboBox*& zone);
  QWidget* createHealthPage();
  QWidget* createComConfigPage();
  QWidget* createRepeaterPage();
  QWidget* createTesterPage();
  QWidget* createKsn2Page();
  QWidget* createRemotePage();
  // The four probe values of the KSN-2 and remote pages in rows 0..3 of g,
  // in display order: each value label (named names[i], bold and half again
  // as large) beside its caption (captions[i]), kept in shown[i].
  void addProbeValues(QGridLayout* g, QWidget* content, const char* const (&names)[4],
                      const char* const (&captions)[4], std::array<QLabel*, 4>& shown);

  // ---- Helpers ----
  // A new QAction named `name` with its caption, shortcut (may be empty) and
  // slot.
  QAction* action(const char* name, const QString& shortcut, void (TFmain::*slot)());
  // Widgets named `name` with their caption from the caption table.
  QLabel* label(const char* name, QWidget* parent);
  // A panel: a framed, centred label with its own background.
  QLabel* panel(const char* name, QWidget* parent);
  QPushButton* button(const char* name, QWidget* parent, void (TFmain::*slot)());
  QGroupBox* group(const char* name, QWidget* parent);
  QLineEdit* edit(const char* name, QWidget* parent, int maxLength = 0);
  // The page `page` is on the page control (exists in the variant).
  bool pageExists(const QWidget* page) const;
  // Activates the page when it exists.
  void activatePage(QWidget* page);
  // Sets a widget's background (and text colour when valid).
  static void paint(QWidget* widget, const QColor& background, const QColor& text = QColor());
  // The time-zone value selected in a list (0 when none).
  static int32_t selectedZone(const QComboBox* list);
  // The entry of a date group, and the instant it gives (false: refused, an
  // error line was logged).
  bool dateEntry(const std::array<QLineEdit*, 6>& edits, const QComboBox* zone, uint32_t& unixTime);
  // Fills a time-zone list and selects the PC zone's item.
  void fillZoneList(QComboBox* list);
  // The blinking backgrounds of the connection and access panels.
  void applyBlink();
  // Asks the number dialog; logs and sets the variable when confirmed.
  void setCounter(const char* prompt, const char* logName, uint8_t variable);
  // The window's label, edit or list named `name` (null when there is none).
  QLabel* labelNamed(const char* name) const;
  QLineEdit* editNamed(const char* name) const;
  // Wraps a page's content in a scroll area; the page is named `name`.
  QWidget* pageOf(const char* name, QWidget* content);
  // Shows exactly the images in `shown` among `group` (others hidden).
  void showImages(std::initializer_list<Timage> group, std::initializer_list<Timage> shown);

  // ---- Collaborators and settings ----
  Tmaster& master_;        // the application controller; outlives the window
  const int variant_;      // product_variant
  const int subVariant_;   // product_sub_variant

  // ---- Window state ----
  bool blinkPhase_ = true;         // selects one of the two blink colours
  uint8_t shownComState_ = 0xFF;   // connection state last drawn (0xFF: none yet)
  uint8_t shownLoginState_ = 0xFF; // access state last drawn (0xFF: none yet)
  bool statusLive_ = false;        // the status page follows a status read
  int32_t pcZoneOffset_ = 0;       // the PC's standard zone offset, seconds east of UTC
  std::string displayType_;        // display type of the chosen station
  // Live values of the remote page: the value and the record time it came
  // with, per code 155, 164, 165, 182.
  struct Tlive_value {
    float value = 0;
    uint32_t time = 0;
  };
  std::array<Tlive_value, 4> remoteValues_{};
  uint32_t recordTime_ = 0;        // the current record time (code 128)

  // ---- Layout ----
  QTabWidget* pageControl_ = nullptr;  // PageControl1
  QWidget* plRight_ = nullptr;         // pl_right
  Tlog_memo* memo_ = nullptr;          // Memo1
  QStatusBar* statusBar_ = nullptr;    // StatusBar1
  QLabel* statusText_ = nullptr;       // the status bar's one field
  QTimer* timer1_ = nullptr;           // Timer1
  QTimer* timer2_ = nullptr;           // Timer2

  // ---- Menus and actions ----
  QMenu* menuFile_ = nullptr;
  QMenu* menuCommunication_ = nullptr;
  QMenu* menuSystem_ = nullptr;
  QMenu* menuAcq_ = nullptr;
  QMenu* menuAdvanced_ = nullptr;
  QMenu* menuHelp_ = nullptr;
  QAction* actConnect_ = nullptr;      // Connect1
  QAction* actDisconnect_ = nullptr;   // Disconnect1
  QAction* actAbort_ = nullptr;        // Abort1
  QAction* actVerboseA_ = nullptr;     // VerboseA
  QAction* actVerboseB_ = nullptr;     // VerboseB
  QAction* actVerboseC_ = nullptr;     // VerboseC
  QAction* actClearLog_ = nullptr;     // ClearLog1 (pop-up)

  // ---- Pages ----
  QWidget* pageStatus_ = nullptr;      // TB_sysstatus
  QWidget* pageSysConfig_ = nullptr;   // ts_sys_config
  QWidget* pageAcq_ = nullptr;         // ts_acq
  QWidget* pageHealth_ = nullptr;      // ts_health
  QWidget* pageComConfig_ = nullptr;   // ts_com_config
  Tcom_port_page* comPort_ = nullptr;  // ts_COM_port
  QWidget* pageRepeater_ = nullptr;    // ts_vrl
  QWidget* pageTester_ = nullptr;      // ts_brisel
  QWidget* pageKsn2_ = nullptr;        // tb_ksn2
  Tdav_page* dav_ = nullptr;           // tb_dav
  QWidget* pageRemote_ = nullptr;      // tb_kns2_remote

  // ---- Right panel ----
  QLabel* lbStationId_ = nullptr;          // lb_station_id
  QLabel* plComPort_ = nullptr;            // pl_com_port
  QLabel* plComMode_ = nullptr;            // pl_com_mode
  QLabel* plComStatus_ = nullptr;          // pl_com_status
  QLabel* plAuthentication_ = nullptr;     // pl_authentication_status
  QPushButton* btComConnect_ = nullptr;    // bt_com_connect
  QPushButton* btComDisconnect_ = nullptr; // bt_com_disconnect
  std::array<QLabel*, kImageCount> images_{};  // img_*

  // ---- System Status page ----
  QLabel* lbTime_ = nullptr;           // lb_time_txt
  QLabel* lbTimeEstimated_ = nullptr;  // lb_time_txt2
  QLabel* lbAcqEnabled_ = nullptr;     // lb_acq_enabled
  QLabel* lbAcqNext_ = nullptr;        // lb_acq_on_txt
  QLabel* lbAcqInterval0_ = nullptr;   // lb_acq_interval0_txt
  QLabel* lbAcqInterval1_ = nullptr;   // lb_acq_interval1_txt
  QLabel* plAcqMode_ = nullptr;        // pl_acq_mode
  QLabel* lbAcqCounter_ = nullptr;     // lb_acq_counter
  QLabel* lbGsmEnabled_ = nullptr;     // lb_gsm_enabled
  QLabel* lbGsmInterval_ = nullptr;    // lb_gsm_interval_txt
  QLabel* lbGsmNext_ = nullptr;        // lb_gsm_on_txt
  QLabel* lbGsmDuration_ = nullptr;    // lb_gsm_duration_txt
  QLabel* lbGsmNextOff_ = nullptr;     // lb_gsm_off_txt
  QLabel* lbGsmCounter_ = nullptr;     // lb_gsm_counter
  QGroupBox* gbFlash_ = nullptr;       // gb_flash
  QProgressBar* flashGauge_ = nullptr; // flash_gauge
  QLabel* lbFlash_ = nullptr;          // lb_flash_txt
  QLabel* lbNextDownload_ = nullptr;   // lb_next_download_address_id
  // The extra GSM labels, captions and values (variant 1 only).
  std::array<QLabel*, 6> extraGsmLabels_{};

  // ---- System Configuration page ----
  QLabel* lbPcTime_ = nullptr;                 // lb_timesec_txt
  std::array<QLineEdit*, 6> gsmNextEdits_{};   // year .. seconds of the next GSM on time
  QComboBox* gsmNextZone_ = nullptr;           // its time-zone list

  // ---- Acquisitions page ----
  std::array<QLineEdit*, 6> acqNextEdits_{};   // year .. seconds of the next acquisition
  QComboBox* acqNextZone_ = nullptr;           // its time-zone list
  std::array<QComboBox*, 8> outputs_{};        // lbs0 .. lbs7

  // ---- Repeater page ----
  QLineEdit* vrlAcqInterval_ = nullptr;  // ed_vrl_acq_interval
  QLineEdit* vrlSnr_ = nullptr;          // ed_vrl_snr
  QComboBox* vrlDuration_ = nullptr;     // cb_vrl_acq_duration

  // ---- Tester page ----
  QLabel* testerTitle_ = nullptr;        // Label105
  QLineEdit* testerSnr_ = nullptr;       // ed_brisel_snr
  QLabel* testerResult_ = nullptr;       // pl_brisel_result

  // ---- KSN-2 and remote pages ----
  std::array<QLabel*, 4> ksn2Values_{};        // lb_ksn2_155, _164, _165, _182
  std::array<QLabel*, 4> remoteValuesShown_{}; // lb_ksn2_remote_155, _164, _165, _182
  QLabel* plConnect2_ = nullptr;               // pl_connect2

  // ---- Windows (top-level, no Qt parent: their component names stay apart) ----
  std::unique_ptr<TFsplash> splash_;              // Fsplash
  std::unique_ptr<TFormAskSnr> serialDialog_;     // FormAskSnr
  std::unique_ptr<TFormAsk> numberDialog_;        // FormAsk
  std::unique_ptr<TFgsm_console> gsmConsole_;     // Fgsm_console
  std::unique_ptr<TFabout> aboutWindow_;          // Fabout
  std::unique_ptr<TFaffiche> affiche_;            // Faffiche (owns the ppb window Fppb)
  std::unique_ptr<TFdowload_select> downloadChoice_;  // Fdowload_select
  std::unique_ptr<TFpending> pendingWindow_;      // Fpending
  std::unique_ptr<TFselstation> stationChoice_;   // Fselstation
  std::unique_ptr<TFprogress> progressWindow_;    // Fprogress
  std::unique_ptr<TFormrfu> rfuWindow_;           // Formrfu
  std::unique_ptr<TFtext> textWindow_;            // Ftext
};
