/*
 * Exercises the frame dispatcher from both sides of a fake link. Frames pushed in with
 * link.deliver travel through the dispatcher to registered Thandler objects. Frames given to
 * sendMessage appear in link.sent one at a time, and link.reportSent signals MSG_SENT before the
 * next one leaves. Each handler records the codes it is notified of and copies of the frames
 * delivered to it, so a test can check routing, event order and the link's release count together.
 * The checksum and the trace-line formatter are checked alongside, the formatter against
 * exact-size heap buffers.
 */
#include "link/Mlp_dispatcher_resource.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"
#include "link/Fake_link.h"
#include "link/Mlp_format.h"
#include "link/Mlp_tracer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bit 8 of dispatcher.verbose. With it set, the dispatcher logs frame traces and receive errors;
// with it clear, the tests expect no log lines at all.
constexpr uint32_t kFrameTraces = 1u << 8;

// A frame with its checksum appended (the length byte is taken as given).
Bytes sealed(Bytes body) {
  // The checksum covers every byte given, including a length byte that may be deliberately wrong.
  // This lets the size-error cases still pass the checksum and reach the length test.
  body.push_back(mlpChecksum(body.data(), body.size()));
  return body;
}

// A well-formed frame.
Bytes frame(uint8_t destination, uint8_t source, uint8_t port, const Bytes& payload) {
  // The header order is destination, source, length, port, and the length byte is the payload
  // size. For example, frame(0, 1, MLP_PORT_GTP, {0xF0, 0x14}) gives 00 01 02 81 F0 14 77, the
  // same bytes as the literal frame used elsewhere.
  Bytes body{destination, source, static_cast<uint8_t>(payload.size()), port};
  body.insert(body.end(), payload.begin(), payload.end());
  return sealed(body);
}

// Wraps raw bytes in a record for sendMessage; assign caps the copy at the record's 385-byte
// capacity.
Tframe_record record(const Bytes& bytes) {
  Tframe_record r;
  r.assign(bytes.data(), bytes.size());
  return r;
}

// A registered object: records its events and the frames delivered to it,
// and releases each frame unless told not to.
class Thandler : public TeventResource {
 public:
  explicit Thandler(Tmlp_dispatcher_interface& d) : dispatcher(d) {}
  // Notifications from any source other than its dispatcher are ignored. On arrival it copies
  // exactly count bytes of rxMessage(), or stores an empty vector when the dispatcher offers none.
  // It then releases the frame while still inside the delivery.
  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source != &dispatcher) return;
    codes.push_back(code);
    if (code != MLP_EVENT_MSG_ARRIVAL) return;
    const Tframe_record* f = dispatcher.rxMessage();
    received.push_back(f ? Bytes(f->bytes.begin(), f->bytes.begin() + f->count) : Bytes{});
    if (release) dispatcher.releaseRxMessage();
  }
  int count(uint8_t code) const {
    int n = 0;
    for (uint8_t c : codes) n += c == code;
    return n;
  }
  // Held by reference, so a handler must not outlive the dispatcher it was built with.
  Tmlp_dispatcher_interface& dispatcher;
  std::vector<uint8_t> codes;   // every event, in order
  std::vector<Bytes> received;  // frames delivered
  bool release = true;          // release delivered frames
};

// Members are built in declaration order and destroyed in reverse. The dispatcher, attached to
// link in the constructor, is therefore destroyed before the link it points to.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    // This name prefixes the dispatcher's log lines that the tests match, such as "ERROR :
    // dispatcher : check sum (B)".
    dispatcher.set("name", "dispatcher");
    dispatcher.setLink(&link);
  }
  Tevent_loop_virtual loop;
  Tfake_link link;
  Tmlp_dispatcher_resource dispatcher;
};

// The sum of 00 01 02 81 F0 14 is 392, which is 0x88 in 8 bits, and 0x88 XOR 0xFF is 0x77.
// Appending 0x77 makes the 8-bit sum 0xFF, so mlpChecksum over the whole frame gives 0 and
// mlpSumIsValid holds.
TEST(MlpChecksumTest, ExampleFrame) {
  const Bytes body{0x00, 0x01, 0x02, 0x81, 0xF0, 0x14};
  EXPECT_EQ(mlpChecksum(body.data(), body.size()), 0x77);
  const Bytes whole{0x00, 0x01, 0x02, 0x81, 0xF0, 0x14, 0x77};
  EXPECT_TRUE(mlpSumIsValid(whole.data(), whole.size()));
}

