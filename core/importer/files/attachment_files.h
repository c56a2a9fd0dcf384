// Writing the attachment bytes that a v1 copy carries into the data folder's "Attachments/",
// after the import's commands have made the attachment records. Each file is written once and
// never overwrites a different file: a run that finds its own bytes already in place counts them
// and goes on, so running it twice changes nothing. A record path that could leave
// "Attachments/" (empty, "..", absolute, drive-like) is never written and counts as missing
// bytes; files are placed whole (written beside the target, then renamed), so a killed import
// never leaves half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/importer/convert/conversion_state.h"
#include "core/importer/source/import_error.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {

struct AttachmentWriteCounts {
  uint64_t written = 0;        // files written by this run
  uint64_t already_there = 0;  // files that already held exactly these bytes
  uint64_t missing_bytes = 0;  // no bytes in "attachment_blobs", or a path that may not be written
  uint64_t sha_mismatch = 0;   // bytes whose SHA-256 differs from the record's (still written)
  bool operator==(const AttachmentWriteCounts&) const = default;
};

// Places the bytes of `files` (in order) from the copy's "attachment_blobs" rows under
// `data_folder`/Attachments. Fails with "a different file already exists at an attachment path"
// when a target holds other bytes (files placed before stay), with the refusal of
// attachment_place.h when the data folder lies in the import staging area, and with the
// file-system error otherwise.
ImportResult<AttachmentWriteCounts> write_attachments(const V1Copy& copy, std::span<const AttachmentFile> files,
                                                      const std::filesystem::path& data_folder);

}  // namespace tw::importer
