/*
 * Builds wired M-Bus long frames from hex text and feeds them to decode_mbus, then checks the
 * decode lines, quantity fields, records and the render_mbus text. longFrame fills in the
 * L-fields, checksum and stop byte around the given records. decodeExact passes an exact-size heap
 * copy, so the decoder gets precisely the frame's bytes. The tests cover value codings, records
 * that are skipped or that end the walk, header checks, truncation, frames longer than 270 bytes
 * and XML well-formedness. Real frames from the shared test data are compared with reference XML
 * decodings and with a fixture of earlier renderings, and 5000 seeded random frames are also
 * decoded and rendered.
 */
#include "data/Mbus_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Lib_xml.h"
#include "core/Xml_check.h"

namespace {

// Two hex digits make one byte, so half the text length plus one bytes is enough even with spaces
// between the pairs. The vector is then resized to the count that hexToBytes returns.
std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2 + 1);
  out.resize(hexToBytes(out.data(), hex.c_str(), out.size()));
  return out;
}

// A CI 0x72 long frame around `records` (hex text): header with the
// identification 12345678, checksum and stop byte.
std::vector<uint8_t> longFrame(const std::string& records, uint8_t ci = 0x72) {
  // The user data starts with C, A and CI at frame indices 4, 5 and 6, followed by 12 header bytes
  // at 7..18. The first record therefore sits at index 19, which is the Position=19 in the
  // expected lines.
  std::vector<uint8_t> user = bytes("08 05");  // C, A
  user.push_back(ci);
  for (uint8_t b : bytes("78 56 34 12  2E 2D  01 07 55 00 00 00")) user.push_back(b);
  for (uint8_t b : bytes(records)) user.push_back(b);
  // Both L-fields count the user bytes from C to the last record byte. With no records that is 3 +
  // 12 = 15. The cast to uint8_t keeps only the low 8 bits of larger sizes.
  std::vector<uint8_t> f = {0x68, static_cast<uint8_t>(user.size()), static_cast<uint8_t>(user.size()), 0x68};
  // The checksum is the 8-bit sum of the user bytes only, wrapping modulo 256; the 0x68 start
  // bytes and the L-fields are not included.
  uint8_t sum = 0;
  for (uint8_t b : user) {
    f.push_back(b);
    sum = static_cast<uint8_t>(sum + b);
  }
  f.push_back(sum);
  f.push_back(0x16);
  return f;
}

// Decodes from an exact-size heap copy, so that a read past the end is
// caught by the address sanitizer.
void decodeExact(mbus_data& data, const std::vector<uint8_t>& frame) {
  // An empty frame is passed as a null pointer with length 0, and the one-byte allocation in that
  // case is never handed to the decoder.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[frame.empty() ? 1 : frame.size()]);
  if (!frame.empty()) std::memcpy(copy.get(), frame.data(), frame.size());
  decode_mbus(data, frame.empty() ? nullptr : copy.get(), frame.size());
}

