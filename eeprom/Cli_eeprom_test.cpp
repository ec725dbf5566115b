/*
 * Runs the encode and render commands end to end on files in a scratch folder, capturing their
 * stdout and stderr. The tests encode a station and check its dump and image bytes, render that
 * image back, and render a hand-built image with an unknown element and encode it again. They also
 * check the exit codes of bad input. SetUp makes each test's folder, and TearDown removes it with
 * every file named through path().
 */
#include "eeprom/Cli_eeprom.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/My_string.h"
#include "eeprom/Eeprom_format.h"

namespace {

// A scratch folder for the files of one test.
class CliEeprom : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "cli_eeprom_XXXXXX";
    // mkdtemp replaces the XXXXXX in place and creates the folder, so pattern then holds its
    // unique name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // Files go first, since a folder can only be removed once it is empty.
    for (const std::string& file : files_) std::remove(file.c_str());
    std::remove(folder_.c_str());
  }

  std::string path(const char* name) {
    // Every path is registered for removal, whether or not the test ever creates the file.
    files_.push_back(folder_ + "/" + name);
    return files_.back();
  }

  std::string write(const char* name, const std::string& content) {
    const std::string p = path(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return p;
  }

  // Runs a command with the arguments; its stdout goes to `out`.
  static int run(int (*command)(int, char**), std::vector<std::string> args, std::string& out) {
    std::vector<char*> argv;
    // argv is built like main's: pointers into the by-value args, which outlive the call, and a
    // final null.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::testing::internal::CaptureStdout();
    const int code = command(static_cast<int>(args.size()), argv.data());
    out = ::testing::internal::GetCapturedStdout();
    return code;
  }
  // The same, with its stderr in `err`.
  static int run(int (*command)(int, char**), std::vector<std::string> args, std::string& out, std::string& err) {
    ::testing::internal::CaptureStderr();
    // The stdout capture runs inside the stderr capture, so both streams of one call are kept.
    const int code = run(command, std::move(args), out);
    err = ::testing::internal::GetCapturedStderr();
    return code;
  }

  std::string folder_;              // the scratch folder
  std::vector<std::string> files_;  // files to remove afterwards
};

// Two STATIONS elements: encode searches only the later one, so station 12 is the default and
// station 1 is never chosen.
const char kSetup[] =
    "<SETUP>\n"
    "  <STATIONS><STATION id='1'><CONFIGURATION value='0'><GSM_STEP value='9'/></CONFIGURATION></STATION>"
    "</STATIONS>\n"
    "  <STATIONS>\n"
    "    <STATION id='12' version='QDLG32' pin='4321'>\n"
    "      <CONFIGURATION value='0'><ACQ_INTERVAL value='900'/></CONFIGURATION>\n"
    "      <CONFIGURATION value='1'><ACQUISITION_SEQUENCE><TIMEOUT value='3'/></ACQUISITION_SEQUENCE>"
    "</CONFIGURATION>\n"
    "      <CONFIGURATION value='6'><PIN_CODE/><HTTP_HOST port='80' host='h.io'/></CONFIGURATION>\n"
    "      <CONFIGURATION value='7'><STATION_ID/></CONFIGURATION>\n"
    "    </STATION>\n"
    "    <STATION id='13'>\n"
    "      <CONFIGURATION value='1'><ACQUISITION_SEQUENCE><TIMEOUT value='3'/></ACQUISITION_SEQUENCE>"
    "</CONFIGURATION>\n"
    "    </STATION>\n"
    "  </STATIONS>\n"
    "</SETUP>\n";

TEST_F(CliEeprom, EncodeBuildsTheFirstStationAndWritesTheImage) {
  const std::string setup = write("setup.xml", kSetup);
  const std::string image = path("image.bin");
  std::string out;
  std::string err;
  ASSERT_EQ(run(cli_encode, {setup, "-o", image}, out, err), 0) << out << err;
  // The page dump is the result; the encoder's lines are the trace.
  EXPECT_EQ(out.rfind("EEPROM dump - Page 0 : 6 bytes --------\n85 00 00 03 84 FF ", 0), 0u) << out;
  // Station 12's version is QDLG32, and the only trace line expected announces the 32-bit set.
  EXPECT_EQ(err, "INFO  : version 32\n");
  // The empty STATION_ID stores the station id: 12 is 00 00 00 0C.
  EXPECT_NE(out.find("EEPROM dump - Page 7 : 6 bytes --------\n82 00 00 00 0C FF "), std::string::npos);
  // The empty PIN_CODE of page 6 stores the station's pin "4321" as ASCII bytes 34 33 32 31.
  EXPECT_NE(out.find("83 34 33 32 31 7C"), std::string::npos);  // PIN from the station

  Tmy_string bytes;
  ASSERT_FALSE(bytes.loadFile(image.c_str()));
  ASSERT_EQ(bytes.length(), EEPROM_IMAGE_SIZE);
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  EXPECT_EQ(b[0], 0x85);
  EXPECT_EQ(b[256], EE_SEQUENCE_0);
  EXPECT_EQ(b[7 * 256 + 4], 12);
  EXPECT_EQ(b[2 * 256], 0xFF);

  // The image renders back.
  ASSERT_EQ(run(cli_render, {image}, out), 0);
  EXPECT_EQ(out.rfind("<?xml version='1.0' encoding='utf-8' ?>\n<SETUP>\n", 0), 0u);
  EXPECT_NE(out.find("\t\t\t\t <ACQ_INTERVAL0     value=\"900\"/>\n"), std::string::npos);
  EXPECT_NE(out.find("\t\t\t\t\t <TIMEOUT  value=\"3\" /> \n"), std::string::npos);
  EXPECT_NE(out.find("<HTTP_HOST host=\"h.io\" port=\"80\"/>\n"), std::string::npos);
}

