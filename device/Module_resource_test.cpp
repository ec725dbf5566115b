// The module resource through the whole PC-side stack (link, frame
// dispatcher, module, ticked once a second) against a device on a simulated
// serial line, in virtual time. Most tests talk to the substitute probe; the
// tests that need one particular request refused, unanswered or answered
// late talk to a small scripted device.
#include "device/Module_resource.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "core/Lib_cpp.h"
#include "core/Lib_time.h"
#include "core/Lib_xml.h"
#include "core/Log_capture.h"
#include "data/Crc16.h"
#include "device/Download_files.h"
#include "device/Module_ticker.h"
#include "eeprom/Eeprom_format.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Modem_resource.h"
#include "sim/Ccp_responder.h"
#include "sim/Device_link.h"
#include "sim/Device_mlp.h"
#include "sim/Probe_sim.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBaud = 115200;
// The fixture passes this as the module's "timestamp"; tests that run several operations increment
// it per operation so that each one writes a result or report file under a new name.
constexpr uint32_t kTimestamp = 1767600000;  // names the files of the operations

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Encodes a value most significant byte first, the layout the scripted device answers variable
// reads with and readU32BE reads back; 0x0103 becomes {0x00, 0x00, 0x01, 0x03}.
Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// Records what the module tells its owner.
class Trecorder : public TeventResource {
 public:
  // Each notification is kept with its source, so run() can pick the module's own result out of
  // everything this recorder hears.
  void OnNotification(TeventResource* source, uint8_t code) override { events.emplace_back(source, code); }
  std::vector<std::pair<const TeventResource*, uint8_t>> events;  // (source, code), in order
};

// A display that records what it is asked to show.
class Tdisplay_recorder : public Tprogress_display {
 public:
  // Opens are recorded with an "open:" prefix so that opens and closes share one ordered list;
  // shown stays true until close is called.
  void open(const char* text) override {
    calls.push_back(std::string("open:") + text);
    shown = true;
  }
  // Only the latest percentage is kept; each call overwrites the one before.
  void setPercent(uint32_t percent) override { lastPercent = percent; }
  void close() override {
    calls.emplace_back("close");
    shown = false;
  }
  std::vector<std::string> calls;  // "open:<text>" and "close", in order
  bool shown = false;              // open and not closed since
  uint32_t lastPercent = 0;        // last percentage set
};

// Records the programming answers.
class Tlistener : public Tprogramming_listener {
 public:
  void rfu_on_value(uint32_t value) override { calls.push_back("value " + std::to_string(value)); }
  void rfu_on_done() override { calls.emplace_back("done"); }
  void rfu_on_written() override { calls.emplace_back("written"); }
  // The bytes of a data answer are copied and replace those of any earlier data answer.
  void rfu_on_data(const uint8_t* data, size_t count) override {
    calls.emplace_back("data");
    this->data.assign(data, data + count);
  }
  void rfu_on_timeout() override { calls.emplace_back("timeout"); }
  std::vector<std::string> calls;  // one entry per answer
  Bytes data;                      // bytes of the last data answer
};

// A device whose command port the test scripts: it keeps variables and an
// EEPROM like a device, records every request, and lets a rule decide any
// request instead.
class Tscripted_device {
 public:
  // One command as the device's command port received it: the command byte and its argument bytes,
  // without framing.
  struct Trequest {
    uint8_t type = 0;  // command
    Bytes args;        // arguments
  };
  using Trule = std::function<std::optional<Tccp_decision>(const Trequest&)>;

  // Wires the frames to the link and the command handler to the frames before the serial port is
  // attached, so a request arriving on the port finds the whole chain in place. The EEPROM starts
  // as all 0xFF bytes.
  explicit Tscripted_device(Tserial_resource& port) {
    mlp.setLink(&link);
    gtp.bind(&mlp, MLP_PORT_GTP);
    gtp.setHandler(
        [this](uint8_t type, const uint8_t* args, size_t n) { return handle({type, Bytes(args, args + n)}); });
    link.attachSerial(&port);
    port.setReadChunk(SERIAL_MAX_SIZE);
    eeprom.fill(0xFF);
  }
  // Detaches from the port, which the fixture owns and which outlives this device, because
  // derived-class members are destroyed before base-class ones.
  ~Tscripted_device() { link.attachNone(); }

  // Values written to a variable, in order.
  std::vector<uint32_t> writes(uint8_t id) const {
    // Walks the recorded requests in order and keeps the values of variable writes to id. Only
    // six-byte argument lists count: byte 0 is the id and bytes 2 to 5 hold the value big-endian.
    // Arguments {VAR_ACQ_ENABLE, x, 0, 0, 0, 3} yield 3.
    std::vector<uint32_t> out;
    for (const Trequest& r : requests) {
      if (r.type == MODULE_CMD_VAR_SET && r.args.size() == 6 && r.args[0] == id) out.push_back(readU32BE(&r.args[2]));
    }
    return out;
  }
  // Requests of a command.
  std::vector<Trequest> of(uint8_t type) const {
    // Keeps the recorded order, so tests can index the first or second request of one command.
    std::vector<Trequest> out;
    std::copy_if(requests.begin(), requests.end(), std::back_inserter(out),
                 [type](const Trequest& r) { return r.type == type; });
    return out;
  }

  // A read of an id missing from this map is refused with CCP_STATUS_FAIL; a write creates the
  // entry.
  std::map<uint8_t, uint32_t> variables;  // the device variables
  // Indexed by the big-endian address in the first four argument bytes of EEPROM reads and writes.
  std::array<uint8_t, EEPROM_IMAGE_SIZE> eeprom{};  // the EEPROM
  // Tests clear this between cases; requests the rule decides are recorded too.
  std::vector<Trequest> requests;         // every request handled, in order
  // When set and it returns a decision, that decision is the answer and the default handling is
  // skipped; returning nullopt falls through to it.
  Trule rule;                             // decides first when it gives a decision

 private:
  Tccp_decision handle(const Trequest& request) {
    // Recording comes before the rule, so writes() and of() also see requests that were refused,
    // left unanswered or answered late.
    requests.push_back(request);
    if (rule) {
      if (std::optional<Tccp_decision> d = rule(request)) return *d;
    }
    const Bytes& a = request.args;
    switch (request.type) {
      case MODULE_CMD_VAR_GET:
        // A read must carry exactly one argument, the id; any other length, or an id not in
        // variables, is refused. The answer holds the value as four big-endian bytes.
        if (a.size() != 1 || variables.count(a[0]) == 0) return Tccp_decision::answer(CCP_STATUS_FAIL);
        return Tccp_decision::answer(CCP_STATUS_OK, be32(variables[a[0]]));
      case MODULE_CMD_VAR_SET:
        // Byte 0 is the id and bytes 2 to 5 the value; every write is accepted.
        variables[a.at(0)] = readU32BE(&a.at(2));
        return Tccp_decision::answer(CCP_STATUS_OK);
      case MODULE_CMD_EEPROM_WRITE: {
        // Arguments are a four-byte big-endian address, a count byte at index 4, then the data
        // from index 5, which is copied into eeprom at the address.
        const uint32_t address = readU32BE(a.data());
        std::copy(a.begin() + 5, a.end(), eeprom.begin() + address);
        return Tccp_decision::answer(CCP_STATUS_OK);
      }
      case MODULE_CMD_EEPROM_READ: {
        const uint32_t address = readU32BE(a.data());
        // Answers with args[4] bytes starting at the address, so a request for 48 bytes at 512
        // returns eeprom[512] to eeprom[559].
        return Tccp_decision::answer(CCP_STATUS_OK,
                                     Bytes(eeprom.begin() + address, eeprom.begin() + address + a.at(4)));
      }
      case MODULE_CMD_CONTROL:
        // Every control command is accepted, with a single zero byte as its data.
        return Tccp_decision::answer(CCP_STATUS_OK, {0});
      default:
        // Every other command, the outputs command included, is accepted without data.
        return Tccp_decision::answer(CCP_STATUS_OK);
    }
  }

  Tdevice_link link;  // the device's end of the line
  Tdevice_mlp mlp;    // its frames
  Tccp_responder gtp; // its command port
};