TEST_F(DispatcherTest, SetLinkAttachesBothWaysAndDetachesTheOldLink) {
  EXPECT_EQ(link.dispatcher, &dispatcher);
  // Attaching raises the link's maxFrameLength from its default of 32 to 255.
  EXPECT_EQ(link.maxFrameLength, 255);
  Tfake_link other;
  dispatcher.setLink(&other);
  EXPECT_EQ(link.dispatcher, nullptr) << "the old link must not keep calling us";
  EXPECT_EQ(other.dispatcher, &dispatcher);
  dispatcher.setLink(nullptr);
  EXPECT_EQ(other.dispatcher, nullptr);
}

TEST_F(DispatcherTest, DestroyingTheDispatcherDetachesItsLink) {
  Tfake_link own;
  {
    Tmlp_dispatcher_resource d;
    d.setLink(&own);
    ASSERT_EQ(own.dispatcher, &d);
  }
  EXPECT_EQ(own.dispatcher, nullptr);
  // The link is already detached here. The test passes as long as this call does not reach the
  // destroyed dispatcher; nothing else is checked.
  own.deliver(frame(0, 1, MLP_PORT_GTP, {0xF0, 0x14}));  // must not reach the dead dispatcher
}

TEST_F(DispatcherTest, ValidFrameReachesItsHandler) {
  Thandler h(dispatcher);
  // registerSocket returns false on success. Here it registers port GTP for source 1 only.
  ASSERT_FALSE(dispatcher.registerSocket(&h, MLP_PORT_GTP, 1));
  const Bytes f{0x00, 0x01, 0x02, 0x81, 0xF0, 0x14, 0x77};
  EXPECT_TRUE(link.deliver(f));
  EXPECT_EQ(h.received, std::vector<Bytes>{f});
  // A single release, made by the handler inside the delivery; the dispatcher adds none of its own
  // afterwards.
  EXPECT_EQ(link.releases, 1) << "released once, by the handler";
  EXPECT_EQ(dispatcher.rxMessage(), nullptr) << "no frame outside a delivery";
}

TEST_F(DispatcherTest, InvalidFramesAreDroppedWithTheirErrorLine) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* line;
  };
  // The size cases keep a valid checksum, so they reach the length test: a length byte of 0x03 or
  // 0x01 against two payload bytes, or 0xFA claiming 250. The short frames and the five-byte empty
  // frame are expected to give check sum (B), and the corrupted last byte (0x78 instead of 0x77)
  // check sum (A).
  const Case cases[] = {
      {"empty payload, correct checksum", sealed({0x00, 0x01, 0x00, 0x81}), "ERROR : dispatcher : check sum (B)"},
      {"three bytes", {0x00, 0x01, 0x02}, "ERROR : dispatcher : check sum (B)"},
      {"one byte", {0xFF}, "ERROR : dispatcher : check sum (B)"},
      {"bad checksum", {0x00, 0x01, 0x02, 0x81, 0xF0, 0x14, 0x78}, "ERROR : dispatcher : check sum (A)"},
      {"length claims more than the frame holds", sealed({0x00, 0x01, 0x03, 0x81, 0xF0, 0x14}), "ERROR : size error "},
      {"length claims the whole range", sealed({0x00, 0x01, 0xFA, 0x81, 0xF0, 0x14}), "ERROR : size error "},
      {"length claims less than the frame holds", sealed({0x00, 0x01, 0x01, 0x81, 0xF0, 0x14}),
       "ERROR : size error "},
  };
  Thandler h(dispatcher);
  Thandler fallback(dispatcher);
  dispatcher.registerSocket(&h, MLP_PORT_GTP, -1);
  dispatcher.setDefaultHandler(&fallback);
  for (const Case& c : cases) {
    // Each case runs once with traces on and once off. Either way the frame must be released
    // exactly once and must reach neither handler.
    for (uint32_t verbose : {kFrameTraces, 0u}) {
      dispatcher.verbose = verbose;
      Tlog_capture capture;
      const int releases = link.releases;
      EXPECT_TRUE(link.deliver(c.bytes)) << c.what << ": the dispatcher releases what nobody took";
      EXPECT_EQ(link.releases, releases + 1) << c.what;
      if (verbose) {
        EXPECT_TRUE(capture.has(c.line)) << c.what;
      } else {
        EXPECT_EQ(capture.size(), 0u) << c.what << ": silent without bit 8";
      }
    }
  }
  EXPECT_TRUE(h.received.empty());
  EXPECT_TRUE(fallback.received.empty());
}

