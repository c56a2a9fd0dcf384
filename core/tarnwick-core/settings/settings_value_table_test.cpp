// The settings documents as the tools read them, from both of their roads: from a parsed JSON
// value (the view tool, the property-configuration tool and the setup-pack checks read views,
// collection settings and configs so) and from buffered content (the same documents inside the
// commands of a setup pack, read through command_from_value), both on the tools' road, where a
// null is named "null" and an enumeration is never given by its number. One row per input, with
// the exact message or, when it reads, the document written back.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/settings_enums_json.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {
namespace {

// Runs tables of JSON texts through the settings readers and compares one string per row, so a
// successful read and a refusal are checked the same way. On the first path a text is parsed to a
// JSON value, read as a record and turned back into text. On the second the text is pasted into a
// whole command, the command is read and written, and the one member under test is picked out of
// the result. Both paths write defaults, drop some empty members and sort keys, so an expected
// document often differs from its input. The last test takes its inputs from the view kind names
// instead of from a table.
struct SettingsRow {
  std::string_view input;
  // The "= " prefix keeps a document that was read apart from a refusal message. The row owns this
  // string because several rows build it with fmt::format, whose temporary result would be gone
  // before a view of it could be compared.
  std::string want;  // "= " and the document written back, or the message
};

// Returns one string for each outcome: "= " and the document, the bare message, or a "<not JSON:
// ...>" marker. The marker shows that the row's own text failed to parse, so a typing slip in a
// table is not mistaken for a refusal by the reader of T.
template <class T>
std::string read_from_value(std::string_view input) {
  auto value = json::from_text<json::Value>(input);
  if (!value) return "<not JSON: " + value.error().text() + ">";
  // The Tools road is passed explicitly because the expected messages depend on it, such as
  // "invalid type: null, expected u32" for a null version.
  auto record = json::from_value<T>(*value, json::Road::Tools);
  if (!record) {
    // A parsed value no longer carries offsets into its text, so an error raised from it must have
    // no position. That is why the rows can hold the message alone.
    EXPECT_FALSE(record.error().has_position()) << input;
    return record.error().message;
  }
  // Writing goes through a value as well, which gives the keys in sorted order with capitals
  // first. For example, "Color" is written before "pageBackground", and "version" comes near the
  // end even when the input began with it.
  return "= " + json::to_text(json::to_value(*record));
}

// `document` put under `member` of `command` (a command's JSON text with a "{}" where it goes),
// read as a command from its parsed value; the member written back, or the message.
std::string read_in_command(std::string_view command, std::string_view member, std::string_view document) {
  // The template arrives as a parameter, so fmt::runtime is needed in place of the compile-time
  // format check. Only the template's braces are interpreted; those of the document pass through
  // untouched. With {"version":3} in the collection template, the text becomes
  // {"op":"createCollection","id":"c","name":"N","settings":{"version":3}}.
  const std::string text = fmt::format(fmt::runtime(command), document);
  auto value = json::from_text<json::Value>(text);
  if (!value) return "<not JSON: " + value.error().text() + ">";
  auto read = command_from_value(*value, json::Road::Tools);
  // The refusal of the nested document comes out as the refusal of the whole command, with nothing
  // added about the member it was found in. The rows can therefore expect the same wording as a
  // direct read.
  if (!read) return read.error().message;
  const json::Value written = command_to_value(*read);
  const json::Value* got = written.find(member);
  return got == nullptr ? "= <none>" : "= " + json::to_text(*got);
}

// These are format strings, so a doubled brace stands for one literal brace and the single {} is
// the slot. At the end, {}}} is the slot followed by the command's closing brace. Each command
// carries just enough other members to be read, so a refusal in the tables comes from the pasted
// document.
constexpr std::string_view kInCollection = R"({{"op":"createCollection","id":"c","name":"N","settings":{}}})";
constexpr std::string_view kBannerInCollection = R"({{"op":"createCollection","id":"c","name":"N","banner":{}}})";
constexpr std::string_view kInGlobal = R"({{"op":"createGlobalCollection","id":"g","name":"N","settings":{}}})";
// The kind stays "number" for every config row. Rows with members such as targetMs or targets
// still read under it, so these tables test the shape of a config and not whether it suits the
// property's kind.
constexpr std::string_view kInProperty =
    R"({{"op":"createProperty","id":"p","collectionId":"c","name":"N","kind":"number","config":{}}})";

// Only the tail of the message, which a row joins to "unknown variant `grid`, " or the like. Both
// the names and their order are compared exactly, so a kind that is added, renamed or moved in the
// reader's list must be changed here too.
constexpr std::string_view kViewKinds =
    "expected one of `table`, `board`, `mosaic`, `books`, `calendar`, `gallery`, `feed`, `list`";
// The tail for footer calculations, under the same exact comparison. Enumerations with only two
// names are worded differently, without "one of", as in "expected `asc` or `desc`" for a sort
// direction.
constexpr std::string_view kViewCalcs =
    "expected one of `countAll`, `countValues`, `countEmpty`, `countUnique`, `percentEmpty`, `percentNotEmpty`, "
    "`sum`, `average`, `median`, `min`, `max`, `range`, `earliest`, `latest`, `dateRange`, `checked`, "
    "`unchecked`, `percentChecked`, `percentUnchecked`";

template <class T>
void check_from_value(const SettingsRow* rows, size_t count) {
  // EXPECT_EQ lets the loop go on after a mismatch, so one run shows all the failing rows. The
  // input is printed with each failure because the rows have no names.
  for (size_t i = 0; i < count; ++i) EXPECT_EQ(read_from_value<T>(rows[i].input), rows[i].want) << rows[i].input;
}

void check_in_command(std::string_view command, std::string_view member, const SettingsRow* rows, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(read_in_command(command, member, rows[i].input), rows[i].want) << rows[i].input;
  }
}

