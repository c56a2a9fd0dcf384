// The key ring: sealing and opening with the root key, generations of unit keys, a new root key,
// merging another device's keys, and the checks of file keys.
#include "core/tarnwick-core/e2e/key_ring.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"

namespace tw::core {
namespace {

using Bytes = std::vector<uint8_t>;

// If the random source fails, the expectation records it and an all-zero root key is returned, so
// the caller can go on without reading an empty result.
RootKey ring_test_root() {
  auto root = make_root_key();
  EXPECT_TRUE(root) << root.error().text();
  return root ? *root : RootKey{};
}

// The expected texts below count from these defaults: one change to the ring gives revision 10,
// and a new root key gives epoch 5. Only the id of the root key goes into the ring.
KeyRing ring_for(const RootKey& root, uint32_t epoch = 4, uint64_t revision = 9) {
  KeyRing ring;
  ring.root_key_id = root.id;
  ring.epoch = epoch;
  ring.revision = revision;
  return ring;
}

// Every byte of the id is `id_byte`, so ids compare as their bytes do and one byte identifies a
// key. The key is filled with another value derived from it: id byte 1 gives key bytes 0x5b.
UnitKey ring_test_unit(UnitKind kind, std::string unit, uint32_t generation, bool retired, uint8_t id_byte) {
  UnitKey u;
  u.kind = kind;
  u.name = std::move(unit);
  u.generation = generation;
  u.retired = retired;
  u.key_id.fill(id_byte);
  u.key.fill(static_cast<uint8_t>(id_byte ^ 0x5a));
  return u;
}

// Puts the units in directly, without add_unit_key, so the revision stays at 9 and a test can
// build rings that add_unit_key would refuse, such as two current keys of one unit.
KeyRing ring_with(const RootKey& root, std::vector<UnitKey> units) {
  KeyRing ring = ring_for(root);
  ring.units = std::move(units);
  return ring;
}

std::string ring_open_outcome(const std::expected<KeyRing, E2eError>& opened) {
  return opened ? "opens" : opened.error().text();
}

// The ring sealed with one root key, changed as the test says, then opened with another (or the same).
std::string open_after(const KeyRing& ring, const RootKey& sealer, const RootKey& opener,
                       const std::function<void(SealedKeyRing&)>& change = {}) {
  // seal_key_ring does not look for repeated ids or second current keys, so an invalid ring gets
  // through sealing and the outcome comes from open_key_ring.
  auto sealed = seal_key_ring(ring, sealer);
  if (!sealed) return sealed.error().text();
  // Calling an empty std::function throws, so the default of no change has to be skipped.
  if (change) change(*sealed);
  return ring_open_outcome(open_key_ring(*sealed, opener));
}

// The sealed ring again with its digest sealed over the units as they now stand, so that a test
// reaches the checks that come after the digest.
SealedKeyRing reseal_digest(SealedKeyRing sealed, const RootKey& root) {
  // Must use the same associated data as seal_key_ring. Otherwise the ring seal itself would fail
  // and the later checks would not be reached.
  auto seal = seal_blob(root.key, root.id, key_ring_digest(sealed.units),
                        key_ring_seal_aad(sealed.epoch, sealed.revision, sealed.root_key_id));
  EXPECT_TRUE(seal);
  if (seal) sealed.seal = *seal;
  return sealed;
}

// Each case does its work in a closure and reduces the outcome to one string, so results and error
// texts are compared the same way. The closures build or copy the rings they change, so the cases
// do not depend on their order.
TEST(KeyRing, EdgeCases) {
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  };
  // The closures capture this and `two_units` by reference; both are declared before the table and
  // outlive it.
  const RootKey root = ring_test_root();
  const KeyRing two_units =
      ring_with(root, {ring_test_unit(UnitKind::Entry, "a", 1, false, 1), ring_test_unit(UnitKind::Entry, "b", 1, false, 2)});
  const std::vector<Case> cases = {
      {"an empty ring seals and opens with its epoch and revision",
       [&] {
         // With no units there is still a digest, taken over an empty list, and the ring seal is
         // made and checked as usual.
         auto sealed = seal_key_ring(ring_for(root), root);
         if (!sealed) return sealed.error().text();
         auto opened = open_key_ring(*sealed, root);
         if (!opened) return opened.error().text();
         return std::to_string(opened->units.size()) + " units, epoch " + std::to_string(opened->epoch) +
                ", revision " + std::to_string(opened->revision);
       },
       "0 units, epoch 4, revision 9"},
      {"a root key of another id, before any decryption",
       [&] {
         // Only the id differs and the key bytes are the right ones, so the refusal can come from
         // nothing but the id comparison.
         RootKey other = root;
         other.id.fill(0xee);
         // Not even a seal any more: the id check comes first.
         return open_after(ring_for(root), root, other, [](SealedKeyRing& s) { s.seal.assign(3, 0); });
       },
       "This was sealed with another key (eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee), not with " + key_id_hex(root.id) + "."},
      {"the right id with other key bytes",
       [&] {
         RootKey other = root;
         // One flipped bit is enough. The id still matches, so the ring gets past the AnotherKey
         // check and fails when its seal is opened.
         other.key[0] ^= 1;
         return open_after(ring_for(root), root, other);
       },
       "This does not open: the key is wrong or the data was changed."},
      {"a ring of version 2", [&] { return open_after(ring_for(root), root, root, [](SealedKeyRing& s) { s.v = 2; }); },
       "This was sealed in format version 2, which this version of Tarnwick does not know. Update the app."},
      {"one key id twice, one of them retired",
       [&] {
         // The units have different names and one is retired, so the rule of one current key is
         // kept and only the repeated id is wrong.
         return open_after(ring_with(root, {ring_test_unit(UnitKind::Entry, "e1", 1, true, 7),
                                            ring_test_unit(UnitKind::Entry, "e2", 1, false, 7)}),
                           root, root);
       },
       "The key ring is not valid: a key id is listed twice."},
      {"two current keys of one unit",
       [&] {
         // Ids and generations differ here, so the check for repeated ids passes and the second
         // current key is what stops the ring.
         return open_after(ring_with(root, {ring_test_unit(UnitKind::Chat, "c", 1, false, 1),
                                            ring_test_unit(UnitKind::Chat, "c", 2, false, 2)}),
                           root, root);
       },
       "The key ring is not valid: a unit has two current keys."},
      {"a retired and a current key of one unit, and one unit id under two kinds",
       [&] {
         // Three keys share the name "c", but the retired one does not count as current and the
         // entry is a different unit from the chat.
         return open_after(
             ring_with(root, {ring_test_unit(UnitKind::Chat, "c", 1, true, 1), ring_test_unit(UnitKind::Chat, "c", 2, false, 2),
                              ring_test_unit(UnitKind::Entry, "c", 1, false, 3)}),
             root, root);
       },
       "opens"},
      {"units reordered after sealing",
       [&] { return open_after(two_units, root, root, [](SealedKeyRing& s) { std::swap(s.units[0], s.units[1]); }); },
       "This does not open: the key is wrong or the data was changed."},
      {"a wrapped key moved to another unit under a digest made for it",
       [&] {
         return open_after(two_units, root, root, [&](SealedKeyRing& s) {
           // Both units are entries of generation 1, so their wrapped keys are bound to different
           // places only by key id and name.
           std::swap(s.units[0].wrapped, s.units[1].wrapped);
           // Without a new digest the ring would already fail at the digest comparison, with the
           // same error text, and the binding of each wrapped key would go untested.
           s = reseal_digest(s, root);
         });
       },
       "This does not open: the key is wrong or the data was changed."},
      {"a wrapped key of 31 bytes",
       [&] {
         return open_after(two_units, root, root, [&](SealedKeyRing& s) {
           const SealedUnit& u = s.units[0];
           // Sealed with the right key and the right associated data, so it opens without error
           // and only the length check can refuse it.
           auto short_key = seal_blob(root.key, root.id, Bytes(31, 1),
                                      unit_key_seal_aad(s.epoch, s.revision, u.kind, u.generation, u.key_id, u.unit));
           // ASSERT_TRUE returns from the enclosing function without a value, which works here
           // because this closure returns void. It ends only the closure; open_after still goes on
           // to open the ring.
           ASSERT_TRUE(short_key);
           s.units[0].wrapped = *short_key;
           s = reseal_digest(s, root);
         });
       },
       "This is not sealed Tarnwick data: a unit key is 32 bytes."},
      {"adding to a unit whose keys are all retired",
       [&] {
         // The collection "e" of generation 9 must not count towards the entry "e": the highest
         // there is 5, so the new key gets 6.
         KeyRing ring = ring_with(root, {ring_test_unit(UnitKind::Entry, "e", 1, true, 1), ring_test_unit(UnitKind::Entry, "e", 5, true, 2),
                       ring_test_unit(UnitKind::Collection, "e", 9, false, 3)});
         auto added = add_unit_key(ring, UnitKind::Entry, "e");
         if (!added) return added.error().text();
         return "generation " + std::to_string(added->generation) + ", revision " + std::to_string(ring.revision);
       },
       "generation 6, revision 10"},
      {"adding to a unit with a current key changes nothing",
       [&] {
         KeyRing ring = ring_with(root, {ring_test_unit(UnitKind::Entry, "e1", 1, false, 1)});
         auto added = add_unit_key(ring, UnitKind::Entry, "e1");
         // The count of 1 and the revision of 9 show that the refused call left the ring as it
         // was.
         return (added ? std::string("added") : added.error().text()) + " " + std::to_string(ring.units.size()) + " " +
                std::to_string(ring.revision);
       },
       "The key ring already has a key for entry e1. 1 9"},
      {"renewing or retiring a unit without a current key",
       [&] {
         // One call meets a unit that has only a retired key, the other a unit that is not in the
         // ring at all. Both give NoKeyFor, and the revision stays at 9.
         KeyRing ring = ring_with(root, {ring_test_unit(UnitKind::Chat, "c1", 1, true, 1)});
         auto renewed = renew_unit_key(ring, UnitKind::Chat, "c1");
         auto retired = retire_unit_key(ring, UnitKind::Collection, "x");
         return (renewed ? "renewed" : renewed.error().text()) + " / " + (retired ? "retired" : retired.error().text()) +
                " / " + std::to_string(ring.revision);
       },
       "The key ring has no key for chat c1. / The key ring has no key for collection x. / 9"},
      {"renewing generation 3: 4 is current, 3 retired and still opens",
       [&] {
         KeyRing ring = ring_with(root, {ring_test_unit(UnitKind::Entry, "e", 3, false, 1)});
         const Bytes plain = {'h', 'i'};
         const Bytes aad = {'a'};
         // Sealed before the renewal, so the blob carries the id of generation 3 and can later be
         // opened only through the retired key.
         auto old_seal = seal_with_random_nonce(ring, UnitKind::Entry, "e", plain, aad);
         if (!old_seal) return old_seal.error().text();
         auto renewed = renew_unit_key(ring, UnitKind::Entry, "e");
         if (!renewed) return renewed.error().text();
         auto current = current_unit_key(ring, UnitKind::Entry, "e");
         auto opened = open_with_ring(ring, *old_seal, aad);
         auto new_seal = seal_with_random_nonce(ring, UnitKind::Entry, "e", plain, aad);
         // Comparing an expected with a plain value is false when it holds an error, so an
         // unreadable header counts as "no" here.
         const bool new_seal_uses_4 = new_seal && sealed_blob_key_id(*new_seal) == renewed->key_id;
         // Generation 0 in the text stands for no current key at all; the generations in this case
         // start at 3.
         return "generation " + std::to_string(current ? current->generation : 0) + ", 3 retired " +
                (ring.units[0].retired ? "yes" : "no") + ", revision " + std::to_string(ring.revision) + ", opens " +
                (opened && *opened == plain ? "yes" : "no") + ", seals with 4 " + (new_seal_uses_4 ? "yes" : "no");
       },
       "generation 4, 3 retired yes, revision 10, opens yes, seals with 4 yes"},
      {"after a new root key the old one no longer seals; the new ring moves on",
       [&] {
         KeyRing ring = ring_with(root, {ring_test_unit(UnitKind::Entry, "e", 1, false, 1)});
         auto fresh = new_root_key(ring);
         if (!fresh) return fresh.error().text();
         // The ring already names the new root key, so sealing with the old one is refused before
         // any unit is wrapped.
         auto with_old = seal_key_ring(ring, root);
         auto with_new = seal_key_ring(ring, *fresh);
         if (!with_new) return with_new.error().text();
         auto reopened = open_key_ring(*with_new, *fresh);
         // The order of the arguments matters: first the id the ring expects, then the id of the
         // key that was offered.
         const bool another = !with_old && with_old.error() == E2eError::another_key(fresh->id, root.id);
         return std::string(another ? "old: AnotherKey" : "old: sealed") + ", id new " +
                (with_new->root_key_id == fresh->id && fresh->id != root.id ? "yes" : "no") + ", epoch " +
                std::to_string(with_new->epoch) + ", revision " + std::to_string(with_new->revision) + ", " +
                ring_open_outcome(reopened);
       },
       "old: AnotherKey, id new yes, epoch 5, revision 10, opens"},
      {"a seal made with a key the ring lacks",
       [&] {
         KeyRing ring = ring_with(root, {ring_test_unit(UnitKind::Entry, "e", 1, false, 1)});
         KeyId stranger{};
         stranger.fill(0xab);
         // The key bytes used here do not matter. No key in the ring has the id ab…, so the lookup
         // fails before anything is decrypted.
         auto seal = seal_blob(root.key, stranger, Bytes{1}, {});
         if (!seal) return seal.error().text();
         auto opened = open_with_ring(ring, *seal, {});
         // The other way to get NoKeyFor: sealing looks a unit up by name and so reports "entry
         // other", while opening reports a key id.
         auto no_unit = seal_with_random_nonce(ring, UnitKind::Entry, "other", Bytes{1}, {});
         return (opened ? std::string("opened") : opened.error().text()) + " / " +
                (no_unit ? std::string("sealed") : no_unit.error().text());
       },
       "The key ring has no key for key abababababababababababababababab. / The key ring has no key for entry other."},
      {"a unit's data under the wrong associated data",
       [&] {
         KeyRing ring = ring_with(root, {ring_test_unit(UnitKind::Entry, "e", 1, false, 1)});
         auto seal = seal_with_random_nonce(ring, UnitKind::Entry, "e", Bytes{1}, Bytes{'a'});
         if (!seal) return seal.error().text();
         // The key is found by its id, so the failure comes from the associated data alone, 'b' in
         // place of 'a'.
         auto opened = open_with_ring(ring, *seal, Bytes{'b'});
         return opened ? std::string("opened") : opened.error().text();
       },
       "This does not open: the key is wrong or the data was changed."},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the name tells which case it was.
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;
}

TEST(KeyRing, SealingTwiceWrapsAfreshAndOpensToTheSameKeys) {
  const RootKey root = ring_test_root();
  KeyRing ring = ring_for(root);
  ASSERT_TRUE(add_unit_key(ring, UnitKind::Collection, "c1"));
  ASSERT_TRUE(add_unit_key(ring, UnitKind::Entry, "e1"));
  ASSERT_TRUE(renew_unit_key(ring, UnitKind::Entry, "e1"));
  ASSERT_TRUE(retire_unit_key(ring, UnitKind::Collection, "c1"));
  // Starting at 9, the two additions, the renewal and the retirement add one each, which makes 13.
  EXPECT_EQ(ring.revision, 13u);

  auto first = seal_key_ring(ring, root);
  auto second = seal_key_ring(ring, root);
  ASSERT_TRUE(first && second);
  // Key, associated data and root key are the same in both runs, so only the nonce can make the
  // wrapped bytes differ.
  EXPECT_NE(first->units[0].wrapped, second->units[0].wrapped) << "fresh nonces every time";
  // The wrapped form is 60 bytes longer than the 32-byte key, so a change to the size of the
  // blob's layout shows up here.
  EXPECT_EQ(first->units[0].wrapped.size(), 92u);
  // The ring now holds a retired c1, a retired generation 1 of e1 and its current generation 2, so
  // the round trip covers both states.
  auto opened = open_key_ring(*second, root);
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(opened->units, ring.units) << "keys, ids, generations and retired flags in ring order";
  EXPECT_EQ(opened->root_key_id, root.id);
}

TEST(KeyRing, MergeKeepsOneCurrentKeyPerUnit) {
  struct Case {
    const char* name;
    std::vector<UnitKey> ours;
    std::vector<UnitKey> theirs;
    std::vector<uint8_t> current_ids;  // the first key-id byte of each current key after merging, ring order
    std::vector<std::string> changed;  // units whose current key is new
  };
  const std::vector<Case> cases = {
      {"equal generations: the greater key id wins, and the unit is reported",
       {ring_test_unit(UnitKind::Entry, "e", 2, false, 0x10)},
       {ring_test_unit(UnitKind::Entry, "e", 2, false, 0x20)},
       {0x20},
       {"e"}},
      {"equal generations: our greater key id stays, nothing reported",
       {ring_test_unit(UnitKind::Entry, "e", 2, false, 0x20)},
       {ring_test_unit(UnitKind::Entry, "e", 2, false, 0x10)},
       {0x20},
       {}},
      {"the higher generation wins over a greater key id",
       {ring_test_unit(UnitKind::Entry, "e", 2, false, 0xf0)},
       {ring_test_unit(UnitKind::Entry, "e", 3, false, 0x01)},
       {0x01},
       {"e"}},
      {"a key retired on either side is retired",
       {ring_test_unit(UnitKind::Chat, "c", 1, false, 0x05), ring_test_unit(UnitKind::Chat, "d", 1, true, 0x06)},
       {ring_test_unit(UnitKind::Chat, "c", 1, true, 0x05), ring_test_unit(UnitKind::Chat, "d", 1, false, 0x06)},
       {},
       {}},
      {"a new unit is appended and reported; one of the same id elsewhere is not",
       {ring_test_unit(UnitKind::Collection, "x", 1, false, 0x01)},
       {ring_test_unit(UnitKind::Entry, "x", 1, false, 0x02), ring_test_unit(UnitKind::Collection, "x", 1, false, 0x01)},
       {0x01, 0x02},
       {"x"}},
  };
  for (const Case& c : cases) {
    // No root key or epoch is set, since merge_units uses neither; it works on the units alone.
    KeyRing ring;
    ring.revision = 7;
    ring.units = c.ours;
    const std::vector<UnitRef> changed = merge_units(ring, c.theirs);
    std::vector<uint8_t> current_ids;
    for (const UnitKey& u : ring.units) {
      // ring_test_unit fills the whole id with one byte, so the first byte is enough to name the
      // key.
      if (!u.retired) current_ids.push_back(u.key_id[0]);
    }
    std::vector<std::string> changed_units;
    // The kind is dropped, so in the last case "x" stands for the new entry and not for the
    // collection of the same name.
    for (const UnitRef& r : changed) changed_units.push_back(r.unit);
    EXPECT_EQ(current_ids, c.current_ids) << c.name;
    EXPECT_EQ(changed_units, c.changed) << c.name;
    // merge_units leaves the revision to its caller, so it stays at 7 even where keys were added
    // or retired.
    EXPECT_EQ(ring.revision, 7u) << c.name;
  }
}

TEST(KeyRing, SameUnitsIgnoresOrderAndKeyBytes) {
  const UnitKey a = ring_test_unit(UnitKind::Entry, "e", 1, false, 1);
  const UnitKey b = ring_test_unit(UnitKind::Chat, "c", 2, true, 2);
  UnitKey a_other_bytes = a;
  // Differs from `a` in nothing but the key bytes, just as `b_live` below differs from `b` only in
  // the retired flag.
  a_other_bytes.key.fill(0);
  UnitKey b_live = b;
  b_live.retired = false;
  // Covers both promises at once: the order is reversed and one key has other bytes, yet the lists
  // count as the same.
  EXPECT_TRUE(same_units(std::vector{a, b}, std::vector{b, a_other_bytes}));
  EXPECT_FALSE(same_units(std::vector{a, b}, std::vector{a, b_live}));
  EXPECT_FALSE(same_units(std::vector{a, b}, std::vector{a}));
  EXPECT_TRUE(same_units({}, {}));
}

TEST(FileKey, ChecksTheChunkSizeBeforeTheKey) {
  const std::array<uint8_t, 16> prefix{};
  struct Case {
    size_t key_size;
    uint8_t exponent;
    std::string result;
  };
  // The first row breaks both rules, and its text shows that the chunk size is checked first.
  // Exponents 11 and 25 lie just outside the range, while 12 and 24 are its ends, chunks of 4096
  // and 16777216 bytes.
  const Case cases[] = {
      {31, 11, "This is not sealed Tarnwick data: the chunk size is out of range."},
      {32, 25, "This is not sealed Tarnwick data: the chunk size is out of range."},
      {33, 12, "This is not sealed Tarnwick data: a file key is 32 bytes."},
      {32, 12, "ok"},
      {32, 24, "ok"},
  };
  for (const Case& c : cases) {
    auto key = FileKey::make(Bytes(c.key_size, 0x42), prefix, c.exponent, "att-1");
    // The exponent is widened to int because a uint8_t would be printed as a character.
    EXPECT_EQ(key ? "ok" : key.error().text(), c.result) << c.key_size << " bytes, exponent " << int{c.exponent};
    // The accessors may be read only when make succeeded, as a failed result holds no FileKey.
    if (key) {
      EXPECT_EQ(key->file_id(), "att-1");
      EXPECT_EQ(key->key()[31], 0x42);
      EXPECT_EQ(key->chunk_exponent(), c.exponent);
    }
  }
}

// The key bytes of a value, read back from its storage once it is destroyed.
template <class T, class Fill>
Bytes key_bytes_left_behind(Fill fill) {
  // The storage belongs to this function and not to the value, so it is still there to be read
  // after the destructor has run. alignas makes it fit for placement new.
  alignas(T) unsigned char storage[sizeof(T)];
  T* value = new (storage) T();
  std::span<uint8_t> key = fill(*value);
  // The position is worked out while the value is alive, so that afterwards the bytes can be read
  // from the storage without going through the destroyed object.
  const auto offset = static_cast<size_t>(key.data() - reinterpret_cast<uint8_t*>(storage));
  const size_t size = key.size();
  // An object made with placement new is not destroyed by itself, so the destructor has to be
  // called by hand.
  value->~T();
  return Bytes(storage + offset, storage + offset + size);
}

TEST(KeyRing, KeyBytesAreWipedWhenAValueGoes) {
  // The closures below fill the key with 0x77 before the value is destroyed, so zeros found
  // afterwards must come from the destructor and not from the initial state.
  const Bytes zeros(32, 0);
  EXPECT_EQ(key_bytes_left_behind<UnitKey>([](UnitKey& u) {
              u.key.fill(0x77);
              return std::span<uint8_t>(u.key);
            }),
            zeros);
  EXPECT_EQ(key_bytes_left_behind<RootKey>([](RootKey& r) {
              r.key.fill(0x77);
              return std::span<uint8_t>(r.key);
            }),
            zeros);
}

}  // namespace
}  // namespace tw::core
