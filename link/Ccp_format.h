// The CCP packet: a request or an answer inside the payload of an MLP frame
// on a request/answer port (GTP, SAP, REDP).
//
//   payload byte 0 (frame byte 4)  type: below 0xF0 a request (its command
//                                  code), 0xF0 and above an answer
//   payload byte 1 (frame byte 5)  sequence number (8 bits, wraps)
//   payload bytes 2 .. L-1         arguments
//
// So a CCP frame has at least 7 bytes. Shared by the PC side and the
// substitute devices.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t CCP_TYPE = 4;      // frame offset of the type
constexpr size_t CCP_SEQUENCE = 5;  // frame offset of the sequence number
constexpr size_t CCP_ARGUMENTS = 6; // frame offset of the first argument
constexpr size_t CCP_MIN_FRAME = 7;

enum : uint8_t {
  CCP_SEQ_INIT = 0x01,          // request: synchronise the sequence number
  CCP_STATUS_OK = 0xF0,         // final answer, success
  CCP_STATUS_FAIL = 0xF1,       // final answer, failure
  CCP_STATUS_PENDING = 0xF2,    // accepted; the final answer comes later
  CCP_LATE_ACKNOWLEDGE = 0xF4,  // PC: a late final answer was received
  CCP_NEXT = 0xF5,              // PC: send the next part
  CCP_PART_FIRST = 0xF6,        // first part of a multi-part answer
  CCP_PART = 0xF7,              // further part of a multi-part answer
};

// True for the types of answers (0xF0 and above).
inline bool ccpIsAnswer(uint8_t type) { return type >= 0xF0; }
