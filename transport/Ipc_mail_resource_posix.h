// The mailslot worker on POSIX: inboxes are AF_UNIX datagram sockets (one
// message per datagram) in a per-user folder.
//
// Folder: $XDG_RUNTIME_DIR/lumeda-mailslots when XDG_RUNTIME_DIR is set and
// not empty, otherwise /tmp/lumeda-mailslots-<uid>; tests choose their own
// with setMailslotFolder(). The folder is created on first use with mode
// 0700 and must belong to the current user (a folder of another user, or a
// symbolic link, is refused), and each inbox socket is made mode 0600, so
// only the same user can write to an inbox. An inbox is the socket file
// mailslotPath(name).
//
// connect() binds the inbox socket (replacing a stale socket file left by a
// program that ended without removing it; a live inbox of the same name is
// never taken over) and starts the reader thread. The thread waits in poll()
// on the socket and a wake-up eventfd; once armed (at start and after each
// rxDone()) it receives one datagram into the receive buffer and posts
// IPC_MAIL_DATA_ARRIVAL. A datagram longer than IPC_MAIL_MAX_SIZE is
// detected (MSG_TRUNC) and dropped with the log line
// "WARNING : mailslot %s : message of %d bytes dropped (more than %d bytes)";
// an empty one is ignored. A receive failure ends the thread. When the
// thread ends it closes the socket, removes the socket file (when it is
// still the one it created) and posts IPC_MAIL_DISCONNECTED.
//
// send() opens a datagram socket, connects it to the target's socket file
// and sends the message without blocking, waiting at most
// kSendWaitMs for room when the target's queue is full.
//
// Thread use: the public operations are called on the loop thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "core/Event_resource.h"
#include "transport/Ipc_mail_resource.h"
#include "transport/Lib_socket.h"

// The folder holding the inboxes (see above). Thread-safe.
std::string mailslotFolder();
// Chooses the folder; null or "" restores the default. Thread-safe; affects
// later connect() and send() calls only.
void setMailslotFolder(const char* folder);
// The socket file of the inbox `name`: mailslotFolder() + "/" + name. ""
// when name cannot name an inbox: null, empty, "." or "..", holding '/', or
// giving a path too long for a socket address.
std::string mailslotPath(const char* name);

class Tipc_mail_resource_posix final : public TeventResource {
 public:
  // Longest wait of send() for room in a full inbox.
  static constexpr int kSendWaitMs = 1000;

  Tipc_mail_resource_posix() = default;
  // Ends and joins the reader.
  ~Tipc_mail_resource_posix() override;

  // As Tipc_mail_resource::connect, without the no-worker bit.
  uint32_t connect(const char* name);
  // Ends and joins the reader (it posts IPC_MAIL_DISCONNECTED when it was
  // running). Nothing when no reader was started.
  void disconnect();
  void terminate() override { disconnect(); }
  // As Tipc_mail_resource::send.
  bool send(const char* target, const void* data, size_t length);

  size_t rxLength() const { return rxLength_.load(); }
  const uint8_t* rxData() const { return rxBuffer_; }
  void rxDone();
  bool isRunning() const { return running_.load(); }
  const char* inboxName() const { return name_; }

  // Forwards the worker's own events to the owner.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  // The reader thread body.
  void run();
  // Binds the inbox socket at path_; -1 on failure.
  int createInbox();
  // Removes the socket file when it is still the one created by
  // createInbox().
  void removeInboxFile();

  std::thread thread_;                  // the reader; joinable until joined
  std::atomic<bool> running_{false};    // the reader runs
  Twake_fd wake_;                       // wakes the reader
  std::atomic<bool> stop_{false};       // end the reader
  std::atomic<bool> readRequest_{false};  // the consumer released the buffer: read the next message

  int socket_ = -1;                     // the inbox socket; the reader's while it runs
  std::string path_;                    // the inbox socket file
  dev_t inboxDevice_ = 0;               // device of the socket file created
  ino_t inboxInode_ = 0;                // inode of the socket file created
  char name_[IPC_MAIL_NAME_MAX + 1] = {};  // the inbox name when short enough, else ""

  std::atomic<size_t> rxLength_{0};     // bytes of the last message
  uint8_t rxBuffer_[IPC_MAIL_MAX_SIZE] = {};  // the last message; the consumer's until rxDone()
};
