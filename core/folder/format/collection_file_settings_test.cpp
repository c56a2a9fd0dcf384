// The settings and property configurations of a `_collection.json` as a restore reads them from
// the file's text: each case is one document inside a whole file on one line. A case either reads
// (and is written back compact, which shows every default, every kept unknown key in byte order
// and every number's kind), or fails with the message given, placed where the `|` stands: right
// after the byte at which the reader reports it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder/format/collection_file.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"

namespace tw::folder {
namespace {

// The first `|` is cut out before the text is read, so a document that needs a real one must carry
// its mark ahead of it.
struct DocumentCase {
  std::string document;  // with one `|` when it fails
  // A leading `!` can't be confused with a success, which is written back as an object or as a
  // bare access name.
  std::string want;      // the compact writing of what reads, or "!" and the message
};

// Where the case stands in the file: the settings, a property's config, the collection's AI access.
enum class DocumentPlace { Settings, Config, Ai };

// Returns the file's text up to where the case's document begins, with its objects still open;
// `expect_documents` closes them. The expected columns are computed from its length, so a changed
// head needs no change in the cases.
std::string document_file_head(DocumentPlace place) {
  switch (place) {
    case DocumentPlace::Settings: return R"({"id":"c1","name":"X","settings":)";
    // `kind` has to be here, since a property without it fails with a missing-field error of its
    // own. It stays `number` even for cases with keys such as `targets`, which the reader does not
    // hold against it.
    case DocumentPlace::Config: return R"({"id":"c1","name":"X","properties":[{"id":"p","name":"P","kind":"number","config":)";
    case DocumentPlace::Ai: return R"({"id":"c1","name":"X","ai":)";
  }
  // Each enumerator returns above; a place added without its own case would get an empty head and
  // so an unreadable file.
  return {};
}

// Reads each case inside a complete file, then checks either the error or the written-back form.
// It must return void because the ASSERT macros leave by a plain `return`: a failed ASSERT drops
// the remaining cases of the table, while a failed EXPECT lets the loop go on.
void expect_documents(DocumentPlace place, const std::vector<DocumentCase>& cases) {
  const std::string head = document_file_head(place);
  // Must mirror the heads: a config has the property, the array and the file to close, the other
  // places only the file.
  const std::string tail = place == DocumentPlace::Config ? "}]}" : "}";
  for (const DocumentCase& c : cases) {
    std::string document = c.document;
    // The index equals the number of bytes before the mark, which is also the 1-based column of
    // the byte just ahead of it. In `{"version":-1|}` that is 13, the column of the `1`.
    const size_t mark = document.find('|');
    if (mark != std::string::npos) document.erase(mark, 1);
    const auto file = read_collection_file(head + document + tail);
    if (c.want.starts_with('!')) {
      // Without a mark there is no column to expect, and `npos` added to the head's length would
      // wrap around.
      ASSERT_NE(mark, std::string::npos) << c.document;
      ASSERT_FALSE(file.has_value()) << c.document;
      EXPECT_EQ(file.error().text(),
                c.want.substr(1) + " at line 1 column " + std::to_string(head.size() + mark))
          << c.document;
      continue;
    }
    ASSERT_TRUE(file.has_value()) << c.document << ": " << file.error().text();
    if (place == DocumentPlace::Ai) {
      ASSERT_TRUE(file->ai.has_value()) << c.document;
      EXPECT_EQ(core::wire_name(*file->ai), c.want) << c.document;
    } else if (place == DocumentPlace::Settings) {
      ASSERT_TRUE(file->settings.has_value()) << c.document;
      // Comparing the text rather than the struct pins what equal values could hide: the order of
      // keys, `3` against `3.0`, and which empty or default fields are left out.
      EXPECT_EQ(core::collection_settings_to_json(*file->settings), c.want) << c.document;
    } else {
      ASSERT_EQ(file->properties.size(), 1u);
      ASSERT_TRUE(file->properties[0].config.has_value()) << c.document;
      EXPECT_EQ(core::property_config_to_json(*file->properties[0].config), c.want) << c.document;
    }
  }
}

// These lists go into exact string comparisons, so their order counts as much as the names. A name
// added to the reader's list has to be added at the same position here.
const std::string kViewKinds = "`table`, `board`, `mosaic`, `books`, `calendar`, `gallery`, `feed`, `list`";
// `and` and `or` belong to the same list although the cases use them for groups, where the filter
// carries `rules` and no `field`.
const std::string kFilterOps =
    "`eq`, `neq`, `contains`, `notContains`, `startsWith`, `endsWith`, `empty`, `notEmpty`, `gt`, `gte`, `lt`, "
    "`lte`, `before`, `after`, `between`, `anyOf`, `noneOf`, `allOf`, `and`, `or`";
const std::string kViewCalcs =
    "`countAll`, `countValues`, `countEmpty`, `countUnique`, `percentEmpty`, `percentNotEmpty`, `sum`, `average`, "
    "`median`, `min`, `max`, `range`, `earliest`, `latest`, `dateRange`, `checked`, `unchecked`, `percentChecked`, "
    "`percentUnchecked`";
const std::string kFormats =
    "`plain`, `url`, `email`, `phone`, `color`, `rating`, `percent`, `currency`, `duration`, `progress`, `map`, "
    "`line`, `timeline`";

// Null is not treated alike: `cardLayout`, `titleLayout` and `color` take it as absent, whereas
// `version`, `views` and `tree` refuse it. A missing `version` becomes 1, but a given one is kept,
// 0 included. An empty `views` list is not written back, while an empty `titleLayout` or `show`
// object is.
TEST(CollectionFileSettingsText, CollectionSettingsReadWithTheirDefaultsKindsAndUnknownKeys) {
  // A known key that comes twice fails right after its second name, even when the first value was
  // null or the first name was spelled with an escape. For unknown keys the last value wins, so
  // `zeta` ends as 3. Case matters: `Version` is unknown and leaves `version` at 1.
  expect_documents(DocumentPlace::Settings, {
      {"{}", R"({"version":1})"},
      {R"({"version":7})", R"({"version":7})"},
      {R"({"version":0,"tree":true})", R"({"version":0,"tree":true})"},
      {R"({"version":-1|})", "!invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296|})", "!invalid value: integer `4294967296`, expected u32"},
      {R"({"version":1.0|})", "!invalid type: floating point `1.0`, expected u32"},
      {R"({"version":null|})", "!invalid type: null, expected u32"},
      {R"({"version":"1"|})", "!invalid type: string \"1\", expected u32"},
      {R"({"views":null|})", "!invalid type: null, expected a sequence"},
      {R"({"views":[]})", R"({"version":1})"},
      {R"({"tree":null|})", "!invalid type: null, expected a boolean"},
      {R"({"tree":1|})", "!invalid type: integer `1`, expected a boolean"},
      {R"({"cardLayout":null,"color":null})", R"({"version":1})"},
      {R"({"cardLayout":{"b":[[1]],"a":2}})", R"({"version":1,"cardLayout":{"a":2,"b":[[1]]}})"},
      {R"({"titleLayout":{}})", R"({"version":1,"titleLayout":{}})"},
      {R"({"titleLayout":null})", R"({"version":1})"},
      {R"({"titleLayout":|[]})", "!invalid type: sequence, expected struct TitleLayout"},
      {R"({"titleLayout":{"order":-3,"span":2,"width":5}})", R"({"version":1,"titleLayout":{"span":2,"order":-3,"width":5}})"},
      {R"({"titleLayout":{"order":2147483648|}})", "!invalid value: integer `2147483648`, expected i32"},
      {R"({"show":{}})", R"({"version":1,"show":{}})"},
      {R"({"show":"tab"|})", "!invalid type: string \"tab\", expected struct ShowDefaults"},
      {R"({"show":{"tab":"a","tab"|:"b"}})", "!duplicate field `tab`"},
      {R"({"views":[],"views"|:[]})", "!duplicate field `views`"},
      {R"({"color":null,"color"|:"red"})", "!duplicate field `color`"},
      {R"({"\u0076ersion":2,"version"|:3})", "!duplicate field `version`"},
      {R"({"Version":2,"card_layout":1})", R"({"version":1,"Version":2,"card_layout":1})"},
      {R"({"zeta":1,"alpha":2,"zeta":3,"":null})", R"({"version":1,"":null,"alpha":2,"zeta":3})"},
      {"|[]", "!invalid type: sequence, expected struct CollectionSettings"},
      {"\"s\"|", "!invalid type: string \"s\", expected struct CollectionSettings"},
      {"true|", "!invalid type: boolean `true`, expected struct CollectionSettings"},
      {"12|", "!invalid type: integer `12`, expected struct CollectionSettings"},
      {R"({"aiInstructions":|[1]})", "!invalid type: sequence, expected a string"},
      {R"({"oneEntryCalled":nx|})", "!expected ident"},
  });
}

// Required fields are checked when an object closes, in a fixed order: a view with only `id` is
// reported as missing `kind`, and an empty sort as missing `field`. Keys inside `footer` and
// `options` are data rather than fields, so a repeated one is no error and the last wins: `b` goes
// from `sum` to `max`.
TEST(CollectionFileSettingsText, ViewsColumnsFiltersAndSortsReadAsTheSettingsDocumentsSay) {
  // The view stays open after a comma, so a case must append at least one member and then close
  // view, array and settings with `}]}`.
  const std::string v = R"({"views":[{"id":"v","kind":"table","name":"V",)";
  // An enumeration reads as a name or as an object holding that name with null. A second member is
  // refused at its comma, and other starts, such as `1` or the `n` of null, at their first byte.
  // Elsewhere a wrong scalar is placed at its last byte, but a wrong array just before its `[`.
  expect_documents(DocumentPlace::Settings, {
      {R"({"views":[{}|]})", "!missing field `id`"},
      {R"({"views":[{"id":"v","name":"V"}|]})", "!missing field `kind`"},
      {R"({"views":[{"id":"v"}|]})", "!missing field `kind`"},
      {R"({"views":[{"id":"v","id"|:"v"}]})", "!duplicate field `id`"},
      {R"({"views":[{"ID":"v","kind":"table","name":"V"}|]})", "!missing field `id`"},
      {R"({"views":[{"id":"v","kind":n|ull,"name":"V"}]})", "!expected value"},
      {R"({"views":[{"id":"v","kind":1|,"name":"V"}]})", "!expected value"},
      {R"({"views":[{"id":"v","kind":"book"|,"name":"V"}]})", "!unknown variant `book`, expected one of " + kViewKinds},
      {R"({"views":[{"id":"v","kind":{"books":null},"name":"V","icon":null,"groupBy":null,"dateField":null,"cards":null}]})",
       R"({"version":1,"views":[{"id":"v","kind":"books","name":"V"}]})"},
      {R"({"views":[null|]})", "!invalid type: null, expected struct View"},
      {R"({"views":["v"|]})", "!invalid type: string \"v\", expected struct View"},
      {v + R"("filters":null|}]})", "!invalid type: null, expected a sequence"},
      {v + R"("options":null|}]})", "!invalid type: null, expected a map"},
      {v + R"("columns":[{"field":"f","hidden":null|}]}]})", "!invalid type: null, expected a boolean"},
      {v + R"("columns":[{"hidden":true}|]}]})", "!missing field `field`"},
      {v + R"("columns":[{"field":"f","width":120},{"field":"g","width":null,"hidden":false}]}]})",
       R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","columns":[{"field":"f","width":120.0},{"field":"g"}]}]})"},
      {v + R"("filters":[{"field":"f"}|]}]})", "!missing field `op`"},
      {v + R"("filters":[{"op":""|}]}]})", "!unknown variant ``, expected one of " + kFilterOps},
      {v + R"("filters":[{"op":"or","value":null,"rules":[{"op":"and","rules":[{"op":"eq","field":"f","value":1}]}]}]}]})",
       R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","filters":[{"op":"or","rules":[{"op":"and","rules":[{"field":"f","op":"eq","value":1}]}]}]}]})"},
      {v + R"("footer":{"a":"CountAll"|}}]})", "!unknown variant `CountAll`, expected one of " + kViewCalcs},
      {v + R"("footer":{"b":"sum","a":"countAll","b":"max"},"options":{"z":1,"z":2}}]})",
       R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","options":{"z":2},"footer":{"a":"countAll","b":"max"}}]})"},
      {v + R"("zz":1,"aa":{"x":[]},"zz":null}]})",
       R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","aa":{"x":[]},"zz":null}]})"},
      // Sorts.
      {v + R"("sorts":[{"field":"f","dir":"desc","extra":null}]}]})",
       R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","sorts":[{"field":"f","dir":"desc","extra":null}]}]})"},
      {v + R"("sorts":[{"dir":"desc","field":"f"}]}]})",
       R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","sorts":[{"field":"f","dir":"desc"}]}]})"},
      {v + R"("sorts":[{ "dir" : { "asc" : null } , "field":"f"}]}]})",
       R"({"version":1,"views":[{"id":"v","kind":"table","name":"V","sorts":[{"field":"f","dir":"asc"}]}]})"},
      {v + R"("sorts":[{"field":"f"}|]}]})", "!missing field `dir`"},
      {v + R"("sorts":[{}|]}]})", "!missing field `field`"},
      {v + R"("sorts":[{"field":"f","dir":"ASC"|}]}]})", "!unknown variant `ASC`, expected `asc` or `desc`"},
      {v + R"("sorts":[{"field":"f","field"|:"g","dir":"asc"}]}]})", "!duplicate field `field`"},
      {v + R"("sorts":[{"field":null|,"dir":"asc"}]}]})", "!invalid type: null, expected a string"},
      {v + R"("sorts":["f"|]}]})", "!invalid type: string \"f\", expected struct Sort"},
      {v + R"("sorts":[{"field":"f","dir":{"desc":null,|"x":1}}]}]})", "!expected value"},
      {v + R"("sorts":[{"field":"f","dir":{ "desc" : null  ,|"x":1}}]}]})", "!expected value"},
      {v + R"("sorts":[{"field":"f","dir":{}|}]}]})", "!expected value"},
      {v + R"("sorts":[{"field":"f","dir":{"asc":1|}}]}]})", "!invalid type: integer `1`, expected unit"},
      {v + R"("sorts":[{"field":"f","dir":{"asc":|{}}}]}]})", "!invalid type: map, expected unit"},
      {v + R"("sorts":[{"field":"f","dir":1|}]}]})", "!expected value"},
      {v + R"("sorts":[{"field":"f","dir":n|ull}]}]})", "!expected value"},
  });
}

// The `count` cases sit at the edges of u32: 4294967295 reads, 4294967296 and -1 are bad values,
// and 2.0 is a bad type although it is whole. Null means absent for `icon`, `behavior`, `presetId`
// and `count`, but fails for `children`, `values` and `blocks`.
TEST(CollectionFileSettingsText, PresetsAndTheirChildrenRead) {
  expect_documents(DocumentPlace::Settings, {
      {R"({"presets":[{"id":"p","name":"N"}]})", R"({"version":1,"presets":[{"id":"p","name":"N"}]})"},
      {R"({"presets":[{}|]})", "!missing field `id`"},
      {R"({"presets":[{"id":"p"}|]})", "!missing field `name`"},
      {R"({"presets":[{"id":"p","name":"N","icon":null,"behavior":null,"children":[{"collectionId":"c","presetId":null,"count":null}]}]})",
       R"({"version":1,"presets":[{"id":"p","name":"N","children":[{"collectionId":"c"}]}]})"},
      {R"({"presets":[{"id":"p","name":"N","children":null|}]})", "!invalid type: null, expected a sequence"},
      {R"({"presets":[{"id":"p","name":"N","values":null|}]})", "!invalid type: null, expected a map"},
      {R"({"presets":[{"id":"p","name":"N","blocks":null|}]})", "!invalid type: null, expected a map"},
      {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":4294967295}]}]})",
       R"({"version":1,"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":4294967295}]}]})"},
      {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":4294967296|}]}]})",
       "!invalid value: integer `4294967296`, expected u32"},
      {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":-1|}]}]})",
       "!invalid value: integer `-1`, expected u32"},
      {R"({"presets":[{"id":"p","name":"N","children":[{"collectionId":"c","count":2.0|}]}]})",
       "!invalid type: floating point `2.0`, expected u32"},
      {R"({"presets":[{"id":"p","name":"N","children":[{}|]}]})", "!missing field `collectionId`"},
      {R"({"presets":[{"id":"p","name":"A","name"|:"B"}]})", "!duplicate field `name`"},
      {R"({"presets":[{"id":"p","name":"N","x":"t","y":null,"x":2}]})",
       R"({"version":1,"presets":[{"id":"p","name":"N","x":2,"y":null}]})"},
      // Of a bad "values" and a bad "children", the one first in the text is named.
      {R"({"presets":[{"id":"p","name":"N","values":1|,"children":1}]})", "!invalid type: integer `1`, expected a map"},
      {R"({"presets":[{"id":"p","name":"N","children":1|,"values":1}]})", "!invalid type: integer `1`, expected a sequence"},
      {R"({"presets":[|[]]})", "!invalid type: sequence, expected struct Preset"},
      {R"({"presets":[5|]})", "!invalid type: integer `5`, expected struct Preset"},
  });
}

// Null reads as absent for `icon`, `default`, `display` and `targetMs`, but fails for `version`,
// `required` and `targets`. Lists keep the order of the text (`b`, `a`), while the objects inside
// `render` come back sorted. `no_ai` in this spelling is kept as an unknown key.
TEST(CollectionFileSettingsText, PropertyConfigsReadWithEveryKeyOptional) {
  // `hideEndsMeters` and `step` are floating, so 3 is written `3.0` and -0 keeps its sign. For
  // `targetMs`, 9223372036854775808 is one past the largest i64 but still an integer, so the value
  // is at fault; 18446744073709551616 is one past the largest u64 and is read as floating point,
  // so the type is at fault.
  expect_documents(DocumentPlace::Config, {
      {"{}", R"({"version":1})"},
      {R"({"version":7})", R"({"version":7})"},
      {R"({"version":null|})", "!invalid type: null, expected u32"},
      {R"({"version":"1"|})", "!invalid type: string \"1\", expected u32"},
      {R"({"version":1.5|})", "!invalid type: floating point `1.5`, expected u32"},
      {R"({"version":-1|})", "!invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296|})", "!invalid value: integer `4294967296`, expected u32"},
      {R"({"required":null|})", "!invalid type: null, expected a boolean"},
      {R"({"required":1|})", "!invalid type: integer `1`, expected a boolean"},
      {R"({"required":false,"required"|:true})", "!duplicate field `required`"},
      {R"({"icon":null,"icon"|:"x"})", "!duplicate field `icon`"},
      {R"({"icon":nx|})", "!expected ident"},
      {R"({"default":null,"rating":5,"render":{"b":1,"a":{"d":2,"c":3}}})",
       R"({"version":1,"rating":5,"render":{"a":{"c":3,"d":2},"b":1}})"},
      {R"({"targets":null|})", "!invalid type: null, expected a sequence"},
      {R"({"targets":["a",1|]})", "!invalid type: integer `1`, expected a string"},
      {R"({"targets":["b","a"],"scales":[]})", R"({"version":1,"targets":["b","a"]})"},
      {R"({"display":null})", R"({"version":1})"},
      {R"({"display":|[]})", "!invalid type: sequence, expected struct PropertyDisplay"},
      {R"({"display":{"options":null|}})", "!invalid type: null, expected a map"},
      {R"({"display":{"pageVisibility":{"alwaysHide":null},"span":2,"zz":1}})",
       R"({"version":1,"display":{"span":2,"pageVisibility":"alwaysHide","zz":1}})"},
      {R"({"format":"Plain"|})", "!unknown variant `Plain`, expected one of " + kFormats},
      {R"({"format":"plain","time":{"optional":null}})", R"({"version":1,"format":"plain","time":"optional"})"},
      {R"({"hideEndsMeters":3,"step":-0})", R"({"version":1,"hideEndsMeters":3.0,"step":-0.0})"},
      {R"({"step":"1"|})", "!invalid type: string \"1\", expected f64"},
      {R"({"targetMs":-5})", R"({"version":1,"targetMs":-5})"},
      {R"({"targetMs":null})", R"({"version":1})"},
      {R"({"targetMs":9223372036854775808|})", "!invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"targetMs":18446744073709551616|})", "!invalid type: floating point `1.8446744073709552e19`, expected i64"},
      {R"({"Icon":"x","no_ai":true})", R"({"version":1,"Icon":"x","no_ai":true})"},
      {R"({"\u0069con":"x"})", R"({"version":1,"icon":"x"})"},
      {R"({"z":1,"a":2,"z":3,"x":null})", R"({"version":1,"a":2,"x":null,"z":3})"},
      {"|[]", "!invalid type: sequence, expected struct PropertyConfig"},
      {"\"s\"|", "!invalid type: string \"s\", expected struct PropertyConfig"},
      {"5|", "!invalid type: integer `5`, expected struct PropertyConfig"},
  });
}

// White space, line breaks included, may stand between the parts of the object form. The failing
// cases break that form at different points: no member, a key that is no string, no colon, a value
// other than null, a second member.
TEST(CollectionFileSettingsText, TheCollectionsAiAccessReadsFromItsNameOrAOneMemberObject) {
  expect_documents(DocumentPlace::Ai, {
      {R"("local")", "local"},
      {R"({ "local" : null })", "local"},
      {"\t{\n\"none\":null\r\n}", "none"},
      {R"({"local":null,|"any":null})", "!expected value"},
      {R"({"local":null })", "local"},
      {R"({}|)", "!expected value"},
      {R"({1|:null})", "!key must be a string"},
      {R"({"local"}|)", "!expected `:`"},
      {R"({"local":1|})", "!invalid type: integer `1`, expected unit"},
      {R"({"local":"x"|})", "!invalid type: string \"x\", expected unit"},
      {R"("Local"|)", "!unknown variant `Local`, expected one of `any`, `ask`, `local`, `none`"},
      // The one-member form names an unknown key where the object ends.
      {R"({"all":null}|)", "!unknown variant `all`, expected one of `any`, `ask`, `local`, `none`"},
      {R"(1|)", "!expected value"},
      {R"(t|rue)", "!expected value"},
      {R"([|])", "!expected value"},
  });
}

}  // namespace
}  // namespace tw::folder
