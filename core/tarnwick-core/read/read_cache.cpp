// The read cache's fill: find or load the copy for a key, bring it up to date with the log,
// evict beyond the limits, and record who reads it.
#include "core/tarnwick-core/read/read_cache.h"

#include <algorithm>

#include "core/tarnwick-core/read/cache_refresh.h"
#include "core/tarnwick-core/storage/log_seq.h"

namespace tw::core {
namespace {

// Copies are loaded as the person sees the data; each hand-out applies its reader's rules.
Actor cache_loader() { return Actor::make(schema::ActorKind::User, "cache", ""); }

Result<ReadRows> load_copy(Connection& conn, const std::vector<std::string>& key) {
  return load_read_rows(conn, RowSelection::collections(key), true, cache_loader());
}

// Whether more lines may lie between the copy's seq and the log's than a load of the copy would
// read rows: its entries, and a margin for the tables every load reads whole. Seqs are counted,
// not lines, so that nothing is read to decide; a copy ahead of the log is loaded again anyway.
bool lines_outgrow_copy(const CachedRows& copy, int64_t log_seq) {
  const auto behind = static_cast<uint64_t>(log_seq - copy.seq);
  return behind > kRefreshLineMargin + copy.rows.entries.size();
}

void evict(ReadCache& cache, uint64_t in_use) {
  auto total = [&] {
    size_t n = 0;
    for (const auto& c : cache.copies) n += c->rows.entries.size();
    return n;
  };
  while (cache.copies.size() > kMaxCachedCopies || total() > kMaxCachedEntries) {
    auto victim = cache.copies.end();
    for (auto it = cache.copies.begin(); it != cache.copies.end(); ++it) {
      if ((*it)->last_use == in_use) continue;
      if (victim == cache.copies.end() || (*it)->last_use < (*victim)->last_use) victim = it;
    }
    if (victim == cache.copies.end()) return;
    cache.copies.erase(victim);
  }
}

}  // namespace

const std::any* Memo::find(std::string_view key) const {
  for (const Record& r : records_) {
    if (r.key == key) return &r.value;
  }
  return nullptr;
}

void Memo::put(std::string key, std::any value, Patch patch) {
  for (Record& r : records_) {
    if (r.key == key) {
      r.value = std::move(value);
      r.patch = patch;
      return;
    }
  }
  if (records_.size() >= kMaxMemoRecords) records_.erase(records_.begin());
  records_.push_back(Record{std::move(key), std::move(value), patch});
}

void Memo::carry_over(const ReadRows& rows, const RowsChanged& changed) {
  std::erase_if(records_, [&](Record& r) { return r.patch == nullptr || !r.patch(r.value, rows, changed); });
  // A layout points into the rows' columns, which a refresh lays out again.
  layouts_.clear();
  work_.clear();
}

std::shared_ptr<void>& Memo::work(std::string_view key) {
  for (auto& [k, slot] : work_) {
    if (k == key) return slot;
  }
  return work_.emplace_back(std::string(key), nullptr).second;
}

std::shared_ptr<const void> Memo::find_layout(std::string_view key) const {
  for (const auto& [k, layout] : layouts_) {
    if (k == key) return layout;
  }
  return nullptr;
}

void Memo::put_layout(std::string key, std::shared_ptr<const void> layout) {
  for (auto& [k, kept] : layouts_) {
    if (k == key) {
      kept = std::move(layout);
      return;
    }
  }
  if (layouts_.size() >= kMaxMemoLayouts) layouts_.erase(layouts_.begin());
  layouts_.emplace_back(std::move(key), std::move(layout));
}

std::vector<std::string> cache_key_of(std::span<const std::string> collection_ids) {
  std::vector<std::string> key(collection_ids.begin(), collection_ids.end());
  std::sort(key.begin(), key.end());
  key.erase(std::unique(key.begin(), key.end()), key.end());
  return key;
}

std::vector<std::string> serving_key(const ReadCache& cache, std::span<const std::string> collection_ids,
                                     std::optional<int64_t> log_seq) {
  std::vector<std::string> key = cache_key_of(collection_ids);
  if (key.empty()) return key;
  const CachedRows* best = nullptr;
  for (const auto& c : cache.copies) {
    if (c->key == key) return key;
    if (best != nullptr && c->rows.entries.size() >= best->rows.entries.size()) continue;
    // A larger copy that would be loaded again costs what its other collections hold.
    if (log_seq && lines_outgrow_copy(*c, *log_seq)) continue;
    if (std::includes(c->key.begin(), c->key.end(), key.begin(), key.end())) best = c.get();
  }
  return best != nullptr ? best->key : key;
}

bool holds_copy_for(const ReadCache& cache, std::span<const std::string> collection_ids,
                    std::optional<int64_t> log_seq) {
  const std::vector<std::string> key = serving_key(cache, collection_ids, log_seq);
  return std::any_of(cache.copies.begin(), cache.copies.end(),
                     [&](const std::unique_ptr<CachedRows>& c) { return c->key == key; });
}

Result<CacheHandout> fill_read_cache(ReadCache& cache, Connection& conn, std::span<const std::string> collection_ids,
                                     const Actor& caller, std::optional<int64_t> log_seq) {
  std::vector<std::string> key = cache_key_of(collection_ids);
  Result<int64_t> seq = log_seq ? Result<int64_t>(*log_seq) : max_log_seq(conn);
  if (!seq) return std::unexpected(std::move(seq.error()));
  const uint64_t use = ++cache.uses;

  auto found = std::find_if(cache.copies.begin(), cache.copies.end(),
                            [&](const std::unique_ptr<CachedRows>& c) { return c->key == key; });
  CachedRows* copy = nullptr;
  if (found == cache.copies.end()) {
    auto rows = load_copy(conn, key);
    if (!rows) return std::unexpected(std::move(rows.error()));
    auto made = std::make_unique<CachedRows>();
    made->key = std::move(key);
    made->rows = std::move(*rows);
    made->seq = *seq;
    copy = made.get();
    cache.copies.push_back(std::move(made));
  } else {
    copy = found->get();
    if (copy->seq != *seq) {
      // A copy far behind the log is loaded again rather than patched: reading the lines costs
      // as much as the writes made since, anywhere in the account, where a load costs what its
      // own collections hold.
      bool reload = lines_outgrow_copy(*copy, *seq);
      RowsChanged changed;
      if (!reload) {
        auto refreshed = refresh_from_log(*copy, conn, *seq, &changed);
        if (!refreshed) {
          // A refresh cut short leaves the copy part patched, and what it already took in would
          // not be listed again: the copy goes, and the next fill loads it afresh.
          cache.copies.erase(found);
          return std::unexpected(std::move(refreshed.error()));
        }
        reload = *refreshed == RefreshOutcome::GaveUp;
      }
      if (reload) {
        copy->memo.clear();
        auto rows = load_copy(conn, copy->key);
        if (!rows) {
          cache.copies.erase(found);
          return std::unexpected(std::move(rows.error()));
        }
        copy->rows = std::move(*rows);
        copy->seq = *seq;
      } else {
        copy->memo.carry_over(copy->rows, changed);
      }
    }
  }
  copy->last_use = use;
  evict(cache, use);

  ReadRows& rows = copy->rows;
  rows.global_scope.reset();
  rows.reader = reader_for(caller);
  rows.ai = ai_flag_for(caller);
  return CacheHandout{rows, copy->memo};
}

}  // namespace tw::core
