/*
 * Takes back a group of logged changes by applying the stored inverses, newest line first, and
 * logging each line again as a new command. Each inverse is first rebased on the row as stored
 * now, so later edits to other fields survive, then checked for privacy when the caller needs it,
 * then applied through the writer. Parts of the group that have no log line are fitted in by
 * sequence number and stay unlogged. The rules of privacy come from the UndoChecks passed in;
 * PrivacyCheck decides which of them a change must pass.
 */
#include "core/tarnwick-core/write/undo.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/json/message_text.h"
#include "core/json/value.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/row_content.h"

namespace tw::core {
namespace {

using schema::ActorKind;

const std::string& group_lines_sql() {
  // Newest first, because each inverse leads back to the state just before its own line, so later
  // lines must be undone before earlier ones.
  static const std::string sql = fmt::format("SELECT {} FROM log WHERE group_id = ?1 ORDER BY seq DESC", kLogColumns);
  return sql;
}

Result<std::vector<LogRow>> read_group_lines(Connection& conn, std::string_view group_id) {
  auto st = prepare_sql_cached(conn, group_lines_sql());
  if (!st) return fail(map_sqlite_error(std::move(st.error())));
  return mapped(query_rows(*st, {group_id}, map_log_row));
}

// A joined key split at its first colon; without one, the whole text and an empty second id.
std::pair<std::string_view, std::string_view> split_pair(std::string_view id) {
  // "E:num" gives "E" and "num". Later colons stay in the second part, so "a:b:c" gives "a" and
  // "b:c".
  const size_t colon = id.find(':');
  if (colon == std::string_view::npos) return {id, {}};
  return {id.substr(0, colon), id.substr(colon + 1)};
}

std::string_view id_before_colon(std::string_view id) { return split_pair(id).first; }

// The row that `inverse` names, as stored now.
template <class Row>
Result<std::optional<Row>> read_current(Connection& c, std::string_view id, const Row& row) {
  // The readers return different types, so `if constexpr` keeps just the branch for Row. The last
  // branch serves chat messages.
  if constexpr (std::is_same_v<Row, CollectionRow>) return read_collection_row(c, id);
  else if constexpr (std::is_same_v<Row, PropertyRow>) return read_property_row(c, id);
  else if constexpr (std::is_same_v<Row, EntryRow>) return read_entry_row(c, id);
  else if constexpr (std::is_same_v<Row, ValueRow>) return read_value_row(c, split_pair(id).first, split_pair(id).second);
  else if constexpr (std::is_same_v<Row, ValueMemberRow>) {
    // A member is keyed by four columns, which a split at the first colon can't give, so they come
    // from the row.
    return read_value_member_row(c, row.entry_id, row.property_id, row.kind, row.member_id);
  } else if constexpr (std::is_same_v<Row, TagRow>) return read_tag_row(c, id);
  else if constexpr (std::is_same_v<Row, PropertyTagRow>) {
    return read_property_tag_row(c, split_pair(id).first, split_pair(id).second);
  } else if constexpr (std::is_same_v<Row, DocumentRow>) {
    return read_document_row(c, split_pair(id).first, split_pair(id).second);
  } else if constexpr (std::is_same_v<Row, GlobalCollectionRow>) return read_global_collection_row(c, id);
  else if constexpr (std::is_same_v<Row, SettingRow>) return read_setting_row(c, id);
  else if constexpr (std::is_same_v<Row, AttachmentRow>) return read_attachment_row(c, id);
  else if constexpr (std::is_same_v<Row, ChatRow>) return read_chat_row(c, id);
  else return read_chat_message_row(c, id);
}

// ---- privacy checks of one new change ----

class PrivacyCheck {
 public:
  // Keeps references, so the connection, caller and checks must outlive this object.
  PrivacyCheck(Connection& conn, const Actor& caller, UndoChecks& checks)
      : conn_(conn), caller_(caller), checks_(checks) {}

  // Must run before the change is applied, since the overloads of table() compare it with the row
  // as stored. The first refusal ends the check.
  Result<void> run(const RowChange& change) {
    if (acts_for_ai(caller_) && !checks_.automation_running()) {
      if (auto r = checks_.note_always_read_change(conn_, caller_, change); !r) return r;
    }
    return std::visit([&](const auto& c) { return table(c); }, static_cast<const RowChange::Base&>(change));
  }

