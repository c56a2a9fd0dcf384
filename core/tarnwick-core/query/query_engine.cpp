// The query dispatcher and the plain-read variants: collections, entries with paging, entry,
// backlinks, trash and settings.
#include "core/tarnwick-core/query/query_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <chrono>
#include <limits>
#include <unordered_map>

#include "core/core-pure/view_filters.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/core-pure/view_sort.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/platform/clock.h"
#include "core/schema/settings/setting_keys.h"
#include "core/tarnwick-core/cases/entry_create_defaults.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/aggregate_property.h"
#include "core/tarnwick-core/query/collection_names.h"
#include "core/tarnwick-core/query/collections_outline.h"
#include "core/tarnwick-core/query/entries_order.h"
#include "core/tarnwick-core/query/entries_page.h"
#include "core/tarnwick-core/query/entry_neighbourhood.h"
#include "core/tarnwick-core/read/entry_tally.h"
#include "core/tarnwick-core/privacy/ai_setup.h"
#include "core/tarnwick-core/query/history_filter.h"
#include "core/tarnwick-core/query/number_columns.h"
#include "core/tarnwick-core/query/query_cache_key.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/read/entry_readout.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/read/trash_listing.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/closed_properties.h"

namespace tw::core {
namespace {

constexpr uint32_t kDefaultTrashLimit = 100;
constexpr uint32_t kDefaultTreeDepth = 2;
constexpr uint32_t kDefaultLogLimit = 50;
constexpr uint32_t kMaxLogLimit = 1000;
constexpr uint32_t kDefaultContextTokens = 4000;
constexpr size_t kLongFieldBytes = 80;
constexpr uint32_t kMaxTreeDepth = 10;
constexpr std::string_view kBadCursor = "The cursor is not one this engine made.";
constexpr std::string_view kBadCursorFix = "Pass nextCursor from the previous page, or leave cursor out.";

// What the entries query remembers of a list: that a plain list was asked once, or its ids.
struct SeenOnce {};
struct EntryIdList {
  std::vector<std::string> ids;
  uint32_t held_back = 0;
};

// Drops the entries the query's filter leaves out, keeping the others in order.
void keep_matching(const pure::Filter& filter, const ReadRows& rows, const pure::TimeContext& clock,
                   std::vector<const LoadedEntry*>& list) {
  pure::PreparedFilter prepared(filter, rows, clock);
  const std::vector<const pure::ReadEntry*> entries(list.begin(), list.end());
  const std::vector<char> passes = prepared.matches_each(entries);
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (passes[i] != 0) list[kept++] = list[i];
  }
  list.resize(kept);
}

// Visits each loaded entry of the collections with its collection, the Trash left out unless
// `include_trashed`; no reader's rules applied.
template <class Visit>
void for_each_scope_entry(const ReadRows& rows, const std::vector<std::string>& collection_ids, bool include_trashed,
                          Visit&& visit) {
  IdMap<const CollectionRow*> wanted;
  for (const std::string& id : collection_ids) {
    if (const CollectionRow* c = collection_of(rows, id)) wanted.emplace(id, c);
  }
  const auto gather = [&](const LoadedEntry& e) {
    auto c = wanted.find(e.stored.collection_id);
    if (c == wanted.end()) return;
    if (!include_trashed && (e.stored.deleted_at || c->second->deleted_at)) return;
    visit(e, *c->second);
  };
  if (rows.has_columns()) {
    // In column order, collection by collection: the views then read the columns, and the
    // entries come in the order they lie in memory.
    IdSet done;
    for (const std::string& id : collection_ids) {
      const pure::EntryColumns* columns = rows.entry_columns(id);
      if (columns == nullptr || !done.insert(id).second) continue;
      for (const pure::ReadEntry* e : columns->entries()) gather(*static_cast<const LoadedEntry*>(e));
    }
  } else {
    for (const auto& [id, e] : rows.entries) gather(e);
  }
}

struct QueryRun {
  Connection& conn;
  const Actor& caller;
  ReadCache* cache;
  int64_t now_ms;
  // The stamp of this read (kept_values.h), once read: the transaction's snapshot and the
  // caller do not change while the query runs.
  std::optional<ReadStamp> stamp = std::nullopt;
};

Result<const ReadStamp*> run_stamp(QueryRun& run) {
  if (!run.stamp) {
    auto read = read_stamp(run.conn, run.caller);
    if (!read) return std::unexpected(std::move(read.error()));
    run.stamp = std::move(*read);
  }
  return &*run.stamp;
}

pure::Filter pure_filter_of(const Filter& f) {
  pure::Filter out;
  out.field = f.field;
  out.op = f.op;
  out.value = f.value;
  for (const Filter& r : f.rules) out.rules.push_back(pure_filter_of(r));
  return out;
}

pure::Sort pure_sort_of(const Sort& s) { return pure::Sort{s.field, s.dir}; }

// The first three parts of a memo key; the query's own part follows.
std::string memo_key_head(const Actor& caller, int64_t now_ms) { return cache_key_head(caller, now_ms); }

Result<ReadRows> load_rows(Connection& conn, const RowSelection& selection, bool with_documents,
                           const Actor& caller) {
  return load_read_rows(conn, selection, with_documents, caller);
}

Result<const CollectionRow*> loaded_collection(const ReadRows& rows, std::string_view id) {
  const CollectionRow* c = collection_of(rows, id);
  if (c == nullptr) return fail(EngineError::not_found("collection", id));
  return c;
}

// The scope's collection row was read with the scope, in the same read transaction.
Result<void> check_scope_collection(const Actor& caller, const CollectionScope& scope) {
  if (scope.global || !scope.collection) return {};
  return check_collection_access(caller, *scope.collection);
}

// The fields of a global collection, as the formulas find them in the rows.
GlobalScope global_scope_of(const GlobalCollectionRow& global) {
  GlobalScope scope;
  for (const GlobalField& f : global.settings.fields) scope.fields.push_back(ScopeField{f.id, f.properties});
  return scope;
}

// What the read-outs of a cached copy's entries are kept under, among its memo's work.
constexpr std::string_view kKeptReadoutsKey = "entry read-outs";

// What the entries query works out before it reads any rows, kept beside the cache for as long
// as the same read would give it again (kept_values.h): the scopes of the collection ids asked
// so far, and whether the caller may be handed the cache's copies.
constexpr std::string_view kEntriesGroundKind = "entries query ground";
struct EntriesGround {
  std::vector<std::pair<std::string, CollectionScope>> scopes;
  bool may_hand_out = false;
};

// The collections whose filtered or sorted listing was cut in SQL under one stamp (kept_values.h).
// A listing asked again while the data stays as it was is answered from a copy of the collection,
// which later listings then read without SQL: one question costs its page, and a run of
// questions the copy once.
constexpr std::string_view kOrderedAskedKind = "entries listed in SQL";
struct OrderedAsked {
  std::vector<std::string> collections;
};

struct ScopeAndCache {
  CollectionScope scope;
  bool may_hand_out = false;
  std::optional<int64_t> log_seq;  // read in this transaction, when the stamp was
};

// Whether no filtered or sorted listing of `collection` was cut in SQL under this read's stamp;
// notes that one is.
Result<bool> first_listing_in_sql(QueryRun& run, std::string_view collection) {
  if (run.cache == nullptr) return true;
  auto stamp = run_stamp(run);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  auto kept = std::static_pointer_cast<const OrderedAsked>(run.cache->entries_kept.find(kOrderedAskedKind, **stamp));
  if (kept && std::find(kept->collections.begin(), kept->collections.end(), collection) != kept->collections.end())
    return false;
  auto made = std::make_shared<OrderedAsked>();
  if (kept && kept->collections.size() < 16) made->collections = kept->collections;
  made->collections.emplace_back(collection);
  run.cache->entries_kept.put(std::string(kOrderedAskedKind), **stamp, std::move(made));
  return true;
}

// The scope of the entries query's collection id and whether the cache may serve the caller:
// from the kept ground when the stamp of this read equals its own, else read and kept.
Result<ScopeAndCache> entries_ground(QueryRun& run, std::string_view collection) {
  ScopeAndCache out;
  const ReadStamp* stamp = nullptr;
  std::shared_ptr<const EntriesGround> kept;
  if (run.cache != nullptr) {
    auto read = run_stamp(run);
    if (!read) return std::unexpected(std::move(read.error()));
    stamp = *read;
    out.log_seq = stamp->log_seq;
    kept = std::static_pointer_cast<const EntriesGround>(run.cache->entries_kept.find(kEntriesGroundKind, *stamp));
    if (kept) {
      for (const auto& [id, scope] : kept->scopes) {
        if (id == collection) {
          out.scope = scope;
          out.may_hand_out = kept->may_hand_out;
          return out;
        }
      }
    }
  }
  auto scope = collection_scope(run.conn, collection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  out.scope = std::move(*scope);
  if (kept) {
    out.may_hand_out = kept->may_hand_out;
  } else {
    auto may = may_hand_out_cache(run.conn, run.caller, run.cache);
    if (!may) return std::unexpected(std::move(may.error()));
    out.may_hand_out = *may;
  }
  if (stamp) {
    auto made = std::make_shared<EntriesGround>();
    if (kept) made->scopes = kept->scopes;
    // A few ids are enough for the steady state; a long run of other ids starts the list again.
    if (made->scopes.size() >= 16) made->scopes.clear();
    made->scopes.emplace_back(std::string(collection), out.scope);
    made->may_hand_out = out.may_hand_out;
    run.cache->entries_kept.put(std::string(kEntriesGroundKind), *stamp, std::move(made));
  }
  return out;
}

// What the kept account tally is kept under.
constexpr std::string_view kAccountTallyKind = "account entry tally";

// The account's entry tally as the caller counts (the Trash left out): the collections query and
// a plain page that follows it in the same state of the data share one, kept beside the cache.
Result<std::shared_ptr<const EntryTally>> account_tally(QueryRun& run) {
  const TallyRequest request{.collection_ids = std::nullopt,
                             .include_trashed = false,
                             .own_choice = reader_for(run.caller).has_value()};
  std::optional<ReadStamp> stamp;
  if (run.cache != nullptr) {
    auto read = run_stamp(run);
    if (!read) return std::unexpected(std::move(read.error()));
    stamp = **read;
    if (KeptValue found = run.cache->kept.find(kAccountTallyKind, *stamp))
      return std::static_pointer_cast<const EntryTally>(std::move(found));
  }
  auto counted = tally_entries(run.conn, request);
  if (!counted) return std::unexpected(std::move(counted.error()));
  auto made = std::make_shared<const EntryTally>(std::move(*counted));
  if (stamp) run.cache->kept.put(std::string(kAccountTallyKind), std::move(*stamp), made);
  return made;
}

// The account's tally when one is kept for this read, else null: a page then counts only its own
// collections rather than the whole account.
Result<std::shared_ptr<const EntryTally>> kept_account_tally(QueryRun& run) {
  if (run.cache == nullptr) return nullptr;
  auto stamp = run_stamp(run);
  if (!stamp) return std::unexpected(std::move(stamp.error()));
  return std::static_pointer_cast<const EntryTally>(run.cache->kept.find(kAccountTallyKind, **stamp));
}

Result<QueryAnswer> answer(QueryRun& run, const CollectionsQuery& q) {
  // Every tool call starts with this query (the catalogue of names), so it loads no entry: the
  // structure is three small tables, and the counts, when asked for, come from the entry tally
  // in SQL.
  ReadRows rows;
  auto collections = load_collections(run.conn);
  if (!collections) return std::unexpected(std::move(collections.error()));
  rows.collections = std::move(*collections);
  auto properties = load_properties(run.conn);
  if (!properties) return std::unexpected(std::move(properties.error()));
  rows.property_map = std::move(properties->property_map);
  auto tags = load_tags(run.conn);
  if (!tags) return std::unexpected(std::move(tags.error()));
  rows.tags = std::move(*tags);
  const CollectionsOutline made = outline_of(rows);
  const CollectionsOutline* const outline = &made;
  CollectionsAnswer out;
  {
    CollectionNames named;
    take_nameable_collections(outline->collections, run.caller, q.include_trashed, named);
    out.collections = std::move(named.collections);
    out.held_back = named.held_back;
  }
  std::set<std::string_view> kept;
  for (const CollectionRow& c : out.collections) kept.insert(c.id);
  for (const PropertyRow* p : outline->properties) {
    if (!kept.contains(p->collection_id) || (p->deleted_at && !q.include_trashed)) continue;
    out.properties.push_back(*p);
  }
  {
    auto globals = read_global_collections(run.conn, q.include_trashed);
    if (!globals) return std::unexpected(std::move(globals.error()));
    out.global_collections = std::move(*globals);
  }
  for (const TagRow* t : outline->tags) {
    if (!t->deleted_at || q.include_trashed) out.tags.push_back(*t);
  }
  if (reads_for_ai(run.caller)) {
    auto closed = has_closed_properties(run.conn);
    if (!closed) return std::unexpected(std::move(closed.error()));
    if (*closed) {
      for (PropertyRow& p : out.properties) {
        if (p.config.no_ai) redact_closed_property_config(p.config);
      }
      auto only = closed_only_tags(run.conn);
      if (!only) return std::unexpected(std::move(only.error()));
      std::erase_if(out.tags, [&](const TagRow& t) {
        return std::find(only->begin(), only->end(), t.id) != only->end();
      });
    }
  }
  if (!q.counts) return out;
  // Every restricted caller counts only the entries it may read, so a visible collection does
  // not tell how many hidden items it holds.
  const std::optional<Actor> reader = reader_for(run.caller);
  auto tally = account_tally(run);
  if (!tally) return std::unexpected(std::move(tally.error()));
  const EntryTally& counts = **tally;
  std::unordered_map<std::string_view, uint32_t> counted;
  for (const CollectionRow& c : out.collections) {
    auto n = counts.following.find(c.id);
    counted.emplace(c.id, n == counts.following.end() ? 0 : n->second);
  }
  for (const EntryRow& e : counts.own_choice) {
    auto n = counted.find(e.collection_id);
    if (n == counted.end()) continue;
    if (reader && !may_read_entry(*reader, e, *rows.collection(e.collection_id))) continue;
    ++n->second;
  }
  for (const CollectionRow& c : out.collections) out.counts.emplace_back(c.id, counted[c.id]);
  return out;
}


Result<QueryAnswer> answer(QueryRun& run, const EntriesQuery& q) {
  auto ground = entries_ground(run, q.collection);
  if (!ground) return std::unexpected(std::move(ground.error()));
  const CollectionScope* const scope = &ground->scope;
  if (auto r = check_scope_collection(run.caller, *scope); !r) return std::unexpected(std::move(r.error()));
  const uint32_t limit = !q.limit ? kDefaultPageSize : *q.limit == 0 ? 1 : std::min(*q.limit, kMaxPageSize);
  uint64_t offset = 0;
  if (q.cursor) {
    auto parsed = parse_cursor(*q.cursor);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    offset = *parsed;
  }
  const bool detail = q.detail == ReadDetail::Detailed;
  const pure::TimeContext clock = make_clock(run.now_ms, std::nullopt);

  // A listing that no cached copy already holds is paged in SQL where SQL can list it: a page
  // then costs its own entries, not the whole collection's rows. Any other filter or sort needs
  // every entry of the scope, and a copy in the cache then answers without SQL at all; so does a
  // filtered or sorted listing asked again (first_listing_in_sql).
  const bool may = ground->may_hand_out;
  const bool plain = !q.filter && q.sort.empty();
  const bool held = may && holds_copy_for(*run.cache, scope->collection_ids, ground->log_seq);
  std::optional<ReadRows> frame;
  if (!held) {
    auto loaded = load_row_frame(run.conn);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    const Filter* filter = q.filter ? &*q.filter : nullptr;
    bool in_sql = pages_in_sql(*loaded, scope->collection_ids) &&
                  (plain || orders_in_sql(*loaded, scope->collection_ids, filter, q.sort));
    if (in_sql && !plain && may) {
      auto first = first_listing_in_sql(run, q.collection);
      if (!first) return std::unexpected(std::move(first.error()));
      in_sql = *first;
    }
    if (in_sql) {
      if (scope->global) loaded->global_scope = global_scope_of(*scope->global);
      std::shared_ptr<const EntryTally> tally;
      if (!q.include_trashed) {
        auto kept = kept_account_tally(run);
        if (!kept) return std::unexpected(std::move(kept.error()));
        tally = std::move(*kept);
      }
      return page_entries_in_sql(run.conn, *loaded, run.caller,
                                 EntriesPage{.collection_ids = scope->collection_ids,
                                             .include_trashed = q.include_trashed,
                                             .offset = offset,
                                             .limit = limit,
                                             .detail = detail,
                                             .account_tally = tally.get(),
                                             .kept = run.cache != nullptr && run.stamp ? &run.cache->entries_kept : nullptr,
                                             .stamp = run.stamp ? &*run.stamp : nullptr,
                                             .filter = filter,
                                             .sort = &q.sort},
                                 clock);
    }
    frame = std::move(*loaded);
  }
  auto scoped = rows_handed_out_or_fresh(run.conn, scope->collection_ids, true, run.caller,
                                         may ? run.cache : nullptr, frame ? &*frame : nullptr, ground->log_seq);
  if (!scoped) return std::unexpected(std::move(scoped.error()));
  ReadRows& rows = *scoped->rows;
  if (scope->global) rows.global_scope = global_scope_of(*scope->global);

  std::optional<std::string> key;
  if (scoped->memo && !reads_for_ai(run.caller)) {
    key = query_cache_key(run.caller, run.now_ms, q.collection, q.filter, q.sort, q.include_trashed);
  }

  // On a cached copy, the read-outs of the entries are kept with it: the same page asked again
  // copies them.
  KeptReadouts* kept_readouts = nullptr;
  if (scoped->memo != nullptr) {
    std::shared_ptr<void>& slot = scoped->memo->work(kKeptReadoutsKey);
    if (!slot) slot = std::make_shared<KeptReadouts>();
    kept_readouts = static_cast<KeptReadouts*>(slot.get());
  }
  EntryReadout readout(rows, detail, clock, run.caller, kept_readouts);
  // Room for the page's entries: at most `limit`, and no more than the list holds from `offset`.
  auto page_room = [&](size_t listed) { return offset < listed ? std::min<uint64_t>(limit, listed - offset) : 0; };

  auto page_of = [&](const std::vector<const LoadedEntry*>& list, uint32_t held_back) {
    EntriesAnswer out;
    out.total = static_cast<uint32_t>(list.size());
    out.held_back = held_back;
    out.entries.reserve(page_room(list.size()));
    for (uint64_t i = offset; i < list.size() && out.entries.size() < limit; ++i)
      readout.read_into(*list[i], out.entries.emplace_back());
    const uint64_t next = offset + out.entries.size();
    if (next < list.size()) out.next_cursor = std::to_string(next);
    return out;
  };

  bool seen = false;
  if (key) {
    if (const std::any* found = scoped->memo->find(*key)) {
      if (const auto* ids = std::any_cast<EntryIdList>(found)) {
        EntriesAnswer out;
        out.total = static_cast<uint32_t>(ids->ids.size());
        out.held_back = ids->held_back;
        out.entries.reserve(page_room(ids->ids.size()));
        for (uint64_t i = offset; i < ids->ids.size() && out.entries.size() < limit; ++i) {
          if (const LoadedEntry* e = rows.loaded_entry(ids->ids[i])) readout.read_into(*e, out.entries.emplace_back());
        }
        const uint64_t next = offset + out.entries.size();
        if (next < ids->ids.size()) out.next_cursor = std::to_string(next);
        return out;
      }
      seen = std::any_cast<SeenOnce>(found) != nullptr;
    }
  }

  // Filters and sorts a gathered list into the listing's order.
  const auto order_list = [&](std::vector<const LoadedEntry*>& list) {
    if (q.filter) keep_matching(pure_filter_of(*q.filter), rows, clock, list);
    sort_entries_by_date(list);
    if (!q.sort.empty()) {
      std::vector<pure::Sort> sorts;
      for (const Sort& s : q.sort) sorts.push_back(pure_sort_of(s));
      std::vector<const pure::ReadEntry*> view(list.begin(), list.end());
      pure::sort_view_entries(std::span<const pure::ReadEntry*>(view), sorts, rows, clock);
      for (size_t i = 0; i < view.size(); ++i) list[i] = static_cast<const LoadedEntry*>(view[i]);
    }
  };
  const auto remember = [&](auto&& each_id, size_t count, uint32_t held_back) {
    if (!key) return;
    if (!q.filter && q.sort.empty() && !seen) {
      scoped->memo->put(*key, SeenOnce{});
      return;
    }
    EntryIdList remembered;
    remembered.held_back = held_back;
    remembered.ids.reserve(count);
    each_id([&](const LoadedEntry* e) { remembered.ids.push_back(e->stored.id); });
    scoped->memo->put(*key, std::move(remembered));
  };

  // On a cached copy, the listing's order is kept for every reader when its filter and sort read
  // only the entries' own values: later pages and later callers only apply the privacy gate.
  std::optional<std::string> order_key;
  if (scoped->memo != nullptr) {
    order_key = entries_order_key(rows, scope->collection_ids, q.collection, q.filter, q.sort, q.include_trashed,
                                  run.now_ms);
  }
  if (order_key) {
    std::shared_ptr<const EntriesOrder> order = kept_entries_order(*scoped->memo, *order_key);
    if (!order) {
      auto made = std::make_shared<EntriesOrder>();
      std::vector<const LoadedEntry*> list;
      for_each_scope_entry(rows, scope->collection_ids, q.include_trashed,
                           [&](const LoadedEntry& e, const CollectionRow& c) {
                             list.push_back(&e);
                             if (!open_to_every_reader(e.stored, c)) made->guarded.push_back({&e, &c});
                           });
      order_list(list);
      made->listed = std::move(list);
      order = made;
      keep_entries_order(*scoped->memo, std::move(*order_key), std::move(made));
    }
    bool all_open = false;
    ReadableOrder readable = readable_order(*order, run.caller, reads_through_gate(run.caller), all_open);
    if (!all_open) {
      remember([&](const auto& put) { for (const LoadedEntry* e : readable.entries) put(e); }, readable.entries.size(),
               readable.held_back);
      return page_of(readable.entries, readable.held_back);
    }
    remember([&](const auto& put) { for (const LoadedEntry* e : order->listed) put(e); }, order->listed.size(), 0);
    return page_of(order->listed, 0);
  }

  Gathered gathered = gather_entries(rows, run.caller, scope->collection_ids, q.include_trashed);
  std::vector<const LoadedEntry*>& list = gathered.entries;
  order_list(list);
  remember([&](const auto& put) { for (const LoadedEntry* e : list) put(e); }, list.size(), gathered.held_back);
  return page_of(list, gathered.held_back);
}

Result<const LoadedEntry*> named_entry(const ReadRows& rows, const Actor& caller, std::string_view id) {
  const LoadedEntry* e = rows.loaded_entry(id);
  if (e == nullptr) return fail(EngineError::not_found("entry", id));
  auto c = loaded_collection(rows, e->stored.collection_id);
  if (!c) return std::unexpected(std::move(c.error()));
  if (auto r = check_entry_access(caller, e->stored, **c); !r) return std::unexpected(std::move(r.error()));
  return e;
}

Result<QueryAnswer> answer(QueryRun& run, const EntryQuery& q) {
  // Only the rows around the entry: a write tool reads back each entry it wrote, and loading
  // every entry row of the account for one read-out cost far more than the write.
  auto rows = load_rows(run.conn, RowSelection::around_entries({q.id}), true, run.caller);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto e = named_entry(*rows, run.caller, q.id);
  if (!e) return std::unexpected(std::move(e.error()));
  const bool detail = q.detail != ReadDetail::Concise;
  return EntryAnswer{read_entry(*rows, **e, detail, make_clock(run.now_ms, std::nullopt), run.caller)};
}

Result<QueryAnswer> answer(QueryRun& run, const BacklinksQuery& q) {
  auto rows = load_backlink_rows(run.conn, q.id, run.caller);
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto e = named_entry(*rows, run.caller, q.id);
  if (!e) return std::unexpected(std::move(e.error()));
  Backlinks found = entry_backlinks(*rows, run.caller, q.id);
  return BacklinksAnswer{std::move(found.links), found.held_back};
}

uint32_t measured_tokens(const ContextAnswer& a) {
  std::string text;
  write_query_answer_json(text, QueryAnswer(a));
  return answer_token_estimate(text);
}

// The first half of a text, in characters, followed by "…".
std::string halved(std::string_view text) {
  size_t chars = 0;
  for (const char ch : text) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  const size_t keep = chars / 2;
  size_t seen = 0;
  size_t at = 0;
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
      if (seen == keep) break;
      ++seen;
    }
  }
  return std::string(text.substr(0, at)) + "…";
}

