/*
 * Builds a folder worker and brings it in step with what is already on disk before its first
 * round. folder_thread_setup makes the folders, loads the manifest, subscribes to the engine and
 * then reads the account into the model. folder_start_up later works on that worker: it clears
 * leftovers, takes over names and files from an earlier run, and ends in a full round. The steps
 * share the worker's manifest, names and model, and their order matters, because file paths are
 * worked out from the names and a file without a record is taken for a person's edit.
 */
#include "core/folder/thread/folder_setup.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/platform/bytes.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/locations/cloud_places.h"
#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/entry_file.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/format/layout.h"
#include "core/folder/model/visibility.h"
#include "core/folder/outbound/item_writers.h"
#include "core/folder/outbound/write_pass.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/attachment_files.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/requests.h"
#include "core/json/tree.h"
#include "core/json/value.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/locations/cloud_places.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tools/brief/brief.h"

namespace tw::folder {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderSettingsPath = ".tarnwick/settings.json";
constexpr std::string_view kLeftoverTempSuffix = ".twk-tmp";

// The three '/'-separated parts of "Collections/<folder>/<file>", else nothing.
std::optional<std::pair<std::string_view, std::string_view>> collection_file_parts(std::string_view path) {
  // "Collections/Books/Dune.md" gives "Books" and "Dune.md"; "Collections/Books" and
  // "Collections/Books/a/b.md" give nothing. Both parts are views into `path`, so they last no
  // longer than it does.
  constexpr std::string_view kTop = "Collections/";
  if (!path.starts_with(kTop)) return std::nullopt;
  const std::string_view rest = path.substr(kTop.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view last = rest.substr(slash + 1);
  if (last.find('/') != std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(0, slash), last};
}

// The plain files below `folder` whose name ends with `suffix`, at most `depth` path parts
// below it (a file at iterator depth d has d + 1). No link is followed; what cannot be read is
// skipped.
std::vector<fs::path> plain_files_ending_with(const fs::path& folder, int depth, std::string_view suffix) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // An error from the iterator itself ends the walk, and what was found up to then is still
  // returned. An error about one item skips that item alone.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind_ec;
    // symlink_status describes the link and not its target, so a link is neither a directory nor a
    // regular file here and falls through.
    const fs::file_status status = it->symlink_status(kind_ec);
    if (kind_ec) continue;
    if (fs::is_directory(status)) {
      // With `depth` 2, a directory at iterator depth 0 is entered and its files at depth 1 are
      // found; a directory at depth 1 gives 1 + 1 >= 2 and is not entered.
      if (it.depth() + 1 >= depth) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_regular_file(status) && it->path().filename().string().ends_with(suffix)) found.push_back(it->path());
  }
  return found;
}

// Puts a file already on disk into the manifest as if the worker had just written it. The digest
// comes from the bytes the caller read. If the file can't be stamped, the time is 0 and the length
// is that of those bytes.
void record_adopted_file(FolderWorker& worker, std::string_view path, FileKind kind, std::string_view id,
                         std::string_view bytes, std::string base) {
  const auto full = folder_join(worker.canonical_root, path);
  const std::optional<FileStamp> stamp = full ? file_stamp(*full) : std::nullopt;
  folder_index_set(worker.manifest, std::string(path),
                   FileRec{.id = std::string(id),
                           .kind = kind,
                           .sha256 = core::sha256_hex(bytes),
                           .mtime = stamp ? stamp->mtime_ms : 0,
                           .len = stamp ? stamp->len : bytes.size(),
                           .base = std::move(base)});
  // The record exists only in memory so far; the flag says the manifest differs from its saved
  // form.
  worker.manifest_changed = true;
}

// Records the file at `path` when neither the path nor the item has a record and the file holds
// exactly `text`.
bool adopt_when_identical(FolderWorker& worker, const DueFile& due) {
  if (folder_index_record(worker.manifest, due.path) != nullptr) return false;
  // An item recorded at another path already has its file; a second record would tie one item to
  // two files.
  if (folder_index_lookup(worker.manifest, due.kind, due.id)) return false;
  auto bytes = read_folder_bytes(worker.canonical_root, due.path);  // a link does not read
  if (!bytes || *bytes != due.text) return false;
  // The base is the text a later merge starts from, and is left empty for files that keep none.
  record_adopted_file(worker, due.path, due.kind, due.id, *bytes, due.keep_base ? due.text : std::string());
  return true;
}

