// The firmware update through the whole PC-side stack (link, frame
// dispatcher, module ticked once a second) against the substitute probe on a
// simulated serial line, in virtual time. The probe answers a 4-byte
// firmware read with the CRC of the 1024 bytes from that address; the tests
// build their firmware files with CRC entries computed the same way over the
// memory they expect the probe to hold.
#include "app/Firmware_update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/Event_loop_virtual.h"
#include "core/Log_capture.h"
#include "data/Crc16.h"
#include "sim/Module_probe_bench.h"
#include "sim/Probe_sim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Tblock = std::pair<uint32_t, size_t>;  // (address, bytes) of one write
using Tcommand = std::pair<uint8_t, uint32_t>;

constexpr const char* kDone = "------------------------------ <DONE> ----------------";
constexpr const char* kDoneCheck = "------------------------------ <DONE - CHECK device> ----------------";

const Tcommand kArm{240, 48217};
const Tcommand kErase{241, 39562};
const Tcommand kStart{242, 57103};

std::string hex(const Bytes& bytes) {
  std::string out;
  char digits[3];
  for (uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02X", b);
    out += digits;
  }
  return out;
}

std::string crcLine(uint32_t rx, uint32_t expected) {
  char line[80];
  std::snprintf(line, sizeof line, "ERROR : CRC wrong ! rx=x%04x  expected=x%04x", rx, expected);
  return line;
}

// 16 bytes that differ from entry to entry.
Bytes pattern(uint32_t address) {
  Bytes out(16);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((address >> 4) * 7 + i * 13 + 1);
  return out;
}

// One DATA entry.
struct Tentry {
  uint32_t address;
  Bytes data;  // written as hex; fewer than 16 bytes leave the rest erased
};

// One CRC entry: the value is computed from the expected memory unless given.
struct Tcheck {
  uint32_t address;
  std::optional<uint32_t> value;
};

// One phase (RFU or FIRMWARE) of a firmware file.
struct Tphase_content {
  bool present = true;       // the element exists
  bool hasData = true;       // it has a DATA list
  bool hasCrc = true;        // it has a CRC list
  std::vector<Tentry> data;  // DATA entries, in order
  std::vector<Tcheck> crc;   // CRC entries, in order

  // The firmware memory after an erase and these writes.
  Bytes memory() const {
    Bytes m(Tprobe_sim::kFirmwareSize, 0xFF);
    for (const Tentry& e : data) std::copy(e.data.begin(), e.data.end(), m.begin() + e.address);
    return m;
  }
  // The probe's block check over `memory` at `address`.
  static uint32_t blockCrc(const Bytes& memory, uint32_t address) {
    Bytes block(1024, 0xFF);
    for (size_t i = 0; i < block.size() && address + i < memory.size(); ++i) block[i] = memory[address + i];
    return crc16Modbus(block.data(), block.size());
  }
  // The CRC value written for entry i.
  uint32_t crcValue(size_t i) const { return crc[i].value ? *crc[i].value : blockCrc(memory(), crc[i].address); }

  std::string xml(const char* name) const {
    if (!present) return "";
    std::string out = std::string("  <") + name + ">\n";
    if (hasData) {
      out += "    <DATA>\n";
      for (const Tentry& e : data) {
        out += "      <D address=\"" + std::to_string(e.address) + "\" data=\"" + hex(e.data) + "\"/>\n";
      }
      out += "    </DATA>\n";
    }
    if (hasCrc) {
      out += "    <CRC>\n";
      for (size_t i = 0; i < crc.size(); ++i) {
        out += "      <C address=\"" + std::to_string(crc[i].address) + "\" value=\"" +
               std::to_string(crcValue(i)) + "\"/>\n";
      }
      out += "    </CRC>\n";
    }
    return out + "  </" + name + ">\n";
  }
};

// A phase of consecutive 16-byte entries from `address`, checked at each
// 1024-byte block they touch.
Tphase_content consecutive(uint32_t address, size_t entries) {
  Tphase_content p;
  for (size_t i = 0; i < entries; ++i) {
    const uint32_t a = address + static_cast<uint32_t>(16 * i);
    p.data.push_back({a, pattern(a)});
  }
  for (uint32_t block = address & ~1023u; block < address + 16 * entries; block += 1024) {
    p.crc.push_back({block, std::nullopt});
  }
  return p;
}

