/*
 * Simulates the production bench: a DUT, a bench board and an RF receiver, each a Tprobe_sim, plus
 * a multimeter, joined through four serial ends that are either simulated lines or
 * pseudo-terminals. Two variable objects hook the bench's own ids into the board and the DUT, so
 * every read is worked out from boardOutputs_, dutOutputs_, dutMode_, the power flags and the
 * faults at the moment it is asked, and writes change that shared state. Writing the board outputs
 * switches power, which restarts the DUT and arms the start-up timer; writing the transmit mode
 * arms the radio timer, whose expiry queues a report for the receiver timer. All three timers
 * notify OnNotification, so the event loop carries start-up, transmission and reporting in that
 * order. The constructor builds everything unpowered, open() connects the ends and powers the DUT,
 * and the destructor unhooks everything before the members go.
 */
#include "sim/Bench_sim.h"

#include <cstdio>

#include "core/Clock.h"
#include "core/Log.h"
#include "eeprom/Eeprom_format.h"
#include "sim/Flash_generator.h"
#include "sim/Pty_port.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

namespace {

// Indexed by the value of Tbench_fault, so the names must stay in the enum's order;
// benchFaultByName turns a table position straight back into the enum.
constexpr const char* kFaultNames[kBenchFaultCount] = {
    "no-console", "bench-input", "pulse",    "scr",      "mbus-master", "mbus-slave",
    "consumption", "vdd",        "valim",    "vsector",  "mac-zero",    "mac-ones",
    "snr",         "no-radio",   "weak-radio", "other-serial", "dut-silent",
};

// Values the DUT's radio frames carry: a temperature in hundredths of a
// degree (type 3) and its pulse counter (type 65).
constexpr uint8_t kFrameType1 = 3;
constexpr int32_t kFrameValue1 = 2150;
constexpr uint8_t kFrameType2 = 65;
constexpr int32_t kFrameValue2 = 0;

// Used only in error lines and as the name passed to port.open(); the trailing "?" covers a value
// outside the four cases.
const char* deviceName(Tbench_device device) {
  switch (device) {
    case Tbench_device::kDut: return "DUT";
    case Tbench_device::kBoard: return "bench board";
    case Tbench_device::kMeter: return "multimeter";
    case Tbench_device::kReceiver: return "RF receiver";
  }
  return "?";
}

// Relies on the enum order kDut, kBoard, kMeter, kReceiver matching the order in which the
// constructor pushes the lines into lines_.
size_t lineIndex(Tbench_device device) { return static_cast<size_t>(device); }

// "70-B3-D5-E7-50-01" -> its six bytes; pairs that are no hex number give 0.
std::array<uint8_t, 6> macBytes(const std::string& text) {
  // Pairs are read at offsets 0, 3, 6 and so on; the loop needs at least two characters at each
  // offset, so a text shorter than the full form leaves its trailing bytes at 0. For example, a
  // text starting "0A-1B" yields 0x0A at offset 0 and 0x1B at offset 3.
  std::array<uint8_t, 6> mac{};
  for (size_t i = 0; i < mac.size() && i * 3 + 1 < text.size(); ++i) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i * 3, "%2x", &value) == 1) mac[i] = static_cast<uint8_t>(value);
  }
  return mac;
}

}  // namespace

// An index past the table, which only a cast from outside the enum can give, yields an empty name
// rather than reading beyond the array.
const char* benchFaultName(Tbench_fault fault) {
  const size_t index = static_cast<size_t>(fault);
  return index < kBenchFaultCount ? kFaultNames[index] : "";
}

// Linear search with an exact, case-sensitive match; the first entry that matches wins.
std::optional<Tbench_fault> benchFaultByName(std::string_view name) {
  for (size_t i = 0; i < kBenchFaultCount; ++i) {
    if (name == kFaultNames[i]) return static_cast<Tbench_fault>(i);
  }
  return std::nullopt;
}

std::string benchFaultNames() {
  std::string out;
  for (size_t i = 0; i < kBenchFaultCount; ++i) {
    if (i > 0) out += ", ";
    out += kFaultNames[i];
  }
  return out;
}

// ---------------------------------------------------------------------------
// The variables the bench adds to its board and its DUT
// ---------------------------------------------------------------------------

