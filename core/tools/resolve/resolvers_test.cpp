/*
 * Checks the resolvers, and the catalogue lookups behind them, against an engine that holds a
 * seeded account plus look-alike names, a trashed collection and two global collections added by
 * the fixture. Tests make a ToolContext and pass it through several calls, so the catalogue it
 * keeps and its per-call lists carry over from one call to the next. Many errors are compared by
 * their full text and fix, so a change of wording in the resolvers or the catalogue has to be made
 * here as well. The last test needs no engine data and works on rows built by hand.
 */
#include "core/tools/resolve/resolvers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tools/lib/tool_error.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

// This collection is created and then deleted in SetUp, so that it sits in the Trash. The commands
// there repeat the id as literal text, so both places have to change together.
constexpr std::string_view kGone = "0190a5b2-0000-7000-8000-000000000004";
// SetUp creates nothing under this id. It has the same form as the real ones, which makes the
// failure one of lookup and not of format.
constexpr std::string_view kNever = "0190a5b2-0000-7000-8000-00000000000f";
constexpr std::string_view kView = "0190a5b2-0000-7000-8000-0000000000a1";
// These two entries of Books have titles that become equal once trimmed and lower-cased, "Run" and
// " run ", which makes the title ambiguous.
constexpr std::string_view kRun1 = "0190a5b2-0000-7000-8000-0000000000e2";
constexpr std::string_view kRun2 = "0190a5b2-0000-7000-8000-0000000000e3";

class ResolverTest : public SeededAccountTest {
 protected:
  // The base class must run first, because the commands add to collections that the seeded account
  // already holds.
  void SetUp() override {
    SeededAccountTest::SetUp();
    // The "distance" property gives Notes a name that Runs also uses, in another letter case. The
    // two global collections are the edge cases of membership: including an empty list and
    // excluding an empty list.
    auto r = apply({
        R"({"op":"createCollection","id":"0190a5b2-0000-7000-8000-000000000004","name":"Old"})",
        R"({"op":"createProperty","id":"p-ndist","collectionId":"01890000-0000-7000-8000-000000000003","name":"distance","kind":"text"})",
        R"({"op":"createGlobalCollection","id":"g-none","name":"Nothing","settings":{"version":1,"members":{"mode":"include","ids":[]}}})",
        R"({"op":"createGlobalCollection","id":"g-all","name":"All but none","settings":{"version":1,"members":{"mode":"exclude","ids":[]}}})",
        R"({"op":"createEntry","id":"0190a5b2-0000-7000-8000-0000000000e2","collectionId":"01890000-0000-7000-8000-000000000002","title":"Run"})",
        R"({"op":"createEntry","id":"0190a5b2-0000-7000-8000-0000000000e3","collectionId":"01890000-0000-7000-8000-000000000002","title":" run "})",
    });
    ASSERT_TRUE(r) << r.error().text();
    // The delete goes in a second batch once the create has succeeded, which leaves "Old" in the
    // Trash instead of never existing.
    ASSERT_TRUE(apply({R"({"op":"deleteCollection","id":"0190a5b2-0000-7000-8000-000000000004"})"}));
  }
  // A new context starts without a catalogue and with empty lists, so what a test reads from those
  // lists comes from its own calls.
  ToolContext context(std::string_view tool = "read") { return make_tool_context(engine(), twk_actor(), tool); }
};

// Both kinds of row have an id member, so one generic lambda serves whichever alternative the
// variant holds.
std::string id_of(const ResolvedCollection& r) {
  return std::visit([](const auto& row) { return row.id; }, r);
}

std::string s(std::string_view v) { return std::string(v); }

