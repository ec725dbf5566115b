// Tflash_parser: turns a device's flash record stream into a measures file
// (XML) and renders single records as text for the log.
//
// Download files. A download file holds an optional one-line header element,
// "<DOWNLOAD timestamp=.. station_id=.. download_address=.. download_size=..
// .../>", followed by the raw flash bytes. When the file's first byte is not
// '<' there is no header: every header field is 0 and the records start at
// byte 0.
//
// Record stream. The first byte of a record, its code, gives its class:
//   0x00        end of the stream ("END (00) element @pos %d" is logged)
//   0x01..0x7F  short record: code, length L (1 byte, 0 means 256), L bytes
//   0x80..0xBF  value record: code, 4 data bytes
//   0xC0..0xDF  long record: code, length L (2 bytes, most significant
//               first, 0 means 65536), L bytes
//   0xE0..0xFE  invalid: the stream ends ("UNKNOWN element @pos %d")
//   0xFF        erased flash: the stream ends ("END (FF) element @pos %d")
// @pos is the file position just after the code byte. Numbers inside records
// are most significant byte first unless a record's layout says otherwise.
// Value record 128 (a time) opens a time block; the measurements that follow
// belong to it until the next record 128 or a record 64. Most measurement
// renderings are written only inside a time block.
//
// Every record is checked against the bytes actually present: a record whose
// length runs past the end of the data is not rendered, the stream ends and
// "TRUNCATED element %d @pos %d: %u of %u bytes present" is logged. A record
// whose fields need more bytes than it carries is rendered in the generic
// form of its class (code, length and the bytes in hex), never read past.
//
// Every attribute value written keeps the measures file well-formed XML 1.0
// in its declared encoding (UTF-8): device bytes shown as characters are
// escaped, a device text field (meter index serial numbers) ends at its
// first NUL and shows other control bytes as '?', no character reference
// names a character XML 1.0 forbids; names and number formats are the
// measures file's own. Records whose layout is unknown keep their bytes as
// hex digits, and bytes that a record carries after the fields of its
// layout are written as rest="<hex>". Header numbers are written unsigned.
//
// Not thread-safe: one parser serves one file or one caller at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/Lib_time.h"
#include "core/Lib_xml.h"
#include "core/My_string.h"

// ---------------------------------------------------------------------------
// The flash record format
// ---------------------------------------------------------------------------

// Record classes, by code byte.
enum class Tflash_record_class {
  kEnd,      // 0x00: end of the stream
  kShort,    // 0x01..0x7F
  kValue,    // 0x80..0xBF
  kLong,     // 0xC0..0xDF
  kInvalid,  // 0xE0..0xFE
  kErased,   // 0xFF: erased flash, end of the stream
};

// The class of a record starting with code.
Tflash_record_class flashRecordClass(uint8_t code);

// Record codes with a meaning of their own in the stream.
constexpr uint8_t kFlashTimeRecord = 128;       // value record: opens a time block
constexpr uint8_t kFlashTimestampInfo = 64;     // short record: closes the time block
constexpr uint8_t kFlashMeterIndex = 192;       // long record: meter index values
constexpr uint8_t kFlashChannelData = 193;      // long record: channel data, wireless M-Bus on 64..95
constexpr uint8_t kFlashModeData = 195;         // long record: mode data (GPS, sensors)
constexpr uint8_t kFlashMbusFrame = 196;        // long record: wired M-Bus frame
constexpr uint8_t kFlashCrcWrapper = 198;       // long record: a CRC-protected record
constexpr uint8_t kFlashModeDataCrc = 199;      // long record: mode data with a CRC
constexpr uint8_t kFlashSplitData = 200;        // long record: one part of split data

// Bytes of a record's header (code and length field) for its class: 2 for
// short records, 3 for long ones, 1 for value records, 1 for the others.
size_t flashRecordHeaderSize(uint8_t code);

// True when the value record code is written with its 4 bytes as 8 hex
// digits ("%08X") in the measures file, rather than as a number.
bool flashValueIsHex(uint8_t code);

// A 32-bit unsigned number of a download header or a measures file
// (station_id, timestamp, addresses): written unsigned, or, by older
// writers, as the negative number a signed conversion made of a value of
// 2^31 or more (its 32 bits are the same). A missing attribute gives 0; an
// unreadable one the digits read before the fault.
uint32_t measuresNumberAttribute(const TxmlNode* element, const char* name);

// ---------------------------------------------------------------------------
// The parser
// ---------------------------------------------------------------------------

class Tflash_parser {
 public:
  // Called with the code and the 4 data bytes (most significant first) of
  // every value record rendered, inside or outside a time block, from the
  // file parser and from parse_record. Runs on the caller's thread.
  using Tvalue_observer = std::function<void(uint8_t code, uint32_t raw)>;

