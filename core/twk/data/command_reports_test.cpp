// The restore report as `twk restore` prints it: every key of every record, each object's keys
// in byte order, and the optional keys only when present.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/json/write.h"
#include "core/twk/data/restore_command.h"
#include "core/twk/output/result_output.h"

namespace tw::cli {
namespace {

// The numbers in other run from 1 to 9, so two swapped counts show up in the printed text. The
// braces fill by position: 1 is printed as collections, 2 as properties, 3 as tags, and so on up
// to 9 as keptNewer. Reordering the members of those structs changes what this report says.
folder::RestoreReport full_report() {
  folder::RestoreReport r;
  r.folder = "/home/me/Tarnwick";
  r.source = folder::RestoreSource::Database;
  r.dry_run = true;
  r.collections = {{"c1", "Books", 1, 2, 3, true}, {"c2", "Runs", 0, 0, 7, false}};
  r.other = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  r.files_read = 12;
  r.files_skipped = {"Collections/X/_collection.json: trailing comma at line 1 column 23"};
  r.attachments_found = 2;
  r.attachments_missing = {"Attachments/2026-10/a.png"};
  // The second sealed entry has no id, and its printed record leaves the key out instead of
  // writing null.
  r.sealed = {{"Diary", std::string("d1"), 4, false}, {"Old", std::nullopt, 1, true}};
  r.locked_key = false;
  r.notes = {"Locked collections cannot be read here: The locked key is not available."};
  r.can_unlock = true;
  r.unlock_error = "Those words or that password do not open this folder's locked collections.";
  r.group = "g-7";
  return r;
}

// EXPECT is used because ASSERT can only return from a void function. If the report cannot be
// turned into JSON, the error text goes to the test log and the empty string makes the caller's
// comparison fail too.
std::string printed_compact(const folder::RestoreReport& report) {
  const auto value = restore_report_result(report);
  EXPECT_TRUE(value) << value.error().text();
  return value ? json::to_text(*value) : std::string();
}

// One exact string pins key order, nesting and value forms together. desktopOnly is not filled by
// full_report and must still be printed, as an empty list.
TEST(RestoreReportPrinted, EveryRecordListsItsKeysInByteOrder) {
  EXPECT_EQ(printed_compact(full_report()),
            R"({"attachmentsFound":2,"attachmentsMissing":["Attachments/2026-10/a.png"],"canUnlock":true,)"
            R"("collections":[{"add":1,"id":"c1","name":"Books","new":true,"unchanged":3,"update":2},)"
            R"({"add":0,"id":"c2","name":"Runs","new":false,"unchanged":7,"update":0}],"desktopOnly":[],)"
            R"("dryRun":true,"filesRead":12,)"
            R"("filesSkipped":["Collections/X/_collection.json: trailing comma at line 1 column 23"],)"
            R"("folder":"/home/me/Tarnwick","group":"g-7","lockedKey":false,)"
            R"("notes":["Locked collections cannot be read here: The locked key is not available."],)"
            R"("other":{"chats":6,"collections":1,"files":8,"globalCollections":4,"keptNewer":9,"messages":7,)"
            R"("properties":2,"settings":5,"tags":3},)"
            R"("sealed":[{"id":"d1","name":"Diary","sealedFiles":4,"whole":false},)"
            R"({"name":"Old","sealedFiles":1,"whole":true}],"source":"database",)"
            R"("unlockError":"Those words or that password do not open this folder's locked collections."})");

  // Under --json: indented by two spaces, "attachmentsFound" first and "unlockError" last.
  const auto value = restore_report_result(full_report());
  ASSERT_TRUE(value);
  // The indented form is checked only at its two ends. The end includes a newline after the
  // closing brace, which the compact text does not have.
  const std::string indented = result_text(*value, true);
  EXPECT_TRUE(indented.starts_with("{\n  \"attachmentsFound\": 2,\n  \"attachmentsMissing\": [\n")) << indented;
  EXPECT_TRUE(indented.ends_with(",\n  \"unlockError\": \"Those words or that password do not open this folder's "
                                 "locked collections.\"\n}\n"))
      << indented;
}

TEST(RestoreReportPrinted, UnlockErrorAndGroupOnlyWhenPresentAndEveryOtherKeyAlways) {
  struct Case {
    std::optional<std::string> unlock_error;
    std::optional<std::string> group;
  };
  // The four combinations of present and absent, then both present but empty. The last case
  // separates an empty string from no string: code that tested for empty text would drop both keys
  // and fail here.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"No.", std::nullopt}, {std::nullopt, "g-1"}, {"No.", "g-1"}, {"", ""}};
  for (const Case& c : cases) {
    folder::RestoreReport report;  // a fresh report: no source, empty lists, zero counts
    report.unlock_error = c.unlock_error;
    report.group = c.group;
    const auto value = restore_report_result(report);
    ASSERT_TRUE(value);
    std::vector<std::string> keys;
    for (const auto& [key, member] : value->as_object()) keys.push_back(key);
    // Vectors compare element by element, so the expected keys have to be added in byte order:
    // group between folder and lockedKey, unlockError after source.
    std::vector<std::string> want = {"attachmentsFound", "attachmentsMissing", "canUnlock", "collections",
                                     "desktopOnly",      "dryRun",             "filesRead", "filesSkipped",
                                     "folder"};
    if (c.group) want.push_back("group");
    for (const char* k : {"lockedKey", "notes", "other", "sealed", "source"}) want.push_back(k);
    if (c.unlock_error) want.push_back("unlockError");
    EXPECT_EQ(keys, want);
    // A report without a source keeps the key and gives it null, unlike the two optional keys.
    EXPECT_TRUE(value->find("source")->is_null());
    if (c.unlock_error) {
      EXPECT_EQ(value->find("unlockError")->as_string(), *c.unlock_error);
    }
    if (c.group) {
      EXPECT_EQ(value->find("group")->as_string(), *c.group);
    }
  }
}

}  // namespace
}  // namespace tw::cli