// Converts the Tmy_string result to std::string so the tests can compare with EXPECT_EQ and search
// it with find.
std::string rendered(const mbus_data& data) {
  Tmy_string out;
  render_mbus(out, data);
  return out.c_str();
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Real frame files and their reference decodings live under testdata/mbus in the shared directory
// given by the build macro.
const std::filesystem::path kMbusDir = std::filesystem::path(LUMEDA_SHARED_DIR) / "testdata" / "mbus";

// A heat meter frame with one record of every kind the decoder reads.
const char* const kHeatMeterRecords =
    "0C 78 21 43 65 87 "        // 19 serial number 87654321
    "04 06 E8 03 00 00 "        // 25 energy 1000 kWh
    "04 13 39 30 00 00 "        // 31 volume 12.345 m3
    "05 2E 00 00 48 41 "        // 37 power 12.5
    "05 3E 00 00 40 3F "        // 43 flow 0.75
    "05 5B 00 80 82 42 "        // 49 flow temperature 65.25
    "05 5F 00 00 22 42 "        // 55 return temperature 40.5
    "05 63 00 00 C6 41 "        // 61 temperature difference 24.75
    "42 6C FF 2C "              // 67 date (type G) 2023-12-31, storage 1
    "04 6D 1E 0A 0F 36 "        // 71 date and time (type F) 2024-06-15 10:30
    "82 01 6C FE 26 "           // 77 date (type G) 2023-06-30, storage 2
    "04 59 2A 10 00 00 "        // 82 flow temperature 41.38
    "03 22 10 27 00 "           // 88 operating time 10000 h
    "44 14 64 00 00 00 "        // 93 volume at storage 1, 1.00 m3
    "84 01 86 3B 05 00 00 00 "  // 99 energy at storage, 5 kWh as 5000
    "55 5B 00 00 20 42 "        // 107 flow temperature at storage 40
    "55 5F 00 00 F0 41 "        // 113 return temperature at storage 30
    "55 63 00 00 20 41";        // 119 temperature difference at storage 10

// Only some records produce a decode line, namely the ones listed here; the temperature
// difference, dates, operating time and storage records only fill fields and records.
TEST(MbusData, HeatMeterFrameDecodesEveryQuantity) {
  mbus_data d;
  decodeExact(d, longFrame(kHeatMeterRecords));
  EXPECT_FALSE(d.invalid);
  const std::vector<std::string> lines = {
      " { Position=19, Length=6 :   SNR=87654321} ",
      " { Position=25, Length=6 :   energy=1000.000000} ",
      " { Position=31, Length=6 :   volume=12.345000} ",
      " { Position=37, Length=6 :   power=12.500000} ",
      " { Position=43, Length=6 :   flow=0.750000} ",
      " { Position=49, Length=6 :   flow temperature=65.250000} ",
      " { Position=55, Length=6 :   return temperature=40.500000} ",
      " { Position=82, Length=6 :   flow_temperature=41.380000} ",
  };
  EXPECT_EQ(lines, d.lines);
  EXPECT_EQ(87654321u, d.serial_number);
  EXPECT_DOUBLE_EQ(1000, d.energy);
  EXPECT_DOUBLE_EQ(12.345, d.volume);
  EXPECT_DOUBLE_EQ(12.5, d.power);
  EXPECT_DOUBLE_EQ(0.75, d.flow);
  EXPECT_DOUBLE_EQ(41.38, d.flow_temperature);  // the later record wins
  EXPECT_DOUBLE_EQ(40.5, d.return_temperature);
  EXPECT_DOUBLE_EQ(24.75, d.temperature_difference);
  EXPECT_EQ("2024-06-15", d.date1);  // the type F date came after the type G one
  EXPECT_EQ("2023-06-30", d.date2);
  EXPECT_EQ(10000u, d.operating_time);
  EXPECT_DOUBLE_EQ(1.0, d.volume_storage1);
  EXPECT_DOUBLE_EQ(5000, d.energy_storage);
  EXPECT_DOUBLE_EQ(40, d.flow_temperature_storage);
  EXPECT_DOUBLE_EQ(30, d.return_temperature_storage);
  EXPECT_DOUBLE_EQ(10, d.temperature_difference_storage);
  // All 18 records are kept, and each record's index equals its order in the frame.
  ASSERT_EQ(18u, d.records.size());
  for (size_t i = 0; i < d.records.size(); ++i) EXPECT_EQ(i, d.records[i].index);
}

TEST(MbusData, RenderingOfAShortFrame) {
  // Serial number record only; 'x' and '"' show how bytes become characters.
  mbus_data d;
  // The record with VIF FD is an extension-table record, which is skipped, so only the SNR line is
  // expected.
  decodeExact(d, longFrame("0C 78 21 43 65 87  01 FD 78 22"));
  const std::vector<uint8_t> f = longFrame("0C 78 21 43 65 87  01 FD 78 22");
  std::string txt, hexa;
  for (uint8_t b : f) {
    // Mirrors the txt conversion for this frame: bytes below 0x20 or above 0x7F become '.', a
    // double quote becomes an apostrophe, and 0x7F itself stays a character.
    txt += (b < 0x20 || b > 0x7F) ? '.' : b == '"' ? '\'' : static_cast<char>(b);
    char h[3];
    // The hexa attribute is two uppercase hex digits per byte, with no separators.
    snprintf(h, sizeof h, "%02X", b);
    hexa += h;
  }
  // The layout is snr, then txt, then CRLF and 10 spaces before hexa, then CRLF and 12 spaces
  // before the decode attribute holding the lines.
  EXPECT_EQ(" snr=\"87654321\" txt=\"" + txt + "\"\r\n          hexa=\"" + hexa +
                "\"\r\n            decode = \" { Position=19, Length=6 :   SNR=87654321} \" ",
            rendered(d));
  EXPECT_NE(std::string::npos, txt.find("xV4"));  // 78 56 34 as characters
  EXPECT_NE(std::string::npos, txt.find("x'"));   // the byte 0x22 became an apostrophe
}

TEST(MbusData, RenderingSeparatesSeveralLines) {
  mbus_data d;
  // Energy VIF 06 with value 1 gives 1 kWh. Volume VIF 13 with value 2 gives 0.002, one thousandth
  // per step.
  decodeExact(d, longFrame("04 06 01 00 00 00  04 13 02 00 00 00"));
  const std::string text = rendered(d);
  EXPECT_NE(std::string::npos,
            text.find("\r\n            decode = \" { Position=19, Length=6 :   energy=1.000000} "
                      "\r\n                     , { Position=25, Length=6 :   volume=0.002000} \" "));
  // Without decode lines the text ends with the hexa attribute.
  decodeExact(d, longFrame("", 0x78));
  const std::string plain = rendered(d);
  EXPECT_EQ("\"", plain.substr(plain.size() - 1));
  EXPECT_EQ(std::string::npos, plain.find("decode"));
}

TEST(MbusData, RecordsTheDecoderDoesNotReadAreSkippedBySize) {
  // Each record is followed by a volume record; the volume line's position
  // shows where the walk resumed.
  struct Case {
    const char* what;
    const char* record;
    // The position is 19 plus the byte length of the skipped record; for example, "02 22 10 27" is
    // 4 bytes, giving 23.
    int next;  // position of the volume record
  };
  const Case cases[] = {
      {"DIF 02 VIF 22: two bytes, not in the table", "02 22 10 27", 23},
      {"unknown VIF", "04 23 00 00 00 00", 25},
      {"6-digit BCD", "0B 13 56 34 12", 24},
      {"12-digit BCD", "0E 13 11 22 33 44 55 66", 27},
      {"64-bit integer", "07 03 01 02 03 04 05 06 07 08", 29},
      {"48-bit integer", "06 03 01 02 03 04 05 06", 27},
      {"maximum value, 16 bits", "12 3B 00 00", 23},
      {"DIFE, pair not in the table", "84 10 03 01 00 00 00", 26},
      {"two DIFEs", "84 80 01 03 01 00 00 00", 27},
      {"VIFE chain", "04 83 BB 3B 01 00 00 00", 27},
      {"extension table VIF", "04 FD 17 00 00 00 00", 26},
      {"empty DIF", "00", 20},
      {"idle fillers", "2F 2F 2F", 22},
      {"selection for readout, no data", "08 13", 21},
      {"plain-text unit", "02 7C 03 61 62 63 11 22", 27},
      {"plain-text unit with a VIFE after the text", "02 FC 03 48 52 25 74 D4 11", 28},
      {"variable length text", "0D 13 03 41 42 43", 25},
      {"variable length binary", "0D 13 E2 11 22", 24},
      {"variable length BCD", "0D 13 C3 11 22 33", 25},
      {"energy as 6-digit BCD is not read", "0B 06 11 22 33", 24},
      {"energy in 10^7 J (VIF 0F)", "04 0F 00 00 00 00", 25},
      {"energy in 10^7 J as BCD", "0C 0F 12 34 56 78", 25},
      {"energy from negative contributions (VIF 86, VIFE 3C)", "04 86 3C 07 00 00 00", 26},
      {"the same at storage", "84 01 86 3C 05 00 00 00", 27},
      {"the same with a further VIFE", "04 86 BC 10 07 00 00 00", 27},
  };
  for (const Case& c : cases) {
    mbus_data d;
    // Each case is followed by the same volume record with value 1, which should decode to 0.001
    // at the position in `next`.
    decodeExact(d, longFrame(std::string(c.record) + " 04 13 01 00 00 00"));
    EXPECT_FALSE(d.invalid) << c.what;
    ASSERT_EQ(1u, d.lines.size()) << c.what;
    char expected[80];
    snprintf(expected, sizeof expected, " { Position=%d, Length=6 :   volume=0.001000} ", c.next);
    EXPECT_EQ(expected, d.lines[0]) << c.what;
    EXPECT_DOUBLE_EQ(0.001, d.volume) << c.what;
    // None of the skipped records may set the energy, including the VIF 0F and the VIF 86 with
    // VIFE 3C registers.
    EXPECT_DOUBLE_EQ(0, d.energy) << c.what;
  }
}

TEST(MbusData, RecordsThatEndTheWalk) {
  struct Case {
    const char* what;
    const char* records;
  };
  const Case cases[] = {
      {"manufacturer data follows", "0F 04 13 01 00 00 00"},
      {"manufacturer data, more records follow", "1F 04 13 01 00 00 00"},
      {"data beyond the frame", "04 13 01 00"},
      {"DIF without VIF at the end", "04"},
      {"DIFE chain beyond the frame", "84 84 84"},
      {"plain text longer than the frame", "02 7C 40 61 62"},
      {"variable length beyond the frame", "0D 13 20 41 42"},
      {"reserved variable length", "0D 13 F8 04 13 01 00 00 00"},
  };
  for (const Case& c : cases) {
    mbus_data d;
    // An energy record with value 7 at position 19 comes first; whatever follows it stops the
    // walk, so the trailing volume records in some cases stay unread.
    decodeExact(d, longFrame(std::string("04 06 07 00 00 00 ") + c.records));
    EXPECT_FALSE(d.invalid) << c.what;
    ASSERT_EQ(1u, d.lines.size()) << c.what;  // the energy record before it
    EXPECT_DOUBLE_EQ(7, d.energy) << c.what;
    EXPECT_DOUBLE_EQ(0, d.volume) << c.what;
  }
}

TEST(MbusData, ValueCodings) {
  struct Case {
    const char* record;
    const char* quantity;
    double value;
    const char* text;
  };
  // Example for the first case: the bytes 87 D6 12 00 read little-endian give 0x0012D687 = 1234567
  // Wh, which the decoder reports as 1234.567 kWh. Date cases carry value 0 and the text of the
  // date.
  const Case cases[] = {
      {"04 03 87 D6 12 00", "energy", 1234.567, ""},           // Wh -> kWh
      {"0C 06 78 56 34 12", "energy", 12345678, ""},           // 8-digit BCD
      {"0C 07 05 00 00 00", "energy", 50, ""},                 // 10 kWh steps
      {"04 07 05 00 00 00", "energy", 50, ""},
      {"04 86 3B 07 00 00 00", "energy", 7000, ""},            // VIF 86: times 1000
      {"04 14 FF FF FF FF", "volume", 42949672.95, ""},        // unsigned 32 bits
      {"0C 15 99 99 99 99", "volume", 9999999.9, ""},
      {"0C 16 FF 00 00 00", "volume", 99, ""},                 // BCD nibbles above 9 count as 9
      {"44 15 0A 00 00 00", "volume_storage1", 1.0, ""},
      {"05 2E 00 00 80 BF", "power", -1.0, ""},                // IEEE 754 single
      {"42 6C 00 00", "date1", 0, "2000-00-00"},
      {"42 6C 3F 31", "date1", 0, "2025-01-31"},
      {"04 6D 00 00 E1 FC", "date1", 0, "2127-12-01"},          // largest year field
      {"04 6D 09 10 45 C5", "date1", 0, "1998-05-05"},          // two-digit years 81..99: 1981..1999
      {"04 6D 09 10 05 C5", "date1", 0, "1996-05-05"},
      {"04 6D 09 10 05 A5", "date1", 0, "2080-05-05"},
      {"04 6D 09 10 85 C5", "date1", 0, "2100-05-05"},
  };
  for (const Case& c : cases) {
    mbus_data d;
    decodeExact(d, longFrame(c.record));
    ASSERT_EQ(1u, d.records.size()) << c.record;
    EXPECT_STREQ(c.quantity, d.records[0].quantity) << c.record;
    // The tolerance is relative, 1e-9 of the expected value, plus 1e-12 absolute so that expected
    // zeros still compare closely.
    EXPECT_NEAR(c.value, d.records[0].value, 1e-9 * std::fabs(c.value) + 1e-12) << c.record;
    EXPECT_EQ(c.text, d.records[0].text) << c.record;
  }
}

TEST(MbusData, HeaderChecks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
    bool invalid;
    uint32_t serial;
  };
  std::vector<uint8_t> mismatch = longFrame("04 13 01 00 00 00");
  // Flipping the low bit of the second L-field byte makes it differ from the first.
  mismatch[2] ^= 1;
  // L is 8, which holds C, A, CI and only five more bytes, fewer than the 12 header bytes a CI
  // 0x72 frame needs.
  std::vector<uint8_t> shortHeader = bytes("68 08 08 68 08 02 72 78 56 34 12 24 B4 16");
  const Case cases[] = {
      {"CI 72", longFrame(""), false, 12345678},
      {"other CI: valid, no records", longFrame("04 13 01 00 00 00", 0x76), false, 0},
      {"application error frame", bytes("68 04 04 68 08 01 70 08 81 16"), false, 0},
      {"no bytes", {}, true, 0},
      {"six bytes", bytes("68 00 00 68 08 16"), true, 0},
      {"short frame", bytes("10 5B FE 59 16"), true, 0},
      {"single character", bytes("E5"), true, 0},
      {"L-fields differ", mismatch, true, 0},
      {"header incomplete", shortHeader, true, 0},
  };
  for (const Case& c : cases) {
    mbus_data d;
    decodeExact(d, c.frame);
    EXPECT_EQ(c.invalid, d.invalid) << c.what;
    EXPECT_EQ(c.serial, d.serial_number) << c.what;
    EXPECT_TRUE(d.lines.empty()) << c.what;
    // For these frames the decoded length equals the input size, including 0 for the empty frame.
    EXPECT_EQ(c.frame.size(), d.length) << c.what;
    // Rendering each refused or record-less result must also complete; the text itself is not
    // checked here.
    rendered(d);
  }
  mbus_data d;
  // A null pointer with a nonzero length is refused, and the length is reported as 0.
  decode_mbus(d, nullptr, 50);
  EXPECT_TRUE(d.invalid);
  EXPECT_EQ(0u, d.length);
}

