// A substitute Hayes modem on the peer end of a Tserial_sim_line.
//
// The PC opens the line's A end; the modem serves the B end and drives the
// carrier-detect input of the A end. On its telephone side it is a
// Tdevice_pipe: a Tdevice_link attached to it (attachPipe) is the device at
// the far end of the call.
//
// Command mode. Bytes from the PC are collected into a line; CR ends it (LF
// is ignored; a line longer than kLineLimit is discarded). A line is a
// command when it starts with "AT" (any case); spaces inside are ignored, so
// "AT H0" and "ATH0" are the same. Answers end with CR LF:
//   ATD... (ATDT, ATDP)  dial: after the connect delay the carrier goes on and
//                        "CONNECT" is sent; the modem is in data mode
//   ATA                  answer: the same
//   ATH, ATH0            hang up: the carrier goes off, "OK"
//   ATO                  back to data mode when a call is up
//                        ("CONNECT"), else "NO CARRIER"
//   ATE0, ATE1           echo of command characters off (the default) / on
//   anything else        "OK"
// Lines that do not start with "AT" are ignored. A byte received while a
// call is being set up abandons it with "NO CARRIER", as a real modem does.
// When told never to answer, a dial or answer gets no carrier and, after
// the no-answer time, "NO CARRIER".
//
// Data mode. Bytes pass unchanged between the PC and the device, both ways.
// The escape to command mode is a guard time without bytes from the PC,
// "+++" with less than a guard time between the characters, and another
// guard time without bytes; the modem then answers "OK" and keeps the call
// (the carrier stays on) until ATH0. The "+" characters of a possible escape
// are held back and passed on only when another byte shows that they were
// data.
//
// The carrier-detect line normally follows the call. It can also be forced
// on (setCarrierPresent, like a modem set to keep DCD always on): it then
// stays on through hang-ups, so a PC that dials again finds the carrier
// already present.
//
// Needs an installed event loop (timers and the line's pacing). Loop thread
// only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_resource.h"
#include "sim/Device_link.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

class Tmodem_sim : public TeventResource, public Tdevice_pipe {
 public:
  // Longest command line kept, in characters.
  static constexpr size_t kLineLimit = 64;
  // Most bytes waiting to be sent to the PC; more are lost.
  static constexpr size_t kQueueLimit = 16 * 1024;

  enum class Tmode : uint8_t {
    kCommand,    // interpreting AT commands
    kDialling,   // ATD or ATA given, waiting for the connection
    kData,       // a call is up and bytes pass through
  };

  // Serves the B end of `line` (which must outlive the modem), opened at
  // `baud`, 8 data bits, no parity, 1 stop bit.
  explicit Tmodem_sim(Tserial_sim_line& line, uint32_t baud = 9600);
  // Drops the carrier and closes the B end.
  ~Tmodem_sim() override;

  // Time from ATD / ATA to carrier and "CONNECT" (2000 ms after construction).
  void setConnectDelayMs(uint32_t ms) { connectDelayMs_ = ms; }
  // Guard time of the "+++" escape (1000 ms after construction).
  void setGuardTimeMs(uint32_t ms) { guardTimeMs_ = ms; }
  // Dial and answer never connect (false after construction).
  void setNeverAnswers(bool never) { neverAnswers_ = never; }
  // When never answering: "NO CARRIER" this long after ATD / ATA (50000 ms
  // after construction); 0 says nothing at all.
  void setNoAnswerMs(uint32_t ms) { noAnswerMs_ = ms; }
  // Echo of command characters (off after construction).
  void setEcho(bool on) { echo_ = on; }
  // Forces the PC's carrier detect on (true), whatever the call does, or
  // lets it follow the call again (false: it drops now when no call is up).
  // The mode does not change.
  void setCarrierPresent(bool on);
  // An incoming call: "RING" and the ring indicator at the PC's end.
  void incomingCall();

  Tmode mode() const { return mode_; }
  // The PC's carrier-detect line is on.
  bool carrier() const { return line_.carrier(SIM_END_A); }
  // A call is up (connected and not hung up; in data or command mode).
  bool callUp() const { return callUp_; }
  // The number of the last ATD ("" before any).
  const std::string& lastNumber() const { return lastNumber_; }
  // Every command line received, in order (as received, without CR).
  const std::vector<std::string>& commands() const { return commands_; }
  // Bytes passed from the PC to the device and from the device to the PC.
  uint64_t bytesToDevice() const { return bytesToDevice_; }
  uint64_t bytesToPc() const { return bytesToPc_; }

  // The device's bytes for the PC (Tdevice_pipe): taken only in data mode.
  bool pipeSend(const uint8_t* data, size_t length) override;

  // Events of the port and the timers.
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  void onBytes(const uint8_t* data, size_t length);
  void onCommandByte(uint8_t byte);
  void onDataBytes(const uint8_t* data, size_t length);
  void execute(const std::string& line);
  void connect();
  void hangUp();
  void enterData();
  // Queues a text followed by CR LF for the PC.
  void reply(const char* text);
  void queue(const uint8_t* data, size_t length);
  void pump();
  // Passes bytes to the device, when one is attached.
  void toDevice(const uint8_t* data, size_t length);

  Tserial_sim_line& line_;             // the line; the modem drives its A end's carrier
  Tserial_resource port_;              // the B end
  Tdelay_resource callTimer_;          // connect delay / no-answer time
  Tdelay_resource guardTimer_;         // the guard time after "+++"
  Tmode mode_ = Tmode::kCommand;       // what received bytes mean
  uint32_t connectDelayMs_ = 2000;     // ATD / ATA to CONNECT
  uint32_t guardTimeMs_ = 1000;        // escape guard time
  bool neverAnswers_ = false;          // calls never connect
  uint32_t noAnswerMs_ = 50000;        // when never answering: time to "NO CARRIER"
  bool echo_ = false;                  // echo command characters
  bool carrierForced_ = false;         // carrier detect stays on whatever the call does
  bool callUp_ = false;                // a call is connected
  std::string lineText_;               // command line being received
  bool lineOverflow_ = false;          // the current line became too long: discard it
  std::string lastNumber_;             // number of the last dial
  std::vector<std::string> commands_;  // command lines received
  int64_t lastRxMs_ = 0;               // program-clock time of the last byte from the PC in data mode
  int64_t lastPlusMs_ = 0;             // time of the last "+" of an escape in progress
  int plusCount_ = 0;                  // "+" characters of an escape in progress (held back)
  std::deque<uint8_t> txQueue_;        // bytes waiting for the port
  uint8_t txBuffer_[SERIAL_MAX_SIZE] = {};  // the send in progress
  bool txBusy_ = false;                // a send is in progress
  uint64_t bytesToDevice_ = 0;         // data passed from the PC to the device
  uint64_t bytesToPc_ = 0;             // data passed from the device to the PC
};
