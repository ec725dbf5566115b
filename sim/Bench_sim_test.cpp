// The substitute production bench seen from the PC: the DUT, bench board and
// RF receiver through the program's own module stack and the multimeter
// through its resource, each opened by port name, under the virtual clock.
// What the board switches must reach the DUT and the other way round, and
// each fault must change exactly its own reading.
#include "sim/Bench_sim.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"
#include "core/My_string.h"
#include "data/Flash_parser.h"
#include "data/Wm_bus.h"
#include "device/Module_resource.h"
#include "device/Module_ticker.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Modem_resource.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Hameg_8112_resource.h"
#include "transport/Serial_resource_posix.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSerial = 90817267;

// Records what a resource tells its owner.
class Trecorder : public TeventResource {
 public:
  // Keeps every notification with its source, so one recorder can collect the results of several
  // resources and waitFor can pick out the one it needs.
  void OnNotification(TeventResource* source, uint8_t code) override { events.emplace_back(source, code); }
  std::vector<std::pair<const TeventResource*, uint8_t>> events;  // (source, code), in order
};

// One device link of the PC, set up as the production test sets it up.
struct Tpc_link {
  // Wires one PC-side stack. The serial worker goes in before the port settings, and the modem
  // link reports to linkOwner. The dispatcher runs over that link, and the module talks through
  // the dispatcher at the default device address and reports to owner. The console callback copies
  // each message, so tests can count and compare messages after the module's buffer is gone.
  Tpc_link(const std::string& port, std::unique_ptr<Tserial_worker> worker) {
    link.serial().setWorker(std::move(worker));
    link.set("name", ("pc link " + port).c_str());
    link.set("port", port.c_str());
    link.set("baudrate", "38400");
    link.set("modem", "false");
    link.set("encapsulation", "mscp_wakeup");
    link.attach(&linkOwner);
    dispatcher.setLink(&link);
    module.set("name", ("pc module " + port).c_str());
    module.attach(&owner);
    module.bind_dispatcher(&dispatcher, MLP_DEFAULT_DEVICE_ADDRESS);
    module.set_answer_wait(600);
    module.set("retry_timer", "2");
    module.set("init_timer", "10");
    module.set_console_callback([this](Tmodule_resource*, const uint8_t* data, size_t count) {
      console.emplace_back(data, data + count);
    });
  }

  Trecorder linkOwner;                // the link's events
  Trecorder owner;                    // the module's results
  Tmodem_resource link;
  Tmlp_dispatcher_resource dispatcher;
  Tmodule_resource module;
  // Members initialise in declaration order, so the ticker is built on a module that already
  // exists and is destroyed before it.
  Tmodule_ticker ticker{module};
  std::vector<Bytes> console;         // console messages from the device
};

// Every test starts from a bench built with the default configuration. It is opened, connected on
// all four ports, and has a DUT that has already started. Tests drive the PC side through set, get
// and measure, which run the virtual loop until a result arrives.
class BenchSimTest : public ::testing::Test {
 protected:
  BenchSimTest() { build(Tbench_sim_config()); }

  // Releases the PC side before the bench whose ports it uses, then builds everything afresh, so a
  // test can call build again with a new configuration. open and connect return false on success,
  // hence ASSERT_FALSE.
  void build(const Tbench_sim_config& config) {
    dut.reset();
    board.reset();
    receiver.reset();
    meter.reset();
    bench.reset();
    bench = std::make_unique<Tbench_sim>(config);
    ASSERT_FALSE(bench->open());
    dut = std::make_unique<Tpc_link>(bench->portName(Tbench_device::kDut), std::make_unique<Tserial_resource_sim>());
    board =
        std::make_unique<Tpc_link>(bench->portName(Tbench_device::kBoard), std::make_unique<Tserial_resource_sim>());
    receiver = std::make_unique<Tpc_link>(bench->portName(Tbench_device::kReceiver),
                                          std::make_unique<Tserial_resource_sim>());
    meter = std::make_unique<Thameg_8112_resource>(std::make_unique<Tserial_resource_sim>());
    meter->set("port", bench->portName(Tbench_device::kMeter).c_str());
    meter->attach(&meterOwner);
    for (Tpc_link* pc : {dut.get(), board.get(), receiver.get()}) {
      ASSERT_FALSE(pc->link.connect());
    }
    ASSERT_FALSE(meter->connect());
    // The multimeter's connect finishes as a sequence; its SEQUENCE_SUCCESS must reach meterOwner
    // before the fixture is usable.
    ASSERT_TRUE(waitFor(meterOwner, meter.get()) == SEQUENCE_SUCCESS);
    // The DUT starts when the bench opens; let it finish.
    loop.advance(config.bootMs + 100);
    // The loop has run 100 ms past the configured boot time, so the DUT must be running. The
    // consoles are then emptied so that this boot's start-up text counts in no test.
    ASSERT_TRUE(bench->dutRunning());
    for (Tpc_link* pc : {dut.get(), board.get(), receiver.get()}) pc->console.clear();
  }

