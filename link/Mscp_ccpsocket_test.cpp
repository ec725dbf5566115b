/*
 * These tests drive a Tmscp_ccpSocket through a fake link, an MLP dispatcher and a virtual event
 * loop, and check the frames the PC puts on the link and the events the owner receives. fromDevice
 * builds the device's frames, link.deliver feeds them in, and runUntilIdle lets the queued work
 * finish. Tstack wires link, dispatcher, socket and owner together, and each TEST_F gets a fresh
 * one. ticks calls OnTimer directly, while Tticker calls it from a one-second delay timer so
 * retransmission can be timed. The socket has a requester side, which sends requests and waits for
 * answers, and a responder side, which answers the device's own requests.
 */
#include "link/Mscp_ccpsocket.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"
#include "link/Ccp_format.h"
#include "link/Fake_link.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Mlp_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDevice = 1;   // the device's address
constexpr uint8_t kPort = MLP_PORT_SAP;
constexpr uint8_t kVarget = 0x54;

// A frame from the device to the PC on the socket's port.
Bytes fromDevice(uint8_t type, uint8_t number, const Bytes& arguments = {}, uint8_t source = kDevice) {
  // The layout is destination PC, source, a length byte counting type, number and arguments, then
  // port, type and number. For example, two arguments give a length byte of 4, and with the
  // checksum the frame is 9 bytes, the count checked in the first test.
  Bytes f{MLP_PC_ADDRESS, source, static_cast<uint8_t>(arguments.size() + 2), kPort, type, number};
  f.insert(f.end(), arguments.begin(), arguments.end());
  // The checksum covers every byte before it, so it must be appended last.
  f.push_back(mlpChecksum(f.data(), f.size()));
  return f;
}

// What the PC sent, reduced to (type, sequence number).
struct Tpacket {
  uint8_t type;
  uint8_t number;
  // The defaulted equality lets EXPECT_EQ compare whole vectors of packets.
  bool operator==(const Tpacket&) const = default;
};
// A failure message shows the type in hex and the number in decimal, then restores decimal output.
std::ostream& operator<<(std::ostream& os, const Tpacket& p) {
  return os << "{0x" << std::hex << int(p.type) << ", " << std::dec << int(p.number) << "}";
}

// The socket's owner: records the events, and may act on them.
class Towner : public TeventResource {
 public:
  void OnNotification(TeventResource*, uint8_t code) override {
    events.push_back(code);
    // The code is recorded before the callback runs, so a callback that sends a new request
    // already finds this event in the list.
    if (onEvent) onEvent(code);
  }
  std::vector<uint8_t> events;
  std::function<void(uint8_t)> onEvent;  // called after recording
};

// Calls the socket's tick every second of virtual time.
class Tticker : public TeventResource {
 public:
  explicit Tticker(Tmscp_ccpSocket& socket) : socket_(socket) {
    // The owner attaches before starting, so the first expiry after 1000 ms reaches
    // OnNotification.
    timer_.attach(this);
    timer_.start(1000);
  }
  void OnNotification(TeventResource* source, uint8_t code) override {
    // Only the own timer's success counts, so stray notifications cannot add ticks.
    if (source != &timer_ || code != SEQUENCE_SUCCESS) return;
    // The timer is restarted before OnTimer, so the one-second period keeps running whatever
    // OnTimer does.
    timer_.start(1000);
    socket_.OnTimer();
  }

 private:
  Tmscp_ccpSocket& socket_;
  Tdelay_resource timer_;
};

// The stack under test: a fake link, the dispatcher, the socket bound to the
// device's port, and its owner.
struct Tstack {
  Tstack() {
    link.autoSent = true;
    dispatcher.set("name", "dispatcher");
    dispatcher.setLink(&link);
    socket.set("name", "socket");
    socket.attach(&owner);
    // The socket is bound to kDevice on kPort, so frames from other sources are ignored, as the
    // tests with source 2 show.
    socket.bind(&dispatcher, kPort, kDevice);
  }

