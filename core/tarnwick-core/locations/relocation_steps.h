// The small steps a move of the person's data is built from: the move's error values with their
// fix texts, the staging path, finding and carrying the locked key file, the clean-up steps that
// remove what a failed move left (they never fail and never report), and the callbacks the folder
// copy asks whether a file may be hard-linked instead of copied.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::core {

// The failure of a move. Every fix the move gives ends by saying nothing was changed.
struct RelocateError {
  std::string message;
  std::string fix;
  bool in_use = false;  // other programs hold the data open
  bool operator==(const RelocateError&) const = default;
};

RelocateError relocate_in_use_error(std::string message);
RelocateError relocate_error(std::string message, std::string fix);
RelocateError relocate_error_from_texts(std::string_view message, std::string_view fix);
RelocateError relocate_unchanged_error(std::string message);
RelocateError relocate_read_error(const std::filesystem::path& path, const std::error_code& error);
RelocateError copy_check_error(std::string_view file_name, std::string_view detail);
RelocateError copy_check_error_from(std::string_view file_name, std::string_view error_description);
RelocateError copy_size_check_error(std::string_view detail);

// The staging folder beside the target: its last name followed by ".moving" ("app-data.moving"
// when the target has no last name).
std::filesystem::path moving_path(const std::filesystem::path& target);

// The first record whose file name is exactly "main.sqlite".
template <class Record>
const Record* find_main_sqlite(std::span<const Record> records) {
  for (const Record& r : records) {
    if (r.file_name == "main.sqlite") return &r;
  }
  return nullptr;
}

// "locked.key" in the first candidate folder that holds one.
std::optional<std::filesystem::path> find_locked_key(std::span<const std::optional<std::filesystem::path>> folders);
// Copies the found key file to "locked.key" in the new folder, readable by the owner only; the
// bytes copied or the file-system error.
std::expected<uintmax_t, std::error_code> carry_locked_key(const std::filesystem::path& new_folder,
                                                           const std::filesystem::path& key_file);

// Clean-up after a failed move; each removal ignores its own failure.
void remove_database_files(const std::filesystem::path& path);
void remove_moving_databases(const std::filesystem::path& folder);
void remove_placed_databases(const std::filesystem::path& folder);
void remove_staging_folder(const std::optional<std::filesystem::path>& folder);
void remove_folder_when(bool flag, const std::filesystem::path& folder);
// When the visible folder moves: removes the new visible folder when the move made it, else
// empties it and keeps it. A folder that cannot be listed is left alone.
void undo_target_folder(bool visible_folder_moves, bool target_was_new, const std::filesystem::path& new_visible_folder);

// Whether both files exist with the same size and the same SHA-256; any error is false.
bool same_file_contents(const std::filesystem::path& a, const std::filesystem::path& b);

// Gives the stored file a second name at `link_path`, after making it read-only: the two names
// share one copy of the bytes, and an edit in place through either would change both. False
// (nothing linked) when the stored file cannot be made read-only or linked; the caller copies.
bool link_to_stored_file(const std::filesystem::path& stored, const std::filesystem::path& link_path);

// For a file under `visible_folder`'s "Attachments": links `destination` to the same path below
// `attachment_root` when both hold the same bytes (link_to_stored_file). False means not linked.
bool link_if_same_attachment(const std::filesystem::path& visible_folder, const std::filesystem::path& attachment_root,
                             const std::filesystem::path& file, const std::filesystem::path& destination);

// Asked by the folder copy for each file (source, destination); true means the destination was
// made as a hard link and the copy skips the file.
using LinkCallback = std::function<bool(const std::filesystem::path& source, const std::filesystem::path& destination)>;

// Links a file of the old visible folder's "Attachments" to the same file under the destination
// attachment root, when the switch is on and both hold the same bytes; counts each link.
LinkCallback link_known_attachment(std::filesystem::path old_visible_folder, bool link_switch,
                                   std::filesystem::path destination_attachment_root,
                                   std::shared_ptr<uint64_t> link_count);
// Never links.
bool never_link(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace tw::core