// The PC stack and a device on the two ends of a simulated line.
class ModuleStackTest : public ::testing::Test {
 protected:
  // line is declared before devicePort and so is built first, which lets the initializer take its
  // B end for the device. The PC link gets the A end; the device end is opened at the same rate
  // before the link connects.
  ModuleStackTest() : devicePort(line.makeEnd(SIM_END_B)) {
    char pattern[] = "/tmp/lumeda-module-XXXXXX";
    // If mkdtemp fails, dir stays empty and the destructor removes nothing.
    if (mkdtemp(pattern) != nullptr) dir = pattern;
    line.setBaudrate(kBaud);
    link.serial().setWorker(line.makeEnd(SIM_END_A));
    link.set("name", "modem");
    link.set("port", "COM7");
    link.set("baudrate", std::to_string(kBaud).c_str());
    link.set("encapsulation", "mscp_wakeup");
    link.attach(&linkOwner);
    dispatcher.setLink(&link);
    module.set("name", "module resource");
    module.attach(&owner);
    // Requests go to MLP_DEFAULT_DEVICE_ADDRESS; a probe at another address stays unanswered until
    // "destination" is changed, as TheDestinationRebindsEveryPort shows.
    module.bind_dispatcher(&dispatcher, MLP_DEFAULT_DEVICE_ADDRESS);
    module.set_answer_wait(600);
    // path_bin and com_port together form the temporary file name, here dir + "/bin/tmpCOM7.bin".
    module.set("path_bin", (dir + "/bin").c_str());
    module.set("com_port", "COM7");
    module.set("timestamp", std::to_string(kTimestamp).c_str());
    module.set_progress_display(&progress);
    module.set_wait_display(&wait);
    EXPECT_EQ(devicePort.open("device", kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
    // connect returns false when the connection is started; running until idle and then advancing
    // 10 ms of virtual time lets it complete.
    EXPECT_FALSE(link.connect());
    loop.runUntilIdle();
    loop.advance(10);
    EXPECT_TRUE(link.isConnected());
  }
  ~ModuleStackTest() override {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Lets time pass until the module reports; the result code, or -1 when
  // it did not report within maxMs.
  int run(int64_t maxMs = 600000) {
    // Only events appended after this call count, so the results of earlier operations in the same
    // test are ignored, and only events whose source is the module itself give the result code.
    const size_t before = owner.events.size();
    auto result = [&]() -> int {
      for (size_t i = before; i < owner.events.size(); ++i) {
        if (owner.events[i].first == &module) return owner.events[i].second;
      }
      return -1;
    };
    // The predicate is checked when the loop is idle; an operation that never reports within maxMs
    // of virtual time yields -1.
    loop.runUntil([&] { return result() >= 0; }, maxMs);
    return result();
  }
  // Runs until `done` holds (checked when idle), at most maxMs.
  bool runUntil(const std::function<bool()>& done, int64_t maxMs = 60000) { return loop.runUntil(done, maxMs); }

  // The files of the binary folder whose names begin with `prefix`.
  std::vector<std::string> binFiles(const std::string& prefix) const {
    std::vector<std::string> out;
    std::error_code error;
    // The error_code overload makes a missing bin folder give an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(dir + "/bin", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) out.push_back(entry.path().string());
    }
    return out;
  }
  // The result file of the last download: header text and data.
  void readResult(std::string& header, Bytes& data) const {
    // The file is the header element as text, ending at its first "/>", followed directly by the
    // raw data bytes; splitting there yields both. Without a "/>" the calling test fails at
    // ASSERT_NE.
    const Bytes bytes = readFile(module_get("download_file_name"));
    const std::string text(bytes.begin(), bytes.end());
    const size_t end = text.find("/>");
    ASSERT_NE(end, std::string::npos);
    header = text.substr(0, end + 2);
    data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(end + 2), bytes.end());
  }
  // get is not const, so this const helper casts the constness of the fixture's module away.
  std::string module_get(const char* name) const { return const_cast<Tmodule_resource&>(module).get(name); }

  std::string dir;                 // scratch folder of the test
  // Tests search this with has() or contains(); the link-loss test clears it before each cut so
  // only that case's lines are searched.
  Tlog_capture log;                // every log line
  // Members are built in declaration order: the loop before the line and ports, the link before
  // the dispatcher that uses it, and the module before the ticker that takes it.
  Tevent_loop_virtual loop;
  Tserial_sim_line line;
  Tserial_resource devicePort;     // the device's end
  Trecorder linkOwner;             // the link's events
  Trecorder owner;                 // the module's results
  Tdisplay_recorder progress;      // the download progress display
  Tdisplay_recorder wait;          // the wait window
  Tmodem_resource link;
  Tmlp_dispatcher_resource dispatcher;
  Tmodule_resource module;
  Tmodule_ticker ticker{module};
};

// Against the substitute probe.
class ModuleProbeTest : public ModuleStackTest {
 protected:
  // Each probe test starts with a fresh probe of this configuration on the device end of the line.
  ModuleProbeTest() { useProbe(config()); }

  static Tprobe_sim_config config() {
    Tprobe_sim_config c;
    // 6000 bytes of content put the fill level (VAR_MMS_PT) above one 4096-byte block, which the
    // download tests assert before relying on it.
    c.flashContentSize = 6000;
    c.lineRate = kBaud;
    // This id appears in download file names and headers as 00004711 and 4711.
    c.stationId = 4711;
    return c;
  }
  void useProbe(const Tprobe_sim_config& c) {
    // The old probe is destroyed before the new one attaches to the same port; running until idle
    // lets the attachment settle before the test goes on.
    probe.reset();
    probe = std::make_unique<Tprobe_sim>(c);
    probe->attachSerial(&devicePort);
    loop.runUntilIdle();
  }

  std::unique_ptr<Tprobe_sim> probe;
};

// Against the scripted device.
class ModuleScriptTest : public ModuleStackTest {
 protected:
  ModuleScriptTest() : device(devicePort) {
    // ACQ_ENABLE 0x0103 has the low byte 3, which the guarded operations in
    // EepromOperationsSendExactlyTheirRequests and most cases of
    // AcquisitionsAreRestoredAfterAnErrorOrAStop expect to be written back at their end.
    device.variables = {{VAR_TIME, kTimestamp}, {VAR_ACQ_ENABLE, 0x0103}, {VAR_STATION_ID, 77},
                        {VAR_MMS_PT, 100},      {VAR_NEXT_DOWNLOAD_ADDRESS, 100}, {VAR_ACQ_NEXT, 0},
                        {VAR_GSM_NEXT, 0},      {VAR_ACQ_COUNTER, 5}};
  }
  Tscripted_device device;
};

// ---------------------------------------------------------------------------
// Get status
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, GetStatusReadsEveryRequestedItemIntoViewReportAndStatusString) {
  module.set("log_path", (dir + "/status").c_str());
  module.set("create_status_file", "true");
  module.verbose = 0x100;
  module.view().requestAll(true);
  probe->setVariable(VAR_NEXT_DOWNLOAD_ADDRESS, 1234);
  probe->setVariable(VAR_ACQ_ENABLE, 0x0101);

  // start_* calls return false when the start is accepted and true when it is refused; the second
  // call is refused because the first is still queued.
  ASSERT_FALSE(module.start_get_status());
  EXPECT_TRUE(module.start_get_status()) << "a second start while the first is queued";
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_FALSE(module.reportOpen());

  // The view.
  const Tmodule_view& view = module.view();
  EXPECT_EQ(module.stationId(), 4711u);
  EXPECT_EQ(view.value(VAR_NEXT_DOWNLOAD_ADDRESS), 1234u);
  // The probe holds 0x0101 (257); the view keeps its low byte, 1, while the report below keeps the
  // whole 257.
  EXPECT_EQ(view.value(VAR_ACQ_ENABLE), 1u) << "only the low byte is kept";
  EXPECT_EQ(view.value(VAR_MMS_PT), probe->variable(VAR_MMS_PT));
  for (const Tdevice_variable_info& info : DEVICE_VARIABLES) {
    // With all items requested, every listed variable except VAR_ACQ_LAST_BLOCK is read.
    EXPECT_EQ(view.valid(info.id), info.id != VAR_ACQ_LAST_BLOCK) << info.name;
  }
  EXPECT_TRUE(view.acqModeFast.valid);
  EXPECT_TRUE(view.nvflags.valid);
  EXPECT_EQ(view.nvflags.value, 0xFFu);
  ASSERT_TRUE(view.clockOffsetValid());
  // The device time and the PC time must differ by at most one second.
  EXPECT_LE(std::abs(view.clockOffset()), 1);

  // The status string, in the order of the answers.
  Tmy_string expected;
  // The expected string joins eight-hex-digit values, each after its fixed two-character prefix,
  // in the order the answers arrive rather than in report order.
  expected.format("80%08X82%08X9C%08X8C%08X8E%08X8D%08X8F%08X", view.value(VAR_TIME), 4711u,
                  view.value(VAR_ACQ_NEXT), view.value(VAR_MMS_PT), 1234u, view.value(VAR_GSM_NEXT),
                  view.value(VAR_GSM_NEXT_OFF));
  EXPECT_STREQ(view.status(), expected.c_str());
  EXPECT_TRUE(log.has("VAR_NEXT_DOWNLOAD_ADDRESS = 1234"));
  EXPECT_TRUE(log.has("NVFLAGS = 255"));

  // The report: named after the station id known at the start.
  const Tcalendar c = unixToCalendar(kTimestamp, Tcalendar_mode::kLocal);
  Tmy_string name;
  name.format("%s/status/getstatus_00000000_%04d%02d%02d%02d%02d%02d.xml", dir, c.year, c.month, c.day, c.hour,
              c.minute, c.second);
  myXMLdocument report;
  ASSERT_FALSE(report.loadFile(name.c_str())) << name.c_str();
  EXPECT_STREQ(myXMLdocument::name(report.root()), "GET_STATUS");
  EXPECT_EQ(myXMLdocument::attributeUnsigned(report.root(), "timestamp"), kTimestamp);
  std::vector<std::string> names;
  std::map<std::string, TxmlNode*> items;
  for (TxmlNode* n = myXMLdocument::firstChildElement(report.root()); n != nullptr;
       n = myXMLdocument::nextSiblingElement(n)) {
    names.emplace_back(myXMLdocument::attributeOrEmpty(n, "name"));
    items[names.back()] = n;
  }
  // The report elements come in this fixed order; AnInterruptedGetStatusLeavesAWellFormedReport
  // counts elements on the basis of the same order.
  const std::vector<std::string> order{"TIME",          "STATION_ID",    "SYSTEM_INFO",  "ACQ_ENABLE",
                                       "ACQ_MODE_FAST", "ACQ_NEXT",      "ACQ_INTERVAL0", "ACQ_INTERVAL1",
                                       "MMS_PT",        "NEXT_DOWNLOAD_ADDRESS", "GSM_ENABLE", "GSM_INTERVAL",
                                       "GSM_DURATION",  "GSM_NEXT",      "GSM_NEXT_OFF", "NVFLAGS"};
  EXPECT_EQ(names, order);
  EXPECT_STREQ(myXMLdocument::attributeOrEmpty(items["ACQ_ENABLE"], "value"), "257") << "the whole value";
  EXPECT_STREQ(myXMLdocument::attributeOrEmpty(items["TIME"], "value_text"),
               isoText(view.value(VAR_TIME), localOffset(), true).c_str());
  EXPECT_STREQ(myXMLdocument::attributeOrEmpty(items["SYSTEM_INFO"], "acq_enabled"), "on");
  EXPECT_STREQ(myXMLdocument::attributeOrEmpty(items["SYSTEM_INFO"], "mode"), "slow");
  EXPECT_STREQ(myXMLdocument::attributeOrEmpty(items["ACQ_MODE_FAST"], "value"), "0");
}

