/*
 * Fills gaps under "Attachments" from a folder of files matched to records by the id in their
 * names. fill_files checks both folders, lists the source once into an id map, and then takes each
 * record through path, existing target, source and digest, stopping at the first test that settles
 * it. Only a record that passes them all is handed to place_new_file. Failures to list, read or
 * write end the run, and files placed before then stay.
 */
#include "core/importer/files/fill_files.h"

#include <algorithm>
#include <system_error>

#include "core/importer/files/attachment_place.h"
#include "core/importer/source/work_copy.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/commands/unknown_word.h"

namespace tw::importer {

namespace {

std::string no_source_folder(const std::filesystem::path& folder) {
  return "no folder at " + folder.string() + ". Pass a folder of files named by file id.";
}

// The names of the regular files directly in `folder` (symbolic links and folders left out).
ImportResult<std::vector<std::string>> regular_file_names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // The constructor and increment share `ec`, so an error at either point ends the loop and is
  // reported below, and a partly read listing is never returned.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // The link test is needed because is_regular_file follows links and would accept one that
    // points to a file. The separate `type_ec` means an entry whose type cannot be read is left
    // out without ending the listing.
    if (!it->is_symlink(type_ec) && it->is_regular_file(type_ec)) {
      names.push_back(it->path().filename().string());
    }
  }
  if (ec) return import_failure("list " + folder.string(), ec.message());
  return names;
}

}  // namespace

std::string_view source_file_id(std::string_view name) { return name.substr(0, name.find('.')); }

std::map<std::string, std::string, std::less<>> source_files_by_id(std::vector<std::string> names) {
  // Sorting first makes try_emplace keep a fixed winner: "abc" comes before "abc.jpg" and
  // "abc.png", so it serves the id "abc" whatever order the listing had.
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string, std::less<>> by_id;
  for (std::string& name : names) {
    // Only the id is made valid UTF-8 for matching. The name keeps its raw bytes, since it is used
    // to open the file, and it is moved only after the id has been taken from it.
    std::string id = core::utf8_lossy(source_file_id(name));
    by_id.try_emplace(std::move(id), std::move(name));
  }
  return by_id;
}

ImportResult<FillFilesCounts> fill_files(std::span<const FileRecord> records,
                                         const std::filesystem::path& source_folder,
                                         const std::filesystem::path& data_folder) {
  if (is_under_local_import(data_folder)) return import_failure(std::string(kRefuseDataFolderUnderImport));
  std::error_code ec;
  if (!std::filesystem::is_directory(source_folder, ec)) return import_failure(no_source_folder(source_folder));
  auto names = regular_file_names(source_folder);
  if (!names) return std::unexpected(names.error());
  const auto sources = source_files_by_id(std::move(*names));
  const std::filesystem::path attachments = data_folder / "Attachments";

  FillFilesCounts counts;
  // Takes the counter by reference so that each raise also records the id, which keeps
  // still_missing as long as not_in_source and sha_mismatch together. An id that fails in two
  // records is listed twice.
  auto still_missing = [&](const FileRecord& record, uint64_t& counter) {
    ++counter;
    counts.still_missing.push_back(record.id);
  };
  for (const FileRecord& record : records) {
    ++counts.records;
    // Comes first because the target path is built from record.path and must not be looked up
    // outside "Attachments".
    if (!attachment_path_writable(record.path)) {
      still_missing(record, counts.not_in_source);
      continue;
    }
    const std::filesystem::path target = attachments / record.path;
    // An existing file is accepted unread, so its digest is not compared and no source is needed.
    if (std::filesystem::is_regular_file(target, ec)) {
      ++counts.already_there;
      continue;
    }
    auto source = sources.find(record.id);
    if (source == sources.end()) {
      still_missing(record, counts.not_in_source);
      continue;
    }
    const std::filesystem::path source_path = source_folder / source->second;
    auto bytes = platform::read_whole_file(source_path);
    if (!bytes) return import_failure("read " + source_path.string(), bytes.error().message());
    // Checked before placing, so mismatched bytes never reach the data folder. write_attachments
    // differs here: it counts a mismatch and still writes.
    if (!sha256_matches(*bytes, record.sha256)) {
      still_missing(record, counts.sha_mismatch);
      continue;
    }
    auto placed = place_new_file(target, *bytes);
    if (!placed) return import_failure("write " + target.string(), placed.error().message());
    if (*placed == PlaceOutcome::Placed) {
      ++counts.filled;
    } else {
      // A file that appeared after the check above counts like one found there, which keeps the
      // four outcomes adding up to `records`.
      ++counts.already_there;
    }
  }
  return counts;
}

}  // namespace tw::importer
