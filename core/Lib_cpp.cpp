/*
 * Implements the parsing, copying, character-test and binary-reading helpers as free functions
 * with no state kept between calls. A few anonymous-namespace helpers are shared: hexValue backs
 * every hex reader, parseDecimal is the scanner of both integer parsers, and bcdByte decodes each
 * BCD byte. parseDouble does its own scan into a canonical text and leaves the rounding to
 * std::from_chars.
 */
#include "core/Lib_cpp.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Keeps the decimal accumulator within 32 bits, so magnitude * 10 + 9 in addDecimalDigit always
// fits in 64 bits.
constexpr uint64_t kU32Mask = 0xFFFFFFFFull;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// Value of a hex digit, or -1.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Accumulates one decimal digit into a 32-bit magnitude; sets overflow when
// the exact value no longer fits in 32 bits (the magnitude then wraps).
void addDecimalDigit(uint64_t& magnitude, char digit, bool& overflow) {
  // Example: magnitude 429496729 and digit '6' give 4294967296, one above the mask, so overflow is
  // set and the magnitude wraps to 0.
  magnitude = magnitude * 10 + static_cast<uint64_t>(digit - '0');
  if (magnitude > kU32Mask) {
    overflow = true;
    magnitude &= kU32Mask;
  }
}

// Shared scanner of parseInt / parseUnsigned. Returns true on failure.
bool parseDecimal(const char* text, int maxChars, bool allowMinus, uint64_t& magnitude,
                  bool& negative) {
  magnitude = 0;
  negative = false;
  bool overflow = false;
  bool failed = false;
  for (int i = 0; maxChars <= 0 || i < maxChars; ++i) {
    const char c = text[i];
    if (c == '\0') break;
    if (isBlank(c)) continue;
    if (c == '+') {
      // Without allowMinus a '+' is only skipped, and a '-' falls through to the failure branch
      // below.
      if (allowMinus) negative = false;
      continue;
    }
    if (c == '-' && allowMinus) {
      negative = true;
      continue;
    }
    if (isDecimalDigit(c)) {
      addDecimalDigit(magnitude, c, overflow);
      continue;
    }
    failed = true;
    break;
  }
  return failed || overflow;
}

}  // namespace

bool parseInt(const char* text, int32_t& out, int maxChars) {
  out = 0;
  if (text == nullptr) return true;
  uint64_t magnitude = 0;
  bool negative = false;
  const bool failed = parseDecimal(text, maxChars, true, magnitude, negative);
  const uint32_t bits = static_cast<uint32_t>(magnitude);
  // The sign is applied on the unsigned bits, which avoids signed overflow: "-5" gives 0u - 5 =
  // 4294967291, which converts to -5.
  out = static_cast<int32_t>(negative ? 0u - bits : bits);
  return failed;
}

bool parseUnsigned(const char* text, uint32_t& out, int maxChars) {
  out = 0;
  if (text == nullptr) return true;
  uint64_t magnitude = 0;
  bool negative = false;
  const bool failed = parseDecimal(text, maxChars, false, magnitude, negative);
  out = static_cast<uint32_t>(magnitude);
  return failed;
}

bool parseHex(const char* text, uint32_t& out, int maxChars) {
  out = 0;
  if (text == nullptr) return true;
  bool failed = false;
  uint32_t value = 0;
  for (int i = 0; maxChars <= 0 || i < maxChars; ++i) {
    const char c = text[i];
    if (c == '\0') break;
    int digit = hexValue(c);
    if (digit < 0) {
      failed = true;
      // A bad character is kept as a zero digit, so the later digits still land in their places:
      // "1G2" gives 0x102 and fails.
      digit = 0;
    }
    // Once more than 8 digits are read, each shift pushes out the top one: "123456789" leaves
    // 0x23456789.
    value = (value << 4) | static_cast<uint32_t>(digit);
  }
  out = value;
  return failed;
}

uint32_t parseHexUnbounded(const char* text) {
  uint32_t value = 0;
  parseHex(text, value, 0);
  return value;
}

