// Attribute readings and element builders of the EEPROM configurer: how an
// element's attributes are read (telling the current report what is not
// taken as written) and how the data bytes of each block element are built
// from them. Teeprom_configurer (eeprom/Eeprom_configurer.cpp) stores the
// bytes in its pages; the shared part is declared in eeprom/Eeprom_elements.h.
#include "eeprom/Eeprom_elements.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "eeprom/Eeprom_format.h"
#include "eeprom/Eeprom_report.h"

namespace eeprom_elements {

// ---- The report ----------------------------------------------------------------

namespace {

// The report of the encoding under way on this thread (null: none). Set by
// Treport_scope for the length of configure_station and configure_page, so
// that the attribute readings below, which every builder uses, tell it what
// they could not take as written.
thread_local Tconfigure_report* tReport = nullptr;

}  // namespace

// Saves the report already in scope, so a scope opened inside another one restores it when it
// ends; scopes must therefore end in the reverse order of their creation.
Treport_scope::Treport_scope(Tconfigure_report* report) : saved_(tReport) { tReport = report; }

// Puts back the report that was in scope before, possibly null, so warnings after the encoding are
// no longer collected.
Treport_scope::~Treport_scope() { tReport = saved_; }

// With no report in scope the message is dropped, so the readings below can also be used outside
// an encoding and then give only their result.
void warn(const TxmlNode* node, const char* attribute, const std::string& message) {
  if (tReport != nullptr) tReport->add(node, attribute, message);
}

// ---- Attribute readings ------------------------------------------------------

bool hasDigit(const char* text) {
  // A text with no digit at all, such as "" or "+", is rejected before it is parsed, so it is
  // reported as not a number instead of being read as 0.
  for (; *text != '\0'; ++text) {
    if (*text >= '0' && *text <= '9') return true;
  }
  return false;
}

namespace {

// A number attribute that could not be read: a number too large for 32
// bits, or not a number at all.
void warnNotANumber(TxmlNode* node, const char* name, const char* text, bool isSigned, const char* consequence) {
  // Tells an overflow from text. "99999999999" holds only digits and is reported as outside the
  // 32-bit range; "12a" is reported as not a number. Signs and blanks count as digit characters
  // here, so "+4294967296" read as unsigned gives the 0..4294967295 message.
  const bool digitsOnly = hasDigit(text) && std::strspn(text, "0123456789+- \t") == std::strlen(text);
  std::string message = !digitsOnly ? "not a number"
                        : isSigned  ? "outside -2147483648..2147483647"
                                    : "outside 0..4294967295";
  warn(node, name, message + ", " + consequence);
}

}  // namespace

// Ranges of 32 bits or more are not checked, because a value that parsed already fits them. Low
// and high are compared as 64-bit numbers, so signed and unsigned readings both compare correctly.
// Only a warning is given and the value is not changed. Example: for a byte range, 300 gives
// "outside 0..255: only its low 8 bits are stored".
void checkRange(TxmlNode* node, const char* name, int64_t value, const Trange& range) {
  if (range.bits >= 32 || (value >= range.low && value <= range.high)) return;
  warn(node, name,
       "outside " + std::to_string(range.low) + ".." + std::to_string(range.high) + ": only its low " +
           std::to_string(range.bits) + (range.bits == 1 ? " bit is stored" : " bits are stored"));
}

// A missing attribute returns false with no warning. An unreadable one warns with the consequence
// and returns false. In both cases `out` is untouched, so the caller's fallback stands. A parsed
// value is stored even when it is out of range; checkRange has reported that.
bool readInt(TxmlNode* node, const char* name, int32_t& out, const Trange& range,
             const char* consequence) {
  const char* text = X::attribute(node, name);
  int32_t value = 0;
  if (text == nullptr) return false;
  // A true result from parseInt is taken as a failed parse, the same as a text with no digit.
  if (!hasDigit(text) || parseInt(text, value)) {
    warnNotANumber(node, name, text, true, consequence);
    return false;
  }
  checkRange(node, name, value, range);
  out = value;
  return true;
}

// Gives the fallback for a missing or unreadable attribute. Example: intOr(n, "address", 0, kByte)
// with address="x" warns and returns 0.
int32_t intOr(TxmlNode* node, const char* name, int32_t fallback, const Trange& range) {
  int32_t value = fallback;
  readInt(node, name, value, range);
  return value;
}

// The unsigned twin of readInt. The value goes to checkRange as int64_t, so values above
// 2147483647 compare correctly against the range.
bool readUint(TxmlNode* node, const char* name, uint32_t& out, const Trange& range,
              const char* consequence) {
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

namespace {

// With the default kAnyUint range only parse failures are reported; narrower ranges also report
// out-of-range values.
uint32_t uintOr(TxmlNode* node, const char* name, uint32_t fallback, const Trange& range = kAnyUint) {
  uint32_t value = fallback;
  readUint(node, name, value, range);
  return value;
}

}  // namespace

// Values that parse to infinity or NaN are rejected as well, for example "1e999". A NaN threshold
// can therefore only be given as threshold_hex.
bool readReal(TxmlNode* node, const char* name, double& out, const char* consequence) {
  const char* text = X::attribute(node, name);
  double value = 0;
  if (text == nullptr) return false;
  // A true result from parseDouble counts as a failure, as it does for parseInt above.
  if (!hasDigit(text) || parseDouble(text, value) || !std::isfinite(value)) {
    warn(node, name, std::string("not a number, ") + consequence);
    return false;
  }
  out = value;
  return true;
}

// The limit is checked with strlen, so it counts bytes, not characters of a multibyte text. Text
// that is too long is not cut: it gives null, just as a missing attribute does, and the caller
// stores its fallback.
const char* readText(TxmlNode* node, const char* name, size_t maxChars, const char* consequence) {
  const char* text = X::attribute(node, name);
  if (text == nullptr) return nullptr;
  if (std::strlen(text) > maxChars) {
    warn(node, name, "longer than " + std::to_string(maxChars) + " characters, " + consequence);
    return nullptr;
  }
  return text;
}

namespace {

// Characters of a hex text that group its digits and are skipped without a
// word: blanks, ':' and '-'.
bool isHexSeparator(char c) { return c == ' ' || c == '\t' || c == ':' || c == '-'; }

// Reports what hexToBytes would do to a hex text that it does not take as
// written: characters that are neither hex digits nor separators (skipped),
// an unpaired last digit (dropped), more bytes than `max` (cut) and, for a
// key of fixed length (`exact`), fewer bytes than `max` (0 bytes added).
void checkHex(TxmlNode* node, const char* name, const char* text, size_t max, bool exact) {
  // Only reports; the bytes themselves come from hexToBytes. Example: "12:3G:45" has the stray "G"
  // and five hex digits, so it gives two warnings and 2 bytes.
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
  // Integer division matches the dropped unpaired digit: 5 digits give 2 bytes.
  const size_t bytes = digits / 2;
  if (bytes > max) {
    warn(node, name, std::to_string(bytes) + " bytes: only the first " + std::to_string(max) + " are stored");
  } else if (exact && bytes < max) {
    warn(node, name,
         std::to_string(bytes) + " bytes where " + std::to_string(max) + " are expected: the missing ones are 0");
  }
}

}  // namespace

// `present` is set before anything else, so callers can tell a missing attribute from one that
// yields no bytes. The buffer must hold `max` bytes. With `exact`, the zeros of a short key come
// from the caller clearing the buffer first, as buildRadioConfig and buildKey do.
size_t readHex(TxmlNode* node, const char* name, uint8_t* buffer, size_t max, bool* present,
               bool exact) {
  const char* text = X::attribute(node, name);
  if (present != nullptr) *present = text != nullptr;
  if (text == nullptr) return 0;
  checkHex(node, name, text, max, exact);
  return hexToBytes(buffer, text, max);
}

namespace {

// parseHex of at most maxDigits characters of the attribute, reporting
// characters that are not hex digits (counted as 0) and digits beyond
// maxDigits (not read).
uint32_t readHexDigits(TxmlNode* node, const char* name, const char* text, int maxDigits) {
  // A true result from parseHex is taken to mean that the text holds non-hex characters. The
  // length warning is independent of it, so "12345" read with 4 digits warns only about its
  // length.
  uint32_t value = 0;
  if (parseHex(text, value, maxDigits)) warn(node, name, "holds characters that are not hex digits: read as 0");
  if (std::strlen(text) > static_cast<size_t>(maxDigits)) {
    warn(node, name, "only the first " + std::to_string(maxDigits) + " characters are read");
  }
  return value;
}

}  // namespace

// An exact match of the attribute's text. The builders call keyword first to report unknown words,
// so `is` only decides which bits are set.
bool is(TxmlNode* node, const char* name, const char* word) { return X::attributeEquals(node, name, word); }

namespace {

// An on/off switch: "on" sets it; anything but "off" is reported.
bool isOn(TxmlNode* node, const char* name) {
  // Index 0 is "on". "off", an unknown word and a missing attribute all give false.
  static const char* const kWords[] = {"on", "off"};
  return keyword(node, name, kWords, "taken as off") == 0;
}

}  // namespace

// Out-of-range doubles are saturated explicitly, because converting a double outside the float
// range to float is undefined behaviour. Example: 1e39 gives the bits of +infinity, 0x7F800000.
// Every NaN becomes the same quiet NaN, whatever its payload. memcpy copies the bit pattern
// without breaking the aliasing rules.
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

// fmod keeps the sign, so negative remainders are moved up into 0..255. Example: -1.7 truncates to
// -1, fmod gives -1 and the result is 255; 300.9 gives 44. Non-finite values give 0.
uint8_t lowByteOfTruncated(double d) {
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 256.0);
  if (m < 0) m += 256.0;
  return static_cast<uint8_t>(m);
}

namespace {

// 8 lowest decimal digits of n as packed BCD, most significant digit in the
// high nibble of the result's high byte.
uint32_t toBcd8(uint32_t n) {
  // One decimal digit per nibble, least significant digit first. 12345678 gives 0x12345678;
  // 123456789 loses its ninth digit and gives 0x23456789.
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
  // A null text gives 0. Overlong numbers wrap modulo 2^32 because the arithmetic is unsigned.
  // Signs are separators, so "-5" reads as 5. Example: "1.0.8.0.255" with most 4 gives 1, 0, 8, 0
  // and returns 4.
  size_t count = 0;
  bool inNumber = false;
  for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
    if (*p >= '0' && *p <= '9') {
      if (!inNumber) {
        // The scan stops at the first digit of a number beyond `most`, so count never exceeds
        // `most` and `numbers` is never written past its end.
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
  // Splits up to 64 numbers so that "1.2.3.4.5" counts 5 and is reported. Only the first four
  // numbers are checked against 255, since those are the ones the encoders store.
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
  // Each number is masked separately: "10.300" gives 10.44.0.0.
  return (n[0] & 0xFF) << 24 | (n[1] & 0xFF) << 16 | (n[2] & 0xFF) << 8 | (n[3] & 0xFF);
}

// A dotted address accumulated so that the last number is the last byte
// ("10.1" gives 0.0.10.1).
uint32_t ipv4Accumulated(TxmlNode* node, const char* name, const char* text) {
  checkIpv4(node, name, text);
  uint32_t value = 0;
  uint32_t n[64];
  const size_t count = splitNumbers(text, n, 64);
  // Every number shifts the earlier ones up, so with more than four numbers the first ones fall
  // out: "1.2.3.4.5" gives 2.3.4.5. No number gives 0.
  for (size_t i = 0; i < count; ++i) value = value << 8 | (n[i] & 0xFF);
  return value;
}

}  // namespace

// "modbus_address" (index 4), an unknown word and a missing attribute all give 0, the same as
// var0.
uint8_t variableNumber(TxmlNode* node, const char* name) {
  static const char* const kNames[] = {"var0", "var1", "var2", "var3", "modbus_address"};
  const int i = keyword(node, name, kNames, "var0 is used");
  return i > 0 && i < 4 ? static_cast<uint8_t>(i) : 0;
}

// ---- Element data under construction -------------------------------------------

bool addTextBytes(TxmlNode* n, const char* name, size_t maxChars, Telement_data& d, bool truncate) {
  // The `_hex` form takes precedence over the plain text. When it is present the function returns
  // true even if it yields no bytes, and over-long hex is cut to maxChars whatever `truncate`
  // says. Plain text is added without its terminating zero. Without `truncate`, text that is too
  // long is left out and false is returned. When both attributes are missing, false is returned
  // and nothing is added.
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
  // Packs four bytes most significant first: the control flags, the communication flags, the
  // address and the time zone. The raw control_flags and communication_flags are ORed over the
  // named switches, so a rendered document that carries both gives the same bits.
  uint32_t b0 = 0;
  uint32_t b1 = 0;
  if (isOn(n, "acq_enabled")) b0 |= SYSCTRL0_ACQ_ENABLED;
  if (isOn(n, "acq_automatic")) b0 |= SYSCTRL0_ACQ_AUTOMATIC;
  if (isOn(n, "acq_dump")) b0 |= SYSCTRL0_ACQ_DUMP;
  static const char* const kFlashStore[] = {"on", "fast", "none", "off", "-"};
  // The keyword call only reports unknown words. The flash bits follow from the two `is` tests, so
  // "on", "-" and unknown words set neither bit, while "none" and "off" both set FLASH_NONE.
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
  // kEitherByte accepts negative zones; -2 & 0xFF stores 0xFE.
  const uint32_t zone = static_cast<uint32_t>(intOr(n, "time_zone", 0, kEitherByte)) & 0xFF;
  return b0 << 24 | b1 << 16 | address << 8 | zone;
}

// Each byte is written only when its attribute is present and readable. data0 is tried before
// filter, so when both are given data0 wins. Byte 3 is shared: gsm_credit_check holds bit 0 and
// next_monitor the high nibble. The credit check clears the byte before ORing its bit, so it must
// come before next_monitor; in the other order the nibble would be wiped.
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
    // Example: 0x25 warns and 0x20 is stored. Values outside 0..255 are not warned about here,
    // because checkRange has already reported them.
    if ((v & 0x0F) != 0 && v >= 0 && v <= 255) warn(n, "next_monitor", "its low 4 bits are not stored");
    // extend(4) makes sure byte 3 exists without clearing a credit-check bit already set in it.
    d.extend(4);
    d.orBits(3, static_cast<uint32_t>(v) & 0xF0);
  }
  if (readInt(n, "pulse_polarity", v, kByte)) d.set(4, static_cast<uint32_t>(v));
  if (readInt(n, "pulse_pullup", v, kByte)) d.set(5, static_cast<uint32_t>(v));
}

namespace {

// A word's position in this list is its 4-bit code: wmbust1 is 0 and lrl10 is 7.
const char* const kRadioControlWords[] = {"wmbust1", "lrw12", "lrw11", "lrw10", "lrw9", "lrl12", "lrl11", "lrl10"};

// The 4-bit radio control code of a word, or -1 when it is not one.
int radioControlCode(TxmlNode* n, const char* name) {
  const int i = wordIndex(n, name, kRadioControlWords);
  if (i >= 0) return i;
  if (is(n, name, "wbusl1")) return 14;
  if (is(n, name, "lrwadr")) return 15;
  return -1;
}

}  // namespace

// Bytes of the COM_CONFIG layout (offsets 0..7).
constexpr size_t kComConfigLength = 8;

// Byte 0 is written only when some flag is set. Byte 5 packs option_freq in bit 0, option_gain in
// bits 1-2, OTAA in bit 3 and the radio control code in bits 4-7. Example: option_gain=2 and
// option_radio_control="lrw12" (code 1) give (2<<1)|(1<<4) = 0x14.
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
  // The upper-case spelling is read first; the lower-case one is read only when the first is
  // missing or unreadable.
  if (readInt(n, "option_radio_OTAA", v, kBit) || readInt(n, "option_radio_otaa", v, kBit)) {
    d.extend(6);
    d.orBits(5, (static_cast<uint32_t>(v) & 0x01) << 3);
  }
  int control = radioControlCode(n, "option_radio_control");
  // After this warning option_radio_control_code can still supply a code.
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

// Up to 4 bytes read most significant first: "01 02" gives 0x0102. A missing attribute gives 0
// with `present` false.
uint32_t hexNumber(TxmlNode* n, const char* name, bool* present) {
  uint8_t bytes[4];
  const size_t count = readHex(n, name, bytes, sizeof bytes, present);
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

namespace {

// The name under which a RADIO_CONFIG attribute is given: its own, or the
// lower-case spelling used by rendered documents, so that a configuration
// read back from a device encodes again to the same bytes.
const char* radioName(TxmlNode* n, const char* name, const char* lowerCase) {
  // When neither spelling is present the lower-case name is returned, and reading it finds
  // nothing.
  return X::attribute(n, name) != nullptr ? name : lowerCase;
}

}  // namespace

// Byte 0 is always written: the raw config with the named switches ORed over it. NetID goes to
// bytes 1..4 and DevAddr to bytes 5..8, both most significant first and 0 when missing. The
// network key goes to bytes 9..24 and the application key to bytes 25..40. A given AppEUI fills
// bytes 9..16 and extends the element to RADIO_LENGTH_APPEUI.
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
    // The shift moves each byte of the value to the low end, first byte most significant. Example:
    // NetID 0x00000013 gives 00 00 00 13.
    d.set(1 + i, netId >> (24 - 8 * i));
    d.set(5 + i, devAddr >> (24 - 8 * i));
  }
  d.extend(RADIO_LENGTH_BASE);
  uint8_t key[16];
  bool present = false;
  // The key is cleared before each reading, so a short key is padded with the 0 bytes that
  // checkHex's warning promises. `present` is reset by every readHex call.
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

// Always 16 bytes: a missing or short value is filled with zeros.
void buildKey(TxmlNode* n, Telement_data& d) {
  uint8_t key[16] = {};
  bool present = false;
  readHex(n, "value_hex", key, sizeof key, &present, true);
  if (!present) warn(n, "value_hex", "missing: the key is stored as 16 zero bytes");
  d.add_bytes(key, sizeof key);
}

// Seven bytes: mode, then the 32-bit address, then the 16-bit register.
void buildTaskConfiguration(TxmlNode* n, Telement_data& d) {
  d.add(uintOr(n, "mode", 0, kByte));
  d.add_u32(uintOr(n, "address", 0));
  d.add_u16(uintOr(n, "register", 0, kWord));
}

namespace {

// Reports a child of a list element that the list does not take.
void warnIgnoredChild(TxmlNode* child, const char* list) {
  warn(child, nullptr, std::string("not an element of ") + list + ", ignored");
}

}  // namespace

// The filter code and the index come first. Each OBIS_ITEM then adds 6 bytes: its header, a type
// byte, and four numbers. The type byte is 0x40 for "integer" plus the count of numbers minus 1 in
// its low two bits. Example: an integer "1.8.0" gives 0x42, then 1, 8, 0, 0. A code with no number
// gives 3 in those two bits.
void buildObisFilter(TxmlNode* n, Telement_data& d) {
  d.add(EE_FILTER_OBIS);
  d.add(static_cast<uint32_t>(intOr(n, "index", 0, kByte)));
  for (TxmlNode* item = X::firstChildElement(n); item != nullptr; item = X::nextSiblingElement(item)) {
    if (!X::isNamed(item, "OBIS_ITEM")) {
      warnIgnoredChild(item, "OBIS_FILTER");
      continue;
    }
    uint32_t numbers[4] = {0, 0, 0, 0};
    // The code is split twice: up to 4 numbers for storage, and up to 64 only to count the extra
    // ones for the warning.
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

// Each FILTER_BLOCK adds 4 bytes: header, position, length and conversion_type. Negative lengths
// are always left out; keep_empty saves only a length of exactly 0.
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

// Each block adds 5 bytes: header, the 16-bit VIF, the change flag and conversion_type. A missing
// vif_hex is read from "0000", giving 0 with no warning, and conversion_type defaults to 255.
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

// The index byte counts towards the 30 data bytes; room() is what is left of them. The parts are
// added in this order: index, integer (4 bytes, which always fit after the index), text, hexa,
// serial number and maker code, then comet. Each later part gets only what the earlier ones left.
void buildSnrText(TxmlNode* n, Telement_data& d) {
  static constexpr size_t kDataMax = kSnrTextMax - 2;
  // std::min keeps room() at 0 instead of letting the unsigned subtraction wrap.
  auto room = [&d] { return kDataMax - std::min(d.length(), kDataMax); };
  // A part cut to the room left in the element's 32 bytes.
  auto cut = [n](const char* name, size_t count, size_t left) {
    if (count > left) warn(n, name, "cut to " + std::to_string(left) + " bytes: the element holds 32 bytes");
    return std::min(count, left);
  };
  d.add(static_cast<uint32_t>(intOr(n, "index", 0, kByte)));
  int32_t integer = 0;
  if (readInt(n, "integer", integer)) d.add_u32(static_cast<uint32_t>(integer));
  // Example: a 40-byte text after the index and the integer has 25 bytes of room, so it is cut to
  // 25 and a warning is given.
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
    // The BCD is stored low byte first: snr 12345678 gives 78 56 34 12.
    const uint32_t bcd = toBcd8(snr);
    d.add(bcd);
    d.add(bcd >> 8);
    d.add(bcd >> 16);
    d.add(bcd >> 24);
    // The maker code is read as up to 4 hex digits and stored low byte first, so "2C2D" gives 2D
    // 2C. A text longer than 4 characters is rejected by readText and stored as FF FF.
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
    // The nibbles are swapped, and a 0 nibble becomes C: 0x12 gives 0x21, 0x30 gives 0xC3 and 0x00
    // gives 0xCC.
    uint8_t swapped = static_cast<uint8_t>(bytes[i] << 4 | bytes[i] >> 4);
    if ((swapped & 0xF0) == 0) swapped |= 0xC0;
    if ((swapped & 0x0F) == 0) swapped |= 0x0C;
    d.add(swapped);
  }
}

// Each WORD adds 4 bytes. integer is tried first, then snr, then int2bcd. int2bcd packs one digit
// per nibble, and later digits push earlier ones out: "123456789" gives 0x23456789.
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

// Each threshold adds 10 bytes: a byte with the compare bit and the maker, the 32-bit snr, the
// media byte and the 32-bit threshold. Only "lt" sets bit 7; "ge", "gt" and unknown words leave it
// clear.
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
    // A threshold_hex that is present wins over threshold, even when it yields no bytes, in which
    // case 0 is stored.
    const uint32_t bits = hexNumber(t, "threshold_hex", &exact);
    double threshold = 0;
    if (!exact) readReal(t, "threshold", threshold, "0 is stored");
    d.add_u32(exact ? bits : floatBits(threshold));
  }
}

