/*
 * Exercises the row readers and the row mappers against a real SQLite connection. The fixture
 * seeds parent rows before each test; the tests then add or damage rows with raw SQL and compare
 * what the readers return. Between them they cover missing keys, rows living in the attached
 * locked file, values outside the schema's checks, exact error texts, log records and the raw
 * clock and document state columns. Mapper failures are provoked with literal SELECTs that need no
 * table, while the other tests go through stored rows.
 */
#include "core/tarnwick-core/read/row_reads.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

using row_test::row_of;

// Whether a read found its row.
template <class T>
Result<bool> present(Result<std::optional<T>> r) {
  // An error stays an error instead of turning into false, so a broken statement cannot pass for a
  // missing row.
  if (!r) return fail(std::move(r.error()));
  return r->has_value();
}

// Fixture for the tests below. The seeded parents include collection C, properties P and P2, entry
// E and tag T, which the tests refer to by these ids without inserting them.
class RowReads : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    seed_parents();
  }

  // The message of the error that maps the first row of `sql` with `mapper`, or "ok".
  template <class Mapper>
  std::string map_outcome(std::string_view sql, Mapper&& mapper) {
    // The statement selects literals, so its column positions are those of the list in the text,
    // and a test can put one bad value at a chosen index.
    auto st = prepare_sql(conn_, sql);
    // The prefix keeps a mistake in the test's own SQL from looking like a mapper's message.
    if (!st) return "prepare: " + st.error().text;
    auto r = query_row(*st, {}, mapper);
    return r ? std::string("ok") : r.error().text;
  }
};

// Runs each reader with a key that has no row and expects success with an empty result. For the
// composite keys the ids are those of seeded parents where possible, so it is the link row that is
// missing, not its parents.
TEST_F(RowReads, MissingKeysReadAsNothing) {
  Connection& c = conn_;
  // The readers return different row types; present() reduces them to one Result<bool>, which lets
  // them share a table of std::function.
  const std::pair<std::string_view, std::function<Result<bool>()>> reads[] = {
      {"collection", [&] { return present(read_collection_row(c, "nope")); }},
      {"property", [&] { return present(read_property_row(c, "nope")); }},
      {"entry", [&] { return present(read_entry_row(c, "nope")); }},
      // A key whose first part exists.
      {"value", [&] { return present(read_value_row(c, "E", "nope")); }},
      {"value_member", [&] { return present(read_value_member_row(c, "E", "P", MemberKind::Tag, "T")); }},
      {"tag", [&] { return present(read_tag_row(c, "nope")); }},
      {"property_tag", [&] { return present(read_property_tag_row(c, "P", "T")); }},
      {"document", [&] { return present(read_document_row(c, "E", "P")); }},
      {"global_collection", [&] { return present(read_global_collection_row(c, "nope")); }},
      {"setting", [&] { return present(read_setting_row(c, "nope")); }},
      {"attachment", [&] { return present(read_attachment_row(c, "nope")); }},
      {"chat", [&] { return present(read_chat_row(c, "nope")); }},
      {"chat_message", [&] { return present(read_chat_message_row(c, "nope")); }},
      {"field clocks", [&] { return present(read_field_hlcs(c, FieldClockTable::Entry, "nope")); }},
      {"document state", [&] { return present(read_document_crdt(c, "E", "P")); }},
  };
  for (const auto& [what, read] : reads) {
    auto found = read();
    // Must stop the test on an error, because the next line dereferences the result.
    ASSERT_TRUE(found) << what << ": " << found.error().text();
    EXPECT_FALSE(*found) << what;
  }
}

