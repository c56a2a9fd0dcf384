// Replacing a file in one step, standing in for the write-then-rename the Windows program does.
// Readers of the target see either the old contents or the whole new contents, never a part:
// the new contents go into a temporary file in the target's folder, are flushed to the disk,
// and only then renamed over the target. After the rename the folder itself is flushed too, so
// that the new name survives a power cut (Linux needs that; failures of it are ignored).
//
// Contract: `temp` must be in the same folder as `target` (a rename never crosses file
// systems), and no two writes may use the same temporary path at the same time (callers put
// their process id in it). On any failure the temporary file is removed and the target is left
// as it was.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tw::platform {

enum class FileAccess {
  Shared,     // 0666 less the umask, as ordinary files are created
  OwnerOnly,  // 0600: for anything private
};

// Flushed: the contents and the new name are forced to the disk before the call returns.
// Unflushed: readers still see the old or the whole new contents, but a power cut soon after may
// lose the change; for small records that are written again and again and whose loss costs
// nothing but a stale note, where two flushes would cost more than everything else the write does.
enum class Durability { Flushed, Unflushed };

std::expected<void, std::error_code> replace_file_atomically(const std::filesystem::path& target,
                                                             const std::filesystem::path& temp,
                                                             std::string_view contents, FileAccess access,
                                                             Durability durability = Durability::Flushed);

// Forces the folder's entries (renames, new files) to the disk; failures are ignored, as the
// data itself is already there.
void flush_folder(const std::filesystem::path& folder);

// Writes every byte to the descriptor, going on after partial writes and interruptions.
std::expected<void, std::error_code> write_all(int fd, std::string_view data);

// The id of this process (Windows: GetCurrentProcessId).
unsigned long current_process_id();

}  // namespace tw::platform
