/*
 * Implements the substitute device behind Tprobe_sim. Frames from the PC reach mlp_, whose Tport
 * handlers pass them, tagged with their port, to onFrame. onFrame serves the message, console and
 * block-transfer ports directly and hands the request ports to the two Tccp_responder objects.
 * Those call back onCommand and onProgramming, and their answers travel through answerMlp_,
 * answerLink_ and answerPipe_ into emit, the same fault stage every outgoing frame passes before
 * link_. A block transfer is a stream that startStream sets up and pumpStream feeds to the link a
 * few messages at a time, with streamTimer_ calling pumpStream again. random_ feeds both the frame
 * faults and the shuffled order, so each draw shifts the later ones.
 */
#include "sim/Probe_sim.h"

#include <algorithm>
#include <cstring>

#include "core/Clock.h"
#include "core/Lib_time.h"
#include "data/Crc16.h"
#include "link/Ccp_format.h"
#include "sim/Flash_generator.h"
#include "transport/Serial_resource.h"

namespace {

// Console lines from the device (port 34).
constexpr uint8_t kConsoleLine = '@';
// Block transfer requests (port 36).
constexpr uint8_t kBtpSend = 'A';
constexpr uint8_t kBtpStop = 'Z';

// Programming commands: the two-step erase and the jump.
constexpr uint8_t kRfuArm = 240;
constexpr uint8_t kRfuErase = 241;
// Erasing takes two commands: kRfuArm carrying kRfuArmValue, then kRfuErase carrying
// kRfuEraseValue.
constexpr uint32_t kRfuArmValue = 48217;
constexpr uint32_t kRfuEraseValue = 39562;
// Longest range the CRC query covers.
constexpr uint32_t kMaxCrcRange = 16u * 1024 * 1024;

// Stream pacing: bytes kept queued in the link, and messages handed over per
// pump at most (the link refuses frames when it has no channel).
constexpr size_t kStreamQueueBytes = 2 * (MLP_MAX_FRAME + 2);
// Caps each pump so that a stop or a new request takes effect within a few messages.
constexpr int kMessagesPerPump = 8;

// Reads a big-endian u32; the caller must have checked that 4 bytes are there. Bytes 00 01 02 03
// give 0x00010203.
uint32_t readU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

// Appends most significant byte first, the order readU32 reads.
void appendU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// Milliseconds one frame of n bytes (framing included) takes at `baud`.
int64_t frameMs(size_t bytes, uint32_t baud) {
  // A baud of 0 falls back to 115200 so the division below never divides by zero.
  const uint32_t rate = baud == 0 ? 115200 : baud;
  // Counts 10 bits per byte and rounds up. For 256 bytes at 115200: 2560000 / 115200 = 22.2, which
  // gives 23 ms.
  return static_cast<int64_t>((bytes * 10000 + rate - 1) / rate);
}

}  // namespace

// Adds the port number so that one dispatch in onFrame serves all five ports.
void Tprobe_sim::Tport::onFrame(const Tframe_record& frame) { probe_.onFrame(port_, frame); }

// Returns false, the value that means sent in this code, as with link_.sendFrame in emit. The
// responders see their answer as sent even when the fault stage drops it.
bool Tprobe_sim::Tanswer_pipe::pipeSend(const uint8_t* data, size_t length) {
  probe_.emit(data, length);
  return false;
}

