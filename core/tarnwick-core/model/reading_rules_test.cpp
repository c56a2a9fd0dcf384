// The reading rules as the model's records meet them, each read three ways: from JSON text, from
// the document parsed out of the same text, and from buffered content.
#include <gtest/gtest.h>

#include <optional>

#include "core/tarnwick-core/model/log_op_json.h"
#include "core/tarnwick-core/model/model_test_support.h"

namespace tw::core {
namespace {

using test_support::from_buffered_outcome;
using test_support::from_document_outcome;
using test_support::from_text_outcome;
using test_support::kNoError;

// One text and the outcome expected from each of the three reads: kNoError where the read
// succeeds, otherwise the exact error text. Only the read from text knows a position, so its
// errors end in "at line … column …" and the other two columns hold the bare message.
struct ReadingCase {
  // Printed when a comparison fails, to name the case; it takes no part in the check.
  std::string_view rule;
  std::string text;
  std::string_view from_text;
  std::string_view from_document;
  std::string_view from_buffered;
};

// T appears in no parameter, so the caller has to name it. EXPECT rather than ASSERT lets all
// three reads be compared even when the first differs, which shows whether a rule broke in one
// path or in all of them.
template <class T>
void expect_three_ways(const ReadingCase& c) {
  EXPECT_EQ(from_text_outcome<T>(c.text), c.from_text) << c.rule << ": " << c.text;
  EXPECT_EQ(from_document_outcome<T>(c.text), c.from_document) << c.rule << ": " << c.text;
  EXPECT_EQ(from_buffered_outcome<T>(c.text), c.from_buffered) << c.rule << ": " << c.text;
}

TEST(ModelReadingRules, RowChanges) {
  // Where the tag has been read, the position from text is that of the whole change's last
  // character, not of the faulty value: the null id ends at column 38 but is reported at 39, the
  // closing brace. A bad tag is reported where it stands, so the index 2 gives column 10. In the
  // array form the tag is taken off first: of five elements "delete", "T1", null and 5 remain,
  // hence length 4 against the 3 fields of a variant. 9223372036854775808 is one more than the
  // largest i64.
  const ReadingCase cases[] = {
      {"unknown keys are skipped, whatever they hold and however often",
       R"({"table":"tag","op":"delete","id":"T1","x":[{"a":1}],"x":2})", kNoError, kNoError, kNoError},
      {"a known key twice: refused from text and buffered content, the last kept by a document",
       R"({"table":"tag","op":"put","id":"T1","row":{"id":"T1","name":"a","name":"b","hlc":"h","createdAt":1,)"
       R"("updatedAt":2}})",
       "duplicate field `name` at line 1 column 114", kNoError, "duplicate field `name`"},
      {"a required key missing", R"({"table":"tag","op":"put","row":null})", "missing field `id` at line 1 column 37",
       "missing field `id`", "missing field `id`"},
      {"a required text given null", R"({"table":"tag","op":"delete","id":null})",
       "invalid type: null, expected a string at line 1 column 39", "invalid type: null, expected a string",
       "invalid type: null, expected a string"},
      {"a kind the field does not take",
       R"({"table":"chat","op":"delete","id":"C","row":{"id":"C","incognito":"true",)"
       R"("hlc":"h","createdAt":1,"updatedAt":2}})",
       R"(invalid type: string "true", expected a boolean at line 1 column 113)",
       R"(invalid type: string "true", expected a boolean)", R"(invalid type: string "true", expected a boolean)"},
      {"an integer out of range",
       R"({"table":"tag","op":"put","id":"T1","row":{"id":"T1","name":"a","hlc":"h","createdAt":9223372036854775808,)"
       R"("updatedAt":2}})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 121",
       "invalid value: integer `9223372036854775808`, expected i64",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"a whole number written as a double is a double",
       R"({"table":"tag","op":"put","id":"T","row":["T","a",null,)"
       R"("h",-0,1,null]})",
       "invalid type: floating point `-0.0`, expected i64 at line 1 column 70",
       "invalid type: floating point `-0.0`, expected i64", "invalid type: floating point `-0.0`, expected i64"},
      {"the array form: a variant's elements always come from buffered content", R"(["tag","delete","T1",null,5])",
       "invalid length 4, expected 3 elements in sequence at line 1 column 28",
       "invalid length 4, expected 3 elements in sequence", "invalid length 4, expected 3 elements in sequence"},
      {"an enumeration as a one-member object", R"({"table":"tag","op":{"delete":{}},"id":"T1"})", kNoError, kNoError,
       kNoError},
      {"an enumeration given as a number", R"({"table":"tag","op":1,"id":"T1"})",
       "invalid type: integer `1`, expected string or map at line 1 column 32",
       "invalid type: integer `1`, expected string or map", "invalid type: integer `1`, expected string or map"},
      {"the tag as an index", R"({"table":2,"op":"delete","id":"E1"})",
       "invalid type: integer `2`, expected variant identifier at line 1 column 10",
       "invalid type: integer `2`, expected variant identifier", kNoError},
      {"neither object nor array", "5",
       "invalid type: integer `5`, expected internally tagged enum RowChange at line 1 column 1",
       "invalid type: integer `5`, expected internally tagged enum RowChange",
       "invalid type: integer `5`, expected internally tagged enum RowChange"},
  };
  for (const ReadingCase& c : cases) expect_three_ways<RowChange>(c);
}

TEST(ModelReadingRules, RecordsOutsideUnions) {
  // Here there is no tag to find first, so errors from text point into the record: the second
  // "model" ends at column 20 and is refused before its value is read. Column 0 means that the
  // array was refused before its bracket was consumed.
  const ReadingCase meta[] = {
      {"a named key twice", R"({"model":"a","model":"b"})", "duplicate field `model` at line 1 column 20", kNoError,
       "duplicate field `model`"},
      {"no array form with a catch-all", R"(["a"])",
       "invalid type: sequence, expected struct MessageMeta at line 1 column 0",
       "invalid type: sequence, expected struct MessageMeta", "invalid type: sequence, expected struct MessageMeta"},
      {"an unsigned integer given a negative one", R"({"contextTokens":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 19", "invalid value: integer `-1`, expected u64",
       "invalid value: integer `-1`, expected u64"},
  };
  for (const ReadingCase& c : meta) expect_three_ways<MessageMeta>(c);
  // LogOp takes two elements. With three, the text reader stops at the third, the 1 at column 33,
  // and calls it trailing characters; the other two reads report the full length of 3, each in its
  // own words. With one element all three agree on the message, since the record itself notices
  // that its second element is missing.
  const ReadingCase log_op[] = {
      {"an array form too long: the message depends on the input", R"([{"op":"deleteTag","id":"t"},[],1])",
       "trailing characters at line 1 column 33", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {"an array form too short", R"([{"op":"deleteTag","id":"t"}])",
       "invalid length 1, expected struct LogOp with 2 elements at line 1 column 29",
       "invalid length 1, expected struct LogOp with 2 elements",
       "invalid length 1, expected struct LogOp with 2 elements"},
      {"the first missing field in declaration order", "{}", "missing field `command` at line 1 column 2",
       "missing field `command`", "missing field `command`"},
  };
  for (const ReadingCase& c : log_op) expect_three_ways<LogOp>(c);
}

TEST(ModelReadingRules, JsonTextItself) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"table":"tag","op":"delete","id":"T1"}{"table":"tag","op":"delete","id":"T2"})",
       "trailing characters at line 1 column 40"},
      {"\t\r\n {\"table\":\"tag\",\"op\":\"delete\",\"id\":\"T1\"} \n", kNoError},
      {R"({"table":"tag","op":"delete","id":"T1",})", "trailing comma at line 1 column 40"},
      {"{\"table\":\"tag\",\n\"op\":\"delete\",\n\"id\":\"T1\"", "EOF while parsing an object at line 3 column 9"},
      {"{\"table\":\"tag\",\n  \"id\":T1}", "expected value at line 2 column 8"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(from_text_outcome<RowChange>(text), want) << text;
}

