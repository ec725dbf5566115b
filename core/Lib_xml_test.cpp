/*
 * Exercises myXMLdocument with GoogleTest. A fixture parses one setup text holding a comment,
 * mixed-case elements and a malformed number, and most tests query it through the static helpers.
 * Other tests build documents from scratch, round-trip one through a temporary file, and check the
 * failure messages and the emptiness left by failed loads. Tlog_capture collects the logged lines
 * so that readAttribute's traces and dump's layout can be compared line by line. Each test creates
 * its own documents, so no state passes between tests.
 */
#include "core/Lib_xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Log_capture.h"
#include "core/My_string.h"

namespace {

// The first STATION carries signed, fractional and malformed ("7x") values. The lowercase station
// checks the case rules, and the comment before STATIONS checks that navigation skips nodes that
// are not elements.
constexpr char kSetup[] =
    "<?xml version=\"1.0\"?>\n"
    "<SETUP version=\"2\">\n"
    "  <!-- stations -->\n"
    "  <STATIONS>\n"
    "    <STATION NAME=\"North\" ID=\"12\" GAIN=\"-3\" RATE=\"2.5\" BAD=\"7x\"/>\n"
    "    <STATION NAME=\"South\" ID=\"13\">\n"
    "      <CONFIGURATION>on</CONFIGURATION>\n"
    "    </STATION>\n"
    "    <station name=\"east\" ID=\"14\"/>\n"
    "  </STATIONS>\n"
    "  <FOLDERS PATH_DATA_BIN=\"c:\\data\"/>\n"
    "</SETUP>\n";

class XmlTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp stops the test body from running, so the tests below do not run
  // against a null root.
  void SetUp() override { ASSERT_FALSE(doc_.parseText(kSetup)); }
  // A relative path from the root. Returns null if the text has no STATIONS.
  TxmlNode* stations() { return myXMLdocument::findPath(doc_.root(), "STATIONS"); }

  myXMLdocument doc_;  // the parsed setup text
};

TEST_F(XmlTest, ParsedRoot) {
  ASSERT_NE(doc_.root(), nullptr);
  EXPECT_STREQ(myXMLdocument::name(doc_.root()), "SETUP");
  EXPECT_TRUE(myXMLdocument::isNamed(doc_.root(), "SETUP"));
  // isNamed is case-sensitive, unlike findChild.
  EXPECT_FALSE(myXMLdocument::isNamed(doc_.root(), "setup"));
}

TEST_F(XmlTest, FindPath) {
  TxmlNode* root = doc_.root();
  struct Case {
    const char* path;
    const char* expectedName;  // null: not found
  };
  const Case cases[] = {
      {"STATIONS", "STATIONS"},
      {"STATIONS/STATION", "STATION"},
      {"/STATIONS//STATION/", "STATION"},  // empty segments skipped
      {"STATIONS/STATION/CONFIGURATION", nullptr},  // the first STATION has none
      {"STATIONS/station", "station"},
      {"stations", nullptr},  // names are case-sensitive
      {"FOLDERS", "FOLDERS"},
      {"MISSING/STATION", nullptr},
      {"", "SETUP"},
  };
  for (const Case& c : cases) {
    TxmlNode* found = myXMLdocument::findPath(root, c.path);
    if (c.expectedName == nullptr) {
      EXPECT_EQ(found, nullptr) << c.path;
    } else {
      ASSERT_NE(found, nullptr) << c.path;
      EXPECT_STREQ(myXMLdocument::name(found), c.expectedName) << c.path;
    }
  }
  // A 254-character segment is one over the limit and gives null.
  EXPECT_EQ(myXMLdocument::findPath(root, (std::string("STATIONS/") + std::string(254, 'A')).c_str()), nullptr);
  EXPECT_EQ(myXMLdocument::findPath(nullptr, "STATIONS"), nullptr);
  EXPECT_EQ(myXMLdocument::findPath(root, nullptr), nullptr);
}

TEST_F(XmlTest, FindAbsolutePath) {
  EXPECT_EQ(doc_.findAbsolutePath("/STATIONS"), stations());
  // "/" leaves only an empty segment, so the root itself comes back.
  EXPECT_EQ(doc_.findAbsolutePath("/"), doc_.root());
  EXPECT_EQ(doc_.findAbsolutePath("STATIONS"), nullptr);  // must begin with '/'
  EXPECT_EQ(doc_.findAbsolutePath(nullptr), nullptr);
  // Built without a root name, this document has a null root, so any absolute path fails.
  myXMLdocument empty;
  EXPECT_EQ(empty.findAbsolutePath("/STATIONS"), nullptr);
}