// Collects the log lines while it exists; a hook may react to each line.
class Tline_capture : public Tlog_capture {
 public:
  void appendLine(const char* text) override {
    Tlog_capture::appendLine(text);
    if (hook) hook(text == nullptr ? "" : text);
  }
  // How many lines start with "ERROR" or "Error".
  size_t errors() const { return countPrefix("ERROR") + countPrefix("Error"); }

  std::function<void(const std::string&)> hook;  // called after each line
};

// The headless display with a hook on memo lines.
class Tdisplay : public Tfirmware_update_display_headless {
 public:
  void memo_line(const char* text) override {
    Tfirmware_update_display_headless::memo_line(text);
    if (hook) hook(text);
  }
  std::function<void(const std::string&)> hook;  // called after each memo line
};

// The PC stack, the probe and the firmware update, with a scratch folder.
class Tbench {
 public:
  explicit Tbench(bool blockCheck = true) : stack(probeConfig(blockCheck)) {
    char pattern[] = "/tmp/lumeda-rfu-XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir = pattern;
    module.set_answer_wait(600);
    EXPECT_TRUE(stack.ready());
    update.set_display(&display);
    update.set_parameter_callback(
        [this](const char* name, const char* value) { parameters.push_back(std::string(name) + "=" + value); });
    update.set_reset_callback([this] { ++resets; });
    update.set_extension_query([this] { return extension; });
  }
  ~Tbench() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // Writes a firmware file of the two phases and returns its path.
  std::string writeFile(const Tphase_content& rfu, const Tphase_content& firmware, const std::string& name = "fw.xml") {
    const std::string path = dir + "/" + name;
    std::ofstream out(path);
    out << "<?xml version=\"1.0\"?>\n<RFU_FILE>\n" << rfu.xml("RFU") << firmware.xml("FIRMWARE") << "</RFU_FILE>\n";
    return path;
  }
  // Starts the run and lets time pass until it is idle again with nothing
  // in flight (or maxMs passed). Returns true when it got there.
  bool program(int64_t maxMs = 120000) {
    if (update.start_programming()) return false;
    return settle(maxMs);
  }
  bool settle(int64_t maxMs = 120000) {
    return loop.runUntil([this] { return update.step() == 0 && !module.rfu_outstanding(); }, maxMs);
  }
  // Firmware commands the probe took.
  const std::vector<Tcommand>& commands() const { return probe->stats().rfuCommands; }
  // After letting a minute pass: true when no programming request reached
  // the probe (it took no command or write and answered nothing) and none
  // is outstanding.
  bool silentProbe() {
    loop.advance(60000);
    return !module.rfu_outstanding() && probe->stats().rfuCommands.empty() && probe->stats().rfuWrites == 0 &&
           probe->stats().framesSent == 0;
  }

  // The probe's settings: the line's rate, and whether it checks blocks.
  static Tprobe_sim_config probeConfig(bool blockCheck) {
    Tprobe_sim_config config;
    config.firmwareBlockCheck = blockCheck;
    return config;
  }

  std::string dir;                 // scratch folder
  Tline_capture log;               // every log line
  Tmodule_probe_bench stack;       // the PC stack and the probe
  Tevent_loop_virtual& loop = stack.loop;
  Tmodule_resource& module = stack.module;
  std::unique_ptr<Tprobe_sim>& probe = stack.probe;
  Tdisplay display;
  Tfirmware_update update{module};
  std::vector<std::string> parameters;  // "name=value" master parameter changes
  int resets = 0;                       // master resets
  bool extension = false;               // the master's extension setting
};

// ---------------------------------------------------------------------------

