/*
 * Pins the text helpers and the rebuild of search rows to exact expected output. The fixture seeds
 * one open and one hidden collection, properties with and without `noAi`, and one entry in each
 * collection. A test then edits the tables with plain SQL and calls rows(), which rebuilds the
 * entry's rows and reads them back, so each call shows the state after the latest edit. Because
 * that call also queues the entry for vectors, tests about the queue empty vec_queue after it and
 * before the step they measure.
 */
#include "core/tarnwick-core/write/search_rows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/storage/vectors.h"

namespace tw::core {
namespace {

TEST(SearchText, NumbersAndDates) {
  struct Num {
    double v;
    std::string_view want;
  };
  // 999999999999999 and 1e15 sit on the two sides of the integer limit, yet both must print as
  // plain digits. 1e-7 and 1.5e20 are values that shortest formatting would tend to write with an
  // exponent, and negative zero must lose its sign.
  for (const Num& c : {Num{3.0, "3"}, Num{-2.0, "-2"}, Num{2.5, "2.5"}, Num{-0.0, "0"}, Num{1e15, "1000000000000000"},
                       Num{0.1, "0.1"}, Num{0.25, "0.25"}, Num{42.0, "42"}, Num{1e-7, "0.0000001"},
                       Num{1.5e20, "150000000000000000000"}, Num{999999999999999.0, "999999999999999"}}) {
    EXPECT_EQ(search_number_text(c.v), c.want) << c.v;
  }

  constexpr int64_t kDay = 86400000;
  const int64_t mar5 = 19787 * kDay;  // 2024-03-05 00:00 UTC
  struct Date {
    int64_t start;
    std::optional<int64_t> end;
    std::optional<std::string_view> zone;
    bool all_day;
    std::string_view want;
  };
  // The third case ends at 23:59:59.999 of its first day, so no second date follows. The two Los
  // Angeles cases differ in `all_day` alone: midnight UTC is 16:00 on 4 March there, which counts
  // once the entry has a time of day.
  const Date dates[] = {
      {mar5, std::nullopt, std::nullopt, true, "2024-03-05"},
      {mar5, mar5 + 2 * kDay, std::nullopt, true, "2024-03-05 \u2013 2024-03-07"},
      {mar5, mar5 + kDay - 1, std::nullopt, false, "2024-03-05"},
      // 23:30 UTC is already the next day in Vilnius; an unknown zone is read as UTC.
      {mar5 + 23 * 3600000 + 1800000, std::nullopt, "Europe/Vilnius", false, "2024-03-06"},
      {mar5 + 23 * 3600000 + 1800000, std::nullopt, "Mars/Olympus", false, "2024-03-05"},
      // An all-day date is read in UTC whatever zone it names.
      {mar5, std::nullopt, "America/Los_Angeles", true, "2024-03-05"},
      {mar5, std::nullopt, "America/Los_Angeles", false, "2024-03-04"},
      // 30 December 2025 to 2 January 2026.
      {20452 * kDay, 20455 * kDay, std::nullopt, true, "2025-12-30 \u2013 2026-01-02"},
  };
  for (const Date& d : dates) {
    EXPECT_EQ(entry_date_text(d.start, d.end, d.zone, d.all_day), d.want) << d.want;
  }
}

class SearchRowsTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    // Rebuilds and drops write to this table, so it has to exist before either runs. The primary
    // key keeps an entry to one row however often it is queued.
    exec("CREATE TABLE vec_queue (entry_id TEXT PRIMARY KEY, at INTEGER)");
    exec("INSERT INTO collection (id, name, order_key, hlc, created_at, updated_at) "
         "VALUES ('C', 'Tasks', 'a0', 'h', 1, 1), ('H', 'Secret', 'a1', 'h', 1, 1)");
    exec("UPDATE collection SET hidden = 1 WHERE id = 'H'");
    // shut, ctags and cdoc are the properties closed to AI. The order keys a0 to a6 agree with the
    // order in which the tests expect members, values and documents.
    exec("INSERT INTO property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, updated_at) "
         "VALUES ('num', 'C', 'N', 'number', '{\"version\":1}', 'a0', 'h', 1, 1),"
         " ('shut', 'C', 'S', 'text', '{\"version\":1,\"noAi\":true}', 'a1', 'h', 1, 1),"
         " ('tags', 'C', 'T', 'tags', '{\"version\":1}', 'a2', 'h', 1, 1),"
         " ('ctags', 'C', 'CT', 'tags', '{\"version\":1,\"noAi\":true}', 'a3', 'h', 1, 1),"
         " ('rel', 'C', 'R', 'relation', '{\"version\":1}', 'a4', 'h', 1, 1),"
         " ('doc', 'C', 'D', 'document', '{\"version\":1}', 'a5', 'h', 1, 1),"
         " ('cdoc', 'C', 'CD', 'document', '{\"version\":1,\"noAi\":true}', 'a6', 'h', 1, 1)");
    // Call Ana, 5 March 2024, all-day.
    entry("E", "C", "Call Ana");
    entry("S", "H", "Hidden one");
  }
  // The arguments go into the SQL text unescaped, so ids and titles must hold no single quote.
  // Each entry gets the same all-day date, which is why the expected headers carry 2024-03-05; the
  // product 1709596800000 needs the 64-bit operand.
  void entry(std::string_view id, std::string_view col, std::string_view title) {
    exec(fmt::format(
        "INSERT INTO entry (id, collection_id, title, date_start, all_day, hlc, created_at, updated_at) "
        "VALUES ('{}', '{}', '{}', {}, 1, 'h', 1, 1)",
        id, col, title, int64_t{19787} * 86400000));
  }
  // A search row with its rowid reduced to the slot inside the entry's block, so expectations
  // don't depend on the entry's rowid. With entry rowid 1, rowid 1536 is slot 512.
  struct FtsRow {
    int64_t slot;
    std::string property_id, header, body;
    bool operator==(const FtsRow&) const = default;
  };
  // Rebuilds in the main file before reading, so the result never shows rows left from an earlier
  // state unless the rebuild itself failed to remove them.
  std::vector<FtsRow> rows(std::string_view id) {
    EXPECT_TRUE(entry_search_rows(conn_, id, Side::Main));
    auto st = prepare_sql(conn_,
                          "SELECT s.rowid - e.rowid * 1024, s.property_id, s.header, s.body FROM search_fts s "
                          "JOIN entry e ON e.id = s.entry_id WHERE s.entry_id = ?1 ORDER BY s.rowid");
    EXPECT_TRUE(st);
    if (!st) return {};
    auto out = query_rows(*st, {id}, [](const Row& r) -> SqlResult<FtsRow> {
      // A column that can't be read becomes -1 or "?", which no expected row contains, so the
      // comparison fails and shows the row.
      return FtsRow{r.get<int64_t>(0).value_or(-1), r.get<std::string>(1).value_or("?"),
                    r.get<std::string>(2).value_or("?"), r.get<std::string>(3).value_or("?")};
    });
    EXPECT_TRUE(out);
    return out.value_or(std::vector<FtsRow>{});
  }
};

