/*
 * Decides on which side of one SQLite connection, the main schema or the attached locked one,
 * entries, chats and attachments belong, and finds or moves the rows that lie on the other. Entry
 * placement comes from the entry's and its collection's flags. Chats and files follow from what
 * names them, so they are worked out together over both sides by the scrub pass. After a write, a
 * cheaper check looks at the touched files and chats and starts that pass at the first sign that
 * something is misplaced. The scrub pass needs the locked schema attached and does not test this
 * itself.
 */
#include "core/tarnwick-core/locked/locked_side.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "core/tarnwick-core/locked/locked_database.h"
#include "core/tarnwick-core/locked/side_moves.h"
#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/text_links.h"
#include "core/tarnwick-core/vector/chat_search_index.h"

namespace tw::core {
namespace {

using SideIdSet = std::unordered_set<std::string>;

// Reached through the default case of presence_sql, so a caller's wrong table argument comes back
// as an Internal error value and no SQL is prepared for it.
EngineError bad_table(RowTable table) {
  return EngineError::make(ErrorCode::Internal,
                           fmt::format("A side lookup was asked for the table {}, which has no id column.",
                                       wire_name(table)),
                           std::string(kBugFix));
}

// "SELECT 1 FROM {side}.{table} WHERE id = ?1" for the tables whose rows are found by id; the
// names come from this fixed set only.
Result<std::string_view> presence_sql(Side side, RowTable table) {
  // Both arrays share the index set by the switch below, so an entry added or reordered in one
  // must change in the other and in the switch. For example, Attachment gives i = 2 and selects
  // main.attachment or locked.attachment.
  static constexpr std::string_view kMain[] = {
      "SELECT 1 FROM main.entry WHERE id = ?1", "SELECT 1 FROM main.chat WHERE id = ?1",
      "SELECT 1 FROM main.attachment WHERE id = ?1", "SELECT 1 FROM main.chat_message WHERE id = ?1"};
  static constexpr std::string_view kLocked[] = {
      "SELECT 1 FROM locked.entry WHERE id = ?1", "SELECT 1 FROM locked.chat WHERE id = ?1",
      "SELECT 1 FROM locked.attachment WHERE id = ?1", "SELECT 1 FROM locked.chat_message WHERE id = ?1"};
  size_t i = 0;
  switch (table) {
    case RowTable::Entry: i = 0; break;
    case RowTable::Chat: i = 1; break;
    case RowTable::Attachment: i = 2; break;
    case RowTable::ChatMessage: i = 3; break;
    default: return fail(bad_table(table));
  }
  return side == Side::Main ? kMain[i] : kLocked[i];
}

// Reports presence as a bool and keeps a failed query apart from an absent row: the first is an
// error, the second is false. With Side::Locked the locked schema has to be attached, because
// SQLite cannot prepare a statement that names an unknown schema.
Result<bool> row_on(Connection& conn, Side side, RowTable table, std::string_view id) {
  auto sql = presence_sql(side, table);
  if (!sql) return fail(std::move(sql.error()));
  auto st = prepare_cached(conn, *sql);
  if (!st) return fail(std::move(st.error()));
  auto found = mapped(query_row_optional(*st, {id}, column<int64_t>(0)));
  if (!found) return fail(std::move(found.error()));
  return found->has_value();
}

// The text values of a one-column query without parameters.
Result<SideIdSet> locked_side_id_set(Connection& conn, std::string_view sql) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows_into<SideIdSet>(*st, {}, column<std::string>(0)));
}

// Placement of one entry as SQL over the entry `e` and its collection `c`.
constexpr std::string_view kCond = "(e.hidden = 1 OR c.hidden = 1 OR COALESCE(e.ai, c.ai) <> 'any')";

// Builds the search for entries on the wrong side: main entries that meet the condition, or locked
// entries that do not. The collection is read from main in both directions, and the inner join
// leaves out an entry whose collection has no row there.
std::string move_query(bool into_locked, std::string_view filter) {
  return fmt::format(
      "SELECT e.id FROM {}.entry e JOIN main.collection c ON c.id = e.collection_id WHERE {} AND {}{}",
      into_locked ? "main" : "locked", filter, into_locked ? "" : "NOT ", kCond);
}

