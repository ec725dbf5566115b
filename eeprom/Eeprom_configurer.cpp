#include "eeprom/Eeprom_configurer.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "eeprom/Eeprom_report.h"

namespace {

using X = myXMLdocument;

// ---- The report ----------------------------------------------------------------

// The report of the encoding under way on this thread (null: none). Set by
// Treport_scope for the length of configure_station and configure_page, so
// that the attribute readings below, which every builder uses, tell it what
// they could not take as written.
thread_local Tconfigure_report* tReport = nullptr;

// Makes `report` the current one while it lives (null: no report).
class Treport_scope {
 public:
  explicit Treport_scope(Tconfigure_report* report) : saved_(tReport) { tReport = report; }
  ~Treport_scope() { tReport = saved_; }
  Treport_scope(const Treport_scope&) = delete;
  Treport_scope& operator=(const Treport_scope&) = delete;

 private:
  Tconfigure_report* saved_;  // the report current before
};

// Tells the report (when there is one) what became of an attribute (null:
// of the element).
void warn(const TxmlNode* node, const char* attribute, const std::string& message) {
  if (tReport != nullptr) tReport->add(node, attribute, message);
}

// ---- Attribute readings ------------------------------------------------------

// The values a number field keeps: those outside [low, high] lose their
// high bits (only the low `bits` bits are stored). bits 32: every value
// read is kept.
struct Trange {
  int64_t low;
  int64_t high;
  unsigned bits;
};
constexpr Trange kAnyInt{INT32_MIN, INT32_MAX, 32};
constexpr Trange kAnyUint{0, UINT32_MAX, 32};
constexpr Trange kBit{0, 1, 1};
constexpr Trange kTwoBits{0, 3, 2};
constexpr Trange kThreeBits{0, 7, 3};
constexpr Trange kNibble{0, 15, 4};
constexpr Trange kFiveBits{0, 31, 5};
constexpr Trange kSixBits{0, 63, 6};
constexpr Trange kSevenBits{0, 127, 7};
constexpr Trange kByte{0, 255, 8};
// A byte given signed or unsigned (a time zone of -1 or 255 is 0xFF).
constexpr Trange kEitherByte{-128, 255, 8};
constexpr Trange kWord{0, 65535, 16};

bool hasDigit(const char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= '0' && *text <= '9') return true;
  }
  return false;
}

// A number attribute that could not be read: a number too large for 32
// bits, or not a number at all.
void warnNotANumber(TxmlNode* node, const char* name, const char* text, bool isSigned, const char* consequence) {
  const bool digitsOnly = hasDigit(text) && std::strspn(text, "0123456789+- \t") == std::strlen(text);
  std::string message = !digitsOnly ? "not a number"
                        : isSigned  ? "outside -2147483648..2147483647"
                                    : "outside 0..4294967295";
  warn(node, name, message + ", " + consequence);
}

void checkRange(TxmlNode* node, const char* name, int64_t value, const Trange& range) {
  if (range.bits >= 32 || (value >= range.low && value <= range.high)) return;
  warn(node, name,
       "outside " + std::to_string(range.low) + ".." + std::to_string(range.high) + ": only its low " +
           std::to_string(range.bits) + (range.bits == 1 ? " bit is stored" : " bits are stored"));
}

// Signed decimal; false (out unchanged) when absent or not a number (the
// report is told, with what then happens: `consequence`). A value outside
// `range` is read as it is and reported.
bool readInt(TxmlNode* node, const char* name, int32_t& out, const Trange& range = kAnyInt,
             const char* consequence = "ignored") {
  const char* text = X::attribute(node, name);
  int32_t value = 0;
  if (text == nullptr) return false;
  if (!hasDigit(text) || parseInt(text, value)) {
    warnNotANumber(node, name, text, true, consequence);
    return false;
  }
  checkRange(node, name, value, range);
  out = value;
  return true;
}

int32_t intOr(TxmlNode* node, const char* name, int32_t fallback, const Trange& range = kAnyInt) {
  int32_t value = fallback;
  readInt(node, name, value, range);
  return value;
}

// Unsigned decimal; as readInt.
bool readUint(TxmlNode* node, const char* name, uint32_t& out, const Trange& range = kAnyUint,
              const char* consequence = "ignored") {
  const char* text = X::attribute(node, name);
  uint32_t value = 0;
  if (text == nullptr) return false;
  if (!hasDigit(text) || parseUnsigned(text, value)) {
    warnNotANumber(node, name, text, false, consequence);
    return false;
  }
  checkRange(node, name, value, range);
  out = value;
  return true;
}

uint32_t uintOr(TxmlNode* node, const char* name, uint32_t fallback, const Trange& range = kAnyUint) {
  uint32_t value = fallback;
  readUint(node, name, value, range);
  return value;
}

// Decimal floating point; false (out unchanged) when absent or not a number
// (reported with `consequence`).
bool readReal(TxmlNode* node, const char* name, double& out, const char* consequence = "ignored") {
  const char* text = X::attribute(node, name);
  double value = 0;
  if (text == nullptr) return false;
  if (!hasDigit(text) || parseDouble(text, value) || !std::isfinite(value)) {
    warn(node, name, std::string("not a number, ") + consequence);
    return false;
  }
  out = value;
  return true;
}

// The attribute text when present and at most maxChars long; null otherwise
// (a longer text is reported with `consequence`).
const char* readText(TxmlNode* node, const char* name, size_t maxChars, const char* consequence = "ignored") {
  const char* text = X::attribute(node, name);
  if (text == nullptr) return nullptr;
  if (std::strlen(text) > maxChars) {
    warn(node, name, "longer than " + std::to_string(maxChars) + " characters, " + consequence);
    return nullptr;
  }
  return text;
}

// Characters of a hex text that group its digits and are skipped without a
// word: blanks, ':' and '-'.
bool isHexSeparator(char c) { return c == ' ' || c == '\t' || c == ':' || c == '-'; }

// Reports what hexToBytes would do to a hex text that it does not take as
// written: characters that are neither hex digits nor separators (skipped),
// an unpaired last digit (dropped), more bytes than `max` (cut) and, for a
// key of fixed length (`exact`), fewer bytes than `max` (0 bytes added).
void checkHex(TxmlNode* node, const char* name, const char* text, size_t max, bool exact) {
  size_t digits = 0;
  bool stray = false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (std::isxdigit(static_cast<unsigned char>(*p))) {
      ++digits;
    } else if (!isHexSeparator(*p)) {
      stray = true;
    }
  }
  if (stray) warn(node, name, "holds characters that are not hex digits: they are skipped");
  if (digits % 2 != 0) warn(node, name, "odd number of hex digits: the last one is dropped");
  const size_t bytes = digits / 2;
  if (bytes > max) {
    warn(node, name, std::to_string(bytes) + " bytes: only the first " + std::to_string(max) + " are stored");
  } else if (exact && bytes < max) {
    warn(node, name,
         std::to_string(bytes) + " bytes where " + std::to_string(max) + " are expected: the missing ones are 0");
  }
}

// Pairs of hex digits into buffer (at most max bytes). Returns the number of
// bytes; present tells whether the attribute exists. `exact`: the value
// must have max bytes (a key); a shorter one is reported.
size_t readHex(TxmlNode* node, const char* name, uint8_t* buffer, size_t max, bool* present = nullptr,
               bool exact = false) {
  const char* text = X::attribute(node, name);
  if (present != nullptr) *present = text != nullptr;
  if (text == nullptr) return 0;
  checkHex(node, name, text, max, exact);
  return hexToBytes(buffer, text, max);
}

// parseHex of at most maxDigits characters of the attribute, reporting
// characters that are not hex digits (counted as 0) and digits beyond
// maxDigits (not read).
uint32_t readHexDigits(TxmlNode* node, const char* name, const char* text, int maxDigits) {
  uint32_t value = 0;
  if (parseHex(text, value, maxDigits)) warn(node, name, "holds characters that are not hex digits: read as 0");
  if (std::strlen(text) > static_cast<size_t>(maxDigits)) {
    warn(node, name, "only the first " + std::to_string(maxDigits) + " characters are read");
  }
  return value;
}

// True when the attribute equals the word, ASCII case ignored.
bool is(TxmlNode* node, const char* name, const char* word) { return X::attributeEquals(node, name, word); }

// Index of the attribute's word in words (compared without case), or -1.
template <size_t N>
int wordIndex(TxmlNode* node, const char* name, const char* const (&words)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (is(node, name, words[i])) return static_cast<int>(i);
  }
  return -1;
}

// Reports a keyword attribute whose value is none of `words` (case ignored),
// saying what it is taken as. Returns the word's index, -1 when absent or
// unknown.
template <size_t N>
int keyword(TxmlNode* node, const char* name, const char* const (&words)[N], const char* takenAs) {
  if (X::attribute(node, name) == nullptr) return -1;
  const int i = wordIndex(node, name, words);
  if (i < 0) warn(node, name, std::string("unknown keyword, ") + takenAs);
  return i;
}

// An on/off switch: "on" sets it; anything but "off" is reported.
bool isOn(TxmlNode* node, const char* name) {
  static const char* const kWords[] = {"on", "off"};
  return keyword(node, name, kWords, "taken as off") == 0;
}

