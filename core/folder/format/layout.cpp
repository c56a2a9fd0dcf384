/*
 * Builds the relative paths of the folder's files and decides whether a given path can hold a
 * given record. The builders join fixed names with a folder, stem or key; those for sealed copies
 * return three candidates with longer and longer id tails, from which pick_sealed_path chooses
 * with the caller's two callbacks. path_fits_record goes the other way: it rebuilds the path where
 * the key fixes all of it and tests the shape for other kinds. No function here touches the disk
 * itself.
 */
#include "core/folder/format/layout.h"

#include <fmt/format.h>

#include <vector>

#include "core/core-pure/formula/civil_time.h"
#include "core/folder/format/file_names.h"
#include "core/json/codec.h"
#include "core/schema/settings/setting_keys.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

constexpr std::string_view kLayoutDesignPrefix = "Design/";
// Used both to build sealed names and to check them in path_fits_record, so the two sides change
// together.
constexpr std::string_view kLayoutSealedSuffix = ".md.enc";

char layout_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_sealed_extension_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Empty components are kept: "a//b" gives "a", "" and "b", and an empty path gives one empty part.
// is_plain_relative_path needs this to refuse doubled and trailing slashes, and the result is
// never empty, so back() is valid. The views point into `path` and must not outlive its text.
std::vector<std::string_view> layout_path_components(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// `stem` ends with a blank and one of the sealed-copy tails of `key`.
bool ends_with_sealed_tail(std::string_view stem, std::string_view key) {
  for (size_t n : kSealedTailLengths) {
    const std::string tail = id_hex_tail(key, n);
    // The size test keeps the index from going below zero. In "2024-05-01 1234abcd" (19
    // characters) an 8-digit tail puts the blank at 19 - 8 - 1 = 10. Requiring the blank stops a
    // short tail from matching the end of a longer run of digits.
    if (stem.size() > tail.size() && stem.ends_with(tail) && stem[stem.size() - tail.size() - 1] == ' ') return true;
  }
  return false;
}

// `name` begins with one of the sealed-copy tails of `key` and a dot.
bool starts_with_sealed_tail(std::string_view name, std::string_view key) {
  for (size_t n : kSealedTailLengths) {
    const std::string tail = id_hex_tail(key, n);
    // The dot must follow the tail at once, so an 8-digit tail cannot match just the start of a
    // longer one.
    if (name.size() > tail.size() && name.starts_with(tail) && name[tail.size()] == '.') return true;
  }
  return false;
}

std::string sealed_attachment_extension(std::string_view stored_path) {
  // Without a "/", rfind gives npos and npos + 1 wraps to 0, so the whole text is the name.
  std::string_view name = stored_path.substr(stored_path.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "bin";
  // Only the text after the last dot counts: "a.tar.GZ" gives "gz", while "photo.jpeg2000" has 8
  // characters there and gives "bin".
  std::string_view ext = name.substr(dot + 1);
  if (ext.empty() || ext.size() > 5) return "bin";
  std::string out;
  for (char c : ext) {
    if (!is_sealed_extension_char(c)) return "bin";
    out.push_back(layout_ascii_lower(c));
  }
  return out;
}

}  // namespace

// The enum value is the index, so a new kind needs its name at the same position in
// kFileKindNames.
std::string_view file_kind_name(FileKind kind) { return kFileKindNames[static_cast<size_t>(kind)]; }

std::optional<FileKind> file_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kFileKindNames.size(); ++i) {
    if (kFileKindNames[i] == name) return static_cast<FileKind>(i);
  }
  return std::nullopt;
}

std::string unknown_file_kind_message(std::string_view name) {
  return fmt::format("unknown variant `{}`, expected {}", name,
                     json::expected_names(kFileKindNames.data(), kFileKindNames.size()));
}

bool stem_is_reserved(std::string_view stem) {
  constexpr std::string_view kSchemaStem = "_schema";
  // Equal sizes let the loop index both texts. Only `stem` is lowered, because kSchemaStem is
  // lower case already.
  if (stem.size() != kSchemaStem.size()) return false;
  for (size_t i = 0; i < stem.size(); ++i) {
    if (layout_ascii_lower(stem[i]) != kSchemaStem[i]) return false;
  }
  return true;
}

