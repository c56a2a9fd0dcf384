/*
 * Takes a release from feed entry to installed program. choose_platform_file settles the version
 * and checks the signature; stage_download fetches the file and holds it against the signed size
 * and digest before writing it to the staging folder. apply_staged repeats those checks on what
 * lies on disk, then install_new_program swaps the files. The order matters: the digest proves
 * something only once the signature over it has passed. Results go into the update state, with
 * failures cleaned to one line.
 */
#include "core/twk/update/release_check.h"

#include <fmt/format.h>

#include <cctype>
#include <span>

#include "core/platform/bytes.h"
#include "core/platform/whole_file.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/storage/hex.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/twk/version/version.h"
#include "core/twk/update/clean_line.h"
#include "core/twk/update/release_version.h"

namespace tw::update {
namespace {

// The scheme labels shared with the maker's release signing: 20 characters each.
constexpr std::string_view kFirstSchemeLabel = "tarnwick-release-v01";
// The labels differ so that a signature made over one kind of message cannot pass for the other.
constexpr std::string_view kSecondSchemeLabel = "tarnwick-release-v02";
static_assert(kFirstSchemeLabel.size() == 20 && kSecondSchemeLabel.size() == 20);

// One byte more than the largest file: an answer longer than any allowed file shows up as a
// wrong length instead of a cut one.
constexpr uint64_t kDownloadReadCap = kMaxDownloadSize + 1;
constexpr int kDownloadTimeoutSeconds = 600;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // The cast matters: std::tolower is undefined for a negative char, which a byte above 0x7F can
  // be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Builds the exact bytes that are signed: six lines joined by "\n", with none after the size. The
// digest is trimmed and lowered, so " AB" and "ab" give the same message; the other fields go in
// as they are. Any change here makes existing signatures fail.
std::string release_lines(std::string_view label, std::string_view program, std::string_view version,
                          std::string_view platform, std::string_view sha256, uint64_t size) {
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}", label, program, version, platform,
                     ascii_lower(schema::trim_unicode_space(sha256)), size);
}

std::filesystem::path program_folder_file(const std::filesystem::path& program, std::string_view name) {
  return program.parent_path() / (std::string(name) + std::string(kProgramSuffix));
}

