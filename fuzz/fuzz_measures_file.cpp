// Fuzz target: a measures file read back by the measures reader (the main
// window's and the data display's view of a decoded download), and logged
// as an element tree.
//
// Input: the file's text (cut at its first NUL byte, as the reader sees it).
//
// Checks: a DOWNLOAD element under the root whose station_id is a plain
// unsigned decimal gives that station id; every slot of every data set is
// either cleared or marked valid with 1; a raw sensor text is kept only
// with its flag.
#include <cstring>
#include <string>

#include "core/Lib_xml.h"
#include "data/Xml_parser.h"
#include "fuzz/Fuzz_support.h"

namespace {

// The attribute's value when it is digits only and fits 32 bits.
bool plainUnsigned(const char* text, uint32_t& value) {
  if (text == nullptr || text[0] == '\0') return false;
  uint64_t v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    if (v > 0xFFFFFFFFu) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

bool slotSound(const Tslot& slot) {
  if (slot.valid == 1) return true;
  return slot.valid == 0 && slot.raw == 0 && slot.value == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Txml_parser reader;
  const int result = reader.load_measures_text(text.c_str());
  const std::string input = fuzzExcerpt(std::string_view(text.c_str()));
  if (result != 0) {
    if (reader.set_count() != 0 || reader.station_id() != 0) {
      fuzzFinding("measures_file:refused-with-data", "a refused text leaves data sets or a station id (\"" +
                                                         input + "\")");
    }
    return 0;
  }

  myXMLdocument document;
  if (!document.parseText(text.c_str())) {
    uint32_t expected = 0;
    const char* written = myXMLdocument::attribute(document.findAbsolutePath("/DOWNLOAD"), "station_id");
    if (plainUnsigned(written, expected) && reader.station_id() != expected) {
      fuzzFinding("measures_file:station-id", std::string("station_id=\"") + written + "\" reads as " +
                                                  std::to_string(reader.station_id()) + " (\"" + input + "\")");
    }
  }

  for (size_t k = 0; k < reader.set_count(); ++k) {
    const Tflash_parser_data* set = reader.set_at(k);
    if (set == nullptr) {
      fuzzFinding("measures_file:set", "data set " + std::to_string(k) + " is missing (\"" + input + "\")");
      continue;
    }
    for (size_t s = 0; s < kNamedSlotCount; ++s) {
      if (!slotSound(set->slots[s])) {
        fuzzFinding("measures_file:slot", std::string("named slot ") + namedSlotName(s) + " is neither cleared nor valid (\"" +
                                              input + "\")");
      }
    }
    for (size_t s = 0; s < kValueSlotCount; ++s) {
      if (set->values[s].valid != 0 && set->values[s].valid != 1) {
        fuzzFinding("measures_file:value-slot", std::string("value slot ") + valueSlotName(s) +
                                                    " has valid=" + std::to_string(set->values[s].valid) + " (\"" +
                                                    input + "\")");
      }
    }
    for (size_t r = 0; r < set->rawdata.count(); ++r) {
      const Trawdata* raw = set->rawdata.at(r);
      if (raw == nullptr || raw->flag != 1) {
        fuzzFinding("measures_file:rawdata", "sensor text " + std::to_string(r) + " kept without its flag (\"" +
                                                 input + "\")");
      }
    }
  }
  reader.dump_document(text.c_str());
  return 0;
}
