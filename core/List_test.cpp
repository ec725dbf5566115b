/*
 * Tests Tlist with a fixture whose Item objects record their own destruction in deleted_, so a
 * test can check both what the list returns and when it deletes an item. fill() appends items 1..n
 * with values 10*i and keeps their raw addresses in items_, so results can be compared by pointer
 * after ownership has moved into the list. walk() rewinds and collects ids until next() reports
 * atEnd. The tests cover empty lists, index bounds, rewind positions, the modified mark ending an
 * iteration, ownership handed back by remove and popFront, null items, and deletion by clear and
 * by destruction.
 */
#include "core/List.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An item that records its destruction.
struct Item {
  Item(int itemId, std::vector<int>* log) : id(itemId), deleted(log) {}
  ~Item() { deleted->push_back(id); }
  int id;                     // the item's name
  std::vector<int>* deleted;  // where destructions are recorded
};

class ListTest : public ::testing::Test {
 protected:
  // Appends items 1..n with values 10, 20, ... and keeps their addresses.
  void fill(int n) {
    for (int i = 1; i <= n; ++i) {
      auto item = std::make_unique<Item>(i, &deleted_);
      items_.push_back(item.get());
      list_.append(std::move(item), 10 * i);
    }
  }

  // The ids returned by next() from rewind(start) to the end.
  std::vector<int> walk(size_t start) {
    std::vector<int> ids;
    list_.rewind(start);
    bool atEnd = false;
    // The loop stops on atEnd, not on a null return, because next() also returns null for a null
    // item with atEnd false; item->id is dereferenced, so walk() is used only on lists built by
    // fill().
    for (Item* item = list_.next(atEnd); !atEnd; item = list_.next(atEnd)) ids.push_back(item->id);
    return ids;
  }

  std::vector<int> deleted_;     // ids of destroyed items
  std::vector<Item*> items_;     // addresses of the appended items
  Tlist<Item> list_;             // the list under test
};

TEST_F(ListTest, EmptyList) {
  bool atEnd = false;
  list_.rewind(0);
  EXPECT_EQ(list_.next(atEnd), nullptr);
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(list_.nextValue(atEnd), 0);
  EXPECT_TRUE(atEnd);
  EXPECT_EQ(list_.count(), 0u);
  EXPECT_EQ(list_.at(0), nullptr);
  EXPECT_EQ(list_.atValue(0), 0);
  std::unique_ptr<Item> item;
  int32_t value = 7;
  EXPECT_FALSE(list_.popFront(item, value));
  EXPECT_EQ(value, 7);
}