TEST(SettingsValueTable, CollectionSettingsFromAValue) {
  // Null depends on the member: version, views and tree refuse it, while oneEntryCalled and
  // cardLayout treat it as absent and are not written. A number with a fraction part is a wrong
  // type even when whole, as 2.0 is, but an integer out of range is a wrong value. 4294967296 is
  // one past the largest u32 and 2147483648 one past the largest i32. Unknown members are kept
  // with their content, and {"kind":"table"} names id although name is missing as well.
  const SettingsRow rows[] = {
      {"{}", R"(= {"version":1})"},
      {R"({"version":2})", R"(= {"version":2})"},
      {R"({"version":null})", "invalid type: null, expected u32"},
      {R"({"version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"views":null})", "invalid type: null, expected a sequence"},
      {R"({"tree":null})", "invalid type: null, expected a boolean"},
      {R"({"oneEntryCalled":null,"cardLayout":null})", R"(= {"version":1})"},
      {R"({"cardLayout":{"a":[1,"x",null]}})", R"(= {"cardLayout":{"a":[1,"x",null]},"version":1})"},
      {R"({"titleLayout":[{}]})", "invalid type: sequence, expected struct TitleLayout"},
      {R"({"titleLayout":{"span":2,"tab":"x"}})", R"(= {"titleLayout":{"span":2,"tab":"x"},"version":1})"},
      {R"({"titleLayout":{"order":-3}})", R"(= {"titleLayout":{"order":-3},"version":1})"},
      {R"({"titleLayout":{"span":-3}})", "invalid value: integer `-3`, expected u32"},
      {R"({"titleLayout":{"order":2147483648}})", "invalid value: integer `2147483648`, expected i32"},
      {R"({"show":[]})", "invalid type: sequence, expected struct ShowDefaults"},
      // "color" comes before "tree" in key order.
      {R"({"color":5,"tree":"x"})", "invalid type: integer `5`, expected a string"},
      {R"({"pageBackground":{"a":1},"Color":"red"})", R"(= {"Color":"red","pageBackground":{"a":1},"version":1})"},
      {R"({"zz":[1,{"deep":[null]}]})", R"(= {"version":1,"zz":[1,{"deep":[null]}]})"},
      {R"({"views":[{"id":"v","name":"N"}]})", "missing field `kind`"},
      {R"({"views":[{"kind":"table"}]})", "missing field `id`"},
      // A bad value comes before a missing key.
      {R"({"views":[{"kind":"grid"}]})", fmt::format("unknown variant `grid`, {}", kViewKinds)},
      {R"({"views":[["v","table","N"]]})", "invalid type: sequence, expected struct View"},
      {R"({"presets":[{"id":"p","name":"N"}]})", R"(= {"presets":[{"id":"p","name":"N"}],"version":1})"},
      {R"({"presets":[{"id":"p"}]})", "missing field `name`"},
      {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":3,"presetId":null}]}]})",
       R"(= {"presets":[{"children":[{"collectionId":"c","count":3}],"id":"p","name":"N"}],"version":1})"},
      {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":1.5}]}]})",
       "invalid type: floating point `1.5`, expected u32"},
      {"[]", "invalid type: sequence, expected struct CollectionSettings"},
  };
  check_from_value<CollectionSettings>(rows, std::size(rows));
}

