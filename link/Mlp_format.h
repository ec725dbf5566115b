// The MLP frame: the addressed unit the device link carries.
//
//   offset 0      destination address
//   offset 1      source address
//   offset 2      payload length L (0..250)
//   offset 3      port (the service inside the device)
//   offset 4      payload, L bytes
//   offset 4 + L  checksum: the 8-bit sum of bytes 0 .. 3 + L, XOR 0xFF
//
// A frame is valid when the 8-bit sum of all its L + 5 bytes is 0xFF. The PC
// is address 0; a device is 1 unless configured otherwise.
//
// Shared by the PC side and the substitute devices; pure functions only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr size_t MLP_HEADER_SIZE = 4;       // destination, source, length, port
constexpr size_t MLP_MAX_PAYLOAD = 250;     // largest L
constexpr size_t MLP_MAX_FRAME = MLP_MAX_PAYLOAD + 5;
constexpr size_t MLP_FRAME_CAPACITY = 385;  // room of a frame record
constexpr size_t MLP_SLOT_CAPACITY = 384;   // bytes a dispatcher queue slot keeps

constexpr uint8_t MLP_PC_ADDRESS = 0;
constexpr uint8_t MLP_DEFAULT_DEVICE_ADDRESS = 1;

// Field offsets.
constexpr size_t MLP_DESTINATION = 0;
constexpr size_t MLP_SOURCE = 1;
constexpr size_t MLP_LENGTH = 2;
constexpr size_t MLP_PORT = 3;
constexpr size_t MLP_PAYLOAD = 4;

// Known ports.
enum : uint8_t {
  MLP_PORT_PIPO = 0x20,     // link control and authentication
  MLP_PORT_BASICIO = 0x22,  // console text
  MLP_PORT_EDP = 0x23,
  MLP_PORT_BTP = 0x24,      // block transfer (flash download)
  MLP_PORT_GTP = 0x81,      // request/answer: variables, control, flash ranges
  MLP_PORT_SAP = 0x82,      // request/answer: acquisitions, outputs
  MLP_PORT_REDP = 0xA3,     // request/answer
};

// A frame in memory: a byte count and the frame bytes. count 0 means empty.
struct Tframe_record {
  uint16_t count = 0;                             // bytes used in `bytes`
  std::array<uint8_t, MLP_FRAME_CAPACITY> bytes{};  // the frame

  uint8_t destination() const { return bytes[MLP_DESTINATION]; }
  uint8_t source() const { return bytes[MLP_SOURCE]; }
  uint8_t payloadLength() const { return bytes[MLP_LENGTH]; }
  uint8_t port() const { return bytes[MLP_PORT]; }
  const uint8_t* payload() const { return bytes.data() + MLP_PAYLOAD; }
  uint8_t* payload() { return bytes.data() + MLP_PAYLOAD; }
  // Copies at most `limit` bytes of another record (count included).
  void copyFrom(const Tframe_record& other, size_t limit = MLP_FRAME_CAPACITY);
  // Copies raw bytes (at most the capacity) and sets the count.
  void assign(const uint8_t* data, size_t n);
};

// The checksum byte of n bytes: their 8-bit sum XOR 0xFF.
uint8_t mlpChecksum(const uint8_t* bytes, size_t n);
// True when the 8-bit sum of the n bytes is 0xFF.
bool mlpSumIsValid(const uint8_t* bytes, size_t n);
// Seals a frame whose header and payload are filled: writes the checksum
// over bytes 0 .. 3 + L at offset 4 + L and sets count := L + 5. L above
// MLP_MAX_PAYLOAD is clamped to it (the length byte is rewritten).
void sealFrame(Tframe_record& frame);
// Fills the header and payload and seals. The payload is cut to
// MLP_MAX_PAYLOAD bytes.
void buildFrame(Tframe_record& frame, uint8_t destination, uint8_t source, uint8_t port, const uint8_t* payload,
                size_t length);

// Name of a port for traces, "-" when unknown.
const char* mlpPortName(uint8_t port);
// Name of a payload code (payload byte 0) on a port, "-" when unknown.
const char* mlpCodeName(uint8_t port, uint8_t code);
