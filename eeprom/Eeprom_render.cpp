#include "eeprom/Eeprom_render.h"

#include <algorithm>
#include <string>

#include "core/Lib_cpp.h"

namespace {

// Lookups never look at an element starting at this offset or later.
constexpr size_t kFindLimit = 250;

void put(Tmy_string& out, const char* text) { out.appendBytes(text, 0); }

// Appends bytes taken from the image as XML text: the text ends at a 0 byte,
// control characters that XML cannot carry become '?', and the rest is
// escaped (markup characters, bytes 128..255 as character references).
void putImageText(Tmy_string& out, const uint8_t* bytes, size_t n) {
  std::string text;
  for (size_t i = 0; i < n && bytes[i] != 0; ++i) {
    const uint8_t c = bytes[i];
    text.push_back(c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? '?' : static_cast<char>(c));
  }
  if (!text.empty()) out.appendXmlEscaped(text.data(), static_cast<int64_t>(text.size()));
}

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
  put(out, "\t\t\t\t\t />\n");
}

void renderValue(uint8_t code, uint32_t value, const uint8_t* valueBytes, Tmy_string& out) {
  switch (code) {
    case EE_PIN_CODE:
      put(out, "\t\t\t\t <PIN_CODE          value=\"");
      putImageText(out, valueBytes, 4);
      put(out, "\"/>\n");
      return;
    case EE_SYSCTRL:
      renderSysctrl(value, out);
      return;
    case EE_ACQ_INTERVAL0:
      out.append("\t\t\t\t <ACQ_INTERVAL0     value=\"%d\"/>\n", value);
      return;
    case EE_GSM_INTERVAL:
      out.append("\t\t\t\t <GSM_INTERVAL      value=\"%d\"/>\n", value);
      return;
    case EE_GSM_DURATION:
      out.append("\t\t\t\t <GSM_DURATION      value=\"%d\"/>\n", value);
      return;
    case EE_ACQ_INTERVAL1:
      out.append("\t\t\t\t <ACQ_INTERVAL1     value=\"%d\"/>\n", value);
      return;
    case EE_GSM_SMS_DURATION:
      out.append("\t\t\t\t <GSM_SMS_DURATION  value=\"%d\"/>\n", value);
      return;
    case EE_GSM_STEP:
      out.append("\t\t\t\t <GSM_STEP          value=\"%d\"/>\n", value);
      return;
    default:
      return;
  }
}

// The acquisition sequence operations of the 32-bit set, as XML elements.
void renderOperations(const uint8_t* d, size_t length, Tmy_string& out) {
  size_t i = 0;
  while (i < length) {
    const uint8_t a = d[i];
    const size_t r = length - i - 1;
    if ((a & 0xF0) == SEQ_TIMEOUT) {
      out.append("\t\t\t\t\t <TIMEOUT  value=\"%d\" /> \n", a & 0x0F);
      i += 1;
    } else if (a >= SEQ_CONFIG32 && r >= 5) {
      out.append(
          "\t\t\t\t\t <CONFIG32 module=\"%d\"  parameter_number=\"%d\"  byte3=\"%d\"  byte2=\"%d\"  byte1=\"%d\"  "
          "byte0=\"%d\" /> \n",
          a & 0x3F, d[i + 1], d[i + 2], d[i + 3], d[i + 4], d[i + 5]);
      i += 6;
    } else if (a == SEQ_CONFIG32_VAR && r >= 5) {
      if (d[i + 1] == 0) {
        out.append("\t\t\t\t\t <CONFIG32_VAR module=\"%d\"  parameter_number=\"%d\"  variable_number=\"%d\"  /> \n",
                   d[i + 2], d[i + 3], d[i + 4]);
      }
      i += 5;
    } else if ((a & 0xF0) == SEQ_ACTION32 && r >= 2) {
      out.append("\t\t\t\t\t <ACTION32 module=\"%d\"  and=\"%d\"  or=\"%d\" /> \n", a & 0x0F, d[i + 1], d[i + 2]);
      i += 3;
    } else if ((a & 0xF0) == SEQ_ACTION32_HIGH && r >= 2) {
      out.append("\t\t\t\t\t <ACTION32 module=\"%d\"  and=\"%d\"  or=\"%d\" /> \n",
                 (a & 0x0F) + ((d[i + 1] >> 2) & 0x30), d[i + 1] & 0x3F, d[i + 2]);
      i += 3;
    } else if ((a & 0xE0) == SEQ_WAIT) {
      out.append("\t\t\t\t\t <WAIT     timeout=\"%d\" /> \n", a & 0x1F);
      i += 1;
    } else if (a >= SEQ_ACQ32 && a <= 0x5F && r >= 2) {
      const uint8_t h = d[i + 1];
      const uint8_t c = d[i + 2];
      out.append("\t\t\t\t\t <ACQ32    module=\"%d\"  header=\"%d\"  channel=\"%d\" ",
                 (a & 0x1F) + ((c & 0x80) != 0 ? 0x20 : 0), h & 0x3F, c & 0x7F);
      i += 3;
      if ((h & SEQ_FLAG_THRESHOLD) != 0 && r >= 6) {
        put(out, (h & SEQ_FLAG_LESS_THAN) != 0 ? " compare=\"lt\" " : " compare=\"ge\" ");
        // Integer-threshold headers carry an unsigned number, the others a
        // single-precision float.
        if (eepromIntegerThresholdHeader(h)) {
          out.append(" threshold=\"%u\" ", readU32BE(d + i));
        } else {
          out.append(" threshold=\"%f\" ", static_cast<double>(readFloatBE(d + i, 4)));
        }
        i += 4;
      }
      put(out, " /> \n");
    } else if (a == SEQ_ACQ_TEXT && r >= 1) {
      i += 2;  // not rendered; its operand is not an operation
    } else if ((a == SEQ_LOOP || (a & 0xF0) == SEQ_CONDITIONAL_ACTION32) && r >= 2) {
      i += 3;  // not rendered; its operands are not operations
    } else {
      i += 1;
    }
  }
}

