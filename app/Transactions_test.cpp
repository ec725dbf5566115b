/*
 * Tests the transaction records end to end: file paths, exact record texts, the host taken from
 * the config file, counter behaviour and failure on an unusable folder. Records are checked with a
 * small strict JSON reader defined here. That reader flattens members into dotted paths with
 * decoded string values, so tests can compare single fields. Each fixture test works in its own
 * temporary folder with the counter reset, TZ forced to UTC0 and a virtual program clock, all
 * restored in TearDown.
 */
#include "app/Transactions.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/Clock.h"
#include "core/Lib_cpp_os.h"

// A strict JSON reader for the tests: checks that a text is one valid JSON
// value (RFC 8259, UTF-8 only) and collects its members, flattened with '.'
// ("transaction.content.SNR"), strings decoded. Shared with the remote
// command tests.
namespace json_check {

namespace {

// Recursive-descent reader over s, with i as the read position. Each method either consumes a
// whole token and returns true, or returns false, which ends the whole parse.
struct Reader {
  // s is a reference, so the text must outlive the reader; parseJson keeps both within one call.
  const std::string& s;
  size_t i = 0;
  // Null only validates. Otherwise each scalar is stored under its path, and a later duplicate key
  // replaces the earlier value.
  std::map<std::string, std::string>* out;

  // Skips exactly the four JSON whitespace characters; any other byte, such as a vertical tab,
  // stays put and fails the parse.
  void blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
  }
  bool eat(char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Encodes a code point as one to four UTF-8 bytes. For example, 0xE9 falls in the two-byte range
  // and gives 0xC0|(0xE9>>6)=0xC3 and 0x80|(0xE9&0x3F)=0xA9.
  static void putUtf8(std::string& to, uint32_t cp) {
    if (cp < 0x80) {
      to += static_cast<char>(cp);
    } else if (cp < 0x800) {
      to += static_cast<char>(0xC0 | (cp >> 6));
      to += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      to += static_cast<char>(0xE0 | (cp >> 12));
      to += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      to += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      to += static_cast<char>(0xF0 | (cp >> 18));
      to += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      to += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      to += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Reads exactly four hex digits of either case into v; fails when fewer than four bytes remain
  // or one of them is not hex.
  bool hex4(uint32_t& v) {
    if (i + 4 > s.size()) return false;
    v = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = s[i++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<uint32_t>(c - 'A' + 10);
      else return false;
    }
    return true;
  }
  // One raw UTF-8 character at i (first byte >= 0x80), copied to `to`.
  bool rawUtf8(std::string& to) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    size_t n;
    uint32_t cp;
    // Leads 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms. Leads
    // above 0xF4 are left out because they would pass 0x10FFFF. Continuation bytes used as leads
    // fail too.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((b(i + k) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Refuses overlong forms, such as a three-byte sequence decoding below 0x800, as well as
    // values past 0x10FFFF and surrogates encoded directly.
    const uint32_t min = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // A valid sequence is copied as its raw bytes, not re-encoded.
    to.append(s, i, n);
    i += n;
    return true;
  }
  bool string(std::string& to) {
    if (!eat('"')) return false;
    while (i < s.size()) {
      const unsigned char c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        ++i;
        return true;
      }
      // JSON requires bytes below 0x20 to be escaped, so a raw one fails; 0x7F is accepted raw.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        if (!rawUtf8(to)) return false;
        continue;
      }
      ++i;
      if (c != '\\') {
        to += static_cast<char>(c);
        continue;
      }
      if (i >= s.size()) return false;
      const char e = s[i++];
      switch (e) {
        case '"': to += '"'; break;
        case '\\': to += '\\'; break;
        case '/': to += '/'; break;
        case 'b': to += '\b'; break;
        case 'f': to += '\f'; break;
        case 'n': to += '\n'; break;
        case 'r': to += '\r'; break;
        case 't': to += '\t'; break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          // A low surrogate without a high one before it is refused.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (!eat('\\') || !eat('u') || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            // Combines the pair. For example, 0xD800 then 0xDC00 gives 0x10000 + (0 << 10) + 0 =
            // 0x10000, the first code point past 16 bits.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          putUtf8(to, cp);
          break;
        }
        default: return false;
      }
    }
    // Reaching the end of the text before the closing quote fails.
    return false;
  }
  // Follows the JSON number grammar and stores the text unchanged, so "-1.5e3" is kept as written,
  // not converted.
  bool number(std::string& to) {
    const size_t start = i;
    eat('-');
    // A leading 0 takes no more digits. In "01" the reader stops after the 0, and the '1' then
    // fails the caller's check for a separator, a closing bracket or the end.
    if (eat('0')) {
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
      while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    } else {
      return false;
    }
    // A '.' must be followed by at least one digit, and so must an exponent after its optional
    // sign.
    if (eat('.')) {
      if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return false;
      while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (!eat('+')) eat('-');
      if (i >= s.size() || !isdigit(static_cast<unsigned char>(s[i]))) return false;
      while (i < s.size() && isdigit(static_cast<unsigned char>(s[i]))) ++i;
    }
    to = s.substr(start, i - start);
    return true;
  }
  // Matches w at i; value only calls this after checking that i is inside the text.
  bool word(const char* w) {
    const std::string text(w);
    if (s.compare(i, text.size(), text) != 0) return false;
    i += text.size();
    return true;
  }
  // Parses one value whose flattened name is path. Nesting deeper than 32 levels is refused, so
  // recursion stays bounded.
  bool value(const std::string& path, int depth) {
    if (depth > 32) return false;
    blanks();
    if (i >= s.size()) return false;
    const char c = s[i];
    std::string scalar;
    if (c == '{') {
      ++i;
      blanks();
      if (eat('}')) return true;
      for (;;) {
        blanks();
        std::string key;
        if (!string(key)) return false;
        blanks();
        if (!eat(':')) return false;
        // Members extend the path with '.', so "transaction" then "host" becomes
        // "transaction.host". The top-level path is "", so a first-level key stands alone.
        if (!value(path.empty() ? key : path + "." + key, depth + 1)) return false;
        blanks();
        if (eat('}')) return true;
        if (!eat(',')) return false;
      }
    }
    if (c == '[') {
      ++i;
      blanks();
      if (eat(']')) return true;
      for (int n = 0;; ++n) {
        // Array elements are named path[n], counting from 0; empty objects and arrays add no
        // member at all.
        if (!value(path + "[" + std::to_string(n) + "]", depth + 1)) return false;
        blanks();
        if (eat(']')) return true;
        if (!eat(',')) return false;
      }
    }
    if (c == '"') {
      if (!string(scalar)) return false;
    } else if (c == 't' || c == 'f' || c == 'n') {
      if (!word("true") && !word("false") && !word("null")) return false;
      // true, false and null are all stored as "literal", which only records that the member
      // exists.
      scalar = "literal";
    } else if (!number(scalar)) {
      return false;
    }
    if (out != nullptr) (*out)[path] = scalar;
    return true;
  }
};

}  // namespace

