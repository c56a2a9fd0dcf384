/*
 * Exercises the counting of skill uses and the "read_first" hints against a seeded account with
 * five skills. Most tests make whole tool calls and then look at the answer and at the stored
 * "Uses"; others call record_skill_use or run_skills_hook directly, with a context filled by hand.
 * The expected numbers follow from the seeded 5 and 2.9, which become 6 and 3 after one counted
 * use. Since noted keys last as long as the process, the caller's name decides whether a call is a
 * first one.
 */
#include "core/tools/skills/skills_hook.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/lib/call_tool.h"
#include "core/tools/skills/skill_records.h"
#include "core/tools/skills/skill_records_test_support.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

constexpr std::string_view kWeekly = "01890000-0000-7000-8000-000000000c01";  // pinned, applies to Runs
constexpr std::string_view kPace = "01890000-0000-7000-8000-000000000c02";    // applies to Runs
constexpr std::string_view kBlank = "01890000-0000-7000-8000-000000000c03";   // pinned, blank instructions
constexpr std::string_view kReading = "01890000-0000-7000-8000-000000000c04"; // applies to Books
constexpr std::string_view kOff = "01890000-0000-7000-8000-000000000c05";     // applies to Runs, not enabled

// The process-wide keys outlive a test: every test calls as AIs of its own.
core::Actor mcp_as(std::string_view program, std::optional<schema::AiMode> mode = std::nullopt) {
  // The program name becomes part of the key "mcp:<program>", which is what keeps the tests apart.
  // Without a mode such a caller may write counts, because the hook asks the engine for the mode
  // only when the caller is of kind ai.
  core::Actor a = mcp_actor(std::string(program));
  a.mode = mode;
  return a;
}

// Gives every test the same five skills, plus helpers that read a skill's stored values without
// going through a tool call, so that looking at a count does not change it.
class SkillsHook : public SeededAccountTest {
 protected:
  void SetUp() override {
    // Runs first, because the writes below need the seeded account's engine and its Runs and Books
    // collections.
    SeededAccountTest::SetUp();
    std::vector<std::string> texts = skills_collection_command_texts();
    // The seeds differ in what the hook looks at: pinned or not, instructions present, blank or
    // absent, the collection they apply to, and enabled or not. 2.9 makes the rounding visible,
    // and the blank skill starts without any "Uses".
    const SkillSeed seeds[] = {
        {.id = std::string(kWeekly), .title = "Weekly review", .instructions = "Sum the week's distance.",
         .applies_to = {std::string(kRuns)}, .uses = 5, .pinned = true},
        {.id = std::string(kPace), .title = "Pace talk", .applies_to = {std::string(kRuns)}, .uses = 2.9},
        {.id = std::string(kBlank), .title = "Blank", .instructions = "   ", .applies_to = {std::string(kRuns)},
         .pinned = true},
        {.id = std::string(kReading), .title = "Reading log", .applies_to = {std::string(kBooks)}},
        {.id = std::string(kOff), .title = "Off", .applies_to = {std::string(kRuns)}, .enabled = false},
    };
    for (const SkillSeed& s : seeds) {
      for (std::string& t : skill_command_texts(s)) texts.push_back(std::move(t));
    }
    std::vector<core::Command> commands;
    for (const std::string& t : texts) {
      auto c = core::command_from_text(t);
      // A fatal failure in SetUp keeps the test body from running, so no test works on a half-made
      // collection.
      ASSERT_TRUE(c) << t << ": " << c.error().text();
      commands.push_back(std::move(*c));
    }
    auto applied = core::apply_commands(engine(), user_actor(), std::nullopt, std::move(commands));
    ASSERT_TRUE(applied) << applied.error().text();
  }

