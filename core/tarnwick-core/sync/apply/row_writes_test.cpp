/*
 * Tests the steps of a remote row against an engine with both files open, filled from one SQL
 * fixture. Small helpers run each call inside an engine read or write and bring the outcome back
 * as a bool or as one text. The cases of a test run in order on the same database, which matters
 * where a later case starts from what an earlier one wrote. The last test works on JSON alone and
 * needs no engine.
 */
#include "core/tarnwick-core/sync/apply/row_writes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <limits>

#include "core/json/codec.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"

namespace tw::core::sync {
namespace {

// Parents with creation clocks that name their row, so a pc shows which clock it matched.
// Entry e9 lives in locked.sqlite; chat k1 stands in both files.
constexpr std::string_view kRowWritesFixture = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('c1', 'Books', 'a', 'H', '{"_created":"C1","name":"C2"}', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('p1', 'c1', 'Title', 'text', 'a', 'H', '{"_created":"P1"}', 1, 1),
         ('p3', 'c1', 'Files', 'media', 'c', 'H', '{"_created":"P3"}', 1, 1);
INSERT INTO main.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e1', 'c1', 0, 'H', '{"_created":"E1"}', 1, 1);
INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES ('e1', 'p1', 'one', 'H');
INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc) VALUES ('e1', 'p3', 'file', 'a:7', 'H');
INSERT INTO main.tag (id, name, hlc, field_hlc_json, created_at, updated_at) VALUES ('t1', 'Red', 'H', '{"_created":"T1"}', 1, 1);
INSERT INTO main.property_tag (property_id, tag_id, order_key, hlc) VALUES ('p3', 't1', 'a', 'H');
INSERT INTO main.global_collection (id, name, settings_json, order_key, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('g1', 'All', '{"version":1,"members":{"mode":"all"}}', 'a', 'H', '{"_created":"G1"}', 1, 1);
INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('k', '1', 'H', 1);
INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at)
  VALUES ('a1', 'f', 'f.png', 'image/png', 1, 'x', 'H', 1, 1);
INSERT INTO main.chat (id, hlc, created_at, updated_at) VALUES ('k1', 'H', 1, 1);
INSERT INTO main.chat_message (id, chat_id, role, hlc, created_at) VALUES ('m1', 'k1', 'user', 'H', 1);
INSERT INTO main.document (entry_id, property_id, vorn, markdown, hlc, updated_at) VALUES ('e1', 'p1', NULL, 'Hi', 'H', 1);
INSERT INTO locked.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('e9', 'c1', 0, 'H', '{"_created":"E9"}', 1, 1);
INSERT INTO locked.value (entry_id, property_id, text, hlc) VALUES ('e9', 'p1', 'nine', 'H');
INSERT INTO locked.chat (id, hlc, created_at, updated_at) VALUES ('k1', 'H', 1, 1);
)sql";

// Text that does not parse is reported as a failure but does not stop the test, which goes on with
// a default value.
json::Value json_of(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : json::Value();
}

class SyncRowWritesTest : public sync_test::SyncEngineTest {
 protected:
  // The locked schema has to be attached before the fixture runs, since some of its INSERTs name
  // locked tables. A failed ASSERT in SetUp keeps the test body from running.
  void SetUp() override {
    open();
    auto attached = engine().read([](Connection& c) { return locked_attached(c); });
    // `attached` is a Result around a bool: the first check is for the call, the second for its
    // answer.
    ASSERT_TRUE(attached && *attached) << "the fixture needs locked.sqlite attached";
    exec(kRowWritesFixture);
  }

  // units_present inside a pull-like write: the writer of origin "sync".
  Result<bool> present(std::string_view table, std::string_view key, std::string_view row,
                       std::optional<std::vector<std::string>> pc) {
    // Parsed outside the write, so that a broken literal shows up as such and not as an answer of
    // units_present.
    const json::Value row_json = json_of(row);
    const Actor actor = Actor::user("dev-b");
    return engine().write([&](Connection& c) -> Result<bool> {
      auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", 1);
      if (!writer) return fail(std::move(writer.error()));
      // The span only views the strings; the vector in the helper's parameter keeps them alive
      // during the call.
      return units_present(*writer, table, key, row_json,
                           pc ? std::optional<std::span<const std::string>>(*pc) : std::nullopt);
    });
  }