// Appends the entries the query finds, as moves in its direction.
Result<void> collect_side_moves(Connection& conn, bool into_locked, std::string_view filter,
                                std::optional<std::string_view> id, std::vector<EntryMove>& out) {
  // The filter must hold ?1 exactly when an id is passed, since the id is the only value bound.
  // The filter is pasted into the SQL as text, so it has to be a constant of this code; ids go
  // through the parameter.
  auto st = prepare_cached(conn, move_query(into_locked, filter));
  if (!st) return fail(std::move(st.error()));
  auto ids = id ? mapped(query_rows(*st, {*id}, column<std::string>(0)))
                : mapped(query_rows(*st, {}, column<std::string>(0)));
  if (!ids) return fail(std::move(ids.error()));
  for (auto& e : *ids) out.push_back(EntryMove{std::move(e), into_locked});
  return {};
}

// Asked before SQL that names locked tables is prepared, as that fails without the attached
// schema. row_in_locked and locked_side_scrub do not ask, so their callers must.
Result<bool> attached(Connection& conn) { return locked_attached(conn); }

// Whether a locked entry, document or chat message still uses the file record.
Result<bool> locked_attachment_in_use(Connection& conn, std::string_view attachment_id) {
  auto member = prepare_cached(conn, "SELECT 1 FROM locked.value_member WHERE member_id = ?1 AND kind = 'file'");
  if (!member) return fail(std::move(member.error()));
  auto held = mapped(query_row_optional(*member, {attachment_id}, column<int64_t>(0)));
  if (!held) return fail(std::move(held.error()));
  if (*held) return true;

  // The text searches only preselect; a real link or a whole UUID decides.
  auto docs = prepare_cached(conn, "SELECT markdown FROM locked.document WHERE instr(markdown, ?1) > 0");
  if (!docs) return fail(std::move(docs.error()));
  auto texts = mapped(query_rows(*docs, {attachment_id}, column<std::string>(0)));
  if (!texts) return fail(std::move(texts.error()));
  if (any_markdown_links_attachment(*texts, attachment_id)) return true;
  auto parts = prepare_cached(conn, "SELECT parts_json FROM locked.chat_message WHERE instr(parts_json, ?1) > 0");
  if (!parts) return fail(std::move(parts.error()));
  auto messages = mapped(query_rows(*parts, {attachment_id}, column<std::string>(0)));
  if (!messages) return fail(std::move(messages.error()));
  return any_text_holds_uuid(*messages, attachment_id);
}

// What the lock rule needs to know about one chat, gathered from both its row and its messages.
// Facts that cannot change during the rule, such as naming a locked entry, are stored as flags;
// files and continued_from stay as ids because their state can change from round to round.
struct ChatSideFacts {
  std::optional<std::string> agent;
  std::optional<std::string> continued_from;
  // Attachment ids named in the chat's messages, each once and only if an attachment row exists
  // for it.
  std::vector<std::string> files;
  bool names_locked_entry = false;
  bool incognito = false;
};

// Locks chats until nothing changes: a chat is locked by being incognito (it is kept from AI,
// as a closed entry is), by a locked entry it names or has as its agent, by continuing a locked
// chat, or by a locked file it names; locking a chat locks its files. The result does not depend
// on the order of visits.
SideIdSet lock_chats_to_fixed_point(const std::map<std::string, ChatSideFacts>& chats, const SideIdSet& locked_entries,
                                SideIdSet& locked_files) {
  // The set only grows, so the loop ends after at most one round per chat plus a last one without
  // change. Say A names file f, B names f and g, and C is incognito and names g. Round one locks C
  // and g, round two B through g and with it f, round three A through f, and round four changes
  // nothing.
  SideIdSet locked_chats;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [id, facts] : chats) {
      if (locked_chats.contains(id)) continue;
      const bool lock = facts.incognito || facts.names_locked_entry ||
                        (facts.agent && locked_entries.contains(*facts.agent)) ||
                        (facts.continued_from && locked_chats.contains(*facts.continued_from)) ||
                        std::any_of(facts.files.begin(), facts.files.end(),
                                    [&](const std::string& f) { return locked_files.contains(f); });
      if (!lock) continue;
      locked_chats.insert(id);
      // Written into the caller's set on purpose: the files locked here can lock further chats,
      // and the caller later uses the grown set to place the files themselves.
      for (const auto& f : facts.files) locked_files.insert(f);
      changed = true;
    }
  }
  return locked_chats;
}