  // Waits for the next result of `source` at `owner`; -1 when none came.
  int waitFor(Trecorder& owner, const TeventResource* source, int64_t maxMs = 60000) {
    // Only events recorded after this call count, so an earlier result of the same source is never
    // taken for this one; when several new results arrive, the first wins.
    const size_t before = owner.events.size();
    auto result = [&]() -> int {
      for (size_t i = before; i < owner.events.size(); ++i) {
        if (owner.events[i].first == source) return owner.events[i].second;
      }
      return -1;
    };
    // runUntil stops once a matching result is seen or maxMs of loop time has passed; result() is
    // evaluated again afterwards rather than relying on runUntil's return value.
    loop.runUntil([&] { return result() >= 0; }, maxMs);
    return result();
  }
  int set(Tpc_link& pc, uint8_t id, uint32_t value) {
    // -2 marks a request the module refused to start, distinct from -1 for a request that got no
    // result.
    if (pc.module.start_set_variable(id, value, 0)) return -2;
    return waitFor(pc.owner, &pc.module);
  }
  std::optional<uint32_t> get(Tpc_link& pc, uint8_t id) {
    // The cell is reset to a marker before each request. A refused or failed request yields
    // nullopt instead of whatever the cell holds.
    value = 0xDEADBEEF;
    if (pc.module.start_get_variable(id, &value)) return std::nullopt;
    if (waitFor(pc.owner, &pc.module) != SEQUENCE_SUCCESS) return std::nullopt;
    return value;
  }
  // The multimeter's reading in the function of the set-up given.
  std::optional<double> measure(bool current) {
    // current selects configure(2), the set-up under which the cases below read currents;
    // otherwise setup(), under which they read voltages. The set-up and the measurement are
    // separate sequences, each waited for before value is read.
    if (current ? meter->configure(2) : meter->setup()) return std::nullopt;
    if (waitFor(meterOwner, meter.get()) != SEQUENCE_SUCCESS) return std::nullopt;
    if (meter->measure()) return std::nullopt;
    if (waitFor(meterOwner, meter.get()) != SEQUENCE_SUCCESS) return std::nullopt;
    return meter->value();
  }

  // Declared first and so destroyed last, the capture stays in place while the bench, links and
  // meter are built, used and torn down.
  Tlog_capture log;
  // Declared before the bench and the links, so the loop outlives everything that runs on it.
  Tevent_loop_virtual loop;
  std::unique_ptr<Tbench_sim> bench;
  std::unique_ptr<Tpc_link> dut;
  std::unique_ptr<Tpc_link> board;
  std::unique_ptr<Tpc_link> receiver;
  Trecorder meterOwner;
  // Declared after meterOwner, so the meter is destroyed before the recorder it reports to.
  std::unique_ptr<Thameg_8112_resource> meter;
  uint32_t value = 0;  // the cell start_get_variable fills
};

// ---------------------------------------------------------------------------
// Fault names
// ---------------------------------------------------------------------------

TEST(BenchFaultNames, EveryFaultHasItsNameAndUnknownNamesAreRefused) {
  // Must stay in the order of Tbench_fault: index i is cast to the fault it names, and the count
  // must equal kBenchFaultCount.
  const std::vector<std::string> names = {"no-console", "bench-input", "pulse",      "scr",         "mbus-master",
                                          "mbus-slave", "consumption", "vdd",        "valim",       "vsector",
                                          "mac-zero",   "mac-ones",    "snr",        "no-radio",    "weak-radio",
                                          "other-serial", "dut-silent"};
  ASSERT_EQ(names.size(), kBenchFaultCount);
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    const auto fault = static_cast<Tbench_fault>(i);
    EXPECT_EQ(benchFaultName(fault), names[i]);
    EXPECT_EQ(benchFaultByName(names[i]), fault);
    // Builds the comma-separated list that benchFaultNames must return and that the unknown-fault
    // error must quote in full.
    joined += (i > 0 ? ", " : "") + names[i];
  }
  EXPECT_EQ(benchFaultNames(), joined);
  // Names match exactly: a different case or an empty name is refused.
  EXPECT_EQ(benchFaultByName("Pulse"), std::nullopt);
  EXPECT_EQ(benchFaultByName(""), std::nullopt);

  Tlog_capture log;
  Tevent_loop_virtual loop;
  Tbench_sim bench;
  // setFault by name returns true on an unknown name, logs the accepted names and sets no fault. A
  // bench that was never opened still takes faults.
  EXPECT_TRUE(bench.setFault("radio"));
  EXPECT_TRUE(log.has("ERROR : bench sim : unknown fault \"radio\" (one of " + joined + ")"));
  for (size_t i = 0; i < kBenchFaultCount; ++i) EXPECT_FALSE(bench.fault(static_cast<Tbench_fault>(i)));
  EXPECT_FALSE(bench.setFault("scr"));
  EXPECT_TRUE(bench.fault(Tbench_fault::kScr));
  bench.clearFaults();
  EXPECT_FALSE(bench.fault(Tbench_fault::kScr));
}

// ---------------------------------------------------------------------------
// The wiring of a sound bench
// ---------------------------------------------------------------------------

// Each row: what the board and the DUT are told, then what the three input
// variables read, as the production test's steps expect them.
TEST_F(BenchSimTest, WhatOneSideSwitchesIsWhatTheOtherReads) {
  struct Case {
    const char* name;
    uint32_t boardOut;  // 128
    uint32_t dutOut;    // 132
    uint32_t board129;
    uint32_t board130;
    uint32_t dut134;
  };
  // For example, "SCR supplied" (DUT outputs 4) raises 0x40 in the DUT inputs, 0x11 to 0x51, and
  // the board's 64 in the next row takes it back to 0x11. "M-Bus master 21 V" (DUT outputs 3)
  // shows 0x3 in the board's M-Bus reading.
  const Case cases[] = {
      {"idle", 0, 0, 0x001, 0x0, 0x11},
      {"input test line", 16, 0, 0x001, 0x0, 0x11},
      {"pulse stimulus", 1, 0, 0x001, 0x0, 0x10},
      {"pulse output", 0, 256, 0x000, 0x0, 0x11},
      {"SCR supplied", 0, 4, 0x001, 0x0, 0x51},
      {"SCR pulled low", 64, 4, 0x001, 0x0, 0x11},
      {"SCR fired", 0, 20, 0x001, 0x0, 0x51},
      {"M-Bus master 12 V", 0, 1, 0x001, 0x0, 0x11},
      {"M-Bus master 21 V", 0, 3, 0x001, 0x3, 0x11},
      {"M-Bus master loaded", 1024, 3, 0x001, 0x3, 0x01},
      {"M-Bus load without master", 1024, 0, 0x001, 0x0, 0x11},
      {"bench bus 23 V", 0xC000, 0, 0x001, 0x4, 0x91},
      {"bench bus 12 V", 0x4000, 0, 0x001, 0x4, 0x11},
      {"slave sends 0", 0xC000, 128, 0x001, 0x0, 0x91},
  };
  // Rows run in sequence on one bench. Each row writes both output variables before reading,
  // replacing what the previous row switched. Both outputs are then read back to show they were
  // stored as sent.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, c.boardOut), SEQUENCE_SUCCESS);
    ASSERT_EQ(set(*dut, DUT_VAR_OUTPUTS, c.dutOut), SEQUENCE_SUCCESS);
    EXPECT_EQ(get(*board, BENCH_VAR_INPUTS), c.board129);
    EXPECT_EQ(get(*board, BENCH_VAR_MBUS), c.board130);
    EXPECT_EQ(get(*dut, DUT_VAR_INPUTS), c.dut134);
    EXPECT_EQ(get(*board, BENCH_VAR_OUTPUTS), c.boardOut);
    EXPECT_EQ(get(*dut, DUT_VAR_OUTPUTS), c.dutOut);
  }
}

