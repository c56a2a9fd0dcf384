/*
 * Creates, updates, trashes and restores tags by building a whole TagRow and writing it as a put
 * change. Updating and trashing start from the stored row, so fields they do not touch carry over.
 * Trashing also strips the tag's id from the lists of collections and global collections;
 * restoring brings back the tag row but not those references.
 */
#include "core/tarnwick-core/cases/tag_cases.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

constexpr std::string_view kTagWord = "tag";

// Trimming serves the test only: "   " is refused, while " work " passes and the callers store it
// with its spaces.
Result<void> check_tag_name(std::string_view name) {
  if (!schema::trim_unicode_space(name).empty()) return {};
  return fail(EngineError::make(ErrorCode::Invalid, "A tag needs a name.", "Send a non-empty name."));
}

Result<TagRow> read_existing_tag(Connection& conn, std::string_view id) {
  auto row = read_tag_row(conn, id);
  if (!row) return fail(std::move(row.error()));
  // A successful read can still hold no row, which becomes a not-found error here, so callers
  // always get a real row or a failure.
  if (!*row) return fail(EngineError::not_found(kTagWord, id));
  return std::move(**row);
}

// The rows of `sql` whose tag list text mentions `needle`; the SQL narrows, the caller tests
// the elements exactly.
template <class Mapper>
auto rows_mentioning(Connection& conn, const std::string& sql, std::string_view needle, Mapper mapper)
    -> Result<std::vector<detail::MappedValue<Mapper>>> {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {needle}, mapper));
}

// Drops every element equal to `id`; whether any was dropped.
bool drop_tag(std::vector<std::string>& tags, std::string_view id) {
  const auto before = tags.size();
  std::erase(tags, id);
  return tags.size() != before;
}

}  // namespace

Result<void> create_tag(OpenWrite& w, const CreateTag& p) {
  const bool import = w.actor().kind == schema::ActorKind::Import;
  if ((p.created_at || p.deleted_at) && !import) return fail(times_on_create_refusal());

  auto existing = read_tag_row(w.conn(), p.id);
  if (!existing) return fail(std::move(existing.error()));
  // Only an import may write over an existing tag. A trashed tag still has its row, so its id
  // counts as taken too.
  if (*existing && !import) return fail(already_exists_refusal(kTagWord, p.id));
  if (auto r = check_tag_name(p.name); !r) return r;

  const int64_t now = w.writer.at;
  TagRow row;
  row.id = p.id;
  row.name = p.name;
  row.color = p.color;
  row.hlc = w.writer.hlc;
  // An import's own time wins, then the stored one, then the command's. With a stored 100 and now
  // 500, an import sending 40 gets 40, one sending none gets 100, and a new tag gets 500.
  row.created_at = p.created_at ? *p.created_at : (*existing ? (*existing)->created_at : now);
  // An imported tag counts as last updated when it was created, not at the moment of the import.
  row.updated_at = import ? row.created_at : now;
  row.deleted_at = p.deleted_at;
  return apply_row_changes(w.writer, put_tag_change(std::move(row)));
}

Result<void> update_tag(OpenWrite& w, const UpdateTag& p) {
  auto stored = read_existing_tag(w.conn(), p.id);
  if (!stored) return fail(std::move(stored.error()));
  TagRow row = std::move(*stored);
  if (p.name) {
    if (auto r = check_tag_name(*p.name); !r) return r;
    row.name = *p.name;
  }
  row.color = p.color.applied_to(std::move(row.color));
  row.updated_at = w.writer.at;
  return apply_row_change_with_new_time(w.writer, put_tag_change(std::move(row)));
}

Result<void> trash_or_restore_tag(OpenWrite& w, std::string_view id, bool to_trash) {
  auto stored = read_existing_tag(w.conn(), id);
  if (!stored) return fail(std::move(stored.error()));
  TagRow row = std::move(*stored);
  // A tag already in the requested state is not written, so trashing twice keeps the first
  // deleted_at and leaves updated_at alone.
  if (row.deleted_at.has_value() == to_trash) return {};
  row.deleted_at = to_trash ? std::optional<int64_t>(w.writer.at) : std::nullopt;
  row.updated_at = w.writer.at;
  if (auto r = apply_row_changes(w.writer, put_tag_change(std::move(row))); !r) return r;
  if (to_trash) return remove_tag_from_collections(w, id);
  return {};
}

Result<void> remove_tag_from_collections(OpenWrite& w, std::string_view tag_id) {
  Connection& conn = w.conn();
  // The id as it stands in a stored JSON list: quoted and escaped.
  std::string needle;
  // The quotes keep the search from matching longer ids: t1 becomes "t1" with its quotes, which is
  // not found inside "t10".
  json::write_string(needle, tag_id);

  // instr compares literally, so a % or _ in an id is no wildcard, as it would be with LIKE. The
  // text is static and so built only once.
  static const std::string collections_sql =
      fmt::format("SELECT {} FROM collection WHERE instr(tags_json, ?1) > 0", kCollectionColumns);
  auto collections = rows_mentioning(conn, collections_sql, needle, map_collection_row);
  if (!collections) return fail(std::move(collections.error()));
  for (auto& row : *collections) {
    // A row whose elements do not equal the id exactly is skipped, keeping its updated_at and
    // causing no write.
    if (!drop_tag(row.tags, tag_id)) continue;
    row.updated_at = w.writer.at;
    if (auto r = apply_row_changes(w.writer, put_collection_change(std::move(row))); !r) return r;
  }

  static const std::string globals_sql =
      fmt::format("SELECT {} FROM global_collection WHERE instr(tags_json, ?1) > 0", kGlobalCollectionColumns);
  auto globals = rows_mentioning(conn, globals_sql, needle, map_global_collection_row);
  if (!globals) return fail(std::move(globals.error()));
  // The rows were all mapped before this loop, so writing to the same table does not disturb the
  // query. The first failed write ends the removal and goes to the caller.
  for (auto& row : *globals) {
    if (!drop_tag(row.tags, tag_id)) continue;
    row.updated_at = w.writer.at;
    if (auto r = apply_row_changes(w.writer, put_global_collection_change(std::move(row))); !r) return r;
  }
  return {};
}

}  // namespace tw::core
