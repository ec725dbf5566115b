// Wireless M-Bus telegram summary and descrambling.
#include "data/Wm_bus.h"

#include <cmath>
#include <cstring>

#include "core/Lib_cpp.h"

namespace {

struct Tmanufacturer {
  uint16_t code;     // manufacturer code as sent in bytes 2..3
  const char* name;  // the name written into the measures file
};

const Tmanufacturer kManufacturers[] = {
    {1143, "ACTARIS"},     {1460, "AQUAMETRO"}, {4307, "DANFOS"},     {4517, "DIEHL"},
    {5522, "ELSTER"},      {5753, "EASY_METER"}, {7910, "DAV"},       {8996, "HYDROMETER"},
    {9874, "ITRON"},       {9879, "ITRON_W_FR"}, {11309, "KAMSTRUP"}, {12967, "LANDIS_GYR"},
    {19534, "IPERL"},      {11985, "KORVA"},     {27209, "ZENNER"},   {33357, "SCHLUMBERG"},
};

// Byte i of a buffer of n bytes, or 0 beyond it.
uint8_t byteAt(const uint8_t* p, size_t n, size_t i) { return (p != nullptr && i < n) ? p[i] : 0; }

// Four bytes from position i, zero-filled beyond n bytes.
void fourBytes(uint8_t out[4], const uint8_t* p, size_t n, size_t i) {
  for (size_t k = 0; k < 4; ++k) out[k] = byteAt(p, n, i + k);
}

// Four bytes from position i as a 32-bit number, first byte most significant.
uint32_t u32BE(const uint8_t* p, size_t n, size_t i) {
  uint8_t b[4];
  fourBytes(b, p, n, i);
  return readU32BE(b);
}

// Four bytes from position i as a 32-bit number, first byte least significant.
uint32_t u32LE(const uint8_t* p, size_t n, size_t i) {
  uint8_t b[4];
  fourBytes(b, p, n, i);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}

// Eight packed-BCD digits from position i, least significant byte first.
uint32_t bcdLE(const uint8_t* p, size_t n, size_t i) {
  uint8_t b[4];
  fourBytes(b, p, n, i);
  return bcdToIntLE(b);
}

// Bit 31 is the sign, the other 31 bits the magnitude.
double signedMagnitude(uint32_t raw) {
  const double magnitude = static_cast<double>(raw & 0x7FFFFFFFu);
  return (raw & 0x80000000u) != 0 ? -magnitude : magnitude;
}

// One value of our own probes' telegrams with CI 0xA6, by its type.
double valueA6(uint32_t raw, uint8_t type) {
  switch (type) {
    case 3:
    case 4:
    case 8:
      return signedMagnitude(raw) * 0.01;
    case 65:
      return static_cast<double>(raw);
    default: {
      float f;
      std::memcpy(&f, &raw, sizeof f);
      return static_cast<double>(f);
    }
  }
}

// CRC positions of the probes' scrambled area; they consume no keystream.
bool isScramblerCrcPosition(size_t i) {
  return i == 28 || i == 29 || i == 46 || i == 47 || i == 64 || i == 65 || i == 82 || i == 83;
}

// Bytes of the telegram used for the summary.
size_t summaryLength(const uint8_t* telegram, size_t count) {
  if (telegram == nullptr || count == 0) return 0;
  size_t n = wmbus_total_length(telegram[0]);
  if (n > count) n = count;
  if (n > kWmbusMaxTelegram) n = kWmbusMaxTelegram;
  return n;
}

}  // namespace

const char* wmbus_manufacturer_name(uint16_t code) {
  for (const Tmanufacturer& m : kManufacturers) {
    if (m.code == code) return m.name;
  }
  return "";
}

size_t wmbus_total_length(uint8_t l_field) {
  const size_t l = l_field;
  const size_t blocks = l > 9 ? (l - 9 + 15) / 16 : 0;
  return l + 3 + 2 * blocks;
}