// Seven bytes. A known trigger word overrides the polarity and enable attributes. Example:
// ALARM_IF_PULSE1_GOES_TO_1 gives polarity 2 and enable 2, so byte 0 is (~2 & 0x0F) << 4 | 2 =
// 0xD2.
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
  // The timeout takes the low 6 bits and the unit the top two: 30 hours gives 0x1E | 0x80 = 0x9E.
  d.add((static_cast<uint32_t>(intOr(n, "timeout", 0, kSixBits)) & 0x3F) | unit);
  d.add(static_cast<uint32_t>(intOr(n, "start_and", 0, kNibble)) << 4 |
        (static_cast<uint32_t>(intOr(n, "start_or", 0, kNibble)) & 0x0F));
  d.add(static_cast<uint32_t>(intOr(n, "end_and", 0, kNibble)) << 4 |
        (static_cast<uint32_t>(intOr(n, "end_or", 0, kNibble)) & 0x0F));
  static const char* const kNumbers[] = {"SMS_NUMBER",   "SMS_NUMBER_1", "SMS_NUMBER_2", "SMS_NUMBER_3",
                                         "SMS_NUMBER_4", "SMS_NUMBER_5", "SMS_NUMBER_6", "SMS_NUMBER_7"};
  const int number = keyword(n, "second_sms_number", kNumbers, "0 is stored");
  // SMS_NUMBER maps to EE_SMS_NUMBER, and SMS_NUMBER_k maps to EE_SMS_NUMBER_1 + k - 1, so
  // SMS_NUMBER_3 gives EE_SMS_NUMBER_1 + 2. A negative result from keyword stores 0.
  d.add(number < 0 ? 0u : number == 0 ? static_cast<uint32_t>(EE_SMS_NUMBER) : EE_SMS_NUMBER_1 + number - 1u);
  static const char* const kTexts[] = {"SMS_TEXT_ACQ", "SMS_TEXT_EOL", "SMS_TEXT_1",
                                       "SMS_TEXT_2",   "SMS_TEXT_3",   "SMS_TEXT_4"};
  static const uint8_t kTextCodes[] = {EE_SMS_TEXT_ACQ, EE_SMS_TEXT_EOL, EE_SMS_TEXT_1,
                                       EE_SMS_TEXT_1 + 1, EE_SMS_TEXT_1 + 2, EE_SMS_TEXT_1 + 3};
  const int text = keyword(n, "sms_text", kTexts, "0 is stored");
  // kTextCodes parallels kTexts entry for entry; SMS_TEXT_2..4 follow EE_SMS_TEXT_1 consecutively.
  d.add(text < 0 ? 0u : kTextCodes[text]);
  uint32_t flags = 0;
  // Any nonzero value sets its flag: go_fast=1 with start_gsm=5 gives 0x09.
  if (intOr(n, "go_fast", 0) != 0) flags |= 0x01;
  if (intOr(n, "start_acq", 0) != 0) flags |= 0x02;
  if (intOr(n, "start_acq2", 0) != 0) flags |= 0x04;
  if (intOr(n, "start_gsm", 0) != 0) flags |= 0x08;
  d.add(flags);
}

