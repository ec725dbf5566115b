// lumeda-cli production-test run as a process: its arguments, a refused
// serial number, a test against the substitute bench inside the cli (pass,
// fail, no verdict), and one against lumeda-devsim's bench on
// pseudo-terminals named by a bench settings file.
#include "app/Cli_production.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/Cli_test_run.h"

namespace {

namespace fs = std::filesystem;

// Runs the built lumeda-cli as a child process, with the base class's working folder.
class CliProductionTest : public Tcli_run_test {
 protected:
  CliProductionTest() : Tcli_run_test("cli_production") {}

  // Runs lumeda-cli production-test with `args`.
  Trun run(const std::vector<std::string>& args) {
    // The command name goes first; the given arguments follow it.
    std::vector<std::string> all{"production-test"};
    all.insert(all.end(), args.begin(), args.end());
    return Tcli_run_test::run(all);
  }

  // The transaction records written under the folder.
  size_t records(const std::string& type) const {
    // Counts files, not occurrences: a file holding the type twice counts once.
    size_t n = 0;
    // No folder means no run wrote records, so the count is 0.
    if (!fs::exists(folder + "/tr")) return 0;
    for (const auto& e : fs::recursive_directory_iterator(folder + "/tr")) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The match includes the quotes, so a longer type name that merely contains the type does
      // not count.
      if (text.find("\"" + type + "\"") != std::string::npos) ++n;
    }
    return n;
  }

  // The whole suite fails at once if the binary is missing, instead of each test failing on its
  // own.
  static void SetUpTestSuite() { ASSERT_TRUE(fs::exists(cliPath())) << "build lumeda-cli first: " << cliPath(); }
};

TEST_F(CliProductionTest, BadArgumentsAreRefusedWithOneLine) {
  struct Tcase {
    std::vector<std::string> args;
    const char* error;
  };
  // Each message is matched as a substring, so a long message is given only by its start: the
  // fault list stops after "no-console, ".
  const Tcase cases[] = {
      {{}, "missing SERIAL"},
      {{"90817267x", "--simulate"}, "SERIAL must be a decimal serial number"},
      {{"0", "--simulate"}, "SERIAL 0 is no device's serial number"},
      {{"90817267"}, "no port for --dut"},
      {{"90817267", "--dut", "d", "--board", "b", "--meter", "m"}, "no port for --receiver"},
      {{"90817267", "--simulate", "--fault", "sparks"}, "unknown fault \"sparks\" (one of no-console, "},
      {{"90817267", "--dut", "d", "--board", "b", "--meter", "m", "--receiver", "r", "--fault", "scr"},
       "--fault needs --simulate"},
      {{"90817267", "--simulate", "--sub-variant", "one"}, "--sub-variant takes a product number"},
      {{"90817267", "--simulate", "--bogus"}, "unknown option --bogus"},
      {{"90817267", "--simulate", "--dut"}, "option --dut needs a value"},
      {{"90817267", "--bench-settings", "missing.xml"}, "unable to read the bench settings \"missing.xml\""},
      {{"90817267", "90817267", "--simulate"}, "unexpected argument \"90817267\""},
      // A port name that is neither a COM name nor a path, nor an adapter's
      // serial number.
      {{"90817267", "--dut", "NOPE1234", "--board", "/dev/b", "--meter", "/dev/m", "--receiver", "/dev/r"},
       "--dut: no port \"NOPE1234\""},
  };
  for (const Tcase& c : cases) {
    const Trun r = run(c.args);
    SCOPED_TRACE(c.error);
    // Every argument error exits 2.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(std::string("lumeda-cli production-test: ") + c.error), std::string::npos) << r.err;
    // No "connected to the" line means no link was opened.
    EXPECT_EQ(r.err.find("connected to the"), std::string::npos);
  }
  // --help exits 0 and prints the usage on stdout.
  const Trun help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("usage: lumeda-cli production-test SERIAL"), std::string::npos);
}

TEST_F(CliProductionTest, AWrongCheckDigitIsRefusedBeforeTheBenchIsOpened) {
  // A serial differing from the accepted 90817267 only in its last digit.
  const Trun r = run({"90817268", "--simulate"});
  EXPECT_EQ(r.code, 2);
  EXPECT_TRUE(hasLine(r.err, "ERROR : Serial Number error (CS)")) << r.err;
  // Neither line appears, which shows the refusal came before the bench was opened.
  EXPECT_EQ(r.err.find("connected to the"), std::string::npos);
  EXPECT_EQ(r.err.find("Brisel set"), std::string::npos);
}

