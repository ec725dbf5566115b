// The device commands of lumeda-cli, run as processes against lumeda-devsim
// on a pseudo-terminal (or the probe simulated inside the cli), the way a
// technician runs them.
#include "app/Cli_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/Setup.h"
#include "app/Cli_test_run.h"
#include "core/Event_loop_virtual.h"
#include "data/Crc16.h"
#include "eeprom/Eeprom_render.h"
#include "fuzz/Json_check.h"
#include "sim/Probe_sim.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr const char* kSuccessLine = "SUCCESS : Tmaster : terminated SEQUENCE_SUCCESS";
constexpr const char* kCancelLine = "Tmaster : terminated SEQUENCE_CANCELLED";
constexpr const char* kErrorLine = "ERROR : Tmaster : terminated SEQUENCE_ERROR";
constexpr const char* kRfuDone = "------------------------------ <DONE> ----------------";

// The programs under test, in the build folder.
std::string devsimPath() { return LUMEDA_DEVSIM; }
std::string programPath() { return (fs::path(LUMEDA_DEVSIM).parent_path() / "lumeda").string(); }
// The example files of the source tree.
std::string examplePath(const char* name) {
  return (fs::path(__FILE__).parent_path().parent_path() / "examples" / name).string();
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The quoted path of the first line starting with `prefix` + "\"" ("" when
// none).
std::string quotedAfter(const std::string& text, const std::string& prefix) {
  for (const std::string& line : lines(text)) {
    if (line.rfind(prefix + "\"", 0) != 0) continue;
    const size_t end = line.rfind('"');
    if (end > prefix.size()) return line.substr(prefix.size() + 1, end - prefix.size() - 1);
  }
  return "";
}

// The last of the master's ending lines ("" when none).
std::string lastEnding(const std::string& text) {
  std::string last;
  for (const std::string& line : lines(text)) {
    if (line == kSuccessLine || line == kCancelLine || line == kErrorLine) last = line;
  }
  return last;
}

class CliDeviceTest : public Tcli_run_test {
 protected:
  CliDeviceTest() : Tcli_run_test("cli_device") {}

  // Starts lumeda-devsim on a pseudo-terminal; devicePath is its slave.
  void startDevsim(const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"pty"};
    args.insert(args.end(), options.begin(), options.end());
    devsim = std::make_unique<Tchild>(devsimPath(), args, folder, "devsim");
    ASSERT_TRUE(devsim->started());
    // "probe 12345678 (address 1) on /dev/pts/N"
    ASSERT_TRUE(devsim->waitForOutput("\nflash ", 10000)) << devsim->output() << devsim->errors();
    for (const std::string& line : lines(devsim->output())) {
      const size_t at = line.find(" on /dev/");
      if (line.rfind("probe ", 0) == 0 && at != std::string::npos) devicePath = line.substr(at + 4);
    }
    ASSERT_FALSE(devicePath.empty()) << devsim->output();
  }

  // The link and folder options of a run against the devsim.
  std::vector<std::string> link() const {
    return {"--port", devicePath, "--bin", folder + "/bin", "--xml", folder + "/xml"};
  }

  // Runs the cli to its end with `args` and then `extra`.
  Trun run(std::vector<std::string> args, const std::vector<std::string>& extra = {}) {
    args.insert(args.end(), extra.begin(), extra.end());
    return Tcli_run_test::run(args);
  }

  static void SetUpTestSuite() {
    ASSERT_TRUE(fs::exists(cliPath())) << "build lumeda-cli first: " << cliPath();
  }

  std::unique_ptr<Tchild> devsim;  // the substitute probe, when started (ended before the folder is removed)
  std::string devicePath;          // its pseudo-terminal
};

// ---------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------

TEST_F(CliDeviceTest, MalformedArgumentsGiveOneErrorLineAndExitTwoWithoutConnecting) {
  const std::string setup = examplePath("setup.xml");
  const std::vector<std::vector<std::string>> cases = {
      {"status"},
      {"status", "--port"},
      {"status", "--port", "/dev/ttyS0", "--tcp", "host:1"},
      {"status", "--tcp", "host"},
      {"status", "--tcp", ":5000"},
      {"status", "--tcp", "host:0"},
      {"status", "--tcp", "host:65536"},
      {"status", "--simulate", "--tcp", "host:1"},
      {"status", "--port", "/dev/ttyS0", "--modem", "0612345678"},
      {"status", "--tcp", "host:1", "--modem", "0612345678"},
      {"status", "--port", "/dev/ttyS0", "--baud", "0"},
      {"status", "--port", "/dev/ttyS0", "--baud", "fast"},
      {"status", "--port", "/dev/ttyS0", "--baud", "4294967295"},
      {"status", "--port", "/dev/ttyS0", "--verbose", "-1"},
      {"status", "--port", "/dev/ttyS0", "--pin", ""},
      {"status", "--port", std::string(64, 'p')},
      // A device path longer than the link keeps, leading to no node.
      {"status", "--port", "/tmp/" + std::string(40, 'p')},
      {"status", "--port", "/dev/ttyS0", "--frobnicate"},
      {"status", "--port", "/dev/ttyS0", "extra"},
      {"get", "--port", "/dev/ttyS0"},
      {"get", "NO_SUCH_VARIABLE", "--port", "/dev/ttyS0"},
      {"get", "ACQ_COUNTER", "--port", "/dev/ttyS0"},
      {"get", "256", "--port", "/dev/ttyS0"},
      {"set", "TIME", "--port", "/dev/ttyS0"},
      {"set", "TIME", "4294967296", "--port", "/dev/ttyS0"},
      {"set", "TIME", "0x", "--port", "/dev/ttyS0"},
      {"set", "TIME", "12abc", "--port", "/dev/ttyS0"},
      {"sync", "soon", "--port", "/dev/ttyS0"},
      {"control", "256", "--port", "/dev/ttyS0"},
      {"param", "x1", "--port", "/dev/ttyS0"},
      {"eeprom-read", "0", "--port", "/dev/ttyS0"},
      {"eeprom-read", "0x100", "--port", "/dev/ttyS0"},
      {"eeprom-read", "--port", "/dev/ttyS0", "-o"},
      {"eeprom-write", "--port", "/dev/ttyS0"},
      {"eeprom-write", setup, "--station", "x", "--port", "/dev/ttyS0"},
      {"download", "--start", "end", "--port", "/dev/ttyS0"},
      {"download", "--size", "-5", "--port", "/dev/ttyS0"},
      {"key-mac", "--key", "maybe", "--port", "/dev/ttyS0"},
      {"http-test", "--port", "/dev/ttyS0"},
      {"http-test", "--server", "h", "--http-port", "0", "--port", "/dev/ttyS0"},
      {"rfu", "--port", "/dev/ttyS0"},
  };
  // Input files are checked before anything is connected.
  const std::vector<std::vector<std::string>> inputFiles = {
      {"eeprom-write", folder + "/missing.xml", "--simulate"},
      {"eeprom-write", setup, "--station", "9999", "--simulate"},
      {"http-test", "--bench", folder + "/missing.xml", "--simulate"},
      {"rfu", folder + "/missing.xml", "--simulate"},
      // The setup document is no firmware file: refused before anything
      // is connected (so nothing is armed or erased).
      {"rfu", setup, "--simulate"},
      {"status", "--simulate", "--setup", folder + "/missing.xml"},
      {"status", "--simulate", "--setup", ""},
  };
  auto check = [this](const std::vector<std::string>& args, bool readsFile) {
    std::string text;
    for (const std::string& a : args) text += a + " ";
    SCOPED_TRACE(text);
    const Trun r = run(args);
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // One error line, the last one on stderr; before it at most the trace
    // of reading an input file (its reader's own lines).
    const std::vector<std::string> errors = lines(r.err);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back().rfind("lumeda-cli ", 0), 0u) << r.err;
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [](const std::string& line) { return line.rfind("lumeda-cli ", 0) == 0; }),
              1)
        << r.err;
    if (!readsFile) {
      EXPECT_EQ(errors.size(), 1u) << r.err;
    }
    EXPECT_EQ(r.err.find("Starting to connect"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("simulated probe"), std::string::npos) << r.err;
  };
  for (const auto& args : cases) check(args, false);
  for (const auto& args : inputFiles) check(args, true);
}

