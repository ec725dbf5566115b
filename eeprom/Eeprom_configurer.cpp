// Teeprom_configurer: the image and its pages (clearing, writing, counting,
// copying, looking values up) and the encoding of a station's CONFIGURATION
// blocks element by element through the element table. The attribute
// readings and block element builders are in eeprom/Eeprom_elements.cpp, the
// operations of acquisition sequences in eeprom/Eeprom_sequence_operations.cpp.
#include "eeprom/Eeprom_configurer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "eeprom/Eeprom_elements.h"

using namespace eeprom_elements;

namespace {

// ---- The element table --------------------------------------------------------------

enum class Tkind : uint8_t {
  // A value element whose 4 bytes are computed by sysctrlValue from the element.
  kSysctrl,
  kValue,           // value element, written only when `value` is readable
  kStationId,       // value element, default: the station id
  kPin,             // value element of 4 characters, default: the PIN text
  kValueOrZero,     // value element, default 0
  kSystemConfig,
  kComConfig,
  kRadioConfig,
  kKey,
  // Shares its code with the key kinds, yet is written as a stream block, not a fitted one.
  kTaskConfiguration,
  kObisFilter,
  kMbusFilter,
  kVifFilter,
  kDataFilter,      // a filter element given by its data bytes only
  kSnrText,
  kSnrList,
  kThresholdList,
  kAlarmInput,
  // Base code plus the sequence number 0..2; its operations are written straight into the page.
  kSequence,
  kString,
  kSmsTextFormat,
  kHttpHost,
  kGprsTcp,
  kServerIp,
  kEthernetIp,
  kSecurityConfig,
  kText,            // the characters of `value`, at most 255
};

// One row of the table; several names may share a kind and code, as ACQ_INTERVAL and ACQ_INTERVAL0
// do.
struct Telement_rule {
  const char* name;  // XML element name (exact)
  Tkind kind;        // how it is built and stored
  uint8_t code;      // element code (base code for ALARM_INPUT and sequences)
};

// Searched in order by findRule with exact, case-sensitive names; the numbered SMS_NUMBER and
// SMS_TEXT rows take consecutive codes counted from their first one.
const Telement_rule kElements[] = {
    {"SYSCTRL", Tkind::kSysctrl, EE_SYSCTRL},
    {"ACQ_INTERVAL0", Tkind::kValue, EE_ACQ_INTERVAL0},
    {"ACQ_INTERVAL", Tkind::kValue, EE_ACQ_INTERVAL0},
    {"GSM_INTERVAL", Tkind::kValue, EE_GSM_INTERVAL},
    {"GSM_DURATION", Tkind::kValue, EE_GSM_DURATION},
    {"ACQ_INTERVAL1", Tkind::kValue, EE_ACQ_INTERVAL1},
    {"ACQ_STEP", Tkind::kValue, EE_ACQ_INTERVAL1},
    {"GSM_SMS_DURATION", Tkind::kValue, EE_GSM_SMS_DURATION},
    {"GPRS_MAX_DATA_SIZE", Tkind::kValue, EE_GPRS_MAX_DATA_SIZE},
    {"GSM_STEP", Tkind::kValue, EE_GSM_STEP},
    {"STATION_ID", Tkind::kStationId, EE_STATION_ID},
    {"PIN_CODE", Tkind::kPin, EE_PIN_CODE},
    {"SECURITY_KEY_0", Tkind::kValueOrZero, EE_SECURITY_KEY_0},
    {"SECURITY_KEY_1", Tkind::kValueOrZero, EE_PIN_CODE},
    {"SECURITY_KEY_2", Tkind::kValueOrZero, EE_SECURITY_KEY_2},
    {"SYSTEM_CONFIG", Tkind::kSystemConfig, EE_SYSTEM_CONFIG},
    {"GSM_CONFIG", Tkind::kComConfig, EE_COM_CONFIG},
    {"COM_CONFIG", Tkind::kComConfig, EE_COM_CONFIG},
    {"RADIO_CONFIG", Tkind::kRadioConfig, EE_RADIO_CONFIG},
    {"COM_KEY", Tkind::kKey, EE_KEY},
    {"APPKEY", Tkind::kKey, EE_KEY},
    {"TASK_CONFIGURATION", Tkind::kTaskConfiguration, EE_KEY},
    {"OBIS_FILTER", Tkind::kObisFilter, EE_FILTER},
    {"M_BUS_FILTER", Tkind::kMbusFilter, EE_FILTER},
    {"VIF_FILTER", Tkind::kVifFilter, EE_FILTER},
    {"DATA_FILTER", Tkind::kDataFilter, EE_FILTER},
    {"SNR_TEXT", Tkind::kSnrText, EE_SNR_TEXT},
    {"SNR_LIST", Tkind::kSnrList, EE_SNR_LIST},
    {"SNR_VALUE_THRESHOLD_LIST", Tkind::kThresholdList, EE_SNR_VALUE_THRESHOLD_LIST},
    {"ALARM_INPUT", Tkind::kAlarmInput, EE_ALARM_INPUT_0},
    {"ACQUISITION_SEQUENCE", Tkind::kSequence, EE_SEQUENCE_0},
    {"STRING", Tkind::kString, EE_STRING},
    {"SMS_TEXT_FORMAT", Tkind::kSmsTextFormat, EE_SMS_TEXT_FORMAT},
    {"HTTP_HOST", Tkind::kHttpHost, EE_HTTP_HOST},
    {"GPRS_TCP", Tkind::kGprsTcp, EE_GPRS_TCP},
    {"SERVER_IP", Tkind::kServerIp, EE_SERVER_IP},
    {"ETHERNET_IP", Tkind::kEthernetIp, EE_ETHERNET_IP},
    {"SECURITY_CONFIG", Tkind::kSecurityConfig, EE_SECURITY_CONFIG},
    {"SMS_NUMBER", Tkind::kText, EE_SMS_NUMBER},
    {"PHONE_NUMBER", Tkind::kText, EE_PHONE_NUMBER},
    {"SMS_TEXT_ACQ", Tkind::kText, EE_SMS_TEXT_ACQ},
    {"SMS_TEXT_EOL", Tkind::kText, EE_SMS_TEXT_EOL},
    {"SMS_NUMBER_1", Tkind::kText, EE_SMS_NUMBER_1},
    {"SMS_NUMBER_2", Tkind::kText, EE_SMS_NUMBER_1 + 1},
    {"SMS_NUMBER_3", Tkind::kText, EE_SMS_NUMBER_1 + 2},
    {"SMS_NUMBER_4", Tkind::kText, EE_SMS_NUMBER_1 + 3},
    {"SMS_NUMBER_5", Tkind::kText, EE_SMS_NUMBER_1 + 4},
    {"SMS_NUMBER_6", Tkind::kText, EE_SMS_NUMBER_1 + 5},
    {"SMS_NUMBER_7", Tkind::kText, EE_SMS_NUMBER_1 + 6},
    {"SMS_TEXT_1", Tkind::kText, EE_SMS_TEXT_1},
    {"SMS_TEXT_2", Tkind::kText, EE_SMS_TEXT_1 + 1},
    {"SMS_TEXT_3", Tkind::kText, EE_SMS_TEXT_1 + 2},
    {"SMS_TEXT_4", Tkind::kText, EE_SMS_TEXT_1 + 3},
    {"GPRS_URL", Tkind::kText, EE_HTTP_URL},
    {"HTTP_URL", Tkind::kText, EE_HTTP_URL},
    {"USERNAME", Tkind::kText, EE_USERNAME},
    {"PASSWORD", Tkind::kText, EE_PASSWORD},
    {"GPRS_APN_USERNAME", Tkind::kText, EE_GPRS_APN_USERNAME},
    {"GPRS_APN_PASSWORD", Tkind::kText, EE_GPRS_APN_PASSWORD},
    {"GPRS_APN_NAME", Tkind::kText, EE_GPRS_APN_NAME},
};

// True for the elements stored as value elements (code and 4 bytes).
bool isValueKind(Tkind kind) {
  // Value kinds are never given by data_hex; each writes a code byte and four bytes, five in all.
  return kind == Tkind::kSysctrl || kind == Tkind::kValue || kind == Tkind::kStationId || kind == Tkind::kPin ||
         kind == Tkind::kValueOrZero;
}

// How a block element is stored in its page.
enum class Tstoring : uint8_t { kStream, kPatched, kFitted };

// Patched blocks write a 0 length byte and correct it once their data is in. Fitted blocks are
// left out whole unless they fit with the end marker. Stream blocks, the default for every kind
// not listed, write as far as the page allows and are cut there.
Tstoring storingOf(Tkind kind) {
  switch (kind) {
    case Tkind::kSystemConfig:
    case Tkind::kComConfig:
    case Tkind::kSequence:
      return Tstoring::kPatched;
    case Tkind::kRadioConfig:
    case Tkind::kKey:
    case Tkind::kObisFilter:
    case Tkind::kMbusFilter:
    case Tkind::kVifFilter:
    case Tkind::kDataFilter:
      return Tstoring::kFitted;
    default:
      return Tstoring::kStream;
  }
}

// Linear scan; null for a name not in the table, which encode_element reports as unknown.
const Telement_rule* findRule(const char* name) {
  for (const Telement_rule& rule : kElements) {
    if (std::strcmp(rule.name, name) == 0) return &rule;
  }
  return nullptr;
}

}  // namespace

