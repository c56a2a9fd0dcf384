// How the folder's records are described to the JSON reader and writer: key order, presence and
// when a key is left out. Read from text, every record reads from an object only (the reader's
// list form of a record is refused there: these files are objects by their format); a record
// handed over as a parsed value may also be the list of its members in their order, as any
// record read from a value may. For the sources of the records; callers use the functions of
// records.h and records_import.h.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <tuple>

#include "core/folder/disk/records.h"
#include "core/folder/disk/records_import.h"
#include "core/folder/format/layout.h"
#include "core/json/codec.h"

namespace tw::folder {

inline constexpr std::array<std::string_view, 3> kOwnerKindNames = {"desktop", "twk", "other"};

// Reads a record from an object (or, from a parsed value, a list), writes it compact.
template <class T>
struct ObjectRecordCodec {
  static json::JsonResult<T> read(const json::In& in) {
    if (in.source == json::Source::Document) return json::RecordCodec<T>::read(in);
    if (in.node().kind != json::NodeKind::Object) {
      return std::unexpected(json::invalid_type(in, "struct " + std::string(json::Record<T>::name)));
    }
    return json::detail::read_record_object<T>(in);
  }
  static void write(std::string& out, const T& value) {
    out += '{';
    bool first = true;
    json::write_record_members(out, value, first);
    out += '}';
  }
};

}  // namespace tw::folder

namespace tw::json {

template <>
struct Enum<folder::FileKind> {
  static constexpr const auto& names = folder::kFileKindNames;
};
template <>
struct Enum<folder::OwnerKind> {
  static constexpr const auto& names = folder::kOwnerKindNames;
};

template <>
struct Record<folder::RowError> {
  static constexpr std::string_view name = "RowError";
  static constexpr auto fields =
      std::make_tuple(field<&folder::RowError::row>("row"), field<&folder::RowError::message>("message"));
};
template <>
struct Codec<folder::RowError> : folder::ObjectRecordCodec<folder::RowError> {};

template <>
struct Record<folder::ImportRequest> {
  static constexpr std::string_view name = "ImportRequest";
  static constexpr auto fields = std::make_tuple(
      field<&folder::ImportRequest::key>("key"), field<&folder::ImportRequest::source>("source"),
      field<&folder::ImportRequest::collection>("collection"),
      field<&folder::ImportRequest::dry_run>("dryRun").defaulted());
};
template <>
struct Codec<folder::ImportRequest> : folder::ObjectRecordCodec<folder::ImportRequest> {};

template <>
struct Record<folder::ImportReport> {
  static constexpr std::string_view name = "ImportReport";
  static constexpr auto fields = std::make_tuple(
      field<&folder::ImportReport::source>("source"), field<&folder::ImportReport::dry_run>("dryRun"),
      field<&folder::ImportReport::rows>("rows"), field<&folder::ImportReport::created>("created"),
      field<&folder::ImportReport::updated>("updated"), field<&folder::ImportReport::unchanged>("unchanged"),
      field<&folder::ImportReport::failed>("failed"), field<&folder::ImportReport::errors>("errors"),
      field<&folder::ImportReport::group>("group").when_set(),
      field<&folder::ImportReport::moved_to>("movedTo").when_set(), field<&folder::ImportReport::at>("at"));
};
template <>
struct Codec<folder::ImportReport> : folder::ObjectRecordCodec<folder::ImportReport> {};

template <>
struct Record<folder::OwnerLock> {
  static constexpr std::string_view name = "OwnerLock";
  static constexpr auto fields = std::make_tuple(
      field<&folder::OwnerLock::owner>("owner"), field<&folder::OwnerLock::pid>("pid"),
      field<&folder::OwnerLock::token>("token"), field<&folder::OwnerLock::started_at>("startedAt"),
      field<&folder::OwnerLock::heartbeat_at>("heartbeatAt"),
      field<&folder::OwnerLock::proc_start>("procStart").when_set());
};
template <>
struct Codec<folder::OwnerLock> : folder::ObjectRecordCodec<folder::OwnerLock> {};

template <>
struct Record<folder::FolderStatus> {
  static constexpr std::string_view name = "FolderStatus";
  static constexpr auto fields = std::make_tuple(
      field<&folder::FolderStatus::folder>("folder"), field<&folder::FolderStatus::owner>("owner"),
      field<&folder::FolderStatus::pid>("pid"), field<&folder::FolderStatus::running>("running"),
      field<&folder::FolderStatus::read_only>("readOnly"), field<&folder::FolderStatus::files>("files"),
      field<&folder::FolderStatus::problems>("problems"),
      field<&folder::FolderStatus::paused_deletes>("pausedDeletes"), field<&folder::FolderStatus::seq>("seq"),
      field<&folder::FolderStatus::last_sync_at>("lastSyncAt"),
      field<&folder::FolderStatus::last_copy_at>("lastCopyAt"),
      field<&folder::FolderStatus::handled_request>("handledRequest"),
      field<&folder::FolderStatus::took_over>("tookOver").defaulted().when_not_empty(),
      field<&folder::FolderStatus::cloud_drive>("cloudDrive").defaulted().when_not_empty(),
      field<&folder::FolderStatus::paused_examples>("pausedExamples").defaulted().when_not_empty(),
      field<&folder::FolderStatus::last_import>("lastImport").when_set());
};
template <>
struct Codec<folder::FolderStatus> : folder::ObjectRecordCodec<folder::FolderStatus> {};

template <>
struct Record<folder::FileRec> {
  static constexpr std::string_view name = "FileRec";
  static constexpr auto fields = std::make_tuple(
      field<&folder::FileRec::id>("id"), field<&folder::FileRec::kind>("kind"),
      field<&folder::FileRec::sha256>("sha256"), field<&folder::FileRec::mtime>("mtime"),
      field<&folder::FileRec::len>("len"), field<&folder::FileRec::base>("base").defaulted());
};
template <>
struct Codec<folder::FileRec> : folder::ObjectRecordCodec<folder::FileRec> {};

}  // namespace tw::json
