/*
 * Builds a station from a STATION element and stores each text through a setter that passes it to
 * fieldText with that field's size. read_element resets every field, reads the attributes, then
 * gives the element to the configurer with the sequence set the version attribute picks.
 */
#include "app/Station.h"

#include "core/Lib_cpp.h"
#include "core/Log.h"

Tstation::Tstation(int32_t stationId, const char* pinText) : id(stationId), pin(fieldText(pinText, kPinSize)) {}

int Tstation::read_element(TxmlNode* element) {
  // The reset comes before the null check, so a null element still leaves a cleared station.
  id = 0;
  phone_number.clear();
  pin.clear();
  description.clear();
  display_type.clear();
  version32 = false;
  if (element == nullptr) return 1;

  id = myXMLdocument::attributeInt(element, "id");
  set_phone_number(myXMLdocument::attribute(element, "phone_nbr"));
  set_pin(myXMLdocument::attribute(element, "pin"));
  set_description(myXMLdocument::attribute(element, "description"));
  set_display_type(myXMLdocument::attribute(element, "display_type"));
  version32 = myXMLdocument::attributeEquals(element, "version", "qdlg32");
  if (version32) print_message2("INFO  : version 32");

  // The configurer gets pin after set_pin has cut it, so it sees the stored PIN rather than the
  // raw attribute.
  return configuration.configure_station(
      element, id, pin.c_str(),
      version32 ? Teeprom_configurer::kSequences32 : Teeprom_configurer::kLegacySequences);
}

void Tstation::set_phone_number(const char* text) { phone_number = fieldText(text, kPhoneSize); }

void Tstation::set_pin(const char* text) { pin = fieldText(text, kPinSize); }

void Tstation::set_description(const char* text) { description = fieldText(text, kDescriptionSize); }

void Tstation::set_display_type(const char* text) { display_type = fieldText(text, kDisplayTypeSize); }
