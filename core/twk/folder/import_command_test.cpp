// The parts of twk import that run before any worker: the path made absolute and checked, and
// the report as the command prints it.
#include "core/twk/folder/import_command.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/json/write.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

TEST(ImportCommand, ARelativePathIsTakenFromTheCurrentDirectory) {
  EXPECT_EQ(absolute_import_path("x.csv"), std::filesystem::current_path() / "x.csv");
  EXPECT_EQ(absolute_import_path("/abs/x.md"), std::filesystem::path("/abs/x.md"));
  // An empty path stays empty and does not turn into the current directory, which would pass the
  // check for existence and be imported whole.
  EXPECT_EQ(absolute_import_path(""), std::filesystem::path());
}

TEST(ImportCommand, NothingAtThePathIsRefusedWithTheAbsolutePath) {
  tw::testing::TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  // Only existence is checked, so a folder passes just as a file does.
  EXPECT_TRUE(check_import_source(dir / "folder"));
  auto missing = check_import_source(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "There is nothing at " + (dir / "nope").string() + ".");
  EXPECT_EQ(missing.error().fix, "Pass a .csv, a .md, or a folder of them.");
  EXPECT_EQ(missing.error().code, ErrorCode::Invalid);
  // A link that leads nowhere is nothing, too: the target is what would be imported.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  // The link itself exists, but the check follows it to a target that does not.
  EXPECT_FALSE(check_import_source(dir / "dangling"));
}

TEST(ImportCommand, UndoIsAddedExactlyWhenTheReportCarriesAGroup) {
  folder::ImportReport report;
  report.source = "/tmp/x.csv";
  report.rows = 2;
  report.created = 1;
  // The report now has a created row and a failed row but no group, so the first half of the test
  // shows that counts alone do not bring an "undo".
  folder::add_row_error(report, "row 2", "Distance: not a number");
  report.at = 5;
  const json::Value without = import_report_result(report);
  EXPECT_EQ(without.find("undo"), nullptr);
  EXPECT_EQ(without.find("group"), nullptr);
  EXPECT_EQ(json::to_text(*without.find("errors")), R"([{"message":"Distance: not a number","row":"row 2"}])");
  report.group = "0190-group";
  const json::Value with = import_report_result(report);
  EXPECT_EQ(with.find("undo")->as_string(), "twk undo 0190-group");
  EXPECT_EQ(with.find("group")->as_string(), "0190-group");
}


TEST(ImportCommand, ALateAnswerCountsOnlyTheRowsThisRequestStored) {
  // Every case asks at 1'000, and the stored report begins at 1'000 as well: the same millisecond
  // still counts as this request, while 999 is an earlier import.
  const folder::ImportAsk ask{"/home/p/late.csv", std::nullopt, false};
  folder::ImportReport stored;
  stored.source = "/home/p/late.csv";
  stored.rows = 3;
  stored.created = 3;
  stored.group = "0190-group";
  stored.at = 1'000;
  folder::ImportReport handed = stored;
  // The form of an owner's copy: two levels above the file is `.twk`, and the file keeps the asked
  // name. For `/f/_inbox/Runs/late.csv` two levels up is `_inbox`, so a file dropped there by hand
  // is not taken for the request.
  handed.source = "/f/_inbox/.twk/0190-req/late.csv";
  // Takes the report by value, so that changing it for one case leaves `stored` and `handed` as
  // they are for the others.
  auto changed = [](folder::ImportReport report, auto change) {
    change(report);
    return report;
  };
  struct Case {
    const char* name;
    std::optional<folder::ImportReport> last;
    bool dry_ask;
    bool handed;
    bool found;
  };
  // The refused cases each differ from an accepted one in a single point, so a failure names the
  // condition that broke. In the last one the path is right but lies outside `.twk`, which is not
  // enough once the import was handed over.
  const std::vector<Case> cases = {
      {"this import", stored, false, false, true},
      {"no import noted", std::nullopt, false, false, false},
      {"the ask was a dry run", stored, true, false, false},
      {"nothing applied", changed(stored, [](auto& r) { r.group.reset(); }), false, false, false},
      {"an earlier import", changed(stored, [](auto& r) { r.at = 999; }), false, false, false},
      {"another file", changed(stored, [](auto& r) { r.source = "/home/p/other.csv"; }), false, false, false},
      {"the owner's copy", handed, false, true, true},
      {"the owner's copy of another file", changed(handed, [](auto& r) { r.source = "/f/_inbox/.twk/0190-req/x.csv"; }),
       false, true, false},
      {"a dropped file of that name", changed(handed, [](auto& r) { r.source = "/f/_inbox/Runs/late.csv"; }), false, true,
       false},
      {"the asked path itself when handed", stored, false, true, false},
  };
  for (const Case& c : cases) {
    folder::ImportAsk asked = ask;
    asked.dry_run = c.dry_ask;
    const auto found = stored_import(c.last, asked, 1'000, c.handed);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      // Also for the owner's copy, the report must name the path the person typed and not the one
      // under `_inbox/`.
      EXPECT_EQ(found->source, "/home/p/late.csv") << c.name;
      EXPECT_EQ(found->created, 3u) << c.name;
    }
  }
}

TEST(ImportCommand, TheImportWaitComesFromTheEnvironment) {
  struct Case {
    // Null stands for a variable that is not set, as opposed to one set to empty text.
    const char* value;
    int64_t seconds;
  };
  // Zero is a real wait and not a missing value. Spaces around the number are trimmed, and "-1"
  // falls back to 600 because the number is read as unsigned.
  for (const Case& c : std::vector<Case>{{nullptr, 600}, {"0", 0}, {" 12 ", 12}, {"x", 600}, {"-1", 600}, {"", 600}}) {
    if (c.value) {
      ::setenv("TW_IMPORT_WAIT_SECS", c.value, 1);
    } else {
      ::unsetenv("TW_IMPORT_WAIT_SECS");
    }
    EXPECT_EQ(import_wait().count(), c.seconds) << (c.value ? c.value : "unset");
  }
  ::unsetenv("TW_IMPORT_WAIT_SECS");
}

}  // namespace
}  // namespace tw::cli
