/*
 * Tests of the strict JSON checker. One table runs jsonCheck on each text and expects either no
 * error or a message containing a given part. A second test parses a small object and checks the
 * decoded string, the number text and member lookup. A third table checks jsonEscapedReading byte
 * for byte.
 */
#include "fuzz/Json_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Tcase {
  const char* name;      // what the row shows
  std::string text;      // the JSON text
  // Matching a part of the message lets a row ignore the byte offset at the end of the error line.
  const char* expected;  // "" for strict JSON, else a part of the error line
};

TEST(JsonCheck, Texts) {
  const Tcase cases[] = {
      {"answer object", "{\"type\":\"answer\",\"state\":\"ok\",\"n\":[1,-0.5e+3,true,false,null]}", ""},
      {"white space around", " \t\r\n{ \"a\" : [ ] , \"b\" : { } }\n", ""},
      {"escapes", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\"", ""},
      {"utf-8 text", "\"\xC3\xA9\xF0\x9F\x98\x80\"", ""},
      {"raw control character", "\"a\x01\"", "control character 0x01"},
      {"raw tab", "\"a\tb\"", "control character 0x09"},
      {"invalid utf-8", "\"\xE9\"", "0xE9 starts no valid UTF-8"},
      {"overlong utf-8", "\"\xC0\x80\"", "0xC0"},
      {"encoded surrogate", "\"\xED\xA0\x80\"", "0xED"},
      {"lone high surrogate escape", "\"\\uD800x\"", "without a low one"},
      {"lone low surrogate escape", "\"\\uDC00\"", "without a high one"},
      {"single quote escape", "\"\\'\"", "unknown escape"},
      {"short unicode escape", "\"\\u12\"", "four hex digits"},
      {"leading zero", "012", "leading zero"},
      {"plus sign", "+1", "value expected"},
      {"bare fraction point", "1.", "digit expected"},
      {"capital literal", "True", "value expected"},
      {"trailing comma", "[1,]", "value expected"},
      {"single quotes", "{'a':1}", "member name expected"},
      {"duplicate member", "{\"a\":1,\"a\":2}", "given twice"},
      {"two values", "{} {}", "text after"},
      {"unclosed string", "\"abc", "not closed"},
      {"empty text", "", "value expected"},
      {"nesting too deep", std::string(300, '['), "nesting deeper"},
  };
  for (const Tcase& c : cases) {
    // Each failure is labelled with the row's name.
    SCOPED_TRACE(c.name);
    const std::string error = jsonCheck(c.text);
    // An empty expected text means the row must pass as strict JSON.
    if (c.expected[0] == '\0') {
      EXPECT_EQ(error, "");
    } else {
      // On a mismatch the actual error line is printed.
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

TEST(JsonCheck, ValuesAreDecoded) {
  Tjson_value value;
  // ASSERT stops the test on failure, so the member() results are never dereferenced when the
  // parse failed.
  ASSERT_EQ(jsonParse("{\"a\":\"x\\u00e9\\n\",\"b\":[1,2.5],\"c\":{}}", value), "");
  ASSERT_EQ(value.kind, Tjson_value::Kind::kObject);
  ASSERT_EQ(value.members.size(), 3u);
  ASSERT_NE(value.member("a"), nullptr);
  EXPECT_EQ(value.member("a")->text, "x\xC3\xA9\n");
  ASSERT_NE(value.member("b"), nullptr);
  ASSERT_EQ(value.member("b")->items.size(), 2u);
  // The number keeps its written text.
  EXPECT_EQ(value.member("b")->items[1].text, "2.5");
  // An absent name gives null.
  EXPECT_EQ(value.member("zz"), nullptr);
}

// The reading the remote command and transaction record targets compare
// the program's escaped texts with.
TEST(JsonCheck, EscapedReadingKeepsUtf8AndReadsOtherBytesAsLatin1) {
  // The explicit lengths in the first row keep its NUL byte, which a plain C string would cut off.
  const struct {
    const char* name;   // what the row shows
    std::string bytes;  // the bytes escaped
    std::string text;   // what a reader must see
  } cases[] = {
      {"ascii and control characters", std::string("a\"\\\x01\0b", 6), std::string("a\"\\\x01\0b", 6)},
      {"well-formed sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone latin-1 byte", "caf\xE9", "caf\xC3\xA9"},
      {"sequence cut at the end", "\xE2\x82", "\xC3\xA2\xC2\x82"},
      {"overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
      {"encoded surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For example "caf\xE9" holds a lone 0xE9, which must read as C3 A9.
    EXPECT_EQ(jsonEscapedReading(c.bytes), c.text);
  }
}

}  // namespace
