// The decoded line of an MLP frame, as printed in the frame traces of the
// dispatcher and of the substitute devices.
//
// The line names both addresses with the higher one on the left and an arrow
// pointing from the source to the destination:
//   "%d -->> %d %s"  (source, destination, text) when destination < source
//   "%d <<-- %d %s"  (destination, source, text) otherwise
// and the text is " [%d], %s, %s (%d)": the payload length L, the port name,
// the name of payload byte 0 on that port, and payload byte 1 (on a
// request/answer port: the sequence number). Unknown ports and codes print
// as "-". On the PIPO port the code name is replaced by the decoded packet:
//   'A'  "Status : %s %d %d"  ("Access:granted" when payload byte 1 is not 0,
//        else "Access:denied"; payload bytes 2 and 3)
//   'H'  "PIPO_CHALLENGE, challenge=x%08X, validity=%d"  (payload bytes 2-5
//        most significant first; payload byte 1)
//   'K'  "PIPO_VAR, VAR_NUM=%d, value=%u, value=%f"  (payload byte 1; payload
//        bytes 2-5 most significant first, as unsigned and as IEEE single)
//   'P'  the payload itself as text (it starts with the letter P)
//
// Only the first `count` bytes are ever read. Fields that a short frame does
// not hold are shown as "-": a name whose code byte is missing, a PIPO packet
// whose fields are missing, a missing payload byte 1 as "(-)". The payload is
// taken as the L bytes after the header, cut at `count`. A frame shorter
// than its header gives "short frame (%d bytes)".
//
// Pure; shared by the PC side and the substitute devices.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/My_string.h"
#include "link/Mlp_format.h"

// Replaces the content of `out` with the decoded line of the `count` bytes of
// `frame`. A null frame is taken as count 0.
void mlpTraceLine(Tmy_string& out, const uint8_t* frame, size_t count);

// The same for a frame record (its count is limited to its capacity).
void mlpTraceLine(Tmy_string& out, const Tframe_record& frame);

// Logs a frame trace: the title line, a hex dump of the frame (16 bytes per
// line) and its decoded line.
void mlpTraceFrame(const char* title, const Tframe_record& frame);
