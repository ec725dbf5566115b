// An in-process serial port for tests: the two ends of a virtual null-modem
// cable.
//
// A Tserial_sim_line joins two ends. End A is the PC side (the code under
// test opens it through a Tserial_resource); end B is the peer (a substitute
// device, instrument or modem, which is written against Tserial_resource as
// well, wrapping a worker of end B). Each end is served by one
// Tserial_resource_sim, a Tserial_worker without an operating-system port.
//
// Timing. Bytes leave a sender one after the other at baud / 10 bytes per
// second: byte k (0-based) of a send started at time t leaves, and reaches the
// other end, at t + ceil((k + 1) * 10000 / baud) ms of the program clock.
// SERIAL_DATA_SENT is posted when the last byte has left. The rate is the
// line's own when set with setBaudrate(); with 0 (the default) each end sends
// at the rate of its open() (or its later setBaudrate()). Both ends' rates
// are not compared: a mismatch is not modelled. The line paces itself with
// Tdelay_resource timers, so it needs an installed event loop: under
// Tevent_loop_virtual everything is deterministic, under Tevent_loop_posix it
// runs in real time.
//
// Reception. Bytes that reach an open end wait in the line. When the end's
// consumer has no buffer in hand, up to the read chunk of the waiting bytes
// are moved into the worker's receive buffer and SERIAL_DATA_ARRIVAL is
// posted; nothing more is moved until rxDone(). So a read completes as soon as
// one byte is there (like a POSIX read with VMIN 1), never with more than the
// chunk. At most kReceiveLimit bytes wait per end; more are lost, as in an
// overflowing driver buffer. Bytes reaching a closed end are lost; opening or
// closing an end empties what waited for it.
//
// Modem lines. Each end has a carrier-detect input, set by the peer with
// setCarrier(); a change gives SERIAL_CD_ON / SERIAL_CD_OFF at that end, and
// ring() gives SERIAL_RING, only while the end is open and watches modem
// lines (open's watchModemLines). Closing an end drops the carrier of the
// other end (SERIAL_CD_OFF there when it was on). Opening an end changes no
// carrier.
//
// Faults, per direction (named by the sending end), applied to each byte as
// it leaves the sender, in this order: silence (the line delivers nothing
// during a period, or until resume(); bytes sent then are lost, the sender
// still gets SERIAL_DATA_SENT), scheduled drops (dropNext), random drop,
// scheduled corruption (corruptByte), random corruption (one random bit
// flipped), random duplication (the byte arrives twice). Random faults draw
// from one std::mt19937 per line (setSeed), in a fixed order, only for
// probabilities above 0, so a run under the virtual loop is reproducible.
//
// Port names. A line may register the name of its A end ("COM7",
// "\\.\COM7", "/dev/sim0"); a Tserial_resource_sim made without a line binds
// itself to the A end of the line registered under the name given to open(),
// so code that opens ports by name can be pointed at the line. An unknown
// name, or an A end already served by another worker, gives
// SERIAL_OPEN_NOT_FOUND. Workers made by makeEnd() are bound for life and
// ignore the name (it must still not be null).
//
// Lifetimes. The line and its workers may be destroyed in any order. A worker
// that goes away is closed silently (the peer sees its carrier drop). A line
// that goes away closes its open ends with SERIAL_DISCONNECTED, and its
// workers are unbound (a later open() fails with SERIAL_OPEN_NOT_FOUND).
//
// Thread use: loop thread only; no thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_resource.h"
#include "transport/Serial_resource.h"

// The two ends of a line.
enum Tserial_sim_end : int {
  SIM_END_A = 0,  // the PC side
  SIM_END_B = 1,  // the peer side
};

// Random faults of one direction. Probabilities are per byte, 0 .. 1.
struct Tserial_sim_faults {
  double dropProbability = 0.0;       // the byte is lost
  double corruptProbability = 0.0;    // one random bit of the byte is flipped
  double duplicateProbability = 0.0;  // the byte arrives twice
};

class Tserial_resource_sim;

class Tserial_sim_line final : public TeventResource {
 public:
  // Bytes that may wait for one end's consumer; more are lost.
  static constexpr size_t kReceiveLimit = 4096;

  // A line. When portName is neither null nor empty, the A end is
  // registered under it, unless another line already holds that name
  // (registered() then says false).
  explicit Tserial_sim_line(const char* portName = nullptr);
  // Unregisters the name, closes open ends (SERIAL_DISCONNECTED) and
  // unbinds the workers.
  ~Tserial_sim_line() override;

  // A new worker bound to `end` for its life. When the end already serves a
  // worker, the new one is left unbound and its open() fails with
  // SERIAL_OPEN_NOT_FOUND.
  std::unique_ptr<Tserial_resource_sim> makeEnd(Tserial_sim_end end);

