// Posts and dispatches events on the real-time loop and reports the rate.
//
// Two rounds: a sequence that keeps posting to itself (the loop thread alone),
// and a worker thread posting while the loop thread delivers. The last line
// gives the combined rate.
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/Event_loop_posix.h"
#include "core/Sequence.h"

namespace {

constexpr uint8_t kTick = 20;

// Moves between two states on its own events until it has seen `target`.
class Tping_pong final : public Tsequence {
 public:
  Tevent_loop_posix* loop = nullptr;
  long long target = 0;
  long long seen = 0;

 protected:
  void pass() override {
    if (entry) return;
    if (test(this, kTick, state == 0 ? 10 : 0)) {
      if (++seen >= target) {
        loop->quit();
      } else {
        postEvent(this, kTick);
      }
    }
  }
};

// Counts events posted by another thread.
class Tcounter final : public TeventResource {
 public:
  Tevent_loop_posix* loop = nullptr;
  long long target = 0;
  long long seen = 0;
  void OnNotification(TeventResource*, uint8_t) override {
    if (++seen == target) loop->quit();
  }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  constexpr long long kEvents = 2000000;
  Tevent_loop_posix loop;

  Tping_pong ping;
  ping.loop = &loop;
  ping.target = kEvents;
  auto start = std::chrono::steady_clock::now();
  postEvent(&ping, kTick);
  loop.run();
  const double selfSeconds = seconds(std::chrono::steady_clock::now() - start);
  std::printf("self-posting: %lld events in %.3f s, %.0f events/s\n", kEvents, selfSeconds,
              kEvents / selfSeconds);

  Tcounter counter;
  counter.loop = &loop;
  counter.target = kEvents;
  start = std::chrono::steady_clock::now();
  std::thread worker([&counter] {
    for (long long i = 0; i < kEvents; ++i) postEvent(&counter, 1);
  });
  loop.run();
  worker.join();
  const double crossSeconds = seconds(std::chrono::steady_clock::now() - start);
  std::printf("worker thread: %lld events in %.3f s, %.0f events/s\n", kEvents, crossSeconds,
              kEvents / crossSeconds);

  const double total = selfSeconds + crossSeconds;
  std::printf("events/s=%.0f ns/event=%.1f\n", 2 * kEvents / total, total * 1e9 / (2 * kEvents));
  return 0;
}
