/*
 * Adds entries the list then owns and finds entries by pointer identity, scanning in document
 * order.
 */
#include "app/Comports.h"

#include <utility>

Tcomport* Tcomports::append(std::unique_ptr<Tcomport> entry) {
  // The pointer is taken before the move, so it can still be returned once the list holds the
  // entry.
  Tcomport* added = entry.get();
  if (added == nullptr) return nullptr;
  list_.append(std::move(entry));
  return added;
}

bool Tcomports::contains(const Tcomport* entry) const {
  if (entry == nullptr) return false;
  for (size_t i = 0; i < list_.count(); ++i) {
    if (list_.at(i) == entry) return true;
  }
  return false;
}
