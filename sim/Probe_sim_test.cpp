// The substitute probe seen from a bare PC end: every port, its memories and
// variables, the block transfer stream and the faults it can inject.
#include "sim/Probe_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Lib_time.h"
#include "data/Crc16.h"
#include "link/Ccp_format.h"
#include "sim/Device_tcp_listener.h"
#include "sim/Pc_probe.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"
#include "transport/Tcp_connection.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Both ends and the simulated line share this rate, and the stream test divides it by ten to get
// the byte rate: 8 data bits, no parity, plus start and stop bits.
constexpr uint32_t kBaud = 115200;

// Most significant byte first. For example, u32(3600) gives {0x00, 0x00, 0x0E, 0x10}, which is how
// addresses and variable values appear in requests and answers.
Bytes u32(uint32_t v) {
  return Bytes{static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
               static_cast<uint8_t>(v)};
}

// Joins the parts in the given order. This lets a request be written as a short header such as
// {VAR_ACQ_INTERVAL0, 0} followed by a u32 value.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Copies only the characters, with no terminating zero, so text("7315") is four bytes.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A frame from the device taken apart.
struct Tmessage {
  uint8_t port = 0;  // frame port
  Bytes payload;     // payload bytes

  // The defaulted comparison checks port and payload. Comparing vectors of messages therefore also
  // checks their order and count.
  bool operator==(const Tmessage& other) const = default;
};

class ProbeSimTest : public ::testing::Test {
 protected:
  // Each test starts from a default configuration. A test that needs other settings calls build
  // again, which replaces everything.
  ProbeSimTest() { build(Tprobe_sim_config()); }

  // The PC end and the probe are constructed with raw pointers to the ports, so they are reset
  // before the ports. The ports are reset before the line whose ends they wrap is replaced.
  void build(const Tprobe_sim_config& config) {
    pc.reset();
    probe.reset();
    devicePort.reset();
    pcPort.reset();
    // A fresh line per build keeps bytes and baud settings from an earlier build out of the new
    // one.
    line = std::make_unique<Tserial_sim_line>();
    line->setBaudrate(kBaud);
    pcPort = std::make_unique<Tserial_resource>(line->makeEnd(SIM_END_A));
    devicePort = std::make_unique<Tserial_resource>(line->makeEnd(SIM_END_B));
    pc = std::make_unique<Tpc_probe>(pcPort.get());
    probe = std::make_unique<Tprobe_sim>(config);
    probe->attachSerial(devicePort.get());
    // Both ports are opened with identical settings. runUntilIdle then lets the open settle before
    // any test sends.
    pcPort->open("pc", kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
    devicePort->open("probe", kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
    loop.runUntilIdle();
    // Restarting at 20 makes the first synchronise use 20 and the first request use 21, the same
    // numbers the TCP test writes by hand.
    number = 20;
  }

  // The virtual clock moves only here and in direct loop calls. The default 100 ms is enough for
  // one request and its answer at 115200 baud.
  void settle(int64_t ms = 100) { loop.advance(ms); }

  // Synchronises a request/answer port.
  void synchronise(uint8_t port) {
    // The init request carries the current number and no arguments. It must be answered OK with
    // that same number before later requests on the port are numbered from it.
    pc->sendCcp(port, CCP_SEQ_INIT, number);
    settle();
    ASSERT_EQ(pc->takePackets(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, number, {}}}));
  }
  // One request with the next number; returns the packets that came back,
  // their numbers checked against the request's and then cleared (so that
  // expectations need not know the number).
  std::vector<Tccp_packet> request(uint8_t port, uint8_t type, const Bytes& args, int64_t waitMs = 100) {
    // Pre-incrementing gives each request a new number. answers() then expects every packet that
    // came back to carry exactly that number.
    pc->sendCcp(port, type, ++number, args);
    settle(waitMs);
    return answers();
  }
  // The packets received so far, numbers checked and cleared.
  std::vector<Tccp_packet> answers() {
    // Taking the packets empties the PC end's store, so each call sees only what arrived since the
    // last one.
    std::vector<Tccp_packet> packets = pc->takePackets();
    for (Tccp_packet& p : packets) {
      // A wrong number is reported but the packet is still returned. Zeroing the number lets ok()
      // and fail(), which carry number 0, compare equal.
      EXPECT_EQ(p.number, number);
      p.number = 0;
    }
    return packets;
  }
  // The single answer to a request (type 0 when not exactly one came back).
  Tccp_packet answer(uint8_t port, uint8_t type, const Bytes& args) {
    const std::vector<Tccp_packet> packets = request(port, type, args);
    // No answer and duplicated answers both collapse into one default packet. Tests that must tell
    // these cases apart call request() and count the packets.
    return packets.size() == 1 ? packets[0] : Tccp_packet{};
  }
  // The number is 0 to match answers(), which clears the number of every packet it returns.
  static Tccp_packet ok(const Bytes& args = {}) { return {CCP_STATUS_OK, 0, args}; }
  static Tccp_packet fail() { return {CCP_STATUS_FAIL, 0, {}}; }

