// The main window's commands: each menu item and button calls one master
// operation, after its check or dialog and its log line. The master refuses
// silently when it is busy or, for all but the connection operations, when
// the link is not open; the log line is written either way.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTabWidget>

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "app/Master.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "device/Device_variables.h"
#include "eeprom/Eeprom_configurer.h"
#include "ui/Log_memo.h"
#include "ui/Main_window.h"
#include "ui/About_window.h"
#include "ui/Ask_dialogs.h"
#include "ui/Download_select.h"
#include "ui/Gsm_console.h"
#include "ui/Text_window.h"

namespace {

// Control types of start_control.
constexpr uint8_t kControlSlow = 0;
constexpr uint8_t kControlFast = 1;
constexpr uint8_t kControlAcqNow = 3;
constexpr uint8_t kControlGsmNow = 4;
constexpr uint8_t kControlSmsNow = 5;
constexpr uint8_t kControlClearFlash = 6;
constexpr uint8_t kControlClearAlarms = 10;
constexpr uint8_t kControlGsmConfig = 240;
constexpr uint8_t kControlGsmPowerOn = 241;
constexpr uint8_t kControlGsmPowerOff = 242;

// The device parameter holding the MAC address.
constexpr uint8_t kParameterMac = 162;

// EEPROM page masks of start_eeprom_download.
constexpr uint8_t kAllPages = 127;
constexpr uint8_t kComPage = 64;

// Output command of start_set_outputs.
constexpr uint8_t kOutputCommand = 5;

// Items of the output lists.
constexpr int kOutputForce1 = 0;
constexpr int kOutputKeep = 2;

// GSM off delay of "GSM off +15min", seconds.
constexpr uint32_t kGsmOffDelay = 900;

// Field limits of the date entry.
constexpr int32_t kMaxMonth = 12;
constexpr int32_t kMaxDay = 31;
constexpr int32_t kMaxHour = 23;
constexpr int32_t kMaxMinuteSecond = 59;

// The COM settings passed to the master, in the order they are set.
constexpr const char* kComSettings[11][2] = {
    {"GSM_INTERVAL", "ed_GSM_INTERVAL"}, {"PIN_CODE", "ed_PIN"},
    {"HTTP_HOST", "ed_HTTP_HOST"},       {"HTTP_PORT", "ed_port"},
    {"HTTP_URL", "ed_HTTP_URL"},         {"APN_USERNAME", "ed_APN_USERNAME"},
    {"APN_PASSWORD", "ed_APN_PASSWORD"}, {"APN", "ed_APN"},
    {"USERNAME", "ed_USERNAME"},         {"PASSWORD", "ed_PASSWORD"},
    {"GPRS_MAX_DATA_SIZE", "ed_MAX_DATA_SIZE"},
};

// The repeater's TIMEOUT by listen duration item, and without one.
constexpr const char* kRepeaterTimeouts[3] = {"8", "15", "14"};
constexpr const char* kRepeaterNoTimeout = "3";

}  // namespace

// ---------------------------------------------------------------------------
// Date and time entry
// ---------------------------------------------------------------------------

