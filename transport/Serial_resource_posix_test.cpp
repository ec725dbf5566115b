#include "transport/Serial_resource_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Log.h"
#include "core/Log_capture.h"
#include "transport/Serial_resource.h"

namespace {

constexpr int64_t WAIT_MS = 3000;  // bound of every wait for something that must happen
constexpr int64_t QUIET_MS = 200;  // how long to watch for something that must not happen

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (struct dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
  }
  return n;
}

// A pseudo-terminal pair: the port under test opens the slave path, the test
// plays the far end through the master.
class Tpty {
 public:
  Tpty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof(name)) == 0) slave_ = name;
  }
  ~Tpty() { closeMaster(); }
  bool ok() const { return master_ >= 0 && !slave_.empty(); }
  const char* slave() const { return slave_.c_str(); }
  void closeMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void write(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0) done += static_cast<size_t>(n);
      else poll(nullptr, 0, 1);
    }
  }
  void write(const std::string& text) { write(std::vector<uint8_t>(text.begin(), text.end())); }
  // Reads until `count` bytes came or timeoutMs passed.
  std::vector<uint8_t> read(size_t count, int timeoutMs) {
    std::vector<uint8_t> out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t buf[512];
      ssize_t n = ::read(master_, buf, sizeof(buf));
      if (n > 0) out.insert(out.end(), buf, buf + n);
    }
    return out;
  }

 private:
  int master_ = -1;    // the far end
  std::string slave_;  // the path the port opens
};

// The owner of the port: records every event and the received bytes.
class Tconsumer : public TeventResource {
 public:
  explicit Tconsumer(Tserial_resource& port) : port_(port) { port.attach(this); }
  void OnNotification(TeventResource* source, uint8_t code) override {
    sources.push_back(source);
    codes.push_back(code);
    if (code == SERIAL_DATA_ARRIVAL) {
      arrivalLengths.push_back(port_.rxLength());
      if (port_.rxData() != nullptr) data.insert(data.end(), port_.rxData(), port_.rxData() + port_.rxLength());
      if (autoRelease) port_.rxDone();
    }
  }
  int count(uint8_t code) const {
    int n = 0;
    for (uint8_t c : codes) n += c == code;
    return n;
  }
  bool autoRelease = true;                  // rxDone() at every arrival
  std::vector<TeventResource*> sources;     // source of each event
  std::vector<uint8_t> codes;               // each event code, in order
  std::vector<size_t> arrivalLengths;       // rxLength() at each arrival
  std::vector<uint8_t> data;                // every byte received

 private:
  Tserial_resource& port_;  // the port we own
};

// How many captured lines contain `part`.
int countContaining(const Tlog_capture& log, const std::string& part) {
  int n = 0;
  for (const std::string& l : log.lines()) n += l.find(part) != std::string::npos;
  return n;
}

std::vector<uint8_t> allByteValues() {
  std::vector<uint8_t> v(256);
  for (int i = 0; i < 256; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

class SerialPosixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsBefore_ = threadCount();
    ASSERT_TRUE(pty.ok());
  }
  void TearDown() override {
    consumer.reset();
    port.reset();
    // Every worker thread was joined: none is left behind.
    EXPECT_EQ(threadCount(), threadsBefore_);
  }
  uint32_t openPort(int flow = SERIAL_FLOW_NONE, uint32_t baud = 115200) {
    return port->open(pty.slave(), baud, SERIAL_PARITY_NONE, 8, false, flow, 1);
  }
  bool runUntil(const std::function<bool()>& done, int64_t ms = WAIT_MS) { return loop.runUntil(done, ms); }
  void runFor(int64_t ms) { loop.runUntil([] { return false; }, ms); }

  Tevent_loop_posix loop;
  Tpty pty;
  std::unique_ptr<Tserial_resource> port = std::make_unique<Tserial_resource>();
  std::unique_ptr<Tconsumer> consumer = std::make_unique<Tconsumer>(*port);
  int threadsBefore_ = 0;
};

