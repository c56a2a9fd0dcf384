/*
 * Gives the importer a database copy it can read, refusing bad folders first and damaged copies
 * last. copy_to_work runs the path guard before it touches the disk, then creates the folder,
 * copies the file with its companions and hands the result to check_copy. Each failure returns at
 * once as an ImportResult, so a caller gets a path only when no step has reported an error.
 */
#include "core/importer/source/work_copy.h"

#include <array>
#include <system_error>

#include "core/core-pure/view_filters_fold.h"
#include "core/importer/source/v1_open.h"

namespace tw::importer {
namespace fs = std::filesystem;

namespace {

// Iterating a path can yield "." and "..", and an empty part after a trailing slash; none of these
// names a folder or file of its own.
bool is_normal_component(const fs::path& part) {
  const std::string text = part.string();
  return !text.empty() && text != "." && text != ".." && text != "/";
}

// The quick check of SQLite on the copy: a copy taken while the older app was writing can be
// torn, and converting it would carry the damage over.
ImportResult<void> check_copy(const fs::path& source, const fs::path& copy) {
  const std::string damaged =
      "the copy of " + source.string() + " is damaged; close the older app and run import-v1 again.";
  auto conn = open_v1_read_only(copy.string());
  if (!conn) return import_failure(damaged, conn.error().text);
  auto st = core::prepare_sql(*conn, "PRAGMA quick_check");
  if (!st) return import_failure(damaged, st.error().text);
  auto lines = core::query_rows(*st, {}, core::column<std::string>(0));
  if (!lines) return import_failure(damaged, lines.error().text);
  // A sound database answers with the single row "ok"; other rows describe problems and are joined
  // with "; " into the cause.
  if (lines->size() == 1 && lines->front() == "ok") return {};
  std::string found;
  for (const std::string& line : *lines) {
    if (!found.empty()) found += "; ";
    found += line;
  }
  return import_failure(damaged, found);
}

}  // namespace

bool is_under_local_import(const fs::path& path) {
  bool after_local = false;
  for (const fs::path& part : path.relative_path()) {
    if (!is_normal_component(part)) continue;
    const std::string lower = pure::lower_text(part.string());
    if (after_local && lower == "import") return true;
    // Set anew for each normal part, so ".local/x/import" does not match, while a skipped "."
    // leaves it standing.
    after_local = lower == ".local";
  }
  return false;
}

ImportResult<fs::path> copy_to_work(const fs::path& source, const fs::path& work_folder) {
  if (is_under_local_import(work_folder))
    return import_failure("the work folder must not be inside .local/import (never write there)");
  std::error_code ec;
  fs::create_directories(work_folder, ec);
  if (ec) return import_failure("create " + work_folder.string(), ec.message());
  const fs::path name = source.filename();
  // A source such as "dir/.." has the file name "..", which would put the destination outside the
  // work folder.
  if (!is_normal_component(name)) return import_failure("source path has no file name");
  const fs::path destination = work_folder / name;

  bool copied_database = false;
  for (std::string_view suffix : std::array<std::string_view, 3>{"", "-wal", "-shm"}) {
    const fs::path src = source.string() + std::string(suffix);
    const fs::path dst = destination.string() + std::string(suffix);
    if (fs::exists(src, ec)) {
      // Without overwrite_existing, a second import into the same folder would fail on the earlier
      // copy.
      fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
      if (ec) return import_failure("copy " + src.string(), ec.message());
      if (suffix.empty()) copied_database = true;
    } else if (fs::exists(dst, ec)) {
      // A companion left from an earlier copy would be read as part of this one.
      fs::remove(dst, ec);
    }
  }
  // A missing source copies no database, so there is nothing to check and the path is still
  // returned.
  if (copied_database) {
    if (auto checked = check_copy(source, destination); !checked) return std::unexpected(std::move(checked.error()));
  }
  return destination;
}

}  // namespace tw::importer
