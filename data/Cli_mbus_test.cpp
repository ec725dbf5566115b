/*
 * Checks which hex text forms the parser accepts and the bytes they yield. It then runs the mbus
 * and wmbus commands on sample frames and telegrams and checks their exit codes. On success, an
 * expected piece of the output must appear; on failure, stdout must be empty with exactly one
 * error line.
 */
#include "data/Cli_mbus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Tcommand_output {
  int code;
  std::string out;
  std::string err;
};

// Runs a command on the given arguments and returns its exit code together with everything it
// printed.
Tcommand_output run(int (*command)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  // args is a copy, so the pointers stay valid and writable during the call.
  for (std::string& a : args) argv.push_back(a.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Tcommand_output r;
  r.code = command(static_cast<int>(argv.size()), argv.data());
  r.out = testing::internal::GetCapturedStdout();
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

TEST(CliMbus, HexTextForms) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::vector<uint8_t> bytes;
  };
  // Mixed case and tab, line feed and carriage return separators are accepted. An empty argument
  // list, blanks only, an odd word, a non-hex digit, a comma and a 0x prefix are all refused.
  const Case cases[] = {
      {{"68 03 03 68"}, true, {0x68, 0x03, 0x03, 0x68}},
      {{"6803", "0368"}, true, {0x68, 0x03, 0x03, 0x68}},
      {{"  ab\tCD\n"}, true, {0xAB, 0xCD}},
      {{}, false, {}},
      {{"   "}, false, {}},
      {{"D 04 04"}, false, {}},      // a lone digit
      {{"68 0G"}, false, {}},        // not a hex digit
      {{"68,03"}, false, {}},        // separators other than blanks
      {{"0x68"}, false, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_EQ(c.ok, cli_parse_hex(static_cast<int>(argv.size()), argv.data(), bytes, error))
        << (c.args.empty() ? "" : c.args[0]);
    if (c.ok) {
      EXPECT_EQ(c.bytes, bytes);
    } else {
      EXPECT_FALSE(error.empty());
      // An error must stay on one line.
      EXPECT_EQ(std::string::npos, error.find('\n'));
    }
  }
}

TEST(CliMbus, Commands) {
  struct Case {
    int (*command)(int, char**);
    std::vector<std::string> args;
    int code;
    const char* out_contains;  // on success
  };
  // On success only a piece of the output is checked. The successful wmbus case spans two
  // arguments and ends with a byte after the telegram, which the summary reports as RSSI.
  const Case cases[] = {
      {cli_mbus, {"68 09 09 68 08 05 72 78 56 34 12", "2E 2D 01 07 55 00 00 00 16"}, 2, nullptr},  // header cut
      {cli_mbus,
       {"68 15 15 68 08 05 72 78 56 34 12 2E 2D 01 07 55 00 00 00 0C 78 21 43 65 87 00 16"},
       0,
       "SNR=87654321} \" \n"},
      {cli_mbus, {"10 5B FE 59 16"}, 2, nullptr},  // a short frame
      {cli_mbus, {"68 1"}, 2, nullptr},
      {cli_mbus, {}, 2, nullptr},
      {cli_wmbus, {"14 44 E6 1E 78 56 34 12 01 07 00 00 7A", "00 00 00 00 00 00 00 00 00 00 00 00 FF"}, 0,
       " manuf=\"DAV\" SNR=\"12345678\" OMS=\"true\"   RSSI=\"100%\"\n"},
      {cli_wmbus, {"19 44 E6 1E 78 56 34 12 01 07 00 00"}, 2, nullptr},  // no CI
      {cli_wmbus, {"zz"}, 2, nullptr},
  };
  for (const Case& c : cases) {
    const Tcommand_output r = run(c.command, c.args);
    EXPECT_EQ(c.code, r.code) << (c.args.empty() ? "" : c.args[0]);
    if (c.code == 0) {
      EXPECT_TRUE(r.err.empty());
      EXPECT_NE(std::string::npos, r.out.find(c.out_contains)) << r.out;
    } else {
      // A refused input prints nothing on stdout.
      EXPECT_TRUE(r.out.empty());
      ASSERT_FALSE(r.err.empty());
      EXPECT_EQ(r.err.size() - 1, r.err.find('\n')) << r.err;  // exactly one line
    }
  }
}

}  // namespace
