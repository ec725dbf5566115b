#include "data/Xml_parser.h"

#include <array>
#include <string>

#include "core/Lib_cpp.h"
#include "data/Crc16.h"
#include "data/Flash_parser.h"

namespace {

constexpr Tslot_reading kReal = Tslot_reading::kReal;
constexpr Tslot_reading kUnsigned = Tslot_reading::kUnsigned;
constexpr Tslot_reading kSigned = Tslot_reading::kSigned;

// Code of mode data records, whose GPS attributes fill named slots.
constexpr int kModeDataCode = 195;
constexpr int kCrcWrapperCode = 198;
constexpr int kQuadFloatCode = 59;

}  // namespace

// The counter values of a32..a35 are written as signed decimals (meters
// report negative counts); they are read as such so that they keep their
// value instead of failing to read.
const Tnamed_slot kNamedSlots[kNamedSlotCount] = {
    {17, "off", 0, kReal},       {17, "on", 1, kReal},         {18, "off", 2, kReal},
    {18, "on", 3, kReal},        {19, "off", 4, kReal},        {19, "on", 5, kReal},
    {20, "off", 6, kReal},       {20, "on", 7, kReal},         {21, "m0", 8, kReal},
    {21, "m1", 9, kReal},        {21, "T", 10, kReal},         {22, "k", 11, kReal},
    {22, "T", 12, kReal},        {32, "v", 13, kSigned},       {32, "sn", 14, kUnsigned},
    {33, "v", 15, kSigned},      {33, "sn", 16, kUnsigned},    {34, "v", 17, kSigned},
    {34, "sn", 18, kUnsigned},   {35, "v", 19, kSigned},       {35, "sn", 20, kUnsigned},
    {48, "v1_pre", 21, kUnsigned}, {48, "v1_post", 22, kUnsigned}, {48, "v2_pre", 23, kUnsigned},
    {48, "v2_post", 24, kUnsigned}, {49, "v1_pre", 25, kUnsigned}, {49, "v1_post", 26, kUnsigned},
    {49, "v2_pre", 27, kUnsigned}, {49, "v2_post", 28, kUnsigned}, {50, "v1_pre", 29, kUnsigned},
    {50, "v1_post", 30, kUnsigned}, {50, "v2_pre", 31, kUnsigned}, {50, "v2_post", 32, kUnsigned},
    {51, "v1_pre", 33, kUnsigned}, {51, "v1_post", 34, kUnsigned}, {51, "v2_pre", 35, kUnsigned},
    {51, "v2_post", 36, kUnsigned}, {58, "qb", 37, kReal},      {58, "qm", 38, kReal},
    {58, "z", 39, kReal},        {58, "t", 40, kReal},         {58, "p", 41, kReal},
    {195, "latitude", 42, kReal}, {195, "longitude", 43, kReal}, {195, "heading", 44, kReal},
    {195, "speed", 45, kReal},
};

const char* namedSlotName(size_t slot) {
  static const std::array<std::string, kNamedSlotCount> names = [] {
    std::array<std::string, kNamedSlotCount> n;
    for (size_t i = 0; i < kNamedSlotCount; ++i) {
      n[i] = "a" + std::to_string(kNamedSlots[i].code) + "." + kNamedSlots[i].attribute;
    }
    return n;
  }();
  return slot < kNamedSlotCount ? names[slot].c_str() : "";
}

const char* valueSlotName(size_t slot) {
  static const std::array<std::string, kValueSlotCount> names = [] {
    std::array<std::string, kValueSlotCount> n;
    n[0] = "time";
    for (size_t i = 1; i < kValueSlotCount; ++i) n[i] = "a" + std::to_string(kFirstValueCode + i);
    return n;
  }();
  return slot < kValueSlotCount ? names[slot].c_str() : "";
}

namespace {

// Reads attribute name of element as a real number and as an unsigned
// integer into slot: value and raw as read (raw keeps the digits read before
// a decimal point), valid when the real reading succeeds. A missing
// attribute leaves the slot unchanged.
void readRealAndRaw(TxmlNode* element, const char* name, Tslot& slot) {
  const char* text = myXMLdocument::attribute(element, name);
  if (text == nullptr) return;
  double value = 0;
  const bool failed = parseDouble(text, value);
  uint32_t raw = 0;
  parseUnsigned(text, raw);
  slot.value = value;
  slot.raw = static_cast<int32_t>(raw);
  slot.valid = failed ? 0 : 1;
}

// Reads a value written as 8 hex digits into slot (raw = the 32 bits,
// value = them as an unsigned number), valid when the text is hex.
void readHexValue(TxmlNode* element, const char* name, Tslot& slot) {
  const char* text = myXMLdocument::attribute(element, name);
  if (text == nullptr || text[0] == '\0') return;
  uint32_t raw = 0;
  const bool failed = parseHex(text, raw);
  slot.value = static_cast<double>(raw);
  slot.raw = static_cast<int32_t>(raw);
  slot.valid = failed ? 0 : 1;
}

// Reads one named slot's attribute; fills the slot only when it reads.
void readNamed(TxmlNode* element, const Tnamed_slot& entry, Tslot& slot) {
  const char* text = myXMLdocument::attribute(element, entry.attribute);
  if (text == nullptr) return;
  switch (entry.reading) {
    case Tslot_reading::kReal: {
      double value = 0;
      if (parseDouble(text, value)) return;
      slot.value = value;
      break;
    }
    case Tslot_reading::kUnsigned: {
      uint32_t raw = 0;
      if (parseUnsigned(text, raw)) return;
      slot.raw = static_cast<int32_t>(raw);
      break;
    }
    case Tslot_reading::kSigned: {
      int32_t raw = 0;
      if (parseInt(text, raw)) return;
      slot.raw = raw;
      break;
    }
  }
  slot.valid = 1;
}

// The record code of an element name: the number after its first character
// ("a163" gives 163); 0 for names of 2 characters or fewer.
int elementCode(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[1] == '\0' || name[2] == '\0') return 0;
  int32_t code = 0;
  parseInt(name + 1, code);
  return code;
}

