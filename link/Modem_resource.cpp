/*
 * Runs the device link as an event-driven state machine. connect and disconnect only post requests
 * to the link itself. pass() matches events for the current state, and enter() runs the entry
 * actions of the state just reached. OnNotification first updates the shared flags (connected_,
 * carrier_, the sending flags) from serial and TCP events, and decodes received bytes into frames
 * for the dispatcher. It then passes the same event to the state machine. result_ holds the
 * finishing state chosen on the way to hang-up, and state 900 ends with it.
 */
#include "link/Modem_resource.h"

#include <cstring>

#include "core/Lib_cpp.h"
#include "core/Log.h"
#include "link/Mlp_dispatcher_interface.h"

namespace {
// Characters past 64 in one modem line are dropped until the next carriage return.
constexpr size_t kModemLineMax = 64;
// Used in state 320: expiry of this delay means no carrier came.
constexpr uint32_t kCarrierWaitMs = 40000;
constexpr uint32_t kGuardTimeMs = 2500;
constexpr uint32_t kHangUpWaitMs = 7000;
}  // namespace

Tmodem_resource::Tmodem_resource() {
  setDefaults();
  serial_.set("name", "modem com resource");
  // Called after setDefaults, so the port's read chunk matches the decoder's framing from the
  // start.
  applyReadChunk();
  timer_.set("name", "delay modem");
  tcp_.set("name", "TCP/IP connection");
  // The link receives the notifications of its three workers; OnNotification tells them apart by
  // address.
  serial_.attach(this);
  timer_.attach(this);
  tcp_.attach(this);
}

Tmodem_resource::~Tmodem_resource() {
  timer_.stop();
  serial_.close();
  // The connection's threads may still send from txBuffer_, which goes first.
  tcp_.terminate();
}

void Tmodem_resource::setDefaults() {
  port_ = "Com1";
  baudrate_ = 9600;
  kind_ = Tlink_kind::kDirect;
  answer_ = false;
  telNbr_.clear();
}

void Tmodem_resource::set(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) return;
  if (sameNoCase(name, "port")) {
    // A name of 32 characters or more clears the port instead of keeping the old one (the tests
    // check for "").
    port_ = std::strlen(value) < 32 ? value : "";
  } else if (sameNoCase(name, "answer")) {
    // Any value other than "true", in any case, turns answering off.
    answer_ = sameNoCase(value, "true");
  } else if (sameNoCase(name, "ip_address")) {
    // Unlike "port", an over-long address is ignored and the previous one kept.
    if (std::strlen(value) < 256) ipAddress_ = value;
  } else if (sameNoCase(name, "baudrate")) {
    parseUnsigned(value, baudrate_);
    // An open port takes the new rate at once; otherwise the rate is used at the next open.
    if (serial_.isOpen()) serial_.setBaudrate(baudrate_);
  } else if (sameNoCase(name, "tel_nbr")) {
    if (std::strlen(value) < 32) telNbr_ = value;
  } else if (sameNoCase(name, "modem")) {
    // An unrecognised value leaves the kind unchanged.
    if (sameNoCase(value, "true")) kind_ = Tlink_kind::kModem;
    else if (sameNoCase(value, "false")) kind_ = Tlink_kind::kDirect;
    else if (sameNoCase(value, "tcp")) kind_ = Tlink_kind::kTcp;
  } else if (sameNoCase(name, "encapsulation")) {
    if (sameNoCase(value, "mscp")) decoder_.setEncapsulation(Tencapsulation::kMscp);
    else if (sameNoCase(value, "none")) decoder_.setEncapsulation(Tencapsulation::kNone);
    else if (sameNoCase(value, "mscp_wakeup")) decoder_.setEncapsulation(Tencapsulation::kMscpWakeup);
    // Re-applied after every "encapsulation" setting, so the port's read size always follows the
    // decoder.
    applyReadChunk();
  } else {
    TeventResource::set(name, value);
  }
}

const char* Tmodem_resource::get(const char* name) {
  if (sameNoCase(name, "port")) return port_.c_str();
  return TeventResource::get(name);
}

bool Tmodem_resource::connect() {
  // True means refused: a sequence is already running. False means accepted; the owner hears the
  // outcome later.
  if (state != 0) return true;
  postEvent(this, kConnectRequest);
  return false;
}