TEST(MbusData, FramesLongerThan270BytesAreDecodedCutAndShownWhole) {
  // 300 bytes: fillers, then a volume record that lies beyond byte 270.
  std::string records;
  // The 250 fillers push the volume record past byte 270. resize then pads the 277-byte frame with
  // 0x16 bytes up to 300.
  for (int i = 0; i < 250; ++i) records += "2F ";
  records += "04 13 01 00 00 00";
  std::vector<uint8_t> f = longFrame(records);
  f.resize(300, 0x16);
  mbus_data d;
  decodeExact(d, f);
  // Decoding stops at 270 bytes, and the remaining 30 bytes are kept in beyond.
  EXPECT_EQ(270u, d.length);
  EXPECT_EQ(30u, d.beyond.size());
  EXPECT_TRUE(d.lines.empty());
  const std::string text = rendered(d);
  Tmy_string allHex;
  allHex.appendHex(f.data(), f.size());
  const size_t hexa = text.find("hexa=\"");
  ASSERT_NE(std::string::npos, hexa);
  // Unlike the decoding, the hexa attribute covers all 300 input bytes.
  EXPECT_EQ(text.substr(hexa), "hexa=\"" + std::string(allHex.c_str()) + "\"");  // all 300 bytes
  myXMLdocument doc;
  // parseText returns false on success, so ASSERT_FALSE means the rendering parsed as XML.
  ASSERT_FALSE(doc.parseText(("<MBUS" + text + "/>").c_str())) << text;
  // The parsed txt attribute has one character per frame byte.
  EXPECT_EQ(f.size(), std::string(myXMLdocument::attributeOrEmpty(doc.root(), "txt")).size());
}

