// A folder worker's state over a fresh temporary folder, for tests of the file writer and what
// builds on it: retries record their waits instead of sleeping, a stand-in sealer that, like the
// real one, never gives the same bytes twice, and a kill in the middle of a write.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/disk/file_ops.h"
#include "core/folder/worker/file_writer.h"
#include "core/folder/worker/worker_state.h"
#include "core/folder/worker/write_batch.h"
#include "core/testing/temp_dir.h"

namespace tw::folder::test_support {

struct TestSealerLog {
  int seals = 0;
  int opens = 0;
  bool fail_seal = false;
  uint8_t nonce = 0;
};

// Sealed bytes: 'S', a nonce that changes on every seal, then the plain bytes xor 0x5A.
inline FolderSealer test_sealer(std::shared_ptr<TestSealerLog> log) {
  FolderSealer sealer;
  sealer.seal = [log](std::span<const uint8_t> plain) -> Result<std::vector<uint8_t>> {
    ++log->seals;
    if (log->fail_seal) return fail(EngineError::make(ErrorCode::Refused, "the locked database is closed", ""));
    std::vector<uint8_t> out{'S', log->nonce++};
    for (uint8_t b : plain) out.push_back(b ^ 0x5A);
    return out;
  };
  sealer.open = [log](std::span<const uint8_t> sealed) -> Result<std::vector<uint8_t>> {
    ++log->opens;
    if (sealed.size() < 2 || sealed[0] != 'S') return fail(EngineError::make(ErrorCode::Invalid, "not sealed", ""));
    std::vector<uint8_t> out;
    for (uint8_t b : sealed.subspan(2)) out.push_back(b ^ 0x5A);
    return out;
  };
  return sealer;
}

struct WorkerInTempFolder {
  tw::testing::TempDir temp;
  FolderWorker worker;
  std::vector<std::chrono::milliseconds> waits;

  WorkerInTempFolder() {
    std::filesystem::create_directories(temp / "folder");
    worker.root = temp / "folder";
    worker.canonical_root = std::filesystem::canonical(worker.root);
    worker.retry_sleep = [this](std::chrono::milliseconds wait) { waits.push_back(wait); };
  }
  std::filesystem::path at(std::string_view rel) const { return worker.canonical_root / std::string(rel); }
  std::filesystem::path outside(std::string_view name) const { return temp / std::string(name); }
};

// A `before_write` hook that kills the process in the middle of a write once `limit` files are
// written (those in place and those queued in the open batch both count): the batch goes in
// place first, then the write leaves the first half of its bytes in its temporary sibling, as an
// interrupted write leaves it, and the process dies of SIGKILL. Only for a child process.
inline auto kill_at_write(uint64_t limit) {
  return [limit](FolderWorker& worker, std::string_view path, std::string_view bytes) {
    uint64_t queued = 0;
    if (worker.batch != nullptr) {
      queued = worker.batch->writes.size() + (worker.batch->flushing ? worker.batch->flushing->writes.size() : 0);
    }
    if (worker.files_written + queued < limit) return;
    put_batch_in_place(worker);
    write_torn_folder_temp(worker.canonical_root, path, bytes);
    ::raise(SIGKILL);
  };
}

// The inode, which a write through a new file and a rename changes.
inline uint64_t inode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.st_ino);
}

// Sets a file's modification time to a fixed past instant, so a rewrite would surely move it.
inline void age_file(const std::filesystem::path& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
}

}  // namespace tw::folder::test_support
