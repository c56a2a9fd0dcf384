/*
 * Runs write_attachments on small hand-built copies in a temporary folder and checks both the
 * counters and what is on disk afterwards. The blob_row and copy_with_blobs helpers build the
 * input, and records refer to rows by id. The AttachmentPlace tests call the path and placing
 * functions directly, which reaches cases the full run would settle earlier.
 */
#include "core/importer/files/attachment_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/importer/files/attachment_place.h"
#include "core/importer/source/row_ids.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::importer {
namespace {

// Without `bytes` the row's data stays unset, while an empty string gives data that is present but
// has no bytes. The two stand for different inputs, and both must end as missing bytes.
V1Row blob_row(std::string id, std::optional<std::string> bytes) {
  V1Row row{std::move(id), json::Value(json::Object{}), std::nullopt};
  if (bytes) row.data = std::vector<uint8_t>(bytes->begin(), bytes->end());
  return row;
}

V1Copy copy_with_blobs(std::vector<V1Row> rows) {
  V1Copy copy;
  copy.tables["attachment_blobs"] = std::move(rows);
  return copy;
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values other
// than EOF.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(AttachmentFiles, WritesEachFileAndCountsWhatCannotBeWritten) {
  tw::testing::TempDir dir;
  V1Copy copy = copy_with_blobs({blob_row("a1", "one"), blob_row("a2", std::nullopt), blob_row("a3", ""),
                                 blob_row("a4", "four"), blob_row("a5", "five")});
  // One record for each way through the loop: a1, a4 and a5 are written, a2, a3 and zz have no
  // bytes, and only a4 has a digest that disagrees. That gives 3 written, 3 missing and 1 mismatch
  // for six records.
  const std::vector<AttachmentFile> files = {
      {"a1", "2024-05/one.pdf", upper(import_sha256_hex("one")), 3, true},  // upper-case digest matches
      {"a2", "2024-05/null.pdf", "", 0, false},                             // NULL bytes
      {"a3", "2024-05/empty.pdf", "", 0, false},                            // empty bytes
      {"a4", "2024-05/four.pdf", import_sha256_hex("other"), 4, true},      // digest differs, still written
      {"a5", "2024-06/five", "", 4, true},                                  // no digest, no extension
      {"zz", "2024-06/nobytes.png", "", 1, false},                          // no blob row at all
  };
  auto counts = write_attachments(copy, files, dir.path());
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(*counts, (AttachmentWriteCounts{.written = 3, .already_there = 0, .missing_bytes = 3, .sha_mismatch = 1}));
  EXPECT_EQ(tw::testing::read_file(dir / "Attachments/2024-05/one.pdf"), "one");
  EXPECT_EQ(tw::testing::read_file(dir / "Attachments/2024-05/four.pdf"), "four");
  EXPECT_EQ(tw::testing::read_file(dir / "Attachments/2024-06/five"), "five");
  EXPECT_EQ(tw::testing::count_regular_files(dir.path()), 3u);  // no temporary file is left

  // The second run finds the three files in place, so they move from written to already_there. The
  // mismatch of a4 is counted again because the digest is checked before the target is looked at.
  auto again = write_attachments(copy, files, dir.path());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, (AttachmentWriteCounts{.written = 0, .already_there = 3, .missing_bytes = 3, .sha_mismatch = 1}));
}

// A default V1Copy has no "attachment_blobs" table, which has to act like an empty one and not as
// an error.
TEST(AttachmentFiles, WithoutBlobTableEverythingIsMissing) {
  tw::testing::TempDir dir;
  const std::vector<AttachmentFile> files = {{"a1", "2024-05/a.pdf", "", 1, false}, {"a2", "2024-05/b.pdf", "", 1, false}};
  auto counts = write_attachments(V1Copy{}, files, dir.path());
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->missing_bytes, 2u);
  EXPECT_EQ(counts->written, 0u);
  // Folders are made only when a file is placed, so a run with nothing to write leaves no empty
  // "Attachments".
  EXPECT_FALSE(std::filesystem::exists(dir / "Attachments"));
}

// Each record has bytes to write, so the path alone can be the reason it is counted as missing.
TEST(AttachmentFiles, PathsThatCouldLeaveAttachmentsAreNeverWritten) {
  tw::testing::TempDir dir;
  // The last path would stay inside "Attachments", yet it is refused too, since the rule looks for
  // ".." anywhere in the text and not just as a whole path component.
  const std::vector<std::string> paths = {"", "..", "a/../b", "../x", "2024-05/..", "/etc/x", "\\x", "C:x.jpg",
                                          "c:\\x", "2024-05/a..b.png"};
  std::vector<V1Row> rows;
  std::vector<AttachmentFile> files;
  for (size_t i = 0; i < paths.size(); ++i) {
    rows.push_back(blob_row("id" + std::to_string(i), "bytes"));
    files.push_back({"id" + std::to_string(i), paths[i], "", 5, true});
  }
  // The data folder is one level below the temporary folder, so the file count over `dir` also
  // sees a file that "../x" would have put beside "Attachments".
  auto counts = write_attachments(copy_with_blobs(std::move(rows)), files, dir / "data");
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(counts->missing_bytes, paths.size());
  EXPECT_EQ(counts->written, 0u);
  EXPECT_EQ(tw::testing::count_regular_files(dir.path()), 0u);
}