TEST_F(DispatcherTest, ReceivedFrameIsTracedWithDumpAndDecodedLine) {
  Thandler h(dispatcher);
  dispatcher.registerSocket(&h, MLP_PORT_GTP, 1);
  dispatcher.verbose = kFrameTraces;
  Tlog_capture capture;
  link.deliver({0x00, 0x01, 0x02, 0x81, 0xF0, 0x14, 0x77});
  const std::vector<std::string> lines = capture.lines();
  // Four lines are expected: the receive banner, the hex dump, the decoded line and the
  // dispatcher's own note. The dump is compared only on its first 21 characters, seven bytes
  // written as "XX ".
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "#>mlpOnRx ----------");
  EXPECT_EQ(lines[1].substr(0, 21), "00 01 02 81 F0 14 77 ");
  EXPECT_EQ(lines[2], "1 -->> 0  [2], GTP, CCP_STATUS_OK (20)");
  EXPECT_EQ(lines[3], "dispatcher : process_rx, message added");
}

TEST_F(DispatcherTest, QueuedFramesLeaveInRegistrationOrderOnePerSent) {
  Thandler a(dispatcher), b(dispatcher), c(dispatcher);
  dispatcher.registerSocket(&a, MLP_PORT_PIPO, 1);
  dispatcher.registerSocket(&b, MLP_PORT_GTP, 1);
  dispatcher.registerSocket(&c, MLP_PORT_SAP, 1);
  const Tframe_record fb = record(frame(1, 0, MLP_PORT_GTP, {0x54, 1}));
  const Tframe_record fc = record(frame(1, 0, MLP_PORT_SAP, {0x41, 2}));
  const Tframe_record fcNewer = record(frame(1, 0, MLP_PORT_SAP, {0x41, 3}));
  const Tframe_record fa = record(frame(1, 0, MLP_PORT_PIPO, {'A', 1}));

  // A false return means accepted. The first frame goes to the link at once, and the dispatcher
  // stays busy until MSG_SENT arrives.
  EXPECT_FALSE(dispatcher.sendMessage(&b, &fb));
  EXPECT_TRUE(dispatcher.busy());
  EXPECT_FALSE(dispatcher.sendMessage(&c, &fc));
  // A second frame from the same registration overwrites the one waiting in its slot, so fc is
  // never sent.
  EXPECT_FALSE(dispatcher.sendMessage(&c, &fcNewer));  // replaces fc in its slot
  EXPECT_FALSE(dispatcher.sendMessage(&a, &fa));
  ASSERT_EQ(link.sent.size(), 1u) << "one frame in flight at a time";

  // Each reportSent notifies the sender of the frame in flight and starts the next queued frame.
  // The next frame is picked by registration order (a on PIPO, then c on SAP), not by the order
  // the frames were sent.
  link.reportSent();
  ASSERT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1], Bytes(fa.bytes.begin(), fa.bytes.begin() + fa.count)) << "registration order";
  EXPECT_EQ(b.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});

  link.reportSent();
  ASSERT_EQ(link.sent.size(), 3u);
  EXPECT_EQ(link.sent[2], Bytes(fcNewer.bytes.begin(), fcNewer.bytes.begin() + fcNewer.count));
  EXPECT_EQ(a.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});

  // Nothing is left queued, so no send follows and busy() turns false.
  link.reportSent();
  EXPECT_EQ(link.sent.size(), 3u);
  EXPECT_EQ(c.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});
  EXPECT_FALSE(dispatcher.busy());
}

