/*
 * Computes the Modbus CRC-16 bit by bit; the one-shot form starts the running form at 0xFFFF.
 */
#include "data/Crc16.h"

uint16_t crc16ModbusUpdate(uint16_t crc, const uint8_t* data, size_t count) {
  if (data == nullptr) return crc;
  for (size_t k = 0; k < count; ++k) {
    crc ^= data[k];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
    }
  }
  return crc;
}

uint16_t crc16Modbus(const uint8_t* data, size_t count) { return crc16ModbusUpdate(0xFFFF, data, count); }
