#include "transport/Serial_resource_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "core/Log.h"
#include "transport/Serial_enum.h"

namespace {

// Milliseconds between two samples of the modem lines.
constexpr int LINE_SAMPLE_MS = 20;
// Longest time close() lets the output still pending reach the line.
constexpr int64_t CLOSE_DRAIN_MS = 200;
// Poll period while waiting for the driver's output queue to empty.
constexpr int DRAIN_POLL_MS = 5;
// With reads of more than one byte, how long after handing a short read over
// the thread leaves the input in the driver so that it gathers. A stream then
// costs one wake-up of this thread and one of the consumer per gathering, not
// per burst a USB serial adapter delivers (16 bytes every 1.4 ms at 115200
// baud); the first bytes after a quiet line are handed over at once, the last
// of a stream at most this much later.
constexpr int64_t RX_GATHER_MS = 4;

struct BaudEntry {
  uint32_t rate;   // bits per second
  speed_t code;    // termios constant
};

constexpr BaudEntry BAUD_TABLE[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

bool baudCode(uint32_t rate, speed_t& code) {
  for (const BaudEntry& e : BAUD_TABLE) {
    if (e.rate == rate) {
      code = e.code;
      return true;
    }
  }
  return false;
}

int64_t monotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The driver has no modem lines (pseudo-terminals and some adapters).
bool noModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// Samples carrier detect and ring, and the transition counters when the
// driver keeps them. False when the lines cannot be read.
bool sampleLines(int fd, Tmodem_line_tracker::Sample& s) {
  int lines = 0;
  if (ioctl(fd, TIOCMGET, &lines) != 0) return false;
  s.carrier = (lines & TIOCM_CAR) != 0;
  s.ring = (lines & TIOCM_RNG) != 0;
  struct serial_icounter_struct counts;
  memset(&counts, 0, sizeof(counts));
  s.counters = ioctl(fd, TIOCGICOUNT, &counts) == 0;
  s.carrierCount = s.counters ? static_cast<uint32_t>(counts.dcd) : 0;
  s.ringCount = s.counters ? static_cast<uint32_t>(counts.rng) : 0;
  return true;
}

// How a port is named to the user: its device path, after the name it was
// asked by when that differs ("COM3 (/dev/ttyS2)").
std::string portText(const char* name, const std::string& path) {
  if (path == name) return "port \"" + path + "\"";
  return std::string("port ") + name + " (\"" + path + "\")";
}

// Why opening the device failed, in the user's words and the system's.
std::string openFailure(const std::string& shown, int err) {
  const std::string reason = std::string(" (") + std::strerror(err) + ")";
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return shown + " does not exist" + reason;
    case EBUSY:
      return shown + " is busy: another program has it open" + reason;
    case EACCES:
    case EPERM:
      return shown + " cannot be opened: no permission" + reason;
    default:
      return shown + " cannot be opened" + reason;
  }
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes a port opened for exclusive use. The flag is cleared first: a
// terminal that outlives our descriptor (a pseudo-terminal whose master
// stays open) would otherwise refuse the next open by anyone but root.
void closePort(int& fd) {
  if (fd >= 0) ioctl(fd, TIOCNXCL);
  closeFd(fd);
}

}  // namespace

// --- Tmodem_line_tracker ---------------------------------------------------

void Tmodem_line_tracker::start(const Sample& sample) { last_ = sample; }

Tmodem_line_tracker::Events Tmodem_line_tracker::update(const Sample& sample) {
  Events ev;
  const bool counted = sample.counters && last_.counters;
  const bool carrierCounted = counted && sample.carrierCount != last_.carrierCount;
  if (sample.carrier != last_.carrier || carrierCounted) {
    ev.carrier = true;
    ev.carrierOn = sample.carrier;
  }
  const bool ringRose = sample.ring && !last_.ring;
  const bool ringCounted = counted && sample.ringCount != last_.ringCount;
  if (ringRose || (ringCounted && !sample.ring && !last_.ring)) ev.ring = true;
  last_ = sample;
  return ev;
}

// --- Tserial_resource_posix -------------------------------------------------

Tserial_resource_posix::Tserial_resource_posix() = default;

Tserial_resource_posix::~Tserial_resource_posix() { close(); }

uint32_t Tserial_resource_posix::open(const char* port, uint32_t baud, int parity, int dataBits,
                                      bool watchModemLines, int flowControl, int stopBits) {
  if (port == nullptr) {
    lastError_ = "no port name";
    return SERIAL_OPEN_NO_NAME;
  }
  close();
  rxLength_ = 0;
  txLength_ = 0;
  txBusy_ = false;
  lastError_.clear();

  std::string path = serialEnum().resolve(port);
  if (path.empty()) {
    // The port may have appeared since the last scan.
    serialEnum().enumerate();
    path = serialEnum().resolve(port);
  }
  if (path.empty()) {
    lastError_ = std::string("port \"") + port + "\" does not exist: no serial port has that name";
    return SERIAL_OPEN_NOT_FOUND;
  }
  const std::string shown = portText(port, path);

  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    lastError_ = openFailure(shown, errno);
    return SERIAL_OPEN_NOT_FOUND;
  }
  // Not shared: one open of a port at a time, in this process or another.
  if (!isatty(fd)) {
    lastError_ = shown + " is not a serial port (" + std::strerror(errno) + ")";
    closeFd(fd);
    return SERIAL_OPEN_NOT_FOUND;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    lastError_ = shown + " is busy: another program has it open (" + std::strerror(errno) + ")";
    closeFd(fd);
    return SERIAL_OPEN_NOT_FOUND;
  }
  ioctl(fd, TIOCEXCL);

