/*
 * Exercises the simulated null-modem line through the same Tserial_resource front end that other
 * code uses. A Tprobe owns one end's port and records every notification with its program-clock
 * time. Unless told to hold, it releases each received buffer at once so the next waiting bytes
 * can arrive. Most tests run under Tevent_loop_virtual, where advance() moves time in exact
 * milliseconds, so expected times follow directly from the line's ceil((k + 1) * 10000 / baud)
 * rule; one test repeats the pacing on the real-time POSIX loop. Tables of cases build a fresh
 * line and probes per case, so counters, faults and carriers cannot carry over between cases.
 */
#include "sim/Serial_resource_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"

namespace {

// One end's consumer: owns a Tserial_resource and records what it is told.
class Tprobe final : public TeventResource {
 public:
  struct Tevent {
    uint8_t code;
    int64_t atMs;
  };

  // Attaching in the constructor and detaching in the destructor keeps the port from notifying a
  // probe that no longer exists; the worker becomes the Tserial_resource's to own.
  explicit Tprobe(std::unique_ptr<Tserial_worker> worker) : port(std::move(worker)) { port.attach(this); }
  ~Tprobe() override { port.detach(this); }

  // Opens with 8 data bits, no parity, 1 stop bit and no flow control. The default name matters
  // only to workers made without a line, which look it up; workers from makeEnd() ignore it, but
  // it must not be null.
  uint32_t open(uint32_t baud = 9600, bool watch = false, const char* name = "sim") {
    return port.open(name, baud, SERIAL_PARITY_NONE, 8, watch, SERIAL_FLOW_NONE, 1);
  }

  // Events from any other source are ignored. On an arrival the bytes are copied out before
  // rxDone(), because after the release the line may move the next waiting chunk into the same
  // buffer.
  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source != &port) return;
    events.push_back({code, programClock().monotonicMs()});
    if (code == SERIAL_DATA_ARRIVAL) {
      chunks.push_back(port.rxLength());
      received.insert(received.end(), port.rxData(), port.rxData() + port.rxLength());
      lastArrivalMs = programClock().monotonicMs();
      // With hold set, the buffer stays in the consumer's hands, so the line moves nothing more
      // and further bytes pile up in waiting().
      if (!hold) port.rxDone();
    }
  }

  size_t count(uint8_t code) const {
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const Tevent& e) { return e.code == code; }));
  }
  // Time of the last event with code; -1 when none.
  int64_t lastTime(uint8_t code) const {
    int64_t t = -1;
    for (const Tevent& e : events) {
      // A later match overwrites an earlier one, so the time of the last event with the code is
      // kept.
      if (e.code == code) t = e.atMs;
    }
    return t;
  }
  std::vector<uint8_t> codes() const {
    std::vector<uint8_t> out;
    for (const Tevent& e : events) out.push_back(e.code);
    return out;
  }

  Tserial_resource port;            // the end under test
  bool hold = false;                // keep received buffers (no rxDone)
  std::vector<Tevent> events;       // every event, in order
  std::vector<uint8_t> received;    // bytes of every arrival
  std::vector<size_t> chunks;       // length of each arrival
  int64_t lastArrivalMs = -1;       // time of the last arrival
};

// Bytes first, first + 1, and so on; the cast wraps modulo 256, so pattern(300) repeats after 256
// bytes.
std::vector<uint8_t> pattern(size_t n, uint8_t first = 0) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(first + i);
  return bytes;
}

class SerialSimLineTest : public ::testing::Test {
 protected:
  // Opens both ends, lets the SERIAL_CONNECTED events be delivered, then forgets them so each test
  // sees only the events it causes.
  void openBoth(uint32_t baud = 9600, bool watchA = false, bool watchB = false) {
    ASSERT_EQ(a.open(baud, watchA), 0u);
    ASSERT_EQ(b.open(baud, watchB), 0u);
    loop.runUntilIdle();
    a.events.clear();
    b.events.clear();
  }
  bool send(Tprobe& from, const std::vector<uint8_t>& bytes) {
    return from.port.sendData(bytes.data(), bytes.size());
  }

  // Declared first, so the loop is installed before the line creates its timers and is destroyed
  // after the line and probes that use it.
  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  // Both probes hold the line's ends for the fixture's life; tests needing other settings build
  // their own line on the same loop.
  Tprobe a{line.makeEnd(SIM_END_A)};
  Tprobe b{line.makeEnd(SIM_END_B)};
};

// ---------------------------------------------------------------------------
// Timing

