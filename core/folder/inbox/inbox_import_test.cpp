/*
 * Runs whole imports against a worker and its engine, and checks each one from three sides: the
 * returned report, the worker's model and the engine's log. Most tests write one source file
 * through the fixture and import it at a fixed time; the tests for a folder source and a missing
 * source call the run directly. Where nothing may be written, a test notes the model's sequence
 * number first and then expects no log lines after it. Imports within one test share the same
 * worker, so a later import sees what an earlier one changed.
 */
#include "core/folder/inbox/inbox_import.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "core/folder/inbox/inbox_files.h"
#include "core/folder/inbox/inbox_test_support.h"
#include "core/folder/outbound/write_pass.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace tw::folder {
namespace {

using test_support::InboxAccount;
using test_support::kInboxDistance;
using test_support::kInboxNow;
using test_support::kInboxRuns;
using test_support::kPassBooks;
using test_support::kPassDune;
using test_support::kPassHidden;
using test_support::kPassNotes;
using test_support::kPassReader;

// Serves as the failure text of the table test, so that a mismatch shows each row label beside its
// message.
std::string import_test_errors_text(const std::vector<RowError>& errors) {
  std::string out;
  for (const RowError& e : errors) out += fmt::format("[{}] {}\n", e.row, e.message);
  return out;
}

// GoogleTest builds a new fixture for each test, so changes to the model or engine carry over
// between the imports of one test but not between tests.
class InboxImport : public InboxAccount {
 protected:
  // Imports a file written under the temporary directory (outside the folder), as `twk import` would.
  ImportResult import_file(std::string_view name, std::string_view text, bool dry_run = false,
                           std::optional<std::string> collection = std::nullopt) {
    // The name is part of the input: without a collection column or a requested collection, its
    // stem picks the collection ("Runs.csv" goes to Runs), and it also starts the row labels in
    // the report.
    const std::filesystem::path source = dir_ / "drop" / name;
    test_support::put_folder_text(source, text);
    return run_import_request(worker_, ImportRunRequest{source, std::move(collection), dry_run}, kInboxNow);
  }

  // Looks up the entry's values first and the Distance property second. An entry without values,
  // one without a Distance, and a Distance that holds no number all come out as nullopt, so a
  // caller cannot tell them apart.
  std::optional<double> distance_of(std::string_view entry_id) const {
    const auto values = worker_.model.values.find(std::string(entry_id));
    if (values == worker_.model.values.end()) return std::nullopt;
    const auto found = values->second.find(std::string(kInboxDistance));
    return found == values->second.end() ? std::nullopt : found->second.num;
  }
};

TEST_F(InboxImport, RowsOfOneCsvBecomeOneUndoGroupAndABadCellLeavesOnlyItsRowOut) {
  // Taken before the import, so that the log check below sees only lines written after this point.
  const int64_t seq = worker_.model.seq;
  auto report = import_file("Runs.csv", "title,Distance\nMorning,5.2\nEvening,x\n");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->rows, 2u);
  EXPECT_EQ(report->created, 1u);
  EXPECT_EQ(report->failed, 1u);
  EXPECT_EQ(report->at, kInboxNow);
  EXPECT_FALSE(report->dry_run);
  // Row numbers count the header as row 1: Morning is row 2 and Evening row 3.
  EXPECT_EQ(report->errors, (std::vector<RowError>{{"Runs.csv row 3 (Evening)", "`Distance`: must be a number."}}));
  ASSERT_TRUE(report->group);

