#include "core/folder/worker/file_writer.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/folder/disk/file_ops.h"
#include "core/folder/disk/manifest_index.h"
#include "core/folder/worker/manifest_upkeep.h"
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

// The joined path when it is plain and stays inside the folder.
std::optional<fs::path> writer_target_path(const FolderWorker& worker, std::string_view path) {
  std::optional<fs::path> joined = folder_join(worker.canonical_root, path);
  if (!joined || !stays_inside_folder(worker.canonical_root, *joined)) return std::nullopt;
  return joined;
}

// write_file_atomic with the worker's tries: another program may hold the file for a moment.
// Past the configured write limit it leaves a torn temporary file instead and the worker quits.
FileResult write_atomic_with_tries(FolderWorker& worker, std::string_view path, std::string_view bytes) {
  if (worker.quit) return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  if (worker.config.write_limit && worker.files_written >= *worker.config.write_limit) {
    write_torn_folder_temp(worker.canonical_root, path, bytes);
    worker.quit = true;
    return std::unexpected(std::make_error_code(std::errc::operation_canceled));
  }
  FileResult result;
  for (int attempt = 1; attempt <= kFileTries; ++attempt) {
    result = write_folder_file(worker.canonical_root, path, bytes);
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

// The link problem goes once the path holds the worker's own file again; a "file:" problem of
// another kind under the same key is not this file's to clear.
void clear_link_problem(FolderWorker& worker, std::string_view path) {
  const std::string key = file_problem_key(path);
  const FolderProblem* open = find_problem(worker.problems, key);
  if (open != nullptr && open->message == kLinkNotFollowedMessage) clear_problem(worker.problems, key);
}

// The record of a file just written or found equal: its stamp when it has one.
FileRec written_record(const fs::path& target, std::string_view id, FileKind kind, std::string sha256,
                       std::string_view bytes, std::string base) {
  const std::optional<FileStamp> stamp = file_stamp(target);
  return FileRec{.id = std::string(id),
                 .kind = kind,
                 .sha256 = std::move(sha256),
                 .mtime = stamp ? stamp->mtime_ms : 0,
                 .len = stamp ? stamp->len : bytes.size(),
                 .base = std::move(base)};
}

// The entry file's base is about to become `bytes`: the one it replaces is what a file still open
// in an editor may hold, so reading such a file back can tell a value it puts back from an edit.
void remember_base_before(FolderWorker& worker, std::string_view path, std::string_view bytes) {
  const FileRec* held = folder_index_record(worker.manifest, path);
  if (held == nullptr || held->base.empty() || held->base == bytes) return;
  worker.bases_before.remember(std::string(path), held->base);
}

void record_file(FolderWorker& worker, std::string_view path, FileRec record) {
  const FileRec* held = folder_index_record(worker.manifest, path);
  if (held != nullptr && *held == record) return;
  folder_index_set(worker.manifest, std::string(path), std::move(record));
  worker.manifest_changed = true;
}

// Both removals: forget the path, then delete the file only when the worker recorded it and it
// still holds what the worker wrote. A link at the path is neither read nor removed.
void remove_recorded_file(FolderWorker& worker, std::string_view path, bool tidy_parent) {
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

void note_write_failed(FolderWorker& worker, std::string_view path, std::string_view id, const std::error_code& error,
                       int64_t now_ms) {
  note_problem(worker.problems, write_problem_key(path), ProblemKind::WriteFailed, path, id,
               fmt::format(fmt::runtime(kWriteFailedMessage), error.message()), kWriteFailedFix, now_ms);
}

void note_link_in_folder(FolderWorker& worker, std::string_view path, std::optional<std::string_view> id,
                         int64_t now_ms) {
  note_problem(worker.problems, file_problem_key(path), ProblemKind::FixThese, path, id, kLinkNotFollowedMessage,
               kLinkNotFollowedFix, now_ms);
}

void write_folder_file(FolderWorker& worker, std::string_view path, std::string_view bytes, FileKind kind,
                       std::string_view id, bool keep_base, int64_t now_ms) {
  std::string sha256 = core::sha256_hex(bytes);
  const std::optional<fs::path> target = writer_target_path(worker, path);
  if (!target) {
    note_problem(worker.problems, write_problem_key(path), ProblemKind::WriteFailed, path, id, kNotPlainPathMessage,
                 kNotPlainPathFix, now_ms);
    return;
  }
  if (is_link_at(*target)) {
    note_link_in_folder(worker, path, id, now_ms);
    return;
  }
  auto on_disk = read_folder_bytes(worker.canonical_root, path);
  if (!on_disk || core::sha256_hex(*on_disk) != sha256) {
    if (FileResult written = write_atomic_with_tries(worker, path, bytes); !written) {
      if (!worker.quit) note_write_failed(worker, path, id, written.error(), now_ms);
      return;
    }
    clear_problem(worker.problems, write_problem_key(path));
    ++worker.files_written;
  }
  clear_link_problem(worker, path);
  if (kind == FileKind::Entry && keep_base) remember_base_before(worker, path, bytes);
  record_file(worker, path,
              written_record(*target, id, kind, std::move(sha256), bytes, keep_base ? std::string(bytes) : std::string()));
}

void write_sealed_file(FolderWorker& worker, FileKind kind, std::string_view id, std::string_view path,
                       std::optional<std::string_view> old_path, std::string_view plain, int64_t now_ms) {
  if (!worker.config.sealer || !worker.config.sealer->seal) return;
  const FolderSealer& sealer = *worker.config.sealer;
  const std::optional<fs::path> target = writer_target_path(worker, path);
  if (!target) return;
  if (is_link_at(*target)) {
    note_link_in_folder(worker, path, id, now_ms);
    return;
  }
  const std::string plain_sha = core::sha256_hex(plain);
  const auto as_bytes = [](std::string_view text) {
    return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  };

  if (old_path && *old_path == path) {
    const auto cached = worker.seal_cache.find(std::string(id));
    if (cached != worker.seal_cache.end() && cached->second == plain_sha && file_stamp(*target)) return;
    // Sealing gives other bytes every time, so only the opened content tells an unchanged file.
    if (auto sealed = read_folder_bytes(worker.canonical_root, path); sealed && sealer.open) {
      if (auto opened = sealer.open(as_bytes(*sealed)); opened) {
        const std::string_view opened_text(reinterpret_cast<const char*>(opened->data()), opened->size());
        if (core::sha256_hex(opened_text) == plain_sha) {
          worker.seal_cache[std::string(id)] = plain_sha;
          return;
        }
      }
    }
  }

  auto sealed = sealer.seal(as_bytes(plain));
  if (!sealed) {
    note_problem(worker.problems, "seal:" + std::string(id), ProblemKind::WriteFailed, path, id,
                 fmt::format(fmt::runtime(kSealFailedMessage), sealed.error().message), kSealFailedFix, now_ms);
    return;
  }
  const std::string_view sealed_bytes(reinterpret_cast<const char*>(sealed->data()), sealed->size());
  if (FileResult written = write_atomic_with_tries(worker, path, sealed_bytes); !written) {
    if (!worker.quit) note_write_failed(worker, path, id, written.error(), now_ms);
    return;
  }
  clear_problem(worker.problems, "seal:" + std::string(id));
  clear_problem(worker.problems, write_problem_key(path));
  clear_link_problem(worker, path);
  ++worker.files_written;

  // Only now that the new file is in place does the old one go: a failed write keeps it.
  if (old_path && *old_path != path) {
    if (const std::optional<fs::path> old_target = writer_target_path(worker, *old_path);
        old_target && !is_link_at(*old_target)) {
      (void)remove_folder_file(worker.canonical_root, *old_path, worker.retry_sleep);
      remove_empty_parent(worker, *old_target);
    }
  }
  record_file(worker, path, written_record(*target, id, kind, core::sha256_hex(sealed_bytes), sealed_bytes, {}));
  worker.seal_cache[std::string(id)] = plain_sha;
}

void remove_written_file(FolderWorker& worker, std::string_view path) { remove_recorded_file(worker, path, false); }

void remove_folder_file(FolderWorker& worker, std::string_view path) { remove_recorded_file(worker, path, true); }

}  // namespace tw::folder
