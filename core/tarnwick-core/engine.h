// Engine: the one handle on a person's data. Opening it turns a database folder into a working
// store: main.sqlite open on a writer connection at the current schema, vectors.sqlite attached,
// the device id known, a second connection for reads, and the poll thread "tarnwick-poll"
// watching for commits of other processes. Every read and write of the data goes through it.
//
// Writes run in an immediate transaction on the writer connection. Reads never wait for a write
// in progress (WAL): they run on the reader connection, which is opened when a read first needs
// it; until then a read that finds the writer free runs on the writer connection, so a process
// that only ever reads or writes one thing at a time opens one connection. Each connection sits
// behind its own mutex, so an Engine may be shared between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/locked/locked_key.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {
namespace sync {
struct SyncStatus;
struct PullSummary;
struct PullApplyArgs;
struct DeviceEntry;
struct PurgeRequest;
struct SnapshotUpload;
struct LocalDataCounts;
}

struct EngineOptions {
  std::filesystem::path folder;  // holds main.sqlite, vectors.sqlite, locked.sqlite, sessions/
  // When given, used as the device id; `meta` is then neither read nor written for it.
  std::optional<std::string> device_id;
};

struct Actor;
struct ApplyOutcome;
struct E2eStatus;
struct UnlockInput;
struct EngineShared;
class KeyStore;
struct OpenWrite;
struct PollThread;
class WriteServices;
namespace sync {
class DeviceSigner;
struct PairHello;
}  // namespace sync
// Where an item lives (sync/item_place.h).
namespace sync {
enum class SyncItemKind : uint8_t;
enum class SyncPlace : uint8_t;
struct ItemPlace;
}  // namespace sync

struct WriterState;
struct ReaderState;

// The writer connection's mutex as the engine's own paths hold it (writes, a read lent the
// writer), with the mark of the thread that holds it: a read on that thread then goes to the
// reader connection instead of asking for the mutex again. Locks on construction.
class WriterLock {
 public:
  explicit WriterLock(WriterState& writer);
  WriterLock(WriterLock&& o) noexcept : writer_(std::exchange(o.writer_, nullptr)) {}
  WriterLock& operator=(WriterLock&&) = delete;
  ~WriterLock() { unlock(); }
  // Lets go of the writer (at most once; later calls do nothing).
  void unlock();
  bool owns_lock() const { return writer_ != nullptr; }
  // Takes the writer only when no other thread holds it and this one does not either.
  static std::optional<WriterLock> try_take(WriterState& writer);
  // Takes the writer for a write, waiting for other threads. Refused with an internal error when
  // this thread holds it already (a write begun inside a read lent the writer): that wait would
  // never end.
  static Result<WriterLock> take_for_write(WriterState& writer);
  // Whether the calling thread holds the writer through a WriterLock.
  static bool held_here(const WriterState& writer);

 private:
  struct Taken {};
  WriterLock(WriterState& writer, Taken) : writer_(&writer) {}
  WriterState* writer_;
};

// A connection lent to one read, kept for it alone until the value goes: the reader connection
// under its mutex, or, while the reader has not been opened and the writer is free, the writer
// connection under the writer's (it has the same files, attachments and views, and a read there
// sees the last committed state as the reader would). Either way the read never waits for a
// write.
class ReadLease {
 public:
  ReadLease(ReadLease&&) noexcept = default;
  ReadLease& operator=(ReadLease&&) = delete;
  // Gives the connection back. The writer is given back outside any transaction: one its read
  // left open (a COMMIT that failed, a BEGIN never ended) is rolled back, since a read changed
  // nothing, and the next write must be able to begin.
  ~ReadLease();
  Connection& conn() const { return *conn_; }
  // Whether the writer connection was lent.
  bool on_writer() const { return writer_.has_value() && writer_->owns_lock(); }
  // Whether this value still holds its connection (not once moved from).
  bool held() const { return reader_.owns_lock() || on_writer(); }

 private:
  friend class Engine;
  ReadLease(std::unique_lock<std::mutex> reader, Connection* conn) : reader_(std::move(reader)), conn_(conn) {}
  ReadLease(WriterLock writer, Connection* conn) : writer_(std::move(writer)), conn_(conn) {}
  std::optional<WriterLock> writer_;
  std::unique_lock<std::mutex> reader_;
  Connection* conn_;
};

// A read transaction on a lent connection (ReadLease): "BEGIN DEFERRED" run until the value
// goes, which commits (a failure of that commit changes nothing).
class ReadTransaction {
 public:
  ReadTransaction(ReadTransaction&&) noexcept = default;
  ~ReadTransaction();
  Connection& conn() { return lease_->conn(); }
  bool on_writer() const { return lease_->on_writer(); }

