/*
 * Pins the byte and text forms of container ids, the exact error messages, the rules for root
 * names and the default value of several kinds. Most tests run a table of cases through one
 * function and print the input on failure. The expected bytes are written out by hand, so a change
 * that alters encoder and decoder alike still fails.
 */
#include "crdt/common/id_codec.h"

#include <gtest/gtest.h>

#include "crdt/common/value.h"

namespace vorn {
namespace {

using ByteVector = std::vector<std::uint8_t>;
const ContainerType kIdCodecText{ContainerKind::Text, 0};
const ContainerType kIdCodecMap{ContainerKind::Map, 0};

TEST(ContainerIds, KeyBytes) {
  struct Case {
    ContainerID id;
    ByteVector bytes;
  };
  // The first byte shows the byte code rather than the value number: Text is 0x02, a root Text is
  // 0x80 | 2 = 0x82, and a root of unknown kind 9 is 0x89.
  const Case cases[] = {
      {ContainerID::normal(1, 2, kIdCodecMap), {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},
      {ContainerID::normal(1, 2, kIdCodecText), {0x02, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0}},
      {ContainerID::root("a", kIdCodecText), {0x82, 0x01, 0x61}},
      {ContainerID::root("a", {ContainerKind::Unknown, 9}), {0x89, 0x01, 0x61}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(container_id_to_bytes(c.id), c.bytes) << debug_text(c.id);
    EXPECT_EQ(container_id_from_bytes(c.bytes).value(), c.id);
  }
  const auto long_name = container_id_to_bytes(ContainerID::root(std::string(200, 'n'), kIdCodecMap));
  // 200 needs two LEB128 bytes: the low seven bits are 0x48, which with the continuation bit gives
  // 0xC8, and 200 >> 7 leaves 0x01.
  EXPECT_EQ(long_name[1], 0xC8);
  EXPECT_EQ(long_name[2], 0x01);
  // Unknown(3) takes the code of Tree on the way through.
  EXPECT_EQ(container_id_from_bytes(container_id_to_bytes(ContainerID::root("a", {ContainerKind::Unknown, 3})))->type,
            (ContainerType{ContainerKind::Tree, 0}));
}

TEST(ContainerIds, MalformedKeysAreDecodeErrors) {
  // In order: no bytes at all, a length beyond the name, a length short of it, normal keys of 12
  // and 14 bytes instead of 13, a name that is not UTF-8, a length that needs more than 64 bits,
  // and a root byte with no length after it.
  const ByteVector cases[] = {
      {},
      {0x82, 0x02, 0x61},
      {0x82, 0x00, 0x61},
      {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0},
      {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0},
      {0x82, 0x01, 0xFF},
      {0x82, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02},
      {0x82},
  };
  for (const auto& b : cases) {
    auto r = container_id_from_bytes(b);
    // Stops the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(r) << b.size();
    EXPECT_EQ(r.error().to_string(), "Decode error: (Decode container id failed)");
  }
}

TEST(ContainerIds, TextForms) {
  EXPECT_EQ(to_string(ContainerID::root("notes", kIdCodecText)), "cid:root-notes:Text");
  EXPECT_EQ(to_string(ContainerID::normal(345, 12, kIdCodecMap)), "cid:12@345:Map");
  EXPECT_EQ(
      debug_text(std::vector{ContainerID::root("notes", kIdCodecText), ContainerID::normal(345, 12, kIdCodecMap)}),
      "[Root(\"notes\" Text), Normal(Map 12@345)]");
  struct Case {
    const char* text;
    std::optional<ContainerID> id;
  };
  // Covers the split at the last colon for roots, the single colon allowed for normal ids, empty
  // names, and kind names, which match only in their two listed spellings.
  const Case cases[] = {
      {"cid:root-a:b:Map", ContainerID::root("a:b", kIdCodecMap)},
      {"cid:root-:Map", std::nullopt},
      {"cid:root-", std::nullopt},
      {"cid:1@2:Text", ContainerID::normal(2, 1, kIdCodecText)},
      {"cid:1@2:3:Text", std::nullopt},
      {"cid:1@2:Foo(7)", ContainerID::normal(2, 1, {ContainerKind::Unknown, 7})},
      {"cid:1@2:MAP", std::nullopt},
      {"cid:root-x:movableList", ContainerID::root("x", {ContainerKind::MovableList, 0})},
      {"id:root-a:Map", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_container_id(c.text);
    // Presence is compared first, so that both optionals hold a value when they are dereferenced
    // below.
    ASSERT_EQ(got.has_value(), c.id.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.id) << c.text;
    }
  }
  EXPECT_EQ(parse_container_reference("\xF0\x9F\xA7\xA9:cid:root-a:Text"), ContainerID::root("a", kIdCodecText));
  EXPECT_FALSE(parse_container_reference("cid:root-a:Text"));
}

TEST(ContainerIds, KindTexts) {
  EXPECT_EQ(parse_container_type("Foo(7)").value(), (ContainerType{ContainerKind::Unknown, 7}));
  // 256 is one past the limit of a kind byte and gets the "Unknown container type" message; a
  // closing parenthesis with no opening one gets the "Invalid container type string" message
  // instead.
  EXPECT_EQ(parse_container_type("Unknown(256)").error().to_string(),
            "Decode error: (Unknown container type \"Unknown(256)\". The valid options are "
            "Map|List|Text|Tree|MovableList.)");
  EXPECT_FALSE(parse_container_type("Unknown()"));
  EXPECT_EQ(parse_container_type("abc)").error().to_string(),
            "Decode error: (Invalid container type string \"abc)\")");
  EXPECT_FALSE(parse_container_type("MAP"));
  EXPECT_FALSE(parse_container_type(""));
  EXPECT_EQ(to_string(ContainerType{ContainerKind::Unknown, 9}), "Unknown(9)");
}

TEST(ContainerIds, RootNamesAndDefaultValues) {
  EXPECT_FALSE(is_valid_root_container_name(""));
  EXPECT_FALSE(is_valid_root_container_name("a/b"));
  // The explicit length 3 keeps the zero byte in the string; built from the bare literal, it would
  // end after "a" and be a valid name.
  EXPECT_FALSE(is_valid_root_container_name(std::string("a\0b", 3)));
  EXPECT_FALSE(is_valid_root_container_name("\xF0\x9F\xA4\x9D:x"));
  EXPECT_TRUE(is_valid_root_container_name("\xF0\x9F\xA4\x9D"));
  EXPECT_TRUE(is_valid_root_container_name(":"));
  EXPECT_EQ(default_value({ContainerKind::Counter, 0}), VornValue::from_double(0.0));
  // The default of a counter is a double, and a double zero does not equal an integer zero, so the
  // value's type is part of what is checked.
  EXPECT_FALSE(default_value({ContainerKind::Counter, 0}) == VornValue::from_i64(0));
  EXPECT_EQ(default_value(kIdCodecText), VornValue::from_string(""));
  EXPECT_EQ(default_value({ContainerKind::Tree, 0}), VornValue::list_from_vec({}));
  EXPECT_EQ(default_value({ContainerKind::Unknown, 8}), VornValue());
}

}  // namespace
}  // namespace vorn
