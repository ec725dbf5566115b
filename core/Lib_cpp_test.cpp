/*
 * Table-driven GoogleTest cases pin down the parsers, text copies, character tests, byte readers,
 * BCD decoders and check digit declared in Lib_cpp.h. Most cases start the output at a sentinel
 * such as 77 or 0xEE, so a test sees whether and what a function wrote even when it reports
 * failure. The parsers return true on failure and still store the value read up to the bad
 * character. Null pointers yield 0, an empty text or false.
 */
#include "core/Lib_cpp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// One parseInt case. maxChars 0 reads the whole text, and failed is the expected return (true
// means failure).
struct IntCase {
  const char* text;
  int maxChars;
  int32_t value;
  bool failed;
};

TEST(LibCppParse, ParseIntTable) {
  // Overflow is not clamped; digits accumulate modulo 2^32. "4294967296" stores 0 and fails, and
  // "-4294967297" stores -(1) = -1 and fails. "4294967295" still fits in 32 bits, so it succeeds
  // as -1.
  const IntCase cases[] = {
      {"123", 0, 123, false},
      {" -12x", 0, -12, true},
      {"-12", 0, -12, false},
      {"1 2\t3", 0, 123, false},          // blanks skipped anywhere
      {"12-", 0, -12, false},             // a sign anywhere sets the sign
      {"-+5", 0, 5, false},               // the last sign wins
      {"+-5", 0, -5, false},
      {"", 0, 0, false},
      {"abc", 0, 0, true},
      {"12345", 3, 123, false},           // limit reached: success
      {"12x45", 3, 12, true},             // stop character inside the limit
      {"2147483647", 0, 2147483647, false},
      {"-2147483648", 0, std::numeric_limits<int32_t>::min(), false},
      {"4294967295", 0, -1, false},       // 32 bits reinterpreted
      {"4294967296", 0, 0, true},         // beyond 32 bits: wraps and fails
      {"99999999999999999999", 0, 1661992959, true},  // stored modulo 2^32
      {"-4294967297", 0, -1, true},
  };
  for (const IntCase& c : cases) {
    // 77 shows whether value is overwritten; every case expects another value, the failing ones
    // included.
    int32_t value = 77;
    const bool failed = parseInt(c.text, value, c.maxChars);
    EXPECT_EQ(c.failed, failed) << '"' << c.text << '"';
    EXPECT_EQ(c.value, value) << '"' << c.text << '"';
  }
  int32_t value = 77;
  EXPECT_TRUE(parseInt(nullptr, value));
  EXPECT_EQ(0, value);
}

struct UnsignedCase {
  const char* text;
  int maxChars;
  uint32_t value;
  bool failed;
};

TEST(LibCppParse, ParseUnsignedTable) {
  // Unlike parseInt, a '-' anywhere fails, while '+' is skipped like a blank. "12.5" stops at the
  // '.' with 12 stored.
  const UnsignedCase cases[] = {
      {"-1", 0, 0, true},
      {"5-", 0, 5, true},
      {"+42", 0, 42, false},        // '+' skipped like a space
      {"4+2", 0, 42, false},
      {" 4294967295 ", 0, 4294967295u, false},
      {"4294967296", 0, 0, true},
      {"12.5", 0, 12, true},
      {"9876", 2, 98, false},
      {"", 0, 0, false},
  };
  for (const UnsignedCase& c : cases) {
    uint32_t value = 77;
    EXPECT_EQ(c.failed, parseUnsigned(c.text, value, c.maxChars)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, value) << '"' << c.text << '"';
  }
  uint32_t value = 77;
  EXPECT_TRUE(parseUnsigned(nullptr, value));
  EXPECT_EQ(0u, value);
}

TEST(LibCppParse, ParseHexTable) {
  // maxChars counts hex digits here: "102030" gives 0x10 with 2 and 0x1020 with 4. Nine digits
  // keep only the last eight.
  const UnsignedCase cases[] = {
      {"1A2b", 0, 0x1A2B, false},
      {"ffffffff", 0, 0xFFFFFFFF, false},
      {"102030", 2, 0x10, false},
      {"102030", 4, 0x1020, false},
      {"AB", 8, 0xAB, false},               // a shorter text is read up to its NUL
      {"1G2", 0, 0x102, true},              // invalid digit counts as 0, parsing goes on
      {"123456789", 0, 0x23456789, false},  // low 32 bits kept
      {"", 0, 0, false},
  };
  for (const UnsignedCase& c : cases) {
    uint32_t value = 77;
    EXPECT_EQ(c.failed, parseHex(c.text, value, c.maxChars)) << '"' << c.text << '"';
    EXPECT_EQ(c.value, value) << '"' << c.text << '"';
  }
  uint32_t value = 77;
  EXPECT_TRUE(parseHex(nullptr, value, 4));
  EXPECT_EQ(0u, value);

  EXPECT_EQ(0x0BEEFu, parseHexUnbounded("0bEeF"));
  // 'x' counts as a zero digit, as 'G' does in parseHex, so "1x02" reads the digits 1, 0, 0, 2.
  EXPECT_EQ(0x1002u, parseHexUnbounded("1x02"));
  EXPECT_EQ(0u, parseHexUnbounded(nullptr));
}

