/*
 * Maps each unit of an insert to the leaf that holds it, as runs of leaf and length in unit order.
 * A set starts from a flat list of runs and moves to a tree once that list has grown long; whether
 * large_ is set decides which form reads and updates use. Single updates can turn the list into a
 * tree, while a batch on a set of at most 256 units flattens it again. Re-pointing changes leaves
 * only: the lengths must go on adding up to total_.
 */
#include "crdt/container/richtext/tracker/insert_set.h"

#include <algorithm>
#include <array>

#include "crdt/common/fault.h"

namespace vorn {

namespace {

std::uint64_t tree_units(const Len32Cache& c) { return static_cast<std::uint32_t>(c.len); }

// Points the units [from, to) of `runs` (0 < to - from, to at most the units the runs hold) at
// `leaf` as one run of their own, in place: the runs the range cuts keep their parts outside it,
// the runs it covers go, and neighbours that name one leaf are not joined.
void repoint_runs(InsertSetRuns& runs, std::uint64_t from, std::uint64_t to, LeafIndex leaf) {
  constexpr const char* kShort = "an insert set's entries do not add up to its total";
  std::size_t i = 0;
  std::uint64_t start = 0;
  // Run i holds unit `from`, run j unit `to - 1`.
  while (i < runs.size() && start + runs[i].len <= from) start += runs[i++].len;
  // Reached when the lengths add up to no more than from, so no run holds that unit.
  if (i == runs.size()) fault(kShort);
  std::size_t j = i;
  // The second scan resumes at run i, since unit to - 1 cannot lie before unit from. A run ending
  // exactly at to stops it, so the run after stays untouched.
  std::uint64_t last_start = start;
  while (j < runs.size() && last_start + runs[j].len < to) last_start += runs[j++].len;
  if (j == runs.size()) fault(kShort);
  const std::uint64_t last_end = last_start + runs[j].len;
  // At most a head, the new run and a tail. With {A,4},{B,6} and the range 2 to 7, i is 0, j is 1
  // and last_end is 10, giving {A,2},{leaf,5},{B,3}. When i equals j, one run supplies both head
  // and tail, so the pieces are built before the list is changed.
  std::array<InsertSetEntry, 3> pieces;
  std::size_t k = 0;
  if (start < from) pieces[k++] = InsertSetEntry{runs[i].leaf, static_cast<std::uint32_t>(from - start)};
  pieces[k++] = InsertSetEntry{leaf, static_cast<std::uint32_t>(to - from)};
  if (to < last_end) pieces[k++] = InsertSetEntry{runs[j].leaf, static_cast<std::uint32_t>(last_end - to)};
  const std::size_t covered = j - i + 1;
  if (k > covered) {
    runs.insert(i + covered, k - covered, InsertSetEntry{});
  } else if (k < covered) {
    runs.erase(i + k, i + covered);
  }
  // begin() is taken only now, because the insert above may have moved the entries to a new block.
  std::copy(pieces.begin(), pieces.begin() + static_cast<std::ptrdiff_t>(k), runs.begin() + i);
}

}  // namespace

void InsertSetRuns::reserve(std::size_t n) {
  if (n <= capacity_) return;
  // Past this check capacity_ < n <= UINT32_MAX / 2, so the doubled capacity still fits the 32-bit
  // field.
  if (n > UINT32_MAX / 2) fault("an insert set has too many entries");
  const std::size_t room = std::max<std::size_t>(n, std::size_t{capacity_} * 2);
  auto block = std::make_unique_for_overwrite<InsertSetEntry[]>(room);
  // The copy must come before heap_ is replaced, which frees the block the entries may lie in.
  std::copy(begin(), end(), block.get());
  heap_ = std::move(block);
  capacity_ = static_cast<std::uint32_t>(room);
}

// Taking the entry by value lets a caller pass one from this same list, even if growing frees its
// block.
void InsertSetRuns::push_back(InsertSetEntry e) {
  reserve(std::size_t{size_} + 1);
  data()[size_++] = e;
}

void InsertSetRuns::insert(std::size_t at, std::size_t n, InsertSetEntry e) {
  if (at > size_) fault("an insert set entry is put past the end");
  reserve(std::size_t{size_} + n);
  InsertSetEntry* d = data();
  // The tail moves right over itself, so it is copied from the back; a forward copy would
  // overwrite entries not yet moved.
  std::copy_backward(d + at, d + size_, d + size_ + n);
  std::fill(d + at, d + at + n, e);
  size_ += static_cast<std::uint32_t>(n);
}

void InsertSetRuns::erase(std::size_t from, std::size_t to) {
  if (from > to || to > size_) fault("insert set entries removed past the end");
  InsertSetEntry* d = data();
  std::copy(d + to, d + size_, d + from);
  size_ -= static_cast<std::uint32_t>(to - from);
}

void InsertSetRuns::truncate(std::size_t n) {
  if (n > size_) fault("an insert set was cut past its end");
  size_ = static_cast<std::uint32_t>(n);
}

void InsertSetRuns::clear() {
  heap_.reset();
  size_ = 0;
  // Without this reset, reserve would still count on the room of the freed block.
  capacity_ = kInline;
}

void InsertSetRuns::assign(const std::vector<InsertSetEntry>& entries) {
  // Emptied first so that growing does not copy entries about to be overwritten.
  size_ = 0;
  reserve(entries.size());
  std::copy(entries.begin(), entries.end(), data());
  size_ = static_cast<std::uint32_t>(entries.size());
}

std::vector<InsertSetEntry> InsertSet::entries() const {
  if (!large_) return small_.to_vector();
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
    // The strict comparison passes over empty entries and runs that end at offset: with lengths 1
    // and 2, offset 1 sees ends 1 and 3 and takes the second.
    if (end > offset) return e.leaf;
  }
  fault("an insert set was asked for a unit past its end");
}

