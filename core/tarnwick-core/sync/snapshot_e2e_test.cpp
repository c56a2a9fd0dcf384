/*
 * Tests both directions of a snapshot's end-to-end side against a real database and real keys. The
 * sealing tests start from a stored key record whose root is not yet in the key store, put the
 * root there when a test needs it, seal pieces, and open the parts again with the record the
 * section carries. The intake tests sign a snapshot text, then vary the text, cover, signature or
 * device list and look at which refusal comes back. The texts of errors are compared word for
 * word, so a change of wording in the code has to be made here too.
 */
#include "core/tarnwick-core/sync/snapshot_e2e.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/platform/bytes.h"
#include "core/schema/main_schema.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/held_parts.h"
#include "core/tarnwick-core/sync/key_intake.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/signer.h"
#include "core/tarnwick-core/sync/snapshot_part.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core {
namespace {

// Goes through the body parser, so the operations have the form a real line gives. The key is put
// into the JSON without escaping and must hold no quote or backslash. If the body does not parse,
// the test is marked failed and goes on with no operations.
std::vector<sync::Op> snapshot_ops_deleting(std::string_view key) {
  const std::string body = R"({"v":1,"id":"L","group":"G","hlc":"h","at":1,"actor":{"kind":"user","name":""},)"
                           R"("command":null,"seen":{},"dl":0,"ops":[{"t":"del","table":"entry","key":")" +
                           std::string(key) + R"("}]})";
  auto parsed = sync::parse_body_json(body);
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error().text());
  return parsed ? parsed->ops : std::vector<sync::Op>{};
}

// The row name goes into both the operation and the tombstone, so two pieces of the same unit can
// still be told apart once their parts are opened.
SnapshotPiece snapshot_piece_of(UnitKind kind, std::string unit, std::string_view row) {
  return SnapshotPiece{kind, std::move(unit), snapshot_ops_deleting(row), {sync::Tomb{"entry", std::string(row), "h9"}}};
}

// The span borrows the text, so the string behind it must outlive its use.
std::span<const uint8_t> snapshot_test_bytes(std::string_view text) {
  return platform::as_bytes(text);
}

// Starts every test as a locked device: the key record is stored, but its root is known to the
// fixture alone until hold_root puts it into the key store.
class SnapshotE2eSealing : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    state_.set_key_store(store_);
    exec("CREATE TABLE IF NOT EXISTS main.sync_where (kind TEXT NOT NULL, id TEXT NOT NULL, place TEXT NOT NULL, "
         "PRIMARY KEY (kind, id)) STRICT, WITHOUT ROWID");
    auto made = make_root_key();
    ASSERT_TRUE(made);
    // Kept so that tests can open a ring straight from a record, without the state or the key
    // store.
    root_ = *made;
    KeysRecord record = key_test::record_sealed_under(root_);
    record.ways.root_key_id = root_.id;
    // Stored with false for the dirty mark, so a mark found later was set by the code under test.
    ASSERT_TRUE(store_keys_record(conn_, record, false));
  }

  // Unlocks the device. The item is 48 bytes: the root's id in bytes 0 to 15 and its key in bytes
  // 16 to 47.
  void hold_root() {
    KeyBytes item(48);
    std::memcpy(item.data(), root_.id.data(), 16);
    std::memcpy(item.data() + 16, root_.key.data(), 32);
    ASSERT_TRUE(store_->inner.set(kRootKeyItem, item));
  }

  // Gives the raw text and not a parsed record, so a before-and-after comparison also catches a
  // rewrite that would read back the same.
  std::string stored_record_text() {
    auto text = sync_e2e_get(conn_, e2e_key::kRecord);
    EXPECT_TRUE(text && *text);
    return text && *text ? **text : std::string();
  }

  // Seals as base "B", seq 7 and maker "DM"; tests that rebuild a part's associated data must use
  // these same values. The section is also parsed and written again, which must give the same
  // text. A failed seal returns an empty section after marking the test failed.
  SnapshotE2e sealed_section(std::span<const SnapshotPiece> pieces) {
    auto sealed = seal_snapshot_e2e(state_, conn_, "B", 7, "DM", pieces);
    EXPECT_TRUE(sealed) << (sealed ? "" : sealed.error().text());
    EXPECT_TRUE(sealed && *sealed);
    if (!sealed || !*sealed) return {};
    auto tree = json::from_text<json::Value>(**sealed);
    EXPECT_TRUE(tree);
    auto section = parse_snapshot_e2e(*tree);
    EXPECT_TRUE(section);
    EXPECT_EQ(write_snapshot_e2e_json(*section), **sealed) << "the section is written compact, keys then parts";
    return section ? *section : SnapshotE2e{};
  }

  // Uses root_ directly, so it shows what the given record can open by itself, whatever the
  // device's state holds.
  KeyRing opened_ring(const KeysRecord& record) {
    auto ring = open_key_ring(record.ring, root_);
    EXPECT_TRUE(ring);
    return ring ? *ring : KeyRing{};
  }

  // Shared with state_, so a test can still make the store fail after the state was given it.
  std::shared_ptr<key_test::FlakyKeyStore> store_ = std::make_shared<key_test::FlakyKeyStore>();
  E2eState state_;
  RootKey root_;
};

