/*
 * Tests for the EEPROM renderer and its single-setting readers. Each test builds a
 * Teeprom_configurer image from hex text or random bytes, then checks the text or values that come
 * back. Table rows go through render_page or the readers one at a time under SCOPED_TRACE, so a
 * failure names its row. The round-trip tests render a whole setup document, parse it with
 * myXMLdocument, and feed its STATION node back into configure_station. They then compare each
 * page's bytes up to the end marker that streamLength finds. Random tests use fixed mt19937 seeds,
 * so every failing round or seed can be reproduced.
 */
#include "eeprom/Eeprom_render.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Lib_xml.h"
#include "core/Log_capture.h"

namespace {

// An image whose `page` holds the bytes of the hex text (the rest 0xFF).
void putPage(Teeprom_configurer& image, unsigned page, const char* hexText) {
  // 256 bytes is a whole page; hexToBytes returns how many bytes it parsed and never writes more
  // than sizeof bytes, so over-long hex text is cut rather than overflowing.
  uint8_t bytes[256];
  const size_t n = hexToBytes(bytes, hexText, sizeof bytes);
  // Only the n parsed bytes are handed over; the rows rely on the page's remaining bytes reading
  // as end markers, as rows such as "84 7F 3F 00 00" show by rendering a single element and
  // stopping.
  image.set_page_bytes(static_cast<uint8_t>(page), bytes, n);
}

// render_page appends, so starting from an empty Tmy_string makes the result exactly one page's
// text; returning std::string lets EXPECT_EQ print both texts on a mismatch.
std::string rendered(const Teeprom_configurer& image, unsigned page) {
  Tmy_string out;
  render_page(image, page, out);
  return out.c_str();
}

struct RenderCase {
  const char* name;   // what the row shows
  const char* bytes;  // the page
  const char* text;   // render_page's text
};

// Each row is written to page 3 and rendered. In the first row, 85 00 00 03 84 is ACQ_INTERVAL0
// with the big-endian value 0x00000384 = 900. 9D FF FF FF FF and 82 80 00 00 00 show values as
// signed, -1 and -2147483648. The 89 element is of an unknown code and adds no text, while the 8C
// element after it does.
const RenderCase kRenderCases[] = {
    {"value elements; unknown codes give no text",
     "85 00 00 03 84 86 00 00 00 3C 87 00 00 00 05 88 00 00 00 02 8A 00 00 00 07 9D FF FF FF FF "
     "89 00 00 00 09 8C 00 00 00 09 82 80 00 00 00 A6 00 00 00 01 A7 00 00 00 02 FF",
     "\t\t\t\t <ACQ_INTERVAL0     value=\"900\"/>\n"
     "\t\t\t\t <GSM_INTERVAL      value=\"60\"/>\n"
     "\t\t\t\t <GSM_DURATION      value=\"5\"/>\n"
     "\t\t\t\t <ACQ_INTERVAL1     value=\"2\"/>\n"
     "\t\t\t\t <GSM_SMS_DURATION  value=\"7\"/>\n"
     "\t\t\t\t <GSM_STEP          value=\"-1\"/>\n"
     "\t\t\t\t <GPRS_MAX_DATA_SIZE value=\"9\"/>\n"
     "\t\t\t\t <STATION_ID        value=\"-2147483648\"/>\n"
     "\t\t\t\t <SECURITY_KEY_0    value=\"1\"/>\n"
     "\t\t\t\t <SECURITY_KEY_2    value=\"2\"/>\n"},
    {"PIN_CODE shows its characters, escaped; bytes that are no text in hex",
     "83 31 32 00 00 83 3C 26 22 41 83 01 00 33 00 83 E9 00 00 00 83 C3 A9 09 00 83 00 00 00 00",
     "\t\t\t\t <PIN_CODE          value=\"12\"/>\n"
     "\t\t\t\t <PIN_CODE          value=\"&lt;&amp;&quot;A\"/>\n"
     "\t\t\t\t <PIN_CODE          value_hex=\"01003300\"/>\n"
     "\t\t\t\t <PIN_CODE          value_hex=\"E9000000\"/>\n"
     "\t\t\t\t <PIN_CODE          value=\"\xC3\xA9&#9;\"/>\n"
     "\t\t\t\t <PIN_CODE          value=\"\"/>\n"},
    {"SYSCTRL", "84 0B 05 03 FF",
     "\t\t\t\t <SYSCTRL \n"
     "\t\t\t\t\t acq_enabled=\"on\" \n"
     "\t\t\t\t\t acq_automatic=\"on\" \n"
     "\t\t\t\t\t acq_dump=\"off\" \n"
     "\t\t\t\t\t acq_on_ring=\"off\" \n"
     "\t\t\t\t\t acq_fast_interval=\"off\" \n"
     "\t\t\t\t\t acq_sync=\"off\" \n"
     "\t\t\t\t\t flash_store=\"fast\" \n"
     "\t\t\t\t\t gsm_enabled=\"on\" \n"
     "\t\t\t\t\t gsm_call=\"off\" \n"
     "\t\t\t\t\t gprs=\"on\" \n"
     "\t\t\t\t\t gprs_server=\"off\" \n"
     "\t\t\t\t\t call_on_ring=\"off\" \n"
     "\t\t\t\t\t address=\"3\" \n"
     "\t\t\t\t\t time_zone=\"255\" \n"
     "\t\t\t\t\t />\n"},
    {"SYSCTRL every flag, flash storage both ways", "84 7F 3F 00 00",
     "\t\t\t\t <SYSCTRL \n"
     "\t\t\t\t\t acq_enabled=\"on\" \n"
     "\t\t\t\t\t acq_automatic=\"on\" \n"
     "\t\t\t\t\t acq_dump=\"on\" \n"
     "\t\t\t\t\t acq_on_ring=\"on\" \n"
     "\t\t\t\t\t acq_fast_interval=\"on\" \n"
     "\t\t\t\t\t acq_sync=\"on\" \n"
     "\t\t\t\t\t flash_store=\"-\" \n"
     "\t\t\t\t\t gsm_enabled=\"on\" \n"
     "\t\t\t\t\t gsm_call=\"on\" \n"
     "\t\t\t\t\t gprs=\"on\" \n"
     "\t\t\t\t\t gprs_server=\"on\" \n"
     "\t\t\t\t\t call_on_ring=\"on\" \n"
     "\t\t\t\t\t address=\"0\" \n"
     "\t\t\t\t\t time_zone=\"0\" \n"
     "\t\t\t\t\t control_flags=\"72\" \n"
     "\t\t\t\t\t />\n"},
    {"SYSCTRL bits without a name", "84 80 C0 00 00",
     "\t\t\t\t <SYSCTRL \n"
     "\t\t\t\t\t acq_enabled=\"off\" \n"
     "\t\t\t\t\t acq_automatic=\"off\" \n"
     "\t\t\t\t\t acq_dump=\"off\" \n"
     "\t\t\t\t\t acq_on_ring=\"off\" \n"
     "\t\t\t\t\t acq_fast_interval=\"off\" \n"
     "\t\t\t\t\t acq_sync=\"off\" \n"
     "\t\t\t\t\t flash_store=\"on\" \n"
     "\t\t\t\t\t gsm_enabled=\"off\" \n"
     "\t\t\t\t\t gsm_call=\"off\" \n"
     "\t\t\t\t\t gprs=\"off\" \n"
     "\t\t\t\t\t gprs_server=\"off\" \n"
     "\t\t\t\t\t call_on_ring=\"off\" \n"
     "\t\t\t\t\t address=\"0\" \n"
     "\t\t\t\t\t time_zone=\"0\" \n"
     "\t\t\t\t\t control_flags=\"128\" \n"
     "\t\t\t\t\t communication_flags=\"192\" \n"
     "\t\t\t\t\t />\n"},
    {"SNR_TEXT shows every byte after its index; without an index its data", "05 03 01 41 42 05 05 02 0A 0B 0C 0D 05 01 07 05 00",
     "\t\t\t\t <SNR_TEXT index=\"1\"  hexa=\"4142\" />\n"
     "\t\t\t\t <SNR_TEXT index=\"2\"  hexa=\"0A0B0C0D\" />\n"
     "\t\t\t\t <SNR_TEXT index=\"7\"  />\n"
     "\t\t\t\t <SNR_TEXT data_hex=\"\" />\n"},
    {"worked example sequence", "08 0F A2 13 E1 00 00 00 00 01 60 02 01 57 04 67 00",
     "\t\t\t\t <ACQUISITION_SEQUENCE value=\"0\" > \n"
     "\t\t\t\t\t <WAIT     timeout=\"2\" /> \n"
     "\t\t\t\t\t <TIMEOUT  value=\"3\" /> \n"
     "\t\t\t\t\t <CONFIG32 module=\"33\"  parameter_number=\"0\"  byte3=\"0\"  byte2=\"0\"  byte1=\"0\"  byte0=\"1\" "
     "/> \n"
     "\t\t\t\t\t <ACTION32 module=\"0\"  and=\"2\"  or=\"1\" /> \n"
     "\t\t\t\t\t <ACQ32    module=\"23\"  header=\"4\"  channel=\"103\"  /> \n"
     "\t\t\t\t </ACQUISITION_SEQUENCE> \n"},
    {"ACQ32 compare and thresholds", "09 16 40 C1 00 42 C8 00 00 40 81 80 3F C0 00 00 40 A3 00 00 00 00 64 00",
     "\t\t\t\t <ACQUISITION_SEQUENCE value=\"1\" > \n"
     "\t\t\t\t\t <ACQ32    module=\"0\"  header=\"1\"  channel=\"0\"  compare=\"lt\"  threshold=\"100.000000\"  /> \n"
     "\t\t\t\t\t <ACQ32    module=\"32\"  header=\"1\"  channel=\"0\"  compare=\"ge\"  threshold=\"1.500000\"  /> \n"
     "\t\t\t\t\t <ACQ32    module=\"0\"  header=\"35\"  channel=\"0\"  compare=\"ge\"  threshold=\"100\"  /> \n"
     "\t\t\t\t </ACQUISITION_SEQUENCE> \n"},
    {"ACTION32 low and high modules", "0A 07 65 07 08 95 85 06 00",
     "\t\t\t\t <ACQUISITION_SEQUENCE value=\"2\" > \n"
     "\t\t\t\t\t <ACTION32 module=\"5\"  and=\"7\"  or=\"8\" /> \n"
     "\t\t\t\t\t <ACTION32 module=\"37\"  and=\"5\"  or=\"6\" /> \n"
     "\t\t\t\t </ACQUISITION_SEQUENCE> \n"},
    {"operands of operations are not taken for operations; every operation is shown",
     "08 0C 01 12 05 00 10 A1 06 73 15 01 13 00",
     "\t\t\t\t <ACQUISITION_SEQUENCE value=\"0\" > \n"
     "\t\t\t\t\t <OPERATION_BYTES data_hex=\"0112\" /> \n"
     "\t\t\t\t\t <LOOP     counter=\"16\" > \n"
     "\t\t\t\t\t\t <WAIT     timeout=\"1\" /> \n"
     "\t\t\t\t\t </LOOP> \n"
     "\t\t\t\t\t <CONDITIONAL_ACTION32 module=\"3\"  and=\"21\"  or=\"1\" /> \n"
     "\t\t\t\t\t <TIMEOUT  value=\"3\" /> \n"
     "\t\t\t\t </ACQUISITION_SEQUENCE> \n"},
    {"CONFIG32_VAR", "08 0B 04 00 01 02 03 04 01 02 03 04 00",
     "\t\t\t\t <ACQUISITION_SEQUENCE value=\"0\" > \n"
     "\t\t\t\t\t <CONFIG32_VAR module=\"1\"  parameter_number=\"2\"  variable_number=\"3\"  /> \n"
     "\t\t\t\t\t <OPERATION_BYTES data_hex=\"0401020304\" /> \n"
     "\t\t\t\t </ACQUISITION_SEQUENCE> \n"},
    {"sequence without its closing 0 byte, operations of both sets", "08 07 1E 41 85 03 81 2A 89",
     "\t\t\t\t <ACQUISITION_SEQUENCE value=\"0\" terminator=\"none\" > \n"
     "\t\t\t\t\t <TIMEOUT  value=\"14\" /> \n"
     "\t\t\t\t\t <OPERATION_BYTES data_hex=\"418503\" /> \n"
     "\t\t\t\t\t <CONDITIONAL_SMS /> \n"
     "\t\t\t\t\t <EXEC     v=\"10\" /> \n"
     "\t\t\t\t\t <ACQ_STORE v=\"1\" /> \n"
     "\t\t\t\t </ACQUISITION_SEQUENCE> \n"},
    {"APPKEY, TASK_CONFIGURATION, and a key of another length",
     "0E 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 0E 07 01 00 00 00 02 00 03 0E 02 AB CD",
     "\t\t\t\t <APPKEY  value_hex=\"000102030405060708090A0B0C0D0E0F\" />\n"
     "\t\t\t\t <TASK_CONFIGURATION mode=\"1\" address=\"2\" register=\"3\" />\n"
     "\t\t\t\t <APPKEY data_hex=\"ABCD\" />\n"},
    {"COM_CONFIG: zero bytes count as absent", "0F 07 05 00 00 00 00 00 03",
     "\t\t\t\t <COM_CONFIG \n"
     "\t\t\t\t\t\t\t authentication=\"PAP\"\n"
     "\t\t\t\t\t\t\t use_apn_in_4g=\"1\"\n"
     "\t\t\t\t\t\t\t device_type=\"3\"\n"
     "\t\t\t\t\t/>\n"},
    {"COM_CONFIG option byte", "0F 08 02 01 02 03 04 9B 00 06 0F 06 00 00 00 00 00 E0",
     "\t\t\t\t <COM_CONFIG \n"
     "\t\t\t\t\t\t\t authentication=\"CHAP\"\n"
     "\t\t\t\t\t\t\t use_apn_in_4g=\"0\"\n"
     "\t\t\t\t\t\t\t gsm_interval_random=\"1\"\n"
     "\t\t\t\t\t\t\t dot=\"2\"\n"
     "\t\t\t\t\t\t\t media1=\"3\"\n"
     "\t\t\t\t\t\t\t media2=\"4\"\n"
     "\t\t\t\t\t\t\t option_freq=\"1\" \n"
     "\t\t\t\t\t\t\t option_gain=\"1\" \n"
     "\t\t\t\t\t\t\t option_radio_otaa=\"1\" \n"
     "\t\t\t\t\t\t\t option_radio_control_code=\"9\" \n"
     "\t\t\t\t\t\t\t ext_config=\"6\"\n"
     "\t\t\t\t\t/>\n"
     "\t\t\t\t <COM_CONFIG \n"
     "\t\t\t\t\t\t\t option_freq=\"0\" \n"
     "\t\t\t\t\t\t\t option_gain=\"0\" \n"
     "\t\t\t\t\t\t\t option_radio_otaa=\"0\" \n"
     "\t\t\t\t\t\t\t option_radio_control=\"wbusl1\" \n"
     "\t\t\t\t\t/>\n"},
    {"RADIO_CONFIG of 10 bytes", "28 0A 10 00 00 00 13 26 01 1B DA 00",
     "\t\t\t\t <RADIO_CONFIG \n"
     "\t\t\t\t\t\t\t ack_postpone=\"none\" \n"
     "\t\t\t\t\t\t\t block_time_sync=\"0\" \n"
     "\t\t\t\t\t\t\t send_confirmed=\"1\" \n"
     "\t\t\t\t\t\t\t netid_hex=\"00000013\"\n"
     "\t\t\t\t\t\t\t devaddr_hex=\"26011BDA\"\n"
     "\t\t\t\t\t/>\n"},
    {"RADIO_CONFIG of 17 bytes with configuration bits of its own",
     "28 11 0B 00 00 00 00 00 00 00 00 01 02 03 04 05 06 07 08",
     "\t\t\t\t <RADIO_CONFIG \n"
     "\t\t\t\t\t\t\t block_time_sync=\"0\" \n"
     "\t\t\t\t\t\t\t send_confirmed=\"0\" \n"
     "\t\t\t\t\t\t\t config=\"11\"\n"
     "\t\t\t\t\t\t\t netid_hex=\"00000000\"\n"
     "\t\t\t\t\t\t\t devaddr_hex=\"00000000\"\n"
     "\t\t\t\t\t\t\t appeui_hex=\"0102030405060708\"\n"
     "\t\t\t\t\t/>\n"},
    {"RADIO_CONFIG of 41 bytes shows both session keys",
     "28 29 15 00 00 00 01 00 00 00 02 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
     "22 22 22 22 22 22 22 22 22 22 22 22 22 22 22 22",
     "\t\t\t\t <RADIO_CONFIG \n"
     "\t\t\t\t\t\t\t ack_postpone=\"day\" \n"
     "\t\t\t\t\t\t\t block_time_sync=\"1\" \n"
     "\t\t\t\t\t\t\t send_confirmed=\"1\" \n"
     "\t\t\t\t\t\t\t netid_hex=\"00000001\"\n"
     "\t\t\t\t\t\t\t devaddr_hex=\"00000002\"\n"
     "\t\t\t\t\t\t\t nwkskey_hex=\"11111111111111111111111111111111\"\n"
     "\t\t\t\t\t\t\t appskey_hex=\"22222222222222222222222222222222\"\n"
     "\t\t\t\t\t/>\n"},
    {"filters", "27 06 01 01 C8 0A 04 00 27 0C 02 00 01 FD 17 01 FF 02 00 00 00 03 27 00 27 01 05 "
                "27 08 00 02 03 42 01 08 00 00",
     "\t\t\t\t <M_BUS_FILTER index=\"1\" >\n"
     "\t\t\t\t\t <FILTER_BLOCK header=\"200\" position=\"10\" length=\"4\"  conversion_type=\"0\" />\n"
     "\t\t\t\t </M_BUS_FILTER>\n"
     "\t\t\t\t <VIF_FILTER index=\"0\" >\n"
     "\t\t\t\t\t <FILTER_BLOCK_VIF header=\"1\" vif_hex=\"fd17\" option=\"255\" change_mode_on_change=\"1\" />\n"
     "\t\t\t\t\t <FILTER_BLOCK_VIF header=\"2\" vif_hex=\"0000\" option=\"3\" conversion_type=\"3\" />\n"
     "\t\t\t\t </VIF_FILTER>\n"
     "\t\t\t\t <DATA_FILTER /> \n"
     "\t\t\t\t <DATA_FILTER data_hex=\"05\" />\n"
     "\t\t\t\t <OBIS_FILTER index=\"2\" >\n"
     "\t\t\t\t\t <OBIS_ITEM header=\"3\" type=\"integer\" code=\"1.8.0\" />\n"
     "\t\t\t\t </OBIS_FILTER>\n"},
    {"HTTP_HOST", "7C 05 50 68 2E 69 6F 7C 04 01 61 26 62",
     "<HTTP_HOST host=\"h.io\" port=\"80\"/>\n<HTTP_HOST host=\"a&amp;b\" port=\"1\"/>\n"},
    {"a byte that is no element code ends the page", "85 00 00 00 01 C0 85 00 00 00 02",
     "\t\t\t\t <ACQ_INTERVAL0     value=\"1\"/>\n"},
    {"a zero byte ends the page", "85 00 00 00 01 00 85 00 00 00 02", "\t\t\t\t <ACQ_INTERVAL0     value=\"1\"/>\n"},
};

// Page 3 stands for any page; the same Teeprom_configurer is not reused between rows, so no row
// sees bytes left by another.
TEST(EepromRender, PagesRenderTheirElements) {
  for (const RenderCase& c : kRenderCases) {
    SCOPED_TRACE(c.name);
    Teeprom_configurer image;
    putPage(image, 3, c.bytes);
    EXPECT_EQ(rendered(image, 3), c.text);
  }
}

// Fifty 5-byte value elements of the unknown code 0x89 fill offsets 0..249, which puts the next
// element exactly at offset 250, where only 6 bytes of the page remain.
TEST(EepromRender, ElementsCutByTheEndOfThePage) {
  std::vector<uint8_t> page(256, 0xFF);
  for (size_t i = 0; i < 250; i += 5) page[i] = 0x89;  // value elements of an unknown code: no text
  // The element's header takes 250..251, index 7 is at 252, and only 253..255 (three 0xFF bytes)
  // are left, so hexa shows FFFFFF instead of the 9 bytes claimed.
  page[250] = EE_SNR_TEXT;  // claims 10 bytes, 4 are left in the page
  page[251] = 10;
  page[252] = 7;
  Teeprom_configurer image;
  image.set_page_bytes(0, page.data(), page.size());
  // The capture must exist before rendering so that the warning logged by render_page is recorded;
  // log.has only checks that the line appears among possibly several others (the 0x89 elements are
  // reported too).
  Tlog_capture log;
  EXPECT_EQ(rendered(image, 0), "\t\t\t\t <SNR_TEXT index=\"7\"  hexa=\"FFFFFF\" />\n");
  EXPECT_TRUE(log.has("WARNING : EEPROM page 0, offset 250: element code 5 runs past the end of the page"));

  // A 0-length block now takes 250..251, so a value element starts at 252 and needs 5 bytes where
  // 4 remain; it is reported and not rendered at all.
  page[250] = 0x06;  // an unknown block of length 0, then a value element at 252
  page[251] = 0;
  page[252] = EE_ACQ_INTERVAL0;
  image.set_page_bytes(0, page.data(), page.size());
  EXPECT_EQ(rendered(image, 0), "");
  EXPECT_TRUE(log.has("WARNING : EEPROM page 0, offset 252: element code 133 runs past the end of the page"));
  // Length 200 from offset 250 runs past the page; the port is the data byte at 252, still 133
  // from the step before, and the host is the three 0xFF bytes, which are no text and so come out
  // as host_hex.
  page[250] = EE_HTTP_HOST;  // the host runs up to the end of the page
  page[251] = 200;
  image.set_page_bytes(0, page.data(), page.size());
  EXPECT_EQ(rendered(image, 0), "<HTTP_HOST host_hex=\"FFFFFF\" port=\"133\"/>\n");
  // Page 9 is outside 0..7 and holds nothing, so the text is empty rather than an error.
  EXPECT_EQ(rendered(image, 9), "");
}

// What render_setup_xml gives when no page is marked written: the fixed header, one STATION and
// seven empty CONFIGURATION blocks numbered 0..6; page 7 has no block.
const char kEmptyDocument[] =
    "<?xml version='1.0' encoding='utf-8' ?>\n"
    "<SETUP>\n"
    "\t<PATH_DATA_BIN   path=\"c:\\korvalune\\data_bin\"/>\n"
    "\t<PATH_DATA_XML   path=\"c:\\korvalune\\data_xml\"/>\n"
    "\t<PATH_STATUS_LOG path=\"c:\\korvalune\\lumeda_basicstatus_log\"/>\n"
    "\t<STATIONS>\n"
    "\t\t<!-- ++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++ -->\n"
    "\t\t<STATION id=\"499\" version=\"qdlg32\">\n"
    "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n\t\t\t<CONFIGURATION value=\"0\">\n"
    "\t\t\t</CONFIGURATION>\n"
    "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n\t\t\t<CONFIGURATION value=\"1\">\n"
    "\t\t\t</CONFIGURATION>\n"
    "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n\t\t\t<CONFIGURATION value=\"2\">\n"
    "\t\t\t</CONFIGURATION>\n"
    "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n\t\t\t<CONFIGURATION value=\"3\">\n"
    "\t\t\t</CONFIGURATION>\n"
    "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n\t\t\t<CONFIGURATION value=\"4\">\n"
    "\t\t\t</CONFIGURATION>\n"
    "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n\t\t\t<CONFIGURATION value=\"5\">\n"
    "\t\t\t</CONFIGURATION>\n"
    "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n\t\t\t<CONFIGURATION value=\"6\">\n"
    "\t\t\t</CONFIGURATION>\n"
    "\t\t</STATION>\n"
    "\t\t<!-- ++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++ -->\n"
    "\t</STATIONS>\n"
    "</SETUP>\n";

TEST(EepromRender, SetupDocumentHasSevenBlocks) {
  Teeprom_configurer image;
  // out starts non-empty and must still equal the document exactly, which shows that
  // render_setup_xml replaces its output rather than appending to it.
  Tmy_string out("left over");
  render_setup_xml(image, out);
  EXPECT_STREQ(out.c_str(), kEmptyDocument);

  // Erased pages hold no configuration.
  image.erase_image();
  // Page 7 is written but never rendered, so the document stays the empty one even with content
  // there.
  putPage(image, 7, "82 00 00 00 01");
  render_setup_xml(image, out);
  EXPECT_STREQ(out.c_str(), kEmptyDocument);

  // A page with content shows it; page 7 never does.
  putPage(image, 0, "85 00 00 03 84 FF");
  render_setup_xml(image, out);
  const std::string text = out.c_str();
  // The page 0 block must hold the ACQ_INTERVAL0 line directly between its opening and closing
  // tags; the FF after the element ends the page.
  EXPECT_NE(text.find("\t\t\t<CONFIGURATION value=\"0\">\n\t\t\t\t <ACQ_INTERVAL0     value=\"900\"/>\n"
                      "\t\t\t</CONFIGURATION>\n"),
            std::string::npos);
  // The STATION_ID on page 7 must not leak into the document.
  EXPECT_EQ(text.find("<STATION_ID"), std::string::npos);
  myXMLdocument doc;
  // parseText returns false on success, so ASSERT_FALSE checks that the document parses; the
  // lookup then confirms the station's version attribute.
  ASSERT_FALSE(doc.parseText(out.c_str()));
  EXPECT_STREQ(myXMLdocument::attribute(doc.findAbsolutePath("/STATIONS/STATION"), "version"), "qdlg32");
}

TEST(EepromRender, FindElementWalksTheStream) {
  Teeprom_configurer image;
  // The page starts with FF, the end marker, so the walk stops at offset 0 and every code, 0x85
  // included, gives 255.
  putPage(image, 0, "FF 85 00 00 00 01");
  for (int code = 0; code < 256; ++code) EXPECT_EQ(find_element(image, 0, static_cast<uint8_t>(code)), 255);

  // 05 02 is a block with two data bytes (85 86), so the walk jumps from 0 to 4 and the 85 at
  // offset 2 is never taken for an element; C5 at offset 9 is no element code and ends the walk.
  putPage(image, 1, "05 02 85 86 85 00 00 00 01 C5 86 00 00 00 02");
  EXPECT_EQ(find_element(image, 1, EE_SNR_TEXT), 0);
  EXPECT_EQ(find_element(image, 1, EE_ACQ_INTERVAL0), 4);  // not inside the block's data
  EXPECT_EQ(find_element(image, 1, EE_GSM_INTERVAL), 255);  // after an invalid code
  // Page 8 is outside 0..7, so the lookup gives 255 without reading any page.
  EXPECT_EQ(find_element(image, 8, EE_SNR_TEXT), 255);

  // Nothing is looked for from offset 250 on.
  std::vector<uint8_t> page(256, 0xFF);
  // Value elements of 5 bytes at 0, 5, ... 245 keep the walk in step, so offset 250 is reached as
  // an element start and must be refused.
  for (size_t i = 0; i < 250; i += 5) page[i] = 0x8C;
  page[245] = EE_GSM_STEP;
  page[250] = EE_ACQ_INTERVAL0;
  image.set_page_bytes(2, page.data(), page.size());
  EXPECT_EQ(find_element(image, 2, EE_GSM_STEP), 245);
  EXPECT_EQ(find_element(image, 2, EE_ACQ_INTERVAL0), 255);
}

TEST(EepromRender, ReadersGiveSingleSettings) {
  Teeprom_configurer image;
  // Page 6 holds, in order: a GSM_INTERVAL of 0x00000E10 = 3600, a PIN_CODE "12", an 8-byte APN
  // "internet", an HTTP_HOST with port byte 0x50 = 80 and host "h.io", a 16-byte key 00..0F, and
  // the end marker.
  putPage(image, 6,
          "86 00 00 0E 10 83 31 32 00 00 7B 08 69 6E 74 65 72 6E 65 74 7C 05 50 68 2E 69 6F "
          "0E 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F FF");
  // Outputs are preset to values the readers never give, so the absent cases below show that the
  // outputs are cleared, not just left alone.
  uint32_t value = 7;
  Tmy_string text("x");
  uint8_t port = 9;
  EXPECT_TRUE(read_u32(image, 6, EE_GSM_INTERVAL, value));
  EXPECT_EQ(value, 3600u);
  EXPECT_FALSE(read_u32(image, 6, EE_GPRS_MAX_DATA_SIZE, value));
  EXPECT_EQ(value, 0u);
  EXPECT_TRUE(read_pin_text(image, 6, EE_PIN_CODE, text));
  EXPECT_STREQ(text.c_str(), "12");
  // Page 0 of this image is empty, so the PIN_CODE is absent there and the text must become ""
  // from "12".
  EXPECT_FALSE(read_pin_text(image, 0, EE_PIN_CODE, text));
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_TRUE(read_text(image, 6, EE_GPRS_APN_NAME, text));
  EXPECT_STREQ(text.c_str(), "internet");
  EXPECT_FALSE(read_text(image, 6, EE_GPRS_APN_USERNAME, text));
  EXPECT_STREQ(text.c_str(), "");
  EXPECT_TRUE(read_port_text(image, 6, EE_HTTP_HOST, text, port));
  EXPECT_EQ(port, 80);
  EXPECT_STREQ(text.c_str(), "h.io");
  EXPECT_FALSE(read_port_text(image, 5, EE_HTTP_HOST, text, port));
  EXPECT_EQ(port, 0);
  uint8_t key[16] = {};
  EXPECT_EQ(read_bytes(image, 6, EE_KEY, key, 16), 16u);
  EXPECT_EQ(key[15], 0x0F);
  // max limits the copy: the key has 16 data bytes but only 4 are copied and counted.
  EXPECT_EQ(read_bytes(image, 6, EE_KEY, key, 4), 4u);
  EXPECT_EQ(read_bytes(image, 7, EE_KEY, key, 16), 0u);
  // A null buffer gives 0 even though the element is present.
  EXPECT_EQ(read_bytes(image, 6, EE_KEY, nullptr, 16), 0u);

  // A text whose length runs past the page is cut at the page's end.
  std::vector<uint8_t> page(256, 'a');
  page[0] = EE_GPRS_APN_NAME;
  // The length byte claims 255 data bytes but only offsets 2..255 (254 bytes) lie inside the page,
  // so the text is cut to 254 characters.
  page[1] = 255;
  image.set_page_bytes(4, page.data(), page.size());
  EXPECT_TRUE(read_text(image, 4, EE_GPRS_APN_NAME, text));
  EXPECT_EQ(text.length(), 254u);
}

// One row for read_sequence_timeout: the image is written to page 1, and found and value are the
// expected result and output.
struct TimeoutCase {
  const char* name;
  const char* bytes;  // page 1
  unsigned sequence;
  bool found;
  uint32_t value;
};

TEST(EepromRender, SequenceTimeoutSkipsWholeOperations) {
  // Each row puts bytes that look like a TIMEOUT inside operands or after the end byte, so a walk
  // that stepped byte by byte would find the wrong one. For example, in "after CONFIG32 whose
  // value holds 0x11", C0 takes five operand bytes, so 0x11 is skipped and the later 0x15 gives 5.
  // In "the end of the sequence ends the walk", the 0x12 lies after the sequence's 00 byte.
  const TimeoutCase cases[] = {
      {"TIMEOUT first", "08 03 13 A1 00", 0, true, 3},
      {"after ACQ_TEXT", "08 04 01 12 13 00", 0, true, 3},
      {"after CONFIG32 whose value holds 0x11", "08 08 C0 01 11 22 33 44 15 00", 0, true, 5},
      {"after CONFIG32_VAR", "08 07 04 00 11 12 13 15 00", 0, true, 5},
      {"after ACQ32 with a threshold", "08 09 40 81 00 12 34 56 78 16 00", 0, true, 6},
      {"after ACQ32 without a threshold", "08 05 40 01 11 17 00", 0, true, 7},
      {"after actions", "08 0B 65 11 12 95 91 12 71 11 12 18 00", 0, true, 8},
      {"inside a loop", "08 06 05 00 12 19 06 00", 0, true, 9},
      {"the end of the sequence ends the walk", "08 04 A1 00 12 00", 0, false, 0},
      {"no TIMEOUT", "08 02 A1 00", 0, false, 0},
      {"second sequence", "08 02 11 00 09 02 12 00", 1, true, 2},
      {"absent sequence", "08 02 11 00", 2, false, 0},
      {"no such sequence", "08 02 11 00", 3, false, 0},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    Teeprom_configurer image;
    putPage(image, 1, c.bytes);
    // 99 is not any row's value, so a row expecting false and 0 proves that the reader cleared the
    // output.
    uint32_t value = 99;
    EXPECT_EQ(read_sequence_timeout(image, 1, c.sequence, value), c.found);
    EXPECT_EQ(value, c.value);
  }
}

TEST(EepromRender, SnrFilterIsTheFirstListWord) {
  Teeprom_configurer image;
  uint32_t value = 1;
  // An empty image has no SNR_LIST, so the result is false and value is cleared from 1 to 0.
  EXPECT_FALSE(read_snr_filter(image, 4, value));
  EXPECT_EQ(value, 0u);
  // The first word is 12 34 56 7F, read as digits 1,2,3,4,5,6,7,F; F is above 9 and counts as 9,
  // which gives 12345679. The second word is ignored.
  putPage(image, 4, "7D 08 12 34 56 7F 00 00 00 01");
  EXPECT_TRUE(read_snr_filter(image, 4, value));
  EXPECT_EQ(value, 12345679u);  // a digit above 9 counts as 9
  // Only 2 data bytes, fewer than the 4 a word needs: the element is present, so the result is
  // true, with 0.
  putPage(image, 4, "7D 02 12 34");
  value = 1;
  EXPECT_TRUE(read_snr_filter(image, 4, value));
  EXPECT_EQ(value, 0u);
}

// A station using every element the renderer shows, with values it shows
// faithfully.
const char kFullStation[] =
    "<STATION id='12' version='qdlg32'>"
    "<CONFIGURATION value='0'>"
    "<SYSCTRL acq_enabled='on' acq_dump='on' acq_fast_interval='on' flash_store='none' gsm_call='on'"
    " gprs_server='on' acq_sync='on' address='7' time_zone='-2'/>"
    "<ACQ_INTERVAL0 value='900'/><ACQ_INTERVAL1 value='60'/><GSM_INTERVAL value='-1'/>"
    "<GSM_DURATION value='120'/><GSM_SMS_DURATION value='30'/><GSM_STEP value='2'/>"
    "</CONFIGURATION>"
    "<CONFIGURATION value='1'>"
    "<ACQUISITION_SEQUENCE value='0'><TIMEOUT value='3'/><WAIT timeout='31'/>"
    "<ACQ32 module='23' header='196' channel='103'/><ACQ32 module='40' header='2' channel='1' threshold='2.5'"
    " compare='lt'/><ACQ32 header='40' threshold='1000'/><ACQ32 header='12' threshold='-0.125'/>"
    "</ACQUISITION_SEQUENCE>"
    "<ACQUISITION_SEQUENCE value='1'><ACTION32 module='5' and='200' or='3'/><ACTION32 module='37' and='5' or='6'/>"
    "<CONFIG32 module='33' parameter_number='4' value='305419896'/>"
    "<CONFIG32_VAR module='2' parameter_number='3' variable_number='4'/></ACQUISITION_SEQUENCE>"
    "<ACQUISITION_SEQUENCE value='2'><TIMEOUT timeout='15'/></ACQUISITION_SEQUENCE>"
    "</CONFIGURATION>"
    "<CONFIGURATION value='2'><SNR_TEXT index='1' snr='11120895' manufacturer='1483'/>"
    "<SNR_TEXT index='2' integer='-5' text='ab&amp;c'/></CONFIGURATION>"
    "<CONFIGURATION value='3'/>"
    "<CONFIGURATION value='4'><SNR_TEXT index='9' hexa='0102030405060708'/></CONFIGURATION>"
    "<CONFIGURATION value='5'><M_BUS_FILTER index='1'><FILTER_BLOCK header='200' position='10' length='4'"
    " conversion_type='2'/><FILTER_BLOCK header='1' position='2' length='3'/></M_BUS_FILTER>"
    "<VIF_FILTER index='2'><FILTER_BLOCK_VIF header='3' vif_hex='FD17' change_mode_on_change='1'/>"
    "<FILTER_BLOCK_VIF header='4' vif_hex='13' conversion_type='7'/></VIF_FILTER></CONFIGURATION>"
    "<CONFIGURATION value='6'>"
    "<COM_CONFIG authentication='PAP' use_apn_in_4g='1' gsm_interval_random='3' dot='1' media1='2' media2='4'"
    " option_freq='1' option_gain='2' option_radio_otaa='1' option_radio_control='lrl11' device_type='9'"
    " ext_config='5'/>"
    "<RADIO_CONFIG config='8' send_confirmed='on' ack_postpone='acq' block_time_sync='1' netID_hex='13'"
    " devAddr_hex='26011BDA' nwkSkey_hex='000102030405060708090A0B0C0D0E0F'"
    " appSkey_hex='F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF'/>"
    "<RADIO_CONFIG ack_postpone='day' AppEUI_hex='70B3D57ED0001234'/>"
    "<RADIO_CONFIG/>"
    "<APPKEY value_hex='2B7E151628AED2A6ABF7158809CF4F3C'/>"
    "<HTTP_HOST port='80' host='data.example&amp;&lt;x&gt;'/><PIN_CODE value='0&apos;4'/>"
    "</CONFIGURATION>"
    "</STATION>";

// kFullStation is encoded with station id 12, rendered, parsed, and encoded again from the
// rendered STATION with id 499. The rendered document always carries id 499. configure_station
// returns 0 on success, and both images must match over the whole of pages 0..6.
TEST(EepromRender, RenderedDocumentEncodesToTheSameImage) {
  myXMLdocument station;
  ASSERT_FALSE(station.parseText(kFullStation));
  Teeprom_configurer first;
  ASSERT_EQ(first.configure_station(station.root(), 12, "", Teeprom_configurer::kSequences32), 0);

  Tmy_string text;
  render_setup_xml(first, text);
  myXMLdocument setup;
  ASSERT_FALSE(setup.parseText(text.c_str())) << text.c_str();
  TxmlNode* rendered = setup.findAbsolutePath("/STATIONS/STATION");
  ASSERT_NE(rendered, nullptr);
  Teeprom_configurer second;
  ASSERT_EQ(second.configure_station(rendered, 499, "", Teeprom_configurer::kSequences32), 0);

  // Page 7 is skipped because the setup document has no block for it; page_byte_count above 0
  // makes sure each page was written at all, so two empty pages cannot pass as equal.
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT - 1; ++page) {
    SCOPED_TRACE(page);
    ASSERT_GT(first.page_byte_count(page), 0u);
    ASSERT_EQ(second.page_byte_count(page), first.page_byte_count(page));
    // Whole pages are compared here, not just the streams, since both images were built by
    // configure_station from the same elements.
    EXPECT_EQ(std::memcmp(second.page_bytes(page), first.page_bytes(page), EEPROM_PAGE_SIZE), 0);
  }
}

