// Tmodule_view: what the program last learned of a device's state, as the
// module resource read it.
//
// One entry per device variable the module reads (ids of DEVICE_VARIABLES in
// device/Device_variables.h), plus ACQ_MODE_FAST (from a control answer) and
// NVFLAGS (EEPROM byte 255). Each entry holds the value, a valid flag (an
// answer arrived) and a requested flag (get status reads it). With TIME the
// view keeps the device clock's offset: device time minus computer time at
// the moment of the answer.
//
// The status string collects, in arrival order, a code and the value of each
// answer for TIME, ACQ_NEXT, MMS_PT, GSM_NEXT, GSM_NEXT_OFF, STATION_ID and
// NEXT_DOWNLOAD_ADDRESS (10 characters each, e.g. "80" and "%08X"); the
// download result header quotes it.
//
// A plain record; used on the loop thread.
#pragma once

#include <array>
#include <cstdint>

#include "core/My_string.h"
#include "device/Device_variables.h"

// One item of the view.
struct Tview_entry {
  uint32_t value = 0;      // last value read
  bool valid = false;      // an answer arrived since the view was cleared
  bool requested = false;  // get status reads this item
};

class Tmodule_view {
 public:
  // Every entry invalid, not requested, value 0; no clock offset; empty
  // status string.
  Tmodule_view() = default;

  Tmodule_view(const Tmodule_view&) = delete;
  Tmodule_view& operator=(const Tmodule_view&) = delete;

  // The entry of a variable the module reads; null for any other id.
  Tview_entry* variable(uint8_t id);
  const Tview_entry* variable(uint8_t id) const;
  // True when the entry exists and is requested.
  bool requested(uint8_t id) const;
  // True when the entry exists and is valid.
  bool valid(uint8_t id) const;
  // The entry's value (0 for ids without an entry).
  uint32_t value(uint8_t id) const;

  // Stores a value read from the device and marks it valid. ACQ_ENABLE and
  // GSM_ENABLE keep only their low byte. Ids without an entry are ignored.
  void store(uint8_t id, uint32_t value);
  // Marks one entry invalid (ids without an entry are ignored).
  void invalidate(uint8_t id);
  // Marks every entry invalid, ACQ_MODE_FAST, NVFLAGS and the clock offset
  // included. Values and requested flags are kept.
  void invalidateAll();
  // Sets or clears the requested flag of every entry, ACQ_MODE_FAST and
  // NVFLAGS included.
  void requestAll(bool on);

  // Records the device clock: offset := deviceTime - computerTime, valid.
  void recordClock(uint32_t deviceTime, uint32_t computerTime);
  // Device time minus computer time (seconds) at the last TIME answer.
  int64_t clockOffset() const { return clockOffset_; }
  bool clockOffsetValid() const { return clockOffsetValid_; }

  // Empties the status string.
  void clearStatus() { status_.format(""); }
  // Appends the variable's status code with the value when it has one;
  // other ids add nothing.
  void appendStatus(uint8_t id, uint32_t value);
  // The status string; never null.
  const char* status() const { return status_.c_str(); }

  Tview_entry acqModeFast;  // fast acquisition mode (value 1 or 0), from control type 2
  Tview_entry nvflags;      // EEPROM byte 255

 private:
  std::array<Tview_entry, DEVICE_VARIABLE_SLOTS> entries_{};  // by id; only known ids are used
  int64_t clockOffset_ = 0;        // device time minus computer time, seconds
  bool clockOffsetValid_ = false;  // clockOffset_ was measured
  Tmy_string status_;              // codes and values of the answers since get status began
};
