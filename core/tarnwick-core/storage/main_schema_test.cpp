// Runs the main.sqlite schema script on real SQLite and checks what the rest of the engine
// relies on: the objects and their order, STRICT typing, the CHECK texts, defaults, cascades,
// log sequence numbers and the full-text tokenizer.
#include "core/schema/main_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/testing/temp_dir.h"

namespace tw::schema {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// A raw connection with just enough helpers for the checks below.
class Db {
 public:
  // sqlite3_open normally hands back a handle even when it fails, which is why the message can be
  // read from it and why the destructor closes it in either case.
  explicit Db(const std::string& path = ":memory:") {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
      ADD_FAILURE() << "open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Db() { sqlite3_close(db_); }
  // A copy would hold the same handle, and both destructors would close it.
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Runs a batch; returns SQLite's message, or "" when every statement succeeded.
  std::string exec(std::string_view sql) {
    char* message = nullptr;
    // sqlite3_exec reads up to a terminating zero, which a string_view does not promise, so the
    // text is copied.
    std::string text(sql);
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return "";
    std::string out = message ? message : "error";
    // SQLite allocated the message, so it must be freed with sqlite3_free, and only after its text
    // has been copied to `out`.
    sqlite3_free(message);
    return out;
  }

  // Every row of one statement, each column as text ("NULL" for NULL).
  Rows rows(std::string_view sql) {
    Rows out;
    sqlite3_stmt* stmt = nullptr;
    // The length is passed along, so the view needs no terminating zero here. Only the first
    // statement in the text is compiled; anything after it would be ignored.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return out;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // The new row is filled in place through this reference, which stays good because nothing
      // else is added to `out` until the next step.
      std::vector<std::string>& row = out.emplace_back();
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        // SQLite turns numbers into text here, which is why the tests compare with "1" and not 1.
        // The pointer holds only until the next step, so the text is copied at once.
        const unsigned char* v = sqlite3_column_text(stmt, i);
        row.emplace_back(v ? reinterpret_cast<const char*>(v) : "NULL");
      }
    }
    // The loop also ends on an error. The rows read up to then are still returned, but the test is
    // marked as failed.
    if (rc != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }

  // The first column of the only row.
  std::string one(std::string_view sql) {
    // No row, or more than one, is a test failure and not an empty answer. Queries that may find
    // nothing must therefore use an aggregate, which gives one row in any case.
    Rows r = rows(sql);
    if (r.size() != 1 || r[0].empty()) {
      ADD_FAILURE() << sql << ": expected one row, got " << r.size();
      return "";
    }
    return r[0][0];
  }

  // The first column of every row, in the order of the query. No rows give an empty list and no
  // failure.
  std::vector<std::string> column(std::string_view sql) {
    std::vector<std::string> out;
    for (auto& row : rows(sql)) out.push_back(row.at(0));
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
};

// One collection with a text property and an entry, for rows that need something to point at.
constexpr std::string_view kSeed = R"sql(
INSERT INTO collection (id, name, order_key, hlc, created_at, updated_at)
  VALUES ('c1', 'Recipes', 'a', 'h1', 1, 1);
INSERT INTO property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at)
  VALUES ('p1', 'c1', 'Notes', 'text', 'a', 'h1', 1, 1);
INSERT INTO entry (id, collection_id, date_start, hlc, created_at, updated_at)
  VALUES ('e1', 'c1', 1000, 'h1', 1, 1);
INSERT INTO chat (id, hlc, created_at, updated_at) VALUES ('k1', 'h1', 1, 1);
INSERT INTO log (id, group_id, hlc, actor_kind, device_id, op_json, at)
  VALUES ('l1', 'g1', 'h1', 'user', 'd1', '{}', 1);
)sql";

// Gives each test a fresh in-memory database holding the version 1 schema and no rows but the one
// in meta, so tests cannot affect each other.
class MainSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(db_.exec(main_schema_v1_sql()), "");
    // SQLite keeps foreign keys as a setting of the connection and not of the file, and it is
    // normally off. Without this the cascade tests would find child rows left behind, and the row
    // naming a missing collection would be accepted.
    ASSERT_EQ(db_.exec("PRAGMA foreign_keys = ON;"), "");
  }
  Db db_;
};