TEST(MbusData, TruncatedFramesDecodeAPrefixOfTheRecords) {
  const std::vector<uint8_t> full = longFrame(kHeatMeterRecords);
  mbus_data whole;
  decodeExact(whole, full);
  // Each prefix, from no bytes up to the whole frame, keeps the original L-fields, so the declared
  // length is longer than the data.
  for (size_t n = 0; n <= full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
    mbus_data d;
    decodeExact(d, cut);
    // Records and lines of a cut frame must be a prefix of the whole frame's decode, with the same
    // positions, values and texts.
    ASSERT_LE(d.records.size(), whole.records.size()) << n;
    for (size_t i = 0; i < d.records.size(); ++i) {
      EXPECT_EQ(whole.records[i].position, d.records[i].position) << n;
      EXPECT_EQ(whole.records[i].value, d.records[i].value) << n;
    }
    ASSERT_LE(d.lines.size(), whole.lines.size()) << n;
    for (size_t i = 0; i < d.lines.size(); ++i) EXPECT_EQ(whole.lines[i], d.lines[i]) << n;
  }
}

TEST(MbusData, RenderingStaysWellFormedXml) {
  // Frame bytes that are XML markup: & < > and the double quote.
  const std::vector<uint8_t> f = longFrame("0D 13 0A 3C 61 26 62 3E 22 27 80 00 7F  04 13 01 00 00 00");
  mbus_data d;
  decodeExact(d, f);
  const std::string text = rendered(d);
  myXMLdocument doc;
  ASSERT_FALSE(doc.parseText(("<MBUS" + text + "/>").c_str())) << text;
  EXPECT_EQ("", xmlCheckDocument("<MBUS" + text + "/>"));
  const std::string txt = myXMLdocument::attributeOrEmpty(doc.root(), "txt");
  // The parser unescapes entities, so txt holds the raw characters: 0x22 becomes an apostrophe,
  // 0x27 stays, 0x80 and 0x00 become dots, and 0x7F stays.
  EXPECT_NE(std::string::npos, txt.find("<a&b>''..\x7F")) << txt;
  EXPECT_EQ(f.size(), txt.size());
  EXPECT_EQ(" { Position=32, Length=6 :   volume=0.001000} ",
            std::string(myXMLdocument::attributeOrEmpty(doc.root(), "decode")));
}