Tprobe_sim::Tprobe_sim(const Tprobe_sim_config& config)
    : config_(config),
      answerPipe_(*this),
      pipo_(*this, MLP_PORT_PIPO),
      console_(*this, MLP_PORT_BASICIO),
      btp_(*this, MLP_PORT_BTP),
      commandPort_(*this, MLP_PORT_GTP),
      programmingPort_(*this, MLP_PORT_REDP),
      random_(config.faults.seed) {
  set("name", "probe sim");
  // EEPROM and firmware start erased, all 0xFF.
  eeprom_.fill(0xFF);
  firmware_.assign(kFirmwareSize, 0xFF);

  // With a size of 0 the flash stays empty and MMS_PT stays 0. Otherwise MMS_PT points just past
  // the generated records, where acquire appends.
  if (config_.flashContentSize > 0) {
    Tflash_generator_options options;
    options.seed = config_.flashSeed;
    options.size = config_.flashContentSize;
    options.start_time = config_.flashStartTime;
    Tflash_content content = generateFlashContent(options);
    flash_ = std::move(content.bytes);
    variables_[VAR_MMS_PT] = static_cast<uint32_t>(content.record_bytes);
  }

  // A plausible schedule: acquisitions every 15 minutes, one GSM call a day.
  const uint32_t now = nowUnix();
  variables_[VAR_ACQ_INTERVAL0] = 900;
  variables_[VAR_ACQ_INTERVAL1] = 0;
  variables_[VAR_ACQ_ENABLE] = 1;
  // Rounds up to the next 900 s boundary, even from a boundary itself: now 1000 gives 1800, and
  // now 1800 gives 2700.
  variables_[VAR_ACQ_NEXT] = now - now % 900 + 900;
  variables_[VAR_GSM_INTERVAL] = 86400;
  variables_[VAR_GSM_DURATION] = 300;
  variables_[VAR_GSM_ENABLE] = 1;
  // The start of the current Unix day plus 82830 s. With the day starting at 86400·k, this is
  // 86400·k + 82830, whatever the time of day.
  variables_[VAR_GSM_NEXT] = now - now % 86400 + 82800 + 30;
  // The off time follows the call by VAR_GSM_DURATION (300 s).
  variables_[VAR_GSM_NEXT_OFF] = variables_[VAR_GSM_NEXT] + 300;
  variables_[VAR_STATION_ID] = config_.stationId;

  // Incoming frames addressed to config_.address reach the port handlers through mlp_ on link_.
  mlp_.setAddress(config_.address);
  mlp_.setLink(&link_);
  mlp_.registerPort(MLP_PORT_PIPO, &pipo_);
  mlp_.registerPort(MLP_PORT_BASICIO, &console_);
  mlp_.registerPort(MLP_PORT_BTP, &btp_);
  mlp_.registerPort(MLP_PORT_GTP, &commandPort_);
  mlp_.registerPort(MLP_PORT_REDP, &programmingPort_);

  // The responders write their answers, unframed, into the answer pipe,
  // which hands them to the fault stage like every other frame.
  answerLink_.setEncapsulation(Tencapsulation::kNone);
  answerLink_.attachPipe(&answerPipe_);
  answerMlp_.setAddress(config_.address);
  answerMlp_.setLink(&answerLink_);
  command_.set("name", "probe command");
  // The responders build their answers through answerMlp_, which carries the device address.
  command_.bind(&answerMlp_, MLP_PORT_GTP);
  // The handlers capture this; the responders are members, so they never outlive the probe.
  command_.setHandler([this](uint8_t type, const uint8_t* args, size_t n) { return onCommand(type, args, n); });
  programming_.set("name", "probe programming");
  programming_.bind(&answerMlp_, MLP_PORT_REDP);
  programming_.setHandler(
      [this](uint8_t type, const uint8_t* args, size_t n) { return onProgramming(type, args, n); });

  streamTimer_.set("name", "probe stream");
  // Timer expiries come to OnNotification, which runs pumpStream.
  streamTimer_.attach(this);
}

Tprobe_sim::~Tprobe_sim() {
  // Stops the timer first so that no expiry reaches a probe being destroyed.
  streamTimer_.stop();
  link_.attachNone();
}

void Tprobe_sim::attachSerial(Tserial_resource* port) {
  link_.attachSerial(port);
  // A null port detaches link_ and skips the read-chunk setting.
  if (port != nullptr) port->setReadChunk(SERIAL_MAX_SIZE);
}

// ---------------------------------------------------------------------------
// Variables, EEPROM, flash
// ---------------------------------------------------------------------------

bool Tprobe_sim::knownVariable(uint8_t id) {
  // VAR_TIME and VAR_SYSTEM_INFO are listed but computed on read. The other ids are stored in
  // variables_.
  switch (id) {
    case VAR_TIME:
    case VAR_ACQ_INTERVAL0:
    case VAR_ACQ_NEXT:
    case VAR_ACQ_ENABLE:
    case VAR_ACQ_INTERVAL1:
    case VAR_ACQ_COUNTER:
    case VAR_GSM_COUNTER:
    case VAR_MMS_PT:
    case VAR_GSM_INTERVAL:
    case VAR_GSM_NEXT:
    case VAR_GSM_DURATION:
    case VAR_GSM_ENABLE:
    case VAR_GSM_NEXT_OFF:
    case VAR_ACQ_LAST_BLOCK:
    case VAR_STATION_ID:
    case VAR_SYSTEM_INFO:
    case VAR_NEXT_DOWNLOAD_ADDRESS:
    case VAR_PULSE_COUNTER0:
    case VAR_PULSE_COUNTER1:
      return true;
    default:
      return false;
  }
}

