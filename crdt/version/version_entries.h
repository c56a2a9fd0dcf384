// Entries keyed by peer, such as a version vector's (peer, counter) pairs: one block, the first
// few inside the object itself. A document has few peers, and versions are made, copied and
// dropped for nearly every change a diff or an import handles: with the entries inline, a version
// of a few peers costs no allocation to make, copy or grow. Past the inline room the entries move
// to the heap and grow there as a vector's do.
//
// Only what versions and walks need of a vector is here: iteration, indexing, appending,
// inserting and erasing at a place, and equality; the order of the entries is the caller's.
// Iterators are plain pointers, valid until the next change of the size or a move.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <utility>

#include "crdt/common/ids.h"

namespace vorn {

template <class Value>
class PeerEntries {
 public:
  using value_type = std::pair<PeerID, Value>;
  using iterator = value_type*;
  using const_iterator = const value_type*;
  using size_type = std::size_t;
  // A handful of peers edit most documents.
  static constexpr std::size_t kInline = 4;

  PeerEntries() = default;
  PeerEntries(std::initializer_list<value_type> entries) { assign(entries.begin(), entries.end()); }
  template <std::forward_iterator It>
  PeerEntries(It first, It last) {
    assign(first, last);
  }
  PeerEntries(const PeerEntries& other) { assign(other.begin(), other.end()); }
  PeerEntries(PeerEntries&& other) noexcept { take(other); }
  PeerEntries& operator=(const PeerEntries& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  PeerEntries& operator=(PeerEntries&& other) noexcept {
    if (this == &other) return *this;
    if (other.on_heap()) {
      release();
      take(other);
    } else {
      // Inline entries are copied, into whatever room this one has.
      assign(other.begin(), other.end());
      other.end_ = other.data_;
    }
    return *this;
  }
  ~PeerEntries() { release(); }

  iterator begin() { return data_; }
  iterator end() { return end_; }
  const_iterator begin() const { return data_; }
  const_iterator end() const { return end_; }
  std::size_t size() const { return static_cast<std::size_t>(end_ - data_); }
  bool empty() const { return end_ == data_; }
  value_type& operator[](std::size_t i) { return data_[i]; }
  const value_type& operator[](std::size_t i) const { return data_[i]; }
  value_type& front() { return data_[0]; }
  const value_type& front() const { return data_[0]; }
  value_type& back() { return end_[-1]; }
  const value_type& back() const { return end_[-1]; }

  void clear() { end_ = data_; }
  void reserve(std::size_t n) {
    if (n > capacity_) grow_to(n);
  }
  // The entry is taken by value: one of this block's own entries stays valid through a growth.
  void push_back(value_type entry) {
    if (size() == capacity_) grow_to(size() + 1);
    *end_++ = entry;
  }
  value_type& emplace_back(PeerID peer, Value value) {
    push_back(value_type{peer, value});
    return back();
  }
  iterator insert(const_iterator at, value_type entry) {
    const std::size_t i = static_cast<std::size_t>(at - data_);
    if (size() == capacity_) grow_to(size() + 1);
    std::move_backward(data_ + i, end_, end_ + 1);
    data_[i] = entry;
    ++end_;
    return data_ + i;
  }
  iterator erase(const_iterator at) { return erase(at, at + 1); }
  iterator erase(const_iterator first, const_iterator last) {
    const std::size_t i = static_cast<std::size_t>(first - data_);
    const std::size_t j = static_cast<std::size_t>(last - data_);
    end_ = std::move(data_ + j, end_, data_ + i);
    return data_ + i;
  }
  template <std::forward_iterator It>
  void assign(It first, It last) {
    const auto n = static_cast<std::size_t>(std::distance(first, last));
    end_ = data_;
    if (n > capacity_) grow_to(n);
    end_ = std::copy(first, last, data_);
  }

  friend bool operator==(const PeerEntries& a, const PeerEntries& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  bool on_heap() const { return data_ != inline_; }
  // Room for at least `n` entries, the current ones kept.
  void grow_to(std::size_t n) {
    const std::size_t room = std::max<std::size_t>(n, std::size_t{capacity_} * 2);
    auto* fresh = new value_type[room];
    value_type* fresh_end = std::copy(data_, end_, fresh);
    release();
    data_ = fresh;
    end_ = fresh_end;
    capacity_ = static_cast<std::uint32_t>(room);
  }
  void release() {
    if (on_heap()) delete[] data_;
    data_ = end_ = inline_;
    capacity_ = kInline;
  }
  // Takes `other`'s entries, leaving it empty; this one holds none on the heap.
  void take(PeerEntries& other) {
    if (other.on_heap()) {
      data_ = other.data_;
      end_ = other.end_;
      capacity_ = other.capacity_;
      other.data_ = other.inline_;
      other.capacity_ = kInline;
    } else {
      end_ = std::copy(other.data_, other.end_, inline_);
    }
    other.end_ = other.data_;
  }

  // The entries are [data_, end_), in `inline_` or on the heap; a pair of pointers, as a
  // vector's, lets a scan over them read no size.
  value_type* data_ = inline_;
  value_type* end_ = inline_;
  std::uint32_t capacity_ = kInline;
  value_type inline_[kInline];
};

// A version vector's entries: each peer with the end of its counters.
using VersionEntries = PeerEntries<Counter>;

}  // namespace vorn
