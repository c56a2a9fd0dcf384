/*
 * Merges recent writes held in memory with the sorted tables beneath them, for reading and for
 * folding them into one table. A lookup stops at the first layer that holds the key, while a walk
 * draws entries from either end, memory winning over tables and newer tables over older ones. An
 * empty value travels through the layers as a tombstone and is hidden from readers. A walk signals
 * its end and a damaged block alike with an empty result, so its error must be asked for
 * afterwards. An export that merges layers replaces them with the table it built.
 */
#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "crdt/common/diag_log.h"
#include "crdt/kv_store/kv_store.h"

namespace vorn {
namespace {

// The memory table between two bounds, taken from either end.
class MemRange {
 public:
  // The range is half open: front_ is the next entry, back_ is one past the last, and they close
  // in until equal, so no entry comes out of both ends. The memory table is held by reference and
  // must outlive the range.
  MemRange(const MemTable& mem, const Bound& start, const Bound& end) : mem_(mem) {
    front_ = start.kind == BoundKind::Unbounded ? mem.begin()
             : start.kind == BoundKind::Included ? mem.lower_bound(start.key)
                                                 : mem.upper_bound(start.key);
    back_ = end.kind == BoundKind::Unbounded ? mem.end()
            : end.kind == BoundKind::Included ? mem.upper_bound(end.key)
                                              : mem.lower_bound(end.key);
    // Bounds that cross leave nothing between them.
    if (start.kind != BoundKind::Unbounded && end.kind != BoundKind::Unbounded) {
      const int c = compare_bytes(start.key, end.key);
      // When both bounds exclude "d" and "d" is present, front_ lands after it and back_ on it.
      // Already past each other, they would never meet, so the range is collapsed here.
      if (c > 0 || (c == 0 && (start.kind == BoundKind::Excluded || end.kind == BoundKind::Excluded))) back_ = front_;
    }
  }
  std::optional<KvPair> next() {
    if (front_ == back_) return std::nullopt;
    KvPair p{mem_.share(front_->first), mem_.share(front_->second)};
    ++front_;
    return p;
  }
  std::optional<KvPair> next_back() {
    if (front_ == back_) return std::nullopt;
    --back_;
    return KvPair{mem_.share(back_->first), mem_.share(back_->second)};
  }

 private:
  const MemTable& mem_;
  MemTable::const_iterator front_;
  MemTable::const_iterator back_;
};

// The table scans, newest first; a key held by several yields the newest one's entry.
class TableMerge {
 public:
  // The order given is the precedence: step() keeps the earlier iterator when two hold the same
  // key.
  explicit TableMerge(std::vector<SsTableIter> iters) : iters_(std::move(iters)) {}

  std::optional<KvPair> next() { return step(true); }
  std::optional<KvPair> next_back() { return step(false); }
  std::optional<VornError> error() const {
    // A saved error belongs to an iterator step() has erased; the loop covers those still held.
    if (error_) return error_;
    for (const auto& it : iters_) {
      if (it.error()) return it.error();
    }
    return std::nullopt;
  }

 private:
  // One pass finds the smallest front key, or the largest back key. With front keys c, a, c from
  // newest to oldest, a is taken; the oldest table's c stays until a later step meets it as a
  // duplicate of the newest one's c and moves past it.
  std::optional<KvPair> step(bool front) {
    bool saw_exhausted = false;
    SsTableIter* best = nullptr;
    Bytes best_key;
    for (auto& it : iters_) {
      if (front ? !it.front_valid() : !it.back_valid()) {
        saw_exhausted = true;
        continue;
      }
      if (!best) {
        best = &it;
        best_key = front ? it.front_key() : it.back_key();
        continue;
      }
      const int c = front ? it.compare_front(best_key) : it.compare_back(best_key);
      if (c == 0) {
        // A newer table already holds this key.
        if (front) it.next();
        else it.next_back();
      } else if (front ? c < 0 : c > 0) {
        best = &it;
        best_key = front ? it.front_key() : it.back_key();
      }
    }
    std::optional<KvPair> out;
    if (best) out = front ? best->next() : best->next_back();
    // Erasing has to wait until the chosen entry is taken, because best points into iters_.
    if (saw_exhausted) {
      std::erase_if(iters_, [&](const SsTableIter& it) {
        const bool done = front ? !it.has_more_front() : !it.has_more_back();
        // The error would vanish with its iterator, so it is copied out first; an error recorded
        // earlier is kept.
        if (done && it.error() && !error_) error_ = it.error();
        return done;
      });
    }
    return out;
  }