const char* radioControlWord(unsigned code) {
  static const char* const kWords[] = {"wmbust1", "lrw12", "lrw11", "lrw10", "lrw9", "lrl12", "lrl11", "lrl10"};
  if (code < 8) return kWords[code];
  if (code == 14) return "wbusl1";
  if (code == 15) return "lrwadr";
  return nullptr;
}

void renderComConfig(const uint8_t* d, size_t length, Tmy_string& out) {
  auto present = [&](size_t k) { return k < length && d[k] != 0; };
  put(out, "\t\t\t\t <COM_CONFIG \n");
  if (present(0)) {
    static const char* const kAuthentication[] = {"none", "PAP", "CHAP", ""};
    out.append("\t\t\t\t\t\t\t authentication=\"%s\"\n", kAuthentication[d[0] & 3]);
    out.append("\t\t\t\t\t\t\t use_apn_in_4g=\"%d\"\n", (d[0] & 4) != 0 ? 1 : 0);
  }
  if (present(1)) out.append("\t\t\t\t\t\t\t gsm_interval_random=\"%d\"\n", d[1]);
  if (present(2)) out.append("\t\t\t\t\t\t\t dot=\"%d\"\n", d[2]);
  if (present(3)) out.append("\t\t\t\t\t\t\t media1=\"%d\"\n", d[3]);
  if (present(4)) out.append("\t\t\t\t\t\t\t media2=\"%d\"\n", d[4]);
  if (present(5)) {
    const uint8_t option = d[5];
    put(out, (option & 0x01) != 0 ? "\t\t\t\t\t\t\t option_freq=\"1\" \n" : "\t\t\t\t\t\t\t option_freq=\"0\" \n");
    out.append("\t\t\t\t\t\t\t option_gain=\"%d\" \n", (option >> 1) & 3);
    put(out, (option & 0x08) != 0 ? "\t\t\t\t\t\t\t option_radio_otaa=\"1\" \n"
                                  : "\t\t\t\t\t\t\t option_radio_otaa=\"0\" \n");
    if (const char* word = radioControlWord(option >> 4)) {
      out.append("\t\t\t\t\t\t\t option_radio_control=\"%s\" \n", word);
    }
  }
  if (present(6)) out.append("\t\t\t\t\t\t\t device_type=\"%d\"\n", d[6]);
  if (present(7)) out.append("\t\t\t\t\t\t\t ext_config=\"%d\"\n", d[7]);
  put(out, "\t\t\t\t\t/>\n");
}

