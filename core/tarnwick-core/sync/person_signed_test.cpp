// The person's device signature over a batch: which batches count as signed against the key
// registered in the data folder (time injected), and what the write path then lets through.
#include "core/tarnwick-core/sync/person_signed.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

using case_test::batch_of;
using schema::ActorKind;

// The tests that pass the time in use this fixed now, so the edges of the window can be hit to the
// second.
constexpr int64_t kPersonSignedNow = 1'800'000'000'000;
// Both batches update the same collection; setting `ai` needs the signature and setting `name`
// does not. The digest test hashes these texts as they stand, so they must stay compact, with
// their keys in the order commands_to_json writes them.
constexpr std::string_view kProtectedBatch = R"({"op":"updateCollection","id":"c1","ai":"none"})";
constexpr std::string_view kPlainBatch = R"({"op":"updateCollection","id":"c1","name":"Renamed"})";

// Each call generates a new key pair, so two calls give signers that cannot verify each other's
// signatures.
Ed25519Signer person_signed_key() {
  auto s = Ed25519Signer::generate();
  EXPECT_TRUE(s) << s.error().text();
  return std::move(*s);
}

// The registered device key and the keys in the device list entries are both written in this form.
std::string person_signed_key_text(const Ed25519Signer& signer) {
  const auto key = signer.public_key();
  return base64_encode(key);
}

// What the person's app signs, written out here as the app writes it: the fixed tag, the actor's
// name, the time and the digest of the batch's commands, one per line.
std::string app_signed_text(std::string_view name, int64_t at, const std::vector<Command>& commands) {
  // The text is spelled out instead of calling the production helper, so a change to the signed
  // format fails here. An empty name still takes its line: for time 5 the text is the tag, an
  // empty line, 5 and the digest, with no line break at the end.
  return "tarnwick protected change v1\n" + std::string(name) + "\n" + std::to_string(at) + "\n" +
         sha256_hex(commands_to_json(commands));
}

// A failed signing is recorded as a test failure and gives an empty string, so the calling test
// runs on.
std::string app_signature(const Ed25519Signer& signer, std::string_view text) {
  auto sig = signer.sign(platform::as_bytes(text));
  EXPECT_TRUE(sig) << sig.error().text();
  return sig ? base64_encode(*sig) : std::string();
}

// The name ends up as the actor's program, which is both the key's lookup name and a line of the
// signed text. `at` and `sig` are taken as given, so a test can claim a time other than the signed
// one.
Actor person_with_signature(std::string name, int64_t at, std::string sig) {
  Reason reason;
  reason.signature = DeviceSignature{at, std::move(sig)};
  return Actor::make(ActorKind::User, std::move(name), "dev-1").with_reason(std::move(reason));
}