TEST_F(BenchSimTest, SuppliesReadWhatTheBoardSwitches) {
  struct Case {
    uint32_t boardOut;
    uint32_t valim;
    uint32_t vsector;
    uint32_t vdd;
  };
  // valim 3450 and 3520 match the meter's 3.45 and 3.52 in the meter test; vdd reads 3300 in every
  // row.
  const Case cases[] = {
      {0, 3450, 0, 3300},           // battery
      {0x1000, 3520, 6000, 3300},   // battery and external supply at 6 V
      {0x11000, 3520, 6000, 3300},  // external supply alone
      {0x13000, 3520, 9000, 3300},  // external supply alone at 9 V
      {0x3000, 3520, 9000, 3300},
      {0x2000, 3450, 0, 3300},      // 9 V selected but the supply is off
  };
  // Each row switches from the previous row's state, so the order matters: the dutStarts check
  // below requires that no step left the DUT without supply.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.boardOut);
    ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, c.boardOut), SEQUENCE_SUCCESS);
    EXPECT_EQ(get(*dut, DUT_VAR_VALIM), c.valim);
    EXPECT_EQ(get(*dut, DUT_VAR_VSECTOR), c.vsector);
    EXPECT_EQ(get(*dut, DUT_VAR_VDD), c.vdd);
  }
  // The DUT never lost its power on the way (0x1000 -> 0x11000 -> ...).
  EXPECT_EQ(bench->stats().dutStarts, 1u);
}

TEST_F(BenchSimTest, SerialNumberAndMacAreTheDutsOwn) {
  // Before a serial is stored the station id reads 0xFFFFFFFF; writing DUT_VAR_SERIAL changes both
  // the station id and the serial reading.
  EXPECT_EQ(get(*dut, VAR_STATION_ID), 0xFFFFFFFFu);
  ASSERT_EQ(set(*dut, DUT_VAR_SERIAL, kSerial), SEQUENCE_SUCCESS);
  EXPECT_EQ(get(*dut, VAR_STATION_ID), kSerial);
  EXPECT_EQ(get(*dut, DUT_VAR_SERIAL), kSerial);
  // MAC32 holds the lower four bytes of the address in the comment and MAC48 the upper two.
  EXPECT_EQ(get(*dut, DUT_VAR_MAC32), 0xD5E75001u);  // 70-B3-D5-E7-50-01
  EXPECT_EQ(get(*dut, DUT_VAR_MAC48), 0x70B3u);
}

TEST_F(BenchSimTest, ReadOnlyVariablesRefuseWrites) {
  for (uint8_t id : {BENCH_VAR_INPUTS, BENCH_VAR_MBUS}) {
    SCOPED_TRACE(static_cast<int>(id));
    // Writes to the board's input and M-Bus readings, and to the DUT's measured and MAC variables,
    // are refused with SEQUENCE_ERROR rather than ending in a timeout.
    EXPECT_EQ(set(*board, id, 1), SEQUENCE_ERROR);
  }
  for (uint8_t id : {DUT_VAR_INPUTS, DUT_VAR_VALIM, DUT_VAR_VSECTOR, DUT_VAR_MAC32, DUT_VAR_MAC48, DUT_VAR_VDD}) {
    SCOPED_TRACE(static_cast<int>(id));
    EXPECT_EQ(set(*dut, id, 1), SEQUENCE_ERROR);
  }
  // Read straight from the bench: the refused write of 1 left VDD at its sound 3300.
  EXPECT_EQ(bench->dutVariable(DUT_VAR_VDD), 3300u);
}

// ---------------------------------------------------------------------------
// Power and start-up
// ---------------------------------------------------------------------------

