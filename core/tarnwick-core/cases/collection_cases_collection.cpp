/*
 * Turns a create, update, Trash or restore payload into one complete collection row and hands it
 * to the row writer. Each path reads the stored row first, runs its checks against that row and
 * the caller, and writes last, so a refusal leaves no partial change. An update starts from the
 * stored row and lays the sent fields over it, while a create builds the row from the payload and
 * defaults. The importer is the exception in several places: it may send times, create over an
 * existing id and update a collection in the Trash.
 */
#include "core/tarnwick-core/cases/collection_cases_collection.h"

#include <fmt/format.h>

#include <utility>

#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/collection_cases_checks.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {
namespace {

constexpr std::string_view kCollectionWord = "collection";
// The condition holds for any bound value that is not null, so the query accepts a parameter
// without being narrowed by it. With no filter on deleted_at, the keys of trashed collections
// count too.
constexpr std::string_view kCollectionMaxKeySql = "SELECT max(order_key) FROM collection WHERE ?1 = ?1";

bool is_import(const OpenWrite& w) { return w.actor().kind == schema::ActorKind::Import; }

Result<void> check_name(std::string_view name) {
  // Trimming serves the test only; the name is stored as sent, outer spaces included.
  if (!schema::trim_unicode_space(name).empty()) return {};
  return fail(EngineError::make(ErrorCode::Invalid, "A collection needs a name.", "Send a non-empty name."));
}

// Turns an absent row into a not-found error, so callers get either a row they own or an error to
// return.
Result<CollectionRow> read_existing_collection(Connection& conn, std::string_view id) {
  auto row = read_collection_row(conn, id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found(kCollectionWord, id));
  return std::move(**row);
}

// Returns a reference, so the empty case needs an object that outlives the call; the static one
// provides it. In the other case the reference lives only as long as the settings passed in.
const std::optional<std::string>& instructions_of(const std::optional<CollectionSettings>& settings) {
  static const std::optional<std::string> none;
  return settings ? settings->ai_instructions : none;
}

}  // namespace

Result<void> create_collection(OpenWrite& w, const CreateCollection& p) {
  Connection& conn = w.conn();
  const bool import = is_import(w);
  if ((p.created_at || p.updated_at || p.deleted_at) && !import) return fail(times_on_create_refusal());

  // The read finds trashed collections too, so their ids are also taken for everyone but the
  // importer.
  auto existing = read_collection_row(conn, p.id);
  if (!existing) return fail(std::move(existing.error()));
  if (*existing && !import) return fail(already_exists_refusal(kCollectionWord, p.id));

  // Values equal to the defaults need no check: only a tightening or a move out of the folder
  // is the person's choice.
  if (p.ai && *p.ai != AiAccess::Any) {
    if (auto r = check_protected_setting_write(w, "The AI choice"); !r) return r;
  }
  if (p.hidden && *p.hidden) {
    if (auto r = check_protected_setting_write(w, "Hidden"); !r) return r;
  }
  if (p.folder && *p.folder != CollectionFolder::In) {
    if (auto r = check_protected_setting_write(w, "The folder choice"); !r) return r;
  }
  if (auto r = check_name(p.name); !r) return r;
  if (p.settings) {
    if (auto r = check_document_version(kCollectionSettingsDocLabel, p.settings->version); !r) return r;
  }
  // The old text is given as none even when the importer overwrites a collection, so any
  // instructions that are not blank count as a change here.
  if (auto r = check_ai_instructions_change(w, std::nullopt, instructions_of(p.settings)); !r) return r;
  if (p.banner) {
    if (auto r = check_banner_version(p.banner->version); !r) return r;
  }
  const std::vector<std::string> tags = p.tags.value_or(std::vector<std::string>{});
  if (auto r = check_tags_exist(conn, tags); !r) return r;

  // The key of an overwritten row is passed along so that an importer's create without a key keeps
  // its place. For a new row without a sent key, the result follows the largest stored key: "b5"
  // leads to "b6".
  auto order_key = order_key_for_create(
      conn, p.order_key, *existing ? std::optional((*existing)->order_key) : std::nullopt, kCollectionMaxKeySql, "");
  if (!order_key) return fail(std::move(order_key.error()));

  const int64_t now = w.writer.at;
  CollectionRow row;
  row.id = p.id;
  row.name = p.name;
  row.icon = p.icon;
  row.description = p.description;
  row.banner = p.banner;
  row.settings = p.settings.value_or(CollectionSettings{});
  row.tags = tags;
  row.ai = p.ai.value_or(AiAccess::Any);
  row.hidden = p.hidden.value_or(false);
  row.folder = p.folder.value_or(CollectionFolder::In);
  row.order_key = std::move(*order_key);
  row.hlc = w.writer.hlc;
  // The sent time wins, then the time of the row being overwritten, then the time of this write.
  row.created_at = p.created_at ? *p.created_at : (*existing ? (*existing)->created_at : now);
  // An import that sends only createdAt 1000 gets 1000 here as well, so an old collection does not
  // look freshly changed. With neither time sent, the write's own time is used.
  row.updated_at = p.updated_at ? *p.updated_at : (import && p.created_at ? *p.created_at : now);
  // Taken from the payload alone: overwriting a trashed collection without deletedAt brings it out
  // of the Trash.
  row.deleted_at = p.deleted_at;

  w.writer.collection_id = p.id;
  return apply_row_changes(w.writer, put_collection_change(std::move(row)));
}

