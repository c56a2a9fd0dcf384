// The rules every settings document shares, shown on the documents themselves: white space and
// trailing text, records that are no objects, repeated and unlisted keys, "version", floats and
// free JSON values, the nesting limit, enumerations, and the two ways of reading (a column's
// text, and buffered content inside an enclosing command).
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/tarnwick-core/model/model_json.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/settings/reason.h"
#include "core/tarnwick-core/settings/settings_json.h"
#include "core/tarnwick-core/settings/settings_test_support.h"

namespace tw::core {
namespace {

// A stand-in for the commands that carry documents: a union tagged by "op", whose variants read
// their fields (and so the documents) from buffered content.
struct CreateCollectionCmd {
  std::string id;
  std::optional<CollectionSettings> settings;
  std::optional<Banner> banner;
};
struct UpdatePropertyCmd {
  std::string id;
  std::optional<PropertyConfig> config;
};
struct CreateGlobalCmd {
  std::string id;
  std::optional<GlobalCollectionSettings> settings;
};
// The only command here without an "id": its single field is optional, so a command holding
// nothing but its tag is complete.
struct NoteCmd {
  std::optional<Reason> reason;
};
// Deriving from the variant, instead of naming it with an alias, gives the union a type of its own
// to describe under Union<core::Cmd>. The inherited constructors let a Cmd be built straight from
// any alternative, and std::get still works on it through the base.
struct Cmd : std::variant<CreateCollectionCmd, UpdatePropertyCmd, CreateGlobalCmd, NoteCmd> {
  using Base = std::variant<CreateCollectionCmd, UpdatePropertyCmd, CreateGlobalCmd, NoteCmd>;
  using Base::Base;
};

}  // namespace
}  // namespace tw::core

namespace tw::json {
// The specialisations have to be made in tw::json, so the unnamed namespace is closed before them
// and reopened afterwards. Within one source file both parts are the same namespace, which is why
// core::CreateCollectionCmd can be named here.
template <>
struct Record<core::CreateCollectionCmd> {
  using T = core::CreateCollectionCmd;
  static constexpr std::string_view name = "CreateCollection";
  static constexpr std::string_view variant_of = "Cmd";
  static constexpr auto fields = std::make_tuple(field<&T::id>("id"), field<&T::settings>("settings").when_set(),
                                                 field<&T::banner>("banner").when_set());
};
template <>
struct Record<core::UpdatePropertyCmd> {
  using T = core::UpdatePropertyCmd;
  static constexpr std::string_view name = "UpdateProperty";
  static constexpr std::string_view variant_of = "Cmd";
  static constexpr auto fields = std::make_tuple(field<&T::id>("id"), field<&T::config>("config").when_set());
};
template <>
struct Record<core::CreateGlobalCmd> {
  using T = core::CreateGlobalCmd;
  static constexpr std::string_view name = "CreateGlobalCollection";
  static constexpr std::string_view variant_of = "Cmd";
  static constexpr auto fields = std::make_tuple(field<&T::id>("id"), field<&T::settings>("settings").when_set());
};
template <>
struct Record<core::NoteCmd> {
  using T = core::NoteCmd;
  static constexpr std::string_view name = "Note";
  static constexpr std::string_view variant_of = "Cmd";
  static constexpr auto fields = std::make_tuple(field<&T::reason>("reason").when_set());
};
// Each tag stands at the index of its alternative in Cmd: "createCollection" first like
// CreateCollectionCmd, "note" fourth like NoteCmd. Keep the two lists in step when a command is
// added or moved.
template <>
struct Union<core::Cmd> {
  static constexpr std::string_view name = "Cmd";
  static constexpr std::string_view tag = "op";
  static constexpr std::array<std::string_view, 4> tags = {"createCollection", "updateProperty",
                                                           "createGlobalCollection", "note"};
};
}  // namespace tw::json