  // A plain message (not CCP) to the probe.
  void sendMessage(uint8_t port, const Bytes& payload) {
    Tframe_record frame;
    // The frame goes from the PC address to the default device address. Only the first frame.count
    // bytes of the record are the frame.
    buildFrame(frame, MLP_DEFAULT_DEVICE_ADDRESS, MLP_PC_ADDRESS, port, payload.data(), payload.size());
    pc->sendFrame(Bytes(frame.bytes.begin(), frame.bytes.begin() + frame.count));
  }
  // The frames received so far, taken apart (frames with a bad checksum
  // come out with port 0xFF).
  std::vector<Tmessage> messages() {
    std::vector<Tmessage> out;
    for (const Bytes& f : pc->frames) {
      Tmessage m;
      // Frames shorter than 5 bytes also come out as port 0xFF. The last byte is kept out of the
      // payload because it is the sum that mlpSumIsValid checks.
      if (f.size() >= 5 && mlpSumIsValid(f.data(), f.size())) {
        m.port = f[MLP_PORT];
        m.payload.assign(f.begin() + MLP_PAYLOAD, f.end() - 1);
      } else {
        m.port = 0xFF;
      }
      out.push_back(std::move(m));
    }
    // Clearing the stored frames makes each call return only the frames that arrived since the
    // previous call.
    pc->frames.clear();
    return out;
  }
  // The data message the probe should send for [address, address + n).
  Tmessage data(uint32_t address, uint32_t n) const {
    // The payload is the 4-byte start address followed by n bytes read back through flashByte. The
    // expectation therefore follows whatever flash content the probe holds, 0xFF included.
    Tmessage m{MLP_PORT_BTP, u32(address)};
    for (uint32_t i = 0; i < n; ++i) m.payload.push_back(probe->flashByte(address + i));
    return m;
  }

  // Declared first, so it is destroyed after the ports, PC end and probe that schedule work on it.
  Tevent_loop_virtual loop;
  std::unique_ptr<Tserial_sim_line> line;
  std::unique_ptr<Tserial_resource> pcPort;
  std::unique_ptr<Tserial_resource> devicePort;
  std::unique_ptr<Tpc_probe> pc;
  std::unique_ptr<Tprobe_sim> probe;
  uint8_t number = 20;
};

