#include "core/My_string.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

#include <sys/stat.h>

// ---------------------------------------------------------------------------
// Tfmt_arg constructors that need the full Tmy_string or <cstring>.
// ---------------------------------------------------------------------------

Tfmt_arg::Tfmt_arg(const char* v)
    : kind(Kind::kText), s(v ? v : ""), textLength(v ? std::strlen(v) : 0) {}

Tfmt_arg::Tfmt_arg(const Tmy_string& v)
    : kind(Kind::kText), s(v.c_str()), textLength(v.length()) {}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";
constexpr char kHexLower[] = "0123456789abcdef";

// Largest capacity (NUL included) a string can have.
constexpr uint64_t kMaxCapacity = std::numeric_limits<uint32_t>::max();
// Longest supported directive, from '%' to the conversion letter.
constexpr size_t kMaxDirectiveLength = 31;
// Largest supported field width or precision.
constexpr uint32_t kMaxFieldSize = 1024;

// Flag characters of a directive, as bits.
enum : unsigned {
  kFlagLeft = 1,       // '-': pad on the right
  kFlagPlus = 2,       // '+': a sign also before positive numbers
  kFlagSpace = 4,      // ' ': a blank before positive numbers
  kFlagAlternate = 8,  // '#': "0x" before non-zero hex numbers
  kFlagZero = 16,      // '0': pad with zeros after the sign
};

unsigned flagBit(char c) {
  switch (c) {
    case '-': return kFlagLeft;
    case '+': return kFlagPlus;
    case ' ': return kFlagSpace;
    case '#': return kFlagAlternate;
    case '0': return kFlagZero;
    default: return 0;
  }
}

bool isLengthLetter(char c) {
  switch (c) {
    case 'h': case 'l': case 'L': case 'q': case 'j': case 'z': case 't': return true;
    default: return false;
  }
}

bool isConversion(char c) {
  switch (c) {
    case '%': case 'd': case 'i': case 'u': case 'x': case 'X': case 'e': case 'E': case 'f': case 'g': case 'G':
    case 'c': case 's': case 'a': case 'm': case 'r':
      return true;
    default:
      return false;
  }
}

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

// Writes the decimal digits of v (at most 20) just before end and returns
// where they start.
char* decimalDigits(uint64_t v, char* end) {
  do {
    *--end = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

void appendDecimal(std::string& out, uint64_t v) {
  char buffer[20];
  char* end = buffer + sizeof buffer;
  const char* start = decimalDigits(v, end);
  out.append(start, static_cast<size_t>(end - start));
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
  size_t plain = 0;  // start of the run of bytes copied as they are
  for (size_t k = 0; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(p[k]);
    const char* entity = nullptr;
    switch (b) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '\'': entity = "&apos;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default:
        if (b >= 32 && b < 128) continue;
        break;
    }
    out.append(p + plain, k - plain);
    plain = k + 1;
    if (entity != nullptr) {
      out += entity;
    } else {
      out += "&#";
      appendDecimal(out, b);
      out += ';';
    }
  }
  out.append(p + plain, n - plain);
}

void appendUrlEncoded(std::string& out, const char* p, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(p[k]);
    bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    switch (b) {
      case '-': case '_': case '.': case '!': case '*': case '\'': case '(': case ')': plain = true; break;
      default: break;
    }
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
  const char* flagText = nullptr;  // the flag characters as written
  size_t flagLength = 0;           // how many there are
  unsigned flags = 0;              // the same as kFlag bits
  bool hasWidth = false;           // a width was given
  uint32_t width = 0;              // the width (saturated above kMaxFieldSize)
  bool hasPrecision = false;       // a '.' was given
  uint32_t precision = 0;          // the precision (saturated above kMaxFieldSize)
  int hCount = 0;                  // number of 'h' length letters
  bool wide = false;               // a 64-bit length letter was given
  char conversion = '\0';          // the conversion letter
};

// An integer directive as printf prints it: the value is taken as 64 bits
// with a 64-bit length letter, otherwise as 32 bits narrowed further by 'h'
// (16 bits) or 'hh' (8 bits); signed for d and i, unsigned for u, x and X.
void appendInteger(std::string& out, const Tdirective& d, int64_t value) {
  const bool isSigned = d.conversion == 'd' || d.conversion == 'i';
  bool negative = false;
  uint64_t magnitude = 0;
  if (d.wide) {
    negative = isSigned && value < 0;
    magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  } else {
    const uint32_t low = static_cast<uint32_t>(value);
    if (isSigned) {
      int32_t v = static_cast<int32_t>(low);
      if (d.hCount == 1) v = static_cast<int16_t>(v);
      if (d.hCount >= 2) v = static_cast<int8_t>(v);
      negative = v < 0;
      magnitude = negative ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v);
    } else {
      uint32_t v = low;
      if (d.hCount == 1) v = static_cast<uint16_t>(v);
      if (d.hCount >= 2) v = static_cast<uint8_t>(v);
      magnitude = v;
    }
  }

  char buffer[24];
  char* const end = buffer + sizeof buffer;
  char* digits = end;
  if (d.conversion == 'x' || d.conversion == 'X') {
    const char* alphabet = d.conversion == 'x' ? kHexLower : kHexDigits;
    uint64_t m = magnitude;
    do {
      *--digits = alphabet[m & 0x0F];
      m >>= 4;
    } while (m != 0);
  } else {
    digits = decimalDigits(magnitude, end);
  }
  size_t digitCount = static_cast<size_t>(end - digits);
  if (d.hasPrecision && d.precision == 0 && magnitude == 0) digitCount = 0;  // "%.0d" of 0 prints no digit

  char prefix[2];
  size_t prefixLength = 0;
  if (isSigned) {
    if (negative) {
      prefix[prefixLength++] = '-';
    } else if (d.flags & kFlagPlus) {
      prefix[prefixLength++] = '+';
    } else if (d.flags & kFlagSpace) {
      prefix[prefixLength++] = ' ';
    }
  } else if ((d.flags & kFlagAlternate) && magnitude != 0 && (d.conversion == 'x' || d.conversion == 'X')) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = d.conversion;
  }
  const size_t zeros = d.hasPrecision && d.precision > digitCount ? d.precision - digitCount : 0;
  const size_t used = prefixLength + zeros + digitCount;
  const size_t pad = d.hasWidth && d.width > used ? d.width - used : 0;

  if (d.flags & kFlagLeft) {
    out.append(prefix, prefixLength);
    out.append(zeros, '0');
    out.append(end - digitCount, digitCount);
    out.append(pad, ' ');
  } else if ((d.flags & kFlagZero) && !d.hasPrecision) {
    out.append(prefix, prefixLength);
    out.append(zeros + pad, '0');
    out.append(end - digitCount, digitCount);
  } else {
    out.append(pad, ' ');
    out.append(prefix, prefixLength);
    out.append(zeros, '0');
    out.append(end - digitCount, digitCount);
  }
}

