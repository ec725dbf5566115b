/*
 * Provides the MLP frame helpers: bounded copies into a frame record, the checksum, sealing and
 * building of frames, and the port and code names the tracer prints. buildFrame writes the header
 * and payload, then hands over to sealFrame, which clamps the length, appends the checksum and
 * sets the count. The copy helpers only bound sizes; they never check a frame's structure.
 */
#include "link/Mlp_format.h"

#include <algorithm>
#include <cstring>

void Tframe_record::copyFrom(const Tframe_record& other, size_t limit) {
  // Takes the smallest of the source count, the limit and the 385-byte capacity, so a count larger
  // than the array cannot overrun either record.
  const size_t n = std::min<size_t>({other.count, limit, bytes.size()});
  std::memcpy(bytes.data(), other.bytes.data(), n);
  count = static_cast<uint16_t>(n);
}

void Tframe_record::assign(const uint8_t* data, size_t n) {
  // A null source yields an empty record instead of a copy.
  if (data == nullptr) n = 0;
  n = std::min(n, bytes.size());
  if (n > 0) std::memcpy(bytes.data(), data, n);
  count = static_cast<uint16_t>(n);
}

uint8_t mlpChecksum(const uint8_t* bytes, size_t n) {
  uint8_t sum = 0;
  // uint8_t addition wraps modulo 256.
  for (size_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(sum ^ 0xFF);
}

// A frame that carries its own checksum sums to 0xFF, and the XOR turns that into 0.
bool mlpSumIsValid(const uint8_t* bytes, size_t n) { return mlpChecksum(bytes, n) == 0; }

void sealFrame(Tframe_record& frame) {
  // Clamping first keeps the checksum offset at most 4 + 250 = 254, inside the record. For L = 2,
  // the checksum covers bytes 0..5, lands at offset 6, and count becomes 7.
  if (frame.bytes[MLP_LENGTH] > MLP_MAX_PAYLOAD) frame.bytes[MLP_LENGTH] = MLP_MAX_PAYLOAD;
  const size_t length = frame.bytes[MLP_LENGTH];
  frame.bytes[MLP_PAYLOAD + length] = mlpChecksum(frame.bytes.data(), MLP_PAYLOAD + length);
  frame.count = static_cast<uint16_t>(length + 5);
}

void buildFrame(Tframe_record& frame, uint8_t destination, uint8_t source, uint8_t port, const uint8_t* payload,
                size_t length) {
  if (payload == nullptr) length = 0;
  length = std::min(length, MLP_MAX_PAYLOAD);
  frame.bytes[MLP_DESTINATION] = destination;
  frame.bytes[MLP_SOURCE] = source;
  frame.bytes[MLP_LENGTH] = static_cast<uint8_t>(length);
  frame.bytes[MLP_PORT] = port;
  if (length > 0) std::memcpy(frame.payload(), payload, length);
  sealFrame(frame);
}

const char* mlpPortName(uint8_t port) {
  switch (port) {
    case MLP_PORT_PIPO: return "PIPO";
    case MLP_PORT_BASICIO: return "BASICIO";
    case MLP_PORT_EDP: return "EDP";
    case MLP_PORT_BTP: return "BTP";
    case MLP_PORT_GTP: return "GTP";
    case MLP_PORT_SAP: return "SAP";
    case MLP_PORT_REDP: return "REDP";
    default: return "-";
  }
}

namespace {

const char* edpCodeName(uint8_t code) {
  switch (code) {
    case 0x40: return "EDP_RESULT";
    case 0x61: return "EDP_IOR";
    case 0x62: return "EDP_IOW";
    case 0x64: return "EDP_SHIFT";
    case 0x65: return "EDP_LCD_WRITE";
    case 0x80: return "EDP_TEST0";
    case 0x81: return "EDP_TEST1";
    case 0x82: return "EDP_TEST2";
    default: return "-";
  }
}

const char* ccpAnswerName(uint8_t code) {
  switch (code) {
    case 0x01: return "CCP_SEQ_INIT";
    case 0xF0: return "CCP_STATUS_OK";
    case 0xF1: return "CCP_STATUS_FAIL";
    case 0xF2: return "CCP_STATUS_PENDING";
    case 0xF4: return "CCP_LATE_ACKNOWLEDGE";
    default: return nullptr;
  }
}

}  // namespace

// GTP and SAP first try the shared CCP answer codes, so 0xF0 is CCP_STATUS_OK on both. Codes such
// as 0xF5 are named only on SAP.
const char* mlpCodeName(uint8_t port, uint8_t code) {
  switch (port) {
    case MLP_PORT_BASICIO:
      return code == 0x40 ? "BASICIO_STRINGOUT" : "-";
    case MLP_PORT_EDP:
    case MLP_PORT_REDP:
      return edpCodeName(code);
    case MLP_PORT_BTP:
      return code == 0x41 ? "BTP_START" : code == 0x5A ? "BTP_STOP" : "-";
    case MLP_PORT_GTP:
      if (const char* name = ccpAnswerName(code)) return name;
      switch (code) {
        case 0x51: return "MMSRANGE";
        case 0x53: return "VARSET";
        case 0x54: return "VARGET";
        case 0x5B: return "CONTROL";
        default: return "-";
      }
    case MLP_PORT_SAP:
      if (const char* name = ccpAnswerName(code)) return name;
      switch (code) {
        case 0x41: return "ACQ";
        case 0x42: return "OUT_CONTROL";
        case 0xF5: return "CCP_NEXT";
        case 0xF6: return "CCP_PART_FIRST";
        case 0xF7: return "CCP_PART";
        default: return "-";
      }
    default:
      return "-";
  }
}