// Declared here because the random test uses it before its definition further down.
std::string xmlCharacterProblem(const std::string& text);

// Random images, as a device might return them: rendering gives valid XML
// and the readers stay inside the pages.
TEST(EepromRender, RandomImagesRenderAsValidXml) {
  // A fixed seed makes the 2000 rounds the same on every run, so "round N" in a failure message is
  // enough to reproduce it.
  std::mt19937 random(7);
  static const uint8_t kCodes[] = {0x05, 0x08, 0x09, 0x0A, 0x0E, 0x0F, 0x27, 0x28, 0x7C, 0x7D,
                                   0x83, 0x84, 0x85, 0x86, 0x9D, 0x10, 0x40, 0x60, 0x95, 0xC3};
  for (int round = 0; round < 2000; ++round) {
    Teeprom_configurer image;
    for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
      uint8_t bytes[256];
      for (uint8_t& b : bytes) {
        const uint32_t r = random();
        // When bits 8 and 9 of r are both 0 (one byte in four), the byte is a known code chosen by
        // r % 20; otherwise it is the low byte of r, so known elements appear often among random
        // bytes.
        b = (r & 0x300) == 0 ? kCodes[r % sizeof kCodes] : static_cast<uint8_t>(r);
      }
      // Mostly short lengths, so that many elements follow each other.
      for (size_t i = 1; i < 256; i += 7) bytes[i] &= 0x1F;
      image.set_page_bytes(static_cast<uint8_t>(page), bytes, sizeof bytes);
    }
    Tmy_string text;
    render_setup_xml(image, text);
    myXMLdocument doc;
    // Every page, page 7 included, gets random bytes, and the rendered document must still parse
    // and hold only XML 1.0 characters.
    ASSERT_FALSE(doc.parseText(text.c_str())) << "round " << round << "\n" << text.c_str();
    ASSERT_EQ(xmlCharacterProblem(text.c_str()), "") << "round " << round << "\n" << text.c_str();
    for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
      // Every third code, 0, 3, ... 255, is tried on every page; the readers' results are not
      // checked, since only staying inside the page and the bounds below are rules for random
      // input.
      for (unsigned code = 0; code < 256; code += 3) {
        const uint8_t c = static_cast<uint8_t>(code);
        const uint8_t position = find_element(image, page, c);
        // find_element never reports an element starting at 250 or later, matching the cut-off in
        // FindElementWalksTheStream.
        ASSERT_TRUE(position == 255 || position < 250);
        uint32_t value;
        Tmy_string out;
        uint8_t port;
        uint8_t buffer[300];
        read_u32(image, page, c, value);
        read_pin_text(image, page, c, out);
        read_text(image, page, c, out);
        read_port_text(image, page, c, out, port);
        // A block's data can be at most 254 bytes (the page minus code and length), even when the
        // buffer offers 300.
        ASSERT_LE(read_bytes(image, page, c, buffer, sizeof buffer), 254u);
      }
      uint32_t value;
      for (unsigned sequence = 0; sequence < 3; ++sequence) read_sequence_timeout(image, page, sequence, value);
      read_snr_filter(image, page, value);
    }
  }
}

