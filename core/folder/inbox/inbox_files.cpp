// Reading inbox files never follows a link inside a folder source and never blocks on what is
// planted at a file's name (a pipe opens without waiting), since anyone who can write into the
// folder can put anything there.
#include "core/folder/inbox/inbox_files.h"

#include <algorithm>
#include <fmt/format.h>
#include <system_error>
#include <utility>

#include "core/folder/disk/file_ops.h"
#include "core/folder/format/entry_file.h"
#include "core/folder/format/yaml_scalars.h"
#include "core/folder/inbox/csv.h"
#include "core/schema/unicode_text.h"

namespace fs = std::filesystem;

namespace tw::folder {

namespace {

// The reason is filled in without its own full stop, since the pattern ends with one.
constexpr std::string_view kCouldNotRead = "could not be read: {}.";
constexpr std::string_view kNotCsvOrMd = "is not a .csv or .md file, so it was not read.";
// The three places take, in order, the data rows without the header, the columns kept from the
// header and the cell limit.
constexpr std::string_view kTooManyCells =
    "has {} rows of {} columns, more than one import reads ({} cells); split it into smaller files.";
constexpr std::string_view kInboxImportedFolderName = "imported";
constexpr std::string_view kInboxHandOverFolderName = ".twk";

// Only A to Z are folded, without the locale, so any other byte must match exactly. Texts of
// different lengths are never equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

bool is_title_key(std::string_view key) { return ascii_iequals(key, "title"); }

// Gives one row, or one row error when the front matter cannot be read. The keys keep the order
// `read_front_matter` returns them in, because the importer reads some keys by their first match.
void read_markdown_rows(std::string_view text, const std::string& name, std::string_view stem,
                        const std::optional<std::string>& collection_hint, std::vector<InboxRow>& rows,
                        ImportReport& report) {
  auto parts = read_front_matter(text);
  if (!parts) {
    add_row_error(report, name, parts.error());
    return;
  }
  InboxRow row;
  row.label = name;
  row.keys = std::move(parts->pairs);
  // The stem stands in only when no key is a title in any letter case, so `TITLE: Arrakis` in
  // `a.MD` adds no second title `a`. A title key with an empty value still counts as one.
  if (std::ranges::none_of(row.keys, [](const FrontPair& pair) { return is_title_key(pair.key); })) {
    row.keys.push_back(FrontPair{"title", json::Value(std::string(stem))});
  }
  row.body = std::string(parts->body);
  row.collection_hint = collection_hint;
  rows.push_back(std::move(row));
}

// Turns each record after the header into a row. A parse error or a table over the cell limit
// refuses the whole file before any row is added, so `rows` never holds part of a refused file.
void read_csv_rows(std::string_view text, const std::string& name, std::string_view stem,
                   const std::optional<std::string>& collection_hint, std::vector<InboxRow>& rows,
                   ImportReport& report) {
  auto records = parse_csv(text);
  if (!records) {
    add_row_error(report, name, records.error());
    return;
  }
  // An empty file or one of blank lines is not an error: it gives no rows and no report line. This
  // check must also come before `front()`, which needs a record.
  if (records->empty()) return;

  // `index` is the cell's place in the record as written. Dropped columns leave gaps, so it can
  // differ from the place in `columns`.
  struct Column {
    size_t index;
    std::string key;
  };
  std::vector<Column> columns;
  const CsvRecord& header = records->front();
  for (size_t i = 0; i < header.size(); ++i) {
    // For the header ` title , Distance,,Note` this keeps title at 0, Distance at 1 and Note at 3.
    // The blank third column goes, and with it every cell below it.
    const std::string_view key = schema::trim_unicode_space(header[i]);
    if (!key.empty()) columns.push_back(Column{i, std::string(key)});
  }
  // The limit test divides instead of multiplying, so a huge product cannot overflow, and the
  // check for no columns keeps it from dividing by zero. With 50,000 columns, 2,000,000 / 50,000
  // is 40: 40 data rows pass and 41 are refused.
  const size_t data_rows = records->size() - 1;
  // Short rows are padded to the header, so the rows can hold far more cells than the text has.
  if (!columns.empty() && data_rows > kMaxCsvCells / columns.size()) {
    add_row_error(report, name, fmt::format(kTooManyCells, data_rows, columns.size(), kMaxCsvCells));
    return;
  }

  const std::optional<std::string> hint = collection_hint ? collection_hint : std::optional<std::string>(stem);
  for (size_t r = 1; r < records->size(); ++r) {
    CsvRecord& record = (*records)[r];
    InboxRow row;
    row.keys.reserve(columns.size());
    std::optional<std::string> title;
    for (const Column& column : columns) {
      // Moving the cell out of the record is fine because each column has its own index, so no
      // cell is asked for twice. A record that ends early gives an empty text here, and cells past
      // the last header column are never looked at.
      std::string cell = column.index < record.size() ? std::move(record[column.index]) : std::string();
      // The label takes the first title column whose cell is not blank, trimmed. The cell itself
      // goes into the row untrimmed.
      if (!title && is_title_key(column.key)) {
        const std::string_view trimmed = schema::trim_unicode_space(cell);
        if (!trimmed.empty()) title = std::string(trimmed);
      }
      row.keys.push_back(FrontPair{column.key, json::Value(std::move(cell))});
    }
    // Spreadsheets number the header 1, so the first data record is row 2.
    const size_t number = r + 1;
    row.label = title ? fmt::format("{} row {} ({})", name, number, *title) : fmt::format("{} row {}", name, number);
    row.collection_hint = hint;
    row.from_csv = true;
    rows.push_back(std::move(row));
  }
}

// One plain file of a folder source, with its folder's path below the source.
struct SourceFile {
  std::vector<std::string> components;  // folder components, then the file name
  fs::path path;
};

// Every plain file below `root`, links and unreadable entries left out. An explicit list of
// folders still to read keeps a deep tree from running the stack out.
std::vector<SourceFile> walk_source_files(const fs::path& root) {
  std::vector<SourceFile> files;
  // Each folder travels with its path below the root as components, so a file's place is known
  // without cutting its full path apart again. The root has no components.
  std::vector<std::pair<fs::path, std::vector<std::string>>> pending{{root, {}}};
  while (!pending.empty()) {
    // The pair is moved out before `pop_back` destroys it. A reference into the vector would also
    // break when sub-folders are added below.
    auto [folder, components] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be listed is passed over without a report line, and the rest of the
    // tree is still read.
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code status_ec;
      // `symlink_status` describes the link and not its target, so a link is neither a folder nor
      // a plain file below and drops out. Pipes and devices drop out the same way.
      const fs::file_status status = entry.symlink_status(status_ec);
      if (status_ec) continue;
      std::vector<std::string> below = components;
      below.push_back(entry.path().filename().string());
      if (fs::is_directory(status)) {
        pending.emplace_back(entry.path(), std::move(below));
      } else if (fs::is_regular_file(status)) {
        files.push_back(SourceFile{std::move(below), entry.path()});
      }
    }
  }
  // Directory order is up to the file system, so sorting is what makes rows and errors come out in
  // the same order on each run.
  std::ranges::sort(files, {}, &SourceFile::components);
  return files;
}

void read_folder_source(const fs::path& source, const std::optional<std::string>& collection_hint,
                        std::vector<InboxRow>& rows, ImportReport& report) {
  for (const SourceFile& file : walk_source_files(source)) {
    if (inbox_file_name_skipped(file.components.back())) continue;
    // The number of folders above the file: 0 for `a.md`, 2 for `Books/deep/x.md`.
    const size_t depth = file.components.size() - 1;
    // Only files directly in the top `imported` folder are left out. `imported/sub/kept.md` has
    // depth 2 and is read, with the hint `imported/sub`.
    if (depth == 1 && file.components.front() == kInboxImportedFolderName) continue;
    std::optional<std::string> hint = collection_hint;
    // The folder's path replaces the given hint. For `Books/deep/x.md` the loop joins the first
    // two components to `Books/deep`.
    if (depth > 0) {
      std::string folder;
      for (size_t i = 0; i < depth; ++i) {
        if (i > 0) folder += '/';
        folder += file.components[i];
      }
      // File names may be any bytes, while the hint ends up in messages and name lookups as text.
      hint = valid_utf8_text(folder);
    }
    read_inbox_file(file.path, hint, rows, report);
  }
}

}  // namespace

