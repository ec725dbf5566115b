// Fuzz target: the bytes a device link receives, through the link framing's
// decoder, the frame dispatcher and two request/answer sockets (GTP and
// SAP), with the PC side's own requests, ticks and transmissions in between.
//
// Input: byte 0 chooses the encapsulation (mscp, none, mscp with wake-up)
// and whether the traces are on; then a list of operations, each one byte
// (kind in the top 3 bits, n in the low 5) and its operands:
//   0  raw bytes: the next n + 1 bytes arrive as one chunk
//   1  raw bytes: the next n + 1 bytes arrive one per chunk
//   2  a sealed frame: destination, source, port, then n payload bytes,
//      given the right length and checksum, encoded and received
//   3  an answer to the GTP (n even) or SAP socket: type (0xF0 + low 3 bits
//      of the next byte), the socket's sequence number (or the next byte
//      when n & 2), then n / 4 argument bytes, sealed, encoded, received
//   4  a request of the socket: type (next byte, below 0xF0), n argument
//      bytes
//   5  tick (n & 1: both sockets, else GTP only), or endAnswer (n & 2)
//   6  the link reports the frame in flight sent
//   7  the link refuses frames (n & 1) or accepts them again
//
// Checks: the decoder never holds more than its maximum; a sealed frame
// encoded and received (mscp encapsulations) comes out as it went in;
// every frame the dispatcher hands to a handler has a valid length and
// checksum; every frame the PC side sends is a sealed frame; the sockets'
// answer data stay within their capacity and their states within the
// state list.
#include <cstring>
#include <string>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "fuzz/Fuzz_support.h"
#include "link/Ccp_format.h"
#include "link/Fake_link.h"
#include "link/Link_format.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Mlp_format.h"
#include "link/Mscp_ccpsocket.h"

namespace {

constexpr uint8_t kDevice = MLP_DEFAULT_DEVICE_ADDRESS;

bool sealedFrameOk(const uint8_t* bytes, size_t count) {
  return count >= MLP_HEADER_SIZE + 1 && bytes[MLP_LENGTH] <= MLP_MAX_PAYLOAD &&
         count == static_cast<size_t>(bytes[MLP_LENGTH]) + 5 && mlpSumIsValid(bytes, count);
}

// Receives the frames that no socket takes and checks each one.
class Tframe_checker final : public TeventResource {
 public:
  explicit Tframe_checker(Tmlp_dispatcher_resource& dispatcher) : dispatcher_(dispatcher) {}

  void OnNotification(TeventResource*, uint8_t code) override {
    if (code != MLP_EVENT_MSG_ARRIVAL) return;
    const Tframe_record* frame = dispatcher_.rxMessage();
    if (frame == nullptr) {
      fuzzFinding("link_stream:no-frame", "MLP_EVENT_MSG_ARRIVAL without a frame");
    } else if (!sealedFrameOk(frame->bytes.data(), frame->count)) {
      fuzzFinding("link_stream:delivered-frame",
                  "the dispatcher delivers the invalid frame " + fuzzHex(frame->bytes.data(), frame->count) +
                      " (count " + std::to_string(frame->count) + ")");
    }
    dispatcher_.releaseRxMessage();
  }

 private:
  Tmlp_dispatcher_resource& dispatcher_;  // hands the frames over
};

// Owner of the sockets: reads their answers.
class Tsocket_owner final : public TeventResource {
 public:
  void OnNotification(TeventResource* source, uint8_t code) override {
    auto* socket = static_cast<Tmscp_ccpSocket*>(source);
    if (code == CCPSOCKET_ANSWER_ARRIVAL) {
      const Tframe_record& answer = socket->answerFrame();
      if (!sealedFrameOk(answer.bytes.data(), answer.count) || answer.count < CCP_MIN_FRAME) {
        fuzzFinding("link_stream:answer-frame", "an answer event carries the frame " +
                                                    fuzzHex(answer.bytes.data(), answer.count));
      }
    }
  }
};

class Tlink_run {
 public:
  Tlink_run() {
    dispatcher_.setLink(&link_);
    dispatcher_.setDefaultHandler(&checker_);
    dispatcher_.registerSocket(&checker_, MLP_PORT_BTP, -1);
    gtp_.bind(&dispatcher_, MLP_PORT_GTP, kDevice);
    sap_.bind(&dispatcher_, MLP_PORT_SAP, -1);
    gtp_.attach(&owner_);
    sap_.attach(&owner_);
    decoder_.setMaxLength(MLP_MAX_FRAME);
  }
  ~Tlink_run() {
    gtp_.unbind();
    sap_.unbind();
    dispatcher_.clearDefaultHandler(&checker_);
    dispatcher_.unregisterSocket(&checker_, MLP_PORT_BTP, -1);
    dispatcher_.setLink(nullptr);
  }

