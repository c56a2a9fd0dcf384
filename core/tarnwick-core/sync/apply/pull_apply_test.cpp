// The pull-and-apply transaction on real engines of one account: what it does with nothing
// pulled, its refusals (sync off, halted, a failing step) that write nothing, the problems that
// do not stop it (a bad signature, an unknown device, a refused device-list entry), how far the
// pull cursor moves, and the box's answers that reach it through the pull store.
#include "core/tarnwick-core/sync/apply/pull_apply.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"

namespace tw::core::sync {
namespace {

using tw::testing::FakeBox;

// Pulls dev-a's lines into dev-b's real engine and checks the result through the returned summary,
// the stored sync state and SQL counts over dev-b's folder. The set-up leaves two lines in the
// box, and many tests tamper with copies of them, run the apply step directly and then hand over
// the sound copies. The last tests go through the pull store instead, where the box's positions,
// refusals and page limits decide what reaches the transaction. State set on dev-b lasts for a
// whole test, so loops over cases reset it themselves or depend on the order of their cases.
class PullApplyTest : public sync_test::SyncAccountTest {
 protected:
  // A wrote collection "Books" and entry "Dune" (one line each) and pushed them; B has pulled
  // nothing yet.
  void SetUp() override {
    // An ASSERT inside a helper only returns from that helper, so each call is wrapped to stop the
    // set-up as well.
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    ASSERT_NO_FATAL_FAILURE(push("dev-a"));
    // Tests below tamper with the first or the last line alone and need these to be two different
    // lines.
    ASSERT_GE(box_.chain("dev-a").size(), 2u);
  }

  // Gives copies, so a test may spoil a signature here and still fetch the sound line from the box
  // with a second call.
  std::vector<Line> lines_of(std::string_view device) {
    std::vector<Line> out;
    for (const auto& held : box_.chain(device)) out.push_back(held.line);
    return out;
  }
  // Skips the pull store, so the caller decides directly whether and how far the cursor may move.
  // The default of 9 lies above the cursor values the tests store.
  Result<PullSummary> apply_on_b(std::vector<Line> lines, bool move_cursor = true, uint64_t upto = 9) {
    PullApplyArgs args{std::move(lines), {}, move_cursor, upto, std::nullopt};
    return sync_pull_apply(engine("dev-b"), args);
  }
  // The query has to cast its number to text because rows() reads a string column. The newline
  // that rows() adds ends the parse, while a query without rows makes stoll throw.
  int64_t number(std::string_view id, std::string_view sql) { return std::stoll(rows(id, sql)); }
  // The inbox's schema name is read from kSide, with main when it is unset, so this gives a usable
  // query only while kSide names a real schema.
  int64_t inbox_rows() {
    return number("dev-b", fmt::format("SELECT CAST(count(*) AS TEXT) FROM {}.sync_inbox",
                                       state("dev-b", SyncStateKey::kSide).value_or("main")));
  }
  // Matches only the start of the entry's row: a longer title such as "Dune Messiah" or a deleted
  // entry would count as well.
  bool b_holds_dune() { return data_of("dev-b").find("e e1 c1 Dune") != std::string::npos; }
};

TEST_F(PullApplyTest, NothingPulledCommitsWithoutALogLineAndLeavesTheCursor) {
  set_state("dev-b", SyncStateKey::kPulled, "3");
  const int64_t log_before = number("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log");
  // Reached as the engine's own call, as the pull store and the unlock reach it.
  auto summary = engine("dev-b").sync_pull_apply(PullApplyArgs{{}, {}, true, 2, std::nullopt});
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(*summary, PullSummary{});
  EXPECT_EQ(number("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.log"), log_before);
  // The call allows a move up to 2, but the stored 3 is already higher, so move_pull_cursor
  // returns without writing.
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), "3");
}

