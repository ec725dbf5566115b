// An event-driven serial port.
//
// Tserial_resource is what the link resource and the bench multimeter use:
// open with line settings, send one buffer at a time, receive in chunks, and
// be told about carrier detect and ring. The work is done by a worker
// (Tserial_worker): Tserial_resource_posix drives a real port through termios
// with one thread; Tserial_resource_sim is an in-process port for tests,
// wired to a peer under the virtual clock. The worker posts the SERIAL_*
// codes to itself; Tserial_resource forwards each to its owner with itself as
// the source.
//
// Buffer ownership: the received data belongs to the consumer from
// SERIAL_DATA_ARRIVAL until rxDone(); no further arrival is posted before
// rxDone(). The data given to sendData is copied; the worker owns the copy
// until SERIAL_DATA_SENT.
//
// Thread use: every operation is called on the loop thread; events reach the
// owner there too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/Event_resource.h"

// Event codes of the serial port.
enum : uint8_t {
  SERIAL_CONNECTED = 0,     // the port is open and its worker runs
  SERIAL_DISCONNECTED = 1,  // the worker ended (close or I/O error); the port is closed
  SERIAL_DATA_SENT = 2,     // the transmit buffer was written completely
  SERIAL_DATA_ARRIVAL = 3,  // a read completed with at least one byte
  SERIAL_RING = 4,          // the ring indicator is on
  SERIAL_CD_ON = 5,         // carrier detect changed and is on
  SERIAL_CD_OFF = 6,        // carrier detect changed and is off
};

// Largest transfer in each direction.
constexpr size_t SERIAL_MAX_SIZE = 256;

// Bits of the open() result; 0 is success.
enum : uint32_t {
  SERIAL_OPEN_NO_WORKER = 0x01,     // no worker
  SERIAL_OPEN_NO_NAME = 0x02,       // null port name
  SERIAL_OPEN_WATCH_FAILED = 0x04,  // modem-line watching could not be set up
  SERIAL_OPEN_MASK_FAILED = 0x08,   // the port refused the plain event set-up
  SERIAL_OPEN_TIMEOUTS_FAILED = 0x10,  // the read/write timing could not be set
  SERIAL_OPEN_SETTINGS_FAILED = 0x20,  // the line settings were refused
  SERIAL_OPEN_NOT_FOUND = 0x40,        // the port could not be opened
  SERIAL_OPEN_RESOURCES_FAILED = 0x100,  // the worker's own resources failed
};

// Parity of open().
enum : int { SERIAL_PARITY_NONE = 0, SERIAL_PARITY_ODD = 1, SERIAL_PARITY_EVEN = 2 };

// Flow control of open(). Any value other than 1..4 means none with RTS and
// DTR on.
enum : int {
  SERIAL_FLOW_NONE = 0,          // RTS on, DTR on
  SERIAL_FLOW_HARDWARE = 1,      // RTS/CTS and DTR/DSR handshake
  SERIAL_FLOW_XONXOFF = 2,       // XON/XOFF, RTS and DTR on
  SERIAL_FLOW_DTR_ONLY = 3,      // RTS off, DTR on
  SERIAL_FLOW_LINES_OFF = 4,     // RTS off, DTR off
};

// The platform side of a serial port (see above). Implementations post the
// SERIAL_* codes to themselves with postEvent; the base forwards each to the
// owner (the Tserial_resource).
class Tserial_worker : public TeventResource {
 public:
  // Opens the port; returns 0 or the SERIAL_OPEN_* bits. A port that is
  // already open is closed first (its worker thread ended). No event is
  // posted for a failed open.
  virtual uint32_t open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines,
                        int flowControl, int stopBits) = 0;
  // Changes only the baud rate of an open port. True when applied.
  virtual bool setBaudrate(uint32_t baud) = 0;
  // Bytes requested per read, 1..SERIAL_MAX_SIZE (larger values give the
  // maximum, 0 gives 1).
  virtual void setReadChunk(uint32_t n) = 0;
  // Starts sending a copy of the data. False when accepted, true when
  // rejected (closed port, a send in progress, more than SERIAL_MAX_SIZE
  // bytes, null data).
  virtual bool sendData(const uint8_t* data, size_t length) = 0;
  virtual size_t rxLength() const = 0;
  virtual const uint8_t* rxData() const = 0;
  // Releases the received data; the next read starts.
  virtual void rxDone() = 0;
  // Ends the worker and closes the port; SERIAL_DISCONNECTED follows when it
  // was open.
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Why the last open() failed, for the user: which port, what was wrong
  // and the system's reason ("port \"/dev/ttyUSB3\" does not exist (No
  // such file or directory)"). Empty after an open that succeeded.
  const std::string& lastError() const { return lastError_; }

  // Forwards the worker's own events to the owner.
  void OnNotification(TeventResource* source, uint8_t code) override;

 protected:
  std::string lastError_;  // why the last open() failed; set by open()
};

class Tserial_resource : public TeventResource {
 public:
  // With the real-port worker.
  Tserial_resource();
  // With the given worker (tests use Tserial_resource_sim).
  explicit Tserial_resource(std::unique_ptr<Tserial_worker> worker);
  ~Tserial_resource() override;

  // Replaces the worker; the old one is closed first.
  void setWorker(std::unique_ptr<Tserial_worker> worker);
  Tserial_worker* worker() const { return worker_.get(); }

  uint32_t open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines, int flowControl,
                int stopBits);
  bool setBaudrate(uint32_t baud);
  void setReadChunk(uint32_t n);
  bool sendData(const uint8_t* data, size_t length);
  size_t rxLength() const;
  const uint8_t* rxData() const;
  void rxDone();
  void close();
  bool isOpen() const;
  // Why the last open() failed: the worker's lastError(), or "no serial
  // port worker" / "no port name" when open() refused before asking it.
  std::string lastError() const;

  // "SERIAL_CONNECTED" .. "SERIAL_CD_OFF".
  const char* eventText(uint8_t code) override;
  // Forwards the worker's events to the owner with this resource as source.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  std::unique_ptr<Tserial_worker> worker_;  // does the port work; may be null
  std::string openRefusal_;                 // why open() refused without asking the worker ("" if it asked)
};
