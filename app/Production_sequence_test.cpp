// The production test's steps and checks on their own, against a fake
// bench that completes every request at once: which steps a product runs,
// the limits at their edges, the bit checks' lines, the RF receiver's frame
// and level, the key page. The whole test against the substitute bench is
// in Master_tester_test.cpp.
#include "app/Production_sequence.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "app/Transactions.h"
#include "core/Log_capture.h"
#include "core/My_string.h"
#include "data/Wm_bus.h"
#include "eeprom/Eeprom_format.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSerial = 90817267;

// A bench whose every request completes at once: reads give the value set
// for the step that asks (0 when none), the meter its reading. Everything
// the test does is recorded.
class Tfake_bench final : public Tproduction_bench {
 public:
  const Tproduction_sequence* test = nullptr;  // the test, for the step asking
  std::map<int32_t, uint32_t> reads;       // value read by a step
  double reading = 0.021;                  // multimeter reading (mA)
  bool refuse = false;                     // every request is refused
  std::vector<std::string> requests;       // "bench_set 128 65536", "wait 2500", ...
  std::map<std::string, std::string> shown;  // last text of each field
  std::vector<std::pair<int, uint32_t>> results;  // verdicts shown
  int nextDevices = 0;                     // next_device calls
  std::vector<uint8_t> identity;           // the last page 7 written

  bool bench_set(uint8_t id, uint32_t value) override { return request("bench_set", id, value); }
  bool bench_get(uint8_t id, uint32_t* out) override { return get("bench_get", id, out); }
  bool dut_set(uint8_t id, uint32_t value) override { return request("dut_set", id, value); }
  bool dut_get(uint8_t id, uint32_t* out) override { return get("dut_get", id, out); }
  bool dut_write_identity(const uint8_t* page, size_t length) override {
    identity.assign(page, page + length);
    return request("write_identity", 7, static_cast<uint32_t>(length));
  }
  void wait(uint32_t ms) override { requests.push_back("wait " + std::to_string(ms)); }
  bool meter_configure(int32_t mode) override { return request("meter_configure", 0, static_cast<uint32_t>(mode)); }
  bool meter_measure() override { return request("meter_measure", 0, 0); }
  double meter_value() override { return reading; }
  void show(const char* name, const char* text) override { shown[name] = text; }
  void result(int verdict, uint32_t serial) override { results.emplace_back(verdict, serial); }
  void next_device() override { ++nextDevices; }

 private:
  bool request(const char* what, uint8_t id, uint32_t value) {
    requests.push_back(std::string(what) + " " + std::to_string(id) + " " + std::to_string(value));
    return refuse;
  }
  bool get(const char* what, uint8_t id, uint32_t* out) {
    requests.push_back(std::string(what) + " " + std::to_string(id));
    if (refuse) return true;
    const auto it = reads.find(test->step());
    if (out != nullptr) *out = it != reads.end() ? it->second : 0;
    return false;
  }
};

// What a sound DUT on a sound bench answers, by step (reads not listed give
// 0, which is what the other checks want).
std::map<int32_t, uint32_t> soundDevice() {
  return {
      {2010, kSerial}, {2150, kSerial}, {2100, 0xD5E75001}, {2110, 0x70B3},           // SNR, MAC
      {4030, 1},       {4070, 1},       {4130, 1},          {4170, 1},                // pulse lines released
      {5030, 0x40},    {5070, 0x40},                                                  // SCR input high
      {6030, 0x10},    {6070, 0x10},    {6130, 3},          {6170, 3},                // M-Bus master
      {7030, 0x80},    {7070, 0x80},    {7150, 4},          {7190, 4},                // M-Bus slave
      {9002, 3300},    {9004, 3450},    {9020, 6000},       {9025, 3520}, {9050, 9000}, {9055, 3520},
  };
}

