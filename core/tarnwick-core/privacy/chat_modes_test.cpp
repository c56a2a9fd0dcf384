/*
 * Tests how the mode of a caller is found and what each mode lets through, with the exact texts of
 * the refusals. The helpers build callers, chats and grants, and the `ChatModes` fixture runs the
 * functions inside engine reads on seeded rows. Grants are put on the current thread just before a
 * check and cleared after it, so each check sees only its own. The ids in `app_ai` and the targets
 * passed to `grant` have to match, since that match is what the approval tests rest on. The last
 * two tests need no database.
 */
#include "core/tarnwick-core/privacy/chat_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core {
namespace {

using case_test::batch_of;
using schema::ActorKind;
using schema::AiMode;

constexpr std::string_view kAddEntry = R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"x"})";
constexpr std::string_view kSetValue = R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{"number":1}})";
// Question settings that are exempt from the modes, unlike the two entry commands above.
constexpr std::string_view kAsk1 = R"({"op":"setSetting","key":"Privacy/asks/q1","json":{"version":1}})";
constexpr std::string_view kAsk2 = R"({"op":"setSetting","key":"Privacy/asks/q2","json":{"version":1}})";

// The app's own AI, with fixed ids: message "m1" is matched by the grant "turn:m1" and tool call
// "t1" by "call:t1". Without a `mode` the caller has none of its own, so the chat's mode decides.
Actor app_ai(std::optional<std::string> chat, std::optional<AiMode> mode = std::nullopt) {
  Actor a = Actor::make(ActorKind::Ai, "tarnwick", "dev-1");
  a.mode = mode;
  Reason r;
  r.chat_id = std::move(chat);
  r.message_id = "m1";
  r.tool_call_id = "t1";
  r.tool = "log_entry";
  return std::move(a).with_reason(std::move(r));
}

// A caller from outside the app, with no reason attached and so neither a chat nor a tool call.
Actor outside(ActorKind kind, AiMode mode) {
  Actor a = Actor::make(kind, kind == ActorKind::Twk ? "twk" : "Claude", "dev-1");
  a.mode = mode;
  return a;
}

// `target` is the scoped key, such as "call:t1", "chat:ask" or "turn:m1". With `yes` false the
// grant stands for a Skip.
ApprovalGrant grant(std::string target, bool yes) {
  return ApprovalGrant{std::move(target), "*", std::nullopt, yes, ActorKind::Ai};
}

class ChatModes : public case_test::CaseTest {
 protected:
  // A `mode` of nullopt stores a chat without one, which is what sends the lookup on to the
  // default.
  void chat_with_mode(std::string id, std::optional<AiMode> mode) {
    ChatRow row;
    row.id = std::move(id);
    row.hlc = "0000000000001-0000-dev-1";
    row.mode = mode;
    seed([&](Connection& c) { ASSERT_TRUE(store_chat_row(c, Side::Main, row)); });
  }
  void default_mode(std::string_view text) {
    // `text` goes into the JSON as it stands, so callers bring their own quotes and can also store
    // a number. The doubled braces are escapes of the format library: `"plan"` ends up as
    // `{"version":1,"ai":{"defaultChatMode":"plan"}}`. Replacing the row lets a loop store one
    // value after another.
    exec(fmt::format(R"(INSERT OR REPLACE INTO setting (key, json, hlc, updated_at) VALUES ('security', )"
                     R"('{{"version":1,"ai":{{"defaultChatMode":{}}}}}', '0000000000001-0000-dev-1', 1))",
                     text));
  }
  Result<void> check(const Actor& caller, std::initializer_list<std::string_view> commands, bool skill_use = false,
                     std::vector<ApprovalGrant> grants = {}) {
    const std::vector<Command> batch = batch_of(commands);
    // The grants have to be in place before the check runs and gone before the next one, or an
    // approval from one case would leak into another.
    set_thread_grants(std::move(grants));
    auto r = engine().read([&](Connection& c) { return check_chat_mode(c, caller, batch, skill_use); });
    clear_thread_grants();
    return r;
  }
  EffectiveChatMode effective(const Actor& caller) {
    auto r = engine().read([&](Connection& c) { return effective_chat_mode(c, caller); });
    // The streamed error text is evaluated only if the expectation fails, so it is not touched on
    // success. After a failure the default is returned and the test goes on.
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(EffectiveChatMode{});
  }
};