  // The clock is always "R". The fixture's rows carry "H", so a read-back of the hlc shows whether
  // the stamp reached the row.
  Result<void> stamp(std::string_view table, std::string_view key, std::optional<FieldClocks> clocks,
                     std::optional<int64_t> updated_at) {
    return engine().write(
        [&](Connection& c) { return stamp_row_clocks(c, table, key, "R", clocks, updated_at); });
  }

  // One text column of one row, "none" when there is no row.
  std::string text_of(std::string_view sql) {
    // The queries join columns with ||, which turns numbers into text as well, so one comparison
    // can cover a clock, a field map and a time together.
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row_optional(*st, {}, column<std::string>(0));
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      // `v` is a Result around an optional, and value_or acts on the inner optional: it covers the
      // absent row, while an error has already left above.
      return v->value_or("none");
    });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    // A failed read is already reported by the line above; the empty text lets the caller's own
    // comparison still run.
    return r.value_or("");
  }
};

// The rows asked about need not be stored themselves, since only their parents are looked up:
// entry e2 is not in the fixture, yet it passes because collection c1 is.
TEST_F(SyncRowWritesTest, ParentsMustBeHereWithTheClocksTheSenderSaw) {
  using Pc = std::optional<std::vector<std::string>>;
  // A `pc` of none compares no clocks at all. An empty list is not the same: each parent is then
  // compared with the empty text, so e1:p1 passes with none and fails with an empty list.
  struct Case {
    std::string_view table, key, row;
    Pc pc;
    bool present;
  };
  // Collection c1 has "_created" C1 and "name" C2, so the case with C2 fails only because the
  // creation clock alone counts. For e1:p1 with {"E1", "P0"} the entry agrees, and the property's
  // P1 against P0 decides for false. Collection c5 passes with {"anything"} because without
  // parents no clock is looked at.
  const std::vector<Case> cases = {
      {"value", "e1:p1", "{}", std::nullopt, true},
      {"value", "e1:p1", "{}", Pc({"E1", "P1"}), true},
      {"value", "e9:p1", "{}", Pc({"E9", "P1"}), true},  // an entry of the locked file
      // The property is missing.
      {"value", "e1:p9", "{}", std::nullopt, false},
      {"value", "e1", "{}", std::nullopt, false},
      // Only the entry's clock: the missing second clock counts as the empty text.
      {"value", "e1:p1", "{}", Pc({"E1"}), false},
      {"value", "e1:p1", "{}", Pc({"E1", "P1", "whatever"}), true},
      {"value", "e1:p1", "{}", Pc({"E1", "P0"}), false},
      {"value", "e1:p1", "{}", Pc(std::vector<std::string>{}), false},
      {"value_member", "e1:p3:file:a:7", "{}", Pc({"E1", "P3"}), true},
      {"document", "e1:p1", "null", Pc({"E1", "P1"}), true},
      {"document", "e2:p1", "null", std::nullopt, false},
      {"entry", "e2", R"({"collectionId":"c1"})", Pc({"C1"}), true},
      {"entry", "e2", R"({"collectionId":"c1"})", Pc({"C2"}), false},
      {"entry", "e2", R"({"title":"no collection"})", std::nullopt, false},
      {"property", "p2", R"({"collectionId":"c9"})", std::nullopt, false},
      {"property_tag", "p3:t1", "{}", Pc({"P3", "T1"}), true},
      {"property_tag", "p3:t2", "{}", std::nullopt, false},
      // A chat keeps no field clocks: its creation clock is the empty text.
      {"chat_message", "m2", R"({"chatId":"k1"})", Pc({""}), true},
      {"chat_message", "m2", R"({"chatId":"k1"})", Pc({"K1"}), false},
      {"chat_message", "m2", R"({"chatId":"k2"})", std::nullopt, false},
      // Tables without parents.
      {"collection", "c5", "{}", Pc({"anything"}), true},
      {"tag", "t5", "{}", std::nullopt, true},
      {"setting", "s", "{}", std::nullopt, true},
      {"attachment", "a5", "{}", std::nullopt, true},
      {"chat", "k5", "{}", std::nullopt, true},
      {"global_collection", "g5", "{}", std::nullopt, true},
  };
  for (const Case& c : cases) {
    auto got = present(c.table, c.key, c.row, c.pc);
    // False is a valid answer here and an error is not, so the Result is checked before its value
    // is read.
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.present) << c.table << " " << c.key << " " << c.row;
  }
}

