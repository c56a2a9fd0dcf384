/*
 * Answers a caller's reads of the engine's data, each inside a transaction on a lent connection.
 * Most go through run_host_read, which does the shared steps and calls a lambda for the read
 * itself; the snapshot and the account counts go through whole_account_read, because their inner
 * functions open their own transaction. The lambdas that use the read cache lock it inside the
 * transaction and hold it until their answer is built, so those reads take turns. Failures come
 * back as Result values through each layer, and a later step runs only when the one before it
 * held.
 */
#include "core/tarnwick-core/tool_host.h"

#include <mutex>

#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/privacy/tool_permissions.h"
#include "core/tarnwick-core/query/account_counts.h"
#include "core/tarnwick-core/query/query_engine.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/read/read_lookups.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/read/storage_facts.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {

// Between a successful BEGIN and the COMMIT nothing returns early: a refused permission or a
// failed body only ends up in `out`. A return added between the two would give the connection back
// with its transaction open, and the next BEGIN on it would fail.
Result<void> run_host_read(Engine& engine, const Actor& caller_in, HostReadOptions options, const HostReadBody& body) {
  WriteServices& services = engine.write_services();
  auto caller = services.read_ai_pairing(engine, caller_in);
  if (!caller) return fail(std::move(caller.error()));
  // Comes after the pairing check, so a refused caller is not noted, and before the permission
  // check, so a caller refused there has been noted all the same.
  if (options.note_program) services.note_connected_program(engine, *caller);

  auto lease = engine.lend_read();
  if (!lease) return fail(std::move(lease.error()));
  Connection& conn = lease->conn();
  // DEFERRED takes no lock by itself. The first statement that reads fixes the snapshot, and the
  // later statements of the body see that same state.
  if (auto r = conn.execute_batch("BEGIN DEFERRED"); !r) return fail(map_sqlite_error(std::move(r.error())));
  // The permission check shares this lambda with the body so that both run under the same grants
  // and see the same snapshot.
  auto read = [&]() -> Result<void> {
    if (options.read_permission) {
      if (auto r = check_read_permission(conn, *caller); !r) return r;
    }
    return body(conn, *caller);
  };
  // Without the grants the same lambda runs bare, so read_permission still counts.
  auto out = options.approval_grants ? services.with_approvals(conn, *caller, read) : read();
  (void)conn.execute_batch("COMMIT");
  return out;
}

Result<QueryAnswer> host_query(Engine& engine, const Actor& caller, const Query& query) {
  if (const auto* storage = std::get_if<StorageQuery>(&query)) {
    // Unlike the queries further down, this one leaves no note of the outside program, yet it
    // still passes the read check.
    HostReadOptions options{.note_program = false, .read_permission = true, .approval_grants = false};
    return host_read<QueryAnswer>(engine, caller, options, [&](Connection& conn, const Actor&) -> Result<QueryAnswer> {
      // A kept list says which files are here; only without one are they looked for on disk.
      std::optional<std::filesystem::path> app_data;
      // Stays empty as well when there is no kept list and the engine has no app data folder;
      // gather_storage_facts then gets neither source.
      if (!storage->kept && !engine.app_data().empty()) app_data = engine.app_data();
      // The sync engine hands its device-only route here once it exists.
      auto facts = gather_storage_facts(conn, app_data, storage->kept, nullptr);
      if (!facts) return fail(std::move(facts.error()));
      return QueryAnswer(StorageAnswer{.facts = std::move(*facts)});
    });
  }
  // The AI setup is how a caller learns what it may do, so it is answered without the read check.
  HostReadOptions options{.note_program = true,
                          .read_permission = !std::holds_alternative<AiSetupQuery>(query)};
  return host_read<QueryAnswer>(engine, caller, options,
                                [&](Connection& conn, const Actor& actor) -> Result<QueryAnswer> {
                                  ReadCache& cache = *engine.shared()->read_cache;
                                  // run_query works on the cache through a bare pointer, so the
                                  // lock has to last until it returns. It is released when this
                                  // lambda ends, before the COMMIT.
                                  std::lock_guard lock(cache.mu);
                                  return run_query(conn, actor, query, &cache);
                                });
}