 private:
  friend class Engine;
  explicit ReadTransaction(ReadLease lease) : lease_(std::move(lease)) {}
  std::optional<ReadLease> lease_;
};

// A write transaction on the writer connection: the writer mutex is held, "BEGIN IMMEDIATE"
// run, and the log lines other processes committed before it taken in. commit() makes it
// durable, moves the change feed's cursor past the write's own lines and records the data
// version, so the poll does not take this engine's commit for another process's; then, with
// the lock released, it hands the listeners the changes taken in and the write's own group.
// Without commit() it rolls back; the changes taken in are delivered all the same, since they
// were committed by others and the cursor has moved past them.
class WriteTransaction {
 public:
  WriteTransaction(WriteTransaction&&) noexcept = default;
  ~WriteTransaction();
  Connection& conn();
  // A file, relative to the data folder, that the write released: removed after the commit.
  void release_file(std::string relative) { released_.push_back(std::move(relative)); }
  // `own`: the write's own change group, when it wrote log lines.
  Result<void> commit(std::optional<LogChange> own = std::nullopt);

 private:
  friend class Engine;
  WriteTransaction(WriterLock lock, EngineShared* shared, std::vector<LogChange> taken_in)
      : lock_(std::move(lock)), shared_(shared), taken_in_(std::move(taken_in)) {}
  WriterLock lock_;
  EngineShared* shared_;
  std::vector<LogChange> taken_in_;
  std::vector<std::string> released_;
  bool done_ = false;
};

// How many entries are in locked.sqlite, or why locked items are unavailable.
struct LockedEntryCount {
  std::optional<std::string> reason;
  int64_t entries = 0;
  bool available = false;
  std::optional<LockedKeySource> key_source;
  bool operator==(const LockedEntryCount&) const = default;
};

// Automations (automations/).
namespace automations {
struct Automation;
struct AutomationRun;
struct AutomationSummary;
struct State;
}  // namespace automations

class Engine {
 public:
  // Opens (creating what is missing) the folder of `options`; `app_data` is the folder under
  // which `backups` lives.
  static Result<Engine> open(EngineOptions options, std::filesystem::path app_data, LockedKeyRequest locked);

  // Data folder named outright: the app data folder is the data folder itself.
  static Result<Engine> open_at(EngineOptions options);
  // Folders found through the pointer file.
  static Result<Engine> open_with(EngineOptions options, std::filesystem::path app_data);
  // Restoring a copy of the databases, with the locked key of another folder.
  static Result<Engine> open_path(std::filesystem::path folder, std::filesystem::path key_folder);
  // Restoring with a key from a recovery file.
  static Result<Engine> open_with_key(std::filesystem::path folder, LockedKey key);

  // ---- A restored folder's locked collections (e2e/restored_locked.cpp) ----
  // Opens the copied database in `folder` as open_path does with `state_folder`; when its locked
  // file stays closed and the secret gives words or a password, finds the locked key through the
  // database's end-to-end state and the state folder's "e2e-recovery.json" and opens the copy
  // again with it. Refusals (no keys, nothing opens, no copy of the key) leave no engine open;
  // nothing is written to the copy or the folder.
  static Result<Engine> open_restored(std::filesystem::path folder, std::filesystem::path state_folder,
                                      const UnlockInput& secret);
  // ---- end of the restored folder's locked collections ----

  Engine(Engine&&) noexcept;
  Engine& operator=(Engine&&) noexcept;
  ~Engine();

  // Stops the background threads. Safe to call more than once; dropping the engine calls it.
  // The connections stay open until the last holder of the engine's state lets go.
  void close();

  // The highest log `seq` over main and, when attached, locked, in one read transaction.
  Result<int64_t> read_max_log_seq();

  // A read transaction on a lent connection (ReadLease). Fails with the error opening the reader
  // connection gave when this read had to open it.
  Result<ReadTransaction> begin_read();
  // A connection for a read, without a transaction: for reads that begin their own, or run one
  // statement. Fails as begin_read does.
  Result<ReadLease> lend_read();
  // Opens the reader connection now when no read has needed it yet, so that callers may use it
  // directly under its mutex (benchmarks); the error is the one the opening gives.
  Result<void> open_reader();
  // A write transaction on the writer connection. A thread that holds the writer for a read
  // (ReadLease::on_writer) cannot begin one: that is refused with an internal error.
  Result<WriteTransaction> begin_write();

  // Runs `f(Connection&)` (giving a Result) inside a read transaction.
  template <class F>
  auto read(F&& f) -> decltype(f(std::declval<Connection&>())) {
    auto tx = begin_read();
    if (!tx) return std::unexpected(std::move(tx.error()));
    return f(tx->conn());
  }

