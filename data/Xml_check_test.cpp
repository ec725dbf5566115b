/*
 * Checks xml10Fault against valid and faulty texts, one expectation per case, including cases the
 * XML parser would let pass, and checks the exact wording and byte offset of two fault lines.
 */
#include "data/Xml_check.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The checker must refuse what the XML parser lets pass, or the measures
// tests that rely on it prove nothing.
TEST(XmlCheck, RefusesWhatXml10Forbids) {
  struct Case {
    const char* what;
    std::string text;
    bool valid;
  };
  // Markup inside a comment is skipped, so "<&>" passes. A bare '&' fails because no ';' follows
  // it. The raw NUL case gives an explicit length of 8 so the string keeps the byte at which a C
  // string would end.
  const Case cases[] = {
      {"measures head", "<?xml version='1.0' encoding='utf-8' ?>\r\n<A b=\"1\" c='x&amp;y'>t&lt;\t</A>", true},
      {"references to allowed characters", "<A b=\"&#9;&#10;&#13;&#32;&#128;&#255;&#xD7FF;&#xE000;&#x10FFFF;\"/>", true},
      {"UTF-8 characters", "<A b=\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"/>", true},
      {"'>' in content and values", "<A b=\">\">></A>", true},
      {"comment with markup", "<!-- <&> --><A/>", true},
      {"reference to NUL", "<A b=\"&#0;\"/>", false},
      {"reference to a control character", "<A b=\"&#31;\"/>", false},
      {"hex reference to a control character", "<A b=\"&#x1F;\"/>", false},
      {"reference to a surrogate", "<A>&#xD800;</A>", false},
      {"reference to U+FFFE", "<A>&#65534;</A>", false},
      {"reference beyond U+10FFFF", "<A>&#1114112;</A>", false},
      {"malformed reference", "<A>&#12a;</A>", false},
      {"empty reference", "<A>&#;</A>", false},
      {"unknown entity", "<A b=\"&nbsp;\"/>", false},
      {"bare ampersand", "<A>a & b</A>", false},
      {"raw control byte", std::string("<A b=\"x\x01\"/>"), false},
      {"raw NUL", std::string("<A>\0</A>", 8), false},
      {"Latin-1 byte that is no UTF-8", "<A b=\"\xE9\"/>", false},
      {"overlong UTF-8", "<A>\xC0\xAF</A>", false},
      {"UTF-8 cut short", "<A>\xE2\x82</A>", false},
      {"UTF-8 surrogate", "<A>\xED\xA0\x80</A>", false},
      {"'<' in an attribute value", "<A b=\"<\"/>", false},
  };
  for (const Case& c : cases) {
    const std::string fault = xml10Fault(c.text);
    // The fault line is printed so that a failing case shows what the checker reported.
    EXPECT_EQ(c.valid, fault.empty()) << c.what << ": " << fault;
  }
}

TEST(XmlCheck, FaultNamesTheOffset) {
  // Offset 6 is the '&', because '<', 'A', the space, 'b', '=' and the quote take offsets 0..5.
  EXPECT_EQ("offset 6: character reference &#0; to a character XML 1.0 forbids", xml10Fault("<A b=\"&#0;\"/>"));
  // 0xFF matches no UTF-8 lead-byte pattern, so decoding fails at its own offset, 3.
  EXPECT_EQ("offset 3: byte sequence that is no UTF-8", xml10Fault("<A>\xFF</A>"));
}

}  // namespace