// Checks that the unqualified table names in the readers' SQL follow the attachment: the same
// calls find the rows, lose them after the detach and find them again after a second attach.
TEST_F(RowReads, RowsOfTheLockedFileAreFoundOnlyWhileItIsAttached) {
  Connection& c = conn_;
  attach_locked();
  // Rows written straight into locked.sqlite, as the moves between the files leave them.
  exec(R"(
    INSERT INTO locked.entry (rowid, id, collection_id, date_start, ai, hlc, created_at, updated_at)
      VALUES (1099511627777, 'LE', 'C', 0, 'none', 'h', 1, 1);
    INSERT INTO locked.value (entry_id, property_id, text, hlc) VALUES ('LE', 'P', 'secret', 'h');
    INSERT INTO locked.value_member (entry_id, property_id, kind, member_id, hlc) VALUES ('LE', 'P', 'tag', 'T', 'h');
    INSERT INTO locked.document (entry_id, property_id, vorn, markdown, hlc, updated_at)
      VALUES ('LE', 'P2', x'01', 'm', 'h', 1);
    INSERT INTO locked.chat (id, hlc, created_at, updated_at) VALUES ('LC', 'h', 1, 1);
    INSERT INTO locked.chat_message (id, chat_id, role, hlc, created_at) VALUES ('LM', 'LC', 'user', 'h', 1);
    INSERT INTO locked.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at)
      VALUES ('LA', 'p', 'n', 'm', 1, 's', 'h', 1, 1);
  )");

  // Repeats the nine reads and records which ones found a row. value() throws on an error, so a
  // read that fails after the detach breaks the test instead of counting as a missing row.
  auto found = [&] {
    std::vector<bool> out;
    out.push_back(read_entry_row(c, "LE").value().has_value());
    out.push_back(read_value_row(c, "LE", "P").value().has_value());
    out.push_back(read_value_member_row(c, "LE", "P", MemberKind::Tag, "T").value().has_value());
    out.push_back(read_document_row(c, "LE", "P2").value().has_value());
    out.push_back(read_document_crdt(c, "LE", "P2").value().has_value());
    out.push_back(read_field_hlcs(c, FieldClockTable::Entry, "LE").value().has_value());
    out.push_back(read_chat_row(c, "LC").value().has_value());
    out.push_back(read_chat_message_row(c, "LM").value().has_value());
    out.push_back(read_attachment_row(c, "LA").value().has_value());
    return out;
  };
  EXPECT_EQ(found(), std::vector<bool>(9, true));
  // The readers' SQL texts do not change here, only what their table names resolve to, so
  // statements prepared earlier through the cache must cope with the changed schema.
  detach_locked();
  EXPECT_EQ(found(), std::vector<bool>(9, false));
  // The rows were never deleted, only out of reach, so attaching the file again is enough to bring
  // all nine back.
  attach_locked();
  EXPECT_EQ(found(), std::vector<bool>(9, true));
  // The stored text 'none' is a value of its own, AiAccess::None, and differs from a NULL column,
  // which reads as nullopt.
  EXPECT_EQ(read_entry_row(c, "LE").value()->ai, AiAccess::None);
}

// Shows how tolerant the mappers are: a whole number is accepted for a floating-point field, any
// of the nonzero integers used here counts as true, and an unknown chat mode is dropped. The next
// test holds the opposite case, where an unknown text fails the whole row.
TEST_F(RowReads, ColumnsAreTakenByTheirDeclaredKind) {
  Connection& c = conn_;
  // Values the schema's checks would refuse, as another writer or an old file may hold them.
  exec(R"(
    PRAGMA ignore_check_constraints = ON;
    INSERT INTO value (entry_id, property_id, num, bool, hlc) VALUES ('E', 'P', 3, 7, 'h');
    UPDATE collection SET hidden = 2 WHERE id = 'C';
    INSERT INTO entry (id, collection_id, date_start, ai, hlc, created_at, updated_at)
      VALUES ('asks', 'C', 0, 'ask', 'h', 1, 1);
    INSERT INTO chat (id, title, hlc, created_at, updated_at, model, mode)
      VALUES ('future', 'Later', 'h', 1, 2, 'm', 'turbo');
  )");
  // The first value() opens the Result and the second the optional; either throws if the row could
  // not be read or is not there.
  const ValueRow value = read_value_row(c, "E", "P").value().value();
  EXPECT_EQ(value.num, 3.0);
  // The stored 7 and, below, the stored 2 in hidden both read as true, so the mappers do not
  // insist on 1.
  EXPECT_EQ(value.boolean, true);
  EXPECT_TRUE(read_collection_row(c, "C").value().value().hidden);
  // The seeded entry has no ai setting of its own, and that absence is kept as nullopt instead of
  // being replaced by a default.
  EXPECT_EQ(read_entry_row(c, "E").value().value().ai, std::nullopt);
  EXPECT_EQ(read_entry_row(c, "asks").value().value().ai, AiAccess::Ask);

  // An unknown chat mode reads as no mode; the rest of the row is read.
  auto chat = read_chat_row(c, "future");
  ASSERT_TRUE(chat) << chat.error().text();
  // The first assertion covers a failed read, this one a missing row; both must hold before the
  // arrows below may dereference.
  ASSERT_TRUE(*chat);
  EXPECT_EQ((*chat)->mode, std::nullopt);
  EXPECT_EQ((*chat)->title, "Later");
  EXPECT_EQ((*chat)->model, "m");
  EXPECT_EQ((*chat)->updated_at, 2);
}

