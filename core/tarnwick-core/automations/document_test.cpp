/*
 * Pins how a stored automation document becomes an `Automation` record, and how its steps are
 * named, valued and walked. The document tests feed JSON texts through `read_text` into
 * `read_automation` and compare single fields, since a malformed key has to fall back to its
 * default without spoiling the rest of the record. The step tests call the grammar helpers
 * directly on parsed steps. No storage is involved, so each case depends on nothing but its own
 * text and key.
 */
#include "core/tarnwick-core/automations/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/automations/automation_test_support.h"
#include "core/json/write.h"

namespace tw::core::automations {
namespace {

// Parses the text with the shared test helper and reads it as a stored row would be. `updated` is
// the time of the row, separate from the document's own `updatedAt`; tests that do not look at it
// take the 7.
std::optional<Automation> read_text(std::string_view key, std::string_view text, int64_t updated = 7) {
  return read_automation(key, automation_json(text), updated);
}

TEST(AutomationDocument, DocumentsThatAreNoAutomation) {
  // What counts is that `deletedAt` is not null, not that it is true or a time: 5, "yes" and even
  // false all make the document no automation, while the null below leaves it live.
  for (std::string_view text : {"[]", "\"x\"", "null", R"({"deletedAt": 5})", R"({"deletedAt": "yes"})",
                                R"({"deletedAt": false})"}) {
    EXPECT_FALSE(read_text("Automations/a", text).has_value()) << text;
  }
  EXPECT_TRUE(read_text("Automations/a", R"({"deletedAt": null})").has_value());
}

TEST(AutomationDocument, NamesAndIdsDefaultFromTheKey) {
  struct Case {
    std::string_view key, text, name, id;
  };
  // A blank name falls back to the key without its prefix, but a name with any text keeps its
  // outer spaces. The id falls back to the whole key, prefix included. "Other/abc" lacks the
  // prefix, so its name is the full key, and a key that is nothing but the prefix gives an empty
  // name.
  const std::vector<Case> cases = {
      {"Automations/abc", "{}", "abc", "Automations/abc"},
      {"Automations/abc", R"({"name": "   ", "id": ""})", "abc", "Automations/abc"},
      {"Automations/abc", R"({"name": "  Call back  ", "id": " i1 "})", "  Call back  ", " i1 "},
      {"Other/abc", R"({"name": 5})", "Other/abc", "Other/abc"},
      {"Automations/", "{}", "", "Automations/"},
  };
  for (const Case& c : cases) {
    const auto a = read_text(c.key, c.text);
    ASSERT_TRUE(a) << c.text;
    EXPECT_EQ(a->name, c.name) << c.text;
    EXPECT_EQ(a->id, c.id) << c.text;
    EXPECT_EQ(a->key, c.key);
  }
}

TEST(AutomationDocument, FieldsAndTheirDefaults) {
  const auto bare = read_text("Automations/a", "{}", 42);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->timezone, "UTC");
  EXPECT_FALSE(bare->enabled);
  EXPECT_FALSE(bare->enabled_in_v1);
  EXPECT_FALSE(bare->collection_id);
  EXPECT_FALSE(bare->rule);
  EXPECT_FALSE(bare->updated_at);
  EXPECT_TRUE(bare->then.empty());
  EXPECT_EQ(bare->row_updated_at, 42);
  EXPECT_FALSE(bare->made_by_you);
  // A missing `when` still gives a record, with a trigger that says it is unknown, so a broken
  // automation can be read like the others.
  EXPECT_EQ(bare->trigger, Trigger(UnknownTrigger{}));

  // An empty `collectionId` does not count as set, so `collection_id` supplies "c1". The steps are
  // kept raw: the bare 1 in `then` stays in the array, which is why two elements are expected.
  const auto full = read_text("Automations/a", R"({"enabled": true, "enabledInV1": true, "collectionId": "",
      "collection_id": "c1", "timezone": "Mars/Base", "if": {"all": []}, "then": [1, {"op": "set"}],
      "updatedAt": 1700000000000, "when": {"created": true}})");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->enabled);
  EXPECT_TRUE(full->enabled_in_v1);
  EXPECT_EQ(full->collection_id, "c1");
  EXPECT_EQ(full->timezone, "Mars/Base");  // kept as given; schedules judge it
  EXPECT_EQ(json::to_text(*full->rule), R"({"all":[]})");
  EXPECT_EQ(full->then.size(), 2u);
  EXPECT_EQ(full->updated_at, 1700000000000);
  EXPECT_EQ(full->trigger, Trigger(CreatedTrigger{}));

