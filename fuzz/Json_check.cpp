/*
 * A strict JSON parser built as recursive descent over a string_view with one cursor. parseValue
 * looks at the byte under the cursor and hands over to the object, array, string, number or
 * literal reader; each of these moves the cursor and fills a Tjson_value in place, calling
 * parseValue again for nested values with the depth plus one. The first error is kept in error_
 * and every reader returns false, so the failure passes straight up to run. jsonParse resets the
 * value and runs a reader, jsonCheck throws the value away, and jsonEscapedReading reuses the
 * UTF-8 length check to rebuild what a JSON reader should see.
 */
#include "fuzz/Json_check.h"

#include <cstdint>
#include <cstdio>
#include <set>

namespace {

// Length of the well-formed UTF-8 sequence at p, whose first byte is 0x80
// or more (at most `available` bytes), or 0: overlong forms, surrogates and
// values above U+10FFFF are refused.
size_t utf8SequenceLength(const uint8_t* p, size_t available) {
  // The second byte gets narrower bounds for some lead bytes: after 0xE0 it must be 0xA0 or more,
  // which refuses overlong E0 80 80; after 0xED at most 0x9F, which refuses surrogates; after 0xF0
  // at least 0x90; after 0xF4 at most 0x8F, which stays at or below U+10FFFF.
  const uint8_t b0 = p[0];
  size_t n;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so they fall to the else branch
  // together with 0xF5 to 0xFF and the continuation bytes 0x80 to 0xBF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut by the end of the input gives 0 before any byte past `available` is read.
  if (n > available) return 0;
  for (size_t k = 1; k < n; ++k) {
    // Only the byte right after the lead uses the narrowed bounds; the later bytes may be any
    // continuation byte from 0x80 to 0xBF.
    if (p[k] < (k == 1 ? low : 0x80) || p[k] > (k == 1 ? high : 0xBF)) return 0;
  }
  return n;
}

class Tjson_reader {
 public:
  explicit Tjson_reader(std::string_view text) : text_(text) {}

  std::string run(Tjson_value& value) {
    skipSpaces();
    if (!parseValue(value, 0)) return error_;
    skipSpaces();
    // Only white space may follow the value, so "{} {}" fails here.
    if (at_ < text_.size()) fail("text after the JSON value");
    return error_;
  }

 private:
  bool fail(const std::string& what) { return failAt(at_, what); }
  bool failAt(size_t offset, const std::string& what) {
    // Only the first error is stored; later calls still return false but leave the message alone,
    // so it names the earliest fault. An offset at or past the end is reported as "at the end of
    // the text" instead of as a byte number.
    if (error_.empty()) {
      char where[48];
      std::snprintf(where, sizeof where, " at byte %zu", offset);
      error_ = "JSON: " + what + (offset >= text_.size() ? std::string(" at the end of the text") : where);
    }
    return false;
  }

  // -1 marks the end of the text, and the unsigned cast keeps bytes of 0x80 and above apart from
  // it, so callers can compare without checking bounds.
  int cur() const { return at_ < text_.size() ? static_cast<uint8_t>(text_[at_]) : -1; }

  void skipSpaces() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool literal(const char* word) {
    for (size_t k = 0; word[k] != '\0'; ++k) {
      // Each letter is checked against the end of the text, so "tru" at the end fails instead of
      // reading on; the error offset is the start of the word.
      if (at_ + k >= text_.size() || text_[at_ + k] != word[k]) return fail(std::string("\"") + word + "\" expected");
    }
    // The cursor moves only after the whole word has matched.
    at_ += std::char_traits<char>::length(word);
    return true;
  }

