/*
 * Runs the guarded place write against a real table and checks both the place left behind and
 * whether a row was touched at all. The main test is a table of cases, each seeded, written and
 * read back under its own id; the other two cover items of different kinds sharing an id, and a
 * table that is gone.
 */
#include "core/tarnwick-core/e2e/item_places.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

// How the end-to-end key code calls the write; `from` is the only-from list.
struct PlaceCase {
  const char* name;
  std::optional<std::string> before;  // none: no row
  std::optional<std::string_view> place;
  // Empty means no restriction by current place; the "device" guard still holds.
  std::vector<std::string_view> from;
  std::optional<std::string> after;
  // Whether the call may touch a row, which the final place alone cannot show.
  bool writes;
};

class SetItemPlace : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    exec("CREATE TABLE main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT NOT NULL, "
         "PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID");
  }
  // Looks only at rows of kind 'entry', so rows of other kinds never show up here.
  std::optional<std::string> place_of(std::string_view id) {
    auto st = prepare_sql(conn_, "SELECT place FROM main.sync_where WHERE kind = 'entry' AND id = ?1");
    EXPECT_TRUE(st);
    auto v = query_row_optional(*st, {id}, column<std::string>(0));
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }
  // SQLite counts rows touched by inserts, updates and deletes on this connection, so even an
  // update to the same value raises the number.
  int64_t changes() {
    auto st = prepare_sql(conn_, "SELECT total_changes()");
    return *query_row(*st, {}, column<int64_t>(0));
  }
};

TEST_F(SetItemPlace, GuardsDeviceAndOnlyFromList) {
  const std::vector<std::string_view> none;
  const std::vector<std::string_view> from_e2e{"e2e"};
  const std::vector<std::string_view> from_cloud{"cloud"};
  const std::vector<std::string_view> plain{"", "e2e"};
  // Columns are name, place before, requested place, only-from list, place after, and whether a
  // write happens.
  const std::vector<PlaceCase> cases = {
      {"device kept when sealed", "device", "e2e", none, "device", false},
      {"device kept when unsealed", "device", std::nullopt, from_e2e, "device", false},
      {"cloud sealed", "cloud", "e2e", none, "e2e", true},
      {"cloud untouched when unsealed", "cloud", std::nullopt, from_e2e, "cloud", false},
      {"no row sealed", std::nullopt, "e2e", none, "e2e", true},
      {"no row unsealed", std::nullopt, std::nullopt, from_e2e, std::nullopt, false},
      {"e2e unsealed", "e2e", std::nullopt, from_e2e, std::nullopt, true},
      {"same place again", "e2e", "e2e", none, "e2e", false},
      {"plain unit on no row", std::nullopt, "cloud", plain, "cloud", true},
      {"plain unit on e2e", "e2e", "cloud", plain, "cloud", true},
      {"plain unit on device", "device", "cloud", plain, "device", false},
      {"plain unit away from cloud", "cloud", std::nullopt, from_cloud, std::nullopt, true},
      {"plain unit away leaves e2e", "e2e", std::nullopt, from_cloud, "e2e", false},
      {"no row outside the list", std::nullopt, "cloud", from_cloud, std::nullopt, false},
  };
  int n = 0;
  for (const PlaceCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh id per case (e0, e1 and so on) keeps the rows of earlier cases out of the way.
    const std::string id = "e" + std::to_string(n++);
    if (c.before) exec("INSERT INTO main.sync_where VALUES ('entry', '" + id + "', '" + *c.before + "')");
    // Taken after the seeding insert, which would otherwise count as a write.
    const int64_t before = changes();
    auto r = set_item_place(conn_, "entry", id, c.place, c.from);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(place_of(id), c.after);
    EXPECT_EQ(changes() != before, c.writes);
  }
}

TEST_F(SetItemPlace, KindsAreKeptApart) {
  // The "device" row shares the id but not the kind, so it must not block the entry.
  exec("INSERT INTO main.sync_where VALUES ('collection', 'x', 'device')");
  ASSERT_TRUE(set_item_place(conn_, "entry", "x", "e2e", {}));
  EXPECT_EQ(place_of("x"), "e2e");
}

TEST_F(SetItemPlace, MissingTableIsAStorageError) {
  // Without the table the first lookup already fails, and that error must reach the caller instead
  // of passing for "no row".
  exec("DROP TABLE main.sync_where");
  auto r = set_item_place(conn_, "entry", "x", "e2e", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
}

}  // namespace
}  // namespace tw::core
