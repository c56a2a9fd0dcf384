/*
 * Answers single questions from the disk, the model or a set of hashes and changes none of them.
 * Input that does not fit, such as a path leading out of the folder or a foreign file name, gives
 * a plain false or nothing instead of an error.
 */
#include "core/folder/model/worker_lookups.h"

#include <system_error>

#include "core/tarnwick-core/commands/unknown_word.h"

namespace tw::folder {
namespace {

constexpr std::string_view kImportRequestPrefix = "import-request-";
constexpr std::string_view kImportRequestSuffix = ".json";

// A relative path that cannot leave the folder: no root, no drive, no "..".
bool relative_path_stays_inside(const std::filesystem::path& relative) {
  // Joining a rooted path to folder_root would drop the root and look elsewhere on the disk.
  if (relative.empty() || relative.has_root_name() || relative.has_root_directory()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

bool path_taken(const std::filesystem::path& folder_root, std::string_view relative_path) {
  const std::filesystem::path relative(relative_path);
  if (!relative_path_stays_inside(relative)) return false;
  std::error_code ec;
  // With the error code, a failed lookup does not throw and counts as not taken.
  return std::filesystem::exists(folder_root / relative, ec) && !ec;
}

}  // namespace

PendingWork new_pending_work() { return PendingWork{}; }

bool paused_delete_settled(const std::filesystem::path& folder_root, const FolderModel& model,
                           std::string_view entry_id, std::string_view relative_path) {
  // A file back on disk settles the delete even while the model still holds the entry.
  if (path_taken(folder_root, relative_path)) return true;
  if (model.entries.empty()) return true;
  auto it = model.entries.find(std::string(entry_id));
  return it == model.entries.end() || it->second.deleted_at.has_value();
}

std::optional<AttachmentHashMatch> attachment_by_hash(const IdSet& first, const IdSet& second,
                                                      const core::AttachmentRow& attachment) {
  // Only the attachment's hash is lower-cased, so the sets must already hold lower-case hashes to
  // match.
  std::string hash = attachment.sha256;
  for (char& c : hash) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (first.contains(hash)) return AttachmentHashMatch{attachment.id, true};
  if (second.contains(hash)) return AttachmentHashMatch{attachment.id, false};
  return std::nullopt;
}

std::optional<ImportRequestFile> import_request_file(const std::filesystem::directory_entry& entry) {
  const std::string name = core::utf8_lossy(entry.path().filename().native());
  const std::string_view n = name;
  // Names under 15 + 5 = 20 characters stop here, so the length below cannot wrap; exactly 20
  // leaves an empty key.
  if (n.size() < kImportRequestPrefix.size() + kImportRequestSuffix.size()) return std::nullopt;
  if (!n.starts_with(kImportRequestPrefix) || !n.ends_with(kImportRequestSuffix)) return std::nullopt;
  std::string key(n.substr(kImportRequestPrefix.size(), n.size() - kImportRequestPrefix.size() - kImportRequestSuffix.size()));
  return ImportRequestFile{entry.path(), std::move(key)};
}

}  // namespace tw::folder
