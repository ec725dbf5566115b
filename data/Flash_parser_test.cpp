/*
 * Tests Tflash_parser at three levels: single records through parse_record, whole streams and
 * download images decoded in memory, and download files decoded to measures files in a temporary
 * folder. Expected lines are built by hand, or from the same helpers the parser's output relies on
 * (M-Bus rendering, telegram summaries, hex text). Most outputs also go through parsesAsXml, which
 * parses them, checks XML 1.0 characters and scans attribute values for raw bytes. Generated flash
 * contents are decoded, read back with Txml_parser and compared slot by slot with expectations
 * computed independently from the generated records. Fuzz tests feed random, cut and corrupted
 * streams, and zone-dependent tests set TZ through Tzone, which restores it afterwards.
 */
#include "data/Flash_parser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Lib_time.h"
#include "core/Lib_xml.h"
#include "core/Log_capture.h"
#include "core/Xml_check.h"
#include "data/Crc16.h"
#include "data/Mbus_data.h"
#include "data/Wm_bus.h"
#include "data/Xml_parser.h"
#include "sim/Flash_generator.h"

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

// A folder under the system's temporary folder, removed with its content.
class TtempDir {
 public:
  // mkdtemp replaces the XXXXXX in place and returns null on failure; path_ then stays empty and
  // the destructor removes nothing.
  TtempDir() {
    char pattern[] = "/tmp/lumeda_flash_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made ? made : "";
  }
  ~TtempDir() {
    // The error_code overload of remove_all reports failures through ignored instead of throwing
    // from a destructor.
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Writes the bytes unchanged in binary mode and replaces any existing file of that name.
void writeFile(const std::string& path, const Tflash_bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Reads the whole file byte for byte; a file that cannot be opened gives "".
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each char becomes one byte, NULs included, so a std::string built with an explicit length keeps
// its embedded NULs.
Tflash_bytes bytesOf(const std::string& text) { return Tflash_bytes(text.begin(), text.end()); }

// The bytes of a hex text.
Tflash_bytes bytes(const std::string& hexText) {
  // Room for one byte per two hex digits plus one; the vector is then shrunk to the count
  // hexToBytes returns, so it holds only decoded bytes.
  Tflash_bytes out(hexText.size() / 2 + 1);
  out.resize(hexToBytes(out.data(), hexText.c_str(), out.size()));
  return out;
}

// Appends the parts in order, and an empty list gives an empty vector; used to lay out record data
// field by field.
Tflash_bytes concat(std::initializer_list<Tflash_bytes> parts) {
  Tflash_bytes out;
  for (const Tflash_bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// f32 and u32 give the 4-byte field encodings named by their put functions (high byte first);
// i32le gives the low-byte-first numbers of the register 24 messages.
Tflash_bytes f32(float f) {
  Tflash_bytes b;
  putFloatBE(b, f);
  return b;
}

Tflash_bytes u32(uint32_t v) {
  Tflash_bytes b;
  putU32BE(b, v);
  return b;
}

Tflash_bytes i32le(int32_t v) {
  Tflash_bytes b;
  putU32LE(b, static_cast<uint32_t>(v));
  return b;
}

// shortRecord, longRecord, valueRecord and floatRecord wrap data in a record of that class, code
// and length field first, through the generator's append functions.
Tflash_bytes shortRecord(uint8_t code, const Tflash_bytes& data) {
  Tflash_bytes r;
  appendShortRecord(r, code, data);
  return r;
}

Tflash_bytes longRecord(uint8_t code, const Tflash_bytes& data) {
  Tflash_bytes r;
  appendLongRecord(r, code, data);
  return r;
}

Tflash_bytes valueRecord(uint8_t code, uint32_t v) {
  Tflash_bytes r;
  appendValueRecord(r, code, v);
  return r;
}

Tflash_bytes floatRecord(uint8_t code, float f) {
  Tflash_bytes r;
  appendFloatRecord(r, code, f);
  return r;
}

// Hex text of the bytes, built with the same appendHex that the expected v and hexa attributes are
// compared against.
std::string hex(const Tflash_bytes& b) {
  Tmy_string s;
  s.appendHex(b.data(), b.size());
  return s.c_str();
}

// The iso attribute of a time: isoText with localOffset(), so expectations follow the zone the
// test runs in.
std::string iso(uint32_t t) { return isoText(t, localOffset(), false); }

// Device bytes as a txt attribute shows them: '.' outside 0x20..0x7F, an
// apostrophe for a double quote, entities for the markup characters.
std::string charText(const Tflash_bytes& bytes) {
  std::string t;
  for (uint8_t b : bytes) {
    // 0x7F passes through as itself, since only bytes above 0x7F become '.'.
    if (b < 0x20 || b > 0x7F) t += '.';
    else if (b == '"') t += '\'';
    else if (b == '<') t += "&lt;";
    else if (b == '>') t += "&gt;";
    else if (b == '&') t += "&amp;";
    else t += static_cast<char>(b);
  }
  return t;
}

std::string render(const Tflash_bytes& record) {
  // A new parser per call, so no observer, time block or header state from earlier calls affects
  // the line; the copy uses length() so bytes after a NUL are kept.
  Tflash_parser parser;
  Tmy_string out;
  parser.parse_record(out, record.data(), record.size());
  return std::string(out.data(), out.length());
}

// The measures text of a record stream given without a header.
std::string measures(const Tflash_bytes& stream, Tflash_parser* parser = nullptr) {
  // With no parser given a local one is used; a given parser keeps its header fields, last_time
  // and observer for the caller to check afterwards.
  Tflash_parser own;
  Tflash_parser& p = parser ? *parser : own;
  std::string out;
  // A stream whose first byte is not '<' has no header, so kOk is expected; EXPECT lets the test
  // go on and compare the text anyway.
  EXPECT_EQ(p.decode_download_image(stream.data(), stream.size(), out), Tflash_parser::Tresult::kOk);
  return out;
}

// The part of a measures text between "<DATA>\r\n" and "</DATA>\r\n".
std::string body(const std::string& text) {
  // 8 is the length of "<DATA>\r\n" and rfind takes the last closing tag; a missing or misordered
  // pair gives "<no DATA>", which no expected body equals.
  const size_t begin = text.find("<DATA>\r\n");
  const size_t end = text.rfind("</DATA>\r\n");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "<no DATA>";
  return text.substr(begin + 8, end - begin - 8);
}

// Checks what the XML parser lets pass: every attribute value of the text is
// escaped (no '<', '&' only as an entity or character reference, no raw
// control or non-ASCII bytes).
::testing::AssertionResult attributesEscaped(const std::string& text) {
  // inTag is set by '<' and cleared by '>' outside quotes; inValue covers the text between a pair
  // of double quotes inside a tag. Text outside tags and single-quoted values are not scanned.
  bool inTag = false, inValue = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!inTag) {
      if (c == '<') inTag = true;
      continue;
    }
    if (!inValue) {
      if (c == '"') inValue = true;
      if (c == '>') inTag = false;
      continue;
    }
    if (c == '"') {
      inValue = false;
    } else if (c == '<' || c >= 0x80 || (c < 0x20 && c != '\t' && c != '\r' && c != '\n')) {
      return ::testing::AssertionFailure() << "raw byte " << static_cast<int>(c) << " in a value at " << i;
    } else if (c == '&') {
      // The reference runs to the next ';', or the next 10 characters are shown when there is
      // none. Only the five predefined entities and decimal "&#digits;" references pass, so a
      // hexadecimal "&#x..;" fails.
      const size_t semi = text.find(';', i);
      const std::string ref = semi == std::string::npos ? text.substr(i, 10) : text.substr(i, semi - i + 1);
      const bool named = ref == "&amp;" || ref == "&lt;" || ref == "&gt;" || ref == "&quot;" || ref == "&apos;";
      bool numeric = ref.size() > 3 && ref[1] == '#';
      for (size_t k = 2; numeric && k + 1 < ref.size(); ++k) numeric = ref[k] >= '0' && ref[k] <= '9';
      if (!named && !numeric) return ::testing::AssertionFailure() << "bad reference " << ref << " at " << i;
    }
  }
  return ::testing::AssertionSuccess();
}

// The text parses as XML, its attribute values are escaped, and it holds
// only XML 1.0 characters, also through its character references.
::testing::AssertionResult parsesAsXml(const std::string& text) {
  // A nonzero parseText result counts as a parse failure; xmlCheckDocument then returns a fault
  // description, empty when it finds none, and the escape scan runs last.
  myXMLdocument document;
  if (document.parseText(text.c_str())) return ::testing::AssertionFailure() << "not XML:\n" << text.substr(0, 2000);
  const std::string fault = xmlCheckDocument(text);
  if (!fault.empty()) return ::testing::AssertionFailure() << "not XML 1.0: " << fault;
  return attributesEscaped(text);
}

// ---------------------------------------------------------------------------
// Record classes
// ---------------------------------------------------------------------------

TEST(FlashRecordFormat, ClassesByCode) {
  // One row per range boundary, the first and last code of each class, with the header size
  // flashRecordHeaderSize must give it.
  const struct {
    uint8_t code;
    Tflash_record_class kind;
    size_t header;
  } cases[] = {
      {0x00, Tflash_record_class::kEnd, 1},     {0x01, Tflash_record_class::kShort, 2},
      {0x7F, Tflash_record_class::kShort, 2},   {0x80, Tflash_record_class::kValue, 1},
      {0xBF, Tflash_record_class::kValue, 1},   {0xC0, Tflash_record_class::kLong, 3},
      {0xDF, Tflash_record_class::kLong, 3},    {0xE0, Tflash_record_class::kInvalid, 1},
      {0xFE, Tflash_record_class::kInvalid, 1}, {0xFF, Tflash_record_class::kErased, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(flashRecordClass(c.code), c.kind) << int(c.code);
    EXPECT_EQ(flashRecordHeaderSize(c.code), c.header) << int(c.code);
  }
  // 131 is a value code whose 4 bytes show as hex; 144 (a float), 129 (information bytes) and the
  // short code 17 are not.
  EXPECT_TRUE(flashValueIsHex(131));
  EXPECT_FALSE(flashValueIsHex(144));
  EXPECT_FALSE(flashValueIsHex(129));
  EXPECT_FALSE(flashValueIsHex(17));
}

// ---------------------------------------------------------------------------
// Single record renderings, one table per family
// ---------------------------------------------------------------------------

struct Trender_case {
  // name labels a failing row; line is the exact text parse_record must give.
  const char* name;
  Tflash_bytes record;
  std::string line;
};

// Each case renders with its own parser through render, so the cases cannot affect each other.
void expectRenderings(const std::vector<Trender_case>& cases) {
  for (const Trender_case& c : cases) {
    EXPECT_EQ(render(c.record), c.line) << c.name;
  }
}

TEST(FlashParserRecord, ValueRecords) {
  // The time record renders unindented as an opening "<time ...>" with an empty crc text before
  // '>'; other value records are indented empty elements with decimals per code (144 three, 150
  // two, 164 four, 169 five). Record 163 shows only the low byte in v: 0xFFFFFF0C gives 12 with
  // pulse2 and pulse3 set, 0x13 sets pulse0 and pulse1, and its 0x10 bit shows "power lost".
  expectRenderings({
      {"time opens a block", valueRecord(128, 1551441600), "<time v=\"1551441600\" iso=\"" + iso(1551441600) + "\"  >"},
      {"counter", valueRecord(137, 256), "    <a137 v=\"256\" />"},
      {"serial number", valueRecord(139, 4294967295u), "    <a139 v=\"4294967295\" />"},
      {"temperature, 3 decimals", floatRecord(144, 21.5f), "    <a144 v=\"21.500\" />"},
      {"pressure, 2 decimals", floatRecord(150, 1013.25f), "    <a150 v=\"1013.25\" />"},
      {"4 decimals", floatRecord(164, 0.125f), "    <a164 v=\"0.1250\" />"},
      {"5 decimals", floatRecord(169, 1.5f), "    <a169 v=\"1.50000\" />"},
      {"code without a layout shows hex", valueRecord(131, 0xABCD), "    <a131 v=\"0000ABCD\" />"},
      {"information bytes", valueRecord(129, 0x01020304),
       "    <a129 information_identifier=\"1\" software_version=\"2\" configuration_checksum=\"3\" status=\"4\"  />"},
      {"station id", valueRecord(130, 12345678), "    <a130 station_id=\"12345678\" />"},
      {"inputs 0x13", valueRecord(163, 0x13),
       "    <a163 v=\"19\" power_loss=\"power lost\" pulse3=\"0\" pulse2=\"0\" pulse1=\"1\" pulse0=\"1\" />"},
      {"inputs 0x0C", valueRecord(163, 0xFFFFFF0C),
       "    <a163 v=\"12\" power_loss=\"no loss\" pulse3=\"1\" pulse2=\"1\" pulse1=\"0\" pulse0=\"0\" />"},
  });
}

TEST(FlashParserRecord, ShortRecords) {
  // 1234.5 goes through putDoubleBE to give the 8 bytes record 38 renders with six decimals.
  double d = 1234.5;
  Tflash_bytes doubleBytes;
  putDoubleBE(doubleBytes, d);
  // Record 21 reads 01 02 03 04 as m0 = 0x0102 = 258 and m1 = 0x0304 = 772. Counters 31..34 show
  // only the extras present, and the byte shown as manuf picks the sign rule: 1 reads 0x80000005
  // as -5, 2 as -2147483643. Record 64's information byte 0 is slow, 1 fast, 0x13 alarm value 3,
  // and 5 keeps the generic form. Record 65's 0x85 gives last=1 and chunk_ix=5. Bytes past a
  // layout go to rest; 19 bytes for record 58, which needs 20, fall back to s and v.
  expectRenderings({
      {"off and on", shortRecord(17, concat({f32(12.5f), f32(300.25f)})),
       "    <a17 off=\"12.50\" on=\"300.25\"/>"},
      {"m0 m1 T", shortRecord(21, concat({{0x01, 0x02, 0x03, 0x04}, f32(21.25f)})),
       "    <a21 m0=\"258\" m1=\"772\" T=\"21.25\"/>"},
      {"k T", shortRecord(22, concat({f32(1.125f), f32(20.5f)})), "    <a22 k=\"1.125\" T=\"20.500\"/>"},
      {"counter with all extras", shortRecord(31, concat({u32(1000), u32(12345678), {7, 2, 0, 4}})),
       "    <a31 v=\"1000\" sn=\"12345678\" conf=\"7\" dot=\"2\" manuf=\"0\" media=\"4\"/>"},
      {"sign and magnitude for class 1", shortRecord(32, concat({u32(0x80000005), u32(9), {0, 0, 1}})),
       "    <a32 v=\"-5\" sn=\"9\" conf=\"0\" dot=\"0\" manuf=\"1\"/>"},
      {"two's complement for other classes", shortRecord(33, concat({u32(0x80000005), u32(9), {0, 0, 2}})),
       "    <a33 v=\"-2147483643\" sn=\"9\" conf=\"0\" dot=\"0\" manuf=\"2\"/>"},
      {"only the extras present", shortRecord(34, concat({u32(5), u32(6), {3}})),
       "    <a34 v=\"5\" sn=\"6\" conf=\"3\"/>"},
      {"float and serial", shortRecord(36, concat({f32(1.5f), u32(42)})), "    <a36 v=\"1.50000\" sn=\"42\"/>"},
      {"double", shortRecord(38, doubleBytes), "    <a38 v=\"1234.500000\" />"},
      {"volumes", shortRecord(48, concat({u32(1), u32(2), u32(3), u32(4)})),
       "    <a48 v1_pre=\"1\" v1_post=\"2\" v2_pre=\"3\" v2_post=\"4\"/>"},
      {"gas values", shortRecord(58, concat({f32(1.5f), f32(2.25f), f32(0.5f), f32(21.5f), f32(1.0125f)})),
       "    <a58 qb=\"1.5000\" qm=\"2.2500\" z=\"0.5000\" t=\"21.50\" p=\"1.0125\"/>"},
      {"four values", shortRecord(59, concat({f32(1.5f), f32(2.5f), f32(3.5f), f32(7.25f)})),
       "    <a59 v0=\"1.50\" v2=\"2.50\" v3=\"3.50\" v7=\"7.25\"/>"},
      {"timestamp slow", shortRecord(64, concat({u32(1000), {0}})),
       "<timestamp_info information=\"slow\" timestamp=\"1000\"/>"},
      {"timestamp fast", shortRecord(64, concat({u32(1000), {1}})),
       "<timestamp_info information=\"fast\" timestamp=\"1000\"/>"},
      {"timestamp alarm", shortRecord(64, concat({u32(1000), {0x13}})),
       "<timestamp_info information=\"alarm\" value=\"3\" timestamp=\"1000\"/>"},
      {"timestamp of another kind keeps its bytes", shortRecord(64, concat({u32(1000), {5}})),
       "    <a64 s=\"5\" v=\"000003E805\"/>"},
      {"chunk", shortRecord(65, {0x85, 9, 0xAB, 0xCD}),
       "    <a65 s=\"4\" last=\"1\" chunk_ix=\"5\" channel_id=\"9\"  v=\"ABCD\"/>"},
      {"code without a layout", shortRecord(5, {1, 2, 3}), "    <a5 s=\"3\" v=\"010203\"/>"},
      {"bytes after the layout's fields are kept", shortRecord(17, concat({f32(12.5f), f32(300.25f), {0xAB, 0xCD}})),
       "    <a17 off=\"12.50\" on=\"300.25\" rest=\"ABCD\"/>"},
      {"counter with a byte after its extras", shortRecord(31, concat({u32(1), u32(2), {7, 2, 0, 4, 0x99}})),
       "    <a31 v=\"1\" sn=\"2\" conf=\"7\" dot=\"2\" manuf=\"0\" media=\"4\" rest=\"99\"/>"},
      {"double with a byte after it", shortRecord(38, concat({doubleBytes, {1}})),
       "    <a38 v=\"1234.500000\" rest=\"01\" />"},
      {"timestamp with bytes after it", shortRecord(64, concat({u32(1000), {1, 0xEE}})),
       "<timestamp_info information=\"fast\" timestamp=\"1000\" rest=\"EE\"/>"},
      {"too short for its layout", shortRecord(17, {1, 2, 3, 4}), "    <a17 s=\"4\" v=\"01020304\"/>"},
      {"gas values one byte short", shortRecord(58, Tflash_bytes(19, 0)),
       "    <a58 s=\"19\" v=\"" + std::string(38, '0') + "\"/>"},
  });
}

TEST(FlashParserRecord, RegisterDataShowsDecodedExtrasAsAttributes) {
  // Register 24 data starts with dev and a 16-bit register number; {1, 0, 7} is dev 1, register 7,
  // which has no decoding and shows only its bytes.
  const Tflash_bytes plain = {1, 0, 7, 0x99};
  const Tflash_bytes reg23 = concat({{1, 0, 23}, f32(1013.25f), f32(21.5f), f32(12.0f)});

  // Zero padding up to offset 17, after which relpostN, relpostE, relpostD, a 4-byte gap, accN,
  // accE, accD and status (0x107 = 263) follow as low-byte-first numbers.
  Tflash_bytes relpos = {2, 0, 31, 0xB5, 0x62, 0x01, 0x3C, 0x28, 0x00};
  relpos.resize(17, 0);  // version, reserved, station id, time of week
  relpos = concat({relpos, i32le(-1234), i32le(5678), i32le(-9), Tflash_bytes(4, 0), i32le(100), i32le(200), i32le(300),
                   i32le(0x107), {0x11, 0x22}});

  // The expected row takes long from the second number (85000000), lat from the third (473000000)
  // and h from the fifth (450000); the fourth number and the zero bytes are not shown.
  Tflash_bytes posllh = {2, 0, 32, 0xB5, 0x62, 0x01, 0x02, 0x1C, 0x00};
  posllh = concat({posllh, i32le(1000), i32le(85000000), i32le(473000000), i32le(500000), i32le(450000),
                   Tflash_bytes(8, 0), {0x33, 0x44}});

  // Decoded attributes follow v, which still holds every data byte, and register 23's floats show
  // with five decimals; a message cut to 30 bytes is too short for its fields and renders as bytes
  // only.
  expectRenderings({
      {"other register: bytes only", shortRecord(24, plain), "    <a24 s=\"4\" v=\"01000799\"/>"},
      {"register 23: pressure, temperature, current", shortRecord(24, reg23),
       "    <a24 s=\"15\" v=\"" + hex(reg23) +
           "\" dev=\"1\" reg=\"23\" p=\"1013.25000\" t=\"21.50000\" i=\"12.00000\"/>"},
      {"relative position", shortRecord(24, relpos),
       "    <a24 s=\"51\" v=\"" + hex(relpos) +
           "\" dev=\"2\" reg=\"31\" type=\"relpos\" relpostN=\"-1234\" relpostE=\"5678\" relpostD=\"-9\""
           " accN=\"100\" accE=\"200\" accD=\"300\" status=\"263\"/>"},
      {"position", shortRecord(24, posllh),
       "    <a24 s=\"39\" v=\"" + hex(posllh) +
           "\" dev=\"2\" reg=\"32\" type=\"posllh\" lat=\"473000000\" long=\"85000000\" h=\"450000\"/>"},
      {"truncated UBX message: bytes only", shortRecord(24, Tflash_bytes(relpos.begin(), relpos.begin() + 30)),
       "    <a24 s=\"30\" v=\"" + hex(Tflash_bytes(relpos.begin(), relpos.begin() + 30)) + "\"/>"},
  });
}

TEST(FlashParserRecord, MeterIndexRecord) {
  // Meter index header fields: media 4, interval bytes 0x3C 0x00 read low byte first (60), year
  // bytes 0xE3 0x07 (2019), then month 3, day 1, hour 12, minute 30, second 5, which the date
  // "2019-03-01T12:30:05" shows.
  const Tflash_bytes head = {4, 0x3C, 0x00, 0xE3, 0x07, 3, 1, 12, 30, 5};
  // Eight characters with markup and a double quote, padded with NULs to 16 bytes; comet_snr ends
  // at the first NUL.
  std::string comet("K&V<1>\"x", 8);
  comet.resize(16, '\0');
  // Value count {2, 0} read low byte first, two u32 values shown as 8 hex digits joined by ';',
  // the 16-byte comet and 8-byte meter serial numbers, then a flag byte, where 'F' renders
  // error="0".
  const Tflash_bytes full = concat({head, {2, 0}, u32(1), u32(0xDEADBEEF), bytesOf(comet), bytesOf("12345678"), {'F'}});
  // A count of 100 values, with room for 2 and nothing after them.
  const Tflash_bytes cut = concat({head, {100, 0}, u32(1), u32(0xDEADBEEF)});
  // Control bytes, a DEL, Latin-1 bytes and an apostrophe; the meter serial
  // number ends at its NUL, the bytes after it are padding.
  const Tflash_bytes controls = concat({head, {0, 0}, {'A', 0x01, 0x09, 0x1F, 0x0A, 0x0D, 0x7F, 0x80, 0xE9, 0xFF, '\''},
                                         Tflash_bytes(5, 0), bytesOf("1234"), {0}, bytesOf("567"), {'F'}});
  // Every row shares the header above, so the same media, interval and date open each expected
  // line.
  const std::string date = " date=\"2019-03-01T12:30:05\"";
  // The controls row shows the text rules: 0x01 and 0x1F become '?', tab, LF and CR references,
  // DEL stays raw, bytes from 0x80 decimal references (0xE9 as &#233;), the apostrophe &apos;, and
  // meter_snr "1234" ends at its NUL. The cut row shows only the values present and error="1"; the
  // 10 header bytes alone fall back to s and hexa.
  expectRenderings({
      {"values, serial numbers escaped, the text ends at its first NUL", longRecord(192, full),
       "    <a192  media=\"4\" interval=\"60\"" + date + " values=\"00000001;DEADBEEF\""
       " comet_snr=\"K&amp;V&lt;1&gt;&quot;x\" meter_snr=\"12345678\" error=\"0\"/>"},
      {"value count cut to the record", longRecord(192, cut),
       "    <a192  media=\"4\" interval=\"60\"" + date + " values=\"00000001;DEADBEEF\""
       " comet_snr=\"\" meter_snr=\"\" error=\"1\"/>"},
      {"control bytes '?', tab and line ends and Latin-1 bytes as references", longRecord(192, controls),
       "    <a192  media=\"4\" interval=\"60\"" + date + " values=\"\""
       " comet_snr=\"A?&#9;?&#10;&#13;\x7F&#128;&#233;&#255;&apos;\" meter_snr=\"1234\" error=\"0\"/>"},
      {"bytes after the error flag are kept", longRecord(192, concat({full, {0x12, 0x34}})),
       "    <a192  media=\"4\" interval=\"60\"" + date + " values=\"00000001;DEADBEEF\""
       " comet_snr=\"K&amp;V&lt;1&gt;&quot;x\" meter_snr=\"12345678\" error=\"0\" rest=\"1234\"/>"},
      {"too short for the header fields", longRecord(192, head), "    <a192 s=\"10\" hexa=\"" + hex(head) + "\"/>"},
  });
  // The two records whose texts carry markup, control and Latin-1 bytes must also pass the XML
  // checks once wrapped in a DATA element.
  for (const Tflash_bytes& record : {full, controls}) {
    EXPECT_TRUE(parsesAsXml("<DATA>" + render(longRecord(192, record)) + "</DATA>"));
  }
}

// Meter index records whose serial number texts are NUL bytes, as a raw
// flash and as a live record whose length field exceeds the bytes present.
TEST(FlashParserRecord, MeterIndexRecordsWithNulSerialNumbersGiveXml10) {
  const Tflash_bytes flash = bytes("c0000d04050ee3070301052f00000000ff");
  // Decoded without a header; the text must pass the XML checks and its body hold exactly one
  // meter index row.
  const std::string text = measures(flash);
  EXPECT_TRUE(parsesAsXml(text));
  EXPECT_EQ(body(text),
            "    <a192  media=\"4\" interval=\"3589\" date=\"2019-03-01T05:47:00\" values=\"\" comet_snr=\"\""
            " meter_snr=\"\" error=\"1\"/>\r\n");

  // Out-of-range date fields are written with the numbers as read, such as the year 61585, and the
  // row must still be well-formed once wrapped.
  const std::string live = render(bytes("c0005c02011091f00000000000000000"));
  EXPECT_EQ(live,
            "    <a192  media=\"2\" interval=\"4097\" date=\"61585-00-00T00:00:00\" values=\"\" comet_snr=\"\""
            " meter_snr=\"\" error=\"1\"/>");
  EXPECT_TRUE(parsesAsXml("<DATA>" + live + "</DATA>"));
}

TEST(FlashParserRecord, ChannelData) {
  // Channel 50 text: the double quote becomes an apostrophe, markup becomes entities, 0x01 and
  // 0xFF become '.', while v keeps all 8 bytes and s also counts the channel byte (9).
  const Tflash_bytes text = concat({{50}, bytesOf("A\"<b>&"), {0x01, 0xFF}});
  // A wireless M-Bus telegram from the test helper; channel 70 lies in 64..95, so it renders
  // through telegram_summary_text.
  const Tflash_bytes telegram = wmbusTelegram(7910, 12345678, 1, 7, 0x7A, {0x2A, 0, 0, 0, 0x04, 0x13, 1, 2, 3, 4});
  Tflash_bytes withRssi = telegram;
  withRssi.push_back(200);
  // Builds the expected line with the same summary function, so the check covers the framing: s,
  // channel id, summary and hexa of every telegram byte, an appended signal-strength byte
  // included.
  auto telegramLine = [](const Tflash_bytes& t) {
    Tmy_string summary;
    telegram_summary_text(summary, t.data(), t.size());
    return "    <a193 s=\"" + std::to_string(t.size() + 1) + "\" channel_id=\"70\"" + summary.c_str() +
           "          hexa=\"" + hex(t) + "\"/>";
  };
  // Channel 10 is outside the telegram range and keeps its bytes as hexa; channel 200 without
  // bytes gets no hexa attribute.
  expectRenderings({
      {"text channel: characters escaped", longRecord(193, text),
       "    <a193 s=\"9\" channel_id=\"50\" txt=\"A'&lt;b&gt;&amp;..\"\r\n v=\"41223C623E2601FF\"/>"},
      {"wireless M-Bus telegram", longRecord(193, concat({{70}, telegram})), telegramLine(telegram)},
      {"telegram with signal strength", longRecord(193, concat({{70}, withRssi})), telegramLine(withRssi)},
      {"other channel keeps its bytes", longRecord(193, {10, 1, 2}),
       "    <a193 s=\"3\" channel_id=\"10\" hexa=\"0102\"/>"},
      {"other channel without bytes", longRecord(193, {200}), "    <a193 s=\"1\" channel_id=\"200\"/>"},
  });
}

TEST(FlashParserRecord, ModeData) {
  // Mode data: channel 1, mode 3, the text, and a last byte ('\n') that stays out of txt and hexa.
  const Tflash_bytes text = concat({{1, 3}, bytesOf("F ok<1>"), {'\n'}});
  // Empty course and magnetic variation fields, as receivers send at rest.
  const std::string rmc = "$GPRMC,120000.00,A,4730.00000,N,00815.00000,W,10.0,,010319,,,A*00";
  // Mode 10 parses the RMC sentence: 4730.00000 N gives 47 + 30/60 = 47.5, 00815.00000 W gives -(8
  // + 15/60) = -8.25, speed 10.0 times 1.852 = 18.52, and the empty course gives heading 0. The
  // '\r' shows as '.' in txt and stays in hexa.
  const Tflash_bytes gps = concat({{2, 10}, bytesOf(rmc), {'\r', '\n'}});
  // Status V: no position attributes, and status="invalid".
  const std::string rmcVoid = "$GPRMC,120000.00,V,,,,,,,010319,,,N*00";
  const Tflash_bytes gpsVoid = concat({{2, 10}, bytesOf(rmcVoid), {'\r', '\n'}});
  // Too few comma fields for a position: no position attributes and no status attribute.
  const Tflash_bytes tooFewFields = concat({{2, 10}, bytesOf("$GPRMC,1,A,2"), {'\r', '\n'}});
  // The two bytes {1, 3} hold channel and mode only, too short for mode data, and fall back to s
  // and hexa.
  expectRenderings({
      {"text mode", longRecord(195, text),
       "    <a195 s=\"10\" channel_id=\"1\" mode_id=\"3\" txt=\"F ok&lt;1&gt;\"\r\n          hexa=\"46206F6B3C313E\""
       " error=\"0\"/>"},
      {"GPS position", longRecord(195, gps),
       "    <a195 s=\"" + std::to_string(gps.size()) + "\" channel_id=\"2\" mode_id=\"10\" txt=\"" + rmc +
           ".\"\r\n          hexa=\"" + hex(concat({bytesOf(rmc), {'\r'}})) +
           "\" error=\"1\" latitude=\"47.500000\" longitude=\"-8.250000\" speed=\"18.520000\" heading=\"0.000000\""
           " status=\"valid\"/>"},
      {"GPS without a fix", longRecord(195, gpsVoid),
       "    <a195 s=\"" + std::to_string(gpsVoid.size()) + "\" channel_id=\"2\" mode_id=\"10\" txt=\"" + rmcVoid +
           ".\"\r\n          hexa=\"" + hex(concat({bytesOf(rmcVoid), {'\r'}})) + "\" error=\"1\" status=\"invalid\"/>"},
      {"GPS sentence with too few fields", longRecord(195, tooFewFields),
       "    <a195 s=\"16\" channel_id=\"2\" mode_id=\"10\" txt=\"$GPRMC,1,A,2.\"\r\n          hexa=\"" +
           hex(bytesOf("$GPRMC,1,A,2\r")) + "\" error=\"1\"/>"},
      {"too short for mode data", longRecord(195, {1, 3}), "    <a195 s=\"2\" hexa=\"0103\"/>"},
  });
}

// Sensor data: a type byte, then blocks of id, 16-bit length and data.
Tflash_bytes sensorBlock(uint8_t id, const Tflash_bytes& data) {
  // Block length as two bytes, high byte first, as the sensor walk reads it.
  Tflash_bytes b = {id, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

TEST(FlashParserRecord, SensorModeData) {
  // Type 1 data: block 1 gives snr, block 5 counter; block 3 is a histogram with count 2 over
  // 900..1100, so bins are 100 wide starting at 900 and 1000; block 9 is a second histogram and
  // gets the _2 suffix on content and on each of its names.
  const Tflash_bytes pressure =
      concat({{1}, sensorBlock(1, u32(12345678)), sensorBlock(5, u32(99)),
              sensorBlock(3, concat({{0, 2}, f32(900), f32(1100), u32(5), u32(7)})),
              sensorBlock(9, concat({{0, 1}, f32(0), f32(100), u32(3)})), {'F'}});
  // Type 2 data: block 2 carries 16-bit values, four here, shown as v_0..v_3.
  const Tflash_bytes ultrasonic = concat({{2}, sensorBlock(1, u32(5)), sensorBlock(2, {0, 1, 0, 2, 0, 3, 0, 4}), {'F'}});
  // Block 8 holds average, deviation, min, max and a count; block 4's floats 20, 19, 20.5, 21
  // appear as temperature, temperature_min, temperature_avg and temperature_max.
  const Tflash_bytes stats = concat({{1}, sensorBlock(8, concat({f32(1.5f), f32(0.25f), f32(1), f32(2), u32(10)})),
                               sensorBlock(4, concat({f32(20), f32(19), f32(20.5f), f32(21)})), {'F'}});
  // Block 7: acquisition frequency 10, 16-bit count 2, a u32 timestamp 1000 also shown as ISO
  // text, then two floats with two decimals.
  const Tflash_bytes curve = concat({{1}, sensorBlock(7, concat({{10, 0, 2}, u32(1000), f32(1.5f), f32(2.5f)})), {'F'}});
  // A block whose length runs past the data ends the walk.
  const Tflash_bytes overrun = concat({{1}, sensorBlock(1, u32(7)), {5, 0, 100, 1, 2, 3, 4}});
  // The sensor bytes sit in mode 11 data on channel 0 with a last byte 'F'; s is the sensor size
  // plus those 3 bytes.
  auto record = [](const Tflash_bytes& sensor) { return longRecord(195, concat({{0, 11}, sensor, {'F'}})); };
  // hexa shows the sensor bytes without the trailing byte, and decoded attributes follow after a
  // CRLF and a tab.
  auto line = [](const Tflash_bytes& sensor, const std::string& attributes) {
    return "    <a195 s=\"" + std::to_string(sensor.size() + 3) + "\" channel_id=\"0\" mode_id=\"11\"          hexa=\"" +
           hex(sensor) + "\" error=\"1\"\r\n\t" + attributes + "/>";
  };
  // Sensor data under 8 bytes decodes nothing, so the attribute text is empty.
  expectRenderings({
      {"pressure logger, two histograms keep unique names", record(pressure),
       line(pressure,
            " type=\"korvalune.pressure_logger\" snr=\"12345678\" counter=\"99\" content=\"p0_histo\""
            "\r\n\t\t p_000=\"900.00\" nbr_000=\"5\" p_001=\"1000.00\" nbr_001=\"7\" content_2=\"p1_histo\""
            "\r\n\t\t p_000_2=\"0.00\" nbr_000_2=\"3\"")},
      {"statistics and temperatures", record(stats),
       line(stats,
            " type=\"korvalune.pressure_logger\"\r\n\t\t statistics2_avg=\"1.500000\"\r\n\t\t statistics2_dev=\"0.250000\""
            "\r\n\t\t statistics2_min=\"1.000000\"\r\n\t\t statistics2_max=\"2.000000\"\r\n\t\t statistics2_n=\"10\""
            "\r\n\t\t temperature=\"20.000000\"\r\n\t\t temperature_avg=\"20.500000\"\r\n\t\t temperature_min=\"19.000000\""
            "\r\n\t\t temperature_max=\"21.000000\"")},
      {"pressure curve", record(curve),
       line(curve, " type=\"korvalune.pressure_logger\" content=\"p0_curve\" count=\"2\" acq_freq=\"10\" timestamp=\"1000\""
                   " timestamp_iso=\"" + iso(1000) + "\" \r\n\t\t v_0=\"1.50\" v_1=\"2.50\"")},
      {"ultrasonic sensor", record(ultrasonic),
       line(ultrasonic, " type=\"korvalune.ultrasonic_sensor\" snr=\"5\" content=\"curve\" nbr_of_values=\"4\""
                        "\r\n\t\t v_0=\"1\" v_1=\"2\" v_2=\"3\" v_3=\"4\"")},
      {"block running past the data", record(overrun), line(overrun, " type=\"korvalune.pressure_logger\" snr=\"7\"")},
      {"data shorter than 8 bytes", record({1, 5, 0, 1}), line({1, 5, 0, 1}, "")},
  });
}

TEST(FlashParserRecord, MbusFrameRecords) {
  // A fixed seed gives the same random frame on every run.
  Tflash_random rnd(7);
  const Tflash_bytes frame = randomMbusFrame(rnd);
  mbus_data decoded;
  decode_mbus(decoded, frame.data(), frame.size());
  Tmy_string rendered;
  render_mbus(rendered, decoded);
  // Mode 1 keeps the frame raw; snr is the BCD number read low byte first from frame byte 7 on.
  const Tflash_bytes raw = concat({{3, 1}, frame, {'E'}});
  // Mode 0 must equal render_mbus of decode_mbus; a raw payload of 1 byte is too short for a
  // serial number and shows no snr.
  expectRenderings({
      {"decoded frame (mode 0)", longRecord(196, concat({{1, 0}, frame, {'F'}})),
       "    <a196 s=\"" + std::to_string(frame.size() + 3) + "\" channel_id=\"1\" mode_id=\"0\" error=\"0\"" +
           rendered.c_str() + "/>"},
      {"raw frame (mode 1) with its serial number", longRecord(196, raw),
       "    <a196 s=\"" + std::to_string(raw.size()) + "\" channel_id=\"3\" mode_id=\"1\" error=\"1\" snr=\"" +
           std::to_string(bcdToIntLE(frame.data() + 7)) + "\" txt=\"" + charText(frame) +
           "\"\r\n          hexa=\"" + hex(frame) + "\"/>"},
      {"raw data too short for a serial number", longRecord(196, {3, 1, 0x41, 'F'}),
       "    <a196 s=\"4\" channel_id=\"3\" mode_id=\"1\" error=\"0\" txt=\"A\"\r\n          hexa=\"41\"/>"},
  });
  // Frames read in one go: the decoder reads the first 270 bytes, the
  // record still shows every byte.
  const Tflash_bytes several = concat({frame, frame, frame, frame});
  // Four frames exceed kMbusMaxFrame, so the decoder sees only the start, while txt and hexa must
  // still cover every byte.
  ASSERT_GT(several.size(), kMbusMaxFrame);
  const std::string line = render(longRecord(196, concat({{1, 0}, several, {'F'}})));
  EXPECT_NE(line.find(" txt=\"" + charText(several) + "\"\r\n          hexa=\"" + hex(several) + "\""), std::string::npos)
      << line;
  EXPECT_TRUE(parsesAsXml("<DATA>" + line + "</DATA>"));
}

TEST(FlashParserRecord, CrcProtectedRecords) {
  Tflash_bytes good199;
  // appendCrcLongRecord adds a CRC16 Modbus over the bytes before it; crc199 recomputes it for the
  // expected attributes.
  appendCrcLongRecord(good199, 199, concat({{1, 3}, bytesOf("Fok")}));
  const uint16_t crc199 = crc16Modbus(good199.data(), good199.size() - 2);
  Tflash_bytes bad199 = good199;
  // Flipping the last byte changes the stored CRC's high byte, so crc shows crc199 ^ 0xFF00 while
  // crc_calculated stays crc199.
  bad199.back() ^= 0xFF;
  char crcText[64];
  std::snprintf(crcText, sizeof crcText, " crc=\"%04X\" crc_calculated=\"%04X\"", crc199, crc199);
  char badText[64];
  std::snprintf(badText, sizeof badText, " crc=\"%04X\" crc_calculated=\"%04X\"", crc199 ^ 0xFF00, crc199);

  Tflash_bytes split;
  // {1, 2, 0xFF}: channel 1, mode 2, and 0xFF, shown as split_index 127 and last=1.
  appendCrcLongRecord(split, 200, concat({{1, 2, 0xFF}, bytesOf("end"), {'F'}}));
  const uint16_t crc200 = crc16Modbus(split.data(), split.size() - 2);
  char splitCrc[64];
  std::snprintf(splitCrc, sizeof splitCrc, " crc=\"%04X\" crc_calculated=\"%04X\"", crc200, crc200);

  // The expected txt and hexa of record 199 end with the byte at size - 2, as the rendering takes
  // it; a wrong CRC still renders the content, with both CRC values shown.
  expectRenderings({
      {"mode data with a good CRC", good199,
       "    <a199 s=\"7\" channel_id=\"1\" mode_id=\"3\" txt=\"Fok" + charText({good199[good199.size() - 2]}) +
           "\"\r\n          hexa=\"466F6B" + hex({good199[good199.size() - 2]}) + "\"" + crcText + " error=\"0\"/>"},
      {"mode data with a wrong CRC shows both", bad199,
       "    <a199 s=\"7\" channel_id=\"1\" mode_id=\"3\" txt=\"Fok" + charText({bad199[bad199.size() - 2]}) +
           "\"\r\n          hexa=\"466F6B" + hex({bad199[bad199.size() - 2]}) + "\"" + badText + " error=\"0\"/>"},
      {"last part of split data", split,
       "    <a200 s=\"9\" channel_id=\"1\" mode_id=\"2\" split_index=\"127\" last=\"1\" txt=\"endF\"\r\n" +
           std::string(splitCrc) + " error=\"0\"          hexa=\"656E6446\"/>"},
  });
}

TEST(FlashParserRecord, CrcWrapperIsCheckedAndUnwrapped) {
  Tflash_bytes wrappedValue;
  // appendCrcWrapper wraps a whole record in code 198 with a CRC; a good check renders the carried
  // record instead, with crc="ok" on value records and none on the short record.
  appendCrcWrapper(wrappedValue, floatRecord(144, 21.5f));
  Tflash_bytes wrappedTime;
  appendCrcWrapper(wrappedTime, valueRecord(128, 1000));
  Tflash_bytes wrappedShort;
  appendCrcWrapper(wrappedShort, shortRecord(17, concat({f32(1), f32(2)})));
  // wrongCrc fails the check and wrongLength has one byte more than its length field, so both
  // render the wrapper itself: s="7" for the 5-byte value record and its 2 CRC bytes, hexa of
  // those 7 bytes.
  Tflash_bytes wrongCrc = wrappedValue;
  wrongCrc.back() ^= 0x01;
  Tflash_bytes wrongLength = wrappedValue;
  wrongLength.push_back(0);
  expectRenderings({
      {"value with a good CRC", wrappedValue, "    <a144 v=\"21.500\" crc=\"ok\"/>"},
      {"time with a good CRC", wrappedTime, "<time v=\"1000\" iso=\"" + iso(1000) + "\"  crc=\"ok\">"},
      {"short record with a good CRC", wrappedShort, "    <a17 off=\"1.00\" on=\"2.00\"/>"},
      {"wrong CRC: the wrapper itself", wrongCrc, "    <a198 s=\"7\" hexa=\"" + hex(Tflash_bytes(wrongCrc.begin() + 3, wrongCrc.end())) + "\"/>"},
      {"length field not matching the buffer", wrongLength,
       "    <a198 s=\"7\" hexa=\"" + hex(Tflash_bytes(wrongLength.begin() + 3, wrongLength.end() - 1)) + "\"/>"},
  });
}

TEST(FlashParserRecord, LengthsAreCutToTheBytesPresentAndShortBuffersRenderNothing) {
  // Codes 0xC5 (197) and 5 have no layout, so their cut data show in generic form with s counting
  // only the bytes present; buffers too short for their class, and end, erased and invalid codes,
  // render "".
  expectRenderings({
      {"long record announcing 16 bytes", {0xC5, 0x00, 0x10, 0xAB, 0xCD}, "    <a197 s=\"2\" hexa=\"ABCD\"/>"},
      {"long record of length 0 (65536)", {0xC5, 0x00, 0x00, 0xAB}, "    <a197 s=\"1\" hexa=\"AB\"/>"},
      {"short record announcing 16 bytes", {0x05, 0x10, 0x01, 0x02}, "    <a5 s=\"2\" v=\"0102\"/>"},
      {"short record of length 0 (256)", {0x05, 0x00, 0x01}, "    <a5 s=\"1\" v=\"01\"/>"},
      {"empty", {}, ""},
      {"one byte", {0x89}, ""},
      {"value record of 4 bytes", {0x89, 0, 0, 1}, ""},
      {"short record without data", {0x05, 0x01}, ""},
      {"long record without data", {0xC5, 0x00, 0x01}, ""},
      {"end code", {0x00, 0x00, 0x00}, ""},
      {"erased code", {0xFF, 0xFF, 0xFF}, ""},
      {"invalid code", {0xE5, 0x01, 0x02}, ""},
  });
  Tflash_parser parser;
  // out starts non-empty to show that a null record clears it rather than leaving old text.
  Tmy_string out("old");
  parser.parse_record(out, nullptr, 5);
  EXPECT_STREQ(out.c_str(), "");
}

TEST(FlashParserRecord, ValueObserverSeesEveryValueRecord) {
  Tflash_parser parser;
  std::vector<std::pair<uint8_t, uint32_t>> seen;
  // The observer records every call in order.
  parser.set_value_observer([&](uint8_t code, uint32_t raw) { seen.emplace_back(code, raw); });
  Tmy_string out;
  const Tflash_bytes value = valueRecord(137, 42);
  parser.parse_record(out, value.data(), value.size());
  Tflash_bytes wrapped;
  // The value inside a good CRC wrapper is reported with its own code 160; record 5 is not a value
  // record and adds nothing.
  appendCrcWrapper(wrapped, valueRecord(160, 0x40533333));
  parser.parse_record(out, wrapped.data(), wrapped.size());
  const Tflash_bytes notValue = shortRecord(5, {1});
  parser.parse_record(out, notValue.data(), notValue.size());
  EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint32_t>>{{137, 42}, {160, 0x40533333}}));

  // In a file: records outside a time block are not written but still seen.
  seen.clear();
  // 137 comes before the first time record and 167 after record 64 closed the block; neither is
  // written but both are reported, and last_time keeps the value of record 128.
  measures(concat({valueRecord(137, 1), valueRecord(128, 100), valueRecord(166, 2),
                                            shortRecord(64, concat({u32(0), {0}})), valueRecord(167, 3)}),
                                    &parser);
  EXPECT_EQ(seen, (std::vector<std::pair<uint8_t, uint32_t>>{{137, 1}, {128, 100}, {166, 2}, {167, 3}}));
  EXPECT_EQ(parser.last_time(), 100u);
}

// ---------------------------------------------------------------------------
// Record streams
// ---------------------------------------------------------------------------

struct Tstream_case {
  // body is compared exactly; log names one end line that must appear, and an empty log means no
  // "element @pos" line at all.
  const char* name;
  Tflash_bytes stream;
  std::string body;  // expected text between <DATA> and </DATA>
  std::string log;   // a log line expected ("" for none of the end lines)
};

TEST(FlashParserStream, BodiesAndEndConditions) {
  // Opening lines of time blocks at 100 and 200.
  const std::string t1 = "<time v=\"100\" iso=\"" + iso(100) + "\"  >";
  const std::string t2 = "<time v=\"200\" iso=\"" + iso(200) + "\"  >";
  // 256 data bytes for a short record whose length byte 0 means 256.
  const Tflash_bytes big(256, 0xAB);
  // @pos follows the code byte: after a 5-byte time record an invalid code at offset 5 logs 6, and
  // after 2 header and 256 data bytes the erased code at 258 logs 259. Record 64 closes the block,
  // so 137 and 17 after it leave empty lines while code 5 still renders. Truncation counts include
  // the header: length 0x0100 needs 256 + 3 = 259 bytes, 13 present.
  const std::vector<Tstream_case> cases = {
      {"erased flash right away", {0xFF, 0xFF}, "", "END (FF) element @pos 1"},
      {"end code", {0x00, 0x89}, "", "END (00) element @pos 1"},
      {"invalid code", concat({valueRecord(128, 100), {0xE7}}), t1 + "\r\n</time>\r\n", "UNKNOWN element @pos 6"},
      {"end of the file without an end code", valueRecord(128, 100), t1 + "\r\n</time>\r\n", ""},
      {"value before the first time record: empty line", concat({valueRecord(137, 5), {0xFF}}), "\r\n",
       "END (FF) element @pos 6"},
      {"empty time block", concat({valueRecord(128, 100), valueRecord(128, 200)}),
       t1 + "\r\n</time>\r\n" + t2 + "\r\n</time>\r\n", ""},
      {"measurement in a block", concat({valueRecord(128, 100), valueRecord(163, 0x13)}),
       t1 + "\r\n    <a163 v=\"19\" power_loss=\"power lost\" pulse3=\"0\" pulse2=\"0\" pulse1=\"1\" pulse0=\"1\" />\r\n"
            "</time>\r\n",
       ""},
      {"record 64 closes the block",
       concat({valueRecord(128, 100), valueRecord(137, 1), shortRecord(64, concat({u32(50), {1}})),
               valueRecord(137, 2), shortRecord(17, Tflash_bytes(8, 0)), shortRecord(5, {9})}),
       t1 + "\r\n    <a137 v=\"1\" />\r\n</time>\r\n<timestamp_info information=\"fast\" timestamp=\"50\"/>\r\n\r\n\r\n"
            "    <a5 s=\"1\" v=\"09\"/>\r\n",
       ""},
      {"records written outside a block", concat({shortRecord(24, {1, 0, 7}), longRecord(0xC5, {1})}),
       "    <a24 s=\"3\" v=\"010007\"/>\r\n    <a197 s=\"1\" hexa=\"01\"/>\r\n", ""},
      {"short length 0 carries 256 bytes", concat({{0x05, 0x00}, big, {0xFF}}),
       "    <a5 s=\"256\" v=\"" + hex(big) + "\"/>\r\n", "END (FF) element @pos 259"},
      {"truncated value record", concat({valueRecord(128, 100), {0x89, 0, 0}}), t1 + "\r\n</time>\r\n",
       "TRUNCATED element 137 @pos 6: 3 of 5 bytes present"},
      {"truncated length field", {0xC5, 0x00}, "", "TRUNCATED element 197 @pos 1: 2 of 3 bytes present"},
      {"truncated long record", concat({{0xC5, 0x01, 0x00}, Tflash_bytes(10, 1)}), "",
       "TRUNCATED element 197 @pos 1: 13 of 259 bytes present"},
      {"truncated short record", {0x05, 0x04, 1, 2}, "", "TRUNCATED element 5 @pos 1: 4 of 6 bytes present"},
  };
  for (const Tstream_case& c : cases) {
    // A capture per case, so one case's log lines cannot satisfy or fail the next case's check.
    Tlog_capture log;
    const std::string text = measures(c.stream);
    EXPECT_EQ(body(text), c.body) << c.name;
    if (!c.log.empty()) {
      EXPECT_TRUE(log.contains(c.log)) << c.name << ": expected log line " << c.log;
    } else {
      EXPECT_FALSE(log.contains("element @pos")) << c.name;
    }
    EXPECT_TRUE(parsesAsXml(text)) << c.name;
  }
}

TEST(FlashParserStream, LongLengthZeroCarries65536Bytes) {
  Tflash_bytes data(65536);
  // Data bytes k * 7 kept to 8 bits vary along the record, so an offset slip shows up in the hex
  // text.
  for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k * 7);
  // Length 0 must take all 65536 bytes, so the time record after them opens a new line instead of
  // being read as data.
  const Tflash_bytes stream = concat({{0xC5, 0x00, 0x00}, data, valueRecord(128, 100)});
  const std::string text = body(measures(stream));
  const std::string first = "    <a197 s=\"65536\" hexa=\"" + hex(data) + "\"/>\r\n";
  ASSERT_EQ(text.substr(0, first.size()), first);
  EXPECT_EQ(text.substr(first.size(), 9), "<time v=\"");
}

TEST(FlashParserStream, HeaderAndFileHead) {
  const uint32_t stamp = 1551441600;
  // downloadHeader builds the header element; the single 0xFF after it ends the stream at once,
  // leaving DATA empty.
  const Tflash_bytes file = concat({bytesOf(downloadHeader(stamp, 4321, 4096, 1, "80ABCDEF01")), {0xFF}});
  // The expected date uses local standard time, as the header documents for the download date.
  const Tcalendar date = unixToCalendar(stamp, Tcalendar_mode::kLocalStandard);
  char head[512];
  // next_download_address is download_address plus download_size: 4096 + 1 = 4097.
  std::snprintf(head, sizeof head,
                "<?xml version='1.0' encoding='utf-8' ?>\r\n<FLASH_CONTENT>\r\n    <DOWNLOAD timestamp=\"%u\" "
                "year=\"%04d\" month=\"%02d\" day=\"%02d\" hour=\"%02d\" minute=\"%02d\" seconds=\"%02d\" "
                "station_id=\"4321\" download_address=\"4096\" download_size=\"1\" next_download_address=\"4097\"/>\r\n"
                "<DATA>\r\n</DATA>\r\n</FLASH_CONTENT>\r\n",
                stamp, date.year, date.month, date.day, date.hour, date.minute, date.second);
  Tlog_capture log;
  Tflash_parser parser;
  std::string text;
  ASSERT_EQ(parser.decode_download_image(file.data(), file.size(), text), Tflash_parser::Tresult::kOk);
  EXPECT_EQ(text, head);
  // The erased code is the file's last byte, so @pos equals the file size.
  EXPECT_TRUE(log.contains("END (FF) element @pos " + std::to_string(file.size())));
  EXPECT_EQ(parser.station_id(), 4321u);
  EXPECT_EQ(parser.download_address(), 4096u);
  EXPECT_EQ(parser.download_size(), 1u);
  EXPECT_EQ(parser.timestamp(), stamp);
}

// ---------------------------------------------------------------------------
// Download files
// ---------------------------------------------------------------------------

std::string measuresName(uint32_t station, uint32_t stamp) {
  // Mirrors the name rule: station id as 8 digits, then the timestamp's local standard date and
  // time without separators.
  const Tcalendar d = unixToCalendar(stamp, Tcalendar_mode::kLocalStandard);
  char name[64];
  std::snprintf(name, sizeof name, "measures_%08u_%04d%02d%02d%02d%02d%02d.xml", station, d.year, d.month, d.day,
                d.hour, d.minute, d.second);
  return name;
}

TEST(FlashParserFile, WritesTheMeasuresFileAndReturnsItsPath) {
  TtempDir dir;
  Tflash_generator_options options;
  options.size = 8192;
  const Tflash_bytes flash = generateFlash(options);
  // Station 77 and address 0 in front of generated flash of the given size.
  const Tflash_bytes file = downloadFile(1551441600, 77, 0, flash);
  writeFile(dir.file("download.bin"), file);

  Tflash_parser parser;
  char out[600];
  // out has room for the path; the file written must equal, byte for byte, the in-memory decoding
  // of the same image.
  ASSERT_EQ(parser.parse_download_file(dir.path().c_str(), dir.file("download.bin").c_str(), out, sizeof out), 0);
  EXPECT_EQ(std::string(out), dir.file(measuresName(77, 1551441600)));
  std::string expected;
  Tflash_parser memory;
  memory.decode_download_image(file.data(), file.size(), expected);
  EXPECT_EQ(readFile(out), expected);
  EXPECT_TRUE(parsesAsXml(expected));
}

TEST(FlashParserFile, FailuresReturnOne) {
  TtempDir dir;
  // Starts with '<' but holds no '>', so the header is refused.
  writeFile(dir.file("no_end.bin"), bytesOf("<DOWNLOAD timestamp=\"1\" "));
  // "<<>" holds a '>' but is no element.
  writeFile(dir.file("not_xml.bin"), concat({bytesOf("<<>"), {0xFF}}));
  // A valid header, so only directory and buffer size decide those cases.
  writeFile(dir.file("good.bin"), concat({bytesOf(downloadHeader(1, 2, 3, 4, "")), {0xFF}}));
  const struct {
    const char* name;
    std::string directory;
    std::string file;
    size_t outSize;
    Tflash_parser::Tresult result;
  } cases[] = {
      {"download file missing", dir.path(), dir.file("missing.bin"), 600, Tflash_parser::Tresult::kInputUnreadable},
      {"header without its end", dir.path(), dir.file("no_end.bin"), 600, Tflash_parser::Tresult::kHeaderRefused},
      {"header that is no element", dir.path(), dir.file("not_xml.bin"), 600, Tflash_parser::Tresult::kHeaderRefused},
      {"data folder missing", dir.file("nowhere"), dir.file("good.bin"), 600, Tflash_parser::Tresult::kOutputFailed},
      {"data folder path too long", std::string(600, 'x'), dir.file("good.bin"), 600,
       Tflash_parser::Tresult::kOutputFailed},
      {"out buffer too small", dir.path(), dir.file("good.bin"), 10, Tflash_parser::Tresult::kOk},
  };
  for (const auto& c : cases) {
    Tlog_capture log;
    Tflash_parser parser;
    // out starts non-empty so the test sees it emptied on every failure.
    char out[600] = "stale";
    EXPECT_EQ(parser.parse_download_file(c.directory.c_str(), c.file.c_str(), out, c.outSize), 1) << c.name;
    EXPECT_STREQ(out, "") << c.name;
    EXPECT_TRUE(log.contains("ERROR : ")) << c.name;
    std::string path = "stale";
    EXPECT_EQ(parser.decode_download_file(c.directory.c_str(), c.file.c_str(), path), c.result) << c.name;
    // path is empty exactly when the detailed result is not kOk.
    EXPECT_EQ(path.empty(), c.result != Tflash_parser::Tresult::kOk) << c.name;
  }
}

TEST(FlashParserFile, FileWithoutHeaderHasZeroHeaderFields) {
  TtempDir dir;
  // The first byte is a value record code, not '<', so every header field is 0 and the name uses
  // station 0 and timestamp 0.
  writeFile(dir.file("raw.bin"), concat({valueRecord(128, 1000), floatRecord(144, 20.0f), {0xFF}}));
  Tflash_parser parser;
  std::string path;
  ASSERT_EQ(parser.decode_download_file(dir.path().c_str(), dir.file("raw.bin").c_str(), path),
            Tflash_parser::Tresult::kOk);
  EXPECT_EQ(path, dir.file(measuresName(0, 0)));
  const std::string text = readFile(path);
  EXPECT_NE(text.find("station_id=\"0\" download_address=\"0\" download_size=\"0\" next_download_address=\"0\"/>"),
            std::string::npos);
  EXPECT_NE(text.find("    <a144 v=\"20.000\" />\r\n</time>\r\n</DATA>"), std::string::npos);
}

// A status text that makes the header longer than 255 characters must not
// make the download unreadable.
TEST(FlashParserFile, LongHeaderIsReadWhole) {
  // 300 characters of status push the header past 255 characters.
  const std::string status(300, 'A');
  const Tflash_bytes file = concat({bytesOf(downloadHeader(1551441600, 99, 16, 5, status.c_str())), valueRecord(128, 7)});
  ASSERT_GT(downloadHeader(1551441600, 99, 16, 5, status.c_str()).size(), 255u);
  Tflash_parser parser;
  std::string text;
  ASSERT_EQ(parser.decode_download_image(file.data(), file.size(), text), Tflash_parser::Tresult::kOk);
  EXPECT_EQ(parser.station_id(), 99u);
  // 16 + 5 = 21 shows the fields after the long status were read.
  EXPECT_NE(text.find("next_download_address=\"21\"/>"), std::string::npos);
  EXPECT_NE(text.find("<time v=\"7\""), std::string::npos);
}

// Header numbers of 2^31 or more are written unsigned and read back as
// themselves, also from a header that a signed writer made negative.
TEST(FlashParserFile, LargeStationIdIsWrittenAndReadUnsigned) {
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"unsigned header", "<DOWNLOAD timestamp=\"0\" station_id=\"3000000000\"/>"},
      {"header written signed", "<DOWNLOAD timestamp=\"0\" station_id=\"-1294967296\"/>"},
  };
  for (const auto& c : cases) {
    TtempDir dir;
    writeFile(dir.file("download.bin"), concat({bytesOf(c.header), valueRecord(128, 60), {0xFF}}));
    Tflash_parser parser;
    std::string path;
    ASSERT_EQ(parser.decode_download_file(dir.path().c_str(), dir.file("download.bin").c_str(), path),
              Tflash_parser::Tresult::kOk)
        << c.name;
    EXPECT_EQ(parser.station_id(), 3000000000u) << c.name;
    EXPECT_EQ(path, dir.file(measuresName(3000000000u, 0))) << c.name;
    const std::string text = readFile(path);
    EXPECT_NE(text.find(" station_id=\"3000000000\" "), std::string::npos) << c.name;
    EXPECT_TRUE(parsesAsXml(text)) << c.name;
    // Reading the written file back with Txml_parser must give the same unsigned station id.
    Txml_parser reader;
    ASSERT_EQ(reader.load_measures(path.c_str()), 0) << c.name;
    EXPECT_EQ(reader.station_id(), 3000000000u) << c.name;
  }
  // Addresses and sizes of 2^31 or more likewise.
  const Tflash_bytes file = concat({bytesOf(downloadHeader(4000000000u, 4294967295u, 2147483648u, 16, "")), {0xFF}});
  std::string text;
  Tflash_parser parser;
  ASSERT_EQ(parser.decode_download_image(file.data(), file.size(), text), Tflash_parser::Tresult::kOk);
  EXPECT_NE(text.find("<DOWNLOAD timestamp=\"4000000000\" "), std::string::npos);
  EXPECT_NE(text.find(" station_id=\"4294967295\" download_address=\"2147483648\" download_size=\"16\""
                      " next_download_address=\"2147483664\"/>"),
            std::string::npos)
      << text;
}

// Every measures file made from the flash generator's contents is XML 1.0
// character by character (meter index records carry NUL-padded serial
// numbers, telegrams and frames arbitrary bytes).
TEST(FlashParserFile, GeneratedDownloadsGiveXml10MeasuresFiles) {
  TtempDir dir;
  // seed % 3 and seed % 4 switch wired and wireless M-Bus off for some seeds, so files with and
  // without them are covered; each file must hold a meter index row.
  for (uint64_t seed = 1; seed <= 12; ++seed) {
    Tflash_generator_options options;
    options.seed = seed;
    options.size = 16 * 1024;
    options.mbus = seed % 3 != 0;
    options.wireless = seed % 4 != 0;
    writeFile(dir.file("download.bin"), downloadFile(1551441600 + static_cast<uint32_t>(seed), 3000000000u + seed, 0,
                                                     generateFlash(options)));
    Tflash_parser parser;
    std::string path;
    ASSERT_EQ(parser.decode_download_file(dir.path().c_str(), dir.file("download.bin").c_str(), path),
              Tflash_parser::Tresult::kOk);
    const std::string text = readFile(path);
    EXPECT_NE(text.find("<a192 "), std::string::npos) << "seed " << seed;
    EXPECT_TRUE(parsesAsXml(text)) << "seed " << seed;
  }
}

// ---------------------------------------------------------------------------
// Measures texts that must not change, and the local zone
// ---------------------------------------------------------------------------

// Sets the process's time zone for the life of the object.
class Tzone {
 public:
  explicit Tzone(const char* zone) {
    // getenv's string is copied into previous_ before TZ changes, since a later setenv may
    // overwrite it.
    const char* previous = std::getenv("TZ");
    had_ = previous != nullptr;
    if (had_) previous_ = previous;
    set(zone);
  }
  ~Tzone() {
    // Restores the earlier TZ or removes it, then tzset makes the C library read TZ again.
    if (had_) {
      setenv("TZ", previous_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  Tzone(const Tzone&) = delete;
  Tzone& operator=(const Tzone&) = delete;

  void set(const char* zone) {
    setenv("TZ", zone, 1);
    // tzset after each change makes time conversions see the new zone at once.
    tzset();
  }

 private:
  bool had_ = false;      // TZ was set before
  std::string previous_;  // its value then
};

uint64_t fnv1a(const std::string& text) {
  // 64-bit FNV-1a: XOR each byte into the hash, then multiply by the FNV prime, starting from the
  // offset basis.
  uint64_t h = 1469598103934665603ull;
  for (const unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Generated downloads whose measures texts were taken from the decoder
// before its strings, formatter and renderings were made faster: the same
// bytes must come out. Their blocks start 3 h before daylight saving began
// in Europe (2019-03-31 01:00 UTC), one every 15 minutes, and two of the
// zones have daylight saving.
TEST(FlashParserStream, GeneratedDownloadsDecodeToTheSameTextAsBefore) {
  struct Tcase {
    uint64_t seed;
    size_t size;
    uint8_t fill;
    const char* zone;
    size_t length;  // bytes of the measures text
    uint64_t hash;  // its FNV-1a hash
  };
  // Each row pins the byte count and hash of one measures text decoded under zone; a change of any
  // byte changes the hash.
  const Tcase cases[] = {
      {2019, 262144, 0xFF, "UTC0", 1545542, 0xA4C056D4D1095183ull},
      {7, 65536, 0x00, "UTC0", 380101, 0xD0697EFDB7B359BDull},
      {11, 98304, 0xFF, "CET-1CEST,M3.5.0,M10.5.0/3", 578669, 0x4E6F7730C1201556ull},
      {12, 65536, 0xFF, "EST5EDT,M3.2.0,M11.1.0", 392486, 0x889D93398CFA53FAull},
  };
  Tlog_capture log;
  for (const Tcase& c : cases) {
    Tzone zone(c.zone);
    Tflash_generator_options options;
    options.seed = c.seed;
    options.size = c.size;
    options.fill = c.fill;
    // Blocks start 3 hours before the given instant, one every 900 seconds.
    options.start_time = 1553994000 - 3 * 3600;
    options.interval = 900;
    const Tflash_bytes file = downloadFile(1551441600, 4711, 0, generateFlash(options));
    Tflash_parser parser;
    std::string text;
    ASSERT_EQ(parser.decode_download_image(file.data(), file.size(), text), Tflash_parser::Tresult::kOk);
    EXPECT_EQ(text.size(), c.length) << "seed " << c.seed;
    EXPECT_EQ(fnv1a(text), c.hash) << "seed " << c.seed;
  }
}

// Times are shown in local standard time: the zone's standard offset, the
// same before and after a daylight saving change inside one file. The
// offset is looked up for each file, so a parser follows a change of the
// zone between two files.
TEST(FlashParserStream, TimesUseTheZonesStandardOffsetLookedUpPerFile) {
  const uint32_t beforeChange = 1553994000 - 1800;  // 2019-03-31 00:30 UTC, winter time in Europe
  const uint32_t afterChange = 1553994000 + 1800;   // 01:30 UTC, summer time
  const Tflash_bytes stream = concat({valueRecord(128, beforeChange), valueRecord(128, afterChange), {0xFF}});
  Tlog_capture log;
  Tzone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  Tflash_parser parser;
  // Under CET the standard offset +01:00 holds on both sides of the change, so 01:30 UTC shows as
  // 02:30+01:00 rather than in summer time.
  const std::string winter = body(measures(stream, &parser));
  EXPECT_NE(winter.find("iso=\"2019-03-31T01:30:00+01:00\""), std::string::npos) << winter;
  EXPECT_NE(winter.find("iso=\"2019-03-31T02:30:00+01:00\""), std::string::npos) << winter;

  // The same parser after the zone change must use the new standard offset: 00:30 UTC becomes
  // 19:30 the day before at -05:00.
  zone.set("EST5EDT,M3.2.0,M11.1.0");
  const std::string eastern = body(measures(stream, &parser));
  EXPECT_NE(eastern.find("iso=\"2019-03-30T19:30:00-05:00\""), std::string::npos) << eastern;

  // A single record looks the zone up as well.
  zone.set("UTC0");
  Tmy_string line;
  const Tflash_bytes record = valueRecord(128, afterChange);
  parser.parse_record(line, record.data(), record.size());
  EXPECT_NE(std::string(line.c_str()).find("iso=\"2019-03-31T01:30:00+00:00\""), std::string::npos) << line.c_str();
}

// ---------------------------------------------------------------------------
// Real M-Bus frames inside flash records
// ---------------------------------------------------------------------------

std::vector<std::pair<std::string, Tflash_bytes>> mbusFrames() {
  std::vector<std::pair<std::string, Tflash_bytes>> frames;
  // The root comes from a build definition; a folder that does not exist yields no entries,
  // because the error_code form of directory_iterator reports instead of throwing.
  const fs::path root = fs::path(LUMEDA_SHARED_DIR) / "testdata" / "mbus";
  for (const char* folder : {"frames", "error-frames", "unsupported-frames"}) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root / folder, error)) {
      // Only .hex files count; each is read as text and turned into bytes as bytes() does.
      if (entry.path().extension() != ".hex") continue;
      const std::string text = readFile(entry.path().string());
      Tflash_bytes bytes(text.size() / 2 + 1);
      bytes.resize(hexToBytes(bytes.data(), text.c_str(), bytes.size()));
      frames.emplace_back(entry.path().filename().string(), bytes);
    }
  }
  return frames;
}

TEST(FlashParserMbus, RealFramesRenderInsideRecord196) {
  const auto frames = mbusFrames();
  // More than 50 frames are required, so missing test data fails here rather than passing with an
  // empty loop.
  ASSERT_GT(frames.size(), 50u);
  for (const auto& [name, frame] : frames) {
    mbus_data decoded;
    decode_mbus(decoded, frame.data(), frame.size());
    Tmy_string rendered;
    render_mbus(rendered, decoded);
    const Tflash_bytes record = longRecord(196, concat({{1, 0}, frame, {'F'}}));
    const std::string line = render(record);
    EXPECT_EQ(line, "    <a196 s=\"" + std::to_string(frame.size() + 3) + "\" channel_id=\"1\" mode_id=\"0\" error=\"0\"" +
                        rendered.c_str() + "/>")
        << name;
    // The frame is also rendered raw (mode 1), and both rows together must form one XML document.
    const std::string document = "<DATA>" + line + render(longRecord(196, concat({{1, 1}, frame, {'F'}}))) + "</DATA>";
    EXPECT_TRUE(parsesAsXml(document)) << name;
  }
}

// ---------------------------------------------------------------------------
// Generated content: round trip through the measures reader, fuzzing
// ---------------------------------------------------------------------------

// The slots a data set should hold after reading the records of one block.
struct Texpected_set {
  // slots and values mirror the data set's named and value slots; the decimals arrays tell
  // compareSlot how each value was written.
  uint32_t time = 0;
  Tslot slots[kNamedSlotCount];
  Tslot values[kValueSlotCount];
  int decimals[kValueSlotCount] = {};   // decimals the value was written with (-1: exact)
  int namedDecimals[kNamedSlotCount] = {};
  std::vector<std::string> rawdata;
};

// Decimals of a value record's text, -1 for integers and hex.
int valueDecimals(uint8_t code) {
  // Must match the decimals the parser writes per value code; codes not listed are integers or
  // hex.
  switch (code) {
    case 144: case 161: case 162: case 178: case 179: case 180: return 3;
    case 164: case 181: return 4;
    case 169: case 170: case 176: case 183: case 184: return 5;
    case 145: case 146: case 147: case 148: case 149: case 150: case 151: case 152:
    case 153: case 154: case 155: case 158: case 159: case 160: case 165: case 182: return 2;
    default: return -1;
  }
}

// A float from the 4 bytes at offset at.
float floatAt(const Tflash_bytes& d, size_t at) { return readFloatBE(d.data() + at, 4); }

void setReal(Tslot& slot, double value) {
  slot.value = value;
  slot.valid = 1;
}

void setRaw(Tslot& slot, int32_t raw) {
  slot.raw = raw;
  slot.valid = 1;
}

// Applies one generated record to the expectation, reading its bytes
// independently of the parser's code.
void expectRecord(Texpected_set& set, const Tflash_record& r) {
  const Tflash_bytes& d = r.data;
  // Value codes except 128, 129 and 130 go to values[code - 128].
  if (r.code >= 128 && r.code <= 191 && r.code != 128 && r.code != 129 && r.code != 130) {
    Tslot& slot = set.values[r.code - 128];
    const uint32_t v = readU32BE(d.data());
    const int decimals = valueDecimals(r.code);
    set.decimals[r.code - 128] = decimals;
    // 163 keeps only the low byte, as its v attribute shows.
    if (r.code == 163) {
      slot.value = d[3];
      slot.raw = d[3];
    } else if (decimals < 0) {
      slot.value = v;
      slot.raw = static_cast<int32_t>(v);
    } else {
      // The reader takes the value from the written text, so raw is that text's integer part: 21.5
      // with 3 decimals is "21.500", raw 21.
      const double f = floatAt(d, 0);
      slot.value = f;
      // The integer reading stops at the decimal point; a minus sign stops it at once.
      slot.raw = f < 0 ? 0 : static_cast<int32_t>(static_cast<uint32_t>(std::trunc(std::stod([&] {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, f);
        return std::string(text);
      }()))));
    }
    slot.valid = 1;
    return;
  }
  switch (r.code) {
    case 17: case 18: case 19: case 20: {
      // Codes 17..20 each fill two consecutive named slots, 17 slots 0 and 1 up to 20 slots 6 and
      // 7, written with 2 decimals.
      const size_t base = static_cast<size_t>(r.code - 17) * 2;
      setReal(set.slots[base], floatAt(d, 0));
      setReal(set.slots[base + 1], floatAt(d, 4));
      set.namedDecimals[base] = set.namedDecimals[base + 1] = 2;
      break;
    }
    case 21:
      // m0 and m1 are 16-bit numbers compared exactly; T has 2 decimals.
      setReal(set.slots[8], readU16BE(d.data()));
      setReal(set.slots[9], readU16BE(d.data() + 2));
      setReal(set.slots[10], floatAt(d, 4));
      set.namedDecimals[8] = set.namedDecimals[9] = -1;
      set.namedDecimals[10] = 2;
      break;
    case 22:
      setReal(set.slots[11], floatAt(d, 0));
      setReal(set.slots[12], floatAt(d, 4));
      set.namedDecimals[11] = set.namedDecimals[12] = 3;
      break;
    case 32: case 33: case 34: case 35: {
      // Codes 32..35 fill slots 13..20 in pairs; byte 10 equal to 1 switches to sign and
      // magnitude, so 0x80000005 gives -5.
      const size_t base = 13 + static_cast<size_t>(r.code - 32) * 2;
      int64_t v = static_cast<int32_t>(readU32BE(d.data()));
      if (d.size() > 10 && d[10] == 1 && v < 0) v = -(v & 0x7FFFFFFF);
      setRaw(set.slots[base], static_cast<int32_t>(v));
      setRaw(set.slots[base + 1], static_cast<int32_t>(readU32BE(d.data() + 4)));
      break;
    }
    case 48: case 49: case 50: case 51: {
      // Codes 48..51 fill slots 21..36, four per code.
      const size_t base = 21 + static_cast<size_t>(r.code - 48) * 4;
      for (size_t k = 0; k < 4; ++k) setRaw(set.slots[base + k], static_cast<int32_t>(readU32BE(d.data() + 4 * k)));
      break;
    }
    case 58: {
      // The decimals the a58 row shows: qb, qm and z 4, t 2, p 4.
      const int decimals[5] = {4, 4, 4, 2, 4};
      for (size_t k = 0; k < 5; ++k) {
        setReal(set.slots[37 + k], floatAt(d, 4 * k));
        set.namedDecimals[37 + k] = decimals[k];
      }
      break;
    }
    case 59: {
      // Record 59's four values land in the value slots of codes 169, 178, 161 and 162 with 2
      // decimals, raw taken from the text as for value records.
      const uint8_t codes[4] = {169, 178, 161, 162};
      for (size_t k = 0; k < 4; ++k) {
        Tslot& slot = set.values[codes[k] - 128];
        const float f = floatAt(d, 4 * k);
        slot.value = f;
        char text[64];
        std::snprintf(text, sizeof text, "%.2f", f);
        slot.raw = f < 0 ? 0 : static_cast<int32_t>(std::trunc(std::stod(text)));
        slot.valid = 1;
        set.decimals[codes[k] - 128] = 2;
      }
      break;
    }
    case 195: {
      if (d.size() < 3) break;
      // Mode 11 sensor data is expected as rawdata: hex of the bytes after channel and mode,
      // without the last byte.
      if (d[1] == 11) {
        set.rawdata.push_back(hex(Tflash_bytes(d.begin() + 2, d.end() - 1)));
      } else if (d[1] == 10) {
        // Fields of "$GPRMC,time,A,DDMM.mmmmm,N,DDDMM.mmmmm,E,speed,course,...".
        std::vector<std::string> f(1);
        // Splits from byte 2 and stops before the last two bytes, the line end.
        for (size_t k = 2; k + 2 < d.size(); ++k) {
          if (d[k] == ',') f.emplace_back(); else f.back() += static_cast<char>(d[k]);
        }
        // Fewer than 12 fields or a status other than "A" gives no position slots, matching the
        // invalid rendering.
        if (f.size() < 12 || f[2] != "A") break;
        // Degrees and minutes: "4730.00000" gives 47 + 30/60 = 47.5.
        double lat = std::stod(f[3].substr(0, 2)) + std::stod(f[3].substr(2)) / 60;
        if (f[4] != "N") lat = -lat;
        double lon = std::stod(f[5].substr(0, 3)) + std::stod(f[5].substr(3)) / 60;
        if (f[6] != "E") lon = -lon;
        setReal(set.slots[42], lat);
        setReal(set.slots[43], lon);
        // An empty course gives heading 0; speed is field 7 times 1.852.
        setReal(set.slots[44], f[8].empty() ? 0.0 : std::stod(f[8]));
        setReal(set.slots[45], std::stod(f[7]) * 1.852);
        for (size_t k = 42; k < 46; ++k) set.namedDecimals[k] = 6;
      }
      break;
    }
    case 198: {
      // A wrapped value record: its slot gets the 4 bytes as a float and raw.
      if (d.size() != 7 || d[0] < 0x80 || d[0] > 0xBF) break;
      if (crc16Modbus(d.data(), 5) != (d[5] | (d[6] << 8))) break;
      const uint8_t code = d[0];
      // code & 0x3F equals code - 128 for 0x80..0xBF.
      Tslot& slot = set.values[code & 0x3F];
      slot.value = floatAt(d, 1);
      slot.raw = static_cast<int32_t>(readU32BE(d.data() + 1));
      slot.valid = 1;
      // -2 makes compareSlot compare exactly, NaN included.
      set.decimals[code & 0x3F] = -2;  // exact float
      break;
    }
    default:
      break;
  }
}

void compareSlot(const Tslot& got, const Tslot& want, int decimals, const std::string& what) {
  // A validity mismatch ends this slot's checks, since value and raw would be meaningless.
  ASSERT_EQ(got.valid, want.valid) << what;
  if (!want.valid) return;
  if (decimals == -2) {
    if (std::isnan(want.value)) {
      EXPECT_TRUE(std::isnan(got.value)) << what;
    } else {
      EXPECT_EQ(got.value, want.value) << what;
    }
    EXPECT_EQ(got.raw, want.raw) << what;
    return;
  }
  // Half a unit of the last written decimal plus a relative margin: 3 decimals allow 0.0005;
  // decimals 0 or -1 must match exactly.
  const double tolerance = decimals > 0 ? 0.5 * std::pow(10.0, -decimals) + 1e-9 * std::fabs(want.value) : 0.0;
  EXPECT_NEAR(got.value, want.value, tolerance) << what;
  EXPECT_EQ(got.raw, want.raw) << what;
}

void roundTrip(uint64_t seed) {
  // Adds the seed to every failure below.
  SCOPED_TRACE("seed " + std::to_string(seed));
  TtempDir dir;
  Tflash_generator_options options;
  options.seed = seed;
  options.size = 48 * 1024;
  const Tflash_content content = generateFlashContent(options);
  writeFile(dir.file("download.bin"), downloadFile(1551441600, 1234, 0, content.bytes));

  Tflash_parser parser;
  std::string path;
  ASSERT_EQ(parser.decode_download_file(dir.path().c_str(), dir.file("download.bin").c_str(), path),
            Tflash_parser::Tresult::kOk);
  Txml_parser reader;
  ASSERT_EQ(reader.load_measures(path.c_str()), 0);
  EXPECT_EQ(reader.station_id(), 1234u);
  // One data set per time block.
  ASSERT_EQ(reader.set_count(), content.blocks);

  std::vector<Texpected_set> expected(content.blocks);
  std::map<uint8_t, int> families;
  for (const Tflash_record& r : content.records) {
    // A negative block marks a record outside any block; it is skipped, as the file leaves it out.
    if (r.code == 128 && r.block >= 0) expected[static_cast<size_t>(r.block)].time = r.time;
    if (r.block < 0) continue;
    expectRecord(expected[static_cast<size_t>(r.block)], r);
    ++families[r.code];
  }
  // Each family the comparison relies on must appear, so a change in the generator cannot leave
  // the check empty.
  for (uint8_t code : {17, 21, 22, 32, 48, 58, 59, 195, 198, 144, 137, 131, 163}) {
    EXPECT_GT(families[code], 0) << "no record " << int(code) << " generated";
  }
  for (size_t k = 0; k < expected.size(); ++k) {
    const Tflash_parser_data& got = *reader.set_at(k);
    const Texpected_set& want = expected[k];
    const std::string where = "set " + std::to_string(k);
    EXPECT_EQ(got.time(), want.time) << where;
    // Slot 0 belongs to the time record and is expected valid in each set; the loop below starts
    // at 1.
    EXPECT_EQ(got.values[0].valid, 1) << where;
    for (size_t s = 0; s < kNamedSlotCount; ++s) {
      compareSlot(got.slots[s], want.slots[s], want.namedDecimals[s], where + " " + namedSlotName(s));
    }
    for (size_t s = 1; s < kValueSlotCount; ++s) {
      compareSlot(got.values[s], want.values[s], want.decimals[s], where + " " + valueSlotName(s));
    }
    // rawdata entries are compared in order, each with flag 1.
    ASSERT_EQ(got.rawdata.count(), want.rawdata.size()) << where;
    for (size_t r = 0; r < want.rawdata.size(); ++r) {
      EXPECT_STREQ(got.rawdata.at(r)->text.c_str(), want.rawdata[r].c_str()) << where;
      EXPECT_EQ(got.rawdata.at(r)->flag, 1) << where;
    }
  }
}

TEST(FlashParserRoundTrip, GeneratedDownloadReadsBackTheSameValues) {
  for (uint64_t seed : {1, 2, 3}) roundTrip(seed);
}

TEST(FlashParserFuzz, RandomStreamsGiveWellFormedMeasures) {
  Tflash_random rnd(20190301);
  for (int iteration = 0; iteration < 400; ++iteration) {
    // Mostly valid codes with random lengths and contents; now and then a
    // header, an invalid code or a length that runs past the data.
    Tflash_bytes stream;
    // Some streams start with a random header with status "x"; the rest start with a record.
    if (rnd.chance(20)) {
      const std::string h = downloadHeader(rnd.next(), rnd.next(), rnd.next(), rnd.next(), "x");
      stream.assign(h.begin(), h.end());
    }
    const uint32_t records = rnd.below(40);
    for (uint32_t k = 0; k < records; ++k) {
      static const uint8_t kCodes[] = {128, 137, 144, 163, 129, 17, 21, 24, 31, 38, 58, 59, 64, 65,
                                       5,   192, 193, 195, 196, 198, 199, 200, 197};
      // Mostly codes with layouts; otherwise any byte, end, erased and invalid codes included.
      const uint8_t code = rnd.chance(95) ? kCodes[rnd.below(sizeof kCodes)] : static_cast<uint8_t>(rnd.next());
      stream.push_back(code);
      const uint32_t length = rnd.chance(80) ? rnd.below(48) : rnd.below(600);
      if (code >= 0xC0) {
        // Now and then the long length field is random instead of the real length, so it may run
        // past the data.
        putU16BE(stream, static_cast<uint16_t>(rnd.chance(3) ? rnd.next() : length));
      } else if (code < 0x80) {
        stream.push_back(static_cast<uint8_t>(length));
      }
      // Value records get 4 data bytes; other codes get length bytes, which after end, erased or
      // invalid codes are just following bytes.
      const uint32_t n = code >= 0x80 && code < 0xC0 ? 4 : length;
      for (uint32_t b = 0; b < n; ++b) {
        // Bytes that matter to the layouts: sensor types, mode ids, channels.
        stream.push_back(rnd.chance(30) ? static_cast<uint8_t>(rnd.below(12)) : static_cast<uint8_t>(rnd.next()));
      }
    }
    // A random cut can end the stream inside any record or inside the header.
    if (rnd.chance(50)) stream.resize(rnd.below(static_cast<uint32_t>(stream.size()) + 1));
    Tflash_parser parser;
    std::string text;
    // A cut header can be refused; only decoded texts are checked.
    if (parser.decode_download_image(stream.data(), stream.size(), text) != Tflash_parser::Tresult::kOk) continue;
    ASSERT_TRUE(parsesAsXml(text)) << "iteration " << iteration;
  }
}

TEST(FlashParserFuzz, TruncatedAndCorruptedFlashGivesWellFormedMeasures) {
  Tflash_generator_options options;
  options.seed = 99;
  options.size = 16 * 1024;
  const Tflash_content content = generateFlashContent(options);
  Tflash_random rnd(5);
  for (int iteration = 0; iteration < 150; ++iteration) {
    // A prefix of the record bytes, of random length below record_bytes.
    Tflash_bytes stream(content.bytes.begin(), content.bytes.begin() + rnd.below(static_cast<uint32_t>(content.record_bytes)));
    const bool corrupt = iteration % 2 == 1;
    if (corrupt) {
      const uint32_t flips = 1 + rnd.below(8);
      for (uint32_t k = 0; k < flips && !stream.empty(); ++k) {
        // XOR with 1..255 changes the chosen byte each time.
        stream[rnd.below(static_cast<uint32_t>(stream.size()))] ^= static_cast<uint8_t>(1 + rnd.below(255));
      }
    }
    Tlog_capture log;
    Tflash_parser parser;
    std::string text;
    ASSERT_EQ(parser.decode_download_image(stream.data(), stream.size(), text), Tflash_parser::Tresult::kOk);
    ASSERT_TRUE(parsesAsXml(text)) << "iteration " << iteration;
    if (!corrupt) {
      // A cut inside a record is reported; a cut between records is not.
      bool between = stream.empty();
      for (const Tflash_record& r : content.records) between = between || r.offset == stream.size();
      EXPECT_EQ(log.contains("TRUNCATED element"), !between) << "cut at " << stream.size();
    }
  }
}

TEST(FlashParserFuzz, RandomSingleRecordsNeverReadOutside) {
  Tflash_random rnd(42);
  Tflash_parser parser;
  Tmy_string out;
  for (int iteration = 0; iteration < 3000; ++iteration) {
    // Up to 79 bytes, often small values to hit layouts.
    Tflash_bytes record(rnd.below(80));
    for (uint8_t& b : record) b = rnd.chance(40) ? static_cast<uint8_t>(rnd.below(12)) : static_cast<uint8_t>(rnd.next());
    // 192..200 covers the long codes with layouts and the CRC wrapper.
    if (!record.empty() && rnd.chance(50)) record[0] = static_cast<uint8_t>(rnd.chance(50) ? 192 + rnd.below(9) : rnd.below(256));
    // A length byte of 0 gives a short length of 256, or a long length below 256 or of 65536, far
    // past most buffers.
    if (record.size() > 2 && rnd.chance(30)) record[1] = 0;
    // out is reused across iterations; the test checks only that every call returns.
    parser.parse_record(out, record.data(), record.size());
  }
  SUCCEED();
}

}  // namespace
