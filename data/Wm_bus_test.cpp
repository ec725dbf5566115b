/*
 * Exercises the wireless M-Bus helpers through their public calls: wmbus_total_length and the name
 * table directly, summarize_telegram and telegram_summary_text on built or fixed telegrams, and
 * descramble on its own. Built telegrams come from a helper that sizes the buffer by the L-field,
 * so by default the count given equals the announced length and no signal strength is read. The
 * fixed own-probe telegrams pair scrambled bytes with the plain bytes descrambling must give. The
 * last tests cut, lengthen, null and randomize inputs, and check that results stay in range and
 * the attribute text still parses as XML.
 */
#include "data/Wm_bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Lib_xml.h"
#include "core/Xml_check.h"

namespace {

// The buffer size is an upper bound of one byte per two text characters plus one. It is then
// shrunk to the byte count the converter reports, so the spaced hex below yields exactly the
// telegram's bytes.
std::vector<uint8_t> bytes(const char* hex) {
  std::vector<uint8_t> out(strlen(hex) / 2 + 1);
  out.resize(hexToBytes(out.data(), hex, out.size()));
  return out;
}

// Passes every byte of t, so a byte beyond the announced length is taken as the signal strength.
std::string summaryText(const std::vector<uint8_t>& t) {
  Tmy_string out;
  telegram_summary_text(out, t.data(), t.size());
  return out.c_str();
}

// A standard telegram of `total` bytes: L-field set so that the announced
// length is exactly `total` (the caller picks a reachable total).
std::vector<uint8_t> telegram(uint8_t l, uint8_t ci, uint16_t manufacturer, const char* id_hex) {
  // The size comes from the L-field: L = 20 gives 20 + 3 + 2 * ceil(11 / 16) = 25 bytes, and L =
  // 30 gives 37. The 0xEE filler keeps bytes not set below nonzero, so a field read from the wrong
  // position shows.
  std::vector<uint8_t> t(wmbus_total_length(l), 0xEE);
  t[0] = l;
  t[1] = 0x44;
  t[2] = static_cast<uint8_t>(manufacturer & 0xFF);
  t[3] = static_cast<uint8_t>(manufacturer >> 8);
  const std::vector<uint8_t> id = bytes(id_hex);
  // Up to 6 id bytes fill positions 4..9, the span both serial-number rules read from.
  for (size_t i = 0; i < 6 && i < id.size(); ++i) t[4 + i] = id[i];
  t[12] = ci;
  return t;
}

// Our own probes' telegrams (manufacturer 0x2ED1), scrambled as the probes
// send them, with their plain payloads:
//   A6: value 1 = 0x80000457 type 3, value 2 = 0xFFFFFFFF type 65
//   A6 float: value 1 = 21.5f type 7, value 2 = 1234 type 8
//   A0: byte 5 = 0x21, value 1 = 12345 type 1, value 2 = 0x80003039 type 2
const char* const kOwnA6 =
    "21 44 D1 2E 78 21 34 12 01 07 AA BB A6 11 22 33 44 CC D0 73 E1 0D E2 70 02 A7 C3 F6 C1 C2 0E 3B AC 49 D7 77 65 77 "
    "08 19";
const char* const kOwnA6Plain =
    "21 44 D1 2E 78 21 34 12 01 07 AA BB A6 11 22 33 44 55 80 00 04 57 03 FF FF FF FF 41 C1 C2 1E 1F 20 21 22 23 24 25 "
    "26 27";
const char* const kOwnA6Float =
    "21 44 D1 2E 78 21 34 12 01 07 AA BB A6 11 22 33 44 CC 11 DF E5 5A E6 8F FD 5C EE BF C1 C2 0E 3B AC 49 D7 77 65 77 "
    "08 19";
const char* const kOwnA0 =
    "21 44 D1 2E 78 21 34 12 01 07 AA BB A0 11 22 33 44 E1 B6 FD CA A6 35 35 4A 38 92 A1 C1 C2 55 BF 36 E8 78 FB AC 78 "
    "12 96";
const char* const kOwnA0Plain =
    "21 44 D1 2E 78 21 34 12 01 07 AA BB A0 11 22 33 44 55 00 00 30 39 01 80 00 30 39 02 C1 C2 1E 1F 20 21 22 23 24 25 "
    "26 27";

TEST(WmBus, TotalLengthCountsCrcBlocks) {
  struct Case {
    uint8_t l;
    size_t total;
  };
  // Worked cases: L = 10 gives 13 + 2 * ceil(1 / 16) = 15, L = 26 gives 29 + 2 * ceil(17 / 16) =
  // 33, and L = 255 gives 258 + 2 * 16 = 290. L = 0 and L = 9 have no CRC block and give L + 3.
  const Case cases[] = {{0, 3}, {9, 12}, {10, 15}, {20, 25}, {25, 30}, {26, 33}, {33, 40}, {255, 290}};
  for (const Case& c : cases) EXPECT_EQ(c.total, wmbus_total_length(c.l)) << int(c.l);
}

TEST(WmBus, ManufacturerTable) {
  EXPECT_STREQ("DAV", wmbus_manufacturer_name(7910));
  EXPECT_STREQ("KORVA", wmbus_manufacturer_name(11985));
  EXPECT_STREQ("SCHLUMBERG", wmbus_manufacturer_name(33357));
  EXPECT_STREQ("", wmbus_manufacturer_name(1));
}

TEST(WmBus, SummaryOfStandardAndOtherMakersTelegrams) {
  struct Case {
    const char* what;
    uint8_t ci;
    uint16_t manufacturer;
    const char* id;  // bytes 4..9
    uint32_t serial;
    const char* text;
  };
  // Each id holds bytes 4..9. For example, "78 56 34 12" read least significant byte first as BCD
  // gives 12345678, and "AF" gives the digits 9 and 9, so 99.
  const Case cases[] = {
      {"OMS, serial from bytes 4..7", 0x7A, 7910, "78 56 34 12 99 99", 12345678,
       " manuf=\"DAV\" SNR=\"12345678\" OMS=\"true\" "},
      {"OMS, leading zeros kept", 0x72, 11309, "01 00 00 00 00 00", 1, " manuf=\"KAMSTRUP\" SNR=\"00000001\" OMS=\"true\" "},
      {"BCD nibble above 9 counts as 9", 0x7A, 1, "AF 00 00 00 00 00", 99, " manuf=\"\" SNR=\"00000099\" OMS=\"true\" "},
      {"other maker, serial from bytes 6..9", 0xA0, 9874, "11 11 21 43 65 87", 87654321,
       " manuf=\"ITRON\" SNR=\"87654321\" OMS=\"false\"  CI=\"A0\""},
      {"unknown maker", 0xB4, 4242, "00 00 05 00 00 00", 5, " manuf=\"\" SNR=\"00000005\" OMS=\"false\"  CI=\"B4\""},
      {"extended link layer CI 8D: serial from bytes 4..7", 0x8D, 11309, "78 56 34 12 1B 16", 12345678,
       " manuf=\"KAMSTRUP\" SNR=\"12345678\" OMS=\"false\"  CI=\"8D\""},
      {"extended link layer CI 8C", 0x8C, 7910, "21 43 65 87 01 07", 87654321,
       " manuf=\"DAV\" SNR=\"87654321\" OMS=\"false\"  CI=\"8C\""},
      {"extended link layer CI 8F", 0x8F, 4242, "05 00 00 00 AB CD", 5,
       " manuf=\"\" SNR=\"00000005\" OMS=\"false\"  CI=\"8F\""},
      {"CI 8B: serial from bytes 6..9", 0x8B, 9874, "78 56 21 43 65 87", 87654321,
       " manuf=\"ITRON\" SNR=\"87654321\" OMS=\"false\"  CI=\"8B\""},
      {"CI 90: serial from bytes 6..9", 0x90, 9874, "78 56 21 43 65 87", 87654321,
       " manuf=\"ITRON\" SNR=\"87654321\" OMS=\"false\"  CI=\"90\""},
  };
  for (const Case& c : cases) {
    // With L = 20 the buffer is exactly the announced 25 bytes, so the expected texts end without
    // a signal strength.
    const std::vector<uint8_t> t = telegram(20, c.ci, c.manufacturer, c.id);
    T_wm_bus_message m;
    summarize_telegram(m, t.data(), t.size());
    EXPECT_EQ(c.ci < 0x80, m.oms) << c.what;
    EXPECT_EQ(c.serial, m.serial_number) << c.what;
    EXPECT_EQ(c.manufacturer, m.manufacturer) << c.what;
    EXPECT_EQ(c.ci, m.ci) << c.what;
    EXPECT_EQ(t.size(), m.length) << c.what;
    // Values are decoded only for our own probes, so every maker in these cases leaves value1 at
    // 0.
    EXPECT_EQ(0, m.value1) << c.what;
    EXPECT_EQ(c.text, summaryText(t)) << c.what;
  }
}

TEST(WmBus, OwnProbesAreDescrambledAndGiveTwoValues) {
  struct Case {
    const char* telegram;
    uint8_t ci;
    uint8_t type1;
    double value1;
    uint8_t type2;
    double value2;
    const char* values_text;
  };
  // Worked values: 0x80000457 is the sign bit plus 1111, and type 3 (hundredths) makes it -11.11.
  // For A0, byte 5 = 0x21 gives one decimal place to value 1 (12345 to 1234.5) and two to value 2
  // (sign plus 12345 to -123.45).
  const Case cases[] = {
      {kOwnA6, 0xA6, 3, -11.11, 65, 4294967295.0, "  media1=\"3\" v1=\"-11.11\"  media2=\"65\" v2=\"4294967295.00\""},
      {kOwnA6Float, 0xA6, 7, 21.5, 8, 12.34, "  media1=\"7\" v1=\"21.50\"  media2=\"8\" v2=\"12.34\""},
      {kOwnA0, 0xA0, 1, 1234.5, 2, -123.45, "  media1=\"1\" v1=\"1234.50\"  media2=\"2\" v2=\"-123.45\""},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> t = bytes(c.telegram);
    // L = 0x21 announces 33 + 3 + 2 * ceil(24 / 16) = 40 bytes, so all 40 are telegram data and no
    // signal strength follows.
    ASSERT_EQ(40u, t.size());
    T_wm_bus_message m;
    summarize_telegram(m, t.data(), t.size());
    EXPECT_FALSE(m.oms);
    EXPECT_STREQ("KORVA", m.manufacturer_name);
    EXPECT_EQ(0x07011234u, m.serial_number);  // bytes 6..9 as a plain number
    EXPECT_EQ(c.type1, m.type1);
    EXPECT_DOUBLE_EQ(c.value1, m.value1);
    EXPECT_EQ(c.type2, m.type2);
    EXPECT_DOUBLE_EQ(c.value2, m.value2);
    char ci[8];
    snprintf(ci, sizeof ci, "%X", c.ci);
    // The plain serial 0x07011234 is 117510708 in decimal. With nine digits, the %08u format adds
    // no leading zeros.
    EXPECT_EQ(std::string(" manuf=\"KORVA\" SNR=\"117510708\" OMS=\"false\"  CI=\"") + ci + "\"" + c.values_text,
              summaryText(t));
  }
}

// Our own probes keep their own serial number and values whatever the CI,
// an extended link layer CI included.
TEST(WmBus, OwnProbesWithAnExtendedLinkLayerCiKeepTheirPath) {
  // L = 30 gives 37 bytes, enough for the payload from byte 17 and both value fields up to byte
  // 27.
  std::vector<uint8_t> t = telegram(30, 0x8E, kWmbusOwnManufacturer, "78 56 34 12 01 07");
  T_wm_bus_message m;
  summarize_telegram(m, t.data(), t.size());
  EXPECT_FALSE(m.oms);
  EXPECT_EQ(0x07011234u, m.serial_number);  // bytes 6..9 as a plain number
  // The copy was descrambled: header kept, payload changed.
  EXPECT_EQ(0, std::memcmp(m.descrambled, t.data(), 17));
  EXPECT_NE(0, std::memcmp(m.descrambled + 17, t.data() + 17, 8));
  // Only the attribute names are checked, because the values come from descrambling the 0xEE
  // filler.
  EXPECT_NE(std::string::npos, summaryText(t).find(" CI=\"8E\"  media1=\""));
}

TEST(WmBus, DescrambleRestoresThePayloadAndLeavesHeaderAndCrcs) {
  const struct {
    const char* scrambled;
    const char* plain;
  } cases[] = {{kOwnA6, kOwnA6Plain}, {kOwnA0, kOwnA0Plain}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> in = bytes(c.scrambled);
    const std::vector<uint8_t> plain = bytes(c.plain);
    std::vector<uint8_t> out(in.size(), 0);
    // Variant 3, because both telegrams carry the own manufacturer code in bytes 2..3.
    EXPECT_EQ(3, descramble(out.data(), in.data(), in.size()));
    EXPECT_EQ(plain, out);
    // The keystream is its own inverse: scrambling the plain text again gives the input back.
    EXPECT_EQ(3, descramble(out.data(), plain.data(), plain.size()));
    EXPECT_EQ(in, out);
  }
  // A long telegram: the header (0..16) and the CRC positions stay as they are.
  std::vector<uint8_t> t(120);
  // Because 7 is odd, i * 7 + 3 gives a distinct byte at every one of the 120 positions, so a byte
  // copied from the wrong place would show.
  for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<uint8_t>(i * 7 + 3);
  std::vector<uint8_t> out(t.size());
  descramble(out.data(), t.data(), t.size());
  for (size_t i : {0, 5, 12, 16, 28, 29, 46, 47, 64, 65, 82, 83}) EXPECT_EQ(t[i], out[i]) << i;
  size_t changed = 0;
  for (size_t i = 17; i < t.size(); ++i) changed += t[i] != out[i];
  // Of positions 17..119, 95 lie outside the eight CRC positions. The bound leaves room for
  // positions the keystream happens to leave unchanged.
  EXPECT_GT(changed, 80u);
}

TEST(WmBus, DescrambleVariant) {
  struct Case {
    uint16_t manufacturer;
    uint8_t ci;
    int variant;
  };
  // The own manufacturer code decides over any CI, so 0x7A still gives 3. Manufacturer 8996
  // matters only with CI 0xA1..0xA3, so with 0xB0 it gives 0.
  const Case cases[] = {
      {11985, 0x7A, 3}, {11985, 0xB2, 3}, {1, 0xB1, 2},    {1, 0xB3, 2},    {8996, 0xA2, 2}, {8996, 0xA3, 2},
      {1, 0xA1, 1},     {9874, 0xA3, 1},  {1, 0xB4, 0},    {1, 0xA4, 0},    {8996, 0xB0, 0}, {1, 0x7A, 0},
  };
  for (const Case& c : cases) {
    // The id bytes are zero, so only the CI and the manufacturer differ between cases.
    std::vector<uint8_t> t = telegram(30, c.ci, c.manufacturer, "00 00 00 00 00 00");
    std::vector<uint8_t> out(t.size());
    EXPECT_EQ(c.variant, descramble(out.data(), t.data(), t.size())) << c.manufacturer << " " << int(c.ci);
  }
  // Descrambling in place works too.
  std::vector<uint8_t> t = bytes(kOwnA6);
  // Source and destination are the same buffer here.
  descramble(t.data(), t.data(), t.size());
  EXPECT_EQ(bytes(kOwnA6Plain), t);
}

TEST(WmBus, SignalStrengthFollowsTheTelegram) {
  struct Case {
    size_t extra;  // bytes given beyond the announced length
    uint8_t last;
    const char* rssi;  // expected RSSI attribute, "" for none
  };
  // With extra 0 the 0xFF last byte is still telegram data, so no RSSI follows. With extra 3 only
  // the last byte counts and the 0x11 padding before it is ignored. 128 * 100 / 255 is about 50.2,
  // printed as "50%".
  const Case cases[] = {
      {0, 0xFF, ""},
      {1, 255, "  RSSI=\"100%\""},
      {1, 128, "  RSSI=\"50%\""},
      {1, 0, "  RSSI=\"0%\""},
      {3, 51, "  RSSI=\"20%\""},  // the last byte given is the strength
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> t = telegram(20, 0x7A, 7910, "78 56 34 12 00 00");
    ASSERT_EQ(25u, t.size());
    t.resize(t.size() + c.extra, 0x11);
    t.back() = c.last;
    const std::string text = summaryText(t);
    EXPECT_EQ(std::string(" manuf=\"DAV\" SNR=\"12345678\" OMS=\"true\" ") + c.rssi, text) << c.extra;
    T_wm_bus_message m;
    summarize_telegram(m, t.data(), t.size());
    // The copy stops at the announced 25 bytes, whatever follows them.
    EXPECT_EQ(25u, m.length);
  }
}

TEST(WmBus, LongTelegramIsCutTo255WithoutInventingASignalStrength) {
  // L = 240 announces 273 bytes; the copy keeps 255, and the bytes beyond it
  // are telegram data, not a signal strength.
  std::vector<uint8_t> t = telegram(240, 0x7A, 7910, "78 56 34 12 00 00");
  // L = 240 announces 243 + 2 * ceil(231 / 16) = 273 bytes.
  ASSERT_EQ(273u, t.size());
  T_wm_bus_message m;
  summarize_telegram(m, t.data(), t.size());
  EXPECT_EQ(255u, m.length);
  EXPECT_EQ(" manuf=\"DAV\" SNR=\"12345678\" OMS=\"true\" ", summaryText(t));
  // The 274 bytes now exceed the announced 273, so the last byte is read as the strength, and 255
  // gives 100%.
  t.push_back(255);
  EXPECT_EQ(" manuf=\"DAV\" SNR=\"12345678\" OMS=\"true\"   RSSI=\"100%\"", summaryText(t));
}

TEST(WmBus, ShortTelegramsReadMissingFieldsAsZero) {
  // Cut versions of the own-probe telegram: no field beyond the cut is read.
  const std::vector<uint8_t> full = bytes(kOwnA6);
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<uint8_t> t(full.begin(), full.begin() + static_cast<long>(n));
    T_wm_bus_message m;
    // The empty case passes a null pointer explicitly, so the null input is covered whatever an
    // empty vector's data() returns.
    summarize_telegram(m, t.empty() ? nullptr : t.data(), t.size());
    EXPECT_EQ(n, m.length);
    // With 12 bytes or fewer, byte 12 is missing, so the CI reads as 0.
    if (n <= 12) {
      EXPECT_EQ(0, m.ci) << n;
      EXPECT_TRUE(m.oms) << n;  // CI read as 0: a standard CI
    }
    // Below 28 bytes, the type byte 27 of value 2 is missing.
    if (n < 28) {
      EXPECT_EQ(0, m.type2) << n;
    }
    // The result is unused; the call only has to complete at every cut length.
    summaryText(t);
  }
  Tmy_string out;
  // A null telegram counts as 0 bytes whatever the count, so every field is 0 and the serial
  // prints as eight zeros.
  telegram_summary_text(out, nullptr, 10);
  EXPECT_STREQ(" manuf=\"\" SNR=\"00000000\" OMS=\"true\" ", out.c_str());
  EXPECT_EQ(0, descramble(nullptr, full.data(), full.size()));
}