// Heat meters with a cooling register (VIF 0x86, VIFE 0x3C): it neither
// gives an energy line nor replaces the heat energy.
TEST(MbusData, CoolingRegistersOfRealHeatMetersAreNotTheEnergy) {
  struct Case {
    const char* file;
    size_t energyLines;     // energy lines expected
    size_t heatRegisters;   // records of VIF 0x86 with the VIFE 0x3B kept
  };
  const Case cases[] = {
      {"frames/itron_cf_51.hex", 1, 0},  // 04 06 energy, then 04 86 3C cooling
      {"frames/EDC.hex", 0, 2},          // 84 00/40 86 3B heat and 86 3C cooling at storage
  };
  for (const Case& c : cases) {
    mbus_data d;
    decodeExact(d, bytes(readFile(kMbusDir / c.file)));
    size_t energyLines = 0;
    for (const std::string& line : d.lines) energyLines += line.find("energy=") != std::string::npos;
    EXPECT_EQ(c.energyLines, energyLines) << c.file;
    size_t heat = 0;
    for (const mbus_record& r : d.records) {
      // No kept record may be a cooling register, whether or not the VIFE carries its extension
      // bit (0x80).
      EXPECT_FALSE(r.vif == 0x86 && (r.vife & 0x7F) == 0x3C) << c.file << " record at " << r.position;
      // Only a VIFE of exactly 0x3B counts as a heat register.
      heat += r.vif == 0x86 && r.vife == 0x3B;
    }
    EXPECT_EQ(c.heatRegisters, heat) << c.file;
  }
  // The heat register keeps its value when the cooling register follows it.
  mbus_data d;
  // The heat register value 7 becomes 7000 and the storage heat value 5 becomes 5000, while the
  // cooling values 9 and 6 are dropped. Only the non-storage heat record gives a line, of length
  // 7: DIF, VIF, VIFE and 4 data bytes.
  decodeExact(d, longFrame("04 86 3B 07 00 00 00  04 86 3C 09 00 00 00  84 01 86 3B 05 00 00 00  84 01 86 3C 06 00 00 00"));
  EXPECT_DOUBLE_EQ(7000, d.energy);
  EXPECT_DOUBLE_EQ(5000, d.energy_storage);
  ASSERT_EQ(1u, d.lines.size());
  EXPECT_EQ(" { Position=19, Length=7 :   energy=7000.000000} ", d.lines[0]);
}