TEST_F(BenchSimTest, PowerComingBackStartsTheDutWithItsStartUpText) {
  // Outputs and mode are set to non-zero values first, so the restart can be seen clearing them.
  ASSERT_EQ(set(*dut, DUT_VAR_OUTPUTS, 3), SEQUENCE_SUCCESS);
  ASSERT_EQ(set(*dut, DUT_VAR_MODE, 1), SEQUENCE_SUCCESS);
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, BENCH_OUT_BATTERY_OFF), SEQUENCE_SUCCESS);
  EXPECT_FALSE(bench->dutPowered());
  // 2500 ms without power must produce no console text.
  loop.advance(2500);
  EXPECT_TRUE(dut->console.empty());

  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, 0), SEQUENCE_SUCCESS);
  // Measured on programClock: the start-up text must come 900 to 1000 ms after power returns.
  const int64_t on = programClock().monotonicMs();
  ASSERT_TRUE(loop.runUntil([&] { return !dut->console.empty(); }, 14500));
  const int64_t text = programClock().monotonicMs();
  EXPECT_GE(text - on, 900);
  EXPECT_LE(text - on, 1000);
  ASSERT_EQ(dut->console.size(), 1u);
  const std::string line(dut->console[0].begin(), dut->console[0].end());
  // The console copy keeps the leading '@' that the logged string lacks. 4294967295 is 0xFFFFFFFF,
  // the station id of a DUT with no serial stored.
  EXPECT_EQ(line, "@radio probe 1.2.3 start-up, SNR 4294967295");
  EXPECT_TRUE(log.has("INFO  : BASICIO stringout=\"radio probe 1.2.3 start-up, SNR 4294967295\""));

  // Started afresh: mode and outputs off. The PC's port was still
  // synchronised from before; the restarted DUT takes its next request
  // anyway, without a retransmission.
  const int64_t asked = programClock().monotonicMs();
  // Both read 0, the values after a fresh start, not the 3 and 1 written before the power cut; the
  // answer must also come within 1000 ms.
  EXPECT_EQ(get(*dut, DUT_VAR_OUTPUTS), 0u);
  EXPECT_LT(programClock().monotonicMs() - asked, 1000);
  EXPECT_EQ(get(*dut, DUT_VAR_MODE), 0u);
  // Two starts and two texts: the one during build, whose text the fixture cleared from the
  // console, and this one.
  EXPECT_EQ(bench->stats().dutStarts, 2u);
  EXPECT_EQ(bench->stats().startupTexts, 2u);
}

TEST_F(BenchSimTest, ADutWithoutPowerAnswersNothing) {
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, BENCH_OUT_BATTERY_OFF), SEQUENCE_SUCCESS);
  // With the battery off the request gets no answer. get returns nullopt after the module times
  // out, which the log records, and the bench's own view of the unpowered DUT reads 0.
  EXPECT_EQ(get(*dut, DUT_VAR_VDD), std::nullopt);
  EXPECT_TRUE(log.contains("Timeout"));
  EXPECT_EQ(bench->dutVariable(DUT_VAR_VDD), 0u);
  EXPECT_EQ(bench->dutVariable(DUT_VAR_INPUTS), 0u);
  // The external supply alone keeps it going.
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, 0x11000), SEQUENCE_SUCCESS);
  // The power test sees the start-up text 900 to 1000 ms after power returns; this wait covers
  // that start before VDD is asked for.
  loop.advance(1000);
  EXPECT_EQ(get(*dut, DUT_VAR_VDD), 3300u);
}

// ---------------------------------------------------------------------------
// The multimeter
// ---------------------------------------------------------------------------

TEST_F(BenchSimTest, MeterReadsTheBatteryCurrentOnlyThroughTheConsumptionPath) {
  struct Case {
    const char* name;
    uint32_t boardOut;
    uint32_t mode;
    bool current;
    double reading;
  };
  // Bypass (board 0) and the external-supply row read 0. Only board 2048 on battery puts the DUT's
  // current on the meter: 0.021 in mode 1 and 3.2 in mode 0. The voltage rows match the DUT's
  // VALIM of 3450 and 3520.
  const Case cases[] = {
      {"bypass", 0, 1, true, 0.0},
      {"low power", 2048, 1, true, 0.021},
      {"running", 2048, 0, true, 3.2},
      {"external supply", 2048 | 0x1000, 1, true, 0.0},
      {"voltage on battery", 2048, 1, false, 3.45},
      {"voltage from external supply", 0x11000, 0, false, 3.52},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, c.boardOut), SEQUENCE_SUCCESS);
    ASSERT_EQ(set(*dut, DUT_VAR_MODE, c.mode), SEQUENCE_SUCCESS);
    // Doubles are compared exactly, so the simulated meter must return these literal values.
    EXPECT_EQ(measure(c.current), c.reading);
  }
}

TEST_F(BenchSimTest, ConsumptionExactlyAtTheLimitReadsAsTheLimit) {
  // Sets the mode-1 current directly; both the parsed value and the meter's reply text must show
  // exactly 0.05.
  bench->setSleepCurrent(0.05);
  ASSERT_EQ(set(*dut, DUT_VAR_MODE, 1), SEQUENCE_SUCCESS);
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, 2048), SEQUENCE_SUCCESS);
  const std::optional<double> reading = measure(true);
  ASSERT_TRUE(reading.has_value());
  EXPECT_EQ(*reading, 0.05);
  EXPECT_STREQ(meter->reply(), "+5.00000E-02");
}

TEST_F(BenchSimTest, MeterStartsInVoltageAndAnswersWithinItsTimeOut) {
  // No set-up is sent before measuring, so the meter's function after connect decides the reading:
  // 3.45, the battery voltage.
  ASSERT_FALSE(meter->measure());
  const int64_t sent = programClock().monotonicMs();
  ASSERT_EQ(waitFor(meterOwner, meter.get()), SEQUENCE_SUCCESS);
  const int64_t answered = programClock().monotonicMs() - sent;
  // The answer must take at least 300 ms and less than 1000 ms on the program clock.
  EXPECT_GE(answered, 300);
  EXPECT_LT(answered, 1000);
  EXPECT_EQ(meter->value(), 3.45);
  EXPECT_EQ(bench->meter().function(), Thameg_8112_sim::Tfunction::kDcVoltage);
}

// ---------------------------------------------------------------------------
// Radio
// ---------------------------------------------------------------------------

