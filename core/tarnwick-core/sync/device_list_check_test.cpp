/*
 * Checks the device-list rules on real Ed25519 keys without a database. Most tests start from one
 * small list that is itself built through next_device_list_entry and verify_device_list, so a
 * break in either shows up there first. The refusal tables then bend one thing about an otherwise
 * acceptable entry and seal it again where an earlier check would hide the rule under test. The
 * remaining tests pin the exact hashed texts, the comparison at a position, the lookup of a key's
 * time and the clock conversion.
 */
#include "core/tarnwick-core/sync/device_list_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/sync/signer.h"

namespace tw::core::sync {
namespace {

// One base for nearly all tests; it goes into the genesis and into the entry hashes, so making and
// checking must use the same one.
constexpr std::string_view kCheckBase = "base-check";

// Keys are new on each call, so expectations are computed from the signer and never written out.
Ed25519Signer devcheck_new_signer() { return Ed25519Signer::generate().value(); }

std::string devcheck_key_text(const DeviceSigner& signer) { return base64_encode(signer.public_key()); }

// A signer whose every signature fails, to show the signer's error comes back unchanged.
class DevListFailingSigner final : public DeviceSigner {
 public:
  // The key is not looked at: making an entry calls only sign.
  Ed25519PublicKey public_key() const override { return {}; }
  Result<Ed25519Signature> sign(std::span<const uint8_t>) const override {
    return fail(EngineError::make(ErrorCode::Internal, "the signer is gone", "fix it"));
  }
};

// A list of three devices: A the root, B and C added by A, then C removed by B up to line 4.
struct ThreeDeviceList {
  Ed25519Signer a = devcheck_new_signer();
  Ed25519Signer b = devcheck_new_signer();
  Ed25519Signer c = devcheck_new_signer();
  Ed25519Signer d = devcheck_new_signer();  // never on the list
  DeviceList list;