TEST_F(SerialSimLineTest, BytesTravelAtATenthOfTheBaudRate) {
  struct Tcase {
    uint32_t lineBaud;   // 0: the ends' rate
    uint32_t openBaud;   // rate given to open()
    size_t bytes;
    int64_t lastMs;      // when the last byte has left and arrived
  };
  // Each lastMs is ceil(bytes * 10000 / baud). For 9600 baud and 100 bytes, 1000000 / 9600 =
  // 104.17, so the last byte leaves and arrives at 105 ms.
  const Tcase cases[] = {
      {0, 9600, 100, 105},     // 104.17 ms, rounded up to the millisecond
      {0, 38400, 100, 27},     // 26.04 ms
      {0, 1200, 10, 84},       // 83.33 ms
      {0, 115200, 256, 23},    // 22.22 ms
      {9600, 115200, 100, 105},  // the line's own rate wins over the ends'
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.lineBaud << " open " << c.openBaud << " bytes " << c.bytes);
    Tserial_sim_line l;
    l.setBaudrate(c.lineBaud);
    Tprobe pa(l.makeEnd(SIM_END_A));
    Tprobe pb(l.makeEnd(SIM_END_B));
    ASSERT_EQ(pa.open(c.openBaud), 0u);
    ASSERT_EQ(pb.open(c.openBaud), 0u);
    loop.runUntilIdle();
    // t0 is taken after the connect events are delivered, so every expected time is measured from
    // the start of the send.
    const int64_t t0 = loop.now();
    const std::vector<uint8_t> bytes = pattern(c.bytes);
    ASSERT_FALSE(pa.port.sendData(bytes.data(), bytes.size()));

    // One millisecond before the last byte is due, nothing is reported sent yet, but earlier bytes
    // have already arrived one at a time.
    loop.advance(c.lastMs - 1);
    EXPECT_EQ(pa.count(SERIAL_DATA_SENT), 0u);
    EXPECT_LT(pb.received.size(), c.bytes);
    EXPECT_GT(pb.received.size(), 0u);

    // The last byte leaves and arrives at the same instant, so SERIAL_DATA_SENT and the final
    // arrival share the time lastMs.
    loop.advance(1);
    EXPECT_EQ(pa.count(SERIAL_DATA_SENT), 1u);
    EXPECT_EQ(pa.lastTime(SERIAL_DATA_SENT) - t0, c.lastMs);
    EXPECT_EQ(pb.lastArrivalMs - t0, c.lastMs);
    EXPECT_EQ(pb.received, bytes);
    EXPECT_EQ(l.bytesSent(SIM_END_A), c.bytes);
  }
}

TEST_F(SerialSimLineTest, FirstByteArrivesAfterOneByteTime) {
  openBoth(9600);
  const int64_t t0 = loop.now();
  ASSERT_FALSE(send(a, pattern(3)));
  // Byte 0 is due at 2 ms, so the first millisecond passes with nothing received.
  loop.advance(1);
  EXPECT_TRUE(b.received.empty());
  loop.advance(1);  // ceil(1.04 ms)
  ASSERT_EQ(b.received.size(), 1u);
  EXPECT_EQ(b.lastArrivalMs - t0, 2);
}

TEST_F(SerialSimLineTest, BothDirectionsRunAtOnce) {
  openBoth(9600);
  const int64_t t0 = loop.now();
  // Each direction has its own timer and queue, so two 50-byte sends started together both finish
  // at ceil(500000 / 9600) ms.
  ASSERT_FALSE(send(a, pattern(50, 0)));
  ASSERT_FALSE(send(b, pattern(50, 100)));
  loop.advance(100);
  EXPECT_EQ(b.received, pattern(50, 0));
  EXPECT_EQ(a.received, pattern(50, 100));
  EXPECT_EQ(a.lastTime(SERIAL_DATA_SENT) - t0, 53);  // 52.08 ms
  EXPECT_EQ(b.lastTime(SERIAL_DATA_SENT) - t0, 53);
}

TEST_F(SerialSimLineTest, EndRateChangeAppliesToTheNextSend) {
  openBoth(9600);
  // The end's new rate applies because the line has no rate of its own. The refused 0 leaves 1200
  // in force, so 10 bytes take ceil(100000 / 1200) = 84 ms.
  EXPECT_TRUE(a.port.setBaudrate(1200));
  EXPECT_FALSE(a.port.setBaudrate(0));
  const int64_t t0 = loop.now();
  ASSERT_FALSE(send(a, pattern(10)));
  loop.advance(200);
  EXPECT_EQ(a.lastTime(SERIAL_DATA_SENT) - t0, 84);
}

// ---------------------------------------------------------------------------
// Reception and flow control

