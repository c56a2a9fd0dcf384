/*
 * Checks the sync lookups against small hand-made tables: the base id, the place of an item, the
 * clearing of pending lines and the onboarding SQL. The fixture creates just the tables a lookup
 * reads, so tests can also ask before they exist or leave one out to cause a failure. Tests that
 * attach the locked file check that the lookups follow it, either by switching sides or by reading
 * both logs.
 */
#include "core/tarnwick-core/sync_lookups.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

class SyncLookupsTest : public row_test::RowStoreTest {
 protected:
  // These tables have no checks on their values, so a test can store texts that are not valid
  // places or switches.
  void create_sync_tables() {
    exec("CREATE TABLE main.sync_state (key TEXT PRIMARY KEY, value TEXT)");
    exec("CREATE TABLE main.sync_where (kind TEXT, id TEXT, place TEXT, PRIMARY KEY (kind, id))");
  }
  // The primary key makes this an overwrite, so a test can set the same key several times in a
  // row.
  void set_state(std::string_view key, std::string_view value) {
    exec(fmt::format("INSERT OR REPLACE INTO main.sync_state VALUES ('{}', '{}')", key, value));
  }
  void set_place(std::string_view kind, std::string_view id, std::string_view place) {
    exec(fmt::format("INSERT OR REPLACE INTO main.sync_where VALUES ('{}', '{}', '{}')", kind, id, place));
  }
  // An error gives "<error>" rather than an empty optional, since empty is the answer several
  // checks expect.
  std::optional<std::string> base() {
    auto b = sync_base_if_enabled(conn_);
    EXPECT_TRUE(b) << b.error().text();
    return b.value_or("<error>");
  }
  // The fallback equals the answer for an item with nothing stored, so the EXPECT_TRUE is what
  // reveals an error here.
  ItemPlaces places(std::string_view kind, std::string_view id) {
    auto p = item_places(conn_, kind, id);
    EXPECT_TRUE(p) << p.error().text();
    return p.value_or(ItemPlaces{});
  }
};

TEST_F(SyncLookupsTest, SyncBaseOnlyWhenEnabledIsExactlyOne) {
  EXPECT_EQ(base(), std::nullopt) << "no sync tables";
  create_sync_tables();
  EXPECT_EQ(base(), std::nullopt) << "no enabled value";
  // The base is stored before the loop, so the empty answers below come from the "enabled" value
  // and not from a missing base. " 1" shows that the value is not trimmed.
  set_state("base", "B1");
  for (std::string_view off : {"true", "0", " 1", ""}) {
    set_state("enabled", off);
    EXPECT_EQ(base(), std::nullopt) << "enabled '" << off << "'";
  }
  set_state("enabled", "1");
  EXPECT_EQ(base(), "B1");
  // Switched on but without a base id is an empty answer, not an error.
  exec("DELETE FROM main.sync_state WHERE key = 'base'");
  EXPECT_EQ(base(), std::nullopt);
}

TEST_F(SyncLookupsTest, ItemPlacesFollowTheCollectionKeptOnTheDevice) {
  seed_parents();  // entry E in collection C
  EXPECT_EQ(places("entry", "E"), ItemPlaces{}) << "without sync tables: cloud, nothing stored";
  create_sync_tables();

  using P = ItemPlace;
  struct Case {
    std::optional<std::string_view> entry_place, collection_place;
    ItemPlaces want;
  };
  // The wanted values are effective, own and collection place, in that order. The device
  // collection overrides the entry's end-to-end place, while an end-to-end collection gives way to
  // an entry stored as cloud. An unknown text such as "somewhere" reads as a stored Cloud, which
  // is not the same as nothing stored.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {P::Cloud, std::nullopt, std::nullopt}},
      {"e2e", "device", {P::Device, P::EndToEnd, P::Device}},
      {std::nullopt, "device", {P::Device, std::nullopt, P::Device}},
      {std::nullopt, "e2e", {P::EndToEnd, std::nullopt, P::EndToEnd}},
      {"cloud", "e2e", {P::Cloud, P::Cloud, P::EndToEnd}},
      {"device", std::nullopt, {P::Device, P::Device, std::nullopt}},
      {"somewhere", "elsewhere", {P::Cloud, P::Cloud, P::Cloud}},
  };
  for (const Case& c : cases) {
    // An unset place must mean no row at all, so the rows of the previous case have to go first.
    exec("DELETE FROM main.sync_where");
    if (c.entry_place) set_place("entry", "E", *c.entry_place);
    if (c.collection_place) set_place("collection", "C", *c.collection_place);
    EXPECT_EQ(places("entry", "E"), c.want) << c.entry_place.value_or("-") << " in " << c.collection_place.value_or("-");
  }

  exec("DELETE FROM main.sync_where");
  // C is on the device here, yet the entry "gone" has no row that links it to C, so its own
  // end-to-end place is the answer.
  set_place("collection", "C", "device");
  set_place("entry", "gone", "e2e");
  EXPECT_EQ(places("entry", "gone"), (ItemPlaces{P::EndToEnd, P::EndToEnd, std::nullopt}))
      << "a missing entry answers like any other item";
  EXPECT_EQ(places("collection", "C"), (ItemPlaces{P::Device, P::Device, std::nullopt}));
  EXPECT_EQ(places("chat", "CH"), ItemPlaces{});
}