// The id a sealed copy's plain text begins with ("---\nid: <id>\n"), else empty.
std::string_view sealed_copy_id(std::string_view plain) {
  // "---\nid: abc\ntitle: x" gives "abc". Without the newline after the id the text may be cut
  // short, so it gives empty. The result is a view into `plain`.
  constexpr std::string_view kStart = "---\nid: ";
  if (!plain.starts_with(kStart)) return {};
  const std::string_view rest = plain.substr(kStart.size());
  const size_t end = rest.find('\n');
  return end == std::string_view::npos ? std::string_view() : rest.substr(0, end);
}

// Sealed copies of entries (below Collections/) and chats (below Chats/) that no record names.
size_t adopt_unrecorded_sealed_files(FolderWorker& worker) {
  // Unlike plain files, these are not compared with freshly made text: a copy is opened and
  // matched by the id inside it, so without a way to open them there is nothing to do.
  if (!worker.config.sealer || !worker.config.sealer->open) return 0;
  size_t adopted = 0;
  for (const auto& [top, depth] : {std::pair{"Collections", 2}, std::pair{"Chats", 1}}) {
    for (const fs::path& file : plain_files_ending_with(worker.canonical_root / top, depth, ".md.enc")) {
      const std::optional<std::string> rel = relative_path_in(worker.canonical_root, file);
      if (!rel || folder_index_record(worker.manifest, *rel) != nullptr) continue;
      auto bytes = read_folder_bytes(worker.canonical_root, *rel);
      if (!bytes) continue;
      auto opened = worker.config.sealer->open(platform::as_bytes(*bytes));
      if (!opened) continue;
      const std::string_view plain = platform::as_chars(*opened);
      const std::string id(sealed_copy_id(plain));
      if (id.empty()) continue;
      const bool of_entries = std::string_view(top) == "Collections";
      // A copy whose item is no longer in the account, or that lies under the wrong top folder, is
      // not adopted.
      if (of_entries ? !worker.model.entries.contains(id) : !worker.model.chats.contains(id)) continue;
      const FileKind kind = of_entries ? FileKind::Sealed : FileKind::SealedChat;
      // If two copies open to the same id, the first one found gets the record and the second is
      // passed over.
      if (folder_index_lookup(worker.manifest, kind, id)) continue;
      record_adopted_file(worker, *rel, kind, id, *bytes, {});
      // Two different digests are kept: the record has that of the sealed bytes on disk, the cache
      // that of the text inside them.
      worker.seal_cache[id] = core::sha256_hex(plain);
      ++adopted;
    }
  }
  return adopted;
}

}  // namespace

// Goes through sealed copies, collection files, entries, settings and chats. For the plain kinds
// it works out what the file should hold now and adopts it only on an exact match, so the names
// must be settled before this runs.
size_t adopt_unrecorded_files(FolderWorker& worker) {
  size_t adopted = adopt_unrecorded_sealed_files(worker);
  std::vector<std::string> ids;
  for (const auto& [id, collection] : worker.model.collections) ids.push_back(id);
  // Sorted, so the order of adoption does not hang on how the model stores its collections.
  std::ranges::sort(ids);
  for (const std::string& id : ids) {
    if (auto due = collection_files_due(worker.model, worker.names, id)) {
      for (const DueFile& file : *due) adopted += adopt_when_identical(worker, file) ? 1 : 0;
    }
  }
  const PictureNames pictures = folder_picture_names(worker);
  for (const auto& [id, entry] : worker.model.entries) {
    // Done first because it is cheap: recorded entries, and those that do not belong in the
    // folder, need no path and no rendering.
    if (folder_index_lookup(worker.manifest, FileKind::Entry, id) || !entry_in_folder(worker.model, id)) continue;
    const auto path = entry_file_path(worker.names, worker.model, id);
    // Rendering is the cost here: only a file that is there can be one the worker wrote.
    if (!path || !folder_file_stamp(worker.canonical_root, *path)) continue;
    const auto text = render_entry_file(worker.model, worker.names, id, pictures, false);
    if (!text) continue;
    // The final `true` keeps the rendered text as the base, so that a later edit by the person can
    // be merged.
    adopted += adopt_when_identical(worker, DueFile{*path, *text, FileKind::Entry, id, true}) ? 1 : 0;
  }
  for (const auto& [key, setting] : worker.model.settings) {
    if (auto due = setting_files_due(worker.model, key)) {
      for (const DueFile& file : *due) adopted += adopt_when_identical(worker, file) ? 1 : 0;
    }
  }
  for (const auto& [id, chat] : worker.model.chats) {
    if (auto due = chat_file_due(worker.model, id)) adopted += adopt_when_identical(worker, *due) ? 1 : 0;
  }
  return adopted;
}

