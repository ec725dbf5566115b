// The PC's link stack (link resource, frame dispatcher, request/answer
// socket) against the substitute device, over a simulated cable and through
// the substitute modem, under the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"
#include "link/Ccp_format.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Mlp_format.h"
#include "link/Modem_resource.h"
#include "link/Mscp_ccpsocket.h"
#include "sim/Ccp_responder.h"
#include "sim/Device_link.h"
#include "sim/Device_mlp.h"
#include "sim/Modem_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

namespace {

// Records what the PC stack tells its owner.
class Trecorder : public TeventResource {
 public:
  // Keeps every notification in order, so tests can count or look up a (source, code) pair.
  void OnNotification(TeventResource* source, uint8_t code) override { events.emplace_back(source, code); }
  int count(const TeventResource* source, uint8_t code) const {
    return static_cast<int>(std::count(events.begin(), events.end(), std::make_pair(source, code)));
  }
  bool saw(const TeventResource* source, uint8_t code) const { return count(source, code) > 0; }

  std::vector<std::pair<const TeventResource*, uint8_t>> events;  // (source, code), in order
};

// Consecutive values from first, wrapping past 255; bytesFrom(7, 3) gives 7, 8, 9.
std::vector<uint8_t> bytesFrom(uint8_t first, size_t count) {
  std::vector<uint8_t> v(count);
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// The PC stack on one end of a line, in the configuration the program uses.
struct Tpc_stack {
  // The link runs over the given simulated serial worker, and the socket works through the
  // dispatcher on the GTP port of the default device address. Both the link and the socket report
  // to owner, so the tests see connection and answer events in one list.
  explicit Tpc_stack(std::unique_ptr<Tserial_worker> worker) {
    link.serial().setWorker(std::move(worker));
    link.set("port", "COM9");
    link.set("baudrate", "38400");
    link.set("encapsulation", "mscp_wakeup");
    link.attach(&owner);
    dispatcher.setLink(&link);
    socket.attach(&owner);
    socket.bind(&dispatcher, MLP_PORT_GTP, MLP_DEFAULT_DEVICE_ADDRESS);
    socket.setLateWait(600);
  }
  // Unbinding in the destructor body happens before any member, the dispatcher included, is
  // destroyed.
  ~Tpc_stack() { socket.unbind(); }

  // Type and arguments go at their CCP offsets in the frame; the socket is given only the argument
  // count.
  void request(uint8_t type, const std::vector<uint8_t>& args) {
    Tframe_record frame;
    frame.bytes[CCP_TYPE] = type;
    std::copy(args.begin(), args.end(), frame.bytes.begin() + CCP_ARGUMENTS);
    socket.sendRequest(&frame, args.size());
  }
  // Lets seconds pass, ticking the socket once a second as its owner does,
  // until the owner has heard `code` from the socket (at most maxTicks).
  bool tickUntil(Tevent_loop_virtual& loop, uint8_t code, int maxTicks) {
    // Each round moves the virtual clock one second and then calls OnTimer. The closing 100 ms
    // lets frames already in flight arrive before the result is read.
    for (int i = 0; i < maxTicks && !owner.saw(&socket, code); ++i) {
      loop.advance(1000);
      socket.OnTimer();
    }
    loop.advance(100);
    return owner.saw(&socket, code);
  }
  std::vector<uint8_t> answer() const {
    return std::vector<uint8_t>(socket.answerData(), socket.answerData() + socket.answerLength());
  }

  Trecorder owner;
  Tmodem_resource link;
  Tmlp_dispatcher_resource dispatcher;
  Tmscp_ccpSocket socket;
};

// The device stack without a channel.
struct Tdevice_stack {
  Tdevice_stack() {
    mlp.setLink(&link);
    gtp.bind(&mlp, MLP_PORT_GTP);
    // The handler copies the arguments into a vector, since the pointer is valid only during the
    // call, and counts every call so tests can tell handled requests from resends.
    gtp.setHandler([this](uint8_t type, const uint8_t* args, size_t n) {
      ++calls;
      return decide(type, std::vector<uint8_t>(args, args + n));
    });
  }
  Tdevice_link link;
  Tdevice_mlp mlp;
  Tccp_responder gtp;
  // By default every request is answered OK with its own arguments echoed back, which is what the
  // tests compare answers against.
  std::function<Tccp_decision(uint8_t, const std::vector<uint8_t>&)> decide =
      [](uint8_t, const std::vector<uint8_t>& args) { return Tccp_decision::answer(CCP_STATUS_OK, args); };
  int calls = 0;  // handler calls
};

class EndToEndCableTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so line exists before pc and devicePort take its two
  // ends, and device is built before this body attaches its serial port.
  EndToEndCableTest() : pc(line.makeEnd(SIM_END_A)), devicePort(line.makeEnd(SIM_END_B)) {
    device.link.attachSerial(&devicePort);
    EXPECT_EQ(devicePort.open("device", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
    // connect reports success later, as a notification, which must come within 2 s of virtual
    // time.
    EXPECT_FALSE(pc.link.connect());
    EXPECT_TRUE(loop.runUntil([this] { return pc.owner.saw(&pc.link, SEQUENCE_SUCCESS); }, 2000));
  }

  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tpc_stack pc;
  Tserial_resource devicePort;
  Tdevice_stack device;
};

// The second request carries the number after the first answer, so the device treats it as new and
// calls the handler again.
TEST_F(EndToEndCableTest, RequestsAreAnsweredWithOneInitExchange) {
  pc.request(0x54, {38});
  ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 5));
  EXPECT_EQ(pc.answer(), (std::vector<uint8_t>{38}));
  EXPECT_EQ(pc.socket.sequenceNumber(), 22);  // INIT 20, request and answer 21
  pc.socket.endAnswer();

  pc.request(0x54, {39});
  ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 5));
  EXPECT_EQ(pc.owner.count(&pc.socket, CCPSOCKET_ANSWER_ARRIVAL), 2);
  EXPECT_EQ(pc.answer(), (std::vector<uint8_t>{39}));
  EXPECT_EQ(device.gtp.lastNumber(), 22);
  EXPECT_EQ(device.calls, 2);
}

