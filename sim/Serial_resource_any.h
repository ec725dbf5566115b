// A serial worker for a program that runs substitute devices beside real
// ports (lumeda --simulate): a port name that a simulated line has
// registered (sim/Serial_resource_sim.h) opens that line, any other name a
// real port (Tserial_resource_posix).
//
// Each open() chooses again, so one link can reach the simulated probe and
// then a real adapter. Opening the other kind while a port is open closes
// the open one first: its SERIAL_DISCONNECTED precedes the new
// SERIAL_CONNECTED, as when a worker reopens its own port. Of the worker no
// longer in use only that SERIAL_DISCONNECTED is passed on (data it had
// announced is gone with it). Everything else is the chosen worker's
// behaviour.
//
// Thread use: loop thread only, like every worker's operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "transport/Serial_resource.h"

class Tserial_resource_sim;
class Tserial_resource_posix;

class Tserial_resource_any final : public Tserial_worker {
 public:
  Tserial_resource_any();
  ~Tserial_resource_any() override;

  uint32_t open(const char* port, uint32_t baud, int parity, int dataBits, bool watchModemLines, int flowControl,
                int stopBits) override;
  bool setBaudrate(uint32_t baud) override;
  void setReadChunk(uint32_t n) override;
  bool sendData(const uint8_t* data, size_t length) override;
  size_t rxLength() const override;
  const uint8_t* rxData() const override;
  void rxDone() override;
  void close() override;
  bool isOpen() const override;

  // True when the last open() chose the simulated line.
  bool simulated() const;

  // Passes on the events of the worker in use, and the SERIAL_DISCONNECTED
  // of the other.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  std::unique_ptr<Tserial_resource_sim> sim_;     // opens registered simulated lines
  std::unique_ptr<Tserial_resource_posix> real_;  // opens real ports
  Tserial_worker* active_ = nullptr;              // the worker of the last open(); null before
};