// The reading works on the table name, the op, the key and the JSON alone, so none of these rows
// has to exist in the fixture.
TEST_F(SyncRowWritesTest, SyncedRowsReadAsRowChangesOrSayWhyNot) {
  const json::Value tag = json_of(R"({"id":"t7","name":"Blue","hlc":"X","createdAt":1,"updatedAt":2})");
  auto put = row_change_from_sync("tag", "put", "t7", &tag);
  ASSERT_TRUE(put) << put.error().text();
  EXPECT_EQ(row_change_table(*put), RowTable::Tag);
  EXPECT_EQ(row_change_op(*put), RowOp::Put);
  EXPECT_EQ(row_change_id(*put), "t7");
  // A fatal check, because the next line dereferences the optional row.
  ASSERT_TRUE(row_change_has_row(*put));
  EXPECT_EQ(std::get<TableChange<TagRow>>(*put).row->name, "Blue");

  // A delete has no row to read its key parts from, so the joined key alone has to be enough.
  auto del = row_change_from_sync("value", "delete", "e1:p1", nullptr);
  ASSERT_TRUE(del) << del.error().text();
  EXPECT_EQ(row_change_table(*del), RowTable::Value);
  EXPECT_EQ(row_change_op(*del), RowOp::Delete);
  EXPECT_FALSE(row_change_has_row(*del));

  const json::Value bad = json_of(R"({"id":"t7","name":5})");
  struct Case {
    std::string_view table, op;
    const json::Value* row;
  };
  // Each case is turned away for something else: a name that is a number, a table that cannot be
  // read as a row change, and an op that does not exist.
  for (const Case& c : {Case{"tag", "put", &bad}, Case{"sync_state", "put", &tag}, Case{"tag", "upsert", &tag}}) {
    auto got = row_change_from_sync(c.table, c.op, "t7", c.row);
    ASSERT_FALSE(got) << c.table << " " << c.op;
    EXPECT_EQ(got.error().code, ErrorCode::Invalid);
    // The middle of the message is the reason given by the row reader, so only the start and the
    // closing full stop are compared.
    EXPECT_TRUE(got.error().message.starts_with(fmt::format("A synced {} row could not be read: ", c.table)))
        << got.error().message;
    EXPECT_TRUE(got.error().message.ends_with("."));
    EXPECT_EQ(got.error().fix, "The other device runs another app version; update both.");
  }
}

