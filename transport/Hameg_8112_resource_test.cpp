/*
 * Drives Thameg_8112_resource against the simulated instrument Thameg_8112_sim over a simulated
 * serial line on a virtual clock, so every time-out and pause can be checked to the millisecond
 * with loop.advance(). The fixture joins the meter on end A to the instrument on end B, connects
 * them, and records each notification the meter sends with its time through Towner. The tests then
 * check reply parsing, time-outs, set-up timing, refusal of overlapping requests, port handling,
 * parameters and traces. A last test repeats a measurement and a set-up in real time over two
 * pseudo-terminals joined by a relay thread.
 */
#include "transport/Hameg_8112_resource.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"
#include "sim/Hameg_8112_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource_posix.h"

namespace {

// The meter's name; trace lines start with it, so several expected log strings are built from it.
const char* const kName = "brisel hameg_8112";

// The multimeter's owner: records every result with its time.
class Towner final : public TeventResource {
 public:
  struct Tresult {
    uint8_t code;
    int64_t atMs;
  };
  void OnNotification(TeventResource*, uint8_t code) override {
    // The exact timing checks compare these times with loop.now(), so under the virtual loop
    // programClock() must follow loop.advance().
    results.push_back({code, programClock().monotonicMs()});
  }
  // Only the codes, in arrival order, for comparing whole sequences of endings at once.
  std::vector<uint8_t> codes() const {
    std::vector<uint8_t> out;
    for (const Tresult& r : results) out.push_back(r.code);
    return out;
  }
  std::vector<Tresult> results;
};

// The texts of the commands the instrument received, in order, without their arrival times.
std::vector<std::string> commandTexts(const Thameg_8112_sim& instrument) {
  std::vector<std::string> out;
  for (const auto& c : instrument.commands()) out.push_back(c.text);
  return out;
}

// The multimeter on end A of a sim line at 9600 baud, the substitute
// instrument on end B, connected.
class Hameg8112Test : public ::testing::Test {
 protected:
  // Every test starts from a connected meter and an empty result list; connect() must first report
  // SEQUENCE_SUCCESS on its own.
  void SetUp() override {
    meter.set("name", kName);
    meter.set("port", "COM4");
    ASSERT_TRUE(meter.attach(&owner));
    // The instrument opens its end of the line before the meter connects; open() returns 0 on
    // success.
    ASSERT_EQ(instrument.open("instrument"), 0u);
    ASSERT_FALSE(meter.connect());
    loop.runUntilIdle();
    ASSERT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_SUCCESS});
    owner.results.clear();
  }

  void setReply(const std::string& bytes) {
    instrument.setReply(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }

  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Towner owner;
  // Members are built in declaration order, so the loop and the line exist before the two ends are
  // made from the line.
  Thameg_8112_sim instrument{line.makeEnd(SIM_END_B)};
  Thameg_8112_resource meter{line.makeEnd(SIM_END_A)};
};

// ---------------------------------------------------------------------------
// Measuring