TEST_F(SnapshotE2eSealing, NoKeyRecordMeansNoSection) {
  // Removes the record the fixture stored. The root is not held either, yet the result is a
  // success without a section, which shows that the missing record is noticed before the lock.
  exec("DELETE FROM main.sync_e2e");
  const SnapshotPiece pieces[] = {snapshot_piece_of(UnitKind::Entry, "E1", "E1")};
  auto sealed = seal_snapshot_e2e(state_, conn_, "B", 7, "DM", pieces);
  ASSERT_TRUE(sealed);
  EXPECT_FALSE(*sealed);
}

TEST_F(SnapshotE2eSealing, ALockedOrWaitingDeviceMakesNoSection) {
  const SnapshotPiece pieces[] = {snapshot_piece_of(UnitKind::Entry, "E1", "E1")};
  // Compared again at the end, to show that neither refusal wrote to the record.
  const std::string before = stored_record_text();
  // The record is there but not its root: locked.
  auto locked = seal_snapshot_e2e(state_, conn_, "B", 7, "DM", pieces);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().code, ErrorCode::NotAllowed);
  EXPECT_EQ(locked.error().message, "End-to-end encryption is locked on this device.");
  EXPECT_EQ(locked.error().fix,
            "Unlock it with the recovery words or the encryption password, or approve this device on another one.");

  // The root is there, but a record of a newer epoch waits to be adopted.
  hold_root();
  // The stored record's own text serves as the waiting one; for sealing it matters that one waits,
  // not what it says.
  ASSERT_TRUE(sync_e2e_put(conn_, e2e_key::kPendingRecord, before));
  auto waiting = seal_snapshot_e2e(state_, conn_, "B", 7, "DM", pieces);
  // The root is in the store by now, so the waiting record is the one thing left that can refuse.
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error().message, "End-to-end encryption is locked on this device.");
  EXPECT_EQ(stored_record_text(), before);
}

TEST_F(SnapshotE2eSealing, NoPiecesGiveTheStoredRecordAndNoPartsWithoutWritingTheRing) {
  hold_root();
  const std::string before = stored_record_text();
  // With no pieces the loop adds no key, so the ring is not stored and the record is handed on as
  // it was.
  const SnapshotE2e section = sealed_section({});
  EXPECT_TRUE(section.parts.empty());
  EXPECT_EQ(section.keys, *parse_keys_record_json(before));
  EXPECT_EQ(stored_record_text(), before);
  // value_or(true) makes a failed read count as dirty, so it cannot pass for a clean record.
  EXPECT_FALSE(keys_record_dirty(conn_).value_or(true));
}

