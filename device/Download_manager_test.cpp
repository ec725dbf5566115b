// The flash download against the substitute probe through the PC-side stack
// (link, frame dispatcher), in virtual time on a simulated serial line, and
// once over a pseudo-terminal in real time; and the download files.
#include "device/Download_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/Event_loop_posix.h"
#include "core/Event_loop_virtual.h"
#include "core/Log.h"
#include "core/Log_capture.h"
#include "device/Download_files.h"
#include "link/Fake_link.h"
#include "link/Mlp_dispatcher_resource.h"
#include "link/Modem_resource.h"
#include "sim/Probe_sim.h"
#include "sim/Pty_port.h"
#include "sim/Serial_resource_sim.h"
#include "transport/Serial_resource.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A fresh folder under the test temporary folder.
std::string makeTempFolder() {
  std::string pattern = ::testing::TempDir() + "lumeda_download_XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const char* made = mkdtemp(buffer.data());
  return made != nullptr ? std::string(made) : std::string();
}

// Records the results the manager reports.
class Towner : public TeventResource {
 public:
  void OnNotification(TeventResource*, uint8_t code) override { results.push_back(code); }
  std::vector<uint8_t> results;
};

// Records the progress display calls.
class Tprogress_recorder : public Tprogress_display {
 public:
  void open(const char* text) override {
    texts.emplace_back(text);
    ++opens;
  }
  void setPercent(uint32_t percent) override { percents.push_back(percent); }
  void setBytes(uint32_t done, uint32_t total) override { bytes.emplace_back(done, total); }
  void close() override { ++closes; }
  std::vector<std::string> texts;
  std::vector<uint32_t> percents;
  std::vector<std::pair<uint32_t, uint32_t>> bytes;  // (done, total) of each setBytes
  int opens = 0;
  int closes = 0;
};

// The PC stack (link on the A end of a simulated line, dispatcher, download
// manager) and the substitute probe on the B end.
class DownloadTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kBaud = 115200;

  void SetUp() override { build(Tprobe_sim_config()); }
  void TearDown() override {
    setLogSink(nullptr);
    std::error_code ignored;
    if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
  }

  // (Re)builds the probe and the stack; the manager binds to `address`.
  void build(Tprobe_sim_config config, uint8_t address = MLP_DEFAULT_DEVICE_ADDRESS) {
    if (folder.empty()) folder = makeTempFolder();
    config.flashContentSize = 96 * 1024;
    config.lineRate = kBaud;
    manager.reset();
    probe.reset();
    dispatcher.reset();
    link.reset();
    devicePort.reset();
    line.reset();

    line = std::make_unique<Tserial_sim_line>();
    line->setBaudrate(kBaud);
    devicePort = std::make_unique<Tserial_resource>(line->makeEnd(SIM_END_B));
    probe = std::make_unique<Tprobe_sim>(config);
    probe->attachSerial(devicePort.get());
    devicePort->open("probe", kBaud, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1);

    link = std::make_unique<Tmodem_resource>();
    link->serial().setWorker(line->makeEnd(SIM_END_A));
    link->set("name", "link");
    link->set("port", "COM1");
    link->set("baudrate", "115200");
    link->set("encapsulation", "mscp_wakeup");
    dispatcher = std::make_unique<Tmlp_dispatcher_resource>();
    dispatcher->set("name", "dispatcher");
    dispatcher->setLink(link.get());
    link->connect();
    loop.runUntil([this] { return link->isConnected(); }, 1000);

    manager = std::make_unique<Tdownload_manager>();
    manager->set("name", "download manager");
    manager->verbose = 0x202;  // protocol lines and endings
    manager->attach(&owner);
    manager->bind_download_port(dispatcher.get(), address);
    manager->setLinkTiming(kBaud, false);
    manager->setProgressDisplay(&progress);
    owner.results.clear();
  }

  std::string path(const char* name) const { return folder + "/" + name; }

  // Starts a download into "raw.bin" and runs until it ends (or maxMs).
  // Returns the result, or -1 when it did not end.
  int download(uint32_t start, uint32_t size, int64_t maxMs = 600000) {
    started = loop.now();
    EXPECT_FALSE(manager->start_download(path("raw.bin").c_str(), start, size));
    loop.runUntil([this] { return !owner.results.empty(); }, maxMs);
    finished = loop.now();
    return owner.results.empty() ? -1 : owner.results.back();
  }

  // The probe's flash bytes [start, start + size).
  Bytes flash(uint32_t start, uint32_t size) const {
    Bytes bytes;
    for (uint32_t i = 0; i < size; ++i) bytes.push_back(probe->flashByte(start + i));
    return bytes;
  }

  Tevent_loop_virtual loop;
  Tlog_capture log;  // installed while the fixture exists
  std::string folder;
  Towner owner;
  Tprogress_recorder progress;
  std::unique_ptr<Tserial_sim_line> line;
  std::unique_ptr<Tserial_resource> devicePort;
  std::unique_ptr<Tprobe_sim> probe;
  std::unique_ptr<Tmodem_resource> link;
  std::unique_ptr<Tmlp_dispatcher_resource> dispatcher;
  std::unique_ptr<Tdownload_manager> manager;
  int64_t started = 0;
  int64_t finished = 0;
};

