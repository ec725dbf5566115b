// Teeprom_configurer: an in-memory copy of a device's configuration EEPROM
// (eight pages of 256 bytes, format in eeprom/Eeprom_format.h) with one
// "written" mark per byte, and the encoder that fills it from the
// CONFIGURATION blocks of a station of the setup document.
//
// The marks tell which bytes belong to the configuration: an upload sends
// page_byte_count(p) bytes of each page p. Because elements are always
// appended from offset 0, that count is the length of the page's element
// stream including its end marker. Mark values: 0 not written, 1 written by
// encoding, by a page builder or by reading back a device, 2 set by
// erase_image (the page is uploaded but holds no configuration).
//
// Encoding (configure_station / configure_page) never writes at or beyond a
// page's capacity (253 bytes for pages 0..6, 236 for page 7), whatever the
// XML: bytes that do not fit raise the overflow flag instead, and the block
// reports it. Errors are logged through print_message2 with these lines:
//   "ERROR : Teeprom_configurer, unknown element \"<name>\""
//   "ERROR : EEPROM configuration Overflow (configuration trop longue)"
//   "ERROR : Erroneous ALARM_INPUT value=\"<n>\""
//   "ERROR : Erroneous acquisition sequence number <n>"
//   "ERROR : Erroneous CONFIGURATION value=\"<n>\""   (page outside 0..7)
//   "WARNING : !!!! module >15 for CONDITIONAL_ACTION32, NOT ALLOWED "
//
// Checking. With a report set (set_report), configure_station and
// configure_page also tell it every value they change or drop, attribute by
// attribute (eeprom/Eeprom_report.h); the bytes written are the same.
//
// Element and attribute names are matched exactly (case-sensitive); word
// values ("on", "lt", "min", ...) without regard to case. Number attributes
// must hold at least one digit and nothing but blanks, tabs and signs
// besides; anything else counts as an absent attribute, which leaves the
// field at its default. RADIO_CONFIG also accepts its identifiers and keys
// under the lower-case names that rendered documents use (netid_hex,
// devaddr_hex, nwkskey_hex, appeui_hex, appskey_hex), so a configuration
// read back from a device and rendered encodes again to the same bytes.
//
// For the same reason the encoder reads the attributes with which rendered
// documents (eeprom/Eeprom_render.h) carry values the usual attributes
// cannot:
//   data_hex          on any block element (and DATA_FILTER, a filter given
//                     by its bytes alone): the element's data bytes as they
//                     stand, in place of every other attribute (ALARM_INPUT
//                     still takes its number from `value`)
//   <text>_hex        beside a text attribute (PIN_CODE value_hex, HTTP_HOST
//                     host_hex, GPRS_TCP server_hex, STRING, SMS_TEXT_FORMAT
//                     and the text elements value_hex): the text's bytes,
//                     for bytes that are no XML text; it comes first
//   control_flags, communication_flags   SYSCTRL bits ORed into bytes 0, 1
//   authentication_flags, option_radio_control_code, length   COM_CONFIG:
//                     bits ORed into byte 0, the radio control code as a
//                     number (codes without a word), at least this many
//                     bytes (at most 8)
//   keep_empty="1"    a FILTER_BLOCK of length 0 is kept
//   threshold_hex     the 4 bytes of a threshold (ACQ, ACQ32, ACQ_FLUO,
//                     ACQ_INSTRUMENT, SNR_VALUE_THRESHOLD), for NaN and the
//                     like; it comes first
//   terminator="none" an ACQUISITION_SEQUENCE without its closing 0 byte
//   OPERATION_BYTES   a sequence operation (either set) written as the
//                     bytes of its data_hex
//
// A configurer is used on one thread; it holds no lock. Copying is explicit
// (copy_to).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/Lib_xml.h"
#include "core/My_string.h"
#include "eeprom/Eeprom_format.h"

class Tconfigure_report;

class Teeprom_configurer {
 public:
  // Result bits of configure_station and configure_page.
  static constexpr int kRefused = 0x01;   // an element or operation was refused
  static constexpr int kOverflow = 0x02;  // a byte did not fit in its page

  // Written marks.
  static constexpr uint8_t kMarkWritten = 1;  // belongs to the configuration
  static constexpr uint8_t kMarkErased = 2;   // set by erase_image

  // Sequence sets accepted inside ACQUISITION_SEQUENCE.
  static constexpr uint8_t kLegacySequences = 0;
  static constexpr uint8_t kSequences32 = 1;