  std::vector<SsTableIter> iters_;
  std::optional<VornError> error_;
};

// The merged walk over the memory table and the tables. With `skip_empty` tombstones are passed
// over; export keeps them so that they reach the table builder.
class StoreScan final : public KvIterator {
 public:
  StoreScan(const MemTable& mem, const std::vector<std::shared_ptr<SsTable>>& tables, const Bound& start,
            const Bound& end, bool skip_empty)
      : tables_(make_iters(tables, start, end)), mem_range_(mem, start, end), skip_empty_(skip_empty) {
    // Both memory ends are loaded at once, the table ends only when a step needs them. A single
    // memory entry goes to the front slot, from which next_back() can claim it.
    mem_front_ = mem_range_.next();
    if (mem_front_) mem_back_ = mem_range_.next_back();
  }

  std::optional<KvPair> next() override {
    for (;;) {
      if (!tables_front_) {
        tables_front_ = tables_.next();
        // The last table entry may wait in the other end's slot. With d in a table and b, f in
        // memory, next_back() loads d but yields f; next() then finds the merge empty and must
        // take d from the back slot, or it would be lost.
        if (!tables_front_ && tables_back_) tables_front_ = std::exchange(tables_back_, std::nullopt);
      }
      if (!mem_front_ && mem_back_) mem_front_ = std::exchange(mem_back_, std::nullopt);
      std::optional<KvPair> chosen;
      bool from_mem = false;
      if (mem_front_ && tables_front_) {
        const int c = compare_bytes(mem_front_->first, tables_front_->first);
        // Memory is newer, so the table's entry for the same key is dropped even when the memory
        // value is a tombstone. When the keys differ, the loser stays in its slot for a later
        // call.
        if (c == 0) tables_front_.reset();
        from_mem = c <= 0;
      } else if (mem_front_) {
        from_mem = true;
      } else if (!tables_front_) {
        return std::nullopt;
      }
      if (from_mem) {
        chosen = std::move(mem_front_);
        mem_front_ = mem_range_.next();
      } else {
        chosen = std::exchange(tables_front_, std::nullopt);
      }
      if (skip_empty_ && chosen->second.empty()) continue;
      return chosen;
    }
  }

  // Mirrors next() with the comparison reversed: the larger key goes first, and a tie still goes
  // to memory.
  std::optional<KvPair> next_back() override {
    for (;;) {
      if (!tables_back_) {
        tables_back_ = tables_.next_back();
        if (!tables_back_ && tables_front_) tables_back_ = std::exchange(tables_front_, std::nullopt);
      }
      if (!mem_back_ && mem_front_) mem_back_ = std::exchange(mem_front_, std::nullopt);
      std::optional<KvPair> chosen;
      bool from_mem = false;
      if (mem_back_ && tables_back_) {
        const int c = compare_bytes(mem_back_->first, tables_back_->first);
        if (c == 0) tables_back_.reset();
        from_mem = c >= 0;
      } else if (mem_back_) {
        from_mem = true;
      } else if (!tables_back_) {
        return std::nullopt;
      }
      if (from_mem) {
        chosen = std::move(mem_back_);
        mem_back_ = mem_range_.next_back();
      } else {
        chosen = std::exchange(tables_back_, std::nullopt);
      }
      if (skip_empty_ && chosen->second.empty()) continue;
      return chosen;
    }
  }

  std::optional<VornError> error() const override { return tables_.error(); }

