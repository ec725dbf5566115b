// Flash content as a device writes it, for tests, benchmarks and the
// substitute probe: a record stream of time blocks holding value records,
// short records and long records of every family the flash parser renders
// (M-Bus frames, wireless M-Bus telegrams, GPS and sensor mode data,
// CRC-protected records, split data, meter index records), followed by
// erased flash.
//
// Everything is deterministic: the same options give the same bytes on every
// platform (the generator uses its own random sequence, never the standard
// library's distributions).
//
// The record format is the one read by Tflash_parser (data/Flash_parser.h):
// short records code, L, L bytes (L = 256 stored as 0); value records code
// and 4 bytes; long records code, L (2 bytes, most significant first; 65536
// stored as 0), L bytes. Multi-byte numbers are most significant byte first
// unless a builder says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using Tflash_bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Random sequence
// ---------------------------------------------------------------------------

// A small deterministic pseudo-random sequence (xorshift64*).
class Tflash_random {
 public:
  explicit Tflash_random(uint64_t seed);
  // The next 32 random bits.
  uint32_t next();
  // A number in [0, n); 0 when n is 0.
  uint32_t below(uint32_t n);
  // A number in [low, high].
  int32_t between(int32_t low, int32_t high);
  // A real number in [low, high).
  double uniform(double low, double high);
  // True with probability percent / 100.
  bool chance(uint32_t percent) { return below(100) < percent; }

 private:
  uint64_t state_;  // never 0
};

// ---------------------------------------------------------------------------
// Byte and record builders. Each appends to out.
// ---------------------------------------------------------------------------

void putU16BE(Tflash_bytes& out, uint16_t v);
void putU16LE(Tflash_bytes& out, uint16_t v);
void putU32BE(Tflash_bytes& out, uint32_t v);
void putU32LE(Tflash_bytes& out, uint32_t v);
void putFloatBE(Tflash_bytes& out, float f);
void putDoubleBE(Tflash_bytes& out, double d);
// 8 decimal digits as 4 packed-BCD bytes, least significant byte first.
void putBcdLE(Tflash_bytes& out, uint32_t value);

// A value record: code (0x80..0xBF), 4 bytes.
void appendValueRecord(Tflash_bytes& out, uint8_t code, uint32_t v);
// A value record holding a float.
void appendFloatRecord(Tflash_bytes& out, uint8_t code, float f);
// A time record (code 128): opens a time block at Unix time t.
void appendTimeRecord(Tflash_bytes& out, uint32_t t);
// A short record (code 0x01..0x7F) of 1..256 data bytes. Returns false and
// appends nothing when the size is out of range.
bool appendShortRecord(Tflash_bytes& out, uint8_t code, const Tflash_bytes& data);
// A long record (code 0xC0..0xDF) of 1..65536 data bytes. Returns false and
// appends nothing when the size is out of range.
bool appendLongRecord(Tflash_bytes& out, uint8_t code, const Tflash_bytes& data);
// A CRC wrapper (code 198) around a complete record: 198, length, the record,
// its Modbus CRC least significant byte first.
bool appendCrcWrapper(Tflash_bytes& out, const Tflash_bytes& record);
// A CRC-protected long record (code 199 mode data, code 200 split data):
// the CRC over the code, the length bytes and data is appended to data.
bool appendCrcLongRecord(Tflash_bytes& out, uint8_t code, const Tflash_bytes& data);

// A wired M-Bus long frame (0x68 L L 0x68 C A CI=0x72 header, records,
// checksum, 0x16) with the given serial number (BCD), manufacturer code and
// data records (DIF, VIF, data ... as the meter sends them).
Tflash_bytes mbusLongFrame(uint32_t serial, uint16_t manufacturer, uint8_t medium, const Tflash_bytes& records);
// A realistic heat meter frame: serial number, energy, volume, power, flow,
// temperatures, date and a fabrication number record, values drawn from rnd.
Tflash_bytes randomMbusFrame(Tflash_random& rnd);

// A wireless M-Bus telegram in frame format A (L-field, C 0x44,
// manufacturer, identification, version, device type, CRC, then CI and
// payload in blocks of 16 bytes, each followed by its CRC).
Tflash_bytes wmbusTelegram(uint16_t manufacturer, uint32_t id, uint8_t version, uint8_t deviceType, uint8_t ci,
                     const Tflash_bytes& payload);
// A telegram of our own radio probes (CI 0xA6) carrying two values with
// their types, scrambled as the probes send it.
Tflash_bytes ownProbeTelegram(uint32_t serial, uint8_t type1, int32_t value1, uint8_t type2, int32_t value2);

// A download file: the header element the download writes, then the flash.
std::string downloadHeader(uint32_t timestamp, uint32_t stationId, uint32_t address, uint32_t size,
                           const char* status);
Tflash_bytes downloadFile(uint32_t timestamp, uint32_t stationId, uint32_t address, const Tflash_bytes& flash);

// ---------------------------------------------------------------------------
// Whole flash contents
// ---------------------------------------------------------------------------

struct Tflash_generator_options {
  uint64_t seed = 1;                   // random sequence seed
  size_t size = 64 * 1024;             // bytes produced: records, then the fill
  uint32_t start_time = 1551441600;    // time of the first block (2019-03-01 12:00 UTC)
  uint32_t interval = 600;             // seconds between time blocks
  uint32_t records_per_block = 8;      // average measurement records per block
  bool mbus = true;                    // include M-Bus frame records (196)
  bool wireless = true;                // include wireless M-Bus telegrams (193)
  bool crc_records = true;             // include CRC-protected records (198, 199, 200)
  bool mode_data = true;               // include GPS and sensor mode data (195)
  bool loose_records = true;           // records before the first block and after a record 64
  uint8_t fill = 0xFF;                 // byte after the last record (0xFF erased flash)
};

// One record the generator wrote.
struct Tflash_record {
  uint8_t code = 0;     // record code
  size_t offset = 0;    // offset of the code byte in the flash bytes
  Tflash_bytes data;          // the record's data bytes (without code and length)
  int block = -1;       // index of the time block it belongs to, -1 outside any block
  uint32_t time = 0;    // that block's time (0 outside)
};

// Flash bytes with the list of the records in them.
struct Tflash_content {
  Tflash_bytes bytes;                       // the flash image, options.size bytes
  std::vector<Tflash_record> records; // every record written, in order
  size_t record_bytes = 0;            // bytes taken by records (the rest is fill)
  size_t blocks = 0;                  // time blocks written
};

// The flash image for options (options.size bytes).
Tflash_bytes generateFlash(const Tflash_generator_options& options);
// The same image with the list of its records.
Tflash_content generateFlashContent(const Tflash_generator_options& options);
