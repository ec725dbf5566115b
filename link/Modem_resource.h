// The device link: the bottom layer of the device protocol stack.
//
// Brings a byte link to a device up and down over one of three transports
// (parameter "modem"): a direct serial cable ("false"), a Hayes modem on a
// serial port ("true", dialling tel_nbr or answering a call) or a TCP
// connection ("tcp", to ip_address:port). While the link is up it frames
// outgoing MLP frames for the wire (link/Link_format.h) and hands each
// received frame to its dispatcher.
//
// Reception: with the byte-stuffed framing ("mscp", "mscp_wakeup") the serial
// port reads up to SERIAL_MAX_SIZE bytes at a time, so all bytes waiting at a
// wake-up arrive as one chunk and are decoded together; unframed ("none") a
// received chunk is a frame, so the port reads one byte at a time. Frames
// completed within a chunk are handed up one after the other, as soon as
// each is complete; the dispatcher releases each before it returns (bytes
// that meet a frame still unreleased are dropped).
//
// States (connecting and hanging up):
//   0     idle (the link may be up: see isConnected())
//   100   opening the transport
//   110   transport open; a modem goes on to dial, others are up
//   300   modem: carrier must be off before dialling
//   310   modem: dial or answer
//   320   modem: waiting up to 40 s for carrier
//   500   hanging up; a modem goes through the escape sequence
//   520   modem: guard time before "+++" (2.5 s)
//   530   modem: "+++" sent, guard time after it (2.5 s)
//   540   modem: "AT H0" sent, up to 7 s for the carrier to drop
//   900   closing the transport (a TCP connect still under way is abandoned
//         and its end awaited as well)
//   1000, 1001, 1002, 1005  finishing with SEQUENCE_SUCCESS,
//         SEQUENCE_CANCELLED, SEQUENCE_ERROR, MLP_SEQUENCE_DISCONNECTED
//
// The owner is told SEQUENCE_SUCCESS (up), SEQUENCE_CANCELLED (stopped),
// SEQUENCE_ERROR (failed) and MLP_SEQUENCE_DISCONNECTED (hung up, or the
// transport went away; the link is then down, isConnected() false). A
// modem's call counts as established only by the carrier-detect line; its
// text responses are collected but not interpreted.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/Delay_resource.h"
#include "link/Link_format.h"
#include "link/Mlp_resource_interface.h"
#include "transport/Serial_resource.h"
#include "transport/Tcp_connection.h"

class Tmodem_resource : public Tmlp_resource_interface {
 public:
  // The transport kinds of the "modem" parameter.
  enum class Tlink_kind : uint8_t { kDirect = 0, kModem = 1, kTcp = 2 };

  // Codes the link posts to itself.
  static constexpr uint8_t kConnectRequest = 21;
  static constexpr uint8_t kDisconnectRequest = 22;
  static constexpr uint8_t kDialNeeded = 23;
  static constexpr uint8_t kStepDone = 24;
  static constexpr uint8_t kError = 25;
  static constexpr uint8_t kNothingToClose = 26;

  Tmodem_resource();
  ~Tmodem_resource() override;

  // Port "Com1", baudrate 9600, direct cable, no answering, no number.
  void setDefaults() override;
  // "port", "answer", "ip_address", "baudrate", "tel_nbr", "modem",
  // "encapsulation", then the base parameters.
  void set(const char* name, const char* value) override;
  // "port"; otherwise the base.
  const char* get(const char* name) override;

  bool connect() override;
  bool disconnect() override;
  bool sendFrame(const Tframe_record* frame) override;
  const Tframe_record* rxFrame() override;
  void releaseRxFrame() override;

  void OnNotification(TeventResource* source, uint8_t code) override;

  // The link is up: frames are sent and received.
  bool isConnected() const { return connected_; }
  // The last carrier-detect state the serial port reported.
  bool carrier() const { return carrier_; }
  // Text received from the modem while not connected (last line).
  const std::string& modemLine() const { return modemLine_; }

  Tlink_kind kind() const { return kind_; }
  Tencapsulation encapsulation() const { return decoder_.encapsulation(); }

  // The transports, so that tests and substitutes can plug in their own
  // workers (Tserial_resource::setWorker).
  Tserial_resource& serial() { return serial_; }
  Ttcp_connection& tcp() { return tcp_; }

 protected:
  void pass() override;

 private:
  // Entry actions of each state.
  void enter();
  // Matches an event; on a match records `result` (when not 0).
  bool on(const TeventResource* source, uint8_t code, int32_t next, int32_t result = 0);
  bool onStop(int32_t next, int32_t result);
  // Finishing: trace, state := 0, timer stopped, owner told `code`.
  void finishWith(uint8_t code);
  // Sends a modem command text on the serial port.
  void sendCommand(const char* text);
  // Feeds one received chunk to the frame decoder (link up) or to the modem
  // line (link down).
  void receive(const uint8_t* data, size_t length);
  void collectModemText(const uint8_t* data, size_t length);
  // Hands the decoder's complete frame to the dispatcher.
  void deliverFrame();
  // The port's read chunk for the framing in use: 1 unframed, otherwise
  // SERIAL_MAX_SIZE.
  void applyReadChunk();
  void tellDispatcher(uint8_t code);

  Tserial_resource serial_;   // the COM port; read chunk by the framing (applyReadChunk)
  Tdelay_resource timer_;     // connection and hang-up timing
  Ttcp_connection tcp_;       // the TCP transport
  Tlink_decoder decoder_;     // received bytes -> frames
  Tframe_record rxRecord_;    // the complete received frame handed upwards
  bool rxReady_ = false;      // rxRecord_ holds a frame not yet released

  bool connected_ = false;    // the link is up
  bool carrier_ = false;      // last carrier-detect state
  std::string port_;          // COM port name, or the TCP port number as text
  std::string ipAddress_;     // TCP host name or address
  uint32_t baudrate_ = 9600;  // serial line rate
  Tlink_kind kind_ = Tlink_kind::kDirect;  // transport
  bool answer_ = false;       // modem: answer a call instead of dialling
  std::string telNbr_;        // modem: the number to dial (at most 31 characters)
  std::array<uint8_t, 517> txBuffer_{};  // the encoded frame being sent
  size_t txLength_ = 0;       // bytes of txBuffer_ in use
  bool tcpSending_ = false;   // the TCP connection still sends from txBuffer_
  bool serialSending_ = false;  // a frame was handed to the serial port and not yet reported sent
  bool tcpAborting_ = false;  // state 900 abandoned a TCP connect and waits for its end
  int32_t result_ = 1005;     // finishing state chosen on the way to hang-up
  std::string modemLine_;     // modem text received while not connected
  std::string modemPartial_;  // the modem line being received
};
