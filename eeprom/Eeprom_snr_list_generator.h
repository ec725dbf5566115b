// Teeprom_snr_list_generator: builds the words of an SNR_LIST element (code
// 125) by program: meter serial numbers as 8 packed-BCD digits, most
// significant digit first. The caller hands bytes() and length() to
// Teeprom_generator::add_block with code 125.
//
// Output: 256 bytes, 0xFF where nothing was appended, and its length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "eeprom/Eeprom_format.h"

class Teeprom_snr_list_generator {
 public:
  // An initialised builder (snr_list_init).
  Teeprom_snr_list_generator() { snr_list_init(); }

  // Output all 0xFF, length 0.
  void snr_list_init();
  // When the length is at most 249: appends the 8 lowest decimal digits of
  // number as 4 BCD bytes, most significant digit first (87654321 gives
  // 87 65 43 21; 905000017 gives 05 00 00 17).
  void add_snr(uint32_t number);

  // The 256 output bytes. Valid as long as this object.
  const uint8_t* bytes() const { return output_.data(); }
  // Bytes appended (at most 253).
  size_t length() const { return length_; }

 private:
  std::array<uint8_t, EEPROM_PAGE_SIZE> output_;  // the words, 0xFF-filled
  size_t length_ = 0;                             // bytes appended
};
