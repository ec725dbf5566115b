/*
 * Tests the link on a simulated serial line in virtual time, and on a pseudo-terminal in real
 * time. The fixture puts the link on one end of the "COM7" simulated line and a Tpeer on the other
 * end, which records every byte. An owner records the reports with their times, and a dispatcher
 * copies and releases each frame. Tests call connect, disconnect, setCarrier and sendData, advance
 * the loop, then compare the owner's codes, the peer's bytes and the captured log. The fixture's
 * member order matters: the sink, loop and line exist before the objects that use them.
 */
#include "link/Modem_resource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Log.h"
#include "core/Log_capture.h"
#include "link/Mlp_dispatcher_interface.h"
#include "sim/Pty_port.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource_posix.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Collects the link's reports to its owner with their virtual times.
class Tlink_owner : public Tsequence {
 public:
  explicit Tlink_owner(Tevent_loop_virtual& loop) : loop_(loop) {}
  struct Report {
    int64_t at;
    int code;
  };
  std::vector<Report> reports;
  // The time of each report lets tests check delays, as in the forty-second timeout test.
  void OnNotification(TeventResource*, uint8_t code) override { reports.push_back({loop_.now(), code}); }
  std::vector<int> codes() const {
    std::vector<int> c;
    for (const Report& r : reports) c.push_back(r.code);
    return c;
  }

 private:
  Tevent_loop_virtual& loop_;
};

// A dispatcher that keeps every frame the link hands up and counts MSG_SENT.
class Trecording_dispatcher : public Tmlp_dispatcher_interface {
 public:
  Tmodem_resource* link = nullptr;
  std::vector<Bytes> frames;
  int sent = 0;
  void setScrambling(bool) override {}
  void setScramblingKey(uint32_t) override {}
  void setLocalAddress(uint8_t) override {}
  void setLink(Tmlp_resource_interface*) override {}
  bool sendMessage(TeventResource*, const Tframe_record*) override { return false; }
  const Tframe_record* rxMessage() override { return link->rxFrame(); }
  void releaseRxMessage() override { link->releaseRxFrame(); }
  bool registerSocket(TeventResource*, uint8_t, int16_t) override { return false; }
  void unregisterSocket(TeventResource*, uint8_t, int16_t) override {}
  void setDefaultHandler(TeventResource*) override {}
  void clearDefaultHandler(TeventResource*) override {}
  // Copies the frame and releases it at once, as the link expects release before the notification
  // returns.
  void OnNotification(TeventResource*, uint8_t code) override {
    if (code == MLP_EVENT_MSG_ARRIVAL) {
      const Tframe_record* f = link->rxFrame();
      if (f != nullptr) frames.emplace_back(f->bytes.data(), f->bytes.data() + f->count);
      link->releaseRxFrame();
    } else if (code == MLP_EVENT_MSG_SENT) {
      ++sent;
    }
  }
};

// The far end of the cable: records what arrives, sends what it is told.
class Tpeer : public TeventResource {
 public:
  explicit Tpeer(std::unique_ptr<Tserial_worker> worker) : port(std::move(worker)) {
    port.attach(this);
    // The peer reads up to 256 bytes at a time and appends every chunk to received.
    port.setReadChunk(256);
  }
  void OnNotification(TeventResource*, uint8_t code) override {
    if (code == SERIAL_DATA_ARRIVAL) {
      received.insert(received.end(), port.rxData(), port.rxData() + port.rxLength());
      port.rxDone();
    }
  }
  std::string text() const { return std::string(received.begin(), received.end()); }
  Tserial_resource port;
  Bytes received;
};

class ModemResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulated worker is set before anything opens the port. Port "COM7" then reaches the
    // line of that name.
    link.serial().setWorker(std::make_unique<Tserial_resource_sim>());
    link.set("name", "modem");
    link.set("port", "COM7");
    link.set("baudrate", "38400");
    link.set("encapsulation", "mscp_wakeup");
    // 0x1FF turns on bits 0 to 8: the step traces (bit 8) and finishing traces (bit 1). Bit 9, the
    // raw byte traces, stays off.
    link.verbose = 0x1FF;
    link.attach(&owner);
    link.dispatcher = &dispatcher;
    link.maxFrameLength = 255;
    dispatcher.link = &link;
    peer.port.open("peer", 38400, 0, 8, false, 0, 1);
  }
  void TearDown() override { setLogSink(nullptr); }

  Tlog_capture sink;  // installed while the fixture exists
  Tevent_loop_virtual loop;
  Tserial_sim_line line{"COM7"};
  Tpeer peer{line.makeEnd(SIM_END_B)};
  Tmodem_resource link;
  Tlink_owner owner{loop};
  Trecording_dispatcher dispatcher;
};