TEST_F(SerialSimLineTest, HeldBufferKeepsTheRestWaitingInTheLine) {
  struct Tcase {
    uint32_t chunk;
    std::vector<size_t> chunksAfterRelease;  // lengths of the arrivals after the first
  };
  // Once the first byte is held, nine bytes wait; on release they arrive in pieces of at most the
  // chunk, so chunk 4 gives 4, 4 and 1.
  const Tcase cases[] = {
      {1, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {4, {4, 4, 1}},
      {1000, {9}},  // more than SERIAL_MAX_SIZE gives SERIAL_MAX_SIZE
      {0, {1, 1, 1, 1, 1, 1, 1, 1, 1}},  // 0 gives 1
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << "chunk " << c.chunk);
    Tserial_sim_line l;
    Tprobe pa(l.makeEnd(SIM_END_A));
    Tprobe pb(l.makeEnd(SIM_END_B));
    ASSERT_EQ(pa.open(), 0u);
    ASSERT_EQ(pb.open(), 0u);
    // The chunk takes effect from the next arrival, which here is the first byte of the send.
    pb.port.setReadChunk(c.chunk);
    pb.hold = true;
    loop.runUntilIdle();

    const std::vector<uint8_t> bytes = pattern(10);
    ASSERT_FALSE(pa.port.sendData(bytes.data(), bytes.size()));
    // Byte 0 arrives alone at 2 ms because the next byte is about 1 ms behind it; the chunk cannot
    // gather bytes that have not reached the line yet.
    loop.advance(100);
    // The first byte arrived alone; the consumer held it, so the other nine
    // waited in the line and produced no event.
    ASSERT_EQ(pb.chunks.size(), 1u);
    EXPECT_EQ(pb.chunks[0], 1u);
    EXPECT_EQ(l.waiting(SIM_END_B), 9u);
    EXPECT_EQ(pb.port.rxLength(), 1u);

    pb.hold = false;
    // Released outside the handler, so the next chunk is moved and posted, and runUntilIdle
    // delivers it; from then on the probe releases each chunk itself.
    pb.port.rxDone();
    loop.runUntilIdle();
    EXPECT_EQ(std::vector<size_t>(pb.chunks.begin() + 1, pb.chunks.end()), c.chunksAfterRelease);
    EXPECT_EQ(pb.received, bytes);
    EXPECT_EQ(l.waiting(SIM_END_B), 0u);
  }
}

TEST_F(SerialSimLineTest, ReceiveLimitLosesTheOverflow) {
  openBoth(115200);
  b.hold = true;
  // 4396 bytes go out as seventeen sends of 250 and one of 146. Each send is awaited in turn,
  // because a send started during another is rejected.
  const size_t total = Tserial_sim_line::kReceiveLimit + 300;
  for (size_t sent = 0; sent < total; sent += 250) {
    const size_t before = a.count(SERIAL_DATA_SENT);
    ASSERT_FALSE(send(a, pattern(std::min<size_t>(250, total - sent))));
    // At 115200 baud, 250 bytes take ceil(2500000 / 115200) = 22 ms, well within the 1000 ms
    // allowed.
    ASSERT_TRUE(loop.runUntil([&] { return a.count(SERIAL_DATA_SENT) > before; }, 1000));
  }
  // One byte is in the consumer's hands, kReceiveLimit wait, the rest is lost.
  EXPECT_EQ(line.waiting(SIM_END_B), Tserial_sim_line::kReceiveLimit);
  // 4396 - 1 - 4096 = 299 bytes are lost at the receiving queue, even though every send was
  // reported complete.
  EXPECT_EQ(line.bytesLost(SIM_END_A), total - 1 - Tserial_sim_line::kReceiveLimit);
}

TEST_F(SerialSimLineTest, SendRejections) {
  openBoth();
  Tlog_capture sink;
  const std::vector<uint8_t> big = pattern(SERIAL_MAX_SIZE + 1);
  // One byte past the limit is refused before anything is sent.
  EXPECT_TRUE(send(a, big));
  EXPECT_TRUE(sink.has("Tserial_resource::sendData rejected : size>SERIAL_MAX_SIZE"));

  // A full-size send is accepted and keeps the port busy, which the next two sends run into.
  EXPECT_FALSE(send(a, pattern(SERIAL_MAX_SIZE)));
  sink.clear();
  EXPECT_TRUE(send(a, pattern(1)));
  EXPECT_TRUE(sink.has("Tserial_resource::sendData rejected : tx_in_progress"));
  sink.clear();
  EXPECT_TRUE(send(a, big));
  EXPECT_EQ(sink.size(), 2u);  // both reasons

  EXPECT_TRUE(a.port.sendData(nullptr, 1));
  loop.advance(300);
  // Null data is refused without sending anything, so only the full-size send is reported once it
  // completes.
  EXPECT_EQ(a.count(SERIAL_DATA_SENT), 1u);
  EXPECT_EQ(b.received, pattern(SERIAL_MAX_SIZE));

  // An empty send is accepted and reported sent at once.
  EXPECT_FALSE(a.port.sendData(b.received.data(), 0));
  // Running the loop delivers the posted SERIAL_DATA_SENT of the empty send. b.received is
  // non-empty here, so the pointer passed was not null.
  loop.runUntilIdle();
  EXPECT_EQ(a.count(SERIAL_DATA_SENT), 2u);

  a.port.close();
  sink.clear();
  EXPECT_TRUE(send(a, pattern(1)));
  EXPECT_EQ(sink.size(), 0u);  // a closed port is rejected silently
}