// Removes or shortens one item of the answer, in the fixed order; false when nothing is left.
bool shrink_once(ContextAnswer& a) {
  if (!a.nearby.empty()) {
    a.nearby.pop_back();
  } else if (!a.backlinks.empty()) {
    a.backlinks.pop_back();
  } else if (!a.children.empty()) {
    a.children.pop_back();
  } else if (!a.links.empty()) {
    a.links.pop_back();
  } else {
    FieldValue* longest = nullptr;
    for (FieldValue& f : a.entry.fields) {
      if (f.value.is_string() && f.value.as_string().size() > kLongFieldBytes &&
          (longest == nullptr || f.value.as_string().size() >= longest->value.as_string().size()))
        longest = &f;
    }
    if (longest != nullptr) {
      // The value itself is cut, so that each pass makes the field smaller and the loop ends.
      std::string cut = halved(longest->value.as_string());
      longest->text = cut;
      longest->value = json::Value(std::move(cut));
    } else if (!a.entry.fields.empty()) {
      a.entry.fields.pop_back();
    } else {
      return false;
    }
  }
  return true;
}

Result<QueryAnswer> answer(QueryRun& run, const ContextQuery& q) {
  auto loaded = load_context_rows(run.conn, q.id, q.depth.value_or(1) >= 2, run.caller);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const ReadRows& rows = *loaded;
  auto named = named_entry(rows, run.caller, q.id);
  if (!named) return std::unexpected(std::move(named.error()));
  const LoadedEntry& entry = **named;
  const std::optional<Actor> reader(run.caller);
  ContextAnswer out;
  out.entry = read_entry(rows, entry, true, make_clock(run.now_ms, std::nullopt), run.caller);
  out.parent = out.entry.parent;
  out.children = visible_children(rows, reader, q.id);
  if (q.depth.value_or(1) >= 2) {
    const size_t first_level = out.children.size();
    for (size_t i = 0; i < first_level; ++i) {
      for (EntryRef& grandchild : visible_children(rows, reader, out.children[i].id))
        out.children.push_back(std::move(grandchild));
    }
  }
  uint32_t held_back = 0;
  std::set<std::pair<std::string, std::string>> met;
  for (const auto& [property_id, members] : entry.members) {
    auto p = rows.property_map.find(property_id);
    if (p == rows.property_map.end() || p->second.stored.kind != PropertyKind::Relation) continue;
    for (const std::string& id : members) {
      const LoadedEntry* target = rows.loaded_entry(id);
      if (target == nullptr) continue;
      if (!may_read_loaded_entry(rows, run.caller, *target)) {
        ++held_back;
        continue;
      }
      if (met.emplace(id, property_id).second)
        out.links.push_back(Link{loaded_entry_ref(rows, *target), LinkVia::Relation, property_id, p->second.stored.name});
    }
  }
  for (const auto& [property_id, markdown] : entry.documents) {
    auto p = rows.property_map.find(property_id);
    for (const std::string& id : mentioned_entry_ids(rows, markdown)) {
      if (id == q.id) continue;
      const LoadedEntry* target = rows.loaded_entry(id);
      if (!may_read_loaded_entry(rows, run.caller, *target)) {
        ++held_back;
        continue;
      }
      std::optional<std::string> name;
      if (p != rows.property_map.end()) name = p->second.stored.name;
      if (met.emplace(id, property_id).second)
        out.links.push_back(Link{loaded_entry_ref(rows, *target), LinkVia::Mention, property_id, std::move(name)});
    }
  }
  Backlinks back = entry_backlinks(rows, run.caller, q.id);
  std::erase_if(back.links, [](const Link& l) { return l.via == LinkVia::Parent; });
  out.backlinks = std::move(back.links);
  out.held_back = back.held_back + held_back;

  std::vector<const LoadedEntry*> near;
  for (const auto& [id, e] : rows.entries) {
    if (id == q.id || e.stored.collection_id != entry.stored.collection_id) continue;
    if (entry_live(rows, e) && may_read_loaded_entry(rows, run.caller, e)) near.push_back(&e);
  }
  // The map's order is not fixed: entry order settles equal dates.
  std::sort(near.begin(), near.end(), [](const LoadedEntry* a, const LoadedEntry* b) {
    if (a->stored.date_start != b->stored.date_start) return a->stored.date_start < b->stored.date_start;
    return entry_order_less(a->stored, b->stored);
  });
  size_t p = 0;
  while (p < near.size() && near[p]->stored.date_start < entry.stored.date_start) ++p;
  for (size_t i = p >= 2 ? p - 2 : 0; i < std::min(p + 2, near.size()); ++i)
    out.nearby.push_back(loaded_entry_ref(rows, *near[i]));

  const uint32_t budget = q.max_tokens.value_or(kDefaultContextTokens);
  for (;;) {
    out.tokens = measured_tokens(out);
    if (out.tokens <= budget) break;
    out.truncated = true;
    if (!shrink_once(out)) break;
  }
  return out;
}

