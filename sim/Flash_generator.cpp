/*
 * Builds seeded images of a logger's flash memory: a stream of coded records grouped into blocks
 * that each start with a time record, padded to the requested size with a fill byte.
 * Tflash_random, seeded from the options, drives the choices. Low-level builders write integers,
 * floats and BCD, wrap data in short, long and CRC-checked records, and frame M-Bus and wireless
 * M-Bus telegrams. Record makers combine these into random records of each class. generate()
 * appends records until one no longer fits, and can list each record's code, offset, data, block
 * and time.
 */
#include "sim/Flash_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/Crc16.h"
#include "data/Wm_bus.h"

// ---------------------------------------------------------------------------
// Random sequence
// ---------------------------------------------------------------------------

Tflash_random::Tflash_random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {
  // A zero state would stay zero forever under the xorshift steps in next(), so it is replaced by
  // a nonzero constant.
  if (state_ == 0) state_ = 0x2545F4914F6CDD1Dull;
}

// Xorshift steps on the 64-bit state, then a multiply; the upper 32 bits of the product are
// returned.
uint32_t Tflash_random::next() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  return static_cast<uint32_t>((state_ * 0x2545F4914F6CDD1Dull) >> 32);
}

// Maps next() into 0..n-1 by taking the upper 32 bits of next()*n instead of a modulo: next() =
// 0x80000000 with n = 10 gives 5. With n = 0 it returns 0 without drawing, so the sequence does
// not advance.
uint32_t Tflash_random::below(uint32_t n) {
  return n == 0 ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(next()) * n) >> 32);
}

// Inclusive at both ends. The span high-low+1 is formed in 64 bits so that wide ranges do not
// overflow int32, so between(1, 12) is 1 + below(12). A range with one value or none returns low
// without drawing.
int32_t Tflash_random::between(int32_t low, int32_t high) {
  if (high <= low) return low;
  return low + static_cast<int32_t>(below(static_cast<uint32_t>(static_cast<int64_t>(high) - low + 1)));
}

// Half-open: next()/2^32 lies in [0, 1), so the result can equal low but never high.
double Tflash_random::uniform(double low, double high) {
  return low + (high - low) * (static_cast<double>(next()) / 4294967296.0);
}

// ---------------------------------------------------------------------------
// Byte builders
// ---------------------------------------------------------------------------

