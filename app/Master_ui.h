// Tmaster_ui: what the master sequence tells the user interface, and the
// station choice it asks of it.
//
// The master never includes a window header: the windowed program
// implements this interface with its windows, the command line and the
// tests use Tmaster_ui_headless below, which logs and records every call.
// Every call is made on the loop thread, from inside the master's event
// handling; an implementation must not call back into the master from a
// notification, except for the station choice answer (see
// station_select_ask).
//
// Texts handed over are valid during the call only; implementations copy
// what they keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Comport.h"
#include "app/Comports.h"
#include "app/Station.h"
#include "app/Stations.h"
#include "device/Progress_display.h"

class Tmaster;
class Tmodule_view;
class Tflash_parser_data;

class Tmaster_ui {
 public:
  virtual ~Tmaster_ui() = default;

  // ---- Main window ----------------------------------------------------------

  // The busy indicator: on while an operation runs, off when it has ended.
  virtual void main_set_running(bool on) = 0;
  // The connection or access state changed: com state (1 closed, 2 opened,
  // 3 connecting, 4 disconnecting, 0 abandoned) and login state (3 none
  // needed, 2 logging in, 1 logged in, 0 refused or none).
  virtual void main_show_connection(uint8_t comState, uint8_t loginState) = 0;
  // A station and a link were chosen: the station id the module knows
  // (known false: none).
  virtual void main_show_station_id(bool known, uint32_t stationId) = 0;
  // The display type of the chosen station, for the display windows.
  virtual void main_apply_display_type(const char* displayType) = 0;
  // A status read starts (on) or has ended (off).
  virtual void main_status_live(bool on) = 0;
  // A status read succeeded: the values read are in `view`.
  virtual void main_show_status(const Tmodule_view& view) = 0;
  // The newest decoded health data set, or null to clear the health display.
  virtual void main_show_health(const Tflash_parser_data* row) = 0;
  // One setting read back from a device ("GSM_INTERVAL", "HTTP_HOST", ...).
  virtual void main_show_value(const char* name, const char* text) = 0;
  // The setup was read again (reload_setup): the station and COM entry
  // lists shown, which are the setup's, have new contents.
  virtual void main_refresh_lists() = 0;
  // One decoded value record element of the flash record stream (downloads
  // and records the device pushes live): its header code and its raw 32-bit
  // value, most significant byte first as stored. Called once per element.
  virtual void main_live_value(uint8_t code, uint32_t raw) = 0;
  // The modem's signal quality (the GSM "csq" number: 0..31, 99 unknown).
  virtual void main_show_signal(int csq) = 0;
  // A modem state code reported by the device's modem (SIM, access
  // technology, server exchange, power; other codes are ignored).
  virtual void main_show_modem_state(int code) = 0;
  // The production test's verdict (-1 failed, 0 running, 1 passed) with the
  // serial number tested (0: none).
  virtual void main_tester_result(int verdict, uint32_t number) = 0;
  // The production test is ready for the next device's serial number.
  virtual void main_tester_next() = 0;

  // ---- Result display -------------------------------------------------------

  // A measures file was decoded from a download or a health read; show it.
  virtual void affiche_show_result(const char* measuresPath) = 0;

  // ---- Pending (wait) window --------------------------------------------------

  // Opens the wait window with its text; restarts its elapsed count.
  virtual void pending_show(const char* text) = 0;
  // One second passed (called by the master's 1 Hz tick).
  virtual void pending_tick() = 0;
  // Hides the wait window (also on every cancel).
  virtual void pending_hide() = 0;

  // ---- Transfer progress window -------------------------------------------------

  virtual void progress_show(const char* text) = 0;
  // 0..100.
  virtual void progress_set(uint32_t percent) = 0;
  // `done` of `total` bytes have arrived (beside progress_set). An
  // interface that shows no byte counts ignores it.
  virtual void progress_bytes(uint32_t done, uint32_t total) {
    (void)done;
    (void)total;
  }
  virtual void progress_hide() = 0;

  // ---- Other windows ------------------------------------------------------------

  // Bytes of a line the device's GSM modem reported (GSM console).
  virtual void gsm_dump_line(const uint8_t* data, size_t length) = 0;
  // The configuration read back from a device, rendered as a setup document.
  virtual void text_window_set(const char* text) = 0;

  // ---- DAV LoRa page (after an EEPROM read of export kind 2) -----------------