TEST_F(DownloadTest, SizeZeroCreatesAnEmptyFileAndSucceedsWithoutAnyMessage) {
  writeFile(path("raw.bin"), Bytes{1, 2, 3});  // a file left over is truncated
  EXPECT_EQ(download(100, 0), SEQUENCE_SUCCESS);
  EXPECT_TRUE(fileExists(path("raw.bin")));
  EXPECT_TRUE(readFile(path("raw.bin")).empty());
  EXPECT_EQ(manager->requestsSent(), 0u);
  EXPECT_EQ(manager->stopsSent(), 0u);
  EXPECT_EQ(probe->stats().btpRequests + probe->stats().btpStops, 0u);
  EXPECT_EQ(manager->currentState(), 0);
  EXPECT_TRUE(log.has("INFO    : download manager : terminated SEQUENCE_SUCCESS"));
}

// Downloads that must arrive byte-exact, with the requests the manager sends
// on the way.
struct Tcase {
  const char* name;                   // what the row shows
  uint32_t start;                     // first flash address
  uint32_t size;                      // bytes
  bool slow;                          // slow mode
  bool reverse;                       // the probe streams each request backwards
  std::vector<uint32_t> dropAt;       // one-shot drops of the message holding these addresses
  double loss;                        // random frame loss
  std::vector<std::string> requests;  // expected request lines, in order (empty: not checked)
};

void PrintTo(const Tcase& c, std::ostream* os) { *os << c.name; }

class DownloadCaseTest : public DownloadTest, public ::testing::WithParamInterface<Tcase> {};

TEST_P(DownloadCaseTest, ArrivesByteExact) {
  const Tcase& c = GetParam();
  Tprobe_sim_config config;
  config.faults.dropProbability = c.loss;
  config.faults.seed = 7;
  build(config);
  probe->setReverseStream(c.reverse);
  for (uint32_t a : c.dropAt) probe->dropDataAt(a);
  manager->setSlowMode(c.slow);

  ASSERT_EQ(download(c.start, c.size), SEQUENCE_SUCCESS);
  EXPECT_EQ(readFile(path("raw.bin")), flash(c.start, c.size));
  EXPECT_EQ(manager->receivedTotal(), c.size);
  if (!c.requests.empty()) {
    std::vector<std::string> sent;
    for (const std::string& l : log.lines()) {
      if (l.find("send_BTP_download") != std::string::npos) sent.push_back(l);
    }
    EXPECT_EQ(sent, c.requests);
  }
  // The progress display was opened once and ended at 100 %, never going back.
  EXPECT_EQ(progress.opens, 1);
  ASSERT_FALSE(progress.percents.empty());
  EXPECT_EQ(progress.percents.back(), 100u);
  EXPECT_TRUE(std::is_sorted(progress.percents.begin(), progress.percents.end()));
  // The byte counts go from 0 to the whole size, never back, out of the
  // same total.
  ASSERT_FALSE(progress.bytes.empty());
  EXPECT_EQ(progress.bytes.front(), std::make_pair(0u, c.size));
  EXPECT_EQ(progress.bytes.back(), std::make_pair(c.size, c.size));
  EXPECT_TRUE(std::is_sorted(progress.bytes.begin(), progress.bytes.end()));
  EXPECT_TRUE(std::all_of(progress.bytes.begin(), progress.bytes.end(),
                          [&c](const std::pair<uint32_t, uint32_t>& b) { return b.second == c.size; }));
}

