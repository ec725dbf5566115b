// Tproduction_sequence: the steps, checks and limits of the production test of
// a radio probe on the test bench (the device under test, DUT).
//
// The bench has four links: the DUT itself (the master's main module), a
// bench board on the same device protocol that switches supplies, loads
// and signals and reports its inputs (variable 128 written, variables 129
// and 130 read), an RF receiver that reports the frames it hears on its
// console, and a multimeter. The master runs the test in its states 800 ..
// 850 and dispatches into this class; everything the test decides lives
// here:
//
//   master state  calls                 meaning
//   820 entry     start_step()          the current step's action
//   820           rf_check()            event 73: a frame of the DUT was heard
//   820, 822      console_seen()        event 74: the DUT's console spoke
//   822 entry     check_step()          the finished step's check, step := next
//   830 .. 840    dut_set / bench_set   the clean-up
//   850 entry     finish()              verdict, transaction record, display
//
// A step is one action (a bench or DUT variable written or read, a wait, a
// multimeter request, the key write) followed, once it completed, by its
// check. The wait set of the step says which completion ends it. Steps run
// in blocks: init (1), RESET (10000), PC (1000), CONSO (8000), SNR (2000),
// SCR (5000), PULSE (4000), MBUS MASTER (6000), POWER (9000), MBUS SLAVE
// (7000), RF (3000); step 0 ends the chain. SCR, PULSE, MBUS MASTER and MBUS
// SLAVE run only when the product sub-variant has them (otherwise their
// first step goes straight to their last), and the VBAT part of POWER only
// with POWER_VBAT.
//
// Checks OR their error bit into the error word (0 = pass); the master
// leaves the chain for the clean-up after the first step whose check
// failed. Error bits: 0x1 bench inputs (PC), 0x2 RF, 0x4 serial number, MAC
// or key, 0x10 M-Bus master, 0x20 pulse, 0x40 M-Bus slave, 0x100
// consumption, 0x200 power, 0x400 reset, and the value 5000 ORed in by a
// failed SCR check.
//
// The secret key of the DUT (16 bytes) comes from the operating system's
// cryptographic random source. It is written into page 7 of the DUT with
// the serial number (read back and compared by the module's EEPROM write)
// and kept in the device key transaction record and the log only.
//
// Loop thread only. The bench and the image given at construction must
// outlive the test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "data/Flash_parser.h"
#include "eeprom/Eeprom_configurer.h"

// What the steps drive. The master implements it with its modules, its
// delay and its multimeter; tests implement it with fakes. Start operations
// return true when the resource refused (busy) and false when it started;
// the completion arrives later as an event of that resource.
class Tproduction_bench {
 public:
  virtual ~Tproduction_bench() = default;

  // Bench board variable write / read (the read stores the value through
  // `out` on success).
  virtual bool bench_set(uint8_t id, uint32_t value) = 0;
  virtual bool bench_get(uint8_t id, uint32_t* out) = 0;
  // DUT variable write / read.
  virtual bool dut_set(uint8_t id, uint32_t value) = 0;
  virtual bool dut_get(uint8_t id, uint32_t* out) = 0;
  // Writes `length` bytes as page 7 of the DUT and verifies them.
  virtual bool dut_write_identity(const uint8_t* page, size_t length) = 0;
  // Starts the step timer (a running one is restarted).
  virtual void wait(uint32_t ms) = 0;
  // Multimeter set-up and reading.
  virtual bool meter_configure(int32_t mode) = 0;
  virtual bool meter_measure() = 0;
  // The last reading.
  virtual double meter_value() = 0;
  // The display: a TESTER_* field, the verdict (-1 failed, 0 running, 1
  // passed) with the serial number, and "ready for the next device".
  virtual void show(const char* name, const char* text) = 0;
  virtual void result(int verdict, uint32_t serial) = 0;
  virtual void next_device() = 0;
};

