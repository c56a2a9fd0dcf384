#include "core/tarnwick-core/vector/chat_search_index.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <variant>

#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/read/chat_search_text.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// The index of one file: per message its words (made by chat_message_index_words), in a table of
// their own beside what discovery filters and orders by, and a full-text index over that table. The words are kept rather than only indexed
// so that a removal can take them out of the index's pages (secure delete), which a message moved
// to locked.sqlite or purged needs; and the index's row ids are that table's own, which VACUUM
// leaves alone where it may renumber chat_message's. The words are already folded and split, so
// the tokenizer needs only to cut at blanks: "ascii" keeps every byte above 0x7F in its word and
// folds no letter of ours.
// Inside a trigger: the words of the message with id {0}.id leave the index; those of the new
// row come in when it is one discovery can find.
constexpr std::string_view kUnindexSql = R"sql(
  INSERT INTO chat_message_words (chat_message_words, rowid, words)
    SELECT 'delete', rid, words FROM chat_message_word_row WHERE message_id = {0}.id;
  DELETE FROM chat_message_word_row WHERE message_id = {0}.id;)sql";
constexpr std::string_view kReindexSql = R"sql(
  INSERT INTO chat_message_word_row (message_id, chat_id, created_at, same_for_all, words)
    SELECT new.id, new.chat_id, new.created_at, chat_message_index_exact(new.parts_json),
      chat_message_index_words(new.parts_json)
    WHERE new.deleted_at IS NULL AND new.role IN ('user', 'assistant');
  INSERT INTO chat_message_words (rowid, words) SELECT rid, words FROM chat_message_word_row WHERE message_id = new.id;)sql";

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
CREATE TRIGGER {0}.chat_message_words_put AFTER INSERT ON chat_message BEGIN{1}{3}
END;
CREATE TRIGGER {0}.chat_message_words_change AFTER UPDATE ON chat_message BEGIN{2}{3}
END;
CREATE TRIGGER {0}.chat_message_words_drop AFTER DELETE ON chat_message BEGIN{2}
END;
INSERT INTO {0}.chat_message_word_row (message_id, chat_id, created_at, same_for_all, words)
  SELECT id, chat_id, created_at, chat_message_index_exact(parts_json), chat_message_index_words(parts_json)
  FROM {0}.chat_message
  WHERE deleted_at IS NULL AND role IN ('user', 'assistant') ORDER BY rowid;
INSERT INTO {0}.chat_message_words (chat_message_words) VALUES ('rebuild');
)sql";

// What an incomplete index left behind goes before the index is made again.
constexpr std::string_view kDropSql = R"sql(
DROP TRIGGER IF EXISTS {0}.chat_message_words_put;
DROP TRIGGER IF EXISTS {0}.chat_message_words_change;
DROP TRIGGER IF EXISTS {0}.chat_message_words_drop;
DROP TABLE IF EXISTS {0}.chat_message_words;
DROP TABLE IF EXISTS {0}.chat_message_word_row;
)sql";

constexpr std::string_view kPartsSql =
    "SELECT count(*) FROM {}.sqlite_schema WHERE name IN ('chat_message_word_row', 'chat_message_words', "
    "'chat_message_words_put', 'chat_message_words_change', 'chat_message_words_drop')";
constexpr int64_t kParts = 5;
constexpr std::string_view kMessagesSql =
    "SELECT count(*) FROM {}.sqlite_schema WHERE type = 'table' AND name = 'chat_message'";

// Schema names reach SQL text, so only these two are ever used.
bool known_schema(std::string_view schema) { return schema == "main" || schema == "locked"; }

EngineError unknown_schema(std::string_view schema) {
  return EngineError::make(ErrorCode::Internal, fmt::format("The chat word index has no place in {}.", schema),
                           "This is a bug in twk; please report it.");
}

std::string_view text_argument(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

void index_words_function(sqlite3_context* ctx, int, sqlite3_value** args) {
  const std::string words = chat_message_index_words(text_argument(args[0]));
  sqlite3_result_text64(ctx, words.data(), words.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void index_exact_function(sqlite3_context* ctx, int, sqlite3_value** args) {
  sqlite3_result_int(ctx, chat_message_words_same_for_all(text_argument(args[0])) ? 1 : 0);
}

int create_index_functions(sqlite3* db) {
  constexpr int kFlags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  int rc = sqlite3_create_function_v2(db, kChatWordFunction.data(), 1, kFlags, nullptr, &index_words_function,
                                      nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return rc;
  return sqlite3_create_function_v2(db, kChatWordExactFunction.data(), 1, kFlags, nullptr, &index_exact_function,
                                    nullptr, nullptr, nullptr);
}

int index_functions_extension(sqlite3* db, char**, const sqlite3_api_routines*) { return create_index_functions(db); }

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

Result<void> register_chat_word_function(Connection& conn) {
  static std::once_flag once;
  static int every_connection = SQLITE_OK;
  std::call_once(once, [] {
    every_connection = sqlite3_auto_extension(reinterpret_cast<void (*)()>(&index_functions_extension));
  });
  if (every_connection != SQLITE_OK) return fail(map_sqlite_error(SqliteError::from_code(nullptr, every_connection)));
  if (int rc = create_index_functions(conn.handle()); rc != SQLITE_OK) {
    return fail(map_sqlite_error(SqliteError::from_code(conn.handle(), rc)));
  }
  return {};
}

Result<bool> has_chat_word_index(Connection& conn, std::string_view schema) {
  if (!known_schema(schema)) return fail(unknown_schema(schema));
  auto st = prepare_cached(conn, fmt::format(kPartsSql, schema));
  if (!st) return fail(std::move(st.error()));
  auto parts = mapped(query_row(*st, {}, column<int64_t>(0)));
  if (!parts) return fail(std::move(parts.error()));
  return *parts == kParts;
}

Result<void> ensure_chat_word_index(Connection& conn, std::string_view schema) {
  if (!known_schema(schema)) return fail(unknown_schema(schema));
  if (auto r = register_chat_word_function(conn); !r) return r;
  auto present = has_chat_word_index(conn, schema);
  if (!present) return fail(std::move(present.error()));
  if (*present) return {};
  auto messages = prepare_cached(conn, fmt::format(kMessagesSql, schema));
  if (!messages) return fail(std::move(messages.error()));
  auto has_messages = mapped(query_row(*messages, {}, column<int64_t>(0)));
  if (!has_messages) return fail(std::move(has_messages.error()));
  if (*has_messages == 0) return {};
  if (sqlite3_db_readonly(conn.handle(), std::string(schema).c_str()) != 0) return {};
  const std::string batch = fmt::format("SAVEPOINT chat_word_index;{}{}RELEASE chat_word_index;",
                                        fmt::format(kDropSql, schema),
                                        fmt::format(kIndexSql, schema, fmt::format(kUnindexSql, "new"),
                                                    fmt::format(kUnindexSql, "old"), kReindexSql));
  if (auto r = conn.execute_batch(batch); !r) {
    (void)conn.execute_batch("ROLLBACK TO chat_word_index; RELEASE chat_word_index;");
    return fail(EngineError::make(ErrorCode::Storage,
                                  fmt::format("Could not make the word index of the chats in {}: {}.", schema,
                                              r.error().text),
                                  "Nothing was changed (one transaction). Close every Tarnwick window and twk and "
                                  "start again."));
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