TEST_F(ModuleProbeTest, GetStatusSkipsWhatIsNotRequested) {
  // Only MMS_PT is requested; TIME is read as well, but nothing else, not even the fast-mode
  // control query.
  module.view().requestAll(false);
  module.view().variable(VAR_MMS_PT)->requested = true;
  ASSERT_FALSE(module.start_get_status());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_TRUE(module.view().valid(VAR_TIME)) << "TIME is always read";
  EXPECT_TRUE(module.view().valid(VAR_MMS_PT));
  EXPECT_FALSE(module.view().valid(VAR_STATION_ID));
  EXPECT_FALSE(module.view().acqModeFast.valid);
  EXPECT_TRUE(probe->stats().controls.empty()) << "no fast-mode query";
}

// A stopped or failed get status still leaves a complete XML document.
TEST_F(ModuleProbeTest, AnInterruptedGetStatusLeavesAWellFormedReport) {
  struct Case {
    const char* what;
    bool cancel;          // stop request, else the device starts refusing
    uint8_t lastAnswer;   // the variable whose answer comes last before the interruption
    int lines;            // VARIABLE lines in the report
    uint8_t result;
  };
  // With the read order TIME, STATION_ID, SYSTEM_INFO, ACQ_ENABLE, stopping once SYSTEM_INFO is
  // valid leaves three elements, and refusing once ACQ_ENABLE is valid leaves four.
  const Case cases[] = {
      {"cancelled after three answers", true, VAR_SYSTEM_INFO, 3, SEQUENCE_CANCELLED},
      {"refused after four answers", false, VAR_ACQ_ENABLE, 4, SEQUENCE_ERROR},
  };
  module.set("log_path", (dir + "/status").c_str());
  module.set("create_status_file", "true");
  module.view().requestAll(true);
  uint32_t timestamp = kTimestamp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new timestamp per case gives each report its own file name.
    module.set("timestamp", std::to_string(++timestamp).c_str());
    // Invalidating the view makes the wait below depend on this case's answer rather than on one
    // left over from the previous case.
    module.view().invalidateAll();
    probe->setRefusing(false);
    // Read before the start because the report name uses the id known then; in the second case it
    // is already 4711, read by the first case.
    const uint32_t stationAtStart = module.stationId();  // names the report
    ASSERT_FALSE(module.start_get_status());
    ASSERT_TRUE(module.reportOpen());
    // Waits in virtual time until the chosen variable's answer has arrived, then interrupts before
    // the next answer.
    ASSERT_TRUE(runUntil([&] { return module.view().valid(c.lastAnswer); }));
    if (c.cancel) {
      module.requestStop(&owner);
    } else {
      probe->setRefusing(true);
    }
    EXPECT_EQ(run(), c.result);
    EXPECT_FALSE(module.reportOpen());
    const Tcalendar cal = unixToCalendar(timestamp, Tcalendar_mode::kLocal);
    Tmy_string name;
    name.format("%s/status/getstatus_%08u_%04d%02d%02d%02d%02d%02d.xml", dir, stationAtStart, cal.year, cal.month,
                cal.day, cal.hour, cal.minute, cal.second);
    myXMLdocument report;
    ASSERT_FALSE(report.loadFile(name.c_str())) << name.c_str();
    EXPECT_EQ(myXMLdocument::attributeUnsigned(report.root(), "station_id"), stationAtStart);
    int lines = 0;
    for (TxmlNode* n = myXMLdocument::firstChildElement(report.root()); n != nullptr;
         n = myXMLdocument::nextSiblingElement(n)) {
      ++lines;
    }
    EXPECT_EQ(lines, c.lines);
  }
}

// ---------------------------------------------------------------------------
// Login
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, LoginSucceedsWithTheRightPin) {
  module.verbose = 0x8;
  ASSERT_FALSE(module.start_login());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(probe->stats().loginsAccepted, 1u);
  EXPECT_TRUE(log.has("INFO    : ... authenticated OK"));
}

// Each case starts a fresh probe, so the login counters begin at zero. Messages are spaced
// authentication_wait_delay apart: with 500 ms the run lasts at least 15 × 500 = 7500 ms and less
// than 8000 ms.
TEST_F(ModuleProbeTest, LoginWithoutAcceptanceSendsFifteenMessagesThenFails) {
  struct Case {
    const char* what;
    bool silent;      // the device answers nothing
    uint32_t delayMs; // authentication_wait_delay
  };
  const Case cases[] = {
      {"no answer, 500 ms", true, 500},
      {"no answer, 200 ms", true, 200},
      {"wrong PIN", false, 500},
  };
  module.verbose = 0x8;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useProbe(config());
    // The silenced cases keep the PIN that LoginSucceedsWithTheRightPin logs in with, so the
    // missing answer is the only cause of failure; the other case sends "0000", which the probe
    // refuses.
    if (c.silent) probe->silence(0);
    module.set("pin", c.silent ? "7315" : "0000");
    module.set("authentication_wait_delay", std::to_string(c.delayMs).c_str());
    const int64_t started = loop.now();
    ASSERT_FALSE(module.start_login());
    EXPECT_EQ(run(), SEQUENCE_ERROR);
    const int64_t elapsed = loop.now() - started;
    // A silenced probe still counts every message it receives under loginsAccepted, which
    // AStoppedLoginSendsNoMoreMessages also relies on, so the sum is the number of messages sent.
    EXPECT_EQ(probe->stats().loginsAccepted + probe->stats().loginsRefused, 15u);
    EXPECT_GE(elapsed, 15 * static_cast<int64_t>(c.delayMs));
    EXPECT_LT(elapsed, 15 * static_cast<int64_t>(c.delayMs) + 500);
    EXPECT_TRUE(log.has("ERROR : failed to authenticate"));
    // Whether the device said no or said nothing is kept for the user.
    EXPECT_EQ(module.last_failure().kind, c.silent ? Tmodule_resource::Tfailure::Tkind::kLoginUnanswered
                                                   : Tmodule_resource::Tfailure::Tkind::kLoginRefused);
  }
}

TEST_F(ModuleProbeTest, AStoppedLoginSendsNoMoreMessages) {
  // The probe stays silent, so login keeps resending; the stop comes after three messages, and a
  // further 5000 ms of virtual time must add none.
  probe->silence(0);
  ASSERT_FALSE(module.start_login());
  ASSERT_TRUE(runUntil([&] { return probe->stats().loginsAccepted >= 3; }));
  module.requestStop(&owner);
  EXPECT_EQ(run(), SEQUENCE_CANCELLED);
  loop.advance(5000);
  EXPECT_EQ(probe->stats().loginsAccepted, 3u);
}

// ---------------------------------------------------------------------------
// Download
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, DownloadWritesTheRangeAfterItsHeader) {
  // Start 0 is set explicitly so that the whole range up to the fill level is read.
  module.set("download_start", "0");
  module.verbose = 0x8;
  const uint32_t fill = probe->variable(VAR_MMS_PT);
  ASSERT_GT(fill, 4096u) << "more than one block";
  ASSERT_FALSE(module.start_download());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(module.downloadSize(), fill);
  EXPECT_TRUE(log.has("INFO    : download done"));
  // The guarded download leaves ACQ_ENABLE at 1 again.
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);
  ASSERT_FALSE(progress.calls.empty());
  EXPECT_EQ(progress.calls.front().rfind("open:", 0), 0u);
  EXPECT_FALSE(progress.shown);

  std::string header;
  Bytes data;
  readResult(header, data);
  Tmy_string expected;
  // The header holds the timestamp, station id, start, size, a status string built from the
  // station id and the fill level, and the next address, which equals the fill level because the
  // whole range was read.
  expected.format("<DOWNLOAD timestamp=\"%u\" station_id=\"4711\" download_address=\"0\" download_size=\"%u\" "
                  "status=\"82%08X8C%08X\" next_download_address=\"%u\"/>",
                  kTimestamp, fill, 4711u, fill, fill);
  EXPECT_EQ(header, expected.c_str());
  EXPECT_EQ(data, Bytes(probe->flash().begin(), probe->flash().begin() + fill));
  const Tcalendar c = unixToCalendar(kTimestamp, Tcalendar_mode::kLocal);
  Tmy_string name;
  name.format("%s/bin/download_00004711_%04d%02d%02d%02d%02d%02d.bin", dir, c.year, c.month, c.day, c.hour, c.minute,
              c.second);
  // The result file name has the station id padded to eight digits and the timestamp in local
  // time.
  EXPECT_EQ(module_get("download_file_name"), name.c_str());
  EXPECT_EQ(module_get("download_tmp_file_name"), dir + "/bin/tmpCOM7.bin");
}

