// The device's command vocabulary: its 32-bit variables, the requests of its
// command port (GTP) and programming port (REDP), the letters of its device
// message port and the fields of SYSTEM_INFO.
//
// Shared by the PC side (the module resource and its status view) and the
// substitute probe. Multi-byte numbers travel most significant byte first.
// Times are seconds since 1970-01-01 00:00:00 UTC.
//
// Requests on the command port (the request/answer socket adds its type and
// sequence bytes; "payload" is what follows them):
//
//   command          payload                            accepted answer (0xF0)
//   'T' VarGet       id                                 value (u32)
//   'S' VarSet       id, flag (byte), value (u32)       -
//   'X' EepromWrite  address (u32), n (byte), n bytes   -
//   'Z' EepromRead   address (u32), n (byte)            the n bytes
//   '[' Control      type, up to 5 extra bytes          type 2: fast-mode byte
//   ']' ParamGet     id                                 the parameter bytes
//   '\' OutSet       a, b, c                            -
//
// A refusal is answered 0xF1. EEPROM addresses are page * 256 + offset
// (pages 0..7).
//
// Requests on the programming port:
//
//   0x90 command     code (byte), value (u32)           -
//   0x91 query       code (byte)                        value (u32)
//   'l'  write       address (u32), up to 52 bytes      -
//   'n'  read        address (u32), n (byte, <= 52)     the n bytes
//
// Device message port (32): to the device "PING", or '@' and the 4 PIN
// characters (login); from the device 'A', status (1 = logged in, other =
// refused), or 'P' and a text line. Console port (34): a command letter and
// up to 40 text bytes to the device; console data from the device.
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/Mlp_format.h"

// ---------------------------------------------------------------------------
// Variables
// ---------------------------------------------------------------------------

enum : uint8_t {
  VAR_TIME = 0,                   // device clock
  VAR_ACQ_INTERVAL0 = 1,          // acquisition interval, slow mode (s)
  VAR_ACQ_NEXT = 2,               // next acquisition (time)
  VAR_ACQ_ENABLE = 3,             // acquisitions on (low byte)
  VAR_ACQ_INTERVAL1 = 4,          // acquisition interval, fast mode (s)
  VAR_ACQ_COUNTER = 7,            // acquisition counter
  VAR_GSM_COUNTER = 10,           // GSM counter
  VAR_MMS_PT = 16,                // flash fill pointer (bytes written)
  VAR_GSM_INTERVAL = 32,          // transmission interval (s)
  VAR_GSM_NEXT = 33,              // next transmission (time)
  VAR_GSM_DURATION = 34,          // transmission duration (s)
  VAR_GSM_ENABLE = 35,            // GSM modem on (low byte)
  VAR_GSM_NEXT_OFF = 36,          // next modem switch-off (time)
  VAR_ACQ_LAST_BLOCK = 37,        // address of the last acquisition block
  VAR_STATION_ID = 38,            // station id
  VAR_SYSTEM_INFO = 39,           // packed counters and modes, see below
  VAR_NEXT_DOWNLOAD_ADDRESS = 40, // where the next incremental download starts
  VAR_PULSE_COUNTER0 = 41,        // absolute pulse counter #0
  VAR_PULSE_COUNTER1 = 42,        // absolute pulse counter #1
};

// Number of variable ids the status view can hold (0 .. VAR_NEXT_DOWNLOAD_ADDRESS).
constexpr size_t DEVICE_VARIABLE_SLOTS = VAR_NEXT_DOWNLOAD_ADDRESS + 1;

// How a variable appears in the get-status report.
enum class Tvariable_report : uint8_t {
  kPlain,       // value="%u"
  kTime,        // value="%u" value_text="<time text>"
  kSystemInfo,  // value="x%08X" and the split fields
};

// What the module knows about one variable it reads.
struct Tdevice_variable_info {
  uint8_t id;                // variable id
  const char* name;          // report name, "TIME"
  const char* logFormat;     // trace line with the value (one %u or x%08X)
  Tvariable_report report;   // report line form
  const char* statusFormat;  // status string code with the value ("80%08X"), or null
};

// The variables the module reads, in id order.
inline constexpr Tdevice_variable_info DEVICE_VARIABLES[] = {
    {VAR_TIME, "TIME", "VAR_TIME         = %u", Tvariable_report::kTime, "80%08X"},
    {VAR_ACQ_INTERVAL0, "ACQ_INTERVAL0", "VAR_ACQ_INTERVAL0 = %u", Tvariable_report::kPlain, nullptr},
    {VAR_ACQ_NEXT, "ACQ_NEXT", "VAR_ACQ_NEXT     = %u", Tvariable_report::kTime, "9C%08X"},
    {VAR_ACQ_ENABLE, "ACQ_ENABLE", "VAR_ACQ_ENABLE   = %u", Tvariable_report::kPlain, nullptr},
    {VAR_ACQ_INTERVAL1, "ACQ_INTERVAL1", "VAR_ACQ_INTERVAL1 = %u", Tvariable_report::kPlain, nullptr},
    {VAR_MMS_PT, "MMS_PT", "VAR_MMS_PT       = %u", Tvariable_report::kPlain, "8C%08X"},
    {VAR_GSM_INTERVAL, "GSM_INTERVAL", "VAR_GSM_INTERVAL = %u", Tvariable_report::kPlain, nullptr},
    {VAR_GSM_NEXT, "GSM_NEXT", "VAR_GSM_NEXT     = %u", Tvariable_report::kTime, "8D%08X"},
    {VAR_GSM_DURATION, "GSM_DURATION", "VAR_GSM_DURATION = %u", Tvariable_report::kPlain, nullptr},
    {VAR_GSM_ENABLE, "GSM_ENABLE", "VAR_GSM_ENABLE   = %u", Tvariable_report::kPlain, nullptr},
    {VAR_GSM_NEXT_OFF, "GSM_NEXT_OFF", "VAR_GSM_NEXT_OFF = %u", Tvariable_report::kTime, "8F%08X"},
    {VAR_ACQ_LAST_BLOCK, "ACQ_LAST_BLOCK", "VAR_ACQ_LAST_BLOCK = %u", Tvariable_report::kPlain, nullptr},
    {VAR_STATION_ID, "STATION_ID", "VAR_STATION_ID       = %u", Tvariable_report::kPlain, "82%08X"},
    {VAR_SYSTEM_INFO, "SYSTEM_INFO", "VAR_SYSTEM_INFO       = x%08X", Tvariable_report::kSystemInfo, nullptr},
    {VAR_NEXT_DOWNLOAD_ADDRESS, "NEXT_DOWNLOAD_ADDRESS", "VAR_NEXT_DOWNLOAD_ADDRESS = %u", Tvariable_report::kPlain,
     "8E%08X"},
};

