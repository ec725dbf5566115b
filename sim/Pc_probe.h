// A bare PC end for tests of the substitute devices and modem: sends frames
// and raw bytes on a serial port or a TCP connection and collects what comes
// back (the raw bytes, the decoded frames, the carrier changes).
//
// It frames with the shared link format (wake-up byte, "$", escapes, "!")
// and nothing more: no dispatcher, no retransmission, so a test sees exactly
// what the device sends. Frames from the device are decoded with a
// Tlink_decoder and kept whole, checksum and all.
//
// The port or connection is not owned; the probe becomes the owner of its
// events. Loop thread only. Header-only: tests include it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Event_resource.h"
#include "link/Ccp_format.h"
#include "link/Link_format.h"
#include "link/Mlp_format.h"
#include "transport/Serial_resource.h"
#include "transport/Tcp_connection.h"

// One CCP packet as the tests compare it.
struct Tccp_packet {
  uint8_t type = 0;               // request code or answer type
  uint8_t number = 0;             // sequence number
  std::vector<uint8_t> args;      // arguments

  bool operator==(const Tccp_packet& other) const = default;
};

// A sealed CCP frame from `source` to `destination` on `port`.
inline std::vector<uint8_t> makeCcpFrame(uint8_t destination, uint8_t source, uint8_t port, uint8_t type,
                                         uint8_t number, const std::vector<uint8_t>& args = {}) {
  std::vector<uint8_t> payload{type, number};
  payload.insert(payload.end(), args.begin(), args.end());
  Tframe_record frame;
  buildFrame(frame, destination, source, port, payload.data(), payload.size());
  return std::vector<uint8_t>(frame.bytes.begin(), frame.bytes.begin() + frame.count);
}

class Tpc_probe : public TeventResource {
 public:
  // Carrier changes seen, with the program-clock time.
  struct Tcarrier_change {
    bool on = false;     // SERIAL_CD_ON or SERIAL_CD_OFF
    int64_t atMs = 0;    // monotonic time of the event
  };

  explicit Tpc_probe(Tserial_resource* port) : serial_(port) {
    set("name", "pc probe");
    serial_->attach(this, true);
    serial_->setReadChunk(SERIAL_MAX_SIZE);
    decoder_.setMaxLength(MLP_MAX_FRAME);
  }
  explicit Tpc_probe(Ttcp_connection* connection) : tcp_(connection) {
    set("name", "pc probe");
    tcp_->attach(this, true);
    decoder_.setMaxLength(MLP_MAX_FRAME);
  }
  ~Tpc_probe() override {
    if (serial_ != nullptr) serial_->detach(this);
    if (tcp_ != nullptr) tcp_->detach(this);
  }

  // Sends a frame with the wake-up byte in front.
  void sendFrame(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> encoded(2 * frame.size() + 3);
    const size_t n =
        encodeLinkFrame(frame.data(), frame.size(), Tencapsulation::kMscpWakeup, encoded.data(), encoded.size());
    encoded.resize(n);
    sendBytes(encoded);
  }
  // A request or control packet to `destination` on `port`.
  void sendCcp(uint8_t port, uint8_t type, uint8_t number, const std::vector<uint8_t>& args = {},
               uint8_t destination = MLP_DEFAULT_DEVICE_ADDRESS) {
    sendFrame(makeCcpFrame(destination, MLP_PC_ADDRESS, port, type, number, args));
  }
  void sendText(const std::string& text) { sendBytes(std::vector<uint8_t>(text.begin(), text.end())); }
  void sendBytes(const std::vector<uint8_t>& bytes) {
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    pump();
  }

  // Everything received, in order.
  std::vector<uint8_t> wire;
  // Decoded frames, in order.
  std::vector<std::vector<uint8_t>> frames;
  // Carrier changes.
  std::vector<Tcarrier_change> carrier;
  // TCP: the connection went away.
  bool disconnected = false;

  // The received text (wire bytes as characters).
  std::string text() const { return std::string(wire.begin(), wire.end()); }
  // Takes the CCP packets of the frames received so far (frames that are
  // not valid CCP frames come out with type 0 and number 0).
  std::vector<Tccp_packet> takePackets() {
    std::vector<Tccp_packet> out;
    for (const auto& f : frames) {
      Tccp_packet p;
      if (f.size() >= CCP_MIN_FRAME && mlpSumIsValid(f.data(), f.size())) {
        p.type = f[CCP_TYPE];
        p.number = f[CCP_SEQUENCE];
        p.args.assign(f.begin() + CCP_ARGUMENTS, f.end() - 1);
      }
      out.push_back(std::move(p));
    }
    frames.clear();
    return out;
  }

  void OnNotification(TeventResource* source, uint8_t code) override {
    if (serial_ != nullptr && source == serial_) {
      switch (code) {
        case SERIAL_DATA_ARRIVAL:
          receive(serial_->rxData(), serial_->rxLength());
          serial_->rxDone();
          break;
        case SERIAL_DATA_SENT:
          busy_ = false;
          pump();
          break;
        case SERIAL_CD_ON:
        case SERIAL_CD_OFF:
          carrier.push_back({code == SERIAL_CD_ON, programClock().monotonicMs()});
          break;
        default:
          break;
      }
    } else if (tcp_ != nullptr && source == tcp_) {
      switch (code) {
        case TCP_CONNECTION_DATA_ARRIVAL:
          receive(tcp_->rxData(), tcp_->rxLength());
          tcp_->dataHasBeenRead();
          break;
        case TCP_CONNECTION_DATA_SENT:
        case TCP_CONNECTION_ERROR:
          busy_ = false;
          pump();
          break;
        case TCP_CONNECTION_DISCONNECTED:
          disconnected = true;
          break;
        default:
          break;
      }
    }
  }

 private:
  void receive(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      wire.push_back(data[i]);
      if (decoder_.feed(data[i], i + 1 == length)) {
        frames.emplace_back(decoder_.frame(), decoder_.frame() + decoder_.length());
        decoder_.release();
      }
    }
  }
  void pump() {
    if (busy_ || pending_.empty()) return;
    const size_t n = serial_ != nullptr ? std::min(pending_.size(), SERIAL_MAX_SIZE) : pending_.size();
    inFlight_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    busy_ = true;
    const bool refused = serial_ != nullptr ? serial_->sendData(inFlight_.data(), inFlight_.size())
                                            : tcp_->sendData(inFlight_.data(), inFlight_.size());
    if (refused) busy_ = false;
  }

  Tserial_resource* serial_ = nullptr;  // the serial port used, or null
  Ttcp_connection* tcp_ = nullptr;      // the TCP connection used, or null
  Tlink_decoder decoder_;               // received bytes -> frames
  std::deque<uint8_t> pending_;         // bytes still to send
  std::vector<uint8_t> inFlight_;       // the send in progress (TCP does not copy)
  bool busy_ = false;                   // a send is in progress
};