// The IEEE 754 single nearest to d, as its 32-bit pattern; values beyond the
// single range give an infinity.
uint32_t floatBits(double d) {
  float f;
  if (std::isnan(d)) {
    f = std::nanf("");
  } else if (d > FLT_MAX) {
    f = HUGE_VALF;
  } else if (d < -FLT_MAX) {
    f = -HUGE_VALF;
  } else {
    f = static_cast<float>(d);
  }
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

// Low 8 bits of d truncated toward zero (0 for a value that is not finite).
uint8_t lowByteOfTruncated(double d) {
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 256.0);
  if (m < 0) m += 256.0;
  return static_cast<uint8_t>(m);
}

// 8 lowest decimal digits of n as packed BCD, most significant digit in the
// high nibble of the result's high byte.
uint32_t toBcd8(uint32_t n) {
  uint32_t bcd = 0;
  for (int digit = 0; digit < 8; ++digit) {
    bcd |= (n % 10) << (4 * digit);
    n /= 10;
  }
  return bcd;
}

// Up to `most` decimal numbers separated by any non-digit character. Returns
// how many were found; the numbers keep their low 32 bits.
size_t splitNumbers(const char* text, uint32_t* numbers, size_t most) {
  size_t count = 0;
  bool inNumber = false;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (!inNumber) {
        if (count == most) break;
        numbers[count++] = 0;
        inNumber = true;
      }
      numbers[count - 1] = numbers[count - 1] * 10u + static_cast<uint32_t>(*p - '0');
    } else {
      inNumber = false;
    }
  }
  return count;
}

// Reports an address attribute that is not four numbers of 0..255 (the
// encoder takes up to four numbers, missing ones 0, each number's low 8
// bits).
void checkIpv4(TxmlNode* node, const char* name, const char* text) {
  uint32_t n[64];
  const size_t count = splitNumbers(text, n, 64);
  const bool wide = std::any_of(n, n + std::min<size_t>(count, 4), [](uint32_t v) { return v > 255; });
  if (count != 4 || wide) warn(node, name, "not an IPv4 address (four numbers of 0..255): stored as read");
}

// A dotted address read as up to four numbers, first number first; missing
// ones are 0 ("10.1" gives 10.1.0.0).
uint32_t ipv4Sequential(TxmlNode* node, const char* name, const char* text) {
  checkIpv4(node, name, text);
  uint32_t n[4] = {0, 0, 0, 0};
  splitNumbers(text, n, 4);
  return (n[0] & 0xFF) << 24 | (n[1] & 0xFF) << 16 | (n[2] & 0xFF) << 8 | (n[3] & 0xFF);
}

// A dotted address accumulated so that the last number is the last byte
// ("10.1" gives 0.0.10.1).
uint32_t ipv4Accumulated(TxmlNode* node, const char* name, const char* text) {
  checkIpv4(node, name, text);
  uint32_t value = 0;
  uint32_t n[64];
  const size_t count = splitNumbers(text, n, 64);
  for (size_t i = 0; i < count; ++i) value = value << 8 | (n[i] & 0xFF);
  return value;
}

// Variable names of the legacy variable operations.
uint8_t variableNumber(TxmlNode* node, const char* name) {
  static const char* const kNames[] = {"var0", "var1", "var2", "var3", "modbus_address"};
  const int i = keyword(node, name, kNames, "var0 is used");
  return i > 0 && i < 4 ? static_cast<uint8_t>(i) : 0;
}

// ---- Element data under construction -------------------------------------------

// The data bytes of one element (what follows the code and length bytes).
// Holds at most kCapacity bytes, more than any page; an element that long
// can never be stored, so the bytes beyond are simply not kept.
class Telement_data {
 public:
  static constexpr size_t kCapacity = 512;

  void add(uint32_t byte) {
    if (length_ < kCapacity) bytes_[length_] = static_cast<uint8_t>(byte);
    ++length_;
  }
  void add_u16(uint32_t v) {
    add(v >> 8);
    add(v);
  }
  void add_u32(uint32_t v) {
    add(v >> 24);
    add(v >> 16);
    add(v >> 8);
    add(v);
  }
  void add_bytes(const void* data, size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) add(p[i]);
  }
  // Sets the byte at offset (inside a fixed layout) and makes the length at
  // least offset + 1.
  void set(size_t offset, uint32_t byte) {
    if (offset >= kCapacity) return;
    bytes_[offset] = static_cast<uint8_t>(byte);
    length_ = std::max(length_, offset + 1);
  }
  // ORs bits into the byte at offset without changing the length.
  void orBits(size_t offset, uint32_t bits) {
    if (offset < kCapacity) bytes_[offset] |= static_cast<uint8_t>(bits);
  }
  // Makes the length at least n (the new bytes are 0).
  void extend(size_t n) { length_ = std::max(length_, std::min(n, kCapacity)); }

  const uint8_t* data() const { return bytes_.data(); }
  // Bytes added; may exceed kCapacity (only kCapacity are kept).
  size_t length() const { return length_; }
  size_t stored() const { return std::min(length_, kCapacity); }

 private:
  std::array<uint8_t, kCapacity> bytes_{};  // the data, zero-initialised
  size_t length_ = 0;                       // bytes added
};

// Appends the bytes of a text attribute. `<name>_hex` (pairs of hex digits)
// comes first when present: it carries texts that XML cannot (control
// characters, bytes that are not UTF-8), as documents rendered from a
// device's image give them. Otherwise the text of `name` when it is at most
// maxChars long, or, with truncate, its first maxChars characters. Returns
// false (nothing appended) when neither gives a value.
bool addTextBytes(TxmlNode* n, const char* name, size_t maxChars, Telement_data& d, bool truncate = false) {
  const std::string hexName = std::string(name) + "_hex";
  if (X::attribute(n, hexName.c_str()) != nullptr) {
    std::vector<uint8_t> bytes(maxChars);
    d.add_bytes(bytes.data(), readHex(n, hexName.c_str(), bytes.data(), maxChars));
    return true;
  }
  const char* text = X::attribute(n, name);
  if (text == nullptr) return false;
  const size_t length = std::strlen(text);
  if (length > maxChars) {
    warn(n, name,
         "longer than " + std::to_string(maxChars) + " characters, " +
             (truncate ? "cut to " + std::to_string(maxChars) : std::string("left out")));
    if (!truncate) return false;
  }
  d.add_bytes(text, std::min(length, maxChars));
  return true;
}

// ---- Element builders ---------------------------------------------------------------

uint32_t sysctrlValue(TxmlNode* n) {
  uint32_t b0 = 0;
  uint32_t b1 = 0;
  if (isOn(n, "acq_enabled")) b0 |= SYSCTRL0_ACQ_ENABLED;
  if (isOn(n, "acq_automatic")) b0 |= SYSCTRL0_ACQ_AUTOMATIC;
  if (isOn(n, "acq_dump")) b0 |= SYSCTRL0_ACQ_DUMP;
  static const char* const kFlashStore[] = {"on", "fast", "none", "off", "-"};
  keyword(n, "flash_store", kFlashStore, "taken as on");
  if (is(n, "flash_store", "fast")) b0 |= SYSCTRL0_FLASH_FAST;
  if (isOn(n, "acq_on_ring")) b0 |= SYSCTRL0_ACQ_ON_RING;
  if (isOn(n, "acq_fast_interval")) b0 |= SYSCTRL0_ACQ_FAST_INTERVAL;
  if (is(n, "flash_store", "none") || is(n, "flash_store", "off")) b0 |= SYSCTRL0_FLASH_NONE;
  if (isOn(n, "gsm_enabled")) b1 |= SYSCTRL1_GSM_ENABLED;
  if (isOn(n, "gsm_call")) b1 |= SYSCTRL1_GSM_CALL;
  if (isOn(n, "gprs")) b1 |= SYSCTRL1_GPRS;
  if (isOn(n, "gprs_server")) b1 |= SYSCTRL1_GPRS_SERVER;
  if (isOn(n, "call_on_ring")) b1 |= SYSCTRL1_CALL_ON_RING;
  if (isOn(n, "acq_sync")) b1 |= SYSCTRL1_ACQ_SYNC;
  // Bits the named attributes cannot set (both flash storage bits, the
  // unnamed high bits), as rendered from a device's image.
  b0 |= static_cast<uint32_t>(intOr(n, "control_flags", 0, kByte)) & 0xFF;
  b1 |= static_cast<uint32_t>(intOr(n, "communication_flags", 0, kByte)) & 0xFF;
  const uint32_t address = static_cast<uint32_t>(intOr(n, "address", 0, kByte)) & 0xFF;
  const uint32_t zone = static_cast<uint32_t>(intOr(n, "time_zone", 0, kEitherByte)) & 0xFF;
  return b0 << 24 | b1 << 16 | address << 8 | zone;
}