TEST_F(ModemResourceTest, DirectLinkComesUpSendsAndReceivesFrames) {
  EXPECT_FALSE(link.connect());
  // 10 ms is enough for a direct link to go 0, 100, 110, 1000 and back to idle.
  loop.advance(10);
  EXPECT_EQ(owner.codes(), std::vector<int>{SEQUENCE_SUCCESS});
  EXPECT_TRUE(link.isConnected());
  EXPECT_EQ(link.currentState(), 0);
  EXPECT_TRUE(sink.has("modem : try COM port \"COM7\"@38400 opened"));

  Tframe_record frame;
  const uint8_t payload[] = {0x01, 0x24, 0x21};
  buildFrame(frame, 1, 0, 0x81, payload, sizeof payload);
  EXPECT_FALSE(link.sendFrame(&frame));
  loop.advance(100);
  EXPECT_EQ(dispatcher.sent, 1);
  // The expected wire bytes: wake-up 0xFF, start '$', each '$', '!' or '~' sent as '~' plus the
  // byte XOR 0x40, then '!'. The payload's 0x24 becomes '~' 0x64.
  Bytes wire{0xFF, '$'};
  for (size_t i = 0; i < frame.count; ++i) {
    const uint8_t b = frame.bytes[i];
    if (b == '$' || b == '!' || b == '~') {
      wire.push_back('~');
      wire.push_back(b ^ 0x40);
    } else {
      wire.push_back(b);
    }
  }
  wire.push_back('!');
  EXPECT_EQ(peer.received, wire);

  // The device answers; bytes before the start are ignored.
  Bytes answer{'x', 'y'};
  // The answer leaves out the wake-up byte and starts with stray bytes, which the decoder skips.
  answer.insert(answer.end(), wire.begin() + 1, wire.end());
  peer.port.sendData(answer.data(), answer.size());
  loop.advance(100);
  ASSERT_EQ(dispatcher.frames.size(), 1u);
  EXPECT_EQ(dispatcher.frames[0], Bytes(frame.bytes.begin(), frame.bytes.begin() + frame.count));
}

TEST_F(ModemResourceTest, FramesAreRefusedWhileTheLinkIsDown) {
  Tframe_record frame;
  buildFrame(frame, 1, 0, 0x81, nullptr, 0);
  // With the link down, frames are refused, and the peer's bytes below go to the modem text, not
  // the dispatcher.
  EXPECT_TRUE(link.sendFrame(&frame));
  EXPECT_TRUE(link.sendFrame(nullptr));
  const uint8_t bytes[] = {'$', 1, 2, '!'};
  peer.port.sendData(bytes, sizeof bytes);
  loop.advance(100);
  EXPECT_TRUE(dispatcher.frames.empty());
}

TEST_F(ModemResourceTest, OpenFailureEndsWithError) {
  // No simulated line is named COM99, so open fails and state 1002 reports SEQUENCE_ERROR.
  link.set("port", "COM99");
  link.connect();
  loop.advance(10);
  EXPECT_EQ(owner.codes(), std::vector<int>{SEQUENCE_ERROR});
  EXPECT_TRUE(sink.has("ERROR : modem : failed to open COM port \"COM99\"@38400"));
}

TEST_F(ModemResourceTest, DirectHangUpClosesAtOnceAndReportsDisconnected) {
  link.connect();
  loop.advance(10);
  owner.reports.clear();
  EXPECT_FALSE(link.disconnect());
  // State 500 goes straight to 900 and closes the port. The port's disconnection reports once,
  // then state 900 finishes with result_ 1005.
  loop.advance(10);
  EXPECT_FALSE(link.isConnected());
  // The port's own disconnection and the hang-up's end: 13 twice.
  EXPECT_EQ(owner.codes(), (std::vector<int>{MLP_SEQUENCE_DISCONNECTED, MLP_SEQUENCE_DISCONNECTED}));
}

