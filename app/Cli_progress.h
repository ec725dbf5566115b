// The progress line of lumeda-cli: one line on standard error, redrawn in
// place while a long transfer runs (a flash download, an EEPROM write with
// its read-back, an EEPROM read, a firmware update), for example
//
//   download: 12.0 KiB of 48.0 KiB (25%), 4.0 KiB/s, 0:09 left, 0 retries
//
// Drawn only when standard error is a terminal and --quiet is not given: a
// script reading standard error gets the log lines alone. Times come from the
// program clock (core/Clock.h), so tests drive the line in virtual time.
//
// Also here: what feeds the line — the master's user interface of the
// command line (download progress), the firmware update's display, the
// position of an EEPROM walk and the count of download re-requests.
//
// Loop thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "app/Firmware_update.h"
#include "app/Master_ui.h"

// The text of the progress line: "<label>: <done> of <total> (<p>%),
// <rate>/s, <m:ss> left, <n> retries". Byte counts below 1024 are shown in
// B, below 1 MiB in KiB, otherwise in MiB (one decimal). The rate is the
// mean since the start; before one second has passed, or with nothing done,
// it shows "-- B/s" and the time left "--:--". A total of 0 counts as done
// (100 %); done is capped at the total.
std::string cli_progress_text(const std::string& label, uint64_t done, uint64_t total, int64_t elapsedMs,
                              uint32_t retries);

// A byte count as the progress line shows it ("512 B", "12.0 KiB", "3.4 MiB").
std::string cli_byte_text(uint64_t bytes);

class Tprogress_line {
 public:
  // Receives the bytes to write (carriage returns and the erase-to-end code
  // included).
  using Twriter = std::function<void(const std::string&)>;

  // Redraws at most this often while bytes arrive (the end is always drawn).
  static constexpr int64_t kRedrawMs = 250;

  // A line that draws through `writer` when `enabled` (and nothing ever
  // otherwise).
  Tprogress_line(Twriter writer, bool enabled);
  // The line of a command: on standard error when it is a terminal and not
  // `quiet`.
  static Tprogress_line for_stderr(bool quiet);
  Tprogress_line(const Tprogress_line&) = delete;
  Tprogress_line& operator=(const Tprogress_line&) = delete;
  Tprogress_line(Tprogress_line&&) = default;

  // Starts a transfer of `total` bytes named `label` now (replaces one under
  // way) and draws it; retries start at 0.
  void start(const std::string& label, uint64_t total);
  // `done` of `total` bytes now; drawn when kRedrawMs have passed since the
  // last drawing or the transfer is complete. Nothing without a transfer.
  void update(uint64_t done, uint64_t total);
  // Retries made so far (shown at the next drawing).
  void set_retries(uint32_t retries) { retries_ = retries; }
  // The transfer ended: the line is erased.
  void finish();
  // Erase the line for a moment (a log line is about to be written) and draw
  // it again; nothing without a transfer.
  void suspend();
  void resume();

  bool enabled() const { return enabled_; }
  // True while a transfer is shown (between start and finish).
  bool active() const { return active_; }
  // The text of the current transfer as it would be drawn now ("" without
  // one).
  std::string text() const;

 private:
  void draw();
  void erase();

  Twriter writer_;          // where the line goes
  bool enabled_;            // drawing at all
  bool active_ = false;     // a transfer is under way
  bool shown_ = false;      // the line is on the screen
  std::string label_;       // name of the transfer
  uint64_t done_ = 0;       // bytes done
  uint64_t total_ = 0;      // bytes in all
  uint32_t retries_ = 0;    // retries so far
  int64_t startMs_ = 0;     // program clock (monotonic) at start
  int64_t drawnMs_ = 0;     // program clock at the last drawing
};

// Bytes of an EEPROM walk done once the request for `count` bytes at
// `address` (page * 256 + offset) has gone: the bytes of the walk's pages
// before that page, plus offset + count. `pageBytes` holds, per page, the
// bytes the walk covers (0 for a page outside it). An address beyond page 7
// gives the whole walk.
uint64_t cli_eeprom_walk_done(const std::array<uint32_t, 8>& pageBytes, uint32_t address, uint32_t count);

// Re-requests of a whole download from the download manager's count for
// the current block (Tdownload_manager::holeRetries), sampled at each byte
// report: a count lower than the one before means a new block began.
class Tretry_tally {
 public:
  // The total so far, given the current block's count.
  uint32_t sample(uint32_t blockRetries);
  void reset() { finished_ = last_ = 0; }

 private:
  uint32_t finished_ = 0;  // re-requests of the blocks before the current one
  uint32_t last_ = 0;      // the current block's count at the last sample
};

// The master's user interface for lumeda-cli: the headless one (calls
// recorded, the station choice set beforehand), with the transfer progress
// drawn on a progress line. `retries` gives the re-requests of the current
// download's block (may be empty: none shown).
class Tcli_master_ui final : public Tmaster_ui_headless {
 public:
  Tcli_master_ui(Tprogress_line& line, std::function<uint32_t()> blockRetries);

  void progress_show(const char* text) override;
  void progress_bytes(uint32_t done, uint32_t total) override;
  void progress_hide() override;

 private:
  Tprogress_line& line_;                 // where the progress goes
  std::function<uint32_t()> blockRetries_;  // the current block's re-requests
  Tretry_tally tally_;                   // re-requests of the download
};

// The firmware update's display for lumeda-cli: the headless one, with the
// DATA lists' progress drawn on a progress line ("loader" for the
// programming loader, "firmware" for the firmware itself; 16 bytes per
// entry). The CRC lists end the line. `retries` gives the retransmissions of
// the programming socket so far.
class Tcli_firmware_display final : public Tfirmware_update_display_headless {
 public:
  Tcli_firmware_display(Tprogress_line& line, std::function<uint32_t()> retries);

  void show_progress(uint32_t position, uint32_t count, const char* text) override;

 private:
  Tprogress_line& line_;               // where the progress goes
  std::function<uint32_t()> retries_;  // retransmissions so far
  int lists_ = 0;                      // lists started so far (0, 2: DATA; 1, 3: CRC)
  uint32_t firstRetries_ = 0;          // retransmissions when the current list started
};
