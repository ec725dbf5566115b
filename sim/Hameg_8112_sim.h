// A substitute for the bench multimeter, for tests and for trying the
// production bench without the instrument.
//
// It sits on one end of a serial line: a Tserial_sim_line end (its worker
// given at construction) or a real port or pseudo-terminal opened by path.
// It reads commands as lines ended by LF (CR ignored, at most kMaxCommand
// bytes kept per line) and
//   - answers "0161" with the reading reply, after the reply delay;
//   - does not answer "0100", "0002", "0023" or anything else; "0002" selects
//     DC voltage and "0023" DC current as its measuring function (DC voltage
//     after construction), which a reading source may use;
//   - answers nothing at all while silent.
// Every command line received is recorded with the program-clock time of its
// LF, so tests can check what was sent and when.
//
// Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_resource.h"
#include "transport/Serial_resource.h"

class Thameg_8112_sim : public TeventResource {
 public:
  // Bytes kept of one command line; the rest of a longer line is dropped.
  static constexpr size_t kMaxCommand = 64;

  // Measuring functions the set-up commands select.
  enum class Tfunction : uint8_t {
    kDcVoltage,  // after "0002" (and after construction)
    kDcCurrent,  // after "0023"
  };
  // Works out the reading text when a reply goes out (CR LF is appended).
  using Treading_source = std::function<std::string(Tfunction function)>;

  // One command line received.
  struct Tcommand {
    std::string text;  // the line without CR and LF
    int64_t atMs;      // program-clock monotonic time of its LF
  };

  // On a real port (opened by open()).
  Thameg_8112_sim();
  // On the given worker, e.g. end B of a Tserial_sim_line.
  explicit Thameg_8112_sim(std::unique_ptr<Tserial_worker> worker);
  ~Thameg_8112_sim() override;

  // Opens the port at baud, no parity, 8 data bits, 1 stop bit; returns the
  // serial open result (0 = success).
  uint32_t open(const char* port, uint32_t baud = 9600);
  void close();
  bool isOpen() const { return port_.isOpen(); }

  // The reading text sent for "0161"; CR LF is appended ("+2.500E-3" is
  // sent as "+2.500E-3" CR LF). Null gives an empty reading.
  void setReading(const char* text);
  // The exact bytes sent for "0161" (no terminator added), for replies that
  // break the rules. Null data gives no bytes.
  void setReply(const uint8_t* data, size_t length);
  // While set, each reply carries the source's text instead of the one of
  // setReading() (an empty function goes back to that text).
  void setReadingSource(Treading_source source) { readingSource_ = std::move(source); }
  // The measuring function selected last.
  Tfunction function() const { return function_; }
  // While silent, "0161" is recorded but not answered.
  void setSilent(bool silent) { silent_ = silent; }
  // Time between the LF of "0161" and the start of the reply; 0 (default)
  // answers at once.
  void setReplyDelay(uint32_t ms) { replyDelayMs_ = ms; }

  // Command lines received since construction (or clearCommands()).
  const std::vector<Tcommand>& commands() const { return commands_; }
  void clearCommands() { commands_.clear(); }
  // Replies started.
  size_t repliesSent() const { return repliesSent_; }
  Tserial_resource& serial() { return port_; }

  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  // One received byte.
  void receive(uint8_t byte);
  // A complete command line.
  void command();
  // Queues the reply bytes and starts sending them.
  void reply();
  // Sends the next piece of the outbox when no send is in progress.
  void flush();

  Tserial_resource port_;             // the instrument's serial port
  Tdelay_resource delay_;             // reply delay
  std::string replyBytes_;            // bytes sent for "0161"
  Treading_source readingSource_;     // works out the reading when set
  Tfunction function_ = Tfunction::kDcVoltage;  // measuring function selected
  bool silent_ = false;               // answer nothing
  uint32_t replyDelayMs_ = 0;         // delay before a reply
  size_t delayedReplies_ = 0;         // "0161" received and waiting for the delay
  std::string line_;                  // command line being received
  std::vector<Tcommand> commands_;    // command lines received
  size_t repliesSent_ = 0;            // replies queued for sending
  std::string outbox_;                // bytes still to send
  size_t sending_ = 0;                // bytes of outbox_ in the send in progress; 0 when none
};
