// The device end of the frame layer: checks, filters and routes the frames a
// substitute device receives, and builds the frames it sends.
//
// Tdevice_mlp sits on a Tdevice_link (set with setLink, which also makes the
// link hand its frames here). A received frame is taken when
//   - it has at least 5 bytes and its length byte L agrees with its size
//     (L + 5 bytes),
//   - the 8-bit sum of all its bytes is 0xFF, and
//   - its destination is this device's address (1 unless set otherwise);
// anything else is dropped and counted. A taken frame goes to the handler
// registered for its port, or is counted as unrouted when there is none.
// Outgoing frames carry this device's address as source and the PC's
// address (0 unless set otherwise) as destination.
//
// Handlers are not owned; a handler must unregister (or outlive the
// dispatcher) before it is destroyed.
//
// Thread use: loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "link/Mlp_format.h"

class Tdevice_link;

// Receives the frames of one port.
class Tdevice_port_handler {
 public:
  virtual ~Tdevice_port_handler() = default;
  // A checked frame for this device on the handler's port; the record is
  // valid during the call only.
  virtual void onFrame(const Tframe_record& frame) = 0;
};

class Tdevice_mlp {
 public:
  // Frames dropped, by reason.
  struct Tcounters {
    uint64_t taken = 0;          // frames handed to a handler
    uint64_t badSize = 0;        // shorter than 5 bytes or length byte not matching
    uint64_t badChecksum = 0;    // sum of the bytes not 0xFF
    uint64_t otherAddress = 0;   // destination not this device
    uint64_t unrouted = 0;       // no handler on the port
  };

  Tdevice_mlp() = default;
  // Detaches from the link.
  ~Tdevice_mlp();
  Tdevice_mlp(const Tdevice_mlp&) = delete;
  Tdevice_mlp& operator=(const Tdevice_mlp&) = delete;

  // Uses `link` (not owned; null detaches) and becomes its frame handler.
  void setLink(Tdevice_link* link);
  Tdevice_link* link() const { return link_; }

  // This device's address (MLP_DEFAULT_DEVICE_ADDRESS after construction).
  void setAddress(uint8_t address) { address_ = address; }
  uint8_t address() const { return address_; }
  // The PC's address, destination of every frame sent (MLP_PC_ADDRESS).
  void setPcAddress(uint8_t address) { pcAddress_ = address; }
  uint8_t pcAddress() const { return pcAddress_; }

  // Routes frames of `port` to `handler`, replacing an earlier one.
  void registerPort(uint8_t port, Tdevice_port_handler* handler);
  // Removes the port's handler when it is `handler`.
  void unregisterPort(uint8_t port, Tdevice_port_handler* handler);

  // Sends a frame from this device to the PC on `port` with `length`
  // payload bytes. Returns false when handed to the link; true when not (no
  // link, a payload longer than MLP_MAX_PAYLOAD, or the link refused it).
  bool send(uint8_t port, const uint8_t* payload, size_t length);
  // Sends an already built frame as it is (for tests that need a broken
  // one). Same result as send().
  bool sendRaw(const uint8_t* frame, size_t length);

  // Checks and routes one received frame (what the link calls).
  void receive(const uint8_t* frame, size_t length);

  const Tcounters& counters() const { return counters_; }

 private:
  Tdevice_link* link_ = nullptr;                        // carries the frames; not owned
  uint8_t address_ = MLP_DEFAULT_DEVICE_ADDRESS;        // this device
  uint8_t pcAddress_ = MLP_PC_ADDRESS;                  // destination of frames sent
  std::map<uint8_t, Tdevice_port_handler*> handlers_;   // port -> handler, not owned
  Tcounters counters_;                                  // what became of received frames
};
