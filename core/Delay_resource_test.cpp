/*
 * Drives Tdelay_resource on a virtual-time loop and checks what its owner is told, and at which
 * virtual millisecond. Each test arms timers, advances virtual time with loop.advance, and
 * compares the recorded (time, code) pairs. Ttimer_owner stamps each report with loop.now() at
 * delivery.
 */
#include "core/Delay_resource.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Event_loop_virtual.h"

namespace {

// Records the virtual time and code of every report of its timer.
class Ttimer_owner : public Tsequence {
 public:
  explicit Ttimer_owner(Tevent_loop_virtual& loop) : loop_(loop) {}
  struct Report {
    int64_t at;
    int code;
    bool operator==(const Report&) const = default;
  };
  std::vector<Report> reports;
  void OnNotification(TeventResource*, uint8_t code) override { reports.push_back({loop_.now(), code}); }

 private:
  Tevent_loop_virtual& loop_;
};

class DelayResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(timer.attach(&owner)); }
  Tevent_loop_virtual loop;
  Ttimer_owner owner{loop};
  Tdelay_resource timer;
};

TEST_F(DelayResourceTest, ExpiresOnceAtItsTime) {
  timer.start(500);
  EXPECT_TRUE(timer.running());
  // At 499 of 500 ms nothing may have fired. The single extra millisecond then brings the expiry.
  loop.advance(499);
  EXPECT_TRUE(owner.reports.empty());
  loop.advance(1);
  EXPECT_EQ(owner.reports, (std::vector<Ttimer_owner::Report>{{500, SEQUENCE_SUCCESS}}));
  EXPECT_FALSE(timer.running());
  loop.advance(5000);
  EXPECT_EQ(owner.reports.size(), 1u) << "timers are one-shot";
}

TEST_F(DelayResourceTest, StartOnARunningTimerNeitherRestartsNorShortens) {
  timer.start(1000);
  loop.advance(600);
  // Both calls return early because the timer is running, so the only expiry stays at 1000.
  timer.start(1000);  // would move the expiry to 1600 if it restarted
  timer.start(100);   // would move it to 700 if it shortened
  loop.advance(2000);
  EXPECT_EQ(owner.reports, (std::vector<Ttimer_owner::Report>{{1000, SEQUENCE_SUCCESS}}));
}

TEST_F(DelayResourceTest, StartZeroPostsAtOnceAndTheRunningTimerStillExpires) {
  timer.start(1000);
  loop.advance(200);
  // Posted at virtual time 200 and delivered by runUntilIdle at 200, without disarming the expiry
  // armed for 1000.
  timer.start(0);
  loop.runUntilIdle();
  loop.advance(1000);
  EXPECT_EQ(owner.reports,
            (std::vector<Ttimer_owner::Report>{{200, SEQUENCE_SUCCESS}, {1000, SEQUENCE_SUCCESS}}));
}

TEST_F(DelayResourceTest, StopThenStartRestarts) {
  timer.start(1000);
  loop.advance(600);
  // The stop at 600 disarms the timer, so the new 1000 ms start fires at 600 + 1000 = 1600.
  timer.stop();
  timer.start(1000);
  loop.advance(2000);
  EXPECT_EQ(owner.reports, (std::vector<Ttimer_owner::Report>{{1600, SEQUENCE_SUCCESS}}));
}

TEST_F(DelayResourceTest, StopRequestIsReportedAsCancelledWhileTheTimerRuns) {
  timer.start(1000);
  // The stop request comes back as SEQUENCE_CANCELLED at time 0, yet the timer stays armed and
  // still succeeds at 1000.
  timer.requestStop(&owner);
  loop.runUntilIdle();
  EXPECT_EQ(owner.reports, (std::vector<Ttimer_owner::Report>{{0, SEQUENCE_CANCELLED}}));
  EXPECT_TRUE(timer.running());
  loop.advance(1000);
  EXPECT_EQ(owner.reports.back(), (Ttimer_owner::Report{1000, SEQUENCE_SUCCESS}));
}

// third and second are both due at 300. third was armed first, so the arming-order tie-break puts
// it ahead. timer follows at 500.
TEST_F(DelayResourceTest, TimersFireInDueOrderThenArmingOrder) {
  Tdelay_resource second, third;
  std::vector<const TeventResource*> order;
  class Trecorder : public Tsequence {
   public:
    std::vector<const TeventResource*>* order;
    void OnNotification(TeventResource* source, uint8_t) override { order->push_back(source); }
  } recorder;
  recorder.order = &order;
  // Detaching owner leaves recorder as the only listener for all three timers.
  timer.detach(&owner);
  for (Tdelay_resource* t : {&timer, &second, &third}) ASSERT_TRUE(t->attach(&recorder));
  third.start(300);
  timer.start(500);
  second.start(300);
  loop.advance(1000);
  EXPECT_EQ(order, (std::vector<const TeventResource*>{&third, &second, &timer}));
}

TEST_F(DelayResourceTest, DestroyedTimerNeverReports) {
  {
    Tdelay_resource doomed;
    ASSERT_TRUE(doomed.attach(&owner));
    doomed.start(100);
    doomed.start(0);  // an expiry waiting in the queue
  }
  // The destructor's stop() disarmed the timer. The queued start(0) expiry is not delivered
  // either, because the owner sees no report.
  EXPECT_EQ(loop.armedTimers(), 0u);
  loop.advance(1000);
  EXPECT_TRUE(owner.reports.empty());
}

TEST_F(DelayResourceTest, RunUntilStopsAtTheEventItWaitsFor) {
  timer.start(250);
  // runUntil stops at the first report, 250, well short of the 10000 ms limit.
  EXPECT_TRUE(loop.runUntil([&] { return !owner.reports.empty(); }, 10000));
  EXPECT_EQ(loop.now(), 250);
  // A predicate that never holds runs the full 100 ms and returns false, so now() reaches 250 +
  // 100 = 350.
  EXPECT_FALSE(loop.runUntil([] { return false; }, 100));
  EXPECT_EQ(loop.now(), 350);
}

}  // namespace