// A peer of -1 accepts any source. After an any-peer registration, the table expects a second
// registration on the same port to be refused, and likewise a repeat of the same specific peer. A
// specific peer registered first keeps its source when an any-peer registration joins later, and
// the any-peer one then takes the remaining sources.
TEST_F(DispatcherTest, PeerRules) {
  struct Case {
    const char* what;
    int16_t first;   // peer of the first registration (handler 0)
    int16_t second;  // peer of the second registration (handler 1)
    bool secondRefused;
    int handlerOfSource1;  // -1 = nobody
    int handlerOfSource5;
  };
  const Case cases[] = {
      {"any peer first takes every source", -1, 1, true, 0, 0},
      {"specific peer first, then any peer", 1, -1, false, 0, 1},
      {"the same specific peer twice", 1, 1, true, 0, -1},
      {"any peer twice", -1, -1, true, 0, 0},
      {"two specific peers", 1, 5, false, 0, 1},
  };
  for (const Case& c : cases) {
    Tfake_link l;
    Tmlp_dispatcher_resource d;
    d.setLink(&l);
    Thandler h0(d), h1(d);
    EXPECT_FALSE(d.registerSocket(&h0, MLP_PORT_GTP, c.first)) << c.what;
    // registerSocket returns true when it refuses.
    EXPECT_EQ(d.registerSocket(&h1, MLP_PORT_GTP, c.second), c.secondRefused) << c.what;
    EXPECT_EQ(d.registrationCount(), c.secondRefused ? 1u : 2u) << c.what;
    l.deliver(frame(0, 1, MLP_PORT_GTP, {0xF0, 0x14}));
    l.deliver(frame(0, 5, MLP_PORT_GTP, {0xF0, 0x15}));
    Thandler* handlers[] = {&h0, &h1};
    for (int source : {1, 5}) {
      const int want = source == 1 ? c.handlerOfSource1 : c.handlerOfSource5;
      for (int i = 0; i < 2; ++i) {
        bool got = false;
        // Handlers are matched by the source byte of the frames they received. When want is -1, no
        // handler may have received that source.
        for (const Bytes& f : handlers[i]->received) got = got || f[MLP_SOURCE] == source;
        EXPECT_EQ(got, want == i) << c.what << ": source " << source << ", handler " << i;
      }
    }
  }
}

// Outgoing frames are matched to a registration by their destination byte. Destination 1 finds the
// peer-1 registration, and destination 7 falls to the any-peer one. The null sender shows the
// first argument plays no part in choosing who hears MSG_SENT.
TEST_F(DispatcherTest, OutgoingFramesUseTheDestinationForLookup) {
  Thandler specific(dispatcher), any(dispatcher);
  dispatcher.registerSocket(&specific, MLP_PORT_GTP, 1);
  dispatcher.registerSocket(&any, MLP_PORT_GTP, -1);
  const Tframe_record toOne = record(frame(1, 0, MLP_PORT_GTP, {0x54, 1}));
  const Tframe_record toSeven = record(frame(7, 0, MLP_PORT_GTP, {0x54, 1}));
  dispatcher.sendMessage(nullptr, &toOne);
  link.reportSent();
  dispatcher.sendMessage(nullptr, &toSeven);
  link.reportSent();
  EXPECT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(specific.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT}) << "sender argument is not used for routing";
  EXPECT_EQ(any.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});
}

TEST_F(DispatcherTest, ReRegistrationKeepsTheFirstHandler) {
  Thandler first(dispatcher), second(dispatcher);
  EXPECT_FALSE(dispatcher.registerSocket(&first, MLP_PORT_SAP, 1));
  // The second registration is refused with true, and frames keep going to the first handler.
  EXPECT_TRUE(dispatcher.registerSocket(&second, MLP_PORT_SAP, 1));
  link.deliver(frame(0, 1, MLP_PORT_SAP, {0xF0, 0x20}));
  EXPECT_EQ(first.received.size(), 1u);
  EXPECT_TRUE(second.received.empty());
  // Unregistering names the handler exactly: the second one has nothing to
  // remove.
  dispatcher.unregisterSocket(&second, MLP_PORT_SAP, 1);
  EXPECT_EQ(dispatcher.registrationCount(), 1u);
  dispatcher.unregisterSocket(&first, MLP_PORT_SAP, 1);
  EXPECT_EQ(dispatcher.registrationCount(), 0u);
}