// The misplaced rows of one kind: wanted in locked but in main, or not wanted but in locked.
Result<void> list_side_moves(Connection& conn, bool chats, const std::vector<std::string>& candidates,
                             const SideIdSet& wanted_locked, std::vector<SideMove>& out) {
  auto in_main = locked_side_id_set(conn, chats ? "SELECT id FROM main.chat" : "SELECT id FROM main.attachment");
  if (!in_main) return fail(std::move(in_main.error()));
  auto in_locked =
      locked_side_id_set(conn, chats ? "SELECT id FROM locked.chat" : "SELECT id FROM locked.attachment");
  if (!in_locked) return fail(std::move(in_locked.error()));
  for (const auto& id : candidates) {
    // A row already on its wanted side alone gives no move, and neither does an id found on no
    // side. A row present on both sides does give one, with the last field of SideMove set, so
    // that the mover can tell it from a row with a single copy.
    const bool wanted = wanted_locked.contains(id);
    const bool main_has = in_main->contains(id);
    const bool locked_has = in_locked->contains(id);
    if ((wanted && main_has) || (!wanted && locked_has)) {
      out.push_back(SideMove{id, chats, wanted, main_has && locked_has});
    }
  }
  return {};
}

}  // namespace

Result<bool> row_in_locked(Connection& conn, RowTable table, std::string_view id) {
  return row_on(conn, Side::Locked, table, id);
}

// Main is asked first, so a row present on both sides is reported as Main. An empty result means
// the row was found nowhere, which includes the case where the locked schema is not attached and
// could not be searched.
Result<std::optional<Side>> row_schema(Connection& conn, RowTable table, std::string_view id) {
  auto in_main = row_on(conn, Side::Main, table, id);
  if (!in_main) return fail(std::move(in_main.error()));
  if (*in_main) return Side::Main;
  auto a = attached(conn);
  if (!a) return fail(std::move(a.error()));
  if (!*a) return std::optional<Side>();
  auto in_locked = row_on(conn, Side::Locked, table, id);
  if (!in_locked) return fail(std::move(in_locked.error()));
  if (*in_locked) return Side::Locked;
  return std::optional<Side>();
}

// Picks the side for a write to an entry. One that already lies in locked stays there even if its
// flags now say main; moving it is the work of entries_to_move_sides. Otherwise the stored flags
// decide, and an entry without a row goes to main.
Result<Side> entry_write_schema(Connection& conn, std::string_view entry_id) {
  auto a = attached(conn);
  if (!a) return fail(std::move(a.error()));
  if (!*a) return Side::Main;
  auto place = entry_schema(conn, entry_id);
  if (!place) return fail(std::move(place.error()));
  if (*place && (*place)->side == Side::Locked) return Side::Locked;

  auto belongs = stored_entry_belongs_locked(conn, std::nullopt, entry_id);
  if (!belongs) return fail(std::move(belongs.error()));
  return belongs->value_or(false) ? Side::Locked : Side::Main;
}

