// Number parsing, bounded text copies, character tests and readers of
// binary fields (big-endian, little-endian, packed BCD, IEEE 754 floats) plus
// the decimal check digit of serial numbers.
//
// All functions are plain, synchronous and never throw. Null pointers are
// accepted everywhere: the function then does nothing and returns 0, false
// or an empty result, as stated per function. Parsers return true on
// FAILURE and still store the value read up to the point where they stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// ---------------------------------------------------------------------------
// Number parsing
// ---------------------------------------------------------------------------

// Signed decimal. Spaces and TABs are skipped anywhere; '+' and '-' may
// appear anywhere and set the sign (the last one wins; the sign is applied
// at the end); digits accumulate. Parsing ends at the NUL (success), after
// maxChars characters (success; 0 or negative = no limit) or at any other
// character (failure). The value read so far is stored in every case.
// Digits accumulate modulo 2^32 (no undefined behaviour); a number whose
// magnitude exceeds 32 bits (4294967295) is reported as a failure and the
// stored value is the wrapped one. Magnitudes up to 4294967295 are accepted
// and reinterpreted as 32-bit two's complement ("4294967295" stores -1).
// A null text stores 0 and fails.
bool parseInt(const char* text, int32_t& out, int maxChars = 0);

// Unsigned decimal: as parseInt, but '+' is skipped like a space and '-' is
// a failure (parsing stops there). Magnitudes above 4294967295 fail and
// store the value modulo 2^32. A null text stores 0 and fails.
bool parseUnsigned(const char* text, uint32_t& out, int maxChars = 0);

// Hexadecimal, most significant digit first, upper or lower case. Reads up
// to maxChars characters (0 or negative = up to the NUL), stopping early at
// the NUL (a shorter text is not a failure).
// A character that is not a hex digit sets the failure flag and counts as
// digit 0, and parsing goes on. More than 8 digits keep the low 32 bits (the
// last 8 digits). Returns true on failure; a null text stores 0 and fails.
bool parseHex(const char* text, uint32_t& out, int maxChars = 0);

// Every character of the text as a hex digit (non-hex characters count as
// 0); keeps the low 32 bits. Null gives 0.
uint32_t parseHexUnbounded(const char* text);

// Decimal floating point: [sign] digits [. digits] [e|E [sign] digits],
// with spaces and TABs skipped anywhere. Any other character (including a
// second sign, point or exponent mark) ends parsing with failure and stores
// the value read so far. The text "" (or only spaces) stores 0 and succeeds.
// The conversion is correctly rounded and independent of the C locale.
// A value too large for a double stores +/-infinity and fails; one too
// small stores 0 and fails. A null text stores 0 and fails.
bool parseDouble(const char* text, double& out);

// Reads pairs of hex digits from text into buffer, skipping every non-hex
// character between and within pairs ("0A:1b 2" gives 0x0A 0x1B; the lone
// trailing digit is dropped). Writes at most max bytes and returns the
// number of bytes written. Null buffer or text gives 0.
size_t hexToBytes(uint8_t* buffer, const char* text, size_t max);

// ---------------------------------------------------------------------------
// Text copies and character tests
// ---------------------------------------------------------------------------

// Copies src with its NUL into dest (a buffer of size bytes) only when it
// fits entirely (strlen(src) < size); otherwise dest is left empty (when
// size > 0) and 0 is returned. Returns the length copied. A null src empties
// dest; a null dest or size 0 writes nothing and returns 0.
size_t copyBounded(char* dest, const char* src, size_t size);

// Copies at most count characters of src and always terminates: dest must
// hold count + 1 bytes. Returns the number of characters copied. A null src
// empties dest; a null dest returns 0.
size_t copyTruncated(char* dest, const char* src, size_t count);

// The text of a field of `size` bytes: src cut to size - 1 characters (the
// field keeps room for its NUL). Null src or size 0 give "".
std::string fieldText(const char* src, size_t size);

// Replaces every occurrence of from by to, in place, up to the NUL.
// Returns the number of replacements. from == '\0' or a null text: nothing.
size_t replaceChar(char* text, char from, char to);

// True when text begins with prefix, ASCII letters compared without regard
// to case. An empty prefix matches; a null argument never does.
bool startsWithNoCase(const char* text, const char* prefix);

// True for '0'..'9', 'a'..'f', 'A'..'F'.
bool isHexDigit(char c);

// True when the character code, taken as a signed char, is at least 32:
// control characters and bytes 128..255 are not printable; 127 is.
bool isPrintable(char c);

// True when c is one of the characters of the NUL-terminated set. The NUL
// itself is never part of a set; a null set contains nothing.
bool contains(const char* set, char c);

// ---------------------------------------------------------------------------
// Binary field readers. The caller guarantees that the bytes read lie inside
// its buffer (the stated count from p, or from p + offset); a null p gives 0.
// ---------------------------------------------------------------------------

// 4 bytes, most significant first.
uint32_t readU32BE(const uint8_t* p);
// 2 bytes, most significant first.
uint16_t readU16BE(const uint8_t* p);
// 4 bytes at p + offset, least significant first, as a signed value.
int32_t readI32LE(const uint8_t* p, size_t offset);
// 2 bytes at p + offset, least significant first.
uint16_t readU16LE(const uint8_t* p, size_t offset);

// The 4 bytes at p, most significant first, reinterpreted as an IEEE 754
// single. available is the number of bytes readable at p; fewer than 4 (or a
// null p) give 0. Zero bytes inside the value are ordinary data.
float readFloatBE(const uint8_t* p, size_t available);

// 4 packed-BCD bytes, least significant byte first, to the decimal value of
// their 8 digits (0..99999999). A nibble above 9 counts as 9.
uint32_t bcdToIntLE(const uint8_t* p);
// The same with the most significant byte first.
uint32_t bcdToIntBE(const uint8_t* p);

// ---------------------------------------------------------------------------
// Check digit of serial numbers
// ---------------------------------------------------------------------------

// Mod-10 check digit over the low 9 decimal digits of n: weights 3, 1, 3, ...
// from the rightmost digit; result (10 - weighted sum mod 10) mod 10.
// checkDigit(98765432) == 6.
uint32_t checkDigit(uint64_t n);

// True when the last decimal digit of n is the check digit of the digits
// before it (n / 10).
bool hasValidCheckDigit(uint64_t n);
