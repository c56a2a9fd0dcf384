// Tag, purge and setting commands: what is written back, the states of "color", the free JSON of
// the settings, the patch's ordered map, and the refusals.
#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/command_test_support.h"

namespace tw::core {
namespace {

using test_support::Case;
using test_support::message;
using test_support::payload;
using test_support::rewritten;

TEST(CommandTag, WrittenBackAndRefused) {
  // A null means different things by field. For updateTag a null color is written back, as it
  // clears the colour, while a null name vanishes and keeps the name. For createTag a null color
  // equals a missing one, and updatedAt is dropped because CreateTag has no such field. In the
  // array form the places are id, name, color, so of the two nulls just the second survives.
  const std::pair<std::string_view, std::string_view> written[] = {
      {R"({"op":"updateTag","id":"t1","color":null})", R"({"op":"updateTag","id":"t1","color":null})"},
      {R"({"op":"updateTag","id":"t1","name":null})", R"({"op":"updateTag","id":"t1"})"},
      {R"({"op":"updateTag","color":"red","name":"N","id":"t1"})", R"({"op":"updateTag","id":"t1","name":"N","color":"red"})"},
      {R"({"op":"createTag","id":"t1","name":"N","color":null,"deletedAt":2,"createdAt":1,"updatedAt":3})",
       R"({"op":"createTag","id":"t1","name":"N","createdAt":1,"deletedAt":2})"},
      {R"(["updateTag","t1",null,null])", R"({"op":"updateTag","id":"t1","color":null})"},
  };
  for (const auto& [text, want] : written) EXPECT_EQ(rewritten(text), want) << text;
  // Looks at the state in the payload itself, since a null that was read as absent would silently
  // turn "clear the colour" into "keep it".
  EXPECT_TRUE(payload<UpdateTag>(R"({"op":"updateTag","id":"t1","color":null})").color.is_cleared());

  // A repeated key is refused even when its first value was null. The required name takes no null
  // in createTag, though updateTag accepts one. The array for updateTag has 4 elements after the
  // operation word against 3 fields, so the surplus one is refused.
  const Case refused[] = {
      {R"({"op":"createTag"})", "missing field `id`"},
      {R"({"op":"createTag","id":"t1"})", "missing field `name`"},
      {R"({"op":"createTag","id":"t1","name":"N","color":null,"color":"red"})", "duplicate field `color`"},
      {R"({"op":"createTag","id":"t1","name":"N","createdAt":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"op":"createTag","id":"t1","name":"N","createdAt":"12"})", "invalid type: string \"12\", expected i64"},
      {R"({"op":"createTag","id":"t1","name":null})", "invalid type: null, expected a string"},
      {R"(["createTag","t1"])", "invalid length 1, expected struct CreateTag with 5 elements"},
      {R"(["updateTag","t1",null,null,null])", "invalid length 4, expected 3 elements in sequence"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

TEST(CommandPurge, KindWordsAndOrder) {
  // The input gives the id first; the output puts kind before id, in the order of the struct's
  // fields.
  EXPECT_EQ(rewritten(R"({"op":"purge","id":"g1","kind":"globalCollection"})"),
            R"({"op":"purge","kind":"globalCollection","id":"g1"})");
  EXPECT_EQ(payload<Purge>(R"(["purge","attachment","a1"])").kind, ItemKind::Attachment);
  // With both fields missing, kind is the one reported. A null kind gets the wording "string or
  // map", unlike the plain string fields, which expect "a string".
  const Case refused[] = {
      {R"({"op":"purge","id":"g1","kind":"global_collection"})",
       "unknown variant `global_collection`, expected one of `collection`, `property`, `entry`, `tag`, "
       "`globalCollection`, `chat`, `attachment`"},
      {R"({"op":"purge"})", "missing field `kind`"},
      {R"({"op":"purge","kind":"tag"})", "missing field `id`"},
      {R"({"op":"purge","kind":null,"id":"t"})", "invalid type: null, expected string or map"},
      {R"(["purge","tag"])", "invalid length 1, expected struct Purge with 2 elements"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

TEST(CommandSetting, DocumentsAndPatches) {
  // A document given as JSON text stays a string and is not parsed into an object. In the patches
  // "B" comes before "a" because its byte is smaller (0x42 against 0x61), and nested objects are
  // sorted as well: {"y":1,"x":2} becomes {"x":2,"y":1}.
  const std::pair<std::string_view, std::string_view> written[] = {
      // No document removes the setting; it is written as null.
      {R"({"op":"setSetting","key":"sidebar"})", R"({"op":"setSetting","key":"sidebar","json":null})"},
      {R"({"op":"setSetting","key":"sidebar","json":null})", R"({"op":"setSetting","key":"sidebar","json":null})"},
      {R"(["setSetting","sidebar",null])", R"({"op":"setSetting","key":"sidebar","json":null})"},
      // The document is free JSON: objects come back in key order, numbers keep their kind.
      {R"({"op":"setSetting","json":{"version":1,"b":[1.0,2,-3],"a":"x"},"key":"theme"})",
       R"({"op":"setSetting","key":"theme","json":{"a":"x","b":[1.0,2,-3],"version":1}})"},
      {R"({"op":"setSetting","key":"k","json":"{\"version\":1}"})", R"({"op":"setSetting","key":"k","json":"{\"version\":1}"})"},
      // The patch's keys in byte order; a repeated key keeps its last value; null values stay.
      {R"({"op":"patchSetting","key":"k","set":{"b":1,"a":null}})", R"({"op":"patchSetting","key":"k","set":{"a":null,"b":1}})"},
      {R"({"op":"patchSetting","key":"k","set":{"a":1,"B":2,"a":{"y":1,"x":2}}})",
       R"({"op":"patchSetting","key":"k","set":{"B":2,"a":{"x":2,"y":1}}})"},
      {R"({"op":"patchSetting","key":"k","set":{}})", R"({"op":"patchSetting","key":"k","set":{}})"},
  };
  for (const auto& [text, want] : written) EXPECT_EQ(rewritten(text), want) << text;
  // A null document must read as an empty optional, not as an optional holding a JSON null;
  // otherwise removing a setting and storing null could not be told apart by its reader.
  EXPECT_FALSE(payload<SetSetting>(R"({"op":"setSetting","key":"sidebar","json":null})").json);

  // The object form may leave out "json", but the array form needs its place, hence the length 1
  // against 2. Null is fine as a value inside "set" and refused as "set" itself.
  const Case refused[] = {
      {R"(["setSetting","sidebar"])", "invalid length 1, expected struct SetSetting with 2 elements"},
      {R"({"op":"setSetting","json":{}})", "missing field `key`"},
      {R"({"op":"patchSetting","key":"k","set":null})", "invalid type: null, expected a map"},
      {R"({"op":"patchSetting","key":"k","set":[1]})", "invalid type: sequence, expected a map"},
      {R"({"op":"patchSetting","key":"k"})", "missing field `set`"},
      {R"({"op":"patchSetting","set":{}})", "missing field `key`"},
      {R"(["patchSetting","k"])", "invalid length 1, expected struct PatchSetting with 2 elements"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tw::core