TEST_F(ModemResourceTest, DisconnectOnAClosedLinkEndsThroughNothingToClose) {
  // Nothing is open, so state 900 ends at once through kNothingToClose with 1005.
  link.disconnect();
  loop.advance(10);
  EXPECT_EQ(owner.codes(), std::vector<int>{MLP_SEQUENCE_DISCONNECTED});
}

TEST_F(ModemResourceTest, ModemDialsAndConnectsOnCarrier) {
  link.set("modem", "true");
  link.set("tel_nbr", "0041215551234");
  link.connect();
  // By 500 ms the dial command is out and state 320 is waiting for the carrier.
  loop.advance(500);
  EXPECT_EQ(peer.text(), "ATDT0041215551234\r\n");
  EXPECT_TRUE(sink.has("modem : starting DIAL 0041215551234"));
  EXPECT_TRUE(owner.reports.empty());
  // Carrier on the link's end of the line moves state 320 to 1000.
  line.setCarrier(SIM_END_A, true);
  loop.runUntilIdle();
  EXPECT_EQ(owner.codes(), std::vector<int>{SEQUENCE_SUCCESS});
  EXPECT_TRUE(link.isConnected());
  EXPECT_TRUE(sink.has("modem : CONNECTED !"));
}

TEST_F(ModemResourceTest, ModemWithoutAnswerTimesOutAfterFortySecondsAndHangsUp) {
  link.set("modem", "true");
  link.set("answer", "true");
  link.connect();
  // The 40-second wait began at time 0, so one more millisecond makes it expire.
  loop.advance(39999);
  EXPECT_EQ(peer.text(), "ATA\r\n");
  EXPECT_TRUE(owner.reports.empty());
  loop.advance(1);
  EXPECT_TRUE(sink.has("ERROR : modem : Timeout (no answer)"));
  // Hang-up: 2.5 s guard, "+++", 2.5 s, "AT H0", up to 7 s, then the port closes.
  loop.advance(2499);
  EXPECT_EQ(peer.text(), "ATA\r\n");
  loop.advance(10);
  EXPECT_EQ(peer.text(), "ATA\r\n+++");
  loop.advance(2500);
  EXPECT_EQ(peer.text(), "ATA\r\n+++ATH0\r\n");
  loop.advance(6980);
  EXPECT_TRUE(owner.reports.empty());
  loop.advance(20);
  // The port's close reports MLP_SEQUENCE_DISCONNECTED first; then state 900 finishes with the
  // recorded 1002.
  EXPECT_EQ(owner.codes(), (std::vector<int>{MLP_SEQUENCE_DISCONNECTED, SEQUENCE_ERROR}));
  // 40000 + 2500 + 2500 + 7000 = 52000 ms.
  EXPECT_EQ(owner.reports.back().at, 40000 + 2500 + 2500 + 7000);
}

TEST_F(ModemResourceTest, CarrierAlreadyActiveFailsAfterTheHangUpPath) {
  // A call whose carrier never dropped: the modem ignored the hang-up.
  link.set("modem", "true");
  link.connect();
  loop.advance(100);
  line.setCarrier(SIM_END_A, true);
  loop.runUntilIdle();
  link.disconnect();
  // The carrier never drops, so the hang-up runs its full 12 seconds and the carrier stays on.
  loop.advance(2500 + 2500 + 7000 + 100);
  ASSERT_TRUE(link.carrier());
  owner.reports.clear();

  // State 300 finds the carrier on, posts an error and goes to 500 with result 1002.
  link.connect();
  loop.advance(10);
  EXPECT_TRUE(sink.has("ERROR : modem : CD already active"));
  // The hang-up path runs; the carrier drops during the guard time.
  loop.advance(1000);
  // During the 520 guard time, a carrier drop goes straight to 900.
  line.setCarrier(SIM_END_A, false);
  loop.advance(10);
  EXPECT_EQ(owner.codes(), (std::vector<int>{MLP_SEQUENCE_DISCONNECTED, SEQUENCE_ERROR}));
}