TEST_F(ResolverTest, CollectionsByNameLinkAndId) {
  auto ctx = context();
  // Two collections differ only in letter case, so a name typed in capitals fits both. The
  // resolver reports them with their ids and does not prefer one.
  auto ambiguous = resolve_collection(ctx, "NOTES");
  ASSERT_FALSE(ambiguous);
  EXPECT_EQ(ambiguous.error().code, ErrorCode::Invalid);
  EXPECT_EQ(ambiguous.error().message,
            "2 collections are named \"NOTES\": Notes (" + s(kNotes) + "); notes (" + s(kNotesLower) + ").");
  EXPECT_EQ(ambiguous.error().fix, "Pass the id of the collection you mean instead of its name.");

  // The link has capitals in its scheme and path, a view and a fragment, and still resolves to the
  // collection id inside it.
  std::string view_link = "TARNWICK://Collections/" + s(kRuns) + "?view=" + s(kView) + "#top";
  EXPECT_EQ(id_of(resolve_collection(ctx, view_link).value()), kRuns);
  EXPECT_EQ(id_of(resolve_collection(ctx, "  runs ").value()), kRuns);
  // Runs was resolved twice, by link and by name, but is listed once; the ambiguous "NOTES" before
  // it left no trace.
  EXPECT_EQ(ctx.collections_used, (std::vector<std::string>{s(kRuns)}));

  // A link to the wrong kind of thing gets its own message and is not tried as a collection name.
  auto entry_link = resolve_collection(ctx, "tarnwick://entry/" + s(kMorningRun));
  ASSERT_FALSE(entry_link);
  EXPECT_EQ(entry_link.error().message, "\"" + s(kMorningRun) + "\" names an entry, not a collection.");

  // The catalogue holds no trashed collections, yet the id must be reported as in the Trash and
  // not as unknown. The message repeats the id with its braces, as it was typed.
  auto trashed = resolve_collection(ctx, "{" + s(kGone) + "}");
  ASSERT_FALSE(trashed);
  EXPECT_EQ(trashed.error().code, ErrorCode::InTrash);
  EXPECT_EQ(trashed.error().message, "Collection {" + s(kGone) + "} is in the Trash.");
  EXPECT_EQ(trashed.error().fix, "Restore it first with restore_item (kind collection), or pick another collection.");

  auto never = resolve_collection(ctx, kNever);
  ASSERT_FALSE(never);
  EXPECT_EQ(never.error().code, ErrorCode::NotFound);

  // The swapped letters of "Rnus" are near enough to "Runs" for the error to suggest it with its
  // id.
  auto unknown = resolve_collection(ctx, "Rnus");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
  EXPECT_EQ(unknown.error().message, "No collection named \"Rnus\". Did you mean: Runs (" + s(kRuns) + ")?");
  EXPECT_EQ(unknown.error().fix, "Pass a collection name or id from list_collections.");
}

TEST_F(ResolverTest, HeldBackCollectionsAreNamedInTheNotFoundError) {
  ASSERT_TRUE(apply({R"({"op":"createCollection","id":"c-shut1","name":"Diary","ai":"none"})",
                     R"({"op":"createCollection","id":"c-shut2","name":"Health","ai":"none"})"}));
  auto ctx = context();
  // Diary exists but is closed to AI, so the answer is the same "not found" as for an unknown
  // name. The caller learns only the number of such collections, here 2, and not whether Diary is
  // one of them.
  auto unknown = resolve_collection(ctx, "Diary");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message,
            "No collection named \"Diary\". 2 collection(s) are not open to AI (No AI, Ask me first or Hidden); if "
            "you meant one of those, it stays closed.");
}

