// What the file-record commands need to know about files: which records already hold the same
// file, and whether an AI-side caller may change a record, judged from the entries and
// collections that use it. The rules of the paths themselves are attachments/attachment_paths.h.
//
// Paths here are texts relative to the attachments folder; nothing here touches a file.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/trash_listing.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {

// The ids of the records whose path has the normal form of `path` (normalize_attachment_path),
// or whose sha256 equals `sha256` without regard to case when that is 64 hexadecimal digits.
// Reads both files.
Result<std::vector<std::string>> attachments_sharing_file(Connection& conn, std::string_view path,
                                                          std::string_view sha256);

// The stored file a check is about: its canonical path (empty when it is not on disk) and the
// SHA-256 of its bytes.
struct FileInQuestion {
  std::filesystem::path resolved;
  std::string sha256;
};
// The same, and also the records whose sha256 equals the file's, and, with the app data folder,
// those whose path leads to the very same file on disk (a link, another spelling of the path),
// records in the Trash included, in the order they are read.
Result<std::vector<std::string>> attachments_sharing_file(Connection& conn,
                                                          const std::optional<std::filesystem::path>& app_data,
                                                          std::string_view path, std::string_view sha256,
                                                          const std::optional<FileInQuestion>& file);

// The entries that hold the record in a file value or link it from a document, and the
// collections whose description links it; each id once.
struct AttachmentUsers {
  std::vector<std::string> entries;
  std::vector<std::string> collections;
};
Result<AttachmentUsers> find_attachment_users(Connection& conn, std::string_view attachment_id);

// A place that can link files: an entry (its file values and the Markdown of its documents) or
// a collection (its description).
struct FileLinkItem {
  enum class Kind : uint8_t { Entry, Collection };
  Kind kind = Kind::Entry;
  std::string id;
  auto operator<=>(const FileLinkItem&) const = default;
};

// Whether `caller` may see the record through the places other than `leave_out` that use it.
// Entries that use it decide alone (one the caller may read is enough; a use in a property
// closed to AI counts as a use the AI cannot see); when only collection descriptions link it,
// every one of them must be open to the caller. A record nothing uses is seen by the person
// only, never by an AI or while an automation runs.
Result<bool> find_attachment_users(Connection& conn, const Actor& caller, std::string_view attachment_id,
                                   const std::vector<FileLinkItem>& leave_out);

// The attachment rules of the Trash listing and of reusing a stored file for a new one: whether
// the caller may see a record, judged by `find_attachment_users` under the grants the running
// operation loaded, and the records that share a file.
AttachmentAccess attachment_access();

// For a caller of kind ai, twk or mcp, or with the not-unlocked mark: refused when the privacy
// gate refuses one of the record's users. Every other caller passes at once.
Result<void> check_attachment_change(Connection& conn, const Actor& caller, std::string_view attachment_id);

}  // namespace tw::core