std::string req(uint32_t start, uint32_t length) {
  return "INFO    : download manager : send_BTP_download(" + std::to_string(start) + "," + std::to_string(length) +
         ")";
}

INSTANTIATE_TEST_SUITE_P(
    Downloads, DownloadCaseTest,
    ::testing::Values(
        Tcase{"TwoBlocks4096And904", 0, 5000, false, false, {}, 0.0, {req(0, 4096), req(4096, 904)}},
        Tcase{"SlowModeBlocksOf52", 1000, 200, true, false, {}, 0.0,
              {req(1000, 52), req(1052, 52), req(1104, 52), req(1156, 44)}},
        Tcase{"ReversedArrivalWithinABlock", 300, 5000, false, true, {}, 0.0, {req(300, 4096), req(4396, 904)}},
        // The first message carries 0..245, the last 3936..4095 of the block.
        Tcase{"HolesAtBothEndsOfABlock", 0, 4096, false, false, {0, 4095}, 0.0,
              {req(0, 4096), req(0, 246), req(3936, 160)}},
        Tcase{"TenPercentFrameLoss", 123, 40000, false, false, {}, 0.10, {}},
        Tcase{"SlowModeWithLoss", 0, 1000, true, false, {}, 0.10, {}}),
    [](const ::testing::TestParamInfo<Tcase>& info) { return std::string(info.param.name); });

// Lossy links and devices that stream out of order or slowly: the download
// stays byte-exact, a lost end is noticed at the idle limit instead of the
// 2000 ms tick, and once the idle limit has adapted a block gets at most one
// premature re-request (one that came while the probe still had data
// messages of the stream to send).
struct Tidle_case {
  const char* name;         // what the row shows
  uint32_t size;            // bytes from address 0
  bool dropLastOfFirst;     // the last message of each block's first request is lost
  bool shuffled;            // each request's messages in a random order
  uint32_t pauseMs;         // the probe pauses this long before each data message
  double loss;              // random frame loss
  bool noTickCheck;         // every check came before a tick: no tick-timed line
  uint32_t maxRequests;     // requests expected at most (0: not checked)
};

void PrintTo(const Tidle_case& c, std::ostream* os) { *os << c.name; }

class DownloadIdleTest : public DownloadTest, public ::testing::WithParamInterface<Tidle_case> {};

TEST_P(DownloadIdleTest, ByteExactWithAtMostOnePrematureReRequestPerBlock) {
  const Tidle_case& c = GetParam();
  Tprobe_sim_config config;
  config.faults.dropProbability = c.loss;
  config.faults.seed = 3;
  build(config);
  probe->setShuffledStream(c.shuffled);
  probe->setStreamPause(c.pauseMs);
  const uint32_t blocks = (c.size + Tdownload_manager::kBlockSize - 1) / Tdownload_manager::kBlockSize;
  if (c.dropLastOfFirst) {
    for (uint32_t b = 0; b < blocks; ++b) {
      probe->dropDataAt(std::min(c.size, (b + 1) * Tdownload_manager::kBlockSize) - 1);
    }
  }

  // Premature re-requests counted from the last time the idle limit grew.
  uint32_t idleLimit = manager->idleLimitMs();
  uint64_t prematureAtAdaptation = 0;
  started = loop.now();
  ASSERT_FALSE(manager->start_download(path("raw.bin").c_str(), 0, c.size));
  ASSERT_TRUE(loop.runUntil(
      [&] {
        if (manager->idleLimitMs() != idleLimit) {
          idleLimit = manager->idleLimitMs();
          prematureAtAdaptation = probe->stats().btpRequestsReplacing;
        }
        return !owner.results.empty();
      },
      600000));
  ASSERT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_SUCCESS});
  EXPECT_EQ(readFile(path("raw.bin")), flash(0, c.size));
  EXPECT_LE(probe->stats().btpRequestsReplacing - prematureAtAdaptation, blocks);
  if (c.noTickCheck) {
    EXPECT_FALSE(log.hasPrefix("INFO    : download manager :  completion timeout reached"));
    EXPECT_FALSE(log.has("INFO    : download manager not OK all segments transfered in that block"));
  }
  if (c.maxRequests != 0) {
    EXPECT_LE(manager->requestsSent(), c.maxRequests);
  }
  if (c.pauseMs != 0) {
    EXPECT_GT(manager->idleLimitMs(), c.pauseMs);
  }
}