// Meters that count GJ send VIF 0x0F; the records after it are still read.
TEST(MbusData, RecordsAfterAnEnergyInGigajoulesAreRead) {
  mbus_data d;
  // The records start at 19 (SNR), 25 (GJ energy, skipped), 31 (volume) and 37 (flow temperature),
  // which gives three lines.
  decodeExact(d, longFrame("0C 78 21 43 65 87  04 0F 1B 04 00 00  04 13 39 30 00 00  05 5B 00 80 82 42"));
  EXPECT_EQ(87654321u, d.serial_number);
  EXPECT_DOUBLE_EQ(0, d.energy);
  EXPECT_DOUBLE_EQ(12.345, d.volume);
  EXPECT_DOUBLE_EQ(65.25, d.flow_temperature);
  ASSERT_EQ(3u, d.lines.size());
  EXPECT_EQ(" { Position=31, Length=6 :   volume=12.345000} ", d.lines[1]);
}

// Converts a decoded record's value to the reference's SI unit and names the
// reference quantity it must match.
struct Treference_unit {
  // This field is matched against mbus_record::quantity with strcmp.
  const char* quantity;   // our quantity
  const char* reference;  // beginning of the reference quantity name
  // A factor of 0 marks a date quantity, which is compared as text instead of as a number.
  double factor;          // reference value = ours * factor
};

// Both spellings, "flow_temperature" and "flow temperature", appear because the decoder reports
// both.
const Treference_unit kUnits[] = {
    {"energy", "Energy", 1000},  // kWh -> Wh (VIF 0x86 values are already Wh: see below)
    {"energy_storage", "Energy", 1},
    {"volume", "Volume", 1},
    {"volume_storage1", "Volume", 1},
    {"power", "Power", 1000},  // kW -> W
    {"flow", "Volume flow", 1},
    {"flow_temperature", "Flow temperature", 1},
    {"flow temperature", "Flow temperature", 1},
    {"flow_temperature_storage", "Flow temperature", 1},
    {"return temperature", "Return temperature", 1},
    {"return_temperature_storage", "Return temperature", 1},
    {"temperature_difference", "Temperature difference", 1},
    {"temperature_difference_storage", "Temperature difference", 1},
    {"operating_time", "On time", 3600},  // h -> s
    {"serial_number", "Fabrication No", 1},
    {"date1", "Time point", 0},
    {"date2", "Time point", 0},
};