TEST_F(SnapshotE2eSealing, PartsFollowThePiecesAndEachUnitGetsOneKey) {
  hold_root();
  // E1 has no key yet; E1 comes twice; a collection unit too.
  const SnapshotPiece pieces[] = {snapshot_piece_of(UnitKind::Entry, "E1", "R1"),
                                  snapshot_piece_of(UnitKind::Collection, "C1", "R2"),
                                  snapshot_piece_of(UnitKind::Entry, "E1", "R3")};
  // Three pieces over two units: three parts are expected, but only two new keys.
  const SnapshotE2e section = sealed_section(pieces);
  ASSERT_EQ(section.parts.size(), 3u);

  // The section's record is the stored one, which now carries the new units and goes out with
  // the next line.
  EXPECT_EQ(section.keys, *parse_keys_record_json(stored_record_text()));
  // Here the fallback is false, the other way round, so that a failed read fails the test again.
  EXPECT_TRUE(keys_record_dirty(conn_).value_or(false));
  const KeyRing ring = opened_ring(section.keys);
  size_t e1_keys = 0, c1_keys = 0;
  for (const UnitKey& u : ring.units) {
    // Adds 1 for each matching key. A count of 2 for E1 would mean that its second piece was given
    // a key of its own.
    e1_keys += u.kind == UnitKind::Entry && u.name == "E1";
    c1_keys += u.kind == UnitKind::Collection && u.name == "C1";
  }
  EXPECT_EQ(e1_keys, 1u);
  EXPECT_EQ(c1_keys, 1u);

  // Opens each part with the associated data of the piece at the same index, so a part out of
  // place fails either here or in the comparison of its content.
  for (size_t i = 0; i < 3; ++i) {
    auto seal = base64_decode_lenient(section.parts[i]);
    ASSERT_TRUE(seal);
    const std::string aad = part_aad("B", 7, "DM", pieces[i].kind, pieces[i].unit);
    auto plain = open_with_ring(ring, *seal, snapshot_test_bytes(aad));
    ASSERT_TRUE(plain) << i;
    // Ties the hand-written text of snapshot_piece_plaintext to write_part_json, byte for byte.
    EXPECT_EQ(std::string(plain->begin(), plain->end()), write_part_json(Part{pieces[i].ops, pieces[i].tombs})) << i;
  }
}

TEST_F(SnapshotE2eSealing, AUnitThatHasAKeyKeepsItAndTheRingIsNotWritten) {
  hold_root();
  // Gives CH1 its key ahead of sealing. This marks the record dirty, so the mark is removed next;
  // otherwise the last check could not tell who set it.
  ASSERT_TRUE(ensure_unit_key(state_, conn_, UnitKind::Chat, "CH1").value_or(false));
  // As after that record went out with a line.
  ASSERT_TRUE(sync_e2e_delete(conn_, e2e_key::kDirty));
  // Taken after the key was added, so any difference later comes from sealing.
  const std::string before = stored_record_text();
  const SnapshotPiece pieces[] = {snapshot_piece_of(UnitKind::Chat, "CH1", "R1")};
  const SnapshotE2e section = sealed_section(pieces);
  ASSERT_EQ(section.parts.size(), 1u);
  EXPECT_EQ(stored_record_text(), before);
  EXPECT_FALSE(keys_record_dirty(conn_).value_or(true));
}

// A part is bound to its snapshot and its unit: set into another snapshot, said to come from
// another maker or read as another unit's, it does not open.
TEST_F(SnapshotE2eSealing, APartOpensOnlyInItsOwnSnapshotAndUnit) {
  hold_root();
  // E2 is sealed as well so that it has a key in the ring. The case that reads E1's part as E2's
  // then cannot fail merely because E2 is unknown.
  const SnapshotPiece pieces[] = {snapshot_piece_of(UnitKind::Entry, "E1", "R1"),
                                  snapshot_piece_of(UnitKind::Entry, "E2", "R2")};
  const SnapshotE2e section = sealed_section(pieces);
  ASSERT_EQ(section.parts.size(), 2u);
  const KeyRing ring = opened_ring(section.keys);
  auto seal = base64_decode_lenient(section.parts[0]);
  ASSERT_TRUE(seal);

  // One row per claim about where the part belongs. The five rows that must not open differ from
  // the first in a single field each, so a row that opens points at the field that is not bound.
  struct Case {
    const char* what;
    std::string base;
    uint64_t seq;
    std::string maker;
    UnitKind kind;
    std::string unit;
    bool opens;
  };
  const Case cases[] = {
      {"its own snapshot and unit", "B", 7, "DM", UnitKind::Entry, "E1", true},
      {"another base", "B2", 7, "DM", UnitKind::Entry, "E1", false},
      {"another seq", "B", 8, "DM", UnitKind::Entry, "E1", false},
      {"another maker", "B", 7, "DN", UnitKind::Entry, "E1", false},
      {"another unit", "B", 7, "DM", UnitKind::Entry, "E2", false},
      {"another unit kind", "B", 7, "DM", UnitKind::Collection, "E1", false},
  };
  for (const Case& c : cases) {
    const std::string aad = part_aad(c.base, c.seq, c.maker, c.kind, c.unit);
    // The ring and the sealed bytes are the same for all rows and just the associated data
    // changes. The first row proves that both are good.
    EXPECT_EQ(open_with_ring(ring, *seal, snapshot_test_bytes(aad)).has_value(), c.opens) << c.what;
  }

  // The same through the held parts a device takes in: the copy under another seq is dropped
  // with a note, the part where it belongs opens.
  ASSERT_TRUE(ensure_e2e_tables(conn_));
  // The part's text is joined straight into the SQL, which works because base64 has no quote
  // character.
  const std::string insert = "INSERT INTO main.sync_e2e_held (base, seq, maker, part) VALUES ";
  // The same sealed bytes are held twice, under seq 8 and under their own seq 7. Nothing but the
  // row's seq can make the first one fail.
  exec(insert + "('B', 8, 'DM', '" + section.parts[0] + "')");
  exec(insert + "('B', 7, 'DM', '" + section.parts[0] + "')");
  std::vector<std::string> notes;
  auto opened = open_held_parts(state_, conn_, notes);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_EQ(opened->front(), (Part{pieces[0].ops, pieces[0].tombs}));
  // A single note, naming the maker: the misplaced part is reported and skipped, and it does not
  // stop the one after it from opening.
  EXPECT_EQ(notes, std::vector<std::string>{"DM: badSeal (snapshot part)"});
}

