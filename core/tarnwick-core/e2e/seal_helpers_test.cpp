/*
 * Pins the byte layouts of the seal helpers against bytes built by hand, so a changed field order,
 * width or byte order fails here. The blob tests feed handmade headers to both header readers and
 * require matching answers. The digest tests hash a separately written input with OpenSSL's
 * SHA256, and the associated data tests compare slices at fixed offsets, integers most significant
 * byte first.
 */
#include "core/tarnwick-core/e2e/seal_helpers.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <functional>
#include <string>

namespace tw::core {
namespace {

// With a three-letter magic the result is 4 + `rest` bytes long, so 56 gives the 60-byte minimum
// and 55 falls one short.
std::vector<uint8_t> blob(uint8_t version, size_t rest, std::string_view magic = "TWE") {
  std::vector<uint8_t> b(magic.begin(), magic.end());
  b.push_back(version);
  for (size_t i = 0; i < rest; ++i) b.push_back(static_cast<uint8_t>(i));
  return b;
}

KeyId key(uint8_t first) {
  KeyId k{};
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(first + i);
  return k;
}

TEST(SealedBlob, HeaderChecksInOrder) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string text;  // empty: accepted
  };
  // Rows that break two rules fix which check speaks first: `blob(2, 3)` is 7 bytes long, too
  // short as well as of version 2, and must report the version. The bare magic, lacking a version
  // byte, counts as not starting with TWE. `blob(1, 40)` ends right after the 44-byte header, with
  // no tag.
  const std::vector<Case> cases = {
      {"only the magic", std::vector<uint8_t>{'T', 'W', 'E'},
       "This is not sealed Tarnwick data: it does not start with TWE."},
      {"empty", {}, "This is not sealed Tarnwick data: it does not start with TWE."},
      {"other magic", blob(1, 100, "TWX"), "This is not sealed Tarnwick data: it does not start with TWE."},
      {"version 2 before the length", blob(2, 100),
       "This was sealed in format version 2, which this version of Tarnwick does not know. Update the app."},
      {"version 2 and short", blob(2, 3),
       "This was sealed in format version 2, which this version of Tarnwick does not know. Update the app."},
      {"cut short", blob(1, 40), "This is not sealed Tarnwick data: it is cut short."},
      {"one byte short", blob(1, 55), "This is not sealed Tarnwick data: it is cut short."},
      {"exactly 60 bytes", blob(1, 56), ""},
  };
  for (const Case& c : cases) {
    auto parts = split_sealed_blob(c.bytes);
    auto id = sealed_blob_key_id(c.bytes);
    if (c.text.empty()) {
      ASSERT_TRUE(parts) << c.name;
      ASSERT_TRUE(id) << c.name;
      EXPECT_EQ(parts->sealed.size(), 16u) << c.name;
    } else {
      ASSERT_FALSE(parts) << c.name;
      EXPECT_EQ(parts.error().text(), c.text) << c.name;
      ASSERT_FALSE(id) << c.name;
      EXPECT_EQ(id.error(), parts.error()) << c.name;
    }
  }
  auto wrong = split_sealed_blob(blob(7, 100));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, E2eError::Kind::UnknownVersion);
  EXPECT_EQ(wrong.error().version, 7);
}

TEST(SealedBlob, SplitsKeyIdNonceAndSealedText) {
  // Magic and version alone; the parts appended below land at 4 to 19 (key id), 20 to 43 (nonce)
  // and 44 to 63 (sealed text). Their value ranges do not overlap, so a slice taken one byte off
  // shows at its edges.
  std::vector<uint8_t> b = blob(1, 0);
  const KeyId id = key(0xA0);
  b.insert(b.end(), id.begin(), id.end());
  for (uint8_t i = 0; i < 24; ++i) b.push_back(static_cast<uint8_t>(100 + i));
  for (uint8_t i = 0; i < 20; ++i) b.push_back(static_cast<uint8_t>(200 + i));
  auto parts = split_sealed_blob(b);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->key_id, id);
  EXPECT_EQ(parts->nonce[0], 100);
  EXPECT_EQ(parts->nonce[23], 123);
  ASSERT_EQ(parts->sealed.size(), 20u);
  EXPECT_EQ(parts->sealed.front(), 200);
  EXPECT_EQ(parts->sealed.back(), 219);
  EXPECT_EQ(*sealed_blob_key_id(b), id);
}

TEST(KeyRingDigest, EmptyRingIsTheLabelAndEightZeroBytes) {
  std::string input(kKeyRingLabel);
  // The unit count takes eight bytes even when it is zero, and nothing follows it.
  input.append(8, '\0');
  Sha256Digest want{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), want.data());
  EXPECT_EQ(key_ring_digest({}), want);
}