TreeNode tree_node(const ReadRows& rows, const std::optional<Actor>& reader, const LoadedEntry& entry, uint32_t depth,
                   IdSet& expanded) {
  TreeNode node;
  node.entry = loaded_entry_ref(rows, entry);
  const std::vector<EntryRef> kids = visible_children(rows, reader, entry.stored.id);
  node.child_count = static_cast<uint32_t>(kids.size());
  if (depth < 2 || !expanded.insert(entry.stored.id).second) return node;
  for (const EntryRef& kid : kids) {
    if (const LoadedEntry* k = rows.loaded_entry(kid.id))
      node.children.push_back(tree_node(rows, reader, *k, depth - 1, expanded));
  }
  return node;
}

Result<QueryAnswer> answer(QueryRun& run, const TreeQuery& q) {
  const uint32_t depth = std::min<uint32_t>(q.depth.value_or(kDefaultTreeDepth), kMaxTreeDepth);
  auto loaded = load_tree_rows(run.conn, q.root, q.collection, depth, run.caller);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  const ReadRows& rows = *loaded;
  const std::optional<Actor> reader(run.caller);
  std::vector<const LoadedEntry*> starts;
  if (q.root) {
    auto root = named_entry(rows, run.caller, *q.root);
    if (!root) return std::unexpected(std::move(root.error()));
    for (const EntryRef& kid : visible_children(rows, reader, *q.root)) starts.push_back(rows.loaded_entry(kid.id));
  } else {
    std::set<std::string_view> wanted;
    if (q.collection) {
      auto c = loaded_collection(rows, *q.collection);
      if (!c) return std::unexpected(std::move(c.error()));
      wanted.insert((*c)->id);
    } else {
      for (const auto& [id, c] : rows.collections) {
        if (!c.deleted_at && c.settings.tree) wanted.insert(c.id);
      }
    }
    for (const auto& [id, e] : rows.entries) {
      if (!wanted.contains(e.stored.collection_id) || !entry_live(rows, e) ||
          !may_read_loaded_entry(rows, run.caller, e))
        continue;
      const LoadedEntry* parent = e.stored.parent_id ? rows.loaded_entry(*e.stored.parent_id) : nullptr;
      if (parent == nullptr || !entry_live(rows, *parent)) starts.push_back(&e);
    }
    // The map's order is not fixed; ids settle ties so the answer is.
    std::sort(starts.begin(), starts.end(), [](const LoadedEntry* a, const LoadedEntry* b) {
      return entry_order_less(a->stored, b->stored);
    });
  }
  TreeAnswer out;
  IdSet expanded;
  for (const LoadedEntry* e : starts) out.nodes.push_back(tree_node(rows, reader, *e, depth, expanded));
  return out;
}