void buildSystemConfig(TxmlNode* n, Telement_data& d) {
  int32_t v = 0;
  if (readInt(n, "data0", v, kByte) || readInt(n, "filter", v, kByte)) d.set(0, static_cast<uint32_t>(v));
  if (readInt(n, "acq_number", v, kByte)) d.set(1, static_cast<uint32_t>(v));
  if (readInt(n, "gsm_number", v, kByte)) d.set(2, static_cast<uint32_t>(v));
  if (readInt(n, "gsm_credit_check", v, kBit)) {
    d.set(3, 0);
    d.orBits(3, static_cast<uint32_t>(v) & 0x01);
  }
  if (readInt(n, "next_monitor", v, kByte)) {
    if ((v & 0x0F) != 0 && v >= 0 && v <= 255) warn(n, "next_monitor", "its low 4 bits are not stored");
    d.extend(4);
    d.orBits(3, static_cast<uint32_t>(v) & 0xF0);
  }
  if (readInt(n, "pulse_polarity", v, kByte)) d.set(4, static_cast<uint32_t>(v));
  if (readInt(n, "pulse_pullup", v, kByte)) d.set(5, static_cast<uint32_t>(v));
}

const char* const kRadioControlWords[] = {"wmbust1", "lrw12", "lrw11", "lrw10", "lrw9", "lrl12", "lrl11", "lrl10"};

// The 4-bit radio control code of a word, or -1 when it is not one.
int radioControlCode(TxmlNode* n, const char* name) {
  const int i = wordIndex(n, name, kRadioControlWords);
  if (i >= 0) return i;
  if (is(n, name, "wbusl1")) return 14;
  if (is(n, name, "lrwadr")) return 15;
  return -1;
}

// Bytes of the COM_CONFIG layout (offsets 0..7).
constexpr size_t kComConfigLength = 8;

void buildComConfig(TxmlNode* n, Telement_data& d) {
  uint32_t flags = 0;
  static const char* const kAuthentication[] = {"pap", "chap", "none", ""};
  keyword(n, "authentication", kAuthentication, "taken as none");
  if (is(n, "authentication", "pap")) flags |= 0x01;
  if (is(n, "authentication", "chap")) flags |= 0x02;
  int32_t v = 0;
  if (readInt(n, "use_apn_in_4g", v, kBit) && (v & 1) != 0) flags |= 0x04;
  // Bits of byte 0 that the named attributes cannot set.
  if (readInt(n, "authentication_flags", v, kByte)) flags |= static_cast<uint32_t>(v) & 0xFF;
  if (flags != 0) d.set(0, flags);
  if (readInt(n, "gsm_interval_random", v, kByte)) d.set(1, static_cast<uint32_t>(v));
  if (readInt(n, "dot", v, kByte)) d.set(2, static_cast<uint32_t>(v));
  if (readInt(n, "media1", v, kByte)) d.set(3, static_cast<uint32_t>(v));
  if (readInt(n, "media2", v, kByte)) d.set(4, static_cast<uint32_t>(v));
  if (readInt(n, "option_freq", v, kBit)) {
    d.extend(6);
    d.orBits(5, static_cast<uint32_t>(v) & 0x01);
  }
  if (readInt(n, "option_gain", v, kTwoBits)) {
    d.extend(6);
    d.orBits(5, (static_cast<uint32_t>(v) & 0x03) << 1);
  }
  if (readInt(n, "option_radio_OTAA", v, kBit) || readInt(n, "option_radio_otaa", v, kBit)) {
    d.extend(6);
    d.orBits(5, (static_cast<uint32_t>(v) & 0x01) << 3);
  }
  int control = radioControlCode(n, "option_radio_control");
  if (control < 0 && X::attribute(n, "option_radio_control") != nullptr) {
    warn(n, "option_radio_control", "unknown keyword, no radio control is stored");
  }
  // Radio control codes without a word are given by number.
  if (control < 0 && readInt(n, "option_radio_control_code", v, kNibble)) control = v & 0x0F;
  if (control >= 0) {
    d.extend(6);
    d.orBits(5, static_cast<uint32_t>(control) << 4);
  }
  if (readInt(n, "device_type", v, kByte)) d.set(6, static_cast<uint32_t>(v));
  if (readInt(n, "ext_config", v, kByte)) d.set(7, static_cast<uint32_t>(v));
  // Trailing zero bytes, which no attribute shows: the element holds at
  // least `length` bytes.
  if (readInt(n, "length", v) && v > 0) {
    if (static_cast<size_t>(v) > kComConfigLength) {
      warn(n, "length", "more than " + std::to_string(kComConfigLength) + " bytes: " +
                            std::to_string(kComConfigLength) + " are stored");
    }
    d.extend(std::min<size_t>(static_cast<size_t>(v), kComConfigLength));
  }
}