// ---- Teeprom_configurer ---------------------------------------------------------------

Teeprom_configurer::Teeprom_configurer() { clear_image(); }

// Every byte becomes the end marker and none counts as written; page_ and the PIN text are kept.
void Teeprom_configurer::clear_image() {
  written_.fill(0);
  image_.fill(EEPROM_END);
  position_ = 0;
  overflow_ = 0;
}

void Teeprom_configurer::clear_page(uint8_t page) {
  // An out-of-range page is ignored; otherwise position_ and overflow_ are reset even though only
  // this page's bytes change.
  if (page >= EEPROM_PAGE_COUNT) return;
  const size_t start = page * EEPROM_PAGE_SIZE;
  std::fill_n(written_.begin() + start, EEPROM_PAGE_SIZE, 0);
  std::fill_n(image_.begin() + start, EEPROM_PAGE_SIZE, EEPROM_END);
  position_ = 0;
  overflow_ = 0;
}

// Unlike clear_image, every byte gets the erased mark, the page returns to 0 and the PIN text is
// reset.
void Teeprom_configurer::erase_image() {
  image_.fill(EEPROM_END);
  written_.fill(kMarkErased);
  position_ = 0;
  page_ = 0;
  overflow_ = 0;
  pin_text_.format("7462");
}

void Teeprom_configurer::set_page(uint8_t page) {
  // An out-of-range page leaves the current page unchanged.
  if (page < EEPROM_PAGE_COUNT) page_ = page;
}

