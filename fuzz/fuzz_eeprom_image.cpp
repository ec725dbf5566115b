// Fuzz target: an EEPROM image read back from a device, rendered as a setup
// document (the text window, the DAV LoRa tab) and queried by the readers
// the master uses after a read.
//
// Input: the image bytes, page 0 first (2048 bytes make a whole image); the
// pages the input reaches are marked as read back, the rest of the last one
// reached is 0xFF.
//
// Checks: the rendered document is well-formed XML 1.0 and encodes again to
// the same bytes for every element it shows (see eepromCheckRoundTrip); the
// readers stay inside the pages (the address sanitizer watches them) and
// give what they document for absent elements.
#include <algorithm>
#include <cstring>
#include <string>

#include "eeprom/Eeprom_render.h"
#include "fuzz/Eeprom_check.h"
#include "fuzz/Fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > EEPROM_IMAGE_SIZE) return 0;
  Teeprom_configurer image;
  for (unsigned page = 0; page * EEPROM_PAGE_SIZE < size; ++page) {
    uint8_t bytes[EEPROM_PAGE_SIZE];
    std::memset(bytes, EEPROM_END, sizeof bytes);
    const size_t n = std::min(EEPROM_PAGE_SIZE, size - page * EEPROM_PAGE_SIZE);
    std::memcpy(bytes, data + page * EEPROM_PAGE_SIZE, n);
    image.set_page_bytes(static_cast<uint8_t>(page), bytes, sizeof bytes);
  }

  const Teeprom_finding found = eepromCheckRoundTrip(image);
  if (found.found()) fuzzFinding(found.signature, found.details + " (image " + fuzzHex(data, size, 2048) + ")");

  for (unsigned page = 0; page < EEPROM_PAGE_COUNT; ++page) {
    for (unsigned code = 0; code < 256; ++code) {
      const uint8_t c = static_cast<uint8_t>(code);
      const uint8_t position = find_element(image, page, c);
      uint32_t value = 1;
      Tmy_string text;
      uint8_t port = 1;
      uint8_t buffer[EEPROM_PAGE_SIZE];
      const bool hasValue = read_u32(image, page, c, value);
      const size_t copied = read_bytes(image, page, c, buffer, sizeof buffer);
      const bool hasText = read_port_text(image, page, c, text, port);
      if (position == 255 && (hasValue || value != 0 || copied != 0 || hasText || port != 0 || text.length() != 0)) {
        fuzzFinding("eeprom_image:absent", "element " + std::to_string(code) + " is absent from page " +
                                               std::to_string(page) + " but a reader gives a value (image " +
                                               fuzzHex(data, size, 2048) + ")");
      }
      if (position != 255 && position >= 250) {
        fuzzFinding("eeprom_image:find-limit", "element " + std::to_string(code) + " found at " +
                                                   std::to_string(position) + " (image " + fuzzHex(data, size, 2048) +
                                                   ")");
      }
      read_pin_text(image, page, c, text);
      read_text(image, page, c, text);
    }
    uint32_t value;
    for (unsigned sequence = 0; sequence < 3; ++sequence) read_sequence_timeout(image, page, sequence, value);
    read_snr_filter(image, page, value);
  }
  return 0;
}