TEST_F(PullApplyTest, RefusalsWriteNothingOfThePull) {
  struct Case {
    const char* name;
    SyncStateKey key;
    const char* value;
    const char* message;
  };
  // A null message means that the case only has to fail; its text is not compared.
  const std::array<Case, 3> cases{{
      {"sync off", SyncStateKey::kEnabled, "0", "Cloud Sync is off on this device."},
      {"halted", SyncStateKey::kHalted, "fork", "Sync stopped on this device: fork."},
      {"the other file's side", SyncStateKey::kSide, "elsewhere", nullptr},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept so that the key can be put back after the case, including the state of having no row at
    // all.
    const auto before = state("dev-b", c.key);
    ASSERT_NO_FATAL_FAILURE(set_state("dev-b", c.key, c.value));
    auto summary = apply_on_b(lines_of("dev-a"));
    ASSERT_FALSE(summary);
    if (c.message) {
      EXPECT_EQ(summary.error().message, c.message);
    }
    EXPECT_FALSE(b_holds_dune());
    // No cursor was ever stored on dev-b, and a committed run would have written 9.
    EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(set_state("dev-b", c.key, before.value_or("")));
    // set_state can only store a value, and a stored empty value is not the same as an absent key,
    // so a key that was missing before has its row deleted.
    if (!before) {
      auto r = engine("dev-b").write([&](Connection& conn) -> Result<void> {
        if (auto x = conn.execute_batch(fmt::format("DELETE FROM main.sync_state WHERE key = '{}'", c.key.text()));
            !x) {
          return fail(EngineError::make(ErrorCode::Storage, x.error().text, ""));
        }
        return {};
      });
      ASSERT_TRUE(r) << r.error().text();
    }
    // Counted only after the restore, because the third case points kSide at a schema name that
    // the count would otherwise use.
    EXPECT_EQ(inbox_rows(), 0);
  }
  // With the state put back, the same lines apply.
  auto summary = apply_on_b(lines_of("dev-a"));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_TRUE(b_holds_dune());
}

TEST_F(PullApplyTest, ABadSignatureIsAProblemAndTheEarlierLinesStillApply) {
  auto lines = lines_of("dev-a");
  Line& last = lines.back();
  // A well-formed signature, made with another device's key.
  auto wrong = sign_line(signer("dev-b"), last.hash);
  ASSERT_TRUE(wrong) << wrong.error().text();
  last.sig = *wrong;
  auto summary = apply_on_b(lines);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->problems, (std::vector<PullProblem>{{"dev-a", "badSignature", last.n}}));
  // The first line, which created the collection, went in although the line after it was refused.
  EXPECT_NE(data_of("dev-b").find("c c1 Books"), std::string::npos);
  EXPECT_FALSE(b_holds_dune());
  // The good copy comes with the next pull and applies.
  auto again = apply_on_b(lines_of("dev-a"));
  // The collection's line arrives a second time here, already applied, and the run has to succeed
  // with it.
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(b_holds_dune());
}

TEST_F(PullApplyTest, ARefusedLineAndTheLinesBehindItShowAsHeldBackUntilItComesSound) {
  auto lines = lines_of("dev-a");
  ASSERT_GE(lines.size(), 2u);
  Line& first = lines.front();
  auto wrong = sign_line(signer("dev-b"), first.hash);
  ASSERT_TRUE(wrong) << wrong.error().text();
  first.sig = *wrong;
  auto summary = apply_on_b(lines);
  ASSERT_TRUE(summary) << summary.error().text();
  auto status = engine("dev-b").read_sync_status();
  ASSERT_TRUE(status) << status.error().text();
  // The count takes in the refused line itself as well as those behind it: with two lines and the
  // first refused, it is 2.
  EXPECT_EQ(status->held_back, (std::vector<HeldBack>{{"dev-a", first.n, "badSignature", lines.size()}}));

  auto again = apply_on_b(lines_of("dev-a"));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(b_holds_dune());
  status = engine("dev-b").read_sync_status();
  ASSERT_TRUE(status) << status.error().text();
  // The refused lines are recorded anew in each run that gets that far, so a run without problems
  // leaves nothing held back.
  EXPECT_TRUE(status->held_back.empty());
}

TEST_F(PullApplyTest, ALineOfAnUnknownDeviceLeavesTheCursorAndTheOthersApply) {
  auto stranger = Ed25519Signer::generate();
  ASSERT_TRUE(stranger);
  // Hash and signature start empty because they build on each other: the hash covers the previous
  // hash and the body, and the signature covers the hash.
  Line line{"dev-x", 1, genesis_hash(sync_test::kAccountBase, "dev-x"), "", "", R"({"id":"x1","ops":[]})"};
  line.hash = line_hash(sync_test::kAccountBase, "dev-x", 1, line.prev, line.body);
  auto sig = sign_line(*stranger, line.hash);
  ASSERT_TRUE(sig);
  line.sig = *sig;
  auto lines = lines_of("dev-a");
  // Placed in front, so the test also shows that a refused first line does not keep the other
  // device's lines from applying.
  lines.insert(lines.begin(), line);
  auto summary = apply_on_b(lines);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->problems, (std::vector<PullProblem>{{"dev-x", "unknownDevice", 1}}));
  EXPECT_TRUE(b_holds_dune());
  // The arguments allowed a move to 9; the unknown device alone held it back, so that its line can
  // come again with a later pull.
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), std::nullopt);
  // A device the list does not name yet is the list's matter: no lines show as held back.
  auto status = engine("dev-b").read_sync_status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->held_back.empty());
}

TEST_F(PullApplyTest, TheCursorMovesOnlyForwardAndOnlyWhenAllowed) {
  struct Case {
    const char* name;
    bool move_cursor;
    uint64_t upto;
    const char* expect;
  };
  // All cases run on the same engine, so the second and third hand over lines that are already
  // applied. The cursor is set back to 4 before each.
  const std::array<Case, 3> cases{{
      {"not allowed", false, 9, "4"},
      {"below the stored cursor", true, 3, "4"},
      {"forward", true, 9, "9"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kPulled, "4"));
    auto summary = apply_on_b(lines_of("dev-a"), c.move_cursor, c.upto);
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), c.expect);
    // The lines apply in every case: whether the cursor may move has no bearing on what goes into
    // the data.
    EXPECT_TRUE(b_holds_dune());
  }
}