TEST_F(ModuleProbeTest, IncrementalDownloadsMoveTheNextDownloadAddress) {
  // In incremental mode the start is read from VAR_NEXT_DOWNLOAD_ADDRESS (1000 here), and that
  // address is moved to the fill level once the download is done.
  module.set("download_incremental", "true");
  const uint32_t fill = probe->variable(VAR_MMS_PT);
  probe->setVariable(VAR_NEXT_DOWNLOAD_ADDRESS, 1000);

  ASSERT_FALSE(module.start_download());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(module.downloadStart(), 1000u);
  EXPECT_EQ(probe->variable(VAR_NEXT_DOWNLOAD_ADDRESS), fill);
  std::string header;
  Bytes data;
  readResult(header, data);
  EXPECT_EQ(data, Bytes(probe->flash().begin() + 1000, probe->flash().begin() + fill));

  // Nothing new: an empty download that leaves the address where it is.
  module.set("timestamp", std::to_string(kTimestamp + 1).c_str());
  ASSERT_FALSE(module.start_download());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(module.downloadSize(), 0u);
  EXPECT_EQ(probe->variable(VAR_NEXT_DOWNLOAD_ADDRESS), fill);

  // A given size: the address moves past what was read, not to the fill
  // level (which would skip the bytes between).
  probe->setVariable(VAR_NEXT_DOWNLOAD_ADDRESS, 1000);
  // With a size of 500 from address 1000, the address moves to 1000 + 500 = 1500.
  module.set("download_size", "500");
  ASSERT_FALSE(module.start_download());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(probe->variable(VAR_NEXT_DOWNLOAD_ADDRESS), 1500u);
  readResult(header, data);
  EXPECT_EQ(data, Bytes(probe->flash().begin() + 1000, probe->flash().begin() + 1500));
}

TEST_F(ModuleProbeTest, DownloadSizeFollowsTheFillLevelAndParameters) {
  struct Case {
    const char* what;
    const char* start;  // download_start
    const char* size;   // download_size
    bool dump;          // dump_downloaded_file
    uint32_t expectedSize;
  };
  const uint32_t fill = probe->variable(VAR_MMS_PT);
  // From start 100000, beyond a fill level of 6000, nothing is read; "-1" takes the default start
  // and also reads nothing; start 10 with size 300 reads 300 bytes; without dump_downloaded_file
  // no result file is written, but the temporary file still gets every byte.
  const Case cases[] = {
      {"start beyond the fill level", "100000", "0", true, 0},
      {"default start", "-1", "0", true, 0},
      {"explicit size", "10", "300", true, 300},
      {"no result file", "0", "0", false, fill},
  };
  uint32_t timestamp = kTimestamp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the files of earlier cases lets the count below reflect this case alone.
    for (const std::string& f : binFiles("download_")) std::filesystem::remove(f);
    module.set("timestamp", std::to_string(++timestamp).c_str());
    module.set("download_start", c.start);
    module.set("download_size", c.size);
    module.set("dump_downloaded_file", c.dump ? "true" : "false");
    ASSERT_FALSE(module.start_download());
    EXPECT_EQ(run(), SEQUENCE_SUCCESS);
    EXPECT_EQ(module.downloadSize(), c.expectedSize);
    EXPECT_EQ(binFiles("download_").size(), c.dump ? 1u : 0u);
    // The temporary file always holds exactly the bytes read, whether or not a result file is
    // written.
    EXPECT_EQ(readFile(dir + "/bin/tmpCOM7.bin").size(), c.expectedSize);
  }
}

TEST_F(ModuleProbeTest, AStoppedDownloadIsCancelledRestoredAndItsFileSaysWhatItHolds) {
  module.set("download_start", "0");
  const uint32_t fill = probe->variable(VAR_MMS_PT);
  ASSERT_FALSE(module.start_download());
  // Past 4200 bytes the first 4096-byte block has arrived, so the partial result is non-empty but
  // shorter than the fill level.
  ASSERT_TRUE(runUntil([&] { return module.downloadManager().receivedTotal() > 4200; }));
  module.requestStop(&owner);
  EXPECT_EQ(run(), SEQUENCE_CANCELLED);
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);
  EXPECT_FALSE(probe->streaming()) << "the device was told to stop";
  std::string header;
  Bytes data;
  readResult(header, data);
  ASSERT_LT(data.size(), fill);
  // The header's download_size must match the data the file actually holds, not the size that was
  // planned.
  EXPECT_NE(header.find(" download_size=\"" + std::to_string(data.size()) + "\""), std::string::npos) << header;
  EXPECT_EQ(data, Bytes(probe->flash().begin(), probe->flash().begin() + static_cast<std::ptrdiff_t>(data.size())));
}

TEST_F(ModuleProbeTest, AFailedTransferEndsInErrorNotSuccess) {
  module.set("download_start", "0");
  module.verbose = 0x8;
  ASSERT_GT(probe->variable(VAR_MMS_PT), 5100u);
  // Bytes 5000 to 5009 lie in the second block (4096 to 8191), so the first block completes and
  // the second never does.
  probe->setUnreadable(5000, 10);  // a hole in the second block that never fills
  ASSERT_FALSE(module.start_download());
  // The larger limit leaves room for the transfer's retries before it gives up.
  EXPECT_EQ(run(1800000), SEQUENCE_ERROR);
  EXPECT_TRUE(log.has("Error : Download failed"));
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);
  std::string header;
  Bytes data;
  readResult(header, data);
  EXPECT_EQ(data.size(), 4096u) << "the first block";
  EXPECT_NE(header.find(" download_size=\"4096\" "), std::string::npos) << header;
  // The next address stops after the bytes actually held, at 4096.
  EXPECT_NE(header.find(" next_download_address=\"4096\""), std::string::npos) << header;
}

TEST_F(ModuleProbeTest, ADownloadWhoseResultFileCannotBeWrittenFails) {
  module.set("download_start", "0");
  module.set("download_size", "100");
  // A folder where the result file should be.
  const Tcalendar c = unixToCalendar(kTimestamp, Tcalendar_mode::kLocal);
  Tmy_string name;
  name.format("%s/bin/download_00004711_%04d%02d%02d%02d%02d%02d.bin", dir, c.year, c.month, c.day, c.hour, c.minute,
              c.second);
  // A folder at the exact path of the result file means the file cannot be opened for writing
  // there.
  std::filesystem::create_directories(name.c_str());
  ASSERT_FALSE(module.start_download());
  EXPECT_EQ(run(), SEQUENCE_ERROR);
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);
}

// ---------------------------------------------------------------------------
// Health
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, HealthAcquiresAndDownloadsTheNewRecords) {
  struct Case {
    const char* what;
    uint8_t mode;
    uint8_t quiet;
    uint8_t control;  // control type sent
  };
  const Case cases[] = {
      {"mode 2 with wait window", 2, 0, CONTROL_ACQUIRE_ALL},
      {"mode 1, quiet", 1, 1, CONTROL_ACQUIRE},
  };
  // With the dump option off, readResult below still finds the file, because health writes it in
  // any case.
  module.set("dump_downloaded_file", "false");  // health writes its file anyway
  uint32_t timestamp = kTimestamp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh probe per case makes the list of controls hold only this case's control.
    useProbe(config());
    wait.calls.clear();
    progress.calls.clear();
    module.set("timestamp", std::to_string(++timestamp).c_str());
    const uint32_t before = probe->variable(VAR_MMS_PT);
    // Mode 2 sends CONTROL_ACQUIRE_ALL and mode 1 CONTROL_ACQUIRE; quiet set to 1 opens neither
    // the wait window nor the progress display.
    ASSERT_FALSE(module.start_get_health(c.mode, c.quiet));
    EXPECT_EQ(run(), SEQUENCE_SUCCESS);
    const uint32_t after = probe->variable(VAR_MMS_PT);
    ASSERT_GT(after, before);
    EXPECT_EQ(probe->stats().controls, std::vector<uint8_t>{c.control});
    // The download covers exactly the new records, from the fill level before the acquisition to
    // the one after it.
    EXPECT_EQ(module.downloadStart(), before);
    EXPECT_EQ(module.downloadSize(), after - before);
    std::string header;
    Bytes data;
    readResult(header, data);
    EXPECT_EQ(data, Bytes(probe->flash().begin() + before, probe->flash().begin() + after));
    EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);
    if (c.quiet) {
      EXPECT_TRUE(wait.calls.empty());
      EXPECT_TRUE(std::none_of(progress.calls.begin(), progress.calls.end(),
                               [](const std::string& s) { return s.rfind("open:", 0) == 0; }));
    } else {
      EXPECT_EQ(wait.calls, (std::vector<std::string>{
                                "open:Please wait while making acquisitions. This can be long (>1min)", "close"}));
    }
  }
}

TEST_F(ModuleProbeTest, AHealthStoppedDuringItsTransferIsCancelledAndRestored) {
  Tprobe_sim_config c = config();
  // With an acquisition time of 0 the acquisition completes without delay in virtual time.
  c.acquisitionMs = 0;
  useProbe(c);
  probe->setVariable(VAR_MMS_PT, 0);
  ASSERT_FALSE(module.start_get_health(2, 1));
  // Once the acquisition is made, let the flash look fuller so that the
  // transfer takes a while.
  ASSERT_TRUE(runUntil([&] { return !probe->stats().controls.empty(); }));
  // Raising the fill level from 0 to 5000 once the control has arrived makes the planned size
  // 5000, which is checked below, and gives a transfer long enough to stop partway.
  probe->setVariable(VAR_MMS_PT, 5000);
  ASSERT_TRUE(runUntil([&] { return module.downloadManager().receivedTotal() > 100; }));
  EXPECT_EQ(module.downloadSize(), 5000u);
  module.requestStop(&owner);
  EXPECT_EQ(run(), SEQUENCE_CANCELLED);
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);
  EXPECT_EQ(binFiles("download_").size(), 1u) << "health always writes its result file";
}