std::optional<uint32_t> Tprobe_sim::readVariable(uint8_t id) const {
  // The owner's variables come first and can override even the probe's own ids.
  if (extraVariables_ != nullptr) {
    if (const std::optional<uint32_t> value = extraVariables_->readVariable(id)) return value;
  }
  if (!knownVariable(id)) return std::nullopt;
  // Program-clock Unix seconds plus the offset set by the last write, cut to 32 bits.
  if (id == VAR_TIME) return static_cast<uint32_t>(static_cast<int64_t>(nowUnix()) + timeOffset_);
  if (id == VAR_SYSTEM_INFO) return systemInfo();
  return variables_[id];
}

uint32_t Tprobe_sim::variable(uint8_t id) const { return readVariable(id).value_or(0); }

bool Tprobe_sim::setVariable(uint8_t id, uint32_t value) {
  if (extraVariables_ != nullptr) {
    // Any answer from the owner, refused or taken, is final.
    if (const std::optional<bool> refused = extraVariables_->writeVariable(id, value)) return *refused;
  }
  // true means refused. SYSTEM_INFO is computed, so writes to it are refused.
  if (!knownVariable(id) || id == VAR_SYSTEM_INFO) return true;
  if (id == VAR_TIME) {
    // Keeps only the offset so that the clock keeps running. A write of 1600 at now 1000 gives
    // +600, and a read at now 1010 gives 1610.
    timeOffset_ = static_cast<int64_t>(value) - static_cast<int64_t>(nowUnix());
  } else {
    variables_[id] = value;
  }
  return false;
}

uint32_t Tprobe_sim::systemInfo() const {
  // Two acquisition schedules count when the second interval is set.
  const uint32_t acquisitionNumber = variables_[VAR_ACQ_INTERVAL1] != 0 ? 2 : 1;
  const uint32_t gsmNumber = 1;
  // Each field keeps only the low 4 bits, so a counter of 17 shows as 1.
  uint32_t info = (acquisitionNumber & 0x0F) << 28;
  info |= (variables_[VAR_ACQ_COUNTER] & 0x0F) << 24;
  info |= (gsmNumber & 0x0F) << 20;
  info |= (variables_[VAR_GSM_COUNTER] & 0x0F) << 16;
  if ((variables_[VAR_ACQ_ENABLE] & 0xFF) != 0) info |= 1u << 2;
  if (config_.fastMode) info |= 1u;
  return info;
}

bool Tprobe_sim::writeEeprom(size_t address, const std::vector<uint8_t>& bytes) {
  // Tests the address first, then the space left, so address + size is never computed and cannot
  // overflow. Address 2040 with 16 bytes leaves 8 bytes of room and is refused.
  if (address > kEepromSize || bytes.size() > kEepromSize - address) return true;
  std::copy(bytes.begin(), bytes.end(), eeprom_.begin() + static_cast<std::ptrdiff_t>(address));
  return false;
}

void Tprobe_sim::setFlash(std::vector<uint8_t> bytes, uint32_t fillLevel) {
  flash_ = std::move(bytes);
  variables_[VAR_MMS_PT] = fillLevel;
}

uint8_t Tprobe_sim::flashByte(uint32_t address) const { return address < flash_.size() ? flash_[address] : 0xFF; }

