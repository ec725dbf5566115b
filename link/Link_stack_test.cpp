// The PC's three protocol layers (link, frame dispatcher, request/answer
// socket) exchanging requests with a substitute device: many exchanges over a
// faulty simulated cable in virtual time, then the same exchange over a real
// pseudo-terminal and over loopback TCP with real threads.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "link/Ccp_format.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Modem_resource.h"
#include "link/Mscp_ccpsocket.h"
#include "sim/Ccp_responder.h"
#include "sim/Device_link.h"
#include "sim/Device_mlp.h"
#include "sim/Device_tcp_listener.h"
#include "sim/Pty_port.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Tcp_full_listener.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The device's answer to a request: every argument inverted, then their sum.
Bytes expectedAnswer(const Bytes& request) {
  Bytes answer;
  uint8_t sum = 0;
  for (uint8_t b : request) {
    answer.push_back(static_cast<uint8_t>(~b));
    sum = static_cast<uint8_t>(sum + b);
  }
  answer.push_back(sum);
  return answer;
}

// The arguments of exchange number i: its number and a few varying bytes,
// including the framing characters now and then.
Bytes requestArguments(uint32_t i) {
  Bytes args{static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16), static_cast<uint8_t>(i >> 8),
             static_cast<uint8_t>(i)};
  for (uint32_t k = 0; k < i % 7; ++k) args.push_back(static_cast<uint8_t>("$!~ab"[(i + k) % 5]));
  return args;
}

// Counts what the socket reports to its owner.
class Tsocket_owner : public TeventResource {
 public:
  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source == socket) {
      if (code == CCPSOCKET_ANSWER_ARRIVAL) ++answers;
      if (code == CCPSOCKET_ACK_TIMEOUT) ++timeouts;
    } else if (code == SEQUENCE_SUCCESS) {
      linkUp = true;
    }
  }
  const TeventResource* socket = nullptr;
  int answers = 0;
  int timeouts = 0;
  bool linkUp = false;
};

// The PC side as the program builds it.
struct Tpc_side {
  Tpc_side() {
    link.set("name", "modem");
    link.set("encapsulation", "mscp_wakeup");
    link.set("baudrate", "38400");
    link.attach(&owner);
    dispatcher.setLink(&link);
    socket.attach(&owner);
    socket.setRetransmitCount(5);
    socket.bind(&dispatcher, MLP_PORT_GTP, MLP_DEFAULT_DEVICE_ADDRESS);
    owner.socket = &socket;
  }
  ~Tpc_side() { socket.unbind(); }

  void send(const Bytes& args) {
    Tframe_record frame;
    frame.bytes[CCP_TYPE] = 0x54;
    std::copy(args.begin(), args.end(), frame.bytes.begin() + CCP_ARGUMENTS);
    socket.sendRequest(&frame, args.size());
  }
  Bytes answer() const { return Bytes(socket.answerData(), socket.answerData() + socket.answerLength()); }

  Tsocket_owner owner;
  Tmodem_resource link;
  Tmlp_dispatcher_resource dispatcher;
  Tmscp_ccpSocket socket;
};

// The device side: answers every request on the request/answer port.
struct Tdevice_side {
  Tdevice_side() {
    mlp.setLink(&link);
    responder.bind(&mlp, MLP_PORT_GTP);
    responder.setHandler([](uint8_t, const uint8_t* args, size_t n) {
      return Tccp_decision::answer(CCP_STATUS_OK, expectedAnswer(Bytes(args, args + n)));
    });
  }
  Tdevice_link link;
  Tdevice_mlp mlp;
  Tccp_responder responder;
};

// Per-byte fault probabilities that lose or corrupt about `frameRate` of the
// frames of `frameBytes` bytes on the wire.
double perByte(double frameRate, int frameBytes) { return 1.0 - std::pow(1.0 - frameRate, 1.0 / frameBytes); }

