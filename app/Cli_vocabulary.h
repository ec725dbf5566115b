// The device's vocabulary as lumeda-cli names it: the variables `get` and
// `set` take by name, and the control commands `control` sends, each with
// what it means. The help texts (`lumeda-cli help vars`, `help controls`)
// are printed from these tables, so they list what the commands accept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// A device variable with a name.
struct Tcli_variable {
  uint8_t id;           // variable id
  const char* name;     // its name without "VAR_"
  const char* meaning;  // what it holds, for the help
};

// A control command the device knows.
struct Tcli_control {
  uint8_t type;         // control type
  const char* meaning;  // what it does, for the help
};

// Every named variable, by id.
std::span<const Tcli_variable> cli_variables();
// Every control type with a known meaning, by type.
std::span<const Tcli_control> cli_controls();

// The id of a device variable from its name (case ignored, "VAR_" prefix
// optional) or its number (0..255, decimal or "0x" hexadecimal). Returns
// false for anything else (null included).
bool cli_variable_id(const char* text, uint8_t& id);

// An unsigned number as the commands take it: the whole text, decimal or
// hexadecimal after "0x", at most `high`. Returns false for anything else
// (null and "" included), leaving `value` as it was.
bool cli_parse_number(const char* text, uint64_t high, uint64_t& value);

// The name of a variable id ("TIME"), or null for an id without a name.
const char* cli_variable_name(uint8_t id);
