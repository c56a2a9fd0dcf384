// The purge case: one item in the Trash removed for good, with every row that belongs to it and,
// for collections and entries, the log lines that name it. Only the person and automations may
// purge. The command sets the Writer's purge mark, so its line keeps no inverse and an undo of
// its group brings nothing back. Every purge that succeeds ends by removing the references to
// the entries, collections and global collections it removed from the sidebar and hub documents.
// An attachment's file is released only when its stored path stays inside the attachments
// folder, and removed only after the batch commits.
#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/cases/purge_attachment_file.h"
#include "core/tarnwick-core/cases/purge_steps.h"
#include "core/tarnwick-core/cases/sidebar_cleanup.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

EngineError purge_not_allowed(schema::ActorKind kind) {
  return EngineError::make(
      ErrorCode::NotAllowed,
      fmt::format("{} cannot delete anything for good; that cannot be undone.", actor_kind_name(kind)),
      "Empty the Trash in the app. Moving items to the Trash (delete commands) is allowed.");
}

Result<void> purge_collection(OpenWrite& write, const std::string& id, PurgedIds& purged) {
  Writer& writer = write.writer;
  Connection& conn = write.conn();
  auto row = read_collection_row(conn, id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found("collection", id));
  if (auto r = check_collection_access(write.actor(), **row); !r) return r;
  if (!(*row)->deleted_at) return fail(not_in_trash_refusal("collection", id));

  static const std::string kEntriesOf = fmt::format("SELECT {} FROM entry WHERE collection_id = ?1", kEntryColumns);
  auto st = prepare_cached(conn, kEntriesOf);
  if (!st) return fail(std::move(st.error()));
  auto entries = mapped(query_rows(*st, {id}, map_entry_row));
  if (!entries) return fail(std::move(entries.error()));
  if (auto r = check_readable_entries(conn, write.actor(), *entries, "Deleting this collection for good"); !r) return r;
  auto properties = read_keys(conn, "SELECT id FROM property WHERE collection_id = ?1", id);
  if (!properties) return fail(std::move(properties.error()));
  // Each entry goes with at least its row and usually a value, then each property and the
  // collection: room for all at once, so the large change records are not moved again as the
  // list grows, least of all by the last few rows after thousands.
  writer.rows.reserve(writer.rows.size() + 2 * entries->size() + properties->size() + 1);
  std::vector<std::string> entry_ids;
  entry_ids.reserve(entries->size());
  for (const EntryRow& entry : *entries) {
    if (auto r = purge_entry_rows(writer, entry.id); !r) return r;
    purged.entries.insert(entry.id);
    entry_ids.push_back(entry.id);
  }
  if (auto r = delete_log_lines_of_entries(conn, entry_ids); !r) return r;
  purged.collections.insert(id);

  for (const std::string& property : *properties) {
    if (auto r = purge_property(writer, property); !r) return r;
  }
  if (auto r = delete_row<CollectionRow>(writer, id); !r) return r;
  auto lines = delete_log_lines_where(conn, LogLineFilter::Collection, id);
  if (!lines) return fail(std::move(lines.error()));
  return {};
}

Result<void> purge_property_item(OpenWrite& write, const std::string& id) {
  Connection& conn = write.conn();
  auto property = read_property_row(conn, id);
  if (!property) return fail(std::move(property.error()));
  if (!*property) return fail(EngineError::not_found("property", id));
  auto collection = read_collection_row(conn, (*property)->collection_id);
  if (!collection) return fail(std::move(collection.error()));
  if (!*collection) return fail(EngineError::not_found("collection", (*property)->collection_id));
  if (auto r = check_collection_access(write.actor(), **collection); !r) return r;
  // The property's own state counts: a live property of a trashed collection stays.
  if (!(*property)->deleted_at) return fail(not_in_trash_refusal("property", id));
  write.writer.collection_id = (*collection)->id;
  return purge_property(write.writer, id);
}

Result<void> purge_entry_item(OpenWrite& write, const std::string& id, PurgedIds& purged) {
  Writer& writer = write.writer;
  Connection& conn = write.conn();
  auto loaded = load_entry_with_access(conn, write.actor(), id);
  if (!loaded) return fail(std::move(loaded.error()));
  if (!loaded->entry.deleted_at && !loaded->collection.deleted_at) return fail(not_in_trash_refusal("entry", id));
  writer.collection_id = loaded->collection.id;

  auto subs = collect_sub_entries(conn, id, [](const EntryRow& row) { return row.deleted_at.has_value(); });
  if (!subs) return fail(std::move(subs.error()));
  if (auto r = check_readable_entries(conn, write.actor(), *subs,
                                      fmt::format("Deleting entry {} for good with its sub-entries", id));
      !r) {
    return r;
  }
  // Deepest first, so no sub-entry outlives the entry above it.
  std::reverse(subs->begin(), subs->end());
  for (const EntryRow& sub : *subs) {
    if (auto r = purge_agent_chats(writer, sub.id); !r) return r;
    if (auto r = purge_entry(writer, sub.id); !r) return r;
    purged.entries.insert(sub.id);
  }
  if (auto r = purge_agent_chats(writer, id); !r) return r;
  if (auto r = purge_entry(writer, id); !r) return r;
  purged.entries.insert(id);
  return {};
}