std::string nothing_at_source_text(std::string_view shown_path) {
  return fmt::format("There is nothing at {}. {}", shown_path, kNothingAtFix);
}

// The comparison is by exact bytes, and each ending includes its dot, so a file called just
// `report.md` is read.
bool inbox_file_name_skipped(std::string_view file_name) {
  return file_name.starts_with('.') || file_name.starts_with("~$") || file_name.ends_with(".twk-tmp") ||
         file_name.ends_with(".report.md");
}

std::expected<std::vector<InboxRow>, std::string> read_import_source(const fs::path& source,
                                                                     const std::optional<std::string>& collection_hint,
                                                                     ImportReport& report) {
  std::error_code ec;
  // `status` follows links, so a source that is itself a link to a file or folder is accepted.
  // Only links met inside a folder source are left out.
  const fs::file_status status = fs::status(source, ec);
  std::vector<InboxRow> rows;
  if (!ec && fs::is_directory(status)) {
    read_folder_source(source, collection_hint, rows, report);
  } else if (!ec && fs::is_regular_file(status)) {
    // A source named directly is not put through `inbox_file_name_skipped`, so an earlier report
    // can be imported by naming it.
    read_inbox_file(source, collection_hint, rows, report);
  } else {
    return std::unexpected(nothing_at_source_text(source.string()));
  }
  return rows;
}