// ---------------------------------------------------------------------------
// EEPROM
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, EepromWriteVerifiesAndSetsTheIntervals) {
  Teeprom_configurer& image = module.image();
  image.clear_image();
  // Values are placed on page 0 and a 120-byte block on page 6; the image marks each byte it is
  // given as written.
  image.append_value(0, EE_ACQ_INTERVAL0, 600);
  image.append_value(0, EE_GSM_INTERVAL, 7200);
  Bytes block(120);
  // i * 7 is kept modulo 256, so i = 40 gives 280, stored as 24.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  image.set_page(6);
  image.set_position(0);
  image.append_bytes(6, block.data(), block.size());
  ASSERT_EQ(image.page_byte_count(6), 120u);
  const uint32_t gsmDuration = probe->variable(VAR_GSM_DURATION);

  // Address 10 carries no written mark in the image, so the write must leave the byte alone, as
  // checked after the run.
  probe->writeEeprom(10, {0x42});  // beyond the bytes of page 0 that belong to the configuration

  ASSERT_FALSE(module.start_eeprom_write());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_TRUE(log.has("SUCCESS : EEPROM Verification ok"));
  // Only addresses with a written mark are compared; the rest of each page may differ from the
  // image.
  for (size_t i = 0; i < EEPROM_IMAGE_SIZE; ++i) {
    if (image.written_mark(i) != 0) {
      ASSERT_EQ(probe->eeprom()[i], image.image()[i]) << "address " << i;
    }
  }
  EXPECT_EQ(probe->eeprom()[10], 0x42) << "the rest of the device page keeps its content";
  // After verification, the intervals in the image are also set as device variables; GSM_DURATION
  // is not in the image and keeps its value.
  EXPECT_EQ(probe->variable(VAR_ACQ_INTERVAL0), 600u);
  EXPECT_EQ(probe->variable(VAR_GSM_INTERVAL), 7200u);
  EXPECT_EQ(probe->variable(VAR_GSM_DURATION), gsmDuration) << "not in the image";
  EXPECT_EQ(probe->stats().controls, (std::vector<uint8_t>{CONTROL_APPLY_CONFIGURATION, CONTROL_RESTART}));
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);

  // Read back: whole pages, whatever their content.
  image.clear_image();
  // Mask 0x41 has bits 0 and 6 set and selects pages 0 and 6; each one is read whole (256 bytes),
  // while page 1 stays empty.
  ASSERT_FALSE(module.start_eeprom_read(0x41));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  for (unsigned page : {0u, 6u}) {
    EXPECT_TRUE(std::equal(probe->eeprom().begin() + page * 256, probe->eeprom().begin() + page * 256 + 256,
                           image.page_bytes(page)))
        << "page " << page;
    EXPECT_EQ(image.page_byte_count(page), 256u);
  }
  EXPECT_EQ(image.page_byte_count(1), 0u);
}

TEST_F(ModuleProbeTest, AVerificationDifferenceFailsBeforeTheIntervalsAreWritten) {
  Teeprom_configurer& image = module.image();
  image.clear_image();
  image.append_value(0, EE_ACQ_INTERVAL0, 600);
  image.append_value(0, EE_ACQ_INTERVAL1, 60);
  probe->corruptEepromReadback(3);
  const uint32_t interval0 = probe->variable(VAR_ACQ_INTERVAL0);
  const uint32_t interval1 = probe->variable(VAR_ACQ_INTERVAL1);

  // Mask 0x01 selects page 0 only; the corrupted readback must fail verification before any
  // control or interval write is sent.
  ASSERT_FALSE(module.start_eeprom_write(0x01));
  EXPECT_EQ(run(), SEQUENCE_ERROR);
  EXPECT_TRUE(log.has("ERROR : EEPROM Verification Failed !"));
  EXPECT_EQ(probe->variable(VAR_ACQ_INTERVAL0), interval0);
  EXPECT_EQ(probe->variable(VAR_ACQ_INTERVAL1), interval1);
  EXPECT_TRUE(probe->stats().controls.empty());
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u) << "acquisitions restored";
}

TEST_F(ModuleScriptTest, EepromOperationsSendExactlyTheirRequests) {
  struct Case {
    const char* what;
    bool write;                       // start_eeprom_write, else start_eeprom_read
    uint8_t mask;
    std::vector<uint8_t> commands;    // commands received, in order
    std::vector<uint32_t> chunks;     // count byte of each 'X' / 'Z' request
  };
  // The guard alone is a read of ACQ_ENABLE, a write of 0 and a final write of the saved low byte.
  const std::vector<uint8_t> guardOnly{MODULE_CMD_VAR_GET, MODULE_CMD_VAR_SET, MODULE_CMD_VAR_SET};
  // Mask 0x04 selects page 2, and one page of 256 bytes is read in 5 × 48 + 16 bytes, six chunks.
  // A write of mask 0xFF with a cleared image sends no data, only its two controls.
  const Case cases[] = {
      {"read of mask 0: the guard and nothing else", false, 0x00, guardOnly, {}},
      {"read of one page: six chunks", false, 0x04,
       {MODULE_CMD_VAR_GET, MODULE_CMD_VAR_SET, MODULE_CMD_EEPROM_READ, MODULE_CMD_EEPROM_READ,
        MODULE_CMD_EEPROM_READ, MODULE_CMD_EEPROM_READ, MODULE_CMD_EEPROM_READ, MODULE_CMD_EEPROM_READ,
        MODULE_CMD_VAR_SET},
       {48, 48, 48, 48, 48, 16}},
      {"write of empty pages: only the controls", true, 0xFF,
       {MODULE_CMD_VAR_GET, MODULE_CMD_VAR_SET, MODULE_CMD_CONTROL, MODULE_CMD_CONTROL, MODULE_CMD_VAR_SET},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    module.image().clear_image();
    device.requests.clear();
    ASSERT_FALSE(c.write ? module.start_eeprom_write(c.mask) : module.start_eeprom_read(c.mask));
    EXPECT_EQ(run(), SEQUENCE_SUCCESS);
    std::vector<uint8_t> commands;
    std::vector<uint32_t> chunks;
    for (const auto& r : device.requests) {
      commands.push_back(r.type);
      if (r.type == MODULE_CMD_EEPROM_READ || r.type == MODULE_CMD_EEPROM_WRITE) chunks.push_back(r.args.at(4));
    }
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(chunks, c.chunks);
    // The saved value 0x0103 is written back as its low byte, 3.
    EXPECT_EQ(device.writes(VAR_ACQ_ENABLE), (std::vector<uint32_t>{0, 3})) << "off, then the saved low byte";
    if (c.write) {
      EXPECT_EQ(device.of(MODULE_CMD_CONTROL).at(0).args, Bytes{0});
      EXPECT_EQ(device.of(MODULE_CMD_CONTROL).at(1).args, Bytes{8});
    }
  }
  module.image().clear_image();
  module.image().append_value(2, EE_ACQ_INTERVAL0, 1);
  device.requests.clear();
  // The device's byte at address 2 × 256 + 1 = 513 differs from the image, so the read must
  // replace page 2 of the image with the device's content.
  device.eeprom[2 * 256 + 1] = 0x55;
  ASSERT_FALSE(module.start_eeprom_read(0x04));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(module.image().page_bytes(2)[1], 0x55) << "the page was cleared and read whole";
}

// ---------------------------------------------------------------------------
// The acquisition guard
// ---------------------------------------------------------------------------

// Whatever stops a guarded operation once acquisitions are off, they are
// switched back on before the operation ends.
TEST_F(ModuleScriptTest, AcquisitionsAreRestoredAfterAnErrorOrAStop) {
  enum class Tfault { kRefuse, kSilent, kStop };
  struct Case {
    const char* what;
    std::function<bool(Tmodule_resource&)> start;
    uint8_t type;        // the request that meets the fault
    int argument;        // its first argument (-1: any)
    Tfault fault;
    uint32_t restored;   // ACQ_ENABLE written at the end
    uint8_t result;
  };
  // The download cases expect ACQ_ENABLE restored to 1; all other cases expect the saved low byte
  // 3.
  const Case cases[] = {
      {"download, station id refused", [](Tmodule_resource& m) { return m.start_download(); }, MODULE_CMD_VAR_GET,
       VAR_STATION_ID, Tfault::kRefuse, 1, SEQUENCE_ERROR},
      {"download, next address refused", [](Tmodule_resource& m) {
         m.set("download_incremental", "true");
         return m.start_download();
       },
       MODULE_CMD_VAR_SET, VAR_NEXT_DOWNLOAD_ADDRESS, Tfault::kRefuse, 1, SEQUENCE_ERROR},
      {"download, stopped while the size is read", [](Tmodule_resource& m) {
         m.set("download_incremental", "false");
         return m.start_download();
       },
       MODULE_CMD_VAR_GET, VAR_MMS_PT, Tfault::kStop, 1, SEQUENCE_CANCELLED},
      {"health, station id unanswered", [](Tmodule_resource& m) { return m.start_get_health(2, 1); },
       MODULE_CMD_VAR_GET, VAR_STATION_ID, Tfault::kSilent, 3, SEQUENCE_ERROR},
      {"health, acquisition refused", [](Tmodule_resource& m) { return m.start_get_health(2, 0); },
       MODULE_CMD_CONTROL, -1, Tfault::kRefuse, 3, SEQUENCE_ERROR},
      {"eeprom read, chunk unanswered", [](Tmodule_resource& m) { return m.start_eeprom_read(0x01); },
       MODULE_CMD_EEPROM_READ, -1, Tfault::kSilent, 3, SEQUENCE_ERROR},
      {"eeprom write, control refused", [](Tmodule_resource& m) { return m.start_eeprom_write(0x01); },
       MODULE_CMD_CONTROL, 0, Tfault::kRefuse, 3, SEQUENCE_ERROR},
      {"eeprom write, stopped during a write", [](Tmodule_resource& m) {
         m.image().append_value(0, EE_ACQ_INTERVAL0, 5);
         return m.start_eeprom_write(0x01);
       },
       MODULE_CMD_EEPROM_WRITE, -1, Tfault::kStop, 3, SEQUENCE_CANCELLED},
      {"outputs refused", [](Tmodule_resource& m) { return m.start_set_outputs(1, 2, 3); }, MODULE_CMD_OUT_SET, -1,
       Tfault::kRefuse, 3, SEQUENCE_ERROR},
  };
  module.image().clear_image();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.requests.clear();
    // Earlier cases wrote ACQ_ENABLE, so it is put back to 0x0103 before each case.
    device.variables[VAR_ACQ_ENABLE] = 0x0103;
    // met lets the fault hit only the first matching request; the restore and any later requests
    // get the default handling.
    bool met = false;
    device.rule = [&](const Tscripted_device::Trequest& r) -> std::optional<Tccp_decision> {
      // An argument of -1 matches a request whatever its first byte.
      if (met || r.type != c.type || (c.argument >= 0 && (r.args.empty() || r.args[0] != c.argument))) {
        return std::nullopt;
      }
      met = true;
      switch (c.fault) {
        case Tfault::kRefuse: return Tccp_decision::answer(CCP_STATUS_FAIL);
        case Tfault::kSilent: return Tccp_decision::silent();
        case Tfault::kStop:
          // The stop is requested from inside the device's handler and the request stays
          // unanswered, so the module sees the stop while it waits for that answer.
          module.requestStop(&owner);
          return Tccp_decision::silent();
      }
      return std::nullopt;
    };
    ASSERT_FALSE(c.start(module));
    EXPECT_EQ(run(), c.result);
    EXPECT_TRUE(met);
    // Exactly two writes are expected: acquisitions off, then the restore.
    EXPECT_EQ(device.writes(VAR_ACQ_ENABLE), (std::vector<uint32_t>{0, c.restored}));
    EXPECT_FALSE(wait.shown);
    device.rule = nullptr;
  }
}