bool read_only_from_settings_file(const fs::path& folder_root) {
  auto bytes = platform::read_whole_file(folder_root / std::string(kFolderSettingsPath));
  if (!bytes) return false;
  auto tree = json::Tree::parse(*bytes);
  if (!tree) return false;
  const json::Value value = tree->to_value(tree->root());
  if (!value.is_object()) return false;
  const json::Value* read_only = value.find("readOnly");
  // The type is checked before the value is read, so the string "true" does not switch Read-only
  // on.
  return read_only != nullptr && read_only->is_bool() && read_only->as_bool();
}

size_t sweep_temp_files(const fs::path& folder_root) {
  // The list is complete before the first removal, so the directory walk never runs over a folder
  // that is being changed by it.
  const std::vector<fs::path> leftovers = plain_files_ending_with(folder_root, kTempSweepDepth, kLeftoverTempSuffix);
  size_t removed = 0;
  for (const fs::path& path : leftovers) {
    const std::optional<std::string> rel = relative_path_in(folder_root, path);
    // The callback is handed a duration and does nothing with it, so no time is spent sleeping
    // during the start-up. A file that can't be removed is simply not counted.
    if (rel && remove_folder_file(folder_root, *rel, [](std::chrono::milliseconds) {})) ++removed;
  }
  return removed;
}

void adopt_manifest_names(const FolderModel& model, const ManifestIndex& manifest, FolderNames& names) {
  // Collection folders first, so that entry files are adopted into folders already named.
  for (const auto& [path, record] : manifest.files) {
    const auto parts = collection_file_parts(path);
    if (!parts) continue;
    if (record.kind == FileKind::Collection || record.kind == FileKind::Schema) {
      // For these two kinds the record's id is the collection's own id.
      folder_index_note_collection_folder(names, model, record.id, parts->first);
    } else if (record.kind == FileKind::Entry || record.kind == FileKind::Sealed) {
      // Here the record's id is the entry's, so the collection comes from the model. An entry
      // deleted since the last run says nothing about its folder's name.
      const auto entry = model.entries.find(record.id);
      if (entry != model.entries.end()) {
        folder_index_note_collection_folder(names, model, entry->second.collection_id, parts->first);
      }
    }
  }
  for (const auto& [path, record] : manifest.files) {
    const auto parts = collection_file_parts(path);
    // Sealed files helped to name the folder above, but their file names are not taken over as
    // entry names.
    if (!parts || record.kind != FileKind::Entry || !parts->second.ends_with(".md")) continue;
    // Drops the three characters of ".md": "Dune.md" gives "Dune".
    const std::string_view stem = parts->second.substr(0, parts->second.size() - 3);
    folder_index_note_entry_file(names, model, record.id, parts->first, stem);
  }
}

void keep_claude_file(FolderWorker& worker) {
  auto bytes = read_folder_bytes(worker.canonical_root, kClaudeFilePath);
  bool write = false;
  if (!bytes) {
    // Only a file that is truly absent may be written. One that exists but can't be read could be
    // the person's, so other errors leave it alone.
    write = bytes.error() == std::errc::no_such_file_or_directory;
  } else {
    // Only the folder's own, unedited file is brought up to date; anything else is the person's.
    const FileRec* record = folder_index_record(worker.manifest, kClaudeFilePath);
    const FileText text = decode_file_text(*bytes);
    // The recorded digest shows that the folder wrote this text and nobody has changed it; the
    // last test avoids rewriting a file that is already current.
    write = record != nullptr && record->sha256 == text.sha256 && *bytes != kClaudeFileText;
  }
  if (write) {
    write_folder_file(worker, kClaudeFilePath, kClaudeFileText, FileKind::Agents, "claude", false,
                      worker_now_ms(worker));
  }
}

