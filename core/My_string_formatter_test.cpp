// The formatter against the one it replaced, which handed every number
// directive to snprintf and built each directive as a string: both must give
// the same bytes for every format of a large table (all flag combinations,
// widths, precisions and length letters of the integer and floating
// directives, texts with every byte value, unsupported directives, and
// random formats), so that no log line, measures file or document changes.
// The growth of the string under formatting follows the capacity rule as
// before: the formatted text is appended in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/My_string.h"

namespace {

// ---------------------------------------------------------------------------
// The reference: the earlier formatter, kept unchanged.
// ---------------------------------------------------------------------------

namespace reference {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Longest supported directive, from '%' to the conversion letter.
constexpr size_t kMaxDirectiveLength = 31;
// Largest supported field width or precision.
constexpr uint32_t kMaxFieldSize = 1024;

bool isFlag(char c) { return c != '\0' && std::strchr("-+ #0", c) != nullptr; }
bool isLengthLetter(char c) { return c != '\0' && std::strchr("hlLqjzt", c) != nullptr; }
bool isConversion(char c) { return c != '\0' && std::strchr("%diuxXeEfgGcsamr", c) != nullptr; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads decimal digits at fmt[pos..], saturating at kMaxFieldSize + 1.
uint32_t readField(const char* fmt, size_t& pos) {
  uint32_t value = 0;
  while (isDigit(fmt[pos])) {
    if (value <= kMaxFieldSize) value = value * 10 + static_cast<uint32_t>(fmt[pos] - '0');
    ++pos;
  }
  return value;
}

// A double converted to a 64-bit integer without undefined behaviour:
// truncated toward zero, clamped to the range, NaN gives 0.
int64_t doubleToInt64(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

// The argument as a 64-bit integer bit pattern; false for a text.
bool integerOf(const Tfmt_arg& arg, int64_t& out) {
  switch (arg.kind) {
    case Tfmt_arg::Kind::kSigned: out = arg.i; return true;
    case Tfmt_arg::Kind::kUnsigned: out = static_cast<int64_t>(arg.u); return true;
    case Tfmt_arg::Kind::kChar: out = arg.c; return true;
    case Tfmt_arg::Kind::kDouble: out = doubleToInt64(arg.d); return true;
    case Tfmt_arg::Kind::kText: return false;
  }
  return false;
}

// The argument as a double; false for a text.
bool doubleOf(const Tfmt_arg& arg, double& out) {
  switch (arg.kind) {
    case Tfmt_arg::Kind::kSigned: out = static_cast<double>(arg.i); return true;
    case Tfmt_arg::Kind::kUnsigned: out = static_cast<double>(arg.u); return true;
    case Tfmt_arg::Kind::kChar: out = arg.c; return true;
    case Tfmt_arg::Kind::kDouble: out = arg.d; return true;
    case Tfmt_arg::Kind::kText: return false;
  }
  return false;
}

void appendCEscaped(std::string& out, const char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const char c = p[k];
    if (c == '\'' || c == '"' || c == '\\') out += '\\';
    out += c;
  }
}

void appendXml(std::string& out, const char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(p[k]);
    switch (b) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '\'': out += "&apos;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (b < 32 || b >= 128) {
          out += "&#";
          out += std::to_string(b);
          out += ';';
        } else {
          out += static_cast<char>(b);
        }
    }
  }
}

void appendUrlEncoded(std::string& out, const char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(p[k]);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                       (b != '\0' && std::strchr("-_.!*'()", b) != nullptr);
    if (plain) {
      out += static_cast<char>(b);
    } else {
      out += '%';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0x0F];
    }
  }
}

// One parsed directive.
struct Tdirective {
  std::string flags;       // flag characters as written
  bool hasWidth = false;   // a width was given
  uint32_t width = 0;      // the width (saturated above kMaxFieldSize)
  bool hasPrecision = false;  // a '.' was given
  uint32_t precision = 0;     // the precision (saturated above kMaxFieldSize)
  int hCount = 0;          // number of 'h' length letters
  bool wide = false;       // a 64-bit length letter was given
  char conversion = '\0';  // the conversion letter
};

