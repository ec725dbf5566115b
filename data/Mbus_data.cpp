// M-Bus long frame decoding (variable data structure, CI 0x72).
#include "data/Mbus_data.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr size_t kFirstRecord = 19;  // records start after the 12-byte data header
constexpr int kMaxExtensions = 10;   // DIFE / VIFE bytes read per record at most
constexpr uint8_t kNegativeContributions = 0x3C;  // VIFE: accumulated from negative contributions only

// Data of one record.
struct Tfield {
  const uint8_t* p;  // first data byte
  size_t n;          // data bytes
};

// The data as a little-endian unsigned integer (at most 8 bytes used).
uint64_t asUnsigned(const Tfield& f) {
  uint64_t v = 0;
  for (size_t i = f.n < 8 ? f.n : 8; i > 0; --i) v = v << 8 | f.p[i - 1];
  return v;
}

// The data as packed BCD, least significant byte first; a nibble above 9
// counts as 9 (at most 8 bytes used).
uint64_t asBcd(const Tfield& f) {
  uint64_t v = 0;
  for (size_t i = f.n < 8 ? f.n : 8; i > 0; --i) {
    const unsigned hi = f.p[i - 1] >> 4;
    const unsigned lo = f.p[i - 1] & 0x0F;
    v = v * 10 + (hi > 9 ? 9 : hi);
    v = v * 10 + (lo > 9 ? 9 : lo);
  }
  return v;
}

// The data as a little-endian IEEE 754 single; 0 when fewer than 4 bytes.
double asFloat(const Tfield& f) {
  if (f.n < 4) return 0;
  const uint32_t raw = static_cast<uint32_t>(asUnsigned(Tfield{f.p, 4}));
  float value;
  std::memcpy(&value, &raw, sizeof value);
  return static_cast<double>(value);
}

std::string dateText(unsigned year, unsigned month, unsigned day) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u", year, month, day);
  return buffer;
}

// The calendar year of a date's year field. Meters send two-digit years:
// 81..99 are the years 1981..1999, every other value counts from 2000.
unsigned calendarYear(uint64_t field) {
  return static_cast<unsigned>(field >= 81 && field <= 99 ? 1900 + field : 2000 + field);
}

// Type G date (16 bits): day bits 0..4, month bits 8..11, year bits 5..7
// (low) and 12..15 (high).
std::string dateG(uint64_t v) {
  return dateText(calendarYear(((v >> 5) & 0x07) + 8 * ((v >> 12) & 0x0F)), (v >> 8) & 0x0F, v & 0x1F);
}

// Type F date and time (32 bits), the date part: day bits 16..20, month
// bits 24..27, year bits 21..23 (low) and 28..31 (high).
std::string dateF(uint64_t v) {
  return dateText(calendarYear(((v >> 21) & 0x07) + 8 * ((v >> 28) & 0x0F)), (v >> 24) & 0x0F, (v >> 16) & 0x1F);
}

// Bytes of the data field for the DIF's data field code, by the M-Bus data
// coding. lvar is the byte after the VIF chain (read only for code 0x0D,
// variable length). Returns false when the length cannot be told (reserved
// variable-length codes), which ends the walk.
bool dataLength(uint8_t dif, const uint8_t* lvar, size_t& length) {
  switch (dif & 0x0F) {
    case 0x0:
    case 0x8:
      length = 0;
      return true;
    case 0x1:
    case 0x9:
      length = 1;
      return true;
    case 0x2:
    case 0xA:
      length = 2;
      return true;
    case 0x3:
    case 0xB:
      length = 3;
      return true;
    case 0x4:
    case 0x5:
    case 0xC:
      length = 4;
      return true;
    case 0x6:
    case 0xE:
      length = 6;
      return true;
    case 0x7:
      length = 8;
      return true;
    case 0xD: {
      // The length byte counts, then the bytes it announces.
      if (lvar == nullptr) return false;
      const uint8_t l = *lvar;
      if (l < 0xC0) {
        length = 1 + l;  // text of l characters
      } else if (l < 0xF0) {
        length = 1 + (l & 0x0F);  // positive / negative BCD or binary of (l & 0x0F) bytes
      } else if (l <= 0xF4) {
        length = 1 + 4 * (l - 0xEC);  // binary of 4 * (l - 0xEC) bytes
      } else if (l == 0xF5) {
        length = 1 + 48;
      } else if (l == 0xF6) {
        length = 1 + 64;
      } else {
        return false;
      }
      return true;
    }
    default:
      return false;
  }
}

class Tdecoder {
 public:
  explicit Tdecoder(mbus_data& data) : data_(data) {}

