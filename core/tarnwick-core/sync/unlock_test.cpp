// Unlocking a device's end-to-end keys on one real engine: who may, which secret decides, what is
// kept in the credential store, and the password way brought up to the strong settings.
#include "core/tarnwick-core/sync/unlock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/platform/environment.h"
#include "core/tarnwick-core/e2e/device_wrap.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/e2e/recovery_words.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/ways.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/sync/apply/pull_apply_test_support.h"
#include "core/tarnwick-core/sync/item_place.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// Every password way in these tests is sealed under this one password, so a case that passes it
// with other words, or an unlock by password alone, is known to hold a password that opens the
// way.
constexpr std::string_view kUnlockTestPassword = "correct horse battery";
// Below the strong settings, and cheap enough for every test but the one at the app's old size.
constexpr PasswordParams kUnlockTestWeakParams{19'456, 2, 1};

// Byte i is seed + 17 * i cut to eight bits, so seed 3 starts 3, 20, 37 and seed 99 starts 99,
// 116, 133. Two different seeds differ in each byte, and the same seed gives the same words on
// every run.
WordsBits unlock_test_bits(uint8_t seed) {
  WordsBits bits;
  for (size_t i = 0; i < bits.bytes.size(); ++i) bits.bytes[i] = static_cast<uint8_t>(seed + 17 * i);
  return bits;
}

// A record of a fresh root with the words-key way of `bits` and a password way at `params`.
KeysRecord unlock_test_record(const RootKey& root, const WordsBits& bits, const PasswordParams& params) {
  // The ring and the ways must name the same root: the helper seals the ring under `root`, and the
  // ways then take that root's id. One test below breaks this agreement on purpose.
  KeysRecord record = key_test::record_sealed_under(root);
  record.ways.root_key_id = root.id;
  // Any start value would do; 4 makes the later check concrete, since a strengthened record must
  // then carry 5.
  record.ways_rev = 4;
  SecretBytes<kWayPayloadSize> payload;
  // The payload is the root's id in the first 16 bytes and its key from byte 16 on, the same
  // layout the credential store item is checked for further down.
  std::copy(root.id.begin(), root.id.end(), payload.bytes.begin());
  std::copy(root.key.begin(), root.key.end(), payload.bytes.begin() + 16);
  // The words give a key pair through their bits, and the payload is wrapped to its public half.
  // The kind of way and the root id go in as additional data, so they have to match what the
  // unlock code builds when it opens the way.
  ReceiveKeyPair pair = words_receive_key(bits);
  auto wrap = wrap_to_key(payload.bytes, pair.public_key, way_aad(kWordsKeyWayKind, root.id));
  // EXPECT and not ASSERT, because ASSERT needs a function returning void. The `if` after it keeps
  // a failed wrap from being dereferenced; the record then goes out without this way and the test
  // is already marked as failed.
  EXPECT_TRUE(wrap);
  if (wrap) record.ways.words_key = WordsKeyWay{pair.public_key, std::move(*wrap)};
  auto way = seal_password_way(root, kUnlockTestPassword, params);
  EXPECT_TRUE(way);
  if (way) record.ways.password = std::move(*way);
  return record;
}

// Runs one engine on a folder of its own with a key store that counts its reads and writes. No
// record is stored at the start, so each test chooses the record it needs, and `root_` is only
// made here: the engine does not hold it until an unlock or store_root_key puts it there.
class UnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::open_at({dir_ / "folder", std::string("dev-a")});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
    // Set before any test body runs, so the engine's credential reads and writes go through the
    // counting store that the tests inspect.
    engine_->set_key_store(store_);
    auto root = make_root_key();
    ASSERT_TRUE(root);
    root_ = *root;
  }
  // Stores with `false` as the last argument, which leaves the record unmarked for sending. Tests
  // that look at e2e_key::kDirty rely on this: a mark found later was set by the unlock. The
  // ASSERT only leaves this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
  void store_record(const KeysRecord& record) {
    auto r = engine_->write([&](Connection& c) { return store_keys_record(c, record, false); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Empty both for a folder without a record and for a failed read, but a failed read also fails
  // the test through the EXPECT.
  std::optional<KeysRecord> stored_record() {
    auto r = engine_->read([](Connection& c) { return load_keys_record(c); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  std::optional<std::string> stored_value(std::string_view key) {
    auto r = engine_->read([&](Connection& c) { return sync_e2e_get(c, key); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  }
  // Adds up reads and writes over all item names, so 0 proves that no item at all was asked for,
  // not just that the root key item was left alone.
  int store_touches() const {
    int n = 0;
    for (const auto& [name, count] : store_->reads) n += count;
    for (const auto& [name, count] : store_->writes) n += count;
    return n;
  }

  // The order of these members matters. `credentials_` is built from `dir_` and `words_` from
  // `bits_`, and since members are destroyed in reverse, the engine goes before the environment
  // variable is restored and before the folder is removed.
  tw::testing::TempDir dir_;
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::shared_ptr<key_test::FlakyKeyStore> store_ = std::make_shared<key_test::FlakyKeyStore>();
  std::optional<Engine> engine_;
  RootKey root_;
  WordsBits bits_ = unlock_test_bits(3);
  std::string words_ = recovery_words_from_bits(bits_);
};

TEST_F(UnlockTest, OnlyThePersonMayTryASecretAndNothingIsReadForAnyoneElse) {
  ASSERT_NO_FATAL_FAILURE(store_record(unlock_test_record(root_, bits_, kUnlockTestWeakParams)));
  const std::string before = stored_value(e2e_key::kRecord).value_or("");
  for (schema::ActorKind kind : {schema::ActorKind::Ai, schema::ActorKind::Mcp, schema::ActorKind::Automation,
                                 schema::ActorKind::Import, schema::ActorKind::Folder, schema::ActorKind::Twk}) {
    // The words are the right ones for the stored record, so the refusal can only come from who is
    // asking.
    auto r = engine_->unlock(Actor::make(kind, "p", "dev-a"), UnlockSecret{.words = words_, .password = std::nullopt});
    ASSERT_FALSE(r) << actor_kind_text(kind);
    EXPECT_EQ(r.error().code, ErrorCode::Refused);
    EXPECT_EQ(r.error().message, "End-to-end encryption is a change only the person makes; " +
                                     std::string(actor_kind_name(kind)) + " cannot.");
  }
  // Zero touches after all the refused calls show that the person check comes before the first
  // look into the credential store; a check placed later would already have read the root key
  // item.
  EXPECT_EQ(store_touches(), 0);
  EXPECT_FALSE(engine_->shared()->e2e.key_cache()->root);
  EXPECT_EQ(stored_value(e2e_key::kRecord), before);
}

TEST_F(UnlockTest, TheWordsDecideAndAWrongSecretOpensNothing) {
  ASSERT_NO_FATAL_FAILURE(store_record(unlock_test_record(root_, bits_, kUnlockTestWeakParams)));
  // Well-formed words for other bits: they pass as recovery words but open nothing here, so the
  // answer is Refused and not the Invalid that malformed words get.
  const std::string other_words = recovery_words_from_bits(unlock_test_bits(99));
  // An empty `message` means the exact text is not fixed for that case; the loop then only asks
  // that there is one.
  struct Case {
    const char* name;
    std::optional<std::string> words;
    std::optional<std::string> password;
    ErrorCode code;
    std::string message;
    std::string fix;
  };
  // The cases with both secrets fail although the password is right, which shows that given words
  // are never passed over in favour of the password. Blank words count as not given, and cutting
  // `words_` at its last space leaves eleven words.
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, ErrorCode::Invalid, "Give the recovery words or the password.",
       "Type one of them."},
      {"blank words, empty password", std::string("  \t"), std::string(), ErrorCode::Invalid,
       "Give the recovery words or the password.", "Type one of them."},
      {"wrong words", other_words, std::nullopt, ErrorCode::Refused, "That does not unlock the keys of this account.",
       "Check the words or the password, and try again."},
      {"wrong words, right password", other_words, std::string(kUnlockTestPassword), ErrorCode::Refused,
       "That does not unlock the keys of this account.", "Check the words or the password, and try again."},
      {"wrong password", std::nullopt, std::string("not it"), ErrorCode::Refused,
       "That does not unlock the keys of this account.", "Check the words or the password, and try again."},
      {"eleven words", words_.substr(0, words_.rfind(' ')), std::string(kUnlockTestPassword), ErrorCode::Invalid, "",
       "Type the 12 recovery words again."},
  };
  // All cases run against one engine, so the unlock after the loop also shows that earlier
  // refusals do not stand in the way of the right words.
  for (const Case& c : cases) {
    auto r = engine_->unlock(Actor::user("dev-a"), UnlockSecret{.words = c.words, .password = c.password});
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message) << c.name;
    } else {
      EXPECT_FALSE(r.error().message.empty()) << c.name;
    }
    EXPECT_EQ(r.error().fix, c.fix) << c.name;
  }
  // Indexing a name that was never written yields 0, so this holds only if none of the failed
  // attempts kept a root key.
  EXPECT_EQ(store_->writes[std::string(kRootKeyItem)], 0);

  // Right words with a wrong password: the password is never looked at.
  auto r = engine_->unlock(Actor::user("dev-a"), UnlockSecret{.words = words_, .password = std::string("not it")});
  ASSERT_TRUE(r) << r.error().text();
}

TEST_F(UnlockTest, TheRightWordsKeepTheRootAndLeaveTheRecordAsItIs) {
  const KeysRecord record = unlock_test_record(root_, bits_, kUnlockTestWeakParams);
  ASSERT_NO_FATAL_FAILURE(store_record(record));
  // Spaces before the words and a line break after them are to be ignored, as pasted text often
  // carries them.
  auto r = engine_->unlock(Actor::user("dev-a"), UnlockSecret{.words = "  " + words_ + "\n", .password = std::nullopt});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_TRUE(r->root_in_memory);

  auto kept = store_->inner.get(kRootKeyItem);
  // Two layers are checked: the store answered without an error, and it holds an item under that
  // name.
  ASSERT_TRUE(kept && *kept);
  // 48 bytes are the 16 of the root's id followed by the 32 of its key; the next two checks
  // compare each part.
  ASSERT_EQ((*kept)->size(), 48u);
  EXPECT_TRUE(std::equal(root_.id.begin(), root_.id.end(), (*kept)->begin()));
  EXPECT_TRUE(std::equal(root_.key.begin(), root_.key.end(), (*kept)->begin() + 16));
  // The unit keys can be loaded only when the root opens the ring, so a value here shows that the
  // kept root is usable and not merely stored.
  auto ring = engine_->read([&](Connection& c) { return load_unit_keys(engine_->shared()->e2e, c); });
  ASSERT_TRUE(ring) << ring.error().text();
  EXPECT_TRUE(ring->has_value());
  // The weak password way stays: only an unlock by password may re-seal it.
  EXPECT_EQ(stored_record(), record);
  // No mark to send: an unlock by words changes nothing that other devices would need to hear of.
  EXPECT_EQ(stored_value(e2e_key::kDirty), std::nullopt);
}

TEST_F(UnlockTest, WithoutARecordThereIsNothingToUnlock) {
  // The words are well formed, so the answer is about the absent record: NotAllowed, distinct from
  // the Refused of a secret that does not fit.
  auto r = engine_->unlock(Actor::user("dev-a"), UnlockSecret{.words = words_, .password = std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(r.error().message, "End-to-end encryption is not on for this account.");
  EXPECT_EQ(r.error().fix, "Turn it on first.");
}

TEST_F(UnlockTest, WaysThatOpenAnotherRootThanTheRingsOpenNothing) {
  // The ways of this record hold a root whose id they name, but the ring is sealed under another.
  auto other = make_root_key();
  ASSERT_TRUE(other);
  // Built in two steps: ways and ring for `other`, then the ring replaced by one sealed under
  // `root_` but labelled with the id of `other`. All ids agree, so comparing them finds nothing;
  // only trying the opened root on the ring shows the mismatch.
  KeysRecord record = unlock_test_record(*other, bits_, kUnlockTestWeakParams);
  record.ring = key_test::record_sealed_under(root_).ring;
  record.ring.root_key_id = other->id;
  ASSERT_NO_FATAL_FAILURE(store_record(record));
  auto r = engine_->unlock(Actor::user("dev-a"), UnlockSecret{.words = words_, .password = std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "That does not unlock the keys of this account.");
  // The root from the ways did open, yet it must not be kept, or the device would hold a root key
  // that cannot open its ring.
  EXPECT_EQ(store_->writes[std::string(kRootKeyItem)], 0);
}

TEST_F(UnlockTest, AnUnlockByPasswordBringsAnOldPasswordWayUpToTheStrongSettings) {
  // Only the memory setting is below the strong one, 65536 against 131072, while the passes are 3
  // in both. One low setting is thus enough for the way to count as weak.
  const KeysRecord record = unlock_test_record(root_, bits_, PasswordParams{65'536, 3, 1});
  ASSERT_NO_FATAL_FAILURE(store_record(record));
  auto r = engine_->unlock(Actor::user("dev-a"),
                           UnlockSecret{.words = std::nullopt, .password = std::string(kUnlockTestPassword)});
  ASSERT_TRUE(r) << r.error().text();
  auto after = stored_record();
  ASSERT_TRUE(after && after->ways.password);
  EXPECT_EQ(after->ways.password->params, (PasswordParams{131'072, 3, 1}));
  // A new salt shows the way was sealed again, not just relabelled with the new settings.
  EXPECT_NE(after->ways.password->salt, record.ways.password->salt);
  // 4 becomes 5: one strengthening raises the revision by exactly one.
  EXPECT_EQ(after->ways_rev, record.ways_rev + 1);
  EXPECT_EQ(stored_value(e2e_key::kDirty), "1");
  // Nothing else of the record moved, and the new way opens to the same root.
  EXPECT_EQ(after->ring, record.ring);
  EXPECT_EQ(after->ways.words_key, record.ways.words_key);
  auto opened = open_password_way(after->ways, kUnlockTestPassword);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->id, root_.id);
  EXPECT_EQ(opened->key, root_.key);
}

TEST_F(UnlockTest, TheStrengtheningLeavesAWayItCannotVouchFor) {
  // A password way already strong, none at all, or a device without the root: nothing is written.
  KeysRecord record = unlock_test_record(root_, bits_, kUnlockTestWeakParams);
  ASSERT_NO_FATAL_FAILURE(store_record(record));
  // Right password and weak way, but no unlock has happened, so the root key is not at hand. The
  // call answers success and writes nothing; strengthening is skipped, not failed.
  auto none = engine_->write(
      [&](Connection& c) { return strengthen_password_way(c, engine_->shared()->e2e, kUnlockTestPassword); });
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_EQ(stored_record(), record);

  // Now the root is held and the password is the wrong one. Root and attempt share one write, and
  // a failure to store the root is handed back so that it cannot pass for a skipped strengthening.
  auto held = engine_->write([&](Connection& c) -> Result<void> {
    if (auto s = store_root_key(engine_->shared()->e2e, root_); !s) return s;
    return strengthen_password_way(c, engine_->shared()->e2e, "not it");
  });
  ASSERT_TRUE(held) << held.error().text();
  EXPECT_EQ(stored_record(), record);

  // The root is still held from the step before and the password is right again, so the missing
  // password way is the only reason left to do nothing.
  record.ways.password.reset();
  ASSERT_NO_FATAL_FAILURE(store_record(record));
  auto absent = engine_->write(
      [&](Connection& c) { return strengthen_password_way(c, engine_->shared()->e2e, kUnlockTestPassword); });
  ASSERT_TRUE(absent) << absent.error().text();
  EXPECT_EQ(stored_record(), record);
}

TEST_F(UnlockTest, TheStatusOfAFolderWithoutSyncAnswersEmpty) {
  // Asked before any record exists: the answer is a default status and not an error.
  auto status = engine_->read_e2e_status();
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_EQ(*status, E2eStatus{});
  ASSERT_NO_FATAL_FAILURE(store_record(unlock_test_record(root_, bits_, kUnlockTestWeakParams)));
  auto r = engine_->unlock(Actor::user("dev-a"), UnlockSecret{.words = words_, .password = std::nullopt});
  ASSERT_TRUE(r) << r.error().text();
  // A stored record and a held root change one field only. This folder does not sync, so the other
  // fields, `on` and `unlocked` among them, keep their defaults.
  E2eStatus expected;
  expected.root_in_memory = true;
  EXPECT_EQ(*r, expected);
}

// Two devices of one account: A holds the keys and writes into an end-to-end collection, B has
// the record but not the root, so A's sealed lines wait on B until the person unlocks it there.
class UnlockSyncTest : public sync_test::SyncAccountTest {};

TEST_F(UnlockSyncTest, SealedLinesHeldForWantOfKeysAreTakenAfterTheUnlockWithoutMovingThePullCursor) {
  ASSERT_NO_FATAL_FAILURE(make_devices({"dev-a", "dev-b"}));
  auto made = make_root_key();
  ASSERT_TRUE(made);
  const RootKey root = *made;
  const WordsBits bits = unlock_test_bits(11);
  const KeysRecord record = unlock_test_record(root, bits, kUnlockTestWeakParams);
  // Both devices start with the same record, as if it had already reached them, but the root key
  // is stored on dev-a alone in the next step. That difference is what locks dev-b.
  for (const char* id : {"dev-a", "dev-b"}) {
    auto stored = engine(id).write([&](Connection& c) { return store_keys_record(c, record, false); });
    ASSERT_TRUE(stored) << stored.error().text();
  }
  auto held = engine("dev-a").write([&](Connection&) { return store_root_key(engine("dev-a").shared()->e2e, root); });
  ASSERT_TRUE(held) << held.error().text();

  // The order sets up the chain: the collection is made while still plain, then moved to the
  // end-to-end place, then gets its entry. Only the first of these lines is readable without keys.
  ASSERT_NO_FATAL_FAILURE(apply_on("dev-a", {R"({"op":"createCollection","id":"c1","name":"Diary"})"}));
  auto placed = engine("dev-a").set_item_place(Actor::user("dev-a"), sync::SyncItemKind::Collection, "c1",
                                               sync::SyncPlace::EndToEnd);
  ASSERT_TRUE(placed) << placed.error().text();
  ASSERT_NO_FATAL_FAILURE(
      apply_on("dev-a", {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":"Secret day"})"}));
  ASSERT_NO_FATAL_FAILURE(push("dev-a"));
  pull("dev-b");

  // On but not unlocked: dev-b knows that the account uses end-to-end keys and has no root to open
  // them with.
  auto locked = engine("dev-b").read_e2e_status();
  ASSERT_TRUE(locked) << locked.error().text();
  EXPECT_TRUE(locked->on);
  EXPECT_FALSE(locked->unlocked);
  // Only the plain line that made the collection is taken: from the move on, every line waits.
  EXPECT_EQ(locked->waiting_lines + locked->parked_lines, box_.chain("dev-a").size() - 1);
  // The collection is there without its entry, so waiting lines leave no partial trace in the
  // data.
  EXPECT_EQ(data_of("dev-b"), "c c1 Diary -\n");
  // The pull cursor is remembered here, after the sealed lines were fetched, to be compared after
  // the unlock.
  const auto pulled = state("dev-b", sync::SyncStateKey::kPulled);
  ASSERT_TRUE(pulled);

  auto status = engine("dev-b").unlock(Actor::user("dev-b"),
                                       UnlockSecret{.words = recovery_words_from_bits(bits), .password = std::nullopt});
  ASSERT_TRUE(status) << status.error().text();
  EXPECT_TRUE(status->unlocked);
  // Waiting and parked lines are summed in both checks, so the test does not depend on which of
  // the two groups a held line was put in.
  EXPECT_EQ(status->waiting_lines + status->parked_lines, 0u);
  // The same cursor as before means the held lines were applied from what dev-b had already
  // stored, without going back in the chain.
  EXPECT_EQ(state("dev-b", sync::SyncStateKey::kPulled), pulled);
  // The record dev-a sent with the collection's key was worked through in the same run.
  auto ring = engine("dev-b").read([&](Connection& c) { return load_unit_keys(engine("dev-b").shared()->e2e, c); });
  ASSERT_TRUE(ring && *ring) << (ring ? "no ring" : ring.error().text());
  EXPECT_TRUE(current_unit_key(**ring, UnitKind::Collection, "c1"));
  // The sealed entry landed with its fields, as on the device that wrote it.
  EXPECT_EQ(rows("dev-b", "SELECT id || ' ' || collection_id || ' ' || title FROM entry ORDER BY id"),
            "e1 c1 Secret day\n");
  EXPECT_EQ(data_of("dev-b"), data_of("dev-a"));
}

}  // namespace
}  // namespace tw::core