  uint32_t mask = 0;

  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || ((flags & O_NONBLOCK) == 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)) {
    lastError_ = shown + " cannot be used without blocking (" + std::strerror(errno) + ")";
    mask |= SERIAL_OPEN_MASK_FAILED;
  }

  // Modem lines: a driver without them is still a port.
  int lines = 0;
  bool hasLines = ioctl(fd, TIOCMGET, &lines) == 0;
  if (!hasLines && watchModemLines && !noModemLines(errno)) {
    lastError_ = shown + ": its modem lines cannot be read (" + std::strerror(errno) + ")";
    mask |= SERIAL_OPEN_WATCH_FAILED;
  }

  struct termios tio;
  speed_t speed = B0;
  bool settingsOk = baudCode(baud, speed) && dataBits >= 5 && dataBits <= 8 && (stopBits == 1 || stopBits == 2);
  if (!settingsOk) {
    lastError_ = baudCode(baud, speed) ? shown + " cannot take " + std::to_string(dataBits) + " data bits and " +
                                             std::to_string(stopBits) + " stop bits (" + std::strerror(EINVAL) + ")"
                                       : shown + " cannot take " + std::to_string(baud) +
                                             " baud: not a rate of the serial driver (" + std::strerror(EINVAL) + ")";
  }
  if (settingsOk && tcgetattr(fd, &tio) != 0) {
    lastError_ = shown + ": its line settings cannot be read (" + std::strerror(errno) + ")";
    settingsOk = false;
  }
  if (settingsOk) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    static constexpr tcflag_t SIZE[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag |= SIZE[dataBits - 5];
    if (parity == SERIAL_PARITY_ODD) tio.c_cflag |= PARENB | PARODD;
    if (parity == SERIAL_PARITY_EVEN) tio.c_cflag |= PARENB;
    if (stopBits == 2) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    if (flowControl == SERIAL_FLOW_HARDWARE) tio.c_cflag |= CRTSCTS;
    if (flowControl == SERIAL_FLOW_XONXOFF) {
      tio.c_iflag |= IXON | IXOFF;
      tio.c_cc[VSTART] = 0x11;
      tio.c_cc[VSTOP] = 0x13;
    }
    // A read returns as soon as one byte is there; with O_NONBLOCK an empty
    // port answers EAGAIN, so a read of 0 bytes always means end of file.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
      lastError_ = shown + " refused its line settings at " + std::to_string(baud) + " baud (" +
                   std::strerror(errno) + ")";
      settingsOk = false;
    }
  }
  if (settingsOk) {
    // tcsetattr succeeds when any part was applied: read back what the
    // driver kept. A driver without modem lines (a pseudo-terminal) has no
    // line framing and always reports 8 bits without parity, so only its
    // speed and flow control are compared.
    struct termios now;
    if (tcgetattr(fd, &now) != 0) {
      lastError_ = shown + ": its line settings cannot be read (" + std::strerror(errno) + ")";
      settingsOk = false;
    } else {
      tcflag_t compared = CRTSCTS | (hasLines ? (CSIZE | PARENB | PARODD | CSTOPB) : 0);
      if (cfgetospeed(&now) != speed || cfgetispeed(&now) != speed) {
        lastError_ = shown + " cannot take " + std::to_string(baud) + " baud: the driver kept another rate (" +
                     std::strerror(EINVAL) + ")";
        settingsOk = false;
      } else if ((now.c_cflag & compared) != (tio.c_cflag & compared) ||
                 (now.c_iflag & (IXON | IXOFF)) != (tio.c_iflag & (IXON | IXOFF))) {
        lastError_ = shown + " did not keep its line settings (" + std::strerror(EINVAL) + ")";
        settingsOk = false;
      }
      if (now.c_cc[VMIN] != 1 || now.c_cc[VTIME] != 0) {
        lastError_ = shown + " did not keep its read timing (" + std::strerror(EINVAL) + ")";
        mask |= SERIAL_OPEN_TIMEOUTS_FAILED;
      }
    }
  }
  if (!settingsOk) mask |= SERIAL_OPEN_SETTINGS_FAILED;

  if (hasLines && mask == 0) {
    int rts = TIOCM_RTS;
    int dtr = TIOCM_DTR;
    bool rtsOn = flowControl != SERIAL_FLOW_DTR_ONLY && flowControl != SERIAL_FLOW_LINES_OFF;
    bool dtrOn = flowControl != SERIAL_FLOW_LINES_OFF;
    if (ioctl(fd, rtsOn ? TIOCMBIS : TIOCMBIC, &rts) != 0 || ioctl(fd, dtrOn ? TIOCMBIS : TIOCMBIC, &dtr) != 0) {
      lastError_ = shown + ": RTS and DTR cannot be set (" + std::strerror(errno) + ")";
      mask |= SERIAL_OPEN_SETTINGS_FAILED;
    }
  }

  int wakeFd = -1;
  if (mask == 0) {
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
      lastError_ = shown + ": no wake-up event for its worker (" + std::strerror(errno) + ")";
      mask |= SERIAL_OPEN_RESOURCES_FAILED;
    }
  }
  if (mask != 0) {
    closePort(fd);
    return mask;
  }

  fd_ = fd;
  wakeFd_ = wakeFd;
  watchLines_ = watchModemLines;
  hasModemLines_ = hasLines;
  baud_ = baud;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = false;
    readArmed_ = true;
    inputPending_ = false;
    writeRequested_ = false;
  }
  running_ = true;
  try {
    thread_ = std::thread(&Tserial_resource_posix::run, this);
  } catch (const std::system_error& e) {
    running_ = false;
    closePort(fd_);
    closeFd(wakeFd_);
    lastError_ = shown + ": its worker thread cannot be started (" + e.code().message() + ")";
    return SERIAL_OPEN_RESOURCES_FAILED;
  }
  return 0;
}

