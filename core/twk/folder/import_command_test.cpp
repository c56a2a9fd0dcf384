// The parts of twk import that run before any worker: the path made absolute and checked, and
// the report as the command prints it.
#include "core/twk/folder/import_command.h"

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/testing/temp_dir.h"

namespace tw::cli {
namespace {

TEST(ImportCommand, ARelativePathIsTakenFromTheCurrentDirectory) {
  EXPECT_EQ(absolute_import_path("x.csv"), std::filesystem::current_path() / "x.csv");
  EXPECT_EQ(absolute_import_path("/abs/x.md"), std::filesystem::path("/abs/x.md"));
  EXPECT_EQ(absolute_import_path(""), std::filesystem::path());
}

TEST(ImportCommand, NothingAtThePathIsRefusedWithTheAbsolutePath) {
  tw::testing::TempDir dir;
  std::filesystem::create_directories(dir / "folder");
  EXPECT_TRUE(check_import_source(dir / "folder"));
  auto missing = check_import_source(dir / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "There is nothing at " + (dir / "nope").string() + ".");
  EXPECT_EQ(missing.error().fix, "Pass a .csv, a .md, or a folder of them.");
  EXPECT_EQ(missing.error().code, ErrorCode::Invalid);
  // A link that leads nowhere is nothing, too: the target is what would be imported.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  EXPECT_FALSE(check_import_source(dir / "dangling"));
}

TEST(ImportCommand, UndoIsAddedExactlyWhenTheReportCarriesAGroup) {
  folder::ImportReport report;
  report.source = "/tmp/x.csv";
  report.rows = 2;
  report.created = 1;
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

}  // namespace
}  // namespace tw::cli
