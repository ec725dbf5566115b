// The master's EEPROM operations end to end against the substitute probe:
// uploads of station configurations, DAV documents, GSM and repeater
// settings, EEPROM reads, and the key and MAC assignment with its records.
#include "app/Master.h"

#include "app/Master_test_bench.h"

namespace {

TEST_F(MasterTest, StationConfigurationIsUploadedAndTheDeviceRestarted) {
  loadSetup();
  addProbe();
  ui.choose(1, 1);
  ASSERT_TRUE(run([&] { return master.start_connect(); }));
  ASSERT_EQ(master.get_com_state(), Tmaster::kComOpened);
  ASSERT_TRUE(run([&] { return master.start_eeprom_upload(true, nullptr); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  const Teeprom_configurer& image = master.get_current_station()->configuration;
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
    const size_t n = image.page_byte_count(page);
    EXPECT_TRUE(std::equal(image.page_bytes(page), image.page_bytes(page) + n,
                           probe->eeprom().begin() + page * EEPROM_PAGE_SIZE))
        << "page " << page;
  }
  EXPECT_EQ(probe->variable(VAR_ACQ_INTERVAL0), 900u);
  EXPECT_EQ(probe->variable(VAR_GSM_INTERVAL), 3600u);
  EXPECT_EQ(probe->stats().controls.back(), 8);  // the restart
  EXPECT_TRUE(log.has("EEPROM dump - Page 0 : " + std::to_string(image.page_byte_count(0)) + " bytes --------"));
}

TEST_F(MasterTest, DavSetupTextUploadedAndReadBackGivesTheSameValues) {
  addProbe();
  connectDirect();
  const std::string appEui = "70B3D57ED0001234";
  const std::string appKey = "2B7E151628AED2A6ABF7158809CF4F3C";
  ASSERT_TRUE(run([&] { return master.start_eeprom_upload_file(davDocument(appEui, appKey).c_str()); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);
  ASSERT_NE(master.get_current_station(), nullptr);
  EXPECT_EQ(master.get_current_station()->id, 499);

  ui.clear_calls();
  ASSERT_TRUE(run([&] { return master.start_eeprom_download(0x7F, Tmaster::kExportDav); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(ui.called("text_window"));
  EXPECT_TRUE(ui.called("dav_interval 3600"));
  EXPECT_TRUE(ui.called("dav_filter 0 10 4"));
  EXPECT_TRUE(ui.called("dav_filter 1 20 2"));
  EXPECT_FALSE(ui.called("dav_filter 2"));
  EXPECT_TRUE(ui.called("dav_key APPEUI=" + appEui));
  EXPECT_TRUE(ui.called("dav_key APPKEY=" + appKey));
  EXPECT_TRUE(ui.called("dav_activation 1"));
  // The rendered document is in the log.
  EXPECT_TRUE(log.has("\t\t<STATION id=\"499\" version=\"qdlg32\">"));
}

TEST_F(MasterTest, UnreadableSetupTextIsRefused) {
  addProbe();
  connectDirect();
  EXPECT_TRUE(master.start_eeprom_upload_file("<SETUP><STATIONS>"));
  EXPECT_TRUE(log.has("XML reading error"));
  loop.advance(2000);
  EXPECT_FALSE(master.busy());
}

TEST_F(MasterTest, GsmSettingsAreWrittenToPage6AndReadBack) {
  addProbe();
  connectDirect();
  const char* settings[][2] = {
      {"GSM_INTERVAL", "1800"},        {"PIN_CODE", "1234"},         {"HTTP_HOST", "data.example.org"},
      {"HTTP_URL", "/in.php"},         {"HTTP_PORT", "8080"},        {"APN_USERNAME", "apnuser"},
      {"APN_PASSWORD", "apnpass"},     {"APN", "internet"},          {"USERNAME", "user"},
      {"PASSWORD", "secret"},          {"GPRS_MAX_DATA_SIZE", "100"},
  };
  for (const auto& s : settings) master.set(s[0], s[1]);
  ASSERT_TRUE(run([&] { return master.start_gsm_config_upload(); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);

  // Page 6 of the device: the port kept in one byte, no GPRS_MAX_DATA_SIZE
  // for 100 or less, and nothing written past the page's capacity.
  const uint8_t* page = probe->eeprom().data() + EEPROM_PAGE_COM * EEPROM_PAGE_SIZE;
  const uint8_t host = eepromFindElement(page, EE_HTTP_HOST, EEPROM_PAGE_CAPACITY);
  ASSERT_NE(host, 255);
  EXPECT_EQ(page[host + 2], 144);  // 8080 & 0xFF
  EXPECT_EQ(eepromFindElement(page, EE_GPRS_MAX_DATA_SIZE, EEPROM_PAGE_CAPACITY), 255);
  EXPECT_EQ(page[253], 0xFF);
  EXPECT_EQ(probe->variable(VAR_GSM_INTERVAL), 1800u);

  ui.clear_calls();
  ASSERT_TRUE(run([&] { return master.start_eeprom_download(0x41, Tmaster::kExportCom); }));
  const char* expected[][2] = {
      {"GSM_INTERVAL", "1800"}, {"PIN_CODE", "1234"}, {"HTTP_HOST", "data.example.org"}, {"HTTP_PORT", "144"},
      {"HTTP_URL", "/in.php"},  {"APN_USERNAME", "apnuser"}, {"APN_PASSWORD", "apnpass"}, {"APN", "internet"},
      {"USERNAME", "user"},     {"PASSWORD", "secret"},
  };
  for (const auto& e : expected) {
    const std::string* shown = ui.value(e[0]);
    ASSERT_NE(shown, nullptr) << e[0];
    EXPECT_EQ(*shown, e[1]) << e[0];
  }
  EXPECT_EQ(ui.value("GPRS_MAX_DATA_SIZE"), nullptr);
  EXPECT_TRUE(log.has("HTTP_HOST = data.example.org, port=144"));
  EXPECT_TRUE(log.has("GSM_INTERVAL = 1800"));

  // Above 100 the size is written.
  master.set("GPRS_MAX_DATA_SIZE", "101");
  ASSERT_TRUE(run([&] { return master.start_gsm_config_upload(); }));
  EXPECT_NE(eepromFindElement(page, EE_GPRS_MAX_DATA_SIZE, EEPROM_PAGE_CAPACITY), 255);
}

// A radio probe's page 6: its LoRaWAN elements among old GSM settings.
class GsmMergeTest : public MasterTest {
 protected:
  using Bytes = std::vector<uint8_t>;

  // One block element: code, length, data.
  static Bytes block(uint8_t code, size_t length, uint8_t first) {
    Bytes out{code, static_cast<uint8_t>(length)};
    for (size_t i = 0; i < length; ++i) out.push_back(static_cast<uint8_t>(first + 7 * i));
    return out;
  }
  // Writes the elements, then the end marker, as the probe's page 6.
  void writePage6(const std::vector<Bytes>& elements) {
    Bytes page;
    for (const Bytes& e : elements) page.insert(page.end(), e.begin(), e.end());
    page.push_back(0xFF);
    ASSERT_FALSE(probe->writeEeprom(EEPROM_PAGE_COM * EEPROM_PAGE_SIZE, page));
  }
  const uint8_t* page6() const { return probe->eeprom().data() + EEPROM_PAGE_COM * EEPROM_PAGE_SIZE; }
  // The element with `code` on the probe's page 6, as its bytes ({} when absent).
  Bytes element(uint8_t code) const {
    const uint8_t at = eepromFindElement(page6(), code, EEPROM_PAGE_CAPACITY);
    if (at == 255) return {};
    const size_t size = code < 0x80 ? page6()[at + 1] + 2u : 5u;
    return Bytes(page6() + at, page6() + at + size);
  }
  // How many elements with `code` the probe's page 6 holds.
  size_t countOf(uint8_t code) const {
    size_t n = 0;
    for (size_t at = 0; at < EEPROM_PAGE_CAPACITY && page6()[at] != 0xFF;) {
      if (page6()[at] == code) ++n;
      at += page6()[at] < 0x80 ? page6()[at + 1] + 2u : 5u;
    }
    return n;
  }
  size_t warnings() const { return log.countPrefix("WARNING : page 6"); }

  const Bytes comConfig = block(EE_COM_CONFIG, 7, 1);
  const Bytes radioConfig = block(EE_RADIO_CONFIG, RADIO_LENGTH_APPSKEY, 0x30);
  const Bytes appKey = block(EE_KEY, 16, 0xA0);
  const Bytes oldInterval{EE_GSM_INTERVAL, 0, 0, 0x0E, 0x10};
  const Bytes oldUrl = block(EE_HTTP_URL, 3, 'a');
};

TEST_F(GsmMergeTest, UploadKeepsTheProbesRadioElementsByteForByte) {
  addProbe();
  writePage6({oldInterval, comConfig, radioConfig, oldUrl, appKey});
  connectDirect();
  master.set("GSM_INTERVAL", "1800");
  master.set("HTTP_URL", "/in.php");
  ASSERT_TRUE(run([&] { return master.start_gsm_config_upload(); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);

  EXPECT_EQ(element(EE_RADIO_CONFIG), radioConfig);
  EXPECT_EQ(element(EE_KEY), appKey);
  EXPECT_EQ(element(EE_COM_CONFIG), comConfig);
  // The GSM settings replace the device's old ones instead of adding to them.
  EXPECT_EQ(element(EE_GSM_INTERVAL), (Bytes{EE_GSM_INTERVAL, 0, 0, 0x07, 0x08}));
  EXPECT_EQ(element(EE_HTTP_URL), (Bytes{EE_HTTP_URL, 7, '/', 'i', 'n', '.', 'p', 'h', 'p'}));
  EXPECT_EQ(countOf(EE_GSM_INTERVAL), 1u);
  EXPECT_EQ(countOf(EE_HTTP_URL), 1u);
  EXPECT_EQ(warnings(), 0u);

  // Read back, the page shows both the GSM settings and the radio keys.
  ui.clear_calls();
  ASSERT_TRUE(run([&] { return master.start_eeprom_download(0x41, Tmaster::kExportDav); }));
  EXPECT_TRUE(ui.called("dav_key APPKEY=" + hex(appKey.data() + 2, 16)));
  ASSERT_TRUE(run([&] { return master.start_eeprom_download(0x41, Tmaster::kExportCom); }));
  ASSERT_NE(ui.value("GSM_INTERVAL"), nullptr);
  EXPECT_EQ(*ui.value("GSM_INTERVAL"), "1800");
}

TEST_F(GsmMergeTest, UnreadablePage6WritesNothingAndEndsInError) {
  addProbe();
  writePage6({comConfig, radioConfig, appKey});
  const std::array<uint8_t, Tprobe_sim::kEepromSize> before = probe->eeprom();
  connectDirect();
  probe->setRefusing(true);
  ASSERT_TRUE(run([&] { return master.start_gsm_config_upload(); }));
  EXPECT_EQ(log.lastEnding(), kErrorLine);
  EXPECT_TRUE(log.has("ERROR : page 6 of the device could not be read, the GSM settings were not written"));
  // No write was tried: the module's write reports its verification either way.
  EXPECT_FALSE(log.has("SUCCESS : EEPROM Verification ok"));
  EXPECT_FALSE(log.has("ERROR : EEPROM Verification Failed !"));
  EXPECT_EQ(probe->eeprom(), before);
  EXPECT_EQ(master.get_com_state(), Tmaster::kComOpened);

  // Once the device answers again the upload goes through and keeps its keys.
  probe->setRefusing(false);
  ASSERT_TRUE(run([&] { return master.start_gsm_config_upload(); }));
  EXPECT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_EQ(element(EE_RADIO_CONFIG), radioConfig);
  EXPECT_EQ(element(EE_KEY), appKey);
}

TEST_F(GsmMergeTest, ElementBeyondTheLimitIsNamedInAWarning) {
  // The GSM settings take 64 bytes here; with COM_CONFIG and RADIO_CONFIG
  // the page holds 116, and a 150-byte STRING no longer fits within 250.
  // APPKEY, after it, still does.
  addProbe();
  const Bytes text = block(EE_STRING, 150, 0x41);
  writePage6({comConfig, radioConfig, text, appKey});
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_gsm_config_upload(); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(log.has("WARNING : page 6 is full, the device's element STRING (code 106, 152 bytes) is not kept"));
  EXPECT_EQ(warnings(), 1u);
  EXPECT_EQ(element(EE_STRING), Bytes{});
  EXPECT_EQ(element(EE_RADIO_CONFIG), radioConfig);
  EXPECT_EQ(element(EE_KEY), appKey);
}

TEST_F(MasterTest, RepeaterSettingsAreWrittenAndReadBack) {
  addProbe();
  connectDirect();
  master.set("ACQ_INTERVAL", "600");
  master.set("TIMEOUT", "14");
  master.set("SNR_FILTER", "87654321");
  master.set("GSM_INTERVAL", "16");
  ASSERT_TRUE(run([&] { return master.start_repeater_config_upload(); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);
  ui.clear_calls();
  ASSERT_TRUE(run([&] { return master.start_eeprom_download(0x7F, Tmaster::kExportRepeater); }));
  ASSERT_NE(ui.value("ACQ_INTERVAL"), nullptr);
  EXPECT_EQ(*ui.value("ACQ_INTERVAL"), "600");
  ASSERT_NE(ui.value("TIMEOUT"), nullptr);
  EXPECT_EQ(*ui.value("TIMEOUT"), "14");
  ASSERT_NE(ui.value("SNR_FILTER"), nullptr);
  EXPECT_EQ(*ui.value("SNR_FILTER"), "87654321");
  EXPECT_TRUE(log.has("TIMEOUT = 14"));
}

TEST_F(MasterTest, EepromReadShowsOnlyWhatTheDeviceHolds) {
  addProbe();
  connectDirect();
  // An upload leaves its pages in the module's image; a later read of other
  // pages must not report them as the device's.
  ASSERT_TRUE(run([&] { return master.start_repeater_config_upload(); }));
  probe->writeEeprom(0, std::vector<uint8_t>(EEPROM_PAGE_SIZE, 0xFF));
  ui.clear_calls();
  ASSERT_TRUE(run([&] { return master.start_eeprom_download(0x01, Tmaster::kExportRepeater); }));
  EXPECT_EQ(ui.value("ACQ_INTERVAL"), nullptr);
  EXPECT_EQ(ui.value("TIMEOUT"), nullptr);
}

// ---------------------------------------------------------------------------
// Key and MAC
// ---------------------------------------------------------------------------

class KeyMacTest : public MasterTest {
 protected:
  // The transaction record of the last operation.
  std::string record() const {
    const std::vector<uint8_t> bytes = readFileBytes(master.last_transaction());
    return std::string(bytes.begin(), bytes.end());
  }
  // The key held in page 7 of the device ("" when none).
  std::string deviceKey() const {
    const uint8_t* page = probe->eeprom().data() + EEPROM_PAGE_IDENTITY * EEPROM_PAGE_SIZE;
    const uint8_t at = eepromFindElement(page, EE_KEY, EEPROM_IDENTITY_PAGE_CAPACITY);
    if (at == 255 || page[at + 1] != 16) return "";
    return hex(page + at + 2, 16);
  }
};

TEST_F(KeyMacTest, NewKeyIsWrittenAndRecordedWithTheEui) {
  addProbe();
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_key_mac(905000017, Tmaster::kKeyAlwaysNew); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);
  const std::string key = hex(master.generated_key().data(), 16);
  EXPECT_NE(key, std::string(32, '0'));
  EXPECT_EQ(deviceKey(), key);
  EXPECT_EQ(hex(master.eui().data(), 8), "70B3D5FFFEE75001");
  const std::string text = record();
  EXPECT_NE(text.find("\"SNR\":\"905000017\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"MAC\":\"70B3D5FFFEE75001\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"KEY\":\"" + key + "\""), std::string::npos) << text;
  EXPECT_TRUE(log.hasPrefix("KEY CREATED   | "));

  // A second key is another one.
  ASSERT_TRUE(run([&] { return master.start_key_mac(905000017, Tmaster::kKeyAlwaysNew); }));
  EXPECT_NE(hex(master.generated_key().data(), 16), key);
  EXPECT_EQ(deviceKey(), hex(master.generated_key().data(), 16));
}

TEST_F(KeyMacTest, KindTwoKeepsTheKeyADeviceAlreadyHas) {
  addProbe();
  // The device holds a key and another identity element.
  std::vector<uint8_t> page7 = {EE_KEY, 16};
  for (uint8_t i = 1; i <= 16; ++i) page7.push_back(i);
  page7.insert(page7.end(), {EE_SECURITY_KEY_0, 0, 0, 0, 7, 0xFF});
  probe->writeEeprom(EEPROM_PAGE_IDENTITY * EEPROM_PAGE_SIZE, page7);
  const std::string existing = "0102030405060708090A0B0C0D0E0F10";
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_key_mac(77, Tmaster::kKeyNewWhenNone); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_EQ(deviceKey(), existing);
  EXPECT_NE(record().find("\"KEY\":\"" + existing + "\""), std::string::npos) << record();
  EXPECT_NE(record().find("\"SNR\":\"77\""), std::string::npos);
  // The other element was carried over.
  const uint8_t* page = probe->eeprom().data() + EEPROM_PAGE_IDENTITY * EEPROM_PAGE_SIZE;
  EXPECT_NE(eepromFindElement(page, EE_SECURITY_KEY_0, EEPROM_IDENTITY_PAGE_CAPACITY), 255);

  // A zero key counts as none: kind 2 then writes a new one.
  std::vector<uint8_t> zero = {EE_KEY, 16};
  zero.resize(18, 0);
  zero.push_back(0xFF);
  probe->writeEeprom(EEPROM_PAGE_IDENTITY * EEPROM_PAGE_SIZE, zero);
  ASSERT_TRUE(run([&] { return master.start_key_mac(0, Tmaster::kKeyNewWhenNone); }));
  EXPECT_EQ(deviceKey(), hex(master.generated_key().data(), 16));
}

TEST_F(KeyMacTest, IdentityElementBeyondTheLimitIsNamedInAWarning) {
  // The serial number and the key take 23 bytes; a 177-byte STRING of the
  // device no longer fits in the 192 bytes the operation may write.
  addProbe();
  std::vector<uint8_t> page7 = {EE_STRING, 175};
  page7.resize(177, 0x41);
  page7.push_back(0xFF);
  probe->writeEeprom(EEPROM_PAGE_IDENTITY * EEPROM_PAGE_SIZE, page7);
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_key_mac(905000017, Tmaster::kKeyAlwaysNew); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(log.has("WARNING : page 7 is full, the device's element STRING (code 106, 177 bytes) is not kept"));
  EXPECT_EQ(deviceKey(), hex(master.generated_key().data(), 16));
}

TEST_F(KeyMacTest, WithoutValueOrKeyOnlyTheRecordIsWritten) {
  addProbe();
  connectDirect();
  ASSERT_TRUE(run([&] { return master.start_key_mac(0, Tmaster::kKeyNone); }));
  ASSERT_EQ(log.lastEnding(), kSuccessLine);
  EXPECT_TRUE(log.has("COM_KEY not found "));
  EXPECT_NE(record().find("\"KEY\":\"" + std::string(32, '0') + "\""), std::string::npos);
  EXPECT_EQ(deviceKey(), "");
}

}  // namespace