// ---------------------------------------------------------------------------
// Read, edit, write back: a document rendered from a device's image encodes
// back to the bytes the device holds.
// ---------------------------------------------------------------------------

// What keeps a text from holding only characters of XML 1.0: malformed
// UTF-8, control characters other than tab, line feed and carriage return,
// surrogates, U+FFFE/U+FFFF, and character references to any of them. ""
// when there is nothing.
std::string xmlCharacterProblem(const std::string& text) {
  // The XML 1.0 Char ranges: tab, line feed, carriage return, 0x20..0xD7FF, 0xE000..0xFFFD and
  // 0x10000..0x10FFFF; this excludes the surrogates and U+FFFE/U+FFFF.
  auto allowed = [](uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
  };
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    // The sequence length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx 2,
    // 1110xxxx 3, 11110xxx 4; continuation bytes (10xxxxxx) and F8..FF give 0 and are reported as
    // malformed.
    const size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // A sequence cut by the end of the text is malformed too; the check comes before the loop
    // reads text[i + k].
    if (length == 0 || i + length > text.size()) return "malformed UTF-8 at " + std::to_string(i);
    // 0x7F >> length keeps the lead byte's payload bits: 0x1F for length 2, 0x0F for 3, 0x07 for
    // 4.
    uint32_t c = length == 1 ? b : b & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return "malformed UTF-8 at " + std::to_string(i);
      c = c << 6 | (next & 0x3F);
    }
    // The smallest value each length may encode; anything below is an overlong form, e.g. C0 AF
    // decodes to 0x2F, which is below 0x80 and is rejected.
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || !allowed(c)) return "character " + std::to_string(c) + " at " + std::to_string(i);
    i += length;
  }
  // Character references are checked separately because the decoder above sees "&#0;" as plain
  // ASCII; strtoul reads decimal after "&#" or hex after "&#x" and stops at ';', so "&#9;" gives
  // 9, which is allowed.
  for (size_t at = text.find("&#"); at != std::string::npos; at = text.find("&#", at + 2)) {
    const bool hex = at + 2 < text.size() && text[at + 2] == 'x';
    const uint32_t c = static_cast<uint32_t>(std::strtoul(text.c_str() + at + (hex ? 3 : 2), nullptr, hex ? 16 : 10));
    if (!allowed(c)) return "reference to character " + std::to_string(c) + " at " + std::to_string(at);
  }
  return "";
}