void Tprobe_sim::acquire() {
  std::vector<uint8_t> records;
  // The timestamp is the device time as read, with the time offset and any owner override.
  const uint32_t t = variable(VAR_TIME);
  appendTimeRecord(records, t);
  const uint32_t counter = variables_[VAR_ACQ_COUNTER];
  appendValueRecord(records, 0x81, variables_[VAR_PULSE_COUNTER0]);
  appendValueRecord(records, 0x82, variables_[VAR_PULSE_COUNTER1]);
  // Moves between 3600 and 3799 with the counter: counter 10 gives 3600 + 370 % 200 = 3770.
  appendValueRecord(records, 0xA9, 3600 + (counter * 37) % 200);  // battery voltage, mV
  const uint32_t at = variables_[VAR_MMS_PT];
  const size_t end = static_cast<size_t>(at) + records.size();
  // When MMS_PT points past the content, the gap is filled with 0xFF, like erased flash.
  if (flash_.size() < end) flash_.resize(end, 0xFF);
  std::copy(records.begin(), records.end(), flash_.begin() + at);
  variables_[VAR_ACQ_LAST_BLOCK] = at;
  variables_[VAR_MMS_PT] = static_cast<uint32_t>(end);
  variables_[VAR_ACQ_COUNTER] = counter + 1;
  ++stats_.acquisitions;
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

void Tprobe_sim::setFaults(const Tprobe_sim_faults& faults) {
  config_.faults = faults;
  // Reseeding restarts the draws, so the same faults and seed repeat the same sequence.
  random_.seed(faults.seed);
}

void Tprobe_sim::silence(uint32_t ms) {
  // 0 means silent until resume(). Any other value sets a deadline on the monotonic clock.
  silentUntilResume_ = ms == 0;
  silentUntilMs_ = ms == 0 ? 0 : nowMs() + ms;
}

void Tprobe_sim::resume() {
  silentUntilResume_ = false;
  silentUntilMs_ = 0;
}

void Tprobe_sim::setRunning(bool running) {
  running_ = running;
  // Stopping also ends the stream, so a restarted device does not go on sending.
  if (!running_) stopStream();
}

void Tprobe_sim::restart() {
  stopStream();
  loggedIn_ = false;
  // The responders take the next request as new whatever its number.
  command_.restart();
  programming_.restart();
}

void Tprobe_sim::setRefusing(bool refusing) {
  refusing_ = refusing;
  // The responders answer the refusals themselves; onCommand and onProgramming are not consulted.
  command_.setRefusing(refusing);
  programming_.setRefusing(refusing);
}

void Tprobe_sim::corruptEepromReadback(size_t address, uint8_t xorMask) {
  // An address outside the EEPROM clears any armed corruption instead of arming one.
  corruptArmed_ = address < kEepromSize;
  corruptAddress_ = address;
  corruptMask_ = xorMask;
}

void Tprobe_sim::setUnreadable(uint32_t start, uint32_t length) {
  // A zero-length range would match nothing, so it is not stored.
  if (length > 0) unreadable_.emplace_back(start, length);
}

bool Tprobe_sim::unreadable(uint32_t address, size_t length) const {
  // Works in 64 bits so that start + length cannot wrap, then tests half-open overlap. Range (100,
  // 10) and a 4-byte message at 105 overlap, since 105 < 110 and 100 < 109.
  const uint64_t end = static_cast<uint64_t>(address) + length;
  for (const auto& range : unreadable_) {
    const uint64_t rangeEnd = static_cast<uint64_t>(range.first) + range.second;
    if (address < rangeEnd && range.first < end) return true;
  }
  return false;
}

bool Tprobe_sim::chance(double p) {
  // Probabilities of 0 and 1 use no draw, so only probabilities strictly between them move the
  // generator.
  if (p <= 0.0) return false;
  if (p >= 1.0) return true;
  return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p;
}

int64_t Tprobe_sim::nowMs() { return programClock().monotonicMs(); }

void Tprobe_sim::emit(const uint8_t* frame, size_t length) {
  if (frame == nullptr || length == 0) return;
  // Silence and not running come first, so these frames never use up dropNext or random draws.
  if (!running_ || silentUntilResume_ || nowMs() < silentUntilMs_) {
    ++stats_.framesDropped;
    return;
  }
  if (dropNext_ > 0) {
    --dropNext_;
    ++stats_.framesDropped;
    return;
  }
  const Tprobe_sim_faults& faults = config_.faults;
  if (chance(faults.dropProbability)) {
    ++stats_.framesDropped;
    return;
  }
  // A copy, because corruption must not alter the caller's buffer.
  std::vector<uint8_t> bytes(frame, frame + length);
  if (chance(faults.corruptProbability)) {
    // length ≥ 1 here, because of the early return, so the range is valid.
    const size_t index = std::uniform_int_distribution<size_t>(0, length - 1)(random_);
    const int bit = std::uniform_int_distribution<int>(0, 7)(random_);
    bytes[index] ^= static_cast<uint8_t>(1u << bit);
    ++stats_.framesCorrupted;
  }
  // Both copies carry the same corruption, if any.
  const int copies = chance(faults.duplicateProbability) ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    // false means the link took the frame; refused frames are not counted in framesSent.
    if (!link_.sendFrame(bytes.data(), bytes.size())) ++stats_.framesSent;
  }
}

void Tprobe_sim::sendPayload(uint8_t port, const uint8_t* payload, size_t length) {
  Tframe_record frame;
  // Addressed from the device to the PC address known by mlp_.
  buildFrame(frame, mlp_.pcAddress(), config_.address, port, payload, length);
  emit(frame.bytes.data(), frame.count);
}

