/*
 * Runs the collection tools by name with JSON arguments, then checks both the answer text and the
 * rows the account holds afterwards. Two plain tests cover the name key and the colour choice on
 * their own; the rest share one fixture under three suite names. Where undo is checked, a snapshot
 * from state() is taken first and given to expect_undo_restores with the answer, so it must come
 * after any seeding through apply(). Refusals are compared as a single text in the form "code:
 * message | fix", so a change of wording in a tool shows up here.
 */
#include "core/tools/write/collection_tools.h"

#include "core/tools/approval/approval_wait.h"
#include "core/tools/write/presets.h"
#include "core/tools/write/shape_test_support.h"

namespace tw::tools::test_support {
namespace {

using CreateCollectionTool = ShapeToolsTest;
using UpdateCollectionTool = ShapeToolsTest;
using CollectionRemovalTools = ShapeToolsTest;

// Only one ending is dropped from each name, which explains the pairs that look alike but differ.
// "Classes" loses "es" after an s and gives "class", while "class" itself loses its s and gives
// "clas", so the two do not meet. "Series" gives "serie", which has no ending left to drop and so
// meets "serie".
TEST(CollectionNameKey, MeetsPluralsCaseAndSpacesOnly) {
  struct Case {
    std::string_view a, b;
    // Whether the two keys must be equal; false cases guard against a rule that joins too much.
    bool near;
  };
  const Case cases[] = {
      {"Runs", "run", true},
      {"Boxes", "box", true},
      {"Runs", "RUN", true},
      {"Task  List", "task list", true},
      {"Series", "serie", true},
      {" Notes\t", "note", true},
      {"Series", "series list", false},
      {"Classes", "class", false},
      {"Glasses", "glass", false},
      {"ÄRGER", "ärger", true},
      {"es", "e", true},
  };
  // The equality of the keys is itself compared with near, so one expectation covers both the
  // pairs that must meet and those that must stay apart.
  for (const Case& c : cases) {
    EXPECT_EQ(collection_name_key(c.a) == collection_name_key(c.b), c.near) << c.a << " / " << c.b;
  }
  // The table only compares keys with each other, so this pins the text itself. In "es" nothing
  // stands before the "es", so just the s goes and the key does not become empty.
  EXPECT_EQ(collection_name_key("es"), "e");
}

TEST(PickCollectionColour, TakesTheColourFewestCollectionsShow) {
  // Builds a catalogue holding nothing but collections, one for each colour given. The list is
  // taken by value so its strings can be moved into the rows.
  auto with_colours = [](std::vector<std::string> colours) {
    ToolCatalogue cat;
    int n = 0;
    for (std::string& c : colours) {
      core::CollectionRow row;
      row.id = fmt::format("c{}", n);
      // The id uses n before it is raised and the time uses it after, so the first row is "c0"
      // with time 1. Ids stay distinct and times rise in list order.
      row.created_at = ++n;
      row.settings.color = std::move(c);
      cat.collections.push_back(std::move(row));
    }
    return cat;
  };
  EXPECT_EQ(pick_collection_colour(with_colours({})), "blue");
  // With blue shown once and the other palette colours not at all, the tie among the unused ones
  // goes to red, the next in palette order.
  EXPECT_EQ(pick_collection_colour(with_colours({"blue"})), "red");
  // Eight colours are shown once each, which leaves indigo, the ninth in order, as the first with
  // a count of zero.
  EXPECT_EQ(
      pick_collection_colour(with_colours({"blue", "red", "green", "orange", "purple", "teal", "pink", "yellow"})),
      "indigo");
  // Brown and "#" colours count for no palette colour.
  EXPECT_EQ(pick_collection_colour(with_colours({"brown", "#3b82f6"})), "blue");
}

// The key of "run" equals that of the seeded "Runs", so the guard stops the call. This is a normal
// answer with created false, not an error, and it carries the existing id so the caller can go on
// with that collection.
TEST_F(CreateCollectionTool, ANearNameAnswersTheExistingCollectionAndWritesNothing) {
  const AccountState before = state();
  EXPECT_EQ(call_text("create_collection", R"({"name":"run"})"),
            fmt::format(R"({{"created":false,"fix":"Reuse near_match.id. Pass force_create: true only if the user )"
                        R"(wants a separate collection.","near_match":{{"entries":2,"id":"{}","name":"Runs"}}}})",
                        kRuns));
  state().expect_same_as(before);

  // force_create skips the guard for the same name. The earlier snapshot still serves for the undo
  // check because the first call changed nothing.
  auto forced = call("create_collection", R"({"name":"run","force_create":true})");
  ASSERT_TRUE(forced) << answer_text(forced);
  EXPECT_EQ(forced->find("created")->as_bool(), true);
  expect_undo_restores(forced, before);
}

