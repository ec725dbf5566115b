/*
 * Picks the STATION elements of a setup document, encodes one of them into an EEPROM image with
 * its id, PIN and sequence set, and logs what a configure report collected. setup_stations
 * supplies the candidates, encode_setup_station attaches the report to the image only for the
 * configure_station call, and log_configure_warnings prints that report's warnings.
 */
#include "eeprom/Station_encoding.h"

#include <string>

#include "core/Log.h"
#include "eeprom/Eeprom_configurer.h"
#include "eeprom/Eeprom_report.h"

namespace {

// Longest PIN text a station entry keeps (its field holds 32 bytes with the
// NUL).
constexpr size_t kPinChars = 31;

}  // namespace

std::vector<TxmlNode*> setup_stations(TxmlNode* root) {
  TxmlNode* stations = nullptr;
  for (TxmlNode* child = myXMLdocument::firstChildElement(root); child != nullptr;
       child = myXMLdocument::nextSiblingElement(child)) {
    // There is no break, so a later STATIONS element overwrites an earlier one and the last wins.
    if (myXMLdocument::isNamed(child, "STATIONS")) stations = child;
  }
  std::vector<TxmlNode*> out;
  for (TxmlNode* station = myXMLdocument::firstChildElement(stations); station != nullptr;
       station = myXMLdocument::nextSiblingElement(station)) {
    if (myXMLdocument::isNamed(station, "STATION")) out.push_back(station);
  }
  return out;
}

int encode_setup_station(TxmlNode* station, Teeprom_configurer& image, Tconfigure_report* report) {
  if (station == nullptr) return 1;
  // A 40-character pin keeps its first 31, leaving room for the NUL in the 32-byte field.
  const std::string pin = std::string(myXMLdocument::attributeOrEmpty(station, "pin")).substr(0, kPinChars);
  uint8_t mode = Teeprom_configurer::kLegacySequences;
  if (myXMLdocument::attributeEquals(station, "version", "qdlg32")) mode = Teeprom_configurer::kSequences32;
  image.set_report(report);
  const int result = image.configure_station(station, myXMLdocument::attributeInt(station, "id"), pin.c_str(), mode);
  // Detaching here keeps later calls on the image from writing into a report the caller may have
  // dropped.
  image.set_report(nullptr);
  return result;
}

void log_configure_warnings(const Tconfigure_report& report, const std::string& file) {
  for (const Tconfigure_warning& warning : report.warnings()) {
    print_message2("WARNING : %s", Tconfigure_report::text(warning, file));
  }
}