// A collection's name is looked up without the whole catalogue when the call has none yet; that
// lookup answers exactly as the catalogue's: the same row, or the same error with its near names
// and its count of collections kept back, for every kind of caller. Among the texts: names in
// other letter case and with blanks around them, a name of two collections, ids in other forms,
// links, a collection in the Trash, an unknown id and name, global collections, and collections
// closed to AI (No AI, Ask me first, Hidden) and one kept from AI and moved back.
TEST_F(ResolverTest, ANameLookupWithoutTheCatalogueAnswersAsTheCatalogue) {
  ASSERT_TRUE(apply({R"({"op":"createCollection","id":"c-shut1","name":"Diary","ai":"none"})",
                     R"({"op":"createCollection","id":"c-ask","name":"Health","ai":"ask"})",
                     R"({"op":"createCollection","id":"c-hid","name":"Plans","hidden":true})",
                     R"({"op":"createCollection","id":"c-open","name":"Ideas","ai":"none"})",
                     R"({"op":"updateCollection","id":"c-open","ai":"any"})"}));
  const std::string texts[] = {"Runs",
                               "  runs ",
                               "RUNS",
                               "rUnS",
                               "NOTES",
                               "notes",
                               s(kBooks),
                               "{" + s(kBooks) + "}",
                               "01890000-0000-7000-8000-000000000002",
                               "018900000000700080000000000000002",
                               "TARNWICK://Collections/" + s(kRuns) + "?view=" + s(kView) + "#top",
                               "tarnwick://entry/" + s(kMorningRun),
                               "Old",
                               s(kGone),
                               "{" + s(kGone) + "}",
                               s(kNever),
                               "Rnus",
                               "",
                               "   ",
                               "Nothing",
                               "g-none",
                               "ALL BUT NONE",
                               s(kEverything),
                               "Diary",
                               "c-shut1",
                               "Health",
                               "Plans",
                               "c-hid",
                               "ideas"};
  const core::Actor callers[] = {twk_actor(), user_actor(), ai_actor(), mcp_actor()};
  // Turns a result into one line of text, so that rows and errors go through the same comparison
  // and a mismatch prints readably. Errors are compared by code, message and fix together.
  const auto shown = [](const Result<ResolvedCollection>& r) {
    if (!r) return fmt::format("error {} | {} | {}", static_cast<int>(r.error().code), r.error().message, r.error().fix);
    return std::visit([](const auto& row) { return fmt::format("{} {} {}", row.id, row.name, row.order_key); }, *r);
  };
  for (const core::Actor& caller : callers) {
    for (const std::string& text : texts) {
      SCOPED_TRACE(::testing::Message() << caller.program << " \"" << text << "\"");
      // A fresh context for each text keeps the first lookup on the path without a catalogue; one
      // reused from an earlier text might already hold it.
      ToolContext light = make_tool_context(engine(), caller, "read");
      auto looked_up = resolve_collection(light, text);
      // Without this check the test could pass while comparing the catalogue with itself, had the
      // lookup loaded it on the way.
      EXPECT_FALSE(light.catalogue);
      ToolContext whole = make_tool_context(engine(), caller, "read");
      // The catalogue is loaded before the resolve, so that the second lookup finds it in the
      // context and answers from it.
      ASSERT_TRUE(context_catalogue(whole));
      auto from_catalogue = resolve_collection(whole, text);
      EXPECT_EQ(shown(looked_up), shown(from_catalogue));
      if (looked_up && from_catalogue) {
        // The line of text does not tell a collection from a global collection, so the kind is
        // compared on its own. If the kinds differ, the std::get below throws and the test fails
        // there.
        EXPECT_EQ(looked_up->index(), from_catalogue->index());
        if (auto* c = std::get_if<core::CollectionRow>(&*looked_up)) {
          EXPECT_EQ(*c, std::get<core::CollectionRow>(*from_catalogue));
        } else {
          EXPECT_EQ(std::get<core::GlobalCollectionRow>(*looked_up), std::get<core::GlobalCollectionRow>(*from_catalogue));
        }
      }
      // The note left in the context is part of the behaviour too, so both paths must record the
      // same collections.
      EXPECT_EQ(light.collections_used, whole.collections_used);
    }
  }
}

TEST_F(ResolverTest, GlobalCollectionsAndTheirMembers) {
  auto ctx = context();
  // The name resolves well enough, but this variant refuses the global collection it finds.
  auto plain = resolve_plain_collection(ctx, "Nothing");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "\"Nothing\" (g-none) is a global collection, which shows entries of several collections.");
  auto all = resolve_collection(ctx, "all but none").value();
  // Excluding an empty list leaves out nothing, so the members are the four live collections.
  // "Old" is not counted, as it is in the Trash.
  EXPECT_EQ(member_collection_ids(ctx, all).value().size(), 4u);
  // Including an empty list gives no members, which is a successful empty answer and not an error.
  EXPECT_TRUE(member_collection_ids(ctx, resolve_collection(ctx, "g-none").value()).value().empty());
  // Global collections were resolved and expanded above, yet neither they nor their members are
  // noted as used.
  EXPECT_TRUE(ctx.collections_used.empty());
}

