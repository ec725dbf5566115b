// lumeda-devsim: the substitute probe for trying the program by hand.
//
//   lumeda-devsim [pty | tcp PORT] [options]
//   lumeda-devsim bench [--fault NAME]... [--sleep-ma X]
//
// "pty" (the default) makes a pseudo-terminal and prints the path of its
// slave side: point the program's COM port at that path. "tcp PORT" listens
// on 127.0.0.1:PORT (0 picks a free port; the port is printed). The probe
// answers every device port (login, console, flash download, variables,
// EEPROM, controls, programming) until SIGINT or SIGTERM (Ctrl-C). Log lines
// go to the console.
//
// Options:
//   --pin TEXT          PIN accepted by the login (default 7315)
//   --station N         station id (default 12345678)
//   --address N         device address (default 1)
//   --flash-size N      bytes of generated flash content (default 65536)
//   --flash-seed N      seed of the generated records (default 1)
//   --baud N            line rate the probe keeps to when streaming (default 115200)
//   --acq-ms N          duration of an acquisition in ms (default 2000)
//   --fast              report fast acquisition mode
//   --drop P            probability that a frame sent is lost (0..1)
//   --corrupt P         probability that a frame sent has one bit flipped
//   --duplicate P       probability that a frame sent arrives twice
//   --seed N            seed of the fault draws (default 5489)
//   --refuse            refuse every request
//   --reverse           stream the flash in reverse order
//
// "bench" offers the substitute production bench instead: the DUT, the bench
// board, the multimeter and the RF receiver, each on a pseudo-terminal whose
// path is printed, wired to each other as on the real bench
// (sim/Bench_sim.h), until SIGINT or SIGTERM. Its options:
//   --fault NAME        switches on a physical fault (repeatable); the names
//                       are those of sim/Bench_sim.h (no-console, pulse, ...)
//   --sleep-ma X        the DUT's low-power current in mA (default 0.021)
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Lib_cpp_os.h"
#include "core/Log.h"
#include "sim/Bench_sim.h"
#include "sim/Device_tcp_listener.h"
#include "sim/Probe_sim.h"
#include "sim/Pty_port.h"
#include "transport/Serial_resource.h"

namespace {

class Tconsole_sink final : public Tlog_sink {
 public:
  void appendLine(const char* text) override {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
};

int usage() {
  std::fprintf(stderr,
               "usage: lumeda-devsim [pty | tcp PORT] [--pin TEXT] [--station N] [--address N]\n"
               "                     [--flash-size N] [--flash-seed N] [--baud N] [--acq-ms N] [--fast]\n"
               "                     [--drop P] [--corrupt P] [--duplicate P] [--seed N] [--refuse] [--reverse]\n"
               "       lumeda-devsim bench [--fault NAME]... [--sleep-ma X]\n"
               "                     faults: %s\n",
               benchFaultNames().c_str());
  return 2;
}

bool parseNumber(const char* text, unsigned long long high, unsigned long long& value) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0' && value <= high;
}

bool parseProbability(const char* text, double& value) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0' && value >= 0.0 && value <= 1.0;
}

// Blocks SIGINT and SIGTERM in every thread to come; runUntilStopped() takes
// them on a thread of its own and ends the loop.
sigset_t blockStopSignals() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  return stopSignals;
}

// Runs the loop until SIGINT or SIGTERM.
void runUntilStopped(Tevent_loop_posix& loop, const sigset_t& stopSignals) {
  std::thread stopper([&loop, &stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    loop.quit();
  });
  loop.run();
  // The loop ended by a signal; the stopper thread has returned.
  stopper.join();
}