// Requests on the command port, in order, each with the answer it gets.
TEST_F(ProbeSimTest, CommandPortAnswers) {
  synchronise(MLP_PORT_GTP);
  struct Step {
    const char* what;   // names the step
    uint8_t type;       // request code
    Bytes args;         // request arguments
    bool accepted;      // CCP_STATUS_OK (else CCP_STATUS_FAIL)
    Bytes answer;       // answer arguments when accepted
  };
  // The steps share one probe and depend on order. "read it back" sees the interval just set, and
  // "system info follows" sees acquisitions switched off and the counters set. The EEPROM rows
  // show 2048 bytes with unwritten bytes reading 0xFF: after writing {1, 2, 3} at 0x100, a 4-byte
  // read returns 1, 2, 3, 0xFF. Address 2047 allows one byte but not two. A write whose count (5)
  // exceeds the bytes given (2) is refused.
  const std::vector<Step> steps{
      {"station id", 'T', {VAR_STATION_ID}, true, u32(12345678)},
      {"unknown variable", 'T', {99}, false, {}},
      {"empty VarGet", 'T', {}, false, {}},
      {"set interval", 'S', cat({{VAR_ACQ_INTERVAL0, 0}, u32(3600)}), true, {}},
      {"read it back", 'T', {VAR_ACQ_INTERVAL0}, true, u32(3600)},
      {"system info: numbers 1, enabled", 'T', {VAR_SYSTEM_INFO}, true, u32(0x10100004)},
      {"system info is read only", 'S', cat({{VAR_SYSTEM_INFO, 0}, u32(1)}), false, {}},
      {"acquisitions off", 'S', cat({{VAR_ACQ_ENABLE, 0}, u32(0)}), true, {}},
      {"counters", 'S', cat({{VAR_ACQ_COUNTER, 0}, u32(0x23)}), true, {}},
      {"system info follows", 'T', {VAR_SYSTEM_INFO}, true, u32(0x13100000)},
      {"short VarSet", 'S', {VAR_ACQ_ENABLE, 0, 1}, false, {}},
      {"EEPROM write", 'X', cat({u32(0x100), {3, 1, 2, 3}}), true, {}},
      {"EEPROM read", 'Z', cat({u32(0x100), {4}}), true, {1, 2, 3, 0xFF}},
      {"EEPROM last byte", 'Z', cat({u32(2047), {1}}), true, {0xFF}},
      {"EEPROM read past the end", 'Z', cat({u32(2047), {2}}), false, {}},
      {"EEPROM write past the end", 'X', cat({u32(2047), {2, 9, 9}}), false, {}},
      {"EEPROM write shorter than its count", 'X', cat({u32(0), {5, 1, 2}}), false, {}},
      {"EEPROM huge address", 'Z', cat({u32(0xFFFFFFFF), {1}}), false, {}},
      {"fast mode byte", '[', {2}, true, {0}},
      {"other control", '[', {8, 1, 2}, true, {}},
      {"empty control", '[', {}, false, {}},
      {"outputs", '\\', {1, 0, 1}, true, {}},
      {"MAC address", ']', {162}, true, text("70-B3-D5-E7-50-01")},
      {"unknown parameter", ']', {1}, false, {}},
      {"unknown request", 'Q', {}, false, {}},
  };
  for (const Step& step : steps) {
    // Labels any failure with the step's name, since all steps share one assertion.
    SCOPED_TRACE(step.what);
    const Tccp_packet got = answer(MLP_PORT_GTP, step.type, step.args);
    EXPECT_EQ(got, step.accepted ? ok(step.answer) : fail());
  }
  // 0x101 is the second byte of the {1, 2, 3} written at 0x100.
  EXPECT_EQ(probe->eeprom()[0x101], 2);
  // Each accepted control request records its first argument byte. The empty one is refused and
  // leaves no entry.
  EXPECT_EQ(probe->stats().controls, (std::vector<uint8_t>{2, 8}));
  ASSERT_EQ(probe->stats().outputs.size(), 1u);
  // Only the one outputs request was made, and it records its three argument bytes.
  EXPECT_EQ(probe->stats().outputs[0], (std::array<uint8_t, 3>{1, 0, 1}));
}

TEST_F(ProbeSimTest, TimeRunsOnTheProgramClockAndCanBeSet) {
  synchronise(MLP_PORT_GTP);
  // Read once, so the expected values are computed from it. Advancing the loop 10000 ms moves the
  // probe's time by 10 seconds, and after setting 1000000 another 5000 ms gives 1000005.
  const uint32_t now = nowUnix();
  EXPECT_EQ(answer(MLP_PORT_GTP, 'T', {VAR_TIME}), ok(u32(now)));
  loop.advance(10000);
  EXPECT_EQ(answer(MLP_PORT_GTP, 'T', {VAR_TIME}), ok(u32(now + 10)));
  EXPECT_EQ(answer(MLP_PORT_GTP, 'S', cat({{VAR_TIME, 0}, u32(1000000)})), ok());
  loop.advance(5000);
  EXPECT_EQ(probe->variable(VAR_TIME), 1000005u);
}

