// A strict JSON reader for the JSON texts the program writes (answers to
// remote commands, transaction records), used by the fuzz targets.
//
// Strict means RFC 8259 with the I-JSON restrictions (RFC 7493) that make a
// text safe for every reader:
//   - one value, with only space, tab, line feed and carriage return around
//     and between tokens;
//   - strings in well-formed UTF-8 (no overlong forms, surrogates or values
//     above U+10FFFF), no control character below U+0020 unescaped, escapes
//     only \" \\ \/ \b \f \n \r \t and \uXXXX, a \u escape of a surrogate
//     only as a high-low pair;
//   - numbers: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?;
//   - literals true, false, null in lower case;
//   - no member name twice in one object;
//   - nesting at most kJsonMaxDepth levels.
//
// jsonParse returns "" and the value for a strict text, otherwise one line
// naming what is wrong and at which byte. It never throws or reads outside
// the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kJsonMaxDepth = 256;

struct Tjson_member;

// A parsed JSON value.
struct Tjson_value {
  enum class Kind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

  Kind kind = Kind::kNull;
  std::string text;  // strings: the decoded text in UTF-8; numbers: as written
  std::vector<Tjson_value> items;                            // arrays, in order
  std::vector<Tjson_member> members;  // objects, in order

  // The member named `name` of an object, or null.
  const Tjson_value* member(const std::string& name) const;
};

// One member of an object.
struct Tjson_member {
  std::string name;   // decoded, in UTF-8
  Tjson_value value;  // its value
};

// Parses text; value receives the result when the text is strict JSON.
std::string jsonParse(std::string_view text, Tjson_value& value);

// The same without keeping the value.
std::string jsonCheck(std::string_view text);

// The text a reader of a JSON string must see when the program escaped
// `bytes` into it (appendJsonEscaped): well-formed UTF-8 sequences as they
// are, every other byte as the character of that number (its Latin-1
// reading), all in UTF-8. Worked out here on its own, not with the
// escaping's code, so the targets compare two independent readings.
std::string jsonEscapedReading(std::string_view bytes);
