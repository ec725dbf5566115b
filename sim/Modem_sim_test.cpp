// The substitute Hayes modem: its AT dialogue, the carrier timing, the
// "+++" escape and the data passed through to a substitute device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "link/Ccp_format.h"
#include "link/Mlp_format.h"
#include "sim/Ccp_responder.h"
#include "sim/Device_link.h"
#include "sim/Device_mlp.h"
#include "sim/Modem_sim.h"
#include "sim/Pc_probe.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

namespace {

// The PC's end A is watched through a Tpc_probe and the modem serves end B. The modem's telephone
// side feeds a device link, then MLP, then a CCP responder on the GTP port that answers every
// request with OK and its own arguments.
class ModemSimTest : public ::testing::Test {
 protected:
  ModemSimTest() : pcPort(line.makeEnd(SIM_END_A)), pc(&pcPort), modem(line, 9600) {
    EXPECT_EQ(pcPort.open("pc", 9600, SERIAL_PARITY_NONE, 8, true, SERIAL_FLOW_NONE, 1), 0u);
    // A connect delay of 3000 ms, which call() covers by waiting 3100 ms.
    modem.setConnectDelayMs(3000);
    link.attachPipe(&modem);
    mlp.setLink(&link);
    gtp.bind(&mlp, MLP_PORT_GTP);
    gtp.setHandler([](uint8_t, const uint8_t* args, size_t n) {
      return Tccp_decision::answer(CCP_STATUS_OK, std::vector<uint8_t>(args, args + n));
    });
    // Settles the opening events so every test starts with an idle line.
    loop.runUntilIdle();
  }

  // The modem's output since the last call.
  std::string output() {
    // Both the wire and the frames are cleared, so each check sees only output that is new since
    // the last one.
    std::string text = pc.text();
    pc.wire.clear();
    pc.frames.clear();
    return text;
  }
  void type(const std::string& text, int64_t thenMs = 100) {
    pc.sendText(text);
    // Virtual time is advanced after sending, long enough for the line to deliver the text and for
    // the modem to answer.
    loop.advance(thenMs);
  }
  // Dials and waits for the call.
  void call() {
    // The 3000 ms connect delay, plus about 10 ms for the command to arrive, plus margin.
    type("ATDT0123\r\n", 3100);
    ASSERT_EQ(output(), "CONNECT\r\n");
    ASSERT_TRUE(modem.carrier());
    ASSERT_EQ(modem.mode(), Tmodem_sim::Tmode::kData);
  }

  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tserial_resource pcPort;
  Tpc_probe pc;
  Tmodem_sim modem;
  Tdevice_link link;
  Tdevice_mlp mlp;
  Tccp_responder gtp;
};

TEST_F(ModemSimTest, CommandLinesAreAnswered) {
  struct Case {
    const char* typed;
    const char* answer;
    const char* what;
  };
  // The cases run in order on one modem: ATE1 turns echo on for the next two cases, and ATE0
  // itself is still echoed.
  const Case cases[] = {
      {"AT\r", "OK\r\n", "plain AT"},
      {"ATZ\r\n", "OK\r\n", "other commands: OK; LF ignored"},
      {"at&f\r", "OK\r\n", "any case"},
      {"AT H0\r", "OK\r\n", "hang-up with a space"},
      {"ATH\r", "OK\r\n", "hang-up without the digit"},
      {"hello\r", "", "not a command"},
      {"\r", "", "empty line"},
      {"ATO\r", "NO CARRIER\r\n", "back online without a call"},
      {"ATE1\r", "OK\r\n", "echo on (this line is not echoed yet)"},
      {"AT\r", "AT\rOK\r\n", "echoed"},
      {"ATE0\r", "ATE0\rOK\r\n", "echo off (still echoed)"},
      {"AT\r", "OK\r\n", "not echoed any more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    type(c.typed);
    EXPECT_EQ(output(), c.answer);
  }
  // Ten is the twelve cases less "hello" and the empty line, which do not start with "AT".
  EXPECT_EQ(modem.commands().size(), 10u);
  // No case changes the carrier, not even the hang-ups without a call.
  EXPECT_TRUE(pc.carrier.empty());
}

TEST_F(ModemSimTest, AnOverlongLineIsDiscardedAndTheNextOneWorks) {
  // 66 characters, over the 64 kept; 300 ms lets the whole line cross the line at 9600 baud.
  type("AT" + std::string(Tmodem_sim::kLineLimit, 'X') + "\r", 300);
  EXPECT_EQ(output(), "");
  type("AT\r");
  EXPECT_EQ(output(), "OK\r\n");
}

TEST_F(ModemSimTest, DialRaisesTheCarrierAfterTheConnectDelay) {
  const int64_t start = loop.now();
  // "ATDT0123" CR is 9 bytes: the command is complete after about 10 ms.
  type("ATDT0123\r\n", 2900);
  EXPECT_EQ(output(), "");
  EXPECT_TRUE(pc.carrier.empty());
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kDialling);
  loop.advance(200);
  ASSERT_EQ(pc.carrier.size(), 1u);
  EXPECT_TRUE(pc.carrier[0].on);
  // The window allows for the time the command takes to arrive before the timer starts.
  EXPECT_GE(pc.carrier[0].atMs - start, 3000);
  EXPECT_LE(pc.carrier[0].atMs - start, 3020);
  EXPECT_EQ(output(), "CONNECT\r\n");
  EXPECT_EQ(modem.lastNumber(), "0123");
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kData);
}