  // Interprets one record. vife is its first VIFE (0 when the VIF has none).
  void interpret(size_t index, size_t position, size_t length, uint8_t dif, uint8_t vif, uint8_t vife,
                 const Tfield& f) {
    index_ = index;
    position_ = position;
    length_ = length;
    dif_ = dif;
    vif_ = vif;
    vife_ = vife;
    switch (vif) {
      case 0x03:
        if (dif == 0x04) energy(asUnsigned(f) * 0.001);
        break;
      case 0x06:
      case 0x07: {
        const double factor = vif == 0x06 ? 1 : 10;
        if (dif == 0x0C) energy(static_cast<double>(asBcd(f)) * factor);
        if (dif == 0x04) energy(static_cast<double>(asUnsigned(f)) * factor);
        break;
      }
      case 0x13:
      case 0x14:
      case 0x15:
      case 0x16: {
        static const double kFactor[] = {0.001, 0.01, 0.1, 1};
        const double factor = kFactor[vif - 0x13];
        if (dif == 0x04) volume(static_cast<double>(asUnsigned(f)) * factor);
        if (dif == 0x0C) volume(static_cast<double>(asBcd(f)) * factor);
        if (dif == 0x44 && (vif == 0x14 || vif == 0x15)) {
          data_.volume_storage1 = static_cast<double>(asUnsigned(f)) * factor;
          note("volume_storage1", data_.volume_storage1);
        }
        break;
      }
      case 0x22:
        if (dif == 0x03) {
          data_.operating_time = static_cast<uint32_t>(asUnsigned(f));
          note("operating_time", data_.operating_time);
        }
        break;
      case 0x2E:
        if (dif == 0x05) {
          data_.power = asFloat(f);
          line("power", data_.power);
        }
        break;
      case 0x3E:
        if (dif == 0x05) {
          data_.flow = asFloat(f);
          line("flow", data_.flow);
        }
        break;
      case 0x59:
        if (dif == 0x04) {
          data_.flow_temperature = static_cast<double>(asUnsigned(f)) * 0.01;
          line("flow_temperature", data_.flow_temperature);
        }
        break;
      case 0x5B:
        if (dif == 0x05) {
          data_.flow_temperature = asFloat(f);
          line("flow temperature", data_.flow_temperature);
        } else if (dif == 0x55) {
          data_.flow_temperature_storage = asFloat(f);
          note("flow_temperature_storage", data_.flow_temperature_storage);
        }
        break;
      case 0x5F:
        if (dif == 0x05) {
          data_.return_temperature = asFloat(f);
          line("return temperature", data_.return_temperature);
        } else if (dif == 0x55) {
          data_.return_temperature_storage = asFloat(f);
          note("return_temperature_storage", data_.return_temperature_storage);
        }
        break;
      case 0x63:
        if (dif == 0x05) {
          data_.temperature_difference = asFloat(f);
          note("temperature_difference", data_.temperature_difference);
        } else if (dif == 0x55) {
          data_.temperature_difference_storage = asFloat(f);
          note("temperature_difference_storage", data_.temperature_difference_storage);
        }
        break;
      case 0x6C:
        if (dif == 0x42) {
          data_.date1 = dateG(asUnsigned(f));
          noteDate("date1", data_.date1);
        } else if (dif == 0x82) {
          data_.date2 = dateG(asUnsigned(f));
          noteDate("date2", data_.date2);
        }
        break;
      case 0x6D:
        if (dif == 0x04) {
          data_.date1 = dateF(asUnsigned(f));
          noteDate("date1", data_.date1);
        }
        break;
      case 0x78:
        if (dif == 0x0C) {
          data_.serial_number = static_cast<uint32_t>(asBcd(f));
          text_.format(" { Position=%d, Length=%d :   SNR=%u} ", static_cast<int>(position_), static_cast<int>(length_),
                       data_.serial_number);
          data_.lines.emplace_back(text_.data(), text_.length());
          note("serial_number", data_.serial_number);
        }
        break;
      case 0x86:
        // With the VIFE 0x3C the register counts negative contributions
        // only (the cooling energy of a heat meter): another quantity.
        if ((vife & 0x7F) == kNegativeContributions) break;
        if (dif == 0x04) {
          energy(static_cast<double>(asUnsigned(f)) * 1000);
        } else if (dif == 0x84) {
          data_.energy_storage = static_cast<double>(asUnsigned(f)) * 1000;
          note("energy_storage", data_.energy_storage);
        }
        break;
      default:
        break;
    }
  }

 private:
  void energy(double value) {
    data_.energy = value;
    line("energy", value);
  }
  void volume(double value) {
    data_.volume = value;
    line("volume", value);
  }