// The first record creates x.pdf, the second finds equal bytes and passes, and the third holds
// "other" and stops the run before y.pdf is reached.
TEST(AttachmentFiles, SamePathTwiceKeepsTheFirstAndRefusesOtherBytes) {
  tw::testing::TempDir dir;
  V1Copy copy = copy_with_blobs({blob_row("a1", "same"), blob_row("a2", "same"), blob_row("a3", "other"),
                                 blob_row("a4", "later")});
  const std::vector<AttachmentFile> files = {{"a1", "2024-05/x.pdf", "", 4, true},
                                             {"a2", "2024-05/x.pdf", "", 4, true},
                                             {"a3", "2024-05/x.pdf", "", 5, true},
                                             {"a4", "2024-05/y.pdf", "", 5, true}};
  auto counts = write_attachments(copy, files, dir.path());
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().text(), "a different file already exists at an attachment path");
  EXPECT_EQ(tw::testing::read_file(dir / "Attachments/2024-05/x.pdf"), "same");
  EXPECT_FALSE(std::filesystem::exists(dir / "Attachments/2024-05/y.pdf"));  // files after it are not handled

  // The file from the failed run is still there, so both records now count as already there and
  // none as written.
  auto first_two = write_attachments(copy, std::span(files).first(2), dir.path());
  ASSERT_TRUE(first_two);
  EXPECT_EQ(first_two->already_there, 2u);
}

// Both rows have bytes, so the second assignment in the index replaces "old" before any file is
// written.
TEST(AttachmentFiles, LaterBlobRowOfAnIdWins) {
  tw::testing::TempDir dir;
  V1Copy copy = copy_with_blobs({blob_row("a1", "old"), blob_row("a1", "new")});
  const std::vector<AttachmentFile> files = {{"a1", "2024-05/x.txt", "", 3, true}};
  ASSERT_TRUE(write_attachments(copy, files, dir.path()));
  EXPECT_EQ(tw::testing::read_file(dir / "Attachments/2024-05/x.txt"), "new");
}

// A folder passes the existence check, so placing is never tried and the failure comes from
// reading the target for the comparison. The "read " prefix shows which step failed.
TEST(AttachmentFiles, TargetThatIsAFolderFailsWithTheFileSystemError) {
  tw::testing::TempDir dir;
  std::filesystem::create_directories(dir / "Attachments/2024-05/x.pdf");
  V1Copy copy = copy_with_blobs({blob_row("a1", "bytes")});
  const std::vector<AttachmentFile> files = {{"a1", "2024-05/x.pdf", "", 5, true}};
  auto counts = write_attachments(copy, files, dir.path());
  ASSERT_FALSE(counts);
  EXPECT_NE(counts.error().text().find("read "), std::string::npos) << counts.error().text();
}

TEST(AttachmentFiles, RefusesADataFolderInTheImportStagingArea) {
  tw::testing::TempDir dir;
  V1Copy copy = copy_with_blobs({blob_row("a1", "bytes")});
  const std::vector<AttachmentFile> files = {{"a1", "2024-05/x.pdf", "", 5, true}};
  // The folder need not exist for the refusal, which comes before any blob is looked up or any
  // folder is made.
  auto counts = write_attachments(copy, files, dir / ".local/import/data");
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().text(), kRefuseDataFolderUnderImport);
  EXPECT_EQ(tw::testing::count_regular_files(dir.path()), 0u);
}

TEST(AttachmentPlace, WritablePaths) {
  struct Case {
    std::string_view path;
    bool writable;
  };
  // A colon matters only as the second character after a letter: "C:a" is refused, while "1:a"
  // starts with a digit and "a/b:c" has its colon further on, so both pass.
  const Case cases[] = {{"2024-05/a.pdf", true}, {"a", true},      {"x-y-.jpg", true}, {"", false},
                        {"..", false},           {"a..b", false},  {"/a", false},      {"\\a", false},
                        {"C:a", false},          {"z:/a", false},  {"1:a", true},      {"a/b:c", true}};
  for (const Case& c : cases) EXPECT_EQ(attachment_path_writable(c.path), c.writable) << c.path;
}

// Only the last extension is replaced, so "a.tar.gz" keeps its ".tar". The dot before
// "twk-partial" is added by replace_extension.
TEST(AttachmentPlace, PartialPathReplacesOrAddsTheExtension) {
  EXPECT_EQ(partial_file_path("2024-05/scan.pdf"), std::filesystem::path("2024-05/scan.twk-partial"));
  EXPECT_EQ(partial_file_path("2024-05/scan"), std::filesystem::path("2024-05/scan.twk-partial"));
  EXPECT_EQ(partial_file_path("2024-05/a.tar.gz"), std::filesystem::path("2024-05/a.tar.twk-partial"));
}

// Calling place_new_file with the target already present stands in for another writer that created
// it after the caller's existence check.
TEST(AttachmentPlace, NeverReplacesAFileThatAppeared) {
  tw::testing::TempDir dir;
  tw::testing::write_file(dir / "f.txt", "first");
  auto placed = place_new_file(dir / "f.txt", "second");
  ASSERT_TRUE(placed);
  EXPECT_EQ(*placed, PlaceOutcome::AlreadyThere);
  EXPECT_EQ(tw::testing::read_file(dir / "f.txt"), "first");
  // The losing temporary file has to go as well, or it would stay beside the target.
  EXPECT_FALSE(std::filesystem::exists(dir / "f.twk-partial"));
}

}  // namespace
}  // namespace tw::importer
