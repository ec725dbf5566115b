/*
 * Simulates a serial cable between two ends, A and B, with a process-wide registry so that a
 * worker opened by port name can find its line. Each Tserial_sim_line keeps one Tdirection per
 * sending end. startSend() queues the bytes, which pump() releases one at a time at the times the
 * baud rate sets. transfer() applies silence, drops, corruptions and duplicates, then queues each
 * byte in that direction's arrived deque. deliver() hands queued bytes to the receiving worker one
 * chunk at a time, holding the next chunk until rxDone(). The direction timer calls pump() again
 * when the next byte is due. A Tserial_resource_sim is either bound to an end by makeEnd(), or
 * looks its name up at each open() and takes end A.
 */
#include "sim/Serial_resource_sim.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "core/Clock.h"
#include "core/Log.h"

namespace {

// The registry of port names: name as given -> line. Lines register and
// unregister themselves; lookups compare as portNamesEqual does.
std::mutex& registryMutex() {
  // Function-local statics are built on first use, so lines created during static initialization
  // can still register.
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, Tserial_sim_line*>& registry() {
  static std::map<std::string, Tserial_sim_line*> lines;
  return lines;
}

// "\\.\COM7" names the same port as "COM7".
const char* stripDevicePrefix(const char* name) {
  // A name that starts with backslash, backslash, dot, backslash loses those four characters.
  return std::strncmp(name, "\\\\.\\", 4) == 0 ? name + 4 : name;
}

bool portNamesEqual(const char* a, const char* b) {
  a = stripDevicePrefix(a);
  b = stripDevicePrefix(b);
  // Names starting with '/' must match exactly; other names ignore case. So "com9" finds "COM9",
  // while "/dev/ttyS0" does not find "/DEV/ttyS0".
  if (a[0] == '/' || b[0] == '/') return std::strcmp(a, b) == 0;
  return strcasecmp(a, b) == 0;
}

Tserial_sim_line* findLocked(const char* name) {
  // This is a linear scan, because a map key lookup compares exactly and would miss names that
  // differ only in case or prefix.
  for (auto& entry : registry()) {
    if (portNamesEqual(entry.first.c_str(), name)) return entry.second;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tserial_sim_line
// ---------------------------------------------------------------------------

Tserial_sim_line::Tserial_sim_line(const char* portName) {
  set("name", "serial sim line");
  for (Tdirection& dir : dirs_) dir.timer.attach(this);
  if (portName != nullptr && portName[0] != '\0') {
    portName_ = portName;
    std::lock_guard<std::mutex> lock(registryMutex());
    // A second line with an equal name is not registered, and find() keeps returning the first.
    if (findLocked(portName) == nullptr) {
      registry()[portName_] = this;
      registered_ = true;
    }
  }
}

Tserial_sim_line::~Tserial_sim_line() {
  if (registered_) {
    std::lock_guard<std::mutex> lock(registryMutex());
    // The name is erased under the lock before the ends are released, so find() cannot return this
    // line once destruction has begun.
    registry().erase(portName_);
  }
  for (Tdirection& dir : dirs_) dir.timer.stop();
  // Each bound worker is reset as if closed and loses its line pointer, so its later calls find no
  // line. Only workers that were open receive SERIAL_DISCONNECTED.
  for (Tserial_resource_sim*& worker : ends_) {
    if (worker == nullptr) continue;
    Tserial_resource_sim* w = worker;
    worker = nullptr;
    if (w->open_) {
      w->open_ = false;
      w->rxLength_ = 0;
      w->rxHeld_ = false;
      w->txBusy_ = false;
      postEvent(w, SERIAL_DISCONNECTED);
    }
    w->line_ = nullptr;
    w->boundByName_ = false;
  }
}

std::unique_ptr<Tserial_resource_sim> Tserial_sim_line::makeEnd(Tserial_sim_end end) {
  // If another worker already holds the end, the new worker is made without a line and is not
  // recorded in ends_.
  const bool free = ends_[index(end)] == nullptr;
  // The bound constructor is private to keep binding in the line's hands.
  std::unique_ptr<Tserial_resource_sim> worker(new Tserial_resource_sim(free ? this : nullptr, end));
  if (free) ends_[index(end)] = worker.get();
  return worker;
}

Tserial_sim_line* Tserial_sim_line::find(const char* portName) {
  if (portName == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(registryMutex());
  return findLocked(portName);
}

void Tserial_sim_line::setCarrier(Tserial_sim_end at, bool on) {
  bool& carrier = carrier_[index(at)];
  // Only a change posts an event, and only to the worker at that end while it is open and watching
  // modem lines.
  if (carrier == on) return;
  carrier = on;
  Tserial_resource_sim* worker = ends_[index(at)];
  if (worker != nullptr && worker->open_ && worker->watchLines_) {
    postEvent(worker, on ? SERIAL_CD_ON : SERIAL_CD_OFF);
  }
}

void Tserial_sim_line::ring(Tserial_sim_end at) {
  Tserial_resource_sim* worker = ends_[index(at)];
  if (worker != nullptr && worker->open_ && worker->watchLines_) postEvent(worker, SERIAL_RING);
}

void Tserial_sim_line::setFaults(Tserial_sim_end from, const Tserial_sim_faults& faults) {
  dirs_[index(from)].faults = faults;
}

void Tserial_sim_line::dropNext(Tserial_sim_end from, uint64_t count) { dirs_[index(from)].dropCount += count; }

void Tserial_sim_line::corruptByte(Tserial_sim_end from, uint64_t byteNumber, uint8_t xorMask) {
  Tdirection& dir = dirs_[index(from)];
  // byteNumber counts from the first byte this direction ever sent, and numbers already sent are
  // ignored. Example: with 10 sent, number 10 is the next byte.
  if (byteNumber < dir.sent) return;
  dir.corruptions[byteNumber] = xorMask;
}

void Tserial_sim_line::silence(Tserial_sim_end from, uint32_t ms) {
  Tdirection& dir = dirs_[index(from)];
  // ms = 0 means silent until resume(); any other value means silent until that many milliseconds
  // from now.
  dir.silentUntilResume = ms == 0;
  dir.silentUntilMs = ms == 0 ? 0 : programClock().monotonicMs() + ms;
}

void Tserial_sim_line::resume(Tserial_sim_end from) {
  Tdirection& dir = dirs_[index(from)];
  dir.silentUntilResume = false;
  dir.silentUntilMs = 0;
}

bool Tserial_sim_line::silent(Tserial_sim_end from) const {
  const Tdirection& dir = dirs_[index(from)];
  return dir.silentUntilResume || programClock().monotonicMs() < dir.silentUntilMs;
}

void Tserial_sim_line::OnNotification(TeventResource* source, uint8_t code) {
  if (code != SEQUENCE_SUCCESS) return;  // a stop request to a timer: nothing to do
  for (Tserial_sim_end from : {SIM_END_A, SIM_END_B}) {
    // Each direction has its own timer, and the source identifies which direction is due.
    if (source == &dirs_[index(from)].timer) pump(from);
  }
}

bool Tserial_sim_line::bind(Tserial_resource_sim* worker, Tserial_sim_end end) {
  Tserial_resource_sim*& slot = ends_[index(end)];
  // An end held by another worker is refused; binding the same worker again succeeds.
  if (slot != nullptr && slot != worker) return false;
  slot = worker;
  return true;
}

void Tserial_sim_line::unbind(Tserial_resource_sim* worker) {
  for (Tserial_resource_sim*& slot : ends_) {
    if (slot == worker) slot = nullptr;
  }
}

// Bytes queued for the newly opened end before it opened are discarded.
void Tserial_sim_line::endOpened(Tserial_sim_end end) { dirs_[index(other(end))].arrived.clear(); }

void Tserial_sim_line::endClosed(Tserial_sim_end end) {
  Tdirection& out = dirs_[index(end)];
  // Closing an end drops its unsent bytes and any bytes waiting for it, and its partner sees
  // carrier drop.
  out.timer.stop();
  out.tx.clear();
  out.txNext = 0;
  out.txBusy = false;
  dirs_[index(other(end))].arrived.clear();
  setCarrier(other(end), false);
}

void Tserial_sim_line::startSend(Tserial_sim_end end, const uint8_t* data, size_t length, uint32_t baud) {
  Tdirection& dir = dirs_[index(end)];
  dir.tx.assign(data, data + length);
  dir.txNext = 0;
  dir.txStartMs = programClock().monotonicMs();
  // A baudrate_ set on the line overrides the sender's baud; if both are 0, 9600 is used.
  dir.txBaud = baudrate_ != 0 ? baudrate_ : (baud != 0 ? baud : 9600);
  dir.txBusy = true;
  pump(end);
}

int64_t Tserial_sim_line::leaveTime(const Tdirection& dir, size_t k) {
  // Ten bit times per byte (start, eight data bits, stop), rounded up to the
  // millisecond the timers can express.
  const int64_t bits = static_cast<int64_t>(k + 1) * 10000;
  // Example at 9600 baud: byte k = 0 needs 10000 / 9600, rounded up to 2 ms; k = 9 needs 100000 /
  // 9600, rounded up to 11 ms after txStartMs.
  return dir.txStartMs + (bits + dir.txBaud - 1) / dir.txBaud;
}

void Tserial_sim_line::pump(Tserial_sim_end from) {
  Tdirection& dir = dirs_[index(from)];
  if (!dir.txBusy) return;
  const int64_t now = programClock().monotonicMs();
  // Every byte whose leave time has passed is sent here, so a late timer catches up in one call,
  // and each byte keeps its own time for the silence check.
  while (dir.txNext < dir.tx.size() && leaveTime(dir, dir.txNext) <= now) {
    const int64_t at = leaveTime(dir, dir.txNext);
    transfer(from, dir.tx[dir.txNext], at);
    ++dir.txNext;
  }
  if (dir.txNext >= dir.tx.size()) {
    dir.txBusy = false;
    dir.tx.clear();
    dir.txNext = 0;
    dir.timer.stop();
    // SERIAL_DATA_SENT is posted only after the last byte has left, and only to an open sender.
    if (Tserial_resource_sim* sender = ends_[index(from)]) {
      sender->txBusy_ = false;
      if (sender->open_) postEvent(sender, SERIAL_DATA_SENT);
    }
  } else {
    dir.timer.stop();
    // The timer is re-armed for the next byte's leave time, with a minimum of 1 ms.
    dir.timer.start(static_cast<uint32_t>(std::max<int64_t>(1, leaveTime(dir, dir.txNext) - now)));
  }
  // Delivery runs on every pump, so bytes reach the receiver as they leave rather than after the
  // whole send.
  deliver(other(from));
}

bool Tserial_sim_line::chance(double p) {
  // Written as !(p > 0.0) so that a NaN probability also counts as never.
  if (!(p > 0.0)) return false;
  if (p >= 1.0) return true;
  // mt19937 output is fixed by the standard; the distributions are not, so
  // the uniform value is made here for runs that repeat on every library.
  const double u = static_cast<double>(random_()) / 4294967296.0;
  return u < p;
}

void Tserial_sim_line::transfer(Tserial_sim_end from, uint8_t byte, int64_t atMs) {
  Tdirection& dir = dirs_[index(from)];
  // Every byte gets a number, lost or not, so corruptByte() numbers follow the order in which the
  // sender queued the bytes.
  const uint64_t number = dir.sent++;

  bool lost = dir.silentUntilResume || atMs < dir.silentUntilMs;
  // dropNext() counts only bytes not already lost to silence.
  if (!lost && dir.dropCount > 0) {
    --dir.dropCount;
    lost = true;
  }
  if (!lost && chance(dir.faults.dropProbability)) lost = true;
  auto corruption = dir.corruptions.find(number);
  // A scheduled corruption is used up even when its byte is lost.
  if (corruption != dir.corruptions.end()) {
    if (!lost) byte ^= corruption->second;
    dir.corruptions.erase(corruption);
  }
  if (lost) {
    ++dir.lost;
    return;
  }
  // A random corruption flips exactly one bit.
  if (chance(dir.faults.corruptProbability)) byte ^= static_cast<uint8_t>(1u << (random_() % 8));
  const int copies = chance(dir.faults.duplicateProbability) ? 2 : 1;

  Tserial_resource_sim* receiver = ends_[index(other(from))];
  // Bytes sent toward a closed or missing end are counted as lost.
  if (receiver == nullptr || !receiver->open_) {
    ++dir.lost;
    return;
  }
  for (int i = 0; i < copies; ++i) {
    // Once kReceiveLimit bytes are waiting, further bytes are dropped; a second copy that does not
    // fit is not counted as lost.
    if (dir.arrived.size() >= kReceiveLimit) {
      if (i == 0) ++dir.lost;
      return;
    }
    dir.arrived.push_back(byte);
  }
}

void Tserial_sim_line::deliver(Tserial_sim_end end) {
  Tserial_resource_sim* worker = ends_[index(end)];
  std::deque<uint8_t>& waiting = dirs_[index(other(end))].arrived;
  // Only one chunk at a time: while rxHeld_ is set, bytes stay queued until rxDone() calls here
  // again.
  if (worker == nullptr || !worker->open_ || worker->rxHeld_ || waiting.empty()) return;
  // Example: with 300 bytes waiting and readChunk_ 64, 64 are delivered and 236 keep waiting.
  const size_t n = std::min<size_t>({waiting.size(), worker->readChunk_, SERIAL_MAX_SIZE});
  std::copy_n(waiting.begin(), n, worker->rxBuffer_);
  waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(n));
  worker->rxLength_ = n;
  worker->rxHeld_ = true;
  postEvent(worker, SERIAL_DATA_ARRIVAL);
}

// ---------------------------------------------------------------------------
// Tserial_resource_sim
// ---------------------------------------------------------------------------

Tserial_resource_sim::Tserial_resource_sim() : byName_(true) { set("name", "serial sim"); }

Tserial_resource_sim::Tserial_resource_sim(Tserial_sim_line* line, Tserial_sim_end end) : line_(line), end_(end) {
  set("name", end == SIM_END_B ? "serial sim B" : "serial sim A");
}

Tserial_resource_sim::~Tserial_resource_sim() {
  // Closes without posting because the object is going away, then frees its end.
  closeEnd(false);
  if (line_ != nullptr) line_->unbind(this);
  line_ = nullptr;
}

uint32_t Tserial_resource_sim::open(const char* port, uint32_t baud, int /*parity*/, int dataBits,
                                    bool watchModemLines, int /*flowControl*/, int stopBits) {
  if (port == nullptr) {
    lastError_ = "no port name";
    return SERIAL_OPEN_NO_NAME;
  }
  if (open_) close();
  lastError_.clear();

  uint32_t mask = 0;
  // The settings are checked before the lookup. A bad setting skips binding, but the lookup still
  // reports a missing name, so the mask may hold both bits.
  if (baud == 0 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2)) {
    lastError_ = std::string("simulated port \"") + port + "\" cannot take these line settings";
    mask |= SERIAL_OPEN_SETTINGS_FAILED;
  }
  if (byName_) {
    // A worker made without a line looks the name up each time it opens
    // (close() unbound it).
    Tserial_sim_line* line = Tserial_sim_line::find(port);
    if (line == nullptr) {
      lastError_ = std::string("simulated port \"") + port + "\" does not exist";
      mask |= SERIAL_OPEN_NOT_FOUND;
    } else if (mask == 0 && !line->bind(this, SIM_END_A)) {
      lastError_ = std::string("simulated port \"") + port + "\" is busy: its end of the line is in use";
      mask |= SERIAL_OPEN_NOT_FOUND;
    } else if (mask == 0) {
      line_ = line;
      end_ = SIM_END_A;
      boundByName_ = true;
    }
  }
  // This is also reached by a line-bound worker whose line has been destroyed.
  if (mask == 0 && line_ == nullptr) {
    // never bound, or the line is gone
    lastError_ = std::string("simulated port \"") + port + "\" has no line";
    mask |= SERIAL_OPEN_NOT_FOUND;
  }
  if (mask != 0) return mask;

  open_ = true;
  watchLines_ = watchModemLines;
  baud_ = baud;
  rxLength_ = 0;
  rxHeld_ = false;
  txBusy_ = false;
  // Tells the line about the open, so bytes queued before it are dropped.
  line_->endOpened(end_);
  postEvent(this, SERIAL_CONNECTED);
  return 0;
}

bool Tserial_resource_sim::setBaudrate(uint32_t baud) {
  if (!open_ || baud == 0) return false;
  baud_ = baud;
  return true;
}

void Tserial_resource_sim::setReadChunk(uint32_t n) {
  readChunk_ = std::clamp<uint32_t>(n, 1, static_cast<uint32_t>(SERIAL_MAX_SIZE));
}

bool Tserial_resource_sim::sendData(const uint8_t* data, size_t length) {
  if (!open_ || data == nullptr || line_ == nullptr) return true;
  bool rejected = false;
  // Both checks run, so both reasons are logged when both apply.
  if (txBusy_) {
    print_message2("Tserial_resource::sendData rejected : tx_in_progress");
    rejected = true;
  }
  if (length > SERIAL_MAX_SIZE) {
    print_message2("Tserial_resource::sendData rejected : size>SERIAL_MAX_SIZE");
    rejected = true;
  }
  if (rejected) return true;
  if (length == 0) {
    postEvent(this, SERIAL_DATA_SENT);
    return false;
  }
  txBusy_ = true;
  line_->startSend(end_, data, length, baud_);
  return false;
}

void Tserial_resource_sim::rxDone() {
  rxLength_ = 0;
  rxHeld_ = false;
  // If bytes are already waiting, the next chunk is delivered at once.
  if (open_ && line_ != nullptr) line_->deliver(end_);
}

void Tserial_resource_sim::close() { closeEnd(true); }

void Tserial_resource_sim::closeEnd(bool post) {
  if (!open_) return;
  open_ = false;
  rxLength_ = 0;
  rxHeld_ = false;
  txBusy_ = false;
  if (line_ != nullptr) {
    line_->endClosed(end_);
    // A worker found by name gives its end back on close, so another worker may open the name; a
    // worker from makeEnd() keeps its end.
    if (boundByName_) {
      line_->unbind(this);
      line_ = nullptr;
      boundByName_ = false;
    }
  }
  if (post) postEvent(this, SERIAL_DISCONNECTED);
}
