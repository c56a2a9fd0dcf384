/*
 * Checks sealing and opening from the cipher upwards. The primitives are first held against shared
 * published vectors, then a seal's body is rebuilt from libsodium calls, and one seal of fixed
 * inputs is pinned byte for byte through the nonce hook. The later tests take seals from
 * `seal_blob`, break them one part at a time and compare the error of each opening road: into a
 * new buffer, into a secret buffer, in place, and in place after the head was read. The offsets
 * used throughout are version at 3, key id at 4, nonce at 20, ciphertext at 44, and the 16-byte
 * tag at the end.
 */
#include "core/tarnwick-core/e2e/seal.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/mman.h>

#include <algorithm>
#include <string>

#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"
#include "core/tarnwick-core/e2e/seal_helpers.h"
#include "core/tarnwick-core/e2e/seal_test_hook.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

using crypto_vectors::hex_bytes;
using crypto_vectors::text_bytes;

// Counts up from `first`, wrapping past 255, so keys made from different starts differ in each
// byte.
std::array<uint8_t, 32> seal_test_key(uint8_t first) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(first + i);
  return key;
}

KeyId seal_test_key_id(uint8_t first) {
  KeyId id{};
  for (size_t i = 0; i < id.size(); ++i) id[i] = static_cast<uint8_t>(first + i);
  return id;
}

// A wrong length is recorded as a test failure but does not stop the caller, so the copy is capped
// at the shorter of the two lengths and the remaining bytes stay zero.
template <size_t N>
std::array<uint8_t, N> seal_fixed(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, N> out{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), out.begin());
  return out;
}

// The first case of the named list, or nullptr when the vectors did not load or the list is
// absent, not an array or empty; callers then skip their test. The pointer reaches into `all`,
// which must outlive it, so the tests keep the loaded vectors in a local variable.
const json::Value* seal_vector_case(const std::optional<json::Value>& all, std::string_view name) {
  if (!all) return nullptr;
  const json::Value* list = all->find(name);
  if (list == nullptr || !list->is_array() || list->as_array().empty()) return nullptr;
  return &list->as_array().front();
}

// The member must exist and be a string, because the result of the lookup is used without a check.
std::vector<uint8_t> seal_vector_hex(const json::Value& v, std::string_view key) {
  return hex_bytes(v.find(key)->as_string());
}

TEST(SealPrimitives, XChaChaDraftVectorsOfTheAeadAndHChaCha20) {
  const auto all = crypto_vectors::shared_vectors();
  const json::Value* aead = seal_vector_case(all, "xchacha20poly1305_ietf");
  const json::Value* hchacha = seal_vector_case(all, "hchacha20");
  if (aead == nullptr || hchacha == nullptr) GTEST_SKIP() << "missing " << crypto_vectors::kSharedVectors;

  const auto key = seal_fixed<32>(seal_vector_hex(*aead, "key"));
  const auto nonce = seal_fixed<24>(seal_vector_hex(*aead, "nonce"));
  const auto plain = text_bytes(aead->find("plaintext_ascii")->as_string());
  const auto aad = seal_vector_hex(*aead, "aad");
  // The vectors hold ciphertext and tag apart, while the seal function returns them joined, so the
  // tag is appended before comparing.
  auto expected = seal_vector_hex(*aead, "ciphertext");
  const auto tag = seal_vector_hex(*aead, "tag");
  expected.insert(expected.end(), tag.begin(), tag.end());

  auto sealed = xchacha20poly1305_seal(key, nonce, plain, aad);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(to_hex(*sealed), to_hex(expected));
  EXPECT_EQ(xchacha20poly1305_open(key, nonce, expected, aad), std::optional(plain));
  auto wrong_tag = expected;
  wrong_tag.back() ^= 1;
  EXPECT_EQ(xchacha20poly1305_open(key, nonce, wrong_tag, aad), std::nullopt);
  // Fifteen bytes cannot even hold the tag. This and the empty input below must be refused as a
  // failed opening, since taking 16 from such a length would wrap around.
  EXPECT_EQ(xchacha20poly1305_open(key, nonce, std::span(expected).first(15), aad), std::nullopt);
  EXPECT_EQ(xchacha20poly1305_open(key, nonce, {}, aad), std::nullopt);

  const auto hkey = seal_fixed<32>(seal_vector_hex(*hchacha, "key"));
  const auto hnonce = seal_vector_hex(*hchacha, "nonce16");
  std::array<uint8_t, 32> subkey{};
  // The null last argument selects the standard ChaCha constant, which the vector assumes.
  // HChaCha20 takes a 16-byte nonce, the part that the extended cipher takes from the front of its
  // 24.
  ASSERT_EQ(crypto_core_hchacha20(subkey.data(), hnonce.data(), hkey.data(), nullptr), 0);
  EXPECT_EQ(to_hex(subkey), hchacha->find("subkey")->as_string());
}

