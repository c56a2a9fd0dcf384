// Property, value, member and row-time commands: optional keys that never clear, the value
// payload, the table words of row times, and the refusals.
#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/command_test_support.h"

namespace tw::core {
namespace {

using test_support::Case;
using test_support::message;
using test_support::payload;
using test_support::rewritten;

// Each pair holds a command text and the text it must give once read and written again. The output
// is an object with a fixed key order even when the input was an array, and optional fields that
// are null or missing are left out.
TEST(CommandProperty, WrittenBack) {
  // Five null keys on updateProperty leave just the id, while "tagOptions":[] stays, because an
  // empty list is a change and null is not. In the last case the config gains "version":1, loses
  // "required":false and keeps "multiple":true; the null deletedAt goes and the createdAt of -1
  // stays, so negative times are accepted.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"updateProperty","id":"p1"})", R"({"op":"updateProperty","id":"p1"})"},
      {R"({"op":"updateProperty","id":"p1","name":null,"config":null,"kind":null,"tagOptions":null,"orderKey":null})",
       R"({"op":"updateProperty","id":"p1"})"},
      {R"({"op":"updateProperty","id":"p1","tagOptions":[]})", R"({"op":"updateProperty","id":"p1","tagOptions":[]})"},
      {R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"tags","tagOptions":[]})",
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"tags","tagOptions":[]})"},
      {R"(["createProperty","p1","c1","N","number"])",
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"number"})"},
      {R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"number",)"
       R"("config":{"decimals":2,"format":"percent","required":false,"multiple":true},"deletedAt":null,"createdAt":-1})",
       R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"number",)"
       R"("config":{"version":1,"format":"percent","decimals":2,"multiple":true},"createdAt":-1})"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;

  // The messages are compared in full. With both name and kind missing, the name is reported, so
  // the order of the field checks matters too. Array lengths count the elements after the
  // operation word: "p1","c1","N" gives 3. The 10 and the 6 are the field counts of CreateProperty
  // and UpdateProperty, so a new field changes these texts. Five elements were enough above, as
  // trailing optional places may be left out.
  const Case refused[] = {
      {R"({"op":"createProperty","id":"p1","collectionId":"c1"})", "missing field `name`"},
      {R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N"})", "missing field `kind`"},
      {R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"Text"})",
       "unknown variant `Text`, expected one of `text`, `document`, `grid`, `number`, `checkbox`, `date`, `tags`, "
       "`relation`, `media`, `json`, `stopwatch`, `scaler`, `formula`, `children`"},
      {R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"N","kind":"text","config":"{}"})",
       "invalid type: string \"{}\", expected struct PropertyConfig"},
      {R"({"op":"updateProperty","id":"p1","tagOptions":[1]})", "invalid type: integer `1`, expected a string"},
      {R"(["createProperty","p1","c1","N"])", "invalid length 3, expected struct CreateProperty with 10 elements"},
      {R"(["updateProperty"])", "invalid length 0, expected struct UpdateProperty with 6 elements"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

TEST(CommandValue, ValuesAndMembers) {
  // The number 2 comes back as 2.0, since the num part is written as a floating-point value. In
  // the array form of a value the text comes first and the number second, so ["t",0.5] fills both.
  // The object form of removeMember drops the orderKey it has no field for.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{}})",
       R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{}})"},
      {R"({"op":"setValue","value":{"num":2,"text":null,"bool":true},"entryId":"e1","propertyId":"p1"})",
       R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{"num":2.0,"bool":true}})"},
      {R"(["setValue","e1","p1",["t",0.5]])", R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{"text":"t","num":0.5}})"},
      {R"({"op":"addMember","entryId":"e1","propertyId":"p1","kind":"tag","memberId":"t1","orderKey":null})",
       R"({"op":"addMember","entryId":"e1","propertyId":"p1","kind":"tag","memberId":"t1"})"},
      {R"(["addMember","e1","p1","file","a1","a0"])",
       R"({"op":"addMember","entryId":"e1","propertyId":"p1","kind":"file","memberId":"a1","orderKey":"a0"})"},
      {R"({"op":"removeMember","entryId":"e1","propertyId":"p1","kind":"relation","memberId":"e2","orderKey":"a0"})",
       R"({"op":"removeMember","entryId":"e1","propertyId":"p1","kind":"relation","memberId":"e2"})"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;
  // An empty object must read as a value with all parts absent, equal to a default ValueData,
  // because that is the form that removes the stored value.
  EXPECT_EQ(payload<SetValue>(R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":{}})").value, ValueData{});

  // Removing a value takes {}; a null or missing "value" is refused, so it cannot happen by
  // accident of a left-out key. Too few array elements name the struct and its field count, while
  // too many give the "elements in sequence" wording: removeMember has 4 fields and gets 5. The
  // same surplus orderKey is ignored in the object form.
  const Case refused[] = {
      {R"({"op":"setValue","entryId":"e1","propertyId":"p1"})", "missing field `value`"},
      {R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":null})", "invalid type: null, expected struct ValueData"},
      {R"({"op":"setValue","entryId":"e1","propertyId":"p1","value":"x"})",
       "invalid type: string \"x\", expected struct ValueData"},
      {R"({"op":"addMember","entryId":"e1","propertyId":"p1","memberId":"t1"})", "missing field `kind`"},
      {R"({"op":"addMember","entryId":"e1","propertyId":"p1","kind":"tags","memberId":"t1"})",
       "unknown variant `tags`, expected one of `tag`, `relation`, `file`"},
      {R"({"op":"removeMember","propertyId":"p1","kind":"tag"})", "missing field `entryId`"},
      {R"(["addMember","e1","p1","tag"])", "invalid length 3, expected struct AddMember with 5 elements"},
      {R"(["removeMember","e1","p1","tag","t1","a0"])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["setValue","e1","p1"])", "invalid length 2, expected struct SetValue with 3 elements"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

TEST(CommandValue, PlainNumber) {
  ValueData v;
  // A value without any part is not a number either; the num part has to be there.
  EXPECT_FALSE(value_data_is_plain_number(v));
  v.num = 3;
  v.date_tz = "Europe/Oslo";
  v.all_day = true;
  EXPECT_TRUE(value_data_is_plain_number(v)) << "zone and all-day are not looked at";
  ValueData with_text = v;
  // Presence decides, not content: an empty text still counts as a text part and spoils the plain
  // number.
  with_text.text = "";
  EXPECT_FALSE(value_data_is_plain_number(with_text));
  ValueData with_date = v;
  // One end of a date range is enough, even without a start.
  with_date.date_end = 1;
  EXPECT_FALSE(value_data_is_plain_number(with_date));
  ValueData with_bool = v;
  // The flag is false but present. A test of the flag's own value instead of its presence would
  // let this one through.
  with_bool.boolean = false;
  EXPECT_FALSE(value_data_is_plain_number(with_bool));
  ValueData with_json = v;
  with_json.json = json::Value(1);
  EXPECT_FALSE(value_data_is_plain_number(with_json));
}

TEST(CommandRowTimes, TablesAndTimes) {
  // The table word is camel case, "chatMessage"; the underscore spelling is among the refusals
  // below.
  EXPECT_EQ(payload<SetRowTimes>(R"({"op":"setRowTimes","table":"chatMessage","id":"m1"})").table,
            RowTimesTable::ChatMessage);
  // The array stops after updatedAt, so deletedAt stays absent. Its time, 9223372036854775807, is
  // the largest int64_t and must survive without rounding.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"setRowTimes","deletedAt":-1,"updatedAt":null,"id":"t1","table":"tag"})",
       R"({"op":"setRowTimes","table":"tag","id":"t1","deletedAt":-1})"},
      {R"(["setRowTimes","attachment","a1",9223372036854775807])",
       R"({"op":"setRowTimes","table":"attachment","id":"a1","updatedAt":9223372036854775807})"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;

  // Times are strict 64-bit integers: a fraction or a number in quotes is not converted, and
  // 9223372036854775808, one above the largest value, is refused rather than wrapped.
  const Case refused[] = {
      {R"({"op":"setRowTimes","table":"chat_message","id":"m1"})",
       "unknown variant `chat_message`, expected one of `tag`, `globalCollection`, `attachment`, `chatMessage`"},
      {R"({"op":"setRowTimes","table":"tag","id":"t1","updatedAt":1.5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"op":"setRowTimes","table":"tag","id":"t1","updatedAt":"123"})",
       "invalid type: string \"123\", expected i64"},
      {R"({"op":"setRowTimes","table":"tag","id":"t1","deletedAt":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"op":"setRowTimes","id":"t1"})", "missing field `table`"},
      {R"(["setRowTimes","tag"])", "invalid length 1, expected struct SetRowTimes with 4 elements"},
  };
  for (const auto& c : refused) EXPECT_EQ(message(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tw::core