void Teeprom_configurer::set_position(size_t position) {
  // Clamped to the current page's capacity before being narrowed to a byte.
  position_ = static_cast<uint8_t>(std::min(position, capacity()));
}

void Teeprom_configurer::write_byte(uint8_t byte) {
  // At or past capacity the byte is dropped and position_ stays put, so it never passes capacity
  // here; overflow_ and cut_ record the loss.
  if (position_ >= capacity()) {
    overflow_ = 1;
    cut_ = true;
    return;
  }
  const size_t index = page_ * EEPROM_PAGE_SIZE + position_;
  image_[index] = byte;
  written_[index] = kMarkWritten;
  ++position_;
}

void Teeprom_configurer::write_u32(uint32_t value) {
  // All or nothing: with 3 bytes left, none of the 4 is written. Bytes go most significant first,
  // so 900 becomes 00 00 03 84.
  if (position_ + 4u > capacity()) {
    overflow_ = 1;
    cut_ = true;
    return;
  }
  write_byte(static_cast<uint8_t>(value >> 24));
  write_byte(static_cast<uint8_t>(value >> 16));
  write_byte(static_cast<uint8_t>(value >> 8));
  write_byte(static_cast<uint8_t>(value));
}

int Teeprom_configurer::patch_byte(size_t position, uint8_t byte) {
  // Rewrites an earlier byte without moving position_; outside capacity it returns 1 and leaves
  // overflow_ alone.
  if (position >= capacity()) return 1;
  const size_t index = page_ * EEPROM_PAGE_SIZE + position;
  image_[index] = byte;
  written_[index] = kMarkWritten;
  return 0;
}

