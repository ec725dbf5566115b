/*
 * A substitute Hayes modem that routes each chunk of bytes from the PC, by mode, either to the
 * command-line collector or to the data-mode escape detector. Every answer, echo and piece of
 * device data goes into one bounded transmit queue, and pump() drains it one send at a time. Two
 * delay timers decide the outcome of a dial (connect or "NO CARRIER") and complete a "+++" escape
 * after the guard time. The carrier at the PC's end is kept as carrierForced_ or callUp_;
 * connect() and hangUp() change it, and so does setCarrierPresent().
 */
#include "sim/Modem_sim.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "core/Clock.h"
#include "core/Log.h"

// line_ is kept as a reference, so the line must outlive the modem; port_ serves the line's B end.
Tmodem_sim::Tmodem_sim(Tserial_sim_line& line, uint32_t baud) : line_(line), port_(line.makeEnd(SIM_END_B)) {
  set("name", "modem sim");
  port_.set("name", "modem sim port");
  callTimer_.set("name", "modem sim call timer");
  guardTimer_.set("name", "modem sim guard timer");
  port_.attach(this);
  callTimer_.attach(this);
  guardTimer_.attach(this);
  // Lets one arrival carry up to SERIAL_MAX_SIZE bytes, the same size as one outgoing send.
  port_.setReadChunk(SERIAL_MAX_SIZE);
  // A failed open is only logged; the port then stays closed and pump() sends nothing.
  if (port_.open("modem", baud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1) != 0) {
    print_message2("ERROR : %s : cannot open its end of the line", name());
  }
}

// The timers are stopped first so no delay fires into a modem being destroyed; the carrier is
// dropped even when it was forced.
Tmodem_sim::~Tmodem_sim() {
  callTimer_.stop();
  guardTimer_.stop();
  line_.setCarrier(SIM_END_A, false);
  port_.close();
  port_.detach(this);
}

void Tmodem_sim::setCarrierPresent(bool on) {
  carrierForced_ = on;
  // On while forced or while a call is up, so setCarrierPresent(false) during a call leaves the
  // carrier on until the hang-up.
  line_.setCarrier(SIM_END_A, on || callUp_);
}

void Tmodem_sim::incomingCall() {
  line_.ring(SIM_END_A);
  reply("RING");
}

bool Tmodem_sim::pipeSend(const uint8_t* data, size_t length) {
  // Returns true when the bytes are not taken: outside data mode, with null data, or when they
  // would push the queue past kQueueLimit. The bytes are then dropped whole.
  if (mode_ != Tmode::kData || data == nullptr || txQueue_.size() + length > kQueueLimit) return true;
  bytesToPc_ += length;
  queue(data, length);
  return false;
}

void Tmodem_sim::OnNotification(TeventResource* source, uint8_t code) {
  if (source == &port_) {
    switch (code) {
      case SERIAL_DATA_ARRIVAL: {
        // Copy first: what the bytes cause may send, and the buffer is the
        // port's until rxDone().
        const std::vector<uint8_t> bytes(port_.rxData(), port_.rxData() + port_.rxLength());
        port_.rxDone();
        onBytes(bytes.data(), bytes.size());
        break;
      }
      // The previous piece is out, so the next one can go.
      case SERIAL_DATA_SENT:
        txBusy_ = false;
        pump();
        break;
      // Bytes still queued are thrown away; the busy flag is cleared so later sends are not
      // blocked.
      case SERIAL_DISCONNECTED:
        txBusy_ = false;
        txQueue_.clear();
        break;
      default:
        break;
    }
    return;
  }
  if (code != SEQUENCE_SUCCESS) return;  // stop requests to the timers
  // The mode check ignores a timer that fires after the call was already abandoned or connected.
  if (source == &callTimer_ && mode_ == Tmode::kDialling) {
    if (neverAnswers_) {
      mode_ = Tmode::kCommand;
      reply("NO CARRIER");
    } else {
      connect();
    }
  } else if (source == &guardTimer_ && mode_ == Tmode::kData && plusCount_ == 3) {
    // Nothing followed the "+++" for a guard time: the escape is complete.
    if (programClock().monotonicMs() - lastRxMs_ >= guardTimeMs_) {
      plusCount_ = 0;
      mode_ = Tmode::kCommand;
      lineText_.clear();
      lineOverflow_ = false;
      reply("OK");
    }
  }
}

