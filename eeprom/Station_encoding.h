// A station of a setup document encoded the way an upload encodes it, for
// the commands that build or check a station's EEPROM image without a
// setup holder (lumeda-cli encode, check, and eeprom-write's check).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Lib_xml.h"

class Tconfigure_report;
class Teeprom_configurer;

// The STATION elements a station is chosen from: the children named
// STATION of the root's last STATIONS element (a later STATIONS replaces an
// earlier one, as when the setup file is read), in document order. Empty
// for a null root.
std::vector<TxmlNode*> setup_stations(TxmlNode* root);

// Encodes the STATION element into `image` as the station entry of a read
// setup file does: with the station's id, its PIN (the `pin` attribute, at
// most 31 characters) and its sequence set (version "qdlg32", case ignored,
// selects the 32-bit set). `report`, when not
// null, is told every value the configurer changes or drops. Returns
// configure_station's result bits (1 for a null station).
int encode_setup_station(TxmlNode* station, Teeprom_configurer& image, Tconfigure_report* report);

// Logs each warning of the report as "WARNING : <file>:<line>: <element>
// <attribute>=\"<value>\": <what the configurer did>" (print_message2).
void log_configure_warnings(const Tconfigure_report& report, const std::string& file);
