/*
 * Checks Teeprom_configurer by encoding STATION documents written as XML text and comparing the
 * results with expected values: for each page the bytes an upload would send (the marked prefix,
 * shown as hex), the result bits and the captured log lines. The encode helper parses the text,
 * captures the log around configure_station and keeps all three in an Encoded record, which holds
 * the configurer itself because a configurer cannot be copied. Table rows cover element layouts.
 * Further tests cover repeated blocks, page capacities, the low-level writers, whole-page
 * operations, dump_pages, find_value, serial numbers of recorded meter frames and random trees
 * from fixed seeds. Each test builds its own configurers and shares no state with the others.
 */
#include "eeprom/Eeprom_configurer.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Lib_xml.h"
#include "core/Log_capture.h"
#include "core/My_string.h"

namespace {

// "85 00 00 03" for the bytes.
std::string hex(const uint8_t* bytes, size_t n) {
  std::string text;
  // Two hex digits and the terminator fit; %02X of a byte never gives more than two digits, so
  // nothing is cut.
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    // The space goes before every byte but the first, so there is no trailing blank: {0x85, 0x00}
    // gives "85 00", and n 0 gives an empty string.
    if (i > 0) text += ' ';
    text += two;
  }
  return text;
}

// The bytes a page uploads (its marked bytes), as hex.
std::string pageHex(const Teeprom_configurer& c, unsigned page) {
  // The length comes from the written marks, so only the page's element stream up to and including
  // its end marker is compared, never the 0xFF bytes after it; e.g. ACQ_INTERVAL 900 alone on page
  // 0 gives the six bytes "85 00 00 03 84 FF".
  return hex(c.page_bytes(page), c.page_byte_count(page));
}

// Encodes a STATION element holding `body` (its CONFIGURATION blocks).
struct Encoded {
  // The configurer cannot be copied, so callers declare an Encoded and encode fills it in place.
  Teeprom_configurer image;
  // configure_station's result bits (kRefused, kOverflow), or 0 when every element was encoded.
  int result = 0;
  // The lines logged while configure_station ran, in order.
  std::vector<std::string> log;
};

// Wraps `body` in one STATION root, so each CONFIGURATION in it is a child of the element passed
// to configure_station; mode, stationId and pin go to configure_station unchanged.
void encode(Encoded& e, const std::string& body, uint8_t mode = Teeprom_configurer::kLegacySequences,
            int32_t stationId = 0, const char* pin = "") {
  myXMLdocument doc;
  // parseText returns false on success here. On a parse failure the ASSERT leaves this void helper
  // at once: the test fails with the body shown, and e keeps an empty result and log.
  ASSERT_FALSE(doc.parseText(("<STATION>" + body + "</STATION>").c_str())) << body;
  // The capture is opened after parsing, so e.log holds only what the encoding logs.
  Tlog_capture sink;
  e.result = e.image.configure_station(doc.root(), stationId, pin, mode);
  // The lines are taken while the capture is still alive; it ends when the helper returns.
  e.log = sink.lines();
}

// Concatenates n copies; n of 0 or less gives an empty string. The tests use it to fill pages with
// elements of known size.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Short names for the two sequence sets, used in the tables and calls.
constexpr uint8_t kLegacy = Teeprom_configurer::kLegacySequences;
constexpr uint8_t k32 = Teeprom_configurer::kSequences32;

// One CONFIGURATION block and the bytes its page must hold.
struct BlockCase {
  // Printed by SCOPED_TRACE so that a failing row can be found.
  const char* name;      // what the row shows
  uint8_t mode;          // sequence set of the station
  unsigned page;         // value of the block
  const char* elements;  // the block's content
  // Space-separated hex as pageHex prints it, end marker included.
  const char* bytes;     // the page's uploaded bytes
  int result;            // configure_station's result
  // Only presence is checked, so other lines may appear too; with null the log must be empty.
  const char* logLine;   // a line the log must hold, or null for an empty log
};

