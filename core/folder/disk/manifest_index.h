// The manifest in memory: every file the folder worker wrote or took in, by folder-relative
// path (in byte order), and the way back from an item to its path. It belongs to one thread and
// has no lock. The operations keep its invariants: every `by_item` entry names a path of `files`
// whose record has that kind and id, an item has at most one path and a path at most one item;
// change the maps only through them. Loading never fails (a missing or unreadable file gives an
// empty index, with a warning for the person when the file was there but unusable), and records
// that do not fit their path are dropped from the index only, never touching a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "core/folder/disk/records.h"
#include "core/folder/format/layout.h"

namespace tw::folder {

// An item as the manifest names it: the kind of its file and its id.
struct ItemKey {
  FileKind kind = FileKind::Entry;
  std::string id;
  bool operator==(const ItemKey&) const = default;
};

struct ItemKeyHash {
  size_t operator()(const ItemKey& key) const;
};

struct ManifestIndex {
  uint32_t version = kManifestVersion;
  std::map<std::string, FileRec, std::less<>> files;
  std::unordered_map<ItemKey, std::string, ItemKeyHash> by_item;
};

struct LoadedManifest {
  ManifestIndex index;
  std::optional<std::string> warning;  // for the folder's problem list
};

// The index of a manifest file's bytes; nothing: there is no file (an empty index, no warning).
// Bytes that do not read give an empty index and "The manifest could not be read ({});
// starting without bases."; records whose path cannot hold their kind and id are dropped with
// the "The manifest listed {} record(s) that do not fit their path, ..." warning. When two
// records name one item, the later path (byte order) keeps it.
LoadedManifest manifest_from_bytes(std::optional<std::string_view> bytes);
// The same from the file at `path`; any failure to read it counts as no file.
LoadedManifest read_manifest(const std::filesystem::path& path, const ReadWholeFile& read);

// The manifest's compact JSON, records in path order.
std::string manifest_text(const ManifestIndex& index);
// Writes the manifest's text to `path` through `write` (the atomic file write), passing its
// error on; the index is unchanged either way.
using WriteFileAtomic = std::function<std::expected<void, std::error_code>(const std::filesystem::path&, std::string_view)>;
std::expected<void, std::error_code> write_manifest(const ManifestIndex& index, const std::filesystem::path& path,
                                                    const WriteFileAtomic& write);

// Records `record` at `path`: the item's old path, if any, is dropped (the item moved), and an
// item held at `path` before loses its path (the path is taken over).
void folder_index_set(ManifestIndex& index, std::string path, FileRec record);
// Takes the record at `path` out, and its item's way back when that still names this path.
std::optional<FileRec> folder_index_remove(ManifestIndex& index, std::string_view path);
// The item's path, or nothing.
std::optional<std::string> folder_index_lookup(const ManifestIndex& index, FileKind kind, std::string_view id);
// The record at `path`, or null.
const FileRec* folder_index_record(const ManifestIndex& index, std::string_view path);

}  // namespace tw::folder