namespace {

// The collections of the queries that would each fill the cache with a copy of their own (a
// filter or a sort; a plain page is cut in SQL), sorted, each once, when two or more of them do
// and a copy is missing for any: one copy of them all then serves each, where a copy loaded for
// one could push out the copy a later one needs. Empty when every one is served already. A query
// whose collection is unknown or closed to the caller adds nothing: it fails by itself.
std::vector<std::string> collections_to_load_together(Connection& conn, const Actor& caller, const ReadCache& cache,
                                                      std::span<const EntriesQuery> queries) {
  std::vector<std::string> out;
  // Counts queries, not collections: two filtered queries over one collection make 2, though their
  // ids come down to a single one in the key.
  size_t loading = 0;
  bool missing = false;
  for (const EntriesQuery& q : queries) {
    if (!q.filter && q.sort.empty()) continue;
    auto scope = collection_scope(conn, q.collection);
    if (!scope) continue;
    // Skipping a refused collection here keeps it out of the joint copy; its query meets the
    // refusal in run_query.
    if (!scope->global && scope->collection && !check_collection_access(caller, *scope->collection)) continue;
    if (scope->collection_ids.empty()) continue;
    ++loading;
    // After the first missing copy the lookup is skipped, but the loop goes on, since the key
    // needs the ids of all the counted queries, those with a copy included.
    missing = missing || !holds_copy_for(cache, scope->collection_ids);
    out.insert(out.end(), scope->collection_ids.begin(), scope->collection_ids.end());
  }
  // With fourteen filtered queries and thirteen collections already held, loading is 14 and
  // missing is true, so the key names all fourteen. A single such query is left to load its own
  // copy in run_query.
  if (loading < 2 || !missing) return {};
  return cache_key_of(out);
}

}  // namespace

Result<std::vector<QueryAnswer>> host_entries_queries(Engine& engine, const Actor& caller,
                                                      std::span<const EntriesQuery> queries) {
  HostReadOptions options{.note_program = true, .read_permission = true};
  return host_read<std::vector<QueryAnswer>>(
      engine, caller, options, [&](Connection& conn, const Actor& actor) -> Result<std::vector<QueryAnswer>> {
        ReadCache& cache = *engine.shared()->read_cache;
        // Held from the joint load to the last answer, so no other read that takes this lock can
        // push the joint copy out in between.
        std::lock_guard lock(cache.mu);
        auto may = may_hand_out_cache(conn, actor, &cache);
        if (!may) return fail(std::move(may.error()));
        // A false here is no failure: the joint load is skipped and the queries still run below.
        if (*may) {
          const std::vector<std::string> together = collections_to_load_together(conn, actor, cache, queries);
          if (!together.empty()) {
            if (auto filled = fill_read_cache(cache, conn, together, actor); !filled)
              return fail(std::move(filled.error()));
          }
        }
        std::vector<QueryAnswer> answers;
        answers.reserve(queries.size());
        // The answer at index i belongs to the query at index i. When one fails, the answers made
        // before it are dropped.
        for (const EntriesQuery& q : queries) {
          auto answer = run_query(conn, actor, Query{q}, &cache);
          if (!answer) return fail(std::move(answer.error()));
          answers.push_back(std::move(*answer));
        }
        return answers;
      });
}

