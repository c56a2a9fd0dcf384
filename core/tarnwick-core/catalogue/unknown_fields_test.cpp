/*
 * Checks the walks and the comparisons of kept keys, mostly on documents parsed from JSON text, so
 * that the parser's keeping of unknown keys is exercised too. Helpers parse the text, report a
 * failed parse as a test failure and carry on with an empty value. The earlier tests compare
 * rendered "path=value" lists to pin down paths and order; the later ones pair a stored document
 * with changed ones and check which kept keys are refused or listed.
 */
#include "core/tarnwick-core/catalogue/unknown_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/message_meta.h"
#include "core/tarnwick-core/settings/banner.h"
#include "core/tarnwick-core/settings/collection_settings.h"
#include "core/tarnwick-core/settings/global_collection_settings.h"
#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/settings/settings_json.h"

namespace tw::core {
namespace {

// "path=value" per kept key, in walk order.
std::vector<std::string> listed(const UnknownFields& fields) {
  std::vector<std::string> out;
  for (const UnknownField& f : fields) {
    std::string v;
    // Writing the value as JSON keeps types apart in the expected strings: the text f0 appears
    // with its quotes, while true and null appear without.
    json::write_value(v, f.value);
    out.push_back(f.path + "=" + v);
  }
  return out;
}

// EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value. The
// check before the walk keeps a failed parse from being dereferenced, so it yields an empty list
// beside the reported failure.
UnknownFields of_collection(std::string_view text) {
  auto settings = collection_settings_from_text(text);
  EXPECT_TRUE(settings.has_value()) << (settings ? "" : settings.error().text());
  UnknownFields out;
  if (settings) unknown_fields_collection_settings(*settings, "", out);
  return out;
}

// Known keys must not be listed at the top, in a view, in a nested rule or in the display part.
// The last three walks append to the same list, so one emptiness check covers them.
TEST(BuiltIn, DocumentWithoutKeptKeysGivesNothing) {
  EXPECT_TRUE(of_collection(R"({"version":1,"views":[{"id":"v1","kind":"table","name":"All",
      "filters":[{"field":"status","op":"and","rules":[{"op":"eq","value":1}]}]}],"color":"teal"})")
                  .empty());
  UnknownFields out;
  unknown_fields_banner(*banner_from_text(R"({"attachmentId":"a"})"), "", out);
  unknown_fields_property_config(*property_config_from_text(R"({"unit":"kg","display":{"span":2}})"), "", out);
  unknown_fields_message_meta(*message_meta_from_text(R"({"model":"m"})"), "", out);
  EXPECT_TRUE(out.empty());
}

// The text puts "zeta" before "extra", yet "extra" is expected first, because kept keys come in
// key order and not in text order. The first rule under the status filter has no kept key and
// gives no entry, but it still takes index 0, so its sibling is "rules[1:due:before]".
TEST(BuiltIn, CollectionSettingsWalkInOrderWithPaths) {
  const auto fields = of_collection(R"({
    "zeta": 1, "extra": {"b":[1,2]},
    "views": [
      {"id":"v1","kind":"table","name":"All","extra":true,
       "filters":[
         {"field":"status","op":"and","extra":"f0",
          "rules":[{"field":"x","op":"eq"},
                   {"field":"due","op":"before","extra":null,
                    "rules":[{"op":"empty","deep":2}]}]},
         {"op":"or","rules":[{"op":"gt","field":"n","more":3}]}],
       "sorts":[{"field":"due","dir":"asc","extra":4}],
       "columns":[{"field":"title","extra":5}]},
      {"id":"v2","kind":"board","name":"B","filters":[{"op":"notEmpty","k":6}]}],
    "presets": [{"id":"p1","name":"P","extra":7,
                 "children":[{"collectionId":"c2","extra":8},{"collectionId":"c3","presetId":"p9","extra":9}]}],
    "titleLayout": {"span":2,"extra":10},
    "show": {"tab":"t","extra":11}
  })");
  // The second filter of v1 has no kept key of its own, yet its rule is still reached through it.
  // Comparing the whole list also catches surplus entries and a wrong order.
  const std::vector<std::string> expected = {
      R"(extra={"b":[1,2]})",
      "zeta=1",
      "views[v1].extra=true",
      R"(views[v1].filters[0:status:and].extra="f0")",
      "views[v1].filters[0:status:and].rules[1:due:before].extra=null",
      "views[v1].filters[0:status:and].rules[1:due:before].rules[0::empty].deep=2",
      "views[v1].filters[1::or].rules[0:n:gt].more=3",
      "views[v1].sorts[due].extra=4",
      "views[v1].columns[title].extra=5",
      "views[v2].filters[0::notEmpty].k=6",
      "presets[p1].extra=7",
      "presets[p1].children[0:c2:].extra=8",
      "presets[p1].children[1:c3:p9].extra=9",
      "titleLayout.extra=10",
      "show.extra=11",
  };
  EXPECT_EQ(listed(fields), expected);
}

