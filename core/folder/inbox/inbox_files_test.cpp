/*
 * Checks how inbox files and folder sources turn into rows and row errors, using real files in a
 * temporary folder. Most tests write files and read them through `read_one_inbox_file`, or through
 * `read_import_source` where the walk matters, then compare labels, keys and hints. Files that
 * fail are checked by the exact text of their row error, so a change to a message in the reader
 * must be made here too. Pipes and symbolic links are made with POSIX calls and the file system
 * library, because the reader must neither wait on the first nor follow the second inside a
 * folder.
 */
#include "core/folder/inbox/inbox_files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/folder/format/yaml_scalars.h"
#include "core/testing/file_bytes.h"
#include "core/testing/temp_dir.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using tw::testing::write_file;

// The rows and the report of one file read with `read_inbox_file`.
struct InboxFileRead {
  std::vector<InboxRow> rows;
  ImportReport report;
};

// Starts from an empty report on each call, so `failed` and `errors` belong to this one file.
InboxFileRead read_one_inbox_file(const fs::path& path, std::optional<std::string> hint = std::nullopt) {
  InboxFileRead read;
  read_inbox_file(path, hint, read.rows, read.report);
  return read;
}

std::vector<std::string> inbox_row_labels(const std::vector<InboxRow>& rows) {
  std::vector<std::string> labels;
  for (const auto& row : rows) labels.push_back(row.label);
  return labels;
}

// The row's keys as "key=text" (null for anything that is not a text).
std::vector<std::string> inbox_row_pairs(const InboxRow& row) {
  // Order and repeated keys are kept, so comparing the whole list also checks the column order.
  std::vector<std::string> pairs;
  for (const auto& pair : row.keys) {
    pairs.push_back(pair.key + "=" + (pair.value.is_string() ? pair.value.as_string() : std::string("null")));
  }
  return pairs;
}

class InboxFilesTest : public ::testing::Test {
 protected:
  // A member of the fixture, so each test gets a folder of its own and can reuse names such as
  // `drop`.
  tw::testing::TempDir dir;
};

TEST_F(InboxFilesTest, MarkdownWithoutFrontMatterIsTitledByItsStem) {
  write_file(dir / "Dune.md", "A desert planet.\n\nSpice.\n");
  // The hint is given here to show that a Markdown row passes it on unchanged; it never falls back
  // to the stem as a CSV row does.
  auto read = read_one_inbox_file(dir / "Dune.md", "Books");
  ASSERT_EQ(read.rows.size(), 1u);
  const InboxRow& row = read.rows[0];
  EXPECT_EQ(row.label, "Dune.md");
  EXPECT_EQ(inbox_row_pairs(row), (std::vector<std::string>{"title=Dune"}));
  EXPECT_EQ(row.body, "A desert planet.\n\nSpice.\n");
  EXPECT_EQ(row.collection_hint, "Books");
  EXPECT_FALSE(row.from_csv);
  EXPECT_EQ(read.report.failed, 0u);
}

TEST_F(InboxFilesTest, MarkdownKeepsItsFrontMatterInOrder) {
  // The capital extension also shows that `.MD` is read as Markdown.
  write_file(dir / "a.MD", "---\nTITLE: Arrakis\nrating: 4\ntags: [x, y]\n---\nBody\n");
  auto read = read_one_inbox_file(dir / "a.MD");
  ASSERT_EQ(read.rows.size(), 1u);
  const InboxRow& row = read.rows[0];
  // A title key in any letter case counts: no second title from the stem.
  ASSERT_EQ(row.keys.size(), 3u);
  EXPECT_EQ(row.keys[0].key, "TITLE");
  EXPECT_EQ(row.keys[1].key, "rating");
  // Front matter numbers arrive already typed, unlike CSV cells, which stay texts until the
  // importer converts them.
  EXPECT_EQ(row.keys[1].value, json::Value(4.0));
  EXPECT_TRUE(row.keys[2].value.is_array());
  EXPECT_EQ(row.body, "Body\n");
  EXPECT_EQ(row.collection_hint, std::nullopt);
}