// The printf directive for snprintf, with our own length letters.
std::string printfDirective(const Tdirective& d, const char* length) {
  std::string f = "%";
  f += d.flags;
  if (d.hasWidth) f += std::to_string(d.width);
  if (d.hasPrecision) {
    f += '.';
    f += std::to_string(d.precision);
  }
  f += length;
  f += d.conversion;
  return f;
}

template <class V>
void appendPrintf(std::string& out, const std::string& directive, V value) {
  // Width and precision are at most kMaxFieldSize and a double has at most
  // 309 integer digits, so the buffer always suffices; a result that does
  // not fit is dropped rather than cut.
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) out.append(buffer, static_cast<size_t>(n));
}

void convert(std::string& out, const Tdirective& d, const Tfmt_arg* arg) {
  if (arg == nullptr) return;
  switch (d.conversion) {
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X': {
      int64_t v = 0;
      if (!integerOf(*arg, v)) return;
      const bool isSigned = d.conversion == 'd' || d.conversion == 'i';
      if (d.wide) {
        const std::string f = printfDirective(d, "ll");
        if (isSigned) {
          appendPrintf(out, f, static_cast<long long>(v));
        } else {
          appendPrintf(out, f, static_cast<unsigned long long>(v));
        }
      } else {
        const std::string f = printfDirective(d, d.hCount == 0 ? "" : (d.hCount == 1 ? "h" : "hh"));
        const uint32_t low = static_cast<uint32_t>(v);
        if (isSigned) {
          appendPrintf(out, f, static_cast<int>(static_cast<int32_t>(low)));
        } else {
          appendPrintf(out, f, static_cast<unsigned>(low));
        }
      }
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
      double v = 0;
      if (!doubleOf(*arg, v)) return;
      appendPrintf(out, printfDirective(d, ""), v);
      return;
    }
    case 'c': {
      int64_t v = 0;
      if (!integerOf(*arg, v)) return;
      out += static_cast<char>(static_cast<unsigned char>(v & 0xFF));
      return;
    }
    default:
      break;
  }
  if (arg->kind != Tfmt_arg::Kind::kText) return;
  switch (d.conversion) {
    case 's': out.append(arg->s, arg->textLength); break;
    case 'a': appendCEscaped(out, arg->s, arg->textLength); break;
    case 'm': appendXml(out, arg->s, arg->textLength); break;
    case 'r': appendUrlEncoded(out, arg->s, arg->textLength); break;
    default: break;
  }
}

// Formats fmt with args into out.
void formatTo(std::string& out, const char* fmt, const Tfmt_arg* args, size_t count) {
  if (fmt == nullptr) return;
  if (args == nullptr) count = 0;
  size_t next = 0;  // index of the next unused argument
  size_t pos = 0;
  while (fmt[pos] != '\0') {
    if (fmt[pos] != '%') {
      out += fmt[pos++];
      continue;
    }
    const size_t start = pos++;
    Tdirective d;
    while (isFlag(fmt[pos])) d.flags += fmt[pos++];
    if (isDigit(fmt[pos])) {
      d.hasWidth = true;
      d.width = readField(fmt, pos);
    }
    if (fmt[pos] == '.') {
      ++pos;
      d.hasPrecision = true;
      d.precision = readField(fmt, pos);
    }
    while (isLengthLetter(fmt[pos])) {
      const char l = fmt[pos++];
      if (l == 'h') {
        ++d.hCount;
      } else {
        d.wide = true;
      }
    }
    if (!isConversion(fmt[pos])) {
      // Not a directive we know: copy what was read; the character that
      // stopped it is handled as ordinary text by the loop.
      out.append(fmt + start, pos - start);
      continue;
    }
    d.conversion = fmt[pos++];
    if (d.conversion == '%') {
      out += '%';
      continue;
    }
    const Tfmt_arg* arg = next < count ? &args[next] : nullptr;
    ++next;
    if (pos - start > kMaxDirectiveLength || d.width > kMaxFieldSize || d.precision > kMaxFieldSize) {
      out.append(fmt + start, pos - start);
      continue;
    }
    convert(out, d, arg);
  }
}


}  // namespace reference

std::string newFormat(const std::string& fmt, const std::vector<Tfmt_arg>& args) {
  Tmy_string s;
  s.appendFormatted(fmt.c_str(), args.data(), args.size());
  return std::string(s.data(), s.length());
}