// Up to 4 hex bytes read as an unsigned number, first byte most significant.
uint32_t hexNumber(TxmlNode* n, const char* name, bool* present = nullptr) {
  uint8_t bytes[4];
  const size_t count = readHex(n, name, bytes, sizeof bytes, present);
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// The name under which a RADIO_CONFIG attribute is given: its own, or the
// lower-case spelling used by rendered documents, so that a configuration
// read back from a device encodes again to the same bytes.
const char* radioName(TxmlNode* n, const char* name, const char* lowerCase) {
  return X::attribute(n, name) != nullptr ? name : lowerCase;
}

void buildRadioConfig(TxmlNode* n, Telement_data& d) {
  uint32_t config = static_cast<uint32_t>(intOr(n, "config", 0, kByte));
  static const char* const kSwitch[] = {"1", "on", "0", "off"};
  keyword(n, "send_confirmed", kSwitch, "taken as 0");
  keyword(n, "block_time_sync", kSwitch, "taken as 0");
  static const char* const kPostpone[] = {"none", "day", "acq"};
  keyword(n, "ack_postpone", kPostpone, "taken as none");
  if (is(n, "send_confirmed", "1") || is(n, "send_confirmed", "on")) config |= RADIO_SEND_CONFIRMED;
  if (is(n, "block_time_sync", "1") || is(n, "block_time_sync", "on")) config |= RADIO_BLOCK_TIME_SYNC;
  if (is(n, "ack_postpone", "day")) config |= RADIO_ACK_POSTPONE_DAY;
  if (is(n, "ack_postpone", "acq")) config |= RADIO_ACK_POSTPONE_ACQ;
  d.set(0, config);
  const uint32_t netId = hexNumber(n, radioName(n, "netID_hex", "netid_hex"));
  const uint32_t devAddr = hexNumber(n, radioName(n, "devAddr_hex", "devaddr_hex"));
  for (int i = 0; i < 4; ++i) {
    d.set(1 + i, netId >> (24 - 8 * i));
    d.set(5 + i, devAddr >> (24 - 8 * i));
  }
  d.extend(RADIO_LENGTH_BASE);
  uint8_t key[16];
  bool present = false;
  std::memset(key, 0, sizeof key);
  readHex(n, radioName(n, "nwkSkey_hex", "nwkskey_hex"), key, 16, &present, true);
  if (present) {
    for (int i = 0; i < 16; ++i) d.set(9 + i, key[i]);
  }
  std::memset(key, 0, sizeof key);
  readHex(n, radioName(n, "AppEUI_hex", "appeui_hex"), key, 8, &present, true);
  if (present) {
    for (int i = 0; i < 8; ++i) d.set(9 + i, key[i]);
    d.extend(RADIO_LENGTH_APPEUI);
  }
  std::memset(key, 0, sizeof key);
  readHex(n, radioName(n, "appSkey_hex", "appskey_hex"), key, 16, &present, true);
  if (present) {
    for (int i = 0; i < 16; ++i) d.set(25 + i, key[i]);
  }
}

void buildKey(TxmlNode* n, Telement_data& d) {
  uint8_t key[16] = {};
  bool present = false;
  readHex(n, "value_hex", key, sizeof key, &present, true);
  if (!present) warn(n, "value_hex", "missing: the key is stored as 16 zero bytes");
  d.add_bytes(key, sizeof key);
}

void buildTaskConfiguration(TxmlNode* n, Telement_data& d) {
  d.add(uintOr(n, "mode", 0, kByte));
  d.add_u32(uintOr(n, "address", 0));
  d.add_u16(uintOr(n, "register", 0, kWord));
}

// Reports a child of a list element that the list does not take.
void warnIgnoredChild(TxmlNode* child, const char* list) {
  warn(child, nullptr, std::string("not an element of ") + list + ", ignored");
}

void buildObisFilter(TxmlNode* n, Telement_data& d) {
  d.add(EE_FILTER_OBIS);
  d.add(static_cast<uint32_t>(intOr(n, "index", 0, kByte)));
  for (TxmlNode* item = X::firstChildElement(n); item != nullptr; item = X::nextSiblingElement(item)) {
    if (!X::isNamed(item, "OBIS_ITEM")) {
      warnIgnoredChild(item, "OBIS_FILTER");
      continue;
    }
    uint32_t numbers[4] = {0, 0, 0, 0};
    const size_t count = splitNumbers(X::attribute(item, "code"), numbers, 4);
    {
      uint32_t all[64];
      const size_t found = splitNumbers(X::attribute(item, "code"), all, 64);
      if (found == 0) {
        warn(item, "code", "no number: stored as four numbers 0");
      } else if (found > 4) {
        warn(item, "code", std::to_string(found) + " numbers: only the first 4 are stored");
      }
      if (std::any_of(numbers, numbers + count, [](uint32_t v) { return v > 255; })) {
        warn(item, "code", "a number above 255: only its low 8 bits are stored");
      }
    }
    d.add(static_cast<uint32_t>(intOr(item, "header", 0, kByte)));
    d.add((is(item, "type", "integer") ? 0x40u : 0u) + ((static_cast<uint32_t>(count) - 1u) & 0x03u));
    for (uint32_t number : numbers) d.add(number);
  }
}

void buildMbusFilter(TxmlNode* n, Telement_data& d) {
  d.add(EE_FILTER_MBUS);
  d.add(static_cast<uint32_t>(intOr(n, "index", 0, kByte)));
  for (TxmlNode* block = X::firstChildElement(n); block != nullptr; block = X::nextSiblingElement(block)) {
    if (!X::isNamed(block, "FILTER_BLOCK")) {
      warnIgnoredChild(block, "M_BUS_FILTER");
      continue;
    }
    const int32_t length = intOr(block, "length", 0, kByte);
    // A block of length 0 is kept only when asked for (as rendered from a
    // device's image that holds one).
    const bool keep = length == 0 && intOr(block, "keep_empty", 0) == 1;
    if (length <= 0 && !keep) {
      warn(block, "length", "not above 0: the block is left out");
      continue;
    }
    d.add(static_cast<uint32_t>(intOr(block, "header", 0, kByte)));
    d.add(static_cast<uint32_t>(intOr(block, "position", 0, kByte)));
    d.add(static_cast<uint32_t>(length));
    d.add(static_cast<uint32_t>(intOr(block, "conversion_type", 0, kByte)));
  }
}

void buildVifFilter(TxmlNode* n, Telement_data& d) {
  d.add(EE_FILTER_VIF);
  d.add(static_cast<uint32_t>(intOr(n, "index", 0, kByte)));
  for (TxmlNode* block = X::firstChildElement(n); block != nullptr; block = X::nextSiblingElement(block)) {
    if (!X::isNamed(block, "FILTER_BLOCK_VIF")) {
      warnIgnoredChild(block, "VIF_FILTER");
      continue;
    }
    const char* vifText = X::attribute(block, "vif_hex");
    const uint32_t vif = readHexDigits(block, "vif_hex", vifText != nullptr ? vifText : "0000", 4);
    d.add(static_cast<uint32_t>(intOr(block, "header", 0, kByte)));
    d.add_u16(vif);
    d.add(intOr(block, "change_mode_on_change", 0, kBit) == 1 ? 0x01u : 0x00u);
    d.add(static_cast<uint32_t>(intOr(block, "conversion_type", 255, kByte)));
  }
}

// Largest SNR_TEXT element, code and length byte included.
constexpr size_t kSnrTextMax = 32;

void buildSnrText(TxmlNode* n, Telement_data& d) {
  static constexpr size_t kDataMax = kSnrTextMax - 2;
  auto room = [&d] { return kDataMax - std::min(d.length(), kDataMax); };
  // A part cut to the room left in the element's 32 bytes.
  auto cut = [n](const char* name, size_t count, size_t left) {
    if (count > left) warn(n, name, "cut to " + std::to_string(left) + " bytes: the element holds 32 bytes");
    return std::min(count, left);
  };
  d.add(static_cast<uint32_t>(intOr(n, "index", 0, kByte)));
  int32_t integer = 0;
  if (readInt(n, "integer", integer)) d.add_u32(static_cast<uint32_t>(integer));
  if (const char* text = X::attribute(n, "text")) d.add_bytes(text, cut("text", std::strlen(text), room()));
  uint8_t bytes[kSnrTextMax];
  bool present = false;
  size_t count = readHex(n, "hexa", bytes, sizeof bytes, &present);
  if (present) d.add_bytes(bytes, cut("hexa", count, room()));
  uint32_t snr = 0;
  // The serial number and maker code (6 bytes) are never cut: when they do
  // not fit in what is left of the element they are left out, so the element
  // stays within its 32 bytes.
  const bool hasSnr = readUint(n, "snr", snr);
  if (hasSnr && snr > 99999999) warn(n, "snr", "more than 8 digits: only the last 8 are stored");
  if (hasSnr && room() < 6) warn(n, "snr", "left out: no room for it in the element's 32 bytes");
  if (hasSnr && room() >= 6) {
    const uint32_t bcd = toBcd8(snr);
    d.add(bcd);
    d.add(bcd >> 8);
    d.add(bcd >> 16);
    d.add(bcd >> 24);
    const char* maker = readText(n, "manufacturer", 4, "stored as FF FF");
    if (maker != nullptr && std::strlen(maker) < 2) warn(n, "manufacturer", "fewer than 2 characters, stored as FF FF");
    if (maker == nullptr || std::strlen(maker) < 2) {
      d.add(0xFF);
      d.add(0xFF);
    } else {
      const uint32_t code = readHexDigits(n, "manufacturer", maker, 4);
      d.add(code);
      d.add(code >> 8);
    }
  }
  count = readHex(n, "comet", bytes, sizeof bytes, &present);
  count = present ? cut("comet", count, room()) : 0;
  for (size_t i = 0; i < count; ++i) {
    uint8_t swapped = static_cast<uint8_t>(bytes[i] << 4 | bytes[i] >> 4);
    if ((swapped & 0xF0) == 0) swapped |= 0xC0;
    if ((swapped & 0x0F) == 0) swapped |= 0x0C;
    d.add(swapped);
  }
}

void buildSnrList(TxmlNode* n, Telement_data& d) {
  for (TxmlNode* word = X::firstChildElement(n); word != nullptr; word = X::nextSiblingElement(word)) {
    if (!X::isNamed(word, "WORD")) {
      warnIgnoredChild(word, "SNR_LIST");
      continue;
    }
    uint32_t value = 0;
    if (!readUint(word, "integer", value) && !readUint(word, "snr", value)) {
      if (const char* digits = readText(word, "int2bcd", 31, "0 is stored")) {
        if (std::strspn(digits, "0123456789") != std::strlen(digits)) {
          warn(word, "int2bcd", "holds characters that are not decimal digits: stored as read");
        }
        if (std::strlen(digits) > 8) warn(word, "int2bcd", "more than 8 digits: only the last 8 are stored");
        for (const char* p = digits; *p != '\0'; ++p) {
          value = value << 4 | (static_cast<uint32_t>(*p - '0') & 0x0F);
        }
      } else if (X::attribute(word, "int2bcd") == nullptr) {
        warn(word, nullptr, "no integer, snr or int2bcd: 0 is stored");
      }
    }
    d.add_u32(value);
  }
}

void buildThresholdList(TxmlNode* n, Telement_data& d) {
  static const char* const kCompare[] = {"lt", "ge", "gt"};
  for (TxmlNode* t = X::firstChildElement(n); t != nullptr; t = X::nextSiblingElement(t)) {
    if (!X::isNamed(t, "SNR_VALUE_THRESHOLD")) {
      warnIgnoredChild(t, "SNR_VALUE_THRESHOLD_LIST");
      continue;
    }
    keyword(t, "compare", kCompare, "taken as ge");
    d.add((is(t, "compare", "lt") ? 0x80u : 0u) | (uintOr(t, "manufacturer", 0, kSevenBits) & 0x7F));
    d.add_u32(uintOr(t, "snr", 0));
    d.add(uintOr(t, "media", 0, kByte));
    // threshold_hex gives the 4 bytes themselves (a value no decimal text
    // carries, such as a NaN).
    bool exact = false;
    const uint32_t bits = hexNumber(t, "threshold_hex", &exact);
    double threshold = 0;
    if (!exact) readReal(t, "threshold", threshold, "0 is stored");
    d.add_u32(exact ? bits : floatBits(threshold));
  }
}

void buildAlarmInput(TxmlNode* n, Telement_data& d) {
  struct Ttrigger {
    const char* word;
    uint8_t polarity;
    uint8_t enable;
  };
  static const Ttrigger kTriggers[] = {
      {"ALARM_IF_PULSE0_GOES_TO_1", 1, 1}, {"ALARM_IF_PULSE0_GOES_TO_0", 0, 1},
      {"ALARM_IF_PULSE1_GOES_TO_1", 2, 2}, {"ALARM_IF_PULSE1_GOES_TO_0", 0, 2},
      {"ALARM_IF_PULSE2_GOES_TO_1", 4, 4}, {"ALARM_IF_PULSE2_GOES_TO_0", 0, 4},
      {"ALARM_IF_PULSE3_GOES_TO_1", 8, 8}, {"ALARM_IF_PULSE3_GOES_TO_0", 0, 8},
  };
  uint32_t polarity = static_cast<uint32_t>(intOr(n, "polarity", 0, kNibble));
  uint32_t enable = static_cast<uint32_t>(intOr(n, "enable", 0, kNibble));
  bool triggered = false;
  for (const Ttrigger& t : kTriggers) {
    if (is(n, "trigger", t.word)) {
      polarity = t.polarity;
      enable = t.enable;
      triggered = true;
    }
  }
  if (!triggered && X::attribute(n, "trigger") != nullptr) {
    warn(n, "trigger", "unknown keyword, polarity and enable are used");
  }
  d.add((~polarity & 0x0F) << 4 | (enable & 0x0F));
  static const char* const kUnits[] = {"min", "hour", "day"};
  keyword(n, "timeout_unit", kUnits, "no unit is stored");
  uint32_t unit = 0;
  if (is(n, "timeout_unit", "min")) unit = 0x40;
  if (is(n, "timeout_unit", "hour")) unit = 0x80;
  if (is(n, "timeout_unit", "day")) unit = 0xC0;
  d.add((static_cast<uint32_t>(intOr(n, "timeout", 0, kSixBits)) & 0x3F) | unit);
  d.add(static_cast<uint32_t>(intOr(n, "start_and", 0, kNibble)) << 4 |
        (static_cast<uint32_t>(intOr(n, "start_or", 0, kNibble)) & 0x0F));
  d.add(static_cast<uint32_t>(intOr(n, "end_and", 0, kNibble)) << 4 |
        (static_cast<uint32_t>(intOr(n, "end_or", 0, kNibble)) & 0x0F));
  static const char* const kNumbers[] = {"SMS_NUMBER",   "SMS_NUMBER_1", "SMS_NUMBER_2", "SMS_NUMBER_3",
                                         "SMS_NUMBER_4", "SMS_NUMBER_5", "SMS_NUMBER_6", "SMS_NUMBER_7"};
  const int number = keyword(n, "second_sms_number", kNumbers, "0 is stored");
  d.add(number < 0 ? 0u : number == 0 ? static_cast<uint32_t>(EE_SMS_NUMBER) : EE_SMS_NUMBER_1 + number - 1u);
  static const char* const kTexts[] = {"SMS_TEXT_ACQ", "SMS_TEXT_EOL", "SMS_TEXT_1",
                                       "SMS_TEXT_2",   "SMS_TEXT_3",   "SMS_TEXT_4"};
  static const uint8_t kTextCodes[] = {EE_SMS_TEXT_ACQ, EE_SMS_TEXT_EOL, EE_SMS_TEXT_1,
                                       EE_SMS_TEXT_1 + 1, EE_SMS_TEXT_1 + 2, EE_SMS_TEXT_1 + 3};
  const int text = keyword(n, "sms_text", kTexts, "0 is stored");
  d.add(text < 0 ? 0u : kTextCodes[text]);
  uint32_t flags = 0;
  if (intOr(n, "go_fast", 0) != 0) flags |= 0x01;
  if (intOr(n, "start_acq", 0) != 0) flags |= 0x02;
  if (intOr(n, "start_acq2", 0) != 0) flags |= 0x04;
  if (intOr(n, "start_gsm", 0) != 0) flags |= 0x08;
  d.add(flags);
}

void buildString(TxmlNode* n, Telement_data& d) {
  d.add(uintOr(n, "index", 0, kByte));
  addTextBytes(n, "value", 249, d, true);
}

void buildSmsTextFormat(TxmlNode* n, Telement_data& d) {
  static const char* const kFormats[] = {"float0_1", "float0_1000", "int_1"};
  d.add(uintOr(n, "index", 0, kNibble) & 0x0F);
  d.add(static_cast<uint32_t>(std::max(0, keyword(n, "format", kFormats, "taken as float0_1"))));
  d.add(0);
  addTextBytes(n, "value", 249, d);
}

void buildHttpHost(TxmlNode* n, Telement_data& d) {
  d.add(static_cast<uint32_t>(intOr(n, "port", 0, kByte)));
  addTextBytes(n, "host", 254, d);
}

void buildGprsTcp(TxmlNode* n, Telement_data& d) {
  const char* ip = readText(n, "ip", 255, "0.0.0.0 is stored");
  d.add_u32(ip != nullptr ? ipv4Sequential(n, "ip", ip) : 0);
  d.add(static_cast<uint32_t>(intOr(n, "port", 0, kByte)));
  addTextBytes(n, "server", 250, d);
}

void buildServerIp(TxmlNode* n, Telement_data& d) {
  const char* ip = readText(n, "value", 255, "0.0.0.0 is stored");
  d.add_u32(ip != nullptr ? ipv4Sequential(n, "value", ip) : 0);
}

void buildEthernetIp(TxmlNode* n, Telement_data& d) {
  auto address = [n](const char* name) {
    const char* text = readText(n, name, 31, "0.0.0.0 is stored");
    return text != nullptr ? ipv4Accumulated(n, name, text) : 0u;
  };
  d.add_u32(address("fixed_ip"));
  d.add_u32(address("mask"));
  d.add_u32(address("gateway"));
  d.add_u16(uintOr(n, "mscp_port", 0, kWord));
  d.add_u32(address("dns"));
  d.add_u16(uintOr(n, "modbus_port", 0, kWord));
}

void buildSecurityConfig(TxmlNode* n, Telement_data& d) {
  static const char* const kAuthentication[] = {"PIN", "secret32", "challenge32", "none"};
  static const char* const kEncryption[] = {"none", "prng32"};
  d.add(static_cast<uint32_t>(std::max(0, keyword(n, "authentication_mode", kAuthentication, "taken as PIN"))));
  d.add(static_cast<uint32_t>(std::max(0, keyword(n, "encryption_mode", kEncryption, "taken as none"))));
  d.add(static_cast<uint32_t>(intOr(n, "challenge_validity", 0, kByte)));
  d.add_u16(static_cast<uint32_t>(intOr(n, "authentication_duration", 0, kWord)));
}

// ---- The element table --------------------------------------------------------------

enum class Tkind : uint8_t {
  kSysctrl,
  kValue,           // value element, written only when `value` is readable
  kStationId,       // value element, default: the station id
  kPin,             // value element of 4 characters, default: the PIN text
  kValueOrZero,     // value element, default 0
  kSystemConfig,
  kComConfig,
  kRadioConfig,
  kKey,
  kTaskConfiguration,
  kObisFilter,
  kMbusFilter,
  kVifFilter,
  kDataFilter,      // a filter element given by its data bytes only
  kSnrText,
  kSnrList,
  kThresholdList,
  kAlarmInput,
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

struct Telement_rule {
  const char* name;  // XML element name (exact)
  Tkind kind;        // how it is built and stored
  uint8_t code;      // element code (base code for ALARM_INPUT and sequences)
};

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
  return kind == Tkind::kSysctrl || kind == Tkind::kValue || kind == Tkind::kStationId || kind == Tkind::kPin ||
         kind == Tkind::kValueOrZero;
}

// How a block element is stored in its page.
enum class Tstoring : uint8_t { kStream, kPatched, kFitted };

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

const Telement_rule* findRule(const char* name) {
  for (const Telement_rule& rule : kElements) {
    if (std::strcmp(rule.name, name) == 0) return &rule;
  }
  return nullptr;
}

// ---- Sequence operations -------------------------------------------------------------

enum class Top : uint8_t {
  kAcq, kAcq32, kLoop, kTestCondition, kSimpleSensor1, kSimpleSensor2, kConditionalSms,
  kConditionalAction, kAction, kAcqVbat, kAction32, kConditionalAction32, kAcqText, kConfig32,
  kConfig32Var, kNop, kProbesPower, kWait, kTimeout, kExec, kAcqStore, kAcqFluo, kAcqInstrument,
  kVarWait, kVarBitTest, kVarBitClear, kVarBitSet, kVarShiftRight, kVarCopy, kOperationBytes,
};

// Which sequence set accepts an operation.
enum Tsets : uint8_t { kLegacy = 1, k32 = 2, kBoth = 3 };

struct Top_rule {
  const char* name;  // XML element name (exact)
  Top op;            // the operation
  uint8_t sets;      // Tsets bits
};

const Top_rule kOperations[] = {
    {"ACQ", Top::kAcq, kLegacy},
    {"ACQ32", Top::kAcq32, k32},
    {"LOOP", Top::kLoop, kBoth},
    {"TEST_CONDITION", Top::kTestCondition, kLegacy},
    {"SIMPLE_SENSOR_1", Top::kSimpleSensor1, kLegacy},
    {"SIMPLE_SENSOR_2", Top::kSimpleSensor2, kLegacy},
    {"CONDITIONAL_SMS", Top::kConditionalSms, kBoth},
    {"CONDITIONAL_ACTION", Top::kConditionalAction, kLegacy},
    {"ACTION", Top::kAction, kLegacy},
    {"ACQ_VBAT", Top::kAcqVbat, kLegacy},
    {"ACTION32", Top::kAction32, k32},
    {"CONDITIONAL_ACTION32", Top::kConditionalAction32, k32},
    {"ACQ_TEXT", Top::kAcqText, k32},
    {"CONFIG32", Top::kConfig32, k32},
    {"CONFIG32_VAR", Top::kConfig32Var, k32},
    {"NOP", Top::kNop, kLegacy},
    {"PROBES_POWER", Top::kProbesPower, kLegacy},
    {"WAIT", Top::kWait, kBoth},
    {"TIMEOUT", Top::kTimeout, k32},
    {"EXEC", Top::kExec, kBoth},
    {"ACQ_STORE", Top::kAcqStore, kBoth},
    {"ACQ_FLUO", Top::kAcqFluo, kLegacy},
    {"ACQ_INSTRUMENT", Top::kAcqInstrument, kLegacy},
    {"VAR_WAIT", Top::kVarWait, kLegacy},
    {"VAR_BIT_TEST", Top::kVarBitTest, kLegacy},
    {"VAR_BIT_CLEAR", Top::kVarBitClear, kLegacy},
    {"VAR_BIT_SET", Top::kVarBitSet, kLegacy},
    {"VAR_SHIFT_RIGHT", Top::kVarShiftRight, kLegacy},
    {"VAR_COPY", Top::kVarCopy, kLegacy},
    // The bytes of operations given as they stand (data_hex), as rendered
    // from a device's image for bytes no operation element expresses.
    {"OPERATION_BYTES", Top::kOperationBytes, kBoth},
};

const Top_rule* findOperation(const char* name, uint8_t sequenceMode) {
  const uint8_t set = sequenceMode == Teeprom_configurer::kSequences32 ? k32 : kLegacy;
  for (const Top_rule& rule : kOperations) {
    if (std::strcmp(rule.name, name) == 0) return (rule.sets & set) != 0 ? &rule : nullptr;
  }
  return nullptr;
}

// The fields of an acquisition operation: flags byte and optional threshold.
struct Tacq_threshold {
  bool given = false;  // a threshold follows the operation
  uint32_t bits = 0;   // its 4 bytes
};

// threshold_hex: the 4 bytes of a threshold as they stand (a value no
// decimal text carries, such as a NaN). True when given.
bool exactThreshold(TxmlNode* op, Tacq_threshold& t) {
  bool present = false;
  const uint32_t bits = hexNumber(op, "threshold_hex", &present);
  if (present) {
    t.given = true;
    t.bits = bits;
  }
  return present;
}

// `threshold` as given to ACQ and ACQ32: an unsigned integer for the
// integer-threshold headers, an IEEE 754 single otherwise; threshold_hex
// comes first.
Tacq_threshold acqThreshold(TxmlNode* op, uint32_t header) {
  Tacq_threshold t;
  if (exactThreshold(op, t)) return t;
  double real = 0;
  t.given = readReal(op, "threshold", real, "no threshold is stored");
  if (t.given && eepromIntegerThresholdHeader(header)) {
    uint32_t whole = 0;
    readUint(op, "threshold", whole, kAnyUint, "the integer threshold 0 is stored");
    t.bits = whole;
  } else if (t.given) {
    t.bits = floatBits(real);
  }
  return t;
}

// `threshold` as given to ACQ_FLUO and ACQ_INSTRUMENT: always a single;
// threshold_hex comes first.
Tacq_threshold floatThreshold(TxmlNode* op) {
  Tacq_threshold t;
  if (exactThreshold(op, t)) return t;
  double real = 0;
  t.given = readReal(op, "threshold", real, "no threshold is stored");
  if (t.given) t.bits = floatBits(real);
  return t;
}

uint32_t compareFlags(TxmlNode* op, const Tacq_threshold& t) {
  static const char* const kCompare[] = {"lt", "ge", "gt"};
  keyword(op, "compare", kCompare, "taken as ge");
  uint32_t flags = 0;
  if (t.given) flags |= SEQ_FLAG_THRESHOLD;
  if (is(op, "compare", "lt")) flags |= SEQ_FLAG_LESS_THAN;
  return flags;
}

// An operand given as a number or as one of the words (value = index into
// codes); `v`, or `value` when `v` is absent. 0 when neither applies.
template <size_t N>
uint32_t numberOrWord(TxmlNode* op, const char* const (&words)[N], const uint8_t (&codes)[N], const Trange& range) {
  for (const char* name : {"v", "value"}) {
    const char* text = X::attribute(op, name);
    if (text == nullptr) continue;
    const int i = wordIndex(op, name, words);
    if (i >= 0) return codes[i];
    int32_t number = 0;
    if (hasDigit(text) && !parseInt(text, number)) {
      checkRange(op, name, number, range);
      return static_cast<uint32_t>(number);
    }
    warn(op, name, "neither a number nor a known keyword, 0 is stored");
    return 0;
  }
  return 0;
}

// `timeout`, or `value` when `timeout` is absent.
uint32_t timeoutOperand(TxmlNode* op, const Trange& range) {
  int32_t t = 0;
  if (!readInt(op, "timeout", t, range)) t = intOr(op, "value", 0, range);
  return static_cast<uint32_t>(t);
}

}  // namespace