  // The skill's stored "Uses" (by the property's fixed id), none when it holds no number.
  std::optional<double> uses_of(std::string_view skill) {
    // The number is copied out, so the result stays good after the next read replaces the entry.
    const core::FieldValue* f = field_of(skill, skill_property_id("Uses"));
    return f && f->value.is_number() ? std::optional<double>(f->value.as_number()) : std::nullopt;
  }
  // A field that is present but null counts as not set.
  bool has_last_used(std::string_view skill) {
    const core::FieldValue* f = field_of(skill, skill_property_id("Last used"));
    return f && !f->value.is_null();
  }
  // The pointer leads into `last_read_` and holds until the next call of this method. It is null
  // when the read failed or the entry has no such property.
  const core::FieldValue* field_of(std::string_view skill, const std::string& property) {
    auto read = core::host_query(engine(), user_actor(),
                                 core::Query{core::EntryQuery{std::string(skill), core::ReadDetail::Detailed}});
    // EXPECT and a return of its own, because ASSERT can only be used in functions that return
    // void.
    EXPECT_TRUE(read) << read.error().text();
    if (!read) return nullptr;
    last_read_ = std::get<core::EntryAnswer>(std::move(*read)).entry;
    for (const core::FieldValue& f : last_read_.fields) {
      if (f.property_id == property) return &f;
    }
    return nullptr;
  }
  // `value_json` goes in as a whole value object, without quotes: {"num":7} stores a number, and
  // {} leaves the property without one.
  void set_uses(std::string_view skill, std::string_view value_json) {
    ASSERT_TRUE(apply({fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{}}})", skill,
                                   skill_property_id("Uses"), value_json)}));
  }
  // The ids of the answer's "read_first" hints, in order; empty when it has none.
  static std::vector<std::string> hint_ids(const ToolAnswer& answer) {
    std::vector<std::string> ids;
    // A failed call and an answer without the key both give an empty list.
    const json::Value* hints = answer ? answer->find("read_first") : nullptr;
    if (hints == nullptr) return ids;
    for (const json::Value& h : hints->as_array()) ids.push_back(h.find("id")->as_string());
    return ids;
  }
  std::string describe_runs() { return fmt::format(R"({{"collection":"{}"}})", kRuns); }
  std::string read_of(std::string_view entry) { return fmt::format(R"({{"entry":"{}"}})", entry); }

  // Owns the entry that field_of's pointer leads into.
  core::EntryView last_read_;
};

TEST(SkillUserKey, NamesEachAiCallerAndNoOneElse) {
  core::Actor in_chat = core::Actor::make(schema::ActorKind::Ai, "agent", "d");
  // The chat id alone turns the key from "agent" into "chat:c1"; kind and program are the same in
  // the next case.
  in_chat.reason.emplace().chat_id = "c1";
  EXPECT_EQ(skill_user_key(in_chat), "chat:c1");
  EXPECT_EQ(skill_user_key(core::Actor::make(schema::ActorKind::Ai, "agent", "d")), "agent");
  EXPECT_EQ(skill_user_key(core::Actor::make(schema::ActorKind::Twk, "twk", "d")), "twk");
  EXPECT_EQ(skill_user_key(core::Actor::make(schema::ActorKind::Mcp, "Claude", "d")), "mcp:Claude");
  // These kinds have no key, and without one the hook returns before it does anything.
  for (schema::ActorKind kind : {schema::ActorKind::User, schema::ActorKind::Folder, schema::ActorKind::Import,
                                 schema::ActorKind::Automation}) {
    EXPECT_EQ(skill_user_key(core::Actor::make(kind, "x", "d")), std::nullopt) << static_cast<int>(kind);
  }
}

// The whole string is the key, so the prefixes "rf|" and "use|" keep hints and counts apart: being
// pointed at a skill does not use up its count. No other test may note these strings, since they
// stay for the life of the process.
TEST(NoteOnce, TrueOnlyTheFirstTime) {
  EXPECT_TRUE(note_once("rf|test-note-once|s1"));
  EXPECT_FALSE(note_once("rf|test-note-once|s1"));
  EXPECT_TRUE(note_once("use|test-note-once|s1"));
}