// Each row is one CONFIGURATION block alone in a station. ACQ_INTERVAL value 900 is code 0x85,
// then 900 = 0x00000384 most significant first, then the end marker 0xFF: six bytes. A block
// element is its code, a length byte and its data. The worked sequence is code 0x08 (sequence 0;
// rows with value 1 and 2 start with 0x09 and 0x0A), then length 0x0F for its 15 data bytes ending
// with the closing 0x00, then the page's 0xFF. An empty block, or one with unreadable values,
// leaves only the end marker.
const BlockCase kBlockCases[] = {
    // Worked example and the simple value elements.
    {"worked example sequence", k32, 1,
     "<ACQUISITION_SEQUENCE value='0'><WAIT timeout='2'/><TIMEOUT value='3'/>"
     "<CONFIG32 module='33' parameter_number='0' value='1'/><ACTION32 module='0' and='2' or='1'/>"
     "<ACQ32 module='23' header='196' channel='103'/></ACQUISITION_SEQUENCE>",
     "08 0F A2 13 E1 00 00 00 00 01 60 02 01 57 04 67 00 FF", 0, nullptr},
    {"acquisition interval", kLegacy, 0, "<ACQ_INTERVAL value='900'/>", "85 00 00 03 84 FF", 0, nullptr},
    {"empty block is an end marker", kLegacy, 3, "", "FF", 0, nullptr},
    {"value that is not a number writes nothing", kLegacy, 0,
     "<ACQ_INTERVAL value='abc'/><GSM_INTERVAL value=''/><GSM_DURATION/>", "FF", 0, nullptr},
    {"value elements", kLegacy, 6,
     "<ACQ_INTERVAL0 value='1'/><GSM_INTERVAL value='-1'/><GSM_DURATION value='3'/><GSM_SMS_DURATION value='4'/>"
     "<GPRS_MAX_DATA_SIZE value='65536'/><GSM_STEP value=' + 6'/>",
     "85 00 00 00 01 86 FF FF FF FF 87 00 00 00 03 8A 00 00 00 04 8C 00 01 00 00 9D 00 00 00 06 FF", 0, nullptr},
    {"ACQ_STEP and ACQ_INTERVAL1 share a code", kLegacy, 0, "<ACQ_STEP value='1'/><ACQ_INTERVAL1 value='2'/>",
     "88 00 00 00 01 88 00 00 00 02 FF", 0, nullptr},
    {"PIN_CODE and SECURITY_KEY_1 share a code", kLegacy, 6,
     "<SECURITY_KEY_1 value='5'/><PIN_CODE value='12'/><SECURITY_KEY_0/><SECURITY_KEY_2 value='7'/>",
     "83 00 00 00 05 83 31 32 00 00 A6 00 00 00 00 A7 00 00 00 07 FF", 0, nullptr},
    // Composite layouts.
    {"SYSCTRL flags, address and time zone", kLegacy, 0,
     "<SYSCTRL acq_enabled='on' acq_automatic='ON' flash_store='fast' gsm_enabled='on' gprs='on' address='3'"
     " time_zone='-1' acq_dump='off'/>",
     "84 0B 05 03 FF FF", 0, nullptr},
    {"SYSCTRL all flags", kLegacy, 0,
     "<SYSCTRL acq_enabled='on' acq_automatic='on' acq_dump='on' acq_on_ring='on' acq_fast_interval='on'"
     " flash_store='none' gsm_enabled='on' gsm_call='on' gprs='on' gprs_server='on' call_on_ring='on'"
     " acq_sync='on'/><SYSCTRL flash_store='OFF'/><SYSCTRL/>",
     "84 77 3F 00 00 84 40 00 00 00 84 00 00 00 00 FF", 0, nullptr},
    {"SYSTEM_CONFIG lengths follow the highest offset", kLegacy, 0,
     "<SYSTEM_CONFIG/><SYSTEM_CONFIG data0='1' acq_number='2' filter='9'/>"
     "<SYSTEM_CONFIG filter='9' gsm_credit_check='3' next_monitor='53'/><SYSTEM_CONFIG pulse_pullup='1'/>",
     "07 00 07 02 01 02 07 04 09 00 00 31 07 06 00 00 00 00 00 01 FF", 0, nullptr},
    {"COM_CONFIG authentication and radio control", kLegacy, 6,
     "<COM_CONFIG authentication='PAP' option_radio_control='LRW12'/>"
     "<GSM_CONFIG authentication='none' use_apn_in_4g='0'/>"
     "<COM_CONFIG Option_radio_control='lrw12'/>"
     "<COM_CONFIG use_apn_in_4g='1' device_type='7'/>",
     "0F 06 01 00 00 00 00 10 0F 00 0F 00 0F 07 04 00 00 00 00 00 07 FF", 0, nullptr},
    {"COM_CONFIG option byte and every field", kLegacy, 6,
     "<COM_CONFIG authentication='chap' gsm_interval_random='1' dot='2' media1='3' media2='4' option_freq='1'"
     " option_gain='3' option_radio_OTAA='1' option_radio_control='lrwadr' device_type='5' ext_config='6'/>"
     "<COM_CONFIG option_radio_otaa='1'/><COM_CONFIG option_radio_control='unknown'/>",
     "0F 08 02 01 02 03 04 FF 05 06 0F 06 00 00 00 00 00 08 0F 00 FF", 0, nullptr},
    {"RADIO_CONFIG base length", kLegacy, 6, "<RADIO_CONFIG send_confirmed='1'/>",
     "28 0A 10 00 00 00 00 00 00 00 00 00 FF", 0, nullptr},
    {"RADIO_CONFIG AppEUI raises the length to 17", kLegacy, 6,
     "<RADIO_CONFIG send_confirmed='1' AppEUI_hex='0102030405060708'/>",
     "28 11 10 00 00 00 00 00 00 00 00 01 02 03 04 05 06 07 08 FF", 0, nullptr},
    {"RADIO_CONFIG appSkey raises the length to 41", kLegacy, 6,
     "<RADIO_CONFIG config='8' block_time_sync='on' ack_postpone='acq' appSkey_hex='000102030405060708090A0B0C0D0E0F'/>",
     "28 29 0E 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F FF",
     0, nullptr},
    {"RADIO_CONFIG identifiers are right-aligned", kLegacy, 6,
     "<RADIO_CONFIG netID_hex='0180' devAddr_hex='26011BDA' ack_postpone='day'/>",
     "28 0A 01 00 00 01 80 26 01 1B DA 00 FF", 0, nullptr},
    {"RADIO_CONFIG keys: AppEUI over the network key", kLegacy, 6,
     "<RADIO_CONFIG nwkSkey_hex='11111111111111111111111111111111' AppEUI_hex='2222'/>",
     "28 19 00 00 00 00 00 00 00 00 00 22 22 00 00 00 00 00 00 11 11 11 11 11 11 11 11 FF", 0, nullptr},
    {"RADIO_CONFIG attributes in the lower case of rendered documents", kLegacy, 6,
     "<RADIO_CONFIG netid_hex='13' devaddr_hex='01' appeui_hex='AA' appskey_hex='BB'/>"
     "<RADIO_CONFIG netID_hex='01' netid_hex='02' nwkskey_hex='CC'/>",
     "28 29 00 00 00 00 13 00 00 00 01 AA 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "BB 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
     "28 19 00 00 00 00 01 00 00 00 00 CC 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF",
     0, nullptr},
    {"keys and TASK_CONFIGURATION share code 14", kLegacy, 7,
     "<COM_KEY value_hex='01:02'/><TASK_CONFIGURATION mode='1' address='2' register='3'/><APPKEY/>",
     "0E 10 01 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0E 07 01 00 00 00 02 00 03 "
     "0E 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 FF",
     0, nullptr},
    {"M_BUS_FILTER leaves out blocks without length", kLegacy, 5,
     "<M_BUS_FILTER index='1'><FILTER_BLOCK header='200' position='10' length='4'/>"
     "<FILTER_BLOCK header='1' position='2' length='0'/><OTHER/></M_BUS_FILTER>",
     "27 06 01 01 C8 0A 04 00 FF", 0, nullptr},
    {"OBIS_FILTER code numbers", kLegacy, 5,
     "<OBIS_FILTER index='2'><OBIS_ITEM header='3' type='integer' code='1.8.0'/>"
     "<OBIS_ITEM header='4' code='1-0:2.8.1*255'/></OBIS_FILTER>",
     "27 0E 00 02 03 42 01 08 00 00 04 03 01 00 02 08 FF", 0, nullptr},
    {"VIF_FILTER records", kLegacy, 5,
     "<VIF_FILTER><FILTER_BLOCK_VIF header='1' vif_hex='FD17' change_mode_on_change='1'/>"
     "<FILTER_BLOCK_VIF header='2' conversion_type='3'/></VIF_FILTER>",
     "27 0C 02 00 01 FD 17 01 FF 02 00 00 00 03 FF", 0, nullptr},
    {"SNR_TEXT integer, text and hexa parts", kLegacy, 2,
     "<SNR_TEXT index='1' integer='258' text='AB' hexa='0A0B'/>", "05 09 01 00 00 01 02 41 42 0A 0B FF", 0,
     nullptr},
    {"SNR_TEXT serial number and maker", kLegacy, 2,
     "<SNR_TEXT index='2' snr='12345678' manufacturer='2C2D'/><SNR_TEXT snr='901' manufacturer='A'/>",
     "05 07 02 78 56 34 12 2D 2C 05 07 00 01 09 00 00 FF FF FF", 0, nullptr},
    {"SNR_TEXT comet digits swapped", kLegacy, 2, "<SNR_TEXT comet='1001 47'/>", "05 04 00 C1 1C 74 FF", 0,
     nullptr},
    {"SNR_TEXT cut to 32 bytes", kLegacy, 2,
     "<SNR_TEXT index='3' text='0123456789012345678901234567890123456789' hexa='FF'/>",
     "05 1E 03 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 FF", 0,
     nullptr},
    {"SNR_TEXT serial number that still fits", kLegacy, 2,
     "<SNR_TEXT text='01234567890123456789012' snr='5'/>",
     "05 1E 00 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 05 00 00 00 FF FF FF", 0,
     nullptr},
    {"SNR_TEXT serial number that no longer fits is left out", kLegacy, 2,
     "<SNR_TEXT text='012345678901234567890123' snr='5'/>",
     "05 19 00 30 31 32 33 34 35 36 37 38 39 30 31 32 33 34 35 36 37 38 39 30 31 32 33 FF", 0, nullptr},
    {"SNR_LIST words", kLegacy, 4,
     "<SNR_LIST><WORD integer='1'/><WORD snr='2'/><WORD int2bcd='87654321'/><WORD/><OTHER integer='9'/></SNR_LIST>",
     "7D 10 00 00 00 01 00 00 00 02 87 65 43 21 00 00 00 00 FF", 0, nullptr},
    {"SNR_VALUE_THRESHOLD_LIST", kLegacy, 4,
     "<SNR_VALUE_THRESHOLD_LIST><SNR_VALUE_THRESHOLD compare='lt' manufacturer='200' snr='305419896' media='7'"
     " threshold='1.5'/></SNR_VALUE_THRESHOLD_LIST>",
     "0D 0A C8 12 34 56 78 07 3F C0 00 00 FF", 0, nullptr},
    {"ALARM_INPUT every field", kLegacy, 0,
     "<ALARM_INPUT value='1' trigger='ALARM_IF_PULSE0_GOES_TO_1' timeout='5' timeout_unit='hour' start_and='1'"
     " start_or='2' end_and='3' end_or='4' second_sms_number='SMS_NUMBER_2' sms_text='SMS_TEXT_EOL' go_fast='1'"
     " start_gsm='1'/>",
     "51 07 E1 85 12 34 62 04 09 FF", 0, nullptr},
    {"ALARM_INPUT polarity inverted and trigger words", kLegacy, 0,
     "<ALARM_INPUT trigger='alarm_if_pulse0_goes_to_0' sms_text='SMS_TEXT_3' second_sms_number='SMS_NUMBER'/>"
     "<ALARM_INPUT value='3' polarity='5' enable='18' timeout_unit='day' start_acq='1' start_acq2='2'/>",
     "50 07 F1 00 00 00 01 73 00 53 07 A2 C0 00 00 00 00 06 FF", 0, nullptr},
    {"ALARM_INPUT number out of range", kLegacy, 0, "<ALARM_INPUT value='4'/>", "FF", 0,
     "ERROR : Erroneous ALARM_INPUT value=\"4\""},
    {"sequence number out of range", k32, 1, "<ACQUISITION_SEQUENCE value='3'><WAIT/></ACQUISITION_SEQUENCE>", "FF", 0,
     "ERROR : Erroneous acquisition sequence number 3"},
    {"STRING and SMS_TEXT_FORMAT", kLegacy, 6,
     "<STRING index='2' value='hi'/><SMS_TEXT_FORMAT index='17' format='int_1' value='x'/>"
     "<SMS_TEXT_FORMAT format='FLOAT0_1000'/>",
     "6A 03 02 68 69 69 04 01 02 00 78 69 03 00 01 00 FF", 0, nullptr},
    {"HTTP_HOST, GPRS_TCP and SERVER_IP", kLegacy, 6,
     "<HTTP_HOST port='80' host='h.io'/><GPRS_TCP ip='10.1' port='5' server='s'/>"
     "<SERVER_IP value='192.168.0.1'/>",
     "7C 05 50 68 2E 69 6F 75 06 0A 01 00 00 05 73 68 04 C0 A8 00 01 FF", 0, nullptr},
    {"ETHERNET_IP accumulates the address numbers", kLegacy, 6,
     "<ETHERNET_IP fixed_ip='10.1' mask='255.255.255.0' mscp_port='502' modbus_port='65535'/>",
     "57 14 00 00 0A 01 FF FF FF 00 00 00 00 00 01 F6 00 00 00 00 FF FF FF", 0, nullptr},
    {"SECURITY_CONFIG", kLegacy, 6,
     "<SECURITY_CONFIG authentication_mode='challenge32' encryption_mode='PRNG32' challenge_validity='9'"
     " authentication_duration='300'/><SECURITY_CONFIG/>",
     "7E 05 02 01 09 01 2C 7E 05 00 00 00 00 00 FF", 0, nullptr},
    {"text elements", kLegacy, 6,
     "<SMS_NUMBER value='+33'/><GPRS_APN_NAME value='apn'/><HTTP_URL value='u'/><GPRS_URL value='v'/>"
     "<SMS_TEXT_4 value='t'/><SMS_NUMBER_7 value='7'/><PHONE_NUMBER/><USERNAME value=''/>",
     "01 03 2B 33 33 7B 03 61 70 6E 76 01 75 76 01 76 74 01 74 67 01 37 77 00 FF", 0, nullptr},
    // What documents rendered from a device's image use for values the
    // usual attributes cannot carry.
    {"element bytes as they stand (data_hex) come before every other attribute", kLegacy, 6,
     "<COM_CONFIG data_hex='01 02 03 04 05 06 07 08 09'/><RADIO_CONFIG data_hex=''/><APPKEY data_hex='ABCD'/>"
     "<DATA_FILTER/><DATA_FILTER data_hex='0709'/><ALARM_INPUT value='2' data_hex='0102'/>"
     "<SMS_NUMBER data_hex='00'/><HTTP_HOST data_hex='' port='5' host='h'/>",
     "0F 09 01 02 03 04 05 06 07 08 09 28 00 0E 02 AB CD 27 00 27 02 07 09 52 02 01 02 01 01 00 7C 00 FF", 0,
     nullptr},
    {"ALARM_INPUT as bytes keeps its number check", kLegacy, 0, "<ALARM_INPUT value='4' data_hex='01'/>", "FF", 0,
     "ERROR : Erroneous ALARM_INPUT value=\"4\""},
    {"texts in hex come before the texts", kLegacy, 6,
     "<PIN_CODE value_hex='E9 00 31'/><PIN_CODE value='12' value_hex='0102030405'/>"
     "<HTTP_HOST port='80' host='x' host_hex='68E9'/><GPRS_TCP ip='1.2.3.4' port='5' server_hex='0D0A'/>"
     "<STRING index='1' value_hex='0041'/><SMS_TEXT_FORMAT index='2' value_hex='FF'/>"
     "<USERNAME value_hex='0001'/><PASSWORD value='x' value_hex=''/>",
     "83 E9 00 31 00 83 01 02 03 04 7C 03 50 68 E9 75 07 01 02 03 04 05 0D 0A 6A 03 01 00 41 69 04 02 00 00 FF "
     "77 02 00 01 78 00 FF",
     0, nullptr},
    {"bits without a name: flags, radio control code, COM_CONFIG length", kLegacy, 0,
     "<SYSCTRL flash_store='-' control_flags='72'/><SYSCTRL acq_enabled='on' control_flags='129'"
     " communication_flags='448'/><COM_CONFIG authentication='' authentication_flags='251'/>"
     "<COM_CONFIG option_radio_control_code='9'/><COM_CONFIG option_radio_control='lrw9'"
     " option_radio_control_code='9'/><COM_CONFIG length='8'/><COM_CONFIG authentication='pap' length='20'/>",
     "84 48 00 00 00 84 81 C0 00 00 0F 01 FB 0F 06 00 00 00 00 00 90 0F 06 00 00 00 00 00 40 "
     "0F 08 00 00 00 00 00 00 00 00 0F 08 01 00 00 00 00 00 00 00 FF",
     0, nullptr},
    {"FILTER_BLOCK of length 0 kept when asked", kLegacy, 5,
     "<M_BUS_FILTER index='1'><FILTER_BLOCK header='200' position='10' length='0' keep_empty='1'/>"
     "<FILTER_BLOCK header='1' length='0'/><FILTER_BLOCK header='2' length='-1' keep_empty='1'/></M_BUS_FILTER>",
     "27 06 01 01 C8 0A 00 00 FF", 0, nullptr},
    {"exact thresholds, sequences without closing byte, operation bytes", k32, 1,
     "<ACQUISITION_SEQUENCE terminator='none'><ACQ32 header='1' threshold_hex='7FC00000' compare='lt'/>"
     "<OPERATION_BYTES data_hex='41 85 03'/><ACQ32 header='1' threshold='1.5' threshold_hex='00000001'/>"
     "</ACQUISITION_SEQUENCE><ACQUISITION_SEQUENCE value='1' terminator='NONE'/>"
     "<SNR_VALUE_THRESHOLD_LIST><SNR_VALUE_THRESHOLD threshold='2' threshold_hex='FFC00001'/>"
     "</SNR_VALUE_THRESHOLD_LIST>",
     "08 11 40 C1 00 7F C0 00 00 41 85 03 40 81 00 00 00 00 01 09 00 0D 0A 00 00 00 00 00 00 FF C0 00 01 FF", 0,
     nullptr},
    {"OPERATION_BYTES in the legacy set", kLegacy, 1,
     "<ACQUISITION_SEQUENCE><NOP/><OPERATION_BYTES data_hex='0102'/></ACQUISITION_SEQUENCE>", "08 04 84 01 02 00 FF",
     0, nullptr},
    {"unknown element is reported and skipped", kLegacy, 0, "<FOO/><ACQ_INTERVAL value='1'/><acq_interval value='2'/>",
     "85 00 00 00 01 FF", 1, "ERROR : Teeprom_configurer, unknown element \"FOO\""},
    // Acquisition sequences.
    {"legacy operation refused in the 32-bit set", k32, 1,
     "<ACQUISITION_SEQUENCE value='2'><WAIT timeout='1'/><ACQ/><WAIT timeout='2'/></ACQUISITION_SEQUENCE>",
     "0A 02 A1 00 FF", 1, "ERROR : Teeprom_configurer, unknown element \"ACQ\""},
    {"32-bit operation refused in the legacy set", kLegacy, 1,
     "<ACQUISITION_SEQUENCE value='1'><WAIT timeout='1'/><ACQ32/><WAIT timeout='2'/></ACQUISITION_SEQUENCE>",
     "09 02 A1 00 FF", 1, "ERROR : Teeprom_configurer, unknown element \"ACQ32\""},
    {"ACQ with an integer threshold", kLegacy, 1,
     "<ACQUISITION_SEQUENCE><ACQ port='3' header='35' threshold='100' compare='lt' channel='2' timeout='1'/>"
     "<ACQ port='17' header='1' threshold='x' compare='lt'/></ACQUISITION_SEQUENCE>",
     "08 0B D3 E3 12 00 00 00 64 D1 41 00 00 FF", 0, nullptr},
    {"ACQ32 thresholds: integer headers and floats", k32, 1,
     "<ACQUISITION_SEQUENCE><ACQ32 header='35' threshold='100'/><ACQ32 header='1' threshold='100'/>"
     "<ACQ32 module='33' header='47' threshold='7.5' channel='5'/></ACQUISITION_SEQUENCE>",
     "08 16 40 A3 00 00 00 00 64 40 81 00 42 C8 00 00 41 AF 85 00 00 00 00 00 FF", 0, nullptr},
    {"TEST_CONDITION z=0 with one NOP", kLegacy, 1,
     "<ACQUISITION_SEQUENCE><TEST_CONDITION condition='z=0'><NOP/></TEST_CONDITION></ACQUISITION_SEQUENCE>",
     "08 04 6A 01 84 00 FF", 0, nullptr},
    {"TEST_CONDITION with an else branch and a trailing operation", kLegacy, 1,
     "<ACQUISITION_SEQUENCE><TEST_CONDITION condition='Z=1'><NOP/><ELSE_BLOCK><NOP/><NOP/></ELSE_BLOCK><NOP/>"
     "</TEST_CONDITION></ACQUISITION_SEQUENCE>",
     "08 09 68 03 84 6E 02 84 84 84 00 FF", 0, nullptr},
    {"TEST_CONDITION second else block extends the else list", kLegacy, 1,
     "<ACQUISITION_SEQUENCE><TEST_CONDITION condition='z=0'><ELSE_BLOCK><NOP/></ELSE_BLOCK>"
     "<ELSE_BLOCK><NOP/></ELSE_BLOCK></TEST_CONDITION></ACQUISITION_SEQUENCE>",
     "08 07 6A 02 6E 02 84 84 00 FF", 0, nullptr},
    {"TEST_CONDITION without a valid condition is refused", kLegacy, 1,
     "<ACQUISITION_SEQUENCE><NOP/><TEST_CONDITION condition='z=2'><NOP/></TEST_CONDITION><NOP/>"
     "</ACQUISITION_SEQUENCE>",
     "08 02 84 00 FF", 1, "ERROR : Teeprom_configurer, unknown element \"TEST_CONDITION\""},
    {"refusal inside a loop refuses the loop, which stays closed", k32, 1,
     "<ACQUISITION_SEQUENCE><LOOP counter='300'><WAIT value='4'/><NOP/><WAIT/></LOOP><WAIT/>"
     "</ACQUISITION_SEQUENCE>",
     "08 06 05 01 2C A4 06 00 FF", 1, "ERROR : Teeprom_configurer, unknown element \"LOOP\""},
    {"loop counter default", kLegacy, 1, "<ACQUISITION_SEQUENCE><LOOP><NOP/></LOOP></ACQUISITION_SEQUENCE>",
     "08 06 05 00 01 84 06 00 FF", 0, nullptr},
    {"legacy operations", kLegacy, 1,
     "<ACQUISITION_SEQUENCE value='1'><SIMPLE_SENSOR_1 channel_map='255'/><SIMPLE_SENSOR_2 channel_map='3'/>"
     "<CONDITIONAL_SMS/><CONDITIONAL_ACTION port='9' and='1' or='2'/><CONDITIONAL_ACTION port='3' and='1' or='2'/>"
     "<ACTION port='4' and='5' or='6'/><ACQ_VBAT channel='1' threshold='3.65'/><NOP/><PROBES_POWER state='1'/>"
     "<EXEC v='threshold_passed'/><ACQ_STORE v='fast_mode'/><WAIT value='33'/>"
     "<ACQ_FLUO port='9' channel='3' type='2' threshold='1.5' compare='lt'/>"
     "<ACQ_INSTRUMENT port='2' channel='1' type='3'/><VAR_WAIT unit='min' duration='var2'/>"
     "<VAR_BIT_TEST bit='18' var='VAR1'/><VAR_BIT_CLEAR bit='3' var='modbus_address'/>"
     "<VAR_BIT_SET bit='16' var='var3'/><VAR_SHIFT_RIGHT nbr='5' var='var0'/><VAR_COPY dest='var1' src='var2'/>"
     "</ACQUISITION_SEQUENCE>",
     "09 2A 01 FF 02 03 81 49 01 02 0B 01 02 14 05 06 83 24 84 91 22 8A A1 C1 E3 3F C0 00 00 DA 0D 60 82 77 21 "
     "78 30 7B 03 7C 50 7E 12 00 FF",
     0, nullptr},
    {"32-bit operations", k32, 1,
     "<ACQUISITION_SEQUENCE value='2'><ACTION32 module='37' and='5' or='6'/>"
     "<ACTION32 module='5' parameter_number='7' value='8'/><CONDITIONAL_ACTION32 module='3' and='1' or='2'/>"
     "<ACQ_TEXT index='18'/><CONFIG32_VAR module='65' parameter_number='2' variable_number='3'/>"
     "<CONFIG32 module='1' parameter_number='2' value_float='1.5' byte0='7'/>"
     "<CONFIG32 value='1' value_hex='0102'/><CONFIG32 value_int='258' byte3='255'/>"
     "<EXEC value='5'/><EXEC v='var0=2'/><CONDITIONAL_SMS/><TIMEOUT timeout='20'/><ACQ_STORE v='all'/>"
     "</ACQUISITION_SEQUENCE>",
     "0A 28 95 85 06 65 07 08 73 01 02 01 02 04 00 01 02 03 C1 02 3F C0 00 07 C0 00 00 00 01 02 "
     "C0 00 FF 00 01 02 25 36 81 14 89 00 FF",
     0, nullptr},
    {"ACTION32 with a negative module stays an action", k32, 1,
     "<ACQUISITION_SEQUENCE><ACTION32 module='-1' and='1' or='2'/></ACQUISITION_SEQUENCE>",
     "08 04 6F 01 02 00 FF", 0, nullptr},
    {"CONDITIONAL_ACTION32 module above 15 warns", k32, 1,
     "<ACQUISITION_SEQUENCE><CONDITIONAL_ACTION32 module='17' and='1' or='2'/></ACQUISITION_SEQUENCE>",
     "08 04 71 01 02 00 FF", 0, "WARNING : !!!! module >15 for CONDITIONAL_ACTION32, NOT ALLOWED "},
};

