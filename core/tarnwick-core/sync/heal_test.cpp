// A device that fell behind heals from the snapshot another device of its account made: real
// engines around the in-memory box, the copy checked, then laid in or kept waiting.
#include "core/tarnwick-core/sync/heal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"
#include "core/tarnwick-core/sync/snapshot_make.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/write/writer.h"
#include "core/testing/test_clock.h"

namespace tw::core::sync {
namespace {

// Device dev-a writes rows and makes a signed snapshot, and dev-b takes it through
// adopt_snapshot_with, the whole heal step. The tests put dev-b into a starting state by writing
// its sync state by hand, hand it the copy as made or altered, and then compare the data of both
// devices and the halt, need and pause left behind. A refusal comes back as an error, while a wait
// comes back as success with an empty PullSummary, so the waiting tests also read the stored need.
// copy_ is the shared state: it must be filled before a helper uses it.
constexpr int64_t kHealNow = 1'900'000'000'000;

// Lives as long as the test program because HealServices keeps only a pointer to it. A's rows
// carry real wall-clock times, so this time, in the year 2030, keeps them from looking ahead of
// the heal until the real clock gets there.
tw::testing::TestClock heal_test_clock{kHealNow};

HealServices heal_test_services() {
  HealServices services;
  services.clock = &heal_test_clock;
  return services;
}

class HealTest : public sync_test::SyncAccountTest {
 protected:
  // A holds a collection with an entry and made a snapshot of it; B never pulled and its sync
  // halted asking for a snapshot.
  void behind_with_copy() {
    // ASSERT macros only leave the function they stand in, so each helper call is wrapped to stop
    // this one, and each test wraps the call to this one in the same way.
    ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
    // Taken before A's first write, and made_by_ after the snapshot, so the clock of each row in
    // the copy lies between the two.
    made_at_ = platform::wall_clock_ms();
    ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})",
                                               R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Dune"})"}));
    ASSERT_NO_FATAL_FAILURE(round("dev-a"));
    auto made = sync_make_snapshot(engine("dev-a"), signer("dev-a"), kHealNow);
    ASSERT_TRUE(made) << made.error().text();
    copy_ = std::move(*made);
    made_by_ = platform::wall_clock_ms();
    // Only the halt is written and no heal need, so tests that add nothing else show that the halt
    // alone is enough to start a heal.
    ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kHalted, "snapshotRequired"));
  }

  // The copy with its text changed by `edit`, hashed and signed again by A as a maker would.
  SnapshotUpload resigned(const std::function<void(std::string&)>& edit) {
    // The order matters: the hash is taken over the edited text and the signature over the new
    // hash. The result passes the hash and signature checks, so a refusal must come from a later
    // check of the content. Without this, an edited copy would fail as changed on the way before
    // its version or cursors counted.
    SnapshotUpload out = copy_;
    edit(out.snapshot);
    out.hash = sha256_hex(out.snapshot);
    const std::string signed_text = snapshot_signed_text({out.base, out.device, out.seq, out.hash});
    auto sig = signer("dev-a").sign(platform::as_bytes(signed_text));
    EXPECT_TRUE(sig) << sig.error().text();
    if (sig) out.sig = base64_encode(*sig);
    return out;
  }

  Result<PullSummary> heal_b(const SnapshotUpload& copy) {
    return adopt_snapshot_with(engine("dev-b"), copy, heal_test_services());
  }
  Result<PullSummary> heal_b_at(const SnapshotUpload& copy, int64_t now_ms) {
    // The clock may be a local because the heal has finished with the pointer when the call
    // returns.
    tw::testing::TestClock clock{now_ms};
    HealServices services;
    services.clock = &clock;
    return adopt_snapshot_with(engine("dev-b"), copy, services);
  }

  std::optional<HealNeed> need_of(std::string_view id) {
    auto need = engine(id).read([](Connection& c) { return load_heal_need(c); });
    EXPECT_TRUE(need) << need.error().text();
    // A failed read also ends as no need here, but the expectation above has by then failed the
    // test, so a check for an absent need cannot pass by accident.
    return need.value_or(std::nullopt);
  }

  SnapshotUpload copy_;
  int64_t made_at_ = 0;  // A's rows carry clocks of the wall clock between these two
  int64_t made_by_ = 0;
};

