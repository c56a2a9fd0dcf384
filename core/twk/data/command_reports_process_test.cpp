// What the built twk prints for the go-back list and for a refusal that names the permission to
// change, byte for byte under --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"
#include "core/twk/cli/person_commands_test_support.h"
#include "core/twk/cli/program_run_test_support.h"

namespace tw::cli {
namespace {

namespace fs = std::filesystem;

// Prepares data in a temporary folder, runs the built program on it and checks the printed text.
// GoogleTest builds a new fixture for each test, so no test sees another's data.
class PrintedReports : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  // The program is pointed at the same data() folder that the tests fill through
  // apply_as_person_at; without that match it would not find the prepared items.
  std::map<std::string, std::string> env() const { return isolated_twk_env(dir_.path(), data(), dir_ / "Tarnwick"); }
  ProgramRun twk(const std::vector<std::string>& args) const { return run_twk_program(args, env()); }

  tw::testing::TempDir dir_;
};

TEST_F(PrintedReports, TheBackupListOfAFreshAccountIsIndentedWithTheHint) {
  // One collection is enough to give the account some data while it still has no backup to list.
  apply_as_person_at(data(), {R"({"op":"createCollection","id":"books","name":"Books"})"});
  const ProgramRun run = twk({"go-back", "--list", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  // An exact match, so the two-space indent, the empty array on one line and the final newline are
  // all part of what is checked.
  EXPECT_EQ(run.out,
            "{\n  \"backups\": [],\n  \"hint\": \"twk go-back --to <name> [--collection C] [--dry-run]\"\n}\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(PrintedReports, ARefusalWithAPermissionAskPrintsItsFourMembersInByteOrder) {
  // The property "secret" is created with noAi set, and the entry "Dune" gives the update
  // something to aim at. The refusal must therefore come from the property's setting and not from
  // a missing target.
  apply_as_person_at(data(), {
                                 R"({"op":"createCollection","id":"books","name":"Books"})",
                                 R"({"op":"createProperty","collectionId":"books","id":"secret","name":"Secret",)"
                                 R"("kind":"text","config":{"noAi":true}})",
                                 R"({"op":"createEntry","id":"dune00000000001","collectionId":"books","title":"Dune"})",
                             });
  const ProgramRun run = twk({"update", "Dune", "--collection", "Books", "--set", "Secret=x", "--json"});
  EXPECT_NE(run.status, 0) << run.out;
  // Under --json the refusal is itself JSON on standard output, so it is parsed from there
  // although the run failed.
  auto tree = json::Tree::parse(run.out);
  ASSERT_TRUE(tree) << run.out << run.err;
  const json::Value printed = tree->to_value(tree->root());
  const json::Value* error = printed.find("error");
  // find gives a pointer that is null when the member is absent, so each level is asserted before
  // it is followed.
  ASSERT_TRUE(error) << run.out;
  const json::Value* permission = error->find("permission");
  ASSERT_TRUE(permission && permission->is_object()) << run.out;
  std::vector<std::string> keys;
  for (const auto& [key, value] : permission->as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "link", "place"}));
  // The id joins "property-ai:" with the id of the property, "secret", not with its name "Secret".
  EXPECT_EQ(permission->find("id")->as_string(), "property-ai:secret");
  // The printed text itself keeps that order, two spaces deeper than "permission".
  const size_t at = run.out.find("\"permission\": {\n");
  ASSERT_NE(at, std::string::npos) << run.out;
  // Each search starts at the permission member, so an "id" or "label" printed earlier cannot
  // match. The six blanks pin the nesting depth.
  const size_t id = run.out.find("\n      \"id\": ", at);
  const size_t label = run.out.find("\n      \"label\": ", at);
  const size_t link = run.out.find("\n      \"link\": ", at);
  const size_t place = run.out.find("\n      \"place\": ", at);
  // A missing key gives npos, the largest size_t, which already fails as the left side of a
  // comparison. Only the last key could be missing unnoticed, hence its own npos check.
  EXPECT_TRUE(id < label && label < link && link < place && place != std::string::npos) << run.out;
}

// The top-level keys of printed JSON text, in the order the text gives them.
std::vector<std::string> top_level_keys(const std::string& text) {
  std::vector<std::string> keys;
  // Works on the indented form only: a top-level key follows a newline and exactly two blanks,
  // while deeper keys have more blanks before the quote and do not match.
  for (size_t at = text.find("\n  \""); at != std::string::npos; at = text.find("\n  \"", at + 1)) {
    const size_t end = text.find('"', at + 4);
    // The matched text is four characters long, so the key starts at at + 4. For "notes" matched
    // at 10, the key starts at 14, the closing quote is at 19, and 19 - 10 - 4 gives its 5
    // characters.
    keys.push_back(text.substr(at + 4, end - at - 4));
  }
  return keys;
}

TEST_F(PrintedReports, ADryRunRestorePrintsItsReportKeysInByteOrderWithoutGroupOrUnlockError) {
  const fs::path folder = dir_ / "hand";
  // A folder written by hand with a single collection file, so the report has one collection to
  // tally and no attachments.
  testing::write_file(folder / "Collections" / "Y" / "_collection.json", R"({"id":"c2","name":"Y"})");
  const ProgramRun run = twk({"restore", folder.string(), "--dry-run", "--json"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  // The complete list is compared, so an extra key such as a group or an unlock error would fail
  // here, as would a changed order.
  EXPECT_EQ(top_level_keys(run.out),
            (std::vector<std::string>{"attachmentsFound", "attachmentsMissing", "canUnlock", "collections",
                                      "desktopOnly", "dryRun", "filesRead", "filesSkipped", "folder", "lockedKey",
                                      "notes", "other", "sealed", "source"}))
      << run.out;
  EXPECT_TRUE(run.out.starts_with("{\n  \"attachmentsFound\": 0,\n")) << run.out;
  EXPECT_NE(run.out.find("\n  \"canUnlock\": false,\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  \"dryRun\": true,\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\n  \"sealed\": [],\n"), std::string::npos) << run.out;
  // Closes the check on the other end: source is the last member, and one newline follows the
  // closing brace.
  EXPECT_TRUE(run.out.ends_with("\n  \"source\": \"files\"\n}\n")) << run.out;
  // A collection's tally lists its keys in byte order too.
  EXPECT_NE(run.out.find("{\n      \"add\": 0,\n      \"id\": \"c2\",\n      \"name\": \"Y\",\n      \"new\": true,\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace tw::cli