namespace tw::core {
namespace {

using test_support::buffered_error;
using test_support::refused_both_ways;
using test_support::rewrite;
using test_support::rewrite_both_ways;
using test_support::text_error;

// Gives exactly the requested number of levels: 2 yields "[[]]".
std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Reads a document the way a command hands it over: through the document's own buffered reader.
template <class T, class Read>
json::JsonResult<T> through_buffered(std::string_view text, Read read) {
  // The In passed to the reader points at this local tree, so reading must finish before the
  // function returns. Text that does not parse returns its error here, without the reader being
  // called.
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(tree.error());
  return read(json::In{&*tree, tree->root(), json::Source::Buffered});
}

// These errors concern the text and not the record, so three different documents must give the
// same message and position. The unfinished object holds "version", which Reason does not list,
// yet the result is the same there too.
TEST(SettingsRules, WhiteSpaceTrailingCharactersAndEarlyEnd) {
  EXPECT_TRUE(collection_settings_from_text(" \t\n{}\r\n "));
  // Columns count from 1 and point at the last character looked at: in "{} x" the x is column 4.
  // Empty input has read nothing and reports column 0.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}{}", "trailing characters at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"version\":1", "EOF while parsing an object at line 1 column 12"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(collection_settings_from_text(text).error().text(), want) << text;
    EXPECT_EQ(banner_from_text(text).error().text(), want) << text;
    EXPECT_EQ(reason_from_text(text).error().text(), want) << text;
  }
}

// A wrong value is reported with the name of the innermost record expected at that place, not of
// the whole document: a null inside "views" names View, and an array inside "filters" names
// Filter.
TEST(SettingsRules, ValuesThatAreNoObjectsNameTheRecord) {
  struct Case {
    std::string_view text;
    std::string_view found_in_text;  // a null is a "unit value" in buffered content
    std::string_view record;
  };
  // The enclosing records are given their required keys, such as the view's "id", "kind" and
  // "name", so the misplaced value is the only thing to refuse.
  const Case cases[] = {
      {"[]", "sequence", "CollectionSettings"},
      {R"("x")", "string \"x\"", "CollectionSettings"},
      {"null", "null", "CollectionSettings"},
      {R"({"views":[null]})", "null", "View"},
      {R"({"views":[{"id":"v","kind":"list","name":"n","filters":[[]]}]})", "sequence", "Filter"},
      {R"({"views":[{"id":"v","kind":"list","name":"n","sorts":["x"]}]})", "string \"x\"", "Sort"},
      {R"({"views":[{"id":"v","kind":"list","name":"n","columns":[null]}]})", "null", "ViewColumn"},
      {R"({"presets":["x"]})", "string \"x\"", "Preset"},
      {R"({"presets":[{"id":"p","name":"n","children":[[]]}]})", "sequence", "PresetChild"},
      {R"({"titleLayout":true})", "boolean `true`", "TitleLayout"},
      {R"({"show":5})", "integer `5`", "ShowDefaults"},
  };
  for (const auto& c : cases) {
    const std::string want = "invalid type: " + std::string(c.found_in_text) + ", expected struct " + std::string(c.record);
    EXPECT_EQ(collection_settings_from_text(c.text).error().message, want) << c.text;
    std::string buffered = want;
    // Only the name of the found value differs: "invalid type: null, expected struct View" becomes
    // "invalid type: unit value, expected struct View". The other kinds are named alike in both
    // ways of reading.
    if (c.found_in_text == "null") buffered.replace(buffered.find("null"), 4, "unit value");
    EXPECT_EQ(buffered_error<CollectionSettings>(c.text), buffered) << c.text;
  }
  EXPECT_EQ(banner_from_text("null").error().text(), "invalid type: null, expected struct Banner at line 1 column 4");
  EXPECT_EQ(property_config_from_text("7").error().message, "invalid type: integer `7`, expected struct PropertyConfig");
  EXPECT_EQ(global_collection_settings_from_text("[]").error().message,
            "invalid type: sequence, expected struct GlobalCollectionSettings");
  EXPECT_EQ(reason_from_text("true").error().message, "invalid type: boolean `true`, expected struct Reason");
}

TEST(SettingsRules, RepeatedAndUnlistedKeys) {
  // A listed key stands once, even when both values are equal or the first is null.
  EXPECT_EQ(refused_both_ways<CollectionSettings>(R"({"version":1,"version":1})"), "duplicate field `version`");
  EXPECT_EQ(refused_both_ways<CollectionSettings>(R"({"color":null,"color":"red"})"), "duplicate field `color`");
  // Column 22 is the closing quote of the second "version", so the repeat is reported at the key,
  // before its value is read.
  EXPECT_EQ(collection_settings_from_text(R"({"version":1,"version":1})").error().text(),
            "duplicate field `version` at line 1 column 22");
  EXPECT_EQ(refused_both_ways<PropertyConfig>(R"({"noAi":true,"noAi":true})"), "duplicate field `noAi`");
  EXPECT_EQ(refused_both_ways<GlobalCollectionSettings>(R"({"members":{"mode":"all"},"version":1,"version":1})"),
            "duplicate field `version`");

  // Keys are matched exactly; an unlisted key is kept, the last of repeated ones winning, and
  // written back after the listed keys in byte order.
  auto s = collection_settings_from_text(R"({"Version":2})");
  ASSERT_TRUE(s);
  // The capitalised key leaves the listed one missing, so version has its default of 1 and both
  // keys are written.
  EXPECT_EQ(s->version, 1u);
  EXPECT_EQ(collection_settings_to_json(*s), R"({"version":1,"Version":2})");

  auto z = collection_settings_from_text(R"({"zeta":1,"alpha":{"b":1,"a":2},"zeta":3})");
  ASSERT_TRUE(z);
  // Three members are read but two are kept: the second "zeta" replaces the value 1 with 3. The
  // kept members are already sorted, so "alpha" comes first, and the keys inside its object are
  // sorted as well.
  ASSERT_EQ(z->unknown.members.size(), 2u);
  EXPECT_EQ(z->unknown.members[0].first, "alpha");
  EXPECT_EQ(z->unknown.members[1], (std::pair<std::string, json::Value>("zeta", 3)));
  EXPECT_EQ(collection_settings_to_json(*z), R"({"version":1,"alpha":{"a":2,"b":1},"zeta":3})");

  // Byte order of the kept keys: upper case before lower case, a prefix before its extensions,
  // bytes above 0x7f last.
  EXPECT_EQ(rewrite_both_ways<Banner>("{\"\xc3\xa9\":1,\"ab\":2,\"a\":3,\"B\":4,\"views \":5}"),
            "{\"version\":1,\"B\":4,\"a\":3,\"ab\":2,\"views \":5,\"\xc3\xa9\":1}");
  // A key spelled with escapes is the same key.
  EXPECT_EQ(refused_both_ways<Banner>(R"({"\u0073cale":1,"scale":2})"), "duplicate field `scale`");

  // An unlisted null is kept; a free JSON key given null is absent.
  EXPECT_EQ(rewrite_both_ways<CollectionSettings>(R"({"x":null,"cardLayout":null})"), R"({"version":1,"x":null})");
}

// The version has to be written as an integer that fits a uint32_t. A value of 1.0 or 1e0 is
// refused for its form although it equals 1, and null is refused because the member is not
// optional. Unfamiliar numbers such as 7 are accepted and written back, so reading does not check
// whether a version is supported.
TEST(SettingsRules, Version) {
  struct Case {
    std::string_view value;
    std::string_view error;  // empty: reads and is written back as given
  };
  const Case cases[] = {
      {"0", ""},
      {"4294967295", ""},
      {"7", ""},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"1e0", "invalid type: floating point `1.0`, expected u32"},
      {R"("1")", "invalid type: string \"1\", expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& c : cases) {
    const std::string doc = "{\"version\":" + std::string(c.value) + "}";
    // The global document needs its required "members" to be readable. "version" stands first
    // because that is its written position, which lets the same string serve as input and expected
    // output.
    const std::string global = "{\"version\":" + std::string(c.value) + ",\"members\":{\"mode\":\"all\"}}";
    if (c.error.empty()) {
      EXPECT_EQ(rewrite<CollectionSettings>(doc), doc);
      EXPECT_EQ(rewrite<Banner>(doc), doc);
      EXPECT_EQ(rewrite<PropertyConfig>(doc), doc);
      EXPECT_EQ(rewrite<GlobalCollectionSettings>(global), global);
    } else {
      EXPECT_EQ(collection_settings_from_text(doc).error().message, c.error) << doc;
      EXPECT_EQ(banner_from_text(doc).error().message, c.error) << doc;
      EXPECT_EQ(property_config_from_text(doc).error().message, c.error) << doc;
      EXPECT_EQ(global_collection_settings_from_text(global).error().message, c.error) << global;
    }
  }
}

TEST(SettingsRules, FloatsAndFreeJsonValues) {
  // A floating key is written in the float form; a number inside a free JSON value keeps the
  // form it was read in.
  EXPECT_EQ(rewrite<Banner>(R"({"scale":3,"pageBackground":{"n":3,"f":3.50,"e":1e2,"big":18446744073709551616}})"),
            R"({"version":1,"scale":3.0,"pageBackground":{"big":1.8446744073709552e+19,"e":100.0,"f":3.5,"n":3}})");
  // All three inputs are integers, but "hideEndsMeters" and "step" are floating members and gain a
  // decimal point, while "default" holds free JSON and stays -3. The 0 is written because the
  // value is set.
  EXPECT_EQ(rewrite<PropertyConfig>(R"({"hideEndsMeters":0,"step":-3,"default":-3})"),
            R"({"version":1,"default":-3,"hideEndsMeters":0.0,"step":-3.0})");
  // A large width is written with an exponent, 1e+16, and needs no added ".0". The 100 inside
  // "options" is free JSON and remains an integer.
  EXPECT_EQ(rewrite<View>(R"({"id":"v","kind":"table","name":"n","columns":[{"field":"f","width":1e16}],"options":{"w":100}})"),
            R"({"id":"v","kind":"table","name":"n","columns":[{"field":"f","width":1e+16}],"options":{"w":100}})");
}

// The limit applies to the depth of the whole text being read, so how deep a document's free
// values may go depends on what encloses them. In these cases 127 levels are accepted and 128 are
// refused.
TEST(SettingsRules, NestingLimitCountsTheWholeText) {
  // The document's own object is the first level.
  const std::string deepest = R"({"x":)" + nested_arrays(126) + "}";
  // The object and 127 arrays make 128 levels, one too many; the line before stops at 1 + 126 =
  // 127.
  const std::string too_deep = R"({"x":)" + nested_arrays(127) + "}";
  auto ok = collection_settings_from_text(deepest);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(collection_settings_to_json(*ok), R"({"version":1,"x":)" + nested_arrays(126) + "}");
  EXPECT_EQ(collection_settings_from_text(too_deep).error().message, "recursion limit exceeded");
  // The document and its "members" object use two levels, so the same 126 arrays that fit above
  // now reach 128.
  EXPECT_EQ(global_collection_settings_from_text(R"({"members":{"mode":"all","x":)" + nested_arrays(126) + "}}")
                .error()
                .message,
            "recursion limit exceeded");

  // Inside a command, the command's own levels count as well.
  const std::string in_command = R"({"op":"createCollection","id":"c","settings":{"x":)";
  // The command and the settings object take two levels, leaving 125 for the arrays. A document at
  // the limit on its own is therefore too deep to be sent in a command.
  EXPECT_TRUE(json::from_text<Cmd>(in_command + nested_arrays(125) + "}}"));
  EXPECT_EQ(json::from_text<Cmd>(in_command + nested_arrays(126) + "}}").error().message, "recursion limit exceeded");
}

// Names are matched exactly: a different case, or a space before or after, makes an unknown word.
// The expected texts list each enumeration in full, so adding or reordering a word means changing
// them here as well.
TEST(SettingsRules, EnumerationRefusalsListTheirWords) {
  struct Case {
    std::string_view text;  // a CollectionSettings or GlobalCollectionSettings document
    std::string_view words;
  };
  // An unfinished view to which each case adds its "kind" and the closing brackets.
  constexpr std::string_view view = R"({"views":[{"id":"v","name":"n",)";
  // The first member is an owning std::string because the texts are joined at run time; a
  // string_view would be left pointing at a destroyed temporary.
  const std::pair<std::string, std::string_view> settings_cases[] = {
      {std::string(view) + R"("kind":"Grid"}]})",
       "`Grid`, expected one of `table`, `board`, `mosaic`, `books`, `calendar`, `gallery`, `feed`, `list`"},
      {std::string(view) + R"("kind":"table","footer":{"a":"percent"}}]})",
       "`percent`, expected one of `countAll`, `countValues`, `countEmpty`, `countUnique`, `percentEmpty`, "
       "`percentNotEmpty`, `sum`, `average`, `median`, `min`, `max`, `range`, `earliest`, `latest`, `dateRange`, "
       "`checked`, `unchecked`, `percentChecked`, `percentUnchecked`"},
      {std::string(view) + R"("kind":"table","filters":[{"op":" eq"}]}]})",
       "` eq`, expected one of `eq`, `neq`, `contains`, `notContains`, `startsWith`, `endsWith`, `empty`, "
       "`notEmpty`, `gt`, `gte`, `lt`, `lte`, `before`, `after`, `between`, `anyOf`, `noneOf`, `allOf`, `and`, `or`"},
      {std::string(view) + R"("kind":"table","sorts":[{"field":"f","dir":"ASC"}]}]})", "`ASC`, expected `asc` or `desc`"},
  };
  for (const auto& [text, words] : settings_cases) {
    EXPECT_EQ(refused_both_ways<CollectionSettings>(text), "unknown variant " + std::string(words)) << text;
  }
  // An empty string is also an unknown word, not an unset value; only null or a missing key leaves
  // these optional members unset.
  const std::pair<std::string_view, std::string_view> config_cases[] = {
      {R"({"display":{"pageVisibility":""}})", "``, expected one of `alwaysShow`, `hideWhenEmpty`, `alwaysHide`"},
      {R"({"reversePageVisibility":"show"})", "`show`, expected one of `alwaysShow`, `hideWhenEmpty`, `alwaysHide`"},
      {R"({"format":"Url"})",
       "`Url`, expected one of `plain`, `url`, `email`, `phone`, `color`, `rating`, `percent`, `currency`, "
       "`duration`, `progress`, `map`, `line`, `timeline`"},
      {R"({"time":"optional "})", "`optional `, expected one of `none`, `optional`, `required`"},
      {R"({"recordFrom":"heartrate"})", "`heartrate`, expected one of `location`, `heartRate`, `steps`, `altitude`"},
      {R"({"output":"boolean"})", "`boolean`, expected one of `number`, `text`, `duration`, `date`, `checkbox`"},
  };
  for (const auto& [text, words] : config_cases) {
    EXPECT_EQ(refused_both_ways<PropertyConfig>(text), "unknown variant " + std::string(words)) << text;
  }
  const std::pair<std::string_view, std::string_view> global_cases[] = {
      {R"({"members":{"mode":"All"}})", "`All`, expected one of `include`, `exclude`, `all`"},
      {R"({"members":{"mode":"all"},"fields":[{"id":"f","name":"n","kind":"Text"}]})",
       "`Text`, expected one of `text`, `document`, `grid`, `number`, `checkbox`, `date`, `tags`, `relation`, "
       "`media`, `json`, `stopwatch`, `scaler`, `formula`, `children`"},
  };
  // All of these refusals concern words inside nested records, and the message names only the word
  // and its choices, not the key or record it was found in.
  for (const auto& [text, words] : global_cases) {
    EXPECT_EQ(refused_both_ways<GlobalCollectionSettings>(text), "unknown variant " + std::string(words)) << text;
  }
}

TEST(SettingsRules, EnumerationObjectForms) {
  const std::string_view sort = R"({"views":[{"id":"v","kind":"table","name":"n","sorts":[{"field":"f","dir":)";
  // Puts a direction, given as raw JSON, into the otherwise complete sort and closes the sort, the
  // view and the document.
  auto doc = [&](std::string_view dir) { return std::string(sort) + std::string(dir) + "}]}]}"; };

  // The one-member object with null reads as the name, both ways.
  EXPECT_EQ(rewrite_both_ways<CollectionSettings>(doc(R"({"desc":null})")),
            R"({"version":1,"views":[{"id":"v","kind":"table","name":"n","sorts":[{"field":"f","dir":"desc"}]}]})");

  // An empty object in place of the null reads only from buffered content.
  auto from_buffered = test_support::read_buffered<CollectionSettings>(doc(R"({"desc":{}})"));
  // The buffered reader accepts {} as the content of the chosen name, while the text reader below
  // insists on null and refuses the same document.
  ASSERT_TRUE(from_buffered) << from_buffered.error().text();
  EXPECT_EQ(from_buffered->views[0].sorts[0].dir, SortDir::Desc);
  EXPECT_EQ(collection_settings_from_text(doc(R"({"desc":{}})")).error().message, "invalid type: map, expected unit");

  struct Case {
    std::string_view dir;
    std::string_view from_text;
    std::string_view from_buffered;
  };
  // The two columns hold the message from text and from buffered content. They agree once a single
  // name has been found, as with {"desc":1} or an unknown "Desc". Where the shape itself is wrong,
  // text says only "expected value", while the buffered reader names what it found.
  const Case cases[] = {
      {R"({"desc":1})", "invalid type: integer `1`, expected unit", "invalid type: integer `1`, expected unit"},
      {R"({"desc":null,"asc":null})", "expected value", "invalid value: map, expected map with a single key"},
      {R"({})", "expected value", "invalid value: map, expected map with a single key"},
      {R"({"Desc":null})", "unknown variant `Desc`, expected `asc` or `desc`",
       "unknown variant `Desc`, expected `asc` or `desc`"},
      {"1", "expected value", "invalid type: integer `1`, expected string or map"},
      {"true", "expected value", "invalid type: boolean `true`, expected string or map"},
      {R"(["desc"])", "expected value", "invalid type: sequence, expected string or map"},
      {"null", "expected value", "invalid type: unit value, expected string or map"},
  };
  for (const auto& c : cases) {
    const std::string text = doc(c.dir);
    EXPECT_EQ(collection_settings_from_text(text).error().message, c.from_text) << c.dir;
    EXPECT_EQ(buffered_error<CollectionSettings>(text), c.from_buffered) << c.dir;
  }
}

TEST(SettingsRules, EmptyObjectEnumerationQuirkInsideACommand) {
  // A command read from text hands its payload over as buffered content, so the settings it
  // carries accept the empty-object form that the column text refuses.
  const std::string settings = R"({"views":[{"id":"v","kind":{"board":{}},"name":"n","filters":[{"op":{"eq":{}}}]}]})";
  // The tag comes last here, so the settings are met before it is known which command they belong
  // to.
  auto cmd = json::from_text<Cmd>(R"({"id":"c","settings":)" + settings + R"(,"op":"createCollection"})");
  ASSERT_TRUE(cmd) << cmd.error().text();
  const auto& view = std::get<CreateCollectionCmd>(*cmd).settings->views.at(0);
  EXPECT_EQ(view.kind, ViewKind::Board);
  EXPECT_EQ(view.filters.at(0).op, FilterOp::Eq);
  // Column 36 is the colon after "board", just before the inner object that the text reader
  // refuses.
  EXPECT_EQ(collection_settings_from_text(settings).error().text(),
            "invalid type: map, expected unit at line 1 column 36");
}

TEST(SettingsRules, EveryDocumentReadsAlikeFromTextAndFromBufferedContent) {
  // The samples mix listed keys with unlisted ones at several depths, such as "Z" in a view, "k"
  // in the title layout and "New" at the top, so a reader that lost keys at one level only would
  // show up. They also include the {"board":null} form, which both ways accept.
  const std::string settings =
      R"({"views":[{"id":"v","kind":{"board":null},"name":"B","filters":[{"op":"or","rules":[{"field":"a",)"
      R"("op":"gt","value":5.0,"x":null}]}],"sorts":[{"field":"d","dir":"desc"}],"columns":[{"field":"t","width":3}],)"
      R"("footer":{"t":"sum"},"options":{"z":{"b":1,"a":[]}},"cards":{"c":1},"Z":1}],"cardLayout":[1],)"
      R"("presets":[{"id":"p","name":"P","children":[{"collectionId":"c","count":2}],"behavior":0}],)"
      R"("titleLayout":{"order":-1,"k":null},"show":{"tab":"t"},"tree":true,"color":"","New":{"a":1}})";
  const std::string banner = R"({"positionX":50,"pageBackground":{"presetKey":"p"},"version":3,"zoom":2})";
  const std::string config =
      R"({"display":{"span":2,"visibleByDefault":false,"options":{"showAs":"list"},"d":1},"format":"rating",)"
      R"("targets":["c"],"step":1,"noAi":true,"default":{"a":null},"colour":"red"})";
  const std::string global =
      R"({"members":{"mode":"include","ids":["b","a"],"m":1},"fields":[{"id":"f","name":"F","kind":"date"}],)"
      R"("views":[{"id":"v","kind":"list","name":"L"}],"limits":{"n":3},"builtinKey":"","x":[null]})";
  const std::string reason = R"({"chatId":"c","signature":{"at":5,"sig":"s"},"later":{"k":true}})";

  // Compares the records themselves as well as their written text, since two different records
  // could be written alike. A failed ASSERT leaves only this lambda, which must return void for
  // it, and the test goes on with the next document.
  auto same = [](const auto& text_read, const auto& buffered_read, const auto& write) {
    ASSERT_TRUE(text_read) << text_read.error().text();
    ASSERT_TRUE(buffered_read) << buffered_read.error().text();
    EXPECT_TRUE(*text_read == *buffered_read);
    EXPECT_EQ(write(*text_read), write(*buffered_read));
  };
  same(collection_settings_from_text(settings),
       through_buffered<CollectionSettings>(settings, collection_settings_from_buffered), collection_settings_to_json);
  same(banner_from_text(banner), through_buffered<Banner>(banner, banner_from_buffered), banner_to_json);
  same(property_config_from_text(config), through_buffered<PropertyConfig>(config, property_config_from_buffered),
       property_config_to_json);
  same(global_collection_settings_from_text(global),
       through_buffered<GlobalCollectionSettings>(global, global_collection_settings_from_buffered),
       global_collection_settings_to_json);
  same(reason_from_text(reason), through_buffered<Reason>(reason, reason_from_buffered), reason_to_json);

  // Carried by a command read from text, each document is the one its column text gives.
  auto create = json::from_text<Cmd>(R"({"id":"c","banner":)" + banner + R"(,"settings":)" + settings +
                                     R"(,"op":"createCollection"})");
  ASSERT_TRUE(create) << create.error().text();
  // The left side is an optional and the right side a plain document, so the comparison also fails
  // when the command left the settings unset.
  EXPECT_EQ(std::get<CreateCollectionCmd>(*create).settings, *collection_settings_from_text(settings));
  EXPECT_EQ(std::get<CreateCollectionCmd>(*create).banner, *banner_from_text(banner));
  // This command gives its tag first, while the one above gives it last; both orders must lead to
  // the same payload.
  auto update = json::from_text<Cmd>(R"({"op":"updateProperty","id":"p","config":)" + config + "}");
  ASSERT_TRUE(update) << update.error().text();
  EXPECT_EQ(std::get<UpdatePropertyCmd>(*update).config, *property_config_from_text(config));
  auto global_cmd = json::from_text<Cmd>(R"({"op":"createGlobalCollection","id":"g","settings":)" + global + "}");
  ASSERT_TRUE(global_cmd) << global_cmd.error().text();
  EXPECT_EQ(std::get<CreateGlobalCmd>(*global_cmd).settings, *global_collection_settings_from_text(global));
  auto note = json::from_text<Cmd>(R"({"reason":)" + reason + R"(,"op":"note"})");
  ASSERT_TRUE(note) << note.error().text();
  EXPECT_EQ(std::get<NoteCmd>(*note).reason, *reason_from_text(reason));

  // A null document there is no document; a document that fails fails the command, the error
  // placed after the command.
  auto none = json::from_text<Cmd>(R"({"op":"createCollection","id":"c","settings":null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(std::get<CreateCollectionCmd>(*none).settings.has_value());
  // Column 59 is the closing brace of the command, not the place of the null at columns 54 to 57.
  // The payload is read from buffered content, which is also why the null is called "unit value".
  EXPECT_EQ(json::from_text<Cmd>(R"({"op":"createCollection","id":"c","settings":{"tree":null}})").error().text(),
            "invalid type: unit value, expected a boolean at line 1 column 59");
}

// The same record has two orders: the written text follows the declared fields and puts unlisted
// keys last, while the value form sorts all keys together by byte. "Extra" is therefore last in
// one and first in the other, ahead of the lower-case names.
TEST(SettingsRules, ValueFormFollowsKeyOrder) {
  auto c = property_config_from_text(R"({"noAi":true,"display":{"width":2},"description":"d","Extra":1})");
  ASSERT_TRUE(c);
  EXPECT_EQ(property_config_to_json(*c), R"({"version":1,"description":"d","display":{"width":2.0},"noAi":true,"Extra":1})");
  const json::Value v = property_config_to_value(*c);
  EXPECT_EQ(json::to_text(v), R"({"Extra":1,"description":"d","display":{"width":2.0},"noAi":true,"version":1})");
  // The input width was the integer 2, but the value form takes its kind from the floating member,
  // so it stays a Float there too.
  EXPECT_EQ(v.find("display")->find("width")->kind(), json::Value::Kind::Float);
  auto g = global_collection_settings_from_text(R"({"members":{"mode":"all"},"builtinKey":"b"})");
  EXPECT_EQ(json::to_text(global_collection_settings_to_value(*g)),
            R"({"builtinKey":"b","members":{"mode":"all"},"version":1})");
  // A default-constructed document already carries version 1, and that is its only output. An
  // empty Reason has no version and gives an empty object.
  EXPECT_EQ(json::to_text(collection_settings_to_value(CollectionSettings{})), R"({"version":1})");
  EXPECT_EQ(json::to_text(reason_to_value(Reason{})), "{}");
}

}  // namespace
}  // namespace tw::core
