// The main window's display operations: what the master, the module's
// status record, the record decoder and the production test show in the
// window. Each takes values and only sets widgets.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTabWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Master.h"
#include "core/Lib_time.h"
#include "core/Log.h"
#include "data/Xml_parser.h"
#include "device/Device_variables.h"
#include "device/Module_view.h"
#include "ui/Main_window.h"
#include "ui/Affiche_window.h"
#include "ui/Download_select.h"
#include "ui/Gsm_console.h"

namespace {

// Flash size the status page's gauge shows as 100 %.
constexpr uint64_t kFlashGaugeBytes = 1048576;

// The health page: each label, where its value comes from, and its format.
enum class Thealth_source : uint8_t { kNamed, kValueRecord };
// Each format picks how a slot is printed: kReal1 to kReal3 print the slot's real value with one
// to three decimals, kRawDecimal prints its raw integer unchanged, and kRaw04u pads the raw value
// to at least four digits, so 42 shows "0042".
enum class Thealth_format : uint8_t { kReal1, kReal2, kReal3, kRawDecimal, kRaw04u };
struct Thealth_row {
  const char* label;
  Thealth_source source;
  uint32_t index;  // named slot, or record code
  // For kNamed rows this is passed to namedSlot; for kValueRecord rows it is passed to valueSlot
  // and matches the number in the label's name.
  Thealth_format format;
};
// main_show_health walks these rows in order and skips any row whose label the form lacks.
constexpr Thealth_row kHealthRows[] = {
    {"lb17_1", Thealth_source::kNamed, 0, Thealth_format::kReal2},
    {"lb17_2", Thealth_source::kNamed, 1, Thealth_format::kReal2},
    {"lb18_1", Thealth_source::kNamed, 2, Thealth_format::kReal2},
    {"lb18_2", Thealth_source::kNamed, 3, Thealth_format::kReal2},
    {"lb19_1", Thealth_source::kNamed, 4, Thealth_format::kReal2},
    {"lb19_2", Thealth_source::kNamed, 5, Thealth_format::kReal2},
    {"lb20_1", Thealth_source::kNamed, 6, Thealth_format::kReal2},
    {"lb20_2", Thealth_source::kNamed, 7, Thealth_format::kReal2},
    {"lb22_1", Thealth_source::kNamed, 11, Thealth_format::kReal3},
    {"lb22_2", Thealth_source::kNamed, 12, Thealth_format::kReal2},
    {"lb48_l", Thealth_source::kNamed, 21, Thealth_format::kRawDecimal},
    {"lb48_r", Thealth_source::kNamed, 22, Thealth_format::kRaw04u},
    {"lb145", Thealth_source::kValueRecord, 145, Thealth_format::kReal1},
    {"lb146", Thealth_source::kValueRecord, 146, Thealth_format::kReal1},
    {"lb147", Thealth_source::kValueRecord, 147, Thealth_format::kReal1},
    {"lb148", Thealth_source::kValueRecord, 148, Thealth_format::kReal1},
    {"lb144", Thealth_source::kValueRecord, 144, Thealth_format::kReal2},
    {"lb154", Thealth_source::kValueRecord, 154, Thealth_format::kReal2},
    {"lb149", Thealth_source::kValueRecord, 149, Thealth_format::kReal2},
    {"lb150", Thealth_source::kValueRecord, 150, Thealth_format::kReal2},
    {"lb158", Thealth_source::kValueRecord, 158, Thealth_format::kReal2},
    {"lb160", Thealth_source::kValueRecord, 160, Thealth_format::kReal2},
    {"lb161", Thealth_source::kValueRecord, 161, Thealth_format::kReal3},
    {"lb162", Thealth_source::kValueRecord, 162, Thealth_format::kReal3},
    {"lb178", Thealth_source::kValueRecord, 178, Thealth_format::kReal3},
    {"lb179", Thealth_source::kValueRecord, 179, Thealth_format::kReal3},
    {"lb180", Thealth_source::kValueRecord, 180, Thealth_format::kReal3},
    {"lb169", Thealth_source::kValueRecord, 169, Thealth_format::kReal3},
    {"lb170", Thealth_source::kValueRecord, 170, Thealth_format::kReal3},
    {"lb176", Thealth_source::kValueRecord, 176, Thealth_format::kReal3},
    {"lb163", Thealth_source::kValueRecord, 163, Thealth_format::kRawDecimal},
    {"lb166", Thealth_source::kValueRecord, 166, Thealth_format::kRawDecimal},
    {"lb167", Thealth_source::kValueRecord, 167, Thealth_format::kRawDecimal},
    {"lb172", Thealth_source::kValueRecord, 172, Thealth_format::kRawDecimal},
    {"lb174", Thealth_source::kValueRecord, 174, Thealth_format::kRawDecimal},
    {"lb168", Thealth_source::kValueRecord, 168, Thealth_format::kRawDecimal},
    {"lb171", Thealth_source::kValueRecord, 171, Thealth_format::kRawDecimal},
    {"lb173", Thealth_source::kValueRecord, 173, Thealth_format::kRawDecimal},
    {"lb175", Thealth_source::kValueRecord, 175, Thealth_format::kRawDecimal},
};

// Named values read back from a device and the edits or labels they fill.
struct Tvalue_target {
  // Compared with the upper-cased incoming name, so it must be written in upper case to ever
  // match.
  const char* name;
  // The widget's objectName. A name with no widget of the expected type is dropped without effect.
  const char* component;
};
// main_show_value checks this table first and fills it on every window variant, because these
// edits need no page check.
constexpr Tvalue_target kComValues[] = {
    {"GSM_INTERVAL", "ed_GSM_INTERVAL"}, {"HTTP_PORT", "ed_port"},
    {"PIN_CODE", "ed_PIN"},              {"HTTP_HOST", "ed_HTTP_HOST"},
    {"HTTP_URL", "ed_HTTP_URL"},         {"APN_USERNAME", "ed_APN_USERNAME"},
    {"APN_PASSWORD", "ed_APN_PASSWORD"}, {"APN", "ed_APN"},
    {"USERNAME", "ed_USERNAME"},         {"PASSWORD", "ed_PASSWORD"},
    {"GPRS_MAX_DATA_SIZE", "ed_MAX_DATA_SIZE"},
};
// Checked only after the repeater names, and each entry fills a QLabel rather than an edit.
constexpr Tvalue_target kTesterValues[] = {
    {"TESTER_PC", "lb_tester_pc"},
    {"TESTER_RESET", "lb_tester_reset"},
    {"TESTER_CONSO", "lb_tester_conso"},
    {"TESTER_CONSO_VALUE", "lb_tester_conso_value"},
    {"TESTER_SNR", "lb_tester_snr"},
    {"TESTER_POWER", "lb_tester_power"},
    {"TESTER_POWER_VBAT", "lb_tester_power_vbat"},
    {"TESTER_POWER_VDD", "lb_tester_power_vdd"},
    {"TESTER_RF", "lb_tester_rf"},
    {"TESTER_RF_RSSI", "lb_tester_rf_rssi"},
    {"TESTER_WAIT", "lb_tester_wait"},
};
// Rows shown only while they hold a value: the value label and its caption.
struct Toptional_row {
  // Matched against the upper-cased name, like the other tables.
  const char* name;
  const char* value;
  const char* caption;
};
// The value label and its caption are hidden while the value is empty and shown together once it
// is not.
constexpr Toptional_row kTesterOptional[] = {
    {"TESTER_SCR", "lb_tester_scr", "lb_tester_scr_caption"},
    {"TESTER_PULSE", "lb_tester_pulse", "lb_tester_pulse_caption"},
    {"TESTER_MBUS_MASTER", "lb_tester_mbus_m", "lb_tester_mbus_m_caption"},
    {"TESTER_MBUS_SLAVE", "lb_tester_mbus_s", "lb_tester_mbus_s_caption"},
};

// Items of the repeater's listen duration list by TIMEOUT value.
struct Tduration_item {
  // A TIMEOUT value as read by readEditNumber.
  int timeout;
  // Index into the repeater's listen duration combo box.
  int item;
};
// A TIMEOUT not listed here leaves the selection unchanged. The tests show items 0, 1 and 2 as "32
// seconds", "60 seconds" and "134 seconds".
constexpr Tduration_item kDurations[] = {{8, 0}, {15, 1}, {14, 2}};

// Null gives an empty string. Each byte goes through unsigned char because toupper of a negative
// char value is undefined.
std::string upper(const char* text) {
  std::string s = text != nullptr ? text : "";
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A number formatted by the C library (rounding as printf does).
template <class... A>
QString cText(const char* format, A... args) {
  // snprintf cuts any longer output to fit the 64 bytes and always ends it with a terminator.
  char text[64];
  std::snprintf(text, sizeof text, format, args...);
  return QString::fromUtf8(text);
}

QString longTime(uint32_t t, int32_t zone) { return QString::fromStdString(isoText(t, zone, true)); }

// Builds "counter/number", so 5 and 3 give "5/3".
QString systemInfoCounters(unsigned counter, unsigned number) { return cText("%u/%u", counter, number); }

// The raw 32 bits of a live value read as an IEEE single.
float asFloat(uint32_t raw) {
  // memcpy copies the bit pattern without breaking aliasing rules, and the static_assert stops the
  // build if the sizes differ. The bits of 1.25f come back as 1.25.
  float f = 0;
  static_assert(sizeof f == sizeof raw);
  std::memcpy(&f, &raw, sizeof f);
  return f;
}

// Live value codes of the KSN-2 and remote pages, in the order of the
// window's value arrays.
constexpr uint8_t kLiveCodes[4] = {155, 164, 165, 182};
// The raw value of this code is not shown. It becomes the time stamp given to the remote values
// that arrive after it.
constexpr uint8_t kLiveRecordTime = 128;
// On this code the remote page redraws all four stored values at once.
constexpr uint8_t kLiveRefresh = 163;

// Returns the position in kLiveCodes, so 155 gives 0 and 182 gives 3, and -1 for any other code.
// Callers ignore codes that give -1.
int liveIndex(uint8_t code) {
  for (int i = 0; i < 4; ++i) {
    if (kLiveCodes[i] == code) return i;
  }
  return -1;
}

// "%0.1f bar Abs" for the pressures (155, 164), "%0.1f °C" for the
// temperatures (165, 182).
QString liveText(int index, float value) {
  // Indexes 0 and 1 are pressures and 2 and 3 are temperatures. For example 1.25 prints "1.2 bar
  // Abs" and -3.06 prints "-3.1 °C".
  return index < 2 ? cText("%0.1f bar Abs", static_cast<double>(value))
                   : cText("%0.1f", static_cast<double>(value)) + QString::fromUtf8(" °C");
}

}  // namespace

// findChild searches every descendant by objectName and returns null when no widget of that type
// has the name.
QLabel* TFmain::labelNamed(const char* name) const { return findChild<QLabel*>(name); }
QLineEdit* TFmain::editNamed(const char* name) const { return findChild<QLineEdit*>(name); }

// ---------------------------------------------------------------------------
// Busy indicator, station id
// ---------------------------------------------------------------------------

void TFmain::main_set_running(bool on) {
  // Turning it off restores the bar's caption from the form (the tests see "Ready") and the
  // palette's button colour.
  statusText_->setText(on ? "Running..." : mainCaption("StatusBar1"));
  paint(statusBar_, on ? kColourSilver : palette().color(QPalette::Button));
}

void TFmain::main_show_station_id(bool known, uint32_t stationId) {
  // An unknown id shows "-".
  lbStationId_->setText(known ? QString::number(stationId) : QString("-"));
}

void TFmain::main_apply_display_type(const char* displayType) {
  // A null type is stored as an empty string, so affiche_set never receives a null pointer.
  displayType_ = displayType ? displayType : "";
  affiche_->affiche_set("display_type", displayType_.c_str());
}

// ---------------------------------------------------------------------------
// System Status
// ---------------------------------------------------------------------------

void TFmain::main_status_live(bool on) {
  // The page is redrawn at once from the master's own record, so a read in progress shows the
  // items received so far. The tests show OnTimer redrawing while the flag is on.
  statusLive_ = on;
  show_status_view(master_.module().view());
}

void TFmain::main_show_status(const Tmodule_view& view) { show_status_view(view); }

void TFmain::show_status_view(const Tmodule_view& view) {
  // Every time label uses the PC's zone offset, so device times appear in the PC's local time.
  const int32_t zone = pcZoneOffset_;
  auto time = [&](QLabel* l, uint8_t id) {
    l->setText(view.valid(id) ? longTime(view.value(id), zone) : QString("-"));
  };
  auto duration = [&](QLabel* l, uint8_t id) {
    l->setText(view.valid(id) ? QString::fromStdString(durationText(view.value(id))) : QString("-"));
  };
  auto enabled = [&](QLabel* l, uint8_t id) {
    // An unread flag shows "-" but keeps whatever colour the previous call painted.
    if (!view.valid(id)) {
      l->setText("-");
    } else if (view.value(id) != 0) {
      l->setText("ENABLED");
      paint(l, kColourLime);
    } else {
      l->setText("DISABLED");
      paint(l, kColourRed);
    }
  };

  time(lbTime_, VAR_TIME);
  enabled(lbAcqEnabled_, VAR_ACQ_ENABLE);
  time(lbAcqNext_, VAR_ACQ_NEXT);
  duration(lbAcqInterval0_, VAR_ACQ_INTERVAL0);
  duration(lbAcqInterval1_, VAR_ACQ_INTERVAL1);
  // The mode has its own value and valid flag instead of an entry looked up by id.
  plAcqMode_->setText(view.acqModeFast.valid ? (view.acqModeFast.value != 0 ? "Fast" : "Slow") : "-");
  enabled(lbGsmEnabled_, VAR_GSM_ENABLE);
  duration(lbGsmInterval_, VAR_GSM_INTERVAL);
  time(lbGsmNext_, VAR_GSM_NEXT);
  duration(lbGsmDuration_, VAR_GSM_DURATION);
  time(lbGsmNextOff_, VAR_GSM_NEXT_OFF);

  // One word holds both counter pairs. In the tests 0x35720000 shows acquisition "5/3" and GSM
  // "2/7".
  if (view.valid(VAR_SYSTEM_INFO)) {
    const uint32_t info = view.value(VAR_SYSTEM_INFO);
    lbAcqCounter_->setText(systemInfoCounters(systemInfoAcqCounter(info), systemInfoAcqNumber(info)));
    lbGsmCounter_->setText(systemInfoCounters(systemInfoGsmCounter(info), systemInfoGsmNumber(info)));
  } else {
    lbAcqCounter_->setText("-");
    lbGsmCounter_->setText("-");
  }

  if (view.valid(VAR_MMS_PT)) {
    const uint32_t bytes = view.value(VAR_MMS_PT);
    // The percentage of kFlashGaugeBytes is computed in 64 bits, so 4294967295 * 100 cannot wrap,
    // and is then clamped at 100. For example, 524288 bytes give 50, 3000000 bytes give 286
    // clamped to 100, and 10485 bytes give 0 after truncation.
    flashGauge_->setValue(static_cast<int>(std::min<uint64_t>(100, uint64_t{bytes} * 100 / kFlashGaugeBytes)));
    flashGauge_->setTextVisible(true);
    lbFlash_->setText(QString::number(bytes));
  } else {
    flashGauge_->setValue(0);
    // With no reading, the gauge also hides its percentage text so it does not read "0%".
    flashGauge_->setTextVisible(false);
    lbFlash_->setText("-");
  }

  if (view.valid(VAR_NEXT_DOWNLOAD_ADDRESS)) {
    const uint32_t address = view.value(VAR_NEXT_DOWNLOAD_ADDRESS);
    lbNextDownload_->setText(QString::number(address));
    // The address also becomes the download choice's start address. When it is unread, the choice
    // keeps its previous start.
    downloadChoice_->download_select_set_start(address);
  } else {
    lbNextDownload_->setText("-");
  }
  // main_show_station_id writes the same label, so whichever call runs last decides what it shows.
  lbStationId_->setText(view.valid(VAR_STATION_ID) ? QString::number(view.value(VAR_STATION_ID)) : QString("-"));
}

// ---------------------------------------------------------------------------
// Probes Health
// ---------------------------------------------------------------------------

void TFmain::main_show_health(const Tflash_parser_data* row) {
  for (const Thealth_row& h : kHealthRows) {
    QLabel* l = labelNamed(h.label);
    // A label the form does not have is skipped. A null row gives every present label "----".
    if (l == nullptr) continue;
    const Tslot* slot = nullptr;
    if (row != nullptr) {
      slot = h.source == Thealth_source::kNamed ? row->namedSlot(h.index) : row->valueSlot(h.index);
    }
    // A slot that is missing or whose valid field is 0 shows "----".
    if (slot == nullptr || slot->valid == 0) {
      l->setText("----");
      continue;
    }
    switch (h.format) {
      case Thealth_format::kReal1: l->setText(cText("%.1f", slot->value)); break;
      case Thealth_format::kReal2: l->setText(cText("%.2f", slot->value)); break;
      case Thealth_format::kReal3: l->setText(cText("%.3f", slot->value)); break;
      // The raw value is printed as is, so -7 shows "-7".
      case Thealth_format::kRawDecimal: l->setText(QString::number(slot->raw)); break;
      case Thealth_format::kRaw04u: l->setText(cText("%04u", static_cast<unsigned>(slot->raw))); break;
    }
  }
}

// ---------------------------------------------------------------------------
// Named values
// ---------------------------------------------------------------------------

void TFmain::main_show_value(const char* name, const char* text) {
  // Names are case-insensitive, so "http_host" fills ed_HTTP_HOST.
  const std::string key = upper(name);
  const QString value = QString::fromUtf8(text ? text : "");
  for (const Tvalue_target& t : kComValues) {
    if (key == t.name) {
      if (QLineEdit* e = editNamed(t.component)) e->setText(value);
      return;
    }
  }
  // The repeater names are consumed here even without the repeater page, so they never fall
  // through to the tester tables. Their widgets are only touched when the page exists.
  const bool repeater = pageExists(pageRepeater_);
  if (key == "ACQ_INTERVAL") {
    if (repeater) vrlAcqInterval_->setText(value);
    return;
  }
  if (key == "SNR_FILTER") {
    if (repeater) vrlSnr_->setText(value);
    return;
  }
  if (key == "TIMEOUT") {
    // A TIMEOUT matching no kDurations entry, such as 9 or "abc" in the tests, leaves the current
    // item.
    const int timeout = readEditNumber(text ? text : "");
    for (const Tduration_item& d : kDurations) {
      if (repeater && d.timeout == timeout) vrlDuration_->setCurrentIndex(d.item);
    }
    return;
  }
  for (const Tvalue_target& t : kTesterValues) {
    if (key == t.name) {
      if (QLabel* l = labelNamed(t.component)) l->setText(value);
      return;
    }
  }
  for (const Toptional_row& r : kTesterOptional) {
    if (key == r.name) {
      QLabel* l = labelNamed(r.value);
      QLabel* caption = labelNamed(r.caption);
      // If either label is missing, nothing changes at all.
      if (l == nullptr || caption == nullptr) return;
      l->setText(value);
      // An empty value hides both the row and its caption, and any later non-empty value shows
      // them again.
      l->setVisible(!value.isEmpty());
      caption->setVisible(!value.isEmpty());
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Indicator images
// ---------------------------------------------------------------------------

void TFmain::showImages(std::initializer_list<Timage> group, std::initializer_list<Timage> shown) {
  for (Timage i : group) {
    // Each image in the group is shown exactly when it is listed in shown. An empty list hides the
    // whole group, and images outside the group are left untouched.
    images_[i]->setVisible(std::find(shown.begin(), shown.end(), i) != shown.end());
  }
}

void TFmain::main_show_signal(int csq) {
  // Values outside 0..31, such as 99, -1 or 32, keep the question-mark image. The bands do not
  // overlap, so at most one test below changes level.
  Timage level = kImgCsqQm;
  if (csq >= 0 && csq <= 2) level = kImgCsq0;
  if (csq >= 3 && csq <= 5) level = kImgCsq1;
  if (csq >= 6 && csq <= 9) level = kImgCsq2;
  if (csq >= 10 && csq <= 16) level = kImgCsq3;
  if (csq >= 17 && csq <= 24) level = kImgCsq4;
  if (csq >= 25 && csq <= 31) level = kImgCsq5;
  showImages({kImgCsqQm, kImgCsq0, kImgCsq1, kImgCsq2, kImgCsq3, kImgCsq4, kImgCsq5}, {level});
}

void TFmain::main_show_modem_state(int code) {
  const auto power = {kImgOn, kImgOff, kImgPin, kImgPuk, kImgPinOk};
  const auto access = {kImgGprs, kImg3g, kImg4g};
  const auto server = {kImgConnected, kImgConnecting, kImgDone};
  const auto signal = {kImgCsqQm, kImgCsq0, kImgCsq1, kImgCsq2, kImgCsq3, kImgCsq4, kImgCsq5};
  // Codes 1 to 3 act on the power images, 20 to 22 on the access images and 33 to 35 on the server
  // images, each leaving the other groups as they were. Code 40 resets the other groups and shows
  // the question-mark signal, 41 hides all but the off image, and any other code does nothing.
  switch (code) {
    case 1: showImages(power, {kImgPin}); break;
    case 2: showImages(power, {kImgPuk}); break;
    case 3: showImages(power, {kImgPinOk}); break;
    case 20: showImages(access, {kImgGprs}); break;
    case 21: showImages(access, {kImg3g}); break;
    case 22: showImages(access, {kImg4g}); break;
    case 33: showImages(server, {kImgConnected}); break;
    case 34: showImages(server, {kImgConnecting}); break;
    case 35: showImages(server, {kImgDone}); break;
    case 40:
      showImages(power, {kImgOn});
      showImages(access, {});
      showImages(server, {});
      showImages(signal, {kImgCsqQm});
      break;
    case 41:
      showImages(power, {kImgOff});
      showImages(access, {});
      showImages(server, {});
      showImages(signal, {});
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// GSM modem lines
// ---------------------------------------------------------------------------

void TFmain::gsm_dump_line(const uint8_t* data, size_t length) {
  if (data == nullptr) return;
  // The console receives the line as Latin-1, cut to kGsmDumpLimit bytes, before interpretation.
  // Lines that are ignored for logging still appear there.
  gsmConsole_->add_line(QString::fromLatin1(reinterpret_cast<const char*>(data),
                                            static_cast<qsizetype>(std::min(length, kGsmDumpLimit))));
  // Lines of kind kIgnored are neither logged nor shown. Every other kind is logged, and the
  // signal and modem state kinds also drive the indicator images with their value.
  const Tgsm_dump line = interpret_gsm_dump(data, length);
  if (line.kind == Tgsm_dump::Tkind::kIgnored) return;
  print_message2("%s", line.log);
  if (line.kind == Tgsm_dump::Tkind::kSignal) main_show_signal(line.value);
  if (line.kind == Tgsm_dump::Tkind::kModemState) main_show_modem_state(line.value);
}

// ---------------------------------------------------------------------------
// Live values (KSN-2 and remote pages)
// ---------------------------------------------------------------------------

void TFmain::main_live_value(uint8_t code, uint32_t raw) {
  // On variant 6 a live value is shown on its KSN-2 label immediately.
  if (variant_ == 6) {
    const int i = liveIndex(code);
    if (i >= 0) ksn2Values_[static_cast<size_t>(i)]->setText(liveText(i, asFloat(raw)));
    return;
  }
  // The remote page of variants 8 and 9.
  if (variant_ != 8 && variant_ != 9) return;
  if (code == kLiveRecordTime) {
    // Stamps the values that follow until the next record time arrives.
    recordTime_ = raw;
    return;
  }
  if (const int i = liveIndex(code); i >= 0) {
    // The value is only stored here. A value received before any record time keeps time 0, and the
    // refresh shows it as "--".
    remoteValues_[static_cast<size_t>(i)] = Tlive_value{asFloat(raw), recordTime_};
    return;
  }
  if (code == kLiveRefresh) {
    // All four entries are redrawn on each refresh, so one never received, or stored with time 0,
    // shows "--".
    for (size_t i = 0; i < remoteValues_.size(); ++i) {
      remoteValuesShown_[i]->setText(remoteValues_[i].time == 0
                                         ? QString("--")
                                         : liveText(static_cast<int>(i), remoteValues_[i].value));
    }
  }
}

// ---------------------------------------------------------------------------
// Production test
// ---------------------------------------------------------------------------

void TFmain::main_tester_result(int verdict, uint32_t number) {
  // A number of 0 clears the text. A verdict other than -1, 0 or 1 leaves the previous colour.
  testerResult_->setText(number != 0 ? QString::number(number) : QString());
  if (verdict == -1) paint(testerResult_, kColourRed);
  if (verdict == 0) paint(testerResult_, kColourYellow);
  if (verdict == 1) paint(testerResult_, kColourLime);
}

void TFmain::main_tester_next() {
  // The "0" is selected so that the operator's next keystrokes replace it.
  testerSnr_->setText("0");
  testerSnr_->selectAll();
}