// A row whose text cannot be converted must fail as a whole with a storage error, and not come
// back as missing or half filled. Two columns are tried in turn, an enumeration and a JSON text.
TEST_F(RowReads, AnUnreadableColumnIsAStorageError) {
  Connection& c = conn_;
  exec(R"(
    PRAGMA ignore_check_constraints = ON;
    UPDATE collection SET ai = 'Any' WHERE id = 'C';
  )");
  // The enumeration texts are case-sensitive: 'Any' is refused although 'any', written further
  // down, is accepted.
  auto r = read_collection_row(c, "C");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_EQ(r.error().message, "The database failed: Conversion error from type Text at index: 0, unknown value Any.");
  EXPECT_EQ(r.error().fix, kStorageFix);

  // The ai column is repaired in the same statement, so the only fault left is the string where
  // the settings JSON needs a boolean.
  exec("UPDATE collection SET ai = 'any', settings_json = '{\"version\":1,\"tree\":\"yes\"}' WHERE id = 'C'");
  auto settings = read_collection_row(c, "C");
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().code, ErrorCode::Storage);
  // Only the beginning is compared, since the JSON message may go on after this point.
  EXPECT_TRUE(
      settings.error().message.starts_with("The database failed: Conversion error from type Text at index: 0, "
                                           "invalid type: string \"yes\", expected a boolean"))
      << settings.error().message;
}

// What each mapper gives for a row with one bad column: JSON and enumeration columns fail as a
// conversion at position 0, every other fault names its true position.
TEST_F(RowReads, MapperFailures) {
  // A complete, valid log row of 14 columns, indexes 0 to 13. The cases below each swap out one
  // part: the group id sits at index 2, the actor kind at 4, the reason at 10, the command record
  // at 11, the inverse list at 12 and the time at 13.
  const std::string log_line =
      "SELECT 1, 'L', 'G', 'h', 'user', '', 'd', NULL, NULL, NULL, NULL, "
      "'{\"command\":{\"op\":\"deleteTag\",\"id\":\"t\"},\"rows\":[]}', '[]', 5";
  // Works on a copy, so cases do not affect each other, and replaces only the first occurrence.
  // The searched text must exist in the line, or replace throws. That is why "'[]', 5" is searched
  // with its quotes: a bare [] would hit the rows array inside the command JSON first.
  auto log_with = [&](std::string_view from, std::string_view to) {
    std::string sql = log_line;
    sql.replace(sql.find(from), from.size(), to);
    return sql;
  };
  // The unchanged line comes first and must give "ok"; without it, a failure below might come from
  // the base row instead of the swapped part.
  const std::pair<std::string, std::string> log_cases[] = {
      {log_line, "ok"},
      {log_with("'user'", "'robot'"), "Conversion error from type Text at index: 0, unknown value robot"},
      {log_with("'user'", "'User'"), "Conversion error from type Text at index: 0, unknown value User"},
      {log_with("'[]', 5", "'[{}]', 5"), "Conversion error from type Text at index: 0, missing field `table`"},
      {log_with("'[]', 5", "'[]', 5.5"), "Invalid column type Real at index: 13, name: 5.5"},
      {log_with("'G'", "NULL"), "Invalid column type Null at index: 2, name: NULL"},
      {log_with("NULL, NULL, NULL, NULL", "NULL, NULL, NULL, '[1]'"),
       "Conversion error from type Text at index: 0, invalid type: sequence, expected struct Reason"},
  };
  for (const auto& [sql, want] : log_cases) {
    // A prefix comparison, because JSON messages may carry more detail after the expected text.
    EXPECT_TRUE(map_outcome(sql, map_log_row).starts_with(want)) << sql << "\n" << map_outcome(sql, map_log_row);
  }

  // Each outcome is computed while the array is built, so the loop only compares strings. The
  // cases cover enumerations, nested JSON, NULL in a required column and a text where a number is
  // needed: '12' is not converted for an attachment's size. The last case selects four columns,
  // and the document mapper fails on asking for index 4.
  const std::pair<std::string, std::string> other_cases[] = {
      {map_outcome("SELECT 'E', 'P', 'Tag', 'T', '', 'h'", map_value_member_row),
       "Conversion error from type Text at index: 0, unknown value Tag"},
      {map_outcome("SELECT 'P', 'C', 'n', 'texts', '{}', 'a', 'h', 1, 1, NULL", map_property_row),
       "Conversion error from type Text at index: 0, unknown value texts"},
      {map_outcome("SELECT 'M', 'CH', 'bot', '[]', NULL, 'h', 1, NULL", map_chat_message_row),
       "Conversion error from type Text at index: 0, unknown value bot"},
      {map_outcome("SELECT 'M', 'CH', 'user', '[{\"type\":\"text\"}]', NULL, 'h', 1, NULL", map_chat_message_row),
       "Conversion error from type Text at index: 0, missing field `text`"},
      {map_outcome("SELECT 'C', 'n', NULL, NULL, NULL, '{}', '[]', 'any', 0, 'In', 'a', 'h', 1, 1, NULL",
                   map_collection_row),
       "Conversion error from type Text at index: 0, unknown value In"},
      {map_outcome("SELECT 'C', 'n', NULL, NULL, NULL, '{}', '[1]', 'any', 0, 'in', 'a', 'h', 1, 1, NULL",
                   map_collection_row),
       "Conversion error from type Text at index: 0, invalid type: integer `1`, expected a string"},
      {map_outcome("SELECT 'T', NULL, NULL, 'h', 1, 1, NULL", map_tag_row),
       "Invalid column type Null at index: 1, name: NULL"},
      {map_outcome("SELECT 'A', 'p', 'n', 'm', '12', 's', NULL, NULL, NULL, NULL, 'h', 1, 1, NULL", map_attachment_row),
       "Invalid column type Text at index: 4, name: '12'"},
      {map_outcome("SELECT 'k', 'nope', 'h', 1", map_setting_row),
       "Conversion error from type Text at index: 0, expected ident at line 1 column 2"},
      {map_outcome("SELECT 'E', 'P', NULL, 'x', NULL, NULL, NULL, NULL, NULL, NULL, 'h'", map_value_row),
       "Invalid column type Text at index: 3, name: 'x'"},
      {map_outcome("SELECT 'E', 'P', 'm', 'h'", map_document_row), "Invalid column index: 4"},
  };
  for (const auto& [got, want] : other_cases) EXPECT_TRUE(got.starts_with(want)) << got << "\n wanted " << want;
}