class Tbench_sim::Tboard_variables final : public Tprobe_sim_variables {
 public:
  explicit Tboard_variables(Tbench_sim& bench) : bench_(bench) {}
  // Outputs come from the stored value, while inputs and M-Bus inputs are computed anew from the
  // present state on every read.
  std::optional<uint32_t> readVariable(uint8_t id) const override {
    switch (id) {
      case BENCH_VAR_OUTPUTS: return bench_.boardOutputs_;
      case BENCH_VAR_INPUTS: return bench_.boardInputs();
      case BENCH_VAR_MBUS: return bench_.boardMbusInputs();
      default: return std::nullopt;
    }
  }
  // The result has three states: false means the write was taken, true means the id is one of this
  // object's but is not stored, and nullopt leaves the id to the rest of the probe's variables.
  // Writing the outputs goes through setBoardOutputs so that power follows at once.
  std::optional<bool> writeVariable(uint8_t id, uint32_t value) override {
    switch (id) {
      case BENCH_VAR_OUTPUTS: bench_.setBoardOutputs(value); return false;
      case BENCH_VAR_INPUTS:
      case BENCH_VAR_MBUS: return true;
      default: return std::nullopt;
    }
  }

 private:
  Tbench_sim& bench_;  // the bench whose board this is
};

class Tbench_sim::Tdut_variables final : public Tprobe_sim_variables {
 public:
  explicit Tdut_variables(Tbench_sim& bench) : bench_(bench) {}
  std::optional<uint32_t> readVariable(uint8_t id) const override {
    switch (id) {
      // The serial variable is not stored here; it reads the DUT's station id, the same value the
      // radio frames and the start-up text carry.
      case DUT_VAR_MODE: return bench_.dutMode_;
      case DUT_VAR_OUTPUTS: return bench_.dutOutputs_;
      case DUT_VAR_SERIAL: return bench_.dut_->variable(VAR_STATION_ID);
      case DUT_VAR_INPUTS: return bench_.dutInputs();
      case DUT_VAR_VALIM: return bench_.valimMv();
      case DUT_VAR_VSECTOR: return bench_.vsectorMv();
      case DUT_VAR_MAC32: return bench_.mac32();
      case DUT_VAR_MAC48: return bench_.mac48();
      case DUT_VAR_VDD: return bench_.vddMv();
      default: return std::nullopt;
    }
  }
  std::optional<bool> writeVariable(uint8_t id, uint32_t value) override {
    switch (id) {
      // Mode goes through setDutMode because writing the transmit mode queues a radio frame;
      // outputs are stored plainly and take effect on the next read of any input.
      case DUT_VAR_MODE: bench_.setDutMode(value); return false;
      case DUT_VAR_OUTPUTS: bench_.dutOutputs_ = value; return false;
      case DUT_VAR_SERIAL:
        // A DUT with the snr fault answers the write but keeps its number.
        if (!bench_.fault(Tbench_fault::kSnr)) bench_.dut_->setVariable(VAR_STATION_ID, value);
        return false;
      case DUT_VAR_INPUTS:
      case DUT_VAR_VALIM:
      case DUT_VAR_VSECTOR:
      case DUT_VAR_MAC32:
      case DUT_VAR_MAC48:
      case DUT_VAR_VDD: return true;
      default: return std::nullopt;
    }
  }

 private:
  Tbench_sim& bench_;  // the bench whose DUT this is
};

// ---------------------------------------------------------------------------
// Construction and ports
// ---------------------------------------------------------------------------