 private:
  static std::vector<SsTableIter> make_iters(const std::vector<std::shared_ptr<SsTable>>& tables, const Bound& start,
                                             const Bound& end) {
    std::vector<SsTableIter> iters;
    iters.reserve(tables.size());
    // The tables are stored oldest first, so walking them in reverse gives TableMerge its
    // newest-first order.
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) iters.emplace_back(*it, start, end);
    return iters;
  }

  TableMerge tables_;
  MemRange mem_range_;
  std::optional<KvPair> mem_front_, tables_front_, mem_back_, tables_back_;
  bool skip_empty_;
};

// Stops at the largest size instead of wrapping, so a huge sum cannot turn into a tiny
// reservation.
std::size_t saturating_size_add(std::size_t a, std::size_t b) {
  return a > std::numeric_limits<std::size_t>::max() - b ? std::numeric_limits<std::size_t>::max() : a + b;
}

}  // namespace

std::string MemKvStore::debug_text() const {
  std::string mem = "{";
  bool first = true;
  for (const auto& [k, v] : mem_) {
    mem += fmt::format("{}{:02x}: {} bytes", first ? "" : ", ", fmt::join(k.span(), ""), v.size);
    first = false;
  }
  mem += "}";
  std::string tables = "[";
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    tables += fmt::format("{}SsTable {{ bytes: {}, blocks: {} }}", i ? ", " : "", tables_[i]->data().size(),
                          tables_[i]->block_count());
  }
  tables += "]";
  return fmt::format(
      "MemKvStore {{ mem_table: {}, ss_table: {}, block_size: {}, compression_type: {}, should_encode_none: {} }}", mem,
      tables, block_size_, compression_ == CompressionType::LZ4 ? "LZ4" : "None", should_encode_none_);
}

Result<std::optional<Bytes>> MemKvStore::get(ByteSpan key) const { return get_reading(key, nullptr); }

Result<std::optional<Bytes>> MemKvStore::get(ByteSpan key, LargeValueReader& reader) const {
  return get_reading(key, &reader);
}

Result<std::optional<Bytes>> MemKvStore::get_reading(ByteSpan key, LargeValueReader* reader) const {
  // A tombstone in memory answers the lookup as absent at once; going on to the tables would bring
  // the removed value back.
  if (auto it = mem_.find(key); it != mem_.end()) {
    return it->second.empty() ? std::optional<Bytes>() : std::optional<Bytes>(mem_.share(it->second));
  }
  for (auto t = tables_.rbegin(); t != tables_.rend(); ++t) {
    auto v = reader ? (*t)->get(key, *reader) : (*t)->get(key);
    // An undecodable newer table ends the lookup, since falling through to an older one could
    // return a stale value.
    if (!v) return std::unexpected(v.error());
    if (*v) return v->value().empty() ? std::optional<Bytes>() : *v;
  }
  return std::optional<Bytes>();
}

void MemKvStore::set(ByteSpan key, Bytes value) {
  // An empty key is ignored without notice. An empty value is stored like any other and thereby
  // removes the key.
  if (key.empty()) return;
  mem_.set(key, std::move(value));
}

// No expected value means the key must be absent, so this also serves as insert-if-missing. A
// failed read is returned before anything is written.
Result<bool> MemKvStore::compare_and_swap(ByteSpan key, const std::optional<Bytes>& expected, Bytes value) {
  if (key.empty()) return false;
  auto current = get(key);
  if (!current) return std::unexpected(current.error());
  // `get` never yields an empty value, so an empty expected value never matches.
  const bool matches = *current ? expected && compare_bytes(**current, *expected) == 0 : !expected;
  if (!matches) return false;
  set(key, std::move(value));
  return true;
}

Result<std::optional<Bytes>> MemKvStore::remove(ByteSpan key) {
  auto old = get(key);
  if (!old) return old;
  // The tombstone is written even when the key was not found, so removing unknown keys still adds
  // memory entries.
  if (!key.empty()) set(key, Bytes());
  return old;
}

