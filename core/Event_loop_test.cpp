/*
 * Exercises the event queue and both library loops. Tcounter records each code it is told and the
 * thread that delivered it. The tests check delivery order and dropping, clock installation, the
 * start-up step, cross-thread posting, and real-time expiry and quit.
 */
#include "core/Event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/Clock.h"
#include "core/Delay_resource.h"
#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Event_queue.h"

namespace {

// Counts the events it is told, and which thread delivered them.
class Tcounter : public TeventResource {
 public:
  std::vector<int> codes;
  std::thread::id deliveredOn;
  void OnNotification(TeventResource*, uint8_t code) override {
    codes.push_back(code);
    deliveredOn = std::this_thread::get_id();
  }
};

TEST(EventQueueTest, KeepsOrderAcrossGrowthAndDropsEventsOfDestroyedResources) {
  Tevent_loop_virtual loop;
  Tcounter kept;
  auto doomed = std::make_unique<Tcounter>();
  // The 3000 events for doomed are dropped, so exactly kept's 3000 are delivered. Codes wrap
  // through uint8_t, so i = 300 arrives as 300 & 0xFF = 44.
  for (int i = 0; i < 3000; ++i) {  // more than the initial ring holds
    postEvent(&kept, static_cast<uint8_t>(i));
    postEvent(doomed.get(), 1);
  }
  doomed.reset();
  EXPECT_EQ(loop.runUntilIdle(), 3000u);
  ASSERT_EQ(kept.codes.size(), 3000u);
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(kept.codes[i], i & 0xFF);
  // A null target queues nothing, so the size stays 0.
  postEvent(nullptr, 1);
  EXPECT_EQ(eventQueue().size(), 0u);
}

TEST(EventLoopVirtualTest, InstallsItsClockAndRestoresTheSystemClock) {
  {
    // The wall clock starts at 1000000 and monotonic time at 0. Advancing 1500 gives 1001500 and
    // 1500.
    Tevent_loop_virtual loop(1000000);
    EXPECT_EQ(Tevent_loop::current(), &loop);
    EXPECT_TRUE(programClock().isVirtual());
    EXPECT_EQ(programClock().wallMs(), 1000000);
    loop.advance(1500);
    EXPECT_EQ(programClock().wallMs(), 1001500);
    EXPECT_EQ(programClock().monotonicMs(), 1500);
  }
  // Destroying the virtual loop uninstalls both the loop and its clock.
  EXPECT_EQ(Tevent_loop::current(), nullptr);
  EXPECT_FALSE(programClock().isVirtual());
}

TEST(EventLoopVirtualTest, StartupStepRunsOnceBeforeTheFirstEvent) {
  Tevent_loop_virtual loop;
  Tcounter c;
  std::vector<int> seen;
  // The step records how many events c had seen when it ran. A result of {0} means it ran before
  // the first delivery, and only once across both runs.
  loop.setStartupStep([&] { seen.push_back(static_cast<int>(c.codes.size())); });
  postEvent(&c, 1);
  loop.runUntilIdle();
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<int>{0}));
}

TEST(EventLoopPosixTest, DeliversEventsFromWorkerThreadsOnTheLoopThread) {
  Tevent_loop_posix loop;
  Tcounter c;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 2000;
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&c] {
      for (int i = 0; i < kPerThread; ++i) postEvent(&c, 7);
    });
  }
  // 4 × 2000 = 8000 events come from four threads. runUntil binds the test thread as the loop
  // thread, so every delivery happens there.
  EXPECT_TRUE(loop.runUntil([&] { return c.codes.size() == kThreads * kPerThread; }, 20000));
  for (auto& w : workers) w.join();
  EXPECT_EQ(c.deliveredOn, std::this_thread::get_id());
  EXPECT_TRUE(loop.isLoopThread());
}

TEST(EventLoopPosixTest, TimersExpireInRealTimeAndQuitEndsRun) {
  Tevent_loop_posix loop;
  class Tquitter : public Tsequence {
   public:
    Tevent_loop_posix* loop = nullptr;
    int64_t firedAt = 0;
    void OnNotification(TeventResource*, uint8_t code) override {
      if (code == SEQUENCE_SUCCESS) {
        firedAt = programClock().monotonicMs();
        loop->quit();
      }
    }
  } quitter;
  quitter.loop = &loop;
  Tdelay_resource timer;
  ASSERT_TRUE(timer.attach(&quitter));
  const int64_t started = programClock().monotonicMs();
  timer.start(30);
  loop.run();
  // The timer fires at least its 30 ms after start, measured on the monotonic clock.
  EXPECT_GE(quitter.firedAt - started, 30);
}

TEST(EventLoopPosixTest, QuitFromAnotherThreadWakesASleepingLoop) {
  Tevent_loop_posix loop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    loop.quit();
  });
  // With no timer armed, the round waits on the condition variable with no timeout until quit()
  // sets quit_ and signals it.
  loop.run();  // nothing armed: sleeps until quit
  stopper.join();
  SUCCEED();
}

}  // namespace
