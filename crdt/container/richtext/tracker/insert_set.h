// Which leaf of the tracker rope holds each unit of one run of inserted ids. A run is at most 256
// units (the id-to-cursor map cuts longer ones), and rope leaves split often, so the set is
// re-pointed far more often than it is read. Small sets are a plain list of (leaf, length)
// entries; a list that has grown to 32 entries when it is next re-pointed becomes a tree of the
// same entries so that a run scattered over many leaves is re-pointed in logarithmic time.
//
// The total length never changes. Offsets outside [0, total] are broken invariants of the caller
// and raise the internal fault.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/btree/instances.h"
#include "crdt/btree/run_slices.h"
#include "crdt/common/ids.h"

namespace vorn {

struct InsertSetEntry {
  LeafIndex leaf;
  std::uint32_t len = 0;
  friend bool operator==(const InsertSetEntry&, const InsertSetEntry&) = default;
};

// One re-pointing: units [start, end) now live in `leaf`.
struct InsertSetUpdate {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  LeafIndex leaf;
};

// The ids of a range of units, with the leaf that holds them.
struct IdSpanLeaf {
  IdSpan span;
  LeafIndex leaf;
  friend bool operator==(const IdSpanLeaf&, const IdSpanLeaf&) = default;
};

// The entries of a small set. Most sets hold one or two entries all their life (an insert, then
// perhaps a cut at one end), so those live in the set itself; a set that needs more moves them
// to a heap block, which it keeps until it is emptied or needs a larger one.
class InsertSetRuns {
 public:
  static constexpr std::uint32_t kInline = 2;

  InsertSetRuns() = default;
  explicit InsertSetRuns(InsertSetEntry first) : size_(1) { local_[0] = first; }
  InsertSetRuns(const InsertSetRuns&) = delete;
  InsertSetRuns& operator=(const InsertSetRuns&) = delete;
  // Inline, like the one-unit growth below: an id map's fragment list moves every set it holds
  // each time it grows, and a replay makes a fragment for most operations.
  InsertSetRuns(InsertSetRuns&& other) noexcept
      : local_(other.local_), heap_(std::move(other.heap_)), size_(other.size_), capacity_(other.capacity_) {
    other.size_ = 0;
    other.capacity_ = kInline;
  }
  InsertSetRuns& operator=(InsertSetRuns&& other) noexcept {
    if (this == &other) return *this;
    local_ = other.local_;
    heap_ = std::move(other.heap_);
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.size_ = 0;
    other.capacity_ = kInline;
    return *this;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  InsertSetEntry* begin() { return data(); }
  InsertSetEntry* end() { return data() + size_; }
  const InsertSetEntry* begin() const { return data(); }
  const InsertSetEntry* end() const { return data() + size_; }
  InsertSetEntry& operator[](std::size_t i) { return data()[i]; }
  const InsertSetEntry& operator[](std::size_t i) const { return data()[i]; }
  InsertSetEntry& back() { return data()[size_ - 1]; }
  const InsertSetEntry& back() const { return data()[size_ - 1]; }

  void push_back(InsertSetEntry e);
  // `n` entries of value `e` put at `at` (at most size()), the later ones moved back.
  void insert(std::size_t at, std::size_t n, InsertSetEntry e);
  // Removes the entries [from, to).
  void erase(std::size_t from, std::size_t to);
  // Keeps the first `n` entries (n at most size()).
  void truncate(std::size_t n);
  // Empty, with no heap block.
  void clear();
  void assign(const std::vector<InsertSetEntry>& entries);
  std::vector<InsertSetEntry> to_vector() const { return std::vector<InsertSetEntry>(begin(), end()); }

 private:
  bool on_heap() const { return heap_ != nullptr; }
  InsertSetEntry* data() { return on_heap() ? heap_.get() : local_.data(); }
  const InsertSetEntry* data() const { return on_heap() ? heap_.get() : local_.data(); }
  // Room for at least `n` entries, the present ones kept.
  void reserve(std::size_t n);

  // While `heap_` is set it holds the entries (`capacity_` of room) and `local_` is unused.
  std::array<InsertSetEntry, kInline> local_{};
  std::unique_ptr<InsertSetEntry[]> heap_;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = kInline;
};

class InsertSet {
 public:
  static constexpr std::size_t kLargeFrom = 32;

  InsertSet() = default;
  InsertSet(LeafIndex leaf, std::uint32_t len) : small_{InsertSetEntry{leaf, len}}, total_(len) {}
  InsertSet(const InsertSet&) = delete;
  InsertSet& operator=(const InsertSet&) = delete;
  InsertSet(InsertSet&&) noexcept = default;
  InsertSet& operator=(InsertSet&&) noexcept = default;

  std::uint32_t total() const { return total_; }
  bool is_large() const { return large_ != nullptr; }
  // The entries in unit order (the tree's elements for a large set).
  std::vector<InsertSetEntry> entries() const;

  std::optional<LeafIndex> leaf_at(std::uint64_t offset) const;
  void update(std::uint64_t from, std::uint64_t to, LeafIndex leaf);
  void update_many(const std::vector<InsertSetUpdate>& updates);
  // The units whose counters (first_counter + offset) fall in [start, end), entry by entry.
  void iter_range(PeerID peer, Counter first_counter, Counter start, Counter end, std::vector<IdSpanLeaf>& out) const;
  // For a small set, iter_range's pieces handed to `emit` one by one (true); a large set hands
  // out nothing (false). A checkout walks the pieces of every set it meets, most of them small:
  // they go where the caller wants them without a list between.
  template <class F>
  bool each_small_in_range(PeerID peer, Counter first_counter, Counter start, Counter end, F&& emit) const {
    if (large_) return false;
    Counter c = first_counter;
    for (const InsertSetEntry& e : small_) {
      // The entries go up in counter order: none after this one reaches into the range (a delete's
      // source is one unit of a run that its cuts have made many entries).
      if (c >= end) break;
      auto [lo, hi] = clamp_run(c, static_cast<std::int32_t>(e.len), start, end);
      if (lo != hi) emit(IdSpanLeaf{IdSpan{peer, CounterSpan{lo, hi}}, e.leaf});
      c = static_cast<Counter>(static_cast<std::uint32_t>(c) + e.len);
    }
    return true;
  }

  // A following one-unit insert in the same leaf as the last entry joins it (small sets only).
  bool can_absorb(const InsertSet& next) const;
  void absorb(const InsertSet& next);
  // The same rule for a one-unit insert into `leaf` that has no set of its own yet.
  bool can_absorb_unit(LeafIndex leaf) const { return !large_ && !small_.empty() && small_.back().leaf == leaf; }
  // Inline: a replay calls it for nearly every typed unit.
  void absorb_unit() {
    if (large_ || small_.empty()) refuse_unit();
    small_.back().len += 1;
    total_ += 1;
  }

 private:
  void make_large();
  // The fault of absorb_unit on a set that cannot take the unit, kept out of line.
  [[noreturn]] static void refuse_unit();

  InsertSetRuns small_;
  std::unique_ptr<IdToCursorTree> large_;
  std::uint32_t total_ = 0;
};

}  // namespace vorn