Result<std::optional<bool>> stored_entry_belongs_locked(Connection& conn, std::optional<Side> side,
                                                        std::string_view entry_id) {
  // The index is the numeric value of Side, so the order here must match that enum: main, then
  // locked. Without a side the third statement is used; it names no schema and leaves SQLite to
  // resolve the table, looking at temp objects first and then main.
  static constexpr std::string_view kFlags[] = {"SELECT ai, hidden, collection_id FROM main.entry WHERE id = ?1",
                                                "SELECT ai, hidden, collection_id FROM locked.entry WHERE id = ?1",
                                                "SELECT ai, hidden, collection_id FROM entry WHERE id = ?1"};
  struct Flags {
    std::optional<std::string> ai;
    bool hidden = false;
    std::string collection_id;
  };
  auto st = prepare_cached(conn, kFlags[side ? static_cast<size_t>(*side) : 2]);
  if (!st) return fail(std::move(st.error()));
  auto flags = mapped(query_row_optional(*st, {entry_id}, [](const Row& row) -> SqlResult<Flags> {
    auto ai = row.get<std::optional<std::string>>(0);
    if (!ai) return std::unexpected(std::move(ai.error()));
    auto hidden = row.get<bool>(1);
    if (!hidden) return std::unexpected(std::move(hidden.error()));
    auto collection = row.get<std::string>(2);
    if (!collection) return std::unexpected(std::move(collection.error()));
    return Flags{std::move(*ai), *hidden, std::move(*collection)};
  }));
  if (!flags) return fail(std::move(flags.error()));
  // An empty optional means that no such entry is stored, as distinct from false, which means that
  // it is stored and belongs in main.
  if (!*flags) return std::optional<bool>();
  std::optional<AiAccess> ai;
  // A stored choice this build does not know is read as closed, the safe side.
  if ((*flags)->ai) ai = enum_from_name<AiAccess>(*(*flags)->ai).value_or(AiAccess::None);
  auto belongs = entry_belongs_locked(conn, ai, (*flags)->hidden, (*flags)->collection_id);
  if (!belongs) return fail(std::move(belongs.error()));
  return std::optional<bool>(*belongs);
}

// Lists the moves without making them. Without a scope it checks all entries; with one it checks
// the named collections and entries in both directions. As both directions test the same
// condition, a stored row can match in only one of them: a hidden entry is listed if it lies in
// main and passed over if it lies in locked.
Result<std::vector<EntryMove>> entries_to_move_sides(Connection& conn, const std::optional<MoveScope>& scope) {
  std::vector<EntryMove> moves;
  auto a = attached(conn);
  if (!a) return fail(std::move(a.error()));
  if (!*a) return moves;
  if (!scope) {
    for (bool into : {true, false}) {
      if (auto r = collect_side_moves(conn, into, "1", std::nullopt, moves); !r) return fail(std::move(r.error()));
    }
  } else {
    for (const auto& c : scope->collections) {
      for (bool into : {true, false}) {
        if (auto r = collect_side_moves(conn, into, "e.collection_id = ?1", c, moves); !r) {
          return fail(std::move(r.error()));
        }
      }
    }
    for (const auto& e : scope->entries) {
      for (bool into : {true, false}) {
        if (auto r = collect_side_moves(conn, into, "e.id = ?1", e, moves); !r) return fail(std::move(r.error()));
      }
    }
  }
  // An entry listed twice keeps its first move.
  std::unordered_set<std::string> seen;
  // Duplicates arise when the scope names both an entry and its collection, or the same id twice.
  std::erase_if(moves, [&](const EntryMove& m) { return !seen.insert(m.entry_id).second; });
  return moves;
}

Result<void> delete_locked_property_rows(Connection& conn, std::string_view property_id) {
  auto a = attached(conn);
  if (!a) return fail(std::move(a.error()));
  if (!*a) return {};
  // These tables are cleared one by one, and the first failure returns with the earlier deletes
  // already run, so a caller that needs all or nothing must wrap the call in a transaction.
  for (std::string_view sql : {"DELETE FROM locked.value WHERE property_id = ?1",
                               "DELETE FROM locked.value_member WHERE property_id = ?1",
                               "DELETE FROM locked.document WHERE property_id = ?1"}) {
    if (auto r = run_cached(conn, sql, {property_id}); !r) return fail(std::move(r.error()));
  }
  return {};
}

