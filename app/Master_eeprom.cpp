// The master's EEPROM and key and MAC operations: the starts of the
// configuration uploads (a station's pages, the GSM settings merged into the
// device's page 6, the repeater's pages), of the EEPROM read and of the key
// and MAC operation; the page building and the export of what was read; and
// the key and MAC states (1200 .. 1299). The module steps of the uploads and
// of the read (360 .. 370, 520 .. 601) are in the state table of
// app/Master.cpp.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/Master.h"
#include "app/Master_states.h"
#include "app/Transactions.h"
#include "core/Lib_cpp.h"
#include "core/Lib_cpp_os.h"
#include "core/Lib_xml.h"
#include "core/Log.h"
#include "device/Device_variables.h"
#include "eeprom/Eeprom_format.h"
#include "eeprom/Eeprom_render.h"
#include "eeprom/Eeprom_sequence_generator.h"
#include "eeprom/Eeprom_snr_list_generator.h"

using namespace master_states;

namespace {

// One-bit page mask passed to the module's EEPROM read and write in the key and MAC states, so
// that those steps touch a single page, not the whole image.
constexpr uint8_t kIdentityPageMask = 0x80;
// Bytes of page 6 the GSM settings upload may fill with the device's own
// elements merged in.
constexpr size_t kComPageLimit = 250;
// Length of the key element on the identity page; buildIdentityPage counts a device key as present
// only when exactly this many bytes come back.
constexpr size_t kKeyLength = 16;

// Logs a multi-line text one line at a time.
void logLines(const Tmy_string& text) {
  // Walks the text in place and logs each '\n'-separated piece, dropping one trailing '\r' so CRLF
  // text logs like LF text. For "a\r\n\nb" it logs "a", "" and "b"; a final newline ends the loop
  // without logging an empty last line.
  const char* p = text.c_str();
  const char* end = p + text.length();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const char* lineEnd = nl ? nl : end;
    std::string line(p, static_cast<size_t>(lineEnd - p));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    print_message2("%s", line);
    p = nl ? nl + 1 : end;
  }
}