void Tprobe_sim::sendDeviceText(const std::string& text) {
  std::vector<uint8_t> payload{DEVICE_MSG_TEXT};
  payload.insert(payload.end(), text.begin(), text.end());
  // A longer text is cut at MLP_MAX_PAYLOAD bytes, command byte included.
  sendPayload(MLP_PORT_PIPO, payload.data(), std::min(payload.size(), MLP_MAX_PAYLOAD));
}

void Tprobe_sim::sendConsoleLine(const std::string& text) {
  std::vector<uint8_t> payload{kConsoleLine};
  payload.insert(payload.end(), text.begin(), text.end());
  sendPayload(MLP_PORT_BASICIO, payload.data(), std::min(payload.size(), MLP_MAX_PAYLOAD));
}

void Tprobe_sim::sendConsoleData(const std::vector<uint8_t>& data) {
  sendPayload(MLP_PORT_BASICIO, data.data(), std::min(data.size(), MLP_MAX_PAYLOAD));
}

// ---------------------------------------------------------------------------
// Received frames
// ---------------------------------------------------------------------------

void Tprobe_sim::onFrame(uint8_t port, const Tframe_record& frame) {
  // A probe that is not running passes nothing on, not even to the responders, so their state is
  // not touched.
  if (!running_) return;
  switch (port) {
    case MLP_PORT_PIPO: onDeviceMessage(frame); break;
    case MLP_PORT_BASICIO: onConsole(frame); break;
    case MLP_PORT_BTP: onBlockTransfer(frame); break;
    case MLP_PORT_GTP: command_.onFrame(frame); break;
    case MLP_PORT_REDP: programming_.onFrame(frame); break;
    default: break;
  }
}

void Tprobe_sim::onDeviceMessage(const Tframe_record& frame) {
  const size_t n = frame.payloadLength();
  const uint8_t* p = frame.payload();
  // Only an exact 4-byte "PING" counts; a longer message is ignored.
  if (n == 4 && std::memcmp(p, "PING", 4) == 0) {
    ++stats_.pings;
    return;
  }
  if (n >= 1 && p[0] == DEVICE_MSG_LOGIN) {
    // The PIN is compared on DEVICE_PIN_LENGTH characters; a shorter PIN is
    // padded with NULs.
    char pin[DEVICE_PIN_LENGTH] = {};
    std::memcpy(pin, config_.pin.data(), std::min(DEVICE_PIN_LENGTH, config_.pin.size()));
    // Needs at least the full PIN length after the command byte, and extra bytes are ignored. A
    // configured "12" is compared as "12" followed by two NULs, so the login must send those NULs.
    loggedIn_ = n >= 1 + DEVICE_PIN_LENGTH && std::memcmp(p + 1, pin, DEVICE_PIN_LENGTH) == 0;
    ++(loggedIn_ ? stats_.loginsAccepted : stats_.loginsRefused);
    // A refused login gets the access message with 0, never silence.
    const uint8_t answer[2] = {DEVICE_MSG_ACCESS, static_cast<uint8_t>(loggedIn_ ? DEVICE_ACCESS_GRANTED : 0)};
    sendPayload(MLP_PORT_PIPO, answer, sizeof answer);
  }
}

void Tprobe_sim::onConsole(const Tframe_record& frame) {
  const size_t n = frame.payloadLength();
  if (n == 0) return;
  const uint8_t* p = frame.payload();
  // The text after the command byte is recorded and echoed back as an "@" line.
  std::string text(reinterpret_cast<const char*>(p + 1), n - 1);
  stats_.console.push_back(text);
  sendConsoleLine(text);
}

void Tprobe_sim::onBlockTransfer(const Tframe_record& frame) {
  const size_t n = frame.payloadLength();
  if (n == 0) return;
  const uint8_t* p = frame.payload();
  // "A" needs the code byte plus two u32 (9 bytes); a shorter one is ignored silently, as is any
  // other code.
  if (p[0] == kBtpSend && n >= 9) {
    ++stats_.btpRequests;
    // Counted as replacing when a prepared message is waiting or chunks of the stream are left.
    if (preparing_ || (streamActive_ && streamDone_ < streamChunks_)) ++stats_.btpRequestsReplacing;
    startStream(readU32(p + 1), readU32(p + 5));
  } else if (p[0] == kBtpStop) {
    ++stats_.btpStops;
    stopStream();
  }
}

Tccp_decision Tprobe_sim::refuse() {
  ++stats_.refusedRequests;
  return Tccp_decision::answer(CCP_STATUS_FAIL);
}

