// twk restore --dry-run --json over folders of hand-edited `_collection.json` files: a file that
// does not read is listed among the skipped files with the reader's message, line and column, and
// its collection is left out, while the others come back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/program_run_test_support.h"
#include "core/twk/cli/tool_runner.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

std::string hand_edit_text(const json::Value* v) { return v ? json::to_text(*v) : "<absent>"; }

// The report of a dry run restoring `folder` into an empty account.
json::Value dry_run_report(const fs::path& root, const fs::path& folder) {
  const ProgramRun run = run_twk_program({"--json", "restore", folder.string(), "--dry-run"},
                                         isolated_twk_env(root, root / "data", root / "Tarnwick"));
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  auto report = parse_json_text(run.out);
  EXPECT_TRUE(report.has_value()) << run.out << run.err;
  return report ? std::move(*report) : json::Value();
}

std::vector<std::string> restored_collection_names(const json::Value& report) {
  std::vector<std::string> names;
  const json::Value* collections = report.find("collections");
  if (!collections || !collections->is_array()) return names;
  for (const json::Value& c : collections->as_array()) {
    const json::Value* name = c.find("name");
    names.push_back(name && name->is_string() ? name->as_string() : "?");
  }
  return names;
}

TEST(RestoreHandEditedCollectionFiles, AFileThatDoesNotReadIsSkippedWithItsMessageAndPlace) {
  const std::string head = R"({"id":"c1","name":"X",)";
  const std::string sort = R"({"field":"f","dir":{"asc":{}}})";
  const std::string with_sort =
      head + R"("settings":{"views":[{"id":"v","kind":"table","name":"V","sorts":[)" + sort + "]}]}}";
  struct Case {
    std::string text;
    std::string skipped;  // empty: X is restored
  };
  const std::vector<Case> cases = {
      {R"({"id":"c1","name":"X",})", "trailing comma at line 1 column 23"},
      {head + R"("settings":{"version":1.0}})", "invalid type: floating point `1.0`, expected u32 at line 1 column 47"},
      {with_sort, "invalid type: map, expected unit at line 1 column " +
                      std::to_string(with_sort.find(sort) + sort.find("{}"))},
      {head + R"("settings":{"color":"red","color":"blue"}})", "duplicate field `color` at line 1 column 55"},
      {head + "\n  \"settings\": {\"tree\": 1}}", "invalid type: integer `1`, expected a boolean at line 2 column 24"},
      // Under a key the file's reader does not know, any depth reads.
      {head + R"("zzz":)" + std::string(100000, '[') + std::string(100000, ']') + "}", ""},
      // The byte-order mark an editor may put first is dropped before reading.
      {"\xEF\xBB\xBF" + head + R"("settings":{"color":"red"}})", ""},
  };
  for (const Case& c : cases) {
    tw::testing::TempDir dir;
    const fs::path folder = dir.path() / "hand";
    testing::write_file(folder / "Collections" / "X" / "_collection.json", c.text);
    testing::write_file(folder / "Collections" / "Y" / "_collection.json", R"({"id":"c2","name":"Y"})");
    const json::Value report = dry_run_report(dir.path(), folder);
    EXPECT_EQ(hand_edit_text(report.find("dryRun")), "true");
    if (c.skipped.empty()) {
      EXPECT_EQ(hand_edit_text(report.find("filesSkipped")), "[]") << c.text.substr(0, 60);
      EXPECT_EQ(restored_collection_names(report), (std::vector<std::string>{"X", "Y"})) << c.text.substr(0, 60);
    } else {
      const json::Value want(json::Array{json::Value("Collections/X/_collection.json: " + c.skipped)});
      EXPECT_EQ(hand_edit_text(report.find("filesSkipped")), hand_edit_text(&want)) << c.text;
      EXPECT_EQ(restored_collection_names(report), (std::vector<std::string>{"Y"})) << c.text;
    }
  }
}

}  // namespace
}  // namespace tw::cli