// The index byte, then up to 249 bytes of text; longer text is cut to fit.
void buildString(TxmlNode* n, Telement_data& d) {
  d.add(uintOr(n, "index", 0, kByte));
  addTextBytes(n, "value", 249, d, true);
}

// The index is kept to one nibble. A format of 0..2 follows, with unknown words stored as 0, then
// a 0 byte and the text, which uses addTextBytes's default for over-long text.
void buildSmsTextFormat(TxmlNode* n, Telement_data& d) {
  static const char* const kFormats[] = {"float0_1", "float0_1000", "int_1"};
  d.add(uintOr(n, "index", 0, kNibble) & 0x0F);
  d.add(static_cast<uint32_t>(std::max(0, keyword(n, "format", kFormats, "taken as float0_1"))));
  d.add(0);
  addTextBytes(n, "value", 249, d);
}

// The port is read in the byte range, so a port above 255 is reported.
void buildHttpHost(TxmlNode* n, Telement_data& d) {
  d.add(static_cast<uint32_t>(intOr(n, "port", 0, kByte)));
  addTextBytes(n, "host", 254, d);
}

// The address is stored first number first, then the port byte, then the server text of up to 250
// bytes.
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

// Eighteen bytes in this order: fixed address, mask, gateway, the 16-bit MSCP port, DNS, the
// 16-bit Modbus port. Addresses use the accumulated form, so "10.1" stores 0.0.10.1.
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

// Five bytes: the authentication index (PIN 0 to none 3), the encryption index, the validity byte
// and the 16-bit duration. std::max turns a negative keyword result into index 0.
void buildSecurityConfig(TxmlNode* n, Telement_data& d) {
  static const char* const kAuthentication[] = {"PIN", "secret32", "challenge32", "none"};
  static const char* const kEncryption[] = {"none", "prng32"};
  d.add(static_cast<uint32_t>(std::max(0, keyword(n, "authentication_mode", kAuthentication, "taken as PIN"))));
  d.add(static_cast<uint32_t>(std::max(0, keyword(n, "encryption_mode", kEncryption, "taken as none"))));
  d.add(static_cast<uint32_t>(intOr(n, "challenge_validity", 0, kByte)));
  d.add_u16(static_cast<uint32_t>(intOr(n, "authentication_duration", 0, kWord)));
}

}  // namespace eeprom_elements