TEST(SettingsValueTable, ViewsFromAValue) {
  // The slot follows a comma, so a row must supply at least one member or the text would not be
  // JSON. Id, kind and name are fixed here, which is why the rows that vary them are whole
  // documents in the second table.
  constexpr std::string_view kView = R"({{"id":"v","kind":"table","name":"N",{}}})";
  auto view = [&](std::string_view members) { return fmt::format(fmt::runtime(kView), members); };
  // A separate row type is needed because the full input is built from a fragment while the test
  // runs. SettingsRow keeps only a view of its input, and a view of the text returned by the
  // lambda would dangle.
  struct ViewRow {
    std::string members;
    std::string want;
  };
  // Widths are doubles, so 120 is written back as 120.0. Filters nest, and a missing op is found
  // at the inner level too. A sort direction may be given as an object with one key, so
  // {"desc":null} reads as desc and is written as the plain name. Empty sorts entries name field
  // first and ask for dir only once field is there.
  const ViewRow rows[] = {
      {R"("options":null)", "invalid type: null, expected a map"},
      {R"("footer":{"p":"sum"})", R"(= {"footer":{"p":"sum"},"id":"v","kind":"table","name":"N"})"},
      {R"("footer":{"p":"total"})", fmt::format("unknown variant `total`, {}", kViewCalcs)},
      {R"("groupOrder":["a",1])", "invalid type: integer `1`, expected a string"},
      {R"("columns":[{"field":"f","width":120}])",
       R"(= {"columns":[{"field":"f","width":120.0}],"id":"v","kind":"table","name":"N"})"},
      {R"("columns":[{"field":"f","width":"x"}])", "invalid type: string \"x\", expected f64"},
      {R"("columns":[{"field":"f","hidden":null}])", "invalid type: null, expected a boolean"},
      {R"("columns":[null])", "invalid type: null, expected struct ViewColumn"},
      {R"("filters":[{"op":"and","rules":[{"op":"or","rules":[{"field":"f","op":"eq","value":3}]}]}])",
       R"(= {"filters":[{"op":"and","rules":[{"op":"or","rules":[{"field":"f","op":"eq","value":3}]}]}],"id":"v","kind":"table","name":"N"})"},
      {R"("filters":[{"op":"and","rules":[{"rules":[]}]}])", "missing field `op`"},
      {R"("filters":[{"op":"eq","field":null,"value":null}])",
       R"(= {"filters":[{"op":"eq"}],"id":"v","kind":"table","name":"N"})"},
      {R"("sorts":[{}])", "missing field `field`"},
      {R"("sorts":[{"field":"f"}])", "missing field `dir`"},
      {R"("sorts":[{"field":"f","dir":"up"}])", "unknown variant `up`, expected `asc` or `desc`"},
      {R"("sorts":[{"field":"f","dir":{"desc":null}}])",
       R"(= {"id":"v","kind":"table","name":"N","sorts":[{"dir":"desc","field":"f"}]})"},
      {R"("icon":null,"groupBy":null,"dateField":null,"cards":null)", R"(= {"id":"v","kind":"table","name":"N"})"},
  };
  for (const ViewRow& r : rows) {
    // The built text is held in a local because it is used twice, as the input to read and as the
    // label of a failure.
    const std::string input = view(r.members);
    EXPECT_EQ(read_from_value<View>(input), r.want) << input;
  }
  // An enumeration may be a string or an object with exactly one key, so both {} and an object
  // with two keys are refused. On this path the key's content must be null: {"table":{}} fails
  // with "expected unit". The same form with {} is accepted inside a command, so the two paths
  // need their own rows.
  const SettingsRow kinds[] = {
      {R"({"id":"v","kind":{"board":null},"name":"N"})", R"(= {"id":"v","kind":"board","name":"N"})"},
      // From a value a kind is a name, never a number.
      {R"({"id":"v","kind":3,"name":"N"})", "invalid type: integer `3`, expected string or map"},
      {R"({"id":"v","kind":"Board","name":"N"})", fmt::format("unknown variant `Board`, {}", kViewKinds)},
      {R"({"id":"v","kind":{"table":null,"board":null},"name":"N"})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"v","kind":{},"name":"N"})", "invalid value: map, expected map with a single key"},
      {R"({"id":"v","kind":{"table":{}},"name":"N"})", "invalid type: map, expected unit"},
      {R"({"id":"v","kind":"table","name":"N","sorts":[{"field":"f","dir":{"asc":{}}}]})",
       "invalid type: map, expected unit"},
      {R"({"kind":"table"})", "missing field `id`"},
      {R"({"id":"v","kind":"table"})", "missing field `name`"},
      {R"(["v","table","N"])", "invalid type: sequence, expected struct View"},
  };
  check_from_value<View>(kinds, std::size(kinds));
}

