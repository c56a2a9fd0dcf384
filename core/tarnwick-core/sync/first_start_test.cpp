// Telling a device that holds only what its first start and onboarding made from one that holds
// data of the person's own, and clearing the first kind so the device can take the cloud copy.
#include "core/tarnwick-core/sync/first_start.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "core/tarnwick-core/catalogue/importer_ids.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"

namespace tw::core::sync {
namespace {

// These ids repeat constants that the checked code keeps to itself. They must stay equal to them,
// or the rows made by first_start() would count as the person's own.
constexpr std::string_view kSkillsId = "3ade0b75-1f7a-8e46-98b5-1b36dbcc5b6b";
constexpr std::string_view kSkillTagId = "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d11";
constexpr std::string_view kSkillNameProperty = "6225b3ab-4769-8fcc-a1a1-8817df4b2a83";
constexpr std::string_view kGuideEntryId = "1f0b7c55-6a3e-4d2b-9e61-0c7a2f4b8d21";

// Drives the check and the clearing through a real engine: helpers write commands under a chosen
// origin, and the tests then ask what the device is taken for. The origin matters as much as the
// rows, since the same command is first-start work under one origin and the person's own under
// none.
class FirstStartTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }

 public:
  // Public: the cases of a table call them on the fixture.

  void apply_with(std::optional<std::string> origin, std::initializer_list<std::string> texts) {
    // All texts are parsed before any is applied, and the whole batch goes in under one origin.
    // With std::nullopt the lines carry no origin, which is how these tests write the person's own
    // work. A failed ASSERT leaves this helper but not the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    std::vector<Command> commands;
    for (const std::string& text : texts) {
      auto command = command_from_text(text);
      ASSERT_TRUE(command) << text << ": " << command.error().text();
      commands.push_back(std::move(*command));
    }
    auto r = apply_commands(engine(), Actor::user("dev-a"), std::move(origin), std::move(commands));
    ASSERT_TRUE(r) << r.error().text();
  }