// ---------------------------------------------------------------------------
// Faults

std::vector<uint8_t> runFaultyTransfer(uint32_t seed, const Tserial_sim_faults& faults) {
  // Builds its own virtual loop and line, so two calls with the same seed start from identical
  // state. Faults apply only to bytes sent from A.
  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  // Seeding before any byte is sent fixes the whole sequence of random draws for the run.
  line.setSeed(seed);
  line.setFaults(SIM_END_A, faults);
  Tprobe a(line.makeEnd(SIM_END_A));
  Tprobe b(line.makeEnd(SIM_END_B));
  a.open(115200);
  b.open(115200);
  // Four sends of 250 bytes each, awaited one by one because a send during another would be
  // rejected.
  for (int i = 0; i < 4; ++i) {
    const std::vector<uint8_t> bytes = pattern(250, static_cast<uint8_t>(i));
    a.port.sendData(bytes.data(), bytes.size());
    // Counting after sendData works because SERIAL_DATA_SENT for a non-empty send comes only when
    // its last byte leaves, at least one byte time later.
    const size_t before = a.count(SERIAL_DATA_SENT);
    loop.runUntil([&] { return a.count(SERIAL_DATA_SENT) > before; }, 1000);
  }
  // A short extra advance lets the last arrivals be handled before b's bytes are returned.
  loop.advance(10);
  return b.received;
}

TEST(SerialSimFaultsTest, RandomFaultsRepeatWithTheSameSeed) {
  // Five percent per byte for each of drop, corruption and duplication.
  const Tserial_sim_faults faults{0.05, 0.05, 0.05};
  const std::vector<uint8_t> first = runFaultyTransfer(42, faults);
  const std::vector<uint8_t> again = runFaultyTransfer(42, faults);
  const std::vector<uint8_t> other = runFaultyTransfer(43, faults);
  // A fault-free run gives all 1000 bytes and is the reference the faulty run must differ from.
  const std::vector<uint8_t> clean = runFaultyTransfer(42, Tserial_sim_faults{});
  EXPECT_EQ(clean.size(), 1000u);
  EXPECT_EQ(first, again);
  // A different seed gives a different fault pattern; the test relies on this for seeds 42 and 43.
  EXPECT_NE(first, other);
  EXPECT_NE(first, clean);
}

// At probability 1 the line draws nothing (chance draws only when 0 < p < 1), so every byte is hit
// the same way whatever the seed.
TEST(SerialSimFaultsTest, CertainFaultsHitEveryByte) {
  const std::vector<uint8_t> clean = runFaultyTransfer(1, Tserial_sim_faults{});
  ASSERT_EQ(clean.size(), 1000u);

  EXPECT_TRUE(runFaultyTransfer(1, Tserial_sim_faults{1.0, 0, 0}).empty());

  const std::vector<uint8_t> doubled = runFaultyTransfer(1, Tserial_sim_faults{0, 0, 1.0});
  ASSERT_EQ(doubled.size(), 2000u);
  // Duplication puts each copy directly after its byte, so received bytes 2i and 2i + 1 both equal
  // clean byte i.
  for (size_t i = 0; i < clean.size(); ++i) {
    EXPECT_EQ(doubled[2 * i], clean[i]);
    EXPECT_EQ(doubled[2 * i + 1], clean[i]);
  }

  const std::vector<uint8_t> corrupt = runFaultyTransfer(1, Tserial_sim_faults{0, 1.0, 0});
  ASSERT_EQ(corrupt.size(), clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    // Exactly one bit differs between each corrupted byte and the clean one; which bit is chosen
    // at random.
    EXPECT_EQ(__builtin_popcount(static_cast<unsigned>(corrupt[i] ^ clean[i])), 1) << "byte " << i;
  }
}

