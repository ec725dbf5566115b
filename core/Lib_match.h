// Parameter matching for the set(name, value) operation of resources, and
// conversion of a text to a typed destination.
//
// A resource's set() is a chain of match calls, one per parameter:
//   if (matchUnsigned("retry_timer", name, value, retryTimer_)) return;
//   if (matchBool("echo", name, value, echo_)) return;
// Each match function compares its key with name without regard to ASCII
// case. When they are equal it stores the converted value and returns true;
// otherwise it changes nothing and returns false. A null key, name or value
// never matches.
#pragma once

#include <cstddef>
#include <cstdint>

class Tmy_string;

// flag := true when value is "true" (any case), otherwise false.
bool matchBool(const char* key, const char* name, const char* value, bool& flag);
// The same for an integer flag: 1 or 0.
bool matchBool(const char* key, const char* name, const char* value, int32_t& flag);

// Copies value into buffer (size bytes) when it fits entirely with its NUL;
// a value that does not fit leaves the buffer empty (see copyBounded). A
// null buffer never matches.
bool matchText(const char* key, const char* name, const char* value, char* buffer, size_t size);

// string := value.
bool matchString(const char* key, const char* name, const char* value, Tmy_string& string);

// Unsigned decimal (see parseUnsigned). On a malformed value the number read
// up to the bad character is stored, and the name still counts as matched.
bool matchUnsigned(const char* key, const char* name, const char* value, uint32_t& number);

// Decimal floating point (see parseDouble). On a malformed value the number
// read up to the bad character is stored, and the name still counts as
// matched.
bool matchDouble(const char* key, const char* name, const char* value, double& number);

// value is '#' followed by six hex digits RRGGBB (characters after the
// seventh are ignored); colour := 0x00BBGGRR, the order of window-system
// colour values. "#102030" gives 0x00302010. A value of another form leaves
// colour unchanged; the name still counts as matched.
bool matchColour(const char* key, const char* name, const char* value, uint32_t& colour);

// Destination types of convertValue (the numbers are used in tables).
enum class Tvalue_type : int32_t {
  kText = 0,      // char buffer of `size` bytes
  kInt = 1,       // int32_t
  kUnsigned = 2,  // uint32_t
  kDouble = 3,    // double
  kString = 4,    // Tmy_string
};

// Converts text into *destination, which must be an object of the type
// named by type (size is used only for kText). Returns true on FAILURE:
//   kText: copies as much of text as fits in size bytes, always
//          terminated; fails when the text had to be cut (size 0: nothing
//          written, fails);
//   kInt, kUnsigned, kDouble: parseInt, parseUnsigned, parseDouble (the
//          value read so far is stored even on failure);
//   kString: the string := text; never fails.
// A null text or destination, or an unknown type, fails and writes nothing.
bool convertValue(const char* text, void* destination, Tvalue_type type, size_t size);
