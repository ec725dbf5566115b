// Tbench_sim: the substitute production bench, for the tests of the
// production test, for `lumeda-cli production-test --simulate` and for
// `lumeda-devsim bench`.
//
// Four devices, each on its own serial line, wired to each other the way the
// real bench is:
//
//   device     what it is                                       line
//   DUT        the radio probe under test (a Tprobe_sim)        38400 baud
//   board      the bench board (a Tprobe_sim with variables     38400 baud
//              128..130 that switch and read the DUT's lines)
//   receiver   the RF receiver (a Tprobe_sim whose console      38400 baud
//              reports every radio frame it hears)
//   meter      the multimeter (a Thameg_8112_sim)               9600 baud
//
// The variables and their bits are those of sim/Bench_format.h. What the
// board switches is what the DUT sees, and the other way round; every
// reading is worked out from the present state when it is asked for:
//
//   board 128 bit 16 / bit 12   DUT power: on while its battery is connected
//                               or the external supply is on. Power coming
//                               on starts the DUT: mode 0, outputs 0, no
//                               exchange in progress (the first request
//                               after the start is taken whatever its
//                               number), and bootMs later its start-up text
//                               on the console port: "@" followed by
//                               "radio probe 1.2.3 start-up, SNR <STATION_ID>".
//                               Until then, and while unpowered, the DUT
//                               ignores every frame and sends nothing.
//   board 128 bit 0             DUT 134 bit 0 (pulse input) 0, else 1
//   board 128 bit 6             DUT 134 bit 6 (SCR input) 0 while DUT 132 bit 2
//                               supplies the SCR interface (without it: 0)
//   board 128 bit 10            DUT 134 bit 4 (M-Bus master receiver) 0 while
//                               the DUT's master output (132 bit 0) is on
//   board 128 bits 14, 15       the bench's bus on the DUT's slave port: off,
//                               12 V or 23 V; DUT 134 bit 7 is 1 above 18 V
//   DUT 132 bits 0, 1           DUT master output off, 12 V or 21 V; board 130
//                               bit 0 above 15 V, bit 1 above 18 V
//   DUT 132 bit 7               board 130 bit 2: 0 while the DUT sends '0' (or
//                               the bench's bus is off), else 1
//   DUT 132 bit 8               board 129 bit 0: 0 while the output is on
//   board 129 bits 8, 9, 30     0 on a sound bench and DUT
//   DUT 133                     stored as STATION_ID (38), which the DUT's
//                               radio frames carry
//   DUT 135 Valim               3450 mV on battery; 3520 mV while the
//                               external supply is on (it takes over from
//                               the battery)
//   DUT 136 Vsector             0, 6000 mV (bit 12) or 9000 mV (bits 12, 13)
//   DUT 137, 138                the MAC of the configuration (macAddress)
//   DUT 139 VDD                 3300 mV
//   DUT 131 = 4                 radioDelayMs later the DUT has sent one radio
//                               frame; receiverDelayMs after that the receiver
//                               reports it (radioReport) at radioLevel
//   meter                       "0100" "0023" select DC current, "0100" "0002"
//                               DC voltage (the meter starts in DC voltage).
//                               Current: the DUT's battery current in mA
//                               while board 128 bit 11 is on and the DUT runs
//                               on its battery (sleepCurrentMa in mode 1,
//                               activeCurrentMa otherwise), else 0. Voltage:
//                               Valim in V while powered, else 0. The reply
//                               ("%+.5E" CR LF, e.g. "+2.10000E-02") comes
//                               meterReplyMs after "0161".
// Variables written with a read-only id (129, 130, 134..139) are refused
// (CCP_STATUS_FAIL); every other variable of Tprobe_sim is there too.
//
// Faults, each switched on alone by its name (several may be on at once):
//
//   name          what changes
//   no-console    the DUT sends no start-up text when it starts
//   bench-input   board 129 bit 30 (input alarm) stuck at 1
//   pulse         DUT 134 bit 0 (pulse input) stuck at 1
//   scr           DUT 134 bit 6 (SCR input) stuck at 0
//   mbus-master   the DUT's M-Bus master output stays at 12 V when told 21 V
//   mbus-slave    the DUT's M-Bus slave port is dead: 134 bit 7 stuck at 1,
//                 132 bit 7 draws no current (board 130 bit 2 stays 1)
//   consumption   the low-power current is faultyCurrentMa
//   vdd           139 reads 3150 mV
//   valim         135 reads 400 mV low
//   vsector       136 reads 1500 mV low (4500 / 7500 mV)
//   mac-zero      137 and 138 read 0
//   mac-ones      137 and 138 read 0xFFFFFFFF
//   snr           writes of 133 are answered but not stored
//   no-radio      the DUT sends nothing when told to transmit
//   weak-radio    the receiver reports the DUT's frames at weakRadioLevel
//   other-serial  the receiver hears another device (the DUT's serial
//                 number + 1) instead of the DUT
//   dut-silent    the DUT hangs: once it has sent its start-up text (at once
//                 when it runs already) it ignores every frame
//
// Ports. With kSimLines the bench makes four Tserial_sim_line whose PC ends
// are registered under the names of `ports` (a program opens them by name
// through Tserial_resource_sim or Tserial_resource_any); with
// kPseudoTerminals each device sits on the master side of a pseudo-terminal
// (sim/Pty_port.h) and portName() gives the slave's path. open() opens the
// device ends; the PC's settings are those the production test uses (38400
// baud for the three devices, 9600 for the meter, 8N1).
//
// Needs an installed event loop (timers); under Tevent_loop_virtual
// everything is deterministic. Loop thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Delay_resource.h"
#include "core/Event_resource.h"
#include "sim/Bench_format.h"
#include "sim/Hameg_8112_sim.h"
#include "sim/Probe_sim.h"