TEST_F(SerialSimLineTest, ScheduledFaults) {
  struct Tcase {
    const char* what;
    std::function<void(Tserial_sim_line&)> arrange;  // before the send of bytes 0..19 at 9600 baud
    std::vector<uint8_t> expected;
  };
  // Bytes 0..19 with indices from up to, but not including, to removed; without(0, 3) is bytes
  // 3..19.
  auto without = [](size_t from, size_t to) {  // bytes 0..19 less [from, to)
    std::vector<uint8_t> out;
    for (size_t i = 0; i < 20; ++i) {
      if (i < from || i >= to) out.push_back(static_cast<uint8_t>(i));
    }
    return out;
  };
  std::vector<uint8_t> corrupted = pattern(20);
  // The 0x80 mask flips the top bit, so byte 5 (value 5) arrives as 0x85.
  corrupted[5] ^= 0x80;
  // Corruption indices count from the line's creation, so that case adds bytesSent to target the
  // sixth byte of this send.
  const Tcase cases[] = {
      {"drop the next three", [](Tserial_sim_line& l) { l.dropNext(SIM_END_A, 3); }, without(0, 3)},
      {"corrupt byte 5",
       [](Tserial_sim_line& l) { l.corruptByte(SIM_END_A, l.bytesSent(SIM_END_A) + 5, 0x80); }, corrupted},
      // Bytes 0..7 leave before 10 ms (at 2..9 ms), byte 8 at 10 ms.
      {"silence for 10 ms", [](Tserial_sim_line& l) { l.silence(SIM_END_A, 10); }, without(0, 8)},
      {"silence until resumed", [](Tserial_sim_line& l) { l.silence(SIM_END_A, 0); }, {}},
      {"silence of the other direction", [](Tserial_sim_line& l) { l.silence(SIM_END_B, 0); }, pattern(20)},
      {"faults of the other direction", [](Tserial_sim_line& l) { l.setFaults(SIM_END_B, {1.0, 1.0, 1.0}); },
       pattern(20)},
  };
  // A fresh line per case, so bytesSent starts at 0 and faults set in one case cannot affect
  // another.
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    Tserial_sim_line l;
    Tprobe pa(l.makeEnd(SIM_END_A));
    Tprobe pb(l.makeEnd(SIM_END_B));
    ASSERT_EQ(pa.open(), 0u);
    ASSERT_EQ(pb.open(), 0u);
    loop.runUntilIdle();
    // Faults are arranged after the connect events and just before the send, so a 10 ms silence
    // starts when the send starts.
    c.arrange(l);
    const std::vector<uint8_t> bytes = pattern(20);
    ASSERT_FALSE(pa.port.sendData(bytes.data(), bytes.size()));
    loop.advance(100);
    EXPECT_EQ(pb.received, c.expected);
    EXPECT_EQ(pa.count(SERIAL_DATA_SENT), 1u);  // the sender never knows
    // Only dropped or silenced bytes count as lost; a corrupted byte still reaches the queue, so
    // the corrupt case expects 0 lost.
    EXPECT_EQ(l.bytesLost(SIM_END_A), 20 - std::min<size_t>(20, c.expected.size()));
  }
}

TEST_F(SerialSimLineTest, SilenceEndsOnResumeOrWhenItsTimeIsUp) {
  openBoth();
  // A duration of 0 lasts until resume(), even through the 1000 ms that follow.
  line.silence(SIM_END_A, 0);
  EXPECT_TRUE(line.silent(SIM_END_A));
  EXPECT_FALSE(line.silent(SIM_END_B));
  ASSERT_FALSE(send(a, pattern(5)));
  loop.advance(1000);
  EXPECT_TRUE(b.received.empty());
  line.resume(SIM_END_A);
  ASSERT_FALSE(send(a, pattern(5)));
  loop.advance(100);
  EXPECT_EQ(b.received, pattern(5));

  // A timed silence counts from now. At 49 ms it still holds, and at exactly 50 ms it is over,
  // since silence lasts only while the time is before the end.
  line.silence(SIM_END_A, 50);
  loop.advance(49);
  EXPECT_TRUE(line.silent(SIM_END_A));
  loop.advance(1);
  EXPECT_FALSE(line.silent(SIM_END_A));
}

TEST_F(SerialSimLineTest, PassedCorruptionIndexIsIgnored) {
  openBoth();
  ASSERT_FALSE(send(a, pattern(10)));
  loop.advance(100);
  // Ten bytes have left, so bytesSent is 10 and index 3 lies in the past; the entry is ignored and
  // does not hit byte 3 of the next send.
  line.corruptByte(SIM_END_A, 3, 0xFF);  // already sent
  ASSERT_FALSE(send(a, pattern(10)));
  loop.advance(100);
  std::vector<uint8_t> expected = pattern(10);
  expected.insert(expected.end(), expected.begin(), expected.end());
  EXPECT_EQ(b.received, expected);
}

// ---------------------------------------------------------------------------
// Modem lines and closing