// Covers both directions, a stricter chat and a stricter caller. The chat "missing" is never
// stored and must behave like "none". Without a chat id the caller's own mode stands and no chat
// is reported.
TEST_F(ChatModes, TheAppsAiTakesTheStricterOfItsOwnModeAndTheChats) {
  chat_with_mode("auto", AiMode::Auto);
  chat_with_mode("plan", AiMode::Plan);
  chat_with_mode("none", std::nullopt);
  struct Case {
    Actor caller;
    EffectiveChatMode want;
  };
  const Case cases[] = {
      {app_ai("plan", AiMode::AskFirst), {AiMode::Plan, "plan"}},
      {app_ai("auto", AiMode::ReadOnly), {AiMode::ReadOnly, "auto"}},
      {app_ai("none"), {AiMode::Auto, "none"}},
      {app_ai("missing"), {AiMode::Auto, "missing"}},
      {app_ai(std::nullopt, AiMode::Plan), {AiMode::Plan, std::nullopt}},
      // An outside program keeps its own mode; the chat its reason names plays no part.
      {std::move(outside(ActorKind::Mcp, AiMode::AskFirst)).with_reason(app_ai("plan").reason.value()),
       {AiMode::AskFirst, std::nullopt}},
      {Actor::user("dev-1"), {AiMode::Auto, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.program + " " + c.caller.reason.value_or(Reason{}).chat_id.value_or("-"));
    EXPECT_EQ(effective(c.caller), c.want);
  }
}

TEST_F(ChatModes, AChatWithoutAModeTakesTheDefaultFromSecurity) {
  chat_with_mode("none", std::nullopt);
  struct Case {
    std::string_view stored;
    AiMode want;
  };
  // "Read-Only" needs both the lower-casing and the change of "-" to "_". "careful" names no mode
  // and 3 is not a string, so both fall back to auto.
  for (const Case& c : {Case{R"("Read-Only")", AiMode::ReadOnly}, Case{R"("plan")", AiMode::Plan},
                        Case{R"("careful")", AiMode::Auto}, Case{"3", AiMode::Auto}}) {
    SCOPED_TRACE(c.stored);
    default_mode(c.stored);
    EXPECT_EQ(effective(app_ai("none")).mode, c.want);
  }
}

// The first caller names a chat in auto mode, yet its own plan mode still refuses it. The last one
// is the app's AI without a chat, which gets the same wording as the outside programs.
TEST_F(ChatModes, OutsideProgramsAreRefusedByTheirOwnModeWithTheirKindNamed) {
  chat_with_mode("auto", AiMode::Auto);
  constexpr std::string_view kAgain =
      " When the person says yes in your conversation, run the call again with --mode auto (only if the person chose "
      "it).";
  struct Case {
    Actor caller;
    std::string message;
    std::string fix;
  };
  const Case cases[] = {
      {std::move(outside(ActorKind::Mcp, AiMode::Plan)).with_reason(app_ai("auto").reason.value()),
       "mcp runs in Plan mode: nothing changes until the person approves a plan.",
       "Show the person your plan: every change you would make, in order." + std::string(kAgain)},
      {outside(ActorKind::Twk, AiMode::AskFirst),
       "twk runs in Ask first mode: every change needs the person's OK first.",
       "Tell the person exactly what you want to change and ask them." + std::string(kAgain)},
      {outside(ActorKind::Twk, AiMode::ReadOnly), "twk runs in Read only mode, so it cannot change anything.",
       "Answer from what you can read. Tell the person what you would change; they run twk without --mode read-only "
       "to allow changes."},
      {app_ai(std::nullopt, AiMode::Plan), "ai runs in Plan mode: nothing changes until the person approves a plan.",
       "Show the person your plan: every change you would make, in order." + std::string(kAgain)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = check(c.caller, {kAddEntry});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    // The message names the kind of caller, such as "mcp", and not its program name "Claude".
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(r.error().fix, c.fix);
    // Without a chat there is no card to show and no chat mode to link to, so neither an approval
    // nor a permission is attached.
    EXPECT_FALSE(r.error().approval);
    EXPECT_FALSE(r.error().permission);
    EXPECT_FALSE(r.error().command_index);
  }
  EXPECT_TRUE(check(outside(ActorKind::Twk, AiMode::Auto), {kAddEntry}));
}

// Uses read only, the strictest mode, so whatever passes here does so through an exemption and not
// through a grant.
TEST_F(ChatModes, QuestionsAndSkillBookkeepingPassEveryMode) {
  const Actor twk = outside(ActorKind::Twk, AiMode::ReadOnly);
  EXPECT_TRUE(check(twk, {kAsk1, kAsk2}));
  EXPECT_TRUE(check(twk, {R"({"op":"setSetting","key":"Privacy/connected/twk","json":{"version":1}})"}));
  // A single ordinary change beside two questions is enough to lose the exemption.
  EXPECT_FALSE(check(twk, {kAsk1, kAsk2, kSetValue}));
  // The record of another connected AI is not exempt, only the caller's own.
  EXPECT_FALSE(check(twk, {R"({"op":"setSetting","key":"Privacy/connected/mcp-other","json":{"version":1}})"}));
  // An empty batch (an undo) is no filing of questions.
  EXPECT_FALSE(check(twk, {}));
  // The same kind of command is refused above without the flag, so here the flag alone makes the
  // difference.
  EXPECT_TRUE(check(twk, {kSetValue}, /*skill_use=*/true));
}

TEST_F(ChatModes, ReadOnlyAndPlanChatsRefuseWithTheChatsPermission) {
  chat_with_mode("ro", AiMode::ReadOnly);
  chat_with_mode("plan", AiMode::Plan);
  chat_with_mode("auto", AiMode::Auto);
  const PermissionAsk ro_ask{"chat.mode", "The chat's mode", "The gear under the chat box → Mode",
                             "tarnwick://chat/ro/mode"};

  // Read only comes once from the chat and once from the caller's own mode. Both must give the
  // chat wording and a link to the chat the caller works in.
  for (const Actor& caller : {app_ai("ro"), app_ai("auto", AiMode::ReadOnly)}) {
    auto r = check(caller, {kAddEntry});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "This chat is in Read only mode, so the AI cannot change anything.");
    EXPECT_EQ(r.error().fix,
              "Answer from what you can read, and tell the person what you would change. Only the person changes the "
              "mode: the gear under the chat box → Mode.");
    ASSERT_TRUE(r.error().permission);
    const std::string chat = caller.reason->chat_id.value();
    EXPECT_EQ(r.error().permission->link, "tarnwick://chat/" + chat + "/mode");
    if (chat == "ro") {
      EXPECT_EQ(*r.error().permission, ro_ask);
    }
  }

  auto plan = check(app_ai("plan"), {kAddEntry});
  ASSERT_FALSE(plan);
  EXPECT_EQ(plan.error().message, "This chat is in Plan mode: nothing changes until the person runs the plan.");
  EXPECT_EQ(plan.error().fix,
            "Read what you need, then propose the plan (propose_plan) and stop. When the person presses Run the plan, "
            "the changes of that turn go through.");
  EXPECT_EQ(plan.error().permission->link, "tarnwick://chat/plan/mode");
  // The person ran the plan of this turn.
  EXPECT_TRUE(check(app_ai("plan"), {kAddEntry}, false, {grant("turn:m1", true)}));
  // An approval for another turn must not count: the caller's message is "m1".
  EXPECT_FALSE(check(app_ai("plan"), {kAddEntry}, false, {grant("turn:m2", true)}));
}

TEST_F(ChatModes, AskFirstChatsAskPerCallOrChatAndASkipWins) {
  chat_with_mode("ask", AiMode::AskFirst);
  const Actor ai = app_ai("ask");

  // Either scope is enough by itself when nothing has been denied.
  EXPECT_TRUE(check(ai, {kAddEntry}, false, {grant("call:t1", true)}));
  EXPECT_TRUE(check(ai, {kAddEntry}, false, {grant("chat:ask", true)}));
  // One yes and one Skip in both arrangements, so the result cannot depend on which scope was
  // denied.
  for (const auto& grants : {std::vector{grant("call:t1", true), grant("chat:ask", false)},
                             std::vector{grant("call:t1", false), grant("chat:ask", true)}}) {
    auto r = check(ai, {kAddEntry}, false, grants);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, "This chat is in Ask first mode, and the person chose Skip for this change.");
    EXPECT_EQ(r.error().fix, "Leave this change out and go on without it. Do not ask again for the same change.");
  }

  // With no grants at all the answer is a question and not a refusal. Two commands show that the
  // summary lists both operations.
  auto r = check(ai, {kAddEntry, kSetValue});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  EXPECT_EQ(r.error().message, "This chat is in Ask first mode: this change needs the person's OK first.");
  EXPECT_EQ(r.error().fix,
            "The app shows the person a card: Allow · Allow all in this chat · Skip. Wait for the answer; nothing was "
            "changed.");
  ApprovalAsk want;
  want.program = "tarnwick";
  want.actor_kind = ActorKind::Ai;
  // Both the call and the chat could be asked about; the call is expected because it is the
  // narrower scope.
  want.target = "call:t1";
  want.mode = AiMode::AskFirst;
  want.chat_id = "ask";
  want.tool = "log_entry";
  want.summary = "createEntry, setValue";
  want.ai_key = "agent";
  ASSERT_TRUE(r.error().approval);
  EXPECT_EQ(*r.error().approval, want);
  EXPECT_FALSE(r.error().permission);

  // An undo without a tool call: asked about the chat, summed up as "undo".
  Actor no_call = app_ai("ask");
  // An empty id must act like a missing one, otherwise the question would be filed under a bare
  // "call:".
  no_call.reason->tool_call_id = "";
  no_call.reason->tool.reset();
  auto undo = check(no_call, {});
  ASSERT_FALSE(undo);
  EXPECT_EQ(undo.error().approval->target, "chat:ask");
  EXPECT_EQ(undo.error().approval->summary, "undo");
  EXPECT_EQ(undo.error().approval->tool, std::nullopt);
}

