// Tcomports: the owning, ordered list of the COM entries read from a setup
// document.
//
// Entries are owned by the list and destroyed by clear() or the list's
// destruction; pointers handed out stay valid until then. Not thread-safe.
#pragma once

#include <cstddef>
#include <memory>

#include "app/Comport.h"
#include "core/List.h"

class Tcomports {
 public:
  Tcomports() = default;
  Tcomports(const Tcomports&) = delete;
  Tcomports& operator=(const Tcomports&) = delete;

  // Adds the entry at the tail and returns it (the list owns it). A null
  // entry adds nothing and returns null.
  Tcomport* append(std::unique_ptr<Tcomport> entry);

  // Destroys every entry.
  void clear() { list_.clear(); }

  // Number of entries.
  size_t count() const { return list_.count(); }

  // Entry number index (0-based, in document order); null when out of
  // range.
  Tcomport* at(size_t index) const { return list_.at(index); }

  // The first entry, or null when the list is empty.
  Tcomport* first() const { return list_.at(0); }

  // True when entry is one of the list's entries (null: false).
  bool contains(const Tcomport* entry) const;

 private:
  Tlist<Tcomport> list_;  // the owned entries, in document order
};
