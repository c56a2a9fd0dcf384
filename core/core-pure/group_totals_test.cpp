/*
 * Checks the keys an entry's cells give and the totals, order and folding of the groups built from
 * them. A fixture holds an in-memory row source with one collection "c" and a list of entries in
 * the order they were added, which is the order view_totals receives. A test adds entries, then
 * compares keys or totals with values worked out by hand. Each test builds its own fixtures, so
 * none depends on another having run.
 */
#include "core/core-pure/group_totals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/read_records_test_support.h"
#include "core/core-pure/view_footers_test_support.h"

namespace tw::pure {
namespace {

using test_support::MemoryRows;
using namespace footer_testing;

// The entries list borrows records from rows, so it relies on add_entry leaving earlier records
// where they are; the references that tests keep rely on this too.
struct GroupTotalsFixture {
  MemoryRows rows;
  TimeContext context{.now_ms = utc_ms(2024, 6, 1), .zone = TimeZone::utc()};
  std::vector<const ReadEntry*> entries;

  GroupTotalsFixture() {
    rows.add_property("c", "n", "Amount", PropertyKind::Number);
    rows.add_property("c", "t", "Colour", PropertyKind::Text);
    rows.add_property("c", "cb", "Done", PropertyKind::Checkbox);
    rows.add_property("c", "d", "Due", PropertyKind::Date);
    rows.add_property("c", "tags", "Tags", PropertyKind::Tags);
    rows.add_property("c", "rel", "Links", PropertyKind::Relation);
    rows.add_property("c", "j", "Data", PropertyKind::Json);
  }

  ReadEntry& add(std::string id = "") {
    // Without an id the entry is numbered by how many the rows already hold, so the first one is
    // "e0".
    if (id.empty()) id = "e" + std::to_string(rows.entry_list.size());
    ReadEntry& e = rows.add_entry(std::move(id), "c");
    entries.push_back(&e);
    return e;
  }
  ReadEntry& text(std::string s) {
    ReadEntry& e = add();
    e.values["t"] = RowValue().text(std::move(s));
    return e;
  }
  ReadEntry& tagged(std::vector<std::string> tags) {
    ReadEntry& e = add();
    // Tags are read from the entry's member lists, not from its values as text is.
    e.members["tags"] = std::move(tags);
    return e;
  }