// Nothing of this entry is closed, so slot 0 has no "!" and no copy appears at 512.
TEST_F(SearchRowsTest, EntryWithOnlyATitleGetsOneRow) {
  EXPECT_EQ(rows("E"), (std::vector<FtsRow>{{0, "", "Tasks \u00b7 Call Ana \u00b7 2024-03-05", "Call Ana"}}));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM vec_queue WHERE entry_id = 'E'"), 1);
}

TEST_F(SearchRowsTest, ClosedPartsGetAnAiCopyWithoutThem) {
  exec("INSERT INTO value (entry_id, property_id, num, hlc) VALUES ('E', 'num', 42.0, 'h')");
  exec("INSERT INTO value (entry_id, property_id, text, hlc) VALUES ('E', 'shut', 'pin 1234', 'h')");
  exec("INSERT INTO tag (id, name, hlc, created_at, updated_at) VALUES ('t1', 'work', 'h', 1, 1), "
       "('t2', 'health', 'h', 1, 1)");
  exec("INSERT INTO value_member (entry_id, property_id, kind, member_id, order_key, hlc) VALUES "
       "('E', 'tags', 'tag', 't1', 'a', 'h'), ('E', 'ctags', 'tag', 't2', 'a', 'h'), "
       "('E', 'rel', 'relation', 'S', 'a', 'h')");
  exec("INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) VALUES "
       "('E', 'doc', 'open notes', 'h', 1), ('E', 'cdoc', 'closed notes', 'h', 1)");
  // Tags enter the header while values and relation titles stay in the body, so the closed tag
  // "health" is the whole difference between these two.
  const std::string full = "Tasks \u00b7 Call Ana \u00b7 2024-03-05 \u00b7 work, health";
  const std::string ai = "Tasks \u00b7 Call Ana \u00b7 2024-03-05 \u00b7 work";
  // The open document is marked "!doc" because its full header names the closed tag; its copy at
  // 513 has the reduced header. The closed document has no copy, so an AI's search finds none of
  // its text.
  EXPECT_EQ(rows("E"), (std::vector<FtsRow>{
                           {0, "!", full, "Call Ana\nwork\nhealth\nHidden one\n42\npin 1234"},
                           {1, "!doc", full, "open notes"},
                           {2, "!cdoc", full, "closed notes"},
                           {512, "", ai, "Call Ana\nwork\n42"},
                           {513, "doc", ai, "open notes"},
                       }));
}