// A frame reaches the registered handler only when its port, source and destination all fit. A
// different source, an unknown port or destination 7 sends it to the default handler instead.
TEST_F(DispatcherTest, DefaultHandlerTakesWhatNoRegistrationTakes) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool toRegistered;
  };
  const Case cases[] = {
      {"registered port and source", frame(0, 1, MLP_PORT_GTP, {0xF0, 1}), true},
      {"unknown port", frame(0, 1, 0x55, {0xF0, 1}), false},
      {"registered port, other source", frame(0, 2, MLP_PORT_GTP, {0xF0, 1}), false},
      {"another destination", frame(7, 1, MLP_PORT_GTP, {0xF0, 1}), false},
  };
  for (const Case& c : cases) {
    Thandler registered(dispatcher), fallback(dispatcher);
    dispatcher.registerSocket(&registered, MLP_PORT_GTP, 1);
    dispatcher.setDefaultHandler(&fallback);
    link.deliver(c.bytes);
    EXPECT_EQ(registered.received.size(), c.toRegistered ? 1u : 0u) << c.what;
    EXPECT_EQ(fallback.received.size(), c.toRegistered ? 0u : 1u) << c.what;

    // Without a default handler the dispatcher releases the frame itself.
    dispatcher.clearDefaultHandler(&fallback);
    EXPECT_EQ(dispatcher.defaultHandler(), nullptr);
    const int releases = link.releases;
    EXPECT_TRUE(link.deliver(c.bytes)) << c.what;
    EXPECT_EQ(link.releases, releases + 1) << c.what;
    // The second delivery leaves the fallback's count unchanged.
    EXPECT_EQ(fallback.received.size(), c.toRegistered ? 0u : 1u) << c.what;
    // Unregistering on each pass lets the next case register a fresh handler on the same port and
    // peer. Without it, that registration would be refused and arrivals would still point at the
    // destroyed handler.
    dispatcher.unregisterSocket(&registered, MLP_PORT_GTP, 1);
  }
}

TEST_F(DispatcherTest, ClearDefaultHandlerOnlyClearsItsOwnHandler) {
  Thandler fallback(dispatcher), other(dispatcher);
  dispatcher.setDefaultHandler(&fallback);
  // clearDefaultHandler names the handler to remove and leaves a different one in place.
  dispatcher.clearDefaultHandler(&other);
  EXPECT_EQ(dispatcher.defaultHandler(), &fallback);
}

TEST_F(DispatcherTest, OutgoingFrameWithoutRegistrationGoesToTheDefaultSlotOrIsDropped) {
  const Tframe_record f = record(frame(1, 0, 0x55, {0x01, 0x02}));
  dispatcher.verbose = kFrameTraces;
  {
    Tlog_capture capture;
    // Port 0x55 has no registration and there is no default handler. sendMessage still returns
    // false, but it logs a drop and sends nothing. The trace prints "-" for both the unknown port
    // and the unknown code.
    EXPECT_FALSE(dispatcher.sendMessage(nullptr, &f));
    EXPECT_TRUE(capture.has("dispatcher : sendMessage, message dropped"));
    EXPECT_TRUE(capture.has("#<mlpTx ----------"));
    EXPECT_TRUE(capture.has("1 <<-- 0  [2], -, - (2)"));
  }
  EXPECT_TRUE(link.sent.empty());

  Thandler fallback(dispatcher);
  dispatcher.setDefaultHandler(&fallback);
  EXPECT_FALSE(dispatcher.sendMessage(nullptr, &f));
  ASSERT_EQ(link.sent.size(), 1u);
  link.reportSent();
  EXPECT_EQ(fallback.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});
}

TEST_F(DispatcherTest, NullAndEmptyFrames) {
  Thandler h(dispatcher);
  dispatcher.registerSocket(&h, MLP_PORT_GTP, -1);
  // sendMessage returns true for the null frame only. The empty record and the two-byte stub
  // return false, yet neither is sent nor leaves the dispatcher busy.
  EXPECT_TRUE(dispatcher.sendMessage(&h, nullptr));
  Tframe_record empty;
  EXPECT_FALSE(dispatcher.sendMessage(&h, &empty));
  // A frame too short to hold its header cannot be routed.
  const Tframe_record stub = record({0x01, 0x00});
  EXPECT_FALSE(dispatcher.sendMessage(&h, &stub));
  EXPECT_TRUE(link.sent.empty());
  EXPECT_FALSE(dispatcher.busy());
}

