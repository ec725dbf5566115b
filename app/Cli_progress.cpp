/*
 * Formats and draws a single, overwritten progress line for transfers. cli_progress_text builds
 * the text (bytes, percent, mean rate, time left, retries). Tprogress_line keeps the state from
 * start through update to finish and throttles redraws; suspend and resume let other output pass
 * between redraws. Tcli_master_ui and Tcli_firmware_display feed one shared line: each forwards a
 * report to its headless base, then starts, updates or finishes the line. Tretry_tally turns a
 * per-block retry count that restarts at zero into a running total.
 */
#include "app/Cli_progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "core/Clock.h"
#include "eeprom/Eeprom_format.h"

namespace {

// Erases the line the cursor is on: back to its start, then clear to its end.
constexpr const char* kEraseLine = "\r\x1b[K";

// A duration in whole seconds as "m:ss" or "h:mm:ss".
std::string durationText(uint64_t seconds) {
  char text[32];
  // For example, 3725 s gives "1:02:05" and 125 s gives "2:05".
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(seconds / 3600),
                  static_cast<unsigned long long>(seconds / 60 % 60), static_cast<unsigned long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(seconds / 60),
                  static_cast<unsigned long long>(seconds % 60));
  }
  return text;
}

}  // namespace

std::string cli_byte_text(uint64_t bytes) {
  char text[32];
  // Binary thresholds: 1536 bytes gives "1.5 KiB".
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
  } else if (bytes < 1024 * 1024) {
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
  } else {
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  }
  return text;
}

std::string cli_progress_text(const std::string& label, uint64_t done, uint64_t total, int64_t elapsedMs,
                              uint32_t retries) {
  // Clamping keeps the percentage at 100 or below, and keeps total - done from wrapping.
  done = std::min(done, total);
  // A zero total shows 100% instead of dividing by zero.
  const uint64_t percent = total == 0 ? 100 : done * 100 / total;
  std::string text = label + ": " + cli_byte_text(done) + " of " + cli_byte_text(total) + " (" +
                     std::to_string(percent) + "%), ";
  // Below one second, or with no bytes done yet, the rate is not shown and placeholders are
  // printed.
  if (elapsedMs >= 1000 && done > 0) {
    // Bytes per second as the mean since the start; the time left at that
    // rate, rounded up.
    const uint64_t elapsed = static_cast<uint64_t>(elapsedMs);
    // For example, 3072 bytes in 1500 ms gives 2048 B/s.
    const uint64_t rate = done * 1000 / elapsed;
    text += cli_byte_text(rate) + "/s, ";
    const uint64_t left = total - done;
    // Ceiling of left*elapsed/(done*1000): 1024 bytes left after 3072 in 1500 ms gives (1536000 +
    // 3071999) / 3072000 = 1, shown as "0:01".
    text += durationText((left * elapsed + done * 1000 - 1) / (done * 1000)) + " left, ";
  } else {
    text += "-- B/s, --:-- left, ";
  }
  text += std::to_string(retries) + (retries == 1 ? " retry" : " retries");
  return text;
}

// ---------------------------------------------------------------------------
// The line
// ---------------------------------------------------------------------------

Tprogress_line::Tprogress_line(Twriter writer, bool enabled)
    : writer_(std::move(writer)), enabled_(enabled && writer_ != nullptr) {}

Tprogress_line Tprogress_line::for_stderr(bool quiet) {
  // Drawing happens only on a terminal and without --quiet; the state is kept either way, so
  // text() still works.
  const bool terminal = isatty(STDERR_FILENO) == 1;
  return Tprogress_line(
      [](const std::string& bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
      },
      terminal && !quiet);
}

void Tprogress_line::start(const std::string& label, uint64_t total) {
  label_ = label;
  done_ = 0;
  total_ = total;
  retries_ = 0;
  active_ = true;
  startMs_ = programClock().monotonicMs();
  // Draws at once, showing 0 bytes done.
  draw();
}

void Tprogress_line::update(uint64_t done, uint64_t total) {
  // Reports are ignored before start and after finish.
  if (!active_) return;
  done_ = done;
  total_ = total;
  const int64_t now = programClock().monotonicMs();
  // A redraw happens at most once per kRedrawMs, but always when done reaches total, so the final
  // state is always drawn.
  if (now - drawnMs_ >= kRedrawMs || done >= total) draw();
}

void Tprogress_line::finish() {
  if (!active_) return;
  // Leaves the terminal line blank for whatever is printed next.
  erase();
  active_ = false;
}