// When `from` is missing, the assertion fails the test but returns only from this helper; the
// caller goes on with the text unchanged. Only the first match is replaced, so `from` must be
// specific enough to hit the intended place.
void replace_first(std::string& text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from << " in " << text;
  text.replace(at, from.size(), to);
}

TEST_F(HealTest, AHaltedDeviceTakesTheCopyAndEverythingOfTheHealIsCleared) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  auto healed = heal_b(copy_);
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_TRUE(healed->adopted);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_NE(data_of("dev-b").find("e e1 c1 Dune"), std::string::npos);
  EXPECT_EQ(state("dev-b", SyncStateKey::kHalted), std::nullopt);
  EXPECT_EQ(state("dev-b", SyncStateKey::kHeal), std::nullopt);
  EXPECT_EQ(need_of("dev-b"), std::nullopt);
  // B had pulled nothing, so its position can only come from the copy's seq. That is what lets the
  // ordinary pull below go on after the snapshot.
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), std::to_string(copy_.seq));
  // Sync goes on from lines again: a later edit of A arrives with an ordinary pull.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"updateEntry","id":"e1","title":"Dune II"})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

TEST_F(HealTest, AStoredNeedIsClearedAndPulledNeverMovesBack) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  // With the halt gone, the need stored next is the only thing that asks for a heal, which tests
  // the second trigger separately from the first.
  auto cleared = engine("dev-b").write([](Connection& c) { return sync_state_delete(c, SyncStateKey::kHalted); });
  ASSERT_TRUE(cleared) << cleared.error().text();
  ASSERT_NO_FATAL_FAILURE(
      set_state("dev-b", SyncStateKey::kHeal, write_heal_need_json({{}, copy_.seq, 5, std::nullopt})));
  // B's position starts 7 above the copy. With a copy at seq 2 it would be 9 and must still be 9
  // after the load; taking the copy's 2 would be a step back.
  const std::string ahead = std::to_string(copy_.seq + 7);
  ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kPulled, ahead));
  auto healed = heal_b(copy_);
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_TRUE(healed->adopted);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(state("dev-b", SyncStateKey::kHeal), std::nullopt);
  EXPECT_EQ(state("dev-b", SyncStateKey::kPulled), ahead);
}

TEST_F(HealTest, WithoutANeedEvenABrokenCopyGivesAnEmptyOutcome) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  // Removing the halt leaves neither a halt nor a need, so the heal step has to end before it
  // looks at the copy.
  auto cleared = engine("dev-b").write([](Connection& c) { return sync_state_delete(c, SyncStateKey::kHalted); });
  ASSERT_TRUE(cleared) << cleared.error().text();
  SnapshotUpload broken = copy_;
  // Both the text and the base are wrong, and either would be refused if it were checked. Success
  // with an empty summary therefore shows that the question of need comes first.
  broken.snapshot = "not a snapshot";
  broken.base = "elsewhere";
  const std::string before = data_of("dev-b");
  auto healed = heal_b(broken);
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_EQ(*healed, PullSummary{});
  EXPECT_EQ(data_of("dev-b"), before);
}

