/*
 * Checks a byte string for XML 1.0 well-formedness and reports the first error as one line.
 * Tchecker first reads the byte order mark and the optional XML declaration straight from the
 * bytes, since the declared encoding decides how the rest is decoded. It then decodes everything
 * after the declaration into code points in chars_, keeping each character's byte offset in
 * offsets_, and refuses bytes invalid in the encoding as well as non-XML characters. A
 * recursive-descent parser walks chars_ with the cursor at_, keeping open elements on an explicit
 * stack. Every error path funnels into errorAtByte, which keeps only the first message and turns a
 * byte offset into a position in the caller's text, so wrapped fragments are reported in their own
 * coordinates.
 */
#include "core/Xml_check.h"

#include <cstdio>
#include <set>
#include <vector>

namespace {

// Returned by cur and peek past the last character; it is neither white space nor a name
// character, so every grammar test fails on it and the scanning loops stop.
constexpr uint32_t kEnd = 0xFFFFFFFF;  // what the reader sees past the last character

bool isSpace(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0D || c == 0x0A; }

// Accepts the code point ranges of the XML 1.0 NameStartChar production; digits, '-' and '.' are
// left to isNameChar, so a name such as "1a" is refused at its first character.
bool isNameStartChar(uint32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(uint32_t c) {
  return isNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares ASCII letters without case and is true only when both strings end together, so "utf-8"
// matches "UTF-8" but "utf-8x" does not; b must be a NUL-terminated string.
bool sameNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// Formats a code point with at least four hex digits, as U+0001 or U+10FFFF; even an eight-digit
// result fits in 16 bytes.
std::string hexCode(uint32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

enum class Tencoding { kUtf8, kAscii, kLatin1 };

// Built by the free functions below for a single text and discarded after run returns.
class Tchecker {
 public:
  // text is the whole document; its first `prefix` bytes and its last
  // `suffix` bytes are a wrapper added around the caller's text.
  Tchecker(std::string_view text, size_t prefix, size_t suffix)
      : text_(text), prefix_(prefix), userLength_(text.size() - prefix - suffix) {}

  // Returns "" or the first error. A UTF-8 byte order mark is skipped by starting the declaration
  // search at byte 3, while a UTF-16 mark is refused at once. The UTF-8 mark is checked against
  // the encoding only after the declaration is read, because only then is the encoding known.
  std::string run() {
    size_t start = 0;
    if (text_.size() >= 3 && static_cast<uint8_t>(text_[0]) == 0xEF && static_cast<uint8_t>(text_[1]) == 0xBB &&
        static_cast<uint8_t>(text_[2]) == 0xBF) {
      start = 3;
    } else if (text_.size() >= 2 && ((static_cast<uint8_t>(text_[0]) == 0xFE && static_cast<uint8_t>(text_[1]) == 0xFF) ||
                                     (static_cast<uint8_t>(text_[0]) == 0xFF && static_cast<uint8_t>(text_[1]) == 0xFE))) {
      return errorAtByte(0, "UTF-16 byte order mark (the checker reads 8-bit encodings only)");
    }
    Tencoding encoding = Tencoding::kUtf8;
    size_t declarationEnd = start;
    // readDeclaration and decode leave their message in error_ through errorAtByte, so on failure
    // that message is returned as is.
    if (!readDeclaration(start, encoding, declarationEnd)) return error_;
    if (start == 3 && encoding != Tencoding::kUtf8) {
      return errorAtByte(0, "UTF-8 byte order mark in a text declared in another encoding");
    }
    if (!decode(declarationEnd, encoding)) return error_;
    // Character indices start at the first character after the declaration, which chars_ does not
    // hold.
    at_ = 0;
    parseDocument();
    return error_;
  }

 private:
  // ---- Positions and errors --------------------------------------------------

  std::string errorAtByte(size_t offset, const std::string& what) {
    // Only the first error is kept; later calls return it unchanged, so a failure that unwinds
    // through several callers is reported once.
    if (!error_.empty()) return error_;
    std::string where;
    // Offsets inside the head wrapper, and offsets past the caller's text when a tail wrapper
    // follows, have no place in the caller's text and are named by that edge instead.
    // xmlCheckDocument has no wrapper, so its errors always get a byte position.
    if (offset < prefix_) {
      where = "at the start of the text";
    } else if (offset - prefix_ >= userLength_ && prefix_ + userLength_ < text_.size()) {
      where = "at the end of the text";
    } else {
      const size_t position = offset - prefix_;
      size_t line = 1;
      size_t column = 1;
      for (size_t k = prefix_; k < offset && k < text_.size(); ++k) {
        if (text_[k] == '\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      char buffer[96];
      std::snprintf(buffer, sizeof buffer, "at byte %zu (line %zu, column %zu)", position, line, column);
      where = buffer;
    }
    error_ = "XML: " + what + " " + where;
    return error_;
  }

  // Offset in the text of the character at index i (or of the text's end).
  size_t byteOf(size_t i) const { return i < offsets_.size() ? offsets_[i] : text_.size(); }

  // Reports at the current character, while failAt reports at an earlier index, such as the start
  // of an unclosed construct; both return false so callers can write return fail(...).
  bool fail(const std::string& what) {
    errorAtByte(byteOf(at_), what);
    return false;
  }
  bool failAt(size_t index, const std::string& what) {
    errorAtByte(byteOf(index), what);
    return false;
  }

  // ---- The declaration, read from the bytes ----------------------------------

  static bool byteIsSpace(char c) { return isSpace(static_cast<uint8_t>(c)); }

  // Compares raw bytes, because the declaration is read before any decoding; false when the text
  // ends before s does.
  bool bytesStartWith(size_t p, const char* s) const {
    for (size_t k = 0; s[k] != '\0'; ++k) {
      if (p + k >= text_.size() || text_[p + k] != s[k]) return false;
    }
    return true;
  }

  size_t skipByteSpaces(size_t p) const {
    while (p < text_.size() && byteIsSpace(text_[p])) ++p;
    return p;
  }

  // Reads name="value" of the declaration at p (after white space); value
  // receives the text between the quotes.
  bool readPseudoAttribute(size_t& p, const char* name, std::string& value) {
    if (!bytesStartWith(p, name)) {
      errorAtByte(p, std::string("\"") + name + "\" expected in the XML declaration");
      return false;
    }
    // White space is allowed around '=' as in attributes; the value may use either quote and runs
    // to the next matching quote, with no check of its contents here.
    p = skipByteSpaces(p + std::char_traits<char>::length(name));
    if (p >= text_.size() || text_[p] != '=') {
      errorAtByte(p, "'=' expected in the XML declaration");
      return false;
    }
    p = skipByteSpaces(p + 1);
    if (p >= text_.size() || (text_[p] != '"' && text_[p] != '\'')) {
      errorAtByte(p, "quoted value expected in the XML declaration");
      return false;
    }
    const char quote = text_[p++];
    const size_t begin = p;
    while (p < text_.size() && text_[p] != quote) ++p;
    if (p >= text_.size()) {
      errorAtByte(begin, "XML declaration value not closed");
      return false;
    }
    // On success p is left just past the closing quote, where the caller looks for the next
    // pseudo-attribute.
    value.assign(text_.data() + begin, p - begin);
    ++p;
    return true;
  }

  // Reads the XML declaration when the text starts with one. end receives
  // the offset just after it (start when there is none).
  bool readDeclaration(size_t start, Tencoding& encoding, size_t& end) {
    end = start;
    // Only "<?xml" followed by white space counts as a declaration. Anything else, such as
    // "<?xml?>", is left to the parser, which refuses a processing instruction named xml.
    if (!bytesStartWith(start, "<?xml") || start + 5 >= text_.size() || !byteIsSpace(text_[start + 5])) {
      return true;
    }
    size_t p = skipByteSpaces(start + 5);
    std::string value;
    if (!readPseudoAttribute(p, "version", value)) return false;
    // The version is required and must be exactly 1.0.
    if (value != "1.0") {
      errorAtByte(p, "version \"" + value + "\" is not XML 1.0");
      return false;
    }
    size_t q = skipByteSpaces(p);
    // encoding and standalone count only when white space separates them from what comes before,
    // and they are tried in this order. So standalone placed before encoding ends up failing at
    // the check for "?>".
    if (q > p && bytesStartWith(q, "encoding")) {
      p = q;
      if (!readPseudoAttribute(p, "encoding", value)) return false;
      // The name must be a letter followed by letters, digits, '.', '_' or '-', as in the XML
      // EncName production, before it is looked up.
      bool nameOk = !value.empty() && ((value[0] >= 'A' && value[0] <= 'Z') || (value[0] >= 'a' && value[0] <= 'z'));
      for (char c : value) {
        nameOk = nameOk && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '.' || c == '_' || c == '-');
      }
      if (!nameOk) {
        errorAtByte(p, "encoding name \"" + value + "\" is malformed");
        return false;
      }
      // Only these names are known, compared without case; a well-formed but different name, such
      // as EBCDIC, is refused because the decoder could not read it.
      if (sameNoCase(value, "utf-8")) {
        encoding = Tencoding::kUtf8;
      } else if (sameNoCase(value, "us-ascii") || sameNoCase(value, "ascii")) {
        encoding = Tencoding::kAscii;
      } else if (sameNoCase(value, "iso-8859-1") || sameNoCase(value, "latin1") || sameNoCase(value, "iso_8859-1")) {
        encoding = Tencoding::kLatin1;
      } else {
        errorAtByte(p, "encoding \"" + value + "\" is not known to the checker");
        return false;
      }
    }
    q = skipByteSpaces(p);
    if (q > p && bytesStartWith(q, "standalone")) {
      p = q;
      if (!readPseudoAttribute(p, "standalone", value)) return false;
      if (value != "yes" && value != "no") {
        errorAtByte(p, "standalone must be \"yes\" or \"no\"");
        return false;
      }
    }
    p = skipByteSpaces(p);
    if (!bytesStartWith(p, "?>")) {
      errorAtByte(p, "end of the XML declaration \"?>\" expected");
      return false;
    }
    // Decoding starts just after "?>".
    end = p + 2;
    return true;
  }

  // ---- Decoding ----------------------------------------------------------------

  // Decodes text_[from ..] into characters, checking the encoding and that
  // each one is an XML character.
  bool decode(size_t from, Tencoding encoding) {
    // Below 0x80 each byte is its own character in all three encodings. Above it, US-ASCII fails,
    // UTF-8 reads a whole sequence, and ISO-8859-1 keeps the byte as its code point, so 0xE9
    // becomes U+00E9.
    const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
    const size_t n = text_.size();
    size_t p = from;
    // Every character takes at least one byte, so these reservations are never outgrown.
    chars_.reserve(n - from);
    offsets_.reserve(n - from);
    while (p < n) {
      const uint8_t b0 = bytes[p];
      uint32_t c = b0;
      size_t length = 1;
      if (b0 >= 0x80) {
        if (encoding == Tencoding::kAscii) {
          char what[64];
          std::snprintf(what, sizeof what, "byte 0x%02X is not US-ASCII", b0);
          errorAtByte(p, what);
          return false;
        }
        if (encoding == Tencoding::kUtf8) {
          length = utf8Length(bytes + p, n - p, c);
          if (length == 0) {
            char what[64];
            std::snprintf(what, sizeof what, "byte 0x%02X starts no valid UTF-8 sequence", b0);
            errorAtByte(p, what);
            return false;
          }
        }
      }
      // Checked after decoding, so raw control bytes such as 0x01 or NUL fail here in every
      // encoding.
      if (!xmlIsChar(c)) {
        errorAtByte(p, "character " + hexCode(c) + " is not an XML 1.0 character");
        return false;
      }
      chars_.push_back(c);
      // Errors report the offset of the character's first byte.
      offsets_.push_back(p);
      p += length;
    }
    return true;
  }

  // Length of the well-formed UTF-8 sequence at p (its code point in c), or
  // 0: overlong forms, surrogates and values above U+10FFFF are refused.
  static size_t utf8Length(const uint8_t* p, size_t available, uint32_t& c) {
    const uint8_t b0 = p[0];
    size_t n;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    // The lead byte fixes the length and its payload bits. Lone continuation bytes 0x80..0xBF,
    // 0xC0 and 0xC1, which could start only overlong forms, and bytes above 0xF4 are all refused
    // outright.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      n = 2;
      c = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      n = 3;
      c = b0 & 0x0F;
      // Narrowed second-byte ranges shut out the rest: after 0xE0 it must be at least 0xA0 (no
      // overlong three-byte form), after 0xED at most 0x9F (no surrogates), after 0xF0 at least
      // 0x90, and after 0xF4 at most 0x8F (nothing above U+10FFFF).
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      n = 4;
      c = b0 & 0x07;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return 0;
    }
    // A sequence cut short by the end of the text is refused before any continuation byte is read.
    if (n > available) return 0;
    for (size_t k = 1; k < n; ++k) {
      const uint8_t b = p[k];
      // Each continuation byte adds six bits; E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF)) return 0;
      c = (c << 6) | (b & 0x3F);
    }
    return n;
  }

  // ---- Grammar over the characters -------------------------------------------

  uint32_t cur() const { return at_ < chars_.size() ? chars_[at_] : kEnd; }
  // Looks k characters ahead without moving; past the end it gives kEnd, so startsWith never reads
  // outside chars_.
  uint32_t peek(size_t k) const { return at_ + k < chars_.size() ? chars_[at_ + k] : kEnd; }
  bool atEnd() const { return at_ >= chars_.size(); }

  // Matches s as ASCII code points from the cursor; the cast keeps the bytes of s from
  // sign-extending.
  bool startsWith(const char* s) const {
    for (size_t k = 0; s[k] != '\0'; ++k) {
      if (peek(k) != static_cast<uint8_t>(s[k])) return false;
    }
    return true;
  }

  // Returns whether any white space was skipped, which parseStartTag needs to demand a space
  // between attributes and parseProcessingInstruction needs after the target.
  bool skipSpaces() {
    const size_t before = at_;
    while (isSpace(cur())) ++at_;
    return at_ > before;
  }

  // Reads the longest run of name characters after a valid start character; on failure it reports
  // what was expected and what was found, or the end of the text.
  bool readName(std::u32string& name, const char* what) {
    name.clear();
    if (!isNameStartChar(cur())) {
      return fail(std::string(what) + " expected" + (atEnd() ? " (end of text)" : ", found " + hexCode(cur())));
    }
    while (isNameChar(cur())) name.push_back(cur()), ++at_;
    return true;
  }

  // Turns a name into ASCII for messages, writing each non-ASCII character as <U+XXXX>. Callers
  // also compare this form with ASCII words, which a non-ASCII name can never equal.
  static std::string printable(const std::u32string& name) {
    std::string out;
    for (uint32_t c : name) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        out += "<" + hexCode(c) + ">";
      }
    }
    return out;
  }

  // Follows the document production in order: misc before the root, exactly one root element, then
  // misc to the end. A leftover '<' means a second root, and anything else is text outside the
  // root.
  void parseDocument() {
    if (!parseMisc()) return;
    if (atEnd()) {
      fail("no root element");
      return;
    }
    // Tested before the '<' check so a DOCTYPE gets its own message instead of a malformed start
    // tag.
    if (startsWith("<!DOCTYPE")) {
      fail("DOCTYPE (the checker accepts documents without a DTD only)");
      return;
    }
    if (cur() != '<') {
      fail("character data outside the root element");
      return;
    }
    if (!parseElement()) return;
    if (!parseMisc()) return;
    if (!atEnd()) {
      fail(cur() == '<' ? "a second root element" : "character data after the root element");
    }
  }

  // Comments, processing instructions and white space.
  bool parseMisc() {
    // Loops until something other than white space, a comment or a processing instruction starts,
    // leaving at_ there; the caller decides whether that is acceptable.
    for (;;) {
      skipSpaces();
      if (startsWith("<!--")) {
        if (!parseComment()) return false;
      } else if (startsWith("<?")) {
        if (!parseProcessingInstruction()) return false;
      } else {
        return true;
      }
    }
  }

  bool parseComment() {
    const size_t begin = at_;
    // Skips "<!--"; the first "--" must be followed by '>', so "<!-- a -- b -->" fails at the
    // inner pair.
    at_ += 4;
    for (;;) {
      // An unclosed comment is reported where it began, since the end of the text does not show
      // which comment ran on.
      if (atEnd()) return failAt(begin, "comment not closed");
      if (cur() == '-' && peek(1) == '-') {
        if (peek(2) != '>') return fail("\"--\" inside a comment");
        at_ += 3;
        return true;
      }
      ++at_;
    }
  }

  bool parseProcessingInstruction() {
    const size_t begin = at_;
    at_ += 2;
    std::u32string target;
    if (!readName(target, "processing instruction target")) return false;
    std::string narrow = printable(target);
    // Any letter case of xml is refused as a target, which also catches an XML declaration that
    // does not start the text.
    if (sameNoCase(narrow, "xml")) {
      return failAt(begin, "processing instruction named \"" + narrow + "\" (an XML declaration not at the start)");
    }
    if (startsWith("?>")) {
      at_ += 2;
      return true;
    }
    // After the target comes either "?>" at once, or white space followed by any characters up to
    // the first "?>".
    if (!skipSpaces()) return fail("white space expected after the processing instruction target");
    for (;;) {
      if (atEnd()) return failAt(begin, "processing instruction not closed");
      if (startsWith("?>")) {
        at_ += 2;
        return true;
      }
      ++at_;
    }
  }

  bool parseCdata() {
    const size_t begin = at_;
    // Skips the nine characters of "<![CDATA["; the content is not examined, only searched for the
    // first "]]>".
    at_ += 9;
    for (;;) {
      if (atEnd()) return failAt(begin, "CDATA section not closed");
      if (startsWith("]]>")) {
        at_ += 3;
        return true;
      }
      ++at_;
    }
  }

  // A reference at '&': a predefined entity or a character reference whose
  // character must be an XML character.
  bool parseReference() {
    const size_t begin = at_;
    ++at_;
    if (cur() == '#') {
      ++at_;
      // Only a lowercase x marks a hexadecimal reference, as in the XML CharRef production.
      const bool hex = cur() == 'x';
      if (hex) ++at_;
      uint64_t value = 0;
      size_t digits = 0;
      for (;;) {
        const uint32_t c = cur();
        int digit;
        if (c >= '0' && c <= '9') {
          digit = static_cast<int>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = static_cast<int>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = static_cast<int>(c - 'A' + 10);
        } else {
          break;
        }
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
        // &#1114112; reaches 1114112, which is 0x110000, and is reported as naming no Unicode
        // character; longer digit runs stay pinned there.
        if (value > 0x10FFFF) value = 0x110000;  // stays out of range, never overflows
        ++digits;
        ++at_;
      }
      // At least one digit and a closing ';' are required, so "&#;" and "&#12a;" are both
      // malformed.
      if (digits == 0 || cur() != ';') return failAt(begin, "malformed character reference");
      ++at_;
      std::string written;
      // The reference as written, for the message; every character in it is ASCII, so narrowing
      // each one to char keeps it intact.
      for (size_t k = begin; k < at_; ++k) written.push_back(static_cast<char>(chars_[k]));
      if (!xmlIsChar(static_cast<uint32_t>(value))) {
        return failAt(begin, "character reference \"" + written + "\" names " +
                                 (value > 0x10FFFF ? std::string("no Unicode character")
                                                   : hexCode(static_cast<uint32_t>(value))) +
                                 ", which is not an XML 1.0 character");
      }
      return true;
    }
    std::u32string name;
    if (!readName(name, "entity name after '&'")) return false;
    if (cur() != ';') return failAt(begin, "reference \"&" + printable(name) + "\" without ';'");
    ++at_;
    const std::string narrow = printable(name);
    // Only the five predefined entities exist without a DTD.
    if (narrow != "lt" && narrow != "gt" && narrow != "amp" && narrow != "apos" && narrow != "quot") {
      return failAt(begin, "reference to the undeclared entity \"&" + narrow + ";\"");
    }
    return true;
  }

  // A start tag at '<'; empty tells whether it was "<name .../>".
  bool parseStartTag(std::u32string& name, bool& empty) {
    // Skips the '<'; name receives the element name for the caller's stack of open elements.
    ++at_;
    if (!readName(name, "element name")) return false;
    // Attribute names seen so far in this tag, used to refuse a repeat.
    std::set<std::u32string> seen;
    for (;;) {
      // The white space result is recorded before the end checks, so "<a/>" and "<a >" end the tag
      // while an attribute glued to the previous value fails.
      const bool spaced = skipSpaces();
      if (cur() == '/') {
        ++at_;
        if (cur() != '>') return fail("'>' expected after '/' in a tag");
        ++at_;
        empty = true;
        return true;
      }
      if (cur() == '>') {
        ++at_;
        empty = false;
        return true;
      }
      // Tested after '/' and '>' because kEnd matches neither; this way an unclosed tag is
      // reported as such rather than as missing white space.
      if (atEnd()) return fail("tag <" + printable(name) + " not closed");
      if (!spaced) return fail("white space expected between attributes");
      const size_t attributeAt = at_;
      std::u32string attribute;
      if (!readName(attribute, "attribute name")) return false;
      if (!seen.insert(attribute).second) {
        return failAt(attributeAt, "attribute \"" + printable(attribute) + "\" given twice in <" + printable(name) + ">");
      }
      skipSpaces();
      if (cur() != '=') return fail("'=' expected after attribute \"" + printable(attribute) + "\"");
      ++at_;
      skipSpaces();
      const uint32_t quote = cur();
      if (quote != '"' && quote != '\'') return fail("quoted value expected for attribute \"" + printable(attribute) + "\"");
      ++at_;
      // Values may hold '>' and any raw character except '<'; each '&' must open a valid
      // reference, which parseReference consumes up to its ';'.
      for (;;) {
        const uint32_t c = cur();
        // An unclosed value is reported at its attribute name.
        if (c == kEnd) return failAt(attributeAt, "value of attribute \"" + printable(attribute) + "\" not closed");
        if (c == quote) {
          ++at_;
          break;
        }
        if (c == '<') return fail("'<' inside the value of attribute \"" + printable(attribute) + "\"");
        if (c == '&') {
          if (!parseReference()) return false;
        } else {
          ++at_;
        }
      }
    }
  }

  // The root element and everything inside it, without recursion.
  bool parseElement() {
    std::vector<std::pair<std::u32string, size_t>> open;  // names and positions of open elements
    std::u32string name;
    bool empty = false;
    // Start-tag indices are kept so that an unclosed element is reported where it opened.
    size_t tagAt = at_;
    if (!parseStartTag(name, empty)) return false;
    // A root written as "<a/>" needs no content loop.
    if (empty) return true;
    open.emplace_back(name, tagAt);
    while (!open.empty()) {
      // Running out of text with elements still open names the innermost one.
      if (atEnd()) return failAt(open.back().second, "element <" + printable(open.back().first) + "> not closed");
      const uint32_t c = cur();
      if (c == '<') {
        if (startsWith("</")) {
          tagAt = at_;
          at_ += 2;
          if (!readName(name, "element name in an end tag")) return false;
          skipSpaces();
          if (cur() != '>') return fail("'>' expected at the end of </" + printable(name));
          ++at_;
          // An end tag must match the innermost open element code point by code point, so
          // "<a><b></a>" fails at "</a>".
          if (name != open.back().first) {
            return failAt(tagAt, "end tag </" + printable(name) + "> does not match <" + printable(open.back().first) + ">");
          }
          open.pop_back();
        } else if (startsWith("<!--")) {
          if (!parseComment()) return false;
        } else if (startsWith("<![CDATA[")) {
          if (!parseCdata()) return false;
        } else if (startsWith("<?")) {
          if (!parseProcessingInstruction()) return false;
        } else if (startsWith("<!")) {
          return fail("markup declaration inside an element");
        } else {
          tagAt = at_;
          if (!parseStartTag(name, empty)) return false;
          if (!empty) open.emplace_back(name, tagAt);
        }
      } else if (c == '&') {
        if (!parseReference()) return false;
      } else if (c == ']' && startsWith("]]>")) {
        return fail("\"]]>\" in character data");
      } else {
        // Any other character is character data, already checked as an XML character during
        // decoding.
        ++at_;
      }
    }
    return true;
  }

  std::string_view text_;          // the whole document
  size_t prefix_;                  // bytes of the wrapper before the caller's text
  size_t userLength_;              // bytes of the caller's text
  std::vector<uint32_t> chars_;    // the decoded characters after the declaration
  std::vector<size_t> offsets_;    // byte offset of each character
  size_t at_ = 0;                  // index of the character being read
  std::string error_;              // the first error found
};

// Wraps text in a head and a tail that make it a whole document, passing the head's length as
// prefix and the tail's as suffix so errors are reported in text's own bytes. For
// xmlCheckContent("<b>") the mismatch is found in the tail "</r>" and reported at the end of the
// text.
std::string checkWrapped(const char* head, std::string_view text, const char* tail) {
  std::string document(head);
  const size_t prefix = document.size();
  document.append(text.data(), text.size());
  document += tail;
  return Tchecker(document, prefix, std::char_traits<char>::length(tail)).run();
}

}  // namespace

// The XML 1.0 Char production: the three white space controls plus three ranges that leave out the
// other C0 controls, the surrogates U+D800..U+DFFF, and U+FFFE and U+FFFF.
bool xmlIsChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// No wrapper is used, so positions count from the first byte of text, including any byte order
// mark.
std::string xmlCheckDocument(std::string_view text) { return Tchecker(text, 0, 0).run(); }

std::string xmlCheckContent(std::string_view text) { return checkWrapped("<r>", text, "</r>"); }

std::string xmlCheckAttributes(std::string_view text) { return checkWrapped("<r", text, "/>"); }
