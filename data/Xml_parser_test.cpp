/*
 * Tests Txml_parser by loading measures texts built in memory, plus one temporary file, and
 * checking the resulting data sets, station id and raw data texts. The main test is table-driven:
 * each case's elements go inside one time element, and every named and value-record slot is
 * compared with an expectation array in which unlisted slots must stay cleared. Further tests
 * cover set order, failed and partial loads, loading from a file followed by clear, the slot table
 * and names, and the log output of dump_document.
 */
#include "data/Xml_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Log_capture.h"
#include "data/Crc16.h"

namespace {

// A measures file around the given DATA content.
std::string measuresText(const std::string& data, const std::string& station = "4321") {
  // The station is inserted as raw text, so cases can pass values above 2^31 or a signed form; the
  // data content is inserted unchanged between DATA tags.
  return "<?xml version='1.0' encoding='utf-8' ?>\r\n<FLASH_CONTENT>\r\n"
         "    <DOWNLOAD timestamp=\"1\" year=\"1970\" month=\"01\" day=\"01\" hour=\"00\" minute=\"00\" seconds=\"01\""
         " station_id=\"" + station + "\" download_address=\"0\" download_size=\"0\" next_download_address=\"0\"/>\r\n"
         "<DATA>\r\n" + data + "</DATA>\r\n</FLASH_CONTENT>\r\n";
}

// The hex text of a CRC-wrapped value record: code, 4 bytes, CRC.
std::string wrappedHex(uint8_t code, uint32_t v, bool corrupt = false) {
  // Bytes 0..4 are the code and v with the most significant byte first, e.g. code 144 and
  // 0x41AC0000 give 90 41 AC 00 00; bytes 5 and 6 receive the CRC below.
  uint8_t b[7] = {code, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v)};
  // The CRC covers only the code and the four value bytes; corrupt flips its lowest bit, so the
  // parser's check must fail.
  const uint16_t crc = crc16Modbus(b, 5) ^ (corrupt ? 1 : 0);
  // The CRC is stored low byte first, then high byte.
  b[5] = static_cast<uint8_t>(crc);
  b[6] = static_cast<uint8_t>(crc >> 8);
  // Seven bytes make 14 hex digits, which with the terminating NUL fit in 16 chars.
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X%02X%02X%02X", b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
  return text;
}

// A slot the case expects: named (index into slots) or value (record code).
struct Tslot_expectation {
  bool named;
  size_t index;  // named slot index, or record code 129..191
  double value;
  int32_t raw;
};

struct Tread_case {
  const char* name;
  std::string children;                      // elements inside one time element
  // Slots not listed here must stay all zeros with valid 0; value-record slot 0, the time, is
  // checked separately.
  std::vector<Tslot_expectation> expected;   // every other slot must stay cleared
  std::vector<std::string> rawdata;          // expected Trawdata texts
};