// Every refusal leaves the data, the halt and the need as they were.
TEST_F(HealTest, RefusedCopiesChangeNothing) {
  struct Case {
    const char* name;
    // A function rather than a finished copy, because the table is built before behind_with_copy()
    // fills copy_. The lambdas read copy_ only when the loop calls them.
    std::function<SnapshotUpload()> copy;
    ErrorCode code;
    std::string message;
  };
  const std::string changed = "The copy from the box was changed on the way, or is of another account.";
  const std::string unsigned_text = "The copy from the box is not signed by a device of this account.";
  const std::string newer = "The copy from the box comes from a newer app.";
  const std::vector<Case> cases = {
      {"a changed byte",
       [this] {
         SnapshotUpload c = copy_;
         // The hash is left as it was, so it no longer fits the text. The signature still fits the
         // old hash, which makes the hash comparison the check that catches this.
         replace_first(c.snapshot, "Dune", "Dunf");
         return c;
       },
       ErrorCode::Refused, changed},
      {"another account",
       [this] {
         SnapshotUpload c = copy_;
         c.base = "B2";
         return c;
       },
       ErrorCode::Refused, changed},
      {"signed by another key",
       [this] {
         SnapshotUpload c = copy_;
         // The signed text is correct in each field, but the key is B's while the copy still names
         // A as its maker. A signature has to come from the named maker's key, and one from
         // another device of the account is not enough.
         const std::string text = snapshot_signed_text({c.base, c.device, c.seq, c.hash});
         auto sig = signer("dev-b").sign(platform::as_bytes(text));
         EXPECT_TRUE(sig);
         if (sig) c.sig = base64_encode(*sig);
         return c;
       },
       ErrorCode::Refused, unsigned_text},
      {"a maker not on the list",
       [this] {
         SnapshotUpload c = copy_;
         // The signature stays A's, and the signed text includes the device name, so the changed
         // name fits neither the list nor the signature.
         c.device = "dev-x";
         return c;
       },
       ErrorCode::Refused, unsigned_text},
      {"version 2 without an end-to-end section",
       [this] { return resigned([](std::string& s) { replace_first(s, "\"v\":1", "\"v\":2"); }); },
       ErrorCode::VersionMismatch, newer},
      {"version 3", [this] { return resigned([](std::string& s) { replace_first(s, "\"v\":1", "\"v\":3"); }); },
       ErrorCode::VersionMismatch, newer},
      {"lines this device never wrote",
       [this] {
         return resigned([](std::string& s) {
           replace_first(s, "\"cursors\":{", "\"cursors\":{\"dev-b\":{\"n\":5,\"hash\":\"00\"},");
         });
       },
       ErrorCode::Refused, "The copy from the box says this device wrote lines it never wrote."},
  };
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  const std::string before = data_of("dev-b");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto healed = heal_b(c.copy());
    ASSERT_FALSE(healed);
    EXPECT_EQ(healed.error().code, c.code);
    EXPECT_EQ(healed.error().message, c.message);
    EXPECT_EQ(data_of("dev-b"), before);
    EXPECT_EQ(state("dev-b", SyncStateKey::kHalted), "snapshotRequired");
    // A position that was never stored counts as 0, so the check holds whether the key is absent
    // or still at its start.
    EXPECT_EQ(state("dev-b", SyncStateKey::kPulled).value_or("0"), "0");
  }
}

TEST_F(HealTest, ASignerRemovedFromTheListIsRefused) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  auto removed = engine("dev-b").write([&](Connection& c) -> Result<void> {
    // The removal goes into B's stored list only, and the copy is left untouched. Its hash and
    // signature still fit, so the refusal comes from the list as B holds it at the time of the
    // heal, not as it was when the copy was made.
    auto entry = build_device_list_entry(c, sync_test::kAccountBase, "dev-a", signer("dev-a"), DeviceOp::Remove,
                                         "dev-a", std::nullopt, false, 5'000);
    if (!entry) return fail(std::move(entry.error()));
    return store_device_entry(c, *entry);
  });
  ASSERT_TRUE(removed) << removed.error().text();
  auto healed = heal_b(copy_);
  ASSERT_FALSE(healed);
  EXPECT_EQ(healed.error().message, "The copy from the box is not signed by a device of this account.");
}

TEST_F(HealTest, VersionZeroIsTaken) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  // Signed again after the edit, so the version is the only thing that differs from an ordinary
  // copy. Version 0 loads like version 1, while the refused cases above cover 2 without its
  // section and 3.
  auto healed = heal_b(resigned([](std::string& s) { replace_first(s, "\"v\":1", "\"v\":0"); }));
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_TRUE(healed->adopted);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

TEST_F(HealTest, AnOtherHaltIsNeverLiftedAndOnlyTheHealPauseIsEmptied) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kHalted, "fork"));
  // A need with seq 0 and no devices is met by whatever copy arrives, so the age of the copy
  // cannot be the reason for stopping. What remains is the halt, reported as NotAllowed instead of
  // the Refused that a bad copy gives.
  ASSERT_NO_FATAL_FAILURE(set_state("dev-b", SyncStateKey::kHeal, write_heal_need_json({{}, 0, 5, std::nullopt})));
  const std::string before = data_of("dev-b");
  auto healed = heal_b(copy_);
  ASSERT_FALSE(healed);
  EXPECT_EQ(healed.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(healed.error().message, "Sync stopped on this device: fork.");
  EXPECT_EQ(data_of("dev-b"), before);
  EXPECT_EQ(state("dev-b", SyncStateKey::kHalted), "fork");
  EXPECT_TRUE(state("dev-b", SyncStateKey::kHeal));
}