TEST(BenchRadioReport, IsOneFlashRecordOfTheDutsTelegramWithItsLevel) {
  const Bytes report = Tbench_sim::radioReport(kSerial, 220);
  ASSERT_EQ(report.size(), 36u);  // 'A' and 35 bytes
  EXPECT_EQ(report[0], 'A');
  const uint8_t* d = report.data() + 1;
  // Bytes 0, 4 and 5 are fixed by the report. Bytes 6 to 7 hold the manufacturer and 10 to 13 the
  // serial, both little-endian, and byte 34 holds the level.
  EXPECT_EQ(d[0], 0xC1);
  EXPECT_EQ(d[4], 0x19);
  EXPECT_EQ(d[5], 0x44);
  EXPECT_EQ(d[6] | (d[7] << 8), kWmbusOwnManufacturer);
  // d[13] is widened before the 24-bit shift so a top byte of 0x80 or more cannot shift into the
  // sign bit of int.
  EXPECT_EQ(static_cast<uint32_t>(d[10] | (d[11] << 8) | (d[12] << 16) | (static_cast<uint32_t>(d[13]) << 24)),
            kSerial);
  EXPECT_EQ(d[34], 220);

  // The program's own record decoder reads it as the DUT's telegram.
  Tflash_parser parser;
  Tmy_string text;
  // The record is passed without the leading 'A', 35 bytes. The checks look for substrings of the
  // rendered text and print all of it on failure.
  parser.parse_record(text, d, report.size() - 1);
  const std::string rendered = text.c_str();
  EXPECT_NE(rendered.find("channel_id=\"64\""), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("manuf=\"KORVA\" SNR=\"90817267\""), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("RSSI=\"86%\""), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("v1=\"21.50\""), std::string::npos) << rendered;
}

// Each row: the faults on, then what the receiver's console carries after the
// DUT was told to transmit.
TEST_F(BenchSimTest, TheReceiverReportsWhatItHears) {
  struct Case {
    const char* name;
    std::optional<Tbench_fault> fault;
    size_t reports;
    uint32_t serial;
    uint8_t level;
  };
  const Case cases[] = {
      {"sound", std::nullopt, 1, kSerial, 220},
      {"weak radio", Tbench_fault::kWeakRadio, 1, kSerial, 150},
      {"another device", Tbench_fault::kOtherSerial, 1, kSerial + 1, 220},
      {"no radio", Tbench_fault::kNoRadio, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row rebuilds the bench, so one row's transmissions and faults cannot reach the next;
    // the fault is set after the DUT has started.
    build(Tbench_sim_config());
    if (c.fault) bench->setFault(*c.fault);
    ASSERT_EQ(set(*dut, DUT_VAR_SERIAL, kSerial), SEQUENCE_SUCCESS);
    const int64_t asked = programClock().monotonicMs();
    // The transmit order is sent without waiting for its result, so the report time is measured
    // from the order. With no radio, runUntil only ends after its 2000 ms.
    ASSERT_FALSE(dut->module.start_set_variable(DUT_VAR_MODE, DUT_MODE_TRANSMIT, 0));
    loop.runUntil([&] { return !receiver->console.empty(); }, 2000);
    const int64_t heard = programClock().monotonicMs() - asked;
    // A further 2000 ms shows that no second report follows; the DUT's console must stay empty
    // throughout.
    loop.advance(2000);
    ASSERT_EQ(receiver->console.size(), c.reports);
    EXPECT_TRUE(dut->console.empty());
    if (c.reports == 0) continue;
    EXPECT_GE(heard, 600);
    EXPECT_LT(heard, 1000);
    // The receiver's console must carry exactly the report radioReport builds for the row: serial
    // kSerial + 1 for another device, level 150 for a weak radio.
    EXPECT_EQ(receiver->console[0], Tbench_sim::radioReport(c.serial, c.level));
  }
}

TEST_F(BenchSimTest, EveryTransmitOrderSendsOneFrameAndPowerLossCancelsOneNotSent) {
  ASSERT_EQ(set(*dut, DUT_VAR_SERIAL, kSerial), SEQUENCE_SUCCESS);
  ASSERT_EQ(set(*dut, DUT_VAR_MODE, DUT_MODE_TRANSMIT), SEQUENCE_SUCCESS);
  ASSERT_EQ(set(*dut, DUT_VAR_MODE, DUT_MODE_TRANSMIT), SEQUENCE_SUCCESS);
  // Two orders give two frames, counted both at the receiver and in the bench's stats.
  loop.advance(3000);
  EXPECT_EQ(receiver->console.size(), 2u);
  EXPECT_EQ(bench->stats().transmissions, 2u);

  ASSERT_EQ(set(*dut, DUT_VAR_MODE, DUT_MODE_TRANSMIT), SEQUENCE_SUCCESS);
  // The battery goes off right after the third order is acknowledged, earlier than the 600 ms or
  // more a frame takes to be heard in the receiver test, so no third report arrives.
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, BENCH_OUT_BATTERY_OFF), SEQUENCE_SUCCESS);
  loop.advance(3000);
  EXPECT_EQ(receiver->console.size(), 2u);
}

// ---------------------------------------------------------------------------
// Faults
// ---------------------------------------------------------------------------