struct DoubleCase {
  const char* text;
  double value;
  bool failed;
};

TEST(LibCppParse, ParseDoubleTable) {
  // Parsing stops at the first bad character and keeps the value so far: "1e5e2" keeps 1e5 and
  // "1.2.3" keeps 1.2.
  const DoubleCase cases[] = {
      {"0", 0.0, false},
      {"3.25", 3.25, false},
      {"-3.25", -3.25, false},
      {"+7", 7.0, false},
      {" 1 2.5 ", 12.5, false},
      {".5", 0.5, false},
      {"5.", 5.0, false},
      {"1.5e3", 1500.0, false},
      {"1.5E+3", 1500.0, false},
      {"-2.5e-2", -0.025, false},
      {"12.34 mA", 12.34, true},   // value so far kept
      {"1.2.3", 1.2, true},
      {"--1", 0.0, true},
      {"1e5e2", 100000.0, true},
      {"1-", 1.0, true},
      {"e5", 0.0, false},          // empty mantissa is zero
      {"", 0.0, false},
      {"0.1", 0.1, false},         // correctly rounded
      {"123456789012345678901234567890", 1.2345678901234568e29, false},
  };
  for (const DoubleCase& c : cases) {
    double value = 77.0;
    EXPECT_EQ(c.failed, parseDouble(c.text, value)) << '"' << c.text << '"';
    EXPECT_DOUBLE_EQ(c.value, value) << '"' << c.text << '"';
  }
  double value = 77.0;
  EXPECT_TRUE(parseDouble(nullptr, value));
  EXPECT_EQ(0.0, value);
}

TEST(LibCppParse, ParseDoubleOutOfRange) {
  double value = 0.0;
  // Overflow stores a signed infinity and underflow stores zero, and both report failure. A zero
  // mantissa with a huge exponent is exactly zero and succeeds.
  EXPECT_TRUE(parseDouble("1e400", value));
  EXPECT_TRUE(std::isinf(value) && value > 0);
  EXPECT_TRUE(parseDouble("-9e99999999999", value));
  EXPECT_TRUE(std::isinf(value) && value < 0);
  EXPECT_TRUE(parseDouble("1e-400", value));
  EXPECT_EQ(0.0, value);
  EXPECT_FALSE(parseDouble("0e999999", value));
  EXPECT_EQ(0.0, value);
}

TEST(LibCppParse, ParseDoubleKeepsTheSignOfZero) {
  // A stored -0 (a float threshold, say) must read back with its sign bit.
  for (const char* text : {"-0", "-0.0", "-0e7", "-1e-400"}) {
    double value = 1.0;
    // The return is ignored because "-1e-400" underflows and fails; only the stored zero and its
    // sign are checked.
    parseDouble(text, value);
    // -0.0 compares equal to 0.0, so signbit is what tells the two zeros apart.
    EXPECT_EQ(0.0, value) << text;
    EXPECT_TRUE(std::signbit(value)) << text;
  }
  double value = 1.0;
  EXPECT_FALSE(parseDouble("0", value));
  EXPECT_FALSE(std::signbit(value));
}

TEST(LibCppBytes, HexToBytes) {
  struct Case {
    const char* text;
    size_t max;
    std::vector<uint8_t> bytes;
  };
  // Bytes are formed from hex digits, with any other character skipped, even between the two
  // digits of a pair. An odd last digit is dropped, and max caps the byte count.
  const Case cases[] = {
      {"0A1b", 16, {0x0A, 0x1B}},
      {"0A:1b 2c", 16, {0x0A, 0x1B, 0x2C}},
      {"0-A1 b", 16, {0x0A, 0x1B}},      // separators inside a pair
      {"ABC", 16, {0xAB}},               // lone trailing digit dropped
      {"01020304", 2, {0x01, 0x02}},     // at most max bytes
      {"xyz", 16, {}},
      {"", 16, {}},
  };
  for (const Case& c : cases) {
    uint8_t buffer[17];
    // The 0xEE fill plus one spare byte (max is at most 16) lets buffer[n] catch a write past the
    // result.
    std::memset(buffer, 0xEE, sizeof buffer);
    const size_t n = hexToBytes(buffer, c.text, c.max);
    ASSERT_EQ(c.bytes.size(), n) << '"' << c.text << '"';
    EXPECT_EQ(c.bytes, std::vector<uint8_t>(buffer, buffer + n)) << '"' << c.text << '"';
    EXPECT_EQ(0xEE, buffer[n]) << "wrote past the result for \"" << c.text << '"';
  }
  uint8_t buffer[4];
  EXPECT_EQ(0u, hexToBytes(buffer, nullptr, 4));
  EXPECT_EQ(0u, hexToBytes(nullptr, "0102", 4));
}