TEST_F(SerialPosixTest, OpenAppliesOrRefusesLineSettings) {
  struct Case {
    uint32_t baud;
    int parity, dataBits, flow, stopBits;
    uint32_t expected;
  };
  const Case cases[] = {
      {9600, SERIAL_PARITY_NONE, 8, SERIAL_FLOW_NONE, 1, 0},
      {38400, SERIAL_PARITY_EVEN, 7, SERIAL_FLOW_HARDWARE, 2, 0},
      {115200, SERIAL_PARITY_ODD, 8, SERIAL_FLOW_XONXOFF, 1, 0},
      {57600, 7, 5, SERIAL_FLOW_DTR_ONLY, 1, 0},  // unknown parity: none
      {1200, SERIAL_PARITY_NONE, 6, SERIAL_FLOW_LINES_OFF, 2, 0},
      {921600, SERIAL_PARITY_NONE, 8, 9, 1, 0},    // unknown flow control: none
      {12345, SERIAL_PARITY_NONE, 8, SERIAL_FLOW_NONE, 1, SERIAL_OPEN_SETTINGS_FAILED},
      {0, SERIAL_PARITY_NONE, 8, SERIAL_FLOW_NONE, 1, SERIAL_OPEN_SETTINGS_FAILED},
      {9600, SERIAL_PARITY_NONE, 9, SERIAL_FLOW_NONE, 1, SERIAL_OPEN_SETTINGS_FAILED},
      {9600, SERIAL_PARITY_NONE, 4, SERIAL_FLOW_NONE, 1, SERIAL_OPEN_SETTINGS_FAILED},
      {9600, SERIAL_PARITY_NONE, 8, SERIAL_FLOW_NONE, 0, SERIAL_OPEN_SETTINGS_FAILED},
      {9600, SERIAL_PARITY_NONE, 8, SERIAL_FLOW_NONE, 3, SERIAL_OPEN_SETTINGS_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "baud " << c.baud << " data " << c.dataBits << " stop " << c.stopBits);
    EXPECT_EQ(port->open(pty.slave(), c.baud, c.parity, c.dataBits, true, c.flow, c.stopBits), c.expected);
    EXPECT_EQ(port->isOpen(), c.expected == 0);
    port->close();
    EXPECT_FALSE(port->isOpen());
  }
  // Every successful open gave one CONNECTED and one DISCONNECTED, in pairs;
  // no event at all for the refused ones.
  runFor(QUIET_MS);
  ASSERT_EQ(consumer->codes.size(), 12u);
  for (size_t i = 0; i < consumer->codes.size(); ++i) {
    EXPECT_EQ(consumer->codes[i], i % 2 == 0 ? SERIAL_CONNECTED : SERIAL_DISCONNECTED);
    EXPECT_EQ(consumer->sources[i], port.get());
  }
}

TEST_F(SerialPosixTest, SetBaudrateOnlyOnAnOpenPortAndSupportedRate) {
  EXPECT_FALSE(port->setBaudrate(9600));
  ASSERT_EQ(openPort(), 0u);
  EXPECT_TRUE(port->setBaudrate(9600));
  EXPECT_FALSE(port->setBaudrate(12345));
  port->close();
  EXPECT_FALSE(port->setBaudrate(9600));
}