 private:
  // Access is checked on the stored row and again on the new one, so the caller needs a right to
  // both states: an undo that would open a closed collection is refused by its present state, and
  // one that would close an open collection by its coming state.
  Result<void> table(const TableChange<CollectionRow>& c) {
    auto stored = read_collection_row(conn_, c.id);
    if (!stored) return fail(std::move(stored.error()));
    const std::optional<CollectionRow>& old = *stored;
    if (old) {
      if (auto r = checks_.check_collection_access(caller_, *old); !r) return r;
    }
    if (c.op == RowOp::Delete) {
      // Deleting a row already in the trash asks for no trash permission, because it was moved
      // there earlier. No new row exists, so access to the old one is enough.
      if (old && !old->deleted_at) return checks_.check_trash_collection_permission(conn_, caller_, c.id);
      return {};
    }
    if (!c.row) return {};
    const CollectionRow& row = *c.row;
    if (!old) {
      // With no stored row, the new one is measured against the plain state, shown and open to any
      // AI. Putting back a hidden collection therefore counts as a change of a protected setting.
      if (row.hidden || row.ai != AiAccess::Any) {
        if (auto r = checks_.check_protected_setting_write(caller_, "The AI choice"); !r) return r;
      }
    } else {
      if (row.ai != old->ai) {
        if (auto r = checks_.check_protected_setting_write(caller_, "The AI choice"); !r) return r;
      }
      if (row.hidden != old->hidden) {
        if (auto r = checks_.check_protected_setting_write(caller_, "Hidden"); !r) return r;
      }
      if (row.folder != old->folder) {
        if (auto r = checks_.check_protected_setting_write(caller_, "The folder choice"); !r) return r;
      }
      // Asked on the step into the trash. Coming out of it, or staying in it, needs no trash
      // permission.
      if (row.deleted_at && !old->deleted_at) {
        if (auto r = checks_.check_trash_collection_permission(conn_, caller_, c.id); !r) return r;
      }
    }
    return checks_.check_collection_access(caller_, row);
  }

  Result<void> table(const TableChange<PropertyRow>& c) {
    auto stored = read_property_row(conn_, c.id);
    if (!stored) return fail(std::move(stored.error()));
    // If the change moves the property, the caller needs access to the collection it leaves and
    // the one it enters. A delete has no new row, so the first check is the whole of it.
    if (*stored) {
      if (auto r = checks_.check_collection_by_id(conn_, caller_, (*stored)->collection_id); !r) return r;
    }
    if (c.row) return checks_.check_collection_by_id(conn_, caller_, c.row->collection_id);
    return {};
  }

  Result<void> table(const TableChange<EntryRow>& c) {
    // Judges the entry as it stands now; the rest judges the row that would replace it, including
    // the collection it would move to.
    if (auto r = checks_.check_entry_by_id(conn_, caller_, c.id); !r) return r;
    if (!c.row) return {};
    const EntryRow& row = *c.row;
    auto stored = read_entry_row(conn_, c.id);
    if (!stored) return fail(std::move(stored.error()));
    // An entry that isn't stored counts as having no AI choice and not being hidden, so putting
    // back a hidden one asks for permission. The choice is optional, so none and an explicit value
    // differ even when the value is Any.
    const std::optional<AiAccess> old_ai = *stored ? (*stored)->ai : std::nullopt;
    const bool old_hidden = *stored && (*stored)->hidden;
    if (row.ai != old_ai) {
      if (auto r = checks_.check_protected_setting_write(caller_, "The AI choice"); !r) return r;
    }
    if (row.hidden != old_hidden) {
      if (auto r = checks_.check_protected_setting_write(caller_, "Hidden"); !r) return r;
    }
    auto collection = read_collection_row(conn_, row.collection_id);
    if (!collection) return fail(std::move(collection.error()));
    if (*collection) return checks_.check_entry_access(caller_, row, **collection);
    return {};
  }

  Result<void> table(const TableChange<ValueRow>& c) {
    return checks_.check_entry_by_id(conn_, caller_, id_before_colon(c.id));
  }
  Result<void> table(const TableChange<DocumentRow>& c) {
    return checks_.check_entry_by_id(conn_, caller_, id_before_colon(c.id));
  }