class Tproduction_sequence {
 public:
  // Error bits.
  static constexpr uint32_t kErrorPc = 0x1;
  static constexpr uint32_t kErrorRf = 0x2;
  static constexpr uint32_t kErrorSnr = 0x4;
  static constexpr uint32_t kErrorMbusMaster = 0x10;
  static constexpr uint32_t kErrorPulse = 0x20;
  static constexpr uint32_t kErrorMbusSlave = 0x40;
  static constexpr uint32_t kErrorConsumption = 0x100;
  static constexpr uint32_t kErrorPower = 0x200;
  static constexpr uint32_t kErrorReset = 0x400;
  static constexpr uint32_t kErrorScr = 5000;

  // Steps with a meaning for the master.
  static constexpr int32_t kStepFirst = 1;      // the first step of a run
  static constexpr int32_t kStepEnd = 0;        // no step left
  static constexpr int32_t kStepAborted = 99999;  // the chain was left on an error

  // Bench board variables.
  static constexpr uint8_t kBenchOutputs = 128;  // supplies, loads and signals
  static constexpr uint8_t kBenchInputs = 129;   // bench inputs (PC, SCR, pulse)
  static constexpr uint8_t kBenchMbus = 130;     // M-Bus level detectors
  // DUT variables.
  static constexpr uint8_t kDutStationId = 38;   // serial number stored
  static constexpr uint8_t kDutMode = 131;       // 1 low-power (consumption), 4 transmit
  static constexpr uint8_t kDutOutputs = 132;    // DUT outputs (SCR, pulse, M-Bus)
  static constexpr uint8_t kDutSerial = 133;     // serial number to store
  static constexpr uint8_t kDutInputs = 134;     // DUT inputs
  static constexpr uint8_t kDutValim = 135;      // supply voltage, mV
  static constexpr uint8_t kDutVsector = 136;    // mains sector voltage, mV
  static constexpr uint8_t kDutMac32 = 137;      // low 32 bits of the MAC address
  static constexpr uint8_t kDutMac48 = 138;      // high 16 bits of the MAC address
  static constexpr uint8_t kDutVdd = 139;        // VDD, mV
  // Bench board output word: DUT supply off (the state the bench rests in).
  static constexpr uint32_t kBenchRest = 0x10000;

  // Bytes of the secret key.
  static constexpr size_t kKeyLength = 16;
  // Bytes of page 7 the key write may send.
  static constexpr size_t kIdentityPageLimit = 192;
  // The RF receiver's report of a DUT frame: 'A', then more than this many
  // bytes.
  static constexpr size_t kRfFrameMinimum = 34;

  // The TESTER_* display fields, in display order.
  static constexpr const char* kFields[] = {
      "TESTER_RESET",       "TESTER_PC",          "TESTER_WAIT",      "TESTER_CONSO",      "TESTER_CONSO_VALUE",
      "TESTER_SNR",         "TESTER_SCR",         "TESTER_PULSE",     "TESTER_MBUS_SLAVE", "TESTER_MBUS_MASTER",
      "TESTER_POWER",       "TESTER_POWER_VDD",   "TESTER_POWER_VBAT", "TESTER_RF",        "TESTER_RF_RSSI",
  };

  // Which completion ends the running step.
  struct Twait_set {
    bool timer = true;    // the step timer expired
    bool dut = true;      // the DUT module ended with success
    bool bench = true;    // the bench module ended with success
    bool meter = true;    // the multimeter ended with success
    bool rfFrame = false;  // a frame of the DUT was heard (event 73)
    bool console = false;  // the DUT's console spoke (event 74)
  };

  // The optional tests of a product and its transaction object.
  struct Tproduct {
    bool scr = false;          // SCR line
    bool pulse = false;        // pulse input and output
    bool mbusSlave = false;    // M-Bus slave interface
    bool mbusMaster = false;   // M-Bus master interface
    bool powerVbat = false;    // battery supply part of POWER
    const char* object = nullptr;  // object name of the action record; null: no record
  };
  // The product of a sub-variant: 1 everything ("op_900001_a"); 2 and 3
  // M-Bus master and VBAT ("op_900002_a", "op_900003_a"); 4 M-Bus master
  // ("op_900004_a"); 5 pulse ("op_900005_a"); any other nothing, no record.
  static Tproduct product(int subVariant);