Tccp_decision Tprobe_sim::onCommand(uint8_t type, const uint8_t* args, size_t n) {
  switch (type) {
    case MODULE_CMD_VAR_GET: {
      const std::optional<uint32_t> value = n < 1 ? std::nullopt : readVariable(args[0]);
      if (!value) return refuse();
      std::vector<uint8_t> answer;
      appendU32(answer, *value);
      return Tccp_decision::answer(CCP_STATUS_OK, answer);
    }
    case MODULE_CMD_VAR_SET: {
      // args[0] is the id, args[1] is skipped, and the value is at args + 2.
      if (n < 6) return refuse();
      if (setVariable(args[0], readU32(args + 2))) return refuse();
      return Tccp_decision::answer(CCP_STATUS_OK);
    }
    case MODULE_CMD_EEPROM_WRITE: {
      if (n < 5) return refuse();
      const uint32_t address = readU32(args);
      const size_t count = args[4];
      // count (at most 255) must be covered by the arguments and fit the EEPROM, checked without
      // overflow as in writeEeprom.
      if (n < 5 + count || address > kEepromSize || count > kEepromSize - address) return refuse();
      std::copy(args + 5, args + 5 + count, eeprom_.begin() + address);
      return Tccp_decision::answer(CCP_STATUS_OK);
    }
    case MODULE_CMD_EEPROM_READ: {
      if (n < 5) return refuse();
      const uint32_t address = readU32(args);
      const size_t count = args[4];
      // The answer must also fit in one responder part.
      if (address > kEepromSize || count > kEepromSize - address || count > Tccp_responder::kMaxPartSize) {
        return refuse();
      }
      std::vector<uint8_t> answer(eeprom_.begin() + address, eeprom_.begin() + address + count);
      // Fires once, only when the armed address lies within this read. The stored byte is not
      // touched.
      if (corruptArmed_ && corruptAddress_ >= address && corruptAddress_ < address + count) {
        answer[corruptAddress_ - address] ^= corruptMask_;
        corruptArmed_ = false;
      }
      return Tccp_decision::answer(CCP_STATUS_OK, answer);
    }
    case MODULE_CMD_CONTROL: {
      if (n < 1) return refuse();
      const uint8_t control = args[0];
      stats_.controls.push_back(control);
      if (control == CONTROL_QUERY_FAST_MODE) {
        return Tccp_decision::answer(CCP_STATUS_OK, {static_cast<uint8_t>(config_.fastMode ? 1 : 0)});
      }
      if (control == CONTROL_ACQUIRE || control == CONTROL_ACQUIRE_ALL) {
        acquire();
        // The acquisition is made at once; only the answer comes after acquisitionMs.
        if (config_.acquisitionMs > 0) return Tccp_decision::pending(config_.acquisitionMs, CCP_STATUS_OK);
      }
      return Tccp_decision::answer(CCP_STATUS_OK);
    }
    case MODULE_CMD_OUT_SET: {
      if (n < 3) return refuse();
      stats_.outputs.push_back({args[0], args[1], args[2]});
      return Tccp_decision::answer(CCP_STATUS_OK);
    }
    case MODULE_CMD_PARAM_GET: {
      // Only parameter 162 exists; the answer is the MAC text without a terminator.
      if (n < 1 || args[0] != PARAMETER_MAC_ADDRESS) return refuse();
      return Tccp_decision::answer(CCP_STATUS_OK,
                                   std::vector<uint8_t>(config_.macAddress.begin(), config_.macAddress.end()));
    }
    default:
      return refuse();
  }
}