TEST_F(CreateCollectionTool, MakesTheCollectionWithItsPropertiesAndAPageLast) {
  const AccountState before = state();
  // The input is deliberately untidy: spaces around the name, capitals in the hex colour, a tag
  // option in another case than the stored tag, and a relation target given by name. The checks
  // below expect the tidied or resolved form of each.
  auto answer = call("create_collection", R"({"name":"  Workouts ","icon":"💪","tree":true,"color":"#3B82F6",
      "properties":[{"name":"Reps","kind":"number","unit":"x"},{"name":"Kind","kind":"tags","options":["easy","Long"]},
                    {"name":"Run","kind":"relation","targets":["Runs"]}]})");
  ASSERT_TRUE(answer) << answer_text(answer);
  const std::string id = answer->find("collection")->find("id")->as_string();
  // The full list of answer keys is compared, so adding or dropping a key in the answer fails
  // here.
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"collection", "created", "group", "ok", "properties", "undo"}));
  EXPECT_EQ(answer->find("collection")->find("name")->as_string(), "Workouts");
  // Properties keep the order they were passed in. None of the three is a document or is called
  // Page, so the default Page document is added after them.
  std::vector<std::string> listed;
  for (const json::Value& p : answer->find("properties")->as_array()) {
    listed.push_back(p.find("name")->as_string() + ":" + p.find("kind")->as_string());
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Reps:number", "Kind:tags", "Run:relation", "Page:document"}));

  const AccountState after = state();
  const auto made = collection_named(after.s, "Workouts");
  ASSERT_TRUE(made.has_value());
  EXPECT_EQ(made->id, id);
  EXPECT_EQ(made->icon, "💪");
  EXPECT_TRUE(made->settings.tree);
  EXPECT_EQ(made->settings.color, "#3b82f6");
  // "easy" is the seeded Easy tag; "Long" is new.
  EXPECT_EQ(after.s.tags.size(), before.s.tags.size() + 1);
  // Looks at the stored configuration, which the answer check above does not cover: the target
  // passed as "Runs" must be saved as that collection's id, so a later rename cannot break the
  // link.
  for (const core::PropertyRow& p : after.s.properties) {
    if (p.name == "Run") {
      EXPECT_EQ(p.config.targets, std::vector<std::string>{std::string(kRuns)});
    }
    if (p.name == "Reps") {
      EXPECT_EQ(p.config.unit, "x");
    }
  }
  expect_undo_restores(answer, before);
}

// The default page is left out in two separate cases: a property is called Page in whatever case,
// even if its kind is text, or a property has the kind document under another name. Either way the
// collection ends with the one property passed.
TEST_F(CreateCollectionTool, APageNameOrADocumentPropertyStandsForTheDefaultPage) {
  // The length of the property text makes the names differ, "Journal 31" and "Journal 35". With
  // equal names the second call would meet the near-name guard and make nothing.
  for (std::string_view props : {R"([{"name":"PAGE","kind":"text"}])", R"([{"name":"Body","kind":"document"}])"}) {
    auto answer =
        call("create_collection", fmt::format(R"({{"name":"Journal {}","properties":{}}})", props.size(), props));
    ASSERT_TRUE(answer) << answer_text(answer);
    EXPECT_EQ(answer->find("properties")->as_array().size(), 1u) << props;
  }
}

TEST_F(CreateCollectionTool, TheAutomaticColourIsTheLeastUsedAndAColourIsNormalised) {
  // The four seeded collections show blue, red, green and orange; the next is purple.
  const std::string_view blanks[] = {R"()", R"(,"color":"")", R"(,"color":"  ")", R"(,"color":"\t")"};
  const std::string_view expected[] = {"purple", "teal", "pink", "yellow"};
  // The rounds depend on each other: each new collection adds to the count of its colour, so the
  // next round gets the next palette colour. A colour of only spaces or a tab counts as none
  // given.
  for (size_t i = 0; i < 4; ++i) {
    auto answer = call("create_collection", fmt::format(R"({{"name":"Colour {}"{}}})", i, blanks[i]));
    ASSERT_TRUE(answer) << answer_text(answer);
    const auto made = collection_named(state().s, fmt::format("Colour {}", i));
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->settings.color, expected[i]) << blanks[i];
  }

  // A palette name is trimmed and lower-cased before it is looked up and stored.
  ASSERT_TRUE(call("create_collection", R"({"name":"Tealish","color":" Teal "})"));
  EXPECT_EQ(collection_named(state().s, "Tealish")->settings.color, "teal");
  // A colour outside the palette that is no #rrggbb value is refused rather than replaced by an
  // automatic one, and the text repeats what was typed.
  EXPECT_EQ(refused("create_collection", R"({"name":"Navy","color":"navy"})"),
            "invalid: \"navy\" is not a collection colour. A collection colour is a palette name (blue, red, ...) or "
            "a #rrggbb colour. | Pass blue, red, green, orange, purple, teal, pink, yellow, indigo, brown or gray, or "
            "a colour like #3b82f6; null or \"\" goes back to automatic.");
}