// The receiver's report of a frame of `serial` at `level` (0..255), laid
// out as the receiver sends it: 'A', a channel data record 0xC1 whose
// telegram starts at its byte 4 (L 0x19, C 0x44, manufacturer, ...), the
// serial number at bytes 10..13 after the 'A', the level last.
std::vector<uint8_t> rfReport(uint32_t serial, uint8_t level, uint16_t manufacturer = kWmbusOwnManufacturer,
                              size_t afterA = 35) {
  std::vector<uint8_t> bytes(afterA, 0x00);
  bytes[0] = 0xC1;
  bytes[1] = 0;
  bytes[2] = static_cast<uint8_t>(afterA - 3);
  bytes[3] = 64;
  bytes[4] = 0x19;
  bytes[5] = 0x44;
  bytes[6] = static_cast<uint8_t>(manufacturer);
  bytes[7] = static_cast<uint8_t>(manufacturer >> 8);
  for (int i = 0; i < 4; ++i) bytes[10 + i] = static_cast<uint8_t>(serial >> (8 * i));
  bytes.back() = level;
  bytes.insert(bytes.begin(), 'A');
  return bytes;
}

class ProductionSequenceTest : public ::testing::Test {
 protected:
  ProductionSequenceTest() : folder(fs::temp_directory_path() / ("lumeda_production_" + std::to_string(::getpid()))) {
    fs::create_directories(folder);
    setTransactionFolder(folder.c_str());
    bench.test = &test;
    bench.reads = soundDevice();
  }
  ~ProductionSequenceTest() override {
    setTransactionFolder(nullptr);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }

  // Runs the chain as the master does, every request completing at once:
  // the console speaks during the reset, the receiver hears the DUT at
  // `rfLevel` (none: never). Stops after the first failed check. Returns
  // the steps run.
  std::vector<int32_t> run(int subVariant, int rfLevel = 220) {
    test.set_sub_variant(subVariant);
    test.begin(kSerial);
    std::vector<int32_t> steps;
    for (int guard = 0; guard < 1000; ++guard) {
      const int32_t step = test.step();
      if (test.start_step() == Tproduction_sequence::Tstart::kEnd) break;
      steps.push_back(step);
      if (test.wait_set().console) test.console_seen();
      if (test.wait_set().rfFrame && rfLevel >= 0) {
        const std::vector<uint8_t> frame = rfReport(kSerial, static_cast<uint8_t>(rfLevel));
        if (test.rf_spy_frame(frame.data(), frame.size())) test.rf_check();
      }
      test.check_step();
      if (test.error_word() != 0) break;
    }
    return steps;
  }

  static bool ran(const std::vector<int32_t>& steps, int32_t step) {
    return std::find(steps.begin(), steps.end(), step) != steps.end();
  }

  fs::path folder;
  Tfake_bench bench;
  Teeprom_configurer image;
  Tproduction_sequence test{bench, image};
};

TEST_F(ProductionSequenceTest, SerialNumbersNeedTheirCheckDigit) {
  struct Tcase {
    uint32_t serial;
    bool accepted;
  };
  const Tcase cases[] = {
      {90817267, true},   // 9081726 gives 7
      {90817268, false},
      {0, false},         // no device has it
      {987654326, true},  // nine digits before the check digit
      {987654320, false},
      {7, false},         // no digit before it: the check digit of nothing is 0
  };
  for (const Tcase& c : cases) EXPECT_EQ(Tproduction_sequence::serial_accepted(c.serial), c.accepted) << c.serial;
}