TEST_F(PullApplyTest, ARefusedDeviceListEntryIsAProblemAndTheLinesStillApply) {
  DeviceEntry bogus = box_.device_list().back();
  // The copied entry takes the position after the last one. That position comes back as the
  // problem's n.
  bogus.i += 1;
  bogus.device = "dev-z";
  bogus.hash = "00";
  PullApplyArgs args{lines_of("dev-a"), {bogus}, true, 9, std::nullopt};
  auto summary = sync_pull_apply(engine("dev-b"), args);
  ASSERT_TRUE(summary) << summary.error().text();
  ASSERT_EQ(summary->problems.size(), 1u);
  EXPECT_EQ(summary->problems[0].device, "device-list");
  EXPECT_EQ(summary->problems[0].n, bogus.i);
  EXPECT_FALSE(summary->problems[0].code.empty());
  // The refused entry must not be stored, so the table still has exactly the box's number of
  // entries.
  EXPECT_EQ(number("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.sync_devlist"), static_cast<int64_t>(box_.device_list().size()));
  EXPECT_TRUE(b_holds_dune());
}

// The box's answers as the pull store hands them on.
TEST_F(PullApplyTest, LinesWithAGapInTheBoxOrderApplyAndMoveTheCursorUpToTheGap) {
  ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kPulled, "4"));
  auto lines = lines_of("dev-a");
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Dune Messiah"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  lines = lines_of("dev-a");
  ASSERT_EQ(lines.size(), 3u);
  PullResponse answer;
  answer.ok = true;
  answer.next = 8;
  // Position 7 is missing between the second and third line.
  answer.lines = {{5, lines[0]}, {6, lines[1]}, {8, lines[2]}};
  auto summary = sync::sync_pull_store(engine("dev-b"), answer);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_TRUE(summary->problems.empty());
  // From 4, positions 5 and 6 follow without a break, so the cursor stops at 6 although the
  // answer's next is 8. The line at 8 is applied all the same, as the changed title shows.
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), "6");
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune Messiah"), std::string::npos);
}

TEST_F(PullApplyTest, TheBoxsRefusalsHaltOnlyWhenTheyAreProven) {
  struct Case {
    const char* code;
    const char* message;
    std::optional<std::string> halted;
  };
  // The order matters: the second case leaves dev-b halted and nothing clears it, so the case that
  // must not halt runs first.
  const std::array<Case, 2> cases{{
      {"noCommonBase", "The box says it holds another account, and did not prove it.", std::nullopt},
      {"deviceListFork", "The box refused the pull: deviceListFork.", "deviceListFork"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    box_.inject_pull(FakeBox::pull_refusal(c.code));
    auto request = sync::sync_pull_request(engine("dev-b"), 500);
    ASSERT_TRUE(request) << request.error().text();
    auto summary = sync::sync_pull_store(engine("dev-b"), box_.pull(*request));
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().message, c.message);
    if (c.halted) {
      EXPECT_EQ(summary.error().fix, "Nothing was merged. See Engine::sync_status.");
    }
    EXPECT_EQ(state("dev-b", SyncStateKey::kHalted), c.halted);
    EXPECT_FALSE(b_holds_dune());
  }
}

// Pages of one line each: every group of the other device shows whole, on the page that brings
// its last line, never in part; a group whose lines are all here goes in although the box holds
// later lines of the same device.
TEST_F(PullApplyTest, PagesThatCutGroupsShowEachGroupWholeOnThePageOfItsLastLine) {
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e2","collectionId":"c1","title":"A"})",
                                             R"({"op":"createEntry","id":"e3","collectionId":"c1","title":"B"})",
                                             R"({"op":"createEntry","id":"e4","collectionId":"c1","title":"C"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createEntry","id":"e5","collectionId":"c1","title":"D"})",
                                             R"({"op":"createEntry","id":"e6","collectionId":"c1","title":"E"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  std::vector<std::string> seen;
  // The bound only keeps a box that always reports more from looping forever; the normal way out
  // is the break below.
  for (int page = 0; page < 100; ++page) {
    auto request = sync::sync_pull_request(engine("dev-b"), 1);
    ASSERT_TRUE(request) << request.error().text();
    auto answer = box_.pull(*request);
    auto summary = sync::sync_pull_store(engine("dev-b"), answer);
    ASSERT_TRUE(summary) << summary.error().text();
    const std::string entries = rows("dev-b", "SELECT CAST(count(*) AS TEXT) FROM main.entry");
    // Notes a count only when it changes, so pages that bring part of a group and show nothing new
    // leave no trace.
    if (seen.empty() || seen.back() != entries) seen.push_back(entries);
    if (!answer.more) break;
  }
  // Dune (the set-up's group), then the group of three, then the group of two.
  EXPECT_EQ(seen, (std::vector<std::string>{"0\n", "1\n", "4\n", "6\n"}));
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

}  // namespace
}  // namespace tw::core::sync