  // Outcome of decoding a download file, in more detail than
  // parse_download_file's 0/1.
  enum class Tresult {
    kOk,                // the measures file was written
    kInputUnreadable,   // the download file could not be opened or read
    kHeaderRefused,     // '<' without a '>' or a header that is not an element
    kOutputFailed,      // the measures file could not be created or written
  };

  Tflash_parser() = default;
  ~Tflash_parser() = default;
  Tflash_parser(const Tflash_parser&) = delete;
  Tflash_parser& operator=(const Tflash_parser&) = delete;

  // Installs the value observer (an empty function removes it).
  void set_value_observer(Tvalue_observer observer) { observer_ = std::move(observer); }

  // Decodes the download file at downloadPath into a measures file named
  // "measures_<station id %08u>_<YYYYMMDDhhmmss of the header timestamp in
  // local standard time>.xml" in dataDirectory (which must exist; an
  // existing file of that name is replaced). Returns 0 on success with the
  // measures file's path in outPath (outSize bytes, NUL-terminated); 1 when
  // the download file cannot be read, its header is refused, the path does
  // not fit in 512 characters or in outPath, or the measures file cannot be
  // created or written (an error line is logged; outPath is then emptied
  // when outSize > 0).
  int parse_download_file(const char* dataDirectory, const char* downloadPath, char* outPath, size_t outSize);

  // As parse_download_file, with the detailed outcome; measuresPath receives
  // the path on success and is emptied otherwise.
  Tresult decode_download_file(const char* dataDirectory, const char* downloadPath, std::string& measuresPath);

  // Decodes a download file image held in memory (header and flash bytes)
  // into the text of its measures file. Returns kOk or kHeaderRefused (out
  // is then empty). Null data with size 0 is an empty file.
  Tresult decode_download_image(const uint8_t* data, size_t size, std::string& out);

  // out := the rendering of one record held in record[0 .. length - 1], code
  // first, as received live (see the .cpp for the rules): a CRC wrapper
  // (code 198) that checks is replaced by the record it carries and value
  // records then show crc="ok" (crc="error" when the check fails, and the
  // wrapper is shown as it is); a long or short record whose length field
  // exceeds the bytes present is cut to them; every measurement row renders
  // as if inside a time block. Buffers too short for their class render as
  // "". Null record renders "".
  void parse_record(Tmy_string& out, const uint8_t* record, size_t length);

  // Header fields of the last download file read (0 when it had no header).
  uint32_t timestamp() const { return timestamp_; }
  uint32_t station_id() const { return station_id_; }
  uint32_t download_address() const { return download_address_; }
  uint32_t download_size() const { return download_size_; }
  // The download date: the header timestamp in local standard time.
  const Tcalendar& download_date() const { return date_; }
  // The value of the last time record rendered.
  uint32_t last_time() const { return last_time_; }
  // True while a time block is open in the output being written.
  bool time_open() const { return time_open_; }

 private:
  class Twriter;

  // Reads the header at the start of data. On success sets the header
  // fields and the date and returns the offset where the records start.
  bool readHeader(const uint8_t* data, size_t size, size_t& streamStart);
  // Writes the measures file head for the header fields.
  void writeHead(Twriter& out) const;
  // Renders the record stream data[start .. size - 1] (file positions are
  // offsets in data) and closes the file's elements.
  void renderStream(Twriter& out, const uint8_t* data, size_t size, size_t start);

  // Appends the rendering of one complete record to line. record points at
  // the code byte; d at its L data bytes. inTime: measurement rows render.
  // crcText is shown by value records.
  void renderRecord(Tmy_string& line, const uint8_t* record, const uint8_t* d, size_t L, bool inTime,
                    const char* crcText);
  void renderValue(Tmy_string& line, uint8_t code, const uint8_t* d, bool inTime, const char* crcText);
  void renderShort(Tmy_string& line, uint8_t code, const uint8_t* d, size_t L, bool inTime);
  void renderLong(Tmy_string& line, const uint8_t* record, const uint8_t* d, size_t L);

  Tvalue_observer observer_;  // told about every value record rendered
  uint32_t download_size_ = 0;     // header download_size
  uint32_t download_address_ = 0;  // header download_address
  Tcalendar date_{};               // header timestamp in local standard time
  uint32_t timestamp_ = 0;         // header timestamp (Unix time)
  uint32_t station_id_ = 0;        // header station_id
  uint32_t last_time_ = 0;         // value of the last time record
  bool time_open_ = false;         // a time block is open in the output
  int32_t local_offset_ = 0;       // standard offset of the local zone (seconds east of UTC) for the file being rendered
};
