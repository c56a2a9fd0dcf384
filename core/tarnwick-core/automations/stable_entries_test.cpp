/*
 * Checks that one scheduled slot gives the same rows wherever it runs. The fixture prepares the
 * same collection on its own engine and, where a test needs a second device, on another one. Its
 * run() then does the preset creation inside a write, with or without the seed, and hands back the
 * ids made. The tests compare those ids and the stored clocks and times, read back with SQL, and
 * check that the thread's list of created tags is closed afterwards. The last test covers the
 * lookup by day and members, which takes no seed.
 */
#include "core/tarnwick-core/automations/stable_entries.h"

#include <gtest/gtest.h>

#include "core/schema/hlc.h"
#include "core/tarnwick-core/automations/steps_test_support.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core::automations {
namespace {

// In Vilnius this is 09:00, nine hours after the seed's day start (1'767'564'000'000 + 9 *
// 3'600'000), so a check can tell the slot's time from the start of its day.
constexpr int64_t kSlotScheduled = 1'767'596'400'000;  // 2026-01-05T07:00:00Z

// The collection "K" with a category and a preset with one sub-item, the same on every data
// folder the tests open.
constexpr std::string_view kStampSetup[] = {
    R"({"op":"createCollection","id":"K","name":"Days","settings":{"version":1,"presets":[)"
    R"({"id":"p","name":"Morning","values":{"k1":1,"ktags":["Urgent"]},"children":[{"collectionId":"K","count":2}]}]}})",
    R"({"op":"createProperty","id":"k1","collectionId":"K","name":"One","kind":"number"})",
    R"({"op":"createProperty","id":"ktags","collectionId":"K","name":"Labels","kind":"tags","config":{"version":1,"multiple":true}})",
    R"({"op":"createProperty","id":"kcat","collectionId":"K","name":"Category","kind":"tags"})",
};

EntryDate day_date() { return EntryDate{kSlotScheduled, std::nullopt, std::nullopt, false}; }

// Built from constants alone, so each call gives an equal seed, as two devices would work it out
// separately for one slot.
EntrySeed slot_seed() {
  const auto zone = pure::TimeZone::from_name("Europe/Vilnius");
  return stable_entry_id("auto-1", "2026-01-05", "then[0]", pure::CivilDate{2026, 1, 5}, *zone, kSlotScheduled);
}

class StableEntriesTest : public steps_test::StepsTest {
 public:
  void SetUp() override {
    StepsTest::SetUp();
    setup(engine());
  }
  // Takes the engine as a parameter so that a second data folder gets the same batch, with the
  // same fixed ids for K and its properties. A failing ASSERT leaves only this function: when a
  // test body calls it directly, the test goes on.
  void setup(Engine& e) {
    std::vector<Command> batch;
    for (auto t : kStampSetup) batch.push_back(case_test::command_of(t));
    auto r = apply_commands(e, actor_, std::nullopt, std::move(batch));
    ASSERT_TRUE(r) << r.error().text();
  }

  // Runs the preset creation on `e` with or without the seed; gives the ids the write created.
  std::vector<std::string> run(Engine& e, const std::optional<EntrySeed>& s) {
    std::vector<std::string> made;
    auto out = run_write(e, actor_, std::nullopt, true, [&](OpenWrite& w) -> Result<void> {
      auto kc = read_collection_row(w.conn(), "K");
      if (!kc) return fail(std::move(kc.error()));
      const Preset preset = (*kc)->settings.presets.at(0);
      CommandCounter counter;
      // The write keeps one list for everything it creates, so the count taken before the creation
      // marks where this creation's own ids begin.
      const size_t before = w.created_entries.size();
      auto r = create_from_preset_stamped(w, counter, **kc, preset, day_date(), pure::TimeZone::utc(), {}, std::nullopt, s);
      if (!r) return fail(std::move(r.error()));
      made.assign(w.created_entries.begin() + static_cast<std::ptrdiff_t>(before), w.created_entries.end());
      return {};
    });
    EXPECT_TRUE(out) << out.error().text();
    return made;
  }
  template <class T>
  static T one_in(Engine& e, std::string_view sql) {
    auto v = e.read([&](Connection& c) -> Result<T> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(map_sqlite_error(st.error()));
      auto row = query_row(*st, {}, column<T>(0));
      if (!row) return fail(map_sqlite_error(row.error()));
      return *row;
    });
    // A failed query is recorded as a test failure and the caller gets an empty T, so the test can
    // run on without touching a missing value.
    EXPECT_TRUE(v) << sql << ": " << v.error().text();
    return v.value_or(T{});
  }
  // The rows of the entry that must match across devices, as one text.
  static std::string entry_stamp(Engine& e, std::string_view id) {
    // In SQLite a || with one NULL operand is NULL as a whole, so all five columns must be filled
    // for a text to come back.
    return one_in<std::string>(
        e, fmt::format("SELECT id || '|' || hlc || '|' || field_hlc_json || '|' || created_at || '|' || updated_at "
                       "FROM entry WHERE id = '{}'",
                       id));
  }
};

