#include "app/Json_text.h"

#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at p (at most `available` bytes),
// or 0 when the bytes there are not one.
size_t utf8SequenceLength(const uint8_t* p, size_t available) {
  const uint8_t b0 = p[0];
  size_t n = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  // 0xC0, 0xC1 and bytes above 0xF4 are left out, as they can only start overlong or out-of-range
  // sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (n > available) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // For example, C3 A9 gives (0x03<<6)|0x29 = 0xE9 and is kept; E0 80 80 gives 0 < 0x800, an
  // overlong form, and is rejected, as are surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

void appendJsonEscaped(Tmy_string& out, const char* text, size_t length) {
  if (text == nullptr) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text);
  size_t i = 0;
  while (i < length) {
    const uint8_t c = p[i];
    if (c == '"' || c == '\\') {
      out.append("\\%c", static_cast<char>(c));
      ++i;
    } else if (c < 32) {
      switch (c) {
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default: out.append("\\u%04X", static_cast<unsigned>(c)); break;
      }
      ++i;
    } else if (c < 0x80) {
      out.appendBytes(&p[i], 1);
      ++i;
    } else {
      const size_t n = utf8SequenceLength(&p[i], length - i);
      if (n == 0) {
        out.append("\\u%04X", static_cast<unsigned>(c));
        ++i;
      } else {
        out.appendBytes(&p[i], static_cast<int64_t>(n));
        i += n;
      }
    }
  }
}
