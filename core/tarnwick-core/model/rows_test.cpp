/*
 * Pins the JSON form of the row records and of `ValueData`: what reads, what is refused with which
 * message, and the exact text written back. Most rows are read the way real ones are, pasted into
 * a row change by `wrap` and taken out again by `read_row`, or reduced to an error message by
 * `row_message`. The sample rows are already in written form, so reading and writing them must
 * give the same bytes. Later tests cover defaults, numbered enumerations, skipped keys, free JSON,
 * the sorted value form and the value payload.
 */
#include "core/tarnwick-core/model/rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/tarnwick-core/model/model_test_support.h"
#include "core/tarnwick-core/model/row_change.h"

namespace tw::core {
namespace {

using test_support::kNoError;

// Representative rows in their written form: every key, in declaration order.
constexpr std::string_view kRowsCollection =
    R"({"id":"C1","name":"Books","icon":"📚","description":"All *books*","banner":{"version":1},)"
    R"("settings":{"version":1},"tags":["T1","T2"],"ai":"ask","hidden":true,"folder":"database","orderKey":"a0",)"
    R"("hlc":"001700000000000:00000000:D1","createdAt":1700000000000,"updatedAt":1700000000001,"deletedAt":null})";
// Here `deletedAt` holds a number, while the other samples that have the key leave it null, so
// both states go through the round trip.
constexpr std::string_view kProperty =
    R"({"id":"P1","collectionId":"C1","name":"Pages","kind":"number","config":{"version":1},"orderKey":"a1",)"
    R"("hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":3})";
// Mixes edge values: a negative start date, an empty title and an empty clock, which are values,
// next to nulls, which are not. The `ai` value "none" is a named setting and differs from null.
constexpr std::string_view kEntry =
    R"({"id":"E1","collectionId":"C1","parentId":"E0","title":"","icon":null,"dateStart":-5,"dateEnd":10,)"
    R"("dateTz":"Europe/Oslo","allDay":false,"banner":null,"ai":"none","hidden":false,"orderKey":null,"hlc":"",)"
    R"("createdAt":1,"updatedAt":2,"deletedAt":null})";
// Every nullable column is filled. The backslashes belong to the JSON, since raw strings do not
// process escapes. The keys inside `json` are already in sorted order; otherwise the written text
// would differ from this one.
constexpr std::string_view kValue =
    R"({"entryId":"E1","propertyId":"P1","text":"t \"q\"\n","num":2.5,"dateStart":1,"dateEnd":2,"dateTz":"UTC",)"
    R"("allDay":true,"bool":false,"json":{"a":[1,-2,2.5,"x"],"b":null},"hlc":"h"})";
// An empty order key is a value and has to be written back as an empty string, not as null.
constexpr std::string_view kValueMember =
    R"({"entryId":"E1","propertyId":"P1","kind":"relation","memberId":"E2","orderKey":"","hlc":"h"})";
constexpr std::string_view kTag =
    R"({"id":"T1","name":"red","color":"#f00","hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":null})";
constexpr std::string_view kRowsPropertyTag = R"({"propertyId":"P1","tagId":"T1","orderKey":"a0","hlc":"h"})";
constexpr std::string_view kDocument =
    R"({"entryId":"E1","propertyId":"P2","markdown":"# Hi\n\n- a","hlc":"h","updatedAt":7})";
// All nullable columns but the description are null, and the tag list is empty, which is written
// as `[]`.
constexpr std::string_view kGlobalCollection =
    R"({"id":"G1","name":"All","icon":null,"description":"d","banner":null,)"
    R"("settings":{"version":1,"members":{"mode":"all"}},"tags":[],)"
    R"("orderKey":"a0","hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":null})";
// The free JSON has its keys in sorted order, as the writer puts them, so that the comparison of
// bytes holds.
constexpr std::string_view kSetting = R"({"key":"Hubs/Home","json":{"dark":true,"size":12},"hlc":"h","updatedAt":3})";
constexpr std::string_view kAttachment =
    R"({"id":"A1","path":"2026-10/pancakes.jpg","name":"pancakes.jpg","mime":"image/jpeg","size":1024,)"
    R"("sha256":"ab","width":640,"height":480,"description":null,"text":"menu","hlc":"h","createdAt":1,)"
    R"("updatedAt":2,"deletedAt":null})";
// The mode is written with an underscore. The hyphenated spelling "ask-first" is refused, as the
// fault cases show.
constexpr std::string_view kChat =
    R"({"id":"CH1","title":"Plans","agentEntryId":null,"incognito":true,"summary":null,"continuedFrom":"CH0",)"
    R"("hlc":"h","createdAt":1,"updatedAt":2,"closedAt":null,"deletedAt":null,"model":"m","effort":"high",)"
    R"("mode":"ask_first"})";
// In `meta`, `alpha` stands last although it sorts before the other two keys, because keys without
// a field of their own are written after the named ones.
constexpr std::string_view kChatMessage =
    R"({"id":"M1","chatId":"CH1","role":"assistant","parts":[{"type":"text","text":"hi"},)"
    R"({"type":"toolCall","callId":"c1","name":"search","args":{"q":"x"}}],)"
    R"("meta":{"model":"m1","costUsd":0.25,"alpha":1},"hlc":"h","createdAt":1,"deletedAt":null})";

// Pastes the row in without escaping or parsing it, so bad rows reach the reader unchanged and
// good ones can be compared byte for byte. The id is a fixed "x" that matches no sample's key:
// reading does not compare the id with the row.
std::string wrap(std::string_view table, std::string_view row) {
  return R"({"table":")" + std::string(table) + R"(","op":"put","id":"x","row":)" + std::string(row) + "}";
}

// The outcome of reading `row` as the row of a row change from JSON text, without the position.
std::string row_message(std::string_view table, std::string_view row) {
  auto r = row_change_from_text(wrap(table, row));
  // Takes only the message and not the full error text, so the expected strings below need no
  // columns, which would shift with the length of the wrapper.
  return r ? std::string(kNoError) : r.error().message;
}

// Reads a row through a row change and hands back the typed record. The table name and `Row` have
// to belong together, since the name decides which alternative the change holds and `std::get`
// throws on any other.
template <class Row>
Row read_row(std::string_view table, std::string_view row) {
  auto r = row_change_from_text(wrap(table, row));
  // The EXPECT form is needed because the ASSERT macros return without a value, which does not
  // compile in a function that returns a row. The line after it therefore leaves by hand with a
  // default row.
  EXPECT_TRUE(r) << row << ": " << r.error().text();
  if (!r) return Row{};
  const auto& change = std::get<TableChange<Row>>(*r);
  EXPECT_TRUE(change.row);
  // Falls back to a default row when the change holds none; the failure has then already been
  // recorded by the line above.
  return change.row.value_or(Row{});
}

// Sends one sample along three routes: directly as a row, inside a row change, and through the
// value form. `text` has to be in written form already, with every key in declaration order, or
// the first comparison fails. A failed ASSERT leaves only this helper, so the caller goes on to
// the next table.
template <class Row>
void expect_row_round_trip(std::string_view table, std::string_view text) {
  auto row = row_from_json<Row>(text);
  ASSERT_TRUE(row) << row.error().text();
  EXPECT_EQ(row_to_json(*row), text);
  // Inside a row change, read from text and written back.
  const std::string change = wrap(table, text);
  // The row inside the change has to keep every byte as well, so the change writer must use the
  // same row form as `row_to_json`.
  auto c = row_change_from_text(change);
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(row_change_to_json(*c), change);
  // The value form has the same members and reads back to the same row.
  const json::Value value = row_to_value(*row);
  // The text of the value form has its keys sorted by bytes, so this also shows that the reader
  // does not depend on the order of the keys.
  auto again = row_from_json<Row>(json::to_text(value));
  ASSERT_TRUE(again) << again.error().text();
  // Records are compared rather than text, because the sorted text differs from the sample
  // although the row is the same.
  EXPECT_EQ(*again, *row);
}

TEST(ModelRows, EveryRowRoundTripsByteForByte) {
  // The template argument drives the direct read and the table name drives the read inside the
  // change, so each pair has to name the same table.
  expect_row_round_trip<CollectionRow>("collection", kRowsCollection);
  expect_row_round_trip<PropertyRow>("property", kProperty);
  expect_row_round_trip<EntryRow>("entry", kEntry);
  expect_row_round_trip<ValueRow>("value", kValue);
  expect_row_round_trip<ValueMemberRow>("value_member", kValueMember);
  expect_row_round_trip<TagRow>("tag", kTag);
  expect_row_round_trip<PropertyTagRow>("property_tag", kRowsPropertyTag);
  expect_row_round_trip<DocumentRow>("document", kDocument);
  expect_row_round_trip<GlobalCollectionRow>("global_collection", kGlobalCollection);
  expect_row_round_trip<SettingRow>("setting", kSetting);
  expect_row_round_trip<AttachmentRow>("attachment", kAttachment);
  expect_row_round_trip<ChatRow>("chat", kChat);
  expect_row_round_trip<ChatMessageRow>("chat_message", kChatMessage);
}

// A round trip would still pass if two fields of the same type were swapped in both directions.
// Looking at single members rules that out for the ones checked here.
TEST(ModelRows, FieldsLandWhereTheyBelong) {
  const CollectionRow c = read_row<CollectionRow>("collection", kRowsCollection);
  EXPECT_EQ(c.tags, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(c.ai, AiAccess::Ask);
  EXPECT_EQ(c.folder, CollectionFolder::Database) << "\"database\" is the second value";
  // The position counts as well as the name, since closed enumerations can also be given by
  // number.
  EXPECT_EQ(static_cast<int>(c.folder), 1);
  EXPECT_TRUE(c.hidden);
  EXPECT_EQ(c.created_at, 1700000000000);
  EXPECT_FALSE(c.deleted_at);
  const EntryRow e = read_row<EntryRow>("entry", kEntry);
  EXPECT_EQ(e.date_start, -5);
  // The optional holds the named value `None`. An empty optional would mean that the entry follows
  // its collection.
  EXPECT_EQ(e.ai, AiAccess::None);
  EXPECT_EQ(e.parent_id, "E0");
  const ValueRow v = read_row<ValueRow>("value", kValue);
  EXPECT_EQ(v.text, "t \"q\"\n");
  // Compares with an optional that holds false. An empty one would not be equal to false, so this
  // also shows that the value is present.
  EXPECT_EQ(v.boolean, false);
  ASSERT_TRUE(v.json && v.json->is_object());
  const ChatMessageRow m = read_row<ChatMessageRow>("chat_message", kChatMessage);
  // The size has to be certain before the second part is indexed below.
  ASSERT_EQ(m.parts.size(), 2u);
  EXPECT_EQ(std::get<ToolCallPart>(m.parts[1]).name, "search");
  ASSERT_TRUE(m.meta);
  EXPECT_EQ(m.meta->cost_usd, 0.25);
  const ChatRow chat = read_row<ChatRow>("chat", kChat);
  EXPECT_EQ(chat.mode, schema::AiMode::AskFirst);
}

// A nullable column may be missing or null on input, and both give an empty optional. The writer
// does not remember which it was and writes null in either case, so the output always shows every
// key.
TEST(ModelRows, MissingOptionalFieldsAreWrittenAsNull) {
  struct Case {
    std::string_view table, given, want;
  };
  // `given` is what is read and `want` is the full written form. The value case lists its keys in
  // reverse, and they come back in declaration order. Required keys stay present in every `given`,
  // even when they hold an empty string, a zero or an empty list.
  const Case cases[] = {
      {"entry",
       R"({"id":"E1","collectionId":"C1","title":"t","dateStart":0,"allDay":true,"hidden":false,)"
       R"("hlc":"h","createdAt":1,"updatedAt":2})",
       R"({"id":"E1","collectionId":"C1","parentId":null,"title":"t","icon":null,"dateStart":0,"dateEnd":null,)"
       R"("dateTz":null,"allDay":true,"banner":null,"ai":null,"hidden":false,"orderKey":null,"hlc":"h",)"
       R"("createdAt":1,"updatedAt":2,"deletedAt":null})"},
      {"value", R"({"hlc":"h","propertyId":"P","entryId":"E"})",
       R"({"entryId":"E","propertyId":"P","text":null,"num":null,"dateStart":null,"dateEnd":null,)"
       R"("dateTz":null,"allDay":null,"bool":null,"json":null,"hlc":"h"})"},
      {"tag", R"({"id":"T","name":"n","color":null,"hlc":"h","createdAt":1,"updatedAt":2})",
       R"({"id":"T","name":"n","color":null,"hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":null})"},
      {"tag", R"({"id":"T","name":"","hlc":"h","createdAt":1,"updatedAt":2})",
       R"({"id":"T","name":"","color":null,"hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":null})"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":{"version":1,"members":{"mode":"all"}},"tags":[],"orderKey":"a",)"
       R"("hlc":"h","createdAt":1,"updatedAt":2})",
       R"({"id":"G","name":"n","icon":null,"description":null,"banner":null,)"
       R"("settings":{"version":1,"members":{"mode":"all"}},)"
       R"("tags":[],"orderKey":"a","hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":null})"},
      {"attachment",
       R"({"id":"A","path":"p","name":"n","mime":"m","size":0,"sha256":"s","width":5,"hlc":"h",)"
       R"("createdAt":1,"updatedAt":2})",
       R"({"id":"A","path":"p","name":"n","mime":"m","size":0,"sha256":"s","width":5,"height":null,)"
       R"("description":null,"text":null,"hlc":"h","createdAt":1,"updatedAt":2,"deletedAt":null})"},
      {"chat", R"({"id":"C","incognito":false,"hlc":"h","createdAt":1,"updatedAt":2})",
       R"({"id":"C","title":null,"agentEntryId":null,"incognito":false,"summary":null,"continuedFrom":null,)"
       R"("hlc":"h","createdAt":1,"updatedAt":2,"closedAt":null,"deletedAt":null,"model":null,"effort":null,)"
       R"("mode":null})"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"user","parts":[],"hlc":"h","createdAt":1})",
       R"({"id":"M","chatId":"C","role":"user","parts":[],"meta":null,"hlc":"h","createdAt":1,)"
       R"("deletedAt":null})"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"user","parts":[],"meta":null,"hlc":"h","createdAt":1})",
       R"({"id":"M","chatId":"C","role":"user","parts":[],"meta":null,"hlc":"h","createdAt":1,)"
       R"("deletedAt":null})"},
  };
  for (const auto& [table, given, want] : cases) {
    auto c = row_change_from_text(wrap(table, given));
    ASSERT_TRUE(c) << given << ": " << c.error().text();
    // Both sides are whole changes, so the wrapper is compared along with the row.
    EXPECT_EQ(row_change_to_json(*c), wrap(table, want)) << given;
  }
}