bool Tserial_resource_posix::setBaudrate(uint32_t baud) {
  speed_t speed;
  if (!baudCode(baud, speed)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || !running_) return false;
  struct termios tio;
  if (tcgetattr(fd_, &tio) != 0) return false;
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  if (tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
  struct termios now;
  if (tcgetattr(fd_, &now) != 0 || cfgetospeed(&now) != speed) return false;
  baud_ = baud;
  return true;
}

void Tserial_resource_posix::setReadChunk(uint32_t n) {
  readChunk_ = std::clamp<uint32_t>(n, 1, static_cast<uint32_t>(SERIAL_MAX_SIZE));
}

bool Tserial_resource_posix::sendData(const uint8_t* data, size_t length) {
  if (!running_) return true;
  const bool busy = txBusy_.load(std::memory_order_acquire);
  const bool tooLong = length > SERIAL_MAX_SIZE;
  if (busy) print_message2("Tserial_resource::sendData rejected : tx_in_progress");
  if (tooLong) print_message2("Tserial_resource::sendData rejected : size>SERIAL_MAX_SIZE");
  if (busy || tooLong || data == nullptr) return true;
  if (length > 0) memcpy(txBuffer_, data, length);
  txLength_ = length;
  txBusy_.store(true, std::memory_order_release);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writeRequested_ = true;
  }
  wake();
  return false;
}

void Tserial_resource_posix::rxDone() {
  if (!thread_.joinable()) {
    rxLength_ = 0;
    return;
  }
  bool waiting;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // When reading is already armed the thread may be filling the buffer:
    // a repeated rxDone must not touch it.
    if (readArmed_) return;
    rxLength_ = 0;
    readArmed_ = true;
    waiting = inputPending_;
  }
  // The thread watches the port while nothing is known to wait, and reads
  // what comes now that reading is armed; only input that already waits
  // needs it woken.
  if (waiting) wake();
}