TEST(MainSchemaFile, NewFileHasVersionAndOneMetaRow) {
  tw::testing::TempDir dir;
  const std::string path = (dir / "main.sqlite").string();
  {
    // The block closes the first connection, so the checks below read what the script left in the
    // file. An in-memory database would be gone at this point.
    Db db(path);
    ASSERT_EQ(db.exec(main_schema_v1_sql()), "");
  }
  Db reopened(path);
  // The script sets user_version by itself here, with no upgrade code around it.
  EXPECT_EQ(reopened.one("PRAGMA user_version"), std::to_string(SCHEMA_VERSION));
  EXPECT_EQ(SCHEMA_VERSION, 1u);
  EXPECT_EQ(reopened.rows("SELECT key, value FROM meta"), (Rows{{"schema_version", "1"}}));
}

TEST_F(MainSchema, SecondRunFailsOnFirstCreateAndChangesNothing) {
  // SetUp has already run the script once. meta is the first table it creates, so the second run
  // stops there.
  EXPECT_EQ(db_.exec(main_schema_v1_sql()), "table meta already exists");
  // Still one row, so the second run neither added to meta nor emptied it.
  EXPECT_EQ(db_.one("SELECT count(*) FROM meta"), "1");
  EXPECT_EQ(db_.one("PRAGMA user_version"), "1");
}

// Tables and indexes in creation order, each index with its columns and whether it is partial.
TEST_F(MainSchema, ObjectsInOrderWithTheirIndexes) {
  std::vector<std::string> actual;
  // Indexes that SQLite makes by itself for keys have no SQL text and drop out, as do its internal
  // tables and the full-text shadow tables. The pattern 'search_fts_%' needs at least one more
  // character, so search_fts itself stays in. Rows of sqlite_schema in rowid order follow the
  // order of creation.
  for (auto& row : db_.rows(
           "SELECT type, name FROM sqlite_schema WHERE sql IS NOT NULL AND name NOT LIKE "
           "'sqlite_%' AND name NOT LIKE 'search_fts_%' ORDER BY rowid")) {
    std::string item = row[1];
    if (row[0] == "index") {
      item += "(";
      // seqno is the position within the index key. The order matters because an index on
      // (collection_id, order_key) serves different queries from one on (order_key,
      // collection_id).
      auto columns = db_.column("SELECT name FROM pragma_index_info('" + row[1] + "') ORDER BY seqno");
      // Joins the names with ", " and nothing before the first, which gives for example
      // "property_by_collection(collection_id, order_key)".
      for (size_t i = 0; i < columns.size(); ++i) item += (i ? ", " : "") + columns[i];
      item += ")";
      // SQLite tells whether an index is partial only in the index list of its table, so the
      // table's name is looked up first. The condition itself is not compared, only that there is
      // one.
      if (db_.one("SELECT partial FROM pragma_index_list((SELECT tbl_name FROM sqlite_schema "
                  "WHERE name = '" + row[1] + "')) WHERE name = '" + row[1] + "'") == "1") {
        item += " where";
      }
    }
    actual.push_back(item);
  }
  // A trailing " where" marks a partial index. entry_with_own_gate is absent because the script
  // does not make it; open_main_database adds it afterwards. A new table or index in the script
  // must be added here at its place in the order.
  const std::vector<std::string> expected = {
      "meta",
      "collection",
      "collection_by_order(order_key)",
      "property",
      "property_by_collection(collection_id, order_key)",
      "entry",
      "entry_by_collection_date(collection_id, date_start)",
      "entry_by_parent(parent_id, order_key) where",
      "entry_by_date(date_start)",
      "entry_by_updated(updated_at)",
      "entry_in_trash(deleted_at) where",
      "value",
      "value_by_property_num(property_id, num) where",
      "value_by_property_text(property_id, text) where",
      "value_by_property_date(property_id, date_start) where",
      "value_by_property_bool(property_id, bool) where",
      "value_member",
      "value_member_by_member(member_id, kind)",
      "value_member_by_property(property_id, member_id)",
      "tag",
      "tag_by_name(name)",
      "property_tag",
      "property_tag_by_tag(tag_id)",
      "document",
      "global_collection",
      "setting",
      "attachment",
      "attachment_by_sha256(sha256)",
      "attachment_by_path(path)",
      "chat",
      "chat_by_updated(updated_at)",
      "chat_by_agent(agent_entry_id, updated_at) where",
      "chat_message",
      "chat_message_by_chat(chat_id, created_at)",
      "log",
      "log_by_group(group_id, seq)",
      "log_by_entry(entry_id, seq) where",
      "log_by_collection(collection_id, seq) where",
      "log_by_actor(actor_kind, seq)",
      "search_fts",
  };
  EXPECT_EQ(actual, expected);
}