// ---- Teeprom_configurer ---------------------------------------------------------------

Teeprom_configurer::Teeprom_configurer() { clear_image(); }

void Teeprom_configurer::clear_image() {
  written_.fill(0);
  image_.fill(EEPROM_END);
  position_ = 0;
  overflow_ = 0;
}

void Teeprom_configurer::clear_page(uint8_t page) {
  if (page >= EEPROM_PAGE_COUNT) return;
  const size_t start = page * EEPROM_PAGE_SIZE;
  std::fill_n(written_.begin() + start, EEPROM_PAGE_SIZE, 0);
  std::fill_n(image_.begin() + start, EEPROM_PAGE_SIZE, EEPROM_END);
  position_ = 0;
  overflow_ = 0;
}

void Teeprom_configurer::erase_image() {
  image_.fill(EEPROM_END);
  written_.fill(kMarkErased);
  position_ = 0;
  page_ = 0;
  overflow_ = 0;
  pin_text_.format("7462");
}

void Teeprom_configurer::set_page(uint8_t page) {
  if (page < EEPROM_PAGE_COUNT) page_ = page;
}

void Teeprom_configurer::set_position(size_t position) {
  position_ = static_cast<uint8_t>(std::min(position, capacity()));
}

void Teeprom_configurer::write_byte(uint8_t byte) {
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
  if (position >= capacity()) return 1;
  const size_t index = page_ * EEPROM_PAGE_SIZE + position;
  image_[index] = byte;
  written_[index] = kMarkWritten;
  return 0;
}