  // An empty image (clear_image), legacy sequence set, page 0, empty PIN
  // text, station id 0.
  Teeprom_configurer();

  Teeprom_configurer(const Teeprom_configurer&) = delete;
  Teeprom_configurer& operator=(const Teeprom_configurer&) = delete;

  // ---- Building from XML ---------------------------------------------------

  // The report that configure_station and configure_page fill from now on
  // (null: none). Not owned; it must outlive its use here.
  void set_report(Tconfigure_report* report) { report_ = report; }

  // Stores the defaults of STATION_ID (stationId) and PIN_CODE (pin, null
  // taken as "") and the sequence set (kLegacySequences or kSequences32),
  // clears the image, selects page 0, then encodes every child element of
  // `station` named CONFIGURATION in document order: its `value` selects the
  // page (absent or unreadable: the previous block's page), the cursor is
  // put after what the page already holds, and the block is encoded by
  // configure_page. A later block for a page that an earlier block closed
  // continues that page's stream over the earlier end marker (the device
  // stops reading at the first one); this is logged as
  //   "NOTE  : second CONFIGURATION block for page <n>: its elements continue the page"
  // and an overflow is reported as for any block. A block whose `value` is
  // outside 0..7 is refused (logged, kRefused) and left out.
  // Returns the OR of the blocks' results (0 = every element encoded), or 1
  // when station is null (then nothing changes).
  int configure_station(TxmlNode* station, int32_t stationId, const char* pin, uint8_t sequenceMode);

  // Encodes the children of one CONFIGURATION element into the current page
  // from the cursor on, then writes the end marker. Returns kRefused when an
  // element (or an operation of a sequence) was refused, kOverflow when the
  // overflow flag is raised at the end of the block (it stays raised until
  // clear_image, clear_page or erase_image, so later blocks report it too).
  // A null block encodes nothing but the end marker.
  int configure_page(TxmlNode* block);

  // ---- Writing into the current page -----------------------------------------

  // Stores the byte at the cursor and advances it; when the cursor has
  // reached the page capacity, raises the overflow flag instead.
  void write_byte(uint8_t byte);
  // Four write_byte, most significant first; when the four bytes do not all
  // fit, raises the overflow flag and writes none of them.
  void write_u32(uint32_t value);
  // Stores and marks a byte of the current page at `position` without moving
  // the cursor. Returns 1 (and writes nothing) when the position is at or
  // beyond the page capacity, else 0.
  int patch_byte(size_t position, uint8_t byte);
  // Bytes left before the page capacity; 0 when none.
  size_t remaining_space() const;

  // Selects the page the writers use (0..7; other values are ignored). The
  // cursor keeps its position.
  void set_page(uint8_t page);
  // Moves the cursor (clamped to the current page's capacity).
  void set_position(size_t position);

  // Page-level helpers used by builders and the production test: select
  // `page` (ignored when outside 0..7, nothing is written then), then write
  // the code and the value (four write_byte, most significant first) / the
  // bytes, each with write_byte from the current cursor.
  void append_value(uint8_t page, uint8_t code, uint32_t value);
  void append_bytes(uint8_t page, const uint8_t* bytes, size_t length);

  // ---- Whole image and pages -------------------------------------------------

  // Every mark 0, every byte 0xFF, cursor 0, overflow cleared (the page
  // selection is kept).
  void clear_image();
  // The same for one page (ignored outside 0..7); the cursor goes to 0 and
  // the overflow flag is cleared.
  void clear_page(uint8_t page);
  // Every byte 0xFF and every mark kMarkErased, so an upload overwrites the
  // whole EEPROM with 0xFF; cursor 0, page 0, overflow cleared, PIN text
  // "7462".
  void erase_image();
  // Copies min(length, 256) bytes to the start of `page` and marks them
  // written; the marks of the rest of the page are cleared (its bytes are
  // left as they are). Ignored for a page outside 0..7 or null bytes with a
  // non-zero length.
  void set_page_bytes(uint8_t page, const uint8_t* bytes, size_t length);
  // Copies count bytes into the image at `offset` (page * 256 + offset in
  // the page) and marks them written; used while an image is read back.
  // Bytes that would land beyond the image are dropped. Returns the number
  // of bytes copied (0 for count 0 or null bytes).
  size_t update_bytes(size_t offset, const uint8_t* bytes, uint8_t count);