INSTANTIATE_TEST_SUITE_P(
    LossyAndSlowDevices, DownloadIdleTest,
    ::testing::Values(
        // Each block: its first request, then one re-request of the lost end.
        Tidle_case{"LastMessageOfEachBlocksFirstRequestLost", 5 * 4096 + 1000, true, false, 0, 0.0, true, 12},
        // One request per block, plus at most one premature re-request each.
        Tidle_case{"ShuffledOrder", 8 * 4096, false, true, 0, 0.0, true, 16},
        Tidle_case{"ShuffledOrderWithLoss", 8 * 4096, false, true, 0, 0.05, true, 0},
        Tidle_case{"ShuffledOrderWithTheLastMessageLost", 5 * 4096, true, true, 0, 0.0, true, 0},
        // 200 ms between messages, three times the idle limit of 115200 baud.
        Tidle_case{"PausesLongerThanTheIdleLimit", 5 * 4096, false, false, 200, 0.0, false, 0},
        Tidle_case{"PausesWithLoss", 5 * 4096, false, false, 200, 0.05, false, 0}),
    [](const ::testing::TestParamInfo<Tidle_case>& info) { return std::string(info.param.name); });

// The idle limit: three full data messages of line time on a serial line, at
// least 50 ms; 300 ms on modem and TCP links; a premature re-request doubles
// it for the rest of the download only.
TEST(DownloadIdleLimitTest, FollowsTheLinkKindAndRate) {
  const struct {
    uint32_t baud;
    bool modemOrTcp;
    uint32_t ms;
  } rows[] = {
      {9600, false, 804}, {38400, false, 201}, {115200, false, 67}, {921600, false, 50},
      {0, false, 804},    {9600, true, 300},   {115200, true, 300},
  };
  Tevent_loop_virtual loop;
  Tdownload_manager manager;
  EXPECT_EQ(manager.idleLimitMs(), 804u);  // a 9600 baud serial line until told
  for (const auto& row : rows) {
    manager.setLinkTiming(row.baud, row.modemOrTcp);
    EXPECT_EQ(manager.idleLimitMs(), row.ms) << row.baud << (row.modemOrTcp ? " modem or TCP" : " serial");
  }
}

TEST_F(DownloadTest, FastLinkIsNotKeptWaitingForTheTick) {
  // 64 KiB at 115200 baud is under 6 s of line time; a check every 2 s per
  // block would take more than 32 s.
  ASSERT_EQ(download(0, 65536), SEQUENCE_SUCCESS);
  EXPECT_EQ(readFile(path("raw.bin")), flash(0, 65536));
  const double lineSeconds = 65536.0 / (kBaud / 10);
  EXPECT_LT(static_cast<double>(finished - started) / 1000.0, lineSeconds * 1.2);
  EXPECT_EQ(manager->requestsSent(), 16u);
}

TEST_F(DownloadTest, NoDataAtAllWaitsItsTicksThenFailsAfterSixteenRetries) {
  probe->silence(0);
  ASSERT_EQ(download(0, 600), SEQUENCE_ERROR);
  EXPECT_EQ(manager->requestsSent(), 17u);
  EXPECT_EQ(log.countPrefix("INFO    : download manager : hole detected, will retry ("), 16u);
  EXPECT_TRUE(log.has("INFO    : download manager : hole detected, ERROR"));
  // 17 requests of 600 bytes, each waiting 600 / 300 + 2 = 4 ticks of 2 s.
  EXPECT_GE(finished - started, 17 * 4 * 2000);
  EXPECT_TRUE(readFile(path("raw.bin")).empty());
}

TEST_F(DownloadTest, AHoleThatNeverFillsEndsInErrorWithThePreviousBlocksKept) {
  probe->setUnreadable(4500, 10);
  ASSERT_EQ(download(0, 5000), SEQUENCE_ERROR);
  EXPECT_EQ(manager->holeRetries(), 17u);
  EXPECT_EQ(log.countPrefix("INFO    : download manager : hole detected, will retry ("), 16u);
  EXPECT_TRUE(log.has("INFO    : download manager : hole detected, ERROR"));
  EXPECT_TRUE(log.has("ERROR : download manager : terminated SEQUENCE_ERROR"));
  EXPECT_EQ(readFile(path("raw.bin")), flash(0, 4096));
}