// Runs every row of kBlockCases in a fresh configurer with the row's page and sequence set; the
// station id and PIN stay at 0 and "".
TEST(EepromConfigurer, BlocksEncodeToTheirBytes) {
  for (const BlockCase& c : kBlockCases) {
    // Tags each failure with the row's name, since all rows share these assertions.
    SCOPED_TRACE(c.name);
    Encoded e;
    encode(e,
           "<CONFIGURATION value='" + std::to_string(c.page) + "'>" + c.elements + "</CONFIGURATION>",
           c.mode);
    EXPECT_EQ(pageHex(e.image, c.page), c.bytes);
    // Rows that hit an unknown element or a refused operation expect 1 (kRefused); no row here
    // overflows.
    EXPECT_EQ(e.result, c.result);
    if (c.logLine == nullptr) {
      // The streamed front() is evaluated only when the expectation fails, that is when the log is
      // not empty, so it never reads an empty vector.
      EXPECT_TRUE(e.log.empty()) << e.log.front();
    } else {
      // Whole lines are compared, so the row's text must match the logged line exactly, spacing
      // included.
      EXPECT_NE(std::find(e.log.begin(), e.log.end(), c.logLine), e.log.end()) << c.logLine;
    }
    // configure_station clears the whole image first, so a block for one page must leave every
    // other page without marks.
    for (unsigned p = 0; p < EEPROM_PAGE_COUNT; ++p) {
      if (p != c.page) {
        EXPECT_EQ(e.image.page_byte_count(p), 0u) << "page " << p;
      }
    }
  }
}