// The configuration name of an element found in a page (code byte at
// `element`, its length byte after it for a block), for the lines that
// name it; "" for a code without one.
std::string elementName(const uint8_t* element) {
  // Plain code-to-name pairs, consulted only after the switch and the numbered ranges below have
  // not matched.
  struct Tname {
    uint8_t code;
    const char* name;
  };
  static constexpr Tname kNames[] = {
      {EE_SMS_NUMBER, "SMS_NUMBER"},         {EE_PHONE_NUMBER, "PHONE_NUMBER"},
      {EE_SMS_TEXT_ACQ, "SMS_TEXT_ACQ"},     {EE_SMS_TEXT_EOL, "SMS_TEXT_EOL"},
      {EE_SNR_TEXT, "SNR_TEXT"},             {EE_SYSTEM_CONFIG, "SYSTEM_CONFIG"},
      {EE_SNR_VALUE_THRESHOLD_LIST, "SNR_VALUE_THRESHOLD_LIST"},
      {EE_COM_CONFIG, "COM_CONFIG"},         {EE_RADIO_CONFIG, "RADIO_CONFIG"},
      {EE_ETHERNET_IP, "ETHERNET_IP"},       {EE_SERVER_IP, "SERVER_IP"},
      {EE_SMS_TEXT_FORMAT, "SMS_TEXT_FORMAT"}, {EE_STRING, "STRING"},
      {EE_GPRS_TCP, "GPRS_TCP"},             {EE_HTTP_URL, "HTTP_URL"},
      {EE_USERNAME, "USERNAME"},             {EE_PASSWORD, "PASSWORD"},
      {EE_GPRS_APN_USERNAME, "GPRS_APN_USERNAME"}, {EE_GPRS_APN_PASSWORD, "GPRS_APN_PASSWORD"},
      {EE_GPRS_APN_NAME, "GPRS_APN_NAME"},   {EE_HTTP_HOST, "HTTP_HOST"},
      {EE_SNR_LIST, "SNR_LIST"},             {EE_SECURITY_CONFIG, "SECURITY_CONFIG"},
      {EE_STATION_ID, "STATION_ID"},         {EE_PIN_CODE, "PIN_CODE"},
      {EE_SYSCTRL, "SYSCTRL"},               {EE_ACQ_INTERVAL0, "ACQ_INTERVAL0"},
      {EE_GSM_INTERVAL, "GSM_INTERVAL"},     {EE_GSM_DURATION, "GSM_DURATION"},
      {EE_ACQ_INTERVAL1, "ACQ_INTERVAL1"},   {EE_GSM_SMS_DURATION, "GSM_SMS_DURATION"},
      {EE_GPRS_MAX_DATA_SIZE, "GPRS_MAX_DATA_SIZE"}, {EE_GSM_STEP, "GSM_STEP"},
      {EE_SECURITY_KEY_0, "SECURITY_KEY_0"}, {EE_SECURITY_KEY_2, "SECURITY_KEY_2"},
  };
  // The switch takes the codes whose name needs more than the code byte. EE_KEY is split by its
  // length byte: 16 gives APPKEY, 7 gives TASK_CONFIGURATION, anything else COM_KEY. EE_FILTER
  // reads its first data byte only when the length is not zero.
  const uint8_t code = element[0];
  switch (code) {
    case EE_SEQUENCE_0:
    case EE_SEQUENCE_1:
    case EE_SEQUENCE_2:
      // The number is the offset from EE_SEQUENCE_0, so EE_SEQUENCE_0 itself gives
      // "ACQUISITION_SEQUENCE 0".
      return "ACQUISITION_SEQUENCE " + std::to_string(code - EE_SEQUENCE_0);
    case EE_KEY:
      // One code, told apart by the length of its data.
      return element[1] == 16 ? "APPKEY" : element[1] == 7 ? "TASK_CONFIGURATION" : "COM_KEY";
    case EE_FILTER:
      return element[1] == 0 ? "DATA_FILTER"
             : element[2] == EE_FILTER_MBUS ? "M_BUS_FILTER"
             : element[2] == EE_FILTER_VIF  ? "VIF_FILTER"
                                            : "OBIS_FILTER";
    default:
      break;
  }
  // Alarm inputs are numbered from 0, SMS numbers and texts from 1: code EE_SMS_NUMBER_1 + 2 gives
  // "SMS_NUMBER_3". These ranges are checked before the table.
  if (code >= EE_ALARM_INPUT_0 && code < EE_ALARM_INPUT_0 + 4) return "ALARM_INPUT " + std::to_string(code - EE_ALARM_INPUT_0);
  if (code >= EE_SMS_NUMBER_1 && code < EE_SMS_NUMBER_1 + 7) return "SMS_NUMBER_" + std::to_string(code - EE_SMS_NUMBER_1 + 1);
  if (code >= EE_SMS_TEXT_1 && code < EE_SMS_TEXT_1 + 4) return "SMS_TEXT_" + std::to_string(code - EE_SMS_TEXT_1 + 1);
  for (const Tname& n : kNames) {
    if (n.code == code) return n.name;
  }
  // An unknown code yields the empty string; warnDropped prints "?" in its place.
  return "";
}

}  // namespace

// ---------------------------------------------------------------------------
// Start operations
// ---------------------------------------------------------------------------

bool Tmaster::start_eeprom_upload(bool restart, const Teeprom_configurer* configuration) {
  // Each early exit in these start functions returns true, the value returned when refused; only a
  // started operation returns startOperation's result.
  if (refused(true)) return true;
  // An explicit configuration wins; otherwise the current station's is used if one was taken. With
  // neither there is nothing to upload, so no operation starts.
  const Teeprom_configurer* source =
      configuration != nullptr ? configuration : (hasStation_ ? &currentStation_.configuration : nullptr);
  if (source == nullptr) return true;
  // The image must be filled before startOperation, since the upload steps send the module's
  // image.
  source->copy_to(module_.image());
  module_.image().dump_pages();
  restart_ = restart;
  return startOperation(kCmdEepromUpload);
}

// Parses a setup text, makes its first station current and uploads it without restart. A non-zero
// result from read_setup_text counts as a parse failure.
bool Tmaster::start_eeprom_upload_file(const char* text) {
  if (refused(true)) return true;
  if (setup_.read_setup_text(text) != 0) {
    print_message2("XML reading error");
    return true;
  }
  const Tstation* first = setup_.first_station();
  if (first == nullptr) {
    print_message2("ERROR : the setup text holds no station");
    return true;
  }
  // The upload below is given no configuration, so it falls back to the current station taken
  // here.
  takeStation(first);
  return start_eeprom_upload(false, nullptr);
}