  const auto runs = entries_of(kInboxRuns);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]->title, "Morning");
  EXPECT_EQ(distance_of(runs[0]->id), 5.2);
  EXPECT_TRUE(worker_.pending.entries.contains(runs[0]->id)) << "the next write pass writes the new entry's file";

  const auto lines = test_support::log_lines_after(*engine_, seq);
  // Without this, an empty log would let the loop below pass with nothing checked.
  ASSERT_FALSE(lines.empty());
  for (const core::LogRow& line : lines) {
    EXPECT_EQ(line.group_id, *report->group);
    EXPECT_EQ(line.actor_kind, schema::ActorKind::Folder);
    ASSERT_TRUE(line.reason);
    // The logged reason names the file under `_inbox/`, although this source was read from the
    // drop directory.
    EXPECT_EQ(line.reason->file, "_inbox/Runs.csv");
  }

  // One undo takes the whole import back.
  auto undone = core::undo_write(*engine_, core::Actor::user(std::string(test_support::kPassDevice)), *report->group);
  ASSERT_TRUE(undone) << undone.error().text();
  // The undo goes straight to the engine, so the worker has to take in the engine's messages
  // before its model is checked for the removal.
  take_in_messages(worker_);
  EXPECT_TRUE(entries_of(kInboxRuns).empty());
}

// The cases run in order on one worker and build on each other's changes. The case that expects
// Dune to be unchanged has to come before the one that renames it to Kappa, otherwise its row
// would count as an update.
TEST_F(InboxImport, EachRowEndsInAChangeNoChangeOrItsError) {
  const std::string dune(kPassDune);
  const std::string reader(kPassReader);
  const std::string hidden(kPassHidden);
  const std::string unknown_id = "01890000-0000-7000-8000-0000000bad01";
  // The expected failed count is not a field of its own: it is the size of `errors`, so each
  // failed row needs exactly one error here.
  struct Case {
    std::string name;
    std::string text;
    uint64_t created, updated, unchanged;
    std::vector<RowError> errors;
  };
  // A file that cannot be read as rows is reported under its bare name and counts as one failed
  // row. "Books.txt" has a header and one line, yet its expected total is 0 + 0 + 0 + 1 = 1.
  const std::vector<Case> cases = {
      {"Books.csv", "title,collection\nAlpha,Books\nBeta,Nope\n", 1, 0, 0,
       {{"Books.csv row 3 (Beta)", "there is no collection \"Nope\"."}}},
      {"books.csv", "title\nGamma\n", 1, 0, 0, {}},
      {"Shelf.csv", "title\nDelta\n", 0, 0, 0,
       {{"Shelf.csv row 2 (Delta)",
         "no collection is called \"Shelf\": add a `collection` column, or name the file or its folder like the "
         "collection."}}},
      {"Books.csv", "title,Colour\nEps,\nZeta,red\n", 0, 0, 0,
       {{"Books.csv row 2 (Eps)", "`Colour` is not a property of this collection (see its _schema.md)."},
        {"Books.csv row 3 (Zeta)", "`Colour` is not a property of this collection (see its _schema.md)."}}},
      {"Books.csv", "title, whisper \nEta,psst\n", 0, 0, 0,
       {{"Books.csv row 2 (Eta)", "`whisper` is closed to AI, so it cannot be set from a file. Set it in the app."}}},
      {"Books.csv", fmt::format("id,title\n{},Theta\n", unknown_id), 0, 0, 0,
       {{"Books.csv row 2 (Theta)",
         fmt::format("there is no entry with id {}. Leave `id` empty to add a new entry.", unknown_id)}}},
      {"Books.csv", fmt::format("id,title\n{},Iota\n", hidden), 0, 0, 0,
       {{"Books.csv row 2 (Iota)", "this entry is private or Hidden, so it cannot be changed from outside the app."}}},
      {"Books.csv", fmt::format("id,title\n{},Dune\n{},Reader\n", dune, reader), 0, 0, 2, {}},
      {"Books.csv", fmt::format("id,title\n{},Kappa\n{},Lambda\n", dune, dune), 0, 1, 0,
       {{"Books.csv row 3 (Lambda)", "another row of this import already changes this entry; keep one row per entry."}}},
      {"Books.csv", "title\n\"Mu\n", 0, 0, 0, {{"Books.csv", "A quoted cell is never closed (it starts before line 3)."}}},
      {"Books.txt", "title\nNu\n", 0, 0, 0, {{"Books.txt", "is not a .csv or .md file, so it was not read."}}},
      // An entry file copied from a collection's folder carries the `created:` line it was written with.
      {"Copied.md", "---\ncollection: Books\ncreated: 2026-01-01T00:00:00Z\n---\n", 1, 0, 0, {}},
      {"Walk.md", "---\ncollection: runs\nDistance: 3\n---\n", 1, 0, 0, {}},
      {"Stroll.md", "---\ncollection: Runs\n---\nWords without a document to hold them.\n", 0, 0, 0,
       {{"Stroll.md",
         "This collection has no Block document property, so the text under the frontmatter cannot be saved. Move "
         "the text into a property, or add a Block document property in the app."}}},
      {"Loose.md", "Just words.\n", 0, 0, 0,
       {{"Loose.md",
         "no collection: add a `collection` column, or import with --collection, or drop the file into "
         "`_inbox/<Collection>/`."}}},
  };
  for (const Case& c : cases) {
    // Prints the case's text with a failure, since several cases share the name "Books.csv".
    SCOPED_TRACE(c.text);
    auto report = import_file(c.name, c.text);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->created, c.created);
    EXPECT_EQ(report->updated, c.updated);
    EXPECT_EQ(report->unchanged, c.unchanged);
    EXPECT_EQ(report->failed, c.errors.size());
    // Each row ends in exactly one count. The first case has Alpha created and Beta failed, so 1 +
    // 0 + 0 + 1 = 2 rows.
    EXPECT_EQ(report->rows, c.created + c.updated + c.unchanged + c.errors.size());
    EXPECT_EQ(report->errors, c.errors) << import_test_errors_text(report->errors);
    // A group exists only when something was applied; the case with Dune and Reader both unchanged
    // must report none.
    EXPECT_EQ(report->group.has_value(), c.created + c.updated > 0);
    std::filesystem::remove_all(dir_ / "drop");
  }
}

