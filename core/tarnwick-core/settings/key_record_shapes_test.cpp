// Two steps of reading the end-to-end key records, as the JSON layer expresses them, shown on
// stand-ins of the records' shapes: the kind of a key unit is an enumeration matched by its
// exact name, and the last element of the unlock ways' array form is an optional, defaulted
// password key way (no element left and null both give none).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json/codec.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core::key_shapes_test {
namespace {

// Starts at 0 and has no gaps, in the same order as the names listed in the Enum specialization
// below; a new kind needs its name at the matching place.
enum class UnitKindShape : uint8_t { Collection, Entry, Chat };

struct PasswordKeyWayShape {
  json::Value params;
  std::string salt;
  std::string public_key;
  std::string wrap;
  bool operator==(const PasswordKeyWayShape&) const = default;
};

struct WaysInShape {
  uint32_t v = 0;
  std::string root_key_id;
  json::Value devices;
  std::optional<json::Value> words;
  std::optional<json::Value> password;
  std::optional<std::string> words_key;
  std::optional<PasswordKeyWayShape> password_key;
  bool operator==(const WaysInShape&) const = default;
};

struct SealedUnitShape {
  UnitKindShape kind = UnitKindShape::Collection;
  std::string unit;
};

}  // namespace
}  // namespace tw::core::key_shapes_test

namespace tw::json {
using namespace tw::core::key_shapes_test;
// The test namespaces are closed above and opened again below because a specialization of a
// tw::json template has to stand in a namespace that encloses the template. It must also come
// before the first read that would instantiate it.
template <>
struct Enum<UnitKindShape> {
  static constexpr std::array<std::string_view, 3> names = {"collection", "entry", "chat"};
};
template <>
struct Record<PasswordKeyWayShape> {
  using T = PasswordKeyWayShape;
  // This name is what refusals show, as in "expected struct PasswordKeyWay", so it leaves out the
  // Shape ending of the C++ type.
  static constexpr std::string_view name = "PasswordKeyWay";
  // The order here is the order of the array form: [{"m":1},"s","p","w"] fills params, salt,
  // public_key and wrap. The last three are all strings, so swapping two of them would still read,
  // with the values in the wrong members. The member is public_key because "public" is a C++
  // keyword.
  static constexpr auto fields = std::make_tuple(field<&T::params>("params"), field<&T::salt>("salt"),
                                                 field<&T::public_key>("public"), field<&T::wrap>("wrap"));
};
template <>
struct Record<WaysInShape> {
  using T = WaysInShape;
  static constexpr std::string_view name = "WaysIn";
  // Only the last field is marked defaulted(), so an array may end after six elements and leave
  // password_key empty.
  static constexpr auto fields = std::make_tuple(
      field<&T::v>("v"), field<&T::root_key_id>("rootKeyId"), field<&T::devices>("devices"),
      field<&T::words>("words"), field<&T::password>("password"), field<&T::words_key>("wordsKey"),
      field<&T::password_key>("passwordKey").defaulted());
};
template <>
struct Record<SealedUnitShape> {
  using T = SealedUnitShape;
  static constexpr std::string_view name = "SealedUnit";
  static constexpr auto fields = std::make_tuple(field<&T::kind>("kind"), field<&T::unit>("unit"));
};
}  // namespace tw::json

namespace tw::core::key_shapes_test {
namespace {

TEST(SettingsKeyRecordShapes, UnitKindNamesAreExact) {
  EXPECT_EQ(json::from_text<SealedUnitShape>(R"({"kind":"chat","unit":"u"})")->kind, UnitKindShape::Chat);
  EXPECT_EQ(json::from_text<SealedUnitShape>(R"({"kind":{"entry":null},"unit":"u"})")->kind, UnitKindShape::Entry);
  for (std::string_view name : {"Entry", "entries", "chat "}) {
    const std::string text = R"({"kind":")" + std::string(name) + R"(","unit":"u"})";
    EXPECT_EQ(json::from_text<SealedUnitShape>(text).error().message,
              "unknown variant `" + std::string(name) + "`, expected one of `collection`, `entry`, `chat`");
  }
  // The object spelling of a kind carries no data, so the value beside the name must be null.
  // {"entry":null} reads, while {"chat":1} fails on the 1 although the name itself is known.
  EXPECT_EQ(json::from_value<SealedUnitShape>(*json::from_text<json::Value>(R"({"kind":{"chat":1},"unit":"u"})"))
                .error()
                .message,
            "invalid type: integer `1`, expected unit");
}

TEST(SettingsKeyRecordShapes, LastElementOfTheUnlockWaysIsAnOptionalPasswordKeyWay) {
  // Left without its closing bracket on purpose: each read below appends the seventh element, if
  // there is one, and the bracket.
  constexpr std::string_view six = R"([1,"r",[],null,null,null)";
  auto missing = json::from_text<WaysInShape>(std::string(six) + "]");
  auto null_way = json::from_text<WaysInShape>(std::string(six) + ",null]");
  ASSERT_TRUE(missing) << missing.error().text();
  ASSERT_TRUE(null_way) << null_way.error().text();
  EXPECT_FALSE(missing->password_key.has_value());
  EXPECT_EQ(*missing, *null_way);

  // The nested record can itself be an array or an object. The object lists its keys in another
  // order, so equal results show that the array goes by position and the object by name.
  auto as_array = json::from_text<WaysInShape>(std::string(six) + R"(,[{"m":1},"s","p","w"]])");
  auto as_object = json::from_text<WaysInShape>(std::string(six) + R"(,{"wrap":"w","salt":"s","public":"p","params":{"m":1}}])");
  ASSERT_TRUE(as_array && as_object);
  EXPECT_EQ(as_array->password_key, as_object->password_key);
  EXPECT_EQ(as_array->password_key->public_key, "p");

  // Being optional excuses only null or absence; a value of the wrong kind is still refused and
  // not taken as none.
  EXPECT_EQ(json::from_text<WaysInShape>(std::string(six) + ",5]").error().message,
            "invalid type: integer `5`, expected struct PasswordKeyWay");
  EXPECT_EQ(json::from_text<WaysInShape>(std::string(six) + R"(,"pk"])").error().message,
            "invalid type: string \"pk\", expected struct PasswordKeyWay");
  // Seven elements are the most the record takes. The null fills the seventh place, so the 1 after
  // it makes the length 8.
  EXPECT_EQ(json::from_value<WaysInShape>(*json::from_text<json::Value>(std::string(six) + ",null,1]")).error().message,
            "invalid length 8, expected fewer elements in array");
}

}  // namespace
}  // namespace tw::core::key_shapes_test
