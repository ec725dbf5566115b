/*
 * Collects the configurer's warnings, each with its element's line, name, attribute and attribute
 * text, and keeps one copy of any repeat. It also renders a single warning as one line of text for
 * the user.
 */
#include "eeprom/Eeprom_report.h"

#include <tinyxml2.h>

#include <algorithm>

void Tconfigure_report::add(const TxmlNode* element, const char* attribute, const std::string& message) {
  if (element == nullptr) return;
  Tconfigure_warning warning;
  warning.line = element->GetLineNum();
  warning.element = myXMLdocument::name(element);
  if (attribute != nullptr) {
    warning.attribute = attribute;
    warning.value = myXMLdocument::attributeOrEmpty(element, attribute);
  }
  warning.message = message;
  // A repeat has the same line, element, attribute and message. The value is not compared because
  // it is read from that same element and attribute. Each add scans every warning kept so far.
  const bool repeated = std::any_of(warnings_.begin(), warnings_.end(), [&](const Tconfigure_warning& w) {
    return w.line == warning.line && w.element == warning.element && w.attribute == warning.attribute &&
           w.message == warning.message;
  });
  if (!repeated) warnings_.push_back(std::move(warning));
}

std::string Tconfigure_report::text(const Tconfigure_warning& warning, const std::string& file) {
  std::string out;
  if (!file.empty()) {
    out = file + (warning.line > 0 ? ":" + std::to_string(warning.line) : std::string()) + ": ";
  } else if (warning.line > 0) {
    out = "line " + std::to_string(warning.line) + ": ";
  }
  out += warning.element;
  if (!warning.attribute.empty()) out += " " + warning.attribute + "=\"" + warning.value + "\"";
  return out + ": " + warning.message;
}