bool Tmodem_resource::disconnect() {
  if (state != 0) return true;
  postEvent(this, kDisconnectRequest);
  return false;
}

bool Tmodem_resource::sendFrame(const Tframe_record* frame) {
  // Returning true means the frame was not taken: null, empty or link down.
  if (frame == nullptr || frame->count == 0 || !connected_) return true;
  // Over TCP the connection sends from this buffer without copying it: while
  // a send is outstanding the buffer must not be overwritten.
  if (kind_ == Tlink_kind::kTcp && tcpSending_) return true;
  const size_t count = std::min<size_t>(frame->count, frame->bytes.size());
  txLength_ = encodeLinkFrame(frame->bytes.data(), count, decoder_.encapsulation(), txBuffer_.data(), txBuffer_.size());
  // A zero length means the frame could not be encoded into txBuffer_, and it is refused.
  if (txLength_ == 0) return true;
  // Bit 9 of verbose traces the raw bytes that go out.
  if (verbose & (1u << 9)) {
    print_message2("modem : sending COM");
    hexDump(txBuffer_.data(), txLength_, 16);
  }
  if (kind_ == Tlink_kind::kTcp) {
    // Accepted frames are reported sent by TCP_CONNECTION_DATA_SENT (or
    // ERROR), so the dispatcher waits for that before the next frame.
    tcpSending_ = !tcp_.sendData(txBuffer_.data(), txLength_);
    return !tcpSending_;
  }
  // From here until SERIAL_DATA_SENT or the port's disconnection, serialSending_ marks the frame
  // as in flight.
  if (serial_.sendData(txBuffer_.data(), txLength_)) return true;
  serialSending_ = true;
  return false;
}

const Tframe_record* Tmodem_resource::rxFrame() { return rxReady_ ? &rxRecord_ : nullptr; }

void Tmodem_resource::releaseRxFrame() {
  rxReady_ = false;
  // Lets the decoder build its next frame. Until then, bytes that meet the unreleased frame are
  // dropped.
  decoder_.release();
}

void Tmodem_resource::applyReadChunk() {
  // Unframed, each read is one frame, so the port reads byte by byte; the
  // byte-stuffed framing finds its frames in any grouping of the bytes, so
  // the port hands over everything it has at once.
  serial_.setReadChunk(decoder_.encapsulation() == Tencapsulation::kNone ? 1 : SERIAL_MAX_SIZE);
}

void Tmodem_resource::tellDispatcher(uint8_t code) {
  // Without a dispatcher, arrivals and send reports are lost.
  if (dispatcher != nullptr) dispatcher->OnNotification(this, code);
}

void Tmodem_resource::collectModemText(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const char c = static_cast<char>(data[i]);
    // A carriage return ends a line, and the new line replaces modemLine_, so only the last one is
    // kept. Line feeds are skipped: "OK\r\n" leaves "OK".
    if (c == '\r') {
      modemLine_ = modemPartial_;
      modemPartial_.clear();
    } else if (c != '\n' && modemPartial_.size() < kModemLineMax) {
      modemPartial_.push_back(c);
    }
  }
}

void Tmodem_resource::receive(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return;
  // While the link is down, every byte is modem text (replies to AT commands) and none reaches the
  // decoder.
  if (!connected_) {
    collectModemText(data, length);
    return;
  }
  const bool trace = (verbose & (1u << 9)) != 0;
  if (trace) {
    print_message2("Tmodem_resource::OnRxData");
    hexDump(data, length, 16);
  }
  // Set again for each chunk, so a changed maxFrameLength applies from the next chunk.
  decoder_.setMaxLength(maxFrameLength);
  if (trace) {
    // Traced byte by byte, with the decoder's state after each.
    for (size_t i = 0; i < length; ++i) {
      // The second argument tells the decoder whether this is the chunk's last byte.
      const bool complete = decoder_.feed(data[i], i + 1 == length);
      const char shown = isPrintable(static_cast<char>(data[i])) ? static_cast<char>(data[i]) : '.';
      print_message2("OnComRX(0x%02X==%c)   [%d],%d", data[i], shown, decoder_.frameState(), decoder_.length());
      if (complete) deliverFrame();
    }
    return;
  }
  // The whole chunk at once; each frame is handed up as soon as it is
  // complete, then the rest of the chunk follows.
  size_t done = 0;
  while (done < length) {
    bool complete = false;
    // feed returns the bytes it consumed and stops at a completed frame, so that frame is
    // delivered before the rest. The loop needs each call to consume at least one byte.
    done += decoder_.feed(data + done, length - done, complete);
    if (complete) deliverFrame();
  }
}