// The operations without the guard end with whatever meets their request.
TEST_F(ModuleScriptTest, UnguardedOperationsEndWithTheOutcomeOfTheirRequest) {
  enum class Tfault { kNone, kRefuse, kStop };
  uint32_t out = 0;
  std::array<uint8_t, 8> buffer{};
  size_t length = 0;
  struct Op {
    const char* what;
    std::function<bool()> start;
    uint8_t type;   // the request that meets the fault
    int argument;   // its first argument
  };
  // Schedule sync appears twice so that faults hit, in turn, its GSM_NEXT write and its TIME
  // write.
  const Op ops[] = {
      {"get status", [&] { return module.start_get_status(); }, MODULE_CMD_VAR_GET, VAR_TIME},
      {"add", [&] { return module.start_add_to_variable(VAR_ACQ_COUNTER, 1); }, MODULE_CMD_VAR_SET, VAR_ACQ_COUNTER},
      {"set", [&] { return module.start_set_variable(VAR_ACQ_COUNTER, 1, 0); }, MODULE_CMD_VAR_SET, VAR_ACQ_COUNTER},
      {"get", [&] { return module.start_get_variable(VAR_ACQ_COUNTER, &out); }, MODULE_CMD_VAR_GET, VAR_ACQ_COUNTER},
      {"control", [&] { return module.start_control(5, nullptr, 0); }, MODULE_CMD_CONTROL, 5},
      {"parameter", [&] { return module.start_read_parameter(PARAMETER_MAC_ADDRESS, buffer.data(), 8, &length); },
       MODULE_CMD_PARAM_GET, PARAMETER_MAC_ADDRESS},
      {"schedule sync, GSM_NEXT", [&] { return module.start_schedule_sync(900); }, MODULE_CMD_VAR_SET, VAR_GSM_NEXT},
      {"schedule sync, TIME", [&] { return module.start_schedule_sync(900); }, MODULE_CMD_VAR_SET, VAR_TIME},
  };
  // Every operation is run with each fault: none gives success, a refusal gives an error, a stop
  // gives cancelled.
  const std::pair<Tfault, uint8_t> faults[] = {
      {Tfault::kNone, SEQUENCE_SUCCESS}, {Tfault::kRefuse, SEQUENCE_ERROR}, {Tfault::kStop, SEQUENCE_CANCELLED}};
  for (const Op& op : ops) {
    for (const auto& [fault, result] : faults) {
      SCOPED_TRACE(std::string(op.what) + " / " + std::to_string(result));
      device.requests.clear();
      bool met = false;
      // With no fault the rule only sets met and falls through to the default answer.
      device.rule = [&](const Tscripted_device::Trequest& r) -> std::optional<Tccp_decision> {
        if (met || r.type != op.type || r.args.empty() || r.args[0] != op.argument) return std::nullopt;
        met = true;
        if (fault == Tfault::kRefuse) return Tccp_decision::answer(CCP_STATUS_FAIL);
        if (fault == Tfault::kStop) {
          module.requestStop(&owner);
          return Tccp_decision::silent();
        }
        return std::nullopt;
      };
      ASSERT_FALSE(op.start());
      EXPECT_EQ(run(), result);
      EXPECT_TRUE(met);
      // A refusal is kept with the command it refused, for the user.
      const Tmodule_resource::Tfailure& failure = module.last_failure();
      if (fault == Tfault::kRefuse) {
        EXPECT_EQ(failure.kind, Tmodule_resource::Tfailure::Tkind::kRefused);
        EXPECT_EQ(failure.command, op.type);
        EXPECT_EQ(failure.argument, op.argument);
        EXPECT_EQ(failure.answer, CCP_STATUS_FAIL);
      } else {
        EXPECT_EQ(failure.kind, Tmodule_resource::Tfailure::Tkind::kNone);
      }
      // These operations never write ACQ_ENABLE, because they run without the acquisition guard.
      EXPECT_TRUE(device.writes(VAR_ACQ_ENABLE).empty());
      EXPECT_EQ(module.commandSocket().state(), Tmscp_ccpSocket::CLOSED) << "every ending closes the socket";
    }
  }
  device.rule = nullptr;
}

// An accepted answer that lacks the bytes asked for is not read past its end.
TEST_F(ModuleScriptTest, AnAnswerTooShortIsAnError) {
  struct Case {
    const char* what;
    std::function<bool()> start;
    uint8_t type;  // request answered short
    Bytes answer;
  };
  uint32_t out = 77;
  // Two bytes come back where four value bytes are expected, and 47 where a chunk of 48 is asked
  // for.
  const Case cases[] = {
      {"variable of two bytes", [&] { return module.start_get_variable(VAR_STATION_ID, &out); }, MODULE_CMD_VAR_GET,
       {1, 2}},
      {"EEPROM read of fewer bytes", [&] { return module.start_eeprom_read(0x01); }, MODULE_CMD_EEPROM_READ,
       Bytes(47, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device.rule = [&](const Tscripted_device::Trequest& r) -> std::optional<Tccp_decision> {
      if (r.type != c.type) return std::nullopt;
      return Tccp_decision::answer(CCP_STATUS_OK, c.answer);
    };
    ASSERT_FALSE(c.start());
    EXPECT_EQ(run(), SEQUENCE_ERROR);
  }
  // The failed read leaves out at its prior value, and nothing from the short chunk reaches the
  // image.
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(module.image().page_byte_count(0), 0u) << "nothing stored from the short answer";
  device.rule = nullptr;
}

TEST_F(ModuleScriptTest, AStopDuringTheRestoreWaitsForTheDevicesAnswer) {
  int64_t stoppedAt = -1;
  device.rule = [&](const Tscripted_device::Trequest& r) -> std::optional<Tccp_decision> {
    // The restore is recognized as a write of 3 (the low byte of 0x0103) to ACQ_ENABLE; the stop
    // is requested there, and the answer is held back for 1500 ms.
    if (r.type == MODULE_CMD_VAR_SET && r.args[0] == VAR_ACQ_ENABLE && readU32BE(&r.args[2]) == 3) {
      module.requestStop(&owner);
      stoppedAt = loop.now();
      // The rule bypasses the default handling, so the variable is updated here by hand.
      device.variables[VAR_ACQ_ENABLE] = 3;
      return Tccp_decision::pending(1500);
    }
    return std::nullopt;
  };
  ASSERT_FALSE(module.start_set_outputs(0, 0, 1));
  EXPECT_EQ(run(), SEQUENCE_CANCELLED);
  ASSERT_GE(stoppedAt, 0);
  EXPECT_GE(loop.now() - stoppedAt, 1500) << "ended only when the restore was answered";
}

TEST_F(ModuleScriptTest, WithoutTheGuardOptionOnlyTheRestoreIsWritten) {
  // With the option off, acquisitions are not switched off first; only the restore value 3 is
  // written.
  module.set("disable_acq_during_download", "false");
  ASSERT_FALSE(module.start_set_outputs(4, 5, 6));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(device.writes(VAR_ACQ_ENABLE), std::vector<uint32_t>{3});
  EXPECT_EQ(device.of(MODULE_CMD_OUT_SET).at(0).args, (Bytes{4, 5, 6}));
  EXPECT_EQ(wait.calls, (std::vector<std::string>{"open:Please wait a few seconds...", "close"}));
}

// ---------------------------------------------------------------------------
// Variables, control, parameter, outputs
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, VariableOperations) {
  probe->setVariable(VAR_ACQ_COUNTER, 0xFFFFFFFE);
  uint32_t got = 0;
  struct Case {
    const char* what;
    std::function<bool()> start;
    uint8_t result;
    uint8_t id;          // variable checked afterwards on the probe
    uint32_t expected;
  };
  // 0xFFFFFFFE + 3 = 0x1_00000001, which wraps to 1 in 32 bits.
  const Case cases[] = {
      {"add wraps at 32 bits", [&] { return module.start_add_to_variable(VAR_ACQ_COUNTER, 3); }, SEQUENCE_SUCCESS,
       VAR_ACQ_COUNTER, 1},
      {"set", [&] { return module.start_set_variable(VAR_PULSE_COUNTER0, 123456, 0); }, SEQUENCE_SUCCESS,
       VAR_PULSE_COUNTER0, 123456},
      {"get", [&] { return module.start_get_variable(VAR_PULSE_COUNTER0, &got); }, SEQUENCE_SUCCESS,
       VAR_PULSE_COUNTER0, 123456},
      {"get of an unknown id is refused", [&] { return module.start_get_variable(99, &got); }, SEQUENCE_ERROR,
       VAR_PULSE_COUNTER0, 123456},
      {"set of SYSTEM_INFO is refused", [&] { return module.start_set_variable(VAR_SYSTEM_INFO, 1, 0); },
       SEQUENCE_ERROR, VAR_PULSE_COUNTER0, 123456},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.start());
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(probe->variable(c.id), c.expected);
  }
  EXPECT_EQ(got, 123456u) << "an error leaves the out value alone";
}