  virtual void dav_show_interval(int32_t seconds) = 0;
  // index 0.. in document order; position and length as written.
  virtual void dav_show_filter(int index, const char* position, const char* length) = 0;
  // name "APPEUI", "NETID", "DEVADDR", "NWKSKEY", "APPSKEY" or "APPKEY".
  virtual void dav_show_key(const char* name, const char* hex) = 0;
  // 1 OTAA, anything else ABP.
  virtual void dav_show_activation(int32_t otaa) = 0;

  // ---- Station choice -----------------------------------------------------------

  // The master asks which station and link to connect. The answer is given
  // by calling master.station_chosen(station, comEntry) or
  // master.station_choice_cancelled(), either from inside this call or later
  // on the loop thread; an answer that comes after the master stopped
  // waiting (a cancel) is ignored.
  virtual void station_select_ask(Tmaster& master) = 0;
};

// Shows the download progress through a Tmaster_ui (what the module and its
// download manager are given).
class Tmaster_progress_display final : public Tprogress_display {
 public:
  explicit Tmaster_progress_display(Tmaster_ui* ui) : ui_(ui) {}
  void set_ui(Tmaster_ui* ui) { ui_ = ui; }
  void open(const char* text) override { ui_->progress_show(text); }
  void setPercent(uint32_t percent) override { ui_->progress_set(percent); }
  void setBytes(uint32_t done, uint32_t total) override { ui_->progress_bytes(done, total); }
  void close() override { ui_->progress_hide(); }

 private:
  Tmaster_ui* ui_;  // where the progress goes; not owned, never null
};

// Shows the wait window of set outputs, health and control through a
// Tmaster_ui (pending_show / pending_hide; percentages are not shown).
class Tmaster_wait_display final : public Tprogress_display {
 public:
  explicit Tmaster_wait_display(Tmaster_ui* ui) : ui_(ui) {}
  void set_ui(Tmaster_ui* ui) { ui_ = ui; }
  void open(const char* text) override { ui_->pending_show(text); }
  void setPercent(uint32_t) override {}
  void close() override { ui_->pending_hide(); }

 private:
  Tmaster_ui* ui_;  // where the wait window is shown; not owned, never null
};

// The user interface of the command line and of the tests: every
// notification is recorded as one text in calls() (formats listed below)
// and, with set_logging(true), also logged as "UI : <text>". The station
// choice answers with the choice set beforehand.
//
// Recorded texts:
//   "running 1" / "running 0"            "connection <com> <login>"
//   "station_id <id>" / "station_id -"   "display_type <text>"
//   "status_live 1" / "status_live 0"    "status"
//   "health" / "health -"                "value <NAME>=<text>"
//   "result <path>"                      "pending_show <text>"
//   "pending_hide"                       "progress_show <text>"
//   "progress_hide"                      "gsm <bytes as text>"
//   "text_window"                        "dav_interval <s>"
//   "dav_filter <i> <position> <length>" "dav_key <NAME>=<hex>"
//   "dav_activation <n>"                 "station_select"
//   "lists"                              "live <code> <raw>"
//   "signal <csq>"                       "modem <code>"
//   "tester_result <verdict> <number>"   "tester_next"
// Numbers are decimal.
// pending_tick, progress_set and progress_bytes are counted, not recorded.
class Tmaster_ui_headless : public Tmaster_ui {
 public:
  // How station_select_ask answers.
  enum class Tchoice : uint8_t {
    kPick,    // station_chosen with the numbers set by choose()
    kCancel,  // station_choice_cancelled
    kDefer,   // no answer now: the test answers later with answer()
  };

  Tmaster_ui_headless() = default;

  // The station choice: station number (1 = the first station of the setup
  // list given to set_lists, 0 = none) and COM entry number (1 = the first
  // entry, 0 = none). A number beyond the list counts as none.
  void choose(size_t stationNumber, size_t comNumber) {
    choice_ = Tchoice::kPick;
    stationNumber_ = stationNumber;
    comNumber_ = comNumber;
  }
  // The choice picks an entry that is not in the setup: the given COM entry
  // (copied), with the station chosen by number.
  void choose_entry(size_t stationNumber, const Tcomport& entry) {
    choose(stationNumber, 0);
    ownEntry_ = entry;
    useOwnEntry_ = true;
  }
  void cancel_choice() { choice_ = Tchoice::kCancel; }
  void defer_choice() { choice_ = Tchoice::kDefer; }
  // Answers a deferred choice now, as choose() / cancel_choice() would.
  void answer(bool pick);
  // The lists the numbers refer to (the setup's); null lists count as empty.
  void set_lists(const Tstations* stations, const Tcomports* comports) {
    stations_ = stations;
    comports_ = comports;
  }
  // Logs every recorded call as "UI : <text>" (off after construction).
  void set_logging(bool on) { logging_ = on; }