  // The limits of a run (set at each start). A value passes a range when
  // low <= value <= high; the consumption passes up to its maximum included.
  struct Tlimits {
    double maxConsumption = 0.05;  // mA
    double valimALow = 3.2, valimAHigh = 3.6;        // V
    double vsectorALow = 5.0, vsectorAHigh = 7.0;    // V
    double vsectorBLow = 8.0, vsectorBHigh = 10.0;   // V
    double valimCLow = 3.2, valimCHigh = 3.68;       // V
    double vddALow = 3.25, vddAHigh = 3.35;          // V
    uint32_t minRfLevel = 70;                        // %
  };

  // How the action of a step went.
  enum class Tstart : uint8_t {
    kWaiting,    // something runs; the wait set says what ends the step
    kImmediate,  // nothing to wait for: the step is done
    kRefused,    // a resource refused to start (it is busy)
    kEnd,        // step 0: the chain is over
  };

  // `image` is the working EEPROM image in which page 7 is built.
  Tproduction_sequence(Tproduction_bench& bench, Teeprom_configurer& image);

  Tproduction_sequence(const Tproduction_sequence&) = delete;
  Tproduction_sequence& operator=(const Tproduction_sequence&) = delete;

  // The product sub-variant (0 after construction); read at step 1 and at
  // the final result.
  void set_sub_variant(int subVariant) { subVariant_ = subVariant; }
  int sub_variant() const { return subVariant_; }

  // True when `serial` may be tested: its last decimal digit is the GS1
  // mod-10 check digit of the (at most 9) digits before it. 0 is not.
  static bool serial_accepted(uint32_t serial);

  // A new run for `serial`: step 1, next step 0, error word 0, nothing seen
  // yet, limits set; the display shows "running". The caller has checked
  // the serial number.
  void begin(uint32_t serial);

  // ---- The step loop ----------------------------------------------------------

  // Runs the current step's action: sets the next step and the wait set and
  // starts what the step waits for.
  Tstart start_step();
  // Checks the finished step (ORing its error bit into the error word) and
  // moves to the next step.
  void check_step();
  // The chain was left after a failed check: step := 99999.
  void abort_chain() { step_ = kStepAborted; }
  // Event 73: the RF check. Records the frame, logs and shows its level;
  // below the minimum level ORs 0x2 and shows TESTER_RF "ERROR (<)".
  void rf_check();
  // Event 74: the DUT's console spoke (counts from the reset step on).
  void console_seen() { consoleSeen_ = true; }

  // ---- Bench operations (with their log lines) --------------------------------

  // "            Brisel set  0x%x  0x%x   @ %d " and the write.
  bool bench_set(uint8_t id, uint32_t value);
  // "            DUT Set  0x%x  0x%x   @ %d" and the write.
  bool dut_set(uint8_t id, uint32_t value);

  // ---- RF receiver --------------------------------------------------------------

  // The RF receiver's console data. A frame of the DUT under test ('A',
  // more than 34 bytes after it, bytes 0, 4, 5 after 'A' 0xC1 0x19 0x44,
  // bytes 6-7 our radio manufacturer code and 10-13 the serial number under
  // test, both least significant byte first) is logged decoded as a flash
  // record, its level taken from the last byte (x 100 / 255, truncated), and
  // true is returned (the caller posts event 73). Anything else: false.
  bool rf_spy_frame(const uint8_t* data, size_t count);

  // ---- The end ----------------------------------------------------------------

  // The final result: verdict on the display, "Done with no error" or
  // "Done with error 0x%x", the action transaction record for sub-variants
  // 1..5, and the display made ready for the next device.
  void finish();

  // ---- Inspection ---------------------------------------------------------------