// The most common floating directive, "%f" or "%.<n>f" without flags or
// width, written here exactly as printf writes it: the exact binary value
// times 10^decimals, rounded to the nearest integer with ties to even, then
// split at the decimal point; a negative value (-0.0 too) keeps its sign
// even when it rounds to 0. Only finite values whose scaled magnitude
// stays below 2^64 and at most 9 decimals are handled; false otherwise,
// and nothing is written.
bool appendFixed(std::string& out, double value, uint32_t decimals) {
  static constexpr uint64_t kPowers[] = {1,      10,      100,      1000,      10000,
                                         100000, 1000000, 10000000, 100000000, 1000000000};
  if (decimals >= sizeof kPowers / sizeof kPowers[0] || !std::isfinite(value)) return false;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const bool negative = (bits >> 63) != 0;
  const int exponentField = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
  int exponent = -1074;  // subnormal numbers
  if (exponentField != 0) {
    mantissa |= uint64_t{1} << 52;
    exponent = exponentField - 1075;
  }
  // |value| * 10^decimals = scaled * 2^exponent, scaled below 2^83.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * kPowers[decimals];
  unsigned __int128 rounded = 0;
  if (exponent >= 0) {
    if (exponent > 40) return false;
    rounded = scaled << exponent;
  } else if (-exponent < 128) {
    const int shift = -exponent;
    rounded = scaled >> shift;
    const unsigned __int128 rest = scaled - (rounded << shift);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
    if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
  }  // else the value is below 2^-44 after scaling: it rounds to 0
  if ((rounded >> 64) != 0) return false;
  const uint64_t units = static_cast<uint64_t>(rounded);
  const uint64_t whole = units / kPowers[decimals];
  uint64_t fraction = units % kPowers[decimals];
  char buffer[48];
  char* const end = buffer + sizeof buffer;
  char* p = end;
  for (uint32_t k = 0; k < decimals; ++k) {
    *--p = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  if (decimals > 0) *--p = '.';
  p = decimalDigits(whole, p);
  if (negative) *--p = '-';
  out.append(p, static_cast<size_t>(end - p));
  return true;
}

// A floating directive, through snprintf with the directive rebuilt from
// its parts (length letters left out: the value is always a double).
void appendFloating(std::string& out, const Tdirective& d, double value) {
  if (d.conversion == 'f' && d.flagLength == 0 && !d.hasWidth &&
      appendFixed(out, value, d.hasPrecision ? d.precision : 6)) {
    return;
  }
  // The directive is at most 31 characters, so its flags are fewer than 31;
  // width and precision have at most 4 digits each.
  char directive[48];
  size_t k = 0;
  directive[k++] = '%';
  for (size_t f = 0; f < d.flagLength && k < 32; ++f) directive[k++] = d.flagText[f];
  char digits[20];
  char* const digitsEnd = digits + sizeof digits;
  if (d.hasWidth) {
    for (const char* p = decimalDigits(d.width, digitsEnd); p != digitsEnd; ++p) directive[k++] = *p;
  }
  if (d.hasPrecision) {
    directive[k++] = '.';
    for (const char* p = decimalDigits(d.precision, digitsEnd); p != digitsEnd; ++p) directive[k++] = *p;
  }
  directive[k++] = d.conversion;
  directive[k] = '\0';
  // Width and precision are at most kMaxFieldSize and a double has at most
  // 309 integer digits, so the buffer always suffices; a result that does
  // not fit is dropped rather than cut.
  char buffer[4096];
  const int n = std::snprintf(buffer, sizeof buffer, directive, value);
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
      if (integerOf(*arg, v)) appendInteger(out, d, v);
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G': {
      double v = 0;
      if (doubleOf(*arg, v)) appendFloating(out, d, v);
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
  for (;;) {
    // The plain text up to the next directive or the end, in one piece.
    size_t start = pos;
    while (fmt[start] != '\0' && fmt[start] != '%') ++start;
    out.append(fmt + pos, start - pos);
    if (fmt[start] == '\0') return;
    pos = start + 1;
    Tdirective d;
    d.flagText = fmt + pos;
    while (const unsigned bit = flagBit(fmt[pos])) {
      d.flags |= bit;
      ++pos;
    }
    d.flagLength = static_cast<size_t>(fmt + pos - d.flagText);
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
      // stopped it is handled as ordinary text.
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

// The formatter's output before it is appended to its string: one text per
// thread, kept between calls so that formatting allocates nothing once it
// has seen its longest line.
class Tscratch {
 public:
  Tscratch() { text().clear(); }
  ~Tscratch() {
    // A rare very long text does not keep its memory.
    if (text().capacity() > kKeep) std::string().swap(text());
  }
  Tscratch(const Tscratch&) = delete;
  Tscratch& operator=(const Tscratch&) = delete;

  static std::string& text() {
    thread_local std::string scratch;
    return scratch;
  }

 private:
  static constexpr size_t kKeep = 1 << 16;
};

}  // namespace

// ---------------------------------------------------------------------------
// Tmy_string
// ---------------------------------------------------------------------------

Tmy_string::Tmy_string() = default;

Tmy_string::Tmy_string(const char* text) { appendBytes(text, 0); }

Tmy_string::Tmy_string(Tmy_string&& other) noexcept
    : buffer_(std::move(other.buffer_)), length_(other.length_), capacity_(other.capacity_) {
  other.clear();
}

Tmy_string& Tmy_string::operator=(Tmy_string&& other) noexcept {
  if (this != &other) {
    buffer_ = std::move(other.buffer_);
    length_ = other.length_;
    capacity_ = other.capacity_;
    other.clear();
  }
  return *this;
}

bool Tmy_string::reallocate(uint32_t newCapacity, std::unique_ptr<char[]>& previous) {
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[newCapacity]);
  if (!bigger) return false;
  if (length_ > 0) std::memcpy(bigger.get(), buffer_.get(), length_);
  bigger[length_] = '\0';
  previous = std::move(buffer_);
  buffer_ = std::move(bigger);
  capacity_ = newCapacity;
  return true;
}

char* Tmy_string::extend(size_t n, std::unique_ptr<char[]>& previous) {
  const uint64_t needed = static_cast<uint64_t>(length_) + n + 1;
  if (n > kMaxCapacity || needed > kMaxCapacity) return nullptr;
  if (needed >= capacity_) {
    const uint64_t grown = std::min(std::max<uint64_t>(needed, uint64_t{capacity_} + 128), kMaxCapacity);
    if (!reallocate(static_cast<uint32_t>(grown), previous)) return nullptr;
  }
  char* at = buffer_.get() + length_;
  length_ += static_cast<uint32_t>(n);
  buffer_[length_] = '\0';
  return at;
}

void Tmy_string::appendRaw(const char* p, size_t n) {
  if (p == nullptr || n == 0) return;
  // p may point into the buffer: a replaced buffer stays alive in previous
  // until the copy is done, and an unchanged one may overlap the copy.
  std::unique_ptr<char[]> previous;
  char* at = extend(n, previous);
  if (at != nullptr) std::memmove(at, p, n);
}

bool Tmy_string::reserve(size_t total) {
  if (total < length_) total = length_;
  if (total > kMaxCapacity - 1) return false;
  const uint64_t wanted = std::min<uint64_t>(uint64_t{total} + 2, kMaxCapacity);
  if (wanted <= capacity_) return true;
  std::unique_ptr<char[]> previous;
  return reallocate(static_cast<uint32_t>(wanted), previous);
}

void Tmy_string::appendFormatted(const char* fmt, const Tfmt_arg* args, size_t count) {
  Tscratch scratch;
  std::string& out = Tscratch::text();
  formatTo(out, fmt, args, count);
  appendRaw(out.data(), out.size());
}

void Tmy_string::formatArgs(const char* fmt, const Tfmt_arg* args, size_t count) {
  // The arguments may point into this string: format them before the length
  // is reset.
  Tscratch scratch;
  std::string& out = Tscratch::text();
  formatTo(out, fmt, args, count);
  length_ = 0;
  if (buffer_) buffer_[0] = '\0';
  appendRaw(out.data(), out.size());
}

void Tmy_string::appendBytes(const void* data, int64_t n) {
  if (data == nullptr || n < 0) return;
  const char* p = static_cast<const char*>(data);
  appendRaw(p, n == 0 ? std::strlen(p) : static_cast<size_t>(n));
}

void Tmy_string::appendText(const Tmy_string& other) { appendRaw(other.buffer_.get(), other.length_); }

void Tmy_string::assign(const Tmy_string& other) {
  if (this == &other) return;
  clear();
  appendText(other);
}

void Tmy_string::clear() {
  buffer_.reset();
  length_ = 0;
  capacity_ = 0;
}

bool Tmy_string::loadFile(const char* path) {
  clear();
  if (path == nullptr) return true;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return true;
  bool failed = false;
  // A regular file is read in one go into a buffer of its size.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    if (size > kMaxCapacity - 2 || !reserve(static_cast<size_t>(size))) {
      failed = true;
    } else {
      const size_t n = std::fread(buffer_.get(), 1, static_cast<size_t>(size), file);
      length_ = static_cast<uint32_t>(n);
      buffer_[length_] = '\0';
    }
  }
  // Then whatever follows: all of a file without a size, the bytes a file
  // gained since its size was read. The room doubles, so this stays linear.
  char chunk[65536];
  while (!failed) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file);
    if (n > 0) {
      const uint64_t total = uint64_t{length_} + n;
      if (total + 2 > capacity_) {
        reserve(static_cast<size_t>(std::max<uint64_t>(total, std::min<uint64_t>(uint64_t{length_} * 2, kMaxCapacity - 2))));
      }
      const uint32_t before = length_;
      appendRaw(chunk, n);
      if (length_ != before + n) {  // too large for a string
        failed = true;
        break;
      }
    }
    if (n < sizeof chunk) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  std::fclose(file);
  return failed;
}

