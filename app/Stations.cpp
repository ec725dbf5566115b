/*
 * Keeps stations in an owning list and searches it linearly, by id or by address.
 */
#include "app/Stations.h"

#include <utility>

Tstation* Tstations::append(std::unique_ptr<Tstation> station) {
  // The raw pointer is taken before the move, because station is empty once list_.append has taken
  // it.
  Tstation* added = station.get();
  if (added == nullptr) return nullptr;
  list_.append(std::move(station));
  return added;
}

Tstation* Tstations::find_id(int32_t id) const {
  for (size_t i = 0; i < list_.count(); ++i) {
    Tstation* station = list_.at(i);
    // Null entries are skipped, and when ids repeat the earliest station in list order wins.
    if (station != nullptr && station->id == id) return station;
  }
  return nullptr;
}

bool Tstations::contains(const Tstation* station) const {
  if (station == nullptr) return false;
  for (size_t i = 0; i < list_.count(); ++i) {
    if (list_.at(i) == station) return true;
  }
  return false;
}