TEST(CliVariableTest, NamesAndNumbersGiveTheVariableId) {
  struct Tcase {
    const char* text;
    bool known;
    uint8_t id;
  };
  const Tcase cases[] = {
      {"TIME", true, 0},          {"time", true, 0},           {"VAR_GSM_INTERVAL", true, 32},
      {"ACQ_NEXT", true, 2},      {"PULSE_COUNTER1", true, 42}, {"NEXT_DOWNLOAD_ADDRESS", true, 40},
      {"38", true, 38},           {"0x26", true, 38},          {"255", true, 255},
      {"256", false, 0},          {"", false, 0},              {"VAR_", false, 0},
      {"TIMEX", false, 0},        {"-1", false, 0},            {"3 ", false, 0},
  };
  for (const Tcase& c : cases) {
    uint8_t id = 0;
    EXPECT_EQ(cli_variable_id(c.text, id), c.known) << c.text;
    if (c.known) {
      EXPECT_EQ(id, c.id) << c.text;
    }
  }
  uint8_t id = 0;
  EXPECT_FALSE(cli_variable_id(nullptr, id));
  EXPECT_STREQ(cli_variable_name(32), "GSM_INTERVAL");
  EXPECT_EQ(cli_variable_name(200), nullptr);
}

// ---------------------------------------------------------------------------
// Operations against lumeda-devsim
// ---------------------------------------------------------------------------