TEST_F(CreateCollectionTool, AFaultyPropertyDefinitionWritesNothing) {
  struct Case {
    std::string_view properties;
    std::string_view error;
  };
  // The first case has its fault in the third definition, after one that names a new tag, so a
  // fault found late is covered too. Names are compared without case, which makes "a" a duplicate
  // of "A", and "Entry Title" is reserved after trimming. Kinds are matched exactly, so "Number"
  // is refused although "number" exists.
  const Case cases[] = {
      {R"([{"name":"A"},{"name":"B","options":["New tag"]},{"kind":"number"}])",
       R"(invalid: The property {"kind":"number"} has no name. | Give each property a name.)"},
      {R"([{"name":"A"},{"name":"a"}])",
       R"(alreadyExists: The collection already has a property named "a". | Pick another name, or use the existing property.)"},
      {R"([{"name":" Entry Title "}])",
       R"(invalid: "Entry Title" would be a second title: every entry already has a title. | Leave it out; set the title with log_entry's title.)"},
      {R"([{"name":"A","kind":"Number"}])",
       R"(invalid: "Number" is not a property kind. | Use one of: text, document, grid, number, checkbox, date, tags, relation, media, json, stopwatch, scaler, formula, children.)"},
      // A kind that is no text names no kind either; it must not quietly become a text property.
      {R"([{"name":"A","kind":5}])",
       R"(invalid: "5" is not a property kind. | Use one of: text, document, grid, number, checkbox, date, tags, relation, media, json, stopwatch, scaler, formula, children.)"},
  };
  // The cases all use the name "Lifts". Were one of them to make the collection, a later case
  // could meet the near-name guard instead of its expected error.
  for (const Case& c : cases) {
    EXPECT_EQ(refused("create_collection", fmt::format(R"({{"name":"Lifts","properties":{}}})", c.properties)), c.error)
        << c.properties;
  }
  // A target that is a global collection is refused by the collection resolver.
  EXPECT_NE(refused("create_collection",
                    R"({"name":"Lifts","properties":[{"name":"R","kind":"relation","targets":["Everything"]}]})")
                .find("global collection"),
            std::string::npos);
}

TEST_F(UpdateCollectionTool, ChangesOnlyWhatIsPassed) {
  EXPECT_EQ(refused("update_collection", R"({"collection":"Runs"})"),
            "invalid: Nothing to change. | Pass title, icon, description, one_entry_called, tree, ai_instructions, "
            "color, card_layout or presets.");
  // Gives the collection an icon, instructions and a colour first, so that an update which wrongly
  // resets fields it was not passed has something to lose.
  ASSERT_TRUE(apply({fmt::format(
      R"({{"op":"updateCollection","id":"{}","icon":"🏃","settings":{{"version":1,"aiInstructions":"Be brief","color":"red"}}}})",
      kRuns)}));
  // Taken after the seeding, so undo must bring back the seeded icon and settings, not the state
  // the fixture started with.
  const AccountState before = state();

  auto renamed = call("update_collection", R"({"collection":"runs","title":"Running"})");
  ASSERT_TRUE(renamed) << answer_text(renamed);
  EXPECT_EQ(json::to_text(*renamed->find("collection")), fmt::format(R"({{"id":"{}","name":"Running"}})", kRuns));
  auto runs = collection_named(state().s, "Running");
  ASSERT_TRUE(runs.has_value());
  // Comparing the settings as a whole catches a change to any of them, not just to the ones seeded
  // above.
  EXPECT_EQ(runs->settings, collection_named(before.s, "Runs")->settings);
  EXPECT_EQ(runs->icon, "🏃");
  // Also puts the old name back, which the next call needs in order to find the collection as
  // "Runs".
  expect_undo_restores(renamed, before);

  // AI instructions are what every AI reads: the person changes them without an ask.
  auto cleared = call(
      "update_collection",
      R"({"collection":"Runs","icon":null,"ai_instructions":"   ","color":"","one_entry_called":"Run"})", user_actor());
  ASSERT_TRUE(cleared) << answer_text(cleared);
  EXPECT_EQ(cleared->find("collection")->find("name")->as_string(), "Runs");
  runs = collection_named(state().s, "Runs");
  // Null and blank values both clear: the fields end up with no value at all instead of an empty
  // text.
  EXPECT_EQ(runs->icon, std::nullopt);
  EXPECT_EQ(runs->settings.ai_instructions, std::nullopt);
  // An update that clears the colour stores none, whereas create_collection picks a palette colour
  // and stores it.
  EXPECT_EQ(runs->settings.color, std::nullopt);
  EXPECT_EQ(runs->settings.one_entry_called, "Run");
  expect_undo_restores(cleared, before);
}