// True when text is exactly one valid JSON value (blanks around allowed).
bool parseJson(const std::string& text, std::map<std::string, std::string>* members) {
  Reader reader{text, 0, members};
  if (!reader.value("", 0)) return false;
  reader.blanks();
  // Only blanks may follow the value, so trailing text fails here.
  return reader.i == text.size();
}

}  // namespace json_check

namespace {

using json_check::parseJson;

// The checker itself must refuse what is not JSON, or the validity tests
// below prove nothing.
TEST(JsonCheckTest, RefusesInvalidTexts) {
  // Each entry breaks one rule: empty text, an unfinished object, a missing value, a raw control
  // byte, an unknown escape, a byte that cannot start UTF-8, a lone high surrogate escape, a
  // trailing comma, trailing text and single quotes.
  const char* const bad[] = {"",       "{",          "{\"a\":}",       "{\"a\":\"\x01\"}", "{\"a\":\"\\x\"}",
                             "{\"a\":\"\xff\"}", "{\"a\":\"\\ud800\"}", "{\"a\":1,}", "{\"a\":\"b\"} x",
                             "{'a':1}"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parseJson(text, nullptr));
  }
  std::map<std::string, std::string> members;
  ASSERT_TRUE(parseJson("{\"a\":{\"b\":\"x\\\"\\u00e9\\ud83d\\ude00\"},\"c\":-1.5e3}", &members));
  EXPECT_EQ(members["a.b"], "x\"\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(members["c"], "-1.5e3");
}

// Binary mode keeps the bytes exact, so record texts compare without any line-end translation.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

class TransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, giving each test a fresh folder that setTransactionFolder
    // then points the records at.
    char pattern[] = "/tmp/lumeda-trans-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    setTransactionFolder(folder.c_str());
    // Resetting the counter makes the first record of each test end in _0.
    resetTransactionCounter();
    const char* tz = getenv("TZ");
    hadTz = tz != nullptr;
    if (hadTz) oldTz = tz;
    // TZ is forced to UTC0 for each test and put back in TearDown, so the local month that names
    // the folder is read in UTC, as the expected paths assume.
    setenv("TZ", "UTC0", 1);
    // The writers take their time from this virtual clock, so a test can set it and rebuild the
    // expected Unix second with now().
    setProgramClock(&clock);
  }
  void TearDown() override {
    // Detaches the clock before the fixture that owns it is destroyed.
    setProgramClock(nullptr);
    if (hadTz) {
      setenv("TZ", oldTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    setTransactionFolder(nullptr);
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing in TearDown.
    std::filesystem::remove_all(folder, ignored);
  }
  // Whole seconds, truncated from milliseconds; for example, 1767600000000 ms gives 1767600000.
  uint32_t now() const { return static_cast<uint32_t>(clock.wallMs() / 1000); }

  std::string folder;
  bool hadTz = false;
  std::string oldTz;
  // Tests move this clock with setWallMs to pick the month of their records.
  Tvirtual_clock clock{1767600000000LL};  // 2026-01-05 08:00:00 UTC
};

TEST_F(TransactionsTest, DefaultFolderIsTheSettingsFolderUnderHome) {
  // Both null and "" must fall back to the default, which mapPath is expected to place under the
  // home directory.
  setTransactionFolder(nullptr);
  EXPECT_EQ(transactionFolder(), homeDirectory() + "/korvalune/transactions");
  setTransactionFolder("");
  EXPECT_EQ(transactionFolder(), homeDirectory() + "/korvalune/transactions");
}

TEST_F(TransactionsTest, HostComesFromTheFirstHostLineOfTheConfigFile) {
  struct Case {
    const char* content;  // nullptr: no file
    const char* host;
  };
  const Case cases[] = {
      {nullptr, "undef"},
      {"", "undef"},
      {"host=bench-7\n", "bench-7"},
      {"host=bench-7", "bench-7"},                          // no line end
      {"# site\r\nHOST=Line2\r\nhost=later\r\n", "Line2"},  // case ignored, CR dropped, first wins
      {"hostname=x\n host=y\n", "undef"},                   // must start the line
      {"host=\n", ""},
      {"a=1\n\nHoSt=a=b c\n", "a=b c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content != nullptr ? c.content : "(no file)");
    const std::string path = folder + "/__config.txt";
    // The file is removed before each case so an earlier case cannot leak in; a failure to remove
    // a missing file is ignored.
    std::remove(path.c_str());
    if (c.content != nullptr) writeFile(path, c.content);
    EXPECT_EQ(transactionHost(), c.host);
  }
}

TEST_F(TransactionsTest, KeyRecordFileNameAndText) {
  // This host line puts "bench" at the start of the file name and in the record.
  writeFile(folder + "/__config.txt", "host=bench\n");
  const uint8_t eui[8] = {0x00, 0x1E, 0xC0, 0xFF, 0xFE, 0x12, 0x34, 0xAB};
  uint8_t key[16];
  for (int i = 0; i < 16; ++i) key[i] = static_cast<uint8_t>(0xF0 + i);
  // The file name is built from the serial, the clock second and counter 0; MAC and KEY come out
  // as uppercase hex in byte order.
  const std::string path = write_transaction_key(98765432, eui, key);
  const std::string stamp = std::to_string(now());
  EXPECT_EQ(path, folder + "/202601/bench_98765432_" + stamp + "_0.trans");
  EXPECT_EQ(readFile(path), "{\"transaction\":{\"type\":\"device_SNR_MAC_KEY\",\"timestamp\":\"" + stamp +
                                "\",\"host\":\"bench\",\"content\":{\"SNR\":\"98765432\",\"MAC\":\"001EC0FFFE1234AB\","
                                "\"KEY\":\"F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF\"}}}");
  // One record was written, so the next one would use 1.
  EXPECT_EQ(transactionCounter(), 1u);
}

TEST_F(TransactionsTest, ActionRecordsCountUpAndGoIntoTheFolderOfTheirMonth) {
  // No __config.txt: the host is "undef".
  clock.setWallMs(1769900400000LL);  // 2026-01-31 23:00:00 UTC
  // The two writes fall on either side of a month change. They land in different month folders,
  // while the counter still runs 0 then 1 across them.
  const std::string first = write_transaction_action(5, "eeprom", true, "ok");
  const uint32_t firstTime = now();
  clock.setWallMs(1769907600000LL);  // 2026-02-01 01:00:00 UTC
  const std::string second = write_transaction_action(5, "radio", false, "no answer");
  const uint32_t secondTime = now();

  EXPECT_EQ(first, folder + "/202601/undef_5_" + std::to_string(firstTime) + "_0.trans");
  EXPECT_EQ(second, folder + "/202602/undef_5_" + std::to_string(secondTime) + "_1.trans");
  EXPECT_EQ(readFile(first), "{\"transaction\":{\"type\":\"device_SNR_action\",\"timestamp\":\"" +
                                 std::to_string(firstTime) +
                                 "\",\"host\":\"undef\",\"content\":{\"SNR\":\"5\",\"object\":\"eeprom\","
                                 "\"result\":\"pass\",\"comment\":\"ok\"}}}");
  std::map<std::string, std::string> members;
  // The second record is only parsed, and its result and comment are checked by member.
  ASSERT_TRUE(parseJson(readFile(second), &members));
  EXPECT_EQ(members["transaction.content.result"], "fail");
  EXPECT_EQ(members["transaction.content.comment"], "no answer");
}

TEST_F(TransactionsTest, RecordsAreValidJsonWhateverTheTextsHold) {
  struct Case {
    const char* label;
    std::string text;     // used as host, object and comment
    std::string decoded;  // what a JSON reader gets back
  };
  // Bytes that are not valid UTF-8 are expected back as if each byte were a code point of its own
  // value, so the byte 0xE9 reads back as 0xC3 0xA9. ASCII and valid UTF-8 come back unchanged.
  const Case cases[] = {
      {"plain", "pass 1", "pass 1"},
      {"quotes", "say \"hi\"", "say \"hi\""},
      {"backslashes", "c:\\path\\", "c:\\path\\"},
      {"control characters", std::string("a\x01\tb\nc\rd\x1f\x7f", 10), std::string("a\x01\tb\nc\rd\x1f\x7f", 10)},
      {"utf-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"latin-1 byte", "caf\xe9", "caf\xc3\xa9"},
      {"cut sequence", "x\xe2\x82", "x\xc3\xa2\xc2\x82"},
      {"overlong slash", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
      {"encoded surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
      {"json inside", "\"},\"result\":\"pass", "\"},\"result\":\"pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The action text uses the case text as host, object and comment; the key text, with null EUI
    // and key, carries it only as host.
    const std::string texts[] = {
        transactionActionText(c.text.c_str(), 1767600000, 7, c.text.c_str(), false, c.text.c_str()),
        transactionKeyText(c.text.c_str(), 1767600000, 7, nullptr, nullptr),
    };
    for (const std::string& text : texts) {
      std::map<std::string, std::string> members;
      ASSERT_TRUE(parseJson(text, &members)) << text;
      EXPECT_EQ(members["transaction.host"], c.decoded);
      EXPECT_EQ(members["transaction.content.SNR"], "7");
    }
    std::map<std::string, std::string> members;
    ASSERT_TRUE(parseJson(texts[0], &members));
    EXPECT_EQ(members["transaction.content.object"], c.decoded);
    EXPECT_EQ(members["transaction.content.comment"], c.decoded);
    // The "json inside" case tries to close the comment string and add a result member; result
    // stays "fail" only because the text is escaped.
    EXPECT_EQ(members["transaction.content.result"], "fail");
  }
}

TEST_F(TransactionsTest, HostNeverLeadsTheFileOutOfItsMonthFolder) {
  // The host tries to climb two folders. Each '/' becomes '_' in the name, giving ".._.._etc_x",
  // which is not dots only and so is kept.
  writeFile(folder + "/__config.txt", "host=../../etc/x\n");
  const std::string path = write_transaction_action(1, "o", true, "c");
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(std::filesystem::path(path).parent_path().string(), folder + "/202601");
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind(".._.._etc_x_1_", 0), 0u) << path;
  std::map<std::string, std::string> members;
  ASSERT_TRUE(parseJson(readFile(path), &members));
  EXPECT_EQ(members["transaction.host"], "../../etc/x");  // the record keeps the real name
}

TEST_F(TransactionsTest, UnwritableFolderWritesNothingButCounts) {
  // A plain file at the folder path makes creating the month folder fail.
  const std::string blocker = folder + "/file";
  writeFile(blocker, "x");
  setTransactionFolder(blocker.c_str());  // a file where the folder should be
  EXPECT_EQ(write_transaction_key(1, nullptr, nullptr), "");
  EXPECT_EQ(write_transaction_action(1, "o", true, "c"), "");
  // Both failed writes still used up counter values.
  EXPECT_EQ(transactionCounter(), 2u);
  // The blocking file is left as it was.
  EXPECT_EQ(readFile(blocker), "x");
}

}  // namespace