TEST_F(SerialPosixTest, UnopenablePortsAndNamesGiveTheirBitsAndReason) {
  struct Case {
    const char* name;
    uint32_t expected;
    const char* reason;  // lastError() afterwards
  };
  const Case cases[] = {
      {nullptr, SERIAL_OPEN_NO_NAME, "no port name"},
      {"/dev/lumeda-no-such-port", SERIAL_OPEN_NOT_FOUND,
       "port \"/dev/lumeda-no-such-port\" does not exist (No such file or directory)"},
      {"/dev/null", SERIAL_OPEN_NOT_FOUND, "port \"/dev/null\" is not a serial port (Inappropriate ioctl for device)"},
      {"COM0", SERIAL_OPEN_NOT_FOUND, "port \"COM0\" does not exist: no serial port has that name"},
      {"COM256", SERIAL_OPEN_NOT_FOUND, "port \"COM256\" does not exist: no serial port has that name"},
      {"ttyS0", SERIAL_OPEN_NOT_FOUND, "port \"ttyS0\" does not exist: no serial port has that name"},
      {"", SERIAL_OPEN_NOT_FOUND, "port \"\" does not exist: no serial port has that name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "null" : c.name);
    EXPECT_EQ(port->open(c.name, 9600, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), c.expected);
    EXPECT_FALSE(port->isOpen());
    EXPECT_EQ(port->lastError(), c.reason);
  }
  // A rate the driver has no setting for, and one line setting it cannot
  // take: the port is named with the reason.
  const std::string slave = pty.slave();
  EXPECT_EQ(port->open(pty.slave(), 12345, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1),
            SERIAL_OPEN_SETTINGS_FAILED);
  EXPECT_EQ(port->lastError(),
            "port \"" + slave + "\" cannot take 12345 baud: not a rate of the serial driver (Invalid argument)");
  EXPECT_EQ(port->open(pty.slave(), 9600, SERIAL_PARITY_NONE, 9, false, SERIAL_FLOW_NONE, 1),
            SERIAL_OPEN_SETTINGS_FAILED);
  EXPECT_EQ(port->lastError(), "port \"" + slave + "\" cannot take 9 data bits and 1 stop bits (Invalid argument)");
  // A successful open forgets the reason.
  EXPECT_EQ(port->open(pty.slave(), 9600, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  EXPECT_EQ(port->lastError(), "");
  port->close();
  runFor(QUIET_MS);
  consumer->codes.clear();
  // No worker at all.
  Tserial_resource empty(nullptr);
  EXPECT_EQ(empty.open("COM1", 9600, 0, 8, false, 0, 1), SERIAL_OPEN_NO_WORKER);
  EXPECT_EQ(empty.open(nullptr, 9600, 0, 8, false, 0, 1), SERIAL_OPEN_NO_WORKER | SERIAL_OPEN_NO_NAME);
  EXPECT_EQ(empty.lastError(), "no serial port worker");
  EXPECT_TRUE(empty.sendData(reinterpret_cast<const uint8_t*>("x"), 1));
  EXPECT_FALSE(empty.isOpen());
  runFor(QUIET_MS);
  EXPECT_TRUE(consumer->codes.empty());
}

TEST_F(SerialPosixTest, APortIsNotOpenedTwice) {
  ASSERT_EQ(openPort(), 0u);
  Tserial_resource second;
  EXPECT_EQ(second.open(pty.slave(), 9600, 0, 8, false, 0, 1), SERIAL_OPEN_NOT_FOUND);
  // (refused by the exclusive flag, or by the lock when the tests run with
  // the privilege that passes the flag)
  EXPECT_NE(second.lastError().find("port \"" + std::string(pty.slave()) + "\" is busy: another program has it open ("),
            std::string::npos)
      << second.lastError();
  port->close();
  EXPECT_EQ(second.open(pty.slave(), 9600, 0, 8, false, 0, 1), 0u);
  second.close();
}

TEST_F(SerialPosixTest, EveryByteValuePassesBothWaysUnchanged) {
  ASSERT_EQ(openPort(), 0u);
  port->setReadChunk(SERIAL_MAX_SIZE);
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_CONNECTED) == 1; }));

  const std::vector<uint8_t> bytes = allByteValues();
  EXPECT_FALSE(port->sendData(bytes.data(), bytes.size()));  // exactly the maximum
  EXPECT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_SENT) == 1; }));
  EXPECT_EQ(pty.read(bytes.size(), WAIT_MS), bytes);

  pty.write(bytes);
  pty.write(bytes);
  EXPECT_TRUE(runUntil([&] { return consumer->data.size() >= 512; }));
  std::vector<uint8_t> twice = bytes;
  twice.insert(twice.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(consumer->data, twice);
  for (size_t n : consumer->arrivalLengths) {
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, SERIAL_MAX_SIZE);
  }

  // An empty send is accepted and reported sent.
  static const uint8_t none[1] = {0};
  EXPECT_FALSE(port->sendData(none, 0));
  EXPECT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_SENT) == 2; }));
}

