// Making the signed snapshot on a real engine: it stands at "pulled" with the hash of exactly the
// returned text, notes itself in the end-to-end bookkeeping, and is refused (changing nothing)
// while sync is off or stopped, the key is not the listed one, or a line is still in flight.
#include "core/tarnwick-core/sync/snapshot_make.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/push.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/snapshot_e2e.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kMakeBase = "B1";
constexpr std::string_view kMakeDevice = "dev-a";
// Handed in as `now_ms`, so that the body's `at` can be compared exactly.
constexpr int64_t kMakeNow = 1'790'000'000'000;

// Each call generates a new key pair, which is what makes `stranger` differ from `signer_` in the
// refusal cases.
Ed25519Signer fresh_snapshot_signer() {
  auto s = Ed25519Signer::generate();
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

// An engine with sync on under B1, this device the root of the device list with `signer_`'s key,
// the folder's earlier writes not this device's to send, pulled to 12, and one open end-to-end
// move waiting for a snapshot.
class SnapshotMakeTest : public sync_test::SyncEngineTest {
 protected:
  // The work sits in start() so that the tests that loop over cases can run it again after
  // fresh_folder().
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(start()); }

  void start() {
    ASSERT_NO_FATAL_FAILURE(open());
    // These two writes come before the sync tables are made; they are the two tags the first test
    // looks for in the body.
    ASSERT_NO_FATAL_FAILURE(person_writes(2));
    auto r = engine().write([&](Connection& c) -> Result<void> {
      if (auto t = create_sync_tables(c); !t) return t;
      if (auto t = ensure_e2e_tables(c); !t) return t;
      if (auto s = sync_state_set(c, SyncStateKey::kEnabled, "1"); !s) return s;
      if (auto s = sync_state_set(c, SyncStateKey::kBase, kMakeBase); !s) return s;
      if (auto s = sync_state_set(c, SyncStateKey::kPulled, "12"); !s) return s;
      // The entry lists `signer_`'s public key, the one the snapshot's device check needs to find.
      // A snapshot asked for with another key is refused there.
      auto root = build_device_list_entry(c, kMakeBase, kMakeDevice, signer_, DeviceOp::Add, kMakeDevice,
                                          base64_encode(signer_.public_key()), true, 1'000);
      if (!root) return fail(std::move(root.error()));
      // Leaves a move with no end position, which is why `snapshot_due` reads "1" until a snapshot
      // is made.
      if (auto p = record_e2e_past(c, "entry", "e9", 500); !p) return p;
      // Moving the log cursor to the newest log line puts the two earlier writes behind it.
      // Otherwise they would be taken up as lines to send, and the snapshot would be refused as
      // pending.
      auto top = engine().read_max_log_seq();
      if (!top) return fail(std::move(top.error()));
      return sync_state_set(c, SyncStateKey::kLogCursor, std::to_string(*top));
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Gives the schema name through which `sync_out` and `sync_inbox` are reached. A failed read is
  // reported and falls back to "main", so the callers still have a name to put in their SQL.
  std::string side() {
    auto s = engine().read([](Connection& c) -> Result<std::string> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      return std::string(*side);
    });
    EXPECT_TRUE(s) << s.error().text();
    return s.value_or("main");
  }
  // What a refused snapshot must leave as it was: the sync state, the own lines and the
  // end-to-end bookkeeping.
  std::string bookkeeping() {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      std::string out;
      // Keys are sorted in the subquery so the joined text depends on the values, not on the order
      // of writing. An open move has a NULL `upto`, and joining NULL with `||` gives NULL, which
      // group_concat skips; COALESCE keeps the row visible, here as "entry/e9/open".
      for (std::string_view sql :
           {"SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM main.sync_state ORDER BY key)",
            "SELECT group_concat(key || '=' || value, ';') FROM (SELECT * FROM main.sync_e2e ORDER BY key)",
            "SELECT group_concat(kind || '/' || id || '/' || COALESCE(upto, 'open'), ';') FROM main.sync_e2e_past"}) {
        auto texts = query_texts(c, sql);
        if (!texts) return fail(std::move(texts.error()));
        // A query that returns no text still adds its newline, so the three sections keep their
        // places in the compared string.
        out += texts->empty() ? "" : texts->front();
        out += "\n";
      }
      return out;
    });
    EXPECT_TRUE(r) << r.error().text();
    // Own lines are compared by number only, which is enough to notice a line that a refused
    // attempt left behind.
    return r.value_or("") + std::to_string(count(fmt::format("SELECT count(*) FROM {}.sync_out", side())));
  }
  // A failed read is reported and comes back as nullopt, which equals none of the expected
  // strings.
  std::optional<std::string> e2e_value(std::string_view key) {
    auto v = engine().read([&](Connection& c) { return sync_e2e_get(c, key); });
    EXPECT_TRUE(v) << v.error().text();
    return v.value_or(std::nullopt);
  }

  // The account's key record sealed under a fresh root, with the root in this device's key store
  // only when `unlocked`.
  void store_account_keys(bool unlocked) {
    auto root = make_root_key();
    ASSERT_TRUE(root);
    // The record is sealed under the same root that may go into the key store below; the two have
    // to match for the device to count as unlocked.
    const KeysRecord record = key_test::record_sealed_under(*root);
    auto stored = engine().write([&](Connection& c) { return store_keys_record(c, record, false); });
    ASSERT_TRUE(stored) << stored.error().text();
    // Stopping here leaves the account with a key record but this device without the root that
    // opens it, which is the locked state.
    if (!unlocked) return;
    // The key store item is the root's 16-byte id followed by its 32-byte key: bytes 0 to 15, then
    // 16 to 47, 48 in all.
    KeyBytes item(48);
    std::memcpy(item.data(), root->id.data(), 16);
    std::memcpy(item.data() + 16, root->key.data(), 32);
    auto held = engine().key_store()->set(kRootKeyItem, item);
    ASSERT_TRUE(held) << held.error().text();
  }

  // A push round the box acknowledges whole, as the round before a snapshot leaves it.
  void push_and_ack() {
    auto pushed = sync::sync_push_prepare(engine(), signer_, 100);
    ASSERT_TRUE(pushed) << pushed.error().text();
    PushResponse ok;
    ok.ok = true;
    // Acknowledging the last line's `n` settles the lines before it as well. With no lines there
    // is no last one to read, so 0 is sent.
    ok.acked = pushed->lines.empty() ? 0 : pushed->lines.back().n;
    auto answered = sync::sync_push_answer(engine(), ok);
    ASSERT_TRUE(answered) << answered.error().text();
    // Anything left to send would make the following snapshot refuse as pending, hiding what the
    // test is after.
    ASSERT_EQ(answered->waiting, 0u);
  }

  // Made once per test and kept across fresh_folder(), so each start() lists the same key again.
  Ed25519Signer signer_ = fresh_snapshot_signer();
};

TEST_F(SnapshotMakeTest, StandsAtPulledWithTheHashOfExactlyItsText) {
  // Checked first so that the "0" after the snapshot is known to be a change the snapshot made.
  ASSERT_EQ(e2e_value("snapshot_due"), "1");
  auto made = sync_make_snapshot(engine(), signer_, kMakeNow);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->seq, 12u);
  EXPECT_EQ(made->base, kMakeBase);
  EXPECT_EQ(made->device, kMakeDevice);
  EXPECT_EQ(made->hash, sha256_hex(made->snapshot));
  EXPECT_EQ(made->hash.size(), 64u);
  // Ed25519 signatures are deterministic, so signing the same fields with the same key again must
  // give the identical text.
  auto sig = sign_snapshot(signer_, kMakeBase, kMakeDevice, 12, made->hash);
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(made->sig, *sig);

  auto body = read_snapshot_body(made->snapshot);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(body->seq, 12u);
  EXPECT_EQ(body->at, kMakeNow);
  EXPECT_EQ(body->device, kMakeDevice);
  // The cursor skipped these writes, so they were never lines to send, yet the body must still
  // carry them for a device that joins. Only tag puts are counted, since the body may hold other
  // operations.
  size_t tags = 0;
  for (const Op& op : body->ops) {
    const auto* put = std::get_if<SyncPut>(&op);
    if (put != nullptr && put->table == "tag") ++tags;
  }
  EXPECT_EQ(tags, 2u) << "the two tags written before sync began";

  // The snapshot covers the open move: nothing is due, and the move ends at its position.
  EXPECT_EQ(e2e_value("snapshot_due"), "0");
  EXPECT_EQ(count("SELECT count(*) FROM main.sync_e2e_past WHERE upto = 12"), 1);
  // Nothing of the snapshot is kept here.
  EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {}.sync_out", side())), 0);
}