Result<void> purge_tag(OpenWrite& write, const std::string& id) {
  Connection& conn = write.conn();
  auto tag = read_tag_row(conn, id);
  if (!tag) return fail(std::move(tag.error()));
  if (!*tag) return fail(EngineError::not_found("tag", id));
  if (!(*tag)->deleted_at) return fail(not_in_trash_refusal("tag", id));
  auto st = prepare_cached(conn,
                           "SELECT 'm', entry_id || ':' || property_id || ':tag:' || member_id FROM value_member "
                           "WHERE member_id = ?1 AND kind = 'tag' "
                           "UNION ALL SELECT 't', property_id || ':' || tag_id FROM property_tag WHERE tag_id = ?1");
  if (!st) return fail(std::move(st.error()));
  auto keys = mapped(query_rows(*st, {id}, [](const Row& row) -> SqlResult<std::pair<bool, std::string>> {
    auto letter = row.get<std::string>(0);
    if (!letter) return std::unexpected(std::move(letter.error()));
    auto key = row.get<std::string>(1);
    if (!key) return std::unexpected(std::move(key.error()));
    return std::pair{*letter == "m", std::move(*key)};
  }));
  if (!keys) return fail(std::move(keys.error()));
  for (auto& [member, key] : *keys) {
    auto r = member ? delete_row<ValueMemberRow>(write.writer, std::move(key))
                    : delete_row<PropertyTagRow>(write.writer, std::move(key));
    if (!r) return r;
  }
  return delete_row<TagRow>(write.writer, id);
}

Result<void> purge_global_collection(OpenWrite& write, const std::string& id, PurgedIds& purged) {
  auto row = read_global_collection_row(write.conn(), id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found("global collection", id));
  if (!(*row)->deleted_at) return fail(not_in_trash_refusal("global collection", id));
  if (auto r = delete_row<GlobalCollectionRow>(write.writer, id); !r) return r;
  purged.global_collections.insert(id);
  return {};
}

Result<void> purge_chat_item(OpenWrite& write, const std::string& id) {
  auto row = read_chat_row(write.conn(), id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found("chat", id));
  if (!(*row)->deleted_at) return fail(not_in_trash_refusal("chat", id));
  return purge_chat(write.writer, id);
}

Result<void> purge_attachment(OpenWrite& write, const std::string& id) {
  Connection& conn = write.conn();
  auto row = read_attachment_row(conn, id);
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(EngineError::not_found("attachment", id));
  if (!(*row)->deleted_at) return fail(not_in_trash_refusal("attachment", id));
  auto members = read_keys(conn,
                           "SELECT entry_id || ':' || property_id || ':file:' || member_id FROM value_member "
                           "WHERE member_id = ?1 AND kind = 'file'",
                           id);
  if (!members) return fail(std::move(members.error()));
  for (std::string& key : *members) {
    if (auto r = delete_row<ValueMemberRow>(write.writer, std::move(key)); !r) return r;
  }
  if (auto r = delete_row<AttachmentRow>(write.writer, id); !r) return r;

  // The stored path is relative to the attachments folder and is outside input: a path that
  // would leave that folder releases nothing (the row goes all the same, so the Trash empties).
  if (auto file = attachment_file_in_app_data(write.app_data, (*row)->path)) {
    write.released_files.push_back(std::move(*file));
  }
  return {};
}

Result<void> purge_case(OpenWrite& write, uint32_t, const Command& command) {
  const auto& c = std::get<Purge>(command);
  const schema::ActorKind kind = write.actor().kind;
  if (kind != schema::ActorKind::User && kind != schema::ActorKind::Automation) return fail(purge_not_allowed(kind));
  write.writer.no_inverse = true;

  PurgedIds purged;
  Result<void> done;
  switch (c.kind) {
    case ItemKind::Collection:
      done = purge_collection(write, c.id, purged);
      break;
    case ItemKind::Property:
      done = purge_property_item(write, c.id);
      break;
    case ItemKind::Entry:
      done = purge_entry_item(write, c.id, purged);
      break;
    case ItemKind::Tag:
      done = purge_tag(write, c.id);
      break;
    case ItemKind::GlobalCollection:
      done = purge_global_collection(write, c.id, purged);
      break;
    case ItemKind::Chat:
      done = purge_chat_item(write, c.id);
      break;
    case ItemKind::Attachment:
      done = purge_attachment(write, c.id);
      break;
  }
  if (!done) return done;
  return clean_sidebar_settings(write.writer, purged);
}

}  // namespace

void add_purge_cases(CommandCases& cases) { cases.cases[command_op_index("purge")] = purge_case; }

}  // namespace tw::core