// Bytes of a page's element stream, end marker included: what an upload of
// the page writes.
size_t streamLength(const uint8_t* page) {
  // The walk follows find_element's rules: value elements take a fixed size and blocks take their
  // length byte plus 2. For example, "85 00 00 00 01 FF" gives 5 for the value element and then 6
  // at the FF.
  size_t position = 0;
  while (position < EEPROM_PAGE_SIZE) {
    const Teeprom_element_class kind = eepromElementClass(page[position]);
    // An end marker or a byte that is no element code ends the stream, and the +1 counts that
    // byte, as an upload writes it.
    if (kind == Teeprom_element_class::kEnd || kind == Teeprom_element_class::kInvalid) return position + 1;
    if (kind == Teeprom_element_class::kValue) {
      position += EEPROM_VALUE_ELEMENT_SIZE;
    } else {
      // When the length byte would lie past the page, the block counts 2 bytes, which ends the
      // loop instead of reading outside the page.
      position += position + 1 < EEPROM_PAGE_SIZE ? page[position + 1] + 2u : 2u;
    }
  }
  // A stream with no end marker inside the page counts as the whole page.
  return EEPROM_PAGE_SIZE;
}

// An image rendered, the document read back as a setup file's station and
// encoded again.
struct Treencoded {
  std::string text;                // the rendered document
  Teeprom_configurer image;        // the image encoded from it
  // -1 is never a result of configure_station in these tests, so it stays visible when
  // renderAndEncode stops early at a failed ASSERT.
  int result = -1;                 // configure_station's result
  std::vector<std::string> log;    // lines logged by rendering and encoding
};