TEST_F(ProbeSimTest, AcquisitionAnswersLateAndAppendsRecords) {
  synchronise(MLP_PORT_GTP);
  // Kept so the test can check that the acquisition opens at the old value and that the value then
  // grows.
  const uint32_t before = probe->variable(VAR_MMS_PT);
  ASSERT_GT(before, 0u);
  // Control byte 66 is first answered with a pending status. The final OK, with the same request
  // number, arrives only after the acquisition time has passed, here within 2000 ms.
  EXPECT_EQ(request(MLP_PORT_GTP, '[', {66}), (std::vector<Tccp_packet>{{CCP_STATUS_PENDING, 0, {}}}));
  loop.advance(2000);
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{ok()}));
  const uint32_t after = probe->variable(VAR_MMS_PT);
  EXPECT_GT(after, before);
  EXPECT_EQ(probe->flashByte(before), 128);  // a time block opens the acquisition
  EXPECT_EQ(probe->variable(VAR_ACQ_LAST_BLOCK), before);
  EXPECT_EQ(probe->variable(VAR_ACQ_COUNTER), 1u);
  EXPECT_EQ(probe->stats().acquisitions, 1u);

  Tprobe_sim_config quick;
  // With no acquisition time, control byte 3 is answered OK directly. The counter starts again at
  // 1 because build made a new probe.
  quick.acquisitionMs = 0;
  build(quick);
  synchronise(MLP_PORT_GTP);
  EXPECT_EQ(answer(MLP_PORT_GTP, '[', {3}), ok());
  EXPECT_EQ(probe->stats().acquisitions, 1u);
}

TEST_F(ProbeSimTest, RefusingAndEepromReadbackCorruption) {
  synchronise(MLP_PORT_GTP);
  EXPECT_EQ(answer(MLP_PORT_GTP, 'X', cat({u32(0x200), {4, 10, 20, 30, 40}})), ok());
  // The corruption is consumed only by a read that covers 0x202. The 2-byte read from 0x200 leaves
  // it pending, the 4-byte read returns 30 ^ 0x80 = 158 at that place, and the next read and the
  // stored EEPROM both hold 30.
  probe->corruptEepromReadback(0x202, 0x80);
  EXPECT_EQ(answer(MLP_PORT_GTP, 'Z', cat({u32(0x200), {2}})), ok({10, 20}));  // not covered yet
  EXPECT_EQ(answer(MLP_PORT_GTP, 'Z', cat({u32(0x200), {4}})), ok({10, 20, 30 ^ 0x80, 40}));
  EXPECT_EQ(answer(MLP_PORT_GTP, 'Z', cat({u32(0x200), {4}})), ok({10, 20, 30, 40}));  // once only
  EXPECT_EQ(probe->eeprom()[0x202], 30);

  // Requests are refused on both ports while refusing. The init request is still answered OK,
  // since synchronise asserts that.
  probe->setRefusing(true);
  EXPECT_EQ(answer(MLP_PORT_GTP, 'T', {VAR_STATION_ID}), fail());
  synchronise(MLP_PORT_REDP);
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x91, {10}), fail());
  probe->setRefusing(false);
  // Once refusing is switched off, the same query on the programming port is answered again.
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x91, {10}), ok(u32(0x00010203)));
}