TEST_F(MainSchema, EveryTableIsStrict) {
  // Our own tables only: SQLite's sqlite_sequence and the full-text shadow tables are not ours.
  Rows tables = db_.rows(
      "SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
      "AND name NOT LIKE 'sqlite_%' ORDER BY name");
  // The fifteen are the tables in the list above without search_fts, which has the type 'virtual'.
  // A new table changes this number, and the loop below then asks that it be STRICT too.
  EXPECT_EQ(tables.size(), 15u);
  for (auto& row : tables) EXPECT_EQ(row[1], "1") << row[0] << " is not STRICT";
  EXPECT_EQ(db_.one("SELECT type FROM pragma_table_list WHERE name = 'search_fts'"), "virtual");
  // wr is 1 for a table made WITHOUT ROWID. Such a table is stored by its primary key, and no
  // rowid can be asked of it.
  auto without_rowid = db_.column(
      "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' AND wr = 1 "
      "ORDER BY name");
  EXPECT_EQ(without_rowid,
            (std::vector<std::string>{"document", "property_tag", "value", "value_member"}));
}

// Each write must fail with exactly SQLite's message, which for a CHECK carries its text.
TEST_F(MainSchema, RefusesBadRows) {
  // The UPDATE cases need these rows: an UPDATE that meets no row checks nothing and would
  // succeed.
  ASSERT_EQ(db_.exec(kSeed), "");
  struct Case {
    std::string_view sql;
    std::string_view message;
  };
  // Each case breaks one rule, often only just. The seeded entry starts at 1000, so an end of 999
  // is one too early; a value from 5 to 4 runs backwards; and an end of 5 with no start is refused
  // by the same check. Messages carry the text of the constraint, so a rewording in the schema has
  // to be repeated here.
  const Case cases[] = {
      {"INSERT INTO entry (id, collection_id, date_start, hlc, created_at, updated_at) "
       "VALUES ('e2', 'c1', 'tomorrow', 'h', 1, 1)",
       "cannot store TEXT value in INTEGER column entry.date_start"},
      {"INSERT INTO value (entry_id, property_id, num, hlc) VALUES ('e1', 'p1', 'ten', 'h')",
       "cannot store TEXT value in REAL column value.num"},
      {"INSERT INTO entry (id, collection_id, parent_id, date_start, hlc, created_at, "
       "updated_at) VALUES ('e2', 'c1', 'e2', 1, 'h', 1, 1)",
       "CHECK constraint failed: parent_id IS NULL OR parent_id <> id"},
      {"UPDATE entry SET parent_id = 'e1' WHERE id = 'e1'",
       "CHECK constraint failed: parent_id IS NULL OR parent_id <> id"},
      {"UPDATE entry SET date_end = 999 WHERE id = 'e1'",
       "CHECK constraint failed: date_end IS NULL OR date_end >= date_start"},
      {"INSERT INTO value (entry_id, property_id, date_end, hlc) VALUES ('e1', 'p1', 5, 'h')",
       "CHECK constraint failed: date_end IS NULL OR (date_start IS NOT NULL AND date_end >= "
       "date_start)"},
      {"INSERT INTO value (entry_id, property_id, date_start, date_end, hlc) "
       "VALUES ('e1', 'p1', 5, 4, 'h')",
       "CHECK constraint failed: date_end IS NULL OR (date_start IS NOT NULL AND date_end >= "
       "date_start)"},
      {"INSERT INTO value (entry_id, property_id, bool, hlc) VALUES ('e1', 'p1', 2, 'h')",
       "CHECK constraint failed: bool IS NULL OR bool IN (0, 1)"},
      {"INSERT INTO value (entry_id, property_id, json, hlc) VALUES ('e1', 'p1', '{', 'h')",
       "CHECK constraint failed: json IS NULL OR json_valid(json)"},
      {"UPDATE collection SET ai = 'maybe'",
       "CHECK constraint failed: ai IN ('any', 'ask', 'local', 'none')"},
      {"UPDATE collection SET folder = 'elsewhere'",
       "CHECK constraint failed: folder IN ('in', 'database', 'out')"},
      {"UPDATE collection SET settings_json = '{'",
       "CHECK constraint failed: json_valid(settings_json)"},
      {"UPDATE entry SET ai = 'maybe'",
       "CHECK constraint failed: ai IS NULL OR ai IN ('any', 'ask', 'local', 'none')"},
      {"UPDATE entry SET all_day = 2", "CHECK constraint failed: all_day IN (0, 1)"},
      {"UPDATE property SET kind = 'rating'",
       "CHECK constraint failed: kind IN ('text', 'document', 'grid', 'number', 'checkbox', "
       "'date', 'tags', 'relation', 'media', 'json', 'stopwatch', 'scaler', 'formula', "
       "'children')"},
      {"INSERT INTO value_member (entry_id, property_id, kind, member_id, hlc) "
       "VALUES ('e1', 'p1', 'link', 'x', 'h')",
       "CHECK constraint failed: kind IN ('tag', 'relation', 'file')"},
      {"UPDATE chat SET mode = 'yolo'",
       "CHECK constraint failed: mode IS NULL OR mode IN ('auto', 'ask_first', 'plan', "
       "'read_only')"},
      {"INSERT INTO chat_message (id, chat_id, role, hlc, created_at) "
       "VALUES ('m1', 'k1', 'bot', 'h', 1)",
       "CHECK constraint failed: role IN ('user', 'assistant', 'system', 'tool')"},
      {"UPDATE log SET actor_kind = 'robot'",
       "CHECK constraint failed: actor_kind IN ('user', 'ai', 'twk', 'mcp', 'folder', 'import', "
       "'automation')"},
      {"INSERT INTO attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) "
       "VALUES ('a1', 'x.jpg', 'x.jpg', 'image/jpeg', -1, 's', 'h', 1, 1)",
       "CHECK constraint failed: size >= 0"},
      {"INSERT INTO setting (key, json, hlc, updated_at) VALUES ('theme', 'dark', 'h', 1)",
       "CHECK constraint failed: json_valid(json)"},
      {"INSERT INTO meta (key, value) VALUES (NULL, 'x')", "NOT NULL constraint failed: meta.key"},
      {"INSERT INTO entry (id, collection_id, date_start, created_at, updated_at) "
       "VALUES ('e2', 'c1', 1, 1, 1)",
       "NOT NULL constraint failed: entry.hlc"},
      {"INSERT INTO entry (id, collection_id, date_start, hlc, created_at, updated_at) "
       "VALUES ('e2', 'nowhere', 1, 'h', 1, 1)",
       "FOREIGN KEY constraint failed"},
      {"INSERT INTO log (id, group_id, hlc, actor_kind, device_id, op_json, at) "
       "VALUES ('l1', 'g2', 'h', 'ai', 'd1', '{}', 2)",
       "UNIQUE constraint failed: log.id"},
  };
  for (const Case& c : cases) {
    // A refused statement leaves the rows as they were, so every case starts from the same seed
    // and their order does not matter.
    EXPECT_EQ(db_.exec(c.sql), c.message) << c.sql;
  }
}