  // Sends a request of type VARGET with the given arguments.
  void request(const Bytes& arguments = {0x27}) {
    Tframe_record f;
    f.bytes[CCP_TYPE] = kVarget;
    // Arguments are copied from CCP_ARGUMENTS on. sendRequest gets only their count, and the type
    // byte is set just before.
    std::copy(arguments.begin(), arguments.end(), f.bytes.begin() + CCP_ARGUMENTS);
    socket.sendRequest(&f, arguments.size());
    // Draining the loop lets the queued sends reach link.sent before the caller inspects them.
    loop.runUntilIdle();
  }
  // The device's frame arrives.
  void answer(uint8_t type, uint8_t number, const Bytes& arguments = {}) {
    link.deliver(fromDevice(type, number, arguments));
    loop.runUntilIdle();
  }
  // Every frame sent so far, as (type, number).
  std::vector<Tpacket> packets() const {
    std::vector<Tpacket> out;
    // Each sent frame is reduced to its type and sequence byte. at() throws on a frame too short
    // to hold them.
    for (const Bytes& f : link.sent) out.push_back({f.at(CCP_TYPE), f.at(CCP_SEQUENCE)});
    return out;
  }
  // Needs at least one frame sent.
  Tpacket lastPacket() const { return packets().back(); }
  // Runs a request through its INIT exchange: afterwards the request is on
  // its way with the number after `init`.
  void requestAfterInit(const Bytes& arguments = {0x27}) {
    request(arguments);
    // On a fresh stack the INIT carries 20, and answering OK with that number makes the socket
    // send the waiting request with 21.
    answer(CCP_STATUS_OK, lastPacket().number);
  }
  // Lets n ticks pass.
  void ticks(int n) {
    // OnTimer is called n times without advancing virtual time, then the loop is drained once.
    for (int i = 0; i < n; ++i) socket.OnTimer();
    loop.runUntilIdle();
  }

  // Members are destroyed in reverse order, so the socket goes before the dispatcher and
  // unregisters while it still exists, and the loop outlives everything.
  Tevent_loop_virtual loop;
  Tfake_link link;
  Tmlp_dispatcher_resource dispatcher;
  Towner owner;
  Tmscp_ccpSocket socket;
};

// Each test gets its own Tstack through this fixture, so the sequence number starts again at 20.
class CcpSocketTest : public ::testing::Test, public Tstack {};

TEST_F(CcpSocketTest, SequenceNumbersWalkFromTwenty) {
  // Trace of the test: INIT goes out with 20, OK 20 sends VARGET 21, and OK 21 delivers the answer
  // and moves the number on to 22.
  EXPECT_EQ(socket.sequenceNumber(), 20);
  request({0x27});
  EXPECT_EQ(packets(), (std::vector<Tpacket>{{CCP_SEQ_INIT, 20}}));
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::WAIT_INIT_ACK);

  answer(CCP_STATUS_OK, 20);
  EXPECT_EQ(packets(), (std::vector<Tpacket>{{CCP_SEQ_INIT, 20}, {kVarget, 21}}));
  // The request frame is destination kDevice, source 0, length 3 (one argument plus type and
  // number), port, type, 21, argument 0x27 and the checksum over those 7 bytes.
  EXPECT_EQ(link.sent[1], (Bytes{kDevice, 0, 3, kPort, kVarget, 21, 0x27, mlpChecksum(link.sent[1].data(), 7)}));
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::WAIT_REQ_ACK);
  EXPECT_TRUE(owner.events.empty()) << "the INIT exchange is the socket's own";

  answer(CCP_STATUS_OK, 21, {0xAA, 0xBB});
  EXPECT_EQ(owner.events, std::vector<uint8_t>{CCPSOCKET_ANSWER_ARRIVAL});
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::BUSY);
  EXPECT_EQ(socket.sequenceNumber(), 22);
  // Answer data are the frame's arguments only, without header or checksum.
  EXPECT_EQ(Bytes(socket.answerData(), socket.answerData() + socket.answerLength()), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(socket.answerFrame().count, 9);
  EXPECT_EQ(socket.lastRequest().bytes[CCP_TYPE], kVarget) << "the owner reads the request it is answered for";
}

TEST_F(CcpSocketTest, AnswersThatDoNotMatchAreIgnoredAndRetransmissionGoesOn) {
  // After the first exchange the socket is READY, so the second request goes out at once with 22
  // and no INIT.
  requestAfterInit();
  answer(CCP_STATUS_OK, 21);
  socket.endAnswer();
  request();
  ASSERT_EQ(lastPacket(), (Tpacket{kVarget, 22}));

  struct Case {
    const char* what;
    Bytes frame;
  };
  // Each case misses in one way: 21 was already answered, 23 is ahead, and source 2 is not the
  // bound peer.
  const Case cases[] = {
      {"stale number", fromDevice(CCP_STATUS_OK, 21)},
      {"future number", fromDevice(CCP_STATUS_OK, 23)},
      {"another source", fromDevice(CCP_STATUS_OK, 22, {}, 2)},
  };
  for (const Case& c : cases) link.deliver(c.frame);
  loop.runUntilIdle();
  EXPECT_EQ(owner.events.size(), 1u) << "only the first exchange's answer";
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::WAIT_REQ_ACK);

  const size_t before = link.sent.size();
  // Three ticks bring exactly one retransmission of the unanswered request, with its number 22
  // unchanged.
  ticks(3);
  ASSERT_EQ(link.sent.size(), before + 1);
  EXPECT_EQ(lastPacket(), (Tpacket{kVarget, 22}));
  answer(CCP_STATUS_OK, 22);
  EXPECT_EQ(owner.events, (std::vector<uint8_t>{CCPSOCKET_ANSWER_ARRIVAL, CCPSOCKET_ANSWER_ARRIVAL}));
}