TEST_F(ProbeSimTest, LoginPingAndConsole) {
  struct Row {
    const char* what;  // names the row
    Bytes payload;     // message to port 32
    int status;        // expected "A" status, -1 = no answer
  };
  // The probe is built with its default PIN, 7315. Only four characters after '@' are compared:
  // "73159" is accepted, while "73" falls short and is refused. loggedIn follows the latest login.
  const std::vector<Row> rows{
      {"right PIN", cat({{'@'}, text("7315")}), 1},
      {"wrong PIN", cat({{'@'}, text("7316")}), 0},
      {"PIN cut short", cat({{'@'}, text("73")}), 0},
      {"only the first 4 characters count", cat({{'@'}, text("73159")}), 1},
      {"ping", text("PING"), -1},
      {"unknown letter", text("Q"), -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    sendMessage(MLP_PORT_PIPO, row.payload);
    settle();
    const std::vector<Tmessage> got = messages();
    if (row.status < 0) {
      EXPECT_TRUE(got.empty());
    } else {
      EXPECT_EQ(got, (std::vector<Tmessage>{{MLP_PORT_PIPO, {'A', static_cast<uint8_t>(row.status)}}}));
      EXPECT_EQ(probe->loggedIn(), row.status == 1);
    }
  }
  // Two logins are accepted (rows 1 and 4) and two refused (rows 2 and 3). The ping is counted
  // although unanswered, and the unknown letter is neither answered nor counted.
  EXPECT_EQ(probe->stats().pings, 1u);
  EXPECT_EQ(probe->stats().loginsAccepted, 2u);
  EXPECT_EQ(probe->stats().loginsRefused, 2u);

  // A 'C' console line on the basic I/O port is recorded and echoed back with an '@' prefix in
  // place of the 'C'.
  sendMessage(MLP_PORT_BASICIO, cat({{'C'}, text("AT+CSQ")}));
  settle();
  EXPECT_EQ(messages(), (std::vector<Tmessage>{{MLP_PORT_BASICIO, cat({{'@'}, text("AT+CSQ")})}}));
  EXPECT_EQ(probe->stats().console, std::vector<std::string>{"AT+CSQ"});

  // Device text goes out on port 32 with a 'P' prefix, and console lines go out on the basic I/O
  // port with '@'. The frames arrive in the order they were sent.
  probe->sendDeviceText("battery low");
  probe->sendConsoleLine("OK");
  settle();
  EXPECT_EQ(messages(), (std::vector<Tmessage>{{MLP_PORT_PIPO, cat({{'P'}, text("battery low")})},
                                               {MLP_PORT_BASICIO, cat({{'@'}, text("OK")})}}));

  Tprobe_sim_config config;
  config.pin = "42";
  build(config);
  // A two-character PIN is matched here by padding it with zero bytes to four characters.
  sendMessage(MLP_PORT_PIPO, Bytes{'@', '4', '2', 0, 0});
  settle();
  EXPECT_EQ(messages(), (std::vector<Tmessage>{{MLP_PORT_PIPO, {'A', 1}}}));
}

TEST_F(ProbeSimTest, BlockTransferStreamsTheFlashInOrder) {
  // The second u32 is a length, not an end: 600 bytes from 100 arrive as 246 + 246 + 108, ending
  // at 700. At most 246 data bytes fit in one message.
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(100), u32(600)}));
  settle(500);
  EXPECT_EQ(messages(), (std::vector<Tmessage>{data(100, 246), data(346, 246), data(592, 108)}));
  EXPECT_FALSE(probe->streaming());

  // Reverse order, an unreadable range and a one-shot drop.
  probe->setReverseStream(true);
  // 1000 bytes from 0 make messages at 0, 246, 492 and 738, plus a last one of 16 bytes at 984. In
  // reverse mode they are sent last first.
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(1000)}));
  settle(500);
  EXPECT_EQ(messages(), (std::vector<Tmessage>{data(984, 16), data(738, 246), data(492, 246), data(246, 246),
                                               data(0, 246)}));
  probe->setReverseStream(false);
  // Address 300 lies in the message at 246, which is then never sent. dropDataAt(0) removes the
  // message at 0 only once, so the first request yields just 492 and the repeat yields 0 and 492.
  probe->setUnreadable(300, 1);
  probe->dropDataAt(0);
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(738)}));
  settle(500);
  EXPECT_EQ(messages(), (std::vector<Tmessage>{data(492, 246)}));
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(738)}));
  settle(500);
  EXPECT_EQ(messages(), (std::vector<Tmessage>{data(0, 246), data(492, 246)}));
}