  // What a fresh install writes at its first start, under `origin`.
  void first_start(std::optional<std::string> origin = "first-start") {
    // Makes a sample of the built-in rows and not all of them: 3 collections, 4 properties, 1 tag,
    // 2 entries with a value each, and 1 setting. That is enough, as the check asks whether
    // foreign rows exist and not whether the built-in ones are complete.
    const ImporterBuiltinIds& ids = importer_builtin_ids();
    // Each collection is created before the properties and entries that name it, and each entry
    // before its value.
    apply_with(origin, {
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Notes"}})", ids.notes_collection),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Document","kind":"text"}})",
                    ids.notes_document, ids.notes_collection),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Dashboards"}})", ids.dashboards_collection),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Look","kind":"text"}})",
                    ids.dashboards_look, ids.dashboards_collection),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Grid","kind":"text"}})",
                    ids.dashboards_grid, ids.dashboards_collection),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Overview"}})",
                    ids.dashboards_overview, ids.dashboards_collection),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"tiles"}}}})",
                    ids.dashboards_overview, ids.dashboards_look),
        fmt::format(R"({{"op":"createCollection","id":"{}","name":"Skills"}})", kSkillsId),
        fmt::format(R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Name","kind":"text"}})",
                    kSkillNameProperty, kSkillsId),
        fmt::format(R"({{"op":"createTag","id":"{}","name":"Skill"}})", kSkillTagId),
        fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Guide"}})", kGuideEntryId,
                    kSkillsId),
        fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"how"}}}})",
                    kGuideEntryId, kSkillNameProperty),
        std::string(R"({"op":"setSetting","key":"theme","json":{"version":1,"dark":true}})"),
    });
  }

  // A collection the person picked in onboarding, with a property, an entry and a setting.
  void onboarding_picks() {
    // "sidebar" is written by a pick alone, while "theme" is also written by first_start(). The
    // clearing test needs one key of each kind.
    apply_with("app:onboarding", {
        std::string(R"({"op":"createCollection","id":"picked","name":"Books"})"),
        std::string(R"({"op":"createProperty","id":"picked-p","collectionId":"picked","name":"Author","kind":"text"})"),
        std::string(R"({"op":"setSetting","key":"sidebar","json":{"version":1,"a":1}})"),
        std::string(R"({"op":"setSetting","key":"theme","json":{"version":1,"dark":false}})"),
    });
    // The entry comes under a longer origin than the collection, so both spellings have to be
    // recognised as onboarding work.
    apply_with("app:onboarding:picks",
               {std::string(R"({"op":"createEntry","id":"picked-e","collectionId":"picked","title":"Dune"})")});
  }

  // A read that fails is reported by EXPECT_TRUE and then answered with false, so a case that
  // expects false still fails the test.
  bool holds_only() {
    auto r = engine().read([](Connection& c) { return holds_only_first_start_data(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  }

  // The names carry no schema and SQLite looks in main before attached databases, so locked
  // entries are not part of this number.
  int64_t held_items() { return count("SELECT (SELECT count(*) FROM collection) + (SELECT count(*) FROM entry)"); }
};

// Each case adds one thing on top of a complete first start, so a wrong answer points at the count
// meant to notice that thing.
TEST_F(FirstStartTest, OwnDataIsToldApartFromWhatTheFirstStartMade) {
  const ImporterBuiltinIds& ids = importer_builtin_ids();
  struct Case {
    const char* name;
    std::function<void(FirstStartTest&)> make;
    bool only_first_start;
  };
  const Case cases[] = {
      // The first start gives the guide entry a value and the overview its look: neither counts.
      {"the first start alone", [](FirstStartTest&) {}, true},
      {"with the person's onboarding picks", [](FirstStartTest& t) { t.onboarding_picks(); }, true},
      {"a setting the person changed later",
       [](FirstStartTest& t) {
         // The line has no onboarding origin but names no entry or collection and runs setSetting,
         // so the log count passes over it.
         t.apply_with(std::nullopt, {std::string(R"({"op":"setSetting","key":"sidebar","json":{"version":1}})")});
       },
       true},
      {"one collection of the person's",
       [](FirstStartTest& t) {
         // The id "mine" is neither built in nor picked, so the first count, on collections,
         // already gives 1.
         t.apply_with(std::nullopt, {std::string(R"({"op":"createCollection","id":"mine","name":"Mine"})")});
       },
       false},
      {"one tag of the person's",
       [](FirstStartTest& t) {
         t.apply_with(std::nullopt, {std::string(R"({"op":"createTag","id":"mine","name":"Mine"})")});
       },
       false},
      {"a chat", [](FirstStartTest& t) { t.apply_with("first-start", {std::string(R"({"op":"createChat","id":"c1"})")}); },
       false},
      {"a global collection",
       [](FirstStartTest& t) {
         // Written under the first start's origin on purpose: its log line is then exempt, and the
         // global collection itself has to tip the answer. The chat and attachment cases work the
         // same way.
         t.apply_with("first-start", {std::string(R"({"op":"createGlobalCollection","id":"g1","name":"All"})")});
       },
       false},
      {"an attachment",
       [](FirstStartTest& t) {
         t.apply_with("first-start",
                      {std::string(R"({"op":"addAttachment","id":"a1","path":"p","name":"n","mime":"m","size":1,"sha256":"s"})")});
       },
       false},
      {"an overview value on another property",
       [&](FirstStartTest& t) {
         // The overview entry is built in, but its exemption covers the look property and this
         // value sits on the grid, so the value count becomes 1.
         t.apply_with("first-start", {fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"text":"x"}}}})",
                                                  ids.dashboards_overview, ids.dashboards_grid)});
       },
       false},
      {"the person editing a built-in entry",
       [&](FirstStartTest& t) {
         // No row with a new id appears here, as the guide entry is exempt. What gives the edit
         // away is its log line, which has no origin, names an entry and runs updateEntry.
         t.apply_with(std::nullopt,
                      {fmt::format(R"({{"op":"updateEntry","id":"{}","title":"My guide"}})", kGuideEntryId)});
       },
       false},
  };
  for (const Case& c : cases) {
    // A new folder and engine for each case keep the rows of one case from deciding the next,
    // beyond what SetUp opened.
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(first_start());
    ASSERT_NO_FATAL_FAILURE(c.make(*this));
    EXPECT_EQ(holds_only(), c.only_first_start) << c.name;
  }
}

TEST_F(FirstStartTest, BuiltInRowsWithoutTheFirstStartInTheLogAreNotFirstStartData) {
  ASSERT_NO_FATAL_FAILURE(first_start(std::nullopt));
  // With the log emptied, the row counts find nothing foreign and the answer rests on the missing
  // first-start line. Had the lines without origin stayed, the log count would have given false
  // for another reason.
  exec("DELETE FROM main.log");
  EXPECT_FALSE(holds_only());
  // The clearing must refuse for the same reason, although there is no row of the person's to
  // protect.
  auto cleared = engine().write([](Connection& c) { return clear_first_start_data(c); });
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().code, ErrorCode::Refused);
}