// The file's name points to Runs, but a row's id takes precedence: the entry gets its new title
// and stays in Books.
TEST_F(InboxImport, ARowWithTheIdOfAnEntryElsewhereChangesItInItsOwnCollection) {
  auto report = import_file("Runs.csv", fmt::format("id,title\n{},Arrakis\n", kPassDune));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->updated, 1u);
  const core::EntryRow& dune = worker_.model.entries.at(std::string(kPassDune));
  EXPECT_EQ(dune.title, "Arrakis");
  EXPECT_EQ(dune.collection_id, kPassBooks);
}

TEST_F(InboxImport, ASecondImportOfTheSameRowsChangesNothing) {
  const std::string text = fmt::format("id,title,Notes\n{},Arrakis,Deep desert.\n", kPassDune);
  auto first = import_file("Books.csv", text);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->updated, 1u);
  EXPECT_EQ(worker_.model.documents.at(std::string(kPassDune)).at(std::string(kPassNotes)).markdown, "Deep desert.");
  // Taken after the first import, whose own log lines would otherwise make the last check fail.
  const int64_t seq = worker_.model.seq;
  auto second = import_file("Books.csv", text);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->unchanged, 1u);
  EXPECT_EQ(second->updated, 0u);
  EXPECT_FALSE(second->group);
  EXPECT_TRUE(test_support::log_lines_after(*engine_, seq).empty());
}

// The second file repeats the title and leaves Distance as two spaces. If blank cells cleared
// values, the row would count as updated and 5.2 would be gone.
TEST_F(InboxImport, ABlankCellLeavesAValueAsItIs) {
  auto first = import_file("Runs.csv", "title,Distance\nMorning,5.2\n");
  ASSERT_TRUE(first) << first.error();
  // Copies the id out of the model, because the next import works on that same model.
  const std::string id = entries_of(kInboxRuns).at(0)->id;
  auto second = import_file("Runs.csv", fmt::format("id,title,Distance\n{},Morning,  \n", id));
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->unchanged, 1u);
  EXPECT_EQ(distance_of(id), 5.2);
}

