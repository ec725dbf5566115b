// The production bench's variables: what the bench board switches and
// reads, and what the radio probe under test (the DUT) offers for its test.
//
// Both the bench board and the DUT speak the device protocol; these are
// 32-bit device variables read with 'T' and written with 'S' like any other
// (device/Device_variables.h). Shared by the substitute bench (sim/Bench_sim)
// and whoever wants to name the bits instead of writing numbers.
//
// Bench board
//
//   128 outputs (read/write), a 1 switches the line on:
//     bit  0  0x00001  pulse stimulus: closes a contact from the DUT's pulse
//                      input to ground
//     bit  4  0x00010  input test line of the bench's own inputs; on a sound
//                      bench no input follows it
//     bit  6  0x00040  SCR stimulus: pulls the DUT's SCR line to ground
//     bit 10  0x00400  10 mA load on the DUT's M-Bus master output (a slave
//                      answering)
//     bit 11  0x00800  consumption: the DUT's battery current flows through
//                      the multimeter's current input instead of the bypass
//     bit 12  0x01000  external ("sector") supply of the DUT on, at 6 V
//     bit 13  0x02000  external supply at 9 V instead of 6 V (with bit 12)
//     bit 14  0x04000  the bench's M-Bus master feeds the DUT's M-Bus slave
//                      port, at 12 V (space)
//     bit 15  0x08000  that bus at 23 V (mark) instead (with bit 14)
//     bit 16  0x10000  battery disconnected from the DUT
//   The DUT is powered while its battery is connected or the external supply
//   is on; 0x10000 alone leaves it without power.
//
//   129 inputs (read only):
//     bit  0  the DUT's pulse output line, pulled up by the bench: 0 while the
//             DUT's output transistor conducts
//     bit  8  SCR line shorted to ground (0 on a sound DUT)
//     bit  9  SCR line shorted to the supply (0 on a sound DUT)
//     bit 30  input alarm: an input of the bench is stuck (0 on a sound bench)
//
//   130 M-Bus inputs (read only):
//     bit  0  the DUT's M-Bus master output above LIMIT_L (15 V)
//     bit  1  the DUT's M-Bus master output above LIMIT_H (18 V)
//     bit  2  the bench's M-Bus master on the DUT's slave port sees its line
//             idle: 1 while that bus is on and the DUT's slave draws no
//             space current, 0 while it sends '0' or the bus is off
//
// DUT
//
//    38 STATION_ID: the serial number stored (0xFFFFFFFF when none yet)
//   131 mode (read/write): 0 normal, 1 low power (for the consumption
//       measurement), 4 transmit one radio frame now (every write of 4
//       sends one)
//   132 outputs (read/write), a 1 switches the output on:
//     bit  0  M-Bus master output on, at 12 V
//     bit  1  M-Bus master output at 21 V instead (with bit 0)
//     bit  2  SCR interface supplied (the SCR input's pull-up)
//     bit  4  SCR firing output
//     bit  7  M-Bus slave transmitter sends '0' (draws the space current)
//     bit  8  pulse output transistor conducts (pulls the line low)
//   133 serial number (write: stored as STATION_ID; read: STATION_ID)
//   134 inputs (read only):
//     bit  0  pulse input, pulled up: 0 while the bench's contact is closed
//     bit  4  M-Bus master receiver: 0 while a slave load draws current from
//             the master output, 1 otherwise
//     bit  6  SCR input: 1 when the SCR interface is supplied and the line is
//             not pulled to ground, else 0
//     bit  7  M-Bus slave receiver: 1 while its bus is at the mark level
//             (above 18 V), 0 at the space level or without bus
//   135 Valim, the supply rail after the battery / external supply switch,
//       in mV (read only)
//   136 Vsector, the external supply input, in mV (read only)
//   137 MAC, low 32 bits: bytes m2 m3 m4 m5 of the MAC m0..m5 (read only)
//   138 MAC, high 16 bits: bytes m0 m1 (read only)
//   139 VDD, the regulated logic supply, in mV (read only)
#pragma once

#include <cstdint>

