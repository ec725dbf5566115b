// bench_download: flash download throughput against the substitute probe.
//
// Downloads 256 KiB in virtual time over a simulated serial line at 38400
// and 115200 baud and prints for each case the payload rate as a percentage
// of the line's byte rate (baud / 10):
//   download baud=<baud> loss=<percent> efficiency=<percent>
//       without loss, with 5 % and with 20 % of the probe's frames lost;
//   download baud=<baud> corrupt=<percent> efficiency=<percent>
//       5 % of the frames sent with one bit flipped (rejected by the PC);
//   download baud=<baud> shuffled=1 efficiency=<percent>
//       each request's data messages sent in a random order.
// The time runs from the start of the download to its result, so it includes
// the initial stop wait, the requests and every re-request.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/Event_loop_virtual.h"
#include "device/Download_manager.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Modem_resource.h"
#include "sim/Probe_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

namespace {

constexpr uint32_t kSize = 256 * 1024;

class Towner : public TeventResource {
 public:
  void OnNotification(TeventResource*, uint8_t code) override { results.push_back(code); }
  std::vector<uint8_t> results;  // results reported by the manager
};

struct Tresult {
  bool ok = false;            // the download succeeded byte-exact
  double efficiency = 0.0;    // payload rate / line byte rate, percent
  uint32_t requests = 0;      // requests sent
};

// What the probe does to its frames in one case.
struct Tcase {
  double loss = 0.0;      // frames lost
  double corrupt = 0.0;   // frames sent with a bit flipped
  bool shuffled = false;  // each request's messages in a random order
};

Tresult runCase(uint32_t baud, const Tcase& c, const std::string& file) {
  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  line.setBaudrate(baud);
  Tserial_resource devicePort(line.makeEnd(SIM_END_B));
  Tprobe_sim_config config;
  config.flashContentSize = kSize + 4096;
  config.lineRate = baud;
  config.faults.dropProbability = c.loss;
  config.faults.corruptProbability = c.corrupt;
  config.faults.seed = 11;
  Tprobe_sim probe(config);
  probe.setShuffledStream(c.shuffled);
  probe.attachSerial(&devicePort);
  devicePort.open("probe", baud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);

  Tmodem_resource link;
  link.serial().setWorker(line.makeEnd(SIM_END_A));
  link.set("port", "COM1");
  link.set("baudrate", std::to_string(baud).c_str());
  Tmlp_dispatcher_resource dispatcher;
  dispatcher.setLink(&link);
  link.connect();
  loop.runUntil([&] { return link.isConnected(); }, 1000);

  Towner owner;
  Tdownload_manager manager;
  manager.attach(&owner);
  manager.bind_download_port(&dispatcher, 1);
  manager.setLinkTiming(baud, false);
  const int64_t start = loop.now();
  manager.start_download(file.c_str(), 0, kSize);
  loop.runUntil([&] { return !owner.results.empty(); }, 3600 * 1000);
  const double seconds = static_cast<double>(loop.now() - start) / 1000.0;

  Tresult result;
  result.requests = manager.requestsSent();
  if (owner.results.empty() || owner.results[0] != SEQUENCE_SUCCESS) return result;
  FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return result;
  std::vector<uint8_t> bytes(kSize + 1);
  const size_t n = std::fread(bytes.data(), 1, bytes.size(), in);
  std::fclose(in);
  result.ok = n == kSize;
  for (uint32_t i = 0; result.ok && i < kSize; ++i) result.ok = bytes[i] == probe.flashByte(i);
  result.efficiency = 100.0 * kSize / seconds / (baud / 10.0);
  manager.unbind_download_port();
  return result;
}

}  // namespace

int main() {
  char folder[] = "/tmp/bench_download_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "bench_download: cannot make a temporary folder\n");
    return 1;
  }
  const std::string file = std::string(folder) + "/raw.bin";
  int status = 0;
  struct Tline {
    Tcase c;            // the case
    std::string label;  // its part of the output line
  };
  const std::vector<Tline> lines{
      {{0.0, 0.0, false}, "loss=0"},     {{0.05, 0.0, false}, "loss=5"},  {{0.20, 0.0, false}, "loss=20"},
      {{0.0, 0.05, false}, "corrupt=5"}, {{0.0, 0.0, true}, "shuffled=1"},
  };
  for (uint32_t baud : {38400u, 115200u}) {
    for (const Tline& line : lines) {
      const Tresult r = runCase(baud, line.c, file);
      if (!r.ok) {
        std::printf("download baud=%u %s failed\n", baud, line.label.c_str());
        status = 1;
        continue;
      }
      std::printf("download baud=%u %s efficiency=%.1f\n", baud, line.label.c_str(), r.efficiency);
      std::fflush(stdout);
    }
  }
  std::remove(file.c_str());
  rmdir(folder);
  return status;
}