Tccp_decision Tprobe_sim::onProgramming(uint8_t type, const uint8_t* args, size_t n) {
  switch (type) {
    case RFU_CMD_COMMAND: {
      if (n < 5) return refuse();
      const uint8_t code = args[0];
      const uint32_t value = readU32(args + 1);
      stats_.rfuCommands.emplace_back(code, value);
      if (code == kRfuArm) {
        // An arm command with any other value disarms.
        rfuArmed_ = value == kRfuArmValue;
      } else if (code == kRfuErase) {
        // Any erase command disarms, so each erase needs a fresh arm right before it. Other codes
        // leave the arming as it is.
        if (rfuArmed_ && value == kRfuEraseValue) std::fill(firmware_.begin(), firmware_.end(), 0xFF);
        rfuArmed_ = false;
      } else if (code == kRfuCrcStart) {
        crcStart_ = value;
      } else if (code == kRfuCrcLength) {
        crcLength_ = value;
      }
      return Tccp_decision::answer(CCP_STATUS_OK);
    }
    case RFU_CMD_QUERY: {
      if (n < 1) return refuse();
      uint32_t value = 0;
      if (args[0] == kRfuVersion) {
        value = config_.firmwareVersion;
      } else if (args[0] == kRfuCrcStart) {
        // The cap bounds the loop below; a longer range is refused.
        if (crcLength_ > kMaxCrcRange) return refuse();
        // crc16Modbus of no bytes gives the initial CRC value, which the byte loop then updates.
        uint16_t crc = crc16Modbus(nullptr, 0);
        // The 64-bit bound lets start + length pass 2^32 without wrapping. Addresses past the
        // memory count as 0xFF.
        for (uint64_t a = crcStart_; a < static_cast<uint64_t>(crcStart_) + crcLength_; ++a) {
          const uint8_t byte = a < firmware_.size() ? firmware_[static_cast<size_t>(a)] : 0xFF;
          crc = crc16ModbusUpdate(crc, &byte, 1);
        }
        value = crc;
      }
      std::vector<uint8_t> answer;
      appendU32(answer, value);
      return Tccp_decision::answer(CCP_STATUS_OK, answer);
    }
    case RFU_CMD_WRITE: {
      if (n < 4) return refuse();
      const uint32_t address = readU32(args);
      // The data is everything after the address. With n == 4 the write is empty but still
      // accepted and counted.
      const size_t count = n - 4;
      if (count > RFU_MAX_DATA || address > kFirmwareSize || count > kFirmwareSize - address) return refuse();
      std::copy(args + 4, args + n, firmware_.begin() + address);
      ++stats_.rfuWrites;
      stats_.rfuWriteBlocks.emplace_back(address, count);
      return Tccp_decision::answer(CCP_STATUS_OK);
    }
    case RFU_CMD_READ: {
      if (n < 5) return refuse();
      const uint32_t address = readU32(args);
      const size_t count = args[4];
      // The block check runs before the range check, so any address is allowed; bytes outside the
      // memory count as 0xFF.
      if (config_.firmwareBlockCheck && count == kBlockCheckRead) {
        uint16_t crc = crc16Modbus(nullptr, 0);
        for (uint64_t a = address; a < static_cast<uint64_t>(address) + kBlockCheckLength; ++a) {
          const uint8_t byte = a < firmware_.size() ? firmware_[static_cast<size_t>(a)] : 0xFF;
          crc = crc16ModbusUpdate(crc, &byte, 1);
        }
        return Tccp_decision::answer(CCP_STATUS_OK,
                                     {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc & 0xFF)});
      }
      if (count > RFU_MAX_DATA || address > kFirmwareSize || count > kFirmwareSize - address) return refuse();
      return Tccp_decision::answer(
          CCP_STATUS_OK, std::vector<uint8_t>(firmware_.begin() + address, firmware_.begin() + address + count));
    }
    default:
      return refuse();
  }
}

// ---------------------------------------------------------------------------
// Block transfer stream
// ---------------------------------------------------------------------------

void Tprobe_sim::startStream(uint32_t start, uint32_t length) {
  // A message already being prepared still goes out first.
  const bool prepared = preparing_;
  stopStream();
  preparing_ = prepared;
  // Length 0 only stops the stream. pumpStream still sends a kept prepared message.
  if (length > 0) {
    streamStart_ = start;
    streamEnd_ = static_cast<uint64_t>(start) + length;
    // Rounds up: 500 bytes at 246 per message gives 3 messages of 246, 246 and 8.
    streamChunks_ = (static_cast<uint64_t>(length) + kMaxDataPerMessage - 1) / kMaxDataPerMessage;
    streamDone_ = 0;
    streamReverse_ = reverseStream_;
    streamOrder_.clear();
    // Shuffling draws from random_, so it changes the frame-fault draws that follow it.
    if (shuffledStream_ && !streamReverse_ && streamChunks_ <= kMaxShuffledMessages) {
      streamOrder_.resize(static_cast<size_t>(streamChunks_));
      for (size_t i = 0; i < streamOrder_.size(); ++i) streamOrder_[i] = static_cast<uint32_t>(i);
      std::shuffle(streamOrder_.begin(), streamOrder_.end(), random_);
    }
    streamActive_ = true;
  }
  pumpStream();
}

void Tprobe_sim::stopStream() {
  streamActive_ = false;
  preparing_ = false;
  streamTimer_.stop();
}

uint64_t Tprobe_sim::chunkAt(uint64_t n) const {
  // Without a shuffle the order is reversed or plain: with 3 chunks reversed, n = 0 gives chunk 2.
  if (n < streamOrder_.size()) return streamOrder_[static_cast<size_t>(n)];
  return streamReverse_ ? streamChunks_ - 1 - n : n;
}

