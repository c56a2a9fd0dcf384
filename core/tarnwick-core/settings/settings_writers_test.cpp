// The settings documents as the command line and the importer write them: the compact text that
// `twk snapshot` prints inside rows, and the parsed value that a command carries when the import
// names a refusal or gathers its evidence. Both come from one writer per record; these tables
// pin its key order, its omission rules, the place of kept unknown keys, its numbers and the
// enumeration names, and check that the text and the value hold the same members.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/model/enum_values.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {
namespace {

// Reads `text` (every key in the writer's order) and checks that the record writes it back
// byte for byte, and that its value form holds exactly the members of that text.
template <class T>
void expect_written_as_read(std::string_view text) {
  // The text serves as both input and expected output, so it has to be exactly what the writer
  // gives: no spaces, and floats in the writer's spelling. A failed ASSERT leaves only this
  // helper; the calling test goes on with its next record.
  auto record = json::from_text<T>(text);
  ASSERT_TRUE(record) << text << ": " << record.error().text();
  EXPECT_EQ(json::to_json(*record), text);
  auto parsed = json::from_text<json::Value>(text);
  ASSERT_TRUE(parsed) << text;
  // Both sides are printed from a json::Value, whose keys come out in byte order, so this check
  // does not see key order; the byte comparison above does. It catches a member that one written
  // form holds and the other lacks.
  EXPECT_EQ(json::to_text(json::to_value(*record)), json::to_text(*parsed)) << text;
}

// The record written both ways; the value form printed (its keys in byte order).
template <class T>
std::pair<std::string, std::string> both_forms(const T& record) {
  return {json::to_json(record), json::to_text(json::to_value(record))};
}

// Flags stand as true and known lists and maps hold an element because a false `tree` or an empty
// list is not written, and such a text would not come back byte for byte. `version` is spelled out
// for the opposite reason: the writer gives it even when the text read had none.
TEST(SettingsWriters, EveryKeyInTheOrderOfItsRecordThenTheKeptKeys) {
  // One text per record, each known key set (flags true, lists and maps with one element), in
  // the order the writer gives them, then two kept unknown keys in byte order.
  expect_written_as_read<Banner>(
      R"({"version":3,"attachmentId":"a","presetKey":"p","positionX":0.25,"positionY":-1.5,"scale":2.0,)"
      R"("pageBackground":{"c":[1]},"alpha":1,"zeta":"z"})");
  expect_written_as_read<TitleLayout>(R"({"span":2,"order":-4,"alpha":null,"zeta":[]})");
  expect_written_as_read<ShowDefaults>(R"({"tab":"t","block":"b","alpha":{},"zeta":0})");
  expect_written_as_read<ViewColumn>(R"({"field":"f","hidden":true,"width":120.5,"alpha":1,"zeta":2})");
  expect_written_as_read<Sort>(R"({"field":"f","dir":"desc","alpha":1,"zeta":2})");
  // The nested rule carries its own `alpha`, which must stay inside that rule: kept keys belong to
  // the record in which they were read, not to the outermost one.
  expect_written_as_read<Filter>(
      R"({"field":"f","op":"and","value":[1,"x"],"rules":[{"field":"g","op":"eq","value":3,"alpha":1}],)"
      R"("alpha":1,"zeta":2})");
  expect_written_as_read<View>(
      R"({"id":"v","kind":"calendar","name":"N","icon":"i","filters":[{"op":"empty"}],)"
      R"("sorts":[{"field":"f","dir":"asc"}],"groupBy":"g","groupOrder":["a"],"hiddenGroups":["b"],)"
      R"("collapsedGroups":["c"],"columns":[{"field":"f"}],"dateField":"d","cards":{"k":1},)"
      R"("options":{"o":true},"footer":{"f":"percentUnchecked"},"alpha":1,"zeta":2})");
  expect_written_as_read<PresetChild>(
      R"({"collectionId":"c","presetId":"p","count":4,"values":{"x":1},"alpha":1,"zeta":2})");
  expect_written_as_read<Preset>(
      R"({"id":"p","name":"N","icon":"i","values":{"x":1},"children":[{"collectionId":"c"}],)"
      R"("blocks":{"d":"text"},"behavior":{"b":null},"alpha":1,"zeta":2})");
  expect_written_as_read<CollectionSettings>(
      R"({"version":1,"views":[{"id":"v","kind":"table","name":"N"}],"cardLayout":[1],)"
      R"("presets":[{"id":"p","name":"N"}],"oneEntryCalled":"book","severalCalled":"books","tree":true,)"
      R"("aiInstructions":"be brief","titleLayout":{"span":1},"titleDefault":"t","childColumns":["c"],)"
      R"("show":{"tab":"t"},"quickOptions":{"q":1},"color":"red","alpha":1,"zeta":2})");
  // The repeated id must come back twice: neither the reader nor the writer drops duplicates from
  // `ids`.
  expect_written_as_read<GlobalMembers>(R"({"mode":"exclude","ids":["c1","c1"],"alpha":1,"zeta":2})");
  expect_written_as_read<GlobalField>(
      R"({"id":"f","name":"N","kind":"stopwatch","properties":["p"],"alpha":1,"zeta":2})");
  // 4294967295 is 2^32 - 1, the largest unsigned 32-bit number, and must come back digit for
  // digit; a signed 32-bit member could not hold it.
  expect_written_as_read<GlobalCollectionSettings>(
      R"({"version":2,"members":{"mode":"include","ids":["c"]},"fields":[{"id":"f","name":"N"}],)"
      R"("views":[{"id":"v","kind":"list","name":"N"}],"aiInstructions":"a","builtinKey":"b",)"
      R"("limits":{"max":4294967295},"alpha":1,"zeta":2})");
  expect_written_as_read<PropertyDisplay>(
      R"({"span":0,"width":1.5,"pageVisibility":"hideWhenEmpty","visibleByDefault":true,"options":{"o":1},)"
      R"("alpha":1,"zeta":2})");
  // The line with `expression` needs the raw string delimiter `j`: its text contains a closing
  // parenthesis followed by a quote, which would end a plain raw string in the middle of the
  // formula.
  expect_written_as_read<PropertyConfig>(
      R"({"version":1,"description":"d","icon":"i","required":true,"default":{"x":[1]},"display":{"span":3},)"
      R"("format":"timeline","unit":"kg","decimals":2,"rating":5,"time":"optional","range":true,"multiple":true,)"
      R"("targets":["c"],"reverseLabel":"r","reversePageVisibility":"alwaysHide","accept":"image/*",)"
      R"("recordFrom":"altitude","hideEndsMeters":12.5,"render":"bar","targetMs":-1000,"autoStart":true,)"
      R"j("step":0.1,"scales":["s"],"expression":"prop(\"a\")","output":"checkbox","childCollection":"cc",)j"
      R"("childPreset":"cp","managedBy":"tarnwick","syncLevel":"protected","noAi":true,"alpha":1,"zeta":2})");
}

// These texts cannot serve as their own expected output, so each row gives both. The first moves
// `version` from the end to the front and sorts `zeta` and `alpha`. The third loses `tree` because
// it is false, gains version 1, and has the keys inside the kept `z` sorted too, so the order in
// which a kept object was read is lost at that depth as well.
TEST(SettingsWriters, KeptKeysComeAfterTheKnownOnesWhereverTheyWereRead) {
  struct Row {
    std::string_view read;
    std::string_view written;
  };
  const Row rows[] = {
      {R"({"zeta":2,"alpha":1,"version":1})", R"({"version":1,"alpha":1,"zeta":2})"},
      // A key differing from a known one only in letter case is kept, not taken for it.
      {R"({"Color":"x","color":"red"})", R"({"version":1,"color":"red","Color":"x"})"},
      {R"({"tree":false,"z":{"b":1,"a":2}})", R"({"version":1,"z":{"a":2,"b":1}})"},
  };
  for (const Row& r : rows) {
    auto record = json::from_text<CollectionSettings>(r.read);
    ASSERT_TRUE(record) << r.read << ": " << record.error().text();
    EXPECT_EQ(json::to_json(*record), r.written) << r.read;
  }
}

// The rule depends on the kind of member. Plain flags such as `tree` and `hidden` are left out
// when false, list and map members when they have no elements, optional members when unset. An
// optional member that is set is written even if it holds 0, an empty string or an empty record.
TEST(SettingsWriters, WhatHoldsNothingIsLeftOutAndWhatIsPresentIsWritten) {
  CollectionSettings with_empty_parts;
  with_empty_parts.title_layout = TitleLayout{};
  with_empty_parts.show = ShowDefaults{};
  // A view added with its defaults comes out as {"id":"","kind":"table","name":""}: those three
  // keys are written even when they hold nothing, while its empty lists and maps are not.
  with_empty_parts.views.emplace_back();
  with_empty_parts.one_entry_called = "";
  // An empty object set as a free value counts as present and is written as `{}`, unlike an empty
  // map member such as `limits`.
  with_empty_parts.card_layout = json::Value(json::Object{});

  PropertyConfig config_parts;
  config_parts.display = PropertyDisplay{};
  config_parts.decimals = 0;
  // A JSON null set from code is a present value and is written as `"default":null`. The reader
  // takes a null `default` as absent, so the key would be gone after the document is read and
  // written again.
  config_parts.default_value = json::Value(nullptr);
  // `visibleByDefault` has three states, and unset must stay apart from false: unset writes `{}`,
  // false writes the key. Handling it like the plain flags would lose an explicit false.
  PropertyDisplay hidden_by_default;
  hidden_by_default.visible_by_default = false;
  PropertyDisplay shown_by_default;
  shown_by_default.visible_by_default = true;

  // `members` is written even for untouched settings, with mode `all`. That is the third
  // enumerator, not the one with value 0, so the default has to be set explicitly; a zeroed mode
  // would read `include`.
  GlobalCollectionSettings global_defaults;
  GlobalCollectionSettings global_limits;
  global_limits.limits["n"] = 0;

  // Builds three levels: `or` over `and` over a condition on `f`. `back()` names the rule just
  // added, so each emplace_back must come before the lines that fill that rule. The two groups
  // have no field and write no `field` key.
  Filter group;
  group.op = FilterOp::Or;
  group.rules.emplace_back();
  group.rules.back().op = FilterOp::And;
  group.rules.back().rules.emplace_back();
  group.rules.back().rules.back().field = "f";
  group.rules.back().rules.back().op = FilterOp::NotEmpty;

  ViewColumn shown;
  shown.field = "f";
  ViewColumn hidden = shown;
  hidden.hidden = true;
  PresetChild child;
  child.collection_id = "c";
  child.count = 0;

  struct Row {
    std::string_view what;
    // Text first and value form second, as both_forms returns them. The strings are built while
    // the table is initialised, so the records above must be complete before it.
    std::pair<std::string, std::string> got;
    std::string_view text;
    std::string_view value;
  };
  const Row rows[] = {
      {"empty collection settings", both_forms(CollectionSettings{}), R"({"version":1})", R"({"version":1})"},
      {"empty banner", both_forms(Banner{}), R"({"version":1})", R"({"version":1})"},
      {"empty config", both_forms(PropertyConfig{}), R"({"version":1})", R"({"version":1})"},
      {"empty global settings", both_forms(global_defaults), R"({"version":1,"members":{"mode":"all"}})",
       R"({"members":{"mode":"all"},"version":1})"},
      {"a limit of 0", both_forms(global_limits), R"({"version":1,"members":{"mode":"all"},"limits":{"n":0}})",
       R"({"limits":{"n":0},"members":{"mode":"all"},"version":1})"},
      {"empty nested records are still written", both_forms(with_empty_parts),
       R"({"version":1,"views":[{"id":"","kind":"table","name":""}],"cardLayout":{},"oneEntryCalled":"",)"
       R"("titleLayout":{},"show":{}})",
       R"({"cardLayout":{},"oneEntryCalled":"","show":{},"titleLayout":{},"version":1,)"
       R"("views":[{"id":"","kind":"table","name":""}]})"},
      {"a present zero and a present null", both_forms(config_parts),
       R"({"version":1,"default":null,"display":{},"decimals":0})",
       R"({"decimals":0,"default":null,"display":{},"version":1})"},
      {"visible by default, false", both_forms(hidden_by_default), R"({"visibleByDefault":false})",
       R"({"visibleByDefault":false})"},
      {"visible by default, true", both_forms(shown_by_default), R"({"visibleByDefault":true})",
       R"({"visibleByDefault":true})"},
      {"unset display", both_forms(PropertyDisplay{}), "{}", "{}"},
      {"a filter without a field", both_forms(Filter{}), R"({"op":"eq"})", R"({"op":"eq"})"},
      {"rules at every depth", both_forms(group),
       R"({"op":"or","rules":[{"op":"and","rules":[{"field":"f","op":"notEmpty"}]}]})",
       R"({"op":"or","rules":[{"op":"and","rules":[{"field":"f","op":"notEmpty"}]}]})"},
      {"a shown column", both_forms(shown), R"({"field":"f"})", R"({"field":"f"})"},
      {"a hidden column", both_forms(hidden), R"({"field":"f","hidden":true})", R"({"field":"f","hidden":true})"},
      {"a count of 0", both_forms(child), R"({"collectionId":"c","count":0})", R"({"collectionId":"c","count":0})"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.got.first, r.text) << r.what;
    EXPECT_EQ(r.got.second, r.value) << r.what;
  }
}

// A number that JSON cannot express keeps its key and is written as null; it is not treated as
// unset. Finite floats stay recognisable as floats: 2 comes out as 2.0, negative zero keeps its
// sign, and 1e16 is written `1e+16` rather than as a row of digits.
TEST(SettingsWriters, FloatsInTheirShortestFormAndNotFiniteAsNull) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double x;
    std::string_view written;
  };
  const Row rows[] = {
      {nan, R"({"version":1,"positionX":null,"scale":2.0})"},
      {inf, R"({"version":1,"positionX":null,"scale":2.0})"},
      {-inf, R"({"version":1,"positionX":null,"scale":2.0})"},
      {0.1, R"({"version":1,"positionX":0.1,"scale":2.0})"},
      {-0.0, R"({"version":1,"positionX":-0.0,"scale":2.0})"},
      {1e16, R"({"version":1,"positionX":1e+16,"scale":2.0})"},
  };
  for (const Row& r : rows) {
    Banner banner;
    banner.position_x = r.x;
    banner.scale = 2;
    EXPECT_EQ(json::to_json(banner), r.written) << r.x;
  }
  Banner banner;
  banner.position_x = nan;
  const json::Value value = json::to_value(banner);
  // find gives a null pointer for an absent key, so the key is checked before it is dereferenced.
  // The value form must hold a real null here, not a float with NaN inside.
  ASSERT_NE(value.find("positionX"), nullptr);
  EXPECT_TRUE(value.find("positionX")->is_null());

  // The same rule in another record and one level down, in the width of the nested display.
  PropertyConfig config;
  config.hide_ends_meters = inf;
  config.step = nan;
  config.display = PropertyDisplay{};
  config.display->width = -inf;
  EXPECT_EQ(json::to_json(config), R"({"version":1,"display":{"width":null},"hideEndsMeters":null,"step":null})");
}

// Every value of E, from the first on, written as text and as a value.
template <class E>
std::vector<std::string> enum_names_written(size_t count) {
  // The values are made by casting 0, 1, 2 and so on, so E must number its enumerators from 0
  // without gaps, and `count` must not exceed their number. Nothing here counts the enumerators: a
  // new one is covered only when the caller raises the count and adds the name. For SortDir and a
  // count of 2 the result is `"asc"` and `"desc"`, quotes included.
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    const E e = static_cast<E>(i);
    const std::string text = json::to_json(e);
    EXPECT_EQ(json::to_text(json::to_value(e)), text) << text;
    out.push_back(text);
  }
  return out;
}

// Adds the quotes that a name has as JSON text, so asc becomes `"asc"`. Nothing is escaped, so a
// name with a quote or a backslash in it would not match.
std::vector<std::string> writer_json_names(std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (std::string_view n : names) out.push_back("\"" + std::string(n) + "\"");
  return out;
}

// The lists follow the numeric values, so a reordered or inserted enumerator shows as a mismatch
// from its position on. The vectors are compared whole, size included, so the count and the list
// must change together.
TEST(SettingsWriters, EnumerationNamesInTheOrderOfTheirValues) {
  EXPECT_EQ(enum_names_written<ViewCalc>(19),
            writer_json_names({"countAll", "countValues", "countEmpty", "countUnique", "percentEmpty", "percentNotEmpty", "sum",
                    "average", "median", "min", "max", "range", "earliest", "latest", "dateRange", "checked",
                    "unchecked", "percentChecked", "percentUnchecked"}));
  EXPECT_EQ(enum_names_written<FilterOp>(20),
            writer_json_names({"eq", "neq", "contains", "notContains", "startsWith", "endsWith", "empty", "notEmpty", "gt", "gte",
                    "lt", "lte", "before", "after", "between", "anyOf", "noneOf", "allOf", "and", "or"}));
  EXPECT_EQ(enum_names_written<SortDir>(2), writer_json_names({"asc", "desc"}));
  EXPECT_EQ(enum_names_written<Format>(13), writer_json_names({"plain", "url", "email", "phone", "color", "rating", "percent",
                                               "currency", "duration", "progress", "map", "line", "timeline"}));
  EXPECT_EQ(enum_names_written<TimeMode>(3), writer_json_names({"none", "optional", "required"}));
  EXPECT_EQ(enum_names_written<RecordFrom>(4), writer_json_names({"location", "heartRate", "steps", "altitude"}));
  EXPECT_EQ(enum_names_written<FormulaOutput>(5), writer_json_names({"number", "text", "duration", "date", "checkbox"}));
  EXPECT_EQ(enum_names_written<PageVisibility>(3), writer_json_names({"alwaysShow", "hideWhenEmpty", "alwaysHide"}));
  EXPECT_EQ(enum_names_written<MembersMode>(3), writer_json_names({"include", "exclude", "all"}));
  EXPECT_EQ(enum_names_written<ViewKind>(8),
            writer_json_names({"table", "board", "mosaic", "books", "calendar", "gallery", "feed", "list"}));

  // The mode of a chat: its name, or null when there is none.
  const struct {
    // These names are spelled with underscores, unlike the camel case of the enumerations above.
    std::optional<schema::AiMode> mode;
    std::string_view written;
  } modes[] = {{schema::AiMode::Auto, R"("auto")"},
               {schema::AiMode::AskFirst, R"("ask_first")"},
               {schema::AiMode::Plan, R"("plan")"},
               {schema::AiMode::ReadOnly, R"("read_only")"},
               {std::nullopt, "null"}};
  for (const auto& m : modes) EXPECT_EQ(json::to_text(optional_ai_mode_to_value(m.mode)), m.written);
}

// One of each document that commands and rows carry, with kept unknown keys, out of their
// writing order.
struct CarriedDocuments {
  CollectionSettings settings;
  Banner banner;
  PropertyConfig config;
  GlobalCollectionSettings global;
};

CarriedDocuments carried_documents() {
  auto settings = json::from_text<CollectionSettings>(
      R"({"color":"red","views":[{"id":"v","kind":"feed","name":"N","sorts":[{"field":"f","dir":"desc"}]}],"b":2,"a":1})");
  auto banner = json::from_text<Banner>(R"({"scale":1.5,"attachmentId":"a1","zz":true})");
  auto config = json::from_text<PropertyConfig>(R"({"noAi":true,"display":{"visibleByDefault":false},"unit":"kg"})");
  auto global = json::from_text<GlobalCollectionSettings>(R"({"limits":{"n":3},"members":{"ids":["c"],"mode":"include"}})");
  // ASSERT returns without a value and cannot be used in a function that returns one. EXPECT
  // records the failure, and the check below returns empty documents before an empty result would
  // be dereferenced.
  EXPECT_TRUE(settings && banner && config && global);
  if (!settings || !banner || !config || !global) return {};
  // Positional: the order must be that of the members of CarriedDocuments.
  return {*settings, *banner, *config, *global};
}

// Each document is placed in a command, the command becomes one JSON object, and the member found
// under `settings`, `banner` or `config` must equal what to_value gives for the document alone.
// Separate rules for documents inside commands would show here as a difference.
TEST(SettingsWriters, ACommandCarriesTheSameDocumentsAsTheirOwnWriters) {
  const CarriedDocuments d = carried_documents();

  CreateCollection collection;
  collection.id = "c";
  collection.name = "N";
  collection.settings = d.settings;
  collection.banner = d.banner;
  CreateProperty property;
  property.id = "p";
  property.collection_id = "c";
  property.name = "N";
  property.kind = PropertyKind::Number;
  property.config = d.config;
  CreateGlobalCollection global_collection;
  global_collection.id = "g";
  global_collection.name = "N";
  global_collection.settings = d.global;

  const json::Value c = command_to_value(Command(collection));
  const json::Value p = command_to_value(Command(property));
  const json::Value g = command_to_value(Command(global_collection));
  ASSERT_NE(c.find("settings"), nullptr);
  ASSERT_NE(c.find("banner"), nullptr);
  ASSERT_NE(p.find("config"), nullptr);
  ASSERT_NE(g.find("settings"), nullptr);
  EXPECT_EQ(*c.find("settings"), json::to_value(d.settings));
  EXPECT_EQ(*c.find("banner"), json::to_value(d.banner));
  EXPECT_EQ(*p.find("config"), json::to_value(d.config));
  EXPECT_EQ(*g.find("settings"), json::to_value(d.global));
  // The comparisons above show only that two outputs agree; this literal fixes what they agree on.
  // Version 1 is added, the false `visibleByDefault` is kept, and the keys are in byte order.
  EXPECT_EQ(json::to_text(*p.find("config")),
            R"({"display":{"visibleByDefault":false},"noAi":true,"unit":"kg","version":1})");
}

// What `twk snapshot` prints of a row's documents is what their own writers give, in place.
TEST(SettingsWriters, RowsCarryTheDocumentsAsTheirOwnWritersGiveThem) {
  const CarriedDocuments d = carried_documents();

  CollectionRow collection;
  collection.id = "c";
  collection.name = "N";
  collection.banner = d.banner;
  collection.settings = d.settings;
  PropertyRow property;
  property.id = "p";
  property.collection_id = "c";
  property.name = "N";
  property.config = d.config;
  EntryRow entry;
  entry.id = "e";
  entry.collection_id = "c";
  entry.banner = d.banner;
  GlobalCollectionRow global_row;
  global_row.id = "g";
  global_row.name = "N";
  global_row.banner = d.banner;
  global_row.settings = d.global;

  // The document follows its key as a nested object, not as a quoted string, so the piece is the
  // key, a colon and the writer's own text. The literal on the next line pins that text
  // independently of the row writer.
  const std::string banner_text = "\"banner\":" + json::to_json(d.banner);
  EXPECT_EQ(banner_text, R"("banner":{"version":1,"attachmentId":"a1","scale":1.5,"zz":true})");
  const struct {
    std::string_view what;
    std::string row;
    // Fragments that must occur in the row. Only these are searched for, so other columns of a row
    // may change without touching this test.
    std::vector<std::string> pieces;
  } rows[] = {
      {"collection", row_to_json(collection), {banner_text, "\"settings\":" + json::to_json(d.settings)}},
      {"property", row_to_json(property), {"\"config\":" + json::to_json(d.config)}},
      {"entry", row_to_json(entry), {banner_text}},
      {"global collection", row_to_json(global_row), {banner_text, "\"settings\":" + json::to_json(d.global)}},
  };
  for (const auto& r : rows) {
    for (const std::string& piece : r.pieces) EXPECT_NE(r.row.find(piece), std::string::npos) << r.what << ": " << r.row;
  }
  // Index 0 is the collection row, which has to stay first in the table. The literal shows the
  // reordering: `color` was read first but follows `views`, and the kept `a` and `b` come last,
  // sorted.
  EXPECT_NE(rows[0].row.find(
                R"("settings":{"version":1,"views":[{"id":"v","kind":"feed","name":"N","sorts":[{"field":"f","dir":"desc"}]}],"color":"red","a":1,"b":2})"),
            std::string::npos)
      << rows[0].row;

  // A row without a banner writes null; its settings are always there.
  CollectionRow bare;
  bare.id = "c";
  bare.name = "N";
  // Default settings consist of the version alone, so `settings` is an object here while the unset
  // banner is null.
  const std::string bare_text = row_to_json(bare);
  EXPECT_NE(bare_text.find(R"("banner":null)"), std::string::npos) << bare_text;
  EXPECT_NE(bare_text.find(R"("settings":{"version":1})"), std::string::npos) << bare_text;
}

}  // namespace
}  // namespace tw::core