TEST_F(ModuleProbeTest, ControlParameterAndOutputs) {
  const uint8_t extra[] = {1, 2, 3, 4, 5, 6, 7};
  // The seven extra bytes travel with control type 9; the probe records only the type.
  ASSERT_FALSE(module.start_control(9, extra, sizeof extra));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(probe->stats().controls, std::vector<uint8_t>{9});

  struct Case {
    uint8_t id;
    uint8_t capacity;
    uint8_t result;
    std::string text;  // bytes received
  };
  // A capacity of 4 keeps the first four bytes of the 17-character text; parameter id 1 is refused
  // and leaves length at 0.
  const Case cases[] = {
      {PARAMETER_MAC_ADDRESS, 32, SEQUENCE_SUCCESS, "70-B3-D5-E7-50-01"},
      {PARAMETER_MAC_ADDRESS, 4, SEQUENCE_SUCCESS, "70-B"},
      {1, 32, SEQUENCE_ERROR, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    std::array<uint8_t, 32> buffer{};
    size_t length = 0;
    ASSERT_FALSE(module.start_read_parameter(c.id, buffer.data(), c.capacity, &length));
    EXPECT_EQ(run(), c.result);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)), c.text);
  }

  ASSERT_FALSE(module.start_set_outputs(7, 8, 9));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(probe->stats().outputs, (std::vector<std::array<uint8_t, 3>>{{7, 8, 9}}));
  EXPECT_EQ(probe->variable(VAR_ACQ_ENABLE), 1u);
}

// ---------------------------------------------------------------------------
// Schedule synchronisation
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, ScheduleSyncPlacesTheNextAcquisitionAndTransmission) {
  constexpr uint32_t kNow = 1000000;
  struct Case {
    const char* what;
    uint32_t interval;
    int32_t deviceClock;  // device TIME minus now before the sync
    uint32_t acqNextBefore, gsmNextBefore;
    uint32_t acqNext;     // expected ACQ_NEXT
    uint32_t gsmLow, gsmHigh;  // expected GSM_NEXT range
    int32_t clockAfter;   // expected device TIME minus now afterwards
  };
  // For intervals 900 and 3600 the expected ACQ_NEXT, 1000800, lies 800 s after kNow; GSM_NEXT is
  // checked only within a range. A clock 100 s behind is corrected, while one 5 s behind or 100 s
  // ahead is left. Times already ahead of now are kept.
  const Case cases[] = {
      {"900, clock behind", 900, -100, 0, 0, 1000800, 1000830, 1000851, 0},
      {"3600, clock slightly behind is kept", 3600, -5, 0, 0, 1000800, 1000830, 1001009, -5},
      {"43200, clock ahead is kept", 43200, 100, 0, 0, 1033200, 1033230, 1033629, 100},
      {"86400", 86400, 0, 0, 0, 1033200, 1033230, 1034029, 0},
      {"other interval, times in the past", 1200, 0, 5, 5, 1004400, 1004700, 1005099, 0},
      {"other interval, times ahead are kept", 1200, 0, 2000000, 2000100, 2000000, 2000100, 2000100, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The virtual wall clock is set to kNow seconds before each case, so all cases start from the
    // same time.
    loop.clock().setWallMs(int64_t{kNow} * 1000);
    probe->setVariable(VAR_TIME, static_cast<uint32_t>(int64_t{kNow} + c.deviceClock));
    probe->setVariable(VAR_ACQ_NEXT, c.acqNextBefore);
    probe->setVariable(VAR_GSM_NEXT, c.gsmNextBefore);
    ASSERT_FALSE(module.start_schedule_sync(c.interval));
    EXPECT_EQ(run(), SEQUENCE_SUCCESS);
    EXPECT_EQ(probe->variable(VAR_ACQ_NEXT), c.acqNext);
    EXPECT_GE(probe->variable(VAR_GSM_NEXT), c.gsmLow);
    EXPECT_LE(probe->variable(VAR_GSM_NEXT), c.gsmHigh);
    // The offset is measured against the PC time after the run, within one second of clockAfter.
    const int64_t offset = int64_t{probe->variable(VAR_TIME)} - int64_t{nowUnix()};
    EXPECT_LE(std::abs(offset - c.clockAfter), 1) << offset;
  }
}

// ---------------------------------------------------------------------------
// Device messages, console, programming requests
// ---------------------------------------------------------------------------

TEST_F(ModuleProbeTest, DeviceTextIsLoggedVerbatimAndConsoleDataReachesTheCallback) {
  std::vector<std::string> console;
  module.set_console_callback([&](Tmodule_resource* m, const uint8_t* data, size_t n) {
    EXPECT_EQ(m, &module);
    console.emplace_back(reinterpret_cast<const char*>(data), n);
  });
  // The text holds % sequences that must appear unchanged in the log line.
  probe->sendDeviceText("battery 50% %s %n %d");
  loop.advance(100);
  EXPECT_TRUE(log.has("Pbattery 50% %s %n %d"));

  const char text[] = "AT+CSQ";
  // A length of 6 leaves out the terminating zero of text.
  module.send_console(CONSOLE_COMMAND_TEXT, reinterpret_cast<const uint8_t*>(text), 6);
  loop.advance(100);
  ASSERT_EQ(probe->stats().console, std::vector<std::string>{"AT+CSQ"});
  // The callback receives the text with a leading '@'.
  EXPECT_EQ(console, std::vector<std::string>{"@AT+CSQ"});
  EXPECT_TRUE(log.has("INFO  : BASICIO stringout=\"AT+CSQ\""));

  module.send_ping();
  loop.advance(100);
  EXPECT_EQ(probe->stats().pings, 1u);
}

TEST_F(ModuleProbeTest, ProgrammingRequestsReachTheListener) {
  Tlistener listener;
  module.set_programming_listener(&listener);
  // Waits until no programming request is outstanding and the listener has heard at least one
  // answer.
  auto settle = [&] { return runUntil([&] { return !module.rfu_outstanding() && !listener.calls.empty(); }); };

  ASSERT_FALSE(module.rfu_query(Tprobe_sim::kRfuVersion));
  EXPECT_TRUE(module.rfu_query(Tprobe_sim::kRfuVersion)) << "one request at a time";
  ASSERT_TRUE(settle());
  EXPECT_EQ(listener.calls, std::vector<std::string>{"value " + std::to_string(probe->config().firmwareVersion)});

  Bytes data(60);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i + 1);
  listener.calls.clear();
  ASSERT_FALSE(module.rfu_write(0x100, data.data(), data.size()));
  ASSERT_TRUE(settle());
  // Of the 60 bytes given, 52 are written; the next byte, at 0x100 + 52, keeps the 0xFF it had.
  EXPECT_EQ(std::vector<uint8_t>(probe->firmware().begin() + 0x100, probe->firmware().begin() + 0x100 + 53),
            [&] {
              Bytes expected(data.begin(), data.begin() + 52);
              expected.push_back(0xFF);
              return expected;
            }())
      << "at most 52 bytes are sent";

  listener.calls.clear();
  ASSERT_FALSE(module.rfu_read(0x100, 60));
  ASSERT_TRUE(settle());
  EXPECT_EQ(listener.calls, std::vector<std::string>{"data"});
  // A read of 60 bytes returns the 52 that were written.
  EXPECT_EQ(listener.data, Bytes(data.begin(), data.begin() + 52));

  listener.calls.clear();
  ASSERT_FALSE(module.rfu_command(Tprobe_sim::kRfuCrcStart, 0x100));
  ASSERT_TRUE(settle());
  EXPECT_EQ(listener.calls, std::vector<std::string>{"done"});

  // No answer: the socket gives up and the listener hears of it; a reset
  // frees the programming requests at once.
  probe->silence(0);
  listener.calls.clear();
  ASSERT_FALSE(module.rfu_query(Tprobe_sim::kRfuVersion));
  ASSERT_TRUE(settle());
  EXPECT_EQ(listener.calls, std::vector<std::string>{"timeout"});
  EXPECT_TRUE(log.has("ERROR : Timeout (mscp_socket)"));
  // While a query is outstanding, rfu_reset frees it at once and closes the socket, so the next
  // query is accepted.
  ASSERT_FALSE(module.rfu_query(Tprobe_sim::kRfuVersion));
  module.rfu_reset();
  EXPECT_FALSE(module.rfu_outstanding());
  EXPECT_EQ(module.programmingSocket().state(), Tmscp_ccpSocket::CLOSED);
  EXPECT_FALSE(module.rfu_query(Tprobe_sim::kRfuVersion));
}

// ---------------------------------------------------------------------------
// Parameters and binding
// ---------------------------------------------------------------------------