bool parseDouble(const char* text, double& out) {
  out = 0.0;
  if (text == nullptr) return true;

  // Scan into a compact canonical form, then convert it in one go so the
  // result is correctly rounded.
  enum class Section { kInteger, kFraction, kExponent };
  Section section = Section::kInteger;
  bool negative = false;
  bool signSeen = false;
  bool exponentNegative = false;
  bool exponentSignSeen = false;
  std::string integerDigits;
  std::string fractionDigits;
  int64_t exponent = 0;  // clamped, only used for range decisions
  std::string exponentDigits;
  bool failed = false;

  for (size_t i = 0; text[i] != '\0'; ++i) {
    const char c = text[i];
    if (isBlank(c)) continue;
    if (isDecimalDigit(c)) {
      if (section == Section::kInteger) {
        integerDigits.push_back(c);
      } else if (section == Section::kFraction) {
        fractionDigits.push_back(c);
      } else {
        exponentDigits.push_back(c);
        // The exponent stops growing once it reaches a billion, so a long exponent cannot
        // overflow; the exact digits stay in exponentDigits for from_chars.
        if (exponent < 1000000000) exponent = exponent * 10 + (c - '0');
      }
      continue;
    }
    if (c == '+' || c == '-') {
      // A sign is taken only once and only before any integer digit: "-1" is negative, while "1-"
      // and "--1" fail at the second sign.
      if (section == Section::kInteger && !signSeen && integerDigits.empty()) {
        signSeen = true;
        negative = (c == '-');
        continue;
      }
      if (section == Section::kExponent && !exponentSignSeen && exponentDigits.empty()) {
        exponentSignSeen = true;
        exponentNegative = (c == '-');
        continue;
      }
    } else if (c == '.' && section == Section::kInteger) {
      section = Section::kFraction;
      continue;
    } else if ((c == 'e' || c == 'E') && section != Section::kExponent) {
      section = Section::kExponent;
      continue;
    }
    failed = true;
    break;
  }

  // Leading zeros do not change the value; dropping them keeps the
  // magnitude estimate below simple.
  const size_t firstNonZero = integerDigits.find_first_not_of('0');
  integerDigits = (firstNonZero == std::string::npos) ? std::string() : integerDigits.substr(firstNonZero);
  // Also catches the empty text and texts like "0.000e99", whose exponent then plays no part.
  if (integerDigits.empty() && fractionDigits.find_first_not_of('0') == std::string::npos) {
    // The mantissa is zero; its sign stays, as strtod keeps it, so that a
    // stored -0 reads back with the bits it was written from.
    out = negative ? -0.0 : 0.0;
    return failed;
  }

  // Example: " -0012.50e3" becomes "-12.50e3" before conversion.
  std::string canonical = negative ? "-" : "";
  canonical += integerDigits.empty() ? "0" : integerDigits;
  if (!fractionDigits.empty()) canonical += "." + fractionDigits;
  if (!exponentDigits.empty()) canonical += (exponentNegative ? "e-" : "e") + exponentDigits;

  double value = 0.0;
  const auto result = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  // from_chars reports a value beyond double range as result_out_of_range and leaves value
  // untouched, which the code below handles.
  if (result.ec == std::errc()) {
    out = value;
    return failed;
  }
  // Out of range: decide between overflow and underflow by the decimal
  // position of the first significant digit.
  int64_t position = static_cast<int64_t>(integerDigits.size());
  if (integerDigits.empty()) {
    position = -static_cast<int64_t>(fractionDigits.find_first_not_of('0'));
  }
  // position is the power of ten just above the first significant digit: "12e-400" gives 2 - 400 =
  // -398, so zero; "0.001e400" gives -2 + 400 = 398, so infinity.
  position += exponentNegative ? -exponent : exponent;
  if (position > 0) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  } else {
    out = negative ? -0.0 : 0.0;
  }
  return true;
}

size_t hexToBytes(uint8_t* buffer, const char* text, size_t max) {
  if (buffer == nullptr || text == nullptr) return 0;
  size_t count = 0;
  int high = -1;
  // high holds the first digit of a pair until its partner arrives, and skipped characters do not
  // reset it, so "1:b" still gives 0x1B.
  for (size_t i = 0; text[i] != '\0' && count < max; ++i) {
    const int digit = hexValue(text[i]);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      buffer[count++] = static_cast<uint8_t>((high << 4) | digit);
      high = -1;
    }
  }
  return count;
}

size_t copyBounded(char* dest, const char* src, size_t size) {
  if (dest == nullptr || size == 0) return 0;
  if (src == nullptr) {
    dest[0] = '\0';
    return 0;
  }
  const size_t length = std::strlen(src);
  // All or nothing: size 5 takes "abcd" but leaves dest empty for "abcde" rather than truncating
  // it.
  if (length >= size) {
    dest[0] = '\0';
    return 0;
  }
  std::memmove(dest, src, length + 1);
  return length;
}