size_t Teeprom_configurer::remaining_space() const {
  // Gives 0 rather than an underflow when position_ is at or past capacity.
  return position_ < capacity() ? capacity() - position_ : 0;
}

void Teeprom_configurer::append_value(uint8_t page, uint8_t code, uint32_t value) {
  // Makes page the current page and writes byte by byte from the current position_, so a value may
  // be written in part where write_u32 would write none.
  if (page >= EEPROM_PAGE_COUNT) return;
  page_ = page;
  write_byte(code);
  for (int shift = 24; shift >= 0; shift -= 8) write_byte(static_cast<uint8_t>(value >> shift));
}

void Teeprom_configurer::append_bytes(uint8_t page, const uint8_t* bytes, size_t length) {
  // Changes the current page and writes from position_ on; bytes past capacity are dropped with
  // overflow_ raised.
  if (page >= EEPROM_PAGE_COUNT || bytes == nullptr) return;
  page_ = page;
  for (size_t i = 0; i < length; ++i) write_byte(bytes[i]);
}

void Teeprom_configurer::set_page_bytes(uint8_t page, const uint8_t* bytes, size_t length) {
  // A null pointer is accepted only with length 0, which just clears the page's written marks.
  if (page >= EEPROM_PAGE_COUNT || (bytes == nullptr && length > 0)) return;
  length = std::min(length, EEPROM_PAGE_SIZE);
  const size_t start = page * EEPROM_PAGE_SIZE;
  // Bytes past length keep their earlier image content but are no longer counted; position_ and
  // page_ are untouched.
  if (length > 0) std::memcpy(image_.data() + start, bytes, length);
  std::fill_n(written_.begin() + start, length, kMarkWritten);
  std::fill_n(written_.begin() + start + length, EEPROM_PAGE_SIZE - length, 0);
}

size_t Teeprom_configurer::update_bytes(size_t offset, const uint8_t* bytes, uint8_t count) {
  // offset is absolute in the image, so the copy may cross pages; it is clipped at the image end:
  // offset 2040 with count 20 copies 8 bytes.
  if (bytes == nullptr || offset >= EEPROM_IMAGE_SIZE) return 0;
  const size_t n = std::min<size_t>(count, EEPROM_IMAGE_SIZE - offset);
  std::memcpy(image_.data() + offset, bytes, n);
  std::fill_n(written_.begin() + offset, n, kMarkWritten);
  return n;
}

size_t Teeprom_configurer::page_byte_count(unsigned page) const {
  // Page 255 is read as page 0; a byte counts wherever it lies in the page if it is marked, not
  // only within a leading run.
  if (page == 255) page = 0;
  if (page >= EEPROM_PAGE_COUNT) return 0;
  const auto begin = written_.begin() + page * EEPROM_PAGE_SIZE;
  return static_cast<size_t>(std::count_if(begin, begin + EEPROM_PAGE_SIZE, [](uint8_t m) { return m != 0; }));
}

void Teeprom_configurer::copy_to(Teeprom_configurer& other) const {
  // Copying onto itself does nothing; station_id_, sequence_mode_, cut_ and the report are not
  // copied.
  if (&other == this) return;
  other.image_ = image_;
  other.written_ = written_;
  other.overflow_ = overflow_;
  other.pin_text_.assign(pin_text_);
  other.position_ = position_;
  other.page_ = page_;
}