// The stationId and pin handed to configure_station serve as the values of STATION_ID and PIN_CODE
// elements that carry none, and they stay readable afterwards.
TEST(EepromConfigurer, StationDefaultsFillStationIdAndPin) {
  Encoded e;
  encode(e,
         "<CONFIGURATION value='7'><STATION_ID/><STATION_ID value='5'/><PIN_CODE/><PIN_CODE value='12345'/>"
         "<PIN_CODE value='ab'/></CONFIGURATION>",
         kLegacy, 4711, "98765");
  // STATION_ID without a value takes 4711 = 0x00001267, while an explicit value 5 wins. PIN_CODE
  // without a value gives the default's first four bytes 39 38 37 36, and so does the
  // five-character value 12345, while 'ab' is padded with zeros to 61 62 00 00.
  EXPECT_EQ(pageHex(e.image, 7), "82 00 00 12 67 82 00 00 00 05 83 39 38 37 36 83 39 38 37 36 83 61 62 00 00 FF");
  EXPECT_EQ(e.result, 0);
  // configure_station keeps the defaults after encoding, readable through the accessors.
  EXPECT_EQ(e.image.station_id(), 4711u);
  EXPECT_STREQ(e.image.pin_text().c_str(), "98765");
}

// The device stops reading a page at its first end marker: a second block
// for a page continues the page's stream over the earlier block's end
// marker, and says so.
TEST(EepromConfigurer, SecondBlockOfAPageContinuesTheStreamOverTheEndMarker) {
  // One NOTE is expected per later block for page 0, whatever blocks for other pages come between.
  const std::string note0 = "NOTE  : second CONFIGURATION block for page 0: its elements continue the page";
  // GSM_STEP is a value element (code 0x9D and four value bytes), so n copies take 5n bytes.
  const std::string five = "<GSM_STEP value='1'/>";  // 5 bytes
  // Each case is a list of blocks encoded in one station with the legacy set.
  struct Case {
    const char* name;
    std::string blocks;
    const char* page0;  // uploaded bytes of page 0 ("" to skip)
    size_t count0;      // page_byte_count of page 0
    int result;
    size_t notes;       // NOTE lines for page 0
  } cases[] = {
      {"blocks of other pages between, and a block without value",
       "<CONFIGURATION value='0'><ACQ_INTERVAL value='900'/></CONFIGURATION>"
       "<CONFIGURATION value='6'><GSM_STEP value='1'/></CONFIGURATION>"
       "<CONFIGURATION value='0'><GSM_INTERVAL value='60'/></CONFIGURATION>"
       "<CONFIGURATION><ACQ_INTERVAL1 value='2'/></CONFIGURATION>",
       "85 00 00 03 84 86 00 00 00 3C 88 00 00 00 02 FF", 16, 0, 2},
      {"an empty second block changes nothing",
       "<CONFIGURATION value='0'><ACQ_INTERVAL value='900'/></CONFIGURATION><CONFIGURATION value='0'/>",
       "85 00 00 03 84 FF", 6, 0, 1},
      {"the end marker of the second block fills the page exactly",
       "<CONFIGURATION value='0'>" + repeat(five, 25) + "</CONFIGURATION><CONFIGURATION value='0'>" +
           repeat(five, 25) + "<SMS_NUMBER value=''/></CONFIGURATION>",
       "", 253, 0, 1},
      {"a second block that does not fit overflows",
       "<CONFIGURATION value='0'>" + repeat(five, 25) + "</CONFIGURATION><CONFIGURATION value='0'>" +
           repeat(five, 25) + "<SMS_NUMBER value='abc'/></CONFIGURATION>",
       "", 253, Teeprom_configurer::kOverflow, 1},
      {"after an overflow the page stays full",
       "<CONFIGURATION value='0'>" + repeat(five, 50) + "<SMS_NUMBER value='abc'/></CONFIGURATION>"
       "<CONFIGURATION value='0'>" + five +
           "</CONFIGURATION>",
       "", 253, Teeprom_configurer::kOverflow, 1},
  };
  // In the first case, page 0 holds 85 00 00 03 84 with its end marker at 5. The second page-0
  // block starts at 5, so GSM_INTERVAL 60 (86 00 00 00 3C) overwrites that marker. The block
  // without a value keeps page 0 and adds ACQ_INTERVAL1 2 at 10, ending at 15: 16 bytes and two
  // notes. In the third case, 25 steps end at 125 and the second block's 25 reach 250. The empty
  // SMS_NUMBER (01 00) follows, and the end marker lands at 252, the last of 253 bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded e;
    encode(e, c.blocks);
    EXPECT_EQ(e.result, c.result);
    // An empty expected text skips the byte comparison for the cases that fill the page.
    if (*c.page0 != '\0') {
      EXPECT_EQ(pageHex(e.image, 0), c.page0);
    }
    // ASSERT rather than EXPECT, because count0 indexes the page below and count0 - 1 would wrap
    // for 0.
    ASSERT_EQ(e.image.page_byte_count(0), c.count0);
    // One stream: the only end marker is the last byte, unless the page
    // overflowed.
    const uint8_t* page = e.image.page_bytes(0);
    // Every element in these cases starts at a multiple of five (the SMS_NUMBER at 250 too), so
    // these offsets are element codes; a 0xFF among them would be an end marker left inside the
    // stream.
    for (size_t i = 0; i + 1 < c.count0; i += 5) EXPECT_NE(page[i], 0xFF) << "offset " << i;
    // An overflowing block ends in a cut element, so the last marked byte is an end marker exactly
    // when the result is 0.
    EXPECT_EQ(page[c.count0 - 1] == 0xFF, c.result == 0);
    // std::count returns a ptrdiff_t, hence the cast of the expected number.
    EXPECT_EQ(std::count(e.log.begin(), e.log.end(), note0), static_cast<std::ptrdiff_t>(c.notes));
  }
  // The page-6 block between the page-0 blocks keeps its own stream: GSM_STEP 1 and its end
  // marker.
  Encoded e;
  encode(e, cases[0].blocks);
  EXPECT_EQ(pageHex(e.image, 6), "9D 00 00 00 01 FF");
}