TEST_F(XmlTest, FindChildIgnoresCase) {
  TxmlNode* list = stations();
  struct Case {
    const char* element;
    const char* attr;
    const char* value;
    const char* expectedId;  // null: not found
  };
  const Case cases[] = {
      {"STATION", "NAME", "South", "13"},
      {"station", "NAME", "SOUTH", "13"},
      {"Station", "name", "EAST", "14"},
      {"STATION", "name", "South", nullptr},  // attribute names are case-sensitive
      {"STATION", "NAME", "West", nullptr},
      {"STATIONS", "NAME", "North", nullptr},
      {nullptr, "NAME", "North", nullptr},
      {"STATION", nullptr, "North", nullptr},
      {"STATION", "NAME", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    TxmlNode* found = myXMLdocument::findChild(list, c.element, c.attr, c.value);
    if (c.expectedId == nullptr) {
      EXPECT_EQ(found, nullptr) << c.value;
    } else {
      ASSERT_NE(found, nullptr) << c.value;
      EXPECT_STREQ(myXMLdocument::attributeOrEmpty(found, "ID"), c.expectedId) << c.value;
      // The lookup by attribute name stays exact even though findChild ignores case.
      EXPECT_STREQ(myXMLdocument::attributeOrEmpty(found, "id"), "") << "attribute names are case-sensitive";
    }
  }
}

TEST_F(XmlTest, Attributes) {
  TxmlNode* north = myXMLdocument::firstChildElement(stations());
  ASSERT_NE(north, nullptr);
  EXPECT_STREQ(myXMLdocument::attribute(north, "NAME"), "North");
  EXPECT_EQ(myXMLdocument::attribute(north, "MISSING"), nullptr);
  EXPECT_STREQ(myXMLdocument::attributeOrEmpty(north, "MISSING"), "");
  // A negative value goes through parseInt.
  EXPECT_EQ(myXMLdocument::attributeInt(north, "GAIN"), -3);
  EXPECT_EQ(myXMLdocument::attributeInt(north, "MISSING"), 0);
  EXPECT_EQ(myXMLdocument::attributeUnsigned(north, "ID"), 12u);
  // BAD is "7x", which yields the number read before the bad character.
  EXPECT_EQ(myXMLdocument::attributeUnsigned(north, "BAD"), 7u);
  EXPECT_TRUE(myXMLdocument::attributeEquals(north, "NAME", "NORTH"));
  EXPECT_FALSE(myXMLdocument::attributeEquals(north, "NAME", "Nort"));
  // A missing attribute equals nothing, not even the empty string.
  EXPECT_FALSE(myXMLdocument::attributeEquals(north, "MISSING", ""));
  EXPECT_FALSE(myXMLdocument::attributeEquals(north, "NAME", nullptr));
}

TEST_F(XmlTest, NavigationSkipsOtherNodes) {
  // The comment before STATIONS is skipped.
  TxmlNode* first = myXMLdocument::firstChildElement(doc_.root());
  EXPECT_STREQ(myXMLdocument::name(first), "STATIONS");
  std::vector<std::string> names;
  for (TxmlNode* n = myXMLdocument::firstChildElement(first); n != nullptr; n = myXMLdocument::nextSiblingElement(n)) {
    names.emplace_back(myXMLdocument::attributeOrEmpty(n, "NAME"));
  }
  // The lowercase station's attribute is name, not NAME, so attributeOrEmpty gives "".
  EXPECT_EQ(names, (std::vector<std::string>{"North", "South", ""}));
}

TEST_F(XmlTest, Text) {
  // findChild feeds findPath directly, and a null from findChild would pass through as null.
  TxmlNode* configuration = myXMLdocument::findPath(
      myXMLdocument::findChild(stations(), "STATION", "NAME", "South"), "CONFIGURATION");
  EXPECT_STREQ(myXMLdocument::text(configuration), "on");
  EXPECT_STREQ(myXMLdocument::text(stations()), "");
  // STATIONS has no text child, so nullWhenNone gives null instead of "".
  EXPECT_EQ(myXMLdocument::text(stations(), true), nullptr);
  EXPECT_STREQ(myXMLdocument::text(nullptr), "");
  EXPECT_EQ(myXMLdocument::text(nullptr, true), nullptr);

  myXMLdocument mixed;
  ASSERT_FALSE(mixed.parseText("<A><!--c--><B/>tail</A>"));
  EXPECT_STREQ(myXMLdocument::text(mixed.root()), "tail");  // the first text child, not the first child
}

// Every helper given null returns its neutral value, and the setters and dump just return.
TEST(Xml, NullArgumentsAreHarmless) {
  EXPECT_STREQ(myXMLdocument::name(nullptr), "");
  EXPECT_FALSE(myXMLdocument::isNamed(nullptr, "A"));
  EXPECT_EQ(myXMLdocument::attribute(nullptr, "A"), nullptr);
  EXPECT_STREQ(myXMLdocument::attributeOrEmpty(nullptr, "A"), "");
  EXPECT_EQ(myXMLdocument::attributeInt(nullptr, "A"), 0);
  EXPECT_EQ(myXMLdocument::attributeUnsigned(nullptr, "A"), 0u);
  EXPECT_FALSE(myXMLdocument::attributeEquals(nullptr, "A", "B"));
  EXPECT_EQ(myXMLdocument::firstChildElement(nullptr), nullptr);
  EXPECT_EQ(myXMLdocument::nextSiblingElement(nullptr), nullptr);
  EXPECT_EQ(myXMLdocument::findChild(nullptr, "A", "B", "C"), nullptr);
  EXPECT_EQ(myXMLdocument::addElement(nullptr, "A"), nullptr);
  myXMLdocument::setAttributeInt(nullptr, "A", 1);
  myXMLdocument::setAttribute(nullptr, "A", "1");
  myXMLdocument::setText(nullptr, "x");
  myXMLdocument::dump(nullptr, 0, -1);
  int32_t i = 0;
  EXPECT_FALSE(myXMLdocument::readAttribute(nullptr, "A", "B", Tvalue_type::kInt, &i, 0, "x"));
  myXMLdocument doc;
  EXPECT_EQ(doc.root(), nullptr);
  // Null inputs count as failures, so all three return true.
  EXPECT_TRUE(doc.parseText(nullptr));
  EXPECT_TRUE(doc.loadFile(nullptr));
  EXPECT_TRUE(doc.saveFile(nullptr));
}

TEST(Xml, ParseFailuresLeaveAnEmptyDocument) {
  // A mismatched tag, an empty text, whitespace only, a comment only and an unclosed element.
  const char* texts[] = {"<A><B></A>", "", "   ", "<!-- only a comment -->", "<A>"};
  for (const char* text : texts) {
    // The OLD root made by the constructor must disappear, which shows the failed parse emptied
    // the document.
    myXMLdocument doc("OLD");
    EXPECT_TRUE(doc.parseText(text)) << text;
    EXPECT_EQ(doc.root(), nullptr) << text;
    Tmy_string out;
    doc.toText(out);
    // toText of an emptied document yields "".
    EXPECT_STREQ(out.c_str(), "") << text;
  }
}

// A document that cannot be used says why in the parser's words and line,
// so a technician can find the fault in the file.
TEST(Xml, FailuresTellTheParsersLineAndMessage) {
  struct Tcase {
    const char* text;
    const char* error;
  };
  const Tcase cases[] = {
      {"<SETUP>\n  <STATIONS>\n  </SETUP>\n", "line 2: end tag does not match (XMLElement name=STATIONS)"},
      {"<SETUP>\n<STATION id=1/>\n</SETUP>", "line 2: malformed attribute (XMLElement name=STATION)"},
      {"", "empty document"},
      {"<!-- only a comment -->", "no element in the document"},
      {"<SETUP/>", ""},
  };
  for (const Tcase& c : cases) {
    myXMLdocument doc;
    // parseText returns true exactly when a non-empty message is expected.
    EXPECT_EQ(doc.parseText(c.text), c.error[0] != '\0') << c.text;
    EXPECT_EQ(doc.error(), c.error) << c.text;
  }
  myXMLdocument doc;
  // The directory is expected not to exist, so the message carries the system's text for a missing
  // file.
  EXPECT_TRUE(doc.loadFile("/nonexistent/setup.xml"));
  EXPECT_EQ(doc.error(), "cannot be read: No such file or directory");
  // A later successful parse clears the message left by the failed load.
  EXPECT_FALSE(doc.parseText("<A/>"));
  EXPECT_EQ(doc.error(), "");
}

TEST(Xml, BuildSaveAndLoad) {
  myXMLdocument doc("MEASURES");
  ASSERT_NE(doc.root(), nullptr);
  TxmlNode* block = myXMLdocument::addElement(doc.root(), "BLOCK");
  myXMLdocument::setAttributeInt(block, "TIME", -1);
  // 2^32 does not fit in 32 bits, so it goes through the 64-bit setter.
  myXMLdocument::setAttributeInt(block, "BIG", int64_t{4294967296});
  // The & and < must be escaped in the output and restored on load.
  myXMLdocument::setAttribute(block, "UNIT", "m3 & <l>");
  myXMLdocument::setText(block, "v\"1\"");
  myXMLdocument::addElement(doc.root(), "END");

  Tmy_string text;
  doc.toText(text);
  // The output is indented four spaces per level. The quotes in the text stay as they are, while
  // &, < and > in the attribute are escaped.
  EXPECT_STREQ(text.c_str(),
               "<MEASURES>\n"
               "    <BLOCK TIME=\"-1\" BIG=\"4294967296\" UNIT=\"m3 &amp; &lt;l&gt;\">v\"1\"</BLOCK>\n"
               "    <END/>\n"
               "</MEASURES>\n");

  char pattern[] = "/tmp/lib_xml_test_XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed; the descriptor is closed before saveFile writes to that path.
  close(fd);
  EXPECT_FALSE(doc.saveFile(pattern));

  myXMLdocument loaded;
  EXPECT_FALSE(loaded.loadFile(pattern));
  TxmlNode* b = loaded.findAbsolutePath("/BLOCK");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(myXMLdocument::attributeInt(b, "TIME"), -1);
  EXPECT_STREQ(myXMLdocument::attribute(b, "UNIT"), "m3 & <l>");
  EXPECT_STREQ(myXMLdocument::text(b), "v\"1\"");
  // Clearing the text removes the text child, so text with nullWhenNone gives null.
  myXMLdocument::setText(b, nullptr);
  EXPECT_EQ(myXMLdocument::text(b, true), nullptr);
  std::remove(pattern);

  // Once the file is removed, loadFile fails and leaves no root.
  EXPECT_TRUE(loaded.loadFile(pattern));  // gone now
  EXPECT_EQ(loaded.root(), nullptr);
  // An unwritable path makes saveFile report failure.
  EXPECT_TRUE(doc.saveFile("/nonexistent-folder/x.xml"));
}

TEST_F(XmlTest, ReadAttributeConvertsAndTraces) {
  TxmlNode* north = myXMLdocument::firstChildElement(stations());
  Tlog_capture sink;

  // The buffer is filled in advance, so the test shows it is overwritten.
  char name[16] = "garbage";
  // "station" matches STATION, because readAttribute compares the element name without case.
  EXPECT_TRUE(myXMLdocument::readAttribute(north, "station", "NAME", Tvalue_type::kText, name, sizeof name, "STA"));
  EXPECT_STREQ(name, "North");
  int32_t gain = 0;
  // Types other than text pass a size of 0.
  EXPECT_TRUE(myXMLdocument::readAttribute(north, "STATION", "GAIN", Tvalue_type::kInt, &gain, 0, "STA"));
  EXPECT_EQ(gain, -3);
  double rate = 0;
  EXPECT_TRUE(myXMLdocument::readAttribute(north, "STATION", "RATE", Tvalue_type::kDouble, &rate, 0, "STA"));
  EXPECT_DOUBLE_EQ(rate, 2.5);
  uint32_t id = 0;
  EXPECT_TRUE(myXMLdocument::readAttribute(north, "STATION", "ID", Tvalue_type::kUnsigned, &id, 0, "STA"));
  EXPECT_EQ(id, 12u);
  Tmy_string s;
  // kString writes into a Tmy_string and logs nothing.
  EXPECT_TRUE(myXMLdocument::readAttribute(north, "STATION", "NAME", Tvalue_type::kString, &s, 0, "STA"));
  EXPECT_STREQ(s.c_str(), "North");
  // A null label converts without tracing, so this read adds no line.
  EXPECT_TRUE(myXMLdocument::readAttribute(north, "STATION", "ID", Tvalue_type::kInt, &gain, 0, nullptr));
  EXPECT_EQ(gain, 12);

  // Only the kText, kInt and kDouble reads are logged, and %f prints 2.5 as "2.500000".
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{
                            "STA  NAME=\"North\"",
                            "STA  GAIN=\"-3\"",
                            "STA  RATE=\"2.500000\"",
                        }));
}

