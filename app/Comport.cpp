/*
 * Fills and reads a COM entry: texts are cut to their field sizes through fieldText, and kinds
 * convert between their numbers and names. read_element resets every field before it takes the
 * element's attributes, so fields the element lacks keep their defaults.
 */
#include "app/Comport.h"

#include <strings.h>

#include "core/Lib_cpp.h"

Tcomport::Tcomport(uint8_t kindValue, int rateValue, const char* portText, const char* descriptionText)
    : kind(kindValue),
      rate(rateValue),
      description(fieldText(descriptionText, kDescriptionSize)),
      port(fieldText(portText, kPortSize)) {}

void Tcomport::read_element(const TxmlNode* element) {
  kind = kDirect;
  rate = kDefaultRate;
  description.clear();
  port.clear();
  if (element == nullptr) return;
  // parse_kind writes nothing for an unknown type, so kind stays kDirect from the reset above.
  parse_kind(myXMLdocument::attribute(element, "type"), kind);
  set_port(myXMLdocument::attribute(element, "port"));
  set_description(myXMLdocument::attribute(element, "description"));
  // A rate that is not a positive number would open the serial port at 0
  // baud; the entry keeps the default rate instead.
  const int32_t value = myXMLdocument::attributeInt(element, "rate");
  if (value > 0) rate = value;
}

void Tcomport::set_port(const char* text) { port = fieldText(text, kPortSize); }

void Tcomport::set_description(const char* text) { description = fieldText(text, kDescriptionSize); }

const char* Tcomport::kind_text(uint8_t value) {
  switch (value) {
    case kDirect:
      return "direct";
    case kModem:
      return "modem";
    case kLan:
      return "lan";
    case kTcp:
      return "tcp";
    default:
      return "???";
  }
}

bool Tcomport::parse_kind(const char* text, uint8_t& value) {
  if (text == nullptr) return false;
  // Relies on the kinds being the consecutive values kDirect to kTcp, each with its own name in
  // kind_text.
  for (uint8_t candidate = kDirect; candidate <= kTcp; ++candidate) {
    if (strcasecmp(text, kind_text(candidate)) == 0) {
      value = candidate;
      return true;
    }
  }
  return false;
}

void Tcomport::split_address(std::string& address, std::string& tcpPort) const {
  const size_t colon = port.find(':');
  if (colon == std::string::npos) {
    address = port;
    tcpPort.clear();
    return;
  }
  // Splits at the first colon: "box:4001" gives "box" and "4001", and "box:" gives "box" and an
  // empty TCP port.
  address = port.substr(0, colon);
  tcpPort = port.substr(colon + 1);
}