// The device that takes the snapshot in adopts the section's record and, holding the root,
// opens the parts in the order of the pieces.
TEST_F(SnapshotE2eSealing, ADeviceTakingTheSectionInOpensThePartsInOrder) {
  hold_root();
  // E1 comes first and last with different rows, so the order can be checked within one unit as
  // well as between units.
  const SnapshotPiece pieces[] = {snapshot_piece_of(UnitKind::Entry, "E1", "R1"),
                                  snapshot_piece_of(UnitKind::Collection, "C1", "R2"),
                                  snapshot_piece_of(UnitKind::Entry, "E1", "R3")};
  const SnapshotE2e section = sealed_section(pieces);

  // The taker has a database, key store and state of its own, so nothing can open through what the
  // maker's side still holds in memory.
  std::filesystem::create_directories(dir_ / "taker");
  Connection taker = connect(dir_ / "taker" / "main.sqlite");
  ASSERT_TRUE(taker.execute_batch(schema::main_schema_v1_sql()));
  ASSERT_TRUE(sync::create_sync_tables(taker));
  uint64_t i = 0;
  // Lists the maker DM and the taker DT as entries 1 and 2, both added by DM.
  for (std::string_view id : {"DM", "DT"}) {
    sync::DeviceEntry add;
    add.i = ++i;
    add.device = std::string(id);
    add.key = "key-" + std::string(id);
    add.by = "DM";
    ASSERT_TRUE(sync::store_device_entry(taker, add));
  }
  auto taker_store = std::make_shared<key_test::FlakyKeyStore>();
  E2eState taker_state;
  taker_state.set_key_store(taker_store);
  // The same 48-byte layout as in hold_root, with the maker's root: the taker has to hold it
  // already, because the section brings the record and not the root.
  KeyBytes item(48);
  std::memcpy(item.data(), root_.id.data(), 16);
  std::memcpy(item.data() + 16, root_.key.data(), 32);
  ASSERT_TRUE(taker_store->inner.set(kRootKeyItem, item));

  // Base, seq and maker must be those sealed_section used; with others the held parts would not
  // open.
  auto notes = take_in_snapshot_keys(taker, taker_state, "DT", "B", 7, "DM", section);
  ASSERT_TRUE(notes) << notes.error().text();
  EXPECT_TRUE(notes->empty());
  // The taker had no record before, so this one was adopted from the section.
  EXPECT_EQ(*load_keys_record(taker), section.keys);
  std::vector<std::string> open_notes;
  auto opened = open_held_parts(taker_state, taker, open_notes);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(open_notes.empty());
  ASSERT_EQ(opened->size(), 3u);
  // Matches the parts to the pieces by position, with rows R1, R2 and R3 showing any swap.
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ((*opened)[k], (Part{pieces[k].ops, pieces[k].tombs})) << k;
}

TEST_F(SnapshotE2eSealing, AFailingCredentialStoreIsAnErrorNotALockedDevice) {
  hold_root();
  // The root is in the store but reading it fails. The store's own message must come through, and
  // not the advice to unlock the device, which would not help here.
  store_->fail_reads_of = std::string(kRootKeyItem);
  const SnapshotPiece pieces[] = {snapshot_piece_of(UnitKind::Entry, "E1", "R1")};
  auto sealed = seal_snapshot_e2e(state_, conn_, "B", 7, "DM", pieces);
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error().message, "The keychain is locked.");
}

// ---- the cover and the checks of a snapshot that comes in ----

