// The engine's read cache: loaded copies of the rows of sets of collections, kept between
// queries. A copy is good while the log's highest seq has not moved; a stale copy is patched from
// the new log lines (cache_refresh.h) or, when it is further behind than it is large, loaded
// again; beyond 12 copies or 120,000 loaded entries the least recently used copies go, never the
// one being handed out.
//
// Copies hold the rows as the person sees them, unredacted. Each hand-out records the reader on
// the copy, and whoever reads the rows applies that reader's privacy rules; an AI caller must not
// be handed a copy while any property is closed to AI (the query engine loads fresh rows then).
//
// Locking: the cache's mutex is taken only while the reader connection's mutex is held and its
// read transaction is open, so the seq read, the rows loaded and the log lines read all belong to
// one snapshot. Nothing here takes a lock; the caller holds `mu`.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/kept_values.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr size_t kMaxCachedCopies = 12;
inline constexpr size_t kMaxCachedEntries = 120000;
inline constexpr size_t kMaxMemoRecords = 8;
inline constexpr size_t kMaxMemoLayouts = 32;
// A stale copy is patched from the log while at most this many lines more than it holds entries
// lie between its seq and the log's; further behind, it is loaded again.
inline constexpr size_t kRefreshLineMargin = 256;

// What a refresh from the log did to a copy's rows: each entry row it put in, replaced or took
// out, with the row the copy held before (absent when it held none), and whether the collection,
// property or tag rows were read again (which replaces every row of that table, so pointers into
// it no longer hold). Values, members and documents are not listed.
struct RowsChanged {
  IdMap<std::optional<EntryRow>> entries_before;
  bool collections = false;
  bool properties = false;
  bool tags = false;
};

// Answers and id lists the query engine computed from one copy, by its own keys. Emptied
// whenever the copy is brought up to date, except the records put with a patch, which follow a
// refresh of the copy instead of being worked out again.
class Memo {
 public:
  // Brings a record made from the rows before a refresh up to date with them; false drops it.
  using Patch = bool (*)(std::any& value, const ReadRows& rows, const RowsChanged& changed);

  // The value put under `key`, or null.
  const std::any* find(std::string_view key) const;
  // Puts a value, replacing one of the same key; the oldest record goes when 8 are held.
  void put(std::string key, std::any value, Patch patch = nullptr);
  void clear() {
    records_.clear();
    layouts_.clear();
    work_.clear();
  }
  // After the copy was refreshed: records with a patch are patched, the others go, and so does
  // every layout.
  void carry_over(const ReadRows& rows, const RowsChanged& changed);
  size_t size() const { return records_.size(); }

  // Layouts are what the queries lay out from the rows themselves rather than answers of one
  // query (the number columns): shared by every caller, kept apart from the answers so that a
  // run of answers never pushes them out, at most kMaxMemoLayouts of them (the oldest goes).
  // They go whenever the copy is brought up to date.
  std::shared_ptr<const void> find_layout(std::string_view key) const;
  void put_layout(std::string key, std::shared_ptr<const void> layout);
  // Drops every layout: they point into the rows, so whatever changes the rows in place without a
  // refresh must drop them too.
  void forget_layouts() {
    layouts_.clear();
    work_.clear();
  }

  // Work that the queries add to as they read the rows (the read-outs of entries), under a key
  // of their own: the slot is empty until a query fills it. Like the layouts it points into the
  // rows and is shared by every caller, so it goes whenever the copy is brought up to date.
  std::shared_ptr<void>& work(std::string_view key);

 private:
  struct Record {
    std::string key;
    std::any value;
    Patch patch = nullptr;
  };
  std::vector<Record> records_;
  std::vector<std::pair<std::string, std::shared_ptr<const void>>> layouts_;
  std::vector<std::pair<std::string, std::shared_ptr<void>>> work_;
};

struct CachedRows {
  std::vector<std::string> key;  // sorted collection ids, no repeats
  ReadRows rows;
  Memo memo;
  int64_t seq = 0;  // the highest log seq whose changes the copy holds
  uint64_t last_use = 0;
};

struct ReadCache {
  std::mutex mu;
  std::vector<std::unique_ptr<CachedRows>> copies;  // in the order they were made
  uint64_t uses = 0;
  // What callers worked out from answers, with the stamps they hold under.
  KeptValues kept;
  // What the entries query works out before it pages (its scope, its counts), kept the same way
  // but apart, so that a run of pages never pushes out what the callers keep.
  KeptValues entries_kept;
};

// What a fill hands out: borrowed from the cache while its mutex is held.
struct CacheHandout {
  ReadRows& rows;
  Memo& memo;
};

// The cache key of a list of collection ids: sorted byte-wise, repeats dropped.
std::vector<std::string> cache_key_of(std::span<const std::string> collection_ids);

// The key a query for these collections fills the cache with. A copy holds each of its
// collections' entries in full, with everything around them their read-outs, filters and
// formulas need, whichever other collections it was loaded with; so when the cache holds no copy
// of exactly these ids, the copy with the fewest entries whose key holds all of them serves (the
// first in the list on a tie). Otherwise, and always for an empty list, the ids' own key.
// A query over a few collections of an account whose every collection is already loaded then
// needs no copy of its own (the catalogue of every tool call loads them all), so a call over
// more collections than the cache keeps copies does not evict what the next call needs.
// With `log_seq` (the log's highest seq in the caller's read transaction), a larger copy that
// fill_read_cache would load again, being further behind the log than it is large, does not
// serve: the ids' own copy costs only what their collections hold.
std::vector<std::string> serving_key(const ReadCache& cache, std::span<const std::string> collection_ids,
                                     std::optional<int64_t> log_seq = std::nullopt);

// Whether a copy that serves these collections (serving_key) is in the cache, fresh or stale.
bool holds_copy_for(const ReadCache& cache, std::span<const std::string> collection_ids,
                    std::optional<int64_t> log_seq = std::nullopt);

// The copy for a set of collections, up to date with the log as `conn` sees it, recorded as
// read by `caller`. `conn` is the reader connection inside its read transaction; the caller
// holds `cache.mu`. `log_seq`, when given, is the log's highest seq already read in this same
// transaction (max_log_seq), which is then not read again.
Result<CacheHandout> fill_read_cache(ReadCache& cache, Connection& conn, std::span<const std::string> collection_ids,
                                     const Actor& caller, std::optional<int64_t> log_seq = std::nullopt);

}  // namespace tw::core
