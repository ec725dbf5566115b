/*
 * Tests the match helpers and convertValue. The match helpers write a destination only when the
 * key equals the name, ignoring case. convertValue parses text into a destination chosen by a
 * Tvalue_type and returns true when it fails. Each destination first holds a sentinel value, so an
 * unchanged sentinel after the call shows that nothing was written.
 */
#include "core/Lib_match.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/My_string.h"

namespace {

// Each case goes through matchUnsigned, matchBool and matchString. A name that differs only in
// letter case matches. A prefix or a longer name does not match. A null key, name or value returns
// false and leaves every destination untouched.
TEST(LibMatch, KeyComparison) {
  struct Case {
    const char* key;
    const char* name;
    const char* value;
    bool matches;
  };
  const Case cases[] = {
      {"retry_timer", "retry_timer", "5", true},
      {"retry_timer", "RETRY_Timer", "5", true},
      {"retry_timer", "retry_time", "5", false},
      {"retry_timer", "retry_timers", "5", false},
      {nullptr, "retry_timer", "5", false},
      {"retry_timer", nullptr, "5", false},
      {"retry_timer", "retry_timer", nullptr, false},
  };
  for (const Case& c : cases) {
    // 99 is not 5, so an untouched destination can be told apart from a written one.
    uint32_t u = 99;
    EXPECT_EQ(matchUnsigned(c.key, c.name, c.value, u), c.matches) << c.name;
    EXPECT_EQ(u, c.matches ? 5u : 99u) << c.name;
    bool b = true;
    EXPECT_EQ(matchBool(c.key, c.name, c.value, b), c.matches) << c.name;
    // b starts true, so a match that writes false shows that "5" was parsed as a bool, not
    // skipped.
    EXPECT_EQ(b, !c.matches) << c.name;  // "5" is not "true"
    Tmy_string s("old");
    EXPECT_EQ(matchString(c.key, c.name, c.value, s), c.matches) << c.name;
    EXPECT_STREQ(s.c_str(), c.matches ? "5" : "old") << c.name;
  }
}

// A matching key returns true whatever the value. Only "true" in any letter case writes true; "1",
// "yes", a trailing space and the empty text all write false. The int32_t overload writes 1 or 0
// the same way.
TEST(LibMatch, Bool) {
  const struct {
    const char* value;
    bool expected;
  } cases[] = {{"true", true}, {"TRUE", true}, {"True", true}, {"false", false},
               {"1", false},   {"", false},    {"true ", false}, {"yes", false}};
  for (const auto& c : cases) {
    // Starting from the opposite of the expected value makes every write visible.
    bool flag = !c.expected;
    EXPECT_TRUE(matchBool("echo", "echo", c.value, flag)) << c.value;
    EXPECT_EQ(flag, c.expected) << c.value;
    // 7 is neither 0 nor 1, so the result proves the int overload stored something.
    int32_t number = 7;
    EXPECT_TRUE(matchBool("echo", "echo", c.value, number)) << c.value;
    EXPECT_EQ(number, c.expected ? 1 : 0) << c.value;
  }
}

// Six bytes hold five characters and the terminator. "COM12" fits exactly. "COM123" needs seven
// bytes, so the match is still reported but the buffer is left as an empty string. A null buffer
// returns false even though the key matches.
TEST(LibMatch, TextIsCopiedOnlyWhenItFits) {
  char buffer[6];
  std::memcpy(buffer, "xxxxx", 6);
  EXPECT_TRUE(matchText("port", "port", "COM12", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "COM12");
  EXPECT_TRUE(matchText("port", "port", "COM123", buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(matchText("port", "port", "COM1", nullptr, 8));
  EXPECT_FALSE(matchText("port", "other", "COM1", buffer, sizeof buffer));
}

TEST(LibMatch, Numbers) {
  uint32_t u = 0;
  EXPECT_TRUE(matchUnsigned("n", "n", "4294967295", u));
  EXPECT_EQ(u, 4294967295u);
  // "12x" still counts as a match: the digits before the 'x' are stored.
  EXPECT_TRUE(matchUnsigned("n", "n", "12x", u));  // malformed: the number read so far
  EXPECT_EQ(u, 12u);
  double d = 0;
  // The key and name differ in case ("f" and "F"), which matchDouble accepts.
  EXPECT_TRUE(matchDouble("f", "F", "-1.5e2", d));
  EXPECT_DOUBLE_EQ(d, -150.0);
}

// "#RRGGBB" is stored with red in the lowest byte. A value that is too short, lacks the '#', has a
// non-hex digit or is empty still returns true, but keeps the sentinel. Text after six valid
// digits is ignored.
TEST(LibMatch, Colour) {
  const struct {
    const char* value;
    uint32_t expected;
  } cases[] = {
      {"#102030", 0x00302010},   // red 0x10, green 0x20, blue 0x30: blue in the high byte
      {"#FFfF00", 0x0000FFFF},   // yellow, either case
      {"#000000", 0x00000000},
      {"#A0B0C0 trailing", 0x00C0B0A0},
      {"#10203", 0xDEADBEEF},    // too short: unchanged
      {"102030", 0xDEADBEEF},    // no '#'
      {"#1020G0", 0xDEADBEEF},   // not hex
      {"", 0xDEADBEEF},
  };
  for (const auto& c : cases) {
    uint32_t colour = 0xDEADBEEF;
    EXPECT_TRUE(matchColour("colour", "Colour", c.value, colour)) << c.value;
    EXPECT_EQ(colour, c.expected) << c.value;
  }
  uint32_t colour = 1;
  // "color" is not "colour", so there is no match and colour keeps 1.
  EXPECT_FALSE(matchColour("colour", "color", "#102030", colour));
  EXPECT_EQ(colour, 1u);
}

// size counts the terminator. "abcd" in 4 bytes is cut to "abc" and reported as a failure.
// buffer[c.size] staying '#' proves nothing was written past size.
TEST(LibMatch, ConvertValueText) {
  struct Case {
    const char* text;
    size_t size;
    bool failed;
    const char* stored;
  };
  const Case cases[] = {
      {"abc", 4, false, "abc"},
      {"abcd", 4, true, "abc"},  // cut to fit, reported
      {"", 1, false, ""},
      {"a", 1, true, ""},
  };
  for (const Case& c : cases) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(convertValue(c.text, buffer, Tvalue_type::kText, c.size), c.failed) << c.text;
    EXPECT_STREQ(buffer, c.stored) << c.text;
    EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer for " << c.text;
  }
  char untouched = '#';
  // A size of 0 leaves no room even for the terminator, so nothing is written and the call fails.
  EXPECT_TRUE(convertValue("a", &untouched, Tvalue_type::kText, 0));
  EXPECT_EQ(untouched, '#');
}

TEST(LibMatch, ConvertValueNumbersAndString) {
  int32_t i = 0;
  EXPECT_FALSE(convertValue("-42", &i, Tvalue_type::kInt, 0));
  EXPECT_EQ(i, -42);
  // A leading space is accepted. Trailing 'x' makes the call fail, yet -12 is still stored.
  EXPECT_TRUE(convertValue(" -12x", &i, Tvalue_type::kInt, 0));
  EXPECT_EQ(i, -12);
  uint32_t u = 0;
  EXPECT_FALSE(convertValue("42", &u, Tvalue_type::kUnsigned, 0));
  EXPECT_EQ(u, 42u);
  // A negative number is refused for kUnsigned.
  EXPECT_TRUE(convertValue("-1", &u, Tvalue_type::kUnsigned, 0));
  double d = 0;
  EXPECT_FALSE(convertValue("2.5", &d, Tvalue_type::kDouble, 0));
  EXPECT_DOUBLE_EQ(d, 2.5);
  Tmy_string s("old");
  EXPECT_FALSE(convertValue("new", &s, Tvalue_type::kString, 0));
  EXPECT_STREQ(s.c_str(), "new");
  // The text may be the destination string's own bytes.
  EXPECT_FALSE(convertValue(s.c_str(), &s, Tvalue_type::kString, 0));
  EXPECT_STREQ(s.c_str(), "new");
}

// A null text, a null destination and a type value of 9 each return true. The int keeps its value
// 5.
TEST(LibMatch, ConvertValueRefusals) {
  int32_t i = 5;
  EXPECT_TRUE(convertValue(nullptr, &i, Tvalue_type::kInt, 0));
  EXPECT_EQ(i, 5);
  EXPECT_TRUE(convertValue("1", nullptr, Tvalue_type::kInt, 0));
  EXPECT_TRUE(convertValue("1", &i, static_cast<Tvalue_type>(9), 0));
  EXPECT_EQ(i, 5);
}

}  // namespace