Result<KeptValue> host_kept_collections(Engine& engine, const Actor& caller, std::string_view kind,
                                        const std::function<Result<KeptValue>(CollectionsAnswer&&)>& make,
                                        const CollectionsQuery& query) {
  HostReadOptions options{.note_program = true, .read_permission = true};
  return host_read<KeptValue>(engine, caller, options, [&](Connection& conn, const Actor& actor) -> Result<KeptValue> {
    ReadCache& cache = *engine.shared()->read_cache;
    // `make` runs under this lock too, so a slow one holds up the other reads that use the cache.
    std::lock_guard lock(cache.mu);
    // Read in the same transaction as the query below, so the value is kept under the stamp of the
    // very state it was made from.
    auto stamp = read_stamp(conn, actor);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    // A null pointer counts as not found, so a `make` that gives null is run again on each call.
    if (KeptValue found = cache.kept.find(kind, *stamp)) return found;
    auto answer = run_query(conn, actor, Query{query}, &cache);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto* collections = std::get_if<CollectionsAnswer>(&*answer);
    if (collections == nullptr) {
      return fail(EngineError::make(ErrorCode::Internal, "The collections query gave another kind of answer.",
                                    std::string(kBugFix)));
    }
    auto made = make(std::move(*collections));
    if (!made) return std::unexpected(std::move(made.error()));
    // Has to come before the move below, which empties *made. The kept value and the caller's then
    // share one object. A failed query or `make` returns earlier and keeps nothing.
    cache.kept.put(std::string(kind), std::move(*stamp), *made);
    return std::move(*made);
  });
}

Result<CollectionNames> host_collection_names(Engine& engine, const Actor& caller) {
  HostReadOptions options{.note_program = true, .read_permission = true};
  return host_read<CollectionNames>(engine, caller, options, [&](Connection& conn, const Actor& actor) {
    return read_collection_names(conn, actor);
  });
}

// A property that is missing, in the Trash, unreadable or closed to AI gives an empty list and no
// error, so the caller cannot tell these cases apart. Failed row reads and refusals by the shared
// checks are errors.
Result<std::vector<TagRow>> host_tag_options(Engine& engine, const Actor& caller, std::string_view property_id) {
  HostReadOptions options{.note_program = true, .read_permission = true};
  return host_read<std::vector<TagRow>>(
      engine, caller, options, [&](Connection& conn, const Actor& actor) -> Result<std::vector<TagRow>> {
        auto property = read_property_row(conn, property_id);
        if (!property) return fail(std::move(property.error()));
        if (!*property || (*property)->deleted_at) return std::vector<TagRow>{};
        auto collection = read_collection_row(conn, (*property)->collection_id);
        if (!collection) return fail(std::move(collection.error()));
        if (!*collection || (*collection)->deleted_at || !may_read_collection(actor, **collection)) {
          return std::vector<TagRow>{};
        }
        // The automation flag weighs as much as an AI caller: while it is set, a person's own
        // actor gets the empty list too.
        if ((*property)->config.no_ai && (acts_for_ai(actor) || in_automation())) return std::vector<TagRow>{};
        return read_tag_options(conn, property_id);
      });
}

namespace {

// A whole-account read (`read` on a lent connection, in a transaction of its own) under the
// resolved caller's approval grants.
template <class T, class Read>
Result<T> whole_account_read(Engine& engine, const Actor& caller_in, Read&& read) {
  WriteServices& services = engine.write_services();
  auto caller = services.read_ai_pairing(engine, caller_in);
  if (!caller) return fail(std::move(caller.error()));
  auto lease = engine.lend_read();
  if (!lease) return fail(std::move(lease.error()));
  Connection& conn = lease->conn();
  std::optional<T> out;
  // No BEGIN here, as SQLite refuses one inside another and `read` starts its own. This road also
  // makes no read permission check and no note of the program.
  auto r = services.with_approvals(conn, *caller, [&]() -> Result<void> {
    auto v = read(conn, *caller);
    if (!v) return std::unexpected(std::move(v.error()));
    out.emplace(std::move(*v));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*out);
}

}  // namespace

Result<AccountSnapshot> host_snapshot(Engine& engine, const Actor& caller) {
  return whole_account_read<AccountSnapshot>(engine, caller, [&](Connection& conn, const Actor& actor) {
    return read_account_in_transaction(conn, engine.device_id(), actor);
  });
}

Result<AccountCounts> host_account_counts(Engine& engine, const Actor& caller) {
  // The function is passed as the read itself, so it must accept the connection and the actor in
  // that order.
  return whole_account_read<AccountCounts>(engine, caller, count_account_in_transaction);
}

uint64_t host_subscribe(Engine& engine, ChangeListener listener) { return engine.subscribe(std::move(listener)); }

void host_unsubscribe(Engine& engine, uint64_t id) { engine.unsubscribe(id); }

}  // namespace tw::core