void Tserial_resource_posix::close() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
  }
  wake();
  thread_.join();
  closeFd(wakeFd_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = false;
    readArmed_ = false;
    inputPending_ = false;
    writeRequested_ = false;
  }
  txBusy_ = false;
  // Everything the ended thread posted is counted now (the join orders it).
  staleUpTo_ = posted_.load();
}

void Tserial_resource_posix::OnNotification(TeventResource* source, uint8_t code) {
  if (source != this) return;
  const bool stale = ++delivered_ <= staleUpTo_;
  if (stale && code != SERIAL_CONNECTED && code != SERIAL_DISCONNECTED) return;
  Tserial_worker::OnNotification(source, code);
}

void Tserial_resource_posix::post(uint8_t code) {
  posted_.fetch_add(1);
  postEvent(this, code);
}

void Tserial_resource_posix::wake() {
  if (wakeFd_ < 0) return;
  uint64_t one = 1;
  ssize_t r = write(wakeFd_, &one, sizeof(one));
  (void)r;  // a full counter already wakes the thread
}

void Tserial_resource_posix::drainOutput(bool writing, size_t offset) {
  const int64_t deadline = monotonicMs() + CLOSE_DRAIN_MS;
  // The rest of the transmit buffer, as far as the driver takes it in time.
  while (writing && offset < txLength_) {
    ssize_t n = write(fd_, txBuffer_ + offset, txLength_ - offset);
    if (n > 0) {
      offset += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return;
    const int64_t left = deadline - monotonicMs();
    if (left <= 0) return;
    struct pollfd p = {fd_, POLLOUT, 0};
    if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return;
    if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) return;
  }
  // Then the driver's output queue, until it is empty or the time is up.
  for (;;) {
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued <= 0) return;
    const int64_t left = deadline - monotonicMs();
    if (left <= 0) return;
    poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, DRAIN_POLL_MS)));
  }
}

void Tserial_resource_posix::finish() {
  running_ = false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) {
    // Output the line could not take in time is dropped, so that closing
    // never waits for a stalled line (the driver would otherwise wait for it
    // to drain). Nothing is flushed when the queue is empty: on a
    // pseudo-terminal a flush would discard what the other side has not read
    // yet.
    int queued = 0;
    if (ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued > 0) tcflush(fd_, TCOFLUSH);
    closePort(fd_);
  }
  post(SERIAL_DISCONNECTED);
}