TEST_F(CcpSocketTest, RequestWhileBusyIsRejectedThenSentAtOnceAfterEndAnswer) {
  requestAfterInit();
  answer(CCP_STATUS_OK, 21, {0x01});
  ASSERT_EQ(socket.state(), Tmscp_ccpSocket::BUSY);
  const size_t before = link.sent.size();
  {
    // Bit 8 of verbose turns on error logging, and it is cleared again so later steps run quiet.
    socket.verbose = 1u << 8;
    Tlog_capture capture;
    request();
    EXPECT_TRUE(capture.has("ERROR : Tmscp_ccpSocket::sendRequest Rejected (4)"));
    socket.verbose = 0;
  }
  EXPECT_EQ(link.sent.size(), before);
  // Even a rejected request clears the previous answer's data.
  EXPECT_EQ(socket.answerLength(), 0) << "the answer data are emptied even by a rejected request";

  socket.endAnswer();
  // endAnswer releases BUSY to READY, and only from READY is a request sent at once.
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::READY);
  request();
  ASSERT_EQ(link.sent.size(), before + 1);
  EXPECT_EQ(lastPacket(), (Tpacket{kVarget, 22})) << "no new INIT from READY";
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::WAIT_REQ_ACK);
}

TEST_F(CcpSocketTest, PendingThenLateAnswerIsAcknowledgedAtOnceAndOnEveryRepeat) {
  // The late wait is set to 600 ticks, far beyond the 30 used below, so it cannot run out here.
  socket.setLateWait(600);
  requestAfterInit();
  answer(CCP_STATUS_PENDING, 21);
  EXPECT_EQ(owner.events, std::vector<uint8_t>{CCPSOCKET_PENDING_ARRIVAL});
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::REQUEST_MODE_WAIT_LATE);
  // PENDING keeps the number at 21. It only moves on to 22 once the late answer arrives.
  EXPECT_EQ(socket.sequenceNumber(), 21);

  const size_t before = link.sent.size();
  ticks(30);
  EXPECT_EQ(link.sent.size(), before) << "no retransmission while waiting for the late answer";
  answer(CCP_STATUS_PENDING, 21);  // repeated PENDING changes nothing
  EXPECT_EQ(owner.events.size(), 1u);

  answer(CCP_STATUS_OK, 21, {0x05});
  EXPECT_EQ(owner.events, (std::vector<uint8_t>{CCPSOCKET_PENDING_ARRIVAL, CCPSOCKET_ANSWER_ARRIVAL}));
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::BUSY);
  EXPECT_EQ(socket.sequenceNumber(), 22);
  ASSERT_EQ(link.sent.size(), before + 1);
  // The late answer is acknowledged with its own number 21, even though the socket's number has
  // already moved on to 22.
  EXPECT_EQ(lastPacket(), (Tpacket{CCP_LATE_ACKNOWLEDGE, 21}));

  answer(CCP_STATUS_OK, 21, {0x05});  // the device did not hear the acknowledge
  ASSERT_EQ(link.sent.size(), before + 2);
  EXPECT_EQ(lastPacket(), (Tpacket{CCP_LATE_ACKNOWLEDGE, 21}));
  EXPECT_EQ(owner.events.size(), 2u) << "a repeat is no new answer";

  // The next request ends the acknowledging.
  socket.endAnswer();
  request();
  EXPECT_EQ(lastPacket(), (Tpacket{kVarget, 22}));
  const size_t afterRequest = link.sent.size();
  // Once a new request is out, a repeat of the old late answer no longer draws an acknowledge.
  answer(CCP_STATUS_OK, 21, {0x05});
  EXPECT_EQ(link.sent.size(), afterRequest);
}

TEST_F(CcpSocketTest, LateAnswerIsAcknowledgedEvenWhenTheOwnerRequestsAgainAtOnce) {
  socket.setLateWait(600);
  // The owner requests again from inside the ANSWER_ARRIVAL notification, which is before the
  // socket has finished handling the late answer.
  owner.onEvent = [this](uint8_t code) {
    if (code != CCPSOCKET_ANSWER_ARRIVAL) return;
    socket.endAnswer();
    request({0x28});
  };
  requestAfterInit();
  answer(CCP_STATUS_PENDING, 21);
  answer(CCP_STATUS_OK, 21);
  const std::vector<Tpacket> all = packets();
  ASSERT_GE(all.size(), 2u);
  // The acknowledge for 21 still goes out, and it is sent just before the new request with 22.
  EXPECT_EQ(all[all.size() - 2], (Tpacket{CCP_LATE_ACKNOWLEDGE, 21}));
  EXPECT_EQ(all.back(), (Tpacket{kVarget, 22}));
}