  void configure(uint8_t options) {
    const uint8_t e = options % 3;
    encapsulation_ = e == 0 ? Tencapsulation::kMscp : e == 1 ? Tencapsulation::kNone : Tencapsulation::kMscpWakeup;
    decoder_.setEncapsulation(encapsulation_);
    if ((options & 0x80) != 0) {
      dispatcher_.verbose = 0xFFFF;
      gtp_.verbose = 0xFFFF;
      sap_.verbose = 0xFFFF;
    }
  }

  void run(Tfuzz_input& in) {
    while (!in.empty()) {
      const uint8_t op = in.byte();
      const uint8_t n = op & 0x1F;
      switch (op >> 5) {
        case 0:
          receive(in.bytes(n + 1u), false);
          break;
        case 1:
          receive(in.bytes(n + 1u), true);
          break;
        case 2: {
          const uint8_t destination = in.byte();
          const uint8_t source = in.byte();
          const uint8_t port = in.byte();
          const std::vector<uint8_t> payload = in.bytes(n);
          receiveSealed(destination, source, port, payload);
          break;
        }
        case 3: {
          Tmscp_ccpSocket& socket = (n & 1) == 0 ? gtp_ : sap_;
          const uint8_t type = static_cast<uint8_t>(CCP_STATUS_OK + (in.byte() & 7));
          const uint8_t number = (n & 2) != 0 ? in.byte() : socket.sequenceNumber();
          std::vector<uint8_t> payload{type, number};
          const std::vector<uint8_t> arguments = in.bytes(n / 4u);
          payload.insert(payload.end(), arguments.begin(), arguments.end());
          receiveSealed(MLP_PC_ADDRESS, kDevice, socket.port(), payload);
          break;
        }
        case 4: {
          Tframe_record request;
          request.bytes[CCP_TYPE] = static_cast<uint8_t>(in.byte() % CCP_STATUS_OK);
          const std::vector<uint8_t> arguments = in.bytes(n);
          std::copy(arguments.begin(), arguments.end(), request.bytes.begin() + CCP_ARGUMENTS);
          ((op & 1) == 0 ? gtp_ : sap_).sendRequest(&request, arguments.size());
          break;
        }
        case 5:
          if ((n & 2) != 0) {
            gtp_.endAnswer();
            sap_.endAnswer();
          } else {
            gtp_.OnTimer();
            if ((n & 1) != 0) sap_.OnTimer();
          }
          break;
        case 6:
          link_.reportSent();
          break;
        default:
          link_.refuse = (n & 1) != 0;
          break;
      }
      checkState();
    }
  }

 private:
  // Hands the bytes to the decoder, as one chunk (handed over whole, as the
  // link does) or one byte per chunk, and every complete frame to the
  // dispatcher.
  void receive(const std::vector<uint8_t>& bytes, bool bytewise) {
    if (bytewise) {
      for (uint8_t b : bytes) {
        if (decoder_.feed(b, true)) deliver();
        checkDecoderLength();
      }
      return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
      bool complete = false;
      const size_t used = decoder_.feed(bytes.data() + done, bytes.size() - done, complete);
      if (used == 0 || used > bytes.size() - done) {
        fuzzFinding("link_stream:decoder-progress", "the decoder took " + std::to_string(used) + " of " +
                                                        std::to_string(bytes.size() - done) + " bytes");
        return;
      }
      done += used;
      if (complete) deliver();
      checkDecoderLength();
    }
  }