// Gives each test a data folder with its own engine and a new device key, which counts as
// registered only after register_key has run.
class PersonSignedTest : public case_test::CaseTest {
 protected:
  void register_key(std::string_view name, std::string_view value) {
    seed([&](Connection& c) { ASSERT_TRUE(meta_set(c, "device_key:" + std::string(name), value)); });
  }
  // Runs the check inside a read transaction with the given time. A storage error fails the test
  // and then reads as NotChecked, so later rows still run.
  BatchSignatureState state_of(const Actor& actor, const std::vector<Command>& commands, int64_t now) {
    auto r = engine().read([&](Connection& c) { return load_device_key_state_at(c, actor, commands, now); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(BatchSignatureState::NotChecked);
  }
  Ed25519Signer key_ = person_signed_key();
};

TEST_F(PersonSignedTest, TheDigestIsOfTheCompactCommandArray) {
  const auto commands = batch_of({kPlainBatch, kProtectedBatch});
  // The array has no spaces after its commas, and an empty batch is hashed as an empty array, not
  // as empty text.
  EXPECT_EQ(commands_digest(commands), sha256_hex("[" + std::string(kPlainBatch) + "," + std::string(kProtectedBatch) + "]"));
  EXPECT_EQ(commands_digest({}), sha256_hex("[]"));
}

TEST_F(PersonSignedTest, TheStateOfABatch) {
  const auto commands = batch_of({kProtectedBatch});
  // It differs from the checked batch only in the collection id, so a signature over it fails
  // through the digest alone.
  const auto changed = batch_of({R"({"op":"updateCollection","id":"c2","ai":"none"})"});
  const Ed25519Signer other = person_signed_key();
  // What the meta row for the empty name holds before a case runs. Nothing means there is no row,
  // Empty a row with an empty value; both must count as no key.
  enum class Stored { Nothing, Empty, NotBase64, Key, UrlSafeWithBreaks };
  const auto signed_by = [&](const Ed25519Signer& signer, std::string_view name, int64_t at,
                             const std::vector<Command>& over) {
    return app_signature(signer, app_signed_text(name, at, over));
  };
  // Signs and claims the same time, so the signature itself holds and only the window decides the
  // result.
  const auto valid_at = [&](int64_t at) { return person_with_signature("", at, signed_by(key_, "", at, commands)); };
  const int64_t now = kPersonSignedNow;
  const std::string good = signed_by(key_, "", now, commands);

  struct Row {
    std::string label;
    Stored stored;
    Actor actor;
    BatchSignatureState want;
  };
  // The copy keeps its valid signature and changes only the kind, so NotChecked can come only from
  // the kind.
  Actor ai = valid_at(now);
  ai.kind = ActorKind::Ai;
  Actor twk = valid_at(now);
  twk.kind = ActorKind::Twk;
  // Here the reason is present but its signature is not, which is a separate condition from having
  // no reason at all.
  Actor no_signature = Actor::user("dev-1").with_reason(Reason{});
  // The replacement is another base64 letter, so the text still decodes to the same length and the
  // refusal comes from verification, not from decoding.
  std::string flipped = good;
  flipped[3] = flipped[3] == 'A' ? 'B' : 'A';

  // The rows at 299, 300 and 301 s fix the window as inclusive. The earliest and latest times
  // carry valid signatures and lie too far from now for a signed 64-bit difference or close to it,
  // so they exercise the unsigned distance. The row signed for another time claims now but was
  // signed for 1 ms earlier: it is inside the window and fails because the time is part of the
  // text.
  const std::vector<Row> rows = {
      {"no key registered", Stored::Nothing, Actor::user("dev-1"), BatchSignatureState::NotChecked},
      {"no key, signed anyway", Stored::Nothing, valid_at(now), BatchSignatureState::NotChecked},
      {"an empty key", Stored::Empty, Actor::user("dev-1"), BatchSignatureState::NotChecked},
      {"a key that is not base64", Stored::NotBase64, Actor::user("dev-1"), BatchSignatureState::NotChecked},
      {"an AI caller", Stored::Key, ai, BatchSignatureState::NotChecked},
      {"twk", Stored::Key, twk, BatchSignatureState::NotChecked},
      {"no reason", Stored::Key, Actor::user("dev-1"), BatchSignatureState::Unsigned},
      {"a reason without signature", Stored::Key, no_signature, BatchSignatureState::Unsigned},
      {"signed now", Stored::Key, valid_at(now), BatchSignatureState::Signed},
      {"key written url-safe over lines", Stored::UrlSafeWithBreaks, valid_at(now), BatchSignatureState::Signed},
      {"299 s old", Stored::Key, valid_at(now - 299'000), BatchSignatureState::Signed},
      {"300 s old", Stored::Key, valid_at(now - 300'000), BatchSignatureState::Signed},
      {"301 s old", Stored::Key, valid_at(now - 301'000), BatchSignatureState::Unsigned},
      {"299 s ahead", Stored::Key, valid_at(now + 299'000), BatchSignatureState::Signed},
      {"301 s ahead", Stored::Key, valid_at(now + 301'000), BatchSignatureState::Unsigned},
      {"the earliest time there is", Stored::Key, valid_at(std::numeric_limits<int64_t>::min()),
       BatchSignatureState::Unsigned},
      {"the latest time there is", Stored::Key, valid_at(std::numeric_limits<int64_t>::max()),
       BatchSignatureState::Unsigned},
      {"a signature that is not base64", Stored::Key, person_with_signature("", now, "not*base64"),
       BatchSignatureState::Unsigned},
      {"one changed character of the signature", Stored::Key, person_with_signature("", now, flipped),
       BatchSignatureState::Unsigned},
      {"signed over other commands", Stored::Key, person_with_signature("", now, signed_by(key_, "", now, changed)),
       BatchSignatureState::Unsigned},
      {"signed for another time", Stored::Key, person_with_signature("", now, signed_by(key_, "", now - 1, commands)),
       BatchSignatureState::Unsigned},
      {"signed by another key", Stored::Key, person_with_signature("", now, signed_by(other, "", now, commands)),
       BatchSignatureState::Unsigned},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Clears the key left by the row before; the Nothing cases depend on it.
    exec("DELETE FROM meta WHERE key LIKE 'device_key:%'");
    // Made anew for each row, because the URL-safe case edits the text in place.
    std::string text = person_signed_key_text(key_);
    switch (row.stored) {
      case Stored::Nothing: break;
      case Stored::Empty: register_key("", ""); break;
      case Stored::NotBase64: register_key("", "not*a*key"); break;
      case Stored::Key: register_key("", text); break;
      case Stored::UrlSafeWithBreaks:
        for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
        // The break falls inside the 44-character key, so the row passes only if the decoder skips
        // white space in the middle of the text.
        text.insert(20, "\r\n ");
        register_key("", text);
        break;
    }
    EXPECT_EQ(state_of(row.actor, commands, now), row.want);
  }
}

TEST_F(PersonSignedTest, TheKeyAndTheSignatureAreThoseOfTheActorsName) {
  const auto commands = batch_of({kProtectedBatch});
  const int64_t now = kPersonSignedNow;
  register_key("Ann", person_signed_key_text(key_));
  const std::string for_ann = app_signature(key_, app_signed_text("Ann", now, commands));
  EXPECT_EQ(state_of(person_with_signature("Ann", now, for_ann), commands, now), BatchSignatureState::Signed);
  // The same signature claimed under another name: Bob has no key, and Ann's name is signed.
  EXPECT_EQ(state_of(person_with_signature("Bob", now, for_ann), commands, now), BatchSignatureState::NotChecked);
  // Bob now has the very key that made the signature, so only the name in the signed text is left
  // to cause the refusal.
  register_key("Bob", person_signed_key_text(key_));
  EXPECT_EQ(state_of(person_with_signature("Bob", now, for_ann), commands, now), BatchSignatureState::Unsigned);
}

// Through the write path, at the system clock: a protected change passes without a registered
// key, is refused unsigned once one is registered (other changes still commit), and commits
// when the app signed it.
TEST_F(PersonSignedTest, TheWritePathRefusesOnlyUnsignedProtectedChanges) {
  seed_collection(case_test::collection_row("c1", "Books"));
  // Moves the choice to ask while no key is registered. The protected batch then asks for a
  // different value, and the reads below can tell a refused change from a committed one.
  apply_ok({R"({"op":"updateCollection","id":"c1","ai":"ask"})"});

  register_key("", person_signed_key_text(key_));
  auto e = apply_error({kProtectedBatch});
  EXPECT_EQ(e.code, ErrorCode::Refused);
  EXPECT_EQ(e.message, "The AI choice is a change only you can make, and this change is not signed by this device.");
  EXPECT_EQ(e.fix, "Make the change in the Tarnwick app on this computer.");
  // The stored value shows that the refused batch left nothing behind.
  EXPECT_EQ(one<std::string>("SELECT ai FROM collection WHERE id = 'c1'"), "ask");
  apply_ok({kPlainBatch});

  const auto commands = batch_of({kProtectedBatch});
  // The write path takes its time from the system clock, so this signature needs the real time;
  // one made for the fixed now would be fresh only within 300 s of that moment.
  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The signature is made over commands parsed from the same text that apply_as is given, so both
  // sides reach the same digest.
  const Actor person = person_with_signature("", now, app_signature(key_, app_signed_text("", now, commands)));
  auto r = apply_as(person, {kProtectedBatch});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(one<std::string>("SELECT ai FROM collection WHERE id = 'c1'"), "none");
}

// A device list of this folder: A made the account at 1,000, added B at 2,000 and C at 3,000, and
// removed C at 4,000.
class PersonSignedListTest : public case_test::CaseTest {
 protected:
  static constexpr std::string_view kBase = "base-1";

  // The order matters: the tables must exist before an entry is stored, A must come first as the
  // root that adds itself, and C must be listed before it can be removed.
  void SetUp() override {
    case_test::CaseTest::SetUp();
    seed([&](Connection& c) { ASSERT_TRUE(create_sync_tables(c)); });
    add(a_, "A", "A", 1'000);
    add(b_, "B", "A", 2'000);
    add(c_, "C", "A", 3'000);
    auto removal = next_device_list_entry(list_, kBase, a_, DeviceOp::Remove, "C", std::nullopt,
                                          std::pair<uint64_t, std::string>(0, genesis_hash(kBase, "C")), "A", 4'000);
    ASSERT_TRUE(removal) << removal.error().text();
    keep(*removal);
  }
  // Entries made by A are signed with A's key, whatever key they add. For the root the two are the
  // same key.
  void add(const Ed25519Signer& key, std::string_view device, std::string_view by, int64_t at) {
    const Ed25519Signer& signer = by == "A" ? a_ : key;
    auto entry = next_device_list_entry(list_, kBase, signer, DeviceOp::Add, device, person_signed_key_text(key),
                                        std::nullopt, by, at);
    ASSERT_TRUE(entry) << entry.error().text();
    keep(*entry);
  }
  // Takes the entry into the list in memory and then stores it, so both stay in step. The next
  // entry is built on `list_`, so it must already hold this one.
  void keep(const DeviceEntry& entry) {
    auto took = verify_device_list(list_, kBase, std::nullopt, entry);
    ASSERT_TRUE(took && *took) << entry.i;
    seed([&](Connection& c) { ASSERT_TRUE(store_device_entry(c, entry)); });
  }
  // A root entry of a list under another base, made by `signer` for `device`.
  DeviceEntry root_of(const Ed25519Signer& signer, std::string_view device, std::string_view by, int64_t at,
                      std::string_view base = "base-2") {
    // Starting from an empty list makes this entry number 1. The entry carries the signer's own
    // public key, so signature and key agree even for a device the folder does not know.
    auto entry = next_device_list_entry(DeviceList{}, base, signer, DeviceOp::Add, device,
                                        person_signed_key_text(signer), std::nullopt, by, at);
    EXPECT_TRUE(entry) << entry.error().text();
    return entry.value_or(DeviceEntry{});
  }

  DeviceList list_;
  Ed25519Signer a_ = person_signed_key();
  Ed25519Signer b_ = person_signed_key();
  Ed25519Signer c_ = person_signed_key();
};

TEST_F(PersonSignedListTest, ThisDeviceMustBeListedWithItsKey) {
  const Ed25519Signer d = person_signed_key();
  // Each refused row breaks one condition: the key differs, the device is removed, or the device
  // is missing. All three must give the same error text.
  const struct {
    std::string_view device;
    const Ed25519Signer* signer;
    bool passes;
  } rows[] = {
      {"A", &a_, true}, {"B", &b_, true},
      {"B", &a_, false},  // listed, but with another key
      {"C", &c_, false},  // removed, its key unchanged
      {"D", &d, false},   // never listed
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.device);
    auto r = engine().read([&](Connection& c) { return require_device_listed_with_key(c, row.device, *row.signer); });
    EXPECT_EQ(r.has_value(), row.passes);
    if (!r) {
      EXPECT_EQ(r.error().code, ErrorCode::NotAllowed);
      EXPECT_EQ(r.error().message, "The account's device list does not hold this device with this key.");
      EXPECT_EQ(r.error().fix, "Use the key this device was added with (it is in the OS keychain), or pair the device again.");
    }
  }
}

TEST_F(PersonSignedListTest, AnEmptyListHoldsNoDevice) {
  // Clears the stored entries while `list_` stays filled; the check reads the table, so even A
  // with its right key is refused, with notAllowed instead of a storage error.
  exec("DELETE FROM sync_devlist");
  auto r = engine().read([&](Connection& c) { return require_device_listed_with_key(c, "A", a_); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::NotAllowed);
}

TEST_F(PersonSignedListTest, ABoxRootIsBelievedOnlyFromAMemberWithItsKeySinceItJoined) {
  const Ed25519Signer other = person_signed_key();
  DeviceEntry tampered = root_of(b_, "B", "B", 5'000);
  // The signature has the proper 64 bytes, so it is refused for its content and not for its
  // length.
  tampered.sig = base64_encode(std::vector<uint8_t>(64, 7));
  // A list that already holds the root is needed to build an entry number 2. That entry again has
  // B adding itself, so it looks like a root in everything but its place.
  DeviceList one_entry;
  const DeviceEntry first = root_of(b_, "B", "B", 5'000);
  ASSERT_TRUE(verify_device_list(one_entry, "base-2", std::nullopt, first));
  auto second = next_device_list_entry(one_entry, "base-2", b_, DeviceOp::Add, "B", person_signed_key_text(b_),
                                       std::nullopt, "B", 5'000);
  ASSERT_TRUE(second);

  struct Row {
    std::string label;
    std::optional<std::string> box_base;
    std::optional<DeviceEntry> root;
    bool want;
  };
  // Key B joined at 2,000, so a root made then is believed and one made at 1,999 is not. C's root
  // comes after its removal at 4,000 and is refused although its key is unchanged. The roots
  // signed by `other` are consistent in themselves: the one for B fails on the listed key, the one
  // for D because the list has no such device.
  const std::vector<Row> rows = {
      {"a member since before", "base-2", root_of(b_, "B", "B", 5'000), true},
      {"made the moment its key joined", "base-2", root_of(b_, "B", "B", 2'000), true},
      {"made before its key joined", "base-2", root_of(b_, "B", "B", 1'999), false},
      {"no base from the box", std::nullopt, root_of(b_, "B", "B", 5'000), false},
      {"no root from the box", "base-2", std::nullopt, false},
      {"the folder's own base", std::string(kBase), root_of(b_, "B", "B", 5'000, kBase), false},
      {"signed by another device than it adds", "base-2", root_of(b_, "B", "A", 5'000), false},
      {"not the first entry", "base-2", *second, false},
      {"a signature that does not hold", "base-2", tampered, false},
      {"a removed device", "base-2", root_of(c_, "C", "C", 5'000), false},
      {"a member with another key", "base-2", root_of(other, "B", "B", 5'000), false},
      {"a device the list never held", "base-2", root_of(other, "D", "D", 5'000), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    auto r = engine().read([&](Connection& c) { return box_root_is_member(c, kBase, row.box_base, row.root); });
    // A refused claim must arrive as a false value, so an error in any row ends the test.
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, row.want);
  }
}

}  // namespace
}  // namespace tw::core::sync
