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
// Then the paced run: the device link (direct cable, 115200 baud, framing
// "mscp_wakeup") opens the slave side of a second pseudo-terminal, and a
// feeder process writes a stream of encoded frames into the master side as a
// USB serial adapter delivers a 115200 baud line: 16 bytes every 16 byte
// times (1.389 ms), paced in real time. The receiving process's CPU time
// (getrusage: user and system, loop and port threads) from the first burst
// to the last frame, divided by the bytes of the stream, is printed as
// "serial paced cpu_us/byte=". Every frame is checked against the stream.
//
// Usage: bench_serial [bytes] [paced_bytes]
//   bytes: flooded, at least 1048576; paced_bytes: at least 4096, 32768 by
//   default (about 2.8 s of line time).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "link/Link_format.h"
#include "link/Mlp_dispatcher_interface.h"
#include "link/Modem_resource.h"
#include "transport/Serial_resource.h"
#include "transport/Serial_resource_posix.h"

namespace {

constexpr size_t kMinBytes = 1 << 20;
constexpr size_t kMinPacedBytes = 4096;
constexpr size_t kDefaultPacedBytes = 32768;
// A USB serial adapter hands over what it received every 16 byte times.
constexpr size_t kBurstBytes = 16;
constexpr int64_t kBurstNs = 16 * 10 * 1000000000LL / 115200;

using Bytes = std::vector<uint8_t>;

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

// The paced stream: frames of 8 to 255 random bytes (so escapes occur), each
// encoded with the wake-up byte, until at least `bytes` bytes.
struct Tpaced_stream {
  std::vector<Bytes> frames;  // the frames, decoded
  Bytes wire;                 // their encoding, back to back
};

Tpaced_stream pacedStream(size_t bytes) {
  Tpaced_stream s;
  std::mt19937 random(20240611);
  uint8_t encoded[LINK_MAX_ENCODED];
  while (s.wire.size() < bytes) {
    Bytes frame(8 + random() % 248);
    for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
    const size_t n = encodeLinkFrame(frame.data(), frame.size(), Tencapsulation::kMscpWakeup, encoded, sizeof encoded);
    s.wire.insert(s.wire.end(), encoded, encoded + n);
    s.frames.push_back(std::move(frame));
  }
  return s;
}

// The feeder process: waits for the start byte on `go`, then writes the
// stream into the pseudo-terminal master in bursts on a fixed real-time
// schedule, and ends.
[[noreturn]] void feedPaced(int go, int master, const Bytes& wire) {
  char start = 0;
  if (read(go, &start, 1) != 1) _exit(1);
  struct timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (size_t sent = 0; sent < wire.size();) {
    const size_t n = std::min(kBurstBytes, wire.size() - sent);
    size_t done = 0;
    while (done < n) {
      ssize_t w = write(master, wire.data() + sent + done, n - done);
      if (w > 0) done += static_cast<size_t>(w);
      else if (w < 0 && errno != EINTR && errno != EAGAIN) _exit(1);
    }
    sent += n;
    next.tv_nsec += kBurstNs;
    while (next.tv_nsec >= 1000000000L) {
      next.tv_nsec -= 1000000000L;
      ++next.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
  }
  // Keep the master open until the receiver is done with the last bytes.
  if (read(go, &start, 1) < 0) _exit(1);
  _exit(0);
}

// Sits on the link: checks every received frame against the stream.
class Tchecking_dispatcher final : public Tmlp_dispatcher_interface {
 public:
  Tchecking_dispatcher(Tmodem_resource& link, const std::vector<Bytes>& expected) : link_(link), expected_(expected) {}
  void setScrambling(bool) override {}
  void setScramblingKey(uint32_t) override {}
  void setLocalAddress(uint8_t) override {}
  void setLink(Tmlp_resource_interface*) override {}
  bool sendMessage(TeventResource*, const Tframe_record*) override { return true; }
  const Tframe_record* rxMessage() override { return link_.rxFrame(); }
  void releaseRxMessage() override { link_.releaseRxFrame(); }
  bool registerSocket(TeventResource*, uint8_t, int16_t) override { return true; }
  void unregisterSocket(TeventResource*, uint8_t, int16_t) override {}
  void setDefaultHandler(TeventResource*) override {}
  void clearDefaultHandler(TeventResource*) override {}
  void OnNotification(TeventResource*, uint8_t code) override {
    if (code != MLP_EVENT_MSG_ARRIVAL) return;
    const Tframe_record* f = link_.rxFrame();
    if (f != nullptr) {
      const bool same = frames < expected_.size() && f->count == expected_[frames].size() &&
                        std::equal(expected_[frames].begin(), expected_[frames].end(), f->bytes.begin());
      if (!same) ++mismatches;
      ++frames;
    }
    link_.releaseRxFrame();
  }
  bool done() const { return frames >= expected_.size(); }

  size_t frames = 0;      // frames received
  size_t mismatches = 0;  // frames that differ from the stream

 private:
  Tmodem_resource& link_;               // the link we sit on
  const std::vector<Bytes>& expected_;  // the stream's frames
};

// Owns the link: records whether it is up.
class Tlink_owner final : public TeventResource {
 public:
  void OnNotification(TeventResource*, uint8_t code) override {
    if (code == SEQUENCE_SUCCESS) up = true;
    if (code == SEQUENCE_ERROR || code == MLP_SEQUENCE_DISCONNECTED) failed = true;
  }
  bool up = false;      // the link came up
  bool failed = false;  // it failed or went down
};

double rusageSeconds(const struct rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// A pseudo-terminal master and its slave's path; false when none.
bool openPty(int& master, char* slave, size_t slaveSize) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  return master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname_r(master, slave, slaveSize) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  size_t total = kMinBytes;
  if (argc > 1) total = std::max(kMinBytes, static_cast<size_t>(strtoull(argv[1], nullptr, 10)));
  size_t pacedBytes = kDefaultPacedBytes;
  if (argc > 2) pacedBytes = std::max(kMinPacedBytes, static_cast<size_t>(strtoull(argv[2], nullptr, 10)));

  // The paced feeder is a process of its own, started before any thread,
  // so that the receiving process's CPU time is the receiver's alone.
  const Tpaced_stream stream = pacedStream(pacedBytes);
  int pacedMaster = -1;
  char pacedSlave[128] = {};
  int goPipe[2];
  if (!openPty(pacedMaster, pacedSlave, sizeof pacedSlave) || pipe(goPipe) != 0) {
    fprintf(stderr, "bench_serial: no pseudo-terminal\n");
    return 1;
  }
  const pid_t feederPid = fork();
  if (feederPid < 0) {
    fprintf(stderr, "bench_serial: fork failed\n");
    return 1;
  }
  if (feederPid == 0) {
    close(goPipe[1]);
    feedPaced(goPipe[0], pacedMaster, stream.wire);
  }
  close(goPipe[0]);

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
  fflush(stdout);

  // The paced run through the device link.
  Tmodem_resource link;
  Tlink_owner owner;
  Tchecking_dispatcher dispatcher(link, stream.frames);
  link.set("name", "modem");
  link.set("port", pacedSlave);
  link.set("baudrate", "115200");
  link.set("modem", "false");
  link.set("encapsulation", "mscp_wakeup");
  link.attach(&owner);
  link.dispatcher = &dispatcher;
  link.maxFrameLength = 255;
  link.connect();
  if (!loop.runUntil([&] { return owner.up || owner.failed; }, 5000) || !owner.up) {
    fprintf(stderr, "bench_serial: the link on %s did not come up\n", pacedSlave);
    kill(feederPid, SIGKILL);
    waitpid(feederPid, nullptr, 0);
    return 1;
  }
  struct rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const auto pacedStart = std::chrono::steady_clock::now();
  if (write(goPipe[1], "g", 1) != 1) return 1;
  // The line time of the stream and some slack.
  const int64_t lineMs = static_cast<int64_t>(stream.wire.size()) * 10 * 1000 / 115200;
  loop.runUntil([&] { return dispatcher.done() || owner.failed; }, lineMs + 10000);
  getrusage(RUSAGE_SELF, &after);
  const double pacedWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - pacedStart).count();
  if (write(goPipe[1], "e", 1) != 1) kill(feederPid, SIGKILL);
  close(goPipe[1]);
  link.disconnect();
  loop.runUntil([&] { return !link.serial().isOpen(); }, 2000);
  loop.runUntil([] { return false; }, 50);
  int feederStatus = 0;
  waitpid(feederPid, &feederStatus, 0);
  ::close(pacedMaster);

  const double pacedCpu = rusageSeconds(after) - rusageSeconds(before);
  const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
  const double bytes = static_cast<double>(stream.wire.size());
  printf("serial paced bytes=%zu frames=%zu/%zu mismatches=%zu wall_s=%.3f cpu_s=%.3f ctxsw/byte=%.3f\n",
         stream.wire.size(), dispatcher.frames, stream.frames.size(), dispatcher.mismatches, pacedWall, pacedCpu,
         static_cast<double>(switches) / bytes);
  printf("serial paced cpu_us/byte=%.3f line_us/byte=86.8\n", pacedCpu * 1e6 / bytes);
  if (!dispatcher.done()) {
    fprintf(stderr, "bench_serial: only %zu of %zu frames arrived\n", dispatcher.frames, stream.frames.size());
    return 1;
  }
  return consumer.mismatches == 0 && dispatcher.mismatches == 0 ? 0 : 1;
}
