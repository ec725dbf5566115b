// Wired M-Bus long frames (EN 13757-3 variable data structure): decoding of
// the data records into quantities and readable decode lines, and their
// rendering as attribute text for the measures file.
//
// Frame layout: 0x68, L, L, 0x68, C, A, CI, identification (4, BCD, least
// significant byte first), manufacturer (2), version, medium, access number,
// status, signature (2), data records from byte 19, checksum, 0x16.
//
// Decoding never reads outside the frame given: a record that runs past the
// end of the frame ends the walk. None of the functions throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/My_string.h"

// Longest frame kept by decode_mbus; longer frames are cut to this length.
constexpr size_t kMbusMaxFrame = 270;

// Decoder state and decoded quantities of one frame. Plain value type.
// Quantities that the frame does not hold stay 0 (dates stay empty).
struct mbus_data {
  uint8_t frame[kMbusMaxFrame] = {};         // copy of the frame (at most 270 bytes)
  size_t length = 0;                         // bytes held in frame
  bool invalid = false;                      // true when the bytes are no M-Bus long frame
  double volume = 0;                         // volume, m^3
  double volume_storage1 = 0;                // volume at storage 1, m^3
  double power = 0;                          // power (as the meter sends it)
  double flow = 0;                           // volume flow (as the meter sends it)
  double flow_temperature = 0;               // flow temperature, degrees C
  double flow_temperature_storage = 0;       // flow temperature at storage 1
  double return_temperature = 0;             // return temperature, degrees C
  double return_temperature_storage = 0;     // return temperature at storage 1
  double temperature_difference = 0;         // temperature difference, K
  double temperature_difference_storage = 0; // temperature difference at storage 1
  std::string date1;                         // first date "YYYY-MM-DD" (empty when none)
  std::string date2;                         // second date "YYYY-MM-DD" (empty when none)
  uint32_t operating_time = 0;               // operating time (as the meter sends it)
  double energy = 0;                         // energy, kWh
  double energy_storage = 0;                 // energy at storage, kWh
  uint32_t serial_number = 0;                // serial number (header, or a fabrication-number record)
  std::vector<std::string> lines;            // decode lines, in record order
};

// Resets data, copies the frame (cut to 270 bytes) and decodes its records.
// Only frames with CI 0x72 have their records decoded; other CI values give
// a valid state without records. Bytes that are not a long frame (too short
// for the header, or the start bytes 0x68 L L 0x68 missing) set invalid and
// decode nothing. A null frame is taken as 0 bytes.
void decode_mbus(mbus_data& data, const uint8_t* frame, size_t length);

// Appends the frame's attributes to out:
//   snr="%u" txt="<bytes as characters>"\r\n          hexa="<hex>"
// followed, when there are decode lines, by a decode="..." attribute
// listing them. Characters that would break the XML attribute are escaped.
void render_mbus(Tmy_string& out, const mbus_data& data);
