// The parts of a span's id runs that lie inside a position range. A span's runs sit either in a
// short array or in a tree of fragments; both walks yield the same items. The array walk passes
// over runs whose part is empty; the tree walk stops at the first one, since the runs after it
// lie past the range.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "crdt/btree/instances.h"

namespace vorn {

struct RunSlice {
  std::uint64_t value = 0;
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::uint64_t run = 0;
  friend bool operator==(const RunSlice&, const RunSlice&) = default;
};

struct IdRun {
  std::uint64_t run = 0;
  std::uint32_t len = 0;
};

// The part of [p, p + len) inside [lo, hi), as a pair that is empty when start == end.
inline std::pair<std::int32_t, std::int32_t> clamp_run(std::int32_t p, std::int32_t len, std::int32_t lo, std::int32_t hi) {
  std::int32_t s = std::min(std::max(p, lo), hi);
  std::int32_t e = std::min(std::max(static_cast<std::int32_t>(static_cast<std::uint32_t>(p) + static_cast<std::uint32_t>(len)), lo), hi);
  return {s, e};
}

// The handle a tree fragment's leaf gives its run: generation above, slot below.
inline std::uint64_t run_handle(LeafIndex leaf) {
  return (std::uint64_t{leaf.index.generation} << 32) | leaf.index.slot;
}

class ArrayRunSlices {
 public:
  ArrayRunSlices(std::span<const IdRun> runs, std::uint64_t value, std::int32_t base, std::int32_t lo, std::int32_t hi)
      : runs_(runs), value_(value), base_(base), lo_(lo), hi_(hi) {}

  std::optional<RunSlice> next() {
    while (at_ < runs_.size()) {
      const IdRun& r = runs_[at_++];
      auto len = static_cast<std::int32_t>(r.len);
      auto [s, e] = clamp_run(base_ + consumed_, len, lo_, hi_);
      consumed_ += len;
      if (s != e) return RunSlice{value_, s, e, r.run};
    }
    return std::nullopt;
  }
  // Lower and upper bound of the items left.
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const { return {0, runs_.size() - at_}; }
  // Steps left undone: 0 when all n items were taken.
  std::size_t advance_by(std::size_t n) {
    for (; n > 0; --n) {
      if (!next()) return n;
    }
    return 0;
  }
  std::optional<RunSlice> nth(std::size_t n) {
    if (advance_by(n) != 0) return std::nullopt;
    return next();
  }

 private:
  std::span<const IdRun> runs_;
  std::size_t at_ = 0;
  std::uint64_t value_;
  std::int32_t base_;
  std::int32_t consumed_ = 0;
  std::int32_t lo_, hi_;
};

class TreeRunSlices {
 public:
  // `first` is where the query for the range's start landed, `position` where that element
  // begins; `end` is the query result for the range's end.
  TreeRunSlices(const IdToCursorTree& tree, std::optional<LeafIndex> first, std::uint64_t value,
                std::int32_t position, std::int32_t lo, std::int32_t hi, QueryResult end)
      : tree_(&tree), leaf_(first), value_(value), position_(position), lo_(lo), hi_(hi), end_(end) {}

  std::optional<RunSlice> next() {
    if (done_) return std::nullopt;
    for (;;) {
      if (!leaf_) return std::nullopt;
      LeafIndex l = *leaf_;
      auto after = tree_->leaf_after(l);
      leaf_ = after ? std::optional<LeafIndex>(after->leaf) : std::nullopt;
      const IdToCursorFragment* f = tree_->get_elem(l);
      if (!f) fault("a fragment leaf is not live");
      // The element that begins exactly at an end outside the tree's elements is not counted.
      if (l == end_.cursor.leaf && end_.cursor.offset == 0 && !end_.found) continue;
      std::int32_t p = position_;
      position_ += static_cast<std::int32_t>(f->len);
      auto [s, e] = clamp_run(p, static_cast<std::int32_t>(f->len), lo_, hi_);
      if (s == e) {
        done_ = true;
        return std::nullopt;
      }
      return RunSlice{value_, s, e, run_handle(f->leaf)};
    }
  }
  std::pair<std::size_t, std::optional<std::size_t>> size_hint() const {
    if (done_) return {0, 0};
    return {0, std::nullopt};
  }
  std::size_t advance_by(std::size_t n) {
    for (; n > 0; --n) {
      if (!next()) return n;
    }
    return 0;
  }
  std::optional<RunSlice> nth(std::size_t n) {
    if (advance_by(n) != 0) return std::nullopt;
    return next();
  }

 private:
  const IdToCursorTree* tree_;
  std::optional<LeafIndex> leaf_;
  std::uint64_t value_;
  std::int32_t position_;
  std::int32_t lo_, hi_;
  QueryResult end_;
  bool done_ = false;
};

}  // namespace vorn
