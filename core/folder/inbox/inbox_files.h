// Inbox files: CSV and Markdown files dropped into the folder's `_inbox/` or handed to
// `twk import`, read into rows. A row is a set of front-matter keys with an optional body, a
// label the import report names it by and a hint of the collection it goes to; what a row does
// to the data is the import's business, not this reader's.
//
// A file that cannot be read, is of another kind or is broken gives no rows: it becomes one row
// error of the report under its file name, and the other files of the same source are still
// read. Nothing is kept between calls; nothing here writes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/records_import.h"
#include "core/folder/format/front_matter.h"

namespace tw::folder {

// One Markdown file, or one data record of a CSV file.
struct InboxRow {
  // "Dune.md" for a Markdown file; "Runs.csv row 3" or "Runs.csv row 3 (Morning)" for a CSV row.
  std::string label;
  // The fields in file order. Unlike an entry file's front matter a CSV header may name a key
  // twice, so keys are not always unique; CSV values are untrimmed texts (see `from_csv`).
  std::vector<FrontPair> keys;
  // The collection the row goes to when nothing else names one.
  std::optional<std::string> collection_hint;
  // Markdown only: the text under the front matter.
  std::optional<std::string> body;
  // CSV rows hold every value as the cell's text, to be turned into a value by the kind of the
  // property its key names (`cell_to_value`); their blank cells change nothing.
  bool from_csv = false;
  bool operator==(const InboxRow&) const = default;
};

// The most cells one CSV file may give (data rows times header columns; a short row is padded to
// the header). A file past it is refused as a whole with one row error, so a wide header over
// many short lines cannot multiply a small file into more memory than the machine has.
inline constexpr size_t kMaxCsvCells = 2'000'000;

// The whole text of the failure for a source that is neither a file nor a folder, and its two
// halves for callers that show a message and a fix apart.
inline constexpr std::string_view kNothingAtMessage = "There is nothing at {}.";
inline constexpr std::string_view kNothingAtFix = "Pass a .csv, a .md, or a folder of them.";
std::string nothing_at_source_text(std::string_view shown_path);

// Whether a file of this name is never read from a folder source or the inbox: names starting
// with "." or "~$" (office lock files), and names ending ".twk-tmp" (a file being written) or
// ".report.md" (an earlier import's report).
bool inbox_file_name_skipped(std::string_view file_name);

// The rows of one import source. A folder is walked to any depth without following links; its
// plain files are read in path order (component by component, bytes compared), except files
// whose name `inbox_file_name_skipped` and files directly in its sub-folder `imported`. A file
// in a sub-folder gets that folder's relative path as its collection hint; a file directly in the
// source, or a source that is one file, gets `collection_hint`. Anything else at `source` fails
// with `nothing_at_source_text(source)`.
std::expected<std::vector<InboxRow>, std::string> read_import_source(const std::filesystem::path& source,
                                                                     const std::optional<std::string>& collection_hint,
                                                                     ImportReport& report);

// Reads one file by its extension (".md" or ".csv", any letter case) and appends its rows, or
// adds one row error under the file name: "could not be read: {}.", "is not a .csv or .md file,
// so it was not read.", the front matter's or the CSV's own message, or the cell limit's.
// A Markdown file without a `title` key is titled by its stem; a CSV file's rows get the stem as
// their hint when `collection_hint` is none.
void read_inbox_file(const std::filesystem::path& path, const std::optional<std::string>& collection_hint,
                     std::vector<InboxRow>& rows, ImportReport& report);

// The direct sub-folders of `inbox` (other than `imported`; links are not folders) that hold
// nothing at all, for the round to remove with a remove that refuses a folder that is not empty. Nothing when the
// inbox or any of its sub-folders cannot be listed, so that no folder is removed on a guess.
std::optional<std::vector<std::filesystem::path>> find_empty_inbox_folders(const std::filesystem::path& inbox);

}  // namespace tw::folder