class Tserial_resource;
class Tserial_sim_line;

// The four devices of the bench.
enum class Tbench_device : uint8_t {
  kDut,       // the radio probe under test
  kBoard,     // the bench board
  kMeter,     // the multimeter
  kReceiver,  // the RF receiver
};

// Physical faults of the bench or the DUT (names in the header comment).
enum class Tbench_fault : uint8_t {
  kNoConsole,
  kBenchInput,
  kPulse,
  kScr,
  kMbusMaster,
  kMbusSlave,
  kConsumption,
  kVdd,
  kValim,
  kVsector,
  kMacZero,
  kMacOnes,
  kSnr,
  kNoRadio,
  kWeakRadio,
  kOtherSerial,
  kDutSilent,
};
constexpr size_t kBenchFaultCount = static_cast<size_t>(Tbench_fault::kDutSilent) + 1;

// The name of a fault ("no-console" ...).
const char* benchFaultName(Tbench_fault fault);
// The fault of a name; nullopt for a name that is none.
std::optional<Tbench_fault> benchFaultByName(std::string_view name);
// Every fault name, in the order of Tbench_fault, separated by ", " (for
// usage texts and error lines).
std::string benchFaultNames();

// How the devices are reached.
enum class Tbench_channel : uint8_t {
  kSimLines,         // simulated serial lines registered under port names
  kPseudoTerminals,  // pseudo-terminals
};

// Names under which the PC ends of the simulated lines are registered.
struct Tbench_sim_ports {
  std::string dut = "BENCH_DUT";            // the DUT's link
  std::string board = "BENCH_BOARD";        // the bench board's link
  std::string meter = "BENCH_METER";        // the multimeter's port
  std::string receiver = "BENCH_RECEIVER";  // the RF receiver's link
};

// What the bench is made of; every field has a usable default.
struct Tbench_sim_config {
  Tbench_channel channel = Tbench_channel::kSimLines;  // how the devices are reached
  Tbench_sim_ports ports;              // port names (kSimLines only)
  std::string macAddress = "70-B3-D5-E7-50-01";  // the DUT's MAC (variables 137, 138, parameter 162)
  uint32_t stationId = 0xFFFFFFFF;     // serial number the DUT holds before its test
  uint32_t bootMs = 900;               // power coming on -> start-up text
  uint32_t radioDelayMs = 600;         // write of mode 4 -> radio frame sent
  uint32_t receiverDelayMs = 40;       // radio frame sent -> receiver's report
  uint32_t meterReplyMs = 300;         // "0161" -> reading
  uint8_t radioLevel = 220;            // signal level reported for the DUT (86 %)
  uint8_t weakRadioLevel = 150;        // the same with weak-radio (58 %)
  double sleepCurrentMa = 0.021;       // DUT battery current in low-power mode
  double activeCurrentMa = 3.2;        // DUT battery current otherwise
  double faultyCurrentMa = 0.180;      // low-power current with the consumption fault
};