// Faults of the row of a row change; each refuses the whole change with this message.
TEST(ModelRows, RowFaults) {
  // Serves as the sound starting point: most collection cases below change one part of it, so that
  // the reported fault can only come from that part.
  const std::string collection(kRowsCollection);
  // Returns a copy of the text with the first occurrence of `from` replaced. The copy matters
  // because the same base is used for many cases.
  auto replace = [](std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    // Makes a case fail visibly when the sample has changed and the pattern no longer occurs.
    // Otherwise the unchanged, readable row would be tested instead.
    EXPECT_NE(at, std::string::npos) << from;
    // `std::string::replace` throws `std::out_of_range` for a position of npos, which would end
    // the test before the remaining cases had run.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // The row is an owning string because `replace` returns a temporary, and a view of it would
  // dangle. The table and the message are literals, so views are enough for them.
  struct Case {
    std::string_view table;
    std::string row;
    std::string_view want;
  };
  // Arrays show two length messages. Too short names the record: 14 values for a collection give
  // "expected struct CollectionRow with 15 elements". Too long gives only the count: 16 values
  // give "expected 15 elements in sequence". When several required keys are missing, the first in
  // declaration order is named, so `{"entryId":"E"}` reports `propertyId` and not `hlc`. A whole
  // number with a fraction or exponent, such as 1.0 or 1e3, is not an integer here, and
  // 9223372036854775808, one above the largest int64, is a bad value rather than a bad type.
  const Case cases[] = {
      // Collection, property and entry rows.
      {"collection", replace(collection, R"("tags":["T1","T2"])", R"("tags":"[]")"),
       R"(invalid type: string "[]", expected a sequence)"},
      {"collection", replace(collection, R"("tags":["T1","T2"])", R"("tags":["T1",2])"),
       "invalid type: integer `2`, expected a string"},
      {"collection", replace(collection, R"("settings":{"version":1},)", ""), "missing field `settings`"},
      {"collection", replace(collection, R"("settings":{"version":1})", R"("settings":null)"),
       "invalid type: unit value, expected struct CollectionSettings"},
      {"collection", replace(collection, R"("settings":{"version":1})", R"("settings":[1])"),
       "invalid type: sequence, expected struct CollectionSettings"},
      {"collection", replace(collection, R"("orderKey":"a0",)", ""), "missing field `orderKey`"},
      {"collection", replace(collection, R"("hidden":true)", R"("hidden":0)"),
       "invalid type: integer `0`, expected a boolean"},
      {"collection", replace(collection, R"("createdAt":1700000000000)", R"("createdAt":1700000000000.0)"),
       "invalid type: floating point `1700000000000.0`, expected i64"},
      {"collection", replace(collection, R"("createdAt":1700000000000)", R"("createdAt":1e3)"),
       "invalid type: floating point `1000.0`, expected i64"},
      {"collection", replace(collection, R"("ai":"ask")", R"("ai":"Any")"),
       "unknown variant `Any`, expected one of `any`, `ask`, `local`, `none`"},
      {"collection", replace(collection, R"("name":"Books")", R"("name":"Books","name":"Books")"),
       "duplicate field `name`"},
      {"collection", replace(collection, R"("icon":"📚")", R"("icon":null,"icon":"📚")"), "duplicate field `icon`"},
      {"collection", replace(collection, R"("name":"Books",)", ""), "missing field `name`"},
      {"collection", R"(["C","n",null,null,null,{"version":1},[],"any",false,"in","a","h",1,2])",
       "invalid length 14, expected struct CollectionRow with 15 elements"},
      {"collection", R"(["C","n",null,null,null,{"version":1},[],"any",false,"in","a","h",1,2,null,null])",
       "invalid length 16, expected 15 elements in sequence"},
      {"property",
       R"({"id":"P","collection_id":"C","name":"n","kind":"text","config":{"version":1},"orderKey":"a",)"
       R"("hlc":"h","createdAt":1,"updatedAt":2})",
       "missing field `collectionId`"},
      {"property",
       R"({"id":"P","collectionId":"C","name":"n","kind":"text","config":{"version":1},"hlc":"h",)"
       R"("createdAt":1,"updatedAt":2})",
       "missing field `orderKey`"},
      {"property",
       R"({"id":"P","collectionId":"C","name":"n","kind":"Text","config":{"version":1},"orderKey":"a",)"
       R"("hlc":"h","createdAt":1,"updatedAt":2})",
       "unknown variant `Text`, expected one of `text`, `document`, `grid`, `number`, `checkbox`, `date`, `tags`, "
       "`relation`, `media`, `json`, `stopwatch`, `scaler`, `formula`, `children`"},
      {"entry", replace(std::string(kEntry), R"("allDay":false)", R"("allDay":1)"),
       "invalid type: integer `1`, expected a boolean"},
      {"entry", replace(std::string(kEntry), R"("title":"")", R"("title":null)"),
       "invalid type: null, expected a string"},
      {"entry", replace(std::string(kEntry), R"("dateStart":-5)", R"("dateStart":9223372036854775808)"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      // Value, value member, document and setting rows.
      {"value", R"({"entryId":"E","propertyId":"P","num":"3","hlc":"h"})", R"(invalid type: string "3", expected f64)"},
      {"value", R"({"entryId":"E","propertyId":"P","dateStart":5.0,"hlc":"h"})",
       "invalid type: floating point `5.0`, expected i64"},
      {"value", R"({"entryId":"E","propertyId":"P","allDay":1,"hlc":"h"})",
       "invalid type: integer `1`, expected a boolean"},
      {"value", R"({"entryId":"E","propertyId":"P","bool":1,"hlc":"h"})",
       "invalid type: integer `1`, expected a boolean"},
      {"value", R"({"entryId":"E","propertyId":"P","bool":"true","hlc":"h"})",
       R"(invalid type: string "true", expected a boolean)"},
      {"value", R"({"entryId":"E"})", "missing field `propertyId`"},
      {"value", R"(["E","P",null,null,null,null,null,null,null,"h"])",
       "invalid length 10, expected struct ValueRow with 11 elements"},
      {"value_member", R"({"entryId":"E","propertyId":"P","kind":"tag","memberId":"T","hlc":"h"})",
       "missing field `orderKey`"},
      {"value_member", R"({"entryId":"E","propertyId":"P","kind":"Tag","memberId":"T","orderKey":"","hlc":"h"})",
       "unknown variant `Tag`, expected one of `tag`, `relation`, `file`"},
      {"setting", R"({"key":"theme","hlc":"h","updatedAt":1})", "missing field `json`"},
      {"document", R"({"entryId":"E","propertyId":"P","markdown":null,"hlc":"h","updatedAt":1})",
       "invalid type: null, expected a string"},
      // Tag, property-tag, global-collection and attachment rows.
      {"tag", R"({"id":"T","name":null,"hlc":"h","createdAt":1,"updatedAt":2})",
       "invalid type: null, expected a string"},
      {"tag", R"({"id":"T","name":"a","name":"b","hlc":"h","createdAt":1,"updatedAt":2})", "duplicate field `name`"},
      {"property_tag", R"({"propertyId":"P","tagId":"T","hlc":"h"})", "missing field `orderKey`"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":{"version":1,"members":{"mode":"all"}},"orderKey":"a","hlc":"h",)"
       R"("createdAt":1,"updatedAt":2})",
       "missing field `tags`"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":{"version":1,"members":{"mode":"all"}},"tags":null,"orderKey":"a","hlc":"h",)"
       R"("createdAt":1,"updatedAt":2})",
       "invalid type: null, expected a sequence"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":{"version":1,"members":{"mode":"all"}},"tags":"[]","orderKey":"a",)"
       R"("hlc":"h","createdAt":1,"updatedAt":2})",
       R"(invalid type: string "[]", expected a sequence)"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":"{}","tags":[],"orderKey":"a","hlc":"h",)"
       R"("createdAt":1,"updatedAt":2})",
       R"(invalid type: string "{}", expected struct GlobalCollectionSettings)"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":[],"tags":[],"orderKey":"a","hlc":"h",)"
       R"("createdAt":1,"updatedAt":2})",
       "invalid type: sequence, expected struct GlobalCollectionSettings"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":null,"tags":[],"orderKey":"a","hlc":"h",)"
       R"("createdAt":1,"updatedAt":2})",
       "invalid type: unit value, expected struct GlobalCollectionSettings"},
      {"global_collection", R"({"id":"G","name":"n","tags":[],"hlc":"h","createdAt":1,"updatedAt":2})",
       "missing field `settings`"},
      {"attachment", replace(std::string(kAttachment), R"("size":1024)", R"("size":1.0)"),
       "invalid type: floating point `1.0`, expected i64"},
      {"attachment", replace(std::string(kAttachment), R"("size":1024)", R"("size":1e3)"),
       "invalid type: floating point `1000.0`, expected i64"},
      {"attachment", replace(std::string(kAttachment), R"("createdAt")", R"("created_at")"),
       "missing field `createdAt`"},
      {"attachment", R"(["A","p","n","m",1,"s",null,null,null,null,"h",1,2])",
       "invalid length 13, expected struct AttachmentRow with 14 elements"},
      {"attachment", R"(["A","p","n","m",1,"s",null,null,null,null,"h",1,2,null,null])",
       "invalid length 15, expected 14 elements in sequence"},
      // Chat and chat-message rows.
      {"chat", R"({"id":"C","incognito":1,"hlc":"h","createdAt":1,"updatedAt":2})",
       "invalid type: integer `1`, expected a boolean"},
      {"chat", R"({"id":"C","incognito":0,"hlc":"h","createdAt":1,"updatedAt":2})",
       "invalid type: integer `0`, expected a boolean"},
      {"chat", R"({"id":"C","hlc":"h","createdAt":1,"updatedAt":2})", "missing field `incognito`"},
      {"chat", R"({"incognito":true,"createdAt":1,"updatedAt":2})", "missing field `id`"},
      {"chat", R"({"id":"C","incognito":true,"hlc":"h","createdAt":1,"updatedAt":2,"mode":"ask-first"})",
       "unknown variant `ask-first`, expected one of `auto`, `ask_first`, `plan`, `read_only`"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"user","parts":"[]","hlc":"h","createdAt":1})",
       R"(invalid type: string "[]", expected a sequence)"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"user","parts":null,"hlc":"h","createdAt":1})",
       "invalid type: null, expected a sequence"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"user","createdAt":1})", "missing field `parts`"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"User","parts":[],"hlc":"h","createdAt":1})",
       "unknown variant `User`, expected one of `user`, `assistant`, `system`, `tool`"},
      {"chat_message",
       R"({"id":"M","chatId":"C","role":"tool","parts":[{"type":"text","text":"a"},)"
       R"({"type":"toolCall","callId":"c1","name":"search"}],"hlc":"h","createdAt":1})",
       "missing field `args`"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"tool","parts":[{"type":8}],"hlc":"h","createdAt":1})",
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {"chat_message", R"({"id":"M","chatId":"C","role":"tool","parts":[],"meta":[],"hlc":"h","createdAt":1})",
       "invalid type: sequence, expected struct MessageMeta"},
      {"chat_message", R"(["M","C","user",[],null,"h",1])",
       "invalid length 7, expected struct ChatMessageRow with 8 elements"},
      {"chat_message", R"("M")", R"(invalid type: string "M", expected struct ChatMessageRow)"},
  };
  // The row goes into the failure output because many cases share the same table and message.
  for (const auto& c : cases) EXPECT_EQ(row_message(c.table, c.row), c.want) << c.table << " " << c.row;
}