TEST_F(CliProductionTest, TheSubstituteBenchGivesTheVerdictFieldsAndExitCode) {
  struct Tcase {
    std::vector<std::string> options;
    int code;
    const char* last;  // the last line
    const char* field;  // one field line
    size_t actions;    // action records
  };
  // Sub-variant 0 leaves TESTER_MBUS_SLAVE empty and writes no action record, while sub-variant 1
  // writes one. Faults give a nonzero error word and exit code 1, and dut-silent ends without a
  // verdict yet still prints all the field lines.
  const Tcase cases[] = {
      {{"--sub-variant", "1"}, 0, "Done with no error", "TESTER_MBUS_SLAVE = OK", 1},
      {{}, 0, "Done with no error", "TESTER_MBUS_SLAVE = ", 0},
      {{"--sub-variant", "1", "--fault", "scr"}, 1, "Done with error 0x1388", "TESTER_SCR = ---", 1},
      {{"--fault", "weak-radio", "--fault", "vdd"}, 1, "Done with error 0x200", "TESTER_POWER_VDD = 3.15 V", 0},
      {{"--sub-variant", "2", "--fault", "dut-silent"}, 1, "ERROR : the test ended without a verdict",
       "TESTER_CONSO = ---", 0},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.last);
    // Cleared for each case, so the record count belongs to this run alone.
    fs::remove_all(folder + "/tr");
    std::vector<std::string> args{"90817267", "--simulate", "--transactions", folder + "/tr"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Trun r = run(args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    // Only the results on stdout: the fields and the final line.
    const std::vector<std::string> out = lines(r.out);
    // 15 field lines plus the final line, with nothing else on stdout.
    ASSERT_EQ(out.size(), 16u) << r.out;
    EXPECT_EQ(out.back(), c.last);
    // Every field, in display order, just before the last line.
    const char* fields[] = {"TESTER_RESET",       "TESTER_PC",         "TESTER_WAIT",        "TESTER_CONSO",
                            "TESTER_CONSO_VALUE", "TESTER_SNR",        "TESTER_SCR",         "TESTER_PULSE",
                            "TESTER_MBUS_SLAVE",  "TESTER_MBUS_MASTER", "TESTER_POWER",      "TESTER_POWER_VDD",
                            "TESTER_POWER_VBAT",  "TESTER_RF",         "TESTER_RF_RSSI"};
    for (size_t i = 0; i < std::size(fields); ++i) {
      // rfind at position 0 is a prefix test: the field name followed by " = ".
      EXPECT_EQ(out[out.size() - 16 + i].rfind(std::string(fields[i]) + " = ", 0), 0u) << out[out.size() - 16 + i];
    }
    EXPECT_TRUE(hasLine(r.out, c.field)) << r.out;
    EXPECT_EQ(records("device_SNR_action"), c.actions);
  }
}

TEST_F(CliProductionTest, QuietLeavesTheResultsAlone) {
  const Trun r = run({"90817267", "--simulate", "--quiet", "--sub-variant", "1", "--transactions", folder + "/tr"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  // With --quiet, a passing run writes nothing at all on stderr.
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> out = lines(r.out);
  // --quiet leaves stdout unchanged: still 16 lines.
  ASSERT_EQ(out.size(), 16u) << r.out;
  EXPECT_EQ(out.back(), "Done with no error");
}

// The bench of lumeda-devsim on pseudo-terminals, named to the cli by a
// bench settings file: both programs with their own threads, in real time.
TEST_F(CliProductionTest, ARunOverPseudoTerminalsFromABenchSettingsFile) {
  Tchild devsim(LUMEDA_DEVSIM, {"bench"}, folder, "devsim");
  ASSERT_TRUE(devsim.started());
  // Waits up to 10 s; the port lines are then read from everything printed so far.
  ASSERT_TRUE(devsim.waitForOutput("\nfaults: ", 10000)) << devsim.output() << devsim.errors();
  std::string ports[4];
  const char* labels[] = {"bench DUT on ", "bench board on ", "bench multimeter on ", "bench RF receiver on "};
  for (const std::string& line : lines(devsim.output())) {
    for (size_t i = 0; i < 4; ++i) {
      // The text after the label is the port name.
      if (line.rfind(labels[i], 0) == 0) ports[i] = line.substr(std::string(labels[i]).size());
    }
  }
  for (const std::string& p : ports) ASSERT_FALSE(p.empty()) << devsim.output();
  const std::string settings = folder + "/bench_settings.xml";
  // The ports go in through the bench settings file, not through options, so this run resolves its
  // ports from the file.
  std::ofstream(settings) << "<BENCH>\n"
                          << "  <DUT_PORT value=\"" << ports[0] << "\"/>\n"
                          << "  <BRISEL_PORT value=\"" << ports[1] << "\"/>\n"
                          << "  <METER_PORT value=\"" << ports[2] << "\"/>\n"
                          << "  <RECEIVER_PORT value=\"" << ports[3] << "\"/>\n"
                          << "</BENCH>\n";
  // Without --simulate, the run uses the POSIX loop and the enumerator against devsim's
  // pseudo-terminals.
  const Trun r = run({"90817267", "--bench-settings", settings, "--transactions", folder + "/tr"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(lines(r.out).back(), "Done with no error") << r.out;
  EXPECT_TRUE(hasLine(r.err, "INFO  : OK , connected to the SPY RF")) << r.err;
  EXPECT_TRUE(hasLine(r.out, "TESTER_RF = OK")) << r.out;
  // Here the record checked is of type device_SNR_MAC_KEY, not the action record checked in the
  // substitute bench cases.
  EXPECT_EQ(records("device_SNR_MAC_KEY"), 1u);
}

}  // namespace