void Teeprom_configurer::dump_pages() const {
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
    const size_t count = page_byte_count(page);
    print_message2("EEPROM dump - Page %d : %d bytes --------", page, count);
    const uint8_t* bytes = page_bytes(page);
    // The first count bytes of the page are shown, as many as are marked.
    hexDump(bytes, count, 16);
    if (count == 0) continue;
    uint8_t sum = 0;
    // An 8-bit sum: 85 00 00 03 84 FF adds up to 523, printed as 11.
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    print_message2("Checksum = %d", sum);
  }
}

bool Teeprom_configurer::find_value(uint8_t code, uint32_t& value) const {
  value = 0;
  // Only codes of value elements are looked for; value is 0 whenever false is returned.
  if (eepromElementClass(code) != Teeprom_element_class::kValue) return false;
  // Pages are searched in order, so the lowest page holding the code gives the value.
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
    const uint8_t* bytes = page_bytes(page);
    const size_t position = eepromFindElement(bytes, code, page_capacity(page));
    // The value must lie inside the page.
    if (position == 255 || position + EEPROM_VALUE_ELEMENT_SIZE > EEPROM_PAGE_SIZE) continue;
    // The four bytes after the code, most significant first.
    value = readU32BE(bytes + position + 1);
    return true;
  }
  return false;
}

// ---- Encoding ----------------------------------------------------------------------------

int Teeprom_configurer::configure_station(TxmlNode* station, int32_t stationId, const char* pin,
                                          uint8_t sequenceMode) {
  // A null station returns 1 before any state changes.
  if (station == nullptr) return 1;
  const Treport_scope scope(report_);
  // Kept for STATION_ID elements without a readable value.
  station_id_ = static_cast<uint32_t>(stationId);
  pin_text_.format("%s", pin != nullptr ? pin : "");
  sequence_mode_ = sequenceMode;
  // The image is cleared for every station, and encoding starts on page 0.
  clear_image();
  page_ = 0;
  // Offset of the end marker that closes each page's stream so far (-1: no
  // block has closed it), so that another block of the same page continues
  // the stream over it: the device stops reading at the first end marker.
  std::array<int, EEPROM_PAGE_COUNT> endMarker;
  endMarker.fill(-1);
  int result = 0;
  for (TxmlNode* block = X::firstChildElement(station); block != nullptr; block = X::nextSiblingElement(block)) {
    if (!X::isNamed(block, "CONFIGURATION")) continue;
    int32_t page = page_;
    // Without a readable value the block keeps the page of the block before, page 0 for the first.
    readInt(block, "value", page, kAnyInt, "the page of the block before is used");
    if (page < 0 || page >= static_cast<int32_t>(EEPROM_PAGE_COUNT)) {
      print_message2("ERROR : Erroneous CONFIGURATION value=\"%d\"", page);
      warn(block, "value", "outside 0..7, the block is left out");
      // Result bits are ORed, so the final code tells which kinds of failure occurred.
      result |= kRefused;
      continue;
    }
    page_ = static_cast<uint8_t>(page);
    const size_t count = page_byte_count(page_);
    if (count > 0) {
      print_message2("NOTE  : second CONFIGURATION block for page %d: its elements continue the page", page);
    }
    // If the page's last block ended with a marker at offset 5, the next block continues at 5 and
    // overwrites it. Otherwise writing resumes after the marked bytes, which is capacity when the
    // previous block filled the page.
    set_position(endMarker[page_] >= 0 ? static_cast<size_t>(endMarker[page_]) : count);
    bool ended = false;
    result |= encode_block(block, ended);
    // ended is false when the marker did not fit; the next block of this page then starts at the
    // full count and finds no room.
    endMarker[page_] = ended ? position_ - 1 : -1;
  }
  return result;
}

// Encodes one block at the current page and position, without clearing the image; whether its
// marker fitted is not kept.
int Teeprom_configurer::configure_page(TxmlNode* block) {
  const Treport_scope scope(report_);
  bool ended = false;
  return encode_block(block, ended);
}

void Teeprom_configurer::warn_page_full(TxmlNode* first) const {
  for (TxmlNode* node = first; node != nullptr; node = X::nextSiblingElement(node)) {
    // One warning for each element from first to the block's end.
    warn(node, nullptr, "left out: page " + std::to_string(page_) + " is full");
  }
}