// The road the four number queries share: scope, rows, a remembered answer of this minute, the
// clock, the property check, the entries of the scope without the Trash, the filter.
struct NumbersInput {
  CollectionScope scope;
  ScopedRows scoped;
  pure::TimeContext clock;
  CheckedProperty property;
  // The entries of the scope: a cached copy's own column list when the caller reads all of it,
  // else `owned`.
  std::span<const pure::ReadEntry* const> entries;
  std::vector<const pure::ReadEntry*> owned;
  // Whether `entries` are every entry of the one collection's columns the caller reads, with no
  // filter: the number columns then answer for them.
  bool whole_columns = false;
  std::optional<std::string> key;
  std::optional<QueryAnswer> remembered;
};

// The entries of a one-collection scope without a filter, read from a cached copy's columns and
// the standing kept beside them; false when the scope or the rows do not allow it.
bool gather_from_columns(NumbersInput& in, const Actor& caller) {
  if (in.scoped.memo == nullptr || in.scope.global || in.scope.collection_ids.size() != 1) return false;
  const ReadRows& rows = *in.scoped.rows;
  if (!rows.has_columns()) return false;
  auto readable = readable_entries(rows, *in.scoped.memo, in.scope.collection_ids.front(), caller, in.owned);
  if (!readable) return false;
  in.entries = *readable;
  in.whole_columns = true;
  return true;
}

