// The production test end to end: the master with its four bench links
// against the substitute bench (sim/Bench_sim.h), under the virtual clock.
// A sound DUT passes in every product; each physical fault gives its own
// error bit, display texts, clean-up and record; a DUT that stops answering
// ends without a verdict. One run goes over pseudo-terminals with real
// threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/Master.h"
#include "app/Transactions.h"
#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"
#include "core/My_string.h"
#include "eeprom/Eeprom_format.h"
#include "sim/Bench_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource_posix.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSerial = 90817267;
constexpr const char* kSuccessLine = "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS";
constexpr const char* kErrorLine = "ERROR : Tmaster : terminated SEQUENCE_ERROR";
// Virtual time a whole test may take at most (a sound one takes about a
// minute).
constexpr int64_t kTestLimitMs = 10 * 60 * 1000;

// Reads the whole file in binary so record texts are compared as written; a path that cannot be
// opened gives an empty string, because the stream then yields no characters.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Renders bytes through Tmy_string::appendHex; the key-record test builds the "KEY" and "MAC"
// texts it searches for with it.
std::string hex(const uint8_t* data, size_t n) {
  Tmy_string out;
  out.appendHex(data, n);
  return out.c_str();
}

// Collects the log; with LUMEDA_SHOW_LOG set the lines are printed at the
// end (for debugging).
class Tline_capture : public Tlog_capture {
 public:
  // The capture stops being the log sink before it is destroyed; lines() is still read afterwards,
  // so the dump holds everything collected.
  ~Tline_capture() override {
    setLogSink(nullptr);
    if (std::getenv("LUMEDA_SHOW_LOG") != nullptr) {
      for (const std::string& l : lines()) std::printf("| %s\n", l.c_str());
    }
  }
  // The index of the first line equal to `line` at or after `from`; -1 when
  // none.
  long find(const std::string& line, long from = 0) const {
    // Copies the lines once and scans the copy. A negative `from` is clamped to 0 by std::max, so
    // find(x, -1) scans from the start. A `from` at or past the end returns -1.
    const std::vector<std::string> all = lines();
    for (size_t i = static_cast<size_t>(std::max(from, 0L)); i < all.size(); ++i) {
      if (all[i] == line) return static_cast<long>(i);
    }
    return -1;
  }
};

// The master, its headless display and the substitute bench on simulated
// lines, under the virtual clock, with the bench opened.
class Trig {
 public:
  // Each rig gets its own folder built from the process id and a per-process counter, so the rigs
  // made one after another in a case loop never read each other's records; the second rig of a
  // process ends in "_<pid>_1".
  explicit Trig(int subVariant, const Tbench_sim_config& config = Tbench_sim_config())
      : folder_(fs::temp_directory_path() / ("lumeda_tester_" + std::to_string(::getpid()) + "_" +
                                             std::to_string(counter_++))),
        master(setup),
        bench(config) {
    // The folder must exist before it becomes the transaction folder, since the first test of the
    // rig writes records into it.
    fs::create_directories(folder_);
    // Process-wide setting; the destructor sets it back to null before the folder is removed.
    setTransactionFolder(folder_.c_str());
    master.set_ui(&ui);
    master.set_product_sub_variant(subVariant);
    // All four links get simulated serial workers to match the bench's default simulated lines;
    // the pseudo-terminal test below gives them Tserial_resource_posix workers instead.
    master.link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    master.bench_link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    master.rfspy_link().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    master.multimeter().serial().setWorker(std::make_unique<Tserial_resource_sim>());
    // The clock is started here, before open() calls start_tester.
    master.start_clock();
    // Only when the variable is set does the master get a "verbose" value; testerOpen prints its
    // INFO lines only when bit 3 of verbose is set.
    if (const char* v = std::getenv("LUMEDA_TEST_VERBOSE")) master.set("verbose", v);
  }
  ~Trig() {
    setTransactionFolder(nullptr);
    std::error_code ignored;
    // The error_code overload is used so a failed removal cannot throw out of the destructor.
    fs::remove_all(folder_, ignored);
  }