Result<void> delete_locked_entries_of_collection(Connection& conn, std::string_view collection_id) {
  auto a = attached(conn);
  if (!a) return fail(std::move(a.error()));
  if (!*a) return {};
  auto st = prepare_cached(conn, "SELECT id FROM locked.entry WHERE collection_id = ?1");
  if (!st) return fail(std::move(st.error()));
  // The ids are read in full before the first delete, so the loop does not change locked.entry
  // while a query is still stepping through it.
  auto ids = mapped(query_rows(*st, {collection_id}, column<std::string>(0)));
  if (!ids) return fail(std::move(ids.error()));
  for (const auto& id : *ids) {
    if (auto r = delete_entry_and_lines_on_side(conn, id, Side::Locked); !r) return r;
  }
  return {};
}

Result<int64_t> count_locked_entries(Connection& conn) {
  auto a = attached(conn);
  if (!a) return fail(std::move(a.error()));
  // Zero therefore also stands for a locked schema that is not attached, and does not prove that
  // no locked entries exist.
  if (!*a) return int64_t{0};
  auto st = prepare_cached(conn, "SELECT count(*) FROM locked.entry");
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {}, column<int64_t>(0)));
}

// Looks for one reason to run the full pass and returns its result at once, since the pass
// re-examines every chat and file anyway. Zero means that the schema is not attached, that no
// reason was found, or that the pass moved nothing. With full set the touches are not looked at.
Result<int64_t> settle_locked_side_after_write(Connection& conn, const SideTouches& touches, bool full) {
  auto a = attached(conn);
  if (!a) return fail(std::move(a.error()));
  if (!*a) return int64_t{0};
  // Without folders and with mark_missing false, the pass makes no safety copy, leaves the log
  // lines alone and does not compact.
  auto pass = [&] { return locked_side_scrub(conn, std::nullopt, false); };
  if (full) return pass();

  // Two changes can misplace a file: a main file gains a reference from a locked entry, or a
  // locked file loses one and nothing locked uses it any more. A file with no row on either side
  // compares unequal to both values and is passed over.
  for (const FileRefChange& ref : touches.file_refs) {
    auto side = row_schema(conn, RowTable::Attachment, ref.attachment_id);
    if (!side) return fail(std::move(side.error()));
    if (*side == Side::Main && ref.added) {
      auto locked_entry = row_in_locked(conn, RowTable::Entry, ref.entry_id);
      if (!locked_entry) return fail(std::move(locked_entry.error()));
      if (*locked_entry) return pass();
    } else if (*side == Side::Locked && !ref.added) {
      auto in_use = locked_attachment_in_use(conn, ref.attachment_id);
      if (!in_use) return fail(std::move(in_use.error()));
      if (!*in_use) return pass();
    }
  }

  // For a chat in main, the tests follow the same reasons as lock_chats_to_fixed_point: incognito,
  // agent, continued chat, then ids in the touched texts. A new reason for locking has to be added
  // in both places, or a write would not trigger the pass for it.
  for (const auto& [chat_id, texts] : touches.chats) {
    auto side = row_schema(conn, RowTable::Chat, chat_id);
    if (!side) return fail(std::move(side.error()));
    if (*side == Side::Main) {
      struct Links {
        std::optional<std::string> agent, continued_from;
        bool incognito = false;
      };
      auto st =
          prepare_cached(conn, "SELECT agent_entry_id, continued_from, incognito FROM main.chat WHERE id = ?1");
      if (!st) return fail(std::move(st.error()));
      auto links = mapped(query_row_optional(*st, {chat_id}, [](const Row& row) -> SqlResult<Links> {
        auto agent = row.get<std::optional<std::string>>(0);
        if (!agent) return std::unexpected(std::move(agent.error()));
        auto from = row.get<std::optional<std::string>>(1);
        if (!from) return std::unexpected(std::move(from.error()));
        auto incognito = row.get<int64_t>(2);
        if (!incognito) return std::unexpected(std::move(incognito.error()));
        return Links{std::move(*agent), std::move(*from), *incognito != 0};
      }));
      if (!links) return fail(std::move(links.error()));
      if (!*links) continue;
      if ((*links)->incognito) return pass();
      if ((*links)->agent) {
        auto r = row_in_locked(conn, RowTable::Entry, *(*links)->agent);
        if (!r) return fail(std::move(r.error()));
        if (*r) return pass();
      }
      if ((*links)->continued_from) {
        auto r = row_in_locked(conn, RowTable::Chat, *(*links)->continued_from);
        if (!r) return fail(std::move(r.error()));
        if (*r) return pass();
      }
      // The callback can only answer with a bool, so a failed lookup is stored here and answered
      // with true to end the search. That makes run true as well, which is why error has to be
      // tested before run after the loop.
      std::optional<EngineError> error;
      bool run = false;
      for (const auto& text : texts) {
        run = any_uuid(text, [&](std::string_view id) {
          auto entry = row_in_locked(conn, RowTable::Entry, id);
          if (!entry) return error = std::move(entry.error()), true;
          if (*entry) return true;
          auto file = row_in_locked(conn, RowTable::Attachment, id);
          if (!file) return error = std::move(file.error()), true;
          return *file;
        });
        if (run) break;
      }
      if (error) return fail(std::move(*error));
      if (run) return pass();
    } else {
      // A chat that is not in main is checked the other way round: if its texts name a file still
      // in main, that file has to follow the chat. A file found on neither side does not count.
      std::optional<EngineError> error;
      bool run = false;
      for (const auto& text : texts) {
        run = any_uuid(text, [&](std::string_view id) {
          auto file = row_schema(conn, RowTable::Attachment, id);
          if (!file) return error = std::move(file.error()), true;
          return *file == Side::Main;
        });
        if (run) break;
      }
      if (error) return fail(std::move(*error));
      if (run) return pass();
    }
  }
  return int64_t{0};
}