// The Tlog_capture lives for the whole function, so lines logged both by rendering and by encoding
// are collected into out.log.
void renderAndEncode(const Teeprom_configurer& device, Treencoded& out) {
  Tlog_capture log;
  Tmy_string text;
  render_setup_xml(device, text);
  out.text = text.c_str();
  myXMLdocument document;
  // ASSERT in a void function returns from it on failure, leaving out.result at -1 and out.log
  // empty; the callers then fail on the result.
  ASSERT_FALSE(document.parseText(text.c_str())) << out.text;
  TxmlNode* station = document.findAbsolutePath("/STATIONS/STATION");
  ASSERT_NE(station, nullptr);
  // The rendered document always names station 499, so that id is passed to match it.
  out.result = out.image.configure_station(station, 499, "", Teeprom_configurer::kSequences32);
  out.log = log.lines();
}

// Every page 0..6 of `again` holds the stream of the same page of `device`,
// byte for byte up to its end marker.
void expectSameStreams(const Teeprom_configurer& device, const Teeprom_configurer& again, const std::string& text) {
  // Pages 0..6 only, as the document has no block for page 7.
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT - 1; ++page) {
    // Only the device page's stream length is compared, so bytes after the end marker may differ;
    // the re-encoded page must hold exactly that many bytes.
    const size_t n = streamLength(device.page_bytes(page));
    EXPECT_EQ(again.page_byte_count(page), n) << "page " << page << "\n" << text;
    EXPECT_EQ(std::memcmp(again.page_bytes(page), device.page_bytes(page), n), 0) << "page " << page << "\n" << text;
  }
}

