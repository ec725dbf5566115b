// JSON string content: the texts the program writes into JSON documents.
#pragma once

#include <cstddef>

#include "core/My_string.h"

// Appends text[0 .. length - 1] to out as the inside of a JSON string:
// '"' and '\\' are escaped, control characters (0..31) become \b \f \n \r
// \t or \u00XX, and bytes that are not part of a well-formed UTF-8 sequence
// become \u00XX (their Latin-1 reading), so the result is always valid JSON
// text. Null text appends nothing.
void appendJsonEscaped(Tmy_string& out, const char* text, size_t length);