TEST_F(XmlTest, ReadAttributeRefusals) {
  TxmlNode* north = myXMLdocument::firstChildElement(stations());
  Tlog_capture sink;
  int32_t value = 77;
  // Another element name: nothing read.
  EXPECT_FALSE(myXMLdocument::readAttribute(north, "STATIONS", "ID", Tvalue_type::kInt, &value, 0, "L"));
  EXPECT_EQ(value, 77);
  EXPECT_FALSE(myXMLdocument::readAttribute(north, nullptr, "ID", Tvalue_type::kInt, &value, 0, "L"));
  // Missing attribute.
  EXPECT_FALSE(myXMLdocument::readAttribute(north, "STATION", "NOPE", Tvalue_type::kInt, &value, 0, "L"));
  EXPECT_EQ(value, 77);
  // Malformed number: fails, keeps the number read so far.
  EXPECT_FALSE(myXMLdocument::readAttribute(north, "STATION", "BAD", Tvalue_type::kInt, &value, 0, "L"));
  // convertValue left the 7 read from "7x" but still reported failure.
  EXPECT_EQ(value, 7);
  // Text: emptied first, so a missing attribute leaves "".
  char text[4] = "old";
  // The buffer is emptied before the missing attribute fails.
  EXPECT_FALSE(myXMLdocument::readAttribute(north, "STATION", "NOPE", Tvalue_type::kText, text, sizeof text, "L"));
  EXPECT_STREQ(text, "");
  // Text too long for the buffer: cut and reported.
  EXPECT_FALSE(myXMLdocument::readAttribute(north, "STATION", "NAME", Tvalue_type::kText, text, sizeof text, "L"));
  EXPECT_STREQ(text, "Nor");
  // None of the failed reads logged anything, even with a label.
  EXPECT_EQ(sink.size(), 0u);
}