TEST_F(ProbeSimTest, ShuffledAndPausedStreams) {
  // Shuffled: every message of the request once, not in address order.
  probe->setShuffledStream(true);
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(10 * 246)}));
  settle(1000);
  std::vector<Tmessage> got = messages();
  const std::vector<Tmessage> unsorted = got;
  // Payloads start with the big-endian address, so sorting payloads as byte strings puts the
  // messages in address order.
  std::sort(got.begin(), got.end(), [](const Tmessage& a, const Tmessage& b) { return a.payload < b.payload; });
  std::vector<Tmessage> inOrder;
  for (uint32_t i = 0; i < 10; ++i) inOrder.push_back(data(i * 246, 246));
  EXPECT_EQ(got, inOrder);
  // The unsorted order must differ from address order, so a shuffle that happened to leave the
  // order unchanged would fail here.
  EXPECT_NE(unsorted, inOrder);
  probe->setShuffledStream(false);

  // Paused: each message waits its pause; a new request still lets the
  // message being prepared go out, then starts with a pause of its own.
  probe->setStreamPause(100);
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(492)}));
  // The first message waits its 100 ms pause: nothing by 90 ms, and it has arrived by 150 ms.
  settle(90);
  EXPECT_TRUE(messages().empty());
  settle(60);
  EXPECT_EQ(messages(), (std::vector<Tmessage>{data(0, 246)}));
  EXPECT_EQ(probe->stats().btpRequestsReplacing, 0u);
  // Sent while the message at 246 is in its pause. That message still goes out and the replacement
  // is counted; the 10 bytes at 2000 follow after a new pause.
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(2000), u32(10)}));  // while 246.. is being prepared
  settle(80);
  EXPECT_EQ(messages(), (std::vector<Tmessage>{data(246, 246)}));
  EXPECT_EQ(probe->stats().btpRequestsReplacing, 1u);
  settle(100);
  EXPECT_EQ(messages(), (std::vector<Tmessage>{data(2000, 10)}));
  EXPECT_FALSE(probe->streaming());
  // A stop drops the message being prepared.
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(246)}));
  settle(50);
  sendMessage(MLP_PORT_BTP, Bytes{'Z'});
  settle(500);
  EXPECT_TRUE(messages().empty());
  EXPECT_FALSE(probe->streaming());
}

TEST_F(ProbeSimTest, StopAndANewRequestEndTheStreamWithinAFewMessages) {
  // 60000 bytes is about 244 messages, so the stream is still running after 200 ms. Frames already
  // handed to the link keep arriving after the stop, and the test allows up to 4.
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(60000)}));
  settle(200);
  ASSERT_TRUE(probe->streaming());
  sendMessage(MLP_PORT_BTP, Bytes{'Z'});
  settle(50);
  EXPECT_FALSE(probe->streaming());
  const size_t atStop = messages().size();
  settle(2000);
  EXPECT_LE(messages().size(), 4u);  // what was already queued in the link
  EXPECT_GT(atStop, 0u);
  EXPECT_EQ(probe->stats().btpStops, 1u);

  // The second request replaces the first stream. The last frame is the new request's only
  // message, after which streaming ends.
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(60000)}));
  settle(200);
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(50000), u32(10)}));
  settle(2000);
  const std::vector<Tmessage> got = messages();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), data(50000, 10));
  EXPECT_FALSE(probe->streaming());
}

TEST_F(ProbeSimTest, StreamKeepsTheLineBusy) {
  // 40 messages of 246 bytes: the line is never idle between them.
  const uint32_t length = 40 * 246;
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(length)}));
  const int64_t start = loop.now();
  ASSERT_TRUE(loop.runUntil([this] { return pc->frames.size() == 40; }, 10000));
  const double seconds = static_cast<double>(loop.now() - start) / 1000.0;
  const double payloadRate = length / seconds;
  // Framing (9 bytes and escapes per 246) and the line's pacing of each send
  // in whole milliseconds take about a tenth; an idle gap of one poll
  // interval per message would take far more.
  EXPECT_GT(payloadRate, 0.85 * kBaud / 10);
}