// The counterpart to the faults: unusual input that has to be accepted. A missing check on content
// is part of the behaviour here, so tightening the reader would refuse rows that read today.
TEST(ModelRows, InputsThatRead) {
  // The array forms give every field, with null for the empty ones: 15 values for a collection, 11
  // for a value, 4 for a property tag and 8 for a chat message. Negative times, a negative size
  // and empty strings pass, because only the JSON kind and the integer range are looked at.
  // Unknown keys are skipped, and `junk` may even appear twice, since the check for repeated keys
  // covers known ones only.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"collection", R"(["C","n",null,null,null,{"version":1},[],"any",false,"in","a","h",1,2,null])"},
      {"collection", R"(["C","n",null,null,null,{"version":1},[],"any",false,"in","a","",-1,2,null])"},
      {"entry", R"({"id":"E","collectionId":"C","title":"","dateStart":0,"allDay":false,"hidden":false,)"
                R"("hlc":"","createdAt":-7,"updatedAt":2,"collection_id":"X","junk":[{"a":1}],"junk":2})"},
      {"value", R"(["E","P",null,null,null,null,null,null,null,null,"h"])"},
      {"property_tag", R"(["P","T","a","h"])"},
      {"property_tag", R"({"propertyId":"P","tagId":"T","orderKey":"a","hlc":"h","deletedAt":5})"},
      {"document", R"({"entryId":"E","propertyId":"P","markdown":"","vorn":"AAEC","hlc":"h","updatedAt":1})"},
      {"global_collection",
       R"({"id":"G","name":"n","settings":{"version":1,"members":{"mode":"all"}},"tags":[],"orderKey":"a",)"
       R"("hlc":"h","createdAt":1,"updatedAt":2,"ai":"none","hidden":true,"folder":"out"})"},
      {"attachment", R"({"id":"A","path":"p","name":"n","mime":"m","size":-3,"sha256":"ABCDEF","hlc":"h",)"
                     R"("createdAt":1,"updatedAt":2})"},
      {"chat", R"({"id":"C","incognito":false,"hlc":"h","createdAt":1,"updatedAt":2,"model":"","mode":null})"},
      {"chat_message", R"(["M","C","user",[],null,"h",1,null])"},
  };
  for (const auto& [table, row] : cases) EXPECT_EQ(row_message(table, row), kNoError) << row;
}

