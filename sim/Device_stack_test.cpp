// The substitute device's link, frame layer and request/answer responder,
// driven from a bare PC end over a simulated serial line (virtual clock), a
// pseudo-terminal and a loopback TCP connection (real time).
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "link/Ccp_format.h"
#include "link/Mlp_format.h"
#include "sim/Ccp_responder.h"
#include "sim/Device_link.h"
#include "sim/Device_mlp.h"
#include "sim/Device_tcp_listener.h"
#include "sim/Pc_probe.h"
#include "sim/Pty_port.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"
#include "transport/Serial_resource_posix.h"
#include "transport/Tcp_connection.h"

// gtest uses this overload to print packets in failed EXPECT_EQ messages: the type in hex, the
// number in decimal, and the arguments separated by spaces.
void PrintTo(const Tccp_packet& p, std::ostream* os) {
  *os << "{type 0x" << std::hex << int(p.type) << std::dec << ", number " << int(p.number) << ", args [";
  for (size_t i = 0; i < p.args.size(); ++i) *os << (i ? " " : "") << int(p.args[i]);
  *os << "]}";
}

namespace {

constexpr uint32_t kBaud = 38400;

// Consecutive bytes, wrapping modulo 256; for example, bytesFrom(1, 4) gives {1, 2, 3, 4}.
std::vector<uint8_t> bytesFrom(uint8_t first, size_t count) {
  std::vector<uint8_t> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// The device stack on the B end of a simulated line, the probe on the A end.
class DeviceStackTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: loop, line, the two ends, then the stack. The
  // initialiser list follows that order, so each end exists before the probe or the link uses it.
  // runUntilIdle lets the open and attach events run before a test starts.
  DeviceStackTest() : pcPort(line.makeEnd(SIM_END_A)), pc(&pcPort), devicePort(line.makeEnd(SIM_END_B)) {
    EXPECT_EQ(pcPort.open("pc", kBaud, SERIAL_PARITY_NONE, 8, true, SERIAL_FLOW_NONE, 1), 0u);
    EXPECT_EQ(devicePort.open("device", kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
    link.attachSerial(&devicePort);
    mlp.setLink(&link);
    gtp.bind(&mlp, MLP_PORT_GTP);
    gtp.setHandler([this](uint8_t type, const uint8_t* args, size_t n) {
      ++calls;
      lastType = type;
      lastArgs.assign(args, args + n);
      return decide(type, lastArgs);
    });
    // Without this, the first request could meet ports whose open has not yet been processed.
    loop.runUntilIdle();
  }

  // Lets the line carry what is under way (a frame takes a few ms at
  // 38400 baud; 100 ms is ample and far from every device timing).
  void settle() { loop.advance(100); }
  void send(uint8_t type, uint8_t number, const std::vector<uint8_t>& args = {}) {
    pc.sendCcp(MLP_PORT_GTP, type, number, args);
    settle();
  }
  // Drains the probe, so each call returns only the packets that arrived since the previous call;
  // the tests rely on this.
  std::vector<Tccp_packet> answers() { return pc.takePackets(); }
  // INIT with `number`, answered; the exchange counters start from here.
  void synchronise(uint8_t number = 20) {
    send(CCP_SEQ_INIT, number);
    // INIT is answered with status OK, its own number and no arguments.
    ASSERT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, number, {}}}));
  }

  // One step of a scripted exchange: time passes, an optional action (a
  // packet from the PC, or something done to the device), then exactly the
  // expected packets come back.
  struct Step {
    int64_t waitMs;                    // virtual time to let pass first
    std::function<void()> action;      // may be empty
    std::vector<Tccp_packet> expected;  // packets the PC receives after it
    const char* what;                  // names the step in failures
  };
  // settle adds 100 ms after every step, so a script's waits add up with it. In the pending test,
  // each 1800 ms wait plus two settles reaches the next 2 s repetition.
  void run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      if (step.waitMs > 0) loop.advance(step.waitMs);
      if (step.action) step.action();
      settle();
      EXPECT_EQ(answers(), step.expected);
    }
  }
  // An action sending a packet with no arguments on the GTP port.
  std::function<void()> pcSends(uint8_t type, uint8_t number) {
    return [this, type, number] { pc.sendCcp(MLP_PORT_GTP, type, number); };
  }

  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tserial_resource pcPort;
  Tpc_probe pc;
  Tserial_resource devicePort;
  Tdevice_link link;
  Tdevice_mlp mlp;
  Tccp_responder gtp;

  // What the handler answers; echoes the arguments by default.
  std::function<Tccp_decision(uint8_t, const std::vector<uint8_t>&)> decide =
      [](uint8_t, const std::vector<uint8_t>& args) { return Tccp_decision::answer(CCP_STATUS_OK, args); };
  int calls = 0;                  // handler calls
  uint8_t lastType = 0;           // type of the last request handled
  std::vector<uint8_t> lastArgs;  // its arguments
};