std::string entry_path(std::string_view folder, std::string_view stem) {
  return fmt::format("{}/{}/{}.md", kCollectionsFolder, folder, stem);
}

std::string collection_file_path(std::string_view folder) {
  return fmt::format("{}/{}/{}", kCollectionsFolder, folder, kCollectionFileName);
}

std::string schema_file_path(std::string_view folder) {
  return fmt::format("{}/{}/{}", kCollectionsFolder, folder, kSchemaFileName);
}

std::string setting_file_path(std::string_view key) { return fmt::format("{}/{}.json", kSettingsFolder, key); }

std::string design_piece_path(std::string_view design_key, std::string_view extension) {
  return fmt::format("{}/{}.{}", kSettingsFolder, design_key, extension);
}

bool setting_in_folder(std::string_view key) {
  return schema::is_valid_setting_key(key) && !schema::is_protected_setting_key(key);
}

bool is_design_key(std::string_view key) {
  if (!key.starts_with(kLayoutDesignPrefix)) return false;
  std::string_view name = key.substr(kLayoutDesignPrefix.size());
  return !name.empty() && name.find('/') == std::string_view::npos;
}

std::string sealed_date_text(int64_t instant_ms) {
  // Tested before the conversion so that utc_civil_date sees only instants in range; the zero date
  // keeps the ten-character form of a real one.
  if (instant_ms < pure::kMinInstantMs || instant_ms > pure::kMaxInstantMs) return "0000-00-00";
  return pure::date_text(pure::utc_civil_date(instant_ms));
}

std::array<std::string, 3> sealed_entry_candidates(std::string_view folder, int64_t date_start_ms,
                                                   std::string_view entry_id) {
  const std::string day = sealed_date_text(date_start_ms);
  std::array<std::string, 3> out;
  // Shortest tail first, the order in which pick_sealed_path tries them. The array size 3 is
  // written out and must follow the length of kSealedTailLengths. Folder "Work" and tail
  // "1234abcd" give "Collections/Work/2024-05-01 1234abcd.md.enc".
  for (size_t i = 0; i < kSealedTailLengths.size(); ++i) {
    out[i] = fmt::format("{}/{}/{} {}{}", kCollectionsFolder, folder, day, id_hex_tail(entry_id, kSealedTailLengths[i]),
                         kLayoutSealedSuffix);
  }
  return out;
}

std::array<std::string, 3> sealed_chat_candidates(int64_t created_at_ms, std::string_view chat_id) {
  const std::string day = sealed_date_text(created_at_ms);
  std::array<std::string, 3> out;
  for (size_t i = 0; i < kSealedTailLengths.size(); ++i) {
    out[i] =
        fmt::format("{}/{} {}{}", kChatsFolder, day, id_hex_tail(chat_id, kSealedTailLengths[i]), kLayoutSealedSuffix);
  }
  return out;
}

std::array<std::string, 3> sealed_attachment_candidates(std::string_view stored_path, std::string_view attachment_id) {
  std::string dir(kAttachmentsFolder);
  // The stored sub-folders are kept but the file's own name is not: "2024/05/scan.PDF" gives
  // "Attachments/2024/05/<hex>.pdf.enc".
  if (size_t slash = stored_path.rfind('/'); slash != std::string_view::npos) {
    dir += '/';
    dir += stored_path.substr(0, slash);
  }
  const std::string ext = sealed_attachment_extension(stored_path);
  std::array<std::string, 3> out;
  for (size_t i = 0; i < kSealedTailLengths.size(); ++i) {
    out[i] = fmt::format("{}/{}.{}.enc", dir, id_hex_tail(attachment_id, kSealedTailLengths[i]), ext);
  }
  return out;
}

std::string pick_sealed_path(std::span<const std::string> candidates, std::optional<std::string_view> old_path,
                             const std::function<bool(std::string_view)>& known,
                             const std::function<bool(std::string_view)>& exists) {
  for (const std::string& candidate : candidates) {
    // This has to come before the other two tests: the manifest may know the item's own path and
    // its file may exist, and either would push the item on to a longer name.
    if (old_path && candidate == *old_path) return candidate;
    if (known(candidate)) continue;
    if (!exists(candidate)) return candidate;
  }
  // The last candidate is returned even when a callback refused it, so the result alone does not
  // show that the path is free. An empty list gives an empty path, since back() needs an element.
  return candidates.empty() ? std::string() : candidates.back();
}