// Covers each way a readable file can give nothing: broken front matter, front matter of the wrong
// shape, an unknown or absent extension, and a CSV quote that never closes.
TEST_F(InboxFilesTest, FilesThatGiveNoRowsBecomeOneRowError) {
  struct BrokenCase {
    const char* file;
    std::string bytes;
    std::string message;
  };
  const BrokenCase cases[] = {
      {"open.md", "---\ntitle: x\n", "The frontmatter has no closing `---` line."},
      {"list.md", "---\n- a\n---\n", "The frontmatter must be a list of `key: value` lines."},
      {"notes.txt", "title\nx\n", "is not a .csv or .md file, so it was not read."},
      {"noext", "x", "is not a .csv or .md file, so it was not read."},
      {"Runs.csv", "title,note\nMorning,\"never closed\nEvening,x\n",
       "A quoted cell is never closed (it starts before line 4)."},
  };
  for (const auto& c : cases) {
    write_file(dir / c.file, c.bytes);
    auto read = read_one_inbox_file(dir / c.file);
    EXPECT_TRUE(read.rows.empty()) << c.file;
    EXPECT_EQ(read.report.failed, 1u) << c.file;
    // Comparing the whole list shows there is exactly one error and that it carries the file name,
    // not a path.
    EXPECT_EQ(read.report.errors, (std::vector<RowError>{{c.file, c.message}})) << c.file;
  }
}

TEST_F(InboxFilesTest, WhatCannotBeReadSaysWhy) {
  auto missing = read_one_inbox_file(dir / "gone.csv");
  // The reason is the system's own error text, placed in front of the full stop that the message
  // pattern adds.
  EXPECT_EQ(missing.report.errors, (std::vector<RowError>{{"gone.csv", "could not be read: No such file or directory."}}));

  // A pipe planted under a file's name must not stop the reader waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe.csv").c_str(), 0600), 0);
  // If the reader opened the pipe in the ordinary way, this call would hang, since nothing ever
  // opens the other end for writing.
  auto pipe = read_one_inbox_file(dir / "pipe.csv");
  EXPECT_TRUE(pipe.rows.empty());
  EXPECT_EQ(pipe.report.errors, (std::vector<RowError>{{"pipe.csv", "could not be read: Invalid argument."}}));
}

TEST_F(InboxFilesTest, CsvRowsAreLabelledAndPaddedToTheHeader) {
  // The input mixes the awkward cases: a blank line before the header, a header cell with no name,
  // a short record, a blank record, a record longer than the header and a title with spaces round
  // it.
  write_file(dir / "Runs.CSV",
             "\n title , Distance,,Note\r\n"
             "Morning,5.2\r\n"
             "\r\n"
             " , 3 ,ignored,n,beyond\r\n"
             "  Evening  ,x,,\r\n");
  auto read = read_one_inbox_file(dir / "Runs.CSV");
  EXPECT_EQ(read.report.failed, 0u);
  ASSERT_EQ(read.rows.size(), 3u);
  // Blank records are not counted, so the numbers are those of the records after the header.
  EXPECT_EQ(inbox_row_labels(read.rows),
            (std::vector<std::string>{"Runs.CSV row 2 (Morning)", "Runs.CSV row 3", "Runs.CSV row 4 (Evening)"}));
  // Header cells are trimmed and an empty one drops its column; cells are kept as written.
  EXPECT_EQ(inbox_row_pairs(read.rows[0]), (std::vector<std::string>{"title=Morning", "Distance=5.2", "Note="}));
  // `ignored` belongs to the unnamed third column and `beyond` lies past the header, so neither
  // shows up. The blank title stays a single space here but gives the label no name.
  EXPECT_EQ(inbox_row_pairs(read.rows[1]), (std::vector<std::string>{"title= ", "Distance= 3 ", "Note=n"}));
  EXPECT_EQ(inbox_row_pairs(read.rows[2]), (std::vector<std::string>{"title=  Evening  ", "Distance=x", "Note="}));
  for (const auto& row : read.rows) {
    EXPECT_TRUE(row.from_csv);
    EXPECT_EQ(row.body, std::nullopt);
    // No hint was passed, so each row takes the stem of `Runs.CSV`.
    EXPECT_EQ(row.collection_hint, "Runs");
  }
}

TEST_F(InboxFilesTest, CsvHintIsTheGivenOneBeforeTheStem) {
  write_file(dir / "books.2026.csv", "title\nDune\n");
  auto given = read_one_inbox_file(dir / "books.2026.csv", "Reading");
  ASSERT_EQ(given.rows.size(), 1u);
  EXPECT_EQ(given.rows[0].collection_hint, "Reading");
  auto stem = read_one_inbox_file(dir / "books.2026.csv");
  ASSERT_EQ(stem.rows.size(), 1u);
  // Only the last dot ends the stem, so the year stays in it.
  EXPECT_EQ(stem.rows[0].collection_hint, "books.2026");
}

