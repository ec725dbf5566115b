/*
 * Appends timeout and 32-bit acquisition operations to a 0xFF-filled buffer. Each append is
 * refused past its length limit, so at most 252 bytes are ever written.
 */
#include "eeprom/Eeprom_sequence_generator.h"

void Teeprom_sequence_generator::sequence_init() {
  output_.fill(EEPROM_END);
  length_ = 0;
}

void Teeprom_sequence_generator::add_timeout(uint32_t t) {
  if (length_ >= 250) return;
  output_[length_++] = static_cast<uint8_t>(SEQ_TIMEOUT + (t & 0x0F));
}

void Teeprom_sequence_generator::add_acq32(uint32_t header, uint32_t module, uint32_t channel) {
  if (length_ > 249) return;
  output_[length_++] = static_cast<uint8_t>(SEQ_ACQ32 + (module & 0x1F));
  output_[length_++] = static_cast<uint8_t>(SEQ_FLAG_THRESHOLD + (header & 0x3F));
  // Bit 5 of the module does not fit in the first byte's low 5 bits, so it becomes the top bit of
  // the channel byte.
  output_[length_++] = static_cast<uint8_t>((channel & 0x7F) + ((module & 0x20) != 0 ? 0x80 : 0));
}