  // The entry is made against the list as it stands now, so i and prev follow whatever has been
  // taken before.
  DeviceEntry next(const DeviceSigner& signer, DeviceOp op, std::string device, std::optional<std::string> key,
                   std::optional<std::pair<uint64_t, std::string>> upto, std::string by, int64_t at = 1000) {
    return next_device_list_entry(list, kCheckBase, signer, op, device, std::move(key), std::move(upto), by, at)
        .value();
  }
  // Returns void because ASSERT macros need that. No anchor is given, so the root is accepted on
  // its own signature.
  void take(const DeviceEntry& entry) {
    auto taken = verify_device_list(list, kCheckBase, std::nullopt, entry);
    ASSERT_TRUE(taken.has_value()) << device_list_fault_name(taken.error());
    ASSERT_TRUE(*taken);
  }
  // Order matters: B can sign the removal of C only because B was added before. The times 10 to 40
  // tell the entries apart in the lookup of a key's time.
  ThreeDeviceList() {
    take(next(a, DeviceOp::Add, "A", devcheck_key_text(a), std::nullopt, "A", 10));
    take(next(a, DeviceOp::Add, "B", devcheck_key_text(b), std::nullopt, "A", 20));
    take(next(a, DeviceOp::Add, "C", devcheck_key_text(c), std::nullopt, "A", 30));
    take(next(b, DeviceOp::Remove, "C", std::nullopt, std::pair<uint64_t, std::string>(4, std::string(64, 'c')),
              "B", 40));
  }
};

TEST(DeviceListCheck, AcceptedEntriesGrowTheListAndItsDevices) {
  ThreeDeviceList held;
  ASSERT_EQ(held.list.entries.size(), 4u);
  EXPECT_EQ(held.list.entries[0].prev, device_list_genesis(kCheckBase));
  // Starts at the second entry, since the root has no entry before it and was compared with the
  // genesis above.
  for (size_t k = 1; k < held.list.entries.size(); ++k) {
    EXPECT_EQ(held.list.entries[k].i, k + 1);
    EXPECT_EQ(held.list.entries[k].prev, held.list.entries[k - 1].hash);
  }
  EXPECT_EQ(held.list.devices.at("A"), (DeviceState{false, 0, devcheck_key_text(held.a), ""}));
  // The removed device stays in the map with its key, now with the last line that counts, 4, and
  // that line's hash.
  EXPECT_EQ(held.list.devices.at("C"), (DeviceState{true, 4, devcheck_key_text(held.c), std::string(64, 'c')}));
  EXPECT_TRUE(is_list_member(held.list.devices, "B"));
  EXPECT_FALSE(is_list_member(held.list.devices, "C")) << "removed";
  EXPECT_FALSE(is_list_member(held.list.devices, "D")) << "never listed";
}

TEST(DeviceListCheck, EachRuleRefusesInItsOrderAndLeavesTheListAsItWas) {
  using F = DeviceListFault;
  using Upto = std::pair<uint64_t, std::string>;
  // make receives a new list for its case and returns the entry to try; want is true for an entry
  // taken, false for one already held, or the fault.
  struct Case {
    const char* name;
    std::function<DeviceEntry(ThreeDeviceList&)> make;
    std::expected<bool, DeviceListFault> want;
  };
  const std::string h64(64, 'e');
  const Case cases[] = {
      {"i 0", [](ThreeDeviceList& t) {
         DeviceEntry e = t.list.entries[0];
         // The hash no longer fits the changed i either, but position is judged first, so the
         // answer is badEntry and not badHash.
         e.i = 0;
         return e;
       }, std::unexpected(F::BadEntry)},
      {"the last entry again", [](ThreeDeviceList& t) { return t.list.entries.back(); }, false},
      {"a held i with another signature", [](ThreeDeviceList& t) {
         DeviceEntry e = t.list.entries[1];
         e.at += 1;
         // Sealed again, the entry is sound in itself; it is refused because position 2 already
         // holds another one.
         EXPECT_TRUE(seal_device_list_entry(kCheckBase, t.a, e));
         return e;
       }, std::unexpected(F::DeviceListFork)},
      {"a held i with the same hash and another sig", [](ThreeDeviceList& t) {
         DeviceEntry e = t.list.entries[1];
         // The hash still equals the held one, so only the comparison of signatures can tell this
         // entry from a repeat.
         e.sig = t.list.entries[2].sig;
         return e;
       }, std::unexpected(F::DeviceListFork)},
      {"one past the next i", [](ThreeDeviceList& t) {
         DeviceEntry e = t.next(t.a, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "A");
         // With 4 entries held, i goes from 5 to 6. Sealing again keeps the hash right, which
         // leaves the gap as the one fault.
         e.i += 1;
         EXPECT_TRUE(seal_device_list_entry(kCheckBase, t.a, e));
         return e;
       }, std::unexpected(F::DeviceListGap)},
      {"another prev", [](ThreeDeviceList& t) {
         DeviceEntry e = t.next(t.a, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "A");
         // The position is right and the hash is renewed, so the broken chain alone decides.
         e.prev = t.list.entries[0].hash;
         EXPECT_TRUE(seal_device_list_entry(kCheckBase, t.a, e));
         return e;
       }, std::unexpected(F::DeviceListFork)},
      {"a field changed after sealing", [](ThreeDeviceList& t) {
         DeviceEntry e = t.next(t.a, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "A");
         // Not sealed again on purpose: position and chain still hold, and the recomputed hash no
         // longer matches.
         e.at += 1;
         return e;
       }, std::unexpected(F::BadHash)},
      {"signed by a device never listed", [](ThreeDeviceList& t) {
         // Signing one's own add is allowed to the root alone; at position 5 the signer must
         // already be in the map.
         return t.next(t.d, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "D");
       }, std::unexpected(F::UntrustedSigner)},
      {"signed by a removed device", [](ThreeDeviceList& t) {
         // C signs with its listed key, so the removal is the one reason for the refusal.
         return t.next(t.c, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "C");
       }, std::unexpected(F::UntrustedSigner)},
      {"signed with another key than the signer's listed one", [](ThreeDeviceList& t) {
         // The entry names B as its signer but carries a signature made with D's key, so the
         // lookup succeeds and the verification fails.
         return t.next(t.d, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "B");
       }, std::unexpected(F::BadSignature)},
      {"a signature that is not base64", [](ThreeDeviceList& t) {
         DeviceEntry e = t.next(t.a, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "A");
         // The signature is not part of the hash, so replacing it leaves the earlier checks
         // satisfied.
         e.sig = "not*base64";
         return e;
       }, std::unexpected(F::BadSignature)},
      {"an add of a listed device", [](ThreeDeviceList& t) {
         // B is offered with a new key. The device id decides, so a listed device cannot change
         // its key through a second add.
         return t.next(t.a, DeviceOp::Add, "B", devcheck_key_text(t.d), std::nullopt, "A");
       }, std::unexpected(F::BadEntry)},
      {"an add of a removed device", [](ThreeDeviceList& t) {
         // Even C's original key does not bring it back, because a removed device stays in the
         // map.
         return t.next(t.a, DeviceOp::Add, "C", devcheck_key_text(t.c), std::nullopt, "A");
       }, std::unexpected(F::BadEntry)},
      {"an add without a key", [](ThreeDeviceList& t) {
         return t.next(t.a, DeviceOp::Add, "D", std::nullopt, std::nullopt, "A");
       }, std::unexpected(F::BadEntry)},
      {"an add with upto", [h64](ThreeDeviceList& t) {
         // The hash has the right length, so it is the presence of the pair in an add that is
         // refused.
         return t.next(t.a, DeviceOp::Add, "D", devcheck_key_text(t.d), Upto(0, h64), "A");
       }, std::unexpected(F::BadEntry)},
      {"an add of a 31-byte key", [](ThreeDeviceList& t) {
         const auto key = t.d.public_key();
         // One byte short of a 32-byte key, yet still good base64, so it passes decoding and is
         // stopped by the point check.
         return t.next(t.a, DeviceOp::Add, "D", base64_encode(std::span(key).first(31)), std::nullopt, "A");
       }, std::unexpected(F::BadEntry)},
      {"an add of a small-order key", [](ThreeDeviceList& t) {
         std::array<uint8_t, 32> identity{};
         // A first byte of 1 followed by zeros is the encoding of the curve's identity point. It
         // has the right length, so length alone would let it through.
         identity[0] = 1;
         return t.next(t.a, DeviceOp::Add, "D", base64_encode(identity), std::nullopt, "A");
       }, std::unexpected(F::BadEntry)},
      {"a remove with a 63-character uptoHash", [](ThreeDeviceList& t) {
         // This case and the next sit one character on either side of the required 64.
         return t.next(t.a, DeviceOp::Remove, "B", std::nullopt, Upto(1, std::string(63, 'e')), "A");
       }, std::unexpected(F::BadEntry)},
      {"a remove with a 65-character uptoHash", [](ThreeDeviceList& t) {
         return t.next(t.a, DeviceOp::Remove, "B", std::nullopt, Upto(1, std::string(65, 'e')), "A");
       }, std::unexpected(F::BadEntry)},
      {"a remove without upto", [](ThreeDeviceList& t) {
         return t.next(t.a, DeviceOp::Remove, "B", std::nullopt, std::nullopt, "A");
       }, std::unexpected(F::BadEntry)},
      {"a remove with a key", [h64](ThreeDeviceList& t) {
         return t.next(t.a, DeviceOp::Remove, "B", devcheck_key_text(t.b), Upto(1, h64), "A");
       }, std::unexpected(F::BadEntry)},
      {"a remove of a device never listed", [h64](ThreeDeviceList& t) {
         // D is not in the map at all, while the next case names C, which is there but already
         // removed. Both fail the membership test.
         return t.next(t.a, DeviceOp::Remove, "D", std::nullopt, Upto(1, h64), "A");
       }, std::unexpected(F::BadEntry)},
      {"a second remove", [h64](ThreeDeviceList& t) {
         return t.next(t.a, DeviceOp::Remove, "C", std::nullopt, Upto(1, h64), "A");
       }, std::unexpected(F::BadEntry)},
      {"a sound add", [](ThreeDeviceList& t) {
         // Signed by B and not by the root: a member added later may add devices too.
         return t.next(t.b, DeviceOp::Add, "D", devcheck_key_text(t.d), std::nullopt, "B");
       }, true},
      {"a sound remove of the signer itself", [h64](ThreeDeviceList& t) {
         // The membership of B is judged before the removal takes effect, so B can sign itself
         // out.
         return t.next(t.b, DeviceOp::Remove, "B", std::nullopt, Upto(0, h64), "B");
       }, true},
  };
  for (const Case& c : cases) {
    // A new list for each case, since the sound ones change it.
    ThreeDeviceList held;
    const DeviceEntry entry = c.make(held);
    // A full copy, so that a change to the entries or to the device map shows up after a refusal.
    const DeviceList before = held.list;
    auto got = verify_device_list(held.list, kCheckBase, std::nullopt, entry);
    // Has to stop the test on a mismatch, because the branches below read the value or the error
    // of both sides.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) {
      EXPECT_EQ(device_list_fault_name(got.error()), device_list_fault_name(c.want.error())) << c.name;
    } else {
      EXPECT_EQ(*got, *c.want) << c.name;
    }
    // Only a plain true may change the list; false for a known entry is held to the same rule as a
    // fault.
    if (got != std::expected<bool, DeviceListFault>(true)) {
      EXPECT_EQ(held.list, before) << c.name << ": a refusal or a known entry changes nothing";
    } else {
      EXPECT_EQ(held.list.entries.back(), entry) << c.name;
    }
  }
}

TEST(DeviceListCheck, TheRootIsJudgedBeforeAnySignatureIsLookedAt) {
  using F = DeviceListFault;
  const Ed25519Signer a = devcheck_new_signer();
  const DeviceList empty;
  // Makes a root with a sound hash and then spoils its signature. A case that reports anything but
  // badSignature therefore shows that its rule was applied before the signature.
  auto root_of = [&](std::string device, std::string by, DeviceOp op, std::optional<std::string> key) {
    // A remove gets a well-formed upto pair, so that it is refused for its op at position 1 and
    // not for missing members.
    DeviceEntry e = next_device_list_entry(empty, kCheckBase, a, op, device, std::move(key),
                                           op == DeviceOp::Remove
                                               ? std::optional(std::pair<uint64_t, std::string>(0, std::string(64, 'f')))
                                               : std::nullopt,
                                           by, 5)
                        .value();
    e.sig = "!";  // a signature that would be badSignature if it were looked at
    return e;
  };
  const DeviceEntry sound = next_device_list_entry(empty, kCheckBase, a, DeviceOp::Add, "A", devcheck_key_text(a),
                                                   std::nullopt, "A", 5)
                                .value();
  struct Case {
    const char* name;
    DeviceEntry entry;
    std::optional<std::string> anchor;
    std::expected<bool, DeviceListFault> want;
  };
  DeviceEntry i_zero = sound;
  // Here an empty list is tried, where i 0 must not be taken for the position before the root.
  i_zero.i = 0;
  const Case cases[] = {
      {"i 0 on an empty list", i_zero, std::nullopt, std::unexpected(F::BadEntry)},
      {"by differs from device", root_of("A", "B", DeviceOp::Add, devcheck_key_text(a)), std::nullopt,
       std::unexpected(F::BadEntry)},
      {"a root that removes", root_of("A", "A", DeviceOp::Remove, std::nullopt), std::nullopt,
       std::unexpected(F::BadEntry)},
      {"another anchor", root_of("A", "A", DeviceOp::Add, devcheck_key_text(a)), std::string(64, '0'),
       std::unexpected(F::WrongAnchor)},
      {"no key", root_of("A", "A", DeviceOp::Add, std::nullopt), std::nullopt, std::unexpected(F::BadEntry)},
      {"a bad signature once the rest holds", root_of("A", "A", DeviceOp::Add, devcheck_key_text(a)), std::nullopt,
       std::unexpected(F::BadSignature)},
      {"an entry with i 2 on an empty list", [&] {
         DeviceEntry e = sound;
         // The first free position is 1, so 2 is already a gap.
         e.i = 2;
         return e;
       }(), std::nullopt, std::unexpected(F::DeviceListGap)},
      {"a sound root under its anchor", sound, sound.hash, true},
      {"a sound root without an anchor", sound, std::nullopt, true},
  };
  for (const Case& c : cases) {
    DeviceList list;
    // The anchor becomes a view of the text in the case, which outlives the call.
    auto got = verify_device_list(list, kCheckBase,
                                  c.anchor ? std::optional<std::string_view>(*c.anchor) : std::nullopt, c.entry);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) {
      EXPECT_EQ(device_list_fault_name(got.error()), device_list_fault_name(c.want.error())) << c.name;
    }
  }
  DeviceList other_base;
  // The expected prev is the genesis of the other base, so the chain check refuses the root before
  // its hash is recomputed.
  auto other = verify_device_list(other_base, "another-base", std::nullopt, sound);
  ASSERT_FALSE(other) << "the same root under another base has another genesis";
  EXPECT_EQ(other.error(), F::DeviceListFork);
}