TEST(LinkStackTest, ThousandExchangesOverALossyCableAreNeverAnsweredWrongly) {
  Tevent_loop_virtual loop;
  Tserial_sim_line line("COM5");
  line.setSeed(20261212);
  // Request and answer frames are 13 to 25 bytes on the wire.
  const Tserial_sim_faults faults{perByte(0.10, 18), perByte(0.01, 18), 0.0};
  line.setFaults(SIM_END_A, faults);
  line.setFaults(SIM_END_B, faults);

  Tpc_side pc;
  pc.link.serial().setWorker(line.makeEnd(SIM_END_A));
  pc.link.set("port", "COM5");
  Tserial_resource devicePort(line.makeEnd(SIM_END_B));
  Tdevice_side device;
  device.link.attachSerial(&devicePort);
  ASSERT_EQ(devicePort.open("device", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  pc.link.connect();
  ASSERT_TRUE(loop.runUntil([&] { return pc.owner.linkUp; }, 1000));

  int right = 0;
  int wrong = 0;
  for (uint32_t i = 0; i < 1000; ++i) {
    const Bytes args = requestArguments(i);
    const int answers = pc.owner.answers;
    const int timeouts = pc.owner.timeouts;
    pc.send(args);
    // The socket's owner ticks it once a second.
    for (int tick = 0; tick < 40; ++tick) {
      if (loop.runUntil([&] { return pc.owner.answers != answers || pc.owner.timeouts != timeouts; }, 1000)) break;
      pc.socket.OnTimer();
    }
    if (pc.owner.answers != answers) {
      if (pc.answer() == expectedAnswer(args)) {
        ++right;
      } else {
        ++wrong;
      }
      pc.socket.endAnswer();
    } else {
      ASSERT_NE(pc.owner.timeouts, timeouts) << "exchange " << i << " neither answered nor timed out";
    }
  }
  RecordProperty("right", right);
  RecordProperty("lost_bytes", static_cast<int>(line.bytesLost(SIM_END_A) + line.bytesLost(SIM_END_B)));
  RecordProperty("virtual_seconds", static_cast<int>(loop.now() / 1000));
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(right + pc.owner.timeouts, 1000);
  EXPECT_GE(right, 990) << "with five retransmissions nearly every exchange completes";
  EXPECT_GT(line.bytesLost(SIM_END_A) + line.bytesLost(SIM_END_B), 100u) << "the faults were active";
}

// Runs `count` exchanges in real time; returns how many got the right answer.
int exchangeInRealTime(Tevent_loop_posix& loop, Tpc_side& pc, int count) {
  int right = 0;
  for (int i = 0; i < count; ++i) {
    const Bytes args = requestArguments(static_cast<uint32_t>(i));
    const int answers = pc.owner.answers;
    pc.send(args);
    if (!loop.runUntil([&] { return pc.owner.answers != answers; }, 5000)) break;
    if (pc.answer() == expectedAnswer(args)) ++right;
    pc.socket.endAnswer();
  }
  return right;
}

TEST(LinkStackTest, ExchangesOverAPseudoTerminal) {
  Tevent_loop_posix loop;
  Tserial_resource devicePort(std::make_unique<Tpty_port>());
  Tdevice_side device;
  device.link.attachSerial(&devicePort);
  ASSERT_EQ(devicePort.open("pty", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  const std::string path = static_cast<Tpty_port*>(devicePort.worker())->slavePath();

  Tpc_side pc;
  pc.link.set("port", path.c_str());
  pc.link.connect();
  ASSERT_TRUE(loop.runUntil([&] { return pc.owner.linkUp; }, 5000));
  EXPECT_EQ(exchangeInRealTime(loop, pc, 100), 100);

  pc.link.disconnect();
  EXPECT_TRUE(loop.runUntil([&] { return !pc.link.serial().isOpen() && pc.link.currentState() == 0; }, 5000));
  devicePort.close();
}

TEST(LinkStackTest, ExchangesOverLoopbackTcpAndHangUp) {
  Tevent_loop_posix loop;
  Tdevice_side device;
  Tdevice_tcp_listener listener(device.link);
  ASSERT_EQ(listener.listen(0), 0u);

  Tpc_side pc;
  pc.link.set("modem", "tcp");
  pc.link.set("ip_address", "127.0.0.1");
  pc.link.set("port", std::to_string(listener.localPort()).c_str());
  pc.link.connect();
  ASSERT_TRUE(loop.runUntil([&] { return pc.owner.linkUp && listener.pcConnected(); }, 5000));
  EXPECT_TRUE(pc.link.isConnected());
  EXPECT_EQ(exchangeInRealTime(loop, pc, 100), 100);

  pc.link.disconnect();
  EXPECT_TRUE(loop.runUntil([&] { return !pc.link.tcp().isConnected() && pc.link.currentState() == 0; }, 5000));
  EXPECT_FALSE(pc.link.isConnected());
  listener.close();
}

TEST(LinkStackTest, TcpConnectionRefusedEndsWithError) {
  Tevent_loop_posix loop;
  Tdevice_side device;
  Tdevice_tcp_listener listener(device.link);
  ASSERT_EQ(listener.listen(0), 0u);
  const std::string port = std::to_string(listener.localPort());
  listener.close();  // nobody listens on that port any more

  Tpc_side pc;
  bool failed = false;
  class Tfailure : public TeventResource {
   public:
    bool* failed = nullptr;
    void OnNotification(TeventResource*, uint8_t code) override {
      if (code == SEQUENCE_ERROR) *failed = true;
    }
  } failure;
  failure.failed = &failed;
  pc.link.detach(&pc.owner);
  pc.link.attach(&failure);
  pc.link.set("modem", "tcp");
  pc.link.set("ip_address", "127.0.0.1");
  pc.link.set("port", port.c_str());
  pc.link.connect();
  EXPECT_TRUE(loop.runUntil([&] { return failed; }, 5000));
  EXPECT_FALSE(pc.link.isConnected());
}

// A link stopped while its TCP connect is still pending abandons the
// connect and reports only once it has ended: nothing is left connecting
// towards the device, and the link's next connect comes up at once.
TEST(LinkStackTest, StopWhileTheTcpConnectIsPendingLeavesNothingOpen) {
  Tevent_loop_posix loop;
  Tfull_listener full;
  if (!full.hanging()) GTEST_SKIP() << "this system completes every loopback handshake";
  Tdevice_side device;
  Tdevice_tcp_listener listener(device.link);
  ASSERT_EQ(listener.listen(0), 0u);

  // Records the link's endings with the state of its TCP connection then.
  class Tendings : public TeventResource {
   public:
    Tmodem_resource* link = nullptr;
    std::vector<int> codes;
    std::vector<uint8_t> tcpStates;
    void OnNotification(TeventResource*, uint8_t code) override {
      if (code == MLP_SEQUENCE_DISCONNECTED) return;
      codes.push_back(code);
      tcpStates.push_back(link->tcp().state());
    }
  } endings;
  Tpc_side pc;
  endings.link = &pc.link;
  pc.link.detach(&pc.owner);
  pc.link.attach(&endings);
  pc.link.set("modem", "tcp");
  pc.link.set("ip_address", "127.0.0.1");
  pc.link.set("port", std::to_string(full.port()).c_str());
  ASSERT_FALSE(pc.link.connect());
  loop.runUntil([] { return false; }, 300);
  ASSERT_EQ(pc.link.tcp().state(), TCP_STATE_CONNECTING);

  pc.link.requestStop(&endings);
  ASSERT_TRUE(loop.runUntil([&] { return !endings.codes.empty(); }, 5000));
  EXPECT_EQ(endings.codes, std::vector<int>{SEQUENCE_CANCELLED});
  EXPECT_EQ(endings.tcpStates, std::vector<uint8_t>{TCP_STATE_IDLE});
  EXPECT_EQ(pc.link.currentState(), 0);

  endings.codes.clear();
  pc.link.set("port", std::to_string(listener.localPort()).c_str());
  ASSERT_FALSE(pc.link.connect());
  ASSERT_TRUE(loop.runUntil([&] { return !endings.codes.empty(); }, 5000));
  EXPECT_EQ(endings.codes, std::vector<int>{SEQUENCE_SUCCESS});
  EXPECT_TRUE(loop.runUntil([&] { return listener.pcConnected(); }, 5000));
  pc.link.disconnect();
  EXPECT_TRUE(loop.runUntil([&] { return pc.link.currentState() == 0 && !pc.link.tcp().isConnected(); }, 5000));
  listener.close();
}

}  // namespace
