/*
 * Tests making, opening and re-wrapping the ways in to a root key, and the kept seals that share
 * their associated data. The helpers build a record with every kind of way to one root; a test
 * then copies that record, changes one thing and checks which error comes back, so each failure
 * has a single cause. The words and password ways are sealed here by hand from the labels, while
 * the password-key and device ways come from the functions under test. The payload test also sets
 * a process-wide hook, which it must clear again.
 */
#include "core/tarnwick-core/e2e/ways.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/kdf.h"
#include "core/tarnwick-core/e2e/kept_seal.h"
#include "core/tarnwick-core/e2e/open_with_secret.h"
#include "core/tarnwick-core/e2e/password_key.h"
#include "core/tarnwick-core/e2e/seal.h"
#include "core/tarnwick-core/e2e/wire_labels.h"

namespace tw::core {
namespace {

// The cheapest settings the accepted ranges allow, so the tests stay quick.
constexpr PasswordParams kWaysTestParams{19'456, 2, 1};
constexpr std::string_view kWaysTestPassword = "a long encryption password";
constexpr std::string_view kWaysTestWords =
    "legal winner thank year wave sausage worth useful legal winner thank yellow";

// Gives a repeatable root key for each seed. The id is the seed XORed with 0x40 + i, so different
// seeds always give different ids: seed 3 starts its id with 0x43 and its key with 3, 6, 9.
RootKey ways_test_root(uint8_t seed) {
  RootKey root;
  for (size_t i = 0; i < root.key.size(); ++i) root.key[i] = static_cast<uint8_t>(seed + 3 * i);
  for (size_t i = 0; i < root.id.size(); ++i) root.id[i] = static_cast<uint8_t>(seed ^ (0x40 + i));
  return root;
}

// Builds the id and then the key, 48 bytes, and forces the result to `size`: 47 drops the last key
// byte, 49 adds one 0xAB, and 0 leaves nothing.
std::vector<uint8_t> ways_test_payload(const RootKey& root, size_t size = kWayPayloadSize) {
  std::vector<uint8_t> out(root.id.begin(), root.id.end());
  out.insert(out.end(), root.key.begin(), root.key.end());
  out.resize(size, 0xAB);
  return out;
}

WaysIn ways_test_empty(const KeyId& root_key_id) {
  WaysIn ways;
  ways.root_key_id = root_key_id;
  return ways;
}

WordsBits ways_test_words() { return *recovery_words_to_bits(kWaysTestWords); }

// The older ways are made by the app, never by this program; the tests make them from the layouts.
WordsWay ways_test_words_way(const RootKey& root, const WordsBits& words, std::vector<uint8_t> payload) {
  // `root` sets only the associated data, while `payload` is sealed as given. A test can therefore
  // make a way that opens correctly but holds another root key or a wrong length.
  WipedKey key =
      derive_key(platform::as_bytes(kRecoveryWordsLabel), words.span(), {platform::as_bytes(kRootWrappingKeyLabel)});
  return WordsWay{*seal_blob(key.span(), key_id(key.span()), payload, way_aad(kWordsWayKind, root.id))};
}

// The salt and settings are stored in the way and also bound into its associated data, so the
// opener must derive the key and rebuild that data from the same stored values.
PasswordWay ways_test_password_way(const RootKey& root, std::string_view password) {
  PasswordWay way;
  way.params = kWaysTestParams;
  way.salt = Salt16{7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 1};
  auto key = password_key(password, way.salt, way.params);
  way.sealed = *seal_blob(key->span(), key_id(key->span()), ways_test_payload(root),
                          password_way_aad(root.id, way.salt, way.params));
  return way;
}

// Wrapping needs only the public key; the words are used here just to find it. This is what lets
// make_key_ways carry such a way to a new root without the secret.
WordsKeyWay ways_test_words_key_way(const RootKey& root, const WordsBits& words) {
  ReceiveKeyPair pair = words_receive_key(words);
  return WordsKeyWay{pair.public_key,
                     *wrap_to_key(ways_test_payload(root), pair.public_key, way_aad(kWordsKeyWayKind, root.id))};
}

// Each instance gets its own random pair, so two devices made here share the id "device-a" but not
// the key.
struct WaysTestDevice {
  std::string id = "device-a";
  ReceiveKeyPair pair = *new_receive_key_pair();
};

// A record holding every kind of way to `root`.
WaysIn ways_test_full(const RootKey& root, const WaysTestDevice& device) {
  // The root key id is set before any way is added, because set_password_key_way compares it with
  // the root it is given and answers AnotherKey when they differ.
  WaysIn ways;
  ways.root_key_id = root.id;
  WordsBits words = ways_test_words();
  ways.words = ways_test_words_way(root, words, ways_test_payload(root));
  ways.password = ways_test_password_way(root, kWaysTestPassword);
  ways.words_key = ways_test_words_key_way(root, words);
  EXPECT_TRUE(set_password_key_way(ways, root, kWaysTestPassword, kWaysTestParams).has_value());
  ways.devices.push_back(*add_device_way(root, device.id, device.pair.public_key));
  return ways;
}

// The ASSERT leaves only this helper, not the calling test, so later checks still run; `what`
// tells which call failed.
void expect_same_root(const std::expected<RootKey, E2eError>& got, const RootKey& want, const std::string& what) {
  ASSERT_TRUE(got.has_value()) << what << ": " << got.error().text();
  EXPECT_EQ(got->id, want.id) << what;
  EXPECT_EQ(got->key, want.key) << what;
}

TEST(WayAad, LayoutIsLabelKindRootIdAndExtra) {
  const RootKey root = ways_test_root(1);
  std::vector<uint8_t> want(kRootKeyLabel.begin(), kRootKeyLabel.end());
  want.insert(want.end(), {0, 0, 0, 6});
  want.insert(want.end(), {'d', 'e', 'v', 'i', 'c', 'e'});
  want.insert(want.end(), root.id.begin(), root.id.end());
  want.insert(want.end(), {0, 0, 0, 3, 'p', 'c', '1'});
  EXPECT_EQ(device_way_aad(root.id, "pc1"), want);

  const Salt16 salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  auto password = password_key_way_aad(root.id, salt, PasswordParams{131'072, 3, 1});
  // The head is 25 + 4 + 12 + 16 = 57 bytes for the label, the kind's length, "password-key" and
  // the root key id. The 28 bytes after it are the 16-byte salt and three 4-byte numbers.
  const size_t head = kRootKeyLabel.size() + 4 + kPasswordKeyWayKind.size() + 16;
  ASSERT_EQ(password.size(), head + 28);
  EXPECT_TRUE(std::equal(salt.begin(), salt.end(), password.begin() + head));
  // 131072 is 0x00020000, which gives 0, 2, 0, 0 in big-endian order; 3 passes and 1 lane follow
  // in the same form.
  const std::vector<uint8_t> numbers = {0, 2, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(numbers.begin(), numbers.end(), password.begin() + head + 16));
  EXPECT_NE(password, password_way_aad(root.id, salt, PasswordParams{131'072, 3, 1})) << "the kinds differ";
  // Both kinds write the name in the same layout, so the kind text alone keeps a kept seal from
  // passing as a device way of the same name.
  EXPECT_NE(kept_way_aad(root.id, "pc1"), device_way_aad(root.id, "pc1"));
}

// All five openers must reach the same id and key from one record, which also shows that the ways
// do not disturb each other when they stand side by side.
TEST(WaysIn, EveryWayOpensToTheRootKey) {
  const RootKey root = ways_test_root(2);
  const WaysTestDevice device;
  const WaysIn ways = ways_test_full(root, device);
  const WordsBits words = ways_test_words();
  expect_same_root(open_words_way(ways, words), root, "words");
  expect_same_root(open_words_key_way(ways, words), root, "words key");
  expect_same_root(open_password_way(ways, kWaysTestPassword), root, "password");
  expect_same_root(open_password_key_way(ways, kWaysTestPassword), root, "password key");
  expect_same_root(open_device_way(ways, device.id, device.pair), root, "device");
}

TEST(WaysIn, FailuresOfTheOpeners) {
  const RootKey root = ways_test_root(3);
  const WaysTestDevice device;
  const WaysIn full = ways_test_full(root, device);
  const WordsBits words = ways_test_words();
  const WordsBits other_words = *recovery_words_to_bits(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about");
  // Apart from its version this record is valid, so an opener that skipped the version check would
  // succeed and the case would fail.
  WaysIn v2 = full;
  v2.v = 2;
  const WaysIn none = ways_test_empty(root.id);
  // The associated data is right for this device; only the recipient differs. The expected error
  // is therefore about the recipient, not the general one for a seal that does not open.
  WaysIn other_recipient = full;
  other_recipient.devices[0].wrap = *wrap_to_key(ways_test_payload(root), new_receive_key_pair()->public_key,
                                                 device_way_aad(root.id, device.id));
  WaysIn other_root = full;
  // The way is bound to the record's own root id and opens, but its payload holds the stranger's
  // key. Only the check of the id inside the payload can catch this.
  const RootKey stranger = ways_test_root(9);
  other_root.words = ways_test_words_way(root, words, ways_test_payload(stranger));
  WaysIn short_payload = full;
  short_payload.words = ways_test_words_way(root, words, ways_test_payload(root, 47));
  // The wrap itself stays intact and only the public key named beside it is replaced, yet the
  // right words must no longer open this way.
  WaysIn words_key_public = full;
  words_key_public.words_key->public_key = words_receive_key(other_words).public_key;
  // Only the name of the entry changes. Asking for "device-b" finds the entry, but the seal was
  // bound to "device-a", so it does not open even with the right pair.
  WaysIn moved_device = full;
  moved_device.devices[0].device_id = "device-b";

  using Opener = std::function<std::expected<RootKey, E2eError>(const WaysIn&)>;
  const Opener by_words = [&](const WaysIn& w) { return open_words_way(w, words); };
  const Opener by_words_key = [&](const WaysIn& w) { return open_words_key_way(w, words); };
  const Opener by_password = [&](const WaysIn& w) { return open_password_way(w, kWaysTestPassword); };
  const Opener by_password_key = [&](const WaysIn& w) { return open_password_key_way(w, kWaysTestPassword); };
  const Opener by_device = [&](const WaysIn& w) { return open_device_way(w, device.id, device.pair); };
  const std::string unknown_v2 =
      "This was sealed in format version 2, which this version of Tarnwick does not know. Update the app.";
  const std::string does_not_open = "This does not open: the key is wrong or the data was changed.";
  const std::string another_key = "another key";
  // The records are held by reference, so they must be declared before the table and outlive it;
  // the openers likewise capture the words and the device by reference.
  struct Case {
    const char* name;
    const WaysIn& ways;
    Opener open;
    std::string error;  // "another key": AnotherKey, whatever the ids
  };
  const Case cases[] = {
      {"v 2, words", v2, by_words, unknown_v2},
      {"v 2, words key", v2, by_words_key, unknown_v2},
      {"v 2, password", v2, by_password, unknown_v2},
      {"v 2, password key", v2, by_password_key, unknown_v2},
      {"v 2, device", v2, by_device, unknown_v2},
      {"no words way", none, by_words, "There is no recovery words way in."},
      {"no words-key way", none, by_words_key, "There is no recovery words way in."},
      {"no password way", none, by_password, "There is no password way in."},
      {"no password-key way", none, by_password_key, "There is no password way in."},
      {"no way for the device", none, by_device, "There is no device way in."},
      {"a wrap made for another recipient", other_recipient, by_device, "This key was sent to another device."},
      {"a device way bound to another device id", moved_device,
       [&](const WaysIn& w) { return open_device_way(w, "device-b", device.pair); }, does_not_open},
      // A sealed way's key id is derived from its key, so a wrong secret shows as another key.
      {"other words", full, [&](const WaysIn& w) { return open_words_way(w, other_words); }, another_key},
      {"other words, key way", full, [&](const WaysIn& w) { return open_words_key_way(w, other_words); },
       does_not_open},
      {"a words-key way naming another public key", words_key_public, by_words_key, does_not_open},
      {"another password", full, [&](const WaysIn& w) { return open_password_way(w, "a long encryption passwore"); },
       another_key},
      {"another password, key way", full,
       [&](const WaysIn& w) { return open_password_key_way(w, "a long encryption passwore"); }, does_not_open},
      {"a payload of another root key", other_root, by_words,
       "This was sealed with another key (" + key_id_hex(stranger.id) + "), not with " + key_id_hex(root.id) + "."},
      {"a 47-byte payload", short_payload, by_words, "This is not sealed Tarnwick data: a wrapped key is 48 bytes."},
  };
  for (const Case& c : cases) {
    auto result = c.open(c.ways);
    ASSERT_FALSE(result.has_value()) << c.name;
    // Here the ids in the error belong to the derived wrapping keys and not to the root keys, so
    // only the kind is compared. The case with another root key in the payload compares the whole
    // text, ids included.
    if (c.error == another_key) {
      EXPECT_EQ(result.error().kind, E2eError::Kind::AnotherKey) << c.name;
    } else {
      EXPECT_EQ(result.error().text(), c.error) << c.name;
    }
  }
  // The version is also carried as a number, so a caller need not read it out of the text.
  EXPECT_EQ(open_words_way(v2, words).error().version, 2);
}

TEST(WaysIn, PasswordKeyWaySettingsOutOfRangeAreRefusedBeforeArgon2) {
  const RootKey root = ways_test_root(4);
  WaysIn ways = ways_test_empty(root.id);
  // 19'455 is one below the memory of the cheapest accepted settings, and the passes and lanes are
  // valid, so the error must name memory alone.
  auto set = set_password_key_way(ways, root, kWaysTestPassword, PasswordParams{19'455, 2, 1});
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().text(), "The password key settings are out of range: memory.");
  EXPECT_FALSE(ways.password_key.has_value()) << "nothing is changed on a failure";
  // Now the settings are valid and only the root differs. The error gives the record's id as
  // expected and the offered root's id as found.
  auto other = set_password_key_way(ways, ways_test_root(5), kWaysTestPassword, kWaysTestParams);
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().kind, E2eError::Kind::AnotherKey);
  EXPECT_EQ(other.error().expected, root.id);
  EXPECT_EQ(other.error().found, ways_test_root(5).id);
}

TEST(WaysIn, UnwrapChecksLengthThenRootId) {
  const RootKey root = ways_test_root(6);
  const WaysIn ways = ways_test_empty(root.id);
  expect_same_root(unwrap_root_key(ways, ways_test_payload(root)), root, "48 bytes");
  // The 47- and 49-byte payloads begin with the right root id, so comparing ids alone would let
  // them through; the length has to be checked as well. With 0 bytes there is no id to read.
  for (size_t size : {0u, 47u, 49u}) {
    auto r = unwrap_root_key(ways, ways_test_payload(root, size));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "This is not sealed Tarnwick data: a wrapped key is 48 bytes.") << size;
  }
  auto other = unwrap_root_key(ways, ways_test_payload(ways_test_root(7)));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().expected, root.id);
  EXPECT_EQ(other.error().found, ways_test_root(7).id);
}

TEST(MakeKeyWays, RewrapsOnlyTheKeyWaysForTheNewRoot) {
  const RootKey old_root = ways_test_root(10);
  const RootKey new_root = ways_test_root(11);
  const WaysTestDevice device;
  const WaysIn full = ways_test_full(old_root, device);

  // This record has ways, but neither kind can be re-wrapped to a public key alone. The result is
  // a success with an empty record for the new root, not an error, so a caller must not take
  // success to mean that a way was carried over.
  WaysIn device_and_words;
  device_and_words.root_key_id = old_root.id;
  device_and_words.devices = full.devices;
  device_and_words.words = full.words;
  auto bare = make_key_ways(device_and_words, new_root);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(*bare, (ways_test_empty(new_root.id)));

  auto next = make_key_ways(full, new_root);
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->root_key_id, new_root.id);
  EXPECT_TRUE(next->devices.empty());
  EXPECT_FALSE(next->words.has_value());
  EXPECT_FALSE(next->password.has_value());
  ASSERT_TRUE(next->words_key && next->password_key);
  EXPECT_EQ(next->words_key->public_key, full.words_key->public_key);
  EXPECT_EQ(next->password_key->public_key, full.password_key->public_key);
  // The salt and settings must be carried unchanged: the password gives its receive pair only
  // together with them, and a fresh salt would lead to a pair that does not match the kept public
  // key.
  EXPECT_EQ(next->password_key->salt, full.password_key->salt);
  EXPECT_EQ(next->password_key->params, full.password_key->params);
  expect_same_root(open_words_key_way(*next, ways_test_words()), new_root, "words key, new root");
  expect_same_root(open_password_key_way(*next, kWaysTestPassword), new_root, "password key, new root");

  // One public key that cannot receive makes the whole call fail, although the password-key way
  // could still be wrapped. The caller gets no record with a way silently left out.
  WaysIn small_order = full;
  small_order.words_key->public_key = PublicKey32{};
  auto refused = make_key_ways(small_order, new_root);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, E2eError::Kind::CannotReceive);
}

TEST(OpenWithSecret, TriesTheKeyWayFirstAndDropsTheErrors) {
  const RootKey root = ways_test_root(20);
  const WaysTestDevice device;
  const WaysIn full = ways_test_full(root, device);
  const WordsBits words = ways_test_words();

  // Byte 70 lies behind the 44 bytes of head, key id and nonce, so the flipped bit damages the
  // sealed content and not the fields that name the key. The words way beside it stays intact and
  // must be used instead.
  WaysIn damaged_words_key = full;
  damaged_words_key.words_key->wrap.sealed[70] ^= 1;
  WaysIn only_words = ways_test_empty(root.id);
  only_words.words = full.words;
  // The password and device ways stay, so this record can be opened by the password. That makes it
  // the test of a secret that holds both words and password.
  WaysIn only_password = full;
  only_password.words.reset();
  only_password.words_key.reset();
  WaysIn no_password = full;
  no_password.password.reset();
  no_password.password_key.reset();
  WaysIn damaged_both = full;
  damaged_both.words_key->wrap.sealed[70] ^= 1;
  damaged_both.words->sealed[70] ^= 1;

  RootSecret by_words;
  by_words.words = words;
  RootSecret by_password;
  by_password.password = std::string(kWaysTestPassword);
  // With words present the password is ignored even when the record has no words way, so this
  // secret fails on `only_password` although its password is right.
  RootSecret both = by_words;
  both.password = by_password.password;
  struct Case {
    const char* name;
    const RootSecret& secret;
    const WaysIn& ways;
    bool opens;
  };
  // The table's braces keep the temporary RootSecret{} of the last case alive as long as the table
  // itself; building that entry through a function or constructor would leave its reference
  // dangling.
  const Case cases[] = {
      {"words, every way", by_words, full, true},
      {"a damaged words-key way beside a sound words way", by_words, damaged_words_key, true},
      {"only the older words way", by_words, only_words, true},
      {"password, every way", by_password, full, true},
      {"a password given with the words is not tried", both, only_password, false},
      {"a password for a record without password ways", by_password, no_password, false},
      {"both words ways damaged", by_words, damaged_both, false},
      {"no secret", RootSecret{}, full, false},
  };
  for (const Case& c : cases) {
    auto opened = open_root_with_secret(c.secret, c.ways);
    EXPECT_EQ(opened.has_value(), c.opens) << c.name;
    if (opened) {
      EXPECT_EQ(opened->key, root.key) << c.name;
    }
  }

  // The revision is set to 4 so that the comparison below shows the record coming back whole,
  // together with the root, and not just its ways.
  KeysRecord record;
  record.ways = full;
  record.ways_rev = 4;
  auto with_record = open_record_with_secret(by_words, record);
  ASSERT_TRUE(with_record.has_value());
  EXPECT_EQ(with_record->record, record);
  EXPECT_EQ(with_record->root.id, root.id);
  // A default record gives the password nothing to open, and the result is empty.
  EXPECT_FALSE(open_record_with_secret(by_password, KeysRecord{}).has_value());
}

TEST(WayPayload, IsWipedBeforeItsMemoryIsReleased) {
  std::vector<std::vector<uint8_t>> seen;
  // The hook's span is valid only during the call, so its bytes are copied. It sees them after the
  // wipe and just before release, when reading them is still allowed.
  set_way_payload_release_hook([&](std::span<const uint8_t> bytes) { seen.emplace_back(bytes.begin(), bytes.end()); });
  const RootKey root = ways_test_root(30);
  const WaysTestDevice device;
  auto way = add_device_way(root, device.id, device.pair.public_key);
  WaysIn ways = ways_test_empty(root.id);
  ways.devices.push_back(*way);
  auto opened = open_device_way(ways, device.id, device.pair);
  // A way whose payload is not 48 bytes is refused, and its opened bytes are wiped all the same.
  WaysIn short_payload = ways_test_empty(root.id);
  // This payload is built by the test's own helper and does not reach the hook; only the buffer
  // that open_words_way fills from it is counted.
  short_payload.words = ways_test_words_way(root, ways_test_words(), ways_test_payload(root, 47));
  auto refused = open_words_way(short_payload, ways_test_words());
  // The hook refers to the local `seen`, so it is cleared before the first ASSERT that could leave
  // the test early. Otherwise later tests would call it with a dangling reference.
  set_way_payload_release_hook({});
  ASSERT_TRUE(way.has_value() && opened.has_value());
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(seen.size(), 3u) << "the made payload, the opened one and the refused one";
  // The sizes follow the order of the calls: add_device_way, open_device_way, then the refused
  // open_words_way. The 47 shows that the refused payload passed through the wiping path too.
  EXPECT_EQ(seen[0].size(), 48u);
  EXPECT_EQ(seen[1].size(), 48u);
  EXPECT_EQ(seen[2].size(), 47u);
  for (const auto& bytes : seen) EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
}

// A kept seal is made directly under the root key with the root's id, and its name is bound
// through kept_way_aad. A wrong name and a wrong root must therefore fail with different errors.
TEST(KeptSeal, OpensOnlyUnderItsNameAndRoot) {
  const RootKey root = ways_test_root(40);
  const std::vector<uint8_t> secret = {1, 2, 3, 4, 5};
  auto sealed = seal_kept(root, "tw-locked1|0011", secret);
  ASSERT_TRUE(sealed.has_value());
  // The fixed cost is 60 bytes: 4 of head, 16 of key id, 24 of nonce and 16 of authentication tag.
  // These 5 secret bytes give 65.
  EXPECT_EQ(sealed->size(), 60 + secret.size());
  auto opened = open_kept(root, "tw-locked1|0011", *sealed);
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  EXPECT_TRUE(std::ranges::equal(opened->span(), secret));
  // The kept seal is the way seal of the kept kind: its associated data is kept_way_aad.
  auto direct = open_blob(root.key, root.id, *sealed, kept_way_aad(root.id, "tw-locked1|0011"));
  EXPECT_TRUE(direct.has_value());

  // The same root gives the same key id, so the refusal comes from the associated data and reads
  // DoesNotOpen. With another root below, the key id already differs and the answer is AnotherKey.
  auto other_name = open_kept(root, "tw-locked1|0012", *sealed);
  ASSERT_FALSE(other_name.has_value());
  EXPECT_EQ(other_name.error().kind, E2eError::Kind::DoesNotOpen);
  auto other_root = open_kept(ways_test_root(41), "tw-locked1|0011", *sealed);
  ASSERT_FALSE(other_root.has_value());
  EXPECT_EQ(other_root.error().kind, E2eError::Kind::AnotherKey);
  auto twice = seal_kept(root, "tw-locked1|0011", secret);
  EXPECT_NE(*twice, *sealed) << "a fresh nonce for every kept seal";
}

// seal_device_wrap must give a complete device way that open_device_way accepts once it is put in
// a record, and it must pass on CannotReceive for a key that cannot be wrapped to.
TEST(KeptSeal, DeviceWrapIsTheDeviceWayOfTheRoot) {
  const RootKey root = ways_test_root(50);
  const WaysTestDevice device;
  auto way = seal_device_wrap(root, device.id, device.pair.public_key);
  ASSERT_TRUE(way.has_value());
  EXPECT_EQ(way->device_id, device.id);
  WaysIn ways = ways_test_empty(root.id);
  ways.devices.push_back(*way);
  expect_same_root(open_device_way(ways, device.id, device.pair), root, "device wrap");
  auto small = seal_device_wrap(root, device.id, PublicKey32{});
  ASSERT_FALSE(small.has_value());
  EXPECT_EQ(small.error().kind, E2eError::Kind::CannotReceive);
}

}  // namespace
}  // namespace tw::core