  // Opens the substitute bench and the master's four links to it. True when
  // all of it worked.
  bool open() {
    // bench.open() returns true on failure, as ASSERT_FALSE(bench.open()) elsewhere relies on. The
    // ports go in start_tester's order: DUT, board, meter, then receiver as the RF spy port.
    if (bench.open()) return false;
    master.start_tester(port(Tbench_device::kDut).c_str(), port(Tbench_device::kBoard).c_str(),
                        port(Tbench_device::kMeter).c_str(), port(Tbench_device::kReceiver).c_str());
    // Virtual time is capped at 60 s. After a timeout the master is still busy, so the result is
    // false. Success needs all three: idle, kSuccess and the success line.
    loop.runUntil([&] { return !master.busy(); }, 60000);
    return !master.busy() && master.operation_result() == Tmaster::kSuccess && log.has(kSuccessLine);
  }
  std::string port(Tbench_device device) const { return bench.portName(device); }

  // One test of `serial`, to its end. True when the master ended (idle).
  bool test(uint32_t serial = kSerial) {
    // Clearing the UI calls first makes called() see only this test's calls. A true return from
    // start_tester_sequence means the serial was refused (0 or a failed check), so nothing ran.
    ui.clear_calls();
    if (master.start_tester_sequence(serial)) return false;
    loop.runUntil([&] { return !master.busy(); }, kTestLimitMs);
    // True means only that the master ended. Passing or failing is read separately from
    // error_word, the fields and the UI calls.
    return !master.busy();
  }

  // The last text shown in a field ("?" when never shown).
  std::string field(const char* name) const {
    // "?" keeps "never shown" apart from an empty text. The product cases expect "" for blocks
    // that did not run, so the sequence must actually clear those fields.
    const std::string* v = ui.value(name);
    return v != nullptr ? *v : "?";
  }
  // The transaction records written, their texts.
  std::vector<std::string> records() const {
    std::vector<std::string> texts;
    // The walk is recursive and keeps only regular files ending in ".trans".
    for (const auto& e : fs::recursive_directory_iterator(folder_)) {
      if (e.is_regular_file() && e.path().extension() == ".trans") texts.push_back(readText(e.path()));
    }
    return texts;
  }
  size_t recordsOfType(const char* type) const {
    const std::vector<std::string> all = records();
    // The type is matched with its quotes. "device_SNR" therefore does not count a record holding
    // "\"device_SNR_MAC_KEY\"", while the full name does.
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& t) {
      return t.find(std::string("\"") + type + "\"") != std::string::npos;
    }));
  }

 private:
  // Shared by every rig in the process and never reset, which keeps folder names distinct.
  static inline int counter_ = 0;  // folders of the rigs of this process
  fs::path folder_;                // transaction records of this rig

 public:
  Tline_capture log;
  Tevent_loop_virtual loop;
  // setup is declared before master, so it is already built when master(setup) runs; reordering
  // these members would hand master an unconstructed Tsetup.
  Tsetup setup;
  Tmaster_ui_headless ui;
  Tmaster master;
  Tbench_sim bench;
};

// On opening, the board outputs are set to the rest value (0x10000 in the log line and in
// boardVariable) and the DUT stays unpowered. The com state becomes kComOpened once the DUT link
// has reported success.
TEST(MasterTester, OpeningTheBenchConnectsEveryLinkAndRestsTheBoard) {
  Trig rig(1);
  ASSERT_TRUE(rig.open());
  for (const char* line : {"INFO  : OK , connected to the DUT", "INFO  : OK , connected to the BRISEL",
                           "INFO  : OK , connected to the SPY RF", "INFO  : OK , connected to the Multimeter",
                           "            Brisel set  0x80  0x10000   @ 0 "}) {
    EXPECT_TRUE(rig.log.has(line)) << line;
  }
  EXPECT_EQ(rig.master.get_com_state(), Tmaster::kComOpened);
  EXPECT_EQ(rig.bench.boardVariable(BENCH_VAR_OUTPUTS), 0x10000u);
  EXPECT_FALSE(rig.bench.dutPowered());
}