  bool parseValue(Tjson_value& value, size_t depth) {
    // The top value has depth 0, so 256 nested arrays pass and the 257th '[' (depth 256) fails.
    if (depth >= kJsonMaxDepth) return fail("nesting deeper than the checker allows");
    switch (cur()) {
      case '{':
        return parseObject(value, depth);
      case '[':
        return parseArray(value, depth);
      case '"':
        value.kind = Tjson_value::Kind::kString;
        return parseString(value.text);
      case 't':
        value.kind = Tjson_value::Kind::kTrue;
        return literal("true");
      case 'f':
        value.kind = Tjson_value::Kind::kFalse;
        return literal("false");
      case 'n':
        value.kind = Tjson_value::Kind::kNull;
        return literal("null");
      case -1:
        return fail("value expected");
      default:
        // A number must start with '-' or a digit, so "+1" and ".5" end in "value expected".
        if (cur() == '-' || (cur() >= '0' && cur() <= '9')) return parseNumber(value);
        return fail("value expected");
    }
  }

  bool digits() {
    // At least one digit is required, so "1." and "1e" fail.
    if (!(cur() >= '0' && cur() <= '9')) return fail("digit expected");
    while (cur() >= '0' && cur() <= '9') ++at_;
    return true;
  }

  bool parseNumber(Tjson_value& value) {
    const size_t begin = at_;
    value.kind = Tjson_value::Kind::kNumber;
    if (cur() == '-') ++at_;
    // A zero integer part must stand alone: "0.5" and "-0" pass, while "012" fails.
    if (cur() == '0') {
      ++at_;
      if (cur() >= '0' && cur() <= '9') return fail("leading zero in a number");
    } else if (!digits()) {
      return false;
    }
    if (cur() == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (cur() == 'e' || cur() == 'E') {
      ++at_;
      if (cur() == '+' || cur() == '-') ++at_;
      if (!digits()) return false;
    }
    // The number is kept exactly as written, with no conversion, so "2.5" stays the text "2.5".
    value.text.assign(text_.data() + begin, at_ - begin);
    return true;
  }

  // The code point is written as UTF-8 in one to four bytes; for example 0xE9 becomes C3 A9. The
  // callers pass at most 0xFFFF for a single escape and at most 0x10FFFF for a pair.
  static void putUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // Four hex digits after "\u".
  bool hex4(uint32_t& c) {
    c = 0;
    for (int k = 0; k < 4; ++k) {
      const int h = cur();
      uint32_t digit;
      if (h >= '0' && h <= '9') {
        digit = static_cast<uint32_t>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        digit = static_cast<uint32_t>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        digit = static_cast<uint32_t>(h - 'A' + 10);
      } else {
        return fail("four hex digits expected after \\u");
      }
      // The digits build the value most significant first, so "00e9" gives 0xE9.
      c = (c << 4) | digit;
      ++at_;
    }
    return true;
  }

  // A well-formed UTF-8 sequence at the cursor (first byte >= 0x80).
  bool utf8(std::string& out) {
    // The remaining length of the view limits the check, so a cut sequence at the end is refused
    // without reading past the text.
    const size_t n =
        utf8SequenceLength(reinterpret_cast<const uint8_t*>(text_.data()) + at_, text_.size() - at_);
    if (n == 0) {
      char what[64];
      std::snprintf(what, sizeof what, "byte 0x%02X starts no valid UTF-8 sequence",
                    static_cast<uint8_t>(text_[at_]));
      return fail(what);
    }
    out.append(text_.data() + at_, n);
    at_ += n;
    return true;
  }

  bool parseString(std::string& out) {
    const size_t begin = at_;
    ++at_;  // the opening quote
    out.clear();
    for (;;) {
      const int c = cur();
      // An unterminated string is reported at the offset of its opening quote.
      if (c < 0) return failAt(begin, "string not closed");
      if (c == '"') {
        ++at_;
        return true;
      }
      // Every byte below 0x20 must be escaped, raw tab included.
      if (c < 0x20) {
        char what[64];
        std::snprintf(what, sizeof what, "control character 0x%02X unescaped in a string", c);
        return fail(what);
      }
      // A non-ASCII sequence is checked and copied whole; utf8 has already moved the cursor, hence
      // the continue.
      if (c >= 0x80) {
        if (!utf8(out)) return false;
        continue;
      }
      if (c != '\\') {
        out.push_back(static_cast<char>(c));
        ++at_;
        continue;
      }
      // The offset of the backslash is kept so that escape errors point at the start of the
      // escape.
      const size_t escapeAt = at_;
      ++at_;
      switch (cur()) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          ++at_;
          uint32_t unit;
          if (!hex4(unit)) return false;
          // A low surrogate may only come second in a pair.
          if (unit >= 0xDC00 && unit <= 0xDFFF) return failAt(escapeAt, "low surrogate escape without a high one");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            if (cur() != '\\' || at_ + 1 >= text_.size() || text_[at_ + 1] != 'u') {
              return failAt(escapeAt, "high surrogate escape without a low one");
            }
            at_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return failAt(escapeAt, "high surrogate escape without a low one");
            // The halves join into one code point: D83D and DE00 give 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          putUtf8(out, unit);
          // hex4 has moved the cursor past the digits, so the ++at_ after the switch must be
          // skipped.
          continue;  // the cursor is past the escape already
        }
        default:
          return failAt(escapeAt, "unknown escape in a string");
      }
      // Steps past the letter of a one-character escape.
      ++at_;
    }
  }

