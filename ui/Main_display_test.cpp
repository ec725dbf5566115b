// The main window's display operations: the status page, the health page,
// the named values, the indicator images, the live values, the tester
// results, the date and time entry and the digital outputs.
#include "ui/Main_window_fixture.h"

#include "core/Lib_time.h"
#include "data/Xml_parser.h"
#include "device/Device_variables.h"
#include "device/Module_view.h"
#include "ui/Ask_dialogs.h"
#include "ui/Download_select.h"
#include "ui/Gsm_console.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using MainDisplayTest = Tmain_window_fixture;

// Reads the Window role, which the tests compare with the colours the display code paints.
QColor background(const QWidget* w) { return w->palette().color(QPalette::Window); }

std::string text(const QLabel* l) { return l->text().toStdString(); }

// The inverse of the display code's float reading: gives the bits of a float as the raw value
// main_live_value takes.
uint32_t rawOf(float f) {
  uint32_t raw = 0;
  std::memcpy(&raw, &f, sizeof raw);
  return raw;
}

// The names of the indicator images shown, in panel order.
std::vector<std::string> shownImages(const TFmain& w) {
  // Walks every Timage in enum order, so the result follows panel order whatever order the calls
  // came in. isHidden is used because it does not depend on the window being on screen.
  std::vector<std::string> shown;
  for (int i = 0; i < TFmain::kImageCount; ++i) {
    const QLabel* img = w.image(static_cast<TFmain::Timage>(i));
    if (!img->isHidden()) shown.push_back(img->objectName().toStdString());
  }
  return shown;
}

// ---------------------------------------------------------------------------
// System Status
// ---------------------------------------------------------------------------

TEST_F(MainDisplayTest, StatusPageShowsEachItemOrADashWhenNotRead) {
  TFmain& w = openWindow(1);
  Tmodule_view view;
  view.store(VAR_TIME, 1551441600);           // Fri 2019-03-01 12:00:00 UTC
  view.store(VAR_ACQ_ENABLE, 1);
  // 90061 is 86400 + 3600 + 60 + 1, one day, hour, minute and second, hence "00001d 01h 01m 01s".
  view.store(VAR_ACQ_INTERVAL0, 90061);
  view.store(VAR_GSM_ENABLE, 0);
  view.store(VAR_GSM_NEXT, 1551445200);
  view.store(VAR_STATION_ID, 4711);
  view.store(VAR_NEXT_DOWNLOAD_ADDRESS, 8192);
  // The acquisition mode is set directly because it carries its own valid flag.
  view.acqModeFast.value = 1;
  view.acqModeFast.valid = true;
  w.main_show_status(view);

  const int32_t zone = w.pc_zone_offset();
  // The expected text is built with the same isoText and zone, so the check holds in any PC time
  // zone.
  EXPECT_EQ(text(find<QLabel>("lb_time_txt")), isoText(1551441600, zone, true));
  EXPECT_EQ(text(find<QLabel>("lb_acq_enabled")), "ENABLED");
  EXPECT_EQ(background(find<QLabel>("lb_acq_enabled")), kColourLime);
  EXPECT_EQ(text(find<QLabel>("lb_gsm_enabled")), "DISABLED");
  EXPECT_EQ(background(find<QLabel>("lb_gsm_enabled")), kColourRed);
  EXPECT_EQ(text(find<QLabel>("lb_acq_interval0_txt")), "00001d 01h 01m 01s");
  EXPECT_EQ(text(find<QLabel>("lb_gsm_on_txt")), isoText(1551445200, zone, true));
  EXPECT_EQ(text(find<QLabel>("pl_acq_mode")), "Fast");
  EXPECT_EQ(text(find<QLabel>("lb_station_id")), "4711");
  EXPECT_EQ(text(find<QLabel>("lb_next_download_address_id")), "8192");
  // The next download address is the download choice's start address.
  EXPECT_EQ(w.download_choice().start_edit()->text().toStdString(), "8192");
  // Items not read show "-"; an enable flag not read keeps its colour.
  for (const char* name : {"lb_acq_on_txt", "lb_acq_interval1_txt", "lb_gsm_interval_txt", "lb_gsm_duration_txt",
                           "lb_gsm_off_txt", "lb_acq_counter", "lb_gsm_counter", "lb_flash_txt"}) {
    EXPECT_EQ(text(find<QLabel>(name)), "-") << name;
  }
  // Invalidating only the enable flag checks that the "-" path keeps the lime painted by the
  // previous call.
  view.invalidate(VAR_ACQ_ENABLE);
  w.main_show_status(view);
  EXPECT_EQ(text(find<QLabel>("lb_acq_enabled")), "-");
  EXPECT_EQ(background(find<QLabel>("lb_acq_enabled")), kColourLime);
}

