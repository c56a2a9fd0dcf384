// The in-memory box's side of the whole-account moves, on real engines: the snapshots it keeps
// and serves, the floor below which it wants a snapshot, the device list it serves and takes
// entries for, the pairing messages it passes on, and the purges it takes.
#include <gtest/gtest.h>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/apply/box_account_test_support.h"
#include "core/tarnwick-core/sync/apply/pull_store.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/purge_records.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"

namespace tw::core::sync_test {
namespace {

using namespace tw::core::sync;

// Runs the in-memory box against an account that starts with dev-a alone. Tests put data in
// through the engine's own write path, push it, and then call the box directly to see what it
// keeps, serves or refuses. Further devices join with approve, which updates dev-a's engine and
// the box together.
class FakeBoxMovesTest : public BoxAccountTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_account("dev-a", {.e2e = false})); }

  // One edit of the person on the device, pushed.
  void edit_and_push(std::string_view id, std::string_view collection) {
    ASSERT_NO_FATAL_FAILURE(apply_on(id, {fmt::format(R"({{"op":"createCollection","id":"{}","name":"N"}})",
                                                      collection)}));
    ASSERT_NO_FATAL_FAILURE(push(id));
  }
  SnapshotUpload snapshot_of(std::string_view id) {
    // A method that returns a value cannot use ASSERT, so a failure is recorded with EXPECT and an
    // empty upload is returned for the caller's own checks to trip over.
    auto made = engine(id).sync_make_snapshot(signer(id));
    EXPECT_TRUE(made) << made.error().text();
    return made.value_or(SnapshotUpload{});
  }
  // Adds the device to the account at the box and on the first device, as an approval does.
  void approve(std::string_view id) {
    // The device must exist with its key before dev-a can sign an entry for it. The assertions
    // here only leave this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_NO_FATAL_FAILURE(add_device(id));
    auto entry = tw::testing::approve_device(engine("dev-a"), signer("dev-a"), box_, id, key_of(id), 2'000);
    ASSERT_TRUE(entry) << entry.error().text();
  }
};

