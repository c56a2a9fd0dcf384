/*
 * Supplies the separate steps of a data move: its error values, the staging path, the key file
 * carry, the clean-up and the choice between linking and copying. The steps keep no state between
 * calls; the one thing that outlives a call is the link counter, which the caller shares with the
 * callback. That callback runs a chain: link_if_same_attachment maps a file to its stored twin,
 * same_file_contents compares the two, and link_to_stored_file makes the link. The clean-up steps
 * share one list of database names and drop their error codes, so a missing file does not stop the
 * rest.
 */
#include "core/tarnwick-core/locations/relocation_steps.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "core/platform/hard_link.h"
#include "core/platform/read_only_file.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::core {

namespace fs = std::filesystem;

namespace {

// Both the placed and the ".moving" clean-up walk this list, so a database left out of it would
// stay behind after a failed move.
constexpr std::array<std::string_view, 3> kDatabaseFiles = {"main.sqlite", "locked.sqlite", "vectors.sqlite"};
constexpr std::string_view kCopyCheckFix = "Nothing was changed: your data stays where it was.";

// The path as written, without the lexical surprises of a trailing separator.
fs::path trimmed(const fs::path& p) {
  fs::path out = p;
  // A path such as "/home/a/Data/" has an empty last name, and its parent is "/home/a/Data", where
  // the loop stops. The root is its own parent, so without the root_path test "/" would loop
  // forever.
  while (!out.empty() && !out.has_filename() && out.has_parent_path() && out != out.root_path()) {
    out = out.parent_path();
  }
  return out;
}

}  // namespace

RelocateError relocate_in_use_error(std::string message) {
  return {std::move(message),
          "Close every Tarnwick window, twk and every Claude Code session, then try again. Nothing was changed.", true};
}

RelocateError relocate_error(std::string message, std::string fix) { return {std::move(message), std::move(fix), false}; }

RelocateError relocate_error_from_texts(std::string_view message, std::string_view fix) {
  return {std::string(message), std::string(fix), false};
}

RelocateError relocate_unchanged_error(std::string message) { return {std::move(message), "Nothing was changed.", false}; }

RelocateError relocate_read_error(const fs::path& path, const std::error_code& error) {
  return {fmt::format("Could not read {}: {}.", path.string(), error.message()), "Nothing was changed.", false};
}

RelocateError copy_check_error(std::string_view file_name, std::string_view detail) {
  return {fmt::format("The copy of {} did not pass its check: {}.", file_name, detail), std::string(kCopyCheckFix),
          false};
}

RelocateError copy_check_error_from(std::string_view file_name, std::string_view error_description) {
  return copy_check_error(file_name, error_description);
}

RelocateError copy_size_check_error(std::string_view detail) {
  return {fmt::format("The copy of your app data did not pass its check: {}.", detail), std::string(kCopyCheckFix),
          false};
}

fs::path moving_path(const fs::path& target) {
  const fs::path t = trimmed(target);
  const fs::path name = t.filename();
  // A last name of "." or ".." names no folder of its own, so "/home/a/.." gives
  // "/home/a/app-data.moving".
  const std::string last = name.empty() || name == "." || name == ".." ? std::string("app-data") : name.string();
  return t.parent_path() / (last + ".moving");
}

std::optional<fs::path> find_locked_key(std::span<const std::optional<fs::path>> folders) {
  for (const auto& folder : folders) {
    // An empty slot is a candidate the caller does not have; the order of the others decides which
    // key wins.
    if (!folder) continue;
    std::error_code ec;
    fs::path key = *folder / "locked.key";
    // A folder named "locked.key" or a path that cannot be examined counts as not found, and the
    // search goes on.
    if (fs::is_regular_file(key, ec)) return key;
  }
  return std::nullopt;
}

std::expected<uintmax_t, std::error_code> carry_locked_key(const fs::path& new_folder, const fs::path& key_file) {
  std::error_code ec;
  const fs::path target = new_folder / "locked.key";
  // Without overwrite_existing, a "locked.key" already in the new folder would make the copy fail.
  fs::copy_file(key_file, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(ec);
  // The key opens the locked file: only its owner may read it, whatever the source allowed.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
  if (ec) return std::unexpected(ec);
  // The size is read from the copy, not from the source, so it tells what arrived in the new
  // folder.
  const uintmax_t size = fs::file_size(target, ec);
  if (ec) return std::unexpected(ec);
  return size;
}

void remove_database_files(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
  // SQLite keeps these side files next to a database under its full name; a stale one left there
  // could be taken up by a later database of the same name.
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    fs::path companion = path;
    // += appends to the name itself, giving "main.sqlite-wal"; / would look for a file inside
    // "main.sqlite".
    companion += suffix;
    fs::remove(companion, ec);
  }
}

