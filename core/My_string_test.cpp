/*
 * Exercises Tmy_string with gtest: a table of cases for the printf-like formatter, then the
 * variadic format and append, the capacity growth rule and reserve, writers that read from their
 * own string, the byte, hex, XML and Base64 appenders, assignment and move, and loadFile on
 * regular files, a FIFO and failing paths. The helpers bytesOf and formatted turn each result into
 * a std::string, so embedded NUL bytes take part in the comparison. The file fixture makes a fresh
 * temporary file for each test and removes it afterwards.
 */
#include "core/My_string.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <string>
#include <thread>
#include <utility>

namespace {

// Copies exactly length() bytes from data(), so NUL bytes inside the string are kept, where a
// c_str()-based check would stop at the first one.
std::string bytesOf(const Tmy_string& s) { return std::string(s.data(), s.length()); }

// Tmy_string::format over a prepared argument array, so that one table can
// hold cases with different argument lists.
std::string formatted(const char* fmt, std::initializer_list<Tfmt_arg> args) {
  Tmy_string s;
  // Passes the list's storage and size to the array overload, so an empty list arrives as a count
  // of 0.
  s.appendFormatted(fmt, args.begin(), args.size());
  return bytesOf(s);
}

struct FormatCase {
  const char* name;                  // what the case shows
  const char* fmt;                   // the format
  std::initializer_list<Tfmt_arg> args;  // its arguments
  std::string expected;              // the text produced
};

// Without a length letter, integers are cut to 32 bits: -1 under %X gives FFFFFFFF, and
// 0x100000005 under %d gives 5. The letters l, ll, z, j and t keep all 64 bits, and h and hh
// shorten as printf does (65537 under %hd gives 1). A double given to an integer directive is
// truncated toward zero, clamped to the int64 range, and gives 0 for NaN.
TEST(MyStringFormat, ConversionTable) {
  // Built with an explicit length of 3 so that the NUL between a and b belongs to the text; the %s
  // row uses it to show that a text argument carries its own length.
  const std::string withNul("a\0b", 3);
  // An argument of the wrong kind prints nothing but is still consumed, so later directives stay
  // paired with their arguments ("%s %d" with 5, 6 gives " 6"); a missing argument prints nothing.
  // Unknown conversions, %*d, %n and misplaced length letters are copied as written, and %y takes
  // no argument. A directive over 31 characters, a width over 1024 or a huge precision is copied
  // too, but its argument is skipped, as the rows ending in |%d or |%s show.
  const FormatCase cases[] = {
      {"plain text", "abc", {}, "abc"},
      {"percent", "100%%", {}, "100%"},
      {"percent does not consume an argument", "%%%d", {7}, "%7"},
      {"signed", "%d|%i", {-12, 34}, "-12|34"},
      {"width and zero pad", "[%5d][%-5d][%05d]", {42, 42, 42}, "[   42][42   ][00042]"},
      {"plus and space flags", "[%+d][% d]", {5, 5}, "[+5][ 5]"},
      {"hex of -1 is 32-bit", "%X", {-1}, "FFFFFFFF"},
      {"unsigned of -1 is 32-bit", "%u", {-1}, "4294967295"},
      {"hex padded, lower and alternate", "%08X %x %#x", {0xBEEF, 255, 255}, "0000BEEF ff 0xff"},
      {"64-bit argument cut to 32 bits without length letter", "%d", {int64_t{0x100000005}}, "5"},
      {"l prints 64 bits", "%ld", {int64_t{-5000000000}}, "-5000000000"},
      {"ll prints 64 bits", "%llu", {uint64_t{18446744073709551615u}}, "18446744073709551615"},
      {"z j t print 64 bits", "%zX %jd %td", {uint64_t{0x123456789}, int64_t{1} << 40, int64_t{-1} << 33},
       "123456789 1099511627776 -8589934592"},
      {"h shortens as printf", "%hd %hhu", {65537, 257}, "1 1"},
      {"char to integer", "%d", {'A'}, "65"},
      {"double to integer truncates", "%d %d", {3.99, -3.99}, "3 -3"},
      {"huge double to integer clamps", "%lld %lld", {1e300, -1e300}, "9223372036854775807 -9223372036854775808"},
      {"NaN to integer is 0", "%d", {std::numeric_limits<double>::quiet_NaN()}, "0"},
      {"float precision", "%5.2f|%.3e|%g|%E", {3.14159, 1234.56, 0.0001, 1.5}, " 3.14|1.235e+03|0.0001|1.500000E+00"},
      {"integer to float", "%.1f", {7}, "7.0"},
      {"unsigned to float", "%.0f", {uint64_t{4000000000u}}, "4000000000"},
      {"char", "[%c%c]", {'x', 'y'}, "[xy]"},
      {"char width ignored", "[%5c]", {'z'}, "[z]"},
      {"integer as char takes the low byte", "%c", {0x141}, "A"},
      {"text", "<%s>", {"hello"}, "<hello>"},
      {"text width and precision ignored", "<%10.2s>", {"hello"}, "<hello>"},
      {"null text is empty", "<%s>", {static_cast<const char*>(nullptr)}, "<>"},
      {"text with NUL bytes", "%s!", {std::string_view(withNul)}, withNul + "!"},
      {"missing argument prints nothing", "a%db%sc", {}, "abc"},
      {"missing second argument", "%d-%d", {1}, "1-"},
      {"number for a text directive", "[%s][%m][%a][%r]", {1, 2.0, 'c', 4u}, "[][][][]"},
      {"text for a number directive", "[%d][%f][%c]", {"x", "y", "z"}, "[][][]"},
      {"arguments stay paired after a mismatch", "%s %d", {5, 6}, " 6"},
      {"percent at the end copied", "50%", {}, "50%"},
      {"unknown conversion copied", "%y %d", {3}, "%y 3"},
      {"star width not supported", "%*d", {4, 5}, "%*d"},
      {"%n never writes", "x%ny", {1}, "x%ny"},
      {"length letters out of order copied", "%l5d", {1}, "%l5d"},
      {"directive of 31 characters", "%00000000000000000000000000005d", {7}, "00007"},
      {"directive longer than 31 copied, argument skipped", "%000000000000000000000000000005d|%d", {7, 8},
       "%000000000000000000000000000005d|8"},
      {"oversized width copied", "%2000d|%s", {1, "ok"}, "%2000d|ok"},
      {"oversized precision copied", "%.99999999999999999999f|%s", {1.0, "ok"}, "%.99999999999999999999f|ok"},
      {"largest width", "%1024d", {1}, std::string(1023, ' ') + "1"},
      {"C escaping", "%a", {"it's \"q\" \\"}, "it\\'s \\\"q\\\" \\\\"},
      {"XML escaping", "%m", {"a<b & \"c\""}, "a&lt;b &amp; &quot;c&quot;"},
      {"XML escaping of apostrophe, greater-than and control bytes", "%m", {"'>\t\x01\x80\xff"},
       "&apos;&gt;&#9;&#1;&#128;&#255;"},
      {"XML escaping of NUL byte", "%m", {std::string_view("a\0b", 3)}, "a&#0;b"},
      {"URL encoding", "%r", {"a b/c"}, "a%20b%2Fc"},
      {"URL encoding keeps unreserved marks", "%r", {"AZaz09-_.!*'()"}, "AZaz09-_.!*'()"},
      {"URL encoding of other bytes", "%r", {"~%+\xe9"}, "%7E%25%2B%E9"},
  };
  for (const FormatCase& c : cases) {
    // All rows share this one check, so the row's name goes into the failure message to say which
    // case failed.
    EXPECT_EQ(formatted(c.fmt, c.args), c.expected) << c.name;
  }
}

// format replaces the content while append adds to it; both take ordinary C++ values directly
// instead of a Tfmt_arg array.
TEST(MyStringFormat, TemplateFrontEnds) {
  Tmy_string s;
  s.format("%s=%d", "a", 1);
  EXPECT_STREQ(s.c_str(), "a=1");
  s.append(";%s=%u", std::string("b"), 2u);
  EXPECT_STREQ(s.c_str(), "a=1;b=2");
  s.append(" done");  // no arguments; '%' free text
  EXPECT_STREQ(s.c_str(), "a=1;b=2 done");
  s.format("%d%%", 50);  // format starts over
  EXPECT_STREQ(s.c_str(), "50%");

  Tmy_string other("xyz");
  s.format("[%s]", other);
  EXPECT_STREQ(s.c_str(), "[xyz]");

  char buffer[8] = "buf";
  const unsigned char u8 = 200;
  const int8_t i8 = -3;
  enum class Colour : uint8_t { kRed = 2 };
  // Covers argument kinds the table does not: a char array prints as text, unsigned char 200 stays
  // 200, int8_t -3 keeps its sign, the uint8_t-based scoped enum prints its value 2, and true
  // prints 1.
  s.format("%s %d %d %d %d", buffer, u8, i8, Colour::kRed, true);
  EXPECT_STREQ(s.c_str(), "buf 200 -3 2 1");
}

// A null format adds nothing through any of these entry points, whatever arguments come with it.
TEST(MyStringFormat, NullFormatAppendsNothing) {
  Tmy_string s("keep");
  s.append(nullptr);
  s.append(nullptr, 1, "x");
  EXPECT_STREQ(s.c_str(), "keep");
  s.appendFormatted(nullptr, nullptr, 0);
  EXPECT_STREQ(s.c_str(), "keep");
  // A null argument array with a count is taken as no arguments.
  s.appendFormatted("[%d]", nullptr, 3);
  // The directive therefore behaves as a missing argument and prints nothing, while the brackets
  // around it are still copied.
  EXPECT_STREQ(s.c_str(), "keep[]");
}

TEST(MyStringFormat, FormatWithNullFormatEmptiesTheString) {
  Tmy_string s("old");
  // Unlike append, format with a null format does not keep the old text: it empties the string,
  // and c_str() still returns a terminated empty text.
  s.format(nullptr);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_STREQ(s.c_str(), "");
}

TEST(MyStringFormat, ArgumentsMayReferToTheStringItself) {
  Tmy_string s("abc");
  s.append("%s%s", s, s);  // grows while reading its own bytes
  EXPECT_STREQ(s.c_str(), "abcabcabc");
  s.format("<%s>", s);  // the length is reset only after formatting
  EXPECT_STREQ(s.c_str(), "<abcabcabc>");
  // Repeats the self-reference case at a size well beyond one 128-byte growth step, so the append
  // has to enlarge the buffer while its argument still names the bytes being copied.
  std::string big(300, 'q');
  s.format("%s", big);
  s.append("%s", s);
  EXPECT_EQ(bytesOf(s), big + big);
}

// A default, null or empty construction allocates nothing (capacity 0), yet c_str() and data()
// still return a valid empty text, and appending an empty text does not allocate either.
TEST(MyString, EmptyStringHasNoBuffer) {
  Tmy_string s;
  EXPECT_NE(s.c_str(), nullptr);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_STREQ(s.data(), "");
  EXPECT_EQ(s.length(), 0u);
  EXPECT_EQ(s.capacity(), 0u);
  Tmy_string fromNull(nullptr);
  EXPECT_STREQ(fromNull.c_str(), "");
  EXPECT_EQ(fromNull.capacity(), 0u);
  Tmy_string fromEmpty("");
  EXPECT_EQ(fromEmpty.capacity(), 0u);
  s.append("");
  EXPECT_EQ(s.capacity(), 0u);
}

// The steps trace the growth condition. A buffer grows when length plus new bytes plus the NUL
// reaches the capacity, not only when it goes beyond it, which is why the third step reallocates
// at exactly 128.
TEST(MyString, GrowthRule) {
  struct Step {
    size_t appended;    // bytes appended
    uint32_t capacity;  // capacity afterwards
  };
  // From empty: max(L + n + 1, C + 128).
  const Step steps[] = {
      {5, 128},    // 0 + 5 + 1 >= 0: max(6, 128)
      {121, 128},  // 5 + 121 + 1 = 127 < 128: fits
      {1, 256},    // 126 + 1 + 1 = 128 >= 128: grows although it would just fit
      {500, 628},  // 127 + 500 + 1 = 628 > 256 + 128
      {0, 628},    // nothing appended: no growth
  };
  Tmy_string s;
  size_t length = 0;
  for (const Step& step : steps) {
    const std::string bytes(step.appended, 'x');
    // A count of 0 makes appendBytes measure the text up to its NUL, so the zero step skips the
    // call and leaves the length alone.
    if (step.appended > 0) s.appendBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    length += step.appended;
    EXPECT_EQ(s.length(), length) << "after " << step.appended;
    EXPECT_EQ(s.capacity(), step.capacity) << "after " << step.appended;
  }
  // format keeps the buffer; clear frees it.
  s.format("short");
  // format with text that fits reuses the buffer, so the capacity stays at 628; clear is what
  // releases it and returns to the capacity-0 empty state.
  EXPECT_EQ(s.capacity(), 628u);
  EXPECT_STREQ(s.c_str(), "short");
  s.clear();
  EXPECT_EQ(s.capacity(), 0u);
  EXPECT_EQ(s.length(), 0u);
  EXPECT_STREQ(s.c_str(), "");
}

TEST(MyString, ReserveMakesRoomOnceAndKeepsTheRule) {
  Tmy_string s("abc");
  ASSERT_TRUE(s.reserve(300));
  EXPECT_EQ(s.capacity(), 302u);  // 300 bytes and the NUL stay below the capacity
  EXPECT_STREQ(s.c_str(), "abc");
  const char* buffer = s.data();
  const std::string piece(27, 'p');
  while (s.length() + piece.size() <= 300) s.appendBytes(piece.data(), static_cast<int64_t>(piece.size()));
  if (s.length() < 300) s.appendBytes(piece.data(), static_cast<int64_t>(300 - s.length()));
  EXPECT_EQ(s.length(), 300u);
  EXPECT_EQ(s.data(), buffer);  // filled without reallocation
  EXPECT_EQ(s.capacity(), 302u);
  s.append("x");  // 300 + 1 + 1 >= 302: grows by the rule
  // The next append reaches the capacity: max(300 + 1 + 1, 302 + 128) = 430.
  EXPECT_EQ(s.capacity(), 430u);

  EXPECT_TRUE(s.reserve(10));  // never shrinks
  EXPECT_EQ(s.capacity(), 430u);
  EXPECT_EQ(s.length(), 301u);
  // Only with a 64-bit size_t can the request exceed the 32-bit length; the failed reserve returns
  // false and leaves the capacity and length unchanged.
  if (sizeof(size_t) > 4) {
    EXPECT_FALSE(s.reserve(size_t{1} << 32));  // beyond the 32-bit length
    EXPECT_EQ(s.capacity(), 430u);
    EXPECT_EQ(s.length(), 301u);
  }
  Tmy_string empty;
  EXPECT_TRUE(empty.reserve(0));
  // reserve(0) on an empty string still allocates 0 + 2 bytes, so an explicit reserve leaves the
  // capacity-0 state.
  EXPECT_EQ(empty.capacity(), 2u);
  EXPECT_STREQ(empty.c_str(), "");
}

// A writer whose source lies in the string itself reads it whole even when
// the string moves to a larger buffer meanwhile.
TEST(MyString, WritersMayReadTheirOwnString) {
  Tmy_string s;
  s.appendBytes("\x01\xAB", 2);
  // Each round appends two hex digits per existing byte, which triples the length: 2, 6, 18 and so
  // on, up to 2 * 3^8 = 13122. Every round reads data() while the same call grows the buffer.
  for (int k = 0; k < 8; ++k) s.appendHex(s.data(), s.length());
  EXPECT_EQ(s.length(), 2u * 3 * 3 * 3 * 3 * 3 * 3 * 3 * 3);
  // The two original bytes followed by their hex form show that the first round read its source
  // before appending to it.
  EXPECT_EQ(std::string(s.data(), 6), "\x01\xAB" "01AB");
  Tmy_string b("abc");
  // The first three bytes abc encode as YWJj; later rounds only extend the tail, so the first
  // seven bytes stay fixed.
  for (int k = 0; k < 6; ++k) b.appendBase64(b.data(), b.length(), false);
  EXPECT_EQ(std::string(b.data(), 7), "abcYWJj");
  Tmy_string x("<&>");
  for (int k = 0; k < 4; ++k) x.appendXmlEscaped(x.data(), x.length());
  // One round turns <&> into its 13-byte escaped form; later rounds escape everything again, but
  // only after those bytes.
  EXPECT_EQ(std::string(x.data(), 3 + 13), "<&>&lt;&amp;&gt;");
}

// A positive count copies that many bytes, NUL bytes included, and still puts a NUL after them. A
// null pointer or a negative count appends nothing.
TEST(MyString, AppendBytesKeepsNulBytes) {
  Tmy_string s;
  s.appendBytes("a\0b", 3);
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(bytesOf(s), std::string("a\0b", 3));
  EXPECT_EQ(s.data()[3], '\0');  // still terminated
  s.appendBytes("cd", 0);        // 0: a NUL-terminated text
  EXPECT_EQ(bytesOf(s), std::string("a\0bcd", 5));
  s.appendBytes(nullptr, 4);
  s.appendBytes("zz", -1);
  EXPECT_EQ(s.length(), 5u);

  Tmy_string copy;
  copy.appendText(s);
  EXPECT_EQ(bytesOf(copy), bytesOf(s));
  // appendText with the string itself as source doubles it, so the source bytes must be read in
  // full even while the buffer grows.
  copy.appendText(copy);
  EXPECT_EQ(bytesOf(copy), bytesOf(s) + bytesOf(s));
}

TEST(MyString, AssignAndMove) {
  Tmy_string a("first");
  Tmy_string b("second, longer");
  // assign copies the content and survives self-assignment; assigning an empty string frees the
  // buffer, leaving capacity 0.
  a.assign(b);
  EXPECT_STREQ(a.c_str(), "second, longer");
  a.assign(a);
  EXPECT_STREQ(a.c_str(), "second, longer");
  Tmy_string empty;
  a.assign(empty);
  EXPECT_EQ(a.length(), 0u);
  EXPECT_EQ(a.capacity(), 0u);

  const uint32_t capacity = b.capacity();
  // A move carries the buffer and its capacity across and leaves the source as an empty capacity-0
  // string, which the next checks read on purpose.
  Tmy_string moved(std::move(b));
  EXPECT_STREQ(moved.c_str(), "second, longer");
  EXPECT_EQ(moved.capacity(), capacity);
  EXPECT_STREQ(b.c_str(), "");  // NOLINT(bugprone-use-after-move): documented state
  EXPECT_EQ(b.capacity(), 0u);
  Tmy_string target("x");
  target = std::move(moved);
  EXPECT_STREQ(target.c_str(), "second, longer");
  EXPECT_EQ(moved.length(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(MyString, AppendHex) {
  const unsigned char bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  Tmy_string s;
  // Each byte becomes two uppercase hex digits (0x0F gives 0F). A null source or a count of 0
  // appends nothing, so here 0 does not mean a NUL-terminated text as it does for appendBytes.
  s.appendHex(bytes, sizeof bytes);
  EXPECT_STREQ(s.c_str(), "000FA5FF");
  s.appendHex(nullptr, 3);
  s.appendHex(bytes, 0);
  EXPECT_STREQ(s.c_str(), "000FA5FF");
}

TEST(MyString, AppendXmlEscaped) {
  Tmy_string s;
  s.appendXmlEscaped("<a href='x'>&</a>", 0);
  EXPECT_STREQ(s.c_str(), "&lt;a href=&apos;x&apos;&gt;&amp;&lt;/a&gt;");
  s.clear();
  // With an explicit count, the NUL byte is escaped as &#0; and the newline as &#10;. With 0 the
  // text runs to its NUL, and a null text or a negative count adds nothing.
  s.appendXmlEscaped("a\0\n", 3);
  EXPECT_STREQ(s.c_str(), "a&#0;&#10;");
  s.appendXmlEscaped(nullptr, 0);
  s.appendXmlEscaped("x", -2);
  EXPECT_STREQ(s.c_str(), "a&#0;&#10;");
}

TEST(MyString, AppendBase64) {
  struct Case {
    std::string input;
    bool url;
    const char* expected;
  };
  // Output is padded with = to a multiple of four characters. The URL alphabet swaps + and / for -
  // and _ but keeps the padding, and four zero bytes give AAAAAA==.
  const Case cases[] = {
      {"abc", false, "YWJj"},
      {"ab", false, "YWI="},
      {"a", false, "YQ=="},
      {"", false, ""},
      {"foobar", false, "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), false, "+/+/"},
      {std::string("\xfb\xff\xbf", 3), true, "-_-_"},
      {std::string("\xfb\xff", 2), true, "-_8="},  // URL alphabet keeps the padding
      {std::string("\0\0\0\0", 4), false, "AAAAAA=="},
  };
  for (const Case& c : cases) {
    Tmy_string s;
    s.appendBase64(c.input.data(), c.input.size(), c.url);
    EXPECT_STREQ(s.c_str(), c.expected) << c.input;
  }
  Tmy_string s;
  s.appendBase64(nullptr, 3, false);
  EXPECT_EQ(s.length(), 0u);
}

// mkstemp creates each test's file and it is closed at once, so the test can rewrite or replace it
// by path. TearDown removes it by name, which also removes the FIFO that one test puts at that
// path.
class MyStringFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/my_string_test_XXXXXX";
    const int fd = mkstemp(pattern);
    // A fatal failure in SetUp keeps the test body from running when no file could be created.
    ASSERT_GE(fd, 0);
    close(fd);
    path_ = pattern;
  }
  void TearDown() override { std::remove(path_.c_str()); }

  void write(const std::string& bytes) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }

  std::string path_;  // the temporary file
};

TEST_F(MyStringFile, LoadsRawBytes) {
  std::string content("line\r\n\0\xff", 8);
  content += std::string(200000, 'z');  // more than one read chunk
  write(content);
  Tmy_string s("previous");
  // loadFile returns false on success and replaces the previous content rather than appending to
  // it; the CR LF, NUL and 0xff bytes come back unchanged.
  EXPECT_FALSE(s.loadFile(path_.c_str()));
  EXPECT_EQ(s.length(), content.size());
  EXPECT_EQ(bytesOf(s), content);
}

TEST_F(MyStringFile, RegularFileIsReadIntoOneBufferOfItsSize) {
  const std::string content(3 * 65536 + 17, 'q');
  write(content);
  Tmy_string s;
  ASSERT_FALSE(s.loadFile(path_.c_str()));
  EXPECT_EQ(s.length(), content.size());
  // The capacity equals what reserve of the file size gives (3 * 65536 + 17 + 2), so no 128-byte
  // growth step was taken.
  EXPECT_EQ(s.capacity(), content.size() + 2);  // one allocation, no growth steps
  EXPECT_EQ(bytesOf(s), content);
}

// A pipe has no size: it is read to its end all the same.
TEST_F(MyStringFile, FileWithoutASizeIsReadToItsEnd) {
  // mkstemp made a regular file, so it is removed first to let mkfifo create a pipe at the same
  // path.
  std::remove(path_.c_str());
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  std::string content;
  for (int k = 0; k < 300000; ++k) content += static_cast<char>('a' + k % 26);
  // Opening a FIFO for writing waits until a reader opens it, so the writer runs on its own thread
  // while loadFile reads on this one. Its fclose gives the reader end of file.
  std::thread writer([&] {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  });
  Tmy_string s;
  const bool failed = s.loadFile(path_.c_str());
  writer.join();
  // The result is checked only after join, so the thread is always joined before the test can
  // stop.
  EXPECT_FALSE(failed);
  EXPECT_EQ(bytesOf(s), content);
}

TEST_F(MyStringFile, EmptyFile) {
  write("");
  Tmy_string s("previous");
  EXPECT_FALSE(s.loadFile(path_.c_str()));
  EXPECT_EQ(s.length(), 0u);
}

TEST_F(MyStringFile, FailuresClearTheString) {
  Tmy_string s("previous");
  // A null path, and below a missing file, return true and leave the string empty instead of
  // keeping "previous".
  EXPECT_TRUE(s.loadFile(nullptr));
  EXPECT_EQ(s.length(), 0u);
  s.format("previous");
  EXPECT_TRUE(s.loadFile((path_ + ".missing").c_str()));
  EXPECT_EQ(s.length(), 0u);
  // A folder opens on some systems but cannot be read.
  EXPECT_TRUE(s.loadFile("/tmp"));
}

}  // namespace