TEST_F(SyncLookupsTest, ClearsTheSyncLinesOfTheOpenSideOnly) {
  const std::string_view tables[] = {"sync_out", "sync_inbox", "sync_conflict"};
  // Attached first because the loop creates the three tables in both files, with one row in each.
  attach_locked();
  for (std::string_view side : {"main", "locked"}) {
    for (std::string_view t : tables) {
      exec(fmt::format("CREATE TABLE {0}.{1} (n INTEGER); INSERT INTO {0}.{1} VALUES (1)", side, t));
    }
  }
  ASSERT_TRUE(clear_side_sync_lines(conn_));
  for (std::string_view t : tables) {
    EXPECT_EQ(one<int64_t>(fmt::format("SELECT count(*) FROM locked.{}", t)), 0) << t;
    EXPECT_EQ(one<int64_t>(fmt::format("SELECT count(*) FROM main.{}", t)), 1) << t;
  }
  // The rows in main survived the first call. With locked detached main is the open side, so the
  // same call now empties them.
  detach_locked();
  ASSERT_TRUE(clear_side_sync_lines(conn_));
  for (std::string_view t : tables) EXPECT_EQ(one<int64_t>(fmt::format("SELECT count(*) FROM main.{}", t)), 0) << t;
}

TEST_F(SyncLookupsTest, ClearingStopsAtTheFirstFailure) {
  // sync_inbox is left out on purpose. It is the second of the three tables, so one table is
  // cleared before the failure and one is never reached.
  exec("CREATE TABLE main.sync_out (n INTEGER); INSERT INTO main.sync_out VALUES (1)");
  exec("CREATE TABLE main.sync_conflict (n INTEGER); INSERT INTO main.sync_conflict VALUES (1)");
  auto r = clear_side_sync_lines(conn_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Storage);
  EXPECT_NE(r.error().message.find("sync_inbox"), std::string::npos) << r.error().message;
  // The first delete stays in effect, as the function itself undoes nothing.
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.sync_out"), 0);
  EXPECT_EQ(one<int64_t>("SELECT count(*) FROM main.sync_conflict"), 1) << "not reached";
}

TEST_F(SyncLookupsTest, OnboardingConditionAndUnions) {
  const std::string person =
      "(actor_kind = 'user' AND (COALESCE(origin, '') LIKE '%:onboarding' OR COALESCE(origin, '') LIKE "
      "'%:onboarding:picks'))";
  // The exact texts matter because they are placed inside larger statements, where a lost
  // parenthesis would change which lines are selected.
  EXPECT_EQ(onboarding_lines_condition(false), "(origin IS 'first-start' OR origin IS 'ai-setup')");
  EXPECT_EQ(onboarding_lines_condition(true), "(origin IS 'first-start' OR origin IS 'ai-setup' OR " + person + ")");

  auto single = person_onboarding_union(conn_, "entry_id");
  ASSERT_TRUE(single);
  EXPECT_EQ(*single, "SELECT entry_id FROM main.log WHERE entry_id IS NOT NULL AND " + person);
  auto others = onboarding_lines_union(conn_, "collection_id", false);
  // The column check stands outside the negated condition, so lines without a collection are left
  // out of the "other lines" as well.
  ASSERT_TRUE(others);
  EXPECT_EQ(*others, "SELECT collection_id FROM main.log WHERE NOT " + onboarding_lines_condition(true) +
                         " AND collection_id IS NOT NULL");

  // The same calls now add the locked log, since each one looks up the attached files again.
  attach_locked();
  auto both = onboarding_lines_union(conn_, "collection_id", true);
  ASSERT_TRUE(both);
  EXPECT_EQ(*both, "SELECT collection_id FROM main.log WHERE " + onboarding_lines_condition(true) +
                       " AND collection_id IS NOT NULL UNION SELECT collection_id FROM locked.log WHERE " +
                       onboarding_lines_condition(true) + " AND collection_id IS NOT NULL");
  auto person_both = person_onboarding_union(conn_, "entry_id");
  ASSERT_TRUE(person_both);
  EXPECT_EQ(person_both->find(" UNION SELECT entry_id FROM locked.log"),
            person_both->find(" UNION ")) << "main first, then locked";

  // The texts run as SQL over both logs.
  exec("INSERT INTO locked.log (seq, id, group_id, hlc, actor_kind, actor_name, device_id, origin, entry_id, "
       "collection_id, reason_json, op_json, inverse_json, at) VALUES (5, 'l', 'g', 'h', 'user', 'me', 'd', "
       "'app:onboarding', 'E9', 'C9', NULL, '{}', '{}', 1)");
  // The origin 'app:onboarding' of a user line matches '%:onboarding', so E9 is found through the
  // locked half of the union.
  EXPECT_EQ(one<std::string>(*person_both), "E9");
}

}  // namespace
}  // namespace tw::core
