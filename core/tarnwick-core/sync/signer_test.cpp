/*
 * Checks Ed25519Signer through its public calls: a generated key's round trip, PKCS#8 documents of
 * both versions, documents it must refuse, and signatures against published vectors. Apart from
 * the round trip, the tests hand a document to from_pkcs8 and compare the public key, the kept
 * bytes, the error or the signature with a value known beforehand. The inputs reach the seed by
 * both routes in signer.cpp, the fixed head compared byte by byte and OpenSSL's parser. The tests
 * share only constants and small helpers, so they can run in any order.
 */
#include "core/tarnwick-core/sync/signer.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

// Bad hex is a non-fatal failure, because ASSERT macros need a function that returns void; the
// empty fallback lets the caller go on with a defined value.
std::vector<uint8_t> signer_test_hex(std::string_view hex) {
  auto bytes = from_hex(hex);
  EXPECT_TRUE(bytes.has_value()) << hex;
  return bytes.value_or(std::vector<uint8_t>{});
}

// The span owns nothing, so the text must outlive it, as a string literal does.
std::span<const uint8_t> signer_test_text_bytes(std::string_view text) {
  return platform::as_bytes(text);
}

// The version 1 PKCS#8 document of an Ed25519 seed: the fixed head, then the 32 seed bytes.
std::vector<uint8_t> pkcs8_v1_of_seed(std::span<const uint8_t> seed) {
  // The second byte, 0x2e, is the outer length: 14 more head bytes and 32 seed bytes make 46, and
  // the whole document is 48 bytes. A seed of another size would make that length wrong. This is
  // exactly the form ed25519_seed takes without calling OpenSSL.
  auto der = signer_test_hex("302e020100300506032b657004220420");
  der.insert(der.end(), seed.begin(), seed.end());
  return der;
}

// The examples of RFC 8410 section 10.3: one private key as a version 1 document, and as a
// version 2 document with an attribute and its public key.
constexpr std::string_view kRfc8410Version1 = "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC";
constexpr std::string_view kRfc8410Version2 =
    "MHICAQEwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC"
    "oB8wHQYKKoZIhvcNAQkJFDEPDA1DdXJkbGUgQ2hhaXJzgSEAGb9ECWmEzf6FQbrB"
    "Z9w7lshQhqowtrbLDFw4rXAxZuE=";
constexpr std::string_view kRfc8410PublicKey = "19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1";

TEST(Ed25519Signer, GeneratedBytesLoadAgainAndSignAlike) {
  auto made = Ed25519Signer::generate();
  ASSERT_TRUE(made.has_value()) << made.error().text();
  auto loaded = Ed25519Signer::from_pkcs8(made->pkcs8());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->public_key(), made->public_key());
  EXPECT_EQ(loaded->pkcs8(), made->pkcs8());

  const auto message = signer_test_text_bytes("a line hash");
  auto first = made->sign(message);
  auto second = loaded->sign(message);
  ASSERT_TRUE(first && second);
  // Ed25519 signatures are deterministic, so the same key and message must give the same bytes.
  EXPECT_EQ(*first, *second);
  EXPECT_TRUE(verify_ed25519(made->public_key(), message, *first));

  // Two keys made one after the other are not the same key.
  auto other = Ed25519Signer::generate();
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->public_key(), made->public_key());
}

// The version 2 document is rewritten as version 1 without its public key before the seed is read,
// and the key it carried is then compared with the one the seed gives.
TEST(Ed25519Signer, BothPkcs8VersionsLoad) {
  for (std::string_view text : {kRfc8410Version1, kRfc8410Version2}) {
    auto der = base64_decode_lenient(text);
    ASSERT_TRUE(der.has_value());
    auto signer = Ed25519Signer::from_pkcs8(*der);
    ASSERT_TRUE(signer.has_value()) << text << ": " << signer.error().text();
    // public_key() returns by value; without this copy, begin() and end() below would point into
    // two different temporaries.
    const auto key = signer->public_key();
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), signer_test_hex(kRfc8410PublicKey));
    EXPECT_EQ(signer->pkcs8(), *der);  // kept as given, not the form the parser read
  }
}

TEST(Ed25519Signer, EachFormOfASeedGivesTheSeedsKey) {
  const std::vector<uint8_t> rfc_seed = signer_test_hex("d4ee72dbf913584ad5b6d8f1f769f8ad3afe7c28cbf1d4fbe097a88f44755842");
  // Ed25519 hashes its seed, so any 32 bytes make a valid one, the extreme patterns included.
  const std::vector<std::vector<uint8_t>> seeds = {std::vector<uint8_t>(32, 0), std::vector<uint8_t>(32, 0xff), rfc_seed};
  for (const std::vector<uint8_t>& seed : seeds) {
    SCOPED_TRACE(to_hex(seed));
    std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> expected{};
    std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    // from_pkcs8 derives its key with this same libsodium call, so a mismatch below points at how
    // the seed was read from the document.
    crypto_sign_seed_keypair(expected.data(), secret.data(), seed.data());
    // The plain document, and the same seed with an attribute (a longer version 1 document).
    std::vector<uint8_t> plain = pkcs8_v1_of_seed(seed);
    // The same head with a larger outer length. The attribute after the seed makes the document
    // longer than 48 bytes, which sends it to OpenSSL instead of the fixed head comparison.
    std::vector<uint8_t> with_attribute = signer_test_hex("3043020100300506032b657004220420");
    with_attribute.insert(with_attribute.end(), seed.begin(), seed.end());
    const auto attribute = signer_test_hex("a0133011060a2a864886f70d01090914310302012a");
    with_attribute.insert(with_attribute.end(), attribute.begin(), attribute.end());
    // The outer length counts all but its own tag and length bytes: 16 + 32 + 21 = 69 bytes in
    // all, so 67. One byte is enough only below 128.
    with_attribute[1] = static_cast<uint8_t>(with_attribute.size() - 2);
    for (const auto& der : {plain, with_attribute}) {
      auto signer = Ed25519Signer::from_pkcs8(der);
      ASSERT_TRUE(signer.has_value()) << to_hex(der) << ": " << signer.error().text();
      EXPECT_EQ(signer->public_key(), expected);
      EXPECT_EQ(signer->pkcs8(), der);
    }
  }
}

