/*
 * Checks a collection's file in both directions: rows turned into a JSON value and then into text,
 * and text read back into `CollectionFile`. Most writing tests build rows by hand and pass them to
 * `collection_file_value`, which takes names and order as given. The render test starts from a
 * filled `FolderModel` instead, where sorting, leaving out deleted rows and looking up tag names
 * come into play. The reader tests cover a round trip, absent keys and the exact message and place
 * of each error.
 */
#include "core/folder/format/collection_file.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/folder/model/folder_model.h"

namespace tw::folder {
namespace {

// Sets few fields on purpose: the rest show the row's defaults in the expected text (`any`, `in`,
// not hidden). The unknown member `zeta` proves that settings keys the program doesn't know are
// still written.
core::CollectionRow books_collection() {
  core::CollectionRow c;
  c.id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b";
  c.name = "Books";
  c.settings.ai_instructions = "Be brief.";
  c.settings.unknown.members = {{"zeta", json::Value(1)}};
  return c;
}

// Leaves `collection_id` and `order_key` unset, which is enough for `collection_file_value`; rows
// meant for a model need both set afterwards.
core::PropertyRow file_property_row(std::string id, std::string name, core::PropertyKind kind) {
  core::PropertyRow p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.kind = kind;
  return p;
}

// Sorting applies to the keys of objects and not to lists: `unit` comes before `version`, yet
// `Read` stays before `Owned` and `Pages` before `Genre`, as passed in.
TEST(CollectionFileText, WritesTheTenKeysInByteOrderWithNullsForAbsentTexts) {
  const core::CollectionRow books = books_collection();
  core::PropertyRow pages = file_property_row("p1", "Pages", core::PropertyKind::Number);
  pages.config.unit = "pages";
  core::PropertyRow genre = file_property_row("p2", "Genre", core::PropertyKind::Tags);
  // Each source holds a plain pointer to its row, so the rows must outlive the call.
  const std::string text = pretty_json_file_text(
      collection_file_value(books, {"Read", "Owned"}, {{&pages, {}}, {&genre, {"Crime", "Poetry"}}}));
  EXPECT_EQ(text,
            "{\n"
            "  \"ai\": \"any\",\n"
            "  \"description\": null,\n"
            "  \"folder\": \"in\",\n"
            "  \"hidden\": false,\n"
            "  \"icon\": null,\n"
            "  \"id\": \"0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b\",\n"
            "  \"name\": \"Books\",\n"
            "  \"properties\": [\n"
            "    {\n"
            "      \"config\": {\n"
            "        \"unit\": \"pages\",\n"
            "        \"version\": 1\n"
            "      },\n"
            "      \"id\": \"p1\",\n"
            "      \"kind\": \"number\",\n"
            "      \"name\": \"Pages\"\n"
            "    },\n"
            "    {\n"
            "      \"config\": {\n"
            "        \"version\": 1\n"
            "      },\n"
            "      \"id\": \"p2\",\n"
            "      \"kind\": \"tags\",\n"
            "      \"name\": \"Genre\",\n"
            "      \"tagOptions\": [\n"
            "        \"Crime\",\n"
            "        \"Poetry\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"settings\": {\n"
            "    \"aiInstructions\": \"Be brief.\",\n"
            "    \"version\": 1,\n"
            "    \"zeta\": 1\n"
            "  },\n"
            "  \"tags\": [\n"
            "    \"Read\",\n"
            "    \"Owned\"\n"
            "  ]\n"
            "}\n");
}

// Setting `no_ai` is what closes the property. The unit, the description and the option name are
// filled in so that a leak would show, and comparing the whole object also catches a key that
// should not be there.
TEST(CollectionFileText, AClosedToAiPropertyShowsExactlyFourKeysWhateverItsKind) {
  const core::CollectionRow books = books_collection();
  for (core::PropertyKind kind : {core::PropertyKind::Tags, core::PropertyKind::Text, core::PropertyKind::Formula}) {
    core::PropertyRow secret = file_property_row("p9", "Diagnosis", kind);
    secret.config.no_ai = true;
    secret.config.unit = "never shown";
    secret.config.description = "never shown either";
    const json::Value file = collection_file_value(books, {}, {{&secret, {"Option that must not show"}}});
    const json::Array& properties = file.find("properties")->as_array();
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0], json::Value(json::Object{{"closedToAi", true},
                                                      {"id", "p9"},
                                                      {"kind", json::Value(core::wire_name(kind))},
                                                      {"name", "Diagnosis"}}));
  }
}