// Each case starts from a fresh folder with one thing in flight. The first two give the same
// numbers, because a new write is turned into a line before the count is made.
TEST_F(SnapshotMakeTest, ALineInFlightRefusesAndChangesNothing) {
  enum class InFlight { Write, UnackedLine, InboxLine };
  struct Case {
    std::string_view name;
    InFlight what;
    std::string_view message;
  };
  const Case cases[] = {
      {"a write made after the last round", InFlight::Write,
       "A snapshot needs everything sent and received first (1 to send, 0 waiting)."},
      {"an own line handed out, not acknowledged", InFlight::UnackedLine,
       "A snapshot needs everything sent and received first (1 to send, 0 waiting)."},
      {"a pulled line not yet applied", InFlight::InboxLine,
       "A snapshot needs everything sent and received first (0 to send, 1 waiting)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    if (c.what == InFlight::InboxLine) {
      // The row is put straight into the inbox, so no pull has to be staged. The doubled braces
      // are fmt's escape and store `{}`.
      exec(fmt::format("INSERT INTO {}.sync_inbox (device, n, line) VALUES ('dev-b', 1, '{{}}')", side()));
    } else {
      ASSERT_NO_FATAL_FAILURE(person_writes(1));
    }
    if (c.what == InFlight::UnackedLine) {
      // Hands the write out as a line and leaves it unanswered, so it still counts as one to send.
      auto pushed = sync::sync_push_prepare(engine(), signer_, 10);
      ASSERT_TRUE(pushed) << pushed.error().text();
      ASSERT_EQ(pushed->lines.size(), 1u);
    }
    // Taken after the case is set up, so a difference can only come from the snapshot attempt.
    const std::string before = bookkeeping();
    auto made = sync_make_snapshot(engine(), signer_, kMakeNow);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::NotAllowed);
    EXPECT_EQ(made.error().message, c.message);
    EXPECT_EQ(made.error().fix, "Push, pull, then make the snapshot.");
    // In the first case the take-up has already run when the refusal comes, so equality here shows
    // that its line and its cursor move were rolled back.
    EXPECT_EQ(bookkeeping(), before);
    EXPECT_EQ(e2e_value("snapshot_due"), "1");
  }
}