TEST_F(Hameg8112Test, ReplyLinesAndTheirValues) {
  // A sentinel, not a reading: a case with this value expects whatever strtod reads from its
  // expected text, for lines too long to write the number out.
  constexpr double kFromText = -999.0;  // the value is the text read by strtod
  struct Tcase {
    std::string reply;     // bytes the instrument sends for "0161"
    uint8_t result;
    double value;
    std::string text;      // reply() afterwards
  };
  // In the wrap cases each 256 received bytes start the line over: 255 are kept and the 256th
  // empties the buffer without being stored, so 256 'x' then "+4.0" leaves "+4.0", 300 '1' leave
  // 300 - 256 = 44 ones, and 255 '5' still fit whole.
  const Tcase cases[] = {
      {"+2.500E-3\r\n", SEQUENCE_SUCCESS, 0.0025, "+2.500E-3"},
      {"-1.25E+1\r\n", SEQUENCE_SUCCESS, -12.5, "-1.25E+1"},
      {"\n", SEQUENCE_SUCCESS, 0.0, ""},
      {"12.5mA\r\n", SEQUENCE_SUCCESS, 12.5, "12.5mA"},      // parsed up to the first invalid character
      {"+2.5E-3\r\n7\r\n", SEQUENCE_SUCCESS, 0.0025, "+2.5E-3"},  // later bytes leave the line alone
      {"+3.0E0", SEQUENCE_ERROR, 3.0, "+3.0E0"},             // no LF: time-out, value of what came
      {"", SEQUENCE_ERROR, 0.0, ""},
      // A line longer than the buffer starts again at its beginning.
      {std::string(256, 'x') + "+4.0\r\n", SEQUENCE_SUCCESS, 4.0, "+4.0"},
      {std::string(300, '1') + "\r\n", SEQUENCE_SUCCESS, kFromText, std::string(44, '1')},
      {std::string(255, '5') + "\r\n", SEQUENCE_SUCCESS, kFromText, std::string(255, '5')},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.reply.substr(0, 20));
    owner.results.clear();
    setReply(c.reply);
    // false means accepted; each case starts from idle because the previous one was advanced past
    // its ending.
    ASSERT_FALSE(meter.measure());
    // 1500 ms passes the 1000 ms reply time-out, so every case ends either by its LF or by the
    // time-out.
    loop.advance(1500);
    EXPECT_EQ(owner.codes(), std::vector<uint8_t>{c.result});
    EXPECT_EQ(std::string(meter.reply()), c.text);
    EXPECT_DOUBLE_EQ(meter.value(), c.value == kFromText ? std::strtod(c.text.c_str(), nullptr) : c.value);
  }
  // Each case, the empty reply included, counts as one reply from the instrument.
  EXPECT_EQ(instrument.repliesSent(), std::size(cases));
}

TEST_F(Hameg8112Test, TimedOutReplyNeverMixesWithAnEarlierReading) {
  // A first, longer line of nine characters, giving 0.0025.
  setReply("+2.500E-3\r\n");
  ASSERT_FALSE(meter.measure());
  loop.advance(1500);
  ASSERT_DOUBLE_EQ(meter.value(), 0.0025);

  setReply("+1");  // shorter, and never finished
  ASSERT_FALSE(meter.measure());
  loop.advance(1500);
  EXPECT_EQ(owner.codes(), (std::vector<uint8_t>{SEQUENCE_SUCCESS, SEQUENCE_ERROR}));
  EXPECT_STREQ(meter.reply(), "+1");
  // 1.0 shows that only this measurement's bytes are parsed; nothing of the earlier, longer line
  // follows them.
  EXPECT_DOUBLE_EQ(meter.value(), 1.0);
}

TEST_F(Hameg8112Test, NoReplyFailsOneSecondAfterTheCommand) {
  Tlog_capture sink;
  // The instrument takes the command but never answers, so only the time-out can end the
  // measurement.
  instrument.setSilent(true);
  const int64_t t0 = loop.now();
  ASSERT_FALSE(meter.measure());
  loop.runUntilIdle();
  // One millisecond before the deadline the command has arrived and nothing has ended yet.
  loop.advance(999);
  ASSERT_EQ(commandTexts(instrument), std::vector<std::string>{"0161"});
  EXPECT_EQ(instrument.commands()[0].atMs - t0, 6);  // 5 bytes at 9600 baud
  EXPECT_TRUE(owner.results.empty());
  loop.advance(1);
  ASSERT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_ERROR});
  // The time-out counts from measure(), not from the command's arrival 6 ms later.
  EXPECT_EQ(owner.results[0].atMs - t0, 1000);
  // Errors are logged whatever verbose is; this test leaves it untouched.
  EXPECT_TRUE(sink.has("ERROR : brisel hameg_8112 com_serial.start_measure_now()"));
  // Nothing arrived, so the value is 0.
  EXPECT_DOUBLE_EQ(meter.value(), 0.0);
}