TEST(FirmwareUpdate, GoodFileProgramsBothPhasesAndCanRunAgain) {
  Tbench bench;
  // Phase 1: three consecutive entries and one apart. Phase 2: seven
  // consecutive entries over a block boundary and a short entry.
  Tphase_content rfu = consecutive(0x1000, 3);
  rfu.data.push_back({0x1400, pattern(0x1400)});
  rfu.crc.push_back({0x1400, std::nullopt});
  Tphase_content firmware = consecutive(0x23D0, 7);
  firmware.data.push_back({0x3000, {0xA5, 0x5A}});
  firmware.crc.push_back({0x3000, std::nullopt});
  const std::string path = bench.writeFile(rfu, firmware);

  bench.update.show_rfu_window();
  EXPECT_EQ(bench.display.calls(), (std::vector<std::string>{"buttons 1", "show"}));
  ASSERT_FALSE(bench.update.load_firmware_file(path.c_str()));
  EXPECT_TRUE(bench.log.has("      : reading firmware file \"" + path + "\""));
  EXPECT_TRUE(bench.display.calls().back() == "file " + path);

  ASSERT_FALSE(bench.update.start_programming());
  EXPECT_FALSE(bench.display.buttons_enabled());
  EXPECT_EQ(bench.update.step(), 100);
  ASSERT_TRUE(bench.settle());

  EXPECT_TRUE(bench.log.has(kDone));
  EXPECT_EQ(bench.log.errors(), 0u);
  EXPECT_EQ(bench.probe->firmware(), firmware.memory()) << "phase 2 erased phase 1 and wrote the firmware";
  EXPECT_EQ(bench.commands(), (std::vector<Tcommand>{kArm, kErase, kStart, kArm, kErase, kStart}));
  EXPECT_EQ(bench.probe->stats().rfuWriteBlocks,
            (std::vector<Tblock>{{0x1000, 48}, {0x1400, 16}, {0x23D0, 48}, {0x2400, 48}, {0x2430, 16}, {0x3000, 16}}));
  const std::vector<std::string> memo{"- Start",
                                      "- Send RFU Data",
                                      "- Check RFU Data",
                                      "- RFU start .... (wait 5 sec)",
                                      "- RFU started - Clearing memory",
                                      "- Send Firmware Data",
                                      "- Check Firmware Data",
                                      "--> New firmware Jump"};
  EXPECT_EQ(bench.display.memo(), memo);
  EXPECT_TRUE(bench.log.has("RFU : - Send Firmware Data")) << "the headless memo is logged";
  // The last list shown was the firmware CRC list, every entry done.
  EXPECT_EQ(bench.display.position(), 3u);
  EXPECT_EQ(bench.display.count(), 3u);
  EXPECT_TRUE(std::find(bench.display.calls().begin(), bench.display.calls().end(), "progress 8 / 8") !=
              bench.display.calls().end());
  EXPECT_TRUE(bench.parameters.empty()) << "the device answered both starts: no switch of the link";
  EXPECT_EQ(bench.resets, 0);
  EXPECT_FALSE(bench.update.timer_running());
  EXPECT_FALSE(bench.log.has(kDoneCheck));

  // The document stays loaded: a second run does it all again.
  ASSERT_TRUE(bench.program());
  EXPECT_EQ(bench.log.count(kDone), 2u);
  EXPECT_EQ(bench.display.memo(), memo);
  EXPECT_EQ(bench.probe->firmware(), firmware.memory());
}