  uint32_t serial() const { return serial_; }
  int32_t step() const { return step_; }
  int32_t next_step() const { return nextStep_; }
  uint32_t error_word() const { return error_; }
  uint32_t last_value() const { return lastValue_; }
  const Twait_set& wait_set() const { return waitSet_; }
  bool console_dump_seen() const { return consoleSeen_; }
  bool rf_frame_seen() const { return rfSeen_; }
  bool rf_level_ok() const { return rfLevelOk_; }
  uint8_t rf_level() const { return rfLevel_; }
  const Tproduct& enabled() const { return enabled_; }
  const Tlimits& limits() const { return limits_; }
  const std::array<uint8_t, 8>& eui() const { return eui_; }
  const std::array<uint8_t, kKeyLength>& key() const { return key_; }
  // Paths of the transaction records of the last run ("" when none was
  // written, or the file could not be).
  const std::string& key_record() const { return keyRecord_; }
  const std::string& action_record() const { return actionRecord_; }
  // "Done with no error" or "Done with error 0x%x" of the last final
  // result ("" before the first).
  const std::string& final_line() const { return finalLine_; }

 private:
  // The default wait set (timer and the three request resources).
  void waitDefault() { waitSet_ = Twait_set(); }
  // The wait set of the RF steps: timer and RF frame.
  void waitRf();
  // Starts a step that waits `ms` with the current wait set.
  Tstart waitFor(uint32_t ms);
  // Turns a start result into the step's outcome.
  static Tstart started(bool refused) { return refused ? Tstart::kRefused : Tstart::kWaiting; }
  Tstart benchGet(uint8_t id);
  Tstart dutGet(uint8_t id);
  Tstart benchSet(uint8_t id, uint32_t value) { return started(bench_set(id, value)); }
  Tstart dutSet(uint8_t id, uint32_t value) { return started(dut_set(id, value)); }
  // The action of the current step (next step set by the caller's table).
  Tstart action();
  // Step 1: display fields and the enabled tests.
  void initialise();
  // Step 2120: a new key, page 7 built and written.
  Tstart writeSecretKey();
  // The RF request: DUT transmits, wait 2 s for its frame.
  Tstart askRf();
  // Bit check of the last value: bits in `ones` must be 1, bits in `zeros`
  // must be 0; logs "MASK  => ..." and "VALUE => ...   @ <step>"; a
  // difference ORs `error`.
  void checkBits(uint32_t ones, uint32_t zeros, uint32_t error);
  // Range check of a voltage read in mV: logs `line` with the value and the
  // range; outside ORs 0x200. Returns the value in V.
  double checkRange(const char* line, double low, double high);
  void checkSerial();
  void show(const char* name, const char* text) { bench_.show(name, text); }
  // The next step after `step` in the block tables.
  int32_t following(int32_t step) const;

  Tproduction_bench& bench_;        // what the steps drive; not owned
  Teeprom_configurer& image_;       // page 7 is built here; not owned
  Tflash_parser parser_;            // renders a heard frame as a flash record
  int subVariant_ = 0;              // product sub-variant

  uint32_t serial_ = 0;             // serial number of the run
  int32_t step_ = 0;                // current step
  int32_t nextStep_ = 0;            // step after the current one
  uint32_t error_ = 0;              // OR of the failed checks' bits; 0 = pass
  uint32_t lastValue_ = 0;          // last bench or DUT variable read
  Twait_set waitSet_;               // what ends the running step
  bool consoleSeen_ = false;        // the DUT's console spoke since the reset step
  bool rfSeen_ = false;             // a frame of the DUT was heard
  bool rfLevelOk_ = false;          // its level was at least the minimum
  uint8_t rfLevel_ = 0;             // level of the last frame heard, 0..100 %
  std::array<uint8_t, 8> eui_{};    // EUI built from the DUT's MAC words
  std::array<uint8_t, kKeyLength> key_{};  // the key generated for the DUT
  bool keyReady_ = false;           // key_ holds a key of this run
  Tproduct enabled_;                // optional tests of this run
  Tlimits limits_;                  // limits of this run
  std::string keyRecord_;           // path of the device key record
  std::string actionRecord_;        // path of the action record
  std::string finalLine_;           // the final result's line
};