template <class Q>
Result<NumbersInput> numbers_input(QueryRun& run, const Q& q, bool checks_property) {
  NumbersInput in;
  if (run.cache != nullptr && !reads_for_ai(run.caller)) {
    in.key = memo_key_head(run.caller, run.now_ms);
    write_query_json(*in.key, Query(q));
  }
  auto scope = collection_scope(run.conn, q.collection);
  if (!scope) return std::unexpected(std::move(scope.error()));
  in.scope = std::move(*scope);
  if (auto r = check_scope_collection(run.caller, in.scope); !r) return std::unexpected(std::move(r.error()));
  auto scoped = rows_for_collections(run.conn, in.scope.collection_ids, false, run.caller, run.cache);
  if (!scoped) return std::unexpected(std::move(scoped.error()));
  in.scoped = std::move(*scoped);
  ReadRows& rows = *in.scoped.rows;
  rows.global_scope.reset();
  if (in.scope.global) rows.global_scope = global_scope_of(*in.scope.global);
  if (in.scoped.memo == nullptr) in.key.reset();
  if (in.key) {
    if (const std::any* found = in.scoped.memo->find(*in.key)) {
      if (const auto* a = std::any_cast<QueryAnswer>(found)) {
        in.remembered = *a;
        return in;
      }
    }
  }
  in.clock = make_clock(run.now_ms, q.tz);
  if (checks_property) {
    std::optional<std::string> property;
    AggFn fn = AggFn::Count;
    if constexpr (requires { q.property; }) property = q.property;
    if constexpr (requires { q.fn; }) fn = q.fn;
    auto checked = check_aggregate_property(rows, run.caller, in.scope.collection_ids, in.scope.global.has_value(),
                                            property, fn);
    if (!checked) return std::unexpected(std::move(checked.error()));
    in.property = std::move(*checked);
  }
  if constexpr (!std::is_same_v<Q, TotalsQuery>) {
    if (!q.filter && gather_from_columns(in, run.caller)) return in;
  }
  Gathered gathered = gather_entries(rows, run.caller, in.scope.collection_ids, false);
  if (q.filter) {
    keep_matching(pure_filter_of(*q.filter), rows, in.clock, gathered.entries);
  }
  if constexpr (std::is_same_v<Q, TotalsQuery>) sort_entries_by_date(gathered.entries);
  in.owned.assign(gathered.entries.begin(), gathered.entries.end());
  in.entries = in.owned;
  return in;
}

