/*
 * Runs whole inbox rounds against a real temporary folder and checks three places after each: the
 * files on disk, the entries in the worker's model, and the worker's problems and last report.
 * Files are given an age relative to kInboxNow and handle_inbox is passed that same time, so the
 * results do not depend on the clock. The last two tests need no account and call the text and
 * name functions directly.
 */
#include "core/folder/inbox/inbox_round.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/folder/inbox/inbox_test_support.h"
#include "core/folder/worker/problems.h"

namespace tw::folder {
namespace {

using test_support::InboxAccount;
using test_support::kInboxNow;
using test_support::kInboxRuns;
using test_support::kPassBooks;

// One row that can be imported and one that cannot, because "x" is no number. The header is row 1,
// so the report calls the Evening row 3.
constexpr std::string_view kInboxRunsCsv = "title,Distance\nMorning,5.2\nEvening,x\n";
// The name follows from kInboxNow, which is 07:00 UTC on that day.
constexpr std::string_view kInboxImportedRuns = "_inbox/imported/2026-10-11 0700 Runs.csv";

class InboxRound : public InboxAccount {
 protected:
  bool exists(std::string_view rel) const { return std::filesystem::exists(visible_ / rel); }
};

// Follows one file through three rounds: import and report, a look that must change nothing, and a
// look after the report was deleted.
TEST_F(InboxRound, ASettledCsvIsImportedMovedAndReportedWithItsLeftOutRows) {
  put_aged("_inbox/Runs.csv", kInboxRunsCsv);
  handle_inbox(worker_, kInboxNow);

  const auto runs = entries_of(kInboxRuns);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]->title, "Morning");
  EXPECT_FALSE(exists("_inbox/Runs.csv"));
  EXPECT_EQ(file_text(kInboxImportedRuns), kInboxRunsCsv);

  const std::string report_path = fmt::format("{}.report.md", kInboxImportedRuns);
  const std::string report = file_text(report_path);
  EXPECT_TRUE(report.starts_with("# Import of _inbox/Runs.csv\n\n2 rows read: 1 new, 0 changed, 0 unchanged, 1 left out.\n"))
      << report;
  EXPECT_NE(report.find("\n## Rows left out\n"), std::string::npos) << report;
  EXPECT_NE(report.find("- Runs.csv row 3 (Evening): `Distance`: must be a number.\n"), std::string::npos) << report;