// Recomputes the wanted side of all chats and files from the stored data, then moves what differs.
// Any failure returns before the sorted mark is written. The result is the value from
// move_chats_and_files; moved log lines are not included in it.
Result<int64_t> locked_side_scrub(Connection& conn, const std::optional<SideFolders>& folders, bool mark_missing) {
  const auto started = std::chrono::steady_clock::now();

  auto locked_entries = locked_side_id_set(conn, "SELECT id FROM locked.entry");
  if (!locked_entries) return fail(std::move(locked_entries.error()));
  auto files = locked_side_id_set(conn, "SELECT id FROM attachment");
  if (!files) return fail(std::move(files.error()));
  auto held = locked_side_id_set(conn, "SELECT member_id FROM locked.value_member WHERE kind = 'file'");
  if (!held) return fail(std::move(held.error()));

  // The starting set for the lock rule: files held by locked entries' values or linked in locked
  // documents. Ids without an attachment row are dropped, as there is nothing to move for them.
  SideIdSet locked_files;
  for (const auto& id : *held) {
    if (files->contains(id)) locked_files.insert(id);
  }
  {
    // The prefix search only narrows down the documents to parse; attachment_links_in_markdown
    // decides what is a link. A new link form would have to be added to this condition too, or
    // documents that use only that form would be skipped.
    auto st = prepare_cached(conn,
                             "SELECT markdown FROM locked.document WHERE instr(markdown, 'twk://attachment/') > 0 OR "
                             "instr(markdown, 'tarnwick-attachment:') > 0");
    if (!st) return fail(std::move(st.error()));
    auto texts = mapped(query_rows(*st, {}, column<std::string>(0)));
    if (!texts) return fail(std::move(texts.error()));
    for (const auto& md : *texts) {
      for (auto& id : attachment_links_in_markdown(md)) {
        if (files->contains(id)) locked_files.insert(std::move(id));
      }
    }
  }

  // An ordered map, so chats are visited and later moved in id order, which keeps the run
  // repeatable.
  std::map<std::string, ChatSideFacts> chats;
  {
    auto st = prepare_cached(conn, "SELECT id, agent_entry_id, continued_from, incognito FROM chat");
    if (!st) return fail(std::move(st.error()));
    auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, ChatSideFacts>> {
      auto id = row.get<std::string>(0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto agent = row.get<std::optional<std::string>>(1);
      if (!agent) return std::unexpected(std::move(agent.error()));
      auto from = row.get<std::optional<std::string>>(2);
      if (!from) return std::unexpected(std::move(from.error()));
      auto incognito = row.get<int64_t>(3);
      if (!incognito) return std::unexpected(std::move(incognito.error()));
      return std::pair{std::move(*id), ChatSideFacts{std::move(*agent), std::move(*from), {}, false, *incognito != 0}};
    }));
    if (!rows) return fail(std::move(rows.error()));
    for (auto& [id, facts] : *rows) chats.insert_or_assign(std::move(id), std::move(facts));
  }
  {
    auto st = prepare_cached(conn, "SELECT chat_id, parts_json FROM chat_message");
    if (!st) return fail(std::move(st.error()));
    auto messages = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
      auto chat = row.get<std::string>(0);
      if (!chat) return std::unexpected(std::move(chat.error()));
      auto parts = row.get<std::string>(1);
      if (!parts) return std::unexpected(std::move(parts.error()));
      return std::pair{std::move(*chat), std::move(*parts)};
    }));
    if (!messages) return fail(std::move(messages.error()));
    for (const auto& [chat_id, parts] : *messages) {
      auto it = chats.find(chat_id);
      // A message whose chat has no row is ignored, since there is no chat to place.
      if (it == chats.end()) continue;
      ChatSideFacts& facts = it->second;
      // Used here to walk through all ids, not to find one: the callback returns false each time
      // so that the search goes on to the end of the text.
      any_uuid(parts, [&](std::string_view id_view) {
        std::string id(id_view);
        if (locked_entries->contains(id)) {
          facts.names_locked_entry = true;
        } else if (files->contains(id) && std::find(facts.files.begin(), facts.files.end(), id) == facts.files.end()) {
          facts.files.push_back(std::move(id));
        }
        return false;
      });
    }
  }

  // Must come before the file moves are listed, because this call adds the files of locked chats
  // to locked_files.
  const SideIdSet locked_chats = lock_chats_to_fixed_point(chats, *locked_entries, locked_files);

  std::vector<SideMove> moves;
  {
    // The set has no stable order, so the ids are sorted to give the same list of moves for the
    // same data.
    std::vector<std::string> file_ids(files->begin(), files->end());
    std::sort(file_ids.begin(), file_ids.end());
    if (auto r = list_side_moves(conn, false, file_ids, locked_files, moves); !r) return fail(std::move(r.error()));
    std::vector<std::string> chat_ids;
    chat_ids.reserve(chats.size());
    for (const auto& [id, facts] : chats) chat_ids.push_back(id);
    if (auto r = list_side_moves(conn, true, chat_ids, locked_chats, moves); !r) return fail(std::move(r.error()));
  }
  trace_open("side: checked", started);

  // The copy is made only when rows are about to go into locked, and it has to be made before the
  // move, while main still holds them. If it fails, nothing is moved.
  const bool any_into_locked = std::any_of(moves.begin(), moves.end(), [](const SideMove& m) { return m.to_locked; });
  if (any_into_locked && folders) {
    if (auto r = save_before_locked_copy(folders->folder, folders->app_data); !r) return fail(std::move(r.error()));
  }
  auto moved = move_chats_and_files(conn, moves);
  if (!moved) return fail(std::move(moved.error()));
  // The moves queued the messages that left a file; their words leave its index now, rather
  // than wait in main.sqlite for the next write.
  if (!moves.empty()) {
    if (auto r = drain_chat_word_queue(conn); !r) return fail(std::move(r.error()));
  }
  int64_t lines = 0;
  if (mark_missing) {
    auto n = move_side_log_lines(conn);
    if (!n) return fail(std::move(n.error()));
    lines = *n;
  }
  trace_open("side: log lines", started);
  // Written only after the moves, the word queue and the log lines have succeeded, so the mark
  // does not claim a sorted state after a pass that stopped halfway.
  if (auto r = meta_set(conn, kLockedSideKey, kLockedSideSorted); !r) return fail(std::move(r.error()));
  checkpoint_all(conn);
  // Compacting is kept for passes that were given folders and took something out of main or
  // handled log lines; moves from locked to main alone do not cause it.
  if (folders && (any_into_locked || lines > 0)) {
    compact_after_first_move(conn, folders->folder);
    trace_open("side: scrub", started);
  }
  return *moved;
}

}  // namespace tw::core