Result<bool> MemKvStore::contains_key(ByteSpan key) const {
  if (key.empty()) return false;
  auto v = get(key);
  if (!v) return std::unexpected(v.error());
  return v->has_value();
}

std::unique_ptr<KvIterator> MemKvStore::scan(const Bound& start, const Bound& end) const {
  return std::make_unique<StoreScan>(mem_, tables_, start, end, true);
}

// Counts by walking the whole store, because overwritten keys and tombstones make the layers' own
// counts too high.
Result<std::size_t> MemKvStore::len() const {
  StoreScan scan(mem_, tables_, Bound::unbounded(), Bound::unbounded(), true);
  std::size_t n = 0;
  while (scan.next()) ++n;
  if (auto e = scan.error()) return fail(*e);
  return n;
}

// Costs the full walk of len(), and an error late in that walk is returned even if entries were
// already counted.
Result<bool> MemKvStore::is_empty() const {
  auto n = len();
  if (!n) return std::unexpected(n.error());
  return *n == 0;
}

// Sums what the layers hold, so replaced values and tombstones count too; it is not the size of
// the live data.
std::size_t MemKvStore::size() const {
  std::size_t total = 0;
  total += mem_.bytes();
  for (const auto& t : tables_) total += t->data().size();
  return total;
}

Result<Bytes> MemKvStore::export_all() {
  // With nothing in memory and one table, that table's bytes already are the export and are
  // returned unchanged.
  if (mem_.empty() && tables_.size() == 1) return tables_.front()->data();
  return export_merged(tables_.size() == 1);
}