TEST_F(MainDisplayTest, FlashGaugeIsAPercentageOfOneMebibyteClampedAt100) {
  TFmain& w = openWindow(1);
  const QProgressBar* gauge = find<QProgressBar>("flash_gauge");
  struct Tcase {
    uint32_t bytes;
    int position;
  };
  // 524288 bytes is half of 1048576, giving 50. 3000000 is 286 % and clamps to 100. 10485 is 0.99
  // % and truncates to 0. The uint32 maximum checks that the multiplication by 100 does not wrap.
  for (const Tcase c : {Tcase{524288, 50}, Tcase{3000000, 100}, Tcase{10485, 0}, Tcase{4294967295u, 100}}) {
    SCOPED_TRACE(c.bytes);
    Tmodule_view view;
    view.store(VAR_MMS_PT, c.bytes);
    w.main_show_status(view);
    EXPECT_EQ(gauge->value(), c.position);
    EXPECT_TRUE(gauge->isTextVisible());
    EXPECT_EQ(text(find<QLabel>("lb_flash_txt")), std::to_string(c.bytes));
  }
  // A fresh view has no valid item, so the gauge goes back to 0 with its text hidden.
  Tmodule_view unread;
  w.main_show_status(unread);
  EXPECT_EQ(gauge->value(), 0);
  EXPECT_FALSE(gauge->isTextVisible());
  EXPECT_EQ(text(find<QLabel>("lb_flash_txt")), "-");
}

TEST_F(MainDisplayTest, SystemInfoGivesTheAcquisitionAndGsmCounters) {
  TFmain& w = openWindow(1);
  Tmodule_view view;
  // Bits 28..31 = 3, 24..27 = 5, 20..23 = 7, 16..19 = 2.
  view.store(VAR_SYSTEM_INFO, 0x35720000);
  w.main_show_status(view);
  // By these expectations, the acquisition pair is counter bits 24..27 over number bits 28..31,
  // and the GSM pair is counter 16..19 over number 20..23.
  EXPECT_EQ(text(find<QLabel>("lb_acq_counter")), "5/3");
  EXPECT_EQ(text(find<QLabel>("lb_gsm_counter")), "2/7");
}

TEST_F(MainDisplayTest, AStatusReadInProgressShowsTheItemsReceivedSoFar) {
  TFmain& w = openWindow(1);
  // A reference to the master's own record, the one main_status_live and OnTimer redraw from.
  Tmodule_view& view = master.module().view();
  view.invalidateAll();
  w.main_status_live(true);
  EXPECT_TRUE(w.status_live());
  EXPECT_EQ(text(find<QLabel>("lb_time_txt")), "-");
  view.store(VAR_TIME, 1551441600);
  view.store(VAR_GSM_INTERVAL, 3600);
  // While the page is live, OnTimer redraws it, so the stored time and the 3600 s interval (one
  // hour) appear while unread items still show "-".
  w.OnTimer();
  EXPECT_NE(text(find<QLabel>("lb_time_txt")), "-");
  EXPECT_EQ(text(find<QLabel>("lb_gsm_interval_txt")), "00000d 01h 00m 00s");
  EXPECT_EQ(text(find<QLabel>("lb_acq_on_txt")), "-");
  // Once the read has ended the page no longer follows the record.
  w.main_status_live(false);
  view.store(VAR_ACQ_NEXT, 1551441600);
  // After the live flag is off, the timer no longer redraws the page, so the new ACQ next time
  // stays unseen.
  w.OnTimer();
  EXPECT_EQ(text(find<QLabel>("lb_acq_on_txt")), "-");
}

TEST_F(MainDisplayTest, ClocksShowThePcTimeAndTheEstimatedDeviceTime) {
  TFmain& w = openWindow(1);
  w.OnTimer();
  EXPECT_EQ(text(find<QLabel>("lb_timesec_txt")), isoText(nowUnix(), w.pc_zone_offset(), true));
  // The device clock estimate shows "-" until a clock reading has been recorded.
  EXPECT_EQ(text(find<QLabel>("lb_time_txt2")), "-");
  // The device runs 100 s ahead.
  master.module().view().recordClock(nowUnix() + 100, nowUnix());
  w.OnTimer();
  // recordClock pairs a device time with the PC time of the reading, and the estimate then keeps
  // the 100 s lead.
  EXPECT_EQ(text(find<QLabel>("lb_time_txt2")), isoText(nowUnix() + 100, w.pc_zone_offset(), true));
}