TEST_F(InboxFilesTest, CsvWithOnlyAHeaderOrNothingGivesNoRows) {
  // These count as empty files, not broken ones, so nothing may be reported as failed.
  for (const char* text : {"", "\n\n", "title,Distance\n"}) {
    write_file(dir / "x.csv", text);
    auto read = read_one_inbox_file(dir / "x.csv");
    EXPECT_TRUE(read.rows.empty()) << text;
    EXPECT_EQ(read.report.failed, 0u) << text;
  }
}

TEST_F(InboxFilesTest, AWideHeaderIsReadWithinTheCellLimit) {
  std::string header;
  // Builds `c0,c1,...,c49999`, which is 50,000 distinct column names.
  for (int i = 0; i < 50'000; ++i) header += (i ? "," : "") + std::string("c") + std::to_string(i);
  write_file(dir / "wide.csv", header + "\nx\n");
  auto one_row = read_one_inbox_file(dir / "wide.csv");
  ASSERT_EQ(one_row.rows.size(), 1u);
  EXPECT_EQ(one_row.rows[0].keys.size(), 50'000u);
  // The only data record is `x`, so the last of the 50,000 cells is padding and must be an empty
  // text, not null.
  EXPECT_EQ(one_row.rows[0].keys.back().value, json::Value(""));

  // Each short line would be padded to 50,000 cells: past the limit the file is refused whole.
  std::string lines = header + "\n";
  // 41 rows of 50,000 cells make 2,050,000, just over the limit of 2,000,000; 40 rows would meet
  // it exactly and pass.
  for (int i = 0; i < 41; ++i) lines += "x\n";
  write_file(dir / "wide.csv", lines);
  auto refused = read_one_inbox_file(dir / "wide.csv");
  EXPECT_TRUE(refused.rows.empty());
  EXPECT_EQ(refused.report.errors,
            (std::vector<RowError>{
                {"wide.csv",
                 "has 41 rows of 50000 columns, more than one import reads (2000000 cells); split it into smaller files."}}));
}

TEST_F(InboxFilesTest, BinaryBytesGiveRowsOfValidTextOrOneError) {
  std::string bytes;
  // Because 197 is odd, the values run through all 256 bytes before they repeat, starting 13, 210,
  // 151. The noise is thus the same on each run and includes quotes, commas, line ends and bytes
  // that are not valid UTF-8.
  for (int i = 0; i < 20'000; ++i) bytes.push_back(static_cast<char>((i * 197 + 13) % 256));
  for (const char* name : {"noise.csv", "noise.md"}) {
    write_file(dir / name, bytes);
    auto read = read_one_inbox_file(dir / name);
    // Either outcome is accepted, but the file must not vanish without a row or an error.
    EXPECT_GT(read.rows.size() + read.report.failed, 0u) << name;
    for (const auto& row : read.rows) {
      EXPECT_FALSE(needs_utf8_repair(row.label));
      for (const auto& pair : row.keys) {
        EXPECT_FALSE(needs_utf8_repair(pair.key));
        if (pair.value.is_string()) {
          EXPECT_FALSE(needs_utf8_repair(pair.value.as_string()));
        }
      }
    }
  }
}

TEST_F(InboxFilesTest, AFolderSourceReadsItsFilesInPathOrder) {
  const fs::path source = dir / "drop";
  write_file(source / "a.md", "a\n");
  write_file(source / "B.md", "b\n");
  write_file(source / "a" / "z.md", "z\n");
  write_file(source / "Books" / "Dune.md", "---\ntitle: Dune\n---\n");
  write_file(source / "Books" / "deep" / "x.md", "x\n");
  write_file(source / "imported" / "old.md", "old\n");
  // Lies one level deeper than the folder that is left out, so it is read while `old.md` beside it
  // is not.
  write_file(source / "imported" / "sub" / "kept.md", "kept\n");
  write_file(source / ".hidden" / "in-dot-folder.md", "dot folder\n");
  for (const char* skipped : {".x.md", "~$x.csv", "Runs.csv.twk-tmp", "Runs.csv.report.md"}) {
    // The content would give a row if the name were not skipped, so a broken skip rule shows up in
    // the list below.
    write_file(source / skipped, "title\nnever\n");
  }
  write_file(dir / "outside.md", "outside\n");
  write_file(dir / "outside-folder" / "far.md", "far\n");
  // Both targets lie outside the source, so following either link would add a row for `outside.md`
  // or `far.md`.
  fs::create_symlink(dir / "outside.md", source / "link.md");
  fs::create_symlink(dir / "outside-folder", source / "linked-folder");
  ASSERT_EQ(::mkfifo((source / "pipe.md").c_str(), 0600), 0);

  ImportReport report;
  auto rows = read_import_source(source, "Given", report);
  ASSERT_TRUE(rows.has_value()) << rows.error();
  // The skipped names, the links and the pipe are left out without being counted as failures.
  EXPECT_EQ(report.failed, 0u);
  std::vector<std::string> seen;
  for (const auto& row : *rows) seen.push_back(row.label + " -> " + row.collection_hint.value_or("none"));
  // Components compare one by one: "a" comes before "a.md", and capitals before small letters.
  // Folder names are not checked, so a dot folder is read; only `imported` itself is left out.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "in-dot-folder.md -> .hidden",
                      "B.md -> Given",
                      "Dune.md -> Books",
                      "x.md -> Books/deep",
                      "z.md -> a",
                      "a.md -> Given",
                      "kept.md -> imported/sub",
                  }));
}