TEST_F(CliDeviceTest, StatusPrintsTheDeviceClockAndWritesTheDailyLog) {
  startDevsim();
  const Trun r = run({"status"}, link());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // The trace on stderr, the values read on stdout.
  EXPECT_TRUE(hasLine(r.err, "START   : get status")) << r.err;
  EXPECT_TRUE(hasLinePrefix(r.err, "------  TIME            ")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "------  STATION_ID      12345678")) << r.err;
  EXPECT_EQ(lastEnding(r.err), kSuccessLine);
  EXPECT_TRUE(hasLine(r.out, "STATION_ID = 12345678")) << r.out;
  EXPECT_TRUE(hasLinePrefix(r.out, "TIME = ")) << r.out;
  for (const std::string& line : lines(r.out)) {
    EXPECT_NE(line.find(" = "), std::string::npos) << line;
    EXPECT_EQ(line.find(" : "), std::string::npos) << line;
  }
  // The daily log under the working folder holds the same lines.
  std::string log;
  for (const auto& entry : fs::directory_iterator(folder + "/log")) log += readText(entry.path().string());
  EXPECT_NE(log.find("------  STATION_ID      12345678"), std::string::npos);

  // One variable, read the same way.
  const Trun one = run({"get", "STATION_ID"}, link());
  ASSERT_EQ(one.code, 0) << one.out << one.err;
  EXPECT_TRUE(hasLine(one.out, "STATION_ID = 12345678")) << one.out;
}