TEST(SettingsValueTable, PropertyConfigFromAValue) {
  // The limits are tested on both sides for u32: 4294967295 reads and 4294967296 does not. For
  // i64, 9223372036854775808 is one past the largest value. What is written back also matters:
  // empty targets and scales disappear and a null default is dropped, yet a default of 0 and an
  // empty display stay. "Version" is a different key from "version", so it is kept as an unknown
  // member beside the default version 1.
  const SettingsRow rows[] = {
      {"{}", R"(= {"version":1})"},
      {R"({"version":null})", "invalid type: null, expected u32"},
      {R"({"version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"version":4294967295})", R"(= {"version":4294967295})"},
      {R"({"required":null})", "invalid type: null, expected a boolean"},
      {R"({"decimals":null,"format":null})", R"(= {"version":1})"},
      {R"({"decimals":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"decimals":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"targetMs":-5,"hideEndsMeters":3})", R"(= {"hideEndsMeters":3.0,"targetMs":-5,"version":1})"},
      {R"({"targetMs":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"targets":null})", "invalid type: null, expected a sequence"},
      {R"({"targets":["a",1]})", "invalid type: integer `1`, expected a string"},
      {R"({"targets":[],"scales":[]})", R"(= {"version":1})"},
      {R"({"default":null})", R"(= {"version":1})"},
      {R"({"default":0})", R"(= {"default":0,"version":1})"},
      {R"({"default":[1,{"a":null}]})", R"(= {"default":[1,{"a":null}],"version":1})"},
      {R"({"format":"plain"})", R"(= {"format":"plain","version":1})"},
      {R"({"format":{"plain":null}})", R"(= {"format":"plain","version":1})"},
      {R"({"format":{"plain":1}})", "invalid type: integer `1`, expected unit"},
      {R"({"format":{}})", "invalid value: map, expected map with a single key"},
      {R"({"format":"Percent"})",
       "unknown variant `Percent`, expected one of `plain`, `url`, `email`, `phone`, `color`, `rating`, `percent`, "
       "`currency`, `duration`, `progress`, `map`, `line`, `timeline`"},
      {R"({"time":"Required"})", "unknown variant `Required`, expected one of `none`, `optional`, `required`"},
      {R"({"Version":7,"extra":null})", R"(= {"Version":7,"extra":null,"version":1})"},
      {R"({"display":[]})", "invalid type: sequence, expected struct PropertyDisplay"},
      {R"({"display":null})", R"(= {"version":1})"},
      {R"({"display":{"span":2,"foo":1}})", R"(= {"display":{"foo":1,"span":2},"version":1})"},
      {R"({"display":{"options":null}})", "invalid type: null, expected a map"},
      {R"({"display":{"visibleByDefault":null}})", R"(= {"display":{},"version":1})"},
      {R"({"display":{"pageVisibility":"hide"}})",
       "unknown variant `hide`, expected one of `alwaysShow`, `hideWhenEmpty`, `alwaysHide`"},
      // "decimals" comes before "required" in key order.
      {R"({"required":"x","decimals":"y"})", "invalid type: string \"y\", expected u32"},
      {R"({"unit":5,"format":5})", "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected struct PropertyConfig"},
      // From a value a double shows with a signed exponent, and a one-key enumeration takes null
      // alone as its content.
      {R"({"decimals":1e16})", "invalid type: floating point `1e+16`, expected u32"},
      {R"({"targetMs":2.5e20})", "invalid type: floating point `2.5e+20`, expected i64"},
      {R"({"format":{"plain":{}}})", "invalid type: map, expected unit"},
      {R"({"display":{"pageVisibility":{"alwaysShow":{}}}})", "invalid type: map, expected unit"},
  };
  check_from_value<PropertyConfig>(rows, std::size(rows));
}