TEST_F(SerialPosixTest, ReadChunkIsClampedAndChunkOneGivesOneEventPerByte) {
  auto* worker = static_cast<Tserial_resource_posix*>(port->worker());
  struct Case {
    uint32_t set, expected;
  };
  const Case cases[] = {{1000, 256}, {0, 1}, {256, 256}, {17, 17}, {1, 1}};
  for (const Case& c : cases) {
    port->setReadChunk(c.set);
    EXPECT_EQ(worker->readChunk(), c.expected) << c.set;
  }
  ASSERT_EQ(openPort(), 0u);
  pty.write("abcdef");
  EXPECT_TRUE(runUntil([&] { return consumer->data.size() >= 6; }));
  EXPECT_EQ(consumer->count(SERIAL_DATA_ARRIVAL), 6);
  EXPECT_EQ(std::string(consumer->data.begin(), consumer->data.end()), "abcdef");
}

TEST_F(SerialPosixTest, NoFurtherArrivalBeforeRxDone) {
  consumer->autoRelease = false;
  ASSERT_EQ(openPort(), 0u);
  pty.write("xy");
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_ARRIVAL) == 1; }));
  runFor(QUIET_MS);
  EXPECT_EQ(consumer->count(SERIAL_DATA_ARRIVAL), 1);
  ASSERT_EQ(port->rxLength(), 1u);
  EXPECT_EQ(port->rxData()[0], 'x');
  port->rxDone();
  port->rxDone();  // a repeated release changes nothing
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_ARRIVAL) == 2; }));
  EXPECT_EQ(port->rxData()[0], 'y');
  port->rxDone();
  EXPECT_EQ(port->rxLength(), 0u);
}

TEST_F(SerialPosixTest, WithAFullChunkABurstIsOneArrivalAndBytesWaitForRxDone) {
  port->setReadChunk(SERIAL_MAX_SIZE);
  ASSERT_EQ(openPort(), 0u);
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_CONNECTED) == 1; }));

  // A burst written at once is handed over at once (a driver may split it,
  // but not byte by byte).
  std::vector<uint8_t> burst = allByteValues();
  burst.resize(200);
  pty.write(burst);
  ASSERT_TRUE(runUntil([&] { return consumer->data.size() >= burst.size(); }));
  EXPECT_EQ(consumer->data, burst);
  EXPECT_LE(consumer->count(SERIAL_DATA_ARRIVAL), 3);

  // Held: bytes that come meanwhile wait; rxDone brings them at once.
  consumer->autoRelease = false;
  consumer->data.clear();
  const int before = consumer->count(SERIAL_DATA_ARRIVAL);
  pty.write("abc");
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_ARRIVAL) == before + 1; }));
  pty.write("def");
  runFor(QUIET_MS);
  EXPECT_EQ(consumer->count(SERIAL_DATA_ARRIVAL), before + 1);
  port->rxDone();
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_ARRIVAL) == before + 2; }));
  EXPECT_EQ(std::string(port->rxData(), port->rxData() + port->rxLength()), "def");

  // Released with nothing waiting, then bytes come: they are read as well.
  port->rxDone();
  runFor(QUIET_MS);
  EXPECT_EQ(consumer->count(SERIAL_DATA_ARRIVAL), before + 2);
  pty.write("ghi");
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_ARRIVAL) == before + 3; }));
  EXPECT_EQ(std::string(port->rxData(), port->rxData() + port->rxLength()), "ghi");
  port->rxDone();
  EXPECT_EQ(std::string(consumer->data.begin(), consumer->data.end()), "abcdefghi");
}