TEST(DeviceListCheck, HashTextsAreTheFixedFormatEveryDeviceComputes) {
  // hash and sig are filled in to show that they leave no trace in the expected text. The two
  // empty fields after the key are the absent upto and uptoHash.
  DeviceEntry add{.i = 1, .prev = "p", .hash = "h", .op = DeviceOp::Add, .device = "D", .key = "K", .upto = {},
                  .upto_hash = {}, .by = "D", .at = 7, .sig = "s"};
  EXPECT_EQ(device_entry_hash("B", add), sha256_hex("tw-dev1|B|1|p|add|D|K|||D|7"));
  // Here the key is the empty field, upto 0 is written as "0" and a negative time keeps its sign.
  DeviceEntry remove{.i = 2, .prev = "p", .hash = "", .op = DeviceOp::Remove, .device = "D", .key = {}, .upto = 0,
                     .upto_hash = "u", .by = "E", .at = -3, .sig = ""};
  EXPECT_EQ(device_entry_hash("B", remove), sha256_hex("tw-dev1|B|2|p|remove|D||0|u|E|-3"));
  remove.upto.reset();
  EXPECT_EQ(device_entry_hash("B", remove), sha256_hex("tw-dev1|B|2|p|remove|D|||u|E|-3"))
      << "an absent upto is an empty field, not 0";
  EXPECT_EQ(device_list_genesis("B"), sha256_hex("tw-devgenesis1|B"));
}