// The description of a variable the module reads; null for other ids.
inline const Tdevice_variable_info* deviceVariableInfo(uint8_t id) {
  for (const Tdevice_variable_info& info : DEVICE_VARIABLES) {
    if (info.id == id) return &info;
  }
  return nullptr;
}

// SYSTEM_INFO fields.
inline constexpr unsigned systemInfoAcqNumber(uint32_t v) { return (v >> 28) & 0x0F; }
inline constexpr unsigned systemInfoAcqCounter(uint32_t v) { return (v >> 24) & 0x0F; }
inline constexpr unsigned systemInfoGsmNumber(uint32_t v) { return (v >> 20) & 0x0F; }
inline constexpr unsigned systemInfoGsmCounter(uint32_t v) { return (v >> 16) & 0x0F; }
inline constexpr bool systemInfoAcqEnabled(uint32_t v) { return (v & 0x04) != 0; }
inline constexpr bool systemInfoFastMode(uint32_t v) { return (v & 0x01) != 0; }

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

constexpr uint8_t MODULE_PORT_MESSAGES = MLP_PORT_PIPO;     // 32: login, ping, device text
constexpr uint8_t MODULE_PORT_CONSOLE = MLP_PORT_BASICIO;   // 34: console
constexpr uint8_t MODULE_PORT_DOWNLOAD = MLP_PORT_BTP;      // 36: flash block transfer
constexpr uint8_t MODULE_PORT_COMMAND = MLP_PORT_GTP;       // 129: command requests
constexpr uint8_t MODULE_PORT_PROGRAMMING = MLP_PORT_REDP;  // 163: programming requests

// ---------------------------------------------------------------------------
// Command port requests
// ---------------------------------------------------------------------------

enum : uint8_t {
  MODULE_CMD_VAR_SET = 0x53,       // 'S'
  MODULE_CMD_VAR_GET = 0x54,       // 'T'
  MODULE_CMD_EEPROM_WRITE = 0x58,  // 'X'
  MODULE_CMD_EEPROM_READ = 0x5A,   // 'Z'
  MODULE_CMD_CONTROL = 0x5B,       // '['
  MODULE_CMD_OUT_SET = 0x5C,       // '\'
  MODULE_CMD_PARAM_GET = 0x5D,     // ']'
};

// Control types the program sends.
enum : uint8_t {
  CONTROL_APPLY_CONFIGURATION = 0,  // after an EEPROM write
  CONTROL_QUERY_FAST_MODE = 2,      // answer: one byte, fast mode when not 0
  CONTROL_ACQUIRE = 3,              // make an acquisition (health, mode < 2)
  CONTROL_RESTART = 8,              // after an EEPROM write, or on request
  CONTROL_ACQUIRE_ALL = 66,         // make an acquisition (health, mode >= 2)
};

constexpr size_t CONTROL_MAX_EXTRA = 5;    // extra bytes after the control type
constexpr size_t EEPROM_MAX_CHUNK = 48;    // bytes per EEPROM write or read request
constexpr uint32_t EEPROM_NVFLAGS_ADDRESS = 255;  // the non-volatile flags byte
constexpr uint8_t PARAMETER_MAC_ADDRESS = 162;    // ParamGet: the radio MAC address text

// ---------------------------------------------------------------------------
// Programming port requests
// ---------------------------------------------------------------------------

enum : uint8_t {
  RFU_CMD_WRITE = 0x6C,    // 'l'
  RFU_CMD_READ = 0x6E,     // 'n'
  RFU_CMD_COMMAND = 0x90,  // command code and value
  RFU_CMD_QUERY = 0x91,    // query code, answers a value
};

constexpr size_t RFU_MAX_DATA = 52;  // data bytes of one write or read

// ---------------------------------------------------------------------------
// Device messages and console
// ---------------------------------------------------------------------------

enum : uint8_t {
  DEVICE_MSG_LOGIN = '@',         // PC: '@' and 4 PIN characters
  DEVICE_MSG_ACCESS = 'A',        // device: 'A', status (1 = logged in)
  DEVICE_MSG_TEXT = 'P',          // device: 'P' and a text line
};

constexpr uint8_t DEVICE_ACCESS_GRANTED = 1;  // status of a successful login
constexpr size_t DEVICE_PIN_LENGTH = 4;       // PIN characters sent
constexpr size_t CONSOLE_MAX_TEXT = 40;       // text bytes of one console message
constexpr uint8_t CONSOLE_COMMAND_TEXT = 'C'; // console command: text typed by the user
