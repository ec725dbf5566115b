// The configurer's report: every value the encoder changes or drops is
// told with its element, attribute and line, and the bytes are the same
// with or without a report.
#include "eeprom/Eeprom_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/Lib_xml.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Station_encoding.h"

namespace {

namespace fs = std::filesystem;

// One of each kind of value the configurer changes or drops, one per line.
constexpr const char* kBadValues =
    "<SETUP>\n"                                                                      // 1
    "<STATIONS>\n"                                                                   // 2
    "<STATION id=\"7\" pin=\"123456\">\n"                                            // 3
    "<CONFIGURATION value=\"0\">\n"                                                  // 4
    "<ACQ_INTERVAL0 value=\"15min\"/>\n"                                             // 5
    "<SYSCTRL acq_enabled=\"yes\" time_zone=\"300\"/>\n"                             // 6
    "<FROBNICATE value=\"1\"/>\n"                                                    // 7
    "</CONFIGURATION>\n"                                                             // 8
    "<CONFIGURATION value=\"6\">\n"                                                  // 9
    "<HTTP_HOST port=\"8080\" host=\"data.example.com\"/>\n"                         // 10
    "<COM_CONFIG option_radio_control=\"LRW13\"/>\n"                                 // 11
    "<RADIO_CONFIG nwkSkey_hex=\"2B7E1516\" appSkey_hex=\"00010203x0405060708090A0B0C0D0E0F\"/>\n"  // 12
    "<PIN_CODE/>\n"                                                                  // 13
    "</CONFIGURATION>\n"                                                             // 14
    "<CONFIGURATION value=\"7\">\n"                                                  // 15
    "<COM_KEY value_hex=\"0011223344556677\"/>\n"                                    // 16
    "</CONFIGURATION>\n"                                                             // 17
    "<CONFIGURATION value=\"1\">\n"                                                  // 18
    "<ACQUISITION_SEQUENCE value=\"0\">\n"                                           // 19
    "<WAIT timeout=\"40\"/>\n"                                                       // 20
    "<ACQ32 module=\"1\"/>\n"                                                        // 21
    "<NOP/>\n"                                                                       // 22
    "<WAIT timeout=\"1\"/>\n"                                                        // 23
    "</ACQUISITION_SEQUENCE>\n"                                                      // 24
    "</CONFIGURATION>\n"                                                             // 25
    "<CONFIGURATION value=\"2\">\n"                                                  // 26
    "<OBIS_FILTER index=\"1\"><OBIS_ITEM header=\"1\" code=\"1.8.0.1.2\"/></OBIS_FILTER>\n"  // 27
    "<CONFIGURATION value=\"9\"/>\n"                                                 // 28
    "</CONFIGURATION>\n"                                                             // 29
    "<CONFIGURATION value=\"9\"/>\n"                                                 // 30
    "</STATION>\n"                                                                   // 31
    "</STATIONS>\n"                                                                  // 32
    "</SETUP>\n";                                                                    // 33

// The warnings of the first station of `text`, as the user reads them.
std::vector<std::string> warningsOf(const char* text) {
  // Parses the text and encodes only the first station under the root into a fresh configurer,
  // with a report attached. Each warning comes back as Tconfigure_report::text renders it without
  // a file name, so every line starts with "line N: ".
  myXMLdocument document;
  // A nonzero result means the text did not parse. The parser's error then comes back as the only
  // line, so the comparison shows why the fixture failed.
  if (document.parseText(text)) return {"unparsable fixture: " + document.error()};
  const std::vector<TxmlNode*> stations = setup_stations(document.root());
  if (stations.empty()) return {"no station"};
  Tconfigure_report report;
  Teeprom_configurer image;
  encode_setup_station(stations.front(), image, &report);
  std::vector<std::string> lines;
  for (const Tconfigure_warning& w : report.warnings()) lines.push_back(Tconfigure_report::text(w));
  return lines;
}

TEST(ConfigureReport, EachValueTheEncoderChangesOrDropsIsToldWithItsLine) {
  const std::vector<std::string> expected = {
      "line 5: ACQ_INTERVAL0 value=\"15min\": not a number, the element is left out",
      "line 6: SYSCTRL acq_enabled=\"yes\": unknown keyword, taken as off",
      "line 6: SYSCTRL time_zone=\"300\": outside -128..255: only its low 8 bits are stored",
      "line 7: FROBNICATE: unknown element, left out",
      "line 10: HTTP_HOST port=\"8080\": outside 0..255: only its low 8 bits are stored",
      "line 11: COM_CONFIG option_radio_control=\"LRW13\": unknown keyword, no radio control is stored",
      "line 12: RADIO_CONFIG nwkSkey_hex=\"2B7E1516\": 4 bytes where 16 are expected: the missing ones are 0",
      "line 12: RADIO_CONFIG appSkey_hex=\"00010203x0405060708090A0B0C0D0E0F\": holds characters that are not hex "
      "digits: they are skipped",
      "line 13: PIN_CODE: the station's PIN has 6 characters: only the first 4 are stored",
      "line 16: COM_KEY value_hex=\"0011223344556677\": 8 bytes where 16 are expected: the missing ones are 0",
      "line 20: WAIT timeout=\"40\": outside 0..31: only its low 5 bits are stored",
      "line 21: ACQ32: not an operation of the legacy set of this station, left out",
      "line 21: ACQ32: refused: the 2 operations after it are left out",
      "line 27: OBIS_ITEM code=\"1.8.0.1.2\": 5 numbers: only the first 4 are stored",
      "line 28: CONFIGURATION: unknown element, left out",
      "line 30: CONFIGURATION value=\"9\": outside 0..7, the block is left out",
  };
  // The list must match exactly and in the order the encoder meets the elements, so one warning
  // more or one fewer fails.
  EXPECT_EQ(warningsOf(kBadValues), expected);
}

// The report only watches: the image is the same with or without it.
TEST(ConfigureReport, TheBytesAreTheSameWithOrWithoutAReport) {
  // The examples directory is found from this source file's own path, beside the eeprom directory.
  const fs::path examples = fs::path(__FILE__).parent_path().parent_path() / "examples";
  std::vector<std::string> texts = {kBadValues};
  // Each example is loaded, turned back into text with toText and kept beside the fixture. All
  // three texts then go through the same parseText below.
  for (const char* name : {"setup.xml", "dav_lora_setup.xml"}) {
    myXMLdocument file;
    ASSERT_FALSE(file.loadFile((examples / name).c_str())) << name;
    Tmy_string text;
    file.toText(text);
    texts.emplace_back(text.c_str());
  }
  for (const std::string& text : texts) {
    myXMLdocument document;
    ASSERT_FALSE(document.parseText(text.c_str()));
    // Every station of every text is encoded twice, into two fresh configurers: once without a
    // report and once with one.
    for (TxmlNode* station : setup_stations(document.root())) {
      Teeprom_configurer plain;
      Teeprom_configurer checked;
      Tconfigure_report report;
      // The return values, the whole EEPROM_IMAGE_SIZE-byte image and the written mark of each
      // byte must all agree. ASSERT_EQ on the marks stops at the first index that differs instead
      // of failing once per byte.
      EXPECT_EQ(encode_setup_station(station, plain, nullptr), encode_setup_station(station, checked, &report));
      EXPECT_EQ(std::vector<uint8_t>(plain.image(), plain.image() + EEPROM_IMAGE_SIZE),
                std::vector<uint8_t>(checked.image(), checked.image() + EEPROM_IMAGE_SIZE));
      for (size_t i = 0; i < EEPROM_IMAGE_SIZE; ++i) ASSERT_EQ(plain.written_mark(i), checked.written_mark(i));
    }
  }
}

// The example documents hold nothing the configurer would change.
TEST(ConfigureReport, TheExamplesAreClean) {
  const fs::path examples = fs::path(__FILE__).parent_path().parent_path() / "examples";
  for (const char* name : {"setup.xml", "dav_lora_setup.xml"}) {
    myXMLdocument document;
    ASSERT_FALSE(document.loadFile((examples / name).c_str())) << name;
    for (TxmlNode* station : setup_stations(document.root())) {
      Tconfigure_report report;
      Teeprom_configurer image;
      encode_setup_station(station, image, &report);
      // Any warning at all is a failure, one per warning, with the example's file name in front of
      // the rendered text.
      for (const Tconfigure_warning& w : report.warnings()) ADD_FAILURE() << name << ": " << Tconfigure_report::text(w);
    }
  }
}

// A page that fills up: the element that does not fit is cut, those after
// it are left out, and the end marker has no room.
TEST(ConfigureReport, APageThatFillsUpTellsWhatWasCutAndLeftOut) {
  const std::string text100(100, 'x');
  const std::string document = "<SETUP><STATIONS><STATION id=\"1\">\n"
                               "<CONFIGURATION value=\"0\">\n"
                               "<SMS_TEXT_1 value=\"" + text100 + "\"/>\n"
                               "<SMS_TEXT_2 value=\"" + text100 + "\"/>\n"
                               "<SMS_TEXT_3 value=\"" + text100 + "\"/>\n"
                               "<SMS_TEXT_4 value=\"x\"/>\n"
                               "<APPKEY value_hex=\"00112233445566778899AABBCCDDEEFF\"/>\n"
                               "</CONFIGURATION>\n"
                               "<CONFIGURATION value=\"6\">\n"
                               "<SMS_TEXT_1 value=\"" + std::string(240, 'y') + "\"/>\n"
                               "<APPKEY value_hex=\"00112233445566778899AABBCCDDEEFF\"/>\n"
                               "</CONFIGURATION>\n"
                               "</STATION></STATIONS></SETUP>\n";
  const std::vector<std::string> expected = {
      "line 5: SMS_TEXT_3: does not fit in page 0 (253 bytes): it is cut",
      "line 6: SMS_TEXT_4: left out: page 0 is full",
      "line 7: APPKEY: left out: page 0 is full",
      "line 2: CONFIGURATION: page 0 is full: its end marker does not fit",
      "line 11: APPKEY: left out: it needs 18 bytes and the end marker, page 6 has 11 left",
  };
  EXPECT_EQ(warningsOf(document.c_str()), expected);
}

TEST(ConfigureReport, TextOfAWarning) {
  Tconfigure_warning w;
  w.line = 12;
  w.element = "ACQ_INTERVAL0";
  w.attribute = "value";
  w.value = "15min";
  w.message = "not a number, the element is left out";
  EXPECT_EQ(Tconfigure_report::text(w), "line 12: ACQ_INTERVAL0 value=\"15min\": not a number, the element is left out");
  EXPECT_EQ(Tconfigure_report::text(w, "setup.xml"),
            "setup.xml:12: ACQ_INTERVAL0 value=\"15min\": not a number, the element is left out");
  w.attribute.clear();
  w.line = 0;
  EXPECT_EQ(Tconfigure_report::text(w), "ACQ_INTERVAL0: not a number, the element is left out");
}

}  // namespace
