/*
 * Runs fill_files on a source and a data folder inside one temporary folder, then checks the
 * counters, the missing ids and the files on disk. The last two tests call the name functions
 * directly, where the choice between several files of one id can be checked without depending on a
 * real listing order.
 */
#include "core/importer/files/fill_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/importer/files/attachment_place.h"
#include "core/importer/source/row_ids.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::importer {
namespace {

// `dir` has to stay the first member, because `source` and `data` are initialised from it. Only
// the source folder is created, so a test can tell from the existence of `data` whether anything
// was written.
struct FillFolders {
  tw::testing::TempDir dir;
  std::filesystem::path source = dir / "dl";
  std::filesystem::path data = dir / "data";
  FillFolders() { std::filesystem::create_directories(source); }
};

TEST(FillFiles, FillsMatchingFilesAndCountsTheRest) {
  FillFolders f;
  tw::testing::write_file(f.source / "a1.pdf", "pdf bytes");
  tw::testing::write_file(f.source / "a2.png", "wrong bytes");
  tw::testing::write_file(f.source / "a4", "no extension");
  tw::testing::write_file(f.data / "Attachments/2024-05/there.jpg", "anything");
  // The third record would fail both the source and the digest test, so its count as already there
  // shows that the existing file is looked at first. The last two reuse a1, which has a source
  // file, so only their paths can rule them out.
  const std::vector<FileRecord> records = {
      {"a1", "2024-05/a1.pdf", import_sha256_hex("pdf bytes")},
      {"a2", "2024-05/a2.png", import_sha256_hex("right bytes")},
      {"a3", "2024-05/there.jpg", import_sha256_hex("never compared")},  // no source and would not match
      {"a4", "2024-06/a4.txt", ""},                                      // no digest: not checked
      {"a5", "2024-06/absent.txt", ""},
      {"a1", "../x", ""},
      {"a1", "a..b.png", ""},
  };
  auto counts = fill_files(records, f.source, f.data);
  ASSERT_TRUE(counts) << counts.error().text();
  // a1 and a4 are filled, a2 has the wrong digest, a5 has no source and the two bad paths count as
  // not in source: 1 + 2 + 3 + 1 = 7. The id a1 is listed twice because both bad paths carry it.
  EXPECT_EQ(*counts, (FillFilesCounts{.still_missing = {"a2", "a5", "a1", "a1"},
                                      .records = 7,
                                      .already_there = 1,
                                      .filled = 2,
                                      .not_in_source = 3,
                                      .sha_mismatch = 1}));
  EXPECT_EQ(tw::testing::read_file(f.data / "Attachments/2024-05/a1.pdf"), "pdf bytes");
  EXPECT_EQ(tw::testing::read_file(f.data / "Attachments/2024-06/a4.txt"), "no extension");
  EXPECT_EQ(tw::testing::read_file(f.data / "Attachments/2024-05/there.jpg"), "anything");
  // From "Attachments", "../x" would land in the data folder, and the folder above it is checked
  // as well.
  EXPECT_FALSE(std::filesystem::exists(f.dir / "x"));
  EXPECT_FALSE(std::filesystem::exists(f.data / "x"));
  EXPECT_EQ(tw::testing::count_regular_files(f.data), 3u);  // no temporary file is left

  // The first record's file now exists, so it changes from filled to already there.
  auto again = fill_files(std::span(records).first(1), f.source, f.data);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->already_there, 1u);
  EXPECT_EQ(again->filled, 0u);
}

TEST(FillFiles, UpperCaseDigestOfTheRightBytesFills) {
  FillFolders f;
  tw::testing::write_file(f.source / "abc.pdf", "x");
  std::string digest = import_sha256_hex("x");
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto counts = fill_files(std::vector<FileRecord>{{"abc", "2024-05/abc.pdf", digest}}, f.source, f.data);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->filled, 1u);
  EXPECT_TRUE(counts->still_missing.empty());
}