// Each case alone makes the rows differ for AI or not; an open document beside it shows
// whether every document row follows the entry row's mark and gets its AI copy.
TEST_F(SearchRowsTest, WhatAloneMakesTheRowsDifferForAi) {
  entry("V", "C", "Open one");
  exec("INSERT INTO tag (id, name, hlc, created_at, updated_at) VALUES ('t2', 'health', 'h', 1, 1)");
  exec("INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('E', 'doc', 'notes', 'h', 1)");
  const std::string head = "Tasks \u00b7 Call Ana \u00b7 2024-03-05";
  struct Case {
    std::string_view name, member;
    std::vector<FtsRow> want;
  };
  const Case cases[] = {
      {"relation to an entry of a hidden collection",
       "('E', 'rel', 'relation', 'S', 'a', 'h')",
       {{0, "!", head, "Call Ana\nHidden one"},
        {1, "!doc", head, "notes"},
        {512, "", head, "Call Ana"},
        {513, "doc", head, "notes"}}},
      {"relation to a visible entry", "('E', 'rel', 'relation', 'V', 'a', 'h')",
       {{0, "", head, "Call Ana\nOpen one"}, {1, "doc", head, "notes"}}},
      {"tag of a property closed to AI",
       "('E', 'ctags', 'tag', 't2', 'a', 'h')",
       {{0, "!", head + " \u00b7 health", "Call Ana\nhealth"},
        {1, "!doc", head + " \u00b7 health", "notes"},
        {512, "", head, "Call Ana"},
        {513, "doc", head, "notes"}}},
  };
  for (const Case& c : cases) {
    // Clearing the members lets each case stand alone. It also tests removal: the first case
    // leaves rows at 512 and 513, and the second expects them gone.
    exec("DELETE FROM value_member");
    exec(fmt::format("INSERT INTO value_member (entry_id, property_id, kind, member_id, order_key, hlc) VALUES {}",
                     c.member));
    EXPECT_EQ(rows("E"), c.want) << c.name;
  }
}