// A closed enumeration may be given as its zero-based position, but it is written by name, so a
// numbered input does not come back byte for byte.
TEST(ModelRows, ClosedEnumerationsGivenByNumberReadAndAreWrittenByName) {
  // The kinds run from `text` at 0 to `children` at 13, which makes 13 the highest number that is
  // accepted.
  const PropertyRow p = read_row<PropertyRow>(
      "property", R"({"id":"P","collectionId":"C","name":"n","kind":13,"config":{"version":1},"orderKey":"a",)"
                  R"("hlc":"h","createdAt":1,"updatedAt":2})");
  EXPECT_EQ(p.kind, PropertyKind::Children);
  EXPECT_NE(row_to_json(p).find(R"("kind":"children")"), std::string::npos) << row_to_json(p);
  // With 14 kinds the number 14 is the first one out of range. The bound in the message grows with
  // the enumeration, so adding a kind changes this text and makes 14 readable.
  EXPECT_EQ(row_message("property", R"({"id":"P","collectionId":"C","name":"n","kind":14,"config":{"version":1},)"
                                    R"("orderKey":"a","hlc":"h","createdAt":1,"updatedAt":2})"),
            "invalid value: integer `14`, expected variant index 0 <= i < 14");
  // An entry's AI access, stored empty when it follows its collection, also takes a number.
  const EntryRow e = read_row<EntryRow>(
      "entry", R"({"id":"E","collectionId":"C","title":"","dateStart":0,"allDay":false,"hidden":false,"ai":3,)"
               R"("hlc":"","createdAt":1,"updatedAt":2})");
  // Counting `any`, `ask`, `local`, `none` from zero puts 3 at `none`. The optional then holds a
  // value, so the entry does not fall back to its collection.
  EXPECT_EQ(e.ai, AiAccess::None);
}