// Either line is accepted because testerOpen fails a link in one of two ways: connect() refusing
// at once ("Failed to open"), or the link later reporting SEQUENCE_ERROR ("failed to connect").
// The board link fails before kTesterRest, so the board outputs were never set.
TEST(MasterTester, ABenchPortThatCannotBeOpenedEndsTheOpening) {
  Trig rig(1);
  ASSERT_FALSE(rig.bench.open());
  rig.master.start_tester(rig.port(Tbench_device::kDut).c_str(), "NO_SUCH_BOARD",
                          rig.port(Tbench_device::kMeter).c_str(), rig.port(Tbench_device::kReceiver).c_str());
  rig.loop.runUntil([&] { return !rig.master.busy(); }, 60000);
  EXPECT_FALSE(rig.master.busy());
  EXPECT_EQ(rig.master.operation_result(), Tmaster::kError);
  EXPECT_TRUE(rig.log.has(kErrorLine));
  EXPECT_TRUE(rig.log.has("ERROR : Failed to open BRISEL port \"NO_SUCH_BOARD\"") ||
              rig.log.has("ERROR , failed to connect to the BRISEL port \"NO_SUCH_BOARD\""));
  // Nothing was switched.
  EXPECT_TRUE(rig.bench.stats().boardOutputs.empty());
}

// Each case leaves one port empty. start_tester then skips that link's setUp and stores "". On
// entry to that link's state, noPort posts kEventRefused, so the master leaves through kDisconnect
// without connecting. The links open as DUT, board, RF spy, meter, then rest, so even the meter
// case ends before any board output is set.
TEST(MasterTester, ALinkWithoutAPortIsNotOpenedOnWhatItHadBefore) {
  struct Tcase {
    const char* missing;
    const char* line;
  };
  const Tcase cases[] = {
      {"dut", "ERROR : no port given for the DUT"},
      {"board", "ERROR : no port given for the BRISEL"},
      {"receiver", "ERROR : no port given for the SPY RF"},
      {"meter", "ERROR : no port given for the Multimeter"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.missing);
    Trig rig(1);
    ASSERT_FALSE(rig.bench.open());
    // Returns an empty name for the device the case leaves out, and the bench's real port for the
    // others.
    auto port = [&](const char* name, Tbench_device device) {
      return std::string(c.missing) == name ? std::string() : rig.port(device);
    };
    rig.master.start_tester(port("dut", Tbench_device::kDut).c_str(), port("board", Tbench_device::kBoard).c_str(),
                            port("meter", Tbench_device::kMeter).c_str(),
                            port("receiver", Tbench_device::kReceiver).c_str());
    rig.loop.runUntil([&] { return !rig.master.busy(); }, 60000);
    EXPECT_FALSE(rig.master.busy());
    EXPECT_EQ(rig.master.operation_result(), Tmaster::kError);
    EXPECT_TRUE(rig.log.has(c.line));
    EXPECT_TRUE(rig.bench.stats().boardOutputs.empty());
  }
}