TEST_F(SnapshotMakeTest, SyncOffStoppedOrAnotherKeyRefuses) {
  const Ed25519Signer stranger = fresh_snapshot_signer();
  struct Case {
    std::string_view name;
    // Run after start() to bring about the refusal. The other-key case needs no change in the
    // tables, so its statement is a plain SELECT.
    std::string_view sql;
    bool other_key;
    std::string_view message;
    std::string_view fix;
  };
  const Case cases[] = {
      {"sync off", "UPDATE main.sync_state SET value = '0' WHERE key = 'enabled'", false,
       "Cloud Sync is off on this device.", "Turn it on first (Engine::sync_enable or Engine::sync_join)."},
      // Nothing is pending here: the stop alone refuses.
      {"halted", "INSERT INTO main.sync_state (key, value) VALUES ('halted', 'fork')", false,
       "Sync stopped on this device: fork.",
       "Nothing was merged. See Engine::sync_status; the fix is a fresh snapshot or the person's pick."},
      {"another key", "SELECT 1", true, "The account's device list does not hold this device with this key.",
       "Use the key this device was added with (it is in the OS keychain), or pair the device again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    ASSERT_NO_FATAL_FAILURE(start());
    exec(c.sql);
    const std::string before = bookkeeping();
    auto made = sync_make_snapshot(engine(), c.other_key ? stranger : signer_, kMakeNow);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code, ErrorCode::NotAllowed);
    // The three cases share one error code, so the message is what shows which check refused.
    EXPECT_EQ(made.error().message, c.message);
    EXPECT_EQ(made.error().fix, c.fix);
    EXPECT_EQ(bookkeeping(), before);
  }
}

