/*
 * Drives the approval wait on a fake clock against a seeded account, and checks the wait length
 * and the filed record as plain functions. The fixture makes two collections that need the
 * person's OK, and its helper reads one of them as a given actor. Counts of runs and sleeps, the
 * printed text and the stored asks then show what the loop did. Grants and stops are played from
 * the sleep callback, so they land between two runs.
 */
#include "core/tools/approval/approval_wait.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/platform/environment.h"
#include "core/tools/lib/call_tool.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/testing/fake_wait_hooks.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using test_support::json_of;
using test_support::twk_actor;

TEST(ApprovalWaitSecs, ReadsTheVariableOnEveryCall) {
  // The two long numbers lie on either side of the limit: 18446744073709551615 is the largest
  // 64-bit value and is kept, while the row of nines overflows and gives the default.
  const std::pair<std::optional<std::string>, uint64_t> cases[] = {
      {std::nullopt, 120}, {"", 120}, {"abc", 120}, {"-5", 120}, {" 30 ", 30}, {"+30", 30},
      {"0", 0},           {"99999999999999999999", 120}, {"18446744073709551615", 18446744073709551615ull},
  };
  for (const auto& [value, want] : cases) {
    // The variable changes on each pass, so a reading kept from an earlier call would fail the
    // next case.
    platform::ScopedEnvVar env("TW_APPROVAL_WAIT_SECS", value);
    EXPECT_EQ(approval_wait_secs(), want) << value.value_or("<unset>");
  }
}

TEST(ApprovalAskRecord, PermissionAskNamesTheToolAndGroup) {
  ApprovalAsk ask;
  ask.program = "claude";
  ask.actor_kind = schema::ActorKind::Mcp;
  // The permission form builds its target from kind and id, so this text must not appear in the
  // record.
  ask.target = "ignored";
  ask.tool = "delete_collection";
  ask.permission_kind = "tool";
  ask.permission_id = "delete_collection";
  // Longer than the limit on "what": 500 characters go in and 300 are expected back.
  ask.summary = std::string(500, 'x');
  json::Value r = approval_ask_record(ask, 77);
  // Members come out in alphabetical order, not in the order they are set, so the expected text is
  // sorted by name.
  EXPECT_EQ(json::to_text(r),
            R"({"actorKind":"mcp","aiKey":"mcp:claude","at":77,"group":"trash_collections",)"
            R"("groupLabel":"Move collections to the Trash","kind":"permission","permissionId":"delete_collection",)"
            R"("permissionKind":"tool","program":"claude","target":"tool:delete_collection","tool":"delete_collection",)"
            R"("toolLabel":"Move a collection to the Trash","version":1,"what":")" +
                std::string(300, 'x') + R"("})");
  // The other side of each choice: an unknown tool blanks the tool and group members, the ask's
  // own key replaces the derived one, a missing summary gives an empty "what", and the time -4
  // becomes 0.
  ask.tool = "no_such_tool";
  ask.summary.reset();
  ask.ai_key = "paired:abc";
  ask.ai_name = "Ada";
  EXPECT_EQ(json::to_text(approval_ask_record(ask, -4)),
            R"({"actorKind":"mcp","aiKey":"paired:abc","aiName":"Ada","at":0,"group":"","groupLabel":"",)"
            R"("kind":"permission","permissionId":"delete_collection","permissionKind":"tool","program":"claude",)"
            R"("target":"tool:delete_collection","tool":"","toolLabel":"","version":1,"what":""})");
}

TEST(ApprovalAskRecord, ReadAskKeepsAiNamesOnlyTogether) {
  ApprovalAsk ask;
  ask.program = "twk";
  ask.actor_kind = schema::ActorKind::Twk;
  ask.target = "c1";
  ask.collection_id = "c1";
  ask.collection_name = "Journal";
  // A key without a name, so neither may appear in the first record; adding the name below brings
  // in both.
  ask.ai_key = "twk";
  EXPECT_EQ(json::to_text(approval_ask_record(ask, 5)),
            R"({"actorKind":"twk","at":5,"collectionId":"c1","collectionName":"Journal","program":"twk",)"
            R"("target":"c1","version":1})");
  ask.ai_name = "twk";
  ask.entry_id = "e1";
  EXPECT_EQ(json::to_text(approval_ask_record(ask, 5)),
            R"({"actorKind":"twk","aiKey":"twk","aiName":"twk","at":5,"collectionId":"c1","collectionName":"Journal",)"
            R"("entryId":"e1","program":"twk","target":"c1","version":1})");
}