int Teeprom_configurer::encode_block(TxmlNode* block, bool& ended) {
  int result = 0;
  for (TxmlNode* child = X::firstChildElement(block); child != nullptr; child = X::nextSiblingElement(child)) {
    // Once the page is full, the remaining elements are all warned about and skipped.
    if (position_ >= capacity()) {
      warn_page_full(child);
      break;
    }
    // cut_ is cleared before each element so the cut warning names only the element that lost
    // bytes.
    cut_ = false;
    result |= encode_element(child);
    if (cut_) {
      warn(child, nullptr,
           "does not fit in page " + std::to_string(page_) + " (" + std::to_string(capacity()) +
               " bytes): it is cut");
    }
  }
  // Checked before the marker is written: true only when a byte is left for it.
  ended = position_ < capacity();
  cut_ = false;
  // Always attempted; on a full page write_byte drops it and raises cut_.
  write_byte(EEPROM_END);
  if (cut_) warn(block, nullptr, "page " + std::to_string(page_) + " is full: its end marker does not fit");
  if (position_ > capacity()) {
    position_ = static_cast<uint8_t>(capacity());
    overflow_ = 1;
  }
  // overflow_ stays raised until the image or page is cleared, so after one overflow every later
  // block of configure_station also reports kOverflow.
  if (overflow_ != 0) {
    print_message2("ERROR : EEPROM configuration Overflow (configuration trop longue)");
    result |= kOverflow;
  }
  return result;
}

void Teeprom_configurer::write_value(uint8_t code, uint32_t value) {
  write_byte(code);
  // If only the code byte fits, it is written alone and write_u32 writes none of the value.
  write_u32(value);
}

void Teeprom_configurer::write_block(uint8_t code, const uint8_t* data, size_t length) {
  write_byte(code);
  // Data longer than a length byte can tell never fits in a page: such an
  // element raises the overflow whatever its length byte says.
  write_byte(static_cast<uint8_t>(std::min<size_t>(length, 255)));
  // The length byte keeps the full length even when data bytes are cut: with 8 bytes left, an
  // element of 10 data bytes stores its code, length 10 and 6 data bytes.
  const size_t kept = std::min(length, Telement_data::kCapacity);
  for (size_t i = 0; i < kept; ++i) write_byte(data[i]);
  // Data beyond the builder's capacity is never written and counts as an overflow.
  if (length > kept) {
    overflow_ = 1;
    cut_ = true;
  }
}

void Teeprom_configurer::write_patched_block(uint8_t code, const uint8_t* data, size_t length) {
  // The overflow flag may already be raised by an earlier block; the length
  // byte depends only on whether this element's own bytes all fitted.
  const uint8_t before = overflow_;
  overflow_ = 0;
  write_byte(code);
  const size_t lengthPosition = position_;
  write_byte(0);
  const size_t kept = std::min(length, Telement_data::kCapacity);
  for (size_t i = 0; i < kept; ++i) write_byte(data[i]);
  if (length > kept) {
    overflow_ = 1;
    cut_ = true;
  }
  // With 3 data bytes written after the length byte at p, position_ is p + 4 and the length
  // becomes 3; a cut element keeps length 0.
  if (overflow_ == 0) patch_byte(lengthPosition, static_cast<uint8_t>(position_ - lengthPosition - 1));
  // The earlier overflow is restored along with this element's.
  overflow_ |= before;
}

void Teeprom_configurer::write_fitted_block(uint8_t code, const uint8_t* data, size_t length) {
  // The element takes length + 2 bytes and needs one more for the end marker: 10 data bytes are
  // written with 13 left and left out with 12.
  if (remaining_space() <= length + 2) {
    warn(element_, nullptr,
         "left out: it needs " + std::to_string(length + 2) + " bytes and the end marker, page " +
             std::to_string(page_) + " has " + std::to_string(remaining_space()) + " left");
    return;
  }
  write_byte(code);
  write_byte(static_cast<uint8_t>(length));
  for (size_t i = 0; i < length; ++i) write_byte(data[i]);
}