TEST_F(SnapshotMakeTest, WithTheKeysTheSealedSectionIsTheLastMember) {
  ASSERT_NO_FATAL_FAILURE(store_account_keys(true));
  // Two collections that differ in one respect: 'cs' is marked end-to-end in `sync_where` and 'cp'
  // is not, so one must be sealed and the other stay readable.
  exec("INSERT INTO main.collection (id, name, order_key, hlc, field_hlc_json, created_at, updated_at)"
       "  VALUES ('cs', 'Diary', 'a', 'H', '{}', 1, 1), ('cp', 'Books', 'b', 'H', '{}', 1, 1);"
       "INSERT INTO main.sync_where VALUES ('collection', 'cs', 'e2e')");
  // The new keys are announced to the other devices first.
  ASSERT_NO_FATAL_FAILURE(push_and_ack());
  auto made = sync_make_snapshot(engine(), signer_, kMakeNow);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->hash, sha256_hex(made->snapshot));

  auto body = read_snapshot_body(made->snapshot);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(body->v, 2u);
  for (const Op& op : body->ops) {
    const auto* put = std::get_if<SyncPut>(&op);
    EXPECT_FALSE(put != nullptr && put->key == "cs") << "the sealed collection is not in the clear";
  }
  // Searching the whole text also catches the name outside the operations. Finding "Books" shows
  // that a readable collection's name does turn up in such a search.
  EXPECT_EQ(made->snapshot.find("Diary"), std::string::npos);
  EXPECT_NE(made->snapshot.find("Books"), std::string::npos);

  // The text is parsed a second time as a plain JSON tree, because the sealed section is looked up
  // there and not in the typed body.
  auto tree = json::from_text<json::Value>(made->snapshot);
  ASSERT_TRUE(tree);
  auto member = snapshot_e2e_member(*tree);
  ASSERT_TRUE(member);
  auto section = parse_snapshot_e2e(*member);
  ASSERT_TRUE(section) << section.error().text();
  EXPECT_EQ(section->parts.size(), 2u) << "the account unit, then the diary";
  // The body's own text comes first, the section is appended as its last member.
  const std::string own = write_snapshot_body(*body);
  // Also keeps the substr calls below in range.
  ASSERT_GT(made->snapshot.size(), own.size());
  // The body's own text ends in a closing brace, so everything before that brace must match. Where
  // the brace stood, the snapshot goes on with the seven characters that open the section.
  EXPECT_EQ(made->snapshot.substr(0, own.size() - 1), own.substr(0, own.size() - 1));
  EXPECT_EQ(made->snapshot.substr(own.size() - 1, 7), R"(,"e2e":)");
  EXPECT_EQ(e2e_value("snapshot_due"), "0");
}

TEST_F(SnapshotMakeTest, ALockedDeviceMakesNoSnapshotOfAnAccountWithKeys) {
  ASSERT_NO_FATAL_FAILURE(store_account_keys(false));
  // Gets the announcement of the keys out of the way, so that the refusal comes from the lock and
  // not from a waiting line.
  ASSERT_NO_FATAL_FAILURE(push_and_ack());
  const std::string before = bookkeeping();
  auto made = sync_make_snapshot(engine(), signer_, kMakeNow);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(made.error().message, "End-to-end encryption is locked on this device.");
  EXPECT_EQ(bookkeeping(), before);
  EXPECT_EQ(e2e_value("snapshot_due"), "1");
}

// This path takes the system clock's time, so the body's `at` is not compared, only the position
// and the hash.
TEST_F(SnapshotMakeTest, TheEngineOperationMakesTheSameKindOfRecord) {
  auto made = engine().sync_make_snapshot(signer_);
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_EQ(made->seq, 12u);
  EXPECT_EQ(made->hash, sha256_hex(made->snapshot));
}

}  // namespace
}  // namespace tw::core::sync