TEST_F(SerialSimLineTest, CarrierAndRingReachAWatchingEndOnly) {
  struct Tcase {
    bool watch;
    std::vector<uint8_t> expected;
  };
  // Carrier and ring set at end A are A's own inputs, so only A's consumer may hear of them, and
  // only when it opened with watchModemLines.
  const Tcase cases[] = {
      {true, {SERIAL_CD_ON, SERIAL_RING, SERIAL_CD_OFF}},
      {false, {}},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.watch ? "watching" : "not watching");
    Tserial_sim_line l;
    Tprobe pa(l.makeEnd(SIM_END_A));
    Tprobe pb(l.makeEnd(SIM_END_B));
    ASSERT_EQ(pa.open(9600, c.watch), 0u);
    ASSERT_EQ(pb.open(9600, true), 0u);
    loop.runUntilIdle();
    pa.events.clear();
    pb.events.clear();
    // Setting the carrier to the state it already has is no change and posts nothing, so each pair
    // yields a single event.
    l.setCarrier(SIM_END_A, true);
    l.setCarrier(SIM_END_A, true);  // no change, no event
    l.ring(SIM_END_A);
    l.setCarrier(SIM_END_A, false);
    l.setCarrier(SIM_END_A, false);
    loop.runUntilIdle();
    EXPECT_EQ(pa.codes(), c.expected);
    // B watches modem lines yet sees nothing, because setCarrier(A) and ring(A) touch only end A.
    EXPECT_TRUE(pb.events.empty());
  }
}

TEST_F(SerialSimLineTest, ClosingAnEndDisconnectsItAndDropsThePeersCarrier) {
  openBoth(9600, true, true);
  // Both carriers are raised first, so the close below has a carrier of A to drop.
  line.setCarrier(SIM_END_A, true);
  line.setCarrier(SIM_END_B, true);
  loop.runUntilIdle();
  a.events.clear();
  b.events.clear();

  // Closing B drops A's carrier, which was on, so A's watching consumer gets SERIAL_CD_OFF.
  b.port.close();
  b.port.close();  // closing a closed port says nothing
  loop.runUntilIdle();
  EXPECT_EQ(b.codes(), std::vector<uint8_t>{SERIAL_DISCONNECTED});
  EXPECT_EQ(a.codes(), std::vector<uint8_t>{SERIAL_CD_OFF});
  EXPECT_FALSE(b.port.isOpen());
  EXPECT_FALSE(line.carrier(SIM_END_A));
  EXPECT_TRUE(line.carrier(SIM_END_B));  // the closed end's own input is unchanged

  // Bytes toward a closed end are lost; the sender is still told they left.
  ASSERT_FALSE(send(a, pattern(4)));
  // The four bytes leave on schedule and are counted lost because the receiving end is closed.
  loop.advance(50);
  EXPECT_EQ(a.count(SERIAL_DATA_SENT), 1u);
  EXPECT_EQ(line.bytesLost(SIM_END_A), 4u);
  EXPECT_TRUE(b.received.empty());
}

TEST_F(SerialSimLineTest, CloseDuringASendStopsItAndReopenStartsClean) {
  openBoth(9600);
  ASSERT_FALSE(send(a, pattern(100)));
  loop.advance(20);  // bytes 0..18 have left (byte 18 at 20 ms, byte 19 due at 21 ms)
  // Closing mid-send abandons the rest of the send, so no SERIAL_DATA_SENT comes, even 200 ms
  // later.
  a.port.close();
  loop.advance(200);
  EXPECT_EQ(a.count(SERIAL_DATA_SENT), 0u);
  EXPECT_EQ(a.codes(), std::vector<uint8_t>{SERIAL_DISCONNECTED});
  EXPECT_EQ(b.received, pattern(19));

  // Bytes waiting for a closed end are gone when it opens again.
  a.hold = true;
  // Hold is set, so B's first byte stays with A's consumer and the other four wait in the line.
  ASSERT_EQ(a.open(), 0u);
  ASSERT_FALSE(send(b, pattern(5)));
  loop.advance(50);
  EXPECT_EQ(line.waiting(SIM_END_A), 4u);
  // Closing and reopening A empties the bytes that waited for it, and the held buffer is released:
  // rxLength is 0 right after the open.
  a.port.close();
  ASSERT_EQ(a.open(), 0u);
  EXPECT_EQ(line.waiting(SIM_END_A), 0u);
  EXPECT_EQ(a.port.rxLength(), 0u);
  // Delivers the events of the reopen before the received bytes are cleared for the final check.
  loop.runUntilIdle();
  a.received.clear();
  a.hold = false;
  // After the reset the end works normally, and a new 3-byte send arrives whole.
  ASSERT_FALSE(send(b, pattern(3, 50)));
  loop.advance(50);
  EXPECT_EQ(a.received, pattern(3, 50));
}

TEST_F(SerialSimLineTest, OpenOnAnOpenPortReportsTheCloseFirst) {
  openBoth();
  // Reopening an open port closes it first, so the probe sees the old session's
  // SERIAL_DISCONNECTED before the new SERIAL_CONNECTED.
  ASSERT_EQ(a.open(), 0u);
  loop.runUntilIdle();
  EXPECT_EQ(a.codes(), (std::vector<uint8_t>{SERIAL_DISCONNECTED, SERIAL_CONNECTED}));
  EXPECT_TRUE(a.port.isOpen());
}

