/*
 * Checks the Argon2id wrapper against shared vectors and its refusals, then the password key built
 * on it. The wrapper is called directly with settings as small as 32 KiB, which password_key would
 * refuse, so the two layers are tested apart. The last test joins them by comparing a password key
 * with a direct hash of the same bytes.
 */
#include "core/tarnwick-core/e2e/password_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/crypto_vectors_test_support.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

// The Argon2id vector of its RFC: a secret value and associated data, 32 KiB, 3 passes, 4 lanes.
TEST(Argon2id, PublishedVectorWithSecretAndAssociatedData) {
  const auto all = crypto_vectors::shared_vectors();
  // Without the vector file the test is skipped, not failed.
  if (!all) GTEST_SKIP() << "no vectors at " << crypto_vectors::kSharedVectors;
  const json::Value* cases = all->find("argon2id");
  ASSERT_TRUE(cases != nullptr && cases->is_array());
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(cases->as_array().empty());
  for (const json::Value& c : cases->as_array()) {
    auto field = [&](std::string_view key) { return crypto_vectors::hex_bytes(c.find(key)->as_string()); };
    // The wrapper always asks for version 0x13, so a vector of another version could not match.
    ASSERT_EQ(c.find("version")->as_uint(), 0x13u);
    const PasswordParams params{static_cast<uint32_t>(c.find("memory_kib")->as_uint()),
                                static_cast<uint32_t>(c.find("passes")->as_uint()),
                                static_cast<uint32_t>(c.find("lanes")->as_uint())};
    std::vector<uint8_t> tag(c.find("tag_length")->as_uint());
    // The vectors returned by field() are temporaries that live until the end of this statement,
    // long enough for the spans made from them.
    auto hashed =
        argon2id_hash(field("password"), field("salt"), field("secret"), field("associated_data"), params, tag);
    ASSERT_TRUE(hashed.has_value()) << hashed.error().text();
    EXPECT_EQ(to_hex(tag), c.find("tag")->as_string());
  }
}

TEST(Argon2id, RefusalsNameTheInputToBlame) {
  std::vector<uint8_t> out(32);
  std::vector<uint8_t> salt(16, 2);
  // The library's own limits: a salt under 8 bytes and an output under 4 are refused as "argon2".
  auto short_salt = argon2id_hash({}, std::vector<uint8_t>(4, 2), {}, {}, PasswordParams{32, 3, 1}, out);
  ASSERT_FALSE(short_salt.has_value());
  EXPECT_EQ(short_salt.error().text(), "The password key settings are out of range: argon2.");
  // The salt is 16 bytes this time, so the 2-byte output is the only thing left to refuse.
  std::vector<uint8_t> tiny(2);
  auto short_out = argon2id_hash({}, salt, {}, {}, PasswordParams{32, 3, 1}, tiny);
  ASSERT_FALSE(short_out.has_value());
  EXPECT_EQ(short_out.error().detail, "argon2");
}

TEST(PasswordKey, SettingsAreCheckedInOrderBeforeAnyWork) {
  struct Case {
    PasswordParams params;
    const char* error;  // nullptr: a key
  };
  // Most refused rows lie one step outside a bound, such as 17 passes where 16 is the most. The
  // row 19'455/1/9 breaks all three settings and must name memory, the first one checked. The
  // accepted row sits on the lowest value of every range.
  const Case cases[] = {
      {{19'455, 2, 1}, "The password key settings are out of range: memory."},
      {{1'048'577, 2, 1}, "The password key settings are out of range: memory."},
      {{19'455, 1, 9}, "The password key settings are out of range: memory."},
      {{19'456, 1, 1}, "The password key settings are out of range: passes."},
      {{19'456, 17, 1}, "The password key settings are out of range: passes."},
      {{19'456, 2, 9}, "The password key settings are out of range: lanes."},
      {{19'456, 2, 0}, "The password key settings are out of range: lanes."},
      {{19'456, 2, 1}, nullptr},
  };
  const Salt16 salt{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const Case& c : cases) {
    auto key = password_key("correct horse", salt, c.params);
    std::string label = std::to_string(c.params.memory_kib) + "/" + std::to_string(c.params.iterations) + "/" +
                        std::to_string(c.params.parallelism);
    if (c.error == nullptr) {
      EXPECT_TRUE(key.has_value()) << label;
    } else {
      ASSERT_FALSE(key.has_value()) << label;
      EXPECT_EQ(key.error().text(), c.error) << label;
    }
  }
}

TEST(PasswordKey, IsArgon2idOfThePasswordBytesAsTyped) {
  const Salt16 salt{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  const PasswordParams params{19'456, 2, 1};
  // The last letter is one accented character written as the two UTF-8 bytes C3 A9, so five bytes
  // are hashed. The spelling further down uses a plain "e" and a combining accent, CC 81, which
  // makes six.
  auto key = password_key("Caf\xC3\xA9", salt, params);
  ASSERT_TRUE(key.has_value());
  std::vector<uint8_t> raw(32);
  const std::string typed = "Caf\xC3\xA9";
  ASSERT_TRUE(argon2id_hash(platform::as_bytes(typed), salt, {}, {},
                            params, raw)
                  .has_value());
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), key->bytes.begin()));
  // The decomposed spelling of the same word is other bytes, so another key: nothing is normalised.
  auto decomposed = password_key("Cafe\xCC\x81", salt, params);
  ASSERT_TRUE(decomposed.has_value());
  EXPECT_NE(decomposed->bytes, key->bytes);
}

}  // namespace
}  // namespace tw::core
