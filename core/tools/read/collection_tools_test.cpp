/*
 * Runs the four tools by name against the data of ReadToolsTest, changes that data through `apply`
 * where a case needs it, and compares the answer text whole or by a fragment. In the expected
 * texts a long id appears as its last twelve digits, so an operation on kLater shows up as
 * "0000000000b1". Object members stand in alphabetical order, whatever order the tool set them in.
 * An error reads as its code, the message, a bar and the fix.
 */
#include "core/tools/read/collection_tools.h"

#include "core/tools/read/read_tools_test_support.h"

namespace tw::tools::test_support {
namespace {

constexpr std::string_view kLater = "01890000-0000-7000-8000-0000000000b1";  // a second global collection
constexpr std::string_view kClosed = "01890000-0000-7000-8000-0000000000b2";  // a Runs property closed to AI
constexpr std::string_view kLongRuns = "01890000-0000-7000-8000-0000000000b3";  // a view of Runs
using CollectionTools = ReadToolsTest;

// Deleting "notes" leaves three collections, and Later joins Everything as a second global one,
// which makes the total of 5. The limit of 4 places the page break between the two global
// collections.
TEST_F(CollectionTools, ListCollectionsPagesCollectionsBeforeGlobalCollections) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"deleteCollection","id":"{}"}})", kNotesLower),
                     fmt::format(R"({{"op":"createGlobalCollection","id":"{}","name":"Later","icon":"🗂"}})", kLater)}));
  // Secret (closed to AI) and notes (in the Trash) are not listed; only Secret is held back.
  EXPECT_EQ(text("list_collections", R"({"limit":4})"),
            R"({"collections":[)"
            R"({"color":"blue","color_set":false,"entries":3,"id":"000000000001","name":"Runs",)"
            R"("properties":["Distance","Date","Done","Tags","Comment"],"where":"cloud"},)"
            R"({"color":"red","color_set":false,"entries":1,"id":"000000000002","name":"Books",)"
            R"("properties":["Author","Runs"],"where":"cloud"},)"
            R"({"color":"green","color_set":false,"entries":1,"id":"000000000003","name":"Notes","properties":[],)"
            R"("where":"cloud"},)"
            R"({"global":true,"icon":null,"id":"000000000005","name":"Everything"}],)"
            R"("held_back":1,"next_cursor":"4","total":5})");
  // Starts after four rows and returns the fifth. Nothing follows it, so next_cursor is null.
  EXPECT_EQ(text("list_collections", R"({"limit":4,"cursor":"4"})"),
            R"({"collections":[{"global":true,"icon":"🗂","id":"0000000000b1","name":"Later"}],"held_back":1,)"
            R"("next_cursor":null,"total":5})");
  // A number past the end is no error: the page is empty, while `total` and `held_back` keep their
  // values.
  EXPECT_EQ(text("list_collections", R"({"cursor":"9"})"),
            R"({"collections":[],"held_back":1,"next_cursor":null,"total":5})");
  // The schema's maximum tells the caller the bound; the check does not enforce it.
  EXPECT_EQ(text("list_collections", R"({"limit":900,"cursor":"5"})"),
            R"({"collections":[],"held_back":1,"next_cursor":null,"total":5})");
  // A cursor that is not a number is refused, so a caller's mistake does not look like an empty
  // last page.
  EXPECT_EQ(text("list_collections", R"({"cursor":"abc"})"),
            "invalid: The cursor is not one this tool made. | Pass next_cursor from the previous page unchanged, or "
            "leave cursor out.");
}

// The detailed row gives each property as an object with id, kind and name where the concise row
// has the bare name. The colour now comes from the settings, so color_set is true. The total is
// again 5, this time from four collections and one global collection.
TEST_F(CollectionTools, ListCollectionsDetailedAddsKindsDescriptionAndTree) {
  ASSERT_TRUE(apply({fmt::format(
      R"({{"op":"updateCollection","id":"{}","icon":"🏃","description":"Every run.","settings":{{"version":1,"tree":true,"color":"teal"}}}})",
      kRuns)}));
  EXPECT_EQ(text("list_collections", R"({"detail":"detailed","limit":1})"),
            R"({"collections":[{"color":"teal","color_set":true,"description":"Every run.","entries":3,"icon":"🏃",)"
            R"("id":"000000000001","name":"Runs","properties":[)"
            R"({"id":"000000000101","kind":"number","name":"Distance"},{"id":"000000000102","kind":"date","name":"Date"},)"
            R"({"id":"000000000103","kind":"checkbox","name":"Done"},{"id":"000000000104","kind":"tags","name":"Tags"},)"
            R"({"id":"000000000105","kind":"text","name":"Comment"}],"tree":true,"where":"cloud"}],)"
            R"("held_back":1,"next_cursor":"1","total":5})");
}