// The bytes between "$" and "!" are destination 0, source 1, length 2, port 0x81, type 0xF0,
// number 0x14 (20) and checksum. INIT is handled by the responder itself, so the handler count
// stays 0.
TEST_F(DeviceStackTest, InitIsAnsweredWithItsNumberInAPlainFrame) {
  pc.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, 20);
  settle();
  // Device to PC: no wake-up byte, checksum 0x77 makes the sum 0xFF.
  const std::vector<uint8_t> expected{0x24, 0x00, 0x01, 0x02, 0x81, 0xF0, 0x14, 0x77, 0x21};
  EXPECT_EQ(pc.wire, expected);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(gtp.state(), Tccp_responder::Tstate::kIdle);
  EXPECT_EQ(gtp.lastNumber(), 20);
}

TEST_F(DeviceStackTest, FramingBytesTravelEscapedBothWays) {
  synchronise();
  // These include the frame's start and end bytes and 0x7E, which travels escaped, so both
  // directions must unescape them.
  const std::vector<uint8_t> awkward{0x24, 0x21, 0x7E, 0xFF, 0x00, 0x40};
  send(0x54, 21, awkward);
  EXPECT_EQ(lastType, 0x54);
  EXPECT_EQ(lastArgs, awkward);
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 21, awkward}}));
}

// After INIT 20, a request moves the numbering only when its number is the last one plus one. An
// equal number repeats the stored answer, and any other number is ignored.
TEST_F(DeviceStackTest, NumbersDecideBetweenNewRequestRepeatAndIgnore) {
  synchronise(20);
  struct Case {
    uint8_t number;             // request number sent
    bool answered;              // an answer with that number comes back
    int callsAfter;             // handler calls so far
    const char* what;
  };
  const Case cases[] = {
      {21, true, 1, "next number: new request"},
      {21, true, 1, "same number: the answer is repeated, handler not asked"},
      {23, false, 1, "a number ahead is ignored"},
      {20, false, 1, "an old number is ignored"},
      {22, true, 2, "next number again: new"},
      {22, true, 2, "repeat again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each request carries its own number as its argument, so an answer shows which request it
    // belongs to.
    send(0x54, c.number, {c.number});
    std::vector<Tccp_packet> expected;
    if (c.answered) expected.push_back({CCP_STATUS_OK, c.number, {c.number}});
    EXPECT_EQ(answers(), expected);
    EXPECT_EQ(calls, c.callsAfter);
  }
}

TEST_F(DeviceStackTest, NumbersWrapAfter255) {
  // Numbering wraps after 255: after INIT 255, the next new number is 0.
  synchronise(255);
  send(0x54, 0, {9});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 0, {9}}}));
}

TEST_F(DeviceStackTest, RequestsBeforeTheFirstInitAreIgnored) {
  send(0x54, 21);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(calls, 0);
  // Until a first INIT, the responder answers nothing and never calls the handler.
  EXPECT_EQ(gtp.state(), Tccp_responder::Tstate::kUnsynchronised);
}

