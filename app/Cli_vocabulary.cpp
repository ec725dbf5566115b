/*
 * Looks up the device vocabulary and parses command arguments. Two fixed tables hold the named
 * variables and the control types with their help texts. cli_variables and cli_controls hand the
 * tables out whole. cli_variable_id and cli_variable_name search the variable table in order, and
 * cli_variable_id falls back on cli_parse_number for numeric ids.
 */
#include "app/Cli_vocabulary.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Event_resource.h"
#include "device/Device_variables.h"

namespace {

// Each entry pairs an id with its name and help text. Lookups by name and by id scan this table
// from the top, so the first entry with a matching name or id wins, and the help lists the entries
// in this order.
constexpr Tcli_variable kVariables[] = {
    {VAR_TIME, "TIME", "device clock (seconds since 1970-01-01 UTC)"},
    {VAR_ACQ_INTERVAL0, "ACQ_INTERVAL0", "acquisition interval in slow mode (s)"},
    {VAR_ACQ_NEXT, "ACQ_NEXT", "time of the next acquisition"},
    {VAR_ACQ_ENABLE, "ACQ_ENABLE", "acquisitions on (1) or off (0)"},
    {VAR_ACQ_INTERVAL1, "ACQ_INTERVAL1", "acquisition interval in fast mode (s)"},
    {VAR_ACQ_COUNTER, "ACQ_COUNTER", "acquisition counter"},
    {VAR_GSM_COUNTER, "GSM_COUNTER", "GSM counter"},
    {VAR_MMS_PT, "MMS_PT", "flash fill pointer (bytes of measurements stored)"},
    {VAR_GSM_INTERVAL, "GSM_INTERVAL", "transmission interval (s)"},
    {VAR_GSM_NEXT, "GSM_NEXT", "time of the next transmission"},
    {VAR_GSM_DURATION, "GSM_DURATION", "transmission duration (s)"},
    {VAR_GSM_ENABLE, "GSM_ENABLE", "GSM modem on (1) or off (0)"},
    {VAR_GSM_NEXT_OFF, "GSM_NEXT_OFF", "time the GSM modem is next switched off"},
    {VAR_ACQ_LAST_BLOCK, "ACQ_LAST_BLOCK", "flash address of the last acquisition block"},
    {VAR_STATION_ID, "STATION_ID", "station id"},
    {VAR_SYSTEM_INFO, "SYSTEM_INFO",
     "packed state: acquisition number (bits 31..28) and counter (27..24), GSM number (23..20) and counter "
     "(19..16), acquisitions on (bit 2), fast mode (bit 0)"},
    {VAR_NEXT_DOWNLOAD_ADDRESS, "NEXT_DOWNLOAD_ADDRESS", "flash address where the next incremental download starts"},
    {VAR_PULSE_COUNTER0, "PULSE_COUNTER0", "absolute pulse counter #0"},
    {VAR_PULSE_COUNTER1, "PULSE_COUNTER1", "absolute pulse counter #1"},
};

// The controls the program sends or offers, with their meaning as the
// service tool's buttons and operations use them.
constexpr Tcli_control kControls[] = {
    {CONTROL_APPLY_CONFIGURATION,
     "force slow acquisition mode; also sent after an EEPROM write to apply the configuration"},
    {1, "force fast acquisition mode"},
    {CONTROL_QUERY_FAST_MODE, "ask the acquisition mode (the answer says fast or slow; status sends it)"},
    {CONTROL_ACQUIRE, "make an acquisition now"},
    {4, "switch the GSM modem on now and transmit"},
    {5, "send an SMS now"},
    {6, "clear the flash memory: the stored measurements are lost (sent with the confirmation bytes 0xCA 0x49)"},
    {7, "protected command (sent with the confirmation bytes 0x17 0xB6)"},
    {CONTROL_RESTART, "restart the device (also sent after an EEPROM write that asks for it)"},
    {10, "clear the alarm counters"},
    {CONTROL_ACQUIRE_ALL, "make an acquisition of every input (the health read sends it)"},
    {240, "configure the GSM modem (AT+IPR@115200)"},
    {241, "GSM modem power on"},
    {242, "GSM modem power off"},
    {243, "GSM modem hard reset"},
};

}  // namespace

std::span<const Tcli_variable> cli_variables() { return kVariables; }

std::span<const Tcli_control> cli_controls() { return kControls; }

bool cli_parse_number(const char* text, uint64_t high, uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  int base = 10;
  const char* digits = text;
  // Only a leading "0x" or "0X" selects base 16. "010" stays decimal ten.
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    digits = text + 2;
  }
  // A bare "0x" has no digits after the prefix and is refused.
  if (*digits == '\0') return false;
  // Every character is checked before strtoull runs. strtoull on its own would accept leading
  // blanks, a sign ("-1" wraps to the largest value) and a second "0x" prefix.
  for (const char* p = digits; *p != '\0'; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (base == 16 ? !std::isxdigit(c) : !std::isdigit(c)) return false;
  }
  // strtoull sets errno only on failure, so errno is cleared first; a stale ERANGE would otherwise
  // refuse a valid number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(digits, &end, base);
  // `value` is written only on success. For example, "0x1F" with high 0xFF gives 31, while "256"
  // with high 0xFF fails and leaves `value` unchanged.
  if (errno == ERANGE || end == nullptr || *end != '\0' || v > high) return false;
  value = v;
  return true;
}

bool cli_variable_id(const char* text, uint8_t& id) {
  if (text == nullptr || *text == '\0') return false;
  // A leading digit takes the numeric path, so "0x10" gives id 16 and "300" is refused. Such a
  // text is never compared with the names.
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    uint64_t number = 0;
    if (!cli_parse_number(text, 0xFF, number)) return false;
    id = static_cast<uint8_t>(number);
    return true;
  }
  const char* name = text;
  // Only the exact prefixes "VAR_" and "var_" are stripped, so "VAR_TIME" becomes "TIME". The rest
  // is compared with sameNoCase.
  if (std::strncmp(name, "VAR_", 4) == 0 || std::strncmp(name, "var_", 4) == 0) name += 4;
  for (const Tcli_variable& v : kVariables) {
    if (sameNoCase(name, v.name)) {
      id = v.id;
      return true;
    }
  }
  return false;
}

// Returns the name of the first table entry with this id, or nullptr when the id has no entry.
const char* cli_variable_name(uint8_t id) {
  for (const Tcli_variable& v : kVariables) {
    if (v.id == id) return v.name;
  }
  return nullptr;
}