std::string referenceFormat(const std::string& fmt, const std::vector<Tfmt_arg>& args) {
  std::string out;
  reference::formatTo(out, fmt.c_str(), args.data(), args.size());
  return out;
}

// Compares both formatters on one format; returns false (after reporting
// the case) when they differ, so a table stops at its first few faults.
bool same(const std::string& fmt, const std::vector<Tfmt_arg>& args, const std::string& what) {
  const std::string expected = referenceFormat(fmt, args);
  const std::string actual = newFormat(fmt, args);
  EXPECT_EQ(actual, expected) << "format \"" << fmt << "\" " << what;
  return actual == expected;
}

// Arguments of every kind for the number directives.
struct Tnumber {
  Tfmt_arg arg;      // the argument
  const char* name;  // how the case is named in a failure
};

std::vector<Tnumber> integerArguments() {
  return {
      {Tfmt_arg(0), "0"},
      {Tfmt_arg(1), "1"},
      {Tfmt_arg(-1), "-1"},
      {Tfmt_arg(42), "42"},
      {Tfmt_arg(-42), "-42"},
      {Tfmt_arg(255), "255"},
      {Tfmt_arg(65537), "65537"},
      {Tfmt_arg(-32769), "-32769"},
      {Tfmt_arg(std::numeric_limits<int32_t>::min()), "INT32_MIN"},
      {Tfmt_arg(std::numeric_limits<int32_t>::max()), "INT32_MAX"},
      {Tfmt_arg(std::numeric_limits<uint32_t>::max()), "UINT32_MAX"},
      {Tfmt_arg(std::numeric_limits<int64_t>::min()), "INT64_MIN"},
      {Tfmt_arg(std::numeric_limits<int64_t>::max()), "INT64_MAX"},
      {Tfmt_arg(std::numeric_limits<uint64_t>::max()), "UINT64_MAX"},
      {Tfmt_arg(uint64_t{0x123456789ABCDEF0}), "0x123456789ABCDEF0"},
      {Tfmt_arg('A'), "'A'"},
      {Tfmt_arg(static_cast<char>(-7)), "char -7"},
      {Tfmt_arg(-3.99), "-3.99"},
      {Tfmt_arg(1e300), "1e300"},
      {Tfmt_arg(std::numeric_limits<double>::quiet_NaN()), "NaN"},
  };
}