TEST_F(StableEntriesTest, TheSeedIsTheAutomationTheDayAndTheStep) {
  const EntrySeed s = slot_seed();
  EXPECT_EQ(s.key_text, "automation:auto-1:2026-01-05:then[0]");
  // Vilnius is two hours ahead of UTC in January: midnight UTC is 1'767'571'200'000, less
  // 7'200'000 gives this value.
  EXPECT_EQ(s.day_start, 1'767'564'000'000) << "midnight in Vilnius is 22:00 UTC the day before";
  EXPECT_EQ(s.clock, schema::format_hlc(1'767'564'000'000, 0, "automation"));
  EXPECT_EQ(s.scheduled_for, kSlotScheduled);
  EXPECT_EQ(seeded_entry_id(s), derived_row_id_text(s.key_text, s.day_start));
  // A sub-item's key is the entry's key text plus its number, which keeps its id apart from the
  // entry's and its siblings' although all share the day start.
  EXPECT_EQ(seeded_child_id(s, 1), derived_row_id_text(s.key_text + "/child/1", s.day_start));
}

TEST_F(StableEntriesTest, TwoDataFoldersMakeTheSameRowsForOneSlot) {
  tw::testing::TempDir other_dir;
  auto other = Engine::open_at({other_dir.path() / "data", "dev-2"});
  ASSERT_TRUE(other) << other.error().text();
  other->close();
  setup(*other);

  // The two runs write to separate databases under different device ids, so anything random or
  // taken from the wall clock would show up as a difference below.
  const std::vector<std::string> here = run(engine(), slot_seed());
  const std::vector<std::string> there = run(*other, slot_seed());
  ASSERT_EQ(here.size(), 3u) << "the entry and its two sub-items";
  EXPECT_EQ(here, there);
  EXPECT_EQ(here[0], seeded_entry_id(slot_seed()));
  EXPECT_EQ(here[1], seeded_child_id(slot_seed(), 0));
  EXPECT_EQ(here[2], seeded_child_id(slot_seed(), 1));
  for (const std::string& id : here) EXPECT_EQ(entry_stamp(engine(), id), entry_stamp(*other, id));

  const EntrySeed s = slot_seed();
  // Agreement between the two sides does not prove which values they agree on, so the row is also
  // held against the seed: its clock in hlc and in the _created field, the slot's time in both
  // time columns.
  EXPECT_EQ(entry_stamp(engine(), here[0]),
            fmt::format("{}|{}|{{\"_created\":\"{}\"}}|{}|{}", here[0], s.clock, s.clock, kSlotScheduled, kSlotScheduled));
  EXPECT_EQ(count(fmt::format("value WHERE entry_id = '{}' AND hlc <> '{}'", here[0], s.clock)), 0);
  EXPECT_EQ(count(fmt::format("value_member WHERE entry_id = '{}' AND hlc <> '{}'", here[0], s.clock)), 0);

  // The tags the creation made are stamped too, with the same ids on both sides.
  const std::string urgent = derived_row_id_text("tag:ktags:urgent", 0);
  // The id follows the key that find_or_create_tag builds: property id, then the name in lower
  // case, so "Urgent" becomes "tag:ktags:urgent". The time part is 0 because a tag's id must not
  // change with the day.
  const std::string tag_sql = fmt::format("SELECT hlc || '|' || created_at FROM tag WHERE id = '{}'", urgent);
  EXPECT_EQ(one_in<std::string>(engine(), tag_sql), fmt::format("{}|{}", s.clock, kSlotScheduled));
  EXPECT_EQ(one_in<std::string>(engine(), tag_sql), one_in<std::string>(*other, tag_sql));
  EXPECT_EQ(count(fmt::format("property_tag WHERE tag_id = '{}' AND hlc <> '{}'", urgent, s.clock)), 0);
  // No setup command makes a tag named Morning, so it can only come from the creation. Joining all
  // ids of that name also shows a second such tag on one side.
  EXPECT_EQ(one_in<std::string>(engine(), "SELECT group_concat(id) FROM tag WHERE name = 'Morning'"),
            one_in<std::string>(*other, "SELECT group_concat(id) FROM tag WHERE name = 'Morning'"));
  EXPECT_FALSE(created_tags()) << "the list is closed after the creation";
}

