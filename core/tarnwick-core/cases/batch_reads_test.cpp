// The collection rows and property lists a batch of creates reads once and keeps: a create sees
// every collection and property change made by the commands before it in its batch, and by
// anything between its write and the one before (another connection, a statement run straight
// on the writer, an earlier write or its undo); and a batch leaves exactly the rows, search rows
// and log lines that the same commands leave one by one.
#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/engine_shared.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::property_row;

constexpr std::string_view kDate = R"(,"date":{"start":1700000000000,"tz":"UTC"})";

std::string batch_reads_create(std::string_view id, std::string_view collection) {
  return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}"{}}})", id, collection, kDate);
}

// Two collections: "Books" without properties, "Films" with a default title and a text
// property "Note" whose default is "old".
void seed_books_and_films(case_test::CaseTest& t) {
  t.seed_collection(collection_row("c1", "Books"));
  CollectionRow films = collection_row("c2", "Films");
  films.settings.title_default = json::Value("Untitled film");
  t.seed_collection(films);
  PropertyRow note = property_row("pNote", "c2", "Note", PropertyKind::Text);
  note.config.default_value = json::Value("old");
  t.seed_property(note);
}

// Creates between changes to the properties they use: made before, created, changed, renamed
// and put in the Trash within the batch.
const std::vector<std::string>& changing_batch() {
  static const std::vector<std::string> batch = {
      batch_reads_create("a1", "c2"),
      batch_reads_create("a2", "c1"),
      R"({"op":"createProperty","id":"pNew","collectionId":"c1","name":"Shelf","kind":"text","config":{"version":1,"default":"fresh"}})",
      batch_reads_create("a3", "c1"),
      R"({"op":"updateProperty","id":"pNote","name":"Remark","config":{"version":1,"default":"new"}})",
      batch_reads_create("a4", "c2"),
      R"({"op":"deleteProperty","id":"pNote"})",
      batch_reads_create("a5", "c2"),
      batch_reads_create("a6", "c1"),
  };
  return batch;
}

std::vector<Command> commands_of(const std::vector<std::string>& texts) {
  std::vector<Command> out;
  for (const std::string& t : texts) out.push_back(case_test::command_of(t));
  return out;
}

// A second data folder beside the fixture's.
struct OtherFolder : case_test::CaseTest {
  void TestBody() override {}
};

class BatchReadsTest : public case_test::CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    seed_books_and_films(*this);
  }
};

// The value each entry got, "-" for none.
TEST_F(BatchReadsTest, ACreateSeesThePropertyChangesOfTheCommandsBeforeIt) {
  auto r = apply_commands(engine(), actor_, std::nullopt, commands_of(changing_batch()));
  ASSERT_TRUE(r) << r.error().text();
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a1", "pNote=old"}, {"a2", "-"}, {"a3", "pNew=fresh"}, {"a4", "pNote=new"}, {"a5", "-"}, {"a6", "pNew=fresh"},
  };
  for (const auto& [entry_id, value] : expected) {
    EXPECT_EQ(one<std::string>(fmt::format("SELECT COALESCE((SELECT group_concat(property_id || '=' || text) FROM "
                                           "value WHERE entry_id = '{}'), '-')",
                                           entry_id)),
              value)
        << entry_id;
  }
  EXPECT_EQ(one<std::string>("SELECT title FROM entry WHERE id = 'a5'"), "Untitled film");
}

