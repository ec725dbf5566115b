// Tlist<T>: a list of owned items, each paired with a 32-bit value, with one
// built-in iteration cursor.
//
// The list owns its items (std::unique_ptr<T>); removing an item hands its
// ownership back to the caller, and clear() or destruction deletes the items
// still held. Items may be null.
//
// Iteration: rewind(index) places the cursor and starts an iteration; next()
// and nextValue() return the item or value at the cursor and advance. Every
// insertion or removal marks the list modified, which ends a running
// iteration: next() then reports atEnd until the next rewind(). So a caller
// that changes the list while walking it never sees a stale position.
//
// Lists are short (frames waiting on a socket, lines of small files), so the
// simple storage below is enough. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>

template <class T>
class Tlist {
 public:
  Tlist() = default;
  Tlist(const Tlist&) = delete;
  Tlist& operator=(const Tlist&) = delete;
  Tlist(Tlist&&) = default;
  Tlist& operator=(Tlist&&) = default;
  // Deletes the items still held.
  ~Tlist() = default;

  // Adds item (may be null) with its value at the tail. Marks the list
  // modified.
  void append(std::unique_ptr<T> item, int32_t value = 0) {
    nodes_.push_back(Node{std::move(item), value});
    modified_ = true;
  }

  // Removes the first node holding item and returns the item, which the
  // caller now owns. Returns null (and changes nothing) when item is not in
  // the list. Marks the list modified when a node was removed.
  std::unique_ptr<T> remove(const T* item) {
    for (auto it = nodes_.begin(); it != nodes_.end(); ++it) {
      if (it->item.get() == item) {
        std::unique_ptr<T> released = std::move(it->item);
        nodes_.erase(it);
        modified_ = true;
        return released;
      }
    }
    return nullptr;
  }

  // Takes the first node: its item (now owned by the caller) and value.
  // Returns false, leaving item and value unchanged, when the list is empty.
  // Marks the list modified when a node was taken.
  bool popFront(std::unique_ptr<T>& item, int32_t& value) {
    if (nodes_.empty()) return false;
    item = std::move(nodes_.front().item);
    value = nodes_.front().value;
    nodes_.pop_front();
    modified_ = true;
    return true;
  }

  // Starts an iteration at node number index (0-based); an index past the
  // end places the cursor at the end. Clears the modified mark.
  void rewind(size_t index = 0) {
    cursor_ = index < nodes_.size() ? index : nodes_.size();
    modified_ = false;
  }

  // The item at the cursor, then advances. At the end, or when the list was
  // modified since rewind(), sets atEnd and returns null. A null item inside
  // the list is returned with atEnd false.
  T* next(bool& atEnd) {
    atEnd = modified_ || cursor_ >= nodes_.size();
    if (atEnd) return nullptr;
    return nodes_[cursor_++].item.get();
  }

  // As next(), for the value; 0 at the end.
  int32_t nextValue(bool& atEnd) {
    atEnd = modified_ || cursor_ >= nodes_.size();
    if (atEnd) return 0;
    return nodes_[cursor_++].value;
  }

  // Number of nodes.
  size_t count() const { return nodes_.size(); }

  // The item of node number index; null when index is out of range. The
  // list keeps ownership.
  T* at(size_t index) const { return index < nodes_.size() ? nodes_[index].item.get() : nullptr; }

  // The value of node number index; 0 when index is out of range.
  int32_t atValue(size_t index) const { return index < nodes_.size() ? nodes_[index].value : 0; }

  // Removes every node and deletes the items. Marks the list modified.
  void clear() {
    nodes_.clear();
    modified_ = true;
  }

 private:
  struct Node {
    std::unique_ptr<T> item;  // the owned item, may be null
    int32_t value;            // the caller's value paired with the item
  };

  std::deque<Node> nodes_;  // the nodes, head first
  size_t cursor_ = 0;       // index of the node next() returns
  bool modified_ = false;   // set by every insertion or removal since rewind()
};
