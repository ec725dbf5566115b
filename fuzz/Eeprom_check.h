// Checks of EEPROM images shared by the EEPROM, configurer and setup fuzz
// targets.
#pragma once

#include <string>

#include "eeprom/Eeprom_configurer.h"

// One fault found in an image: a signature that names its kind (for
// fuzzFinding) and a description; both empty when the image is sound.
struct Teeprom_finding {
  std::string signature;  // "eeprom_xml", "eeprom_roundtrip:code40", ...
  std::string details;    // what is wrong, with the bytes and texts involved

  bool found() const { return !signature.empty(); }
};

// The image as the encoder built it, when it reported no overflow: every
// page holds page_byte_count() <= capacity marked bytes from offset 0 (and
// no marks after them), and those bytes are complete elements followed by
// one end marker 0xFF, the last byte (a page encoded from two CONFIGURATION
// blocks too: the device reads a page only up to its first end marker).
Teeprom_finding eepromCheckEncodedImage(const Teeprom_configurer& image);

// Renders pages 0..6 of the image as a setup document, checks that the
// document is well-formed XML 1.0, encodes it again with the 32-bit
// sequence set and compares, page by page, the re-encoded element stream
// with the elements the rendering shows (every element up to the page's
// first end marker or invalid code whose own rendering is not empty), byte
// for byte. An element that the page cuts short, or that would not fit the
// encoder's page capacity, ends the comparison of its page (the bytes
// before it are still compared). When a page differs, each shown element is
// encoded alone to name the first one that does not come back.
Teeprom_finding eepromCheckRoundTrip(const Teeprom_configurer& image);