TEST(FillFiles, EmptySourceFolderLeavesEveryRecordNotInSource) {
  FillFolders f;
  // The folder has the very name the first record looks for, so it would be matched if the listing
  // did not check types.
  std::filesystem::create_directories(f.source / "a1");  // a folder is never a source file
  auto counts = fill_files(std::vector<FileRecord>{{"a1", "2024-05/a1.pdf", ""}, {"a2", "2024-05/a2.pdf", ""}},
                           f.source, f.data);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->not_in_source, 2u);
  EXPECT_EQ(counts->still_missing, (std::vector<std::string>{"a1", "a2"}));
}

TEST(FillFiles, SymbolicLinksAreNotSourceFiles) {
  FillFolders f;
  tw::testing::write_file(f.dir / "secret", "outside");
  // The link has a matching name and points to a readable file, and the record has no digest to
  // stop it, so only the link test keeps "outside" from being copied.
  std::filesystem::create_symlink(f.dir / "secret", f.source / "a1.pdf");
  auto counts = fill_files(std::vector<FileRecord>{{"a1", "2024-05/a1.pdf", ""}}, f.source, f.data);
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->not_in_source, 1u);
  // Even the "Attachments" folder is absent, since folders are made only when a file is placed.
  EXPECT_FALSE(std::filesystem::exists(f.data / "Attachments"));
}

TEST(FillFiles, RefusalsWriteNothing) {
  FillFolders f;
  const std::vector<FileRecord> records = {{"a1", "2024-05/a1.pdf", ""}};
  auto no_folder = fill_files(records, f.dir / "nowhere", f.data);
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().text(), "no folder at " + (f.dir / "nowhere").string() +
                                          ". Pass a folder of files named by file id.");
  tw::testing::write_file(f.dir / "plain", "x");
  // The source exists here but is a regular file, which is refused like a missing folder.
  EXPECT_FALSE(fill_files(records, f.dir / "plain", f.data));
  // The staging folder itself is refused, not just folders below it, although the source folder is
  // valid.
  auto staging = fill_files(records, f.source, f.dir / ".local/import");
  ASSERT_FALSE(staging);
  EXPECT_EQ(staging.error().text(), kRefuseDataFolderUnderImport);
  EXPECT_FALSE(std::filesystem::exists(f.data));
}

TEST(FillFiles, SourceNamesToIds) {
  struct Case {
    std::string_view name;
    std::string_view id;
  };
  // The id ends at the first dot, so "abc.tar.gz" gives "abc", and a leading dot leaves nothing
  // before it.
  const Case cases[] = {{"abc", "abc"}, {"abc.png", "abc"}, {"abc.tar.gz", "abc"}, {".hidden", ""}, {"a.", "a"}};
  for (const Case& c : cases) EXPECT_EQ(source_file_id(c.name), c.id) << c.name;
}

// Both lists hold the same names in different orders and must give equal maps, with the bare "abc"
// chosen over its longer forms.
TEST(FillFiles, FirstNameInByteOrderWinsWhateverTheListingOrder) {
  const auto one = source_files_by_id({"abc.png", "abc", "abc.jpg", "b.x"});
  const auto two = source_files_by_id({"abc.jpg", "b.x", "abc", "abc.png"});
  EXPECT_EQ(one, two);
  EXPECT_EQ(one.at("abc"), "abc");
  EXPECT_EQ(one.at("b"), "b.x");
  // The byte 0xFF never occurs in valid UTF-8, so the id gets U+FFFD, written as the bytes EF BF
  // BD, while the stored file name keeps the original byte.
  const auto with_bad_byte = source_files_by_id({std::string("a\xff.png")});
  EXPECT_EQ(with_bad_byte.begin()->first, "a\xEF\xBF\xBD");
  EXPECT_EQ(with_bad_byte.begin()->second, "a\xff.png");
}

}  // namespace
}  // namespace tw::importer
