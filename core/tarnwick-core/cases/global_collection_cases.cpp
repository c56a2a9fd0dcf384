/*
 * Turns the payload of a global collection command into one complete row and puts that row through
 * the write layer. Create and update run their version, tag and instruction checks before the
 * single put at their end, so a refusal returns before this code has written anything. Create
 * builds its row from the payload and takes only the order key and creation time from a stored
 * row, while update and the Trash moves edit a copy of the stored row. The actor kind decides
 * whether create may set times or replace an existing id.
 */
#include "core/tarnwick-core/cases/global_collection_cases.h"

#include <utility>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/collection_cases_checks.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

constexpr std::string_view kWord = "global collection";
// The condition holds for every non-null parameter, so it filters out nothing and the maximum runs
// over the whole table, rows with deleted_at set included.
constexpr std::string_view kMaxKeySql = "SELECT max(order_key) FROM global_collection WHERE ?1 = ?1";

// Separates two outcomes of the read: the outer Result carries a failed read, the inner optional
// is empty when no row has the id, which becomes the not-found refusal.
Result<GlobalCollectionRow> read_existing(Connection& conn, std::string_view id) {
  auto row = read_global_collection_row(conn, id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found(kWord, id));
  return std::move(**row);
}

}  // namespace

Result<void> create_global_collection(OpenWrite& w, const CreateGlobalCollection& p) {
  Connection& conn = w.conn();
  const bool import = w.actor().kind == schema::ActorKind::Import;
  if ((p.created_at || p.deleted_at) && !import) return fail(times_on_create_refusal());

  auto existing = read_global_collection_row(conn, p.id);
  if (!existing) return fail(std::move(existing.error()));
  // Past this line a stored row exists only for the importer, and the create then replaces it.
  if (*existing && !import) return fail(already_exists_refusal(kWord, p.id));

  if (p.settings) {
    if (auto r = check_document_version(kGlobalCollectionSettingsDocLabel, p.settings->version); !r) return r;
  }
  static const std::optional<std::string> kNone;
  // A create is checked as a change from no instructions to those of the payload.
  if (auto r = check_ai_instructions_change(w, std::nullopt, p.settings ? p.settings->ai_instructions : kNone); !r) {
    return r;
  }
  const std::vector<std::string> tags = p.tags.value_or(std::vector<std::string>{});
  if (auto r = check_tags_exist(conn, tags); !r) return r;

  // The importer's stored key goes in beside the payload's, so a recreated row that names no key
  // keeps its place.
  auto order_key = order_key_for_create(
      conn, p.order_key, *existing ? std::optional((*existing)->order_key) : std::nullopt, kMaxKeySql, "");
  if (!order_key) return fail(std::move(order_key.error()));

  const int64_t now = w.writer.at;
  GlobalCollectionRow row;
  row.id = p.id;
  row.name = p.name;
  row.icon = p.icon;
  row.description = p.description;
  row.banner = p.banner;
  row.settings = p.settings.value_or(GlobalCollectionSettings{});
  row.tags = tags;
  row.order_key = std::move(*order_key);
  row.hlc = w.writer.hlc;
  // The first one present wins: the payload's time, the stored row's, then the time of this write.
  row.created_at = p.created_at ? *p.created_at : (*existing ? (*existing)->created_at : now);
  // An imported row does not count as changed now: with createdAt 1000 its updated_at is 1000 too.
  row.updated_at = import ? row.created_at : now;
  // Taken from the payload alone, so recreating a trashed row without deletedAt brings it out of
  // the Trash.
  row.deleted_at = p.deleted_at;
  return apply_row_changes(w.writer, put_global_collection_change(std::move(row)));
}

Result<void> update_global_collection(OpenWrite& w, const UpdateGlobalCollection& p) {
  Connection& conn = w.conn();
  auto stored = read_existing(conn, p.id);
  if (!stored) return fail(std::move(stored.error()));
  GlobalCollectionRow row = std::move(*stored);

  if (p.name) row.name = *p.name;
  // These three fields tell an absent value from a null one: absent keeps the stored value, null
  // clears it.
  row.icon = p.icon.applied_to(std::move(row.icon));
  row.description = p.description.applied_to(std::move(row.description));
  row.banner = p.banner.applied_to(std::move(row.banner));
  if (p.settings) {
    if (auto r = check_document_version(kGlobalCollectionSettingsDocLabel, p.settings->version); !r) return r;
    // Must run before row.settings is replaced below, since it compares the stored instructions
    // with the new ones. The settings are replaced as a whole, so leaving the instructions out
    // counts as clearing them.
    if (auto r = check_ai_instructions_change(w, row.settings.ai_instructions, p.settings->ai_instructions); !r) {
      return r;
    }
    row.settings = *p.settings;
  }
  if (p.tags) {
    if (auto r = check_tags_exist(conn, *p.tags); !r) return r;
    row.tags = *p.tags;
  }
  if (p.order_key) row.order_key = *p.order_key;
  row.updated_at = w.writer.at;
  return apply_row_change_with_new_time(w.writer, put_global_collection_change(std::move(row)));
}

Result<void> trash_or_restore_global_collection(OpenWrite& w, std::string_view id, bool to_trash) {
  auto stored = read_existing(w.conn(), id);
  if (!stored) return fail(std::move(stored.error()));
  GlobalCollectionRow row = std::move(*stored);
  // Trashing a row that is in the Trash already returns here, so its first deleted_at stays.
  if (row.deleted_at.has_value() == to_trash) return {};
  row.deleted_at = to_trash ? std::optional<int64_t>(w.writer.at) : std::nullopt;
  row.updated_at = w.writer.at;
  return apply_row_changes(w.writer, put_global_collection_change(std::move(row)));
}

}  // namespace tw::core
