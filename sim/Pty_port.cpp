/*
 * Runs a serial worker over the master side of a pseudo-terminal, with one background thread doing
 * all I/O on the master. open() creates the pair, makes the slave raw and the master non-blocking,
 * creates the wake-up eventfd and starts run(). The loop-thread calls sendData(), rxDone() and
 * close() change flags under mutex_ and then write the eventfd, so the thread's poll() returns and
 * reads those flags again. The thread polls for input only while rxArmed_ is set and for output
 * only while txPending_ is set, so each arrival is held until rxDone() re-arms reading. close()
 * joins the thread before closeFds(), so no descriptor is closed under a running poll().
 */
#include "sim/Pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/Log.h"

Tpty_port::Tpty_port() { set("name", "pty port"); }

Tpty_port::~Tpty_port() {
  // When the port is not open, close() does nothing; closeFds() then only closes what is still
  // set.
  close();
  closeFds();
}

void Tpty_port::closeFds() {
  // Each descriptor is reset to -1 whether or not it was open, so repeating the call closes
  // nothing twice.
  for (int* fd : {&master_, &slave_, &wake_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

uint32_t Tpty_port::open(const char* port, uint32_t /*baud*/, int /*parity*/, int /*dataBits*/,
                         bool /*watchModemLines*/, int /*flowControl*/, int /*stopBits*/) {
  if (port == nullptr) return SERIAL_OPEN_NO_NAME;
  // Reopening joins the old thread and drops the old pseudo-terminal; the new one gets a new slave
  // path.
  if (open_) close();

  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char path[128] = {};
  // Any of these steps failing is reported as SERIAL_OPEN_NOT_FOUND; ptsname_r writes the slave's
  // name into path, which has 128 bytes.
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
      ptsname_r(master_, path, sizeof(path)) != 0) {
    closeFds();
    return SERIAL_OPEN_NOT_FOUND;
  }
  // The port holds the slave open itself, so the master does not see a hang-up while no outside
  // program has it open.
  slave_ = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) {
    closeFds();
    return SERIAL_OPEN_NOT_FOUND;
  }
  // Raw from the start: no echo back to the device, no line editing.
  termios settings{};
  if (tcgetattr(slave_, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(slave_, TCSANOW, &settings);
  }
  const int flags = fcntl(master_, F_GETFL);
  // With a non-blocking master, the thread's read and write return EAGAIN instead of stalling, so
  // poll() stays the thread's only wait.
  if (flags < 0 || fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) {
    closeFds();
    return SERIAL_OPEN_NOT_FOUND;
  }
  wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_ < 0) {
    closeFds();
    return SERIAL_OPEN_RESOURCES_FAILED;
  }

  {
    // These are reset before the thread exists; rxArmed_ starts true so the first bytes can be
    // read without a prior rxDone().
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
    rxArmed_ = true;
    txPending_ = false;
    txLength_ = 0;
    txDone_ = 0;
  }
  rxLength_ = 0;
  try {
    // std::thread reports a failed start by throwing std::system_error, caught below.
    thread_ = std::thread(&Tpty_port::run, this);
  } catch (const std::system_error&) {
    // The library reports a failed thread start this way; it stops here.
    closeFds();
    return SERIAL_OPEN_RESOURCES_FAILED;
  }
  // open_ and the path are set only after the thread is running, so a failed open leaves isOpen()
  // false and slavePath() empty.
  slavePath_ = path;
  open_ = true;
  print_message2("INFO  : %s : pseudo-terminal %s", name(), slavePath_.c_str());
  postEvent(this, SERIAL_CONNECTED);
  return 0;
}

bool Tpty_port::setBaudrate(uint32_t /*baud*/) { return open_; }

void Tpty_port::setReadChunk(uint32_t n) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Example: n = 0 gives 1. The thread copies readChunk_ at the top of each round, so a change
  // applies from the next poll.
  readChunk_ = std::clamp<uint32_t>(n, 1, static_cast<uint32_t>(SERIAL_MAX_SIZE));
}

