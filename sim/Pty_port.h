// A serial port worker on the master side of a pseudo-terminal, so that a
// substitute device can be reached by a program that opens a serial port.
//
// open() makes a new pseudo-terminal (posix_openpt), puts its slave side in
// raw mode and starts a thread that reads the master side and writes to it.
// slavePath() names the slave ("/dev/pts/N"): that is the path the PC side
// opens as its port. The port keeps the slave open itself, so the PC may
// open and close it as often as it likes without the master seeing a
// hang-up. The name given to open() is not used (it must not be null), nor
// are the line settings: a pseudo-terminal has no line, and the slave's
// settings are those of whoever opens it.
//
// Used through Tserial_resource like any worker:
//   Tserial_resource port(std::make_unique<Tpty_port>());
//   port.open("pty", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
//   static_cast<Tpty_port*>(port.worker())->slavePath();
//
// The thread waits in poll() on the master and on a wake-up eventfd, reads
// once armed (after open and after each rxDone()) up to the read chunk and
// posts SERIAL_DATA_ARRIVAL, writes the transmit copy and posts
// SERIAL_DATA_SENT when all of it was written. A read or write error other
// than "try again" ends the thread with SERIAL_DISCONNECTED. There are no
// modem lines: carrier and ring are never reported.
//
// Thread use: every public operation is called on the loop thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "transport/Serial_resource.h"

class Tpty_port final : public Tserial_worker {
 public:
  Tpty_port();
  // Closes the pseudo-terminal, ending and joining the thread.
  ~Tpty_port() override;

  // Returns 0, SERIAL_OPEN_NO_NAME for a null name, SERIAL_OPEN_NOT_FOUND
  // when no pseudo-terminal could be made, SERIAL_OPEN_RESOURCES_FAILED when
  // the eventfd or the thread could not be made. An open port is closed
  // first (a new pseudo-terminal with a new path follows). On success
  // SERIAL_CONNECTED is posted and the path is logged as
  // "INFO  : %s : pseudo-terminal %s".
  uint32_t open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines, int flowControl,
                int stopBits) override;
  // Accepted and ignored while open (true); false when closed.
  bool setBaudrate(uint32_t baud) override;
  // 0 gives 1, more than SERIAL_MAX_SIZE gives SERIAL_MAX_SIZE.
  void setReadChunk(uint32_t n) override;
  // False when accepted; true for a closed port, null data, a send in
  // progress or more than SERIAL_MAX_SIZE bytes. Length 0: SERIAL_DATA_SENT
  // at once.
  bool sendData(const uint8_t* data, size_t length) override;
  size_t rxLength() const override { return rxLength_; }
  const uint8_t* rxData() const override { return rxBuffer_; }
  void rxDone() override;
  // Ends the thread, closes both sides; SERIAL_DISCONNECTED when it was open.
  void close() override;
  bool isOpen() const override { return open_; }

  // The slave's path while open; "" otherwise.
  const char* slavePath() const { return slavePath_.c_str(); }

 private:
  void run();
  void wakeThread();
  void closeFds();

  int master_ = -1;                  // master side, non-blocking
  int slave_ = -1;                   // slave side, held open so the master never hangs up
  int wake_ = -1;                    // eventfd that interrupts poll()
  std::thread thread_;               // reads and writes the master
  bool open_ = false;                // loop thread's view: the port is open
  std::string slavePath_;            // "/dev/pts/N" while open

  std::mutex mutex_;                 // guards the members below it
  bool stop_ = false;                // the thread should end
  bool rxArmed_ = false;             // the thread may read (the consumer holds no data)
  uint32_t readChunk_ = SERIAL_MAX_SIZE;  // bytes per read
  bool txPending_ = false;           // txBuffer_ is being written
  size_t txLength_ = 0;              // bytes in txBuffer_
  size_t txDone_ = 0;                // bytes of txBuffer_ already written
  uint8_t txBuffer_[SERIAL_MAX_SIZE] = {};  // copy of the send in progress

  // Written by the thread while armed, read by the consumer from
  // SERIAL_DATA_ARRIVAL until rxDone().
  uint8_t rxBuffer_[SERIAL_MAX_SIZE] = {};  // bytes of the last read
  size_t rxLength_ = 0;              // bytes in rxBuffer_, 0 when released
};