// Each row is one product sub-variant: which optional blocks its sequence runs and which
// action-record object it writes. Sub-variant 0 runs none of the optional blocks and writes no
// action record.
TEST(MasterTester, ASoundDutPassesInEveryProductRunningExactlyItsBlocks) {
  struct Tcase {
    int subVariant;
    bool scr, pulse, mbusMaster, mbusSlave, vbat;
    const char* object;  // action record; null: none
  };
  const Tcase cases[] = {
      {0, false, false, false, false, false, nullptr},
      {1, true, true, true, true, true, "op_900001_a"},
      {2, false, false, true, false, true, "op_900002_a"},
      {3, false, false, true, false, true, "op_900003_a"},
      {4, false, false, true, false, false, "op_900004_a"},
      {5, false, true, false, false, false, "op_900005_a"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.subVariant);
    Trig rig(c.subVariant);
    ASSERT_TRUE(rig.open());
    ASSERT_TRUE(rig.test());
    EXPECT_EQ(rig.master.tester().error_word(), 0u);
    EXPECT_TRUE(rig.log.has("Done with no error"));
    EXPECT_EQ(rig.master.operation_result(), Tmaster::kSuccess);
    EXPECT_TRUE(rig.ui.called("tester_result 0 90817267"));
    EXPECT_TRUE(rig.ui.called("tester_result 1 90817267"));
    EXPECT_TRUE(rig.ui.called("tester_next"));

    // The blocks, in their order; those of other products not at all.
    struct Tblock {
      const char* line;
      bool runs;
    };
    const Tblock blocks[] = {
        {"RESET", true},        {"PC", true},           {"CONSO", true},       {"SNR", true},
        {"SCR", c.scr},         {"PULSE", c.pulse},     {"MBUS MASTER", c.mbusMaster},
        {"VBAT", true},         {"MBUS SLAVE power-on", c.mbusSlave}, {"RF", true},
    };
    // Checks the order of the blocks. Each block that ran must be found after the one found before
    // it. A block that did not run is skipped without moving `at`, so with PULSE absent, MBUS
    // MASTER must still come after SCR.
    long at = 0;
    for (const Tblock& b : blocks) {
      const long found = rig.log.find(b.line);
      EXPECT_EQ(found >= 0, b.runs) << b.line;
      if (found < 0) continue;
      EXPECT_GT(found, at) << b.line;
      at = found;
    }
    EXPECT_EQ(rig.log.contains("--- Valim(A)"), c.vbat);
    EXPECT_EQ(rig.log.contains("--- Vsector(B)"), c.vbat);
    EXPECT_TRUE(rig.log.contains("--- VDD(A) : 3.30 V"));

    // The display.
    for (const char* f : {"TESTER_RESET", "TESTER_PC", "TESTER_CONSO", "TESTER_SNR", "TESTER_POWER", "TESTER_RF"}) {
      EXPECT_EQ(rig.field(f), "OK") << f;
    }
    // Blocks that do not run must show an empty text, not "?", so their fields were shown and
    // cleared.
    EXPECT_EQ(rig.field("TESTER_SCR"), c.scr ? "OK" : "");
    EXPECT_EQ(rig.field("TESTER_PULSE"), c.pulse ? "OK" : "");
    EXPECT_EQ(rig.field("TESTER_MBUS_MASTER"), c.mbusMaster ? "OK" : "");
    EXPECT_EQ(rig.field("TESTER_MBUS_SLAVE"), c.mbusSlave ? "OK" : "");
    EXPECT_EQ(rig.field("TESTER_POWER_VBAT"), c.vbat ? "3.45 V" : "");
    EXPECT_EQ(rig.field("TESTER_POWER_VDD"), "3.30 V");
    EXPECT_EQ(rig.field("TESTER_CONSO_VALUE"), "0.021 mA");
    EXPECT_EQ(rig.field("TESTER_WAIT"), "done");
    EXPECT_EQ(rig.field("TESTER_RF_RSSI"), "86 %");

    // The clean-up left the DUT without power and the board at rest.
    EXPECT_EQ(rig.bench.stats().boardOutputs.back().second, 0x10000u);
    EXPECT_FALSE(rig.bench.dutPowered());

    // The key record always; the action record as the product has one.
    EXPECT_EQ(rig.recordsOfType("device_SNR_MAC_KEY"), 1u);
    EXPECT_EQ(rig.recordsOfType("device_SNR_action"), c.object != nullptr ? 1u : 0u);
    if (c.object != nullptr) {
      EXPECT_EQ(rig.master.tester().action_record().empty(), false);
      const std::string action = readText(rig.master.tester().action_record());
      // A passing action record holds the product's object, "pass" and an empty comment, in this
      // exact field order.
      EXPECT_NE(action.find(std::string("\"object\":\"") + c.object + "\",\"result\":\"pass\",\"comment\":\"\""),
                std::string::npos)
          << action;
    }
  }
}

