// The firmware update window: a firmware file programmed into the
// substitute probe from the window's buttons, what the window shows of the
// run, and a file that cannot be read.
#include "ui/Main_window_fixture.h"

#include "data/Crc16.h"
#include "sim/Probe_sim.h"
#include "ui/Rfu_window.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One phase of a firmware file: `entries` consecutive 16-byte entries from
// `address`, checked at the start of each 1024-byte block they touch.
struct Tphase {
  // First address of the phase; entries follow every 16 bytes from here.
  uint32_t address;
  size_t entries;

  // Fixed content for the 16-byte entry at `a`: byte i is ((a>>4)*5 + i*11 + 3) modulo 256. At
  // 0x1000, the first byte is 1283 mod 256 = 3 and the second is 14.
  Bytes data(uint32_t a) const {
    Bytes out(16);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>((a >> 4) * 5 + i * 11 + 3);
    return out;
  }
  // The probe's memory after an erase and this phase's writes.
  Bytes memory() const {
    // Memory starts as all 0xFF, the erased state, and every entry must lie inside kFirmwareSize.
    Bytes m(Tprobe_sim::kFirmwareSize, 0xFF);
    for (size_t i = 0; i < entries; ++i) {
      const uint32_t a = address + static_cast<uint32_t>(16 * i);
      const Bytes d = data(a);
      std::copy(d.begin(), d.end(), m.begin() + a);
    }
    return m;
  }
  // Builds <name><DATA>…</DATA><CRC>…</CRC></name>; each D element holds a decimal address and 32
  // hex digits.
  std::string xml(const char* name) const {
    std::string out = std::string("<") + name + "><DATA>";
    // Room for two hex digits and the terminating NUL.
    char hex[3];
    for (size_t i = 0; i < entries; ++i) {
      const uint32_t a = address + static_cast<uint32_t>(16 * i);
      out += "<D address=\"" + std::to_string(a) + "\" data=\"";
      for (uint8_t b : data(a)) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        out += hex;
      }
      out += "\"/>";
    }
    out += "</DATA><CRC>";
    const Bytes m = memory();
    // Blocks start at the address rounded down to 1024 and run until they pass the last entry. For
    // 0x23D0 (9168) with 7 entries ending at 9280, the blocks are 8192 and 9216, giving two CRC
    // entries.
    for (uint32_t block = address & ~1023u; block < address + 16 * entries; block += 1024) {
      Bytes check(1024, 0xFF);
      // Each CRC covers the block's full 1024 bytes of expected memory, padded with 0xFF beyond
      // the memory's end, and is computed with crc16Modbus.
      for (size_t i = 0; i < check.size() && block + i < m.size(); ++i) check[i] = m[block + i];
      out += "<C address=\"" + std::to_string(block) + "\" value=\"" +
             std::to_string(crc16Modbus(check.data(), check.size())) + "\"/>";
    }
    return out + "</CRC></" + name + ">";
  }
};

class RfuWindowTest : public Tmain_window_fixture {
 protected:
  // The ofstream is a temporary closed at the end of the statement, so the file is complete before
  // its path is returned.
  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(RfuWindowTest, ProgramsTheProbeFromTheWindowAndShowsEachStep) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  // The loader phase, 0x1000 with 4 entries, is 64 bytes in one block; the firmware phase spans
  // two blocks, as traced in Tphase::xml.
  const Tphase loader{0x1000, 4};
  const Tphase firmware{0x23D0, 7};
  const std::string path =
      writeFile("fw.xml", "<?xml version=\"1.0\"?>\n<FW>" + loader.xml("RFU") + firmware.xml("FIRMWARE") + "</FW>\n");

  // The "RFU" item shows the window with both buttons enabled.
  find<QAction>("RFU1")->trigger();
  TFormrfu& rfu = w.rfu_window();
  ASSERT_TRUE(rfu.isVisible());
  EXPECT_EQ(rfu.windowTitle().toStdString(), "RFU - Remote Firmware Update");
  auto* load = rfu.findChild<QPushButton*>("bt_load");
  auto* program = rfu.findChild<QPushButton*>("bt_program");
  EXPECT_TRUE(load->isEnabled());
  EXPECT_TRUE(program->isEnabled());
  EXPECT_EQ(rfu.file_text().toStdString(), "<file name>");
  EXPECT_EQ(rfu.progress_text().toStdString(), "<progress>");

  // load_file returns false for a file that passed.
  ASSERT_FALSE(rfu.load_file(QString::fromStdString(path)));
  EXPECT_EQ(rfu.file_text().toStdString(), path);
  EXPECT_TRUE(log.has("      : reading firmware file \"" + path + "\""));

