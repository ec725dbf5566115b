// Tmy_string: a growable byte string with the program's own printf-style
// formatter.
//
// The string holds raw bytes: it may contain NUL bytes, and its length counts
// every byte. The bytes are always followed by a terminating NUL, so c_str()
// can be handed to C functions (which then see the text up to the first NUL).
// c_str() and data() never return null; an empty string gives "".
//
// Capacity. The string tracks its own capacity (bytes allocated, including the
// terminating NUL): an empty string owns no buffer (capacity 0). When n bytes
// are appended to a string of length L and capacity C and L + n + 1 >= C, the
// capacity becomes max(L + n + 1, C + 128), so a string that grows piece by
// piece reallocates at most once every 128 bytes. Length and capacity are
// 32-bit: an append that would make the string longer than 0xFFFFFFFE bytes
// appends nothing, and so does an append whose allocation fails. A writer
// that knows how long its text will get calls reserve() first and then
// appends without any reallocation; loadFile() sizes its buffer once from
// the file size.
//
// Copying. Copy construction and copy assignment are deleted: strings are
// passed by reference and copied explicitly with assign() or appendText().
// Moving is supported; the moved-from string is empty.
//
// The formatter. format() and append() take a printf-style format and typed
// arguments (see core/Format_arg.h); the arguments are gathered into an array
// of Tfmt_arg, so no conversion can read memory it was not given.
//   - Characters other than '%' are copied as they are.
//   - A directive is '%', then flags ("-+ #0"), width, precision and length
//     letters ("hlLqjzt"), then a conversion letter:
//       %%          a percent sign (consumes no argument)
//       d i u x X   an integer, printed as printf does; without a length
//                   letter the value is printed as 32 bits (%X of -1 gives
//                   FFFFFFFF, %u of -1 gives 4294967295); with 'l', 'll',
//                   'L', 'q', 'z', 'j' or 't' the full 64-bit value is
//                   printed; 'h' and 'hh' work as in printf
//       e E f g G   a double, printed as printf does (length letters ignored)
//       c           one character (width and precision ignored)
//       s           a text, textLength bytes of it, NUL bytes included (width
//                   and precision ignored)
//       a           a text with a backslash before each ' " and \ (C escaping)
//       m           a text XML-escaped: " & ' < > become &quot; &amp; &apos;
//                   &lt; &gt;, bytes 0-31 and 128-255 become "&#<decimal>;"
//       r           a text URL-encoded: letters, digits and - _ . ! * ' ( )
//                   unchanged, every other byte as '%' and two upper-case hex
//                   digits
//   - Arguments are converted where that is meaningful: an integer directive
//     takes a signed, unsigned, character or double argument (a double is
//     truncated toward zero and clamped to the 64-bit range, NaN gives 0); a
//     floating directive takes any number; %c takes a character or the low
//     byte of an integer. A text given to a number directive, a number given
//     to a text directive (s a m r), or a missing argument prints nothing for
//     that directive.
//   - Unsupported directives are copied literally and never crash:
//       * a '%' followed by a character that is neither a flag, digit, '.',
//         length letter nor conversion letter (e.g. "%y", "%*d", "%n", or a
//         '%' at the end of the format) is copied as it stands and consumes
//         no argument;
//       * a directive longer than 31 characters (from '%' to its conversion
//         letter), or one whose width or precision exceeds 1024, is copied
//         literally; it still consumes its argument, so the directives after
//         it stay paired with their own arguments.
//   - A null format appends nothing.
//   The format is read once from left to right: runs of plain text are
//   copied whole, integer directives and the plain "%f" / "%.<n>f" (n up to
//   9, no flags or width) are converted here exactly as printf converts
//   them; the other floating directives go through the C library's
//   snprintf. The formatted text is appended to the string in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Format_arg.h"

class Tmy_string {
 public:
  // An empty string (no buffer).
  Tmy_string();
  // A string holding text (up to its NUL); null gives an empty string.
  explicit Tmy_string(const char* text);

  Tmy_string(const Tmy_string&) = delete;
  Tmy_string& operator=(const Tmy_string&) = delete;
  // The moved-from string is left empty (no buffer).
  Tmy_string(Tmy_string&& other) noexcept;
  Tmy_string& operator=(Tmy_string&& other) noexcept;

  ~Tmy_string() = default;