TEST_F(SerialPosixTest, RejectedSendsAreLoggedAndLeaveTheCurrentOneAlone) {
  Tlog_capture log;
  std::vector<uint8_t> big(SERIAL_MAX_SIZE + 1, 'b');
  const uint8_t one[1] = {'1'};

  EXPECT_TRUE(port->sendData(one, 1));  // closed: rejected silently
  ASSERT_EQ(openPort(SERIAL_FLOW_XONXOFF), 0u);
  EXPECT_TRUE(port->sendData(nullptr, 1));  // null data: rejected silently
  EXPECT_TRUE(port->sendData(big.data(), big.size()));

  // XOFF from the far end holds the next send in progress.
  pty.write(std::vector<uint8_t>{0x13});
  runFor(50);
  EXPECT_FALSE(port->sendData(one, 1));
  runFor(QUIET_MS);
  ASSERT_EQ(consumer->count(SERIAL_DATA_SENT), 0) << "XOFF did not hold the output";
  const uint8_t two[1] = {'2'};
  EXPECT_TRUE(port->sendData(two, 1));
  EXPECT_TRUE(port->sendData(big.data(), big.size()));  // both reasons

  // XON releases it: the first send arrives, the rejected ones never do.
  pty.write(std::vector<uint8_t>{0x11});
  EXPECT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_SENT) == 1; }));
  EXPECT_EQ(pty.read(1, WAIT_MS), std::vector<uint8_t>{'1'});
  EXPECT_TRUE(pty.read(1, QUIET_MS).empty());
  runFor(50);
  setLogSink(nullptr);

  EXPECT_EQ(countContaining(log, "Tserial_resource::sendData rejected : size>SERIAL_MAX_SIZE"), 2);
  EXPECT_EQ(countContaining(log, "Tserial_resource::sendData rejected : tx_in_progress"), 2);
  EXPECT_EQ(log.size(), 4u);
  // The flow-control characters are the line's, not data.
  EXPECT_TRUE(consumer->data.empty());
}

TEST_F(SerialPosixTest, ClosingTheFarEndDisconnects) {
  ASSERT_EQ(openPort(), 0u);
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_CONNECTED) == 1; }));
  pty.closeMaster();
  EXPECT_TRUE(runUntil([&] { return consumer->count(SERIAL_DISCONNECTED) == 1; }));
  EXPECT_FALSE(port->isOpen());
  const uint8_t one[1] = {1};
  EXPECT_TRUE(port->sendData(one, 1));
  // The disconnect was already told: close adds none.
  port->close();
  runFor(QUIET_MS);
  EXPECT_EQ(consumer->count(SERIAL_DISCONNECTED), 1);
}

TEST_F(SerialPosixTest, FarEndClosedWhileTheConsumerHoldsDataStillDisconnects) {
  consumer->autoRelease = false;
  ASSERT_EQ(openPort(), 0u);
  pty.write("abc");
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_ARRIVAL) == 1; }));
  pty.closeMaster();
  // Released or not, the consumer learns that the port is gone, and the
  // buffer it holds is untouched.
  for (int i = 0; i < 10 && consumer->count(SERIAL_DISCONNECTED) == 0; ++i) {
    runFor(QUIET_MS);
    if (consumer->count(SERIAL_DISCONNECTED) == 0) {
      EXPECT_EQ(port->rxLength(), 1u);
      port->rxDone();
    }
  }
  EXPECT_EQ(consumer->count(SERIAL_DISCONNECTED), 1);
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(consumer->codes.back(), SERIAL_DISCONNECTED);
  EXPECT_EQ(consumer->data.front(), 'a');
}

TEST_F(SerialPosixTest, CloseJoinsTheThreadAndReportsOnce) {
  const int base = threadCount();
  ASSERT_EQ(openPort(), 0u);
  EXPECT_TRUE(port->isOpen());
  EXPECT_EQ(threadCount(), base + 1);
  port->close();
  EXPECT_FALSE(port->isOpen());
  EXPECT_EQ(threadCount(), base);
  port->close();
  runFor(QUIET_MS);
  EXPECT_EQ(consumer->count(SERIAL_DISCONNECTED), 1);
  EXPECT_EQ(consumer->codes.back(), SERIAL_DISCONNECTED);
}

// The last frame sent before closing (often the acknowledgement of a late
// answer) must reach the device: closing lets pending output drain instead
// of discarding it. On a pseudo-terminal a discarded output is what the far
// end has not read yet, so the far end reads only after the close here.
TEST_F(SerialPosixTest, CloseLetsPendingOutputReachTheFarEnd) {
  struct Case {
    const char* name;
    bool waitForSent;  // close after SERIAL_DATA_SENT, or right after sendData
  };
  const Case cases[] = {{"closed while the send is under way", false}, {"closed right after it was sent", true}};
  const std::vector<uint8_t> frame = allByteValues();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(openPort(), 0u);
    const int sentBefore = consumer->count(SERIAL_DATA_SENT);
    ASSERT_FALSE(port->sendData(frame.data(), frame.size()));
    if (c.waitForSent) {
      ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_DATA_SENT) > sentBefore; }));
    }
    port->close();
    EXPECT_EQ(pty.read(frame.size(), WAIT_MS), frame);
    runFor(10);
  }
}

