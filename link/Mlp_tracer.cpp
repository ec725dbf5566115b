/*
 * Turns a raw MLP frame into one readable trace line. mlpTraceLine checks the header is present
 * and limits the payload to the bytes the frame really holds. It then names the code byte through
 * mlpCodeName, or hands a PIPO payload to pipoText, and orders the two addresses. The record
 * overload and mlpTraceFrame first limit the record's count to its capacity, so every path reads
 * only bytes that exist.
 */
#include "link/Mlp_tracer.h"

#include <algorithm>
#include <bit>
#include <string_view>

#include "core/Log.h"

namespace {

// Four bytes, most significant first.
uint32_t bigEndian32(const uint8_t* p) {
  // Bytes 0x12 0x34 0x56 0x78 give 0x12345678.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// The code part of the line for the PIPO port: the decoded packet, or "-"
// when the payload is too short for its fields.
void pipoText(Tmy_string& text, const uint8_t* payload, size_t available) {
  // With no payload byte, payload[0] would lie past the frame, so nothing is read.
  if (available == 0) {
    text.append("-");
    return;
  }
  switch (payload[0]) {
    case 'A':
      // 'A' reads bytes 1 to 3, so it needs 4 bytes. A shorter payload breaks out to the final
      // "-".
      if (available < 4) break;
      text.append("Status : %s %d %d", payload[1] != 0 ? "Access:granted" : "Access:denied", payload[2], payload[3]);
      return;
    case 'H':
      // bigEndian32 reads bytes 2 to 5, so 6 bytes are needed. Byte 1 is the validity.
      if (available < 6) break;
      text.append("PIPO_CHALLENGE, challenge=x%08X, validity=%d", bigEndian32(payload + 2), payload[1]);
      return;
    case 'K': {
      if (available < 6) break;
      const uint32_t value = bigEndian32(payload + 2);
      // The same 32 bits are printed twice: 0x3F800000 gives value=1065353216 and value=1.000000.
      text.append("PIPO_VAR, VAR_NUM=%d, value=%u, value=%f", payload[1], value, std::bit_cast<float>(value));
      return;
    }
    case 'P':
      // The view is bounded by available, so no terminator is needed. The 'P' byte itself is
      // printed too.
      text.append("%s", std::string_view(reinterpret_cast<const char*>(payload), available));
      return;
    default:
      break;
  }
  text.append("-");
}

}  // namespace

void mlpTraceLine(Tmy_string& out, const uint8_t* frame, size_t count) {
  // A null frame falls into the short-frame branch below and is never dereferenced.
  if (frame == nullptr) count = 0;
  if (count < MLP_HEADER_SIZE) {
    out.format("short frame (%d bytes)", count);
    return;
  }
  const uint8_t destination = frame[MLP_DESTINATION];
  const uint8_t source = frame[MLP_SOURCE];
  const uint8_t length = frame[MLP_LENGTH];
  const uint8_t port = frame[MLP_PORT];
  const uint8_t* payload = frame + MLP_PAYLOAD;
  // Payload bytes actually present: L, cut at the end of the frame.
  const size_t available = std::min<size_t>(length, count - MLP_HEADER_SIZE);

  Tmy_string text;
  text.append(" [%d], %s, ", length, mlpPortName(port));
  if (port == MLP_PORT_PIPO) {
    pipoText(text, payload, available);
  } else {
    text.append("%s", available >= 1 ? mlpCodeName(port, payload[0]) : "-");
  }
  // Byte 1 is shown on every port, PIPO included.
  if (available >= 2) {
    text.append(" (%d)", payload[1]);
  } else {
    text.append(" (-)");
  }

  // Source 5 and destination 2 give "5 -->> 2 ...". Source 2 and destination 5 give "5 <<-- 2
  // ...". Equal addresses take the second form.
  if (destination < source) {
    out.format("%d -->> %d %s", source, destination, text);
  } else {
    out.format("%d <<-- %d %s", destination, source, text);
  }
}

void mlpTraceLine(Tmy_string& out, const Tframe_record& frame) {
  mlpTraceLine(out, frame.bytes.data(), std::min<size_t>(frame.count, frame.bytes.size()));
}

void mlpTraceFrame(const char* title, const Tframe_record& frame) {
  print_message2("%s", title);
  const size_t count = std::min<size_t>(frame.count, frame.bytes.size());
  // The dump uses the same clamped count as the decoded line.
  hexDump(frame.bytes.data(), count, 16);
  Tmy_string line;
  mlpTraceLine(line, frame);
  print_message2("%s", line);
}