TEST(DeviceListCheck, HashMatchesAtAPositionTellsEqualDifferentOrBeyond) {
  ThreeDeviceList held;
  const auto& e = held.list.entries;
  struct Case {
    uint64_t i;
    std::string hash;
    ListHashMatch want;
  };
  // The list has 4 entries, so 4 is the last position that can be compared and 5 is beyond it,
  // even with the hash of the last entry.
  const Case cases[] = {
      {0, device_list_genesis(kCheckBase), ListHashMatch::Equal},
      {0, e[0].hash, ListHashMatch::Different},
      {1, e[0].hash, ListHashMatch::Equal},
      {4, e[3].hash, ListHashMatch::Equal},
      {4, e[2].hash, ListHashMatch::Different},
      {5, e[3].hash, ListHashMatch::Beyond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_list_hash_matches(e, kCheckBase, c.i, c.hash), c.want) << "i " << c.i;
  }
  // With no entries, position 1 is already beyond, while position 0 would still be compared with
  // the genesis.
  EXPECT_EQ(device_list_hash_matches({}, kCheckBase, 1, e[0].hash), ListHashMatch::Beyond);
}

TEST(DeviceListCheck, AKeyJoinedOnlyWhileItsDeviceIsAMember) {
  ThreeDeviceList held;
  // 20 is the time of B's add entry, not that of the root or of the latest entry.
  EXPECT_EQ(find_key_added_at(held.list, devcheck_key_text(held.b)), 20);
  EXPECT_EQ(find_key_added_at(held.list, devcheck_key_text(held.c)), std::nullopt) << "C was removed";
  EXPECT_EQ(find_key_added_at(held.list, devcheck_key_text(held.d)), std::nullopt) << "never added";
  std::string other_form = devcheck_key_text(held.b);
  other_form.pop_back();  // the same bytes without its "=" padding is another text
  EXPECT_EQ(find_key_added_at(held.list, other_form), std::nullopt);
}

