// Entry commands and the entry date: plain options against three-state keys, the flag defaults,
// the parent of a move, the property map, exact key spelling, and the refusals.
#include <gtest/gtest.h>

#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/commands/command_test_support.h"

namespace tw::core {
namespace {

using test_support::Case;
using test_support::message;
using test_support::payload;
using test_support::rewritten;

// A createEntry around a date, and what it writes back for the date.
std::string date_written(std::string_view date) {
  // The date goes in raw, so each row must be JSON text itself: `null` gives `"date":null`, and
  // the row holding a string brings its own quotation marks.
  const std::string text = R"({"op":"createEntry","id":"e","collectionId":"c","date":)" + std::string(date) + "}";
  auto r = command_from_text(text);
  // A refusal is returned in the same string as a result, so one table can hold good and bad dates
  // side by side.
  if (!r) return "<error: " + r.error().message + ">";
  // std::get throws unless the command holds a CreateEntry; the fixed "op" above ensures that once
  // the read has succeeded. `d` refers into `r`, so it may not outlive this function.
  const auto& d = std::get<CreateEntry>(*r).date;
  return d ? entry_date_to_json(*d) : "<no date>";
}

// Null is read by the kind of member: "end" and "tz" are optional, so null means not given, while
// "allDay" is a plain flag and "start" a plain number, and both refuse it. In the array form `[0]`
// is enough, since only the first place is required, but a fifth element is refused.
TEST(CommandEntryDate, ReadAndWritten) {
  // 9223372036854775808 is one more than the largest int64_t, so it is refused for its value,
  // while 1.0 is refused for its type although it is whole. -1 is accepted: a start may lie before
  // 1970.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"start":0})", R"({"start":0})"},
      {R"({"start":0,"allDay":false})", R"({"start":0})"},
      {R"({"allDay":true,"tz":"Europe/Oslo","end":9,"start":1})", R"({"start":1,"end":9,"tz":"Europe/Oslo","allDay":true})"},
      {R"({"start":5,"end":null,"tz":null})", R"({"start":5})"},
      {R"({"start":-1})", R"({"start":-1})"},
      {R"([0])", R"({"start":0})"},
      {R"([0,null,"UTC",true])", R"({"start":0,"tz":"UTC","allDay":true})"},
      {"null", "<no date>"},
      {R"({"start":5,"allDay":null})", "<error: invalid type: null, expected a boolean>"},
      {R"({"end":5})", "<error: missing field `start`>"},
      {R"({"start":null})", "<error: invalid type: null, expected i64>"},
      {R"({"start":1.0})", "<error: invalid type: floating point `1.0`, expected i64>"},
      {R"({"start":9223372036854775808})", "<error: invalid value: integer `9223372036854775808`, expected i64>"},
      {R"([])", "<error: invalid length 0, expected struct EntryDate with 4 elements>"},
      {R"([0,null,null,false,1])", "<error: invalid length 5, expected 4 elements in sequence>"},
      {R"("2026-01-01")", "<error: invalid type: string \"2026-01-01\", expected struct EntryDate>"},
  };
  for (const auto& [date, want] : cases) EXPECT_EQ(date_written(date), want) << date;
  EntryDate d;
  d.start = 3;
  d.all_day = true;
  // The value form prints its keys sorted, so "allDay" comes before "start" here, while the text
  // form of such a date begins with "start". The two writers cannot share one expected string.
  EXPECT_EQ(json::to_text(entry_date_to_value(d)), R"({"allDay":true,"start":3})");
}

// Text is written back in the declared order of the fields, whatever order the input had. On
// updateEntry a null title, date or hidden vanishes, while a null icon, banner, ai or orderKey
// survives, because there null is the order to clear.
TEST(CommandEntry, WrittenBack) {
  // Array places follow the fields: in `["updateEntry","e1","",null]` they are id, title and icon,
  // and the places cut off the end count as left alone. In the last row "b" occurs twice in the
  // property map; the later "z" replaces "x", and "a" is written first.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"op":"createEntry","id":"e1","collectionId":"c1"})", R"({"op":"createEntry","id":"e1","collectionId":"c1"})"},
      {R"({"op":"createEntry","id":"e1","collectionId":"c1","hidden":null,"skipDefaultChildren":null,"date":null})",
       R"({"op":"createEntry","id":"e1","collectionId":"c1"})"},
      {R"({"op":"createEntry","id":"e1","collectionId":"c1","skipDefaultChildren":false,"hidden":true,"ai":"none"})",
       R"({"op":"createEntry","id":"e1","collectionId":"c1","ai":"none","hidden":true,"skipDefaultChildren":false})"},
      {R"({"op":"updateEntry","id":"e1"})", R"({"op":"updateEntry","id":"e1"})"},
      {R"({"op":"updateEntry","id":"e1","title":null,"date":null,"hidden":null})", R"({"op":"updateEntry","id":"e1"})"},
      {R"({"op":"updateEntry","orderKey":null,"ai":null,"banner":null,"icon":null,"id":"e1"})",
       R"({"op":"updateEntry","id":"e1","icon":null,"banner":null,"ai":null,"orderKey":null})"},
      {R"(["updateEntry","e1","",null])", R"({"op":"updateEntry","id":"e1","title":"","icon":null})"},
      {R"({"op":"deleteEntry","id":"e1"})", R"({"op":"deleteEntry","id":"e1"})"},
      {R"({"op":"deleteEntry","id":"e1","withChildren":true})", R"({"op":"deleteEntry","id":"e1"})"},
      {R"({"op":"deleteEntry","id":"e1","withChildren":false})", R"({"op":"deleteEntry","id":"e1","withChildren":false})"},
      {R"(["deleteEntry","e1"])", R"({"op":"deleteEntry","id":"e1"})"},
      {R"({"op":"duplicateEntry","newId":"e2","id":"e1"})", R"({"op":"duplicateEntry","id":"e1","newId":"e2"})"},
      {R"({"op":"moveEntry","id":"e1"})", R"({"op":"moveEntry","id":"e1","parentId":null})"},
      {R"({"op":"moveEntry","id":"e1","parentId":null,"orderKey":null})", R"({"op":"moveEntry","id":"e1","parentId":null})"},
      {R"(["moveEntry","e1",null])", R"({"op":"moveEntry","id":"e1","parentId":null})"},
      {R"(["moveEntry","e1","e0","a1"])", R"({"op":"moveEntry","id":"e1","parentId":"e0","orderKey":"a1"})"},
      {R"({"op":"moveToCollection","ids":[],"collectionId":"c2","propertyMap":{}})",
       R"({"op":"moveToCollection","ids":[],"collectionId":"c2"})"},
      {R"({"op":"moveToCollection","ids":["e1"],"collectionId":"c2","propertyMap":{"b":"x","a":"y","b":"z"}})",
       R"({"op":"moveToCollection","ids":["e1"],"collectionId":"c2","propertyMap":{"a":"y","b":"z"}})"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(rewritten(text), want) << text;

  // The written text leaves the flag out when it is true, so only a look at the field itself shows
  // that a missing place reads as true.
  EXPECT_TRUE(payload<DeleteEntry>(R"(["deleteEntry","e1"])").with_children);
  // One payload shows all three states: ai is null and so cleared, icon carries a value, and
  // banner is missing and so absent.
  const auto cleared = payload<UpdateEntry>(R"({"op":"updateEntry","id":"e1","ai":null,"icon":"x"})");
  EXPECT_TRUE(cleared.ai.is_cleared());
  EXPECT_EQ(cleared.icon.value(), "x");
  EXPECT_TRUE(cleared.banner.is_absent());
  // parent_id is a plain optional, so a missing key and null give the same empty value, which
  // means the top level.
  EXPECT_FALSE(payload<MoveEntry>(R"({"op":"moveEntry","id":"e1"})").parent_id);
  // What each state makes of a stored value.
  const std::optional<std::string> stored = "old";
  EXPECT_EQ(cleared.banner.applied_to(std::nullopt), std::nullopt);
  // Absent keeps "old", cleared turns it into nothing, and a value replaces it with "x".
  EXPECT_EQ(ThreeState<std::string>().applied_to(stored), stored);
  EXPECT_EQ(ThreeState<std::string>::cleared().applied_to(stored), std::nullopt);
  EXPECT_EQ(cleared.icon.applied_to(stored), "x");
}

TEST(CommandEntry, KeysAreSpelledOneWay) {
  // Another case or snake_case is an unknown key, skipped with its value.
  EXPECT_TRUE(payload<DeleteEntry>(R"({"op":"deleteEntry","id":"x","with_children":false})").with_children);
  // None of the three odd keys binds: one is snake_case, one ends in a space, one is in capitals.
  // Had "ID" matched, the input would hold the id twice.
  EXPECT_EQ(rewritten(R"({"op":"updateEntry","id":"e1","order_key":"a1","orderKey ":"a2","ID":"x"})"),
            R"({"op":"updateEntry","id":"e1"})");
  // A misspelled key raises no error, so its effect is lost in silence: this move goes to the top
  // level, not under "e0".
  EXPECT_EQ(rewritten(R"({"op":"moveEntry","id":"e1","parent_id":"e0"})"), R"({"op":"moveEntry","id":"e1","parentId":null})");
}

// Only one fault is reported for each input. createEntry without any fields lacks both id and
// collectionId, and the message names id, which is declared first. A key given twice is refused
// even when its first value was null.
TEST(CommandEntry, Refusals) {
  // Array lengths leave out the op, so `["createEntry","e1"]` has length 1. Too short names the
  // struct and its full number of fields; too long gives only the number of elements. The 14 and
  // the 8 are field counts of CreateEntry and UpdateEntry, so a new field changes these rows.
  const Case cases[] = {
      {R"({"op":"createEntry","id":"e1"})", "missing field `collectionId`"},
      {R"({"op":"createEntry"})", "missing field `id`"},
      {R"({"op":"createEntry","id":"e1","collectionId":"c1","ai":"ANY"})",
       "unknown variant `ANY`, expected one of `any`, `ask`, `local`, `none`"},
      {R"({"op":"createEntry","id":"e1","collectionId":"c1","banner":[]})",
       "invalid type: sequence, expected struct Banner"},
      {R"({"op":"createEntry","id":"e1","collectionId":"c1","title":null,"title":"t"})", "duplicate field `title`"},
      {R"({"op":"deleteEntry","id":"e1","withChildren":null})", "invalid type: null, expected a boolean"},
      {R"({"op":"duplicateEntry","id":"e1"})", "missing field `newId`"},
      {R"({"op":"moveEntry","parentId":"e0"})", "missing field `id`"},
      {R"({"op":"moveToCollection","collectionId":"c2"})", "missing field `ids`"},
      {R"({"op":"moveToCollection","ids":["e1"]})", "missing field `collectionId`"},
      {R"({"op":"moveToCollection","ids":null,"collectionId":"c2"})", "invalid type: null, expected a sequence"},
      {R"({"op":"moveToCollection","ids":[],"collectionId":"c2","propertyMap":null})",
       "invalid type: null, expected a map"},
      {R"({"op":"moveToCollection","ids":[],"collectionId":"c2","propertyMap":{"a":1}})",
       "invalid type: integer `1`, expected a string"},
      {R"(["createEntry","e1"])", "invalid length 1, expected struct CreateEntry with 14 elements"},
      {R"(["updateEntry"])", "invalid length 0, expected struct UpdateEntry with 8 elements"},
      {R"(["deleteEntry","e1",true,1])", "invalid length 3, expected 2 elements in sequence"},
      {R"(["duplicateEntry","e1"])", "invalid length 1, expected struct DuplicateEntry with 2 elements"},
      {R"(["moveEntry","e1"])", "invalid length 1, expected struct MoveEntry with 3 elements"},
      {R"(["moveToCollection",["e1"]])", "invalid length 1, expected struct MoveToCollection with 3 elements"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tw::core