constexpr std::string_view kCoverHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(SnapshotCoverSignature, TheSignedTextAndItsSignature) {
  const SnapshotCover cover{"B1", "D1", 42, kCoverHash};
  // The expected text is spelled out in full, since a change in the tag, the order or the bars
  // would make signatures already given fail.
  EXPECT_EQ(snapshot_signed_text(cover), "tw-snap1|B1|D1|42|" + std::string(kCoverHash));

  auto signer = Ed25519Signer::generate();
  ASSERT_TRUE(signer);
  // The maker's signature, as the snapshot maker writes it.
  auto sig = sync::sign_snapshot(*signer, cover.base, cover.device, cover.seq, cover.hash);
  // Signing is done by the maker's function and verifying by the code under test, so the two must
  // agree on the signed text.
  ASSERT_TRUE(sig);
  auto signature = base64_decode_lenient(*sig);
  ASSERT_TRUE(signature);
  const auto key = signer->public_key();
  EXPECT_TRUE(verify_snapshot_signature(cover, key, *signature));

  // Differs from kCoverHash in its first digit and keeps the length. SnapshotCover holds views, so
  // this string has to live as long as the cases that point to it.
  const std::string other_hash = "1" + std::string(kCoverHash.substr(1));
  struct Case {
    const char* what;
    SnapshotCover cover;
  };
  // Each row but the last changes one field. The last moves the device into the base: its text
  // starts "tw-snap1|B1|D1||42|", with one bar too many, so it is not the text that was signed.
  const Case changed[] = {
      {"seq", {"B1", "D1", 43, kCoverHash}},
      {"device", {"B1", "D2", 42, kCoverHash}},
      {"base", {"B2", "D1", 42, kCoverHash}},
      {"hash", {"B1", "D1", 42, other_hash}},
      {"fields shifted across the bar", {"B1|D1", "", 42, kCoverHash}},
  };
  for (const Case& c : changed) EXPECT_FALSE(verify_snapshot_signature(c.cover, key, *signature)) << c.what;

  auto other = Ed25519Signer::generate();
  ASSERT_TRUE(other);
  EXPECT_FALSE(verify_snapshot_signature(cover, other->public_key(), *signature));
  // One byte short of the 64 of a signature, and below one short of the 32 of a key: both must
  // give a plain false.
  EXPECT_FALSE(verify_snapshot_signature(cover, key, std::span(*signature).first(63)));
  EXPECT_FALSE(verify_snapshot_signature(cover, std::span(key).first(31), *signature));
}