void putU16BE(Tflash_bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putU16LE(Tflash_bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void putU32BE(Tflash_bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putU32LE(Tflash_bytes& out, uint32_t v) {
  for (int shift = 0; shift <= 24; shift += 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void putFloatBE(Tflash_bytes& out, float f) {
  uint32_t bits;
  // The float's bit pattern is copied, not converted, so its four bytes are written unchanged.
  std::memcpy(&bits, &f, sizeof bits);
  putU32BE(out, bits);
}

namespace {

void putFloatLE(Tflash_bytes& out, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  putU32LE(out, bits);
}

void putText(Tflash_bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Rounds to a number of decimals, so that values survive being written as
// text with that many decimals.
float rounded(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return static_cast<float>(std::round(value * scale) / scale);
}

}  // namespace

void putDoubleBE(Tflash_bytes& out, double d) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(bits >> shift));
}

void putBcdLE(Tflash_bytes& out, uint32_t value) {
  // Always writes four bytes of two decimal digits each, lowest pair first: 12345678 becomes 0x78
  // 0x56 0x34 0x12. Digits above the eighth are dropped.
  for (int k = 0; k < 4; ++k) {
    const uint32_t two = value % 100;
    value /= 100;
    out.push_back(static_cast<uint8_t>(((two / 10) << 4) | (two % 10)));
  }
}

// ---------------------------------------------------------------------------
// Record builders
// ---------------------------------------------------------------------------

void appendValueRecord(Tflash_bytes& out, uint8_t code, uint32_t v) {
  // Value records have no length byte: the code, then a fixed four-byte big-endian value, five
  // bytes in all. generate() treats every code from 0x80 to 0xBF as having this one-byte header.
  out.push_back(code);
  putU32BE(out, v);
}

void appendFloatRecord(Tflash_bytes& out, uint8_t code, float f) {
  out.push_back(code);
  putFloatBE(out, f);
}

// Each block of the flash starts with one of these, carrying the block's time.
void appendTimeRecord(Tflash_bytes& out, uint32_t t) { appendValueRecord(out, 128, t); }

bool appendShortRecord(Tflash_bytes& out, uint8_t code, const Tflash_bytes& data) {
  // Accepts 1..256 data bytes. The length byte keeps only the low eight bits, so 256 bytes are
  // written with a length of 0. Nothing is appended on failure.
  if (data.empty() || data.size() > 256) return false;
  out.push_back(code);
  out.push_back(static_cast<uint8_t>(data.size() & 0xFF));
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

bool appendLongRecord(Tflash_bytes& out, uint8_t code, const Tflash_bytes& data) {
  // Same scheme with a 16-bit big-endian length: 1..65536 bytes, with 65536 stored as 0.
  if (data.empty() || data.size() > 65536) return false;
  out.push_back(code);
  putU16BE(out, static_cast<uint16_t>(data.size() & 0xFFFF));
  out.insert(out.end(), data.begin(), data.end());
  return true;
}

bool appendCrcWrapper(Tflash_bytes& out, const Tflash_bytes& record) {
  // The inner record plus its two-byte CRC must fit the 16-bit length. The CRC covers the inner
  // record only, is stored low byte first, and travels inside a long record with code 198.
  if (record.empty() || record.size() + 2 > 65535) return false;
  Tflash_bytes data = record;
  putU16LE(data, crc16Modbus(record.data(), record.size()));
  return appendLongRecord(out, 198, data);
}

bool appendCrcLongRecord(Tflash_bytes& out, uint8_t code, const Tflash_bytes& data) {
  // Unlike appendCrcWrapper, this CRC covers the code and length as well as the data. The length
  // counts the data plus the two CRC bytes, and empty data is allowed, giving length 2.
  if (data.size() + 2 > 65535) return false;
  Tflash_bytes full;
  full.push_back(code);
  putU16BE(full, static_cast<uint16_t>(data.size() + 2));
  full.insert(full.end(), data.begin(), data.end());
  putU16LE(full, crc16Modbus(full.data(), full.size()));
  out.insert(out.end(), full.begin(), full.end());
  return true;
}

// ---------------------------------------------------------------------------
// M-Bus and wireless M-Bus
// ---------------------------------------------------------------------------

Tflash_bytes mbusLongFrame(uint32_t serial, uint16_t manufacturer, uint8_t medium, const Tflash_bytes& records) {
  Tflash_bytes body;  // C field to the last record
  body.push_back(0x08);  // C: response user data
  body.push_back(0x01);  // A: primary address
  body.push_back(0x72);  // CI: variable data, long header
  putBcdLE(body, serial);
  putU16LE(body, manufacturer);
  body.push_back(0x01);          // version
  body.push_back(medium);        // medium
  body.push_back(0x2A);          // access number
  body.push_back(0x00);          // status
  putU16LE(body, 0x0000);        // signature
  body.insert(body.end(), records.begin(), records.end());
  // L is one byte, so a body above 255 bytes is cut to 255 and the trailing records are lost. Both
  // L bytes and the checksum then describe the cut body.
  const size_t l = std::min<size_t>(body.size(), 255);
  body.resize(l);
  Tflash_bytes frame;
  frame.reserve(l + 6);
  frame.push_back(0x68);
  frame.push_back(static_cast<uint8_t>(l));
  frame.push_back(static_cast<uint8_t>(l));
  frame.push_back(0x68);
  frame.insert(frame.end(), body.begin(), body.end());
  // The checksum is the byte sum, modulo 256, of the bytes counted by L, from C to the last
  // record.
  uint8_t sum = 0;
  for (uint8_t b : body) sum = static_cast<uint8_t>(sum + b);
  frame.push_back(sum);
  frame.push_back(0x16);
  return frame;
}

Tflash_bytes randomMbusFrame(Tflash_random& rnd) {
  static const uint16_t kMakers[] = {4517, 5522, 11309, 9874, 27209};
  // Kept below 10^8 so the same serial fits the eight BCD digits of both the header and the
  // fabrication number record.
  const uint32_t serial = rnd.below(100000000);
  Tflash_bytes r;
  r.insert(r.end(), {0x0C, 0x78});  // fabrication number, 8 BCD digits
  putBcdLE(r, serial);
  r.insert(r.end(), {0x04, 0x06});  // energy, kWh
  putU32LE(r, rnd.below(2000000));
  r.insert(r.end(), {0x0C, 0x14});  // volume, 0.01 m^3, BCD
  putBcdLE(r, rnd.below(10000000));
  r.insert(r.end(), {0x05, 0x2E});  // power
  putFloatLE(r, rounded(rnd.uniform(0, 50000), 1));
  r.insert(r.end(), {0x05, 0x3E});  // flow
  putFloatLE(r, rounded(rnd.uniform(0, 3), 3));
  r.insert(r.end(), {0x05, 0x5B});  // flow temperature
  const double flow = rnd.uniform(40, 90);
  putFloatLE(r, rounded(flow, 2));
  r.insert(r.end(), {0x05, 0x5F});  // return temperature
  // The return temperature is 2..30 below the flow temperature, so the written difference is
  // positive.
  const double back = flow - rnd.uniform(2, 30);
  putFloatLE(r, rounded(back, 2));
  r.insert(r.end(), {0x05, 0x63});  // temperature difference
  putFloatLE(r, rounded(flow - back, 2));
  r.insert(r.end(), {0x03, 0x22});  // operating time, 3 bytes
  const uint32_t hours = rnd.below(100000);
  r.insert(r.end(), {static_cast<uint8_t>(hours), static_cast<uint8_t>(hours >> 8), static_cast<uint8_t>(hours >> 16)});
  // Date and time (type F): minute, hour, day, month, year since 2000.
  const uint32_t year = static_cast<uint32_t>(rnd.between(18, 30));
  const uint32_t month = static_cast<uint32_t>(rnd.between(1, 12));
  // Days stop at 28 so that every month gets a valid date.
  const uint32_t day = static_cast<uint32_t>(rnd.between(1, 28));
  // Type F puts the minute in bits 0..5, the hour in 8..12, the day in 16..20, the year's low
  // three bits in 21..23, the month in 24..27 and the year's high bits in 28..31. Year 25 (binary
  // 11001) puts 1 in bits 21..23 and 3 in bits 28..31.
  const uint32_t typeF = static_cast<uint32_t>(rnd.between(0, 59)) | (static_cast<uint32_t>(rnd.between(0, 23)) << 8) |
                         (day << 16) | ((year & 7) << 21) | (month << 24) | ((year >> 3) << 28);
  r.insert(r.end(), {0x04, 0x6D});
  putU32LE(r, typeF);
  // Due date at storage 1 (type G).
  const uint16_t typeG = static_cast<uint16_t>(day | ((year & 7) << 5) | (month << 8) | ((year >> 3) << 12));
  r.insert(r.end(), {0x42, 0x6C});
  putU16LE(r, typeG);
  r.push_back(0x0F);  // manufacturer-specific data follows
  for (int k = 0; k < 4; ++k) r.push_back(static_cast<uint8_t>(rnd.next()));
  // kMakers has five entries, matching below(5).
  return mbusLongFrame(serial, kMakers[rnd.below(5)], 0x04, r);
}

namespace {

// The wireless M-Bus block CRC: polynomial 0x3D65, initial value 0, final
// complement, stored most significant byte first.
uint16_t wmbusCrc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t k = 0; k < n; ++k) {
    crc ^= static_cast<uint16_t>(p[k] << 8);
    for (int bit = 0; bit < 8; ++bit) {
      // Each byte enters the top of the register, and the polynomial is applied whenever a 1 is
      // shifted out.
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x3D65) : static_cast<uint16_t>(crc << 1);
    }
  }
  return static_cast<uint16_t>(~crc);
}

// Writes the CRC of every block of a format A telegram: bytes 0..9 with
// their CRC at 10..11, then blocks of up to 16 bytes each followed by theirs.
void sealWmbusBlocks(Tflash_bytes& t) {
  // A buffer too short for the header block and its CRC is left as it is.
  if (t.size() < 12) return;
  uint16_t crc = wmbusCrc(t.data(), 10);
  t[10] = static_cast<uint8_t>(crc >> 8);
  t[11] = static_cast<uint8_t>(crc);
  size_t at = 12;
  // Each CRC overwrites the two placeholder bytes that the builders put after every block. A later
  // block needs at least one data byte plus two CRC bytes. For a 36-byte telegram, the block
  // 12..27 gets its CRC at 28..29, then the block 30..33 gets its CRC at 34..35.
  while (at + 2 < t.size()) {
    const size_t n = std::min<size_t>(16, t.size() - at - 2);
    crc = wmbusCrc(t.data() + at, n);
    t[at + n] = static_cast<uint8_t>(crc >> 8);
    t[at + n + 1] = static_cast<uint8_t>(crc);
    at += n + 2;
  }
}

}  // namespace

Tflash_bytes wmbusTelegram(uint16_t manufacturer, uint32_t id, uint8_t version, uint8_t deviceType, uint8_t ci,
                     const Tflash_bytes& payload) {
  const size_t dataBytes = 1 + payload.size();  // CI and payload
  // L counts the nine header bytes after itself (C, manufacturer, ID, version, type) plus CI and
  // payload, but not the CRC bytes. It is capped at 255.
  const uint8_t l = static_cast<uint8_t>(std::min<size_t>(9 + dataBytes, 255));
  Tflash_bytes t;
  t.push_back(l);
  t.push_back(0x44);  // C: send, no reply
  putU16LE(t, manufacturer);
  putBcdLE(t, id);
  t.push_back(version);
  t.push_back(deviceType);
  putU16BE(t, 0);  // header CRC, sealed below
  Tflash_bytes data;
  data.push_back(ci);
  data.insert(data.end(), payload.begin(), payload.end());
  // This changes nothing unless the cap on L applied; then the data is cut to L-9 bytes.
  data.resize(static_cast<size_t>(l) - 9);
  // The data is split into blocks of up to 16 bytes, each followed by a zero placeholder for
  // sealWmbusBlocks to fill. A 40-byte data part gives blocks of 16, 16 and 8 bytes.
  for (size_t at = 0; at < data.size(); at += 16) {
    const size_t n = std::min<size_t>(16, data.size() - at);
    t.insert(t.end(), data.begin() + static_cast<ptrdiff_t>(at), data.begin() + static_cast<ptrdiff_t>(at + n));
    putU16BE(t, 0);
  }
  sealWmbusBlocks(t);
  return t;
}

Tflash_bytes ownProbeTelegram(uint32_t serial, uint8_t type1, int32_t value1, uint8_t type2, int32_t value2) {
  // Our probes carry their serial number in bytes 6..9 (least significant
  // byte first), i.e. in the upper identification bytes, version and type.
  auto signMagnitude = [](int32_t v) {
    // The magnitude goes in the low 31 bits and the sign in the top bit: -5 becomes 0x80000005 and
    // 5 stays 5. Negation is done in 64 bits so that INT32_MIN does not overflow.
    const uint32_t magnitude = static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v) & 0x7FFFFFFF;
    return v < 0 ? (magnitude | 0x80000000u) : magnitude;
  };
  Tflash_bytes t;
  t.push_back(0);     // L, set below
  t.push_back(0x44);  // C
  putU16LE(t, kWmbusOwnManufacturer);
  t.push_back(0x17);  // identification, low bytes
  t.push_back(0x42);
  putU32LE(t, serial);  // bytes 6..9
  putU16BE(t, 0);       // header CRC
  t.push_back(0xA6);    // CI
  // Bytes 13..17 hold the fixed filler 0x1D..0x21. This places value1 at 18..21, type1 at 22,
  // value2 at 23..26 and type2 at 27.
  for (int k = 13; k < 18; ++k) t.push_back(static_cast<uint8_t>(0x10 + k));
  putU32BE(t, signMagnitude(value1));
  t.push_back(type1);
  putU32BE(t, signMagnitude(value2));
  t.push_back(type2);  // byte 27: the block of bytes 12..27 is full
  putU16BE(t, 0);      // its CRC
  // L = 25: the nine header bytes after L plus the 16-byte block 12..27. The two CRCs of the
  // 30-byte telegram are not counted.
  t[0] = static_cast<uint8_t>(9 + 16);
  // The built bytes go through descramble into a new buffer, and the block CRCs are sealed on that
  // buffer, so they cover the bytes actually returned.
  Tflash_bytes scrambled(t.size());
  descramble(scrambled.data(), t.data(), t.size());
  sealWmbusBlocks(scrambled);
  return scrambled;
}

// ---------------------------------------------------------------------------
// Download files
// ---------------------------------------------------------------------------

std::string downloadHeader(uint32_t timestamp, uint32_t stationId, uint32_t address, uint32_t size,
                           const char* status) {
  char text[512];
  // Output is cut at 511 characters, and a null status becomes an empty attribute.
  // next_download_address is address + size in uint32 arithmetic, so it wraps past 2^32.
  std::snprintf(text, sizeof text,
                "<DOWNLOAD timestamp=\"%u\" station_id=\"%u\" download_address=\"%u\" download_size=\"%u\" "
                "status=\"%s\" next_download_address=\"%u\"/>",
                timestamp, stationId, address, size, status ? status : "", address + size);
  return text;
}

Tflash_bytes downloadFile(uint32_t timestamp, uint32_t stationId, uint32_t address, const Tflash_bytes& flash) {
  char status[64];
  // Three eight-digit uppercase hex fields, each after a fixed two-character prefix. Timestamp 1,
  // station 2 and end address 0x100 give 800000000182000000028E00000100.
  std::snprintf(status, sizeof status, "80%08X82%08X8E%08X", timestamp, stationId,
                address + static_cast<uint32_t>(flash.size()));
  const std::string header =
      downloadHeader(timestamp, stationId, address, static_cast<uint32_t>(flash.size()), status);
  // The file is the header text followed directly by the raw flash bytes, with no separator or
  // terminator.
  Tflash_bytes file(header.begin(), header.end());
  file.insert(file.end(), flash.begin(), flash.end());
  return file;
}

// ---------------------------------------------------------------------------
// Record makers for the whole-flash generator. Each returns one complete
// record (code first).
// ---------------------------------------------------------------------------

namespace {

Tflash_bytes valueRecord(Tflash_random& rnd) {
  static const uint8_t kCodes[] = {137, 139, 144, 145, 146, 147, 148, 149, 150, 151, 152, 153, 154, 160,
                                   161, 162, 163, 164, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175,
                                   176, 178, 180, 181, 131, 156, 129, 130};
  // kCodes holds uint8_t, so sizeof gives its entry count for below(). The other uint8_t code
  // tables here are indexed the same way.
  const uint8_t code = kCodes[rnd.below(sizeof kCodes)];
  Tflash_bytes r;
  switch (code) {
    case 137:
    case 166:
    case 167:
    case 168:
    case 171:
    case 172:
    case 173:
    case 174:
    case 175:
      appendValueRecord(r, code, rnd.below(5000000));
      break;
    case 139:
    case 130:
      // Gives eight-digit values from 10000000 to 99999998.
      appendValueRecord(r, code, 10000000 + rnd.below(89999999));
      break;
    case 163:
      appendValueRecord(r, code, rnd.below(32));
      break;
    case 131:
    case 156:
    case 129:
      appendValueRecord(r, code, rnd.next());
      break;
    case 144:
      appendFloatRecord(r, code, rounded(rnd.uniform(-20, 45), 3));
      break;
    case 160:
      appendFloatRecord(r, code, rounded(rnd.uniform(3.0, 3.7), 2));
      break;
    case 161:
    case 162:
    case 178:
    case 180:
      appendFloatRecord(r, code, rounded(rnd.uniform(4, 20), 3));
      break;
    case 164:
    case 181:
      appendFloatRecord(r, code, rounded(rnd.uniform(0, 10), 4));
      break;
    case 169:
    case 170:
    case 176:
      appendFloatRecord(r, code, rounded(rnd.uniform(0, 2.5), 5));
      break;
    default:  // 145..154: voltages, pressure, humidity, gas levels
      appendFloatRecord(r, code, rounded(rnd.uniform(0, 1100), 2));
      break;
  }
  return r;
}

Tflash_bytes registerData(Tflash_random& rnd) {
  Tflash_bytes d;
  d.push_back(static_cast<uint8_t>(rnd.between(1, 247)));  // slave address
  const uint32_t kind = rnd.below(4);
  if (kind == 0) {  // pressure, temperature, current
    putU16BE(d, 23);
    putFloatBE(d, rounded(rnd.uniform(900, 1100), 3));
    putFloatBE(d, rounded(rnd.uniform(-5, 30), 3));
    putFloatBE(d, rounded(rnd.uniform(4, 20), 3));
  } else if (kind == 1 || kind == 2) {  // a UBX message
    putU16BE(d, kind == 1 ? 31 : 32);
    // UBX framing: two sync bytes, class 0x01 and id 60 or 2, then the payload length low byte
    // first.
    d.insert(d.end(), {0xB5, 0x62, 0x01, static_cast<uint8_t>(kind == 1 ? 60 : 2)});
    const uint16_t payloadLength = kind == 1 ? 40 : 28;
    putU16LE(d, payloadLength);
    for (uint16_t k = 0; k < payloadLength; ++k) d.push_back(static_cast<uint8_t>(rnd.next()));
    uint8_t a = 0, b = 0;
    // The checksum starts at d[5], past the slave address, register and sync bytes, so it covers
    // class, id, length and payload. a sums the bytes and b sums the running values of a, both
    // modulo 256.
    for (size_t k = 5; k < d.size(); ++k) {
      a = static_cast<uint8_t>(a + d[k]);
      b = static_cast<uint8_t>(b + a);
    }
    d.push_back(a);
    d.push_back(b);
  } else {  // some other register
    // Any register 0..99, carrying 2..20 random bytes.
    putU16BE(d, static_cast<uint16_t>(rnd.below(100)));
    const uint32_t n = rnd.between(2, 20);
    for (uint32_t k = 0; k < n; ++k) d.push_back(static_cast<uint8_t>(rnd.next()));
  }
  return d;
}

Tflash_bytes shortRecord(Tflash_random& rnd, uint32_t time) {
  static const uint8_t kCodes[] = {17, 18, 19, 20, 21, 22, 24, 31, 32, 33, 34, 35, 36, 38, 48, 49, 50, 51, 58, 59, 65, 5, 100};
  // Every data part built below has 1..256 bytes, so the final appendShortRecord always succeeds.
  const uint8_t code = kCodes[rnd.below(sizeof kCodes)];
  Tflash_bytes d;
  switch (code) {
    case 17:
    case 18:
    case 19:
    case 20: {
      const double off = rnd.uniform(10, 200);
      putFloatBE(d, rounded(off, 2));
      // The second value is the first plus 0..800, so it is never smaller after rounding.
      putFloatBE(d, rounded(off + rnd.uniform(0, 800), 2));
      break;
    }
    case 21:
      putU16BE(d, static_cast<uint16_t>(rnd.below(4096)));
      putU16BE(d, static_cast<uint16_t>(rnd.below(4096)));
      putFloatBE(d, rounded(rnd.uniform(0, 30), 2));
      break;
    case 22:
      putFloatBE(d, rounded(rnd.uniform(0, 2), 3));
      putFloatBE(d, rounded(rnd.uniform(0, 30), 3));
      break;
    case 24:
      d = registerData(rnd);
      break;
    case 31:
    case 32:
    case 33:
    case 34:
    case 35: {
      // Meter counter: value, serial number, configuration, decimals,
      // manufacturer class (1 sends sign and magnitude), medium.
      const uint8_t manuf = static_cast<uint8_t>(rnd.below(3));
      const int32_t value = rnd.chance(20) ? -rnd.between(1, 100000) : rnd.between(0, 50000000);
      const uint32_t extra = rnd.below(5);  // the class byte d[10] is present from 3 extra bytes on
      uint32_t bits = static_cast<uint32_t>(value);
      // Sign and magnitude is used only when the class byte d[10] is present and is 1 and the
      // value is negative. Otherwise a negative value stays two's complement, so -5 gives
      // 0x80000005 or 0xFFFFFFFB.
      if (extra >= 3 && manuf == 1 && value < 0) bits = 0x80000000u | static_cast<uint32_t>(-value);
      putU32BE(d, bits);
      putU32BE(d, rnd.below(100000000));
      const uint8_t tail[4] = {static_cast<uint8_t>(rnd.below(16)), static_cast<uint8_t>(rnd.below(4)), manuf,
                               static_cast<uint8_t>(rnd.below(16))};
      // Extra bytes are taken from tail in order, so extra = 3 appends d[8], d[9] and the class
      // byte d[10].
      for (uint32_t k = 0; k < extra; ++k) d.push_back(tail[k]);
      break;
    }
    case 36:
      putFloatBE(d, rounded(rnd.uniform(0, 100), 5));
      putU32BE(d, rnd.below(100000000));
      break;
    case 38:
      // A double rounded to six decimals, written as its eight-byte big-endian bit pattern.
      putDoubleBE(d, std::round(rnd.uniform(-1e6, 1e6) * 1e6) / 1e6);
      break;
    case 48:
    case 49:
    case 50:
    case 51:
      putU32BE(d, rnd.below(1000000));
      putU32BE(d, rnd.below(10000));
      putU32BE(d, rnd.below(1000000));
      putU32BE(d, rnd.below(10000));
      break;
    case 58:
      putFloatBE(d, rounded(rnd.uniform(0, 500), 4));
      putFloatBE(d, rounded(rnd.uniform(0, 500), 4));
      putFloatBE(d, rounded(rnd.uniform(0.9, 1.0), 4));
      putFloatBE(d, rounded(rnd.uniform(-10, 40), 2));
      putFloatBE(d, rounded(rnd.uniform(0.9, 5), 4));
      break;
    case 59:
      for (int k = 0; k < 4; ++k) putFloatBE(d, rounded(rnd.uniform(0, 25), 2));
      break;
    case 65: {
      d.push_back(static_cast<uint8_t>(rnd.below(256)));
      d.push_back(static_cast<uint8_t>(rnd.below(256)));
      const uint32_t n = rnd.below(40);
      for (uint32_t k = 0; k < n; ++k) d.push_back(static_cast<uint8_t>(rnd.next()));
      break;
    }
    default: {
      // 256 bytes is the largest short record and is written with a length byte of 0.
      const uint32_t n = rnd.chance(3) ? 256 : rnd.between(1, 40);
      for (uint32_t k = 0; k < n; ++k) d.push_back(static_cast<uint8_t>(rnd.next()));
      break;
    }
  }
  (void)time;
  Tflash_bytes r;
  appendShortRecord(r, code, d);
  return r;
}

// "$GPRMC,...*hh" with its checksum; an empty course at rest like many
// receivers send.
std::string rmcSentence(Tflash_random& rnd, uint32_t time) {
  const bool valid = !rnd.chance(10);
  const double lat = rnd.uniform(0, 80), lon = rnd.uniform(0, 179);
  const double speed = rnd.chance(30) ? 0.0 : rnd.uniform(0, 60);
  char course[16] = "";
  if (speed > 0) std::snprintf(course, sizeof course, "%.2f", rnd.uniform(0, 359.9));
  char body[160];
  // The time of day is time modulo one day, written as hhmmss. Latitude is two degree digits plus
  // minutes with five decimals, so 47.25 degrees gives 4715.00000; longitude uses three degree
  // digits. The date field is fixed.
  std::snprintf(body, sizeof body, "GPRMC,%02u%02u%02u.00,%c,%02d%08.5f,%c,%03d%08.5f,%c,%.3f,%s,010319,,,A",
                (time / 3600) % 24, (time / 60) % 60, time % 60, valid ? 'A' : 'V', static_cast<int>(lat),
                (lat - static_cast<int>(lat)) * 60, rnd.chance(80) ? 'N' : 'S', static_cast<int>(lon),
                (lon - static_cast<int>(lon)) * 60, rnd.chance(70) ? 'E' : 'W', speed, course);
  uint8_t sum = 0;
  // The XOR covers every character between '$' and '*'; body holds neither of them.
  for (const char* p = body; *p; ++p) sum ^= static_cast<uint8_t>(*p);
  char sentence[200];
  std::snprintf(sentence, sizeof sentence, "$%s*%02X", body, sum);
  return sentence;
}

// Sensor data of a pressure logger or an ultrasonic sensor: type byte,
// sub-blocks (id, 16-bit length, data), 'F'.
Tflash_bytes sensorData(Tflash_random& rnd, uint32_t time) {
  Tflash_bytes s;
  auto block = [&s](uint8_t id, const Tflash_bytes& data) {
    s.push_back(id);
    putU16BE(s, static_cast<uint16_t>(data.size()));
    s.insert(s.end(), data.begin(), data.end());
  };
  // Type 1 writes blocks 1, 2, 8, 3, 9, 4, 5 and 7; type 2 writes only blocks 1 and 2.
  if (rnd.chance(70)) {
    s.push_back(1);
    Tflash_bytes b;
    putU32BE(b, rnd.below(100000000));
    block(1, b);
    for (uint8_t id : {2, 8}) {
      b.clear();
      // Each of blocks 2 and 8 holds avg, a value 0..5, avg minus 0..20, avg plus 0..20, then a
      // count 0..999.
      const double avg = rnd.uniform(900, 1100);
      putFloatBE(b, static_cast<float>(avg));
      putFloatBE(b, static_cast<float>(rnd.uniform(0, 5)));
      putFloatBE(b, static_cast<float>(avg - rnd.uniform(0, 20)));
      putFloatBE(b, static_cast<float>(avg + rnd.uniform(0, 20)));
      putU32BE(b, rnd.below(1000));
      block(id, b);
    }
    for (uint8_t id : {3, 9}) {  // two histograms: the same attribute names twice
      b.clear();
      // 2..8 bins follow the fixed range 900..1100, with one count per bin.
      const uint16_t bins = static_cast<uint16_t>(rnd.between(2, 8));
      putU16BE(b, bins);
      putFloatBE(b, 900.0f);
      putFloatBE(b, 1100.0f);
      for (uint16_t k = 0; k < bins; ++k) putU32BE(b, rnd.below(500));
      block(id, b);
    }
    b.clear();
    for (int k = 0; k < 4; ++k) putFloatBE(b, static_cast<float>(rnd.uniform(-5, 30)));
    block(4, b);
    b.clear();
    putU32BE(b, rnd.below(1000000));
    block(5, b);
    b.clear();
    b.push_back(static_cast<uint8_t>(rnd.between(1, 100)));
    // Block 7 holds a byte 1..100, a count 1..12 and the time, then that many floats.
    const uint16_t count = static_cast<uint16_t>(rnd.between(1, 12));
    putU16BE(b, count);
    putU32BE(b, time);
    for (uint16_t k = 0; k < count; ++k) putFloatBE(b, static_cast<float>(rnd.uniform(900, 1100)));
    block(7, b);
  } else {
    s.push_back(2);
    Tflash_bytes b;
    putU32BE(b, rnd.below(100000000));
    block(1, b);
    b.clear();
    const uint32_t values = rnd.between(4, 40);
    for (uint32_t k = 0; k < values; ++k) putU16BE(b, static_cast<uint16_t>(rnd.below(5000)));
    block(2, b);
  }
  s.push_back('F');
  return s;
}

Tflash_bytes longRecord(Tflash_random& rnd, const Tflash_generator_options& o, uint32_t time) {
  Tflash_bytes r;
  Tflash_bytes d;
  // Up to four draws of a record class. A class disabled in the options moves on to the next draw,
  // and after four such draws a value record is returned instead. Each gated case checks its
  // option before touching d, so d is still empty when the next draw starts. Classes 0 and 9 never
  // depend on the options.
  for (int attempt = 0; attempt < 4; ++attempt) {
    switch (rnd.below(10)) {
      case 0: {  // meter index record
        d.push_back(static_cast<uint8_t>(rnd.below(16)));  // media
        putU16LE(d, static_cast<uint16_t>(rnd.between(1, 1440)));
        putU16LE(d, 2019);
        d.insert(d.end(), {3, 1, static_cast<uint8_t>(rnd.below(24)), static_cast<uint8_t>(rnd.below(60)), 0});
        const uint16_t n = static_cast<uint16_t>(rnd.between(1, 8));
        putU16LE(d, n);
        for (uint16_t k = 0; k < n; ++k) putU32BE(d, rnd.next());
        std::string comet = "KV" + std::to_string(10000000 + rnd.below(89999999));
        // Padded with NUL bytes to a fixed 16 bytes: "KV" plus eight digits is 10 characters, so
        // six NULs follow.
        comet.resize(16, '\0');
        putText(d, comet);
        putText(d, std::to_string(10000000 + rnd.below(89999999)));
        d.push_back(rnd.chance(90) ? 'F' : 'E');
        appendLongRecord(r, 192, d);
        return r;
      }
      case 1:
      case 2: {  // channel data: a text channel or a received telegram
        // continue here moves to the next attempt of the for loop.
        if (!o.wireless) continue;
        if (rnd.chance(25)) {
          // Channels 48..63 carry text and 64..95 carry a telegram.
          d.push_back(static_cast<uint8_t>(rnd.between(48, 63)));
          putText(d, "AT+CSQ: " + std::to_string(rnd.below(32)) + ",0 \"ok\" <&>\r\n");
        } else {
          d.push_back(static_cast<uint8_t>(rnd.between(64, 95)));
          Tflash_bytes t;
          if (rnd.chance(30)) {
            t = ownProbeTelegram(rnd.below(100000000), 3, rnd.between(-5000, 5000), 65, rnd.between(0, 100000));
          } else {
            Tflash_bytes payload;
            payload.insert(payload.end(), {0x2A, 0x00, 0x00, 0x00, 0x04, 0x13});
            putU32LE(payload, rnd.below(10000000));
            const uint32_t extra = rnd.below(30);
            for (uint32_t k = 0; k < extra; ++k) payload.push_back(static_cast<uint8_t>(rnd.next()));
            t = wmbusTelegram(rnd.chance(50) ? 7910 : 11309, rnd.below(100000000), 1, 7,
                              rnd.chance(80) ? 0x7A : 0xA0, payload);
          }
          d.insert(d.end(), t.begin(), t.end());
          if (rnd.chance(70)) d.push_back(static_cast<uint8_t>(rnd.between(60, 255)));  // signal strength
        }
        appendLongRecord(r, 193, d);
        return r;
      }
      case 3:
      case 4: {  // mode data: GPS, sensor, or a text answer
        if (!o.mode_data) continue;
        d.push_back(static_cast<uint8_t>(rnd.below(8)));
        const uint32_t kind = rnd.below(3);
        if (kind == 0) {
          d.push_back(10);
          putText(d, rmcSentence(rnd, time));
          d.insert(d.end(), {'\r', '\n'});
        } else if (kind == 1) {
          d.push_back(11);
          const Tflash_bytes s = sensorData(rnd, time);
          d.insert(d.end(), s.begin(), s.end());
          // The sensor data already ends with its own 'F'; this adds the terminator of the mode
          // data.
          d.push_back('F');
        } else {
          d.push_back(static_cast<uint8_t>(rnd.below(10)));
          putText(d, rnd.chance(50) ? "F OK \"v1.2\" <ready>" : "E timeout & retry");
          d.push_back('\n');
        }
        appendLongRecord(r, 195, d);
        return r;
      }
      case 5:
      case 6: {  // M-Bus frame, decoded (mode 0) or raw (mode 1)
        if (!o.mbus) continue;
        d.push_back(static_cast<uint8_t>(rnd.below(4)));
        d.push_back(rnd.chance(75) ? 0 : 1);
        const Tflash_bytes frame = randomMbusFrame(rnd);
        d.insert(d.end(), frame.begin(), frame.end());
        d.push_back(rnd.chance(90) ? 'F' : 'E');
        appendLongRecord(r, 196, d);
        return r;
      }
      case 7:
      case 8: {  // CRC-protected: wrapped value, mode data, split data
        if (!o.crc_records) continue;
        const uint32_t kind = rnd.below(3);
        if (kind == 0) {
          Tflash_bytes inner = valueRecord(rnd);
          appendCrcWrapper(r, inner);
        } else if (kind == 1) {
          d.push_back(static_cast<uint8_t>(rnd.below(8)));
          d.push_back(static_cast<uint8_t>(rnd.below(10)));
          putText(d, "F" + std::to_string(rnd.next()));
          appendCrcLongRecord(r, 199, d);
          // The CRC is stored low byte first, so this flips bits in its high byte.
          if (rnd.chance(20)) r[r.size() - 1] ^= 0x5A;  // a corrupted CRC
        } else {
          d.push_back(static_cast<uint8_t>(rnd.below(8)));
          d.push_back(static_cast<uint8_t>(rnd.below(12)));
          const bool last = rnd.chance(30);
          // A part index of 0xFF marks the last part, which then ends in 'F' instead of '-'.
          d.push_back(last ? 0xFF : static_cast<uint8_t>(rnd.below(10)));
          putText(d, "part " + std::to_string(rnd.below(1000)));
          d.push_back(last ? 'F' : '-');
          appendCrcLongRecord(r, 200, d);
        }
        return r;
      }
      default: {  // a long record of a code without a layout
        const uint32_t n = rnd.between(1, 64);
        for (uint32_t k = 0; k < n; ++k) d.push_back(static_cast<uint8_t>(rnd.next()));
        static const uint8_t kPlainCodes[] = {194, 197, 201, 223};
        // kPlainCodes holds 194, 197, 201 and 223.
        appendLongRecord(r, kPlainCodes[rnd.below(sizeof kPlainCodes)], d);
        return r;
      }
    }
  }
  // Reached only when all four draws hit classes disabled in the options.
  return valueRecord(rnd);
}

// One measurement record of any class.
Tflash_bytes measurement(Tflash_random& rnd, const Tflash_generator_options& o, uint32_t time) {
  // One draw of 0..99 gives value records 50%, short records 30% and long records 20% of the time.
  const uint32_t pick = rnd.below(100);
  if (pick < 50) return valueRecord(rnd);
  if (pick < 80) return shortRecord(rnd, time);
  return longRecord(rnd, o, time);
}

Tflash_bytes timestampInfo(Tflash_random& rnd, uint32_t time) {
  Tflash_bytes d;
  putU32BE(d, time);
  const uint32_t kind = rnd.below(3);
  // The last byte is 0, 1 or 16..31, each of the three kinds equally likely.
  d.push_back(kind == 0 ? 0 : kind == 1 ? 1 : static_cast<uint8_t>(16 + rnd.below(16)));
  Tflash_bytes r;
  appendShortRecord(r, 64, d);
  return r;
}

// Builds the flash image; records are listed in `records` when it is given.
Tflash_bytes generate(const Tflash_generator_options& o, Tflash_content* content) {
  Tflash_random rnd(o.seed);
  Tflash_bytes out;
  out.reserve(o.size);
  // block is the index of the current block: -1 before the first time record and while loose
  // records are added. blocks counts the time records written.
  int block = -1;
  uint32_t blockTime = 0;
  size_t blocks = 0;

  // Adds one record when it fits (leaving room for the fill byte); returns
  // false when the flash is full.
  auto add = [&](const Tflash_bytes& record) {
    // One byte always stays free for the fill. With size 100 and 90 bytes used, a 9-byte record
    // fits and a 10-byte one does not. The first record that fails ends generation, even if a
    // smaller one would still fit.
    if (record.empty() || out.size() + record.size() + 1 > o.size) return false;
    if (content != nullptr) {
      Tflash_record entry;
      entry.code = record[0];
      entry.offset = out.size();
      // The header length follows the builders' code ranges: 0xC0 and up have code plus 16-bit
      // length, 0x80..0xBF have the code only, and codes below 0x80 have code plus length byte.
      // data excludes the header but keeps any trailing CRC.
      const size_t header = record[0] >= 0xC0 ? 3 : record[0] >= 0x80 ? 1 : 2;
      entry.data.assign(record.begin() + static_cast<ptrdiff_t>(header), record.end());
      entry.block = block;
      // Loose records (block -1) get time 0.
      entry.time = block >= 0 ? blockTime : 0;
      content->records.push_back(std::move(entry));
    }
    out.insert(out.end(), record.begin(), record.end());
    return true;
  };

  bool full = false;
  if (o.loose_records) {
    // Loose records come before the first block; || stops at the first record that does not fit.
    full = !add(valueRecord(rnd)) || !add(shortRecord(rnd, o.start_time));
  }
  uint32_t time = o.start_time;
  while (!full) {
    Tflash_bytes timeRecord;
    appendTimeRecord(timeRecord, time);
    blockTime = time;
    // block and blockTime are set before add so that the time record's own entry carries them;
    // block is undone when the record does not fit.
    ++block;
    if (!add(timeRecord)) {
      --block;
      break;
    }
    ++blocks;
    // Adds 1..2*records_per_block-1 measurements, which averages records_per_block when that is at
    // least 1: with 3, below(5) gives 1..5.
    const uint32_t n = 1 + rnd.below(std::max<uint32_t>(1, 2 * o.records_per_block - 1));
    for (uint32_t k = 0; k < n && !full; ++k) full = !add(measurement(rnd, o, time));
    if (!full && o.loose_records && rnd.chance(5)) {
      // A record 64 closes the block; what follows belongs to no block.
      block = -1;
      full = !add(timestampInfo(rnd, time));
      if (!full) full = !add(shortRecord(rnd, time));
      // Here block is always blocks-1, so restoring it keeps the next ++block in step with blocks.
      block = static_cast<int>(blocks) - 1;
    }
    time += o.interval;
  }
  if (content != nullptr) {
    // record_bytes is the part used by records, before padding.
    content->record_bytes = out.size();
    content->blocks = blocks;
  }
  // out never exceeds o.size, because add rejects any record that would pass it, so this only pads
  // with the fill byte.
  out.resize(o.size, o.fill);
  return out;
}

}  // namespace

Tflash_bytes generateFlash(const Tflash_generator_options& options) { return generate(options, nullptr); }

Tflash_content generateFlashContent(const Tflash_generator_options& options) {
  Tflash_content content;
  // generate fills records, record_bytes and blocks through the pointer; bytes is set from its
  // return value.
  content.bytes = generate(options, &content);
  return content;
}