TEST_F(EndToEndCableTest, ALostAnswerIsRepeatedForTheRetransmittedRequest) {
  pc.request(0x54, {1});
  ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 5));
  pc.socket.endAnswer();
  pc.owner.events.clear();

  // The PC retransmits with the same number, so the responder takes its resend path. Two handler
  // calls and no ACK timeout show the resend came in time.
  line.dropNext(SIM_END_B, 4);  // the next answer loses its head
  pc.request(0x54, {2});
  ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 10));
  EXPECT_EQ(pc.answer(), (std::vector<uint8_t>{2}));
  EXPECT_EQ(device.calls, 2);  // the retransmission was not handled again
  EXPECT_FALSE(pc.owner.saw(&pc.socket, CCPSOCKET_ACK_TIMEOUT));
}

TEST_F(EndToEndCableTest, APartedAnswerIsCollectedWhole) {
  // 10 bytes at part size 4 arrive as three frames, each after a NEXT. kIdle afterwards shows the
  // final part ended an ordinary exchange.
  device.gtp.setPartSize(4);
  device.decide = [](uint8_t, const std::vector<uint8_t>&) {
    return Tccp_decision::answer(CCP_STATUS_OK, bytesFrom(1, 10));
  };
  pc.request(0x51, {});
  ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 5));
  EXPECT_EQ(pc.answer(), bytesFrom(1, 10));
  EXPECT_EQ(device.gtp.state(), Tccp_responder::Tstate::kIdle);
}

TEST_F(EndToEndCableTest, APendingRequestGetsItsLateAnswerAcknowledged) {
  struct Case {
    size_t partSize;    // device's part size
    size_t answerSize;  // argument bytes of the late answer
    const char* what;
  };
  // The same fixture serves both cases, so events are cleared and the part size reset at the start
  // of each.
  const Case cases[] = {
      {Tccp_responder::kMaxPartSize, 3, "one late frame"},
      {4, 10, "late answer in parts"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.owner.events.clear();
    device.gtp.setPartSize(c.partSize);
    const std::vector<uint8_t> late = bytesFrom(7, c.answerSize);
    device.decide = [late](uint8_t, const std::vector<uint8_t>&) {
      // A 30 s delay: PENDING should come within 5 one-second ticks, and the late answer within
      // 40.
      return Tccp_decision::pending(30000, CCP_STATUS_OK, late);
    };
    pc.request(0x5B, {8});
    ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_PENDING_ARRIVAL, 5));
    ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 40));
    EXPECT_EQ(pc.answer(), late);
    // The LATE ACK reached the device: it stopped repeating.
    EXPECT_EQ(device.gtp.state(), Tccp_responder::Tstate::kIdle);
    pc.socket.endAnswer();
    const uint64_t sent = device.gtp.framesSent();
    // A responder still repeating at the default 2 s interval would add frames during these 10 s.
    loop.advance(10000);
    EXPECT_EQ(device.gtp.framesSent(), sent);
  }
}

TEST_F(EndToEndCableTest, ARefusedRequestEndsWithAFailAnswer) {
  // The handler is not asked; the answer is FAIL with no arguments.
  device.gtp.setRefusing(true);
  pc.request(0x5B, {1});
  ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 5));
  EXPECT_EQ(pc.socket.answerFrame().bytes[CCP_TYPE], CCP_STATUS_FAIL);
  EXPECT_EQ(pc.answer(), std::vector<uint8_t>{});
}

