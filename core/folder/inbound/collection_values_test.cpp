// The settings and property configurations of an edited `_collection.json` as the folder takes
// them from the parsed file: members are met in key order (so of two bad members the one whose key
// sorts first is named), a key the text gave twice has kept its last value, and no message carries
// a place. A case either reads (and is written back compact) or fails with the message after "!".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder/format/folder_json_text.h"
#include "core/folder/inbound/collection_read.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/model/enums_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::folder {
namespace {

// One row of a case table. Compact JSON cannot begin with an exclamation mark, so the marker in
// `want` never clashes with an expected writing.
struct ValueCase {
  std::string text;  // parsed by the folder's text reader first
  std::string want;  // the compact writing of what reads, or "!" and the message
};

// Turns a row's text into the value handed to the reader under test. A row whose text is not valid
// JSON is reported here as a broken row; it is not a way to test a reader's message.
json::Value parsed_value_case(const std::string& text) {
  auto value = read_json_text(text);
  // EXPECT is needed because gtest's ASSERT macros return without a value and so do not compile in
  // a function that returns one. The streamed `value.error()` is evaluated only when the check
  // fails, so it is not touched on a good parse.
  EXPECT_TRUE(value.has_value()) << text << ": " << value.error().text();
  // After a failed parse the caller still gets a default value, so the row runs on and may report
  // a second failure; the first one names the cause.
  return value ? std::move(*value) : json::Value();
}

// Runs every row through `read`, which takes a `json::Value` and gives either the compact writing
// or the bare message. A failed ASSERT returns from this function only: the remaining rows of that
// table are skipped, but a test that calls it again goes on with its next table.
template <class Read>
void expect_value_reads(const std::vector<ValueCase>& cases, const Read& read) {
  for (const ValueCase& c : cases) {
    const std::expected<std::string, std::string> got = read(parsed_value_case(c.text));
    if (c.want.starts_with('!')) {
      // This must stop the row's check, since asking a successful result for its error in the next
      // line would be undefined.
      ASSERT_FALSE(got.has_value()) << c.text << " read as " << *got;
      // The whole message is compared once the marker is cut off, so its quoting, its backticks
      // and the order in which variants are listed are all fixed by these tables.
      EXPECT_EQ(got.error(), c.want.substr(1)) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << ": " << got.error();
      // Texts are compared, not JSON values, so member order and number form count too: a `step`
      // given as 2 has to come back as 2.0.
      EXPECT_EQ(*got, c.want) << c.text;
    }
  }
}

// Reads collection settings through the folder's own entry point, whose error is passed on as it
// is, while `record_read` has to take the text out of a codec error.
std::expected<std::string, std::string> settings_read(const json::Value& value) {
  auto settings = collection_settings_from_value(value);
  if (!settings) return std::unexpected(settings.error());
  return core::collection_settings_to_json(*settings);
}

// The same round trip straight through the codec, for any type it can both read and write. The
// tests below use it for a whole record and for single enumerations.
template <class T>
std::expected<std::string, std::string> record_read(const json::Value& value) {
  auto read = json::from_value<T>(value);
  if (!read) return std::unexpected(read.error().text());
  return json::to_json(*read);
}

// Absent and null are different things here: without `version` the result has 1, but a null
// `version` is refused. A null `titleLayout` is dropped, while an empty `show` object is kept.
// Member names are matched exactly, so `card_layout` is carried through as an unknown member
// beside the dropped null `cardLayout`.
TEST(CollectionValues, SettingsViewsAndSortsReadInKeyOrderWithoutPlaces) {
  // Left open after the comma, inside the view, the array and the outer object. Each row that uses
  // it adds one member and then closes all three with `}]}`.
  const std::string v = R"({"views":[{"id":"v","kind":"table","name":"V",)";
  expect_value_reads(
      {
          {R"({"version":1})", R"({"version":1})"},
          {"{}", R"({"version":1})"},
          {R"({"version":1.5})", "!invalid type: floating point `1.5`, expected u32"},
          {R"({"version":-1})", "!invalid value: integer `-1`, expected u32"},
          {R"({"version":null})", "!invalid type: null, expected u32"},
          {"null", "!invalid type: null, expected struct CollectionSettings"},
          {"[]", "!invalid type: sequence, expected struct CollectionSettings"},
          {R"({"views":[{"id":"v","name":"V"}]})", "!missing field `kind`"},
          {R"({"views":[{}]})", "!missing field `id`"},
          {R"({"views":[{"id":"v","kind":null,"name":"V"}]})", "!invalid type: null, expected string or map"},
          {R"({"views":[{"id":"v","kind":"book","name":"V"}]})",
           "!unknown variant `book`, expected one of `table`, `board`, `mosaic`, `books`, `calendar`, `gallery`, "
           "`feed`, `list`"},
          {v + R"("sorts":[{"field":"f","dir":"ASC"}]}]})", "!unknown variant `ASC`, expected `asc` or `desc`"},
          {v + R"("sorts":[{"field":"f","dir":{"asc":null}},{"field":"g","dir":"desc"}]}]})",
           R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","sorts":[{"field":"f","dir":"asc"},{"field":"g","dir":"desc"}]}]})"},
          {v + R"("sorts":[{"field":"f"}]}]})", "!missing field `dir`"},
          {v + R"("sorts":[{"dir":"asc"}]}]})", "!missing field `field`"},
          {v + R"("sorts":[{"field":"f","field":"g","dir":"asc"}]}]})",
           R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","sorts":[{"field":"g","dir":"asc"}]}]})"},
          {v + R"("sorts":["f"]}]})", "!invalid type: string \"f\", expected struct Sort"},
          {v + R"("footer":{"a":"CountAll"}}]})",
           "!unknown variant `CountAll`, expected one of `countAll`, `countValues`, `countEmpty`, `countUnique`, "
           "`percentEmpty`, `percentNotEmpty`, `sum`, `average`, `median`, `min`, `max`, `range`, `earliest`, "
           "`latest`, `dateRange`, `checked`, `unchecked`, `percentChecked`, `percentUnchecked`"},
          {v + R"("filters":[{"op":1}]}]})", "!invalid type: integer `1`, expected string or map"},
          {R"({"titleLayout":null,"show":{}})", R"({"version":1,"show":{}})"},
          {R"({"card_layout":{"a":1},"cardLayout":null})", R"({"version":1,"card_layout":{"a":1}})"},
          {R"({"color":"red","color":"blue"})", R"({"version":1,"color":"blue"})"},
          // Both bad: "color" sorts before "views", whatever the file's order.
          {R"({"views":5,"color":5})", "!invalid type: integer `5`, expected a string"},
          {R"({"tree":1,"aiInstructions":[]})", "!invalid type: sequence, expected a string"},
      },
      settings_read);
}

// Null counts as absent for `icon`, `behavior`, `presetId` and `count`, but is an error for
// `children`, `values` and `blocks`. An unknown member keeps even a null, as `y` shows. The count
// 4294967296 is 2^32, one more than a u32 holds, and 2.0 is refused although it is whole.
TEST(CollectionValues, PresetsAndChildrenRead) {
  expect_value_reads(
      {
          {R"({"presets":[{"id":"p","name":"N"}]})", R"({"version":1,"presets":[{"id":"p","name":"N"}]})"},
          {R"({"presets":[{}]})", "!missing field `id`"},
          {R"({"presets":[{"id":"p"}]})", "!missing field `name`"},
          {R"({"presets":[{"id":"p","name":"N","icon":null,"behavior":null,"children":[{"collectionId":"c","presetId":null,"count":null}]}]})",
           R"({"version":1,"presets":[{"id":"p","name":"N","children":[{"collectionId":"c"}]}]})"},
          {R"({"presets":[{"id":"p","name":"N","children":null}]})", "!invalid type: null, expected a sequence"},
          {R"({"presets":[{"id":"p","name":"N","values":null}]})", "!invalid type: null, expected a map"},
          {R"({"presets":[{"id":"p","name":"N","blocks":null}]})", "!invalid type: null, expected a map"},
          {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":4294967296}]}]})",
           "!invalid value: integer `4294967296`, expected u32"},
          {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":2.0}]}]})",
           "!invalid type: floating point `2.0`, expected u32"},
          {R"({"presets":[{"id":"p","name":"A","name":"B","x":1,"x":2,"y":null}]})",
           R"({"version":1,"presets":[{"id":"p","name":"B","x":2,"y":null}]})"},
          // Both bad: "children" sorts before "values".
          {R"({"presets":[{"id":"p","name":"N","values":1,"children":1}]})", "!invalid type: integer `1`, expected a sequence"},
          {R"({"presets":["p"]})", "!invalid type: string \"p\", expected struct Preset"},
          {R"({"presets":[{"id":"p","name":"N","children":[5]}]})", "!invalid type: integer `5`, expected struct PresetChild"},
      },
      settings_read);
}

// Writing follows a fixed order, not the text's: `time`, `output`, `recordFrom` come back as
// `time`, `recordFrom`, `output`. `Required` with a capital is an unknown member and is kept. A
// null `display` is dropped, yet a null `options` inside one fails. The `targetMs` value is 2^63,
// one past the largest i64.
TEST(CollectionValues, PropertyConfigsAndDisplaysRead) {
  expect_value_reads(
      {
          {R"({"version":1})", R"({"version":1})"},
          {"{}", R"({"version":1})"},
          // Both bad: "decimals" sorts before "required".
          {R"({"required":"yes","decimals":"two"})", "!invalid type: string \"two\", expected u32"},
          {R"({"step":1,"step":2})", R"({"version":1,"step":2.0})"},
          {R"({"format":{"url":null}})", R"({"version":1,"format":"url"})"},
          {R"({"format":{"url":1}})", "!invalid type: integer `1`, expected unit"},
          {R"({"format":{"plain":{}}})", "!invalid type: map, expected unit"},
          {R"({"format":{"url":null,"email":null}})", "!invalid value: map, expected map with a single key"},
          {R"({"format":{}})", "!invalid value: map, expected map with a single key"},
          {R"({"format":[]})", "!invalid type: sequence, expected string or map"},
          {R"({"format":true})", "!invalid type: boolean `true`, expected string or map"},
          {R"({"format":null,"time":"optional","output":"checkbox","recordFrom":{"heartRate":null}})",
           R"({"version":1,"time":"optional","recordFrom":"heartRate","output":"checkbox"})"},
          {R"({"Required":true,"no_ai":true})", R"({"version":1,"Required":true,"no_ai":true})"},
          {R"({"description":null})", R"({"version":1})"},
          {R"({"required":null})", "!invalid type: null, expected a boolean"},
          {R"({"targets":null})", "!invalid type: null, expected a sequence"},
          {R"({"display":{"options":null}})", "!invalid type: null, expected a map"},
          {R"({"display":null})", R"({"version":1})"},
          {R"({"display":"wide"})", "!invalid type: string \"wide\", expected struct PropertyDisplay"},
          {R"({"display":[]})", "!invalid type: sequence, expected struct PropertyDisplay"},
          {R"({"display":{"pageVisibility":"AlwaysShow"}})",
           "!unknown variant `AlwaysShow`, expected one of `alwaysShow`, `hideWhenEmpty`, `alwaysHide`"},
          {R"({"x":null})", R"({"version":1,"x":null})"},
          {R"({"targetMs":9223372036854775808})", "!invalid value: integer `9223372036854775808`, expected i64"},
      },
      record_read<core::PropertyConfig>);
}

// Both accepted forms are written back as the plain name. The object form needs exactly one member
// with null as its value, so an empty object and one with two names fail alike. A bare null fails
// here, whereas a null `format` in a property configuration reads as absent.
TEST(CollectionValues, EnumerationsReadFromANameOrAOneMemberObjectWithNull) {
  expect_value_reads(
      {
          {R"("asc")", R"("asc")"},
          {R"({"asc":null})", R"("asc")"},
          {R"({"desc":null})", R"("desc")"},
          {R"({"asc":1})", "!invalid type: integer `1`, expected unit"},
          {R"({"asc":{}})", "!invalid type: map, expected unit"},
          {"{}", "!invalid value: map, expected map with a single key"},
          {R"({"asc":null,"desc":null})", "!invalid value: map, expected map with a single key"},
          {"1", "!invalid type: integer `1`, expected string or map"},
          {"true", "!invalid type: boolean `true`, expected string or map"},
          {"null", "!invalid type: null, expected string or map"},
          {R"("up")", "!unknown variant `up`, expected `asc` or `desc`"},
          {R"("ASC")", "!unknown variant `ASC`, expected `asc` or `desc`"},
      },
      record_read<core::SortDir>);
  // With more than two names the message says "expected one of" and lists them, where the two sort
  // directions are joined by "or".
  expect_value_reads({{R"("books")", R"("books")"},
                      {R"("book")",
                       "!unknown variant `book`, expected one of `table`, `board`, `mosaic`, `books`, `calendar`, "
                       "`gallery`, `feed`, `list`"}},
                     record_read<core::ViewKind>);
  expect_value_reads({{R"({"local":null})", R"("local")"}, {R"("Local")", "!unknown variant `Local`, expected one of `any`, `ask`, `local`, `none`"}},
                     record_read<core::AiAccess>);
  // Covers each listed kind by index, so a kind added to `names` is tested without a change here.
  // The cast relies on the enumerators being numbered from 0 in step with `names`. Two kinds
  // written alike could not both come back as themselves, so a repeated name fails too.
  for (size_t i = 0; i < json::Enum<core::PropertyKind>::names.size(); ++i) {
    const auto kind = static_cast<core::PropertyKind>(i);
    const auto back = json::from_value<core::PropertyKind>(json::to_value(kind));
    // Stops the test before `*back` is read from a failed result, and prints the index to show
    // which kind did not read.
    ASSERT_TRUE(back.has_value()) << i;
    EXPECT_EQ(*back, kind);
  }
}

}  // namespace
}  // namespace tw::folder