// An open tags property without options still gets an empty list, while names passed for a text
// property are ignored.
TEST(CollectionFileText, TagOptionsAreAlwaysThereForOpenTagsAndNeverForOtherKinds) {
  const core::CollectionRow books = books_collection();
  const core::PropertyRow tags = file_property_row("p1", "Genre", core::PropertyKind::Tags);
  const core::PropertyRow text = file_property_row("p2", "Notes", core::PropertyKind::Text);
  const json::Value file = collection_file_value(books, {}, {{&tags, {}}, {&text, {"ignored"}}});
  const json::Array& properties = file.find("properties")->as_array();
  ASSERT_EQ(properties.size(), 2u);
  // `find` gives a null pointer for an absent key, so this has to stop the test before the next
  // line dereferences it.
  ASSERT_NE(properties[0].find("tagOptions"), nullptr);
  EXPECT_EQ(*properties[0].find("tagOptions"), json::Value(json::Array{}));
  EXPECT_EQ(properties[1].find("tagOptions"), nullptr);
}

TEST(CollectionFileText, TextsKeepTheirCharactersAndEscapeOnlyQuotesBackslashesAndControls) {
  core::CollectionRow c = books_collection();
  c.name = "B\u00fccher \"\u2603\" \\ \t";
  c.icon = "\U0001F4DA";
  c.description = "Line one\nLine two";
  // Non-ASCII characters must come out as they are, while a tab becomes the two characters `\t`.
  // The searched strings include the indentation and line end, so they match a whole line of the
  // top-level object.
  const std::string text = pretty_json_file_text(collection_file_value(c, {}, {}));
  EXPECT_NE(text.find("  \"name\": \"B\u00fccher \\\"\u2603\\\" \\\\ \\t\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"icon\": \"\U0001F4DA\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"description\": \"Line one\\nLine two\",\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"properties\": [],\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \"tags\": []\n"), std::string::npos) << text;
}

// The same account inserted into the model's maps in the given order of property ids, with a
// bucket count that changes the maps' iteration order.
FolderModel collection_model(const std::vector<std::string>& property_order, size_t buckets) {
  FolderModel model;
  // Reserved before the inserts, so that the rows go into maps already sized differently in the
  // two models.
  model.properties.reserve(buckets);
  model.tags.reserve(buckets);
  core::CollectionRow books = books_collection();
  // `t-gone` gets no row in `model.tags`, so its name can't be found and the file lists just
  // `Read` and `Owned`, in this order and not by alphabet.
  books.tags = {"t-read", "t-gone", "t-owned"};
  model.collections[books.id] = books;
  core::CollectionRow other;
  other.id = "c-other";
  model.collections[other.id] = other;
  model.tags["t-read"] = core::TagRow{"t-read", "Read", std::nullopt, "", 0, 0, std::nullopt};
  model.tags["t-owned"] = core::TagRow{"t-owned", "Owned", std::nullopt, "", 0, 0, std::nullopt};
  model.tags["t-crime"] = core::TagRow{"t-crime", "Crime", std::nullopt, "", 0, 0, std::nullopt};
  std::vector<core::PropertyRow> rows = {
      file_property_row("p-b", "Second of a1", core::PropertyKind::Text),
      file_property_row("p-a", "First of a1", core::PropertyKind::Tags),
      file_property_row("p-c", "Last", core::PropertyKind::Number),
      file_property_row("p-0", "Trashed", core::PropertyKind::Text),
      file_property_row("p-x", "Elsewhere", core::PropertyKind::Text),
      file_property_row("p-t", "Empty tags", core::PropertyKind::Tags),
  };
  // Has to run before the single assignments below, which move `p-x` to the other collection.
  for (core::PropertyRow& r : rows) r.collection_id = books.id;
  // `p-b` and `p-a` share the key `a1` and stand here in the opposite of the expected order, so a
  // sort by key alone could let the order of the map show through.
  rows[0].order_key = "a1";
  rows[1].order_key = "a1";
  rows[2].order_key = "b0";
  // `a0` would put this row first, so if the deletion mark were ignored the expected list would
  // change at its head.
  rows[3].order_key = "a0";
  rows[3].deleted_at = 7;
  rows[4].collection_id = "c-other";
  // Gets no entry in `property_tags`, which gives the case of a tags property without options.
  rows[5].order_key = "a2";
  for (const std::string& id : property_order) {
    for (const core::PropertyRow& r : rows) {
      if (r.id == id) model.properties[id] = r;
    }
  }
  // `t-missing` has no tag row either, so `Crime` is the one option left.
  model.property_tags["p-a"] = {core::PropertyTagRow{"p-a", "t-crime", "a0", ""},
                                core::PropertyTagRow{"p-a", "t-missing", "a1", ""}};
  return model;
}

