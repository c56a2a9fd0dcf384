/*
 * Judges record paths and digests, and places a file by filling a temporary one in the target's
 * own folder and then renaming it. place_new_file does not check the path itself, so callers ask
 * attachment_path_writable before they build a target. Until the rename nothing is visible under
 * the final name, and each failure after the temporary file is opened tries to remove it.
 */
#include "core/importer/files/attachment_place.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "core/importer/source/row_ids.h"
#include "core/platform/atomic_file.h"
#include "core/platform/rename_no_replace.h"

namespace tw::importer {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Has to be called right after the failing call, before another one can change errno.
std::error_code last_errno() { return {errno, std::generic_category()}; }

std::expected<void, std::error_code> write_partial(const std::filesystem::path& temp, std::string_view bytes) {
  // O_TRUNC lets a run reuse a partial file left by an interrupted one, and O_NOFOLLOW makes the
  // open fail if the temporary name is a symbolic link, so bytes are not written through it.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(last_errno());
  auto wrote = platform::write_all(fd, bytes);
  // The flush comes before the rename, so the final name does not appear ahead of its contents on
  // disk.
  if (wrote && ::fsync(fd) != 0) wrote = std::unexpected(last_errno());
  // The descriptor is closed even after a failed write, and the earlier error is kept over one
  // from close.
  if (::close(fd) != 0 && wrote) wrote = std::unexpected(last_errno());
  return wrote;
}

}  // namespace

bool attachment_path_writable(std::string_view path) {
  if (path.empty()) return false;
  if (path.find("..") != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  if (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':') return false;
  return true;
}

bool sha256_matches(std::string_view bytes, std::string_view expected_hex) {
  if (expected_hex.empty()) return true;
  const std::string actual = import_sha256_hex(bytes);
  if (actual.size() != expected_hex.size()) return false;
  for (size_t i = 0; i < actual.size(); ++i) {
    // Only the expected side is lowered, which relies on import_sha256_hex giving lower-case
    // digits.
    if (actual[i] != ascii_lower(expected_hex[i])) return false;
  }
  return true;
}

std::filesystem::path partial_file_path(const std::filesystem::path& target) {
  std::filesystem::path temp = target;
  temp.replace_extension("twk-partial");
  return temp;
}

std::expected<PlaceOutcome, std::error_code> place_new_file(const std::filesystem::path& target,
                                                            std::string_view bytes) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec);
  const std::filesystem::path temp = partial_file_path(target);
  if (auto wrote = write_partial(temp, bytes); !wrote) {
    // The removal's own error goes into `ec` and is dropped, so the caller gets the reason the
    // write failed.
    std::filesystem::remove(temp, ec);
    return std::unexpected(wrote.error());
  }
  auto renamed = platform::rename_no_replace(temp, target);
  if (!renamed) {
    std::filesystem::remove(temp, ec);
    // An occupied target is an outcome and not an error, because the caller decides what the
    // existing file means: write_attachments compares its bytes, fill_files accepts it.
    if (renamed.error() == std::errc::file_exists) return PlaceOutcome::AlreadyThere;
    return std::unexpected(renamed.error());
  }
  // Flushing the file does not cover its new directory entry, so the folder is flushed after the
  // rename.
  platform::flush_folder(target.parent_path());
  return PlaceOutcome::Placed;
}

}  // namespace tw::importer