// Writes one log row with its columns filled and one with only the needed ones, then reads both
// back, checking that nested JSON is parsed into records and that omitted columns get their empty
// forms.
TEST_F(RowReads, LogLinesMapWithTheirRecords) {
  exec(R"(
    INSERT INTO log (id, group_id, hlc, actor_kind, actor_name, device_id, origin, entry_id, collection_id,
                     reason_json, op_json, inverse_json, at)
    VALUES ('L1', 'G1', '001:00000000:d', 'mcp', 'claude', 'dev', 'sync', 'E', 'C',
            '{"chatId":"CH","note":"n","later":1}',
            '{"command":{"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"x"}},"rows":[{"table":"tag","op":"delete","id":"T","row":null}]}',
            '[{"table":"tag","op":"put","id":"T","row":null}]', 42);
    INSERT INTO log (id, group_id, hlc, actor_kind, device_id, op_json, at)
    VALUES ('L2', 'G1', '002:00000000:d', 'automation', 'dev', '{"command":{"op":"deleteTag","id":"t"},"rows":[]}', 43);
  )");
  // The column list comes from kLogColumns, so the test also checks that this list and map_log_row
  // agree on positions. Sorting by seq makes L1 the first row.
  auto st = prepare_sql(conn_, fmt::format("SELECT {} FROM log ORDER BY seq", kLogColumns));
  ASSERT_TRUE(st) << st.error().text;
  auto rows = query_rows(*st, {}, map_log_row);
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 2u);

  const LogRow& first = (*rows)[0];
  EXPECT_EQ(first.seq, 1);
  EXPECT_EQ(first.id, "L1");
  EXPECT_EQ(first.group_id, "G1");
  EXPECT_EQ(first.hlc, "001:00000000:d");
  EXPECT_EQ(first.actor_kind, schema::ActorKind::Mcp);
  EXPECT_EQ(first.actor_name, "claude");
  EXPECT_EQ(first.device_id, "dev");
  EXPECT_EQ(first.origin, "sync");
  EXPECT_EQ(first.entry_id, "E");
  EXPECT_EQ(first.collection_id, "C");
  // The reason is optional, so it is checked before the arrow below is used.
  ASSERT_TRUE(first.reason);
  EXPECT_EQ(first.reason->chat_id, "CH");
  // The unknown member "later" survives reading and writing, so fields this code does not know are
  // not lost.
  EXPECT_EQ(reason_to_json(*first.reason), R"({"chatId":"CH","note":"n","later":1})");
  EXPECT_EQ(command_to_json(first.op.command), R"({"op":"setValue","entryId":"E","propertyId":"P","value":{"text":"x"}})");
  ASSERT_EQ(first.op.rows.size(), 1u);
  // The command's record and the inverse differ on purpose, delete here and put below, which would
  // reveal the two columns being swapped.
  EXPECT_EQ(row_change_op(first.op.rows[0]), RowOp::Delete);
  ASSERT_EQ(first.inverse.size(), 1u);
  EXPECT_EQ(row_change_to_json(first.inverse[0]), R"({"table":"tag","op":"put","id":"T","row":null})");
  EXPECT_EQ(first.at, 42);

  const LogRow& second = (*rows)[1];
  EXPECT_EQ(second.seq, 2);
  EXPECT_EQ(second.actor_kind, schema::ActorKind::Automation);
  // An omitted actor name reads as an empty string, whereas the omitted origin and entry id read
  // as nullopt.
  EXPECT_EQ(second.actor_name, "");
  EXPECT_EQ(second.origin, std::nullopt);
  EXPECT_EQ(second.entry_id, std::nullopt);
  EXPECT_EQ(second.reason, std::nullopt);
  // No inverse was given in the insert; it reads as an empty list, not as an error.
  EXPECT_TRUE(second.inverse.empty());
}

