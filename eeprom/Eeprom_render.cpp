#include "eeprom/Eeprom_render.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/Lib_cpp.h"
#include "core/Log.h"

namespace {

// Lookups never look at an element starting at this offset or later.
constexpr size_t kFindLimit = 250;

void put(Tmy_string& out, const char* text) { out.appendBytes(text, 0); }

void put(Tmy_string& out, const std::string& text) {
  if (!text.empty()) out.appendBytes(text.data(), static_cast<int64_t>(text.size()));
}

// ---- Bytes of the image as attribute values ------------------------------------
//
// A document rendered from an image encodes back to the same bytes: every
// attribute value below reads back, through an XML parser and the
// configurer, as exactly the bytes it was made from. Where the usual
// attribute cannot carry a value, an extra one that the configurer reads
// back carries it (text_hex companions, data_hex, flags, threshold_hex ...).

// Length of the UTF-8 sequence at p (n bytes available) when it encodes a
// character XML 1.0 allows; 0 otherwise (control characters other than tab,
// line feed and carriage return, malformed or overlong sequences,
// surrogates, U+FFFE and U+FFFF).
size_t xmlCharLength(const uint8_t* p, size_t n) {
  const uint8_t b = p[0];
  if (b < 0x80) return b >= 0x20 || b == '\t' || b == '\n' || b == '\r' ? 1 : 0;
  size_t length;
  uint32_t c;
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (length > n) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
    c = c << 6 | (p[k] & 0x3F);
  }
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF || c == 0xFFFE || c == 0xFFFF) return 0;
  return length;
}