TEST_F(FakeBoxMovesTest, ServesTheNewestSnapshotWithItsCoverAsMade) {
  EXPECT_EQ(box_.newest_snapshot(), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(edit_and_push("dev-a", "c1"));
  // The pull comes before the snapshot, whose seq is the box position it covers: 1 after the first
  // pushed edit and 2 after the second.
  pull("dev-a");
  const SnapshotUpload first = snapshot_of("dev-a");
  ASSERT_EQ(first.seq, 1U);
  ASSERT_EQ(box_.put_snapshot(first), std::nullopt);
  ASSERT_NO_FATAL_FAILURE(edit_and_push("dev-a", "c2"));
  pull("dev-a");
  const SnapshotUpload second = snapshot_of("dev-a");
  ASSERT_EQ(second.seq, 2U);
  ASSERT_EQ(box_.put_snapshot(second), std::nullopt);
  // An older one uploaded late does not hide the newer.
  ASSERT_EQ(box_.put_snapshot(first), std::nullopt);
  // All three uploads are kept, the repeated one included. The newest is therefore chosen by seq
  // and not by arrival, or the late upload with seq 1 would be served here.
  EXPECT_EQ(box_.snapshots().size(), 3U);
  auto served = box_.newest_snapshot();
  ASSERT_TRUE(served);
  EXPECT_EQ(*served, second);
  // The cover comes back as signed: the maker's listed key verifies it.
  auto key = base64_decode_lenient(key_of("dev-a"));
  // The key and the signature travel as base64 text and must both decode before the check. The
  // cover is rebuilt from the served fields, so a change to base, device, seq or hash on the way
  // would make the verification fail.
  auto sig = base64_decode_lenient(served->sig);
  ASSERT_TRUE(key && sig);
  EXPECT_TRUE(verify_snapshot_signature(SnapshotCover{served->base, served->device, served->seq, served->hash}, *key,
                                        *sig));
}

TEST_F(FakeBoxMovesTest, RefusesASnapshotOfAnotherAccountAnUnlistedMakerOrAPositionItNeverReached) {
  ASSERT_NO_FATAL_FAILURE(edit_and_push("dev-a", "c1"));
  pull("dev-a");
  const SnapshotUpload made = snapshot_of("dev-a");
  struct Case {
    const char* name;
    void (*change)(SnapshotUpload&);
    const char* code;
  };
  // Each case spoils one field of an upload that is otherwise good, so the code names the rule
  // that refused it. In the last one the box has placed a single line, and seq 2 claims a position
  // that does not exist yet.
  const Case cases[] = {
      {"another base", [](SnapshotUpload& s) { s.base = "B2"; }, "noCommonBase"},
      {"a maker not on the list", [](SnapshotUpload& s) { s.device = "dev-x"; }, "notListed"},
      {"beyond the box's last position", [](SnapshotUpload& s) { s.seq = 2; }, "badSnapshot"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one case's change from leaking into the next.
    SnapshotUpload upload = made;
    c.change(upload);
    EXPECT_EQ(box_.put_snapshot(upload), c.code) << c.name;
  }
  // A refused upload must leave nothing behind, or a later device could be served a snapshot that
  // was turned down.
  EXPECT_TRUE(box_.snapshots().empty());
  EXPECT_EQ(box_.newest_snapshot(), std::nullopt);
}

TEST_F(FakeBoxMovesTest, AsksForASnapshotUntilOneIsKept) {
  ASSERT_NO_FATAL_FAILURE(edit_and_push("dev-a", "c1"));
  box_.want_snapshot(true);
  // The request is only built here, and the box is asked directly, so the flag can be read from
  // the raw answer before any engine stores it.
  auto request = sync::sync_pull_request(engine("dev-a"), 500);
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_TRUE(box_.pull(*request).wantSnapshot);
  pull("dev-a");
  // Keeping a snapshot clears the wish by itself; the test never calls want_snapshot(false).
  ASSERT_EQ(box_.put_snapshot(snapshot_of("dev-a")), std::nullopt);
  EXPECT_FALSE(box_.wants_snapshot());
  request = sync::sync_pull_request(engine("dev-a"), 500);
  ASSERT_TRUE(request);
  EXPECT_FALSE(box_.pull(*request).wantSnapshot);
}

TEST_F(FakeBoxMovesTest, APullBelowTheFloorIsToldASnapshotIsRequired) {
  ASSERT_NO_FATAL_FAILURE(approve("dev-b"));
  for (const char* c : {"c1", "c2", "c3"}) ASSERT_NO_FATAL_FAILURE(edit_and_push("dev-a", c));
  // The three edits hold positions 1 to 3. With the floor at 3, a device that has nothing yet
  // would miss positions 1 and 2, so lines alone cannot bring it up to date.
  box_.require_snapshot_below(3);
  // dev-b takes the box's list and starts pulling from nothing.
  auto set_up = engine("dev-b").write([&](Connection& c) -> Result<void> {
    // The tables come first because the state values and the device list are written into them.
    // Everything runs in one write, and a failing step returns its error at once instead of going
    // on with a half-made set-up.
    if (auto t = create_sync_tables(c); !t) return t;
    if (auto s = sync_state_set(c, SyncStateKey::kEnabled, "1"); !s) return s;
    if (auto s = sync_state_set(c, SyncStateKey::kBase, "B1"); !s) return s;
    if (auto s = sync_state_set(c, SyncStateKey::kAnchor, account_.anchor); !s) return s;
    // The box's list is checked in under the base and anchor set just above, so dev-b knows both
    // devices before it builds its first pull request.
    auto took = take_in_device_entries(c, "B1", "dev-b", box_.devices_get());
    if (!took) return fail(std::move(took.error()));
    return {};
  });
  ASSERT_TRUE(set_up) << set_up.error().text();
  auto request = sync::sync_pull_request(engine("dev-b"), 500);
  ASSERT_TRUE(request) << request.error().text();
  const PullResponse refused = box_.pull(*request);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "snapshotRequired");
  EXPECT_EQ(refused.floor, 3U);
  // The engine takes the answer as a heal need, not as an error.
  auto summary = sync::sync_pull_store(engine("dev-b"), refused);
  ASSERT_TRUE(summary) << summary.error().text();
  // The need is reported twice: in the summary for the caller at hand, and in the stored state,
  // where it can still be found after this call.
  EXPECT_TRUE(summary->heal);
  EXPECT_TRUE(state("dev-b", SyncStateKey::kHeal).has_value());
  // A device that stands just below the floor is served on.
  request->since = 2;
  EXPECT_TRUE(box_.pull(*request).ok);
  // Without a floor the same start from 0 is served, which shows that the floor alone caused the
  // refusal.
  box_.require_snapshot_below(std::nullopt);
  request->since = 0;
  EXPECT_TRUE(box_.pull(*request).ok);
}

TEST_F(FakeBoxMovesTest, TakesOnlyDeviceEntriesThatContinueItsList) {
  ASSERT_NO_FATAL_FAILURE(edit_and_push("dev-a", "c1"));
  ASSERT_NO_FATAL_FAILURE(add_device("dev-b"));
  // The entry is built and signed on dev-a but not sent, so the box's list still ends at place 1
  // and the cases below can vary this one good entry.
  auto next = engine("dev-a").write([&](Connection& c) {
    return build_device_list_entry(c, "B1", "dev-a", signer("dev-a"), DeviceOp::Add, "dev-b", key_of("dev-b"),
                                   false, 2'000);
  });
  ASSERT_TRUE(next) << next.error().text();
  const auto held = box_.devices_get();
  DeviceEntry removal;
  removal.i = 2;
  removal.prev = held.back().hash;
  removal.hash = "r2";
  removal.op = DeviceOp::Remove;
  removal.device = "dev-a";
  removal.upto = 0;  // the box holds dev-a's line 1
  struct Case {
    const char* name;
    std::string base;
    std::vector<DeviceEntry> entries;
    std::optional<std::string> code;
  };
  // The list holds one entry, so the next place is 2. Place 3 leaves a gap, while place 1 is taken
  // and would fork the list.
  DeviceEntry gap = *next;
  gap.i = 3;
  DeviceEntry held_place = *next;
  held_place.i = 1;
  DeviceEntry wrong_prev = *next;
  wrong_prev.prev = std::string(64, '0');
  // Used after `next` in one call: once place 2 is filled the list expects 3, so 4 is a gap
  // although the first entry was good.
  DeviceEntry far = *next;
  far.i = 4;
  // Continues `next` at place 3 by naming its hash as prev. The other fields stay copied, since
  // this case turns on place and prev only.
  DeviceEntry after = *next;
  after.i = 3;
  after.prev = next->hash;
  const Case cases[] = {
      {"another base", "B2", {*next}, "noCommonBase"},
      {"beyond the next place", "B1", {gap}, "deviceListGap"},
      {"a place the list holds", "B1", {held_place}, "deviceListFork"},
      {"a prev that is not the last hash", "B1", {wrong_prev}, "deviceListFork"},
      {"a removal behind the box's lines", "B1", {removal}, "staleRemoval"},
      {"a good entry, then one beyond the next place", "B1", {*next, far}, "deviceListGap"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(box_.post_devices(c.base, c.entries), c.code) << c.name;
    // This matters most for the last case, where the first entry was good: a call is taken whole
    // or not at all.
    EXPECT_EQ(box_.devices_get(), held) << c.name << ": a refused call takes nothing";
  }
  // Sent out of order, two entries that continue the list are both taken in order of i.
  EXPECT_EQ(box_.post_devices("B1", {after, *next}), std::nullopt);
  ASSERT_EQ(box_.devices_get().size(), 3U);
  EXPECT_EQ(box_.devices_get()[1], *next);
}

TEST_F(FakeBoxMovesTest, ServesTheDeviceListAsATestSetsIt) {
  ASSERT_NO_FATAL_FAILURE(approve("dev-b"));
  ASSERT_NO_FATAL_FAILURE(approve("dev-c"));
  auto list = box_.devices_get();
  ASSERT_EQ(list.size(), 3U);
  // Puts the entries in the order 3, 1, 2, so a test can show a device a list that is out of
  // order. Only what devices_get hands out changes.
  box_.serve_device_list(std::vector<DeviceEntry>{list[2], list[0], list[1]});
  const auto served = box_.devices_get();
  ASSERT_EQ(served.size(), 3U);
  EXPECT_EQ(served[0].i, 3U);
  // What the box holds is unchanged, and a pull still hands out the held list.
  EXPECT_EQ(box_.device_list(), list);
  // Passing no list ends the override, and devices_get returns the held entries again.
  box_.serve_device_list(std::nullopt);
  EXPECT_EQ(box_.devices_get(), list);
}

TEST_F(FakeBoxMovesTest, PassesPairingMessagesOnlyWithinAnOpenRequest) {
  // A box without any listed device has nobody who could approve, so it refuses the request
  // outright; a device that is already listed has nothing to ask for.
  tw::testing::FakeBox empty("B9");
  EXPECT_EQ(empty.pair_request("dev-b", "c"), "noDeviceList");
  EXPECT_EQ(box_.pair_request("dev-a", "c"), "alreadyListed");

  PairHello hello;
  hello.device = "dev-a";
  // The reveal comes from dev-b, the asking device, and is addressed to dev-a, the device that
  // offered a hello. That makes the order request, hello, reveal, and the checks below break it
  // one step at a time.
  PairReveal reveal{"dev-b", "k", "n"};
  EXPECT_EQ(box_.offer_hello("dev-b", hello), "noPairRequest");
  EXPECT_EQ(box_.pair_reveal("dev-a", reveal), "noPairRequest");
  EXPECT_FALSE(box_.pair_pending("dev-b").asking);

  ASSERT_EQ(box_.pair_request("dev-b", "commit-1"), std::nullopt);
  EXPECT_EQ(box_.pair_requests(), std::vector<std::string>{"dev-b"});
  EXPECT_EQ(box_.pair_reveal("dev-a", reveal), "noPairRequest") << "dev-a offered no hello yet";
  ASSERT_EQ(box_.offer_hello("dev-b", hello), std::nullopt);
  EXPECT_EQ(box_.pair_reveal("dev-c", reveal), "noPairRequest") << "dev-c offered nothing";
  ASSERT_EQ(box_.pair_reveal("dev-a", reveal), std::nullopt);
  EXPECT_EQ(box_.reveals_for("dev-a").size(), 1U);

  // Asking again starts over: the hellos and reveals of the earlier request are gone.
  ASSERT_EQ(box_.pair_request("dev-b", "commit-2"), std::nullopt);
  EXPECT_EQ(box_.pair_commit("dev-b"), "commit-2");
  EXPECT_TRUE(box_.pair_pending("dev-b").hellos.empty());
  EXPECT_TRUE(box_.reveals_for("dev-a").empty());
  ASSERT_EQ(box_.offer_hello("dev-b", hello), std::nullopt);
  ASSERT_EQ(box_.pair_reveal("dev-a", reveal), std::nullopt);
  // Ending the pairing removes the request, its reveals and its commit together, so dev-b would
  // have to ask anew.
  box_.end_pairing("dev-b");
  EXPECT_FALSE(box_.pair_pending("dev-b").asking);
  EXPECT_TRUE(box_.reveals_for("dev-a").empty());
  EXPECT_EQ(box_.pair_commit("dev-b"), std::nullopt);
}

TEST_F(FakeBoxMovesTest, TakesAPurgeSignedByTheListedKeyAndStopsServingThoseLines) {
  for (const char* c : {"c1", "c2", "c3"}) ASSERT_NO_FATAL_FAILURE(edit_and_push("dev-a", c));
  ASSERT_NO_FATAL_FAILURE(set_state("dev-a", SyncStateKey::kPurgeUpto, "2"));
  auto request = engine("dev-a").purge_request(signer("dev-a"));
  ASSERT_TRUE(request) << request.error().text();
  // The result has two layers: the call succeeded, and there is something to purge. Further down
  // the second layer is empty once the purge is done.
  ASSERT_TRUE(*request);

  struct Case {
    const char* name;
    void (*change)(PurgeRequest&);
    const char* code;
  };
  // The signature covers base, device, upto and time, so every field changed here also breaks it.
  // The first two cases still get their own codes, which shows that base and listing are checked
  // before the signature.
  const Case cases[] = {
      {"another base", [](PurgeRequest& r) { r.base = "B2"; }, "noCommonBase"},
      {"a device not on the list", [](PurgeRequest& r) { r.device = "dev-x"; }, "notListed"},
      {"a signature over another time", [](PurgeRequest& r) { r.at += 1; }, "badSignature"},
      {"a signature over another upto", [](PurgeRequest& r) { r.upto = 3; }, "badSignature"},
      {"no signature", [](PurgeRequest& r) { r.sig.clear(); }, "badSignature"},
  };
  for (const Case& c : cases) {
    PurgeRequest changed = **request;
    c.change(changed);
    EXPECT_EQ(box_.purge(changed), c.code) << c.name;
  }
  // None of the refused requests may move the mark, or lines would vanish on a request that was
  // never accepted.
  EXPECT_EQ(box_.purged_upto("dev-a"), 0U);
  // Signed right but beyond what the box ever placed.
  PurgeRequest beyond = **request;
  // The changed request is signed anew with dev-a's key, so it passes the signature check and only
  // the range is left to refuse it: dev-a has 3 lines and 9 is asked for.
  beyond.upto = 9;
  const std::string text = purge_text(beyond.base, beyond.device, beyond.upto, beyond.at);
  auto sig = signer("dev-a").sign(platform::as_bytes(text));
  ASSERT_TRUE(sig);
  beyond.sig = base64_encode(*sig);
  EXPECT_EQ(box_.purge(beyond), "badPurge");

  // The request goes to the box as JSON and is taken as read.
  auto read = read_purge_request(write_purge_request(**request));
  ASSERT_TRUE(read) << read.error().text();
  ASSERT_EQ(box_.purge(*read), std::nullopt);
  EXPECT_EQ(box_.purged_upto("dev-a"), 2U);
  // Once the engine is told that the box purged up to 2, it has nothing more to ask for, so the
  // next request comes back empty.
  ASSERT_TRUE(engine("dev-a").purge_told(2));
  auto none = engine("dev-a").purge_request(signer("dev-a"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  // Lines 1 and 2 (positions 1 and 2) are gone; line 3 is still served.
  PullRequest from_start{.base = "B1", .device = "dev-z", .since = 0, .limit = 500, .devs = 1,
                         .devsHash = account_.anchor, .want = {}, .have = {}};
  // The pull starts from 0, so the purged lines would be in the answer if the box still served
  // them. `gone` tells the reader that dev-a's lines up to 2 are missing on purpose.
  const PullResponse answer = box_.pull(from_start);
  ASSERT_TRUE(answer.ok);
  ASSERT_EQ(answer.lines.size(), 1U);
  EXPECT_EQ(answer.lines.front().line.n, 3U);
  EXPECT_EQ(answer.gone.at("dev-a"), 2U);
}

TEST(PurgeRequestJson, WritesTheFiveMembersAndReadsOnlyWholeRequests) {
  // The exact text is compared, so the order of the members and the plain numbers for `upto` and
  // `at` are part of what is fixed here.
  const PurgeRequest request{.base = "B1", .device = "dev-a", .upto = 40, .at = 1'700'000'000'000, .sig = "c2ln"};
  EXPECT_EQ(write_purge_request(request),
            R"({"base":"B1","device":"dev-a","upto":40,"at":1700000000000,"sig":"c2ln"})");
  auto back = read_purge_request(write_purge_request(request));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, request);
  // In order: a missing signature, a negative upto, an upto written as text, an array in place of
  // an object, and extra text after a complete request. Each must fail as a whole and not yield a
  // partly filled request.
  for (std::string_view bad : {
           R"({"base":"B1","device":"dev-a","upto":40,"at":1})",
           R"({"base":"B1","device":"dev-a","upto":-1,"at":1,"sig":"s"})",
           R"({"base":"B1","device":"dev-a","upto":"40","at":1,"sig":"s"})",
           R"([])",
           R"({"base":"B1","device":"dev-a","upto":40,"at":1,"sig":"s"} x)",
       }) {
    EXPECT_FALSE(read_purge_request(bad)) << bad;
  }
}

}  // namespace
}  // namespace tw::core::sync_test