TEST_F(MainSchema, AcceptsSoftReferencesAndEdgeValues) {
  // The last two cases need the seeded entry e1 and property p1 to exist; those references are
  // checked, unlike the soft ones.
  ASSERT_EQ(db_.exec(kSeed), "");
  // The counterpart of the refused rows. An end equal to its start is allowed, both for the entry
  // (1000 and 1000) and for a value (5 and 5), so the rule is "not before" and not "after".
  const std::string_view cases[] = {
      // A parent that does not exist, a relation to a missing entry and an unknown agent are
      // soft references and must not be refused.
      "INSERT INTO entry (id, collection_id, parent_id, date_start, hlc, created_at, updated_at) "
      "VALUES ('orphan', 'c1', 'gone', 1, 'h', 1, 1)",
      "INSERT INTO value_member (entry_id, property_id, kind, member_id, hlc) "
      "VALUES ('e1', 'p1', 'relation', 'gone', 'h')",
      "INSERT INTO chat (id, agent_entry_id, mode, hlc, created_at, updated_at) "
      "VALUES ('k2', 'gone', 'ask_first', 'h', 1, 1)",
      "UPDATE entry SET date_end = date_start WHERE id = 'e1'",
      "INSERT INTO value (entry_id, property_id, date_start, date_end, all_day, hlc) "
      "VALUES ('e1', 'p1', 5, 5, 1, 'h')",
  };
  // Foreign keys are enforced on this connection, so acceptance shows that parent_id, member_id
  // and agent_entry_id carry none. Code that follows them has to expect that the row is not there.
  for (std::string_view sql : cases) EXPECT_EQ(db_.exec(sql), "") << sql;
}