TEST_F(ResolverTest, EntriesByTitleLinkAndId) {
  auto ctx = context();
  // Letter case and outer blanks of the title do not matter, and the collection may be given by
  // name.
  auto by_title = resolve_entry(ctx, " morning RUN ", "Runs");
  ASSERT_TRUE(by_title) << by_title.error().text();
  EXPECT_EQ(by_title->ref.id, kMorningRun);
  // The entry is noted together with its collection's id, although the call named the collection
  // only as "Runs".
  EXPECT_EQ(ctx.entries_resolved, (std::vector<ResolvedEntry>{{s(kMorningRun), s(kRuns)}}));

  // Without a collection the title is looked for among the words search's hits.
  EXPECT_EQ(resolve_entry(ctx, "Evening run").value().ref.id, kEveningRun);
  EXPECT_EQ(resolve_entry(ctx, "dune").value().ref.id, kDune);
  // "Morning run" and "Evening run" contain the word as well, but only titles equal to it as a
  // whole count, which leaves the two in Books.
  auto across = resolve_entry(ctx, "Run");
  ASSERT_FALSE(across);
  EXPECT_EQ(across.error().message,
            "2 entries are named \"Run\": Run in Books (" + s(kRun1) + ");  run  in Books (" + s(kRun2) + ").");
  // Blanks inside a title do count: two spaces between the words do not match the single space
  // stored.
  EXPECT_FALSE(resolve_entry(ctx, "morning  run", "Runs"));

  // Giving the collection does not help when both entries are in it. The second title is shown as
  // stored, with its blanks, hence the double spaces in the expected text.
  auto two = resolve_entry(ctx, "Run", "Books");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message,
            "2 entries are named \"Run\": Run in Books (" + s(kRun1) + ");  run  in Books (" + s(kRun2) + ").");
  EXPECT_EQ(two.error().fix, "Pass the id of the entry you mean instead of its name.");

  auto missing = resolve_entry(ctx, "Morning ran", "Runs");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message,
            "No entry named \"Morning ran\". Did you mean: Morning run in Runs (" + s(kMorningRun) + ")?");
  EXPECT_EQ(missing.error().fix,
            "Pass the entry id from a search or query_entries result, or the exact title (add collection to narrow it).");

  std::string upper = "TARNWICK://ENTRY/" + s(kMorningRun);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF. The id's hex letters become capitals along with the scheme.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(resolve_entry(ctx, upper).value().ref.id, kMorningRun);

  // The size is taken before the failing call, to show that a failed resolve adds nothing to the
  // list.
  size_t before = ctx.entries_resolved.size();
  // For an entry, a collection link with a view in it is refused as naming the view.
  // resolve_collection accepts a link of the same shape and reads the collection from it.
  auto view = resolve_entry(ctx, "tarnwick://collections/" + s(kRuns) + "?view=" + s(kView));
  ASSERT_FALSE(view);
  EXPECT_EQ(view.error().message, s(kView) + " names a view, not an entry.");
  EXPECT_EQ(ctx.entries_resolved.size(), before);
}

// Imported and hand-made data keep ids that are not UUIDs. Found by its title, such an entry is
// read by its stored id; it used to be looked up by title again, without end.
TEST_F(ResolverTest, AnEntryWhoseIdIsNoUuidIsFoundByItsTitle) {
  ASSERT_TRUE(apply({R"({"op":"createEntry","id":"e2","collectionId":"01890000-0000-7000-8000-000000000002","title":"Hand made"})"}));
  auto ctx = context();
  // Both ways of finding a title are covered, within one collection and across all of them, since
  // each ends by reading the entry through its stored id.
  for (std::optional<std::string_view> collection : {std::optional<std::string_view>("Books"), std::optional<std::string_view>()}) {
    auto found = resolve_entry(ctx, "Hand made", collection);
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(found->ref.id, "e2");
    EXPECT_EQ(found->ref.title, "Hand made");
  }
}

