// Teeprom_sequence_generator: builds the operations of an acquisition
// sequence (32-bit set) by program. The caller hands bytes() and length()
// to Teeprom_generator::add_block with code 8 (acquisition sequence 0); no
// closing 0 byte is added here.
//
// Output: 256 bytes, 0xFF where nothing was appended, and its length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "eeprom/Eeprom_format.h"

class Teeprom_sequence_generator {
 public:
  // An initialised builder (sequence_init).
  Teeprom_sequence_generator() { sequence_init(); }

  // Output all 0xFF, length 0.
  void sequence_init();
  // When the length is below 250: appends TIMEOUT, 0x10 + (t & 0x0F).
  void add_timeout(uint32_t t);
  // When the length is at most 249: appends ACQ32, 0x40 + (module & 0x1F),
  // 0x80 + (header & 0x3F), (channel & 0x7F) + 0x80 when module & 0x20.
  void add_acq32(uint32_t header, uint32_t module, uint32_t channel);

  // The 256 output bytes. Valid as long as this object.
  const uint8_t* bytes() const { return output_.data(); }
  // Bytes appended (at most 252).
  size_t length() const { return length_; }

 private:
  std::array<uint8_t, EEPROM_PAGE_SIZE> output_;  // the operations, 0xFF-filled
  size_t length_ = 0;                             // bytes appended
};