// Keys without a field in the record are dropped on reading and not carried along, so reading a
// row and writing it again loses them.
TEST(ModelRows, SkippedKeysDoNotComeBack) {
  const DocumentRow d = read_row<DocumentRow>(
      "document", R"({"entryId":"E","propertyId":"P","markdown":"","vorn":"AAEC","hlc":"h","updatedAt":1})");
  // The key `vorn` is gone and the known keys keep their places, which makes the output a normal
  // written row.
  EXPECT_EQ(row_to_json(d), R"({"entryId":"E","propertyId":"P","markdown":"","hlc":"h","updatedAt":1})");
  const GlobalCollectionRow g = read_row<GlobalCollectionRow>(
      "global_collection",
      R"({"id":"G","name":"n","settings":{"version":1,"members":{"mode":"all"}},"tags":[],"orderKey":"a","hlc":"h",)"
      R"("createdAt":1,"updatedAt":2,"ai":"none","hidden":true,"folder":"out"})");
  // A global collection record has no `hidden` field, unlike a collection or an entry, so the key
  // has nowhere to be stored.
  EXPECT_EQ(row_to_json(g).find("hidden"), std::string::npos);
}

// Numbers in `num` are doubles whatever their spelling, and the `json` column takes any JSON value
// and keeps its kind.
TEST(ModelRows, ValueNumbersAndFreeJson) {
  // An integer is accepted for `num` and comes back with a fraction, so 3 is written as 3.0. The
  // reverse does not hold: integer columns refuse 3.0.
  EXPECT_EQ(row_to_json(read_row<ValueRow>("value", R"({"entryId":"E","propertyId":"P","num":3,"hlc":"h"})")),
            R"({"entryId":"E","propertyId":"P","text":null,"num":3.0,"dateStart":null,"dateEnd":null,"dateTz":null,)"
            R"("allDay":null,"bool":null,"json":null,"hlc":"h"})");
  // The exponent form is fine for a double, 2.5e3 being 2500, whereas the integer columns refuse
  // it.
  EXPECT_EQ(read_row<ValueRow>("value", R"({"entryId":"E","propertyId":"P","num":2.5e3,"hlc":"h"})").num, 2500.0);

  // A null json is no value; a string holding JSON stays a string; an object's keys are sorted.
  const ValueRow null_json = read_row<ValueRow>("value", R"({"entryId":"E","propertyId":"P","json":null,"hlc":"h"})");
  EXPECT_FALSE(null_json.json);
  const ValueRow text_json =
      read_row<ValueRow>("value", R"({"entryId":"E","propertyId":"P","json":"{\"a\":1}","hlc":"h"})");
  // The text inside the string is not parsed a second time. The escapes are undone once, which
  // leaves the seven characters `{"a":1}` as a plain string.
  ASSERT_TRUE(text_json.json && text_json.json->is_string());
  EXPECT_EQ(text_json.json->as_string(), R"({"a":1})");
  const ValueRow object_json =
      read_row<ValueRow>("value", R"({"entryId":"E","propertyId":"P","json":{"b":1,"a":{"d":2,"c":3}},"hlc":"h"})");
  // Sorting applies at each level: `a` moves before `b`, and inside it `c` before `d`. The order
  // in which the keys arrived is not kept.
  EXPECT_NE(row_to_json(object_json).find(R"("json":{"a":{"c":3,"d":2},"b":1})"), std::string::npos);
  const ValueRow repeated_json =
      read_row<ValueRow>("value", R"({"entryId":"E","propertyId":"P","json":{"a":1,"a":[2]},"hlc":"h"})");
  // Inside free JSON a repeated key is allowed and the last one wins, so `[2]` replaces 1. A
  // repeated key of the row itself is refused instead.
  EXPECT_NE(row_to_json(repeated_json).find(R"("json":{"a":[2]})"), std::string::npos);

  // A number that is not finite is written as null and comes back as no value.
  for (double d : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    // The row is built in memory because JSON has no way to spell NaN or infinity, so such a
    // number can only come from code.
    ValueRow row;
    row.entry_id = "E";
    row.property_id = "P";
    row.num = d;
    row.hlc = "h";
    const std::string text = row_to_json(row);
    EXPECT_NE(text.find(R"("num":null)"), std::string::npos);
    auto back = row_from_json<ValueRow>(text);
    ASSERT_TRUE(back);
    // The round trip changes the row here: an optional that held a number comes back empty.
    // Comparing the rows would fail, so the test looks at the field alone.
    EXPECT_FALSE(back->num);
  }
}