TEST_F(InboxFilesTest, AFileSourceIsReadWhateverItsName) {
  // A folder source would skip this name; naming the file itself overrides that.
  write_file(dir / "Runs.csv.report.md", "Report\n");
  ImportReport report;
  auto rows = read_import_source(dir / "Runs.csv.report.md", std::nullopt, report);
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front().label, "Runs.csv.report.md");
}

TEST_F(InboxFilesTest, AFailingFileNeverStopsTheOthers) {
  const fs::path source = dir / "drop";
  // The two failing files sort before the good one, so the good row proves that reading went on
  // after each of them.
  write_file(source / "a.csv", "title\n\"open\n");
  write_file(source / "b.txt", "x");
  write_file(source / "c.csv", "title\nDune\n");
  ImportReport report;
  auto rows = read_import_source(source, std::nullopt, report);
  ASSERT_TRUE(rows.has_value());
  EXPECT_EQ(inbox_row_labels(*rows), (std::vector<std::string>{"c.csv row 2 (Dune)"}));
  // One error per file: the open quote in `a.csv` and the unknown kind of `b.txt`.
  EXPECT_EQ(report.failed, 2u);
  ASSERT_EQ(report.errors.size(), 2u);
  EXPECT_EQ(report.errors[0].row, "a.csv");
  EXPECT_EQ(report.errors[1].row, "b.txt");
}

TEST_F(InboxFilesTest, NothingAtTheSourceFailsTheRun) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  // A missing path and a pipe fail alike, since the reader accepts only a plain file or a folder
  // as a source.
  for (const fs::path& source : {dir / "nope", dir / "pipe"}) {
    ImportReport report;
    auto rows = read_import_source(source, std::nullopt, report);
    ASSERT_FALSE(rows.has_value());
    EXPECT_EQ(rows.error(), "There is nothing at " + source.string() + ". Pass a .csv, a .md, or a folder of them.");
    // The whole call fails through its result, so the report must stay untouched.
    EXPECT_EQ(report.rows + report.failed, 0u);
  }
}

TEST(InboxFileNames, SkipsLockReportAndTemporaryFiles) {
  struct NameCase {
    const char* name;
    bool skipped;
  };
  // The last four are near misses: a marker in the middle of a name, or an ending without its
  // leading dot, does not count.
  const NameCase cases[] = {
      {".x.csv", true},          {"~$Runs.csv", true},  {"Runs.csv.twk-tmp", true}, {"Runs.csv.report.md", true},
      {"Runs.csv", false},       {"x~$.csv", false},    {"report.md", false},       {"Runs.twk-tmp.csv", false},
  };
  for (const auto& c : cases) EXPECT_EQ(inbox_file_name_skipped(c.name), c.skipped) << c.name;
}

TEST_F(InboxFilesTest, EmptyInboxFoldersAreFoundForRemoval) {
  const fs::path inbox = dir / "_inbox";
  fs::create_directories(inbox / "Books");
  fs::create_directories(inbox / "imported");
  fs::create_directories(inbox / ".twk");
  // `Runs` holds only an empty folder, yet that makes it not empty itself, and the folder inside
  // is no direct child of the inbox. Neither may be listed.
  fs::create_directories(inbox / "Runs" / "empty-inside");
  write_file(inbox / "Notes" / "a.md", "a\n");
  write_file(inbox / "top.csv", "title\n");
  fs::create_directories(dir / "elsewhere");
  // The link's target is an empty folder, so it would be listed if links were followed.
  fs::create_symlink(dir / "elsewhere", inbox / "link");

  auto empty = find_empty_inbox_folders(inbox);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, (std::vector<fs::path>{inbox / ".twk", inbox / "Books"}));

  // An inbox that cannot be listed gives no answer at all, which callers can tell apart from an
  // empty list.
  EXPECT_EQ(find_empty_inbox_folders(dir / "no-inbox"), std::nullopt);
}

}  // namespace
}  // namespace tw::folder