// The names on disk are adopted before refresh_names claims names for the rest; the other way
// round, an item could claim a name that another item's file holds. Unrecorded files come after
// both, since their expected paths are built from the names.
void prepare_folder_start(FolderWorker& worker) {
  sweep_temp_files(worker.canonical_root);
  adopt_manifest_names(worker.model, worker.manifest, worker.names);
  refresh_names(worker.model, worker.names);
  adopt_unrecorded_files(worker);
  keep_claude_file(worker);
}

RoundSummary folder_start_up(FolderWorker& worker) {
  prepare_folder_start(worker);
  return folder_round(worker, true);
}

// Runs in stages that rely on one another. The clock is set first because later steps ask for the
// time, and `config` is moved into the worker only after its last use here. Failures before the
// subscription can return directly; the one after it has to unsubscribe first.
FolderResult<FolderWorker> folder_thread_setup(core::Engine& engine, FolderConfig config,
                                               std::shared_ptr<SharedFolderStatus> shared_status, std::string token,
                                               platform::Clock* clock) {
  FolderWorker worker;
  worker.clock = clock;
  worker.root = config.folder;
  for (std::string_view sub : {".tarnwick", "Collections", "Settings"}) {
    std::error_code ec;
    fs::create_directories(worker.root / std::string(sub), ec);
    if (ec) return folder_fail(FolderError::io_failed(ec, ec.message()));
  }
  // Resolved after the folders are made, since a path has to exist before it can be made
  // canonical.
  auto canonical = canonical_folder_root(worker.root);
  if (!canonical) return folder_fail(FolderError::io_failed(canonical.error()));
  worker.canonical_root = std::move(*canonical);
  // Import requests must carry this key; only the key's existence matters here.
  if (const auto& key_home = config.app_data_folder ? config.app_data_folder : config.data_folder) {
    (void)read_or_create_request_key(*key_home, true);
  }

  LoadedManifest loaded =
      read_manifest(worker.canonical_root / std::string(kManifestPath),
                    [](const fs::path& path) { return platform::read_whole_file(path); });
  // Moves the index alone; the warning stays in `loaded` and is noted at the end.
  worker.manifest = std::move(loaded.index);

  worker.engine = &engine;
  worker.brief_builder = tools::folder_brief_parts;
  worker.token = std::move(token);
  worker.actor = core::Actor::make(schema::ActorKind::Folder, "folder", config.actor_name);
  // Listening starts before the account is read, so no line committed in between is missed;
  // the model skips the lines the snapshot already holds.
  listen_for_log_lines(worker);
  auto snapshot = core::host_snapshot(engine, worker.actor);
  if (!snapshot) {
    // Without this the engine would keep a listener for a worker that is never handed out.
    stop_listening_for_log_lines(worker);
    return folder_fail(FolderError::engine_failed(std::move(snapshot.error())));
  }
  worker.model = build_folder_model(std::move(*snapshot));
  // A configured value wins even when it is false; the folder's settings file is asked only when
  // none was given.
  worker.read_only = config.read_only ? *config.read_only : read_only_from_settings_file(worker.canonical_root);

  // Every item is due once: files missing from the folder, or changed while no worker ran, are
  // written; files that already hold the right bytes are left as they are.
  worker.pending.full_rewrite = true;
  worker.agents_dirty = true;
  worker.inbox_dirty = true;
  worker.copy_due = true;
  worker.owner = true;
  worker.last_heartbeat_ms = worker_now_ms(worker);
  worker.last_full_round_ms = 0;
  worker.cloud_drive = core::folder_place_kind(worker.canonical_root);
  worker.shared_status = std::move(shared_status);
  worker.config = std::move(config);

  // A damaged manifest does not stop the set-up: the worker goes on with the index it got, and the
  // person finds a note among the problems.
  if (loaded.warning) {
    note_problem(worker.problems, "manifest", ProblemKind::WriteFailed, std::nullopt, std::nullopt, *loaded.warning,
                 "Nothing to do; Tarnwick rebuilt what it needs.", worker_now_ms(worker));
  }
  return worker;
}

}  // namespace tw::folder
