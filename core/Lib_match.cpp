/*
 * Implements the case-insensitive name matching that a resource's set() chains, together with the
 * typed text conversion behind it. Each match function first calls keyMatches and converts value
 * into the caller's field only on a match, mostly through the Lib_cpp parsers. A malformed value
 * still counts as a match. matchString goes through convertValue's kString branch.
 */
#include "core/Lib_match.h"

#include <strings.h>

#include <cstring>
#include <utility>

#include "core/Lib_cpp.h"
#include "core/My_string.h"

namespace {

// True when key and name are both present and equal without regard to
// ASCII case, and value is present.
bool keyMatches(const char* key, const char* name, const char* value) {
  return key != nullptr && name != nullptr && value != nullptr && strcasecmp(key, name) == 0;
}

// Returns -1 for any non-hex character, the NUL included, which lets matchColour stop on a short
// value.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool matchBool(const char* key, const char* name, const char* value, bool& flag) {
  if (!keyMatches(key, name, value)) return false;
  // Any text other than "true" in some case, such as "1" or "yes", sets false.
  flag = strcasecmp(value, "true") == 0;
  return true;
}

bool matchBool(const char* key, const char* name, const char* value, int32_t& flag) {
  bool b = false;
  if (!matchBool(key, name, value, b)) return false;
  flag = b ? 1 : 0;
  return true;
}

bool matchText(const char* key, const char* name, const char* value, char* buffer, size_t size) {
  if (buffer == nullptr || !keyMatches(key, name, value)) return false;
  // The copy's result is ignored: a value that is too long leaves the buffer empty but still
  // counts as matched.
  copyBounded(buffer, value, size);
  return true;
}

bool matchString(const char* key, const char* name, const char* value, Tmy_string& string) {
  if (!keyMatches(key, name, value)) return false;
  convertValue(value, &string, Tvalue_type::kString, 0);
  return true;
}

bool matchUnsigned(const char* key, const char* name, const char* value, uint32_t& number) {
  if (!keyMatches(key, name, value)) return false;
  parseUnsigned(value, number);
  return true;
}

bool matchDouble(const char* key, const char* name, const char* value, double& number) {
  if (!keyMatches(key, name, value)) return false;
  parseDouble(value, number);
  return true;
}

bool matchColour(const char* key, const char* name, const char* value, uint32_t& colour) {
  if (!keyMatches(key, name, value)) return false;
  if (value[0] != '#') return true;
  uint32_t rgb = 0;
  // The six digits are read high to low: "#FF8000" gives rgb 0xFF8000, so red 0xFF, green 0x80,
  // blue 0x00 and colour 0x000080FF.
  for (int k = 1; k <= 6; ++k) {
    const int digit = hexValue(value[k]);  // stops at the NUL of a short value
    // colour is assigned only after all six digits are read, so a bad or short value leaves it
    // unchanged.
    if (digit < 0) return true;
    rgb = (rgb << 4) | static_cast<uint32_t>(digit);
  }
  const uint32_t red = (rgb >> 16) & 0xFF;
  const uint32_t green = (rgb >> 8) & 0xFF;
  const uint32_t blue = rgb & 0xFF;
  colour = (blue << 16) | (green << 8) | red;
  return true;
}

bool convertValue(const char* text, void* destination, Tvalue_type type, size_t size) {
  if (text == nullptr || destination == nullptr) return true;
  switch (type) {
    case Tvalue_type::kText: {
      if (size == 0) return true;
      const size_t length = std::strlen(text);
      copyTruncated(static_cast<char*>(destination), text, size - 1);
      // size - 1 leaves room for the NUL. With size 4, "abcd" writes "abc" and fails because
      // length 4 >= 4.
      return length >= size;
    }
    case Tvalue_type::kInt:
      return parseInt(text, *static_cast<int32_t*>(destination));
    case Tvalue_type::kUnsigned:
      return parseUnsigned(text, *static_cast<uint32_t*>(destination));
    case Tvalue_type::kDouble:
      return parseDouble(text, *static_cast<double*>(destination));
    case Tvalue_type::kString: {
      // text may point into the destination itself: build the copy first.
      Tmy_string copy(text);
      *static_cast<Tmy_string*>(destination) = std::move(copy);
      return false;
    }
  }
  // Reached only for a type value outside the enumerators, such as an unexpected table number.
  return true;
}
