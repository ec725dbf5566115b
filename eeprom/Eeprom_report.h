// Tconfigure_report: what the EEPROM configurer changed or dropped while it
// encoded a station, value by value, so that a setup document can be
// checked before it is written to a device.
//
// The configurer fills the report itself while it encodes (see
// Teeprom_configurer::set_report): every attribute it reads and cannot take
// as written (not a number, outside the bits it is stored in, an unknown
// keyword, a key of the wrong length or with characters that are not hex
// digits, a text too long) and every element it leaves out or cuts (an
// unknown element or operation, the rest of an operation list after a
// refused operation, an element that does not fit in its page) gives one
// warning. The checks therefore always follow what the encoder does; the
// bytes it writes are the same with or without a report.
//
// Not copyable (it is filled through a pointer); one thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/Lib_xml.h"

// One value the configurer changed or dropped.
struct Tconfigure_warning {
  int line = 0;           // line of the element in its document (0 when not known)
  std::string element;    // the element's name
  std::string attribute;  // the attribute concerned ("" for the element as a whole)
  std::string value;      // the attribute's text as written ("" when absent or for the element)
  std::string message;    // what the configurer did with it
};

class Tconfigure_report {
 public:
  Tconfigure_report() = default;
  Tconfigure_report(const Tconfigure_report&) = delete;
  Tconfigure_report& operator=(const Tconfigure_report&) = delete;

  // Adds a warning about `attribute` of `element` (null: the element as a
  // whole). The same warning twice (an attribute read twice) is kept once.
  // A null element is ignored.
  void add(const TxmlNode* element, const char* attribute, const std::string& message);

  // The warnings in the order the encoder met them.
  const std::vector<Tconfigure_warning>& warnings() const { return warnings_; }
  bool empty() const { return warnings_.empty(); }
  size_t size() const { return warnings_.size(); }
  void clear() { warnings_.clear(); }

  // One warning as the user reads it: "line 12: ACQ_INTERVAL0
  // value=\"15min\": not a number, the element is left out" (without the
  // line when it is 0, without the attribute part for the element as a
  // whole). With a file name the place reads "setup.xml:12: ".
  static std::string text(const Tconfigure_warning& warning, const std::string& file = "");

 private:
  std::vector<Tconfigure_warning> warnings_;  // in encoding order, without repeats
};