// True when the bytes are a text an XML document can hold.
bool isXmlText(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n;) {
    const size_t length = xmlCharLength(bytes + i, n - i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// An XML text as an attribute value: markup characters, and the white space
// a parser would otherwise turn into blanks, as references; the rest (UTF-8
// included) as it stands.
std::string xmlText(const uint8_t* bytes, size_t n) {
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    switch (bytes[i]) {
      case '"': text += "&quot;"; break;
      case '&': text += "&amp;"; break;
      case '\'': text += "&apos;"; break;
      case '<': text += "&lt;"; break;
      case '>': text += "&gt;"; break;
      case '\t': text += "&#9;"; break;
      case '\n': text += "&#10;"; break;
      case '\r': text += "&#13;"; break;
      default: text += static_cast<char>(bytes[i]);
    }
  }
  return text;
}

// Upper-case hex digits, two per byte.
std::string hexText(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

// `name="text"` for bytes that are an XML text, otherwise `name_hex="…"`
// with the bytes in hex.
std::string textAttribute(const char* name, const uint8_t* bytes, size_t n) {
  if (isXmlText(bytes, n)) return std::string(name) + "=\"" + xmlText(bytes, n) + "\"";
  return std::string(name) + "_hex=\"" + hexText(bytes, n) + "\"";
}

// The bits of the IEEE 754 single the configurer stores for a threshold
// text; false when it reads no number from the text.
bool encodedFloat(const char* text, uint32_t& bits) {
  double d = 0;
  if (std::strpbrk(text, "0123456789") == nullptr || parseDouble(text, d) || !std::isfinite(d)) return false;
  const float f = d > FLT_MAX ? HUGE_VALF : d < -FLT_MAX ? -HUGE_VALF : static_cast<float>(d);
  std::memcpy(&bits, &f, sizeof bits);
  return true;
}

// ` threshold="…" ` for a float threshold: "%f" as usual, more digits when
// "%f" would change the value; ` threshold_hex="…" ` with the 4 bytes for a
// value no decimal text gives (NaN, infinities).
std::string thresholdAttribute(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  for (const char* format : {"%f", "%.9g"}) {
    Tmy_string text;
    text.append(format, static_cast<double>(f));
    uint32_t back = 0;
    if (encodedFloat(text.c_str(), back) && back == bits) return std::string(" threshold=\"") + text.c_str() + "\" ";
  }
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", bits);
  return std::string(" threshold_hex=\"") + hex + "\" ";
}

// An IPv4 address of 4 bytes as dotted decimal text.
std::string ipv4Text(const uint8_t* d) {
  return std::to_string(d[0]) + "." + std::to_string(d[1]) + "." + std::to_string(d[2]) + "." +
         std::to_string(d[3]);
}

// The line of an element given by its data bytes alone.
void putDataHex(Tmy_string& out, const char* name, const uint8_t* d, size_t length) {
  out.append("\t\t\t\t <%s data_hex=\"", name);
  put(out, hexText(d, length));
  put(out, "\" />\n");
}

// ---- Value elements ---------------------------------------------------------------

const char* onOff(bool on) { return on ? "=\"on\" \n" : "=\"off\" \n"; }

void renderSysctrl(uint32_t value, Tmy_string& out) {
  const uint8_t b0 = static_cast<uint8_t>(value >> 24);
  const uint8_t b1 = static_cast<uint8_t>(value >> 16);
  const uint8_t b2 = static_cast<uint8_t>(value >> 8);
  const uint8_t b3 = static_cast<uint8_t>(value);
  struct Tflag {
    const char* name;
    uint8_t byte;
    uint8_t bit;
  };
  put(out, "\t\t\t\t <SYSCTRL \n");
  static const Tflag kAcquisition[] = {
      {"acq_enabled", 0, SYSCTRL0_ACQ_ENABLED},     {"acq_automatic", 0, SYSCTRL0_ACQ_AUTOMATIC},
      {"acq_dump", 0, SYSCTRL0_ACQ_DUMP},           {"acq_on_ring", 0, SYSCTRL0_ACQ_ON_RING},
      {"acq_fast_interval", 0, SYSCTRL0_ACQ_FAST_INTERVAL}, {"acq_sync", 1, SYSCTRL1_ACQ_SYNC},
  };
  static const Tflag kCommunication[] = {
      {"gsm_enabled", 1, SYSCTRL1_GSM_ENABLED},   {"gsm_call", 1, SYSCTRL1_GSM_CALL},
      {"gprs", 1, SYSCTRL1_GPRS},                 {"gprs_server", 1, SYSCTRL1_GPRS_SERVER},
      {"call_on_ring", 1, SYSCTRL1_CALL_ON_RING},
  };
  auto flag = [&](const Tflag& f) {
    out.append("\t\t\t\t\t %s%s", f.name, onOff(((f.byte == 0 ? b0 : b1) & f.bit) != 0));
  };
  for (const Tflag& f : kAcquisition) flag(f);
  const bool fast = (b0 & SYSCTRL0_FLASH_FAST) != 0;
  const bool none = (b0 & SYSCTRL0_FLASH_NONE) != 0;
  out.append("\t\t\t\t\t flash_store=\"%s\" \n", fast && none ? "-" : fast ? "fast" : none ? "off" : "on");
  for (const Tflag& f : kCommunication) flag(f);
  out.append("\t\t\t\t\t address=\"%d\" \n", b2);
  out.append("\t\t\t\t\t time_zone=\"%d\" \n", b3);
  // Bits no named attribute sets: the unnamed high bits, and both flash
  // storage bits together ("-" sets neither).
  uint8_t shown0 = SYSCTRL0_ACQ_ENABLED | SYSCTRL0_ACQ_AUTOMATIC | SYSCTRL0_ACQ_DUMP | SYSCTRL0_ACQ_ON_RING |
                   SYSCTRL0_ACQ_FAST_INTERVAL;
  if (!(fast && none)) shown0 |= SYSCTRL0_FLASH_FAST | SYSCTRL0_FLASH_NONE;
  const uint8_t shown1 = SYSCTRL1_GSM_ENABLED | SYSCTRL1_GSM_CALL | SYSCTRL1_GPRS | SYSCTRL1_GPRS_SERVER |
                         SYSCTRL1_CALL_ON_RING | SYSCTRL1_ACQ_SYNC;
  if ((b0 & ~shown0 & 0xFF) != 0) out.append("\t\t\t\t\t control_flags=\"%d\" \n", b0 & ~shown0 & 0xFF);
  if ((b1 & ~shown1 & 0xFF) != 0) out.append("\t\t\t\t\t communication_flags=\"%d\" \n", b1 & ~shown1 & 0xFF);
  put(out, "\t\t\t\t\t />\n");
}

// The 4 bytes of a PIN_CODE: its characters up to the first 0 byte when
// the rest are 0 and they are an XML text, else the bytes in hex.
void renderPin(const uint8_t* bytes, Tmy_string& out) {
  size_t n = 0;
  while (n < 4 && bytes[n] != 0) ++n;
  bool text = isXmlText(bytes, n);
  for (size_t i = n; i < 4; ++i) text = text && bytes[i] == 0;
  put(out, "\t\t\t\t <PIN_CODE          ");
  put(out, text ? "value=\"" + xmlText(bytes, n) + "\"" : "value_hex=\"" + hexText(bytes, 4) + "\"");
  put(out, "/>\n");
}

// Value elements shown as their number.
struct Tvalue_line {
  uint8_t code;
  const char* name;
};

const Tvalue_line kValueLines[] = {
    {EE_STATION_ID, "STATION_ID"},         {EE_ACQ_INTERVAL0, "ACQ_INTERVAL0"},
    {EE_GSM_INTERVAL, "GSM_INTERVAL"},     {EE_GSM_DURATION, "GSM_DURATION"},
    {EE_ACQ_INTERVAL1, "ACQ_INTERVAL1"},   {EE_GSM_SMS_DURATION, "GSM_SMS_DURATION"},
    {EE_GPRS_MAX_DATA_SIZE, "GPRS_MAX_DATA_SIZE"}, {EE_GSM_STEP, "GSM_STEP"},
    {EE_SECURITY_KEY_0, "SECURITY_KEY_0"}, {EE_SECURITY_KEY_2, "SECURITY_KEY_2"},
};

// Renders a value element; false for a code no element has.
bool renderValue(uint8_t code, const uint8_t* valueBytes, Tmy_string& out) {
  if (code == EE_PIN_CODE) {
    renderPin(valueBytes, out);
    return true;
  }
  const uint32_t value = readU32BE(valueBytes);
  if (code == EE_SYSCTRL) {
    renderSysctrl(value, out);
    return true;
  }
  for (const Tvalue_line& line : kValueLines) {
    if (line.code != code) continue;
    // The name in a column of 17 characters, as the configuration files
    // line them up; the value as a signed number, which reads back to the
    // same 4 bytes.
    std::string name = line.name;
    name.resize(std::max<size_t>(name.size(), 17), ' ');
    out.append("\t\t\t\t <%s value=\"%d\"/>\n", name.c_str(), value);
    return true;
  }
  return false;
}

// ---- Acquisition sequences ----------------------------------------------------------

// The operations of the 32-bit set as they are rendered.
enum class Top : uint8_t {
  kBytes,  // bytes no operation element gives back: OPERATION_BYTES
  kTimeout,
  kWait,
  kConfig32,
  kConfig32Var,
  kAction32,
  kConditionalAction32,
  kAcq32,
  kAcqText,
  kLoop,
  kEndLoop,
  kConditionalSms,
  kExec,
  kAcqStore,
  kEnd,  // the 0 byte that closes the sequence
};

// One operation of a sequence's data.
struct Top_token {
  size_t at = 0;          // offset of its first byte
  size_t length = 1;      // its bytes
  Top kind = Top::kBytes;  // how it is rendered
};

// The operation at offset i of the data (length bytes), with its length
// and whether its element gives back exactly its bytes.
Top_token readOperation(const uint8_t* d, size_t length, size_t i) {
  const uint8_t a = d[i];
  const size_t r = length - i - 1;  // bytes after a
  auto token = [i](size_t n, Top kind) { return Top_token{i, n, kind}; };
  if ((a & 0xF0) == SEQ_TIMEOUT) return token(1, Top::kTimeout);
  if (a >= SEQ_CONFIG32) return r >= 5 ? token(6, Top::kConfig32) : token(1, Top::kBytes);
  if (a == SEQ_CONFIG32_VAR) {
    if (r < 4) return token(1, Top::kBytes);
    return token(5, d[i + 1] == 0 && d[i + 2] <= 0x3F ? Top::kConfig32Var : Top::kBytes);
  }
  if ((a & 0xF0) == SEQ_ACTION32) return r >= 2 ? token(3, Top::kAction32) : token(1, Top::kBytes);
  if ((a & 0xF0) == SEQ_ACTION32_HIGH) {
    // A module of 0..15 in the high form would be written back in the low
    // form.
    if (r < 2) return token(1, Top::kBytes);
    return token(3, (d[i + 1] & 0xC0) != 0 ? Top::kAction32 : Top::kBytes);
  }
  if ((a & 0xE0) == SEQ_WAIT) return token(1, Top::kWait);
  if (a >= SEQ_ACQ32 && a <= 0x5F) {
    if (r < 2) return token(1, Top::kBytes);
    if ((d[i + 1] & SEQ_FLAG_THRESHOLD) == 0) return token(3, Top::kAcq32);
    // A threshold flag without its 4 bytes is no ACQ32 the configurer writes.
    return r >= 6 ? token(7, Top::kAcq32) : token(3, Top::kBytes);
  }
  if (a == SEQ_ACQ_TEXT) return r >= 1 ? token(2, d[i + 1] <= 0x0F ? Top::kAcqText : Top::kBytes) : token(1, Top::kBytes);
  if (a == SEQ_LOOP) return r >= 2 ? token(3, Top::kLoop) : token(1, Top::kBytes);
  if (a == SEQ_END_LOOP) return token(1, Top::kEndLoop);
  if ((a & 0xF0) == SEQ_CONDITIONAL_ACTION32) {
    return r >= 2 ? token(3, Top::kConditionalAction32) : token(1, Top::kBytes);
  }
  if (a == SEQ_CONDITIONAL_SMS) return token(1, Top::kConditionalSms);
  if ((a & 0xE0) == SEQ_EXEC) return token(1, Top::kExec);
  if ((a & 0xFC) == SEQ_ACQ_STORE) return token(1, Top::kAcqStore);
  if (a == SEQ_END) return token(1, Top::kEnd);
  return token(1, Top::kBytes);
}

void renderAcq32(const uint8_t* d, const Top_token& op, Tmy_string& out) {
  const uint8_t a = d[op.at];
  const uint8_t h = d[op.at + 1];
  const uint8_t c = d[op.at + 2];
  out.append("<ACQ32    module=\"%d\"  header=\"%d\"  channel=\"%d\" ", (a & 0x1F) + ((c & 0x80) != 0 ? 0x20 : 0),
             h & 0x3F, c & 0x7F);
  if (op.length == 7) {
    put(out, (h & SEQ_FLAG_LESS_THAN) != 0 ? " compare=\"lt\" " : " compare=\"ge\" ");
    // Integer-threshold headers carry an unsigned number, the others a
    // single-precision float.
    const uint32_t threshold = readU32BE(d + op.at + 3);
    if (eepromIntegerThresholdHeader(h)) {
      out.append(" threshold=\"%u\" ", threshold);
    } else {
      put(out, thresholdAttribute(threshold));
    }
  } else if ((h & SEQ_FLAG_LESS_THAN) != 0) {
    // The comparison flag is kept without a threshold too.
    put(out, " compare=\"lt\" ");
  }
  put(out, " /> \n");
}

// The operations of the 32-bit set, as XML elements: each one encodes back
// to exactly its bytes; bytes no operation element gives back are kept as
// OPERATION_BYTES. A LOOP holds the operations up to its matching end.
void renderOperations(const uint8_t* d, std::vector<Top_token>& ops, Tmy_string& out) {
  // Loops whose end is missing (and ends without a loop) are plain bytes.
  std::vector<size_t> open;
  for (size_t k = 0; k < ops.size(); ++k) {
    if (ops[k].kind == Top::kLoop) {
      open.push_back(k);
    } else if (ops[k].kind == Top::kEndLoop) {
      if (open.empty()) {
        ops[k].kind = Top::kBytes;
      } else {
        open.pop_back();
      }
    } else if (ops[k].kind == Top::kEnd) {
      ops[k].kind = Top::kBytes;  // a 0 byte before the sequence's last byte
    }
  }
  for (size_t k : open) ops[k].kind = Top::kBytes;

  size_t depth = 0;
  for (size_t k = 0; k < ops.size(); ++k) {
    const Top_token& op = ops[k];
    const uint8_t* p = d + op.at;
    if (op.kind == Top::kEndLoop) --depth;
    put(out, std::string(5 + depth, '\t') + " ");
    switch (op.kind) {
      case Top::kBytes: {
        size_t end = k;
        while (end + 1 < ops.size() && ops[end + 1].kind == Top::kBytes) ++end;
        const size_t n = ops[end].at + ops[end].length - op.at;
        out.append("<OPERATION_BYTES data_hex=\"%s\" /> \n", hexText(p, n));
        k = end;
        break;
      }
      case Top::kTimeout:
        out.append("<TIMEOUT  value=\"%d\" /> \n", p[0] & 0x0F);
        break;
      case Top::kWait:
        out.append("<WAIT     timeout=\"%d\" /> \n", p[0] & 0x1F);
        break;
      case Top::kConfig32:
        out.append("<CONFIG32 module=\"%d\"  parameter_number=\"%d\"  byte3=\"%d\"  byte2=\"%d\"  byte1=\"%d\"  "
                   "byte0=\"%d\" /> \n",
                   p[0] & 0x3F, p[1], p[2], p[3], p[4], p[5]);
        break;
      case Top::kConfig32Var:
        out.append("<CONFIG32_VAR module=\"%d\"  parameter_number=\"%d\"  variable_number=\"%d\"  /> \n", p[2], p[3],
                   p[4]);
        break;
      case Top::kAction32:
        if ((p[0] & 0xF0) == SEQ_ACTION32) {
          out.append("<ACTION32 module=\"%d\"  and=\"%d\"  or=\"%d\" /> \n", p[0] & 0x0F, p[1], p[2]);
        } else {
          out.append("<ACTION32 module=\"%d\"  and=\"%d\"  or=\"%d\" /> \n", (p[0] & 0x0F) + ((p[1] >> 2) & 0x30),
                     p[1] & 0x3F, p[2]);
        }
        break;
      case Top::kConditionalAction32:
        out.append("<CONDITIONAL_ACTION32 module=\"%d\"  and=\"%d\"  or=\"%d\" /> \n", p[0] & 0x0F, p[1], p[2]);
        break;
      case Top::kAcq32:
        renderAcq32(d, op, out);
        break;
      case Top::kAcqText:
        out.append("<ACQ_TEXT index=\"%d\" /> \n", p[1]);
        break;
      case Top::kLoop:
        out.append("<LOOP     counter=\"%d\" > \n", readU16BE(p + 1));
        ++depth;
        break;
      case Top::kEndLoop:
        put(out, "</LOOP> \n");
        break;
      case Top::kConditionalSms:
        put(out, "<CONDITIONAL_SMS /> \n");
        break;
      case Top::kExec:
        out.append("<EXEC     v=\"%d\" /> \n", p[0] & 0x1F);
        break;
      case Top::kAcqStore:
        out.append("<ACQ_STORE v=\"%d\" /> \n", p[0] & 0x03);
        break;
      case Top::kEnd:
        break;
    }
  }
}

void renderSequence(uint8_t code, const uint8_t* d, size_t length, Tmy_string& out) {
  std::vector<Top_token> ops;
  for (size_t i = 0; i < length;) {
    ops.push_back(readOperation(d, length, i));
    i += ops.back().length;
  }
  // The configurer closes a sequence with a 0 byte; one read without it
  // says so, so that writing it back adds none.
  const bool closed = !ops.empty() && ops.back().kind == Top::kEnd;
  if (closed) ops.pop_back();
  out.append("\t\t\t\t <ACQUISITION_SEQUENCE value=\"%d\" %s> \n", code - EE_SEQUENCE_0,
             closed ? "" : "terminator=\"none\" ");
  renderOperations(d, ops, out);
  put(out, "\t\t\t\t </ACQUISITION_SEQUENCE> \n");
}

// ---- Block elements ----------------------------------------------------------------

// Text elements: the characters of `value`.
struct Ttext_element {
  uint8_t code;
  const char* name;
};

const Ttext_element kTextElements[] = {
    {EE_SMS_NUMBER, "SMS_NUMBER"},           {EE_PHONE_NUMBER, "PHONE_NUMBER"},
    {EE_SMS_TEXT_ACQ, "SMS_TEXT_ACQ"},       {EE_SMS_TEXT_EOL, "SMS_TEXT_EOL"},
    {EE_SMS_NUMBER_1, "SMS_NUMBER_1"},       {EE_SMS_NUMBER_1 + 1, "SMS_NUMBER_2"},
    {EE_SMS_NUMBER_1 + 2, "SMS_NUMBER_3"},   {EE_SMS_NUMBER_1 + 3, "SMS_NUMBER_4"},
    {EE_SMS_NUMBER_1 + 4, "SMS_NUMBER_5"},   {EE_SMS_NUMBER_1 + 5, "SMS_NUMBER_6"},
    {EE_SMS_NUMBER_1 + 6, "SMS_NUMBER_7"},   {EE_SMS_TEXT_1, "SMS_TEXT_1"},
    {EE_SMS_TEXT_1 + 1, "SMS_TEXT_2"},       {EE_SMS_TEXT_1 + 2, "SMS_TEXT_3"},
    {EE_SMS_TEXT_1 + 3, "SMS_TEXT_4"},       {EE_HTTP_URL, "HTTP_URL"},
    {EE_USERNAME, "USERNAME"},               {EE_PASSWORD, "PASSWORD"},
    {EE_GPRS_APN_USERNAME, "GPRS_APN_USERNAME"}, {EE_GPRS_APN_PASSWORD, "GPRS_APN_PASSWORD"},
    {EE_GPRS_APN_NAME, "GPRS_APN_NAME"},
};

const char* textElementName(uint8_t code) {
  for (const Ttext_element& e : kTextElements) {
    if (e.code == code) return e.name;
  }
  return nullptr;
}

// Each renderer below returns false, writing nothing, when its attributes
// cannot give back the element's bytes; the element is then rendered with
// data_hex.

bool renderSnrText(const uint8_t* d, size_t length, Tmy_string& out) {
  // The configurer writes at least the index and at most 30 data bytes.
  if (length == 0 || length > 30) return false;
  out.append("\t\t\t\t <SNR_TEXT index=\"%d\" ", d[0]);
  if (length >= 2) {
    put(out, " hexa=\"");
    put(out, hexText(d + 1, length - 1));
    put(out, "\" />\n");
  } else {
    put(out, " />\n");
  }
  return true;
}

bool renderSystemConfig(const uint8_t* d, size_t length, Tmy_string& out) {
  // Byte 3 holds the credit check bit and the monitor bits 4..7 only.
  if (length > 6 || (length > 3 && (d[3] & 0x0E) != 0)) return false;
  put(out, "\t\t\t\t <SYSTEM_CONFIG");
  if (length > 0) out.append(" data0=\"%d\"", d[0]);
  if (length > 1) out.append(" acq_number=\"%d\"", d[1]);
  if (length > 2) out.append(" gsm_number=\"%d\"", d[2]);
  if (length > 3) out.append(" gsm_credit_check=\"%d\" next_monitor=\"%d\"", d[3] & 0x01, d[3] & 0xF0);
  if (length > 4) out.append(" pulse_polarity=\"%d\"", d[4]);
  if (length > 5) out.append(" pulse_pullup=\"%d\"", d[5]);
  put(out, " />\n");
  return true;
}

bool renderKey(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length == 16) {
    put(out, "\t\t\t\t <APPKEY  value_hex=\"" + hexText(d, 16) + "\" />\n");
    return true;
  }
  if (length == 7) {
    out.append("\t\t\t\t <TASK_CONFIGURATION mode=\"%d\" address=\"%u\" register=\"%d\" />\n", d[0], readU32BE(d + 1),
               readU16BE(d + 5));
    return true;
  }
  return false;
}

const char* radioControlWord(unsigned code) {
  static const char* const kWords[] = {"wmbust1", "lrw12", "lrw11", "lrw10", "lrw9", "lrl12", "lrl11", "lrl10"};
  if (code < 8) return kWords[code];
  if (code == 14) return "wbusl1";
  if (code == 15) return "lrwadr";
  return nullptr;
}

bool renderComConfig(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length > 8) return false;
  auto present = [&](size_t k) { return k < length && d[k] != 0; };
  // The length the configurer gives the attributes shown: one past the
  // highest offset they set.
  size_t encodedLength = 0;
  put(out, "\t\t\t\t <COM_CONFIG \n");
  if (present(0)) {
    static const char* const kAuthentication[] = {"none", "PAP", "CHAP", ""};
    out.append("\t\t\t\t\t\t\t authentication=\"%s\"\n", kAuthentication[d[0] & 3]);
    out.append("\t\t\t\t\t\t\t use_apn_in_4g=\"%d\"\n", (d[0] & 4) != 0 ? 1 : 0);
    // Bits 3..7, and both authentication bits together, have no name.
    const unsigned unshown = (d[0] & 0xF8u) | ((d[0] & 3) == 3 ? 3u : 0u);
    if (unshown != 0) out.append("\t\t\t\t\t\t\t authentication_flags=\"%d\"\n", unshown);
    encodedLength = 1;
  }
  static const char* const kNumbers[] = {nullptr, "gsm_interval_random", "dot", "media1", "media2"};
  for (size_t k = 1; k <= 4; ++k) {
    if (!present(k)) continue;
    out.append("\t\t\t\t\t\t\t %s=\"%d\"\n", kNumbers[k], d[k]);
    encodedLength = k + 1;
  }
  if (present(5)) {
    const uint8_t option = d[5];
    put(out, (option & 0x01) != 0 ? "\t\t\t\t\t\t\t option_freq=\"1\" \n" : "\t\t\t\t\t\t\t option_freq=\"0\" \n");
    out.append("\t\t\t\t\t\t\t option_gain=\"%d\" \n", (option >> 1) & 3);
    put(out, (option & 0x08) != 0 ? "\t\t\t\t\t\t\t option_radio_otaa=\"1\" \n"
                                  : "\t\t\t\t\t\t\t option_radio_otaa=\"0\" \n");
    if (const char* word = radioControlWord(option >> 4)) {
      out.append("\t\t\t\t\t\t\t option_radio_control=\"%s\" \n", word);
    } else {
      out.append("\t\t\t\t\t\t\t option_radio_control_code=\"%d\" \n", option >> 4);
    }
    encodedLength = 6;
  }
  if (present(6)) {
    out.append("\t\t\t\t\t\t\t device_type=\"%d\"\n", d[6]);
    encodedLength = 7;
  }
  if (present(7)) {
    out.append("\t\t\t\t\t\t\t ext_config=\"%d\"\n", d[7]);
    encodedLength = 8;
  }
  // Trailing zero bytes show in no attribute.
  if (encodedLength != length) out.append("\t\t\t\t\t\t\t length=\"%d\"\n", length);
  put(out, "\t\t\t\t\t/>\n");
  return true;
}