TEST_F(InboxImport, MarkdownFilesOfAFolderSourceGoToTheCollectionOfTheirSubFolder) {
  test_support::put_folder_text(dir_ / "drop" / "Books" / "Dune Messiah.md", "The sequel.\n");
  test_support::put_folder_text(dir_ / "drop" / "Books" / "Renamed.md", fmt::format("---\nid: {}\n---\n", kPassDune));
  test_support::put_folder_text(dir_ / "drop" / "imported" / "Old.md", "Imported before.\n");
  auto report = run_import_request(worker_, ImportRunRequest{dir_ / "drop", std::nullopt, false}, kInboxNow);
  ASSERT_TRUE(report) << report.error();
  // Three files were written but only two count: the one under `imported` is passed over and is
  // not reported as a failure either.
  EXPECT_EQ(report->rows, 2u);
  EXPECT_EQ(report->created, 1u);
  EXPECT_EQ(report->updated, 1u);
  EXPECT_EQ(report->failed, 0u) << (report->errors.empty() ? "" : report->errors[0].message);
  EXPECT_EQ(worker_.model.entries.at(std::string(kPassDune)).title, "Renamed") << "no title: the file's stem";
  const core::EntryRow* messiah = nullptr;
  // Searches by title because Books also holds entries from the fixture, so a fixed index would be
  // fragile.
  for (const core::EntryRow* e : entries_of(kPassBooks)) {
    if (e->title == "Dune Messiah") messiah = e;
  }
  ASSERT_NE(messiah, nullptr);
  // The text under the frontmatter is kept with its final newline.
  EXPECT_EQ(worker_.model.documents.at(messiah->id).at(std::string(kPassNotes)).markdown, "The sequel.\n");
}

TEST_F(InboxImport, ParentLinksAndDatesBecomeTheEntrysPlaceAndDate) {
  write_folder(worker_, kInboxNow);  // links name entries as the folder writes them
  auto report = import_file("Books.csv",
                            "title,parent,date,date_end\n"
                            "Chapter,[[Books/Dune]],2026-10-11,2026-10-12\n"
                            "Lost,[[Books/Nowhere]],,\n"
                            "Backwards,,2026-10-11,2026-10-01\n");
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->created, 1u);
  ASSERT_EQ(report->errors.size(), 2u);
  EXPECT_EQ(report->errors[0].row, "Books.csv row 3 (Lost)");
  // Checks only the opening sentence, so the rest of the message may change without breaking this
  // test.
  EXPECT_TRUE(report->errors[0].message.starts_with("`parent`: there is no entry \"Books/Nowhere\" in the folder."))
      << report->errors[0].message;
  EXPECT_EQ(report->errors[1], (RowError{"Books.csv row 4 (Backwards)", "`date_end` is before `date`."}));
  const core::EntryRow* chapter = nullptr;
  for (const core::EntryRow* e : entries_of(kPassBooks)) {
    if (e->title == "Chapter") chapter = e;
  }
  ASSERT_NE(chapter, nullptr);
  EXPECT_EQ(chapter->parent_id, kPassDune);
  EXPECT_TRUE(chapter->all_day);
  // Dates without a time are stored as UTC midnight in milliseconds. The end is the midnight of
  // the last day itself, 86400000 ms after the start, not of the day after.
  EXPECT_EQ(chapter->date_start, 1791676800000);  // 2026-10-11
  EXPECT_EQ(chapter->date_end, 1791763200000);    // 2026-10-12
}

TEST_F(InboxImport, AnEmptyIconInMarkdownRemovesTheIcon) {
  apply_as_person({fmt::format(R"({{"op":"updateEntry","id":"{}","icon":"📕"}})", kPassDune)});
  ASSERT_EQ(worker_.model.entries.at(std::string(kPassDune)).icon, "📕");
  // The stem "Dune" equals the entry's present title, so the icon is the only change and the
  // update count cannot come from a rename.
  auto report = import_file("Dune.md", fmt::format("---\nid: {}\nicon: \"\"\n---\n", kPassDune));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->updated, 1u);
  EXPECT_FALSE(worker_.model.entries.at(std::string(kPassDune)).icon);
}

TEST_F(InboxImport, AnEntryInTheTrashIsNotChanged) {
  apply_as_person({fmt::format(R"({{"op":"deleteEntry","id":"{}"}})", kPassReader)});
  // The title differs from the stored one, so the row asks for a real change and cannot pass as
  // unchanged.
  auto report = import_file("Books.csv", fmt::format("id,title\n{},Back\n", kPassReader));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->errors,
            (std::vector<RowError>{{"Books.csv row 2 (Back)", "this entry is in the Trash. Restore it in the app first."}}));
}