TEST_F(UpdateCollectionTool, ResolvesNamesInsideCardLayoutAndPresets) {
  // Stores a preset with a known id, so the test can tell whether an incoming preset of the same
  // name keeps that id or gets a new one.
  ASSERT_TRUE(apply({fmt::format(
      R"({{"op":"updateCollection","id":"{}","settings":{{"version":1,"presets":[{{"id":"p-1","name":"Quick task"}}]}}}})",
      kRuns)}));
  const AccountState before = state();
  auto answer = call("update_collection", R"({"collection":"Runs",
      "card_layout":{"elements":[{"property":"distance"},{"field":"@title"}]},
      "presets":[{"name":"  quick TASK ","values":{"Tags":["easy"],"@title":"Call"},
                  "children":[{"collection":"Books","count":250,"values":{"Runs":["Morning run"]}}],
                  "blocks":{"Comment":"x"}},
                 {"name":"Other","children":[{"collection":"Books","count":2.5}]}]})");
  ASSERT_TRUE(answer) << answer_text(answer);
  const auto runs = collection_named(state().s, "Runs");
  ASSERT_TRUE(runs.has_value());
  const core::CollectionSettings& s = runs->settings;
  // The property name "distance" is saved as the property's id, while the built-in field "@title"
  // stays as written.
  EXPECT_EQ(json::to_text(*s.card_layout),
            fmt::format(R"({{"elements":[{{"property":"{}"}},{{"field":"@title"}}]}})", kDistance));
  ASSERT_EQ(s.presets.size(), 2u);
  // The preset was passed without an id. Its name "  quick TASK " matches the stored "Quick task"
  // once case and outer spaces are ignored, so "p-1" is kept; the name itself takes the new
  // spelling, trimmed.
  EXPECT_EQ(s.presets[0].id, "p-1");
  EXPECT_EQ(s.presets[0].name, "quick TASK");
  // Both sides are resolved: the key "Tags" becomes the property's id and the value "easy" becomes
  // the tag's id.
  EXPECT_EQ(json::to_text(s.presets[0].values.at(std::string(kLabels))), fmt::format(R"(["{}"])", kEasy));
  EXPECT_EQ(json::to_text(s.presets[0].values.at("@title")), R"("Call")");
  ASSERT_EQ(s.presets[0].children.size(), 1u);
  EXPECT_EQ(s.presets[0].children[0].collection_id, kBooks);
  // A count above the limit is lowered, not refused: 250 is stored as 100.
  EXPECT_EQ(s.presets[0].children[0].count, 100u);
  // Names inside a child are looked up in the child's own collection. "Runs" here is the relation
  // property of Books, not the collection, and "Morning run" becomes the id of the entry it links
  // to.
  EXPECT_EQ(json::to_text(s.presets[0].children[0].values.at(std::string(kRunLink))),
            fmt::format(R"(["{}"])", kMorningRun));
  EXPECT_TRUE(s.presets[0].blocks.contains(kComment));
  // A preset that matches no stored one by name gets an id of its own.
  EXPECT_NE(s.presets[1].id, "");
  // A count that is not a whole number, here 2.5, is dropped and the child is kept without a
  // count.
  EXPECT_EQ(s.presets[1].children[0].count, std::nullopt);
  expect_undo_restores(answer, before);
}

