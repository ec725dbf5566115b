// Tstations: the owning, ordered list of the stations read from a setup
// document.
//
// Stations are owned by the list and destroyed by clear() or the list's
// destruction; pointers handed out stay valid until then. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/Station.h"
#include "core/List.h"

class Tstations {
 public:
  Tstations() = default;
  Tstations(const Tstations&) = delete;
  Tstations& operator=(const Tstations&) = delete;

  // Adds the station at the tail and returns it (the list owns it). A null
  // station adds nothing and returns null.
  Tstation* append(std::unique_ptr<Tstation> station);

  // Destroys every station.
  void clear() { list_.clear(); }

  // Number of stations.
  size_t count() const { return list_.count(); }

  // Station number index (0-based, in document order); null when out of
  // range.
  Tstation* at(size_t index) const { return list_.at(index); }

  // The first station, or null when the list is empty.
  Tstation* first() const { return list_.at(0); }

  // The first station with this id, or null.
  Tstation* find_id(int32_t id) const;

  // True when station is one of the list's stations (null: false).
  bool contains(const Tstation* station) const;

 private:
  Tlist<Tstation> list_;  // the owned stations, in document order
};