// The `json` of a setting is a plain value and not an optional, so null is kept as a real setting.
// The key still has to be present: leaving it out gives a missing-field fault. In a value row, by
// contrast, null means no value.
TEST(ModelRows, SettingJsonNullIsAValue) {
  const SettingRow s = read_row<SettingRow>("setting", R"({"key":"k","json":null,"hlc":"h","updatedAt":1})");
  EXPECT_TRUE(s.json.is_null());
  EXPECT_EQ(row_to_json(s), R"({"key":"k","json":null,"hlc":"h","updatedAt":1})");
}

// Covers the two nested parts of a message row, the optional meta object and the ordered list of
// parts, as they pass through reading and writing.
TEST(ModelRows, MetaAndPartsInAChatMessageRow) {
  const ChatMessageRow empty_meta =
      read_row<ChatMessageRow>("chat_message", R"({"id":"M","chatId":"C","role":"user","parts":[],"meta":{},)"
                                               R"("hlc":"h","createdAt":1})");
  // An empty object is a meta that is present but has nothing set. It is written back as `{}`,
  // while a missing or null meta is written as null.
  ASSERT_TRUE(empty_meta.meta);
  EXPECT_EQ(row_to_json(empty_meta),
            R"({"id":"M","chatId":"C","role":"user","parts":[],"meta":{},"hlc":"h","createdAt":1,"deletedAt":null})");

  // Index tags are taken here; parts keep their order and are written "type" first; the meta's
  // unknown keys follow its named ones, sorted.
  const ChatMessageRow m = read_row<ChatMessageRow>(
      "chat_message",
      R"({"id":"M","chatId":"C","role":"tool","parts":[{"text":"hi","type":0},{"type":6,"callId":"c1","name":"s",)"
      R"("args":{}},{"type":"file","attachmentId":"A"}],"meta":{"z":1,"a":2,"turnId":"t"},"hlc":"h","createdAt":1})");
  // The first two parts give their type by number, 0 for text and 6 for a tool call, and the third
  // gives it by name. The number is also accepted after other keys, as in the first part.
  ASSERT_EQ(m.parts.size(), 3u);
  EXPECT_EQ(std::get<TextPart>(m.parts[0]).text, "hi");
  EXPECT_TRUE(std::holds_alternative<ToolCallPart>(m.parts[1]));
  // The numbers are written as names, and the file part gains nulls for `mime`, `width` and
  // `height`, which the input left out. In the meta, `turnId` has a field of its own and comes
  // first; `z` and `a` do not, and follow it as `a`, `z`.
  EXPECT_EQ(row_to_json(m), R"({"id":"M","chatId":"C","role":"tool","parts":[{"type":"text","text":"hi"},)"
                            R"({"type":"toolCall","callId":"c1","name":"s","args":{}},)"
                            R"({"type":"file","attachmentId":"A","mime":null,"width":null,"height":null}],)"
                            R"("meta":{"turnId":"t","a":2,"z":1},"hlc":"h","createdAt":1,"deletedAt":null})");
}

