// Tcomport: one COM entry of the setup document, the description of a link
// by which a device can be reached: a serial port (direct or through a Hayes
// modem) or a TCP endpoint.
//
// A plain record: the master copies or points at entries; the setup holder
// (Tsetup) owns the entries it read through its Tcomports list. Texts are
// cut to their field size when stored (kDescriptionSize, kPortSize, each
// counting a terminating NUL, so at most size - 1 characters are kept).
#pragma once

#include <cstdint>
#include <string>

#include "core/Lib_xml.h"

class Tcomport {
 public:
  // Link kinds.
  static constexpr uint8_t kDirect = 0;  // serial port, no login
  static constexpr uint8_t kModem = 1;   // serial port through a Hayes modem, login with the PIN
  static constexpr uint8_t kLan = 2;     // TCP "address:port", no login
  static constexpr uint8_t kTcp = 3;     // TCP "address:port", login with the PIN

  static constexpr int kDefaultRate = 38400;   // baud rate of a new entry
  static constexpr size_t kDescriptionSize = 64;  // description field, NUL included
  static constexpr size_t kPortSize = 64;         // port field, NUL included

  // A direct entry at 38400 baud with empty texts.
  Tcomport() = default;
  // An entry with the given fields; texts are cut to their field size and
  // null texts are taken as "".
  Tcomport(uint8_t kind, int rate, const char* port, const char* description = nullptr);

  // Reads a COMPORT element: "type" ("direct", "modem", "lan", "tcp", case
  // ignored), "port", "description" and "rate" (decimal). Every field is
  // reset to its default first, so a missing attribute leaves the default;
  // an unknown type leaves kind direct, and a rate that is missing, not a
  // number or not positive leaves 38400 (a zero rate cannot open a serial
  // port). A null element leaves the defaults.
  void read_element(const TxmlNode* element);

  // Sets the texts, cut to their field size; null is taken as "".
  void set_port(const char* text);
  void set_description(const char* text);

  // "direct", "modem", "lan" or "tcp" for the kind; "???" for any other
  // value. Never null.
  static const char* kind_text(uint8_t kind);
  const char* kind_text() const { return kind_text(kind); }

  // Parses a kind text (case ignored). Returns false, leaving kind
  // unchanged, for an unknown or null text.
  static bool parse_kind(const char* text, uint8_t& kind);

  // True for the kinds that reach the device over TCP (lan, tcp).
  bool is_network() const { return kind == kLan || kind == kTcp; }
  // True for the kinds whose link logs in with the station's PIN (modem,
  // tcp).
  bool needs_login() const { return kind == kModem || kind == kTcp; }

  // Splits the port text of a lan or tcp entry at its first ':' into the
  // address (before) and the TCP port (after). A text without ':' gives the
  // whole text as address and an empty TCP port.
  void split_address(std::string& address, std::string& tcpPort) const;

  const char* port_text() const { return port.c_str(); }
  const char* description_text() const { return description.c_str(); }

  uint8_t kind = kDirect;       // link kind, one of kDirect .. kTcp
  int rate = kDefaultRate;      // baud rate of the serial port
  std::string description;      // shown in the station choice; < kDescriptionSize bytes
  std::string port;             // COM port name, or "address:port" for lan and tcp; < kPortSize bytes
};
