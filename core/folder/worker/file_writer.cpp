#include "core/folder/worker/file_writer.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/worker/manifest_upkeep.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;

std::string write_problem_key(std::string_view path) { return "write:" + std::string(path); }
std::string file_problem_key(std::string_view path) { return "file:" + std::string(path); }

bool is_link_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The joined path when it is plain and leads inside the folder (looked at in the open batch's
// held folders while there is one).
std::optional<fs::path> writer_target_path(const FolderWorker& worker, std::string_view path) {
  std::optional<fs::path> joined = folder_join(worker.canonical_root, path);
  if (!joined) return std::nullopt;
  const bool inside = worker.batch != nullptr ? folder_path_leads_inside(*worker.batch->folders, path)
                                              : folder_path_leads_inside(worker.canonical_root, path);
  if (!inside) return std::nullopt;
  return joined;
}

std::expected<std::string, std::error_code> read_back_bytes(const FolderWorker& worker, std::string_view path) {
  if (worker.batch != nullptr) return read_folder_bytes(*worker.batch->folders, path);
  return read_folder_bytes(worker.canonical_root, path);
}

// A test's look at (or kill at) the moment a file's bytes are about to reach the folder.
void before_file_write(FolderWorker& worker, std::string_view path, std::string_view bytes) {
  if (worker.test_hooks.before_write) worker.test_hooks.before_write(worker, path, bytes);
}

// `write` with the worker's tries: another program may hold the file for a moment.
template <class Write>
auto with_tries(FolderWorker& worker, Write write) {
  decltype(write()) result;
  for (int attempt = 1; attempt <= kFileTries; ++attempt) {
    result = write();
    if (result || attempt == kFileTries) break;
    const std::chrono::milliseconds wait(15 * attempt);
    if (worker.retry_sleep) {
      worker.retry_sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
  return result;
}

FileResult write_atomic_with_tries(FolderWorker& worker, std::string_view path, std::string_view bytes) {
  before_file_write(worker, path, bytes);
  return with_tries(worker, [&] { return write_folder_file(worker.canonical_root, path, bytes); });
}

// Writes the temporary sibling of a write for the open batch and queues it; the batch is put in
// place once it is full. The write's problems are noted here when the temporary file cannot be
// written, else when the batch is put in place.
void queue_write(FolderWorker& worker, QueuedWrite write, std::string_view bytes, int64_t now_ms) {
  before_file_write(worker, write.path, bytes);
  WriteBatch& batch = *worker.batch;
  auto written = with_tries(worker, [&] { return write_folder_temp(*batch.folders, write.path, bytes); });
  if (!written) {
    note_write_failed(worker.problems, write.path, write.record.id, written.error(), now_ms);
    return;
  }
  write.record.mtime = written->mtime_ms;
  write.record.len = written->len;
  batch.bytes += bytes.size();
  batch.paths.insert(write.path);
  batch.writes.push_back(std::move(write));
  if (batch.writes.size() >= kBatchFiles || batch.bytes >= kBatchBytes) hand_batch_to_flush(worker);
}

// The link problem goes once the path holds the worker's own file again; a "file:" problem of
// another kind under the same key is not this file's to clear.
void clear_link_problem(ProblemList& problems, std::string_view path) {
  const std::string key = file_problem_key(path);
  const FolderProblem* open = find_problem(problems, key);
  if (open != nullptr && open->message == kLinkNotFollowedMessage) clear_problem(problems, key);
}

// The record of a file with the given stamp (none: time 0 and the written length).
FileRec written_record(const std::optional<FileStamp>& stamp, std::string_view id, FileKind kind, std::string sha256,
                       std::string_view bytes, std::string base) {
  return FileRec{.id = std::string(id),
                 .kind = kind,
                 .sha256 = std::move(sha256),
                 .mtime = stamp ? stamp->mtime_ms : 0,
                 .len = stamp ? stamp->len : bytes.size(),
                 .base = std::move(base)};
}

void record_file(FolderWorker& worker, std::string_view path, FileRec record) {
  const FileRec* held = folder_index_record(worker.manifest, path);
  if (held != nullptr && *held == record) return;
  folder_index_set(worker.manifest, std::string(path), std::move(record));
  worker.manifest_changed = true;
}

// The entry file's base is about to become `bytes`: the one it replaces is what a file still open
// in an editor may hold, so reading such a file back can tell a value it puts back from an edit.
void remember_base_before(FolderWorker& worker, std::string_view path, std::string_view bytes) {
  const FileRec* held = folder_index_record(worker.manifest, path);
  if (held == nullptr || held->base.empty() || held->base == bytes) return;
  worker.bases_before.remember(std::string(path), held->base);
}

// A sealed item's file at its old path, once the new one is in place.
void remove_moved_sealed_file(FolderWorker& worker, std::string_view old_path) {
  if (const std::optional<fs::path> old_target = writer_target_path(worker, old_path);
      old_target && !is_link_at(*old_target)) {
    (void)remove_folder_file(worker.canonical_root, old_path, worker.retry_sleep);
    remove_empty_parent(worker, *old_target);
  }
}

// Both removals: forget the path, then delete the file only when the worker recorded it and it
// still holds what the worker wrote. A link at the path is neither read nor removed.
void remove_recorded_file(FolderWorker& worker, std::string_view path, bool tidy_parent) {
  if (batch_holds(worker, path)) put_batch_in_place(worker);
  const std::optional<FileRec> record = folder_index_remove(worker.manifest, path);
  if (record) worker.manifest_changed = true;
  const std::optional<fs::path> target = writer_target_path(worker, path);
  if (!target || !record) return;
  auto bytes = read_folder_bytes(worker.canonical_root, path);  // a link does not read
  if (!bytes || core::sha256_hex(*bytes) != record->sha256) return;
  (void)remove_folder_file(worker.canonical_root, path, worker.retry_sleep);
  if (tidy_parent) remove_empty_parent(worker, *target);
}

}  // namespace

void note_write_failed(ProblemList& problems, std::string_view path, std::string_view id, const std::error_code& error,
                       int64_t now_ms) {
  note_problem(problems, write_problem_key(path), ProblemKind::WriteFailed, path, id,
               fmt::format(fmt::runtime(kWriteFailedMessage), error.message()), kWriteFailedFix, now_ms);
}

void note_link_in_folder(ProblemList& problems, std::string_view path, std::optional<std::string_view> id,
                         int64_t now_ms) {
  note_problem(problems, file_problem_key(path), ProblemKind::FixThese, path, id, kLinkNotFollowedMessage,
               kLinkNotFollowedFix, now_ms);
}

void write_folder_file(FolderWorker& worker, std::string_view path, std::string_view bytes, FileKind kind,
                       std::string_view id, bool keep_base, int64_t now_ms) {
  if (batch_holds(worker, path)) put_batch_in_place(worker);
  std::string sha256 = core::sha256_hex(bytes);
  const std::optional<fs::path> target = writer_target_path(worker, path);
  if (!target) {
    note_problem(worker.problems, write_problem_key(path), ProblemKind::WriteFailed, path, id, kNotPlainPathMessage,
                 kNotPlainPathFix, now_ms);
    return;
  }
  // A link at the path does not read (ELOOP) and is left alone.
  auto on_disk = read_back_bytes(worker, path);
  if (!on_disk && on_disk.error() == std::errc::too_many_symbolic_link_levels && is_link_at(*target)) {
    note_link_in_folder(worker.problems, path, id, now_ms);
    return;
  }
  if (!on_disk || core::sha256_hex(*on_disk) != sha256) {
    if (worker.batch != nullptr) {
      QueuedWrite write;
      write.path = std::string(path);
      write.record = written_record(std::nullopt, id, kind, std::move(sha256), bytes,
                                    keep_base ? std::string(bytes) : std::string());
      queue_write(worker, std::move(write), bytes, now_ms);
      return;
    }
    if (FileResult written = write_atomic_with_tries(worker, path, bytes); !written) {
      note_write_failed(worker.problems, path, id, written.error(), now_ms);
      return;
    }
    clear_problem(worker.problems, write_problem_key(path));
    ++worker.files_written;
  }
  clear_link_problem(worker.problems, path);
  if (kind == FileKind::Entry && keep_base) remember_base_before(worker, path, bytes);
  record_file(worker, path,
              written_record(folder_file_stamp(worker.canonical_root, path), id, kind, std::move(sha256), bytes,
                             keep_base ? std::string(bytes) : std::string()));
}

void write_sealed_file(FolderWorker& worker, FileKind kind, std::string_view id, std::string_view path,
                       std::optional<std::string_view> old_path, std::string_view plain, int64_t now_ms) {
  if (!worker.config.sealer || !worker.config.sealer->seal) return;
  if (batch_holds(worker, path) || (old_path && batch_holds(worker, *old_path))) put_batch_in_place(worker);
  const FolderSealer& sealer = *worker.config.sealer;
  const std::optional<fs::path> target = writer_target_path(worker, path);
  if (!target) return;
  if (is_link_at(*target)) {
    note_link_in_folder(worker.problems, path, id, now_ms);
    return;
  }
  const std::string plain_sha = core::sha256_hex(plain);

  if (old_path && *old_path == path) {
    const auto cached = worker.seal_cache.find(std::string(id));
    if (cached != worker.seal_cache.end() && cached->second == plain_sha &&
        folder_file_stamp(worker.canonical_root, path)) {
      return;
    }
    // Sealing gives other bytes every time, so only the opened content tells an unchanged file.
    if (auto sealed = read_folder_bytes(worker.canonical_root, path); sealed && sealer.open) {
      if (auto opened = sealer.open(platform::as_bytes(*sealed)); opened) {
        const std::string_view opened_text = platform::as_chars(*opened);
        if (core::sha256_hex(opened_text) == plain_sha) {
          worker.seal_cache[std::string(id)] = plain_sha;
          return;
        }
      }
    }
  }

  auto sealed = sealer.seal(platform::as_bytes(plain));
  if (!sealed) {
    note_problem(worker.problems, "seal:" + std::string(id), ProblemKind::WriteFailed, path, id,
                 fmt::format(fmt::runtime(kSealFailedMessage), sealed.error().message), kSealFailedFix, now_ms);
    return;
  }
  const std::string_view sealed_bytes = platform::as_chars(*sealed);
  if (worker.batch != nullptr) {
    QueuedWrite write;
    write.path = std::string(path);
    write.record = written_record(std::nullopt, id, kind, core::sha256_hex(sealed_bytes), sealed_bytes, {});
    write.sealed = true;
    write.plain_sha256 = plain_sha;
    if (old_path) write.old_path = std::string(*old_path);
    queue_write(worker, std::move(write), sealed_bytes, now_ms);
    return;
  }
  if (FileResult written = write_atomic_with_tries(worker, path, sealed_bytes); !written) {
    note_write_failed(worker.problems, path, id, written.error(), now_ms);
    return;
  }
  clear_problem(worker.problems, "seal:" + std::string(id));
  clear_problem(worker.problems, write_problem_key(path));
  clear_link_problem(worker.problems, path);
  ++worker.files_written;

  // Only now that the new file is in place does the old one go: a failed write keeps it.
  if (old_path && *old_path != path) remove_moved_sealed_file(worker, *old_path);
  record_file(worker, path,
              written_record(folder_file_stamp(worker.canonical_root, path), id, kind, core::sha256_hex(sealed_bytes),
                             sealed_bytes, {}));
  worker.seal_cache[std::string(id)] = plain_sha;
}

WriteBatchScope::WriteBatchScope(FolderWorker& worker, int64_t now_ms) : worker_(worker) {
  if (worker_.batch != nullptr) return;
  batch_.now_ms = now_ms;
  batch_.folders.emplace(worker_.canonical_root);
  worker_.batch = &batch_;
  opened_ = true;
}

WriteBatchScope::~WriteBatchScope() {
  if (!opened_) return;
  put_batch_in_place(worker_);
  worker_.batch = nullptr;
}

bool batch_holds(const FolderWorker& worker, std::string_view path) {
  return worker.batch != nullptr && worker.batch->paths.contains(std::string(path));
}

namespace {

void batch_step(const FolderWorker& worker, BatchStep reached) {
  if (worker.test_hooks.batch_step) worker.test_hooks.batch_step(reached);
}

std::vector<QueuedWrite> take_queued_writes(WriteBatch& batch) {
  std::vector<QueuedWrite> writes = std::exchange(batch.writes, {});
  batch.bytes = 0;
  return writes;
}

std::vector<std::string> paths_of(const std::vector<QueuedWrite>& writes) {
  std::vector<std::string> paths;
  paths.reserve(writes.size());
  for (const QueuedWrite& write : writes) paths.push_back(write.path);
  return paths;
}

// The rest of putting writes in place once their temporary files were flushed (or failed to
// be): the renames, the folders' flush, the records.
void place_flushed_writes(FolderWorker& worker, std::vector<QueuedWrite> writes, const FileResult& flushed) {
  WriteBatch& batch = *worker.batch;
  for (const QueuedWrite& write : writes) batch.paths.erase(write.path);
  const int64_t now_ms = batch.now_ms;
  HeldFolders& folders = *batch.folders;
  // The bytes must be durable before any name points at them: a rename of a file whose bytes
  // are still in memory could show an empty file after a power cut.
  if (!flushed) {
    for (const QueuedWrite& write : writes) {
      discard_folder_temp(folders, write.path);
      note_write_failed(worker.problems, write.path, write.record.id, flushed.error(), now_ms);
    }
    return;
  }
  batch_step(worker, BatchStep::bytes_durable);
  // A folder moved away or swapped for a link since it was held gets none of its names.
  folders.confirm_places();

  std::vector<bool> placed(writes.size(), false);
  for (size_t i = 0; i < writes.size(); ++i) {
    if (i == writes.size() / 2) batch_step(worker, BatchStep::half_renamed);
    const QueuedWrite& write = writes[i];
    if (FileResult renamed = place_folder_temp(folders, write.path, worker.retry_sleep); !renamed) {
      discard_folder_temp(folders, write.path);
      note_write_failed(worker.problems, write.path, write.record.id, renamed.error(), now_ms);
      continue;
    }
    placed[i] = true;
  }
  batch_step(worker, BatchStep::renamed);
  flush_folders(folders, folders_to_flush(writes));
  batch_step(worker, BatchStep::folders_durable);

  for (size_t i = 0; i < writes.size(); ++i) {
    if (!placed[i]) continue;
    QueuedWrite& write = writes[i];
    clear_problem(worker.problems, write_problem_key(write.path));
    if (write.sealed) clear_problem(worker.problems, "seal:" + write.record.id);
    clear_link_problem(worker.problems, write.path);
    ++worker.files_written;
    if (write.old_path && *write.old_path != write.path) remove_moved_sealed_file(worker, *write.old_path);
    if (write.sealed) worker.seal_cache[write.record.id] = write.plain_sha256;
    if (write.record.kind == FileKind::Entry && !write.record.base.empty()) {
      remember_base_before(worker, write.path, write.record.base);
    }
    record_file(worker, write.path, std::move(write.record));
  }
}

// Waits for the batch being flushed, if any, and puts it in place.
void finish_flushing_batch(FolderWorker& worker) {
  WriteBatch& batch = *worker.batch;
  if (!batch.flushing) return;
  FlushingBatch flushing = std::move(*batch.flushing);
  batch.flushing.reset();
  const FileResult flushed = flushing.flushed.get();
  place_flushed_writes(worker, std::move(flushing.writes), flushed);
}

// The writes queued in the open batch, taken out once the batch still being flushed is in place;
// none when there is no batch or nothing waits. The same first steps for a flush on other
// threads and one here.
std::optional<std::vector<QueuedWrite>> writes_to_flush(FolderWorker& worker) {
  if (worker.batch == nullptr) return std::nullopt;
  finish_flushing_batch(worker);
  if (worker.batch->writes.empty()) return std::nullopt;
  std::vector<QueuedWrite> writes = take_queued_writes(*worker.batch);
  batch_step(worker, BatchStep::temps_written);
  return writes;
}

}  // namespace

void hand_batch_to_flush(FolderWorker& worker) {
  auto writes = writes_to_flush(worker);
  if (!writes) return;
  WriteBatch& batch = *worker.batch;
  std::future<FileResult> flushed = start_flushing_temps(*batch.folders, paths_of(*writes));
  batch.flushing.emplace(FlushingBatch{.writes = std::move(*writes), .flushed = std::move(flushed)});
}

void put_batch_in_place(FolderWorker& worker) {
  auto writes = writes_to_flush(worker);
  if (!writes) return;
  const FileResult flushed = flush_temps(*worker.batch->folders, paths_of(*writes));
  place_flushed_writes(worker, std::move(*writes), flushed);
}

void remove_written_file(FolderWorker& worker, std::string_view path) { remove_recorded_file(worker, path, false); }

void remove_folder_file(FolderWorker& worker, std::string_view path) { remove_recorded_file(worker, path, true); }

}  // namespace tw::folder
