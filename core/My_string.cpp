#include "core/My_string.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

// ---------------------------------------------------------------------------
// Tfmt_arg constructors that need the full Tmy_string or <cstring>.
// ---------------------------------------------------------------------------

Tfmt_arg::Tfmt_arg(const char* v)
    : kind(Kind::kText), s(v ? v : ""), textLength(v ? std::strlen(v) : 0) {}

Tfmt_arg::Tfmt_arg(const Tmy_string& v)
    : kind(Kind::kText), s(v.c_str()), textLength(v.length()) {}

namespace {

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

}  // namespace

// ---------------------------------------------------------------------------
// Tmy_string
// ---------------------------------------------------------------------------

Tmy_string::Tmy_string() = default;

Tmy_string::Tmy_string(const char* text) { appendBytes(text, 0); }

Tmy_string::Tmy_string(Tmy_string&& other) noexcept
    : bytes_(std::move(other.bytes_)), capacity_(other.capacity_) {
  other.clear();
}

Tmy_string& Tmy_string::operator=(Tmy_string&& other) noexcept {
  if (this != &other) {
    bytes_ = std::move(other.bytes_);
    capacity_ = other.capacity_;
    other.clear();
  }
  return *this;
}

void Tmy_string::appendRaw(const char* p, size_t n) {
  if (p == nullptr || n == 0) return;
  constexpr uint64_t kMaxCapacity = std::numeric_limits<uint32_t>::max();
  const uint64_t needed = static_cast<uint64_t>(bytes_.size()) + n + 1;
  if (n > kMaxCapacity || needed > kMaxCapacity) return;
  if (needed >= capacity_) {
    const uint64_t grown = std::min(std::max<uint64_t>(needed, uint64_t{capacity_} + 128), kMaxCapacity);
    // Build the new buffer before releasing the old one: p may point into it.
    std::string bigger;
    bigger.reserve(static_cast<size_t>(grown - 1));
    bigger.append(bytes_);
    bigger.append(p, n);
    bytes_.swap(bigger);
    capacity_ = static_cast<uint32_t>(grown);
  } else {
    bytes_.append(p, n);
  }
}

void Tmy_string::appendFormatted(const char* fmt, const Tfmt_arg* args, size_t count) {
  std::string out;
  formatTo(out, fmt, args, count);
  appendRaw(out.data(), out.size());
}

void Tmy_string::formatArgs(const char* fmt, const Tfmt_arg* args, size_t count) {
  // The arguments may point into this string: format them before the length
  // is reset.
  std::string out;
  formatTo(out, fmt, args, count);
  bytes_.clear();
  appendRaw(out.data(), out.size());
}

void Tmy_string::appendBytes(const void* data, int64_t n) {
  if (data == nullptr || n < 0) return;
  const char* p = static_cast<const char*>(data);
  appendRaw(p, n == 0 ? std::strlen(p) : static_cast<size_t>(n));
}

void Tmy_string::appendText(const Tmy_string& other) { appendRaw(other.bytes_.data(), other.bytes_.size()); }

void Tmy_string::assign(const Tmy_string& other) {
  if (this == &other) return;
  clear();
  appendText(other);
}

void Tmy_string::clear() {
  std::string().swap(bytes_);
  capacity_ = 0;
}

bool Tmy_string::loadFile(const char* path) {
  clear();
  if (path == nullptr) return true;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return true;
  bool failed = false;
  char chunk[65536];
  for (;;) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n > 0) {
      const uint32_t before = length();
      appendRaw(chunk, n);
      if (length() != before + n) {  // too large for a string
        failed = true;
        break;
      }
    }
    if (n < sizeof chunk) {
      failed = failed || std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  return failed;
}

void Tmy_string::appendHex(const void* data, size_t n) {
  if (data == nullptr || n == 0) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(2 * n);
  for (size_t k = 0; k < n; ++k) {
    out += kHexDigits[p[k] >> 4];
    out += kHexDigits[p[k] & 0x0F];
  }
  appendRaw(out.data(), out.size());
}

void Tmy_string::appendXmlEscaped(const void* data, int64_t n) {
  if (data == nullptr || n < 0) return;
  const char* p = static_cast<const char*>(data);
  std::string out;
  appendXml(out, p, n == 0 ? std::strlen(p) : static_cast<size_t>(n));
  appendRaw(out.data(), out.size());
}

void Tmy_string::appendBase64(const void* data, size_t n, bool urlAlphabet) {
  if (data == nullptr || n == 0) return;
  static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = urlAlphabet ? kUrl : kStandard;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve((n + 2) / 3 * 4);
  for (size_t k = 0; k < n; k += 3) {
    const size_t left = n - k;
    const uint32_t group = (uint32_t{p[k]} << 16) | (left > 1 ? uint32_t{p[k + 1]} << 8 : 0u) |
                           (left > 2 ? uint32_t{p[k + 2]} : 0u);
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    out += left > 1 ? alphabet[(group >> 6) & 0x3F] : '=';
    out += left > 2 ? alphabet[group & 0x3F] : '=';
  }
  appendRaw(out.data(), out.size());
}
