// A list of message rows held by shared pointers: the loaded list and its
// views (the visible messages, the conversations) hold the same rows, so
// filtering, sorting and grouping move pointers instead of copying rows, and
// a change made to a row shows in every view. A view taken before the loaded
// list was replaced keeps its rows alive until it is rebuilt. Iterating and
// indexing yield the rows themselves; db::MessageOf gives a row's record.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

#include "db/list_rows.h"
#include "db/types.h"

namespace lp::ui {

using ListMessage = db::ListRow;
using SharedMessage = std::shared_ptr<ListMessage>;

class MessageList {
 public:
  using items_type = std::vector<SharedMessage>;

  template <class Base, class Ref>
  class basic_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = ListMessage;
    using difference_type = std::ptrdiff_t;
    using pointer = std::remove_reference_t<Ref>*;
    using reference = Ref;
    basic_iterator() = default;
    explicit basic_iterator(Base it) : it_(it) {}
    reference operator*() const { return **it_; }
    pointer operator->() const { return it_->get(); }
    reference operator[](difference_type n) const { return *it_[n]; }
    basic_iterator& operator++() { ++it_; return *this; }
    basic_iterator operator++(int) { return basic_iterator(it_++); }
    basic_iterator& operator--() { --it_; return *this; }
    basic_iterator operator--(int) { return basic_iterator(it_--); }
    basic_iterator& operator+=(difference_type n) { it_ += n; return *this; }
    basic_iterator& operator-=(difference_type n) { it_ -= n; return *this; }
    friend basic_iterator operator+(basic_iterator a, difference_type n) { return a += n; }
    friend basic_iterator operator+(difference_type n, basic_iterator a) { return a += n; }
    friend basic_iterator operator-(basic_iterator a, difference_type n) { return a -= n; }
    friend difference_type operator-(const basic_iterator& a, const basic_iterator& b) { return a.it_ - b.it_; }
    friend bool operator==(const basic_iterator& a, const basic_iterator& b) { return a.it_ == b.it_; }
    friend auto operator<=>(const basic_iterator& a, const basic_iterator& b) { return a.it_ <=> b.it_; }
    Base base() const { return it_; }

   private:
    Base it_{};
  };
  using iterator = basic_iterator<items_type::const_iterator, ListMessage&>;
  using const_iterator = basic_iterator<items_type::const_iterator, const ListMessage&>;

  MessageList() = default;
  // Takes the rows and their texts over in one shared block (no allocation
  // per row).
  MessageList(db::ListRows rows) {  // NOLINT: a loaded list converts
    auto block = std::make_shared<db::ListRows>(std::move(rows));
    items_.reserve(block->Rows.size());
    for (auto& r : block->Rows) items_.emplace_back(block, &r);
  }
  // Rows of whole records, each keeping its record (the records in one
  // shared block).
  MessageList(std::vector<db::Message> records) {  // NOLINT: a loaded list converts
    auto whole = std::make_shared<std::vector<db::Message>>(std::move(records));
    db::ListRows rows;
    rows.Rows.reserve(whole->size());
    for (auto& r : *whole) rows.Rows.push_back(db::RowOf(std::shared_ptr<const db::Message>(whole, &r)));
    *this = MessageList(std::move(rows));
  }
  MessageList(std::initializer_list<db::Message> records) : MessageList(std::vector<db::Message>(records)) {}
  explicit MessageList(items_type items) : items_(std::move(items)) {}

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }
  void push_back(db::Message m) {
    items_.push_back(std::make_shared<ListMessage>(db::RowOf(std::make_shared<const db::Message>(std::move(m)))));
  }
  void push_back(SharedMessage p) { items_.push_back(std::move(p)); }

  ListMessage& operator[](size_t i) { return *items_[i]; }
  const ListMessage& operator[](size_t i) const { return *items_[i]; }
  ListMessage& front() { return *items_.front(); }
  const ListMessage& front() const { return *items_.front(); }
  ListMessage& back() { return *items_.back(); }
  const ListMessage& back() const { return *items_.back(); }

  iterator begin() { return iterator(items_.cbegin()); }
  iterator end() { return iterator(items_.cend()); }
  const_iterator begin() const { return const_iterator(items_.cbegin()); }
  const_iterator end() const { return const_iterator(items_.cend()); }

  // The shared pointers, for algorithms that reorder or pick records.
  items_type& items() { return items_; }
  const items_type& items() const { return items_; }
  const SharedMessage& item(size_t i) const { return items_[i]; }

  // The rows' records, for callers that keep messages of their own.
  std::vector<db::Message> copies() const {
    std::vector<db::Message> out;
    out.reserve(items_.size());
    for (const auto& p : items_) out.push_back(db::MessageOf(*p));
    return out;
  }

 private:
  items_type items_;
};

// Removes the records for which pred(record) holds; returns how many.
template <class Pred>
size_t erase_if(MessageList& list, Pred pred) {
  return std::erase_if(list.items(), [&](const SharedMessage& p) { return pred(static_cast<const ListMessage&>(*p)); });
}

}  // namespace lp::ui