TEST_F(DownloadTest, CancelTellsTheDeviceToStopAndEndsAfterItsWait) {
  EXPECT_FALSE(manager->start_download(path("raw.bin").c_str(), 0, 60000));
  ASSERT_TRUE(loop.runUntil([this] { return probe->streaming() && manager->receivedTotal() > 5000; }, 5000));
  const uint64_t stops = probe->stats().btpStops;
  manager->requestStop(&owner);
  loop.advance(150);
  EXPECT_TRUE(owner.results.empty());  // the manager waits 200 ms after the stop
  EXPECT_EQ(probe->stats().btpStops, stops + 1);
  EXPECT_FALSE(probe->streaming());
  loop.advance(100);
  ASSERT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_CANCELLED});
  EXPECT_EQ(manager->currentState(), 0);
  EXPECT_TRUE(log.has("INFO    : download manager : terminated SEQUENCE_CANCELLED"));

  // Messages still on the line are not taken any more.
  const uint32_t received = manager->receivedTotal();
  const size_t percents = progress.percents.size();
  loop.advance(2000);
  EXPECT_EQ(manager->receivedTotal(), received);
  EXPECT_EQ(progress.percents.size(), percents);
}

TEST_F(DownloadTest, StartWhileBusyIsRefused) {
  EXPECT_FALSE(manager->start_download(path("raw.bin").c_str(), 0, 1000));
  EXPECT_TRUE(manager->start_download(path("other.bin").c_str(), 0, 1000));  // start still queued
  loop.runUntil([this] { return manager->currentState() == 130; }, 1000);
  EXPECT_TRUE(manager->start_download(path("other.bin").c_str(), 0, 1000));
  EXPECT_TRUE(manager->start_download(nullptr, 0, 1000));
  loop.runUntil([this] { return !owner.results.empty(); }, 60000);
  EXPECT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_SUCCESS});
  EXPECT_FALSE(fileExists(path("other.bin")));
}

// Output files that cannot be made or written end the download with error.
TEST_F(DownloadTest, OutputFileFailuresEndWithError) {
  struct Row {
    const char* name;    // what the row shows
    std::string file;    // output file
    std::string line;    // expected error line
  };
  const std::string missing = path("no/such/folder/raw.bin");
  const std::vector<Row> rows{
      {"cannot create", missing, "ERROR : download manager : unable to create result file \"" + missing + "\""},
      {"disk full", "/dev/full", "ERROR : download manager : unable to write result file \"/dev/full\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.file == "/dev/full" && !fileExists("/dev/full")) continue;
    owner.results.clear();
    EXPECT_FALSE(manager->start_download(row.file.c_str(), 0, 5000));
    loop.runUntil([this] { return !owner.results.empty(); }, 60000);
    EXPECT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_ERROR});
    EXPECT_TRUE(log.has(row.line));
    EXPECT_EQ(manager->currentState(), 0);
  }
}

TEST_F(DownloadTest, RequestsGoToTheBoundDeviceAddress) {
  Tprobe_sim_config config;
  config.address = 2;
  build(config, 2);
  ASSERT_EQ(download(0, 3000, 60000), SEQUENCE_SUCCESS);
  EXPECT_EQ(readFile(path("raw.bin")), flash(0, 3000));
}

TEST_F(DownloadTest, ProgressTextAndQuietMode) {
  ASSERT_EQ(download(0, 5000), SEQUENCE_SUCCESS);
  EXPECT_EQ(progress.texts,
            std::vector<std::string>{"INFO    : Downloading 5000 bytes, please wait. Minimum required time is 6 sec"});
  EXPECT_EQ(progress.percents.front(), 0u);
  EXPECT_EQ(progress.closes, 0);  // closing is the caller's

  Tprogress_recorder quietProgress;
  manager->setProgressDisplay(&quietProgress);
  manager->setQuiet(true);
  owner.results.clear();
  ASSERT_EQ(download(0, 5000), SEQUENCE_SUCCESS);
  EXPECT_EQ(quietProgress.opens, 0);
  EXPECT_TRUE(quietProgress.percents.empty());
}