// The value form orders keys by their bytes and not by declaration, so `createdAt` comes first and
// `id` sixth. Code that needs the column order has to use the text form.
TEST(ModelRows, ValueFormKeysAreSorted) {
  const AttachmentRow a = read_row<AttachmentRow>("attachment", kAttachment);
  const json::Value value = row_to_value(a);
  // Collects the keys in the order in which the object yields them, so the comparison covers the
  // order as well as the set. The null columns `deletedAt` and `description` are in the list too:
  // the value form leaves nothing out.
  std::vector<std::string> keys;
  for (const auto& [k, v] : value.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "deletedAt", "description", "height", "hlc", "id", "mime",
                                            "name", "path", "sha256", "size", "text", "updatedAt", "width"}));
  EXPECT_EQ(json::to_text(row_to_value(read_row<SettingRow>("setting", kSetting))),
            R"({"hlc":"h","json":{"dark":true,"size":12},"key":"Hubs/Home","updatedAt":3})");
}

// The payload follows looser rules than a row: no field is required, an array may stop early, and
// the writer leaves out empty fields instead of writing null.
TEST(ModelValueData, EveryFieldMayBeLeftOut) {
  // Short arrays fill the fields from the front, so `["x"]` sets only the text. An empty text is a
  // value and is kept, while a null `json` is not and disappears. The full array has eight places:
  // its leading null leaves the text unset, and the keys of its JSON object come back sorted.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "{}"},
      {"[]", "{}"},
      {R"(["x"])", R"({"text":"x"})"},
      {R"({"bool":false})", R"({"bool":false})"},
      {R"({"text":"","json":null,"num":1})", R"({"text":"","num":1.0})"},
      {R"([null,2.5,1,2,"UTC",true,false,{"b":1,"a":2}])",
       R"({"num":2.5,"dateStart":1,"dateEnd":2,"dateTz":"UTC","allDay":true,"bool":false,"json":{"a":2,"b":1}})"},
      {R"({"zzz":1,"dateTz":null})", "{}"},
  };
  for (const auto& [given, want] : cases) {
    auto d = value_data_from_json(given);
    ASSERT_TRUE(d) << given << ": " << d.error().text();
    EXPECT_EQ(value_data_to_json(*d), want) << given;
  }
  // Only an array that is too long is a length fault: nine values are refused even though all are
  // null. A repeated key is refused although the first one was null, so the check looks at the key
  // and not at whether a value was set.
  const std::pair<std::string_view, std::string_view> faults[] = {
      {R"([null,null,null,null,null,null,null,null,null])", "invalid length 9, expected 8 elements in sequence"},
      {R"({"text":null,"text":"a"})", "duplicate field `text`"},
      {R"({"allDay":1})", "invalid type: integer `1`, expected a boolean"},
      {R"("x")", R"(invalid type: string "x", expected struct ValueData)"},
  };
  for (const auto& [given, want] : faults) EXPECT_EQ(test_support::outcome(value_data_from_json(given)), want) << given;
  // Fields without a value are left out of the value form as well, and the rest are sorted, so
  // `allDay` comes before `text` although it is declared after it. A false flag counts as a value
  // and stays.
  EXPECT_EQ(json::to_text(value_data_to_value(*value_data_from_json(R"({"text":"t","bool":true,"allDay":false})"))),
            R"({"allDay":false,"bool":true,"text":"t"})");
}

// Ties the payload to the records: the value fields are taken from a full sample row, and a member
// key is built from a row that was read from JSON.
TEST(ModelValueData, FromAValueRowAndMemberKeys) {
  const ValueRow v = read_row<ValueRow>("value", kValue);
  const ValueData d = value_row_to_data(v);
  // The entry id, the property id and the clock are gone, and the eight value fields remain in
  // order. Every field of the sample is filled, so a field forgotten or misplaced in the
  // conversion would show up here.
  EXPECT_EQ(value_data_to_json(d),
            R"({"text":"t \"q\"\n","num":2.5,"dateStart":1,"dateEnd":2,"dateTz":"UTC","allDay":true,"bool":false,)"
            R"("json":{"a":[1,-2,2.5,"x"],"b":null}})");
  // The kind goes into the key by its JSON name, "relation", and the empty order key of the sample
  // leaves no trace in it.
  EXPECT_EQ(value_member_key(read_row<ValueMemberRow>("value_member", kValueMember)), "E1:P1:relation:E2");
}

}  // namespace
}  // namespace tw::core
