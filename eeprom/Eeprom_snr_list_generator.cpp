/*
 * Fills a 0xFF page and appends each serial number as four packed-BCD bytes, two decimal digits
 * per byte.
 */
#include "eeprom/Eeprom_snr_list_generator.h"

void Teeprom_snr_list_generator::snr_list_init() {
  output_.fill(EEPROM_END);
  length_ = 0;
}

void Teeprom_snr_list_generator::add_snr(uint32_t number) {
  if (length_ > 249) return;
  uint8_t digits[8];
  // Only the eight lowest digits are kept: 905000017 leaves 05000017.
  for (int i = 7; i >= 0; --i) {
    digits[i] = static_cast<uint8_t>(number % 10);
    number /= 10;
  }
  for (int i = 0; i < 8; i += 2) output_[length_++] = static_cast<uint8_t>(digits[i] << 4 | digits[i + 1]);
}