// Fixed ids let the tests read a collection, or grant access to it, without looking it up first.
constexpr std::string_view kJournal = "01890000-0000-7000-8000-00000000a001";
constexpr std::string_view kDiary = "01890000-0000-7000-8000-00000000a002";

// A fake clock that moves only when the wait sleeps; the sleep can also act as the person.
class ApprovalWait : public test_support::SeededAccountTest {
 protected:
  void SetUp() override {
    SeededAccountTest::SetUp();
    // The doubled braces are fmt's escape for single ones. Creating both collections with
    // "ai":"ask" is what makes a read by twk come back refused with an ask.
    ASSERT_TRUE(apply({fmt::format(R"({{"op":"createCollection","id":"{}","name":"Journal","ai":"ask"}})", kJournal),
                       fmt::format(R"({{"op":"createCollection","id":"{}","name":"Diary","ai":"ask"}})", kDiary)}));
  }

  // One run reads a collection the way a read tool would.
  ToolAnswer read_collection(std::string_view id, const core::Actor& as) {
    ++runs_;
    // The rows read are dropped. What counts is whether the engine lets this actor read, and its
    // error is passed on whole because the wait needs the ask inside it.
    auto q = core::host_query(engine(), as, core::Query{core::EntriesQuery{.collection = std::string(id)}});
    if (!q) return fail(std::move(q.error()));
    return json::Value(json::Object{{"ok", true}});
  }

  std::vector<std::string> filed_asks() {
    std::vector<std::string> keys;
    // Read as user_actor rather than as the caller under test, so the check does not depend on
    // what that caller may see.
    auto snap = core::host_snapshot(engine(), test_support::user_actor());
    EXPECT_TRUE(snap);
    for (const auto& s : snap->settings) {
      if (s.key.starts_with("Privacy/asks/")) keys.push_back(s.key);
    }
    return keys;
  }

  // The references below are other names for members of this object, so it has to be declared
  // before them. Setting hooks_ or on_sleep_ changes the fake itself.
  test_support::FakeWait wait_;
  ApprovalWaitHooks& hooks_ = wait_.hooks;
  int& sleeps_ = wait_.sleeps;
  int runs_ = 0;
  std::string& printed_ = wait_.printed;
  std::function<void()>& on_sleep_ = wait_.on_sleep;
};