// The seal's body is IETF ChaCha20-Poly1305 (RFC 8439) under the HChaCha20 subkey of nonce bytes
// 0-15, with four zero bytes and nonce bytes 16-23 as its nonce, over the seal's head and the
// caller's associated data. The RFC's own vector first shows the IETF construction used here.
TEST(SealPrimitives, ASealsBodyIsRfc8439UnderTheHChaCha20Subkey) {
  const auto all = crypto_vectors::shared_vectors();
  const json::Value* rfc = seal_vector_case(all, "chacha20poly1305_ietf");
  const json::Value* draft = seal_vector_case(all, "xchacha20poly1305_ietf");
  if (rfc == nullptr || draft == nullptr) GTEST_SKIP() << "missing " << crypto_vectors::kSharedVectors;

  const auto key = seal_fixed<32>(seal_vector_hex(*rfc, "key"));
  const auto plain = text_bytes(rfc->find("plaintext_ascii")->as_string());
  const auto aad = seal_vector_hex(*rfc, "aad");
  // Calls libsodium directly, without the code under test, so it can serve as an independent
  // reference. The output needs 16 bytes beyond the plaintext for the tag; the null arguments are
  // the unused length result and the secret nonce this cipher does not have.
  auto ietf = [](std::span<const uint8_t, 32> k, std::span<const uint8_t> n12, std::span<const uint8_t> p,
                 std::span<const uint8_t> a) {
    std::vector<uint8_t> out(p.size() + 16);
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), nullptr, p.data(), p.size(), a.data(), a.size(), nullptr,
                                              n12.data(), k.data());
    return out;
  };
  auto rfc_expected = seal_vector_hex(*rfc, "ciphertext");
  const auto rfc_tag = seal_vector_hex(*rfc, "tag");
  rfc_expected.insert(rfc_expected.end(), rfc_tag.begin(), rfc_tag.end());
  // Must hold before the helper is used below: were the reference itself wrong, a mismatch with
  // the seal would say nothing about the seal.
  ASSERT_EQ(to_hex(ietf(key, seal_vector_hex(*rfc, "nonce"), plain, aad)), to_hex(rfc_expected));

  const auto nonce = seal_fixed<24>(seal_vector_hex(*draft, "nonce"));
  const KeyId id = seal_test_key_id(0xa0);
  auto seal = seal_test_hook::seal_blob_with_nonce(key, id, nonce, plain, aad);
  ASSERT_TRUE(seal);

  std::array<uint8_t, 32> subkey{};
  crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
  // The first four bytes stay zero and nonce bytes 16 to 23 fill the other eight, which is how
  // XChaCha20 forms the inner nonce.
  std::array<uint8_t, 12> nonce12{};
  std::copy(nonce.begin() + 16, nonce.end(), nonce12.begin() + 4);
  // The first 20 bytes are magic, version and key id (3 + 1 + 16). They go in front of the
  // caller's data, so changing the key id breaks the tag. The nonce is left out here, yet a
  // changed nonce gives another subkey or inner nonce and fails as well.
  std::vector<uint8_t> seal_aad(seal->begin(), seal->begin() + 20);
  seal_aad.insert(seal_aad.end(), aad.begin(), aad.end());
  const auto body = ietf(subkey, nonce12, plain, seal_aad);
  EXPECT_EQ(to_hex(std::span(*seal).subspan(44)), to_hex(body));
  EXPECT_EQ(to_hex(std::span(*seal).subspan(20, 24)), to_hex(nonce));
}

