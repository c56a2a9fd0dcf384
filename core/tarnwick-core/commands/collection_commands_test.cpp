// Collection and global-collection commands: which keys are written back, the three states of
// the updates, the nested banner and settings documents, and the refusals.
#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/command_test_support.h"

namespace tw::core {
namespace {

using test_support::Case;
using test_support::kRead;
using test_support::payload;
using test_support::refusal;
using test_support::rewritten;

// Comparing whole texts pins the key order as well as the values: the third row gives its keys
// shuffled, with deletedAt near the front, and expects them back in the declaration order of
// CreateCollection, the three times last.
TEST(CommandCollection, WrittenBack) {
  // In the last row the values after the operation word fill id, name, icon and description in
  // turn. The null for name, a plain optional, is dropped, while the null for icon, a ThreeState,
  // is kept as a clear. An update has no time fields, so createdAt, updatedAt and deletedAt are
  // skipped as unknown keys. Inside the banner the integer scale 1 is written as 1.0, and inside
  // the settings a false tree is left out.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"createCollection","id":"c1","name":"Books"})", R"({"op":"createCollection","id":"c1","name":"Books"})"},
      // A null optional key of a create is a missing key.
      {R"({"op":"createCollection","name":"B","icon":null,"tags":null,"hidden":null,"id":"c1"})",
       R"({"op":"createCollection","id":"c1","name":"B"})"},
      {R"({"op":"createCollection","id":"c1","name":"B","deletedAt":-1,"createdAt":5,"folder":"out","ai":"local",)"
       R"("hidden":false,"tags":[],"orderKey":"a0","updatedAt":6,"description":"d","icon":"i"})",
       R"({"op":"createCollection","id":"c1","name":"B","icon":"i","description":"d","tags":[],"ai":"local",)"
       R"("hidden":false,"folder":"out","orderKey":"a0","createdAt":5,"updatedAt":6,"deletedAt":-1})"},
      // Null clears the three-state keys and is written back; elsewhere it keeps and is left out.
      {R"({"op":"updateCollection","id":"c1","icon":null,"description":null,"banner":null})",
       R"({"op":"updateCollection","id":"c1","icon":null,"description":null,"banner":null})"},
      {R"({"op":"updateCollection","id":"c1","name":null,"settings":null,"tags":null,"ai":null,"hidden":null,)"
       R"("folder":null,"orderKey":null})",
       R"({"op":"updateCollection","id":"c1"})"},
      {R"({"op":"updateCollection","id":"c1","createdAt":1,"updatedAt":2,"deletedAt":3})",
       R"({"op":"updateCollection","id":"c1"})"},
      {R"({"op":"updateCollection","id":"c1","tags":[]})", R"({"op":"updateCollection","id":"c1","tags":[]})"},
      // Nested documents are written by their own writers: unknown keys after the known ones.
      {R"({"op":"updateCollection","id":"c1","banner":{"zoom":2,"scale":1,"version":1,"b":null}})",
       R"({"op":"updateCollection","id":"c1","banner":{"version":1,"scale":1.0,"b":null,"zoom":2}})"},
      {R"({"op":"createCollection","id":"c1","name":"B","settings":{"tree":false,"version":2,"x":1}})",
       R"({"op":"createCollection","id":"c1","name":"B","settings":{"version":2,"x":1}})"},
      // Array form: optional places may be left off the end; null in a three-state place clears.
      {R"(["createCollection","c1","B"])", R"({"op":"createCollection","id":"c1","name":"B"})"},
      {R"(["updateCollection","c1",null,null,"d"])", R"({"op":"updateCollection","id":"c1","icon":null,"description":"d"})"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;

  // The three states are checked on the payload too, with one field in each: icon is null,
  // description has a value and banner is missing.
  const auto u = payload<UpdateCollection>(R"({"op":"updateCollection","id":"c1","icon":null,"description":"d"})");
  EXPECT_TRUE(u.icon.is_cleared());
  EXPECT_TRUE(u.description.is_set());
  EXPECT_TRUE(u.banner.is_absent());
  // name is a plain optional, so a missing key leaves it empty, and a null would look the same.
  EXPECT_FALSE(u.name);
  // Reading accepts a negative time; refusing one is left to the engine.
  EXPECT_EQ(payload<CreateCollection>(R"({"op":"createCollection","id":"c","name":"n","createdAt":-1})").created_at, -1);
}

// The messages are compared in full, so a change of wording or of the order in which errors are
// found fails here. When id and name are both missing, id is reported, as the field declared
// first.
TEST(CommandCollection, Refusals) {
  // Two integers that are too large fail differently: 9223372036854775808 still fits an unsigned
  // 64-bit integer and is refused as an integer, while 18446744073709551616, which is 2 to the
  // power 64, does not fit and is reported as floating point. A repeated key is refused even when
  // both values are equal or the first is null. Arrays that are too short and too long have
  // separate texts: updateCollection has 11 places, so 12 values give the second one.
  const Case cases[] = {
      {R"({"op":"createCollection","id":"c1"})", "missing field `name`"},
      {R"({"op":"createCollection"})", "missing field `id`"},
      // Keys are matched exactly: another case is an unknown key, skipped.
      {R"({"op":"createCollection","id":"c1","Name":"B"})", "missing field `name`"},
      {R"({"op":"createCollection","Id":"c1","name":"B"})", "missing field `id`"},
      {R"({"op":"createCollection","id":"c1","id":"c1","name":"B"})", "duplicate field `id`"},
      {R"({"op":"updateCollection","id":"c1","icon":null,"icon":"x"})", "duplicate field `icon`"},
      {R"({"op":"createCollection","id":null,"name":"B"})", "invalid type: null, expected a string"},
      {R"({"op":"createCollection","id":"c1","name":"B","hidden":"true"})",
       "invalid type: string \"true\", expected a boolean"},
      {R"({"op":"createCollection","id":"c1","name":"B","createdAt":1.0})",
       "invalid type: floating point `1.0`, expected i64"},
      {R"({"op":"createCollection","id":"c1","name":"B","createdAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"createCollection","id":"c1","name":"B","createdAt":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"op":"createCollection","id":"c1","name":"B","tags":"t"})",
       "invalid type: string \"t\", expected a sequence"},
      {R"({"op":"createCollection","id":"c1","name":"B","tags":["t",null]})", "invalid type: null, expected a string"},
      {R"({"op":"createCollection","id":"c1","name":"B","ai":"all"})",
       "unknown variant `all`, expected one of `any`, `ask`, `local`, `none`"},
      {R"({"op":"updateCollection","id":"c1","folder":"In"})",
       "unknown variant `In`, expected one of `in`, `database`, `out`"},
      {R"({"op":"updateCollection","id":"c1","banner":5})", "invalid type: integer `5`, expected struct Banner"},
      {R"({"op":"createCollection","id":"c1","name":"B","settings":[1]})",
       "invalid type: sequence, expected struct CollectionSettings"},
      {R"({"op":"createCollection","id":"c1","name":"B","settings":{"tree":1}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"(["createCollection","c1"])", "invalid length 1, expected struct CreateCollection with 14 elements"},
      {R"(["updateCollection"])", "invalid length 0, expected struct UpdateCollection with 11 elements"},
      {R"(["updateCollection","c1",null,null,null,null,null,null,null,null,null,null,null])",
       "invalid length 12, expected 11 elements in sequence"},
  };
  // These expected texts carry no position; the check after the loop covers the place that reading
  // from text adds.
  for (const auto& c : cases) EXPECT_EQ(test_support::message(c.text), c.want) << c.text;
  // From text, the place is the end of the command.
  EXPECT_EQ(refusal(R"({"op":"createCollection","id":"c1"})"), "missing field `name` at line 1 column 35");
  // The same command with its name filled in gives kRead, which shows that the missing name alone
  // caused the refusal above.
  EXPECT_EQ(refusal(R"({"op":"createCollection","id":"c1","name":"n"})"), kRead);
}

// The global commands have their own records with fewer fields than the collection ones, so the
// key order and the null rules are checked again here.
TEST(CommandGlobalCollection, WrittenBack) {
  // In the first update row the null settings are dropped but the null banner stays, because
  // settings is a plain optional and banner a ThreeState. The create with settings gives no
  // version, yet the written document starts with version 1, so a nested document may come back
  // with more keys than were sent.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"createGlobalCollection","id":"g1","name":"N"})",
       R"({"op":"createGlobalCollection","id":"g1","name":"N"})"},
      {R"({"op":"updateGlobalCollection","id":"g1","settings":null,"banner":null})",
       R"({"op":"updateGlobalCollection","id":"g1","banner":null})"},
      {R"({"op":"updateGlobalCollection","id":"g1","description":"d","icon":null,"name":null,"orderKey":"b"})",
       R"({"op":"updateGlobalCollection","id":"g1","icon":null,"description":"d","orderKey":"b"})"},
      {R"({"op":"createGlobalCollection","id":"g1","name":"N","settings":{"members":{"mode":"include","ids":["c"]}},)"
       R"("createdAt":1,"deletedAt":2})",
       R"({"op":"createGlobalCollection","id":"g1","name":"N","settings":{"version":1,"members":{"mode":"include",)"
       R"("ids":["c"]}},"createdAt":1,"deletedAt":2})"},
      // updatedAt is not a key of the create.
      {R"({"op":"createGlobalCollection","id":"g1","name":"N","updatedAt":3})",
       R"({"op":"createGlobalCollection","id":"g1","name":"N"})"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;
  // The same gap is reported by form: an array without the name fails on its length, 1 of 10
  // places, whereas an object fails on the name of the missing key, as in the next check.
  EXPECT_EQ(test_support::value_refusal(R"(["createGlobalCollection","g1"])"),
            "invalid length 1, expected struct CreateGlobalCollection with 10 elements");
  EXPECT_EQ(test_support::value_refusal(R"({"op":"createGlobalCollection","name":"N"})"), "missing field `id`");
}

}  // namespace
}  // namespace tw::core