TEST_F(StableEntriesTest, ATagThatExistedKeepsItsOwnClockAndAManualRunItsOwnIds) {
  // Tags are looked up by name through their link to the property, so creating t-urgent is not
  // enough; making it a member of an older entry ties it to ktags before the seeded run.
  apply_ok({R"({"op":"createEntry","id":"old","collectionId":"K"})", R"({"op":"createTag","id":"t-urgent","name":"Urgent"})",
            R"({"op":"addMember","entryId":"old","propertyId":"ktags","kind":"tag","memberId":"t-urgent"})"});
  const std::string tag_clock = one<std::string>("SELECT hlc FROM tag WHERE id = 't-urgent'");
  const std::vector<std::string> stamped = run(engine(), slot_seed());
  EXPECT_EQ(one<std::string>("SELECT hlc FROM tag WHERE id = 't-urgent'"), tag_clock);
  EXPECT_EQ(members(stamped.at(0), "ktags"), std::vector<std::string>{"t-urgent"});

  // Runs after the seeded creation in the same database, so the manual entry stands beside the
  // seeded one and must not take over its id.
  const std::vector<std::string> manual = run(engine(), std::nullopt);
  ASSERT_EQ(manual.size(), 3u);
  EXPECT_NE(manual[0], seeded_entry_id(slot_seed()));
  const auto e = entry(manual[0]);
  EXPECT_NE(e->created_at, kSlotScheduled) << "without a seed the times are the write's";
  EXPECT_NE(one<std::string>(fmt::format("SELECT field_hlc_json FROM entry WHERE id = '{}'", manual[0])),
            fmt::format("{{\"_created\":\"{}\"}}", slot_seed().clock));
}

TEST_F(StableEntriesTest, TheListIsClosedEvenWhenTheCreationFails) {
  auto out = run_write(engine(), actor_, std::nullopt, true, [&](OpenWrite& w) -> Result<void> {
    CommandCounter counter;
    ValueMap values;
    values.emplace("k1", json::Value("not a number"));
    // k1 is a number property and gets a text, so the creation fails. The lambda still returns
    // success, which lets the write finish and the list be checked both right after the failure
    // and after the write. A list left open would make later tags on this thread take derived ids.
    auto r = create_from_values_stamped(w, counter, *read_collection_row(w.conn(), "K").value(), values, day_date(),
                                        pure::TimeZone::utc(), std::nullopt, slot_seed());
    EXPECT_FALSE(r);
    EXPECT_FALSE(created_tags());
    return {};
  });
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_FALSE(created_tags());
}

TEST_F(StableEntriesTest, FindEntryOnDayNeedsEveryMemberOfEveryCondition) {
  const int64_t from = 1'767'571'200'000;  // 2026-01-05T00:00:00Z
  const int64_t to = from + 86'399'999;
  // Early lies one millisecond before the range, One tag on its first and Both on its last, which
  // pins both bounds as inclusive. Both gets t2 before t1, the reverse of the condition's order,
  // so order must not matter.
  apply_ok({fmt::format(R"({{"op":"createEntry","id":"early","collectionId":"K","title":"Early","date":{{"start":{}}}}})", from - 1),
            fmt::format(R"({{"op":"createEntry","id":"one-tag","collectionId":"K","title":"One tag","date":{{"start":{}}}}})", from),
            fmt::format(R"({{"op":"createEntry","id":"both","collectionId":"K","title":"Both","date":{{"start":{}}}}})", to),
            fmt::format(R"({{"op":"createEntry","id":"binned","collectionId":"K","title":"Binned","date":{{"start":{}}}}})", from + 5),
            R"({"op":"createTag","id":"t1","name":"One"})", R"({"op":"createTag","id":"t2","name":"Two"})",
            R"({"op":"addMember","entryId":"one-tag","propertyId":"ktags","kind":"tag","memberId":"t1"})",
            R"({"op":"addMember","entryId":"both","propertyId":"ktags","kind":"tag","memberId":"t2"})",
            R"({"op":"addMember","entryId":"both","propertyId":"ktags","kind":"tag","memberId":"t1"})",
            R"({"op":"addMember","entryId":"binned","propertyId":"ktags","kind":"tag","memberId":"t1"})",
            R"({"op":"addMember","entryId":"binned","propertyId":"ktags","kind":"tag","memberId":"t2"})",
            R"({"op":"deleteEntry","id":"binned"})"});
  struct Case {
    const char* name;
    std::vector<MemberCondition> conditions;
    std::optional<std::string> title;
  };
  // Binned holds both tags and is dated before Both, so the third case gives "Both" only if
  // deleted entries are passed over and One tag, with t1 alone, is refused.
  const Case cases[] = {
      {"no conditions: the first of the day", {}, "One tag"},
      {"a condition without members holds", {{"ktags", {}}}, "One tag"},
      {"both tags, found at the day's last millisecond", {{"ktags", {"t1", "t2"}}}, "Both"},
      {"a member nobody holds", {{"ktags", {"t3"}}}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto v = engine().read([&](Connection& conn) { return find_entry_on_day(conn, "K", from, to, c.conditions); });
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(*v, c.title) << c.name;
  }
}

}  // namespace
}  // namespace tw::core::automations