TEST(CollectionFileRender, SortsLiveItemsAndDropsUnknownTagsWhateverTheMapOrder) {
  const std::vector<std::string> ids = {"p-b", "p-a", "p-c", "p-0", "p-x", "p-t"};
  std::vector<std::string> reversed(ids.rbegin(), ids.rend());
  const FolderModel first = collection_model(ids, 1);
  const FolderModel second = collection_model(reversed, 4096);
  const std::optional<std::string> text = render_collection_file(first, books_collection().id);
  ASSERT_TRUE(text.has_value());
  // Compares the full text of both models, so a difference in order anywhere in the file fails.
  EXPECT_EQ(render_collection_file(second, books_collection().id), text);

  const auto file = read_collection_file(*text);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(file->tags, (std::vector<std::string>{"Read", "Owned"}));
  std::vector<std::string> names;
  for (const PropertyFile& p : file->properties) names.push_back(p.name);
  // By key: `a1` twice with `p-a` ahead of `p-b`, then `a2`, then `b0`. The deleted row and the
  // one of `c-other` are absent.
  EXPECT_EQ(names, (std::vector<std::string>{"First of a1", "Second of a1", "Empty tags", "Last"}));
  EXPECT_EQ(file->properties[0].tag_options, (std::vector<std::string>{"Crime"}));
  // Looks at the text because a missing `tagOptions` would read back as an empty list too.
  EXPECT_NE(text->find("      \"tagOptions\": []\n"), std::string::npos) << *text;

  EXPECT_EQ(render_collection_file(first, "c-unknown"), std::nullopt);
}

// Access, hidden and folder are set to values other than the row's defaults; otherwise a field
// lost on the way could go unnoticed.
TEST(CollectionFileReader, ReadsTheRenderedFileBack) {
  core::CollectionRow c = books_collection();
  c.icon = "B";
  c.ai = core::AiAccess::Local;
  c.hidden = true;
  c.folder = core::CollectionFolder::Database;
  core::PropertyRow genre = file_property_row("p2", "Genre", core::PropertyKind::Tags);
  genre.config.multiple = true;
  core::PropertyRow secret = file_property_row("p3", "Secret", core::PropertyKind::Text);
  secret.config.no_ai = true;
  const std::string text =
      pretty_json_file_text(collection_file_value(c, {"Read"}, {{&genre, {"Crime"}}, {&secret, {}}}));
  const auto file = read_collection_file(text);
  ASSERT_TRUE(file.has_value()) << file.error().text();
  CollectionFile want;
  want.id = c.id;
  want.name = "Books";
  want.icon = "B";
  want.description = std::nullopt;
  want.ai = core::AiAccess::Local;
  want.hidden = true;
  want.folder = core::CollectionFolder::Database;
  want.tags = {"Read"};
  // The closed property does not come back whole: its row has a config, but the file leaves it
  // out, so `config` is none and the flag alone remains.
  want.properties = {
      PropertyFile{"p2", "Genre", core::PropertyKind::Tags, genre.config, {"Crime"}, false},
      PropertyFile{"p3", "Secret", core::PropertyKind::Text, std::nullopt, {}, true},
  };
  want.settings = c.settings;
  EXPECT_EQ(*file, want);
}