struct RoundTripCase {
  const char* name;   // what the row holds
  unsigned page;      // the page of the device image
  const char* bytes;  // its element stream, end marker included
};

// Values the usual attributes could not carry, and elements of every code
// the configurer knows in shapes it does not write itself.
const RoundTripCase kRoundTripCases[] = {
    {"PIN_CODE: Latin-1 letters, a 0 byte inside, control characters, white space, UTF-8, empty", 6,
     "83 E9 74 E9 00 83 31 00 32 33 83 01 09 0D 0A 83 09 0D 0A 20 83 C3 A9 31 00 83 00 00 00 00 "
     "83 3C 26 22 27 FF"},
    {"HTTP_HOST: Latin-1, a carriage return, UTF-8, port only, nothing at all", 6,
     "7C 06 50 68 E9 2E 69 6F 7C 04 50 61 0D 62 7C 03 00 C3 A9 7C 01 50 7C 00 FF"},
    {"text elements with bytes of every kind", 6,
     "76 03 41 E9 42 77 00 7B 05 69 6E 74 0A 20 01 02 00 01 71 04 ED A0 80 41 72 03 EF BF BF 78 02 C0 AF "
     "61 04 F0 9F 98 80 FF"},
    {"ACQ32 thresholds that %f does not carry: NaN, infinity, tiny, 0.1, -0, the largest float", 1,
     "08 39 40 81 00 7F C0 00 00 40 81 00 FF C0 00 01 40 81 00 7F 80 00 00 40 81 00 00 00 00 01 "
     "40 81 00 2E DB E6 FF 40 81 00 3D CC CC CD 40 81 00 80 00 00 00 40 81 00 7F 7F FF FF 00 FF"},
    {"ACQ32 comparison without a threshold, integer threshold", 1, "08 0E 40 41 05 45 42 85 40 E3 00 FF FF FF FF 00 FF"},
    {"M_BUS_FILTER blocks of length 0", 5, "27 0A 01 01 C8 0A 00 00 C8 14 02 01 FF"},
    {"keys of 5, 0 and 17 bytes, TASK_CONFIGURATION", 6,
     "0E 05 01 02 03 04 05 0E 00 0E 11 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "
     "0E 07 FF FF FF FF FF FF FF FF"},
    {"radio control codes without a word", 6,
     "0F 06 00 00 00 00 00 80 0F 06 00 00 00 00 00 91 0F 06 00 00 00 00 00 A2 0F 06 00 00 00 00 00 B8 "
     "0F 06 00 00 00 00 00 C0 0F 06 00 00 00 00 00 D7 FF"},
    {"SYSCTRL: both flash storage bits, every bit", 0, "84 48 00 00 00 84 FF FF FF FF 84 CC C0 01 80 FF"},
    {"COM_CONFIG: bits without a name, trailing zero bytes, too long, empty", 6,
     "0F 01 FB 0F 01 03 0F 08 00 00 00 00 00 00 00 00 0F 05 01 00 00 00 00 0F 09 01 02 03 04 05 06 07 08 09 "
     "0F 00 0F 06 07 00 00 00 00 00 FF"},
    {"RADIO_CONFIG of other lengths, both postponement bits", 6,
     "28 00 28 0C 01 02 03 04 05 06 07 08 09 0A 0B 0C 28 0A 03 00 00 00 13 26 01 1B DA 00 "
     "28 0A 00 00 00 00 00 00 00 00 00 01 FF"},
    {"filters of other shapes", 5,
     "27 01 05 27 07 01 02 01 02 03 04 05 27 07 02 00 01 FD 17 02 03 27 08 00 01 05 04 01 02 03 04 "
     "27 08 00 01 05 00 01 02 00 00 27 08 00 01 05 43 01 02 03 04 27 02 07 09 27 02 01 03 27 00 FF"},
    {"SNR_TEXT, SNR_LIST and thresholds of other shapes", 2,
     "05 1F 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E "
     "05 00 05 01 09 7D 05 01 02 03 04 05 7D 08 12 34 56 78 AB CD EF 01 7D 00 "
     "0D 14 85 00 00 00 01 02 7F C0 00 00 05 00 00 00 01 02 3D CC CC CD 0D 03 01 02 03 FF"},
    {"SYSTEM_CONFIG of every length, bits without a name", 0,
     "07 04 01 02 03 F1 07 04 01 02 03 02 07 07 01 02 03 04 05 06 07 07 00 07 03 00 00 00 07 06 00 00 00 00 00 00 FF"},
    {"ALARM_INPUT with codes and flags without a name", 0,
     "50 07 E1 85 12 34 62 04 09 51 07 00 00 00 00 05 00 00 52 07 00 00 00 00 00 00 F0 53 06 01 02 03 04 05 06 "
     "53 07 0F 40 FF 00 67 74 0F FF"},
    {"ETHERNET_IP, SERVER_IP, SECURITY_CONFIG", 6,
     "57 14 C0 00 02 14 FF FF FF 00 C0 00 02 01 13 89 C0 00 02 01 01 F6 57 13 00 01 02 03 04 05 06 07 08 09 0A 0B "
     "0C 0D 0E 0F 10 11 12 68 04 C6 33 64 07 68 03 01 02 03 7E 05 02 01 09 01 2C 7E 05 04 00 00 00 00 "
     "7E 05 03 01 FF FF FF FF"},
    {"SMS_TEXT_FORMAT, STRING, GPRS_TCP", 6,
     "69 05 01 00 00 61 62 69 03 11 00 00 69 02 01 00 69 04 0F 02 00 E9 69 04 01 03 00 41 69 04 01 00 01 41 "
     "6A 03 02 00 41 6A 00 6A 01 FF 75 06 0A 01 00 00 05 73 75 04 01 02 03 04 75 05 FF FF FF FF FF "
     "75 07 01 02 03 04 05 0D 0A FF"},
    {"sequences: without closing byte, empty, nested loops, stray loop ends, 0 bytes inside", 1,
     "08 04 1E 41 85 03 09 00 0A 0F 05 00 02 05 00 03 A1 06 06 06 00 05 00 01 00 FF"},
    {"sequence: every operation of the 32-bit set and its shapes", 3,
     "08 3C 13 BF C0 01 02 03 04 05 04 00 3F 02 03 04 00 40 02 03 04 01 02 03 04 60 01 02 6F FF FF 9F C0 01 "
     "90 3F 01 70 01 02 7F 03 04 01 0F 01 10 05 FF FF 06 81 20 3F 88 8B 5F FF FF 4A 80 "
     "00 FF"},
    {"sequences: legacy operations, and operations cut by the end of the sequence", 4,
     "08 1B D3 E3 12 00 00 00 64 91 22 8A 6A 01 84 6E 02 84 84 7C 50 7E 12 60 82 02 03 04 00 "
     "09 03 40 01 00 0A 02 C0 01 FF"},
    {"identity and security values on any page", 0, "82 00 00 12 67 A6 FF FF FF FF A7 80 00 00 01 FF"},
};

