/*
 * Checks the BCD bytes appended for three serial numbers, then that appending stops once the
 * length passes 249.
 */
#include "eeprom/Eeprom_snr_list_generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

std::string hex(const uint8_t* bytes, size_t n) {
  std::string text;
  char two[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02X", bytes[i]);
    if (i > 0) text += ' ';
    text += two;
  }
  return text;
}

TEST(EepromSnrListGenerator, BuildsBcdWords) {
  Teeprom_snr_list_generator l;
  l.add_snr(7);
  l.add_snr(905000017);
  l.add_snr(87654321);
  EXPECT_EQ(hex(l.bytes(), l.length()), "00 00 00 07 05 00 00 17 87 65 43 21");
  l.snr_list_init();
  // 62 appends reach 248, the 63rd reaches 252, and each later call sees 252 > 249 and returns.
  for (int i = 0; i < 70; ++i) l.add_snr(1);
  EXPECT_EQ(l.length(), 252u);
}

}  // namespace