void remove_moving_databases(const fs::path& folder) {
  for (std::string_view name : kDatabaseFiles) remove_database_files(folder / (std::string(name) + ".moving"));
}

void remove_placed_databases(const fs::path& folder) {
  for (std::string_view name : kDatabaseFiles) remove_database_files(folder / name);
  std::error_code ec;
  fs::remove(folder / "locked.key", ec);
  remove_moving_databases(folder);
}

void remove_staging_folder(const std::optional<fs::path>& folder) {
  if (!folder) return;
  std::error_code ec;
  fs::remove_all(*folder, ec);
}

void remove_folder_when(bool flag, const fs::path& folder) {
  if (!flag) return;
  std::error_code ec;
  fs::remove_all(folder, ec);
}

void undo_target_folder(bool visible_folder_moves, bool target_was_new, const fs::path& new_visible_folder) {
  if (!visible_folder_moves) return;
  std::error_code ec;
  if (target_was_new) {
    fs::remove_all(new_visible_folder, ec);
    return;
  }
  fs::directory_iterator it(new_visible_folder, ec);
  if (ec) return;
  // The entries are gathered before any is removed, because a directory iterator does not promise
  // what it shows once the folder changes under it.
  std::vector<fs::path> inside;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    inside.push_back(it->path());
  }
  for (const fs::path& p : inside) fs::remove_all(p, ec);
}

bool same_file_contents(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (!fs::is_regular_file(a, ec) || !fs::is_regular_file(b, ec)) return false;
  const uintmax_t size = fs::file_size(a, ec);
  // Different sizes settle the answer before either file is hashed. The first error is tested
  // before the second call overwrites ec.
  if (ec || fs::file_size(b, ec) != size || ec) return false;
  auto digest_a = file_sha256(a);
  if (!digest_a) return false;
  auto digest_b = file_sha256(b);
  return digest_b && *digest_a == *digest_b;
}

bool link_to_stored_file(const fs::path& stored, const fs::path& link_path) {
  // Linked while writable, an editor saving in place through the visible folder's name would
  // rewrite the photo store's copy too.
  return platform::make_read_only(stored).has_value() && platform::make_hard_link(stored, link_path).has_value();
}

bool link_if_same_attachment(const fs::path& visible_folder, const fs::path& attachment_root, const fs::path& file,
                             const fs::path& destination) {
  // The path below the visible folder, then below its "Attachments": anything else is copied.
  const fs::path in_folder = file.lexically_relative(visible_folder);
  // The comparison is on the path text alone and follows no links. With visible folder "old",
  // "old/Attachments/2026-01/a.png" becomes "Attachments/2026-01/a.png" here and "2026-01/a.png"
  // below, while a path outside starts with "..".
  if (in_folder.empty() || *in_folder.begin() == "..") return false;
  const fs::path in_attachments = in_folder.lexically_relative("Attachments");
  // "." is the result when the path is "Attachments" itself, which has no file name to look up
  // under the root.
  if (in_attachments.empty() || *in_attachments.begin() == ".." || *in_attachments.begin() == ".") return false;
  const fs::path known = attachment_root / in_attachments;
  // The new name is given to the stored file, not to the one in the visible folder, which is only
  // compared.
  return same_file_contents(known, file) && link_to_stored_file(known, destination);
}

LinkCallback link_known_attachment(fs::path old_visible_folder, bool link_switch, fs::path destination_attachment_root,
                                   std::shared_ptr<uint64_t> link_count) {
  // The callback owns its paths, so it may outlive the caller's arguments; the counter is shared
  // so that the caller can read the tally afterwards.
  return [old_visible_folder = std::move(old_visible_folder), link_switch,
          root = std::move(destination_attachment_root),
          link_count = std::move(link_count)](const fs::path& source, const fs::path& destination) {
    // The switch is tested first, so when it is off no file is opened or hashed.
    if (!link_switch || !link_if_same_attachment(old_visible_folder, root, source, destination)) return false;
    // The counter may be null, and it grows only after a link was really made.
    if (link_count) ++*link_count;
    return true;
  };
}

bool never_link(const fs::path&, const fs::path&) { return false; }

}  // namespace tw::core
