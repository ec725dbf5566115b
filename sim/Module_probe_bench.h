// The PC side of the device operations and the substitute probe on the two
// ends of a simulated serial line, in virtual time: on end A the modem link
// ("COM7", wake-up encapsulation), its frame dispatcher and the module
// resource bound to the device address, ticked every second; on end B the
// probe. The constructor connects the link; a test then starts module
// operations and runs each to its end with run().
//
// For tests of device operations against the probe. Its loop is installed
// while the bench exists; a Tlog_capture made before the bench sees every
// line. Loop thread only. Header-only: tests include it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "core/Event_resource.h"
#include "device/Module_resource.h"
#include "device/Module_ticker.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Mlp_format.h"
#include "link/Modem_resource.h"
#include "sim/Probe_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

class Tmodule_probe_bench {
 public:
  static constexpr uint32_t kBaud = 115200;  // the line's rate, on both ends

  // Records what an owner is told, in order.
  class Trecorder : public TeventResource {
   public:
    void OnNotification(TeventResource* source, uint8_t code) override { events.emplace_back(source, code); }
    std::vector<std::pair<const TeventResource*, uint8_t>> events;  // (source, code), in order
  };

  // The probe gets `config` with the line's rate.
  explicit Tmodule_probe_bench(Tprobe_sim_config config = Tprobe_sim_config()) : devicePort(line.makeEnd(SIM_END_B)) {
    line.setBaudrate(kBaud);
    link.serial().setWorker(line.makeEnd(SIM_END_A));
    link.set("name", "modem");
    link.set("port", "COM7");
    link.set("baudrate", std::to_string(kBaud).c_str());
    link.set("encapsulation", "mscp_wakeup");
    link.attach(&linkOwner);
    dispatcher.setLink(&link);
    module.set("name", "module resource");
    module.attach(&owner);
    module.bind_dispatcher(&dispatcher, MLP_DEFAULT_DEVICE_ADDRESS);
    config.lineRate = kBaud;
    probe = std::make_unique<Tprobe_sim>(config);
    probe->attachSerial(&devicePort);
    devicePortOpened_ = devicePort.open("device", kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1) == 0;
    linkStarted_ = !link.connect();
    loop.runUntilIdle();
    loop.advance(10);
  }
  Tmodule_probe_bench(const Tmodule_probe_bench&) = delete;
  Tmodule_probe_bench& operator=(const Tmodule_probe_bench&) = delete;

  // True when the probe's port opened and the link is connected.
  bool ready() const { return devicePortOpened_ && linkStarted_ && link.isConnected(); }

  // Starts a module operation (start returns true when it is refused) and
  // lets time pass until the module reports to its owner, at most maxMs.
  // The result code, or -1 when it was refused or did not end.
  int run(const std::function<bool()>& start, int64_t maxMs = 600000) {
    const size_t before = owner.events.size();
    if (start()) return -1;
    auto result = [&]() -> int {
      for (size_t i = before; i < owner.events.size(); ++i) {
        if (owner.events[i].first == &module) return owner.events[i].second;
      }
      return -1;
    };
    loop.runUntil([&] { return result() >= 0; }, maxMs);
    return result();
  }

  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tserial_resource devicePort;  // the probe's end
  Trecorder linkOwner;          // the link's events
  Trecorder owner;              // the module's results
  Tmodem_resource link;
  Tmlp_dispatcher_resource dispatcher;
  Tmodule_resource module;
  Tmodule_ticker ticker{module};
  std::unique_ptr<Tprobe_sim> probe;  // made last, so it goes first

 private:
  bool devicePortOpened_ = false;  // the probe's port opened
  bool linkStarted_ = false;       // the link took the connect request
};
