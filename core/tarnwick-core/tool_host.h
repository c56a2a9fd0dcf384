// The host operations through which the tools, the command line, the folder worker, restore and
// the importer reach the data. Writes are the write path (batch_write.h); this file gives the
// shape every host read shares and the listener registry's two operations.
//
// A host read: the caller check (its refusal returned at once; the Actor it gives is the caller
// from then on), optionally the note of the outside program, then a connection lent for the read
// (Engine::lend_read: the reader, or the writer while the reader is not open and nothing writes),
// "BEGIN DEFERRED", the privacy wrapper (the caller's approval grants) around the read
// permission check and the inner read,
// "COMMIT" (its failure ignored: the transaction only read), and the connection given back. No
// read holds the reader lock and the writer lock together.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/query/account_snapshot.h"
#include "core/tarnwick-core/query/collection_names.h"
#include "core/tarnwick-core/query/query.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/read/kept_values.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

class Engine;

struct HostReadOptions {
  bool note_program = false;  // query, search_words and search_chats note the outside program
  // The AI's read permission, checked inside the grants before the inner read. Reading data
  // keeps it on: query and search_words, and the first of search_meaning's two transactions (its
  // second, the meaning search itself, turns it off). The reads that turn it off: the aiSetup
  // query (it tells an AI what it may do), snapshot, search_chats, automations and
  // entry_ai_access. On by default, so a new read that forgets to choose is checked.
  bool read_permission = true;
  // The caller's approval grants around the inner read. Only the storage query goes without:
  // its facts are counts of the whole data folder, not items an Approve card could open.
  bool approval_grants = true;
};

// The inner read: the lent connection inside its transaction, and the checked caller.
using HostReadBody = std::function<Result<void>(Connection&, const Actor&)>;

Result<void> run_host_read(Engine& engine, const Actor& caller, HostReadOptions options, const HostReadBody& body);

// The same, for an inner read that gives a value.
template <class T, class F>
Result<T> host_read(Engine& engine, const Actor& caller, HostReadOptions options, F&& inner) {
  std::optional<T> out;
  auto r = run_host_read(engine, caller, options, [&](Connection& conn, const Actor& actor) -> Result<void> {
    auto v = inner(conn, actor);
    if (!v) return std::unexpected(std::move(v.error()));
    out.emplace(std::move(*v));
    return {};
  });
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(*out);
}

// The read side's one entry: a host read whose inner read takes the read cache's mutex (after
// "BEGIN DEFERRED", so the lock order stays reader mutex, transaction, cache mutex) and answers
// the query from loaded rows. The storage query is answered beside the dispatcher: without the
// approval grants and the read cache, from the storage facts of the data folder that holds
// "Attachments" (or of the kept list the caller gave).
Result<QueryAnswer> host_query(Engine& engine, const Actor& caller, const Query& query);

// Entries queries in one host read, answered in order from one snapshot; the first that fails
// ends the read with its error. The caller check, the note of the outside program and the read
// permission run once, as in host_query. Before them, the queries that filter or sort over
// collections no cached copy serves get one copy of all those collections together: each would
// load a copy of its own, and more of them than the cache keeps would push one another out, so a
// request over many collections loaded every one again on every call.
Result<std::vector<QueryAnswer>> host_entries_queries(Engine& engine, const Actor& caller,
                                                      std::span<const EntriesQuery> queries);

// A value made by `make` from the answer of `query` (by default the collections with their
// counts, the Trash left out), kept by the engine and handed out again, without the query, to the
// host reads that follow whose stamp equals the one it was made under (read/kept_values.h): so
// never across a commit, a change of the grants in force, another caller or the automation flag.
// The read itself, its caller check, the read permission and the note of the outside program run
// every time, as in host_query. `kind` names what `make` makes and from which query, one type and
// one query per kind.
Result<KeptValue> host_kept_collections(Engine& engine, const Actor& caller, std::string_view kind,
                                        const std::function<Result<KeptValue>(CollectionsAnswer&&)>& make,
                                        const CollectionsQuery& query = {});

// The same, typed: `make` gives a std::shared_ptr<const T>.
template <class T, class Make>
Result<std::shared_ptr<const T>> host_kept_collections_of(Engine& engine, const Actor& caller, std::string_view kind,
                                                          Make&& make, const CollectionsQuery& query = {}) {
  auto kept = host_kept_collections(
      engine, caller, kind,
      [&](CollectionsAnswer&& answer) -> Result<KeptValue> {
        Result<std::shared_ptr<const T>> made = make(std::move(answer));
        if (!made) return std::unexpected(std::move(made.error()));
        return KeptValue(std::move(*made));
      },
      query);
  if (!kept) return std::unexpected(std::move(kept.error()));
  return std::static_pointer_cast<const T>(std::move(*kept));
}

// The collections and global collections the caller may name, as the collections query (the
// Trash left out) gives them, with its held-back count, read without the properties, tags and
// entry counts: what resolving a collection's name needs. The caller check, the read permission
// and the note of the outside program run as in host_kept_collections, with the same errors.
Result<CollectionNames> host_collection_names(Engine& engine, const Actor& caller);

// The tags a tags property offers as its options, in their order, without tags in the Trash.
// Empty when no such property is live, when the caller may not read its collection, or when the
// caller acts for AI and the person closed the property to AI.
Result<std::vector<TagRow>> host_tag_options(Engine& engine, const Actor& caller, std::string_view property_id);

// The whole account as the caller may see it, in one read transaction on a lent connection
// under the caller's approval grants; a failing COMMIT is the answer's error.
Result<AccountSnapshot> host_snapshot(Engine& engine, const Actor& caller);

// The stored automations as the caller may see them, in one host read: {"automations": [...],
// "heldBack": n}. An automation whose collection the privacy gate refuses the caller is left
// out and counted; each item is the automation's summary without "runs", with "agentModels"
// (the models the caller may see) when there is one, "document" (null when its row is gone) and
// "madeByCaller": whether the last write of its row was the caller's own (same actor kind and
// program), beside "madeByYou", which says whether the person made it.
Result<json::Value> host_automations(Engine& engine, const Actor& caller);

// Registers a listener of the change feed (no caller check); ids start at 1, never reused.
uint64_t host_subscribe(Engine& engine, ChangeListener listener);
// Removes every registration with the id, keeping the order of the others.
void host_unsubscribe(Engine& engine, uint64_t id);

}  // namespace tw::core