TEST(LibCppText, CopyBounded) {
  char dest[6];
  // dest has 6 bytes. "hello" needs 5 + 1 and fits, while "hello!" needs 7 and leaves dest empty
  // with result 0.
  EXPECT_EQ(5u, copyBounded(dest, "hello", sizeof dest));
  EXPECT_STREQ("hello", dest);
  std::strcpy(dest, "xxxxx");
  EXPECT_EQ(0u, copyBounded(dest, "hello!", sizeof dest));  // does not fit: empty
  EXPECT_STREQ("", dest);
  std::strcpy(dest, "xxxxx");
  EXPECT_EQ(0u, copyBounded(dest, nullptr, sizeof dest));
  EXPECT_STREQ("", dest);
  EXPECT_EQ(0u, copyBounded(dest, "a", 0));
  EXPECT_EQ(0u, copyBounded(nullptr, "a", 4));
}

TEST(LibCppText, CopyTruncated) {
  char dest[8];
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(3u, copyTruncated(dest, "abcdef", 3));
  EXPECT_STREQ("abc", dest);
  // dest[3] takes the NUL, so an untouched dest[4] shows that nothing more was written.
  EXPECT_EQ('x', dest[4]);
  EXPECT_EQ(2u, copyTruncated(dest, "ab", 7));
  EXPECT_STREQ("ab", dest);
  EXPECT_EQ(0u, copyTruncated(dest, nullptr, 7));
  EXPECT_STREQ("", dest);
  // The source is not read beyond count characters.
  const char unterminated[3] = {'q', 'r', 's'};
  // The array has no NUL, so this passes only if reading stops after count 3.
  EXPECT_EQ(3u, copyTruncated(dest, unterminated, 3));
  EXPECT_STREQ("qrs", dest);
}

TEST(LibCppText, FieldTextKeepsRoomForTheTerminator) {
  // The size counts the terminator: 4 keeps at most 3 characters, and 1 or 0 keeps none.
  EXPECT_EQ(fieldText("abcdef", 4), "abc");
  EXPECT_EQ(fieldText("abc", 4), "abc");
  EXPECT_EQ(fieldText("abc", 1), "");
  EXPECT_EQ(fieldText("abc", 0), "");
  EXPECT_EQ(fieldText(nullptr, 8), "");
}

TEST(LibCppText, ReplaceCharAndPrefix) {
  char text[] = "c:\\a\\b";
  EXPECT_EQ(2u, replaceChar(text, '\\', '/'));
  EXPECT_STREQ("c:/a/b", text);
  // Asking to replace '\0' touches nothing before the terminator, so the count is 0 and the text
  // is unchanged.
  EXPECT_EQ(0u, replaceChar(text, '\0', 'x'));
  EXPECT_STREQ("c:/a/b", text);
  EXPECT_EQ(0u, replaceChar(nullptr, 'a', 'b'));

  struct Case {
    const char* text;
    const char* prefix;
    bool expected;
  };
  // '[' and '{' differ by 0x20, like an upper/lower pair, so the last case shows that only letters
  // fold. An empty prefix matches any text.
  const Case cases[] = {
      {"VERBOSE=3", "verbose", true}, {"verb", "verbose", false}, {"abc", "", true},
      {"", "a", false},               {nullptr, "a", false},       {"a", nullptr, false},
      {"[x", "{X", false},  // only letters fold
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, startsWithNoCase(c.text, c.prefix))
        << (c.text ? c.text : "(null)") << " / " << (c.prefix ? c.prefix : "(null)");
  }
}

TEST(LibCppText, CharacterTests) {
  for (const char c : std::string("0123456789abcdefABCDEF")) EXPECT_TRUE(isHexDigit(c)) << c;
  for (const char c : std::string("gG/:@`x ")) EXPECT_FALSE(isHexDigit(c)) << c;

  EXPECT_TRUE(isPrintable(' '));
  EXPECT_TRUE(isPrintable('~'));
  // DEL (0x7F) counts as printable, while control characters below 0x20 and bytes from 0x80 do
  // not.
  EXPECT_TRUE(isPrintable('\x7F'));
  EXPECT_FALSE(isPrintable('\x1F'));
  EXPECT_FALSE(isPrintable('\x80'));
  EXPECT_FALSE(isPrintable('\xFF'));

  EXPECT_TRUE(contains(",;", ';'));
  EXPECT_FALSE(contains(",;", 'a'));
  EXPECT_FALSE(contains(",;", '\0'));  // the terminator is not a member
  EXPECT_FALSE(contains(nullptr, ','));
}