// A one-shot HTTP server on loopback: reads one request (up to its body)
// and sends `answer`. port() is 0 when it could not listen.
class Thttp_once {
 public:
  explicit Thttp_once(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Thttp_once() {
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    const int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    std::string request;
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(peer, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      request.append(buffer, static_cast<size_t>(n));
      const size_t head = request.find("\r\n\r\n");
      const size_t lengthAt = request.find("Content-Length: ");
      if (head != std::string::npos &&
          (lengthAt == std::string::npos || request.size() >= head + 4 + std::stoul(request.substr(lengthAt + 16)))) {
        break;
      }
    }
    send(peer, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    close(peer);
  }

  std::string answer_;  // sent after the request
  int listener_ = -1;   // the listening socket
  int port_ = 0;        // its port
  std::thread thread_;  // serves the one connection
};

TEST_F(CliDeviceTest, ExitCodeFollowsTheOperationsEnding) {
  Thttp_once ok("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK");
  Thttp_once notFound("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  ASSERT_NE(ok.port(), 0);
  ASSERT_NE(notFound.port(), 0);
  // A port where nobody listens.
  int closedPort = 0;
  {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    closedPort = ntohs(address.sin_port);
    close(s);
  }
  auto http = [](int port) {
    return std::vector<std::string>{"http-test", "--server", "127.0.0.1", "--url", "/gprs/test.php",
                                    "--http-port", std::to_string(port), "--simulate"};
  };
  struct Tcase {
    std::vector<std::string> args;
    int code;
    const char* line;  // a line the output must hold (null: none checked)
  };
  const Tcase cases[] = {
      {{"status", "--port", "/tmp/lumeda-no-such-port"}, 1, kErrorLine},
      // The probe refuses parameters other than the MAC address.
      {{"param", "7", "--simulate"}, 1, kErrorLine},
      {{"param", "162", "--simulate"}, 0, "MAC ADDR  : 70-B3-D5-E7-50-01"},
      {{"set", "GSM_INTERVAL", "5400", "--simulate"}, 0, "START   : set GSM_INTERVAL : 5400"},
      {{"sync", "900", "--simulate"}, 0, "START   : Quick sync"},
      {{"control", "4", "--simulate"}, 0, "START   : control 4"},
      // The master ends an HTTP test with success whatever the exchange
      // gave; the exit code says whether it worked.
      {http(ok.port()), 0, "INFO  : OK , HTTP exchange done"},
      {http(notFound.port()), 1, "ERROR , failed to make HTTP exchange"},
      // (refused at once, or after the connection attempt: either way a failure)
      {http(closedPort), 1, nullptr},
      // A login over the modem with the probe's PIN.
      {{"get", "STATION_ID", "--simulate", "--modem", "0612345678", "--pin", "4711"}, 0, "INFO  : PIN CODE = 4711 "},
  };
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Trun r = run(c.args, {"--bin", folder + "/bin", "--xml", folder + "/xml"});
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    if (c.line != nullptr) {
      EXPECT_TRUE(hasLine(r.err, c.line)) << r.err;
    }
    // Whatever the operation gave, the run ends with the link closed.
    if (r.err.find("OK , connected to the module") != std::string::npos) {
      EXPECT_TRUE(hasLine(r.err, "Tmaster start_disconnect")) << r.err;
    }
  }
}

TEST_F(CliDeviceTest, EachRunDrawsItsOwnTransmissionOffset) {
  // The offset of the transmission after the acquisition spreads the
  // devices' calls; program runs started in quick succession must not all
  // draw the same one.
  constexpr const char* kPrefix = "INFO  : schedule: ";
  std::set<std::string> offsets;
  for (int i = 0; i < 20; ++i) {
    const Trun r = run({"sync", "3600", "--simulate"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    std::string offset;
    for (const std::string& line : lines(r.err)) {
      const size_t at = line.rfind(", offset ");
      if (line.rfind(kPrefix, 0) == 0 && at != std::string::npos) offset = line.substr(at + 9);
    }
    ASSERT_FALSE(offset.empty()) << r.err;
    offsets.insert(offset);
  }
  EXPECT_GT(offsets.size(), 1u) << "every run got the offset " << *offsets.begin();
}

TEST_F(CliDeviceTest, SetupFileGivesTheDataFoldersAndCreatesThem) {
  // Absolute folders, and a relative one resolved against the working
  // directory; none of them exists before the run.
  const std::string path = folder + "/setup.xml";
  std::ofstream(path) << "<SETUP>\n"
                         "  <PATH_DATA_BIN path=\"" + folder + "/data/bin\"/>\n"
                         "  <PATH_DATA_XML path=\"data/xml\"/>\n"
                         "  <PATH_STATUS_LOG path=\"" + folder + "/data/status\"/>\n"
                         "</SETUP>\n";
  const Trun status = run({"status", "--simulate", "--setup", path});
  ASSERT_EQ(status.code, 0) << status.out << status.err;
  for (const char* sub : {"/data/bin", "/data/xml", "/data/status"}) {
    EXPECT_TRUE(fs::is_directory(folder + sub)) << sub;
  }
  EXPECT_FALSE(fs::is_empty(folder + "/data/status")) << "the status report goes to PATH_STATUS_LOG";

  const Trun download = run({"download", "--size", "1024", "--simulate", "--setup", path});
  ASSERT_EQ(download.code, 0) << download.out << download.err;
  EXPECT_EQ(fs::path(quotedAfter(download.err, "INFO  : download file ")).parent_path(), fs::path(folder + "/data/bin"))
      << download.err;
  EXPECT_EQ(fs::path(quotedAfter(download.err, "INFO  : measures file ")).parent_path(), fs::path(folder + "/data/xml"))
      << download.err;
}

TEST_F(CliDeviceTest, SimulatedProbeShowsARealOperation) {
  const Trun r = run({"status", "--simulate"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(hasLine(r.err, "NOTE  : simulated probe 12345678 on COM1")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "INFO  : OK , connected to the module")) << r.err;
  EXPECT_TRUE(hasLinePrefix(r.err, "------  TIME            ")) << r.err;
  EXPECT_TRUE(hasLine(r.err, "------  MMS_PT          8191")) << r.err;
  EXPECT_EQ(lastEnding(r.err), kSuccessLine);
  EXPECT_TRUE(hasLine(r.out, "MMS_PT = 8191")) << r.out;

  // Its EEPROM holds a configuration, read back as a document.
  const Trun eeprom = run({"eeprom-read", "0x41", "--simulate", "-o", folder + "/read.xml"});
  ASSERT_EQ(eeprom.code, 0) << eeprom.out << eeprom.err;
  const std::string document = readText(folder + "/read.xml");
  EXPECT_NE(document.find("<ACQ_INTERVAL0     value=\"900\"/>"), std::string::npos) << document;
  EXPECT_NE(document.find("<GSM_INTERVAL      value=\"86400\"/>"), std::string::npos) << document;
  EXPECT_TRUE(hasLine(eeprom.err, "GSM_INTERVAL = 86400")) << eeprom.err;
  EXPECT_TRUE(hasLine(eeprom.out, "SETUP_FILE = " + folder + "/read.xml")) << eeprom.out;

  // Without -o the document itself is the result.
  const Trun shown = run({"eeprom-read", "0x41", "--simulate"});
  ASSERT_EQ(shown.code, 0) << shown.out << shown.err;
  EXPECT_EQ(shown.out, document);
}

// The configuration of a station of the example setup, as it renders.
std::string expectedDocument(const char* stationId) {
  Tsetup setup;
  if (setup.read_setup_file(examplePath("setup.xml").c_str()) != 0) return "unreadable setup";
  const Tstation* station =
      stationId != nullptr ? setup.stations().find_id(std::atoi(stationId)) : setup.first_station();
  if (station == nullptr) return "no station";
  Tmy_string text;
  render_setup_xml(station->configuration, text);
  return text.c_str();
}

TEST_F(CliDeviceTest, EepromWrittenFromASetupFileReadsBackTheSame) {
  // The example holds several stations: each write names its station
  // (without --station it is refused, see Cli_check_test.cpp).
  const char* stations[] = {"1021", "2040"};
  for (const char* station : stations) {
    SCOPED_TRACE(station != nullptr ? station : "first station");
    startDevsim();
    std::vector<std::string> write = {"eeprom-write", examplePath("setup.xml")};
    if (station != nullptr) write.insert(write.end(), {"--station", station});
    const Trun written = run(write, link());
    ASSERT_EQ(written.code, 0) << written.out << written.err;
    EXPECT_TRUE(hasLine(written.err, "SUCCESS : EEPROM Verification ok")) << written.err;
    EXPECT_TRUE(hasLine(written.err, std::string("INFO  : configuration of station ") +
                                         (station != nullptr ? station : "1021")))
        << written.err;

    const std::string document = folder + "/read.xml";
    const Trun read = run({"eeprom-read", "-o", document}, link());
    ASSERT_EQ(read.code, 0) << read.out << read.err;
    EXPECT_TRUE(hasLine(read.err, "INFO  : setup document written to \"" + document + "\"")) << read.err;
    EXPECT_EQ(readText(document), expectedDocument(station));
    devsim.reset();
  }
}

TEST_F(CliDeviceTest, DownloadIsByteExactAndDecoded) {
  constexpr size_t kFlashSize = 12000;
  startDevsim({"--flash-size", std::to_string(kFlashSize), "--flash-seed", "7"});
  // The content the probe holds: the same generator, seed and size.
  Tprobe_sim_config config;
  config.flashContentSize = kFlashSize;
  config.flashSeed = 7;
  Tevent_loop_virtual loop;  // the reference probe's timers
  Tprobe_sim reference(config);
  const uint32_t fill = reference.variable(VAR_MMS_PT);
  ASSERT_GT(fill, 4096u) << "more than one block";
  const Bytes expected(reference.flash().begin(), reference.flash().begin() + fill);

  const Trun r = run({"download"}, link());
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(hasLine(r.err, "START   : download")) << r.err;
  const std::string downloadFile = quotedAfter(r.err, "INFO  : download file ");
  ASSERT_FALSE(downloadFile.empty()) << r.err;
  EXPECT_TRUE(hasLine(r.out, "DOWNLOAD_FILE = " + downloadFile)) << r.out;
  EXPECT_EQ(downloadFile.rfind(folder + "/bin/", 0), 0u) << downloadFile;
  const std::string file = readText(downloadFile);
  const size_t headerEnd = file.find('>');
  ASSERT_NE(headerEnd, std::string::npos);
  EXPECT_EQ(Bytes(file.begin() + headerEnd + 1, file.end()), expected);

  const std::string measures = quotedAfter(r.err, "INFO  : measures file ");
  ASSERT_FALSE(measures.empty()) << r.err;
  EXPECT_TRUE(hasLine(r.out, "MEASURES_FILE = " + measures)) << r.out;
  EXPECT_EQ(measures.rfind(folder + "/xml/", 0), 0u) << measures;
  EXPECT_TRUE(fs::exists(measures));

  // A range.
  const Trun range = run({"download", "--start", "0x100", "--size", "1000"}, link());
  ASSERT_EQ(range.code, 0) << range.out << range.err;
  const std::string part = readText(quotedAfter(range.err, "INFO  : download file "));
  const size_t partHeader = part.find('>');
  ASSERT_NE(partHeader, std::string::npos);
  EXPECT_EQ(Bytes(part.begin() + partHeader + 1, part.end()),
            Bytes(expected.begin() + 0x100, expected.begin() + 0x100 + 1000));
}

TEST_F(CliDeviceTest, InterruptCancelsTheOperationAndClosesTheLink) {
  // About half a minute of flash at the probe's pace.
  startDevsim({"--flash-size", "300000"});
  std::vector<std::string> args{"download"};
  const auto options = link();
  args.insert(args.end(), options.begin(), options.end());
  {
    Tchild cli(cliPath(), args, folder, "interrupted");
    ASSERT_TRUE(cli.waitForErrors("starting download", 30000)) << cli.output() << cli.errors();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cli.signal(SIGINT);
    EXPECT_EQ(cli.wait(30000), 3) << cli.output() << cli.errors();
    const std::string out = cli.errors();
    EXPECT_TRUE(hasLine(out, "NOTE  : interrupted, cancelling the operation")) << out;
    EXPECT_TRUE(hasLine(out, kCancelLine)) << out;
    // The disconnect ran after the cancel.
    const size_t cancelAt = out.find(kCancelLine);
    EXPECT_NE(out.find("Tmaster start_disconnect", cancelAt), std::string::npos) << out;
    EXPECT_EQ(lastEnding(out), kSuccessLine);
    EXPECT_EQ(out.find("INFO  : download file"), std::string::npos) << out;
  }
  // The device was left in a usable state.
  const Trun after = run({"get", "MMS_PT"}, link());
  EXPECT_EQ(after.code, 0) << after.out << after.err;

  // Interrupted twice while the modem dials: the abandoned call is hung up
  // (the link's escape and hang-up timers, about 12 s, bound the wait), the
  // connection ends cancelled rather than failed, and the run counts as
  // cancelled.
  Tchild dialling(cliPath(), {"status", "--simulate", "--modem", "0612345678"}, folder, "dialling");
  ASSERT_TRUE(dialling.waitForErrors("NOTE  : phone number = 0612345678", 30000)) << dialling.errors();
  dialling.signal(SIGINT);
  ASSERT_TRUE(dialling.waitForErrors("NOTE  : interrupted", 10000)) << dialling.errors();
  dialling.signal(SIGINT);
  EXPECT_EQ(dialling.wait(30000), 3) << dialling.output() << dialling.errors();
  const std::string out = dialling.errors();
  EXPECT_EQ(out.find("START   : get status"), std::string::npos) << out;
  EXPECT_EQ(lastEnding(out), kCancelLine) << out;
  EXPECT_EQ(out.find(kErrorLine), std::string::npos) << out;
}

// ---------------------------------------------------------------------------
// Output for people and scripts
// ---------------------------------------------------------------------------

// A JSON object on stdout, parsed; fails the test when it is not strict
// JSON.
Tjson_value parsedJson(const std::string& text) {
  Tjson_value value;
  const std::string error = jsonParse(text, value);
  EXPECT_EQ(error, "") << text;
  EXPECT_EQ(value.kind, Tjson_value::Kind::kObject) << text;
  return value;
}

// A number member of a JSON object (-1 when missing or not a number).
int64_t jsonNumber(const Tjson_value& object, const char* name) {
  const Tjson_value* member = object.member(name);
  if (member == nullptr || member->kind != Tjson_value::Kind::kNumber) return -1;
  return std::stoll(member->text);
}

TEST_F(CliDeviceTest, JsonResultsHoldWhatTheDeviceHolds) {
  // What a simulated probe holds, from one built the same way.
  Tprobe_sim_config config = Tcli_simulated_probe::defaultConfig();
  std::unique_ptr<Tprobe_sim> reference;
  {
    Tevent_loop_virtual loop;
    reference = std::make_unique<Tprobe_sim>(config);
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));

  const Trun status = run({"status", "--simulate", "--json"});
  ASSERT_EQ(status.code, 0) << status.out << status.err;
  const Tjson_value values = parsedJson(status.out);
  EXPECT_NEAR(static_cast<double>(jsonNumber(values, "TIME")), static_cast<double>(now), 60.0);
  for (const uint8_t id : {VAR_ACQ_INTERVAL0, VAR_ACQ_ENABLE, VAR_ACQ_INTERVAL1, VAR_MMS_PT, VAR_GSM_INTERVAL,
                           VAR_GSM_DURATION, VAR_GSM_ENABLE, VAR_STATION_ID, VAR_SYSTEM_INFO,
                           VAR_NEXT_DOWNLOAD_ADDRESS}) {
    const char* name = cli_variable_name(id);
    EXPECT_EQ(jsonNumber(values, name), reference->variable(id)) << name;
  }
  EXPECT_EQ(jsonNumber(values, "ACQ_MODE_FAST"), 0);
  EXPECT_EQ(status.out.find('\n'), status.out.size() - 1) << "one line";

  // A device keeps what set wrote: the read-back, then a later read.
  startDevsim();
  const Trun set = run({"set", "GSM_INTERVAL", "5400", "--json"}, link());
  ASSERT_EQ(set.code, 0) << set.out << set.err;
  EXPECT_EQ(set.out, "{\"GSM_INTERVAL\":5400}\n");
  const Trun get = run({"get", "GSM_INTERVAL", "--json"}, link());
  ASSERT_EQ(get.code, 0) << get.out << get.err;
  EXPECT_EQ(jsonNumber(parsedJson(get.out), "GSM_INTERVAL"), 5400);
  // A variable the status read does not cover is read back on its own.
  const Trun counter = run({"set", "PULSE_COUNTER0", "77"}, link());
  ASSERT_EQ(counter.code, 0) << counter.out << counter.err;
  EXPECT_EQ(counter.out, "PULSE_COUNTER0 = 77\n");

  // sync: the times the device holds afterwards.
  const Trun sync = run({"sync", "900", "--json"}, link());
  ASSERT_EQ(sync.code, 0) << sync.out << sync.err;
  const Tjson_value times = parsedJson(sync.out);
  const int64_t acqNext = jsonNumber(times, "ACQ_NEXT");
  const int64_t gsmNext = jsonNumber(times, "GSM_NEXT");
  EXPECT_NEAR(static_cast<double>(jsonNumber(times, "TIME")), static_cast<double>(now), 60.0);
  EXPECT_EQ(acqNext % 900, 0);
  EXPECT_GT(acqNext, now - 60);
  EXPECT_GE(gsmNext - acqNext, 30);
  EXPECT_LE(gsmNext - acqNext, 51);
  const Trun again = run({"get", "ACQ_NEXT", "--json"}, link());
  EXPECT_EQ(jsonNumber(parsedJson(again.out), "ACQ_NEXT"), acqNext);
  devsim.reset();

  struct Tcase {
    std::vector<std::string> args;
    const char* member;  // a member that must be there
    const char* text;    // its text
  };
  const Tcase cases[] = {
      {{"param", "162"}, "MAC_ADDRESS", "70-B3-D5-E7-50-01"},
      {{"param", "162"}, "DEV_EUI", "70-B3-D5-FF-FE-E7-50-01"},
      {{"param", "162"}, "PARAMETER", "162"},
      {{"control", "3"}, nullptr, nullptr},
      {{"eeprom-read", "0x41"}, "SETUP_DOCUMENT", nullptr},
      {{"download", "--size", "1024"}, "DOWNLOAD_FILE", nullptr},
      {{"download", "--size", "1024"}, "MEASURES_FILE", nullptr},
  };
  for (const Tcase& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--simulate", "--json", "--bin", folder + "/bin", "--xml", folder + "/xml"});
    SCOPED_TRACE(args.front());
    const Trun r = run(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const Tjson_value object = parsedJson(r.out);
    if (c.member == nullptr) {
      EXPECT_EQ(r.out, "{}\n");
      continue;
    }
    const Tjson_value* member = object.member(c.member);
    ASSERT_NE(member, nullptr) << r.out;
    if (c.text != nullptr) {
      EXPECT_EQ(member->text, c.text);
    }
  }
}

TEST_F(CliDeviceTest, QuietKeepsOnlyTheErrorLines) {
  const Trun quiet = run({"get", "MMS_PT", "--simulate", "--quiet"});
  ASSERT_EQ(quiet.code, 0) << quiet.out << quiet.err;
  EXPECT_EQ(quiet.out, "MMS_PT = 8191\n");
  EXPECT_EQ(quiet.err, "");

  const Trun failed = run({"status", "--port", "/tmp/lumeda-no-such-port", "--quiet"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  ASSERT_FALSE(failed.err.empty());
  // The log's error lines and the command's own failure line.
  for (const std::string& line : lines(failed.err)) {
    EXPECT_TRUE(line.rfind("ERROR", 0) == 0 || line.rfind("Error", 0) == 0 || line.rfind("lumeda-cli ", 0) == 0)
        << line;
  }
  EXPECT_TRUE(hasLine(failed.err, kErrorLine)) << failed.err;
}

// Runs the cli with its standard error on a pseudo-terminal (standard
// output to a file); returns what the terminal received and sets `code`.
std::string runOnTerminal(const std::vector<std::string>& args, const std::string& folder, int& code) {
  code = -1;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "";
  const std::string slave = ptsname(master);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (folder + "/terminal.out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, slave.c_str(), O_RDWR | O_NOCTTY, 0);
  std::vector<std::string> all{cliPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, cliPath().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  std::string screen;
  if (spawned != 0) {
    close(master);
    return screen;
  }
  // Drain the terminal while the program runs, so that it never blocks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
  int status = 0;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 50) > 0) {
      char buffer[4096];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n > 0) {
        screen.append(buffer, static_cast<size_t>(n));
        continue;
      }
    }
    if (exited) break;
    exited = waitpid(pid, &status, WNOHANG) == pid;
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else if (WIFEXITED(status)) {
    code = WEXITSTATUS(status);
  }
  close(master);
  return screen;
}

TEST_F(CliDeviceTest, ProgressLineOnlyWhenStandardErrorIsATerminal) {
  const std::vector<std::string> args = {"download", "--simulate", "--bin", folder + "/bin", "--xml",
                                         folder + "/xml"};
  // To a file: the log lines alone.
  const Trun plain = run(args);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  EXPECT_EQ(plain.err.find("\x1b["), std::string::npos);
  EXPECT_EQ(plain.err.find("download: "), std::string::npos);

  // To a terminal: one line drawn over and over in place, and erased at
  // the end.
  int code = -1;
  const std::string screen = runOnTerminal(args, folder, code);
  ASSERT_EQ(code, 0) << screen;
  EXPECT_NE(screen.find("\rdownload: 0 B of 8.0 KiB (0%), -- B/s, --:-- left, 0 retries\x1b[K"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\rdownload: 8.0 KiB of 8.0 KiB (100%), "), std::string::npos) << screen;
  const size_t done = screen.find("INFO  : download file \"");
  ASSERT_NE(done, std::string::npos) << screen;
  EXPECT_EQ(screen.find("download: ", done), std::string::npos) << "the line is gone once the download is done";
  // With --quiet no line either.
  const std::string quiet = runOnTerminal({"download", "--simulate", "--quiet", "--bin", folder + "/bin"}, folder,
                                          code);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(quiet.find("download: "), std::string::npos) << quiet;
}

// ---------------------------------------------------------------------------
// Firmware update
// ---------------------------------------------------------------------------

// 16 bytes that differ from entry to entry.
Bytes pattern(uint32_t address) {
  Bytes out(16);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((address >> 4) * 7 + i * 13 + 1);
  return out;
}

// A firmware description: each phase writes `entries` consecutive entries
// from its address and checks the 1024-byte block there. `crcDelta` is
// added to the firmware phase's CRC value.
std::string firmwareFile(uint32_t loaderAddress, uint32_t firmwareAddress, size_t entries, uint32_t crcDelta) {
  auto phase = [entries](const char* name, uint32_t address, uint32_t delta) {
    Bytes memory(Tprobe_sim::kFirmwareSize, 0xFF);
    std::string out = std::string("  <") + name + ">\n    <DATA>\n";
    for (size_t i = 0; i < entries; ++i) {
      const uint32_t a = address + static_cast<uint32_t>(16 * i);
      const Bytes data = pattern(a);
      std::copy(data.begin(), data.end(), memory.begin() + a);
      char hex[3];
      std::string text;
      for (uint8_t b : data) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        text += hex;
      }
      out += "      <D address=\"" + std::to_string(a) + "\" data=\"" + text + "\"/>\n";
    }
    const uint32_t crc = (crc16Modbus(memory.data() + address, 1024) + delta) & 0xFFFF;
    out += "    </DATA>\n    <CRC>\n      <C address=\"" + std::to_string(address) + "\" value=\"" +
           std::to_string(crc) + "\"/>\n    </CRC>\n  </" + name + ">\n";
    return out;
  };
  return "<FIRMWARE_FILE>\n" + phase("RFU", loaderAddress, 0) + phase("FIRMWARE", firmwareAddress, crcDelta) +
         "</FIRMWARE_FILE>\n";
}

TEST_F(CliDeviceTest, RfuProgramsTheDeviceAndFailsOnAWrongCrc) {
  struct Tcase {
    const char* name;
    uint32_t crcDelta;
    int code;
    const char* line;
  };
  const Tcase cases[] = {
      {"verified", 0, 0, kRfuDone},
      {"wrong CRC", 1, 1, "ERROR : CRC wrong !"},
  };
  startDevsim();
  for (const Tcase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/firmware.xml";
    std::ofstream(path) << firmwareFile(0x1000, 0x2000, 7, c.crcDelta);
    const Trun r = run({"rfu", path}, link());
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_TRUE(hasLine(r.err, c.line)) << r.err;
    EXPECT_TRUE(hasLine(r.err, "RFU : - Send Firmware Data")) << r.err;
    EXPECT_TRUE(hasLine(r.err, "Tmaster start_disconnect")) << r.err;
  }
}

// ---------------------------------------------------------------------------
// The program's demonstration
// ---------------------------------------------------------------------------

TEST_F(CliDeviceTest, ProgramDemonstrationRunsOperationsOnTheSimulatedProbe) {
  if (!fs::exists(programPath())) GTEST_SKIP() << "lumeda not built: " << programPath();
  Tchild program(programPath(), {"--demo"}, folder, "lumeda");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.wait(kRunLimitMs), 0) << program.output() << program.errors();
  const std::string out = program.output();
  EXPECT_TRUE(hasLine(out, "INFO  : OK , connected to the module")) << out;
  EXPECT_TRUE(hasLinePrefix(out, "------  TIME            ")) << out;
  EXPECT_TRUE(hasLine(out, "<SETUP>")) << out;
  EXPECT_TRUE(hasLinePrefix(out, "INFO  : measures file \"")) << out;
  EXPECT_EQ(out.find(kErrorLine), std::string::npos) << out;
  EXPECT_TRUE(hasLine(out, "Tmaster start_disconnect")) << out;
  EXPECT_TRUE(fs::exists(folder + "/log"));
}

}  // namespace