bool Tserial_resource_posix::serviceWrite(bool& writing, size_t& offset, bool& draining, int& waitMs) {
  waitMs = -1;
  if (!writing) return true;
  while (!draining) {
    if (offset >= txLength_) {
      draining = true;
      break;
    }
    ssize_t n = write(fd_, txBuffer_ + offset, txLength_ - offset);
    if (n > 0) {
      offset += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;  // poll waits for room
    return false;
  }
  // Written to the driver; sent once its output queue is empty.
  int queued = 0;
  if (ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0) {
    uint32_t baud = std::max<uint32_t>(baud_.load(), 1);
    int64_t ms = static_cast<int64_t>(queued) * 10 * 1000 / baud;
    waitMs = static_cast<int>(std::clamp<int64_t>(ms, 1, 20));
    return true;
  }
  writing = false;
  draining = false;
  txBusy_.store(false, std::memory_order_release);
  post(SERIAL_DATA_SENT);
  return true;
}

void Tserial_resource_posix::run() {
  post(SERIAL_CONNECTED);

  Tmodem_line_tracker tracker;
  bool watching = watchLines_ && hasModemLines_;
  int64_t nextSampleMs = 0;
  if (watching) {
    Tmodem_line_tracker::Sample s;
    watching = sampleLines(fd_, s);
    tracker.start(s);
    nextSampleMs = monotonicMs() + LINE_SAMPLE_MS;
  }

  bool writing = false;   // a transmit buffer is being written or drained
  size_t offset = 0;      // bytes of it already written
  bool draining = false;  // all written; waiting for the driver to send them
  bool hungUp = false;    // the port reported a hang-up while reading was paused
  bool stopped = false;   // close() asked the thread to end (not an I/O error)
  int64_t gatherUntilMs = 0;  // input is left to gather until then (0: not)

  for (;;) {
    bool armed;
    bool pending;
    bool newWrite = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (writeRequested_) {
        writeRequested_ = false;
        newWrite = true;
      }
      if (stopRequested_) stopped = true;
      armed = readArmed_;
      pending = inputPending_;
    }
    if (newWrite) {
      writing = true;
      offset = 0;
      draining = false;
    }
    if (stopped) break;

    int waitMs = -1;
    if (!serviceWrite(writing, offset, draining, waitMs)) break;

    struct pollfd fds[2];
    fds[0] = {wakeFd_, POLLIN, 0};
    // Input is watched while reading is armed, and also while the consumer
    // holds the last arrival as long as no input is known to wait: bytes
    // arriving after rxDone() then wake this thread once, with no wake-up
    // by rxDone() itself. Input that is known to wait is left in the driver
    // (watching it would wake us again and again) until rxDone() wakes us.
    short events = 0;
    const int64_t gatherLeft = gatherUntilMs > 0 ? gatherUntilMs - monotonicMs() : 0;
    if (gatherLeft > 0) {
      waitMs = waitMs < 0 ? static_cast<int>(gatherLeft) : std::min(waitMs, static_cast<int>(gatherLeft));
    } else {
      gatherUntilMs = 0;
      if (armed || !pending) events |= POLLIN;
    }
    if (writing && !draining) events |= POLLOUT;
    // After a hang-up the port keeps reporting it: look at it again only
    // when there is something to read or write.
    fds[1] = {(hungUp && events == 0) ? -1 : fd_, events, 0};

    if (watching) {
      int64_t untilSample = std::max<int64_t>(0, nextSampleMs - monotonicMs());
      waitMs = waitMs < 0 ? static_cast<int>(untilSample) : std::min(waitMs, static_cast<int>(untilSample));
    }
    int ready = poll(fds, 2, waitMs);
    if (ready < 0 && errno != EINTR) break;

    if (ready > 0 && (fds[0].revents & POLLIN)) {
      uint64_t count;
      ssize_t r = read(wakeFd_, &count, sizeof(count));
      (void)r;
    }

    const short got = ready > 0 ? fds[1].revents : 0;
    bool readNow = armed;
    if (!armed && (got & (POLLIN | POLLHUP | POLLERR))) {
      // Input (or a hang-up) while the consumer held the last arrival: read
      // it when rxDone() came meanwhile, otherwise leave it for rxDone().
      std::lock_guard<std::mutex> lock(mutex_);
      readNow = readArmed_;
      if (!readNow) inputPending_ = true;
    }
    if (readNow && (got & (POLLIN | POLLHUP | POLLERR))) {
      const uint32_t chunk = readChunk_.load();
      ssize_t n = read(fd_, rxBuffer_, chunk);
      if (n > 0) {
        rxLength_ = static_cast<size_t>(n);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          readArmed_ = false;
          // A full chunk most likely left more behind (rxDone() wakes us for
          // it at once); a shorter read emptied the driver, and the next poll
          // tells when more comes.
          inputPending_ = static_cast<uint32_t>(n) == chunk;
        }
        if (chunk > 1 && static_cast<uint32_t>(n) < chunk) gatherUntilMs = monotonicMs() + RX_GATHER_MS;
        post(SERIAL_DATA_ARRIVAL);
      } else if (n == 0) {
        break;  // end of file: the port was hung up
      } else if (errno == EAGAIN || errno == EINTR) {
        if (got & (POLLHUP | POLLERR)) break;  // hung up with nothing left to read
      } else {
        break;  // EIO: the far side is gone
      }
    } else if (!readNow && (got & (POLLHUP | POLLERR))) {
      // Hung up while the consumer holds the last arrival: bytes the driver
      // still has wait for rxDone(); with none left the session is over.
      int unread = 0;
      if (ioctl(fd_, FIONREAD, &unread) != 0 || unread <= 0) break;
      hungUp = true;
    }
    if (writing && !draining && (got & (POLLHUP | POLLERR)) && !(got & POLLOUT)) {
      // Nothing can be written to a hung-up port; the write reports the error.
      if (!serviceWrite(writing, offset, draining, waitMs)) break;
    }

    if (watching && monotonicMs() >= nextSampleMs) {
      Tmodem_line_tracker::Sample s;
      if (sampleLines(fd_, s)) {
        Tmodem_line_tracker::Events ev = tracker.update(s);
        if (ev.ring) post(SERIAL_RING);
        if (ev.carrier) post(ev.carrierOn ? SERIAL_CD_ON : SERIAL_CD_OFF);
      }
      nextSampleMs = monotonicMs() + LINE_SAMPLE_MS;
    }
  }
  // Closing lets the output still pending (often the last frame sent, such
  // as the acknowledgement of a late answer) reach the device, within a
  // bound. After an I/O error nothing more can be written.
  if (stopped) drainOutput(writing, offset);
  finish();
}