// Each fault against the sound bench: the state the production test reads
// it in, the reading that must change and its value on a sound and on a
// faulty bench.
TEST_F(BenchSimTest, EachFaultChangesItsReadingOnTheWire) {
  enum class Tside { kBoard, kDut, kMeter };
  struct Case {
    Tbench_fault fault;
    uint32_t boardOut;  // 128 before the reading
    uint32_t dutOut;    // 132
    uint32_t mode;      // 131
    Tside side;
    uint8_t id;         // variable read (board or DUT)
    uint32_t mask;      // bits compared
    uint32_t sound;
    uint32_t faulty;
  };
  // With kValim, the reading is 3050 instead of 3450 on battery and 3120 instead of 3520 from the
  // 9 V supply (0x13000), 400 lower in both. kVsector reads 1500 lower at 6 V and at 9 V.
  // kMbusSlave has two rows, one per side it changes.
  const Case cases[] = {
      {Tbench_fault::kBenchInput, 16, 0, 0, Tside::kBoard, BENCH_VAR_INPUTS, 1u << 30, 0, 1u << 30},
      {Tbench_fault::kPulse, 1, 0, 0, Tside::kDut, DUT_VAR_INPUTS, 0x01, 0x00, 0x01},
      {Tbench_fault::kScr, 0, 4, 0, Tside::kDut, DUT_VAR_INPUTS, 0x40, 0x40, 0x00},
      {Tbench_fault::kMbusMaster, 0, 3, 0, Tside::kBoard, BENCH_VAR_MBUS, 0x03, 0x03, 0x00},
      {Tbench_fault::kMbusSlave, 0x4000, 0, 0, Tside::kDut, DUT_VAR_INPUTS, 0x80, 0x00, 0x80},
      {Tbench_fault::kMbusSlave, 0xC000, 128, 0, Tside::kBoard, BENCH_VAR_MBUS, 0x04, 0x00, 0x04},
      {Tbench_fault::kVdd, 0, 0, 0, Tside::kDut, DUT_VAR_VDD, ~0u, 3300, 3150},
      {Tbench_fault::kValim, 0, 0, 0, Tside::kDut, DUT_VAR_VALIM, ~0u, 3450, 3050},
      {Tbench_fault::kValim, 0x13000, 0, 0, Tside::kDut, DUT_VAR_VALIM, ~0u, 3520, 3120},
      {Tbench_fault::kVsector, 0x1000, 0, 0, Tside::kDut, DUT_VAR_VSECTOR, ~0u, 6000, 4500},
      {Tbench_fault::kVsector, 0x13000, 0, 0, Tside::kDut, DUT_VAR_VSECTOR, ~0u, 9000, 7500},
      {Tbench_fault::kMacZero, 0, 0, 0, Tside::kDut, DUT_VAR_MAC32, ~0u, 0xD5E75001, 0},
      {Tbench_fault::kMacZero, 0, 0, 0, Tside::kDut, DUT_VAR_MAC48, ~0u, 0x70B3, 0},
      {Tbench_fault::kMacOnes, 0, 0, 0, Tside::kDut, DUT_VAR_MAC32, ~0u, 0xD5E75001, 0xFFFFFFFF},
      {Tbench_fault::kMacOnes, 0, 0, 0, Tside::kDut, DUT_VAR_MAC48, ~0u, 0x70B3, 0xFFFFFFFF},
      {Tbench_fault::kConsumption, 2048, 0, 1, Tside::kMeter, 0, ~0u, 21, 180},  // µA
  };
  for (const Case& c : cases) {
    for (bool faulty : {false, true}) {
      SCOPED_TRACE(std::string(benchFaultName(c.fault)) + (faulty ? " on" : " off"));
      // Faults are cleared, and both outputs and the mode are set on every pass, so a row's sound
      // and faulty readings see the same bench state.
      bench->clearFaults();
      if (faulty) bench->setFault(c.fault);
      ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, c.boardOut), SEQUENCE_SUCCESS);
      ASSERT_EQ(set(*dut, DUT_VAR_OUTPUTS, c.dutOut), SEQUENCE_SUCCESS);
      ASSERT_EQ(set(*dut, DUT_VAR_MODE, c.mode), SEQUENCE_SUCCESS);
      std::optional<uint32_t> reading;
      if (c.side == Tside::kMeter) {
        const std::optional<double> mA = measure(true);
        // The reading is turned into whole thousandths with rounding: 0.021 gives 21.0 + 0.5 =
        // 21.5, truncated to 21; a reading of 0.18 gives 180.
        if (mA) reading = static_cast<uint32_t>(*mA * 1000 + 0.5);
      } else {
        reading = get(c.side == Tside::kBoard ? *board : *dut, c.id);
      }
      ASSERT_TRUE(reading.has_value());
      // Only the mask's bits are compared; in the M-Bus slave row on the DUT only 0x80 counts, and
      // the other input bits are free.
      EXPECT_EQ(*reading & c.mask, faulty ? c.faulty : c.sound);
    }
  }
}

TEST_F(BenchSimTest, ASerialNumberNotStoredIsStillAnswered) {
  // With kSnr the serial write is still acknowledged with SEQUENCE_SUCCESS, yet the station id
  // stays 0xFFFFFFFF, as on a DUT with no serial stored.
  bench->setFault(Tbench_fault::kSnr);
  EXPECT_EQ(set(*dut, DUT_VAR_SERIAL, kSerial), SEQUENCE_SUCCESS);
  EXPECT_EQ(get(*dut, VAR_STATION_ID), 0xFFFFFFFFu);
}