// Covers the case where the document exists but its state is NULL: the row reader finds it, while
// the state reader gives nothing.
TEST_F(RowReads, DocumentStateIsReadApartFromTheRow) {
  Connection& c = conn_;
  exec(
      "INSERT INTO document (entry_id, property_id, vorn, markdown, hlc, updated_at) "
      "VALUES ('E', 'P', NULL, 'm', 'h', 1)");
  EXPECT_TRUE(read_document_row(c, "E", "P").value().has_value());
  EXPECT_FALSE(read_document_crdt(c, "E", "P").value().has_value());
}

// Compares the clock text byte for byte. The odd spacing in the collection's JSON would disappear
// if the reader parsed and rewrote it.
TEST_F(RowReads, FieldClocksComeBackAsStored) {
  Connection& c = conn_;
  // Stored as given, spacing and all; an empty object stays an empty object.
  exec(R"(
    UPDATE collection SET field_hlc_json = '{ "name" : "001:00000000:d" }';
    INSERT INTO global_collection (id, name, order_key, hlc, created_at, updated_at, field_hlc_json)
      VALUES ('G', 'g', 'a', 'h', 1, 1, '{"icon":"x"}');
    UPDATE tag SET field_hlc_json = '{"color":"y"}';
    UPDATE property SET field_hlc_json = '{"kind":"z"}' WHERE id = 'P';
  )");
  // Names each enumerator once or more and gives most tables a distinct text, so a statement out
  // of step with the enumeration shows up as the wrong text. P2 and E are left untouched and read
  // as the empty object.
  const std::pair<std::pair<FieldClockTable, std::string_view>, std::string_view> cases[] = {
      {{FieldClockTable::Collection, "C"}, R"({ "name" : "001:00000000:d" })"},
      {{FieldClockTable::Property, "P"}, R"({"kind":"z"})"},
      {{FieldClockTable::Property, "P2"}, "{}"},
      {{FieldClockTable::Entry, "E"}, "{}"},
      {{FieldClockTable::Tag, "T"}, R"({"color":"y"})"},
      {{FieldClockTable::GlobalCollection, "G"}, R"({"icon":"x"})"},
  };
  for (const auto& [key, want] : cases) {
    auto got = read_field_hlcs(c, key.first, key.second);
    ASSERT_TRUE(got) << key.second << ": " << got.error().text();
    // The fallback text equals none of the expected ones, so a missing row fails the comparison
    // with a readable message.
    EXPECT_EQ(got->value_or("<none>"), want) << key.second;
  }
}

}  // namespace
}  // namespace tw::core