TEST_F(DeviceStackTest, AfterARestartTheNextRequestIsNewWhateverItsNumber) {
  synchronise(20);
  send(0x54, 21, {1});
  ASSERT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 21, {1}}}));
  // The device restarts in the middle of a late answer; the PC goes on with
  // its own numbering, without INIT.
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::pending(0); };
  // The pending(0) decision answers PENDING and leaves the late answer to the device.
  send(0x54, 22);
  ASSERT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_PENDING, 22, {}}}));
  gtp.restart();
  EXPECT_EQ(gtp.state(), Tccp_responder::Tstate::kRestarted);
  // The restart dropped the pending exchange, so there is nothing left to finish.
  EXPECT_FALSE(gtp.finishPending(CCP_STATUS_OK, {}));
  decide = [](uint8_t, const std::vector<uint8_t>& args) { return Tccp_decision::answer(CCP_STATUS_OK, args); };
  // Number 22 was already used before the restart, yet it is taken as a new request; that is
  // handler call 3.
  send(0x54, 22, {2});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 22, {2}}}));
  send(0x54, 22, {2});  // a retransmission is one again
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 22, {2}}}));
  // The three calls are 21, 22 (pending) and 22 after the restart; the retransmission did not call
  // the handler.
  EXPECT_EQ(calls, 3);
  // Another restart, and the PC starts over with INIT: that works as always.
  gtp.restart();
  synchronise(40);
  send(0x54, 41, {3});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 41, {3}}}));
}

TEST_F(DeviceStackTest, InvalidOrForeignFramesAreDroppedWithoutDisturbingTheExchange) {
  synchronise(20);
  // Builds a CCP frame with the given destination and port, sent from the PC; its type 0x54,
  // number 21 and arguments {1, 2} match the request sent at 946.
  auto request = [](uint8_t destination, uint8_t port) {
    return makeCcpFrame(destination, MLP_PC_ADDRESS, port, 0x54, 21, {1, 2});
  };
  std::vector<uint8_t> badSum = request(1, MLP_PORT_GTP);
  badSum.back() ^= 0x01;
  std::vector<uint8_t> badLength = request(1, MLP_PORT_GTP);
  // Raising the length byte by one and lowering the checksum by one keeps the 8-bit sum at 0xFF.
  // Only the size check can then fail.
  badLength[MLP_LENGTH] += 1;    // claims one byte more than it has
  badLength.back() = static_cast<uint8_t>(badLength.back() - 1);  // sum valid again
  // Three bytes are fewer than a header plus one, so the frame fails the size check.
  const std::vector<uint8_t> tooShort{0x01, 0x00, 0x00};
  Tframe_record shortCcp;        // a valid frame whose payload is too short for CCP
  const uint8_t one = 0x54;
  // buildFrame takes the destination first: this frame goes to device 1 from PC 0. Its one-byte
  // payload passes every frame check and is taken, yet it is too short for the responder to
  // answer.
  buildFrame(shortCcp, 1, 0, MLP_PORT_GTP, &one, 1);

  struct Case {
    std::vector<uint8_t> frame;
    // A pointer to the member picks which counter a case expects to rise.
    uint64_t Tdevice_mlp::Tcounters::*counter;  // the counter that counts it
    const char* what;
  };
  const Case cases[] = {
      {request(2, MLP_PORT_GTP), &Tdevice_mlp::Tcounters::otherAddress, "another device's frame"},
      {request(0, MLP_PORT_GTP), &Tdevice_mlp::Tcounters::otherAddress, "a frame for the PC"},
      {badSum, &Tdevice_mlp::Tcounters::badChecksum, "bad checksum"},
      {badLength, &Tdevice_mlp::Tcounters::badSize, "length byte disagrees with the size"},
      {tooShort, &Tdevice_mlp::Tcounters::badSize, "shorter than a header"},
      {request(1, 0x55), &Tdevice_mlp::Tcounters::unrouted, "nobody on that port"},
      {std::vector<uint8_t>(shortCcp.bytes.begin(), shortCcp.bytes.begin() + shortCcp.count),
       &Tdevice_mlp::Tcounters::taken, "too short for a request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Compared by difference, because synchronise already took one frame.
    const uint64_t before = mlp.counters().*c.counter;
    pc.sendFrame(c.frame);
    settle();
    EXPECT_EQ(mlp.counters().*c.counter, before + 1);
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(calls, 0);
  }
  // The exchange goes on where it was.
  send(0x54, 21, {1, 2});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 21, {1, 2}}}));
}

// One corrupted argument byte makes the frame fail its checksum. Nothing is answered, and the
// handler is not asked until the intact retransmission arrives.
TEST_F(DeviceStackTest, ARequestCorruptedOnTheLineIsLostAndItsRetransmissionAnswered) {
  synchronise(20);
  // Byte 8 of the next send is the first argument (FF $ dest src L port type number arg).
  line.corruptByte(SIM_END_A, line.bytesSent(SIM_END_A) + 8, 0x10);
  send(0x54, 21, {5});
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(mlp.counters().badChecksum, 1u);
  send(0x54, 21, {5});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 21, {5}}}));
  // The lost request never reached the handler, so the retransmission is the one and only call.
  EXPECT_EQ(calls, 1);
}