// Pages 8 and -1 lie outside 0..7, so those blocks are refused, logged and left out. The value "x"
// cannot be read, and the expected bytes show that its block lands on page 3, the page of the last
// accepted block. It continues that page's stream after GSM_STEP 1 and logs the NOTE.
TEST(EepromConfigurer, BlockPageOutsideTheImageIsRefused) {
  Encoded e;
  encode(e,
         "<CONFIGURATION value='3'><GSM_STEP value='1'/></CONFIGURATION>"
         "<CONFIGURATION value='8'><GSM_STEP value='2'/></CONFIGURATION>"
         "<CONFIGURATION value='-1'><GSM_STEP value='3'/></CONFIGURATION>"
         "<CONFIGURATION value='x'><GSM_STEP value='4'/></CONFIGURATION>");
  // Only kRefused: no block overflowed, so the OR of the blocks' results is 1.
  EXPECT_EQ(e.result, Teeprom_configurer::kRefused);
  EXPECT_EQ(pageHex(e.image, 3), "9D 00 00 00 01 9D 00 00 00 04 FF");
  // The whole log is compared in order, so no other line may appear.
  EXPECT_EQ(e.log, (std::vector<std::string>{
                       "ERROR : Erroneous CONFIGURATION value=\"8\"", "ERROR : Erroneous CONFIGURATION value=\"-1\"",
                       "NOTE  : second CONFIGURATION block for page 3: its elements continue the page"}));
  // A null station returns 1, the same bit as kRefused, and changes nothing in the temporary.
  EXPECT_EQ(Teeprom_configurer().configure_station(nullptr, 1, "1", kLegacy), 1);
}

// Overflow at the exact page capacities.
struct CapacityCase {
  const char* name;
  unsigned page;
  std::string elements;
  size_t byteCount;  // page_byte_count afterwards
  int result;
};

