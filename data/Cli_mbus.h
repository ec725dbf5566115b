// lumeda-cli commands that decode M-Bus data given as hex text:
//   mbus HEX    prints the rendering of one M-Bus long frame
//   wmbus HEX   prints the summary attributes of one wireless M-Bus telegram
//               (a byte after the telegram is its signal strength)
// HEX is the bytes as pairs of hex digits; blanks may separate them, and the
// text may be split over several arguments. Each blank-separated word must
// hold whole bytes (an even number of hex digits).
//
// Both follow the lumeda-cli command contract (app/Cli_command.h): argc and
// argv are the arguments after the command name; the result goes to stdout,
// ended by a line end; malformed input prints a one-line error on stderr and
// returns 2; success returns 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Parses hex text words into bytes (see above). Returns false and sets
// error to a one-line description when a word is malformed or no byte is
// given.
bool cli_parse_hex(int argc, char** argv, std::vector<uint8_t>& bytes, std::string& error);

int cli_mbus(int argc, char** argv);
int cli_wmbus(int argc, char** argv);