// The mask selects the pages to read. The kind picks which extra export exportEeprom runs after
// the XML rendering; any other value only renders.
bool Tmaster::start_eeprom_download(uint8_t mask, uint8_t kind) {
  if (refused(true)) return true;
  pageMask_ = mask;
  exportKind_ = kind;
  return startOperation(kCmdEepromDownload);
}

bool Tmaster::start_gsm_config_upload() {
  if (refused(true)) return true;
  // Page 6 is built once the device's own page 6 has been read (state
  // 590): the settings are merged into it rather than replacing it.
  mergeComPage_ = true;
  pageMask_ = kComPageMask;
  return startOperation(kCmdConfigUpload);
}

// Settings are added first and the device's own page 6 elements merged after them, up to
// kComPageLimit bytes. merge_page reports each element not kept as its offset in devicePage, which
// is how warnDropped reads it.
void Tmaster::buildComPage() {
  Teeprom_configurer& image = module_.image();
  Teeprom_generator page;
  page.add_value(EE_GSM_INTERVAL, gsmInterval_);
  page.add_pin(EE_PIN_CODE, pinCode_.c_str());
  page.add_text(EE_HTTP_URL, httpUrl_.c_str());
  page.add_text(EE_USERNAME, username_.c_str());
  page.add_text(EE_PASSWORD, password_.c_str());
  page.add_text(EE_GPRS_APN_USERNAME, apnUsername_.c_str());
  page.add_text(EE_GPRS_APN_PASSWORD, apnPassword_.c_str());
  page.add_text(EE_GPRS_APN_NAME, apn_.c_str());
  page.add_port_text(EE_HTTP_HOST, httpPort_, httpHost_.c_str());
  // Values of 100 or less are not written by this builder.
  if (gprsMaxDataSize_ > 100) page.add_value(EE_GPRS_MAX_DATA_SIZE, gprsMaxDataSize_);
  // Everything else the device keeps on the page (a radio probe's
  // COM_CONFIG, RADIO_CONFIG, APPKEY, ...) stays, as far as it fits; what
  // does not fit is named, since the device loses it.
  const uint8_t* devicePage = image.page_bytes(EEPROM_PAGE_COM);
  std::vector<size_t> dropped;
  page.merge_page(devicePage, EEPROM_PAGE_CAPACITY, kComPageLimit, &dropped);
  warnDropped(EEPROM_PAGE_COM, devicePage, dropped);
  page.dump_builder();
  // The elements and their end marker; the bytes past the page's capacity
  // are the device's and are never written.
  image.set_page_bytes(EEPROM_PAGE_COM, page.bytes(), page.length() + 1);
}

bool Tmaster::start_repeater_config_upload() {
  if (refused(true)) return true;
  // Cleared so the page 6 built below is uploaded as it stands instead of being merged with the
  // device's page.
  mergeComPage_ = false;
  Teeprom_configurer& image = module_.image();
  // The image starts empty and pageMask_ starts at zero. Each page built below sets its own bit,
  // so the mask names exactly the four pages written here.
  image.clear_image();
  pageMask_ = 0;

  // Page 0: the repeater acquires automatically and reports by radio; its
  // acquisition interval in both modes.
  Teeprom_generator system;
  system.add_sysctrl(1, 1, 0, 1, 0, 0, 0, 0, "none");
  system.add_value(EE_ACQ_INTERVAL0, acqInterval_);
  system.add_value(EE_ACQ_INTERVAL1, acqInterval_);
  system.add_system_config(0, 1, 1, 0);
  image.set_page_bytes(EEPROM_PAGE_SYSTEM, system.bytes(), system.length() + 1);
  pageMask_ |= 1u << EEPROM_PAGE_SYSTEM;

  // Page 1: acquisition sequence 0, listen for TIMEOUT on the wireless M-Bus
  // receiver, then repeat what was heard.
  Teeprom_sequence_generator operations;
  // The timeout comes first in sequence 0; exportRepeater reads it back from sequence 0 of the
  // same page.
  operations.add_timeout(timeout_);
  operations.add_acq32(33, 2, 64);
  operations.add_acq32(34, 2, 64);
  Teeprom_generator sequences;
  sequences.add_block(EE_SEQUENCE_0, operations.bytes(), operations.length());
  image.set_page_bytes(EEPROM_PAGE_SEQUENCES, sequences.bytes(), sequences.length() + 1);
  pageMask_ |= 1u << EEPROM_PAGE_SEQUENCES;

  // Page 4: the meter filter, the page the configuration is read back from.
  Teeprom_snr_list_generator snr;
  snr.add_snr(snrFilter_);
  Teeprom_generator filter;
  filter.add_block(EE_SNR_LIST, snr.bytes(), snr.length());
  image.set_page_bytes(EEPROM_PAGE_SNR_FILTER, filter.bytes(), filter.length() + 1);
  pageMask_ |= 1u << EEPROM_PAGE_SNR_FILTER;

  // Page 6: transmission interval and the wireless M-Bus radio.
  Teeprom_generator com;
  com.add_value(EE_GSM_INTERVAL, gsmInterval_);
  com.add_com_config("none", 0, 0, 0, 0, 0, 0, "wmbust1", 0);
  image.set_page_bytes(EEPROM_PAGE_COM, com.bytes(), com.length() + 1);
  pageMask_ |= 1u << EEPROM_PAGE_COM;

  image.dump_pages();
  return startOperation(kCmdConfigUpload);
}