  // Clicking Program disables both buttons and writes "- Start" before any answer comes from the
  // probe.
  program->click();
  EXPECT_FALSE(load->isEnabled());
  EXPECT_FALSE(program->isEnabled());
  EXPECT_EQ(rfu.memo_text().toStdString(), "- Start");
  // The run is over once the firmware update is back at step 0 with its timer stopped.
  ASSERT_TRUE(loop.runUntil([&] { return master.firmware().step() == 0 && !master.firmware().timer_running(); },
                            kLongWaitMs));
  EXPECT_TRUE(log.has("------------------------------ <DONE> ----------------"));
  EXPECT_EQ(rfu.memo_text().toStdString(),
            "- Start\n- Send RFU Data\n- Check RFU Data\n- RFU start .... (wait 5 sec)\n"
            "- RFU started - Clearing memory\n- Send Firmware Data\n- Check Firmware Data\n--> New firmware Jump");
  // The probe's memory matches an erase followed by the firmware phase's writes alone.
  EXPECT_EQ(probe->probe().firmware(), firmware.memory());
  // The last list shown: the firmware's two CRC entries, both done.
  EXPECT_EQ(rfu.progress_text().toStdString(), "2 / 2");
  EXPECT_EQ(rfu.progress_bar()->maximum(), 2);
  EXPECT_EQ(rfu.progress_bar()->value(), 2);
  // The buttons stay disabled until the window is shown again.
  EXPECT_FALSE(program->isEnabled());
  // Triggering RFU1 again shows the window and re-enables both buttons.
  find<QAction>("RFU1")->trigger();
  EXPECT_TRUE(program->isEnabled());

  // The memo reads white on grey.
  const QPalette palette = rfu.findChild<QPlainTextEdit*>("Memo1")->palette();
  EXPECT_EQ(palette.color(QPalette::Base), QColor(0x80, 0x80, 0x80));
  EXPECT_EQ(palette.color(QPalette::Text), QColor(0xFF, 0xFF, 0xFF));

  QCoreApplication::processEvents();
  const QString shots = QString(LUMEDA_BUILD_DIR) + "/screenshots";
  QDir().mkpath(shots);
  EXPECT_TRUE(rfu.grab().save(shots + "/rfu_window.png"));
  rfu.hide();
}

TEST_F(RfuWindowTest, AFileThatCannotBeReadShowsTheErrorBoxAndSendsNothing) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  TFormrfu& rfu = w.rfu_window();
  // Here the window is shown through the firmware update rather than through the menu item.
  master.firmware().show_rfu_window();
  const std::string path = writeFile("broken.xml", "<FW><RFU><DATA>");
  // True means the file was refused. The file name is still shown, and the box is open without
  // blocking, so the test continues while it is visible.
  EXPECT_TRUE(rfu.load_file(QString::fromStdString(path)));
  EXPECT_EQ(rfu.file_text().toStdString(), path);
  ASSERT_TRUE(rfu.error_message()->isVisible());
  EXPECT_EQ(rfu.error_message()->text().toStdString(), "Erreur de lecture du fichier de firmware ! Voir log");
  EXPECT_TRUE(log.has("ERROR : unable to read \"" + path + "\" file correctly"));
  // The box is closed before the next click.
  rfu.error_message()->button(QMessageBox::Ok)->click();

  // With no file loaded, Program only logs kNoFileLine. Ten virtual seconds later the probe has
  // received no RFU command, and the button is still enabled.
  rfu.findChild<QPushButton*>("bt_program")->click();
  EXPECT_TRUE(log.has(Tfirmware_update::kNoFileLine));
  loop.advance(10000);
  EXPECT_TRUE(probe->probe().stats().rfuCommands.empty());
  EXPECT_TRUE(rfu.findChild<QPushButton*>("bt_program")->isEnabled());
  rfu.hide();
}

TEST_F(RfuWindowTest, TheHiddenTestButtonsSendSingleRequests) {
  TFmain& w = openWindow(1);
  addProbe();
  connectProbe();
  TFormrfu& rfu = w.rfu_window();
  // After each click the test waits until no RFU request is outstanding, so the requests reach the
  // probe one at a time and in order.
  for (const char* name : {"test0", "test1", "test2", "test3"}) {
    auto* b = rfu.findChild<QPushButton*>(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_TRUE(b->isHidden());
    b->click();
    ASSERT_TRUE(loop.runUntil([&] { return !master.module().rfu_outstanding(); }, kLongWaitMs));
  }
  // Four clicks record two commands, 240 and 241, and one 16-byte write at kTestAddress; test3
  // adds neither.
  EXPECT_EQ(probe->probe().stats().rfuCommands,
            (std::vector<std::pair<uint8_t, uint32_t>>{{240, Tfirmware_update::kControlA},
                                                        {241, Tfirmware_update::kControlB}}));
  EXPECT_EQ(probe->probe().stats().rfuWriteBlocks,
            (std::vector<std::pair<uint32_t, size_t>>{{Tfirmware_update::kTestAddress, 16}}));
}

TEST_F(RfuWindowTest, TheWindowIsTheFirmwareUpdatesDisplayWhileItExists) {
  TFmain& w = openWindow(1);
  // Opening the main window makes its firmware window the display; after window.reset() the
  // firmware update reports its headless display again.
  EXPECT_EQ(&master.firmware().display(), static_cast<Tfirmware_update_display*>(&w.rfu_window()));
  window.reset();
  EXPECT_EQ(&master.firmware().display(),
            static_cast<Tfirmware_update_display*>(&master.firmware().headless_display()));
}

}  // namespace
