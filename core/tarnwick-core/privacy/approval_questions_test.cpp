/*
 * Exercises the question checks mostly through real setSetting commands, so a refusal is seen as
 * the caller would get it. The fixture seeds one Ask me first collection, one ordinary collection,
 * two entries and a security setting; the two builder functions produce JSON that is valid against
 * that seed, and cases spoil it one detail at a time. Expected messages are compared in full, so
 * rewording a reason or reordering the checks shows up here. The paired-AI checks call
 * check_question_write directly, and the program-name test needs no data at all.
 */
#include "core/tarnwick-core/privacy/approval_questions.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/codec.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/privacy/chat_modes.h"
#include "core/tarnwick-core/privacy/privacy_services.h"
#include "core/tarnwick-core/write/command_frame.h"

namespace tw::core {
namespace {

using schema::ActorKind;

// The cases show that this caller's AI key is "twk" as well: an aiKey of "twk" is accepted and
// "mcp:twk" is not.
const Actor kTwk = Actor::make(ActorKind::Twk, "twk", "dev-1");

// `extra` goes in before the closing brace, so it must start with a comma. Cases change a field by
// repeating it, as in ,"program":"TWK", and count on the later value being the one read.
std::string item_question(std::string_view extra) {
  return fmt::format(R"({{"version":1,"program":"twk","actorKind":"twk","target":"c1","collectionId":"c1",)"
                     R"("collectionName":"Journal","at":5{}}})",
                     extra);
}

// The defaults make a question that can be filed: the tool log_entry, asking for its own group
// "entries", which the fixture sets to Ask first. `target` is separate from `kind` and `id` so
// that a case can make them disagree.
std::string permission_question(std::string_view what, std::string_view extra = "", std::string_view kind = "group",
                                std::string_view id = "entries", std::string_view target = "group:entries") {
  return fmt::format(R"({{"kind":"permission","version":1,"program":"twk","actorKind":"twk","aiKey":"twk",)"
                     R"("tool":"log_entry","toolLabel":"Add an entry","group":"entries",)"
                     R"("groupLabel":"Add and change entries","permissionKind":"{}","permissionId":"{}",)"
                     R"("target":"{}","what":"{}","at":5{}}})",
                     kind, id, target, what, extra);
}

// Holds the data that the builder functions refer to: collection c1 named "Journal", its entries
// e1 and e2, and the security choices. Changing a name or an access choice here changes which
// check the cases below run into.
class ApprovalQuestions : public case_test::CaseTest {
 protected:
  void SetUp() override {
    CaseTest::SetUp();
    CollectionRow journal = case_test::collection_row("c1", "Journal");
    journal.ai = AiAccess::Ask;
    seed_collection(journal);
    // Keeps its default access, so a question about it is well formed but has nothing to ask.
    seed_collection(case_test::collection_row("open", "Open"));
    EntryRow asked = case_test::entry_row("e1", "c1", "Asked");
    asked.ai = AiAccess::Ask;
    seed_entry(asked);
    // Has no Ask choice of its own although its collection has one, which is the case where only
    // the collection may be asked about.
    seed_entry(case_test::entry_row("e2", "c1", "Follows"));
    // Inserted by SQL, so the row is there without passing through the write checks. "entries" is
    // the Ask first case and "always_read" the Allow case of the permission tests.
    exec(R"(INSERT INTO setting (key, json, hlc, updated_at) VALUES ('security', )"
         R"('{"version":1,"ai":{"permissions":{"groups":{"entries":"ask","always_read":"allow"}}}}', )"
         R"('0000000000001-0000-dev-1', 1))");
  }
  // Only the existence of the row matters: the checks refuse a write to a key in use without
  // looking at what is stored there.
  void seed_setting_row() {
    exec(R"(INSERT INTO setting (key, json, hlc, updated_at) VALUES ('Privacy/asks/stored', '{"version":1}', )"
         R"('0000000000001-0000-dev-1', 1))");
  }
  // `json` is pasted in unquoted, so the text "null" makes the command a removal.
  Result<ApplyOutcome> file(const Actor& caller, std::string_view key, std::string_view json) {
    const std::string text = fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, json);
    return apply_as(caller, {text});
  }
};

TEST_F(ApprovalQuestions, AnAiFilesQuestionsThatSayWhatTheEngineAsks) {
  // One batch with two questions about the same collection. The second adds an empty entryId,
  // which must count as no entry, and the caller's own aiKey, which is optional here.
  auto both =
      apply_as(kTwk, {fmt::format(R"({{"op":"setSetting","key":"Privacy/asks/q1","json":{}}})", item_question("")),
                      fmt::format(R"({{"op":"setSetting","key":"Privacy/asks/q2","json":{}}})",
                                  item_question(R"(,"entryId":"","aiKey":"twk")"))});
  ASSERT_TRUE(both) << both.error().text();
  // For an entry question the target moves from the collection's id to the entry's id.
  auto entry = file(kTwk, "Privacy/asks/q3",
                    R"({"version":1,"program":"twk","actorKind":"twk","target":"e1","collectionId":"c1",)"
                    R"("collectionName":"Journal","entryId":"e1","at":5})");
  ASSERT_TRUE(entry) << entry.error().text();
  // Exactly 300 characters, the longest line that may be filed.
  auto permission = file(kTwk, "Privacy/asks/q4", permission_question(std::string(300, 'w')));
  ASSERT_TRUE(permission) << permission.error().text();
  // The person, the folder and imports are not examined.
  ASSERT_TRUE(apply({R"({"op":"setSetting","key":"Privacy/asks/q1","json":null})"}));
}

// The cases follow the order of the checks, form first and data after, and a case leaves the
// checks before its own satisfied. A new check therefore needs its case at the matching place,
// with a document that gets that far.
TEST_F(ApprovalQuestions, ItemQuestionsAreRefusedWithTheReasonOfTheFirstFailingCheck) {
  seed_setting_row();
  constexpr std::string_view kForm = kQuestionFormFix;
  constexpr std::string_view kAsk = kQuestionAskFix;
  Actor paired = Actor::make(ActorKind::Mcp, "Claude", "dev-1");
  paired.paired = PairedAi{"0123456789ab", "Claude Desktop"};
  // The document repeats this name exactly, so the program comparison passes and the reserved
  // word, matched without regard to case, is what refuses it.
  Actor everyone = Actor::make(ActorKind::Twk, "Everyone", "dev-1");
  struct Case {
    const Actor* caller;
    std::string key;
    std::string json;
    std::string_view reason;
    std::string_view fix;
  };
  // Some values sit just past a rule: 201 bytes against a limit of 200, "journal" against
  // "Journal", and a target of two spaces, which is not empty but is blank. For the entry cases,
  // e2 follows its collection, and e1 is askable but is given the collection's target c1.
  const Case cases[] = {
      {&kTwk, "Privacy/asks/stored", item_question(""),
       "an AI or outside tool may only file a new question, never change one.", kForm},
      {&kTwk, "Privacy/asks/stored", "null", "an AI or outside tool may only file a new question, never change one.",
       kForm},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"target":"  ")"),
       "a question needs target, collectionId and collectionName.", kForm},
      {&kTwk, "Privacy/asks/q", item_question(fmt::format(R"(,"collectionName":"{}")", std::string(201, 'n'))),
       "a question needs target, collectionId and collectionName.", kForm},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"program":"TWK")"), "a question must name the program that asks.",
       kForm},
      {&everyone, "Privacy/asks/q", item_question(R"(,"program":"Everyone")"),
       "the program's name is not a plain name (no \"*\", wildcards or reserved words).", kForm},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"actorKind":"mcp")"),
       "a question must name the kind of program that asks.", kForm},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"aiKey":"mcp:twk")"),
       "aiKey and aiName are only the asking AI's own.", kForm},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"aiName":"twk")"), "aiKey and aiName are only the asking AI's own.",
       kForm},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"note":"hi")"), "a question has only the fields of the Approve card.",
       kForm},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"collectionId":"gone")"),
       "the question names no collection that exists.", kAsk},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"collectionName":"journal")"),
       "the question's collection name is not the collection's name.", kAsk},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"entryId":"nope")"),
       "the question's entry is not in that collection.", kAsk},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"entryId":"e2","target":"e2")"),
       "the question names an entry that is not itself set to Ask me first.", kAsk},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"entryId":"e1")"),
       "the question's target must be the entry it names, else its collection.", kAsk},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"target":"open","collectionId":"open","collectionName":"Open")"),
       "the question is about something that is not set to Ask me first.", kAsk},
      {&kTwk, "Privacy/asks/q", item_question(R"(,"target":"e1")"),
       "the question's target must be the entry it names, else its collection.", kAsk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto r = file(*c.caller, c.key, c.json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, fmt::format("Settings document \"{}\": {}", c.key, c.reason));
    EXPECT_EQ(r.error().fix, c.fix);
    // The refusal must be a plain one: it carries neither an approval nor a permission request of
    // its own.
    EXPECT_FALSE(r.error().approval);
    EXPECT_FALSE(r.error().permission);
  }
  // A paired AI names itself by its key and its paired name.
  auto doc = json::from_text<json::Value>(
      R"({"version":1,"program":"Claude","actorKind":"mcp","target":"c1","collectionId":"c1",)"
      R"("collectionName":"Journal","aiKey":"paired:0123456789ab","aiName":"Claude Desktop"})");
  ASSERT_TRUE(doc);
  // Runs the check alone, inside a read, so nothing is stored; `false` says that no setting exists
  // under the key yet.
  auto own =
      engine().read([&](Connection& c) { return check_question_write(c, paired, "Privacy/asks/p", false, &*doc); });
  EXPECT_TRUE(own) << own.error().text();
  // Same program and kind, but not paired. Its key is not "paired:0123456789ab", so the document
  // that was fine for the paired AI is refused at aiKey.
  auto other = engine().read([&](Connection& c) {
    return check_question_write(c, Actor::make(ActorKind::Mcp, "Claude", "dev-1"), "Privacy/asks/p", false, &*doc);
  });
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message,
            "Settings document \"Privacy/asks/p\": aiKey and aiName are only the asking AI's own.");
}