// Fills pages with 5-byte GSM_STEP elements to land on exact offsets near the capacity: 253 for
// page 0, 236 for page 7.
TEST(EepromConfigurer, PageCapacityIsNeverExceeded) {
  const std::string five = "<GSM_STEP value='1'/>";  // 5 bytes
  // On page 0, 50 steps end at 250. An empty SMS_NUMBER (01 00) brings the stream to 252, and the
  // end marker fills byte 252: 253 bytes. With 'a', the text element ends at 253 and no end marker
  // fits. A 51st step writes its code at 250, but its four value bytes do not fit in 251..252, so
  // none is written and the end marker at 251 gives 252. On page 7, 47 steps end at 235, and the
  // marker makes 236; a 48th overflows. On page 6, 48 steps plus the marker make 241.
  const CapacityCase cases[] = {
      {"end marker fits in the last byte", 0, repeat(five, 50) + "<SMS_NUMBER value=''/>", 253, 0},
      {"elements end at the capacity: no room for the end marker", 0,
       repeat(five, 50) + "<SMS_NUMBER value='a'/>", 253, Teeprom_configurer::kOverflow},
      {"value element cut at the capacity keeps its code only", 0, repeat(five, 50) + five, 252,
       Teeprom_configurer::kOverflow},
      {"long text stops at the capacity", 0, "<SMS_TEXT_1 value='" + std::string(255, 'x') + "'/>", 253,
       Teeprom_configurer::kOverflow},
      {"page 7 holds 236 bytes", 7, repeat(five, 47), 236, 0},
      {"page 7 overflows beyond 236 bytes", 7, repeat(five, 48), 236, Teeprom_configurer::kOverflow},
      {"page 6 holds more than page 7", 6, repeat(five, 48), 241, 0},
      {"fitted element that fits with its end marker", 0,
       repeat(five, 46) + "<SMS_NUMBER value='ab'/><APPKEY/>", 253, 0},
      {"fitted element without room for the end marker is left out", 0,
       repeat(five, 46) + "<SMS_NUMBER value='abc'/><APPKEY/>", 236, 0},
      {"sequence that does not fit", 1,
       repeat(five, 50) + "<ACQUISITION_SEQUENCE><NOP/><NOP/><NOP/></ACQUISITION_SEQUENCE>", 253,
       Teeprom_configurer::kOverflow},
  };
  // In the fitted cases, 46 steps end at 230. SMS_NUMBER 'ab' (4 bytes) ends at 234, and the
  // 18-byte APPKEY (0E 10 and 16 key bytes) ends at 252, leaving byte 252 for the end marker. With
  // 'abc', the key would end at 253 with no room for the marker, so it is left out silently: the
  // end marker goes to 235, giving 236 bytes, no overflow and no log line.
  for (const CapacityCase& c : cases) {
    SCOPED_TRACE(c.name);
    Encoded e;
    encode(e, "<CONFIGURATION value='" + std::to_string(c.page) + "'>" + c.elements + "</CONFIGURATION>");
    EXPECT_EQ(e.image.page_byte_count(c.page), c.byteCount);
    EXPECT_EQ(e.result, c.result);
    // Overflow is judged from the expected result, since no case here is refused.
    const bool overflow = c.result == Teeprom_configurer::kOverflow;
    EXPECT_EQ(e.image.overflow(), overflow);
    // Each overflowing block logs the overflow line once, however many of its bytes did not fit.
    EXPECT_EQ(std::count(e.log.begin(), e.log.end(),
                         "ERROR : EEPROM configuration Overflow (configuration trop longue)"),
              overflow ? 1 : 0);
    const size_t capacity = Teeprom_configurer::page_capacity(c.page);
    // The cursor may reach the capacity but never pass it.
    EXPECT_LE(e.image.position(), capacity);
    // Bytes from the capacity to the end of the page are never marked and keep the 0xFF that
    // clear_image put there.
    for (size_t i = capacity; i < EEPROM_PAGE_SIZE; ++i) {
      EXPECT_EQ(e.image.written_mark(c.page * EEPROM_PAGE_SIZE + i), 0) << i;
      EXPECT_EQ(e.image.page_bytes(c.page)[i], 0xFF) << i;
    }
    if (!overflow) {
      // Without overflow, the last uploaded byte is the end marker.
      EXPECT_EQ(e.image.page_bytes(c.page)[c.byteCount - 1], 0xFF);
    }
  }
}

// Page 0 gets 51 steps, 255 bytes for a 253-byte page, so it overflows. The flag stays raised
// until an image or page is cleared, so the page-1 block also reports kOverflow and logs its own
// overflow line, two in all, although its elements fit.
TEST(EepromConfigurer, OverflowIsReportedByLaterBlocksWhoseElementsStayWellFormed) {
  Encoded e;
  encode(e, "<CONFIGURATION value='0'>" + repeat("<GSM_STEP value='1'/>", 51) +
                "</CONFIGURATION><CONFIGURATION value='1'><SYSTEM_CONFIG data0='1'/>"
                "<ACQUISITION_SEQUENCE><NOP/></ACQUISITION_SEQUENCE><SNR_LIST/></CONFIGURATION>");
  EXPECT_EQ(e.result, Teeprom_configurer::kOverflow);
  EXPECT_EQ(std::count(e.log.begin(), e.log.end(),
                       "ERROR : EEPROM configuration Overflow (configuration trop longue)"),
            2);
  // The lengths of page 1 are filled in: its own elements all fitted.
  EXPECT_EQ(pageHex(e.image, 1), "07 01 01 08 02 84 00 7D 00 FF");
}

// 200 four-byte words make an 800-byte list, so the stream stops at the capacity and the
// M_BUS_FILTER after it finds the page full. The list's length byte is patched only when every
// byte of the element fitted, so it keeps the 0xFF that clear_image put there.
TEST(EepromConfigurer, LongListsNeverPassThePage) {
  // More words than any page or length byte can hold.
  Encoded e;
  encode(e, "<CONFIGURATION value='4'><SNR_LIST>" + repeat("<WORD integer='1'/>", 200) +
                "</SNR_LIST><M_BUS_FILTER>" + repeat("<FILTER_BLOCK length='1'/>", 200) +
                "</M_BUS_FILTER></CONFIGURATION>");
  EXPECT_EQ(e.result, Teeprom_configurer::kOverflow);
  EXPECT_EQ(e.image.page_byte_count(4), 253u);
  EXPECT_EQ(e.image.page_bytes(4)[1], 0xFF);  // the length byte cannot tell 800 bytes
}

// Page 7 has a capacity of 236. 0x01020304 at 232 fills 232..235 exactly, so there is no overflow.
// From 233 only 3 bytes remain, so the second write_u32 writes none (byte 233 keeps 0x02 from the
// first) and raises the flag.
TEST(EepromConfigurer, WritersStopAtTheCapacity) {
  Teeprom_configurer c;
  c.set_page(7);
  c.set_position(232);
  c.write_u32(0x01020304);
  EXPECT_EQ(c.position(), 236);
  EXPECT_FALSE(c.overflow());
  c.set_position(233);
  c.write_u32(0x05060708);  // does not fit: nothing written
  EXPECT_TRUE(c.overflow());
  EXPECT_EQ(c.page_bytes(7)[233], 0x02);
  EXPECT_EQ(c.remaining_space(), 3u);
  // 300 is clamped to the capacity 236, which leaves no space.
  c.set_position(300);
  EXPECT_EQ(c.position(), 236);
  EXPECT_EQ(c.remaining_space(), 0u);
  // At the capacity write_byte only raises the flag, so byte 236 stays unmarked.
  c.write_byte(9);
  EXPECT_EQ(c.written_mark(7 * 256 + 236), 0);
  // 236 lies at the capacity and is refused with 1; 235 is the last writable byte.
  EXPECT_EQ(c.patch_byte(236, 1), 1);
  EXPECT_EQ(c.patch_byte(235, 0xAA), 0);
  EXPECT_EQ(c.page_bytes(7)[235], 0xAA);
  // Only 0..7 are pages, so the selection stays 7.
  c.set_page(9);  // ignored
  EXPECT_EQ(c.page(), 7);
  // Clearing the page also resets the cursor and the overflow flag raised above.
  c.clear_page(7);
  EXPECT_FALSE(c.overflow());
  EXPECT_EQ(c.position(), 0);
  EXPECT_EQ(c.page_byte_count(7), 0u);
}