TEST(DeviceListCheck, NextEntryChainsOnTheListAndCarriesTheSignersError) {
  ThreeDeviceList held;
  const DeviceEntry e = held.next(held.b, DeviceOp::Add, "D", devcheck_key_text(held.d), std::nullopt, "B", 99);
  EXPECT_EQ(e.i, 5u);
  EXPECT_EQ(e.prev, held.list.entries.back().hash);
  EXPECT_EQ(e.hash, device_entry_hash(kCheckBase, e));
  EXPECT_EQ(e.at, 99);
  // "h" is no valid uptoHash, and making the entry succeeds all the same: next_device_list_entry
  // copies the pair, and judging it is left to verify_device_list.
  auto upto = held.next(held.b, DeviceOp::Remove, "A", std::nullopt, std::pair<uint64_t, std::string>(3, "h"), "B");
  EXPECT_EQ(upto.upto, 3u);
  EXPECT_EQ(upto.upto_hash, "h");

  // The error has to pass through both the sealing and the making of the entry with its message
  // intact.
  auto failed = next_device_list_entry(held.list, kCheckBase, DevListFailingSigner(), DeviceOp::Add, "D",
                                       std::string("k"), std::nullopt, "B", 1);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "the signer is gone");

  using namespace std::chrono;
  EXPECT_EQ(device_entry_time(system_clock::time_point(milliseconds(1234))), 1234);
  // Five milliseconds before 1970 gives 0 and not -5.
  EXPECT_EQ(device_entry_time(system_clock::time_point(milliseconds(-5))), 0) << "a clock before 1970";
}

}  // namespace
}  // namespace tw::core::sync