TEST_F(MainSchema, FillsDefaults) {
  ASSERT_EQ(db_.exec(kSeed), "");
  // Adds rows that name only the columns they must, in the tables the seed leaves empty. Whatever
  // is read back below and was not given here or in the seed comes from the schema.
  ASSERT_EQ(db_.exec(R"sql(
    INSERT INTO value_member (entry_id, property_id, kind, member_id, hlc)
      VALUES ('e1', 'p1', 'tag', 't1', 'h');
    INSERT INTO document (entry_id, property_id, hlc, updated_at) VALUES ('e1', 'p1', 'h', 1);
    INSERT INTO chat_message (id, chat_id, role, hlc, created_at) VALUES ('m1', 'k1', 'user', 'h', 1);
  )sql"),
            "");
  // These are in the order of the SELECT below: settings_json, tags_json, ai, hidden, folder,
  // field_hlc_json. Numbers appear as text because rows() reads them that way.
  const Rows expected = {
      {R"({"version":1})", "[]", "any", "0", "in", "{}"},
  };
  EXPECT_EQ(db_.rows("SELECT settings_json, tags_json, ai, hidden, folder, field_hlc_json "
                     "FROM collection"),
            expected);
  EXPECT_EQ(db_.one("SELECT config_json FROM property"), R"({"version":1})");
  // An entry's ai starts as NULL while a collection's starts as 'any', so a reader can tell an
  // entry with no choice of its own from one that has chosen. The "NULL" here is the word rows()
  // puts in for a missing value.
  EXPECT_EQ(db_.rows("SELECT title, all_day, hidden, ai, order_key FROM entry"),
            (Rows{{"", "0", "0", "NULL", "NULL"}}));
  // An empty text and not NULL, unlike the order_key of an entry just above.
  EXPECT_EQ(db_.one("SELECT order_key FROM value_member"), "");
  EXPECT_EQ(db_.rows("SELECT markdown, vorn FROM document"), (Rows{{"", "NULL"}}));
  EXPECT_EQ(db_.rows("SELECT incognito, mode FROM chat"), (Rows{{"0", "NULL"}}));
  EXPECT_EQ(db_.one("SELECT parts_json FROM chat_message"), "[]");
  // The seeded log row did not give a seq, so SQLite numbered it, starting at 1.
  EXPECT_EQ(db_.rows("SELECT seq, actor_name, inverse_json FROM log"), (Rows{{"1", "", "[]"}}));
}

