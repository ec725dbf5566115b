// The bench multimeter (Hameg HM8112) on a serial port.
//
// A sequence with one path per request: connect (open the port), close,
// measure (send "0161" LF and collect the reply line), and two set-ups that
// send two commands 500 ms apart. The instrument does not acknowledge
// set-up commands, so a set-up simply ends 500 ms after its second command.
// Every request ends by telling the owner SEQUENCE_SUCCESS or
// SEQUENCE_ERROR (SEQUENCE_CANCELLED is never produced).
//
// A request is accepted only when the multimeter is idle and no other
// request is waiting to start; start operations return false when the
// request was accepted and true when it was refused. A refused request is
// ignored without any notification.
//
// Parameters (set): "port" (port name, e.g. "COM4" or "/dev/ttyUSB0"),
// "baudrate" (decimal, 9600 by default; values that are not a positive
// number are ignored), then the base parameters ("name").
//
// Reply: the text received after "0161" up to the first LF (CR ignored),
// at most 255 bytes (longer lines wrap and keep their last part). value()
// parses it as a decimal number up to the first character that does not
// belong to one. Each complete line is logged as a hex dump.
//
// Traces: verbose bit 0 every notification except received bytes, bit 1 the
// endings, bit 3 the received answer. Errors are always logged.
//
// Loop thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/Delay_resource.h"
#include "core/My_string.h"
#include "core/Sequence.h"
#include "transport/Serial_resource.h"

class Thameg_8112_resource : public Tsequence {
 public:
  // Reply buffer size; the collected line holds at most kReplySize - 1 bytes.
  static constexpr size_t kReplySize = 256;

  // With the real serial port.
  Thameg_8112_resource();
  // With the given serial worker (tests use Tserial_resource_sim).
  explicit Thameg_8112_resource(std::unique_ptr<Tserial_worker> worker);
  ~Thameg_8112_resource() override;

  // Opens the port (9600 baud or "baudrate", no parity, 8 data bits, 1 stop
  // bit, no flow control, modem lines not watched). Success when the port
  // reports it is connected; SEQUENCE_ERROR at once when the open fails.
  bool connect();
  // Closes the port; success when it has closed (at once when it was not
  // open).
  bool close();
  // Sends "0161" LF; success when a reply line arrives within 1000 ms,
  // SEQUENCE_ERROR otherwise. Read the reading with value().
  bool measure();
  // Sends "0100" LF, then 500 ms later "0002" LF; success 500 ms after that.
  bool setup();
  // Records mode, then sends "0100" LF, then 500 ms later "0023" LF; success
  // 500 ms after that. The mode does not change the commands.
  bool configure(int32_t mode);

  // The reply parsed as a decimal number (0 when nothing was collected).
  // After a timed-out measurement it is what arrived before the time-out.
  double value() const;
  // The reply text collected since the last measurement started.
  const char* reply() const { return reply_; }
  // The mode given to the last accepted configure().
  int32_t mode() const { return mode_; }
  // The serial port (tests may replace its worker while idle).
  Tserial_resource& serial() { return serial_; }

  void set(const char* name, const char* value) override;
  // "port" gives the port name; then the base parameters.
  const char* get(const char* name) override;
  void OnNotification(TeventResource* source, uint8_t code) override;

  // Codes the multimeter posts to itself.
  enum : uint8_t {
    kConnect = 0,
    kClose = 1,
    kMeasure = 2,
    kSetupA = 3,
    kSetupB = 4,
    kReplyComplete = 5,
    kOpenFailed = 6,
    kAlreadyClosed = 7,
  };

 protected:
  void pass() override;

 private:
  // Posts a request code when idle and nothing else is waiting. Returns
  // true when refused.
  bool request(uint8_t code);
  // Sends one four-digit command followed by LF.
  void sendCommand(const char* digits);
  // Empties the reply for a new measurement.
  void resetReply();
  // Feeds one received byte to the reply; true when it completed the line.
  bool collect(uint8_t byte);

  Tserial_resource serial_;      // the instrument's port, read one byte at a time
  Tdelay_resource timer_;        // reply time-out and set-up pauses
  uint32_t baudrate_ = 9600;     // line rate of connect()
  Tmy_string port_;              // port name
  char reply_[kReplySize] = {};  // the reply line, always NUL-terminated at replyPosition_
  size_t replyPosition_ = 0;     // next write position, 0 .. kReplySize - 1
  bool replyComplete_ = false;   // an LF ended the line; later bytes are ignored until the next measurement
  int32_t mode_ = 0;             // value given to configure()
  bool requestPending_ = false;  // a request code is posted and not yet handled
};