// Guards the layout across builds: the head, the nonce's place and the associated data.
TEST(Seal, GoldenSealOfFixedInputs) {
  const auto key = seal_test_key(0x00);
  const KeyId id = seal_test_key_id(0x10);
  const auto nonce = seal_fixed<24>(hex_bytes("404142434445464748494a4b4c4d4e4f5051525354555657"));
  auto seal = seal_test_hook::seal_blob_with_nonce(key, id, nonce, text_bytes("golden seal"), text_bytes("caller"));
  ASSERT_TRUE(seal);
  // The 71 bytes are 3 + 1 + 16 + 24 + 11 + 16. A change to any of these bytes means that seals
  // already stored would no longer open, so a mismatch here is a change of format.
  EXPECT_EQ(to_hex(*seal),
            "545745"                                              // "TWE"
            "01"                                                  // version
            "101112131415161718191a1b1c1d1e1f"                    // key id
            "404142434445464748494a4b4c4d4e4f5051525354555657"    // nonce
            "b3566914b58e5965ea95eb"                              // "golden seal" enciphered
            "d1298c96c611fe08d1532251131e0420");                  // tag
  auto opened = open_blob(key, id, *seal, text_bytes("caller"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, text_bytes("golden seal"));
}

TEST(Seal, RoundTripsAndEachSealHasItsOwnNonce) {
  const auto key = seal_test_key(7);
  const KeyId id = seal_test_key_id(3);
  // The sizes cover the empty plaintext and both sides of ChaCha20's 64-byte block: 63 ends inside
  // the first block and 64 fills it.
  for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{1000}}) {
    std::vector<uint8_t> plain(size, 0x5a);
    auto a = seal_blob(key, id, plain, text_bytes("ad"));
    auto b = seal_blob(key, id, plain, text_bytes("ad"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 60 + size);
    // Key, id, plaintext and associated data are equal, so only the nonce can make the two seals
    // differ. The next check looks at the nonce bytes themselves, since reusing one under the same
    // key would break the cipher's secrecy.
    EXPECT_NE(*a, *b) << size;
    EXPECT_NE(std::vector(a->begin() + 20, a->begin() + 44), std::vector(b->begin() + 20, b->begin() + 44));
    EXPECT_EQ(open_blob(key, id, *a, text_bytes("ad")), plain);
    EXPECT_EQ(open_blob(key, id, *b, text_bytes("ad")), plain);
  }
}

TEST(Seal, KeyMaterialOpensIntoSecretBuffer) {
  const auto key = seal_test_key(4);
  const KeyId id = seal_test_key_id(4);
  const auto unit_key = seal_test_key(0x80);
  auto seal = seal_blob(key, id, unit_key, text_bytes("unit"));
  ASSERT_TRUE(seal);
  auto opened = open_blob_secret(key, id, *seal, text_bytes("unit"));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::ranges::equal(opened->span(), unit_key));
  // The buffer cannot be copied, only moved, and the move empties its source, so a single holder
  // is left to wipe the key.
  SecretBuffer moved = std::move(*opened);
  EXPECT_EQ(moved.size(), 32u);
  // A refusal gives an error and no buffer, with the same kind of error as `open_blob` reports for
  // wrong associated data.
  auto refused = open_blob_secret(key, id, *seal, text_bytes("other"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, E2eError::Kind::DoesNotOpen);
}