TEST(SettingsValueTable, CollectionSettingsAndBannersInsideCommands) {
  // Mostly the same inputs as the direct read, to hold both paths to the same wording. A null
  // titleLayout is dropped, while an empty one is kept as {}. The last rows give a sequence and a
  // string in place of the whole document, and the message names the struct that was expected.
  const SettingsRow settings[] = {
      {"{}", R"(= {"version":1})"},
      {R"({"version":3})", R"(= {"version":3})"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"tree":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"views":{}})", "invalid type: map, expected a sequence"},
      {R"({"version":null})", "invalid type: null, expected u32"},
      {R"({"tree":null})", "invalid type: null, expected a boolean"},
      {R"({"views":null})", "invalid type: null, expected a sequence"},
      {"null", "= <none>"},
      {R"({"titleLayout":null})", R"(= {"version":1})"},
      {R"({"titleLayout":{}})", R"(= {"titleLayout":{},"version":1})"},
      {R"({"titleLayout":[]})", "invalid type: sequence, expected struct TitleLayout"},
      {R"({"titleLayout":{"span":-1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"titleLayout":{"order":-1}})", R"(= {"titleLayout":{"order":-1},"version":1})"},
      {R"({"Color":"red"})", R"(= {"Color":"red","version":1})"},
      {"[]", "invalid type: sequence, expected struct CollectionSettings"},
      {R"("x")", "invalid type: string \"x\", expected struct CollectionSettings"},
  };
  check_in_command(kInCollection, "settings", settings, std::size(settings));
  // The banner travels in the same command as the collection settings but under its own member.
  // Its version also defaults to 1, and positionX is a double, so 10 becomes 10.0.
  const SettingsRow banners[] = {
      {"{}", R"(= {"version":1})"},
      {R"({"version":3,"positionX":10})", R"(= {"positionX":10.0,"version":3})"},
      {R"({"scale":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"pageBackground":"x","focus":{"a":[1]}})", R"(= {"focus":{"a":[1]},"pageBackground":"x","version":1})"},
      {R"("x")", "invalid type: string \"x\", expected struct Banner"},
      {R"([])", "invalid type: sequence, expected struct Banner"},
  };
  check_in_command(kBannerInCollection, "banner", banners, std::size(banners));
}

