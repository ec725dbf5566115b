// Fuzz target: a setup document whose station configuration the EEPROM
// configurer encodes, as for an upload ("lumeda-cli encode", the DAV LoRa
// tab, the setup file).
//
// Input: the XML text (cut at its first NUL byte). The station is the first
// STATION of the root's last STATIONS element, or the root itself when it
// is a STATION; the id and the PIN come from its attributes, version
// "qdlg32" selects the 32-bit sequence set.
//
// Checks: without an overflow the image is made of well-formed element
// streams inside the page capacities (eepromCheckEncodedImage); an image
// of the 32-bit set renders as XML 1.0 that encodes back to the same bytes
// for every element shown (eepromCheckRoundTrip; legacy sequences are not
// rendered, so legacy images are not compared); encoding with a report of
// what is changed or dropped gives the same bytes.
#include <cstring>
#include <string>

#include "core/Lib_xml.h"
#include "eeprom/Cli_eeprom.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_report.h"
#include "fuzz/Eeprom_check.h"
#include "fuzz/Fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  myXMLdocument document;
  if (document.parseText(text.c_str())) return 0;
  // A STATION as the root stands for itself; otherwise the station encode
  // takes.
  TxmlNode* root = document.root();
  TxmlNode* station = myXMLdocument::isNamed(root, "STATION") ? root : encode_station(root, false, 0);
  if (station == nullptr) return 0;

  const bool sequences32 = myXMLdocument::attributeEquals(station, "version", "qdlg32");
  const uint8_t mode = sequences32 ? Teeprom_configurer::kSequences32 : Teeprom_configurer::kLegacySequences;
  Teeprom_configurer image;
  const int result = image.configure_station(station, myXMLdocument::attributeInt(station, "id"),
                                             myXMLdocument::attributeOrEmpty(station, "pin"), mode);
  const std::string input = fuzzExcerpt(std::string_view(text.c_str()), 3000);
  // The report only watches the encoding.
  Teeprom_configurer checked;
  Tconfigure_report report;
  checked.set_report(&report);
  const int checkedResult = checked.configure_station(station, myXMLdocument::attributeInt(station, "id"),
                                                      myXMLdocument::attributeOrEmpty(station, "pin"), mode);
  size_t shown = 0;
  for (const Tconfigure_warning& warning : report.warnings()) shown += Tconfigure_report::text(warning).size();
  if (checkedResult != result || std::memcmp(checked.image(), image.image(), EEPROM_IMAGE_SIZE) != 0 ||
      (shown == 0 && !report.empty())) {
    fuzzFinding("eeprom_configurer:report-changes-bytes",
                "encoding with a report gave other bytes or result (document \"" + input + "\")");
  }
  if (((result & Teeprom_configurer::kOverflow) != 0) != image.overflow()) {
    fuzzFinding("eeprom_configurer:overflow-result", "result " + std::to_string(result) +
                                                         " disagrees with the overflow flag (document \"" + input +
                                                         "\")");
  }
  if (image.overflow()) return 0;

  Teeprom_finding found = eepromCheckEncodedImage(image);
  if (found.found()) {
    fuzzFinding(found.signature, found.details + " (document \"" + input + "\")");
    return 0;
  }
  if (!sequences32) return 0;
  found = eepromCheckRoundTrip(image);
  if (found.found()) fuzzFinding(found.signature, found.details + " (document \"" + input + "\")");
  return 0;
}