bool renderObisFilter(const uint8_t* d, size_t length, Tmy_string& out) {
  if ((length - 2) % 6 != 0) return false;
  for (size_t k = 2; k < length; k += 6) {
    const uint8_t flags = d[k + 1];
    const size_t count = (flags & 3u) + 1;
    // Only the integer flag and the count of code numbers have names, and
    // the numbers beyond the count are 0.
    if ((flags & ~0x43u) != 0) return false;
    for (size_t n = count; n < 4; ++n) {
      if (d[k + 2 + n] != 0) return false;
    }
  }
  out.append("\t\t\t\t <OBIS_FILTER index=\"%d\" >\n", d[1]);
  for (size_t k = 2; k < length; k += 6) {
    const uint8_t flags = d[k + 1];
    std::string code;
    for (size_t n = 0; n < (flags & 3u) + 1; ++n) code += (n > 0 ? "." : "") + std::to_string(d[k + 2 + n]);
    out.append("\t\t\t\t\t <OBIS_ITEM header=\"%d\" %scode=\"%s\" />\n", d[k], (flags & 0x40) != 0 ? "type=\"integer\" " : "",
               code);
  }
  put(out, "\t\t\t\t </OBIS_FILTER>\n");
  return true;
}

bool renderMbusFilter(const uint8_t* d, size_t length, Tmy_string& out) {
  if ((length - 2) % 4 != 0) return false;
  out.append("\t\t\t\t <M_BUS_FILTER index=\"%d\" >\n", d[1]);
  for (size_t k = 2; k + 4 <= length; k += 4) {
    out.append("\t\t\t\t\t <FILTER_BLOCK header=\"%d\" position=\"%d\" length=\"%d\"  conversion_type=\"%d\"", d[k],
               d[k + 1], d[k + 2], d[k + 3]);
    // The configurer leaves out blocks of length 0 unless told to keep one.
    put(out, d[k + 2] == 0 ? " keep_empty=\"1\" />\n" : " />\n");
  }
  put(out, "\t\t\t\t </M_BUS_FILTER>\n");
  return true;
}