TEST_F(SyncRowWritesTest, StampsTheRemoteClocksWhereTheRowLives) {
  // The stored map is compared as text. "_created" sorts before "name", which gives the order seen
  // in the wanted texts.
  const FieldClocks clocks{{"_created", "C0"}, {"name", "R"}};
  struct Case {
    std::string_view table, key;
    std::optional<FieldClocks> clocks;
    std::optional<int64_t> updated_at;
    std::string_view check;  // hlc, then field clocks and updated_at where the table has them
    std::string_view want;
  };
  // The wanted texts run the columns together: for c1 the hlc R, then the map, then 5. In R{}1 the
  // 1 is the fixture's own time, kept because none was given. The value and chat_message cases
  // pass a time, and the first value case field clocks too, for which their tables have no column;
  // the stamp must leave these out instead of failing.
  const std::vector<Case> cases = {
      {"collection", "c1", clocks, 5, "SELECT hlc || field_hlc_json || updated_at FROM main.collection WHERE id = 'c1'",
       R"(R{"_created":"C0","name":"R"}5)"},
      // No field clocks: the empty map; no updatedAt: the stored one stays.
      {"property", "p1", std::nullopt, std::nullopt,
       "SELECT hlc || field_hlc_json || updated_at FROM main.property WHERE id = 'p1'", "R{}1"},
      {"tag", "t1", clocks, -3, "SELECT hlc || field_hlc_json || updated_at FROM main.tag WHERE id = 't1'",
       R"(R{"_created":"C0","name":"R"}-3)"},
      {"global_collection", "g1", std::nullopt, 6,
       "SELECT hlc || field_hlc_json || updated_at FROM main.global_collection WHERE id = 'g1'", "R{}6"},
      {"entry", "e1", clocks, 7, "SELECT hlc || field_hlc_json || updated_at FROM main.entry WHERE id = 'e1'",
       R"(R{"_created":"C0","name":"R"}7)"},
      {"entry", "e9", clocks, 8, "SELECT hlc || field_hlc_json || updated_at FROM locked.entry WHERE id = 'e9'",
       R"(R{"_created":"C0","name":"R"}8)"},
      {"value", "e1:p1", clocks, 9, "SELECT hlc FROM main.value WHERE entry_id = 'e1'", "R"},
      {"value", "e9:p1", std::nullopt, std::nullopt, "SELECT hlc FROM locked.value WHERE entry_id = 'e9'", "R"},
      {"value_member", "e1:p3:file:a:7", std::nullopt, std::nullopt,
       "SELECT hlc FROM main.value_member WHERE member_id = 'a:7'", "R"},
      {"document", "e1:p1", std::nullopt, 10, "SELECT hlc || updated_at FROM main.document WHERE entry_id = 'e1'",
       "R10"},
      {"property_tag", "p3:t1", std::nullopt, std::nullopt, "SELECT hlc FROM main.property_tag", "R"},
      {"setting", "k", std::nullopt, 11, "SELECT hlc || updated_at FROM main.setting WHERE key = 'k'", "R11"},
      {"attachment", "a1", std::nullopt, 12, "SELECT hlc || updated_at FROM main.attachment", "R12"},
      {"chat_message", "m1", std::nullopt, 13, "SELECT hlc FROM main.chat_message", "R"},
      // A chat is stamped in both files.
      {"chat", "k1", std::nullopt, 14,
       "SELECT (SELECT hlc || updated_at FROM main.chat) || (SELECT hlc || updated_at FROM locked.chat)", "R14R14"},
  };
  // Each case stamps a row of its own, so the order of the cases does not matter.
  for (const Case& c : cases) {
    ASSERT_TRUE(stamp(c.table, c.key, c.clocks, c.updated_at)) << c.table;
    EXPECT_EQ(text_of(c.check), c.want) << c.table << " " << c.key;
  }
}

TEST_F(SyncRowWritesTest, StampingWhatIsNotThereChangesNothing) {
  // The joined clocks of four tables, each with one row in the fixture: "H,H,H,H". A stamp that
  // reached one of them would turn its H into R. Since all four are equal, the order in which the
  // rows are joined cannot change the text.
  const std::string before = text_of(
      "SELECT group_concat(hlc, ',') FROM (SELECT hlc FROM main.value UNION ALL SELECT hlc FROM main.entry "
      "UNION ALL SELECT hlc FROM main.collection UNION ALL SELECT hlc FROM locked.value)");
  struct Case {
    std::string_view table, key;
  };
  // The cases miss in different ways. "e1" lacks the property id, e1:p9 and e5 are not stored, and
  // "Entry", "main.entry" and "sync_state" are not accepted as table names, although the first two
  // come close to one. "c1:x" must be taken whole: cut at the colon, it would stamp c1.
  for (const Case& c : {Case{"value", "e1"}, Case{"value", "e1:p9"}, Case{"entry", "e5"}, Case{"Entry", "e1"},
                        Case{"main.entry", "e1"}, Case{"sync_state", "e1"}, Case{"collection", "c1:x"}}) {
    auto r = stamp(c.table, c.key, std::nullopt, 99);
    // A miss has to come back as success, not merely leave the rows alone, so both are checked.
    EXPECT_TRUE(r) << c.table << " " << c.key << ": " << r.error().text();
  }
  EXPECT_EQ(text_of("SELECT group_concat(hlc, ',') FROM (SELECT hlc FROM main.value UNION ALL SELECT hlc FROM "
                    "main.entry UNION ALL SELECT hlc FROM main.collection UNION ALL SELECT hlc FROM locked.value)"),
            before);
}