TEST_F(CcpSocketTest, LateWaitRunsOut) {
  // With a late wait of 5, four ticks leave the socket waiting and the fifth closes it and raises
  // ACK_TIMEOUT.
  socket.setLateWait(5);
  requestAfterInit();
  answer(CCP_STATUS_PENDING, 21);
  ticks(4);
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::REQUEST_MODE_WAIT_LATE);
  ticks(1);
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::CLOSED);
  EXPECT_EQ(owner.events, (std::vector<uint8_t>{CCPSOCKET_PENDING_ARRIVAL, CCPSOCKET_ACK_TIMEOUT}));
}

TEST(CcpSocketPartsTest, MultiPartAnswers) {
  struct Case {
    const char* what;
    bool pending;                     // PENDING before the parts
    std::vector<Tpacket> nextFrames;  // NEXT frames expected
  };
  // Without PENDING, parts 21 and 22 draw NEXT 22 and NEXT 23. After PENDING, each NEXT repeats
  // the part's own number. Both paths end with number 24.
  const Case cases[] = {
      {"waiting for the request's answer: NEXT carries the advanced number", false, {{CCP_NEXT, 22}, {CCP_NEXT, 23}}},
      {"waiting for a late answer: NEXT carries the part's own number", true, {{CCP_NEXT, 21}, {CCP_NEXT, 22}}},
  };
  for (const Case& c : cases) {
    Tstack st;
    st.socket.setLateWait(600);
    st.requestAfterInit({});
    if (c.pending) st.answer(CCP_STATUS_PENDING, 21);
    const size_t before = st.link.sent.size();
    // Parts are appended in order, ab + c + de, so the owner reads "abcde".
    st.answer(CCP_PART_FIRST, 21, {'a', 'b'});
    st.answer(CCP_PART, 22, {'c'});
    st.answer(CCP_STATUS_OK, 23, {'d', 'e'});

    std::vector<Tpacket> nexts;
    for (size_t i = before; i < st.link.sent.size(); ++i) {
      if (st.link.sent[i][CCP_TYPE] == CCP_NEXT) nexts.push_back({CCP_NEXT, st.link.sent[i][CCP_SEQUENCE]});
    }
    EXPECT_EQ(nexts, c.nextFrames) << c.what;
    ASSERT_FALSE(st.owner.events.empty()) << c.what;
    EXPECT_EQ(st.owner.events.back(), CCPSOCKET_ANSWER_ARRIVAL) << c.what;
    EXPECT_EQ(std::string(st.socket.answerData(), st.socket.answerData() + st.socket.answerLength()), "abcde")
        << c.what;
    EXPECT_EQ(st.socket.sequenceNumber(), 24) << c.what;
    // A LATE_ACKNOWLEDGE with the final part's number 23 is sent only on the PENDING path.
    EXPECT_EQ(st.lastPacket() == (Tpacket{CCP_LATE_ACKNOWLEDGE, 23}), c.pending) << c.what;
  }
}

TEST_F(CcpSocketTest, LostNextIsRetransmittedAndFirstPartRestartsTheData) {
  requestAfterInit();
  answer(CCP_PART_FIRST, 21, {'x'});
  ASSERT_EQ(lastPacket(), (Tpacket{CCP_NEXT, 22}));
  // Three ticks resend the unanswered NEXT 22, just as they would resend a request.
  ticks(3);
  EXPECT_EQ(lastPacket(), (Tpacket{CCP_NEXT, 22})) << "the NEXT is what the tick resends";
  answer(CCP_PART_FIRST, 22, {'y'});  // the device starts over
  answer(CCP_STATUS_OK, 23, {'z'});
  // A second PART_FIRST drops the 'x' collected before, so only "yz" remains.
  EXPECT_EQ(std::string(socket.answerData(), socket.answerData() + socket.answerLength()), "yz");
}