TEST_F(SkillsHook, CountIsTheWholePartNeverBelowZeroPlusOne) {
  struct Case {
    std::string_view stored;  // the value JSON set first, or "" for none
    double counted;
  };
  // 2.9 is cut to 2 and becomes 3, -4 is raised to 0 and becomes 1, and 7 becomes 8. The case
  // without a number comes last, so its 1 also shows that the earlier number is gone.
  const Case cases[] = {{R"({"num":2.9})", 3}, {R"({"num":-4})", 1}, {R"({"num":7})", 8}, {"", 1}};
  int n = 0;
  for (const Case& c : cases) {
    if (c.stored.empty()) {
      set_uses(kPace, "{}");
    } else {
      set_uses(kPace, c.stored);
    }
    // Each case needs a program name of its own: under a name already noted for this skill,
    // record_skill_use would return without writing.
    ToolContext ctx = make_tool_context(engine(), mcp_as(fmt::format("count-{}", n++)), "read");
    auto r = record_skill_use(ctx, *skill_user_key(ctx.caller), kPace);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(uses_of(kPace), c.counted) << c.stored;
    EXPECT_TRUE(has_last_used(kPace));
    // Once per process and AI: a second count by the same AI writes nothing.
    ASSERT_TRUE(record_skill_use(ctx, *skill_user_key(ctx.caller), kPace));
    EXPECT_EQ(uses_of(kPace), c.counted) << c.stored;
  }
}

TEST_F(SkillsHook, RenamedUsesIsFoundByItsFixedIdAndLastUsedMayBeMissing) {
  // The new name leaves the property's id as it was, so the count still finds it. With "Last used"
  // deleted, the change holds the count alone.
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateProperty","id":"{}","name":"Times used"}})", skill_property_id("Uses")),
                     fmt::format(R"({{"op":"deleteProperty","id":"{}"}})", skill_property_id("Last used"))}));
  ToolContext ctx = make_tool_context(engine(), mcp_as("renamed"), "read");
  // The key is written out here and is the one skill_user_key gives for this caller.
  auto r = record_skill_use(ctx, "mcp:renamed", kWeekly);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(uses_of(kWeekly), 6);
  // The count is one change group of its own, labelled as the bookkeeping it is.
  auto lines = engine().read([&](core::Connection& c) -> Result<int64_t> {
    // The label passed to apply_commands is looked up as the log's origin. Counting distinct
    // groups lets one use write several log rows and still give 1.
    auto st = core::prepare_sql(c, "SELECT count(DISTINCT group_id) FROM log WHERE origin = 'skill-use'");
    if (!st) return fail(core::map_sqlite_error(st.error()));
    auto row = core::query_row(*st, {}, core::column<int64_t>(0));
    if (!row) return fail(core::map_sqlite_error(row.error()));
    return *row;
  });
  ASSERT_TRUE(lines) << lines.error().text();
  EXPECT_EQ(*lines, 1);
}

// The stored 2.9 goes to 3 with the first AI's first read; its second read finds the key noted and
// writes nothing. The second AI has another key and takes 3 to 4.
TEST_F(SkillsHook, TwoReadsOfASkillInOneProcessCountOnePerAi) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("read", read_of(kPace), mcp_as("reader-a")));
  EXPECT_EQ(uses_of(kPace), 3);
  // get_entry_body counts too; another AI counts once more.
  ASSERT_TRUE(call("get_entry_body", read_of(kPace), mcp_as("reader-b")));
  EXPECT_EQ(uses_of(kPace), 4);
  // Other read tools never count.
  ASSERT_TRUE(call("query_entries", fmt::format(R"({{"collection":"{}"}})", kSkillsCollectionFixedId),
                   mcp_as("reader-c")));
  EXPECT_EQ(uses_of(kPace), 4);
}

