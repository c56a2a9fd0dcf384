// The password parameters in both text forms, and the encodings of the key records' fixed-size
// bytes: 16-byte key ids as hexadecimal digits, salts and public keys as padded base64.
#include <gtest/gtest.h>

#include <string>

#include "core/tarnwick-core/e2e/key_records.h"

namespace tw::core {
namespace {

// The string starts empty, so what the writer leaves in it is compared as a whole document.
std::string params_compact(const PasswordParams& p) {
  std::string out;
  write_password_params_json(out, p);
  return out;
}
std::string params_indented(const PasswordParams& p) {
  std::string out;
  write_password_params_json_indented(out, p);
  return out;
}

// Both directions are checked for each case: the value must give the two texts byte for byte, and
// either text must parse back to an equal value, so the one parser has to accept the indented
// whitespace too.
TEST(PasswordParamsJson, BothFormsOfEveryValue) {
  struct Case {
    PasswordParams params;
    std::string_view compact;
    std::string_view indented;
  };
  // Zero must still be written out as a member, and 4294967295 is 2^32 - 1, the largest unsigned
  // 32-bit number, which must come out in full digits without a sign.
  const Case cases[] = {
      {{19456, 2, 1}, R"({"memoryKib":19456,"iterations":2,"parallelism":1})",
       "{\n  \"memoryKib\": 19456,\n  \"iterations\": 2,\n  \"parallelism\": 1\n}"},
      {{0, 0, 0}, R"({"memoryKib":0,"iterations":0,"parallelism":0})",
       "{\n  \"memoryKib\": 0,\n  \"iterations\": 0,\n  \"parallelism\": 0\n}"},
      {{4294967295U, 4294967295U, 4294967295U},
       R"({"memoryKib":4294967295,"iterations":4294967295,"parallelism":4294967295})",
       "{\n  \"memoryKib\": 4294967295,\n  \"iterations\": 4294967295,\n  \"parallelism\": 4294967295\n}"},
      // The order is the members' whatever the values.
      {{1, 1048576, 8}, R"({"memoryKib":1,"iterations":1048576,"parallelism":8})",
       "{\n  \"memoryKib\": 1,\n  \"iterations\": 1048576,\n  \"parallelism\": 8\n}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(params_compact(c.params), c.compact);
    EXPECT_EQ(params_indented(c.params), c.indented);
    for (std::string_view text : {c.compact, c.indented}) {
      auto back = password_params_from_json(text);
      // Stops the test here on a failed parse, because the next line dereferences the result.
      ASSERT_TRUE(back) << back.error().text();
      EXPECT_EQ(*back, c.params);
    }
  }
}

// Nested at depth d in the recovery layout, every member line of the parameters starts with
// 2(d+1) spaces and the closing brace with 2d.
TEST(PasswordParamsJson, IndentedAtEveryDepth) {
  const PasswordParams params{19456, 2, 1};
  // Depth 1 gives 2 * (1 + 1) = 4 spaces before a member and 2 before the closing brace. The text
  // is searched, not compared whole, so what surrounds the parameters may vary.
  auto expect_at_depth = [&](const std::string& text, size_t depth) {
    const std::string member(2 * (depth + 1), ' ');
    const std::string closing(2 * depth, ' ');
    const std::string want = "\"params\": {\n" + member + "\"memoryKib\": 19456,\n" + member + "\"iterations\": 2,\n" +
                             member + "\"parallelism\": 1\n" + closing + "}";
    EXPECT_NE(text.find(want), std::string::npos) << "depth " << depth << " in\n" << text;
  };
  std::string way;
  // One more enclosing object means one more level: the way alone holds the parameters at depth 1,
  // the ways around it at 2 and the whole record at 3.
  write_password_way_json_indented(way, PasswordWay{.params = params, .salt = {}, .sealed = {}});
  expect_at_depth(way, 1);
  WaysIn ways;
  ways.password = PasswordWay{.params = params, .salt = {}, .sealed = {}};
  std::string ways_text;
  write_ways_in_json_indented(ways_text, ways);
  expect_at_depth(ways_text, 2);
  KeysRecord record;
  // This step fills password_key instead of password, so the nesting is checked through that way's
  // writer as well.
  record.ways.password_key = PasswordKeyWay{.params = params, .salt = {}, .public_key = {}, .wrap = {}};
  std::string record_text;
  write_keys_record_json_indented(record_text, record);
  expect_at_depth(record_text, 3);
  // The compact form of the same record nests the compact parameters.
  std::string compact;
  write_keys_record_json(compact, record);
  EXPECT_NE(compact.find(R"("params":{"memoryKib":19456,"iterations":2,"parallelism":1},)"), std::string::npos) << compact;
}

TEST(PasswordParamsJson, FixedSizeBytesKeepTheirSize) {
  struct Case {
    std::string_view what;
    KeyId root_key_id;
    Salt16 salt;
    std::string_view hex;
    std::string_view salt_text;
  };
  // The first byte proves that a leading zero digit is kept, the last that the 14 zero bytes
  // between are not dropped: 2 + 28 + 2 = 32 digits.
  KeyId mixed{};
  mixed[0] = 0x0a;
  mixed[15] = 0xff;
  Salt16 counting{};
  // Distinct bytes show up any change of order: 0, 1, 2 encode to "AAEC".
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
  Salt16 all_ones{};
  // Every six-bit group is 63, written "/", except the last, which holds two one bits and four
  // zero bits: 48, written "w".
  all_ones.fill(0xff);
  const Case cases[] = {
      {"zero bytes", KeyId{}, Salt16{}, "00000000000000000000000000000000", "AAAAAAAAAAAAAAAAAAAAAA=="},
      {"0x0a first, 0xff last", mixed, counting, "0a0000000000000000000000000000ff", "AAECAwQFBgcICQoLDA0ODw=="},
      {"all ones", KeyId{}, all_ones, "00000000000000000000000000000000", "/////////////////////w=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaysIn ways;
    ways.root_key_id = c.root_key_id;
    ways.password = PasswordWay{.params = {}, .salt = c.salt, .sealed = {}};
    std::string text;
    write_ways_in_json(text, ways);
    EXPECT_NE(text.find("\"rootKeyId\":\"" + std::string(c.hex) + "\""), std::string::npos) << text;
    // Checks the table's own text first: 16 bytes are five groups of three, 20 characters, and one
    // byte left over, which takes two characters and "==".
    ASSERT_EQ(c.salt_text.size(), 24u);
    EXPECT_TRUE(c.salt_text.ends_with("=="));
    EXPECT_NE(text.find("\"salt\":\"" + std::string(c.salt_text) + "\""), std::string::npos) << text;
    auto back = ways_in_from_json(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, ways);
  }
  // A 32-byte key is 44 characters ending in "="; an empty byte string an empty JSON string.
  WordsKeyWay words_key;
  // Three bytes of 0xfb split into 62, 63, 47 and 59, written "+/v7", so both non-alphanumeric
  // characters of standard base64 appear. The two bytes left after ten groups give "+/s=".
  words_key.public_key.fill(0xfb);
  std::string key_text;
  write_words_key_way_json(key_text, words_key);
  EXPECT_TRUE(key_text.starts_with(R"({"public":"+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=",)")) << key_text;
  std::string empty;
  write_words_way_json(empty, WordsWay{});
  EXPECT_EQ(empty, R"({"sealed":""})");
}

}  // namespace
}  // namespace tw::core
