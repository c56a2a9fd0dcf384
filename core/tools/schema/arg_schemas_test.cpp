/*
 * Pins the exact JSON text the schema builders produce, so a change of key order, type list or
 * wording shows up here. Small schemas are compared whole; of the sort, where and values schemas
 * only one member each is checked, which leaves their long descriptions free to change.
 */
#include "core/tools/schema/arg_schemas.h"

#include <gtest/gtest.h>

#include "core/json/write.h"

namespace tw::tools {
namespace {

TEST(ArgSchemas, WriteTheirKeysSorted) {
  EXPECT_EQ(json::to_text(object_schema({}, {})),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  // Covers two rules at once: the second "a" replaces the first, and "zz" stays in required
  // although no property has that name.
  EXPECT_EQ(json::to_text(object_schema({{"a", string_schema("one")}, {"a", bool_schema("two")}}, {"a", "zz"})),
            R"({"additionalProperties":false,"properties":{"a":{"description":"two","type":"boolean"}},)"
            R"("required":["a","zz"],"type":"object"})");
  EXPECT_EQ(json::to_text(limit_schema(20, 100)),
            R"({"description":"Page size (default 20, at most 100).","maximum":100,"minimum":1,"type":"integer"})");
  // "z" before "a" shows that array items are not sorted as keys are.
  EXPECT_EQ(json::to_text(enum_schema({"z", "a"}, "d")), R"({"description":"d","enum":["z","a"],"type":"string"})");
  EXPECT_EQ(json::to_text(integer_schema("d")), R"({"description":"d","minimum":0,"type":"integer"})");
  EXPECT_EQ(json::to_text(string_list_schema("d")),
            R"({"description":"d","items":{"type":"string"},"type":["array","string"]})");
  EXPECT_EQ(json::to_text(date_arg_schema("d")), R"({"description":"d","type":["string","integer","null"]})");
  EXPECT_EQ(json::to_text(*sort_arg_schema().find("items")), R"({"type":"object"})");
  EXPECT_TRUE(where_arg_schema().find("description")->as_string().starts_with("Conditions, all of which must match:"));
  EXPECT_EQ(json::to_text(*values_arg_schema().find("type")), R"(["object","array"])");
}

}  // namespace
}  // namespace tw::tools