// Ids may be passed in capitals, with spaces around them or in braces, but are stored bare in one
// spelling. Otherwise the same tag or entry could be saved under texts that do not compare equal.
TEST_F(UpdateCollectionTool, PresetValuesStoreIdsInTheirOneForm) {
  // The cast to unsigned char matters because std::toupper is undefined for negative values other
  // than EOF, which a plain char can hold.
  auto upper = [](std::string_view id) {
    std::string out;
    for (char c : id) out.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return out;
  };
  // In the format text a doubled brace stands for one literal brace, so the triple braces around
  // the last id put it in a single pair.
  auto answer = call("update_collection", fmt::format(R"({{"collection":"Runs","presets":[{{"name":"A",
      "values":{{"Tags":[" {} "]}},
      "children":[{{"collection":"Books","values":{{"Runs":[" {} ","{{{}}}"]}}}}]}}]}})",
                                                      upper(kHard), upper(kEveningRun), kMorningRun));
  ASSERT_TRUE(answer) << answer_text(answer);
  const auto runs = collection_named(state().s, "Runs");
  ASSERT_TRUE(runs.has_value());
  ASSERT_EQ(runs->settings.presets.size(), 1u);
  const core::Preset& preset = runs->settings.presets[0];
  EXPECT_EQ(json::to_text(preset.values.at(std::string(kLabels))), fmt::format(R"(["{}"])", kHard));
  ASSERT_EQ(preset.children.size(), 1u);
  EXPECT_EQ(json::to_text(preset.children[0].values.at(std::string(kRunLink))),
            fmt::format(R"(["{}","{}"])", kEveningRun, kMorningRun));
}

