// Reading an EEPROM image back: rendering it as a setup document, and
// reading single settings straight from the pages' element streams.
//
// Every function takes the image (a Teeprom_configurer, typically filled by
// reading a device back) and never changes it. Pages are 0..7; a page
// outside that range holds nothing. Readers never fail loudly: an absent
// element gives false (or 255, or 0 bytes) and cleared outputs. Every read
// stays inside its page, whatever the image holds.
//
// Element lookup (find_element) walks the page's element stream from offset
// 0 and gives up at the first byte that is not an element code, or when
// the next element would start at offset 250 or later.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/My_string.h"
#include "eeprom/Eeprom_configurer.h"

// out := the whole setup document: a SETUP root with the three default
// PATH_ elements, one STATION (id 499, version qdlg32) and one
// CONFIGURATION block per page 0..6, each holding render_page of the page
// when the page's first byte is marked written (mark 1; pages only erased
// stay empty). The text is well-formed XML 1.0 in UTF-8: texts taken from
// the image are escaped, and the only character references are those of
// tab, line feed and carriage return.
//
// The document encodes back (Teeprom_configurer::configure_station, 32-bit
// sequence set) to the bytes of each page up to its end marker. Where an
// element's usual attributes cannot carry its bytes, an extra attribute
// that the configurer reads back does (see eeprom/Eeprom_configurer.h):
// texts that are no XML text in hex (value_hex, host_hex ...), bits without
// a name as flags, float thresholds that "%f" would change with more digits
// or in hex, sequences without their closing byte, operation bytes no
// operation element gives back, and, last, the element's data in hex.
// Only elements of codes that no element of the configuration has are left
// out; each is reported with
//   "WARNING : EEPROM page <p>, offset <o>: unknown element code <c> (0x<C>) is not shown; writing the document back leaves it out"
// and so are a page ended by 0x00, a byte that is no element code, and an
// element that runs past the end of the page.
void render_setup_xml(const Teeprom_configurer& image, Tmy_string& out);

// Appends the rendered elements of one page: one XML element per known
// element, in page order, until the end marker, a byte 0xC0..0xFE, or the
// end of the page. Elements of unknown codes produce no text (and a
// warning); elements the page cuts short are rendered from the bytes inside
// the page.
void render_page(const Teeprom_configurer& image, unsigned page, Tmy_string& out);

// Offset of the code byte of the element with `code` in the page, or 255
// when it is absent.
uint8_t find_element(const Teeprom_configurer& image, unsigned page, uint8_t code);

// The value of the value element `code` (the 4 bytes after the code, most
// significant first). false and 0 when absent.
bool read_u32(const Teeprom_configurer& image, unsigned page, uint8_t code, uint32_t& value);

// The 4 bytes after the code as a text, stopping at a 0 byte. false and ""
// when absent.
bool read_pin_text(const Teeprom_configurer& image, unsigned page, uint8_t code, Tmy_string& text);

// The data bytes of the block element `code` as a text. false and "" when
// absent.
bool read_text(const Teeprom_configurer& image, unsigned page, uint8_t code, Tmy_string& text);

// The block element `code` split into its first data byte (port) and the
// remaining bytes (text). false, "" and port 0 when absent.
bool read_port_text(const Teeprom_configurer& image, unsigned page, uint8_t code, Tmy_string& text,
                    uint8_t& port);

// Copies the data bytes of the block element `code` into buffer, at most
// max of them. Returns the number copied; 0 when absent (or null buffer).
size_t read_bytes(const Teeprom_configurer& image, unsigned page, uint8_t code, uint8_t* buffer, size_t max);

// The operand of the first TIMEOUT operation of acquisition sequence
// `sequence` (0..2, codes 8..10), walking the 32-bit operations by their
// lengths; the walk ends at the sequence's end byte. false and 0 when the
// sequence or its TIMEOUT is absent.
bool read_sequence_timeout(const Teeprom_configurer& image, unsigned page, unsigned sequence, uint32_t& value);

// The first word of the SNR_LIST element (code 125) as an 8-digit decimal
// number (packed BCD, most significant digit first; a digit above 9 counts
// as 9). true and 0 when the element has fewer than 4 data bytes; false and
// 0 when it is absent.
bool read_snr_filter(const Teeprom_configurer& image, unsigned page, uint32_t& value);