TEST_F(Hameg8112Test, ReplyMustEndWithinTheSecond) {
  struct Tcase {
    uint32_t delayMs;  // instrument's pause before replying
    uint8_t result;
    int64_t endMs;     // from measure()
  };
  // "0161" LF reaches the instrument after 6 ms; the 11-byte reply takes 12 ms.
  const Tcase cases[] = {
      {0, SEQUENCE_SUCCESS, 18},
      {900, SEQUENCE_SUCCESS, 918},
      {990, SEQUENCE_ERROR, 1000},
  };
  // A pause d ends the measurement at 6 + d + 12 ms: 0 gives 18, 900 gives 918, and 990 would give
  // 1008, past the 1000 ms time-out, so that case fails at 1000.
  setReply("+2.500E-3\r\n");
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.delayMs);
    owner.results.clear();
    // The delay stays set across the cases and is cleared only before the final measurement.
    instrument.setReplyDelay(c.delayMs);
    const int64_t t0 = loop.now();
    ASSERT_FALSE(meter.measure());
    loop.advance(2000);  // a late reply arrives while idle and is dropped
    ASSERT_EQ(owner.codes(), std::vector<uint8_t>{c.result});
    EXPECT_EQ(owner.results[0].atMs - t0, c.endMs);
  }
  // The next measurement is not disturbed by the late line.
  owner.results.clear();
  instrument.setReplyDelay(0);
  // -0.75 shows that the 990 ms case's line, which came after its time-out, neither completed nor
  // spoiled this reply.
  setReply("-7.5E-1\r\n");
  ASSERT_FALSE(meter.measure());
  loop.advance(100);
  EXPECT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_SUCCESS});
  EXPECT_DOUBLE_EQ(meter.value(), -0.75);
}

// ---------------------------------------------------------------------------
// Set-ups and busy requests

TEST_F(Hameg8112Test, SetupsSendTwoCommandsHalfASecondApart) {
  // Each case names a way to start a set-up, its expected second command and the mode it should
  // leave; set-up A expects 0 because no configure has run yet in this fixture.
  struct Tcase {
    const char* what;
    std::function<bool(Thameg_8112_resource&)> start;
    const char* second;
    int32_t mode;
  };
  const Tcase cases[] = {
      {"set-up A", [](Thameg_8112_resource& m) { return m.setup(); }, "0002", 0},
      {"set-up B", [](Thameg_8112_resource& m) { return m.configure(2); }, "0023", 2},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    owner.results.clear();
    instrument.clearCommands();
    // Expected timeline: the first command arrives at 6 ms, the second is sent at 500 and arrives
    // at 506, and success is reported at 1000.
    const int64_t t0 = loop.now();
    ASSERT_FALSE(c.start(meter));
    loop.advance(999);
    EXPECT_TRUE(owner.results.empty());
    loop.advance(1);
    ASSERT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_SUCCESS});
    EXPECT_EQ(owner.results[0].atMs - t0, 1000);
    ASSERT_EQ(commandTexts(instrument), (std::vector<std::string>{"0100", c.second}));
    EXPECT_EQ(instrument.commands()[0].atMs - t0, 6);
    EXPECT_EQ(instrument.commands()[1].atMs - t0, 506);
    EXPECT_EQ(meter.mode(), c.mode);
    EXPECT_EQ(instrument.repliesSent(), 0u);  // set-up commands are not answered
  }
}

TEST_F(Hameg8112Test, RequestsWhileBusyAreIgnoredWithoutNotice) {
  using Tstart = std::function<bool(Thameg_8112_resource&)>;
  const Tstart measure = [](Thameg_8112_resource& m) { return m.measure(); };
  const Tstart setup = [](Thameg_8112_resource& m) { return m.setup(); };
  const Tstart configure = [](Thameg_8112_resource& m) { return m.configure(7); };
  const Tstart connect = [](Thameg_8112_resource& m) { return m.connect(); };
  struct Tcase {
    const char* what;
    Tstart first;
    Tstart second;
    bool runBetween;  // let the first request start before the second
    std::vector<std::string> commands;
  };
  // A refusal posts nothing, so each case expects just the first request's single SEQUENCE_SUCCESS
  // and commands; any extra result or command would show the second request ran.
  const Tcase cases[] = {
      {"measure during set-up A", setup, measure, true, {"0100", "0002"}},
      {"measure during set-up B", configure, measure, true, {"0100", "0023"}},
      {"set-up during a measurement", measure, setup, true, {"0161"}},
      {"connect during a measurement", measure, connect, true, {"0161"}},
      // Requested together, before the first has started: still one at a time.
      {"two measurements at once", measure, measure, false, {"0161"}},
      {"set-up right after a measurement request", measure, configure, false, {"0161"}},
  };
  setReply("+2.500E-3\r\n");
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    owner.results.clear();
    instrument.clearCommands();
    const int32_t modeBefore = meter.mode();
    ASSERT_FALSE(c.first(meter));
    // 5 ms lets the posted request code be handled and its command go out; without it the second
    // request meets the first one still pending.
    if (c.runBetween) loop.advance(5);
    EXPECT_TRUE(c.second(meter));  // refused
    // 3000 ms covers the longest first request, a 1000 ms set-up, with room for a second request,
    // had it run, to add a result.
    loop.advance(3000);
    EXPECT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_SUCCESS});
    EXPECT_EQ(commandTexts(instrument), c.commands);
    // When the first request is a measurement no configure was accepted in this case, so the mode
    // must be unchanged.
    if (c.commands[0] == "0161") {
      EXPECT_EQ(meter.mode(), modeBefore);  // a refused configure keeps the mode
    }
  }
}

