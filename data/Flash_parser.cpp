#include "data/Flash_parser.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Lib_cpp_os.h"
#include "core/Lib_xml.h"
#include "core/Log.h"
#include "data/Crc16.h"
#include "data/Mbus_data.h"
#include "data/Wm_bus.h"

// ---------------------------------------------------------------------------
// Record format
// ---------------------------------------------------------------------------

Tflash_record_class flashRecordClass(uint8_t code) {
  if (code == 0x00) return Tflash_record_class::kEnd;
  if (code < 0x80) return Tflash_record_class::kShort;
  if (code < 0xC0) return Tflash_record_class::kValue;
  if (code < 0xE0) return Tflash_record_class::kLong;
  if (code < 0xFF) return Tflash_record_class::kInvalid;
  return Tflash_record_class::kErased;
}

size_t flashRecordHeaderSize(uint8_t code) {
  switch (flashRecordClass(code)) {
    case Tflash_record_class::kShort:
      return 2;
    case Tflash_record_class::kLong:
      return 3;
    default:
      return 1;
  }
}

namespace {

// How the 4 bytes of a value record are written.
enum class Tvalue_form {
  kTime,        // 128: opens a time block
  kInfo,        // 129: the four bytes as information fields
  kStationId,   // 130: station_id="%u"
  kUnsigned,    // v="%u"
  kFloat2,      // v="%.2f"
  kFloat3,      // v="%.3f"
  kFloat4,      // v="%.4f"
  kFloat5,      // v="%.5f"
  kInputs,      // 163: the last byte as power-loss and pulse bits
  kHex,         // v="%08X"
};

Tvalue_form valueForm(uint8_t code) {
  switch (code) {
    case 128:
      return Tvalue_form::kTime;
    case 129:
      return Tvalue_form::kInfo;
    case 130:
      return Tvalue_form::kStationId;
    case 137:
    case 139:
    case 166:
    case 167:
    case 168:
    case 171:
    case 172:
    case 173:
    case 174:
    case 175:
      return Tvalue_form::kUnsigned;
    case 144:
    case 161:
    case 162:
    case 178:
    case 179:
    case 180:
      return Tvalue_form::kFloat3;
    case 145:
    case 146:
    case 147:
    case 148:
    case 149:
    case 150:
    case 151:
    case 152:
    case 153:
    case 154:
    case 155:
    case 158:
    case 159:
    case 160:
    case 165:
    case 182:
      return Tvalue_form::kFloat2;
    case 163:
      return Tvalue_form::kInputs;
    case 164:
    case 181:
      return Tvalue_form::kFloat4;
    case 169:
    case 170:
    case 176:
    case 183:
    case 184:
      return Tvalue_form::kFloat5;
    default:
      return Tvalue_form::kHex;
  }
}

}  // namespace

bool flashValueIsHex(uint8_t code) {
  return flashRecordClass(code) == Tflash_record_class::kValue && valueForm(code) == Tvalue_form::kHex;
}

// ---------------------------------------------------------------------------
// Field readers and text helpers. Callers have checked the bounds.
// ---------------------------------------------------------------------------