  // Number of marked bytes of the page (0..256); page 255 counts as page 0,
  // any other page outside 0..7 gives 0.
  size_t page_byte_count(unsigned page) const;
  // 253 for pages 0..6, 236 for page 7, 0 otherwise.
  static size_t page_capacity(unsigned page) { return eepromPageCapacity(page); }

  // Copies image, marks, overflow flag, PIN text, cursor and page into other
  // (the defaults of a station and the sequence set stay other's own).
  void copy_to(Teeprom_configurer& other) const;

  // Logs, for pages 0..7, "EEPROM dump - Page %d : %d bytes --------", the
  // page_byte_count bytes of the page in hexDump lines of 16 bytes and, when
  // there are any, "Checksum = %d" with their 8-bit sum.
  void dump_pages() const;

  // Searches pages 0..7 in turn for a value element with `code` (element
  // stream walk limited by the page capacity) and gives its value. Returns
  // false and 0 when no page holds one.
  bool find_value(uint8_t code, uint32_t& value) const;

  // ---- Access ---------------------------------------------------------------

  // The 2048 image bytes (page p starts at p * 256). Valid as long as this
  // object; changed by every writer.
  const uint8_t* image() const { return image_.data(); }
  // The 256 bytes of a page, or null for a page outside 0..7.
  const uint8_t* page_bytes(unsigned page) const {
    return page < EEPROM_PAGE_COUNT ? image_.data() + page * EEPROM_PAGE_SIZE : nullptr;
  }
  // The mark of image byte `index` (0 beyond the image).
  uint8_t written_mark(size_t index) const { return index < EEPROM_IMAGE_SIZE ? written_[index] : 0; }

  bool overflow() const { return overflow_ != 0; }
  uint8_t page() const { return page_; }
  uint8_t position() const { return position_; }
  const Tmy_string& pin_text() const { return pin_text_; }
  uint8_t sequence_mode() const { return sequence_mode_; }
  void set_sequence_mode(uint8_t mode) { sequence_mode_ = mode; }
  uint32_t station_id() const { return station_id_; }

 private:
  // configure_page; `ended` tells whether the end marker found room (it is
  // then the byte before the cursor).
  int encode_block(TxmlNode* block, bool& ended);
  // Encodes one top-level element of a CONFIGURATION block; returns its
  // result bits.
  int encode_element(TxmlNode* element);
  // Encodes the operation list of a sequence or nested block (children of
  // `parent`). Returns true when an operation was refused; the rest of the
  // list is then dropped.
  bool encode_operations(TxmlNode* parent);
  // Encodes one operation; returns true when it was refused.
  bool encode_operation(TxmlNode* op);
  // Writes a block element: code, length, data (stream rule).
  void write_block(uint8_t code, const uint8_t* data, size_t length);
  // Writes a block element whose length byte is patched afterwards: only
  // when all of its bytes fitted is the length filled in.
  void write_patched_block(uint8_t code, const uint8_t* data, size_t length);
  // Writes a block element only when it fits with room left for the end
  // marker; otherwise leaves it out without a log line (the report is told).
  void write_fitted_block(uint8_t code, const uint8_t* data, size_t length);
  // Tells the report that `first` and its following siblings are left out
  // because the page is full.
  void warn_page_full(TxmlNode* first) const;
  // Writes a value element (code, then write_u32).
  void write_value(uint8_t code, uint32_t value);
  size_t capacity() const { return eepromPageCapacity(page_); }

  uint8_t overflow_ = 0;                             // 1: a byte did not fit in its page
  Tmy_string pin_text_;                              // default text of PIN_CODE
  uint8_t sequence_mode_ = kLegacySequences;         // sequence set accepted in ACQUISITION_SEQUENCE
  uint32_t station_id_ = 0;                          // default value of STATION_ID
  std::array<uint8_t, EEPROM_IMAGE_SIZE> written_;   // one mark per image byte
  uint8_t position_ = 0;                             // write cursor within the current page
  uint8_t page_ = 0;                                 // current page, 0..7
  std::array<uint8_t, EEPROM_IMAGE_SIZE> image_;     // the EEPROM copy; empty bytes are 0xFF
  Tconfigure_report* report_ = nullptr;              // told what encoding changes or drops; not owned, may be null
  TxmlNode* element_ = nullptr;                      // the top-level element being encoded (for the report)
  bool cut_ = false;                                 // a byte of the element being encoded did not fit
};