TEST(XmlDump, Layout) {
  myXMLdocument doc;
  ASSERT_FALSE(doc.parseText(
      "<ROOT a=\"1\" bb=\"x&amp;y\" c=\"&quot;\">"
      "<ITEM k=\"v\">text &lt;1&gt;</ITEM>"
      "<EMPTY/>"
      "<PARENT><CHILD><GRANDCHILD/></CHILD></PARENT>"
      "</ROOT>"));
  struct Case {
    int depth;
    int childLevels;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {0, -1, {
          "<ROOT a=\"1\"\r\n      bb=\"x&amp;y\"\r\n      c=\"&quot;\" >",
          "    <ITEM k=\"v\" >",
          "        text &lt;1&gt;",
          "    </ITEM>",
          "    <EMPTY/>",
          "    <PARENT >",
          "        <CHILD >",
          "            <GRANDCHILD/>",
          "        </CHILD>",
          "    </PARENT>",
          "</ROOT>",
      }},
      {0, 1, {
          "<ROOT a=\"1\"\r\n      bb=\"x&amp;y\"\r\n      c=\"&quot;\" >",
          "    <ITEM k=\"v\" >",
          "        text &lt;1&gt;",  // text is always shown
          "    </ITEM>",
          "    <EMPTY/>",
          "    <PARENT/>",  // children not shown: empty form
          "</ROOT>",
      }},
      {1, 0, {
          "    <ROOT a=\"1\"\r\n          bb=\"x&amp;y\"\r\n          c=\"&quot;\"/>",
      }},
  };
  for (const Case& c : cases) {
    Tlog_capture sink;
    myXMLdocument::dump(doc.root(), c.depth, c.childLevels);
    EXPECT_EQ(sink.lines(), c.lines) << "depth " << c.depth << " levels " << c.childLevels;
  }
}

TEST(XmlDump, IndentationStopsAtTwentyLevels) {
  std::string text;
  // 23 nested E elements, at depths 0 to 22.
  for (int i = 0; i < 23; ++i) text += "<E>";
  for (int i = 0; i < 23; ++i) text += "</E>";
  myXMLdocument doc;
  ASSERT_FALSE(doc.parseText(text.c_str()));
  Tlog_capture sink;
  myXMLdocument::dump(doc.root(), 0, -1);
  const std::vector<std::string> lines = sink.lines();
  // The 22 outer elements each log an opening and a closing line, and the innermost logs one
  // self-closing line: 45 in all.
  ASSERT_EQ(lines.size(), 45u);  // 22 open, 1 empty, 22 close
  // Depth 19 gets 76 spaces. Depth 20 and deeper all get 80.
  EXPECT_EQ(lines[19], std::string(76, ' ') + "<E >");
  EXPECT_EQ(lines[20], std::string(80, ' ') + "<E >");
  // lines[22] is the innermost element at depth 22, still at 80 spaces.
  EXPECT_EQ(lines[22], std::string(80, ' ') + "<E/>");
}

}  // namespace
