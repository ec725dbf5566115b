/*
 * Stands in for the real user interface when no windows exist. Each notification turns into one
 * text line, which is appended to calls_ in arrival order and logged too when logging_ is set.
 * Shown values go into a separate name/text list so value() can look them up. The station choice
 * is answered at once, either picking or cancelling, or it is parked until answer() is called. The
 * Tmaster given to station_select_ask is kept only as a non-owned pointer.
 */
#include "app/Master_ui.h"

#include <algorithm>
#include <cctype>

#include "app/Master.h"
#include "core/Log.h"

void Tmaster_ui_headless::record(std::string text) {
  // The text is logged before it is moved into calls_, because after the move it is no longer
  // usable.
  if (logging_) print_message2("UI : %s", text);
  calls_.push_back(std::move(text));
}

bool Tmaster_ui_headless::called(const std::string& text) const {
  return std::find(calls_.begin(), calls_.end(), text) != calls_.end();
}

size_t Tmaster_ui_headless::count(const std::string& text) const {
  return static_cast<size_t>(std::count(calls_.begin(), calls_.end(), text));
}

// The name is upper-cased, as main_show_value does, and the search runs from the newest entry, so
// the last value shown wins. For example, "gsm_interval"=60 then "GSM_INTERVAL"=90 makes
// value("Gsm_Interval") point at "90". Returns null when the name was never shown. The pointer is
// into values_, so the next main_show_value may invalidate it.
const std::string* Tmaster_ui_headless::value(const std::string& name) const {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (auto it = values_.rbegin(); it != values_.rend(); ++it) {
    if (it->first == upper) return &it->second;
  }
  return nullptr;
}

void Tmaster_ui_headless::main_set_running(bool on) {
  running_ = on;
  record(on ? "running 1" : "running 0");
}

void Tmaster_ui_headless::main_show_connection(uint8_t comState, uint8_t loginState) {
  record("connection " + std::to_string(comState) + " " + std::to_string(loginState));
}

void Tmaster_ui_headless::main_show_station_id(bool known, uint32_t stationId) {
  record(known ? "station_id " + std::to_string(stationId) : std::string("station_id -"));
}

void Tmaster_ui_headless::main_apply_display_type(const char* displayType) {
  record(std::string("display_type ") + (displayType ? displayType : ""));
}

void Tmaster_ui_headless::main_status_live(bool on) { record(on ? "status_live 1" : "status_live 0"); }

void Tmaster_ui_headless::main_show_status(const Tmodule_view&) { record("status"); }

void Tmaster_ui_headless::main_show_health(const Tflash_parser_data* row) {
  record(row != nullptr ? "health" : "health -");
}

void Tmaster_ui_headless::main_show_value(const char* name, const char* text) {
  // A null name is stored and recorded as an empty name, and a null text as an empty value.
  std::string upper = name ? name : "";
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string shown = text ? text : "";
  values_.emplace_back(upper, shown);
  record("value " + upper + "=" + shown);
}

void Tmaster_ui_headless::affiche_show_result(const char* measuresPath) {
  record(std::string("result ") + (measuresPath ? measuresPath : ""));
}

void Tmaster_ui_headless::pending_show(const char* text) {
  pendingShown_ = true;
  record(std::string("pending_show ") + (text ? text : ""));
}

void Tmaster_ui_headless::pending_hide() {
  pendingShown_ = false;
  record("pending_hide");
}

void Tmaster_ui_headless::progress_show(const char* text) {
  progressShown_ = true;
  record(std::string("progress_show ") + (text ? text : ""));
}

void Tmaster_ui_headless::progress_hide() {
  progressShown_ = false;
  record("progress_hide");
}

void Tmaster_ui_headless::gsm_dump_line(const uint8_t* data, size_t length) {
  std::string text = "gsm ";
  // The bytes are appended as they are, using the given length, so embedded zero bytes are kept.
  // With null data only "gsm " is recorded.
  if (data != nullptr) text.append(reinterpret_cast<const char*>(data), length);
  record(std::move(text));
}

void Tmaster_ui_headless::main_refresh_lists() { record("lists"); }

void Tmaster_ui_headless::main_live_value(uint8_t code, uint32_t raw) {
  record("live " + std::to_string(code) + " " + std::to_string(raw));
}

void Tmaster_ui_headless::main_show_signal(int csq) { record("signal " + std::to_string(csq)); }

void Tmaster_ui_headless::main_show_modem_state(int code) { record("modem " + std::to_string(code)); }

void Tmaster_ui_headless::main_tester_result(int verdict, uint32_t number) {
  record("tester_result " + std::to_string(verdict) + " " + std::to_string(number));
}

void Tmaster_ui_headless::main_tester_next() { record("tester_next"); }

void Tmaster_ui_headless::text_window_set(const char* text) {
  textWindow_ = text ? text : "";
  record("text_window");
}

void Tmaster_ui_headless::dav_show_interval(int32_t seconds) { record("dav_interval " + std::to_string(seconds)); }

void Tmaster_ui_headless::dav_show_filter(int index, const char* position, const char* length) {
  record("dav_filter " + std::to_string(index) + " " + (position ? position : "") + " " + (length ? length : ""));
}

void Tmaster_ui_headless::dav_show_key(const char* name, const char* hex) {
  record(std::string("dav_key ") + (name ? name : "") + "=" + (hex ? hex : ""));
}

void Tmaster_ui_headless::dav_show_activation(int32_t otaa) { record("dav_activation " + std::to_string(otaa)); }

void Tmaster_ui_headless::station_select_ask(Tmaster& master) {
  record("station_select");
  switch (choice_) {
    // kDefer keeps the master so a later answer() can reply. Any earlier waiting master is
    // overwritten.
    case Tchoice::kDefer: waiting_ = &master; break;
    case Tchoice::kPick: reply(master, true); break;
    case Tchoice::kCancel: reply(master, false); break;
  }
}

void Tmaster_ui_headless::answer(bool pick) {
  // waiting_ is cleared before replying, so a second answer() without a new ask does nothing.
  Tmaster* master = waiting_;
  waiting_ = nullptr;
  if (master != nullptr) reply(*master, pick);
}

void Tmaster_ui_headless::reply(Tmaster& master, bool pick) {
  // The cancel path ignores the station and COM numbers completely.
  if (!pick) {
    master.station_choice_cancelled();
    return;
  }
  // The numbers are one-based: 1 maps to at(0), and 0 or a missing list gives a null station.
  const Tstation* station =
      stations_ != nullptr && stationNumber_ > 0 ? stations_->at(stationNumber_ - 1) : nullptr;
  const Tcomport* entry = nullptr;
  // An entry given to choose_entry takes precedence over a numbered COM entry. choose_entry sets
  // comNumber_ to 0 anyway.
  if (useOwnEntry_) {
    entry = &ownEntry_;
  } else if (comports_ != nullptr && comNumber_ > 0) {
    entry = comports_->at(comNumber_ - 1);
  }
  master.station_chosen(station, entry);
}