Tbench_sim::Tbench_sim(const Tbench_sim_config& config) : config_(config), mac_(macBytes(config.macAddress)) {
  set("name", "bench sim");

  // The DUT starts with an empty flash content and takes the configured station id and MAC.
  Tprobe_sim_config dutConfig;
  dutConfig.stationId = config_.stationId;
  dutConfig.macAddress = config_.macAddress;
  dutConfig.lineRate = kLinkBaud;
  dutConfig.flashContentSize = 0;  // fresh from assembly: nothing measured yet
  dut_ = std::make_unique<Tprobe_sim>(dutConfig);
  dut_->set("name", "bench DUT");

  // The board and the receiver share one configuration with station id 0; each gets its own
  // Tprobe_sim from it.
  Tprobe_sim_config deviceConfig;
  deviceConfig.stationId = 0;
  deviceConfig.lineRate = kLinkBaud;
  deviceConfig.flashContentSize = 0;
  board_ = std::make_unique<Tprobe_sim>(deviceConfig);
  board_->set("name", "bench board");
  receiver_ = std::make_unique<Tprobe_sim>(deviceConfig);
  receiver_->set("name", "bench RF receiver");

  // Each device is given end B of its line; the other end is the one the header describes as
  // registered under the port name for the PC.
  if (config_.channel == Tbench_channel::kSimLines) {
    for (const std::string* name : {&config_.ports.dut, &config_.ports.board, &config_.ports.meter,
                                    &config_.ports.receiver}) {
      lines_.push_back(std::make_unique<Tserial_sim_line>(name->c_str()));
    }
    dutPort_ = std::make_unique<Tserial_resource>(lines_[lineIndex(Tbench_device::kDut)]->makeEnd(SIM_END_B));
    boardPort_ = std::make_unique<Tserial_resource>(lines_[lineIndex(Tbench_device::kBoard)]->makeEnd(SIM_END_B));
    receiverPort_ =
        std::make_unique<Tserial_resource>(lines_[lineIndex(Tbench_device::kReceiver)]->makeEnd(SIM_END_B));
    meter_ = std::make_unique<Thameg_8112_sim>(lines_[lineIndex(Tbench_device::kMeter)]->makeEnd(SIM_END_B));
  } else {
    // With pseudo-terminals each device owns the master side of a fresh pty; the slave path only
    // exists once the port is open, which is why portName() checks isOpen().
    dutPort_ = std::make_unique<Tserial_resource>(std::make_unique<Tpty_port>());
    boardPort_ = std::make_unique<Tserial_resource>(std::make_unique<Tpty_port>());
    receiverPort_ = std::make_unique<Tserial_resource>(std::make_unique<Tpty_port>());
    meter_ = std::make_unique<Thameg_8112_sim>(std::make_unique<Tpty_port>());
  }
  dutPort_->set("name", "bench DUT port");
  boardPort_->set("name", "bench board port");
  receiverPort_->set("name", "bench RF receiver port");
  meter_->set("name", "bench multimeter");
  meter_->setReplyDelay(config_.meterReplyMs);
  // The lambda captures this, so the destructor clears the reading source before the bench goes
  // away.
  meter_->setReadingSource([this](Thameg_8112_sim::Tfunction function) { return meterReading(function); });

  boardVariables_ = std::make_unique<Tboard_variables>(*this);
  dutVariables_ = std::make_unique<Tdut_variables>(*this);
  // The probes receive raw pointers to the variable objects the bench owns; the destructor
  // detaches them before those objects are destroyed.
  board_->setExtraVariables(boardVariables_.get());
  dut_->setExtraVariables(dutVariables_.get());
  // Without power until the bench is opened.
  dut_->setRunning(false);

  startTimer_.set("name", "bench DUT start-up");
  radioTimer_.set("name", "bench DUT radio");
  receiverTimer_.set("name", "bench RF receiver delay");
  // All three timers notify this bench; OnNotification tells them apart by comparing the source
  // pointer.
  for (Tdelay_resource* timer : {&startTimer_, &radioTimer_, &receiverTimer_}) timer->attach(this);
}

Tbench_sim::~Tbench_sim() {
  // Timers are stopped and detached first so that no notification can reach a bench whose members
  // are being destroyed.
  for (Tdelay_resource* timer : {&startTimer_, &radioTimer_, &receiverTimer_}) {
    timer->stop();
    timer->detach(this);
  }
  meter_->setReadingSource(nullptr);
  board_->setExtraVariables(nullptr);
  dut_->setExtraVariables(nullptr);
  // Links are detached from their ports before the ports are closed, so no probe is left pointing
  // at a closed port.
  for (Tprobe_sim* device : {dut_.get(), board_.get(), receiver_.get()}) device->link().attachNone();
  meter_->close();
  for (Tserial_resource* port : {dutPort_.get(), boardPort_.get(), receiverPort_.get()}) port->close();
}