TEST(SettingsValueTable, ViewsAndPresetsInsideCommands) {
  // Missing keys are reported in the order id, kind, name, whatever else is absent: {} names id,
  // and a view with id and name names kind. Here an enumeration's one-key object may hold {} as
  // well as null, so {"board":{}} reads as board, but {"board":{"a":1}} is still refused because
  // the map is not empty.
  const SettingsRow views[] = {
      {R"({"views":[{}]})", "missing field `id`"},
      {R"({"views":[{"id":"v","name":"N"}]})", "missing field `kind`"},
      {R"({"views":[[]]})", "invalid type: sequence, expected struct View"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","icon":null,"groupBy":null,"dateField":null,"cards":null}]})",
       R"(= {"version":1,"views":[{"id":"v","kind":"list","name":"N"}]})"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","footer":{"p":"tot"}}]})",
       fmt::format("unknown variant `tot`, {}", kViewCalcs)},
      {R"({"views":[{"id":"v","kind":"list","name":"N","columns":[{"field":"f","width":200}]}]})",
       R"(= {"version":1,"views":[{"columns":[{"field":"f","width":200.0}],"id":"v","kind":"list","name":"N"}]})"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","filters":[{"op":"or","rules":[{"op":"empty","field":"f"}]}]}]})",
       R"(= {"version":1,"views":[{"filters":[{"op":"or","rules":[{"field":"f","op":"empty"}]}],"id":"v","kind":"list","name":"N"}]})"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","filters":[{"field":"f"}]}]})", "missing field `op`"},
      // "columns" comes before "filters" in key order.
      {R"({"views":[{"id":"v","kind":"list","name":"N","filters":5,"columns":5}]})",
       "invalid type: integer `5`, expected a sequence"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","sorts":[{"field":"f","dir":{"desc":{}}}]}]})",
       R"(= {"version":1,"views":[{"id":"v","kind":"list","name":"N","sorts":[{"dir":"desc","field":"f"}]}]})"},
      {R"({"views":[{"id":"v","kind":{"board":{}},"name":"N"}]})",
       R"(= {"version":1,"views":[{"id":"v","kind":"board","name":"N"}]})"},
      {R"({"views":[{"id":"v","kind":{"board":{"a":1}},"name":"N"}]})", "invalid type: map, expected unit"},
      {R"({"views":[{"id":"v","kind":"Board","name":"N"}]})", fmt::format("unknown variant `Board`, {}", kViewKinds)},
      {R"({"views":[{"id":"v","kind":3,"name":"N"}]})", "invalid type: integer `3`, expected string or map"},
      {R"({"views":[{"id":null,"kind":"list","name":"N"}]})", "invalid type: null, expected a string"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","columns":null}]})", "invalid type: null, expected a sequence"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","footer":null}]})", "invalid type: null, expected a map"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","columns":[{"field":"f","hidden":null}]}]})",
       "invalid type: null, expected a boolean"},
      {R"({"views":[{"id":"v","kind":"list","name":"N","sorts":[{"field":"f","dir":1}]}]})",
       "invalid type: integer `1`, expected string or map"},
  };
  check_in_command(kInCollection, "settings", views, std::size(views));
  // Dropping a member is decided by null and not by a falsy content: behavior null disappears but
  // false stays, and count null disappears but 0 stays. A null inside values is kept, since it
  // belongs to the user's data, while values itself may not be null. Keys match by exact case, so
  // "Id" leaves id missing.
  const SettingsRow presets[] = {
      {R"({"presets":[{}]})", "missing field `id`"},
      {R"({"presets":[{"id":"p1"}]})", "missing field `name`"},
      {R"({"presets":[{"id":"p1","name":"Quick task","behavior":null,"icon":null}]})",
       R"(= {"presets":[{"id":"p1","name":"Quick task"}],"version":1})"},
      {R"({"presets":[[]]})", "invalid type: sequence, expected struct Preset"},
      {R"({"presets":[{"id":"p1","name":"N","behavior":false,"values":{"Stage":null}}]})",
       R"(= {"presets":[{"behavior":false,"id":"p1","name":"N","values":{"Stage":null}}],"version":1})"},
      {R"({"presets":[{"id":"p1","name":"N","children":[{}]}]})", "missing field `collectionId`"},
      {R"({"presets":[{"id":"p1","name":"N","children":[{"collectionId":"c","count":3.0}]}]})",
       "invalid type: floating point `3.0`, expected u32"},
      {R"({"presets":[{"id":"p1","name":"N","children":[{"collectionId":"c","count":-1}]}]})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"presets":[{"id":"p1","name":"N","children":[{"collectionId":"c","count":4294967296}]}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"presets":[{"id":"p1","name":"N","children":[{"collectionId":"c","count":0}]}]})",
       R"(= {"presets":[{"children":[{"collectionId":"c","count":0}],"id":"p1","name":"N"}],"version":1})"},
      {R"({"presets":[{"Id":"p1","name":"N"}]})", "missing field `id`"},
      {R"({"presets":[{"id":"p1","name":"N","values":null}]})", "invalid type: null, expected a map"},
      {R"({"presets":[{"id":"p1","name":"N","children":[{"collectionId":"c","count":null}]}]})",
       R"(= {"presets":[{"children":[{"collectionId":"c"}],"id":"p1","name":"N"}],"version":1})"},
  };
  check_in_command(kInCollection, "settings", presets, std::size(presets));
}

