/*
 * Turns the folder's small records into JSON text and back, and reads the status and the
 * files-here record through a reader the caller supplies. The parsing functions return the JSON
 * reader's error, while the file-level helpers fold a missing file and an unreadable record into
 * one result: no status, or an empty files-here record. The files-here record passes through a
 * private list-shaped struct in both directions, because its set of names is a list in JSON.
 */
#include "core/folder/disk/records.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "core/folder/disk/records_json.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/platform/utf8.h"

namespace tw::folder {

namespace {

// The desktop app's file as it is written: the set is a list there.
struct FilesHereJson {
  std::string mode;
  std::vector<std::string> away;
  bool sweep = false;
};

}  // namespace

}  // namespace tw::folder

namespace tw::json {
// Specializations must stand in the template's own namespace and come before their first use, so
// tw::folder is closed here and reopened below. The defaulted fields are what let a file leave out
// any of the three keys.
template <>
struct Record<folder::FilesHereJson> {
  static constexpr std::string_view name = "FilesHere";
  static constexpr auto fields = std::make_tuple(field<&folder::FilesHereJson::mode>("mode").defaulted(),
                                                 field<&folder::FilesHereJson::away>("away").defaulted(),
                                                 field<&folder::FilesHereJson::sweep>("sweep").defaulted());
};
template <>
struct Codec<folder::FilesHereJson> : folder::ObjectRecordCodec<folder::FilesHereJson> {};
}  // namespace tw::json

namespace tw::folder {

// The enum value is the index, so the name table must keep the enumerators' order: Twk is 1 and
// takes the second name.
std::string_view owner_kind_name(OwnerKind kind) { return kOwnerKindNames[static_cast<size_t>(kind)]; }

std::optional<OwnerKind> owner_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kOwnerKindNames.size(); ++i) {
    if (kOwnerKindNames[i] == name) return static_cast<OwnerKind>(i);
  }
  return std::nullopt;
}

std::string write_owner_lock_json(const OwnerLock& lock) { return json::indent_json(json::to_json(lock)); }

json::JsonResult<OwnerLock> owner_lock_from_json(std::string_view text) { return json::from_text<OwnerLock>(text); }

std::string write_folder_status_json(const FolderStatus& status) {
  const std::string compact = json::to_json(status);
  // The writer copies a text's bytes as they are, so a text that is not UTF-8 would give a file
  // no reader takes; an empty file says the same without pretending to be a status.
  if (!platform::is_valid_utf8(compact)) return {};
  // Indenting comes after the check, so one test on the compact text covers every text in the
  // status.
  return json::indent_json(compact);
}

json::JsonResult<FolderStatus> folder_status_from_json(std::string_view text) {
  return json::from_text<FolderStatus>(text);
}

std::string write_files_here_json(const FilesHere& files_here) {
  // The set is walked in order, so the list comes out sorted and equal records give equal text.
  const FilesHereJson listed{files_here.mode, std::vector<std::string>(files_here.away.begin(), files_here.away.end()),
                             files_here.sweep};
  return json::to_json(listed);
}

json::JsonResult<FilesHere> files_here_from_json(std::string_view text) {
  auto listed = json::from_text<FilesHereJson>(text);
  if (!listed) return std::unexpected(std::move(listed.error()));
  FilesHere out;
  out.mode = std::move(listed->mode);
  // Repeats collapse on insertion: a list of b, a, b becomes the set a, b, and files_here_count
  // then gives 2.
  out.away.insert(std::make_move_iterator(listed->away.begin()), std::make_move_iterator(listed->away.end()));
  out.sweep = listed->sweep;
  return out;
}

FilesHere files_here_or_empty(std::optional<std::string_view> bytes) {
  if (!bytes) return {};
  auto read = files_here_from_json(*bytes);
  return read ? std::move(*read) : FilesHere{};
}

std::optional<uint64_t> files_here_count(const FilesHere& files_here) {
  // An empty set gives no value rather than 0, so a caller that gets a count has at least one file
  // to report.
  if (files_here.away.empty()) return std::nullopt;
  return static_cast<uint64_t>(files_here.away.size());
}

std::string files_not_here_text(uint64_t count) {
  const std::string phrase = count == 1 ? std::string("1 file of this computer is")
                                        : fmt::format("{} files of this computer are", count);
  return phrase +
         " kept only in the cloud and could not come back here, so sync stays on. They must be on this computer "
         "before it leaves the account.";
}

std::optional<FolderStatus> read_folder_status(const std::filesystem::path& visible_folder, const ReadWholeFile& read) {
  auto bytes = read(visible_folder / std::string(kStatusPath));
  if (!bytes) return std::nullopt;
  auto status = folder_status_from_json(*bytes);
  if (!status) return std::nullopt;
  return std::move(*status);
}

FilesHere read_files_here(const std::filesystem::path& folder, const ReadWholeFile& read) {
  auto bytes = read(folder / std::string(kFilesHereFile));
  if (!bytes) return {};
  return files_here_or_empty(*bytes);
}

}  // namespace tw::folder
