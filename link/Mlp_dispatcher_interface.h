// What the upper layers (request/answer sockets, the module, the download
// manager) need of the frame dispatcher: register for a (port, peer) pair,
// queue frames, and read the frame being delivered.
//
// Handlers are told with synchronous OnNotification(dispatcher, code) calls:
// MLP_EVENT_MSG_ARRIVAL (read the frame with rxMessage() and release it with
// releaseRxMessage() before returning) and MLP_EVENT_MSG_SENT (your frame
// left the link).
#pragma once

#include <cstdint>

#include "core/Sequence.h"
#include "link/Mlp_format.h"
#include "link/Mlp_resource_interface.h"

class Tmlp_dispatcher_interface : public Tsequence {
 public:
  // Payload scrambling and the local address are part of the interface, but
  // frames travel unscrambled and the PC's address stays 0.
  virtual void setScrambling(bool on) = 0;
  virtual void setScramblingKey(uint32_t key) = 0;
  virtual void setLocalAddress(uint8_t address) = 0;
  // Sits on the link (null detaches).
  virtual void setLink(Tmlp_resource_interface* link) = 0;
  // Queues a frame for the link. Returns true only for a null frame.
  virtual bool sendMessage(TeventResource* sender, const Tframe_record* frame) = 0;
  // The frame being delivered (valid during delivery only), or null.
  virtual const Tframe_record* rxMessage() = 0;
  // Releases the frame being delivered.
  virtual void releaseRxMessage() = 0;
  // Registers handler for (port, peer); peer -1 is any peer. Returns true
  // (nothing added) when a registration already matches.
  virtual bool registerSocket(TeventResource* handler, uint8_t port, int16_t peer) = 0;
  // Removes the first registration with exactly this handler, port and peer.
  virtual void unregisterSocket(TeventResource* handler, uint8_t port, int16_t peer) = 0;
  // The handler of frames no registration takes.
  virtual void setDefaultHandler(TeventResource* handler) = 0;
  // Clears the default handler when it is `handler`.
  virtual void clearDefaultHandler(TeventResource* handler) = 0;

  // The sequence texts plus the MLP event texts.
  const char* eventText(uint8_t code) override;
};