// A group or footer key: built-in keys as given, else the property it names, else as given.
std::string resolved_key(const NumbersInput& in, const std::string& key) {
  if (key.starts_with('@')) return key;
  const LoadedProperty* p = find_property(*in.scoped.rows, in.scope.collection_ids, key);
  return p != nullptr ? p->stored.id : key;
}

Result<QueryAnswer> remembered(NumbersInput& in, QueryAnswer out) {
  if (in.key) in.scoped.memo->put(*in.key, out);
  return out;
}

std::optional<std::string_view> key_view(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  return std::string_view(*id);
}

Result<QueryAnswer> answer(QueryRun& run, const AggregateQuery& q) {
  auto in = numbers_input(run, q, true);
  if (!in) return std::unexpected(std::move(in.error()));
  if (in->remembered) return std::move(*in->remembered);
  if (in->whole_columns && !q.group_by && pure::agg_kind_accumulates(q.fn)) {
    if (auto column = number_column(*in->scoped.rows, *in->scoped.memo, in->scope.collection_ids.front(),
                                    key_view(in->property.id))) {
      return remembered(*in, AggregateAnswer{aggregate_column(*column, run.caller, q.fn, q.range), {},
                                             in->property.unit});
    }
  }
  std::optional<std::string> group;
  if (q.group_by) group = resolved_key(*in, *q.group_by);
  pure::AggGroupsResult r = pure::aggregate_groups(in->entries, key_view(in->property.id), q.fn, q.range,
                                                   key_view(group), *in->scoped.rows, in->clock);
  return remembered(*in, AggregateAnswer{std::move(r.result), std::move(r.groups), in->property.unit});
}

