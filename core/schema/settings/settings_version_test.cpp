/*
 * Compares the completed settings object, as compact JSON text, with the expected text for stored
 * values of many shapes, and checks that the built-in mark counts only as the very first
 * character.
 */
#include "core/schema/settings/settings_version.h"

#include <gtest/gtest.h>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/schema/settings/builtin_field.h"

namespace tw::schema {
namespace {

// Gives the value as text, so that one literal can state both the members and their order.
std::string compact(const json::Value& v) {
  std::string out;
  json::write_value(out, v);
  return out;
}

TEST(BuiltIn, SettingsObjectAlwaysCarriesAVersion) {
  struct Case {
    const char* stored;
    const char* expected;
  };
  // Expected members stand in ascending key order, not in stored order: a text with unit before
  // decimals comes out as decimals, unit, version.
  const Case cases[] = {
      {"", R"({"version":1})"},
      {"null", R"({"version":1})"},
      {"[1,2]", R"({"version":1})"},
      {"42", R"({"version":1})"},
      {"\"text\"", R"({"version":1})"},
      {"{not json", R"({"version":1})"},
      {R"({"a":1} x)", R"({"version":1})"},  // characters after the object
      {R"({"a":1}{"b":2})", R"({"version":1})"},
      {R"({"unit":"kg","decimals":2})", R"({"decimals":2,"unit":"kg","version":1})"},
      {R"(  {"version":3,"b":[true]}  )", R"({"b":[true],"version":3})"},
      {R"({"version":"x"})", R"({"version":"x"})"},
      {"{}", R"({"version":1})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compact(settings_object_with_version(c.stored)), c.expected) << c.stored;
  }
}

TEST(BuiltIn, BuiltInFieldMark) {
  EXPECT_TRUE(starts_with_at("@childrenSummary"));
  EXPECT_TRUE(starts_with_at("@"));
  EXPECT_FALSE(starts_with_at(""));
  EXPECT_FALSE(starts_with_at(" @x"));
  EXPECT_FALSE(starts_with_at("a@b"));
}

}  // namespace
}  // namespace tw::schema