// While refusing, every request, including a retransmission, gets FAIL without any arguments and
// without calling the handler. After refusing ends, number 22 is handled as new.
TEST_F(DeviceStackTest, RefusingAnswersFailWithoutAskingTheHandler) {
  synchronise(20);
  gtp.setRefusing(true);
  send(0x54, 21, {1});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_FAIL, 21, {}}}));
  send(0x54, 21, {1});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_FAIL, 21, {}}}));
  EXPECT_EQ(calls, 0);
  gtp.setRefusing(false);
  send(0x54, 22, {1});
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 22, {1}}}));
  EXPECT_EQ(calls, 1);
}

// A silent decision is remembered for its number: the retransmission gets nothing and does not
// call the handler again.
TEST_F(DeviceStackTest, SilentDecisionAnswersNothingAndIsNotAskedAgain) {
  synchronise(20);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::silent(); };
  send(0x54, 21);
  send(0x54, 21);
  EXPECT_TRUE(answers().empty());
  EXPECT_EQ(calls, 1);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::answer(CCP_STATUS_OK); };
  send(0x54, 22);
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 22, {}}}));
}

// The request gets PENDING at once. The late answer keeps the request's number and is resent every
// 2 s until an acknowledgement carrying that same number arrives.
TEST_F(DeviceStackTest, PendingThenLateAnswerRepeatedUntilAcknowledged) {
  synchronise(20);
  decide = [](uint8_t, const std::vector<uint8_t>&) {
    return Tccp_decision::pending(5000, CCP_STATUS_OK, {7, 8});
  };
  const Tccp_packet late{CCP_STATUS_OK, 21, {7, 8}};
  run({
      {0, pcSends(0x5B, 21), {{CCP_STATUS_PENDING, 21, {}}}, "request: PENDING at once"},
      {4700, nullptr, {}, "nothing before the delay"},
      {200, nullptr, {late}, "the late answer after 5 s, with the request's number"},
      {1700, nullptr, {}, "not repeated before 2 s"},
      {200, nullptr, {late}, "repeated after 2 s"},
      {0, pcSends(CCP_LATE_ACKNOWLEDGE, 20), {}, "an acknowledgement of another number"},
      {1800, nullptr, {late}, "does not stop the repetitions"},
      {0, pcSends(CCP_LATE_ACKNOWLEDGE, 21), {}, "the right one does"},
      {10000, nullptr, {}, "quiet"},
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(gtp.state(), Tccp_responder::Tstate::kIdle);
}

// The late answer carries the decision's own status, FAIL, and arguments {3}. After the
// acknowledgement, request 22 gets a fresh decision, so the handler is called twice.
TEST_F(DeviceStackTest, LateAcknowledgeStopsTheRepetitions) {
  synchronise(20);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::pending(1000, CCP_STATUS_FAIL, {3}); };
  const Tccp_packet late{CCP_STATUS_FAIL, 21, {3}};
  run({
      {0, pcSends(0x5B, 21), {{CCP_STATUS_PENDING, 21, {}}}, "PENDING"},
      {1000, nullptr, {late}, "late answer"},
      {2000, nullptr, {late}, "repeated"},
      {0, pcSends(CCP_LATE_ACKNOWLEDGE, 21), {}, "acknowledged"},
      {10000, nullptr, {}, "no more repetitions"},
      {0, pcSends(0x5B, 22), {{CCP_STATUS_PENDING, 22, {}}}, "the next request is new"},
  });
  EXPECT_EQ(calls, 2);
}

// pending() with no delay waits for the device's finishPending. Until then, a retransmission gets
// PENDING again. Only the first finishPending sends the answer.
TEST_F(DeviceStackTest, PendingFinishedByTheDeviceAndRetransmissionsMeanwhile) {
  synchronise(20);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::pending(); };
  run({
      {0, pcSends(0x5B, 21), {{CCP_STATUS_PENDING, 21, {}}}, "PENDING, final answer not given yet"},
      {0, pcSends(0x5B, 21), {{CCP_STATUS_PENDING, 21, {}}}, "retransmission: PENDING again"},
      {30000, nullptr, {}, "nothing while the device works"},
      {0, [this] { EXPECT_TRUE(gtp.finishPending(CCP_STATUS_OK, {4})); }, {{CCP_STATUS_OK, 21, {4}}},
       "finished: the late answer leaves at once"},
      {0, [this] { EXPECT_FALSE(gtp.finishPending(CCP_STATUS_OK, {5})); }, {}, "finishing twice does nothing"},
      {0, pcSends(CCP_LATE_ACKNOWLEDGE, 21), {}, "acknowledged"},
      {6000, nullptr, {}, "quiet"},
  });
  EXPECT_EQ(calls, 1);
}