// With encoded_blocks there must be exactly one table, whose blocks are carried over whole where
// no memory entry falls among them. Each error return comes before the store is touched.
Result<Bytes> MemKvStore::export_merged(bool encoded_blocks) {
  SsTableBuilder builder(block_size_, compression_, should_encode_none_);
  if (encoded_blocks) {
    LogSpan span("export_with_encoded_block");
    const auto& table = tables_.front();
    std::size_t mem_bytes = 0;
    for (const auto& [k, v] : mem_) mem_bytes = saturating_size_add(mem_bytes, saturating_size_add(k.size + v.size, 8));
    const std::size_t t = table->data().size();
    // The allowance for memory entries is capped at a quarter of the table or one block, whichever
    // is larger. For a table of 1,000,000 bytes, 4,096-byte blocks and 600,000 bytes in memory, it
    // reserves 1,000,000 + 250,000 + 4,096 = 1,254,096.
    builder.reserve(std::max<std::size_t>(
        5, saturating_size_add(saturating_size_add(t, std::min(std::max(t / 4, block_size_), mem_bytes)), block_size_)));
    // Blocks are taken by index so that a block is decoded only when it is kept: a large block
    // holds one value under the key in the index, and when the memory table replaces that key
    // the old value is passed over unread.
    const std::vector<BlockMeta>& meta = table->meta();
    // Two cursors, b over blocks and m over memory entries, advance in key order, and each round
    // moves at least one. The order of the tests matters: past the next one, m is at its end or
    // not below the block's first key.
    std::size_t b = 0;
    auto m = mem_.begin();
    for (;;) {
      if (b == meta.size()) {
        for (; m != mem_.end(); ++m) builder.add(m->first.span(), m->second.span());
        break;
      }
      const BlockMeta& bm = meta[b];
      if (m != mem_.end() && compare_bytes(bm.first_key, m->first.span()) > 0) {
        builder.add(m->first.span(), m->second.span());
        ++m;
        continue;
      }
      if (m != mem_.end() && bm.is_large && compare_bytes(bm.first_key, m->first.span()) == 0) {
        builder.add_replacing(m->first.span(), m->second.span(), *table, b);
        ++m;
        ++b;
        continue;
      }
      // A large block wholly before the next memory entry is carried from its stored bytes
      // when its size shows it would be kept whole: an untouched history block is not
      // decompressed only to be copied.
      if (bm.is_large && (m == mem_.end() || compare_bytes(bm.first_key, m->first.span()) < 0)) {
        auto carried = builder.add_stored_large(*table, b);
        if (!carried) return std::unexpected(carried.error());
        // False means the builder did not take the stored bytes, so the block is decoded below
        // like a normal one.
        if (*carried) {
          ++b;
          continue;
        }
      }
      auto block = table->read_block(b);
      if (!block) return std::unexpected(block.error());
      if (m == mem_.end() || compare_bytes((*block)->last_key(), m->first.span()) < 0) {
        builder.add_block(*block);
        ++b;
        continue;
      }
      // Interleaves a block with the memory entries inside its key range. Block keys b, d, f and
      // memory keys c, d, g give b, c, memory's d, f; g stays for the next round, as it may belong
      // to a later block.
      for (BlockIter it(*block); it.front_valid(); it.advance_front()) {
        while (m != mem_.end() && it.compare_front(m->first.span()) > 0) {
          builder.add(m->first.span(), m->second.span());
          ++m;
        }
        if (m != mem_.end() && it.compare_front(m->first.span()) == 0) {
          builder.add(m->first.span(), m->second.span());
          ++m;
        } else {
          builder.add(it.front_key(), it.front_value());
        }
      }
      ++b;
    }
  } else {
    // Reached with no table or with several, where whole blocks are not carried over.
    if (tables_.empty()) {
      // The memory table alone is already the merged order. Its entries with their headers,
      // block trailers and index bound the table, so the output grows at most once.
      builder.reserve(saturating_size_add(saturating_size_add(mem_.bytes(), saturating_size_add(8 * mem_.size(), 5)), block_size_));
      for (const auto& [k, v] : mem_) builder.add(k.span(), v.span());
    } else {
      // Tombstones are kept in this walk, unlike in scan(), so the builder receives them.
      StoreScan scan(mem_, tables_, Bound::unbounded(), Bound::unbounded(), false);
      while (auto p = scan.next()) builder.add(p->first, p->second);
      if (auto e = scan.error()) return fail(*e);
    }
  }
  // An empty result leaves memory and tables as they are, and import_table() accepts such empty
  // bytes as nothing to add.
  if (builder.holds_nothing()) return Bytes();
  auto table = builder.build();
  // The new table already contains the memory entries, so a second export without writes in
  // between returns these same bytes directly.
  mem_.clear();
  tables_.assign(1, table);
  return table->data();
}

std::expected<void, std::string> MemKvStore::import_table(Bytes bytes, bool check_checksums,
                                                         const TableBlockSums* known) {
  if (bytes.empty()) return {};
  // When sums are supplied they select the import, and check_checksums is not consulted.
  auto table = known ? SsTable::import(std::move(bytes), *known) : SsTable::import(std::move(bytes), false, check_checksums);
  if (!table) return std::unexpected(table.error().to_string());
  // The last position makes this the newest table, yet entries already in memory still hide its
  // values for the same keys.
  tables_.push_back(std::move(*table));
  return {};
}

std::expected<void, std::string> MemKvStore::import_all(Bytes bytes) { return import_table(std::move(bytes), true, nullptr); }
std::expected<void, std::string> MemKvStore::import_all(Bytes bytes, const TableBlockSums& known) {
  return import_table(std::move(bytes), true, &known);
}
std::expected<void, std::string> MemKvStore::import_all_unchecked(Bytes bytes) {
  return import_table(std::move(bytes), false, nullptr);
}

std::unique_ptr<KvStore> MemKvStore::clone_store() const {
  auto copy = std::make_unique<MemKvStore>(block_size_, compression_, should_encode_none_);
  copy->mem_ = MemTable(mem_);
  copy->tables_.reserve(tables_.size());
  // A table's position is its age, so the clones must be added in the same order.
  for (const auto& t : tables_) copy->tables_.push_back(t->clone());
  return copy;
}

}  // namespace vorn
