// The device's configuration EEPROM: eight pages of 256 bytes, each page a
// stream of elements closed by the end marker 0xFF.
//
//   first byte 0x01..0x7F  block element: code, length L (0..255), L bytes
//   first byte 0x80..0xBF  value element: code, 4 bytes, most significant
//                          first
//   0xFF (or 0x00)         end of the page
//   0xC0..0xFE             not an element code; a reader stops there
//
// Multi-byte numbers inside elements are most significant byte first unless
// an element says otherwise. The PC writes at most 253 bytes into pages
// 0..6 and 236 bytes into page 7, end marker included (the page capacity).
//
// Shared by the PC side (configurer, page builders, renderer) and the
// substitute probe.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t EEPROM_PAGE_SIZE = 256;
constexpr size_t EEPROM_PAGE_COUNT = 8;
constexpr size_t EEPROM_IMAGE_SIZE = EEPROM_PAGE_SIZE * EEPROM_PAGE_COUNT;
constexpr size_t EEPROM_PAGE_CAPACITY = 253;           // pages 0..6
constexpr size_t EEPROM_IDENTITY_PAGE_CAPACITY = 236;  // page 7
constexpr uint8_t EEPROM_END = 0xFF;
constexpr size_t EEPROM_VALUE_ELEMENT_SIZE = 5;  // code and 4 value bytes

// Bytes of a page the PC may write, end marker included; 0 for a page
// number outside 0..7.
constexpr size_t eepromPageCapacity(unsigned page) {
  return page < EEPROM_PAGE_COUNT - 1 ? EEPROM_PAGE_CAPACITY
         : page == EEPROM_PAGE_COUNT - 1 ? EEPROM_IDENTITY_PAGE_CAPACITY
                                         : 0;
}

// What the pages are used for by the program's own builders and readers
// (nothing in the format ties an element to a page).
enum : uint8_t {
  EEPROM_PAGE_SYSTEM = 0,     // SYSCTRL, acquisition intervals
  EEPROM_PAGE_SEQUENCES = 1,  // acquisition sequences
  EEPROM_PAGE_SNR_FILTER = 4, // SNR list used as the M-Bus address filter
  EEPROM_PAGE_MBUS = 5,       // M-Bus filters
  EEPROM_PAGE_COM = 6,        // GSM/GPRS/LoRaWAN communication
  EEPROM_PAGE_IDENTITY = 7,   // station id and communication key
};

enum class Teeprom_element_class : uint8_t { kBlock, kValue, kEnd, kInvalid };

constexpr Teeprom_element_class eepromElementClass(uint8_t code) {
  return code == 0x00 || code == 0xFF ? Teeprom_element_class::kEnd
         : code < 0x80                ? Teeprom_element_class::kBlock
         : code < 0xC0                ? Teeprom_element_class::kValue
                                      : Teeprom_element_class::kInvalid;
}