TEST(CcpSocketTimingTest, RetransmissionsThenTimeout) {
  struct Case {
    const char* what;
    // A count of 0 leaves setRetransmitCount uncalled.
    uint8_t count;        // 0 = the default
    bool initAnswered;    // the request itself goes unanswered
    std::vector<int> at;  // seconds at which a frame is resent
    int timeoutAt;        // second of CCPSOCKET_ACK_TIMEOUT
  };
  const Case cases[] = {
      {"INIT unanswered, default count", 0, false, {3, 6, 9, 12}, 15},
      {"request unanswered, default count", 0, true, {3, 6, 9, 12}, 15},
      {"INIT unanswered, five", 5, false, {3, 6, 9, 12, 15}, 18},
      {"request unanswered, five", 5, true, {3, 6, 9, 12, 15}, 18},
  };
  for (const Case& c : cases) {
    Tstack st;
    // Trace: with the default count, frames are resent every three seconds (3, 6, 9, 12) and the
    // timeout comes at 15. A count of 5 adds a resend at 15 and moves the timeout to 18.
    if (c.count != 0) st.socket.setRetransmitCount(c.count);
    Tticker ticker(st.socket);
    st.request({});
    if (c.initAnswered) st.answer(CCP_STATUS_OK, 20);
    // first is the frame still waiting for its answer, either the INIT or, once that is answered,
    // the request, and each resend must match it byte for byte.
    const Bytes first = st.link.sent.back();
    std::vector<int> resent;
    int timeout = -1;
    for (int second = 1; second <= 25; ++second) {
      const size_t sent = st.link.sent.size();
      // Advancing virtual time by 1000 ms fires the Tticker once, which calls OnTimer once.
      st.loop.advance(1000);
      if (st.link.sent.size() > sent) {
        resent.push_back(second);
        EXPECT_EQ(st.link.sent.back(), first) << c.what << ": the same frame again";
      }
      // Only the first event is timed, and the test expects ACK_TIMEOUT to be the only event.
      if (timeout < 0 && !st.owner.events.empty()) timeout = second;
    }
    EXPECT_EQ(resent, c.at) << c.what;
    EXPECT_EQ(timeout, c.timeoutAt) << c.what;
    EXPECT_EQ(st.owner.events, std::vector<uint8_t>{CCPSOCKET_ACK_TIMEOUT}) << c.what;
    EXPECT_EQ(st.socket.state(), Tmscp_ccpSocket::CLOSED) << c.what;
  }
}

TEST_F(CcpSocketTest, ReadyFallsBackToClosedAfterElevenIdleTicks) {
  requestAfterInit();
  answer(CCP_STATUS_OK, 21);
  socket.endAnswer();
  // READY survives ten idle ticks and the eleventh drops it to CLOSED.
  ticks(10);
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::READY);
  ticks(1);
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::CLOSED);
  request();
  // Closing does not reset the number: the new INIT carries 22, the value left after the first
  // exchange.
  EXPECT_EQ(lastPacket(), (Tpacket{CCP_SEQ_INIT, 22})) << "a new INIT exchange, with the kept number";
}

TEST_F(CcpSocketTest, ResponderAnswersInitAndRepeatsItsAnswer) {
  struct Step {
    const char* what;
    Bytes frame;
    std::vector<Tpacket> sent;      // frames the socket sends for it
    std::vector<uint8_t> events;    // events to the owner
  };
  // Trace of the responder: INIT 50 opens it and is answered with 50, 51 is a new request for the
  // owner, and a repeated 51 resends the stored answer, still as OK 50. 53 skips a number and is
  // ignored, source 2 is ignored, and a repeated INIT 50 is answered again.
  const Step steps[] = {
      {"a request before INIT is ignored", fromDevice(0x30, 50), {}, {}},
      {"INIT is answered with its number", fromDevice(CCP_SEQ_INIT, 50), {{CCP_STATUS_OK, 50}}, {}},
      {"the next number is a new request", fromDevice(0x30, 51, {0x09}), {}, {CCPSOCKET_REQUEST_ARRIVAL}},
      {"the same number is answered again", fromDevice(0x30, 51, {0x09}), {{CCP_STATUS_OK, 50}}, {}},
      {"a number too far is ignored", fromDevice(0x30, 53), {}, {}},
      {"another source is ignored", fromDevice(0x30, 52, {}, 2), {}, {}},
      {"INIT from another source is ignored", fromDevice(CCP_SEQ_INIT, 70, {}, 2), {}, {}},
      {"a repeated INIT is answered again", fromDevice(CCP_SEQ_INIT, 50), {{CCP_STATUS_OK, 50}}, {}},
  };
  for (const Step& step : steps) {
    const size_t sent = link.sent.size();
    // Events are cleared for each step, so every step's expectation covers only what its own frame
    // caused.
    owner.events.clear();
    link.deliver(step.frame);
    loop.runUntilIdle();
    std::vector<Tpacket> got;
    for (size_t i = sent; i < link.sent.size(); ++i) got.push_back({link.sent[i][CCP_TYPE], link.sent[i][CCP_SEQUENCE]});
    EXPECT_EQ(got, step.sent) << step.what;
    EXPECT_EQ(owner.events, step.events) << step.what;
    for (size_t i = sent; i < link.sent.size(); ++i) {
      // Every reply goes back to the bound device on the socket's port.
      EXPECT_EQ(link.sent[i][MLP_DESTINATION], kDevice) << step.what;
      EXPECT_EQ(link.sent[i][MLP_PORT], kPort) << step.what;
    }
  }
  EXPECT_EQ(socket.responderState(), Tmscp_ccpSocket::RESPONDER_READY);
  EXPECT_EQ(socket.deviceRequest().bytes[CCP_ARGUMENTS], 0x09);
  // Answering the device does not touch the requester, which is never used in this test and stays
  // CLOSED.
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::CLOSED) << "the requester side is not involved";
}