TEST(SettingsValueTable, GlobalSettingsAndPropertyConfigsInsideCommands) {
  // Unlike collection settings, an empty document is refused here because members has no default,
  // and neither does the mode inside it. Version falls back to 1 only when it is absent, so a
  // given 0 is written back as 0. A field's kind may be null and is then dropped, but a null mode
  // is refused.
  const SettingsRow globals[] = {
      {"{}", "missing field `members`"},
      {R"({"members":{"mode":"all"}})", R"(= {"members":{"mode":"all"},"version":1})"},
      {R"({"members":{"mode":"all"},"version":0})", R"(= {"members":{"mode":"all"},"version":0})"},
      {R"({"members":{"mode":"all"},"limits":{"entries":10}})",
       R"(= {"limits":{"entries":10},"members":{"mode":"all"},"version":1})"},
      {R"({"members":{"mode":"all"},"limits":{"entries":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"members":{"ids":["a"]}})", "missing field `mode`"},
      {R"({"members":{"mode":"all","ids":["a",1]}})", "invalid type: integer `1`, expected a string"},
      {R"({"members":{"mode":null}})", "invalid type: null, expected string or map"},
      {R"({"members":{"mode":2}})", "invalid type: integer `2`, expected string or map"},
      {R"({"members":{"mode":"all"},"version":null})", "invalid type: null, expected u32"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"f1","name":"Due","kind":5}]})",
       "invalid type: integer `5`, expected string or map"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"f1","name":"Due","kind":null}]})",
       R"(= {"fields":[{"id":"f1","name":"Due"}],"members":{"mode":"all"},"version":1})"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"f1","name":"Due","kind":"date"}]})",
       R"(= {"fields":[{"id":"f1","kind":"date","name":"Due"}],"members":{"mode":"all"},"version":1})"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"f1"}]})", "missing field `name`"},
      {"[]", "invalid type: sequence, expected struct GlobalCollectionSettings"},
  };
  check_in_command(kInGlobal, "settings", globals, std::size(globals));
  // Unknown content keeps its number types: under "u", 2.0 stays a double next to the integer 1.
  // The object form {"plain":{}} reads here although the direct read of a config refuses it, so a
  // change to enumeration reading has to be checked against both tables.
  const SettingsRow configs[] = {
      {"{}", R"(= {"version":1})"},
      {"null", "= <none>"},
      {"[]", "invalid type: sequence, expected struct PropertyConfig"},
      {"5", "invalid type: integer `5`, expected struct PropertyConfig"},
      {R"({"version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"decimals":null})", R"(= {"version":1})"},
      {R"({"targetMs":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"targetMs":-1,"hideEndsMeters":2})", R"(= {"hideEndsMeters":2.0,"targetMs":-1,"version":1})"},
      // "required" comes before "version" in key order.
      {R"({"version":"x","required":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"format":{"plain":{}}})", R"(= {"format":"plain","version":1})"},
      {R"({"u":{"a":[1,2.0,-3,null]}})", R"(= {"u":{"a":[1,2.0,-3,null]},"version":1})"},
      {R"({"display":{}})", R"(= {"display":{},"version":1})"},
      {R"({"display":{"width":2}})", R"(= {"display":{"width":2.0},"version":1})"},
      // Buffered content shows a double with a bare exponent.
      {R"({"decimals":1e16})", "invalid type: floating point `1e16`, expected u32"},
      {R"({"targetMs":2.5e20})", "invalid type: floating point `2.5e20`, expected i64"},
      {R"({"display":{"span":1.5}})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"display":{"visibleByDefault":"yes"}})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"required":null})", "invalid type: null, expected a boolean"},
      {R"({"targets":null})", "invalid type: null, expected a sequence"},
      {R"({"targets":[]})", R"(= {"version":1})"},
      {R"({"display":{"options":null}})", "invalid type: null, expected a map"},
      {R"({"format":7})", "invalid type: integer `7`, expected string or map"},
  };
  check_in_command(kInProperty, "config", configs, std::size(configs));
}