  struct Odd {
    std::string_view text;
    bool enabled;
    std::optional<int64_t> updated_at;
    bool rule;
  };
  // Nothing is converted: the text "true" and the number 1 both leave the automation disabled, and
  // 1.5 is no time. A negative integer is accepted as it stands. The last time is 2^64 - 1, past
  // the int64 range, and must be dropped rather than wrap to -1. `if` may hold a non-object such
  // as true and still be a rule.
  for (const Odd& c : std::vector<Odd>{{R"({"enabled": "true", "updatedAt": 1.5, "if": null})", false, {}, false},
                                       {R"({"enabled": 1, "updatedAt": -3, "if": true})", false, -3, true},
                                       {R"({"updatedAt": 18446744073709551615})", false, {}, false}}) {
    const auto a = read_text("Automations/a", c.text);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->enabled, c.enabled) << c.text;
    EXPECT_EQ(a->updated_at, c.updated_at) << c.text;
    EXPECT_EQ(a->rule.has_value(), c.rule) << c.text;
  }
}

TEST(AutomationDocument, SwitchedOffOnlyForADisabledAutomation) {
  // A leftover `switchedOff` in an enabled document must be ignored, or a running automation would
  // carry a reason for being off.
  const auto on = read_text("Automations/a", R"({"enabled": true, "switchedOff": {"failures": 5}})");
  ASSERT_TRUE(on);
  EXPECT_FALSE(on->switched_off);

  struct Case {
    std::string_view off;
    SwitchedOff want;
  };
  // Each field falls back by itself, so one bad value does not discard the others. `failures` has
  // to fit in uint32: 4294967295 is kept, while 4294967296 and -1 become 0. A number written 2.0
  // is not an integer here and gives 0 too. `at` is signed, so -7 stays, and the unknown "why" is
  // passed over.
  const std::vector<Case> cases = {
      {R"({"failures": 5, "lastError": "boom", "at": 99, "why": "x"})", {5, "boom", 99}},
      {R"({"failures": -1, "lastError": 3, "at": 1.5})", {0, "", 0}},
      {R"({"failures": 4294967296, "at": 18446744073709551615})", {0, "", 0}},
      {R"({"failures": 4294967295, "at": -7})", {4294967295u, "", -7}},
      {R"({"failures": 2.0})", {0, "", 0}},
  };
  for (const Case& c : cases) {
    const auto a = read_text("Automations/a", std::string(R"({"enabled": false, "switchedOff": )") + std::string(c.off) + "}");
    ASSERT_TRUE(a && a->switched_off) << c.off;
    EXPECT_EQ(*a->switched_off, c.want) << c.off;
  }
  // With no `enabled` the automation is disabled, so it is the array in place of an object that
  // leaves the record without a reason.
  const auto not_object = read_text("Automations/a", R"({"switchedOff": [1]})");
  ASSERT_TRUE(not_object);
  EXPECT_FALSE(not_object->switched_off);
}

TEST(AutomationDocument, EitherKey) {
  const json::Value d = automation_json(R"({"every_minutes": 2, "agentKey": 3})");
  EXPECT_EQ(*get_either_key(d, "everyMinutes", "every_minutes"), json::Value(2));
  // Neither "agent" nor "agent_key" is present, so the third form is tried: the underscore is
  // dropped and the k raised, which finds "agentKey".
  EXPECT_EQ(*get_either_key(d, "agent", "agent_key"), json::Value(3));
  EXPECT_EQ(*get_either_key(automation_json(R"({"everyMinutes": 1, "every_minutes": 2})"), "everyMinutes", "every_minutes"),
            json::Value(1));
  EXPECT_EQ(get_either_key(d, "notify", "notify_me"), nullptr);
  EXPECT_EQ(get_either_key(json::Value(5), "a", "a_b"), nullptr);
}

