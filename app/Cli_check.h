// lumeda-cli check, and the setup document check that eeprom-write runs
// before it connects.
//
//   lumeda-cli check SETUP.xml [--station ID]
//       Encodes every station of the document (or the one whose id is ID)
//       as an upload would and lists every value the configurer would change
//       or drop, one line each on stdout:
//         WARNING : <file>:<line>: <ELEMENT> <attribute>="<value>": <what happens>
//       then one line per station checked: "station <id>: <n> warnings".
//       Exit code (app/Cli_command.h): 0 no warnings, 2 warnings, or a
//       document that cannot be read (its parser's line and message on
//       stderr), a missing station, bad arguments.
#pragma once

#include <cstdint>
#include <string>

class Tconfigure_report;

int cli_check(int argc, char** argv);

// The station of the setup document at `path` that a command writes, and
// what the configurer changes or drops in it: loads the document, chooses
// the station whose id is `id` (when `wanted`) or the only one (a document
// of several stations needs --station: refused, listing their ids), and
// encodes it with `report` filled. On success returns 0 and sets
// `stationId`; otherwise prints one line "lumeda-cli <command>: ..." on
// stderr (the parser's line and message for a document that does not
// parse) and returns 2.
int cli_check_setup_station(const char* command, const std::string& path, bool wanted, int32_t id,
                            Tconfigure_report& report, int32_t& stationId);