void Tmy_string::appendHex(const void* data, size_t n) {
  if (data == nullptr || n == 0 || n > kMaxCapacity / 2) return;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::unique_ptr<char[]> previous;  // keeps data readable when it lies in a replaced buffer
  char* at = extend(2 * n, previous);
  if (at == nullptr) return;
  for (size_t k = 0; k < n; ++k) {
    at[2 * k] = kHexDigits[p[k] >> 4];
    at[2 * k + 1] = kHexDigits[p[k] & 0x0F];
  }
}

void Tmy_string::appendXmlEscaped(const void* data, int64_t n) {
  if (data == nullptr || n < 0) return;
  const char* p = static_cast<const char*>(data);
  Tscratch scratch;
  std::string& out = Tscratch::text();
  appendXml(out, p, n == 0 ? std::strlen(p) : static_cast<size_t>(n));
  appendRaw(out.data(), out.size());
}

void Tmy_string::appendBase64(const void* data, size_t n, bool urlAlphabet) {
  if (data == nullptr || n == 0 || n > kMaxCapacity / 4 * 3 - 3) return;
  static constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = urlAlphabet ? kUrl : kStandard;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  std::unique_ptr<char[]> previous;  // keeps data readable when it lies in a replaced buffer
  char* at = extend((n + 2) / 3 * 4, previous);
  if (at == nullptr) return;
  for (size_t k = 0; k < n; k += 3) {
    const size_t left = n - k;
    const uint32_t group = (uint32_t{p[k]} << 16) | (left > 1 ? uint32_t{p[k + 1]} << 8 : 0u) |
                           (left > 2 ? uint32_t{p[k + 2]} : 0u);
    *at++ = alphabet[(group >> 18) & 0x3F];
    *at++ = alphabet[(group >> 12) & 0x3F];
    *at++ = left > 1 ? alphabet[(group >> 6) & 0x3F] : '=';
    *at++ = left > 2 ? alphabet[group & 0x3F] : '=';
  }
}