// Element codes.
enum : uint8_t {
  // Text elements: the characters, no terminator.
  EE_SMS_NUMBER = 1,
  EE_PHONE_NUMBER = 2,
  EE_SMS_TEXT_ACQ = 3,
  EE_SMS_TEXT_EOL = 4,
  EE_SNR_TEXT = 5,             // index, then integer / text / hexa / snr / comet parts
  EE_SYSTEM_CONFIG = 7,        // data0, acq_number, gsm_number, flags, pulse polarity, pull-up
  EE_SEQUENCE_0 = 8,           // acquisition sequences 0, 1, 2: operations, then 0
  EE_SEQUENCE_1 = 9,
  EE_SEQUENCE_2 = 10,
  EE_SNR_VALUE_THRESHOLD_LIST = 13,  // 10 bytes per threshold
  EE_KEY = 14,                 // COM_KEY / APPKEY (16 bytes), TASK_CONFIGURATION (7 bytes)
  EE_COM_CONFIG = 15,          // communication options, up to 8 bytes
  EE_FILTER = 39,              // sub-type, index, records
  EE_RADIO_CONFIG = 40,        // LoRaWAN settings: 10, 17, 25 or 41 bytes
  EE_ALARM_INPUT_0 = 80,       // alarm inputs 0..3 (80..83), 7 bytes each
  EE_ETHERNET_IP = 87,
  EE_SMS_NUMBER_1 = 97,        // .. EE_SMS_NUMBER_1 + 6 = SMS_NUMBER_7
  EE_SERVER_IP = 104,
  EE_SMS_TEXT_FORMAT = 105,
  EE_STRING = 106,
  EE_SMS_TEXT_1 = 113,         // .. 116 = SMS_TEXT_4
  EE_GPRS_TCP = 117,
  EE_HTTP_URL = 118,
  EE_USERNAME = 119,
  EE_PASSWORD = 120,
  EE_GPRS_APN_USERNAME = 121,
  EE_GPRS_APN_PASSWORD = 122,
  EE_GPRS_APN_NAME = 123,
  EE_HTTP_HOST = 124,          // port byte, then the host text
  EE_SNR_LIST = 125,           // 4-byte BCD words
  EE_SECURITY_CONFIG = 126,
  // Value elements.
  EE_STATION_ID = 130,
  EE_PIN_CODE = 131,           // also SECURITY_KEY_1
  EE_SYSCTRL = 132,
  EE_ACQ_INTERVAL0 = 133,
  EE_GSM_INTERVAL = 134,
  EE_GSM_DURATION = 135,
  EE_ACQ_INTERVAL1 = 136,      // also ACQ_STEP
  EE_GSM_SMS_DURATION = 138,
  EE_GPRS_MAX_DATA_SIZE = 140,
  EE_GSM_STEP = 157,
  EE_SECURITY_KEY_0 = 166,
  EE_SECURITY_KEY_2 = 167,
};

// Sub-types of EE_FILTER.
enum : uint8_t { EE_FILTER_OBIS = 0, EE_FILTER_MBUS = 1, EE_FILTER_VIF = 2 };

// SYSCTRL value bytes 0 (acquisition) and 1 (communication).
enum : uint8_t {
  SYSCTRL0_ACQ_ENABLED = 0x01,
  SYSCTRL0_ACQ_AUTOMATIC = 0x02,
  SYSCTRL0_ACQ_DUMP = 0x04,
  SYSCTRL0_FLASH_FAST = 0x08,
  SYSCTRL0_ACQ_ON_RING = 0x10,
  SYSCTRL0_ACQ_FAST_INTERVAL = 0x20,
  SYSCTRL0_FLASH_NONE = 0x40,
  SYSCTRL1_GSM_ENABLED = 0x01,
  SYSCTRL1_GSM_CALL = 0x02,
  SYSCTRL1_GPRS = 0x04,
  SYSCTRL1_GPRS_SERVER = 0x08,
  SYSCTRL1_CALL_ON_RING = 0x10,
  SYSCTRL1_ACQ_SYNC = 0x20,
};

// RADIO_CONFIG byte 0 and its lengths.
enum : uint8_t {
  RADIO_ACK_POSTPONE_DAY = 0x01,
  RADIO_ACK_POSTPONE_ACQ = 0x02,
  RADIO_BLOCK_TIME_SYNC = 0x04,
  RADIO_SEND_CONFIRMED = 0x10,
  RADIO_LENGTH_BASE = 10,     // config, network id, device address
  RADIO_LENGTH_APPEUI = 17,   // + application EUI
  RADIO_LENGTH_NWKSKEY = 25,  // + network session key
  RADIO_LENGTH_APPSKEY = 41,  // + application session key
};