TEST_F(DownloadTest, FrameTraceShowsRequestsAndData) {
  manager->verbose = 0x300;
  ASSERT_EQ(download(0, 300), SEQUENCE_SUCCESS);
  EXPECT_TRUE(log.has("#<mlpTx ----------"));
  EXPECT_TRUE(log.has("#>mlpOnRx ----------"));
  EXPECT_TRUE(log.has("Tdownload_manager::OnDataArrival(0,246)"));
  EXPECT_TRUE(log.has("Tdownload_manager::OnDataArrival(246,54)"));
  EXPECT_TRUE(log.has("INFO    : download manager OK all segments transfered in that block"));
  EXPECT_TRUE(log.has("INFO    : download manager : No hole"));
}

// A scripted device on a fake link, for arrival orders the probe does not
// produce.
class DownloadScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = makeTempFolder();
    fake.autoSent = true;
    dispatcher.setLink(&fake);
    manager.attach(&owner);
    manager.bind_download_port(&dispatcher, 1);
    for (size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<uint8_t>(i * 13 + 5);
  }
  void TearDown() override {
    manager.unbind_download_port();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  // A data message from the device with flash [address, address + n).
  void deliver(uint32_t address, uint32_t n) {
    Bytes payload{static_cast<uint8_t>(address >> 24), static_cast<uint8_t>(address >> 16),
                  static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    payload.insert(payload.end(), flash.begin() + address, flash.begin() + address + n);
    Tframe_record frame;
    buildFrame(frame, MLP_PC_ADDRESS, 1, MLP_PORT_BTP, payload.data(), payload.size());
    fake.deliver(Bytes(frame.bytes.begin(), frame.bytes.begin() + frame.count));
    loop.runUntilIdle();
  }
  // The 'A' requests sent so far, as (start, length).
  std::vector<std::pair<uint32_t, uint32_t>> requests() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const Bytes& f : fake.sent) {
      if (f.size() >= 14 && f[MLP_PORT] == MLP_PORT_BTP && f[MLP_PAYLOAD] == 'A') {
        const uint8_t* p = f.data() + MLP_PAYLOAD + 1;
        out.emplace_back((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3],
                         (uint32_t(p[4]) << 24) | (uint32_t(p[5]) << 16) | (uint32_t(p[6]) << 8) | p[7]);
      }
    }
    return out;
  }

  Tevent_loop_virtual loop;
  std::string folder;
  Tfake_link fake;
  Tmlp_dispatcher_resource dispatcher;
  Towner owner;
  Tdownload_manager manager;
  Bytes flash = Bytes(2000);
};

TEST_F(DownloadScriptTest, LateDataBeforeTheRequestDoesNotCompleteIt) {
  const std::string file = folder + "/raw.bin";
  EXPECT_FALSE(manager.start_download(file.c_str(), 0, 1000));
  loop.runUntilIdle();
  loop.advance(200);
  ASSERT_EQ(requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1000}}));
  deliver(0, 200);
  deliver(200, 200);
  deliver(700, 200);
  deliver(900, 100);  // the end arrives: checked at once, the hole is asked for
  ASSERT_EQ(requests(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1000}, {400, 300}}));
  deliver(0, 200);  // a late copy of bytes before the hole
  EXPECT_EQ(manager.prematureRerequests(), 1u);  // an earlier request was still being answered
  // Within the hole request's idle limit: it is still waiting, not re-sent.
  loop.advance(manager.idleLimitMs() / 2);
  EXPECT_EQ(requests().size(), 2u);
  deliver(400, 200);
  deliver(600, 100);
  EXPECT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_SUCCESS});
  EXPECT_EQ(requests().size(), 2u);
  EXPECT_EQ(manager.holeRetries(), 1u);
  EXPECT_EQ(readFile(file), Bytes(flash.begin(), flash.begin() + 1000));
}