Result<QueryAnswer> answer(QueryRun& run, const TotalsQuery& q) {
  auto in = numbers_input(run, q, false);
  if (!in) return std::unexpected(std::move(in.error()));
  if (in->remembered) return std::move(*in->remembered);
  pure::FooterSpec footer;
  for (const auto& [k, calc] : q.footer) footer.insert_or_assign(resolved_key(*in, k), calc);
  std::optional<std::string> group;
  if (q.group_by) group = resolved_key(*in, *q.group_by);
  pure::ViewTotals totals =
      pure::view_totals(footer, key_view(group), q.group_order, in->entries, *in->scoped.rows, in->clock);
  return remembered(*in, TotalsAnswer{std::move(totals)});
}

Result<QueryAnswer> answer(QueryRun& run, const CompareQuery& q) {
  auto in = numbers_input(run, q, true);
  if (!in) return std::unexpected(std::move(in.error()));
  if (in->remembered) return std::move(*in->remembered);
  pure::CompareResult r = pure::compare_periods(in->entries, key_view(in->property.id), q.fn, q.a, q.b,
                                                *in->scoped.rows, in->clock);
  return remembered(*in, CompareAnswer{std::move(r.a), std::move(r.b), r.change, r.change_percent, in->property.unit});
}

Result<QueryAnswer> answer(QueryRun& run, const TrendQuery& q) {
  auto in = numbers_input(run, q, true);
  if (!in) return std::unexpected(std::move(in.error()));
  if (in->remembered) return std::move(*in->remembered);
  if (in->whole_columns && pure::agg_kind_accumulates(q.fn)) {
    if (auto column = number_column(*in->scoped.rows, *in->scoped.memo, in->scope.collection_ids.front(),
                                    key_view(in->property.id))) {
      pure::TrendResult r = trend_column(*column, run.caller, q.fn, q.granularity, q.range, in->clock);
      return remembered(*in, TrendAnswer{std::move(r.points), r.slope, std::move(r.direction), in->property.unit});
    }
  }
  pure::TrendResult r = pure::compute_trend(in->entries, key_view(in->property.id), q.fn, q.granularity, q.range,
                                            *in->scoped.rows, in->clock);
  return remembered(*in, TrendAnswer{std::move(r.points), r.slope, std::move(r.direction), in->property.unit});
}

Result<QueryAnswer> answer(QueryRun& run, const LogQuery& q) {
  if (q.entry) {
    auto e = read_entry_row(run.conn, *q.entry);
    if (!e) return std::unexpected(std::move(e.error()));
    if (*e) {
      auto c = read_collection_row(run.conn, (*e)->collection_id);
      if (!c) return std::unexpected(std::move(c.error()));
      if (*c) {
        if (auto r = check_entry_access(run.caller, **e, **c); !r) return std::unexpected(std::move(r.error()));
      }
    }
  }
  if (q.collection) {
    auto c = read_collection_row(run.conn, *q.collection);
    if (!c) return std::unexpected(std::move(c.error()));
    if (*c) {
      if (auto r = check_collection_access(run.caller, **c); !r) return std::unexpected(std::move(r.error()));
    }
  }
  const uint32_t limit = !q.limit ? kDefaultLogLimit : *q.limit == 0 ? 1 : std::min(*q.limit, kMaxLogLimit);
  auto locked = locked_attached(run.conn);
  if (!locked) return std::unexpected(std::move(locked.error()));
  std::vector<LogRow> lines;
  for (std::string_view schema_name : {std::string_view("main"), std::string_view("locked")}) {
    if (schema_name == "locked" && !*locked) continue;
    // The schema name is one of the two fixed texts above, never the caller's. Only the filters
    // given are written, so that the log's index of the entry, the collection, the writer kind or
    // the group serves: a test of a parameter for null would make SQLite walk every newer line.
    std::string where = "1";
    if (q.entry) where += " AND entry_id = ?1";
    if (q.collection) where += " AND collection_id = ?2";
    if (q.actor) where += " AND actor_kind = ?3";
    if (q.group) where += " AND group_id = ?4";
    if (q.before_seq) where += " AND seq < ?5";
    const std::string sql =
        fmt::format("SELECT {} FROM {}.log WHERE {} ORDER BY seq DESC LIMIT ?6", kLogColumns, schema_name, where);
    auto st = prepare_cached(run.conn, sql);
    if (!st) return std::unexpected(std::move(st.error()));
    const Param params[] = {Param(q.entry),
                            Param(q.collection),
                            q.actor ? Param(actor_kind_name(*q.actor)) : Param(nullptr),
                            Param(q.group),
                            q.before_seq ? Param(*q.before_seq) : Param(nullptr),
                            Param(static_cast<int64_t>(limit) + 1)};
    auto found = mapped(query_rows(*st, params, map_log_row));
    if (!found) return std::unexpected(std::move(found.error()));
    for (LogRow& l : *found) lines.push_back(std::move(l));
  }
  std::stable_sort(lines.begin(), lines.end(), [](const LogRow& a, const LogRow& b) { return a.seq > b.seq; });
  LogAnswer out;
  if (lines.size() > limit) {
    lines.resize(limit);
    out.next_before_seq = lines.back().seq;
  }
  // Lines a restricted caller may not see leave the page after it was cut, so the next page
  // still starts past every line of this one.
  if (history_filtered_for(run.caller)) {
    VisibilityCache visibility(run.conn, run.caller);
    std::vector<LogRow> kept;
    for (LogRow& l : lines) {
      auto v = visibility.line_visible(l);
      if (!v) return std::unexpected(std::move(v.error()));
      if (*v) kept.push_back(std::move(l));
    }
    lines = std::move(kept);
  }
  out.lines = std::move(lines);
  return out;
}

