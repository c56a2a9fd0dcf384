// The read side's dispatcher: one Query in, one QueryAnswer out, inside the caller's read
// transaction on the reader connection, from rows loaded fresh or handed out by the read cache,
// with what the caller may not see left out and counted as held back.
//
// The caller holds the reader connection's mutex, has begun the read transaction and, when it
// passes the cache, holds the cache's mutex (tool_host.h does all three).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/query.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/read/read_lookups.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

inline constexpr uint32_t kDefaultPageSize = 50;
inline constexpr uint32_t kMaxPageSize = 500;

Result<QueryAnswer> run_query(Connection& conn, const Actor& caller, const Query& query, ReadCache* cache);

// Whether the rules for AI apply to reads for this caller on this thread: its kind, or an
// automation the person did not make running here. Such readers never share remembered answers.
bool reads_for_ai(const Actor& caller);
// Whether the privacy gate decides entry by entry what this caller reads: it reads for an AI
// (reads_for_ai), or its browser has not been unlocked.
bool reads_through_gate(const Actor& caller);

// The query's clock: `now_ms` and the named zone, else the system's zone, else UTC.
pure::TimeContext make_clock(int64_t now_ms, const std::optional<std::string>& zone_name);

// Rows of a set of collections: from the cache (with its memo) when one is given and the caller
// may be handed it, else loaded for the caller.
struct ScopedRows {
  ReadRows* rows = nullptr;
  Memo* memo = nullptr;
  // Fresh rows, dropped with the query. On the heap, so that `rows` still points at them after
  // the ScopedRows is moved (into a Result, out of the function).
  std::unique_ptr<ReadRows> owned;
};
// `frame`, when given, holds the tables load_row_frame reads and no entry: fresh rows are loaded
// into it (moved out of it) rather than from the start.
Result<ScopedRows> rows_for_collections(Connection& conn, const std::vector<std::string>& collection_ids,
                                        bool with_documents, const Actor& caller, ReadCache* cache,
                                        ReadRows* frame = nullptr);
// rows_for_collections once may_hand_out_cache has answered: `cache` is the cache whose copy the
// caller may be handed, or null for rows loaded for the caller.
// `log_seq`, when given, is the log's highest seq read in this transaction (fill_read_cache).
Result<ScopedRows> rows_handed_out_or_fresh(Connection& conn, const std::vector<std::string>& collection_ids,
                                            bool with_documents, const Actor& caller, ReadCache* cache,
                                            ReadRows* frame = nullptr, std::optional<int64_t> log_seq = std::nullopt);
// Whether the caller may be handed the cache's copies: there is a cache, and the caller does not
// act for an AI while some property is closed to AI (its rows are then loaded redacted).
Result<bool> may_hand_out_cache(Connection& conn, const Actor& caller, const ReadCache* cache);

struct Gathered {
  std::vector<const LoadedEntry*> entries;  // no defined order
  uint32_t held_back = 0;
};
// The loaded entries of the collections, the Trash left out unless asked for, and for a restricted
// caller only those the privacy gate allows.
Gathered gather_entries(const ReadRows& rows, const Actor& caller, const std::vector<std::string>& collection_ids,
                        bool include_trashed);

// The entries query's base order: start date newest first, then creation newest first, then id.
void sort_entries_by_date(std::vector<const LoadedEntry*>& entries);

// A cursor is an offset this engine wrote: unsigned decimal digits, at most one leading "+".
Result<uint64_t> parse_cursor(std::string_view cursor);

}  // namespace tw::core