TEST(XmlParser, SlotsFilledByEachElement) {
  // Notable cases: a negative real gives raw 0 because the integer reading stops at the sign;
  // 4294967295 gives raw -1; an a59 element routes v0, v2, v3 and v7 to value slots 169, 178, 161
  // and 162; a198 hex text changes a slot only when its CRC, code and length all check out.
  const std::vector<Tread_case> cases = {
      {"empty time element: only the time", "", {}, {}},
      {"unknown codes and short names are ignored",
       "<a200 v=\"1\"/><a5 v=\"2\"/><b/><a1000 v=\"3\"/><timestamp_info timestamp=\"5\"/>", {}, {}},
      {"real value with its integer part", "<a150 v=\"23.50\" />", {{false, 150, 23.5, 23}}, {}},
      {"negative real: the integer reading stops at the sign", "<a144 v=\"-3.250\" />", {{false, 144, -3.25, 0}}, {}},
      {"counter", "<a137 v=\"4294967295\" />", {{false, 137, 4294967295.0, -1}}, {}},
      {"value written in hex is read as hex", "<a131 v=\"0000ABCD\" /><a156 v=\"00001234\" />",
       {{false, 131, 0xABCD, 0xABCD}, {false, 156, 0x1234, 0x1234}}, {}},
      {"value without v stays cleared", "<a129 information_identifier=\"1\" /><a130 station_id=\"5\" />", {}, {}},
      {"unreadable real leaves the slot invalid", "<a160 v=\"abc\" />", {}, {}},
      {"inputs", "<a163 v=\"19\" power_loss=\"power lost\" />", {{false, 163, 19, 19}}, {}},
      {"off and on", "<a17 off=\"12.50\" on=\"300.25\"/><a20 off=\"1\" on=\"2\"/>",
       {{true, 0, 12.5, 0}, {true, 1, 300.25, 0}, {true, 6, 1, 0}, {true, 7, 2, 0}}, {}},
      {"m0 m1 T and k T", "<a21 m0=\"258\" m1=\"772\" T=\"21.25\"/><a22 k=\"1.125\" T=\"20.500\"/>",
       {{true, 8, 258, 0}, {true, 9, 772, 0}, {true, 10, 21.25, 0}, {true, 11, 1.125, 0}, {true, 12, 20.5, 0}}, {}},
      {"counters keep negative values", "<a32 v=\"-5\" sn=\"9\"/><a35 v=\"7\" sn=\"4294967295\"/>",
       {{true, 13, 0, -5}, {true, 14, 0, 9}, {true, 19, 0, 7}, {true, 20, 0, -1}}, {}},
      {"an unreadable attribute leaves only its slot cleared", "<a33 v=\"x\" sn=\"3\"/>", {{true, 16, 0, 3}}, {}},
      {"volumes", "<a49 v1_pre=\"1\" v1_post=\"2\" v2_pre=\"3\" v2_post=\"4\"/>",
       {{true, 25, 0, 1}, {true, 26, 0, 2}, {true, 27, 0, 3}, {true, 28, 0, 4}}, {}},
      {"gas values", "<a58 qb=\"1.5\" qm=\"2.25\" z=\"0.5\" t=\"21.50\" p=\"1.0125\"/>",
       {{true, 37, 1.5, 0}, {true, 38, 2.25, 0}, {true, 39, 0.5, 0}, {true, 40, 21.5, 0}, {true, 41, 1.0125, 0}},
       {}},
      {"four values go to value slots", "<a59 v0=\"1.50\" v2=\"2.50\" v3=\"3.50\" v7=\"7.25\"/>",
       {{false, 169, 1.5, 1}, {false, 178, 2.5, 2}, {false, 161, 3.5, 3}, {false, 162, 7.25, 7}}, {}},
      {"GPS mode data",
       "<a195 s=\"70\" channel_id=\"2\" mode_id=\"10\" latitude=\"47.500000\" longitude=\"-8.250000\""
       " speed=\"18.520000\" heading=\"90.000000\" status=\"valid\"/>",
       {{true, 42, 47.5, 0}, {true, 43, -8.25, 0}, {true, 44, 90, 0}, {true, 45, 18.52, 0}}, {}},
      {"GPS attributes of another mode are ignored", "<a195 mode_id=\"3\" latitude=\"1\"/>", {}, {}},
      {"sensor mode data: v, else the hex data",
       "<a195 mode_id=\"11\" v=\"0102\"/><a195 mode_id=\"11\" hexa=\"AABB\"/><a195 mode_id=\"11\"/>", {},
       {"0102", "AABB"}},
      {"CRC-wrapped value with a good CRC", "<a198 s=\"7\" hexa=\"" + wrappedHex(144, 0x41AC0000) + "\"/>",
       {{false, 144, 21.5, 0x41AC0000}}, {}},
      {"CRC-wrapped value with a wrong CRC changes nothing",
       "<a198 s=\"7\" hexa=\"" + wrappedHex(144, 0x41AC0000, true) + "\"/>", {}, {}},
      {"CRC-wrapped bytes that are no value record change nothing",
       "<a198 s=\"7\" hexa=\"" + wrappedHex(0x11, 0x41AC0000) + "\"/>", {}, {}},
      {"CRC-wrapped text of another length changes nothing",
       "<a198 s=\"8\" hexa=\"" + wrappedHex(144, 0x41AC0000) + "00\"/>", {}, {}},
      {"the later element wins", "<a144 v=\"1.000\"/><a144 v=\"2.000\"/>", {{false, 144, 2, 2}}, {}},
  };
  // A fresh parser for each case keeps slots from an earlier case from leaking into the next.
  for (const Tread_case& c : cases) {
    Txml_parser parser;
    // The time element has an extra iso attribute and extra spaces before its closing bracket;
    // only v is expected to reach the time slot.
    ASSERT_EQ(parser.load_measures_text(
                  measuresText("<time v=\"1551441600\" iso=\"x\"  >\r\n" + c.children + "\r\n</time>\r\n").c_str()),
              0)
        << c.name;
    ASSERT_EQ(parser.set_count(), 1u) << c.name;
    const Tflash_parser_data& set = *parser.first_set();
    EXPECT_EQ(set.values[0].raw, 1551441600) << c.name;
    EXPECT_EQ(set.values[0].valid, 1) << c.name;
    EXPECT_EQ(set.time(), 1551441600u) << c.name;
    // Default-constructed, so every slot starts cleared; indexes 0..45 are named slots and 46..109
    // are value-record slots, e.g. code 144 maps to 46 + 144 - 128 = 62.
    Tslot want[kNamedSlotCount + kValueSlotCount];
    for (const Tslot_expectation& e : c.expected) {
      Tslot& slot = want[e.named ? e.index : kNamedSlotCount + e.index - kFirstValueCode];
      slot.value = e.value;
      slot.raw = e.raw;
      slot.valid = 1;
    }
    for (size_t k = 0; k < kNamedSlotCount + kValueSlotCount; ++k) {
      // k equal to kNamedSlotCount is values[0], the time slot, which has already been checked.
      if (k == kNamedSlotCount) continue;  // the time slot, checked above
      const Tslot& got = k < kNamedSlotCount ? set.slots[k] : set.values[k - kNamedSlotCount];
      // The slot's short name is added to each failure message so a mismatch points to one
      // attribute.
      const std::string what =
          std::string(c.name) + ": " + (k < kNamedSlotCount ? namedSlotName(k) : valueSlotName(k - kNamedSlotCount));
      EXPECT_EQ(got.valid, want[k].valid) << what;
      EXPECT_DOUBLE_EQ(got.value, want[k].value) << what;
      EXPECT_EQ(got.raw, want[k].raw) << what;
    }
    // The raw data texts must match in number and in file order, each with flag 1.
    ASSERT_EQ(set.rawdata.count(), c.rawdata.size()) << c.name;
    for (size_t k = 0; k < c.rawdata.size(); ++k) {
      EXPECT_STREQ(set.rawdata.at(k)->text.c_str(), c.rawdata[k].c_str()) << c.name;
      EXPECT_EQ(set.rawdata.at(k)->flag, 1) << c.name;
    }
  }
}

