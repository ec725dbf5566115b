#include "sim/Serial_resource_any.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "sim/Serial_resource_sim.h"

namespace {

// The owner of a port: records the codes it is told and the bytes received.
class Tport_user final : public TeventResource {
 public:
  explicit Tport_user(std::unique_ptr<Tserial_worker> worker) : port(std::move(worker)) { port.attach(this); }
  ~Tport_user() override { port.detach(this); }

  uint32_t open(const char* name) { return port.open(name, 38400, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1); }

  void OnNotification(TeventResource* source, uint8_t code) override {
    if (source != &port) return;
    codes.push_back(code);
    if (code == SERIAL_DATA_ARRIVAL) {
      received.append(reinterpret_cast<const char*>(port.rxData()), port.rxLength());
      port.rxDone();
    }
  }

  Tserial_resource port;       // the port under test
  std::vector<uint8_t> codes;  // every event, in order
  std::string received;        // bytes of every arrival
};

TEST(SerialResourceAny, ARegisteredNameOpensTheSimulatedLineAnyOtherARealPort) {
  Tevent_loop_virtual loop;
  Tserial_sim_line line("COM9");
  Tport_user peer(line.makeEnd(SIM_END_B));
  ASSERT_EQ(peer.open("peer"), 0u);
  auto worker = std::make_unique<Tserial_resource_any>();
  Tserial_resource_any& any = *worker;
  Tport_user pc(std::move(worker));

  // "\\.\COM9" names the same line, as the master's COM connection writes it.
  ASSERT_EQ(pc.open("\\\\.\\COM9"), 0u);
  EXPECT_TRUE(any.simulated());
  EXPECT_TRUE(pc.port.isOpen());
  const uint8_t hello[] = {'h', 'i'};
  ASSERT_FALSE(pc.port.sendData(hello, sizeof hello));
  loop.advance(100);
  EXPECT_EQ(peer.received, "hi");
  const uint8_t back[] = {'o', 'k'};
  ASSERT_FALSE(peer.port.sendData(back, sizeof back));
  loop.advance(100);
  EXPECT_EQ(pc.received, "ok");
  EXPECT_EQ(pc.codes, (std::vector<uint8_t>{SERIAL_CONNECTED, SERIAL_DATA_SENT, SERIAL_DATA_ARRIVAL,
                                            SERIAL_DATA_ARRIVAL}));

  // Another name goes to a real port: the simulated one is closed first and
  // says so; the real one does not exist here.
  pc.codes.clear();
  EXPECT_NE(pc.open("/nonexistent/lumeda-tty") & SERIAL_OPEN_NOT_FOUND, 0u);
  EXPECT_FALSE(any.simulated());
  EXPECT_FALSE(pc.port.isOpen());
  loop.runUntilIdle();
  EXPECT_EQ(pc.codes, (std::vector<uint8_t>{SERIAL_DISCONNECTED}));

  // And back: the line is reachable again.
  pc.codes.clear();
  ASSERT_EQ(pc.open("COM9"), 0u);
  loop.runUntilIdle();
  EXPECT_EQ(pc.codes, (std::vector<uint8_t>{SERIAL_CONNECTED}));
  pc.port.close();
  loop.runUntilIdle();
  EXPECT_EQ(pc.codes.back(), SERIAL_DISCONNECTED);
}

TEST(SerialResourceAny, NothingOpenedRefusesEveryTransfer) {
  Tevent_loop_virtual loop;
  Tserial_resource_any any;
  const uint8_t byte = 0;
  EXPECT_TRUE(any.sendData(&byte, 1));
  EXPECT_FALSE(any.isOpen());
  EXPECT_FALSE(any.setBaudrate(9600));
  EXPECT_EQ(any.rxLength(), 0u);
  EXPECT_EQ(any.rxData(), nullptr);
  EXPECT_EQ(any.open(nullptr, 9600, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), SERIAL_OPEN_NO_NAME);
  any.rxDone();
  any.close();
}

}  // namespace