TEST(MasterTester, EachFaultGivesItsErrorBitTextsCleanUpAndRecord) {
  struct Tcase {
    const char* fault;
    uint32_t error;
    const char* field;  // a TESTER_* field the failure sets (null: none)
    const char* text;
  };
  // All fault cases run on sub-variant 1, which runs every optional block, so each fault's block
  // is reached.
  const Tcase cases[] = {
      {"no-console", 0x400, "TESTER_RESET", "ERROR"},
      {"bench-input", 0x1, "TESTER_PC", "---"},
      {"pulse", 0x20, "TESTER_PULSE", "---"},
      {"scr", 5000, "TESTER_SCR", "---"},
      {"mbus-master", 0x10, "TESTER_MBUS_MASTER", "---"},
      {"mbus-slave", 0x40, "TESTER_MBUS_SLAVE", "---"},
      {"consumption", 0x100, "TESTER_CONSO", "ERROR"},
      {"vdd", 0x200, "TESTER_POWER_VDD", "3.15 V"},
      {"valim", 0x200, "TESTER_POWER_VBAT", "3.05 V"},
      {"vsector", 0x200, "TESTER_POWER", "---"},
      {"mac-zero", 0x4, "TESTER_SNR", "---"},
      {"mac-ones", 0x4, "TESTER_SNR", "---"},
      {"snr", 0x4, "TESTER_SNR", "---"},
      {"no-radio", 0x2, "TESTER_RF", "ERROR (x)"},
      {"weak-radio", 0x2, "TESTER_RF", "ERROR (<)"},
      {"other-serial", 0x2, "TESTER_RF", "ERROR (x)"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.fault);
    Trig rig(1);
    ASSERT_FALSE(rig.bench.setFault(c.fault));
    ASSERT_TRUE(rig.open());
    ASSERT_TRUE(rig.test());
    EXPECT_EQ(rig.master.tester().error_word(), c.error);
    EXPECT_EQ(rig.field(c.field), c.text);

    // Out of the chain on the error, through the clean-up, to the verdict.
    Tmy_string done;
    done.format("Done with error 0x%x", c.error);
    // This line is logged when testerCheck receives kEventRefused after check_step leaves a
    // nonzero error word. The master then goes to kTesterCleanMode.
    const long exit = rig.log.find("exit sequence on error, brisel_module_resource @822");
    ASSERT_GE(exit, 0);
    // Each search starts where the previous line was found, which enforces the clean-up order
    // traced in testerCleanUp: DUT mode to 0, DUT outputs to 0, board to rest, then the verdict.
    // If a line is missing, its -1 fails the EXPECT_GT below.
    const long mode = rig.log.find("            DUT Set  0x83  0x0   @ 99999", exit);
    const long outputs = rig.log.find("            DUT Set  0x84  0x0   @ 99999", mode);
    const long rest = rig.log.find("            Brisel set  0x80  0x10000   @ 99999 ", outputs);
    const long verdict = rig.log.find(done.c_str(), rest);
    EXPECT_GT(mode, exit);
    EXPECT_GT(outputs, mode);
    EXPECT_GT(rest, outputs);
    EXPECT_GT(verdict, rest);
    // A failing device still ends the operation with the success line. stateTester records kError
    // only on the way to kErrorState, and a fault goes through the clean-up to kDone.
    EXPECT_TRUE(rig.log.has(kSuccessLine));
    EXPECT_TRUE(rig.ui.called("tester_result -1 90817267"));
    EXPECT_TRUE(rig.ui.called("tester_next"));
    EXPECT_FALSE(rig.bench.dutPowered());

    const std::string action = readText(rig.master.tester().action_record());
    // For a failure, the record's comment is exactly the "Done with error 0x…" text logged for the
    // verdict.
    EXPECT_NE(action.find(std::string("\"object\":\"op_900001_a\",\"result\":\"fail\",\"comment\":\"") +
                          done.c_str() + "\""),
              std::string::npos)
        << action;
  }
}

