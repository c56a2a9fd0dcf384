#include "core/tarnwick-core/e2e/password_key.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw::core {
namespace {

std::vector<uint8_t> password_test_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The Argon2id vector of its RFC: a secret value and associated data, 32 KiB, 3 passes, 4 lanes.
TEST(Argon2id, PublishedVectorWithSecretAndAssociatedData) {
  auto password = password_test_hex("0101010101010101010101010101010101010101010101010101010101010101");
  auto salt = password_test_hex("02020202020202020202020202020202");
  auto secret = password_test_hex("0303030303030303");
  auto ad = password_test_hex("040404040404040404040404");
  std::vector<uint8_t> tag(32);
  auto hashed = argon2id_hash(password, salt, secret, ad, PasswordParams{32, 3, 4}, tag);
  ASSERT_TRUE(hashed.has_value()) << hashed.error().text();
  EXPECT_EQ(tag, password_test_hex("0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659"));
}

TEST(Argon2id, RefusalsNameTheInputToBlame) {
  std::vector<uint8_t> out(32);
  std::vector<uint8_t> salt(16, 2);
  // The library's own limits: a salt under 8 bytes and an output under 4 are refused as "argon2".
  auto short_salt = argon2id_hash({}, std::vector<uint8_t>(4, 2), {}, {}, PasswordParams{32, 3, 1}, out);
  ASSERT_FALSE(short_salt.has_value());
  EXPECT_EQ(short_salt.error().text(), "The password key settings are out of range: argon2.");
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
  auto key = password_key("Caf\xC3\xA9", salt, params);
  ASSERT_TRUE(key.has_value());
  std::vector<uint8_t> raw(32);
  const std::string typed = "Caf\xC3\xA9";
  ASSERT_TRUE(argon2id_hash(std::span(reinterpret_cast<const uint8_t*>(typed.data()), typed.size()), salt, {}, {},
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