TEST_F(FirstStartTest, ClearingLeavesAnEmptyDeviceWithTheFirstStartSettings) {
  ASSERT_NO_FATAL_FAILURE(first_start());
  ASSERT_NO_FATAL_FAILURE(onboarding_picks());
  // Summed before the clearing over the nine tables whose rows enter the returned total. Log lines
  // and vectors are left out, as the clearing does not count them. The sum is read and not written
  // as a number, because the engine adds search rows by itself.
  const int64_t rows = count(
      "SELECT (SELECT count(*) FROM value_member) + (SELECT count(*) FROM value) + (SELECT count(*) FROM document) + "
      "(SELECT count(*) FROM entry) + (SELECT count(*) FROM search_fts) + (SELECT count(*) FROM property_tag) + "
      "(SELECT count(*) FROM property) + (SELECT count(*) FROM tag) + (SELECT count(*) FROM collection)");
  // Without rows at this point, the zeros expected further down would prove nothing.
  ASSERT_GT(held_items(), 0);

  auto cleared = engine().write([](Connection& c) { return clear_first_start_data(c); });
  ASSERT_TRUE(cleared) << cleared.error().text();
  // The one setting only a pick wrote goes with the rows; "theme", written by the first start
  // and by a pick, stays.
  EXPECT_EQ(*cleared, rows + 1);
  EXPECT_EQ(held_items(), 0);
  EXPECT_EQ(count("SELECT count(*) FROM property") + count("SELECT count(*) FROM tag") +
                count("SELECT count(*) FROM value") + count("SELECT count(*) FROM search_fts"),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM setting WHERE key = 'sidebar'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM setting WHERE key = 'theme'"), 1);
  // The LIKE pattern covers both origins used by onboarding_picks(), with and without the trailing
  // ":picks".
  EXPECT_EQ(count("SELECT count(*) FROM main.log WHERE origin IS 'first-start' OR origin LIKE '%:onboarding%'"), 0);
  // Nothing is left that would keep the device from joining, and nothing says it started here.
  EXPECT_FALSE(holds_only());
}

TEST_F(FirstStartTest, LockedEntriesCountAndAreClearedWithTheRest) {
  ASSERT_NO_FATAL_FAILURE(first_start());
  ASSERT_NO_FATAL_FAILURE(onboarding_picks());
  // The text goes through fmt::format, so the doubled braces become the empty JSON object {} and
  // the single pair takes the entry id.
  constexpr std::string_view kLockedEntry =
      "INSERT INTO locked.entry (id, collection_id, date_start, hlc, field_hlc_json, created_at, updated_at) "
      "VALUES ('{}', 'picked', 0, 'H', '{{}}', 1, 1)";
  // Inserted past the engine, so no log line speaks for it. It sits in a picked collection and
  // still counts, because an entry is exempt by its own id and not by its collection.
  exec(fmt::format(kLockedEntry, "le-own"));
  EXPECT_FALSE(holds_only());
  // Brings the device back to first-start data alone, so the second half starts from a state that
  // passes.
  exec("DELETE FROM locked.entry");

  // A locked entry the person picked in onboarding is first-start data like an open one.
  exec(fmt::format(kLockedEntry, "le-picked"));
  // The value needs no log line of its own: it is exempt through the entry it belongs to.
  exec("INSERT INTO locked.value (entry_id, property_id, text, hlc) VALUES ('le-picked', 'picked-p', 'x', 'H')");
  // This line is what separates "le-picked" from "le-own": its origin marks onboarding work and
  // its entry_id names the entry. It also gives the clearing a line to remove from the locked log.
  exec("INSERT INTO locked.log (seq, id, group_id, hlc, actor_kind, device_id, origin, entry_id, op_json, at) "
       "VALUES (900000, 'll1', 'g1', 'H', 'user', 'dev-a', 'app:onboarding:picks', 'le-picked', "
       "'{\"command\":{\"op\":\"createEntry\"}}', 1)");
  EXPECT_TRUE(holds_only());
  auto cleared = engine().write([](Connection& c) { return clear_first_start_data(c); });
  ASSERT_TRUE(cleared) << cleared.error().text();
  // All three locked tables must be empty, which shows that the deletes ran for the locked schema
  // as well as for main.
  EXPECT_EQ(count("SELECT count(*) FROM locked.entry") + count("SELECT count(*) FROM locked.value") +
                count("SELECT count(*) FROM locked.log"),
            0);
  EXPECT_EQ(held_items(), 0);
}

TEST_F(FirstStartTest, ClearingRefusesOwnDataAndRemovesNothing) {
  ASSERT_NO_FATAL_FAILURE(first_start());
  apply_with(std::nullopt, {std::string(R"({"op":"createCollection","id":"mine","name":"Mine"})")});
  // Both numbers are taken after the person's collection is added, so they describe the exact
  // state the refusal has to leave alone.
  const int64_t before = held_items();
  const int64_t lines = count("SELECT count(*) FROM main.log");
  auto cleared = engine().write([](Connection& c) { return clear_first_start_data(c); });
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().code, ErrorCode::Refused);
  // The wording is spelled out here and not taken from the constants, so a change to what the
  // person reads fails this test.
  EXPECT_EQ(cleared.error().message,
            "This device already holds data of its own, and it shares no history with the account in the cloud. "
            "Nothing was merged.");
  EXPECT_EQ(cleared.error().fix,
            "The person picks: keep the cloud copy (start this device empty), or keep this device (make it the "
            "account's first device).");
  EXPECT_EQ(held_items(), before);
  // The log is compared too, since a clearing that began before refusing could lose lines while
  // collections and entries still matched.
  EXPECT_EQ(count("SELECT count(*) FROM main.log"), lines);
}

}  // namespace
}  // namespace tw::core::sync
