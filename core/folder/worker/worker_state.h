// The folder worker's state for one open folder: the account in memory, the names and files it
// has given out, its problems, and what its rounds and passes keep between them. Made by the
// worker's set-up and owned by the folder thread alone, so nothing here takes a lock. The
// thread itself (its channel, deferred queue and stop signal) is kept beside this state, not in
// it, so that the passes can be driven directly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/disk/records.h"
#include "core/folder/disk/records_import.h"
#include "core/folder/format/folder_names.h"
#include "core/folder/model/folder_model.h"
#include "core/folder/worker/agents_file.h"
#include "core/folder/worker/apply_changes.h"
#include "core/folder/worker/folder_config.h"
#include "core/folder/worker/problems.h"
#include "core/folder/worker/stop_request.h"
#include "core/platform/clock.h"
#include "core/tarnwick-core/documents/line_merge.h"
#include "core/tarnwick-core/privacy/actor.h"

namespace tw::core {
class Engine;
}

namespace tw::folder {

struct SharedFolderStatus;
struct WriteBatch;
struct DatabaseCopyRun;
enum class BatchStep : uint8_t;
struct FolderWorker;

// Moments at which a test stops a worker as a kill would, or looks at the folder, each called
// when set. They belong to one worker, so a hook a test sets never fires in another; the program
// never sets them.
struct FolderTestHooks {
  // Just before a file's bytes go to the folder: written in place, or as the temporary file of
  // the open batch. `path` is folder-relative.
  std::function<void(FolderWorker& worker, std::string_view path, std::string_view bytes)> before_write;
  // Between the steps of putting a batch in place.
  std::function<void(BatchStep)> batch_step;
};

// The texts an entry file held before the write pass last wrote over it, by path: what an editor
// that kept the older file open still holds. Held to a byte budget, since a page can be large:
// past it, a text is dropped (any one) to make room, and one larger than the budget is not kept.
class BasesBefore {
 public:
  static constexpr size_t kBudgetBytes = 16u << 20;

  void remember(const std::string& path, const std::string& text) {
    forget(path);
    if (text.size() > kBudgetBytes) return;
    while (bytes_ + text.size() > kBudgetBytes && !texts_.empty()) forget(texts_.begin()->first);
    bytes_ += text.size();
    texts_.emplace(path, text);
  }
  void forget(const std::string& path) {
    const auto it = texts_.find(path);
    if (it == texts_.end()) return;
    bytes_ -= it->second.size();
    texts_.erase(it);
  }
  const std::string* find(const std::string& path) const {
    const auto it = texts_.find(path);
    return it == texts_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::string> texts_;
  size_t bytes_ = 0;
};

struct FolderWorker {
  // ---- Set-up ----
  FolderConfig config;
  std::filesystem::path root;            // the visible folder, as given
  std::filesystem::path canonical_root;  // its canonical form, for the stays-inside checks
  core::Engine* engine = nullptr;        // the one write path and the reads; not owned
  std::string token;                     // this worker's token in owner.lock
  core::Actor actor;                     // kind folder, program "folder", name config.actor_name
  bool owner = true;                     // owner.lock still holds this worker's token

  // ---- The account and what the folder shows of it ----
  FolderModel model;
  PendingWork pending;
  FolderNames names;
  ManifestIndex manifest;
  bool manifest_changed = false;
  ProblemList problems;
  bool read_only = false;

  // ---- Rounds ----
  std::set<std::string> changed_paths;  // folder-relative paths the watcher reported
  bool agents_dirty = true;
  bool inbox_dirty = true;
  bool copy_due = true;
  uint64_t files_read = 0;
  uint64_t files_written = 0;
  uint64_t files_read_at_last_answer = 0;
  uint64_t files_written_at_last_answer = 0;
  int64_t last_full_round_ms = 0;
  int64_t last_heartbeat_ms = 0;
  std::optional<int64_t> last_copy_ms;
  std::optional<std::string> handled_request;
  std::optional<ImportReport> last_import;
  std::optional<std::string> cloud_drive;

  // ---- Files written and removed, the manifest's upkeep, the status file ----
  // item id -> SHA-256 (lower-case hex) of the plain content last sealed for it
  std::unordered_map<std::string, std::string> seal_cache;
  // the wait between tries of a file write or removal (as RetrySleep); empty: the thread sleeps
  std::function<void(std::chrono::milliseconds)> retry_sleep;
  std::optional<int64_t> last_sync_ms;  // when the last round ended (ms since 1970)
  std::map<std::string, std::string> paused_deletes;  // entry id -> path of a delete waiting for the person
  // The open batch of the running pass (write_batch.h), owned by the pass; null outside one, and
  // then every file is put in place as it is written.
  WriteBatch* batch = nullptr;
  FolderTestHooks test_hooks;  // tests only

  // ---- Write pass ----
  IdSet held_entries;                         // entries whose file has an open read-back problem
  std::map<std::string, int64_t> missing_since;  // path -> when first found missing (ms since 1970)
  BasesBefore bases_before;                   // entry files' texts before their last write
  IdSet sealed_chats_before;                  // the previous pass's sealed chats
  IdSet left_out_before;                      // the previous pass's left-out attachments

  // ---- Link renames ----
  std::unordered_map<std::string, EntryPlace> previous_places;     // entry id -> place before a move made in the folder
  std::unordered_map<std::string, std::string> link_rename_memory;  // old link text, lower case -> entry id

  // ---- Item writers (collections, entries, settings, designs, chats) ----

  // ---- Attachments ----
  std::optional<std::pair<int64_t, uint64_t>> files_here_stamp;  // (mtime ms, length) when last read
  std::set<std::string> away;  // files-here.json's away digests at its last reading

  // ---- Applying changes ----
  // The clock the time limit of a document merge's diffs is read from; null: the computer's.
  platform::Clock* merge_clock = nullptr;
  std::shared_ptr<FolderLogInbox> log_inbox;  // fed by the change-feed listener
  uint64_t log_listener = 0;                  // its subscription id, 0 when none
  std::deque<RecentDocument> recent_documents;  // document texts taken in, oldest first

  // ---- Front-matter values read back ----

  // ---- Entry files read back ----

  // ---- Collection files read back ----

  // ---- Settings and design files read back ----

  // ---- Intake, dispatch and full scan ----
  std::set<std::string, std::less<>> refused_paths;  // files whose last reading noted a "file:" problem
  std::shared_ptr<StopRequest> stop_request = std::make_shared<StopRequest>();  // shared with the thread's handle
  uint64_t files_opened = 0;  // folder files opened to be read back

  // full scan
  int64_t last_full_scan_ms = 0;  // when the last full scan began (ms since 1970)

  // ---- Deleted files ----

  // ---- Round ----
  // The clock the worker stamps with; null: the computer's.
  platform::Clock* clock = nullptr;
  // The status the starter reads (folder_status_snapshot); null when tests drive the passes alone.
  std::shared_ptr<SharedFolderStatus> shared_status;

  // ---- Folder thread and main loop ----

  // ---- Requests between processes ----

  // ---- Inbox ----

  // ---- AI database copy ----
  // The copy being built on its own thread (copy/copy_step.h); null when none runs. Its end
  // waits for the thread, so a worker that goes never leaves the copy running.
  std::shared_ptr<DatabaseCopyRun> copy_run;

  // ---- AGENTS.md ----
  BriefBuilder brief_builder;  // builds the brief the file carries; empty: this build has none
};

}  // namespace tw::folder