TEST(SnapshotCoverSignature, VersionsThatAreRead) {
  struct Case {
    uint64_t v;
    bool section_read;
    bool readable;
  };
  // Version 2 is the one number for which the section makes a difference; from 3 up it does not
  // help. The largest value shows that there is no upper range that slips through.
  const Case cases[] = {{0, false, true}, {1, false, true}, {1, true, true},   {2, true, true},
                        {2, false, false}, {3, true, false}, {3, false, false}, {UINT64_MAX, true, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(snapshot_version_readable(c.v, c.section_read), c.readable) << c.v << " " << c.section_read;
  }
}

TEST(SnapshotCoverSignature, TheEndToEndMember) {
  struct Case {
    const char* text;
    std::optional<std::string> member;  // compact text of the copy
  };
  // The null row pins that a null member counts as present. In the array row the member sits one
  // level too deep and must not be found, and a string that reads "e2e" has no members at all.
  const Case cases[] = {
      {R"({"v":2,"e2e":{"keys":1,"parts":[]}})", R"({"keys":1,"parts":[]})"},
      {R"({"v":2,"e2e":null})", "null"},
      {R"({"v":1})", std::nullopt},
      {R"([{"e2e":{}}])", std::nullopt},
      {R"("e2e")", std::nullopt},
  };
  for (const Case& c : cases) {
    auto tree = json::from_text<json::Value>(c.text);
    ASSERT_TRUE(tree) << c.text;
    auto member = snapshot_e2e_member(*tree);
    // Presence is compared first, so that the expected text is read only in rows that have one.
    ASSERT_EQ(member.has_value(), c.member.has_value()) << c.text;
    if (member) {
      EXPECT_EQ(json::to_json(*member), *c.member) << c.text;
    }
  }
}

TEST(SnapshotCoverSignature, ErrorBuilders) {
  const EngineError refused = copy_from_box_refused("No.");
  EXPECT_EQ(refused.code, ErrorCode::Refused);
  EXPECT_EQ(refused.message, "No.");
  EXPECT_EQ(refused.fix, "Nothing was changed. This device tries again at its next sync, with a fresh copy.");
  // Passed without a period at its end; the message below shows the one the builder adds.
  const EngineError unreadable = copy_from_box_unreadable("missing field `seq`");
  EXPECT_EQ(unreadable.code, ErrorCode::Invalid);
  EXPECT_EQ(unreadable.message, "The copy from the box could not be read: missing field `seq`.");
  EXPECT_EQ(unreadable.fix, "This device tries again at its next sync.");
  const EngineError join_refused = snapshot_refused("No.", "Do this.");
  EXPECT_EQ(join_refused.code, ErrorCode::Refused);
  EXPECT_EQ(join_refused.fix, "Do this.");
  const EngineError join_unreadable = snapshot_unreadable("bad");
  EXPECT_EQ(join_unreadable.code, ErrorCode::Invalid);
  EXPECT_EQ(join_unreadable.message, "The snapshot could not be read: bad.");
  EXPECT_EQ(join_unreadable.fix, "Fetch it again.");
  // All four builders are checked, since these errors do not come from a command and must not look
  // as if they did.
  for (const EngineError* e : {&refused, &unreadable, &join_refused, &join_unreadable}) {
    EXPECT_FALSE(e->command_index.has_value());
    EXPECT_FALSE(e->approval.has_value());
  }
}

// A snapshot of maker DM at seq 5 with its signed cover, and the device list that holds DM.
class SnapshotIntakeCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = Ed25519Signer::generate();
    ASSERT_TRUE(made);
    signer_ = std::make_unique<Ed25519Signer>(std::move(*made));
    const auto key = signer_->public_key();
    // The key is listed in base64, the form in which the signature check decodes it.
    devices_.devices["DM"] = sync::DeviceState{false, 0, base64_encode(key), ""};
  }

  struct Signed {
    std::string text;
    std::string hash;
    std::string sig;
  };
  // Hash and signature always fit the text, while base and seq are taken from the caller and not
  // read from the text. A test can so make a cover that is rightly signed and still disagrees with
  // the body.
  Signed signed_snapshot(std::string text, std::string_view base = "B", uint64_t seq = 5) {
    Signed out;
    out.hash = sha256_hex(text);
    auto sig = sync::sign_snapshot(*signer_, base, "DM", seq, out.hash);
    EXPECT_TRUE(sig);
    out.sig = sig ? *sig : std::string();
    // Moved last, because the hash above is taken from the same string.
    out.text = std::move(text);
    return out;
  }

  // The expected base is always "B", this device's own, while the cover's base and seq can be
  // varied to disagree with it or with the body.
  Result<CheckedSnapshot> check(SnapshotWay way, const Signed& s, std::string_view cover_base = "B",
                                uint64_t cover_seq = 5) {
    return check_snapshot(way, "B", SnapshotCover{cover_base, "DM", cover_seq, s.hash}, s.text, s.sig, devices_);
  }

  std::unique_ptr<Ed25519Signer> signer_;
  sync::DeviceList devices_;
};

// A template that is left open: %V takes the version, and the closing brace is missing so that a
// section can be put in behind "tombs".
const std::string kIntakeHead = R"({"v":%V,"base":"B","seq":5,"at":9,"device":"DM","cursors":{},)"
                                R"("ops":[{"t":"del","table":"entry","key":"E1"}],"tombs":[])";
// A section as the maker writes it: a key record and one part.
std::string intake_section_member() {
  // Begins with a comma because it is put behind the last member of the head.
  return ",\"e2e\":" + write_snapshot_e2e_json(SnapshotE2e{KeysRecord{}, {"VFdFAQ=="}});
}

// Fills in the version, adds the section if asked and closes the object. Version 2 with the
// default section starts {"v":2,"base":"B" and ends with the section's brace and the object's own.
// Without with_section the last argument is ignored.
std::string intake_snapshot_text(int v, bool with_section, const std::string& section = intake_section_member()) {
  std::string text = kIntakeHead;
  text.replace(text.find("%V"), 2, std::to_string(v));
  if (with_section) text.append(section);
  text.push_back('}');
  return text;
}