  // Runs `f(Connection&)` (giving a Result) inside a write transaction and commits when it
  // succeeds; a failure rolls everything back.
  template <class F>
  auto write(F&& f) -> decltype(f(std::declval<Connection&>())) {
    auto tx = begin_write();
    if (!tx) return std::unexpected(std::move(tx.error()));
    auto out = f(tx->conn());
    if (!out) return out;
    if (auto c = tx->commit(); !c) return std::unexpected(std::move(c.error()));
    return out;
  }

  // ---- Sync transaction frames and status (sync/sync_frames.cpp, sync/status.cpp) ----
  // The sync engine's names for the two plain frames above.
  template <class F>
  auto read_txn(F&& f) -> decltype(f(std::declval<Connection&>())) {
    return read(std::forward<F>(f));
  }
  template <class F>
  auto write_txn(F&& f) -> decltype(f(std::declval<Connection&>())) {
    return write(std::forward<F>(f));
  }
  // One change group for `actor` with the log origin `origin`, through the one write path
  // (write/batch_write.h). A group that logs no line is refused with "Nothing to write." unless
  // the body set OpenWrite::accepts_no_lines.
  Result<ApplyOutcome> write_group(const Actor& actor, std::optional<std::string> origin,
                                   const std::function<Result<void>(OpenWrite&)>& body);
  // The sync status in one deferred read (sync/status.h).
  Result<sync::SyncStatus> read_sync_status();
  // ---- end of the sync frames ----

  // Registers a listener of the change feed; ids start at 1 and are never reused.
  uint64_t subscribe(ChangeListener listener);
  // Removes a listener; an unknown id changes nothing.
  void unsubscribe(uint64_t id);

  // The folder seal with this engine's locked key: files of locked items written outside the
  // databases. Both fail with the locked state's reason when locked items are off.
  Result<std::vector<uint8_t>> seal_locked(std::span<const uint8_t> plain) const;
  Result<std::vector<uint8_t>> require_locked(std::span<const uint8_t> sealed) const;

  const std::filesystem::path& folder() const;
  const std::filesystem::path& app_data() const;
  const std::string& device_id() const;
  const LockedKeyState& locked() const;
  // The count of locked entries, in a read of its own; with locked items off, the reason instead.
  // Never fails for locked items being off.
  Result<LockedEntryCount> locked_entry_count();
  uint64_t engine_random() const;
  // Whether main.sqlite got its quick check at open (an earlier engine ended without closing).
  bool checked_at_open() const;
  // Set when the data folder opened read-only, saying why (its files could not be written):
  // reads work, every write fails with a storage error that says so.
  const std::optional<std::string>& read_only() const;
  // Whether this engine holds its session lock file, and where it is.
  bool holds_session_lock() const;
  std::filesystem::path session_lock_path() const;

  // Where the engine keeps its secret keys (the sync key, the end-to-end keys). An engine opens
  // with a new, empty memory store, so it works without a credential store, with keys that last
  // only as long as the engine. Handing it another (never null) replaces that one, and the
  // memory store's keys go with it; holders of the old store keep it until they let go.
  std::shared_ptr<KeyStore> key_store() const;
  void set_key_store(std::shared_ptr<KeyStore> store);

  // ---- Pairing (sync/engine_pairing.cpp) ----
  // This device's pairing hello: its id, the signer's public key, a fresh nonce, and its account's
  // base and device-list head (empty and 0 before sync was set up). Internal "No random numbers
  // for pairing." without random bytes.
  Result<sync::PairHello> pair_hello(const sync::DeviceSigner& signer);
  // ---- end of pairing ----

  // ---- Where an item lives (sync/item_place.cpp) ----
  // The person's change of where an item lives, as one change group: refused ("refused") to every
  // caller but the person and, while end-to-end encryption is off, refused ("notAllowed") for
  // "e2e"; otherwise the own place is upserted, one "Device/where" line logged and, in a synced
  // account, a "resend" or "forget" queued for that line. A refusal writes nothing.
  Result<void> set_item_place(const Actor& caller, sync::SyncItemKind kind, std::string_view id,
                              sync::SyncPlace place);
  // Where the item lives, read in one deferred read (sync/item_place.h, read_item_place).
  Result<sync::ItemPlace> item_place(sync::SyncItemKind kind, std::string_view id);
  // ---- end of item places ----

  // ---- Pull-and-apply (sync/apply/pull_apply.cpp, sync/apply/pull_apply.h) ----
  // The one change group in which other devices' lines enter the data: the pulled lines and
  // device-list entries taken in, checked and applied, the pull cursor moved at most to
  // `args.upto` when `args.move_cursor` is set, with the summary of what happened.
  Result<sync::PullSummary> sync_pull_apply(const sync::PullApplyArgs& args);
  // ---- end of pull-and-apply ----