void renderFilter(const uint8_t* d, size_t length, Tmy_string& out) {
  if (length == 0) {
    put(out, "\t\t\t\t <DATA_FILTER /> \n");
    return;
  }
  if (length == 1) return;
  if (d[0] == EE_FILTER_MBUS) {
    out.append("\t\t\t\t <M_BUS_FILTER index=\"%d\" >\n", d[1]);
    for (size_t k = 2; k + 4 <= length; k += 4) {
      out.append(
          "\t\t\t\t\t <FILTER_BLOCK header=\"%d\" position=\"%d\" length=\"%d\"  conversion_type=\"%d\" />\n",
          d[k], d[k + 1], d[k + 2], d[k + 3]);
    }
    put(out, "\t\t\t\t </M_BUS_FILTER>\n");
  } else if (d[0] == EE_FILTER_VIF) {
    out.append("\t\t\t\t <VIF_FILTER index=\"%d\" >\n", d[1]);
    for (size_t k = 2; k + 5 <= length; k += 5) {
      out.append("\t\t\t\t\t <FILTER_BLOCK_VIF header=\"%d\" vif_hex=\"%04x\" option=\"%d\"", d[k],
                 readU16BE(d + k + 1), d[k + 4]);
      // The option flags and a conversion type other than the default are
      // shown too, so that the rendered filter encodes back to the same
      // bytes.
      if ((d[k + 3] & 0x01) != 0) put(out, " change_mode_on_change=\"1\"");
      if (d[k + 4] != 255) out.append(" conversion_type=\"%d\"", d[k + 4]);
      put(out, " />\n");
    }
    put(out, "\t\t\t\t </VIF_FILTER>\n");
  }
}

void putHexAttribute(Tmy_string& out, const char* name, const uint8_t* bytes, size_t n) {
  out.append("\t\t\t\t\t\t\t %s=\"", name);
  out.appendHex(bytes, n);
  put(out, "\"\n");
}

void renderRadioConfig(const uint8_t* d, size_t length, Tmy_string& out) {
  put(out, "\t\t\t\t <RADIO_CONFIG \n");
  if (length > 0) {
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
  }
  if (length > 4) putHexAttribute(out, "netid_hex", d + 1, 4);
  if (length > 8) putHexAttribute(out, "devaddr_hex", d + 5, 4);
  if (length > 24) {
    putHexAttribute(out, "nwkskey_hex", d + 9, 16);
  } else if (length > 16) {
    putHexAttribute(out, "appeui_hex", d + 9, 8);
  }
  if (length > 40) putHexAttribute(out, "appskey_hex", d + 25, 16);
  put(out, "\t\t\t\t\t/>\n");
}

void renderBlock(uint8_t code, const uint8_t* d, size_t length, Tmy_string& out) {
  switch (code) {
    case EE_SNR_TEXT:
      put(out, "\t\t\t\t <SNR_TEXT ");
      if (length > 0) out.append("index=\"%d\" ", d[0]);
      if (length >= 5) {
        put(out, " hexa=\"");
        out.appendHex(d + 1, length - 1);
        put(out, "\" />\n");
      } else {
        put(out, " />\n");
      }
      return;
    case EE_SEQUENCE_0:
    case EE_SEQUENCE_1:
    case EE_SEQUENCE_2:
      out.append("\t\t\t\t <ACQUISITION_SEQUENCE value=\"%d\" > \n", code - EE_SEQUENCE_0);
      renderOperations(d, length, out);
      put(out, "\t\t\t\t </ACQUISITION_SEQUENCE> \n");
      return;
    case EE_KEY:
      put(out, "\t\t\t\t <APPKEY ");
      if (length > 15) {
        put(out, " value_hex=\"");
        out.appendHex(d, 16);
        put(out, "\"");
      }
      put(out, " />\n");
      return;
    case EE_COM_CONFIG:
      renderComConfig(d, length, out);
      return;
    case EE_FILTER:
      renderFilter(d, length, out);
      return;
    case EE_RADIO_CONFIG:
      renderRadioConfig(d, length, out);
      return;
    case EE_HTTP_HOST:
      put(out, "<HTTP_HOST host=\"");
      if (length > 1) putImageText(out, d + 1, length - 1);
      out.append("\" port=\"%d\"/>\n", length > 0 ? d[0] : 0);
      return;
    default:
      return;
  }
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
  while (position < EEPROM_PAGE_SIZE) {
    const uint8_t code = p[position];
    const Teeprom_element_class kind = eepromElementClass(code);
    if (kind == Teeprom_element_class::kEnd || kind == Teeprom_element_class::kInvalid) return;
    if (kind == Teeprom_element_class::kValue) {
      if (position + EEPROM_VALUE_ELEMENT_SIZE > EEPROM_PAGE_SIZE) return;
      renderValue(code, readU32BE(p + position + 1), p + position + 1, out);
      position += EEPROM_VALUE_ELEMENT_SIZE;
    } else {
      if (position + 1 >= EEPROM_PAGE_SIZE) return;
      const size_t length = std::min<size_t>(p[position + 1], EEPROM_PAGE_SIZE - (position + 2));
      renderBlock(code, p + position + 2, length, out);
      position += length + 2;
    }
  }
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