TEST(MasterTester, RadioFailuresShowWhatWasHeard) {
  struct Tcase {
    const char* fault;
    const char* rssi;  // TESTER_RF_RSSI
    size_t requests;   // transmissions asked of the DUT
  };
  // requests counts the transmission requests made to the DUT. A weak but heard frame needs one
  // request. When nothing is heard, or only frames from another serial arrive, the sequence asks
  // three times.
  const Tcase cases[] = {
      {"weak-radio", "58 %", 1},
      {"no-radio", "---", 3},
      {"other-serial", "---", 3},  // the other device's frames are ignored
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.fault);
    Trig rig(0);
    ASSERT_FALSE(rig.bench.setFault(c.fault));
    ASSERT_TRUE(rig.open());
    ASSERT_TRUE(rig.test());
    EXPECT_EQ(rig.master.tester().error_word(), Tproduction_sequence::kErrorRf);
    EXPECT_EQ(rig.field("TESTER_RF_RSSI"), c.rssi);
    // The same request line can come from any of three steps; the sum of their counts is compared
    // to the case.
    EXPECT_EQ(rig.log.count("            DUT Set  0x83  0x4   @ 3001") +
                  rig.log.count("            DUT Set  0x83  0x4   @ 3020") +
                  rig.log.count("            DUT Set  0x83  0x4   @ 3025"),
              c.requests);
    EXPECT_EQ(rig.log.contains("--- RF Rx"), std::string(c.fault) == "weak-radio");
  }
}

// A silent DUT makes module_ report SEQUENCE_ERROR inside a step. testerStep then goes straight to
// kErrorState, skipping the clean-up, finish() and the verdict. So there is no "Done with", no
// result call and no action record, and the master is idle again.
TEST(MasterTester, ADutThatStopsAnsweringEndsWithoutAVerdict) {
  Trig rig(1);
  ASSERT_FALSE(rig.bench.setFault("dut-silent"));
  ASSERT_TRUE(rig.open());
  ASSERT_TRUE(rig.test());
  EXPECT_EQ(rig.master.operation_result(), Tmaster::kError);
  EXPECT_TRUE(rig.log.has("ERROR , module_resource"));
  EXPECT_TRUE(rig.log.has(kErrorLine));
  EXPECT_FALSE(rig.log.contains("Done with"));
  EXPECT_FALSE(rig.log.contains("exit sequence on error"));
  EXPECT_FALSE(rig.ui.called("tester_result 1 90817267"));
  EXPECT_FALSE(rig.ui.called("tester_result -1 90817267"));
  EXPECT_FALSE(rig.ui.called("tester_next"));
  EXPECT_EQ(rig.recordsOfType("device_SNR_action"), 0u);
  // The master can test the next device.
  EXPECT_FALSE(rig.master.busy());
}

TEST(MasterTester, ABenchLinkThatStopsAnsweringEndsWithAnError) {
  struct Tcase {
    const char* what;
    int32_t fromStep;  // silenced once this step runs
    const char* line;
  };
  const Tcase cases[] = {
      {"bench board", 1001, "ERROR , brisel_module_resource"},
      {"multimeter", 8060, "ERROR , brisel hameg_8112"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    Trig rig(1);
    ASSERT_TRUE(rig.open());
    ASSERT_FALSE(rig.master.start_tester_sequence(kSerial));
    // The fault is injected only once the sequence reaches fromStep. Earlier steps must succeed
    // for the later resource error to be the cause of the ending.
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.master.tester().step() == c.fromStep; }, kTestLimitMs));
    if (c.fromStep == 8060) {
      // The silenced resource's SEQUENCE_ERROR takes testerStep to kErrorState, logging the line
      // the case names.
      rig.bench.meter().setSilent(true);
    } else {
      rig.bench.board().silence(0);
    }
    rig.loop.runUntil([&] { return !rig.master.busy(); }, kTestLimitMs);
    ASSERT_FALSE(rig.master.busy());
    EXPECT_EQ(rig.master.operation_result(), Tmaster::kError);
    EXPECT_TRUE(rig.log.has(c.line));
    EXPECT_FALSE(rig.log.contains("Done with"));
  }
}

