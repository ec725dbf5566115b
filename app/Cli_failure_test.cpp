// What lumeda-cli says when something fails, and the exit code it gives:
// each kind of failure is named with the system's reason and the port,
// address or file, in one line "lumeda-cli <command>: ..." on stderr; and
// the daily log it writes is readable by its owner only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/Cli_test_run.h"
#include "sim/Flash_generator.h"

namespace {

namespace fs = std::filesystem;

std::string devsimPath() { return LUMEDA_DEVSIM; }
std::string sourcePath(const char* relative) {
  return (fs::path(__FILE__).parent_path().parent_path() / relative).string();
}

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0u;
}

// A pseudo-terminal the port under test opens; `lock()` makes it busy the
// way another program holding it does.
class Tpty {
 public:
  Tpty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
  }
  ~Tpty() {
    if (holder_ >= 0) ::close(holder_);
    if (master_ >= 0) ::close(master_);
  }
  Tpty(const Tpty&) = delete;
  Tpty& operator=(const Tpty&) = delete;
  const std::string& slave() const { return slave_; }
  // Opens the slave and holds its lock.
  bool lock() {
    holder_ = ::open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    return holder_ >= 0 && flock(holder_, LOCK_EX | LOCK_NB) == 0;
  }

 private:
  int master_ = -1;    // the far end
  int holder_ = -1;    // the slave held by "another program"
  std::string slave_;  // the path the port opens
};

// A loopback TCP port where nobody listens.
int closedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

// Each run is given 180 s.
class CliFailureTest : public Tcli_run_test {
 protected:
  CliFailureTest() : Tcli_run_test("cli_failure", 180000) {}
  // A folder a test made read-only is made removable again.
  ~CliFailureTest() override {
    std::error_code ignored;
    fs::permissions(folder + "/read-only", fs::perms::owner_all, ignored);
  }
};