// ---------------------------------------------------------------------------
// Port names and lifetimes

TEST(SerialSimNamesTest, OpenByNameFindsTheRegisteredLine) {
  struct Tcase {
    const char* registered;
    const char* opened;
    uint32_t result;
  };
  // The doubled backslashes are C++ escapes, so the opened name is \\.\com7; its prefix is dropped
  // and its case ignored. Names starting with '/' compare with case.
  const Tcase cases[] = {
      {"COM7", "COM7", 0},
      {"COM7", "\\\\.\\com7", 0},
      {"\\\\.\\COM12", "COM12", 0},
      {"COM7", "COM8", SERIAL_OPEN_NOT_FOUND},
      {"/dev/sim0", "/dev/sim0", 0},
      {"/dev/sim0", "/dev/SIM0", SERIAL_OPEN_NOT_FOUND},
      {"COM7", nullptr, SERIAL_OPEN_NO_NAME},
  };
  Tevent_loop_virtual loop;
  for (const Tcase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.registered << " / " << (c.opened ? c.opened : "null"));
    // Each case's line is destroyed at the end of its iteration and unregisters its name, which
    // lets the next case register the same name; registered() checks this.
    Tserial_sim_line line(c.registered);
    ASSERT_TRUE(line.registered());
    // A worker made without a line: its open() must find the line by name, so the table's name
    // decides the result.
    Tprobe pc(std::make_unique<Tserial_resource_sim>());
    Tprobe peer(line.makeEnd(SIM_END_B));
    peer.open();
    EXPECT_EQ(pc.port.open(c.opened, 9600, 0, 8, false, 0, 1), c.result);
    // Failed opens end the case here; a successful one is shown by bytes reaching end B.
    if (c.result != 0) continue;
    ASSERT_FALSE(pc.port.sendData(reinterpret_cast<const uint8_t*>("hi"), 2));
    loop.advance(10);
    EXPECT_EQ(peer.received, (std::vector<uint8_t>{'h', 'i'}));
  }
  EXPECT_EQ(Tserial_sim_line::find("COM7"), nullptr);  // every line unregistered itself
}

TEST(SerialSimNamesTest, ANamedEndServesOnePortAtATime) {
  Tevent_loop_virtual loop;
  Tserial_sim_line line("COM9");
  // Names without '/' compare without case, so com9 clashes with COM9 and the twin stays
  // unregistered.
  Tserial_sim_line twin("com9");
  EXPECT_FALSE(twin.registered());
  EXPECT_STREQ(twin.portName(), "");
  EXPECT_EQ(Tserial_sim_line::find("COM9"), &line);

  Tprobe first(std::make_unique<Tserial_resource_sim>());
  Tprobe second(std::make_unique<Tserial_resource_sim>());
  EXPECT_EQ(first.open(9600, false, "COM9"), 0u);
  EXPECT_EQ(second.open(9600, false, "COM9"), SERIAL_OPEN_NOT_FOUND);  // in use
  // Close unbinds a worker that was bound by name, freeing end A for the second worker.
  first.port.close();
  EXPECT_EQ(second.open(9600, false, "COM9"), 0u);

  // A second worker for an end that already has one stays unbound.
  Tprobe extra(line.makeEnd(SIM_END_B));
  // The second makeEnd(SIM_END_B) returns an unbound worker, and such a worker's open() fails
  // whatever name it is given.
  Tprobe spare(line.makeEnd(SIM_END_B));
  EXPECT_EQ(extra.open(), 0u);
  EXPECT_EQ(spare.open(9600, false, "COM9"), SERIAL_OPEN_NOT_FOUND);
}

TEST(SerialSimNamesTest, BadLineSettingsAreRefused) {
  struct Tcase {
    uint32_t baud;
    int dataBits;
    int stopBits;
    uint32_t result;
  };
  const Tcase cases[] = {
      {9600, 8, 1, 0},       {9600, 5, 2, 0},
      {0, 8, 1, SERIAL_OPEN_SETTINGS_FAILED},  {9600, 9, 1, SERIAL_OPEN_SETTINGS_FAILED},
      {9600, 4, 1, SERIAL_OPEN_SETTINGS_FAILED}, {9600, 8, 3, SERIAL_OPEN_SETTINGS_FAILED},
  };
  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  for (const Tcase& c : cases) {
    // Each case's probe goes away at the end of its iteration, freeing end A for the next makeEnd;
    // a worker from makeEnd ignores the name x.
    Tprobe p(line.makeEnd(SIM_END_A));
    EXPECT_EQ(p.port.open("x", c.baud, 0, c.dataBits, false, 0, c.stopBits), c.result)
        << c.baud << " " << c.dataBits << " " << c.stopBits;
    // A refused open leaves the port closed.
    EXPECT_EQ(p.port.isOpen(), c.result == 0);
  }
}