// What the bench did, for tests.
struct Tbench_sim_stats {
  std::vector<std::pair<int64_t, uint32_t>> boardOutputs;  // (program-clock ms, 128 value) of every write
  uint64_t dutStarts = 0;        // times power came on
  uint64_t startupTexts = 0;     // start-up texts sent
  uint64_t transmissions = 0;    // radio frames the DUT sent
  uint64_t reports = 0;          // reports the receiver sent
  uint64_t meterReadings = 0;    // readings worked out for "0161"
};

class Tbench_sim : public TeventResource {
 public:
  // DUT supply and measurement levels of a sound DUT, in mV.
  static constexpr uint32_t kValimBatteryMv = 3450;  // Valim on battery
  static constexpr uint32_t kValimSectorMv = 3520;   // Valim while the external supply is on
  static constexpr uint32_t kSectorLowMv = 6000;     // external supply, bit 12
  static constexpr uint32_t kSectorHighMv = 9000;    // external supply, bits 12 and 13
  static constexpr uint32_t kVddMv = 3300;           // VDD
  // The same with the supply faults.
  static constexpr uint32_t kFaultyVddMv = 3150;     // vdd
  static constexpr uint32_t kValimFaultDropMv = 400;  // valim: Valim this much low
  static constexpr uint32_t kSectorFaultDropMv = 1500;  // vsector: Vsector this much low
  // Channel of the receiver's reports (a wireless M-Bus channel, 64..95).
  static constexpr uint8_t kReceiverChannel = 64;
  // Baud rates of the device ends.
  static constexpr uint32_t kLinkBaud = 38400;
  static constexpr uint32_t kMeterBaud = 9600;

  explicit Tbench_sim(const Tbench_sim_config& config = Tbench_sim_config());
  // Stops the timers, closes the device ends and, with kSimLines,
  // unregisters the port names.
  ~Tbench_sim() override;
  Tbench_sim(const Tbench_sim&) = delete;
  Tbench_sim& operator=(const Tbench_sim&) = delete;

  // Opens the four device ends (and the pseudo-terminals). Returns true, with
  // an error line "ERROR : bench sim : ..." naming the device and the port,
  // when one could not be opened (a port name already registered by another
  // line, or no pseudo-terminal); the ends opened stay open. The DUT is
  // powered (board outputs 0) and starts.
  bool open();
  // The name or path the PC opens for a device: the registered name
  // (kSimLines) or the pseudo-terminal's slave path once open; "" otherwise.
  std::string portName(Tbench_device device) const;

  // Faults. setFault(name) switches one on; true (nothing changed, error
  // line "ERROR : bench sim : unknown fault \"%s\" (one of ...)") for an
  // unknown name.
  bool setFault(std::string_view name);
  void setFault(Tbench_fault fault, bool on = true);
  void clearFaults();
  bool fault(Tbench_fault fault) const { return faults_[static_cast<size_t>(fault)]; }

  // The DUT's low-power current, e.g. exactly the production test's limit.
  void setSleepCurrent(double mA) { config_.sleepCurrentMa = mA; }

  // Readings: board variables, DUT variables (any id the DUT answers,
  // 131..139 included; 0 for an id it does not know), as a PC would read them
  // now.
  uint32_t boardVariable(uint8_t id) const;
  uint32_t dutVariable(uint8_t id) const;
  // The DUT is powered / has started and answers frames.
  bool dutPowered() const { return powered_; }
  bool dutRunning() const { return running_; }
  // The 256 bytes of a DUT EEPROM page (empty for a page outside 0..7).
  std::vector<uint8_t> dutPage(unsigned page) const;
  // The value of value element `code` of a DUT page (the 4 bytes after the
  // code, most significant first); nullopt when absent.
  std::optional<uint32_t> dutPageValue(unsigned page, uint8_t code) const;
  // The data bytes of block element `code` of a DUT page; nullopt when absent.
  std::optional<std::vector<uint8_t>> dutPageBlock(unsigned page, uint8_t code) const;

  const Tbench_sim_stats& stats() const { return stats_; }
  const Tbench_sim_config& config() const { return config_; }