  bool parseArray(Tjson_value& value, size_t depth) {
    value.kind = Tjson_value::Kind::kArray;
    ++at_;
    skipSpaces();
    if (cur() == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      // The element is added first so parseValue can fill it in place.
      value.items.emplace_back();
      if (!parseValue(value.items.back(), depth + 1)) return false;
      skipSpaces();
      if (cur() == ',') {
        ++at_;
        // A ']' after a comma reaches parseValue and fails with "value expected", which refuses
        // "[1,]".
        skipSpaces();
        continue;
      }
      if (cur() == ']') {
        ++at_;
        return true;
      }
      return fail("',' or ']' expected in an array");
    }
  }

  bool parseObject(Tjson_value& value, size_t depth) {
    value.kind = Tjson_value::Kind::kObject;
    ++at_;
    skipSpaces();
    if (cur() == '}') {
      ++at_;
      return true;
    }
    std::set<std::string> names;
    for (;;) {
      if (cur() != '"') return fail("member name expected in an object");
      const size_t nameAt = at_;
      std::string name;
      if (!parseString(name)) return false;
      // A repeated name is reported at the offset of its second occurrence.
      if (!names.insert(name).second) return failAt(nameAt, "member \"" + name + "\" given twice in an object");
      skipSpaces();
      if (cur() != ':') return fail("':' expected after a member name");
      ++at_;
      skipSpaces();
      value.members.push_back(Tjson_member{name, Tjson_value()});
      if (!parseValue(value.members.back().value, depth + 1)) return false;
      skipSpaces();
      if (cur() == ',') {
        ++at_;
        skipSpaces();
        continue;
      }
      if (cur() == '}') {
        ++at_;
        return true;
      }
      return fail("',' or '}' expected in an object");
    }
  }

  std::string_view text_;  // the text read
  size_t at_ = 0;          // offset of the byte being read
  std::string error_;      // the first error found
};

}  // namespace

// Linear search returning the first match; the reader refuses repeated names, so a parsed object
// has at most one match per name.
const Tjson_value* Tjson_value::member(const std::string& name) const {
  for (const Tjson_member& m : members) {
    if (m.name == name) return &m.value;
  }
  return nullptr;
}

std::string jsonParse(std::string_view text, Tjson_value& value) {
  // The reset keeps a reused value from carrying items or members of an earlier parse.
  value = Tjson_value();
  return Tjson_reader(text).run(value);
}

std::string jsonCheck(std::string_view text) {
  Tjson_value value;
  return jsonParse(text, value);
}

std::string jsonEscapedReading(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  size_t i = 0;
  while (i < n) {
    // ASCII bytes pass one at a time, and a well-formed sequence is kept whole.
    const size_t length = p[i] < 0x80 ? 1 : utf8SequenceLength(p + i, n - i);
    if (length == 0) {
      // Any other byte becomes the two-byte UTF-8 form of its value, for example 0xE9 as C3 A9 and
      // 0x82 as C2 82.
      out += static_cast<char>(0xC0 | (p[i] >> 6));
      out += static_cast<char>(0x80 | (p[i] & 0x3F));
      ++i;
    } else {
      out.append(bytes.data() + i, length);
      i += length;
    }
  }
  return out;
}