// Which copies can heal a need: the seq and, per device gone, the cursor's line.
TEST_F(HealTest, ACopyTooOldWaitsWithTheReasonStored) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  struct Case {
    const char* name;
    DeviceNumbers gone;
    uint64_t seq_over;  // the need's seq above the copy's
    bool heals;
  };
  const std::vector<Case> cases = {
      {"seq equal", {}, 0, true},
      {"seq above", {}, 1, false},
      {"a device gone to 0 needs no cursor", {{"dev-z", 0}}, 0, true},
      {"a device gone without a cursor", {{"dev-z", 1}}, 0, false},
      {"a cursor short of the gone line", {{"dev-a", 1'000}}, 0, false},
  };
  auto body = read_snapshot_body(platform::as_bytes(copy_.snapshot));
  ASSERT_TRUE(body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snapshot_heals({c.gone, copy_.seq + c.seq_over, 0, std::nullopt}, *body), c.heals);
  }

  // One above the copy's seq is the smallest gap that makes it too old. The rest of the test runs
  // the whole heal step on it, where the table above only asked snapshot_heals.
  ASSERT_NO_FATAL_FAILURE(
      set_state("dev-b", SyncStateKey::kHeal, write_heal_need_json({{}, copy_.seq + 1, 5, std::nullopt})));
  const std::string before = data_of("dev-b");
  auto healed = heal_b(copy_);
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_EQ(*healed, PullSummary{});
  EXPECT_EQ(data_of("dev-b"), before);
  auto need = need_of("dev-b");
  ASSERT_TRUE(need);
  EXPECT_EQ(need->waiting, std::string(kHealOlderCopyMessage));
  // Waiting changes only the reason: the seq and the time 5 it was first stored with must survive,
  // or a later copy would be measured against the wrong need.
  EXPECT_EQ(need->seq, copy_.seq + 1);
  EXPECT_EQ(need->since, 5);
}

// A's rows carry clocks of the real wall clock; the heal's own time is set back against them.
TEST_F(HealTest, ACopyWithClocksTooFarAheadWaitsWithNothingOfItKept) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  constexpr int64_t kHour = 3'600'000;
  // The two tries below depend on this. At 49 hours before made_by_, a row written up to an hour
  // earlier is still more than 48 hours ahead; at 47 hours before it, no row is more than 47 hours
  // ahead. If making the rows took longer, the first try could fall under the limit.
  ASSERT_LT(made_by_ - made_at_, kHour);
  const std::string before = data_of("dev-b");
  auto waits = heal_b_at(copy_, made_by_ - 49 * kHour);
  ASSERT_TRUE(waits) << waits.error().text();
  EXPECT_EQ(*waits, PullSummary{});
  EXPECT_EQ(data_of("dev-b"), before);
  // No need was stored beforehand, only the halt, so the waiting path itself must have created
  // this one to hold its reason.
  auto need = need_of("dev-b");
  ASSERT_TRUE(need);
  EXPECT_EQ(need->waiting, std::string(kSnapshotFutureMessage));
  EXPECT_EQ(state("dev-b", SyncStateKey::kHalted), "snapshotRequired");

  // The same copy is offered again with only the time moved on by two hours. The halt kept by the
  // first try is what makes this second one start.
  auto healed = heal_b_at(copy_, made_by_ - 47 * kHour);
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_TRUE(healed->adopted);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(need_of("dev-b"), std::nullopt);
}