// A CRC-wrapped value record written as hex: code, 4 value bytes, CRC of
// those 5 bytes (least significant byte first). Fills the value's slot.
void readCrcValue(TxmlNode* element, Tflash_parser_data& set) {
  uint8_t bytes[8];
  const size_t n = hexToBytes(bytes, myXMLdocument::attributeOrEmpty(element, "hexa"), sizeof bytes);
  if (n != 7) return;
  const uint16_t stored = static_cast<uint16_t>(bytes[5] | (bytes[6] << 8));
  if (crc16Modbus(bytes, 5) != stored) return;
  // Only a value record carries a value.
  if (flashRecordClass(bytes[0]) != Tflash_record_class::kValue) return;
  Tslot& slot = set.values[bytes[0] & 0x3F];
  slot.value = readFloatBE(bytes + 1, 4);
  slot.raw = static_cast<int32_t>(readU32BE(bytes + 1));
  slot.valid = 1;
}

}  // namespace

int Txml_parser::load_measures(const char* path) {
  clear();
  station_id_ = 0;
  if (document_.loadFile(path)) return 1;
  readDocument();
  return 0;
}

int Txml_parser::load_measures_text(const char* text) {
  clear();
  station_id_ = 0;
  if (document_.parseText(text)) return 1;
  readDocument();
  return 0;
}

void Txml_parser::readDocument() {
  // Files written before the station id was written unsigned hold an id of
  // 2^31 or more as a negative number; both forms read as the same id.
  station_id_ = measuresNumberAttribute(document_.findAbsolutePath("/DOWNLOAD"), "station_id");
  TxmlNode* data = data_node();
  for (TxmlNode* child = myXMLdocument::firstChildElement(data); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    if (myXMLdocument::isNamed(child, "time")) readTimeElement(child);
  }
}

void Txml_parser::readTimeElement(TxmlNode* time) {
  auto owned = std::make_unique<Tflash_parser_data>();
  Tflash_parser_data& set = *owned;
  sets_.append(std::move(owned));
  set.values[0].raw = myXMLdocument::attributeInt(time, "v");
  set.values[0].valid = 1;

  for (TxmlNode* child = myXMLdocument::firstChildElement(time); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    const int code = elementCode(myXMLdocument::name(child));
    if (code == kCrcWrapperCode) {
      readCrcValue(child, set);
    } else if (Tslot* slot = code > 0 && code <= 255 ? set.valueSlot(static_cast<uint32_t>(code)) : nullptr) {
      if (flashValueIsHex(static_cast<uint8_t>(code))) {
        readHexValue(child, "v", *slot);
      } else {
        readRealAndRaw(child, "v", *slot);
      }
    } else if (code == kQuadFloatCode) {
      readRealAndRaw(child, "v0", *set.valueSlot(169));
      readRealAndRaw(child, "v2", *set.valueSlot(178));
      readRealAndRaw(child, "v3", *set.valueSlot(161));
      readRealAndRaw(child, "v7", *set.valueSlot(162));
    } else if (code == kModeDataCode) {
      const int32_t mode = myXMLdocument::attributeInt(child, "mode_id");
      if (mode == 10) {
        for (const Tnamed_slot& entry : kNamedSlots) {
          if (entry.code == kModeDataCode) readNamed(child, entry, set.slots[entry.slot]);
        }
      } else if (mode == 11) {
        // The raw sensor data: the v attribute, or the hex data the flash
        // parser writes for these records.
        const char* text = myXMLdocument::attribute(child, "v");
        if (text == nullptr) text = myXMLdocument::attribute(child, "hexa");
        if (text != nullptr) {
          auto raw = std::make_unique<Trawdata>();
          raw->text.append("%s", text);
          raw->flag = 1;
          set.rawdata.append(std::move(raw));
        }
      }
    } else {
      for (const Tnamed_slot& entry : kNamedSlots) {
        if (entry.code == code) readNamed(child, entry, set.slots[entry.slot]);
      }
    }
  }
}

bool Txml_parser::dump_document(const char* text) {
  if (dump_.parseText(text)) return true;
  myXMLdocument::dump(dump_.root(), 0, -1);
  return false;
}