// With parts of 4 bytes, the 10-byte answer leaves as {1..4}, {5..8} and {9, 10}. The first part
// carries the request's number. Each later part carries the number of the NEXT that asked for it,
// and the last part carries the answer's status type.
TEST_F(DeviceStackTest, PartsLeaveOneByOneOnNext) {
  synchronise(20);
  gtp.setPartSize(4);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::answer(CCP_STATUS_OK, bytesFrom(1, 10)); };
  run({
      {0, pcSends(0x51, 21), {{CCP_PART_FIRST, 21, {1, 2, 3, 4}}}, "first part with the request's number"},
      {0, pcSends(0x51, 21), {{CCP_PART_FIRST, 21, {1, 2, 3, 4}}}, "request retransmitted: first part again"},
      {10000, nullptr, {}, "no part without NEXT"},
      {0, pcSends(CCP_NEXT, 22), {{CCP_PART, 22, {5, 6, 7, 8}}}, "NEXT with the following number"},
      {0, pcSends(CCP_NEXT, 22), {{CCP_PART, 22, {5, 6, 7, 8}}}, "NEXT retransmitted: same part again"},
      {0, pcSends(CCP_NEXT, 25), {}, "NEXT with a wrong number"},
      {0, pcSends(CCP_NEXT, 23), {{CCP_STATUS_OK, 23, {9, 10}}}, "last part carries the answer type"},
      {0, pcSends(CCP_NEXT, 23), {{CCP_STATUS_OK, 23, {9, 10}}}, "lost last part sent again"},
      {0, pcSends(0x51, 24), {{CCP_PART_FIRST, 24, {1, 2, 3, 4}}}, "the next request is new"},
  });
  EXPECT_EQ(calls, 2);
}

// In a late exchange the device numbers the parts itself: 21, 22, 23. Each NEXT names the part it
// received, so a NEXT with number 22 before part 22 exists is ignored.
TEST_F(DeviceStackTest, LatePartsFollowTheLateNumbering) {
  synchronise(20);
  gtp.setPartSize(4);
  decide = [](uint8_t, const std::vector<uint8_t>&) {
    return Tccp_decision::pending(1000, CCP_STATUS_OK, bytesFrom(1, 10));
  };
  run({
      {0, pcSends(0x51, 21), {{CCP_STATUS_PENDING, 21, {}}}, "PENDING"},
      {1000, nullptr, {{CCP_PART_FIRST, 21, {1, 2, 3, 4}}}, "first part with the request's number"},
      {2000, nullptr, {{CCP_PART_FIRST, 21, {1, 2, 3, 4}}}, "repeated until its NEXT"},
      {0, pcSends(CCP_NEXT, 22), {}, "a NEXT ahead of the late numbering is ignored"},
      {0, pcSends(CCP_NEXT, 21), {{CCP_PART, 22, {5, 6, 7, 8}}}, "NEXT names the part received"},
      {0, pcSends(CCP_NEXT, 22), {{CCP_STATUS_OK, 23, {9, 10}}}, "last part"},
      {2000, nullptr, {{CCP_STATUS_OK, 23, {9, 10}}}, "repeated until acknowledged"},
      {0, pcSends(CCP_LATE_ACKNOWLEDGE, 23), {}, "acknowledged"},
      {6000, nullptr, {}, "quiet"},
      {0, pcSends(0x51, 24), {{CCP_STATUS_PENDING, 24, {}}}, "the next request is new"},
  });
}