TEST_F(ProductionSequenceTest, EachSubVariantRunsItsBlocks) {
  struct Tcase {
    int subVariant;
    bool scr, pulse, mbusMaster, mbusSlave, vbat;
  };
  const Tcase cases[] = {
      {0, false, false, false, false, false}, {1, true, true, true, true, true},
      {2, false, false, true, false, true},   {3, false, false, true, false, true},
      {4, false, false, true, false, false},  {5, false, true, false, false, false},
      {9, false, false, false, false, false},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.subVariant);
    bench = Tfake_bench();
    bench.test = &test;
    bench.reads = soundDevice();
    const std::vector<int32_t> steps = run(c.subVariant);
    EXPECT_EQ(test.error_word(), 0u);
    // The blocks every product has, in their order.
    const int32_t always[] = {1, 10001, 10255, 1001, 1255, 8001, 8255, 2001, 2255, 9001, 9255, 3001, 3255};
    std::vector<int32_t> positions;
    for (int32_t s : always) {
      const auto at = std::find(steps.begin(), steps.end(), s);
      ASSERT_NE(at, steps.end()) << s;
      positions.push_back(static_cast<int32_t>(at - steps.begin()));
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(steps.back(), 3255);
    EXPECT_EQ(ran(steps, 5001), c.scr);
    EXPECT_EQ(ran(steps, 4001), c.pulse);
    EXPECT_EQ(ran(steps, 6001), c.mbusMaster);
    EXPECT_EQ(ran(steps, 7001), c.mbusSlave);
    EXPECT_EQ(ran(steps, 9004), c.vbat);
    // A test the product does not have shows nothing, the others "OK".
    EXPECT_EQ(bench.shown["TESTER_SCR"], c.scr ? "OK" : "");
    EXPECT_EQ(bench.shown["TESTER_PULSE"], c.pulse ? "OK" : "");
    EXPECT_EQ(bench.shown["TESTER_MBUS_MASTER"], c.mbusMaster ? "OK" : "");
    EXPECT_EQ(bench.shown["TESTER_MBUS_SLAVE"], c.mbusSlave ? "OK" : "");
    EXPECT_EQ(bench.shown["TESTER_POWER_VBAT"], c.vbat ? "3.45 V" : "");
    for (const char* field : {"TESTER_RESET", "TESTER_PC", "TESTER_CONSO", "TESTER_SNR", "TESTER_POWER", "TESTER_RF"}) {
      EXPECT_EQ(bench.shown[field], "OK") << field;
    }
    EXPECT_EQ(bench.shown["TESTER_WAIT"], "done");
    EXPECT_EQ(bench.shown["TESTER_CONSO_VALUE"], "0.021 mA");
    EXPECT_EQ(bench.shown["TESTER_POWER_VDD"], "3.30 V");
    EXPECT_EQ(bench.shown["TESTER_RF_RSSI"], "86 %");
  }
}

TEST_F(ProductionSequenceTest, LimitsHoldTheirEdges) {
  // Reading or value at a limit, and just past it.
  struct Tcase {
    const char* what;
    int32_t step;      // the read (0: the meter)
    uint32_t value;    // mV
    double reading;    // mA
    uint32_t error;
  };
  const Tcase cases[] = {
      {"consumption at the maximum", 0, 0, 0.05, 0},
      {"consumption above it", 0, 0, 0.0501, Tproduction_sequence::kErrorConsumption},
      {"VDD at its low end", 9002, 3250, 0.021, 0},
      {"VDD at its high end", 9002, 3350, 0.021, 0},
      {"VDD below", 9002, 3249, 0.021, Tproduction_sequence::kErrorPower},
      {"VDD above", 9002, 3351, 0.021, Tproduction_sequence::kErrorPower},
      {"Valim(A) at 3.6 V", 9004, 3600, 0.021, 0},
      {"Valim(A) above", 9004, 3601, 0.021, Tproduction_sequence::kErrorPower},
      {"Vsector(A) at 5 V", 9020, 5000, 0.021, 0},
      {"Vsector(A) below", 9020, 4999, 0.021, Tproduction_sequence::kErrorPower},
      {"Valim(B) is only shown", 9025, 9999, 0.021, 0},
      {"Vsector(B) at 10 V", 9050, 10000, 0.021, 0},
      {"Vsector(B) above", 9050, 10001, 0.021, Tproduction_sequence::kErrorPower},
      {"Valim(C) at 3.68 V", 9055, 3680, 0.021, 0},
      {"Valim(C) above", 9055, 3681, 0.021, Tproduction_sequence::kErrorPower},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    bench.reads = soundDevice();
    if (c.step != 0) bench.reads[c.step] = c.value;
    bench.reading = c.reading;
    run(1);
    EXPECT_EQ(test.error_word(), c.error);
  }
}

