// One argument of the program's printf-style formatter.
//
// The formatter (Tmy_string::format / append, print_message2, print_message)
// takes its arguments as a typed array instead of a C variable argument list,
// so a conversion that does not fit its argument, or a format that asks for
// more arguments than were given, can never read the wrong memory: it is
// converted where that is meaningful and shows nothing otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

class Tmy_string;

struct Tfmt_arg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kDouble, kChar, kText };

  Kind kind;
  union {
    int64_t i;       // kSigned
    uint64_t u;      // kUnsigned
    double d;        // kDouble
    char c;          // kChar
    const char* s;   // kText: never null ("" stands for a null text)
  };
  size_t textLength;  // kText: bytes of s (texts may hold NUL bytes)

  Tfmt_arg(char v) : kind(Kind::kChar), c(v), textLength(0) {}
  Tfmt_arg(bool v) : kind(Kind::kSigned), i(v ? 1 : 0), textLength(0) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char> &&
             !std::is_same_v<T, bool>)
  Tfmt_arg(T v) : kind(Kind::kSigned), i(v), textLength(0) {}
  template <class T>
    requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
  Tfmt_arg(T v) : kind(Kind::kUnsigned), u(v), textLength(0) {}
  template <class T>
    requires std::is_enum_v<T>
  Tfmt_arg(T v) : Tfmt_arg(static_cast<std::underlying_type_t<T>>(v)) {}
  Tfmt_arg(double v) : kind(Kind::kDouble), d(v), textLength(0) {}
  Tfmt_arg(float v) : kind(Kind::kDouble), d(v), textLength(0) {}
  Tfmt_arg(const char* v);
  Tfmt_arg(char* v) : Tfmt_arg(static_cast<const char*>(v)) {}
  Tfmt_arg(const unsigned char* v) : Tfmt_arg(reinterpret_cast<const char*>(v)) {}
  Tfmt_arg(unsigned char* v) : Tfmt_arg(reinterpret_cast<const char*>(v)) {}
  Tfmt_arg(const std::string& v) : kind(Kind::kText), s(v.c_str()), textLength(v.size()) {}
  Tfmt_arg(std::string_view v) : kind(Kind::kText), s(v.data() ? v.data() : ""), textLength(v.data() ? v.size() : 0) {}
  Tfmt_arg(const Tmy_string& v);
  // Pointers other than texts are shown as their address value (for traces).
  Tfmt_arg(const void* v) : kind(Kind::kUnsigned), u(reinterpret_cast<uintptr_t>(v)), textLength(0) {}
};