// At 1 s polls a 2 s wait runs the call at 0, 1 and 2 s, which makes three runs and two sleeps.
// The target stays the same, so there is one ask and one printed line.
TEST_F(ApprovalWait, TimesOutAfterFilingTheAskOnce) {
  ToolAnswer r = wait_for_approval_of([&] { return read_collection(kJournal, twk_actor()); }, engine(), twk_actor(), 2,
                                      hooks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  ASSERT_TRUE(r.error().approval);
  EXPECT_EQ(r.error().fix,
            "The Tarnwick app shows an Approve card for twk. Nobody answered in 2 s. Approve it in the app, then run "
            "the call again.");
  EXPECT_EQ(printed_, "twk: waiting for your OK in the Tarnwick app (twk wants to read Journal).\n");
  EXPECT_EQ(sleeps_, 2);
  EXPECT_EQ(runs_, 3);
  auto asks = filed_asks();
  ASSERT_EQ(asks.size(), 1u);
  std::string id = asks[0].substr(std::string_view("Privacy/asks/").size());
  EXPECT_EQ(id.size(), 36u);
  // The version digit of the 36-character form stands at index 14, after eight digits, a dash,
  // four digits and another dash.
  EXPECT_EQ(id[14], '7') << "a version-7 id";
}

TEST_F(ApprovalWait, AGrantDuringTheWaitGivesTheAnswer) {
  on_sleep_ = [&] {
    // The grant arrives in the second sleep, so the first two runs are refused and the third
    // succeeds; the rest of the 120 s is not waited out.
    if (sleeps_ != 2) return;
    auto g = apply({fmt::format(
        R"({{"op":"setSetting","key":"Privacy/approvals","json":{{"version":1,"grants":[{{"target":"{}","kind":"twk","answer":"always"}}]}}}})",
        kJournal)});
    ASSERT_TRUE(g) << g.error().text();
  };
  ToolAnswer r = wait_for_approval_of([&] { return read_collection(kJournal, twk_actor()); }, engine(), twk_actor(), 120,
                                      hooks_);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(runs_, 3);
  // The wait files asks but does not take them away, so the ask is still stored after the grant.
  EXPECT_EQ(filed_asks().size(), 1u);
  EXPECT_EQ(printed_, "twk: waiting for your OK in the Tarnwick app (twk wants to read Journal).\n");
}

TEST_F(ApprovalWait, EachNewTargetIsFiledOnce) {
  // A 3 s wait makes four runs, one for each place here. The index is read before the run counts
  // itself, so the first run sees 0. The last two runs meet targets that are already filed and add
  // neither an ask nor a line.
  const std::string_view order[] = {kJournal, kDiary, kJournal, kDiary};
  ToolAnswer r = wait_for_approval_of(
      [&] { return read_collection(order[std::min(runs_, 3)], twk_actor()); }, engine(), twk_actor(), 3, hooks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(filed_asks().size(), 2u);
  EXPECT_EQ(printed_,
            "twk: waiting for your OK in the Tarnwick app (twk wants to read Journal).\n"
            "twk: waiting for your OK in the Tarnwick app (twk wants to read Diary).\n");
}

TEST_F(ApprovalWait, AToolCallFilesAPermissionAskTheEngineAccepts) {
  // The brief's notes are what every AI always reads: a change asks the person first.
  platform::ScopedEnvVar wait("TW_APPROVAL_WAIT_SECS", "2");
  // No wait length is passed, so it has to come from the variable set above; 2 s shows up as the
  // two sleeps checked at the end.
  ToolAnswer r = call_tool_with_approval("set_setting", engine(), twk_actor(),
                                         json_of(R"({"key":"brief","json":{"version":1,"notes":"Be brief"}})"), &hooks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  ASSERT_TRUE(r.error().approval);
  EXPECT_TRUE(r.error().approval->permission_kind.has_value());
  EXPECT_EQ(r.error().fix,
            "The Tarnwick app shows an Approve card for twk. Nobody answered in 2 s. Approve it in the app, then run "
            "the call again.");
  EXPECT_TRUE(printed_.starts_with("twk: waiting for your OK in the Tarnwick app (twk wants to")) << printed_;
  EXPECT_EQ(std::ranges::count(printed_, '\n'), 1);
  // The setting is written as twk itself, so finding it stored shows that the engine took the
  // permission form from that caller.
  EXPECT_EQ(filed_asks().size(), 1u);
  EXPECT_EQ(sleeps_, 2);
}

TEST_F(ApprovalWait, ReturnsAtOnceWhenNothingIsToWaitFor) {
  // The app's own AI, a wait of 0, and an ask that carries a mode.
  ToolAnswer ai = wait_for_approval_of([&] { return read_collection(kJournal, test_support::ai_actor()); }, engine(),
                                       test_support::ai_actor(), 120, hooks_);
  ASSERT_FALSE(ai);
  EXPECT_EQ(ai.error().code, ErrorCode::NeedsApproval);
  ToolAnswer off = wait_for_approval_of([&] { return read_collection(kJournal, twk_actor()); }, engine(), twk_actor(),
                                        0, hooks_);
  ASSERT_FALSE(off);
  // A refusal that was not waited on comes back untouched, without the text of a wait that ran
  // out.
  EXPECT_EQ(off.error().fix.find("Nobody answered"), std::string::npos);
  ToolAnswer moded = wait_for_approval_of(
      [&]() -> ToolAnswer {
        // This run does not go through read_collection, so it counts itself. With the two reads
        // above that makes the three runs checked below, one for each call.
        ++runs_;
        ApprovalAsk ask;
        ask.target = "call:1";
        // The mode alone turns the wait off here; the code is needsApproval, an ask is present and
        // the wait is 120 s.
        ask.mode = schema::AiMode::Plan;
        return fail(EngineError::make(ErrorCode::NeedsApproval, "m", "f").with_approval(ask));
      },
      engine(), test_support::mcp_actor(), 120, hooks_);
  ASSERT_FALSE(moded);
  EXPECT_EQ(moded.error().fix, "f");
  EXPECT_EQ(runs_, 3);
  EXPECT_EQ(sleeps_, 0);
  EXPECT_TRUE(printed_.empty());
  EXPECT_TRUE(filed_asks().empty());
}

// A caller that stops the wait (the client cancelled the call) gets the refusal as it came, at
// once; the ask stays filed, as after any wait that ends unanswered. Each turn reports progress.
TEST_F(ApprovalWait, AStoppedWaitEndsAtOnceAndLeavesTheAskFiled) {
  bool stop = false;
  std::vector<std::pair<uint64_t, std::string>> turns;
  hooks_.stopped = [&] { return stop; };
  hooks_.progress = [&](uint64_t turn, std::string_view message) { turns.emplace_back(turn, message); };
  // Turns true in the second sleep. The check right after that sleep ends the wait before a third
  // run, which leaves two runs, two sleeps and two progress calls.
  on_sleep_ = [&] { stop = sleeps_ == 2; };
  ToolAnswer r = wait_for_approval_of([&] { return read_collection(kJournal, twk_actor()); }, engine(), twk_actor(), 120,
                                      hooks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  EXPECT_EQ(r.error().fix.find("Nobody answered"), std::string::npos) << r.error().fix;
  EXPECT_EQ(sleeps_, 2);
  EXPECT_EQ(runs_, 2) << "no run after the stop";
  EXPECT_EQ(filed_asks().size(), 1u);
  const std::string message = "Waiting for your OK in the Tarnwick app (twk wants to read Journal).";
  EXPECT_EQ(turns, (std::vector<std::pair<uint64_t, std::string>>{{1, message}, {2, message}}));
}

TEST_F(ApprovalWait, ThePollIntervalIsTheCallers) {
  // Sleeps start at 0, 250, 500 and 750 ms of the 1 s wait. That is four sleeps and five runs, as
  // the first run comes before any sleep.
  hooks_.poll = std::chrono::milliseconds(250);
  ToolAnswer r = wait_for_approval_of([&] { return read_collection(kJournal, twk_actor()); }, engine(), twk_actor(), 1,
                                      hooks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(sleeps_, 4);
  EXPECT_EQ(runs_, 5);
}

// A caller that must hear back sooner (an MCP client without a progress token times out its
// request after 60 s) gets the unanswered needsApproval answer at its bound, with the ask filed.
TEST_F(ApprovalWait, ACallerThatMustHearBackSoonerEndsTheWaitAtItsBound) {
  // Below the 120 s asked for, so the bound decides both the number of 1 s sleeps and the seconds
  // named in the fix.
  hooks_.answer_within = std::chrono::seconds(50);
  ToolAnswer r = wait_for_approval_of([&] { return read_collection(kJournal, twk_actor()); }, engine(), twk_actor(),
                                      120, hooks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NeedsApproval);
  EXPECT_EQ(sleeps_, 50);
  EXPECT_EQ(r.error().fix,
            "The Tarnwick app shows an Approve card for twk. Nobody answered in 50 s. Approve it in the app, then run "
            "the call again.");
  EXPECT_EQ(filed_asks().size(), 1u);
  // A bound beyond the wait changes nothing.
  hooks_.answer_within = std::chrono::seconds(500);
  // The sleep count runs on across waits, so it is cleared for the check below. The clock needs no
  // reset, as each wait measures from its own start.
  sleeps_ = 0;
  ASSERT_FALSE(wait_for_approval_of([&] { return read_collection(kJournal, twk_actor()); }, engine(), twk_actor(), 2,
                                    hooks_));
  EXPECT_EQ(sleeps_, 2);
}

TEST_F(ApprovalWait, AnErrorWithoutAskStillTimesOutNamingThisProgram) {
  // The first run starts the wait with a real ask, and the later ones give needsApproval without
  // any. The loop goes on all the same, and with no ask left to take the program from, the fix
  // says "this program".
  ToolAnswer r = wait_for_approval_of(
      [&]() -> ToolAnswer {
        ++runs_;
        // read_collection counts too, so runs_ is already 2 after the first run and this branch is
        // taken once.
        if (runs_ == 1) return read_collection(kJournal, twk_actor());
        return fail(EngineError::make(ErrorCode::NeedsApproval, "m", "f"));
      },
      engine(), twk_actor(), 1, hooks_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().fix,
            "The Tarnwick app shows an Approve card for this program. Nobody answered in 1 s. Approve it in the app, "
            "then run the call again.");
}

}  // namespace
}  // namespace tw::tools