  const FolderProblem* problem = find_problem(worker_.problems, "import:" + report_path);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->kind, ProblemKind::ImportRows);
  // The problem points at the report and not at the moved file, since it is the report's deletion
  // that clears it.
  EXPECT_EQ(problem->path, report_path);
  EXPECT_EQ(problem->message, "1 of 2 rows of Runs.csv were not imported.");
  EXPECT_EQ(problem->fix,
            "The report lists each row and why. Fix them and drop just those rows in again; delete the report when "
            "done.");

  ASSERT_TRUE(worker_.last_import);
  EXPECT_EQ(worker_.last_import->source, "_inbox/Runs.csv");
  EXPECT_EQ(worker_.last_import->moved_to, kInboxImportedRuns);
  EXPECT_TRUE(worker_.last_import->group);
  EXPECT_FALSE(worker_.inbox_dirty);

  // The next look finds nothing to import: the moved file and its report are never read again.
  handle_inbox(worker_, kInboxNow + 60'000);
  EXPECT_EQ(entries_of(kInboxRuns).size(), 1u);

  // Deleting the report clears its problem at the next look.
  std::filesystem::remove(visible_ / report_path);
  handle_inbox(worker_, kInboxNow + 120'000);
  EXPECT_EQ(find_problem(worker_.problems, "import:" + report_path), nullptr);
}

TEST_F(InboxRound, AFileChangedWithinTwoSecondsWaitsForALaterRound) {
  struct Case {
    int64_t age_ms;
    bool imported;
  };
  // Tries both sides of the limit: 1'999 ms is still too young, 2'000 ms is old enough.
  for (const Case c : {Case{0, false}, Case{1'999, false}, Case{2'000, true}}) {
    SCOPED_TRACE(c.age_ms);
    put_aged("_inbox/Runs/a.csv", "title\nMorning\n", c.age_ms);
    handle_inbox(worker_, kInboxNow);
    EXPECT_EQ(exists("_inbox/Runs/a.csv"), !c.imported);
    EXPECT_EQ(worker_.inbox_dirty, !c.imported);
    // Clears the place for the next case. The imported file has already been moved, and removing a
    // path that is not there is no error.
    std::filesystem::remove(visible_ / "_inbox/Runs/a.csv");
  }
  // Three files were written but only the last was old enough, hence one entry.
  EXPECT_EQ(entries_of(kInboxRuns).size(), 1u);
}

TEST_F(InboxRound, LockFilesFilesBeingWrittenReportsAndHandedOverSourcesAreNeverImported) {
  const std::vector<std::string> kept = {
      "_inbox/~$Runs.csv",         "_inbox/Runs.csv.twk-tmp", "_inbox/Runs.csv.report.md", "_inbox/.Runs.csv",
      "_inbox/imported/Runs.csv", "_inbox/.twk/0189/Runs.csv",
  };
  // The default age of ten seconds is well past the limit, so only their names or folders can keep
  // these files out.
  for (const std::string& rel : kept) put_aged(rel, "title\nMorning\n");
  handle_inbox(worker_, kInboxNow);
  for (const std::string& rel : kept) EXPECT_TRUE(exists(rel)) << rel;
  EXPECT_TRUE(entries_of(kInboxRuns).empty());
  // Skipped files leave no trace: no problem and no report, unlike a file held back by Read-only.
  EXPECT_TRUE(worker_.problems.by_key.empty());
  EXPECT_FALSE(worker_.last_import);
}

TEST_F(InboxRound, TheSubFolderNamesTheCollectionAndAFileDirectlyInTheInboxUsesItsStem) {
  // Both files have the same name, so they compete for one name in `imported/`.
  // `_inbox/Books/new.csv` sorts first and gets it without a number.
  put_aged("_inbox/Books/new.csv", "title\nSpice Atlas\n");
  put_aged("_inbox/new.csv", "title\nNowhere\n");
  handle_inbox(worker_, kInboxNow);
  bool atlas = false;
  // Books already has entries from the base account, so the new one is looked for by title instead
  // of by count.
  for (const core::EntryRow* e : entries_of(kPassBooks)) atlas = atlas || e->title == "Spice Atlas";
  EXPECT_TRUE(atlas);
  EXPECT_TRUE(exists("_inbox/imported/2026-10-11 0700 new.csv"));
  EXPECT_TRUE(exists("_inbox/imported/2026-10-11 0700 2 new.csv"));
  const std::string report = file_text("_inbox/imported/2026-10-11 0700 2 new.csv.report.md");
  // Without a sub-folder the collection is taken from the file name, and there is none called
  // "new".
  EXPECT_NE(report.find("- new.csv row 2 (Nowhere): no collection is called \"new\""), std::string::npos) << report;
  EXPECT_FALSE(exists("_inbox/imported/2026-10-11 0700 new.csv.report.md")) << "no row left out: no report";
  EXPECT_FALSE(exists("_inbox/Books")) << "the emptied sub-folder is removed";
  EXPECT_TRUE(exists("_inbox/imported"));
}

TEST_F(InboxRound, InReadOnlyAFileStaysWithAProblemUntilReadOnlyIsOff) {
  put_aged("_inbox/Runs.csv", kInboxRunsCsv);
  worker_.read_only = true;
  handle_inbox(worker_, kInboxNow);
  EXPECT_TRUE(exists("_inbox/Runs.csv"));
  EXPECT_TRUE(entries_of(kInboxRuns).empty());
  const FolderProblem* ignored = find_problem(worker_.problems, "ignored:_inbox/Runs.csv");
  ASSERT_NE(ignored, nullptr);
  EXPECT_EQ(ignored->kind, ProblemKind::ReadOnlyIgnored);
  EXPECT_EQ(ignored->message, "This file was not imported: the folder is Read-only.");
  EXPECT_EQ(ignored->fix, "Turn Read-only off to import it, or use `twk import`.");

  worker_.read_only = false;
  // The file and the time are the same as before, so the switch alone makes the difference.
  handle_inbox(worker_, kInboxNow);
  EXPECT_FALSE(exists("_inbox/Runs.csv"));
  // Only Morning becomes an entry; the Evening row is left out as in the first test.
  EXPECT_EQ(entries_of(kInboxRuns).size(), 1u);
  EXPECT_EQ(find_problem(worker_.problems, "ignored:_inbox/Runs.csv"), nullptr);
}

TEST_F(InboxRound, AnImportThatFailsWholeStillMovesTheFileAndReportsWhy) {
  put_aged("_inbox/Nope/x.csv", "title\nMorning\n");
  // The folder names a collection that does not exist, so the import fails before it gives a
  // report of its own.
  handle_inbox(worker_, kInboxNow);
  const std::string moved = "_inbox/imported/2026-10-11 0700 x.csv";
  EXPECT_TRUE(exists(moved));
  const std::string report_path = moved + ".report.md";
  // The failure stands for one row, which gives "1 rows read" and "1 left out", and its line
  // begins with the file's path where a row error would name the row.
  EXPECT_EQ(file_text(report_path),
            "# Import of _inbox/Nope/x.csv\n\n1 rows read: 0 new, 0 changed, 0 unchanged, 1 left out.\n\n"
            "## Rows left out\n\nFix them and drop the rows into `_inbox/` again (keep only these rows, so nothing is "
            "added twice).\n\n"
            "- _inbox/Nope/x.csv: There is no collection \"Nope\". `twk collections` lists them.\n");
  const FolderProblem* problem = find_problem(worker_.problems, "import:" + report_path);
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->message, "1 of 1 rows of x.csv were not imported.");
}