TEST_F(SnapshotIntakeCheck, TheVersionRuleWithTheSection) {
  // The section above must read as a record, or the cases below test nothing.
  auto probe = json::from_text<json::Value>(intake_snapshot_text(2, true));
  // If the default section stopped reading, "v 2 with its section" would fail further down with a
  // version error that hides the cause; here the parser's own message is shown.
  ASSERT_TRUE(probe);
  auto member = snapshot_e2e_member(*probe);
  ASSERT_TRUE(member);
  auto read = parse_snapshot_e2e(*member);
  ASSERT_TRUE(read) << read.error().text();

  struct Case {
    const char* what;
    std::string text;
    bool taken;
  };
  // Three rows have version 2 without a usable section: none at all, one of the wrong shape and a
  // null. They must end the same way, because the reader's error is dropped and the version
  // decides.
  const Case cases[] = {
      {"v 0", intake_snapshot_text(0, false), true},
      {"v 1", intake_snapshot_text(1, false), true},
      {"v 2 with its section", intake_snapshot_text(2, true), true},
      {"v 2 without a section", intake_snapshot_text(2, false), false},
      {"v 2 whose section is no record", intake_snapshot_text(2, true, R"(,"e2e":{"keys":1,"parts":[]})"), false},
      {"v 2 whose section is null", intake_snapshot_text(2, true, R"(,"e2e":null)"), false},
      {"v 3 with a section", intake_snapshot_text(3, true), false},
  };
  // Both ways run through the same rows, as they may differ in their texts but not in what they
  // accept.
  for (SnapshotWay way : {SnapshotWay::CopyFromBox, SnapshotWay::Join}) {
    for (const Case& c : cases) {
      auto checked = check(way, signed_snapshot(c.text));
      ASSERT_EQ(checked.has_value(), c.taken) << c.what << (checked ? "" : ": " + checked.error().message);
      if (checked) {
        EXPECT_EQ(checked->body.seq, 5u);
        // Among the texts that are taken, a section must be handed back exactly when the text has
        // one.
        EXPECT_EQ(checked->e2e.has_value(), c.text.find("\"e2e\"") != std::string::npos) << c.what;
        continue;
      }
      // Reached by refused rows only. A broken section is reported as a newer version and not as
      // an unreadable snapshot.
      EXPECT_EQ(checked.error().code, ErrorCode::VersionMismatch) << c.what;
      EXPECT_EQ(checked.error().message, way == SnapshotWay::Join ? "The snapshot comes from a newer app."
                                                                  : "The copy from the box comes from a newer app.");
      EXPECT_EQ(checked.error().fix, "Update the app on this device.");
    }
  }
  // A section read with a v 1 body is handed back all the same; the version decides only.
  auto v1 = check(SnapshotWay::CopyFromBox, signed_snapshot(intake_snapshot_text(1, true)));
  // Version 1 is readable without a section, so the one found must neither cause a refusal nor be
  // dropped.
  ASSERT_TRUE(v1);
  ASSERT_TRUE(v1->e2e);
  EXPECT_EQ(v1->e2e->parts, std::vector<std::string>{"VFdFAQ=="});
}