  // ---- Leaving the account and purges at the box (sync/leave.cpp, sync/purge.cpp) ----
  // The signed device-list entry that removes this device, built and checked but not stored:
  // refused to every caller but the person, and while a change of this device is not yet
  // acknowledged by the box ("This device still has changes the cloud does not have.").
  Result<sync::DeviceEntry> prepare_leave(const Actor& caller, const sync::DeviceSigner& signer);
  // The signed purge request for "purge_upto" in one read, or none when the box was already told
  // of it (or nothing was stripped); and the record that the box accepted a purge up to `upto`
  // ("purge_told" moves up to it, never past "purge_upto").
  Result<std::optional<sync::PurgeRequest>> purge_request(const sync::DeviceSigner& signer);
  Result<void> purge_told(uint64_t upto);
  // ---- end of leaving and purges ----

  // ---- Snapshot making (sync/snapshot_make.cpp, sync/snapshot_make.h) ----
  // The signed snapshot of the whole account at the "pulled" position, built in one write
  // transaction; refused (nothing changed) while sync is off or halted, the key is not this
  // device's listed one, or lines still wait to be sent or applied.
  Result<sync::SnapshotUpload> sync_make_snapshot(const sync::DeviceSigner& signer);
  // ---- end of snapshot making ----

  // ---- End-to-end operations (sync/unlock.cpp, sync/unlock.h) ----
  // The end-to-end status in one deferred read: without the sync tables an empty
  // status that only says whether this engine holds opened keys.
  Result<E2eStatus> read_e2e_status();
  // Opens this device's keys with the recovery words or the password (the words decide when both
  // are given), refused to every caller but the person before any key is read; then, with sync
  // on, applies the lines held back for want of keys without moving "pulled". The status after.
  Result<E2eStatus> unlock(const Actor& actor, const UnlockInput& secret);
  // ---- end of end-to-end operations ----

  // ---- Joining an account (sync/join.cpp, sync/join.h) ----
  // Takes this never-synced folder into the account of the approving device's hello, from the
  // device list the box served (any order) and its newest snapshot: everything checked before
  // anything is written, then one change group that lands whole or not at all. Gives what the
  // snapshot's rows filled in.
  Result<sync::PullSummary> sync_join(const sync::DeviceSigner& signer, const sync::PairHello& hello,
                                      std::span<const sync::DeviceEntry> entries,
                                      const sync::SnapshotUpload& snapshot);
  // Whether this folder is empty enough to join, in one read transaction.
  Result<sync::LocalDataCounts> local_data_counts();
  // ---- end of joining ----

  // ---- Heals from the box's snapshot (sync/heal.cpp, sync/heal.h) ----
  // The whole heal step for the box's newest copy with its cover: nothing when no heal is needed
  // or it waits (the reason kept with the heal need), else the copy laid in as one change group
  // and the waiting lines applied on top, with the merged summary (`adopted` set). A refused
  // copy changes nothing.
  Result<sync::PullSummary> adopt_snapshot(const sync::SnapshotUpload& copy);
  // ---- end of heals ----

  // ---- Automation run transactions (automations/runner.cpp) ----
  // Every automation with its state, next run and clashes, in key order, in one read
  // transaction; `now` is the listing's time (the wall clock in the first form).
  Result<std::vector<automations::AutomationSummary>> automations_overview();
  Result<std::vector<automations::AutomationSummary>> automations_overview_at(int64_t now);
  // Runs the automation of the setting key `key` once by hand and records the run. An
  // automation that runs on a change is refused; one that is off may still be run.
  Result<automations::AutomationRun> run_automation_by_hand(std::string_view key);
  Result<automations::AutomationRun> run_automation_by_hand_at(std::string_view key, int64_t now);
  // The automation's run state, in one read transaction.
  Result<automations::State> read_automation_state(const automations::Automation& automation);
  // ---- end of the automation runs ----

  const std::shared_ptr<EngineShared>& shared() const { return shared_; }

  // The services the write path asks of the privacy rules, sync and the automations (see
  // write_services.h). Every engine opens with the privacy rules' services
  // (privacy/privacy_services.h); another set is installed once, before the engine is shared
  // between threads. Without any the write path uses default_write_services().
  void set_write_services(std::shared_ptr<WriteServices> services) { services_ = std::move(services); }
  WriteServices& write_services() const;

 private:
  Engine(std::shared_ptr<EngineShared> shared, std::unique_ptr<PollThread> poll);

  std::shared_ptr<EngineShared> shared_;
  std::unique_ptr<PollThread> poll_;
  std::shared_ptr<WriteServices> services_;
};

}  // namespace tw::core
