#include "core/tarnwick-core/vector/chat_search_index.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/read/chat_search_text.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// The index of one file: per message its words (made by chat_message_index_words), in a table of
// their own beside what discovery filters and orders by, and a full-text index over that table.
// The words are kept rather than only indexed so that a removal can take them out of the index's
// pages (secure delete), which a message moved to locked.sqlite or purged needs; and the index's
// row ids are that table's own, which VACUUM leaves alone where it may renumber chat_message's
// (the queue notes message ids for the same reason). The words are already folded and split, so
// the tokenizer needs only to cut at blanks: "ascii" keeps every byte above 0x7F in its word and
// folds no letter of ours.
//
// The triggers run for every program that writes the file, so they hold only built-in SQL, and
// their insert meets no conflict: a conflict clause of the statement that fires a trigger
// overrides the trigger's own, and a writer's INSERT OR ROLLBACK would otherwise fail on an id
// already queued. An update of only meta_json or hlc changes no word and is not noted.
constexpr std::string_view kNoteSql =
    "\n  INSERT INTO chat_message_words_stale (message_id) SELECT {0}.id\n"
    "    WHERE NOT EXISTS (SELECT 1 FROM chat_message_words_stale WHERE message_id = {0}.id);";

constexpr std::string_view kIndexSql = R"sql(
CREATE TABLE {0}.chat_message_word_row (
  rid INTEGER PRIMARY KEY,
  message_id TEXT NOT NULL UNIQUE,
  chat_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  same_for_all INTEGER NOT NULL,
  words TEXT NOT NULL
) STRICT;
CREATE VIRTUAL TABLE {0}.chat_message_words USING fts5 (words, content = 'chat_message_word_row',
  content_rowid = 'rid', tokenize = 'ascii');
INSERT INTO {0}.chat_message_words (chat_message_words, rank) VALUES ('secure-delete', 1);
CREATE TABLE {0}.chat_message_words_stale (message_id TEXT PRIMARY KEY NOT NULL) STRICT, WITHOUT ROWID;
CREATE TRIGGER {0}.chat_message_words_note_put AFTER INSERT ON chat_message BEGIN{1}
END;
CREATE TRIGGER {0}.chat_message_words_note_change
  AFTER UPDATE OF id, chat_id, role, parts_json, created_at, deleted_at ON chat_message BEGIN{2}{1}
END;
CREATE TRIGGER {0}.chat_message_words_note_drop AFTER DELETE ON chat_message BEGIN{2}
END;
INSERT INTO {0}.chat_message_words_stale (message_id) SELECT id FROM {0}.chat_message;
)sql";

// What an incomplete index left behind goes before the index is made again, with the triggers of
// an index that called functions of its own.
constexpr std::string_view kDropSql = R"sql(
DROP TRIGGER IF EXISTS {0}.chat_message_words_put;
DROP TRIGGER IF EXISTS {0}.chat_message_words_change;
DROP TRIGGER IF EXISTS {0}.chat_message_words_drop;
DROP TRIGGER IF EXISTS {0}.chat_message_words_note_put;
DROP TRIGGER IF EXISTS {0}.chat_message_words_note_change;
DROP TRIGGER IF EXISTS {0}.chat_message_words_note_drop;
DROP TABLE IF EXISTS {0}.chat_message_words;
DROP TABLE IF EXISTS {0}.chat_message_word_row;
DROP TABLE IF EXISTS {0}.chat_message_words_stale;
)sql";

// The parts of a whole index; any trigger of the earlier kind makes it incomplete.
constexpr std::string_view kIndexTables[] = {"chat_message_word_row", "chat_message_words", "chat_message_words_stale"};
constexpr std::string_view kIndexTriggersSql =
    "SELECT sum(name IN ('chat_message_words_note_put', 'chat_message_words_note_change', "
    "'chat_message_words_note_drop')), "
    "sum(name IN ('chat_message_words_put', 'chat_message_words_change', 'chat_message_words_drop')) "
    "FROM {}.sqlite_schema WHERE type = 'trigger'";