// Each row is written to its page of an otherwise empty device image, then rendered and
// re-encoded. The re-encoded stream must equal the device's, the text must hold only XML
// characters, and encoding must return 0.
TEST(EepromRender, DeviceImagesEncodeBackToTheirBytes) {
  for (const RoundTripCase& c : kRoundTripCases) {
    SCOPED_TRACE(c.name);
    Teeprom_configurer device;
    putPage(device, c.page, c.bytes);
    // A stream larger than the page's capacity could not be written back and would report an
    // overflow, so each row must first fit.
    ASSERT_LE(streamLength(device.page_bytes(c.page)), Teeprom_configurer::page_capacity(c.page));
    Treencoded again;
    renderAndEncode(device, again);
    EXPECT_EQ(xmlCharacterProblem(again.text), "") << again.text;
    EXPECT_EQ(again.result, 0) << again.text;
    // Any logged line fails the row: these shapes must all be shown without a warning.
    for (const std::string& line : again.log) ADD_FAILURE() << line;
    expectSameStreams(device, again.image, again.text);
  }
}

// Random pages made of elements of every code the configurer knows, in
// shapes it writes and shapes it does not: each one's document encodes back
// to the same bytes, with nothing to warn about.
class RandomDeviceImage {
 public:
  // The seed alone fixes every page built, so each seed is one reproducible image.
  explicit RandomDeviceImage(uint32_t seed) : random_(seed) {}

  // Fills pages 0..6 with element streams that fit their page.
  void build(Teeprom_configurer& image) {
    for (unsigned page = 0; page < EEPROM_PAGE_COUNT - 1; ++page) {
      std::vector<uint8_t> bytes;
      // One byte of the page capacity is kept back for the EEPROM_END pushed after the loop.
      const size_t room = Teeprom_configurer::page_capacity(page) - 1;
      for (int tries = 0; tries < 40; ++tries) {
        // One element in five is a value element (pick(0, 4) is inclusive); the rest are blocks.
        const std::vector<uint8_t> element = pick(0, 4) == 0 ? valueElement() : blockElement();
        // An element that does not fit is skipped but the tries go on, so a smaller element can
        // still fill the remaining room.
        if (bytes.size() + element.size() <= room) bytes.insert(bytes.end(), element.begin(), element.end());
        // Each try has a 1 in 31 chance to end the page early, so short pages are built as well as
        // full ones.
        if (pick(0, 30) == 0) break;
      }
      bytes.push_back(EEPROM_END);
      image.set_page_bytes(static_cast<uint8_t>(page), bytes.data(), bytes.size());
    }
  }

 private:
  // Both bounds are inclusive, as with std::uniform_int_distribution, so pick(0, 4) has five
  // outcomes.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  uint8_t byte() { return static_cast<uint8_t>(pick(0, 255)); }
  template <class T, size_t N>
  T oneOf(const T (&values)[N]) {
    return values[static_cast<size_t>(pick(0, static_cast<int>(N) - 1))];
  }

  // Data bytes: random, small numbers, printable text, UTF-8 or zeros.
  std::vector<uint8_t> data(size_t n) {
    std::vector<uint8_t> d(n);
    // One kind is chosen per call, so all the bytes of an element share a style: fully random,
    // small numbers, printable ASCII, printable mixed with bytes 0x80..0xFF, or mostly zeros.
    const int kind = pick(0, 4);
    for (uint8_t& b : d) {
      switch (kind) {
        case 0: b = byte(); break;
        case 1: b = static_cast<uint8_t>(pick(0, 20)); break;
        case 2: b = static_cast<uint8_t>(pick(32, 126)); break;
        case 3: b = static_cast<uint8_t>(pick(0, 3) == 0 ? pick(0x80, 0xFF) : pick(32, 126)); break;
        default: b = pick(0, 5) == 0 ? byte() : 0; break;
      }
    }
    return d;
  }

  std::vector<uint8_t> valueElement() {
    static const uint8_t kCodes[] = {EE_STATION_ID,   EE_PIN_CODE,         EE_SYSCTRL,         EE_ACQ_INTERVAL0,
                                     EE_GSM_INTERVAL, EE_GSM_DURATION,     EE_ACQ_INTERVAL1,   EE_GSM_SMS_DURATION,
                                     EE_GPRS_MAX_DATA_SIZE, EE_GSM_STEP,   EE_SECURITY_KEY_0,  EE_SECURITY_KEY_2};
    std::vector<uint8_t> e{oneOf(kCodes)};
    // A value element is its code plus exactly 4 data bytes, which matches the 5-byte value
    // elements in the hex rows above.
    const std::vector<uint8_t> value = data(4);
    e.insert(e.end(), value.begin(), value.end());
    return e;
  }