TEST_F(DownloadScriptTest, AnIdleRequestIsReRequestedAndAPrematureOneDoublesTheLimitForThatDownload) {
  using Requests = std::vector<std::pair<uint32_t, uint32_t>>;
  const std::string file = folder + "/raw.bin";
  const uint32_t limit = manager.idleLimitMs();
  EXPECT_FALSE(manager.start_download(file.c_str(), 0, 1000));
  loop.runUntilIdle();
  loop.advance(200);
  deliver(0, 200);
  deliver(200, 200);
  // The stream stops: the rest is asked for once the idle limit has passed,
  // long before the first 2000 ms tick.
  loop.advance(limit - 1);
  EXPECT_EQ(requests(), (Requests{{0, 1000}}));
  loop.advance(1);
  ASSERT_EQ(requests(), (Requests{{0, 1000}, {400, 600}}));
  // The device was only slow: its first stream goes on, then it answers the
  // re-request from its start again. The repeated bytes show the re-request
  // was premature.
  deliver(400, 200);
  deliver(600, 200);
  EXPECT_EQ(manager.prematureRerequests(), 0u);
  deliver(400, 200);
  EXPECT_EQ(manager.prematureRerequests(), 1u);
  EXPECT_EQ(manager.idleLimitMs(), 2 * limit);
  deliver(800, 200);
  EXPECT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_SUCCESS});
  EXPECT_EQ(readFile(file), Bytes(flash.begin(), flash.begin() + 1000));

  // The next download starts again from the link's limit.
  EXPECT_FALSE(manager.start_download(file.c_str(), 0, 100));
  loop.runUntilIdle();
  EXPECT_EQ(manager.idleLimitMs(), limit);
}

TEST_F(DownloadScriptTest, OutOfOrderFirstMessageWaitsForTheTick) {
  const std::string file = folder + "/raw.bin";
  EXPECT_FALSE(manager.start_download(file.c_str(), 0, 600));
  loop.runUntilIdle();
  loop.advance(200);
  deliver(400, 200);  // the end first: no hole request yet
  deliver(0, 200);
  deliver(200, 200);  // now complete: checked at once
  EXPECT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_SUCCESS});
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(readFile(file), Bytes(flash.begin(), flash.begin() + 600));
}

