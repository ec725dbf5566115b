#include "core/String_token.h"

#include <cstring>
#include <memory>

#include "core/Lib_cpp.h"

void Tstring_tokenizer::split(const char* text, const char* delimiters) {
  tokens_.clear();
  if (text == nullptr) return;
  auto isDelimiter = [delimiters](char c) {
    return delimiters != nullptr && c != '\0' && std::strchr(delimiters, c) != nullptr;
  };
  // The NUL ends the last token, which therefore always exists.
  const char* p = text;
  for (;;) {
    while (isDelimiter(*p)) ++p;
    const char* start = p;
    while (*p != '\0' && !isDelimiter(*p)) ++p;
    auto token = std::make_unique<Tmy_string>();
    if (p > start) token->appendBytes(start, p - start);
    tokens_.append(std::move(token));
    // Delimiters that reach the NUL leave the last token empty: the next
    // round stops at the NUL with start == p.
    if (*p == '\0') return;
  }
}

void Tstring_tokenizer::splitLines(const char* text) {
  // A CR LF or LF CR pair is one break and an empty line adds no token, so
  // the lines are exactly the runs between CR and LF characters.
  split(text, "\r\n");
}

const char* Tstring_tokenizer::at(size_t i) const {
  const Tmy_string* token = tokens_.at(i);
  return token != nullptr ? token->c_str() : "";
}

bool Tstring_tokenizer::findPrefix(Tmy_string& result, const char* prefix) const {
  if (prefix == nullptr) return false;
  const size_t prefixLength = std::strlen(prefix);
  for (size_t i = 0; i < tokens_.count(); ++i) {
    const Tmy_string* token = tokens_.at(i);
    if (token == nullptr || !startsWithNoCase(token->c_str(), prefix)) continue;
    Tmy_string rest(token->c_str() + prefixLength);
    result = std::move(rest);
    return true;
  }
  return false;
}