bool renderVifFilter(const uint8_t* d, size_t length, Tmy_string& out) {
  if ((length - 2) % 5 != 0) return false;
  for (size_t k = 2; k < length; k += 5) {
    if ((d[k + 3] & ~0x01u) != 0) return false;  // option flags other than change_mode_on_change
  }
  out.append("\t\t\t\t <VIF_FILTER index=\"%d\" >\n", d[1]);
  for (size_t k = 2; k < length; k += 5) {
    out.append("\t\t\t\t\t <FILTER_BLOCK_VIF header=\"%d\" vif_hex=\"%04x\" option=\"%d\"", d[k], readU16BE(d + k + 1),
               d[k + 4]);
    // The option flags and a conversion type other than the default are
    // shown too, so that the rendered filter encodes back to the same
    // bytes.
    if ((d[k + 3] & 0x01) != 0) put(out, " change_mode_on_change=\"1\"");
    if (d[k + 4] != 255) out.append(" conversion_type=\"%d\"", d[k + 4]);
    put(out, " />\n");
  }
  put(out, "\t\t\t\t </VIF_FILTER>\n");
  return true;
}

void renderFilter(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length == 0) {
    put(out, "\t\t\t\t <DATA_FILTER /> \n");
    return;
  }
  bool shown = false;
  if (length >= 2) {
    switch (d[0]) {
      case EE_FILTER_OBIS: shown = renderObisFilter(d, length, out); break;
      case EE_FILTER_MBUS: shown = renderMbusFilter(d, length, out); break;
      case EE_FILTER_VIF: shown = renderVifFilter(d, length, out); break;
      default: break;
    }
  }
  if (!shown) putDataHex(out, "DATA_FILTER", d, length);
}