// Variable ids.
enum : uint8_t {
  BENCH_VAR_OUTPUTS = 128,  // bench board outputs
  BENCH_VAR_INPUTS = 129,   // bench board inputs
  BENCH_VAR_MBUS = 130,     // bench board M-Bus level inputs
  DUT_VAR_MODE = 131,       // DUT operating mode
  DUT_VAR_OUTPUTS = 132,    // DUT outputs
  DUT_VAR_SERIAL = 133,     // DUT serial number (stored as STATION_ID)
  DUT_VAR_INPUTS = 134,     // DUT inputs
  DUT_VAR_VALIM = 135,      // DUT supply rail, mV
  DUT_VAR_VSECTOR = 136,    // DUT external supply input, mV
  DUT_VAR_MAC32 = 137,      // MAC bytes m2..m5
  DUT_VAR_MAC48 = 138,      // MAC bytes m0..m1
  DUT_VAR_VDD = 139,        // DUT logic supply, mV
};

// Bench board outputs (variable 128).
enum : uint32_t {
  BENCH_OUT_PULSE = 1u << 0,         // pulse stimulus
  BENCH_OUT_INPUT_TEST = 1u << 4,    // input test line
  BENCH_OUT_SCR = 1u << 6,           // SCR line to ground
  BENCH_OUT_MBUS_LOAD = 1u << 10,    // 10 mA load on the DUT's M-Bus master
  BENCH_OUT_CONSUMPTION = 1u << 11,  // battery current through the meter
  BENCH_OUT_SECTOR = 1u << 12,       // external supply on (6 V)
  BENCH_OUT_SECTOR_HIGH = 1u << 13,  // external supply at 9 V
  BENCH_OUT_MBUS_SUPPLY = 1u << 14,  // bench M-Bus master on, 12 V
  BENCH_OUT_MBUS_MARK = 1u << 15,    // bench M-Bus master at 23 V
  BENCH_OUT_BATTERY_OFF = 1u << 16,  // battery disconnected
};

// Bench board inputs (variable 129).
enum : uint32_t {
  BENCH_IN_PULSE = 1u << 0,            // DUT pulse output line level
  BENCH_IN_SCR_SHORT_LOW = 1u << 8,    // SCR line shorted to ground
  BENCH_IN_SCR_SHORT_HIGH = 1u << 9,   // SCR line shorted to the supply
  BENCH_IN_ALARM = 1u << 30,           // a bench input is stuck
};

// Bench board M-Bus inputs (variable 130).
enum : uint32_t {
  BENCH_MBUS_ABOVE_LOW = 1u << 0,   // DUT master output above LIMIT_L
  BENCH_MBUS_ABOVE_HIGH = 1u << 1,  // DUT master output above LIMIT_H
  BENCH_MBUS_SLAVE_IDLE = 1u << 2,  // bench bus on and idle
};

// DUT modes (variable 131).
enum : uint32_t {
  DUT_MODE_NORMAL = 0,     // running
  DUT_MODE_LOW_POWER = 1,  // sleeping between requests
  DUT_MODE_TRANSMIT = 4,   // send one radio frame
};

// DUT outputs (variable 132).
enum : uint32_t {
  DUT_OUT_MBUS_MASTER = 1u << 0,       // M-Bus master output on (12 V)
  DUT_OUT_MBUS_MASTER_HIGH = 1u << 1,  // M-Bus master output at 21 V
  DUT_OUT_SCR_SUPPLY = 1u << 2,        // SCR interface supplied
  DUT_OUT_SCR_FIRE = 1u << 4,          // SCR firing output
  DUT_OUT_MBUS_SLAVE_TX = 1u << 7,     // M-Bus slave sends '0'
  DUT_OUT_PULSE = 1u << 8,             // pulse output on
};

// DUT inputs (variable 134).
enum : uint32_t {
  DUT_IN_PULSE = 1u << 0,           // pulse input level
  DUT_IN_MBUS_MASTER_RX = 1u << 4,  // M-Bus master receiver
  DUT_IN_SCR = 1u << 6,             // SCR input level
  DUT_IN_MBUS_SLAVE_RX = 1u << 7,   // M-Bus slave receiver
};

// Levels of the M-Bus lines, in volts.
constexpr double BENCH_MBUS_LIMIT_L = 15.0;        // lower threshold of variable 130
constexpr double BENCH_MBUS_LIMIT_H = 18.0;        // upper threshold of variable 130
constexpr double DUT_MBUS_MASTER_LOW_V = 12.0;     // DUT master output, bit 0 alone
constexpr double DUT_MBUS_MASTER_HIGH_V = 21.0;    // DUT master output, bits 0 and 1
constexpr double BENCH_MBUS_SPACE_V = 12.0;        // bench master, bit 14 alone
constexpr double BENCH_MBUS_MARK_V = 23.0;         // bench master, bits 14 and 15
constexpr double DUT_MBUS_SLAVE_THRESHOLD_V = 18.0;  // DUT slave receiver: mark above this
