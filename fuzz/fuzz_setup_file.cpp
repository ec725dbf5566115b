// Fuzz target: the user's setup document read by the setup holder (folders,
// COM entries, stations and their configuration images), as at start-up and
// when the DAV LoRa tab writes a configuration.
//
// Input: the XML text (cut at its first NUL byte). Relative paths resolve
// under a base folder that does not exist; no folder is created.
//
// Checks: every path kept, raw or resolved, fits its field; every COM entry
// and station text fits its field, a COM entry has a known kind and a
// positive rate; every station image built without overflow is made of
// well-formed element streams (eepromCheckEncodedImage).
#include <cstring>
#include <string>

#include "app/Setup.h"
#include "fuzz/Eeprom_check.h"
#include "fuzz/Fuzz_support.h"

namespace {

const char* const kPathNames[] = {"PATH_DATA_BIN", "PATH_DATA_XML", "PATH_STATUS_LOG", "PATH_SETUP_LOG"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string input = fuzzExcerpt(std::string_view(text.c_str()), 3000);
  Tsetup setup;
  setup.set_base_folder("/nonexistent/lumeda-fuzz");
  setup.read_setup_text(text.c_str());

  for (const char* name : kPathNames) {
    const size_t raw = std::strlen(setup.get_raw_path(name));
    const size_t resolved = std::strlen(setup.get_path(name));
    if (raw >= Tsetup::kPathSize || resolved >= Tsetup::kPathSize) {
      fuzzFinding("setup_file:path", std::string(name) + " keeps " + std::to_string(raw) + " / " +
                                         std::to_string(resolved) + " characters (document \"" + input + "\")");
    }
  }
  for (size_t k = 0; k < setup.comports().count(); ++k) {
    const Tcomport* entry = setup.comports().at(k);
    if (entry == nullptr || entry->kind > Tcomport::kTcp || entry->rate <= 0 ||
        entry->port.size() >= Tcomport::kPortSize || entry->description.size() >= Tcomport::kDescriptionSize) {
      fuzzFinding("setup_file:comport", "COM entry " + std::to_string(k) + " is out of its fields (document \"" +
                                            input + "\")");
    }
  }
  for (size_t k = 0; k < setup.stations().count(); ++k) {
    const Tstation* station = setup.stations().at(k);
    if (station == nullptr || station->phone_number.size() >= Tstation::kPhoneSize ||
        station->pin.size() >= Tstation::kPinSize || station->description.size() >= Tstation::kDescriptionSize ||
        station->display_type.size() >= Tstation::kDisplayTypeSize) {
      fuzzFinding("setup_file:station", "station " + std::to_string(k) + " is out of its fields (document \"" +
                                            input + "\")");
      continue;
    }
    if (station->configuration.overflow()) continue;
    const Teeprom_finding found = eepromCheckEncodedImage(station->configuration);
    if (found.found()) {
      fuzzFinding(found.signature, "station " + std::to_string(k) + ": " + found.details + " (document \"" + input +
                                       "\")");
    }
  }
  return 0;
}