// The same download over a pseudo-terminal: the probe and the PC stack each
// on their own port thread, the real-time loop in between.
TEST(DownloadPtyTest, DownloadOverAPseudoTerminalIsByteExact) {
  Tevent_loop_posix loop;
  Tprobe_sim_config config;
  config.flashContentSize = 32 * 1024;
  config.lineRate = 115200;
  config.paceOutput = true;
  Tprobe_sim probe(config);
  Tserial_resource ptyPort(std::make_unique<Tpty_port>());
  probe.attachSerial(&ptyPort);
  ASSERT_EQ(ptyPort.open("pty", 115200, SERIAL_PARITY_NONE, 8, false, SERIAL_FLOW_NONE, 1), 0u);
  const std::string slave = static_cast<Tpty_port*>(ptyPort.worker())->slavePath();

  Tmodem_resource link;
  link.set("name", "link");
  link.set("port", slave.c_str());
  link.set("baudrate", "115200");
  Tmlp_dispatcher_resource dispatcher;
  dispatcher.setLink(&link);
  EXPECT_FALSE(link.connect());
  ASSERT_TRUE(loop.runUntil([&] { return link.isConnected(); }, 5000));

  const std::string folder = makeTempFolder();
  const std::string file = folder + "/raw.bin";
  Towner owner;
  Tdownload_manager manager;
  manager.attach(&owner);
  manager.bind_download_port(&dispatcher, 1);
  const uint32_t start = 1000;
  const uint32_t size = 12000;
  EXPECT_FALSE(manager.start_download(file.c_str(), start, size));
  ASSERT_TRUE(loop.runUntil([&] { return !owner.results.empty(); }, 30000));
  EXPECT_EQ(owner.results, std::vector<uint8_t>{SEQUENCE_SUCCESS});
  Bytes expected;
  for (uint32_t i = 0; i < size; ++i) expected.push_back(probe.flashByte(start + i));
  EXPECT_EQ(readFile(file), expected);

  manager.unbind_download_port();
  link.disconnect();
  loop.runUntil([&] { return !link.isConnected(); }, 5000);
  probe.link().attachNone();
  ptyPort.close();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// ---------------------------------------------------------------------------
// Download files
// ---------------------------------------------------------------------------

TEST(DownloadFilesTest, TemporaryFileNameReplacesSeparators) {
  const struct {
    const char* link;
    const char* name;
  } rows[] = {
      {"COM1", "tmpCOM1.bin"},
      {"_dev_ttyUSB0", "tmp_dev_ttyUSB0.bin"},
      {"host:4001", "tmphost_4001.bin"},
      {"a/b\\c:d", "tmpa_b_c_d.bin"},
      {"", "tmp.bin"},
  };
  for (const auto& row : rows) EXPECT_EQ(downloadTempFileName(row.link), row.name) << row.link;
  EXPECT_EQ(downloadTempFileName(nullptr), "tmp.bin");
}

// Restores the time zone after a test that sets it.
class TimeZoneGuard {
 public:
  explicit TimeZoneGuard(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZoneGuard() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  bool hadOld_ = false;  // TZ was set before
  std::string old_;      // its value
};

TEST(DownloadFilesTest, ResultFileNameUsesStationAndLocalTime) {
  TimeZoneGuard zone("UTC0");
  EXPECT_EQ(downloadResultFileName(12345678, 1551441600), "download_12345678_20190301120000.bin");
  EXPECT_EQ(downloadResultFileName(7, 0), "download_00000007_19700101000000.bin");
}

TEST(DownloadFilesTest, HeaderLine) {
  Tdownload_header header;
  header.timestamp = 1551441600;
  header.stationId = 12345678;
  header.start = 4096;
  header.size = 5000;
  header.status = "805C7937C0820BC614E";
  EXPECT_EQ(downloadResultHeader(header),
            "<DOWNLOAD timestamp=\"1551441600\" station_id=\"12345678\" download_address=\"4096\" "
            "download_size=\"5000\" status=\"805C7937C0820BC614E\" next_download_address=\"9096\"/>");

  // Numbers at and above 2^31 are written as the unsigned values they are.
  header.stationId = 3000000000u;
  header.start = 0xFFFFF000u;
  header.size = 0x1000u;
  header.status.clear();
  EXPECT_EQ(downloadResultHeader(header),
            "<DOWNLOAD timestamp=\"1551441600\" station_id=\"3000000000\" download_address=\"4294963200\" "
            "download_size=\"4096\" status=\"\" next_download_address=\"0\"/>");
}

TEST(DownloadFilesTest, ResultFileIsHeaderThenTheTemporaryBytes) {
  Tlog_capture log;
  const std::string folder = makeTempFolder();
  std::string temp;
  ASSERT_FALSE(createDownloadTempFile((folder + "/bin/deeper").c_str(), "COM3", temp));
  EXPECT_EQ(temp, folder + "/bin/deeper/tmpCOM3.bin");
  EXPECT_TRUE(readFile(temp).empty());

  Bytes raw(1300);  // more than two copy chunks
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
  writeFile(temp, raw);
  Tdownload_header header;
  header.timestamp = 100;
  header.stationId = 5;
  header.start = 0;
  header.size = 1300;
  const std::string result = downloadFilePath((folder + "/bin/deeper").c_str(), "result.bin");
  ASSERT_FALSE(writeDownloadResultFile(result.c_str(), temp.c_str(), header));
  const std::string text = downloadResultHeader(header);
  Bytes expected(text.begin(), text.end());
  expected.insert(expected.end(), raw.begin(), raw.end());
  EXPECT_EQ(readFile(result), expected);

  // Failures: each logged, and no result file is left behind.
  const std::string missingTemp = folder + "/none.bin";
  const std::string other = folder + "/other.bin";
  EXPECT_TRUE(writeDownloadResultFile(other.c_str(), missingTemp.c_str(), header));
  EXPECT_TRUE(log.has("ERROR : unable to read temporary download file \"" + missingTemp + "\""));
  EXPECT_FALSE(fileExists(other));
  const std::string badResult = folder + "/no/such/result.bin";
  EXPECT_TRUE(writeDownloadResultFile(badResult.c_str(), temp.c_str(), header));
  EXPECT_TRUE(log.has("ERROR : unable to create result file \"" + badResult + "\""));
  if (fileExists("/dev/full")) {
    EXPECT_TRUE(writeDownloadResultFile("/dev/full", temp.c_str(), header));
    EXPECT_TRUE(log.has("ERROR : unable to write result file \"/dev/full\""));
  }
  setLogSink(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(DownloadFilesTest, TemporaryFileThatCannotBeMadeIsReported) {
  Tlog_capture log;
  std::string temp;
  EXPECT_TRUE(createDownloadTempFile("/proc/no_such_folder", "COM1", temp));
  EXPECT_EQ(temp, "/proc/no_such_folder/tmpCOM1.bin");
  EXPECT_TRUE(log.has("ERROR : unable to create temporary download file \"/proc/no_such_folder/tmpCOM1.bin\""));
  setLogSink(nullptr);
}

}  // namespace