TEST_F(MainDisplayTest, BusyIndicatorAndStationId) {
  // Variant 7 starts with the station id label reading the form's "---".
  TFmain& w = openWindow(7);
  w.main_set_running(true);
  EXPECT_EQ(w.status_text().toStdString(), "Running...");
  EXPECT_EQ(background(find<QWidget>("StatusBar1")), kColourSilver);
  w.main_set_running(false);
  // Turning busy off restores the bar's caption text from the form.
  EXPECT_EQ(w.status_text().toStdString(), "Ready");
  // Before any call, the label still holds the form's "---" rather than "-".
  EXPECT_EQ(text(find<QLabel>("lb_station_id")), "---");
  w.main_show_station_id(true, 499);
  EXPECT_EQ(text(find<QLabel>("lb_station_id")), "499");
  w.main_show_station_id(false, 499);
  EXPECT_EQ(text(find<QLabel>("lb_station_id")), "-");
}

// ---------------------------------------------------------------------------
// Probes Health
// ---------------------------------------------------------------------------

TEST_F(MainDisplayTest, HealthLabelsShowTheirSlotsInTheirFormats) {
  TFmain& w = openWindow(1);
  Tflash_parser_data row;
  // The named slots through their reader (Qt's "slots" macro hides the member).
  auto named = [&](size_t i) -> Tslot& { return *const_cast<Tslot*>(row.namedSlot(i)); };
  // The Tslot fields are value, raw and valid in that order. Named slots 0, 11, 21 and 22 feed
  // lb17_1, lb22_1, lb48_l and lb48_r through kHealthRows.
  named(0) = Tslot{12.345, 0, 1};   // a17 off
  named(11) = Tslot{0.98765, 0, 1}; // a22 k
  named(21) = Tslot{0, -7, 1};      // a48 v1_pre, raw
  named(22) = Tslot{0, 42, 1};      // a48 v1_post, "%04u"
  row.valueSlot(145)->value = 3.25;
  row.valueSlot(145)->valid = 1;
  row.valueSlot(144)->value = 21.5;
  row.valueSlot(144)->valid = 1;
  row.valueSlot(161)->value = 4.0125;
  row.valueSlot(161)->valid = 1;
  row.valueSlot(168)->raw = 1234;
  row.valueSlot(168)->valid = 1;
  w.main_show_health(&row);
  // Each expectation follows its row's format: two decimals for lb17_1, three for lb22_1 and
  // lb161, one for lb145, and four-digit padding for 42 in lb48_r.
  EXPECT_EQ(text(find<QLabel>("lb17_1")), "12.35");
  EXPECT_EQ(text(find<QLabel>("lb22_1")), "0.988");
  EXPECT_EQ(text(find<QLabel>("lb48_l")), "-7");
  EXPECT_EQ(text(find<QLabel>("lb48_r")), "0042");
  EXPECT_EQ(text(find<QLabel>("lb145")), "3.2");
  EXPECT_EQ(text(find<QLabel>("lb144")), "21.50");
  EXPECT_EQ(text(find<QLabel>("lb161")), "4.013");
  EXPECT_EQ(text(find<QLabel>("lb168")), "1234");
  // Slots never set (named slot 1, value record 160) keep valid 0 and show "----".
  EXPECT_EQ(text(find<QLabel>("lb17_2")), "----");
  EXPECT_EQ(text(find<QLabel>("lb160")), "----");

  // A null row blanks every health label, whatever it showed before.
  w.main_show_health(nullptr);
  for (const char* name : {"lb17_1", "lb22_1", "lb48_r", "lb145", "lb144", "lb161", "lb168"}) {
    EXPECT_EQ(text(find<QLabel>(name)), "----") << name;
  }
}

// ---------------------------------------------------------------------------
// Named values
// ---------------------------------------------------------------------------

TEST_F(MainDisplayTest, NamedValuesFillTheComConfigurationEdits) {
  openWindow(1);
  // The lower-case name still matches, and the unknown name changes nothing and raises no error.
  window->main_show_value("http_host", "data.example");
  window->main_show_value("GPRS_MAX_DATA_SIZE", "20000");
  window->main_show_value("UNKNOWN_NAME", "x");
  EXPECT_EQ(find<QLineEdit>("ed_HTTP_HOST")->text().toStdString(), "data.example");
  EXPECT_EQ(find<QLineEdit>("ed_MAX_DATA_SIZE")->text().toStdString(), "20000");
}

