#include "core/tarnwick-core/storage/export_zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "core/tarnwick-core/commands/unknown_word.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/data_copy.h"
#include "core/tarnwick-core/storage/export_file.h"
#include "core/tarnwick-core/storage/export_listing.h"
#include "core/tarnwick-core/storage/zip_module_loader.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDefaultExportName = "export.zip";
// Where the engine keeps attachment files, in its app data folder; the visible folder keeps its
// copies under the same name.
constexpr std::string_view kStoredAttachmentsFolder = "Attachments";

EngineError export_inside_folder_error() {
  return EngineError::make(ErrorCode::Invalid, "The export cannot go inside the folder it copies.",
                           "Choose a place outside the folder, for example your Downloads or Desktop.");
}

fs::path export_absolute(const fs::path& p) {
  std::error_code ec;
  fs::path out = fs::absolute(p, ec);
  return ec ? p : out.lexically_normal();
}

// Piece by piece, so that "/data/folder-2" is not taken to lie inside "/data/folder".
bool export_lies_within(const fs::path& inner, const fs::path& outer) {
  auto o = outer.begin(), i = inner.begin();
  for (; o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // the empty last piece of a folder written with a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return !outer.empty();
}

// The same question about the places the paths lead to, links followed as far as the paths exist:
// a target written through a link into the folder lies inside it although its text does not.
bool export_lies_within_on_disk(const fs::path& inner, const fs::path& folder) {
  std::error_code ec;
  const fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return false;  // a folder that is not there holds nothing
  const fs::path real_inner = fs::weakly_canonical(inner, ec);
  if (ec) return false;
  return export_lies_within(real_inner, real_folder);
}

void remove_export_side_file(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

fs::path export_side_path(const fs::path& folder, const std::string& name, std::string_view suffix) {
  return folder / (name + std::string(suffix));
}

// The stored attachment files that the folder's own files do not hold already, named as the
// visible folder names its copies ("Attachments/<month>/<file>"): the databases hold only the
// attachments' records, so without these an export with no visible folder would lose every file.
Result<void> list_stored_attachments(const fs::path& app_data, std::span<const fs::path> side_files,
                                     std::vector<ExportFile>& files) {
  const fs::path stored = app_data / kStoredAttachmentsFolder;
  std::error_code ec;
  if (!fs::is_directory(stored, ec)) return {};
  std::vector<ExportFile> found;
  if (auto r = list_export_files(app_data, stored, found, side_files); !r) return r;
  std::unordered_set<std::string> taken;
  for (const ExportFile& file : files) taken.insert(file.relative);
  for (ExportFile& file : found) {
    if (!taken.contains(file.relative)) files.push_back(std::move(file));
  }
  return {};
}

// The databases, the folder's files and the stored attachments into the open archive; counts
// what it added. `files` ends up holding the files besides the databases.
Result<void> add_export_entries(zip* archive, const fs::path& db_part, const std::optional<fs::path>& locked_part,
                                const std::optional<fs::path>& folder, const fs::path& app_data,
                                std::span<const fs::path> side_files, std::vector<ExportFile>& files,
                                ExportReport& report) {
  if (auto r = add_file_to_export(archive, kExportMainEntry, db_part); !r) return r;
  report.files = 1;
  if (locked_part) {
    if (auto r = add_file_to_export(archive, kExportLockedEntry, *locked_part); !r) return r;
    ++report.files;
  }
  std::error_code ec;
  if (folder && fs::is_directory(*folder, ec)) {
    if (auto r = list_export_files(*folder, *folder, files, side_files); !r) return r;
  }
  if (auto r = list_stored_attachments(app_data, side_files, files); !r) return r;
  std::sort(files.begin(), files.end(), [](const ExportFile& a, const ExportFile& b) {
    if (a.relative != b.relative) return a.relative < b.relative;
    return a.full < b.full;
  });
  for (const ExportFile& file : files) {
    if (auto r = add_file_to_export(archive, "folder/" + file.relative, file.full); !r) return r;
    ++report.files;
    if (is_entry_file_path(file.relative)) ++report.entry_files;
  }
  return {};
}

// Writes the whole archive into `part`; on failure nothing of it is left there.
Result<void> write_export_archive(const fs::path& part, const fs::path& db_part,
                                  const std::optional<fs::path>& locked_part, const std::optional<fs::path>& folder,
                                  const fs::path& app_data, std::span<const fs::path> side_files,
                                  ExportReport& report) {
  auto module = zip_module();
  if (!module) return fail(std::move(module.error()));
  const TwkZipModule& z = **module;
  // Made here rather than by the archive writer, which creates its file only when it closes: a
  // place that cannot be written is then named before any file is read.
  if (FILE* probe = std::fopen(part.c_str(), "wb")) {
    std::fclose(probe);
  } else {
    return fail(export_io_error(std::error_code(errno, std::generic_category()), "Could not create the export file"));
  }
  int open_error = 0;
  zip_t* archive = z.open(part.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (!archive) {
    zip_error_t why;
    z.error_init_with_code(&why, open_error);
    const std::string text = z.error_strerror(&why);
    z.error_fini(&why);
    remove_export_side_file(part);
    return fail(export_zip_error(text, "Could not create the export file"));
  }
  std::vector<ExportFile> files;
  if (auto r = add_export_entries(archive, db_part, locked_part, folder, app_data, side_files, files, report); !r) {
    z.discard(archive);
    remove_export_side_file(part);
    return r;
  }
  if (z.close(archive) != 0) {
    const std::string why = z.strerror(archive);
    z.discard(archive);
    remove_export_side_file(part);
    // The writer opens the files only now and does not say which one it could not read: find it.
    for (const ExportFile& file : files) {
      if (auto readable = readable_or_error(file.full); !readable) return readable;
    }
    return fail(export_zip_error(why, "Could not finish the export file"));
  }
  return {};
}

}  // namespace

json::Value export_report_json(const ExportReport& report) {
  json::Value out;
  out.set("path", utf8_lossy(report.path.native()));
  out.set("files", report.files);
  out.set("entryFiles", report.entry_files);
  out.set("bytes", report.bytes);
  if (report.folder) out.set("folder", utf8_lossy(report.folder->native()));
  return out;
}

Result<ExportReport> export_to_zip(const Engine& engine, const std::optional<fs::path>& folder,
                                   const fs::path& target) {
  const fs::path absolute_target = export_absolute(target);
  if (folder && export_lies_within(absolute_target, export_absolute(*folder))) return fail(export_inside_folder_error());
  // A target without a file name names the folder the archive goes into.
  const bool named = !target.filename().empty();
  const fs::path archive_path = named ? target : target / kDefaultExportName;
  const fs::path place = archive_path.parent_path();
  if (folder && export_lies_within_on_disk(export_absolute(place.empty() ? fs::path(".") : place), *folder)) {
    return fail(export_inside_folder_error());
  }
  if (!place.empty()) {
    std::error_code ec;
    fs::create_directories(place, ec);
    if (ec) return fail(export_io_error(ec, "Could not create the folder for the export"));
  }

  const std::string name = utf8_lossy(archive_path.filename().native());
  const fs::path part = export_side_path(place, name, ".part");
  const fs::path db_part = export_side_path(place, name, ".db.part");
  const fs::path locked_part = export_side_path(place, name, ".locked.part");
  remove_export_side_file(part);
  remove_export_side_file(db_part);
  remove_export_side_file(locked_part);
  const fs::path side_files[] = {part, db_part, locked_part};

  ExportReport report;
  report.path = archive_path;
  report.folder = folder;
  Result<void> written = copy_main_database(engine.folder(), db_part);
  std::optional<fs::path> locked_copy;
  if (written) {
    if (const LockedReady* ready = engine.locked().ready_state()) {
      written = copy_locked_database(engine.folder(), ready->key, locked_part);
      locked_copy = locked_part;
    }
  }
  if (written) written = write_export_archive(part, db_part, locked_copy, folder, engine.app_data(), side_files, report);
  remove_export_side_file(db_part);
  remove_export_side_file(locked_part);
  if (!written) {
    remove_export_side_file(part);
    return fail(std::move(written.error()));
  }
  std::error_code ec;
  fs::rename(part, archive_path, ec);
  if (ec) return fail(export_io_error(ec, "Could not finish the export"));
  const auto size = fs::file_size(archive_path, ec);
  report.bytes = ec ? 0 : size;
  return report;
}

}  // namespace tw::core