constexpr int64_t kIndexTriggers = 3;
constexpr std::string_view kPartsSql =
    "SELECT sum(name IN ('chat_message_word_row', 'chat_message_words', 'chat_message_words_stale', "
    "'chat_message_words_note_put', 'chat_message_words_note_change', 'chat_message_words_note_drop')), "
    "sum(name IN ('chat_message_words_put', 'chat_message_words_change', 'chat_message_words_drop')) "
    "FROM {}.sqlite_schema";
constexpr int64_t kParts = 6;
constexpr std::string_view kMessagesSql =
    "SELECT count(*) FROM {}.sqlite_schema WHERE type = 'table' AND name = 'chat_message'";

// Schema names reach SQL text, so only these two are ever used.
bool known_schema(std::string_view schema) { return schema == "main" || schema == "locked"; }

EngineError unknown_schema(std::string_view schema) {
  return EngineError::make(ErrorCode::Internal, fmt::format("The chat word index has no place in {}.", schema),
                           "This is a bug in twk; please report it.");
}

// The statements of the queue's drain in one file, made once per file.
struct DrainSql {
  std::string any;        // whether the queue holds an id
  std::string queued;     // the queued ids
  std::string unindex;    // a message's words leave the full-text index
  std::string unrow;      // and its row goes
  std::string message;    // the message, when discovery can find it
  std::string row;        // its new row
  std::string index;      // whose words the full-text index takes
  std::string empty;      // the queue is emptied
};

const DrainSql& drain_sql(std::string_view schema) {
  static const auto make = [](std::string_view s) {
    return DrainSql{
        fmt::format("SELECT 1 FROM {}.chat_message_words_stale LIMIT 1", s),
        fmt::format("SELECT message_id FROM {}.chat_message_words_stale", s),
        fmt::format("INSERT INTO {0}.chat_message_words (chat_message_words, rowid, words)\n"
                    "SELECT 'delete', rid, words FROM {0}.chat_message_word_row WHERE message_id = ?1",
                    s),
        fmt::format("DELETE FROM {}.chat_message_word_row WHERE message_id = ?1", s),
        fmt::format("SELECT chat_id, created_at, parts_json FROM {}.chat_message\n"
                    "WHERE id = ?1 AND deleted_at IS NULL AND role IN ('user', 'assistant')",
                    s),
        fmt::format("INSERT INTO {}.chat_message_word_row (message_id, chat_id, created_at, same_for_all, words)\n"
                    "VALUES (?1, ?2, ?3, ?4, ?5)",
                    s),
        fmt::format("INSERT INTO {}.chat_message_words (rowid, words) VALUES (?1, ?2)", s),
        fmt::format("DELETE FROM {}.chat_message_words_stale", s),
    };
  };
  static const DrainSql sql[] = {make("main"), make("locked")};
  return sql[schema == "main" ? 0 : 1];
}

struct QueuedMessage {
  std::string chat_id;
  int64_t created_at = 0;
  std::string parts_json;
};

SqlResult<QueuedMessage> map_queued_message(const Row& r) {
  auto chat_id = r.get<std::string>(0);
  if (!chat_id) return std::unexpected(std::move(chat_id.error()));
  auto created_at = r.get<int64_t>(1);
  if (!created_at) return std::unexpected(std::move(created_at.error()));
  auto parts_json = r.get<std::string>(2);
  if (!parts_json) return std::unexpected(std::move(parts_json.error()));
  return QueuedMessage{std::move(*chat_id), *created_at, std::move(*parts_json)};
}