// Every fault changes its own readings and nothing else: over the bench
// states the production test goes through, every variable of the board and
// the DUT and both meter functions read as on a sound bench, except those
// named for the fault.
TEST_F(BenchSimTest, EachFaultChangesNothingButItsOwnReadings) {
  // Together with two modes, these states give 12 × 7 × 2 = 168 readings per variable in each
  // snapshot.
  const uint32_t boardStates[] = {0, 16, 1, 64, 1024, 2048, 0x1000, 0x3000, 0x11000, 0x13000, 0x4000, 0xC000};
  const uint32_t dutStates[] = {0, 1, 3, 4, 20, 128, 256};
  const std::vector<uint8_t> boardIds = {BENCH_VAR_OUTPUTS, BENCH_VAR_INPUTS, BENCH_VAR_MBUS};
  const std::vector<uint8_t> dutIds = {VAR_STATION_ID, DUT_VAR_MODE,  DUT_VAR_OUTPUTS, DUT_VAR_SERIAL,
                                       DUT_VAR_INPUTS, DUT_VAR_VALIM, DUT_VAR_VSECTOR, DUT_VAR_MAC32,
                                       DUT_VAR_MAC48,  DUT_VAR_VDD};
  // Readings keyed by (side, id): side 0 the board, 1 the DUT. The faults
  // that change no variable (the start-up text, the current, the radio, the
  // serial number write) have their own tests.
  auto snapshot = [&]() {
    std::map<std::pair<int, int>, std::vector<std::string>> out;
    for (uint32_t b : boardStates) {
      for (uint32_t d : dutStates) {
        for (uint32_t mode : {0u, 1u}) {
          // Variables are set and read on the bench's models directly, not over the wire, so the
          // loop is never run during a snapshot.
          bench->board().setVariable(BENCH_VAR_OUTPUTS, b);
          bench->dut().setVariable(DUT_VAR_OUTPUTS, d);
          bench->dut().setVariable(DUT_VAR_MODE, mode);
          // Readings are kept as strings in visiting order, so two snapshots compare state by
          // state.
          for (uint8_t id : boardIds) out[{0, id}].push_back(std::to_string(bench->boardVariable(id)));
          for (uint8_t id : dutIds) out[{1, id}].push_back(std::to_string(bench->dutVariable(id)));
        }
      }
    }
    return out;
  };
  const auto sound = snapshot();
  struct Case {
    Tbench_fault fault;
    std::vector<std::pair<int, int>> changes;
  };
  const std::vector<Case> cases = {
      {Tbench_fault::kNoConsole, {}},
      {Tbench_fault::kBenchInput, {{0, BENCH_VAR_INPUTS}}},
      {Tbench_fault::kPulse, {{1, DUT_VAR_INPUTS}}},
      {Tbench_fault::kScr, {{1, DUT_VAR_INPUTS}}},
      {Tbench_fault::kMbusMaster, {{0, BENCH_VAR_MBUS}}},
      {Tbench_fault::kMbusSlave, {{0, BENCH_VAR_MBUS}, {1, DUT_VAR_INPUTS}}},
      {Tbench_fault::kConsumption, {}},
      {Tbench_fault::kVdd, {{1, DUT_VAR_VDD}}},
      {Tbench_fault::kValim, {{1, DUT_VAR_VALIM}}},
      {Tbench_fault::kVsector, {{1, DUT_VAR_VSECTOR}}},
      {Tbench_fault::kMacZero, {{1, DUT_VAR_MAC32}, {1, DUT_VAR_MAC48}}},
      {Tbench_fault::kMacOnes, {{1, DUT_VAR_MAC32}, {1, DUT_VAR_MAC48}}},
      {Tbench_fault::kSnr, {}},
      {Tbench_fault::kNoRadio, {}},
      {Tbench_fault::kWeakRadio, {}},
      {Tbench_fault::kOtherSerial, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(benchFaultName(c.fault));
    // Faults are cleared before each one is set, so exactly one fault is on in each snapshot.
    bench->clearFaults();
    bench->setFault(c.fault);
    const auto faulty = snapshot();
    for (const auto& [key, values] : sound) {
      // A key counts as changed if any one of its 168 readings differs. It must change exactly
      // when it is named, so a named variable that never changes fails as well.
      const bool named = std::find(c.changes.begin(), c.changes.end(), key) != c.changes.end();
      EXPECT_EQ(faulty.at(key) != values, named) << "side " << key.first << " variable " << key.second;
    }
  }
}

TEST_F(BenchSimTest, NoConsoleStartsTheDutWithoutItsText) {
  // The fault is set before the power cycle. The restarted DUT must then write no text within
  // 14500 ms, the same wait the power test allows, yet still answer requests.
  bench->setFault(Tbench_fault::kNoConsole);
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, BENCH_OUT_BATTERY_OFF), SEQUENCE_SUCCESS);
  loop.advance(2500);
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, 0), SEQUENCE_SUCCESS);
  loop.advance(14500);
  EXPECT_TRUE(dut->console.empty());
  EXPECT_EQ(get(*dut, DUT_VAR_VDD), 3300u);  // otherwise sound
}

TEST_F(BenchSimTest, ASilentDutSendsItsTextThenAnswersNothing) {
  bench->setFault(Tbench_fault::kDutSilent);
  // Setting kDutSilent stops the running DUT at once, and its next request goes unanswered.
  EXPECT_FALSE(bench->dutRunning());
  EXPECT_EQ(get(*dut, DUT_VAR_VDD), std::nullopt);

  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, BENCH_OUT_BATTERY_OFF), SEQUENCE_SUCCESS);
  // A power cycle with the fault on: the start-up text still arrives, but requests stay unanswered
  // while the board keeps answering.
  ASSERT_EQ(set(*board, BENCH_VAR_OUTPUTS, 0), SEQUENCE_SUCCESS);
  loop.advance(2000);
  EXPECT_EQ(dut->console.size(), 1u);
  EXPECT_EQ(get(*dut, DUT_VAR_VDD), std::nullopt);
  EXPECT_EQ(get(*board, BENCH_VAR_INPUTS), 0x001u);  // the bench still answers

  // Clearing the fault by passing false makes the DUT answer again without another power cycle.
  bench->setFault(Tbench_fault::kDutSilent, false);
  EXPECT_EQ(get(*dut, DUT_VAR_VDD), 3300u);
}

// ---------------------------------------------------------------------------
// Page readings
// ---------------------------------------------------------------------------

