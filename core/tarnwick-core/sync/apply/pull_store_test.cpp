// A pull round on a real engine: the request built from the sync state, and the box's answer
// stored in its frames (heads, floor, the cursor handed to the apply, the heal need, the
// caught-up mark) or its refusal turned into state and errors. The apply is played by a double
// that records what it was given and moves "pulled" as the transaction does.
#include "core/tarnwick-core/sync/apply/pull_store.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/signer.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/status.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/testing/fake_cloud/fake_box.h"

namespace tw::core::sync {
namespace {

using tw::testing::FakeBox;

// The base goes into the engine's "base" state, the genesis hash and the line hashes alike, so a
// chain built by signed_chain belongs to the account that start() sets up. Several tests spell
// "dev-a" and "dev-b" out in state keys and JSON, so a changed device constant has to be changed
// there too.
constexpr std::string_view kPullBase = "B1";
constexpr std::string_view kPullSelf = "dev-a";
constexpr std::string_view kPullPeer = "dev-b";
// A fixed time lets the tests compare a heal need's `since` exactly. Needs stored beforehand use
// tiny times such as 7 or 9, so a kept time cannot be mistaken for a newly stamped one.
constexpr int64_t kPullNow = 1'700'000'000'000;

// The key pair is random, so hashes and signatures differ from run to run. Expectations therefore
// compare with entries and lines built or read back in the same test, not with literal hashes.
Ed25519Signer fresh_pull_signer() {
  auto s = Ed25519Signer::generate();
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

// Lines 1..k of `device`'s chain, hashed and signed as a device writes them.
std::vector<Line> signed_chain(std::string_view device, const DeviceSigner& signer, uint64_t k) {
  std::vector<Line> out;
  // The first line links to a hash derived from base and device, later ones to the hash of the
  // line before. With k = 0 the loop does not run and the chain is empty.
  std::string prev = genesis_hash(kPullBase, device);
  for (uint64_t n = 1; n <= k; ++n) {
    Body body;
    body.id = fmt::format("{}-{}", device, n);
    body.group = body.id;
    // The counter is padded to 15 digits, so text order equals number order: n = 3 for dev-b gives
    // "000000000000003:00000000:dev-b".
    body.hlc = fmt::format("{:015}:00000000:{}", n, device);
    Line line{std::string(device), n, prev, "", "", write_body_json(body)};
    // The order matters: the hash covers the finished body and the link to the previous line, and
    // the signature covers the hash. Changing a field after this point would leave the line with a
    // hash that no longer fits it.
    line.hash = line_hash(kPullBase, device, n, prev, line.body);
    auto sig = sign_line(signer, line.hash);
    EXPECT_TRUE(sig) << sig.error().text();
    line.sig = sig.value_or("");
    // Copied before the line is moved into `out`; after the move line.hash may no longer hold the
    // value the next line has to link to.
    prev = line.hash;
    out.push_back(std::move(line));
  }
  return out;
}

// An engine with sync on under B1 and a device list of this device (the root) and dev-b; the
// store runs with an injected clock and an apply double.
class PullStoreTest : public sync_test::SyncEngineTest {
 protected:
  // Tests that loop over cases call start() again themselves after fresh_folder(), so whatever a
  // case needs from the setup belongs in start(), not here.
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  void start() {
    ASSERT_NO_FATAL_FAILURE(open());
    // The tables come first because the state and the device list are written into them. The root
    // entry comes before dev-b's, which self_ signs as well but which carries peer_'s public key,
    // the key the tests sign dev-b's chains with. It is one write, so an error on the way fails
    // the setup as a whole.
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = create_sync_tables(c); !t) return t;
      if (auto s = sync_state_set(c, "enabled", "1"); !s) return s;
      if (auto s = sync_state_set(c, "base", kPullBase); !s) return s;
      auto root = build_device_list_entry(c, kPullBase, kPullSelf, self_, DeviceOp::Add, kPullSelf,
                                          base64_encode(self_.public_key()), true, 1'000);
      if (!root) return fail(std::move(root.error()));
      auto peer = build_device_list_entry(c, kPullBase, kPullSelf, self_, DeviceOp::Add, kPullPeer,
                                          base64_encode(peer_.public_key()), false, 2'000);
      if (!peer) return fail(std::move(peer.error()));
      return store_device_entry(c, *peer);
    });
    ASSERT_TRUE(r) << r.error().text();
    // The fixture object outlives a case when a test loops, so calls recorded for an earlier case
    // would otherwise break the checks that the apply was not called, or was called once.
    applied_.clear();
    apply_error_.reset();
  }

  // The apply double captures `this`, so the returned services must not outlive the fixture.
  PullStoreServices services() {
    PullStoreServices s;
    s.now_ms = [] { return kPullNow; };
    s.apply = [this](Engine& e, const PullApplyArgs& args) -> Result<PullSummary> {
      // Recorded before the injected error is returned, so a failing apply still shows up in
      // applied_.
      applied_.push_back(args);
      if (apply_error_) return fail(*apply_error_);
      auto moved = e.write_txn([&](Connection& c) -> Result<void> {
        auto pulled = sync_state_get_number(c, "pulled");
        if (!pulled) return fail(std::move(pulled.error()));
        // The cursor moves only forward and only when the store allows it. With no "pulled" stored
        // and upto 0 nothing is written, so the key stays missing rather than becoming "0".
        if (!args.move_cursor || *pulled >= args.upto) return {};
        return sync_state_set(c, "pulled", std::to_string(args.upto));
      });
      if (!moved) return fail(std::move(moved.error()));
      PullSummary summary;
      // Counts the lines handed over; none is written to the engine, and the peer's last line does
      // not advance. A test that needs lines taken in says so with set_peer.
      summary.lines_applied = args.lines.size();
      return summary;
    };
    return s;
  }
  // Goes through the free function with the doubles. engine().sync_pull_store takes no services
  // and so would run the engine's own apply.
  Result<PullSummary> store(const PullResponse& answer) {
    return sync_pull_store(engine(), answer, services());
  }

  // A missing key comes back as nullopt, apart from a stored "0" or empty text. A failed read
  // gives nullopt too, but it also fails the test.
  std::optional<std::string> state(std::string_view key) {
    auto v = engine().read([&](Connection& c) { return sync_state_get(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(std::nullopt);
  }
  void set_state(std::string_view key, std::string_view value) {
    auto r = engine().write([&](Connection& c) { return sync_state_set(c, key, value); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Records line n as the last one taken in from `device`. The hash "h" matches no real line,
  // which is enough here because the apply double never links a line to it.
  void set_peer(std::string_view device, int64_t n) {
    auto r = engine().write([&](Connection& c) { return sync_peer_set(c, device, n, "h"); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Gives nullopt when no need is stored and also when the text cannot be parsed; the second case
  // fails the test as well, so the two stay distinguishable.
  std::optional<HealNeed> stored_need() {
    auto text = state("heal");
    if (!text) return std::nullopt;
    auto need = parse_heal_need_json(*text);
    EXPECT_TRUE(need) << *text;
    return need ? std::optional<HealNeed>(*need) : std::nullopt;
  }
  std::vector<DeviceEntry> device_entries() {
    auto list = engine().read([](Connection& c) { return load_device_list(c); });
    EXPECT_TRUE(list) << list.error().text();
    return list ? list->entries : std::vector<DeviceEntry>{};
  }

  // Starts with no lines, heads, gone lines or floor, so a test adds just what it is about. By
  // default the answer is the last page, which allows the caught-up mark once "pulled" reaches
  // `next`.
  static PullResponse ok_answer(uint64_t next, bool more = false) {
    PullResponse answer;
    answer.ok = true;
    answer.next = next;
    answer.more = more;
    return answer;
  }

  // Both keys are made with the fixture, before SetUp, since start() already signs with them. They
  // stay the same when a test calls start() again.
  Ed25519Signer self_ = fresh_pull_signer();
  Ed25519Signer peer_ = fresh_pull_signer();
  std::vector<PullApplyArgs> applied_;
  std::optional<EngineError> apply_error_;
};

TEST(PullCursorTest, MovesOverAnUnbrokenRunOfAnsweredPositionsAndNeverPastNext) {
  struct Case {
    const char* name;
    uint64_t pulled;
    uint64_t next;
    std::vector<uint64_t> seqs;
    uint64_t want;
  };
  constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();
  // In the first case the cursor goes from 4 over 5 and 6 and stops, since 7 is missing before 8.
  // With next 0 the result is below `pulled`; the caller has to ignore it, as the apply double
  // does. In the last case the run ends at the largest uint64_t, where looking for one more
  // position would wrap round to 0.
  const Case cases[] = {
      {"a gap stops the cursor before it", 4, 8, {5, 6, 8}, 6},
      {"positions at or below pulled are passed over", 4, 5, {3, 4, 5}, 5},
      {"no lines and next 0", 4, 0, {}, 0},
      {"no lines, next ahead: nothing answered to move over", 4, 9, {}, 4},
      {"any order", 4, 9, {8, 6, 5, 7}, 8},
      {"next caps the run", 4, 6, {5, 6, 7, 8}, 6},
      {"a position twice", 4, 9, {5, 5, 6}, 6},
      {"the first answered position is not the next one", 4, 9, {6, 7}, 4},
      {"the largest position", kTop - 1, kTop, {kTop}, kTop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SeqLine> lines;
    // The line itself stays empty because the cursor depends on the sequence numbers alone.
    for (uint64_t seq : c.seqs) lines.push_back(SeqLine{seq, Line{}});
    EXPECT_EQ(pull_cursor_upto(c.pulled, c.next, lines), c.want);
  }
}

TEST_F(PullStoreTest, RequestCarriesTheStateOfThisDevice) {
  set_state("pulled", "17");
  set_peer(kPullPeer, 3);
  set_state("head:dev-b", "5");
  auto request = engine().sync_pull_request(500);
  ASSERT_TRUE(request) << request.error().text();
  const auto entries = device_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(request->base, kPullBase);
  EXPECT_EQ(request->device, kPullSelf);
  EXPECT_EQ(request->since, 17u);
  EXPECT_EQ(request->limit, 500u);
  EXPECT_EQ(request->devs, 2u);
  EXPECT_EQ(request->devsHash, entries.back().hash);
  EXPECT_EQ(request->want, (DeviceNumbers{{"dev-b", 3}}));
  EXPECT_EQ(request->have, (DeviceNumbers{{"dev-b", 3}}));
}

TEST_F(PullStoreTest, RequestAndStoreRefuseWhileSyncIsOff) {
  set_state("enabled", "0");
  auto request = engine().sync_pull_request(500);
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().message, "Cloud Sync is off on this device.");
  EXPECT_EQ(request.error().fix, "Turn it on first (Engine::sync_enable or Engine::sync_join).");
  PullResponse answer = ok_answer(3);
  // A head is sent along so that a first frame that ran by mistake would leave a trace; the
  // missing "head:dev-b" below shows that the store stopped before it wrote.
  answer.heads = {{"dev-b", 3}};
  auto stored = store(answer);
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().message, "Cloud Sync is off on this device.");
  EXPECT_TRUE(applied_.empty());
  EXPECT_EQ(state("head:dev-b"), std::nullopt);
}

TEST_F(PullStoreTest, OkAnswerRaisesHeadsKeepsTheFloorAndHandsTheLinesOn) {
  set_state("pulled", "4");
  set_state("head:dev-b", "9");
  // Leaves a past record and a snapshot mark of 50 behind, so that the answer's floor of 60 has
  // something to clear; the table has to be empty after the store.
  auto past = engine().write([](Connection& c) -> Result<void> {
    if (auto r = record_e2e_past(c, "entry", "covered", 10); !r) return r;
    return mark_snapshot_taken(c, 50);
  });
  ASSERT_TRUE(past) << past.error().text();

  const auto lines = signed_chain(kPullPeer, peer_, 3);
  PullResponse answer = ok_answer(8, true);
  answer.lines = {{6, lines[1]}, {5, lines[0]}, {8, lines[2]}};
  answer.heads = {{"dev-b", 7}, {"dev-c", 2}};
  answer.devices = device_entries();
  answer.floor = 60;
  answer.pulled = {{"dev-a", 4}, {"dev-b", 61}};
  auto summary = store(answer);
  ASSERT_TRUE(summary) << summary.error().text();

  EXPECT_EQ(state("head:dev-b"), "9");  // a lower head changes nothing
  EXPECT_EQ(state("head:dev-c"), "2");
  EXPECT_EQ(state("box_pulled"), R"({"dev-a":4,"dev-b":61})");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_past"), 0);
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].lines, (std::vector<Line>{lines[1], lines[0], lines[2]}));  // the box's order
  EXPECT_EQ(applied_[0].devices, answer.devices);
  EXPECT_TRUE(applied_[0].move_cursor);
  EXPECT_EQ(applied_[0].upto, 6u);
  EXPECT_EQ(summary->lines_applied, 3u);
  EXPECT_FALSE(summary->heal);
  EXPECT_EQ(state("pulled"), "6");
  EXPECT_EQ(state("caught_acked"), std::nullopt);  // more lines wait at the box
}

TEST_F(PullStoreTest, WithoutAFloorTheBoxPulledStateIsNotKept) {
  PullResponse answer = ok_answer(0);
  // The same kind of report is stored as "box_pulled" in the test above, where the answer also has
  // a floor; here the floor is left out.
  answer.pulled = {{"dev-b", 3}};
  ASSERT_TRUE(store(answer));
  EXPECT_EQ(state("box_pulled"), std::nullopt);
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].upto, 0u);
  EXPECT_EQ(state("pulled"), std::nullopt);
}

TEST_F(PullStoreTest, AnApplyErrorIsReturnedAndTheFirstFrameStays) {
  apply_error_ = EngineError::make(ErrorCode::Storage, "disk full", "free space");
  PullResponse answer = ok_answer(5);
  answer.heads = {{"dev-b", 5}};
  // dev-b holds nothing here, so gone lines up to 2 would call for a heal need. None is stored,
  // because the need is settled only after the apply has succeeded, while the head was committed
  // before it.
  answer.gone = {{"dev-b", 2}};
  auto summary = store(answer);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().message, "disk full");
  EXPECT_EQ(state("head:dev-b"), "5");
  EXPECT_EQ(state("heal"), std::nullopt);
  EXPECT_EQ(state("caught_acked"), std::nullopt);
}

TEST_F(PullStoreTest, GoneLinesKeepAHealNeedUntilThePeerHoldsThem) {
  // dev-b holds lines up to 30 and the box has dropped them up to 40, so some are missing for good
  // and a need for 40 has to be kept.
  set_peer(kPullPeer, 30);
  PullResponse answer = ok_answer(0);
  answer.gone = {{"dev-b", 40}, {"dev-c", 5}};
  set_peer("dev-c", 5);  // already held: never part of the need
  auto first = store(answer);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_TRUE(first->heal);
  auto need = stored_need();
  ASSERT_TRUE(need);
  EXPECT_EQ(need->gone, (DeviceNumbers{{"dev-b", 40}}));
  EXPECT_EQ(need->since, kPullNow);

  // A smaller gone report keeps the larger mark; the time stays the first one.
  answer.gone = {{"dev-b", 35}};
  auto second = sync_pull_store(engine(), answer, [&] {
    auto s = services();
    s.now_ms = [] { return kPullNow + 5; };
    return s;
  }());
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_TRUE(second->heal);
  need = stored_need();
  ASSERT_TRUE(need);
  EXPECT_EQ(need->gone, (DeviceNumbers{{"dev-b", 40}}));
  EXPECT_EQ(need->since, kPullNow);

  set_peer(kPullPeer, 40);
  // This answer reports nothing gone, so the stored need is checked against what dev-b holds now:
  // 40 reaches the mark of 40 and the need is removed.
  auto healed = store(ok_answer(0));
  ASSERT_TRUE(healed) << healed.error().text();
  EXPECT_FALSE(healed->heal);
  EXPECT_EQ(state("heal"), std::nullopt);
}

TEST_F(PullStoreTest, TheHealNeedByTheStoredNeedAndTheAnswer) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;  // the "heal" text before
    DeviceNumbers gone;
    std::string pulled_after;  // where the apply leaves "pulled" (next of the answer)
    bool want_heal;
    std::optional<HealNeed> want_need;
  };
  // dev-b holds 5 lines in these cases, so gone 3 needs no healing while gone 8 and 9 do. A need
  // with a position ends when "pulled" reaches it: 121 clears seq 121, 120 does not.
  const Case cases[] = {
      {"no need and nothing gone", std::nullopt, {}, "7", false, std::nullopt},
      {"gone lines already held", std::nullopt, {{"dev-b", 3}}, "7", false, std::nullopt},
      {"the pulls reach the need's position", R"({"gone":{},"seq":121,"since":9})", {}, "121", false, std::nullopt},
      {"the pulls stay short of it", R"({"gone":{},"seq":121,"since":9})", {}, "120", true,
       HealNeed{.gone = {}, .seq = 121, .since = 9, .waiting = std::nullopt}},
      {"an unreadable need is replaced", "not a need", {{"dev-b", 8}}, "7", true,
       HealNeed{.gone = {{"dev-b", 8}}, .seq = 0, .since = kPullNow, .waiting = std::nullopt}},
      {"the waiting text is carried", R"({"gone":{"dev-b":9},"seq":0,"since":4,"waiting":"a pause"})", {}, "7", true,
       HealNeed{.gone = {{"dev-b", 9}}, .seq = 0, .since = 4, .waiting = "a pause"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case keeps a need, cursor or peer number left by one case from deciding the
    // next.
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    set_peer(kPullPeer, 5);
    if (c.stored) set_state("heal", *c.stored);
    const auto lines = signed_chain(kPullPeer, peer_, 1);
    PullResponse answer = ok_answer(std::stoull(c.pulled_after));
    // One answered position right after "pulled" lets the double move the cursor to `next`.
    set_state("pulled", std::to_string(std::stoull(c.pulled_after) - 1));
    answer.lines = {{std::stoull(c.pulled_after), lines[0]}};
    answer.gone = c.gone;
    auto summary = store(answer);
    ASSERT_TRUE(summary) << summary.error().text();
    // Checks the setup before the need is judged: had the cursor not moved to `next`, the cases
    // about a need's position would prove nothing.
    EXPECT_EQ(state("pulled"), c.pulled_after);
    EXPECT_EQ(summary->heal, c.want_heal);
    if (c.want_need) {
      EXPECT_EQ(stored_need(), c.want_need);
    } else if (c.stored != std::optional<std::string>("not a need")) {
      EXPECT_EQ(state("heal"), std::nullopt);
    }
  }
}

TEST_F(PullStoreTest, CaughtUpTakesTheAckedMarkOnlyAtTheEndOfWhatTheBoxHolds) {
  struct Case {
    const char* name;
    bool more;
    uint64_t next;
    std::optional<std::string> want;
  };
  // "pulled" goes from 4 to 5 in the three cases. Only the first meets both conditions, no more
  // lines at the box and 5 at or above `next`; in the last one 5 is short of 9, so lines are still
  // missing.
  const Case cases[] = {
      {"the end, pulled reaches next", false, 5, "12"},
      {"more lines at the box", true, 5, std::nullopt},
      {"the end, but pulled stays short of next", false, 9, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    set_state("acked", "12");
    set_state("pulled", "4");
    const auto lines = signed_chain(kPullPeer, peer_, 1);
    PullResponse answer = ok_answer(c.next, c.more);
    answer.lines = {{5, lines[0]}};
    ASSERT_TRUE(store(answer));
    EXPECT_EQ(state("caught_acked"), c.want);
  }
}

TEST_F(PullStoreTest, SnapshotRequiredStoresTheNeedWithoutAnError) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    std::optional<uint64_t> floor;
    uint64_t want_seq;
    int64_t want_since;
  };
  // The need's position is the largest of "pulled" + 1, the floor and a position already stored.
  // With "pulled" 120, floor 100 gives 121 and floor 300 gives 300; a stored 400 wins over both
  // and keeps its time 7.
  const Case cases[] = {
      {"floor below pulled + 1", std::nullopt, 100, 121, kPullNow},
      {"floor above it", std::nullopt, 300, 300, kPullNow},
      {"no floor", std::nullopt, std::nullopt, 121, kPullNow},
      {"a need further on keeps its position and time", R"({"gone":{},"seq":400,"since":7})", 100, 400, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    set_state("pulled", "120");
    if (c.stored) set_state("heal", *c.stored);
    PullResponse answer = FakeBox::pull_refusal("snapshotRequired");
    answer.floor = c.floor;
    auto summary = store(answer);
    ASSERT_TRUE(summary) << summary.error().text();
    // The whole summary is compared, so a count or flag set besides `heal` fails the case too.
    PullSummary want;
    want.heal = true;
    EXPECT_EQ(*summary, want);
    auto need = stored_need();
    ASSERT_TRUE(need);
    EXPECT_EQ(need->seq, c.want_seq);
    EXPECT_EQ(need->since, c.want_since);
    EXPECT_EQ(state("pulled"), "120");
    EXPECT_TRUE(applied_.empty());
  }
}

TEST_F(PullStoreTest, RefusalsFailAndStopSyncOnlyWhenTheBoxProvesIt) {
  // Builds the first entry of an empty device list, signed with self_ for the given base. It can
  // serve as proof only for that same base.
  auto other_root = [&](std::string_view base) {
    auto entry = next_device_list_entry(DeviceList{}, base, self_, DeviceOp::Add, kPullSelf,
                                        base64_encode(self_.public_key()), std::nullopt, kPullSelf, 3'000);
    EXPECT_TRUE(entry) << entry.error().text();
    return entry.value_or(DeviceEntry{});
  };
  auto no_common_base = [](std::optional<std::string> base, std::optional<DeviceEntry> root) {
    PullResponse answer = FakeBox::pull_refusal("noCommonBase");
    answer.base = std::move(base);
    answer.root = std::move(root);
    return answer;
  };
  constexpr std::string_view kRefusedFix = "Nothing was merged. See Engine::sync_status.";
  constexpr std::string_view kUnproven = "The box says it holds another account, and did not prove it.";
  constexpr std::string_view kUnprovenFix =
      "Nothing was merged and sync did not stop. Try again later; if it repeats, the box is at fault.";
  struct Case {
    const char* name;
    PullResponse answer;
    std::string message;
    std::string_view fix;
    std::optional<std::string> halted;
  };
  PullResponse ok_ignored_error = FakeBox::pull_refusal("deviceListFork");
  // Only the code deviceListFork, or noCommonBase with a root that belongs to the base the box
  // names, may set "halted". A root of B3 does not prove a move to B2, so that case fails the pull
  // without stopping sync. Unknown or missing codes also leave "halted" alone.
  const Case cases[] = {
      {"deviceListFork", FakeBox::pull_refusal("deviceListFork"), "The box refused the pull: deviceListFork.",
       kRefusedFix, "deviceListFork"},
      {"noCommonBase without base or root", no_common_base(std::nullopt, std::nullopt), std::string(kUnproven),
       kUnprovenFix, std::nullopt},
      {"noCommonBase with a root of another base", no_common_base("B2", other_root("B3")), std::string(kUnproven),
       kUnprovenFix, std::nullopt},
      {"noCommonBase proved", no_common_base("B2", other_root("B2")), "The box refused the pull: noCommonBase.",
       kRefusedFix, "noCommonBase"},
      {"no code", FakeBox::pull_refusal(std::nullopt), "The box refused the pull: unknown.", kRefusedFix,
       std::nullopt},
      {"another code", FakeBox::pull_refusal("rateLimited"), "The box refused the pull: rateLimited.", kRefusedFix,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    set_state("pulled", "4");
    auto summary = store(c.answer);
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error().code, ErrorCode::NotAllowed);
    EXPECT_EQ(summary.error().message, c.message);
    EXPECT_EQ(summary.error().fix, c.fix);
    EXPECT_EQ(state("halted"), c.halted);
    // A refusal must leave the cursor where it was, or the next request would start behind lines
    // this device never received.
    EXPECT_EQ(state("pulled"), "4");
    EXPECT_EQ(state("heal"), std::nullopt);
    EXPECT_TRUE(applied_.empty());
  }
  // With ok set, an error code is not read.
  fresh_folder();
  ASSERT_NO_FATAL_FAILURE(start());
  // The error code stays in the answer, so the one apply call and the missing "halted" below show
  // that `ok` alone decides which path is taken.
  ok_ignored_error.ok = true;
  ASSERT_TRUE(store(ok_ignored_error));
  EXPECT_EQ(state("halted"), std::nullopt);
  EXPECT_EQ(applied_.size(), 1u);
}

}  // namespace
}  // namespace tw::core::sync

namespace tw::core::sync {
namespace {

// One round through the in-memory box: the engine's request, the box's page, the stored answer.
TEST_F(PullStoreTest, ARoundThroughTheBoxMovesTheCursorOnlyUpToAGap) {
  FakeBox box{std::string(kPullBase)};
  box.set_device_list(device_entries());
  const auto lines = signed_chain(kPullPeer, peer_, 8);
  // Pushed straight to the box in dev-b's name. It is the only chain there, so the box's sequence
  // numbers equal the chain numbers, 1 to 8.
  ASSERT_TRUE(box.push(PushBatch{std::string(kPullBase), std::string(kPullPeer), lines}).ok);
  set_state("pulled", "4");
  box.hold_back(kPullPeer, 7);

  auto request = engine().sync_pull_request(500);
  ASSERT_TRUE(request) << request.error().text();
  const PullResponse answer = box.pull(*request);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.next, 8u);
  auto summary = store(answer);
  ASSERT_TRUE(summary) << summary.error().text();
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_EQ(applied_[0].lines, (std::vector<Line>{lines[4], lines[5], lines[7]}));
  EXPECT_TRUE(applied_[0].devices.empty());  // the engine holds the whole list
  EXPECT_EQ(applied_[0].upto, 6u);
  EXPECT_EQ(state("pulled"), "6");
  EXPECT_EQ(state("head:dev-b"), "8");
  EXPECT_EQ(state("caught_acked"), std::nullopt);  // "pulled" is short of the answer's next

  // The next round asks again from the gap, with lines 5 and 6 taken in (which the double
  // leaves to the test).
  box.release(kPullPeer, 7);
  set_peer(kPullPeer, 6);
  request = engine().sync_pull_request(500);
  ASSERT_TRUE(request) << request.error().text();
  EXPECT_EQ(request->since, 6u);
  ASSERT_TRUE(store(box.pull(*request)));
  EXPECT_EQ(applied_.back().lines, (std::vector<Line>{lines[6], lines[7]}));
  EXPECT_EQ(state("pulled"), "8");
  // "acked" was never set in this test; the mark is then written as "0" instead of being left out.
  EXPECT_EQ(state("caught_acked"), "0");
}

// Until the pull transaction is built, the engine's own store refuses rather than moving the
// cursor past lines nothing applied.
TEST_F(PullStoreTest, TheEngineStoreRefusesWhileNothingAppliesPulledLines) {
  set_state("pulled", "4");
  const auto lines = signed_chain(kPullPeer, peer_, 1);
  PullResponse answer = ok_answer(5);
  answer.lines = {{5, lines[0]}};
  // Calls the engine's own store, not the fixture's store(), so the apply double is not involved.
  // Position 5 follows directly on 4, so a working apply would be free to move the cursor; that it
  // stays at 4 is due to the refusal.
  auto summary = engine().sync_pull_store(answer);
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().code, ErrorCode::Internal);
  EXPECT_EQ(state("pulled"), "4");
}

}  // namespace
}  // namespace tw::core::sync
