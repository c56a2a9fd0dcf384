/*
 * Tests PropertyConfig from three sides: the text it is written as, the messages of refused input,
 * and what SQLite finds when it looks into the written text. The SQL test ties the first two
 * concerns to storage, since a query depends on the exact name and place of "noAi". Tables hold
 * input beside expected result, and the checks that follow them look at members the written text
 * cannot show clearly.
 */
#include "core/tarnwick-core/settings/property_config.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

using test_support::refused_both_ways;
using test_support::rewrite_both_ways;

// Only version is written for an empty document; false flags, empty lists and null optionals are
// left out. An empty display object stays, because the optional holds a value even though nothing
// is set in it. Numbers held as double are written with a fraction, so step 1 becomes 1.0 and
// hideEndsMeters 10 becomes 10.0, while targetMs is a signed integer and keeps -5. Free JSON such
// as default is kept as it is, with its inner null and empty list.
TEST(SettingsPropertyConfig, WrittenForm) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({})", R"({"version":1})"},
      {R"({"noAi":false,"targets":[],"description":null})", R"({"version":1})"},
      {R"({"noAi":true})", R"({"version":1,"noAi":true})"},
      {R"({"description":""})", R"({"version":1,"description":""})"},
      {R"({"decimals":null,"format":null,"display":null,"default":null})", R"({"version":1})"},
      {R"({"decimals":4294967295})", R"({"version":1,"decimals":4294967295})"},
      {R"({"targetMs":-5})", R"({"version":1,"targetMs":-5})"},
      {R"({"step":1})", R"({"version":1,"step":1.0})"},
      {R"({"NoAi":true,"noAi":true,"unit":"km"})", R"({"version":1,"unit":"km","noAi":true,"NoAi":true})"},
      {R"({"version":7,"unit":"km","targets":["c1"],"expression":"1+1"})",
       R"({"version":7,"unit":"km","targets":["c1"],"expression":"1+1"})"},
      {R"({"default":{"a":null,"b":[]}})", R"({"version":1,"default":{"a":null,"b":[]}})"},
      {R"({"managedBy":"tarnwick","syncLevel":"protected"})",
       R"({"version":1,"managedBy":"tarnwick","syncLevel":"protected"})"},
      {R"({"display":{"options":{"pick":"collections"}}})", R"({"version":1,"display":{"options":{"pick":"collections"}}})"},
      {R"({"display":{}})", R"({"version":1,"display":{}})"},
      {R"({"time":{"optional":null},"reversePageVisibility":"alwaysHide","recordFrom":"heartRate","output":"checkbox"})",
       R"({"version":1,"time":"optional","reversePageVisibility":"alwaysHide","recordFrom":"heartRate","output":"checkbox"})"},
      // Every listed key, given in reverse order, comes back in declared order.
      {R"({"noAi":true,"syncLevel":"s","managedBy":"m","childPreset":"cp","childCollection":"cc","output":"text",)"
       R"("expression":"e","scales":["a","b"],"step":0.5,"autoStart":true,"targetMs":60000,"render":{"r":1},)"
       R"("hideEndsMeters":10,"recordFrom":"steps","accept":"image/*","reversePageVisibility":"alwaysShow",)"
       R"("reverseLabel":"rl","targets":["t"],"multiple":true,"range":true,"time":"required","rating":5,)"
       R"("decimals":2,"unit":"u","format":"timeline","display":{"span":1},"default":0,"required":true,)"
       R"("icon":"i","description":"d","version":1})",
       R"({"version":1,"description":"d","icon":"i","required":true,"default":0,"display":{"span":1},)"
       R"("format":"timeline","unit":"u","decimals":2,"rating":5,"time":"required","range":true,"multiple":true,)"
       R"("targets":["t"],"reverseLabel":"rl","reversePageVisibility":"alwaysShow","accept":"image/*",)"
       R"("recordFrom":"steps","hideEndsMeters":10.0,"render":{"r":1},"targetMs":60000,"autoStart":true,)"
       R"("step":0.5,"scales":["a","b"],"expression":"e","output":"text","childCollection":"cc",)"
       R"("childPreset":"cp","managedBy":"m","syncLevel":"s","noAi":true})"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_both_ways<PropertyConfig>(in), out) << in;

  // The value 1 would be refused for a flag, so a successful read shows that NoAi was not matched
  // to noAi. It lands among the unknown keys and leaves no_ai false.
  auto c = property_config_from_text(R"({"default":{"a":null},"NoAi":1})");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c->default_value, json::Value(json::Object{{"a", nullptr}}));
  EXPECT_FALSE(c->no_ai);
  ASSERT_EQ(c->unknown.members.size(), 1u);
  EXPECT_EQ(c->unknown.members[0].first, "NoAi");
}

// The stored text is looked into with SQL to find the properties closed to AI.
TEST(SettingsPropertyConfig, ClosedToAiIsFoundBySql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Writes the config, then asks SQLite two opposite questions about the text. For true,
  // json_extract gives 1, so the columns are 1 and 0. When the key is left out it gives NULL: the
  // first comparison is then NULL too, and COALESCE turns the second into 0 = 0, which is 1.
  auto closed = [&](const PropertyConfig& config) {
    const std::string text = property_config_to_json(config);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT json_extract(?1, '$.noAi') = 1, COALESCE(json_extract(?1, '$.noAi'), 0) = 0",
                                 -1, &st, nullptr),
              SQLITE_OK);
    // The length is passed because the text is bound by size, and SQLITE_TRANSIENT makes SQLite
    // take its own copy.
    sqlite3_bind_text(st, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(st), SQLITE_ROW);
    // sqlite3_column_int turns NULL into 0, so a left-out key reads as not closed without a
    // separate check.
    const bool is_closed = sqlite3_column_int(st, 0) == 1;
    const bool is_open = sqlite3_column_int(st, 1) == 1;
    // The columns are read before this point since they belong to the statement, and a statement
    // left open would keep sqlite3_close from closing the database.
    sqlite3_finalize(st);
    // Exactly one answer must hold. If both were false, a property would be missed by a query for
    // closed ones and by a query for open ones alike.
    EXPECT_NE(is_closed, is_open) << text;
    return is_closed;
  };
  EXPECT_TRUE(closed(*property_config_from_text(R"({"noAi":true})")));
  EXPECT_FALSE(closed(*property_config_from_text(R"({"noAi":false,"targets":[],"description":null})")));
  // The path $.noAi names one exact key at the top level, so neither a noAi inside display nor a
  // top-level NoAi closes the property.
  EXPECT_FALSE(closed(*property_config_from_text(R"({"display":{"noAi":true},"NoAi":true})")));
  sqlite3_close(db);
}

// Integer keys refuse any number written with a fraction, even 2.0, and u32 keys also refuse
// values below 0 or above 4294967295. Enumeration names must match in case and spelling: "Plain"
// and "heart_rate" fail, and the message lists the accepted names in order. The message does not
// say which key failed, so a bad span inside display reads like any other u32 error.
TEST(SettingsPropertyConfig, Refusals) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"decimals":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"decimals":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"decimals":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"targetMs":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"format":"Plain"})",
       "unknown variant `Plain`, expected one of `plain`, `url`, `email`, `phone`, `color`, `rating`, `percent`, "
       "`currency`, `duration`, `progress`, `map`, `line`, `timeline`"},
      {R"({"time":"Optional"})", "unknown variant `Optional`, expected one of `none`, `optional`, `required`"},
      {R"({"recordFrom":"heart_rate"})",
       "unknown variant `heart_rate`, expected one of `location`, `heartRate`, `steps`, `altitude`"},
      {R"({"output":"bool"})",
       "unknown variant `bool`, expected one of `number`, `text`, `duration`, `date`, `checkbox`"},
      {R"({"scales":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"display":{"span":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"display":[1]})", "invalid type: sequence, expected struct PropertyDisplay"},
      {R"({"unit":"a","unit":"b"})", "duplicate field `unit`"},
      {R"([])", "invalid type: sequence, expected struct PropertyConfig"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(refused_both_ways<PropertyConfig>(text), want) << text;

  // A null is refused for flags, lists and the version; inside "scales" too.
  const std::pair<std::string_view, std::string_view> nulls[] = {
      {R"({"required":null})", "a boolean"}, {R"({"autoStart":null})", "a boolean"},
      {R"({"targets":null})", "a sequence"}, {R"({"version":null})", "u32"},
      {R"({"scales":["a",null]})", "a string"},
  };
  // The two readers differ only in what they call the null, so both messages are built from the
  // same expected kind.
  for (const auto& [text, expected] : nulls) {
    EXPECT_EQ(property_config_from_text(text).error().message, "invalid type: null, expected " + std::string(expected))
        << text;
    EXPECT_EQ(test_support::buffered_error<PropertyConfig>(text),
              "invalid type: unit value, expected " + std::string(expected))
        << text;
  }
}

}  // namespace
}  // namespace tw::core
