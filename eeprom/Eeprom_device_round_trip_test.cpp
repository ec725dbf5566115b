// Read, edit, write back against a device: the module reads the substitute
// probe's EEPROM, the image is rendered as a setup document, the document
// is encoded again the way a setup file's station is, and the module writes
// it back. An unchanged document writes nothing different: afterwards the
// probe's EEPROM holds exactly the bytes it held before. The whole PC-side
// link stack runs against the probe on a simulated serial line, in virtual
// time.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Lib_xml.h"
#include "core/Log_capture.h"
#include "device/Module_resource.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_format.h"
#include "eeprom/Eeprom_render.h"
#include "sim/Module_probe_bench.h"
#include "sim/Probe_sim.h"

namespace {

// The encoding a station of a setup file gets: its id, its PIN and its
// sequence set.
int encodeStation(TxmlNode* station, Teeprom_configurer& image) {
  const bool version32 = myXMLdocument::attributeEquals(station, "version", "qdlg32");
  return image.configure_station(station, myXMLdocument::attributeInt(station, "id"),
                                 myXMLdocument::attributeOrEmpty(station, "pin"),
                                 version32 ? Teeprom_configurer::kSequences32 : Teeprom_configurer::kLegacySequences);
}

class EepromDeviceRoundTrip : public ::testing::Test {
 protected:
  EepromDeviceRoundTrip() { EXPECT_TRUE(bench.ready()); }

  // eeprom-read, then an unchanged eeprom-write of the document it shows:
  // the probe's EEPROM must not change. `document` receives the rendered
  // text.
  void readAndWriteBack(std::string& document) {
    Tmodule_resource& module = bench.module;
    const std::array<uint8_t, Tprobe_sim::kEepromSize> before = bench.probe->eeprom();
    module.image().clear_image();
    ASSERT_EQ(bench.run([&] { return module.start_eeprom_read(0xFF); }), SEQUENCE_SUCCESS);
    Tmy_string text;
    render_setup_xml(module.image(), text);
    document = text.c_str();
    EXPECT_FALSE(log.hasPrefix("WARNING")) << document;

    myXMLdocument setup;
    ASSERT_FALSE(setup.parseText(text.c_str())) << document;
    TxmlNode* station = setup.findAbsolutePath("/STATIONS/STATION");
    ASSERT_NE(station, nullptr);
    Teeprom_configurer written;
    ASSERT_EQ(encodeStation(station, written), 0) << document;
    written.copy_to(module.image());
    ASSERT_EQ(bench.run([&] { return module.start_eeprom_write(0xFF); }), SEQUENCE_SUCCESS) << document;
    EXPECT_TRUE(log.has("SUCCESS : EEPROM Verification ok"));

    for (size_t i = 0; i < before.size(); ++i) {
      ASSERT_EQ(bench.probe->eeprom()[i], before[i]) << "page " << i / EEPROM_PAGE_SIZE << ", offset "
                                                     << i % EEPROM_PAGE_SIZE << "\n" << document;
    }
  }

  Tlog_capture log;            // every log line
  Tmodule_probe_bench bench;   // the module and the probe on a simulated line
};

// Device images holding values the usual attributes of a document cannot
// carry, bytes left behind the end markers, and pages the program's own
// page builders write.
struct Tdevice_image {
  const char* name;
  std::vector<std::pair<unsigned, const char*>> pages;  // page, its bytes in hex
};

const Tdevice_image kDeviceImages[] = {
    {"values a plain rendering loses",
     {{0, "84 48 00 00 00 85 00 00 03 84 FF 12 34"},
      {1, "08 0A 13 40 81 00 7F C0 00 00 A2 00 FF"},
      {5, "27 0A 01 01 C8 0A 00 00 C8 14 04 00 FF"},
      {6, "83 E9 74 E9 00 7C 06 50 68 E9 2E 69 6F 0E 05 01 02 03 04 05 0F 06 00 00 00 00 00 80 "
          "0F 06 00 00 00 00 00 D5 76 04 2F 0D 0A 78 FF 00 00 41"},
      {7, "82 00 00 12 67 0E 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF FF"}}},
    {"pages of the page builders: a sequence without its closing byte",
     {{0, "84 03 05 00 01 85 00 00 02 58 FF"}, {1, "08 04 1E 41 85 03 FF"}, {4, "7D 04 87 65 43 21 FF"}}},
    {"empty pages with old content behind their end marker", {{2, "FF 05 03 01 02 03"}, {3, "FF FF 00 00"}}},
};

TEST_F(EepromDeviceRoundTrip, DeviceImagesAreWrittenBackUnchanged) {
  for (const Tdevice_image& image : kDeviceImages) {
    SCOPED_TRACE(image.name);
    bench.probe->writeEeprom(0, std::vector<uint8_t>(Tprobe_sim::kEepromSize, 0xFF));
    for (const auto& [page, hex] : image.pages) {
      uint8_t bytes[EEPROM_PAGE_SIZE];
      const size_t n = hexToBytes(bytes, hex, sizeof bytes);
      bench.probe->writeEeprom(page * EEPROM_PAGE_SIZE, std::vector<uint8_t>(bytes, bytes + n));
    }
    std::string document;
    readAndWriteBack(document);
  }
}

TEST_F(EepromDeviceRoundTrip, ExampleStationsAreWrittenBackUnchanged) {
  const std::filesystem::path examples = std::filesystem::path(__FILE__).parent_path().parent_path() / "examples";
  size_t stations = 0;
  for (const char* file : {"setup.xml", "dav_lora_setup.xml"}) {
    myXMLdocument setup;
    ASSERT_FALSE(setup.loadFile((examples / file).c_str())) << file;
    for (TxmlNode* station = myXMLdocument::firstChildElement(setup.findAbsolutePath("/STATIONS"));
         station != nullptr; station = myXMLdocument::nextSiblingElement(station)) {
      SCOPED_TRACE(std::string(file) + ", station " + myXMLdocument::attributeOrEmpty(station, "id"));
      // The device holds the station's configuration, as an upload of the
      // example leaves it.
      Teeprom_configurer configuration;
      ASSERT_EQ(encodeStation(station, configuration), 0);
      bench.probe->writeEeprom(0, std::vector<uint8_t>(Tprobe_sim::kEepromSize, 0xFF));
      for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
        const uint8_t* bytes = configuration.page_bytes(page);
        bench.probe->writeEeprom(page * EEPROM_PAGE_SIZE,
                                 std::vector<uint8_t>(bytes, bytes + configuration.page_byte_count(page)));
      }
      std::string document;
      readAndWriteBack(document);
      ++stations;
    }
  }
  EXPECT_EQ(stations, 4u);
}

}  // namespace