TEST(StepGrammar, OpsOldNamesAndValues) {
  struct Case {
    std::string_view step;
    std::optional<std::string> op;
  };
  // The mere presence of "op" settles the lookup: an empty text is returned as the op, and a 3
  // gives none, although "command" holds a usable name in both rows. Old names are matched
  // exactly, so "SetValue" passes through unchanged instead of becoming "setValue".
  const std::vector<Case> cases = {
      {R"({"op": "toggle", "key": "Done"})", "toggleValue"},
      {R"({"command": "set"})", "setValue"},
      {R"({"op": "SetValue"})", "SetValue"},
      {R"({"op": "", "command": "set"})", ""},
      {R"({"op": 3, "command": "set"})", std::nullopt},
      {R"({"key": "x"})", std::nullopt},
      {R"({"op": "set_now"})", "setValueNow"},
      {R"({"op": "clear"})", "clearValue"},
      {R"({"op": "increment"})", "incrementValue"},
      {R"({"op": "add_tag"})", "addTag"},
      {R"({"op": "remove_tag"})", "removeTag"},
      {R"({"op": "create_entry"})", "createEntry"},
      {R"({"op": "run_agent"})", "runAgent"},
      {R"({"op": "channel_ingest"})", "channelIngest"},
      {R"({"op": "choose"})", "choose"},
  };
  for (const Case& c : cases) EXPECT_EQ(step_op(automation_json(c.step)), c.op) << c.step;
  EXPECT_TRUE(is_choose_step(automation_json(R"({"command": "choose"})")));
  EXPECT_FALSE(is_choose_step(automation_json(R"({"op": "Choose"})")));

  // The order of the names decides, not the order in the document: "tag_id" wins although "tagId"
  // is written first. A null "tag" stops the search as well, so the 3 under "value" is not
  // reached.
  EXPECT_EQ(*step_value(automation_json(R"({"tag": "t", "value": 3})")), json::Value("t"));
  EXPECT_EQ(*step_value(automation_json(R"({"tag": null, "value": 3})")), json::Value());
  EXPECT_EQ(*step_value(automation_json(R"({"tagId": "b", "tag_id": "a"})")), json::Value("a"));
  EXPECT_EQ(step_value(automation_json(R"({"key": "k"})")), nullptr);
}

TEST(StepGrammar, VisitsEveryStepAtEveryDepth) {
  // The numbers give the expected order. The 7, the 5 and the case whose "then" is a text are
  // passed over. Step 3 is a choose with no cases, and its else must still be walked to reach 4.
  // Step 8 is no choose, so the 99 inside its "cases" must not turn up.
  const json::Value steps = automation_json(R"([
    {"op": "setValue", "n": 0},
    7,
    {"op": "choose", "n": 1, "cases": [
        {"if": "x", "then": [{"n": 2}, {"op": "choose", "n": 3, "else": [{"n": 4}]}]},
        5,
        {"then": "no"},
        {"then": [{"n": 6}]}],
     "else": [{"n": 7}]},
    {"op": "setValue", "n": 8, "cases": [{"then": [{"n": 99}]}]}
  ])");
  std::vector<int64_t> seen;
  // The lookup of "n" is dereferenced unchecked, so every object handed to the visitor must carry
  // it. The case objects have none: the walk has to visit their steps and not the cases
  // themselves.
  visit_steps(steps.as_array(), [&](const json::Value& step) { seen.push_back(static_cast<int64_t>(step.find("n")->as_number())); });
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 1, 2, 3, 4, 6, 7, 8}));

  // `case_steps_path` ends at the list, "then[0].cases[0].then", and the index of a step inside it
  // is added separately, here by hand.
  EXPECT_EQ(case_steps_path(step_path("then", 0), 0) + "[1]", "then[0].cases[0].then[1]");
  EXPECT_EQ(else_steps_path("then[2]"), "then[2].else");
}

}  // namespace
}  // namespace tw::core::automations