  void checkDecoderLength() {
    if (decoder_.length() > decoder_.maxLength() || decoder_.length() > Tlink_decoder::kCapacity) {
      fuzzFinding("link_stream:decoder-length", "the decoder holds " + std::to_string(decoder_.length()) +
                                                    " bytes, at most " + std::to_string(decoder_.maxLength()) +
                                                    " allowed");
    }
  }

  void deliver() {
    const uint8_t* frame = decoder_.frame();
    if (frame == nullptr) {
      fuzzFinding("link_stream:decoder-frame", "the decoder reports a frame it does not hold");
      return;
    }
    lastFrame_.assign(frame, frame + decoder_.length());
    link_.deliver(lastFrame_);
    decoder_.release();
  }

  // A frame with the right length and checksum, encoded for the line and
  // received.
  void receiveSealed(uint8_t destination, uint8_t source, uint8_t port, const std::vector<uint8_t>& payload) {
    Tframe_record record;
    buildFrame(record, destination, source, port, payload.data(), payload.size());
    uint8_t encoded[LINK_MAX_ENCODED];
    const size_t n = encodeLinkFrame(record.bytes.data(), record.count, encapsulation_, encoded, sizeof encoded);
    if (n == 0) {
      fuzzFinding("link_stream:encode", "a frame of " + std::to_string(record.count) + " bytes does not encode");
      return;
    }
    lastFrame_.clear();
    const bool idle = decoder_.frameState() != 2;
    receive(std::vector<uint8_t>(encoded, encoded + n), false);
    if (encapsulation_ != Tencapsulation::kNone && idle) {
      const std::vector<uint8_t> sent(record.bytes.begin(), record.bytes.begin() + record.count);
      if (lastFrame_ != sent) {
        fuzzFinding("link_stream:round-trip", "the frame " + fuzzHex(sent.data(), sent.size()) + " encoded as " +
                                                  fuzzHex(encoded, n) + " is received as " +
                                                  fuzzHex(lastFrame_.data(), lastFrame_.size()));
      }
    }
  }

  void checkState() {
    for (const Tmscp_ccpSocket* socket : {&gtp_, &sap_}) {
      if (socket->answerLength() >= Tmscp_ccpSocket::kAnswerCapacity ||
          socket->state() > Tmscp_ccpSocket::REQUEST_MODE_WAIT_LATE ||
          socket->responderState() > Tmscp_ccpSocket::RESPONDER_ANSWERING) {
        fuzzFinding("link_stream:socket-state", std::string("socket on port ") + std::to_string(socket->port()) +
                                                    " in state " + std::to_string(socket->state()) +
                                                    " with answer length " + std::to_string(socket->answerLength()));
      }
    }
    for (const std::vector<uint8_t>& frame : link_.sent) {
      if (!sealedFrameOk(frame.data(), frame.size())) {
        fuzzFinding("link_stream:sent-frame", "the PC side sends the invalid frame " +
                                                  fuzzHex(frame.data(), frame.size()));
      }
    }
    link_.sent.clear();
  }

  Tfake_link link_;                       // the link below the dispatcher
  Tmlp_dispatcher_resource dispatcher_;   // routes the frames
  Tframe_checker checker_{dispatcher_};   // default handler and BTP port
  Tsocket_owner owner_;                   // owner of both sockets
  Tmscp_ccpSocket gtp_;                   // requests on GTP to the device
  Tmscp_ccpSocket sap_;                   // requests on SAP, any peer
  Tlink_decoder decoder_;                 // the framing's receiving side
  Tencapsulation encapsulation_ = Tencapsulation::kMscp;  // framing in use
  std::vector<uint8_t> lastFrame_;        // the last frame the decoder completed
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Tevent_loop_virtual loop;
  Tfuzz_input in(data, size);
  Tlink_run run;
  run.configure(in.byte());
  run.run(in);
  loop.runUntilIdle();
  return 0;
}