// ---------------------------------------------------------------------------
// Port handling

TEST_F(Hameg8112Test, CloseEndsEvenWhenThePortIsAlreadyClosed) {
  // The fixture's port is open, so this close ends once the port has closed.
  ASSERT_FALSE(meter.close());
  loop.runUntilIdle();
  EXPECT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_SUCCESS});
  EXPECT_FALSE(meter.serial().isOpen());

  // Closing an already closed port still ends with SEQUENCE_SUCCESS, at once.
  ASSERT_FALSE(meter.close());
  loop.runUntilIdle();
  EXPECT_EQ(owner.codes(), (std::vector<uint8_t>{SEQUENCE_SUCCESS, SEQUENCE_SUCCESS}));

  // Not stuck: the multimeter connects and measures again.
  ASSERT_FALSE(meter.connect());
  loop.runUntilIdle();
  setReply("+1.0E-3\r\n");
  ASSERT_FALSE(meter.measure());
  loop.advance(100);
  EXPECT_EQ(owner.codes(), (std::vector<uint8_t>{SEQUENCE_SUCCESS, SEQUENCE_SUCCESS, SEQUENCE_SUCCESS,
                                                 SEQUENCE_SUCCESS}));
  EXPECT_DOUBLE_EQ(meter.value(), 0.001);
}

// On a closed port nothing can answer, so the measurement ends only by its 1000 ms time-out.
TEST_F(Hameg8112Test, MeasuringOnAClosedPortTimesOut) {
  ASSERT_FALSE(meter.close());
  loop.runUntilIdle();
  owner.results.clear();
  ASSERT_FALSE(meter.measure());
  // Exactly the time-out.
  loop.advance(1000);
  EXPECT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_ERROR});
}

// Each case builds its own meter and owner; the real-port case uses the default constructor and a
// device path that does not exist.
TEST(Hameg8112ConnectTest, OpenFailureEndsInError) {
  struct Tcase {
    const char* what;
    std::function<std::unique_ptr<Thameg_8112_resource>()> make;
    const char* port;
    uint8_t result;
  };
  const Tcase cases[] = {
      {"unknown sim port",
       [] { return std::make_unique<Thameg_8112_resource>(std::make_unique<Tserial_resource_sim>()); }, "COM99",
       SEQUENCE_ERROR},
      {"empty port name",
       [] { return std::make_unique<Thameg_8112_resource>(std::make_unique<Tserial_resource_sim>()); }, "",
       SEQUENCE_ERROR},
      {"missing device", [] { return std::make_unique<Thameg_8112_resource>(); }, "/dev/lumeda-no-such-port",
       SEQUENCE_ERROR},
      {"sim port by name",
       [] { return std::make_unique<Thameg_8112_resource>(std::make_unique<Tserial_resource_sim>()); }, "COM5",
       SEQUENCE_SUCCESS},
  };
  Tevent_loop_virtual loop;
  // Naming the sim line COM5 is what lets the last case open that name; COM99 and the empty name
  // have no line.
  Tserial_sim_line line("COM5");
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    Tlog_capture sink;
    Towner owner;
    auto meter = c.make();
    meter->set("name", kName);
    meter->set("port", c.port);
    // Bit 1 traces the endings; the error lines are expected whatever verbose is, and the success
    // case must not log them.
    meter->verbose = 2;
    meter->attach(&owner);
    ASSERT_FALSE(meter->connect());
    loop.runUntilIdle();
    EXPECT_EQ(owner.codes(), std::vector<uint8_t>{c.result});
    // Back at state 0 after either ending.
    EXPECT_EQ(meter->currentState(), 0);
    // The open error names the port first and the meter's name inside the parentheses.
    const std::string trace = std::string("ERROR : ") + c.port + " com_serial.start_connect(" + kName + ")";
    EXPECT_EQ(sink.has(trace), c.result == SEQUENCE_ERROR);
    EXPECT_EQ(sink.has("ERROR : brisel hameg_8112 : terminated SEQUENCE_ERROR"), c.result == SEQUENCE_ERROR);
  }
}