// The rows of one queued message made anew from what is stored now.
Result<void> reindex_message(Connection& conn, const DrainSql& sql, const std::string& id) {
  if (auto r = execute_cached(conn, sql.unindex, {id}); !r) return r;
  if (auto r = execute_cached(conn, sql.unrow, {id}); !r) return r;
  auto st = prepare_cached(conn, sql.message);
  if (!st) return fail(std::move(st.error()));
  auto message = mapped(query_row_optional(*st, {id}, map_queued_message));
  if (!message) return fail(std::move(message.error()));
  if (!*message) return {};
  const QueuedMessage& m = **message;
  const std::string words = chat_message_index_words(m.parts_json);
  const int64_t same_for_all = chat_message_words_same_for_all(m.parts_json) ? 1 : 0;
  if (auto r = execute_cached(conn, sql.row, {id, m.chat_id, m.created_at, same_for_all, words}); !r) return r;
  return execute_cached(conn, sql.index, {conn.last_insert_rowid(), words});
}

// Drains one file's queue, whose statements the caller's savepoint holds together.
Result<void> drain_schema(Connection& conn, const DrainSql& sql) {
  auto st = prepare_cached(conn, sql.queued);
  if (!st) return fail(std::move(st.error()));
  auto ids = mapped(query_rows(*st, {}, column<std::string>(0)));
  if (!ids) return fail(std::move(ids.error()));
  for (const std::string& id : *ids) {
    if (auto r = reindex_message(conn, sql, id); !r) return r;
  }
  return execute_cached(conn, sql.empty);
}

// Whether one file's queue holds an id; false for a file without the index or one twk may not
// write (its queue waits for a writer that may).
Result<bool> queue_waits(Connection& conn, std::string_view schema) {
  if (!conn.has_schema(schema) || sqlite3_db_readonly(conn.handle(), std::string(schema).c_str()) != 0) return false;
  auto any = [&]() -> Result<bool> {
    auto st = prepare_cached(conn, drain_sql(schema).any);
    if (!st) return fail(std::move(st.error()));
    auto row = mapped(query_row_optional(*st, {}, column<int64_t>(0)));
    if (!row) return fail(std::move(row.error()));
    return row->has_value();
  }();
  // The look fails where the file has no queue: such a file has nothing to drain.
  if (!any) {
    auto has = has_chat_word_index(conn, schema);
    if (has && !*has) return false;
  }
  return any;
}

// Runs `step` in a savepoint of its own, which a failure rolls back whole.
template <class Step>
Result<void> in_savepoint(Connection& conn, std::string_view what, Step step) {
  if (auto r = conn.execute_batch("SAVEPOINT chat_word_index"); !r) return fail(map_sqlite_error(std::move(r.error())));
  if (auto r = step(); !r) {
    (void)conn.execute_batch("ROLLBACK TO chat_word_index; RELEASE chat_word_index;");
    return fail(EngineError::make(ErrorCode::Storage, fmt::format("Could not {}: {}.", what, r.error().text()),
                                  "Nothing was changed. Close every Tarnwick window and twk and start again."));
  }
  if (auto r = conn.execute_batch("RELEASE chat_word_index"); !r) return fail(map_sqlite_error(std::move(r.error())));
  return {};
}

// Drains the queue of one file when it holds an id; a file whose queue is empty is not written
// at all (an emptied table's root page would be, even with nothing to remove).
Result<void> drain_when_queued(Connection& conn, std::string_view schema) {
  auto waits = queue_waits(conn, schema);
  if (!waits) return fail(std::move(waits.error()));
  if (!*waits) return {};
  return in_savepoint(conn, fmt::format("bring the word index of the chats in {} up to date", schema),
                      [&] { return drain_schema(conn, drain_sql(schema)); });
}

// The two sums of a statement that counts parts of the index: of this kind, of the earlier one.
Result<std::pair<int64_t, int64_t>> count_index_parts(Connection& conn, const std::string& sql) {
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_row(*st, {}, [](const Row& r) -> SqlResult<std::pair<int64_t, int64_t>> {
    auto now = r.get<std::optional<int64_t>>(0);
    if (!now) return std::unexpected(std::move(now.error()));
    auto earlier = r.get<std::optional<int64_t>>(1);
    if (!earlier) return std::unexpected(std::move(earlier.error()));
    return std::pair{now->value_or(0), earlier->value_or(0)};
  }));
}

}  // namespace

