// lumeda-cli check, and the same warnings from encode and eeprom-write,
// run as processes the way a technician runs them.
#include "app/Cli_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/Cli_test_run.h"

namespace {

namespace fs = std::filesystem;

// The source tree's files.
std::string sourcePath(const char* relative) {
  // Resolves against the directory above app/, taken from this file's compile-time path.
  return (fs::path(__FILE__).parent_path().parent_path() / relative).string();
}

class CliCheckTest : public Tcli_run_test {
 protected:
  CliCheckTest() : Tcli_run_test("cli_check") {}
};

// The fixture document (also a seed of the configurer's fuzz corpus): one
// value of each kind the configurer changes or drops, on lines of their own.
std::string badValues() { return sourcePath("fuzz/corpus/eeprom_configurer/seed_bad_values.xml"); }

// What the configurer does with each of them, as check prints it.
std::vector<std::string> expectedWarnings(const std::string& file) {
  // Each expected line is this prefix, the document line and the message, in document order; the
  // 16 entries match the summary count below.
  const std::string at = "WARNING : " + file + ":";
  return {
      at + "5: ACQ_INTERVAL0 value=\"15min\": not a number, the element is left out",
      at + "6: SYSCTRL acq_enabled=\"yes\": unknown keyword, taken as off",
      at + "6: SYSCTRL time_zone=\"300\": outside -128..255: only its low 8 bits are stored",
      at + "7: FROBNICATE: unknown element, left out",
      at + "10: HTTP_HOST port=\"8080\": outside 0..255: only its low 8 bits are stored",
      at + "11: COM_CONFIG option_radio_control=\"LRW13\": unknown keyword, no radio control is stored",
      at + "12: RADIO_CONFIG nwkSkey_hex=\"2B7E1516\": 4 bytes where 16 are expected: the missing ones are 0",
      at + "12: RADIO_CONFIG appSkey_hex=\"00010203x0405060708090A0B0C0D0E0F\": holds characters that are not hex "
           "digits: they are skipped",
      at + "13: PIN_CODE: the station's PIN has 6 characters: only the first 4 are stored",
      at + "16: COM_KEY value_hex=\"0011223344556677\": 8 bytes where 16 are expected: the missing ones are 0",
      at + "20: WAIT timeout=\"40\": outside 0..31: only its low 5 bits are stored",
      at + "21: ACQ32: not an operation of the legacy set of this station, left out",
      at + "21: ACQ32: refused: the 2 operations after it are left out",
      at + "27: OBIS_ITEM code=\"1.8.0.1.2\": 5 numbers: only the first 4 are stored",
      at + "28: CONFIGURATION: unknown element, left out",
      at + "30: CONFIGURATION value=\"9\": outside 0..7, the block is left out",
  };
}

TEST_F(CliCheckTest, CheckListsEveryValueTheConfigurerWouldChangeOrDropWithItsLine) {
  const std::string file = badValues();
  // Without --station every station of the fixture is checked, and it holds only station 7.
  const Trun r = run({"check", file});
  // Exit 2 comes from the warnings; stderr is printed if the code differs.
  EXPECT_EQ(r.code, 2) << r.err;
  std::vector<std::string> expected = expectedWarnings(file);
  expected.push_back("station 7: 16 warnings");
  EXPECT_EQ(lines(r.out), expected);
  // The only stderr line is cli_check's total of 16 values.
  EXPECT_EQ(lines(r.err), std::vector<std::string>{"lumeda-cli check: \"" + file +
                                                   "\": 16 values would be changed or dropped"});

  // The station asked for, or a station that is not there.
  const Trun one = run({"check", file, "--station", "7"});
  // Choosing the one station the document holds gives the same stdout as checking all of them.
  EXPECT_EQ(one.code, 2);
  EXPECT_EQ(one.out, r.out);
  const Trun missing = run({"check", file, "--station", "8"});
  EXPECT_EQ(missing.code, 2);
  // A missing station fails before anything is encoded, so nothing reaches stdout.
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(lines(missing.err),
            std::vector<std::string>{"lumeda-cli check: no station with id 8 in \"" + file + "\" (its stations: 7)"});
}

TEST_F(CliCheckTest, CleanDocumentsPassAndUnusableOnesAreNamed) {
  const std::string examples = sourcePath("examples/setup.xml");
  // Three stations without warnings give exit 0 and one summary line each, in document order, with
  // nothing on stderr.
  const Trun clean = run({"check", examples});
  EXPECT_EQ(clean.code, 0) << clean.err;
  EXPECT_EQ(lines(clean.out),
            (std::vector<std::string>{"station 1021: 0 warnings", "station 2040: 0 warnings", "station 3105: 0 warnings"}));
  EXPECT_EQ(clean.err, "");

  // STATION is never closed, so the parser fails; its own line and message follow the path in the
  // error.
  const std::string broken = write("broken.xml", "<SETUP>\n<STATIONS>\n<STATION id=\"1\">\n</STATIONS>\n</SETUP>\n");
  // A SETUP without stations parses but ends in the "no station" error.
  const std::string empty = write("empty.xml", "<SETUP/>\n");
  struct Tcase {
    std::vector<std::string> args;
    std::string error;
  };
  // One case for each error path of cli_check: usage, parse error, unreadable file, no station, a
  // non-numeric --station and an unknown option.
  const Tcase cases[] = {
      {{"check"}, "lumeda-cli check: usage: check SETUP.xml [--station ID]"},
      {{"check", broken}, "lumeda-cli check: \"" + broken + "\": line 3: end tag does not match (XMLElement name=STATION)"},
      {{"check", folder + "/missing.xml"},
       "lumeda-cli check: \"" + folder + "/missing.xml\": cannot be read: No such file or directory"},
      {{"check", empty}, "lumeda-cli check: no station in \"" + empty + "\""},
      {{"check", examples, "--station", "x"}, "lumeda-cli check: --station takes a station id, got \"x\""},
      {{"check", examples, "--bogus"}, "lumeda-cli check: unknown option --bogus"},
  };
  // Every failure must give exit 2, an empty stdout and exactly one stderr line.
  for (const Tcase& c : cases) {
    // Labels any failing assertion with the case's expected message.
    SCOPED_TRACE(c.error);
    const Trun r = run(c.args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(lines(r.err), std::vector<std::string>{c.error});
  }
}

// encode and eeprom-write print the same warnings; --strict refuses to
// write anything when there are any.
TEST_F(CliCheckTest, EncodeAndEepromWriteShowTheWarningsAndStrictRefusesToWrite) {
  const std::string file = badValues();
  const std::vector<std::string> warnings = expectedWarnings(file);

  const std::string image = folder + "/image.bin";
  // encode with --strict must refuse before writing: no image file, the same 16 warnings in its
  // combined output, and one refusal line.
  const Trun strict = run({"encode", file, "--strict", "-o", image});
  EXPECT_EQ(strict.code, 2);
  EXPECT_FALSE(fs::exists(image)) << "nothing is written";
  EXPECT_EQ(linesStarting(strict.all(), "WARNING : "), warnings);
  EXPECT_EQ(linesStarting(strict.err, "lumeda-cli "),
            std::vector<std::string>{"lumeda-cli encode: refused (--strict): 16 values of station 7 would be changed "
                                     "or dropped"});
  // When the command is refused, no dump is printed either.
  EXPECT_EQ(strict.all().find("EEPROM dump"), std::string::npos);

  // Without --strict the image is built as specified, and the encoder's
  // errors give exit 1 as before.
  const Trun plain = run({"encode", file, "-o", image});
  // Without --strict the warnings are still shown and the image is written, while the encoder's
  // own errors give exit 1.
  EXPECT_EQ(plain.code, 1);
  EXPECT_TRUE(fs::exists(image));
  EXPECT_EQ(linesStarting(plain.all(), "WARNING : "), warnings);

  // eeprom-write refuses in its prepare step, before the simulated probe is built or the link
  // opened, so no connect line is logged.
  const Trun write = run({"eeprom-write", file, "--strict", "--simulate"});
  EXPECT_EQ(write.code, 2);
  EXPECT_EQ(linesStarting(write.all(), "WARNING : "), warnings);
  EXPECT_EQ(linesStarting(write.err, "lumeda-cli "),
            std::vector<std::string>{"lumeda-cli eeprom-write: refused (--strict): 16 values of station 7 would be "
                                     "changed or dropped"});
  EXPECT_EQ(write.all().find("Starting to connect"), std::string::npos) << "nothing is connected";

  // A clean document is written with --strict.
  const Trun clean = run({"eeprom-write", sourcePath("examples/dav_lora_setup.xml"), "--strict", "--simulate"});
  // This example document has no warnings, so --strict lets the upload run and the simulated
  // probe's read-back verifies it.
  EXPECT_EQ(clean.code, 0) << clean.all();
  EXPECT_TRUE(linesStarting(clean.all(), "WARNING : ").empty());
  EXPECT_NE(clean.all().find("SUCCESS : EEPROM Verification ok"), std::string::npos) << clean.all();
}

// A document of several stations names the one to write; a single one needs
// no --station.
TEST_F(CliCheckTest, EepromWriteOfSeveralStationsNeedsTheStation) {
  const std::string examples = sourcePath("examples/setup.xml");
  // Three stations without --station are refused in prepare with their ids listed, before anything
  // connects.
  const Trun ambiguous = run({"eeprom-write", examples, "--simulate"});
  EXPECT_EQ(ambiguous.code, 2);
  EXPECT_EQ(linesStarting(ambiguous.err, "lumeda-cli "),
            std::vector<std::string>{"lumeda-cli eeprom-write: \"" + examples +
                                     "\" holds 3 stations (1021, 2040, 3105): choose one with --station ID"});
  EXPECT_EQ(ambiguous.all().find("Starting to connect"), std::string::npos);

  // With --station the chosen station's configuration is logged and written to the simulated
  // probe.
  const Trun chosen = run({"eeprom-write", examples, "--station", "3105", "--simulate"});
  EXPECT_EQ(chosen.code, 0) << chosen.all();
  EXPECT_NE(chosen.all().find("INFO  : configuration of station 3105"), std::string::npos) << chosen.all();

  // An id that is not in the document is refused, with the ids the document holds.
  const Trun missing = run({"eeprom-write", examples, "--station", "9", "--simulate"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(linesStarting(missing.err, "lumeda-cli "),
            std::vector<std::string>{"lumeda-cli eeprom-write: no station with id 9 in \"" + examples +
                                     "\" (its stations: 1021, 2040, 3105)"});
}

}  // namespace
