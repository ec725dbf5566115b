/*
 * Keeps a per-user inbox folder, turns inbox names into socket paths inside it, and runs each
 * inbox as a bound datagram socket read by its own thread. connect() prepares the folder, binds
 * the socket and starts run(). run() hands over one datagram at a time through rxBuffer_ and
 * rxLength_, then stays disarmed until rxDone() sets readRequest_ and signals wake_. disconnect()
 * sets stop_, signals wake_ and joins; the thread itself closes the socket and unlinks its file
 * before it ends. Each outcome reaches the owner as an event posted to this object and passed on
 * by OnNotification.
 */
#include "transport/Ipc_mail_resource_posix.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include "core/Lib_cpp_os.h"
#include "core/Log.h"

namespace {

// Function-local statics are built on first call, and this mutex guards chosenFolder() between
// setMailslotFolder() and mailslotFolder() on any thread.
std::mutex& folderMutex() {
  static std::mutex m;
  return m;
}

// The folder chosen with setMailslotFolder(), "" for the default.
std::string& chosenFolder() {
  static std::string folder;
  return folder;
}

// Fills a socket address for path; false when the path does not fit.
bool unixAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // sun_path must hold the path plus its terminating NUL, so on Linux, with 108 bytes, the longest
  // path accepted is 107 characters.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Creates the inbox folder when missing and checks that only this user can
// use it. False when it cannot be made so.
bool prepareFolder(const std::string& folder) {
  if (folder.empty()) return false;
  // An EEXIST result is accepted here; the lstat() below then decides whether the existing entry
  // is usable.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    // A chosen folder may lie several levels below an existing one.
    if (makeDirectories(folder.c_str())) return false;
  }
  struct stat st{};
  // lstat() does not follow links, so a symbolic link at the folder path fails S_ISDIR and is
  // refused.
  if (lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // mkdir() modes are reduced by the umask, so the bits are checked and set again only when they
  // differ from 0700.
  if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

// The steady clock keeps send() deadlines unaffected by changes of the wall clock.
int64_t steadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// A chosen folder wins; the lock is released before the environment is read.
std::string mailslotFolder() {
  {
    std::lock_guard<std::mutex> lock(folderMutex());
    if (!chosenFolder().empty()) return chosenFolder();
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] != '\0') return std::string(runtime) + "/lumeda-mailslots";
  // The uid suffix gives each user a separate default folder in the shared /tmp.
  return "/tmp/lumeda-mailslots-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

void setMailslotFolder(const char* folder) {
  std::lock_guard<std::mutex> lock(folderMutex());
  chosenFolder() = folder != nullptr ? folder : "";
}

std::string mailslotPath(const char* name) {
  // Refusing '/', "." and ".." keeps every inbox path directly inside the folder.
  if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
      strchr(name, '/') != nullptr) {
    return "";
  }
  std::string path = mailslotFolder() + "/" + name;
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) return "";
  return path;
}

Tipc_mail_resource_posix::~Tipc_mail_resource_posix() { disconnect(); }

// Events from other sources are ignored; only those this object posted to itself go to the owner.
void Tipc_mail_resource_posix::OnNotification(TeventResource* source, uint8_t code) {
  if (source == this) notifyOwner(code);
}

uint32_t Tipc_mail_resource_posix::connect(const char* name) {
  // Joining any earlier reader first means its socket is closed and its file removed before path_
  // and socket_ are reused.
  disconnect();
  if (name == nullptr) return IPC_MAIL_CONNECT_NO_NAME;
  const size_t length = strlen(name);
  if (length <= IPC_MAIL_NAME_MAX) {
    memcpy(name_, name, length + 1);
  } else {
    name_[0] = '\0';
  }
  // Without a working wake_ the reader could never be stopped, so this is checked before any file
  // is created.
  if (!wake_.valid()) return IPC_MAIL_CONNECT_RESOURCES_FAILED;
  path_ = mailslotPath(name);
  if (path_.empty() || !prepareFolder(mailslotFolder())) return IPC_MAIL_CONNECT_CREATE_FAILED;
  socket_ = createInbox();
  if (socket_ < 0) return IPC_MAIL_CONNECT_CREATE_FAILED;

  // These stores happen before the thread is created, so the reader starts armed with no stale
  // request; drain() clears the stop signal left by an earlier disconnect().
  stop_ = false;
  readRequest_ = false;
  rxLength_ = 0;
  wake_.drain();
  // Set before the thread starts so isRunning() is already true when connect() returns 0; the
  // reader clears it as it ends.
  running_ = true;
  try {
    thread_ = std::thread(&Tipc_mail_resource_posix::run, this);
  } catch (const std::system_error&) {
    running_ = false;
    removeInboxFile();
    close(socket_);
    socket_ = -1;
    return IPC_MAIL_CONNECT_RESOURCES_FAILED;
  }
  return 0;
}