  // Adds a decode line for the current record and records it.
  void line(const char* name, double value) {
    text_.format(" { Position=%d, Length=%d :   %s=%f} ", static_cast<int>(position_), static_cast<int>(length_),
                 name, value);
    data_.lines.emplace_back(text_.data(), text_.length());
    note(name, value);
  }

  // Records the current record's interpretation.
  void note(const char* quantity, double value) {
    mbus_record r;
    r.index = index_;
    r.position = position_;
    r.length = length_;
    r.dif = dif_;
    r.vif = vif_;
    r.vife = vife_;
    r.quantity = quantity;
    r.value = value;
    data_.records.push_back(std::move(r));
  }
  void noteDate(const char* quantity, const std::string& text) {
    note(quantity, 0);
    data_.records.back().text = text;
  }

  mbus_data& data_;
  Tmy_string text_;  // the line being written, its buffer kept from line to line
  size_t index_ = 0;
  size_t position_ = 0;
  size_t length_ = 0;
  uint8_t dif_ = 0;
  uint8_t vif_ = 0;
  uint8_t vife_ = 0;
};

// Walks the data records of a CI 0x72 frame whose header is complete. Reads
// stay below `end`, the end of the user data.
void walkRecords(mbus_data& data, size_t end) {
  const uint8_t* f = data.frame;
  const size_t limit = data.length > 3 ? data.length - 3 : 0;
  Tdecoder decoder(data);
  size_t pos = kFirstRecord;
  size_t index = 0;
  while (pos < limit && pos < end) {
    const size_t start = pos;
    const uint8_t dif = f[pos++];
    if (dif == 0x00 || dif == 0x2F) continue;  // empty DIF, idle filler
    // Special functions (manufacturer data follows, reserved codes): no
    // further standard records.
    if ((dif & 0x0F) == 0x0F) break;

    uint8_t last = dif;
    for (int k = 0; k < kMaxExtensions && (last & 0x80) != 0; ++k) {
      if (pos >= end) return;
      last = f[pos++];  // DIFE
    }

    if (pos >= end) return;
    const uint8_t vif = f[pos++];
    if ((vif & 0x7F) == 0x7C) {
      // Plain-text unit: its length byte and the text follow the VIF; with
      // the extension bit (0xFC) the VIFEs come after the text.
      if (pos >= end) return;
      const size_t textLength = f[pos++];
      if (textLength > end - pos) return;
      pos += textLength;
    }
    last = vif;
    uint8_t firstVife = 0;
    for (int k = 0; k < kMaxExtensions && (last & 0x80) != 0; ++k) {
      if (pos >= end) return;
      last = f[pos++];  // VIFE
      if (k == 0) firstVife = last;
    }

    size_t n = 0;
    if (!dataLength(dif, pos < end ? &f[pos] : nullptr, n)) return;
    if (n > end - pos) return;  // the record runs past the end of the frame
    const Tfield field{&f[pos], n};
    pos += n;
    decoder.interpret(index, start, pos - start, dif, vif, firstVife, field);
    ++index;
  }
}

}  // namespace

namespace {

// Characters a frame byte takes at most in a txt attribute ("&amp;").
constexpr size_t kMaxCharactersPerByte = 5;

// Writes n frame bytes as txt characters at out, which has room for
// kMaxCharactersPerByte * n characters; returns how many were written.
size_t frameCharacters(char* out, const uint8_t* p, size_t n) {
  char* at = out;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c < 0x20 || c > 0x7F) {
      *at++ = '.';
    } else if (c == '"') {
      *at++ = '\'';
    } else if (c == '&') {
      std::memcpy(at, "&amp;", 5);
      at += 5;
    } else if (c == '<') {
      std::memcpy(at, "&lt;", 4);
      at += 4;
    } else if (c == '>') {
      std::memcpy(at, "&gt;", 4);
      at += 4;
    } else {
      *at++ = static_cast<char>(c);
    }
  }
  return static_cast<size_t>(at - out);
}

// A text put together in place and appended to its string in one piece: a
// buffer whose room is fixed up front (on the stack when it is small), and
// writers that never go past that room. Should the room not be had, the
// text is cut to the stack buffer.
class Ttext_buffer {
 public:
  static constexpr size_t kLocalRoom = 2048;

  explicit Ttext_buffer(size_t room) : room_(room) {
    if (room > sizeof local_) {
      heap_.reset(new (std::nothrow) char[room]);
      if (heap_) {
        text_ = heap_.get();
      } else {
        room_ = sizeof local_;
      }
    }
  }
  Ttext_buffer(const Ttext_buffer&) = delete;
  Ttext_buffer& operator=(const Ttext_buffer&) = delete;

