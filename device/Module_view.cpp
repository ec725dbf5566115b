/*
 * Reads and updates the entries of the device view. Each accessor that takes an id goes through
 * variable(), which is null for ids past the slot array or unknown to the variable table; readers
 * then answer false or 0 and writers do nothing.
 */
#include "device/Module_view.h"

Tview_entry* Tmodule_view::variable(uint8_t id) {
  // Slots exist up to DEVICE_VARIABLE_SLOTS, but only ids with table information are entries.
  if (id >= entries_.size() || deviceVariableInfo(id) == nullptr) return nullptr;
  return &entries_[id];
}

const Tview_entry* Tmodule_view::variable(uint8_t id) const {
  if (id >= entries_.size() || deviceVariableInfo(id) == nullptr) return nullptr;
  return &entries_[id];
}

bool Tmodule_view::requested(uint8_t id) const {
  const Tview_entry* entry = variable(id);
  return entry != nullptr && entry->requested;
}

bool Tmodule_view::valid(uint8_t id) const {
  const Tview_entry* entry = variable(id);
  return entry != nullptr && entry->valid;
}

uint32_t Tmodule_view::value(uint8_t id) const {
  const Tview_entry* entry = variable(id);
  return entry != nullptr ? entry->value : 0;
}

void Tmodule_view::store(uint8_t id, uint32_t value) {
  Tview_entry* entry = variable(id);
  if (entry == nullptr) return;
  // Only the low byte is kept for these two: 0x1234 is stored as 0x34.
  if (id == VAR_ACQ_ENABLE || id == VAR_GSM_ENABLE) value &= 0xFF;
  entry->value = value;
  entry->valid = true;
}

void Tmodule_view::invalidate(uint8_t id) {
  if (Tview_entry* entry = variable(id)) entry->valid = false;
}

void Tmodule_view::invalidateAll() {
  for (Tview_entry& entry : entries_) entry.valid = false;
  acqModeFast.valid = false;
  nvflags.valid = false;
  clockOffsetValid_ = false;
}

void Tmodule_view::requestAll(bool on) {
  // Only ids listed in the table are touched; other slots keep their requested flag.
  for (const Tdevice_variable_info& info : DEVICE_VARIABLES) entries_[info.id].requested = on;
  acqModeFast.requested = on;
  nvflags.requested = on;
}

void Tmodule_view::recordClock(uint32_t deviceTime, uint32_t computerTime) {
  // Both are widened before subtracting, so a device clock behind the computer gives a negative
  // offset: 100 and 160 give -60.
  clockOffset_ = static_cast<int64_t>(deviceTime) - static_cast<int64_t>(computerTime);
  clockOffsetValid_ = true;
}

void Tmodule_view::appendStatus(uint8_t id, uint32_t value) {
  const Tdevice_variable_info* info = deviceVariableInfo(id);
  if (info == nullptr || info->statusFormat == nullptr) return;
  status_.append(info->statusFormat, value);
}