// Returns true on failure, not on success. Every device is tried even after an earlier one fails,
// and updatePower() runs regardless, so the DUT powers up as long as the board outputs allow it.
bool Tbench_sim::open() {
  bool failed = false;
  auto openLink = [&](Tbench_device device, Tprobe_sim& probe, Tserial_resource& port) {
    // With simulated lines, an unregistered line means its name was empty or already taken by
    // another line; the probe is then left without a port.
    if (config_.channel == Tbench_channel::kSimLines && !lines_[lineIndex(device)]->registered()) {
      print_message2("ERROR : %s : the %s port name \"%s\" is empty or already in use", name(), deviceName(device),
                     portName(device).c_str());
      failed = true;
      return;
    }
    // The probe is attached even when the port is already open, so calling open() again reattaches
    // each probe to its port without reopening it.
    probe.attachSerial(&port);
    if (port.isOpen()) return;
    const uint32_t result = port.open(deviceName(device), kLinkBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);
    if (result != 0) {
      print_message2("ERROR : %s : cannot open the %s port (error 0x%x)", name(), deviceName(device), result);
      failed = true;
    }
  };
  openLink(Tbench_device::kDut, *dut_, *dutPort_);
  openLink(Tbench_device::kBoard, *board_, *boardPort_);
  openLink(Tbench_device::kReceiver, *receiver_, *receiverPort_);
  if (config_.channel == Tbench_channel::kSimLines && !lines_[lineIndex(Tbench_device::kMeter)]->registered()) {
    print_message2("ERROR : %s : the multimeter port name \"%s\" is empty or already in use", name(),
                   config_.ports.meter.c_str());
    failed = true;
  } else if (!meter_->isOpen()) {
    const uint32_t result = meter_->open(deviceName(Tbench_device::kMeter), kMeterBaud);
    if (result != 0) {
      print_message2("ERROR : %s : cannot open the multimeter port (error 0x%x)", name(), result);
      failed = true;
    }
  }
  // With board outputs still 0 the battery counts as connected, so the first open() powers the DUT
  // on; a later open() finds it already powered and does not restart it.
  updatePower();
  return failed;
}