void putHexAttribute(Tmy_string& out, const char* name, const uint8_t* bytes, size_t n) {
  out.append("\t\t\t\t\t\t\t %s=\"", name);
  put(out, hexText(bytes, n));
  put(out, "\"\n");
}

bool renderRadioConfig(const uint8_t* d, size_t length, Tmy_string& out) {
  // The configurer writes these lengths only.
  if (length != RADIO_LENGTH_BASE && length != RADIO_LENGTH_APPEUI && length != RADIO_LENGTH_NWKSKEY &&
      length != RADIO_LENGTH_APPSKEY) {
    return false;
  }
  // The last byte of the shortest form belongs to the key area, which no
  // attribute shows at that length.
  if (length == RADIO_LENGTH_BASE && d[9] != 0) return false;
  put(out, "\t\t\t\t <RADIO_CONFIG \n");
  const uint8_t config = d[0];
  static const char* const kPostpone[] = {"\t\t\t\t\t\t\t ack_postpone=\"none\" \n",
                                          "\t\t\t\t\t\t\t ack_postpone=\"day\" \n",
                                          "\t\t\t\t\t\t\t ack_postpone=\"acq\" \n", nullptr};
  if (const char* line = kPostpone[config & 3]) put(out, line);
  put(out, (config & RADIO_BLOCK_TIME_SYNC) != 0 ? "\t\t\t\t\t\t\t block_time_sync=\"1\" \n"
                                                 : "\t\t\t\t\t\t\t block_time_sync=\"0\" \n");
  put(out, (config & RADIO_SEND_CONFIRMED) != 0 ? "\t\t\t\t\t\t\t send_confirmed=\"1\" \n"
                                                : "\t\t\t\t\t\t\t send_confirmed=\"0\" \n");
  // Bits of the configuration byte that the lines above do not show.
  uint8_t shown = RADIO_BLOCK_TIME_SYNC | RADIO_SEND_CONFIRMED;
  if ((config & 3) != 3) shown |= 3;
  if ((config & ~shown & 0xFF) != 0) out.append("\t\t\t\t\t\t\t config=\"%d\"\n", config & ~shown & 0xFF);
  putHexAttribute(out, "netid_hex", d + 1, 4);
  putHexAttribute(out, "devaddr_hex", d + 5, 4);
  if (length > 24) {
    putHexAttribute(out, "nwkskey_hex", d + 9, 16);
  } else if (length > 16) {
    putHexAttribute(out, "appeui_hex", d + 9, 8);
  }
  if (length > 40) putHexAttribute(out, "appskey_hex", d + 25, 16);
  put(out, "\t\t\t\t\t/>\n");
  return true;
}