namespace {

float floatBE(const uint8_t* p) { return readFloatBE(p, 4); }

double doubleBE(const uint8_t* p) {
  uint64_t bits = 0;
  for (int k = 0; k < 8; ++k) bits = (bits << 8) | p[k];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint16_t u16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

int32_t i32LE(const uint8_t* p) { return readI32LE(p, 0); }

uint32_t u32LE(const uint8_t* p) { return static_cast<uint32_t>(readI32LE(p, 0)); }

// Appends n bytes as two upper-case hex digits each.
void appendHexBytes(Tmy_string& line, const uint8_t* p, size_t n) {
  if (n > 0) line.appendHex(p, n);
}

// Appends a text field of n device bytes (a serial number padded with NUL
// bytes) as an attribute value that XML 1.0 accepts: the text ends at its
// first NUL; tab, line feed, carriage return and the bytes 0x80..0xFF are
// written as character references (their Latin-1 characters, so the file
// stays valid UTF-8); the other control bytes, which XML 1.0 cannot carry
// even as references, become '?'; the markup characters become entities.
void appendDeviceText(Tmy_string& line, const uint8_t* p, size_t n) {
  std::string text;
  for (size_t k = 0; k < n && p[k] != 0; ++k) {
    const uint8_t c = p[k];
    switch (c) {
      case '"':
        text += "&quot;";
        break;
      case '&':
        text += "&amp;";
        break;
      case '\'':
        text += "&apos;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      case '\t':
      case '\n':
      case '\r':
        text += "&#" + std::to_string(c) + ";";
        break;
      default:
        if (c >= 0x80) {
          text += "&#" + std::to_string(c) + ";";
        } else if (c < 0x20) {
          text += '?';
        } else {
          text += static_cast<char>(c);
        }
        break;
    }
  }
  if (!text.empty()) line.appendBytes(text.data(), static_cast<int64_t>(text.size()));
}

// The ISO 8601 text of t in local standard time, the zone's standard offset
// being `offset` seconds east of UTC.
std::string isoLocal(uint32_t t, int32_t offset) { return isoText(t, offset, false); }

// Appends the bytes d[used .. L - 1] that a record carries after the fields
// its layout shows, as ' rest="<hex>"', so that they are not lost; nothing
// when there are none.
void appendRest(Tmy_string& line, const uint8_t* d, size_t used, size_t L) {
  if (used >= L) return;
  line.append(" rest=\"");
  appendHexBytes(line, d + used, L - used);
  line.append("\"");
}

// Generic renderings, used for codes without a layout of their own and for
// records too short for theirs.
void renderGenericShort(Tmy_string& line, uint8_t code, const uint8_t* d, size_t L) {
  line.append("    <a%d s=\"%d\" v=\"", code, L);
  appendHexBytes(line, d, L);
  line.append("\"/>");
}

void renderGenericLong(Tmy_string& line, uint8_t code, const uint8_t* d, size_t L) {
  line.append("    <a%d s=\"%d\" hexa=\"", code, L);
  appendHexBytes(line, d, L);
  line.append("\"/>");
}

// Writes the attributes of one element through a set of names already used
// in it, so that a name met twice (two sensor blocks of the same kind in one
// record) gets a suffix "_2", "_3", ... instead of making the element
// malformed.
class Tattribute_writer {
 public:
  explicit Tattribute_writer(Tmy_string& line) : line_(line) { names_.reserve(64); }

  // Marks a name as used by the element already.
  void reserve(const char* name) { names_.insert(name); }

  // Appends lead, then name="<value formatted with fmt>".
  template <class... A>
  void add(const char* lead, std::string name, const char* fmt, const A&... args) {
    if (!names_.insert(name).second) {
      const std::string base = name;
      for (int n = 2; !names_.insert(name = base + "_" + std::to_string(n)).second; ++n) {
      }
    }
    line_.appendBytes(lead, 0);
    line_.appendBytes(name.data(), static_cast<int64_t>(name.size()));
    line_.appendBytes("=\"", 2);
    line_.append(fmt, args...);
    line_.appendBytes("\"", 1);
  }

  // Appends text that is no attribute (line breaks, spaces).
  void raw(const char* text) { line_.appendBytes(text, 0); }

 private:
  Tmy_string& line_;                       // the element's text
  std::unordered_set<std::string> names_;  // attribute names written so far
};

// prefix followed by the decimal digits of index, at least `digits` of them
// (zeros in front): the names of numbered attributes ("p_007", "v_12").
std::string indexedName(const char* prefix, size_t index, size_t digits) {
  std::string number = std::to_string(index);
  if (number.size() < digits) number.insert(0, digits - number.size(), '0');
  return prefix + number;
}

// Splits text at commas, keeping empty fields: NMEA sentences leave fields
// empty (course over ground at rest, magnetic variation), and dropping them
// would move the following fields to the wrong positions.
std::vector<std::string> splitFields(const std::string& text) {
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

double number(const std::string& text) {
  double value = 0;
  parseDouble(text.c_str(), value);
  return value;
}

// Degrees and minutes "DDMM.mmmm" (degreeDigits digits of degrees) as
// decimal degrees.
double nmeaDegrees(const std::string& field, size_t degreeDigits) {
  const size_t cut = std::min(degreeDigits, field.size());
  return number(field.substr(0, cut)) + number(field.substr(cut)) / 60.0;
}

// GPS attributes of an RMC sentence held in n bytes at p; the last byte is
// the sentence's terminator and is not part of the text.
void renderGps(Tmy_string& line, const uint8_t* p, size_t n) {
  if (n == 0) return;
  const size_t textLength = strnlen(reinterpret_cast<const char*>(p), n - 1);
  const std::vector<std::string> f = splitFields(std::string(reinterpret_cast<const char*>(p), textLength));
  if (f.size() < 12) return;
  if (f[2] != "A") {
    line.append(" status=\"invalid\"");
    return;
  }
  double latitude = nmeaDegrees(f[3], 2);
  if (f[4] != "N") latitude = -latitude;
  double longitude = nmeaDegrees(f[5], 3);
  if (f[6] != "E") longitude = -longitude;
  line.append(" latitude=\"%f\"", latitude);
  line.append(" longitude=\"%f\"", longitude);
  line.append(" speed=\"%f\"", number(f[7]) * 1.852);
  line.append(" heading=\"%f\"", number(f[8]));
  line.append(" status=\"valid\"");
}

// One sub-block of sensor data: id, 16-bit length m, m bytes.
struct Tsub_block {
  uint8_t id;         // block id
  const uint8_t* p;   // its data
  size_t m;           // its length
};

// Walks the sub-blocks of sensor data p[1 .. n - 1]. The walk ends at id 'F',
// when fewer than 4 bytes remain, or at a block that runs past the data.
template <class F>
void walkSubBlocks(const uint8_t* p, size_t n, F&& visit) {
  size_t at = 1;
  while (n - at >= 4) {
    const uint8_t id = p[at];
    if (id == 'F') return;
    const size_t m = readU16BE(p + at + 1);
    if (m > n - at - 3) return;
    visit(Tsub_block{id, p + at + 3, m});
    at += 3 + m;
  }
}

void renderPressureBlock(Tattribute_writer& w, const Tsub_block& b, int32_t offset) {
  switch (b.id) {
    case 1:
      if (b.m == 4) w.add(" ", "snr", "%u", readU32BE(b.p));
      break;
    case 2:
    case 8:
    case 14:
    case 20:
      if (b.m == 20) {
        const std::string name = "statistics" + std::to_string(b.id / 6 + 1);
        w.add("\r\n\t\t ", name + "_avg", "%f", floatBE(b.p));
        w.add("\r\n\t\t ", name + "_dev", "%f", floatBE(b.p + 4));
        w.add("\r\n\t\t ", name + "_min", "%f", floatBE(b.p + 8));
        w.add("\r\n\t\t ", name + "_max", "%f", floatBE(b.p + 12));
        w.add("\r\n\t\t ", name + "_n", "%d", static_cast<int32_t>(readU32BE(b.p + 16)));
      }
      break;
    case 3:
    case 9:
      w.add(" ", "content", "%s", b.id == 3 ? "p0_histo" : "p1_histo");
      if (b.m > 7 && b.m >= 10) {
        const size_t declared = readU16BE(b.p);
        const size_t bins = std::min(declared, (b.m - 10) / 4);
        const double low = floatBE(b.p + 2);
        const double high = floatBE(b.p + 6);
        for (size_t j = 0; j < bins; ++j) {
          if (j % 4 == 0) w.raw("\r\n\t\t");
          w.add(" ", indexedName("p_", j, 3), "%.2f",
                low + static_cast<double>(j) * (high - low) / static_cast<double>(declared));
          w.add(" ", indexedName("nbr_", j, 3), "%d", static_cast<int32_t>(readU32BE(b.p + 10 + 4 * j)));
        }
      }
      break;
    case 4:
      if (b.m == 16) {
        w.add("\r\n\t\t ", "temperature", "%f", floatBE(b.p));
        w.add("\r\n\t\t ", "temperature_avg", "%f", floatBE(b.p + 8));
        w.add("\r\n\t\t ", "temperature_min", "%f", floatBE(b.p + 4));
        w.add("\r\n\t\t ", "temperature_max", "%f", floatBE(b.p + 12));
      }
      break;
    case 5:
      if (b.m == 4) w.add(" ", "counter", "%u", readU32BE(b.p));
      break;
    case 6:
      if (b.m == 4) w.add(" ", "pulse_max", "%u", readU32BE(b.p));
      break;
    case 7:
    case 10:
      w.add(" ", "content", "%s", b.id == 7 ? "p0_curve" : "p1_curve");
      if (b.m > 7) {
        const uint8_t frequency = b.p[0];
        const size_t declared = readU16BE(b.p + 1);
        const uint32_t time = readU32BE(b.p + 3);
        w.add(" ", "count", "%d", declared);
        w.add(" ", "acq_freq", "%d", frequency);
        w.add(" ", "timestamp", "%u", time);
        w.add(" ", "timestamp_iso", "%s", isoLocal(time, offset));
        w.raw(" ");
        const size_t values = std::min(declared, (b.m - 7) / 4);
        for (size_t j = 0; j < values; ++j) {
          if (j % 4 == 0) w.raw("\r\n\t\t");
          w.add(" ", indexedName("v_", j, 1), "%.2f", floatBE(b.p + 7 + 4 * j));
        }
      }
      break;
    default:
      break;
  }
}

void renderUltrasonicBlock(Tattribute_writer& w, const Tsub_block& b) {
  if (b.id == 1) {
    if (b.m >= 4) w.add(" ", "snr", "%u", readU32BE(b.p));
  } else if (b.id == 2) {
    w.add(" ", "content", "%s", "curve");
    if (b.m > 7) {
      const size_t values = b.m / 2;
      w.add(" ", "nbr_of_values", "%d", values);
      for (size_t j = 0; j < values; ++j) {
        if (j % 16 == 0) w.raw("\r\n\t\t");
        w.add(" ", indexedName("v_", j, 1), "%d", readU16BE(b.p + 2 * j));
      }
    }
  }
}

// Sensor attributes of n bytes of sensor data at p: a line break, then by
// the type byte p[0] the sub-blocks of a pressure logger (1) or an
// ultrasonic sensor (2). Times are shown at the standard offset `offset`.
void renderSensor(Tattribute_writer& w, const uint8_t* p, size_t n, int32_t offset) {
  w.raw("\r\n\t");
  if (n < 8) return;
  if (p[0] == 1) {
    w.add(" ", "type", "%s", "korvalune.pressure_logger");
    walkSubBlocks(p, n, [&](const Tsub_block& b) { renderPressureBlock(w, b, offset); });
  } else if (p[0] == 2) {
    w.add(" ", "type", "%s", "korvalune.ultrasonic_sensor");
    walkSubBlocks(p, n, [&](const Tsub_block& b) { renderUltrasonicBlock(w, b); });
  }
}

// Decoded extras of instrument register data (record 24), appended as
// attributes of its element: the pressure, temperature and current of
// register 23, and the relative position or position of a UBX message
// carried by registers 23, 31 and 32.
void renderRegisterExtras(Tmy_string& line, const uint8_t* d, size_t L) {
  if (L < 3) return;
  const uint16_t reg = readU16BE(d + 1);
  const bool measures = reg == 23 && L >= 15;
  const bool ubx = (reg == 23 || reg == 31 || reg == 32) && L >= 7 && d[3] == 0xB5 && d[4] == 0x62;
  const bool relpos = ubx && d[5] == 1 && d[6] == 60 && L >= 49;
  const bool posllh = ubx && d[5] == 1 && d[6] == 2 && L >= 29;
  if (!measures && !relpos && !posllh) return;
  line.append(" dev=\"%d\" reg=\"%d\"", d[0], reg);
  if (measures) {
    line.append(" p=\"%.5f\" t=\"%.5f\" i=\"%.5f\"", floatBE(d + 3), floatBE(d + 7), floatBE(d + 11));
  }
  // UBX payloads start at d[9] (sync, class, id and length take d[3..8]);
  // their fields are least significant byte first.
  if (relpos) {
    line.append(" type=\"relpos\" relpostN=\"%d\" relpostE=\"%d\" relpostD=\"%d\"", i32LE(d + 17), i32LE(d + 21),
                i32LE(d + 25));
    line.append(" accN=\"%u\" accE=\"%u\" accD=\"%u\" status=\"%u\"", u32LE(d + 33), u32LE(d + 37), u32LE(d + 41),
                u32LE(d + 45));
  } else if (posllh) {
    line.append(" type=\"posllh\" lat=\"%d\" long=\"%d\" h=\"%d\"", i32LE(d + 17), i32LE(d + 13), i32LE(d + 25));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// Collects the measures file text and writes it to a file in large chunks,
// or keeps it in memory when no file is given.
class Tflash_parser::Twriter {
 public:
  explicit Twriter(FILE* file) : file_(file) { buffer_.reserve(kChunk + 4096); }

  // Appends text, then flushes a full chunk to the file.
  void write(const char* text, size_t n) {
    buffer_.append(text, n);
    if (file_ != nullptr && buffer_.size() >= kChunk) flush();
  }
  void write(const char* text) { write(text, std::strlen(text)); }
  // Appends one rendered line and its CR LF.
  void line(const Tmy_string& text) {
    write(text.data(), text.length());
    write("\r\n", 2);
  }

  // Writes what is buffered to the file; remembers a write error.
  void flush() {
    if (file_ == nullptr || buffer_.empty()) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) failed_ = true;
    buffer_.clear();
  }

  bool failed() const { return failed_; }
  // The text collected when no file was given.
  std::string& text() { return buffer_; }

 private:
  static constexpr size_t kChunk = 1 << 18;
  FILE* file_;           // destination, or null for memory
  std::string buffer_;   // text not yet written
  bool failed_ = false;  // a file write failed
};

// ---------------------------------------------------------------------------
// Download files
// ---------------------------------------------------------------------------

uint32_t measuresNumberAttribute(const TxmlNode* element, const char* name) {
  const char* text = myXMLdocument::attribute(element, name);
  uint32_t value = 0;
  if (text == nullptr || !parseUnsigned(text, value)) return value;
  int32_t signedValue = 0;
  if (!parseInt(text, signedValue)) return static_cast<uint32_t>(signedValue);
  return value;
}

bool Tflash_parser::readHeader(const uint8_t* data, size_t size, size_t& streamStart) {
  timestamp_ = station_id_ = download_address_ = download_size_ = 0;
  streamStart = 0;
  if (size > 0 && data[0] == '<') {
    const void* end = std::memchr(data, '>', size);
    if (end == nullptr) return false;
    const size_t headerLength = static_cast<size_t>(static_cast<const uint8_t*>(end) - data) + 1;
    // The whole element is read: a long status text must not cut the
    // header short and make the download unreadable.
    const std::string header(reinterpret_cast<const char*>(data), headerLength);
    myXMLdocument document;
    if (document.parseText(header.c_str())) return false;
    TxmlNode* element = document.root();
    timestamp_ = measuresNumberAttribute(element, "timestamp");
    station_id_ = measuresNumberAttribute(element, "station_id");
    download_address_ = measuresNumberAttribute(element, "download_address");
    download_size_ = measuresNumberAttribute(element, "download_size");
    streamStart = headerLength;
  }
  date_ = unixToCalendar(timestamp_, Tcalendar_mode::kLocalStandard);
  return true;
}

void Tflash_parser::writeHead(Twriter& out) const {
  Tmy_string text;
  text.append("<?xml version='1.0' encoding='utf-8' ?>\r\n");
  text.append("<FLASH_CONTENT>\r\n");
  text.append("    <DOWNLOAD timestamp=\"%u\" year=\"%04d\" month=\"%02d\" day=\"%02d\"", timestamp_, date_.year,
              date_.month, date_.day);
  text.append(" hour=\"%02d\" minute=\"%02d\" seconds=\"%02d\"", date_.hour, date_.minute, date_.second);
  // The header numbers are unsigned 32-bit values (the device's own
  // variables): written as such, a station id or an address of 2^31 or more
  // reads back as itself instead of as a negative number.
  text.append(" station_id=\"%u\" download_address=\"%u\" download_size=\"%u\"", station_id_, download_address_,
              download_size_);
  text.append(" next_download_address=\"%u\"/>\r\n", download_address_ + download_size_);
  text.append("<DATA>\r\n");
  out.write(text.data(), text.length());
}

void Tflash_parser::renderStream(Twriter& out, const uint8_t* data, size_t size, size_t start) {
  time_open_ = false;
  // Times are shown in local standard time: the zone's standard offset,
  // without daylight saving, is the same for every record of the file
  // whatever its date, so it is looked up once here (each lookup asks the
  // C library to re-read the zone setting).
  local_offset_ = localOffset();
  Tmy_string line;
  size_t at = start;
  while (at < size) {
    const uint8_t code = data[at];
    const size_t pos = at + 1;  // file position just after the code byte
    const Tflash_record_class kind = flashRecordClass(code);
    if (kind == Tflash_record_class::kEnd) {
      print_message2("END (00) element @pos %d", pos);
      break;
    }
    if (kind == Tflash_record_class::kErased) {
      print_message2("END (FF) element @pos %d", pos);
      break;
    }
    if (kind == Tflash_record_class::kInvalid) {
      print_message2("UNKNOWN element @pos %d", pos);
      break;
    }
    const size_t headerSize = flashRecordHeaderSize(code);
    const size_t remaining = size - at;
    size_t L = 4;
    if (kind != Tflash_record_class::kValue) {
      if (remaining < headerSize) {
        print_message2("TRUNCATED element %d @pos %d: %u of %u bytes present", code, pos, remaining, headerSize);
        break;
      }
      if (kind == Tflash_record_class::kShort) {
        L = data[at + 1] == 0 ? 256 : data[at + 1];
      } else {
        L = readU16BE(data + at + 1);
        if (L == 0) L = 65536;
      }
    }
    if (remaining < headerSize + L) {
      print_message2("TRUNCATED element %d @pos %d: %u of %u bytes present", code, pos, remaining, headerSize + L);
      break;
    }
    // The line keeps its buffer from record to record; room for a record's
    // bytes in hex and as characters is made at once.
    line.format("");
    line.reserve(3 * L + 256);
    renderRecord(line, data + at, data + at + headerSize, L, time_open_, "");
    out.line(line);
    at += headerSize + L;
  }
  if (time_open_) out.write("</time>\r\n");
  time_open_ = false;
  out.write("</DATA>\r\n");
  out.write("</FLASH_CONTENT>\r\n");
}

Tflash_parser::Tresult Tflash_parser::decode_download_image(const uint8_t* data, size_t size, std::string& out) {
  out.clear();
  if (data == nullptr) size = 0;
  size_t start = 0;
  if (!readHeader(data, size, start)) return Tresult::kHeaderRefused;
  Twriter writer(nullptr);
  writeHead(writer);
  renderStream(writer, data, size, start);
  out.swap(writer.text());
  return Tresult::kOk;
}

Tflash_parser::Tresult Tflash_parser::decode_download_file(const char* dataDirectory, const char* downloadPath,
                                                           std::string& measuresPath) {
  measuresPath.clear();
  Tmy_string content;
  if (downloadPath == nullptr || content.loadFile(downloadPath)) {
    print_message2("ERROR : unable to read download file \"%s\"", downloadPath ? downloadPath : "");
    return Tresult::kInputUnreadable;
  }
  const uint8_t* data = reinterpret_cast<const uint8_t*>(content.data());
  const size_t size = content.length();
  size_t start = 0;
  if (!readHeader(data, size, start)) {
    print_message2("ERROR : download file header refused \"%s\"", downloadPath);
    return Tresult::kHeaderRefused;
  }

  char name[64];
  std::snprintf(name, sizeof name, "measures_%08u_%04d%02d%02d%02d%02d%02d.xml", station_id_, date_.year, date_.month,
                date_.day, date_.hour, date_.minute, date_.second);
  char path[513];
  if (joinPath(path, sizeof path, dataDirectory ? dataDirectory : "", name) == 0) {
    print_message2("ERROR : measures file path too long in \"%s\"", dataDirectory ? dataDirectory : "");
    return Tresult::kOutputFailed;
  }
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    print_message2("ERROR : unable to create measures file \"%s\"", path);
    return Tresult::kOutputFailed;
  }
  Twriter writer(file);
  writeHead(writer);
  renderStream(writer, data, size, start);
  writer.flush();
  const bool closeFailed = std::fclose(file) != 0;
  if (writer.failed() || closeFailed) {
    print_message2("ERROR : unable to write measures file \"%s\"", path);
    return Tresult::kOutputFailed;
  }
  measuresPath = path;
  return Tresult::kOk;
}

int Tflash_parser::parse_download_file(const char* dataDirectory, const char* downloadPath, char* outPath,
                                       size_t outSize) {
  if (outPath != nullptr && outSize > 0) outPath[0] = '\0';
  std::string path;
  if (decode_download_file(dataDirectory, downloadPath, path) != Tresult::kOk) return 1;
  if (outPath == nullptr || path.size() >= outSize) {
    print_message2("ERROR : measures file path does not fit \"%s\"", path);
    return 1;
  }
  std::memcpy(outPath, path.c_str(), path.size() + 1);
  return 0;
}

// ---------------------------------------------------------------------------
// Single records
// ---------------------------------------------------------------------------

void Tflash_parser::parse_record(Tmy_string& out, const uint8_t* record, size_t length) {
  out.clear();
  if (record == nullptr || length < 2) return;

  // A CRC wrapper carries one record followed by the CRC of that record:
  // 198, length (2 bytes) = inner length + 2, inner record, CRC (least
  // significant byte first).
  const char* crcText = "";
  if (record[0] == kFlashCrcWrapper) {
    bool ok = false;
    if (length > 4 && length == static_cast<size_t>(readU16BE(record + 1)) + 3) {
      const uint16_t stored = u16LE(record + length - 2);
      ok = crc16Modbus(record + 3, length - 5) == stored;
    }
    if (ok) {
      record += 3;
      length -= 5;
      crcText = "crc=\"ok\"";
    } else {
      crcText = "crc=\"error\"";
    }
  }
  if (length < 2) return;

  // A single record is shown on its own: measurement rows render as inside
  // a time block, but no block is open in this text, so neither a time
  // record nor a record 64 closes one.
  time_open_ = false;
  local_offset_ = localOffset();
  const uint8_t code = record[0];
  const bool inTime = code != kFlashTimeRecord;
  switch (flashRecordClass(code)) {
    case Tflash_record_class::kValue:
      if (length >= 5) renderValue(out, code, record + 1, inTime, crcText);
      break;
    case Tflash_record_class::kShort:
      if (length >= 3) {
        size_t L = record[1] == 0 ? 256 : record[1];
        L = std::min(L, length - 2);
        renderShort(out, code, record + 2, L, inTime);
      }
      break;
    case Tflash_record_class::kLong:
      if (length >= 4) {
        size_t L = readU16BE(record + 1);
        if (L == 0) L = 65536;
        L = std::min(L, length - 3);
        renderLong(out, record, record + 3, L);
      }
      break;
    default:
      break;
  }
  time_open_ = false;
}

// ---------------------------------------------------------------------------
// Renderings
// ---------------------------------------------------------------------------

void Tflash_parser::renderRecord(Tmy_string& line, const uint8_t* record, const uint8_t* d, size_t L, bool inTime,
                                 const char* crcText) {
  const uint8_t code = record[0];
  switch (flashRecordClass(code)) {
    case Tflash_record_class::kValue:
      renderValue(line, code, d, inTime, crcText);
      break;
    case Tflash_record_class::kShort:
      renderShort(line, code, d, L, inTime);
      break;
    case Tflash_record_class::kLong:
      renderLong(line, record, d, L);
      break;
    default:
      break;
  }
}

void Tflash_parser::renderValue(Tmy_string& line, uint8_t code, const uint8_t* d, bool inTime, const char* crcText) {
  const uint32_t v = readU32BE(d);
  const Tvalue_form form = valueForm(code);
  if (form == Tvalue_form::kTime) {
    if (time_open_) line.append("</time>\r\n");
    line.append("<time v=\"%u\" iso=\"%s\"  %s>", v, isoLocal(v, local_offset_), crcText);
    time_open_ = true;
    last_time_ = v;
  } else if (inTime) {
    const float f = floatBE(d);
    switch (form) {
      case Tvalue_form::kInfo:
        line.append(
            "    <a129 information_identifier=\"%d\" software_version=\"%d\" configuration_checksum=\"%d\" "
            "status=\"%d\"  %s/>",
            d[0], d[1], d[2], d[3], crcText);
        break;
      case Tvalue_form::kStationId:
        line.append("    <a130 station_id=\"%u\" %s/>", v, crcText);
        break;
      case Tvalue_form::kUnsigned:
        line.append("    <a%d v=\"%u\" %s/>", code, v, crcText);
        break;
      case Tvalue_form::kFloat2:
        line.append("    <a%d v=\"%.2f\" %s/>", code, f, crcText);
        break;
      case Tvalue_form::kFloat3:
        line.append("    <a%d v=\"%.3f\" %s/>", code, f, crcText);
        break;
      case Tvalue_form::kFloat4:
        line.append("    <a%d v=\"%.4f\" %s/>", code, f, crcText);
        break;
      case Tvalue_form::kFloat5:
        line.append("    <a%d v=\"%.5f\" %s/>", code, f, crcText);
        break;
      case Tvalue_form::kInputs: {
        const uint8_t b = d[3];
        line.append("    <a%d", code);
        line.append(" v=\"%u\"", b);
        line.append((b & 0x10) ? " power_loss=\"power lost\"" : " power_loss=\"no loss\"");
        line.append((b & 0x08) ? " pulse3=\"1\"" : " pulse3=\"0\"");
        line.append((b & 0x04) ? " pulse2=\"1\"" : " pulse2=\"0\"");
        line.append((b & 0x02) ? " pulse1=\"1\"" : " pulse1=\"0\"");
        line.append((b & 0x01) ? " pulse0=\"1\"" : " pulse0=\"0\"");
        line.append(" %s/>", crcText);
        break;
      }
      default:
        line.append("    <a%d v=\"%08X\" %s/>", code, v, crcText);
        break;
    }
  }
  if (observer_) observer_(code, v);
}

void Tflash_parser::renderShort(Tmy_string& line, uint8_t code, const uint8_t* d, size_t L, bool inTime) {
  // Bytes each layout needs; a shorter record is shown in the generic form.
  size_t needed = 0;
  bool always = false;
  switch (code) {
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
    case 22:
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 38:
      needed = 8;
      break;
    case 48:
    case 49:
    case 50:
    case 51:
    case 59:
      needed = 16;
      break;
    case 58:
      needed = 20;
      break;
    case 65:
      needed = 2;
      break;
    case 24:
      always = true;
      break;
    case 64:
      // Closes the time block whatever it carries.
      if (time_open_) line.append("</time>\r\n");
      time_open_ = false;
      if (L < 5) {
        renderGenericShort(line, code, d, L);
      } else {
        const uint32_t t = readU32BE(d);
        const uint8_t k = d[4];
        if (k == 0) {
          line.append("<timestamp_info information=\"slow\" timestamp=\"%u\"", t);
        } else if (k == 1) {
          line.append("<timestamp_info information=\"fast\" timestamp=\"%u\"", t);
        } else if (k >= 16 && k <= 31) {
          line.append("<timestamp_info information=\"alarm\" value=\"%u\" timestamp=\"%u\"", k & 0x0F, t);
        } else {
          // A kind without a meaning of its own keeps its bytes in the file.
          renderGenericShort(line, code, d, L);
          return;
        }
        appendRest(line, d, 5, L);
        line.append("/>");
      }
      return;
    default:
      renderGenericShort(line, code, d, L);
      return;
  }
  if (!always && !inTime) return;
  if (L < needed) {
    renderGenericShort(line, code, d, L);
    return;
  }
  // Bytes the layout shows; bytes after them are kept in a rest attribute.
  size_t used = L;
  const char* close = "/>";
  switch (code) {
    case 17:
    case 18:
    case 19:
    case 20:
      line.append("    <a%d off=\"%.2f\" on=\"%.2f\"", code, floatBE(d), floatBE(d + 4));
      used = 8;
      break;
    case 21:
      line.append("    <a%d m0=\"%d\" m1=\"%d\" T=\"%.2f\"", code, readU16BE(d), readU16BE(d + 2), floatBE(d + 4));
      used = 8;
      break;
    case 22:
      line.append("    <a%d k=\"%.3f\" T=\"%.3f\"", code, floatBE(d), floatBE(d + 4));
      used = 8;
      break;
    case 24:
      line.append("    <a%d s=\"%d\" v=\"", code, L);
      appendHexBytes(line, d, L);
      line.append("\"");
      renderRegisterExtras(line, d, L);
      break;
    case 31:
    case 32:
    case 33:
    case 34:
    case 35: {
      int64_t v = static_cast<int32_t>(readU32BE(d));
      // Meters of manufacturer class 1 send sign and magnitude.
      if (L > 10 && d[10] == 1 && v < 0) v = -(v & 0x7FFFFFFF);
      line.append("    <a%d v=\"%d\" sn=\"%u\"", code, static_cast<int32_t>(v), readU32BE(d + 4));
      if (L > 8) line.append(" conf=\"%d\"", d[8]);
      if (L > 9) line.append(" dot=\"%d\"", d[9]);
      if (L > 10) line.append(" manuf=\"%d\"", d[10]);
      if (L > 11) line.append(" media=\"%d\"", d[11]);
      used = std::min<size_t>(L, 12);
      break;
    }
    case 36:
      line.append("    <a%d v=\"%.5f\" sn=\"%u\"", code, floatBE(d), readU32BE(d + 4));
      used = 8;
      break;
    case 38:
      line.append("    <a%d v=\"%f\"", code, doubleBE(d));
      used = 8;
      close = " />";
      break;
    case 48:
    case 49:
    case 50:
    case 51:
      line.append("    <a%d v1_pre=\"%u\" v1_post=\"%u\" v2_pre=\"%u\" v2_post=\"%u\"", code, readU32BE(d),
                  readU32BE(d + 4), readU32BE(d + 8), readU32BE(d + 12));
      used = 16;
      break;
    case 58:
      line.append("    <a%d qb=\"%.4f\" qm=\"%.4f\" z=\"%.4f\" t=\"%.2f\" p=\"%.4f\"", code, floatBE(d),
                  floatBE(d + 4), floatBE(d + 8), floatBE(d + 12), floatBE(d + 16));
      used = 20;
      break;
    case 59:
      line.append("    <a%d v0=\"%.2f\" v2=\"%.2f\" v3=\"%.2f\" v7=\"%.2f\"", code, floatBE(d), floatBE(d + 4),
                  floatBE(d + 8), floatBE(d + 12));
      used = 16;
      break;
    case 65:
      line.append("    <a%d s=\"%d\"", code, L);
      line.append((d[0] & 0x80) ? " last=\"1\"" : " last=\"0\"");
      line.append(" chunk_ix=\"%d\"", d[0] & 0x7F);
      line.append(" channel_id=\"%d\" ", d[1]);
      line.append(" v=\"");
      appendHexBytes(line, d + 2, L - 2);
      line.append("\"");
      break;
    default:
      return;
  }
  appendRest(line, d, used, L);
  line.append(close);
}

void Tflash_parser::renderLong(Tmy_string& line, const uint8_t* record, const uint8_t* d, size_t L) {
  const uint8_t code = record[0];
  switch (code) {
    case kFlashMeterIndex: {
      if (L < 12) break;
      line.append("    <a%d ", code);
      line.append(" media=\"%d\"", d[0]);
      line.append(" interval=\"%d\"", u16LE(d + 1));
      line.append(" date=\"%d", u16LE(d + 3));
      line.append("-%02d", d[5]);
      line.append("-%02d", d[6]);
      line.append("T%02d", d[7]);
      line.append(":%02d", d[8]);
      line.append(":%02d\"", d[9]);
      // The value count is cut to the values the record holds.
      const size_t n = std::min<size_t>(u16LE(d + 10), (L - 12) / 4);
      line.append(" values=\"");
      for (size_t k = 0; k < n; ++k) line.append(k == 0 ? "%08X" : ";%08X", readU32BE(d + 12 + 4 * k));
      line.append("\"");
      size_t at = 12 + 4 * n;
      const size_t comet = std::min<size_t>(16, L - at);
      line.append(" comet_snr=\"");
      appendDeviceText(line, d + at, comet);
      line.append("\"");
      at += comet;
      const size_t meter = std::min<size_t>(8, L - at);
      line.append(" meter_snr=\"");
      appendDeviceText(line, d + at, meter);
      line.append("\"");
      at += meter;
      line.append(at < L && d[at] == 'F' ? " error=\"0\"" : " error=\"1\"");
      appendRest(line, d, at + 1, L);
      line.append("/>");
      return;
    }
    case kFlashChannelData: {
      line.append("    <a%d s=\"%d\"", code, L);
      line.append(" channel_id=\"%d\"", d[0]);
      const uint8_t channel = d[0];
      if (channel >= 48 && channel <= 63) {
        line.append(" txt=\"");
        appendFrameCharacters(line, d + 1, L - 1);
        line.append("\"\r\n");
        line.append(" v=\"");
        appendHexBytes(line, d + 1, L - 1);
        line.append("\"");
      } else if (channel >= 64 && channel <= 95) {
        telegram_summary_text(line, d + 1, L - 1);
        line.append("          hexa=\"");
        appendHexBytes(line, d + 1, L - 1);
        line.append("\"");
      } else if (L > 1) {
        // Other channels have no layout; their bytes are kept all the same.
        line.append(" hexa=\"");
        appendHexBytes(line, d + 1, L - 1);
        line.append("\"");
      }
      line.append("/>");
      return;
    }
    case kFlashModeData:
    case kFlashModeDataCrc: {
      if (L < 3) break;
      const uint8_t mode = d[1];
      Tattribute_writer w(line);
      for (const char* name : {"s", "channel_id", "mode_id", "txt", "hexa", "crc", "crc_calculated", "error"}) {
        w.reserve(name);
      }
      line.append("    <a%d s=\"%d\"", code, L);
      line.append(" channel_id=\"%d\"", d[0]);
      line.append(" mode_id=\"%d\"", mode);
      if (mode != 11) {
        line.append(" txt=\"");
        appendFrameCharacters(line, d + 2, L - 3);
        line.append("\"\r\n");
      }
      line.append("          hexa=\"");
      appendHexBytes(line, d + 2, L - 3);
      line.append("\"");
      if (code == kFlashModeDataCrc) {
        line.append(" crc=\"%04X\"", u16LE(d + L - 2));
        line.append(" crc_calculated=\"%04X\"", crc16Modbus(record, L + 1));
      }
      line.append(d[2] == 'F' ? " error=\"0\"" : " error=\"1\"");
      if (mode == 10) renderGps(line, d + 2, L - 3);
      if (mode == 11) renderSensor(w, d + 2, L - 3, local_offset_);
      line.append("/>");
      return;
    }
    case kFlashMbusFrame: {
      if (L < 3) break;
      const uint8_t mode = d[1];
      line.append("    <a%d s=\"%d\"", code, L);
      line.append(" channel_id=\"%d\"", d[0]);
      line.append(" mode_id=\"%d\"", mode);
      line.append(d[L - 1] == 'F' ? " error=\"0\"" : " error=\"1\"");
      if (mode != 0) {
        if (L >= 13) line.append(" snr=\"%u\"", bcdToIntLE(d + 9));
        line.append(" txt=\"");
        appendFrameCharacters(line, d + 2, L - 3);
        line.append("\"\r\n");
        line.append("          hexa=\"");
        appendHexBytes(line, d + 2, L - 3);
        line.append("\"");
      } else {
        mbus_data frame;
        decode_mbus(frame, d + 2, L - 3);
        render_mbus(line, frame);
      }
      line.append("/>");
      return;
    }
    case kFlashSplitData: {
      if (L < 5) break;
      const uint8_t mode = d[1];
      line.append("    <a%d s=\"%d\"", code, L);
      line.append(" channel_id=\"%d\"", d[0]);
      line.append(" mode_id=\"%d\"", mode);
      line.append(" split_index=\"%d\"", d[2] & 0x7F);
      line.append((d[2] & 0x80) ? " last=\"1\"" : " last=\"0\"");
      if (mode != 11) {
        line.append(" txt=\"");
        appendFrameCharacters(line, d + 3, L - 5);
        line.append("\"\r\n");
      }
      line.append(" crc=\"%04X\"", u16LE(d + L - 2));
      line.append(" crc_calculated=\"%04X\"", crc16Modbus(record, L + 1));
      if (d[2] == 255) line.append(d[L - 3] == 'F' ? " error=\"0\"" : " error=\"1\"");
      line.append("          hexa=\"");
      appendHexBytes(line, d + 3, L - 5);
      line.append("\"");
      line.append("/>");
      return;
    }
    default:
      break;
  }
  renderGenericLong(line, code, d, L);
}
