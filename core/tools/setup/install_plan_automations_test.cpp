/*
 * Checks the automations step through whole install plans built from small JSON packs and a
 * made-up account, apart from one test that calls the name cleaning directly. The tests look at
 * the setSetting commands, their keys and records, the counter and the notes, with and without the
 * merge choice.
 */
#include "core/tools/setup/install_plan_automations.h"

#include <gtest/gtest.h>

#include "core/tools/setup/install_plan_test_support.h"

namespace tw::tools {
namespace {

using install_test::commands_of_op;
using install_test::PersonAccount;
using install_test::plan_of;
using install_test::text_at;

// A fixed time in milliseconds, so that the record's createdAt can be compared exactly.
constexpr int64_t kNow = 1'750'000'000'000;

// Covers both ends of the two-byte case: U+0085 turns into one dash, while U+00A0, which starts
// with the same byte C2, stays. Other multi-byte characters must come through whole.
TEST(InstallAutomations, FileNameSafeTextReplacesOnlyTheFaultyCharacters) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a/b: c", "a-b- c"},
      {R"(\/:*?"<>|)", "---------"},
      {"tab\there\x7f", "tab-here-"},
      {"c1 \xC2\x85 end", "c1 - end"},            // U+0085
      {"kept \xC2\xA0 é 📚", "kept \xC2\xA0 é 📚"},  // U+00A0 and beyond stay
      {"", ""},
  };
  for (auto [given, want] : cases) EXPECT_EQ(file_name_safe_text(given), want) << given;
}

TEST(InstallAutomations, KeysAreFreeAndNumberedAfterTheBaseName) {
  PersonAccount account;
  account.setting("Automations/weekly review", R"({"id":"x","name":"weekly review"})");
  // This key lacks the "Automations/" prefix, so it takes no name from the pack's automations.
  account.setting("Automation", R"({"version":1})");
  auto plan = plan_of(R"({"format":"tarnwick-setup","version":1,"automations":[
      {"name":"Weekly review","doc":{"when":{"kind":"daily"}}},{"name":"Weekly review"},{"name":"a/b: c"}]})",
                      account);
  const auto sets = commands_of_op(plan, "setSetting");
  ASSERT_EQ(sets.size(), 3u);
  // The person's key differs only in case, so the first pack automation already gets 2. That key
  // is then taken as well, which leaves 3 for the second.
  EXPECT_EQ(text_at(sets[0], "key"), "Automations/Weekly review 2");
  EXPECT_EQ(text_at(sets[1], "key"), "Automations/Weekly review 3");
  EXPECT_EQ(text_at(sets[2], "key"), "Automations/a-b- c");
  // Only the key is cleaned; the record keeps the name as the pack wrote it.
  EXPECT_EQ(text_at(*sets[2].find("json"), "name"), "a/b: c");
  EXPECT_EQ(plan.automations, 3u);
  EXPECT_TRUE(plan.left.empty());
}

// Runs one pack against the same account twice, first merged and then beside, so the difference
// comes from the merge choice alone.
TEST(InstallAutomations, MergeLeavesOutWhatThePersonHasByNameAsForSkills) {
  PersonAccount account;
  account.setting("Automations/Note long", R"({"id":"a1","name":" note LONG "})");
  // A deleted automation has no name to meet; one without a name of its own is named by its key.
  account.setting("Automations/Old", R"({"id":"a2","name":"Old","deletedAt":5})");
  account.setting("Automations/Keyed", R"({"name":" "})");
  const std::string_view pack = R"({"format":"tarnwick-setup","version":1,"automations":[
      {"name":"Note long","doc":{"when":{"created":true}}},{"name":"Old"},{"name":"keyed"},{"name":"Fresh"},
      {"name":"Fresh"}]})";

  auto merged = plan_of(pack, account, true);
  std::vector<std::string> keys;
  for (const auto& set : commands_of_op(merged, "setSetting")) keys.push_back(text_at(set, "key"));
  // The deleted "Old" does not hold back the pack's automation, but its row still holds the key,
  // hence "Old 2". Both called "Fresh" come in, because names are compared with the person's and
  // not within the pack.
  EXPECT_EQ(keys, (std::vector<std::string>{"Automations/Old 2", "Automations/Fresh", "Automations/Fresh 2"}));
  EXPECT_EQ(merged.automations, 3u);
  EXPECT_EQ(merged.left, (std::vector<std::string>{
                             "The automation \u201cNote long\u201d stayed out: you have one with that name.",
                             "The automation \u201ckeyed\u201d stayed out: you have one with that name."}));

  // Without the merge choice the pack's automation comes in beside the person's, under a free key.
  auto beside = plan_of(pack, account, false);
  EXPECT_EQ(text_at(commands_of_op(beside, "setSetting")[0], "key"), "Automations/Note long 2");
  // All five come in: without merging no names are gathered, so none can match.
  EXPECT_EQ(beside.automations, 5u);
  EXPECT_TRUE(beside.left.empty());
}

