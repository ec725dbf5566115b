/*
 * Exercises Tstring_tokenizer through table-driven cases. split collapses runs of delimiters,
 * skips leading ones and leaves one empty token for a trailing run, and splitLines treats CR and
 * LF the same way. Every split replaces the earlier tokens, at returns an empty string past the
 * end, and findPrefix matches without regard to case and writes its output only on success.
 */
#include "core/String_token.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the tokens out in index order so a whole split can be compared against an expected vector
// in one assertion.
std::vector<std::string> tokensOf(const Tstring_tokenizer& t) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < t.count(); ++i) tokens.emplace_back(t.at(i));
  return tokens;
}

struct SplitCase {
  const char* text;
  const char* delimiters;
  std::vector<std::string> expected;
};

TEST(StringTokenizer, Split) {
  const SplitCase cases[] = {
      {"a,,b", ",", {"a", "b"}},
      {"a,b,", ",", {"a", "b", ""}},
      {"a,b,,,", ",", {"a", "b", ""}},
      {"", ",", {""}},
      {",", ",", {""}},
      {",,a", ",", {"a"}},
      {"abc", ",", {"abc"}},
      {"k1=v1; k2=v2", "; ", {"k1=v1", "k2=v2"}},
      {"a b\tc", " \t", {"a", "b", "c"}},
      {"a,b", "", {"a,b"}},
      {"a,b", nullptr, {"a,b"}},
  };
  // One tokenizer serves all rows, which works only because each split discards the previous
  // tokens, as EachSplitReplacesTheTokens checks.
  Tstring_tokenizer t;
  for (const SplitCase& c : cases) {
    t.split(c.text, c.delimiters);
    // The streamed text names the failing row, since the expected vectors alone do not identify
    // it.
    EXPECT_EQ(tokensOf(t), c.expected) << '"' << c.text << '"';
  }
}

TEST(StringTokenizer, SplitLines) {
  const SplitCase cases[] = {
      {"x\r\ny", nullptr, {"x", "y"}},
      {"x\n\ry", nullptr, {"x", "y"}},
      {"x\ny\rz", nullptr, {"x", "y", "z"}},
      {"x\r\ry", nullptr, {"x", "y"}},
      {"x\n\ny", nullptr, {"x", "y"}},
      {"x\r\n\r\ny", nullptr, {"x", "y"}},
      {"x\r\n", nullptr, {"x", ""}},
      {"\r\nx", nullptr, {"x"}},
      {"", nullptr, {""}},
      {" a b \r\n", nullptr, {" a b ", ""}},
  };
  Tstring_tokenizer t;
  for (const SplitCase& c : cases) {
    t.splitLines(c.text);
    EXPECT_EQ(tokensOf(t), c.expected) << '"' << c.text << '"';
  }
}

TEST(StringTokenizer, EachSplitReplacesTheTokens) {
  Tstring_tokenizer t;
  t.split("a b c", " ");
  EXPECT_EQ(t.count(), 3u);
  t.split("d", " ");
  EXPECT_EQ(tokensOf(t), std::vector<std::string>{"d"});
  t.split(nullptr, " ");
  EXPECT_EQ(t.count(), 0u);
  t.splitLines(nullptr);
  EXPECT_EQ(t.count(), 0u);
}

TEST(StringTokenizer, AtOutOfRangeIsEmpty) {
  Tstring_tokenizer t;
  EXPECT_STREQ(t.at(0), "");
  t.split("a", ",");
  EXPECT_STREQ(t.at(0), "a");
  EXPECT_STREQ(t.at(1), "");
  // The largest size_t value is the most extreme out-of-range index.
  EXPECT_STREQ(t.at(static_cast<size_t>(-1)), "");
}

TEST(StringTokenizer, FindPrefix) {
  Tstring_tokenizer t;
  // The trailing CRLF leaves an empty last token, so the tokens are OK, +CSQ: 17,99, IMEI=3581,
  // imei=other and an empty one.
  t.splitLines("OK\r\n+CSQ: 17,99\r\nIMEI=3581\r\nimei=other\r\n");
  struct Case {
    const char* prefix;
    bool found;
    const char* result;
  };
  const Case cases[] = {
      {"+CSQ: ", true, "17,99"},
      {"imei=", true, "3581"},  // case-insensitive, the first token wins
      {"OK", true, ""},         // the whole token: nothing after it
      {"", true, "OK"},         // an empty prefix matches the first token
      {"ERROR", false, "unchanged"},
      {"OK\r", false, "unchanged"},
      {nullptr, false, "unchanged"},
  };
  for (const Case& c : cases) {
    // Reset for each row so the unfound cases prove that findPrefix leaves its output untouched.
    Tmy_string result("unchanged");
    EXPECT_EQ(t.findPrefix(result, c.prefix), c.found) << (c.prefix ? c.prefix : "(null)");
    EXPECT_STREQ(result.c_str(), c.result) << (c.prefix ? c.prefix : "(null)");
  }
}

}  // namespace