// lumeda-devsim bench ...
int runBench(int argc, char** argv) {
  Tbench_sim_config config;
  config.channel = Tbench_channel::kPseudoTerminals;
  std::vector<std::string> faults;
  for (int i = 2; i < argc; ++i) {
    const char* arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(arg, "--fault") == 0) {
      if (next == nullptr) return usage();
      if (!benchFaultByName(next)) {
        std::fprintf(stderr, "lumeda-devsim: unknown fault \"%s\" (one of %s)\n", next, benchFaultNames().c_str());
        return 2;
      }
      faults.emplace_back(next);
      ++i;
    } else if (std::strcmp(arg, "--sleep-ma") == 0) {
      char* end = nullptr;
      const double mA = next != nullptr ? std::strtod(next, &end) : -1.0;
      if (next == nullptr || end == next || *end != '\0' || !(mA >= 0.0 && mA < 1000.0)) return usage();
      config.sleepCurrentMa = mA;
      ++i;
    } else {
      return usage();
    }
  }

  const sigset_t stopSignals = blockStopSignals();
  Tconsole_sink console;
  setLogSink(&console);
  Tevent_loop_posix loop;
  int result = 0;
  {
    Tbench_sim bench(config);
    for (const std::string& fault : faults) bench.setFault(fault);
    if (bench.open()) {
      std::fprintf(stderr, "lumeda-devsim: cannot make the bench's pseudo-terminals\n");
      result = 1;
    } else {
      const std::string dut = bench.portName(Tbench_device::kDut);
      const std::string board = bench.portName(Tbench_device::kBoard);
      const std::string meter = bench.portName(Tbench_device::kMeter);
      const std::string receiver = bench.portName(Tbench_device::kReceiver);
      std::printf("bench DUT on %s\nbench board on %s\nbench multimeter on %s\nbench RF receiver on %s\n",
                  dut.c_str(), board.c_str(), meter.c_str(), receiver.c_str());
      std::string faultText;
      for (const std::string& fault : faults) faultText += (faultText.empty() ? "" : ", ") + fault;
      std::printf("faults: %s\n", faultText.empty() ? "none" : faultText.c_str());
      std::printf("try: lumeda-cli production-test SERIAL --dut %s --board %s --meter %s --receiver %s\n",
                  dut.c_str(), board.c_str(), meter.c_str(), receiver.c_str());
      std::fflush(stdout);
      runUntilStopped(loop, stopSignals);
    }
  }
  setLogSink(nullptr);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  seedRandomGenerator();
  if (argc >= 2 && std::strcmp(argv[1], "bench") == 0) return runBench(argc, argv);
  bool tcp = false;
  unsigned long long port = 0;
  Tprobe_sim_config config;
  // A firmware update checks each block by reading its CRC: answer those.
  config.firmwareBlockCheck = true;
  config.paceOutput = true;
  bool refuse = false;
  bool reverse = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    unsigned long long n = 0;
    if (std::strcmp(arg, "pty") == 0) {
      tcp = false;
    } else if (std::strcmp(arg, "tcp") == 0) {
      if (!parseNumber(next, 65535, port)) return usage();
      tcp = true;
      ++i;
    } else if (std::strcmp(arg, "--pin") == 0) {
      if (next == nullptr) return usage();
      config.pin = next;
      ++i;
    } else if (std::strcmp(arg, "--station") == 0) {
      if (!parseNumber(next, 0xFFFFFFFFull, n)) return usage();
      config.stationId = static_cast<uint32_t>(n);
      ++i;
    } else if (std::strcmp(arg, "--address") == 0) {
      if (!parseNumber(next, 255, n)) return usage();
      config.address = static_cast<uint8_t>(n);
      ++i;
    } else if (std::strcmp(arg, "--flash-size") == 0) {
      if (!parseNumber(next, 64ull * 1024 * 1024, n)) return usage();
      config.flashContentSize = static_cast<size_t>(n);
      ++i;
    } else if (std::strcmp(arg, "--flash-seed") == 0) {
      if (!parseNumber(next, ~0ull, n)) return usage();
      config.flashSeed = n;
      ++i;
    } else if (std::strcmp(arg, "--baud") == 0) {
      if (!parseNumber(next, 10000000, n) || n == 0) return usage();
      config.lineRate = static_cast<uint32_t>(n);
      ++i;
    } else if (std::strcmp(arg, "--acq-ms") == 0) {
      if (!parseNumber(next, 600000, n)) return usage();
      config.acquisitionMs = static_cast<uint32_t>(n);
      ++i;
    } else if (std::strcmp(arg, "--fast") == 0) {
      config.fastMode = true;
    } else if (std::strcmp(arg, "--drop") == 0) {
      if (!parseProbability(next, config.faults.dropProbability)) return usage();
      ++i;
    } else if (std::strcmp(arg, "--corrupt") == 0) {
      if (!parseProbability(next, config.faults.corruptProbability)) return usage();
      ++i;
    } else if (std::strcmp(arg, "--duplicate") == 0) {
      if (!parseProbability(next, config.faults.duplicateProbability)) return usage();
      ++i;
    } else if (std::strcmp(arg, "--seed") == 0) {
      if (!parseNumber(next, 0xFFFFFFFFull, n)) return usage();
      config.faults.seed = static_cast<uint32_t>(n);
      ++i;
    } else if (std::strcmp(arg, "--refuse") == 0) {
      refuse = true;
    } else if (std::strcmp(arg, "--reverse") == 0) {
      reverse = true;
    } else {
      return usage();
    }
  }

  // SIGINT and SIGTERM are taken by one thread that ends the loop; block
  // them before any other thread exists so that none of those gets them.
  const sigset_t stopSignals = blockStopSignals();

  Tconsole_sink console;
  setLogSink(&console);
  Tevent_loop_posix loop;

  Tprobe_sim probe(config);
  probe.setRefusing(refuse);
  probe.setReverseStream(reverse);

  Tserial_resource ptyPort(std::make_unique<Tpty_port>());
  std::unique_ptr<Tdevice_tcp_listener> listener;
  if (tcp) {
    listener = std::make_unique<Tdevice_tcp_listener>(probe.link());
    if (listener->listen(static_cast<int>(port)) != 0) {
      std::fprintf(stderr, "lumeda-devsim: cannot listen on port %llu\n", port);
      return 1;
    }
    // The server thread binds the socket; the port is known once it listens.
    loop.runUntil([&] { return listener->localPort() != 0; }, 2000);
    std::printf("probe %u (address %u) listening on 127.0.0.1:%u\n", config.stationId,
                static_cast<unsigned>(config.address), static_cast<unsigned>(listener->localPort()));
  } else {
    probe.attachSerial(&ptyPort);
    if (ptyPort.open("pty", config.lineRate, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1) != 0) {
      std::fprintf(stderr, "lumeda-devsim: cannot make a pseudo-terminal\n");
      return 1;
    }
    std::printf("probe %u (address %u) on %s\n", config.stationId, static_cast<unsigned>(config.address),
                static_cast<Tpty_port*>(ptyPort.worker())->slavePath());
  }
  std::printf("flash %u bytes, MMS_PT %u, PIN %s\n", static_cast<unsigned>(probe.flash().size()),
              probe.variable(VAR_MMS_PT), config.pin.c_str());
  std::fflush(stdout);

  runUntilStopped(loop, stopSignals);

  listener.reset();
  probe.link().attachNone();
  ptyPort.close();
  setLogSink(nullptr);
  return 0;
}
