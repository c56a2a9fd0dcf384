// The state an Engine shares with its poll thread (which holds only a weak reference to it).
// Inside the storage library only: callers outside it reach the engine through Engine.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/locked/e2e_state.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/session_lock.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/vector/vector_state.h"

namespace tw::core {

class HeldCollections;
struct ReadCache;
class KeyStore;

// Guarded by `mu`: the writer connection with the change feed's cursor.
struct WriterState {
  std::mutex mu;
  // The thread that holds `mu` through a WriterLock (engine.h), none otherwise. Only that thread
  // ever finds its own id here, so it can tell, without asking for `mu`, that it holds it.
  std::atomic<std::thread::id> holder{};
  int64_t log_seq = 0;       // highest log `seq` this engine has taken in
  int64_t data_version = 0;  // last "PRAGMA data_version" seen on the writer
  // Left by a write that ended with nothing to take back or take in: main.sqlite's data version
  // and the connection's count of changed rows at that moment. While both still hold, no other
  // connection has committed and nothing has written on this one since.
  std::optional<int64_t> settled_version;
  int64_t settled_changes = 0;
  // The collections and live properties that write read, when they are still as stored; the
  // next write starts from them only while the marks above still hold.
  std::shared_ptr<HeldCollections> held;
  Connection conn;
};

// Guarded by `mu`: the reader connection. It is opened (with vectors.sqlite and, when the
// locked key is ready, locked.sqlite attached, as on the writer) when a read first finds the
// writer busy, or by Engine::open_reader; until then `conn` is closed and reads that find the
// writer free run there. Once open it stays open and takes every read.
struct ReaderState {
  std::mutex mu;
  Connection conn;
  // Set, under `mu`, once `conn` is open; read without the lock to skip asking for the writer.
  std::atomic<bool> opened{false};
};

// Moments at which a test stops a process or looks at the files, each called when set. They belong
// to one engine, so a hook a test sets never fires in another; the program never sets them.
struct EngineTestHooks {
  std::function<void()> after_write_commit;        // just after a write group's COMMIT, before the moves between the files
  std::function<void()> before_pull_commit;        // a pull's last step, before its frame commits
  std::function<void()> after_entry_chunk_copied;  // between copying a chunk of moved entries and removing it
};

struct EngineShared {
  // Declared first so that it goes last: the lock file is deleted after both connections close.
  SessionLock session_lock;
  std::filesystem::path folder;
  std::filesystem::path app_data;
  std::string device_id;
  LockedKeyState locked;
  std::shared_ptr<ReadCache> read_cache;
  WriterState writer;
  ReaderState reader;
  std::mutex query_list;
  uint64_t engine_random = 1;
  // Also holds the store of the engine's secret keys: a memory store from the opening on, until
  // a caller hands the engine a store of its own.
  E2eState e2e;
  // The model slots and query cache of meaning search; empty until a model host fills them.
  VectorState vectors;
  bool checked_at_open = false;
  // Set when the data folder opened read-only: why (its files could not be written). Every write
  // is then refused with read_only_write_error; reads work as usual.
  std::optional<std::string> read_only;

  // Listeners in the order of subscription, each shared so a delivery can keep it alive.
  std::mutex listeners_mu;
  std::vector<std::pair<uint64_t, std::shared_ptr<const ChangeListener>>> listeners;
  std::atomic<uint64_t> next_listener_id{1};

  EngineTestHooks test_hooks;
};

// Tells the poll thread to end; held strongly by the engine handle and the thread, so the
// thread can sleep on it without keeping the engine's state alive.
struct PollStop {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;

  void request() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    cv.notify_all();
  }
};

}  // namespace tw::core