std::vector<Tnumber> floatingArguments() {
  return {
      {Tfmt_arg(0.0), "0.0"},
      {Tfmt_arg(-0.0), "-0.0"},
      {Tfmt_arg(1.5), "1.5"},
      {Tfmt_arg(-2.25), "-2.25"},
      {Tfmt_arg(123456.789), "123456.789"},
      {Tfmt_arg(0.000123456), "0.000123456"},
      {Tfmt_arg(1e300), "1e300"},
      {Tfmt_arg(-1e-300), "-1e-300"},
      {Tfmt_arg(std::numeric_limits<double>::infinity()), "inf"},
      {Tfmt_arg(-std::numeric_limits<double>::infinity()), "-inf"},
      {Tfmt_arg(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Tfmt_arg(7), "int 7"},
      {Tfmt_arg(uint64_t{4000000000u}), "unsigned 4000000000"},
      {Tfmt_arg('x'), "char x"},
      {Tfmt_arg(3.0f), "float 3"},
  };
}

// Every subset of the five flags, in their usual order.
std::vector<std::string> flagSets() {
  std::vector<std::string> sets;
  const char flags[] = "-+ #0";
  for (unsigned mask = 0; mask < 32; ++mask) {
    std::string set;
    for (unsigned k = 0; k < 5; ++k) {
      if (mask & (1u << k)) set += flags[k];
    }
    sets.push_back(set);
  }
  return sets;
}

TEST(FormatterReference, IntegerDirectivesInEveryForm) {
  const std::vector<Tnumber> values = integerArguments();
  int faults = 0;
  for (const char conversion : std::string("diuxX")) {
    for (const std::string& flags : flagSets()) {
      for (const char* width : {"", "1", "7", "25"}) {
        for (const char* precision : {"", ".", ".0", ".1", ".6", ".22"}) {
          for (const char* length : {"", "h", "hh", "l", "ll", "hl"}) {
            const std::string fmt = "<%" + flags + width + precision + length + conversion + ">";
            for (const Tnumber& v : values) {
              if (!same(fmt, {v.arg}, std::string("with ") + v.name) && ++faults > 10) return;
            }
          }
        }
      }
    }
  }
}

TEST(FormatterReference, FloatingDirectivesInEveryForm) {
  const std::vector<Tnumber> values = floatingArguments();
  int faults = 0;
  for (const char conversion : std::string("eEfgG")) {
    for (const std::string& flags : flagSets()) {
      for (const char* width : {"", "1", "12"}) {
        for (const char* precision : {"", ".", ".0", ".3", ".17"}) {
          for (const char* length : {"", "l", "L"}) {
            const std::string fmt = "[%" + flags + width + precision + length + conversion + "]";
            for (const Tnumber& v : values) {
              if (!same(fmt, {v.arg}, std::string("with ") + v.name) && ++faults > 10) return;
            }
          }
        }
      }
    }
  }
}

TEST(FormatterReference, TextDirectivesOverEveryByte) {
  std::string everyByte;
  for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
  const std::vector<std::string> texts = {"", "plain", "it's \"q\" \\", "a<b & c>d", "a b/c?x=1&y=%", everyByte};
  for (const char* fmt : {"%s", "%a", "%m", "%r", "<%10.2s|%-5a|%05m|%.1r>", "%c%c"}) {
    for (const std::string& text : texts) {
      same(fmt, {Tfmt_arg(std::string_view(text)), Tfmt_arg(std::string_view(text))}, "with a text");
    }
  }
  for (int b = 0; b < 256; ++b) same("(%c)", {Tfmt_arg(static_cast<char>(b))}, "with byte " + std::to_string(b));
  same("(%c)", {Tfmt_arg(0x141)}, "with an integer");
  same("(%c)", {Tfmt_arg("text")}, "with a text");
}

// "%f" and "%.<n>f" are converted without printf: every kind of double
// (random bit patterns of every exponent, floats as the devices send them,
// exact halves that round to even, the edges of the handled range) gives
// printf's text.
TEST(FormatterReference, FixedPointAgreesWithPrintf) {
  std::mt19937_64 random(3141592653);
  std::vector<double> values = {0.0,    -0.0,   0.5,    1.5,     2.5,      -2.5,    0.125,  0.375,   -0.125,
                                1e-300, -1e-300, 5e-324, 0.005,  0.015,    0.025,   1.0005, 999.9995, 1e19,
                                1.8446744073709552e19, 1.8446744073709552e10, 1.8446744073709552e9, 4294967295.5,
                                9007199254740993.0, 123456789.987654321, -0.000001, 0.0000005, 0.0000015};
  for (int k = 0; k < 40; ++k) {
    // Exact halves at each number of decimals: (2j + 1) / 2^k.
    values.push_back(std::ldexp(static_cast<double>(2 * k + 1), -(k % 12) - 1));
  }
  for (int k = 0; k < 25000; ++k) {
    const uint64_t bits = random();
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    values.push_back(d);
    const uint32_t fbits = static_cast<uint32_t>(random());
    float f = 0;
    std::memcpy(&f, &fbits, sizeof f);
    values.push_back(f);
    values.push_back(static_cast<double>(static_cast<int64_t>(random()) >> (random() % 64)) /
                     std::pow(10.0, static_cast<double>(random() % 12)));
  }
  const char* formats[] = {"%f", "%.f", "%.0f", "%.1f", "%.2f", "%.3f", "%.4f", "%.5f",
                           "%.6f", "%.7f", "%.8f", "%.9f", "%.10f", "%.17f", "%5.2f", "%-.2f"};
  int faults = 0;
  for (size_t k = 0; k < values.size() && faults < 10; ++k) {
    const char* fmt = formats[k % (sizeof formats / sizeof formats[0])];
    char name[64];
    std::snprintf(name, sizeof name, "with %a", values[k]);
    if (!same(fmt, {Tfmt_arg(values[k])}, name)) ++faults;
    if (!same("%.2f|%.5f|%f", {Tfmt_arg(values[k]), Tfmt_arg(values[k]), Tfmt_arg(values[k])}, name)) ++faults;
  }
}

// The formatter's documented cases, and formats of the measures file, the
// log and the device reports.
TEST(FormatterReference, FormatsOfTheProgram) {
  const std::string withNul("a\0b", 3);
  struct Tcase {
    const char* fmt;
    std::vector<Tfmt_arg> args;
  };
  const Tcase cases[] = {
      {"plain text", {}},
      {"100%%", {}},
      {"%%%d", {7}},
      {"%d|%i", {-12, 34}},
      {"[%5d][%-5d][%05d]", {42, 42, 42}},
      {"[%+d][% d]", {5, 5}},
      {"%X", {-1}},
      {"%u", {-1}},
      {"%08X %x %#x", {0xBEEF, 255, 255}},
      {"%d", {int64_t{0x100000005}}},
      {"%ld", {int64_t{-5000000000}}},
      {"%llu", {uint64_t{18446744073709551615u}}},
      {"%zX %jd %td", {uint64_t{0x123456789}, int64_t{1} << 40, int64_t{-1} << 33}},
      {"%hd %hhu", {65537, 257}},
      {"%d", {'A'}},
      {"%d %d", {3.99, -3.99}},
      {"%lld %lld", {1e300, -1e300}},
      {"%5.2f|%.3e|%g|%E", {3.14159, 1234.56, 0.0001, 1.5}},
      {"%.1f", {7}},
      {"[%c%c]", {'x', 'y'}},
      {"[%5c]", {'z'}},
      {"<%s>", {"hello"}},
      {"<%10.2s>", {"hello"}},
      {"<%s>", {static_cast<const char*>(nullptr)}},
      {"%s!", {std::string_view(withNul)}},
      {"a%db%sc", {}},
      {"%d-%d", {1}},
      {"[%s][%m][%a][%r]", {1, 2.0, 'c', 4u}},
      {"[%d][%f][%c]", {"x", "y", "z"}},
      {"%s %d", {5, 6}},
      {"50%", {}},
      {"%y %d", {3}},
      {"%*d", {4, 5}},
      {"x%ny", {1}},
      {"%l5d", {1}},
      {"%00000000000000000000000000005d", {7}},
      {"%000000000000000000000000000005d|%d", {7, 8}},
      {"%2000d|%s", {1, "ok"}},
      {"%.99999999999999999999f|%s", {1.0, "ok"}},
      {"%1024d", {1}},
      {"%1024.1024f", {1e308}},
      {"%m", {std::string_view("a\0b", 3)}},
      {"%", {}},
      {"%-", {1}},
      {"%5", {1}},
      {"%.", {1}},
      {"%h", {1}},
      {"%-+ #0", {1}},
      {"<time v=\"%u\" iso=\"%s\"  %s>", {1551441600u, "2019-03-01T12:00:00+00:00", ""}},
      {"    <a%d v=\"%.5f\" sn=\"%u\"", {36, 0.123456f, 4711u}},
      {"    <a%d v=\"%08X\" %s/>", {190, 0xDEADBEEFu, "crc=\"ok\""}},
      {" { Position=%d, Length=%d :   energy=%f} ", {25, 6, 1000.0}},
      {"ERROR : unable to read download file \"%s\"", {"/tmp/x"}},
      {"%s : OnNotification(%s, %d) @ %d", {"module", "SEQUENCE_SUCCESS", 0, 1234}},
      {"%10u.%03d", {1551794829u, 42}},
      {"%05dd %02dh %02dm %02ds", {3, 4, 5, 6}},
      {"%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", {2019, 3, 1, 12, 0, 0, '+', 1, 0}},
      {"%%%02X", {255}},
  };
  for (const Tcase& c : cases) same(c.fmt, c.args, "");
}

// Formats built at random from literal pieces and directives of every
// kind, with arguments of every kind (sometimes too few).
TEST(FormatterReference, RandomFormats) {
  std::mt19937 random(20190301);
  const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
  const std::string conversions = "%diuxXeEfgGcsamrynq";
  const char* lengths[] = {"", "", "", "h", "hh", "l", "ll", "L", "q", "j", "z", "t", "hl", "lh"};
  std::vector<std::string> texts = {"", "abc", "<&>\"'", std::string("\0\x01\x7f\x80\xff", 5), "a b/c"};
  int faults = 0;
  for (int round = 0; round < 20000 && faults < 10; ++round) {
    std::string fmt;
    std::vector<Tfmt_arg> args;
    const size_t pieces = 1 + pick(6);
    for (size_t p = 0; p < pieces; ++p) {
      if (pick(3) == 0) {
        const size_t n = pick(8);
        for (size_t k = 0; k < n; ++k) {
          char c = static_cast<char>(32 + pick(95));
          if (c == '%') c = '#';
          fmt += c;
        }
        continue;
      }
      fmt += '%';
      const size_t flagCount = pick(4);
      for (size_t k = 0; k < flagCount; ++k) fmt += "-+ #0"[pick(5)];
      if (pick(2) == 0) fmt += std::to_string(1 + pick(pick(8) == 0 ? 1500 : 30));
      if (pick(2) == 0) {
        fmt += '.';
        if (pick(4) != 0) fmt += std::to_string(pick(pick(8) == 0 ? 1500 : 25));
      }
      fmt += lengths[pick(sizeof lengths / sizeof lengths[0])];
      if (pick(40) == 0) continue;  // a directive cut short
      fmt += conversions[pick(conversions.size())];
      switch (pick(6)) {
        case 0: args.emplace_back(static_cast<int64_t>((uint64_t{random()} << 32) | random()) >> pick(64)); break;
        case 1: args.emplace_back(((uint64_t{random()} << 32) | random()) >> pick(64)); break;
        case 2: {
          const uint64_t bits = (uint64_t{random()} << 32) | random();
          double d = 0;
          std::memcpy(&d, &bits, sizeof d);
          args.emplace_back(pick(2) == 0 ? d : static_cast<double>(static_cast<int32_t>(random())) / 1000.0);
          break;
        }
        case 3: args.emplace_back(static_cast<char>(random())); break;
        default: args.emplace_back(std::string_view(texts[pick(texts.size())])); break;
      }
    }
    if (!args.empty() && pick(5) == 0) args.pop_back();
    if (!same(fmt, args, "(random round " + std::to_string(round) + ")")) ++faults;
  }
}

// The capacity a string has after appending n bytes under the growth rule.
uint32_t grownCapacity(uint32_t length, uint32_t capacity, size_t n) {
  if (n == 0) return capacity;
  const uint64_t needed = uint64_t{length} + n + 1;
  if (needed < capacity) return capacity;
  return static_cast<uint32_t>(std::max<uint64_t>(needed, uint64_t{capacity} + 128));
}

// Every writer appends its text in one piece, so the string grows exactly
// as the rule says for the text's full length, as it always did.
TEST(FormatterReference, WritersGrowTheStringByTheRule) {
  Tmy_string s;
  uint32_t capacity = 0;
  const auto step = [&](const std::string& what, size_t appended, uint32_t lengthBefore) {
    capacity = grownCapacity(lengthBefore, capacity, appended);
    EXPECT_EQ(s.capacity(), capacity) << what;
  };
  for (int round = 0; round < 12; ++round) {
    uint32_t before = s.length();
    s.append("%s|%05d|%.3f|%040X", std::string(static_cast<size_t>(round) * 37, 'x'), round, 1.5, round);
    step("append", s.length() - before, before);
    before = s.length();
    const std::string bytes(static_cast<size_t>(round) * 19 + 1, '\x5a');
    s.appendHex(bytes.data(), bytes.size());
    step("appendHex", 2 * bytes.size(), before);
    before = s.length();
    s.appendBase64(bytes.data(), bytes.size(), round % 2 == 0);
    step("appendBase64", (bytes.size() + 2) / 3 * 4, before);
    before = s.length();
    s.appendXmlEscaped("<&>\x01", 4);
    step("appendXmlEscaped", s.length() - before, before);
  }
  // format restarts at length 0 and keeps the buffer.
  const std::string big(capacity + 10, 'y');
  s.format("%s", big);
  step("format", big.size(), 0);
  EXPECT_EQ(std::string(s.data(), s.length()), big);
}

}  // namespace
