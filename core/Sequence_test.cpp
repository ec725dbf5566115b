/*
 * Checks Tsequence with gtest, using a scripted subclass whose pass body is a lambda and which
 * logs each entry pass, an owner that records what it is told, and a resource that forwards its
 * events to its owner. Events sent with postEvent are delivered by the fixture's
 * Tevent_loop_virtual when runUntilIdle runs, while direct OnNotification calls act at once. The
 * tests cover which test chooses the state, entry passes, eight-bit codes, the queue order of
 * self-posted events, ownership, stops and finishing.
 */
#include "core/Sequence.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/Event_loop_virtual.h"

namespace {

// A sequence whose state bodies are given by the test.
class Tscripted_sequence : public Tsequence {
 public:
  std::function<void(Tscripted_sequence&)> body;
  std::vector<int32_t> entries;  // states whose entry actions ran, in order

  // Test access to the protected pass helpers.
  bool isEntry() const { return entry; }
  int32_t current() const { return state; }
  void enterState(int32_t s) { state = s; }
  void finishWith(uint8_t code) { finish(code); }

 protected:
  void pass() override {
    // Logged only in entry passes, so entries lists the states entered, in order.
    if (entry) entries.push_back(state);
    if (body) body(*this);
  }
};

// Records what its resources report.
class Towner : public Tsequence {
 public:
  std::vector<std::pair<const TeventResource*, int>> seen;
  // Records the notification before delegating, so the owner's own state machine still runs.
  void OnNotification(TeventResource* source, uint8_t code) override {
    seen.emplace_back(source, code);
    Tsequence::OnNotification(source, code);
  }
};

// A plain resource forwards its own events to its owner.
class Tforwarding_resource : public TeventResource {
 public:
  void OnNotification(TeventResource*, uint8_t code) override { notifyOwner(code); }
};

class SequenceTest : public ::testing::Test {
 protected:
  Tevent_loop_virtual loop;
  TeventResource a;
  TeventResource b;
};

TEST_F(SequenceTest, LastMatchingTestChoosesTheState) {
  Tscripted_sequence s;
  s.body = [&](Tscripted_sequence& q) {
    if (q.current() == 0) {
      q.test(&a, 5, 10);
      q.test(&b, 5, 20);  // other source: no match
      q.test(&a, 5, 30);
      q.test(&a, 6, 40);  // other code: no match
    }
  };
  s.OnNotification(&a, 5);
  // The tests for 10 and 30 both match (a, 5); 30 is set last, so it wins.
  EXPECT_EQ(s.currentState(), 30);
  EXPECT_EQ(s.entries, (std::vector<int32_t>{30}));
}

TEST_F(SequenceTest, EntryPassRunsOnceAndMatchesNothing) {
  Tscripted_sequence s;
  int state10Matches = 0;
  s.body = [&](Tscripted_sequence& q) {
    if (q.current() == 0) q.test(&a, 1, 10);
    // In the entry pass of state 10 no test can match, so the event that moved the state does not
    // also move it on to 20.
    if (q.current() == 10 && q.test(&a, 1, 20)) ++state10Matches;
  };
  s.OnNotification(&a, 1);
  EXPECT_EQ(s.currentState(), 10);
  EXPECT_EQ(state10Matches, 0) << "the event that caused the transition fired again";
  EXPECT_EQ(s.entries, (std::vector<int32_t>{10}));
  EXPECT_TRUE(s.isEntry());

  // The next event is a new notification: now the state-10 test matches.
  s.OnNotification(&a, 1);
  EXPECT_EQ(state10Matches, 1);
  EXPECT_EQ(s.currentState(), 20);
  EXPECT_EQ(s.entries, (std::vector<int32_t>{10, 20}));
}

TEST_F(SequenceTest, TestWithMinusOneMatchesWithoutMoving) {
  Tscripted_sequence s;
  bool matched = false;
  s.body = [&](Tscripted_sequence& q) {
    // A next of -1 matches without setting nextState, so advance sees no change and no entry pass
    // runs.
    if (q.current() == 0 && q.test(&a, 3, -1)) matched = true;
  };
  s.OnNotification(&a, 3);
  EXPECT_TRUE(matched);
  EXPECT_EQ(s.currentState(), 0);
  EXPECT_TRUE(s.entries.empty()) << "no transition, so no entry actions";
}

TEST_F(SequenceTest, CodesCompareAsEightBits) {
  Tscripted_sequence s;
  s.recordEvent(&a, 255);
  // 511 cast to uint8_t is 255, so it matches the recorded code.
  EXPECT_TRUE(s.test(&a, static_cast<uint8_t>(511), -1));
  EXPECT_FALSE(s.test(&a, 254, -1));
}

TEST_F(SequenceTest, SelfPostedEventArrivesAfterQueuedOnes) {
  std::vector<std::string> order;
  Tforwarding_resource b2;
  Tscripted_sequence s;
  s.body = [&](Tscripted_sequence& q) {
    if (q.current() == 0 && q.test(&a, 1, 10)) order.push_back("start");
    if (q.current() == 10) {
      // The entry action posts (q, 7) behind the (b2, 2) event already queued, so the event
      // forwarded by b2 reaches state 10 first.
      if (q.isEntry()) postEvent(&q, 7);
      if (q.test(&b2, 2, -1)) order.push_back("b");
      if (q.test(&q, 7, 20)) order.push_back("self");
    }
  };
  ASSERT_TRUE(b2.attach(&s));
  postEvent(&b2, 2);         // queued before the sequence posts to itself
  s.OnNotification(&a, 1);   // enters state 10, which posts (s, 7)
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"start", "b", "self"}));
  EXPECT_EQ(s.currentState(), 20);
}

