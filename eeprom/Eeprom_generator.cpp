/*
 * Builds one EEPROM page image in memory. The add_ methods append value elements (code and 4
 * bytes, most significant first) and block elements (code, length, bytes) to an output buffer
 * prefilled with the end marker, and each marks its code as generated. merge_page then copies from
 * an existing page only the elements whose codes were not generated, so it must run after the add_
 * calls for the old element not to be kept beside the new one. An element that would reach kLimit
 * is left out without notice.
 */
#include "eeprom/Eeprom_generator.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

#include "core/Log.h"

namespace {

// A null a never matches, so an absent option selects nothing.
bool equalNoCase(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

}  // namespace

Teeprom_generator::Teeprom_generator() { builder_init(); }

void Teeprom_generator::builder_init() {
  // The prefill makes the bytes after the last element the page's end marker; every code starts as
  // not generated.
  output_.fill(EEPROM_END);
  length_ = 0;
  notGenerated_.fill(1);
}

void Teeprom_generator::put(const uint8_t* bytes, size_t count) {
  // No bound check here: each caller checks kLimit or the merge limits first.
  std::memcpy(output_.data() + length_, bytes, count);
  length_ += count;
}

void Teeprom_generator::add_value(uint8_t code, uint32_t value) {
  // Rejects the element when the length would reach kLimit, not only exceed it; the code then
  // stays not generated.
  if (length_ + EEPROM_VALUE_ELEMENT_SIZE >= kLimit) return;
  const uint8_t element[EEPROM_VALUE_ELEMENT_SIZE] = {code, static_cast<uint8_t>(value >> 24),
                                                      static_cast<uint8_t>(value >> 16),
                                                      static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  put(element, sizeof element);
  notGenerated_[code] = 0;
}

void Teeprom_generator::add_block(uint8_t code, const uint8_t* bytes, size_t count) {
  if (bytes == nullptr && count > 0) return;
  if (count >= kLimit || length_ + count + 2 >= kLimit) return;
  const uint8_t head[2] = {code, static_cast<uint8_t>(count)};
  put(head, 2);
  if (count > 0) put(bytes, count);
  notGenerated_[code] = 0;
}

void Teeprom_generator::add_text(uint8_t code, const char* text) {
  if (text == nullptr) return;
  size_t count = std::strlen(text);
  // A length byte cannot hold 256 or more, so such a text is cut to 250 bytes (300 characters give
  // 250).
  if (count >= 256) count = 250;
  add_block(code, reinterpret_cast<const uint8_t*>(text), count);
}

void Teeprom_generator::add_port_text(uint8_t code, uint8_t port, const char* text) {
  if (text == nullptr) text = "";
  std::array<uint8_t, 256> block;
  block[0] = port;
  // Port byte plus up to 255 characters; 256 bytes in all are cut to 250 (the port and 249
  // characters).
  const size_t chars = std::min<size_t>(std::strlen(text), 255);
  std::memcpy(block.data() + 1, text, chars);
  size_t count = chars + 1;
  if (count >= 256) count = 250;
  add_block(code, block.data(), count);
}

void Teeprom_generator::add_pin(uint8_t code, const char* text) {
  if (text == nullptr) text = "";
  uint32_t value = 0;
  // Packs up to four characters, the first most significant, padding with zero bytes: "12" gives
  // 0x31320000.
  for (size_t i = 0; i < 4; ++i) {
    const uint8_t c = text[0] != '\0' ? static_cast<uint8_t>(*text++) : 0;
    value = value << 8 | c;
  }
  add_value(code, value);
}

void Teeprom_generator::add_sysctrl(int acqEnabled, int acqAutomatic, int acqDump, int gsmEnabled, int gsmCall,
                                    int gprs, int callOnRing, uint8_t timeZone, const char* flashStore) {
  uint32_t b0 = 0;
  uint32_t b1 = 0;
  if (acqEnabled != 0) b0 |= SYSCTRL0_ACQ_ENABLED;
  if (acqAutomatic != 0) b0 |= SYSCTRL0_ACQ_AUTOMATIC;
  if (acqDump != 0) b0 |= SYSCTRL0_ACQ_DUMP;
  if (equalNoCase(flashStore, "fast")) b0 |= SYSCTRL0_FLASH_FAST;
  if (equalNoCase(flashStore, "none")) b0 |= SYSCTRL0_FLASH_NONE;
  if (gsmEnabled != 0) b1 |= SYSCTRL1_GSM_ENABLED;
  if (gsmCall != 0) b1 |= SYSCTRL1_GSM_CALL;
  if (gprs != 0) b1 |= SYSCTRL1_GPRS;
  if (callOnRing != 0) b1 |= SYSCTRL1_CALL_ON_RING;
  // Value byte 2 (address) stays 0; the time zone fills byte 3.
  add_value(EE_SYSCTRL, b0 << 24 | b1 << 16 | timeZone);
}

void Teeprom_generator::add_system_config(int data0, int acqNumber, int gsmNumber, int pulsePolarity) {
  // Byte 3 (flags) is always written as 0.
  const uint8_t bytes[5] = {static_cast<uint8_t>(data0), static_cast<uint8_t>(acqNumber),
                            static_cast<uint8_t>(gsmNumber), 0, static_cast<uint8_t>(pulsePolarity)};
  add_block(EE_SYSTEM_CONFIG, bytes, sizeof bytes);
}

void Teeprom_generator::add_com_config(const char* authentication, int gsmIntervalRandom, int dot, int media1,
                                       int media2, int optionFreq, int optionGain, const char* radioControl,
                                       int deviceType) {
  static const char* const kControls[] = {"wmbust1", "lrw12", "lrw11", "lrw10", "lrw9", "lrl12", "lrl11", "lrl10"};
  uint8_t control = 0;
  // The last matching name wins; an unknown or null radioControl gives 0.
  for (uint8_t i = 0; i < 8; ++i) {
    if (equalNoCase(radioControl, kControls[i])) control = i;
  }
  uint8_t auth = 0;
  if (equalNoCase(authentication, "pap")) auth = 1;
  if (equalNoCase(authentication, "chap")) auth = 2;
  // Frequency in bit 0, gain in bits 1..2, control in bits 4..6: optionFreq 1, optionGain 2 and
  // "lrw11" give 0x01 | 0x04 | 0x20 = 0x25.
  const uint8_t option =
      static_cast<uint8_t>((optionFreq & 1) | (optionGain & 3) << 1 | control << 4);
  const uint8_t bytes[7] = {auth,
                            static_cast<uint8_t>(gsmIntervalRandom),
                            static_cast<uint8_t>(dot),
                            static_cast<uint8_t>(media1),
                            static_cast<uint8_t>(media2),
                            option,
                            static_cast<uint8_t>(deviceType)};
  add_block(EE_COM_CONFIG, bytes, sizeof bytes);
}

void Teeprom_generator::merge_page(const uint8_t* existing, size_t scanLength, size_t limit,
                                   std::vector<size_t>* dropped) {
  if (existing == nullptr) return;
  size_t position = 0;
  // Walks existing like the page format, stopping at an element that would run past scanLength.
  while (position < scanLength) {
    // Once the output has reached the limit nothing more is appended; the
    // walk only goes on to report what is left behind.
    const bool full = length_ >= limit;
    if (full && dropped == nullptr) return;
    const uint8_t code = existing[position];
    // 0x00 ends the page as 0xFF does.
    if (code == EEPROM_END || code == 0x00) return;
    if (code < 0x80) {
      if (position + 1 >= scanLength) return;
      const size_t n = existing[position + 1];
      if (position + 2 + n > scanLength) return;
      // An element whose code was generated is skipped silently, not reported as dropped.
      if (notGenerated_[code] != 0) {
        // Copied only while the output stays within limit and kMergeMax; otherwise its offset in
        // existing is recorded.
        if (!full && limit >= n + length_ && length_ + n + 2 <= kMergeMax) {
          put(existing + position, n + 2);
        } else if (dropped != nullptr) {
          dropped->push_back(position);
        }
      }
      position += n + 2;
    } else if (code < 0xC0) {
      if (position + EEPROM_VALUE_ELEMENT_SIZE > scanLength) return;
      if (notGenerated_[code] != 0) {
        if (!full && length_ + EEPROM_VALUE_ELEMENT_SIZE <= kMergeMax) {
          put(existing + position, EEPROM_VALUE_ELEMENT_SIZE);
        } else if (dropped != nullptr) {
          dropped->push_back(position);
        }
      }
      position += EEPROM_VALUE_ELEMENT_SIZE;
    } else {
      // A byte from 0xC0 to 0xFE is stepped over one at a time, where eepromFindElement stops.
      ++position;
    }
  }
}

// Dumps only the elements written so far, 16 bytes per line, not the end-marker fill.
void Teeprom_generator::dump_builder() const { hexDump(output_.data(), length_, 16); }