TEST_F(SyncRowWritesTest, ARemoteRowIsWrittenThroughTheRowChangePathWithTheSendersClocks) {
  const Actor actor = Actor::user("dev-b");
  const json::Value tag = json_of(R"({"id":"t7","name":"Blue","hlc":"000000000000050:00000000:dev-b","createdAt":1,"updatedAt":40})");
  const json::Value entry = json_of(
      R"({"id":"e7","collectionId":"c1","title":"Dune","dateStart":0,"allDay":false,"hidden":false,)"
      R"("hlc":"000000000000060:00000000:dev-b","createdAt":2,"updatedAt":50})");
  // The title's clock ends the 61 group while the row's own hlc has 60, so the read-back shows
  // that field clocks come from this map and are not filled in from the row's hlc.
  const FieldClocks entry_clocks{{"_created", "000000000000060:00000000:dev-b"}, {"title", "000000000000061:00000000:dev-b"}};
  // Holds the running total of recorded changes after each round, not the number made in that
  // round: 2 after the tag and the entry, and still 2 after the repeat.
  std::vector<size_t> rows_per_write;
  auto r = engine().write([&](Connection& c) -> Result<void> {
    auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", 1);
    if (!writer) return fail(std::move(writer.error()));
    writer->next_command();
    writer->no_inverse = true;  // lines from other devices are not taken back by undo
    for (int round = 0; round < 2; ++round) {
      if (auto w = write_synced_row(*writer, "tag", "t7", tag, std::nullopt); !w) return w;
      if (auto w = write_synced_row(*writer, "entry", "e7", entry, entry_clocks); !w) return w;
      rows_per_write.push_back(writer->rows.size());
    }
    // Checked inside the write, where the writer still exists. GoogleTest's fatal assertions need
    // a function that returns void, so this lambda reports by returning an error, which the ASSERT
    // on `r` then prints.
    if (!writer->touched_entries.contains("e7")) {
      return fail(EngineError::make(ErrorCode::Internal, "the entry was not noted for its search rows", ""));
    }
    // The read-back of the log line counts the rows recorded on the writer, which gives 2, and
    // finds an empty inverse, "[]", because no_inverse was set before the writes. The contents of
    // the command itself are not compared.
    return write_log_op(*writer, Command(SetRowTimes{.table = RowTimesTable::Tag, .id = "sync", .updated_at = std::nullopt, .deleted_at = std::nullopt}));
  });
  ASSERT_TRUE(r) << r.error().text();
  // The second write of the same rows changes nothing and records nothing.
  EXPECT_EQ(rows_per_write, (std::vector<size_t>{2, 2}));
  // The tag was written without field clocks, hence the "{}" between its clock and its time, 40,
  // which is the row's "updatedAt".
  EXPECT_EQ(text_of("SELECT name || ' ' || hlc || ' ' || field_hlc_json || ' ' || updated_at FROM main.tag WHERE id = 't7'"),
            "Blue 000000000000050:00000000:dev-b {} 40");
  EXPECT_EQ(text_of("SELECT title || ' ' || hlc || ' ' || field_hlc_json || ' ' || updated_at FROM entry WHERE id = 'e7'"),
            R"(Dune 000000000000060:00000000:dev-b {"_created":"000000000000060:00000000:dev-b",)"
            R"("title":"000000000000061:00000000:dev-b"} 50)");
  EXPECT_EQ(text_of("SELECT origin || ' ' || json_array_length(op_json, '$.rows') || ' ' || inverse_json FROM main.log "
                    "ORDER BY seq DESC LIMIT 1"),
            "sync 2 []");
  // An unreadable row fails before anything is applied.
  const json::Value bad = json_of(R"({"id":"t8","name":5,"hlc":"x"})");
  auto failed = engine().write([&](Connection& c) -> Result<void> {
    auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", 1);
    if (!writer) return fail(std::move(writer.error()));
    writer->next_command();
    auto w = write_synced_row(*writer, "tag", "t8", bad, std::nullopt);
    // Success and failure are swapped here: the lambda returns an error if the row went through or
    // a change was recorded, and succeeds when write_synced_row refused the row with nothing
    // recorded.
    if (w || !writer->rows.empty()) return fail(EngineError::make(ErrorCode::Internal, "an unreadable row was written", ""));
    return {};
  });
  EXPECT_TRUE(failed) << failed.error().text();
}

