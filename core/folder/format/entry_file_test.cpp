/*
 * Checks entry files in both directions: the text `render_entry_file` writes for an entry of a
 * model, and how `read_front_matter` and `split_sections` take such a text apart. A fixture test
 * starts with an empty model, because GoogleTest builds a new `EntryFileTest` for it, and puts in
 * rows with the `entry_testing` helpers. It then compares whole files, single front-matter values
 * or error messages. Where a test reads a file back, `collection_keys` supplies the keys for
 * matching front-matter pairs and section markers to properties. The expected texts are exact, so
 * a changed blank line, quote or key order fails here.
 */
#include "core/folder/format/entry_file.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/folder/format/entry_file_test_support.h"

namespace tw::folder {
namespace {

using core::MemberKind;
using core::PropertyKind;
using namespace entry_testing;

// 2026-10-11T04:00:00Z, 07:00 in Helsinki.
constexpr int64_t kMorning = 1791691200000;
// In milliseconds, like the other times here: 24 * 3600000.
constexpr int64_t kDay = 86400000;

// Both lookups answer nothing, so no test depends on a picture being found and icons such as 📘 are
// expected in the file as they were set.
PictureNames no_pictures() {
  return PictureNames{[](std::string_view) { return std::optional<std::string>(); },
                      [](std::string_view) { return std::optional<AttachmentAtPath>(); }};
}

struct EntryFileTest : ::testing::Test {
  FolderModel m;
  FolderNames names;
  PictureNames pictures = no_pictures();

