/*
 * Answers questions about a folder on disk by turning each relative path into a checked full path
 * through `inside`, then asking the file system or SQLite about it. A refused path and a failed
 * call give the same empty answer, so callers can't tell them apart. The free functions reach the
 * disk only through a `FolderSource`: they join listed names into new relative paths and send
 * those back through the same check. No file contents or listings are kept between calls, so each
 * answer shows the disk at that moment.
 */
#include "core/folder/restore/folder_view.h"

#include <algorithm>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "core/folder/disk/file_ops.h"
#include "core/json/codec.h"
#include "core/tarnwick-core/commands/unknown_word.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> canonical_root_of(const fs::path& root) {
  auto canonical = canonical_folder_root(root);
  if (!canonical) return std::nullopt;
  return std::move(*canonical);
}

// Whether the manifest claims a folder version above what this program reads; a manifest that
// does not parse, or whose version is missing, negative, fractional or not a number, does not.
std::optional<uint64_t> newer_manifest_version(std::string_view bytes) {
  auto parsed = json::from_text<json::Value>(bytes);
  if (!parsed) return std::nullopt;
  const json::Value* version = parsed->find("version");
  if (version == nullptr || version->kind() != json::Value::Kind::UInt) return std::nullopt;
  // The limit itself is still readable, so the comparison is strict: with a limit of 1, version 1
  // gives nothing and version 2 is returned.
  if (version->as_uint() <= kRestoreReadsUpTo) return std::nullopt;
  return version->as_uint();
}

}  // namespace

// `root_` is declared before `canonical_root_` and so is set first. The second initializer must
// read the member, because the parameter has already been moved from.
FolderSource::FolderSource(fs::path root) : root_(std::move(root)), canonical_root_(canonical_root_of(root_)) {}

std::string FolderSource::root_text() const { return core::display_path(root_); }

bool FolderSource::root_is_folder() const {
  std::error_code ec;
  // The overload with an error code returns false instead of throwing. It follows links, so the
  // root itself may be a link to a folder.
  return fs::is_directory(root_, ec);
}

