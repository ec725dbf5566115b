// lumeda-device-sim: a substitute device for trying the link by hand.
//
//   lumeda-device-sim [pty | tcp PORT] [--address N]
//
// "pty" (the default) makes a pseudo-terminal and prints the path of its
// slave side: point the program's COM port at that path. "tcp PORT" listens
// on 127.0.0.1:PORT (0 picks a free port, printed). The device answers the
// request/answer ports GTP, SAP and REDP: every request gets CCP_STATUS_OK
// with its own arguments echoed. Log lines go to the console. Ends on
// SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Log.h"
#include "link/Mlp_format.h"
#include "sim/Ccp_responder.h"
#include "sim/Device_link.h"
#include "sim/Device_mlp.h"
#include "sim/Device_tcp_listener.h"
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
  std::fprintf(stderr, "usage: lumeda-device-sim [pty | tcp PORT] [--address N]\n");
  return 2;
}

bool parseNumber(const char* text, long low, long high, long& value) {
  char* end = nullptr;
  value = std::strtol(text, &end, 10);
  return end != text && *end == '\0' && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  bool tcp = false;
  long port = 0;
  long address = MLP_DEFAULT_DEVICE_ADDRESS;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "pty") == 0) {
      tcp = false;
    } else if (std::strcmp(argv[i], "tcp") == 0 && i + 1 < argc) {
      tcp = true;
      if (!parseNumber(argv[++i], 0, 65535, port)) return usage();
    } else if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
      if (!parseNumber(argv[++i], 0, 255, address)) return usage();
    } else {
      return usage();
    }
  }

  // SIGINT and SIGTERM are taken by one thread that ends the loop; block
  // them before any other thread exists so that none of those gets them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  Tconsole_sink console;
  setLogSink(&console);
  Tevent_loop_posix loop;

  Tdevice_link link;
  Tdevice_mlp mlp;
  mlp.setAddress(static_cast<uint8_t>(address));
  mlp.setLink(&link);
  std::vector<std::unique_ptr<Tccp_responder>> responders;
  for (uint8_t p : {MLP_PORT_GTP, MLP_PORT_SAP, MLP_PORT_REDP}) {
    auto responder = std::make_unique<Tccp_responder>();
    responder->bind(&mlp, p);
    responder->setHandler([](uint8_t, const uint8_t* args, size_t n) {
      return Tccp_decision::answer(CCP_STATUS_OK, std::vector<uint8_t>(args, args + n));
    });
    responders.push_back(std::move(responder));
  }

  Tserial_resource ptyPort(std::make_unique<Tpty_port>());
  std::unique_ptr<Tdevice_tcp_listener> listener;
  if (tcp) {
    listener = std::make_unique<Tdevice_tcp_listener>(link);
    if (listener->listen(static_cast<int>(port)) != 0) {
      std::fprintf(stderr, "lumeda-device-sim: cannot listen on port %ld\n", port);
      return 1;
    }
    std::printf("device %ld listening on 127.0.0.1:%u\n", address, static_cast<unsigned>(listener->localPort()));
  } else {
    link.attachSerial(&ptyPort);
    if (ptyPort.open("pty", 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1) != 0) {
      std::fprintf(stderr, "lumeda-device-sim: cannot make a pseudo-terminal\n");
      return 1;
    }
    std::printf("device %ld on %s\n", address, static_cast<Tpty_port*>(ptyPort.worker())->slavePath());
  }
  std::fflush(stdout);

  std::thread stopper([&loop, &stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    loop.quit();
  });
  loop.run();
  // The loop ended by a signal; the stopper thread has returned.
  stopper.join();

  listener.reset();
  link.attachNone();
  ptyPort.close();
  setLogSink(nullptr);
  return 0;
}