void Tmodem_resource::deliverFrame() {
  // The frame is copied before the dispatcher is told. The dispatcher is expected to release it
  // before returning, or the next frame in the chunk is dropped.
  rxRecord_.assign(decoder_.frame(), decoder_.length());
  rxReady_ = true;
  tellDispatcher(MLP_EVENT_MSG_ARRIVAL);
}

void Tmodem_resource::OnNotification(TeventResource* source, uint8_t code) {
  const bool dataArrival = (source == &serial_ && code == SERIAL_DATA_ARRIVAL) ||
                           (source == &tcp_ && code == TCP_CONNECTION_DATA_ARRIVAL);
  // Frequent data arrivals stay out of the notification trace; received chunks are traced under
  // bit 9 instead.
  if (!dataArrival) traceNotification(source, code);

  if (source == &serial_) {
    switch (code) {
      // A freshly opened port starts with an empty partial modem line.
      case SERIAL_CONNECTED: modemPartial_.clear(); break;
      case SERIAL_DISCONNECTED:
        // Without its transport the link is down: no frame is taken for
        // sending until it has been brought up again. A frame still in
        // flight will never be reported sent by the port: the dispatcher is
        // told now, so that it does not wait for it when the link comes up
        // again.
        connected_ = false;
        if (serialSending_) {
          serialSending_ = false;
          tellDispatcher(MLP_EVENT_MSG_SENT);
        }
        notifyOwner(MLP_SEQUENCE_DISCONNECTED);
        break;
      case SERIAL_DATA_SENT:
        serialSending_ = false;
        tellDispatcher(MLP_EVENT_MSG_SENT);
        break;
      case SERIAL_DATA_ARRIVAL:
        receive(serial_.rxData(), serial_.rxLength());
        // The port's receive buffer is handed back only after its bytes have been decoded and
        // copied.
        serial_.rxDone();
        break;
      // State 300 reads this flag to refuse dialling over a call that is still up.
      case SERIAL_CD_ON: carrier_ = true; break;
      case SERIAL_CD_OFF: carrier_ = false; break;
      default: break;
    }
  } else if (source == &tcp_) {
    switch (code) {
      // An error also ends the send, so txBuffer_ is free again and the dispatcher does not wait
      // for a report that will never come.
      case TCP_CONNECTION_ERROR:
      case TCP_CONNECTION_DATA_SENT:
        tcpSending_ = false;
        tellDispatcher(MLP_EVENT_MSG_SENT);
        break;
      case TCP_CONNECTION_DATA_ARRIVAL:
        receive(tcp_.rxData(), tcp_.rxLength());
        tcp_.dataHasBeenRead();
        break;
      case TCP_CONNECTION_DISCONNECTED:
        connected_ = false;
        notifyOwner(MLP_SEQUENCE_DISCONNECTED);
        break;
      default: break;
    }
  }
  // The flags are already updated when the state machine sees the event. For example, connected_
  // is false before a disconnection is matched in state 900.
  runPasses(source, code);
}

bool Tmodem_resource::on(const TeventResource* source, uint8_t code, int32_t next, int32_t result) {
  if (!test(source, code, next)) return false;
  // A later match overwrites an earlier choice. A dial timeout records 1002 on the way to 500, so
  // state 900 finishes with SEQUENCE_ERROR.
  if (result != 0) result_ = result;
  return true;
}

bool Tmodem_resource::onStop(int32_t next, int32_t result) { return on(this, SEQUENCE_EVENT_STOP, next, result); }