// Once the PC has retransmitted its request, the late repetitions stop. The 6-byte answer then
// finishes the ordinary way: NEXT 22 gets the last part {5, 6} numbered 22.
TEST_F(DeviceStackTest, PcThatMissedPendingGetsTheLatePartsTheOrdinaryWay) {
  synchronise(20);
  gtp.setPartSize(4);
  decide = [](uint8_t, const std::vector<uint8_t>&) {
    return Tccp_decision::pending(1000, CCP_STATUS_OK, bytesFrom(1, 6));
  };
  run({
      {0, pcSends(0x51, 21), {{CCP_STATUS_PENDING, 21, {}}}, "PENDING (lost on the way, say)"},
      {1000, nullptr, {{CCP_PART_FIRST, 21, {1, 2, 3, 4}}}, "first late part"},
      {0, pcSends(0x51, 21), {{CCP_PART_FIRST, 21, {1, 2, 3, 4}}}, "the PC retransmits its request"},
      {4000, nullptr, {}, "no more repetitions: the PC asks itself now"},
      {0, pcSends(CCP_NEXT, 22), {{CCP_STATUS_OK, 22, {5, 6}}}, "ordinary NEXT numbering"},
  });
}

// INIT 40 abandons the late answer of 21, and the numbering continues from 40.
TEST_F(DeviceStackTest, InitAbandonsALateExchange) {
  synchronise(20);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::pending(1000); };
  run({
      {0, pcSends(0x5B, 21), {{CCP_STATUS_PENDING, 21, {}}}, "PENDING"},
      {1000, nullptr, {{CCP_STATUS_OK, 21, {}}}, "late answer"},
      {0, pcSends(CCP_SEQ_INIT, 40), {{CCP_STATUS_OK, 40, {}}}, "the PC starts over"},
      {6000, nullptr, {}, "the late answer is not repeated any more"},
      {0, pcSends(0x5B, 41), {{CCP_STATUS_PENDING, 41, {}}}, "numbering from the INIT"},
  });
}

// With the limit at 2, the 4000 ms step covers two 2 s repetitions, and nothing follows after
// that.
TEST_F(DeviceStackTest, LateRepeatLimitStopsAnUnacknowledgedAnswer) {
  synchronise(20);
  gtp.setLateRepeatLimit(2);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::pending(1000); };
  const Tccp_packet late{CCP_STATUS_OK, 21, {}};
  run({
      {0, pcSends(0x5B, 21), {{CCP_STATUS_PENDING, 21, {}}}, "PENDING"},
      {1000, nullptr, {late}, "late answer"},
      {4000, nullptr, {late, late}, "two repetitions"},
      {10000, nullptr, {}, "then no more"},
  });
}

// kMaxPartSize bytes of 0x7E, each one escaped, give an encoded frame longer than two serial
// pieces. The checksum and arguments arrive intact across the cuts.
TEST_F(DeviceStackTest, LongAnswerLeavesInSeveralSerialSends) {
  synchronise(20);
  // Every argument needs an escape: the frame is over 500 bytes on the wire.
  const std::vector<uint8_t> big(Tccp_responder::kMaxPartSize, 0x7E);
  decide = [&big](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::answer(CCP_STATUS_OK, big); };
  send(0x54, 21);
  // 100 ms of settle is too short for this frame at 38400 baud, so the test waits 500 ms more.
  loop.advance(500);
  ASSERT_EQ(pc.frames.size(), 1u);
  EXPECT_GT(pc.wire.size(), 2 * SERIAL_MAX_SIZE);
  EXPECT_TRUE(mlpSumIsValid(pc.frames[0].data(), pc.frames[0].size()));
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 21, big}}));
}

// The 200-byte GTP answer is queued first and the SAP INIT answer waits behind it. The frames
// arrive in that order, and the queue ends empty.
TEST_F(DeviceStackTest, FramesQueuedWhileTheLineIsBusyLeaveInOrder) {
  Tccp_responder sap;
  sap.bind(&mlp, MLP_PORT_SAP);
  synchronise(20);
  decide = [](uint8_t, const std::vector<uint8_t>&) { return Tccp_decision::answer(CCP_STATUS_OK, bytesFrom(0, 200)); };
  // The GTP answer takes about 60 ms on the line; the SAP INIT arrives
  // meanwhile and its answer has to wait.
  pc.sendCcp(MLP_PORT_GTP, 0x54, 21);
  pc.sendCcp(MLP_PORT_SAP, CCP_SEQ_INIT, 7);
  loop.advance(300);
  ASSERT_EQ(pc.frames.size(), 2u);
  EXPECT_EQ(pc.frames[0][MLP_PORT], MLP_PORT_GTP);
  EXPECT_EQ(pc.frames[1][MLP_PORT], MLP_PORT_SAP);
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 21, bytesFrom(0, 200)}, {CCP_STATUS_OK, 7, {}}}));
  EXPECT_FALSE(link.sending());
}