TEST(Ed25519Signer, RefusesWhatIsNotAnEd25519PrivateKey) {
  auto v2 = base64_decode_lenient(kRfc8410Version2).value();
  auto v2_other_public_key = v2;
  // The public key is the last member, so flipping a bit of its last byte leaves a document that
  // still reads; only the comparison with the seed's key refuses it.
  v2_other_public_key.back() ^= 1;
  auto v1 = base64_decode_lenient(kRfc8410Version1).value();
  auto v1_trailing = v1;
  v1_trailing.push_back(0);
  auto v1_version_3 = v1;
  // Byte 4 is the value of the version INTEGER, after the outer tag and length and the INTEGER's
  // own. The value counts from 0, so 2 means version 3.
  v1_version_3[4] = 2;
  auto v1_cut = v1;
  // The outer length now reaches one byte past the end, which read_der_element refuses.
  v1_cut.pop_back();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // The X25519 document has the same 48-byte size as a plain Ed25519 one and differs in the
  // algorithm identifier, so size alone must not let it through. The public key document fails
  // earlier, as its first member is not an INTEGER.
  const Case cases[] = {
      {"empty", {}},
      {"an X25519 private key", signer_test_hex("302e020100300506032b656e04220420" + std::string(64, '7'))},
      {"a public key", signer_test_hex("302a300506032b6570032100" + std::string(kRfc8410PublicKey))},
      {"version 2 with a public key of another seed", v2_other_public_key},
      {"a byte after the document", v1_trailing},
      {"version 3", v1_version_3},
      {"cut short", v1_cut},
      {"the bare seed", std::vector<uint8_t>(v1.end() - 32, v1.end())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto signer = Ed25519Signer::from_pkcs8(c.bytes);
    ASSERT_FALSE(signer.has_value());
    EXPECT_EQ(signer.error().code, ErrorCode::Invalid);
    // The texts are written out instead of taken from the constants, so a change to the wording in
    // signer.h fails here.
    EXPECT_EQ(signer.error().message, "This is not an Ed25519 device key.");
    EXPECT_EQ(signer.error().fix, "Pass the PKCS#8 bytes Ed25519Signer::generate returned.");
  }
}

// RFC 8032 section 7.1, tests 1 to 3: the first three lines of the Ed25519 vectors, each
// "secret and public key:public key:message:signature and message:".
TEST(Ed25519Signer, SignsThePublishedVectors) {
  const std::filesystem::path file =
      "/usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/Ed25519/sign.input";
  std::ifstream in(file);
  // The vectors are read from a system path, so a machine without them skips the test instead of
  // failing it.
  if (!in) GTEST_SKIP() << "the Ed25519 vectors are not installed at " << file;
  std::string line;
  for (int test = 1; test <= 3 && std::getline(in, line); ++test) {
    SCOPED_TRACE(test);
    std::vector<std::string> fields;
    std::stringstream parts(line);
    // An empty field between two colons is kept, so an empty message does not shift the signature.
    // The colon that ends the line adds no field, which leaves four.
    for (std::string f; std::getline(parts, f, ':');) fields.push_back(f);
    ASSERT_GE(fields.size(), 4u);
    const auto secret = signer_test_hex(fields[0]);
    const auto public_key = signer_test_hex(fields[1]);
    const auto message = signer_test_hex(fields[2]);
    // The signature is 64 bytes, so 128 hex digits; the message repeated after it is cut off.
    const auto signature = signer_test_hex(fields[3].substr(0, 128));

    // The first field is the seed followed by the public key, and the document takes the seed
    // alone.
    auto signer = Ed25519Signer::from_pkcs8(pkcs8_v1_of_seed(std::span(secret).first(32)));
    ASSERT_TRUE(signer.has_value()) << signer.error().text();
    const auto key = signer->public_key();
    EXPECT_EQ(std::vector<uint8_t>(key.begin(), key.end()), public_key);
    auto made = signer->sign(message);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(std::vector<uint8_t>(made->begin(), made->end()), signature);
    EXPECT_TRUE(verify_ed25519(public_key, message, signature));
    // One more byte, even a zero, must make the signature fail.
    auto changed = message;
    changed.push_back(0);
    EXPECT_FALSE(verify_ed25519(public_key, changed, signature));
  }
}

}  // namespace
}  // namespace tw::core