std::string chat_message_index_words(std::string_view parts_json) {
  auto parts = message_parts_from_text(parts_json);
  std::string out;
  for (const std::string& w : message_words(parts ? message_any_caller_text(*parts) : parts_json)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool chat_message_words_same_for_all(std::string_view parts_json) {
  auto parts = message_parts_from_text(parts_json);
  return parts && std::none_of(parts->begin(), parts->end(), [](const MessagePart& part) {
           const auto* ref = std::get_if<RefPart>(&part);
           return ref && ref->label;
         });
}

Result<bool> has_chat_word_index(Connection& conn, std::string_view schema) {
  if (!known_schema(schema)) return fail(unknown_schema(schema));
  // Asked at every open. The triggers are counted in the file, which also brings the schema this
  // connection holds up to the file's; the tables are then asked of that schema, without reading
  // sqlite_schema row by row for them. Whatever is missing there is looked for in the file as
  // before, so only "whole" comes from the schema held.
  auto triggers = count_index_parts(conn, fmt::format(kIndexTriggersSql, schema));
  if (!triggers) return fail(std::move(triggers.error()));
  if (triggers->first != kIndexTriggers || triggers->second != 0) return false;
  const std::string db(schema);
  const bool tables = std::all_of(std::begin(kIndexTables), std::end(kIndexTables), [&](std::string_view table) {
    return sqlite3_table_column_metadata(conn.handle(), db.c_str(), std::string(table).c_str(), nullptr, nullptr,
                                         nullptr, nullptr, nullptr, nullptr) == SQLITE_OK;
  });
  if (tables) return true;
  auto parts = count_index_parts(conn, fmt::format(kPartsSql, schema));
  if (!parts) return fail(std::move(parts.error()));
  return parts->first == kParts && parts->second == 0;
}

Result<void> ensure_chat_word_index(Connection& conn, std::string_view schema) {
  if (!known_schema(schema)) return fail(unknown_schema(schema));
  auto present = has_chat_word_index(conn, schema);
  if (!present) return fail(std::move(present.error()));
  if (sqlite3_db_readonly(conn.handle(), std::string(schema).c_str()) != 0) return {};
  if (*present) return drain_when_queued(conn, schema);
  auto messages = prepare_cached(conn, fmt::format(kMessagesSql, schema));
  if (!messages) return fail(std::move(messages.error()));
  auto has_messages = mapped(query_row(*messages, {}, column<int64_t>(0)));
  if (!has_messages) return fail(std::move(has_messages.error()));
  if (*has_messages == 0) return {};
  const std::string batch = fmt::format("{}{}", fmt::format(kDropSql, schema),
                                        fmt::format(kIndexSql, schema, fmt::format(kNoteSql, "new"),
                                                    fmt::format(kNoteSql, "old")));
  return in_savepoint(conn, fmt::format("make the word index of the chats in {}", schema), [&]() -> Result<void> {
    if (auto r = conn.execute_batch(batch); !r) return fail(map_sqlite_error(std::move(r.error())));
    return drain_schema(conn, drain_sql(schema));
  });
}

Result<void> drain_chat_word_queue(Connection& conn) {
  for (std::string_view schema : {std::string_view("main"), std::string_view("locked")}) {
    if (auto r = drain_when_queued(conn, schema); !r) return r;
  }
  return {};
}

std::string chat_word_match(const std::vector<std::string>& query_words) {
  std::string out;
  for (size_t i = 0; i < query_words.size(); ++i) {
    if (i > 0) out += " AND ";
    out += '"';
    out += query_words[i];
    out += '"';
  }
  if (!out.empty()) out += " *";
  return out;
}

}  // namespace tw::core