TEST(SerialSimLifetimeTest, LineGoingAwayDisconnectsItsEnds) {
  Tevent_loop_virtual loop;
  auto line = std::make_unique<Tserial_sim_line>("COM30");
  Tprobe named(std::make_unique<Tserial_resource_sim>());
  Tprobe b(line->makeEnd(SIM_END_B));
  ASSERT_EQ(named.open(9600, false, "COM30"), 0u);  // takes end A by name...
  ASSERT_EQ(b.open(), 0u);
  ASSERT_FALSE(b.port.sendData(reinterpret_cast<const uint8_t*>("xyz"), 3));  // ...while a send is under way
  loop.runUntilIdle();
  b.events.clear();
  named.events.clear();

  // The line is destroyed while B's send is still in progress. Both ends close with
  // SERIAL_DISCONNECTED, and the abandoned send never reports SERIAL_DATA_SENT.
  line.reset();
  loop.advance(100);
  EXPECT_EQ(b.codes(), std::vector<uint8_t>{SERIAL_DISCONNECTED});
  EXPECT_EQ(named.codes(), std::vector<uint8_t>{SERIAL_DISCONNECTED});
  EXPECT_FALSE(b.port.isOpen());
  // Both workers are now unbound, the makeEnd one and the named one alike, so neither can open
  // again.
  EXPECT_EQ(b.open(), SERIAL_OPEN_NOT_FOUND);
  EXPECT_EQ(named.open(9600, false, "COM30"), SERIAL_OPEN_NOT_FOUND);
  // True means rejected: the closed, unbound port refuses the send.
  EXPECT_TRUE(b.port.sendData(reinterpret_cast<const uint8_t*>("x"), 1));
}

TEST(SerialSimLifetimeTest, EndGoingAwayMidTransferIsSafe) {
  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tprobe b(line.makeEnd(SIM_END_B));
  // B watches modem lines, so the carrier drop caused by A's destruction reaches its consumer.
  ASSERT_EQ(b.open(9600, true), 0u);
  {
    Tprobe a(line.makeEnd(SIM_END_A));
    ASSERT_EQ(a.open(), 0u);
    line.setCarrier(SIM_END_B, true);
    // The temporary vectors end with each statement; the line sends from its own copy of the data.
    ASSERT_FALSE(a.port.sendData(pattern(50).data(), 50));
    ASSERT_FALSE(b.port.sendData(pattern(50).data(), 50));
    // At 10 ms both sends are in progress; A's worker and probe are then destroyed mid-send.
    loop.advance(10);
  }
  // Clears the SERIAL_CD_ON from setCarrier; the SERIAL_CD_OFF posted during A's destruction is
  // delivered only in the advance, so the clear does not remove it.
  b.events.clear();
  loop.advance(100);
  // The peer saw its carrier drop; its own send still completes.
  EXPECT_EQ(b.codes(), (std::vector<uint8_t>{SERIAL_CD_OFF, SERIAL_DATA_SENT}));
  // Bytes 0..8 had left by 10 ms; the other 41 found no end.
  EXPECT_EQ(line.bytesLost(SIM_END_B), 41u);
  // The end is free again.
  Tprobe again(line.makeEnd(SIM_END_A));
  EXPECT_EQ(again.open(), 0u);
}

// ---------------------------------------------------------------------------
// Real time

TEST(SerialSimRealTimeTest, PacesBytesOnTheRealTimeLoop) {
  // Real scheduling can only add delay, so timing is checked only from below: 48 bytes at 9600
  // baud take 480000 / 9600 = 50 ms.
  Tevent_loop_posix loop;
  Tserial_sim_line line;
  Tprobe a(line.makeEnd(SIM_END_A));
  Tprobe b(line.makeEnd(SIM_END_B));
  ASSERT_EQ(a.open(9600), 0u);
  ASSERT_EQ(b.open(9600), 0u);
  const std::vector<uint8_t> bytes = pattern(48);
  const int64_t t0 = programClock().monotonicMs();
  ASSERT_FALSE(a.port.sendData(bytes.data(), bytes.size()));
  // Waits up to 5000 ms of real time for both the last arrival and the sender's completion.
  ASSERT_TRUE(loop.runUntil([&] { return b.received.size() == bytes.size() && a.count(SERIAL_DATA_SENT) == 1; },
                            5000));
  EXPECT_GE(programClock().monotonicMs() - t0, 50);  // 48 bytes at 960 bytes/s
  EXPECT_EQ(b.received, bytes);
}

}  // namespace