// "twk.old" or "twk.old-<digits>", then the platform suffix, in any letter case.
bool is_old_copy_name(std::string_view name) {
  std::string lower = ascii_lower(name);
  const std::string suffix = ascii_lower(kProgramSuffix);
  if (!suffix.empty()) {
    if (!std::string_view(lower).ends_with(suffix)) return false;
    lower.resize(lower.size() - suffix.size());
  }
  std::string_view rest = lower;
  if (!rest.starts_with("twk.old")) return false;
  // Drops the 7 characters of "twk.old". What remains must be empty or a dash with at least one
  // digit, so "twk.old-17" matches but "twk.old-" and "twk.old-a" do not.
  rest.remove_prefix(7);
  if (rest.empty()) return true;
  if (!rest.starts_with('-') || rest.size() == 1) return false;
  for (char c : rest.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string error_text_of(const std::error_code& ec) { return ec.message(); }

// A new file in place of whatever had the name: the old entry is removed first and the file is
// created exclusively, so a link left under the name is never written through.
std::FILE* create_replacing(const std::filesystem::path& path) {
  // The result needs no check: if the entry could not be removed, the exclusive open below fails
  // on it.
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return std::fopen(path.c_str(), "wbx");
}

// The notes enter as their SHA-256 and not as text, so line breaks in them cannot add or shift
// lines of the signed message.
std::string second_release_message_of(std::string_view program, std::string_view version, std::string_view platform,
                                      std::string_view sha256, uint64_t size, std::string_view notes) {
  return release_lines(kSecondSchemeLabel, program, version, platform, sha256, size) + "\n" + core::sha256_hex(notes);
}

}  // namespace

std::string first_release_message(std::string_view version, std::string_view platform, std::string_view sha256,
                                  uint64_t size) {
  return release_lines(kFirstSchemeLabel, "twk", version, platform, sha256, size);
}

std::string second_release_message(std::string_view version, std::string_view platform, std::string_view sha256,
                                   uint64_t size, std::string_view notes) {
  return second_release_message_of("twk", version, platform, sha256, size, notes);
}

// The result is raw bytes in a string and may contain zero bytes, so use its size and not a C
// string length. None means the text was not hex.
std::optional<std::string> hex_bytes(std::string_view text) {
  auto bytes = core::from_hex(schema::trim_unicode_space(text));
  if (!bytes) return std::nullopt;
  return std::string(platform::as_chars(*bytes));
}

// A signature that is absent and one that is not hex give the same message. The signature covers
// version, platform, digest and size but not the URL: download_update_file checks the address
// itself, and check_download ties the received bytes to the signed fields.
UpdateResult<void> verify_release_signature(const FileRef& file, std::string_view version, std::string_view platform,
                                            std::string_view public_key_hex) {
  if (!file.signature) return update_fail(std::string(kNoSignatureMessage));
  auto signature = hex_bytes(*file.signature);
  if (!signature) return update_fail(std::string(kNoSignatureMessage));
  auto key = hex_bytes(public_key_hex);
  if (!key) return update_fail("bad release key");
  const std::string message = first_release_message(version, platform, file.sha256, file.size);
  if (!core::verify_ed25519(platform::as_bytes(*key), platform::as_bytes(message), platform::as_bytes(*signature))) {
    return update_fail(std::string(kWrongSignatureMessage));
  }
  return {};
}

// Notes are optional extras, so every miss gives none and no error: no notes, no second signature,
// a version that is not plain, bad hex or a failed check.
std::optional<std::string> verified_notes(std::string_view public_key_hex, std::string_view program,
                                          std::string_view version, std::string_view platform,
                                          std::string_view sha256, uint64_t size,
                                          const std::optional<std::string>& notes,
                                          const std::optional<std::string>& signature_v2) {
  if (!notes || !signature_v2 || !is_plain_version(version)) return std::nullopt;
  auto key = hex_bytes(public_key_hex);
  auto signature = hex_bytes(*signature_v2);
  if (!key || !signature) return std::nullopt;
  const std::string message = second_release_message_of(program, version, platform, sha256, size, *notes);
  if (!core::verify_ed25519(platform::as_bytes(*key), platform::as_bytes(message), platform::as_bytes(*signature))) {
    return std::nullopt;
  }
  // Cleaning comes after the check, because the signature is over the notes as sent; cleaned notes
  // would have another digest.
  return strip_ansi(*notes, 280);
}

std::optional<std::string> feed_notes(const Feed& feed, std::string_view version) {
  const FileRef* file = platform_file(feed);
  if (!file) return std::nullopt;
  return verified_notes(release_public_key(), "twk", version, kPlatformName, file->sha256, file->size, file->notes,
                        file->signatureV2);
}

// The version is settled first since both the "no download" message and the signed message need
// it. The caller gets an entry only if its signature passed for this version and platform.
UpdateResult<ChosenFile> choose_platform_file(const Feed& feed, std::string_view public_key_hex) {
  auto version = feed_version(feed);
  if (!version) return std::unexpected(std::move(version.error()));
  const FileRef* file = platform_file(feed);
  if (!file) return update_fail(fmt::format("twk {} has no download for {} yet. See {}", *version, kPlatformName, kDownloadPage));
  if (auto ok = verify_release_signature(*file, *version, kPlatformName, public_key_hex); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  return ChosenFile{std::move(*version), *file, std::string(kPlatformName)};
}

// The size and address are checked before any request is made. Redirects are not followed, so one
// ends as a bad status ("answered 302 Found.") and cannot lead the download outside the prefix.
UpdateResult<std::string> download_update_file(const FileRef& file) {
  if (file.size > kMaxDownloadSize) {
    return update_fail(fmt::format("The feed names a file of {} bytes; that is too big for twk.", file.size));
  }
  const std::string prefix = download_prefix();
  if (file.url.size() < 32 || !file.url.starts_with(prefix)) {
    return update_fail(fmt::format("The feed names a download outside {}: {}. Nothing was changed.", prefix, file.url));
  }
  auto client = make_update_client(kDownloadTimeoutSeconds);
  if (!client) return std::unexpected(std::move(client.error()));
  auto answer = client->get(file.url, kDownloadReadCap);
  if (!answer)
    return std::unexpected(transport_error(fmt::format("Could not download {}", file.url), std::move(answer.error())));
  if (answer->status < 200 || answer->status > 299) {
    return update_fail(fmt::format("{} answered {}.", file.url, status_text(answer->status)));
  }
  if (answer->read_failure) return update_fail(*answer->read_failure);
  if (answer->too_big) return update_fail("the answer was too big");
  return std::move(answer->body);
}

// The length goes first, so a short or padded download is reported by its byte counts and no
// digest is computed for it. This compares with the entry only; the entry's signature must have
// been checked before.
UpdateResult<void> check_download(std::string_view bytes, const FileRef& file) {
  if (bytes.size() != file.size) {
    return update_fail(fmt::format("The download has {} bytes, the feed says {}. Nothing was changed; try again later.",
                                   bytes.size(), file.size));
  }
  const std::string digest = core::sha256_hex(bytes);
  const std::string_view expected = schema::trim_unicode_space(file.sha256);
  if (digest != ascii_lower(expected)) {
    return update_fail(fmt::format("The download's SHA-256 is {}, the feed says {}. Nothing was changed.", digest, expected));
  }
  return {};
}

std::filesystem::path staging_folder() { return home_dot_folder() / "twk-staged"; }

// Expects a ChosenFile from choose_platform_file, as the signature is not checked again here. The
// whole download stays in memory until it has passed check_download, so bytes that fail never
// reach the folder.
UpdateResult<Staged> stage_download(const std::optional<std::string>& notes, const ChosenFile& chosen) {
  auto bytes = download_update_file(chosen.file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto ok = check_download(*bytes, chosen.file); !ok) return std::unexpected(std::move(ok.error()));
  const std::filesystem::path folder = staging_folder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return update_fail(error_text_of(ec));
  const std::filesystem::path part = folder / fmt::format("twk-{}.part", chosen.version);
  const std::filesystem::path staged = folder / fmt::format("twk-{}{}", chosen.version, kProgramSuffix);
  {
    std::FILE* f = create_replacing(part);
    if (!f) return update_fail(error_text_of(std::error_code(errno, std::generic_category())));
    const bool written = std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
    // Buffered bytes may be written only at the close, so its result counts as well. The close
    // runs even after a short write, which keeps the handle from leaking.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) return update_fail("Could not write the staged file.");
  }
  // Both names are in one folder, so the rename puts the finished file in place in one step; a
  // half-written one never carries the final name.
  std::filesystem::rename(part, staged, ec);
  if (ec) return update_fail(error_text_of(ec));
  return Staged{chosen.version, chosen.file, staged.string(), notes};
}

// Tells only that a file for this version is there; its contents are checked in apply_staged. A
// missing path gives false, since the error_code form does not throw.
bool staged_matches(std::string_view version, const Staged& staged) {
  std::error_code ec;
  return same_version(staged.version, version) && std::filesystem::is_regular_file(staged.path, ec);
}

// Trusts nothing from the time of staging: the record is checked for a newer version and a valid
// signature, then the file is read and compared with it. The buffer that passed is the one
// installed, so the file is not read a second time after the check.
UpdateResult<void> apply_staged(const std::filesystem::path& program, const Staged& staged) {
  if (!is_newer_text(staged.version, cli::kVersion)) {
    return update_fail(fmt::format("twk {} is not newer than {}.", staged.version, cli::kVersion));
  }
  if (auto ok = verify_release_signature(staged.file, staged.version, kPlatformName, release_public_key()); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto bytes = platform::read_whole_file(staged.path);
  if (!bytes) return std::unexpected(UpdateError{fmt::format("Could not read {}.", staged.path), {bytes.error().message()}});
  if (auto ok = check_download(*bytes, staged.file); !ok) return std::unexpected(std::move(ok.error()));
  return install_new_program(program, *bytes);
}

// Does no checks of its own; the caller passes bytes that have already been verified. The new file
// is written beside the program first, so a failed write leaves the program untouched, and the
// swap is then two renames within one folder.
UpdateResult<void> install_new_program(const std::filesystem::path& program, std::string_view bytes) {
  if (!program.has_parent_path()) return update_fail("twk has no folder");
  namespace fs = std::filesystem;
  const fs::path fresh = program_folder_file(program, "twk.new");
  std::error_code ec;
  {
    std::FILE* f = create_replacing(fresh);
    const bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    const bool closed = f && std::fclose(f) == 0;
    if (!written || !closed) {
      return std::unexpected(UpdateError{fmt::format("Could not write {}.", fresh.string()),
                                         {error_text_of(std::error_code(errno, std::generic_category()))}});
    }
  }
  // Linux runs only files marked executable: the new program takes the old one's permissions.
  const fs::perms mode = fs::status(program, ec).permissions();
  // Here ec still holds the result of reading the old program's status; 0755 is used when that
  // failed.
  fs::permissions(fresh, ec ? fs::perms(0755) : mode, ec);
  const fs::path old = program_folder_file(program, "twk.old");
  fs::remove(old, ec);
  // If twk.old is still there after the attempt to remove it, a name with the time is used
  // instead. Its shape, such as "twk.old-17", is one is_old_copy_name accepts, so
  // remove_old_copies can clear it later.
  const fs::path aside =
      fs::exists(old, ec) ? program_folder_file(program, fmt::format("twk.old-{}", now_seconds())) : old;
  fs::rename(program, aside, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return std::unexpected(UpdateError{fmt::format("Could not move {} aside.", program.string()), {ec.message()}});
  }
  fs::rename(fresh, program, ec);
  // The program's name is vacant at this point, so the old copy is moved back before the new file
  // is dropped.
  if (ec) {
    std::error_code ignored;
    fs::rename(aside, program, ignored);
    fs::remove(fresh, ignored);
    return std::unexpected(UpdateError{fmt::format("Could not put the new twk at {}.", program.string()), {ec.message()}});
  }
  return {};
}

// Clears what install_new_program set aside. It is best effort: a copy that cannot be removed is
// left for a later call.
void remove_old_copies(const std::filesystem::path& program) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path folder = program.has_parent_path() ? program.parent_path() : fs::path(".");
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const fs::path self = program.lexically_normal();
  for (const fs::directory_entry& entry : it) {
    const fs::path p = entry.path();
    if (!is_old_copy_name(p.filename().string())) continue;
    // The running program may itself bear such a name. Comparing normal forms makes "./twk.old"
    // from the listing equal to a bare "twk.old".
    if (p.lexically_normal() == self) continue;
    std::error_code ignored;
    // The status is that of the entry itself, so a link to a folder is not taken for a folder, and
    // only the link is removed.
    if (fs::is_directory(entry.symlink_status(ignored))) continue;
    fs::remove(p, ignored);
  }
}

// Removes a file only if it lies directly in the staging folder. The path is normalized first, so
// one that climbs out with ".." gets another parent and is left alone.
void remove_staged_file(const std::filesystem::path& path) {
  const std::filesystem::path p = path.lexically_normal();
  if (!p.has_filename() || p.parent_path() != staging_folder().lexically_normal()) return;
  std::error_code ignored;
  std::filesystem::remove(p, ignored);
}

std::string error_line(const UpdateError& error) {
  // The fallback sentence is for an error whose text has nothing printable left after cleaning.
  return strip_ansi(error.text(), 200).value_or("It did not pass its checks.");
}

// Success replaces the staged record and clears the last failure; a failure sets only its line and
// keeps a release staged earlier.
Seen record_stage_result(const UpdateResult<Staged>& result) {
  return change_update_state([&](Seen& s) {
    if (result) {
      s.staged = *result;
      s.failed.reset();
    } else {
      s.failed = error_line(result.error());
    }
  });
}

Seen clear_after_update() {
  return change_update_state([](Seen& s) {
    s.staged.reset();
    s.failed.reset();
    s.skip.reset();
    s.updated.reset();
  });
}

}  // namespace tw::update