TEST(ChangeSummary, NamesEachOperationOnceAndCountsThoseBeyondSix) {
  EXPECT_EQ(change_summary({}), "undo");
  EXPECT_EQ(change_summary(batch_of({kAddEntry, kSetValue, kAddEntry})), "createEntry, setValue");
  // Eight different operations, two over the limit. The repeated command in the check above is
  // dropped before counting.
  const auto eight =
      batch_of({kAddEntry, kSetValue, kAsk1, R"({"op":"deleteEntry","id":"e1"})", R"({"op":"restoreEntry","id":"e1"})",
                R"({"op":"deleteCollection","id":"c1"})", R"({"op":"restoreCollection","id":"c1"})",
                R"({"op":"purge","kind":"entry","id":"e1"})"});
  EXPECT_EQ(change_summary(eight),
            "createEntry, setValue, setSetting, deleteEntry, restoreEntry, deleteCollection, 2 more");
}

// Pins the order of the enum that the comparison depends on, with the stricter mode once as the
// second argument and once as the first.
TEST(ChatModeOrder, TheStricterModeIsTheLaterOne) {
  EXPECT_EQ(stricter_mode(AiMode::Auto, AiMode::ReadOnly), AiMode::ReadOnly);
  EXPECT_EQ(stricter_mode(AiMode::Plan, AiMode::AskFirst), AiMode::Plan);
  EXPECT_EQ(ai_mode_from_setting_text("ASK-FIRST"), AiMode::AskFirst);
  // Spaces are not trimmed, so a leading one makes the word unknown.
  EXPECT_EQ(ai_mode_from_setting_text(" plan"), std::nullopt);
}

}  // namespace
}  // namespace tw::core