TEST_F(ProbeSimTest, ProgrammingPort) {
  // 'l' writes the bytes after the address, and 'n' reads a count of bytes. 0x90 sets a value
  // chosen by its first byte, and 0x91 returns the CRC-16/Modbus of the range set by start and
  // length as a u32.
  synchronise(MLP_PORT_REDP);
  const Bytes block = text("0123456789ABCDEF");
  EXPECT_EQ(answer(MLP_PORT_REDP, 'l', cat({u32(0x5C00), block})), ok());
  EXPECT_EQ(answer(MLP_PORT_REDP, 'n', cat({u32(0x5C00), {16}})), ok(block));
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x90, cat({{Tprobe_sim::kRfuCrcStart}, u32(0x5C00)})), ok());
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x90, cat({{Tprobe_sim::kRfuCrcLength}, u32(16)})), ok());
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x91, {Tprobe_sim::kRfuCrcStart}),
            ok(u32(crc16Modbus(block.data(), block.size()))));
  // A range reaching past the memory counts erased bytes there.
  const uint32_t top = Tprobe_sim::kFirmwareSize - 2;
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x90, cat({{Tprobe_sim::kRfuCrcStart}, u32(top)})), ok());
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x90, cat({{Tprobe_sim::kRfuCrcLength}, u32(4)})), ok());
  const Bytes erased(4, 0xFF);
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x91, {Tprobe_sim::kRfuCrcStart}), ok(u32(crc16Modbus(erased.data(), 4))));
  // A query with a selector other than the CRC one is answered OK with zero.
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x91, {77}), ok(u32(0)));

  struct Row {
    const char* what;  // names the row
    uint8_t type;      // request
    Bytes args;        // arguments
  };
  // 53 bytes is refused for both write and read. A range crossing the end is refused for both, and
  // 0x90 needs a selector byte plus a full u32.
  const std::vector<Row> refused{
      {"write of 53 bytes", 'l', cat({u32(0), Bytes(53, 1)})},
      {"write past the end", 'l', cat({u32(top), Bytes(4, 1)})},
      {"read past the end", 'n', cat({u32(top), {4}})},
      {"read of 53 bytes", 'n', cat({u32(0), {53}})},
      {"short command", 0x90, {240, 0}},
      {"empty query", 0x91, {}},
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(answer(MLP_PORT_REDP, row.type, row.args), fail());
  }

  // The erase needs both commands with their values, in order.
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x90, cat({{241}, u32(39562)})), ok());
  EXPECT_EQ(answer(MLP_PORT_REDP, 'n', cat({u32(0x5C00), {4}})), ok(text("0123")));
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x90, cat({{240}, u32(48217)})), ok());
  EXPECT_EQ(answer(MLP_PORT_REDP, 0x90, cat({{241}, u32(39562)})), ok());
  EXPECT_EQ(answer(MLP_PORT_REDP, 'n', cat({u32(0x5C00), {4}})), ok(Bytes(4, 0xFF)));
  // Each 0x90 command is recorded as its selector and value, the latest last.
  EXPECT_EQ(probe->stats().rfuCommands.back(), (std::pair<uint8_t, uint32_t>{241, 39562}));
}

TEST_F(ProbeSimTest, FrameFaults) {
  synchronise(MLP_PORT_GTP);
  // A dropped answer is sent again when the PC repeats its request.
  probe->dropNext(1);
  EXPECT_TRUE(request(MLP_PORT_GTP, 'T', {VAR_STATION_ID}).empty());
  pc->sendCcp(MLP_PORT_GTP, 'T', number, {VAR_STATION_ID});
  settle();
  EXPECT_EQ(answers(), (std::vector<Tccp_packet>{ok(u32(12345678))}));

  // A request inside the 300 ms silence gets no answer, and one after it does. silence(0) stays
  // silent past 5000 ms until resume is called.
  probe->silence(300);
  EXPECT_TRUE(request(MLP_PORT_GTP, 'T', {VAR_STATION_ID}).empty());
  settle(300);
  EXPECT_EQ(answer(MLP_PORT_GTP, 'T', {VAR_STATION_ID}), ok(u32(12345678)));
  probe->silence(0);
  settle(5000);
  EXPECT_TRUE(request(MLP_PORT_GTP, 'T', {VAR_STATION_ID}).empty());
  probe->resume();
  EXPECT_EQ(answer(MLP_PORT_GTP, 'T', {VAR_STATION_ID}), ok(u32(12345678)));

  Tprobe_sim_faults faults;
  // With certain duplication, each answer arrives twice with the request's number, so request()
  // returns two packets.
  faults.duplicateProbability = 1.0;
  probe->setFaults(faults);
  EXPECT_EQ(request(MLP_PORT_GTP, 'T', {VAR_STATION_ID}).size(), 2u);
  faults = Tprobe_sim_faults();
  // With certain corruption, the single 10-byte data message arrives with a failing checksum and
  // comes out as port 0xFF with an empty payload.
  faults.corruptProbability = 1.0;
  probe->setFaults(faults);
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(10)}));
  settle();
  EXPECT_EQ(messages(), (std::vector<Tmessage>{{0xFF, {}}}));  // one bit flipped: the checksum fails
  faults = Tprobe_sim_faults();
  faults.dropProbability = 0.5;
  // A fixed seed makes the drops repeatable. Of 100 messages, between 30 and 70 must arrive, and
  // the drop count covers exactly the rest.
  faults.seed = 3;
  probe->setFaults(faults);
  const uint64_t droppedBefore = probe->stats().framesDropped;
  sendMessage(MLP_PORT_BTP, cat({{'A'}, u32(0), u32(100 * 246)}));
  settle(5000);
  const size_t arrived = messages().size();
  EXPECT_GT(arrived, 30u);
  EXPECT_LT(arrived, 70u);
  EXPECT_EQ(probe->stats().framesDropped - droppedBefore, 100u - arrived);
}