TEST_F(CliEeprom, EncodeChoosesAStationAndReportsConfigurationErrors) {
  const std::string setup = write("setup.xml", kSetup);
  std::string out;
  std::string err;
  // Station 13 has the legacy sequence set: TIMEOUT is refused there.
  EXPECT_EQ(run(cli_encode, {"--station", "13", setup}, out, err), 1);
  EXPECT_EQ(err.rfind("ERROR : Teeprom_configurer, unknown element \"TIMEOUT\"\n"
                      "ERROR : Erreur lors de la lecture du fichier de configuration \n",
                      0),
            0u)
      << err;
  // Page 1 holds the sequence's code, its length 1, the sequence's closing 0 and the end marker.
  EXPECT_EQ(out.rfind("EEPROM dump - Page 0 : 0 bytes --------\n"
                      "EEPROM dump - Page 1 : 4 bytes --------\n08 01 00 FF ",
                      0),
            0u)
      << out;
  // Station 14 is not in the file: exit 2 before anything reaches stdout.
  EXPECT_EQ(run(cli_encode, {setup, "--station", "14"}, out), 2);
  EXPECT_EQ(out, "");
}

// The rendered document on stdout encodes back to the image; what it cannot
// show is reported on stderr.
TEST_F(CliEeprom, RenderedDocumentEncodesBackAndUnknownElementsAreReported) {
  std::string bytes(EEPROM_IMAGE_SIZE, '\xFF');
  // Page 0 holds a value element (code and 900 as four bytes). At offset 5 comes an element of
  // code 6 with length 2 and data AA BB, then another value element at offset 9, then the end
  // marker.
  const std::string page0("\x85\x00\x00\x03\x84\x06\x02\xAA\xBB\x83\xE9\x00\x00\x00\xFF", 15);
  bytes.replace(0, page0.size(), page0);
  const std::string image = write("device.bin", bytes);
  std::string out;
  std::string err;
  ASSERT_EQ(run(cli_render, {image}, out, err), 0);
  EXPECT_EQ(err,
            "WARNING : EEPROM page 0, offset 5: unknown element code 6 (0x06) is not shown; writing the document "
            "back leaves it out\n");
  EXPECT_EQ(out.rfind("<?xml version='1.0' encoding='utf-8' ?>\n<SETUP>\n", 0), 0u);
  EXPECT_EQ(out.find("WARNING"), std::string::npos);

  const std::string document = write("device.xml", out);
  const std::string again = path("again.bin");
  ASSERT_EQ(run(cli_encode, {document, "-o", again}, out), 0) << out;
  Tmy_string encoded;
  ASSERT_FALSE(encoded.loadFile(again.c_str()));
  ASSERT_EQ(encoded.length(), EEPROM_IMAGE_SIZE);
  // The re-encoded page keeps both value elements and the end marker, 11 bytes, and leaves out the
  // 4 bytes of code 6.
  EXPECT_EQ(std::string(encoded.data(), 11), std::string("\x85\x00\x00\x03\x84\x83\xE9\x00\x00\x00\xFF", 11));
}

TEST_F(CliEeprom, BadInputGivesTwo) {
  const std::string setup = write("setup.xml", kSetup);
  const std::string broken = write("broken.xml", "<SETUP><STATIONS>");
  const std::string empty = write("empty.xml", "<SETUP/>");
  const std::string shortImage = write("short.bin", std::string(2047, '\xFF'));
  std::string out;
  EXPECT_EQ(run(cli_encode, {}, out), 2);
  EXPECT_EQ(run(cli_encode, {setup, "--bogus"}, out), 2);
  EXPECT_EQ(run(cli_encode, {setup, "--station", "x"}, out), 2);
  EXPECT_EQ(run(cli_encode, {broken}, out), 2);
  EXPECT_EQ(run(cli_encode, {empty}, out), 2);
  EXPECT_EQ(run(cli_encode, {folder_ + "/missing.xml"}, out), 2);
  // An unwritable output path after a successful encoding gives 1, not 2.
  EXPECT_EQ(run(cli_encode, {setup, "-o", folder_ + "/no/such/folder.bin"}, out), 1);
  EXPECT_EQ(run(cli_render, {}, out), 2);
  EXPECT_EQ(run(cli_render, {shortImage}, out), 2);
  EXPECT_EQ(run(cli_render, {folder_ + "/missing.bin"}, out), 2);
  // out holds only the stdout of the last run, the one on the missing image.
  EXPECT_EQ(out, "");
}

}  // namespace
