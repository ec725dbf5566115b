// The 16-bit CRC that protects flash records (CRC-wrapped value records,
// CRC-protected mode data and split data) and CRC-wrapped values in measures
// files.
//
// It is the Modbus CRC: the register starts at 0xFFFF; each byte is XORed
// into its low byte, then the register is shifted right 8 times, XORing in
// the reflected polynomial 0xA001 whenever the bit shifted out is 1. There is
// no final XOR. The device stores the result least significant byte first.
#pragma once

#include <cstddef>
#include <cstdint>

// The CRC of count bytes at data. A null data or count 0 gives the initial
// value 0xFFFF. crc16Modbus(01 02 03) == 0x6161; the CRC of the text
// "123456789" is 0x4B37.
uint16_t crc16Modbus(const uint8_t* data, size_t count);

// Continues a CRC over more bytes: crc16ModbusUpdate(crc16Modbus(a, n), b, m)
// equals the CRC of a followed by b. A null data leaves crc unchanged.
uint16_t crc16ModbusUpdate(uint16_t crc, const uint8_t* data, size_t count);
