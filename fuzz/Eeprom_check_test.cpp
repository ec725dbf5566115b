#include "fuzz/Eeprom_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Lib_xml.h"

namespace {

using Tbytes = std::vector<uint8_t>;

TEST(EepromCheck, EncodedStationPassesBothChecks) {
  myXMLdocument station;
  ASSERT_FALSE(station.parseText(
      "<STATION id='7' version='qdlg32'><CONFIGURATION value='0'><SYSCTRL acq_enabled='on'/>"
      "<ACQ_INTERVAL0 value='900'/></CONFIGURATION><CONFIGURATION value='6'><HTTP_HOST port='80' host='a&amp;b'/>"
      "<RADIO_CONFIG netid_hex='13' devaddr_hex='26011BDA'/></CONFIGURATION>"
      "<CONFIGURATION value='0'><GSM_INTERVAL value='3600'/></CONFIGURATION></STATION>"));
  Teeprom_configurer image;
  ASSERT_EQ(image.configure_station(station.root(), 7, "", Teeprom_configurer::kSequences32), 0);
  EXPECT_FALSE(eepromCheckEncodedImage(image).found()) << eepromCheckEncodedImage(image).details;
  EXPECT_FALSE(eepromCheckRoundTrip(image).found()) << eepromCheckRoundTrip(image).details;
}

// Images the encoder must never leave behind, each refused with its own
// signature.
TEST(EepromCheck, MalformedEncodedImagesAreNamed) {
  struct Tcase {
    const char* name;       // what the row shows
    Tbytes page;            // page 0 as set (and marked) from offset 0
    size_t extraMark;       // a further marked byte, 0 for none
    const char* signature;  // expected finding
  };
  const Tcase cases[] = {
      {"no end marker", {0x85, 0, 0, 0, 1}, 0, "eeprom_encode:end-marker"},
      {"block runs past the end marker", {0x05, 0x04, 1, 2, 0xFF}, 0, "eeprom_encode:element-bounds"},
      {"invalid code", {0xC3, 0xFF}, 0, "eeprom_encode:code"},
      {"end marker inside the stream", {0xFF, 0x85, 0, 0, 0, 1, 0xFF}, 0, "eeprom_encode:inner-end-marker"},
      {"marks with a gap", {0x85, 0, 0, 0, 1, 0xFF}, 100, "eeprom_encode:marks"},
      {"beyond the capacity", Tbytes(254, 0xFF), 0, "eeprom_encode:capacity"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    Teeprom_configurer image;
    image.set_page_bytes(0, c.page.data(), c.page.size());
    if (c.extraMark != 0) {
      const uint8_t byte = 0xFF;
      image.update_bytes(c.extraMark, &byte, 1);
    }
    EXPECT_EQ(eepromCheckEncodedImage(image).signature, c.signature);
  }
}

// Elements that the encoder cannot write back as they are (cut by the page
// end, or past the page capacity) end the comparison without a finding.
TEST(EepromCheck, RoundTripStopsAtElementsTheEncoderCannotHold) {
  Tbytes page(256, 0xFF);
  for (size_t at = 0; at + 5 <= 250; at += 5) {
    page[at] = 0x85;  // GSM_INTERVAL, 50 of them: more than a page may hold
    page[at + 4] = static_cast<uint8_t>(at);
  }
  page[250] = 0x0E;  // APPKEY cut by the page end
  page[251] = 0x10;
  Teeprom_configurer image;
  image.set_page_bytes(0, page.data(), page.size());
  const Teeprom_finding found = eepromCheckRoundTrip(image);
  EXPECT_FALSE(found.found()) << found.details;
}

}  // namespace
