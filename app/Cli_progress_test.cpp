// The progress line of lumeda-cli: its text as a function of bytes, time
// and retries, its drawing in virtual time, and what feeds it.
#include "app/Cli_progress.h"

#include <gtest/gtest.h>

#include <string>

#include "core/Event_loop_virtual.h"

namespace {

TEST(CliProgressText, BytesPercentRateTimeLeftAndRetries) {
  struct Tcase {
    const char* label;
    uint64_t done;
    uint64_t total;
    int64_t elapsedMs;
    uint32_t retries;
    const char* text;
  };
  const Tcase cases[] = {
      {"download", 0, 8192, 0, 0, "download: 0 B of 8.0 KiB (0%), -- B/s, --:-- left, 0 retries"},
      // Within the first second no rate is guessed.
      {"download", 1024, 8192, 999, 0, "download: 1.0 KiB of 8.0 KiB (12%), -- B/s, --:-- left, 0 retries"},
      {"download", 4096, 8192, 2000, 1, "download: 4.0 KiB of 8.0 KiB (50%), 2.0 KiB/s, 0:02 left, 1 retry"},
      {"EEPROM write", 296, 296, 1500, 0, "EEPROM write: 296 B of 296 B (100%), 197 B/s, 0:00 left, 0 retries"},
      {"download", 1572864, 3145728, 1000000, 3,
       "download: 1.5 MiB of 3.0 MiB (50%), 1.5 KiB/s, 16:40 left, 3 retries"},
      {"download", 1000, 10000000, 1000, 0, "download: 1000 B of 9.5 MiB (0%), 1000 B/s, 2:46:39 left, 0 retries"},
      // The time left is rounded up: 1 byte at 2 bytes/s is not "0:00".
      {"x", 3, 4, 1500, 0, "x: 3 B of 4 B (75%), 2 B/s, 0:01 left, 0 retries"},
      // More than the total (a re-sent piece counted twice) shows the total.
      {"download", 9000, 8192, 2000, 0, "download: 8.0 KiB of 8.0 KiB (100%), 4.0 KiB/s, 0:00 left, 0 retries"},
      {"download", 0, 0, 5000, 0, "download: 0 B of 0 B (100%), -- B/s, --:-- left, 0 retries"},
  };
  for (const Tcase& c : cases) {
    EXPECT_EQ(cli_progress_text(c.label, c.done, c.total, c.elapsedMs, c.retries), c.text);
  }
  EXPECT_EQ(cli_byte_text(1023), "1023 B");
  EXPECT_EQ(cli_byte_text(1024), "1.0 KiB");
  EXPECT_EQ(cli_byte_text(1024 * 1024 - 1), "1024.0 KiB");
  EXPECT_EQ(cli_byte_text(1024 * 1024), "1.0 MiB");
}

TEST(CliProgressLine, RedrawsInPlaceAtMostEveryQuarterSecondInVirtualTime) {
  Tevent_loop_virtual loop;
  std::string screen;
  Tprogress_line line([&screen](const std::string& bytes) { screen += bytes; }, true);
  EXPECT_FALSE(line.active());
  line.update(10, 100);  // nothing under way
  EXPECT_EQ(screen, "");

  line.start("download", 8192);
  EXPECT_TRUE(line.active());
  EXPECT_EQ(screen, "\rdownload: 0 B of 8.0 KiB (0%), -- B/s, --:-- left, 0 retries\x1b[K");
  screen.clear();
  loop.advance(100);
  line.update(1024, 8192);
  EXPECT_EQ(screen, "") << "drawn again too soon";
  loop.advance(1900);
  line.set_retries(2);
  line.update(4096, 8192);
  EXPECT_EQ(screen, "\rdownload: 4.0 KiB of 8.0 KiB (50%), 2.0 KiB/s, 0:02 left, 2 retries\x1b[K");

  // A log line in between: the line is erased, then drawn again.
  screen.clear();
  line.suspend();
  EXPECT_EQ(screen, "\r\x1b[K");
  line.resume();
  EXPECT_EQ(screen, "\r\x1b[K\rdownload: 4.0 KiB of 8.0 KiB (50%), 2.0 KiB/s, 0:02 left, 2 retries\x1b[K");

  // The end is always drawn, however soon.
  screen.clear();
  loop.advance(10);
  line.update(8192, 8192);
  EXPECT_EQ(screen.rfind("\rdownload: 8.0 KiB of 8.0 KiB (100%)", 0), 0u) << screen;
  screen.clear();
  line.finish();
  EXPECT_EQ(screen, "\r\x1b[K");
  EXPECT_FALSE(line.active());
  screen.clear();
  line.suspend();
  line.resume();
  line.finish();
  EXPECT_EQ(screen, "");
}

TEST(CliProgressLine, ADisabledLineWritesNothing) {
  Tevent_loop_virtual loop;
  std::string screen;
  Tprogress_line line([&screen](const std::string& bytes) { screen += bytes; }, false);
  line.start("download", 100);
  loop.advance(2000);
  line.update(50, 100);
  line.suspend();
  line.resume();
  // What it would show is still known.
  EXPECT_EQ(line.text(), "download: 50 B of 100 B (50%), 25 B/s, 0:02 left, 0 retries");
  line.finish();
  EXPECT_EQ(screen, "");
  EXPECT_FALSE(line.enabled());
}

TEST(CliProgressFeed, EepromWalkPositionsPageByPage) {
  // Pages 0, 2 and 6 in the walk, with 10, 256 and 5 bytes.
  const std::array<uint32_t, 8> pages = {10, 0, 256, 0, 0, 0, 5, 0};
  struct Tcase {
    uint32_t address;
    uint32_t count;
    uint64_t done;
  };
  const Tcase cases[] = {
      {0x000, 4, 4},     {0x000, 10, 10},     {0x200, 48, 58},    {0x2F0, 16, 266},
      {0x600, 5, 271},   {0x100, 4, 10},      {0x800, 1, 271},    {0xFFFFFFF0, 48, 271},
  };
  for (const Tcase& c : cases) {
    EXPECT_EQ(cli_eeprom_walk_done(pages, c.address, c.count), c.done) << c.address;
  }
}

TEST(CliProgressFeed, DownloadRetriesAddUpOverBlocks) {
  Tretry_tally tally;
  // Block 1 needs two re-requests, block 2 one, block 3 none, block 4 four.
  const uint32_t samples[] = {0, 1, 2, 2, 0, 1, 0, 0, 4};
  const uint32_t totals[] = {0, 1, 2, 2, 2, 3, 3, 3, 7};
  for (size_t i = 0; i < std::size(samples); ++i) EXPECT_EQ(tally.sample(samples[i]), totals[i]) << i;
  tally.reset();
  EXPECT_EQ(tally.sample(0), 0u);
}

TEST(CliProgressFeed, FirmwareDataListsShowBytesAndCrcListsEndTheLine) {
  Tevent_loop_virtual loop;
  std::string screen;
  Tprogress_line line([&screen](const std::string& bytes) { screen += bytes; }, true);
  uint32_t retransmissions = 3;
  Tcli_firmware_display display(line, [&retransmissions] { return retransmissions; });

  display.show_progress(0, 3, "0 / 3");
  EXPECT_EQ(line.text(), "loader: 0 B of 48 B (0%), -- B/s, --:-- left, 0 retries");
  retransmissions = 4;
  display.show_progress(2, 3, "2 / 3");
  EXPECT_EQ(line.text(), "loader: 32 B of 48 B (66%), -- B/s, --:-- left, 1 retry");
  display.show_progress(0, 1, "0 / 1");  // the loader's CRC list
  EXPECT_FALSE(line.active());
  display.show_progress(1, 1, "1 / 1");
  EXPECT_FALSE(line.active());
  display.show_progress(0, 5, "0 / 5");
  EXPECT_EQ(line.text(), "firmware: 0 B of 80 B (0%), -- B/s, --:-- left, 0 retries");
  // The headless display still records every call.
  EXPECT_EQ(display.calls().size(), 5u);
  EXPECT_EQ(display.count(), 5u);
}

}  // namespace
