/*
 * Sends setSetting and patchSetting as JSON commands through the fixture's engine and compares
 * what is stored, what is refused and in which words, and what undo puts back. Rows needed
 * beforehand are inserted by SQL, past the checks, which is how documents that the engine would
 * refuse get into the table. Most tests are tables of cases; where cases share a key and need a
 * known start, the loop empties the table first. The last two tests call the helpers of
 * setting_cases_checks directly, without an engine.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/cases/setting_cases_checks.h"
#include "core/tarnwick-core/commands/command_depth.h"
#include "core/tarnwick-core/feed/change_feed.h"

namespace tw::core {
namespace {

using case_test::CaseTest;

// Adds the setting table to CaseTest: two readers that look at the row after a command, one seeder
// that goes around the engine, and one sender that goes through it as a chosen actor.
class SettingCases : public CaseTest {
 protected:
  // The stored document of `key` as compact JSON, or none.
  std::optional<std::string> stored(std::string_view key) {
    auto v = engine().read([&](Connection& c) { return read_setting_row(c, key); });
    // A failed read marks the test as failed but does not end it; the caller then gets none, the
    // same as for a missing row.
    EXPECT_TRUE(v) << v.error().text();
    if (!v || !*v) return std::nullopt;
    return json::to_text((*v)->json);
  }
  // The row's own updated_at column, which is separate from an "updatedAt" member inside the
  // document.
  std::optional<int64_t> updated_at(std::string_view key) {
    auto v = engine().read([&](Connection& c) { return read_setting_row(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    if (!v || !*v) return std::nullopt;
    return (*v)->updated_at;
  }
  // No key, version or permission check runs on this path, and no log line is written. Both texts
  // are pasted between single quotes, so neither may contain one.
  void seed_setting(std::string_view key, std::string_view json, int64_t updated = 1) {
    exec(fmt::format("INSERT INTO setting (key, json, hlc, updated_at) VALUES ('{}', '{}', '0000000000001-0000-dev-1', {})",
                     key, json, updated));
  }
  // `json` is pasted in as raw JSON, so "null" makes a delete and a text value would need its own
  // quotes. `key` is not escaped. The doubled braces are fmt's form of a literal brace.
  Result<ApplyOutcome> set_as(const Actor& actor, std::string_view key, std::string_view json) {
    const std::string text = fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, json);
    return apply_as(actor, {text});
  }
};

// The AI-side caller of these tests; the fixture's actor_ takes the part of the person.
const Actor kAi = Actor::make(schema::ActorKind::Ai, "claude", "dev-1");

TEST_F(SettingCases, WritesADocumentThatPassesTheVersionRule) {
  // A setting is a free JSON document: it is held, and stored, with its members in key order.
  struct Case {
    std::string_view key;
    std::string_view json;
    std::string_view stored;
  };
  // "theme" appears with both versions it may carry. Its second write replaces the row of the
  // first, so the comparison inside the loop has to come before the next case.
  for (const Case& c : {Case{"theme", R"({"version":2,"mode":"dark"})", R"({"mode":"dark","version":2})"},
                        Case{"theme", R"({"version":1})", R"({"version":1})"},
                        Case{"sidebar", R"({"version":1,"favorites":[]})", R"({"favorites":[],"version":1})"},
                        Case{"Hubs/Home", R"({"version":1})", R"({"version":1})"}}) {
    SCOPED_TRACE(c.key);
    auto r = set_as(actor_, c.key, c.json);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(stored(c.key), std::string(c.stored));
  }
}

// The documents fail on the key's shape or on the version rule, both of which answer with Invalid,
// and the row count shows that nothing was stored on the way.
TEST_F(SettingCases, RefusesBadKeysAndVersions) {
  struct Case {
    std::string_view key;
    std::string_view json;
    std::string_view message;
    std::string_view fix;
  };
  constexpr std::string_view kKeyFix = "Use a key such as \"sidebar\", \"theme\" or \"Hubs/Home\".";
  // The version cases fail for different reasons: 2 and 3 are above the key's highest, 0 is below
  // 1, and 1.0, "1" and -1 are not unsigned whole numbers in the JSON. The array and the object
  // without "version" have no version to read. "Theme" is not "theme", so its highest is 1. The
  // last case is a delete, which shows that the key's shape is checked even when there is no
  // document.
  const Case cases[] = {
      {"sidebar", R"({"version":2})", "Settings document \"sidebar\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"theme", R"({"version":3})", "Settings document \"theme\" must be an object with \"version\" 1 to 2.",
       "Add \"version\": 2 to the document."},
      {"Theme", R"({"version":2})", "Settings document \"Theme\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"sidebar", R"({"version":1.0})", "Settings document \"sidebar\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"sidebar", R"({"version":"1"})", "Settings document \"sidebar\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"sidebar", R"({"version":0})", "Settings document \"sidebar\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"sidebar", R"({"version":-1})", "Settings document \"sidebar\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"sidebar", R"([{"version":1}])", "Settings document \"sidebar\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"sidebar", R"({"v":1})", "Settings document \"sidebar\" must be an object with \"version\": 1.",
       "Add \"version\": 1 to the document."},
      {"Hubs/../x", R"({"version":1})", "\"Hubs/../x\" is not a settings key.", kKeyFix},
      {"Hubs/a:b", R"({"version":1})", "\"Hubs/a:b\" is not a settings key.", kKeyFix},
      {"Hubs/", R"({"version":1})", "\"Hubs/\" is not a settings key.", kKeyFix},
      {"  ", "null", "\"  \" is not a settings key.", kKeyFix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::string(c.json));
    auto r = set_as(actor_, c.key, c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Invalid);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().fix, c.fix);
    // No case seeds a row, so the table has to stay empty throughout the loop.
    EXPECT_EQ(count("setting"), 0);
  }
}

// A JSON null and an absent "json" both reach set_setting as no document, so both spellings have
// to delete.
TEST_F(SettingCases, NoDocumentDeletesEvenADocumentThatFailsTheVersionRule) {
  for (std::string_view text : {R"({"op":"setSetting","key":"sidebar","json":null})", R"({"op":"setSetting","key":"sidebar"})"}) {
    // Version 7 is above the 1 that "sidebar" may carry, so a setSetting could not have stored
    // this. The delete passes because set_setting returns before the version rule.
    seed_setting("sidebar", R"({"version":7})");
    auto r = apply({text});
    ASSERT_TRUE(r) << text << ": " << r.error().text();
    EXPECT_EQ(stored("sidebar"), std::nullopt);
  }
  // A delete still goes through the checks of the key.
  auto e = set_as(kAi, "privacy/x", "null");
  ASSERT_FALSE(e);
  // No row is stored under this key; the refusal comes from the key and the caller alone.
  EXPECT_EQ(e.error().message, "Settings document \"privacy/x\" is a protected setting; ai cannot read or change it.");
}

TEST_F(SettingCases, TheDeepestDocumentACommandHoldsRoundTripsThroughItsLogLine) {
  // A document `levels` deep: its own object, then arrays.
  const auto document = [](int levels) {
    // The object is the first level and each pair of brackets adds one: three levels give
    // {"version":1,"d":[[]]}. `levels` must be at least 1, or the bracket count would be negative.
    return R"({"version":1,"d":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  // The command object holds the document, so this is the deepest a command takes; its log line
  // holds the row's document at the reader's very limit.
  const int deepest = kMaxCommandDepth - 1;
  auto made = set_as(actor_, "theme", document(deepest));
  ASSERT_TRUE(made) << made.error().text();
  // The expected text is parsed and written again to bring its members into key order, "d" before
  // "version", as the stored text has them.
  EXPECT_EQ(stored("theme"), json::to_text(*json::from_text<json::Value>(document(deepest))));

  // The feed reads the line back: another process would receive it.
  auto lines = engine().read([&](Connection& c) { return read_new_log_lines(c, made->first_seq - 1); });
  ASSERT_TRUE(lines) << lines.error().text();
  // The read starts one sequence number before the command's first line, so what comes back is
  // this command's own change.
  ASSERT_EQ(lines->changes.size(), 1u);
  EXPECT_EQ(lines->changes[0].group_id, made->group);
  EXPECT_EQ(lines->cursor, made->last_seq) << "the line was read, not passed over";
  ASSERT_FALSE(lines->changes[0].rows.empty());

  // There was no "theme" row before the command, so undoing its group has to leave none.
  auto undone = undo(made->group);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_EQ(stored("theme"), std::nullopt);

  // One level deeper is refused where the command is read, before anything is written.
  auto refused = command_from_text(R"({"op":"setSetting","key":"theme","json":)" + document(deepest + 1) + "}");
  // Just the command reader is called here; the engine never receives this text.
  ASSERT_FALSE(refused);
  // The document is deepest + 1 levels deep, which equals kMaxCommandDepth, and the command object
  // around it adds the one level too many.
  EXPECT_EQ(refused.error().message, fmt::format("command nested {} levels deep; a command holds at most {} levels",
                                                 kMaxCommandDepth + 1, kMaxCommandDepth));
}

TEST_F(SettingCases, PatchMergesOneLevelIntoTheStoredObject) {
  struct Case {
    std::optional<std::string_view> stored;
    std::string_view set;
    std::string_view result;
  };
  // Without a row, and with a stored array, the merge starts from {"version":1}. In the third case
  // "a" is replaced whole, so its "y" is gone instead of being kept beside the new "x", and the
  // null takes "b" out. The fourth keeps the stored version 2, since the patch does not mention
  // it.
  const Case cases[] = {
      {std::nullopt, R"({"a":1})", R"({"a":1,"version":1})"},
      {R"([1,2])", R"({"a":1})", R"({"a":1,"version":1})"},
      {R"({"version":1,"a":{"x":1,"y":2},"b":true})", R"({"a":{"x":3},"b":null,"c":"n"})",
       R"({"a":{"x":3},"c":"n","version":1})"},
      {R"({"version":2,"mode":"light"})", R"({"mode":"dark"})", R"({"mode":"dark","version":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    // The case with "mode" carries version 2, which "theme" accepts and "sidebar" would refuse.
    const std::string key = c.result.find("mode") != std::string_view::npos ? "theme" : "sidebar";
    // Earlier cases leave a row under the same key, and the first case needs there to be none.
    exec("DELETE FROM setting");
    if (c.stored) seed_setting(key, *c.stored);
    auto r = apply({fmt::format(R"({{"op":"patchSetting","key":"{}","set":{}}})", key, c.set)});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(stored(key), std::string(c.result));
  }
}

TEST_F(SettingCases, PatchThatRemovesTheVersionFailsAndAnEmptyPatchRewritesTheRow) {
  seed_setting("sidebar", R"({"version":1,"a":1})", 5);
  // The null removes "version" from the merged document, which then meets the same version rule as
  // a setSetting.
  const EngineError e = apply_error({R"({"op":"patchSetting","key":"sidebar","set":{"version":null}})"});
  EXPECT_EQ(e.message, "Settings document \"sidebar\" must be an object with \"version\": 1.");
  // The seeded document is still there. Its members come out in another order than they were
  // seeded because the text is written in key order.
  EXPECT_EQ(stored("sidebar"), R"({"a":1,"version":1})");

  auto r = apply({R"({"op":"patchSetting","key":"sidebar","set":{}})"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(stored("sidebar"), R"({"a":1,"version":1})");
  // The document is equal before and after, so the new time is what shows that the row was written
  // again. The seed's 5 is the value it must move away from.
  EXPECT_NE(updated_at("sidebar"), 5);
  // The one line belongs to the empty patch; the seed and the refused patch wrote none.
  EXPECT_EQ(count("log"), 1);
}

// Runs writes by the four kinds of caller against keys of different areas. The full message is
// compared because it shows which check answered first, not just that one did.
TEST_F(SettingCases, WhoMayWriteWhichKey) {
  seed_collection(case_test::collection_row("c1", "Tasks"));
  // Stored beforehand so that the AI's write to this key counts as changing a question, which is
  // refused, and not as filing a new one.
  seed_setting("Privacy/asks/q1", R"({"version":1})");
  // No collection "nope" is seeded, so this automation names an id without a row.
  seed_setting("automations/gone", R"({"version":1,"collectionId":"nope"})");
  seed_setting("automations/nameless", R"({"version":1,"enabled":true})");
  seed_setting("automations/blank", R"({"version":1,"enabled":true,"collectionId":" ","collection_id":"c1"})");
  const Actor folder = Actor::make(schema::ActorKind::Folder, "", "dev-1");
  const Actor automation = Actor::make(schema::ActorKind::Automation, "rule", "dev-1");
  struct Case {
    const Actor* actor;
    std::string_view key;
    std::string_view json;
    std::string_view message;  // empty: the write passes
    std::string_view fix;
  };
  // Upper and lower case matter for the AI's own record: "Privacy/Connected/agent" is refused as a
  // protected key, while "Privacy/connected/agent" gets through to the record check. The person's
  // "Privacy/Connected/someone-else-here" skips that record check for the same reason. The
  // documents for "automations/gone" and "automations/nameless" would switch the automation off,
  // and are still refused, because the stored document is judged before only_disables_automation
  // is asked. "automations/blank" passes both steps.
  const Case cases[] = {
      {&kAi, "Privacy/paired/0123456789ab", R"({"version":1})",
       "Settings document \"Privacy/paired/0123456789ab\" holds a paired AI's key; only the person adds or removes it, "
       "in the app.",
       "Leave it out. The person pairs an AI in Settings → Security → AI permissions → Connect an AI."},
      {&automation, "privacy/paired/0123456789ab", "null",
       "Settings document \"privacy/paired/0123456789ab\" holds a paired AI's key; only the person adds or removes "
       "it, in the app.",
       "Leave it out. The person pairs an AI in Settings → Security → AI permissions → Connect an AI."},
      {&kAi, "Security/x", R"({"version":1})",
       "Settings document \"Security/x\" is a protected setting; ai cannot read or change it.",
       "Leave it out. The person changes it in the app."},
      {&kAi, "Privacy/Connected/agent", R"({"version":1})",
       "Settings document \"Privacy/Connected/agent\" is a protected setting; ai cannot read or change it.",
       "Leave it out. The person changes it in the app."},
      {&automation, "Automations/a", R"({"version":1})",
       "\"Automations/a\" is an automation, and an automation can never make, change, switch on or delete "
       "automations.",
       "Leave it out of the automation. The person makes automations in More → Automations."},
      {&folder, "automations/a", R"({"version":1})",
       "\"automations/a\" is an automation; folder can never make, change, switch on or delete one.",
       "The person makes and changes automations in the app, in More → Automations."},
      {&kAi, "automations/gone", R"({"version":1,"enabled":false,"collectionId":"nope"})",
       "\"automations/gone\" names no collection that exists, so ai cannot change, switch or delete it.",
       "The person fixes or deletes it in the app, in More → Automations."},
      {&kAi, "Privacy/paired/x", R"({"version":1})",
       "Settings document \"Privacy/paired/x\" holds a paired AI's key; only the person adds or removes it, in the "
       "app.",
       "Leave it out. The person pairs an AI in Settings → Security → AI permissions → Connect an AI."},
      // A stored automation that names no collection cannot be judged, so an AI may not touch it.
      {&kAi, "automations/nameless", R"({"version":1,"enabled":false})",
       "\"automations/nameless\" names no collection that exists, so ai cannot change, switch or delete it.",
       "The person fixes or deletes it in the app, in More → Automations."},
      // A blank "collectionId" gives way to "collection_id".
      {&kAi, "automations/blank", R"({"version":1,"enabled":false,"collectionId":" ","collection_id":"c1"})", "", ""},
      // "Privacy/asks/" with two segments is an ordinary protected key.
      {&kAi, "Privacy/asks/q1/x", R"({"version":1})",
       "Settings document \"Privacy/asks/q1/x\" is a protected setting; ai cannot read or change it.",
       "Leave it out. The person changes it in the app."},
      {&kAi, "Privacy/asks/q1", R"({"version":1})",
       "Settings document \"Privacy/asks/q1\": an AI or outside tool may only file a new question, never change one.",
       "File one new question {\"version\":1, \"program\", \"actorKind\", \"target\", \"collectionId\", "
       "\"collectionName\", \"entryId\"?, \"at\"}; only the person answers it, in the app."},
      {&kAi, "privacy/ASKS/q2", "null",
       "Settings document \"privacy/ASKS/q2\": an AI or outside tool may not remove a question.",
       "File one new question {\"version\":1, \"program\", \"actorKind\", \"target\", \"collectionId\", "
       "\"collectionName\", \"entryId\"?, \"at\"}; only the person answers it, in the app."},
      // Its own Connected AIs record passes the protected areas, then meets the record check.
      {&kAi, "Privacy/connected/agent", R"({"version":1})",
       "Settings document \"Privacy/connected/agent\": the record has the wrong shape.",
       "Leave it out: the engine writes this record by itself."},
      {&kAi, "brief", R"({"version":1})", "", ""},
      {&actor_, "Privacy/Connected/someone-else-here", R"({"version":1})", "", ""},
      {&actor_, "automations/mine", R"({"version":1})", "", ""},
      {&folder, "sidebar", R"({"version":1})", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " by " + std::string(actor_kind_name(c.actor->kind)));
    auto r = set_as(*c.actor, c.key, c.json);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    // The code is Refused for the record of the wrong shape too; Invalid belongs to bad keys, bad
    // versions and faulty documents.
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().fix, c.fix);
  }
}

// The person may write this key, so the write gets past the caller checks and is stopped by
// schema::check_paired_ai, which looks at the document itself.
TEST_F(SettingCases, PairedAiRecordsAreChecked) {
  auto r = set_as(actor_, "Privacy/paired/0123456789ab", R"({"version":1,"id":"0123456789ab"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Invalid);
  // The rest of the message is the reason from check_paired_ai, so the test holds on to the
  // beginning alone.
  EXPECT_TRUE(r.error().message.starts_with("This paired AI could not be saved: ")) << r.error().message;
  EXPECT_EQ(r.error().fix, "Pair the AI again in Settings → Security → AI permissions.");
}

TEST_F(SettingCases, AnAiMaySwitchAStoredAutomationOffUncheckedAndOtherwiseMeetsTheCheck) {
  seed_collection(case_test::collection_row("c1", "Tasks"));
  // "c1" is seeded above because an AI may touch a stored automation only when the collection it
  // names exists. There is no "then", so the full check would refuse this document.
  seed_setting("Automations/daily",
               R"({"version":1,"enabled":true,"name":"Daily","collectionId":"c1","updatedAt":1})");
  // Switching off an otherwise equal document passes, though it would fail the check ("then").
  auto off = set_as(kAi, "Automations/daily",
                    R"({"version":1,"enabled":false,"name":"Daily","collectionId":"c1","updatedAt":2})");
  // Compared with the seed, "enabled" goes from true to false and "updatedAt" from 1 to 2, and
  // both are left out of the comparison, so the documents count as equal.
  ASSERT_TRUE(off) << off.error().text();
  EXPECT_EQ(stored("Automations/daily"),
            R"({"collectionId":"c1","enabled":false,"name":"Daily","updatedAt":2,"version":1})");

  struct Case {
    std::string_view document;
    std::string_view message;  // empty: stored
  };
  // The cases run against the automation as the switch-off left it, named Daily and naming c1; a
  // refused case stores nothing, so this holds up to the last one. The second case has "enabled":
  // false but another name, so it is more than a switch-off and meets the full check. The one with
  // c9 passes the check of the stored automation, whose collection exists, and fails on the
  // collection in its own document.
  const Case cases[] = {
      {R"({"version":1})", "Automation \"Automations/daily\": \"name\" must be a non-empty text."},
      {R"({"version":1,"enabled":false,"name":"Nightly","collectionId":"c1"})",
       "Automation \"Automations/daily\": \"then\" must be a list of one or more steps."},
      {R"({"version":1,"name":"D","collectionId":"c1","then":[]})",
       "Automation \"Automations/daily\": \"then\" must be a list of one or more steps."},
      {R"({"version":1,"name":"D","collectionId":"c1","when":{"schedule":{"kind":"daily","time":"07:00"}},)"
       R"("then":[{"op":"createEntry"},{"op":"runAgent","agent":"a"}]})",
       "Automation \"Automations/daily\": then[1]: an automation an AI makes cannot run an agent (runAgent); the "
       "person adds agent steps in More → Automations."},
      {R"({"version":1,"name":"D","collectionId":"c9","when":{"created":true},)"
       R"("then":[{"op":"setValue","key":"p","value":1}]})",
       "Automation \"Automations/daily\": \"collectionId\" c9 is not a collection that exists."},
      {R"({"version":1,"enabled":true,"name":"D","collectionId":"c1","when":{"changed":"Status","to":"Done"},)"
       R"("then":[{"op":"setValueNow","key":"Done at"}]})",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    auto r = set_as(kAi, "Automations/daily", c.document);
    if (c.message.empty()) {
      ASSERT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    // Invalid and not Refused: this caller may write the key, and it is the document that does not
    // pass.
    EXPECT_EQ(r.error().code, ErrorCode::Invalid);
    EXPECT_EQ(r.error().message, c.message);
  }
}

// An undo has to restore the earlier document, or the absence of one, whichever of the two
// commands made the change.
TEST_F(SettingCases, UndoOfTheGroupPutsTheSettingBack) {
  struct Case {
    std::optional<std::string_view> before;
    std::string_view command;
  };
  // The cases create, replace, delete and patch a row. The earlier documents are written with
  // their members in key order because they are compared with the text from stored(), which has
  // that order.
  const Case cases[] = {
      {std::nullopt, R"({"op":"setSetting","key":"sidebar","json":{"version":1,"a":1}})"},
      {R"({"b":2,"version":1})", R"({"op":"setSetting","key":"sidebar","json":{"version":1,"a":1}})"},
      {R"({"b":2,"version":1})", R"({"op":"setSetting","key":"sidebar","json":null})"},
      {R"({"b":2,"version":1})", R"({"op":"patchSetting","key":"sidebar","set":{"b":null,"c":3}})"},
      {std::nullopt, R"({"op":"patchSetting","key":"sidebar","set":{"c":3}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    exec("DELETE FROM setting");
    if (c.before) seed_setting("sidebar", *c.before);
    const ApplyOutcome done = apply_ok({c.command});
    // The command must have changed something, or the comparison after the undo would pass without
    // the undo doing anything.
    ASSERT_NE(stored("sidebar"), c.before ? std::optional<std::string>(*c.before) : std::nullopt);
    undo_ok(done.group);
    // Where no row was there before, the undo must remove it and not leave an empty document
    // behind.
    EXPECT_EQ(stored("sidebar"), c.before ? std::optional<std::string>(*c.before) : std::nullopt);
  }
}

// The whole key is compared, case included, so neither "Theme" nor a key that ends in "theme" gets
// the higher version.
TEST(SettingVersionRule, HighestVersionIsTwoForThemeOnly) {
  EXPECT_EQ(highest_setting_version("theme"), 2u);
  EXPECT_EQ(highest_setting_version("Theme"), 1u);
  EXPECT_EQ(highest_setting_version("Hubs/theme"), 1u);
}

TEST(AsksSettingKey, HoldsExactlyOneSegment) {
  struct Case {
    std::string_view key;
    bool asks;
  };
  // "Privacy/asks/" and "Privacy/asks" are too short to hold a segment. "Privacy/ask/q1" has 14
  // bytes and so is long enough, but it differs from the prefix at index 11, where it has "/" in
  // place of "s". "Privacy/asks/q1/x" matches the prefix and fails on its further slash.
  for (const Case& c : {Case{"Privacy/asks/q1", true}, Case{"PRIVACY/ASKS/q", true}, Case{"Privacy/asks/", false},
                        Case{"Privacy/asks/q1/x", false}, Case{"Privacy/ask/q1", false}, Case{"Privacy/asks", false}}) {
    EXPECT_EQ(is_asks_setting_key(c.key), c.asks) << c.key;
  }
}

}  // namespace
}  // namespace tw::core