  // Sequence data: operation bytes of both sets with operands.
  std::vector<uint8_t> sequenceData() {
    // The list mixes operation bytes of both sets, so sequences hold operations the 32-bit set has
    // and ones it does not.
    static const uint8_t kOperations[] = {0x13, 0xA2, 0xC1, 0x04, 0x60, 0x95, 0x45, 0x01, 0x05, 0x06, 0x73,
                                          0x81, 0x22, 0x89, 0x00, 0xD3, 0x6A, 0x84, 0x02, 0x9F, 0x5F};
    std::vector<uint8_t> d;
    const int count = pick(0, 12);
    for (int i = 0; i < count; ++i) {
      // One operation in four is any byte at all; 0..6 operand bytes of any kind follow, so
      // operands and operations fall out of step in many ways.
      const uint8_t op = pick(0, 3) == 0 ? byte() : oneOf(kOperations);
      d.push_back(op);
      const std::vector<uint8_t> operands = data(static_cast<size_t>(pick(0, 6)));
      d.insert(d.end(), operands.begin(), operands.end());
    }
    // The SEQ_END byte is left off one time in five, giving sequences without their closing byte.
    if (pick(0, 4) != 0) d.push_back(SEQ_END);
    return d;
  }

  std::vector<uint8_t> blockElement() {
    static const uint8_t kCodes[] = {
        EE_SMS_NUMBER, EE_PHONE_NUMBER, EE_SMS_TEXT_ACQ, EE_SMS_TEXT_EOL, EE_SNR_TEXT, EE_SYSTEM_CONFIG,
        EE_SEQUENCE_0, EE_SEQUENCE_1, EE_SEQUENCE_2, EE_SNR_VALUE_THRESHOLD_LIST, EE_KEY, EE_COM_CONFIG,
        EE_FILTER, EE_RADIO_CONFIG, EE_ALARM_INPUT_0, EE_ALARM_INPUT_0 + 3, EE_ETHERNET_IP, EE_SMS_NUMBER_1,
        EE_SERVER_IP, EE_SMS_TEXT_FORMAT, EE_STRING, EE_SMS_TEXT_1 + 2, EE_GPRS_TCP, EE_HTTP_URL, EE_USERNAME,
        EE_GPRS_APN_NAME, EE_HTTP_HOST, EE_SNR_LIST, EE_SECURITY_CONFIG};
    // Lengths the configurer writes for one code or another, and any other.
    static const int kLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 16, 17, 20, 22, 25, 30, 41};
    const uint8_t code = oneOf(kCodes);
    std::vector<uint8_t> d;
    if (code >= EE_SEQUENCE_0 && code <= EE_SEQUENCE_2) {
      d = sequenceData();
    } else {
      // One time in three the length is anything in 0..60; otherwise it is one of kLengths, so
      // common lengths appear more often.
      d = data(static_cast<size_t>(pick(0, 2) == 0 ? pick(0, 60) : oneOf(kLengths)));
      // Half the time, the first byte of a filter of at least 2 bytes becomes 0..2; the "filters"
      // row renders such bytes as M_BUS, VIF and OBIS filters.
      if (code == EE_FILTER && d.size() >= 2 && pick(0, 1) == 0) d[0] = static_cast<uint8_t>(pick(0, 2));
      // The index 9 is inside the data because the size equals RADIO_LENGTH_BASE; the zero there
      // gives a shape the configurer writes, beside the random one.
      if (code == EE_RADIO_CONFIG && d.size() == RADIO_LENGTH_BASE && pick(0, 1) == 0) d[9] = 0;
    }
    // The length byte is d.size(); sequence data stays below 12 * 7 + 1 = 85 bytes and other data
    // below 61, so the cast never wraps.
    std::vector<uint8_t> e{code, static_cast<uint8_t>(d.size())};
    e.insert(e.end(), d.begin(), d.end());
    return e;
  }

  std::mt19937 random_;  // the fixed-seed source of every choice
};

TEST(EepromRender, RandomDeviceImagesEncodeBackToTheirBytes) {
  // 1500 fixed seeds make 1500 different images, the same on every run.
  for (uint32_t seed = 1; seed <= 1500; ++seed) {
    SCOPED_TRACE(seed);
    Teeprom_configurer device;
    RandomDeviceImage(seed).build(device);
    Treencoded again;
    renderAndEncode(device, again);
    ASSERT_EQ(xmlCharacterProblem(again.text), "") << again.text;
    ASSERT_EQ(again.result, 0) << again.text;
    // gtest evaluates the streamed message only when the assertion fails, so log.front() is
    // reached only when the log is not empty.
    ASSERT_TRUE(again.log.empty()) << again.log.front();
    for (unsigned page = 0; page < EEPROM_PAGE_COUNT - 1; ++page) {
      const size_t n = streamLength(device.page_bytes(page));
      // The count and bytes must match the device's stream exactly, end marker included.
      ASSERT_EQ(again.image.page_byte_count(page), n) << "page " << page << "\n" << again.text;
      ASSERT_EQ(std::memcmp(again.image.page_bytes(page), device.page_bytes(page), n), 0)
          << "page " << page << "\n" << again.text;
    }
  }
}

// What no element of the configuration expresses is reported, with its
// page, and is all that writing the document back changes.
TEST(EepromRender, UnknownElementsAreReportedAndAllThatIsLost) {
  // Each case writes page 2 of a device image, renders and re-encodes it, and compares the exact
  // warnings and the page written back.
  struct Case {
    const char* name;
    const char* bytes;                   // page 2
    const char* written;                 // page 2 encoded from the document
    std::vector<std::string> warnings;   // logged while rendering
  } cases[] = {
      {"unknown block and value codes", "85 00 00 00 01 06 02 AA BB 89 01 02 03 04 86 00 00 00 02 FF",
       "85 00 00 00 01 86 00 00 00 02 FF",
       {"WARNING : EEPROM page 2, offset 5: unknown element code 6 (0x06) is not shown; writing the document back "
        "leaves it out",
        "WARNING : EEPROM page 2, offset 9: unknown element code 137 (0x89) is not shown; writing the document back "
        "leaves it out"}},
      {"a byte that is no element code ends the page", "85 00 00 00 01 C5 86 00 00 00 02 FF", "85 00 00 00 01 FF",
       {"WARNING : EEPROM page 2, offset 5: byte 0xC5 is no element code, the page is shown up to there; writing "
        "the document back ends the page there with 0xFF"}},
      {"a page ended by 0x00", "85 00 00 00 01 00 86 00 00 00 02 FF", "85 00 00 00 01 FF",
       {"WARNING : EEPROM page 2, offset 5: the page ends with 0x00; writing the document back ends it with 0xFF"}},
  };
  // A page whose elements pass the capacity cannot be written back whole.
  {
    // SMS_TEXT_1 with 252 data bytes takes offsets 0..253 and the FF at 254 ends it: 255 stream
    // bytes, more than the 253 that page 2 can take.
    std::vector<uint8_t> page(256, 0xFF);
    page[0] = EE_SMS_TEXT_1;
    page[1] = 252;
    std::fill(page.begin() + 2, page.begin() + 254, 'a');
    Teeprom_configurer device;
    device.set_page_bytes(2, page.data(), page.size());
    Treencoded again;
    renderAndEncode(device, again);
    // The capacity check makes configure_station return kOverflow; the warning must be the first
    // line logged, before encoding adds any of its own.
    EXPECT_EQ(again.result, Teeprom_configurer::kOverflow);
    EXPECT_EQ(again.log.front(),
              "WARNING : EEPROM page 2 holds 255 bytes of elements, more than the 253 a configuration may write; "
              "writing the document back reports an overflow");
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Teeprom_configurer device;
    putPage(device, 2, c.bytes);
    Treencoded again;
    renderAndEncode(device, again);
    // Every case encodes without error, so losing an element or replacing an end byte is shown
    // only by the warnings and the changed bytes.
    EXPECT_EQ(again.result, 0);
    EXPECT_EQ(again.log, c.warnings);
    uint8_t expected[256];
    // The expected page comes from hex like the device page; byte count and content must both
    // match.
    const size_t n = hexToBytes(expected, c.written, sizeof expected);
    ASSERT_EQ(again.image.page_byte_count(2), n);
    EXPECT_EQ(std::memcmp(again.image.page_bytes(2), expected, n), 0);
  }
}

}  // namespace