TEST_F(ApprovalQuestions, HiddenOrTrashedItemsCannotBeAskedAbout) {
  EntryRow hidden_entry = case_test::entry_row("e3", "c1", "Hidden");
  // The entry is set to Ask and named with the right target, so the hidden flag is the only thing
  // left to refuse it.
  hidden_entry.ai = AiAccess::Ask;
  hidden_entry.hidden = true;
  seed_entry(hidden_entry);
  auto hidden = file(kTwk, "Privacy/asks/q", item_question(R"(,"entryId":"e3","target":"e3")"));
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message,
            "Settings document \"Privacy/asks/q\": the question is about something that is not set to Ask me first.");
  // Setting deleted_at puts the collection in the Trash. The question built by item_question("")
  // is accepted while c1 is live, and afterwards gets the reason of a collection that does not
  // exist.
  exec("UPDATE collection SET deleted_at = 5 WHERE id = 'c1'");
  auto trashed = file(kTwk, "Privacy/asks/q", item_question(""));
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error().message,
            "Settings document \"Privacy/asks/q\": the question names no collection that exists.");
}

TEST_F(ApprovalQuestions, PermissionQuestionsNameWhatThePersonSetToAskFirst) {
  struct Case {
    std::string json;
    std::string_view reason;  // empty: filed
  };
  // 301 characters of two bytes each: the limit counts characters, not bytes.
  std::string long_line;
  for (int i = 0; i < 301; ++i) long_line += "é";
  // substr(2) drops one "é", which leaves 300 characters in 600 bytes and must be filed; the full
  // 301 must not. The handwritten documents stop at the field under test, since the checks after
  // it are not reached. "undo" is a group log_entry may not name: it is neither the tool's own
  // group nor one of the touched groups.
  const Case cases[] = {
      {permission_question(long_line.substr(2)), ""},
      {permission_question(long_line), "the question's line is too long."},
      {permission_question("x", R"(,"extra":1)"), "a question has only the fields of the prompt."},
      {R"({"kind":"permission","program":"Twk","actorKind":"twk","aiKey":"twk"})",
       "a question must name the program that asks, by a plain name."},
      {R"({"kind":"permission","program":"twk","actorKind":"ai","aiKey":"twk"})",
       "a question must name the kind of program that asks."},
      {R"({"kind":"permission","program":"twk","actorKind":"twk"})", "a question must name the AI that asks."},
      {R"({"kind":"permission","program":"twk","actorKind":"twk","aiKey":"twk","aiName":"twk"})",
       "aiName is only the paired AI's own name."},
      {R"({"kind":"permission","program":"twk","actorKind":"twk","aiKey":"twk","tool":"fly"})",
       "a question must name a tool."},
      {R"({"kind":"permission","program":"twk","actorKind":"twk","aiKey":"twk","tool":"log_entry",)"
       R"("toolLabel":"Add","group":"entries","groupLabel":"Add and change entries"})",
       "the tool's label and group must be the engine's."},
      {R"({"kind":"permission","program":"twk","actorKind":"twk","aiKey":"twk","tool":"read",)"
       R"("toolLabel":"Read an entry or a collection","group":"read","groupLabel":"Read my data",)"
       R"("permissionKind":"group","permissionId":"always_read"})",
       "the question must name the tool, its own group, or a group the change touches."},
      {permission_question("x", "", "group", "undo", "group:undo"),
       "the question must name the tool, its own group, or a group the change touches."},
      {permission_question("x", "", "group", "entries", "entries"), "the question's target must be \"group:entries\"."},
      // A write tool may name a group its change touches (always_read and automations ask first by
      // default; always_read was turned to Allow above).
      {permission_question("x", "", "group", "always_read", "group:always_read"),
       "the person did not set this to Ask first."},
      {permission_question("x", "", "group", "automations", "group:automations"), ""},
      {permission_question("x", "", "tool", "log_entry", "tool:log_entry"), ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    // A fresh key for each case. With a shared key, the first question filed would make the later
    // ones fail as changes to an existing question.
    const std::string key = fmt::format("Privacy/asks/p{}", n++);
    auto r = file(kTwk, key, c.json);
    if (c.reason.empty()) {
      EXPECT_TRUE(r) << r.error().text();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, fmt::format("Settings document \"{}\": {}", key, c.reason));
    EXPECT_EQ(r.error().fix, kQuestionAskFix);
  }
  // Only an Ask first choice can be asked about.
  exec(R"(UPDATE setting SET json = '{"version":1,"ai":{"permissions":{"groups":{"entries":"never"}}}}' )"
       R"(WHERE key = 'security')");
  // The default question is valid while "entries" is on ask; under "never" the same text is
  // refused, so a question cannot be used to reopen what the person ruled out.
  auto never = file(kTwk, "Privacy/asks/n", permission_question("x"));
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().message, "Settings document \"Privacy/asks/n\": the person did not set this to Ask first.");
}

