// Wireless M-Bus telegrams: the short summary of one received telegram
// (manufacturer, serial number, OMS or manufacturer-specific, and for our own
// radio probes two decoded values), the attribute text written into the
// measures file, and the payload descrambling of our own probes' telegrams.
//
// Telegram layout (frame format A, as received, CRC blocks still present):
//   0 L-field, 1 C-field, 2..3 manufacturer (least significant byte first),
//   4..7 identification, 8 version, 9 device type, 10..11 CRC, 12 CI,
//   13.. data, with two CRC bytes after every further 16 data bytes
//   (positions 28..29, 46..47, 64..65, 82..83, ...).
//   Total length = L + 3 + 2 * ceil((L - 9) / 16).
//
// Every function here accepts any byte count, including telegrams that are
// truncated or shorter than the layout above: fields that lie beyond the
// bytes given read as 0 and nothing is ever read outside the buffer. A null
// telegram is taken as 0 bytes. None of them throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/My_string.h"

// Manufacturer code of our own radio probes ("KORVA").
constexpr uint16_t kWmbusOwnManufacturer = 11985;
// Largest telegram copy held by T_wm_bus_message.
constexpr size_t kWmbusMaxTelegram = 255;
// CI values of an extended link layer, which precedes a standard telegram.
constexpr uint8_t kWmbusFirstEllCi = 0x8C;
constexpr uint8_t kWmbusLastEllCi = 0x8F;

// The summary of one telegram, filled by summarize_telegram. Plain value
// type: copyable, holds no pointers to the caller's buffers.
struct T_wm_bus_message {
  uint8_t telegram[kWmbusMaxTelegram] = {};     // copy of the telegram bytes
  size_t length = 0;                            // bytes held in telegram
  uint8_t descrambled[kWmbusMaxTelegram] = {};  // descrambled copy (own probes only; else zeros)
  uint16_t manufacturer = 0;                    // manufacturer code, bytes 2..3
  const char* manufacturer_name = "";           // name from the table ("" when unknown); static text, never null
  uint8_t ci = 0;                               // CI field, byte 12
  uint32_t serial_number = 0;                   // serial number (BCD-decoded, or plain for own probes)
  bool oms = false;                             // true for a standard (OMS) CI below 0x80
  uint8_t type1 = 0;                            // value type of value1 (own probes only)
  uint8_t type2 = 0;                            // value type of value2 (own probes only)
  double value1 = 0;                            // first decoded value (own probes only)
  double value2 = 0;                            // second decoded value (own probes only)
};

// The manufacturer name of a code ("" for a code not in the table). The
// result is a static text, never null.
const char* wmbus_manufacturer_name(uint16_t code);

// Total length the telegram's L-field announces (CRC blocks included):
// L + 3 + 2 * ceil((L - 9) / 16); for L <= 9 no CRC block follows the
// header, so the result is L + 3.
size_t wmbus_total_length(uint8_t l_field);

// Fills message from count bytes of telegram. At most min(count, 255,
// total length) bytes are copied; the other fields are decoded from that
// copy (a field beyond it reads as 0). message is reset first.
//   - CI below 0x80 (standard): OMS; serial number = bytes 4..7 as 8 BCD
//     digits, least significant byte first (a digit above 9 counts as 9).
//   - CI 0x8C..0x8F (extended link layer), another maker: not OMS, but a
//     standard telegram: serial number = bytes 4..7 as BCD.
//   - other CI 0x80 or above, another maker: serial number = bytes 6..9 as
//     BCD.
//   - CI 0x80 or above, our own probes: serial number = bytes 6..9 as a
//     plain number, least significant byte first; the copy is descrambled
//     into `descrambled`, where value 1 is bytes 18..21 with type byte 22 and
//     value 2 bytes 23..26 with type byte 27 (most significant byte first,
//     bit 31 the sign, bits 0..30 the magnitude). With CI 0xA6, types 3, 4
//     and 8 are hundredths, type 65 is the unsigned 32-bit number and any
//     other type the 32 bits as an IEEE 754 single; with another CI, byte 5
//     gives the decimal places (low nibble value 1, high nibble value 2).
void summarize_telegram(T_wm_bus_message& message, const uint8_t* telegram, size_t count);

// Appends the summary attributes of the telegram to out:
//   ' manuf="NAME" SNR="%08u" OMS="true" '
// or ' OMS="false" ' followed by ' CI="%X"' and, for our own probes,
// '  media1="%d" v1="%.2f"  media2="%d" v2="%.2f"'. When count exceeds the
// telegram's total length (from its L-field), the last byte given is the
// receiver's signal strength s and '  RSSI="%.0f%"' (s * 100 / 255) follows;
// bytes of a telegram longer than the 255 kept are never taken for it. The
// text is valid inside an XML element's attribute list.
void telegram_summary_text(Tmy_string& out, const uint8_t* telegram, size_t count);

// Copies length bytes of telegram to destination and descrambles the payload
// (from position 17 on, CRC positions 28..29, 46..47, 64..65 and 82..83 left
// as they are) in place there. destination must hold at least length bytes;
// at most 255 bytes are handled (a longer length is cut to 255). The seed
// fields (bytes 2..15) read as 0 where the telegram is shorter. Returns the
// variant: 3 for our own manufacturer code; 2 for CI 0xB1..0xB3, or CI
// 0xA1..0xA3 from manufacturer 8996; 1 for another CI 0xA1..0xA3; 0
// otherwise. The variant picks the keystream seed; every variant
// descrambles. A null destination does nothing and returns 0.
int descramble(uint8_t* destination, const uint8_t* telegram, size_t length);
