#include "crdt/container/richtext/tracker/insert_set.h"

#include <algorithm>
#include <array>

#include "crdt/btree/run_slices.h"
#include "crdt/common/fault.h"

namespace vorn {

namespace {

std::uint64_t tree_units(const Len32Cache& c) { return static_cast<std::uint32_t>(c.len); }

}  // namespace

InsertSet::InsertSet(LeafIndex leaf, std::uint32_t len) : small_{InsertSetEntry{leaf, len}}, total_(len) {}

std::vector<InsertSetEntry> InsertSet::entries() const {
  if (!large_) return small_;
  std::vector<InsertSetEntry> out;
  large_->for_each([&](LeafIndex, const IdToCursorFragment& f) { out.push_back(InsertSetEntry{f.leaf, f.len}); });
  return out;
}

std::optional<LeafIndex> InsertSet::leaf_at(std::uint64_t offset) const {
  if (large_) {
    auto q = large_->query_by_finder(offset, tree_units);
    if (!q) return std::nullopt;
    const IdToCursorFragment* f = large_->get_elem(q->cursor.leaf);
    if (!f) return std::nullopt;
    return f->leaf;
  }
  std::uint64_t end = 0;
  for (const InsertSetEntry& e : small_) {
    end += e.len;
    if (end > offset) return e.leaf;
  }
  fault("an insert set was asked for a unit past its end");
}

void InsertSet::make_large() {
  large_ = std::make_unique<IdToCursorTree>();
  // Neighbours that name one leaf may join in the tree; what each unit maps to is the same.
  for (const InsertSetEntry& e : small_) large_->push(IdToCursorFragment{e.leaf, e.len});
  small_.clear();
  small_.shrink_to_fit();
}

void InsertSet::update(std::uint64_t from, std::uint64_t to, LeafIndex leaf) {
  if (from == to) return;
  if (from > to || to > total_) fault("an insert set re-pointing lies outside the set");
  if (!large_ && small_.size() >= kLargeFrom) make_large();
  if (large_) {
    auto qs = large_->query_by_finder(from, tree_units);
    if (!qs) return;
    TreeCursor start = qs->cursor;
    TreeCursor end;
    if (to >= total_) {
      end = *large_->end_cursor();
    } else {
      auto qe = large_->query_by_finder(to, tree_units);
      end = qe ? qe->cursor : *large_->end_cursor();
    }
    large_->update_range(start, end, [&](IdToCursorFragment& f) { f.leaf = leaf; });
    return;
  }
  std::vector<InsertSetEntry> old = std::move(small_);
  small_.clear();
  small_.reserve(old.size() + 2);
  std::uint64_t s = 0;
  bool inside = false;
  for (const InsertSetEntry& e : old) {
    std::uint64_t end = s + e.len;
    if (!inside) {
      if (from < end) {
        if (s < from) small_.push_back({e.leaf, static_cast<std::uint32_t>(from - s)});
        small_.push_back({leaf, static_cast<std::uint32_t>(to - from)});
        if (to < end) small_.push_back({e.leaf, static_cast<std::uint32_t>(end - to)});
        inside = true;
      } else {
        small_.push_back(e);
      }
    } else if (to < end) {
      small_.push_back(s < to ? InsertSetEntry{e.leaf, static_cast<std::uint32_t>(end - to)} : e);
    }
    s = end;
  }
}

void InsertSet::update_many(const std::vector<InsertSetUpdate>& updates) {
  if (updates.empty()) return;
  if (updates.size() == 1) {
    update(updates[0].start, updates[0].end, updates[0].leaf);
    return;
  }
  if (total_ > 256) {
    for (const InsertSetUpdate& u : updates) update(u.start, u.end, u.leaf);
    return;
  }
  std::array<LeafIndex, 256> slots{};
  std::size_t n = 0;
  for (const InsertSetEntry& e : entries()) {
    for (std::uint32_t i = 0; i < e.len && n < slots.size(); ++i) slots[n++] = e.leaf;
  }
  if (n != total_) fault("an insert set's entries do not add up to its total");
  for (const InsertSetUpdate& u : updates) {
    if (u.start > u.end || u.end > total_) fault("index out of range for an insert set re-pointing");
    for (std::uint64_t i = u.start; i < u.end; ++i) slots[i] = u.leaf;
  }
  std::vector<InsertSetEntry> runs;
  for (std::size_t i = 0; i < n; ++i) {
    if (!runs.empty() && runs.back().leaf == slots[i]) {
      ++runs.back().len;
    } else {
      runs.push_back({slots[i], 1});
    }
  }
  large_.reset();
  small_ = std::move(runs);
}

void InsertSet::iter_range(PeerID peer, Counter first_counter, Counter start, Counter end,
                           std::vector<IdSpanLeaf>& out) const {
  auto emit = [&](Counter c, std::uint32_t len, LeafIndex leaf) {
    auto [lo, hi] = clamp_run(c, static_cast<std::int32_t>(len), start, end);
    if (lo == hi) return false;
    out.push_back(IdSpanLeaf{IdSpan{peer, CounterSpan{lo, hi}}, leaf});
    return true;
  };
  if (!large_) {
    Counter c = first_counter;
    for (const InsertSetEntry& e : small_) {
      emit(c, e.len, e.leaf);
      c = static_cast<Counter>(static_cast<std::uint32_t>(c) + e.len);
    }
    return;
  }
  std::int64_t offset = std::int64_t{start} - first_counter;
  std::optional<LeafIndex> leaf;
  Counter c = first_counter;
  if (offset > 0) {
    auto q = large_->query_by_finder(static_cast<std::uint64_t>(offset), tree_units);
    if (!q) return;
    leaf = q->cursor.leaf;
    c = static_cast<Counter>(start - static_cast<Counter>(q->cursor.offset));
  } else {
    leaf = large_->first_leaf();
  }
  while (leaf) {
    const IdToCursorFragment* f = large_->get_elem(*leaf);
    if (!f) fault("a fragment leaf is not live");
    if (!emit(c, f->len, f->leaf)) break;
    c = static_cast<Counter>(static_cast<std::uint32_t>(c) + f->len);
    auto after = large_->leaf_after(*leaf);
    leaf = after ? std::optional<LeafIndex>(after->leaf) : std::nullopt;
  }
}

bool InsertSet::can_absorb(const InsertSet& next) const {
  return !next.large_ && next.total_ == 1 && next.small_.size() == 1 && can_absorb_unit(next.small_.front().leaf);
}

void InsertSet::absorb(const InsertSet& next) {
  if (!can_absorb(next)) fault("internal error: entered unreachable code");
  absorb_unit();
}

void InsertSet::absorb_unit() {
  if (large_ || small_.empty()) fault("internal error: entered unreachable code");
  small_.back().len += 1;
  total_ += 1;
}

}  // namespace vorn