// Deleting a collection takes its whole tree with it, but leaves the history and the search
// index (the engine clears those itself) and every other collection alone.
TEST_F(MainSchema, CollectionDeleteCascades) {
  // The two collections are built alike, so each table holds a row that must go and one that must
  // stay. Tag t1 is used by both, and e2 is a child of e1 within c1.
  ASSERT_EQ(db_.exec(R"sql(
    INSERT INTO collection (id, name, order_key, hlc, created_at, updated_at) VALUES
      ('c1', 'Recipes', 'a', 'h', 1, 1),
      ('c2', 'Journal', 'b', 'h', 1, 1);
    INSERT INTO property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) VALUES
      ('p1', 'c1', 'Notes', 'document', 'a', 'h', 1, 1),
      ('p2', 'c1', 'Tags', 'tags', 'b', 'h', 1, 1),
      ('q1', 'c2', 'Notes', 'document', 'a', 'h', 1, 1),
      ('q2', 'c2', 'Tags', 'tags', 'b', 'h', 1, 1);
    INSERT INTO entry (id, collection_id, parent_id, date_start, hlc, created_at, updated_at) VALUES
      ('e1', 'c1', NULL, 1, 'h', 1, 1),
      ('e2', 'c1', 'e1', 1, 'h', 1, 1),
      ('f1', 'c2', NULL, 1, 'h', 1, 1);
    INSERT INTO tag (id, name, hlc, created_at, updated_at) VALUES ('t1', 'sweet', 'h', 1, 1);
    INSERT INTO property_tag (property_id, tag_id, order_key, hlc) VALUES
      ('p2', 't1', 'a', 'h'), ('q2', 't1', 'a', 'h');
    INSERT INTO value (entry_id, property_id, text, hlc) VALUES
      ('e1', 'p1', 'x', 'h'), ('e2', 'p2', 'x', 'h'), ('f1', 'q1', 'x', 'h'),
      -- An entry of c2 holding a value of a property of c1 goes with that property.
      ('f1', 'p2', 'x', 'h');
    INSERT INTO value_member (entry_id, property_id, kind, member_id, hlc) VALUES
      ('e1', 'p2', 'tag', 't1', 'h'), ('f1', 'q2', 'tag', 't1', 'h');
    INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) VALUES
      ('e2', 'p1', '# Pancakes', 'h', 1), ('f1', 'q1', '# Monday', 'h', 1);
    INSERT INTO log (id, group_id, hlc, actor_kind, device_id, entry_id, collection_id, op_json, at)
      VALUES ('l1', 'g1', 'h', 'user', 'd1', 'e1', 'c1', '{}', 1);
    INSERT INTO search_fts (entry_id, collection_id, property_id, header, body)
      VALUES ('e1', 'c1', '', 'Recipes', 'Pancakes');
  )sql"),
            "");

  // The only DELETE in the test; whatever else disappears does so through foreign keys.
  ASSERT_EQ(db_.exec("DELETE FROM collection WHERE id = 'c1'"), "");

  // What must be left. Of the four values only f1/q1 survives: two belonged to entries of c1, and
  // f1/p2 lost its property although its entry stays. The tag belongs to no collection, so it
  // stays while its link to p2 goes. Property ids are sorted in a subquery because group_concat
  // otherwise promises no order.
  const std::pair<std::string_view, std::string_view> remaining[] = {
      {"SELECT group_concat(id) FROM collection", "c2"},
      {"SELECT group_concat(id) FROM (SELECT id FROM property ORDER BY id)", "q1,q2"},
      {"SELECT group_concat(id) FROM entry", "f1"},
      {"SELECT group_concat(entry_id || '/' || property_id) FROM value", "f1/q1"},
      {"SELECT group_concat(entry_id || '/' || property_id) FROM value_member", "f1/q2"},
      {"SELECT group_concat(entry_id || '/' || property_id) FROM document", "f1/q1"},
      {"SELECT group_concat(property_id) FROM property_tag", "q2"},
      {"SELECT count(*) FROM tag", "1"},
      {"SELECT count(*) FROM log WHERE collection_id = 'c1'", "1"},
      {"SELECT count(*) FROM search_fts WHERE collection_id = 'c1'", "1"},
  };
  for (auto& [sql, want] : remaining) EXPECT_EQ(db_.one(sql), want) << sql;
}