void Tmodem_sim::onBytes(const uint8_t* data, size_t length) {
  // A whole chunk in data mode goes to the escape detector in one call.
  if (mode_ == Tmode::kData) {
    onDataBytes(data, length);
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    // Example: the LF of "ATDT0123\r\n" arrives after the CR has started dialling and is skipped
    // here.
    if (mode_ == Tmode::kDialling) {
      // The end of the command line that started the call does not count.
      if (data[i] == '\r' || data[i] == '\n') continue;
      // Any other key abandons a call being set up.
      callTimer_.stop();
      mode_ = Tmode::kCommand;
      lineText_.clear();
      lineOverflow_ = false;
      reply("NO CARRIER");
      continue;
    }
    if (mode_ == Tmode::kData) {
      // A command of this chunk connected at once (a connect delay of 0
      // still goes through the timer, so this does not happen today).
      onDataBytes(data + i, length - i);
      return;
    }
    onCommandByte(data[i]);
  }
}

void Tmodem_sim::onCommandByte(uint8_t byte) {
  // Every byte is echoed while echo is on, CR and LF included, before the line is judged.
  if (echo_) queue(&byte, 1);
  if (byte == '\n') return;
  if (byte != '\r') {
    // Example: "AT" plus 64 "X" is 66 characters; characters after the 64th are dropped and the
    // flag set, so the CR discards the whole line.
    if (lineText_.size() >= kLineLimit) {
      lineOverflow_ = true;
    } else {
      lineText_.push_back(static_cast<char>(byte));
    }
    return;
  }
  // The line is copied and reset before execute(), so a command that replies or changes mode
  // starts from an empty line.
  const std::string text = lineText_;
  const bool overflow = lineOverflow_;
  lineText_.clear();
  lineOverflow_ = false;
  if (!overflow) execute(text);
}