  Result<void> table(const TableChange<ValueMemberRow>& c) {
    if (auto r = checks_.check_entry_by_id(conn_, caller_, id_before_colon(c.id)); !r) return r;
    // The id is split at every colon. "E:rel:relation:S" gives four parts, so the related entry S
    // is checked as well as E; "E:tags:tag:t1" has another kind and needs E alone.
    std::vector<std::string_view> parts;
    std::string_view rest = c.id;
    for (size_t colon; (colon = rest.find(':')) != std::string_view::npos; rest.remove_prefix(colon + 1)) {
      parts.push_back(rest.substr(0, colon));
    }
    parts.push_back(rest);
    if (parts.size() == 4 && parts[2] == "relation") return checks_.check_entry_by_id(conn_, caller_, parts[3]);
    return {};
  }

  Result<void> table(const TableChange<PropertyTagRow>& c) {
    // The id starts with the property, and access is decided by the collection that property
    // belongs to.
    auto property = read_property_row(conn_, id_before_colon(c.id));
    if (!property) return fail(std::move(property.error()));
    if (*property) return checks_.check_collection_by_id(conn_, caller_, (*property)->collection_id);
    return {};
  }

  Result<void> table(const TableChange<SettingRow>& c) { return checks_.check_setting_write(conn_, caller_, c.id); }

  Result<void> table(const TableChange<AttachmentRow>& c) {
    // An attachment can be shared, so every entry and collection using it must be open to the
    // caller; one refusal stops the undo.
    auto entries = checks_.attachment_entry_users(conn_, c.id);
    if (!entries) return fail(std::move(entries.error()));
    for (const std::string& e : *entries) {
      if (auto r = checks_.check_entry_by_id(conn_, caller_, e); !r) return r;
    }
    auto collections = checks_.attachment_collection_users(conn_, c.id);
    if (!collections) return fail(std::move(collections.error()));
    for (const std::string& id : *collections) {
      auto collection = read_collection_row(conn_, id);
      if (!collection) return fail(std::move(collection.error()));
      // A user whose collection row is gone has no access rule left to apply.
      if (!*collection) continue;
      if (auto r = checks_.check_collection_access(caller_, **collection); !r) return r;
    }
    return {};
  }

  Result<void> table(const TableChange<ChatRow>& c) {
    auto stored = read_chat_row(conn_, c.id);
    if (!stored) return fail(std::move(stored.error()));
    // Putting back or removing a whole chat isn't a change of its settings, so this needs both a
    // stored and a new row.
    if (*stored && c.row &&
        ((*stored)->model != c.row->model || (*stored)->effort != c.row->effort || (*stored)->mode != c.row->mode)) {
      if (auto r = checks_.check_chat_settings_change(caller_); !r) return r;
    }
    // Both states pass the gate. An AI can't undo its way into a chat by a change that clears the
    // incognito flag, because the stored row still has it.
    if (c.row) {
      if (auto r = chat_gate(*c.row); !r) return r;
    }
    if (*stored) return chat_gate(**stored);
    return {};
  }

  Result<void> table(const TableChange<ChatMessageRow>& c) {
    auto stored = read_chat_message_row(conn_, c.id);
    if (!stored) return fail(std::move(stored.error()));
    // A change may move a message to another chat, so the chat it is in and the one it goes to are
    // both checked.
    if (*stored) {
      if (auto r = stored_chat_gate((*stored)->chat_id); !r) return r;
    }
    if (c.row) return stored_chat_gate(c.row->chat_id);
    return {};
  }

  // Tags and global collections need no permission here, but std::visit must find an overload for
  // every row type.
  Result<void> table(const TableChange<TagRow>&) { return {}; }
  Result<void> table(const TableChange<GlobalCollectionRow>&) { return {}; }

  Result<void> stored_chat_gate(std::string_view chat_id) {
    auto chat = read_chat_row(conn_, chat_id);
    if (!chat) return fail(std::move(chat.error()));
    if (*chat) return chat_gate(**chat);
    return {};
  }

  Result<void> chat_gate(const ChatRow& chat) {
    // Incognito bars callers acting for an AI and not the person. A chat with an agent entry then
    // also follows the access of that entry.
    if (acts_for_ai(caller_) && chat.incognito) {
      return fail(EngineError::make(ErrorCode::Refused, std::string(kIncognitoMessage), "Leave it out."));
    }
    if (chat.agent_entry_id) return checks_.check_entry_by_id(conn_, caller_, *chat.agent_entry_id);
    return {};
  }