TEST_F(ProductionSequenceTest, AFailedBitCheckLogsMaskAndValueAndStops) {
  Tlog_capture log;
  bench.reads[1030] = 1u << 30;  // the bench's input alarm
  const std::vector<int32_t> steps = run(1);
  EXPECT_EQ(test.error_word(), Tproduction_sequence::kErrorPc);
  EXPECT_EQ(steps.back(), 1030);
  EXPECT_TRUE(log.has("MASK  => -0------------------------------"));
  EXPECT_TRUE(log.has("VALUE => 01000000000000000000000000000000   @ 1030"));
  // PC failures leave the field pending.
  EXPECT_EQ(bench.shown["TESTER_PC"], "---");
}

TEST_F(ProductionSequenceTest, ChecksOfOtherBlocksGiveTheirBits) {
  struct Tcase {
    int32_t step;
    uint32_t value;
    uint32_t error;
    const char* mask;
  };
  const Tcase cases[] = {
      {5002, 1u << 9, Tproduction_sequence::kErrorScr, "----------------------00--------"},
      {5030, 0, Tproduction_sequence::kErrorScr, "-------------------------1------"},
      {4130, 0, Tproduction_sequence::kErrorPulse, "-------------------------------1"},
      {6130, 1, Tproduction_sequence::kErrorMbusMaster, "------------------------------11"},
      {7150, 0, Tproduction_sequence::kErrorMbusSlave, "-----------------------------1--"},
      {7011, 0x80, Tproduction_sequence::kErrorMbusSlave, "------------------------0-------"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.step);
    Tlog_capture log;
    bench.reads = soundDevice();
    bench.reads[c.step] = c.value;
    const std::vector<int32_t> steps = run(1);
    EXPECT_EQ(test.error_word(), c.error);
    EXPECT_EQ(steps.back(), c.step);
    EXPECT_TRUE(log.has(std::string("MASK  => ") + c.mask));
  }
}

TEST_F(ProductionSequenceTest, TheMacWordsGiveTheEui) {
  run(1);
  const std::array<uint8_t, 8> expected = {0x70, 0xB3, 0xD5, 0xFF, 0xFE, 0xE7, 0x50, 0x01};
  EXPECT_EQ(test.eui(), expected);
  struct Tcase {
    int32_t step;
    uint32_t value;
  };
  for (const Tcase& c : {Tcase{2100, 0}, Tcase{2100, 0xFFFFFFFF}, Tcase{2110, 0}, Tcase{2110, 0xFFFFFFFF},
                         Tcase{2010, kSerial + 10}, Tcase{2150, 0}}) {
    SCOPED_TRACE(c.step);
    bench.reads = soundDevice();
    bench.reads[c.step] = c.value;
    const std::vector<int32_t> steps = run(1);
    EXPECT_EQ(test.error_word(), Tproduction_sequence::kErrorSnr);
    EXPECT_EQ(steps.back(), c.step);
  }
}