TEST_F(DispatcherTest, RefusedFrameIsLostWithoutMsgSent) {
  Thandler h(dispatcher);
  dispatcher.registerSocket(&h, MLP_PORT_GTP, 1);
  const Tframe_record first = record(frame(1, 0, MLP_PORT_GTP, {0x54, 1}));
  const Tframe_record second = record(frame(1, 0, MLP_PORT_GTP, {0x54, 2}));
  // With refuse set, the fake link rejects sendFrame. The dispatcher then drops the frame, does
  // not keep it for a retry, and sends no MSG_SENT.
  link.refuse = true;
  dispatcher.sendMessage(&h, &first);
  EXPECT_EQ(link.refused, 1);
  EXPECT_FALSE(dispatcher.busy()) << "a refused frame leaves the dispatcher free";
  link.refuse = false;
  dispatcher.sendMessage(&h, &second);
  ASSERT_EQ(link.sent.size(), 1u) << "the refused frame is not sent again";
  // Byte 5 is the second payload byte, which is 2 only in the second frame.
  EXPECT_EQ(link.sent[0][5], 2);
  EXPECT_TRUE(h.codes.empty());
}

TEST_F(DispatcherTest, QueuedFrameOfAnUnregisteredHandlerIsDropped) {
  Thandler a(dispatcher), b(dispatcher);
  dispatcher.registerSocket(&a, MLP_PORT_GTP, 1);
  dispatcher.registerSocket(&b, MLP_PORT_SAP, 1);
  const Tframe_record fa = record(frame(1, 0, MLP_PORT_GTP, {0x54, 1}));
  const Tframe_record fb = record(frame(1, 0, MLP_PORT_SAP, {0x41, 1}));
  dispatcher.sendMessage(&a, &fa);
  dispatcher.sendMessage(&b, &fb);
  // Unregistering b empties its queue slot. The completion of a's frame therefore finds nothing
  // else to send, and b hears nothing.
  dispatcher.unregisterSocket(&b, MLP_PORT_SAP, 1);
  link.reportSent();
  EXPECT_EQ(link.sent.size(), 1u);
  EXPECT_TRUE(b.codes.empty());
}

TEST_F(DispatcherTest, HandlerGoneWhileItsFrameIsInFlightIsNotCalled) {
  Thandler stays(dispatcher);
  auto gone = std::make_unique<Thandler>(dispatcher);
  dispatcher.registerSocket(gone.get(), MLP_PORT_GTP, 1);
  const Tframe_record f = record(frame(1, 0, MLP_PORT_GTP, {0x54, 1}));
  dispatcher.sendMessage(gone.get(), &f);
  dispatcher.unregisterSocket(gone.get(), MLP_PORT_GTP, 1);
  // The handler is destroyed after losing its only registration but while its frame is still in
  // flight.
  gone.reset();
  link.reportSent();  // must not call the destroyed handler
  EXPECT_FALSE(dispatcher.busy());

  // A handler that keeps another registration still hears of its frame.
  dispatcher.registerSocket(&stays, MLP_PORT_GTP, 1);
  dispatcher.registerSocket(&stays, MLP_PORT_SAP, 1);
  dispatcher.sendMessage(&stays, &f);
  // Removing the GTP registration leaves the SAP one, so stays still receives MSG_SENT for the
  // frame in flight.
  dispatcher.unregisterSocket(&stays, MLP_PORT_GTP, 1);
  link.reportSent();
  EXPECT_EQ(stays.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});
}