TEST_F(ProbeSimTest, VariablesAndFlashThroughTheApi) {
  // false from setVariable means accepted. Unknown variable 200 and read-only system info return
  // true and are left unchanged.
  EXPECT_FALSE(probe->setVariable(VAR_NEXT_DOWNLOAD_ADDRESS, 4096));
  EXPECT_EQ(probe->variable(VAR_NEXT_DOWNLOAD_ADDRESS), 4096u);
  EXPECT_TRUE(probe->setVariable(200, 1));
  EXPECT_TRUE(probe->setVariable(VAR_SYSTEM_INFO, 1));
  EXPECT_EQ(probe->variable(200), 0u);
  // writeEeprom follows the same convention. Two bytes at 2047 cross the end and are refused,
  // while two bytes at 2046 are written, putting 2 at 2047.
  EXPECT_TRUE(probe->writeEeprom(2047, {1, 2}));
  EXPECT_FALSE(probe->writeEeprom(2046, {1, 2}));
  EXPECT_EQ(probe->eeprom()[2047], 2);

  // The second argument becomes VAR_MMS_PT. Bytes past the content, up to 0xFFFFFFFF, read as
  // 0xFF.
  probe->setFlash({1, 2, 3}, 3);
  EXPECT_EQ(probe->variable(VAR_MMS_PT), 3u);
  EXPECT_EQ(probe->flashByte(2), 3);
  EXPECT_EQ(probe->flashByte(3), 0xFF);
  EXPECT_EQ(probe->flashByte(0xFFFFFFFF), 0xFF);

  Tprobe_sim_config config;
  config.stationId = 77;
  // With no flash content, VAR_MMS_PT starts at 0.
  config.flashContentSize = 0;
  build(config);
  EXPECT_EQ(probe->variable(VAR_STATION_ID), 77u);
  EXPECT_EQ(probe->variable(VAR_MMS_PT), 0u);
}

// Real time: the probe behind a loopback TCP listener.
TEST(ProbeSimTcpTest, AnswersOverTcp) {
  Tevent_loop_posix loop;
  Tprobe_sim probe;
  Tdevice_tcp_listener listener(probe.link());
  // Port 0 lets the system pick a free port, which localPort reports once the loop has run.
  ASSERT_EQ(listener.listen(0), 0u);
  ASSERT_TRUE(loop.runUntil([&] { return listener.localPort() != 0; }, 2000));
  Ttcp_connection connection;
  Tpc_probe pc(&connection);
  // connect reports success as false. The loop then runs until both the PC end and the listener
  // see the connection.
  ASSERT_FALSE(connection.connect("127.0.0.1", listener.localPort()));
  ASSERT_TRUE(loop.runUntil([&] { return connection.isConnected() && listener.pcConnected(); }, 5000));
  // Without the fixture, the numbers are written directly: 20 for the init and 21 for the request.
  // Both requests are sent before waiting.
  pc.sendCcp(MLP_PORT_GTP, CCP_SEQ_INIT, 20);
  pc.sendCcp(MLP_PORT_GTP, 'T', 21, {VAR_STATION_ID});
  ASSERT_TRUE(loop.runUntil([&] { return pc.frames.size() >= 2; }, 5000));
  EXPECT_EQ(pc.takePackets(), (std::vector<Tccp_packet>{{CCP_STATUS_OK, 20, {}}, {CCP_STATUS_OK, 21, u32(12345678)}}));
  connection.disconnect();
}

}  // namespace