// Through the substitute modem: the PC dials, talks and hangs up.
class EndToEndModemTest : public ::testing::Test {
 protected:
  // The device talks through the simulated modem instead of a serial port, and the call takes 5 s
  // of virtual time to connect.
  EndToEndModemTest() : pc(line.makeEnd(SIM_END_A)), modem(line, 38400) {
    modem.setConnectDelayMs(5000);
    device.link.attachPipe(&modem);
    pc.link.set("modem", "true");
    pc.link.set("tel_nbr", "0471123456");
  }

  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tpc_stack pc;
  Tmodem_sim modem;
  Tdevice_stack device;
};

TEST_F(EndToEndModemTest, DialTalkAndHangUp) {
  EXPECT_FALSE(pc.link.connect());
  // At 4 s the 5 s connect delay has not passed; by 6 s it has.
  loop.advance(4000);
  EXPECT_FALSE(pc.owner.saw(&pc.link, SEQUENCE_SUCCESS));
  loop.advance(2000);
  ASSERT_TRUE(pc.owner.saw(&pc.link, SEQUENCE_SUCCESS));
  EXPECT_EQ(modem.lastNumber(), "0471123456");

  pc.request(0x54, {38});
  ASSERT_TRUE(pc.tickUntil(loop, CCPSOCKET_ANSWER_ARRIVAL, 5));
  EXPECT_EQ(pc.answer(), (std::vector<uint8_t>{38}));
  pc.socket.endAnswer();

  // Disconnecting should leave the modem without carrier, in command mode, and with no error on
  // the link.
  EXPECT_FALSE(pc.link.disconnect());
  ASSERT_TRUE(loop.runUntil([this] { return pc.owner.saw(&pc.link, MLP_SEQUENCE_DISCONNECTED); }, 20000));
  EXPECT_FALSE(modem.carrier());
  EXPECT_EQ(modem.mode(), Tmodem_sim::Tmode::kCommand);
  EXPECT_FALSE(pc.owner.saw(&pc.link, SEQUENCE_ERROR));
  // The modem took the escape and the hang-up command, nothing else.
  ASSERT_EQ(modem.commands().size(), 2u);
  EXPECT_EQ(modem.commands()[0], "ATDT0471123456");
  EXPECT_EQ(modem.commands()[1], "ATH0");
}

TEST_F(EndToEndModemTest, ACarrierLeftOnMakesTheNextDialFail) {
  Tlog_capture log;
  // The name set here is what appears in the error line the test later looks for in the captured
  // log.
  pc.link.set("name", "modem");
  pc.link.verbose = 1u << 8;
  EXPECT_FALSE(pc.link.connect());
  ASSERT_TRUE(loop.runUntil([this] { return pc.owner.saw(&pc.link, SEQUENCE_SUCCESS); }, 10000));

  // The modem keeps its carrier detect on: the hang-up cannot drop it, the
  // link gives up waiting and closes the port.
  modem.setCarrierPresent(true);
  EXPECT_FALSE(pc.link.disconnect());
  ASSERT_TRUE(loop.runUntil([this] { return pc.owner.saw(&pc.link, MLP_SEQUENCE_DISCONNECTED); }, 20000));
  // The carrier is still on after the hang-up, so the next connect fails before dialling.
  EXPECT_FALSE(modem.callUp());
  EXPECT_TRUE(modem.carrier());

  pc.owner.events.clear();
  EXPECT_FALSE(pc.link.connect());
  ASSERT_TRUE(loop.runUntil([this] { return pc.owner.saw(&pc.link, SEQUENCE_ERROR); }, 20000));
  EXPECT_FALSE(pc.owner.saw(&pc.link, SEQUENCE_SUCCESS));
  EXPECT_TRUE(log.has("ERROR : modem : CD already active"));
  EXPECT_EQ(modem.commands().back(), "ATH0");  // hung up, not dialled
}

TEST_F(EndToEndModemTest, AModemThatNeverAnswersEndsInAnError) {
  modem.setNeverAnswers(true);
  EXPECT_FALSE(pc.link.connect());
  // A modem that never answers must end in an error, not a success, and only after at least 40 s
  // of virtual time.
  ASSERT_TRUE(loop.runUntil([this] { return pc.owner.saw(&pc.link, SEQUENCE_ERROR); }, 60000));
  EXPECT_GE(loop.now(), 40000);
  EXPECT_FALSE(pc.owner.saw(&pc.link, SEQUENCE_SUCCESS));
}

}  // namespace
