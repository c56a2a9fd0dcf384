/*
 * Runs ai_setup_answer in read transactions of the case-test engine, with settings written
 * straight into their table. The tests take the answer in parts: which AI it describes, which
 * choices it lists, then the allowed flag, mode and memory; the last one pins the built-in rules
 * text. A setting stays until it is written again, so the steps inside a test depend on their
 * order.
 */
#include "core/tarnwick-core/privacy/ai_setup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/tarnwick-core/cases/case_test_support.h"

namespace tw::core {
namespace {

using schema::ActorKind;

class AiSetup : public case_test::CaseTest {
 protected:
  // Replacing lets one test write the same key twice, as the memory steps do with "ai". The JSON
  // is pasted between single quotes, so it must not contain one; its braces are left alone,
  // because only the format string is parsed for them.
  void setting(std::string_view key, std::string_view json) {
    exec(
        fmt::format("INSERT OR REPLACE INTO setting (key, json, hlc, updated_at) VALUES ('{}', '{}', "
                    "'0000000000001-0000-dev-1', 1)",
                    key, json));
  }
  // After a failed read the test is marked as failed and goes on with a default answer, so the
  // checks that follow still have something to look at.
  AiSetupAnswer answer(const Actor& caller, std::optional<std::string_view> named = std::nullopt) {
    auto r = engine().read([&](Connection& c) { return ai_setup_answer(c, caller, named); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(AiSetupAnswer{});
  }
};

TEST_F(AiSetup, NamesTheAiDescribed) {
  // Only this id has a pairing record. "ffffffffffff" below has none and so shows the fallback
  // name.
  setting("Privacy/paired/0123456789ab", R"({"version":1,"id":"0123456789ab","name":"Desk Claude"})");
  Actor paired = Actor::make(ActorKind::Mcp, "Claude", "dev-1");
  paired.paired = PairedAi{"0123456789ab", "Desk Claude"};
  const Actor person = Actor::user("dev-1");
  struct Case {
    Actor caller;
    std::optional<std::string_view> named;
    std::string key;
    std::string name;
    bool paired;
  };
  // The person has no key of its own, so `named` decides in the first eight rows; in the last
  // three the caller's own key wins.
  const Case cases[] = {
      {person, std::nullopt, "unpaired", "AIs without a key", false},
      {person, "  ", "unpaired", "AIs without a key", false},
      {person, " mcp:mcp:Cursor ", "mcp:mcp:Cursor", "Cursor", false},
      {person, "twk", "twk", "twk", false},
      {person, "agent", "agent", "Tarnwick AI", false},
      {person, "paired:0123456789ab", "paired:0123456789ab", "Desk Claude", true},
      {person, "paired:ffffffffffff", "paired:ffffffffffff", "A paired AI", true},
      {person, "someone", "someone", "someone", false},
      // An AI is told about itself, whatever it names.
      {Actor::make(ActorKind::Mcp, "Claude", "dev-1"), "paired:0123456789ab", "mcp:Claude", "Claude", false},
      {paired, "unpaired", "paired:0123456789ab", "Desk Claude", true},
      {Actor::make(ActorKind::Twk, "twk", "dev-1"), std::nullopt, "twk", "twk", false},
  };
  for (const Case& c : cases) {
    // Adds the key to a failure message, since the rows share the same check lines.
    SCOPED_TRACE(c.key);
    const AiSetupAnswer a = answer(c.caller, c.named);
    EXPECT_EQ(a.ai_key, c.key);
    EXPECT_EQ(a.ai_name, c.name);
    EXPECT_EQ(a.paired, c.paired);
  }
}

TEST_F(AiSetup, ListsOnlyTheChoicesThatAreNotAllow) {
  // Every group at its default: the three that ask first by default are listed.
  std::vector<std::string> ids;
  for (const AiChoiceRow& row : answer(Actor::user("dev-1")).choices) ids.push_back(row.kind + ":" + row.id);
  // The order is part of the check: groups come out as the catalogue lists them.
  EXPECT_EQ(ids, (std::vector<std::string>{"group:trash_collections", "group:automations", "group:always_read"}));

  // Covers the ways a choice drops out: always_read is set to allow, update_entry is allowed as a
  // tool, and log_entry is at never like its group, so it would only repeat that row. add_property
  // asks while its group does not, so it is listed.
  setting("security",
          R"({"version":1,"ai":{"collections":true,"automations":true,"permissions":{"groups":{"always_read":"allow",)"
          R"("entries":"never","structure":"never"},"tools":{"log_entry":"never","add_property":"ask",)"
          R"("update_entry":"allow"}}}})");
  const AiSetupAnswer a = answer(Actor::user("dev-1"));
  const std::vector<AiChoiceRow> want = {
      {"group", "entries", "Add and change entries", "never", "tarnwick://settings/security/ai/group/entries"},
      {"group", "structure", "Change collections, properties and views", "never",
       "tarnwick://settings/security/ai/group/structure"},
      {"tool", "add_property", "Add a property", "ask", "tarnwick://settings/security/ai/add_property"},
  };
  EXPECT_EQ(a.choices, want);
  // Groups set to never do not switch the AI off; the allowed flag is separate.
  EXPECT_TRUE(a.allowed);
}

TEST_F(AiSetup, TellsWhetherTheAiIsAllowedItsModeAndMemory) {
  // Names only "unpaired", yet the answer for the twk caller is not allowed either, while "agent"
  // below stays allowed. The switch for AIs without a key therefore reaches further than its own
  // key.
  setting("security", R"({"version":1,"ai":{"permissions":{"ais":{"unpaired":{"allowed":false}}}}})");
  Actor twk = Actor::make(ActorKind::Twk, "twk", "dev-1");
  twk.mode = schema::AiMode::Plan;
  const AiSetupAnswer a = answer(twk);
  EXPECT_FALSE(a.allowed);
  EXPECT_EQ(a.mode, schema::AiMode::Plan);
  EXPECT_TRUE(a.use_memory);
  EXPECT_EQ(a.memory_rules, ai_memory_rules());
  EXPECT_TRUE(answer(Actor::user("dev-1"), "agent").allowed);
  Actor person = Actor::user("dev-1");
  person.mode = schema::AiMode::ReadOnly;
  // The mode set on a person's actor is not passed on, since the mode is worked out only for
  // callers that act for an AI.
  EXPECT_EQ(answer(person).mode, schema::AiMode::Auto);

  setting("ai", R"({"version":1,"memory":{"useMemory":false}})");
  EXPECT_FALSE(answer(twk).use_memory);
  // A value of the wrong type counts as not set, so memory stays on; the real false above turned
  // it off.
  setting("ai", R"({"version":1,"memory":{"useMemory":"no"}})");
  EXPECT_TRUE(answer(twk).use_memory);
}

TEST(AiMemoryRules, AreFourteenLinesOfTheBuiltInText) {
  const std::string_view rules = ai_memory_rules();
  // Counts bytes, so even a one-letter change to the rules has to be carried over here.
  EXPECT_EQ(rules.size(), 1065u);
  EXPECT_EQ(std::count(rules.begin(), rules.end(), '\n'), 14);
  EXPECT_TRUE(rules.ends_with("\n\nYour own rules:\n"));
}

}  // namespace
}  // namespace tw::core