TEST(Seal, EveryCheckOfOpeningInItsOrder) {
  const auto key = seal_test_key(1);
  const KeyId id = seal_test_key_id(0xf0);
  const auto aad = text_bytes("the caller's context");
  auto made = seal_blob(key, id, text_bytes("a plaintext of some length"), aad);
  ASSERT_TRUE(made);
  const std::vector<uint8_t> good = *made;
  auto empty_seal = seal_blob(key, id, {}, aad);
  ASSERT_TRUE(empty_seal);
  ASSERT_EQ(empty_seal->size(), 60u);
  // An empty plaintext is a valid result: success with an empty vector, distinct from a failure.
  EXPECT_EQ(open_blob(key, id, *empty_seal, aad), std::vector<uint8_t>{});

  const std::string not_twe = "This is not sealed Tarnwick data: it does not start with TWE.";
  const std::string cut = "This is not sealed Tarnwick data: it is cut short.";
  const std::string version2 =
      "This was sealed in format version 2, which this version of Tarnwick does not know. Update the app.";
  const std::string wrong = "This does not open: the key is wrong or the data was changed.";
  auto flip = [&](size_t at) {
    auto s = good;
    s[at] ^= 0x01;
    return s;
  };
  // The id that `flip(19)` puts into the seal. Offset 19 is the last byte of the key id, so 0xff
  // becomes 0xfe in both places and the expected message names the same id.
  KeyId other = id;
  other[15] ^= 0x01;
  const std::string another = "This was sealed with another key (" + key_id_hex(other) + "), not with " +
                              key_id_hex(id) + ".";
  struct Row {
    std::string name;
    std::vector<uint8_t> seal;
    std::vector<uint8_t> aad;
    std::string error;
  };
  // The rows follow the order of the checks: magic, version, length, key id, then the tag. The
  // short version 2 row breaks the length rule too and must still report its version. From the
  // nonce on, the rows share one message, because a failed tag cannot tell a changed byte from a
  // wrong key or context.
  const std::vector<Row> rows = {
      {"empty", {}, aad, not_twe},
      {"TWE alone", text_bytes("TWE"), aad, not_twe},
      {"another magic", flip(0), aad, not_twe},
      {"version 2, short", {'T', 'W', 'E', 2}, aad, version2},
      {"version 2, whole", [&] { auto s = good; s[3] = 2; return s; }(), aad, version2},
      {"59 bytes", std::vector(empty_seal->begin(), empty_seal->end() - 1), aad, cut},
      {"another key id", flip(19), aad, another},
      {"nonce changed", flip(20), aad, wrong},
      {"nonce end changed", flip(43), aad, wrong},
      {"ciphertext changed", flip(44), aad, wrong},
      {"tag changed", flip(good.size() - 1), aad, wrong},
      {"associated data changed", good, text_bytes("the caller's context!"), wrong},
      {"associated data left out", good, {}, wrong},
  };
  for (const auto& row : rows) {
    auto opened = open_blob(key, id, row.seal, row.aad);
    ASSERT_FALSE(opened) << row.name;
    EXPECT_EQ(opened.error().text(), row.error) << row.name;
  }
  // AnotherKey names the seal's id as found and is decided before decryption: a wrong key
  // under another id still reports the id, not DoesNotOpen.
  auto by_other = open_blob(seal_test_key(9), other, good, aad);
  ASSERT_FALSE(by_other);
  EXPECT_EQ(by_other.error(), E2eError::another_key(other, id));
  // Here the id matches, so the check before decryption passes and the wrong key shows only as a
  // failed tag.
  auto wrong_key = open_blob(seal_test_key(9), id, good, aad);
  ASSERT_FALSE(wrong_key);
  EXPECT_EQ(wrong_key.error().kind, E2eError::Kind::DoesNotOpen);
}

// A seal of `secret` and an empty one under `aad`, then seals broken in each part: cut, another
// magic, version, key id (first and last byte), nonce, ciphertext and tag.
std::vector<std::vector<uint8_t>> good_and_broken_seals(const std::array<uint8_t, 32>& key, const KeyId& id,
                                                        const std::string& secret, const std::vector<uint8_t>& aad) {
  auto made = seal_blob(key, id, text_bytes(secret), aad);
  auto empty = seal_blob(key, id, {}, aad);
  // ASSERT cannot be used in a function that returns a value, so the failure is recorded here and
  // an empty list is returned, over which the callers' loops do nothing.
  EXPECT_TRUE(made && empty);
  if (!made || !empty) return {};
  auto flip = [&](size_t at) {
    auto s = *made;
    s[at] ^= 0x01;
    return s;
  };
  // The position in this list is the row number printed on failure: 0 and 1 are the good seals, 5
  // has version 0 (1 with its low bit flipped), 6 and 7 a changed key id, and 11 is the empty seal
  // cut to 59 bytes.
  return {*made,    *empty,   {},       text_bytes("TWE"), flip(0),
          flip(3),  flip(4),  flip(19), flip(20),          flip(44),
          flip(made->size() - 1), std::vector(empty->begin(), empty->end() - 1)};
}