TEST(EepromConfigurer, PageOperations) {
  Teeprom_configurer c;
  const uint8_t bytes[3] = {0x85, 0x01, 0x02};
  // append_value writes 86 and 0A 0B 0C 0D from cursor 0 of page 2 and leaves the cursor at 5, so
  // append_bytes follows at 5: eight marked bytes.
  c.append_value(2, 0x86, 0x0A0B0C0D);
  c.append_bytes(2, bytes, 3);
  EXPECT_EQ(pageHex(c, 2), "86 0A 0B 0C 0D 85 01 02");
  // Page 8 is ignored, so nothing is written to page 2 or anywhere else.
  c.append_value(8, 0x86, 1);  // no such page: nothing
  EXPECT_EQ(c.page_byte_count(2), 8u);

  // set_page_bytes marks the copied prefix only.
  c.set_page_bytes(3, bytes, 3);
  EXPECT_EQ(pageHex(c, 3), "85 01 02");
  c.set_page_bytes(3, bytes, 1);  // marks of the rest are cleared
  EXPECT_EQ(pageHex(c, 3), "85");
  c.set_page_bytes(8, bytes, 3);  // ignored

  // The image holds 2048 bytes (0..2047), so from 2047 only one of the three fits.
  EXPECT_EQ(c.update_bytes(2047, bytes, 3), 1u);  // the rest lies beyond the image
  EXPECT_EQ(c.image()[2047], 0x85);
  // From 2048 nothing fits; a count of 0 copies nothing either.
  EXPECT_EQ(c.update_bytes(2048, bytes, 3), 0u);
  EXPECT_EQ(c.update_bytes(5, bytes, 0), 0u);
  // Page 255 is counted as page 0; 8 lies outside 0..7 and counts 0.
  EXPECT_EQ(c.page_byte_count(255), c.page_byte_count(0));
  EXPECT_EQ(c.page_byte_count(8), 0u);

  Teeprom_configurer copy;
  // copy_to carries the image, marks, cursor and page, and a fresh target shows them all.
  c.copy_to(copy);
  EXPECT_EQ(std::memcmp(copy.image(), c.image(), EEPROM_IMAGE_SIZE), 0);
  EXPECT_EQ(pageHex(copy, 3), "85");
  EXPECT_EQ(copy.page(), c.page());
  EXPECT_EQ(copy.position(), c.position());

  // erase_image marks every byte kMarkErased, so even page 7, whose capacity is 236, counts all
  // 256 bytes for an upload.
  c.erase_image();
  for (unsigned p = 0; p < EEPROM_PAGE_COUNT; ++p) EXPECT_EQ(c.page_byte_count(p), 256u);
  EXPECT_EQ(c.written_mark(0), Teeprom_configurer::kMarkErased);
  EXPECT_EQ(c.image()[0], 0xFF);
  EXPECT_STREQ(c.pin_text().c_str(), "7462");
  EXPECT_EQ(c.page(), 0);
  // clear_image sets every mark back to 0.
  c.clear_image();
  EXPECT_EQ(c.page_byte_count(0), 0u);
}

// Page 0 holds 85 00 00 03 84 FF, so it logs a header line, one hex line and the checksum: 0x85 +
// 0x03 + 0x84 + 0xFF = 523, which is 11 in 8 bits. The seven empty pages log only their header,
// with no hex or checksum line: 3 + 7 = 10 lines.
TEST(EepromConfigurer, DumpPagesLogsCountsBytesAndChecksums) {
  Encoded e;
  encode(e, "<CONFIGURATION value='0'><ACQ_INTERVAL value='900'/></CONFIGURATION>");
  // The capture is opened after encoding, so only dump_pages' lines are captured.
  Tlog_capture sink;
  e.image.dump_pages();
  const std::vector<std::string> lines = sink.lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "EEPROM dump - Page 0 : 6 bytes --------");
  EXPECT_EQ(lines[1].substr(0, 18), "85 00 00 03 84 FF ");
  // None of the six bytes is a printable character, so the text part of the hexDump line is
  // expected to show six dots.
  EXPECT_NE(lines[1].find("......"), std::string::npos);
  EXPECT_EQ(lines[2], "Checksum = 11");
  EXPECT_EQ(lines[3], "EEPROM dump - Page 1 : 0 bytes --------");
  EXPECT_EQ(lines[9], "EEPROM dump - Page 7 : 0 bytes --------");
}

// Page 1 holds a sequence block before GSM_INTERVAL 60, so the walk must skip the block by its
// length byte. Page 6's 61 is never reached, because page 1 is searched first.
TEST(EepromConfigurer, FindValueSearchesThePagesInOrder) {
  Encoded e;
  encode(e,
         "<CONFIGURATION value='1'><ACQUISITION_SEQUENCE><NOP/></ACQUISITION_SEQUENCE>"
         "<GSM_INTERVAL value='60'/></CONFIGURATION>"
         "<CONFIGURATION value='6'><GSM_INTERVAL value='61'/><GSM_DURATION value='7'/></CONFIGURATION>");
  uint32_t value = 99;
  EXPECT_TRUE(e.image.find_value(EE_GSM_INTERVAL, value));
  EXPECT_EQ(value, 60u);
  // GSM_DURATION lives only on page 6, found after pages 0..5 hold none.
  EXPECT_TRUE(e.image.find_value(EE_GSM_DURATION, value));
  EXPECT_EQ(value, 7u);
  // When nothing is found the result is false and value is set to 0, not left at 7.
  EXPECT_FALSE(e.image.find_value(EE_ACQ_INTERVAL0, value));
  EXPECT_EQ(value, 0u);
  // SNR_LIST is a block code, so no value element matches it.
  EXPECT_FALSE(e.image.find_value(EE_SNR_LIST, value));  // not a value element

  // A value element whose value would cross the end of the page is ignored.
  Teeprom_configurer c;
  // The page is written with set_page_bytes, so all 256 bytes are marked, and the walk itself must
  // stop at the capacity.
  uint8_t page[256];
  std::memset(page, 0xFF, sizeof page);
  // Fifty GSM_STEP codes at 0, 5, ..., 245, with 0xFF value bytes, fill offsets 0..249 with value
  // elements.
  for (size_t i = 0; i + 5 <= 250; i += 5) page[i] = EE_GSM_STEP;
  page[250] = 0x02;  // block element of length 0 ...
  page[251] = 0x00;
  // The value of an element coded at 252 would need offsets 253..256, beyond the 253-byte
  // capacity, so find_value gives false.
  page[252] = EE_GSM_INTERVAL;  // ... then a value element at 252
  c.set_page_bytes(0, page, 256);
  EXPECT_FALSE(c.find_value(EE_GSM_INTERVAL, value));
}

// SNR_TEXT of a meter's serial number and maker code gives the address
// bytes of the meter's own M-Bus telegrams.
TEST(EepromConfigurer, SnrTextMatchesTheAddressOfRealMeters) {
  const std::string folder = std::string(LUMEDA_SHARED_DIR) + "/testdata/mbus/frames";
  // Every frame is checked on its own, so the order in which readdir returns names does not
  // matter.
  DIR* dir = opendir(folder.c_str());
  ASSERT_NE(dir, nullptr);
  int checked = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Only files ending in .hex are frames; a name shorter than five characters cannot hold a stem
    // and the suffix.
    if (name.size() < 5 || name.substr(name.size() - 4) != ".hex") continue;
    Tmy_string text;
    // loadFile returns non-zero on failure here, which ends the test.
    ASSERT_FALSE(text.loadFile((folder + "/" + name).c_str()));
    uint8_t frame[512];
    // hexToBytes fills at most 512 bytes and returns the number decoded.
    const size_t n = hexToBytes(frame, text.c_str(), sizeof frame);
    // Long frame with a variable data structure header (CI 0x72).
    if (n < 19 || frame[0] != 0x68 || frame[6] != 0x72) continue;
    myXMLdocument reference;
    const std::string xml = folder + "/" + name.substr(0, name.size() - 4) + ".norm.xml";
    // Frames without a normalized reference document are skipped.
    if (reference.loadFile(xml.c_str())) continue;
    const char* id = myXMLdocument::text(reference.findAbsolutePath("/SlaveInformation/Id"));
    uint32_t serial = 0;
    // Identifiers that are not numbers, or that have more than the eight decimal digits four BCD
    // bytes can hold, are skipped.
    if (parseUnsigned(id, serial) || serial > 99999999) continue;
    char maker[8];
    // The maker text is frame[12] then frame[11]. SNR_TEXT writes it low byte first
    // (manufacturer='2C2D' gives 2D 2C in the table), so the page gets frame[11] and frame[12]
    // back in telegram order.
    std::snprintf(maker, sizeof maker, "%02X%02X", frame[12], frame[11]);
    SCOPED_TRACE(name);
    Encoded e;
    encode(e, "<CONFIGURATION value='2'><SNR_TEXT snr='" + std::to_string(serial) + "' manufacturer='" +
                  maker + "'/></CONFIGURATION>");
    // Frame bytes 7..12 are the identification number (four bytes, low first) and the
    // manufacturer; snr 12345678, for example, gives 78 56 34 12. With index 0 and a length of 7,
    // the element is 05 07 00 followed by those six bytes.
    EXPECT_EQ(pageHex(e.image, 2), "05 07 00 " + hex(frame + 7, 6) + " FF");
    ++checked;
  }
  closedir(dir);
  // Guards against a folder whose frames are all skipped, which would otherwise pass.
  EXPECT_GT(checked, 20);
}