TEST_F(HealTest, NoInboxLineIsLeftAtOrBelowAnAdoptedCursor) {
  ASSERT_NO_FATAL_FAILURE(behind_with_copy());
  auto body = read_snapshot_body(platform::as_bytes(copy_.snapshot));
  ASSERT_TRUE(body);
  ASSERT_TRUE(body->cursors.contains("dev-a"));
  // The cursor is the last line of A that the copy already contains, so lines up to and including
  // it are covered by the load.
  const int64_t cursor = static_cast<int64_t>(body->cursors.at("dev-a").n);
  // Lines that do not read stand for what an earlier pull left behind.
  std::string inbox_side;
  auto put = engine("dev-b").write([&](Connection& c) -> Result<void> {
    auto side = open_side(c);
    if (!side) return fail(std::move(side.error()));
    inbox_side = std::string(*side);
    for (int64_t n : {int64_t{1}, cursor}) {
      // The schema name is formatted into the text because SQL cannot bind a name as a parameter.
      // It is also kept in inbox_side for the query at the end.
      const std::string sql = fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES ('dev-a', ?1, 'x')", *side);
      if (auto r = execute_cached(c, sql, {n}); !r) return r;
    }
    return {};
  });
  ASSERT_TRUE(put) << put.error().text();
  auto healed = heal_b(copy_);
  ASSERT_TRUE(healed) << healed.error().text();
  // The line above the cursor is the pull's to judge (one that does not read is dropped there).
  EXPECT_EQ(rows("dev-b", fmt::format("SELECT CAST(n AS TEXT) FROM {}.sync_inbox WHERE device = 'dev-a' AND n <= {}",
                                      inbox_side, cursor)),
            "");
}

// Many of the person's entries vanishing with the copy wait for the person: the heal pause is
// stored, nothing of the copy stays, and the answer lets the next try through.
TEST_F(HealTest, ManyDeletesInTheCopyWaitForThePersonsAnswer) {
  // behind_with_copy() does not fit here, since B must first hold the entries it is about to lose.
  ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  for (int i = 0; i < 12; ++i) {
    ASSERT_NO_FATAL_FAILURE(
        apply_on("dev-a", {fmt::format(R"({{"op":"createEntry","id":"e{}","collectionId":"c1","title":"T{}"}})", i, i)}));
  }
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  // B pulls before A deletes anything, so all 12 entries are on B when the copy without them
  // arrives.
  ASSERT_NO_FATAL_FAILURE(round("dev-b"));
  // A made the collection anew: the copy's newer incarnation drops every entry B holds in it.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"deleteCollection","id":"c1"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"purge","kind":"collection","id":"c1"})"}));
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Books"})"}));
  ASSERT_NO_FATAL_FAILURE(round("dev-a"));
  auto made = sync_make_snapshot(engine("dev-a"), signer("dev-a"), kHealNow);
  ASSERT_TRUE(made) << made.error().text();
  copy_ = std::move(*made);
  // B has pulled normally and is not halted, so without this need the heal would end at once with
  // an empty summary. Its seq equals the copy's, which keeps the copy from being turned away as
  // too old.
  ASSERT_NO_FATAL_FAILURE(
      set_state("dev-b", SyncStateKey::kHeal, write_heal_need_json({{}, copy_.seq, 5, std::nullopt})));

  const std::string before = data_of("dev-b");
  auto waits = heal_b(copy_);
  ASSERT_TRUE(waits) << waits.error().text();
  EXPECT_EQ(*waits, PullSummary{});
  EXPECT_EQ(data_of("dev-b"), before);
  auto need = need_of("dev-b");
  ASSERT_TRUE(need);
  EXPECT_EQ(need->waiting, std::string(kSnapshotDeletesMessage));
  auto pause = engine("dev-b").read([](Connection& c) { return heal_pause_get(c); });
  ASSERT_TRUE(pause) << pause.error().text();
  ASSERT_TRUE(*pause);
  EXPECT_EQ((*pause)->device, "dev-a");
  // One for each of the 12 entries made above.
  EXPECT_EQ((*pause)->counted.size(), 12u);
  EXPECT_EQ((*pause)->answer, std::nullopt);

  // The same copy again still waits while the pause is unanswered.
  auto again = heal_b(copy_);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(data_of("dev-b"), before);

  PullApplyArgs answer;
  // The answer names the device stored in the pause. It goes in through an ordinary pull-and-apply
  // run, which is not given the copy, so the copy has to be offered once more below.
  answer.answer = PauseAnswer{"dev-a", false};
  auto answered = engine("dev-b").sync_pull_apply(answer);
  ASSERT_TRUE(answered) << answered.error().text();
  auto healed = heal_b(copy_);
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_TRUE(healed->adopted);
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
  EXPECT_EQ(need_of("dev-b"), std::nullopt);
  auto left = engine("dev-b").read([](Connection& c) { return heal_pause_get(c); });
  ASSERT_TRUE(left);
  // The answered pause must go with the load; if it stayed, its answer could be applied to a later
  // copy with other deletes.
  EXPECT_EQ(*left, std::nullopt);
}

}  // namespace
}  // namespace tw::core::sync