// Opening in place answers as open_blob does on every seal, good or bad, and a failure leaves
// no plaintext in the caller's buffer. Associated data too long for the stack takes the other road.
TEST(Seal, OpeningInPlaceAnswersAsOpeningIntoANewBuffer) {
  const auto key = seal_test_key(5);
  const KeyId id = seal_test_key_id(0x55);
  const std::string secret = "a plaintext nobody else may read";
  const std::vector<uint8_t> short_aad = text_bytes("line context");
  const std::vector<uint8_t> long_aad(300, 0x61);
  for (const auto& aad : {short_aad, long_aad, std::vector<uint8_t>{}}) {
    const std::vector<std::vector<uint8_t>> seals = good_and_broken_seals(key, id, secret, aad);
    for (size_t row = 0; row < seals.size(); ++row) {
      // Each seal is opened with its own associated data and with a foreign one, so even the good
      // seals pass through the failing road.
      for (const auto& used_aad : {aad, text_bytes("other context")}) {
        auto copied = open_blob(key, id, seals[row], used_aad);
        // Opening overwrites its input, so each round works on a fresh copy. The copy must stay
        // alive while `in_place` is used, because the result points into it.
        std::vector<uint8_t> buffer = seals[row];
        auto in_place = open_blob_in_place(key, id, buffer, used_aad);
        ASSERT_EQ(in_place.has_value(), copied.has_value()) << row;
        if (copied) {
          EXPECT_EQ(std::vector(in_place->begin(), in_place->end()), *copied) << row;
          // The plaintext lies where the ciphertext was, right after the 44-byte header, which
          // shows that it was not moved to another buffer.
          EXPECT_EQ(in_place->data(), buffer.data() + 44) << row;
          continue;
        }
        EXPECT_EQ(in_place.error(), copied.error()) << row;
        const std::string left(buffer.begin(), buffer.end());
        // Row 0 under the other context is the telling case: its ciphertext is intact, so a
        // decryption left behind after the failed tag would show the whole secret here.
        EXPECT_EQ(left.find(secret), std::string::npos) << row;
      }
    }
  }
}