int Tipc_mail_resource_posix::createInbox() {
  sockaddr_un address;
  if (!unixAddress(path_, address)) return -1;
  struct stat st{};
  if (lstat(path_.c_str(), &st) == 0) {
    // Only a socket nobody reads any more may be replaced.
    if (!S_ISSOCK(st.st_mode)) return -1;
    const int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return -1;
    // A connect that succeeds means a socket is bound there and in use. ECONNREFUSED means nobody
    // reads it, so it is stale. Any other error is refused. errno is saved before close() can
    // change it.
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    const int error = errno;
    close(probe);
    if (live || error != ECONNREFUSED) return -1;
    if (unlink(path_.c_str()) != 0 && errno != ENOENT) return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  // The folder is private already; the file itself is made private too.
  if (chmod(path_.c_str(), 0600) != 0 || lstat(path_.c_str(), &st) != 0) {
    unlink(path_.c_str());
    close(fd);
    return -1;
  }
  inboxDevice_ = st.st_dev;
  inboxInode_ = st.st_ino;
  return fd;
}

void Tipc_mail_resource_posix::removeInboxFile() {
  struct stat st{};
  if (path_.empty() || lstat(path_.c_str(), &st) != 0) return;
  // A file at the same path with another identity was made by someone else and is left in place.
  if (st.st_dev == inboxDevice_ && st.st_ino == inboxInode_) unlink(path_.c_str());
}

void Tipc_mail_resource_posix::disconnect() {
  // Nothing happens when no reader was started or it was already joined. stop_ is stored before
  // the signal, so the reader sees it after its drain.
  if (!thread_.joinable()) return;
  stop_ = true;
  wake_.signal();
  thread_.join();
}

void Tipc_mail_resource_posix::rxDone() {
  // The length is zeroed before the request is raised, so the consumer never reads a length left
  // from the released message.
  rxLength_ = 0;
  readRequest_ = true;
  wake_.signal();
}

bool Tipc_mail_resource_posix::send(const char* target, const void* data, size_t length) {
  bool delivered = false;
  sockaddr_un address;
  // Null data, zero length or an unusable target post IPC_MAIL_TX_ERROR without opening a socket.
  // The result is inverted: false means delivered.
  if (data != nullptr && length > 0 && unixAddress(mailslotPath(target), address)) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // Connecting first makes poll() report room in the target's queue.
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      // With kSendWaitMs at 1000, a full queue at t=0 is retried after each wake-up until 1000 ms
      // have passed.
      const int64_t deadline = steadyMs() + kSendWaitMs;
      for (;;) {
        const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
        if (n >= 0) {
          // A datagram goes whole or not at all, so only a count equal to length counts as
          // delivered.
          delivered = static_cast<size_t>(n) == length;
          break;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) break;
        const int64_t left = deadline - steadyMs();
        if (left <= 0) break;
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
      }
    }
    if (fd >= 0) close(fd);
  }
  postEvent(this, delivered ? IPC_MAIL_DATA_SENT : IPC_MAIL_TX_ERROR);
  return !delivered;
}

void Tipc_mail_resource_posix::run() {
  postEvent(this, IPC_MAIL_CONNECTED);
  bool armed = true;  // the buffer is free: the next message may be read
  for (;;) {
    // poll() ignores a negative descriptor, so while disarmed only wake_ is watched and new
    // datagrams wait in the kernel queue.
    pollfd p[2] = {{armed ? socket_ : -1, POLLIN, 0}, {wake_.readFd(), POLLIN, 0}};
    const int rc = poll(p, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Draining before stop_ and readRequest_ are read means a signal sent after the drain leaves
    // the fd readable and wakes the next poll().
    if (p[1].revents & POLLIN) wake_.drain();
    if (stop_.load()) break;
    if (readRequest_.exchange(false)) armed = true;
    // When the wake-up came only from wake_, there is nothing to read yet.
    if (!armed || p[0].revents == 0) continue;

    // MSG_TRUNC makes recv() return the real length of a longer message.
    const ssize_t n = recv(socket_, rxBuffer_, sizeof(rxBuffer_), MSG_TRUNC | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    // recv() still removes an oversized datagram from the queue. One byte longer than
    // IPC_MAIL_MAX_SIZE returns IPC_MAIL_MAX_SIZE+1 here and is dropped while the reader stays
    // armed.
    if (static_cast<size_t>(n) > IPC_MAIL_MAX_SIZE) {
      print_message2("WARNING : mailslot %s : message of %d bytes dropped (more than %d bytes)", path_, n,
                     IPC_MAIL_MAX_SIZE);
      continue;
    }
    // Stored before the event is posted, so the owner sees the length with the arrival.
    rxLength_ = static_cast<size_t>(n);
    armed = false;
    // Releases asked for before this message are stale: only an rxDone()
    // after it may let the next one in.
    readRequest_ = false;
    postEvent(this, IPC_MAIL_DATA_ARRIVAL);
  }
  // This clean-up runs on the reader thread, so it is complete when disconnect()'s join returns.
  running_ = false;
  removeInboxFile();
  close(socket_);
  socket_ = -1;
  postEvent(this, IPC_MAIL_DISCONNECTED);
}