TEST(WmBus, RandomTelegramsNeverFailAndGiveWellFormedAttributes) {
  std::mt19937 random(20240607);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 4000; ++round) {
    // Lengths run up to 299, beyond both the 255 bytes kept and the 290 that any L-field can
    // announce, so cut, exact and over-long counts all occur.
    const size_t n = static_cast<size_t>(random() % 300);
    std::vector<uint8_t> t(n);
    for (uint8_t& b : t) b = static_cast<uint8_t>(byte(random));
    if (n > 3 && round % 2 == 0) {  // half of them are our own probes' telegrams
      t[2] = 0xD1;
      t[3] = 0x2E;
    }
    // Every third round forces a CI in 0xA0..0xA7, which covers the 0xA1..0xA3 variant range and
    // the 0xA6 value reading.
    if (n > 12 && round % 3 == 0) t[12] = static_cast<uint8_t>(0xA0 + round % 8);
    // Exact heap copies, so a read past the end is caught by the sanitizer.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    if (n) memcpy(copy.get(), t.data(), n);
    T_wm_bus_message m;
    summarize_telegram(m, copy.get(), n);
    ASSERT_LE(m.length, 255u);
    Tmy_string attrs;
    telegram_summary_text(attrs, copy.get(), n);
    std::unique_ptr<uint8_t[]> out(new uint8_t[n ? n : 1]);
    descramble(out.get(), copy.get(), n);

    Tmy_string xml;
    // The attribute text is placed inside an element's tag, so the parser reads it as an attribute
    // list.
    xml.append("<T%s/>", attrs);
    myXMLdocument doc;
    // parseText returns true on failure, as load_measures_text uses it.
    ASSERT_FALSE(doc.parseText(xml.c_str())) << xml.c_str();
    ASSERT_EQ("", xmlCheckDocument(xml.c_str())) << xml.c_str();
  }
}

}  // namespace