bool renderAlarmInput(uint8_t code, const uint8_t* d, size_t length, Tmy_string& out) {
  if (length != 7) return false;
  static const char* const kNumbers[] = {"SMS_NUMBER",   "SMS_NUMBER_1", "SMS_NUMBER_2", "SMS_NUMBER_3",
                                         "SMS_NUMBER_4", "SMS_NUMBER_5", "SMS_NUMBER_6", "SMS_NUMBER_7"};
  const char* number = nullptr;
  if (d[4] == EE_SMS_NUMBER) number = kNumbers[0];
  if (d[4] >= EE_SMS_NUMBER_1 && d[4] < EE_SMS_NUMBER_1 + 7) number = kNumbers[d[4] - EE_SMS_NUMBER_1 + 1];
  const char* text = nullptr;
  if (d[5] == EE_SMS_TEXT_ACQ) text = "SMS_TEXT_ACQ";
  if (d[5] == EE_SMS_TEXT_EOL) text = "SMS_TEXT_EOL";
  if (d[5] >= EE_SMS_TEXT_1 && d[5] < EE_SMS_TEXT_1 + 4) text = textElementName(d[5]);
  // Only the named codes and flags are written by the configurer.
  if ((d[4] != 0 && number == nullptr) || (d[5] != 0 && text == nullptr) || (d[6] & 0xF0) != 0) return false;
  static const char* const kUnits[] = {"", " timeout_unit=\"min\"", " timeout_unit=\"hour\"", " timeout_unit=\"day\""};
  out.append("\t\t\t\t <ALARM_INPUT value=\"%d\" polarity=\"%d\" enable=\"%d\" timeout=\"%d\"%s", code - EE_ALARM_INPUT_0,
             ~(d[0] >> 4) & 0x0F, d[0] & 0x0F, d[1] & 0x3F, kUnits[d[1] >> 6]);
  out.append(" start_and=\"%d\" start_or=\"%d\" end_and=\"%d\" end_or=\"%d\"", d[2] >> 4, d[2] & 0x0F, d[3] >> 4,
             d[3] & 0x0F);
  if (number != nullptr) out.append(" second_sms_number=\"%s\"", number);
  if (text != nullptr) out.append(" sms_text=\"%s\"", text);
  out.append(" go_fast=\"%d\" start_acq=\"%d\" start_acq2=\"%d\" start_gsm=\"%d\" />\n", d[6] & 1, (d[6] >> 1) & 1,
             (d[6] >> 2) & 1, (d[6] >> 3) & 1);
  return true;
}

bool renderEthernetIp(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length != 20) return false;
  out.append("\t\t\t\t <ETHERNET_IP fixed_ip=\"%s\" mask=\"%s\" gateway=\"%s\" mscp_port=\"%d\" dns=\"%s\""
             " modbus_port=\"%d\" />\n",
             ipv4Text(d), ipv4Text(d + 4), ipv4Text(d + 8), readU16BE(d + 12), ipv4Text(d + 14), readU16BE(d + 18));
  return true;
}

bool renderServerIp(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length != 4) return false;
  out.append("\t\t\t\t <SERVER_IP value=\"%s\" />\n", ipv4Text(d));
  return true;
}

bool renderSmsTextFormat(const uint8_t* d, size_t length, Tmy_string& out) {
  static const char* const kFormats[] = {"float0_1", "float0_1000", "int_1"};
  if (length < 3 || length > 3 + 249 || d[0] > 0x0F || d[1] > 2 || d[2] != 0) return false;
  out.append("\t\t\t\t <SMS_TEXT_FORMAT index=\"%d\" format=\"%s\" ", d[0], kFormats[d[1]]);
  put(out, textAttribute("value", d + 3, length - 3) + " />\n");
  return true;
}

bool renderString(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length < 1 || length > 1 + 249) return false;
  out.append("\t\t\t\t <STRING index=\"%d\" ", d[0]);
  put(out, textAttribute("value", d + 1, length - 1) + " />\n");
  return true;
}

bool renderGprsTcp(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length < 5 || length > 5 + 250) return false;
  out.append("\t\t\t\t <GPRS_TCP ip=\"%s\" port=\"%d\" ", ipv4Text(d), d[4]);
  put(out, textAttribute("server", d + 5, length - 5) + " />\n");
  return true;
}

bool renderHttpHost(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length < 1) return false;
  put(out, "<HTTP_HOST " + textAttribute("host", d + 1, length - 1));
  out.append(" port=\"%d\"/>\n", d[0]);
  return true;
}

bool renderSnrList(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length % 4 != 0) return false;
  put(out, "\t\t\t\t <SNR_LIST>\n");
  for (size_t k = 0; k < length; k += 4) {
    const uint32_t word = readU32BE(d + k);
    bool bcd = true;
    for (int shift = 0; shift < 32; shift += 4) bcd = bcd && ((word >> shift) & 0x0F) <= 9;
    // Serial numbers (BCD digits) read best as digits.
    if (bcd) {
      out.append("\t\t\t\t\t <WORD int2bcd=\"%08X\" />\n", word);
    } else {
      out.append("\t\t\t\t\t <WORD integer=\"%u\" />\n", word);
    }
  }
  put(out, "\t\t\t\t </SNR_LIST>\n");
  return true;
}