TEST_F(MainDisplayTest, TimeoutSelectsTheListenDurationOnlyOnTheRepeaterPage) {
  // Variant 3 has the repeater page, and its duration list starts with no item selected.
  openWindow(3);
  const QComboBox* duration = find<QComboBox>("cb_vrl_acq_duration");
  EXPECT_EQ(duration->currentIndex(), -1);
  struct Tcase {
    const char* name;
    const char* value;
    const char* shown;  // "" when no item is selected
  };
  // The cases run in order, each starting from the previous selection, so "9" and "abc" prove that
  // unmatched values keep the last item.
  const Tcase cases[] = {
      {"timeout", "15", "60 seconds"},  // case is ignored
      {"TIMEOUT", "9", "60 seconds"},   // unchanged
      {"TIMEOUT", "8", "32 seconds"},
      {"TIMEOUT", "14", "134 seconds"},
      {"TIMEOUT", "abc", "134 seconds"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.value);
    window->main_show_value(c.name, c.value);
    EXPECT_EQ(duration->currentText().toStdString(), c.shown);
  }
  window->main_show_value("ACQ_INTERVAL", "900");
  window->main_show_value("SNR_FILTER", "12");
  EXPECT_EQ(find<QLineEdit>("ed_vrl_acq_interval")->text().toStdString(), "900");
  EXPECT_EQ(find<QLineEdit>("ed_vrl_snr")->text().toStdString(), "12");

  // Without the repeater page the repeater's values are not taken.
  openWindow(7);
  window->main_show_value("TIMEOUT", "8");
  window->main_show_value("ACQ_INTERVAL", "900");
  // Without the page, the list stays unselected and the edit keeps the form's "0".
  EXPECT_EQ(find<QComboBox>("cb_vrl_acq_duration")->currentIndex(), -1);
  EXPECT_EQ(find<QLineEdit>("ed_vrl_acq_interval")->text().toStdString(), "0");
}

TEST_F(MainDisplayTest, OptionalTesterRowsAreShownOnlyWithAValue) {
  // Variant 5 carries the tester page with its optional rows.
  openWindow(5);
  window->main_show_value("TESTER_RF_RSSI", "-87");
  EXPECT_EQ(text(find<QLabel>("lb_tester_rf_rssi")), "-87");
  const QLabel* caption = find<QLabel>("lb_tester_pulse_caption");
  const QLabel* value = find<QLabel>("lb_tester_pulse");
  // Optional captions start hidden even though the form gives them text.
  EXPECT_TRUE(caption->isHidden());
  EXPECT_EQ(text(caption), "Pulse :");
  window->main_show_value("TESTER_PULSE", "OK");
  EXPECT_FALSE(caption->isHidden());
  EXPECT_FALSE(value->isHidden());
  EXPECT_EQ(text(value), "OK");
  // An empty value hides both labels again.
  window->main_show_value("TESTER_PULSE", "");
  EXPECT_TRUE(caption->isHidden());
  EXPECT_TRUE(value->isHidden());
  // A lower-case name shows the row again, because names are upper-cased before lookup.
  window->main_show_value("tester_pulse", "OK again");
  EXPECT_FALSE(caption->isHidden());
  EXPECT_FALSE(value->isHidden());
}

TEST_F(MainDisplayTest, TesterResultColoursByVerdictAndNextClearsTheSerialNumber) {
  openWindow(5);
  const QLabel* result = find<QLabel>("pl_brisel_result");
  struct Tcase {
    int verdict;
    uint32_t number;
    const char* text;
    QColor colour;
  };
  // The cases run in order: verdict 5 keeps the yellow painted by the verdict 0 case, and number 0
  // gives empty text.
  const Tcase cases[] = {
      {1, 0, "", kColourLime},            {-1, 1234, "1234", kColourRed},
      {0, 99, "99", kColourYellow},       {5, 77, "77", kColourYellow},  // text only
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.verdict);
    window->main_tester_result(c.verdict, c.number);
    EXPECT_EQ(text(result), c.text);
    EXPECT_EQ(background(result), c.colour);
  }
  QLineEdit* snr = find<QLineEdit>("ed_brisel_snr");
  snr->setText("123456");
  window->main_tester_next();
  EXPECT_EQ(snr->text().toStdString(), "0");
  // The whole new text is selected, so typing replaces it.
  EXPECT_EQ(snr->selectedText().toStdString(), "0");
}

// ---------------------------------------------------------------------------
// Indicator images
// ---------------------------------------------------------------------------

TEST_F(MainDisplayTest, ResetShowsOnlyModemOff) {
  // A new window starts with only the modem-off image.
  TFmain& w = openWindow(7);
  EXPECT_EQ(shownImages(w), (std::vector<std::string>{"img_off"}));
}