void Tprobe_sim::dataMessage(uint64_t index, std::vector<uint8_t>& payload) const {
  // The last chunk is short. Start 1000 with length 500: chunk 2 is at 1492 with min(246, 1500 −
  // 1492) = 8 bytes.
  const uint64_t address = streamStart_ + index * kMaxDataPerMessage;
  const uint64_t count = std::min<uint64_t>(kMaxDataPerMessage, streamEnd_ - address);
  payload.clear();
  appendU32(payload, static_cast<uint32_t>(address));
  for (uint64_t i = 0; i < count; ++i) payload.push_back(flashByte(static_cast<uint32_t>(address + i)));
}

void Tprobe_sim::sendDataMessage(const std::vector<uint8_t>& payload) {
  // A payload without a full address is not sent.
  if (payload.size() < 4) return;
  const uint32_t address = readU32(payload.data());
  const size_t count = payload.size() - 4;
  // Unreadable and dropped messages still count as handled in streamDone_, so the stream goes on
  // past them, with no statistics.
  if (unreadable(address, count)) return;
  // The first drop address at or after the message start. One drop entry is used per message, when
  // it falls inside the message.
  auto dropped = dropDataAt_.lower_bound(address);
  if (dropped != dropDataAt_.end() && *dropped < static_cast<uint64_t>(address) + count) {
    dropDataAt_.erase(dropped);
    return;
  }
  ++stats_.dataMessages;
  stats_.dataBytes += count;
  sendPayload(MLP_PORT_BTP, payload.data(), payload.size());
  if (config_.paceOutput) {
    // The line is busy from the later of now and the last free time, for the payload size plus 7
    // bytes.
    paceReadyMs_ = std::max(paceReadyMs_, nowMs()) + frameMs(payload.size() + 7, config_.lineRate);
  }
}

void Tprobe_sim::pumpPausedStream() {
  const int64_t now = nowMs();
  // The prepared message goes out once its time has come, even when its stream was replaced.
  if (preparing_ && now >= preparedAtMs_) {
    preparing_ = false;
    sendDataMessage(prepared_);
  }
  // Only one message waits at a time; the next is prepared right after the previous one is sent.
  if (!preparing_ && streamActive_) {
    if (streamDone_ >= streamChunks_) {
      // The stream ends when every chunk is handled; streaming() stays true until the last
      // prepared message is sent.
      streamActive_ = false;
    } else {
      dataMessage(chunkAt(streamDone_), prepared_);
      ++streamDone_;
      preparing_ = true;
      preparedAtMs_ = now + streamPauseMs_;
    }
  }
  streamTimer_.stop();
  // Armed for at least 1 ms; without a prepared message the timer stays stopped.
  if (preparing_) streamTimer_.start(static_cast<uint32_t>(std::max<int64_t>(1, preparedAtMs_ - now)));
}

void Tprobe_sim::pumpStream() {
  // A message left prepared from a paused stream goes through the paused path, even after the
  // pause is set to 0.
  if (streamPauseMs_ > 0 || preparing_) {
    pumpPausedStream();
    return;
  }
  std::vector<uint8_t> payload;
  for (int handed = 0; streamActive_ && handed < kMessagesPerPump; ++handed) {
    // Keeps at most about two maximum frames queued in the link.
    if (link_.queuedBytes() >= kStreamQueueBytes) break;
    if (config_.paceOutput && nowMs() < paceReadyMs_) break;
    if (streamDone_ >= streamChunks_) {
      streamActive_ = false;
      break;
    }
    dataMessage(chunkAt(streamDone_), payload);
    ++streamDone_;
    sendDataMessage(payload);
  }
  if (!streamActive_) return;
  // Polls again after half the time of a maximum frame, at least 1 ms.
  int64_t wait = std::max<int64_t>(1, frameMs(MLP_MAX_FRAME + 2, config_.lineRate) / 2);
  // With pacing, wakes when the line is free again, but never later than the plain wait.
  if (config_.paceOutput) wait = std::max<int64_t>(1, std::min(wait, paceReadyMs_ - nowMs()));
  streamTimer_.stop();
  streamTimer_.start(static_cast<uint32_t>(wait));
}

void Tprobe_sim::OnNotification(TeventResource* source, uint8_t code) {
  // Only the stream timer's success restarts the pump; any other source or code is ignored.
  if (source == &streamTimer_ && code == SEQUENCE_SUCCESS) pumpStream();
}