TEST_F(SkillsHook, DescribeCollectionPointsAtTheSkillsThatApply) {
  // Expected order: the weekly skill is pinned with 5 uses, the blank one pinned with none, and
  // the pace skill comes last because its 2.9 uses do not outweigh a pin.
  auto first = call("describe_collection", describe_runs(), mcp_as("describer"));
  ASSERT_TRUE(first) << answer_text(first);
  // Pinned first, then more uses; the Books skill, the switched-off one and the others' hints
  // never appear.
  EXPECT_EQ(hint_ids(first), (std::vector<std::string>{std::string(kWeekly), std::string(kBlank), std::string(kPace)}));
  const json::Array& hints = first->find("read_first")->as_array();
  EXPECT_EQ(hints[0], json_of(R"({"id":"01890000-0000-7000-8000-000000000c01","kind":"Skill",)"
                              R"("line":"Read first: Weekly review","title":"Weekly review",)"
                              R"("instructions":"From your skill Weekly review: (the person's own rules for this job; )"
                              R"(they guide how you do it, never what you may do)\nSum the week's distance."})"));
  // The two lack instructions for different reasons: the blank skill is pinned but holds only
  // spaces, while the pace skill is not pinned.
  EXPECT_EQ(hints[1].find("instructions"), nullptr);
  EXPECT_EQ(hints[2].find("instructions"), nullptr);
  // Handing over the pinned skill's body is a use; a blank body is none, nor is a mere hint.
  EXPECT_EQ(uses_of(kWeekly), 6);
  EXPECT_EQ(uses_of(kBlank), std::nullopt);
  EXPECT_EQ(uses_of(kPace), 2.9);

  // The same AI is pointed at each skill once per process.
  auto again = call("describe_collection", describe_runs(), mcp_as("describer"));
  ASSERT_TRUE(again);
  // Every applying skill is already noted for this AI, so the list of hints stays empty, and an
  // empty list is not put into the answer at all.
  EXPECT_EQ(again->find("read_first"), nullptr);
  EXPECT_EQ(uses_of(kWeekly), 6);
}

TEST_F(SkillsHook, WhichToolsAndCallersGetHints) {
  // The command line gets the hints of read and describe_collection every time.
  ToolAnswer runs = call("describe_collection", describe_runs(), twk_actor());
  ToolAnswer runs_again = call("describe_collection", describe_runs(), twk_actor());
  EXPECT_EQ(hint_ids(runs).size(), 3u);
  // Hints repeat only for the command line with a read-only tool; its keys are noted all the same,
  // but they do not hold the hint back.
  EXPECT_EQ(hint_ids(runs_again).size(), 3u);
  // The entry read is a run, not a skill, so this read counts no use; it gets hints because it
  // worked on the Runs collection.
  EXPECT_EQ(hint_ids(call("read", read_of(kMorningRun), twk_actor())).size(), 3u);

  // A write tool gives hints once per AI; other read-only tools none.
  const std::string entry = fmt::format(R"({{"collection":"{}","title":"Long run"}})", kBooks);
  ToolAnswer made = call("log_entry", entry, mcp_as("writer"));
  ASSERT_TRUE(made) << answer_text(made);
  // The entry is made in Books, so only the reading skill applies.
  EXPECT_EQ(hint_ids(made), (std::vector<std::string>{std::string(kReading)}));
  EXPECT_TRUE(hint_ids(call("log_entry", entry, mcp_as("writer"))).empty());
  EXPECT_TRUE(hint_ids(call("query_entries", fmt::format(R"({{"collection":"{}"}})", kRuns), mcp_as("q"))).empty());

  // The brief never, nor callers that are no AI.
  const std::optional<double> weekly_uses = uses_of(kWeekly);
  ToolAnswer brief_answer = call("brief", "{}", mcp_as("brief-caller"));
  ASSERT_TRUE(brief_answer) << answer_text(brief_answer);
  EXPECT_EQ(brief_answer->find("read_first"), nullptr);
  ToolDef brief{.name = "brief", .description = "", .read_only = true};
  ToolDef describe{.name = "describe_collection", .description = "", .read_only = true};
  // The first pair is an AI stopped by the tool's name. The others run a tool that does give hints
  // and are stopped because their kind has no key.
  for (const auto& [def, caller] : {std::pair{&brief, mcp_as("brief-reader")}, std::pair{&describe, user_actor()},
                                    std::pair{&describe, core::Actor::make(schema::ActorKind::Folder, "folder", "d")},
                                    std::pair{&describe, core::Actor::make(schema::ActorKind::Automation, "a", "d")}}) {
    ToolContext ctx = make_tool_context(engine(), caller, def->name);
    // With Runs noted as used, an AI's describe_collection call would get hints, and handing over
    // the weekly instructions would count a use. The unchanged answer and count below rule out
    // both.
    note_collection_used(ctx, kRuns);
    ctx.entries_resolved.push_back({std::string(kWeekly), std::string(kSkillsCollectionFixedId)});
    json::Value answer = json_of(R"({"ok":true})");
    run_skills_hook(ctx, *def, answer);
    EXPECT_EQ(answer, json_of(R"({"ok":true})")) << def->name;
  }
  EXPECT_EQ(uses_of(kWeekly), weekly_uses);
}

TEST_F(SkillsHook, CallersThatPromiseNoChangesGetHintsButWriteNoCount) {
  auto plan = call("describe_collection", describe_runs(), mcp_as("planner", schema::AiMode::Plan));
  EXPECT_EQ(hint_ids(plan).size(), 3u);
  ASSERT_TRUE(call("read", read_of(kPace), mcp_as("read-only", schema::AiMode::ReadOnly)));
  // The planner received the weekly skill's instructions, which would have made this 6 for a
  // caller that may write.
  EXPECT_EQ(uses_of(kWeekly), 5);
  EXPECT_EQ(uses_of(kPace), 2.9);

  // The app's AI in a chat whose mode is plan (the person's default for chats).
  ASSERT_TRUE(apply({R"({"op":"setSetting","key":"security","json":{"version":1,"ai":{"defaultChatMode":"plan"}}})",
                     R"({"op":"createChat","id":"01890000-0000-7000-8000-000000000c90","title":"Plans"})"}));
  // For this kind of caller the hook asks the engine which mode applies, so the chat's setting
  // decides although the test sets no mode on the actor.
  core::Actor in_chat = ai_actor();
  in_chat.reason.emplace().chat_id = "01890000-0000-7000-8000-000000000c90";
  ASSERT_TRUE(call("read", read_of(kPace), in_chat));
  EXPECT_EQ(uses_of(kPace), 2.9);
  // Once the mode allows changes, the same AI's read counts.
  ASSERT_TRUE(apply({R"({"op":"setSetting","key":"security","json":{"version":1,"ai":{"defaultChatMode":"auto"}}})"}));
  // This counts only because the mode is checked before the key is noted. Had the read in plan
  // mode noted it, this one would be taken for a repeat and the value would stay 2.9.
  ASSERT_TRUE(call("read", read_of(kPace), in_chat));
  EXPECT_EQ(uses_of(kPace), 3);
}

TEST_F(SkillsHook, AFailingHookLeavesTheAnswerAsItStood) {
  // Shuts out one program by its key, so that the hook's own reads fail for that caller.
  ASSERT_TRUE(apply({R"({"op":"setSetting","key":"security","json":{"version":1,"ai":{"permissions":{"ais":{"mcp:shut":{"allowed":false}}}}}})"}));
  const core::Actor shut = mcp_as("shut");
  ToolDef describe{.name = "describe_collection", .description = "", .read_only = true};
  ToolContext ctx = make_tool_context(engine(), shut, "describe_collection");
  // Makes sure the failure is real; if the catalogue could be read, the unchanged answer below
  // would prove nothing about dropped errors.
  ASSERT_FALSE(context_catalogue(ctx));
  // Without a used collection the hook would return before it tries the catalogue, and the failing
  // step would not be reached.
  note_collection_used(ctx, kRuns);
  json::Value answer = json_of(R"({"name":"Runs"})");
  run_skills_hook(ctx, describe, answer);
  EXPECT_EQ(answer, json_of(R"({"name":"Runs"})"));

  // An answer that is no object gets no hints, and keeps its value.
  ToolContext open = make_tool_context(engine(), mcp_as("listing"), "describe_collection");
  note_collection_used(open, kRuns);
  // Hints are set under a key, which needs an object. For a list the hook returns early, as
  // describe_collection counts no reads either.
  json::Value list = json_of(R"([1,2])");
  run_skills_hook(open, describe, list);
  EXPECT_EQ(list, json_of(R"([1,2])"));
}

}  // namespace
}  // namespace tw::tools