// White space around the document is allowed, and unknown keys are skipped with whatever they
// nest, both at the top and inside a property.
TEST(CollectionFileReader, MissingListsAreEmptyAndMissingOptionalsAreNone) {
  const auto file = read_collection_file(R"( {"id":"c1","name":"Books","extra":{"deep":[1,2]},
      "properties":[{"id":"p1","name":"N","kind":"text","unknownKey":true}]} )");
  ASSERT_TRUE(file.has_value()) << file.error().text();
  EXPECT_EQ(file->id, "c1");
  EXPECT_EQ(file->name, "Books");
  EXPECT_TRUE(file->tags.empty());
  EXPECT_FALSE(file->settings.has_value());
  EXPECT_FALSE(file->icon.has_value());
  EXPECT_FALSE(file->ai.has_value());
  EXPECT_FALSE(file->hidden.has_value());
  EXPECT_FALSE(file->folder.has_value());
  ASSERT_EQ(file->properties.size(), 1u);
  // The flag comes from its own key; a property that merely lacks a config does not count as
  // closed.
  EXPECT_FALSE(file->properties[0].closed_to_ai);
  EXPECT_FALSE(file->properties[0].config.has_value());
  EXPECT_TRUE(file->properties[0].tag_options.empty());

  const auto bare = read_collection_file(R"({"id":"c1","name":"Books","icon":null,"description":null})");
  ASSERT_TRUE(bare.has_value()) << bare.error().text();
  EXPECT_TRUE(bare->properties.empty());
  EXPECT_FALSE(bare->icon.has_value());

  // An enumeration may also be written as an object whose one member is the name with null.
  const auto object_form = read_collection_file(R"({"id":"c1","name":"B","folder":{"out":null},"ai":"none"})");
  ASSERT_TRUE(object_form.has_value()) << object_form.error().text();
  EXPECT_EQ(object_form->folder, core::CollectionFolder::Out);
  // The name `none` is a set value, unlike the empty optional that a missing `ai` key leaves.
  EXPECT_EQ(object_form->ai, core::AiAccess::None);
}

// Columns count from the start of the whole text. A missing field is reported at the closing brace
// of the object that lacks it: `{"id":"c1"}` is 11 bytes long, so column 11, and a property
// without `kind` is placed at its own brace, column 57.
TEST(CollectionFileReader, BadInputGivesTheReadersMessageWithItsPlace) {
  struct Case {
    std::string text;
    std::string message;
  };
  // An array in place of the whole document is counted against the ten fields, hence `invalid
  // length 0`, while `settings` refuses an array by type. Empty text ends at column 0, as no byte
  // was read.
  const std::vector<Case> cases = {
      {R"({"id":"c1"})", "missing field `name` at line 1 column 11"},
      {R"({"name":"Books"})", "missing field `id` at line 1 column 16"},
      {R"({"id":"c1","name":"B","properties":[{"id":"p","name":"N"}]})",
       "missing field `kind` at line 1 column 57"},
      {R"({"id":"c1","name":"B","properties":[{"id":"p","name":"N","kind":"Text"}]})",
       "unknown variant `Text`, expected one of `text`, `document`, `grid`, `number`, `checkbox`, `date`, `tags`, "
       "`relation`, `media`, `json`, `stopwatch`, `scaler`, `formula`, `children` at line 1 column 70"},
      {R"({"id":"c1","name":"B","ai":"all"})", "unknown variant `all`, expected one of `any`, `ask`, `local`, `none` at line 1 column 32"},
      {R"({"id":"c1","name":"B","folder":"In"})", "unknown variant `In`, expected one of `in`, `database`, `out` at line 1 column 35"},
      {R"({"id":"c1","name":"B","hidden":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 36"},
      {R"({"id":"c1","name":"B","tags":null})", "invalid type: null, expected a sequence at line 1 column 33"},
      {R"({"id":"c1","name":"B","tags":[1]})", "invalid type: integer `1`, expected a string at line 1 column 31"},
      {R"({"id":"c1","name":"B","settings":[]})", "invalid type: sequence, expected struct CollectionSettings at line 1 column 33"},
      {R"({"id":"c1","name":"B","id":"c2"})", "duplicate field `id` at line 1 column 26"},
      {R"({"id":"c1","name":"B"} x)", "trailing characters at line 1 column 24"},
      {R"({"id":"c1","name":"B"} {})", "trailing characters at line 1 column 24"},
      {R"({"id":"c1","name":)", "EOF while parsing a value at line 1 column 18"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[]", "invalid length 0, expected struct CollectionFile with 10 elements at line 1 column 2"},
      {"\"text\"", "invalid type: string \"text\", expected struct CollectionFile at line 1 column 6"},
  };
  for (const Case& c : cases) {
    const auto file = read_collection_file(c.text);
    // Stops the test here so that `error()` is asked only of a failed read.
    ASSERT_FALSE(file.has_value()) << c.text;
    EXPECT_EQ(file.error().text(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace tw::folder