// Each kind of failure: the command line, its exit code (app/Cli_command.h:
// 1 device or file, 2 bad input) and the first error line.
TEST_F(CliFailureTest, EachFailureIsNamedWithItsReasonAndExitCode) {
  Tpty busy;
  ASSERT_FALSE(busy.slave().empty());
  ASSERT_TRUE(busy.lock());
  Tpty free;
  ASSERT_FALSE(free.slave().empty());
  const int closed = closedPort();
  ASSERT_NE(closed, 0);
  const std::string refused = "127.0.0.1:" + std::to_string(closed);
  const std::string setup = sourcePath("examples/setup.xml");
  const std::string badValues = sourcePath("fuzz/corpus/eeprom_configurer/seed_bad_values.xml");
  const std::string broken = write("broken.xml", "<SETUP>\n  <STATIONS>\n  </SETUP>\n");
  Tflash_bytes flash;
  appendTimeRecord(flash, 1551441600);
  const Tflash_bytes downloadBytes = downloadFile(1551441600, 12, 0, flash);
  const std::string download = write("download.bin", std::string(downloadBytes.begin(), downloadBytes.end()));
  // A folder no file can be created in: one the test's user cannot write
  // to or, with the privilege that writes anywhere, one that holds no files.
  const std::string readOnly = folder + "/read-only";
  fs::create_directories(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
  const std::string lockedOut = access(readOnly.c_str(), W_OK) != 0 ? readOnly : std::string("/proc");
  struct Tcase {
    const char* what;
    std::vector<std::string> args;
    int code;
    std::string error;  // the first error line, or its start when `prefix`
    bool prefix;
  };
  const Tcase cases[] = {
      {"missing port", {"status", "--port", "/dev/lumeda-no-such-port"}, 1,
       "lumeda-cli status: cannot connect: port \"/dev/lumeda-no-such-port\" does not exist (No such file or "
       "directory)",
       false},
      {"unknown COM number", {"get", "TIME", "--port", "COM77"}, 1,
       "lumeda-cli get: cannot connect: port \"COM77\" does not exist: no serial port has that name", false},
      {"not a serial port", {"status", "--port", "/dev/null"}, 1,
       "lumeda-cli status: cannot connect: port \"/dev/null\" is not a serial port (Inappropriate ioctl for device)",
       false},
      {"busy port", {"status", "--port", busy.slave()}, 1,
       "lumeda-cli status: cannot connect: port \"" + busy.slave() + "\" is busy: another program has it open (",
       true},
      {"rate the port cannot take", {"status", "--port", free.slave(), "--baud", "12345"}, 1,
       "lumeda-cli status: cannot connect: port \"" + free.slave() +
           "\" cannot take 12345 baud: not a rate of the serial driver (Invalid argument)",
       false},
      {"refused TCP", {"status", "--tcp", refused}, 1,
       "lumeda-cli status: cannot connect: " + refused + " refused the connection (Connection refused)", false},
      {"unresolved host", {"status", "--tcp", "no-such-host.invalid:5000"}, 1,
       "lumeda-cli status: cannot connect: host \"no-such-host.invalid\" not found (", true},
      {"over-long PIN", {"status", "--tcp", refused, "--pin", "47110"}, 2,
       "lumeda-cli status: --pin takes 1 to 4 characters (the login carries 4), got 5", false},
      {"refused device command", {"param", "7", "--simulate"}, 1,
       "lumeda-cli param: the device refused the parameter read (command 0x5D, argument 7, answer 0xF1) of \"read "
       "parameter 7\"",
       false},
      {"HTTP server not reachable",
       {"http-test", "--server", "127.0.0.1", "--url", "/gprs/test.php", "--http-port", std::to_string(closed),
        "--simulate"},
       1,
       "lumeda-cli http-test: the HTTP exchange failed: cannot reach the server: " + refused +
           " refused the connection (Connection refused)",
       false},
      {"bad setup values", {"eeprom-write", badValues, "--strict", "--simulate"}, 2,
       "lumeda-cli eeprom-write: refused (--strict): 16 values of station 7 would be changed or dropped", false},
      {"setup document that does not parse", {"eeprom-write", broken, "--simulate"}, 2,
       "lumeda-cli eeprom-write: \"" + broken + "\": line 2: end tag does not match (XMLElement name=STATIONS)",
       false},
      {"setup file of --setup that does not parse", {"status", "--simulate", "--setup", broken}, 2,
       "lumeda-cli status: --setup \"" + broken + "\": line 2: end tag does not match (XMLElement name=STATIONS)",
       false},
      {"ambiguous station", {"eeprom-write", setup, "--simulate"}, 2,
       "lumeda-cli eeprom-write: \"" + setup + "\" holds 3 stations (1021, 2040, 3105): choose one with --station ID",
       false},
      {"non-download input", {"decode", setup}, 2,
       "lumeda-cli decode: \"" + setup +
           "\" has a malformed download header (it starts with '<' but is no download element)",
       false},
      {"read-only output folder", {"decode", download, "-o", lockedOut}, 1, "lumeda-cli decode: cannot write the measures file in \"" + lockedOut + "\" (", true},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.what);
    const Trun r = run(c.args);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    const std::string error = firstError(r.err);
    if (c.prefix) {
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  EXPECT_TRUE(fs::is_empty(readOnly));
}

// A wrong PIN: the device answers each login with access denied, all the
// attempts are made, and the user is told the device refused the login.
TEST_F(CliFailureTest, AWrongPinIsTheDeviceRefusingTheLogin) {
  Tchild devsim(devsimPath(), {"tcp", "0", "--pin", "4711"}, folder, "devsim");
  ASSERT_TRUE(devsim.started());
  ASSERT_TRUE(devsim.waitForOutput("\nflash ", 10000)) << devsim.output() << devsim.errors();
  std::string address;
  for (const std::string& line : lines(devsim.output())) {
    const size_t at = line.find(" listening on ");
    if (at != std::string::npos) address = line.substr(at + 14);
  }
  ASSERT_FALSE(address.empty()) << devsim.output();

  const Trun wrong = run({"status", "--tcp", address, "--pin", "1234"});
  EXPECT_EQ(wrong.code, 1) << wrong.out << wrong.err;
  EXPECT_EQ(firstError(wrong.err), "lumeda-cli status: the device refused the login: wrong PIN (each of 15 attempts "
                                   "was refused)");
  const Trun right = run({"status", "--tcp", address, "--pin", "4711"});
  EXPECT_EQ(right.code, 0) << right.out << right.err;
  EXPECT_EQ(firstError(right.err), "");
}

// The daily log holds PINs and keys: its files are the owner's alone, in
// the folder under the working directory or the one --log-dir names.
TEST_F(CliFailureTest, TheDailyLogIsReadableByItsOwnerOnly) {
  const Trun plain = run({"status", "--simulate"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  ASSERT_TRUE(fs::is_directory(folder + "/log"));
  EXPECT_EQ(modeOf(folder + "/log"), 0700u);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(folder + "/log")) {
    ++files;
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
  }
  EXPECT_EQ(files, 1u);

  const std::string chosen = folder + "/logs/lumeda";
  const Trun moved = run({"status", "--log-dir", chosen, "--simulate"});
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_EQ(modeOf(chosen), 0700u);
  std::string text;
  for (const auto& entry : fs::directory_iterator(chosen)) {
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
    std::ifstream in(entry.path());
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(text.find("NOTE  : simulated probe 12345678 on COM1"), std::string::npos) << text;

  const Trun missing = run({"status", "--simulate", "--log-dir"});
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(firstError(missing.err), "lumeda-cli: --log-dir needs a folder");
}

}  // namespace