TEST_F(SequenceTest, AttachKeepsTheFirstOwner) {
  Tforwarding_resource r;
  Towner first, second;
  // attach refuses null, accepts the current owner again, and refuses a different owner unless
  // force is passed.
  EXPECT_FALSE(r.attach(nullptr));
  EXPECT_TRUE(r.attach(&first));
  EXPECT_TRUE(r.attach(&first)) << "the current owner attaching again";
  EXPECT_FALSE(r.attach(&second));
  EXPECT_EQ(r.owner(), &first);

  postEvent(&r, 4);
  loop.runUntilIdle();
  ASSERT_EQ(first.seen.size(), 1u);
  EXPECT_EQ(first.seen[0], std::make_pair(static_cast<const TeventResource*>(&r), 4));
  EXPECT_TRUE(second.seen.empty());

  r.detach(&second);  // not the owner: ignored
  EXPECT_EQ(r.owner(), &first);
  r.detach(&first);
  EXPECT_EQ(r.owner(), nullptr);
  EXPECT_TRUE(r.attach(&second));
  EXPECT_TRUE(r.attach(&first, true)) << "force takes the resource over";
  EXPECT_EQ(r.owner(), &first);
}

TEST_F(SequenceTest, RequestStopOnlyFromTheOwner) {
  Towner owner, stranger;
  Tscripted_sequence s;
  int stops = 0;
  s.body = [&](Tscripted_sequence& q) {
    if (q.test(&q, SEQUENCE_EVENT_STOP, -1)) ++stops;
  };
  s.requestStop(nullptr);  // no owner yet: a null caller matches
  loop.runUntilIdle();
  EXPECT_EQ(stops, 1);

  ASSERT_TRUE(s.attach(&owner));
  s.requestStop(&stranger);
  // Once there is an owner, a null caller no longer matches, and neither does a stranger.
  s.requestStop(nullptr);
  loop.runUntilIdle();
  EXPECT_EQ(stops, 1) << "a stop from somebody other than the owner was posted";
  s.requestStop(&owner);
  loop.runUntilIdle();
  EXPECT_EQ(stops, 2);
}

TEST_F(SequenceTest, FinishGoesIdleAndTellsTheOwner) {
  Towner owner;
  Tscripted_sequence s;
  ASSERT_TRUE(s.attach(&owner));
  s.body = [&](Tscripted_sequence& q) {
    // Moving to 1002 makes the next pass its entry pass, where finishWith runs and returns the
    // sequence to 0, all within one OnNotification.
    if (q.current() == 0) q.test(&a, 1, 1002);
    if (q.current() == 1002 && q.isEntry()) q.finishWith(SEQUENCE_ERROR);
  };
  s.OnNotification(&a, 1);
  EXPECT_EQ(s.currentState(), 0);
  // No loop run is needed, because finish tells the owner synchronously.
  ASSERT_EQ(owner.seen.size(), 1u);
  EXPECT_EQ(owner.seen[0].first, &s);
  EXPECT_EQ(owner.seen[0].second, SEQUENCE_ERROR);
}

TEST_F(SequenceTest, NamesAndEventTexts) {
  Tsequence s;
  // get and set treat keys without regard to case and ignore a null key or value, and get returns
  // an empty text for a key never set.
  EXPECT_STREQ(s.get("name"), "");
  EXPECT_STREQ(s.get("other"), "");
  s.set("NAME", "module");
  s.set(nullptr, "x");
  s.set("name", nullptr);
  EXPECT_STREQ(s.get("Name"), "module");
  EXPECT_STREQ(s.eventText(0), "SEQUENCE_SUCCESS");
  EXPECT_STREQ(s.eventText(1), "SEQUENCE_CANCELLED");
  EXPECT_STREQ(s.eventText(2), "SEQUENCE_ERROR");
  // A sequence has texts for codes 0, 1, 2 and 255; a plain resource has none.
  EXPECT_STREQ(s.eventText(255), "SEQUENCE_EVENT_STOP");
  EXPECT_STREQ(s.eventText(3), "");
  EXPECT_STREQ(a.eventText(0), "");
}

}  // namespace
