// The read of the Trash: every trashed item of the seven kinds (collections, properties,
// entries, tags, global collections, chats and attachments), newest deletion first, each with
// its purge date (30 days after its deletion), who put it in the Trash (from the log) and, for
// entries and chats, the highest trashed entry it went to the Trash with. Callers that act for an
// AI (kinds ai, twk, mcp, a browser not unlocked, or anyone while an automation runs on the
// thread) see only what the privacy gate lets them see; a refusal leaves the item out and never
// fails the listing.
//
// Also here: the digest of one log line that the listing searches, and the check whether a
// caller may see an attachment together with every attachment that shares its stored file.
//
// Contract: everything runs on the caller's connection inside the caller's read transaction,
// so all statements see one snapshot of both files; nothing is written and every cache lives
// for one call. Any database failure ends the call with the storage error; nothing partial is
// returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/schema/actor_kind.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// How long an item stays in the Trash before it is shown as due for purging: 30 days in ms.
inline constexpr int64_t kTrashKeepMs = 2'592'000'000;

struct DeletedBy {
  schema::ActorKind kind = schema::ActorKind::User;
  std::string name;  // the log's actor_name
  bool operator==(const DeletedBy&) const = default;
};

struct TrashItem {
  std::string kind;  // "collection", "property", "entry", "tag", "globalCollection", "chat", "attachment"
  std::string id;
  std::string name;  // an entry's title; a chat's title or ""
  std::optional<std::string> collection_id;  // properties and entries
  int64_t deleted_at = 0;
  int64_t purge_at = 0;  // deleted_at + kTrashKeepMs
  std::optional<DeletedBy> deleted_by;
  std::optional<std::string> went_with;  // entries and chats
  std::optional<std::string> agent_entry_id;  // chats
  bool operator==(const TrashItem&) const = default;
};

// One log line as the listing searches it: who wrote it and which rows it changed.
struct TrashLogLine {
  int64_t seq = 0;
  schema::ActorKind actor_kind = schema::ActorKind::User;
  std::string actor_name;
  std::vector<std::pair<std::string, std::string>> rows;  // (table, id) of each row change, in order
  bool operator==(const TrashLogLine&) const = default;
};

// None when the actor kind names no kind or op_json is not JSON. Elements of "rows" that are
// not objects with text "table" and "id" are skipped; without a "rows" array the line has no
// pairs.
std::optional<TrashLogLine> parse_trash_log_line(int64_t seq, std::string_view actor_kind,
                                                 std::string_view actor_name, std::string_view op_json);

// ---- The lookups a listing repeats for many trashed items ----
// Each listing owns its caches: they live as long as the listing, so each entry row and each set
// of log lines is read at most once per listing, and a change made between two listings is seen.
// A storage error is returned and nothing is cached; a missing entry is an answer and is cached.

// Whether the caller may read the entry as the privacy gate judges it: the entry's own AI access,
// else its collection's; hidden when the entry or its collection is. The gate's text is dropped.
bool trash_entry_visible(const Actor& caller, const EntryRow& entry, const CollectionRow& collection);

// When an entry went to the Trash and its parent.
struct TrashEntryFacts {
  std::optional<int64_t> deleted_at;
  std::optional<std::string> parent_id;
  bool operator==(const TrashEntryFacts&) const = default;
};
// Entry id -> its facts, or none for an id that names no entry.
using TrashEntryFactsCache = std::unordered_map<std::string, std::optional<TrashEntryFacts>>;

// The facts of `entry_id` (none: no such entry). The answer points into the cache and stays valid
// as long as the cache does.
Result<const std::optional<TrashEntryFacts>*> trash_entry_facts(Connection& conn, TrashEntryFactsCache& cache,
                                                                std::string_view entry_id);

// The log column a deletion is searched by; a closed set, so that no SQL name comes from data.
enum class TrashLogColumn : uint8_t { EntryId, CollectionId };

struct DeletionLogCache {
  std::optional<bool> locked;  // whether locked.sqlite is attached, asked once per listing
  std::map<std::tuple<TrashLogColumn, std::string, int64_t>, std::vector<TrashLogLine>> lines;
};

// The digests of the log lines whose `column` is `id` and whose time is `at`, over main and, when
// attached, locked, in increasing seq. Rows that give no digest are left out. The answer points
// into the cache and stays valid as long as the cache does.
Result<const std::vector<TrashLogLine>*> deletion_log_lines(Connection& conn, DeletionLogCache& cache,
                                                            TrashLogColumn column, std::string_view id, int64_t at);

// What the attachments part answers for the listing and the file check. Until that part
// installs its answers, an AI-side caller sees no attachment (nothing here can judge which
// entries use a file).
struct AttachmentAccess {
  // Whether the caller may see the attachment, judged from the entries and collections that use
  // it; `seen` is scratch shared by the calls of one check.
  std::function<Result<bool>(Connection&, const Actor&, std::string_view attachment_id,
                             std::vector<std::string>& seen)>
      caller_may_see;
  // The ids of every attachment that shares the stored file (same normalised path, or a sha256
  // equal to one of the digests).
  std::function<Result<std::vector<std::string>>(Connection&, const std::filesystem::path& data_folder,
                                                 std::string_view path, std::string_view sha256,
                                                 std::optional<std::string_view> further_sha256)>
      sharing_file;
};

// The Trash, newest deletion first. Rows are read until `limit` items are listed (the count is
// compared after an item is added, so 0 still gives the first); items the privacy filter leaves
// out do not count.
Result<std::vector<TrashItem>> query_trash_items(Connection& conn, const Actor& caller, uint32_t limit,
                                                 const AttachmentAccess& attachments = {});

// Whether the caller may see the attachment and every attachment that shares its stored file.
// A caller that does not act for an AI may, with nothing read; a missing row may not.
Result<bool> may_see_attachment_file(Connection& conn, const std::filesystem::path& data_folder,
                                     const Actor& caller, std::string_view attachment_id,
                                     std::optional<std::string_view> further_sha256,
                                     const AttachmentAccess& attachments = {});

}  // namespace tw::core