  ViewTotals totals(std::optional<std::string_view> group_by, std::vector<std::string> order = {},
                    FooterSpec footer = {}) const {
    return view_totals(footer, group_by, order, entries, rows, context);
  }
};

std::vector<std::string> keys_of(const ViewTotals& t) {
  std::vector<std::string> keys;
  for (const GroupTotals& g : t.groups) keys.push_back(g.key);
  return keys;
}

// Derives the column kind as view_totals does, so a key is tested under the kind that real
// grouping would use.
std::vector<GroupKey> keys_for(const GroupTotalsFixture& f, const ReadEntry& e, std::string_view by) {
  return group_keys(e, by, column_kind(by, f.rows), f.rows, f.context);
}

// One entry carries a cell for each column, so each expectation takes its own path through
// group_keys. The other two entries mainly serve as targets for the relation.
TEST(GroupTotals, GroupKeysByCell) {
  GroupTotalsFixture f;
  f.rows.tag_names["t1"] = "Work";
  f.rows.collection_names["c"] = "Tasks";
  ReadEntry& target = f.add("target");  // an entry with no title
  ReadEntry& titled = f.add("titled");
  titled.row.title = "Plan";
  ReadEntry& e = f.add();
  e.values["n"] = RowValue().num(2.5);
  e.values["t"] = RowValue().text("  Blue\t");
  e.values["cb"] = RowValue().boolean(true);
  e.values["d"] = RowValue().date(utc_ms(2024, 3, 7, 2)).all_day(false);
  e.values["j"] = RowValue().json(tw::json::Value(1));
  // "t1" has a tag name, "zz" has none and is labelled by its id, and the second "t1" must give no
  // second key.
  e.members["tags"] = {"t1", "zz", "t1"};
  // One id for each entry label: an entry without a title, one with a title, and an id that no
  // entry has.
  e.members["rel"] = {"target", "titled", "gone"};
  e.row.date_start = utc_ms(2024, 3, 1);
  e.row.all_day = true;

  EXPECT_EQ(keys_for(f, e, "n"), (std::vector<GroupKey>{{"2.5", "2.5"}}));
  EXPECT_EQ(keys_for(f, e, "t"), (std::vector<GroupKey>{{"Blue", "Blue"}}));
  EXPECT_EQ(keys_for(f, e, "cb"), (std::vector<GroupKey>{{"true", "Checked"}}));
  EXPECT_EQ(keys_for(f, e, "d"), (std::vector<GroupKey>{{"2024-03", "March 2024"}}));
  EXPECT_EQ(keys_for(f, e, "@date"), (std::vector<GroupKey>{{"2024-03", "March 2024"}}));
  EXPECT_EQ(keys_for(f, e, "tags"), (std::vector<GroupKey>{{"t1", "Work"}, {"zz", "zz"}}));
  EXPECT_EQ(keys_for(f, e, "rel"),
            (std::vector<GroupKey>{{"target", "Untitled"}, {"titled", "Plan"}, {"gone", "gone"}}));
  EXPECT_EQ(keys_for(f, e, "@collection"), (std::vector<GroupKey>{{"c", "Tasks"}}));
  // The cell does hold a value, but a JSON column has no grouping key, so the entry counts as
  // having none.
  EXPECT_EQ(keys_for(f, e, "j"), (std::vector<GroupKey>{{"@none", "No Data"}}));
  EXPECT_EQ(keys_for(f, e, "@parent"), (std::vector<GroupKey>{{"@none", "No Parent"}}));
  // The target's start date was never set and stays 0, which is the first moment of January 1970
  // in UTC. It is a real date to group_keys, so the answer is a month and not "@none".
  EXPECT_EQ(keys_for(f, target, "@date"), (std::vector<GroupKey>{{"1970-01", "January 1970"}}));
  // A timed date is read in the context's zone: 02:00 UTC on 1 March is February in New York.
  e.values["d"] = RowValue().date(utc_ms(2024, 3, 1, 2));
  f.context.zone = *TimeZone::from_name("America/New_York");
  // New York is five hours behind UTC on that day, so 02:00 becomes 21:00 on 29 February.
  EXPECT_EQ(keys_for(f, e, "d"), (std::vector<GroupKey>{{"2024-02", "February 2024"}}));
  // An all-day date is always its own day.
  e.values["d"] = RowValue().date(utc_ms(2024, 3, 1)).all_day(true);
  // The context is still in New York, so a March key shows that the zone plays no part for an
  // all-day date.
  EXPECT_EQ(keys_for(f, e, "d"), (std::vector<GroupKey>{{"2024-03", "March 2024"}}));
  // Without a value or with an unnamed collection.
  EXPECT_EQ(keys_for(f, target, "t"), (std::vector<GroupKey>{{"@none", "No Colour"}}));
  EXPECT_EQ(keys_for(f, target, "d"), (std::vector<GroupKey>{{"@none", "No Due"}}));
  f.rows.collection_names.clear();
  EXPECT_EQ(keys_for(f, e, "@collection"), (std::vector<GroupKey>{{"c", "c"}}));
}

TEST(GroupTotals, CheckboxGroupsNeverHaveNoValue) {
  GroupTotalsFixture f;
  f.add().values["cb"] = RowValue().boolean(true);
  // This entry has no checkbox value at all, yet joins "false" beside the one set to false, hence
  // the count of 2 below.
  f.add();
  f.add().values["cb"] = RowValue().boolean(false);
  const ViewTotals t = f.totals("cb", {}, {{"cb", ViewCalc::Checked}});
  ASSERT_EQ(t.groups.size(), 2u);
  EXPECT_EQ(t.groups[0].key, "true");
  EXPECT_EQ(t.groups[0].label, "Checked");
  EXPECT_EQ(t.groups[1].key, "false");
  EXPECT_EQ(t.groups[1].label, "Unchecked");
  EXPECT_EQ(t.groups[1].count, 2u);
  // The same footer is worked out per group and over the view: no checked entry among the
  // unchecked, one in all.
  EXPECT_EQ(t.groups[1].values.at("cb").text, "0");
  EXPECT_EQ(t.values.at("cb").text, "1");
  EXPECT_EQ(t.count, 3u);
}

TEST(GroupTotals, TextGroupsTrimAndEmptyGoesToNone) {
  GroupTotalsFixture f;
  f.text(" Blue ");
  f.text("");
  f.text("Blue");
  f.text("Red");
  const ViewTotals t = f.totals("t", {}, {{"t", ViewCalc::CountAll}});
  // The blank text is seen second, yet its "@none" group comes last; " Blue " and "Blue" share one
  // group after trimming.
  EXPECT_EQ(keys_of(t), (std::vector<std::string>{"Blue", "Red", "@none"}));
  EXPECT_EQ(t.groups[0].count, 2u);
  EXPECT_EQ(t.groups[0].label, "Blue");
  EXPECT_EQ(t.groups[0].values.at("t").text, "2");
  EXPECT_EQ(t.groups[2].label, "No Colour");
  EXPECT_FALSE(t.capped);
}

TEST(GroupTotals, GroupOrderRanksNamedKeysFirst) {
  GroupTotalsFixture f;
  f.text("a");
  f.add();
  f.text("b");
  f.text("c");
  // First-seen order is a, "@none", b, c. Naming b lifts it to the front, a and c keep their
  // order, and the unnamed "@none" goes to the end.
  EXPECT_EQ(keys_of(f.totals("t", {"b"})), (std::vector<std::string>{"b", "a", "c", "@none"}));
  // "x" matches no group and is passed over, the second "c" changes nothing, and a named "@none"
  // takes its named place, ahead of the unnamed a.
  EXPECT_EQ(keys_of(f.totals("t", {"c", "x", "@none", "b", "c"})),
            (std::vector<std::string>{"c", "@none", "b", "a"}));
  // Keys are matched with their case, so "B" does not name the group "b".
  EXPECT_EQ(keys_of(f.totals("t", {"B"})), (std::vector<std::string>{"a", "b", "c", "@none"}));
}

TEST(GroupTotals, NoGroupsWithoutAUsableKey) {
  GroupTotalsFixture f;
  f.text("a");
  // No grouping, a property that does not exist and an unknown "@" key all end alike: no groups,
  // but the overall footer is still filled.
  for (std::optional<std::string_view> by : {std::optional<std::string_view>(), std::optional<std::string_view>("missing"),
                                             std::optional<std::string_view>("@nope")}) {
    const ViewTotals t = f.totals(by, {}, {{"t", ViewCalc::CountValues}});
    EXPECT_TRUE(t.groups.empty());
    EXPECT_FALSE(t.capped);
    EXPECT_EQ(t.values.at("t").text, "1");
  }
  GroupTotalsFixture empty;
  // With a usable column but no entries there is not even an "@none" group, as groups arise only
  // from entries.
  EXPECT_TRUE(empty.totals("t").groups.empty());
  EXPECT_EQ(empty.totals("t").count, 0u);
}

TEST(GroupTotals, AnEntryJoinsAGroupOnce) {
  GroupTotalsFixture f;
  f.add("target").row.title = "Goal";
  // The list names the target twice, but group_keys drops the repeat, so this entry adds one to
  // the count.
  f.add().members["rel"] = {"target", "target"};
  f.add().members["rel"] = {"target"};
  const ViewTotals t = f.totals("rel", {}, {{"@title", ViewCalc::CountAll}});
  // "@none" (the target's own group, seen first) goes last.
  ASSERT_EQ(t.groups.size(), 2u);
  EXPECT_EQ(t.groups[0].key, "target");
  EXPECT_EQ(t.groups[0].label, "Goal");
  EXPECT_EQ(t.groups[0].count, 2u);
  EXPECT_EQ(t.groups[0].values.at("@title").text, "2");
  EXPECT_EQ(t.groups[1].label, "No Links");
}

TEST(GroupTotals, MoreThanTwoHundredGroupsFold) {
  // 200 distinct groups: all shown.
  GroupTotalsFixture all;
  for (int i = 0; i < 200; ++i) all.tagged({fmt::format("g{:03}", i)});
  const ViewTotals shown = all.totals("tags", {}, {{"@title", ViewCalc::CountAll}});
  EXPECT_EQ(shown.groups.size(), 200u);
  EXPECT_FALSE(shown.capped);

  // 201: the first 199 and "@more" with the rest; an entry in two folded groups counts once.
  GroupTotalsFixture f;
  for (int i = 0; i < 200; ++i) f.tagged({fmt::format("g{:03}", i)});
  f.tagged({"g199", "g200"});
  const ViewTotals t = f.totals("tags", {}, {{"@title", ViewCalc::CountAll}});
  ASSERT_EQ(t.groups.size(), 200u);
  EXPECT_TRUE(t.capped);
  EXPECT_EQ(t.groups[198].key, "g198");
  const GroupTotals& more = t.groups[199];
  EXPECT_EQ(more.key, "@more");
  EXPECT_EQ(more.label, "2 more groups");
  // Entry 199 is in g199 and entry 200 is in both g199 and g200: three memberships, but two
  // distinct entries.
  EXPECT_EQ(more.count, 2u);
  EXPECT_EQ(more.values.at("@title").text, "2");
  // The view's count is of entries, so the doubly tagged one adds one and not two.
  EXPECT_EQ(t.count, 201u);

  // group_order decides which groups stay visible; "@none" falls into "@more".
  f.add();
  const ViewTotals ordered = f.totals("tags", {"g200"});
  ASSERT_EQ(ordered.groups.size(), 200u);
  EXPECT_EQ(ordered.groups[0].key, "g200");
  // There are now 202 groups. g200 takes the first of the 199 shown places and g000 to g197 the
  // rest, which leaves g198, g199 and "@none" to fold.
  EXPECT_EQ(ordered.groups[198].key, "g197");
  EXPECT_EQ(ordered.groups[199].label, "3 more groups");
  // g198's entry, g199's two (one also shown under g200) and the untagged one.
  EXPECT_EQ(ordered.groups[199].count, 4u);
}

}  // namespace
}  // namespace tw::pure