TEST_F(CcpSocketTest, AnyPeerLearnsThePeerFromInit) {
  // A peer of -1 binds to any source. Until an INIT arrives the peer address reads 255.
  socket.bind(&dispatcher, kPort, -1);
  EXPECT_TRUE(socket.anyPeer());
  EXPECT_EQ(socket.peerAddress(), 255);
  link.deliver(fromDevice(CCP_SEQ_INIT, 7, {}, 9));
  loop.runUntilIdle();
  EXPECT_EQ(socket.peerAddress(), 9);
  ASSERT_FALSE(link.sent.empty());
  // The INIT from source 9 fixes the peer, so both the reply and later requests go to address 9.
  EXPECT_EQ(link.sent.back()[MLP_DESTINATION], 9);
  request();
  EXPECT_EQ(link.sent.back()[MLP_DESTINATION], 9);
}

TEST(CcpSocketCapacityTest, AnswerDataBeyondCapacityIsDroppedPartByPart) {
  // One PART_FIRST and eight PARTs of 248 bytes each are offered. Only eight fit, 1984 bytes,
  // because a ninth would make 2232.
  const Bytes big(Tmscp_ccpSocket::kMaxArguments, 0x5A);  // 248 bytes: 8 parts make 1984
  struct Case {
    const char* what;
    size_t finalArguments;
    size_t length;  // answer length afterwards
  };
  // From the two cases, a part is kept while the total stays below 2000: 1984 + 15 = 1999 is kept,
  // and 1984 + 16 = 2000 is dropped. The answer still arrives once.
  const Case cases[] = {
      {"a final part that stays below the capacity is kept", 15, 8 * 248 + 15},
      {"a final part that would reach the capacity is dropped", 16, 8 * 248},
  };
  for (const Case& c : cases) {
    Tstack st;
    st.requestAfterInit({});
    uint8_t number = 21;
    st.answer(CCP_PART_FIRST, number++, big);
    for (int i = 0; i < 8; ++i) st.answer(CCP_PART, number++, big);  // the 9th part no longer fits
    EXPECT_EQ(st.socket.answerLength(), 8 * 248) << c.what;
    st.answer(CCP_STATUS_OK, number, Bytes(c.finalArguments, 0x11));
    EXPECT_EQ(st.owner.events, std::vector<uint8_t>{CCPSOCKET_ANSWER_ARRIVAL}) << c.what;
    EXPECT_EQ(st.socket.answerLength(), c.length) << c.what;
    EXPECT_EQ(st.socket.answerData()[8 * 248 - 1], 0x5A) << c.what;
    if (c.length > 8 * 248) {
      EXPECT_EQ(st.socket.answerData()[c.length - 1], 0x11) << c.what;
    }
  }
}

TEST_F(CcpSocketTest, RequestTooLongForAFrameIsRejected) {
  Tframe_record f;
  f.bytes[CCP_TYPE] = kVarget;
  Tlog_capture capture;
  // One argument too many: nothing is sent, the socket stays CLOSED, and something is logged.
  socket.sendRequest(&f, Tmscp_ccpSocket::kMaxArguments + 1);
  loop.runUntilIdle();
  EXPECT_TRUE(link.sent.empty());
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::CLOSED);
  EXPECT_NE(capture.size(), 0u);
  socket.sendRequest(&f, Tmscp_ccpSocket::kMaxArguments);
  loop.runUntilIdle();
  answer(CCP_STATUS_OK, 20);
  ASSERT_EQ(link.sent.size(), 2u);
  // Exactly kMaxArguments fills a frame: 6 header bytes, 248 arguments and the checksum make 255,
  // the frame size checked here.
  EXPECT_EQ(link.sent[1].size(), MLP_MAX_FRAME);
}

