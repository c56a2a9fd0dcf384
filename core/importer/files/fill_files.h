// Filling attachment files that an import could not write, from a folder of downloaded files
// named by attachment id ("<id>" or "<id>.<ext>"). A file is copied in only when its bytes match
// the record's SHA-256, and an existing file is never replaced, not even one that appears while
// the run goes on. The folder is listed in byte order of the names and the first file of an id
// wins, so that two runs over the same folder choose the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/source/import_error.h"

namespace tw::importer {

// One attachment record as the fill reads it.
struct FileRecord {
  std::string id;
  std::string path;    // relative to the data folder's "Attachments/"
  std::string sha256;  // hexadecimal, any case; empty skips the check
  bool operator==(const FileRecord&) const = default;
};

// Every record counts under exactly one of already_there, filled, not_in_source and
// sha_mismatch; still_missing lists the ids of the last two, in record order.
struct FillFilesCounts {
  std::vector<std::string> still_missing;
  uint64_t records = 0;
  uint64_t already_there = 0;
  uint64_t filled = 0;
  uint64_t not_in_source = 0;  // no source file, or a record path that may not be written
  uint64_t sha_mismatch = 0;
  bool operator==(const FillFilesCounts&) const = default;
};

// The id a downloaded file's name stands for: the name before its first "." (the whole name
// without one; ".hidden" gives the empty id).
std::string_view source_file_id(std::string_view name);

// Id -> file name for the given names of regular files: the names are taken in byte order and
// the first name of an id wins.
std::map<std::string, std::string, std::less<>> source_files_by_id(std::vector<std::string> names);

// Copies each record's missing file from `source_folder` into `data_folder`/Attachments.
// Fails with "no folder at {}. Pass a folder of files named by file id." when the source is not
// a folder, with the refusal of attachment_place.h when the data folder lies in the import
// staging area, and with the file-system error of a listing, read or write.
ImportResult<FillFilesCounts> fill_files(std::span<const FileRecord> records,
                                         const std::filesystem::path& source_folder,
                                         const std::filesystem::path& data_folder);

}  // namespace tw::importer