TEST_F(BatchReadsTest, ACreateAfterItsCollectionWentToTheTrashInTheBatchIsRefused) {
  auto r = apply_commands(engine(), actor_, std::nullopt,
                          commands_of({batch_reads_create("a1", "c1"), R"({"op":"deleteCollection","id":"c1"})",
                                       batch_reads_create("a2", "c1")}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::InTrash);
  EXPECT_EQ(r.error().message, R"(Collection "Books" (c1) is in the Trash.)");
  EXPECT_EQ(r.error().command_index, 2u);
  EXPECT_EQ(count("entry"), 0);

  // A collection restored in the batch takes creates again.
  apply_ok({R"({"op":"deleteCollection","id":"c1"})"});
  r = apply_commands(engine(), actor_, std::nullopt,
                     commands_of({R"({"op":"restoreCollection","id":"c1"})", batch_reads_create("a3", "c1")}));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(count("entry WHERE id = 'a3'"), 1);
}

TEST_F(BatchReadsTest, ACreateSeesWhatChangedSinceTheWriteBefore) {
  auto value_of = [&](std::string_view entry_id) {
    return one<std::string>(fmt::format(
        "SELECT COALESCE((SELECT group_concat(property_id || '=' || text) FROM value WHERE entry_id = '{}'), '-')",
        entry_id));
  };
  // Straight on this engine's writer connection, outside any write.
  auto on_writer = [&](std::string_view sql) {
    WriterLock lock(engine().shared()->writer);
    auto r = engine().shared()->writer.conn.execute_batch(sql);
    ASSERT_TRUE(r) << sql << ": " << r.error().text;
  };
  auto other = Engine::open_at({folder(), std::string("dev-2")});
  ASSERT_TRUE(other) << other.error().text();
  other->close();
  // Through another connection to the same files.
  auto on_other = [&](std::string_view sql) {
    auto r = other->write([&](Connection& c) -> Result<bool> {
      if (auto done = c.execute_batch(sql); !done) return fail(map_sqlite_error(done.error()));
      return true;
    });
    ASSERT_TRUE(r) << sql << ": " << r.error().text();
  };
  constexpr std::string_view kTrash = "UPDATE main.collection SET deleted_at = 1700000000900 WHERE id = 'c2'";
  constexpr std::string_view kRestore = "UPDATE main.collection SET deleted_at = NULL WHERE id = 'c2'";

  apply_ok({batch_reads_create("b1", "c2")});
  on_writer(kTrash);
  EXPECT_EQ(apply_error({batch_reads_create("b2", "c2")}).code, ErrorCode::InTrash) << "trashed on the writer";
  on_writer(kRestore);
  apply_ok({batch_reads_create("b3", "c2")});
  apply_ok({batch_reads_create("b4", "c2")});
  on_other(kTrash);
  EXPECT_EQ(apply_error({batch_reads_create("b5", "c2")}).code, ErrorCode::InTrash) << "trashed by another connection";
  on_other(kRestore);
  apply_ok({batch_reads_create("b6", "c2")});
  on_other("UPDATE main.property SET config_json = json_set(config_json, '$.default', 'other') WHERE id = 'pNote'");
  apply_ok({batch_reads_create("b7", "c2")});
  on_writer("UPDATE main.property SET config_json = json_set(config_json, '$.default', 'mine') WHERE id = 'pNote'");
  apply_ok({batch_reads_create("b8", "c2")});
  auto added = apply_ok(
      {R"({"op":"createProperty","id":"pMore","collectionId":"c2","name":"More","kind":"text","config":{"version":1,"default":"more"}})"});
  apply_ok({batch_reads_create("b9", "c2")});
  EXPECT_EQ(value_of("b9"), "pMore=more,pNote=mine") << "the property made by the write before";
  undo_ok(added.group);
  apply_ok({batch_reads_create("b10", "c2")});

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"b1", "pNote=old"},   {"b3", "pNote=old"},  {"b4", "pNote=old"},
      {"b6", "pNote=old"},   {"b7", "pNote=other"}, {"b8", "pNote=mine"},
      {"b10", "pNote=mine"},
  };
  for (const auto& [entry_id, value] : expected) EXPECT_EQ(value_of(entry_id), value) << entry_id;
  EXPECT_EQ(count("entry WHERE id IN ('b2', 'b5')"), 0);
}

// Every row of the tables a create writes, and every log line without its id, group, clock,
// seq and time; clocks and times inside the texts are masked, as they differ between writes.
std::string stored_rows(case_test::CaseTest& t) {
  struct Table {
    std::string name;
    std::string columns;  // empty: all of them
    std::string order;
    bool rowid = false;  // the rowid too: an entry's search rows are numbered from it
  };
  const std::vector<Table> tables = {
      {"entry", "", "id", true},
      {"property", "", "id"},
      {"value", "", "entry_id, property_id"},
      {"search_fts", "", "rowid", true},
      {"vec_queue", "entry_id", "entry_id"},  // its other column is a random order
      {"log",
       "actor_kind,actor_name,device_id,origin,entry_id,collection_id,reason_json,op_json,inverse_json", "seq"},
  };
  std::string out;
  for (const Table& table : tables) {
    std::string columns = table.columns;
    if (columns.empty()) {
      columns = std::string(table.rowid ? "rowid," : "") + t.one<std::string>(fmt::format(
                               "SELECT group_concat(name, ',') FROM pragma_table_info('{}', 'main')", table.name));
    }
    std::string row;
    size_t from = 0;
    while (from <= columns.size()) {
      const size_t comma = std::min(columns.find(',', from), columns.size());
      row += fmt::format("{}quote({})", row.empty() ? "" : " || ',' || ", columns.substr(from, comma - from));
      from = comma + 1;
    }
    out += table.name + ":\n" +
           t.one<std::optional<std::string>>(
                fmt::format("SELECT group_concat(r, char(10)) FROM (SELECT {} AS r FROM main.{} ORDER BY {})", row,
                            table.name, table.order))
               .value_or("") +
           "\n";
  }
  out = std::regex_replace(out, std::regex(R"(\d{13}[^"',]*dev-1)"), "H");
  return std::regex_replace(out, std::regex(R"(\b1\d{12}\b)"), "T");
}

TEST_F(BatchReadsTest, ABatchLeavesTheRowsAndLinesOfItsCommandsAppliedOneByOne) {
  auto r = apply_commands(engine(), actor_, std::nullopt, commands_of(changing_batch()));
  ASSERT_TRUE(r) << r.error().text();

  OtherFolder one_by_one;
  one_by_one.SetUp();
  seed_books_and_films(one_by_one);
  for (const std::string& text : changing_batch()) {
    auto single = apply_commands(one_by_one.engine(), one_by_one.actor_, std::nullopt, commands_of({text}));
    ASSERT_TRUE(single) << text << ": " << single.error().text();
  }
  const std::string batch = stored_rows(*this);
  EXPECT_NE(batch.find("pNew"), std::string::npos);
  EXPECT_EQ(batch, stored_rows(one_by_one));
}

}  // namespace
}  // namespace tw::core