// "top" stands last in the text but is expected first, since a record's own keys come before those
// of its nested records.
TEST(BuiltIn, NestedWalksTakeThePrefix) {
  auto settings = global_collection_settings_from_text(R"({
    "members":{"mode":"include","ids":["c1"],"extra":1},
    "fields":[{"id":"f1","name":"F","extra":2}],
    "views":[{"id":"v1","kind":"list","name":"L","extra":3}],
    "top":0})");
  ASSERT_TRUE(settings.has_value()) << settings.error().text();
  UnknownFields out;
  unknown_fields_global_collection_settings(*settings, "", out);
  EXPECT_EQ(listed(out), (std::vector<std::string>{"top=0", "members.extra=1", "fields[f1].extra=2",
                                                    "views[v1].extra=3"}));

  auto config = property_config_from_text(R"({"extra":1,"display":{"span":1,"extra":2}})");
  ASSERT_TRUE(config.has_value());
  // The walks only append, so the list has to be emptied before it is used for the next document.
  out.clear();
  // A prefix that is not empty goes in front of both the record's own keys and the nested ones,
  // giving "config.extra" and "config.display.extra".
  unknown_fields_property_config(*config, "config", out);
  EXPECT_EQ(listed(out), (std::vector<std::string>{"config.extra=1", "config.display.extra=2"}));

  out.clear();
  // Two walks fill one list here: the banner's entry carries its prefix, the message meta's entry
  // does not, and they stand in call order.
  unknown_fields_banner(*banner_from_text(R"({"a":1})"), "banner", out);
  unknown_fields_message_meta(*message_meta_from_text(R"({"model":"m","z":[]})"), "", out);
  EXPECT_EQ(listed(out), (std::vector<std::string>{"banner.a=1", "z=[]"}));
}

TEST(BuiltIn, KeptKeysMayStayButNotChange) {
  // This gives two stored entries, "extra" with 1 and "views[v1].o" with an object.
  const UnknownFields stored = of_collection(R"({"extra":1,"views":[{"id":"v1","kind":"table","name":"A","o":{"a":1,"b":[1]}}]})");
  struct Case {
    const char* fresh;
    const char* refused_path;  // nullptr: passes
  };
  // In the second case the view's kind and name change and the members of "o" swap places, yet it
  // passes: the path depends on the view's id alone and objects compare as maps. Giving the view
  // the id v2 is refused although "o" is the same, because its path becomes "views[v2].o".
  const Case cases[] = {
      {R"({"extra":1})", nullptr},
      {R"({"extra":1,"views":[{"id":"v1","kind":"board","name":"B","o":{"b":[1],"a":1}}]})", nullptr},
      {"{}", nullptr},
      {R"({"extra":2})", "extra"},
      {R"({"extra":"1"})", "extra"},
      {R"({"extra":1.0})", "extra"},
      {R"({"extra":1,"added":true})", "added"},
      {R"({"views":[{"id":"v2","kind":"table","name":"A","o":{"a":1,"b":[1]}}]})", "views[v2].o"},
      {R"({"views":[{"id":"v1","kind":"table","name":"A","o":{"a":1,"b":[1,2]}}]})", "views[v1].o"},
  };
  for (const Case& c : cases) {
    // Adds the case's JSON to any failure message, which tells apart cases that share the same
    // assertions.
    SCOPED_TRACE(c.fresh);
    auto r = check_unknown_fields(kCollectionSettingsLabel, of_collection(c.fresh), stored);
    if (c.refused_path == nullptr) {
      // The streamed text is evaluated only when the expectation fails, so the error is not read
      // from a successful result.
      EXPECT_TRUE(r.has_value()) << r.error().text();
      continue;
    }
    // A fatal check is needed here, because the lines below read the error, which exists only
    // after a refusal.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, ErrorCode::Invalid);
    EXPECT_EQ(r.error().message, std::string("The collection settings does not fit: unknown field `") + c.refused_path + "`.");
    EXPECT_EQ(r.error().fix,
              "Send only the keys this app knows; a field a newer app stored may be kept, unchanged, but not added or changed.");
  }
}