std::optional<fs::path> FolderSource::inside(std::string_view rel) const {
  // A root that could not be resolved at construction is tried again here, so a view made before
  // its folder exists starts working once the folder is there.
  std::optional<fs::path> root = canonical_root_ ? canonical_root_ : canonical_root_of(root_);
  if (!root) return std::nullopt;
  // The empty path is answered before the path check, which lets `list_folder("")` list the root.
  if (rel.empty()) return root;
  auto path = checked_folder_path(*root, rel);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::optional<std::string> FolderSource::read_file(std::string_view rel) const {
  const std::optional<fs::path> path = inside(rel);
  if (!path) return std::nullopt;
  // Not following a link at the name itself: a link there may point anywhere.
  auto bytes = read_plain_file_bytes(*path, false);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

FolderFileInfo FolderSource::file_info(std::string_view rel) const {
  const std::optional<fs::path> path = inside(rel);
  if (!path) return {};
  struct stat info {};
  // `lstat` describes the name itself, so a link fails the regular-file test even when its target
  // is a regular file. Folders and pipes fail it too.
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {true, static_cast<uint64_t>(info.st_size)};
}

std::optional<FileStamp> FolderSource::file_stamp(std::string_view rel) const {
  const std::optional<fs::path> path = inside(rel);
  if (!path) return std::nullopt;
  // The leading `::` picks the free function of the namespace; the plain name would find this
  // member, which takes a relative path.
  return ::tw::folder::file_stamp(*path);
}

std::vector<FolderListEntry> FolderSource::list_folder(std::string_view rel) const {
  std::vector<FolderListEntry> out;
  const std::optional<fs::path> path = inside(rel);
  if (!path) return out;
  std::error_code ec;
  fs::directory_iterator it(*path, ec);
  // An error on opening leaves the list empty. An error while advancing ends the loop but keeps
  // the entries gathered so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code type_ec;
    // `symlink_status` does not follow links, which is what lets them be recognized and skipped.
    // Whatever is neither link nor folder, a pipe included, is listed with `is_folder` false, so a
    // listed name need not be readable.
    const fs::file_status status = entry.symlink_status(type_ec);
    if (type_ec || fs::is_symlink(status)) continue;
    out.push_back({core::utf8_lossy(entry.path().filename().native()), fs::is_directory(status)});
  }
  // The order in which a directory is iterated is unspecified; sorting makes every result built on
  // a listing repeatable.
  std::sort(out.begin(), out.end(),
            [](const FolderListEntry& a, const FolderListEntry& b) { return a.name < b.name; });
  return out;
}

DatabaseVersion FolderSource::user_version(std::string_view rel) const {
  const std::optional<fs::path> path = inside(rel);
  // Checking for a regular file first keeps SQLite from opening a pipe, which could block, or a
  // link that leads elsewhere.
  if (!path || !file_info(rel).is_file) return {};
  // Read-only and through a URI, so that a missing file is never made and the folder's own
  // files are left as they are.
  auto conn = core::Connection::open(core::read_only_uri(*path),
                                     SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  if (!conn) return {};
  auto st = core::prepare_sql(*conn, "PRAGMA user_version");
  // SQLite reads a file lazily, so one that is not a database can pass the open and fail only here
  // or when the row is read.
  if (!st) return {};
  auto version = core::query_row(*st, core::Params{}, [](const core::Row& row) { return row.get<int64_t>(0); });
  if (!version) return {};
  // SQLite keeps the user version as a signed 32-bit number. A stored -1 becomes 4294967295 here
  // and so counts as newer than the limit.
  return {true, static_cast<uint32_t>(*version)};
}

RestoreResult<FolderInfo> inspect_folder(const FolderSource& source) {
  if (!source.root_is_folder()) return std::unexpected(RestoreError::not_a_folder(source.root_text()));
  FolderInfo info;
  const FolderFileInfo database = source.file_info(".tarnwick/main.sqlite");
  // SQLite accepts a zero-byte file as an empty database, so the size is checked to keep such a
  // file from making the folder look restorable.
  info.has_database = database.is_file && database.size > 0;
  const std::optional<std::string> manifest = source.read_file(".tarnwick/manifest.json");
  info.has_ai_copy = source.file_info("tarnwick.sqlite").is_file;
  for (const CollectionFolderText& folder : list_collection_folders(source)) {
    if (folder.text) ++info.collection_files;
  }
  // A manifest counts as soon as it can be read, even if it does not parse.
  if (!info.has_database && info.collection_files == 0 && !manifest && !info.has_ai_copy) {
    return std::unexpected(RestoreError::not_a_folder(source.root_text()));
  }
  // The manifest's version first: it names the folder, which is what the person picked.
  if (manifest) {
    if (auto newer = newer_manifest_version(*manifest)) return std::unexpected(RestoreError::newer("folder", *newer));
  }
  if (info.has_database) {
    const DatabaseVersion version = source.user_version(".tarnwick/main.sqlite");
    // A database whose version can't be read is no error here: `has_database` stays true and the
    // inspection goes on.
    if (version.ok && version.version > kRestoreReadsUpTo) {
      return std::unexpected(RestoreError::newer("database", version.version));
    }
  }
  // The index is taken only after both version checks, so entries of a manifest in a newer format
  // are never interpreted.
  if (manifest) info.manifest_index = manifest_from_bytes(std::string_view(*manifest)).index;
  return info;
}

// `out` is appended to, not cleared. `rel` must not be empty, since the paths would then begin
// with "/".
void list_files_below(const FolderSource& source, std::string_view rel, int depth, std::vector<std::string>& out) {
  // Order follows the names within one folder, not whole paths: folder `a` comes before file
  // `a.json`, so `a/x` is listed before `a.json` although "a.json" sorts before "a/x" as text.
  for (const FolderListEntry& entry : source.list_folder(rel)) {
    std::string path = fmt::format("{}/{}", rel, entry.name);
    if (entry.is_folder) {
      if (depth < 3) list_files_below(source, path, depth + 1, out);
    } else {
      out.push_back(std::move(path));
    }
  }
}

std::vector<CollectionFolderText> list_collection_folders(const FolderSource& source) {
  std::vector<CollectionFolderText> out;
  for (const FolderListEntry& entry : source.list_folder("Collections")) {
    if (!entry.is_folder || entry.name.starts_with('.')) continue;
    CollectionFolderText folder{entry.name, std::nullopt};
    if (auto bytes = source.read_file(fmt::format("Collections/{}/_collection.json", entry.name))) {
      folder.text = decode_file_text(*bytes).text;
    }
    out.push_back(std::move(folder));
  }
  // Replacing invalid UTF-8 can turn two different names into the same text. For equal names the
  // one without text goes first.
  std::sort(out.begin(), out.end(), [](const CollectionFolderText& a, const CollectionFolderText& b) {
    if (a.name != b.name) return a.name < b.name;
    return !a.text && b.text;
  });
  return out;
}

std::vector<std::string> list_entry_files(const FolderSource& source, std::string_view folder) {
  std::vector<std::string> out;
  for (const FolderListEntry& entry : source.list_folder(fmt::format("Collections/{}", folder))) {
    // The suffix test is case-sensitive and looks at the very end, so `Note.MD` and the sealed
    // `Secret.md.enc` are both left out.
    if (entry.is_folder || entry.name.starts_with('_') || entry.name.starts_with('.') || !entry.name.ends_with(".md")) {
      continue;
    }
    out.push_back(fmt::format("Collections/{}/{}", folder, entry.name));
  }
  std::sort(out.begin(), out.end());
  return out;
}

uint64_t count_sealed_entry_files(const FolderSource& source, std::string_view folder) {
  uint64_t count = 0;
  for (const FolderListEntry& entry : source.list_folder(fmt::format("Collections/{}", folder))) {
    if (entry.name.ends_with(".md.enc")) ++count;
  }
  return count;
}

}  // namespace tw::folder
