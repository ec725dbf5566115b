// A strict well-formedness checker for the XML texts the program writes
// (measures files, rendered EEPROM documents, attribute texts of decoded
// frames), used by the tests of every writer of XML text and by the fuzz
// targets.
//
// The XML library the program reads with accepts more than XML 1.0 allows
// (control characters, "&#0;"), so a text it parses may still be refused by
// other readers. This checker follows XML 1.0 (fifth edition) for documents
// without a DTD:
//   - the bytes must be valid in the declared encoding (UTF-8 when none is
//     declared; UTF-8, US-ASCII and ISO-8859-1 are known, others are
//     refused); a UTF-8 byte order mark is accepted;
//   - every character, including those written as character references
//     ("&#...;", "&#x...;"), must be an XML 1.0 Char: tab, line feed,
//     carriage return, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF;
//   - an optional XML declaration (version "1.0", encoding, standalone, in
//     that order) at the very start; a DOCTYPE is refused;
//   - exactly one root element, then only comments, processing instructions
//     and white space;
//   - names made of XML name characters, no attribute twice in one element,
//     attribute values without '<', end tags matching their start tags;
//   - '&' only as a reference to one of the five predefined entities or as a
//     character reference; no "]]>" in character data; comments without
//     "--"; processing instructions not named "xml" in any letter case.
//
// Every function returns "" for a well-formed text, otherwise one line
// naming what is wrong and where (byte offset, line and column in the text
// given). No function throws or reads outside the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Checks a whole document.
std::string xmlCheckDocument(std::string_view text);

// Checks text as the content of an element (it may hold character data,
// elements, references, comments): as the document "<r>" + text + "</r>"
// in UTF-8. Positions are given in `text`.
std::string xmlCheckContent(std::string_view text);

// Checks text as the attribute part of a start tag (what follows the
// element name, " a=\"1\" b='2'"): as the document "<r" + text + "/>" in
// UTF-8. Positions are given in `text`.
std::string xmlCheckAttributes(std::string_view text);

// True for the code points XML 1.0 allows as characters.
bool xmlIsChar(uint32_t c);