bool Tpty_port::sendData(const uint8_t* data, size_t length) {
  // Returning true means refused. The bytes are copied into txBuffer_, so the caller may reuse its
  // buffer as soon as this returns.
  if (!open_ || data == nullptr || length > SERIAL_MAX_SIZE) return true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only one send at a time: a second call before SERIAL_DATA_SENT is refused.
    if (txPending_) return true;
    if (length > 0) {
      std::memcpy(txBuffer_, data, length);
      txLength_ = length;
      txDone_ = 0;
      txPending_ = true;
    }
  }
  // An empty send needs no work from the thread, so it completes at once.
  if (length == 0) {
    postEvent(this, SERIAL_DATA_SENT);
  } else {
    wakeThread();
  }
  return false;
}

void Tpty_port::rxDone() {
  if (!open_) return;
  // Releases the held bytes, then re-arms reading and wakes the thread so its next poll() includes
  // POLLIN.
  rxLength_ = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rxArmed_ = true;
  }
  wakeThread();
}

void Tpty_port::close() {
  if (!open_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The thread reads stop_ at the top of each round; the wake-up makes poll() return so the
    // thread sees the flag and exits before the join.
    stop_ = true;
  }
  wakeThread();
  if (thread_.joinable()) thread_.join();
  closeFds();
  open_ = false;
  rxLength_ = 0;
  slavePath_.clear();
  postEvent(this, SERIAL_DISCONNECTED);
}

void Tpty_port::wakeThread() {
  if (wake_ < 0) return;
  const uint64_t one = 1;
  // A full counter already wakes the thread; nothing else can fail here.
  [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof(one));
}

void Tpty_port::run() {
  for (;;) {
    bool armed = false;
    bool sending = false;
    uint32_t chunk = 1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      armed = rxArmed_;
      sending = txPending_;
      chunk = readChunk_;
    }
    pollfd fds[2] = {};
    fds[0].fd = master_;
    // Asking for POLLIN only while armed leaves unread bytes in the pseudo-terminal until the
    // consumer has released rxBuffer_. With neither flag set, only the eventfd wakes the loop.
    fds[0].events = static_cast<short>((armed ? POLLIN : 0) | (sending ? POLLOUT : 0));
    fds[1].fd = wake_;
    fds[1].events = POLLIN;
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // Reading the eventfd resets its counter; otherwise it would stay readable and poll() would
      // return at once every round.
      [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof(count));
    }
    if (fds[0].revents & (POLLERR | POLLNVAL)) break;

    // POLLHUP is handled as readable, so the read returns 0 or an error and the loop ends.
    if (armed && (fds[0].revents & (POLLIN | POLLHUP))) {
      const ssize_t n = ::read(master_, rxBuffer_, chunk);
      if (n > 0) {
        rxLength_ = static_cast<size_t>(n);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Reading stays off until rxDone(), so rxBuffer_ is not overwritten while the consumer
          // reads it.
          rxArmed_ = false;
        }
        postEvent(this, SERIAL_DATA_ARRIVAL);
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
    if (sending && (fds[0].revents & POLLOUT)) {
      size_t offset = 0;
      size_t length = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        offset = txDone_;
        length = txLength_;
      }
      // A partial write keeps txPending_ set and advances txDone_. Example: for 100 bytes, a first
      // write of 60 leaves txDone_ at 60, and the next POLLOUT writes 40 bytes from offset 60.
      const ssize_t n = ::write(master_, txBuffer_ + offset, length - offset);
      if (n > 0) {
        bool done = false;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          txDone_ += static_cast<size_t>(n);
          done = txDone_ >= txLength_;
          if (done) txPending_ = false;
        }
        if (done) postEvent(this, SERIAL_DATA_SENT);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
  }
  // An I/O error: the port is gone. The loop thread learns it from the event
  // and still has to call close() to join this thread.
  postEvent(this, SERIAL_DISCONNECTED);
}