TEST_F(DispatcherTest, HandlerMayAnswerFromInsideTheDelivery) {
  // A handler that sends a frame while handling an arrival: the link's
  // receive frame and the outgoing frame do not disturb each other.
  class Tanswering : public Thandler {
   public:
    using Thandler::Thandler;
    void OnNotification(TeventResource* source, uint8_t code) override {
      Thandler::OnNotification(source, code);
      // The base handler has already released the received frame; this send happens while the
      // link's delivery is still running.
      if (code == MLP_EVENT_MSG_ARRIVAL) dispatcher.sendMessage(this, &reply);
    }
    Tframe_record reply;
  };
  Tanswering h(dispatcher);
  h.reply = record(frame(1, 0, MLP_PORT_GTP, {0xF0, 9}));
  dispatcher.registerSocket(&h, MLP_PORT_GTP, 1);
  EXPECT_TRUE(link.deliver(frame(0, 1, MLP_PORT_GTP, {0x54, 9})));
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0], Bytes(h.reply.bytes.begin(), h.reply.bytes.begin() + h.reply.count));
  // The reply adds no second release of the received frame.
  EXPECT_EQ(link.releases, 1);
}

TEST_F(DispatcherTest, MsgSentReportedFromInsideSendFrameSendsEachFrameOnce) {
  // A link whose transport finishes at once and reports from inside
  // sendFrame.
  class Tinstant_link : public Tfake_link {
   public:
    bool sendFrame(const Tframe_record* f) override {
      const bool refused = Tfake_link::sendFrame(f);
      // Completing from inside sendFrame makes MSG_SENT reach the dispatcher before its own
      // sendMessage call has returned.
      if (!refused) reportSent();
      return refused;
    }
  };
  Tinstant_link instant;
  Tmlp_dispatcher_resource d;
  d.setLink(&instant);
  Thandler a(d), b(d);
  d.registerSocket(&a, MLP_PORT_GTP, 1);
  d.registerSocket(&b, MLP_PORT_SAP, 1);
  const Tframe_record fa = record(frame(1, 0, MLP_PORT_GTP, {0x54, 1}));
  const Tframe_record fb = record(frame(1, 0, MLP_PORT_SAP, {0x41, 1}));
  d.sendMessage(&a, &fa);
  d.sendMessage(&b, &fb);
  // Exactly two sends: the nested completions must not resend a frame or skip the queued one.
  EXPECT_EQ(instant.sent.size(), 2u);
  EXPECT_EQ(a.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});
  EXPECT_EQ(b.codes, std::vector<uint8_t>{MLP_EVENT_MSG_SENT});
  EXPECT_FALSE(d.busy());
}