TEST_F(MainDisplayTest, SignalQualityShowsExactlyOneSignalImage) {
  TFmain& w = openWindow(7);
  // Checks both sides of each band edge plus the out-of-range values 99, -1 and 32. img_off stays
  // because main_show_signal touches only the signal group.
  const std::pair<int, const char*> cases[] = {
      {99, "img_csq_qm"}, {-1, "img_csq_qm"}, {32, "img_csq_qm"}, {31, "img_csq5"}, {25, "img_csq5"},
      {24, "img_csq4"},   {17, "img_csq4"},   {16, "img_csq3"},   {10, "img_csq3"}, {9, "img_csq2"},
      {6, "img_csq2"},    {5, "img_csq1"},    {3, "img_csq1"},    {2, "img_csq0"},  {0, "img_csq0"},
  };
  for (const auto& [csq, image] : cases) {
    SCOPED_TRACE(csq);
    w.main_show_signal(csq);
    EXPECT_EQ(shownImages(w), (std::vector<std::string>{"img_off", image}));
  }
}

TEST_F(MainDisplayTest, ModemStateCodesShowTheirImages) {
  TFmain& w = openWindow(7);
  using V = std::vector<std::string>;
  struct Tstep {
    int code;
    V shown;  // after the code
  };
  // Each expectation builds on the previous step: group codes change only their group, 15 and 99
  // change nothing, 40 clears access and server and shows the question mark, and 41 leaves only
  // img_off.
  const Tstep steps[] = {
      {40, V{"img_on", "img_csq_qm"}},
      {1, V{"img_pin", "img_csq_qm"}},
      {2, V{"img_puk", "img_csq_qm"}},
      {3, V{"img_pin_ok", "img_csq_qm"}},
      {21, V{"img_pin_ok", "img_csq_qm", "img_3g"}},
      {22, V{"img_pin_ok", "img_csq_qm", "img_4g"}},
      {20, V{"img_pin_ok", "img_csq_qm", "img_gprs"}},
      {34, V{"img_pin_ok", "img_csq_qm", "img_gprs", "img_connecting"}},
      {33, V{"img_pin_ok", "img_csq_qm", "img_gprs", "img_connected"}},
      {35, V{"img_pin_ok", "img_csq_qm", "img_gprs", "img_done"}},
      // 14 to 18 and unknown codes change nothing.
      {15, V{"img_pin_ok", "img_csq_qm", "img_gprs", "img_done"}},
      {99, V{"img_pin_ok", "img_csq_qm", "img_gprs", "img_done"}},
      {40, V{"img_on", "img_csq_qm"}},
      {41, V{"img_off"}},
  };
  for (const Tstep& s : steps) {
    SCOPED_TRACE(s.code);
    w.main_show_modem_state(s.code);
    EXPECT_EQ(shownImages(w), s.shown);
  }
}

TEST_F(MainDisplayTest, GsmModemLinesAreLoggedAndShownOnTheIndicators) {
  TFmain& w = openWindow(7);
  auto line = [&](const std::string& l) { w.gsm_dump_line(reinterpret_cast<const uint8_t*>(l.data()), l.size()); };
  // The lower-case reply is logged in upper case, and 17 falls in the 17..24 band, giving
  // img_csq4.
  line("+csq: 17,99");
  EXPECT_TRUE(log.has("GSM dump : +CSQ: 17"));
  EXPECT_EQ(shownImages(w), (std::vector<std::string>{"img_off", "img_csq4"}));
  // The trailing CR LF does not stop READY from showing the PIN-ok image.
  line("+CPIN: READY\r\n");
  EXPECT_TRUE(log.has("GSM dump : +CPIN: READY (PIN ok)"));
  EXPECT_FALSE(w.image(TFmain::kImgPinOk)->isHidden());
  log.clear();
  // "OK" is of the ignored kind and adds no log line.
  line("OK");
  EXPECT_EQ(log.size(), 0u);
  line("ERROR");
  EXPECT_TRUE(log.has("GSM dump : ERROR"));
  // Registered on the network: logged, no image changes.
  const std::vector<std::string> before = shownImages(w);
  line("+CREG: 0,1");
  EXPECT_TRUE(log.has("GSM dump : +CREG: 0,1 (réseau ok)"));
  EXPECT_EQ(shownImages(w), before);
  // A very long line is cut to 120 bytes.
  log.clear();
  // The log line holds only 120 of the 300 bytes, and the console still holds the first line
  // exactly as received.
  line(std::string(300, 'x'));
  EXPECT_TRUE(log.has("GSM dump : " + std::string(120, 'x')));
  EXPECT_TRUE(w.gsm_console().lines().contains("+csq: 17,99"));
}

// ---------------------------------------------------------------------------
// Live values
// ---------------------------------------------------------------------------