TEST_F(ModemSimTest, AnswerRaisesTheCarrierLikewise) {
  modem.incomingCall();
  loop.advance(100);
  EXPECT_EQ(output(), "RING\r\n");
  type("ATA\r\n", 3100);
  EXPECT_EQ(output(), "CONNECT\r\n");
  ASSERT_EQ(pc.carrier.size(), 1u);
  EXPECT_TRUE(pc.carrier[0].on);
}

TEST_F(ModemSimTest, AKeyWhileDiallingAbandonsTheCall) {
  // The "x" comes 500 ms into dialling; the 5000 ms that follow pass the connect delay without a
  // "CONNECT", so the timer was stopped.
  type("ATDT0123\r\n", 500);
  type("x", 5000);
  EXPECT_EQ(output(), "NO CARRIER\r\n");
  EXPECT_TRUE(pc.carrier.empty());
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kCommand);
}

TEST_F(ModemSimTest, AModemThatNeverAnswers) {
  struct Case {
    uint32_t noAnswerMs;
    const char* laterText;
    const char* what;
  };
  const Case cases[] = {
      {50000, "NO CARRIER\r\n", "gives up after the no-answer time"},
      {0, "", "stays silent"},
  };
  // Both cases share one modem, so the second relies on the first case's "AT" to end its dial.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    modem.setNeverAnswers(true);
    modem.setNoAnswerMs(c.noAnswerMs);
    // 49000 ms falls short of the 50000 ms no-answer time; the next 2000 ms pass it.
    type("ATDT0123\r\n", 49000);
    EXPECT_EQ(output(), "");
    loop.advance(2000);
    EXPECT_EQ(output(), c.laterText);
    EXPECT_TRUE(pc.carrier.empty());
    type("AT\r");  // ends a silent dial as well
    output();
  }
}

TEST_F(ModemSimTest, ThroughACallThePcTalksToTheDevice) {
  call();
  pc.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, 20);
  // The "+" bytes (0x2B) come right behind other bytes, so they cannot start an escape and reach
  // the device as data.
  pc.sendCcp(MLP_PORT_GTP, 0x54, 21, {0x24, 0x2B, 0x2B, 0x2B, 0x7E});
  loop.advance(200);
  EXPECT_EQ(pc.takePackets(),
            (std::vector<Tccp_packet>{{CCP_STATUS_OK, 20, {}}, {CCP_STATUS_OK, 21, {0x24, 0x2B, 0x2B, 0x2B, 0x7E}}}));
  EXPECT_GT(modem.bytesToDevice(), 0u);
  EXPECT_GT(modem.bytesToPc(), 0u);
}