// The parent's title closes the header; a parent closed to AI leaves it out of the AI copy.
TEST_F(SearchRowsTest, AParentsTitleEndsTheHeaderUnlessClosedToAi) {
  entry("K", "C", "Kid");
  const std::string head = "Tasks \u00b7 Kid \u00b7 2024-03-05";
  struct Case {
    std::string_view name, parent;
    std::vector<FtsRow> want;
  };
  // `parent` is pasted into the UPDATE as SQL, so ids carry their own quotes and NULL doesn't. In
  // the last case the body is the same in both rows; the header alone forces the mark and the
  // copy.
  const Case cases[] = {
      {"top level", "NULL", {{0, "", head, "Kid"}}},
      {"open parent", "'E'", {{0, "", head + " \u00b7 Call Ana", "Kid"}}},
      {"parent in a hidden collection", "'S'",
       {{0, "!", head + " \u00b7 Hidden one", "Kid"}, {512, "", head, "Kid"}}},
  };
  for (const Case& c : cases) {
    exec(fmt::format("UPDATE entry SET parent_id = {} WHERE id = 'K'", c.parent));
    EXPECT_EQ(rows("K"), c.want) << c.name;
  }
}

TEST_F(SearchRowsTest, RebuildingForTheOtherFileChangesNothing) {
  EXPECT_EQ(rows("E").size(), 1u);
  attach_locked();
  // Emptied after the first rebuild has queued the entry, so the zero count below speaks for the
  // second rebuild alone.
  exec("DELETE FROM vec_queue");
  // The entry lives in the main file, so this succeeds without effect instead of failing.
  EXPECT_TRUE(entry_search_rows(conn_, "E", Side::Locked));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.search_fts WHERE entry_id = 'E'"), 1);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM locked.search_fts"), 0);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM vec_queue"), 0) << "not queued";
}

TEST_F(SearchRowsTest, ClosedDocumentAloneAndTheDocumentLimit) {
  // The closed document marks its own row but not the entry row, whose text holds nothing closed,
  // so no AI copies follow. The empty document sorts first by order key and still takes no slot,
  // leaving slot 1 to cdoc.
  exec("INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('E', 'cdoc', 'x', 'h', 1), "
       "('E', 'doc', '', 'h', 1)");
  EXPECT_EQ(rows("E"), (std::vector<FtsRow>{{0, "", "Tasks \u00b7 Call Ana \u00b7 2024-03-05", "Call Ana"},
                                            {1, "!cdoc", "Tasks \u00b7 Call Ana \u00b7 2024-03-05", "x"}}));

  exec("DELETE FROM document");
  // Makes properties d0001 to d0512, one more than the document slots 1 to 511. The pattern 'd0%'
  // below picks these and not 'doc'.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 512) "
       "INSERT INTO property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
       "SELECT 'd' || printf('%04d', i), 'C', 'D', 'document', 'b' || printf('%04d', i), 'h', 1, 1 FROM n");
  exec("INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) "
       "SELECT 'E', id, 'text', 'h', 1 FROM property WHERE id LIKE 'd0%'");
  const auto got = rows("E");
  // Stops the test here on a wrong size, since back() on an empty vector is undefined. The last
  // row must be d0511 in slot 511; d0512 gets none, so the full rows never run into slot 512.
  ASSERT_EQ(got.size(), 512u) << "the entry row and 511 documents";
  EXPECT_EQ(got.back().slot, 511);
  EXPECT_EQ(got.back().property_id, "d0511");
}

TEST_F(SearchRowsTest, RebuildReplacesAndMissingEntriesChangeNothing) {
  EXPECT_EQ(rows("E").size(), 1u);
  exec("UPDATE entry SET title = 'Call Bo' WHERE id = 'E'");
  EXPECT_EQ(rows("E")[0].body, "Call Bo");
  exec("DELETE FROM vec_queue");
  // An unknown entry counts as success for a rebuild and isn't queued, whereas the drop of the
  // same id further down is queued.
  EXPECT_TRUE(entry_search_rows(conn_, "nobody", Side::Main));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM vec_queue"), 0) << "not queued";
  EXPECT_TRUE(drop_entry_search_rows(conn_, "E"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM search_fts"), 0);
  EXPECT_TRUE(drop_entry_search_rows(conn_, "nobody"));
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM vec_queue WHERE entry_id = 'nobody'"), 1) << "queued all the same";
}

}  // namespace
}  // namespace tw::core