size_t Teeprom_configurer::remaining_space() const {
  return position_ < capacity() ? capacity() - position_ : 0;
}

void Teeprom_configurer::append_value(uint8_t page, uint8_t code, uint32_t value) {
  if (page >= EEPROM_PAGE_COUNT) return;
  page_ = page;
  write_byte(code);
  for (int shift = 24; shift >= 0; shift -= 8) write_byte(static_cast<uint8_t>(value >> shift));
}

void Teeprom_configurer::append_bytes(uint8_t page, const uint8_t* bytes, size_t length) {
  if (page >= EEPROM_PAGE_COUNT || bytes == nullptr) return;
  page_ = page;
  for (size_t i = 0; i < length; ++i) write_byte(bytes[i]);
}

void Teeprom_configurer::set_page_bytes(uint8_t page, const uint8_t* bytes, size_t length) {
  if (page >= EEPROM_PAGE_COUNT || (bytes == nullptr && length > 0)) return;
  length = std::min(length, EEPROM_PAGE_SIZE);
  const size_t start = page * EEPROM_PAGE_SIZE;
  if (length > 0) std::memcpy(image_.data() + start, bytes, length);
  std::fill_n(written_.begin() + start, length, kMarkWritten);
  std::fill_n(written_.begin() + start + length, EEPROM_PAGE_SIZE - length, 0);
}

size_t Teeprom_configurer::update_bytes(size_t offset, const uint8_t* bytes, uint8_t count) {
  if (bytes == nullptr || offset >= EEPROM_IMAGE_SIZE) return 0;
  const size_t n = std::min<size_t>(count, EEPROM_IMAGE_SIZE - offset);
  std::memcpy(image_.data() + offset, bytes, n);
  std::fill_n(written_.begin() + offset, n, kMarkWritten);
  return n;
}

size_t Teeprom_configurer::page_byte_count(unsigned page) const {
  if (page == 255) page = 0;
  if (page >= EEPROM_PAGE_COUNT) return 0;
  const auto begin = written_.begin() + page * EEPROM_PAGE_SIZE;
  return static_cast<size_t>(std::count_if(begin, begin + EEPROM_PAGE_SIZE, [](uint8_t m) { return m != 0; }));
}

void Teeprom_configurer::copy_to(Teeprom_configurer& other) const {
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
    hexDump(bytes, count, 16);
    if (count == 0) continue;
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    print_message2("Checksum = %d", sum);
  }
}

bool Teeprom_configurer::find_value(uint8_t code, uint32_t& value) const {
  value = 0;
  if (eepromElementClass(code) != Teeprom_element_class::kValue) return false;
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
    const uint8_t* bytes = page_bytes(page);
    const size_t position = eepromFindElement(bytes, code, page_capacity(page));
    // The value must lie inside the page.
    if (position == 255 || position + EEPROM_VALUE_ELEMENT_SIZE > EEPROM_PAGE_SIZE) continue;
    value = readU32BE(bytes + position + 1);
    return true;
  }
  return false;
}

// ---- Encoding ----------------------------------------------------------------------------

