// Wired M-Bus long frames (EN 13757-3 variable data structure): decoding of
// the data records into quantities and readable decode lines, and their
// rendering as attribute text for the measures file.
//
// Frame layout: 0x68, L, L, 0x68, C, A, CI, identification (4, BCD, least
// significant byte first), manufacturer (2), version, medium, access number,
// status, signature (2), data records from byte 19, checksum, 0x16.
//
// The record walk. Starting at byte 19, while the record start lies before
// length - 3: a DIF (0x00 and the idle filler 0x2F are skipped; a special
// function DIF 0x_F such as 0x0F/0x1F, manufacturer data follows, ends the
// walk), up to 10 DIFEs, the VIF (0x7C or 0xFC: a plain-text unit, its
// length byte and text are skipped) and up to 10 VIFEs, then the data field whose size
// follows the DIF's data field code (EN 13757-3, variable length included).
// A record is interpreted when its (VIF, DIF) pair is one the decoder knows;
// other records are skipped by their size, among them the energy in 10^7 J
// (VIF 0x0F, meters that count GJ) and VIF 0x86 whose first VIFE is 0x3C
// (energy from negative contributions only: a heat meter's cooling
// register, which must not replace the energy). The walk ends at a record
// that runs past the user data (the L-field's extent, or the bytes given)
// or at an undeterminable data size. Nothing is ever read outside the
// frame. Two-digit years 81..99 in dates are 1981..1999; all other year
// values count from 2000.
//
// Units: energy in kWh for VIF 0x03/0x06/0x07 and in Wh for VIF 0x86 (its
// value times 1000), volume in m^3, power as sent by VIF 0x2E (kW), flow in
// m^3/h, temperatures in degrees C, operating time in hours.
//
// None of the functions throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/My_string.h"

// Longest frame kept by decode_mbus; longer frames are cut to this length.
constexpr size_t kMbusMaxFrame = 270;

// One data record that the decoder interpreted (a DIF/VIF pair it knows).
struct mbus_record {
  size_t index = 0;          // ordinal of the record among all data records of the frame (0-based)
  size_t position = 0;       // offset of its DIF in the frame
  size_t length = 0;         // bytes from the DIF to the end of its data
  uint8_t dif = 0;           // the DIF byte
  uint8_t vif = 0;           // the VIF byte
  uint8_t vife = 0;          // its first VIFE (0 when the VIF has none)
  const char* quantity = ""; // what it set: "energy", "volume", "date1", ... (static text, never null)
  double value = 0;          // the value stored (for dates: 0)
  std::string text;          // dates: the date text; empty otherwise
};

// Decoder state and decoded quantities of one frame. Plain value type.
// Quantities that the frame does not hold stay 0 (dates stay empty); when a
// frame holds a quantity twice, the later record wins.
struct mbus_data {
  uint8_t frame[kMbusMaxFrame] = {};         // copy of the frame (at most 270 bytes)
  size_t length = 0;                         // bytes held in frame
  std::vector<uint8_t> beyond;               // bytes given after the 270 kept: not decoded, but rendered
  bool invalid = false;                      // true when the bytes are no M-Bus long frame
  double volume = 0;                         // volume, m^3
  double volume_storage1 = 0;                // volume at storage 1, m^3
  double power = 0;                          // power, kW
  double flow = 0;                           // volume flow, m^3/h
  double flow_temperature = 0;               // flow temperature, degrees C
  double flow_temperature_storage = 0;       // flow temperature at storage 1, degrees C
  double return_temperature = 0;             // return temperature, degrees C
  double return_temperature_storage = 0;     // return temperature at storage 1, degrees C
  double temperature_difference = 0;         // temperature difference, K
  double temperature_difference_storage = 0; // temperature difference at storage 1, K
  std::string date1;                         // first date "YYYY-MM-DD" (empty when none)
  std::string date2;                         // second date "YYYY-MM-DD" (empty when none)
  uint32_t operating_time = 0;               // operating time, hours
  double energy = 0;                         // energy (kWh, or Wh from VIF 0x86)
  double energy_storage = 0;                 // energy at storage, Wh (VIF 0x86)
  uint32_t serial_number = 0;                // serial number (header, or a fabrication-number record)
  std::vector<std::string> lines;            // decode lines, in record order
  std::vector<mbus_record> records;          // every interpreted record, in frame order
};

// Resets data, copies the frame (cut to 270 bytes; the bytes after them go
// to `beyond`) and decodes its records.
// Bytes that are no long frame (fewer than 7, or the start bytes 0x68 L L
// 0x68 missing) set invalid and decode nothing. Only CI 0x72 has its records
// decoded, and the serial number is taken from its header; other CI values
// give a valid state without records. A CI 0x72 frame whose data header is
// incomplete (user data ends before byte 19) sets invalid. A null frame is
// taken as 0 bytes.
void decode_mbus(mbus_data& data, const uint8_t* frame, size_t length);

// Appends the frame's attributes to out:
//   ' snr="%u" txt="<frame as characters>"\r\n          hexa="<hex>"'
// then, when there are decode lines,
//   '\r\n            decode = "<line 1>\r\n                     ,<line 2>..." '.
// txt and hexa show every byte given, those beyond the 270 decoded too.
// The text holds only XML 1.0 characters in ASCII and is always valid
// inside an XML attribute list.
void render_mbus(Tmy_string& out, const mbus_data& data);

// Appends n bytes as characters for a txt attribute: bytes below 0x20 or
// above 0x7F as '.', a double quote as an apostrophe, & < > as XML
// entities. The result is valid inside an XML 1.0 attribute value.
void appendFrameCharacters(Tmy_string& out, const uint8_t* p, size_t n);