TEST_F(MainDisplayTest, Ksn2PageShowsLiveValuesAsFloats) {
  openWindow(6);
  // 155 and 165 are live codes; 150 is not and is ignored. 164 is never sent, so it keeps the
  // form's "--".
  window->main_live_value(155, rawOf(1.25f));
  window->main_live_value(165, rawOf(-3.06f));
  window->main_live_value(150, rawOf(9.0f));
  // With one decimal, 1.25 prints "1.2" and -3.06 prints "-3.1".
  EXPECT_EQ(text(find<QLabel>("lb_ksn2_155")), "1.2 bar Abs");
  EXPECT_EQ(text(find<QLabel>("lb_ksn2_165")), "-3.1 °C");
  EXPECT_EQ(text(find<QLabel>("lb_ksn2_164")), "--");
  // "Acquisition" empties the four values first.
  find<QPushButton>("Button9")->click();
  EXPECT_EQ(text(find<QLabel>("lb_ksn2_155")), "");
  EXPECT_TRUE(log.has("START   : ACQnow start"));
}

TEST_F(MainDisplayTest, RemotePageShowsStoredValuesWhenTheDigitalInputsArrive) {
  // The same sequence runs on variants 8 and 9, with the window reopened each pass.
  for (int variant : {8, 9}) {
    SCOPED_TRACE(variant);
    openWindow(variant);
    window->main_live_value(155, rawOf(2.0f));  // before any record time
    window->main_live_value(128, 1551441600);
    window->main_live_value(165, rawOf(18.44f));
    window->main_live_value(164, rawOf(1.01f));
    EXPECT_EQ(text(find<QLabel>("lb_ksn2_remote_165")), "--");  // not refreshed yet
    // Code 163 triggers the redraw: 18.44 shows "18.4 °C" and 1.01 shows "1.0 bar Abs".
    window->main_live_value(163, 0);
    EXPECT_EQ(text(find<QLabel>("lb_ksn2_remote_165")), "18.4 °C");
    EXPECT_EQ(text(find<QLabel>("lb_ksn2_remote_164")), "1.0 bar Abs");
    EXPECT_EQ(text(find<QLabel>("lb_ksn2_remote_155")), "--");  // stored with record time 0
    EXPECT_EQ(text(find<QLabel>("lb_ksn2_remote_182")), "--");
  }
  // Other variants take no live values.
  openWindow(7);
  // Variant 7 takes no live values, so neither the remote nor the KSN-2 labels change.
  window->main_live_value(128, 1551441600);
  window->main_live_value(165, rawOf(18.44f));
  window->main_live_value(163, 0);
  EXPECT_EQ(text(find<QLabel>("lb_ksn2_remote_165")), "--");
  EXPECT_EQ(text(find<QLabel>("lb_ksn2_165")), "--");
}

// ---------------------------------------------------------------------------
// Date and time entry
// ---------------------------------------------------------------------------

uint32_t utc(int year, int month, int day, int hour, int minute, int second) {
  // The {} initialisation zeroes every other calendar field. Converting at zone 0 makes utc() give
  // the UTC instant that the cases compare with.
  Tcalendar c{};
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  return calendarAsUtcToUnix(c, 0);
}

TEST(DateEntry, FieldsAreClampedAndTheCalendarNormalised) {
  struct Tcase {
    const char* name;
    Tdate_entry entry;
    int32_t zone;
    uint32_t expected;
  };
  // 17:30 in GMT+2 is 15:30 UTC. Fields above their limits clamp to 12/31 23:59:59, and the same
  // entry in GMT-3 adds three hours to reach 2020-01-01 02:59:59. April 31 rolls to May 1, month 0
  // to December of the year before, and day 0 to February 28. A "-5" hour reads as 0. C-style
  // reading gives 2019, 3, 1, 0, 7, 0.
  const Tcase cases[] = {
      {"plain, GMT+2", {"2019", "5", "6", "17", "30", "00"}, 7200, utc(2019, 5, 6, 15, 30, 0)},
      {"every field above its limit", {"2019", "13", "45", "30", "75", "99"}, 0, utc(2019, 12, 31, 23, 59, 59)},
      {"above the limits in GMT-3", {"2019", "13", "45", "30", "75", "99"}, -10800, utc(2020, 1, 1, 2, 59, 59)},
      {"day 31 of a 30-day month", {"2019", "4", "31", "0", "0", "0"}, 0, utc(2019, 5, 1, 0, 0, 0)},
      {"month 0", {"2019", "0", "15", "0", "0", "0"}, 0, utc(2018, 12, 15, 0, 0, 0)},
      {"day 0", {"2019", "3", "0", "0", "0", "0"}, 0, utc(2019, 2, 28, 0, 0, 0)},
      {"a minus sign in the hour", {"2019", "3", "1", "-5", "0", "0"}, 0, utc(2019, 3, 1, 0, 0, 0)},
      {"C reading: blanks, sign, digits", {" 2019x", "+3", "1abc", "", "7 ", "z"}, 0, utc(2019, 3, 1, 0, 7, 0)},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t t = 0;
    // ASSERT ends the loop at the first refused entry, so later cases do not run on a bad result.
    ASSERT_TRUE(enteredTime(c.entry, c.zone, t));
    EXPECT_EQ(t, c.expected);
  }
}