size_t copyTruncated(char* dest, const char* src, size_t count) {
  if (dest == nullptr) return 0;
  if (src == nullptr) {
    dest[0] = '\0';
    return 0;
  }
  // strnlen stops at count, so src needs no NUL within its first count bytes; the terminator then
  // lands at most at dest[count].
  const size_t length = strnlen(src, count);
  std::memmove(dest, src, length);
  dest[length] = '\0';
  return length;
}

std::string fieldText(const char* src, size_t size) {
  if (src == nullptr || size == 0) return std::string();
  // The whole text is read up to its NUL and then cut, so size 4 turns "hello" into "hel".
  std::string result(src);
  if (result.size() > size - 1) result.resize(size - 1);
  return result;
}

size_t replaceChar(char* text, char from, char to) {
  if (text == nullptr || from == '\0') return 0;
  size_t replaced = 0;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == from) {
      *p = to;
      ++replaced;
    }
  }
  return replaced;
}

bool startsWithNoCase(const char* text, const char* prefix) {
  if (text == nullptr || prefix == nullptr) return false;
  for (size_t i = 0; prefix[i] != '\0'; ++i) {
    // A shorter text ends with its NUL, which never equals a prefix character.
    if (lowerAscii(text[i]) != lowerAscii(prefix[i])) return false;
  }
  return true;
}

bool isHexDigit(char c) { return hexValue(c) >= 0; }

bool isPrintable(char c) { return static_cast<signed char>(c) >= 32; }

bool contains(const char* set, char c) {
  if (set == nullptr || c == '\0') return false;
  // Without the NUL check strchr would find the terminator of every set and report true.
  return std::strchr(set, c) != nullptr;
}

uint32_t readU32BE(const uint8_t* p) {
  if (p == nullptr) return 0;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

uint16_t readU16BE(const uint8_t* p) {
  if (p == nullptr) return 0;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

int32_t readI32LE(const uint8_t* p, size_t offset) {
  if (p == nullptr) return 0;
  const uint8_t* q = p + offset;
  const uint32_t bits = static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1]) << 8) |
                        (static_cast<uint32_t>(q[2]) << 16) | (static_cast<uint32_t>(q[3]) << 24);
  // Assembling in unsigned arithmetic and converting at the end avoids shifting into the sign bit:
  // bytes FF FF FF FF give -1.
  return static_cast<int32_t>(bits);
}

uint16_t readU16LE(const uint8_t* p, size_t offset) {
  if (p == nullptr) return 0;
  const uint8_t* q = p + offset;
  return static_cast<uint16_t>(q[0] | (q[1] << 8));
}

float readFloatBE(const uint8_t* p, size_t available) {
  if (p == nullptr || available < 4) return 0.0f;
  // std::bit_cast reinterprets the 32 bits directly: bytes 3F 80 00 00 give 1.0f.
  return std::bit_cast<float>(readU32BE(p));
}

namespace {

// Two decimal digits of one packed-BCD byte; nibbles above 9 count as 9.
uint32_t bcdByte(uint8_t b) {
  uint32_t high = b >> 4;
  uint32_t low = b & 0x0F;
  // Clamping keeps each byte at 0..99, so four bytes never exceed 99999999: 0x4A gives 49.
  if (high > 9) high = 9;
  if (low > 9) low = 9;
  return high * 10 + low;
}

}  // namespace

uint32_t bcdToIntLE(const uint8_t* p) {
  if (p == nullptr) return 0;
  uint32_t value = 0;
  // Starts from the last byte, the most significant: bytes 78 56 34 12 give 12345678.
  for (int i = 3; i >= 0; --i) value = value * 100 + bcdByte(p[i]);
  return value;
}

uint32_t bcdToIntBE(const uint8_t* p) {
  if (p == nullptr) return 0;
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value * 100 + bcdByte(p[i]);
  return value;
}

uint32_t checkDigit(uint64_t n) {
  uint64_t digits = n % 1000000000ull;
  uint32_t sum = 0;
  uint32_t weight = 3;
  for (int i = 0; i < 9; ++i) {
    sum += static_cast<uint32_t>(digits % 10) * weight;
    digits /= 10;
    weight = (weight == 3) ? 1 : 3;
  }
  // The outer % 10 turns a sum ending in 0 into digit 0 rather than 10. Example for 12: 2 * 3 + 1
  // * 1 = 7, giving 3.
  return (10 - sum % 10) % 10;
}

// Example: 123 passes because checkDigit(12) is 3.
bool hasValidCheckDigit(uint64_t n) { return n % 10 == checkDigit(n / 10); }