TEST(LibCppBytes, IntegerReaders) {
  const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(0x12345678u, readU32BE(data));
  EXPECT_EQ(0x78FEFFFFu, readU32BE(data + 3));
  EXPECT_EQ(0x1234u, readU16BE(data));
  EXPECT_EQ(0xFEFFu, readU16BE(data + 4));
  // The little-endian readers take the base pointer plus a byte offset. readI32LE(data, 4) reads
  // FE FF FF FF as 0xFFFFFFFE = -2, while readU32BE(data + 3) reads 78 FE FF FF in order.
  EXPECT_EQ(0x78563412, readI32LE(data, 0));
  EXPECT_EQ(-2, readI32LE(data, 4));
  EXPECT_EQ(0x3412u, readU16LE(data, 0));
  EXPECT_EQ(0xFFFEu, readU16LE(data, 4));
  EXPECT_EQ(0u, readU32BE(nullptr));
  EXPECT_EQ(0u, readU16BE(nullptr));
  EXPECT_EQ(0, readI32LE(nullptr, 2));
  EXPECT_EQ(0u, readU16LE(nullptr, 2));
}

TEST(LibCppBytes, FloatReader) {
  struct Case {
    std::vector<uint8_t> bytes;
    size_t available;
    float expected;
  };
  // 0x42C80000 is the IEEE-754 single for 100.0. The five-byte case reads only the first four
  // bytes, and available below 4 gives 0.
  const Case cases[] = {
      {{0x42, 0xC8, 0x00, 0x00}, 4, 100.0f},  // zero bytes inside the value
      {{0x3F, 0x80, 0x00, 0x00}, 4, 1.0f},
      {{0xC0, 0x20, 0x00, 0x00, 0x99}, 5, -2.5f},
      {{0x42, 0xC8, 0x00}, 3, 0.0f},          // too short
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, readFloatBE(c.bytes.data(), c.available));
  }
  EXPECT_EQ(0.0f, readFloatBE(nullptr, 4));
}

TEST(LibCppBytes, BcdReaders) {
  struct Case {
    uint8_t bytes[4];
    uint32_t littleEndian;
    uint32_t bigEndian;
  };
  // The LE decoder takes byte 3 as the top digit pair and byte 0 as the lowest. For 1A F0 00 00
  // the nibbles run 0,0,0,0,F,0,1,A, which decode to 9019. BE reads 1,A,F,0,0,0,0,0, which decodes
  // to 19900000.
  const Case cases[] = {
      {{0x21, 0x43, 0x65, 0x87}, 87654321, 21436587},
      {{0x00, 0x00, 0x00, 0x00}, 0, 0},
      {{0x99, 0x99, 0x99, 0x99}, 99999999, 99999999},
      {{0x1A, 0xF0, 0x00, 0x00}, 9019, 19900000},  // nibbles above 9 count as 9
      {{0xFF, 0xFF, 0xFF, 0xFF}, 99999999, 99999999},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.littleEndian, bcdToIntLE(c.bytes));
    EXPECT_EQ(c.bigEndian, bcdToIntBE(c.bytes));
  }
  EXPECT_EQ(0u, bcdToIntLE(nullptr));
  EXPECT_EQ(0u, bcdToIntBE(nullptr));
}

TEST(LibCppCheckDigit, Table) {
  struct Case {
    uint64_t digits;
    uint32_t check;
  };
  // The expected digits agree with weights 3 and 1 alternating from the rightmost digit, completed
  // to the next multiple of ten. For 98765432 the sum is 2·3+3+4·3+5+6·3+7+8·3+9 = 84, so the
  // check digit is 6.
  const Case cases[] = {
      {98765432, 6},
      {9081726, 7},
      {0, 0},
      {1, 7},            // 1 * 3 = 3 -> 7
      {629104150, 0},    // nine digits
      {629104157, 9},
      {1629104157, 9},   // only the low 9 digits count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.check, checkDigit(c.digits)) << c.digits;
    // hasValidCheckDigit treats the last decimal digit as the check for the rest; (check + 1) % 10
    // is always a wrong digit.
    EXPECT_TRUE(hasValidCheckDigit(c.digits * 10 + c.check)) << c.digits;
    EXPECT_FALSE(hasValidCheckDigit(c.digits * 10 + (c.check + 1) % 10)) << c.digits;
  }
  EXPECT_TRUE(hasValidCheckDigit(987654326));
  EXPECT_TRUE(hasValidCheckDigit(90817267));
  EXPECT_FALSE(hasValidCheckDigit(90817268));
}

}  // namespace
