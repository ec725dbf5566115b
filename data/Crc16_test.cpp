#include "data/Crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct TcrcCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint16_t crc;
};

// Reference values: the CRC-16/MODBUS check value of "123456789", and the
// CRCs of well-known Modbus RTU requests as they appear on the wire (CRC
// sent least significant byte first).
TEST(Crc16, KnownValues) {
  const TcrcCase cases[] = {
      {"three bytes 01 02 03", {0x01, 0x02, 0x03}, 0x6161},
      {"check text 123456789", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0x4B37},
      {"empty input keeps the initial value", {}, 0xFFFF},
      {"a single zero byte", {0x00}, 0x40BF},
      {"0xFF cancels the initial low byte", {0xFF}, 0x00FF},
      {"read request 01 03 00 00 00 0A (wire C5 CD)", {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A}, 0xCDC5},
      {"read request 11 03 00 6B 00 03 (wire 76 87)", {0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}, 0x8776},
  };
  for (const TcrcCase& c : cases) {
    EXPECT_EQ(crc16Modbus(c.bytes.data(), c.bytes.size()), c.crc) << c.name;
  }
}

TEST(Crc16, NullDataGivesInitialValue) {
  EXPECT_EQ(crc16Modbus(nullptr, 10), 0xFFFF);
  EXPECT_EQ(crc16ModbusUpdate(0x1234, nullptr, 10), 0x1234);
}

TEST(Crc16, UpdateContinuesOverSplitInput) {
  const std::string text = "flash record with a CRC";
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint16_t whole = crc16Modbus(p, text.size());
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    EXPECT_EQ(crc16ModbusUpdate(crc16Modbus(p, cut), p + cut, text.size() - cut), whole) << "cut at " << cut;
  }
}

// Appending the CRC least significant byte first makes the CRC of the
// whole message 0: the property receivers use to check a frame in one pass.
TEST(Crc16, MessageWithItsCrcChecksToZero) {
  std::vector<uint8_t> message = {0x80, 0x5C, 0x7D, 0x0E, 0x40, 0x99};
  const uint16_t crc = crc16Modbus(message.data(), message.size());
  message.push_back(static_cast<uint8_t>(crc));
  message.push_back(static_cast<uint8_t>(crc >> 8));
  EXPECT_EQ(crc16Modbus(message.data(), message.size()), 0);
}

}  // namespace
