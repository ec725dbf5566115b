// The real serial port worker: a termios device driven by one thread.
//
// open() resolves the port name ("COMn", "\\.\COMn" through serialEnum(); a
// name starting with '/' is a device path), opens the device non-blocking and
// exclusively, puts it in raw mode with the given line settings and starts the
// worker thread. The thread waits in poll() on the port and on a wake-up
// eventfd, and does three jobs:
//   - reading: once armed (after open, and after each rxDone()) it reads up to
//     the read chunk as soon as bytes are there, keeps them in the receive
//     buffer and posts SERIAL_DATA_ARRIVAL; it reads nothing more until the
//     consumer calls rxDone(). One read takes every byte waiting at that
//     moment, up to the chunk, and gives one event. While the consumer holds
//     an arrival the thread keeps watching the port until bytes come; those
//     stay in the driver, and only then does rxDone() wake the thread. So a
//     consumer that releases each arrival before the next bytes come costs
//     one wake-up of the thread per batch of bytes, none per rxDone(). With
//     a read chunk of more than one byte, a read that emptied the driver is
//     followed by a few milliseconds in which input is left to gather, so
//     a stream is handed over in batches of several adapter bursts while the
//     first bytes after a quiet line still go up at once;
//   - writing: it writes the transmit copy, continuing partial writes, waits
//     until the driver's output queue has drained and posts SERIAL_DATA_SENT;
//   - modem lines (when asked to watch): it samples carrier detect and ring
//     every few milliseconds, together with the driver's transition counters
//     where the driver keeps them, so a short pulse between two samples is
//     not missed. A blocking wait for line changes is not used because it
//     could not be interrupted by close().
// Reading end-of-file or EIO (the far side of a pseudo-terminal closed, a USB
// adapter unplugged) or any other I/O error ends the thread: the port is
// closed and SERIAL_DISCONNECTED posted. Bytes the driver still holds when a
// hang-up is seen are delivered first.
//
// A driver without modem lines (a pseudo-terminal answers ENOTTY) is still a
// port: the DTR/RTS settings are skipped and watching reports nothing.
//
// Closing: the output still pending when close() is asked (a buffer given
// to sendData() and not yet written, or bytes in the driver's output queue)
// is let reach the line for at most 200 ms; whatever is left then is
// discarded so that closing never waits for a stalled line.
//
// Bounds: the thread never blocks except in poll(), and every wait there also
// watches the wake-up eventfd, so close() (stop request + join) returns after
// at most one pass of the thread's loop and the drain above.
//
// Thread use: every public operation is called on the loop thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "transport/Serial_resource.h"

// How carrier detect and ring are turned into events: fed with one sample of
// the lines (and the driver's transition counters when it keeps them) at a
// time, it says which events the change since the previous sample gives.
class Tmodem_line_tracker {
 public:
  struct Sample {
    bool carrier = false;       // carrier detect is on
    bool ring = false;          // ring indicator is on
    bool counters = false;      // the two counters below are valid
    uint32_t carrierCount = 0;  // carrier transitions counted by the driver
    uint32_t ringCount = 0;     // ring transitions counted by the driver
  };
  struct Events {
    bool ring = false;       // post SERIAL_RING
    bool carrier = false;    // post SERIAL_CD_ON or SERIAL_CD_OFF
    bool carrierOn = false;  // which of the two
  };

  // Takes the first sample: no events.
  void start(const Sample& sample);
  // The events for the change from the previous sample to `sample`:
  // - carrier: when the level changed, or the driver counted transitions
  //   (a glitch shorter than the sampling period); reported with the
  //   current level;
  // - ring: when the indicator went on, or the driver counted ring
  //   transitions while the indicator was off at both samples (a whole
  //   pulse between two samples). One pulse gives one event whether the
  //   driver counts one or both of its edges.
  Events update(const Sample& sample);

 private:
  Sample last_;  // the previous sample
};

class Tserial_resource_posix final : public Tserial_worker {
 public:
  Tserial_resource_posix();
  // Closes the port (ending and joining the thread).
  ~Tserial_resource_posix() override;

