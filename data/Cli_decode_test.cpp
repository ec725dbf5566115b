/*
 * Exercises the decode and measures commands end to end in temporary folders. Each test writes its
 * input files into a fresh folder, runs a command function with stdout and stderr captured, and
 * checks the exit code, the printed path or rows, and which files exist afterwards. Download files
 * are built from generated flash records wrapped in a download header, so the expected output can
 * be traced from the records appended. Refusals are checked to leave no file or folder behind and
 * to print exactly one error line.
 */
#include "data/Cli_decode.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Lib_time.h"
#include "core/Xml_check.h"
#include "sim/Flash_generator.h"

namespace {

namespace fs = std::filesystem;

// Owns a unique folder under /tmp for one test and removes it, with everything in it, when the
// test ends.
class TcliFolder {
 public:
  TcliFolder() {
    char pattern[] = "/tmp/lumeda_cli_XXXXXX";
    // mkdtemp rewrites the six X characters in place and returns null on failure, which leaves
    // path empty.
    const char* made = mkdtemp(pattern);
    path = made ? made : "";
  }
  ~TcliFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ignored);
  }
  std::string file(const std::string& name, const std::string& content) const {
    const std::string p = path + "/" + name;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned; binary mode writes NUL and 0xFF bytes as they are.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::string path;
};

// Runs a command function with the given arguments; returns its exit code
// and stores what it printed on stdout and stderr.
int run(int (*command)(int, char**), std::vector<std::string> args, std::string* out = nullptr,
        std::string* err = nullptr) {
  // args is taken by value, so its strings stay alive and writable while the command holds
  // pointers into them.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // A null pointer follows the last argument, as argv has in main; argc below counts only the real
  // arguments.
  argv.push_back(nullptr);
  // Both streams are captured before the call and released by the Get calls, so a command's output
  // never reaches the test log.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int code = command(static_cast<int>(args.size()), argv.data());
  const std::string o = testing::internal::GetCapturedStdout();
  const std::string e = testing::internal::GetCapturedStderr();
  if (out) *out = o;
  if (err) *err = e;
  return code;
}

// The decode test expects the station number 12 given here in the measures file name.
std::string downloadText(const Tflash_bytes& flash) {
  const Tflash_bytes file = downloadFile(1551441600, 12, 0, flash);
  return std::string(file.begin(), file.end());
}

// The files in a folder (names only).
std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Sorting lets two listings of the same folder compare equal, whatever order the directory
  // yields.
  std::sort(names.begin(), names.end());
  return names;
}