TEST_F(SnapshotIntakeCheck, CoverChecksInTheirOrder) {
  // The starting point of the changed copies below: each breaks one thing and leaves alone what
  // earlier checks look at, so each stops at the check it is meant for.
  const Signed good = signed_snapshot(intake_snapshot_text(1, false));
  Signed changed_byte = good;
  // Turns the entry key E1 into E2 after the hash was taken. The text is still valid JSON of the
  // same length, so the hash alone can give it away.
  changed_byte.text[changed_byte.text.find("E1") + 1] = '2';
  Signed bad_sig = good;
  // Text and hash still fit, so the hash check passes and the signature is the first thing to
  // fail.
  bad_sig.sig = "not base64!";
  Signed other_key = good;
  {
    auto other = Ed25519Signer::generate();
    ASSERT_TRUE(other);
    // A valid signature over exactly the right cover, but by a key that is not the one listed for
    // DM.
    other_key.sig = *sync::sign_snapshot(*other, "B", "DM", 5, good.hash);
  }
  // The body says seq 5; signed and covered as seq 6, the cover and the body disagree.
  const Signed other_seq = signed_snapshot(intake_snapshot_text(1, false), "B", 6);
  // Properly hashed and signed, so it gets as far as the body reader, which misses the other
  // fields.
  const Signed unreadable = signed_snapshot(R"({"v":1,"base":"B"})");
  // Signed for base B9 and covered as B9, so its signature holds. It is refused because this
  // device expects B, with the same text as a changed snapshot.
  const Signed other_account = signed_snapshot(intake_snapshot_text(1, false), "B9");

  enum class Expect { Changed, NotSigned, NotCover, Unreadable };
  struct Case {
    const char* what;
    const Signed* s;
    std::string_view cover_base;
    uint64_t cover_seq;
    Expect expect;
  };
  const Case cases[] = {
      {"a changed byte", &changed_byte, "B", 5, Expect::Changed},
      {"another account", &other_account, "B9", 5, Expect::Changed},
      {"a signature that does not decode", &bad_sig, "B", 5, Expect::NotSigned},
      {"a signature by another key", &other_key, "B", 5, Expect::NotSigned},
      {"a cover of another seq", &other_seq, "B", 6, Expect::NotCover},
      {"a body that does not read", &unreadable, "B", 5, Expect::Unreadable},
  };
  // The cover's base and seq come from the row, so that the rows for another account and another
  // seq present the cover that was really signed.
  for (const Case& c : cases) {
    auto copy = check(SnapshotWay::CopyFromBox, *c.s, c.cover_base, c.cover_seq);
    auto join = check(SnapshotWay::Join, *c.s, c.cover_base, c.cover_seq);
    ASSERT_FALSE(copy) << c.what;
    ASSERT_FALSE(join) << c.what;
    switch (c.expect) {
      case Expect::Changed:
        EXPECT_EQ(copy.error().message, "The copy from the box was changed on the way, or is of another account.");
        EXPECT_EQ(join.error().message, "The snapshot was changed on the way, or is of another account.");
        EXPECT_EQ(join.error().fix, "Fetch it again.");
        break;
      case Expect::NotSigned:
        EXPECT_EQ(copy.error().message, "The copy from the box is not signed by a device of this account.");
        EXPECT_EQ(join.error().message, "The snapshot is not signed by a device of this account.");
        EXPECT_EQ(join.error().fix, "Nothing was changed. Make a new snapshot on a device you trust.");
        break;
      case Expect::NotCover:
        EXPECT_EQ(copy.error().message, "The copy from the box does not say what its cover says.");
        EXPECT_EQ(join.error().message, "The snapshot does not say what its cover says.");
        EXPECT_EQ(join.error().fix, "Fetch it again.");
        break;
      case Expect::Unreadable:
        EXPECT_EQ(copy.error().code, ErrorCode::Invalid);
        EXPECT_TRUE(copy.error().message.starts_with("The copy from the box could not be read: ")) << copy.error().message;
        EXPECT_TRUE(copy.error().message.ends_with(".")) << copy.error().message;
        // Guards against a double period, should the reader's error ever bring its own.
        EXPECT_FALSE(copy.error().message.ends_with("..")) << copy.error().message;
        EXPECT_TRUE(join.error().message.starts_with("The snapshot could not be read: ")) << join.error().message;
        break;
    }
    // The three kinds of refusal share one code and one fix when the copy comes from the box; an
    // unreadable body has its own and is left out.
    if (c.expect != Expect::Unreadable) {
      EXPECT_EQ(copy.error().code, ErrorCode::Refused) << c.what;
      EXPECT_EQ(copy.error().fix, "Nothing was changed. This device tries again at its next sync, with a fresh copy.");
    }
  }
}

TEST_F(SnapshotIntakeCheck, OnlyAnActiveListedDeviceSigns) {
  const Signed good = signed_snapshot(intake_snapshot_text(1, false));
  // Shows that the snapshot is taken with the unchanged list, so the refusals below can only come
  // from the lists.
  ASSERT_TRUE(check(SnapshotWay::CopyFromBox, good));

  sync::DeviceList removed = devices_;
  removed.devices["DM"].removed = true;
  sync::DeviceList unlisted;
  // The right key, listed under another device. The signature would verify with it, but the lookup
  // goes by the cover's maker DM and finds nothing.
  unlisted.devices["DX"] = devices_.devices["DM"];
  sync::DeviceList bad_key = devices_;
  // Not base64, so the listed key cannot be decoded and the check ends before any verifying.
  bad_key.devices["DM"].key = "%%";
  for (const sync::DeviceList* list : {&removed, &unlisted, &bad_key}) {
    auto checked = check_snapshot(SnapshotWay::CopyFromBox, "B", SnapshotCover{"B", "DM", 5, good.hash}, good.text,
                                  good.sig, *list);
    ASSERT_FALSE(checked);
    // All three lists give the same message, so the error does not tell whether the maker is
    // removed, unknown or listed with a broken key.
    EXPECT_EQ(checked.error().message, "The copy from the box is not signed by a device of this account.");
  }
}

}  // namespace
}  // namespace tw::core