void Tprogress_line::suspend() {
  // active_ is kept, so resume redraws the same transfer.
  if (active_) erase();
}

void Tprogress_line::resume() {
  if (active_) draw();
}

std::string Tprogress_line::text() const {
  if (!active_) return "";
  return cli_progress_text(label_, done_, total_, programClock().monotonicMs() - startMs_, retries_);
}

void Tprogress_line::draw() {
  // Stamped even when drawing is off, so the throttling in update behaves the same either way.
  drawnMs_ = programClock().monotonicMs();
  if (!enabled_) return;
  // "\r" returns to the start of the line, and the trailing clear removes what a longer previous
  // text left behind.
  writer_("\r" + text() + "\x1b[K");
  shown_ = true;
}

void Tprogress_line::erase() {
  if (!enabled_ || !shown_) return;
  writer_(kEraseLine);
  shown_ = false;
}

// ---------------------------------------------------------------------------
// What feeds it
// ---------------------------------------------------------------------------

uint64_t cli_eeprom_walk_done(const std::array<uint32_t, 8>& pageBytes, uint32_t address, uint32_t count) {
  // Every page before the address's page counts in full; pageBytes holds each page's byte count.
  const uint32_t page = address / EEPROM_PAGE_SIZE;
  uint64_t done = 0;
  for (uint32_t p = 0; p < pageBytes.size() && p < page; ++p) done += pageBytes[p];
  // An address past the eighth page counts as all eight pages done.
  if (page >= pageBytes.size()) return done;
  // In the current page, offset plus count is capped at that page's bytes: with pageBytes[1] = 256
  // and an offset of 10 into page 1 with count 20, this adds min(256, 30) = 30.
  return done + std::min<uint64_t>(pageBytes[page], static_cast<uint64_t>(address % EEPROM_PAGE_SIZE) + count);
}

uint32_t Tretry_tally::sample(uint32_t blockRetries) {
  // A smaller count means a new block has begun, so the previous block's last count moves into the
  // finished total; samples 2, 3, 0, 1 return 2, 3, 3, 4.
  if (blockRetries < last_) finished_ += last_;
  last_ = blockRetries;
  return finished_ + last_;
}

Tcli_master_ui::Tcli_master_ui(Tprogress_line& line, std::function<uint32_t()> blockRetries)
    : line_(line), blockRetries_(std::move(blockRetries)) {}

void Tcli_master_ui::progress_show(const char* text) {
  Tmaster_ui_headless::progress_show(text);
  // The line starts with the first byte report, which gives the total.
  tally_.reset();
  line_.finish();
}

void Tcli_master_ui::progress_bytes(uint32_t done, uint32_t total) {
  Tmaster_ui_headless::progress_bytes(done, total);
  // Started on the first byte report, because that report carries the total.
  if (!line_.active()) line_.start("download", total);
  if (blockRetries_) line_.set_retries(tally_.sample(blockRetries_()));
  line_.update(done, total);
}

void Tcli_master_ui::progress_hide() {
  Tmaster_ui_headless::progress_hide();
  line_.finish();
}

Tcli_firmware_display::Tcli_firmware_display(Tprogress_line& line, std::function<uint32_t()> retries)
    : line_(line), retries_(std::move(retries)) {}

void Tcli_firmware_display::show_progress(uint32_t position, uint32_t count, const char* text) {
  Tfirmware_update_display_headless::show_progress(position, count, text);
  const uint32_t retries = retries_ ? retries_() : 0;
  // Position 0 starts a new list.
  if (position == 0) {
    // Lists come in a fixed order: the loader's DATA and CRC lists, then
    // the firmware's.
    const int list = lists_++;
    // Odd lists are the CRC lists: they end the line, and no line is drawn while they run.
    if (list % 2 != 0) {
      line_.finish();
      return;
    }
    // Retries already counted when the list starts are subtracted, so only this list's retries are
    // shown.
    firstRetries_ = retries;
    // List 0 is labelled "loader" and list 2 "firmware"; the total is entries times kEntryBytes.
    line_.start(list == 0 ? "loader" : "firmware", static_cast<uint64_t>(count) * Tfirmware_update::kEntryBytes);
    return;
  }
  // After a CRC list starts, lists_ is even, so its reports are skipped.
  if (lists_ % 2 == 0) return;  // a CRC list
  line_.set_retries(retries - firstRetries_);
  line_.update(static_cast<uint64_t>(position) * Tfirmware_update::kEntryBytes,
               static_cast<uint64_t>(count) * Tfirmware_update::kEntryBytes);
}