TEST_F(ListTest, AppendKeepsOrderAndValues) {
  fill(3);
  EXPECT_EQ(list_.count(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(list_.at(i), items_[i]);
    EXPECT_EQ(list_.atValue(i), static_cast<int32_t>(10 * (i + 1)));
  }
  EXPECT_EQ(list_.at(3), nullptr);
  EXPECT_EQ(list_.atValue(3), 0);
  // static_cast<size_t>(-1) is the largest size_t, so this checks that at() rejects it by range
  // rather than by any wrap-around.
  EXPECT_EQ(list_.at(static_cast<size_t>(-1)), nullptr);
}

TEST_F(ListTest, RewindPositions) {
  fill(3);
  struct Case {
    size_t start;
    std::vector<int> expected;
  };
  // Starts 3 and 99 are both at or past count 3, so rewind() places the cursor at 3 and the walk
  // is empty.
  const Case cases[] = {{0, {1, 2, 3}}, {1, {2, 3}}, {2, {3}}, {3, {}}, {99, {}}};
  for (const Case& c : cases) EXPECT_EQ(walk(c.start), c.expected) << "start " << c.start;

  list_.rewind(1);
  bool atEnd = false;
  EXPECT_EQ(list_.nextValue(atEnd), 20);
  EXPECT_FALSE(atEnd);
  EXPECT_EQ(list_.nextValue(atEnd), 30);
  // After 20 and 30 the cursor is at 3, equal to count, so nextValue() returns 0 and sets atEnd.
  EXPECT_EQ(list_.nextValue(atEnd), 0);
  EXPECT_TRUE(atEnd);
}

TEST_F(ListTest, ChangesEndARunningIteration) {
  using Change = void (*)(Tlist<Item>&, std::vector<Item*>&, std::vector<int>*);
  const struct {
    const char* name;
    Change change;
  } changes[] = {
      {"append", [](Tlist<Item>& l, std::vector<Item*>&, std::vector<int>* d) {
         l.append(std::make_unique<Item>(9, d));
       }},
      {"remove", [](Tlist<Item>& l, std::vector<Item*>& items, std::vector<int>*) { l.remove(items[2]); }},
      {"popFront", [](Tlist<Item>& l, std::vector<Item*>&, std::vector<int>*) {
         std::unique_ptr<Item> item;
         int32_t value = 0;
         l.popFront(item, value);
       }},
      {"clear", [](Tlist<Item>& l, std::vector<Item*>&, std::vector<int>*) { l.clear(); }},
  };
  // Each case resets the list and items_ to items 1..3, then takes one next() so that an iteration
  // is running when the change happens.
  for (const auto& c : changes) {
    list_.clear();
    items_.clear();
    fill(3);
    list_.rewind(0);
    bool atEnd = false;
    ASSERT_EQ(list_.next(atEnd), items_[0]) << c.name;
    // For "remove", items[2] is item 3, which is still held, so the removal succeeds and marks the
    // list modified.
    c.change(list_, items_, &deleted_);
    EXPECT_EQ(list_.next(atEnd), nullptr) << c.name;
    EXPECT_TRUE(atEnd) << c.name;
    EXPECT_EQ(list_.nextValue(atEnd), 0) << c.name;
    EXPECT_TRUE(atEnd) << c.name;
    // A new rewind starts a fresh iteration.
    list_.rewind(0);
    // Only "clear" leaves the list empty, so the fresh iteration is checked for the other three
    // changes.
    if (list_.count() > 0) {
      EXPECT_NE(list_.next(atEnd), nullptr) << c.name;
      EXPECT_FALSE(atEnd) << c.name;
    }
  }
}

TEST_F(ListTest, FailedRemoveIsNotAChange) {
  fill(2);
  list_.rewind(0);
  bool atEnd = false;
  list_.next(atEnd);
  Item stranger(42, &deleted_);
  // Neither address is in the list, so remove() changes nothing and the running iteration goes on
  // to item 2.
  EXPECT_EQ(list_.remove(&stranger), nullptr);
  EXPECT_EQ(list_.remove(nullptr), nullptr);
  EXPECT_EQ(list_.next(atEnd), items_[1]);
  EXPECT_FALSE(atEnd);
}

TEST_F(ListTest, RemoveHandsBackOwnership) {
  fill(3);
  std::unique_ptr<Item> removed = list_.remove(items_[1]);
  ASSERT_NE(removed, nullptr);
  EXPECT_EQ(removed->id, 2);
  EXPECT_TRUE(deleted_.empty());
  EXPECT_EQ(list_.count(), 2u);
  EXPECT_EQ(list_.at(1), items_[2]);
  EXPECT_EQ(list_.atValue(1), 30);
  removed.reset();
  EXPECT_EQ(deleted_, std::vector<int>{2});
}

TEST_F(ListTest, RemoveTakesTheFirstOfEqualNullItems) {
  list_.append(nullptr, 1);
  list_.append(nullptr, 2);
  // Both nodes hold null, so remove(nullptr) matches the first (value 1) and returns its null
  // item; the count shows the node was removed.
  EXPECT_EQ(list_.remove(nullptr), nullptr);  // removed, but the item is null
  EXPECT_EQ(list_.count(), 1u);
  EXPECT_EQ(list_.atValue(0), 2);
}

TEST_F(ListTest, NullItemsDoNotEndAnIteration) {
  list_.append(nullptr, 5);
  fill(1);
  list_.rewind(0);
  bool atEnd = true;
  EXPECT_EQ(list_.next(atEnd), nullptr);
  EXPECT_FALSE(atEnd);
  EXPECT_EQ(list_.next(atEnd), items_[0]);
  EXPECT_FALSE(atEnd);
}

TEST_F(ListTest, PopFrontTakesTheHead) {
  fill(2);
  std::unique_ptr<Item> item;
  int32_t value = 0;
  ASSERT_TRUE(list_.popFront(item, value));
  EXPECT_EQ(item.get(), items_[0]);
  EXPECT_EQ(value, 10);
  // Moving the second item into `item` destroys item 1, which was held there, hence deleted_ is
  // {1}.
  ASSERT_TRUE(list_.popFront(item, value));  // the previous item is deleted here
  EXPECT_EQ(item.get(), items_[1]);
  EXPECT_EQ(value, 20);
  EXPECT_EQ(deleted_, std::vector<int>{1});
  EXPECT_FALSE(list_.popFront(item, value));
  // A failed popFront() leaves `item` as it was, still holding item 2.
  EXPECT_EQ(item.get(), items_[1]);
}

TEST_F(ListTest, ClearAndDestructionDeleteTheItems) {
  fill(2);
  list_.clear();
  EXPECT_EQ(deleted_, (std::vector<int>{1, 2}));
  EXPECT_EQ(list_.count(), 0u);
  deleted_.clear();
  {
    // local goes out of scope with item 7 still held, so its destruction must delete that item.
    Tlist<Item> local;
    local.append(std::make_unique<Item>(7, &deleted_));
  }
  EXPECT_EQ(deleted_, std::vector<int>{7});
}

TEST(List, HoldsAnyType) {
  Tlist<std::string> list;
  list.append(std::make_unique<std::string>("a"), -1);
  Tlist<std::string> moved(std::move(list));
  ASSERT_NE(moved.at(0), nullptr);
  EXPECT_EQ(*moved.at(0), "a");
  EXPECT_EQ(moved.atValue(0), -1);
}

}  // namespace