// The first automation tries to set every field the install cares about, and the second sets only
// an empty time zone. Together they show which values the pack may decide and which it may not.
TEST(InstallAutomations, TheStoredRecordIsOffNewAndOfThisInstall) {
  PersonAccount account;
  auto plan = plan_of(R"({"format":"tarnwick-setup","version":1,
      "collections":[{"key":"books","name":"Books"}],
      "automations":[
        {"name":"Own fields","doc":{"enabled":true,"id":"old","createdAt":5,"name":"Other","version":2,
          "timezone":"Asia/Tokyo","when":{"collection":"@pack:c:books"}}},
        {"name":"No zone","doc":{"timezone":""}}]})",
                      account, false, "Europe/Vienna", kNow);
  const auto sets = commands_of_op(plan, "setSetting");
  ASSERT_EQ(sets.size(), 2u);
  const json::Value& own = *sets[0].find("json");
  const std::string books = text_at(commands_of_op(plan, "createCollection")[0], "id");
  EXPECT_EQ(text_at(own, "enabled"), "false");
  // The pack's "old" must give way to a new id, whose length is checked next.
  EXPECT_NE(text_at(own, "id"), "old");
  EXPECT_EQ(text_at(own, "id").size(), 36u);
  EXPECT_EQ(text_at(own, "createdAt"), std::to_string(kNow));
  EXPECT_EQ(text_at(own, "name"), "Own fields");
  // The document's version wins over the default of 1, which the second record shows.
  EXPECT_EQ(text_at(own, "version"), "2");
  EXPECT_EQ(text_at(own, "timezone"), "Asia/Tokyo");
  // The reference to the pack's collection must become the very id that its createCollection
  // command carries.
  EXPECT_EQ(text_at(*own.find("when"), "collection"), books);
  const json::Value& bare = *sets[1].find("json");
  EXPECT_EQ(text_at(bare, "version"), "1");
  // An empty time zone counts as none, so the zone given to the install takes its place.
  EXPECT_EQ(text_at(bare, "timezone"), "Europe/Vienna");
  // The automations are the last commands of the batch.
  EXPECT_EQ(install_test::op_of(plan.commands.back()), "setSetting");
}

// "Outside" refers to a collection the pack does not bring, so only "Inside" is planned.
TEST(InstallAutomations, WhatUsesSomethingOutsideStaysOutWithItsNote) {
  PersonAccount account;
  auto plan = plan_of(R"({"format":"tarnwick-setup","version":1,"automations":[
      {"name":"Outside","doc":{"when":{"collection":"@pack:c:films"}},"hasScript":true},
      {"name":"Inside","doc":{"then":[{"op":"notify"}]}}]})",
                      account);
  EXPECT_EQ(commands_of_op(plan, "setSetting").size(), 1u);
  EXPECT_EQ(plan.automations, 1u);
  // The notes come in this order because the one about code is added after the loop. It appears
  // although the automation with the script stayed out.
  EXPECT_EQ(plan.left,
            (std::vector<std::string>{
                "The automation \u201cOutside\u201d stayed out: it uses something this setup does not have.",
                "An automation that runs code is off until you read it and switch it on in Automations."}));

  // A pack without automations must give neither notes nor a count.
  auto none = plan_of(R"({"format":"tarnwick-setup","version":1})", account);
  EXPECT_TRUE(none.left.empty());
  EXPECT_EQ(none.automations, 0u);
}

}  // namespace
}  // namespace tw::tools