Result<void> update_collection(OpenWrite& w, const UpdateCollection& p) {
  Connection& conn = w.conn();
  auto stored = read_existing_collection(conn, p.id);
  if (!stored) return fail(std::move(stored.error()));
  CollectionRow row = std::move(*stored);

  // Access is checked before the Trash refusal, because that refusal quotes the collection's name.
  if (auto r = check_collection_access(w.actor(), row); !r) return r;
  if (row.deleted_at && !is_import(w)) {
    return fail(EngineError::make(ErrorCode::InTrash, fmt::format("Collection \"{}\" is in the Trash.", row.name),
                                  "Restore it first."));
  }

  // Loosening a choice is guarded as much as tightening it; sending the stored value is not a
  // change.
  if (p.ai && *p.ai != row.ai) {
    if (auto r = check_protected_setting_write(w, "The AI choice"); !r) return r;
    row.ai = *p.ai;
  }
  if (p.hidden && *p.hidden != row.hidden) {
    if (auto r = check_protected_setting_write(w, "Hidden"); !r) return r;
    row.hidden = *p.hidden;
  }
  if (p.folder && *p.folder != row.folder) {
    if (auto r = check_protected_setting_write(w, "The folder choice"); !r) return r;
    row.folder = *p.folder;
  }
  if (p.name) {
    if (auto r = check_name(*p.name); !r) return r;
    row.name = *p.name;
  }
  // An absent field keeps the stored value, a null clears it and a value replaces it.
  row.icon = p.icon.applied_to(std::move(row.icon));
  row.description = p.description.applied_to(std::move(row.description));
  // Only a sent document has a version to check; clearing the banner or leaving it out skips this.
  if (p.banner.is_set()) {
    if (auto r = check_banner_version(p.banner.value().version); !r) return r;
  }
  row.banner = p.banner.applied_to(std::move(row.banner));
  if (p.settings) {
    if (auto r = check_document_version(kCollectionSettingsDocLabel, p.settings->version); !r) return r;
    // Must run while the row still holds the stored settings. Leaving the instructions out of the
    // new document clears them, so that too is compared as a change from the old text to none.
    if (auto r = check_ai_instructions_change(w, row.settings.ai_instructions, p.settings->ai_instructions); !r) {
      return r;
    }
    // The document is replaced whole, not merged: a setting left out of the payload goes back to
    // its default.
    row.settings = *p.settings;
  }
  if (p.tags) {
    if (auto r = check_tags_exist(conn, *p.tags); !r) return r;
    row.tags = *p.tags;
  }
  if (p.order_key) row.order_key = *p.order_key;
  row.updated_at = w.writer.at;

  w.writer.collection_id = p.id;
  // A payload equal to the stored row still writes one row with a new update time.
  return apply_row_change_with_new_time(w.writer, put_collection_change(std::move(row)));
}

Result<void> trash_or_restore_collection(OpenWrite& w, std::string_view id, bool to_trash) {
  Connection& conn = w.conn();
  auto stored = read_existing_collection(conn, id);
  if (!stored) return fail(std::move(stored.error()));
  CollectionRow row = std::move(*stored);

  if (auto r = check_collection_access(w.actor(), row); !r) return r;
  // Set before the early return below, so the command names its collection even when it writes
  // nothing.
  w.writer.collection_id = std::string(id);
  // Compares the stored state with the asked one: a restore (false) of a collection that has no
  // deleted_at (false) is already done and returns success.
  if (row.deleted_at.has_value() == to_trash) return {};

  // Only the way into the Trash needs this permission; a restore goes straight on to the entries.
  if (to_trash) {
    if (auto r = check_trash_collection_permission(w, row.name); !r) return r;
  }
  // The collection's entries go along in the Trash, so a caller held to the privacy gate must be
  // able to read every one of them, those already in the Trash too.
  if (acts_for_ai(w.actor()) || w.actor().not_unlocked) {
    auto entries = read_collection_entries(conn, id);
    if (!entries) return fail(std::move(entries.error()));
    const std::string_view label = to_trash ? "Moving this collection to the Trash" : "Restoring this collection";
    if (auto r = check_readable_entries(conn, w.actor(), *entries, label); !r) return r;
  }

  // Both times come from the same write time, so after a move to the Trash deleted_at equals
  // updated_at.
  row.deleted_at = to_trash ? std::optional<int64_t>(w.writer.at) : std::nullopt;
  row.updated_at = w.writer.at;
  return apply_row_changes(w.writer, put_collection_change(std::move(row)));
}

}  // namespace tw::core