TEST_F(SyncRowWritesTest, ASyncedValueKeepsTheSendersClockWhetherWrittenOrLeftAsItWas) {
  // A value whose content changes is written with the clock; one whose content is the same is
  // left as it was by the write path and must still take the later clock.
  exec("INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, field_hlc_json, created_at, "
       "updated_at) VALUES ('p2', 'c1', 'Note', 'text', 'b', 'H', '{\"_created\":\"P2\"}', 1, 1)");
  // `what` names the case in a failure message; `expected` is the stored text followed by its
  // clock.
  struct Case {
    const char* what;
    const char* key;
    const char* row;
    const char* read_back;
    const char* expected;
  };
  // The second and third case write the same value in turn: "one R2" comes from the stamp alone,
  // as the text was already "one", and "uno R3" from a real change. The last case also leaves its
  // text as it was, so its clock R4 can only arrive through a stamp that finds the entry's row in
  // the locked schema.
  const Case cases[] = {
      {"a new value", "e1:p2", R"({"entryId":"e1","propertyId":"p2","text":"two","hlc":"R1"})",
       "SELECT text || ' ' || hlc FROM main.value WHERE entry_id = 'e1' AND property_id = 'p2'", "two R1"},
      {"the same content, a later clock", "e1:p1", R"({"entryId":"e1","propertyId":"p1","text":"one","hlc":"R2"})",
       "SELECT text || ' ' || hlc FROM main.value WHERE entry_id = 'e1' AND property_id = 'p1'", "one R2"},
      {"changed content", "e1:p1", R"({"entryId":"e1","propertyId":"p1","text":"uno","hlc":"R3"})",
       "SELECT text || ' ' || hlc FROM main.value WHERE entry_id = 'e1' AND property_id = 'p1'", "uno R3"},
      {"a value in the locked file", "e9:p1", R"({"entryId":"e9","propertyId":"p1","text":"nine","hlc":"R4"})",
       "SELECT text || ' ' || hlc FROM locked.value WHERE entry_id = 'e9' AND property_id = 'p1'", "nine R4"},
  };
  const Actor actor = Actor::user("dev-b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const json::Value row = json_of(c.row);
    auto r = engine().write([&](Connection& conn) -> Result<void> {
      auto writer = Writer::open(conn, actor, std::string("sync"), "dev-a", 1);
      if (!writer) return fail(std::move(writer.error()));
      writer->next_command();
      writer->no_inverse = true;
      // No field clocks are given, since the value table keeps none.
      if (auto w = write_synced_row(*writer, "value", c.key, row, std::nullopt); !w) return w;
      // With unchanged content no row change was recorded for a log line to carry. The stamp is
      // already made at this point, so the write can end here and still keep the new clock.
      if (writer->rows.empty()) return {};
      return write_log_op(*writer, Command(SetRowTimes{.table = RowTimesTable::Tag, .id = "sync", .updated_at = std::nullopt, .deleted_at = std::nullopt}));
    });
    // Fatal, because a later case may start from the value that this one leaves behind.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(text_of(c.read_back), c.expected);
  }
}

// Both readers take whatever JSON arrives and never fail: an unusable member gives the empty text
// or none.
TEST(SyncRowJson, ClockAndUpdatedTimeOfARow) {
  struct Case {
    std::string_view row;
    std::string hlc;
    std::optional<int64_t> updated_at;
  };
  // The second case mixes a bad clock with a good time, showing that the two members are read
  // independently. The ends of the signed 64-bit range both pass, and 9223372036854775808, one
  // above the upper end, gives none. A text, a fraction and a null are not converted, and a row
  // that is an array counts as having neither member.
  const std::vector<Case> cases = {
      {R"({"hlc":"H1","updatedAt":5})", "H1", 5},
      {R"({"hlc":7,"updatedAt":-5})", "", -5},
      {R"({"updatedAt":9223372036854775807})", "", std::numeric_limits<int64_t>::max()},
      {R"({"updatedAt":-9223372036854775808})", "", std::numeric_limits<int64_t>::min()},
      {R"({"updatedAt":9223372036854775808})", "", std::nullopt},
      {R"({"updatedAt":"5"})", "", std::nullopt},
      {R"({"updatedAt":5.5})", "", std::nullopt},
      {R"({"hlc":null,"updatedAt":null})", "", std::nullopt},
      {R"({})", "", std::nullopt},
      {R"([1])", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const json::Value row = json_of(c.row);
    EXPECT_EQ(row_json_hlc(row), c.hlc) << c.row;
    EXPECT_EQ(row_json_updated_at(row), c.updated_at) << c.row;
  }
}

}  // namespace
}  // namespace tw::core::sync