TEST(ModuleParameters, SetGetAndDefaults) {
  // A module on its own, with a virtual loop created before it but no line or dispatcher.
  Tevent_loop_virtual loop;
  Tmodule_resource module;
  struct Case {
    const char* name;
    const char* value;
    const char* getName;   // read back with get (null: not readable)
    const char* expected;
  };
  const Case cases[] = {
      {"station_id", "42", "station_id", "42"},
      {"STATION_ID", "4294967295", "station_id", "4294967295"},
      {"com_port", "\\\\.\\COM12", "download_tmp_file_name", "/data/tmp____COM12.bin"},
      {"com_port", "/dev/ttyUSB0", "download_tmp_file_name", "/data/tmp_dev_ttyUSB0.bin"},
      {"name", "module resource", "name", "module resource"},
  };
  module.set("path_bin", "/data");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    module.set(c.name, c.value);
    EXPECT_STREQ(module.get(c.getName), c.expected);
  }
  // Setting station_id marks the view's station id valid; setDefaults below makes it invalid
  // again.
  EXPECT_TRUE(module.view().valid(VAR_STATION_ID));
  EXPECT_STREQ(module.get("download_file_name"), "");
  EXPECT_STREQ(module.get("unknown"), "");

  // Setting texts with drive letters live under the home folder.
  const char* oldHome = getenv("HOME");
  const std::string savedHome = oldHome != nullptr ? oldHome : "";
  setenv("HOME", "/home/tech", 1);
  module.setDefaults();
  EXPECT_STREQ(module.get("download_tmp_file_name"), "/home/tech/korvalune/data_bin/tmpCOM1.bin");
  EXPECT_STREQ(module.get("station_id"), "0");
  EXPECT_FALSE(module.view().valid(VAR_STATION_ID));
  if (oldHome != nullptr) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }

  // Texts beyond their limit are not kept.
  module.set("path_bin", std::string(600, 'x').c_str());
  EXPECT_STREQ(module.get("download_tmp_file_name"), "tmpCOM1.bin");
}

TEST_F(ModuleProbeTest, TheDestinationRebindsEveryPort) {
  Tprobe_sim_config c = config();
  // The probe answers at address 2 while the module still sends to the default address.
  c.address = 2;
  useProbe(c);
  uint32_t id = 0;
  ASSERT_FALSE(module.start_get_variable(VAR_STATION_ID, &id));
  EXPECT_EQ(run(), SEQUENCE_ERROR) << "nobody answers at address 1";
  EXPECT_TRUE(log.has("ERROR : Timeout (mscp_socket)"));
  // The failure records that no answer came, and for which command and argument.
  EXPECT_EQ(module.last_failure().kind, Tmodule_resource::Tfailure::Tkind::kNoAnswer);
  EXPECT_EQ(module.last_failure().command, MODULE_CMD_VAR_GET);
  EXPECT_EQ(module.last_failure().argument, VAR_STATION_ID);
  EXPECT_EQ(Tmodule_resource::command_text(MODULE_CMD_VAR_GET), "variable read");
  EXPECT_EQ(Tmodule_resource::command_text(0x99), "command 0x99");

  // Changing the destination rebinds the command socket, the programming socket and the download
  // manager together.
  module.set("destination", "2");
  EXPECT_EQ(module.destination(), 2);
  EXPECT_EQ(module.commandSocket().peerAddress(), 2);
  EXPECT_EQ(module.programmingSocket().peerAddress(), 2);
  EXPECT_EQ(module.downloadManager().deviceAddress(), 2);
  ASSERT_FALSE(module.start_get_variable(VAR_STATION_ID, &id));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(id, 4711u);
  module.send_ping();
  loop.advance(100);
  EXPECT_EQ(probe->stats().pings, 1u);
}

TEST_F(ModuleProbeTest, AStartWhileBusyChangesNothingAndAStopWhileIdleIsIgnored) {
  // A stop while idle sends the owner no event.
  module.requestStop(&owner);
  loop.runUntilIdle();
  EXPECT_TRUE(owner.events.empty());

  uint32_t value = 0;
  ASSERT_FALSE(module.start_get_variable(VAR_STATION_ID, &value));
  // While the read runs, both other starts are refused; the probe's station id stays 4711 and the
  // owner hears only one result.
  EXPECT_TRUE(module.start_set_variable(VAR_STATION_ID, 1, 0));
  EXPECT_TRUE(module.start_eeprom_write());
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(value, 4711u);
  EXPECT_EQ(probe->variable(VAR_STATION_ID), 4711u);
  EXPECT_EQ(owner.events.size(), 1u);
  EXPECT_FALSE(module.busy());
}

// ---------------------------------------------------------------------------
// Link loss
// ---------------------------------------------------------------------------

// The owner reports the link gone (here the PC's port ends by itself, as when
// an adapter is unplugged): whatever runs ends with error within a few
// seconds, naming the operation that lost its link, instead of waiting for
// answers, retransmissions and transfer retries that cannot succeed. A
// transfer leaves a result file whose header states the bytes it holds. Once
// the link is back, the module works again.
TEST_F(ModuleProbeTest, ALostLinkEndsTheRunningOperationAtOnce) {
  struct Case {
    const char* operation;              // as named in the error line
    std::function<void()> prepare;      // before the start
    std::function<bool()> start;        // true when refused
    std::function<bool()> cut;          // true once the link may go
    bool transfer;                      // a partial result file is left
  };
  // 64 KiB of flash makes the download long enough to cut; an acquisition time of 0 lets the
  // second health case reach its transfer quickly.
  Tprobe_sim_config big = config();
  big.flashContentSize = 64 * 1024;
  Tprobe_sim_config acquiring = config();
  acquiring.acquisitionMs = 0;
  uint32_t timestamp = kTimestamp;
  // The temporary file of a transfer is made empty when the operation starts
  // and grows by whole blocks.
  auto tmpFileSize = [&] { return readFile(module_get("download_tmp_file_name")).size(); };
  const Case cases[] = {
      {"get status", [] {}, [&] {
         module.view().requestAll(true);
         return module.start_get_status();
       },
       [] { return true; }, false},
      {"login", [&] { module.set("pin", "0000"); }, [&] { return module.start_login(); },
       [&] { return probe->stats().loginsRefused >= 2; }, false},
      {"EEPROM write",
       [&] {
         module.image().clear_image();
         const Bytes block(200, 0x5A);
         module.image().set_page(3);
         module.image().set_position(0);
         module.image().append_bytes(3, block.data(), block.size());
       },
       [&] { return module.start_eeprom_write(); }, [&] { return probe->eeprom()[3 * 256] == 0x5A; }, false},
      {"health", [&] { useProbe(config()); }, [&] { return module.start_get_health(2, 0); },
       [&] { return !probe->stats().controls.empty(); }, false},
      {"download",
       [&] {
         useProbe(big);
         module.set("download_start", "0");
       },
       [&] { return module.start_download(); }, [&] { return tmpFileSize() >= 3 * Tdownload_manager::kBlockSize; },
       true},
      {"health",
       [&] {
         useProbe(acquiring);
         probe->setVariable(VAR_MMS_PT, 0);
       },
       [&] { return module.start_get_health(2, 1); },
       [&] {
         // Once the acquisition is made, the flash looks fuller so that the
         // transfer takes a while.
         if (!probe->stats().controls.empty() && probe->variable(VAR_MMS_PT) < 20000) {
           probe->setVariable(VAR_MMS_PT, 20000);
         }
         return tmpFileSize() >= Tdownload_manager::kBlockSize;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // The previous case cut the link, so it is reconnected before each case.
    if (!link.isConnected()) {
      ASSERT_FALSE(link.connect());
      loop.advance(10);
      ASSERT_TRUE(link.isConnected());
    }
    module.set("timestamp", std::to_string(++timestamp).c_str());
    c.prepare();
    ASSERT_FALSE(c.start());
    loop.runUntilIdle();
    ASSERT_TRUE(runUntil(c.cut));
    ASSERT_TRUE(module.busy());
    log.clear();

    // Closing the PC-side port simulates an unplugged adapter; the link notices once the loop has
    // run.
    link.serial().worker()->close();  // the port is gone
    loop.runUntilIdle();
    ASSERT_FALSE(link.isConnected());
    // The module is told of the loss and must end within 5000 ms of virtual time.
    module.link_lost();
    EXPECT_EQ(run(5000), SEQUENCE_ERROR);
    EXPECT_TRUE(log.has(std::string("ERROR : module resource : link to the device lost during ") + c.operation));
    EXPECT_FALSE(wait.shown);
    EXPECT_FALSE(progress.shown);
    if (c.transfer) {
      std::string header;
      Bytes data;
      readResult(header, data);
      const uint32_t start = module.downloadStart();
      EXPECT_GT(data.size(), 0u);
      // The file holds part of the planned range: something, but less than downloadSize.
      EXPECT_LT(data.size(), module.downloadSize());
      EXPECT_NE(header.find(" download_size=\"" + std::to_string(data.size()) + "\""), std::string::npos) << header;
      // The next address stops after the bytes actually held, start plus their count.
      EXPECT_NE(header.find(" next_download_address=\"" + std::to_string(start + data.size()) + "\""),
                std::string::npos)
          << header;
      Bytes flash;
      // flashByte reads the probe's flash one address at a time to build the expected bytes.
      for (uint32_t i = 0; i < data.size(); ++i) flash.push_back(probe->flashByte(start + i));
      EXPECT_EQ(data, flash);
    }
    // Puts back the PIN that the login case changed to "0000" in its prepare step.
    module.set("pin", "7315");
  }

  // Back on the link, the module works as before.
  ASSERT_FALSE(link.connect());
  loop.advance(10);
  uint32_t value = 0;
  ASSERT_FALSE(module.start_get_variable(VAR_STATION_ID, &value));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  EXPECT_EQ(value, 4711u);
}

// A loss reported while idle, or after the operation has ended, changes
// nothing.
TEST_F(ModuleProbeTest, ALostLinkWhileIdleIsIgnored) {
  // A loss reported while idle, or after a finished operation, adds no event and no log line.
  module.link_lost();
  loop.runUntilIdle();
  EXPECT_TRUE(owner.events.empty());
  uint32_t value = 0;
  ASSERT_FALSE(module.start_get_variable(VAR_STATION_ID, &value));
  EXPECT_EQ(run(), SEQUENCE_SUCCESS);
  module.link_lost();
  loop.runUntilIdle();
  EXPECT_EQ(owner.events.size(), 1u);
  EXPECT_FALSE(log.contains("link to the device lost"));
}

}  // namespace