  // What was recorded, in order; clear_calls() forgets it.
  const std::vector<std::string>& calls() const { return calls_; }
  void clear_calls() { calls_.clear(); }
  // True when a recorded text equals `text`.
  bool called(const std::string& text) const;
  // Number of recorded texts equal to `text`.
  size_t count(const std::string& text) const;
  // Named values shown, last one per name (upper-cased name).
  const std::string* value(const std::string& name) const;

  uint32_t pending_ticks() const { return pendingTicks_; }
  uint32_t last_percent() const { return lastPercent_; }
  // The last progress_bytes: bytes done and bytes in all (0 and 0 before).
  uint32_t last_bytes_done() const { return lastBytesDone_; }
  uint32_t last_bytes_total() const { return lastBytesTotal_; }
  bool pending_shown() const { return pendingShown_; }
  bool progress_shown() const { return progressShown_; }
  bool running() const { return running_; }
  const std::string& text_window() const { return textWindow_; }

  void main_set_running(bool on) override;
  void main_show_connection(uint8_t comState, uint8_t loginState) override;
  void main_show_station_id(bool known, uint32_t stationId) override;
  void main_apply_display_type(const char* displayType) override;
  void main_status_live(bool on) override;
  void main_show_status(const Tmodule_view& view) override;
  void main_show_health(const Tflash_parser_data* row) override;
  void main_show_value(const char* name, const char* text) override;
  void main_refresh_lists() override;
  void main_live_value(uint8_t code, uint32_t raw) override;
  void main_show_signal(int csq) override;
  void main_show_modem_state(int code) override;
  void main_tester_result(int verdict, uint32_t number) override;
  void main_tester_next() override;
  void affiche_show_result(const char* measuresPath) override;
  void pending_show(const char* text) override;
  void pending_tick() override { ++pendingTicks_; }
  void pending_hide() override;
  void progress_show(const char* text) override;
  void progress_set(uint32_t percent) override { lastPercent_ = percent; }
  void progress_bytes(uint32_t done, uint32_t total) override {
    lastBytesDone_ = done;
    lastBytesTotal_ = total;
  }
  void progress_hide() override;
  void gsm_dump_line(const uint8_t* data, size_t length) override;
  void text_window_set(const char* text) override;
  void dav_show_interval(int32_t seconds) override;
  void dav_show_filter(int index, const char* position, const char* length) override;
  void dav_show_key(const char* name, const char* hex) override;
  void dav_show_activation(int32_t otaa) override;
  void station_select_ask(Tmaster& master) override;

 private:
  void record(std::string text);
  // Gives the current choice to `master`.
  void reply(Tmaster& master, bool pick);

  std::vector<std::string> calls_;                 // recorded notifications, in order
  std::vector<std::pair<std::string, std::string>> values_;  // named values shown, in order
  Tchoice choice_ = Tchoice::kCancel;              // how the next choice is answered
  size_t stationNumber_ = 0;                       // station picked (0 = none)
  size_t comNumber_ = 0;                           // COM entry picked (0 = none)
  Tcomport ownEntry_;                              // an entry outside the setup
  bool useOwnEntry_ = false;                       // pick ownEntry_ instead of a numbered entry
  const Tstations* stations_ = nullptr;      // the setup's stations; not owned
  const Tcomports* comports_ = nullptr;      // the setup's COM entries; not owned
  Tmaster* waiting_ = nullptr;                     // master waiting for a deferred answer; not owned
  bool logging_ = false;                           // also log each recorded call
  uint32_t pendingTicks_ = 0;                      // pending_tick calls
  uint32_t lastPercent_ = 0;                       // last progress_set
  uint32_t lastBytesDone_ = 0;                     // last progress_bytes: bytes done
  uint32_t lastBytesTotal_ = 0;                    // last progress_bytes: bytes in all
  bool pendingShown_ = false;                      // pending window shown
  bool progressShown_ = false;                     // progress window shown
  bool running_ = false;                           // last main_set_running
  std::string textWindow_;                         // last text_window_set
};