bool is_plain_relative_path(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // The length 3 keeps the leading NUL in the set; without it the view would end at that NUL, be
  // empty, and match nothing.
  if (path.find_first_of(std::string_view("\0:\\", 3)) != std::string_view::npos) return false;
  for (std::string_view part : layout_path_components(path)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool path_fits_record(std::string_view path, FileKind kind, std::string_view key) {
  if (!is_plain_relative_path(path)) return false;
  if (schema::trim_unicode_space(key).empty()) return false;
  // These keys may contain "/", as in "Design/Night", which becomes a sub-folder under Settings;
  // the keys of the other kinds are refused if they hold a separator.
  const bool keyed_by_setting =
      kind == FileKind::Setting || kind == FileKind::DesignHtml || kind == FileKind::DesignCss;
  if (!keyed_by_setting && key.find_first_of("/\\") != std::string_view::npos) return false;

  const std::vector<std::string_view> parts = layout_path_components(path);
  const std::string_view name = parts.back();
  const bool in_collection_folder = parts.size() == 3 && parts[0] == kCollectionsFolder;
  switch (kind) {
    case FileKind::Entry:
      // "_schema.md" also ends in ".md", so it is left out here; otherwise one path would fit both
      // an entry and a schema record. Sealed names end in ".enc" and do not match.
      return in_collection_folder && name.ends_with(".md") && name != kSchemaFileName;
    case FileKind::Collection:
      return in_collection_folder && name == kCollectionFileName;
    case FileKind::Schema:
      return in_collection_folder && name == kSchemaFileName;
    case FileKind::Sealed:
      // ends_with is tested first so that the subtraction cannot wrap. Taking ".md.enc" off
      // "2024-05-01 1234abcd.md.enc" leaves the stem, whose tail must belong to `key`.
      return in_collection_folder && name.ends_with(kLayoutSealedSuffix) &&
             ends_with_sealed_tail(name.substr(0, name.size() - kLayoutSealedSuffix.size()), key);
    case FileKind::Setting:
      return setting_in_folder(key) && path == setting_file_path(key);
    case FileKind::Chat:
      return parts.size() >= 2 && parts[0] == kChatsFolder && name.ends_with(".md");
    case FileKind::Agents:
      return path == kAgentsFile || path == kClaudeFile;
    case FileKind::Attachment:
      return parts.size() >= 2 && parts[0] == kAttachmentsFolder;
    case FileKind::DesignHtml:
      // A design's files share one key, so the extension decides the kind:
      // "Settings/Design/Night.css" can fit DesignCss but not DesignHtml.
      return setting_in_folder(key) && is_design_key(key) && path == design_piece_path(key, "html");
    case FileKind::DesignCss:
      return setting_in_folder(key) && is_design_key(key) && path == design_piece_path(key, "css");
    case FileKind::SealedChat:
      return parts.size() == 2 && parts[0] == kChatsFolder && name.ends_with(kLayoutSealedSuffix) &&
             ends_with_sealed_tail(name.substr(0, name.size() - kLayoutSealedSuffix.size()), key);
    case FileKind::SealedFile:
      // Sealed attachments carry no date, so the tail opens the name. Sub-folders are allowed, and
      // only the last component is compared with the key.
      return parts.size() >= 2 && parts[0] == kAttachmentsFolder && name.ends_with(".enc") &&
             starts_with_sealed_tail(name, key);
  }
  // Each listed kind returns above, so this is reached only by a value outside the enum.
  return false;
}

std::string code_span(std::string_view text) {
  std::string out = "`";
  // A backtick left in the text would close the quoted span early.
  for (char c : text) out += c == '`' ? '\'' : c;
  out += '`';
  return out;
}

// An empty list still gives the full sentence, with a count of 0 and no path, so check that
// something was dropped before calling.
std::string dropped_records_message(std::span<const std::string> paths) {
  std::string listed;
  for (const std::string& path : paths) {
    if (!listed.empty()) listed += ", ";
    listed += code_span(path);
  }
  return fmt::format(
      "The manifest listed {} record(s) that do not fit their path, so they were dropped (nothing outside the "
      "folder is touched): {}.",
      paths.size(), listed);
}

}  // namespace tw::folder