TEST(FirmwareUpdate, ConsecutiveEntriesShareOneWriteOfAtMost48Bytes) {
  struct Case {
    const char* what;
    std::vector<uint32_t> addresses;  // RFU DATA entries, in order
    std::vector<Tblock> writes;       // the phase-1 writes expected
  };
  const std::vector<Case> cases{
      {"three consecutive", {0x1000, 0x1010, 0x1020}, {{0x1000, 48}}},
      {"a gap", {0x1000, 0x1020}, {{0x1000, 16}, {0x1020, 16}}},
      {"five consecutive", {0x1000, 0x1010, 0x1020, 0x1030, 0x1040}, {{0x1000, 48}, {0x1030, 32}}},
      {"descending", {0x1010, 0x1000}, {{0x1010, 16}, {0x1000, 16}}},
      {"one entry", {0x1FF0}, {{0x1FF0, 16}}},
      {"a gap after two", {0x1000, 0x1010, 0x1030, 0x1040}, {{0x1000, 32}, {0x1030, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tbench bench;
    Tphase_content rfu;
    for (uint32_t a : c.addresses) rfu.data.push_back({a, pattern(a)});
    rfu.crc = {{0x1000, std::nullopt}, {0x1C00, std::nullopt}};
    const Tphase_content firmware = consecutive(0x4000, 1);
    ASSERT_FALSE(bench.update.load_firmware_file(bench.writeFile(rfu, firmware).c_str()));
    ASSERT_TRUE(bench.program());
    EXPECT_TRUE(bench.log.has(kDone));
    std::vector<Tblock> expected = c.writes;
    expected.push_back({0x4000, 16});
    EXPECT_EQ(bench.probe->stats().rfuWriteBlocks, expected);
  }
}

TEST(FirmwareUpdate, CrcMismatchStopsTheRun) {
  struct Case {
    const char* what;
    bool blockCheck;           // the probe answers the block check
    int phase;                 // 1 or 2: the phase whose CRC list is altered
    size_t entry;              // the CRC entry given a wrong value
    std::optional<uint32_t> value;  // that value (none: right value ^ 0x1234)
    std::vector<Tcommand> commands;  // commands the probe took
  };
  const std::vector<Case> cases{
      {"first phase-1 entry", true, 1, 0, std::nullopt, {kArm, kErase}},
      {"second phase-1 entry", true, 1, 1, std::nullopt, {kArm, kErase}},
      {"phase 2", true, 2, 1, std::nullopt, {kArm, kErase, kStart, kArm, kErase}},
      // A 4-byte answer is no CRC, even when the expected value is 0.
      {"answer of the wrong length", false, 1, 0, 0, {kArm, kErase}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tbench bench(c.blockCheck);
    Tphase_content rfu = consecutive(0x1000, 70);  // two blocks
    Tphase_content firmware = consecutive(0x2000, 70);
    Tphase_content& altered = c.phase == 1 ? rfu : firmware;
    const uint32_t right = altered.crcValue(c.entry);
    const uint32_t wrong = c.value ? *c.value : right ^ 0x1234;
    altered.crc[c.entry].value = wrong;
    ASSERT_FALSE(bench.update.load_firmware_file(bench.writeFile(rfu, firmware).c_str()));
    ASSERT_TRUE(bench.program());

    EXPECT_EQ(bench.update.step(), 0);
    EXPECT_FALSE(bench.update.timer_running());
    EXPECT_FALSE(bench.log.has(kDone));
    EXPECT_EQ(bench.commands(), c.commands);
    if (c.phase == 1) {
      EXPECT_TRUE(bench.log.has(crcLine(c.blockCheck ? right : 0, wrong))) << bench.log.lines().back();
      EXPECT_EQ(bench.display.memo().back(), "- Check RFU Data");
    } else {
      EXPECT_TRUE(bench.log.has("ERROR : CRC wrong !"));
      EXPECT_EQ(bench.display.memo().back(), "!!! Data verification error");
    }
    EXPECT_EQ(bench.log.errors(), 1u);
    EXPECT_EQ(bench.display.position(), c.entry + 1) << "stopped at the entry that failed";
  }
}

TEST(FirmwareUpdate, UnreadableFileLeavesNoDocument) {
  struct Case {
    const char* what;
    const char* text;  // file content; null: no file
  };
  const std::vector<Case> cases{
      {"missing file", nullptr},
      {"malformed XML", "<RFU_FILE><RFU><DATA></RFU_FILE>"},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tbench bench;
    // A good file first: the failed load must not leave it in place.
    ASSERT_FALSE(bench.update.load_firmware_file(
        bench.writeFile(consecutive(0x1000, 1), consecutive(0x2000, 1), "good.xml").c_str()));
    const std::string path = bench.dir + "/bad.xml";
    if (c.text != nullptr) std::ofstream(path) << c.text;

    EXPECT_TRUE(bench.update.load_firmware_file(path.c_str()));
    EXPECT_TRUE(bench.log.has("ERROR : unable to read \"" + path + "\" file correctly"));
    EXPECT_EQ(bench.display.calls().back(), "error_box Erreur de lecture du fichier de firmware ! Voir log");
    EXPECT_FALSE(bench.update.document_loaded());

    // Without a file nothing at all goes to the device.
    EXPECT_TRUE(bench.update.start_programming());
    EXPECT_TRUE(bench.log.has(Tfirmware_update::kNoFileLine));
    EXPECT_TRUE(bench.silentProbe());
  }
}

TEST(FirmwareUpdate, FileIsCheckedWholeBeforeAnythingIsSent) {
  // The first requests of a run arm and erase the device's programming
  // memory: a file that could not be programmed to its end is refused when
  // it is loaded, and the probe never sees a programming request.
  // Base file: RFU one entry at 4096 checked at 4096; FIRMWARE two entries
  // at 8192 and 8208 checked at 8192.
  using Tshape = std::function<void(Tphase_content& rfu, Tphase_content& firmware)>;
  using Tedits = std::vector<std::pair<std::string, std::string>>;  // (text, replacement), in the file text
  const std::string secondData = "data=\"" + hex(pattern(8208)) + "\"";
  struct Case {
    const char* what;
    Tshape shape;       // changes the lists (may be empty)
    Tedits edits;       // then changes the text written
    std::string fault;  // the reason logged; "" when the file is accepted
  };
  const std::vector<Case> cases{
      // Lists.
      {"no RFU element", [](Tphase_content& r, Tphase_content&) { r.present = false; }, {},
       "the list RFU/DATA is missing"},
      {"no RFU DATA", [](Tphase_content& r, Tphase_content&) { r.hasData = false; }, {},
       "the list RFU/DATA is missing"},
      {"empty RFU DATA", [](Tphase_content& r, Tphase_content&) { r.data.clear(); }, {},
       "the list RFU/DATA has no entry"},
      {"no RFU CRC", [](Tphase_content& r, Tphase_content&) { r.hasCrc = false; }, {}, "the list RFU/CRC is missing"},
      {"empty RFU CRC", [](Tphase_content& r, Tphase_content&) { r.crc.clear(); }, {},
       "the list RFU/CRC has no entry"},
      {"no FIRMWARE element", [](Tphase_content&, Tphase_content& f) { f.present = false; }, {},
       "the list FIRMWARE/DATA is missing"},
      {"no FIRMWARE CRC", [](Tphase_content&, Tphase_content& f) { f.hasCrc = false; }, {},
       "the list FIRMWARE/CRC is missing"},
      // Addresses and sizes.
      {"DATA address missing", nullptr, {{"<D address=\"4096\" ", "<D "}}, "RFU/DATA entry 1: no \"address\""},
      {"DATA address in hexadecimal", nullptr, {{"<D address=\"4096\"", "<D address=\"0x1000\""}},
       "RFU/DATA entry 1: \"address\" \"0x1000\" is not a decimal number"},
      {"DATA address empty", nullptr, {{"<D address=\"4096\"", "<D address=\"\""}},
       "RFU/DATA entry 1: \"address\" \"\" is not a decimal number"},
      {"DATA bytes past 32 bits", nullptr, {{"<D address=\"4096\"", "<D address=\"4294967281\""}},
       "RFU/DATA entry 1: \"address\" 4294967281 is out of range (at most 4294967280)"},
      {"DATA address beyond 32 bits", nullptr, {{"<D address=\"4096\"", "<D address=\"99999999999\""}},
       "RFU/DATA entry 1: \"address\" 99999999999 is out of range (at most 4294967280)"},
      {"CRC address beyond 32 bits", nullptr, {{"<C address=\"8192\"", "<C address=\"4294967296\""}},
       "FIRMWARE/CRC entry 1: \"address\" 4294967296 is out of range (at most 4294967295)"},
      // Data texts.
      {"bad hex digit", nullptr, {{secondData, "data=\"0G\""}},
       "FIRMWARE/DATA entry 2: \"data\" \"0G\" is not hexadecimal"},
      {"blank in the data", nullptr, {{secondData, "data=\"0A 1B\""}},
       "FIRMWARE/DATA entry 2: \"data\" \"0A 1B\" is not hexadecimal"},
      {"odd number of digits", nullptr, {{secondData, "data=\"ABC\""}},
       "FIRMWARE/DATA entry 2: \"data\" has an odd number of hex digits (3)"},
      {"17 bytes", nullptr, {{secondData, "data=\"" + std::string(34, 'A') + "\""}},
       "FIRMWARE/DATA entry 2: \"data\" holds 17 bytes (at most 16)"},
      {"empty data", nullptr, {{secondData, "data=\"\""}}, "FIRMWARE/DATA entry 2: \"data\" is empty"},
      {"no data", nullptr, {{" " + secondData, ""}}, "FIRMWARE/DATA entry 2: no \"data\""},
      // CRC values (the first "value" is the RFU CRC entry's).
      {"CRC above 0xFFFF", nullptr, {{"value=\"", "value=\"65536\" old=\""}},
       "RFU/CRC entry 1: \"value\" 65536 is out of range (at most 65535)"},
      {"CRC negative", nullptr, {{"value=\"", "value=\"-1\" old=\""}},
       "RFU/CRC entry 1: \"value\" \"-1\" is not a decimal number"},
      {"CRC not a number", nullptr, {{"value=\"", "value=\"x1F\" old=\""}},
       "RFU/CRC entry 1: \"value\" \"x1F\" is not a decimal number"},
      {"CRC missing", nullptr, {{"value=\"", "old=\""}}, "RFU/CRC entry 1: no \"value\""},
      // The limits themselves pass.
      {"highest values", nullptr,
       {{"<D address=\"4096\"", "<D address=\" 4294967280 \""}, {"value=\"", "value=\"65535\" old=\""}}, ""},
      {"short data", nullptr, {{secondData, "data=\"a5\""}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tbench bench;
    Tphase_content rfu = consecutive(0x1000, 1);
    Tphase_content firmware = consecutive(0x2000, 2);
    if (c.shape) c.shape(rfu, firmware);
    std::string text =
        "<?xml version=\"1.0\"?>\n<RFU_FILE>\n" + rfu.xml("RFU") + firmware.xml("FIRMWARE") + "</RFU_FILE>\n";
    for (const auto& [from, to] : c.edits) {
      const size_t at = text.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      text.replace(at, from.size(), to);
    }
    const std::string path = bench.dir + "/fw.xml";
    std::ofstream(path) << text;

    const bool refused = bench.update.load_firmware_file(path.c_str());
    if (c.fault.empty()) {
      EXPECT_FALSE(refused) << bench.update.load_error();
      EXPECT_TRUE(bench.update.document_loaded());
      continue;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(bench.update.load_error(), c.fault);
    EXPECT_TRUE(bench.log.has("ERROR : firmware file \"" + path + "\" refused: " + c.fault));
    EXPECT_EQ(bench.display.calls().back(), "error_box Erreur de lecture du fichier de firmware ! Voir log");
    EXPECT_FALSE(bench.update.document_loaded());
    EXPECT_FALSE(bench.log.has("      : reading firmware file \"" + path + "\""));

    EXPECT_TRUE(bench.update.start_programming());
    EXPECT_EQ(bench.log.count(Tfirmware_update::kNoFileLine), 1u);
    EXPECT_EQ(bench.update.step(), 0);
    EXPECT_TRUE(bench.silentProbe());
  }
}

TEST(FirmwareUpdate, TheSetupExampleIsNoFirmwareFile) {
  Tbench bench;
  const std::string path = (std::filesystem::path(__FILE__).parent_path().parent_path() / "examples" / "setup.xml").string();
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  EXPECT_TRUE(bench.update.load_firmware_file(path.c_str()));
  EXPECT_EQ(bench.update.load_error(), "the list RFU/DATA is missing");
  EXPECT_TRUE(bench.update.start_programming());
  EXPECT_TRUE(bench.silentProbe());
}

TEST(FirmwareUpdate, RefusedFileLoadedDuringARunEndsIt) {
  // The run's entries belong to the old document: loading a file, even one
  // that is refused, ends the run without another request.
  Tbench bench;
  ASSERT_FALSE(bench.update.load_firmware_file(bench.writeFile(consecutive(0x1000, 6), consecutive(0x2000, 6)).c_str()));
  ASSERT_FALSE(bench.update.start_programming());
  ASSERT_TRUE(bench.loop.runUntil([&] { return bench.update.step() == 501; }, 60000));
  Tphase_content broken = consecutive(0x1000, 1);
  broken.hasCrc = false;
  EXPECT_TRUE(bench.update.load_firmware_file(bench.writeFile(broken, consecutive(0x2000, 1), "broken.xml").c_str()));
  EXPECT_EQ(bench.update.step(), 0);
  ASSERT_TRUE(bench.settle());
  EXPECT_EQ(bench.commands(), (std::vector<Tcommand>{kArm, kErase}));
  EXPECT_FALSE(bench.log.has(kDone));
}

TEST(FirmwareUpdate, RequestRefusedAsBusyStopsTheRun) {
  // Just before the run sends its next request, another programming request
  // goes out; the run's request is refused.
  struct Case {
    const char* memo;                // the memo line after which the other request goes out
    std::vector<Tcommand> commands;  // commands the probe took (the intruder is a query)
    uint64_t writes;                 // writes the probe took
  };
  const std::vector<Case> cases{
      {"- Send RFU Data", {kArm, kErase}, 0},                                // a write refused
      {"- Check RFU Data", {kArm, kErase}, 1},                               // a CRC read refused
      {"- RFU started - Clearing memory", {kArm, kErase, kStart}, 1},        // a command refused
      {"--> New firmware Jump", {kArm, kErase, kStart, kArm, kErase}, 2},    // the jump refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memo);
    Tbench bench;
    bench.display.hook = [&](const std::string& line) {
      if (line == c.memo) {
        EXPECT_FALSE(bench.module.rfu_query(Tfirmware_update::kQueryVersion));
      }
    };
    ASSERT_FALSE(
        bench.update.load_firmware_file(bench.writeFile(consecutive(0x1000, 1), consecutive(0x2000, 1)).c_str()));
    ASSERT_TRUE(bench.program());
    EXPECT_EQ(bench.log.count(Tfirmware_update::kRefusedLine), 1u);
    EXPECT_EQ(bench.log.errors(), 1u);
    EXPECT_EQ(bench.update.step(), 0);
    EXPECT_FALSE(bench.update.timer_running());
    EXPECT_EQ(bench.commands(), c.commands);
    EXPECT_EQ(bench.probe->stats().rfuWrites, c.writes);
    EXPECT_FALSE(bench.log.has(kDone));
  }

  // A start while another request is out is refused, says so and leaves
  // alone whatever runs.
  {
    Tbench bench;
    ASSERT_FALSE(
        bench.update.load_firmware_file(bench.writeFile(consecutive(0x1000, 1), consecutive(0x2000, 1)).c_str()));
    ASSERT_FALSE(bench.module.rfu_query(Tfirmware_update::kQueryVersion));
    EXPECT_TRUE(bench.update.start_programming());
    EXPECT_EQ(bench.log.count(Tfirmware_update::kRefusedLine), 1u);
    EXPECT_EQ(bench.update.step(), 0);
  }
  {
    Tbench bench;
    ASSERT_FALSE(
        bench.update.load_firmware_file(bench.writeFile(consecutive(0x1000, 1), consecutive(0x2000, 1)).c_str()));
    ASSERT_FALSE(bench.update.start_programming());
    EXPECT_TRUE(bench.update.start_programming());
    EXPECT_EQ(bench.log.count(Tfirmware_update::kRefusedLine), 1u);
    ASSERT_TRUE(bench.settle());
    EXPECT_TRUE(bench.log.has(kDone)) << "the first run went on";
    EXPECT_EQ(bench.display.memo().front(), "- Start");
    EXPECT_EQ(bench.display.memo().size(), 8u);
  }
}

TEST(FirmwareUpdate, SilentDeviceMovesOnByTheTimers) {
  // The device does not answer the start commands (it is busy jumping): the
  // timers move the run on and, with the extension, switch the master's link.
  for (bool extension : {false, true}) {
    SCOPED_TRACE(extension ? "extension" : "no extension");
    Tbench bench;
    bench.extension = extension;
    int64_t loaderWaitFrom = -1, loaderWaitTo = -1, jumpAt = -1, resetAt = -1;
    bench.display.hook = [&](const std::string& line) {
      if (line == "- RFU start .... (wait 5 sec)") {
        loaderWaitFrom = bench.loop.now();
        bench.probe->silence(0);
      } else if (line == "--> New firmware Jump") {
        jumpAt = bench.loop.now();
        bench.probe->silence(0);
      }
    };
    bench.log.hook = [&](const std::string& line) {
      if (line == "-->starting RFU program @ 38400 addr 1") {
        loaderWaitTo = bench.loop.now();
        bench.probe->resume();
      }
    };
    bench.update.set_reset_callback([&] {
      ++bench.resets;
      resetAt = bench.loop.now();
    });
    const Tphase_content firmware = consecutive(0x2000, 4);
    ASSERT_FALSE(bench.update.load_firmware_file(bench.writeFile(consecutive(0x1000, 4), firmware).c_str()));
    ASSERT_TRUE(bench.program());

    EXPECT_EQ(loaderWaitTo - loaderWaitFrom, 5000) << "4 s for the answer, then 1 s for the loader";
    EXPECT_EQ(resetAt - jumpAt, 2500);
    EXPECT_TRUE(bench.log.has(kDoneCheck));
    EXPECT_FALSE(bench.log.has(kDone));
    EXPECT_EQ(bench.resets, 1);
    EXPECT_EQ(bench.parameters,
              extension ? (std::vector<std::string>{"baudrate=38400", "mscp_dest=1", "baudrate=9600", "mscp_dest=254"})
                        : std::vector<std::string>{});
    EXPECT_EQ(bench.probe->firmware(), firmware.memory());
    EXPECT_FALSE(bench.update.timer_running());
  }
}

TEST(FirmwareUpdate, LoadingAnotherFileEndsTheRunInProgress) {
  Tbench bench;
  const std::string first = bench.writeFile(consecutive(0x1000, 6), consecutive(0x2000, 6), "first.xml");
  const std::string second = bench.writeFile(consecutive(0x1000, 1), consecutive(0x2000, 1), "second.xml");
  ASSERT_FALSE(bench.update.load_firmware_file(first.c_str()));
  ASSERT_FALSE(bench.update.start_programming());
  // While the first CRC read is in flight.
  ASSERT_TRUE(bench.loop.runUntil([&] { return !bench.display.memo().empty() && bench.display.memo().back() == "- Check RFU Data"; }, 60000));
  ASSERT_EQ(bench.update.step(), 506);
  EXPECT_FALSE(bench.update.load_firmware_file(second.c_str()));
  EXPECT_EQ(bench.update.step(), 0);
  ASSERT_TRUE(bench.settle());
  EXPECT_FALSE(bench.log.has(kDone));
  EXPECT_EQ(bench.log.errors(), 0u) << "the CRC answer of the old run is ignored";
  EXPECT_EQ(bench.commands(), (std::vector<Tcommand>{kArm, kErase}));

  ASSERT_TRUE(bench.program());
  EXPECT_TRUE(bench.log.has(kDone));
}

TEST(FirmwareUpdate, TestButtonsSendTheirRequests) {
  struct Case {
    const char* what;
    std::function<bool(Tfirmware_update&)> press;
    std::function<void(const Tbench&)> check;  // what the probe saw
  };
  const Bytes testData{0x3B, 0x7E, 0x0C, 0x52, 0xA9, 0xD1, 0x4F, 0x86,
                       0xE2, 0x57, 0x0B, 0x9C, 0x4D, 0xA6, 0x3F, 0x18};
  const std::vector<Case> cases{
      {"test0", [](Tfirmware_update& u) { return u.test0(); },
       [](const Tbench& b) { EXPECT_EQ(b.commands(), std::vector<Tcommand>{kArm}); }},
      {"test1", [](Tfirmware_update& u) { return u.test1(); },
       [](const Tbench& b) { EXPECT_EQ(b.commands(), std::vector<Tcommand>{kErase}); }},
      {"test2", [](Tfirmware_update& u) { return u.test2(); },
       [&](const Tbench& b) {
         EXPECT_EQ(b.probe->stats().rfuWriteBlocks, (std::vector<Tblock>{{0x5C00, 16}}));
         EXPECT_EQ(Bytes(b.probe->firmware().begin() + 0x5C00, b.probe->firmware().begin() + 0x5C10), testData);
       }},
      {"test3", [](Tfirmware_update& u) { return u.test3(); },
       [](const Tbench& b) {
         EXPECT_TRUE(b.commands().empty());
         EXPECT_EQ(b.probe->stats().rfuWrites, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tbench bench;
    ASSERT_FALSE(c.press(bench.update));
    EXPECT_TRUE(bench.module.rfu_outstanding());
    EXPECT_TRUE(c.press(bench.update)) << "one request at a time";
    ASSERT_TRUE(bench.settle(10000));
    c.check(bench);
    EXPECT_EQ(bench.update.step(), 0) << "the answer moves no run";
    EXPECT_EQ(bench.log.errors(), 0u);
  }
}

}  // namespace
