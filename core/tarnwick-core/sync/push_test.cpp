// The push against the in-memory box: batches above the acknowledged mark, signed once, handed
// out again until the box acknowledges them; the box's answers moving the mark or stopping sync;
// and a push cut off by kill -9 between the box's store and the answer's commit.
#include "core/tarnwick-core/sync/push.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/testing/child_process.h"
#include "core/testing/fake_cloud/fake_box.h"

namespace tw::core::sync {
namespace {

using tw::testing::FakeBox;

// Both names go into every line hash, so the appended lines, the device list and the fake box must
// share this pair or the chains do not fit together.
constexpr std::string_view kPushBase = "B1";
constexpr std::string_view kPushDevice = "dev-a";

Ed25519Signer fresh_push_signer() {
  auto s = Ed25519Signer::generate();
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

std::string push_key_text(const DeviceSigner& signer) { return base64_encode(signer.public_key()); }

// Signs the right key's way until `good` signatures were made, then fails: a key store that
// gives out half-way through a round.
class SignerFailingAfter final : public DeviceSigner {
 public:
  SignerFailingAfter(const Ed25519Signer& inner, int good) : inner_(inner), left_(good) {}
  Ed25519PublicKey public_key() const override { return inner_.public_key(); }
  Result<Ed25519Signature> sign(std::span<const uint8_t> message) const override {
    // With `good` at 3 the calls find 3, 2 and 1 and pass; the fourth finds 0 and fails, and so
    // does each one after it.
    if (left_-- <= 0) return fail(EngineError::make(ErrorCode::Internal, "The keychain is locked.", ""));
    return inner_.sign(message);
  }

 private:
  // Borrowed, so the inner signer has to outlive this one.
  const Ed25519Signer& inner_;
  // Mutable because sign() is const in the interface and still has to count.
  mutable int left_;
};

// Signs as `inner` does and keeps every message it was handed, in order.
class RecordingSigner final : public DeviceSigner {
 public:
  explicit RecordingSigner(const Ed25519Signer& inner) : inner_(inner) {}
  Ed25519PublicKey public_key() const override { return inner_.public_key(); }
  Result<Ed25519Signature> sign(std::span<const uint8_t> message) const override {
    // Kept before the inner signer runs, so a message whose signing fails is recorded too.
    messages_.emplace_back(message.begin(), message.end());
    return inner_.sign(message);
  }
  // The hashes signed so far (each message is the line tag followed by the hash), then forgets them.
  std::vector<std::string> take_hashes() const {
    std::vector<std::string> hashes;
    // The hash is the last 64 characters, whatever the length of the tag. A shorter message is
    // kept whole: subtracting 64 from its size would wrap around, and the odd entry then shows up
    // in the comparison.
    for (const std::string& m : messages_) hashes.push_back(m.size() >= 64 ? m.substr(m.size() - 64) : m);
    messages_.clear();
    return hashes;
  }

 private:
  const Ed25519Signer& inner_;
  mutable std::vector<std::string> messages_;
};

// An engine with sync on under base B1, this device the root of the account's device list with
// `signer_`'s key, and own lines appended as the line writer appends them (unsigned, chained).
class PushTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  // Brings the folder to a state in which a push can succeed. The tables come first because the
  // later steps store into them. `with_locked_key` decides where the lines are queued: with it
  // side() gives "locked", without it "main". Tests that need another side or a clean state call
  // fresh_folder() and then this again.
  void start(bool with_locked_key = true) {
    ASSERT_NO_FATAL_FAILURE(open(with_locked_key));
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = create_sync_tables(c); !t) return t;
      if (auto s = sync_state_set(c, SyncStateKey::kEnabled, "1"); !s) return s;
      if (auto s = sync_state_set(c, SyncStateKey::kBase, kPushBase); !s) return s;
      // sync_push_prepare refuses a signer whose key the device list does not hold with this
      // device, so the list has to start with signer_'s key.
      auto root = build_device_list_entry(c, kPushBase, kPushDevice, signer_, DeviceOp::Add, kPushDevice,
                                          push_key_text(signer_), true, 1'000);
      if (!root) return fail(std::move(root.error()));
      // Everything the folder logged before sync began is not this device's to send.
      auto top = engine().read_max_log_seq();
      if (!top) return fail(std::move(top.error()));
      // With the cursor at the top of the log, the first prepare finds no older entries to turn
      // into lines. Otherwise the batches would hold more than the lines a test adds, and the line
      // numbers expected below would be off.
      return sync_state_set(c, SyncStateKey::kLogCursor, std::to_string(*top));
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // The push picks its queue table by open_side, so tests that touch the table directly have to
  // ask the same question. The fallback "main" is reached only after the expectation has already
  // failed the test.
  std::string side() {
    auto s = engine().read([](Connection& c) -> Result<std::string> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      return std::string(*side);
    });
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or("main");
  }

  // Appends `k` own lines after the device's head.
  void append_lines(int k) {
    const std::string table = side() + ".sync_out";
    auto r = engine().write([&](Connection& c) -> Result<void> {
      auto head = sync_peer_get(c, kPushDevice);
      if (!head) return fail(std::move(head.error()));
      int64_t n = *head ? (*head)->n : 0;
      std::string prev = *head ? (*head)->hash : genesis_hash(kPushBase, kPushDevice);
      for (int i = 0; i < k; ++i) {
        ++n;
        Body body;
        body.id = fmt::format("body-{}", n);
        body.group = body.id;
        body.hlc = fmt::format("{:016}", n);
        const std::string text = write_body_json(body);
        // The hash covers the line's number and the hash before it, so `n` is raised before this
        // and `prev` replaced after the insert; in another order the chain would break.
        const std::string hash = line_hash(kPushBase, kPushDevice, static_cast<uint64_t>(n), prev, text);
        // A NULL signature is what the push's signing UPDATE looks for.
        if (auto x = execute_cached(
                c, fmt::format("INSERT INTO {} (n, prev, hash, sig, body) VALUES (?1, ?2, ?3, NULL, ?4)", table),
                {n, prev, hash, text});
            !x) {
          return x;
        }
        prev = hash;
      }
      // Stores the new head in the same transaction as the lines, so the next call goes on from
      // there: after 6000 lines it starts at 6001.
      return sync_peer_set(c, kPushDevice, n, prev);
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // None means that the key has no row, which several tests tell apart from a stored "0".
  std::optional<std::string> state(SyncStateKey key) {
    auto v = engine().read([&](Connection& c) { return sync_state_get(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(std::nullopt);
  }
  void set_state(SyncStateKey key, std::string_view value) {
    auto r = engine().write([&](Connection& c) { return sync_state_set(c, key, value); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // The default condition "1" is true for each row, so it counts the whole queue.
  int64_t out_count(std::string_view where = "1") {
    return count(fmt::format("SELECT count(*) FROM {}.sync_out WHERE {}", side(), where));
  }

  // A count SQLite keeps of the writer connection's page cache (SQLITE_DBSTATUS_*), read in a
  // write of its own; `reset` starts the count again from there.
  int writer_status(int op, bool reset) {
    // sqlite3_db_status tells of the one connection it is given, so the count has to be asked for
    // inside a write to get the writer's.
    auto value = engine().write([&](Connection& c) -> Result<int> {
      int current = 0;
      // SQLite asks for a place for the high-water mark as well, but the counts read here come
      // back in `current`.
      int highest = 0;
      if (sqlite3_db_status(c.handle(), op, &current, &highest, reset ? 1 : 0) != SQLITE_OK) {
        return fail(EngineError::make(ErrorCode::Internal, "no cache status", ""));
      }
      return current;
    });
    EXPECT_TRUE(value) << value.error().text();
    // A failed read gives -1, which cannot pass for the count of 0 that the tests hope for.
    return value.value_or(-1);
  }

  // A failure is reported and turned into an empty batch, so tests that expect a refusal call
  // sync_push_prepare themselves.
  PushBatch prepare(uint64_t limit = 500) {
    auto b = sync::sync_push_prepare(engine(), signer_, limit);
    EXPECT_TRUE(b) << b.error().text();
    return b.value_or(PushBatch{});
  }
  SyncStatus answer(const PushResponse& response) {
    auto s = sync::sync_push_answer(engine(), response);
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or(SyncStatus{});
  }
  static PushResponse ok_with(uint64_t acked) {
    PushResponse r;
    r.ok = true;
    r.acked = acked;
    return r;
  }
  static std::vector<uint64_t> numbers_of(const PushBatch& batch) {
    std::vector<uint64_t> out;
    for (const Line& line : batch.lines) out.push_back(line.n);
    return out;
  }
  // Both ends are included: 1 to 3 gives 1, 2, 3. With `from` above `to` the list is empty.
  static std::vector<uint64_t> span_of(uint64_t from, uint64_t to) {
    std::vector<uint64_t> out;
    for (uint64_t n = from; n <= to; ++n) out.push_back(n);
    return out;
  }

  // Belongs to the fixture and not to the folder: after fresh_folder() and start() the new device
  // list holds the same key.
  Ed25519Signer signer_ = fresh_push_signer();
};

TEST_F(PushTest, NothingNewGivesAnEmptyBatchAndLeavesSent) {
  PushBatch empty = prepare();
  EXPECT_EQ(empty, (PushBatch{std::string(kPushBase), std::string(kPushDevice), {}}));
  // An empty batch stores no mark at all, not even "0", because "sent" is written only when lines
  // are handed out.
  EXPECT_EQ(state(SyncStateKey::kSent), std::nullopt);

  append_lines(3);
  EXPECT_EQ(numbers_of(prepare()), span_of(1, 3));
  answer(ok_with(3));
  // The answer moved "acked" to 3 and emptied the queue, so nothing is left to hand out. "sent"
  // stays at 3 through this empty round.
  EXPECT_TRUE(prepare().lines.empty());
  EXPECT_EQ(state(SyncStateKey::kSent), "3");
  EXPECT_EQ(state(SyncStateKey::kAcked), "3");
  EXPECT_EQ(out_count(), 0);
}

// A round with nothing new to take up or sign writes no page of either file, so neither file
// commits or flushes: the cloud client's last round of every push costs no write.
TEST_F(PushTest, ARoundWithNothingNewWritesNoPage) {
  for (const bool with_locked : {true, false}) {
    SCOPED_TRACE(with_locked ? "lines in locked.sqlite" : "lines in main.sqlite");
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start(with_locked));
    append_lines(3);
    // This round does the writing: it signs three lines and stores "sent" as 3. The count is
    // started again right after it, so the page writes counted next belong to the second round
    // alone.
    EXPECT_EQ(prepare().lines.size(), 3u);
    (void)writer_status(SQLITE_DBSTATUS_CACHE_WRITE, true);
    // Nothing was acknowledged, so the same three lines come out. None of them is unsigned, and
    // "sent" is already 3; the push stores that mark only when the last line lies above it.
    EXPECT_EQ(prepare().lines.size(), 3u);
    EXPECT_EQ(writer_status(SQLITE_DBSTATUS_CACHE_WRITE, false), 0);
    EXPECT_EQ(state(SyncStateKey::kSent), "3");
  }
}

TEST_F(PushTest, ThePersonsWritesAreTakenUpSignedAndHandedOut) {
  // A write takes up only what was logged before it, so the last lines wait for the push.
  ASSERT_NO_FATAL_FAILURE(person_writes(2));
  // Read before the push, so the cursor is compared with the log as the person's writes left it.
  const int64_t top = count("SELECT max(seq) FROM main.log");
  FakeBox box{std::string(kPushBase)};
  const PushBatch batch = prepare();
  ASSERT_EQ(batch.lines.size(), 2u) << "one line per logged command";
  EXPECT_EQ(state(SyncStateKey::kLogCursor), std::to_string(top));
  EXPECT_NE(batch.lines[0].body.find("Tag 1"), std::string::npos) << batch.lines[0].body;
  EXPECT_NE(batch.lines[1].body.find("Tag 2"), std::string::npos) << batch.lines[1].body;
  for (const Line& line : batch.lines) EXPECT_EQ(verify_line(kPushBase, line, signer_.public_key()), LineCheck::Good);
  // The box's answer is not handed to the engine, so "acked" does not move and the next prepare
  // has to give the same two lines. A log taken up a second time would add more.
  EXPECT_TRUE(box.push(batch).ok);
  EXPECT_EQ(prepare(), batch) << "taken up once";
}

TEST_F(PushTest, BatchesMoveOnOnlyAsTheBoxAcknowledgesThem) {
  FakeBox box{std::string(kPushBase)};
  append_lines(1200);

  // Without an answer every round hands out the same first lines, signed once.
  const PushBatch first = prepare(500);
  EXPECT_EQ(numbers_of(first), span_of(1, 500));
  EXPECT_EQ(prepare(500), first);
  EXPECT_EQ(state(SyncStateKey::kSent), "500");
  // The whole queue is signed in the first round, all 1200 lines and not only the 500 handed out,
  // because signing comes before the limit is applied.
  EXPECT_EQ(out_count("sig IS NULL"), 0);

  std::vector<size_t> sizes;
  // Three rounds carry lines and the fourth comes back empty. The bound of five ends the loop even
  // if the acknowledged mark never moved.
  for (int round = 0; round < 5; ++round) {
    PushBatch batch = prepare(500);
    if (batch.lines.empty()) break;
    sizes.push_back(batch.lines.size());
    for (const Line& line : batch.lines) {
      ASSERT_EQ(line.device, kPushDevice);
      ASSERT_EQ(verify_line(kPushBase, line, signer_.public_key()), LineCheck::Good) << line.n;
    }
    // Each answer moves "acked" to the end of the batch, 500, then 1000, then 1200, and deletes
    // the lines up to it; the next batch starts right above.
    const SyncStatus status = answer(box.push(batch));
    EXPECT_EQ(status.acked, batch.lines.back().n);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{500, 500, 200}));
  EXPECT_EQ(box.chain(kPushDevice).size(), 1200u);
  EXPECT_EQ(box.head_n(kPushDevice), 1200u);
  EXPECT_EQ(out_count(), 0);
  EXPECT_EQ(state(SyncStateKey::kSent), "1200");
  EXPECT_EQ(state(SyncStateKey::kAcked), "1200");
}

TEST_F(PushTest, AnAcknowledgementNeverPassesSentNorGoesBack) {
  struct Case {
    const char* name;
    bool locked_side;
    std::string_view sent;
    std::optional<std::string_view> acked;
    uint64_t box_acked;
    std::string_view want_acked;
    int64_t rows_left;
  };
  // The new mark is max(min(sent, box), acked). Above sent: min(500, 700) is 500, which leaves 700
  // of 1200 rows. Within sent: min(500, 300) is 300, above 100, leaving 900. Below the stored
  // mark: min(500, 200) is 200, so 400 holds and 800 are left. An unreadable sent counts as 0:
  // min(0, 300) is 0 and nothing is deleted.
  const Case cases[] = {
      {"above sent", true, "500", std::nullopt, 700, "500", 700},
      {"above sent, main side", false, "500", std::nullopt, 700, "500", 700},
      {"within sent", true, "500", "100", 300, "300", 900},
      {"below the stored mark", true, "500", "400", 200, "400", 800},
      {"unchanged", true, "500", "400", 400, "400", 800},
      {"unreadable sent counts as 0", true, "five", std::nullopt, 300, "0", 1200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start(c.locked_side));
    EXPECT_EQ(side(), c.locked_side ? "locked" : "main");
    append_lines(1200);
    // Set by hand because prepare() would store the last line's number and never "five". The lines
    // stay unsigned, which is no matter here: taking an acknowledgement does not look at
    // signatures.
    set_state(SyncStateKey::kSent, c.sent);
    if (c.acked) {
      set_state(SyncStateKey::kAcked, *c.acked);
      // Removes what an earlier acknowledgement would have deleted, so that the row counts start
      // from a state a real push leaves behind.
      exec(fmt::format("DELETE FROM {}.sync_out WHERE n <= {}", side(), *c.acked));
    }
    const SyncStatus status = answer(ok_with(c.box_acked));
    EXPECT_EQ(state(SyncStateKey::kAcked), c.want_acked);
    EXPECT_EQ(status.acked, parse_state_number(c.want_acked));
    EXPECT_EQ(out_count(), c.rows_left);
    EXPECT_EQ(out_count(fmt::format("n <= {}", c.want_acked)), 0);
  }
}

TEST_F(PushTest, AGapGoesBackToWhatTheBoxHasOrHaltsWhenTheLinesAreGone) {
  struct Case {
    const char* name;
    std::optional<uint64_t> have;
    std::string_view acked;
    int64_t out_from;  // the lowest line still here; 0 for none
    std::optional<std::string_view> want_acked;
    std::optional<std::string_view> want_halted;
    uint64_t next_from;  // where the next batch starts; 0 when sync halted
  };
  const Case cases[] = {
      {"lines after have still here", 3, "10", 4, "3", std::nullopt, 4},
      {"lines before have still here", 3, "10", 1, "3", std::nullopt, 4},
      {"lines after have gone", 3, "10", 6, "10", "boxLostLines", 0},
      {"nothing left", 3, "10", 0, "10", "boxLostLines", 0},
      {"without have, from line 1", std::nullopt, "10", 1, "0", std::nullopt, 1},
      {"without have, from line 2", std::nullopt, "10", 2, "10", "boxLostLines", 0},
      {"have not below acked", 12, "10", 11, "10", std::nullopt, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    append_lines(20);
    set_state(SyncStateKey::kAcked, c.acked);
    set_state(SyncStateKey::kSent, "20");
    exec(c.out_from == 0 ? fmt::format("DELETE FROM {}.sync_out", side())
                         : fmt::format("DELETE FROM {}.sync_out WHERE n < {}", side(), c.out_from));
    const int64_t rows = out_count();
    const SyncStatus status = answer(FakeBox::gap_answer(c.have));
    EXPECT_EQ(state(SyncStateKey::kAcked), c.want_acked);
    EXPECT_EQ(state(SyncStateKey::kHalted), c.want_halted);
    EXPECT_EQ(status.halted, c.want_halted ? std::optional<std::string>(*c.want_halted) : std::nullopt);
    EXPECT_EQ(out_count(), rows) << "a gap deletes nothing";
    // Only the number of the first line matters here, so a limit of 2 is enough. After a halt this
    // call must refuse and name the stored reason.
    auto next = sync::sync_push_prepare(engine(), signer_, 2);
    if (c.next_from == 0) {
      ASSERT_FALSE(next);
      EXPECT_EQ(next.error().message, "Sync stopped on this device: boxLostLines.");
    } else {
      ASSERT_TRUE(next) << next.error().text();
      ASSERT_FALSE(next->lines.empty());
      EXPECT_EQ(next->lines.front().n, c.next_from);
    }
  }
}

TEST_F(PushTest, RefusalsHaltOnlyWhenTheBoxProvesIt) {
  auto moved_root = [&](std::string_view base, int64_t at) {
    // The first entry of an empty list, signed by signer_ under the base it is given. That lets a
    // case pair the base a box claims with a root made for another one.
    auto entry = next_device_list_entry(DeviceList{}, base, signer_, DeviceOp::Add, kPushDevice, push_key_text(signer_),
                                        std::nullopt, kPushDevice, at);
    EXPECT_TRUE(entry) << entry.error().text();
    return entry.value_or(DeviceEntry{});
  };
  struct Case {
    const char* name;
    PushResponse answer;
    std::optional<std::string_view> want_halted;
  };
  // A noCommonBase halts only when the answer names a base and brings a root that was made under
  // that very base: B2 with a root of B3 proves nothing. An unknown code, or an answer that is
  // neither ok nor carries a code, changes nothing. A fork halts without further proof.
  const Case cases[] = {
      {"fork", FakeBox::fork_answer(2), "fork"},
      {"noCommonBase without base or root", FakeBox::no_common_base_answer(std::nullopt, std::nullopt), std::nullopt},
      {"noCommonBase without root", FakeBox::no_common_base_answer("B2", std::nullopt), std::nullopt},
      {"noCommonBase without base", FakeBox::no_common_base_answer(std::nullopt, moved_root("B2", 2'000)),
       std::nullopt},
      {"noCommonBase with a root of another base", FakeBox::no_common_base_answer("B2", moved_root("B3", 2'000)),
       std::nullopt},
      {"noCommonBase proved", FakeBox::no_common_base_answer("B2", moved_root("B2", 2'000)), "noCommonBase"},
      {"an unknown code", FakeBox::refusal("tooLarge"), std::nullopt},
      {"no code", PushResponse{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    append_lines(4);
    ASSERT_EQ(prepare().lines.size(), 4u);
    // Two of four lines acknowledged gives three different facts to watch: "acked" at 2, "sent" at
    // 4 and two rows left. A refusal that moved a mark or deleted a line would show in the checks
    // below.
    answer(ok_with(2));
    const SyncStatus status = answer(c.answer);
    EXPECT_EQ(state(SyncStateKey::kHalted), c.want_halted);
    EXPECT_EQ(status.halted, c.want_halted ? std::optional<std::string>(*c.want_halted) : std::nullopt);
    EXPECT_EQ(status.acked, 2u);
    EXPECT_EQ(state(SyncStateKey::kAcked), "2");
    EXPECT_EQ(state(SyncStateKey::kSent), "4");
    EXPECT_EQ(out_count(), 2);
    auto next = sync::sync_push_prepare(engine(), signer_, 500);
    EXPECT_EQ(next.has_value(), !c.want_halted);
    if (!next) {
      EXPECT_EQ(next.error().message, fmt::format("Sync stopped on this device: {}.", *c.want_halted));
    }
  }
}

TEST_F(PushTest, WithSyncOffBothCallsFailAndChangeNothing) {
  append_lines(3);
  // The empty text stands for no "enabled" row at all, which has to count as off just as "0" does.
  for (std::string_view enabled : {"0", ""}) {
    SCOPED_TRACE(enabled);
    if (enabled.empty()) {
      exec("DELETE FROM main.sync_state WHERE key = 'enabled'");
    } else {
      set_state(SyncStateKey::kEnabled, enabled);
    }
    // The schema text would show a table created on the way, and the count of unsigned lines a
    // signature that was kept.
    const std::string before = schema_text() + std::to_string(out_count("sig IS NULL"));
    auto prepared = sync::sync_push_prepare(engine(), signer_, 500);
    auto answered = sync::sync_push_answer(engine(), ok_with(3));
    // A call that went through gives a null pointer here, which the first assertion catches, so
    // error() is not read from a success.
    for (const EngineError* e : {prepared ? nullptr : &prepared.error(), answered ? nullptr : &answered.error()}) {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->code, ErrorCode::NotAllowed);
      EXPECT_EQ(e->message, "Cloud Sync is off on this device.");
      EXPECT_EQ(e->fix, "Turn it on first (Engine::sync_enable or Engine::sync_join).");
    }
    EXPECT_EQ(schema_text() + std::to_string(out_count("sig IS NULL")), before);
    EXPECT_EQ(state(SyncStateKey::kSent), std::nullopt);
    EXPECT_EQ(state(SyncStateKey::kAcked), std::nullopt);
  }
}

TEST_F(PushTest, AFailedRoundKeepsNoSignatureAndNoMark) {
  append_lines(5);
  const Ed25519Signer stranger = fresh_push_signer();
  // Three of the five lines get their signature before the failure, so the transaction really has
  // something to take back.
  const SignerFailingAfter gives_out(signer_, 3);
  struct Case {
    const char* name;
    const DeviceSigner* signer;
    std::string_view message;
  };
  const Case cases[] = {
      {"a key the list does not hold", &stranger, "The account's device list does not hold this device with this key."},
      {"signing fails half-way", &gives_out, "The keychain is locked."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto batch = sync::sync_push_prepare(engine(), *c.signer, 500);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error().message, c.message);
    EXPECT_EQ(out_count("sig IS NULL"), 5);
    EXPECT_EQ(state(SyncStateKey::kSent), std::nullopt);
  }
  // Set only after both cases: a halted sync is refused when the transaction opens, so neither
  // case would get as far as its own error.
  set_state(SyncStateKey::kHalted, "fork");
  auto halted = sync::sync_push_prepare(engine(), signer_, 500);
  ASSERT_FALSE(halted);
  EXPECT_EQ(halted.error().message, "Sync stopped on this device: fork.");
  EXPECT_EQ(out_count("sig IS NULL"), 5);
}

// Each unsigned line is signed exactly once, oldest first, with the signature sign_line makes of
// its hash; lines signed in an earlier round are not signed again, also after the engine was
// opened again on a new connection, and on either side.
TEST_F(PushTest, EachLineIsSignedOnceOldestFirst) {
  for (const bool with_locked : {true, false}) {
    SCOPED_TRACE(with_locked ? "lines in locked.sqlite" : "lines in main.sqlite");
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start(with_locked));
    ASSERT_EQ(side(), with_locked ? "locked" : "main");
    const RecordingSigner recording(signer_);
    const std::string table = side() + ".sync_out";
    // Reads the expected hashes from the queue itself. The rows of earlier rounds are still there
    // because this test never hands in an acknowledgement.
    auto hashes_of = [&](int64_t from, int64_t to) {
      auto hashes = engine().read([&](Connection& c) -> Result<std::vector<std::string>> {
        auto st = prepare_cached(c, fmt::format("SELECT hash FROM {} WHERE n BETWEEN ?1 AND ?2 ORDER BY n", table));
        if (!st) return fail(std::move(st.error()));
        return mapped(query_rows(*st, {from, to}, column<std::string>(0)));
      });
      EXPECT_TRUE(hashes) << hashes.error().text();
      return hashes.value_or(std::vector<std::string>{});
    };
    // Each pair is the number of lines to append and the size of the batch that must follow.
    // Without acknowledgements the batches grow, 4, then 4 + 3 = 7, 7 + 0 = 7 and 7 + 2 = 9, while
    // the signer may see only 4, 3, 0 and 2 hashes.
    const std::vector<std::pair<int, int>> rounds = {{4, 4}, {3, 7}, {0, 7}, {2, 9}};
    int appended = 0;
    for (size_t round = 0; round < rounds.size(); ++round) {
      SCOPED_TRACE(round);
      // The last round signs on a connection that never signed a line.
      if (round == 3) {
        // Calls open() without start(), so the lines, signatures and sync state stay and only the
        // connection is new. SQLite registers functions per connection, so the push has to
        // register its signing function again.
        ASSERT_NO_FATAL_FAILURE(open(with_locked));
      }
      append_lines(rounds[round].first);
      const int before = appended;
      appended += rounds[round].first;
      auto batch = sync::sync_push_prepare(engine(), recording, 500);
      ASSERT_TRUE(batch) << batch.error().text();
      EXPECT_EQ(recording.take_hashes(), before < appended ? hashes_of(before + 1, appended) : std::vector<std::string>{});
      ASSERT_EQ(batch->lines.size(), static_cast<size_t>(rounds[round].second));
      for (const Line& line : batch->lines) {
        // Ed25519 gives the same signature for the same key and message, so signing the hash again
        // here must give the stored text exactly.
        auto expected = sign_line(signer_, line.hash);
        ASSERT_TRUE(expected);
        EXPECT_EQ(line.sig, *expected) << line.n;
      }
    }
    EXPECT_EQ(out_count("sig IS NULL"), 0);
  }
}

// With the lines in locked.sqlite, a push leaves the locked file the page cache it used: the
// next push finds the pages of the lines appended since, and of the batch it hands out again, in
// the cache of the writer connection, and reads none of them back from the file. The lines span
// more pages than SQLite's default cache holds.
TEST_F(PushTest, TheNextPushFindsItsPagesInTheCache) {
  // The test is about the locked file's cache and would prove nothing about it with the lines on
  // the main side.
  ASSERT_EQ(side(), "locked");
  append_lines(6'000);
  EXPECT_EQ(prepare().lines.size(), 500u);
  append_lines(6'000);
  (void)writer_status(SQLITE_DBSTATUS_CACHE_MISS, true);
  // The count was started again just before this, so misses from appending are left out and what
  // is read next belongs to this push.
  const PushBatch batch = prepare();
  EXPECT_EQ(writer_status(SQLITE_DBSTATUS_CACHE_MISS, false), 0);
  EXPECT_EQ(numbers_of(batch), span_of(1, 500));
  EXPECT_EQ(out_count("sig IS NULL"), 0);
}

// The signing runs only inside a push preparation: SQL on the writer connection cannot make the
// function sign a line without the pointer the preparation binds, nor reach it through a view.
TEST_F(PushTest, TheSigningFunctionSignsNothingOutsideAPush) {
  append_lines(2);
  // This push registers the function on the writer connection. Without it the attempts below would
  // fail because no such function exists, and would show nothing about the pointer.
  ASSERT_EQ(prepare().lines.size(), 2u);
  append_lines(3);
  const std::string table = side() + ".sync_out";
  // sqlite3_value_pointer gives null for a value that was not bound as a pointer of the expected
  // type, so NULL, the pointer type's name as text and a blob all end in the function's own error.
  // The view meets another bar: SQLITE_DIRECTONLY keeps the function out of views and triggers.
  const std::string attempts[] = {
      "SELECT tw_line_signature(NULL, 'x')",
      "SELECT tw_line_signature('tw.line_signing', 'x')",
      fmt::format("UPDATE {} SET sig = tw_line_signature(x'00', hash) WHERE sig IS NULL", table),
      fmt::format("CREATE VIEW main.signing AS SELECT tw_line_signature(NULL, hash) FROM {0}; "
                  "UPDATE {0} SET sig = (SELECT 1 FROM main.signing LIMIT 1) WHERE sig IS NULL",
                  table),
  };
  for (const std::string& sql : attempts) {
    SCOPED_TRACE(sql);
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto x = c.execute_batch(sql); !x) return fail(EngineError::make(ErrorCode::Storage, x.error().text, ""));
      return {};
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(out_count("sig IS NULL"), 3);
  }
  // A real push afterwards still works on the same connection: two lines signed earlier and the
  // three the attempts left alone make five.
  EXPECT_EQ(prepare().lines.size(), 5u);
  EXPECT_EQ(out_count("sig IS NULL"), 0);
}

// ---- a push cut off by kill -9 ----

// Beside the data folder: the device key the child signs with, and what the child's box held.
std::filesystem::path push_key_file(const std::filesystem::path& folder) {
  return folder.parent_path() / "push-key.txt";
}
std::filesystem::path push_held_file(const std::filesystem::path& folder) {
  return folder.parent_path() / "push-held.txt";
}

// Runs inside a child process: prepares a batch, lets the box store it and writes what the box
// holds to a file, then dies inside the answer's transaction before it commits.
TEST(PushChild, KilledAfterTheBoxStoredTheBatch) {
  // The variable is set by the parent test alone. In an ordinary run the test has to skip, because
  // going on would end in SIGKILL for the whole test process.
  const char* folder = std::getenv("TWK_TEST_PUSH_FOLDER");
  if (folder == nullptr) GTEST_SKIP() << "only runs as the child of the kill test";
  std::string key;
  std::ifstream(push_key_file(folder)) >> key;
  auto pkcs8 = base64_decode_lenient(key);
  ASSERT_TRUE(pkcs8);
  // The child has to use the parent's key: the device list in the folder holds that one, and
  // sync_push_prepare would refuse a new one.
  auto signer = Ed25519Signer::from_pkcs8(*pkcs8);
  ASSERT_TRUE(signer) << signer.error().text();
  auto e = Engine::open_at({folder, std::string(kPushDevice)});
  ASSERT_TRUE(e) << e.error().text();
  auto batch = sync::sync_push_prepare(*e, *signer, 500);
  ASSERT_TRUE(batch) << batch.error().text();
  FakeBox box{std::string(kPushBase)};
  const PushResponse stored = box.push(*batch);
  ASSERT_TRUE(stored.ok);
  {
    // The stream has a block of its own so that it is closed, and its buffer written out, before
    // the kill; SIGKILL runs no destructors.
    std::ofstream out(push_held_file(folder), std::ios::trunc);
    for (const auto& line : box.chain(kPushDevice)) out << write_line_json(line.line) << "\n";
  }
  (void)e->write([&](Connection& c) -> Result<void> {
    // Makes by hand the two changes an ok answer leads to, the raised mark and the deleted lines,
    // so that the kill can fall after both and before the commit.
    if (auto s = sync_state_set(c, SyncStateKey::kAcked, std::to_string(stored.acked)); !s) return s;
    if (auto d = execute_cached(c, "DELETE FROM locked.sync_out WHERE n <= ?1", {static_cast<int64_t>(stored.acked)});
        !d) {
      return d;
    }
    ::kill(::getpid(), SIGKILL);
    return {};
  });
  FAIL() << "the kill should have ended the process";
}

TEST_F(PushTest, APushKilledBeforeTheAnswerCommittedSendsTheSameLinesAgain) {
  append_lines(3);
  std::ofstream(push_key_file(box_.chosen_folder())) << base64_encode(signer_.pkcs8());
  // Closes the parent's engine before the child opens the same folder.
  engine_.reset();
  const pid_t pid = tw::testing::spawn_test_child("twk_core_tests", "PushChild.KilledAfterTheBoxStoredTheBatch",
                                                  "TWK_TEST_PUSH_FOLDER=" + box_.chosen_folder().string());
  ASSERT_GT(pid, 0);
  const int status = tw::testing::wait_for_child(pid);
  // A child that skipped or failed an assertion exits in the normal way, so ending by this signal
  // is what shows that it got as far as the kill.
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

  // The box as the child left it: the three lines it stored.
  std::vector<Line> box_lines;
  {
    std::ifstream in(push_held_file(box_.chosen_folder()));
    for (std::string text; std::getline(in, text);) {
      auto line = parse_line_json(text);
      ASSERT_TRUE(line) << text;
      box_lines.push_back(std::move(*line));
    }
  }
  ASSERT_EQ(box_lines.size(), 3u);
  // The child's box was gone with its process, so a new one is filled with the lines the child
  // wrote down. Its position is remembered afterwards to tell lines taken as new from lines
  // already held.
  FakeBox box{std::string(kPushBase)};
  ASSERT_TRUE(box.push(PushBatch{std::string(kPushBase), std::string(kPushDevice), box_lines}).ok);
  const uint64_t seq = box.seq();

  // Reopens without start(), which would set sync up again over the state the child left.
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(state(SyncStateKey::kAcked), std::nullopt) << "the answer never committed";
  EXPECT_EQ(out_count(), 3);
  const PushBatch again = prepare();
  // The child's prepare had committed before the kill, signatures included, and only the answer
  // was lost. So the queue gives out the very lines the box already holds, and the box can take
  // them as held instead of answering with a fork.
  EXPECT_EQ(again.lines, box_lines) << "the same lines, hashes and signatures";
  const PushResponse took = box.push(again);
  ASSERT_TRUE(took.ok);
  EXPECT_EQ(took.acked, 3u);
  EXPECT_EQ(box.seq(), seq) << "the box took them as held";
  answer(took);
  EXPECT_EQ(out_count(), 0);
  EXPECT_EQ(box.chain(kPushDevice).size(), 3u);
  append_lines(1);
  const PushBatch next = prepare();
  EXPECT_EQ(numbers_of(next), std::vector<uint64_t>{4});
  EXPECT_TRUE(box.push(next).ok);
  EXPECT_EQ(box.head_n(kPushDevice), 4u);
}

// ---- the box's rules ----

class FakeBoxTest : public ::testing::Test {
 protected:
  static Line line_after(const std::string& prev, uint64_t n, std::string body = "{}") {
    Line line;
    line.device = std::string(kPushDevice);
    line.n = n;
    line.prev = prev;
    line.body = std::move(body);
    line.hash = line_hash(kPushBase, kPushDevice, n, prev, line.body);
    // The same fixed text on every line. Batches with it are accepted below, so the fake box's
    // answers do not depend on signatures.
    line.sig = "c2ln";
    return line;
  }
  // Gives the same lines on each call, so a line taken from a second, longer chain fits onto an
  // earlier one.
  static std::vector<Line> chain_of(int k) {
    std::vector<Line> out;
    std::string prev = genesis_hash(kPushBase, kPushDevice);
    for (int n = 1; n <= k; ++n) {
      out.push_back(line_after(prev, static_cast<uint64_t>(n)));
      prev = out.back().hash;
    }
    return out;
  }
  static PushBatch batch_of(std::vector<Line> lines, std::string_view base = kPushBase) {
    return PushBatch{std::string(base), std::string(kPushDevice), std::move(lines)};
  }
  FakeBox box_{std::string(kPushBase)};
};

TEST_F(FakeBoxTest, AnswersByTheRulesAndStoresAllOrNothing) {
  const std::vector<Line> lines = chain_of(5);
  ASSERT_TRUE(box_.push(batch_of({lines[0], lines[1]})).ok);
  Line other = line_after(lines[0].hash, 2, R"({"other":1})");
  Line wrong_prev = line_after(lines[0].hash, 3);
  struct Case {
    const char* name;
    PushBatch batch;
    PushResponse want;
  };
  PushResponse held_ok;
  held_ok.ok = true;
  held_ok.acked = 2;
  held_ok.head = 2;
  PushResponse gap = FakeBox::gap_answer(2);
  const Case cases[] = {
      {"a re-sent equal line is held", batch_of({lines[1]}), held_ok},
      {"another line at a held number", batch_of({other}), FakeBox::fork_answer(2)},
      {"a prev that is not the head", batch_of({wrong_prev}), FakeBox::fork_answer(3)},
      {"a number beyond the next", batch_of({lines[2], lines[4]}), gap},
      {"another base", batch_of({lines[2]}, "B0"), FakeBox::no_common_base_answer("B1", std::nullopt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(box_.push(c.batch), c.want);
    EXPECT_EQ(box_.head_n(kPushDevice), 2u);
    EXPECT_EQ(box_.seq(), 2u);
  }
  PushResponse rest = box_.push(batch_of({lines[1], lines[2], lines[3], lines[4]}));
  EXPECT_TRUE(rest.ok);
  EXPECT_EQ(rest.acked, 5u);
  EXPECT_EQ(rest.head, 5u);
  ASSERT_EQ(box_.chain(kPushDevice).size(), 5u);
  EXPECT_EQ(box_.chain(kPushDevice)[4], (tw::testing::BoxLine{5, lines[4]}));
}

TEST_F(FakeBoxTest, InjectedAnswersComeFirstAndStoreNothing) {
  box_.inject(FakeBox::gap_answer(7));
  box_.inject(FakeBox::refusal("busy"));
  const std::vector<Line> lines = chain_of(2);
  // Injected answers are used up in the order they were put in, one for each push. The third push
  // is judged by the rules, and all three are counted.
  EXPECT_EQ(box_.push(batch_of(lines)), FakeBox::gap_answer(7));
  EXPECT_EQ(box_.push(batch_of(lines)), FakeBox::refusal("busy"));
  EXPECT_EQ(box_.head_n(kPushDevice), 0u);
  EXPECT_TRUE(box_.push(batch_of(lines)).ok);
  EXPECT_EQ(box_.pushes(), 3u);
  box_.lose_lines_from(kPushDevice, 2);
  EXPECT_EQ(box_.head_n(kPushDevice), 1u);
  EXPECT_EQ(box_.push(batch_of({chain_of(3)[2]})), FakeBox::gap_answer(1));
}

// ---- the JSON forms ----

TEST(PushRecords, AnswersReadWithTheirDefaultsAndWriteOnlyWhatIsSet) {
  PushResponse gap = FakeBox::gap_answer(3);
  PushResponse acked;
  acked.ok = true;
  acked.acked = 500;
  acked.head = 9;
  // Short filler texts are enough, because reading an answer checks the form of the root and not
  // its hash or signature. `op` stays at its default, which the JSON below shows as "add".
  DeviceEntry root;
  root.i = 1;
  root.prev = "p";
  root.hash = "h";
  root.device = "D1";
  root.key = "a2V5";
  root.by = "D1";
  root.at = 5;
  root.sig = "c2ln";
  const PushResponse moved = FakeBox::no_common_base_answer("B2", root);
  struct Case {
    std::string_view text;
    std::optional<PushResponse> want;  // none: refused
    std::string_view written;          // empty: the text itself
  };
  // Where `written` differs from the text, either the keys came in another order or "acked" and
  // "head" were left out and are written as 0. The last three rows are refused: "ok" is missing, a
  // negative number stands where an unsigned one belongs, and "have" is a text.
  const Case cases[] = {
      {R"({"ok":true,"acked":500,"head":9})", acked, ""},
      {R"({"head":9,"acked":500,"ok":true})", acked, R"({"ok":true,"acked":500,"head":9})"},
      {R"({"ok":false,"error":"gap","have":3})", gap, R"({"ok":false,"acked":0,"head":0,"error":"gap","have":3})"},
      {R"({"ok":false,"error":"noCommonBase","base":"B2","root":{"i":1,"prev":"p","hash":"h","op":"add",)"
       R"("device":"D1","key":"a2V5","by":"D1","at":5,"sig":"c2ln"}})",
       moved,
       R"({"ok":false,"acked":0,"head":0,"error":"noCommonBase","base":"B2","root":{"i":1,"prev":"p","hash":"h",)"
       R"("op":"add","device":"D1","key":"a2V5","by":"D1","at":5,"sig":"c2ln"}})"},
      {R"({"acked":3})", std::nullopt, ""},
      {R"({"ok":true,"acked":-1})", std::nullopt, ""},
      {R"({"ok":false,"have":"3"})", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_push_response_json(c.text);
    ASSERT_EQ(read.has_value(), c.want.has_value());
    if (!read) continue;
    EXPECT_EQ(*read, *c.want);
    EXPECT_EQ(write_push_response_json(*read), c.written.empty() ? c.text : c.written);
  }
}

TEST(PushRecords, ABatchWritesItsLinesAsLinesAreWritten) {
  Line line;
  line.device = "dev-a";
  line.n = 1;
  line.prev = genesis_hash(kPushBase, kPushDevice);
  line.body = R"({"v":1})";
  line.hash = line_hash(kPushBase, kPushDevice, 1, line.prev, line.body);
  line.sig = "c2ln";
  const PushBatch batch{std::string(kPushBase), std::string(kPushDevice), {line}};
  const std::string text = write_push_batch_json(batch);
  // The expected text is put together with write_line_json, so a line inside a batch must match,
  // byte for byte, the same line written alone.
  EXPECT_EQ(text, R"({"base":"B1","device":"dev-a","lines":[)" + write_line_json(line) + "]}");
  EXPECT_EQ(parse_push_batch_json(text), json::JsonResult<PushBatch>(batch));
}

}  // namespace
}  // namespace tw::core::sync