// A far end that reads nothing stalls the line; closing still ends (the
// drain is bounded) and the port can be opened again.
TEST_F(SerialPosixTest, CloseDoesNotWaitForAStalledLine) {
  ASSERT_EQ(openPort(), 0u);
  const std::vector<uint8_t> chunk(SERIAL_MAX_SIZE, 0x55);
  // Fill the pseudo-terminal until a send no longer completes.
  for (int i = 0; i < 2000; ++i) {
    const int sent = consumer->count(SERIAL_DATA_SENT);
    ASSERT_FALSE(port->sendData(chunk.data(), chunk.size()));
    if (!runUntil([&] { return consumer->count(SERIAL_DATA_SENT) > sent; }, QUIET_MS)) break;
  }
  port->close();
  EXPECT_FALSE(port->isOpen());
  ASSERT_EQ(openPort(), 0u);
  EXPECT_TRUE(runUntil([&] { return consumer->count(SERIAL_CONNECTED) == 2; }));
}

TEST_F(SerialPosixTest, ReopenWorksWithOrWithoutClose) {
  ASSERT_EQ(openPort(), 0u);
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_CONNECTED) == 1; }));
  port->close();
  ASSERT_EQ(openPort(), 0u);
  // Opening an open port ends the old session first.
  ASSERT_EQ(openPort(SERIAL_FLOW_NONE, 9600), 0u);
  ASSERT_TRUE(runUntil([&] { return consumer->count(SERIAL_CONNECTED) == 3; }));
  pty.write("ok");
  const uint8_t hi[2] = {'h', 'i'};
  EXPECT_FALSE(port->sendData(hi, 2));
  EXPECT_TRUE(runUntil([&] { return consumer->data.size() >= 2 && consumer->count(SERIAL_DATA_SENT) == 1; }));
  EXPECT_EQ(std::string(consumer->data.begin(), consumer->data.end()), "ok");
  EXPECT_EQ(pty.read(2, WAIT_MS), (std::vector<uint8_t>{'h', 'i'}));
  const std::vector<uint8_t> expected = {SERIAL_CONNECTED, SERIAL_DISCONNECTED, SERIAL_CONNECTED,
                                         SERIAL_DISCONNECTED, SERIAL_CONNECTED};
  EXPECT_EQ(std::vector<uint8_t>(consumer->codes.begin(), consumer->codes.begin() + 5), expected);
}