void Tmodem_resource::sendCommand(const char* text) {
  serial_.sendData(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void Tmodem_resource::finishWith(uint8_t code) {
  if (verbose & 2) {
    switch (code) {
      case SEQUENCE_SUCCESS: print_message2("%s : terminated SEQUENCE_SUCCESS", name()); break;
      case SEQUENCE_CANCELLED: print_message2("%s : terminated SEQUENCE_CANCELLED", name()); break;
      case SEQUENCE_ERROR: print_message2("ERROR : %s : terminated SEQUENCE_ERROR", name()); break;
      default: print_message2("%s : terminated MLP_SEQUENCE_DISCONNECTED", name()); break;
    }
  }
  // State 0 is set before the owner is told, so an owner that calls connect() from the
  // notification is accepted.
  state = 0;
  timer_.stop();
  notifyOwner(code);
}

void Tmodem_resource::enter() {
  // Bit 8 of verbose traces the connection steps.
  const bool trace = (verbose & (1u << 8)) != 0;
  const bool modem = kind_ == Tlink_kind::kModem;
  switch (state) {
    case 100: {
      connected_ = false;
      if (kind_ == Tlink_kind::kTcp) {
        int32_t tcpPort = 0;
        // Over TCP, port_ holds the port number as text: "502" connects to port 502.
        parseInt(port_.c_str(), tcpPort);
        tcp_.connect(ipAddress_.c_str(), tcpPort);
      } else if (serial_.open(port_.c_str(), baudrate_, SERIAL_PARITY_NONE, 8, modem, SERIAL_FLOW_NONE, 1) != 0) {
        postEvent(this, kError);
      }
      break;
    }
    case 110:
      // Direct and TCP links go straight to 1000; pass() sets connected_ on that step.
      postEvent(this, modem ? kDialNeeded : kStepDone);
      break;
    case 300:
      // A carrier still present means a call is up. The error leads to 500, which hangs up and
      // finishes with 1002.
      if (carrier_) {
        if (trace) print_message2("ERROR : %s : CD already active", name());
        postEvent(this, kError);
      } else {
        postEvent(this, kStepDone);
      }
      break;
    case 310: {
      Tmy_string command;
      if (answer_) {
        if (trace) print_message2("%s : starting ANSWER", name());
        command.format("ATA%c%c", '\r', '\n');
      } else {
        if (trace) print_message2("%s : starting DIAL %s", name(), telNbr_);
        // The number is cut to 31 characters. With tel_nbr "123", the modem gets "ATDT123\r\n".
        command.format("ATDT%s%c%c", telNbr_.substr(0, 31), '\r', '\n');
      }
      sendCommand(command.c_str());
      postEvent(this, kStepDone);
      rxReady_ = false;
      // Reception starts clean, so no half-decoded bytes from before the call are joined to its
      // first frame.
      decoder_.reset();
      break;
    }
    case 320:
      timer_.stop();
      timer_.start(kCarrierWaitMs);
      break;
    case 500:
      timer_.stop();
      connected_ = false;
      postEvent(this, modem ? kDialNeeded : kStepDone);
      break;
    case 520:
      // Hayes modems need silence before and after "+++" to take it as an escape rather than data.
      timer_.start(kGuardTimeMs);
      break;
    case 530:
      sendCommand("+++");
      timer_.start(kGuardTimeMs);
      break;
    case 540: {
      Tmy_string command;
      // The command is "ATH0\r\n". A carrier drop or the end of the 7-second wait both lead to
      // 900.
      command.format("AT%s%c%c", "H0", '\r', '\n');
      sendCommand(command.c_str());
      timer_.start(kHangUpWaitMs);
      break;
    }
    case 900: {
      // closing records whether a disconnection notification is still to come. Without one,
      // kNothingToClose leaves 900 at once.
      bool closing = false;
      tcpAborting_ = false;
      if (kind_ == Tlink_kind::kTcp) {
        // A connection still being made is abandoned as well, and its end
        // awaited: left alone it would come up later, stay open towards the
        // device and make the next connect fail. An idle connection has
        // nothing to close; waiting for its disconnection would never end.
        switch (tcp_.state()) {
          case TCP_STATE_CONNECTING:
            tcpAborting_ = true;
            tcp_.disconnect();
            closing = true;
            break;
          case TCP_STATE_CONNECTED:
            tcp_.disconnect();
            closing = true;
            break;
          case TCP_STATE_CLOSING:
            closing = true;  // already closing: its disconnection follows
            break;
          default:
            break;
        }
      } else if (serial_.isOpen()) {
        serial_.close();
        closing = true;
      }
      if (!closing) postEvent(this, kNothingToClose);
      break;
    }
    case 1000: finishWith(SEQUENCE_SUCCESS); break;
    case 1001: finishWith(SEQUENCE_CANCELLED); break;
    case 1002: finishWith(SEQUENCE_ERROR); break;
    case 1005: finishWith(MLP_SEQUENCE_DISCONNECTED); break;
    default: break;
  }
}

void Tmodem_resource::pass() {
  // The first pass after a transition runs only the entry actions; events are matched on later
  // passes.
  if (entry) {
    enter();
    return;
  }
  const bool trace = (verbose & (1u << 8)) != 0;
  switch (state) {
    case 0:
      on(this, kConnectRequest, 100);
      on(this, kDisconnectRequest, 500, 1005);
      // A carrier loss while idle closes straight away and ends with MLP_SEQUENCE_DISCONNECTED.
      on(&serial_, SERIAL_CD_OFF, 900, 1005);
      break;
    case 100:
      if (on(&serial_, SERIAL_CONNECTED, 110) && trace) {
        print_message2("%s : try COM port \"%s\"@%d opened", name(), port_, baudrate_);
      }
      // Either transport's connected event leads on to 110.
      on(&tcp_, TCP_CONNECTION_CONNECTED, 110);
      on(&tcp_, TCP_CONNECTION_ERROR, 1002);
      if (on(this, kError, 1002) && trace) {
        print_message2("ERROR : %s : failed to open COM port \"%s\"@%d", name(), port_, baudrate_);
      }
      onStop(900, 1001);
      break;
    case 110:
      on(this, kDialNeeded, 300);
      // connected_ is set only on the step to success, so frames are taken only once the link is
      // reported up.
      if (on(this, kStepDone, 1000)) connected_ = true;
      onStop(900, 1001);
      break;
    case 300:
      on(this, kStepDone, 310);
      onStop(900, 1001);
      on(this, kError, 500, 1002);
      break;
    case 310:
      on(this, kStepDone, 320);
      // From 310 on, a command has reached the modem, so stopping goes through the hang-up states
      // rather than straight to 900.
      onStop(500, 1001);
      on(this, kError, 500, 1002);
      break;
    case 320:
      // The delay finishing successfully means the 40 seconds ran out without a carrier.
      if (on(&timer_, SEQUENCE_SUCCESS, 500, 1002) && trace) {
        print_message2("ERROR : %s : Timeout (no answer)", name());
      }
      on(&timer_, SEQUENCE_ERROR, 500, 1002);
      if (on(&serial_, SERIAL_CD_ON, 1000)) {
        connected_ = true;
        if (trace) print_message2("%s : CONNECTED !", name());
      }
      onStop(500, 1001);
      break;
    case 500:
      // A carrier drop in any hang-up state skips the remaining steps and goes to 900.
      on(this, kDialNeeded, 520);
      on(this, kStepDone, 900);
      on(&serial_, SERIAL_CD_OFF, 900);
      break;
    case 520:
      on(&timer_, SEQUENCE_SUCCESS, 530);
      // A failed delay still carries on with the escape, but records 1002 as the outcome.
      on(&timer_, SEQUENCE_ERROR, 530, 1002);
      on(&serial_, SERIAL_CD_OFF, 900);
      break;
    case 530:
      on(this, kStepDone, 540);
      on(&serial_, SERIAL_CD_OFF, 900);
      on(&timer_, SEQUENCE_SUCCESS, 540);
      on(this, kError, 540, 1002);
      break;
    case 540:
      on(this, kStepDone, 900);
      on(&serial_, SERIAL_CD_OFF, 900);
      on(&timer_, SEQUENCE_SUCCESS, 900);
      on(this, kError, 900, 1002);
      break;
    case 900:
      // For example, 1005 after a plain disconnect, or 1002 after a dial timeout.
      on(this, kNothingToClose, result_);
      on(&serial_, SERIAL_DISCONNECTED, result_);
      on(&tcp_, TCP_CONNECTION_DISCONNECTED, result_);
      // An abandoned connect ends with an error (or, when it completed just
      // before, with the disconnection above).
      if (tcpAborting_) on(&tcp_, TCP_CONNECTION_ERROR, result_);
      break;
    default:
      break;
  }
}