// start_tester_sequence rejects a serial before it stops the delay, resets the state or calls
// tester_.begin. So neither serial below sends a board write or a DUT frame.
TEST(MasterTester, SerialNumbersAreCheckedBeforeAnythingIsSent) {
  Trig rig(1);
  ASSERT_TRUE(rig.open());
  const size_t writes = rig.bench.stats().boardOutputs.size();
  const uint64_t dutFrames = rig.bench.dut().stats().framesSent;

  rig.ui.clear_calls();
  EXPECT_TRUE(rig.master.start_tester_sequence(90817268));
  // Five virtual seconds let anything that could have been posted run before the checks.
  rig.loop.advance(5000);
  EXPECT_TRUE(rig.log.has("ERROR : Serial Number error (CS)"));
  EXPECT_EQ(rig.ui.calls(), std::vector<std::string>{"tester_result -1 90817268"});
  EXPECT_FALSE(rig.master.busy());

  const size_t linesBefore = rig.log.lines().size();
  rig.ui.clear_calls();
  // Serial 0 is dropped silently: no log line and no UI call, unlike a failed check, which reports
  // result -1.
  EXPECT_TRUE(rig.master.start_tester_sequence(0));
  rig.loop.advance(5000);
  EXPECT_TRUE(rig.ui.calls().empty());
  EXPECT_EQ(rig.log.lines().size(), linesBefore);
  EXPECT_FALSE(rig.master.busy());

  EXPECT_EQ(rig.bench.stats().boardOutputs.size(), writes);
  EXPECT_EQ(rig.bench.dut().stats().framesSent, dutFrames);

  // After both refusals a valid serial still runs a full passing test on the same rig.
  ASSERT_TRUE(rig.test(90817267));
  EXPECT_TRUE(rig.log.has("Done with no error"));
}

TEST(MasterTester, PageSevenHoldsTheSerialNumberAndAFreshKeyPerDevice) {
  Trig rig(2);
  ASSERT_TRUE(rig.open());
  std::vector<std::string> keys;
  // The same rig tests two devices in a row. Each run must write its key into page 7 and the key
  // record, and the two keys must differ.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(rig.test());
    ASSERT_EQ(rig.master.tester().error_word(), 0u);
    // Only the identity page is written; dut_write_identity clears the image first and passes just
    // that page's mask.
    EXPECT_EQ(rig.bench.dutPageValue(EEPROM_PAGE_IDENTITY, EE_STATION_ID), kSerial);
    const auto key = rig.bench.dutPageBlock(EEPROM_PAGE_IDENTITY, EE_KEY);
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), 16u);
    const std::array<uint8_t, 16>& generated = rig.master.tester().key();
    EXPECT_TRUE(std::equal(key->begin(), key->end(), generated.begin()));
    EXPECT_TRUE(std::any_of(key->begin(), key->end(), [](uint8_t b) { return b != 0; }));
    // The record holds the same key, and the EUI of the DUT's MAC.
    const std::string record = readText(rig.master.tester().key_record());
    EXPECT_NE(record.find("\"KEY\":\"" + hex(key->data(), key->size()) + "\""), std::string::npos) << record;
    // The key record must hold these eight bytes, written as hex() renders them.
    const uint8_t eui[8] = {0x70, 0xB3, 0xD5, 0xFF, 0xFE, 0xE7, 0x50, 0x01};
    EXPECT_NE(record.find("\"MAC\":\"" + hex(eui, 8) + "\""), std::string::npos) << record;
    EXPECT_NE(record.find("\"SNR\":\"90817267\""), std::string::npos) << record;
    keys.push_back(hex(key->data(), key->size()));
  }
  EXPECT_NE(keys[0], keys[1]);
  EXPECT_TRUE(rig.log.has("SUCCESS : EEPROM Verification ok"));
}

