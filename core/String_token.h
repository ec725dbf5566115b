// Tstring_tokenizer: splits a text into tokens and keeps them for lookup.
//
// The tokens are owned by the tokenizer and stay valid until the next split,
// splitLines or destruction. Each split replaces the previous tokens.
#pragma once

#include <cstddef>

#include "core/List.h"
#include "core/My_string.h"

class Tstring_tokenizer {
 public:
  Tstring_tokenizer() = default;
  Tstring_tokenizer(const Tstring_tokenizer&) = delete;
  Tstring_tokenizer& operator=(const Tstring_tokenizer&) = delete;

  // Splits text at the characters of delimiters. Tokens are the maximal runs
  // of characters not in the delimiter set, so runs of delimiters produce no
  // empty tokens. The text's terminating NUL counts as a character of the
  // last token: the list always ends with a token, and a text that ends with
  // a delimiter (or an empty text) ends with one empty token.
  //   split("a,,b", ",") -> "a" "b";   split("a,b,", ",") -> "a" "b" "".
  // A null text leaves no tokens; null delimiters split nothing (one token).
  void split(const char* text, const char* delimiters);

  // Splits text into lines. Line breaks are CR, LF, and the pairs CR LF and
  // LF CR (one break each). Empty lines produce no token (CR CR and LF LF are
  // two breaks with nothing between). The terminating NUL counts as in
  // split(): "x\r\n" gives "x" and "". A null text leaves no tokens.
  void splitLines(const char* text);

  // Number of tokens.
  size_t count() const { return tokens_.count(); }

  // Token number i (0-based); "" when i is out of range. Never null.
  const char* at(size_t i) const;

  // Looks for the first token that starts with prefix (ASCII letters
  // compared without regard to case). When found, result := the rest of the
  // token after the prefix and true is returned; otherwise result is left
  // unchanged and false is returned (also for a null prefix).
  bool findPrefix(Tmy_string& result, const char* prefix) const;

 private:
  Tlist<Tmy_string> tokens_;  // the tokens of the last split, in order
};
