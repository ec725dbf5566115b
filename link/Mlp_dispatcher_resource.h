// Tmlp_dispatcher_resource: multiplexes one link between the objects that
// talk to the device's ports.
//
// Upper objects (request/answer sockets, the module, the download manager)
// register for (port, peer address) pairs. Outgoing frames are queued, at
// most one per registration (a newer frame replaces one still waiting), and
// handed to the link one at a time: the next frame leaves only after the link
// reported MLP_EVENT_MSG_SENT for the previous one. Incoming frames are
// checked (length and checksum) and delivered to the registered object, or to
// the default handler.
//
// Lookup rule: a registration matches (port, address) when its port equals
// the port and its peer equals the address or is -1 (any peer); the first
// match in registration order wins. Outgoing frames are looked up by their
// destination, incoming frames by their source.
//
// Events to handlers are synchronous OnNotification(dispatcher, code) calls:
//   MLP_EVENT_MSG_ARRIVAL  a frame for the handler; read it with rxMessage()
//                          and release it with releaseRxMessage() before
//                          returning
//   MLP_EVENT_MSG_SENT     the handler's frame left the link
// A frame that the link refuses is lost without MLP_EVENT_MSG_SENT; senders
// recover with their own retransmission.
//
// Traces (verbose bits): 0 every notification; 8 every frame sent or received
// (a hex dump and the decoded line of link/Mlp_tracer.h), frames dropped,
// invalid frames ("ERROR : %s : check sum (B)" for 5 bytes or fewer,
// "ERROR : %s : check sum (A)" for a bad checksum, "ERROR : size error " when
// the length byte disagrees with the byte count); without bit 8 invalid
// frames are dropped silently.
//
// Loop thread only; every call between link, dispatcher and handlers is
// synchronous. Lifetime: the link and every registered handler must outlive
// their use here: a handler unregisters (and clears itself as default
// handler) before it dies; the dispatcher detaches itself from its link when
// it dies.
#pragma once

#include <cstdint>

#include "core/List.h"
#include "link/Mlp_dispatcher_interface.h"
#include "link/Mlp_format.h"
#include "link/Mlp_resource_interface.h"

class Tmlp_dispatcher_resource : public Tmlp_dispatcher_interface {
 public:
  Tmlp_dispatcher_resource() = default;
  // Detaches from the link (its dispatcher pointer is cleared when it points
  // here) and frees the registrations.
  ~Tmlp_dispatcher_resource() override;

  // Accepted and ignored: frames travel unscrambled.
  void setScrambling(bool on) override;
  void setScramblingKey(uint32_t key) override;
  // The address of this end; incoming frames for other addresses go to the
  // default handler. 0 (the PC) unless changed.
  void setLocalAddress(uint8_t address) override;

  // Sits on `link`: when not null the link's dispatcher becomes this one and
  // its maximum frame length 255. A previous link that still points here is
  // detached (its dispatcher pointer cleared). Null only detaches.
  void setLink(Tmlp_resource_interface* link) override;

  // Queues a copy of the frame (at most MLP_SLOT_CAPACITY bytes) in the slot
  // of the registration for (port, destination), or in the default slot when
  // none matches and a default handler is set, then runs the transmit pump.
  // A frame waiting in that slot is replaced. Frames without a registration
  // or default handler, and frames shorter than the header, are dropped
  // (traced with verbose bit 8). Returns true only for a null frame; an empty
  // frame (count 0) returns false and does nothing.
  bool sendMessage(TeventResource* sender, const Tframe_record* frame) override;

  // The link's frame being delivered; null outside a delivery. Owned by the
  // link.
  const Tframe_record* rxMessage() override;
  // Releases the link's received frame (the link then receives the next).
  void releaseRxMessage() override;

  // Appends a registration of handler for (port, peer), peer -1 = any peer,
  // and returns false; returns true and adds nothing when a registration
  // already matches (port, peer) by the lookup rule (so a specific peer
  // after -1 on the same port is refused, -1 after a specific peer is not).
  bool registerSocket(TeventResource* handler, uint8_t port, int16_t peer) override;
  // Removes the first registration with exactly this handler, port and peer,
  // with its queued frame. When the handler is then neither registered nor
  // the default handler, a MLP_EVENT_MSG_SENT still due to it is not
  // delivered.
  void unregisterSocket(TeventResource* handler, uint8_t port, int16_t peer) override;
  // The handler of frames that no registration takes (null: none).
  void setDefaultHandler(TeventResource* handler) override;
  // Clears the default handler when it is `handler`; a frame still waiting in
  // the default slot is dropped, and when the handler is not registered
  // either, a MLP_EVENT_MSG_SENT still due to it is not delivered.
  void clearDefaultHandler(TeventResource* handler) override;

  // From the link: MLP_EVENT_MSG_ARRIVAL runs the receive checks and
  // delivers the frame (releasing it when nobody took it);
  // MLP_EVENT_MSG_SENT ends the frame in flight, sends the next queued frame
  // and tells the sender of the finished one. Other events are ignored.
  void OnNotification(TeventResource* source, uint8_t code) override;

  // Inspection.
  // True from handing a frame to the link until its MLP_EVENT_MSG_SENT.
  bool busy() const { return busy_; }
  // Number of registrations.
  size_t registrationCount() const { return registrations_.count(); }
  // The link, or null.
  Tmlp_resource_interface* link() const { return link_; }
  // The default handler, or null.
  TeventResource* defaultHandler() const { return defaultHandler_; }
  // This end's address.
  uint8_t localAddress() const { return localAddress_; }

 private:
  // One registered (port, peer) pair.
  struct Tregistration {
    uint8_t port = 0;                 // the device service
    int16_t peer = -1;                // peer address; -1 = any peer
    Tframe_record slot;               // the frame waiting to leave (count 0 = empty)
    TeventResource* handler = nullptr;  // receives its frames and MSG_SENT; not owned
  };

  // The first registration matching (port, address) by the lookup rule.
  Tregistration* find(uint8_t port, uint8_t address) const;
  // True when handler is still registered or is the default handler.
  bool handlerKnown(const TeventResource* handler) const;
  // Hands the next queued frame to the link when it is free.
  void pump();
  // Takes a frame out of `slot` and hands it to the link on behalf of
  // `handler`.
  void transmit(Tframe_record& slot, TeventResource* handler);
  // The receive checks and the delivery. True when a handler took the frame.
  bool receive(const Tframe_record* frame);

  Tlist<Tregistration> registrations_;      // owned entries, in registration order
  bool busy_ = false;                       // a frame is in flight on the link
  const Tframe_record* received_ = nullptr; // the link's frame being delivered
  Tframe_record defaultSlot_;               // outgoing frame of the default handler
  TeventResource* currentSender_ = nullptr; // gets MSG_SENT for the frame in flight
  Tmlp_resource_interface* link_ = nullptr; // the link below; not owned
  TeventResource* defaultHandler_ = nullptr;// frames nobody registered for; not owned
  uint8_t localAddress_ = MLP_PC_ADDRESS;   // this end's address
  Tframe_record transmit_;                  // the frame being handed to the link
};