// Input that is no download is refused as bad input and leaves no measures
// file behind; a folder or file that cannot be written is a file failure.
TEST(CliDecode, ExitCodesAndOneLineErrors) {
  TcliFolder dir;
  Tflash_bytes flash;
  appendTimeRecord(flash, 1551441600);
  appendFloatRecord(flash, 144, 21.5f);
  const std::string good = dir.file("good.bin", downloadText(flash));
  // The header has no closing '>', so it cannot be read.
  const std::string badHeader = dir.file("bad.bin", "<DOWNLOAD timestamp=\"1\"");
  const std::string empty = dir.file("empty.bin", "");
  // This is well-formed XML, but its root is no download element.
  const std::string setup = dir.file("setup.xml", "<?xml version=\"1.0\"?>\n<SETUP>\n</SETUP>\n");
  const std::string unclosed = dir.file("unclosed.xml", "<SETUP>\n<STATIONS/>\n");
  // Every byte is 0xFF, as in erased flash: the first code ends the record stream at once, so
  // nothing decodes.
  const std::string erased = dir.file("erased.bin", std::string(64, '\xFF'));
  // The length is given because the text starts with NUL bytes; the first NUL is an end code, so
  // no record decodes.
  const std::string text = dir.file("notes.txt", std::string("\0\0 notes", 8));
  // This is a regular file, so no folder can be created below it.
  const std::string blocker = dir.file("blocker", "a file where a folder is asked for");
  // A folder no file can be created in (one the test's user cannot write
  // to; with the privilege that writes anywhere, one that holds no files).
  const std::string readOnly = dir.path + "/read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  // access tells whether this process can write there; when it can, /proc serves as the folder no
  // file can be created in.
  const std::string lockedOut = access(readOnly.c_str(), W_OK) != 0 ? readOnly : std::string("/proc");
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    const char* error;  // the start of the error line
  } cases[] = {
      {"no arguments", {}, 2, "lumeda-cli decode: usage: decode FILE [-o DIR]"},
      {"unknown option", {good, "-x"}, 2, "lumeda-cli decode: unknown option \"-x\""},
      {"-o without a folder", {good, "-o"}, 2, "lumeda-cli decode: -o needs a folder"},
      {"two files", {good, good}, 2, "lumeda-cli decode: usage: decode FILE [-o DIR]"},
      {"missing file", {dir.path + "/missing.bin"}, 2, "lumeda-cli decode: cannot read \""},
      {"malformed header", {badHeader}, 2, "lumeda-cli decode: \""},
      {"empty file", {empty}, 2, "lumeda-cli decode: \""},
      {"setup document", {setup}, 2, "lumeda-cli decode: \""},
      {"unclosed element", {unclosed}, 2, "lumeda-cli decode: \""},
      {"erased flash, no record", {erased}, 2, "lumeda-cli decode: \""},
      {"not a download, no record", {text}, 2, "lumeda-cli decode: \""},
      {"a file where the folder goes", {good, "-o", blocker + "/sub"}, 1,
       "lumeda-cli decode: cannot create the folder \""},
      {"read-only output folder", {good, "-o", lockedOut}, 1, "lumeda-cli decode: cannot write the measures file in \""},
  };
  // The snapshot is taken after every input exists, so the comparison after the loop shows only
  // what the commands added.
  const std::vector<std::string> before = filesIn(dir.path);
  for (const auto& c : cases) {
    std::string out, err;
    EXPECT_EQ(run(cli_decode, c.args, &out, &err), c.code) << c.name;
    EXPECT_EQ(out, "") << c.name;
    ASSERT_FALSE(err.empty()) << c.name;
    // The first line feed being the last character means the error is exactly one line.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << c.name << ": " << err;
    // rfind from position 0 only matches at the start, so this tests that the error begins with
    // the expected text.
    EXPECT_EQ(err.rfind(c.error, 0), 0u) << c.name << ": " << err;
  }
  EXPECT_EQ(filesIn(dir.path), before) << "no measures file was written";
  EXPECT_TRUE(fs::is_empty(readOnly));
  // Write permission is given back before the folder's destructor removes everything.
  fs::permissions(readOnly, fs::perms::owner_all);
}

// Each refusal says what is wrong with the file.
TEST(CliDecode, RefusalsNameTheFileAndWhatIsWrongWithIt) {
  TcliFolder dir;
  const std::string empty = dir.file("empty.bin", "");
  const std::string setup = dir.file("setup.xml", "<?xml version=\"1.0\"?>\n<SETUP/>\n");
  const std::string erased = dir.file("erased.bin", std::string(16, '\xFF'));
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {empty, "lumeda-cli decode: \"" + empty + "\" is empty: not a download file\n"},
      {setup, "lumeda-cli decode: \"" + setup +
                  "\" has a malformed download header (it starts with '<' but is no download element)\n"},
      {erased, "lumeda-cli decode: \"" + erased +
                   "\" is not a download file: no download header, and no flash record decodes\n"},
  };
  for (const auto& c : cases) {
    std::string out, err;
    // The output folder does not exist yet; a refusal must come before decode creates it.
    EXPECT_EQ(run(cli_decode, {c.file, "-o", dir.path + "/out"}, &out, &err), 2);
    EXPECT_EQ(err, c.error);
    EXPECT_FALSE(fs::exists(dir.path + "/out")) << "refused before anything is created";
  }
}