// The decoded line of the traces.
TEST(MlpTracerTest, Lines) {
  struct Case {
    const char* what;
    Bytes bytes;
    const char* line;
  };
  // The line runs: addresses, arrow, [L], port name, code name, then payload byte 1 in decimal in
  // parentheses. With destination 0 it prints "source -->> 0"; otherwise it prints "destination
  // <<-- source", even for equal addresses. "-" marks an unknown name and "(-)" a missing second
  // payload byte. L is printed as claimed, even when it goes past the frame.
  const Case cases[] = {
      {"device to PC", {0x00, 0x01, 0x02, 0x81, 0xF0, 0x14, 0x77}, "1 -->> 0  [2], GTP, CCP_STATUS_OK (20)"},
      {"PC to device", frame(1, 0, MLP_PORT_SAP, {0x41, 0x15}), "1 <<-- 0  [2], SAP, ACQ (21)"},
      {"equal addresses", frame(3, 3, MLP_PORT_SAP, {0xF7, 0x01}), "3 <<-- 3  [2], SAP, CCP_PART (1)"},
      {"NEXT is only named on SAP", frame(1, 0, MLP_PORT_GTP, {0xF5, 0x16}), "1 <<-- 0  [2], GTP, - (22)"},
      {"REDP uses the EDP names", frame(1, 0, MLP_PORT_REDP, {0x40, 0x02}), "1 <<-- 0  [2], REDP, EDP_RESULT (2)"},
      {"BASICIO", frame(0, 1, MLP_PORT_BASICIO, {0x40, 'x'}), "1 -->> 0  [2], BASICIO, BASICIO_STRINGOUT (120)"},
      {"BTP", frame(1, 0, MLP_PORT_BTP, {0x5A, 0x00}), "1 <<-- 0  [2], BTP, BTP_STOP (0)"},
      {"unknown port and code", frame(0, 9, 0x55, {0x33, 0x07}), "9 -->> 0  [2], -, - (7)"},
      {"PIPO access granted", frame(0, 1, MLP_PORT_PIPO, {'A', 1, 3, 4}),
       "1 -->> 0  [4], PIPO, Status : Access:granted 3 4 (1)"},
      {"PIPO access denied", frame(0, 1, MLP_PORT_PIPO, {'A', 0, 0, 200}),
       "1 -->> 0  [4], PIPO, Status : Access:denied 0 200 (0)"},
      {"PIPO challenge", frame(0, 1, MLP_PORT_PIPO, {'H', 5, 0x12, 0x34, 0xAB, 0xCD}),
       "1 -->> 0  [6], PIPO, PIPO_CHALLENGE, challenge=x1234ABCD, validity=5 (5)"},
      {"PIPO variable", frame(0, 1, MLP_PORT_PIPO, {'K', 7, 0x3F, 0x80, 0x00, 0x00}),
       "1 -->> 0  [6], PIPO, PIPO_VAR, VAR_NUM=7, value=1065353216, value=1.000000 (7)"},
      {"PIPO text", frame(0, 1, MLP_PORT_PIPO, {'P', 'h', 'e', 'l', 'l', 'o'}), "1 -->> 0  [6], PIPO, Phello (104)"},
      {"PIPO other code", frame(0, 1, MLP_PORT_PIPO, {'Z', 1}), "1 -->> 0  [2], PIPO, - (1)"},
      {"empty payload", frame(0, 1, MLP_PORT_GTP, {}), "1 -->> 0  [0], GTP, - (-)"},
      {"one payload byte", frame(0, 1, MLP_PORT_GTP, {0xF0}), "1 -->> 0  [1], GTP, CCP_STATUS_OK (-)"},
      {"length beyond the frame", {0x00, 0x01, 0xFA, 0x81, 0xF0}, "1 -->> 0  [250], GTP, CCP_STATUS_OK (-)"},
      {"PIPO variable cut short", {0x00, 0x01, 0x06, 0x20, 'K', 7, 0x3F}, "1 -->> 0  [6], PIPO, - (7)"},
      {"PIPO status cut short", {0x00, 0x01, 0x04, 0x20, 'A', 1}, "1 -->> 0  [4], PIPO, - (1)"},
      {"PIPO text cut at the frame's end", {0x00, 0x01, 0x09, 0x20, 'P', 'a', 'b'}, "1 -->> 0  [9], PIPO, Pab (97)"},
      {"no header", {0x00, 0x01, 0x02}, "short frame (3 bytes)"},
      {"nothing", {}, "short frame (0 bytes)"},
  };
  for (const Case& c : cases) {
    // An exact-size heap copy: reading past the count would be caught.
    auto exact = std::make_unique<uint8_t[]>(c.bytes.size() + (c.bytes.empty() ? 1 : 0));
    std::copy(c.bytes.begin(), c.bytes.end(), exact.get());
    Tmy_string line;
    // Empty input is passed as a null pointer, so the zero-count path is reached with no buffer at
    // all.
    mlpTraceLine(line, c.bytes.empty() ? nullptr : exact.get(), c.bytes.size());
    EXPECT_EQ(std::string(line.c_str()), c.line) << c.what;
  }
}

TEST(MlpTracerTest, NeverReadsPastTheCount) {
  // Every prefix of frames whose fields reach far: each decoded from an
  // exact-size buffer.
  const Bytes frames[] = {
      frame(0, 1, MLP_PORT_PIPO, {'K', 7, 0x3F, 0x80, 0x00, 0x00}),
      frame(0, 1, MLP_PORT_PIPO, {'H', 5, 0x12, 0x34, 0xAB, 0xCD}),
      frame(0, 1, MLP_PORT_PIPO, {'A', 1, 3, 4}),
      frame(0, 1, MLP_PORT_PIPO, {'P', 'x', 'y'}),
      frame(0, 1, MLP_PORT_SAP, {0xF6, 0x01, 0x02}),
  };
  for (const Bytes& f : frames) {
    for (size_t n = 1; n <= f.size(); ++n) {
      auto exact = std::make_unique<uint8_t[]>(n);
      std::copy(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(n), exact.get());
      Tmy_string line;
      mlpTraceLine(line, exact.get(), n);
      // Only a non-empty line is checked. Per the table above, prefixes shorter than four bytes
      // give the "short frame" line.
      EXPECT_GT(line.length(), 0u);
    }
  }
}

}  // namespace