TEST(MasterTester, ConsumptionExactlyAtTheLimitPasses) {
  Trig rig(0);
  // A sleep current of 0.05 shows as "0.050 mA", and the test requires that reading to pass with
  // error word 0.
  rig.bench.setSleepCurrent(0.05);
  ASSERT_TRUE(rig.open());
  ASSERT_TRUE(rig.test());
  EXPECT_EQ(rig.master.tester().error_word(), 0u);
  EXPECT_EQ(rig.field("TESTER_CONSO_VALUE"), "0.050 mA");
  EXPECT_EQ(rig.field("TESTER_CONSO"), "OK");
}

TEST(MasterTester, AMissingConsoleTextFailsAfterFourteenAndAHalfSeconds) {
  Trig rig(1);
  ASSERT_FALSE(rig.bench.setFault("no-console"));
  ASSERT_TRUE(rig.open());
  const int64_t start = rig.loop.now();
  ASSERT_FALSE(rig.master.start_tester_sequence(kSerial));
  // The loop stops as soon as the error word becomes nonzero, at the failing check and before the
  // clean-up. The clean-up's time is therefore not part of failedAfter.
  ASSERT_TRUE(rig.loop.runUntil([&] { return rig.master.tester().error_word() != 0; }, kTestLimitMs));
  const int64_t failedAfter = rig.loop.now() - start;
  // Power off 2.5 s, 12 s for the console, 50 ms, and the bench's answers.
  EXPECT_GE(failedAfter, 14550);
  EXPECT_LE(failedAfter, 15000);
  rig.loop.runUntil([&] { return !rig.master.busy(); }, kTestLimitMs);
  // This equals the 0x400 bit the fault table gives for "no-console".
  EXPECT_EQ(rig.master.tester().error_word(), Tproduction_sequence::kErrorReset);
}

// The same test over pseudo-terminals: the bench's devices and the
// master's links each on their own thread, in real time.
TEST(MasterTester, OneRunOverPseudoTerminalsWithRealThreads) {
  // Built by hand rather than with Trig, because it needs the POSIX loop and POSIX serial workers.
  // Its limits, 60 s and 5 min, are real time here.
  Tline_capture log;
  Tevent_loop_posix loop;
  Tsetup setup;
  Tmaster_ui_headless ui;
  Tmaster master(setup);
  // The folder name has no counter, since this test makes only one folder.
  const fs::path folder = fs::temp_directory_path() / ("lumeda_tester_pty_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  setTransactionFolder(folder.c_str());
  Tbench_sim_config config;
  config.channel = Tbench_channel::kPseudoTerminals;
  Tbench_sim bench(config);
  // A false return means the pseudo-terminals were opened; their names are read from the bench
  // below.
  ASSERT_FALSE(bench.open());
  master.set_ui(&ui);
  master.link().serial().setWorker(std::make_unique<Tserial_resource_posix>());
  master.bench_link().serial().setWorker(std::make_unique<Tserial_resource_posix>());
  master.rfspy_link().serial().setWorker(std::make_unique<Tserial_resource_posix>());
  master.multimeter().serial().setWorker(std::make_unique<Tserial_resource_posix>());
  master.start_clock();
  master.start_tester(bench.portName(Tbench_device::kDut).c_str(), bench.portName(Tbench_device::kBoard).c_str(),
                      bench.portName(Tbench_device::kMeter).c_str(),
                      bench.portName(Tbench_device::kReceiver).c_str());
  loop.runUntil([&] { return !master.busy(); }, 60000);
  ASSERT_EQ(master.operation_result(), Tmaster::kSuccess);
  ASSERT_FALSE(master.start_tester_sequence(kSerial));
  loop.runUntil([&] { return !master.busy(); }, 5 * 60 * 1000);
  EXPECT_FALSE(master.busy());
  EXPECT_TRUE(log.has("Done with no error"));
  EXPECT_TRUE(ui.called("tester_result 1 90817267"));
  // Page 7 is read back from the simulated DUT to confirm the serial crossed the real lines
  // intact.
  EXPECT_EQ(bench.dutPageValue(EEPROM_PAGE_IDENTITY, EE_STATION_ID), kSerial);
  // The transaction folder is reset before its directory is removed, as Trig's destructor does.
  setTransactionFolder(nullptr);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

}  // namespace
