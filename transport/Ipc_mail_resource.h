// Message exchange with other local programs through named mailslots.
//
// A mailslot is a named inbox on this machine that receives whole messages.
// Tipc_mail_resource owns at most one inbox of its own, read by a worker
// thread, and can send a message to any named inbox (its own included),
// independently of its own inbox. The remote-command bridge uses it: requests
// arrive in the program's inbox, answers go to the requester's inbox.
//
// The work is done by the worker Tipc_mail_resource_posix (inboxes are local
// datagram sockets, see its header). The worker posts the IPC_MAIL_* codes to
// itself; Tipc_mail_resource forwards each to its owner with itself as the
// source. eventText() knows none of these codes (the owner names them).
//
// Events:
//   IPC_MAIL_CONNECTED      the inbox exists and its reader runs
//   IPC_MAIL_DISCONNECTED   the reader has ended (disconnect(), a new
//                           connect(), destruction, or a read failure); the
//                           inbox is gone
//   IPC_MAIL_DATA_SENT      send() delivered the message
//   IPC_MAIL_DATA_ARRIVAL   a message of 1..IPC_MAIL_MAX_SIZE bytes was read
//   IPC_MAIL_TX_ERROR       send() could not deliver the message
// Messages are read one at a time. Empty messages are ignored; a message
// longer than IPC_MAIL_MAX_SIZE bytes is dropped with a WARNING log line and
// the inbox keeps reading.
//
// Buffer ownership: the received message belongs to the consumer from
// IPC_MAIL_DATA_ARRIVAL until rxDone(); the next message is read only after
// rxDone(). Messages that arrive meanwhile wait in the inbox.
//
// Thread use: every operation is called on the loop thread; events reach the
// owner there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Event_resource.h"

class Tipc_mail_resource_posix;

// Event codes of the mailslot resource.
enum : uint8_t {
  IPC_MAIL_CONNECTED = 100,
  IPC_MAIL_DISCONNECTED = 101,
  IPC_MAIL_DATA_SENT = 102,
  IPC_MAIL_DATA_ARRIVAL = 103,
  IPC_MAIL_TX_ERROR = 104,
};

// Bits of the connect() result; 0 is success.
enum : uint32_t {
  IPC_MAIL_CONNECT_NO_WORKER = 0x01,       // no worker
  IPC_MAIL_CONNECT_CREATE_FAILED = 0x08,   // the inbox could not be created
  IPC_MAIL_CONNECT_NO_NAME = 0x10,         // null name
  IPC_MAIL_CONNECT_RESOURCES_FAILED = 0x20,  // the wake-up eventfd or the reader thread could not be created
};

// Largest message that is received.
constexpr size_t IPC_MAIL_MAX_SIZE = 256;
// Longest inbox name kept by inboxName() (characters); a longer name still
// names the inbox, but inboxName() is then empty.
constexpr size_t IPC_MAIL_NAME_MAX = 31;

class Tipc_mail_resource : public TeventResource {
 public:
  // With its worker; no inbox yet.
  Tipc_mail_resource();
  // Ends the reader (the inbox is removed).
  ~Tipc_mail_resource() override;

  // Creates the inbox `name` and starts its reader. An inbox that is open is
  // closed first (its IPC_MAIL_DISCONNECTED precedes the new
  // IPC_MAIL_CONNECTED). Returns 0 (IPC_MAIL_CONNECTED follows) or the
  // IPC_MAIL_CONNECT_* bits (nothing more is posted):
  //   0x10 null name;
  //   0x08 the name cannot name an inbox (empty, ".", "..", holding '/', or
  //        too long for a socket path), the inbox folder is unusable, or
  //        another live inbox has this name;
  //   0x20 the eventfd or the thread could not be created;
  //   0x01 no worker.
  uint32_t connect(const char* name);
  // Ends the reader and removes the inbox; IPC_MAIL_DISCONNECTED follows
  // when the reader was running. Nothing when there is no inbox.
  void disconnect();
  // Slot 0: disconnect().
  void terminate() override;
  // Sends data[0 .. length - 1] as one message to the inbox `target`.
  // Returns false when delivered (IPC_MAIL_DATA_SENT is posted), true when
  // not (IPC_MAIL_TX_ERROR is posted): null target or data, length 0, no
  // such inbox, or an inbox that stays full for a second. Blocks at most
  // that second.
  bool send(const char* target, const void* data, size_t length);

  // The last message; valid from IPC_MAIL_DATA_ARRIVAL until rxDone().
  size_t rxLength() const;
  const uint8_t* rxData() const;
  // Releases the message; the next one is read.
  void rxDone();

  // True while the inbox's reader runs.
  bool isConnected() const;
  // The inbox name given to connect() when it was at most
  // IPC_MAIL_NAME_MAX characters long; otherwise "". Never null.
  const char* inboxName() const;

  // Forwards the worker's events to the owner with this resource as source.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  std::unique_ptr<Tipc_mail_resource_posix> worker_;  // the inbox and its reader
};