TEST(ModelReadingRules, NestingIsLimitedTo127Levels) {
  // The change is level 1 and its row level 2; the setting's free JSON adds the rest.
  const std::string head = R"({"table":"setting","op":"put","id":"k","row":{"key":"k","json":)";
  // Puts the given number of empty arrays, one inside the other, into the setting's JSON. The keys
  // stand in the order in which the writer puts them and without spaces, so that the text can also
  // serve as the expected output below.
  auto nested = [&](int levels) {
    return head + std::string(levels, '[') + std::string(levels, ']') + R"(,"hlc":"h","updatedAt":1}})";
  };
  // 125 arrays on top of the two outer objects make exactly 127 levels, the deepest text that is
  // accepted. ASSERT is needed because the next step dereferences the result.
  auto ok = row_change_from_text(nested(125));
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(row_change_to_json(*ok), nested(125));
  // One more array makes 128 levels. The error falls on the bracket that goes too deep, the 126th
  // after the head, which gives the expected column.
  const std::string deep = nested(126);
  EXPECT_EQ(from_text_outcome<RowChange>(deep),
            "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 126));
}

TEST(ModelReadingRules, MessagePartTagsByIndexOnlyInBufferedContent) {
  // A part's type may be given as a number only in buffered content, where it counts the variants
  // from 0. There are eight, so 7 is the last index and 8 gets a range error of its own. A
  // negative number is refused as a wrong type in all three reads, buffered content included. From
  // text the column is that of the number's last digit: 9 for 0, 10 for -1.
  const ReadingCase cases[] = {
      {"the index of a variant", R"({"type":0,"text":"hi"})",
       "invalid type: integer `0`, expected variant identifier at line 1 column 9",
       "invalid type: integer `0`, expected variant identifier", kNoError},
      {"an index past the last variant", R"({"type":8,"text":"hi"})",
       "invalid type: integer `8`, expected variant identifier at line 1 column 9",
       "invalid type: integer `8`, expected variant identifier",
       "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {"a negative number is never an index", R"({"type":-1,"text":"hi"})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 10",
       "invalid type: integer `-1`, expected variant identifier",
       "invalid type: integer `-1`, expected variant identifier"},
  };
  for (const ReadingCase& c : cases) expect_three_ways<MessagePart>(c);
}

}  // namespace
}  // namespace tw::core