// A non-zero value means the station ID is written to the identity page. kind chooses between a
// new key every time and a new key only when the device holds none. The key is created here,
// before any step runs, so a missing random source stops the operation before the device is
// touched.
bool Tmaster::start_key_mac(uint32_t value, uint8_t kind) {
  if (refused(true)) return true;
  keyValue_ = value;
  keyValueFlag_ = value != 0;
  keyAlways_ = kind == kKeyAlwaysNew;
  keyWhenNone_ = kind == kKeyNewWhenNone;
  if (keyAlways_ || keyWhenNone_) {
    // A device key is a secret: it comes from the operating system's
    // cryptographic source, never from the seeded program generator.
    if (osRandomBytes(key_.data(), key_.size())) {
      print_message2("ERROR : no random source for the key");
      return true;
    }
    hexDumpLabelled("KEY CREATED  ", key_.data(), key_.size(), 16);
  }
  return startOperation(kCmdKeyMac);
}

// ---------------------------------------------------------------------------
// Key and MAC states
// ---------------------------------------------------------------------------

void Tmaster::stateKeyMac() {
  switch (state) {
    case kKeyMacStart:
      // The identity page is read and rewritten only when a station ID or a key may go into it.
      // Otherwise the Step event skips straight to the MAC read.
      if (entry) postEvent(this, keyValueFlag_ || keyAlways_ || keyWhenNone_ ? kEventConnect : kEventStep);
      test(this, kEventConnect, kKeyMacReadPage);
      test(this, kEventStep, kKeyMacReadMac);
      test(this, SEQUENCE_EVENT_STOP, kCancelledState);
      break;
    case kKeyMacReadPage:
      if (entry) {
        // image_ is erased and copied over the module's image, so the read starts from a blank
        // image and only the identity page's bytes come from the device.
        image_.erase_image();
        image_.copy_to(module_.image());
        startStep(module_.start_eeprom_read(kIdentityPageMask));
      }
      // The page is built only on success, thanks to the && short-circuit. A page too long for the
      // write overrides the move to kKeyMacWritePage with kErrorState.
      if (test(&module_, SEQUENCE_SUCCESS, kKeyMacWritePage) && !buildIdentityPage()) nextState = kErrorState;
      moduleStep(-1, kKeyMacReadPageCancel);
      break;
    case kKeyMacWritePage:
      if (entry) {
        // builder_ holds what buildIdentityPage produced; its end marker is written with it.
        module_.image().set_page_bytes(EEPROM_PAGE_IDENTITY, builder_.bytes(), builder_.length() + 1);
        startStep(module_.start_eeprom_write(kIdentityPageMask));
      }
      moduleStep(kKeyMacReadMac, kKeyMacWritePageCancel);
      break;
    case kKeyMacReadMac:
      if (entry) {
        // Cleared first so a reply readMacAddress rejects leaves no earlier EUI to be recorded.
        eui_.fill(0);
        parameter_.fill(0);
        parameterLength_ = 0;
        startStep(module_.start_read_parameter(PARAMETER_MAC_ADDRESS, parameter_.data(), kParameterCapacity,
                                               &parameterLength_));
      }
      if (test(&module_, SEQUENCE_SUCCESS, kKeyMacReadBack)) readMacAddress();
      moduleStep(-1, kKeyMacReadMacCancel);
      break;
    case kKeyMacReadBack:
      if (entry) {
        // The identity page is read again after the write, so finishKeyMac records what the device
        // holds rather than what was sent.
        image_.erase_image();
        image_.copy_to(module_.image());
        startStep(module_.start_eeprom_read(kIdentityPageMask));
      }
      moduleStep(kKeyMacRecord, kKeyMacReadBackCancel);
      break;
    case kKeyMacRecord:
      if (entry) {
        // The record is written on entry, then the posted event moves the machine to kDone on the
        // next pass.
        finishKeyMac();
        postEvent(this, kEventKeyDone);
      }
      test(this, kEventKeyDone, kDone);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------
// Page building and export
// ---------------------------------------------------------------------------

void Tmaster::exportEeprom() {
  const Teeprom_configurer& image = module_.image();
  // rendered_ must be filled before the kind-specific export: exportDav parses it back rather than
  // reading the image.
  render_setup_xml(image, rendered_);
  logLines(rendered_);
  ui_->text_window_set(rendered_.c_str());
  switch (exportKind_) {
    case kExportCom:
      exportCom();
      break;
    case kExportRepeater:
      exportRepeater();
      break;
    case kExportDav:
      exportDav();
      break;
    default:
      break;
  }
}

void Tmaster::exportCom() {
  const Teeprom_configurer& image = module_.image();
  const unsigned page = EEPROM_PAGE_COM;
  uint32_t value = 0;
  Tmy_string text;
  uint8_t port = 0;
  auto showNumber = [this](const char* name, uint32_t number) {
    ui_->main_show_value(name, std::to_string(number).c_str());
  };
  // Each setting is logged and shown only when its element is found on the page; a missing one is
  // skipped without a message.
  if (read_u32(image, page, EE_GSM_INTERVAL, value)) {
    print_message2("GSM_INTERVAL = %d", value);
    showNumber("GSM_INTERVAL", value);
  }
  if (read_pin_text(image, page, EE_PIN_CODE, text)) {
    print_message2("PIN_CODE = %s", text);
    ui_->main_show_value("PIN_CODE", text.c_str());
  }
  if (read_port_text(image, page, EE_HTTP_HOST, text, port)) {
    print_message2("HTTP_HOST = %s, port=%d", text, port);
    ui_->main_show_value("HTTP_HOST", text.c_str());
    showNumber("HTTP_PORT", port);
  }
  struct Ttext_setting {
    uint8_t code;
    const char* name;
    const char* line;
  };
  static constexpr Ttext_setting kTexts[] = {
      {EE_HTTP_URL, "HTTP_URL", "HTTP_URL = %s"},
      {EE_GPRS_APN_USERNAME, "APN_USERNAME", "APN_USERNAME = %s"},
      {EE_GPRS_APN_PASSWORD, "APN_PASSWORD", "APN_PASSWORD = %s"},
      {EE_GPRS_APN_NAME, "APN", "APN = %s"},
      {EE_USERNAME, "USERNAME", "USERNAME = %s"},
      {EE_PASSWORD, "PASSWORD", "PASSWORD = %s"},
  };
  for (const Ttext_setting& setting : kTexts) {
    if (!read_text(image, page, setting.code, text)) continue;
    print_message2(setting.line, text);
    ui_->main_show_value(setting.name, text.c_str());
  }
  if (read_u32(image, page, EE_GPRS_MAX_DATA_SIZE, value)) {
    print_message2("GPRS_MAX_DATA_SIZE = %d", value);
    showNumber("GPRS_MAX_DATA_SIZE", value);
  }
  // The acquisition interval comes from the system page, not page 6.
  if (read_u32(image, EEPROM_PAGE_SYSTEM, EE_ACQ_INTERVAL0, value)) {
    print_message2("ACQ_INTERVAL = %d", value);
    showNumber("ACQ_INTERVAL", value);
  }
}

void Tmaster::exportRepeater() {
  const Teeprom_configurer& image = module_.image();
  uint32_t value = 0;
  if (read_u32(image, EEPROM_PAGE_SYSTEM, EE_ACQ_INTERVAL0, value)) {
    print_message2("ACQ_INTERVAL = %d", value);
    ui_->main_show_value("ACQ_INTERVAL", std::to_string(value).c_str());
  }
  if (read_sequence_timeout(image, EEPROM_PAGE_SEQUENCES, 0, value)) {
    print_message2("TIMEOUT = %d", value);
    ui_->main_show_value("TIMEOUT", std::to_string(value).c_str());
  }
  // Page 4 is where start_repeater_config_upload puts the SNR filter.
  if (read_snr_filter(image, EEPROM_PAGE_SNR_FILTER, value)) {
    print_message2("SNR_FILTER = %d", value);
    ui_->main_show_value("SNR_FILTER", std::to_string(value).c_str());
  }
}

void Tmaster::exportDav() {
  myXMLdocument document;
  // A non-zero parse result ends the export. Otherwise each CONFIGURATION child of the station is
  // handled by the page number in its value attribute.
  if (document.parseText(rendered_.c_str())) return;
  TxmlNode* station = document.findAbsolutePath("/STATIONS/STATION");
  for (TxmlNode* block = myXMLdocument::firstChildElement(station); block != nullptr;
       block = myXMLdocument::nextSiblingElement(block)) {
    if (!myXMLdocument::isNamed(block, "CONFIGURATION")) continue;
    const char* pageText = myXMLdocument::attribute(block, "value");
    int32_t page = -1;
    // A block without a readable page number is skipped; parseInt signals failure with a non-zero
    // result.
    if (pageText == nullptr || parseInt(pageText, page)) continue;
    if (page == 0) {
      TxmlNode* interval = myXMLdocument::findPath(block, "ACQ_INTERVAL0");
      const char* seconds = myXMLdocument::attribute(interval, "value");
      int32_t value = 0;
      if (seconds != nullptr && !parseInt(seconds, value)) ui_->dav_show_interval(value);
    } else if (page == 5) {
      // index runs across every M_BUS_FILTER of page 5, so rows are numbered 0, 1, 2… in document
      // order, whatever filter they belong to.
      int index = 0;
      for (TxmlNode* filter = myXMLdocument::firstChildElement(block); filter != nullptr;
           filter = myXMLdocument::nextSiblingElement(filter)) {
        if (!myXMLdocument::isNamed(filter, "M_BUS_FILTER")) continue;
        for (TxmlNode* row = myXMLdocument::firstChildElement(filter); row != nullptr;
             row = myXMLdocument::nextSiblingElement(row)) {
          if (!myXMLdocument::isNamed(row, "FILTER_BLOCK")) continue;
          ui_->dav_show_filter(index++, myXMLdocument::attributeOrEmpty(row, "position"),
                               myXMLdocument::attributeOrEmpty(row, "length"));
        }
      }
    } else if (page == 6) {
      TxmlNode* radio = myXMLdocument::findPath(block, "RADIO_CONFIG");
      // Pairs of RADIO_CONFIG attribute name and displayed label; only attributes present are
      // shown.
      static constexpr const char* kKeys[][2] = {
          {"appeui_hex", "APPEUI"},   {"netid_hex", "NETID"},     {"devaddr_hex", "DEVADDR"},
          {"nwkskey_hex", "NWKSKEY"}, {"appskey_hex", "APPSKEY"},
      };
      for (const auto& key : kKeys) {
        const char* hex = myXMLdocument::attribute(radio, key[0]);
        if (hex != nullptr) ui_->dav_show_key(key[1], hex);
      }
      const char* appKey = myXMLdocument::attribute(myXMLdocument::findPath(block, "APPKEY"), "value_hex");
      if (appKey != nullptr) ui_->dav_show_key("APPKEY", appKey);
      const char* otaa = myXMLdocument::attribute(myXMLdocument::findPath(block, "COM_CONFIG"), "option_radio_otaa");
      int32_t mode = 0;
      // The mode is shown only when option_radio_otaa parses as a number.
      if (otaa != nullptr && !parseInt(otaa, mode)) ui_->dav_show_activation(mode);
    }
  }
}

void Tmaster::readMacAddress() {
  // The reply is clamped to the buffer, and strnlen stops at the first NUL. The text must be
  // exactly kMacTextLength characters, or eui_ stays zeroed.
  const size_t length = std::min(parameterLength_, kParameterCapacity);
  const char* text = reinterpret_cast<const char*>(parameter_.data());
  if (strnlen(text, length) != kMacTextLength) return;
  // "70-B3-D5-E7-50-01": six pairs; the EUI puts FF FE between the maker's
  // half and the device's half.
  uint8_t mac[6] = {};
  // The copy ends the text at kMacTextLength. All six bytes must convert, so that
  // 70-B3-D5-E7-50-01 gives the EUI 70 B3 D5 FF FE E7 50 01.
  if (hexToBytes(mac, std::string(text, kMacTextLength).c_str(), sizeof mac) != sizeof mac) return;
  eui_ = {mac[0], mac[1], mac[2], 0xFF, 0xFE, mac[3], mac[4], mac[5]};
  hexDumpLabelled("MAC ADDR : ", eui_.data(), eui_.size(), 16);
}

void Tmaster::warnDropped(int pageNumber, const uint8_t* devicePage, const std::vector<size_t>& dropped) {
  for (const size_t at : dropped) {
    const uint8_t* element = devicePage + at;
    // A code below 0x80 is a block: code byte, length byte and data, so a length of 10 means 12
    // bytes. Higher codes are fixed-size value elements.
    const size_t size = element[0] < 0x80 ? element[1] + 2u : EEPROM_VALUE_ELEMENT_SIZE;
    const std::string named = elementName(element);
    print_message2("WARNING : page %d is full, the device's element %s (code %d, %d bytes) is not kept", pageNumber,
                   named.empty() ? "?" : named, element[0], size);
  }
}

bool Tmaster::buildIdentityPage() {
  // image_ keeps the page just read. The new page is built as the station ID, then the key when
  // chosen, then the device's other elements merged up to kIdentityPageLimit.
  module_.image().copy_to(image_);
  builder_.builder_init();
  if (keyValueFlag_) builder_.add_value(EE_STATION_ID, keyValue_);
  uint8_t oldKey[kKeyLength] = {};
  const size_t oldLength = read_bytes(image_, EEPROM_PAGE_IDENTITY, EE_KEY, oldKey, sizeof oldKey);
  // The device counts as having a key only when exactly kKeyLength bytes were read and at least
  // one is non-zero.
  const bool deviceHasKey =
      oldLength == kKeyLength && std::any_of(std::begin(oldKey), std::end(oldKey), [](uint8_t b) { return b != 0; });
  // keyAlways_ replaces any key; keyWhenNone_ adds one only when the device has none.
  if (keyAlways_ || (keyWhenNone_ && !deviceHasKey)) builder_.add_block(EE_KEY, key_.data(), key_.size());
  std::vector<size_t> dropped;
  builder_.merge_page(image_.page_bytes(EEPROM_PAGE_IDENTITY), EEPROM_IDENTITY_PAGE_CAPACITY, kIdentityPageLimit,
                      &dropped);
  warnDropped(EEPROM_PAGE_IDENTITY, image_.page_bytes(EEPROM_PAGE_IDENTITY), dropped);
  // The page and its end marker must fit the bytes the operation may write:
  // a page cut short would lose an element half-written.
  if (builder_.length() + 1 > kIdentityPageLimit) {
    print_message2("ERROR : identity page too long (%d bytes)", builder_.length() + 1);
    return false;
  }
  return true;
}

void Tmaster::finishKeyMac() {
  const Teeprom_configurer& image = module_.image();
  uint32_t serial = 0;
  // The result is ignored: without a station ID element the serial stays 0.
  read_u32(image, EEPROM_PAGE_IDENTITY, EE_STATION_ID, serial);
  uint8_t key[kKeyLength] = {};
  // The key and MAC states handle a short or missing key this way: a read under 16 bytes could
  // leave part of the buffer filled, so it is cleared entirely. The transaction then carries zeros
  // for the key.
  if (read_bytes(image, EEPROM_PAGE_IDENTITY, EE_KEY, key, sizeof key) < kKeyLength) {
    std::memset(key, 0, sizeof key);
    print_message2("COM_KEY not found ");
  }
  // The serial, the EUI from the MAC read (zeros if it was rejected) and the key read back are
  // stored in the transaction record.
  lastTransaction_ = write_transaction_key(serial, eui_.data(), key);
}
