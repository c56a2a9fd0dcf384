// How titles become the names of files and folders in the visible folder: a safe, legal name
// for every computer and cloud drive the folder may live on, the names tried when the plain
// one is taken (the title with a growing tail of the item's id), reading a title back from
// such a name, and telling the conflict copies that cloud drives make by their names.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tw::folder {

// A name made from a title is cut to this many characters.
inline constexpr size_t kMaxNameChars = 100;
// ... and to this many bytes: a file name may hold 255 bytes, and the name still gets an id
// tail (" " and 32 digits), an extension (".md.enc"), a possible "_" and, while it is written,
// the temporary sibling's "." and ".twk-tmp" around it.
inline constexpr size_t kMaxNameBytes = 200;

// A legal, non-empty file or folder name made from `title`: the characters that no system
// allows in names replaced, white space runs made one space, no leading dot, no trailing dot
// or space, at most kMaxNameChars characters and kMaxNameBytes bytes (cut between characters
// as a person sees them, so a combining mark stays with its letter), "Untitled" for nothing
// left, and "_" after a name the old device names would take ("CON", "COM1.txt").
std::string safe_file_name(std::string_view title);

// The last `n` ASCII hexadecimal digits of `id`, in lower case (all of them when it has fewer).
std::string id_hex_tail(std::string_view id, size_t n);

// The six stems tried for an item, in order: the safe name, then the safe name, a space and
// the id tail of 4, 6, 8, 12 and 32 digits.
std::array<std::string, 6> name_candidates(std::string_view safe_name, std::string_view id);

// The existing stem is one of the candidates, compared without regard to ASCII letter case.
bool name_matches(std::string_view existing_stem, std::string_view safe_name, std::string_view id);

// The title a file stem stands for: the stem without a trailing " " and id tail of this
// item's id (any of the candidate lengths, any letter case) when one is there and is not the
// whole stem; the stem itself otherwise, and always when there is no id.
std::string strip_id_suffix(std::string_view stem, std::optional<std::string_view> id);

// The cloud drive that made a copy of a file, and the stem of the file it copied.
enum class CloudDrive { syncthing, dropbox, google_drive, icloud, onedrive };
struct ConflictCopy {
  CloudDrive drive;
  std::string source_stem;
};
std::string_view cloud_drive_name(CloudDrive drive);  // "Syncthing", "Dropbox", ...

// The conflict copy a stem names, or nothing when it names none.
std::optional<ConflictCopy> conflict_copy_of(std::string_view stem);

}  // namespace tw::folder