int Teeprom_configurer::encode_element(TxmlNode* element) {
  const char* name = X::name(element);
  const Telement_rule* rule = findRule(name);
  // Kept so that write_fitted_block can name the element in its warning.
  element_ = element;
  if (rule == nullptr) {
    print_message2("ERROR : Teeprom_configurer, unknown element \"%s\"", name);
    warn(element, nullptr, "unknown element, left out");
    // In this method only unknown elements and refused sequences add kRefused; other bad values
    // are warned about and return 0.
    return kRefused;
  }
  Telement_data d;
  int32_t number = 0;
  // A block element may be given by its data bytes (data_hex), as rendered
  // from a device's image for content its attributes cannot express: the
  // bytes are stored as they stand, by the element's storing rule.
  if (!isValueKind(rule->kind) && rule->kind != Tkind::kSequence && X::attribute(element, "data_hex") != nullptr) {
    uint8_t code = rule->code;
    if (rule->kind == Tkind::kAlarmInput) {
      const int32_t input = intOr(element, "value", 0);
      if (input < 0 || input > 3) {
        print_message2("ERROR : Erroneous ALARM_INPUT value=\"%d\"", input);
        warn(element, "value", "outside 0..3, the element is left out");
        return 0;
      }
      // An input of 2 gives the base code plus 2.
      code = static_cast<uint8_t>(code + input);
    }
    uint8_t bytes[255];
    // The number of bytes readHex reports, at most 255, sets the data length.
    d.add_bytes(bytes, readHex(element, "data_hex", bytes, sizeof bytes));
    switch (storingOf(rule->kind)) {
      case Tstoring::kPatched:
        write_patched_block(code, d.data(), d.length());
        break;
      case Tstoring::kFitted:
        write_fitted_block(code, d.data(), d.length());
        break;
      case Tstoring::kStream:
        write_block(code, d.data(), d.length());
        break;
    }
    return 0;
  }
  switch (rule->kind) {
    case Tkind::kSysctrl:
      write_value(rule->code, sysctrlValue(element));
      return 0;
    case Tkind::kValue:
      // A missing value is warned about here and nothing is written; an unreadable one writes
      // nothing either.
      if (readInt(element, "value", number, kAnyInt, "the element is left out")) {
        write_value(rule->code, static_cast<uint32_t>(number));
      } else if (X::attribute(element, "value") == nullptr) {
        warn(element, "value", "missing, the element is left out");
      }
      return 0;
    case Tkind::kStationId: {
      uint32_t id = station_id_;
      const std::string fallback = "the station id " + std::to_string(station_id_) + " is stored";
      // A readable value overrides the station id; test station 12 with an empty STATION_ID stores
      // 00 00 00 0C.
      if (readInt(element, "value", number, kAnyInt, fallback.c_str())) id = static_cast<uint32_t>(number);
      write_value(rule->code, id);
      return 0;
    }
    case Tkind::kPin: {
      // value_hex gives the 4 bytes themselves (bytes that are no text).
      uint8_t pin[4] = {0, 0, 0, 0};
      bool exact = false;
      // When readHex reports exact, the hex bytes are stored and no text is read.
      readHex(element, "value_hex", pin, sizeof pin, &exact, true);
      const char* text = exact ? nullptr : readText(element, "value", 4, "the station's PIN is stored");
      if (text == nullptr) {
        text = pin_text_.c_str();
        if (!exact && std::strlen(text) > 4) {
          warn(element, nullptr,
               "the station's PIN has " + std::to_string(std::strlen(text)) +
                   " characters: only the first 4 are stored");
        }
      }
      // Text shorter than 4 leaves the remaining bytes 0: "12" stores 31 32 00 00.
      for (size_t i = 0; i < 4 && !exact && text[i] != '\0'; ++i) pin[i] = static_cast<uint8_t>(text[i]);
      write_value(rule->code, readU32BE(pin));
      return 0;
    }
    case Tkind::kValueOrZero: {
      int32_t value = 0;
      // value starts at 0, which is stored unless readInt sets another.
      readInt(element, "value", value, kAnyInt, "0 is stored");
      write_value(rule->code, static_cast<uint32_t>(value));
      return 0;
    }
    case Tkind::kSystemConfig:
      buildSystemConfig(element, d);
      write_patched_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kComConfig:
      buildComConfig(element, d);
      write_patched_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kRadioConfig:
      buildRadioConfig(element, d);
      write_fitted_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kKey:
      buildKey(element, d);
      write_fitted_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kTaskConfiguration:
      buildTaskConfiguration(element, d);
      // Written by the stream rule at the end of the switch.
      break;
    case Tkind::kObisFilter:
      buildObisFilter(element, d);
      write_fitted_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kMbusFilter:
      buildMbusFilter(element, d);
      write_fitted_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kVifFilter:
      buildVifFilter(element, d);
      write_fitted_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kDataFilter:
      // Without data_hex a DATA_FILTER has no data: only its code and a zero length byte are
      // written, and only when 3 bytes remain.
      write_fitted_block(rule->code, d.data(), d.length());
      return 0;
    case Tkind::kSnrText:
      buildSnrText(element, d);
      break;
    case Tkind::kSnrList:
      buildSnrList(element, d);
      break;
    case Tkind::kThresholdList:
      buildThresholdList(element, d);
      break;
    case Tkind::kAlarmInput: {
      const int32_t input = intOr(element, "value", 0);
      if (input < 0 || input > 3) {
        print_message2("ERROR : Erroneous ALARM_INPUT value=\"%d\"", input);
        warn(element, "value", "outside 0..3, the element is left out");
        // An input outside 0..3 writes nothing but does not fail the encoding.
        return 0;
      }
      buildAlarmInput(element, d);
      write_block(static_cast<uint8_t>(rule->code + input), d.data(), d.length());
      return 0;
    }
    case Tkind::kSequence: {
      const int32_t sequence = intOr(element, "value", 0);
      if (sequence < 0 || sequence > 2) {
        print_message2("ERROR : Erroneous acquisition sequence number %d", sequence);
        warn(element, "value", "outside 0..2, the sequence is left out");
        return 0;
      }
      // Patched like SYSTEM_CONFIG, but the operations are written straight
      // into the page.
      const uint8_t before = overflow_;
      overflow_ = 0;
      write_byte(static_cast<uint8_t>(rule->code + sequence));
      const size_t lengthPosition = position_;
      write_byte(0);
      const bool refused = encode_operations(element);
      // A sequence read from a device without its closing 0 byte (as page
      // builders write it) is rendered with terminator="none".
      if (!is(element, "terminator", "none")) write_byte(SEQ_END);
      if (overflow_ == 0) patch_byte(lengthPosition, static_cast<uint8_t>(position_ - lengthPosition - 1));
      overflow_ |= before;
      // Refused operations fail the encoding, as the legacy set's TIMEOUT does in the tests.
      return refused ? kRefused : 0;
    }
    case Tkind::kString:
      buildString(element, d);
      break;
    case Tkind::kSmsTextFormat:
      buildSmsTextFormat(element, d);
      break;
    case Tkind::kHttpHost:
      buildHttpHost(element, d);
      break;
    case Tkind::kGprsTcp:
      buildGprsTcp(element, d);
      break;
    case Tkind::kServerIp:
      buildServerIp(element, d);
      break;
    case Tkind::kEthernetIp:
      buildEthernetIp(element, d);
      break;
    case Tkind::kSecurityConfig:
      buildSecurityConfig(element, d);
      break;
    case Tkind::kText:
      // At most 255 characters; nothing is written when addTextBytes fails, with a warning only
      // when value is missing.
      if (!addTextBytes(element, "value", 255, d)) {
        if (X::attribute(element, "value") == nullptr) warn(element, "value", "missing, the element is left out");
        return 0;
      }
      break;
  }
  // Every kind that breaks out of the switch is stored by the stream rule.
  write_block(rule->code, d.data(), d.length());
  return 0;
}
