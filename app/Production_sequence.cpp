/*
 * Runs the production test of one device as a chain of numbered steps in blocks: reset, PC,
 * consumption, serial/identity, SCR, pulse, M-Bus master, power, M-Bus slave and RF. Each step
 * goes through start_step(), whose action() starts one bench, DUT or meter operation, or a wait.
 * It then goes through check_step(), which tests the value read into lastValue_ against bit masks
 * or limits and ORs failures into error_. A step defaults to its successor in kChain, and action()
 * can override nextStep_. RF frames reach the sequence through rf_spy_frame() and rf_check().
 * finish() reports the verdict and writes the action record.
 */
#include "app/Production_sequence.h"

#include <algorithm>
#include <iterator>

#include "app/Transactions.h"
#include "core/Lib_cpp.h"
#include "core/Lib_cpp_os.h"
#include "core/Log.h"
#include "core/My_string.h"
#include "data/Wm_bus.h"
#include "eeprom/Eeprom_format.h"

namespace {

// The chain of steps, block after block: each step's default next step is
// the one after it. Blocks that the product does not have, the VBAT part of
// POWER and the RF repeats leave the chain by setting their next step
// themselves.
constexpr int32_t kChain[] = {
    // init and RESET
    1, 10000, 10001, 10010, 10020, 10030, 10040, 10255,
    // PC
    1000, 1001, 1010, 1020, 1030, 1040, 1050, 1060, 1255,
    // CONSO
    8000, 8001, 8005, 8010, 8012, 8014, 8016, 8018, 8050, 8060, 8080, 8090, 8255,
    // SNR
    2000, 2001, 2010, 2100, 2110, 2120, 2150, 2255,
    // SCR
    5000, 5001, 5002, 5004, 5006, 5010, 5020, 5030, 5040, 5050, 5060, 5070, 5120, 5125, 5130, 5140, 5150, 5160,
    5170, 5180, 5190, 5195, 5255,
    // PULSE
    4000, 4001, 4010, 4020, 4030, 4040, 4050, 4060, 4070, 4100, 4110, 4120, 4130, 4140, 4150, 4160, 4170, 4255,
    // MBUS MASTER
    6000, 6001, 6002, 6004, 6006, 6010, 6020, 6030, 6040, 6050, 6060, 6070, 6120, 6125, 6130, 6140, 6150, 6160,
    6170, 6180, 6190, 6195, 6255,
    // POWER
    9000, 9001, 9002, 9003, 9004, 9005, 9010, 9020, 9022, 9025, 9030, 9040, 9050, 9055, 9060, 9070, 9080, 9255,
    // MBUS SLAVE
    7000, 7001, 7002, 7006, 7011, 7020, 7030, 7040, 7050, 7060, 7070, 7120, 7130, 7140, 7150, 7160, 7170, 7180,
    7190, 7195, 7255,
    // RF
    3000, 3001, 3020, 3025, 3030, 3255,
};

// Single-bit mask. For example, bit(6) is 0x40; n must be below 32.
constexpr uint32_t bit(unsigned n) { return 1u << n; }

// Bench board output words (variable 128).
constexpr uint32_t kBenchPulse = 1;          // pulse line driven
constexpr uint32_t kBenchPcInput = 16;       // PC check pattern
constexpr uint32_t kBenchScr = 64;           // SCR line driven
constexpr uint32_t kBenchMbusGenerator = 1024;  // 10 mA M-Bus generator
constexpr uint32_t kBenchConsumption = 2048;    // DUT supplied through the meter
constexpr uint32_t kBenchVsectorA = 4096;
constexpr uint32_t kBenchVsectorB1 = 0x11000;
constexpr uint32_t kBenchVsectorB2 = 0x13000;
constexpr uint32_t kBenchVsectorOff = 0x3000;
constexpr uint32_t kBenchMbusSlave12 = 0x4000;  // M-Bus slave line at 12 V
constexpr uint32_t kBenchMbusSlave23 = 0xC000;  // M-Bus slave line at 23 V
// DUT modes (variable 131) and outputs (variable 132).
constexpr uint32_t kDutLowPower = 1;
constexpr uint32_t kDutTransmit = 4;
constexpr uint32_t kDutScrOn = 4;
constexpr uint32_t kDutScrPulse = 20;
constexpr uint32_t kDutPulseOut = 256;
constexpr uint32_t kDutMbusMaster12 = 1;
constexpr uint32_t kDutMbusMaster21 = 3;
constexpr uint32_t kDutMbusSlaveLow = 128;

// Wait times (ms).
constexpr uint32_t kPowerOffMs = 2500;
constexpr uint32_t kStartUpMs = 12000;
constexpr uint32_t kShortMs = 50;
constexpr uint32_t kInputSettleMs = 100;
constexpr uint32_t kSecondMs = 1000;
constexpr uint32_t kTwoSecondsMs = 2000;
constexpr uint32_t kScrSettleMs = 500;
constexpr uint32_t kMbusSlaveStartMs = 4000;
constexpr uint32_t kRfListenMs = 2000;

// The multimeter mode of the consumption measurement.
constexpr int32_t kMeterModeCurrent = 2;

// The RF receiver's frame report, counted after its 'A'.
constexpr uint8_t kRfRecordCode = 0xC1;     // byte 0: channel data record
constexpr uint8_t kRfLength = 0x19;         // byte 4: telegram L-field
constexpr uint8_t kRfControl = 0x44;        // byte 5: telegram C-field (SND_NR)
constexpr size_t kRfManufacturerAt = 6;     // bytes 6-7, least significant first
constexpr size_t kRfSerialAt = 10;          // bytes 10-13, least significant first

constexpr const char* kPending = "---";
constexpr const char* kOk = "OK";
constexpr const char* kError = "ERROR";

// Renders a check mask most significant bit first: '1' where the bit must be set, '0' where it
// must be clear, '-' where it is ignored. If a bit is in both masks, '0' wins because it is
// written last. For example, ones=bit(6) puts a '1' at index 25.
std::string bitsText(uint32_t ones, uint32_t zeros) {
  std::string text(32, '-');
  for (unsigned i = 0; i < 32; ++i) {
    const uint32_t b = bit(31 - i);
    if (ones & b) text[i] = '1';
    if (zeros & b) text[i] = '0';
  }
  return text;
}

// Renders the value that was read, most significant bit first, so it lines up under bitsText's
// mask in the log.
std::string valueText(uint32_t v) {
  std::string text(32, '0');
  for (unsigned i = 0; i < 32; ++i) {
    if (v & bit(31 - i)) text[i] = '1';
  }
  return text;
}

// Reads four bytes least significant first. For example, bytes 01 02 03 04 give 0x04030201. The
// caller must guarantee that four bytes are readable.
uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

Tproduction_sequence::Tproduction_sequence(Tproduction_bench& bench, Teeprom_configurer& image)
    : bench_(bench), image_(image) {}

// Returns the optional blocks and the object name tested for each known sub-variant. Which flag
// means which block follows the member order of Tproduct.
Tproduction_sequence::Tproduct Tproduction_sequence::product(int subVariant) {
  Tproduct p;
  switch (subVariant) {
    case 1:
      p = {true, true, true, true, true, "op_900001_a"};
      break;
    case 2:
      p = {false, false, false, true, true, "op_900002_a"};
      break;
    case 3:
      p = {false, false, false, true, true, "op_900003_a"};
      break;
    case 4:
      p = {false, false, false, true, false, "op_900004_a"};
      break;
    case 5:
      p = {false, true, false, false, false, "op_900005_a"};
      break;
    // Any other sub-variant keeps a default-constructed Tproduct.
    default:
      break;
  }
  return p;
}

// Zero is rejected before the check digit is examined.
bool Tproduction_sequence::serial_accepted(uint32_t serial) { return serial != 0 && hasValidCheckDigit(serial); }

// Resets all per-run state, then reports verdict 0 with the new serial before the first step runs.
void Tproduction_sequence::begin(uint32_t serial) {
  serial_ = serial;
  step_ = kStepFirst;
  nextStep_ = kStepEnd;
  error_ = 0;
  // Nothing read yet in this run: a value left by the previous device must
  // not be checked as this one's.
  lastValue_ = 0;
  waitDefault();
  consoleSeen_ = false;
  rfSeen_ = false;
  rfLevelOk_ = false;
  rfLevel_ = 0;
  eui_.fill(0);
  key_.fill(0);
  keyReady_ = false;
  limits_ = Tlimits();
  keyRecord_.clear();
  actionRecord_.clear();
  bench_.result(0, serial_);
}

// Looks up the step in kChain. An unknown step, or the last one (3255), gives kStepEnd, so an
// unknown step can never loop.
int32_t Tproduction_sequence::following(int32_t step) const {
  const auto* at = std::find(std::begin(kChain), std::end(kChain), step);
  if (at == std::end(kChain) || at + 1 == std::end(kChain)) return kStepEnd;
  return *(at + 1);
}

// ---------------------------------------------------------------------------
// Bench operations
// ---------------------------------------------------------------------------

bool Tproduction_sequence::bench_set(uint8_t id, uint32_t value) {
  print_message2("            Brisel set  0x%x  0x%x   @ %d ", id, value, step_);
  return bench_.bench_set(id, value);
}

bool Tproduction_sequence::dut_set(uint8_t id, uint32_t value) {
  print_message2("            DUT Set  0x%x  0x%x   @ %d", id, value, step_);
  return bench_.dut_set(id, value);
}

// The value read is stored in lastValue_, which check_step() tests once the operation completes.
Tproduction_sequence::Tstart Tproduction_sequence::benchGet(uint8_t id) { return started(bench_.bench_get(id, &lastValue_)); }

Tproduction_sequence::Tstart Tproduction_sequence::dutGet(uint8_t id) { return started(bench_.dut_get(id, &lastValue_)); }

// Only the bench wait is started here; the step counts as waiting until that wait has ended.
Tproduction_sequence::Tstart Tproduction_sequence::waitFor(uint32_t ms) {
  bench_.wait(ms);
  return Tstart::kWaiting;
}

// Starts from a default wait set and waits only for an RF frame, not for DUT, bench or meter
// replies.
void Tproduction_sequence::waitRf() {
  waitSet_ = Twait_set();
  waitSet_.dut = false;
  waitSet_.bench = false;
  waitSet_.meter = false;
  waitSet_.rfFrame = true;
}

// ---------------------------------------------------------------------------
// The steps
// ---------------------------------------------------------------------------

Tproduction_sequence::Tstart Tproduction_sequence::start_step() {
  // The wait set is reset before each step, so a step's action() only has to change what differs
  // from the default.
  waitDefault();
  if (step_ == kStepEnd) return Tstart::kEnd;
  // nextStep_ is set to the chain successor before action(), so an action that jumps, such as a
  // skipped block or an RF retry, just overwrites it. check_step() then copies nextStep_ into
  // step_.
  nextStep_ = following(step_);
  return action();
}

// Fills each field in kFields with "---". A field of an optional test the product lacks gets an
// empty text instead, which is checked through a pointer to the matching Tproduct flag.
void Tproduction_sequence::initialise() {
  enabled_ = product(subVariant_);
  struct Toptional {
    const char* name;
    bool Tproduct::*enabled;
  };
  static constexpr Toptional kOptional[] = {
      {"TESTER_SCR", &Tproduct::scr},
      {"TESTER_PULSE", &Tproduct::pulse},
      {"TESTER_MBUS_SLAVE", &Tproduct::mbusSlave},
      {"TESTER_MBUS_MASTER", &Tproduct::mbusMaster},
      {"TESTER_POWER_VBAT", &Tproduct::powerVbat},
  };
  for (const char* field : kFields) {
    const char* text = kPending;
    for (const Toptional& o : kOptional) {
      // A test the product does not have shows nothing at all.
      if (std::string(field) == o.name && !(enabled_.*o.enabled)) text = "";
    }
    show(field, text);
  }
}

// Clears the previous RF result, then waits only for a frame, asks the DUT to transmit, and lets
// the bench listen for kRfListenMs (2000 ms).
Tproduction_sequence::Tstart Tproduction_sequence::askRf() {
  print_message2("RF");
  rfLevel_ = 0;
  rfSeen_ = false;
  rfLevelOk_ = false;
  waitRf();
  const bool refused = dut_set(kDutMode, kDutTransmit);
  bench_.wait(kRfListenMs);
  return started(refused);
}

// Starts the current step's operation and returns how it started. Steps that share an operation
// share a case; their checks differ only in check_step().
Tproduction_sequence::Tstart Tproduction_sequence::action() {
  switch (step_) {
    // ---- init and RESET ----
    case 1:
      initialise();
      return Tstart::kImmediate;
    case 10000:
      return Tstart::kImmediate;
    case 10001:
      print_message2("RESET");
      return benchSet(kBenchOutputs, kBenchRest);
    case 10010:
      return waitFor(kPowerOffMs);
    case 10020:
      // The DUT starts when its supply comes back and announces itself on
      // its console; that announcement also ends the step.
      waitSet_.dut = false;
      waitSet_.console = true;
      consoleSeen_ = false;
      // Restoring the supply with outputs at 0 is what restarts the DUT after the 2500 ms
      // power-off at 10010.
      return benchSet(kBenchOutputs, 0);
    case 10030:
      waitSet_.dut = false;
      waitSet_.console = true;
      // Waits up to 12000 ms for the console announcement, because console stays in the wait set.
      return waitFor(kStartUpMs);
    case 10040:
      return waitFor(kShortMs);
    case 10255:
      show("TESTER_RESET", kOk);
      // Every block-end step shows OK and sets the next block's first step itself. Errors found in
      // the block's checks are only in error_ here.
      nextStep_ = 1000;
      return benchSet(kBenchOutputs, kBenchPcInput);

    // ---- PC ----
    case 1000:
      return Tstart::kImmediate;
    case 1001:
      print_message2("PC");
      return benchGet(kBenchInputs);
    case 1010:
      return benchSet(kBenchOutputs, kBenchPcInput);
    case 1020:
    case 1050:
      return waitFor(kInputSettleMs);
    case 1030:
    case 1060:
      return benchGet(kBenchInputs);
    case 1040:
      return benchSet(kBenchOutputs, 0);
    case 1255:
      show("TESTER_PC", kOk);
      nextStep_ = 8000;
      return Tstart::kImmediate;

    // ---- CONSO ----
    case 8000:
      return Tstart::kImmediate;
    case 8001:
      print_message2("CONSO");
      return dutSet(kDutMode, kDutLowPower);
    case 8005:
      return started(bench_.meter_configure(kMeterModeCurrent));
    case 8010:
      return waitFor(kSecondMs);
    case 8012:
      show("TESTER_WAIT", "1 sec");
      return waitFor(kSecondMs);
    case 8014:
      show("TESTER_WAIT", "2 sec");
      return waitFor(kSecondMs);
    case 8016:
      show("TESTER_WAIT", "3 sec");
      return waitFor(kSecondMs);
    case 8018:
      show("TESTER_WAIT", "4 sec");
      nextStep_ = 8050;
      return waitFor(kSecondMs);
    case 8050:
      show("TESTER_WAIT", "done");
      return benchSet(kBenchOutputs, kBenchConsumption);
    case 8060:
      return waitFor(kTwoSecondsMs);
    case 8080:
      return started(bench_.meter_measure());
    case 8090:
      return benchSet(kBenchOutputs, 0);
    case 8255:
      show("TESTER_CONSO", kOk);
      nextStep_ = 2000;
      return Tstart::kImmediate;

    // ---- SNR ----
    case 2000:
      return Tstart::kImmediate;
    case 2001:
      print_message2("SNR");
      return dutSet(kDutSerial, serial_);
    case 2010:
    case 2150:
      return dutGet(kDutStationId);
    case 2100:
      return dutGet(kDutMac32);
    case 2110:
      return dutGet(kDutMac48);
    case 2120:
      return writeSecretKey();
    case 2255:
      show("TESTER_SNR", kOk);
      nextStep_ = 5000;
      return Tstart::kImmediate;

    // ---- SCR ----
    case 5000:
      // The first step of an optional block jumps straight to the block end when the product lacks
      // that block. The end step then shows nothing, since it shows OK only when the block is
      // enabled.
      if (!enabled_.scr) nextStep_ = 5255;
      return Tstart::kImmediate;
    case 5001:
      print_message2("SCR");
      return dutSet(kDutOutputs, 0);
    case 5002:
    case 5130:
    case 5150:
    case 5170:
    case 5190:
      return benchGet(kBenchInputs);
    case 5004:
    case 5140:
    case 5180:
      return dutSet(kDutOutputs, kDutScrOn);
    case 5006:
    case 5040:
      return benchSet(kBenchOutputs, kBenchScr);
    case 5010:
    case 5030:
    case 5050:
    case 5070:
      return dutGet(kDutInputs);
    case 5020:
    case 5060:
      return benchSet(kBenchOutputs, 0);
    case 5120:
    case 5160:
      return dutSet(kDutOutputs, kDutScrPulse);
    case 5125:
      return waitFor(kScrSettleMs);
    case 5195:
      return dutSet(kDutOutputs, 0);
    case 5255:
      if (enabled_.scr) show("TESTER_SCR", kOk);
      nextStep_ = 4000;
      return Tstart::kImmediate;

    // ---- PULSE ----
    case 4000:
      if (!enabled_.pulse) nextStep_ = 4255;
      return Tstart::kImmediate;
    case 4001:
      print_message2("PULSE");
      return benchSet(kBenchOutputs, kBenchPulse);
    case 4010:
    case 4030:
    case 4050:
    case 4070:
      return dutGet(kDutInputs);
    case 4020:
    case 4060:
      return benchSet(kBenchOutputs, 0);
    case 4040:
      return benchSet(kBenchOutputs, kBenchPulse);
    case 4100:
    case 4140:
      return dutSet(kDutOutputs, kDutPulseOut);
    case 4110:
    case 4130:
    case 4150:
    case 4170:
      return benchGet(kBenchInputs);
    case 4120:
    case 4160:
      return dutSet(kDutOutputs, 0);
    case 4255:
      if (enabled_.pulse) show("TESTER_PULSE", kOk);
      nextStep_ = 6000;
      return Tstart::kImmediate;

    // ---- MBUS MASTER ----
    case 6000:
      if (!enabled_.mbusMaster) nextStep_ = 6255;
      return Tstart::kImmediate;
    case 6001: {
      print_message2("************* MBUS MASTER *************");
      print_message2("MBUS MASTER");
      const Tstart s = dutSet(kDutOutputs, 0);
      print_message2("      - DUT set M_BUS master output off");
      print_message2("      - DUT set mbus_slave_tx = 0");
      return s;
    }
    case 6002:
    case 6150:
    case 6190:
      print_message2("      - BRISEL check MBUS_H_CHECK_MASK = 0   (M-BUS < LIMIT_H)");
      print_message2("      - BRISEL check MBUS_L_CHECK_MASK = 0   (M-BUS < LIMIT_L)");
      return benchGet(kBenchMbus);
    case 6004:
      print_message2("      - BRISEL set M_BUS master output 21V");
      return dutSet(kDutOutputs, kDutMbusMaster21);
    case 6006:
      print_message2("      - mbus_generator (10mA) on");
      return benchSet(kBenchOutputs, kBenchMbusGenerator);
    case 6040:
      print_message2("      - BRISEL set mbus_generator (10mA) on");
      return benchSet(kBenchOutputs, kBenchMbusGenerator);
    case 6010:
    case 6050:
      print_message2("      - DUT check MBUS_MASTER_RX = 0");
      return dutGet(kDutInputs);
    case 6020:
    case 6060:
      print_message2("      - BRISEL set mbus_generator (10mA) off");
      return benchSet(kBenchOutputs, 0);
    case 6030:
    case 6070:
      print_message2("      - DUT check MBUS_MASTER_RX = 1");
      return dutGet(kDutInputs);
    case 6120:
      print_message2("      - DUT set M_BUS master output 21V");
      return dutSet(kDutOutputs, kDutMbusMaster21);
    case 6160:
      print_message2("      - M_BUS master output 21V");
      return dutSet(kDutOutputs, kDutMbusMaster21);
    case 6125:
      return waitFor(kTwoSecondsMs);
    case 6130:
    case 6170:
      print_message2("      - BRISEL check MBUS_H_CHECK_MASK = 1   (M-BUS > LIMIT_H)");
      print_message2("      - BRISEL check MBUS_L_CHECK_MASK = 1   (M-BUS > LIMIT_L)");
      return benchGet(kBenchMbus);
    case 6140:
    case 6180:
      print_message2("      - DUT set M_BUS master output 12V");
      return dutSet(kDutOutputs, kDutMbusMaster12);
    case 6195: {
      const Tstart s = dutSet(kDutOutputs, 0);
      print_message2("      - DUT set M_BUS master output off");
      print_message2("      - DUT set mbus_slave_tx = 0");
      return s;
    }
    case 6255:
      if (enabled_.mbusMaster) show("TESTER_MBUS_MASTER", kOk);
      nextStep_ = 9000;
      return Tstart::kImmediate;

    // ---- POWER ----
    case 9000:
      return Tstart::kImmediate;
    case 9001:
      print_message2("************* VBAT *************");
      print_message2("VBAT");
      return benchSet(kBenchOutputs, 0);
    case 9002:
      return dutGet(kDutVdd);
    case 9003:
      // Only products with VBAT take the battery part. The others jump to 9255 after the VDD
      // check.
      if (enabled_.powerVbat) return waitFor(kPowerOffMs);
      nextStep_ = 9255;
      return Tstart::kImmediate;
    case 9004:
    case 9025:
    case 9055:
      return dutGet(kDutValim);
    case 9005:
      return benchSet(kBenchOutputs, kBenchVsectorA);
    case 9010:
    case 9040:
      return waitFor(kTwoSecondsMs);
    case 9020:
    case 9050:
      return dutGet(kDutVsector);
    case 9022:
      return benchSet(kBenchOutputs, kBenchVsectorB1);
    case 9030:
      return benchSet(kBenchOutputs, kBenchVsectorB2);
    case 9060:
      return benchSet(kBenchOutputs, kBenchVsectorOff);
    case 9070:
      return waitFor(kSecondMs);
    case 9080:
      return benchSet(kBenchOutputs, 0);
    case 9255:
      show("TESTER_POWER", kOk);
      nextStep_ = 7000;
      return Tstart::kImmediate;

    // ---- MBUS SLAVE ----
    case 7000:
      if (!enabled_.mbusSlave) nextStep_ = 7255;
      return Tstart::kImmediate;
    case 7001: {
      print_message2("************* MBUS SLAVE *************");
      print_message2("MBUS SLAVE power-on");
      const Tstart s = benchSet(kBenchOutputs, kBenchMbusSlave23);
      print_message2("      - BRISEL set M_BUS (slave) output at 23V");
      return s;
    }
    case 7002:
      return waitFor(kMbusSlaveStartMs);
    case 7006:
    case 7040: {
      const Tstart s = benchSet(kBenchOutputs, kBenchMbusSlave12);
      print_message2("      - BRISEL set M_BUS (slave) output at 12V");
      return s;
    }
    case 7011:
    case 7050:
      print_message2("      - DUT check MBUS_SLAVE RX at 0");
      return dutGet(kDutInputs);
    case 7020:
    case 7060: {
      const Tstart s = benchSet(kBenchOutputs, kBenchMbusSlave23);
      print_message2("      - BRISEL set M_BUS (slave) output at 23V");
      return s;
    }
    case 7030:
    case 7070:
      print_message2("      - DUT check MBUS_SLAVE RX at 1");
      return dutGet(kDutInputs);
    case 7120:
    case 7160: {
      const Tstart s = dutSet(kDutOutputs, kDutMbusSlaveLow);
      print_message2("      - DUT set M_BUS (slave) output '0'");
      return s;
    }
    case 7130:
    case 7170:
      print_message2("      - BRISEL check MBUS_SLAVE < LIMIT");
      return benchGet(kBenchMbus);
    case 7140:
    case 7180: {
      const Tstart s = dutSet(kDutOutputs, 0);
      print_message2("      - DUT set M_BUS (slave) output '1'");
      return s;
    }
    case 7150:
    case 7190:
      print_message2("      - BRISEL check MBUS_SLAVE > LIMIT");
      return benchGet(kBenchMbus);
    case 7195: {
      const Tstart s = benchSet(kBenchOutputs, 0);
      print_message2("      - BRISEL set M_BUS off");
      return s;
    }
    case 7255:
      if (enabled_.mbusSlave) show("TESTER_MBUS_SLAVE", kOk);
      nextStep_ = 3000;
      return Tstart::kImmediate;

    // ---- RF ----
    case 3000:
      return Tstart::kImmediate;
    case 3001:
      return askRf();
    // A frame seen before this step ends RF after a 50 ms wait. Otherwise the transmit request is
    // repeated, so 3001, 3020 and 3025 give up to three requests.
    case 3020:
    case 3025:
      if (rfSeen_) {
        waitRf();
        nextStep_ = 3255;
        return waitFor(kShortMs);
      }
      return askRf();
    // The third request's listening time is still running out: a last 50 ms wait that lets a late
    // frame arrive before the verdict.
    case 3030:
      waitRf();
      return waitFor(kShortMs);
    // A seen frame shows OK, or "ERROR (<)" when rf_check found the level too low. No frame after
    // all attempts sets kErrorRf and shows "ERROR (x)".
    case 3255:
      if (rfSeen_) {
        show("TESTER_RF", rfLevelOk_ ? kOk : "ERROR (<)");
      } else {
        error_ |= kErrorRf;
        show("TESTER_RF", "ERROR (x)");
      }
      nextStep_ = kStepEnd;
      return Tstart::kImmediate;

    default:
      // Not a step of the chain: nothing is left to run.
      print_message2("ERROR : production test step %d unknown", step_);
      nextStep_ = kStepEnd;
      return Tstart::kImmediate;
  }
}

Tproduction_sequence::Tstart Tproduction_sequence::writeSecretKey() {
  // The key is a secret: the operating system's cryptographic source, never
  // the program's seeded generator.
  if (osRandomBytes(key_.data(), key_.size())) {
    // A nonzero return from osRandomBytes is taken as failure. The step then ends immediately with
    // kErrorSnr, and keyReady_ false stops step 2120 from writing the key record.
    print_message2("ERROR : no random source for the secret key, nothing written @%d", step_);
    keyReady_ = false;
    error_ |= kErrorSnr;
    return Tstart::kImmediate;
  }
  keyReady_ = true;
  // Rebuilds the identity page from scratch: the station id (the serial) comes first, then the key
  // element.
  image_.clear_page(EEPROM_PAGE_IDENTITY);
  image_.append_value(EEPROM_PAGE_IDENTITY, EE_STATION_ID, serial_);
  // Key element layout: the EE_KEY tag, the key length, then the key bytes.
  uint8_t block[2 + kKeyLength] = {EE_KEY, static_cast<uint8_t>(kKeyLength)};
  std::copy(key_.begin(), key_.end(), block + 2);
  image_.append_bytes(EEPROM_PAGE_IDENTITY, block, sizeof block);
  print_message2("Brisel_DUT_Write_secret_key @%d   SNR=%d", step_, serial_);
  hexDumpLabelled("DUT Write Secret Key ", key_.data(), key_.size(), 16);
  // The elements and their end marker (the cleared page's 0xFF after them).
  const size_t length = std::min(image_.page_byte_count(EEPROM_PAGE_IDENTITY) + 1, kIdentityPageLimit);
  const uint8_t* page = image_.page_bytes(EEPROM_PAGE_IDENTITY);
  hexDumpLabelled("new page 7 ", page, length, 16);
  return started(bench_.dut_write_identity(page, length));
}

// ---------------------------------------------------------------------------
// The checks
// ---------------------------------------------------------------------------

void Tproduction_sequence::checkBits(uint32_t ones, uint32_t zeros, uint32_t error) {
  // Passes when every bit of ones is set and every bit of zeros is clear in lastValue_. Any other
  // value ORs in the given error.
  print_message2("MASK  => %s", bitsText(ones, zeros));
  print_message2("VALUE => %s   @ %d", valueText(lastValue_), step_);
  // For example, with zeros=bit(8)|bit(9) (0x300), a read of 0x100 fails. With ones=bit(6) (0x40),
  // a read of 0x41 passes.
  if ((lastValue_ & ones) != ones || (lastValue_ & zeros) != 0) error_ |= error;
}

double Tproduction_sequence::checkRange(const char* line, double low, double high) {
  // The value read is in millivolts, so 3300 gives 3.30 V. line must take three doubles (value,
  // low, high), and a value outside [low, high] sets kErrorPower.
  const double volts = lastValue_ / 1000.0;
  print_message2(line, volts, low, high);
  if (volts < low || volts > high) error_ |= kErrorPower;
  return volts;
}

void Tproduction_sequence::checkSerial() {
  print_message2("INFO : SNR read = %d", lastValue_);
  // Both the read after writing the serial (2010) and the read after writing the identity page
  // (2150) must return the serial under test.
  if (lastValue_ != serial_) error_ |= kErrorSnr;
}

void Tproduction_sequence::check_step() {
  // Checks the value of the step that has just completed, then advances step_ to nextStep_ as
  // decided at start. Steps with no case only advance.
  Tmy_string text;
  switch (step_) {
    case 1000:
    case 1030:
    case 1060:
      // The PC input bit 30 must read 0 at each of these steps.
      checkBits(0, bit(30), kErrorPc);
      break;
    case 10040:
      if (!consoleSeen_) {
        error_ |= kErrorReset;
        show("TESTER_RESET", kError);
      }
      break;
    case 8080: {
      const double reading = bench_.meter_value();
      text.format("%.3f mA", reading);
      show("TESTER_CONSO_VALUE", text.c_str());
      if (reading > limits_.maxConsumption) {
        error_ |= kErrorConsumption;
        show("TESTER_CONSO", kError);
      }
      break;
    }
    case 2010:
    case 2150:
      checkSerial();
      break;
    case 2100:
      print_message2("--- MAC32 %x", lastValue_);
      // The 8-byte EUI is assembled from two reads. MAC32 0xAABBCCDD fills bytes 2, 5, 6 and 7
      // with AA, BB, CC, DD. MAC48 0x1122 (step 2110) fills bytes 0 and 1 with 11, 22. Bytes 3 and
      // 4 are FF FE, giving 11 22 AA FF FE BB CC DD. A read of 0 or all ones sets kErrorSnr.
      eui_[2] = static_cast<uint8_t>(lastValue_ >> 24);
      eui_[5] = static_cast<uint8_t>(lastValue_ >> 16);
      eui_[6] = static_cast<uint8_t>(lastValue_ >> 8);
      eui_[7] = static_cast<uint8_t>(lastValue_);
      if (lastValue_ == 0 || lastValue_ == 0xFFFFFFFFu) error_ |= kErrorSnr;
      break;
    case 2110:
      print_message2("--- MAC48 %x", lastValue_);
      // Only the low 16 bits of this read are used.
      eui_[0] = static_cast<uint8_t>(lastValue_ >> 8);
      eui_[1] = static_cast<uint8_t>(lastValue_);
      eui_[3] = 0xFF;
      eui_[4] = 0xFE;
      if (lastValue_ == 0 || lastValue_ == 0xFFFFFFFFu) error_ |= kErrorSnr;
      break;
    case 2120:
      if (keyReady_) {
        print_message2("--- transaction_create_SNR_MAC_KEY");
        // The record ties the serial, the EUI built at 2100/2110 and the key written at 2120. It
        // is kept in keyRecord_.
        keyRecord_ = write_transaction_key(serial_, eui_.data(), key_.data());
      }
      break;
    case 5002:
    case 5130:
    case 5150:
    case 5170:
    case 5190:
      checkBits(0, bit(8) | bit(9), kErrorScr);
      break;
    case 5010:
    case 5050:
      checkBits(0, bit(6), kErrorScr);
      break;
    case 5030:
    case 5070:
      checkBits(bit(6), 0, kErrorScr);
      break;
    case 4010:
    case 4050:
    case 4110:
    case 4150:
      checkBits(0, bit(0), kErrorPulse);
      break;
    case 4030:
    case 4070:
    case 4130:
    case 4170:
      checkBits(bit(0), 0, kErrorPulse);
      break;
    case 6002:
    case 6150:
    case 6190:
      checkBits(0, bit(0) | bit(1), kErrorMbusMaster);
      break;
    case 6010:
    case 6050:
      checkBits(0, bit(4), kErrorMbusMaster);
      break;
    case 6030:
    case 6070:
      checkBits(bit(4), 0, kErrorMbusMaster);
      break;
    case 6130:
    case 6170:
      checkBits(bit(0) | bit(1), 0, kErrorMbusMaster);
      break;
    case 9002: {
      const double vdd = checkRange("--- VDD(A) : %0.2f V      must be [%0.2f:%0.2f]", limits_.vddALow,
                                    limits_.vddAHigh);
      text.format("%.2f V", vdd);
      show("TESTER_POWER_VDD", text.c_str());
      break;
    }
    case 9004: {
      const double valim = checkRange("--- Valim(A) : %0.2f V     must be [%0.2f:%0.2f]", limits_.valimALow,
                                      limits_.valimAHigh);
      text.format("%.2f V", valim);
      show("TESTER_POWER_VBAT", text.c_str());
      break;
    }
    case 9020:
      checkRange("--- Vsector(A) : %0.2f V   must be [%0.2f:%0.2f]", limits_.vsectorALow, limits_.vsectorAHigh);
      break;
    case 9025:
      // Valim(B) is logged only and never sets an error.
      print_message2("--- Valim(B) : %0.2f V     must be <3.6V", lastValue_ / 1000.0);
      break;
    case 9050:
      checkRange("--- Vsector(B) : %0.2f V   must be [%0.2f:%0.2f]", limits_.vsectorBLow, limits_.vsectorBHigh);
      break;
    case 9055:
      checkRange("--- Valim(C) : %0.2f V     must be [%0.2f:%0.2f]", limits_.valimCLow, limits_.valimCHigh);
      break;
    case 7011:
    case 7050:
      checkBits(0, bit(7), kErrorMbusSlave);
      break;
    case 7030:
    case 7070:
      checkBits(bit(7), 0, kErrorMbusSlave);
      break;
    case 7130:
    case 7170:
      checkBits(0, bit(2), kErrorMbusSlave);
      break;
    case 7150:
    case 7190:
      checkBits(bit(2), 0, kErrorMbusSlave);
      break;
    default:
      break;
  }
  // Every step advances here, including steps whose check failed; the run continues to the end of
  // the chain.
  step_ = nextStep_;
}

void Tproduction_sequence::rf_check() {
  // Marks the frame as seen and shows its level. Checking the level against limits_.minRfLevel
  // decides between OK and "ERROR (<)" at step 3255.
  rfSeen_ = true;
  print_message2("--- RF Rx   RSSI=%d %%", rfLevel_);
  Tmy_string text;
  text.format("%0.f %%", static_cast<double>(rfLevel_));
  show("TESTER_RF_RSSI", text.c_str());
  if (rfLevel_ < limits_.minRfLevel) {
    error_ |= kErrorRf;
    rfLevelOk_ = false;
    // The chain is left on this error before the RF block's last step
    // could show it: the check shows it itself.
    show("TESTER_RF", "ERROR (<)");
  } else {
    rfLevelOk_ = true;
  }
}

// ---------------------------------------------------------------------------
// RF receiver
// ---------------------------------------------------------------------------

bool Tproduction_sequence::rf_spy_frame(const uint8_t* data, size_t count) {
  // Only receiver reports starting with 'A' are taken. The record is the rest of the buffer.
  if (data == nullptr || count < 1 || data[0] != 'A') return false;
  const uint8_t* record = data + 1;
  const size_t length = count - 1;
  // The record must be longer than kRfFrameMinimum before any byte offset below is read.
  if (length <= kRfFrameMinimum) return false;
  if (record[0] != kRfRecordCode || record[4] != kRfLength || record[5] != kRfControl) return false;
  // The manufacturer field is least significant byte first, and it must equal
  // kWmbusOwnManufacturer.
  const uint16_t manufacturer =
      static_cast<uint16_t>(record[kRfManufacturerAt] | record[kRfManufacturerAt + 1] << 8);
  if (manufacturer != kWmbusOwnManufacturer) return false;
  // Frames from other devices are rejected, so only the device under test sets the RF level.
  if (readLe32(record + kRfSerialAt) != serial_) return false;
  Tmy_string line;
  parser_.parse_record(line, record, length);
  print_message2("%s", line);
  // The last buffer byte is scaled to a percent: 255 gives 100 and 128 gives 50, since 12800/255
  // truncates to 50.
  rfLevel_ = static_cast<uint8_t>(data[count - 1] * 100u / 255u);
  return true;
}

// ---------------------------------------------------------------------------
// The end
// ---------------------------------------------------------------------------

void Tproduction_sequence::finish() {
  // Reports -1 when any error bit is set and 1 otherwise, and writes an action record with the
  // pass flag and the error line. A product with a null object gets no action record.
  const Tproduct tested = product(subVariant_);
  Tmy_string line;
  if (error_ != 0) {
    bench_.result(-1, serial_);
    line.format("Done with error 0x%x", error_);
    print_message2("%s", line);
    if (tested.object != nullptr) actionRecord_ = write_transaction_action(serial_, tested.object, false, line.c_str());
  } else {
    bench_.result(1, serial_);
    line.format("Done with no error");
    print_message2("%s", line);
    if (tested.object != nullptr) actionRecord_ = write_transaction_action(serial_, tested.object, true, "");
  }
  // The final text is kept in finalLine_. next_device() then prepares the bench for the next
  // serial number.
  finalLine_ = line.c_str();
  bench_.next_device();
}