  // The registered name of the A end; "" when none.
  const char* portName() const { return registered_ ? portName_.c_str() : ""; }
  bool registered() const { return registered_; }
  // The line registered under a port name ("\\.\" before a name is ignored;
  // names not starting with '/' compare without case); null when none.
  static Tserial_sim_line* find(const char* portName);

  // The line rate in baud for both directions; 0 lets each end send at the
  // rate of its own open(). Takes effect from the next send.
  void setBaudrate(uint32_t baud) { baudrate_ = baud; }
  uint32_t baudrate() const { return baudrate_; }

  // Sets the carrier-detect input of end `at` (raised or dropped by the
  // peer); a change posts SERIAL_CD_ON / SERIAL_CD_OFF there when that end is
  // open and watches modem lines.
  void setCarrier(Tserial_sim_end at, bool on);
  bool carrier(Tserial_sim_end at) const { return carrier_[index(at)]; }
  // Posts SERIAL_RING at end `at` when it is open and watches modem lines.
  void ring(Tserial_sim_end at);

  // Restarts the random generator with `seed` (5489 after construction).
  void setSeed(uint32_t seed) { random_.seed(seed); }
  // Random faults of the bytes sent from `from`.
  void setFaults(Tserial_sim_end from, const Tserial_sim_faults& faults);
  // The next `count` bytes sent from `from` are lost (adds to a count
  // still pending).
  void dropNext(Tserial_sim_end from, uint64_t count);
  // Byte number `index` sent from `from` (counted as bytesSent() counts,
  // from 0) arrives XORed with xorMask. An index already passed has no
  // effect.
  void corruptByte(Tserial_sim_end from, uint64_t index, uint8_t xorMask = 0x01);
  // Bytes sent from `from` are lost for the next ms milliseconds; 0 means
  // until resume(). Replaces a silence in force.
  void silence(Tserial_sim_end from, uint32_t ms);
  // Ends a silence of `from` at once.
  void resume(Tserial_sim_end from);
  // True when a byte sent from `from` now would be lost to silence.
  bool silent(Tserial_sim_end from) const;

  // Bytes that have left `from` since the line was made (the number of the
  // next byte).
  uint64_t bytesSent(Tserial_sim_end from) const { return dirs_[index(from)].sent; }
  // Bytes sent from `from` that did not reach the other end's queue
  // (faults, silence, closed or overflowing receiver).
  uint64_t bytesLost(Tserial_sim_end from) const { return dirs_[index(from)].lost; }
  // Bytes waiting in the line for the consumer of end `at`.
  size_t waiting(Tserial_sim_end at) const { return dirs_[index(other(at))].arrived.size(); }

  // Paces the transmissions (timer expiries).
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  friend class Tserial_resource_sim;

  // One direction, named by its sending end.
  struct Tdirection {
    Tdelay_resource timer;             // due when the next byte leaves the sender
    std::vector<uint8_t> tx;           // copy of the send in progress
    size_t txNext = 0;                 // index in tx of the next byte to leave
    int64_t txStartMs = 0;             // program-clock time at which the send started
    uint32_t txBaud = 9600;            // rate of the send in progress
    bool txBusy = false;               // a send is in progress
    std::deque<uint8_t> arrived;       // bytes at the receiving end, not yet given to its consumer
    Tserial_sim_faults faults;         // random faults
    uint64_t dropCount = 0;            // bytes still to drop
    std::map<uint64_t, uint8_t> corruptions;  // byte number -> XOR mask
    bool silentUntilResume = false;    // silence until resume()
    int64_t silentUntilMs = 0;         // silence while the leaving time is before this
    uint64_t sent = 0;                 // bytes that have left the sender
    uint64_t lost = 0;                 // bytes that never reached the receiving queue
  };

  static int index(Tserial_sim_end end) { return end == SIM_END_B ? 1 : 0; }
  static Tserial_sim_end other(Tserial_sim_end end) { return end == SIM_END_B ? SIM_END_A : SIM_END_B; }

  // Worker side (Tserial_resource_sim calls these).
  // Binds the worker to `end`; false when the end serves another worker.
  bool bind(Tserial_resource_sim* worker, Tserial_sim_end end);
  void unbind(Tserial_resource_sim* worker);
  // The end was opened: what waited for it is dropped.
  void endOpened(Tserial_sim_end end);
  // The end was closed: its send is abandoned, what waited for it is
  // dropped and the other end's carrier drops.
  void endClosed(Tserial_sim_end end);
  // Starts sending a copy of data from `end` at `baud` (the end's rate).
  void startSend(Tserial_sim_end end, const uint8_t* data, size_t length, uint32_t baud);
  // Hands waiting bytes to the consumer of `end` when it may take them.
  void deliver(Tserial_sim_end end);

