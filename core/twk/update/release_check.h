// From a feed entry to a running new program: prove the entry comes from the maker (the release
// signature over version, platform, digest and size), download within fixed bounds, compare the
// bytes with the signed digest and size, and stage the file for later or put it in place of the
// running program, moving the old file aside. Also proves release notes before anyone sees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/twk/update/feed.h"
#include "core/twk/update/update_state.h"

namespace tw::update {

inline constexpr uint64_t kMaxDownloadSize = 314'572'800;  // 300 MiB
inline constexpr std::string_view kNoSignatureMessage = "The download has no release signature. Nothing was changed.";
inline constexpr std::string_view kWrongSignatureMessage =
    "The download's release signature is wrong: Tarnwick did not make it. Nothing was changed.";

// The two signed texts: six (first) or seven (second, with the notes' SHA-256) lines joined by
// line feeds, with no line feed at the end.
std::string first_release_message(std::string_view version, std::string_view platform, std::string_view sha256,
                                  uint64_t size);
std::string second_release_message(std::string_view version, std::string_view platform, std::string_view sha256,
                                   uint64_t size, std::string_view notes);

// Bytes from hexadecimal of either case (after trimming), or none.
std::optional<std::string> hex_bytes(std::string_view text);

UpdateResult<void> verify_release_signature(const FileRef& file, std::string_view version, std::string_view platform,
                                            std::string_view public_key_hex);
// The notes cleaned to one line of at most 280 characters when notes and signatureV2 are
// present, the version is plain and signatureV2 holds over the second message; else none.
std::optional<std::string> verified_notes(std::string_view public_key_hex, std::string_view program,
                                          std::string_view version, std::string_view platform,
                                          std::string_view sha256, uint64_t size,
                                          const std::optional<std::string>& notes,
                                          const std::optional<std::string>& signature_v2);
// verified_notes of this platform's entry with the release key; none without an entry.
std::optional<std::string> feed_notes(const Feed& feed, std::string_view version);

struct ChosenFile {
  std::string version;
  FileRef file;
  std::string platform;
};

UpdateResult<ChosenFile> choose_platform_file(const Feed& feed, std::string_view public_key_hex);
UpdateResult<std::string> download_update_file(const FileRef& file);
UpdateResult<void> check_download(std::string_view bytes, const FileRef& file);

// home_dot_folder() / "twk-staged".
std::filesystem::path staging_folder();
UpdateResult<Staged> stage_download(const std::optional<std::string>& notes, const ChosenFile& chosen);
bool staged_matches(std::string_view version, const Staged& staged);
UpdateResult<void> apply_staged(const std::filesystem::path& program, const Staged& staged);
UpdateResult<void> install_new_program(const std::filesystem::path& program, std::string_view bytes);

// Deletes exactly "twk.old" and "twk.old-<digits>" (any letter case, with the platform suffix)
// beside the program, never the program itself. Faults ignored.
void remove_old_copies(const std::filesystem::path& program);
// Deletes `path` only when it lies inside the staging folder. Faults ignored.
void remove_staged_file(const std::filesystem::path& path);

// The error with its causes as one clean line of at most 200 characters, or "It did not pass
// its checks." when nothing is left.
std::string error_line(const UpdateError& error);
Seen record_stage_result(const UpdateResult<Staged>& result);
Seen clear_after_update();

}  // namespace tw::update