TEST_F(SerialPosixTest, EventsOfAnEndedSessionDoNotReachTheNextOne) {
  // Waits, without delivering events, until the thread has read a byte.
  auto waitForRead = [&](int64_t ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (port->rxLength() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return port->rxLength() != 0;
  };
  ASSERT_EQ(openPort(), 0u);
  pty.write("old");
  ASSERT_TRUE(waitForRead(WAIT_MS));  // session 1 has an arrival queued
  ASSERT_EQ(openPort(), 0u);
  EXPECT_EQ(port->rxLength(), 0u);
  // What session 1 left unread is read by session 2; let its arrival queue
  // behind the stale one.
  const bool leftover = waitForRead(500);
  runFor(QUIET_MS);
  pty.write("new");
  ASSERT_TRUE(runUntil([&] { return consumer->data.size() >= (leftover ? 5u : 3u); }));
  runFor(QUIET_MS);
  // Every byte once, in order, each arrival with data: the stale arrival was
  // not delivered (it would have made the consumer read and release the new
  // session's buffer).
  EXPECT_EQ(std::string(consumer->data.begin(), consumer->data.end()), leftover ? "ldnew" : "new");
  for (size_t n : consumer->arrivalLengths) EXPECT_EQ(n, 1u);
  const std::vector<uint8_t> lifecycle = {SERIAL_CONNECTED, SERIAL_DISCONNECTED, SERIAL_CONNECTED};
  EXPECT_EQ(std::vector<uint8_t>(consumer->codes.begin(), consumer->codes.begin() + 3), lifecycle);
}

TEST_F(SerialPosixTest, DestroyingAnOpenPortWithEventsQueuedIsSafe) {
  ASSERT_EQ(openPort(), 0u);
  pty.write("queued");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  consumer.reset();
  port.reset();
  runFor(QUIET_MS);
}

TEST_F(SerialPosixTest, EventTextsAndForwardingWithTheResourceAsSource) {
  const char* texts[] = {"SERIAL_CONNECTED", "SERIAL_DISCONNECTED", "SERIAL_DATA_SENT", "SERIAL_DATA_ARRIVAL",
                         "SERIAL_RING",      "SERIAL_CD_ON",        "SERIAL_CD_OFF"};
  for (uint8_t code = 0; code < 7; ++code) EXPECT_STREQ(port->eventText(code), texts[code]);
  EXPECT_STREQ(port->eventText(7), "");
  EXPECT_STREQ(port->eventText(255), "");
  // An event of anybody but the worker is not passed on.
  port->OnNotification(port.get(), SERIAL_DATA_ARRIVAL);
  port->OnNotification(nullptr, SERIAL_DATA_ARRIVAL);
  EXPECT_TRUE(consumer->codes.empty());
  ASSERT_EQ(openPort(), 0u);
  ASSERT_TRUE(runUntil([&] { return !consumer->codes.empty(); }));
  EXPECT_EQ(consumer->sources.front(), port.get());
}

TEST_F(SerialPosixTest, ReplacingTheWorkerClosesTheOldOne) {
  const int base = threadCount();
  ASSERT_EQ(openPort(), 0u);
  EXPECT_EQ(threadCount(), base + 1);
  port->setWorker(std::make_unique<Tserial_resource_posix>());
  EXPECT_EQ(threadCount(), base);
  EXPECT_FALSE(port->isOpen());
  // The old worker's events went with it; the new one works.
  ASSERT_EQ(openPort(), 0u);
  pty.write("z");
  ASSERT_TRUE(runUntil([&] { return consumer->data.size() == 1; }));
  EXPECT_EQ(consumer->count(SERIAL_CONNECTED), 1);
  port->setWorker(nullptr);
  EXPECT_EQ(port->worker(), nullptr);
  EXPECT_EQ(port->open(pty.slave(), 9600, 0, 8, false, 0, 1), SERIAL_OPEN_NO_WORKER);
  EXPECT_FALSE(port->setBaudrate(9600));
  EXPECT_EQ(port->rxLength(), 0u);
  EXPECT_EQ(port->rxData(), nullptr);
  port->rxDone();
  port->setReadChunk(3);
  port->close();
}

TEST(ModemLineTrackerTest, TurnsSamplesIntoEvents) {
  using S = Tmodem_line_tracker::Sample;
  struct Step {
    S sample;
    bool ring, carrier, carrierOn;
  };
  // {carrier, ring, counters, carrierCount, ringCount}
  const Step steps[] = {
      {{false, false, true, 0, 0}, false, false, false},  // nothing changed
      {{true, false, true, 1, 0}, false, true, true},     // carrier came
      {{true, false, true, 1, 0}, false, false, false},
      {{true, false, true, 3, 0}, false, true, true},     // a drop shorter than a sample
      {{false, false, true, 4, 0}, false, true, false},   // carrier gone
      {{false, true, true, 4, 1}, true, false, false},    // ring rises (counted or not)
      {{false, true, true, 4, 1}, false, false, false},   // still ringing
      {{false, false, true, 4, 2}, false, false, false},  // ring falls: same pulse
      {{false, false, true, 4, 4}, true, false, false},   // a whole pulse between samples
      {{false, false, false, 0, 0}, false, false, false}, // counters gone: levels only
      {{false, true, false, 0, 0}, true, false, false},
      {{true, true, false, 0, 0}, false, true, true},
  };
  Tmodem_line_tracker tracker;
  tracker.start(S{false, false, true, 0, 0});
  int i = 0;
  for (const Step& s : steps) {
    Tmodem_line_tracker::Events ev = tracker.update(s.sample);
    EXPECT_EQ(ev.ring, s.ring) << "step " << i;
    EXPECT_EQ(ev.carrier, s.carrier) << "step " << i;
    if (s.carrier) {
      EXPECT_EQ(ev.carrierOn, s.carrierOn) << "step " << i;
    }
    ++i;
  }
}

}  // namespace