bool renderThresholdList(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length % 10 != 0) return false;
  put(out, "\t\t\t\t <SNR_VALUE_THRESHOLD_LIST>\n");
  for (size_t k = 0; k < length; k += 10) {
    out.append("\t\t\t\t\t <SNR_VALUE_THRESHOLD compare=\"%s\" manufacturer=\"%d\" snr=\"%u\" media=\"%d\"",
               (d[k] & 0x80) != 0 ? "lt" : "ge", d[k] & 0x7F, readU32BE(d + k + 1), d[k + 5]);
    put(out, thresholdAttribute(readU32BE(d + k + 6)) + "/>\n");
  }
  put(out, "\t\t\t\t </SNR_VALUE_THRESHOLD_LIST>\n");
  return true;
}

bool renderSecurityConfig(const uint8_t* d, size_t length, Tmy_string& out) {
  static const char* const kAuthentication[] = {"PIN", "secret32", "challenge32", "none"};
  static const char* const kEncryption[] = {"none", "prng32"};
  if (length != 5 || d[0] > 3 || d[1] > 1) return false;
  out.append("\t\t\t\t <SECURITY_CONFIG authentication_mode=\"%s\" encryption_mode=\"%s\" challenge_validity=\"%d\""
             " authentication_duration=\"%d\" />\n",
             kAuthentication[d[0]], kEncryption[d[1]], d[2], readU16BE(d + 3));
  return true;
}

// Renders a block element; false for a code no element has.
bool renderBlock(uint8_t code, const uint8_t* d, size_t length, Tmy_string& out) {
  if (const char* name = textElementName(code)) {
    out.append("\t\t\t\t <%s ", name);
    put(out, textAttribute("value", d, length) + " />\n");
    return true;
  }
  const char* name = nullptr;  // the element, when its attributes cannot give back its bytes
  switch (code) {
    case EE_SNR_TEXT:
      if (!renderSnrText(d, length, out)) name = "SNR_TEXT";
      break;
    case EE_SYSTEM_CONFIG:
      if (!renderSystemConfig(d, length, out)) name = "SYSTEM_CONFIG";
      break;
    case EE_SEQUENCE_0:
    case EE_SEQUENCE_1:
    case EE_SEQUENCE_2:
      renderSequence(code, d, length, out);
      break;
    case EE_SNR_VALUE_THRESHOLD_LIST:
      if (!renderThresholdList(d, length, out)) name = "SNR_VALUE_THRESHOLD_LIST";
      break;
    case EE_KEY:
      if (!renderKey(d, length, out)) name = "APPKEY";
      break;
    case EE_COM_CONFIG:
      if (!renderComConfig(d, length, out)) name = "COM_CONFIG";
      break;
    case EE_FILTER:
      renderFilter(d, length, out);
      break;
    case EE_RADIO_CONFIG:
      if (!renderRadioConfig(d, length, out)) name = "RADIO_CONFIG";
      break;
    case EE_ALARM_INPUT_0:
    case EE_ALARM_INPUT_0 + 1:
    case EE_ALARM_INPUT_0 + 2:
    case EE_ALARM_INPUT_0 + 3:
      if (!renderAlarmInput(code, d, length, out)) {
        // The input number is the code's; the data as it stands.
        out.append("\t\t\t\t <ALARM_INPUT value=\"%d\" data_hex=\"%s\" />\n", code - EE_ALARM_INPUT_0,
                   hexText(d, length));
      }
      break;
    case EE_ETHERNET_IP:
      if (!renderEthernetIp(d, length, out)) name = "ETHERNET_IP";
      break;
    case EE_SERVER_IP:
      if (!renderServerIp(d, length, out)) name = "SERVER_IP";
      break;
    case EE_SMS_TEXT_FORMAT:
      if (!renderSmsTextFormat(d, length, out)) name = "SMS_TEXT_FORMAT";
      break;
    case EE_STRING:
      if (!renderString(d, length, out)) name = "STRING";
      break;
    case EE_GPRS_TCP:
      if (!renderGprsTcp(d, length, out)) name = "GPRS_TCP";
      break;
    case EE_HTTP_HOST:
      if (!renderHttpHost(d, length, out)) name = "HTTP_HOST";
      break;
    case EE_SNR_LIST:
      if (!renderSnrList(d, length, out)) name = "SNR_LIST";
      break;
    case EE_SECURITY_CONFIG:
      if (!renderSecurityConfig(d, length, out)) name = "SECURITY_CONFIG";
      break;
    default:
      return false;
  }
  if (name != nullptr) putDataHex(out, name, d, length);
  return true;
}

// The data of the block element `code` of a page, cut to the page.
struct Tblock {
  const uint8_t* data = nullptr;  // first data byte
  size_t length = 0;              // data bytes inside the page
};

bool findBlock(const Teeprom_configurer& image, unsigned page, uint8_t code, Tblock& block) {
  const uint8_t position = find_element(image, page, code);
  if (position == 255) return false;
  const uint8_t* bytes = image.page_bytes(page);
  block.data = bytes + position + 2;
  block.length = std::min<size_t>(bytes[position + 1], EEPROM_PAGE_SIZE - (position + 2u));
  return true;
}

// Length of the 32-bit sequence operation starting with a (b is the byte
// after it, when there is one).
size_t operationLength(uint8_t a, uint8_t b) {
  if (a == SEQ_ACQ_TEXT) return 2;
  if (a == SEQ_CONFIG32_VAR) return 5;
  if (a == SEQ_LOOP) return 3;
  if (a >= SEQ_ACQ32 && a <= 0x5F) return (b & SEQ_FLAG_THRESHOLD) != 0 ? 7 : 3;
  if (a >= SEQ_ACTION32 && a <= 0x7F) return 3;
  if ((a & 0xF0) == SEQ_ACTION32_HIGH) return 3;
  if (a >= SEQ_CONFIG32) return 6;
  return 1;
}

}  // namespace