TEST(MbusData, RealFramesAgreeWithTheReferenceDecoding) {
  size_t frames = 0;
  size_t compared = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kMbusDir / "frames")) {
    if (entry.path().extension() != ".hex") continue;
    const std::string name = entry.path().stem().string();
    ++frames;
    mbus_data d;
    decodeExact(d, bytes(readFile(entry.path())));
    EXPECT_FALSE(d.invalid) << name;
    // A frame without records needs no reference file.
    if (d.records.empty()) continue;

    myXMLdocument reference;
    const std::filesystem::path xml = kMbusDir / "frames" / (name + ".norm.xml");
    ASSERT_FALSE(reference.loadFile(xml.string().c_str())) << name;
    for (const mbus_record& r : d.records) {
      // In the reference, a record is found by its DataRecord id, which equals the record's index.
      TxmlNode* node = myXMLdocument::findChild(reference.root(), "DataRecord", "id", std::to_string(r.index).c_str());
      ASSERT_NE(nullptr, node) << name << " record " << r.index;
      const std::string quantity = myXMLdocument::text(myXMLdocument::findPath(node, "Quantity"));
      const std::string value = myXMLdocument::text(myXMLdocument::findPath(node, "Value"));
      const Treference_unit* unit = nullptr;
      for (const Treference_unit& u : kUnits) {
        // If a quantity appeared twice in the table, the last match would win.
        if (std::strcmp(u.quantity, r.quantity) == 0) unit = &u;
      }
      ASSERT_NE(nullptr, unit) << r.quantity;
      // A find result of 0 means the reference quantity name begins with the expected prefix.
      EXPECT_EQ(0u, quantity.find(unit->reference)) << name << " record " << r.index << ": " << quantity;
      if (unit->factor == 0) {
        // A date and time whose invalid-time bit is set has no reference date.
        if (r.vif == 0x6D && (d.frame[r.position + 2] & 0x80) != 0) continue;
        // The first 10 characters of the reference value are compared with the decoder's date
        // text.
        EXPECT_EQ(value.substr(0, 10), r.text) << name << " record " << r.index;
      } else {
        // VIF 0x86 energies are already in Wh, so they are compared without the kWh factor.
        const double factor = r.vif == 0x86 ? 1 : unit->factor;
        double expected = 0;
        // parseDouble returns false on success.
        EXPECT_FALSE(parseDouble(value.c_str(), expected)) << value;
        EXPECT_NEAR(expected, r.value * factor, 1e-6 + 1e-7 * std::fabs(expected))
            << name << " record " << r.index << " " << r.quantity;
      }
      ++compared;
    }
  }
  // The lower bounds make the test fail if the frame directory is empty or mostly skipped.
  EXPECT_GE(frames, 70u);
  EXPECT_GE(compared, 195u);
}

// The renderings of every real frame as the decoder wrote them before its
// rendering was built in one piece (data/testdata/mbus_real_renderings.txt:
// one line per frame, its path, a tab, the rendering with \\, \r and \n
// escaped): the measures files keep their bytes.
TEST(MbusData, RealFramesRenderAsBefore) {
  const std::filesystem::path fixture =
      std::filesystem::path(__FILE__).parent_path() / "testdata" / "mbus_real_renderings.txt";
  std::ifstream in(fixture, std::ios::binary);
  ASSERT_TRUE(in.good()) << fixture;
  size_t count = 0;
  std::string entry;
  while (std::getline(in, entry)) {
    const size_t tab = entry.find('\t');
    ASSERT_NE(tab, std::string::npos) << entry;
    const std::string name = entry.substr(0, tab);
    std::string expected;
    for (size_t k = tab + 1; k < entry.size(); ++k) {
      // A backslash followed by r or n gives CR or LF, and any other escaped character, such as a
      // second backslash, is taken as it stands. A backslash at the very end of the line is kept
      // literally.
      if (entry[k] == '\\' && k + 1 < entry.size()) {
        const char e = entry[++k];
        expected += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
      } else {
        expected += entry[k];
      }
    }
    const std::vector<uint8_t> frame = bytes(readFile(kMbusDir / name));
    // An empty result means the frame file named in the fixture is missing or unreadable.
    ASSERT_FALSE(frame.empty()) << name;
    mbus_data d;
    decodeExact(d, frame);
    EXPECT_EQ(rendered(d), expected) << name;
    ++count;
  }
  EXPECT_GT(count, 100u);
}

// Frames far longer than the stack buffer of a rendering, and texts of
// every byte, give the same attributes as the rendering's parts written one
// after the other.
TEST(MbusData, LongRenderingsAreWhole) {
  std::vector<uint8_t> frame = longFrame("0C 78 21 43 65 87");
  std::vector<uint8_t> tail;
  // 7 is coprime to 256, so k * 7 taken modulo 256 runs through every byte value, repeatedly over
  // 5000 bytes.
  for (int k = 0; k < 5000; ++k) tail.push_back(static_cast<uint8_t>(k * 7));
  frame.insert(frame.end(), tail.begin(), tail.end());
  mbus_data d;
  decodeExact(d, frame);
  // Only kMbusMaxFrame bytes are decoded; the rest go to beyond.
  ASSERT_EQ(d.beyond.size(), frame.size() - kMbusMaxFrame);
  Tmy_string characters;
  appendFrameCharacters(characters, frame.data(), frame.size());
  std::string hex;
  for (uint8_t b : frame) {
    static const char kHex[] = "0123456789ABCDEF";
    hex += kHex[b >> 4];
    hex += kHex[b & 0x0F];
  }
  EXPECT_EQ(rendered(d), " snr=\"87654321\" txt=\"" + std::string(characters.c_str()) + "\"\r\n          hexa=\"" + hex +
                             "\"\r\n            decode = \" { Position=19, Length=6 :   SNR=87654321} \" ");
  // Every byte value as a character: 5000 bytes give more than the stack
  // buffer holds, written in pieces.
  std::string expected;
  // Unlike the test of a short frame, this text contains &, < and >, which the rendering writes as
  // entities.
  for (uint8_t b : tail) {
    if (b < 0x20 || b > 0x7F) {
      expected += '.';
    } else if (b == '"') {
      expected += '\'';
    } else if (b == '&') {
      expected += "&amp;";
    } else if (b == '<') {
      expected += "&lt;";
    } else if (b == '>') {
      expected += "&gt;";
    } else {
      expected += static_cast<char>(b);
    }
  }
  // The leading "x" checks that appendFrameCharacters appends to the existing text rather than
  // replacing it.
  Tmy_string text("x");
  appendFrameCharacters(text, tail.data(), tail.size());
  EXPECT_EQ(std::string(text.c_str()), "x" + expected);
}