int32_t readEditNumber(const std::string& text) {
  errno = 0;
  // strtoll reads the leading decimal digits and stops at the first other character, so "12ab"
  // gives 12 and text with no digits gives 0; a value too large for long long comes back as its
  // limit and is then clamped below.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  // Clamps into the int32_t range, so "3000000000" gives 2147483647 rather than wrapping to a
  // negative number.
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Turns the six text fields of a date entry into Unix time at the given zone offset. On success it
// writes unixTime and returns true; on failure it returns false and leaves unixTime as the caller
// set it.
bool enteredTime(const Tdate_entry& entry, int32_t zoneOffset, uint32_t& unixTime) {
  auto field = [](const std::string& text, int32_t limit) {
    // Negative or unparsable text becomes 0, and a positive limit caps the value: month "13" gives
    // 12, month "-5" gives 0. A limit of 0 means no cap, which only the year uses. The day is
    // capped at 31 whatever the month.
    const int32_t v = std::max<int32_t>(0, readEditNumber(text));
    return limit > 0 ? std::min(v, limit) : v;
  };
  Tcalendar c{};
  c.year = field(entry.year, 0);
  c.month = field(entry.month, kMaxMonth);
  c.day = field(entry.day, kMaxDay);
  c.hour = field(entry.hour, kMaxHour);
  c.minute = field(entry.minute, kMaxMinuteSecond);
  c.second = field(entry.second, kMaxMinuteSecond);
  // Before 1970 or after 2106 the conversion gives 0; so does 1970-01-01
  // 00:00:00 UTC itself, which no entry of a schedule means.
  const uint32_t t = calendarAsUtcToUnix(c, zoneOffset);
  // Any entry that converts to 0 is refused, so the callers send nothing.
  if (t == 0) return false;
  unixTime = t;
  return true;
}

// Copies the six edits, taken in the order year, month, day, hour, minute, second, into the entry,
// and reads the offset from the zone combo. When the entry is refused, the error line quotes the
// raw texts as typed, not the clamped values.
bool TFmain::dateEntry(const std::array<QLineEdit*, 6>& edits, const QComboBox* zone, uint32_t& unixTime) {
  Tdate_entry entry;
  std::string* fields[6] = {&entry.year, &entry.month, &entry.day, &entry.hour, &entry.minute, &entry.second};
  for (size_t i = 0; i < 6; ++i) *fields[i] = edits[i]->text().toStdString();
  if (enteredTime(entry, selectedZone(zone), unixTime)) return true;
  print_message2("ERROR : the date %s-%s-%s %s:%s:%s lies outside 1970 .. 2106, nothing was sent", entry.year,
                 entry.month, entry.day, entry.hour, entry.minute, entry.second);
  return false;
}

// ---------------------------------------------------------------------------
// Connection
// ---------------------------------------------------------------------------

void TFmain::cmd_connect() { master_.start_connect(); }
void TFmain::cmd_disconnect() { master_.start_disconnect(); }
void TFmain::cmd_abort() { master_.cancel_operation(); }

// ---------------------------------------------------------------------------
// System functions
// ---------------------------------------------------------------------------

void TFmain::cmd_get_status() {
  // The page is brought to front before the request starts, so the reply is shown on a visible
  // page.
  activatePage(pageStatus_);
  print_message2("START   : get status");
  master_.start_get_status();
}

void TFmain::cmd_upload_eeprom() {
  print_message2("START   : EEPROM upload");
  master_.start_eeprom_upload(true, nullptr);
}

void TFmain::cmd_quick_sync() { master_.start_quick_sync(0); }

void TFmain::cmd_gsm_next_on() {
  uint32_t t = 0;
  // A refused date ends the command after the error line alone, with no START line and no request.
  if (!dateEntry(gsmNextEdits_, gsmNextZone_, t)) return;
  print_message2("START   : set GSM next on");
  master_.start_set_variable(VAR_GSM_NEXT, t, 0);
}

void TFmain::cmd_export_eeprom() {
  // The text window is shown as soon as the download is started. It opens whether or not the
  // master accepted the request.
  master_.start_eeprom_download(kAllPages, Tmaster::kExportCom);
  textWindow_->text_window_show();
}

void TFmain::cmd_get_eui_mac() { master_.start_read_parameter(kParameterMac); }

void TFmain::cmd_snr() {
  const uint32_t n = serialDialog_->ask_serial_number();
  // A serial number of 0 from the dialog ends the command with nothing logged or sent.
  if (n == 0) return;
  // One STATION with the serial number as its STATION_ID, in page 7.
  const std::string text = "<STATION><CONFIGURATION value=\"7\"><STATION_ID value=\"" + std::to_string(n) +
                           "\"/></CONFIGURATION></STATION>";
  myXMLdocument document;
  Teeprom_configurer configuration;
  // Both a true result from parseText and a nonzero result from configure_station count as
  // failure. Either way no upload is started.
  if (document.parseText(text.c_str()) ||
      configuration.configure_station(document.root(), 0, nullptr, Teeprom_configurer::kLegacySequences) != 0) {
    print_message2("ERROR : the serial number %u could not be encoded, nothing was sent", n);
    return;
  }
  // The upload is started with this configuration before the INFO line is written, so the INFO
  // line follows any lines that the start itself logs.
  master_.start_eeprom_upload(false, &configuration);
  print_message2("INFO  : Programming SNR %u", n);
}

void TFmain::cmd_key_mac() {
  print_message2("START   : Key + MAC ");
  master_.start_key_mac(0, Tmaster::kKeyNewWhenNone);
}

void TFmain::cmd_rfu() { master_.firmware().show_rfu_window(); }

// ---------------------------------------------------------------------------
// ACQ functions
// ---------------------------------------------------------------------------

void TFmain::cmd_get_health() {
  activatePage(pageHealth_);
  main_show_health(nullptr);
  print_message2("START   : get Health");
  master_.start_get_health();
}

void TFmain::cmd_download_all() {
  const std::optional<Tdownload_choice> choice = downloadChoice_->download_select_ask();
  // An empty optional from the dialog means the download was not chosen, and nothing is logged.
  if (!choice) return;
  print_message2("START   : download");
  master_.start_download(choice->start, choice->size, choice->incremental);
}

// Shared by the four counter commands: the prompt labels the dialog and logName labels the log
// line, which differ for the ACQ counter ("ACQ counter" and "ACQ_counter"). A declined dialog
// sends nothing.
void TFmain::setCounter(const char* prompt, const char* logName, uint8_t variable) {
  const std::optional<uint32_t> n = numberDialog_->ask_number(prompt);
  if (!n) return;
  print_message2("START   : set %s : %u", logName, *n);
  master_.start_set_variable(variable, *n, 0);
}

void TFmain::cmd_set_pulse_counter0() {
  setCounter("Absolute Pulse Counter #0", "Absolute Pulse Counter #0", VAR_PULSE_COUNTER0);
}
void TFmain::cmd_set_pulse_counter1() {
  setCounter("Absolute Pulse Counter #1", "Absolute Pulse Counter #1", VAR_PULSE_COUNTER1);
}
void TFmain::cmd_set_acq_counter() { setCounter("ACQ counter", "ACQ_counter", VAR_ACQ_COUNTER); }
void TFmain::cmd_set_gsm_counter() { setCounter("GSM counter", "GSM_counter", VAR_GSM_COUNTER); }

// ---------------------------------------------------------------------------
// Communication and advanced functions
// ---------------------------------------------------------------------------

void TFmain::cmd_ping() { master_.module().send_ping(); }

void TFmain::cmd_verbose() {
  // Bit 0 is always set, and each checked action adds its own bit. With A and C checked, v = 1 |
  // 0x100 | 0x400 = 0x501, which is sent as the decimal text "1281".
  uint32_t v = 1;
  if (actVerboseA_->isChecked()) v |= 0x100;
  if (actVerboseB_->isChecked()) v |= 0x200;
  if (actVerboseC_->isChecked()) v |= 0x400;
  master_.set("verbose", std::to_string(v).c_str());
}

void TFmain::cmd_switch_9600() {
  // Both settings are handed to the master here, baud rate first. Nothing is started.
  master_.set("baudrate", "9600");
  master_.set("mscp_dest", "254");
}

void TFmain::cmd_gsm_config() {
  print_message2("START   : GSM config");
  master_.start_control(kControlGsmConfig);
}

void TFmain::cmd_gsm_power_on() {
  print_message2("START   : GSM POWER ON");
  master_.start_control(kControlGsmPowerOn);
}

void TFmain::cmd_gsm_power_off() {
  print_message2("START   : GSM POWER OFF");
  master_.start_control(kControlGsmPowerOff);
}

void TFmain::cmd_gsm_console() {
  // Just below the main window.
  const QRect frame = frameGeometry();
  gsmConsole_->gsm_console_toggle(frame.top() + frame.height(), frame.left());
}

void TFmain::cmd_wake_up() {}

void TFmain::cmd_about() { aboutWindow_->about_show(); }

void TFmain::cmd_exit() { close(); }

void TFmain::cmd_language_english() { language_switch(1); }
void TFmain::cmd_language_german() { language_switch(3); }
void TFmain::cmd_language_french() { language_switch(2); }

void TFmain::cmd_clear_log() { memo_->clearLog(); }

// ---------------------------------------------------------------------------
// System Configuration page
// ---------------------------------------------------------------------------

void TFmain::cmd_set_time() {
  print_message2("START   : set Time");
  master_.start_set_variable(VAR_TIME, nowUnix(), 0);
}

void TFmain::cmd_clear_alarms() {
  print_message2("START   : Clear Alarm counters");
  master_.start_control(kControlClearAlarms);
}

void TFmain::cmd_gsm_enable() {
  print_message2("START   : GSM enable");
  master_.start_set_variable(VAR_GSM_ENABLE, 1, 0);
}

void TFmain::cmd_gsm_disable() {
  print_message2("START   : GSM disable");
  master_.start_set_variable(VAR_GSM_ENABLE, 0, 0);
}

void TFmain::cmd_gsm_on_now() {
  print_message2("START   : GSM now");
  master_.start_control(kControlGsmNow);
}

void TFmain::cmd_sms_now() {
  print_message2("START   : SMS now");
  master_.start_control(kControlSmsNow);
}

void TFmain::cmd_gsm_off_now() {
  print_message2("START   : GSM off now");
  master_.start_set_variable(VAR_GSM_NEXT_OFF, 2, 1);
}

void TFmain::cmd_gsm_off_plus() {
  print_message2("START   : set GSM off +15 minutes)");
  // Adds kGsmOffDelay (900 s, 15 minutes) to the current value instead of setting an absolute
  // time.
  master_.start_add_to_variable(VAR_GSM_NEXT_OFF, kGsmOffDelay);
}

// ---------------------------------------------------------------------------
// Acquisitions page
// ---------------------------------------------------------------------------

void TFmain::cmd_acq_on() {
  print_message2("START   : ACQ on");
  master_.start_set_variable(VAR_ACQ_ENABLE, 1, 0);
}

void TFmain::cmd_acq_off() {
  print_message2("START   : ACQ off");
  master_.start_set_variable(VAR_ACQ_ENABLE, 0, 0);
}

void TFmain::cmd_slow_mode() { master_.start_control(kControlSlow); }
void TFmain::cmd_fast_mode() { master_.start_control(kControlFast); }

void TFmain::cmd_acq_now() {
  print_message2("START   : ACQnow start");
  master_.start_control(kControlAcqNow);
}

void TFmain::cmd_clear_flash() {
  // Cancel is the default button, so only an explicit Ok goes on to clear the memory.
  const auto answer = QMessageBox::warning(this, windowTitle(), "Do you really want to clear the Memory ?",
                                           QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer != QMessageBox::Ok) return;
  print_message2("START   : clear flash");
  master_.start_control(kControlClearFlash);
}

void TFmain::cmd_set_outputs() {
  uint8_t keep = 0;
  uint8_t set = 0;
  // Combo i controls bit i of both masks. Item kOutputForce1 sets the bit in set, item kOutputKeep
  // sets it in keep, and any other item leaves it clear in both. For example, items {0, 2, 1} give
  // set = 1 and keep = 2. A combo with no selection (-1) counts as item 0.
  for (size_t i = 0; i < outputs_.size(); ++i) {
    const int item = std::max(0, outputs_[i]->currentIndex());
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    if (item == kOutputForce1) set |= bit;
    if (item == kOutputKeep) keep |= bit;
  }
  print_message2("START   : set digital outputs");
  master_.start_set_outputs(kOutputCommand, keep, set);
}

void TFmain::cmd_acq_next() {
  uint32_t t = 0;
  if (!dateEntry(acqNextEdits_, acqNextZone_, t)) return;
  print_message2("START   : set ACQ next");
  master_.start_set_variable(VAR_ACQ_NEXT, t, 0);
}

// ---------------------------------------------------------------------------
// COM configuration page
// ---------------------------------------------------------------------------

void TFmain::cmd_read_com_settings() {
  // Values the device does not hold stay empty.
  for (const auto& s : kComSettings) {
    // Only edits that editNamed finds are cleared; a null result is skipped.
    if (QLineEdit* e = editNamed(s[1])) e->clear();
  }
  print_message2("START   : EEPROM download (COM)");
  master_.start_eeprom_download(kComPage, Tmaster::kExportCom);
}

void TFmain::cmd_write_com_settings() {
  for (const auto& s : kComSettings) {
    // Each edit that is found hands its text to the master under the setting name, in table order,
    // before the upload is started. A setting whose edit is not found is not set by this command.
    if (const QLineEdit* e = editNamed(s[1])) master_.set(s[0], e->text().toUtf8().constData());
  }
  print_message2("START   : EEPROM change & upload (COM)");
  master_.start_gsm_config_upload();
}

// ---------------------------------------------------------------------------
// Radio repeater page
// ---------------------------------------------------------------------------

void TFmain::cmd_read_repeater() {
  // Fields are reset before the download, so stale values do not remain if the device reply does
  // not fill them.
  vrlAcqInterval_->setText("0");
  vrlSnr_->setText("0");
  vrlDuration_->setCurrentIndex(-1);
  print_message2("START   : EEPROM download (COM)");
  master_.start_eeprom_download(kAllPages, Tmaster::kExportRepeater);
}

void TFmain::cmd_write_repeater() {
  // GSM_INTERVAL is always sent as "16", whatever the page shows.
  master_.set("GSM_INTERVAL", "16");
  master_.set("ACQ_INTERVAL", vrlAcqInterval_->text().toUtf8().constData());
  master_.set("SNR_FILTER", vrlSnr_->text().toUtf8().constData());
  const int item = vrlDuration_->currentIndex();
  // The index picks a table entry, for example item 1 gives "15". No selection (-1) or any index
  // of 3 or more gives kRepeaterNoTimeout.
  master_.set("TIMEOUT", item >= 0 && item < 3 ? kRepeaterTimeouts[item] : kRepeaterNoTimeout);
  print_message2("START   : EEPROM change & upload (VRL)");
  master_.start_repeater_config_upload();
}

void TFmain::cmd_listen_and_repeat() {
  print_message2("START   : ACQnow start");
  master_.start_control(kControlAcqNow);
}

// ---------------------------------------------------------------------------
// Tester, KSN-2 and remote pages
// ---------------------------------------------------------------------------

void TFmain::cmd_tester_start() {
  // The log is emptied before the sequence starts, so the memo holds only this run's lines.
  memo_->clearLog();
  const uint32_t serial = readTypedNumber(testerSnr_->text().toStdString());
  master_.start_tester_sequence(serial);
}

void TFmain::cmd_ksn2_acquisition() {
  // The value labels are cleared only for this variant. For others they keep their previous text.
  if (variant_ == 6) {
    for (QLabel* l : ksn2Values_) l->clear();
  }
  print_message2("START   : ACQnow start");
  master_.start_control(kControlAcqNow);
}

void TFmain::cmd_ksn2_transmission() {
  print_message2("START   : GSM now");
  master_.start_control(kControlGsmNow);
}

void TFmain::cmd_http_test() { master_.start_http_test(); }