// The description mixes "\n" and "\r\n" and holds a picture. `description` keeps it as written,
// while description_text has the picture's label and plain "\n" ends. Its three counted lines are
// "How to run", the picture label and "Stretch first."; the empty line is left out. The closed
// property shows its id, kind, name and the note, but the expected answer does not hold its
// description "How it felt".
TEST_F(CollectionTools, DescribeCollectionShowsShapeMediaAndClosedProperties) {
  ASSERT_TRUE(apply({
      fmt::format(R"({{"op":"updateCollection","id":"{}","description":"How to run\n\n![Front door](twk://attachment/a1)\r\nStretch first."}})",
                  kNotes),
      fmt::format(
          R"({{"op":"createProperty","id":"{}","collectionId":"{}","name":"Mood","kind":"text","config":{{"version":1,"noAi":true,"description":"How it felt"}}}})",
          kClosed, kNotes),
  }));
  EXPECT_EQ(text("describe_collection", fmt::format(R"({{"collection":"{}"}})", kNotes)),
            R"({"ai":"any","ai_instructions":null,"app_link":"tarnwick://collections/000000000003",)"
            R"("card_layout":null,"color":"green","color_set":false,)"
            R"("description":"How to run\n\n![Front door](twk://attachment/a1)\r\nStretch first.",)"
            R"("description_media":{"files":0,"lines":3,"pictures":1,"videos":0},)"
            R"("description_text":"How to run\n\n[Picture: Front door]\nStretch first.","entries":1,"icon":null,)"
            R"("id":"000000000003","link":"https://app.tarnwick.com/collections/000000000003","name":"Notes",)"
            R"("one_entry_called":null,"presets":[],"properties":[{"closed_to_ai":true,)"
            R"("id":"0000000000b2","kind":"text","name":"Mood","note":"The person closed this property to AI: you )"
            R"(cannot read or change its values. Only the person opens it, in its settings."}],)"
            R"("system_fields":"Every entry also has title, date (the Entry date), created, updated, parent and icon; )"
            R"(these are not properties.","tree":false,"views":[],"where":"cloud"})");
}

TEST_F(CollectionTools, DescribeCollectionOptionsTargetsAndConfig) {
  // Every option the property offers, Hard too, which no entry carries yet. Evening run has no
  // tag: the entries without one are not an option.
  const std::string runs = text("describe_collection", R"({"collection":"runs"})");
  // The closing brackets belong to the fragment, so another option after Hard, or a further member
  // after the options, would make the search fail.
  EXPECT_NE(runs.find(R"({"id":"000000000104","kind":"tags","name":"Tags","options":[)"
                      R"({"entries":1,"id":"000000000301","name":"Easy"},)"
                      R"({"entries":0,"id":"000000000302","name":"Hard"}]})"),
            std::string::npos)
      << runs;
  EXPECT_EQ(runs.find("@none"), std::string::npos);
  EXPECT_EQ(runs.find("\"config\""), std::string::npos);

  // The detailed form adds the stored config beside the readable members: the relation has its
  // target as a bare id in `config` and with its name in `targets`.
  const std::string books = text("describe_collection", R"({"collection":"Books","detail":"detailed"})");
  EXPECT_NE(books.find(R"({"config":{"version":1},"id":"000000000201","kind":"text","name":"Author"})"),
            std::string::npos)
      << books;
  EXPECT_NE(books.find(R"({"config":{"targets":["000000000001"],"version":1},)"
                       R"("id":"000000000202","kind":"relation","name":"Runs",)"
                       R"("targets":[{"id":"000000000001","name":"Runs"}]})"),
            std::string::npos)
      << books;

  // Asks for the detailed form on purpose: a global collection's answer has no member that depends
  // on it. Notes and notes are two collections whose names differ only in case, and both are
  // listed.
  EXPECT_EQ(text("describe_collection", R"({"collection":"Everything","detail":"detailed"})"),
            R"({"collections":[{"id":"000000000001","name":"Runs"},{"id":"000000000002","name":"Books"},)"
            R"({"id":"000000000003","name":"Notes"},{"id":"000000000004","name":"notes"}],"description":null,)"
            R"("fields":[],"global":true,"icon":null,"id":"000000000005","name":"Everything","views":[]})");
  // Secret is closed to AI, and the answer is the one for a name that does not exist. Only the
  // start is compared, because more text follows in the message.
  EXPECT_TRUE(text("describe_collection", R"({"collection":"Secret"})").starts_with(
      "notFound: No collection named \"Secret\"."));
}