void Tmodem_sim::execute(const std::string& text) {
  // Upper case, without spaces.
  std::string command;
  for (char c : text) {
    if (c != ' ' && c != '\t') command.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  // A bare CR reaches execute() and is dropped here by the size check; only "AT" lines are
  // recorded, in their original spelling.
  if (command.size() < 2 || command[0] != 'A' || command[1] != 'T') return;
  commands_.push_back(text);
  const std::string rest = command.substr(2);

  if (!rest.empty() && (rest[0] == 'D' || rest[0] == 'A')) {
    if (rest[0] == 'D') {
      size_t from = 1;
      // Example: "ATDT0123" gives rest "DT0123", from becomes 2 and the number is "0123"; a bare
      // "ATD" gives "". ATA leaves the last number unchanged.
      if (from < rest.size() && (rest[from] == 'T' || rest[from] == 'P')) ++from;
      lastNumber_ = rest.substr(from);
    }
    mode_ = Tmode::kDialling;
    callTimer_.stop();
    if (neverAnswers_) {
      // With a no-answer time of 0 no timer runs, so the modem stays dialling until a key abandons
      // the call.
      if (noAnswerMs_ > 0) callTimer_.start(noAnswerMs_);
    } else {
      // A delay of 0 still passes through the loop (start(0) posts).
      callTimer_.start(connectDelayMs_);
    }
    return;
  }
  if (rest == "H" || rest == "H0") {
    hangUp();
    reply("OK");
    return;
  }
  if (rest == "O" || rest == "O0") {
    // Goes by callUp_ and not by the carrier, so a forced carrier without a call still gives "NO
    // CARRIER".
    if (callUp_) {
      reply("CONNECT");
      enterData();
    } else {
      reply("NO CARRIER");
    }
    return;
  }
  // The setting changes after this line was already echoed with the old one; either way the answer
  // is "OK".
  if (rest == "E0") echo_ = false;
  if (rest == "E1") echo_ = true;
  reply("OK");
}

void Tmodem_sim::connect() {
  callUp_ = true;
  line_.setCarrier(SIM_END_A, true);
  // "CONNECT" is queued while still dialling, before data mode begins, so it reaches the PC ahead
  // of any device data.
  reply("CONNECT");
  enterData();
  // A new call: the device starts with a clean link.
  if (Tdevice_link* link = pipeLink()) link->pipeReset();
}

void Tmodem_sim::enterData() {
  mode_ = Tmode::kData;
  plusCount_ = 0;
  // The guard time before a "+++" counts from entering data mode.
  lastRxMs_ = programClock().monotonicMs();
  guardTimer_.stop();
}

void Tmodem_sim::hangUp() {
  callTimer_.stop();
  guardTimer_.stop();
  plusCount_ = 0;
  mode_ = Tmode::kCommand;
  // The device's data still waiting for the PC goes with the call.
  txQueue_.clear();
  callUp_ = false;
  // Falls back to the forced state, so a forced carrier stays on through the hang-up.
  line_.setCarrier(SIM_END_A, carrierForced_);
  if (Tdevice_link* link = pipeLink()) link->pipeReset();
}

void Tmodem_sim::onDataBytes(const uint8_t* data, size_t length) {
  static const uint8_t kPlus[3] = {'+', '+', '+'};
  // All bytes of one chunk share this time, so only the first byte can start an escape. A later
  // "+" continues it because now - lastPlusMs_ is 0. Example: "++++" after 1500 ms of quiet holds
  // three "+" and starts the timer; the fourth meets plusCount_ == 3, so all four pass.
  const int64_t now = programClock().monotonicMs();
  std::vector<uint8_t> pass;
  pass.reserve(length + 3);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t byte = data[i];
    const bool startsEscape = plusCount_ == 0 && now - lastRxMs_ >= guardTimeMs_;
    const bool continuesEscape = plusCount_ > 0 && plusCount_ < 3 && now - lastPlusMs_ < guardTimeMs_;
    if (byte == '+' && (startsEscape || continuesEscape)) {
      ++plusCount_;
      lastPlusMs_ = now;
      if (plusCount_ == 3) {
        guardTimer_.stop();
        guardTimer_.start(guardTimeMs_);
      }
    } else {
      if (plusCount_ > 0) {
        // The held "+" characters were data after all.
        pass.insert(pass.end(), kPlus, kPlus + plusCount_);
        plusCount_ = 0;
        guardTimer_.stop();
      }
      pass.push_back(byte);
    }
    // Updated for held "+" characters too, so a byte after them sees no guard time.
    lastRxMs_ = now;
  }
  // A chunk made only of held "+" characters sends nothing yet.
  if (!pass.empty()) toDevice(pass.data(), pass.size());
}

void Tmodem_sim::toDevice(const uint8_t* data, size_t length) {
  // Counted even when no link is attached.
  bytesToDevice_ += length;
  if (Tdevice_link* link = pipeLink()) link->pipeReceive(data, length);
}

void Tmodem_sim::reply(const char* text) {
  queue(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  // The text and CR LF are queued separately, so near the limit one can be kept and the other
  // dropped.
  static const uint8_t kEnd[2] = {'\r', '\n'};
  queue(kEnd, 2);
}

void Tmodem_sim::queue(const uint8_t* data, size_t length) {
  // A piece that does not fit is dropped whole, not cut short.
  if (txQueue_.size() + length > kQueueLimit) return;
  txQueue_.insert(txQueue_.end(), data, data + length);
  pump();
}

void Tmodem_sim::pump() {
  if (txBusy_ || txQueue_.empty() || !port_.isOpen()) return;
  // At most SERIAL_MAX_SIZE bytes go per send, copied into txBuffer_, which must stay untouched
  // until SERIAL_DATA_SENT.
  const size_t n = std::min(txQueue_.size(), SERIAL_MAX_SIZE);
  std::copy_n(txQueue_.begin(), n, txBuffer_);
  // A refused piece stays at the front of the queue; it goes again on the next queue() or
  // send-complete event.
  if (port_.sendData(txBuffer_, n)) return;  // refused: try again after the next event
  txQueue_.erase(txQueue_.begin(), txQueue_.begin() + static_cast<std::ptrdiff_t>(n));
  txBusy_ = true;
}