TEST(DateEntry, ADateTheDevicesCannotHoldIsRefused) {
  // 1969 is before the Unix epoch, empty fields give year 0, and 2107 and 9999 lie past the end of
  // unsigned 32-bit Unix time in 2106.
  const Tdate_entry entries[] = {
      {"1969", "12", "31", "0", "0", "0"},
      {"", "", "", "", "", ""},
      {"2107", "1", "1", "0", "0", "0"},
      {"9999", "1", "1", "0", "0", "0"},
  };
  for (const Tdate_entry& e : entries) {
    SCOPED_TRACE(e.year);
    // The 77 sentinel shows that a refused entry leaves the output untouched.
    uint32_t t = 77;
    EXPECT_FALSE(enteredTime(e, 0, t));
    EXPECT_EQ(t, 77u);
  }
}

TEST_F(MainDisplayTest, TimeZoneListsOfferGmtMinus12ToPlus12AndSelectThePcZone) {
  openWindow(1);
  for (const char* name : {"cb_timezone_gsm_next", "cb_timezone_acq_next"}) {
    const QComboBox* list = find<QComboBox>(name);
    // 25 items, one per whole hour from -12 to +12: item 12 is GMT+0, and item 14 is GMT+2
    // carrying 7200 s.
    ASSERT_EQ(list->count(), 25) << name;
    EXPECT_EQ(list->itemText(0).toStdString(), "GMT-12");
    EXPECT_EQ(list->itemText(12).toStdString(), "GMT+0");
    EXPECT_EQ(list->itemText(24).toStdString(), "GMT+12");
    EXPECT_EQ(list->itemData(14).toInt(), 7200);
    // The selected item is the one whose data equals the PC zone offset.
    EXPECT_EQ(list->currentData().toInt(), window->pc_zone_offset()) << name;
  }
}