// Random setup trees: whatever the XML, encoding stays inside the pages.
class RandomStation {
 public:
  // A fixed seed makes every tree reproducible, so a failing seed named in the output can be
  // rebuilt.
  explicit RandomStation(uint32_t seed) : random_(seed) {}

  // One to four blocks. One in ten has no value and so takes the previous block's page; the others
  // take a value in -1..8, so out-of-range pages are reached too.
  void build(TxmlNode* station) {
    const int blocks = pick(1, 4);
    for (int b = 0; b < blocks; ++b) {
      TxmlNode* block = myXMLdocument::addElement(station, "CONFIGURATION");
      if (pick(0, 9) > 0) myXMLdocument::setAttributeInt(block, "value", pick(-1, 8));
      // Up to 80 top-level children per block, enough to overflow pages.
      addChildren(block, 0, pick(0, 80));
    }
  }

 private:
  // Both bounds are inclusive; a new distribution per call draws from the one shared engine.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

  template <size_t N>
  const char* oneOf(const char* const (&names)[N]) {
    // Picks any entry of a fixed array, with the length taken from its type.
    return names[pick(0, static_cast<int>(N) - 1)];
  }

  // Seven kinds of attribute text, chosen evenly: small numbers, large signed numbers, words the
  // encoder knows, hex-like strings with foreign characters, runs of one printable character up to
  // 300 long, decimal fractions and byte values.
  std::string value() {
    static const char* const kWords[] = {
        "on", "OFF", "lt", "min", "day", "fast", "none", "pap", "chap", "lrw12", "z=0", "z=1", "var3",
        "always", "var0=2", "ALARM_IF_PULSE3_GOES_TO_0", "SMS_NUMBER_7", "SMS_TEXT_4", "integer",
        "1.8.0", "10.1.2.3.4.5", "qdlg32", "", " ", "-", "+-+", "0x1F", "nan", "inf", "1e39", "-1e39"};
    switch (pick(0, 6)) {
      case 0: return std::to_string(pick(-300, 300));
      // mt19937 gives 32-bit values; widening to int64_t before the sign change keeps the negation
      // from overflowing.
      case 1: return std::to_string(static_cast<int64_t>(random_()) * (pick(0, 1) ? 1 : -1));
      case 2: return oneOf(kWords);
      case 3: {
        std::string hex;
        const int n = pick(0, 80);
        // The 21 characters include letters outside hex, a colon and a blank, and pick(0, 20)
        // reaches each of them.
        for (int i = 0; i < n; ++i) hex += "0123456789abcdefXYZ: "[pick(0, 20)];
        return hex;
      }
      // Long enough to exceed any text field or page.
      case 4: return std::string(static_cast<size_t>(pick(0, 300)), static_cast<char>(pick(33, 126)));
      case 5: return std::to_string(pick(0, 1000) / 7.0);
      default: return std::to_string(pick(0, 255));
    }
  }

  // Children get zero to six attributes drawn from one shared list, whatever element they are, so
  // most attributes are foreign to their element.
  void addChildren(TxmlNode* parent, int depth, int count) {
    static const char* const kNames[] = {
        "SYSCTRL", "ACQ_INTERVAL", "GSM_STEP", "STATION_ID", "PIN_CODE", "SECURITY_KEY_1", "SYSTEM_CONFIG",
        "COM_CONFIG", "RADIO_CONFIG", "COM_KEY", "TASK_CONFIGURATION", "OBIS_FILTER", "M_BUS_FILTER",
        "VIF_FILTER", "SNR_TEXT", "SNR_LIST", "SNR_VALUE_THRESHOLD_LIST", "ALARM_INPUT",
        "ACQUISITION_SEQUENCE", "STRING", "SMS_TEXT_FORMAT", "HTTP_HOST", "GPRS_TCP", "SERVER_IP",
        "ETHERNET_IP", "SECURITY_CONFIG", "SMS_NUMBER", "GPRS_APN_NAME", "UNKNOWN", "ACQ", "ACQ32", "LOOP",
        "TEST_CONDITION", "ELSE_BLOCK", "SIMPLE_SENSOR_1", "CONDITIONAL_ACTION", "ACTION", "ACQ_VBAT",
        "ACTION32", "CONDITIONAL_ACTION32", "ACQ_TEXT", "CONFIG32", "CONFIG32_VAR", "NOP", "WAIT", "TIMEOUT",
        "EXEC", "ACQ_STORE", "ACQ_FLUO", "ACQ_INSTRUMENT", "VAR_WAIT", "VAR_BIT_SET", "VAR_COPY",
        "OBIS_ITEM", "FILTER_BLOCK", "FILTER_BLOCK_VIF", "WORD", "SNR_VALUE_THRESHOLD"};
    static const char* const kAttributes[] = {
        "value", "index", "header", "module", "channel", "port", "threshold", "compare", "counter",
        "condition", "and", "or", "timeout", "type", "code", "length", "position", "snr", "text", "hexa",
        "comet", "integer", "manufacturer", "int2bcd", "value_hex", "netID_hex", "devAddr_hex",
        "nwkSkey_hex", "AppEUI_hex", "appSkey_hex", "send_confirmed", "config", "host", "ip", "server",
        "fixed_ip", "mask", "mscp_port", "trigger", "polarity", "enable", "v", "value_float", "byte2",
        "authentication", "option_radio_control", "device_type", "ext_config", "data0", "pulse_pullup",
        "vif_hex", "conversion_type", "format", "bit", "var", "dest", "src", "unit", "duration"};
    for (int i = 0; i < count; ++i) {
      // The names mix top-level elements, operations and nested items, so each can appear at any
      // depth.
      TxmlNode* child = myXMLdocument::addElement(parent, oneOf(kNames));
      const int attributes = pick(0, 6);
      for (int a = 0; a < attributes; ++a) {
        myXMLdocument::setAttribute(child, oneOf(kAttributes), value().c_str());
      }
      // One child in four gets up to 12 children of its own, down to depth 2: at most three levels
      // below a block.
      if (depth < 2 && pick(0, 3) == 0) addChildren(child, depth + 1, pick(0, 12));
    }
  }

  std::mt19937 random_;  // the fixed-seed source of every choice
};

// Two thousand seeds, with odd seeds using the legacy set and even seeds the 32-bit set; the
// station id is the seed and the PIN is "1234".
TEST(EepromConfigurer, RandomStationsNeverWritePastAPage) {
  int overflowed = 0;
  int refused = 0;
  for (uint32_t seed = 1; seed <= 2000; ++seed) {
    myXMLdocument doc("STATION");
    RandomStation(seed).build(doc.root());
    Teeprom_configurer c;
    const int result =
        c.configure_station(doc.root(), static_cast<int32_t>(seed), "1234", seed % 2 == 0 ? k32 : kLegacy);
    if ((result & Teeprom_configurer::kOverflow) != 0) ++overflowed;
    if ((result & Teeprom_configurer::kRefused) != 0) ++refused;
    for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
      const size_t capacity = Teeprom_configurer::page_capacity(page);
      const size_t count = c.page_byte_count(page);
      // ASSERT ends the test at the first broken page, with the seed needed to rebuild the tree.
      ASSERT_LE(count, capacity) << "seed " << seed << " page " << page;
      for (size_t i = 0; i < EEPROM_PAGE_SIZE; ++i) {
        // The written bytes are the start of the page, nothing else.
        ASSERT_EQ(c.written_mark(page * EEPROM_PAGE_SIZE + i) != 0, i < count)
            << "seed " << seed << " page " << page << " byte " << i;
        // Unmarked bytes must still be 0xFF, so no writer touched them.
        if (i >= count) {
          ASSERT_EQ(c.page_bytes(page)[i], 0xFF) << "seed " << seed;
        }
      }
    }
  }
  // The trees reach both the page ends and the refusals.
  EXPECT_GT(overflowed, 200);
  // Out of 2000 seeds, more than one in ten must overflow and more than half must be refused.
  EXPECT_GT(refused, 1000);
}

}  // namespace
