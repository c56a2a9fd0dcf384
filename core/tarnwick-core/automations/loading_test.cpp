/*
 * Tests who counts as the maker of an automation, how the stored author records are refreshed, and
 * how automations are read from their setting rows. The helpers write setting rows, log lines and
 * author records straight into the database, so a test can make the record and the log disagree
 * and see which one decides. What ties the three together is the hlc: a row's hlc picks its log
 * line and tells whether its record is still current.
 */
#include "core/tarnwick-core/automations/loading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/automations/authorship.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/storage/main_database.h"

namespace tw::core::automations {
namespace {

// Fixture with helpers that put rows in place without going through commands. The write helpers
// paste their arguments between single quotes in the SQL, so keys, JSON and ids must not contain
// one; put_meta passes its values to meta_set instead.
class AutomationAuthorship : public case_test::CaseTest {
 public:
  // A second call for the same key acts as a new save: it replaces the document and the hlc, and
  // updated_at stays at the fixed 77 that a loading test looks for.
  void put_setting(std::string_view key, std::string_view json, std::string_view hlc) {
    exec(fmt::format("INSERT INTO setting (key, json, hlc, updated_at) VALUES ('{}', '{}', '{}', 77) "
                     "ON CONFLICT(key) DO UPDATE SET json = excluded.json, hlc = excluded.hlc",
                     key, json, hlc));
  }
  // The doubled braces are fmt's escape and store an empty JSON object. No seq is given here, so
  // the order of the calls is what makes one line later than another.
  void log_line(std::string_view id, std::string_view hlc, std::string_view kind) {
    exec(fmt::format("INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, op_json, at) "
                     "VALUES ('{}', 'g-{}', '{}', '{}', 'd1', '{{}}', 1)",
                     id, id, hlc, kind));
  }
  // ASSERT_TRUE needs a function that returns void, which the lambda is; a failed write is
  // reported from inside it.
  void put_meta(std::string_view key, std::string_view value) {
    seed([&](Connection& c) { ASSERT_TRUE(meta_set(c, key, value)); });
  }
  // A failed check is recorded as a test failure and then read as false, so a test that expects
  // false still cannot pass on an error.
  bool made_by_you(std::string_view key, std::string_view hlc) {
    auto r = engine().read([&](Connection& c) { return automation_made_by_you(c, key, hlc); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  }
  // Gives nothing both for a missing key and for a failed read, but the failed read also fails the
  // test.
  std::optional<std::string> meta(std::string_view key) {
    auto r = engine().read([&](Connection& c) { return meta_get(c, key); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
};

// No author record exists for the key in this test, so the answers can come from the log alone.
TEST_F(AutomationAuthorship, TheLogLineOfTheRowsHlcDecides) {
  struct Case {
    std::string_view kind;
    bool mine;
  };
  // "user" and "import" count as the person's own work; the five other kinds do not.
  const std::vector<Case> cases = {{"user", true}, {"import", true}, {"ai", false},       {"twk", false},
                                   {"mcp", false}, {"folder", false}, {"automation", false}};
  int n = 0;
  for (const Case& c : cases) {
    // A fresh hlc for each case (h-0, h-1 and so on) keeps the earlier lines from deciding a later
    // case, though the key stays the same.
    const std::string hlc = fmt::format("h-{}", n++);
    log_line(hlc, hlc, c.kind);
    EXPECT_EQ(made_by_you("Automations/a", hlc), c.mine) << c.kind;
  }
  // No log line: unknown, not the person's.
  EXPECT_FALSE(made_by_you("Automations/a", "h-none"));
  // Two lines with one hlc: the later seq decides.
  log_line("x1", "h-two", "user");
  // This line must go in second: with the two inserts swapped, "user" would be the later line and
  // the answer would be true.
  log_line("x2", "h-two", "ai");
  EXPECT_FALSE(made_by_you("Automations/a", "h-two"));
}

// The record and the log are set to give opposite answers where possible, so the result shows
// which of them was used.
TEST_F(AutomationAuthorship, RecordsAreUsedOnlyWhileCurrent) {
  log_line("l1", "h1", "ai");
  // The log says "ai" for h1, so a true answer can come from this record alone.
  put_meta("automation_author:Automations/a", R"({"hlc":"h1","kind":"user"})");
  EXPECT_TRUE(made_by_you("Automations/a", "h1"));  // the current record counts
  EXPECT_FALSE(made_by_you("Automations/a", "h2"));  // another version: the log (no line) decides
  // The kind must match exactly: "User" with a capital is not taken as "user", and a number is no
  // kind either.
  put_meta("automation_author:Automations/a", R"({"hlc":"h1","kind":"User"})");
  EXPECT_FALSE(made_by_you("Automations/a", "h1"));
  put_meta("automation_author:Automations/a", R"({"hlc":"h1","kind":5})");
  EXPECT_FALSE(made_by_you("Automations/a", "h1"));
  // From here the log says "user" for h3, so true means the unreadable record was passed over and
  // did not fail the check.
  log_line("l2", "h3", "user");
  put_meta("automation_author:Automations/a", "not json");
  EXPECT_TRUE(made_by_you("Automations/a", "h3"));
  // The hlc is a number here, not a text. Had this record been believed, its "ai" would have made
  // the answer false.
  put_meta("automation_author:Automations/a", R"({"hlc":3,"kind":"ai"})");
  EXPECT_TRUE(made_by_you("Automations/a", "h3"));
}

// Follows the records through their life: missing, written by a refresh, outdated by a new save,
// and written for a version that has no log line.
TEST_F(AutomationAuthorship, RefreshWritesCurrentRecordsForStaleRows) {
  put_setting("Automations/a", R"({"name":"A"})", "ha");
  put_setting("Automations/b", R"({"name":"B"})", "hb");
  put_setting("Automations/c", R"({"name":"C"})", "hc");
  // This key lies just past the end of the automation range, so it must turn up neither as stale
  // nor with a record.
  put_setting("Automations0", R"({"name":"Z"})", "hz");
  log_line("la", "ha", "user");
  log_line("lb", "hb", "ai");
  // The record for c is already current, and hc has no log line. A refresh that rewrote it would
  // turn "import" into "unknown", so the check below also proves that current records are left
  // alone.
  put_meta("automation_author:Automations/c", R"({"hlc":"hc","kind":"import"})");

  auto stale = engine().read([&](Connection& c) { return stale_author_records(c); });
  ASSERT_TRUE(stale) << stale.error().text();
  // A stale row is given as its key and its present hlc, in key order. Row c is absent because its
  // record already names hc.
  EXPECT_EQ(*stale, (std::vector<std::pair<std::string, std::string>>{{"Automations/a", "ha"}, {"Automations/b", "hb"}}));

  auto refreshed = engine().write([&](Connection& c) -> Result<bool> {
    if (auto r = refresh_automation_authors(c); !r) return fail(std::move(r.error()));
    return true;
  });
  ASSERT_TRUE(refreshed) << refreshed.error().text();
  EXPECT_EQ(meta("automation_author:Automations/a"), R"({"hlc":"ha","kind":"user"})");
  EXPECT_EQ(meta("automation_author:Automations/b"), R"({"hlc":"hb","kind":"ai"})");
  EXPECT_EQ(meta("automation_author:Automations/c"), R"({"hlc":"hc","kind":"import"})");
  EXPECT_EQ(meta("automation_author:Automations0"), std::nullopt);

  // Saved again by the person: stale until the next refresh, and then the person's.
  put_setting("Automations/b", R"({"name":"B2"})", "hb2");
  // The stored record still says hb and "ai" while the row now has hb2. The record no longer
  // applies, so this log line makes the row the person's even before a refresh.
  log_line("lb2", "hb2", "user");
  auto again = engine().read([&](Connection& c) { return stale_author_records(c); });
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (std::vector<std::pair<std::string, std::string>>{{"Automations/b", "hb2"}}));
  EXPECT_TRUE(made_by_you("Automations/b", "hb2"));

  // An hlc with no line gets "unknown".
  put_setting("Automations/d", R"({"name":"D"})", "hd");
  ASSERT_TRUE(engine().write([&](Connection& c) -> Result<bool> {
    if (auto r = refresh_automation_authors(c); !r) return fail(std::move(r.error()));
    return true;
  }));
  EXPECT_EQ(meta("automation_author:Automations/d"), R"({"hlc":"hd","kind":"unknown"})");
  // The record is now current and its kind "unknown" does not count as the person's, the same
  // answer as with no record at all.
  EXPECT_FALSE(made_by_you("Automations/d", "hd"));
}

// Reuses the helpers unchanged and gives the loading tests a suite name of their own.
class AutomationLoading : public AutomationAuthorship {};

// The rows go in out of order and mixed with ones that must not come back: two keys just outside
// the range, a document that is a list, and a deleted automation.
TEST_F(AutomationLoading, RangeInKeyOrderWithAuthorship) {
  put_setting("Automations/b", R"({"name":"b"})", "h1");
  put_setting("Automations/B", R"({"name":"B"})", "h2");
  put_setting("Automations/a", R"({"name":"a"})", "h3");
  put_setting("Automations/", R"({"name":"bare"})", "h4");
  put_setting("Automations0", R"({"name":"no"})", "h5");
  put_setting("Automations", R"({"name":"no"})", "h6");
  put_setting("Automations/list", "[1]", "h7");
  put_setting("Automations/gone", R"({"name":"gone","deletedAt":5})", "h8");
  // Of the rows listed, h3 alone has a log line, so just one name gets the star.
  log_line("l3", "h3", "user");

  auto list = engine().read([&](Connection& c) { return read_setting_range(c); });
  ASSERT_TRUE(list) << list.error().text();
  std::vector<std::string> names;
  for (const Automation& a : *list) names.push_back(a.name + (a.made_by_you ? "*" : ""));
  // The order is by bytes, not by alphabet: the bare prefix is shortest and comes first, then "B",
  // then the small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"bare", "B", "a*", "b"}));
  EXPECT_EQ(list->front().row_updated_at, 77);
  // Loading never writes: no authorship record was made.
  EXPECT_EQ(meta("automation_author:Automations/a"), std::nullopt);
}

// Covers the three outcomes for one key: loaded, no such row, and a row that is there but holds no
// live automation.
TEST_F(AutomationLoading, OneAutomationByKey) {
  put_setting("Automations/a", R"({"name":"A","enabled":true})", "h1");
  put_setting("Automations/gone", R"({"name":"gone","deletedAt":5})", "h2");
  // An imported automation counts as the person's own, so made_by_you is true below.
  log_line("l1", "h1", "import");

  auto one = engine().read([&](Connection& c) { return load_automation(c, "Automations/a"); });
  ASSERT_TRUE(one) << one.error().text();
  EXPECT_EQ(one->name, "A");
  EXPECT_TRUE(one->enabled);
  EXPECT_TRUE(one->made_by_you);

  auto missing = engine().read([&](Connection& c) { return load_automation(c, "Automations/x"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No automation with id Automations/x.");
  EXPECT_EQ(missing.error().fix, "Use an id from a list or search result; check the automation is not purged.");

  // The row exists, so the error is Invalid and not NotFound, even though the automation has been
  // deleted.
  auto deleted = engine().read([&](Connection& c) { return load_automation(c, "Automations/gone"); });
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().code, ErrorCode::Invalid);
  EXPECT_EQ(deleted.error().message, "Settings document \"Automations/gone\" is not an automation.");
  EXPECT_EQ(deleted.error().fix, "Pick an automation from More → Automations.");
}

}  // namespace
}  // namespace tw::core::automations