TEST_F(InboxRound, HostileCsvGivesAReportAndAProblemAndImportsNothing) {
  std::string wide = "title";
  // Makes 50'001 columns with the title, while the only data row fills just the first.
  for (int i = 0; i < 50'000; ++i) wide += fmt::format(",c{}", i);
  wide += "\nMorning\n";
  // The length is given because the text starts with a zero byte; without it the string would end
  // there and be empty.
  std::string binary("\x00\xff\xfe,\x01\n\x89PNG\x00\x1a,\xff\n", 15);
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"quote.csv", "title\nMorning\n\"Evening,5\nNight,6\n"},
      {"wide.csv", wide},
      {"binary.csv", binary},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put_aged(fmt::format("_inbox/Runs/{}", c.name), c.text);
    const size_t problems_before = worker_.problems.by_key.size();
    handle_inbox(worker_, kInboxNow);
    // quote.csv has a good Morning row before the broken one, and even that row must not get in.
    EXPECT_TRUE(entries_of(kInboxRuns).empty()) << "never a half import";
    ASSERT_TRUE(worker_.last_import);
    EXPECT_GT(worker_.last_import->failed, 0u);
    const std::string moved = fmt::format("_inbox/imported/2026-10-11 0700 {}", c.name);
    EXPECT_TRUE(exists(moved + ".report.md"));
    // However many errors a file has, it adds exactly one problem.
    EXPECT_EQ(worker_.problems.by_key.size(), problems_before + 1);
  }
  const std::string quote_report = file_text("_inbox/imported/2026-10-11 0700 quote.csv.report.md");
  EXPECT_NE(quote_report.find("- quote.csv: A quoted cell is never closed (it starts before line 5).\n"),
            std::string::npos)
      << quote_report;
}

TEST(InboxReportText, EndsAfterTheCountsWhenNoRowWasLeftOut) {
  ImportReport report;
  report.source = "_inbox/a.csv";
  report.rows = 10;
  report.created = 4;
  report.updated = 3;
  report.unchanged = 3;
  EXPECT_EQ(import_report_text(report), "# Import of _inbox/a.csv\n\n10 rows read: 4 new, 3 changed, 3 unchanged, 0 left out.\n");
  report.failed = 3;
  // The message reads only `failed` and `rows`, so it does not matter that the counts no longer
  // add up.
  EXPECT_EQ(import_rows_problem_message(report, "a.csv"), "3 of 10 rows of a.csv were not imported.");
}

TEST(InboxImportedName, StartsWithTheImportsMinuteInUtc) {
  EXPECT_EQ(imported_file_name(kInboxNow, "a.csv"), "2026-10-11 0700 a.csv");
  EXPECT_EQ(imported_file_name(kInboxNow, "a.csv", 2), "2026-10-11 0700 2 a.csv");
  // kInboxNow is 250 ms past the minute: adding 59'749 reaches 59.999 seconds and stays in 07:00,
  // and one millisecond more reaches 07:01.
  EXPECT_EQ(imported_file_name(kInboxNow + 59'749, "a.csv"), "2026-10-11 0700 a.csv");
  EXPECT_EQ(imported_file_name(kInboxNow + 59'750, "a.csv"), "2026-10-11 0701 a.csv");
  EXPECT_EQ(imported_file_name(0, "b.md", 3), "1970-01-01 0000 3 b.md");
}

}  // namespace
}  // namespace tw::folder
