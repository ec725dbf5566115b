// Measures the CPU time the serial port path spends per received byte.
//
// A pseudo-terminal pair stands in for the cable: a feeder thread writes at
// least 1 MiB into the master side as fast as the driver takes it, the port
// opens the slave side with a read chunk of 1, so every byte is one
// SERIAL_DATA_ARRIVAL delivered on the real-time loop to a consumer that
// checks it and calls rxDone(). The process CPU time (user and system, all
// threads) minus the feeder thread's own is divided by the bytes received.
// The last line compares it with the time one byte takes on a 115200 baud
// line (10 bits).
//
// Usage: bench_serial [bytes]   (at least 1048576)
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "transport/Serial_resource.h"
#include "transport/Serial_resource_posix.h"

namespace {

constexpr size_t kMinBytes = 1 << 20;

double cpuSeconds(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Receives the bytes, checks them against the feeder's pattern and releases
// each arrival at once.
class Tconsumer final : public TeventResource {
 public:
  Tconsumer(Tserial_resource& port, size_t expected) : port_(port), expected_(expected) { port.attach(this); }
  void OnNotification(TeventResource*, uint8_t code) override {
    if (code == SERIAL_DATA_ARRIVAL) {
      ++arrivals;
      const uint8_t* data = port_.rxData();
      for (size_t i = 0; i < port_.rxLength(); ++i) {
        if (data[i] != static_cast<uint8_t>(received & 0xFF)) ++mismatches;
        ++received;
      }
      port_.rxDone();
    } else if (code == SERIAL_DISCONNECTED) {
      disconnected = true;
    }
  }
  bool done() const { return received >= expected_ || disconnected; }

  size_t received = 0;    // bytes received
  size_t arrivals = 0;    // SERIAL_DATA_ARRIVAL events
  size_t mismatches = 0;  // bytes that differ from the pattern
  bool disconnected = false;  // the port went away before the end

 private:
  Tserial_resource& port_;  // the port we own
  size_t expected_;         // bytes the feeder sends
};

}  // namespace

int main(int argc, char** argv) {
  size_t total = kMinBytes;
  if (argc > 1) total = std::max(kMinBytes, static_cast<size_t>(strtoull(argv[1], nullptr, 10)));

  int master = posix_openpt(O_RDWR | O_NOCTTY);
  char slave[128] = {};
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, slave, sizeof(slave)) != 0) {
    fprintf(stderr, "bench_serial: no pseudo-terminal\n");
    return 1;
  }

  Tevent_loop_posix loop;
  Tserial_resource port;
  Tconsumer consumer(port, total);
  port.setReadChunk(1);
  uint32_t mask = port.open(slave, 115200, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
  if (mask != 0) {
    fprintf(stderr, "bench_serial: open %s failed, mask 0x%x\n", slave, mask);
    return 1;
  }

  std::atomic<double> feederCpu{0.0};
  const double cpuStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const auto wallStart = std::chrono::steady_clock::now();
  std::thread feeder([&] {
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    std::vector<uint8_t> block(4096);
    size_t sent = 0;
    while (sent < total) {
      size_t n = std::min(block.size(), total - sent);
      for (size_t i = 0; i < n; ++i) block[i] = static_cast<uint8_t>((sent + i) & 0xFF);
      size_t done = 0;
      while (done < n) {
        ssize_t w = write(master, block.data() + done, n - done);
        if (w > 0) {
          done += static_cast<size_t>(w);
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
          feederCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
          return;
        }
      }
      sent += n;
    }
    feederCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
  });

  loop.runUntil([&] { return consumer.done(); }, 3600 * 1000);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  feeder.join();
  const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart - feederCpu.load();

  port.close();
  loop.runUntil([] { return false; }, 50);
  ::close(master);

  printf("bytes=%zu arrivals=%zu mismatches=%zu wall_s=%.3f cpu_s=%.3f feeder_cpu_s=%.3f\n", consumer.received,
         consumer.arrivals, consumer.mismatches, wall, cpu, feederCpu.load());
  if (consumer.received < total) {
    fprintf(stderr, "bench_serial: only %zu of %zu bytes arrived\n", consumer.received, total);
    return 1;
  }
  const double perByteUs = consumer.received > 0 ? cpu * 1e6 / static_cast<double>(consumer.received) : 0.0;
  printf("serial cpu_us/byte=%.3f line_us/byte=86.8\n", perByteUs);
  return consumer.mismatches == 0 ? 0 : 1;
}