void read_inbox_file(const fs::path& path, const std::optional<std::string>& collection_hint,
                     std::vector<InboxRow>& rows, ImportReport& report) {
  const std::string name = valid_utf8_text(path.filename().string());
  // The last dot splits the name: `books.2026.csv` has the stem `books.2026` and the extension
  // `csv`. Without a dot the stem is the whole name. `stem` is a view into `name`, which must
  // outlive it.
  const size_t dot = name.rfind('.');
  const std::string_view stem = std::string_view(name).substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }

  // The file is read before its extension is judged, so a missing `x.txt` is reported as
  // unreadable and not as the wrong kind.
  auto bytes = read_plain_file_bytes(path, true);
  if (!bytes) {
    add_row_error(report, name, fmt::format(kCouldNotRead, bytes.error().message()));
    return;
  }
  const FileText decoded = decode_file_text(*bytes);
  // Releases the raw bytes before the rows are built, so a large file is not held both raw and as
  // rows. `decoded` must therefore own its text and not point into `bytes`.
  bytes->clear();
  bytes->shrink_to_fit();

  if (extension == "md") {
    read_markdown_rows(decoded.text, name, stem, collection_hint, rows, report);
  } else if (extension == "csv") {
    read_csv_rows(decoded.text, name, stem, collection_hint, rows, report);
  } else {
    add_row_error(report, name, kNotCsvOrMd);
  }
}

std::optional<std::vector<fs::path>> find_empty_inbox_folders(const fs::path& inbox) {
  std::vector<fs::path> empty;
  std::error_code ec;
  fs::directory_iterator it(inbox, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code status_ec;
    const fs::file_status status = entry.symlink_status(status_ec);
    // One entry whose kind is unknown gives up the whole answer, not just that entry.
    if (status_ec) return std::nullopt;
    if (!fs::is_directory(status) || entry.path().filename() == kInboxImportedFolderName) continue;
    // `.twk` is where a `twk import` hands its source to the owner; its requester makes it and
    // then a folder inside it, and removes both when done, so removing it here could fail a
    // request between those two steps.
    if (entry.path().filename() == kInboxHandOverFolderName) continue;
    std::error_code list_ec;
    fs::directory_iterator inside(entry.path(), list_ec);
    if (list_ec) return std::nullopt;
    // An iterator that starts at the end means there is no entry at all, so a hidden file or an
    // empty sub-folder keeps its parent off the list.
    if (inside == fs::directory_iterator()) empty.push_back(entry.path());
  }
  // A failed `increment` also ends the loop, just as reaching the last entry does. Without this
  // check a listing cut short would pass for a complete one.
  if (ec) return std::nullopt;
  std::ranges::sort(empty);
  return empty;
}

}  // namespace tw::folder
