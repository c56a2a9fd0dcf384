// Where the folder shows an attachment's file: a plain copy at "Attachments/<path>" for an
// attachment the folder may show, or a sealed copy "Attachments/<folder>/<id tail>.<ext>.enc"
// for one that only private entries hold. Nothing here fails a round: copy, link, read and
// folder-making errors are dropped (the next round tries again, the target still missing), and
// the sealed write's own trouble becomes a problem through the sealed-file writer.
//
// A plain copy shares the stored file's bytes through a hard link (outside a cloud or network
// drive). The stored file is made read-only (0444) before it is linked, so a program that writes
// the folder copy in place fails instead of silently rewriting the stored attachment; a save
// through a new file simply makes the folder copy the person's own. Where the mode cannot be
// set, the file is copied instead. Every path built from data is a plain path that stays inside
// its folder; nothing is read or written through a symbolic link.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/folder/format/pictures.h"
#include "core/folder/worker/folder_config.h"
#include "core/folder/worker/worker_state.h"

namespace tw::folder {

// Where the folder shows each attachment, for rendering texts that link them: "Attachments/" and
// the stored path for a plain copy, else the sealed copy the manifest records; and back from such
// a path to the attachment. The answers read the worker's model and manifest as they are when
// asked; the lookups must not outlive the worker.
PictureNames folder_picture_names(const FolderWorker& worker);

// The folder the attachments, files-here.json and the stored files are taken from: the
// configuration's app data folder, else its data folder; nothing with neither.
std::optional<std::filesystem::path> attachment_source_folder(const FolderConfig& config);

// The whole file, opened without following a link at its name (a link gives ELOOP).
std::expected<std::string, std::error_code> read_file_not_through_link(const std::filesystem::path& file);

// Whether the bytes' SHA-256 is the recorded hexadecimal digest, ASCII case ignored.
bool bytes_match_sha256(std::string_view bytes, std::string_view recorded);

// How a plain copy was placed (or why not), for the callers' tests and counters.
enum class PlacedCopy {
  Linked,  // a hard link to the read-only stored file
  Copied,  // a real copy of the bytes
  Failed,  // neither worked; nothing is left at the target
};

// Places `source`'s bytes at `target` (which must not exist; its parent must): a copy when
// `copy_only`, else a hard link after making `source` read-only, else (mode or link refused) a
// copy. Neither path may be a symbolic link: a link at `source` is never followed.
PlacedCopy place_attachment_copy(const std::filesystem::path& source, const std::filesystem::path& target,
                                 bool copy_only);

// The stored file of an attachment below the source folder: "Attachments/<path>" when a file is
// there (the path staying inside the store, which may itself be a link to another disk), else
// "<path>" directly below the source folder; nothing when neither is a plain file (a link counts
// as none) or the path is not plain.
std::optional<std::filesystem::path> stored_attachment_file(const std::filesystem::path& source_folder,
                                                            std::string_view attachment_path);

// Writes, keeps or restores an attachment's plain copy in the folder. An attachment the folder
// does not show loses a plain copy that is still exactly its stored file when it is written
// sealed. A shown one first loses its sealed copy; then, unless it is unknown or its file is
// away: no copy in the folder gives one (linked or copied from the stored file); a copy whose
// stored file is gone and whose bytes still match the recorded SHA-256 puts the stored file
// back; anything else is left alone.
void copy_attachment_plain(FolderWorker& worker, std::string_view attachment_id,
                           const std::filesystem::path& source_folder);

// Writes the sealed copy of an attachment of the sealed set (after taking away a plain copy that
// is still exactly its stored file). Needs a source folder, the configuration's sealer and the
// attachment's row; keeps the name it has, else takes the first free candidate (the 32-digit
// one when none is free). A kept name whose file exists is not written again. `now_ms` (ms since
// 1970) dates the problems the sealed-file writer notes.
void write_attachment_sealed(FolderWorker& worker, std::string_view attachment_id, int64_t now_ms);

// write_attachment_sealed for each attachment the entry holds (file values in recorded order,
// then document links), in turn.
void write_item_attachments(FolderWorker& worker, std::string_view entry_id, int64_t now_ms);

}  // namespace tw::folder