TEST(ProgramNameForQuestions, RefusesWildcardsReservedWordsAndUntrimmedText) {
  struct Case {
    std::string text;
    bool plain;
  };
  // 100 and 101 letters mark the length limit in bytes. "every*" falls on the asterisk and not on
  // a reserved word, "c\xc2\x85" ends in the control character U+0085, and "Everyone else" shows
  // that a reserved word counts only when it is the whole name.
  const Case cases[] = {
      {"claude-desktop", true},
      {"", false},
      {" claude", false},
      {std::string(100, 'a'), true},
      {std::string(101, 'a'), false},
      {"All", false},
      {"YOU", false},
      {"every*", false},
      {"50%", false},
      {"why?", false},
      {"tab\there", false},
      {"c\xc2\x85", false},
      {"Everyone else", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_program_name_for_questions(c.text), c.plain) << c.text;
}

TEST_F(ApprovalQuestions, TwoQuestionsAreFiledInReadOnlyModeButNothingElse) {
  // Unlike the other tests here, this one installs the privacy write services, because its subject
  // is how they treat the mode.
  engine().set_write_services(make_privacy_write_services());
  // Entries are Allow here, so only the mode can refuse the entry below.
  exec(R"(UPDATE setting SET json = '{"version":1}' WHERE key = 'security')");
  // Works on a copy, so the shared kTwk keeps its own mode for the other tests.
  Actor read_only = kTwk;
  read_only.mode = schema::AiMode::ReadOnly;
  const std::string q1 = fmt::format(R"({{"op":"setSetting","key":"Privacy/asks/q1","json":{}}})", item_question(""));
  const std::string q2 = fmt::format(R"({{"op":"setSetting","key":"Privacy/asks/q2","json":{}}})", item_question(""));
  // Both questions go in one batch: the exception for questions must hold for a batch of several,
  // not just for a single command.
  auto filed = apply_as(read_only, {q1, q2});
  ASSERT_TRUE(filed) << filed.error().text();
  EXPECT_EQ(count("setting WHERE key LIKE 'Privacy/asks/%'"), 2);

  // Taken after the questions were filed, so the later comparison covers only the refused entry,
  // which must add no line to the log.
  const int64_t lines = count("log");
  // Goes to the "open" collection, which is not Ask me first, so the collection's access choice is
  // not what stops it.
  auto more = apply_as(read_only, {R"({"op":"createEntry","id":"e9","collectionId":"open","title":"x"})"});
  ASSERT_FALSE(more);
  EXPECT_EQ(more.error().message, "twk runs in Read only mode, so it cannot change anything.");
  EXPECT_EQ(count("log"), lines);
  // The error alone would not prove that nothing was stored, so the entry is looked up as well.
  EXPECT_FALSE(entry("e9"));
}

}  // namespace
}  // namespace tw::core