TEST_F(ModemResourceTest, ModemHangUpEndsWhenTheCarrierDrops) {
  link.set("modem", "true");
  link.connect();
  loop.advance(100);
  line.setCarrier(SIM_END_A, true);
  loop.runUntilIdle();
  owner.reports.clear();
  link.disconnect();
  // After 2.6 seconds the link is in state 530 and "+++" has been sent.
  loop.advance(2500 + 100);
  EXPECT_EQ(peer.text().substr(peer.text().size() - 3), "+++");
  line.setCarrier(SIM_END_A, false);
  loop.advance(10);
  EXPECT_EQ(owner.codes(), (std::vector<int>{MLP_SEQUENCE_DISCONNECTED, MLP_SEQUENCE_DISCONNECTED}));
}

TEST_F(ModemResourceTest, StopWhileWaitingForCarrierCancels) {
  link.set("modem", "true");
  link.connect();
  loop.advance(100);
  // The stop in state 320 goes to 500 with 1001. With no carrier, the full hang-up runs before
  // SEQUENCE_CANCELLED.
  link.requestStop(&owner);
  loop.advance(2500 + 2500 + 7000 + 100);
  ASSERT_FALSE(owner.reports.empty());
  EXPECT_EQ(owner.reports.back().code, SEQUENCE_CANCELLED);
}

TEST_F(ModemResourceTest, CarrierLostWhileIdleClosesTheLink) {
  link.set("modem", "true");
  link.connect();
  loop.advance(100);
  line.setCarrier(SIM_END_A, true);
  loop.runUntilIdle();
  owner.reports.clear();
  // Idle state 0 matches the carrier drop and goes to 900 with 1005. The port's own close adds the
  // first report.
  line.setCarrier(SIM_END_A, false);
  loop.advance(10);
  EXPECT_EQ(owner.codes(), (std::vector<int>{MLP_SEQUENCE_DISCONNECTED, MLP_SEQUENCE_DISCONNECTED}));
  EXPECT_FALSE(link.serial().isOpen());
}

// The port ending on its own (an adapter unplugged, an I/O error) takes the
// link down: the owner hears of it, the frame in flight is given back to the
// dispatcher (the port will never report it sent, and a dispatcher waiting
// for it would send nothing once the link is up again), no frame is taken
// any more, and the link can be brought up again.
TEST_F(ModemResourceTest, TransportLostWhileUpTakesTheLinkDown) {
  link.connect();
  loop.advance(10);
  ASSERT_TRUE(link.isConnected());
  owner.reports.clear();
  Tframe_record frame;
  const Bytes payload(40, 0x11);
  buildFrame(frame, 1, 0, 0x81, payload.data(), payload.size());
  ASSERT_FALSE(link.sendFrame(&frame));
  // The worker closes before the loop runs, so the frame just taken has not been reported sent.
  // The disconnection path reports it instead.
  link.serial().worker()->close();
  loop.advance(100);
  // State 0 does not match SERIAL_DISCONNECTED, so only OnNotification reports.
  EXPECT_EQ(owner.codes(), std::vector<int>{MLP_SEQUENCE_DISCONNECTED});
  EXPECT_EQ(dispatcher.sent, 1);
  EXPECT_FALSE(link.isConnected());
  EXPECT_TRUE(link.sendFrame(&frame));
  owner.reports.clear();
  EXPECT_FALSE(link.connect());
  loop.advance(10);
  EXPECT_EQ(owner.codes(), std::vector<int>{SEQUENCE_SUCCESS});
  EXPECT_TRUE(link.isConnected());
}

TEST_F(ModemResourceTest, ParametersAndTexts) {
  // A 32-character port name is rejected and clears the port.
  link.set("port", std::string(32, 'x').c_str());
  EXPECT_STREQ(link.get("port"), "");
  link.set("port", "COM3");
  // Parameter names match in any case.
  EXPECT_STREQ(link.get("PORT"), "COM3");
  link.set("modem", "TCP");
  EXPECT_EQ(link.kind(), Tmodem_resource::Tlink_kind::kTcp);
  link.set("modem", "maybe");
  // "maybe" is not a known kind, so the kind stays kTcp.
  EXPECT_EQ(link.kind(), Tmodem_resource::Tlink_kind::kTcp);
  link.set("encapsulation", "none");
  EXPECT_EQ(link.encapsulation(), Tencapsulation::kNone);
  EXPECT_STREQ(link.eventText(13), "MLP_SEQUENCE_DISCONNECTED");
  EXPECT_STREQ(link.eventText(10), "MLP_EVENT_MSG_ARRIVAL");
  EXPECT_STREQ(link.eventText(2), "SEQUENCE_ERROR");
}

