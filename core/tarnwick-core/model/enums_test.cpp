/*
 * Checks how the model's enumerations move between C++ values, their wire names, variant numbers
 * and JSON. A shared template walks an enumeration from 0 upwards and sends its values through the
 * name lookup and the JSON writer and reader, so it relies on enumerators numbered without gaps.
 * The remaining tests compare tables of input with exact error messages, through helpers that give
 * kNoError when a read succeeds. The last two tests cover the derived variant names and the place
 * where a property kind keeps its data.
 */
#include "core/tarnwick-core/model/enums.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/model/model_test_support.h"
#include "core/tarnwick-core/model/settings_enums.h"
#include "core/tarnwick-core/model/settings_enums_json.h"

namespace tw::core {
namespace {

using test_support::from_buffered_outcome;
using test_support::kNoError;

// Every value written and read back, by name and as a JSON string in buffered content, and the
// names in declaration order with the expected count.
template <class E>
void expect_round_trips(size_t count, std::string_view first, std::string_view last) {
  const auto& names = json::Enum<E>::names;
  // The count must match before the loop runs, since names[i] is indexed up to count. A fatal
  // assertion leaves this helper alone, so the calling test goes on to its next enumeration.
  ASSERT_EQ(names.size(), count);
  // The two ends pin the numbering: with a count of 3, value 0 must carry the first name and value
  // 2 the last.
  EXPECT_EQ(wire_name(static_cast<E>(0)), first);
  EXPECT_EQ(wire_name(static_cast<E>(count - 1)), last);
  for (size_t i = 0; i < count; ++i) {
    const E e = static_cast<E>(i);
    auto by_name = enum_from_name<E>(wire_name(e));
    // Fatal because the next line dereferences the result.
    ASSERT_TRUE(by_name) << names[i];
    EXPECT_EQ(*by_name, e);
    const std::string text = json::to_json(e);
    // The lookup above went through wire_name, while this compares with the names table, so the
    // two sources of a name are held to each other.
    EXPECT_EQ(text, "\"" + std::string(names[i]) + "\"");
    auto read = json::from_buffered_text<E>(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, e);
  }
}

// Adding an enumerator changes the count here, and adding one at either end changes the name
// beside it as well. The names in between are compared with the table itself, not spelled out.
TEST(ModelEnums, EveryValueWritesAndReadsBackInDeclarationOrder) {
  expect_round_trips<MemberKind>(3, "tag", "file");
  expect_round_trips<AiAccess>(4, "any", "none");
  expect_round_trips<CollectionFolder>(3, "in", "out");
  expect_round_trips<PropertyKind>(14, "text", "children");
  expect_round_trips<MessageRole>(4, "user", "tool");
  expect_round_trips<schema::AiMode>(4, "auto", "read_only");
  expect_round_trips<RowOp>(2, "put", "delete");
  expect_round_trips<RowTimesTable>(4, "tag", "chatMessage");
  expect_round_trips<ItemKind>(7, "collection", "attachment");
  expect_round_trips<AnswerChoice>(2, "delete", "keep");
  expect_round_trips<RowTable>(13, "collection", "chat_message");
  expect_round_trips<schema::ActorKind>(7, "user", "automation");
  expect_round_trips<ViewKind>(8, "table", "list");
  expect_round_trips<ViewCalc>(19, "countAll", "percentUnchecked");
  expect_round_trips<FilterOp>(20, "eq", "or");
  expect_round_trips<SortDir>(2, "asc", "desc");
  expect_round_trips<PageVisibility>(3, "alwaysShow", "alwaysHide");
  expect_round_trips<Format>(13, "plain", "timeline");
  expect_round_trips<TimeMode>(3, "none", "required");
  expect_round_trips<RecordFrom>(4, "location", "altitude");
  expect_round_trips<FormulaOutput>(5, "number", "checkbox");
  expect_round_trips<MembersMode>(3, "include", "all");
}

// These two enumerations have a second source of text in the schema functions, and the two
// spellings must stay equal. The bounds 4 and 7 are the counts given for them in the test above,
// so a new value needs both places changed.
TEST(ModelEnums, TheSchemaEnumerationsAgreeWithTheirStoredTexts) {
  for (size_t i = 0; i < 4; ++i) {
    const auto mode = static_cast<schema::AiMode>(i);
    EXPECT_EQ(wire_name(mode), schema::ai_mode_text(mode));
  }
  for (size_t i = 0; i < 7; ++i) {
    const auto kind = static_cast<schema::ActorKind>(i);
    EXPECT_EQ(wire_name(kind), schema::actor_kind_text(kind));
  }
}

// Names match exactly: a capital, a hyphen for an underscore or a trailing space makes another
// name, and the message quotes the input unchanged, even when empty. Two names are joined by "or",
// three or more become a "one of" list.
TEST(ModelEnums, UnknownNamesListEveryNameInOrder) {
  EXPECT_EQ(enum_from_name<MemberKind>("Tag").error().message,
            "unknown variant `Tag`, expected one of `tag`, `relation`, `file`");
  EXPECT_EQ(enum_from_name<schema::AiMode>("ask-first").error().message,
            "unknown variant `ask-first`, expected one of `auto`, `ask_first`, `plan`, `read_only`");
  EXPECT_EQ(enum_from_name<SortDir>("up").error().message, "unknown variant `up`, expected `asc` or `desc`");
  EXPECT_EQ(enum_from_name<SortDir>("").error().message, "unknown variant ``, expected `asc` or `desc`");
  EXPECT_EQ(enum_from_name<AiAccess>("any ").error().message,
            "unknown variant `any `, expected one of `any`, `ask`, `local`, `none`");
}

// A value may be a plain string or an object with one key, the name, whose content is null or an
// empty object. No key or two keys fail as a map, and other content under the key fails as
// "expected unit".
TEST(ModelEnums, ValueFormsInBufferedContent) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"("desc")", kNoError},
      {R"({"desc":null})", kNoError},
      {R"({"desc":{}})", kNoError},
      {R"({"desc":true})", "invalid type: boolean `true`, expected unit"},
      {R"({"asc":null,"desc":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
      {R"(["desc"])", "invalid type: sequence, expected string or map"},
      {R"("Desc")", "unknown variant `Desc`, expected `asc` or `desc`"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(from_buffered_outcome<SortDir>(text), want) << text;
  // The table above shows just that this form reads without error; this line checks which value
  // comes out.
  EXPECT_EQ(*json::from_buffered_text<SortDir>(R"({"desc":{}})"), SortDir::Desc);
}

// The closed enumerations of the data model read a variant number from buffered content
// only; JSON text and parsed documents take names alone, and the other enumerations never
// take a number.
TEST(ModelEnums, VariantNumbersReadOnlyFromBufferedContent) {
  using test_support::from_document_outcome;
  using test_support::from_text_outcome;
  // An empty want means that the buffered read must fail with buffered_error; otherwise that text
  // is unused.
  struct Case {
    std::string_view text;
    std::optional<PropertyKind> want;  // when buffered content reads
    std::string_view buffered_error;
  };
  // PropertyKind has 14 variants, so 13 is the highest index and 14 the first out of range. The
  // largest unsigned 64-bit number is a range error too, quoted in full. A negative number or a
  // floating point one is a type error instead, even 1e1, which equals ten and is printed as 10.0.
  const Case cases[] = {
      {"13", PropertyKind::Children, ""},
      {"0", PropertyKind::Text, ""},
      {"14", std::nullopt, "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {"18446744073709551615", std::nullopt,
       "invalid value: integer `18446744073709551615`, expected variant index 0 <= i < 14"},
      {"-1", std::nullopt, "invalid type: integer `-1`, expected string or map"},
      {"13.0", std::nullopt, "invalid type: floating point `13.0`, expected string or map"},
      {"1e1", std::nullopt, "invalid type: floating point `10.0`, expected string or map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto buffered = json::from_buffered_text<PropertyKind>(c.text);
    if (c.want) {
      ASSERT_TRUE(buffered) << buffered.error().text();
      EXPECT_EQ(*buffered, *c.want);
    } else {
      EXPECT_EQ(from_buffered_outcome<PropertyKind>(c.text), c.buffered_error);
    }
    // The text reader refuses a number at its first character, so the message is the same for
    // every case, in range or not.
    EXPECT_EQ(from_text_outcome<PropertyKind>(c.text), "expected value at line 1 column 1");
    // A parsed document already knows what kind of number it holds, so the message names that kind
    // and differs by case; the shared start is compared here and one message in full below.
    EXPECT_TRUE(from_document_outcome<PropertyKind>(c.text).starts_with("invalid type: "));
  }
  EXPECT_EQ(from_document_outcome<PropertyKind>("13"), "invalid type: integer `13`, expected string or map");
  // Each closed enumeration counts its own variants.
  EXPECT_EQ(json::from_buffered_text<ViewKind>("7"), ViewKind::List);
  // ViewKind has 8 variants: 7 reads as List above, and 8 is the first index refused.
  EXPECT_EQ(from_buffered_outcome<ViewKind>("8"), "invalid value: integer `8`, expected variant index 0 <= i < 8");
  EXPECT_EQ(json::from_buffered_text<schema::AiMode>("1"), schema::AiMode::AskFirst);
  EXPECT_EQ(json::from_buffered_text<AiAccess>("3"), AiAccess::None);
  EXPECT_EQ(json::from_buffered_text<MemberKind>("2"), MemberKind::File);
  EXPECT_EQ(json::from_buffered_text<CollectionFolder>("1"), CollectionFolder::Database);
  EXPECT_EQ(from_buffered_outcome<MessageRole>("4"), "invalid value: integer `4`, expected variant index 0 <= i < 4");
  // Other enumerations keep to names.
  EXPECT_EQ(from_buffered_outcome<SortDir>("1"), "invalid type: integer `1`, expected string or map");
  // 0 would be the index of "put", yet it fails as a wrong type, not as an index out of range.
  EXPECT_EQ(from_buffered_outcome<RowOp>("0"), "invalid type: integer `0`, expected string or map");
}

// The first letter and the letter after an underscore become capitals and the underscore goes, so
// ask_first gives AskFirst. Capitals already inside a word stay: toolCall gives ToolCall.
TEST(ModelEnums, VariantNamesCapitaliseEachWord) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ask_first", "AskFirst"},       {"read_only", "ReadOnly"}, {"global_collection", "GlobalCollection"},
      {"value_member", "ValueMember"}, {"toolCall", "ToolCall"},  {"entry", "Entry"},
  };
  for (const auto& [wire, want] : cases) EXPECT_EQ(variant_name_of(wire), want);
}

TEST(ModelEnums, EachPropertyKindKeepsItsDataInOnePlaceAtMost) {
  // The expected answers of the three predicates for one kind. No row of the table sets more than
  // one of them, and Formula and Children set none.
  struct Case {
    PropertyKind kind;
    bool value_row;
    std::optional<MemberKind> member;
    bool document;
  };
  // The loop walks this table, not the enumeration, so a new kind goes unchecked until it has a
  // row here.
  const Case cases[] = {
      {PropertyKind::Text, true, std::nullopt, false},
      {PropertyKind::Document, false, std::nullopt, true},
      {PropertyKind::Grid, false, std::nullopt, true},
      {PropertyKind::Number, true, std::nullopt, false},
      {PropertyKind::Checkbox, true, std::nullopt, false},
      {PropertyKind::Date, true, std::nullopt, false},
      {PropertyKind::Tags, false, MemberKind::Tag, false},
      {PropertyKind::Relation, false, MemberKind::Relation, false},
      {PropertyKind::Media, false, MemberKind::File, false},
      {PropertyKind::Json, true, std::nullopt, false},
      {PropertyKind::Stopwatch, true, std::nullopt, false},
      {PropertyKind::Scaler, true, std::nullopt, false},
      {PropertyKind::Formula, false, std::nullopt, false},
      {PropertyKind::Children, false, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(wire_name(c.kind)));
    EXPECT_EQ(holds_value_row(c.kind), c.value_row);
    // Compares optionals, so a kind without members must give an empty result, not some default
    // member kind.
    EXPECT_EQ(member_kind_of(c.kind), c.member);
    EXPECT_EQ(holds_document(c.kind), c.document);
  }
}

}  // namespace
}  // namespace tw::core
