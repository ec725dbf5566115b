// Tstation: one device of the installation as described by a STATION element
// of the setup document: its identity, how to log in and dial it, how its
// measures are shown, and its configuration memory image compiled from the
// element's CONFIGURATION blocks.
//
// A station owns its Teeprom_configurer, so it is neither copyable nor
// movable (the setup holder keeps stations in an owning list; callers keep
// pointers). Texts are cut to their field size when stored (each size
// counts a terminating NUL, so at most size - 1 characters are kept).
#pragma once

#include <cstdint>
#include <string>

#include "core/Lib_xml.h"
#include "eeprom/Eeprom_configurer.h"

class Tstation {
 public:
  static constexpr size_t kPhoneSize = 32;        // phone number field, NUL included
  static constexpr size_t kPinSize = 32;          // PIN field, NUL included
  static constexpr size_t kDescriptionSize = 256; // description field, NUL included
  static constexpr size_t kDisplayTypeSize = 32;  // display type field, NUL included

  // Station id 0, empty texts, legacy sequence set, empty image.
  Tstation() = default;
  // A station with the given id and PIN (null taken as ""), nothing else
  // set; used for the master's own direct-connection station.
  Tstation(int32_t stationId, const char* pinText);

  Tstation(const Tstation&) = delete;
  Tstation& operator=(const Tstation&) = delete;

  // Reads a STATION element: "id" (decimal), "phone_nbr", "pin",
  // "description", "display_type" and "version" ("qdlg32", case ignored,
  // selects the 32-bit sequence set and logs "INFO  : version 32"). Every
  // field is reset first, so a missing attribute leaves its default. Then
  // compiles the element's CONFIGURATION children into `configuration`
  // (Teeprom_configurer::configure_station with the id, the PIN and the
  // sequence set).
  // Returns the configurer's result: 0 when every block was encoded,
  // otherwise its error bits (the configurer has logged the details). A null
  // element resets the fields and returns 1.
  int read_element(TxmlNode* element);

  // Sets the texts, cut to their field size; null is taken as "".
  void set_phone_number(const char* text);
  void set_pin(const char* text);
  void set_description(const char* text);
  void set_display_type(const char* text);

  const char* phone_number_text() const { return phone_number.c_str(); }
  const char* pin_text() const { return pin.c_str(); }
  const char* description_text() const { return description.c_str(); }
  const char* display_type_text() const { return display_type.c_str(); }

  int32_t id = 0;                      // station id (the device's STATION_ID)
  std::string phone_number;            // dialled by a modem link; < kPhoneSize bytes
  std::string pin;                     // login PIN (the link uses its first 4 characters); < kPinSize bytes
  std::string description;             // shown in the station choice; < kDescriptionSize bytes
  std::string display_type;            // given to the display windows as "display_type"; < kDisplayTypeSize bytes
  bool version32 = false;              // the configuration uses the 32-bit sequence set
  Teeprom_configurer configuration;    // image built from the CONFIGURATION children
};