TEST_F(ProductionSequenceTest, TheKeyPageHoldsSerialAndKeyAndItsRecordTheSameKey) {
  Tlog_capture log;
  run(1);
  ASSERT_EQ(test.error_word(), 0u);
  // Value element 130 with the serial number, block element 14 with the 16
  // key bytes, the end marker.
  const std::vector<uint8_t>& page = bench.identity;
  ASSERT_EQ(page.size(), 5u + 18u + 1u);
  EXPECT_EQ(page[0], EE_STATION_ID);
  EXPECT_EQ((uint32_t{page[1]} << 24) | (uint32_t{page[2]} << 16) | (uint32_t{page[3]} << 8) | page[4], kSerial);
  EXPECT_EQ(page[5], EE_KEY);
  EXPECT_EQ(page[6], 16);
  EXPECT_TRUE(std::equal(test.key().begin(), test.key().end(), page.begin() + 7));
  EXPECT_EQ(page.back(), 0xFF);
  EXPECT_TRUE(log.has("Brisel_DUT_Write_secret_key @2120   SNR=90817267"));
  EXPECT_TRUE(log.has("--- transaction_create_SNR_MAC_KEY"));

  ASSERT_FALSE(test.key_record().empty());
  std::ifstream in(test.key_record());
  const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Tmy_string key;
  key.appendHex(test.key().data(), test.key().size());
  Tmy_string eui;
  eui.appendHex(test.eui().data(), test.eui().size());
  EXPECT_NE(record.find(std::string("\"KEY\":\"") + key.c_str() + "\""), std::string::npos) << record;
  EXPECT_NE(record.find(std::string("\"MAC\":\"") + eui.c_str() + "\""), std::string::npos) << record;
  EXPECT_NE(record.find("\"SNR\":\"90817267\""), std::string::npos) << record;

  // The next device gets a key of its own.
  const std::array<uint8_t, 16> first = test.key();
  run(1);
  EXPECT_NE(test.key(), first);
}

TEST_F(ProductionSequenceTest, TheReceiverReportCountsOnlyForTheDeviceUnderTest) {
  test.begin(kSerial);
  struct Tcase {
    const char* what;
    std::vector<uint8_t> data;
    bool heard;
  };
  std::vector<uint8_t> wrongRecord = rfReport(kSerial, 200);
  wrongRecord[1] = 0xC4;
  std::vector<uint8_t> wrongControl = rfReport(kSerial, 200);
  wrongControl[6] = 0x46;
  std::vector<uint8_t> notA = rfReport(kSerial, 200);
  notA[0] = 'B';
  const Tcase cases[] = {
      {"the DUT", rfReport(kSerial, 200), true},
      {"another serial number", rfReport(kSerial + 1, 200), false},
      {"another maker", rfReport(kSerial, 200, 0x1234), false},
      {"34 bytes after the A", rfReport(kSerial, 200, kWmbusOwnManufacturer, 34), false},
      {"another record", wrongRecord, false},
      {"another C-field", wrongControl, false},
      {"not a frame report", notA, false},
      {"nothing", {}, false},
  };
  for (const Tcase& c : cases) EXPECT_EQ(test.rf_spy_frame(c.data.data(), c.data.size()), c.heard) << c.what;
}

TEST_F(ProductionSequenceTest, TheRfLevelIsTruncatedAndAWeakFrameFailsAtOnce) {
  struct Tcase {
    uint8_t level;   // byte reported
    uint8_t percent;
    bool ok;
  };
  const Tcase cases[] = {{255, 100, true}, {179, 70, true}, {178, 69, false}, {0, 0, false}, {220, 86, true}};
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.level);
    bench.shown.clear();
    test.begin(kSerial);
    const std::vector<uint8_t> frame = rfReport(kSerial, c.level);
    ASSERT_TRUE(test.rf_spy_frame(frame.data(), frame.size()));
    test.rf_check();
    EXPECT_EQ(test.rf_level(), c.percent);
    EXPECT_TRUE(test.rf_frame_seen());
    EXPECT_EQ(test.rf_level_ok(), c.ok);
    EXPECT_EQ(test.error_word(), c.ok ? 0u : Tproduction_sequence::kErrorRf);
    EXPECT_EQ(bench.shown["TESTER_RF_RSSI"], std::to_string(c.percent) + " %");
    // The weak frame's failure is shown by the check itself: the chain is
    // left before the RF block's last step.
    if (!c.ok) {
      EXPECT_EQ(bench.shown["TESTER_RF"], "ERROR (<)");
    }
  }
}