// A dispatcher that hands the socket any frame record, checked or not.
class Tstub_dispatcher : public Tmlp_dispatcher_interface {
 public:
  void setScrambling(bool) override {}
  void setScramblingKey(uint32_t) override {}
  void setLocalAddress(uint8_t) override {}
  void setLink(Tmlp_resource_interface*) override {}
  // Every frame handed over is recorded, and a non-null frame makes the return false.
  bool sendMessage(TeventResource*, const Tframe_record* f) override {
    if (f) sent.emplace_back(f->bytes.begin(), f->bytes.begin() + f->count);
    return f == nullptr;
  }
  const Tframe_record* rxMessage() override { return current; }
  void releaseRxMessage() override { ++releases; }
  // Each registration is counted, and the call returns false.
  bool registerSocket(TeventResource*, uint8_t, int16_t) override {
    ++registrations;
    return false;
  }
  void unregisterSocket(TeventResource*, uint8_t, int16_t) override { --registrations; }
  void setDefaultHandler(TeventResource*) override {}
  void clearDefaultHandler(TeventResource*) override {}

  // The frame is visible through rxMessage only during the notification, and current is reset to
  // null afterwards.
  void hand(TeventResource& to, const Tframe_record& f) {
    current = &f;
    to.OnNotification(this, MLP_EVENT_MSG_ARRIVAL);
    current = nullptr;
  }

  const Tframe_record* current = nullptr;
  std::vector<Bytes> sent;
  int releases = 0;
  int registrations = 0;
};

// A stub dispatcher lets the socket see malformed records a real dispatcher would not pass on. The
// INIT exchange is answered by hand to reach WAIT_REQ_ACK first.
TEST(CcpSocketBoundsTest, FramesShorterThanTheirLengthByteAreIgnored) {
  Tevent_loop_virtual loop;
  Tstub_dispatcher d;
  Towner o;
  Tmscp_ccpSocket s;
  s.attach(&o);
  s.bind(&d, kPort, kDevice);
  Tframe_record request;
  request.bytes[CCP_TYPE] = kVarget;
  s.sendRequest(&request, 0);
  Tframe_record init;
  const Bytes initAnswer = fromDevice(CCP_STATUS_OK, 20);
  init.assign(initAnswer.data(), initAnswer.size());
  d.hand(s, init);
  ASSERT_EQ(s.state(), Tmscp_ccpSocket::WAIT_REQ_ACK);

  struct Case {
    const char* what;
    Bytes bytes;
  };
  // The length byte claims more bytes than the record holds, or fewer than type and number need,
  // or the record is too short for a complete header.
  const Case cases[] = {
      {"length byte claims 250 bytes", {0, kDevice, 250, kPort, CCP_STATUS_OK, 21, 0x00}},
      {"length byte claims one argument more", {0, kDevice, 3, kPort, CCP_STATUS_OK, 21, 0x00}},
      {"length byte below a type and a number", {0, kDevice, 1, kPort, CCP_STATUS_OK, 21, 0x00}},
      {"six bytes", {0, kDevice, 2, kPort, CCP_STATUS_OK, 21}},
      {"four bytes", {0, kDevice, 2, kPort}},
  };
  for (const Case& c : cases) {
    Tframe_record f;
    f.assign(c.bytes.data(), c.bytes.size());
    const int releases = d.releases;
    d.hand(s, f);
    // Malformed frames are still released, so rejecting one does not leave the dispatcher's
    // receive record held.
    EXPECT_EQ(d.releases, releases + 1) << c.what << ": released all the same";
    EXPECT_TRUE(o.events.empty()) << c.what;
    EXPECT_EQ(s.answerLength(), 0) << c.what;
    EXPECT_EQ(s.state(), Tmscp_ccpSocket::WAIT_REQ_ACK) << c.what;
  }
  // Requests from the device are checked the same way.
  const Bytes init2{0, kDevice, 200, kPort, CCP_SEQ_INIT, 5, 0x00};
  Tframe_record f;
  // An INIT whose length byte claims 200 bytes in a 7-byte record is not answered, and the
  // responder stays closed.
  f.assign(init2.data(), init2.size());
  const size_t sent = d.sent.size();
  d.hand(s, f);
  EXPECT_EQ(d.sent.size(), sent);
  EXPECT_EQ(s.responderState(), Tmscp_ccpSocket::RESPONDER_CLOSED);
}