  // Sets the length to 0 (the buffer is kept), then appends the formatted
  // text. Arguments may refer to this string itself.
  template <class... A>
  void format(const char* fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      formatArgs(fmt, nullptr, 0);
    } else {
      const Tfmt_arg array[] = {Tfmt_arg(args)...};
      formatArgs(fmt, array, sizeof...(A));
    }
  }

  // Appends the formatted text. Arguments may refer to this string itself.
  template <class... A>
  void append(const char* fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
      appendFormatted(fmt, nullptr, 0);
    } else {
      const Tfmt_arg array[] = {Tfmt_arg(args)...};
      appendFormatted(fmt, array, sizeof...(A));
    }
  }

  // The formatter's core: appends fmt formatted with args[0 .. count - 1].
  // A null args is taken as no arguments.
  void appendFormatted(const char* fmt, const Tfmt_arg* args, size_t count);

  // Appends n bytes of data. n == 0 means data is a NUL-terminated text and
  // its strlen bytes are appended (so a caller appending a possibly empty
  // binary buffer must skip the call itself when its count is 0). Null data
  // or a negative n appends nothing.
  void appendBytes(const void* data, int64_t n);

  // Appends all bytes of other (NUL bytes included). other may be *this.
  void appendText(const Tmy_string& other);

  // Makes this string a copy of other's bytes. Assigning a string to itself
  // leaves it unchanged.
  void assign(const Tmy_string& other);

  // The bytes followed by a NUL; "" when empty. Never null. Valid until the
  // next change of the string.
  const char* c_str() const { return buffer_ ? buffer_.get() : ""; }
  // Same as c_str(), for byte content.
  const char* data() const { return c_str(); }
  // Bytes held, not counting the terminating NUL.
  uint32_t length() const { return length_; }
  // Bytes allocated, terminating NUL included; 0 when no buffer is held.
  uint32_t capacity() const { return capacity_; }

  // Frees the buffer: length and capacity become 0.
  void clear();

  // Makes room, in one allocation, for the string to reach a length of
  // `total` bytes without growing again: the capacity becomes at least
  // total + 2 (the growth rule grows a string as soon as its bytes and NUL
  // would fill the capacity exactly). Never shrinks, keeps the content.
  // Returns false when the room cannot be had (more than the 32-bit limit,
  // or the allocation failed); the string is then unchanged.
  bool reserve(size_t total);

  // Clears the string, then reads the whole file at path as raw bytes. A
  // regular file is read into a buffer allocated once for its size; a file
  // that turns out longer than its size said, or one without a size (a
  // pipe), is read on to its end. Returns true on failure: null path, file
  // not opened, read error or a file longer than the 32-bit limit (the
  // string then holds the bytes read before the error, if any).
  bool loadFile(const char* path);

  // Appends 2 * n upper-case hex digits, two per byte. Null data: nothing.
  void appendHex(const void* data, size_t n);

  // Appends the bytes XML-escaped as by the %m conversion. n == 0 means data
  // is a NUL-terminated text; null data or a negative n appends nothing.
  void appendXmlEscaped(const void* data, int64_t n);

  // Appends the Base64 encoding of n bytes, always padded with '=' to a
  // multiple of 4 characters: the standard alphabet ("+/") or, with
  // urlAlphabet, the URL- and file-name-safe one ("-_"). Null data: nothing.
  void appendBase64(const void* data, size_t n, bool urlAlphabet);

 private:
  // Appends n raw bytes under the capacity rule; p may point into this
  // string's own buffer.
  void appendRaw(const char* p, size_t n);
  // Lengthens the string by n bytes under the capacity rule and returns
  // where those n (not yet written) bytes start; null, with the string
  // unchanged, when they do not fit. A buffer replaced by a larger one is
  // handed to `previous`, so that a source inside it stays readable until
  // the caller has copied it.
  char* extend(size_t n, std::unique_ptr<char[]>& previous);
  // Replaces the buffer by one of newCapacity bytes holding the content;
  // false when the allocation fails.
  bool reallocate(uint32_t newCapacity, std::unique_ptr<char[]>& previous);
  // Formats into a scratch text, then sets the length to 0 and appends it.
  void formatArgs(const char* fmt, const Tfmt_arg* args, size_t count);

  std::unique_ptr<char[]> buffer_;  // capacity_ bytes, content then NUL; null when capacity_ is 0
  uint32_t length_ = 0;             // bytes held, NUL not counted
  uint32_t capacity_ = 0;           // bytes allocated, NUL included
};