TEST_F(ResolverTest, FieldsPreferTheCollectionsProperties) {
  auto ctx = context();
  std::vector<std::string> runs = {s(kRuns)};
  // Runs has a property called Date, and it wins over the built-in field of the same word.
  EXPECT_EQ(resolve_field_ref(ctx, runs, " date ").value().field(), kDay);
  // The "@" form asks for the built-in field even where a property has that name.
  EXPECT_EQ(resolve_field_ref(ctx, runs, "@date").value().field(), "@date");
  // An "@" name is passed through as given, without a check that such a field exists.
  EXPECT_EQ(resolve_field_ref(ctx, runs, "@whatever").value().field(), "@whatever");
  // Runs has no property named title, so the word falls back to the built-in field.
  EXPECT_EQ(resolve_field_ref(ctx, runs, "title").value().field(), "@title");
  // Without a collection the built-in field wins, although Runs has a Date property.
  EXPECT_EQ(resolve_field_ref(ctx, {}, "date").value().field(), "@date");

  auto missing = resolve_field_ref(ctx, runs, "Distanse");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "No property in \"Runs\" named \"Distanse\". Did you mean: Distance (number, " + s(kDistance) + ")?");
  EXPECT_EQ(missing.error().fix,
            "Use one of its properties: Distance, Date, Done, Tags, Comment. describe_collection shows them with "
            "their kinds.");

  // With no collection given, the names in Runs and Notes both match in spite of their letter
  // case, so the caller has to choose.
  auto several = resolve_field_ref(ctx, {}, "DISTANCE");
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message,
            "Several collections have a property named \"DISTANCE\": Runs (" + s(kDistance) + "); Notes (p-ndist).");
  EXPECT_EQ(several.error().fix, "Pass collection as well, or the property id.");
  auto nothing = resolve_field_ref(ctx, {}, "Heart rate");
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error().message, "No property named \"Heart rate\".");

  // This collection has no properties, so the fix puts a hint in place of the list.
  auto empty = resolve_field_ref(ctx, {s(kNotesLower)}, "x");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().fix,
            "Use one of its properties: (none yet; add_property adds one). describe_collection shows them with their "
            "kinds.");
}

TEST_F(ResolverTest, OneCatalogueQueryPerCallUntilAWrite) {
  auto ctx = context("save_memory");
  auto first = context_catalogue(ctx).value();
  // The same pointer means that the second call was answered from the context without building a
  // new catalogue.
  EXPECT_EQ(context_catalogue(ctx).value().get(), first.get());
  auto outcome = commit_commands(ctx, commands_of({R"({"op":"createCollection","id":"c-new","name":"Fresh"})"}));
  ASSERT_TRUE(outcome) << outcome.error().text();
  auto second = context_catalogue(ctx).value();
  // The test still holds the first catalogue, so its address cannot have been reused and a
  // different pointer really means a new object.
  EXPECT_NE(second.get(), first.get());
  EXPECT_TRUE(find_catalogue_collection_by_id(*second, "c-new"));
  // A holder of the old catalogue keeps an unchanged snapshot: the write makes the context load
  // another and does not alter the first.
  EXPECT_FALSE(find_catalogue_collection_by_id(*first, "c-new"));
}

TEST_F(ResolverTest, TagsByIdThenName) {
  auto ctx = context();
  auto cat = context_catalogue(ctx).value();
  EXPECT_EQ(find_tag(*cat, " EASY ")->id, kEasy);
  EXPECT_EQ(find_tag(*cat, kHard)->name, "Hard");
  // A missing tag is a null pointer and not an error; tag_not_found_error builds the message
  // separately.
  EXPECT_EQ(find_tag(*cat, "Medium"), nullptr);
  auto e = tag_not_found_error(*cat, "Easyy");
  EXPECT_EQ(e.message, "No tag named \"Easyy\". Did you mean: Easy (" + s(kEasy) + ")?");
  EXPECT_EQ(e.fix, "Pass a tag name or id from describe_collection (each tags property lists its options).");
}

TEST_F(ResolverTest, NamesOfPropertiesMatchTheWayTheCatalogueMatchesThem) {
  core::PropertyRow uses, zyme;
  uses.id = "p-uses";
  uses.name = "Last used";
  zyme.id = "p-zyme";
  zyme.name = "Žymė";
  const std::vector<const core::PropertyRow*> properties = {&uses, &zyme};
  // Part of a name does not match, and neither does a property's id, because this lookup compares
  // names alone. The Lithuanian name shows that letter case is also ignored outside ASCII.
  const std::pair<std::string_view, const core::PropertyRow*> cases[] = {
      {"Last used", &uses}, {"  LAST USED ", &uses}, {"žYMĖ", &zyme}, {"Last", nullptr}, {"p-uses", nullptr},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(first_property_named(properties, name), want) << name;
}

}  // namespace
}  // namespace tw::tools