std::string Tbench_sim::portName(Tbench_device device) const {
  // Simulated lines answer with the configured name whether or not anything is open.
  if (config_.channel == Tbench_channel::kSimLines) {
    switch (device) {
      case Tbench_device::kDut: return config_.ports.dut;
      case Tbench_device::kBoard: return config_.ports.board;
      case Tbench_device::kMeter: return config_.ports.meter;
      case Tbench_device::kReceiver: return config_.ports.receiver;
    }
    return "";
  }
  const Tserial_resource* port = nullptr;
  switch (device) {
    case Tbench_device::kDut: port = dutPort_.get(); break;
    case Tbench_device::kBoard: port = boardPort_.get(); break;
    case Tbench_device::kMeter: port = &meter_->serial(); break;
    case Tbench_device::kReceiver: port = receiverPort_.get(); break;
  }
  if (port == nullptr || !port->isOpen()) return "";
  // Only a Tpty_port worker has a slave path; any other worker gives an empty name.
  const auto* pty = dynamic_cast<const Tpty_port*>(port->worker());
  return pty != nullptr ? pty->slavePath() : "";
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

bool Tbench_sim::setFault(std::string_view name) {
  // Returns true when the name is unknown, leaving every fault as it was; a known name can only
  // switch its fault on here.
  const std::optional<Tbench_fault> fault = benchFaultByName(name);
  if (!fault) {
    const std::string text(name);
    print_message2("ERROR : %s : unknown fault \"%s\" (one of %s)", this->name(), text.c_str(),
                   benchFaultNames().c_str());
    return true;
  }
  setFault(*fault, true);
  return false;
}

void Tbench_sim::setFault(Tbench_fault fault, bool on) {
  const size_t index = static_cast<size_t>(fault);
  // Only dut-silent acts at once, and only after start-up; before start-up, started() reads
  // faults_ itself. Every other fault is read each time a value is worked out.
  if (index >= kBenchFaultCount) return;
  faults_[index] = on;
  if (fault != Tbench_fault::kDutSilent || !started_) return;
  // A DUT that hangs stops at once; once mended it answers again.
  running_ = !on;
  dut_->setRunning(running_);
}

void Tbench_sim::clearFaults() {
  // Goes through setFault so that clearing dut-silent also wakes a DUT that has already started.
  for (size_t i = 0; i < kBenchFaultCount; ++i) setFault(static_cast<Tbench_fault>(i), false);
}

// ---------------------------------------------------------------------------
// Power, start-up, radio
// ---------------------------------------------------------------------------

void Tbench_sim::setBoardOutputs(uint32_t outputs) {
  boardOutputs_ = outputs;
  // The log keeps every write, including writes that leave the value unchanged, each stamped with
  // the program clock's monotonic ms.
  stats_.boardOutputs.emplace_back(programClock().monotonicMs(), outputs);
  updatePower();
}

void Tbench_sim::updatePower() {
  // Either supply powers the DUT: the battery when the battery-off bit is clear, or the external
  // supply when the sector bit is set. For example, a value with only the battery-off bit set
  // leaves the DUT unpowered.
  const bool power = (boardOutputs_ & BENCH_OUT_BATTERY_OFF) == 0 || (boardOutputs_ & BENCH_OUT_SECTOR) != 0;
  // Acting only on a change keeps repeated writes of the same power state from restarting the DUT.
  if (power && !powered_) powerOn();
  if (!power && powered_) powerOff();
}

void Tbench_sim::powerOn() {
  powered_ = true;
  // Every start resets the DUT's mode, outputs and pending frames and restarts the probe, so
  // nothing carries over from before the power cut. The probe is kept from answering until the
  // start-up timer fires.
  started_ = false;
  running_ = false;
  ++stats_.dutStarts;
  dutMode_ = DUT_MODE_NORMAL;
  dutOutputs_ = 0;
  transmissionsDue_ = 0;
  dut_->setRunning(false);
  dut_->restart();
  // Stopping first restarts the delay from zero if the timer was already running.
  startTimer_.stop();
  startTimer_.start(config_.bootMs);
}

void Tbench_sim::powerOff() {
  powered_ = false;
  started_ = false;
  running_ = false;
  dutMode_ = DUT_MODE_NORMAL;
  dutOutputs_ = 0;
  transmissionsDue_ = 0;
  dut_->setRunning(false);
  startTimer_.stop();
  radioTimer_.stop();  // a frame not sent yet is never sent; one in the air is still heard
}

void Tbench_sim::started() {
  // Guards against the start-up timer firing after power went off between its start and its
  // expiry.
  if (!powered_) return;
  started_ = true;
  // The DUT is set running before its start-up line goes out; after that, dut-silent decides
  // whether it keeps answering.
  dut_->setRunning(true);
  if (!fault(Tbench_fault::kNoConsole)) {
    char text[96];
    // The serial number shown is the station id as it stands at start-up, so it reflects any
    // earlier write of the serial variable.
    std::snprintf(text, sizeof text, "radio probe 1.2.3 start-up, SNR %u", dut_->variable(VAR_STATION_ID));
    dut_->sendConsoleLine(text);
    ++stats_.startupTexts;
  }
  running_ = !fault(Tbench_fault::kDutSilent);
  dut_->setRunning(running_);
}

void Tbench_sim::setDutMode(uint32_t mode) {
  dutMode_ = mode;
  // Every write of the transmit mode queues one more frame unless no-radio is on. Only the first
  // write starts the timer, so three quick writes give three frames, one every radioDelayMs.
  if (mode != DUT_MODE_TRANSMIT || fault(Tbench_fault::kNoRadio)) return;
  ++transmissionsDue_;
  if (!radioTimer_.running()) radioTimer_.start(config_.radioDelayMs);
}

void Tbench_sim::transmitted() {
  // A frame due when power went off is dropped here, since powerOff() zeroed the count.
  if (!powered_ || transmissionsDue_ == 0) return;
  --transmissionsDue_;
  ++stats_.transmissions;
  const uint32_t serial = dut_->variable(VAR_STATION_ID);
  // With other-serial the receiver hears a neighbour instead of the DUT.
  const uint32_t heard = fault(Tbench_fault::kOtherSerial) ? serial + 1 : serial;
  const uint8_t level = fault(Tbench_fault::kWeakRadio) ? config_.weakRadioLevel : config_.radioLevel;
  reportsDue_.emplace_back(heard, level);
  // Reports are queued and spaced by receiverDelayMs; the timer is only started when idle, and
  // report() rearms it while the queue holds more.
  if (!receiverTimer_.running()) receiverTimer_.start(config_.receiverDelayMs);
  // Rearms the radio timer for the next queued frame; the timer has just fired, so it is not
  // running.
  if (transmissionsDue_ > 0) radioTimer_.start(config_.radioDelayMs);
}

void Tbench_sim::report() {
  // The queue can be empty if the timer fires with nothing queued; reports already queued survive
  // a power cut, since powerOff() does not clear them.
  if (reportsDue_.empty()) return;
  const auto [serial, level] = reportsDue_.front();
  reportsDue_.pop_front();
  receiver_->sendConsoleData(radioReport(serial, level));
  ++stats_.reports;
  if (!reportsDue_.empty()) receiverTimer_.start(config_.receiverDelayMs);
}

std::vector<uint8_t> Tbench_sim::radioReport(uint32_t serial, uint8_t level) {
  // The record's data is the channel byte, then the telegram, then the level byte;
  // appendLongRecord adds code 193 and the length after the leading 'A'.
  std::vector<uint8_t> data{kReceiverChannel};
  const Tflash_bytes telegram = ownProbeTelegram(serial, kFrameType1, kFrameValue1, kFrameType2, kFrameValue2);
  data.insert(data.end(), telegram.begin(), telegram.end());
  data.push_back(level);
  std::vector<uint8_t> out{'A'};
  appendLongRecord(out, 193, data);
  return out;
}

void Tbench_sim::OnNotification(TeventResource* source, uint8_t code) {
  // Only successful expiries act; any other code from a timer is ignored.
  if (code != SEQUENCE_SUCCESS) return;
  if (source == &startTimer_) {
    started();
  } else if (source == &radioTimer_) {
    transmitted();
  } else if (source == &receiverTimer_) {
    report();
  }
}

// ---------------------------------------------------------------------------
// The wiring: what each side reads
// ---------------------------------------------------------------------------

double Tbench_sim::dutMasterVolts() const {
  // An unpowered DUT or an off master output gives 0 V, which makes every M-Bus threshold read
  // low.
  if (!powered_ || (dutOutputs_ & DUT_OUT_MBUS_MASTER) == 0) return 0.0;
  const bool high = (dutOutputs_ & DUT_OUT_MBUS_MASTER_HIGH) != 0 && !fault(Tbench_fault::kMbusMaster);
  return high ? DUT_MBUS_MASTER_HIGH_V : DUT_MBUS_MASTER_LOW_V;
}

double Tbench_sim::benchBusVolts() const {
  // Depends only on the board; the bench's bus carries voltage whether or not the DUT is powered.
  if ((boardOutputs_ & BENCH_OUT_MBUS_SUPPLY) == 0) return 0.0;
  return (boardOutputs_ & BENCH_OUT_MBUS_MARK) != 0 ? BENCH_MBUS_MARK_V : BENCH_MBUS_SPACE_V;
}

bool Tbench_sim::onBattery() const {
  // True only when the DUT is powered and the battery is its only supply; the external supply
  // takes the current away from the meter.
  return powered_ && (boardOutputs_ & BENCH_OUT_BATTERY_OFF) == 0 && (boardOutputs_ & BENCH_OUT_SECTOR) == 0;
}

uint32_t Tbench_sim::boardInputs() const {
  uint32_t inputs = 0;
  const bool pulseOutputOn = powered_ && (dutOutputs_ & DUT_OUT_PULSE) != 0;
  // The wiring is inverted: the board's pulse bit reads 1 while the DUT's pulse output is off or
  // the DUT is unpowered.
  if (!pulseOutputOn) inputs |= BENCH_IN_PULSE;
  if (fault(Tbench_fault::kBenchInput)) inputs |= BENCH_IN_ALARM;
  return inputs;
}

uint32_t Tbench_sim::boardMbusInputs() const {
  uint32_t inputs = 0;
  const double master = dutMasterVolts();
  // Two thresholds give three states: off or low master leaves both bits clear, and a high level
  // sets both, since the high limit lies above the low one.
  if (master > BENCH_MBUS_LIMIT_L) inputs |= BENCH_MBUS_ABOVE_LOW;
  if (master > BENCH_MBUS_LIMIT_H) inputs |= BENCH_MBUS_ABOVE_HIGH;
  const bool slaveSends =
      powered_ && (dutOutputs_ & DUT_OUT_MBUS_SLAVE_TX) != 0 && !fault(Tbench_fault::kMbusSlave);
  // The idle bit needs the bench to supply the bus; with mbus-slave on, the DUT never pulls it, so
  // the bit stays set.
  if (benchBusVolts() > 0.0 && !slaveSends) inputs |= BENCH_MBUS_SLAVE_IDLE;
  return inputs;
}

uint32_t Tbench_sim::dutInputs() const {
  if (!powered_) return 0;
  uint32_t inputs = 0;
  // Inverted as well: the DUT sees its pulse input high unless the board drives its pulse bit, and
  // the pulse fault holds it high regardless.
  const bool pulseHigh = fault(Tbench_fault::kPulse) || (boardOutputs_ & BENCH_OUT_PULSE) == 0;
  if (pulseHigh) inputs |= DUT_IN_PULSE;
  // The master receiver reads 0 only while the DUT's master output carries voltage and the board
  // switches in the load.
  const bool loaded = dutMasterVolts() > 0.0 && (boardOutputs_ & BENCH_OUT_MBUS_LOAD) != 0;
  if (!loaded) inputs |= DUT_IN_MBUS_MASTER_RX;
  // SCR reads high only while the DUT supplies the interface and the board does not pull the line;
  // the scr fault holds it low.
  const bool scrHigh = !fault(Tbench_fault::kScr) && (dutOutputs_ & DUT_OUT_SCR_SUPPLY) != 0 &&
                       (boardOutputs_ & BENCH_OUT_SCR) == 0;
  if (scrHigh) inputs |= DUT_IN_SCR;
  const bool mark = fault(Tbench_fault::kMbusSlave) || benchBusVolts() > DUT_MBUS_SLAVE_THRESHOLD_V;
  if (mark) inputs |= DUT_IN_MBUS_SLAVE_RX;
  return inputs;
}

uint32_t Tbench_sim::valimMv() const {
  if (!powered_) return 0;
  // For example, on battery with the valim fault on this gives 3450 − 400 = 3050 mV.
  const uint32_t mv = (boardOutputs_ & BENCH_OUT_SECTOR) != 0 ? kValimSectorMv : kValimBatteryMv;
  return fault(Tbench_fault::kValim) ? mv - kValimFaultDropMv : mv;
}

uint32_t Tbench_sim::vsectorMv() const {
  if (!powered_ || (boardOutputs_ & BENCH_OUT_SECTOR) == 0) return 0;
  // For example, bits 12 and 13 set with the vsector fault on give 9000 − 1500 = 7500 mV.
  const uint32_t mv = (boardOutputs_ & BENCH_OUT_SECTOR_HIGH) != 0 ? kSectorHighMv : kSectorLowMv;
  return fault(Tbench_fault::kVsector) ? mv - kSectorFaultDropMv : mv;
}

uint32_t Tbench_sim::vddMv() const {
  if (!powered_) return 0;
  return fault(Tbench_fault::kVdd) ? kFaultyVddMv : kVddMv;
}

uint32_t Tbench_sim::mac32() const {
  // mac-zero is tested first, so with both MAC faults on the value reads 0.
  if (fault(Tbench_fault::kMacZero)) return 0;
  if (fault(Tbench_fault::kMacOnes)) return 0xFFFFFFFFu;
  // Bytes 2 to 5 of the MAC, most significant first; for example, bytes 12, 34, 56, 78 (hex) give
  // 0x12345678.
  return (static_cast<uint32_t>(mac_[2]) << 24) | (static_cast<uint32_t>(mac_[3]) << 16) |
         (static_cast<uint32_t>(mac_[4]) << 8) | mac_[5];
}

uint32_t Tbench_sim::mac48() const {
  if (fault(Tbench_fault::kMacZero)) return 0;
  if (fault(Tbench_fault::kMacOnes)) return 0xFFFFFFFFu;
  // The two leading MAC bytes fill the low 16 bits; for example, 0xAB then 0xCD give 0xABCD.
  return (static_cast<uint32_t>(mac_[0]) << 8) | mac_[1];
}

std::string Tbench_sim::meterReading(Thameg_8112_sim::Tfunction function) {
  // Counted on every request, including readings that come out as 0.
  ++stats_.meterReadings;
  double value = 0.0;
  if (function == Thameg_8112_sim::Tfunction::kDcCurrent) {
    // Only the battery current passes the meter, and only without the bypass.
    if ((boardOutputs_ & BENCH_OUT_CONSUMPTION) != 0 && onBattery()) {
      if (dutMode_ == DUT_MODE_LOW_POWER) {
        value = fault(Tbench_fault::kConsumption) ? config_.faultyCurrentMa : config_.sleepCurrentMa;
      } else {
        value = config_.activeCurrentMa;
      }
    }
  } else if (powered_) {
    // The voltage reading is taken from the sector bit; for example, on battery it is 3.45 V,
    // printed as "+3.45000E+00".
    value = ((boardOutputs_ & BENCH_OUT_SECTOR) != 0 ? kValimSectorMv : kValimBatteryMv) / 1000.0;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%+.5E", value);
  return text;
}

// ---------------------------------------------------------------------------
// Readings
// ---------------------------------------------------------------------------

uint32_t Tbench_sim::boardVariable(uint8_t id) const { return board_->variable(id); }

uint32_t Tbench_sim::dutVariable(uint8_t id) const { return dut_->variable(id); }

std::vector<uint8_t> Tbench_sim::dutPage(unsigned page) const {
  if (page >= EEPROM_PAGE_COUNT) return {};
  // Page n starts n × EEPROM_PAGE_SIZE bytes into the DUT's EEPROM; the check above keeps the copy
  // inside its pages.
  const auto begin = dut_->eeprom().begin() + static_cast<std::ptrdiff_t>(page * EEPROM_PAGE_SIZE);
  return std::vector<uint8_t>(begin, begin + EEPROM_PAGE_SIZE);
}

std::optional<size_t> Tbench_sim::findElement(unsigned page, uint8_t code) const {
  const std::vector<uint8_t> bytes = dutPage(page);
  size_t offset = 0;
  while (offset < bytes.size()) {
    const uint8_t at = bytes[offset];
    const Teeprom_element_class kind = eepromElementClass(at);
    // An end or invalid byte stops the walk before it is compared, so looking for such a code
    // never succeeds.
    if (kind == Teeprom_element_class::kEnd || kind == Teeprom_element_class::kInvalid) return std::nullopt;
    if (at == code) return offset;
    if (kind == Teeprom_element_class::kValue) {
      // Value elements have a fixed size; any other element is its code, a length byte and that
      // many data bytes. For example, a block of length 5 at offset 10 puts the next element at
      // 17.
      offset += EEPROM_VALUE_ELEMENT_SIZE;
    } else {
      // A length byte beyond the page ends the walk instead of reading past it; a length that
      // overshoots the page makes the loop end on its condition.
      if (offset + 1 >= bytes.size()) return std::nullopt;
      offset += 2 + static_cast<size_t>(bytes[offset + 1]);
    }
  }
  return std::nullopt;
}

std::optional<uint32_t> Tbench_sim::dutPageValue(unsigned page, uint8_t code) const {
  // Refuses a code of the wrong class before walking the page, so a block code never reads as a
  // value.
  if (eepromElementClass(code) != Teeprom_element_class::kValue) return std::nullopt;
  const std::optional<size_t> at = findElement(page, code);
  const std::vector<uint8_t> bytes = dutPage(page);
  if (!at || *at + EEPROM_VALUE_ELEMENT_SIZE > bytes.size()) return std::nullopt;
  const uint8_t* p = bytes.data() + *at + 1;
  // Big-endian: for example, bytes 00 00 01 2C after the code give 300.
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

std::optional<std::vector<uint8_t>> Tbench_sim::dutPageBlock(unsigned page, uint8_t code) const {
  if (eepromElementClass(code) != Teeprom_element_class::kBlock) return std::nullopt;
  const std::optional<size_t> at = findElement(page, code);
  const std::vector<uint8_t> bytes = dutPage(page);
  // Both the length byte and the data it announces must fit inside the page, otherwise the element
  // counts as absent.
  if (!at || *at + 2 > bytes.size()) return std::nullopt;
  const size_t length = bytes[*at + 1];
  if (*at + 2 + length > bytes.size()) return std::nullopt;
  const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(*at + 2);
  return std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(length));
}