int Teeprom_configurer::configure_station(TxmlNode* station, int32_t stationId, const char* pin,
                                          uint8_t sequenceMode) {
  if (station == nullptr) return 1;
  const Treport_scope scope(report_);
  station_id_ = static_cast<uint32_t>(stationId);
  pin_text_.format("%s", pin != nullptr ? pin : "");
  sequence_mode_ = sequenceMode;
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
    readInt(block, "value", page, kAnyInt, "the page of the block before is used");
    if (page < 0 || page >= static_cast<int32_t>(EEPROM_PAGE_COUNT)) {
      print_message2("ERROR : Erroneous CONFIGURATION value=\"%d\"", page);
      warn(block, "value", "outside 0..7, the block is left out");
      result |= kRefused;
      continue;
    }
    page_ = static_cast<uint8_t>(page);
    const size_t count = page_byte_count(page_);
    if (count > 0) {
      print_message2("NOTE  : second CONFIGURATION block for page %d: its elements continue the page", page);
    }
    set_position(endMarker[page_] >= 0 ? static_cast<size_t>(endMarker[page_]) : count);
    bool ended = false;
    result |= encode_block(block, ended);
    endMarker[page_] = ended ? position_ - 1 : -1;
  }
  return result;
}

int Teeprom_configurer::configure_page(TxmlNode* block) {
  const Treport_scope scope(report_);
  bool ended = false;
  return encode_block(block, ended);
}

void Teeprom_configurer::warn_page_full(TxmlNode* first) const {
  for (TxmlNode* node = first; node != nullptr; node = X::nextSiblingElement(node)) {
    warn(node, nullptr, "left out: page " + std::to_string(page_) + " is full");
  }
}

int Teeprom_configurer::encode_block(TxmlNode* block, bool& ended) {
  int result = 0;
  for (TxmlNode* child = X::firstChildElement(block); child != nullptr; child = X::nextSiblingElement(child)) {
    if (position_ >= capacity()) {
      warn_page_full(child);
      break;
    }
    cut_ = false;
    result |= encode_element(child);
    if (cut_) {
      warn(child, nullptr,
           "does not fit in page " + std::to_string(page_) + " (" + std::to_string(capacity()) +
               " bytes): it is cut");
    }
  }
  ended = position_ < capacity();
  cut_ = false;
  write_byte(EEPROM_END);
  if (cut_) warn(block, nullptr, "page " + std::to_string(page_) + " is full: its end marker does not fit");
  if (position_ > capacity()) {
    position_ = static_cast<uint8_t>(capacity());
    overflow_ = 1;
  }
  if (overflow_ != 0) {
    print_message2("ERROR : EEPROM configuration Overflow (configuration trop longue)");
    result |= kOverflow;
  }
  return result;
}

void Teeprom_configurer::write_value(uint8_t code, uint32_t value) {
  write_byte(code);
  write_u32(value);
}

void Teeprom_configurer::write_block(uint8_t code, const uint8_t* data, size_t length) {
  write_byte(code);
  // Data longer than a length byte can tell never fits in a page: such an
  // element raises the overflow whatever its length byte says.
  write_byte(static_cast<uint8_t>(std::min<size_t>(length, 255)));
  const size_t kept = std::min(length, Telement_data::kCapacity);
  for (size_t i = 0; i < kept; ++i) write_byte(data[i]);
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
  if (overflow_ == 0) patch_byte(lengthPosition, static_cast<uint8_t>(position_ - lengthPosition - 1));
  overflow_ |= before;
}

void Teeprom_configurer::write_fitted_block(uint8_t code, const uint8_t* data, size_t length) {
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
  element_ = element;
  if (rule == nullptr) {
    print_message2("ERROR : Teeprom_configurer, unknown element \"%s\"", name);
    warn(element, nullptr, "unknown element, left out");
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
      code = static_cast<uint8_t>(code + input);
    }
    uint8_t bytes[255];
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
      if (readInt(element, "value", number, kAnyInt, "the element is left out")) {
        write_value(rule->code, static_cast<uint32_t>(number));
      } else if (X::attribute(element, "value") == nullptr) {
        warn(element, "value", "missing, the element is left out");
      }
      return 0;
    case Tkind::kStationId: {
      uint32_t id = station_id_;
      const std::string fallback = "the station id " + std::to_string(station_id_) + " is stored";
      if (readInt(element, "value", number, kAnyInt, fallback.c_str())) id = static_cast<uint32_t>(number);
      write_value(rule->code, id);
      return 0;
    }
    case Tkind::kPin: {
      // value_hex gives the 4 bytes themselves (bytes that are no text).
      uint8_t pin[4] = {0, 0, 0, 0};
      bool exact = false;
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
      for (size_t i = 0; i < 4 && !exact && text[i] != '\0'; ++i) pin[i] = static_cast<uint8_t>(text[i]);
      write_value(rule->code, readU32BE(pin));
      return 0;
    }
    case Tkind::kValueOrZero: {
      int32_t value = 0;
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
      if (!addTextBytes(element, "value", 255, d)) {
        if (X::attribute(element, "value") == nullptr) warn(element, "value", "missing, the element is left out");
        return 0;
      }
      break;
  }
  write_block(rule->code, d.data(), d.length());
  return 0;
}

// Reports the operations of a list that a refused operation cuts off.
void warnRestLeftOut(TxmlNode* refused) {
  size_t rest = 0;
  for (TxmlNode* op = X::nextSiblingElement(refused); op != nullptr; op = X::nextSiblingElement(op)) ++rest;
  if (rest == 0) return;
  warn(refused, nullptr,
       "refused: the " + std::to_string(rest) + (rest == 1 ? " operation after it is" : " operations after it are") +
           " left out");
}

bool Teeprom_configurer::encode_operations(TxmlNode* parent) {
  for (TxmlNode* op = X::firstChildElement(parent); op != nullptr; op = X::nextSiblingElement(op)) {
    if (position_ >= capacity()) {
      warn_page_full(op);
      break;
    }
    if (encode_operation(op)) {
      print_message2("ERROR : Teeprom_configurer, unknown element \"%s\"", X::name(op));
      warnRestLeftOut(op);
      return true;
    }
  }
  return false;
}