  // Returns 0 or SERIAL_OPEN_* bits:
  //   0x02 null name; 0x40 name not resolved, device not openable (missing,
  //   no permission, in use by another open) or not a terminal;
  //   0x20 unsupported baud rate, data bits outside 5..8, stop bits other
  //   than 1 or 2, or the driver refused the settings;
  //   0x10 the non-blocking read/write mode (VMIN/VTIME) was not kept;
  //   0x08 the descriptor could not be made non-blocking;
  //   0x04 watching asked and the modem lines could not be read for a reason
  //   other than the driver having none;
  //   0x100 the eventfd or the thread could not be created.
  // Parity values other than odd (1) and even (2) mean none. An open port is
  // closed first (SERIAL_DISCONNECTED for it precedes the new
  // SERIAL_CONNECTED). On success isOpen() is true at once and
  // SERIAL_CONNECTED is posted by the thread.
  uint32_t open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines, int flowControl,
                int stopBits) override;
  // Changes the input and output speed of the open port. False when closed,
  // for an unsupported rate, or when the driver refuses it.
  bool setBaudrate(uint32_t baud) override;
  // 0 gives 1, more than SERIAL_MAX_SIZE gives SERIAL_MAX_SIZE; takes effect
  // from the next read.
  void setReadChunk(uint32_t n) override;
  uint32_t readChunk() const { return readChunk_.load(); }
  // False when accepted. Rejected (true): port closed or null data, silently;
  // a send in progress or more than SERIAL_MAX_SIZE bytes, with the log lines
  // "Tserial_resource::sendData rejected : tx_in_progress" and
  // "Tserial_resource::sendData rejected : size>SERIAL_MAX_SIZE" (both when
  // both apply). A length of 0 is accepted and gives SERIAL_DATA_SENT.
  bool sendData(const uint8_t* data, size_t length) override;
  // The bytes of the last arrival; valid from SERIAL_DATA_ARRIVAL until
  // rxDone(). 0 when none are held.
  size_t rxLength() const override { return rxLength_; }
  const uint8_t* rxData() const override { return rxBuffer_; }
  // Releases the received bytes and lets the thread read again. A repeated
  // call changes nothing.
  void rxDone() override;
  // Ends and joins the thread; the thread lets pending output drain (at most
  // 200 ms), closes the port and posts SERIAL_DISCONNECTED. Nothing when no
  // thread was started.
  void close() override;
  bool isOpen() const override { return running_.load(); }

  // Forwards the thread's events to the owner. Events of an ended session
  // that were still queued when close() (or a reopen) joined its thread are
  // dropped here, except SERIAL_CONNECTED and SERIAL_DISCONNECTED: a stale
  // arrival or sent must not be taken for one of the next session (the
  // consumer would read, or release, the new session's buffer).
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  // The thread body; fd_ and wakeFd_ are set up before it starts.
  void run();
  // Wakes the thread to look at the request flags.
  void wake();
  // Posts one of the thread's events, counting it.
  void post(uint8_t code);
  // At close: writes what is left of the transmit buffer from `offset`
  // (when `writing`) and waits for the driver's output queue to empty, both
  // within 200 ms together.
  void drainOutput(bool writing, size_t offset);
  // Ends the thread's life: marks the port closed, discards output the line
  // did not take, closes the port and posts SERIAL_DISCONNECTED.
  void finish();
  // One pass of the write job: writes what the driver takes, then watches the
  // output queue drain. Returns false on an I/O error. Sets `waitMs` to the
  // longest poll wait that still notices the drain (-1: no limit).
  bool serviceWrite(bool& writing, size_t& offset, bool& draining, int& waitMs);

  std::thread thread_;                // the worker thread; joinable until joined by close()
  std::atomic<bool> running_{false};  // the port is open and the thread has not ended
  int fd_ = -1;                       // the port; closed by the thread at its end, under mutex_
  int wakeFd_ = -1;                   // eventfd that wakes the thread; closed after the join
  bool watchLines_ = false;           // sample carrier and ring while open
  bool hasModemLines_ = false;        // the driver has modem lines (TIOCMGET works)

  std::mutex mutex_;             // guards fd_ while the thread runs and the three requests below
  bool stopRequested_ = false;   // close() asks the thread to end
  bool readArmed_ = false;       // the thread may read (consumer released the buffer)
  bool inputPending_ = false;    // input or a hang-up was seen while not armed; rxDone() wakes the thread
  bool writeRequested_ = false;  // sendData() filled the transmit buffer

  std::atomic<uint32_t> readChunk_{1};   // bytes per read, 1..SERIAL_MAX_SIZE
  std::atomic<uint32_t> baud_{9600};     // the current rate, for the drain wait
  std::atomic<uint64_t> posted_{0};      // events posted by the threads so far
  uint64_t delivered_ = 0;               // of those, delivered to OnNotification
  uint64_t staleUpTo_ = 0;               // events up to this count belong to ended sessions
  std::atomic<bool> txBusy_{false};      // the thread owns the transmit buffer
  uint8_t rxBuffer_[SERIAL_MAX_SIZE] = {};  // bytes of the last read; the consumer's until rxDone()
  size_t rxLength_ = 0;                  // bytes in rxBuffer_, 0 when released
  uint8_t txBuffer_[SERIAL_MAX_SIZE] = {};  // copy of the data being sent; the thread's while txBusy_
  size_t txLength_ = 0;                  // bytes in txBuffer_
};