TEST_F(UpdateCollectionTool, RefusesFaultyLayoutsAndPresetsWritingNothing) {
  struct Case {
    std::string_view args;
    std::string_view error;
  };
  // The first preset has two unknown fields, and the error names just "colour". A name made of
  // spaces counts as missing.
  const Case cases[] = {
      {R"("presets":[{"name":"A","colour":1,"zz":2}])",
       R"(invalid: A preset has no field "colour". | Use id, name, icon, values, children, blocks and behavior.)"},
      {R"("presets":[{"name":"  "}])", R"(invalid: A preset needs a name. | Add "name", e.g. "Quick task".)"},
      {R"("presets":["x"])",
       R"(invalid: Each preset must be an object. | Pass {"name": "Quick task", "values": {...}}.)"},
      {R"("color":"#12345")", ""},
  };
  for (const Case& c : cases) {
    // The case text is spliced in as further members of the argument object, so it must be written
    // as "key":value without outer braces.
    const std::string got = refused("update_collection", fmt::format(R"({{"collection":"Runs",{}}})", c.args));
    // A case without an error text leaves the wording open and relies on refused() alone.
    if (!c.error.empty()) {
      EXPECT_EQ(got, c.error) << c.args;
    }
  }
  // Names that find nothing end the call with the resolvers' errors.
  EXPECT_NE(refused("update_collection", R"({"collection":"Runs","card_layout":{"elements":[{"property":"Pace"}]}})")
                .find("notFound"),
            std::string::npos);
  EXPECT_NE(
      refused("update_collection", R"({"collection":"Runs","presets":[{"name":"A","values":{"Tags":["Unknown"]}}]})")
          .find("notFound"),
      std::string::npos);
}

TEST_F(UpdateCollectionTool, ACardLayoutMustBeAnObject) {
  // The argument check already refuses lists and texts; the layout check stands on its own too.
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "update_collection");
  // Calls the check directly with a list, since the tool's argument check would stop such a value
  // before it got this far.
  auto r = check_card_layout(ctx, kRuns, json_of("[1]"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "card_layout must be an object.");
  EXPECT_EQ(r.error().fix, R"(Pass {"elements": [{"property": "Stage"}]}, or null to remove it.)");
}

TEST_F(CollectionRemovalTools, DeleteCollectionGoesToTheTrashAndUndoBringsItBack) {
  const AccountState before = state();
  // Runs as the person, so the deletion goes ahead at once; the next test makes the same request
  // as twk_actor() and ends in an ask.
  auto answer = call("delete_collection", R"({"collection":"books"})", user_actor());
  ASSERT_TRUE(answer) << answer_text(answer);
  EXPECT_EQ(json::to_text(*answer->find("collection")), fmt::format(R"({{"id":"{}","name":"Books"}})", kBooks));
  // The answer spells out the kind and id that restore_item needs, a way back besides undo.
  EXPECT_EQ(answer->find("restore")->as_string(),
            fmt::format("restore_item with kind collection and id {} brings it back.", kBooks));
  EXPECT_FALSE(collection_named(state().s, "Books").has_value());
  expect_undo_restores(answer, before);
}

TEST_F(CollectionRemovalTools, TwkMeetsTheAskFirstDefaultAndFilesAnAsk) {
  const AccountState before = state();
  // A clock that moves only while the call waits, so the wait ends at once.
  std::chrono::milliseconds elapsed{0};
  ApprovalWaitHooks hooks;
  // Sleeping adds to the same counter that now() reads, so the wait runs out without real time
  // passing. Both hooks hold elapsed by reference, so it must outlive the call.
  hooks.now = [&] { return std::chrono::steady_clock::time_point(elapsed); };
  hooks.sleep = [&](std::chrono::milliseconds d) { elapsed += d; };
  hooks.wall_ms = [] { return int64_t{1791691200000}; };
  hooks.print = [](std::string_view) {};
  ToolAnswer answer =
      wait_for_approval("delete_collection", engine(), twk_actor(), json_of(R"({"collection":"Books"})"), 1, hooks);
  ASSERT_FALSE(answer);
  // When nobody answers before the wait ends, the call fails with NeedsApproval and the tool has
  // not run.
  EXPECT_EQ(answer.error().code, ErrorCode::NeedsApproval) << answer_text(answer);
  state().expect_same_as(before);
  int asks = 0;
  // Asks are kept as settings rows under a shared key prefix. Exactly one is expected, so filing a
  // second for the same call would fail the count.
  for (const core::SettingRow& row : state().s.settings) {
    if (!row.key.starts_with("Privacy/asks/")) continue;
    ++asks;
    ASSERT_NE(row.json.find("tool"), nullptr) << json::to_text(row.json);
    EXPECT_EQ(row.json.find("tool")->as_string(), "delete_collection");
  }
  EXPECT_EQ(asks, 1);
}

TEST_F(CollectionRemovalTools, GlobalCollectionsAreMadeAndRemovedApartFromCollections) {
  const AccountState before = state();
  // Names the same collection twice, by name and by id, and another in lower case. The members are
  // stored as ids without the repeat, in order of first mention: Runs, then Books.
  auto made = call("create_global_collection",
                   fmt::format(R"({{"name":" Sport ","collections":["Runs","{}","books"]}})", kRuns));
  ASSERT_TRUE(made) << answer_text(made);
  const std::string id = made->find("global_collection")->find("id")->as_string();
  EXPECT_EQ(made->find("global_collection")->find("name")->as_string(), "Sport");
  // Without this flag the loop would pass silently if no row had the new id.
  bool found = false;
  for (const auto& g : state().s.global_collections) {
    if (g.id != id) continue;
    found = true;
    EXPECT_EQ(g.settings.members.mode, core::MembersMode::Include);
    EXPECT_EQ(g.settings.members.ids, (std::vector<std::string>{std::string(kRuns), std::string(kBooks)}));
  }
  EXPECT_TRUE(found);
  expect_undo_restores(made, before);

  // An empty list does not mean a global collection without members: it is stored with the mode
  // All.
  auto all = call("create_global_collection", R"({"name":"All","collections":[]})");
  ASSERT_TRUE(all) << answer_text(all);
  for (const auto& g : state().s.global_collections) {
    if (g.name == "All") {
      EXPECT_EQ(g.settings.members.mode, core::MembersMode::All);
    }
  }
  EXPECT_NE(
      refused("create_global_collection", R"({"name":"X","collections":["Everything"]})").find("global collection"),
      std::string::npos);

  // Each delete tool refuses the other's kind, so a name given to the wrong one cannot remove
  // anything; here the error also points to the right tool.
  EXPECT_EQ(refused("delete_global_collection", R"({"collection":"runs"})"),
            "invalid: \"runs\" is a Collection, not a global collection. | Use delete_collection for a Collection.");
  EXPECT_NE(refused("delete_collection", R"({"collection":"Everything"})").find("global collection"),
            std::string::npos);
  // A new snapshot is needed because the global collection "All" made above is still there, so the
  // first one no longer matches.
  const AccountState with_all = state();
  auto removed = call("delete_global_collection", R"({"collection":"everything"})");
  ASSERT_TRUE(removed) << answer_text(removed);
  EXPECT_EQ(removed->find("restore")->as_string(),
            fmt::format("restore_item with kind global_collection and id {} brings it back.", kEverything));
  expect_undo_restores(removed, with_all);
}

}  // namespace
}  // namespace tw::tools::test_support