  void put(const char* s, size_t n) {
    if (n > room_ - used_) n = room_ - used_;
    std::memcpy(text_ + used_, s, n);
    used_ += n;
  }
  void put(const std::string& s) { put(s.data(), s.size()); }
  template <size_t N>
  void put(const char (&literal)[N]) {
    put(literal, N - 1);
  }
  void putDecimal(uint32_t v) {
    char digits[10];
    size_t k = sizeof digits;
    do {
      digits[--k] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    put(digits + k, sizeof digits - k);
  }
  void putCharacters(const uint8_t* p, size_t n) {
    if (n > (room_ - used_) / kMaxCharactersPerByte) n = (room_ - used_) / kMaxCharactersPerByte;
    used_ += frameCharacters(text_ + used_, p, n);
  }
  void putHex(const uint8_t* p, size_t n) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (n > (room_ - used_) / 2) n = (room_ - used_) / 2;
    char* at = text_ + used_;
    for (size_t i = 0; i < n; ++i) {
      *at++ = kHex[p[i] >> 4];
      *at++ = kHex[p[i] & 0x0F];
    }
    used_ += 2 * n;
  }

  // Appends the text to out.
  void appendTo(Tmy_string& out) const {
    if (used_ > 0) out.appendBytes(text_, static_cast<int64_t>(used_));
  }

 private:
  char local_[kLocalRoom];       // the room of a small text
  std::unique_ptr<char[]> heap_; // the room of a larger one
  char* text_ = local_;          // where the text is written
  size_t room_;                  // bytes it may take
  size_t used_ = 0;              // bytes written
};

}  // namespace

void appendFrameCharacters(Tmy_string& out, const uint8_t* p, size_t n) {
  if (p == nullptr || n == 0) return;
  // A long text goes in pieces that fit the stack buffer.
  constexpr size_t kPiece = Ttext_buffer::kLocalRoom / kMaxCharactersPerByte;
  out.reserve(out.length() + n);
  for (size_t at = 0; at < n; at += kPiece) {
    const size_t count = n - at < kPiece ? n - at : kPiece;
    Ttext_buffer text(kMaxCharactersPerByte * count);
    text.putCharacters(p + at, count);
    text.appendTo(out);
  }
}

void decode_mbus(mbus_data& data, const uint8_t* frame, size_t length) {
  data = mbus_data{};
  if (frame == nullptr) length = 0;
  if (length > kMbusMaxFrame) {
    data.beyond.assign(frame + kMbusMaxFrame, frame + length);
    length = kMbusMaxFrame;
  }
  if (length > 0) std::memcpy(data.frame, frame, length);
  data.length = length;

  const uint8_t* f = data.frame;
  if (length < 7 || f[0] != 0x68 || f[3] != 0x68 || f[1] != f[2]) {
    data.invalid = true;
    return;
  }
  if (f[6] != 0x72) return;  // no variable data records to decode

  // User data ends where the L-field says (C-field at byte 4 onwards), or
  // with the bytes given.
  size_t end = 4 + static_cast<size_t>(f[1]);
  if (end > length) end = length;
  if (end < kFirstRecord) {
    data.invalid = true;  // data header incomplete
    return;
  }
  uint8_t snr[4] = {f[7], f[8], f[9], f[10]};
  data.serial_number = static_cast<uint32_t>(asBcd(Tfield{snr, 4}));
  walkRecords(data, end);
}

void render_mbus(Tmy_string& out, const mbus_data& data) {
  const size_t n = data.length < kMbusMaxFrame ? data.length : kMbusMaxFrame;
  const size_t beyond = data.beyond.size();
  static constexpr char kFirstLine[] = "\r\n            decode = \"";
  static constexpr char kNextLine[] = "\r\n                     ,";
  // Room for the attribute names and quotes, the serial number, every byte
  // as up to 5 characters and 2 hex digits, and the decode lines.
  size_t room = 64 + (kMaxCharactersPerByte + 2) * (n + beyond);
  for (const std::string& line : data.lines) room += sizeof kFirstLine + line.size();
  Ttext_buffer text(room);
  text.put(" snr=\"");
  text.putDecimal(data.serial_number);
  text.put("\" txt=\"");
  text.putCharacters(data.frame, n);
  text.putCharacters(data.beyond.data(), beyond);
  text.put("\"\r\n          hexa=\"");
  text.putHex(data.frame, n);
  text.putHex(data.beyond.data(), beyond);
  text.put("\"");
  for (size_t i = 0; i < data.lines.size(); ++i) {
    if (i == 0) {
      text.put(kFirstLine);
    } else {
      text.put(kNextLine);
    }
    text.put(data.lines[i]);
  }
  if (!data.lines.empty()) text.put("\" ");
  text.appendTo(out);
}