Result<QueryAnswer> answer(QueryRun& run, const TrashQuery& q) {
  auto items = query_trash_items(run.conn, run.caller, q.limit.value_or(kDefaultTrashLimit));
  if (!items) return std::unexpected(std::move(items.error()));
  return TrashAnswer{std::move(*items)};
}

Result<QueryAnswer> answer(QueryRun& run, const SettingsQuery& q) {
  SettingsAnswer out;
  if (q.key) {
    auto row = read_setting_row(run.conn, *q.key);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) out.settings.push_back(std::move(**row));
  } else {
    static const std::string sql = fmt::format("SELECT {} FROM setting ORDER BY key", kSettingColumns);
    auto st = prepare_cached(run.conn, sql);
    if (!st) return std::unexpected(std::move(st.error()));
    auto all = mapped(query_rows(*st, Params{}, map_setting_row));
    if (!all) return std::unexpected(std::move(all.error()));
    out.settings = std::move(*all);
  }
  if (reads_for_ai(run.caller))
    std::erase_if(out.settings, [](const SettingRow& s) { return schema::is_protected_setting_key(s.key); });
  return out;
}

Result<QueryAnswer> answer(QueryRun& run, const AiSetupQuery& q) {
  auto built = ai_setup_answer(run.conn, run.caller,
                                q.ai ? std::optional<std::string_view>(*q.ai) : std::nullopt);
  if (!built) return std::unexpected(std::move(built.error()));
  return std::move(*built);
}

Result<QueryAnswer> not_in_this_build(std::string_view what) {
  return fail(EngineError::make(ErrorCode::Internal, fmt::format("The {} query is not part of this build.", what),
                                "Use another query, or a build that answers it."));
}

// The storage query is answered by the host itself, beside this dispatcher.
Result<QueryAnswer> answer(QueryRun&, const StorageQuery&) { return not_in_this_build("storage"); }

}  // namespace

bool reads_for_ai(const Actor& caller) { return acts_for_ai(caller) || in_automation(); }

bool reads_through_gate(const Actor& caller) { return reads_for_ai(caller) || caller.not_unlocked; }

pure::TimeContext make_clock(int64_t now_ms, const std::optional<std::string>& zone_name) {
  return pure::TimeContext{now_ms, zone_or_system(zone_name)};
}

Result<bool> may_hand_out_cache(Connection& conn, const Actor& caller, const ReadCache* cache) {
  if (cache == nullptr) return false;
  if (!reads_for_ai(caller)) return true;
  auto closed = has_closed_properties(conn);
  if (!closed) return std::unexpected(std::move(closed.error()));
  return !*closed;
}

Result<ScopedRows> rows_for_collections(Connection& conn, const std::vector<std::string>& collection_ids,
                                        bool with_documents, const Actor& caller, ReadCache* cache,
                                        ReadRows* frame) {
  auto may = may_hand_out_cache(conn, caller, cache);
  if (!may) return std::unexpected(std::move(may.error()));
  return rows_handed_out_or_fresh(conn, collection_ids, with_documents, caller, *may ? cache : nullptr, frame);
}

Result<ScopedRows> rows_handed_out_or_fresh(Connection& conn, const std::vector<std::string>& collection_ids,
                                            bool with_documents, const Actor& caller, ReadCache* cache,
                                            ReadRows* frame, std::optional<int64_t> log_seq) {
  ScopedRows out;
  if (cache == nullptr) {
    if (frame != nullptr) {
      out.owned = std::make_unique<ReadRows>(std::move(*frame));
      if (auto r = load_selected_entries(conn, *out.owned, RowSelection::collections(collection_ids), with_documents,
                                         caller);
          !r)
        return std::unexpected(std::move(r.error()));
    } else {
      auto rows = load_rows(conn, RowSelection::collections(collection_ids), with_documents, caller);
      if (!rows) return std::unexpected(std::move(rows.error()));
      out.owned = std::make_unique<ReadRows>(std::move(*rows));
    }
    out.rows = out.owned.get();
    return out;
  }
  if (!log_seq) {
    auto read = max_log_seq(conn);
    if (!read) return std::unexpected(std::move(read.error()));
    log_seq = *read;
  }
  auto handed = fill_read_cache(*cache, conn, serving_key(*cache, collection_ids, log_seq), caller, log_seq);
  if (!handed) return std::unexpected(std::move(handed.error()));
  out.rows = &handed->rows;
  out.memo = &handed->memo;
  return out;
}

Gathered gather_entries(const ReadRows& rows, const Actor& caller, const std::vector<std::string>& collection_ids,
                        bool include_trashed) {
  Gathered out;
  // An automation the person did not make is held to the same rules as an AI here.
  const bool restricted = reads_through_gate(caller);
  for_each_scope_entry(rows, collection_ids, include_trashed, [&](const LoadedEntry& e, const CollectionRow& c) {
    if (restricted && !may_read_entry(caller, e.stored, c)) {
      ++out.held_back;
      return;
    }
    out.entries.push_back(&e);
  });
  return out;
}

void sort_entries_by_date(std::vector<const LoadedEntry*>& entries) {
  std::sort(entries.begin(), entries.end(), [](const LoadedEntry* a, const LoadedEntry* b) {
    if (a->stored.date_start != b->stored.date_start) return a->stored.date_start > b->stored.date_start;
    if (a->stored.created_at != b->stored.created_at) return a->stored.created_at > b->stored.created_at;
    return a->stored.id < b->stored.id;
  });
}

Result<uint64_t> parse_cursor(std::string_view cursor) {
  std::string_view digits = cursor;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto bad = [] { return fail(EngineError::make(ErrorCode::Invalid, std::string(kBadCursor), std::string(kBadCursorFix))); };
  if (digits.empty()) return bad();
  uint64_t value = 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return bad();
    const uint64_t d = static_cast<uint64_t>(ch - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return bad();
    value = value * 10 + d;
  }
  return value;
}

Result<QueryAnswer> run_query(Connection& conn, const Actor& caller, const Query& query, ReadCache* cache) {
  QueryRun run{conn, caller, cache, platform::wall_clock_ms(), std::nullopt};
  return std::visit([&](const auto& q) { return answer(run, q); }, query);
}

}  // namespace tw::core