void render_page(const Teeprom_configurer& image, unsigned page, Tmy_string& out) {
  const uint8_t* p = image.page_bytes(page);
  if (p == nullptr) return;
  size_t position = 0;
  auto cut = [page, &position](uint8_t code) {
    print_message2("WARNING : EEPROM page %d, offset %d: element code %d runs past the end of the page", page, position,
                   code);
  };
  // A configuration holds at most the page capacity, end marker included.
  auto checkLength = [page](size_t length) {
    if (length <= Teeprom_configurer::page_capacity(page)) return;
    print_message2("WARNING : EEPROM page %d holds %d bytes of elements, more than the %d a configuration may "
                   "write; writing the document back reports an overflow",
                   page, length, Teeprom_configurer::page_capacity(page));
  };
  while (position < EEPROM_PAGE_SIZE) {
    const uint8_t code = p[position];
    const Teeprom_element_class kind = eepromElementClass(code);
    if (kind == Teeprom_element_class::kEnd) {
      if (code != EEPROM_END) {
        print_message2("WARNING : EEPROM page %d, offset %d: the page ends with 0x00; writing the document back ends "
                       "it with 0xFF",
                       page, position);
      }
      checkLength(position + 1);
      return;
    }
    if (kind == Teeprom_element_class::kInvalid) {
      print_message2("WARNING : EEPROM page %d, offset %d: byte 0x%02X is no element code, the page is shown up to "
                     "there; writing the document back ends the page there with 0xFF",
                     page, position, code);
      checkLength(position + 1);
      return;
    }
    size_t next;
    bool shown;
    if (kind == Teeprom_element_class::kValue) {
      if (position + EEPROM_VALUE_ELEMENT_SIZE > EEPROM_PAGE_SIZE) {
        cut(code);
        return;
      }
      shown = renderValue(code, p + position + 1, out);
      next = position + EEPROM_VALUE_ELEMENT_SIZE;
    } else {
      if (position + 1 >= EEPROM_PAGE_SIZE) {
        cut(code);
        return;
      }
      const size_t length = std::min<size_t>(p[position + 1], EEPROM_PAGE_SIZE - (position + 2));
      if (length < p[position + 1]) cut(code);
      shown = renderBlock(code, p + position + 2, length, out);
      next = position + length + 2;
    }
    if (!shown) {
      // No element of the configuration has this code: nothing in the
      // document stands for it.
      print_message2("WARNING : EEPROM page %d, offset %d: unknown element code %d (0x%02X) is not shown; writing "
                     "the document back leaves it out",
                     page, position, code, code);
    }
    position = next;
  }
  checkLength(EEPROM_PAGE_SIZE);
}

void render_setup_xml(const Teeprom_configurer& image, Tmy_string& out) {
  static const char kStationComment[] =
      "\t\t<!-- ++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++++ -->\n";
  out.clear();
  put(out, "<?xml version='1.0' encoding='utf-8' ?>\n");
  put(out, "<SETUP>\n");
  put(out, "\t<PATH_DATA_BIN   path=\"c:\\korvalune\\data_bin\"/>\n");
  put(out, "\t<PATH_DATA_XML   path=\"c:\\korvalune\\data_xml\"/>\n");
  put(out, "\t<PATH_STATUS_LOG path=\"c:\\korvalune\\lumeda_basicstatus_log\"/>\n");
  put(out, "\t<STATIONS>\n");
  put(out, kStationComment);
  put(out, "\t\t<STATION id=\"499\" version=\"qdlg32\">\n");
  for (unsigned page = 0; page < EEPROM_PAGE_COUNT - 1; ++page) {
    put(out, "\t\t\t<!-- +++++++++++++++++++++++++++++++++++++++++++++ --> \n");
    out.append("\t\t\t<CONFIGURATION value=\"%d\">\n", page);
    if (image.written_mark(page * EEPROM_PAGE_SIZE) == Teeprom_configurer::kMarkWritten) {
      render_page(image, page, out);
    }
    put(out, "\t\t\t</CONFIGURATION>\n");
  }
  put(out, "\t\t</STATION>\n");
  put(out, kStationComment);
  put(out, "\t</STATIONS>\n");
  put(out, "</SETUP>\n");
}

uint8_t find_element(const Teeprom_configurer& image, unsigned page, uint8_t code) {
  return eepromFindElement(image.page_bytes(page), code, kFindLimit);
}

bool read_u32(const Teeprom_configurer& image, unsigned page, uint8_t code, uint32_t& value) {
  value = 0;
  const uint8_t position = find_element(image, page, code);
  if (position == 255) return false;
  value = readU32BE(image.page_bytes(page) + position + 1);
  return true;
}

bool read_pin_text(const Teeprom_configurer& image, unsigned page, uint8_t code, Tmy_string& text) {
  text.clear();
  const uint8_t position = find_element(image, page, code);
  if (position == 255) return false;
  const uint8_t* bytes = image.page_bytes(page) + position + 1;
  size_t n = 0;
  while (n < 4 && bytes[n] != 0) ++n;
  if (n > 0) text.appendBytes(bytes, static_cast<int64_t>(n));
  return true;
}

bool read_text(const Teeprom_configurer& image, unsigned page, uint8_t code, Tmy_string& text) {
  text.clear();
  Tblock block;
  if (!findBlock(image, page, code, block)) return false;
  if (block.length > 0) text.appendBytes(block.data, static_cast<int64_t>(block.length));
  return true;
}

bool read_port_text(const Teeprom_configurer& image, unsigned page, uint8_t code, Tmy_string& text,
                    uint8_t& port) {
  text.clear();
  port = 0;
  Tblock block;
  if (!findBlock(image, page, code, block)) return false;
  if (block.length > 0) port = block.data[0];
  if (block.length > 1) text.appendBytes(block.data + 1, static_cast<int64_t>(block.length - 1));
  return true;
}

size_t read_bytes(const Teeprom_configurer& image, unsigned page, uint8_t code, uint8_t* buffer, size_t max) {
  Tblock block;
  if (buffer == nullptr || !findBlock(image, page, code, block)) return 0;
  const size_t n = std::min(block.length, max);
  std::copy_n(block.data, n, buffer);
  return n;
}

bool read_sequence_timeout(const Teeprom_configurer& image, unsigned page, unsigned sequence, uint32_t& value) {
  value = 0;
  Tblock block;
  if (sequence > 2 || !findBlock(image, page, static_cast<uint8_t>(EE_SEQUENCE_0 + sequence), block)) return false;
  size_t i = 0;
  while (i < block.length) {
    const uint8_t a = block.data[i];
    if ((a & 0xF0) == SEQ_TIMEOUT) {
      value = a & 0x0F;
      return true;
    }
    if (a == SEQ_END) return false;
    i += operationLength(a, i + 1 < block.length ? block.data[i + 1] : 0);
  }
  return false;
}

bool read_snr_filter(const Teeprom_configurer& image, unsigned page, uint32_t& value) {
  value = 0;
  Tblock block;
  if (!findBlock(image, page, EE_SNR_LIST, block)) return false;
  if (block.length >= 4) value = bcdToIntBE(block.data);
  return true;
}