TEST(XmlParser, SetsInFileOrderAndStationId) {
  Txml_parser parser;
  // A timestamp_info lies between the two time elements and an a137 follows them; only time
  // elements become sets, and the trailing a137 belongs to neither.
  ASSERT_EQ(parser.load_measures_text(measuresText("<time v=\"100\"><a144 v=\"1.000\"/></time>\r\n"
                                                   "<timestamp_info information=\"slow\" timestamp=\"150\"/>\r\n"
                                                   "<time v=\"200\"></time>\r\n<a137 v=\"5\"/>\r\n",
                                                   "4294967295")
                                          .c_str()),
            0);
  // The largest unsigned 32-bit id reads back without wrapping.
  EXPECT_EQ(parser.station_id(), 4294967295u);
  ASSERT_EQ(parser.set_count(), 2u);
  EXPECT_EQ(parser.set_at(0)->time(), 100u);
  EXPECT_EQ(parser.set_at(0)->valueSlot(144)->valid, 1);
  EXPECT_EQ(parser.set_at(1)->time(), 200u);
  EXPECT_EQ(parser.set_at(1)->valueSlot(144)->valid, 0);
  EXPECT_EQ(parser.set_at(1)->valueSlot(137)->valid, 0);  // outside any time element
  EXPECT_EQ(parser.first_set(), parser.set_at(0));
  ASSERT_NE(parser.data_node(), nullptr);
  // 127 and 192 lie just outside the codes 128..191, so valueSlot returns null.
  EXPECT_EQ(parser.set_at(0)->valueSlot(127), nullptr);
  EXPECT_EQ(parser.set_at(0)->valueSlot(192), nullptr);
}