// The link on a real port: the device writes into a pseudo-terminal whose
// other side the link opens, in real time.
TEST(ModemResourcePtyTest, ABurstOfFramesIsReceivedWholeAndUnframedReadsStayByteByByte) {
  struct Case {
    const char* what;
    const char* encapsulation;
    uint32_t verbose;  // bit 9 traces each received chunk
    uint32_t readChunk;
  };
  const Case cases[] = {
      {"framed", "mscp_wakeup", 0, SERIAL_MAX_SIZE},
      {"framed, traced", "mscp", 1u << 9, SERIAL_MAX_SIZE},
      {"unframed", "none", 1u << 9, 1},
  };
  // Frames of every length class, with escapes, back to back in one write.
  std::vector<Bytes> frames = {{0x00, 0x01, 0x21, 0x24, 0x7E}, Bytes(60, 0x24), Bytes(90, 0x55), {0xFF}};
  // The first 70 bytes become 0 to 69, which include '!' (0x21) and '$' (0x24) and so need
  // escapes.
  for (uint8_t i = 0; i < 70; ++i) frames[2][i] = i;
  Bytes burst;
  for (const Bytes& f : frames) {
    uint8_t encoded[LINK_MAX_ENCODED];
    // The burst is encoded once and used for both framed cases.
    const size_t n = encodeLinkFrame(f.data(), f.size(), Tencapsulation::kMscpWakeup, encoded, sizeof encoded);
    burst.insert(burst.end(), encoded, encoded + n);
  }
  // The burst must fit in one read, so it can arrive as a single chunk.
  ASSERT_LE(burst.size(), SERIAL_MAX_SIZE);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tlog_capture log;
    Tevent_loop_posix loop;
    Tpeer device(std::make_unique<Tpty_port>());
    ASSERT_EQ(device.port.open("pty", 115200, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
    const std::string slave = static_cast<Tpty_port*>(device.port.worker())->slavePath();

    Tmodem_resource link;
    Trecording_dispatcher dispatcher;
    dispatcher.link = &link;
    link.dispatcher = &dispatcher;
    link.maxFrameLength = 255;
    struct Towner : TeventResource {
      std::vector<int> codes;
      void OnNotification(TeventResource*, uint8_t code) override { codes.push_back(code); }
    } owner;
    link.attach(&owner);
    link.set("port", slave.c_str());
    link.set("baudrate", "115200");
    link.set("encapsulation", c.encapsulation);
    link.verbose = c.verbose;
    // The read chunk is already set by "encapsulation", before the port is opened.
    EXPECT_EQ(static_cast<Tserial_resource_posix*>(link.serial().worker())->readChunk(), c.readChunk);
    ASSERT_FALSE(link.connect());
    // In real time, the open is given up to 3 seconds.
    ASSERT_TRUE(loop.runUntil([&] { return !owner.codes.empty(); }, 3000));
    ASSERT_EQ(owner.codes.front(), SEQUENCE_SUCCESS);

    if (c.readChunk == 1) {
      // Unframed, every read is a frame: one byte each.
      ASSERT_FALSE(device.port.sendData(reinterpret_cast<const uint8_t*>("abc"), 3));
      ASSERT_TRUE(loop.runUntil([&] { return dispatcher.frames.size() >= 3; }, 3000));
      EXPECT_EQ(dispatcher.frames, (std::vector<Bytes>{{'a'}, {'b'}, {'c'}}));
    } else {
      ASSERT_FALSE(device.port.sendData(burst.data(), burst.size()));
      ASSERT_TRUE(loop.runUntil([&] { return dispatcher.frames.size() >= frames.size(); }, 3000));
      EXPECT_EQ(dispatcher.frames, frames);
      if (c.verbose != 0) {
        // One traced chunk per arrival: the burst came in one piece, or a few.
        int chunks = 0;
        for (const std::string& line : log.lines()) chunks += line.find("Tmodem_resource::OnRxData") != std::string::npos;
        EXPECT_GE(chunks, 1);
        // The limit of three leaves room for the terminal to split the burst into a few reads.
        EXPECT_LE(chunks, 3);
      }
    }
    link.serial().close();
    device.port.close();
    // The condition never holds, so the loop runs 20 ms and handles the close notifications before
    // the objects are destroyed.
    loop.runUntil([] { return false; }, 20);
  }
}

}  // namespace