TEST(CcpSocketBindTest, BindRegistersRebindMovesAndDestructionUnregisters) {
  Tevent_loop_virtual loop;
  Tfake_link link;
  Tmlp_dispatcher_resource d;
  d.setLink(&link);
  Tmlp_dispatcher_resource other;
  {
    Tmscp_ccpSocket s;
    s.bind(&d, MLP_PORT_GTP, kDevice);
    EXPECT_EQ(d.registrationCount(), 1u);
    // Rebinding on the same dispatcher replaces the old registration rather than adding a second
    // one.
    s.bind(&d, MLP_PORT_SAP, -1);
    EXPECT_EQ(d.registrationCount(), 1u) << "the old registration is removed";
    s.bind(&other, MLP_PORT_SAP, 3);
    EXPECT_EQ(d.registrationCount(), 0u);
    EXPECT_EQ(other.registrationCount(), 1u);
    // unbind drops the registration and clears the dispatcher pointer.
    s.unbind();
    EXPECT_EQ(other.registrationCount(), 0u);
    EXPECT_EQ(s.dispatcher(), nullptr);
    // Bound again just before scope ends, so destruction must do the unregistering.
    s.bind(&d, MLP_PORT_GTP, kDevice);
  }
  EXPECT_EQ(d.registrationCount(), 0u) << "a destroyed socket is no longer called";
  EXPECT_TRUE(link.deliver(fromDevice(CCP_STATUS_OK, 20)));
}

TEST(CcpSocketBindTest, RefusedRegistrationIsLogged) {
  Tevent_loop_virtual loop;
  Tmlp_dispatcher_resource d;
  Tmscp_ccpSocket first, second;
  second.set("name", "second");
  first.bind(&d, kPort, -1);
  Tlog_capture capture;
  // The any-peer registration on kPort already covers kDevice, so the second bind is refused and
  // logged under the socket's name.
  second.bind(&d, kPort, kDevice);
  EXPECT_TRUE(capture.has("ERROR : second : port 130 peer 1 is already registered"));
  EXPECT_EQ(d.registrationCount(), 1u);
}

TEST_F(CcpSocketTest, BindLeavesTheRequesterClosedAndKeepsTheNumber) {
  requestAfterInit();
  answer(CCP_STATUS_OK, 21);
  socket.endAnswer();
  // Rebinding while READY closes the requester, but the number 22 is kept for the next INIT.
  socket.bind(&dispatcher, kPort, kDevice);
  EXPECT_EQ(socket.state(), Tmscp_ccpSocket::CLOSED);
  request();
  EXPECT_EQ(lastPacket(), (Tpacket{CCP_SEQ_INIT, 22}));
}

TEST_F(CcpSocketTest, TracesAndTexts) {
  EXPECT_STREQ(socket.eventText(CCPSOCKET_ACK_TIMEOUT), "CCPSOCKET_ACK_TIMEOUT");
  EXPECT_STREQ(socket.eventText(CCPSOCKET_ANSWER_ARRIVAL), "CCPSOCKET_ANSWER_ARRIVAL");
  EXPECT_STREQ(socket.eventText(CCPSOCKET_REQUEST_ARRIVAL), "CCPSOCKET_REQUEST_ARRIVAL");
  EXPECT_STREQ(socket.eventText(CCPSOCKET_PENDING_ARRIVAL), "CCPSOCKET_PENDING_ARRIVAL");
  // An unknown code gives an empty text, not a null pointer.
  EXPECT_STREQ(socket.eventText(4), "");

  // Bits 3, 8, 9 and 10 of verbose enable the traces looked for below.
  socket.verbose = (1u << 3) | (1u << 8) | (1u << 9) | (1u << 10);
  Tlog_capture capture;
  request();
  EXPECT_TRUE(capture.has("[CLOSED       ] sendRequest(1)"));
  EXPECT_TRUE(capture.has("--->Send INIT"));
  ticks(3);
  EXPECT_TRUE(capture.has("socket [WAIT_INIT_ACK] OnTimer req_ret_tim=2, req_ret_cnt=4, request_init_timer = 0"));
  EXPECT_TRUE(capture.has("Re-Transmit"));
  answer(CCP_STATUS_OK, 20);
  EXPECT_TRUE(capture.has("socket [WAIT_INIT_ACK] OnAnsRx"));
  EXPECT_TRUE(capture.has("--->Send waiting request"));
  answer(CCP_PART_FIRST, 21, {1});
  EXPECT_TRUE(capture.has("--->Send next"));
  answer(CCP_STATUS_OK, 22);
  // State names are padded to a fixed width of 13 characters, the length of WAIT_INIT_ACK.
  EXPECT_STREQ(socket.stateName(), "BUSY         ");
  socket.endAnswer();
  EXPECT_STREQ(socket.stateName(), "READY        ");
  link.deliver(fromDevice(CCP_SEQ_INIT, 1));
  EXPECT_TRUE(capture.has("socket [READY        ] OnReqRx"));
  EXPECT_TRUE(capture.has("--->Seq INIT"));
  // A request with the same number 1 as the last one makes the responder resend its stored answer.
  link.deliver(fromDevice(0x30, 1));
  EXPECT_TRUE(capture.has("--->retransmit answer"));
}

}  // namespace
