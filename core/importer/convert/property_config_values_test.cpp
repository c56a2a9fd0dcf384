// Property configurations as the importer reads them from parsed JSON values: what an
// enumerated member accepts (a name, or a one-member object naming it with null; never a number)
// and which keys are the record's own. A key that is none of them is kept, not refused, so a
// built-in configuration with a key this version does not know still imports.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::importer {
namespace {

// The record read from the parsed value of `text`: "= " and its value form, or the message.
template <class T>
std::string config_value_outcome(std::string_view text) {
  auto value = json::from_text<json::Value>(text);
  if (!value) return "<not JSON: " + value.error().text() + ">";
  auto record = json::from_value<T>(*value);
  if (!record) return record.error().message;
  return "= " + json::to_text(json::to_value(*record));
}

struct EnumKey {
  std::string_view key;
  std::string_view first;   // a name it takes
  std::string_view listed;  // its names as the refusal lists them
};

constexpr EnumKey kEnumKeys[] = {
    {"format", "plain",
     "one of `plain`, `url`, `email`, `phone`, `color`, `rating`, `percent`, `currency`, `duration`, `progress`, "
     "`map`, `line`, `timeline`"},
    {"time", "none", "one of `none`, `optional`, `required`"},
    {"recordFrom", "location", "one of `location`, `heartRate`, `steps`, `altitude`"},
    {"output", "number", "one of `number`, `text`, `duration`, `date`, `checkbox`"},
    {"reversePageVisibility", "alwaysShow", "one of `alwaysShow`, `hideWhenEmpty`, `alwaysHide`"},
};

TEST(ImportPropertyConfigValues, EachEnumeratedKeyTakesANameOrAOneMemberObjectWithNull) {
  for (const EnumKey& k : kEnumKeys) {
    const std::string key(k.key);
    const std::string name(k.first);
    auto config = [&](std::string_view member) { return "{\"" + key + "\":" + std::string(member) + "}"; };
    const std::string read = "= {\"" + key + "\":\"" + name + "\",\"version\":1}";
    std::string upper = name;
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    const struct {
      std::string member;
      std::string want;
    } rows[] = {
        {"\"" + name + "\"", read},
        {"{\"" + name + "\":null}", read},
        // Absent, as if the key were not there.
        {"null", R"(= {"version":1})"},
        {"\"" + upper + "\"", "unknown variant `" + upper + "`, expected " + std::string(k.listed)},
        {"\" " + name + "\"", "unknown variant ` " + name + "`, expected " + std::string(k.listed)},
        {"\"\"", "unknown variant ``, expected " + std::string(k.listed)},
        {"{\"" + name + "\":{}}", "invalid type: map, expected unit"},
        {"{\"" + name + "\":0}", "invalid type: integer `0`, expected unit"},
        {"{\"" + name + "\":\"\"}", "invalid type: string \"\", expected unit"},
        {"{}", "invalid value: map, expected map with a single key"},
        {"{\"" + name + "\":null,\"x\":null}", "invalid value: map, expected map with a single key"},
        {"{\"" + upper + "\":null}", "unknown variant `" + upper + "`, expected " + std::string(k.listed)},
        // A number never stands for the name at its place, 0 included.
        {"0", "invalid type: integer `0`, expected string or map"},
        {"1", "invalid type: integer `1`, expected string or map"},
        {"true", "invalid type: boolean `true`, expected string or map"},
        {"[\"" + name + "\"]", "invalid type: sequence, expected string or map"},
    };
    for (const auto& r : rows) EXPECT_EQ(config_value_outcome<core::PropertyConfig>(config(r.member)), r.want) << config(r.member);
  }

  // The display's page visibility reads by the same rules.
  EXPECT_EQ(config_value_outcome<core::PropertyDisplay>(R"({"pageVisibility":{"alwaysHide":null}})"),
            R"(= {"pageVisibility":"alwaysHide"})");
  EXPECT_EQ(config_value_outcome<core::PropertyDisplay>(R"({"pageVisibility":2})"),
            "invalid type: integer `2`, expected string or map");
}

TEST(ImportPropertyConfigValues, OneNameReadsAsTheValueOfTheKeyThatAsksForIt) {
  auto both = json::from_value<core::PropertyConfig>(
      *json::from_text<json::Value>(R"({"format":"duration","output":{"duration":null}})"));
  ASSERT_TRUE(both) << both.error().message;
  EXPECT_EQ(both->format, core::Format::Duration);
  EXPECT_EQ(both->output, core::FormulaOutput::Duration);
  // A name of one enumeration is none of another's.
  EXPECT_EQ(config_value_outcome<core::PropertyConfig>(R"({"output":"percent"})"),
            "unknown variant `percent`, expected one of `number`, `text`, `duration`, `date`, `checkbox`");
  EXPECT_EQ(config_value_outcome<core::PropertyConfig>(R"({"time":"text"})"),
            "unknown variant `text`, expected one of `none`, `optional`, `required`");
}

TEST(ImportPropertyConfigValues, UnknownKeysAreKeptUnderTheirOwnText) {
  const struct {
    std::string_view text;
    std::string_view want;
  } rows[] = {
      // Every known key, so that none of them lands among the kept ones.
      {R"({"version":1,"description":"d","icon":"i","required":true,"default":1,"display":{},"format":"url",)"
       R"("unit":"u","decimals":1,"rating":1,"time":"none","range":true,"multiple":true,"targets":["t"],)"
       R"("reverseLabel":"r","reversePageVisibility":"alwaysShow","accept":"a","recordFrom":"steps",)"
       R"("hideEndsMeters":1.0,"render":1,"targetMs":1,"autoStart":true,"step":1.0,"scales":["s"],)"
       R"("expression":"e","output":"text","childCollection":"c","childPreset":"p","managedBy":"m",)"
       R"("syncLevel":"s","noAi":true})",
       R"(= {"accept":"a","autoStart":true,"childCollection":"c","childPreset":"p","decimals":1,"default":1,)"
       R"("description":"d","display":{},"expression":"e","format":"url","hideEndsMeters":1.0,"icon":"i",)"
       R"("managedBy":"m","multiple":true,"noAi":true,"output":"text","range":true,"rating":1,"recordFrom":"steps",)"
       R"("render":1,"required":true,"reverseLabel":"r","reversePageVisibility":"alwaysShow","scales":["s"],)"
       R"("step":1.0,"syncLevel":"s","targetMs":1,"targets":["t"],"time":"none","unit":"u","version":1})"},
      // Letter case makes another key: kept with its value, whatever it holds.
      {R"({"Format":7,"NOAI":"x","version":2})", R"(= {"Format":7,"NOAI":"x","version":2})"},
      {R"({"":[null],"format ":{"a":1}})", R"(= {"":[null],"format ":{"a":1},"version":1})"},
      {R"({"display":{"Span":"wide","span":1,"":true}})", R"(= {"display":{"":true,"Span":"wide","span":1},"version":1})"},
  };
  for (const auto& r : rows) EXPECT_EQ(config_value_outcome<core::PropertyConfig>(r.text), r.want) << r.text;

  auto kept = json::from_value<core::PropertyConfig>(*json::from_text<json::Value>(R"({"Format":"plain"})"));
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->format.has_value());
  ASSERT_EQ(kept->unknown.members.size(), 1U);
  EXPECT_EQ(kept->unknown.members.front().first, "Format");
}

TEST(ImportPropertyConfigValues, AValueThatIsNoObjectNamesTheRecord) {
  const std::string_view not_objects[] = {"[]", "1", R"("x")", "true", "null"};
  for (std::string_view v : not_objects) {
    const std::string config = config_value_outcome<core::PropertyConfig>(v);
    const std::string display = config_value_outcome<core::PropertyDisplay>(v);
    EXPECT_TRUE(config.ends_with("expected struct PropertyConfig")) << v << ": " << config;
    EXPECT_TRUE(display.ends_with("expected struct PropertyDisplay")) << v << ": " << display;
  }
  EXPECT_EQ(config_value_outcome<core::PropertyConfig>(R"({"display":[]})"),
            "invalid type: sequence, expected struct PropertyDisplay");
}

}  // namespace
}  // namespace tw::importer