void InsertSet::make_large() {
  large_ = std::make_unique<IdToCursorTree>();
  // Neighbours that name one leaf may join in the tree; what each unit maps to is the same.
  for (const InsertSetEntry& e : small_) large_->push(IdToCursorFragment{e.leaf, e.len});
  small_.clear();
}

void InsertSet::update(std::uint64_t from, std::uint64_t to, LeafIndex leaf) {
  if (from == to) return;
  if (from > to || to > total_) fault("an insert set re-pointing lies outside the set");
  // Checked before the cut, so the list may reach kLargeFrom in one update and becomes a tree only
  // at the next.
  if (!large_ && small_.size() >= kLargeFrom) make_large();
  if (large_) {
    auto qs = large_->query_by_finder(from, tree_units);
    if (!qs) return;
    TreeCursor start = qs->cursor;
    TreeCursor end;
    // No unit lies at total_, so a range reaching it ends at the tree's end cursor instead of a
    // looked-up one.
    if (to >= total_) {
      end = *large_->end_cursor();
    } else {
      auto qe = large_->query_by_finder(to, tree_units);
      end = qe ? qe->cursor : *large_->end_cursor();
    }
    large_->update_range(start, end, [&](IdToCursorFragment& f) { f.leaf = leaf; });
    return;
  }
  repoint_runs(small_, from, to, leaf);
}

void InsertSet::update_many(const std::vector<InsertSetUpdate>& updates) {
  if (updates.empty()) return;
  if (updates.size() == 1) {
    update(updates[0].start, updates[0].end, updates[0].leaf);
    return;
  }
  // Sets this long are re-pointed one range at a time, without the joining pass below.
  if (total_ > 256) {
    for (const InsertSetUpdate& u : updates) update(u.start, u.end, u.leaf);
    return;
  }
  // In order, a later re-pointing of a unit winning, then neighbours that name one leaf joined:
  // the runs of what each unit maps to at the end.
  if (large_) {
    // The set stays flat after the batch, however many runs result; a later update may build the
    // tree again.
    small_.assign(entries());
    large_.reset();
  }
  for (const InsertSetUpdate& u : updates) {
    if (u.start > u.end || u.end > total_) fault("index out of range for an insert set re-pointing");
    if (u.start < u.end) repoint_runs(small_, u.start, u.end, u.leaf);
  }
  // Compacts in place: w never passes r, so no unread entry is overwritten. Runs {5,2},{5,2}
  // become {5,4}, and empty entries are dropped.
  std::size_t w = 0;
  std::uint64_t units = 0;
  for (std::size_t r = 0; r < small_.size(); ++r) {
    units += small_[r].len;
    if (small_[r].len == 0) continue;
    if (w > 0 && small_[w - 1].leaf == small_[r].leaf) {
      small_[w - 1].len += small_[r].len;
    } else {
      small_[w++] = small_[r];
    }
  }
  small_.truncate(w);
  if (units != total_) fault("an insert set's entries do not add up to its total");
}

void InsertSet::iter_range(PeerID peer, Counter first_counter, Counter start, Counter end,
                           std::vector<IdSpanLeaf>& out) const {
  auto emit = [&](Counter c, std::uint32_t len, LeafIndex leaf) {
    auto [lo, hi] = clamp_run(c, static_cast<std::int32_t>(len), start, end);
    // An empty clip ends the tree walk below: fragments come in counter order.
    if (lo == hi) return false;
    out.push_back(IdSpanLeaf{IdSpan{peer, CounterSpan{lo, hi}}, leaf});
    return true;
  };
  // A true result ends the call here; the code below dereferences large_ and so needs the tree
  // form.
  if (each_small_in_range(peer, first_counter, start, end, [&](const IdSpanLeaf& piece) { out.push_back(piece); })) return;
  // Widened to 64 bits so that the difference of two counters cannot overflow.
  std::int64_t offset = std::int64_t{start} - first_counter;
  std::optional<LeafIndex> leaf;
  Counter c = first_counter;
  if (offset > 0) {
    auto q = large_->query_by_finder(static_cast<std::uint64_t>(offset), tree_units);
    if (!q) return;
    leaf = q->cursor.leaf;
    // Steps back to the counter where the found fragment begins. If first_counter is 100, start is
    // 107 and the fragment covers units 5 to 8, the cursor offset is 2 and c is 105; emit then
    // clips the piece to 107.
    c = static_cast<Counter>(start - static_cast<Counter>(q->cursor.offset));
  } else {
    leaf = large_->first_leaf();
  }
  while (leaf) {
    const IdToCursorFragment* f = large_->get_elem(*leaf);
    if (!f) fault("a fragment leaf is not live");
    if (!emit(c, f->len, f->leaf)) break;
    // Added as unsigned, since signed overflow would be undefined at the top of the counter range.
    c = static_cast<Counter>(static_cast<std::uint32_t>(c) + f->len);
    auto after = large_->leaf_after(*leaf);
    leaf = after ? std::optional<LeafIndex>(after->leaf) : std::nullopt;
  }
}

// Accepts only a flat set of exactly one unit in one entry, which lets absorb pass on no leaf or
// length.
bool InsertSet::can_absorb(const InsertSet& next) const {
  return !next.large_ && next.total_ == 1 && next.small_.size() == 1 && can_absorb_unit(next.small_[0].leaf);
}

void InsertSet::absorb(const InsertSet& next) {
  if (!can_absorb(next)) fault("internal error: entered unreachable code");
  absorb_unit();
}

void InsertSet::refuse_unit() { fault("internal error: entered unreachable code"); }

}  // namespace vorn