// Decoding again never replaces a measures file: the new one takes the next
// free suffix. -o creates the folders it needs; raw flash with records is a
// download without its header.
TEST(CliDecode, AnExistingMeasuresFileIsKeptAndTheNewOneGetsASuffix) {
  TcliFolder dir;
  Tflash_bytes flash;
  appendTimeRecord(flash, 1551441600);
  appendFloatRecord(flash, 144, 21.5f);
  const std::string download = dir.file("d.bin", downloadText(flash));
  const std::string folder = dir.path + "/new/nested";
  std::vector<std::string> paths;
  // Three decodes of the same download go into the same new nested folder: the first takes the
  // plain name, the second and third the suffixes -1 and -2.
  for (int run_ = 0; run_ < 3; ++run_) {
    std::string out, err;
    ASSERT_EQ(run(cli_decode, {download, "-o", folder}, &out, &err), 0) << err;
    ASSERT_FALSE(out.empty());
    // This drops the line feed after the printed path.
    paths.push_back(out.substr(0, out.size() - 1));
  }
  const std::string first = paths[0];
  ASSERT_EQ(first.substr(first.size() - 4), ".xml");
  const std::string stem = first.substr(0, first.size() - 4);
  EXPECT_EQ(paths[1], stem + "-1.xml");
  EXPECT_EQ(paths[2], stem + "-2.xml");
  std::ifstream a(paths[0], std::ios::binary), c(paths[2], std::ios::binary);
  const std::string textA((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
  const std::string textC((std::istreambuf_iterator<char>(c)), std::istreambuf_iterator<char>());
  EXPECT_FALSE(textA.empty());
  // The first and third files come from the same download, so they hold the same text; only their
  // names differ.
  EXPECT_EQ(textA, textC);
  // Three files means no run replaced an earlier one.
  EXPECT_EQ(filesIn(folder).size(), 3u);

  // Raw flash (the same records without the header) is still decoded.
  const std::string raw = dir.file("raw.bin", std::string(flash.begin(), flash.end()));
  std::string out, err;
  EXPECT_EQ(run(cli_decode, {raw, "-o", folder}, &out, &err), 0) << err;
}

TEST(CliDecode, DecodesAndListsTheMeasures) {
  TcliFolder dir;
  // There are two time blocks: the first holds slots 144 and 131, the second slot 137.
  Tflash_bytes flash;
  appendTimeRecord(flash, 1000);
  appendFloatRecord(flash, 144, 21.5f);
  // Slot 131 has no number form and is written as eight hex digits, hence 0000ABCD in the listing.
  appendValueRecord(flash, 131, 0xABCD);
  appendTimeRecord(flash, 2000);
  appendValueRecord(flash, 137, 7);
  // The erased byte ends the record stream.
  flash.push_back(0xFF);
  const std::string download = dir.file("d.bin", downloadText(flash));

  std::string out, err;
  ASSERT_EQ(run(cli_decode, {download, "-o", dir.path}, &out, &err), 0) << err;
  ASSERT_FALSE(out.empty());
  const std::string path = out.substr(0, out.size() - 1);
  // The measures file is named after the station, padded with zeros to eight digits.
  EXPECT_EQ(path.rfind(dir.path + "/measures_00000012_", 0), 0u) << path;
  EXPECT_TRUE(fs::exists(path));

  ASSERT_EQ(run(cli_measures, {path}, &out, &err), 0) << err;
  // The columns are the filled slots in order; each row gives its time, that time in local
  // standard time, and one cell per column, with "-" where the block fills no value.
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
  // A text field ends at its first NUL, so both serial numbers are written as empty attributes.
  EXPECT_NE(text.find(" comet_snr=\"\" meter_snr=\"\""), std::string::npos) << text;
  // An empty result means the document passed the XML check.
  EXPECT_EQ(xmlCheckDocument(text), "");
}

TEST(CliMeasures, BadInput) {
  TcliFolder dir;
  // The element is never closed, so the file is no well-formed measures file.
  const std::string notXml = dir.file("x.xml", "<FLASH_CONTENT>");
  // No arguments, two files, a malformed file and a missing file must each exit with 2, print
  // nothing on stdout and write one error line.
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
