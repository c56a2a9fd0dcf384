/*
 * Turns manifest JSON into two maps, paths to records and items to paths, and keeps them in step
 * as records are set and removed. A load parses the bytes, drops records that do not fit their
 * path and fills both maps from the rest. Only the version and `files` are written out, since
 * `by_item` can be rebuilt from the records. A way back is dropped only while it names the path in
 * hand, because a loaded manifest may hold two records of one item.
 */
#include "core/folder/disk/manifest_index.h"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tw::folder {

// The kind is mixed in, so one id under two kinds gives two different hashes.
size_t ItemKeyHash::operator()(const ItemKey& key) const {
  const size_t h = std::hash<std::string_view>()(key.id);
  return h ^ (static_cast<size_t>(key.kind) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

LoadedManifest manifest_from_bytes(std::optional<std::string_view> bytes) {
  LoadedManifest out;
  if (!bytes) return out;
  auto manifest = manifest_from_json(*bytes);
  if (!manifest) {
    // The index keeps its default version here, as nothing was taken from the bytes.
    out.warning = fmt::format("The manifest could not be read ({}); starting without bases.", manifest.error().text());
    return out;
  }
  out.index.version = manifest->version;
  std::vector<std::string> dropped;
  // Walking in path order and extracting as we go keeps the kept records' nodes: nothing is
  // copied, and a later path naming the same item takes the item over, as the rule says.
  for (auto it = manifest->files.begin(); it != manifest->files.end();) {
    // The iterator steps on before its node leaves the map, since extracting invalidates iterators
    // to that node.
    auto node = manifest->files.extract(it++);
    if (!path_fits_record(node.key(), node.mapped().kind, node.mapped().id)) {
      dropped.push_back(std::move(node.key()));
      continue;
    }
    // The path is copied here, before the next line moves the node away; the end hint there fits
    // because paths arrive in ascending order.
    out.index.by_item.insert_or_assign(ItemKey{node.mapped().kind, node.mapped().id}, node.key());
    out.index.files.insert(out.index.files.end(), std::move(node));
  }
  if (!dropped.empty()) out.warning = dropped_records_message(dropped);
  return out;
}

LoadedManifest read_manifest(const std::filesystem::path& path, const ReadWholeFile& read) {
  auto bytes = read(path);
  if (!bytes) return manifest_from_bytes(std::nullopt);
  return manifest_from_bytes(std::string_view(*bytes));
}

std::string manifest_text(const ManifestIndex& index) {
  std::string out;
  write_manifest_json(out, index.version, index.files);
  return out;
}

std::expected<void, std::error_code> write_manifest(const ManifestIndex& index, const std::filesystem::path& path,
                                                    const WriteFileAtomic& write) {
  // The text is a temporary that lives until `write` returns, so `write` must not keep the view.
  return write(path, manifest_text(index));
}

void folder_index_set(ManifestIndex& index, std::string path, FileRec record) {
  ItemKey item{record.kind, record.id};
  // An item already at `path` has nothing to erase; its record is replaced in place below.
  if (auto old = index.by_item.find(item); old != index.by_item.end() && old->second != path) {
    index.files.erase(old->second);
  }
  if (auto held = index.files.find(path); held != index.files.end()) {
    const FileRec& other = held->second;
    if (other.kind != record.kind || other.id != record.id) {
      // Only a way back that still names this path goes: the other item may be recorded at a
      // second path too (two records of one item in a loaded manifest), which stays its own.
      auto back = index.by_item.find(ItemKey{other.kind, other.id});
      if (back != index.by_item.end() && back->second == path) index.by_item.erase(back);
    }
  }
  // Both maps need the path, so it is copied here and moved only on the next line.
  index.by_item.insert_or_assign(std::move(item), path);
  index.files.insert_or_assign(std::move(path), std::move(record));
}

std::optional<FileRec> folder_index_remove(ManifestIndex& index, std::string_view path) {
  auto at = index.files.find(path);
  if (at == index.files.end()) return std::nullopt;
  FileRec removed = std::move(at->second);
  index.files.erase(at);
  auto back = index.by_item.find(ItemKey{removed.kind, removed.id});
  if (back != index.by_item.end() && back->second == path) index.by_item.erase(back);
  return removed;
}

std::optional<std::string> folder_index_lookup(const ManifestIndex& index, FileKind kind, std::string_view id) {
  auto at = index.by_item.find(ItemKey{kind, std::string(id)});
  if (at == index.by_item.end()) return std::nullopt;
  return at->second;
}

// The pointer leads into the map and holds until that record is erased; setting the same path
// again changes what it points to.
const FileRec* folder_index_record(const ManifestIndex& index, std::string_view path) {
  auto at = index.files.find(path);
  return at == index.files.end() ? nullptr : &at->second;
}

}  // namespace tw::folder