TEST(BuiltIn, FirstNewKeyIsNamed) {
  // The lists are built by hand, without a parser. "a" has an equal stored entry and is passed
  // over, so "b" is the first one named.
  auto r = check_unknown_fields(kBannerLabel, {{"a", json::Value(1)}, {"b", json::Value(2)}}, {{"a", json::Value(1)}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "The banner does not fit: unknown field `b`.");
  // The same key and value under another path is another field.
  EXPECT_FALSE(check_unknown_fields(kBannerLabel, {{"x.a", json::Value(1)}}, {{"a", json::Value(1)}}).has_value());
}

// After a failed parse the caller gets a default View, so the failure is reported and the test can
// run on.
View view_of(std::string_view text) {
  auto view = json::from_text<View>(text);
  EXPECT_TRUE(view.has_value()) << (view ? "" : view.error().text());
  return view ? std::move(*view) : View{};
}

PropertyConfig config_of(std::string_view text) {
  auto config = property_config_from_text(text);
  EXPECT_TRUE(config.has_value()) << (config ? "" : config.error().text());
  return config ? std::move(*config) : PropertyConfig{};
}

// A change lists the kept keys it brings in or alters, never those it keeps as they were or
// drops; 1, 1.0 and "1" are three values.
TEST(BuiltIn, ConfigChangeListsKeptKeysItBringsIn) {
  // The stored side has three kept keys: "a", "o" and "display.d". "span" is a known key and is
  // not among them.
  const PropertyConfig stored = config_of(R"({"a":1,"o":{"x":[1,{"y":null}]},"display":{"span":1,"d":true}})");
  struct Case {
    const char* fresh;
    std::vector<std::string> listed;
  };
  // The fifth case alters "a" and "d" and adds "b" and "e", and all four are listed, those at the
  // top before those of the display part. Where only the inner "y" goes from null to 0, the path
  // is still "o": a kept value is compared whole and not walked into.
  const Case cases[] = {
      {R"({"unit":"km"})", {}},
      {R"({"a":1,"o":{"x":[1,{"y":null}]},"display":{"d":true}})", {}},
      {R"({"a":1.0})", {"a"}},
      {R"({"a":"1"})", {"a"}},
      {R"({"a":2,"b":0,"display":{"d":false,"e":1}})", {"a", "b", "display.d", "display.e"}},
      {R"({"o":{"x":[1,{"y":0}]}})", {"o"}},
      // The same key and value moved into the display part is a key at a new path.
      {R"({"display":{"a":1}})", {"display.a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fresh);
    EXPECT_EQ(new_unknown_config_keys(config_of(c.fresh), &stored), c.listed);
  }
  // With no stored document all kept keys are new, in key order although the text has "b" before
  // "a".
  EXPECT_EQ(new_unknown_config_keys(config_of(R"({"b":1,"a":1,"display":{"c":1}})"), nullptr),
            (std::vector<std::string>{"a", "b", "display.c"}));
}

TEST(BuiltIn, ViewChangeListsKeptKeysByTheirPaths) {
  // One kept key sits at each level a view's walk reaches: the view, a filter, a nested rule, a
  // sort and a column.
  const View stored = view_of(R"({"id":"v1","kind":"table","name":"A","top":1,
      "filters":[{"field":"s","op":"and","f":1,"rules":[{"field":"d","op":"before","r":1}]}],
      "sorts":[{"field":"due","dir":"asc","s":1}],"columns":[{"field":"title","c":1}]})");
  struct Case {
    const char* fresh;
    std::vector<std::string> listed;
  };
  // Turning the sort to "desc" keeps its path, which holds the field alone, and "width" is a known
  // column key, so the second case lists nothing. An extra filter in front moves the old one from
  // index 0 to 1, so its unchanged "f" is listed as "filters[1:s:and].f". In the last case "top"
  // has the stored value 1, but under the sort and not at the view's top.
  const Case cases[] = {
      {R"({"id":"v1","kind":"board","name":"B"})", {}},
      {R"({"id":"v1","kind":"table","name":"A","top":1,
          "filters":[{"field":"s","op":"and","f":1,"rules":[{"field":"d","op":"before","r":1}]}],
          "sorts":[{"field":"due","dir":"desc","s":1}],"columns":[{"field":"title","c":1,"width":3}]})",
       {}},
      {R"({"id":"v1","kind":"table","name":"A","top":1.0})", {"top"}},
      // A nested rule's kept key is checked as closely as a filter's own.
      {R"({"id":"v1","kind":"table","name":"A",
          "filters":[{"field":"s","op":"and","f":1,"rules":[{"field":"d","op":"before","r":"1"}]}]})",
       {"filters[0:s:and].rules[0:d:before].r"}},
      // Another place in the list, another field or another operator is another path.
      {R"({"id":"v1","kind":"table","name":"A",
          "filters":[{"op":"empty"},{"field":"s","op":"and","f":1}],"sorts":[{"field":"due","dir":"asc","s":2}]})",
       {"filters[1:s:and].f", "sorts[due].s"}},
      // Sorts and columns are named by their field, not by their place.
      {R"({"id":"v1","kind":"table","name":"A","sorts":[{"field":"x","dir":"asc"},{"field":"due","dir":"asc","s":1}],
          "columns":[{"field":"n"},{"field":"title","c":1},{"field":"more","c":1}]})",
       {"columns[more].c"}},
      {R"({"id":"v1","kind":"table","name":"A","sorts":[{"field":"due","dir":"asc","top":1}]})", {"sorts[due].top"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fresh);
    EXPECT_EQ(new_unknown_view_keys(view_of(c.fresh), &stored), c.listed);
  }
  // Passing the stored view as the fresh one shows its complete list in walk order, and so
  // confirms that the cases above had all five keys to compare with.
  EXPECT_EQ(new_unknown_view_keys(stored, nullptr),
            (std::vector<std::string>{"top", "filters[0:s:and].f", "filters[0:s:and].rules[0:d:before].r",
                                      "sorts[due].s", "columns[title].c"}));
}

}  // namespace
}  // namespace tw::core