// Acquisition sequence operations (first byte, or its base when fields are
// ORed into it). The 32-bit set and the legacy set share some bytes with
// different meanings; the set is chosen per station.
enum : uint8_t {
  SEQ_END = 0x00,              // end of the sequence
  SEQ_ACQ_TEXT = 0x01,         // 32-bit: 01 index          (legacy: SIMPLE_SENSOR_1)
  SEQ_SIMPLE_SENSOR_2 = 0x02,  // legacy: 02 channel map
  SEQ_CONFIG32_VAR = 0x04,     // 32-bit: 04 00 module parameter variable
  SEQ_LOOP = 0x05,             // 05 counter-high counter-low ... 06
  SEQ_END_LOOP = 0x06,
  SEQ_CONDITIONAL_ACTION = 0x08,  // legacy: 08+port / 48+port, and, or
  SEQ_TIMEOUT = 0x10,          // 32-bit: 10+t              (legacy: ACTION 10+port, and, or)
  SEQ_EXEC = 0x20,             // 20+condition
  SEQ_ACQ32 = 0x40,            // 32-bit: 40+module, flags, channel [, threshold]
  SEQ_ACTION32 = 0x60,         // 32-bit: 60+module, and, or (legacy: VAR_WAIT 60, variable)
  SEQ_TEST_Z1 = 0x68,          // legacy: condition, skip, then-list [6E skip else-list]
  SEQ_TEST_Z0 = 0x6A,
  SEQ_ELSE = 0x6E,
  SEQ_CONDITIONAL_ACTION32 = 0x70,  // 32-bit: 70+module, and, or (legacy: VAR_* 76..7E)
  SEQ_CONDITIONAL_SMS = 0x81,
  SEQ_ACQ_VBAT = 0x82,         // legacy
  SEQ_NOP = 0x84,              // legacy
  SEQ_ACQ_STORE = 0x88,        // 88+mode
  SEQ_ACTION32_HIGH = 0x90,    // 32-bit: modules 16..63 (legacy: PROBES_POWER)
  SEQ_WAIT = 0xA0,             // A0+t
  SEQ_CONFIG32 = 0xC0,         // 32-bit: C0+module, parameter, 4-byte value (legacy: ACQ_FLUO)
  SEQ_ACQ = 0xD0,              // legacy: D0+port, flags, channel [, threshold]
  SEQ_ACQ_INSTRUMENT = 0xD8,   // legacy
};

// Flags byte of the acquisition operations.
enum : uint8_t {
  SEQ_FLAG_THRESHOLD = 0x80,  // a 4-byte threshold follows
  SEQ_FLAG_LESS_THAN = 0x40,  // compare "lt" (otherwise "ge")
};

// Acquisition headers whose threshold is an unsigned integer rather than an
// IEEE 754 single.
constexpr bool eepromIntegerThresholdHeader(unsigned header) {
  switch (header & 0x3F) {
    case 35: case 38: case 39: case 40: case 43: case 44: case 45: case 46: case 47:
      return true;
    default:
      return false;
  }
}

// Looks for an element with `code` in one page (EEPROM_PAGE_SIZE bytes),
// walking the element stream from offset 0: a block element advances by
// 2 + its length byte, a value element by 5; any byte from 0xC0 on (the end
// marker included) ends the walk. The walk also ends when the next position
// would be `limit` or more. Returns the offset of the element's code byte,
// or 255 when it is absent (always for 0x00 and 0xC0..0xFF, which are not
// element codes).
inline uint8_t eepromFindElement(const uint8_t* page, uint8_t code, size_t limit) {
  if (page == nullptr || code == 0x00 || code >= 0xC0) return 255;
  if (limit > EEPROM_PAGE_SIZE) limit = EEPROM_PAGE_SIZE;
  size_t position = 0;
  while (position < limit) {
    const uint8_t b = page[position];
    if (b == code) return static_cast<uint8_t>(position);
    size_t next;
    if (b < 0x80) {
      const uint8_t length = position + 1 < EEPROM_PAGE_SIZE ? page[position + 1] : 0xFF;
      next = position + 2 + length;
    } else if (b < 0xC0) {
      next = position + EEPROM_VALUE_ELEMENT_SIZE;
    } else {
      return 255;
    }
    position = next;
  }
  return 255;
}