TEST(BenchSimPages, ElementsAreFoundByWalkingThePage) {
  Tevent_loop_virtual loop;
  // A bench that was never opened; its DUT model's EEPROM is written and read directly.
  Tbench_sim bench;
  // As laid out here, an id with the top bit set (0x85, 130) is followed by four big-endian bytes,
  // and the other ids (0x05, 14) by a length byte and that many bytes. 05 69 C2 F3 is kSerial. The
  // elements take 5, 5, 5 and 18 bytes, which puts the 0xFF at offset 33.
  Bytes page7 = {0x85, 0, 0, 0, 1,              // another value element
                 0x05, 3,    'a', 'b', 'c',       // a block element
                 130,  0x05, 0x69, 0xC2, 0xF3,    // the serial number 90817267
                 14,   16};                       // the key
  for (uint8_t i = 0; i < 16; ++i) page7.push_back(static_cast<uint8_t>(0xA0 + i));
  page7.push_back(0xFF);
  // Page n starts at n × 256; writeEeprom returns false on success.
  ASSERT_FALSE(bench.dut().writeEeprom(7 * 256, page7));

  EXPECT_EQ(bench.dutPageValue(7, 130), kSerial);
  EXPECT_EQ(bench.dutPageValue(7, 0x85), 1u);
  const std::optional<Bytes> key = bench.dutPageBlock(7, 14);
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->size(), 16u);
  EXPECT_EQ(key->front(), 0xA0);
  EXPECT_EQ(bench.dutPageBlock(7, 5), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(bench.dutPageValue(7, 131), std::nullopt);  // absent
  // Lookups check the element's kind as well as its id, so a block id asked for as a value, or a
  // value id asked for as a block, gives nullopt.
  EXPECT_EQ(bench.dutPageValue(7, 14), std::nullopt);   // a block, not a value
  EXPECT_EQ(bench.dutPageBlock(7, 130), std::nullopt);
  EXPECT_EQ(bench.dutPageValue(8, 130), std::nullopt);  // no such page
  // An unwritten page reads empty; a written one reads as its full 256 bytes, though only 34 were
  // written.
  EXPECT_TRUE(bench.dutPage(8).empty());
  EXPECT_EQ(bench.dutPage(7).size(), 256u);

  // A block that runs past the end of the page is not handed out.
  Bytes page6(256, 0x00);
  // Value 0x83 with four zero bytes fills offsets 0 to 4. Block 0x07 at offset 5 with length 255
  // would need offsets 7 to 261, past the page's last offset of 255; the value before it is still
  // found.
  page6[0] = 0x83;
  page6[5] = 0x07;
  page6[6] = 255;
  ASSERT_FALSE(bench.dut().writeEeprom(6 * 256, page6));
  EXPECT_EQ(bench.dutPageBlock(6, 7), std::nullopt);
  EXPECT_EQ(bench.dutPageValue(6, 0x83), 0u);
}

// ---------------------------------------------------------------------------
// Ports
// ---------------------------------------------------------------------------

TEST(BenchSimPorts, TakenPortNamesAreRefusedByName) {
  Tlog_capture log;
  Tevent_loop_virtual loop;
  Tbench_sim first;
  ASSERT_FALSE(first.open());
  Tbench_sim_config config;
  // The second bench keeps the default board name, which the first bench holds, renames the DUT,
  // and empties the meter name.
  config.ports.dut = "BENCH_DUT_2";
  config.ports.meter = "";
  Tbench_sim second(config);
  // open returns true and logs one error per refused name, while the free DUT name draws no error.
  EXPECT_TRUE(second.open());
  EXPECT_TRUE(log.has("ERROR : bench sim : the bench board port name \"BENCH_BOARD\" is empty or already in use"));
  EXPECT_TRUE(log.has("ERROR : bench sim : the multimeter port name \"\" is empty or already in use"));
  EXPECT_FALSE(log.contains("\"BENCH_DUT_2\""));
  // The DUT's line under its new name exists although open failed overall, and find locates it
  // from the lower-case spelling.
  EXPECT_EQ(Tserial_sim_line::find("bench_dut_2") != nullptr, true);
}

// The bench on pseudo-terminals with the real loop and the real serial
// port: the PC reaches the board and the DUT through the slave paths.
TEST(BenchSimPseudoTerminals, ThePcReachesTheDevicesThroughTheSlavePaths) {
  Tlog_capture log;
  Tevent_loop_posix loop;
  Tbench_sim_config config;
  // Pseudo-terminals under the POSIX loop in real time; a bootMs of 50 shortens the DUT's start.
  config.channel = Tbench_channel::kPseudoTerminals;
  config.bootMs = 50;
  Tbench_sim bench(config);
  ASSERT_FALSE(bench.open());
  for (Tbench_device device :
       {Tbench_device::kDut, Tbench_device::kBoard, Tbench_device::kMeter, Tbench_device::kReceiver}) {
    // rfind from position 0 returning 0 is a starts-with test: every port must be a /dev/pts/
    // path.
    EXPECT_EQ(bench.portName(device).rfind("/dev/pts/", 0), 0u) << bench.portName(device);
  }
  Tpc_link board(bench.portName(Tbench_device::kBoard), std::make_unique<Tserial_resource_posix>());
  Tpc_link dut(bench.portName(Tbench_device::kDut), std::make_unique<Tserial_resource_posix>());
  ASSERT_FALSE(board.link.connect());
  ASSERT_FALSE(dut.link.connect());
  // Each link makes one request, so the module's first result in its owner's events is the one
  // wanted.
  auto result = [](Tpc_link& pc) -> int {
    for (const auto& [source, code] : pc.owner.events) {
      if (source == &pc.module) return code;
    }
    return -1;
  };
  // A DUT still starting takes no frame: wait for its start.
  ASSERT_TRUE(loop.runUntil([&] { return board.link.isConnected() && dut.link.isConnected() && bench.dutRunning(); },
                            5000));
  ASSERT_FALSE(board.module.start_set_variable(BENCH_VAR_OUTPUTS, 0x11000, 0));
  ASSERT_TRUE(loop.runUntil([&] { return result(board) >= 0; }, 10000));
  EXPECT_EQ(result(board), SEQUENCE_SUCCESS);
  // Board 0x11000 is the external supply alone at 6 V, so VSECTOR must read 6000, as in the
  // supplies test.
  EXPECT_EQ(bench.boardVariable(BENCH_VAR_OUTPUTS), 0x11000u);
  uint32_t vsector = 0;
  ASSERT_FALSE(dut.module.start_get_variable(DUT_VAR_VSECTOR, &vsector));
  ASSERT_TRUE(loop.runUntil([&] { return result(dut) >= 0; }, 10000));
  EXPECT_EQ(result(dut), SEQUENCE_SUCCESS);
  EXPECT_EQ(vsector, 6000u);
}

}  // namespace
