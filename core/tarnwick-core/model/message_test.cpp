/*
 * Checks the stored JSON of chat-message parts and of the usage record by reading a text, writing
 * the result and comparing it with the expected spelling. Two helpers do that round trip, and the
 * fault tables compare error wording and position instead. The two kinds treat unknown keys
 * differently: a part drops them, while the usage record keeps them and writes them back. Some
 * cases also go through the buffered reader, where a tag may be an index and faults carry no
 * position.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/model/message_part.h"
#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/model/model_test_support.h"

namespace tw::core {
namespace {

using test_support::kNoError;
using test_support::outcome;

// A read fault comes back as text instead of being dereferenced, so a failing case shows the
// reader's message in the mismatch.
std::string part_rewritten(std::string_view text) {
  auto p = message_part_from_text(text);
  return p ? message_part_to_json(*p) : "<error: " + p.error().text() + ">";
}

std::string meta_rewritten(std::string_view text) {
  auto m = message_meta_from_text(text);
  return m ? message_meta_to_json(*m) : "<error: " + m.error().text() + ">";
}

// A byte-for-byte match needs input already in written form: the tag first, fields in their
// described order, and the keys of free JSON sorted, as with "limit" before "query". The height of
// -1 shows that sizes are not range-checked.
TEST(ModelMessageParts, EveryVariantRoundTripsByteForByte) {
  const std::string_view parts[] = {
      R"({"type":"text","text":"hi"})",
      R"({"type":"text","text":""})",
      R"({"type":"file","attachmentId":"A1","mime":"image/png","width":640,"height":-1})",
      R"({"type":"ref","kind":"entry","id":"E1","label":"Pancakes"})",
      R"({"type":"choices","prompt":"Which?","options":[{"id":1,"label":"a"},"b"]})",
      R"({"type":"plan","plan":{"steps":["x","y"]}})",
      R"({"type":"sources","sources":null})",
      R"({"type":"toolCall","callId":"c1","name":"search","args":{"limit":5,"query":"pancakes"}})",
      R"({"type":"toolResult","callId":"c1","result":{"ok":true},"isError":false})",
  };
  for (std::string_view text : parts) EXPECT_EQ(part_rewritten(text), text);
  const std::string list = R"([{"type":"text","text":"a"},{"type":"ref","kind":"tag","id":"T","label":null}])";
  auto read = message_parts_from_text(list);
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(message_parts_to_json(*read), list);
}

// Covers what is normalised on the way through: "type" moves to the front, the unknown "lang" is
// dropped, and absent optional fields come back as null. In the array form the tag comes first and
// the fields follow by position. Keys inside free JSON are sorted at every depth, so
// `{"d":1,"c":2}` within the list becomes `{"c":2,"d":1}`.
TEST(ModelMessageParts, ReadingAndWritingBack) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"text":"hi","type":"text"})", R"({"type":"text","text":"hi"})"},
      {R"({"type":"text","text":"hi","lang":"en"})", R"({"type":"text","text":"hi"})"},
      {R"({"type":"choices","options":["a","b"]})", R"({"type":"choices","prompt":null,"options":["a","b"]})"},
      {R"({"type":"choices","prompt":"p","options":null})", R"({"type":"choices","prompt":"p","options":null})"},
      {R"({"type":"toolCall","callId":"c1","name":"search","args":{}})",
       R"({"type":"toolCall","callId":"c1","name":"search","args":{}})"},
      {R"({"type":"file","attachmentId":"a1","width":640})",
       R"({"type":"file","attachmentId":"a1","mime":null,"width":640,"height":null})"},
      {R"({"type":"file","attachmentId":"a1"})",
       R"({"type":"file","attachmentId":"a1","mime":null,"width":null,"height":null})"},
      {R"(["ref","entry","e1",null])", R"({"type":"ref","kind":"entry","id":"e1","label":null})"},
      {R"({"type":"plan","plan":{"b":1,"a":[{"d":1,"c":2}]}})",
       R"({"type":"plan","plan":{"a":[{"c":2,"d":1}],"b":1}})"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(part_rewritten(given), want) << given;
}

// A fault in the tag is placed at the tag, but a fault in the fields is placed at the end of the
// whole part. So `640.0` ends at character 48 while its error names column 49, the closing brace.
// The length in an array fault leaves out the tag: `["ref","entry","e1"]` has length 2, not 3.
TEST(ModelMessageParts, Faults) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"type":"text"})", "missing field `text` at line 1 column 15"},
      {R"({"type":"Text","text":"hi"})",
       "unknown variant `Text`, expected one of `text`, `file`, `ref`, `choices`, `plan`, `sources`, `toolCall`, "
       "`toolResult` at line 1 column 14"},
      {R"({"type":"choices","prompt":"p"})", "missing field `options` at line 1 column 31"},
      {R"({"type":"toolResult","callId":"c1","result":{"ok":true}})", "missing field `isError` at line 1 column 56"},
      {R"({"type":"toolResult","callId":"c1"})", "missing field `result` at line 1 column 35"},
      {R"({"type":"toolResult","callId":"c1","result":{},"isError":0})",
       "invalid type: integer `0`, expected a boolean at line 1 column 59"},
      {R"({"type":"toolCall","callId":"c1","name":"search"})", "missing field `args` at line 1 column 49"},
      {R"({"type":"file","attachmentId":"a1","width":640.0})",
       "invalid type: floating point `640.0`, expected i64 at line 1 column 49"},
      {R"({"type":6,"callId":"c1","name":"search","args":{}})",
       "invalid type: integer `6`, expected variant identifier at line 1 column 9"},
      {R"({"type":"text","type":"text","text":"a"})", "duplicate field `type` at line 1 column 21"},
      {R"(["ref","entry","e1"])",
       "invalid length 2, expected struct variant MessagePart::Ref with 3 elements at line 1 column 20"},
      {R"(["text"])", "invalid length 0, expected struct variant MessagePart::Text with 1 element at line 1 column 8"},
      {R"("text")", R"(invalid type: string "text", expected internally tagged enum MessagePart at line 1 column 6)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(message_part_from_text(text)), want) << text;
}

TEST(ModelMessageParts, StoredListsOfParts) {
  auto empty = message_parts_from_text("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(message_parts_to_json(*empty), "[]");
  // Column 0 means the reader refused the text on seeing its first character, before taking any
  // in.
  EXPECT_EQ(outcome(message_parts_from_text("{}")), "invalid type: map, expected a sequence at line 1 column 0");
  EXPECT_EQ(outcome(message_parts_from_text(R"([{"type":"text","text":"a"},{"type":"text"}])")),
            "missing field `text` at line 1 column 43");
  // The index form of a tag belongs to buffered content only.
  EXPECT_EQ(outcome(message_parts_from_text(R"([{"type":0,"text":"hi"}])")),
            "invalid type: integer `0`, expected variant identifier at line 1 column 10");
  // Index 0 selects text and 7 selects toolResult. The second element is in array form as well, so
  // "c", "r" and true fill callId, result and isError in turn. Writing turns the indexes back into
  // names.
  auto buffered = json::from_buffered_text<std::vector<MessagePart>>(R"([{"type":0,"text":"hi"},[7,"c","r",true]])");
  ASSERT_TRUE(buffered) << buffered.error().text();
  EXPECT_EQ(message_parts_to_json(*buffered),
            R"([{"type":"text","text":"hi"},{"type":"toolResult","callId":"c","result":"r","isError":true}])");
}

TEST(ModelMessageParts, ValueFormSortsTheKeys) {
  auto p = message_part_from_text(R"({"type":"text","text":"hi"})");
  ASSERT_TRUE(p);
  EXPECT_EQ(json::to_text(message_part_to_value(*p)), R"({"text":"hi","type":"text"})");
}

// Named keys match exactly, so "turn_id" and "Model" count as unknown here and are kept. They sort
// by bytes, which puts the upper-case "Model" before "turn_id". A whole number given for the cost
// is written as 3.0, and the context size takes the full unsigned 64-bit range.
TEST(ModelMessageMeta, ReadingAndWritingBack) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{}", "{}"},
      {R"({"model":"m1","zeta":1,"alpha":null})", R"({"model":"m1","alpha":null,"zeta":1})"},
      {R"({"zeta":1,"zeta":2})", R"({"zeta":2})"},
      {R"({"extra":null,"status":null})", "{}"},
      {R"({"inputTokens":-5})", R"({"inputTokens":-5})"},
      {R"({"costUsd":3})", R"({"costUsd":3.0})"},
      {R"({"contextTokens":18446744073709551615})", R"({"contextTokens":18446744073709551615})"},
      {R"({"turn_id":"t","Model":"x","extra":{"b":1,"a":2.50}})",
       R"({"extra":{"a":2.5,"b":1},"Model":"x","turn_id":"t"})"},
      {R"({"status":"done","outputTokens":7,"turnId":"t1","model":"m","inputTokens":3,"costUsd":0.5,)"
       R"("contextTokens":9,"extra":[1]})",
       R"({"turnId":"t1","model":"m","inputTokens":3,"outputTokens":7,"costUsd":0.5,"contextTokens":9,)"
       R"("status":"done","extra":[1]})"},
  };
  for (const auto& [given, want] : cases) EXPECT_EQ(meta_rewritten(given), want) << given;

  auto m = message_meta_from_text(R"({"model":"m1","zeta":1,"alpha":null})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->model, "m1");
  ASSERT_EQ(m->unknown.members.size(), 2u);
  EXPECT_EQ(m->unknown.members[0].first, "alpha");
  EXPECT_TRUE(m->unknown.members[0].second.is_null());
  // In the value form, named and unknown keys are sorted together, so "alpha" comes before
  // "model"; in the text form the named "model" comes first.
  EXPECT_EQ(json::to_text(message_meta_to_value(*m)), R"({"alpha":null,"model":"m1","zeta":1})");
}

// A null still counts as the key having been given, so a second "model" is a duplicate even after
// null. A whole number out of range is an invalid value, as with 9223372036854775808, one above
// the largest int64_t; a fraction or a string is an invalid type.
TEST(ModelMessageMeta, Faults) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"model":"m1","model":"m2"})", "duplicate field `model` at line 1 column 21"},
      {R"({"model":null,"model":"m2"})", "duplicate field `model` at line 1 column 21"},
      {R"({"contextTokens":-5})", "invalid value: integer `-5`, expected u64 at line 1 column 19"},
      {R"({"inputTokens":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 18"},
      {R"({"inputTokens":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 34"},
      {R"({"costUsd":"3"})", R"(invalid type: string "3", expected f64 at line 1 column 14)"},
      {R"(["t1","m1"])", "invalid type: sequence, expected struct MessageMeta at line 1 column 0"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(outcome(message_meta_from_text(text)), want) << text;
  // Buffered content (the meta of a chat-message row) reads the same, without positions.
  EXPECT_EQ(test_support::from_buffered_outcome<MessageMeta>(R"({"model":"m1","model":"m2"})"),
            "duplicate field `model`");
  EXPECT_EQ(test_support::from_buffered_outcome<MessageMeta>(R"({"model":"m1","x":{"y":[]}})"), kNoError);
}

// The field is set, so its key is written, but JSON has no spelling for NaN and null takes its
// place. Null then reads as no value, so this record does not survive a round trip unchanged.
TEST(ModelMessageMeta, ACostThatIsNotFiniteComesBackAsNone) {
  MessageMeta meta;
  meta.cost_usd = std::numeric_limits<double>::quiet_NaN();
  const std::string text = message_meta_to_json(meta);
  EXPECT_EQ(text, R"({"costUsd":null})");
  auto back = message_meta_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->cost_usd);
}

}  // namespace
}  // namespace tw::core
