/*
 * Checks the builder's bytes against hex worked by hand, its hand-off to
 * Teeprom_generator::add_block, and the lengths at which appends stop.
 */
#include "eeprom/Eeprom_sequence_generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "eeprom/Eeprom_generator.h"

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

TEST(EepromSequenceGenerator, BuildsTimeoutAndAcquisitions) {
  Teeprom_sequence_generator s;
  s.add_timeout(19);
  s.add_acq32(196, 33, 200);
  s.add_acq32(1, 5, 7);
  // 19 & 0x0F is 3, giving 0x13. For module 33 (0x21), the low 5 bits give 0x41 and bit 5 lifts
  // channel 200 & 0x7F = 0x48 to 0xC8. Header 196 & 0x3F is 4, giving 0x84.
  EXPECT_EQ(hex(s.bytes(), s.length()), "13 41 84 C8 45 81 07");
  EXPECT_EQ(s.bytes()[s.length()], 0xFF);

  // Handed to the page builder as acquisition sequence 0.
  Teeprom_generator g;
  g.add_block(EE_SEQUENCE_0, s.bytes(), s.length());
  // Block code 08 and length 07 come before the seven bytes.
  EXPECT_EQ(hex(g.bytes(), g.length()), "08 07 13 41 84 C8 45 81 07");

  s.sequence_init();
  EXPECT_EQ(s.length(), 0u);
  while (s.length() < 249) s.add_timeout(1);
  s.add_acq32(1, 1, 1);  // at 249: still appended
  // The loop stops at 249, where ACQ32's limit still allows three bytes, so the length becomes
  // 252. After that both appends are refused.
  EXPECT_EQ(s.length(), 252u);
  s.add_timeout(1);
  s.add_acq32(1, 1, 1);
  EXPECT_EQ(s.length(), 252u);
}

}  // namespace