// A head read once and the seal opened under the key of the id it names answer as opening in
// place under that id, on every seal, good or bad: header errors come from the head's read, a
// changed id fails the tag (the id is in the associated data), and a failure leaves no plaintext.
TEST(Seal, OpeningAfterTheHeadWasReadAnswersAsOpeningInPlace) {
  const auto key = seal_test_key(6);
  const KeyId id = seal_test_key_id(0x66);
  const std::string secret = "a plaintext nobody else may read";
  const std::vector<uint8_t> short_aad = text_bytes("line context");
  const std::vector<uint8_t> long_aad(300, 0x62);
  for (const auto& aad : {short_aad, long_aad, std::vector<uint8_t>{}}) {
    const std::vector<std::vector<uint8_t>> seals = good_and_broken_seals(key, id, secret, aad);
    for (size_t row = 0; row < seals.size(); ++row) {
      for (const auto& used_aad : {aad, text_bytes("other context")}) {
        std::vector<uint8_t> buffer = seals[row];
        auto head = read_seal_head(buffer);
        auto found = sealed_blob_key_id(seals[row]);
        ASSERT_EQ(head.has_value(), found.has_value()) << row;
        if (!head) {
          EXPECT_EQ(head.error(), found.error()) << row;
          continue;
        }
        EXPECT_EQ(head->key_id, *found) << row;
        std::vector<uint8_t> copy = seals[row];
        // Passing the id from the head itself rules out the error for another key. A seal with a
        // flipped id therefore gets as far as the tag and fails there, the same answer the headed
        // road must give.
        auto expected = open_blob_in_place(key, head->key_id, copy, used_aad);
        // The caller leaves room for the head in front of its own data, so the cipher gets both as
        // one run of bytes without a further allocation. The zeros are placeholders that opening
        // overwrites.
        std::vector<uint8_t> room(kSealAadHeadSize, 0);
        room.insert(room.end(), used_aad.begin(), used_aad.end());
        auto opened = open_headed_in_place(key, *head, room);
        // Checked before the outcome is known: the head must have been copied into the room
        // whether or not the seal opens.
        EXPECT_TRUE(std::equal(room.begin(), room.begin() + kSealAadHeadSize, seals[row].begin())) << row;
        ASSERT_EQ(opened.has_value(), expected.has_value()) << row;
        if (expected) {
          EXPECT_EQ(std::vector(opened->begin(), opened->end()), std::vector(expected->begin(), expected->end()))
              << row;
          EXPECT_EQ(opened->data(), buffer.data() + 44) << row;
          continue;
        }
        EXPECT_EQ(opened.error(), expected.error()) << row;
        const std::string left(buffer.begin(), buffer.end());
        EXPECT_EQ(left.find(secret), std::string::npos) << row;
      }
    }
  }
  // A head record filled by hand, too short for a seal, or associated data without the head's
  // room, is refused without reading past either.
  std::vector<uint8_t> good = *seal_blob(key, id, text_bytes(secret), short_aad);
  std::vector<uint8_t> short_room(kSealAadHeadSize - 1, 0);
  std::vector<uint8_t> room(kSealAadHeadSize, 0);
  room.insert(room.end(), short_aad.begin(), short_aad.end());
  const HeadedSeal cut{id, std::span(good).first(59)};
  const HeadedSeal whole{id, std::span(good)};
  // Each pair has one thing wrong: a seal of 59 bytes, one below the minimum, with enough room,
  // then a whole seal with one byte too little room. Both use the right key, so the refusal comes
  // from the length alone.
  for (const auto& [seal, aad_room] : {std::pair{cut, std::span<uint8_t>(room)},
                                       std::pair{whole, std::span<uint8_t>(short_room)}}) {
    auto refused = open_headed_in_place(key, seal, aad_room);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, E2eError::Kind::DoesNotOpen);
  }
}

// The limit is checked before anything is allocated or read: the plaintext here is address space
// that is never touched, far more than this test could allocate.
TEST(Seal, PlaintextsAtTheCipherLimitAreRefusedBeforeAllocation) {
  const size_t limit = static_cast<size_t>(kSealPlaintextLimit);
  // PROT_READ with MAP_NORESERVE claims addresses without backing them with memory, which lets a
  // span of such a size exist. One byte extra makes room for the second size tested.
  void* region = mmap(nullptr, limit + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (region == MAP_FAILED) GTEST_SKIP() << "no address space for the limit";
  const auto key = seal_test_key(2);
  const KeyId id = seal_test_key_id(2);
  // The limit itself is already refused, so the longest plaintext that may be sealed is one byte
  // shorter.
  for (size_t size : {limit, limit + 1}) {
    const std::span<const uint8_t> plain(static_cast<const uint8_t*>(region), size);
    auto sealed = seal_blob(key, id, plain, {});
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error().text(), "This is not sealed Tarnwick data: too long to seal.");
    std::array<uint8_t, 24> nonce{};
    // The cipher function is called directly to show that it makes the same check itself and does
    // not rely on `seal_blob` having done so.
    auto raw = xchacha20poly1305_seal(key, nonce, plain, {});
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error(), sealed.error());
  }
  munmap(region, limit + 1);
}

TEST(Seal, RandomBytesFillWhatIsAsked) {
  std::array<uint8_t, 64> a{}, b{};
  ASSERT_TRUE(fill_random(a));
  ASSERT_TRUE(fill_random(b));
  // A fill that did nothing would leave both arrays zero and equal. Two honest fills of 64 bytes
  // match with a chance of 1 in 2^512, so this does not fail by accident.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tw::core
