/*
 * Sorts small lists of entries and compares the ids that come out with the order expected. Most
 * tests go through the fixture's `order` helper, which sorts the same input twice, once as
 * pointers over rows laid out in columns and once as a vector of entries, and expects both results
 * to agree. One larger test rebuilds the order from `sort_key` and `compare_sort_keys` alone and
 * checks the faster sort against it. The last test calls `compare_sort_keys` directly, with keys
 * built by hand.
 */
#include "core/core-pure/view_sort.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <span>
#include <vector>

#include "core/core-pure/view_filters_test_rows.h"
#include "core/core-pure/view_footers.h"

namespace tw::pure {
namespace {

using testing_rows::FakeRows;
using testing_rows::make_entry;
using testing_rows::utc_ms;

// GoogleTest builds a new fixture for each test, so tags, collections and children that one test
// adds to `rows` do not reach the next.
class ViewSort : public ::testing::Test {
 protected:
  void SetUp() override {
    rows.add_property("name", PropertyKind::Text);
    rows.add_property("amount", PropertyKind::Number);
    rows.add_property("done", PropertyKind::Checkbox);
    rows.add_property("tags", PropertyKind::Tags);
    rows.add_property("links", PropertyKind::Relation);
    rows.add_property("kids", PropertyKind::Children);
    // A JSON column cannot be sorted on; tests name it to check that such a sort is dropped.
    rows.add_property("data", PropertyKind::Json);
  }

  // The ids in the order the sorts give; the entries are handed over in the order listed.
  // The same order must come out with the entries laid out in columns.
  std::vector<std::string> order(std::vector<ReadEntry> entries, std::vector<Sort> sorts) const {
    // This pass moves only the pointers, so `entries` still has the listed order when the second
    // pass sorts it.
    std::vector<const ReadEntry*> pointers;
    for (const ReadEntry& e : entries) pointers.push_back(&e);
    const testing_rows::ColumnedRows columned(rows, pointers);
    sort_view_entries(std::span<const ReadEntry*>(pointers), sorts, columned, context);
    // The ids must be copied out here: the sort below moves the entries into a new buffer, after
    // which `pointers` would dangle.
    std::vector<std::string> from_columns;
    for (const ReadEntry* e : pointers) from_columns.push_back(e->row.id);

    sort_view_entries(entries, sorts, rows, context);
    std::vector<std::string> ids;
    for (const ReadEntry& e : entries) ids.push_back(e.row.id);
    // A non-fatal check, because GoogleTest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_EQ(from_columns, ids) << "through the columns";
    return ids;
  }

  // With nullopt the entry has no "name" value at all, while "" stores an empty text; both give a
  // null sort key.
  static ReadEntry named(std::string id, std::optional<std::string> name) {
    ReadEntry e = make_entry(std::move(id));
    if (name) e.values["name"].text = std::move(name);
    return e;
  }
  static ReadEntry numbered(std::string id, std::optional<double> x) {
    ReadEntry e = make_entry(std::move(id));
    if (x) e.values["amount"].num = x;
    return e;
  }

