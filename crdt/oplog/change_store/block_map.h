// The change store's in-memory blocks by their first id, remembering the entry the last change
// went into. New history of one peer arrives in counter order, so the next change nearly always
// continues that same block; finding it again by a walk from the root of a tree of thousands of
// blocks costs a cache miss per level.
//
// The remembered position is an iterator, which an erased entry would leave dangling. Every way of
// taking entries out of the map (erase, clear, extract, assignment, swap) goes through this class
// and forgets it; the map itself is reachable only through the members below, so no other path
// can erase behind its back. Replacing an entry's block keeps the entry, and the position stays.
#pragma once

#include <iterator>
#include <map>
#include <memory>
#include <utility>

#include "crdt/common/cow_ptr.h"
#include "crdt/common/ids.h"

namespace vorn {

struct ChangesBlock;

// Blocks are shared with readers; the store changes one in place only while it holds it alone.
class BlockMap : private std::map<ID, CowPtr<ChangesBlock>> {
  using Base = std::map<ID, CowPtr<ChangesBlock>>;

 public:
  using Base::const_iterator;
  using Base::iterator;
  using Base::key_type;
  using Base::mapped_type;
  using Base::size_type;
  using Base::value_type;

  BlockMap() = default;
  BlockMap(const BlockMap& other) : Base(other) {}
  BlockMap(BlockMap&& other) noexcept : Base(std::move(other)) { other.forget(); }
  BlockMap& operator=(const BlockMap& other) {
    forget();
    Base::operator=(other);
    return *this;
  }
  BlockMap& operator=(BlockMap&& other) noexcept {
    forget();
    other.forget();
    Base::operator=(std::move(other));
    return *this;
  }
  ~BlockMap() = default;

  using Base::at;
  using Base::begin;
  using Base::contains;
  using Base::emplace;
  using Base::empty;
  using Base::end;
  using Base::find;
  using Base::insert_or_assign;
  using Base::lower_bound;
  using Base::operator[];
  using Base::rbegin;
  using Base::rend;
  using Base::size;
  using Base::try_emplace;
  using Base::upper_bound;

  iterator erase(iterator it) {
    forget();
    return Base::erase(it);
  }
  iterator erase(const_iterator it) {
    forget();
    return Base::erase(it);
  }
  size_type erase(const key_type& key) {
    forget();
    return Base::erase(key);
  }
  void clear() noexcept {
    forget();
    Base::clear();
  }

  // The last entry before `id`, else `end()`: the remembered entry when it is that one (the
  // entry after it does not come before `id`), otherwise found by the tree walk.
  iterator last_before(const key_type& id) {
    if (remembered_ && last_->first < id) {
      auto next = std::next(last_);
      if (next == end() || !(next->first < id)) return last_;
    }
    auto it = Base::lower_bound(id);
    return it == begin() ? end() : std::prev(it);
  }
  // The last entry at or before `id`, else `end()`: the remembered entry when it is that one (the
  // entry after it comes after `id`), otherwise found by the tree walk. The block a change just
  // went into is the one most lookups that follow ask for.
  iterator last_at_or_before(const key_type& id) {
    if (remembered_ && !(id < last_->first)) {
      auto next = std::next(last_);
      if (next == end() || id < next->first) return last_;
    }
    auto it = Base::upper_bound(id);
    return it == begin() ? end() : std::prev(it);
  }
  // Remembers `it` (an entry of this map) as where the last change went.
  void remember(iterator it) {
    last_ = it;
    remembered_ = true;
  }

 private:
  void forget() noexcept { remembered_ = false; }

  iterator last_{};
  bool remembered_ = false;
};

}  // namespace vorn