bool Teeprom_configurer::encode_operation(TxmlNode* op) {
  const Top_rule* rule = findOperation(X::name(op), sequence_mode_);
  if (rule == nullptr) {
    const bool other = findOperation(X::name(op), sequence_mode_ == kSequences32 ? kLegacySequences : kSequences32);
    warn(op, nullptr,
         other ? std::string("not an operation of the ") +
                     (sequence_mode_ == kSequences32 ? "32-bit" : "legacy") + " set of this station, left out"
               : std::string("unknown operation, left out"));
    return true;
  }
  auto in = [op](const char* name, const Trange& range = kAnyInt) {
    return static_cast<uint32_t>(intOr(op, name, 0, range));
  };
  auto write3 = [this](uint32_t a, uint32_t b, uint32_t c) {
    write_byte(static_cast<uint8_t>(a));
    write_byte(static_cast<uint8_t>(b));
    write_byte(static_cast<uint8_t>(c));
  };
  auto writeThreshold = [this](const Tacq_threshold& t) {
    if (!t.given) return;
    for (int shift = 24; shift >= 0; shift -= 8) write_byte(static_cast<uint8_t>(t.bits >> shift));
  };
  switch (rule->op) {
    case Top::kAcq: {
      const uint32_t header = in("header", kByte);
      const Tacq_threshold t = acqThreshold(op, header);
      write3(SEQ_ACQ + (in("port", kNibble) & 0x0F), (header & 0x3F) | compareFlags(op, t),
             (in("channel", kNibble) & 0x0F) | (in("timeout", kNibble) & 0x0F) << 4);
      writeThreshold(t);
      return false;
    }
    case Top::kAcq32: {
      const uint32_t header = in("header", kByte);
      const uint32_t module = in("module", kSixBits);
      const Tacq_threshold t = acqThreshold(op, header);
      write3(SEQ_ACQ32 + (module & 0x1F), (header & 0x3F) | compareFlags(op, t),
             (in("channel", kSevenBits) & 0x7F) | ((module & 0x20) != 0 ? 0x80 : 0));
      writeThreshold(t);
      return false;
    }
    case Top::kLoop: {
      const uint32_t counter = static_cast<uint32_t>(intOr(op, "counter", 1, kWord));
      write3(SEQ_LOOP, counter >> 8, counter);
      const bool refused = encode_operations(op);
      // The loop is closed even when its body was cut short, so the sequence
      // stays well formed.
      write_byte(SEQ_END_LOOP);
      return refused;
    }
    case Top::kTestCondition: {
      uint8_t first;
      if (is(op, "condition", "z=0")) {
        first = SEQ_TEST_Z0;
      } else if (is(op, "condition", "z=1")) {
        first = SEQ_TEST_Z1;
      } else {
        warn(op, "condition", "must be z=0 or z=1, the operation is left out");
        return true;
      }
      write_byte(first);
      const size_t thenSkip = position_;
      write_byte(0);
      size_t elseSkip = 0;
      bool hasElse = false;
      bool refused = false;
      for (TxmlNode* child = X::firstChildElement(op); child != nullptr; child = X::nextSiblingElement(child)) {
        if (position_ >= capacity()) {
          warn_page_full(child);
          break;
        }
        if (X::isNamed(child, "ELSE_BLOCK")) {
          if (!hasElse) {
            hasElse = true;
            write_byte(SEQ_ELSE);
            elseSkip = position_;
            write_byte(0);
            patch_byte(thenSkip, static_cast<uint8_t>(position_ - thenSkip - 1));
          }
          refused = encode_operations(child);
          patch_byte(elseSkip, static_cast<uint8_t>(position_ - elseSkip - 1));
        } else if (encode_operation(child)) {
          print_message2("ERROR : Teeprom_configurer, unknown element \"%s\"", X::name(child));
          warnRestLeftOut(child);
          refused = true;
        }
        if (refused) break;
      }
      if (!hasElse) patch_byte(thenSkip, static_cast<uint8_t>(position_ - thenSkip - 1));
      return refused;
    }
    case Top::kSimpleSensor1:
      write_byte(0x01);
      write_byte(static_cast<uint8_t>(in("channel_map", kByte)));
      return false;
    case Top::kSimpleSensor2:
      write_byte(SEQ_SIMPLE_SENSOR_2);
      write_byte(static_cast<uint8_t>(in("channel_map", kByte)));
      return false;
    case Top::kConditionalSms:
      write_byte(SEQ_CONDITIONAL_SMS);
      return false;
    case Top::kConditionalAction: {
      const uint32_t port = in("port", kNibble);
      write3(((port & 0x0F) < 8 ? 0x08u : 0x48u) + (port & 7), in("and", kByte), in("or", kByte));
      return false;
    }
    case Top::kAction:
      write3(0x10 + (in("port", kNibble) & 0x0F), in("and", kByte), in("or", kByte));
      return false;
    case Top::kAcqVbat: {
      double threshold = 0;
      readReal(op, "threshold", threshold, "0 is stored");
      const double tenths = std::trunc(threshold * 10.0);
      if (tenths < 0 || tenths > 255) {
        warn(op, "threshold", "outside 0..25.5: stored in tenths, only the low 8 bits are kept");
      }
      write_byte(static_cast<uint8_t>(SEQ_ACQ_VBAT + (in("channel", kBit) & 1)));
      write_byte(lowByteOfTruncated(threshold * 10.0));
      return false;
    }
    case Top::kAction32: {
      const int32_t module = intOr(op, "module", 0, kSixBits);
      const Trange& andRange = module <= 15 ? kByte : kSixBits;
      int32_t a = 0;
      if (!readInt(op, "and", a, andRange)) a = intOr(op, "parameter_number", 0, andRange);
      int32_t o = 0;
      if (!readInt(op, "or", o, kByte)) o = intOr(op, "value", 0, kByte);
      const auto m = static_cast<uint32_t>(module);
      if (module <= 15) {
        write3(SEQ_ACTION32 + (m & 0x0F), static_cast<uint32_t>(a), static_cast<uint32_t>(o));
      } else {
        write3(SEQ_ACTION32_HIGH + (m & 0x0F), ((m & 0x30) << 2) + (static_cast<uint32_t>(a) & 0x3F),
               static_cast<uint32_t>(o));
      }
      return false;
    }
    case Top::kConditionalAction32: {
      const int32_t module = intOr(op, "module", 0, kNibble);
      if (module > 15) print_message2("WARNING : !!!! module >15 for CONDITIONAL_ACTION32, NOT ALLOWED ");
      write3(SEQ_CONDITIONAL_ACTION32 + (static_cast<uint32_t>(module) & 0x0F), in("and", kByte), in("or", kByte));
      return false;
    }
    case Top::kAcqText:
      write_byte(SEQ_ACQ_TEXT);
      write_byte(static_cast<uint8_t>(in("index", kNibble) & 0x0F));
      return false;
    case Top::kConfig32: {
      uint32_t value = 0;
      double real = 0;
      uint32_t u = 0;
      if (readReal(op, "value_float", real)) value = floatBits(real);
      if (readUint(op, "value", u)) value = u;
      if (readUint(op, "value_int", u)) value = u;
      static const char* const kBytes[] = {"byte3", "byte2", "byte1", "byte0"};
      for (int i = 0; i < 4; ++i) {
        if (!readUint(op, kBytes[i], u, kByte)) continue;
        const int shift = 24 - 8 * i;
        value = (value & ~(0xFFu << shift)) | (u & 0xFF) << shift;
      }
      bool present = false;
      const uint32_t hex = hexNumber(op, "value_hex", &present);
      if (present) value = hex;
      write_byte(static_cast<uint8_t>(SEQ_CONFIG32 + (in("module", kSixBits) & 0x3F)));
      write_byte(static_cast<uint8_t>(in("parameter_number", kByte)));
      for (int shift = 24; shift >= 0; shift -= 8) write_byte(static_cast<uint8_t>(value >> shift));
      return false;
    }
    case Top::kConfig32Var:
      write_byte(SEQ_CONFIG32_VAR);
      write_byte(0);
      write3(in("module", kSixBits) & 0x3F, in("parameter_number", kByte), in("variable_number", kByte));
      return false;
    case Top::kNop:
      write_byte(SEQ_NOP);
      return false;
    case Top::kProbesPower:
      write_byte(static_cast<uint8_t>(0x90 + (in("state", kNibble) & 0x0F)));
      return false;
    case Top::kWait:
      write_byte(static_cast<uint8_t>(SEQ_WAIT + (timeoutOperand(op, kFiveBits) & 0x1F)));
      return false;
    case Top::kTimeout:
      write_byte(static_cast<uint8_t>(SEQ_TIMEOUT + (timeoutOperand(op, kNibble) & 0x0F)));
      return false;
    case Top::kExec: {
      static const char* const kWords[] = {"always",    "threshold_passed", "threshold_not_passed",
                                           "cntlast",   "cntfirst",         "cntsecond",
                                           "var0=0",    "var0=1",           "var0=2"};
      static const uint8_t kCodes[] = {1, 2, 3, 16, 17, 18, 20, 21, 22};
      write_byte(static_cast<uint8_t>(SEQ_EXEC + (numberOrWord(op, kWords, kCodes, kFiveBits) & 0x1F)));
      return false;
    }
    case Top::kAcqStore: {
      static const char* const kWords[] = {"all", "fast_mode"};
      static const uint8_t kCodes[] = {1, 2};
      write_byte(static_cast<uint8_t>(SEQ_ACQ_STORE + (numberOrWord(op, kWords, kCodes, kTwoBits) & 3)));
      return false;
    }
    case Top::kAcqFluo: {
      const Tacq_threshold t = floatThreshold(op);
      write_byte(static_cast<uint8_t>(0xC0 + (in("port", kThreeBits) & 7)));
      write_byte(static_cast<uint8_t>((in("channel", kNibble) & 0x0F) | (in("type", kTwoBits) & 3) << 4 |
                                      compareFlags(op, t)));
      writeThreshold(t);
      return false;
    }
    case Top::kAcqInstrument: {
      const Tacq_threshold t = floatThreshold(op);
      write_byte(static_cast<uint8_t>(SEQ_ACQ_INSTRUMENT + (in("port", kThreeBits) & 7)));
      write_byte(static_cast<uint8_t>((in("channel", kTwoBits) & 3) | (in("type", kNibble) & 0x0F) << 2 |
                                      compareFlags(op, t)));
      writeThreshold(t);
      return false;
    }
    case Top::kVarWait: {
      static const char* const kUnits[] = {"min", "sec", "s"};
      keyword(op, "unit", kUnits, "taken as seconds");
      write_byte(0x60);
      write_byte(static_cast<uint8_t>((is(op, "unit", "min") ? 0x80 : 0) + variableNumber(op, "duration")));
      return false;
    }
    case Top::kVarBitTest:
    case Top::kVarBitClear:
    case Top::kVarBitSet:
    case Top::kVarShiftRight: {
      const bool shift = rule->op == Top::kVarShiftRight;
      const uint32_t bit = in(shift ? "nbr" : "bit", kFiveBits);
      const uint32_t base = rule->op == Top::kVarBitTest    ? 0x76
                            : rule->op == Top::kVarBitClear ? 0x78
                            : rule->op == Top::kVarBitSet   ? 0x7A
                                                            : 0x7C;
      write_byte(static_cast<uint8_t>(base + ((bit & 0x10) != 0 ? 1 : 0)));
      write_byte(static_cast<uint8_t>((bit & 0x0F) << 4 | variableNumber(op, "var")));
      return false;
    }
    case Top::kVarCopy:
      write_byte(0x7E);
      write_byte(static_cast<uint8_t>(variableNumber(op, "dest") << 4 | variableNumber(op, "src")));
      return false;
    case Top::kOperationBytes: {
      uint8_t bytes[255];
      const size_t n = readHex(op, "data_hex", bytes, sizeof bytes);
      for (size_t i = 0; i < n; ++i) write_byte(bytes[i]);
      return false;
    }
  }
  return true;
}
