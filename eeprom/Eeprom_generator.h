// Teeprom_generator: builds one EEPROM page by program, element by element,
// in the element format of eeprom/Eeprom_format.h, from settings held by
// the program rather than from XML. The finished bytes are put into a
// configurer page with Teeprom_configurer::set_page_bytes.
//
// The output is 256 bytes, 0xFF where nothing was appended, so the byte
// after the last element is already the end marker. Every append is refused
// silently when the output would no longer stay below kLimit (250) bytes,
// which keeps the page and its end marker inside every page's capacity.
//
// The builder remembers which element codes it generated, so merge_page can
// carry over the elements of the device's current page that it did not
// generate itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "eeprom/Eeprom_format.h"

class Teeprom_generator {
 public:
  // The output stays below this length after every append.
  static constexpr size_t kLimit = 250;
  // merge_page never lets the output grow beyond this, whatever its limit:
  // the longest stream that still fits a page with its end marker.
  static constexpr size_t kMergeMax = EEPROM_PAGE_CAPACITY - 1;

  // An initialised builder (builder_init).
  Teeprom_generator();

  // Output all 0xFF, length 0, every code marked not generated.
  void builder_init();

  // Appends a value element: code, then the value most significant first
  // (5 bytes), and marks the code generated.
  void add_value(uint8_t code, uint32_t value);
  // Appends a block element: code, count, then count bytes (count + 2
  // bytes), and marks the code generated. Null bytes with a non-zero count
  // append nothing.
  void add_block(uint8_t code, const uint8_t* bytes, size_t count);
  // add_block with the characters of text (a text of 256 characters or more
  // counts as 250, so it is refused). Null text: nothing.
  void add_text(uint8_t code, const char* text);
  // add_block with the port byte followed by the characters of text (at
  // most 255 of them; a block of 256 bytes or more counts as 250, so it is
  // refused). Null text is taken as "".
  void add_port_text(uint8_t code, uint8_t port, const char* text);
  // add_value with the first 4 characters of text as the 4 bytes (missing
  // characters 0). Null text is taken as "".
  void add_pin(uint8_t code, const char* text);

  // add_value(132, ...) with the SYSCTRL bytes: byte 0 = 0x01 acqEnabled,
  // 0x02 acqAutomatic, 0x04 acqDump, 0x08 when flashStore is "fast", 0x40
  // when it is "none"; byte 1 = 0x01 gsmEnabled, 0x02 gsmCall, 0x04 gprs,
  // 0x10 callOnRing; byte 2 = 0; byte 3 = timeZone. Flags count when not 0;
  // words compare without regard to case; a null word matches nothing.
  void add_sysctrl(int acqEnabled, int acqAutomatic, int acqDump, int gsmEnabled, int gsmCall, int gprs,
                   int callOnRing, uint8_t timeZone, const char* flashStore);
  // add_block(7, ...) with 5 bytes: data0, acqNumber, gsmNumber, 0,
  // pulsePolarity (low 8 bits of each).
  void add_system_config(int data0, int acqNumber, int gsmNumber, int pulsePolarity);
  // add_block(15, ...) with 7 bytes: authentication ("pap" 1, "chap" 2,
  // otherwise 0), gsmIntervalRandom, dot, media1, media2, the option byte
  // (optionFreq & 1, (optionGain & 3) << 1, radio control << 4 with
  // "wmbust1" 0, "lrw12" 1, "lrw11" 2, "lrw10" 3, "lrw9" 4, "lrl12" 5,
  // "lrl11" 6, "lrl10" 7, anything else 0), deviceType.
  void add_com_config(const char* authentication, int gsmIntervalRandom, int dot, int media1, int media2,
                      int optionFreq, int optionGain, const char* radioControl, int deviceType);

  // Appends the elements of an existing page (scanLength readable bytes at
  // existing) whose codes this builder has not generated, walking from
  // offset 0: a block element (code below 0x80) is appended when limit >=
  // its data length + the output length, a value element (0x80..0xBF) when
  // the output length is below limit; any other byte is skipped. The walk
  // ends after the end marker (0xFF, or 0x00 which also ends a page), when
  // the output length reaches limit, when the scan length is reached, or at
  // an element that runs past the scan length. No element is appended that
  // would make the output longer than kMergeMax. Appended codes stay marked
  // not generated.
  // With `dropped`, the offsets (in `existing`) of the elements that were
  // not generated and still not appended for want of room are added to it,
  // in page order; those the walk never reached because the output had
  // reached the limit count too (the walk then goes on to the end marker,
  // appending nothing). The output is the same with or without it.
  void merge_page(const uint8_t* existing, size_t scanLength, size_t limit,
                  std::vector<size_t>* dropped = nullptr);

  // Logs the output bytes with hexDump, 16 per line.
  void dump_builder() const;

  // The 256 output bytes (0xFF after the last element). Valid as long as
  // this object; changed by every append.
  const uint8_t* bytes() const { return output_.data(); }
  // Bytes appended.
  size_t length() const { return length_; }
  // True when an element with this code was appended by an add_ operation.
  bool generated(uint8_t code) const { return notGenerated_[code] == 0; }

 private:
  // Appends raw bytes (the caller has checked the room).
  void put(const uint8_t* bytes, size_t count);

  std::array<uint8_t, EEPROM_PAGE_SIZE> output_;        // the page being built, 0xFF-filled
  size_t length_ = 0;                                   // bytes appended
  std::array<uint8_t, EEPROM_PAGE_SIZE> notGenerated_;  // per code: 1 not generated, 0 appended
};