TEST_F(Hameg8112Test, Parameters) {
  EXPECT_STREQ(meter.get("port"), "COM4");
  // Parameter names match without regard to case.
  EXPECT_STREQ(meter.get("PORT"), "COM4");
  EXPECT_STREQ(meter.get("name"), kName);
  // baudrate can be set, but get() does not report it.
  EXPECT_STREQ(meter.get("baudrate"), "");
  EXPECT_STREQ(meter.serial().name(), "module multimeter HAMEG 8112");

  // The fixture gave the meter a sim worker, so this cast holds.
  auto* worker = static_cast<Tserial_resource_sim*>(meter.serial().worker());
  EXPECT_EQ(worker->baudrate(), 9600u);
  EXPECT_EQ(worker->readChunk(), 1u);  // byte by byte
  EXPECT_FALSE(worker->watchesModemLines());

  // After a valid 19200 each value that is not a positive number is ignored and a null port leaves
  // COM4; connect() then opens at 19200.
  meter.set("baudrate", "19200");
  for (const char* ignored : {"abc", "-5", "0", ""}) meter.set("baudrate", ignored);
  meter.set("port", nullptr);
  EXPECT_STREQ(meter.get("port"), "COM4");
  ASSERT_FALSE(meter.connect());
  loop.runUntilIdle();
  EXPECT_EQ(worker->baudrate(), 19200u);
}

// ---------------------------------------------------------------------------
// Traces

TEST_F(Hameg8112Test, Traces) {
  struct Tcase {
    uint32_t verbose;
    bool silent;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const std::string dump = "2B 32 2E 35 30 30 45 2D 33 ";  // "+2.500E-3"
  // verbose 0 hides the answer and success lines; 0xB sets bits 0, 1 and 3, showing the request
  // and reply-complete notifications (codes 2 and 5), the answer and the ending; silent with bit 1
  // gives the two error lines.
  const Tcase cases[] = {
      {0, false, {}, {"INFO  : Answer received =\"+2.500E-3\"", "brisel hameg_8112 : terminated SEQUENCE_SUCCESS"}},
      {0xB, false,
       {"brisel hameg_8112 : OnNotification(brisel hameg_8112, 2) @ 0",
        "brisel hameg_8112 : OnNotification(brisel hameg_8112, 5) @ 300",
        "INFO  : Answer received =\"+2.500E-3\"", "brisel hameg_8112 : terminated SEQUENCE_SUCCESS"},
       {}},
      {0x2, true, {"ERROR : brisel hameg_8112 com_serial.start_measure_now()",
                   "ERROR : brisel hameg_8112 : terminated SEQUENCE_ERROR"}, {}},
  };
  setReply("+2.500E-3\r\n");
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.verbose);
    Tlog_capture sink;
    // verbose stays as set for the next case, while each case has its own log capture.
    meter.verbose = c.verbose;
    instrument.setSilent(c.silent);
    ASSERT_FALSE(meter.measure());
    loop.advance(1500);
    for (const std::string& line : c.present) EXPECT_TRUE(sink.has(line)) << line;
    for (const std::string& line : c.absent) EXPECT_FALSE(sink.has(line)) << line;
    // Received bytes are never traced one by one; the reply line is always dumped.
    EXPECT_FALSE(sink.contains("OnNotification(module multimeter HAMEG 8112, 3)"));
    // The hex dump of the line appears exactly when a reply arrived.
    EXPECT_EQ(sink.hasPrefix(dump), !c.silent);
  }
}

// ---------------------------------------------------------------------------
// Over real pseudo-terminals, in real time

