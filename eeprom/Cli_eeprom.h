// The EEPROM commands of lumeda-cli. Each gets the arguments after its
// command name, prints its results on stdout and its log lines and errors on
// stderr, and returns the process exit code: 0 success, 1 the operation
// failed, 2 bad input.
#pragma once

#include <cstdint>

#include "core/Lib_xml.h"

// encode SETUP.xml [--station ID] [-o IMAGE.bin] [--strict]
// Builds the EEPROM image of a station of the setup file the way an upload
// does: the station is the first STATION of the file's (last) STATIONS
// element, or the one whose id is ID; its CONFIGURATION blocks are encoded
// with its id, its pin and its sequence set (version "qdlg32" selects the
// 32-bit set). Prints the page dump on stdout and the encoder's log lines on
// stderr, and writes the 2048 image bytes to IMAGE.bin when asked. Returns 1 when the encoder
// reported an error (or the image could not be written), 2 for bad
// arguments, an unreadable setup file (with its parser's line and message)
// or a missing station. Every value the configurer changes or drops is
// logged as "WARNING : <file>:<line>: <element> <attribute>=\"<value>\":
// <what happens>" (as lumeda-cli check lists them); with --strict any such
// warning refuses the encoding: exit 2, no page dump and no image written.
int cli_encode(int argc, char** argv);

// The station encode takes from the setup document whose root element is
// `root`: among the STATION children of the root's last STATIONS element
// (a later STATIONS replaces an earlier one), the first one, or the first
// whose id equals `id` when `wanted`. Null when there is none (or root is
// null).
TxmlNode* encode_station(TxmlNode* root, bool wanted, int32_t id);

// render IMAGE.bin
// Prints the setup document rendered from a 2048-byte EEPROM image; the
// warnings about what the document cannot show (elements of unknown codes)
// go to stderr. Returns 2 for bad arguments or a file that cannot be read or
// is not 2048 bytes.
int cli_render(int argc, char** argv);
