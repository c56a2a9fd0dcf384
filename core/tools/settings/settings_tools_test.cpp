/*
 * Runs get_setting and set_setting against a seeded account and compares whole answers, error
 * texts included. Writes are checked twice: in the tool's answer, and in the stored document,
 * which a helper reads from a snapshot taken as the user and not through get_setting. The refusal
 * cases run in one account, so a single look at the end shows that none of them wrote the theme.
 */
#include "core/tools/settings/settings_tools.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;
using SettingsTools = test_support::SeededAccountTest;

// The advice half of the protected-key refusal, kept once because the read and the write tool give
// the same one.
constexpr std::string_view kProtectedFix = " | Leave it out. Tell the person what you would change.";

// The stored document of a key, as compact JSON, or "<none>".
std::string stored(core::Engine& engine, std::string_view key) {
  // Reads as the user and not as the tool's caller, so the result does not depend on what
  // get_setting lets through.
  auto snap = core::host_snapshot(engine, test_support::user_actor());
  EXPECT_TRUE(snap);
  for (const auto& s : snap->settings) {
    if (s.key == key) return json::to_text(s.json);
  }
  return "<none>";
}

TEST_F(SettingsTools, GetSettingReadsListsAndRefuses) {
  // Written with version before notes, while the cases below expect notes first: the JSON text
  // comes out with its keys in sorted order.
  ASSERT_TRUE(apply({R"({"op":"setSetting","key":"brief","json":{"version":1,"notes":"Runs daily"}})"}));
  struct Case {
    std::string_view args;
    std::string want;
  };
  // Covers a plain and a padded key, a key with no document (null, not an error), protected keys
  // both bare and with a path, and values that are not strings.
  const Case cases[] = {
      {R"({"key":"brief"})", R"({"json":{"notes":"Runs daily","version":1},"key":"brief"})"},
      {R"({"key":" brief "})", R"({"json":{"notes":"Runs daily","version":1},"key":"brief"})"},
      {R"({"key":"Hubs/None"})", R"({"json":null,"key":"Hubs/None"})"},
      {R"({"key":"security"})",
       R"(refused: "security" holds privacy, security, AI or key choices: only the person changes it, in the app.)" +
           std::string(kProtectedFix)},
      {R"({"key":"Privacy/approvals"})",
       R"(refused: "Privacy/approvals" holds privacy, security, AI or key choices: only the person changes it, in the app.)" +
           std::string(kProtectedFix)},
      {R"({"key":"AI"})",
       R"(refused: "AI" holds privacy, security, AI or key choices: only the person changes it, in the app.)" +
           std::string(kProtectedFix)},
      {R"({"key":7})", R"(invalid: get_setting: "key" must be string, not 7. | Pass "key" as string.)"},
      {R"({"key":[1]})", R"(invalid: get_setting: "key" must be string, not [1]. | Pass "key" as string.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_text("get_setting", c.args), c.want) << c.args;
  // A key of spaces and no key at all must both give the list. The check looks for brief among the
  // keys instead of comparing the list, as the seeded account may hold others.
  for (std::string_view blank : {R"({"key":"  "})", "{}"}) {
    auto listed = call("get_setting", blank);
    ASSERT_TRUE(listed) << listed.error().text();
    const json::Array& keys = listed->find("keys")->as_array();
    EXPECT_NE(std::ranges::find(keys, json::Value("brief")), keys.end());
  }
}

TEST_F(SettingsTools, SetSettingWritesPatchesAndRemoves) {
  // The padded key tests trimming on the write side: the answer and the stored row below both use
  // theme.
  auto written = call("set_setting", R"({"key":" theme ","json":{"version":1,"mode":"dark","accent":"red"}})");
  ASSERT_TRUE(written) << written.error().text();
  EXPECT_EQ(*written->find("key"), json::Value("theme"));
  EXPECT_EQ(*written->find("ok"), json::Value(true));
  // The group is new for each write, so it is read from the answer and then used to build the
  // expected undo text and to find the log lines.
  const std::string group = written->find("group")->as_string();
  EXPECT_EQ(*written->find("undo"), json::Value("Call undo with group " + group + " to take this change back."));
  EXPECT_EQ(written->find("problems"), nullptr);
  EXPECT_EQ(stored(engine(), "theme"), R"({"accent":"red","mode":"dark","version":1})");
  // The caller came without a reason: its lines name the tool all the same.
  auto log = core::host_query(engine(), test_support::user_actor(), core::Query{core::LogQuery{.group = group}});
  ASSERT_TRUE(log) << log.error().text();
  const auto& lines = std::get<core::LogAnswer>(*log).lines;
  // One command in the group gives one log line. This and the next check are ASSERTs because the
  // lines after them index the vector and dereference the reason.
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_TRUE(lines[0].reason);
  EXPECT_EQ(lines[0].reason->tool, "set_setting");
  EXPECT_EQ(lines[0].actor_kind, schema::ActorKind::Twk);

  // Merges into the document written above: mode is null and goes, size is added, accent and
  // version stay as they were although the patch does not name them.
  ASSERT_TRUE(call("set_setting", R"({"key":"theme","set":{"mode":null,"size":2}})"));
  EXPECT_EQ(stored(engine(), "theme"), R"({"accent":"red","size":2,"version":1})");

  ASSERT_TRUE(call("set_setting", R"({"key":"theme","json":null})"));
  EXPECT_EQ(stored(engine(), "theme"), "<none>");
}

TEST_F(SettingsTools, SetSettingRefusals) {
  const std::string both = "invalid: Pass json or set, not both and not neither. | json replaces the whole document; set "
                           "changes some top-level keys.";
  // Starts after the quoted key, which each case puts in front, because the two cases name
  // different keys.
  const std::string automation =
      " is an automation. | Use list_automations to read it and set_automation, set_automation_enabled or "
      "delete_automation to change it.";
  struct Case {
    std::string_view args;
    std::string want;
  };
  // A null json beside set still counts as passing both. " automations " shows that the bare key
  // is caught too, after trimming. The last two cases are refused for the argument's type, with a
  // text that names the tool and the argument.
  const Case cases[] = {
      {R"({"key":"theme","json":{"mode":"dark"}})",
       R"(invalid: The document has no "version". | Add "version": 1 (read it with get_setting first).)"},
      {R"({"key":"theme","json":{"version":1},"set":{"a":1}})", both},
      {R"({"key":"theme","json":null,"set":{"a":1}})", both},
      {R"({"key":"theme"})", both},
      {R"({"key":"Automations/daily","json":{"version":1}})", R"(invalid: "Automations/daily")" + automation},
      {R"({"key":" automations ","set":{"a":1}})", R"(invalid: "automations")" + automation},
      {R"({"key":"Keys/x","json":{"version":1}})",
       R"(refused: "Keys/x" holds privacy, security, AI or key choices: only the person changes it, in the app.)" +
           std::string(kProtectedFix)},
      {R"({"key":"  ","json":{"version":1}})", R"(invalid: set_setting needs "key". | Pass "key" as a non-empty string.)"},
      {R"({"key":"theme","json":[1]})",
       R"(invalid: set_setting: "json" must be object or null, not [1]. | Pass "json" as object or null.)"},
      {R"({"key":"theme","set":null})", R"(invalid: set_setting: "set" must be object, not null. | Pass "set" as object.)"},
  };
  for (const Case& c : cases) EXPECT_EQ(call_text("set_setting", c.args), c.want) << c.args;
  // None of the cases above may leave a theme behind, not even the one whose json would have been
  // valid without the set beside it.
  EXPECT_EQ(stored(engine(), "theme"), "<none>");
}

}  // namespace
}  // namespace tw::tools