TEST_F(DeviceStackTest, DeviceAddressIsSettable) {
  mlp.setAddress(5);
  pc.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, 20);  // to address 1
  settle();
  EXPECT_TRUE(answers().empty());
  // The last argument addresses the frame to device 5. The answer then carries 5 as its source and
  // the PC's address as its destination.
  pc.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, 20, {}, 5);
  settle();
  ASSERT_EQ(pc.frames.size(), 1u);
  EXPECT_EQ(pc.frames[0][MLP_SOURCE], 5);
  EXPECT_EQ(pc.frames[0][MLP_DESTINATION], MLP_PC_ADDRESS);
}

TEST(DeviceLinkTest, RefusesFramesWithoutAChannel) {
  Tevent_loop_virtual loop;
  Tdevice_link link;
  const uint8_t frame[] = {0, 1, 0, 0x20, 0xDE};
  // With no channel, sendFrame refuses the frame and counts it as dropped.
  EXPECT_TRUE(link.sendFrame(frame, sizeof(frame)));
  EXPECT_EQ(link.framesDropped(), 1u);
}

TEST(DeviceLinkTest, AClosedPortLosesWhatWasQueuedAndTheNextOpenStartsClean) {
  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tserial_resource pcPort(line.makeEnd(SIM_END_A));
  Tpc_probe pc(&pcPort);
  Tserial_resource devicePort(line.makeEnd(SIM_END_B));
  Tdevice_link link;
  link.attachSerial(&devicePort);
  ASSERT_EQ(pcPort.open("pc", 9600, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  ASSERT_EQ(devicePort.open("dev", 9600, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  loop.runUntilIdle();
  // About 100 argument bytes at 9600 baud keep the port busy long enough for the second frame to
  // still be queued when the port closes.
  const std::vector<uint8_t> frame = makeCcpFrame(0, 1, MLP_PORT_GTP, CCP_STATUS_OK, 1, std::vector<uint8_t>(100));
  EXPECT_FALSE(link.sendFrame(frame.data(), frame.size()));
  EXPECT_FALSE(link.sendFrame(frame.data(), frame.size()));
  devicePort.close();
  loop.advance(1000);
  EXPECT_FALSE(link.sending());
  // The frame still waiting is counted as dropped; the piece already handed to the port is not.
  EXPECT_EQ(link.framesDropped(), 1u);  // the second frame; the first was on its way
  // A frame cut by the close: its tail never comes, the PC sees no frame.
  EXPECT_TRUE(pc.frames.empty());

  ASSERT_EQ(devicePort.open("dev", 9600, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  // Waiting for the reopen's events means the new frame is queued after the reopen has been
  // processed.
  loop.runUntilIdle();
  EXPECT_FALSE(link.sendFrame(frame.data(), frame.size()));
  loop.advance(1000);
  ASSERT_EQ(pc.frames.size(), 1u);
  // The frame arrives whole, so nothing left from before the close reached the PC.
  EXPECT_EQ(pc.frames[0], frame);
}

// ---------------------------------------------------------------------------
// Real time: a pseudo-terminal and a loopback TCP listener.
// ---------------------------------------------------------------------------

// The device stack without a channel; each test attaches its own.
struct RealTimeDevice {
  // The same echoing stack as the fixture, with no channel attached; each test attaches its own.
  RealTimeDevice() {
    mlp.setLink(&link);
    gtp.bind(&mlp, MLP_PORT_GTP);
    gtp.setHandler([](uint8_t, const uint8_t* args, size_t n) {
      return Tccp_decision::answer(CCP_STATUS_OK, std::vector<uint8_t>(args, args + n));
    });
  }
  Tdevice_link link;
  Tdevice_mlp mlp;
  Tccp_responder gtp;
};

TEST(DeviceOnPtyTest, APcOpeningTheSlavePathTalksToTheDevice) {
  Tevent_loop_posix loop;
  Tserial_resource devicePort(std::make_unique<Tpty_port>());
  RealTimeDevice device;
  device.link.attachSerial(&devicePort);
  ASSERT_EQ(devicePort.open("pty", kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  const std::string path = static_cast<Tpty_port*>(devicePort.worker())->slavePath();
  // The slave side of a pseudo-terminal is a device path, which a PC program opens like a serial
  // port.
  ASSERT_EQ(path.rfind("/dev/", 0), 0u) << path;

  // Twice, to show the device outlives the PC closing its port.
  for (uint8_t round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Tserial_resource pcPort;  // the real serial worker
    Tpc_probe pc(&pcPort);
    ASSERT_EQ(pcPort.open(path.c_str(), kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
    ASSERT_TRUE(loop.runUntil([&] { return pcPort.isOpen(); }, 2000));
    pc.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, static_cast<uint8_t>(20 + 10 * round));
    // These arguments need escaping, so the framing is exercised through a real terminal as well.
    pc.sendCcp(MLP_PORT_GTP, 0x54, static_cast<uint8_t>(21 + 10 * round), {0x24, 0x7E, 0x21});
    ASSERT_TRUE(loop.runUntil([&] { return pc.frames.size() >= 2; }, 5000));
    EXPECT_EQ(pc.takePackets(),
              (std::vector<Tccp_packet>{{CCP_STATUS_OK, static_cast<uint8_t>(20 + 10 * round), {}},
                                        {CCP_STATUS_OK, static_cast<uint8_t>(21 + 10 * round), {0x24, 0x7E, 0x21}}}));
    pcPort.close();
    // A predicate that is never true just runs the loop for 50 ms, letting the device see the
    // close before the next round.
    loop.runUntil([] { return false; }, 50);
  }
  devicePort.close();
  // After close, the pseudo-terminal no longer has a slave path.
  EXPECT_STREQ(static_cast<Tpty_port*>(devicePort.worker())->slavePath(), "");
}

TEST(DeviceOnTcpTest, OnePcAtATimeTalksToTheDevice) {
  Tevent_loop_posix loop;
  RealTimeDevice device;
  Tdevice_tcp_listener listener(device.link);
  // Port 0 lets the system pick a free port. localPort turns non-zero once the listener is
  // listening.
  ASSERT_EQ(listener.listen(0), 0u);
  ASSERT_TRUE(loop.runUntil([&] { return listener.localPort() != 0; }, 2000));
  const int port = listener.localPort();

  Ttcp_connection first;
  Tpc_probe pc(&first);
  ASSERT_FALSE(first.connect("127.0.0.1", port));
  ASSERT_TRUE(loop.runUntil([&] { return first.isConnected() && listener.pcConnected(); }, 5000));
  pc.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, 20);
  pc.sendCcp(MLP_PORT_GTP, 0x54, 21, {1, 2, 3});
  ASSERT_TRUE(loop.runUntil([&] { return pc.frames.size() >= 2; }, 5000));
  EXPECT_EQ(pc.takePackets(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 20, {}}, {CCP_STATUS_OK, 21, {1, 2, 3}}}));

  // A second PC while the first is connected is turned away.
  Ttcp_connection second;
  Tpc_probe other(&second);
  ASSERT_FALSE(second.connect("127.0.0.1", port));
  ASSERT_TRUE(loop.runUntil([&] { return other.disconnected; }, 5000));
  // The listener takes one PC at a time and counts each connection it turns away.
  EXPECT_EQ(listener.refused(), 1u);

  // When the first has gone, the next one is taken.
  first.disconnect();
  ASSERT_TRUE(loop.runUntil([&] { return pc.disconnected && !listener.pcConnected(); }, 5000));
  Ttcp_connection third;
  Tpc_probe next(&third);
  ASSERT_FALSE(third.connect("127.0.0.1", port));
  ASSERT_TRUE(loop.runUntil([&] { return third.isConnected() && listener.pcConnected(); }, 5000));
  next.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, 50);
  ASSERT_TRUE(loop.runUntil([&] { return next.frames.size() >= 1; }, 5000));
  EXPECT_EQ(next.takePackets(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 50, {}}}));
  // The first and the third connections were accepted; the second was turned away.
  EXPECT_EQ(listener.accepted(), 2u);

  // Each connection is terminated explicitly before it and its probe go out of scope.
  third.terminate();
  second.terminate();
  first.terminate();
}

}  // namespace
