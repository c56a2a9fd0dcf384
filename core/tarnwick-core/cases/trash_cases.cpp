// The cases that move an entry into the Trash and back (deleteEntry, restoreEntry) and the one
// that moves an entry under another parent (moveEntry).
//
// The Trash is a mark: trashing changes only entry and chat rows, and everything one command
// trashes carries the same deletedAt, the write's time. That equality is the only link between
// an entry, the sub-entries that went with it and its agent's chats, so a restore brings back
// exactly those and nothing trashed at another time. Incognito chats never follow their agent.
//
// Each case reads and checks everything it refuses on before its first write where it can; a
// refusal after a write is still safe, because the write path rolls the whole batch back.
#include <fmt/format.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/cases/command_cases.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

const std::string& direct_sub_entries_sql() {
  static const std::string sql = fmt::format("SELECT {} FROM entry WHERE parent_id = ?1", kCaseEntryColumns);
  return sql;
}

const std::string& agent_chats_sql() {
  static const std::string sql = fmt::format("SELECT {} FROM chat WHERE agent_entry_id = ?1", kChatColumns);
  return sql;
}

// The chats of an agent entry that follow it: not incognito, and with exactly `trashed_at` as
// their Trash time (none: the chats not in the Trash).
Result<std::vector<ChatRow>> agent_chats(Connection& conn, std::string_view entry_id,
                                         std::optional<int64_t> trashed_at) {
  auto st = prepare_cached(conn, agent_chats_sql());
  if (!st) return fail(std::move(st.error()));
  auto rows = query_rows(*st, {entry_id}, map_chat_row);
  if (!rows) return fail(map_sqlite_error(std::move(rows.error())));
  std::erase_if(*rows, [&](const ChatRow& c) { return c.incognito || c.deleted_at != trashed_at; });
  return std::move(*rows);
}

Result<void> trash_agent_chats(Writer& writer, std::string_view entry_id, int64_t at) {
  auto chats = agent_chats(writer.connection(), entry_id, std::nullopt);
  if (!chats) return fail(std::move(chats.error()));
  for (ChatRow& chat : *chats) {
    chat.deleted_at = at;
    chat.updated_at = at;
    if (auto r = apply_row_changes(writer, put_chat_change(std::move(chat))); !r) return r;
  }
  return {};
}

Result<void> restore_agent_chats(Writer& writer, std::string_view entry_id, int64_t trashed_at) {
  auto chats = agent_chats(writer.connection(), entry_id, trashed_at);
  if (!chats) return fail(std::move(chats.error()));
  for (ChatRow& chat : *chats) {
    chat.deleted_at.reset();
    chat.updated_at = writer.at;
    if (auto r = apply_row_changes(writer, put_chat_change(std::move(chat))); !r) return r;
  }
  return {};
}

Result<std::vector<EntryRow>> direct_sub_entries(Connection& conn, std::string_view entry_id) {
  auto st = prepare_cached(conn, direct_sub_entries_sql());
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {entry_id}, map_entry_row));
}

Result<void> delete_entry(OpenWrite& write, uint32_t, const Command& command) {
  const auto& p = std::get<DeleteEntry>(command);
  Connection& conn = write.conn();
  Writer& writer = write.writer;
  auto loaded = load_entry_with_access(conn, write.actor(), p.id);
  if (!loaded) return fail(std::move(loaded.error()));
  // Recorded before the no-op check, so the line of a delete that writes nothing still names it.
  writer.collection_id = loaded->entry.collection_id;
  EntryRow entry = std::move(loaded->entry);
  if (entry.deleted_at) return {};
  const int64_t now = writer.at;

  if (p.with_children) {
    // A sub-entry already in the Trash keeps its own time, and so does everything below it.
    auto subs = collect_sub_entries(conn, entry.id, [](const EntryRow& r) { return !r.deleted_at.has_value(); });
    if (!subs) return fail(std::move(subs.error()));
    if (auto r = check_readable_entries(conn, write.actor(), *subs,
                                        fmt::format("Moving entry {} to the Trash with its children", p.id));
        !r) {
      return r;
    }
    for (EntryRow& sub : *subs) {
      if (auto r = trash_agent_chats(writer, sub.id, now); !r) return r;
      sub.deleted_at = now;
      sub.updated_at = now;
      if (auto r = apply_row_changes(writer, put_entry_change(std::move(sub))); !r) return r;
    }
  } else {
    // The direct sub-entries, in the Trash or not, go to the top level; they are not trashed.
    auto subs = direct_sub_entries(conn, entry.id);
    if (!subs) return fail(std::move(subs.error()));
    if (auto r = check_readable_entries(conn, write.actor(), *subs, fmt::format("Moving entry {} to the Trash", p.id));
        !r) {
      return r;
    }
    for (EntryRow& sub : *subs) {
      sub.parent_id.reset();
      sub.updated_at = now;
      if (auto r = apply_row_changes(writer, put_entry_change(std::move(sub))); !r) return r;
    }
  }

  if (auto r = trash_agent_chats(writer, entry.id, now); !r) return r;
  entry.deleted_at = now;
  entry.updated_at = now;
  return apply_row_changes(writer, put_entry_change(std::move(entry)));
}