  // An entry without a file fails the test here, and the empty string then lets the caller go on
  // to its own comparison. ASSERT cannot be used in a function that returns a value. A test that
  // expects no file has to call `render_entry_file` itself.
  std::string render(std::string_view id, bool include_closed = false) {
    std::optional<std::string> text = render_entry_file(m, names, id, pictures, include_closed);
    EXPECT_TRUE(text.has_value()) << id;
    return text.value_or("");
  }
};

TEST_F(EntryFileTest, WritesEveryKeyInOrderAndTheBareDocument) {
  add_collection(m, "c-books", "Books");
  add_property(m, "p-rating", "c-books", "Rating", PropertyKind::Number, "a");
  add_property(m, "p-tags", "c-books", "Tags", PropertyKind::Tags, "b");
  add_property(m, "p-read", "c-books", "Read", PropertyKind::Checkbox, "c");
  add_property(m, "p-started", "c-books", "Started", PropertyKind::Date, "d");
  // The helper returns the stored row, so the config can be set in the same statement.
  add_property(m, "p-related", "c-books", "Related", PropertyKind::Relation, "e").config.targets = {"c-books"};
  add_property(m, "p-notes", "c-books", "Notes", PropertyKind::Document, "f");
  add_property(m, "p-timer", "c-books", "Timer", PropertyKind::Stopwatch, "g");
  add_property(m, "p-extra", "c-books", "Extra", PropertyKind::Json, "h");
  add_property(m, "p-subtitle", "c-books", "Subtitle", PropertyKind::Text, "i");

  core::EntryRow& dune = add_entry(m, "e-dune", "c-books", "Dune");
  // Four hours before 04:00 UTC is midnight UTC, the form in which these tests store an all-day
  // date. With `all_day` set, only 2026-10-11 is written, without time or offset, even though the
  // entry has a zone.
  dune.date_start = kMorning - 4 * 3600000;
  dune.all_day = true;
  dune.date_end = dune.date_start + kDay;
  dune.icon = "📘";
  // The extra 1500 ms show up as 07:00:01.500 in `created`, which takes its +03:00 from the
  // entry's `date_tz`.
  dune.created_at = kMorning + 1500;
  dune.date_tz = "Europe/Helsinki";
  core::EntryRow& foundation = add_entry(m, "e-foundation", "c-books", "Foundation");
  foundation.parent_id = "e-dune";
  foundation.date_start = kMorning;
  foundation.created_at = kMorning;

  set_value(m, "e-dune", "p-rating").num = 4.5;
  m.tags["t-scifi"].name = "sci-fi";
  m.tags["t-classic"].name = "classic, old";
  // The order keys run against the order of insertion: "a" belongs to the second tag, so sci-fi
  // must come first in the written list.
  add_member(m, "e-dune", "p-tags", MemberKind::Tag, "t-classic", "b");
  add_member(m, "e-dune", "p-tags", MemberKind::Tag, "t-scifi", "a");
  set_value(m, "e-dune", "p-read").boolean = true;
  core::ValueRow& started = set_value(m, "e-dune", "p-started");
  started.date_start = kMorning;
  started.date_end = kMorning + kDay;
  started.date_tz = "Europe/Helsinki";
  // The two entries link to each other, so each file shows the link twice: under Related as its
  // own value, and under Books, the source's collection, as a backlink.
  add_member(m, "e-dune", "p-related", MemberKind::Relation, "e-foundation", "a");
  add_member(m, "e-foundation", "p-related", MemberKind::Relation, "e-dune", "a");
  set_document(m, "e-dune", "p-notes", "Spice.\n\n");
  core::ValueRow& timer = set_value(m, "e-dune", "p-timer");
  // A stopwatch has both a number and a JSON part, and the expected line holds them together in
  // one object under `num` and `json`.
  timer.num = 90;
  timer.json = json::Value(json::Object{{"running", false}});
  set_value(m, "e-dune", "p-extra").json = json::Value(json::Array{1, "two"});
  set_value(m, "e-dune", "p-subtitle").text = "";  // an empty text writes nothing

  // Notes is the only document and there is no grid, so its text follows the fence without a
  // marker, and both of its trailing line feeds stay.
  EXPECT_EQ(render("e-dune"),
            "---\n"
            "id: e-dune\n"
            "title: Dune\n"
            "date: 2026-10-11\n"
            "date_end: 2026-10-12\n"
            "icon: 📘\n"
            "Rating: 4.5\n"
            "Tags: [sci-fi, \"classic, old\"]\n"
            "Read: true\n"
            "Started: 2026-10-11T07:00:00+03:00/2026-10-12T07:00:00+03:00\n"
            "Related: [\"[[Books/Foundation]]\"]\n"
            "Timer: {\"json\": {\"running\": false}, \"num\": 90}\n"
            "Extra: [1, two]\n"
            "Books: [\"[[Books/Foundation]]\"]\n"
            "created: 2026-10-11T07:00:01.500+03:00\n"
            "---\n"
            "Spice.\n\n");
  // Foundation has no zone, so its times are written in UTC with a Z. It has no values besides the
  // relation, and the other properties leave no key behind.
  EXPECT_EQ(render("e-foundation"),
            "---\n"
            "id: e-foundation\n"
            "title: Foundation\n"
            "date: 2026-10-11T04:00:00Z\n"
            "parent: \"[[Books/Dune]]\"\n"
            "Related: [\"[[Books/Dune]]\"]\n"
            "Books: [\"[[Books/Dune]]\"]\n"
            "created: 2026-10-11T04:00:00Z\n"
            "---\n");
  // An unknown id gives no text at all, which differs from an empty file.
  EXPECT_EQ(render_entry_file(m, names, "e-missing", pictures, false), std::nullopt);
}

TEST_F(EntryFileTest, DatesInTheirFourForms) {
  add_collection(m, "c", "Log");
  // The zone changes only how an instant is written: the second and third cases share one start
  // and differ in offset. The last case shows that milliseconds are written when they are not
  // zero.
  struct Case {
    int64_t start;
    bool all_day;
    std::optional<std::string> zone;
    std::string_view line;
  } cases[] = {
      {kMorning - 4 * 3600000, true, std::nullopt, "date: 2026-10-11\n"},
      {kMorning, false, "Europe/Helsinki", "date: 2026-10-11T07:00:00+03:00\n"},
      {kMorning, false, std::nullopt, "date: 2026-10-11T04:00:00Z\n"},
      {1500, false, std::nullopt, "date: 1970-01-01T00:00:01.500Z\n"},
  };
  for (const Case& c : cases) {
    // Adding the same id again replaces the whole row, so no zone or all-day flag carries over
    // from the case before.
    core::EntryRow& e = add_entry(m, "e", "c", "Day");
    e.date_start = c.start;
    e.all_day = c.all_day;
    e.date_tz = c.zone;
    const std::string text = render("e");
    // Searching from the title line on also pins the place of the date, directly below the title.
    // The line feed at the end of the expected line rules out a longer value.
    EXPECT_NE(text.find(std::string("\ntitle: Day\n") + std::string(c.line)), std::string::npos) << text;
  }
}

TEST_F(EntryFileTest, TwoDocumentsGetSectionsAndClosedOnesOnlyInSealedCopies) {
  add_collection(m, "c", "Journal");
  add_property(m, "p-notes", "c", "Notes", PropertyKind::Document, "a");
  add_property(m, "p-log", "c", " Log ", PropertyKind::Document, "b");
  // `no_ai` closes a property: the plain file leaves it out, and only a render with
  // `include_closed` shows it.
  add_property(m, "p-diary", "c", "Diary", PropertyKind::Document, "c").config.no_ai = true;
  add_property(m, "p-board", "c", "Board", PropertyKind::Grid, "d");
  add_property(m, "p-mood", "c", "Mood", PropertyKind::Text, "e").config.no_ai = true;
  add_entry(m, "e", "c", "Today").created_at = 0;
  set_document(m, "e", "p-notes", "N\n");
  set_document(m, "e", "p-diary", "secret");
  set_value(m, "e", "p-mood").text = "calm";

  const std::string head = "---\nid: e\ntitle: Today\ndate: 1970-01-01T00:00:00Z\n";
  // Log and Board have no stored text and still get a marker, with the name " Log " trimmed. The
  // three line feeds after N are the text's own, the one that closes the section and the one that
  // makes the empty line between sections.
  EXPECT_EQ(render("e"), head + "created: 1970-01-01T00:00:00Z\n---\n"
                                "<!-- document: Notes -->\nN\n\n\n<!-- document: Log -->\n\n\n<!-- grid: Board -->\n\n");
  // The closed text property Mood and the closed document Diary appear together here. Diary stands
  // before Board because documents come before grids.
  EXPECT_EQ(render("e", true), head + "Mood: calm\ncreated: 1970-01-01T00:00:00Z\n---\n"
                                      "<!-- document: Notes -->\nN\n\n\n<!-- document: Log -->\n\n\n"
                                      "<!-- document: Diary -->\nsecret\n\n<!-- grid: Board -->\n\n");

  // Reading the sections back gives the texts, empty ones included.
  const std::string text = render("e", true);
  const auto parts = read_front_matter(text);
  ASSERT_TRUE(parts.has_value()) << parts.error();
  // The keys include the closed properties, as the render did, so that the Diary marker has a
  // property to match.
  const auto sections = split_sections(m, collection_keys(m, "c", true), parts->body);
  ASSERT_TRUE(sections.has_value()) << sections.error();
  EXPECT_EQ(*sections, (SectionMap{{"p-notes", "N\n"}, {"p-log", ""}, {"p-diary", "secret"}, {"p-board", ""}}));

  // With the closed document left out, one document and a grid still take sections.
  m.properties.at("p-board").deleted_at = 1;
  // Notes and Log are the open documents left at this point, and two documents are enough to need
  // markers.
  EXPECT_EQ(render("e"), head + "created: 1970-01-01T00:00:00Z\n---\n"
                                "<!-- document: Notes -->\nN\n\n\n<!-- document: Log -->\n\n");
  // One open document and one closed: the plain file holds the bare text.
  m.properties.at("p-log").deleted_at = 1;
  EXPECT_EQ(render("e"), head + "created: 1970-01-01T00:00:00Z\n---\nN\n");
  // The sealed copy counts Diary as well, which makes two documents, so the same entry has markers
  // here and none in its plain file.
  EXPECT_EQ(render("e", true), head + "Mood: calm\ncreated: 1970-01-01T00:00:00Z\n---\n"
                                      "<!-- document: Notes -->\nN\n\n\n<!-- document: Diary -->\nsecret\n");
}

TEST_F(EntryFileTest, LinksOnlyToEntriesWithPlainFiles) {
  add_collection(m, "c", "Work");
  // The `Ask` access on the collection is what keeps its entries from being linked; the entry in
  // it carries no flag of its own.
  add_collection(m, "c-private", "Private").ai = core::AiAccess::Ask;
  add_property(m, "p-rel", "c", "Links", PropertyKind::Relation, "a").config.targets = {"c", "c-private"};
  add_property(m, "p-kids", "c", "Kids", PropertyKind::Children, "b");
  // The parent lies in the closed collection, so the file must have no `parent` line.
  add_entry(m, "e", "c", "Plan").parent_id = "e-secret";
  add_entry(m, "e-secret", "c-private", "Secret");
  add_entry(m, "e-hidden", "c", "Hidden").hidden = true;
  add_entry(m, "e-gone", "c", "Gone").deleted_at = 3;
  add_entry(m, "e-kid", "c", "Kid").parent_id = "e";
  // `add_entry` sets only `parent_id`, so the list of children has to be filled by hand for the
  // Kids property.
  m.children["e"] = {"e-kid"};
  // Three reasons for leaving out a link: a closed collection, a hidden entry and a deleted one.
  // With no target left, the Links key itself disappears.
  for (const char* target : {"e-secret", "e-hidden", "e-gone"}) {
    add_member(m, "e", "p-rel", MemberKind::Relation, target, target);
  }
  // A private entry that links here gives no backlink either.
  add_member(m, "e-hidden", "p-rel", MemberKind::Relation, "e", "a");

  // Neither `parent`, Links nor a Work backlink key may appear. Kids is the only link left, since
  // Kid is an open entry.
  EXPECT_EQ(render("e"),
            "---\nid: e\ntitle: Plan\ndate: 1970-01-01T00:00:00Z\nKids: [\"[[Work/Kid]]\"]\n"
            "created: 1970-01-01T00:00:00Z\n---\n");
  EXPECT_EQ(render("e-kid"),
            "---\nid: e-kid\ntitle: Kid\ndate: 1970-01-01T00:00:00Z\nparent: \"[[Work/Plan]]\"\n"
            "created: 1970-01-01T00:00:00Z\n---\n");
}

TEST_F(EntryFileTest, ValueFormsOfTheOtherKinds) {
  add_collection(m, "c", "Kinds");
  add_entry(m, "e", "c", "All");
  const core::EntryRow& e = m.entries.at("e");
  // The property row is replaced under the same id with the wanted kind, so one stored value can
  // be read as several kinds in turn.
  auto value_of = [&](PropertyKind kind) {
    const core::PropertyRow& p = add_property(m, "p", "c", "P", kind, "a");
    return value_to_front(m, names, e, p);
  };
  // No value row exists yet, which gives no pair at all, unlike the JSON null expected below for a
  // row whose number is infinite.
  EXPECT_EQ(value_of(PropertyKind::Number), std::nullopt);
  // JSON has no infinity, so the number becomes null; a Scaler keeps its object around that null.
  set_value(m, "e", "p").num = std::numeric_limits<double>::infinity();
  EXPECT_EQ(value_of(PropertyKind::Number), json::Value(nullptr));
  EXPECT_EQ(value_of(PropertyKind::Scaler), json::Value(json::Object{{"num", nullptr}}));
  // A Formula and a Document give no front-matter value even though a value row is present.
  EXPECT_EQ(value_of(PropertyKind::Formula), std::nullopt);
  EXPECT_EQ(value_of(PropertyKind::Document), std::nullopt);
  // Without the row a Scaler gives nothing, rather than an object with a null in it.
  m.values.clear();
  EXPECT_EQ(value_of(PropertyKind::Scaler), std::nullopt);
  EXPECT_EQ(value_of(PropertyKind::Tags), std::nullopt);
  core::ValueRow& day = set_value(m, "e", "p");
  day.date_start = kMorning - 4 * 3600000;
  // Two days after 2026-10-11 gives 2026-10-13, the end as it is stored, and a slash joins the two
  // dates.
  day.date_end = *day.date_start + 2 * kDay;
  day.all_day = true;
  EXPECT_EQ(value_of(PropertyKind::Date), json::Value("2026-10-11/2026-10-13"));
  // A number written as null reads back as no number: the pair is still written, as "key:".
  set_value(m, "e", "p").num = std::nan("");
  // The last call of `value_of` left the property as a Date, so it is put back to Number before
  // the whole file is rendered.
  add_property(m, "p", "c", "P", PropertyKind::Number, "a");
  EXPECT_NE(render("e").find("\nP:\n"), std::string::npos);
}

TEST_F(EntryFileTest, MediaListsAttachmentsShownInTheFolder) {
  add_collection(m, "c", "Photos");
  add_property(m, "p", "c", "Files", PropertyKind::Media, "a");
  add_entry(m, "e", "c", "Trip");
  for (const char* id : {"a-2", "a-1", "a-out"}) {
    core::AttachmentRow& a = m.attachments[id];
    a.id = id;
    a.path = std::string("2026-10/") + id + ".jpg";
  }
  // The order keys go against the ids, so a-2 has to come first; sorting by id or path would fail.
  add_member(m, "e", "p", MemberKind::File, "a-2", "a");
  add_member(m, "e", "p", MemberKind::File, "a-1", "b");
  add_member(m, "e", "p", MemberKind::File, "a-out", "c");
  // Members in `leave_out` are skipped, although the attachment row and the membership both exist.
  m.leave_out.insert("a-out");
  EXPECT_EQ(value_to_front(m, names, m.entries.at("e"), m.properties.at("p")),
            json::Value(json::Array{"Attachments/2026-10/a-2.jpg", "Attachments/2026-10/a-1.jpg"}));
}

TEST_F(EntryFileTest, EveryWrittenKeyReadsBackToItsRole) {
  add_collection(m, "c", "Odd names");
  // These names would be misread if written bare, for example as a comment, a boolean, a number or
  // a second key, or they hold white space at the ends or a line break.
  const char* names_of_properties[] = {"Fish: chips", "#tag", "a,b", "true", "Ärger", " padded ", "line\nbreak", "007"};
  int order = 0;
  for (const char* name : names_of_properties) {
    const std::string id = "p" + std::to_string(order);
    // The id was built before `order` goes up, so id and order key share a digit. Order keys are
    // strings, and with single digits they sort like the numbers.
    add_property(m, id, "c", name, PropertyKind::Text, std::to_string(order++));
    set_value(m, "e", id).text = std::string("value of ") + name;
  }
  core::EntryRow& e = add_entry(m, "e", "c", "- not a list");
  e.icon = "[x]";
  e.date_start = kMorning;
  e.date_end = kMorning + 1;
  e.date_tz = "Asia/Kolkata";
  const FrontKeys keys = collection_keys(m, "c", false);
  const FrontMatter written = entry_front_matter(m, names, e, keys);
  const auto parts = read_front_matter(render("e"));
  ASSERT_TRUE(parts.has_value()) << parts.error();
  // Equal sizes are required before the loop, which indexes both lists with the same `i`.
  ASSERT_EQ(parts->pairs.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i) {
    EXPECT_EQ(parts->pairs[i], written[i]);
    // The key as read back must lead to the same front key that wrote it, otherwise an edited file
    // would lose that property.
    const FrontKey* key = find_front_key(keys.keys, parts->pairs[i].key);
    ASSERT_NE(key, nullptr) << parts->pairs[i].key;
    EXPECT_EQ(key->key, written[i].key);
  }
  // Indexes 2 and 3 are `date` and `date_end`, after `id` and `title`. 04:00 UTC plus 5:30 is
  // 09:30, and the end is one millisecond later.
  EXPECT_EQ(written[2].value, json::Value("2026-10-11T09:30:00+05:30"));
  EXPECT_EQ(written[3].value, json::Value("2026-10-11T09:30:00.001+05:30"));
  // No zone is passed, so the offset in the text alone must lead back to the exact instant.
  EXPECT_EQ(parse_folder_date(written[3].value.as_string(), std::nullopt), (FolderDate{kMorning + 1, false}));
}

struct ReadCase {
  std::string_view text;
  std::string_view message;
};

TEST(ReadEntryFile, MessagesWordForWord) {
  const ReadCase cases[] = {
      {"---\ntitle: x\n", "The frontmatter has no closing `---` line."},
      {"---\ntitle: a\ntitle: b\n---\n", "The key \"title\" appears twice in the frontmatter."},
      {"---\n- a\n---\n", "The frontmatter must be a list of `key: value` lines."},
  };
  // The messages are compared in full, so rewording one means changing it here too.
  for (const ReadCase& c : cases) {
    const auto got = read_front_matter(c.text);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error(), c.message);
  }
  const auto hello = read_front_matter("---\n---\nHello");
  ASSERT_TRUE(hello.has_value());
  EXPECT_TRUE(hello->pairs.empty());
  EXPECT_EQ(hello->body, "Hello");
  // A file without a front matter is all body, carriage returns and all.
  const auto plain = read_front_matter("---\r\ntitle: x\r\n---\r\nBody");
  ASSERT_TRUE(plain.has_value());
  // The opening line must be exactly `---` and a line feed; with a carriage return in it there is
  // no fence, and no error either.
  EXPECT_EQ(plain->body, "---\r\ntitle: x\r\n---\r\nBody");
  const auto pairs = read_front_matter("---\ntitle: Morning run\ndone: true\n---\nBody\n");
  ASSERT_TRUE(pairs.has_value());
  // An unquoted `true` is read as a boolean, while other plain words stay a string.
  EXPECT_EQ(pairs->pairs, (FrontMatter{{"title", "Morning run"}, {"done", true}}));
  EXPECT_EQ(pairs->body, "Body\n");
}

TEST_F(EntryFileTest, SectionsNeedADocumentPropertyAndNoTextAbove) {
  add_collection(m, "c", "Plain");
  add_property(m, "p-a", "c", "A", PropertyKind::Document, "a");
  add_property(m, "p-b", "c", "B", PropertyKind::Document, "b");
  add_collection(m, "c-none", "Nothing");
  // A collection without documents or grids has no place for text, so the body is refused rather
  // than dropped.
  const auto none = split_sections(m, collection_keys(m, "c-none", false), "Some text\n");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(),
            "This collection has no Block document property, so the text under the frontmatter cannot be saved. Move "
            "the text into a property, or add a Block document property in the app.");
  const auto above = split_sections(m, collection_keys(m, "c", false), "Note\n<!-- document: A -->\nx\n");
  ASSERT_FALSE(above.has_value());
  EXPECT_EQ(above.error(), "Some text sits above the first `<!-- document: … -->` line; put it inside a section.");
  // The marker names the property as the model holds it now.
  m.properties.at("p-b").name = "Renamed";
  // The keys are collected again after the renaming, so the marker matches the new name, in any
  // letter case. Property A has no marker and gets no entry.
  EXPECT_EQ(split_sections(m, collection_keys(m, "c", false), "<!-- document: renamed -->\nx"),
            (SectionMap{{"p-b", "x"}}));
}

}  // namespace
}  // namespace tw::folder