TEST_F(MainDisplayTest, APcZoneOfFiveAndAHalfHoursSelectsNoItemAndTheEntryIsUtc) {
  // TZ is saved so it can be restored. "IST-5:30" is a POSIX zone 5 h 30 east of UTC, giving an
  // offset of 19800 = 5.5 × 3600.
  const char* saved = std::getenv("TZ");
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", "IST-5:30", 1);
  openWindow(1);
  EXPECT_EQ(window->pc_zone_offset(), 19800);
  // No whole-hour item matches 19800, so neither list selects anything.
  EXPECT_EQ(find<QComboBox>("cb_timezone_gsm_next")->currentIndex(), -1);
  addProbe();
  connectProbe();
  const char* fields[6] = {"2030", "5", "6", "17", "30", "00"};
  const char* edits[6] = {"ed_gsm_year", "ed_gsm_month", "ed_gsm_day", "ed_gsm_hour", "ed_gsm_min", "ed_gsm_sec"};
  for (int i = 0; i < 6; ++i) find<QLineEdit>(edits[i])->setText(fields[i]);
  find<QPushButton>("bt_gsm_next")->click();
  EXPECT_TRUE(log.has("START   : set GSM next on"));
  ASSERT_TRUE(waitIdle());
  // With no zone selected, the entry is read as UTC, so 17:30 is sent unchanged.
  EXPECT_EQ(probe->probe().variable(VAR_GSM_NEXT), utc(2030, 5, 6, 17, 30, 0));
  // The TZ value found at the start is restored, or TZ is unset if it was absent.
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

TEST_F(MainDisplayTest, NextAcquisitionIsSentInTheSelectedZone) {
  openWindow(1);
  addProbe();
  connectProbe();
  // These are the same over-limit fields as the date entry case: they clamp to 2031-12-31 23:59:59
  // in GMT+2, which is 21:59:59 UTC.
  const char* fields[6] = {"2031", "13", "45", "30", "75", "99"};
  const char* edits[6] = {"ed_acq_year", "ed_acq_month", "ed_acq_day", "ed_acq_hour", "ed_acq_min", "ed_acq_sec"};
  for (int i = 0; i < 6; ++i) find<QLineEdit>(edits[i])->setText(fields[i]);
  QComboBox* zone = find<QComboBox>("cb_timezone_acq_next");
  zone->setCurrentIndex(zone->findText("GMT+2"));
  find<QPushButton>("bt_acq_next")->click();
  EXPECT_TRUE(log.has("START   : set ACQ next"));
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(probe->probe().variable(VAR_ACQ_NEXT), utc(2031, 12, 31, 21, 59, 59));

  // A year the devices cannot hold sends nothing.
  log.clear();
  // A refused year logs an error that begins with the entered date, sends no request and leaves
  // the master idle.
  find<QLineEdit>("ed_acq_year")->setText("1960");
  find<QPushButton>("bt_acq_next")->click();
  EXPECT_FALSE(log.has("START   : set ACQ next"));
  EXPECT_TRUE(log.hasPrefix("ERROR : the date 1960-13-45"));
  EXPECT_FALSE(master.busy());
}

TEST_F(MainDisplayTest, DateEditsStartFromThePcClock) {
  openWindow(1);
  // Today's date and the hour an hour from now are computed in local standard time to match the
  // edits' defaults.
  const Tcalendar today = unixToCalendar(nowUnix(), Tcalendar_mode::kLocalStandard);
  const Tcalendar ahead = unixToCalendar(nowUnix() + 3600, Tcalendar_mode::kLocalStandard);
  auto edit = [&](const char* name) { return find<QLineEdit>(name)->text().toStdString(); };
  EXPECT_EQ(edit("ed_gsm_year"), std::to_string(today.year));
  EXPECT_EQ(edit("ed_gsm_month"), std::to_string(today.month));
  EXPECT_EQ(edit("ed_gsm_day"), std::to_string(today.day));
  // The GSM edits default to today at 17:30:00. The acquisition edits take the hour one hour from
  // now with minutes at 00.
  EXPECT_EQ(edit("ed_gsm_hour"), "17");
  EXPECT_EQ(edit("ed_gsm_min"), "30");
  EXPECT_EQ(edit("ed_gsm_sec"), "00");
  EXPECT_EQ(edit("ed_acq_hour"), std::to_string(ahead.hour));
  EXPECT_EQ(edit("ed_acq_min"), "00");
  // The edits cap their length: four characters for the year, two for the day.
  EXPECT_EQ(find<QLineEdit>("ed_acq_year")->maxLength(), 4);
  EXPECT_EQ(find<QLineEdit>("ed_acq_day")->maxLength(), 2);
}

// ---------------------------------------------------------------------------
// Digital outputs
// ---------------------------------------------------------------------------

TEST_F(MainDisplayTest, OutputListsGiveTheSetAndKeepMasks) {
  openWindow(1);
  addProbe();
  connectProbe();
  // By the expectations below, Force 1 on lbs0 sets bit 0 of the set mask and drops it from the
  // keep mask, and Force 0 on lbs1 drops bit 1 from both, giving keep 0xFC and set 0x01.
  find<QComboBox>("lbs0")->setCurrentIndex(0);  // Force 1
  find<QComboBox>("lbs1")->setCurrentIndex(1);  // Force 0
  find<QPushButton>("bt_outset")->click();
  EXPECT_TRUE(log.has("START   : set digital outputs"));
  ASSERT_TRUE(waitIdle());
  ASSERT_FALSE(probe->probe().stats().outputs.empty());
  // Command 5, keep mask 0xFC (S2, S3 and the hidden lists), set mask 0x01.
  EXPECT_EQ(probe->probe().stats().outputs.back(), (std::array<uint8_t, 3>{5, 0xFC, 0x01}));

  // A list without a selection counts as "Force 1".
  find<QComboBox>("lbs2")->setCurrentIndex(-1);
  // lbs2 with no selection moves bit 2 from keep to set: 0xFC becomes 0xF8 and 0x01 becomes 0x05.
  find<QPushButton>("bt_outset")->click();
  ASSERT_TRUE(waitIdle());
  EXPECT_EQ(probe->probe().stats().outputs.back(), (std::array<uint8_t, 3>{5, 0xF8, 0x05}));
}

// ---------------------------------------------------------------------------
// Number dialogs
// ---------------------------------------------------------------------------

TEST(TypedNumber, ReadsDigitsSkippingBlanksTabsAndPlus) {
  // "4 2" reads 42 because inner blanks are skipped too. "-5" and "abc" give 0, and leading zeros
  // are dropped. Eleven nines are expected to give the 32-bit maximum 4294967295, while sixty-four
  // ones are expected to give 0.
  const std::pair<std::string, uint32_t> cases[] = {
      {"12abc", 12},           {"", 0},           {"  +42", 42},  {"4 2", 42},         {"-5", 0},
      {"\t7\t", 7},            {"abc", 0},        {"0012", 12},   {"111111111", 111111111},
      {std::string(64, '1'), 0}, {"99999999999", 4294967295u},    {"4294967295", 4294967295u},
  };
  for (const auto& [typed, value] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(readTypedNumber(typed), value);
  }
}

}  // namespace
