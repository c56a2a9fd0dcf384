/*
 * Indexes the copy's blob rows by id once, then takes the records in order through lookup, digest
 * check and placing. The index holds views, not copies, so the copy has to outlive the loop and
 * stay unchanged. A record without usable bytes or path is counted and passed over, while an
 * input/output error or a differing file at the target ends the run without undoing earlier
 * writes.
 */
#include "core/importer/files/attachment_files.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "core/importer/files/attachment_place.h"
#include "core/importer/source/work_copy.h"
#include "core/platform/bytes.h"
#include "core/platform/whole_file.h"

namespace tw::importer {

namespace {

constexpr std::string_view kDifferentFileThere = "a different file already exists at an attachment path";

// The bytes of every "attachment_blobs" row that has any, by row id; a later row of an id wins.
std::unordered_map<std::string_view, std::string_view> blobs_by_id(const V1Copy& copy) {
  std::unordered_map<std::string_view, std::string_view> blobs;
  for (const V1Row& row : copy.rows("attachment_blobs")) {
    // A row without bytes is skipped before the assignment, so it cannot erase the bytes an
    // earlier row of the same id gave.
    if (row.data && !row.data->empty()) blobs[row.id] = platform::as_chars(*row.data);
  }
  return blobs;
}

// Whether the file at `target` holds exactly `bytes`; a target that cannot be read (a folder
// among them) is the failure.
ImportResult<bool> holds_bytes(const std::filesystem::path& target, std::string_view bytes) {
  auto there = platform::read_whole_file(target);
  if (!there) return import_failure("read " + target.string(), there.error().message());
  return *there == bytes;
}

}  // namespace

ImportResult<AttachmentWriteCounts> write_attachments(const V1Copy& copy, std::span<const AttachmentFile> files,
                                                      const std::filesystem::path& data_folder) {
  if (is_under_local_import(data_folder)) return import_failure(std::string(kRefuseDataFolderUnderImport));
  const auto blobs = blobs_by_id(copy);
  const std::filesystem::path attachments = data_folder / "Attachments";
  AttachmentWriteCounts counts;
  for (const AttachmentFile& file : files) {
    auto found = blobs.find(file.id);
    if (found == blobs.end() || !attachment_path_writable(file.path)) {
      ++counts.missing_bytes;
      continue;
    }
    const std::string_view bytes = found->second;
    // Counted apart from the outcome: a record whose digest differs raises this and also written
    // or already_there.
    if (!sha256_matches(bytes, file.sha256)) ++counts.sha_mismatch;
    const std::filesystem::path target = attachments / file.path;
    std::error_code ec;
    // The link itself is examined, so even a dangling link counts as existing. A status error
    // gives false, and place_new_file then meets and reports the cause.
    const bool exists = std::filesystem::exists(std::filesystem::symlink_status(target, ec));
    if (!exists) {
      auto placed = place_new_file(target, bytes);
      if (!placed) return import_failure("write " + target.string(), placed.error().message());
      if (*placed == PlaceOutcome::Placed) {
        ++counts.written;
        continue;
      }
    }
    // Reached when the target was there at the check and also when place_new_file found that one
    // had appeared since. Either way only equal bytes let the run go on.
    auto same = holds_bytes(target, bytes);
    if (!same) return std::unexpected(same.error());
    if (!*same) return import_failure(std::string(kDifferentFileThere));
    ++counts.already_there;
  }
  return counts;
}

}  // namespace tw::importer
