// What the frame dispatcher needs of a link: bring it up and down, send a
// frame, and take received frames.
//
// A link reports to its dispatcher with synchronous OnNotification(link,
// code) calls: MLP_EVENT_MSG_ARRIVAL when a complete frame is ready (the
// dispatcher takes it with rxFrame() and releases it with releaseRxFrame()
// before returning) and MLP_EVENT_MSG_SENT when the transport finished
// sending. It reports to its owner SEQUENCE_SUCCESS (up), SEQUENCE_CANCELLED,
// SEQUENCE_ERROR and MLP_SEQUENCE_DISCONNECTED.
#pragma once

#include <cstdint>

#include "core/Sequence.h"
#include "link/Mlp_format.h"

enum : uint8_t {
  MLP_EVENT_MSG_ARRIVAL = 10,      // a complete frame is ready
  MLP_EVENT_MSG_SENT = 11,         // the frame in flight left the link
  MLP_SEQUENCE_DISCONNECTED = 13,  // the link went down
};

class Tmlp_dispatcher_interface;

class Tmlp_resource_interface : public Tsequence {
 public:
  // Starts bringing the link up. False when started; true when busy.
  virtual bool connect() = 0;
  // Starts taking the link down. False when started; true when busy.
  virtual bool disconnect() = 0;
  // Sends a frame. True when it was not sent (null, empty, link down, or the
  // transport refused it).
  virtual bool sendFrame(const Tframe_record* frame) = 0;
  // The complete received frame, or null.
  virtual const Tframe_record* rxFrame() = 0;
  // Frees the received frame; the next byte starts a new one.
  virtual void releaseRxFrame() = 0;

  // The sequence texts plus "MLP_EVENT_MSG_ARRIVAL", "MLP_EVENT_MSG_SENT"
  // and "MLP_SEQUENCE_DISCONNECTED".
  const char* eventText(uint8_t code) override;

  // The dispatcher above (set by its setLink); receives codes 10 and 11.
  Tmlp_dispatcher_interface* dispatcher = nullptr;
  // Decoded bytes accepted per received frame; 255 once a dispatcher
  // attaches the link.
  uint16_t maxFrameLength = 32;
};

// The same texts for every class of the link stack.
const char* mlpEventText(uint8_t code);