  // Moves every byte of `from` whose leaving time has come; posts
  // SERIAL_DATA_SENT after the last; re-arms the timer.
  void pump(Tserial_sim_end from);
  // Leaving time of byte k of the send in progress of `dir`.
  static int64_t leaveTime(const Tdirection& dir, size_t k);
  // One byte leaves `from` at time atMs: faults, then the receiving queue.
  void transfer(Tserial_sim_end from, uint8_t byte, int64_t atMs);
  // True with probability p (draws only when 0 < p < 1).
  bool chance(double p);

  std::string portName_;                    // name of the A end, as given
  bool registered_ = false;                 // portName_ is in the registry
  uint32_t baudrate_ = 0;                   // line rate; 0 = each end's own rate
  bool carrier_[2] = {false, false};        // carrier-detect input of each end
  Tserial_resource_sim* ends_[2] = {nullptr, nullptr};  // worker bound to each end
  Tdirection dirs_[2];                      // A->B and B->A
  std::mt19937 random_;                     // random faults
};

// The worker of one end of a Tserial_sim_line. Owned by the Tserial_resource
// that uses it.
class Tserial_resource_sim final : public Tserial_worker {
 public:
  // An unbound worker: open() binds it by name to the A end of a registered
  // line, and close() unbinds it again.
  Tserial_resource_sim();
  // Closes silently (no event) and leaves the line.
  ~Tserial_resource_sim() override;

  // Returns 0 or SERIAL_OPEN_* bits: 0x02 null name; 0x40 no line (unknown
  // name, end already in use, line gone); 0x20 baud 0, data bits outside
  // 5..8 or stop bits other than 1 or 2. Parity and flow control are
  // accepted and not modelled. An open port is closed first (its
  // SERIAL_DISCONNECTED precedes the new SERIAL_CONNECTED). On success
  // isOpen() is true at once and SERIAL_CONNECTED is posted.
  uint32_t open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines, int flowControl,
                int stopBits) override;
  // The end's sending rate (used when the line has no rate of its own);
  // false when closed or for 0.
  bool setBaudrate(uint32_t baud) override;
  // 0 gives 1, more than SERIAL_MAX_SIZE gives SERIAL_MAX_SIZE; takes effect
  // from the next arrival.
  void setReadChunk(uint32_t n) override;
  // False when accepted. Rejected (true): closed port or null data,
  // silently; a send in progress or more than SERIAL_MAX_SIZE bytes, with
  // "Tserial_resource::sendData rejected : tx_in_progress" and
  // "Tserial_resource::sendData rejected : size>SERIAL_MAX_SIZE" (both when
  // both apply). A length of 0 is accepted: SERIAL_DATA_SENT at once.
  bool sendData(const uint8_t* data, size_t length) override;
  // Bytes of the last arrival, the consumer's until rxDone(); 0 when none.
  size_t rxLength() const override { return rxLength_; }
  const uint8_t* rxData() const override { return rxBuffer_; }
  // Releases the received bytes; waiting bytes arrive next.
  void rxDone() override;
  // Closes the end; SERIAL_DISCONNECTED is posted when it was open.
  void close() override;
  bool isOpen() const override { return open_; }

  // The line and end served; null / SIM_END_A when unbound.
  Tserial_sim_line* line() const { return line_; }
  Tserial_sim_end end() const { return end_; }
  bool watchesModemLines() const { return watchLines_; }
  uint32_t readChunk() const { return readChunk_; }
  uint32_t baudrate() const { return baud_; }

 private:
  friend class Tserial_sim_line;

  // Used by the line: bound to `end` of `line` (null line: unbound).
  Tserial_resource_sim(Tserial_sim_line* line, Tserial_sim_end end);
  // Closes without telling anybody but the peer; with post, also posts
  // SERIAL_DISCONNECTED.
  void closeEnd(bool post);

  Tserial_sim_line* line_ = nullptr;  // line served; null when unbound
  Tserial_sim_end end_ = SIM_END_A;   // end of line_ served
  bool byName_ = false;               // made without a line: open() looks the name up
  bool boundByName_ = false;          // bound by open(), unbound by close()
  bool open_ = false;                 // the port is open
  bool watchLines_ = false;           // report carrier and ring
  uint32_t baud_ = 9600;              // rate of open() / setBaudrate()
  uint32_t readChunk_ = 1;            // bytes per arrival, 1..SERIAL_MAX_SIZE
  bool rxHeld_ = false;               // the consumer holds rxBuffer_ (until rxDone)
  bool txBusy_ = false;               // a send is in progress (until SERIAL_DATA_SENT)
  uint8_t rxBuffer_[SERIAL_MAX_SIZE] = {};  // bytes of the last arrival
  size_t rxLength_ = 0;               // bytes in rxBuffer_, 0 when released
};
