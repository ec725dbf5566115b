// A character-level check of the XML texts the measures writer and the
// M-Bus renderers produce, stricter than the XML parser (which lets
// character references to forbidden characters and bare '&' pass). Used by
// the tests of every writer of measures text.
//
// xml10Fault(text) checks that text, read as UTF-8 (the measures file's
// declared encoding), holds only XML 1.0 characters
//   #x9 | #xA | #xD | [#x20-#xD7FF] | [#xE000-#xFFFD] | [#x10000-#x10FFFF],
// that every '&' starts an entity of the five predefined ones or a character
// reference (&#N; or &#xH;) to such a character, and that no '<' stands
// inside an attribute value. Declarations (<? ?>) and comments are skipped
// over as markup. It returns "" when all holds, otherwise one line naming
// the first fault and its byte offset.
//
// Header-only; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace xml_check {

// True when code point c is an XML 1.0 Char.
inline bool isXml10Char(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes one UTF-8 sequence at text[at]; returns its length (0 when it is
// malformed: a stray continuation byte, a cut sequence, an overlong form, a
// surrogate or a value above 0x10FFFF) and stores the code point.
inline size_t decodeUtf8(std::string_view text, size_t at, uint32_t& c) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t b0 = byte(at);
  size_t n = 0;
  uint32_t minimum = 0;
  if (b0 < 0x80) {
    c = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    n = 2, c = b0 & 0x1F, minimum = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, c = b0 & 0x0F, minimum = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, c = b0 & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(at + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(at + k) & 0x3F);
  }
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return n;
}

// Checks the reference that starts with the '&' at text[at]; returns its
// length, or 0 with a description in fault.
inline size_t checkReference(std::string_view text, size_t at, std::string& fault) {
  const size_t semi = text.find(';', at);
  if (semi == std::string_view::npos || semi - at > 12) {
    fault = "'&' that starts no reference";
    return 0;
  }
  const std::string_view ref = text.substr(at, semi - at + 1);
  if (ref == "&amp;" || ref == "&lt;" || ref == "&gt;" || ref == "&quot;" || ref == "&apos;") return ref.size();
  if (ref.size() < 4 || ref[1] != '#') {
    fault = "unknown entity " + std::string(ref);
    return 0;
  }
  const bool hex = ref[2] == 'x';
  const std::string_view digits = ref.substr(hex ? 3 : 2, ref.size() - (hex ? 4 : 3));
  if (digits.empty()) {
    fault = "empty character reference " + std::string(ref);
    return 0;
  }
  uint32_t value = 0;
  for (char d : digits) {
    int v = -1;
    if (d >= '0' && d <= '9') v = d - '0';
    if (hex && d >= 'a' && d <= 'f') v = d - 'a' + 10;
    if (hex && d >= 'A' && d <= 'F') v = d - 'A' + 10;
    if (v < 0) {
      fault = "malformed character reference " + std::string(ref);
      return 0;
    }
    value = value * (hex ? 16 : 10) + static_cast<uint32_t>(v);
    if (value > 0x10FFFF) break;
  }
  if (!isXml10Char(value)) {
    fault = "character reference " + std::string(ref) + " to a character XML 1.0 forbids";
    return 0;
  }
  return ref.size();
}

}  // namespace xml_check

inline std::string xml10Fault(std::string_view text) {
  using namespace xml_check;
  enum class Tstate { kContent, kTag, kValue, kSkip };
  Tstate state = Tstate::kContent;
  char quote = 0;             // quote that ends the attribute value
  std::string_view skipEnd;   // text that ends a declaration or comment
  size_t at = 0;
  while (at < text.size()) {
    uint32_t c = 0;
    const size_t n = decodeUtf8(text, at, c);
    if (n == 0) return "offset " + std::to_string(at) + ": byte sequence that is no UTF-8";
    if (!isXml10Char(c)) return "offset " + std::to_string(at) + ": character " + std::to_string(c) + " forbidden in XML 1.0";
    std::string fault;
    switch (state) {
      case Tstate::kContent:
        if (c == '<') {
          if (text.substr(at, 2) == "<?") {
            state = Tstate::kSkip, skipEnd = "?>";
          } else if (text.substr(at, 4) == "<!--") {
            state = Tstate::kSkip, skipEnd = "-->";
          } else {
            state = Tstate::kTag;
          }
        } else if (c == '&') {
          const size_t length = checkReference(text, at, fault);
          if (length == 0) return "offset " + std::to_string(at) + ": " + fault;
          at += length;
          continue;
        }
        break;
      case Tstate::kTag:
        if (c == '"' || c == '\'') {
          state = Tstate::kValue, quote = static_cast<char>(c);
        } else if (c == '>') {
          state = Tstate::kContent;
        } else if (c == '<') {
          return "offset " + std::to_string(at) + ": '<' inside a tag";
        }
        break;
      case Tstate::kValue:
        if (c == static_cast<uint32_t>(quote)) {
          state = Tstate::kTag;
        } else if (c == '<') {
          return "offset " + std::to_string(at) + ": '<' inside an attribute value";
        } else if (c == '&') {
          const size_t length = checkReference(text, at, fault);
          if (length == 0) return "offset " + std::to_string(at) + ": " + fault;
          at += length;
          continue;
        }
        break;
      case Tstate::kSkip:
        if (text.substr(at, skipEnd.size()) == skipEnd) {
          at += skipEnd.size();
          state = Tstate::kContent;
          continue;
        }
        break;
    }
    at += n;
  }
  return "";
}