// Two pseudo-terminals whose masters are joined by a relay thread, so that a
// port opened on one slave talks to a port opened on the other.
class Tpty_cable {
 public:
  // Any failed step returns before the relay thread starts, which is what ok() reports.
  Tpty_cable() {
    for (int i = 0; i < 2; ++i) {
      // O_NONBLOCK keeps the relay's reads and writes from blocking, so it keeps returning to
      // check stop_.
      master_[i] = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
      char name[128] = {};
      if (master_[i] < 0 || grantpt(master_[i]) != 0 || unlockpt(master_[i]) != 0 ||
          ptsname_r(master_[i], name, sizeof(name)) != 0) {
        return;
      }
      slave_[i] = name;
    }
    relay_ = std::thread([this] { run(); });
  }
  // The relay is stopped and joined before the masters close, so it never uses a closed
  // descriptor.
  ~Tpty_cable() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    // Also closes a master opened before a later step failed.
    for (int fd : master_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const { return relay_.joinable(); }
  const char* slave(int i) const { return slave_[i].c_str(); }

 private:
  void run() {
    while (!stop_) {
      struct pollfd p[2] = {{master_[0], POLLIN, 0}, {master_[1], POLLIN, 0}};
      // The 5 ms poll time-out lets the loop see stop_ soon after it is set.
      if (poll(p, 2, 5) <= 0) continue;
      bool moved = false;
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & POLLIN) == 0) continue;
        uint8_t buffer[256];
        const ssize_t n = ::read(master_[i], buffer, sizeof(buffer));
        if (n <= 0) continue;
        moved = true;
        // Writes repeat until all n bytes are passed on; a write that moves nothing waits 1 ms,
        // and stop_ abandons the rest.
        for (ssize_t done = 0; done < n && !stop_;) {
          const ssize_t w = ::write(master_[1 - i], buffer + done, static_cast<size_t>(n - done));
          if (w > 0) done += w;
          else poll(nullptr, 0, 1);
        }
      }
      // A master whose slave is closed reports a hang-up without data.
      if (!moved) poll(nullptr, 0, 2);
    }
  }

  int master_[2] = {-1, -1};     // the far sides, joined by the relay
  std::string slave_[2];         // the paths the ports open
  std::atomic<bool> stop_{false};  // ends the relay
  std::thread relay_;            // copies bytes between the masters
};

// Real time: runUntil() waits up to 3000 ms for each ending instead of advancing a virtual clock.
TEST(Hameg8112PtyTest, MeasuresThroughARealPseudoTerminal) {
  Tpty_cable cable;
  ASSERT_TRUE(cable.ok());
  Tevent_loop_posix loop;
  Towner owner;
  Thameg_8112_sim instrument;  // on a real port
  // The default constructor gives the meter a real serial port on the first slave.
  Thameg_8112_resource meter;  // on a real port
  meter.set("name", kName);
  meter.set("port", cable.slave(0));
  meter.attach(&owner);
  ASSERT_EQ(instrument.open(cable.slave(1)), 0u);
  // The reading sent back for "0161".
  instrument.setReading("+2.500E-3");

  ASSERT_FALSE(meter.connect());
  ASSERT_TRUE(loop.runUntil([&] { return owner.results.size() == 1; }, 3000));
  ASSERT_EQ(owner.codes(), std::vector<uint8_t>{SEQUENCE_SUCCESS});

  ASSERT_FALSE(meter.measure());
  ASSERT_TRUE(loop.runUntil([&] { return owner.results.size() == 2; }, 3000));
  EXPECT_EQ(owner.results[1].code, SEQUENCE_SUCCESS);
  EXPECT_DOUBLE_EQ(meter.value(), 0.0025);

  ASSERT_FALSE(meter.setup());
  ASSERT_TRUE(loop.runUntil([&] { return owner.results.size() == 3; }, 3000));
  EXPECT_EQ(owner.results[2].code, SEQUENCE_SUCCESS);
  // The two 500 ms pauses put at least 1000 ms of real time between the two endings.
  EXPECT_GE(owner.results[2].atMs - owner.results[1].atMs, 1000);
  // Commands accumulate since connecting: the measurement's 0161, then the set-up's two.
  EXPECT_EQ(commandTexts(instrument), (std::vector<std::string>{"0161", "0100", "0002"}));

  instrument.setSilent(true);
  // With the instrument silent the measurement ends by its time-out.
  ASSERT_FALSE(meter.measure());
  ASSERT_TRUE(loop.runUntil([&] { return owner.results.size() == 4; }, 3000));
  EXPECT_EQ(owner.results[3].code, SEQUENCE_ERROR);

  ASSERT_FALSE(meter.close());
  ASSERT_TRUE(loop.runUntil([&] { return owner.results.size() == 5; }, 3000));
  EXPECT_EQ(owner.results[4].code, SEQUENCE_SUCCESS);
  instrument.close();
}

}  // namespace
