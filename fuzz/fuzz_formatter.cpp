// Fuzz target: the program's printf-style formatter (core/My_string.h), which
// writes every log line, measures file row and rendered document.
//
// Input: byte 0 chooses the mode.
//   Even: a format built from the input, piece by piece: a literal (byte
//   with bit 7 set: (b & 15) + 1 bytes, '%' and NUL replaced by '#') or a
//   directive (flags chosen by a bit mask and repeated up to 7 times, an
//   optional width and precision 0..40, a length letter, a conversion) with
//   an argument of a chosen kind (signed, unsigned, double, character,
//   text); with bit 1 of byte 0 the last argument is left out. The result
//   must be what the formatter's rules give (a model below, using the C
//   library's printf for each number directive on its own).
//   Odd: the format is the input up to its first NUL; the bytes after it
//   give up to 8 arguments of the kinds above. Only safety is checked (the
//   sanitizers watch every read), and format() with the string itself as
//   argument.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/My_string.h"
#include "fuzz/Fuzz_support.h"

namespace {

// An argument and the storage of its text.
struct Targument {
  Tfmt_arg::Kind kind = Tfmt_arg::Kind::kSigned;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  char c = 0;
  std::string text;

  Tfmt_arg arg() const {
    switch (kind) {
      case Tfmt_arg::Kind::kSigned: return Tfmt_arg(i);
      case Tfmt_arg::Kind::kUnsigned: return Tfmt_arg(u);
      case Tfmt_arg::Kind::kDouble: return Tfmt_arg(d);
      case Tfmt_arg::Kind::kChar: return Tfmt_arg(c);
      case Tfmt_arg::Kind::kText: break;
    }
    return Tfmt_arg(std::string_view(text));
  }
};

Targument readArgument(Tfuzz_input& in) {
  Targument a;
  switch (in.byte() % 5) {
    case 0:
      a.kind = Tfmt_arg::Kind::kSigned;
      a.i = static_cast<int64_t>(in.u64());
      break;
    case 1:
      a.kind = Tfmt_arg::Kind::kUnsigned;
      a.u = in.u64();
      break;
    case 2: {
      a.kind = Tfmt_arg::Kind::kDouble;
      const uint64_t bits = in.u64();
      std::memcpy(&a.d, &bits, sizeof a.d);
      break;
    }
    case 3:
      a.kind = Tfmt_arg::Kind::kChar;
      a.c = static_cast<char>(in.byte());
      break;
    default:
      a.kind = Tfmt_arg::Kind::kText;
      a.text = in.text(in.byte() % 48);
      break;
  }
  return a;
}

// The model: what one directive gives for its argument.
std::string printfText(const std::string& directive, long long v) {
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), v);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
std::string printfText(const std::string& directive, unsigned long long v) {
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), v);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
std::string printfText(const std::string& directive, int v) {
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), v);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
std::string printfText(const std::string& directive, unsigned v) {
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), v);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
std::string printfText(const std::string& directive, double v) {
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), v);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

struct Tpiece {
  std::string flags;
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
  std::string length;  // length letters
  char conversion = 'd';
};

std::string directiveText(const Tpiece& p, const std::string& length) {
  std::string f = "%" + p.flags;
  if (p.width >= 0) f += std::to_string(p.width);
  if (p.precision >= 0) f += "." + std::to_string(p.precision);
  return f + length + p.conversion;
}

std::string expectedText(const Tpiece& p, const Targument* a) {
  if (p.conversion == '%') return "%";
  const std::string written = directiveText(p, p.length);
  if (written.size() > 31) return written;  // too long: copied as it stands
  if (a == nullptr) return "";
  const bool isText = a->kind == Tfmt_arg::Kind::kText;
  int64_t integer = 0;
  double real = 0;
  switch (a->kind) {
    case Tfmt_arg::Kind::kSigned: integer = a->i; real = static_cast<double>(a->i); break;
    case Tfmt_arg::Kind::kUnsigned: integer = static_cast<int64_t>(a->u); real = static_cast<double>(a->u); break;
    case Tfmt_arg::Kind::kChar: integer = a->c; real = a->c; break;
    case Tfmt_arg::Kind::kDouble:
      real = a->d;
      if (std::isnan(a->d)) {
        integer = 0;
      } else if (a->d >= 9223372036854775807.0) {
        integer = std::numeric_limits<int64_t>::max();
      } else if (a->d <= -9223372036854775808.0) {
        integer = std::numeric_limits<int64_t>::min();
      } else {
        integer = static_cast<int64_t>(a->d);
      }
      break;
    case Tfmt_arg::Kind::kText: break;
  }
  const char c = p.conversion;
  if (std::strchr("diuxX", c) != nullptr) {
    if (isText) return "";
    const bool isSigned = c == 'd' || c == 'i';
    const bool wide = p.length.find_first_of("lLqjzt") != std::string::npos;
    if (wide) {
      const std::string f = directiveText(p, "ll");
      return isSigned ? printfText(f, static_cast<long long>(integer))
                      : printfText(f, static_cast<unsigned long long>(integer));
    }
    const std::string f = directiveText(p, p.length);  // "", "h" or "hh"
    const uint32_t low = static_cast<uint32_t>(integer);
    return isSigned ? printfText(f, static_cast<int>(static_cast<int32_t>(low))) : printfText(f, static_cast<unsigned>(low));
  }
  if (std::strchr("eEfgG", c) != nullptr) {
    if (isText) return "";
    return printfText(directiveText(p, ""), real);
  }
  if (c == 'c') return isText ? "" : std::string(1, static_cast<char>(integer & 0xFF));
  if (!isText) return "";
  std::string out;
  for (unsigned char b : a->text) {
    switch (c) {
      case 's':
        out += static_cast<char>(b);
        break;
      case 'a':
        if (b == '\'' || b == '"' || b == '\\') out += '\\';
        out += static_cast<char>(b);
        break;
      case 'm':
        if (b == '"') {
          out += "&quot;";
        } else if (b == '&') {
          out += "&amp;";
        } else if (b == '\'') {
          out += "&apos;";
        } else if (b == '<') {
          out += "&lt;";
        } else if (b == '>') {
          out += "&gt;";
        } else if (b < 32 || b >= 128) {
          out += "&#" + std::to_string(b) + ";";
        } else {
          out += static_cast<char>(b);
        }
        break;
      default: {  // 'r'
        const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                           (b != 0 && std::strchr("-_.!*'()", b) != nullptr);
        if (plain) {
          out += static_cast<char>(b);
        } else {
          static const char kDigits[] = "0123456789ABCDEF";
          out += '%';
          out += kDigits[b >> 4];
          out += kDigits[b & 15];
        }
        break;
      }
    }
  }
  return out;
}