  // The devices themselves (for their own statistics and faults).
  Tprobe_sim& dut() { return *dut_; }
  Tprobe_sim& board() { return *board_; }
  Tprobe_sim& receiver() { return *receiver_; }
  Thameg_8112_sim& meter() { return *meter_; }

  // The console data the receiver sends for a frame of `serial` heard at
  // `level`: 'A', then one flash record 193 (code 0xC1, length, channel
  // kReceiverChannel, the probe's wireless M-Bus telegram: L-field 0x19, C
  // 0x44, the maker's manufacturer code 11985 least significant byte first,
  // the serial number at telegram bytes 6..9 least significant byte first,
  // CI 0xA6 and two scrambled values; then the level byte). Counting after
  // the 'A': byte 0 is 0xC1, bytes 4 and 5 are 0x19 and 0x44, bytes 6..7 the
  // manufacturer code, bytes 10..13 the serial number and the last byte (34)
  // the level.
  static std::vector<uint8_t> radioReport(uint32_t serial, uint8_t level);

  // Timers (start-up, radio, receiver).
  void OnNotification(TeventResource* source, uint8_t code) override;

 private:
  class Tboard_variables;
  class Tdut_variables;
  friend class Tboard_variables;
  friend class Tdut_variables;

  // Board output write: applies the new outputs (power, stimuli).
  void setBoardOutputs(uint32_t outputs);
  // The DUT's power follows the board outputs.
  void updatePower();
  void powerOn();
  void powerOff();
  // The start-up delay ended: start-up text, then the DUT answers (unless hung).
  void started();
  // DUT variable writes.
  void setDutMode(uint32_t mode);
  // A radio frame leaves the DUT / reaches the receiver's report.
  void transmitted();
  void report();

  uint32_t boardInputs() const;
  uint32_t boardMbusInputs() const;
  uint32_t dutInputs() const;
  uint32_t valimMv() const;
  uint32_t vsectorMv() const;
  uint32_t vddMv() const;
  uint32_t mac32() const;
  uint32_t mac48() const;
  // Volts on the DUT's M-Bus master output / on the bench's bus.
  double dutMasterVolts() const;
  double benchBusVolts() const;
  bool onBattery() const;
  // The meter's reading text for its present function.
  std::string meterReading(Thameg_8112_sim::Tfunction function);
  // Walks a DUT page to the element `code`; the offset of its code byte.
  std::optional<size_t> findElement(unsigned page, uint8_t code) const;

  Tbench_sim_config config_;          // the configuration given (sleep current changeable)
  std::array<bool, kBenchFaultCount> faults_{};  // faults switched on
  std::array<uint8_t, 6> mac_{};      // the DUT's MAC bytes m0..m5

  std::vector<std::unique_ptr<Tserial_sim_line>> lines_;  // kSimLines: DUT, board, meter, receiver
  std::unique_ptr<Tserial_resource> dutPort_;       // the DUT's end
  std::unique_ptr<Tserial_resource> boardPort_;     // the board's end
  std::unique_ptr<Tserial_resource> receiverPort_;  // the receiver's end
  std::unique_ptr<Tprobe_sim> dut_;                 // the DUT
  std::unique_ptr<Tprobe_sim> board_;               // the bench board
  std::unique_ptr<Tprobe_sim> receiver_;            // the RF receiver
  std::unique_ptr<Thameg_8112_sim> meter_;          // the multimeter
  std::unique_ptr<Tboard_variables> boardVariables_;  // board variables 128..130
  std::unique_ptr<Tdut_variables> dutVariables_;      // DUT variables 131..139

  uint32_t boardOutputs_ = 0;         // variable 128
  uint32_t dutMode_ = DUT_MODE_NORMAL;  // variable 131
  uint32_t dutOutputs_ = 0;           // variable 132
  bool powered_ = false;              // the DUT has power
  bool started_ = false;              // the DUT's start-up is over (it runs or hangs)
  bool running_ = false;              // the DUT has started and answers
  uint32_t transmissionsDue_ = 0;     // radio frames the DUT was told to send and has not sent yet
  std::deque<std::pair<uint32_t, uint8_t>> reportsDue_;  // (serial, level) of frames heard, not yet reported

  Tdelay_resource startTimer_;        // power on -> start-up text
  Tdelay_resource radioTimer_;        // mode 4 -> frame sent
  Tdelay_resource receiverTimer_;     // frame sent -> report
  Tbench_sim_stats stats_;            // what happened
};