TEST(XmlParser, FailuresAndMissingParts) {
  const struct {
    const char* name;
    const char* text;
    int result;
    uint32_t station;
    size_t sets;
  } cases[] = {
      {"not XML", "<FLASH_CONTENT><DATA>", 1, 0, 0},
      {"empty text", "", 1, 0, 0},
      {"no DOWNLOAD element", "<FLASH_CONTENT><DATA><time v=\"1\"/></DATA></FLASH_CONTENT>", 0, 0, 1},
      {"no DATA element", "<FLASH_CONTENT><DOWNLOAD station_id=\"7\"/></FLASH_CONTENT>", 0, 7, 0},
      {"station id of 2^31 or more",
       "<FLASH_CONTENT><DOWNLOAD station_id=\"3000000000\"/><DATA/></FLASH_CONTENT>", 0, 3000000000u, 0},
      {"the same id written signed by an older writer",
       "<FLASH_CONTENT><DOWNLOAD station_id=\"-1294967296\"/><DATA/></FLASH_CONTENT>", 0, 3000000000u, 0},
  };
  // Each case first loads a valid file, so the checks also show that a failed or partial load
  // leaves no earlier sets or station id behind.
  for (const auto& c : cases) {
    Txml_parser parser;
    // A previous load is forgotten whatever the result.
    ASSERT_EQ(parser.load_measures_text(measuresText("<time v=\"5\"/>").c_str()), 0);
    EXPECT_EQ(parser.load_measures_text(c.text), c.result) << c.name;
    EXPECT_EQ(parser.station_id(), c.station) << c.name;
    EXPECT_EQ(parser.set_count(), c.sets) << c.name;
    EXPECT_EQ(parser.first_set() != nullptr, c.sets > 0) << c.name;
  }
  Txml_parser parser;
  // A missing path and a null path both fail, and with no document loaded data_node returns null.
  EXPECT_EQ(parser.load_measures("/nonexistent/measures.xml"), 1);
  EXPECT_EQ(parser.load_measures(nullptr), 1);
  EXPECT_EQ(parser.first_set(), nullptr);
  EXPECT_EQ(parser.data_node(), nullptr);
}

TEST(XmlParser, LoadsFromFileAndClears) {
  char pattern[] = "/tmp/lumeda_measures_XXXXXX";
  // mkstemp creates the file with a unique name; the name is then opened again by path to write
  // the text.
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  {
    std::ofstream out(pattern, std::ios::binary);
    out << measuresText("<time v=\"1\"/><time v=\"2\"/><time v=\"3\"/>");
  }
  Txml_parser parser;
  EXPECT_EQ(parser.load_measures(pattern), 0);
  EXPECT_EQ(parser.set_count(), 3u);
  EXPECT_EQ(parser.station_id(), 4321u);
  parser.clear();
  EXPECT_EQ(parser.set_count(), 0u);
  EXPECT_EQ(parser.first_set(), nullptr);
  // Removes the temporary file so repeated runs leave nothing behind.
  std::remove(pattern);
}

TEST(XmlParser, NamedSlotTableIsInSlotOrder) {
  // Entry k must fill slot k, the order the header promises for kNamedSlots.
  for (size_t k = 0; k < kNamedSlotCount; ++k) EXPECT_EQ(kNamedSlots[k].slot, k);
  EXPECT_STREQ(namedSlotName(0), "a17.off");
  EXPECT_STREQ(namedSlotName(45), "a195.speed");
  // Index 46, one past the last named slot, gives the empty name, as does value index 64 below.
  EXPECT_STREQ(namedSlotName(46), "");
  EXPECT_STREQ(valueSlotName(0), "time");
  EXPECT_STREQ(valueSlotName(16), "a144");
  EXPECT_STREQ(valueSlotName(64), "");
}

TEST(XmlParser, DumpDocumentLogsTheTree) {
  Txml_parser parser;
  {
    // The capture is scoped so the lines of the failing dump below are counted separately.
    Tlog_capture log;
    EXPECT_FALSE(parser.dump_document("<ROOT a=\"1\"><CHILD b=\"&lt;\"/></ROOT>"));
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "<ROOT a=\"1\" >");
    // The child is indented by four spaces and its attribute keeps the escaped form &lt;.
    EXPECT_EQ(lines[1], "    <CHILD b=\"&lt;\"/>");
    EXPECT_EQ(lines[2], "</ROOT>");
  }
  Tlog_capture log;
  // A text that is not XML returns true and logs nothing.
  EXPECT_TRUE(parser.dump_document("<unclosed>"));
  EXPECT_EQ(log.size(), 0u);
}

}  // namespace