TEST_F(ModemSimTest, EscapeWithGuardTimesThenHangUp) {
  call();
  const uint64_t passed = modem.bytesToDevice();
  // 1500 ms is more than the 1000 ms guard time before the escape.
  loop.advance(1500);  // the guard time before
  // 900 ms after the third "+" is still within the guard time, so the mode is unchanged; the next
  // 200 ms complete it.
  type("+++", 900);
  EXPECT_EQ(output(), "");
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kData);
  loop.advance(200);
  EXPECT_EQ(output(), "OK\r\n");
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kCommand);
  EXPECT_TRUE(modem.carrier());  // the call is kept
  EXPECT_EQ(modem.bytesToDevice(), passed);  // the "+" never reached the device
  // The device's frames are not taken while in command mode.
  const uint8_t frame[] = {0, 1, 0, 0x20, 0xDE};
  const uint64_t toPc = modem.bytesToPc();
  const uint64_t dropped = link.framesDropped();
  // In command mode pipeSend() refuses the frame, so the link counts it as dropped and nothing
  // reaches the PC.
  link.sendFrame(frame, sizeof(frame));
  EXPECT_EQ(link.framesDropped(), dropped + 1);
  EXPECT_EQ(modem.bytesToPc(), toPc);

  type("ATO\r");
  EXPECT_EQ(output(), "CONNECT\r\n");
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kData);

  loop.advance(1500);
  type("+++", 1100);
  EXPECT_EQ(output(), "OK\r\n");
  // The LF after the CR is ignored in command mode, so only one "OK" comes back.
  type("AT H0\r\n");
  EXPECT_EQ(output(), "OK\r\n");
  // Two entries: on at connect and off at the hang-up; the escape and ATO left the carrier alone.
  ASSERT_EQ(pc.carrier.size(), 2u);
  EXPECT_FALSE(pc.carrier[1].on);
  EXPECT_FALSE(modem.carrier());
}

TEST_F(ModemSimTest, PlusCharactersThatAreDataPassThrough) {
  struct Case {
    int64_t quietBeforeMs;   // time without bytes before the text
    const char* text;        // sent in one piece
    int64_t quietAfterMs;    // time without bytes after it
    const char* more;        // sent after that ("" for none)
    size_t passed;           // bytes that reach the device
    const char* what;
  };
  // Expected counts: "++x" releases the two held "+" with the "x"; the "y" arrives within the
  // guard time and releases three held "+" with itself; a fourth "+" releases all four.
  const Case cases[] = {
      {100, "+++", 2000, "", 3, "no guard time before"},
      {1500, "++x", 2000, "", 3, "not three in a row"},
      {1500, "+++", 300, "y", 4, "a byte within the guard time after"},
      {1500, "++++", 2000, "", 4, "four"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case makes a new call, because the previous one ended with an escape and ATH0.
    call();
    const uint64_t before = modem.bytesToDevice();
    loop.advance(c.quietBeforeMs);
    type(c.text, c.quietAfterMs);
    if (c.more[0] != '\0') type(c.more, 2000);
    EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kData);
    EXPECT_EQ(modem.bytesToDevice() - before, c.passed);
    EXPECT_EQ(output(), "");
    // The quiet time of the case or of the extra byte already covers the guard time before this
    // escape.
    type("+++", 1100);  // a proper escape ends the case
    type("ATH0\r");
    output();
    pc.carrier.clear();
  }
}

TEST_F(ModemSimTest, AForcedCarrierStaysOnThroughHangUp) {
  modem.setCarrierPresent(true);
  // 10 ms lets the line report the carrier change to the PC's end.
  loop.advance(10);
  ASSERT_EQ(pc.carrier.size(), 1u);
  EXPECT_TRUE(pc.carrier[0].on);
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kCommand);
  type("ATO\r");
  EXPECT_EQ(output(), "NO CARRIER\r\n");  // a carrier, but no call
  type("ATH0\r");
  EXPECT_EQ(output(), "OK\r\n");
  EXPECT_TRUE(modem.carrier());

  // A call on a forced line: no carrier change at either end of it.
  type("ATDT1\r", 3100);
  EXPECT_EQ(output(), "CONNECT\r\n");
  loop.advance(1500);
  type("+++", 1100);
  type("ATH0\r");
  // Both the escape's "OK" and the hang-up's "OK" are collected, because output() is not called in
  // between.
  EXPECT_EQ(output(), "OK\r\nOK\r\n");
  EXPECT_FALSE(modem.callUp());
  // Still one entry: with the carrier forced, neither the connect nor the hang-up changed it.
  EXPECT_EQ(pc.carrier.size(), 1u);

  modem.setCarrierPresent(false);
  loop.advance(10);
  // Releasing the carrier drops it at once, because no call is up.
  ASSERT_EQ(pc.carrier.size(), 2u);
  EXPECT_FALSE(pc.carrier[1].on);
}

}  // namespace