void runModel(Tfuzz_input& in, bool dropLast) {
  static const char* const kLengths[] = {"", "h", "hh", "l", "ll", "z", "j", "t", "L", "q"};
  static const char kConversions[] = "diuxXeEfgGcsmra%";
  std::string format;
  std::string expected;
  std::vector<Targument> arguments;
  std::vector<std::pair<Tpiece, size_t>> directives;  // directive and the index of its argument
  while (!in.empty() && directives.size() < 16) {
    const uint8_t b = in.byte();
    if ((b & 0x80) != 0) {
      std::string literal = in.text((b & 15u) + 1);
      for (char& ch : literal) {
        if (ch == '%' || ch == '\0') ch = '#';
      }
      format += literal;
      directives.emplace_back(Tpiece(), SIZE_MAX);
      directives.back().first.conversion = 0;  // marks a literal
      directives.back().first.flags = literal;
      continue;
    }
    Tpiece p;
    const uint8_t flagBits = in.byte();
    std::string once;
    for (int k = 0; k < 5; ++k) {
      if ((flagBits & (1 << k)) != 0) once += "-+ #0"[k];
    }
    for (int k = 0; k <= (flagBits >> 5); ++k) p.flags += once;
    const uint8_t w = in.byte();
    if ((w & 0x80) != 0) p.width = (w & 0x7F) % 41;
    const uint8_t r = in.byte();
    if ((r & 0x80) != 0) p.precision = (r & 0x7F) % 41;
    p.length = kLengths[in.byte() % 10];
    p.conversion = kConversions[in.byte() % 16];
    format += directiveText(p, p.length);
    size_t index = SIZE_MAX;
    if (p.conversion != '%') {
      index = arguments.size();
      arguments.push_back(readArgument(in));
    }
    directives.emplace_back(p, index);
  }
  if (dropLast && !arguments.empty()) arguments.pop_back();
  for (const auto& [piece, index] : directives) {
    if (piece.conversion == 0) {
      expected += piece.flags;
    } else {
      expected += expectedText(piece, index < arguments.size() ? &arguments[index] : nullptr);
    }
  }
  std::vector<Tfmt_arg> args;
  for (const Targument& a : arguments) args.push_back(a.arg());
  Tmy_string out;
  out.appendFormatted(format.c_str(), args.data(), args.size());
  const std::string actual(out.data(), out.length());
  if (actual != expected) {
    size_t at = 0;
    while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
    fuzzFinding("formatter:model", "format \"" + fuzzExcerpt(format) + "\" gives \"" + fuzzExcerpt(actual) +
                                       "\", the rules give \"" + fuzzExcerpt(expected) + "\" (first difference at " +
                                       std::to_string(at) + ")");
  }
}

void runFree(Tfuzz_input& in) {
  std::string format;
  while (!in.empty()) {
    const char c = static_cast<char>(in.byte());
    if (c == '\0') break;
    format += c;
  }
  std::vector<Targument> arguments;
  while (!in.empty() && arguments.size() < 8) arguments.push_back(readArgument(in));
  std::vector<Tfmt_arg> args;
  for (const Targument& a : arguments) args.push_back(a.arg());
  Tmy_string out;
  out.appendFormatted(format.c_str(), args.data(), args.size());
  out.appendFormatted(format.c_str(), nullptr, 3);
  // The string itself as the argument of its own format.
  out.format(format.c_str(), out, out);
  out.append(format.c_str(), out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tfuzz_input in(data, size);
  const uint8_t mode = in.byte();
  if ((mode & 1) == 0) {
    runModel(in, (mode & 2) != 0);
  } else {
    runFree(in);
  }
  return 0;
}