// Covers both sides of the options list: tags that are offered but carried by no entry, and a tag
// that is carried but no longer offered.
TEST_F(CollectionTools, DescribeCollectionShowsOptionsJustGivenAndTagsStillCarried) {
  ASSERT_TRUE(
      call("add_property", R"({"collection":"Books","title":"Shelf","kind":"tags","options":["To read","Read"]})"));
  const json::Value books = json_of(call_text("describe_collection", R"({"collection":"Books"})"));
  // Points into `books`, which therefore has to be a named local that lives to the end of the
  // test.
  const json::Value* shelf = nullptr;
  for (const json::Value& p : books.find("properties")->as_array()) {
    if (p.find("name")->as_string() == "Shelf") shelf = &p;
  }
  // Ends the test here when the property is missing, before the null pointer is followed below.
  ASSERT_NE(shelf, nullptr);
  std::vector<std::string> options;
  for (const json::Value& o : shelf->find("options")->as_array()) {
    // Compares names and counts only, as the ids of the new options are not fixed by the test.
    options.push_back(fmt::format("{} {}", o.find("name")->as_string(), json::to_text(*o.find("entries"))));
  }
  EXPECT_EQ(options, (std::vector<std::string>{"To read 0", "Read 0"}));

  // A tag an entry carries that the property no longer offers still shows, after the options.
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"updateProperty","id":"{}","tagOptions":["{}"]}})", kLabels, kHard)}));
  const std::string runs = text("describe_collection", R"({"collection":"Runs"})");
  // The order is part of the check: Hard is offered and comes first with 0 entries, then Easy with
  // the one entry that still carries it.
  EXPECT_NE(runs.find(R"("options":[{"entries":0,"id":"000000000302","name":"Hard"},)"
                      R"({"entries":1,"id":"000000000301","name":"Easy"}])"),
            std::string::npos)
      << runs;
}

// The cursor 5 skips the five properties of Runs and leaves the two of Books, out of 7 in all.
// Naming Runs brings the total down to 5, because the filter is applied before the page is cut.
TEST_F(CollectionTools, ListPropertiesPagesTheCatalogue) {
  EXPECT_EQ(text("list_properties", R"({"limit":2,"cursor":"5"})"),
            R"({"next_cursor":null,"properties":[)"
            R"({"collection":"Books","collection_id":"000000000002","id":"000000000201","kind":"text","name":"Author",)"
            R"("unit":null},)"
            R"({"collection":"Books","collection_id":"000000000002","id":"000000000202","kind":"relation",)"
            R"("name":"Runs","unit":null}],"total":7})");
  EXPECT_EQ(text("list_properties", R"({"collection":"Runs","limit":1})"),
            R"({"next_cursor":"1","properties":[{"collection":"Runs","collection_id":"000000000001",)"
            R"("id":"000000000101","kind":"number","name":"Distance","unit":"km"}],"total":5})");
  // This tool takes plain collections only, so a global one is refused as invalid. Nine characters
  // are compared, which leaves the wording of the message free.
  EXPECT_EQ(text("list_properties", R"({"collection":"Everything"})").substr(0, 9), "invalid: ");
}

class CollectionViews : public CollectionTools {
 protected:
  // `views` is inserted as an argument, so its braces are taken as they are; a caller that builds
  // the text with fmt::format has to double its own. A failed ASSERT leaves only this helper, not
  // the test that called it, so the test runs on and fails at its next comparison as well.
  void add_views(std::string_view views) {
    auto r = apply({fmt::format(R"({{"op":"updateCollection","id":"{}","settings":{{"version":1,"views":{}}}}})",
                                kRuns, views)});
    ASSERT_TRUE(r) << r.error().text();
  }
};

