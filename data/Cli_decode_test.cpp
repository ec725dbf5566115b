#include "data/Cli_decode.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Lib_time.h"
#include "core/Xml_check.h"
#include "sim/Flash_generator.h"

namespace {

namespace fs = std::filesystem;

class TcliFolder {
 public:
  TcliFolder() {
    char pattern[] = "/tmp/lumeda_cli_XXXXXX";
    const char* made = mkdtemp(pattern);
    path = made ? made : "";
  }
  ~TcliFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string p = path + "/" + name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string path;
};

// Runs a command function with the given arguments; returns its exit code
// and stores what it printed on stdout and stderr.
int run(int (*command)(int, char**), std::vector<std::string> args, std::string* out = nullptr,
        std::string* err = nullptr) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = command(static_cast<int>(args.size()), argv.data());
  const std::string o = testing::internal::GetCapturedStdout();
  const std::string e = testing::internal::GetCapturedStderr();
  if (out) *out = o;
  if (err) *err = e;
  return code;
}

std::string downloadText(const Tflash_bytes& flash) {
  const Tflash_bytes file = downloadFile(1551441600, 12, 0, flash);
  return std::string(file.begin(), file.end());
}

TEST(CliDecode, ExitCodesAndOneLineErrors) {
  TcliFolder dir;
  Tflash_bytes flash;
  appendTimeRecord(flash, 1551441600);
  appendFloatRecord(flash, 144, 21.5f);
  const std::string good = dir.file("good.bin", downloadText(flash));
  const std::string badHeader = dir.file("bad.bin", "<DOWNLOAD timestamp=\"1\"");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"no arguments", {}, 2},
      {"unknown option", {good, "-x"}, 2},
      {"-o without a folder", {good, "-o"}, 2},
      {"two files", {good, good}, 2},
      {"missing file", {dir.path + "/missing.bin"}, 2},
      {"malformed header", {badHeader}, 2},
      {"output folder missing", {good, "-o", dir.path + "/nowhere"}, 1},
  };
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(run(cli_decode, c.args, &out, &err), c.code) << c.name;
    EXPECT_EQ(out, "") << c.name;
    ASSERT_FALSE(err.empty()) << c.name;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": " << err;
  }
}

TEST(CliDecode, DecodesAndListsTheMeasures) {
  TcliFolder dir;
  Tflash_bytes flash;
  appendTimeRecord(flash, 1000);
  appendFloatRecord(flash, 144, 21.5f);
  appendValueRecord(flash, 131, 0xABCD);
  appendTimeRecord(flash, 2000);
  appendValueRecord(flash, 137, 7);
  flash.push_back(0xFF);
  const std::string download = dir.file("d.bin", downloadText(flash));

  std::string out, err;
  ASSERT_EQ(run(cli_decode, {download, "-o", dir.path}, &out, &err), 0) << err;
  ASSERT_FALSE(out.empty());
  const std::string path = out.substr(0, out.size() - 1);
  EXPECT_EQ(path.rfind(dir.path + "/measures_00000012_", 0), 0u) << path;
  EXPECT_TRUE(fs::exists(path));

  ASSERT_EQ(run(cli_measures, {path}, &out, &err), 0) << err;
  const std::string expected = "time\tiso\ta131\ta137\ta144\n"
                               "1000\t" + isoText(1000, localOffset(), false) + "\t0000ABCD\t-\t21.5\n"
                               "2000\t" + isoText(2000, localOffset(), false) + "\t-\t7\t-\n";
  EXPECT_EQ(out, expected);
}

// A raw flash (no header) whose meter index record holds a NUL serial
// number gives a measures file of XML 1.0 characters only.
TEST(CliDecode, MeterIndexWithNulSerialNumberGivesXml10) {
  TcliFolder dir;
  const std::string raw = dir.file("raw.bin", std::string("\xc0\x00\x0d\x04\x05\x0e\xe3\x07\x03\x01\x05\x2f"
                                                          "\x00\x00\x00\x00\xff",
                                                          17));
  std::string out, err;
  ASSERT_EQ(run(cli_decode, {raw, "-o", dir.path}, &out, &err), 0) << err;
  ASSERT_FALSE(out.empty());
  std::ifstream in(out.substr(0, out.size() - 1), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find(" comet_snr=\"\" meter_snr=\"\""), std::string::npos) << text;
  EXPECT_EQ(xmlCheckDocument(text), "");
}

TEST(CliMeasures, BadInput) {
  TcliFolder dir;
  const std::string notXml = dir.file("x.xml", "<FLASH_CONTENT>");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{notXml, notXml}, std::vector<std::string>{notXml},
        std::vector<std::string>{dir.path + "/missing.xml"}}) {
    std::string out, err;
    EXPECT_EQ(run(cli_measures, args, &out, &err), 2);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  }
}

}  // namespace