TEST_F(MainSchema, OtherForeignKeysCascade) {
  ASSERT_EQ(db_.exec(kSeed), "");
  // Three parents are emptied in turn, each with one child row: the chat with its message, the tag
  // with its link to a property, and the entry with its value. The inserts and deletes are one
  // batch, so an empty result from exec covers them all.
  ASSERT_EQ(db_.exec(R"sql(
    INSERT INTO chat_message (id, chat_id, role, hlc, created_at) VALUES ('m1', 'k1', 'user', 'h', 1);
    INSERT INTO tag (id, name, hlc, created_at, updated_at) VALUES ('t1', 'sweet', 'h', 1, 1);
    INSERT INTO property_tag (property_id, tag_id, order_key, hlc) VALUES ('p1', 't1', 'a', 'h');
    INSERT INTO value (entry_id, property_id, text, hlc) VALUES ('e1', 'p1', 'x', 'h');
    DELETE FROM chat;
    DELETE FROM tag;
    DELETE FROM entry;
  )sql"),
            "");
  EXPECT_EQ(db_.one("SELECT count(*) FROM chat_message"), "0");
  EXPECT_EQ(db_.one("SELECT count(*) FROM property_tag"), "0");
  EXPECT_EQ(db_.one("SELECT count(*) FROM value"), "0");
  // The property outlives the deleted entry and tag, as it hangs on the collection, which was not
  // deleted.
  EXPECT_EQ(db_.one("SELECT count(*) FROM property"), "1");
}

TEST_F(MainSchema, LogSeqIsNeverReused) {
  // Only the id varies between rows, because log.id must be unique. seq is left out so that SQLite
  // chooses it.
  auto add = [&](std::string_view id) {
    return db_.exec("INSERT INTO log (id, group_id, hlc, actor_kind, device_id, op_json, at) "
                    "VALUES ('" + std::string(id) + "', 'g', 'h', 'user', 'd', '{}', 1)");
  };
  ASSERT_EQ(add("l1"), "");
  ASSERT_EQ(add("l2"), "");
  ASSERT_EQ(add("l3"), "");
  // Removes the highest number. An ordinary integer key would give 3 again to the next row, since
  // it takes the largest one present plus one.
  ASSERT_EQ(db_.exec("DELETE FROM log WHERE seq = 3"), "");
  ASSERT_EQ(add("l4"), "");
  // l4 gets 4, so a reader that remembers the last seq it saw cannot mistake a new row for the
  // deleted one.
  EXPECT_EQ(db_.one("SELECT seq FROM log WHERE id = 'l4'"), "4");
  // The harder case: in an empty table an ordinary key would begin again at 1. The number goes on
  // to 5 because SQLite keeps the highest one used outside the table.
  ASSERT_EQ(db_.exec("DELETE FROM log"), "");
  ASSERT_EQ(add("l5"), "");
  EXPECT_EQ(db_.one("SELECT seq FROM log WHERE id = 'l5'"), "5");
}

TEST_F(MainSchema, SearchFoldsDiacriticsAndMatchesShortPrefixes) {
  // The accented words are spread over header and body, so the cases below show that both columns
  // are searched.
  ASSERT_EQ(db_.exec(R"sql(
    INSERT INTO search_fts (entry_id, collection_id, property_id, header, body) VALUES
      ('zebra', 'c1', '', 'Recipes / Crème brûlée', 'Caramel on top'),
      ('e2', 'c1', 'p1', 'Travel / Việt Nam', 'Phở in Hà Nội');
  )sql"),
            "");
  // Each pair is a query and the entry it must find, with "" for none. "pho AND noi" needs both
  // words, and both stand folded in the body of e2. "cr*" finds the header word Crème and "ca*"
  // the body word Caramel, so a prefix of two letters is enough in either column. "zebra" is an
  // entry id and "p1" a property id, and neither may match.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"creme", "zebra"},
      {"brulee", "zebra"},
      // Letters with two marks are folded only by the second diacritics mode.
      {"viet", "e2"},
      {"pho AND noi", "e2"},
      {"ca*", "zebra"},
      {"cr*", "zebra"},
      {"tr*", "e2"},
      {"car*", "zebra"},
      // Ids are stored but not indexed.
      {"zebra", ""},
      {"p1", ""},
  };
  for (auto& [query, want] : cases) {
    // With no match group_concat gives a single row holding NULL, which coalesce turns into "".
    // one() therefore always gets its one row, and a query that also found the other entry would
    // show both ids and fail.
    EXPECT_EQ(db_.one("SELECT coalesce(group_concat(entry_id), '') FROM search_fts "
                      "WHERE search_fts MATCH '" + std::string(query) + "'"),
              want)
        << query;
  }
}

}  // namespace
}  // namespace tw::schema