TEST(KeyRingDigest, WholeLayoutOfOneUnit) {
  SealedUnit u{UnitKind::Entry, "e1", key(1), 0x01020304, true, {9, 8, 7}};
  std::string input(kKeyRingLabel);
  const uint8_t rest[] = {0, 0, 0, 0, 0, 0, 0, 1,  // one unit
                          2,                       // entry
                          1, 2, 3, 4,              // generation
                          1};                      // retired
  input.append(reinterpret_cast<const char*>(rest), sizeof rest);
  input.append(reinterpret_cast<const char*>(u.key_id.data()), 16);
  // The size is passed because the literal starts with NUL bytes: a four-byte length of 2, then
  // the id. The wrapped key below has the same form, its bytes 9, 8, 7 written in octal.
  input.append("\0\0\0\2e1", 6);
  input.append("\0\0\0\3\11\10\7", 7);
  Sha256Digest want{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), want.data());
  const std::vector<SealedUnit> units{u};
  EXPECT_EQ(key_ring_digest(units), want);
}

TEST(KeyRingDigest, EveryFieldAndTheOrderCount) {
  const SealedUnit base{UnitKind::Entry, "e1", key(1), 3, false, std::vector<uint8_t>(92, 5)};
  const SealedUnit other{UnitKind::Chat, "c1", key(40), 1, false, std::vector<uint8_t>(92, 6)};
  const Sha256Digest digest = key_ring_digest(std::vector<SealedUnit>{base, other});
  // Each change touches one field of the first unit. For key id and wrapped key it is the last
  // byte, so a digest that stopped short of their end would be caught.
  const std::vector<std::pair<const char*, std::function<void(SealedUnit&)>>> changes = {
      {"retired", [](SealedUnit& u) { u.retired = true; }},
      {"generation", [](SealedUnit& u) { u.generation = 4; }},
      {"kind", [](SealedUnit& u) { u.kind = UnitKind::Collection; }},
      {"unit", [](SealedUnit& u) { u.unit = "e2"; }},
      {"key id", [](SealedUnit& u) { u.key_id[15] ^= 1; }},
      {"wrapped", [](SealedUnit& u) { u.wrapped[91] ^= 1; }},
  };
  for (const auto& [name, change] : changes) {
    SealedUnit u = base;
    change(u);
    EXPECT_NE(key_ring_digest(std::vector<SealedUnit>{u, other}), digest) << name;
  }
  // The same two units swapped: list order is part of the digest.
  EXPECT_NE(key_ring_digest(std::vector<SealedUnit>{other, base}), digest);
}

TEST(SealAad, RingAndUnitLayouts) {
  const KeyId root = key(0x10);
  const std::vector<uint8_t> ring = key_ring_seal_aad(0x01020304, 0x0506070809101112, root);
  ASSERT_EQ(ring.size(), 54u);
  EXPECT_EQ(std::string(ring.begin(), ring.begin() + 25), kKeyRingLabel);
  // Only the ring's data has this byte between label and epoch; in the unit layout below the epoch
  // starts at 25. The sum is 25 + 1 + 4 + 8 + 16 = 54.
  EXPECT_EQ(ring[25], 1);
  EXPECT_EQ((std::vector<uint8_t>(ring.begin() + 26, ring.begin() + 38)),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0x10, 0x11, 0x12}));
  EXPECT_EQ((std::vector<uint8_t>(ring.begin() + 38, ring.end())), (std::vector<uint8_t>(root.begin(), root.end())));

  const KeyId id = key(0x50);
  const std::vector<uint8_t> unit = unit_key_seal_aad(7, 9, UnitKind::Chat, 0x0A0B0C0D, id, "chat-1");
  ASSERT_EQ(unit.size(), 62u + 6);
  EXPECT_EQ(std::string(unit.begin(), unit.begin() + 25), kUnitKeyLabel);
  // Epoch 7 in four bytes, revision 9 in eight, Chat's kind byte (position 2 plus one), then the
  // generation in four.
  EXPECT_EQ((std::vector<uint8_t>(unit.begin() + 25, unit.begin() + 42)),
            (std::vector<uint8_t>{0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 9, 3, 0x0A, 0x0B, 0x0C, 0x0D}));
  EXPECT_EQ((std::vector<uint8_t>(unit.begin() + 42, unit.begin() + 58)), (std::vector<uint8_t>(id.begin(), id.end())));
  EXPECT_EQ((std::vector<uint8_t>(unit.begin() + 58, unit.begin() + 62)), (std::vector<uint8_t>{0, 0, 0, 6}));
  EXPECT_EQ(std::string(unit.begin() + 62, unit.end()), "chat-1");
}

}  // namespace
}  // namespace tw::core