TEST_F(ProductionSequenceTest, RfRepeatsTheRequestThreeTimesThenFails) {
  const std::vector<int32_t> steps = run(0, -1);
  EXPECT_EQ(test.error_word(), Tproduction_sequence::kErrorRf);
  EXPECT_EQ(std::count(bench.requests.begin(), bench.requests.end(), "dut_set 131 4"), 3);
  const std::vector<int32_t> rf(std::find(steps.begin(), steps.end(), 3000), steps.end());
  EXPECT_EQ(rf, (std::vector<int32_t>{3000, 3001, 3020, 3025, 3030, 3255}));
  EXPECT_EQ(bench.shown["TESTER_RF"], "ERROR (x)");
}

TEST_F(ProductionSequenceTest, TheResetStepsWaitForTheConsole) {
  test.set_sub_variant(0);
  test.begin(kSerial);
  // Steps 1 .. 10040 without the console speaking.
  std::vector<Tproduction_sequence::Twait_set> waits;
  while (test.step() != 10255 && test.error_word() == 0) {
    test.start_step();
    waits.push_back(test.wait_set());
    test.check_step();
  }
  EXPECT_EQ(test.error_word(), Tproduction_sequence::kErrorReset);
  EXPECT_EQ(bench.shown["TESTER_RESET"], "ERROR");
  // Power off, 2.5 s, power on awaiting the console, 12 s awaiting it, 50 ms.
  const std::vector<std::string> expected = {"bench_set 128 65536", "wait 2500", "bench_set 128 0", "wait 12000",
                                             "wait 50"};
  EXPECT_EQ(bench.requests, expected);
  // Steps 1, 10000, 10001, 10010, 10020, 10030, 10040.
  ASSERT_EQ(waits.size(), 7u);
  EXPECT_FALSE(waits[4].dut);
  EXPECT_TRUE(waits[4].console);
  EXPECT_FALSE(waits[5].dut);
  EXPECT_TRUE(waits[5].console);
  EXPECT_FALSE(waits[6].console);
  EXPECT_TRUE(waits[6].dut);
}

TEST_F(ProductionSequenceTest, TheFinalResultWritesTheActionRecordOfTheProduct) {
  struct Tcase {
    int subVariant;
    uint32_t faultStep;  // 0: none
    const char* object;  // null: no record
    const char* line;
  };
  const Tcase cases[] = {
      {1, 0, "op_900001_a", "Done with no error"},
      {4, 0, "op_900004_a", "Done with no error"},
      {5, 2100, "op_900005_a", "Done with error 0x4"},
      {0, 0, nullptr, "Done with no error"},
      {0, 2100, nullptr, "Done with error 0x4"},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.subVariant);
    bench.reads = soundDevice();
    if (c.faultStep != 0) bench.reads[static_cast<int32_t>(c.faultStep)] = 0;
    bench.results.clear();
    run(c.subVariant);
    test.finish();
    EXPECT_EQ(test.final_line(), c.line);
    ASSERT_EQ(bench.results.size(), 2u);
    EXPECT_EQ(bench.results[0], std::make_pair(0, kSerial));
    EXPECT_EQ(bench.results[1], std::make_pair(c.faultStep == 0 ? 1 : -1, kSerial));
    if (c.object == nullptr) {
      EXPECT_TRUE(test.action_record().empty());
      continue;
    }
    ASSERT_FALSE(test.action_record().empty());
    std::ifstream in(test.action_record());
    const std::string record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(record.find(std::string("\"object\":\"") + c.object + "\""), std::string::npos) << record;
    EXPECT_NE(record.find(c.faultStep == 0 ? "\"result\":\"pass\",\"comment\":\"\""
                                           : "\"result\":\"fail\",\"comment\":\"Done with error 0x4\""),
              std::string::npos)
        << record;
  }
  EXPECT_EQ(bench.nextDevices, 5);
}

TEST_F(ProductionSequenceTest, ARefusedRequestIsReportedAsSuch) {
  test.begin(kSerial);
  test.start_step();  // step 1
  test.check_step();
  test.start_step();  // 10000
  test.check_step();
  bench.refuse = true;
  EXPECT_EQ(test.start_step(), Tproduction_sequence::Tstart::kRefused);
}

}  // namespace