void summarize_telegram(T_wm_bus_message& message, const uint8_t* telegram, size_t count) {
  message = T_wm_bus_message{};
  const size_t n = summaryLength(telegram, count);
  if (n > 0) std::memcpy(message.telegram, telegram, n);
  message.length = n;
  const uint8_t* t = message.telegram;

  message.ci = byteAt(t, n, 12);
  message.manufacturer = static_cast<uint16_t>(byteAt(t, n, 2) | byteAt(t, n, 3) << 8);
  message.manufacturer_name = wmbus_manufacturer_name(message.manufacturer);

  if (message.ci < 0x80) {
    message.oms = true;
    message.serial_number = bcdLE(t, n, 4);
    return;
  }
  message.oms = false;
  if (message.manufacturer != kWmbusOwnManufacturer) {
    // An extended link layer (CI 0x8C..0x8F) comes before a standard
    // application layer: the identification in bytes 4..7 is the serial
    // number. Other makers' own CI values carry it in bytes 6..9.
    const bool extendedLinkLayer = message.ci >= kWmbusFirstEllCi && message.ci <= kWmbusLastEllCi;
    message.serial_number = bcdLE(t, n, extendedLinkLayer ? 4 : 6);
    return;
  }

  // Our own probes: plain serial number, scrambled payload with two values.
  message.serial_number = u32LE(t, n, 6);
  descramble(message.descrambled, t, n);
  const uint8_t* d = message.descrambled;
  const uint32_t raw1 = u32BE(d, n, 18);
  const uint32_t raw2 = u32BE(d, n, 23);
  message.type1 = byteAt(d, n, 22);
  message.type2 = byteAt(d, n, 27);
  if (message.ci == 0xA6) {
    message.value1 = valueA6(raw1, message.type1);
    message.value2 = valueA6(raw2, message.type2);
  } else {
    // Byte 5 gives the decimal places: low nibble for value 1, high for value 2.
    const uint8_t e = byteAt(t, n, 5);
    message.value1 = signedMagnitude(raw1) / std::pow(10.0, e & 0x0F);
    message.value2 = signedMagnitude(raw2) / std::pow(10.0, e >> 4);
  }
}

void telegram_summary_text(Tmy_string& out, const uint8_t* telegram, size_t count) {
  if (telegram == nullptr) count = 0;
  T_wm_bus_message message;
  summarize_telegram(message, telegram, count);

  out.append(" manuf=\"%s\"", message.manufacturer_name);
  out.append(" SNR=\"%08u\"", message.serial_number);
  if (message.oms) {
    out.append(" OMS=\"true\" ");
  } else {
    out.append(" OMS=\"false\" ");
    out.append(" CI=\"%X\"", message.ci);
    if (message.manufacturer == kWmbusOwnManufacturer) {
      out.append("  media1=\"%d\" v1=\"%.2f\"", message.type1, message.value1);
      out.append("  media2=\"%d\" v2=\"%.2f\"", message.type2, message.value2);
    }
  }
  // A byte after the whole telegram is the receiver's signal strength. Bytes
  // beyond the 255 kept for the summary are telegram data, not a strength.
  if (count > 0 && count > wmbus_total_length(telegram[0])) {
    const double s = telegram[count - 1];
    out.append("  RSSI=\"%.0f%%\"", s * 100.0 / 255.0);
  }
}

int descramble(uint8_t* destination, const uint8_t* telegram, size_t length) {
  if (destination == nullptr) return 0;
  if (telegram == nullptr) length = 0;
  if (length > kWmbusMaxTelegram) length = kWmbusMaxTelegram;
  if (length > 0) std::memmove(destination, telegram, length);
  const uint8_t* t = destination;  // seed fields are read before any byte changes (position 17 on)

  const uint16_t manufacturer = static_cast<uint16_t>(byteAt(t, length, 2) | byteAt(t, length, 3) << 8);
  const uint8_t ci = byteAt(t, length, 12);
  int variant = 0;
  if (manufacturer == kWmbusOwnManufacturer) {
    variant = 3;
  } else if ((ci >= 0xB1 && ci <= 0xB3) || (ci >= 0xA1 && ci <= 0xA3 && manufacturer == 8996)) {
    variant = 2;
  } else if (ci >= 0xA1 && ci <= 0xA3) {
    variant = 1;
  }

  uint32_t s = variant == 2 ? 0x5A3C9E17u : 0x2F6B8D41u;
  s ^= u32BE(t, length, 2);
  s ^= u32BE(t, length, 6);
  if (ci != 0xA6 && ci != 0xA7) s ^= u32BE(t, length, 12);

  for (size_t i = 17; i < length; ++i) {
    if (isScramblerCrcPosition(i)) continue;
    uint8_t key = 0;
    for (int step = 0; step < 8; ++step) {
      const uint32_t b = ((s >> 1) ^ (s >> 2) ^ (s >> 11) ^ (s >> 31)) & 1u;
      s = (s << 1) | b;
      key = static_cast<uint8_t>(key << 1 | b);
    }
    destination[i] ^= key;
  }
  return variant;
}