// Every enumeration name the tools write reads back as the same variant, from a value and from
// buffered content alike.
TEST(SettingsValueTable, WrittenEnumerationNamesReadBack) {
  // The cast relies on the view kinds being numbered from zero without gaps, in step with the
  // names table. Taking the bound from that table means a newly added kind is covered without
  // editing this loop.
  for (size_t i = 0; i < json::Enum<ViewKind>::names.size(); ++i) {
    const auto kind = static_cast<ViewKind>(i);
    const json::Value written(wire_name(kind));
    auto back = json::from_value<ViewKind>(written);
    // ASSERT ends the test here, because the next line dereferences the result and must not run on
    // a failed read.
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, kind);
    // The name is inserted as JSON text, which already has its quotes, so the slot after "kind"
    // has none. The finished document then goes into the command template as an argument, so its
    // single braces are not taken for format slots.
    const std::string in_command =
        read_in_command(kInCollection, "settings",
                        fmt::format(R"({{"views":[{{"id":"v","kind":{},"name":"N"}}]}})", json::to_text(written)));
    EXPECT_EQ(in_command,
              fmt::format(R"(= {{"version":1,"views":[{{"id":"v","kind":{},"name":"N"}}]}})", json::to_text(written)));
  }
  // The loop takes both input and expectation from wire_name, so it would still pass if a name
  // changed on both the writing and reading sides. This line pins one spelling to a literal.
  EXPECT_EQ(wire_name(ViewKind::Table), "table");
}

}  // namespace
}  // namespace tw::core