// Runs has no views at first, which gives the empty list in "Views: .". After two are added, the
// message shows them in stored order, each with the id that `totals` would accept.
TEST_F(CollectionViews, NoViewNamesTheViewsThereAre) {
  EXPECT_EQ(text("get_collection_views", R"({"collection":"Runs","totals":"Long runs"})"),
            R"(notFound: No view "Long runs". Views: . | Pass totals as a view id or name from this list.)");
  add_views(fmt::format(R"([{{"id":"{}","kind":"table","name":"Long runs"}},{{"id":"v2","kind":"board","name":"B"}}])",
                        kLongRuns));
  EXPECT_EQ(text("get_collection_views", R"({"collection":"Runs","totals":"Short"})"),
            R"(notFound: No view "Short". Views: Long runs (0000000000b3), B (v2). | Pass totals as a view id or )"
            R"(name from this list.)");
}

// Without a detail argument both layouts are present, here as null, and "concise" leaves them out.
// The views keep their stored member names, so it is "groupBy" here but "group_by" in the totals.
TEST_F(CollectionViews, ViewsAsStoredWithLayoutByDetail) {
  add_views(R"([{"id":"v2","kind":"board","name":"B","groupBy":"@date"}])");
  EXPECT_EQ(text("get_collection_views", R"({"collection":"Runs"})"),
            R"({"card_layout":null,"child_columns":null,"collection":"Runs","collection_id":"000000000001",)"
            R"("views":[{"groupBy":"@date","id":"v2","kind":"board","name":"B"}]})");
  EXPECT_EQ(text("get_collection_views", R"({"collection":"Runs","detail":"concise"})"),
            R"({"collection":"Runs","collection_id":"000000000001",)"
            R"("views":[{"groupBy":"@date","id":"v2","kind":"board","name":"B"}]})");
  EXPECT_EQ(text("get_collection_views", R"({"collection":"Everything"})"),
            R"({"collection":"Everything","collection_id":"000000000005","views":[]})");
}

// Evening run gets a distance of 10, so the filtered view sums 10 and 5.2 to 15.2 over two
// entries. The view v2 has no filter and counts all three entries of Runs.
TEST_F(CollectionViews, TotalsOfOneViewOverEveryMatchingEntry) {
  ASSERT_TRUE(apply({fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"{}","value":{{"num":10}}}})",
                                 kEveningRun, kDistance)}));
  // The numbered fields let one id be used in several places: {1} is the distance property in the
  // filter and in both footers.
  add_views(fmt::format(
      R"([{{"id":"{0}","kind":"table","name":"Long runs","filters":[{{"field":"{1}","op":"gt","value":3}},)"
      R"({{"field":"@title","op":"contains","value":"run"}}],"footer":{{"{1}":"sum","@title":"countAll"}}}},)"
      R"({{"id":"v2","kind":"table","name":"By tag","groupBy":"{2}","footer":{{"{1}":"average"}}}}])",
      kLongRuns, kDistance, kLabels));
  // By name in other case; two filters are sent as one "and" group (both hold for both runs).
  EXPECT_EQ(text("get_collection_views", R"({"collection":"Runs","detail":"concise","totals":"LONG RUNS"})"),
            R"({"collection":"Runs","collection_id":"000000000001","totals":{"count":2,"values":{)"
            R"("Distance":{"calc":"sum","text":"15.2 km","value":15.2},)"
            R"("Title":{"calc":"countAll","text":"2","value":2}},"view":"Long runs","view_id":"0000000000b3"},)"
            R"("views":[{"filters":[{"field":"000000000101","op":"gt","value":3},)"
            R"({"field":"@title","op":"contains","value":"run"}],"footer":{"000000000101":"sum",)"
            R"("@title":"countAll"},"id":"0000000000b3","kind":"table","name":"Long runs"},)"
            R"({"footer":{"000000000101":"average"},"groupBy":"000000000104",)"
            R"("id":"v2","kind":"table","name":"By tag"}]})");
  // The Easy group holds one entry, so its average is that entry's own 5.2. `group_by` gives the
  // property's name, Tags, though the stored view holds its id.
  const std::string grouped = text("get_collection_views", R"({"collection":"Runs","detail":"concise","totals":"v2"})");
  EXPECT_NE(grouped.find(R"("totals":{"count":3,"group_by":"Tags","groups":[)"), std::string::npos) << grouped;
  // `capped` is written only when groups were left out, so the member itself must be missing here,
  // not just false.
  EXPECT_EQ(grouped.find("\"capped\""), std::string::npos) << grouped;
  EXPECT_NE(grouped.find(R"({"count":1,"key":"000000000301","label":"Easy","values":{"Distance":{"calc":"average",)"
                         R"("text":"5.2 km","value":5.2}}})"),
            std::string::npos)
      << grouped;
}

}  // namespace
}  // namespace tw::tools::test_support