TEST_F(InboxImport, ADryRunCountsWhatTheRunWouldDoAndWritesNothing) {
  const std::string text = "title,Distance\nMorning,5.2\nEvening,x\n";
  const int64_t seq = worker_.model.seq;
  // The dry run goes first, so that both runs plan against the same model.
  auto dry = import_file("Runs.csv", text, true);
  ASSERT_TRUE(dry) << dry.error();
  EXPECT_TRUE(dry->dry_run);
  EXPECT_FALSE(dry->group);
  EXPECT_TRUE(test_support::log_lines_after(*engine_, seq).empty());
  EXPECT_TRUE(entries_of(kInboxRuns).empty());

  auto real = import_file("Runs.csv", text);
  ASSERT_TRUE(real) << real.error();
  // The group and the dry-run flag are left out of the comparison, since those two must differ.
  EXPECT_EQ(dry->rows, real->rows);
  EXPECT_EQ(dry->created, real->created);
  EXPECT_EQ(dry->failed, real->failed);
  EXPECT_EQ(dry->errors, real->errors);
}

TEST_F(InboxImport, ARunFailsWholeForAnUnknownCollectionOrNothingAtTheSource) {
  const int64_t seq = worker_.model.seq;
  // An unknown collection asked for by the request fails the whole run, whereas an unknown name in
  // a row's `collection` cell fails only that row.
  auto unknown = import_file("Runs.csv", "title\nMorning\n", false, "Nope");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "There is no collection \"Nope\". `twk collections` lists them.");
  const std::filesystem::path nothing = dir_ / "nope";
  auto missing = run_import_request(worker_, ImportRunRequest{nothing, std::nullopt, false}, kInboxNow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), nothing_at_source_text(nothing.string()));
  EXPECT_TRUE(test_support::log_lines_after(*engine_, seq).empty());
}

TEST_F(InboxImport, TheRequestCollectionIsFoundByNameOrFolderNameInAnyCase) {
  // The padded upper-case name covers trimming and letter case together; the last value is the
  // collection's id.
  for (const std::string_view name : {std::string_view("runs"), std::string_view(" RUNS "), kInboxRuns}) {
    EXPECT_EQ(resolve_collection(worker_, name), kInboxRuns) << name;
  }
  EXPECT_FALSE(resolve_collection(worker_, ""));
  apply_as_person({fmt::format(R"({{"op":"deleteCollection","id":"{}"}})", kInboxRuns)});
  EXPECT_FALSE(resolve_collection(worker_, "Runs")) << "a collection in the Trash is never found";
  // The id is checked as well as the name, since lookup by id must also pass over the Trash.
  EXPECT_FALSE(resolve_collection(worker_, kInboxRuns));
}

TEST_F(InboxImport, ACommandTheEngineRefusesLeavesOnlyItsRowOut) {
  // Planning passes a number too large for a float; only the engine knows it cannot be stored.
  auto report = import_file("Runs.csv", "title,Distance\nMorning,5\nFar,1e999\nEvening,6\n");
  ASSERT_TRUE(report) << report.error();
  // The refused row sits between two good ones, which shows that rows before and after it are both
  // still applied.
  EXPECT_EQ(report->created, 2u);
  ASSERT_EQ(report->errors.size(), 1u);
  EXPECT_EQ(report->errors[0].row, "Runs.csv row 3 (Far)");
  EXPECT_EQ(report->errors[0].message, "A number must be finite. Send a real number.");
  ASSERT_TRUE(report->group);
  const auto runs = entries_of(kInboxRuns);
  ASSERT_EQ(runs.size(), 2u);
  // The entries come back with Evening before Morning, the reverse of their order in the file.
  EXPECT_EQ(runs[0]->title, "Evening");
  EXPECT_EQ(runs[1]->title, "Morning");
}

}  // namespace
}  // namespace tw::folder