  FakeRows rows;
  // A fixed noon in UTC, so results do not depend on the machine's clock or time zone.
  TimeContext context{utc_ms(2025, 1, 15, 12), TimeZone::utc()};
};

using Ids = std::vector<std::string>;
const Sort kNameAsc{"name", SortDir::Asc};
const Sort kNameDesc{"name", SortDir::Desc};

TEST_F(ViewSort, AccentedNamesWithEmptyValuesLastBothWays) {
  const std::vector<ReadEntry> entries = {
      named("zoe", "Zoë"), named("blank", std::nullopt), named("eric", "Eric"),
      named("empty", ""),  named("emile", "émile"),
  };
  // Folding puts "émile" (as "emile") before "eric"; compared by bytes it would follow "zoë".
  // "blank" and "empty" both have null keys, so they tie and stay as listed.
  EXPECT_EQ(order(entries, {kNameAsc}), (Ids{"emile", "eric", "zoe", "blank", "empty"}));
  EXPECT_EQ(order(entries, {kNameDesc}), (Ids{"zoe", "eric", "emile", "blank", "empty"}));
}

TEST_F(ViewSort, FoldedTiesFallBackToTheLowerCasedText) {
  const std::vector<ReadEntry> entries = {named("accent", "Café"), named("plain", "Cafe"), named("upper", "CAFE")};
  // "cafe" and "café" fold alike; then "cafe" < "café" byte for byte; "Cafe" and "CAFE" tie and
  // keep their order.
  EXPECT_EQ(order(entries, {kNameAsc}), (Ids{"plain", "upper", "accent"}));
  // Descending reverses the comparison, not the finished list: "accent" moves to the front, but
  // "plain" and "upper" have equal keys and stay in listed order.
  EXPECT_EQ(order(entries, {kNameDesc}), (Ids{"accent", "plain", "upper"}));
  // A prefix comes first; ß folds to ss.
  EXPECT_EQ(order({named("long", "Strasse 2"), named("sharp", "Straße")}, {kNameAsc}), (Ids{"sharp", "long"}));
  EXPECT_EQ(order({named("b", "ÆON"), named("a", "adze")}, {kNameAsc}), (Ids{"a", "b"}));  // "adze" < "aeon"
}

TEST_F(ViewSort, NumbersWithMissingAndNonFiniteLast) {
  const std::vector<ReadEntry> entries = {
      numbered("ten", 10), numbered("none", std::nullopt), numbered("minus", -2),
      numbered("inf", std::numeric_limits<double>::infinity()), numbered("three", 3),
  };
  EXPECT_EQ(order(entries, {{"amount", SortDir::Asc}}), (Ids{"minus", "three", "ten", "none", "inf"}));
  // Infinity counts as a blank cell, so it gets a null key like the missing number. Otherwise
  // "inf" would lead here.
  EXPECT_EQ(order(entries, {{"amount", SortDir::Desc}}), (Ids{"ten", "three", "minus", "none", "inf"}));
}

TEST_F(ViewSort, TiesKeepTheirOrderAndTheSecondSortBreaksThem) {
  ReadEntry a = named("a", "x");
  a.values["amount"].num = 2;
  ReadEntry b = named("b", "y");
  b.values["amount"].num = 1;
  ReadEntry c = named("c", "x");
  c.values["amount"].num = 1;
  ReadEntry d = named("d", "x");
  d.values["amount"].num = 1;
  const std::vector<ReadEntry> entries = {a, b, c, d};
  EXPECT_EQ(order(entries, {kNameAsc}), (Ids{"a", "c", "d", "b"}));
  // "a", "c" and "d" share the name "x", so the amounts decide: 1 for "c" and "d", which stay in
  // listed order, then 2 for "a". "b" comes last by its name, although its amount is also 1.
  EXPECT_EQ(order(entries, {kNameAsc, {"amount", SortDir::Asc}}), (Ids{"c", "d", "a", "b"}));
  EXPECT_EQ(order(entries, {kNameDesc, {"amount", SortDir::Desc}}), (Ids{"b", "a", "c", "d"}));
  // An unusable sort in between is left out.
  EXPECT_EQ(order(entries, {kNameAsc, {"data", SortDir::Asc}, {"amount", SortDir::Asc}}), (Ids{"c", "d", "a", "b"}));
}

TEST_F(ViewSort, CheckboxPutsUncheckedAndUnsetTogether) {
  ReadEntry on = make_entry("on");
  on.values["done"].boolean = true;
  ReadEntry off = make_entry("off");
  off.values["done"].boolean = false;
  const std::vector<ReadEntry> entries = {on, make_entry("unset"), off};
  // An unset checkbox gets the number 0, not a null key, so it ties with "off" and leads in
  // ascending order instead of going last.
  EXPECT_EQ(order(entries, {{"done", SortDir::Asc}}), (Ids{"unset", "off", "on"}));
  EXPECT_EQ(order(entries, {{"done", SortDir::Desc}}), (Ids{"on", "unset", "off"}));
}

TEST_F(ViewSort, RelationByCountAndMembersByNames) {
  ReadEntry two = make_entry("two");
  two.members["links"] = {"x", "y"};
  ReadEntry zero = make_entry("zero");
  zero.members["links"] = {};
  ReadEntry one = make_entry("one");
  one.members["links"] = {"x"};
  // An empty relation list counts 0 and does not go last.
  EXPECT_EQ(order({two, zero, one}, {{"links", SortDir::Asc}}), (Ids{"zero", "one", "two"}));
  EXPECT_EQ(order({two, zero, one}, {{"links", SortDir::Desc}}), (Ids{"two", "one", "zero"}));

  rows.tags["t1"] = "Zebra";
  rows.tags["t2"] = "apple";
  rows.tags["t3"] = "Mango";
  ReadEntry zebra = make_entry("zebra");
  zebra.members["tags"] = {"t1"};  // the id t1 sorts first; its name last
  ReadEntry apple_mango = make_entry("apple_mango");
  apple_mango.members["tags"] = {"t2", "t3"};
  ReadEntry unknown = make_entry("unknown");
  unknown.members["tags"] = {"b-id"};  // no such tag: its id stands in
  ReadEntry none = make_entry("none");
  // The keys are "apple, mango", "b-id" and "zebra", with null for the entry without tags.
  EXPECT_EQ(order({zebra, none, apple_mango, unknown}, {{"tags", SortDir::Asc}}),
            (Ids{"apple_mango", "unknown", "zebra", "none"}));
}

TEST_F(ViewSort, ChildrenCountWithoutSubEntriesIsZero) {
  const ReadEntry child = make_entry("child");
  // The count is the length of the list, so the same child given twice counts as 2. The list holds
  // pointers, so `child` has to outlive the sorts.
  rows.kids["many"] = {&child, &child};
  rows.kids["few"] = {&child};
  const std::vector<ReadEntry> entries = {make_entry("many"), make_entry("none"), make_entry("few")};
  EXPECT_EQ(order(entries, {{"kids", SortDir::Asc}}), (Ids{"none", "few", "many"}));
  EXPECT_EQ(order(entries, {{"@childrenSummary", SortDir::Desc}}), (Ids{"many", "few", "none"}));
}

TEST_F(ViewSort, DatesByStartInstantAndCollectionsByName) {
  // "evening" is listed before "morning" of the same day, so a comparison by day alone would leave
  // them the wrong way round.
  const std::vector<ReadEntry> entries = {
      make_entry("evening", utc_ms(2025, 1, 15, 20)),
      make_entry("morning", utc_ms(2025, 1, 15, 8)),
      make_entry("before", utc_ms(2025, 1, 14, 23)),
  };
  EXPECT_EQ(order(entries, {{"@date", SortDir::Asc}}), (Ids{"before", "morning", "evening"}));

  rows.collections["c1"] = "Work";
  rows.collections["c2"] = "écrits";
  ReadEntry in_c2 = make_entry("in_c2");
  in_c2.row.collection_id = "c2";
  ReadEntry in_c3 = make_entry("in_c3");  // unnamed: its id "c3" stands in
  in_c3.row.collection_id = "c3";
  EXPECT_EQ(order({make_entry("in_c1"), in_c2, in_c3}, {{"@collection", SortDir::Asc}}),
            (Ids{"in_c3", "in_c2", "in_c1"}));
}

TEST_F(ViewSort, WithoutUsableSortsNewestDateFirst) {
  ReadEntry a = make_entry("a", 100);
  a.row.created_at = 1;
  ReadEntry b = make_entry("b", 200);
  ReadEntry c = make_entry("c", 100);
  c.row.created_at = 5;
  ReadEntry d = make_entry("d", 100);
  d.row.created_at = 1;
  const std::vector<ReadEntry> entries = {d, a, c, b};
  // "b" has the latest date. The others share date 100, so "c" leads with creation time 5, and "a"
  // and "d", both 1, fall back to the id, even though "d" is handed over first.
  const Ids newest_first = {"b", "c", "a", "d"};
  EXPECT_EQ(order(entries, {{"@unknown", SortDir::Asc}, {"data", SortDir::Desc}}), newest_first);
  EXPECT_EQ(order(entries, {{"missing", SortDir::Asc}}), newest_first);
  EXPECT_EQ(order(entries, {}), newest_first);
  EXPECT_EQ(order({}, {kNameAsc}), Ids{});
  // A list of fewer than two entries is returned before any key is read.
  EXPECT_EQ(order({a}, {kNameAsc}), Ids{"a"});
}

TEST_F(ViewSort, PointerListsAreReorderedInPlace) {
  const ReadEntry b = named("b", "beta");
  const ReadEntry a = named("a", "Alpha");
  std::vector<const ReadEntry*> list = {&b, &a};
  sort_view_entries(std::span<const ReadEntry*>(list), std::vector<Sort>{kNameAsc}, rows, context);
  // Compares addresses, not ids, which shows that the caller's own entries are still the ones
  // listed and only the pointers moved.
  EXPECT_EQ(list, (std::vector<const ReadEntry*>{&a, &b}));
}

// Sorting compares each column's distinct texts once and then places; the order must be what
// comparing every entry's keys gives, for texts that differ only by case or accent, repeated
// keys, missing values, signed zeros, both directions and two columns.
TEST_F(ViewSort, SameOrderAsComparingEveryEntrysKeys) {
  const char* const names[] = {"Cafe", "café", "CAFÉ", "cafe", "Café", "", "Zoë", "zoe", "Émile", "b", "B"};
  // -0.0 and 0.0 compare equal, as do the two 3s, so entries holding them must keep the order they
  // came in.
  const double amounts[] = {3, -0.0, 0.0, -2.5, 3, 1e300, 7};
  std::vector<ReadEntry> entries;
  for (int i = 0; i < 90; ++i) {
    ReadEntry e = make_entry("e" + std::to_string(i));
    // The step 7 shares no factor with 11, so the index runs through all the names; for i = 1 it
    // is 7, "zoe". Entries with i = 5, 18, 31 and so on get no name, while i = 7 gets the stored
    // empty text.
    if (i % 13 != 5) e.values["name"].text = names[(i * 7) % 11];
    if (i % 9 != 4) e.values["amount"].num = amounts[(i * 5) % 7];
    e.values["done"].boolean = i % 4 == 0;
    entries.push_back(std::move(e));
  }
  // Each case needs at least one usable sort. Without one, `sort_view_entries` falls back to date,
  // creation time and id, which the keys below do not express.
  const std::vector<std::vector<Sort>> cases = {
      {kNameAsc},
      {kNameDesc},
      {{"amount", SortDir::Desc}},
      {kNameAsc, {"amount", SortDir::Desc}},
      {{"amount", SortDir::Asc}, kNameDesc},
      {{"done", SortDir::Desc}, kNameAsc},
  };
  for (const std::vector<Sort>& sorts : cases) {
    // One flat block with `width` keys per entry, so the keys of entry a start at a * width.
    std::vector<SortKey> keys;
    for (const ReadEntry& e : entries) {
      for (const Sort& sort : sorts) keys.push_back(sort_key(e, sort.field, column_kind(sort.field, rows), rows, context));
    }
    const size_t width = sorts.size();
    std::vector<size_t> want(entries.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = i;
    // The sort must be stable here too, since tied entries are expected in the order they came in.
    std::stable_sort(want.begin(), want.end(), [&](size_t a, size_t b) {
      return compare_sort_keys(std::span(keys).subspan(a * width, width), std::span(keys).subspan(b * width, width),
                               sorts) < 0;
    });
    Ids want_ids;
    for (size_t i : want) want_ids.push_back(entries[i].row.id);
    EXPECT_EQ(order(entries, sorts), want_ids) << sorts.front().field;
  }
}

TEST(CompareSortKeys, NullsLastNumbersBeforeTextsDescTurnsRound) {
  const std::vector<Sort> asc = {{"k", SortDir::Asc}};
  const std::vector<Sort> desc = {{"k", SortDir::Desc}};
  // Wraps each key in a one-element list and turns the ordering into -1, 0 or 1.
  auto cmp = [](SortKey a, SortKey b, const std::vector<Sort>& sorts) {
    const std::vector<SortKey> x = {std::move(a)};
    const std::vector<SortKey> y = {std::move(b)};
    const auto c = compare_sort_keys(x, y, sorts);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  };
  EXPECT_EQ(cmp(SortKey::null(), SortKey::of_number(1), asc), 1);
  // Still 1 when descending: nulls are settled before the direction is applied.
  EXPECT_EQ(cmp(SortKey::null(), SortKey::of_number(1), desc), 1);
  EXPECT_EQ(cmp(SortKey::of_text("a"), SortKey::null(), desc), -1);
  EXPECT_EQ(cmp(SortKey::null(), SortKey::null(), asc), 0);
  EXPECT_EQ(cmp(SortKey::of_number(5), SortKey::of_text("a"), asc), -1);
  EXPECT_EQ(cmp(SortKey::of_number(5), SortKey::of_text("a"), desc), 1);
  // NaN is neither less nor greater than 1, so the two keys count as equivalent.
  EXPECT_EQ(cmp(SortKey::of_number(std::nan("")), SortKey::of_number(1), asc), 0);
  EXPECT_EQ(cmp(SortKey::of_text("émile"), SortKey::of_text("eric"), asc), -1);
  EXPECT_EQ(cmp(SortKey::of_text("émile"), SortKey::of_text("eric"), desc), 1);
  // Both fold to "cafe", so the lower-cased texts decide, and the byte of "e" is below the first
  // byte of "é".
  EXPECT_EQ(cmp(SortKey::of_text("cafe"), SortKey::of_text("café"), asc), -1);
  EXPECT_EQ(cmp(SortKey::of_text("café"), SortKey::of_text("café"), desc), 0);
}

}  // namespace
}  // namespace tw::pure