TEST(MbusData, ErrorAndUnsupportedFramesAreRefusedOrSkippedCleanly) {
  struct Case {
    const char* file;
    bool invalid;
    size_t records;
  };
  // Only the header-level problems make a frame invalid; the others are accepted but yield no
  // records.
  const Case cases[] = {
      {"error-frames/too_short_header.hex", true, 0},
      {"error-frames/unimplemented_ci.hex", false, 0},
      {"error-frames/premature_end_of_data1.hex", false, 0},
      {"error-frames/premature_end_of_dif1.hex", false, 0},
      {"error-frames/too_many_dife.hex", false, 0},
      {"error-frames/too_many_vife.hex", false, 0},
      {"unsupported-frames/invalid_length.hex", true, 0},
      {"unsupported-frames/manual_frame1.hex", true, 0},
      {"unsupported-frames/invalid_length2.hex", false, 0},
  };
  for (const Case& c : cases) {
    mbus_data d;
    decodeExact(d, bytes(readFile(kMbusDir / c.file)));
    EXPECT_EQ(c.invalid, d.invalid) << c.file;
    EXPECT_EQ(c.records, d.records.size()) << c.file;
  }
  size_t files = 0;
  // Every error and unsupported frame file, listed or not, must render as XML that parses and
  // passes xmlCheckDocument.
  for (const char* folder : {"error-frames", "unsupported-frames"}) {
    for (const auto& entry : std::filesystem::directory_iterator(kMbusDir / folder)) {
      if (entry.path().extension() != ".hex") continue;
      ++files;
      mbus_data d;
      decodeExact(d, bytes(readFile(entry.path())));
      const std::string text = "<MBUS" + rendered(d) + "/>";
      myXMLdocument doc;
      EXPECT_FALSE(doc.parseText(text.c_str())) << entry.path();
      EXPECT_EQ("", xmlCheckDocument(text)) << entry.path();
    }
  }
  EXPECT_GE(files, 20u);
}

TEST(MbusData, RandomFramesNeverFail) {
  // A fixed seed makes every run decode the same 5000 frames.
  std::mt19937 random(1357911);
  std::uniform_int_distribution<int> byte(0, 255);
  // Half of the bytes are taken from this list of DIF, VIF and VIFE values used in the tests
  // above, so the decoder's record paths are reached more often than with uniform bytes alone.
  const uint8_t kUseful[] = {0x00, 0x04, 0x05, 0x0C, 0x0D, 0x0F, 0x2F, 0x42, 0x44, 0x55, 0x82, 0x84,
                             0x03, 0x06, 0x13, 0x2E, 0x6C, 0x6D, 0x78, 0x7C, 0x86, 0xFD, 0xFF, 0x80};
  for (int round = 0; round < 5000; ++round) {
    // Sizes run from 0 to 319 bytes, so some frames go past the 270-byte limit.
    std::vector<uint8_t> f(static_cast<size_t>(random() % 320));
    for (size_t i = 0; i < f.size(); ++i) {
      f[i] = (random() % 2) != 0 ? kUseful[random() % sizeof kUseful] : static_cast<uint8_t>(byte(random));
    }
    // Three rounds in four, frames of at least 7 bytes get the long-frame start and CI 0x72 at
    // index 6.
    if (f.size() >= 7 && round % 4 != 0) {  // mostly frames with a good start and CI 0x72
      f[0] = f[3] = 0x68;
      // In every third such round the L-field is random; otherwise it is size minus 6, matching
      // the 4 start bytes plus checksum and stop byte.
      f[1] = f[2] = static_cast<uint8_t>(round % 3 == 0 ? byte(random) : (f.size() - 6) & 0xFF);
      f[6] = 0x72;
    }
    mbus_data d;
    decodeExact(d, f);
    // For every random frame, the decoded length stays at most 270, each record lies inside it,
    // and the rendering is well-formed XML.
    ASSERT_LE(d.length, 270u);
    for (const mbus_record& r : d.records) ASSERT_LE(r.position + r.length, d.length);
    const std::string text = "<MBUS" + rendered(d) + "/>";
    myXMLdocument doc;
    ASSERT_FALSE(doc.parseText(text.c_str()));
    ASSERT_EQ("", xmlCheckDocument(text));
  }
}

}  // namespace