Result<void> restore_entry(OpenWrite& write, uint32_t index, const Command& command) {
  const auto& p = std::get<RestoreEntry>(command);
  Connection& conn = write.conn();
  Writer& writer = write.writer;
  auto loaded = load_entry_with_access(conn, write.actor(), p.id);
  if (!loaded) return fail(std::move(loaded.error()));
  writer.collection_id = loaded->entry.collection_id;
  EntryRow entry = std::move(loaded->entry);
  if (!entry.deleted_at) return {};
  if (loaded->collection.deleted_at) {
    return fail(EngineError::make(
        ErrorCode::InTrash,
        fmt::format("Entry {} is in collection \"{}\", which is in the Trash.", p.id, loaded->collection.name),
        "Restore the collection first (restoreCollection)."));
  }
  const int64_t trashed_at = *entry.deleted_at;
  const int64_t now = writer.at;

  // Exactly what went to the Trash together with the entry; a sub-entry trashed at another time
  // stays, and so does everything below it.
  auto subs = collect_sub_entries(conn, entry.id, [&](const EntryRow& r) { return r.deleted_at == trashed_at; });
  if (!subs) return fail(std::move(subs.error()));
  if (auto r = check_readable_entries(conn, write.actor(), *subs,
                                      fmt::format("Restoring entry {} with its children", p.id));
      !r) {
    return r;
  }
  for (EntryRow& sub : *subs) {
    if (auto r = restore_agent_chats(writer, sub.id, trashed_at); !r) return r;
    sub.deleted_at.reset();
    sub.updated_at = now;
    if (auto r = apply_row_changes(writer, put_entry_change(std::move(sub))); !r) return r;
  }
  if (auto r = restore_agent_chats(writer, entry.id, trashed_at); !r) return r;

  entry.deleted_at.reset();
  entry.updated_at = now;
  if (entry.parent_id) {
    auto parent = read_entry_row(conn, *entry.parent_id);
    if (!parent) return fail(std::move(parent.error()));
    // A parent in the Trash is kept; only a parent that is gone for good is let go.
    if (!*parent) {
      entry.parent_id.reset();
      write.problems.push_back(WriteProblem{
          "orphanToTopLevel", fmt::format("The parent of entry {} is gone; the entry is now top level.", entry.id),
          "Pick a new parent with moveEntry if you want one.", entry.id, index});
    }
  }
  return apply_row_changes(writer, put_entry_change(std::move(entry)));
}

Result<void> move_entry(OpenWrite& write, uint32_t, const Command& command) {
  const auto& p = std::get<MoveEntry>(command);
  Connection& conn = write.conn();
  Writer& writer = write.writer;
  const Actor& actor = write.actor();
  auto live = read_live_entry(conn, actor, p.id);
  if (!live) return fail(std::move(live.error()));
  writer.collection_id = live->entry.collection_id;
  EntryRow entry = std::move(live->entry);

  if (p.parent_id) {
    const std::string& parent_id = *p.parent_id;
    auto parent = read_entry_row(conn, parent_id);
    if (!parent) return fail(std::move(parent.error()));
    if (!*parent) return fail(EngineError::not_found("entry", parent_id));
    if ((*parent)->deleted_at && actor.kind != schema::ActorKind::Import) {
      return fail(EngineError::make(
          ErrorCode::InTrash, fmt::format("The new parent \"{}\" ({}) is in the Trash.", (*parent)->title, parent_id),
          "Restore it first, or pick another parent."));
    }
    auto collection = read_collection_row(conn, (*parent)->collection_id);
    if (!collection) return fail(std::move(collection.error()));
    if (!*collection) return fail(EngineError::not_found("collection", (*parent)->collection_id));
    if (auto r = check_entry_access(actor, **parent, **collection); !r) return r;
    if (auto r = check_parent_not_inside(conn, p.id, parent_id); !r) return r;
    entry.parent_id = parent_id;
  } else {
    entry.parent_id.reset();
  }
  if (p.order_key) entry.order_key = *p.order_key;
  entry.updated_at = writer.at;
  // A move to the parent the entry already has still writes the row with its new time.
  return apply_row_change_with_new_time(writer, put_entry_change(std::move(entry)));
}

}  // namespace

void add_trash_cases(CommandCases& cases) {
  cases.cases[command_op_index("deleteEntry")] = delete_entry;
  cases.cases[command_op_index("restoreEntry")] = restore_entry;
  cases.cases[command_op_index("moveEntry")] = move_entry;
}

}  // namespace tw::core
