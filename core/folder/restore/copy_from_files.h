// Rebuilding an account from a folder's files alone, for a folder without a usable database of
// its own: collections, properties and the tags they name from each `_collection.json`, the
// settings under `Settings/`, the entry files, and, from the AI tools' copy `tarnwick.sqlite`
// when it is there, tag ids and colours, attachment records and file members. The account is
// made fresh in `<staging>/files`; nothing here touches the open account.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/folder/restore/folder_view.h"
#include "core/folder/restore/restore_options.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/query/account_snapshot.h"

namespace tw::core {
class Connection;
}

namespace tw::folder {

// A file member of the AI copy ("value_member" rows of kind file).
struct FileMemberRow {
  std::string entry_id;
  std::string property_id;
  std::string member_id;
  std::string order_key;
  bool operator==(const FileMemberRow&) const = default;
};

// An attachment record of the AI copy.
struct AttachmentFileRow {
  std::string id;
  std::string path;  // relative to the folder's `Attachments/`
  std::string name;
  std::string mime;
  std::optional<int64_t> width;
  std::optional<int64_t> height;
  std::optional<std::string> description;
  std::optional<std::string> text;
  bool operator==(const AttachmentFileRow&) const = default;
};

// A tag of the AI copy.
struct OldTag {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  bool operator==(const OldTag&) const = default;
};

// The key under which tags are matched: the name trimmed, then lower-cased (full Unicode).
std::string restored_tag_key(std::string_view name);

// Tags of the AI copy by key (a later row of the same key replaces an earlier one), and the
// tags this rebuild made so far, key to id.
using OldTags = std::unordered_map<std::string, OldTag>;
using MadeTags = std::unordered_map<std::string, std::string>;

// The rows of the AI copy's three queries; rows whose columns do not read as their types are
// skipped, a query that cannot run gives none.
std::vector<FileMemberRow> read_value_member_files(core::Connection& conn);
OldTags read_old_tags(core::Connection& conn);
std::vector<AttachmentFileRow> read_attachment_rows(core::Connection& conn);

// The id of the tag `name` means: one made earlier under its key, else a `createTag` appended
// to `commands` (the AI copy's id and colour when it knows the key, else a new id and no
// colour; the name trimmed, as written).
std::string resolve_tag(std::string_view name, MadeTags& made_tags, const OldTags& old_tags,
                        std::vector<core::Command>& commands);

// Builds the account in `<staging>/files` from `folder`'s files and hands it on with
// `from_files` set, and with `written`: when the folder wrote the file each row came from. That
// is the time the manifest recorded for the file while its bytes are still the recorded ones;
// the file's own time when it was edited since (never earlier than the record), or when the
// manifest has no time for it, and then a note names those files (one note without names when
// the manifest records nothing). Rows from the AI copy go by its file time, and it is named.
// Unusable collection files go to `filesSkipped`; the error text (which the restore reports as
// unreadable) is the engine's, "the collection files do not fit together ({}).", or the entry
// files' step's.
std::expected<SourceCopy, std::string> restore_from_files(const FolderSource& folder,
                                                         const std::filesystem::path& staging,
                                                         const FolderInfo& info, RestoreReport& report);

// Gives each row of `account` (the whole read of a copy built from the files) that `written`
// knows the clock of the time its file was written, in place of the clock of the rebuild; the
// device part of each clock is kept. A value or document goes by its entry, a property by its
// collection. Rows `written` does not know keep their clocks.
void stamp_written_times(core::AccountSnapshot& account, const WrittenTimes& written);

// The note that names the files whose own times stood in for the time the folder wrote them (the
// first 20, then how many more); without names when the manifest records no file at all.
std::string unrecorded_files_note(const std::vector<std::string>& files, bool manifest_has_records);

}  // namespace tw::folder
