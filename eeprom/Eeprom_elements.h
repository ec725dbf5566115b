// Internal to Teeprom_configurer: the attribute readings, element data and
// block element builders (eeprom/Eeprom_elements.cpp) that its element
// encoding (eeprom/Eeprom_configurer.cpp) and sequence encoding
// (eeprom/Eeprom_sequence_operations.cpp) share.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/Lib_xml.h"

class Tconfigure_report;

namespace eeprom_elements {

using X = myXMLdocument;

// ---- The report ----------------------------------------------------------------

// Makes `report` the current one of this thread while it lives (null: no
// report): the report of the encoding under way, set for the length of
// configure_station and configure_page, so that the attribute readings
// below, which every builder uses, tell it what they could not take as
// written.
class Treport_scope {
 public:
  explicit Treport_scope(Tconfigure_report* report);
  ~Treport_scope();
  Treport_scope(const Treport_scope&) = delete;
  Treport_scope& operator=(const Treport_scope&) = delete;

 private:
  Tconfigure_report* saved_;  // the report current before
};

// Tells the report (when there is one) what became of an attribute (null:
// of the element).
void warn(const TxmlNode* node, const char* attribute, const std::string& message);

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

bool hasDigit(const char* text);

void checkRange(TxmlNode* node, const char* name, int64_t value, const Trange& range);

// Signed decimal; false (out unchanged) when absent or not a number (the
// report is told, with what then happens: `consequence`). A value outside
// `range` is read as it is and reported.
bool readInt(TxmlNode* node, const char* name, int32_t& out, const Trange& range = kAnyInt,
             const char* consequence = "ignored");

int32_t intOr(TxmlNode* node, const char* name, int32_t fallback, const Trange& range = kAnyInt);

// Unsigned decimal; as readInt.
bool readUint(TxmlNode* node, const char* name, uint32_t& out, const Trange& range = kAnyUint,
              const char* consequence = "ignored");

// Decimal floating point; false (out unchanged) when absent or not a number
// (reported with `consequence`).
bool readReal(TxmlNode* node, const char* name, double& out, const char* consequence = "ignored");

// The attribute text when present and at most maxChars long; null otherwise
// (a longer text is reported with `consequence`).
const char* readText(TxmlNode* node, const char* name, size_t maxChars, const char* consequence = "ignored");

// Pairs of hex digits into buffer (at most max bytes). Returns the number of
// bytes; present tells whether the attribute exists. `exact`: the value
// must have max bytes (a key); a shorter one is reported.
size_t readHex(TxmlNode* node, const char* name, uint8_t* buffer, size_t max, bool* present = nullptr,
               bool exact = false);

// True when the attribute equals the word, ASCII case ignored.
bool is(TxmlNode* node, const char* name, const char* word);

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

// The IEEE 754 single nearest to d, as its 32-bit pattern; values beyond the
// single range give an infinity.
uint32_t floatBits(double d);

// Low 8 bits of d truncated toward zero (0 for a value that is not finite).
uint8_t lowByteOfTruncated(double d);

// Variable names of the legacy variable operations.
uint8_t variableNumber(TxmlNode* node, const char* name);

// Up to 4 hex bytes read as an unsigned number, first byte most significant.
uint32_t hexNumber(TxmlNode* n, const char* name, bool* present = nullptr);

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
bool addTextBytes(TxmlNode* n, const char* name, size_t maxChars, Telement_data& d, bool truncate = false);

// ---- Element builders ---------------------------------------------------------------

// The 4 bytes of SYSCTRL: control byte, communication byte, address, time
// zone.
uint32_t sysctrlValue(TxmlNode* n);

// The data bytes of each block element, from its attributes and children.
void buildSystemConfig(TxmlNode* n, Telement_data& d);
void buildComConfig(TxmlNode* n, Telement_data& d);
void buildRadioConfig(TxmlNode* n, Telement_data& d);
void buildKey(TxmlNode* n, Telement_data& d);
void buildTaskConfiguration(TxmlNode* n, Telement_data& d);
void buildObisFilter(TxmlNode* n, Telement_data& d);
void buildMbusFilter(TxmlNode* n, Telement_data& d);
void buildVifFilter(TxmlNode* n, Telement_data& d);
void buildSnrText(TxmlNode* n, Telement_data& d);
void buildSnrList(TxmlNode* n, Telement_data& d);
void buildThresholdList(TxmlNode* n, Telement_data& d);
void buildAlarmInput(TxmlNode* n, Telement_data& d);
void buildString(TxmlNode* n, Telement_data& d);
void buildSmsTextFormat(TxmlNode* n, Telement_data& d);
void buildHttpHost(TxmlNode* n, Telement_data& d);
void buildGprsTcp(TxmlNode* n, Telement_data& d);
void buildServerIp(TxmlNode* n, Telement_data& d);
void buildEthernetIp(TxmlNode* n, Telement_data& d);
void buildSecurityConfig(TxmlNode* n, Telement_data& d);

}  // namespace eeprom_elements
