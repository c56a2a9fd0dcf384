// The written forms of the model's records, one table per concern: enumeration names, chat parts,
// turn usage and log lines, the thirteen rows and the value payload, and the keys their readers
// take. Each case is written by the text writer and by the value writer where a record has both.
//
// Held elsewhere and not repeated here: every name of the settings enumerations, ActorKind and
// AiMode (enum_names_test.cpp, ModelEnumNames.EveryEnumerationHasItsNamesInOrder); every message
// part written back byte for byte (message_test.cpp, ModelMessageParts.EveryVariantRoundTripsByteForByte);
// a log line without reason writing "reason":null and "inverse":[] (log_op_test.cpp,
// ModelLogRow.WritesTheFourteenKeysInColumnOrder); every row read and written back
// (rows_test.cpp, ModelRows.EveryRowRoundTripsByteForByte).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/model/model_test_support.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/model/settings_enums_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {
namespace {

using test_support::kNoError;
using test_support::outcome;

// JSON has no spelling for these numbers, so the writers are expected to give null. NaN is also
// unequal to itself, which is why the cases below compare written text and not the doubles.
constexpr double kNotANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The names of an enumeration in variant order, as its text writer and its value form give them.
template <class E>
std::vector<std::string> written_names() {
  std::vector<std::string> out;
  for (size_t i = 0; i < json::Enum<E>::names.size(); ++i) {
    const E value = static_cast<E>(i);
    const std::string text = json::to_json(value);
    // A name is a single JSON string with no members to reorder, so both writers must print the
    // same text. The check is not fatal because gtest's ASSERT macros need a function that returns
    // void.
    EXPECT_EQ(json::to_text(json::to_value(value)), text);
    out.push_back(text);
  }
  return out;
}

using Names = std::vector<std::string>;

// Spells out whole lists, so a swap in the middle is caught too. Order matters beyond display:
// buffered content reads a variant number for some of these, so moving "database" from place 1
// would change what a stored 1 means for CollectionFolder.
TEST(ModelJsonForms, EnumerationNamesInVariantOrder) {
  EXPECT_EQ(written_names<RowOp>(), (Names{R"("put")", R"("delete")"}));
  EXPECT_EQ(written_names<AnswerChoice>(), (Names{R"("delete")", R"("keep")"}));
  EXPECT_EQ(written_names<UnitKind>(), (Names{R"("collection")", R"("entry")", R"("chat")"}));
  EXPECT_EQ(written_names<CollectionFolder>(), (Names{R"("in")", R"("database")", R"("out")"}));
  EXPECT_EQ(written_names<AiAccess>(), (Names{R"("any")", R"("ask")", R"("local")", R"("none")"}));
  EXPECT_EQ(written_names<schema::AiMode>(), (Names{R"("auto")", R"("ask_first")", R"("plan")", R"("read_only")"}));
  EXPECT_EQ(written_names<MemberKind>(), (Names{R"("tag")", R"("relation")", R"("file")"}));
  EXPECT_EQ(written_names<MessageRole>(), (Names{R"("user")", R"("assistant")", R"("system")", R"("tool")"}));
  EXPECT_EQ(written_names<RowTimesTable>(),
            (Names{R"("tag")", R"("globalCollection")", R"("attachment")", R"("chatMessage")"}));
  EXPECT_EQ(written_names<SortDir>(), (Names{R"("asc")", R"("desc")"}));
  EXPECT_EQ(written_names<MembersMode>(), (Names{R"("include")", R"("exclude")", R"("all")"}));
}

TEST(ModelJsonForms, EnumerationMembersOfRecords) {
  // An entry that follows its collection's choice writes "ai":null; a collection always a name.
  EntryRow entry;
  entry.id = "e";
  const std::string entry_text = row_to_json(entry);
  // The comma in the searched text shows that null is the whole value and that another member
  // follows.
  EXPECT_NE(entry_text.find(R"("ai":null,)"), std::string::npos) << entry_text;
  // The value form must hold the member as null too, not leave it out.
  EXPECT_TRUE(row_to_value(entry).find("ai")->is_null());
  CollectionRow collection;
  collection.ai = AiAccess::Local;
  EXPECT_NE(row_to_json(collection).find(R"("ai":"local",)"), std::string::npos);
  EXPECT_EQ(*row_to_value(collection).find("ai"), json::Value("local"));

  // An unset mode is written as null. The closing brace in the expected text also pins mode as the
  // last member of a chat row.
  struct ModeCase {
    std::optional<schema::AiMode> mode;
    std::string_view written;
  };
  const ModeCase modes[] = {{std::nullopt, R"("mode":null})"},
                            {schema::AiMode::AskFirst, R"("mode":"ask_first"})"},
                            {schema::AiMode::ReadOnly, R"("mode":"read_only"})"}};
  for (const ModeCase& c : modes) {
    ChatRow chat;
    chat.mode = c.mode;
    EXPECT_TRUE(row_to_json(chat).ends_with(c.written)) << row_to_json(chat);
    const std::string printed = json::to_text(row_to_value(chat));
    // The value form sorts its keys, so mode need not come last there. The brace is cut off before
    // the search: "mode":null} becomes "mode":null.
    EXPECT_NE(printed.find(std::string(c.written.substr(0, c.written.size() - 1))), std::string::npos) << printed;
  }

  // A deletion's row change writes "op":"delete", in the text and the value form.
  TagRow tag;
  tag.id = "t";
  const RowChange deletion = delete_tag_change(tag);
  // Compares only the head of the text, which fixes the order table, then op; what follows is left
  // open.
  EXPECT_TRUE(row_change_to_json(deletion).starts_with(R"({"table":"tag","op":"delete",)")) << row_change_to_json(deletion);
  EXPECT_EQ(*row_change_to_value(deletion).find("op"), json::Value("delete"));

  // A sort in descending order writes "dir":"desc" in both forms.
  Sort sort;
  sort.field = "title";
  sort.dir = SortDir::Desc;
  // The text form keeps the record's own order, field before dir, although sorted keys would put
  // dir first.
  EXPECT_EQ(json::to_json(sort), R"({"field":"title","dir":"desc"})");
  EXPECT_EQ(*json::to_value(sort).find("dir"), json::Value("desc"));
}

// These two give both forms as text, so one table row can hold a part's two expected spellings
// side by side.
std::string part_text(const MessagePart& part) { return message_part_to_json(part); }
std::string part_value_text(const MessagePart& part) { return json::to_text(message_part_to_value(part)); }

TEST(ModelJsonForms, MessagePartsInBothForms) {
  struct Case {
    std::string_view what;
    MessagePart part;
    std::string_view text;
    std::string_view value;  // the value form, printed
  };
  // In the text form "type" comes first and the part's fields follow in a fixed order, with absent
  // ones as null; the value form has the same members sorted by key. A plan's own object is sorted
  // in both forms: z before a goes in, a before z comes out. A height of -1 passes through
  // unchanged, quotes are escaped, and bytes beyond ASCII are written as they are.
  const Case cases[] = {
      {"a file of unknown type and size", FilePart{"A1", std::nullopt, std::nullopt, std::nullopt},
       R"({"type":"file","attachmentId":"A1","mime":null,"width":null,"height":null})",
       R"({"attachmentId":"A1","height":null,"mime":null,"type":"file","width":null})"},
      {"a file with its size", FilePart{"A1", "image/png", 640, -1},
       R"({"type":"file","attachmentId":"A1","mime":"image/png","width":640,"height":-1})",
       R"({"attachmentId":"A1","height":-1,"mime":"image/png","type":"file","width":640})"},
      {"a reference without label", RefPart{"entry", "E1", std::nullopt},
       R"({"type":"ref","kind":"entry","id":"E1","label":null})",
       R"({"id":"E1","kind":"entry","label":null,"type":"ref"})"},
      {"choices without prompt", ChoicesPart{std::nullopt, json::Value(json::Array{json::Value("a")})},
       R"({"type":"choices","prompt":null,"options":["a"]})", R"({"options":["a"],"prompt":null,"type":"choices"})"},
      {"a tool result that is no error", ToolResultPart{"c1", json::Value(int64_t{1}), false},
       R"({"type":"toolResult","callId":"c1","result":1,"isError":false})",
       R"({"callId":"c1","isError":false,"result":1,"type":"toolResult"})"},
      {"a plan that is a string", PlanPart{json::Value("step one")}, R"({"type":"plan","plan":"step one"})",
       R"({"plan":"step one","type":"plan"})"},
      {"a plan that is an object", PlanPart{json::Value(json::Object{{"z", 1.0}, {"a", json::Value()}})},
       R"({"type":"plan","plan":{"a":null,"z":1.0}})", R"({"plan":{"a":null,"z":1.0},"type":"plan"})"},
      {"a text", TextPart{"\xe2\x86\x92 \"x\""}, "{\"type\":\"text\",\"text\":\"\xe2\x86\x92 \\\"x\\\"\"}",
       "{\"text\":\"\xe2\x86\x92 \\\"x\\\"\",\"type\":\"text\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(part_text(c.part), c.text) << c.what;
    EXPECT_EQ(part_value_text(c.part), c.value) << c.what;
    // Both spellings must read back to the same part, so the reader may not depend on key order.
    // In the value form of a file, attachmentId, height and mime come before the "type" that says
    // how to read them.
    for (std::string_view written : {c.text, c.value}) {
      auto back = message_part_from_text(written);
      ASSERT_TRUE(back) << c.what << ": " << back.error().text();
      EXPECT_EQ(*back, c.part) << c.what;
    }
  }
}

// Tags match exactly: Text with a capital, the empty tag and tool_call for toolCall are as unknown
// as image. The last case puts the tag after another member, and the error stays the same.
TEST(ModelJsonForms, MessagePartTagsOutsideTheEightAreUnknownVariants) {
  constexpr std::string_view kTags =
      "expected one of `text`, `file`, `ref`, `choices`, `plan`, `sources`, `toolCall`, `toolResult`";
  const std::pair<std::string_view, std::string> cases[] = {
      {R"({"type":"image","text":"x"})", "unknown variant `image`, " + std::string(kTags)},
      {R"({"type":"Text","text":"x"})", "unknown variant `Text`, " + std::string(kTags)},
      {R"({"type":"","text":"x"})", "unknown variant ``, " + std::string(kTags)},
      {R"({"text":"x","type":"tool_call"})", "unknown variant `tool_call`, " + std::string(kTags)},
  };
  for (const auto& [text, want] : cases) {
    auto r = message_part_from_text(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, want) << text;
  }
  // The same message for a part inside a chat message row, read from a row change.
  const std::string change =
      R"({"table":"chat_message","op":"put","id":"M","row":{"id":"M","chatId":"C","role":"user",)"
      R"("parts":[{"type":"image"}],"meta":null,"hlc":"h","createdAt":1,"deletedAt":null}})";
  // The bad part sits two levels down, in the row's parts, and its message must come up through
  // the row change reader with the same beginning.
  auto r = row_change_from_text(change);
  ASSERT_FALSE(r);
  // Only the start is compared, which leaves room for text after the list of names.
  EXPECT_TRUE(r.error().message.starts_with("unknown variant `image`, " + std::string(kTags))) << r.error().text();
}

// Unlike rows, which write null for an absent member, this record drops it, so an empty one is
// written as {}.
TEST(ModelJsonForms, TurnUsageLeavesOutWhatIsAbsent) {
  struct Case {
    std::string_view what;
    MessageMeta meta;
    std::string_view text;
  };
  MessageMeta only_model;
  only_model.model = "m1";
  MessageMeta nan_cost;
  // A cost that is set but has no JSON number is written as null, not left out; that keeps it
  // distinct from a cost that was never set.
  nan_cost.cost_usd = kNotANumber;
  MessageMeta all;
  all.turn_id = "t";
  all.model = "m";
  all.input_tokens = -1;
  all.output_tokens = 2;
  all.cost_usd = 0.25;
  // The largest unsigned 64-bit number must come out digit for digit; a detour through a double
  // would round it.
  all.context_tokens = 18446744073709551615ULL;
  all.status = "ok";
  all.extra = json::Value(json::Object{{"k", 1}});
  // Members the record has no field for are kept here and written after the known ones. The empty
  // key is a valid key and must survive.
  all.unknown.members = {{"", json::Value(true)}, {"zeta", json::Value("z")}};
  const Case cases[] = {
      {"nothing", MessageMeta{}, "{}"},
      {"only a model", only_model, R"({"model":"m1"})"},
      {"a cost that is not a number", nan_cost, R"({"costUsd":null})"},
      {"every member and two of its own", all,
       R"({"turnId":"t","model":"m","inputTokens":-1,"outputTokens":2,"costUsd":0.25,)"
       R"("contextTokens":18446744073709551615,"status":"ok","extra":{"k":1},"":true,"zeta":"z"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message_meta_to_json(c.meta), c.text) << c.what;
    // The value form holds the same members.
    EXPECT_EQ(message_meta_to_value(c.meta), *json::from_text<json::Value>(c.text)) << c.what;
  }
  // A member under a key of its own, and one under the empty key, are held and written back.
  const std::string stored = R"({"turnId":"t1","Model":"x","":[1,{"b":2}]})";
  auto read = message_meta_from_text(stored);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->turn_id, std::optional<std::string>("t1"));
  // Keys are case-sensitive: "Model" does not fill model, but is kept among the unknown members.
  EXPECT_FALSE(read->model);
  // The known member comes first, then the others in key order. The empty key therefore moves
  // ahead of "Model", although it was stored after it.
  EXPECT_EQ(message_meta_to_json(*read), R"({"turnId":"t1","":[1,{"b":2}],"Model":"x"})");
}

// ---- rows ----

TEST(ModelJsonForms, RowsInBothForms) {
  CollectionRow collection;
  collection.id = "C1";
  collection.updated_at = 7;
  const std::string collection_text = row_to_json(collection);
  // The text form follows the record's column order, from id to deletedAt; the value form below is
  // sorted, from ai to updatedAt.
  EXPECT_TRUE(collection_text.starts_with(R"({"id":)")) << collection_text;
  EXPECT_TRUE(collection_text.ends_with(R"("deletedAt":null})")) << collection_text;
  // Optional members that were never set are still written, as null.
  for (std::string_view member : {R"("icon":null)", R"("description":null)", R"("banner":null)"}) {
    EXPECT_NE(collection_text.find(member), std::string::npos) << member;
  }
  const std::string collection_value = json::to_text(row_to_value(collection));
  EXPECT_TRUE(collection_value.starts_with(R"({"ai":)")) << collection_value;
  EXPECT_TRUE(collection_value.ends_with(R"("updatedAt":7})")) << collection_value;
  std::vector<std::string> keys;
  // Kept in a variable because a range-for over a member of a temporary does not extend that
  // temporary's life before C++23.
  const json::Value collection_object = row_to_value(collection);
  for (const auto& [k, v] : collection_object.as_object()) keys.push_back(k);
  // The full list of fifteen keys; a new column of the collection row must be added here at its
  // sorted place.
  EXPECT_EQ(keys, (std::vector<std::string>{"ai", "banner", "createdAt", "deletedAt", "description", "folder", "hidden",
                                            "hlc", "icon", "id", "name", "orderKey", "settings", "tags", "updatedAt"}));

  // A value holding only a text: nine more members, seven of them null; its payload the text alone.
  ValueRow value;
  value.entry_id = "E1";
  value.property_id = "P1";
  value.text = "hi";
  value.hlc = "h";
  EXPECT_EQ(row_to_json(value), R"({"entryId":"E1","propertyId":"P1","text":"hi","num":null,"dateStart":null,)"
                                R"("dateEnd":null,"dateTz":null,"allDay":null,"bool":null,"json":null,"hlc":"h"})");
  EXPECT_EQ(json::to_text(row_to_value(value)),
            R"({"allDay":null,"bool":null,"dateEnd":null,"dateStart":null,"dateTz":null,"entryId":"E1",)"
            R"("hlc":"h","json":null,"num":null,"propertyId":"P1","text":"hi"})");
  // Turning the row into its payload leaves out the entry and property ids and the clock, and the
  // payload writer skips unset members, so just the text remains.
  EXPECT_EQ(value_data_to_json(value_row_to_data(value)), R"({"text":"hi"})");
  EXPECT_EQ(json::to_text(value_data_to_value(value_row_to_data(value))), R"({"text":"hi"})");

  EntryRow entry;
  entry.id = "E1";
  entry.date_start = -86'400'000;  // the day before 1970
  const std::string entry_text = row_to_json(entry);
  // An entry's unset order key is null, while a value member's, further down, is an empty string:
  // the one is optional, the other is not.
  for (std::string_view member : {R"("orderKey":null)", R"("ai":null)", R"("dateStart":-86400000,)"}) {
    EXPECT_NE(entry_text.find(member), std::string::npos) << member << " in " << entry_text;
  }

  ChatMessageRow message;
  message.id = "M1";
  // A message without parts writes an empty array, but a message without meta writes null.
  EXPECT_NE(row_to_json(message).find(R"("parts":[],"meta":null,)"), std::string::npos);
  ValueMemberRow member;
  EXPECT_NE(row_to_json(member).find(R"("orderKey":"",)"), std::string::npos);
  DocumentRow document;
  document.markdown = "# x";
  // Fields that are not optional show their defaults, empty strings and 0, instead of being left
  // out.
  EXPECT_EQ(row_to_json(document), R"({"entryId":"","propertyId":"","markdown":"# x","hlc":"","updatedAt":0})");
}

TEST(ModelJsonForms, ValueNumbersAndPayloads) {
  // An unset number and an unwritable one look alike in a row, both null. The payload tells them
  // apart: {} for unset, {"num":null} for NaN or an infinity.
  struct Case {
    std::optional<double> num;
    std::string_view in_row;   // the "num" member of the row
    std::string_view payload;  // the whole payload
  };
  // A whole number keeps its ".0", so 2.0 does not turn into the integer 2, and negative zero
  // keeps its sign. Large values take an exponent with an explicit plus, as in 1e+16.
  const Case cases[] = {
      {2.5, R"("num":2.5,)", R"({"num":2.5})"},
      {2.0, R"("num":2.0,)", R"({"num":2.0})"},
      {-0.0, R"("num":-0.0,)", R"({"num":-0.0})"},
      {1e16, R"("num":1e+16,)", R"({"num":1e+16})"},
      {kNotANumber, R"("num":null,)", R"({"num":null})"},
      {kInfinity, R"("num":null,)", R"({"num":null})"},
      {-kInfinity, R"("num":null,)", R"({"num":null})"},
      {std::nullopt, R"("num":null,)", "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload);
    ValueRow row;
    row.num = c.num;
    // The trailing comma in the searched text closes the number, so 2.5 could not match the
    // beginning of a longer one such as 2.51.
    EXPECT_NE(row_to_json(row).find(c.in_row), std::string::npos) << row_to_json(row);
    const std::string printed = json::to_text(row_to_value(row));
    // The same text fits the value form because num is not last there either: propertyId sorts
    // after it.
    EXPECT_NE(printed.find(c.in_row), std::string::npos) << printed;
    ValueData data;
    data.num = c.num;
    EXPECT_EQ(value_data_to_json(data), c.payload);
    EXPECT_EQ(json::to_text(value_data_to_value(data)), c.payload);
  }
  // A setting's document of any JSON kind is nested, never quoted.
  const std::pair<json::Value, std::string_view> settings[] = {
      {json::Value("dark"), R"("json":"dark",)"},
      {json::Value(int64_t{3}), R"("json":3,)"},
      {json::Value(1.0), R"("json":1.0,)"},
      {json::Value(json::Array{json::Value(true)}), R"("json":[true],)"},
      {json::Value(json::Object{{"b", 1}, {"a", 2}}), R"("json":{"a":2,"b":1},)"},
      {json::Value(), R"("json":null,)"},
  };
  // The document goes into the row as JSON of its own kind: the integer 3 stays 3, the double 1.0
  // stays 1.0, and an object's keys come out sorted, a before b.
  for (const auto& [doc, want] : settings) {
    SettingRow setting;
    setting.key = "k";
    setting.json = doc;
    EXPECT_NE(row_to_json(setting).find(want), std::string::npos) << row_to_json(setting);
  }
}

// ---- the keys the readers take ----

// A row's own text reads back; the same text with one more member under a key of its own reads
// to the same row; the text whose first key is spelt otherwise misses that field.
template <class Row>
void expect_exact_keys(const Row& row, std::string_view first_key) {
  SCOPED_TRACE(std::string(first_key) + " of " + row_to_json(row));
  const std::string text = row_to_json(row);
  const std::string quoted = "\"" + std::string(first_key) + "\":";
  // Fatal because the renaming below cuts the text by the length of this key. With id, the brace
  // and "id": make 6 characters, and a different first key would leave broken JSON.
  ASSERT_TRUE(text.starts_with("{" + quoted));
  auto plain = row_from_json<Row>(text);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(*plain, row);
  // Drops the closing brace and appends two members, one of them nested, so the reader has to skip
  // an object with an array inside as a whole and still find the end of the row.
  const std::string with_more = text.substr(0, text.size() - 1) + R"(,"extra":{"x":[1]},"value":2})";
  auto more = row_from_json<Row>(with_more);
  ASSERT_TRUE(more) << more.error().text();
  EXPECT_EQ(*more, row);
  std::string upper(first_key);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string one_capital(first_key);
  one_capital[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(one_capital[0])));
  // For entryId these are ENTRYID, EntryId and the key with a space after or before it; readers
  // must neither fold case nor trim.
  for (const std::string& other : {upper, one_capital, std::string(first_key) + " ", " " + std::string(first_key)}) {
    const std::string renamed = "{\"" + other + "\":" + text.substr(1 + quoted.size());
    // The renamed member is dropped like an unknown one, so the error is about the field left
    // without a value, not about the odd key.
    EXPECT_EQ(outcome(row_from_json<Row>(renamed)), "missing field `" + std::string(first_key) + "`") << renamed;
  }
}

// Default rows are enough, since the writers leave no key out. The key passed must be the first
// one that the row's writer gives, because the helper asserts it.
TEST(ModelJsonForms, RowReadersMatchKeysExactly) {
  expect_exact_keys(CollectionRow{}, "id");
  expect_exact_keys(PropertyRow{}, "id");
  expect_exact_keys(EntryRow{}, "id");
  expect_exact_keys(ValueRow{}, "entryId");
  expect_exact_keys(ValueMemberRow{}, "entryId");
  expect_exact_keys(TagRow{}, "id");
  expect_exact_keys(PropertyTagRow{}, "propertyId");
  expect_exact_keys(DocumentRow{}, "entryId");
  expect_exact_keys(GlobalCollectionRow{}, "id");
  expect_exact_keys(SettingRow{}, "key");
  expect_exact_keys(AttachmentRow{}, "id");
  expect_exact_keys(ChatRow{}, "id");
  expect_exact_keys(ChatMessageRow{}, "id");

  // No second names: snake_case forms and the SQL column names are other keys, their members
  // dropped and their fields missing.
  CollectionRow collection;
  const std::string text = row_to_json(collection);
  const std::pair<std::string_view, std::string_view> renames[] = {
      {R"("orderKey":)", R"("order_key":)"},
      {R"("createdAt":)", R"("created_at":)"},
      {R"("tags":)", R"("tags_json":)"},
  };
  // Paired by index with the renames above, so the two arrays must stay in step.
  const std::string_view missing[] = {"missing field `orderKey`", "missing field `createdAt`", "missing field `tags`"};
  for (size_t i = 0; i < std::size(renames); ++i) {
    // Starts from a fresh copy each time, so exactly one field is missing and the error can name
    // only that one.
    std::string renamed = text;
    // The quotes and the colon in the pattern match a whole key, not part of a longer one. A key
    // that the text lacks would make replace throw out_of_range.
    renamed.replace(renamed.find(renames[i].first), renames[i].first.size(), renames[i].second);
    EXPECT_EQ(outcome(row_from_json<CollectionRow>(renamed)), missing[i]) << renamed;
  }
  // The value payload takes only its eight keys.
  auto data = value_data_from_json(R"({"value":"x","Text":"y","text":"z"})");
  ASSERT_TRUE(data) << data.error().text();
  // "value" and "Text" are dropped without an error; only the exact key "text" fills the field.
  EXPECT_EQ(value_data_to_json(*data), R"({"text":"z"})");
  // A file part's "size" is another key, dropped.
  auto part = message_part_from_text(R"({"type":"file","attachmentId":"A","size":12,"mime":"x"})");
  ASSERT_TRUE(part) << part.error().text();
  // Width and height may be absent when a part is read and are then written as null, in contrast
  // to the row fields above, whose absence is an error.
  EXPECT_EQ(message_part_to_json(*part), R"({"type":"file","attachmentId":"A","mime":"x","width":null,"height":null})");
}

}  // namespace
}  // namespace tw::core