  Connection& conn_;
  const Actor& caller_;
  UndoChecks& checks_;
};

using AfterMap = std::map<std::pair<RowTable, std::string_view>, const RowChange*>;

// The line's last change of every row it changed.
AfterMap after_map(const std::vector<RowChange>& rows) {
  // Keys and pointers refer into `rows`, which must stay alive and unchanged while the map is
  // used.
  AfterMap out;
  // Assignment overwrites, so a row changed twice by one line keeps its last change, which is the
  // state the line left behind.
  for (const RowChange& change : rows) out[{row_change_table(change), row_change_id(change)}] = &change;
  return out;
}

}  // namespace

// Sets back the fields the line changed and leaves the others as stored now. With title A and
// colour 1 before, title B and colour 1 after, and title B with colour 2 stored now, the result is
// title A with colour 2. A title changed again since then still goes back to A.
Result<RowChange> rebase_inverse(Connection& conn, const RowChange& inverse, const RowChange* after) {
  // A delete has no fields to merge, and without the line's own change there is nothing to compare
  // against, so the inverse stands as it is.
  if (row_change_op(inverse) == RowOp::Delete || !after) return inverse;
  return std::visit(
      [&](const auto& inv) -> Result<RowChange> {
        using Row = typename std::decay_t<decltype(inv.row)>::value_type;
        const auto* later = std::get_if<TableChange<Row>>(after);
        // When the line deleted the row there is no state after it to compare, so the whole
        // earlier row is put back.
        if (!inv.row || !later || !later->row) return inverse;
        auto stored = read_current<Row>(conn, inv.id, *inv.row);
        if (!stored) return fail(std::move(stored.error()));
        // The row is gone by now, so there are no later edits to keep.
        if (!*stored) return inverse;
        json::Value row = row_to_value(**stored);
        if (!row.is_object()) return inverse;
        const json::Value before = row_to_value(*inv.row);
        const json::Value after_row = row_to_value(*later->row);
        for (const auto& [key, value] : before.as_object()) {
          // These stamps belong to the latest write, so the stored ones stay instead of going back
          // to older ones.
          if (key == "hlc" || key == "updatedAt") continue;
          // A field is skipped when the line left it alone; one that the later row lacks counts as
          // changed.
          const json::Value* changed_to = after_row.find(key);
          if (changed_to && same_json(*changed_to, value)) continue;
          row.set(key, value);
        }
        // The merge works on JSON, so the result is parsed back into a typed change. A row that no
        // longer parses is reported as a stored JSON error.
        json::Value change = row_change_to_value(inverse);
        change.set("row", std::move(row));
        auto back = row_change_from_value(change);
        if (!back) return fail(stored_json_error(back.error().text()));
        return std::move(*back);
      },
      static_cast<const RowChange::Base&>(inverse));
}

// `unlogged` must be in ascending order of seq, as it is walked from its end. A failure returns at
// once with earlier lines already applied; nothing is rolled back here, so that falls to the
// caller.
Result<void> undo_group(Writer& w, std::string_view group_id, UndoChecks& checks,
                        std::span<const LockedLineMainPart> unlogged) {
  if (!w.guard) w.install_guard();
  Connection& conn = w.connection();
  auto lines = read_group_lines(conn, group_id);
  if (!lines) return fail(std::move(lines.error()));
  // An unlogged part alone is enough to undo; the group is unknown only when both lists are empty.
  if (lines->empty() && unlogged.empty()) {
    return fail(EngineError::make(ErrorCode::NotFound,
                                  fmt::format("No log lines in group {}.", json::shown_in_message(group_id)),
                                  "Use a group from an apply result or the log query; purged items cannot be undone."));
  }
  w.note = fmt::format("undo of group {}", group_id);

  const Actor& caller = w.actor();
  // A person who has unlocked skips the privacy checks. Any other kind of caller, or a person not
  // unlocked, has each change checked.
  const bool check_privacy = caller.kind != ActorKind::User || caller.not_unlocked;
  PrivacyCheck privacy(conn, caller, checks);

  // Takes back one line or unlogged part as one command. `rows` is what it did and `inverses` what
  // reverses it; the caller decides whether the result is logged.
  auto take_back = [&](const std::vector<RowChange>& rows, const std::vector<RowChange>& inverses) -> Result<void> {
    w.next_command();
    if (auto r = checks.before_command(w); !r) return r;
    const AfterMap after = after_map(rows);
    for (const RowChange& inverse : inverses) {
      auto it = after.find({row_change_table(inverse), row_change_id(inverse)});
      // Done inside the loop because it reads the row as stored at this moment, so a second
      // inverse for the same row sees what the first one wrote.
      auto change = rebase_inverse(conn, inverse, it == after.end() ? nullptr : it->second);
      if (!change) return fail(std::move(change.error()));
      // Checks the rebased change, not the stored inverse, since that is what will be written.
      if (check_privacy) {
        if (auto r = privacy.run(*change); !r) return r;
      }
      // Rebasing kept the old time stamp, or the inverse brought an older one; an entry put back
      // counts as updated now.
      if (auto* entry = std::get_if<TableChange<EntryRow>>(&*change); entry && entry->op == RowOp::Put && entry->row) {
        entry->row->updated_at = w.at;
      }
      if (auto r = apply_row_changes(w, std::move(*change)); !r) return r;
    }
    return checks.after_command(w);
  };

  // Both lists newest first: the lines by their query, the unlogged parts walked backwards.
  auto part = unlogged.rbegin();
  auto take_back_unlogged_above = [&](int64_t seq) -> Result<void> {
    for (; part != unlogged.rend() && part->seq > seq; ++part) {
      if (auto r = take_back(part->rows, part->inverse); !r) return r;
      // Nothing of it is logged; what it changed counts like any change of the group.
      w.all_rows.insert(w.all_rows.end(), std::make_move_iterator(w.rows.begin()), std::make_move_iterator(w.rows.end()));
      // The rows above were moved from, and the inverses and sides belong with them, so all go
      // before the next part or line fills these lists.
      w.rows.clear();
      w.inverses.clear();
      w.row_sides.clear();
      w.inverse_sides.clear();
    }
    return {};
  };
  for (LogRow& line : *lines) {
    if (auto r = take_back_unlogged_above(line.seq); !r) return r;
    if (auto r = take_back(line.op.rows, line.inverse); !r) return r;
    // Set before the log write so that the new line is filed under the same entry and collection
    // as the one it takes back.
    w.entry_id = std::move(line.entry_id);
    w.collection_id = std::move(line.collection_id);
    if (auto r = write_log_op(w, line.op.command); !r) return r;
  }
  // The lowest possible number lets through the parts older than the last line, or all of them
  // when the group has no lines.
  return take_back_unlogged_above(std::numeric_limits<int64_t>::min());
}

namespace {

std::unexpected<EngineError> refuse_unchecked_undo() {
  return fail(EngineError::make(ErrorCode::Internal, "The privacy checks of undo are not part of this build.",
                                std::string(kBugFix)));
}

}  // namespace

// These checks fit an undo by a person who has unlocked, where undo_group never runs PrivacyCheck.
// For another caller, the first check asked ends the undo with an internal error instead of
// letting the change pass unchecked.
Result<void> PersonUndoChecks::note_always_read_change(Connection&, const Actor&, const RowChange&) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_collection_access(const Actor&, const CollectionRow&) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_trash_collection_permission(Connection&, const Actor&, std::string_view) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_protected_setting_write(const Actor&, std::string_view) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_collection_by_id(Connection&, const Actor&, std::string_view) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_entry_by_id(Connection&, const Actor&, std::string_view) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_entry_access(const Actor&, const EntryRow&, const CollectionRow&) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_setting_write(Connection&, const Actor&, std::string_view) {
  return refuse_unchecked_undo();
}
Result<void> PersonUndoChecks::check_chat_settings_change(const Actor&) { return refuse_unchecked_undo(); }
Result<std::vector<std::string>> PersonUndoChecks::attachment_entry_users(Connection&, std::string_view) {
  return refuse_unchecked_undo();
}
Result<std::vector<std::string>> PersonUndoChecks::attachment_collection_users(Connection&, std::string_view) {
  return refuse_unchecked_undo();
}

}  // namespace tw::core
