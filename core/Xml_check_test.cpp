/*
 * Tests the XML checker on whole documents, on fragments and on its character classes. The
 * Documents table pairs each text with "" when it must pass, or otherwise with a fragment that
 * must appear in the error line, so a row fixes the kind of failure without pinning the whole
 * message. The last two rows also pin the position format. The fragment test shows that the
 * wrappers stay out of reported positions, and CharacterClasses probes the edges of the allowed
 * ranges.
 */
#include "core/Xml_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Tcase {
  const char* name;      // what the row shows
  std::string text;      // the document
  const char* expected;  // "" for well-formed, else a part of the error line
};

TEST(XmlCheck, Documents) {
  // Rows that need a NUL byte build the std::string with an explicit length, since a literal
  // converted to std::string stops at its first NUL. The UTF-16 row is cut at its first NUL too,
  // which still leaves the FF FE mark that run refuses first.
  const Tcase cases[] = {
      {"minimal", "<a/>", ""},
      {"declaration and misc", "<?xml version='1.0' encoding='utf-8' ?>\r\n<!-- c --><a x=\"1\" y='2'>t&amp;&#65;&#x42;</a>\n", ""},
      {"latin-1 declared, high bytes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>", ""},
      {"utf-8 multibyte", "<a b=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"/>", ""},
      {"byte order mark", "\xEF\xBB\xBF<a/>", ""},
      {"cdata and pi", "<a><![CDATA[<&]]><?pi data?></a>", ""},
      {"NUL as a reference", "<a v=\"&#0;\"/>", "names U+0000"},
      {"control character as a hex reference", "<a>&#x1F;</a>", "names U+001F"},
      {"reference beyond Unicode", "<a>&#x110000;</a>", "no Unicode character"},
      {"surrogate as a reference", "<a>&#xD800;</a>", "names U+D800"},
      {"FFFE as a reference", "<a>&#65534;</a>", "names U+FFFE"},
      {"raw control character", std::string("<a>\x01</a>"), "U+0001 is not an XML 1.0 character"},
      {"raw NUL", std::string("<a>\0</a>", 8), "U+0000"},
      {"invalid utf-8", "<a>\xC3</a>", "0xC3 starts no valid UTF-8"},
      {"overlong utf-8", "<a>\xC0\xAF</a>", "0xC0"},
      {"utf-8 surrogate", "<a>\xED\xA0\x80</a>", "0xED"},
      {"ascii declared, high byte", "<?xml version='1.0' encoding='us-ascii'?><a>\xE9</a>", "not US-ASCII"},
      {"unknown encoding", "<?xml version='1.0' encoding='EBCDIC'?><a/>", "not known"},
      {"version 1.1", "<?xml version='1.1'?><a/>", "not XML 1.0"},
      {"declaration not at the start", " <?xml version='1.0'?><a/>", "processing instruction named"},
      {"unescaped ampersand", "<a>&</a>", "entity name"},
      {"undeclared entity", "<a>&nbsp;</a>", "undeclared entity"},
      {"lt in attribute", "<a v=\"<\"/>", "'<' inside the value"},
      {"duplicate attribute", "<a v=\"1\" v=\"2\"/>", "given twice"},
      {"attributes without space", "<a v=\"1\"w=\"2\"/>", "white space expected"},
      {"mismatched end tag", "<a><b></a></b>", "does not match"},
      {"unclosed element", "<a><b/>", "not closed"},
      {"two roots", "<a/><b/>", "second root"},
      {"text after root", "<a/>x", "after the root"},
      {"no root", "<!-- only -->", "no root element"},
      {"cdata end in text", "<a>]]></a>", "\"]]>\""},
      {"double hyphen in comment", "<a><!-- a -- b --></a>", "\"--\""},
      {"doctype", "<!DOCTYPE a><a/>", "DOCTYPE"},
      {"bad name start", "<1a/>", "element name expected"},
      {"utf-16 bom", "\xFF\xFE<\0a\0/\0>\0", "UTF-16"},
      // What the XML parser lets pass must be refused here, or the tests of
      // the writers of XML text that rely on the checker prove nothing.
      {"references and tab in values and content",
       "<?xml version='1.0' encoding='utf-8' ?>\r\n<A b=\"1\" c='x&amp;y'>t&lt;\t</A>", ""},
      {"references to the edges of the allowed ranges",
       "<A b=\"&#9;&#10;&#13;&#32;&#128;&#255;&#xD7FF;&#xE000;&#x10FFFF;\"/>", ""},
      {"'>' in content and values", "<A b=\">\">></A>", ""},
      {"comment with markup before the root", "<!-- <&> --><A/>", ""},
      {"control character as a decimal reference", "<A b=\"&#31;\"/>", "names U+001F"},
      {"decimal reference beyond Unicode", "<A>&#1114112;</A>", "no Unicode character"},
      {"reference with a letter among its digits", "<A>&#12a;</A>", "malformed character reference"},
      {"reference without digits", "<A>&#;</A>", "malformed character reference"},
      {"undeclared entity in a value", "<A b=\"&nbsp;\"/>", "undeclared entity"},
      {"ampersand between words", "<A>a & b</A>", "entity name"},
      {"raw control character in a value", std::string("<A b=\"x\x01\"/>"), "U+0001 is not an XML 1.0 character"},
      {"latin-1 byte with no declaration", "<A b=\"\xE9\"/>", "0xE9 starts no valid UTF-8"},
      {"utf-8 cut short", "<A>\xE2\x82</A>", "0xE2 starts no valid UTF-8"},
      {"position of a forbidden reference", "<A b=\"&#0;\"/>",
       "names U+0000, which is not an XML 1.0 character at byte 6 (line 1, column 7)"},
      {"position of a byte that is no UTF-8", "<A>\xFF</A>",
       "0xFF starts no valid UTF-8 sequence at byte 3 (line 1, column 4)"},
  };
  for (const Tcase& c : cases) {
    // Names the row in any failure, since the loop's assertions are otherwise identical for every
    // row.
    SCOPED_TRACE(c.name);
    const std::string error = xmlCheckDocument(c.text);
    // An empty expectation demands no error at all. Otherwise the fragment only has to occur in
    // the message; in "<A b=\"&#0;\"/>", for example, the '&' is byte 6 and so column 7.
    if (c.expected[0] == '\0') {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

TEST(XmlCheck, FragmentsReportPositionsInTheirOwnText) {
  // The leading spaces and the CRLF are plain content inside the <r> wrapper, so this text passes.
  EXPECT_EQ(xmlCheckContent("    <a1 v=\"x\"/>\r\n<time v=\"1\"></time>"), "");
  EXPECT_EQ(xmlCheckAttributes(" snr=\"1\" txt=\"a&amp;b\""), "");
  const std::string error = xmlCheckAttributes(" a=\"1\"\n b=\"&#0;\"");
  EXPECT_NE(error.find("at byte 11 (line 2, column 5)"), std::string::npos) << error;
  // The tail's "/>" is taken into the unclosed value, which then runs to the end of the document
  // and is reported at its attribute name.
  EXPECT_NE(xmlCheckAttributes(" a=\"1").find("not closed"), std::string::npos);
  // The wrapper's own "</r>" meets the still-open <b>, so the mismatch is found in the tail and
  // reported at the end of the text.
  EXPECT_NE(xmlCheckContent("<b>").find("does not match"), std::string::npos);
}

// Probes values just inside and just outside the allowed ranges: 0x1F below 0x20, 0xD800 after
// 0xD7FF, 0xFFFE, and 0x110000 past the top.
TEST(XmlCheck, CharacterClasses) {
  EXPECT_TRUE(xmlIsChar(0x9));
  EXPECT_TRUE(xmlIsChar(0xA));
  EXPECT_TRUE(xmlIsChar(0xD));
  EXPECT_FALSE(xmlIsChar(0x0));
  EXPECT_FALSE(xmlIsChar(0x1F));
  EXPECT_TRUE(xmlIsChar(0x20));
  EXPECT_TRUE(xmlIsChar(0xD7FF));
  EXPECT_FALSE(xmlIsChar(0xD800));
  EXPECT_FALSE(xmlIsChar(0xFFFE));
  EXPECT_TRUE(xmlIsChar(0x10FFFF));
  EXPECT_FALSE(xmlIsChar(0x110000));
}

}  // namespace
