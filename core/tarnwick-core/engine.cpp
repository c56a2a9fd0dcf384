#include "core/tarnwick-core/engine.h"

#include <fmt/format.h>
#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "core/platform/secret_store.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/feed/change_feed.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/folder_seal.h"
#include "core/tarnwick-core/locked/group_seal.h"
#include "core/tarnwick-core/locked/locked_database.h"
#include "core/tarnwick-core/locked/locked_side.h"
#include "core/tarnwick-core/locked/side_moves.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/storage/connection_settings.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/storage/open_lock.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/vectors.h"
#include "core/tarnwick-core/vector/chat_search_index.h"
#include "core/tarnwick-core/write/unsealed_group.h"
#include "core/tarnwick-core/privacy/privacy_services.h"
#include "core/tarnwick-core/write/write_services.h"

namespace tw::core {

struct PollThread {
  std::mutex mu;
  std::optional<std::thread> thread;
  std::shared_ptr<PollStop> stop;
};

namespace {

// Opens one engine connection on main.sqlite with the engine's settings.
Result<Connection> open_engine_connection(const std::filesystem::path& main_path,
                                          StorageAccess access = StorageAccess::ReadWrite) {
  auto conn = open_connection(main_path, access);
  if (!conn) return conn;
  if (auto r = set_connection_pragmas(*conn); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

constexpr std::string_view kFolderNotWritable = "its folder or files are not writable for this user";

// The writer's connection, and why the folder opened read-only when it did. A folder holding a
// database that cannot be written (no write permission, a read-only or a full disk) is still
// read: its files are opened read-only, every write of the engine is refused, and the failure
// that showed it is the reason. A folder without a database must be able to make one.
struct WriterOpened {
  Connection conn;
  std::optional<std::string> read_only;
};

Result<WriterOpened> open_writer_connection(const std::filesystem::path& folder,
                                            const std::filesystem::path& main_path) {
  std::error_code ec;
  const bool existed = std::filesystem::exists(main_path, ec);
  if (existed && folder_access(folder) == StorageAccess::ReadOnly) {
    auto conn = open_engine_connection(main_path, StorageAccess::ReadOnly);
    if (!conn) return std::unexpected(std::move(conn.error()));
    return WriterOpened{std::move(*conn), std::string(kFolderNotWritable)};
  }
  auto conn = open_connection(main_path);
  if (!conn) return std::unexpected(std::move(conn.error()));
  std::optional<std::string> refused;
  SqlResult<void> set = apply_connection_pragmas(*conn);
  if (!set) {
    if (!existed || !is_write_refusal(set.error())) return std::unexpected(map_sqlite_error(set.error()));
    refused = fmt::format("a write failed: {}", set.error().text);
  } else if (existed && is_read_only(*conn)) {
    refused = std::string(kFolderNotWritable);
  } else {
    return WriterOpened{std::move(*conn), std::nullopt};
  }
  *conn = Connection();
  auto read_only = open_engine_connection(main_path, StorageAccess::ReadOnly);
  // When even reading fails, the first failure is the one that tells what is wrong.
  if (!read_only) return std::unexpected(set ? std::move(read_only.error()) : map_sqlite_error(set.error()));
  return WriterOpened{std::move(*read_only), std::move(refused)};
}

Result<int64_t> read_data_version(Connection& conn) {
  auto st = prepare_sql_cached(conn, "PRAGMA data_version");
  if (!st) return std::unexpected(map_sqlite_error(st.error()));
  return mapped(query_row(*st, {}, column<int64_t>(0)));
}

// The first 64 bits of a random version-4 UUID, never zero.
uint64_t draw_engine_random() {
  const std::string id = new_uuid_v4_text();
  uint64_t v = 0;
  int digits = 0;
  for (char c : id) {
    if (c == '-') continue;
    v = (v << 4) | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    if (++digits == 16) break;
  }
  return v | 1;
}

// The reader connection, opened as the writer was: the engine's settings, vectors.sqlite and,
// when the locked key is ready, locked.sqlite (its columns were compared on the writer when the
// engine opened). The errors are those opening the engine gives for the same steps.
Result<Connection> open_reader_connection(const EngineShared& shared) {
  const StorageAccess access = shared.read_only ? StorageAccess::ReadOnly : StorageAccess::ReadWrite;
  auto reader = open_engine_connection(shared.folder / "main.sqlite", access);
  if (!reader) return reader;
  if (auto r = attach_vectors(*reader, shared.folder); !r) return std::unexpected(std::move(r.error()));
  if (const LockedReady* ready = shared.locked.ready_state()) {
    if (auto r = attach_locked(*reader, shared.folder, ready->key, LockedColumns::Trusted); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return reader;
}

// Opens the reader connection unless it is open; the caller holds the reader's mutex. A failed
// opening leaves it closed, so the next read that needs it tries again.
Result<void> ensure_reader_open(EngineShared& shared) {
  ReaderState& reader = shared.reader;
  if (reader.opened.load(std::memory_order_acquire)) return {};
  auto conn = open_reader_connection(shared);
  if (!conn) return std::unexpected(std::move(conn.error()));
  reader.conn = std::move(*conn);
  reader.opened.store(true, std::memory_order_release);
  return {};
}

// The locked side's steps: sorting entries, chats and file records between main.sqlite and
// locked.sqlite while the engine opens.
const LockedSideSteps* locked_side_steps() { return &side_steps(); }

// Settles the locked key and, with a key, creates or upgrades locked.sqlite, attaches it to the
// writer and runs the passes of opening.
Result<LockedKeyState> open_locked_side(Connection& writer, const std::filesystem::path& folder,
                                        const std::filesystem::path& app_data, const LockedKeyRequest& request,
                                        const std::string& device_id, uint64_t crdt_peer, StorageAccess access) {
  platform::SecretStore secrets = platform::SecretStore::for_current_user();
  const bool read_only = access == StorageAccess::ReadOnly;
  auto state = read_only && std::holds_alternative<LockedFind>(request) ? find_locked_key(writer, folder, secrets)
                                                                         : settle_locked_key(writer, folder, request, secrets);
  if (!state) return state;
  const LockedReady* ready = state->ready_state();
  if (ready == nullptr) return state;
  auto opened = open_locked(writer, folder, ready->key, access);
  if (!opened) return std::unexpected(std::move(opened.error()));
  if (*opened == LockedOpen::KeyDoesNotFit) {
    // A restore opening a copy with another folder's key, or with the key of a recovery file,
    // takes the copy's locked part from elsewhere (the folder's sealed files) when this fails.
    if (!std::holds_alternative<LockedFind>(request)) {
      return std::unexpected(locked_key_mismatch_error(locked_key_check_fix(*ready)));
    }
    // The account's own data: a key that opens nothing costs what a missing one does. The
    // engine opens without the locked file and says why; neither the key nor the file changes.
    return LockedKeyState(locked_key_does_not_fit(*ready));
  }
  // The passes below write; a folder that cannot be written is read as it is.
  if (read_only) return state;
  // A group cut off between the commits of the two files is taken back before the passes below
  // sort rows by what that group left behind. The take-back runs in an immediate transaction;
  // a folder whose groups are all whole (the usual case) is told by one read, so that opening
  // it to read neither waits for another process's write nor holds up one.
  if (auto whole = group_seal_settled(writer); !whole || !*whole) {
    take_back_unsealed_group_now(writer, device_id, crdt_peer);
  }
  const LockedSideSteps* steps = locked_side_steps();
  auto settled = make_locked_ready(writer, folder, app_data, steps);
  if (!settled) return std::unexpected(std::move(settled.error()));
  // What main.sqlite must know of locked.sqlite's ids to create entries while it is away.
  if (auto r = note_locked_entry_ids(writer); !r) return std::unexpected(std::move(r.error()));
  if (auto r = run_locked_side_at_open(writer, folder, app_data, *settled > 0, steps); !r) {
    return std::unexpected(std::move(r.error()));
  }
  return state;
}

}  // namespace

// ---- the writer's lock and lent connections ----

WriterLock::WriterLock(WriterState& writer) : writer_(&writer) {
  writer.mu.lock();
  writer.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void WriterLock::unlock() {
  if (writer_ == nullptr) return;
  writer_->holder.store(std::thread::id(), std::memory_order_relaxed);
  writer_->mu.unlock();
  writer_ = nullptr;
}

std::optional<WriterLock> WriterLock::try_take(WriterState& writer) {
  if (held_here(writer) || !writer.mu.try_lock()) return std::nullopt;
  writer.holder.store(std::this_thread::get_id(), std::memory_order_relaxed);
  return WriterLock(writer, Taken{});
}

Result<WriterLock> WriterLock::take_for_write(WriterState& writer) {
  if (held_here(writer)) {
    return std::unexpected(EngineError::make(
        ErrorCode::Internal, "A write was begun inside a read on the same connection.", std::string(kBugFix)));
  }
  return WriterLock(writer);
}

bool WriterLock::held_here(const WriterState& writer) {
  return writer.holder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

ReadLease::~ReadLease() {
  if (on_writer() && conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
}

Result<ReadLease> Engine::lend_read() {
  EngineShared& s = *shared_;
  if (!s.reader.opened.load(std::memory_order_acquire)) {
    // A writer left inside a transaction by whoever holds it is not lent: the read would join it.
    if (auto writer = WriterLock::try_take(s.writer); writer && !s.writer.conn.in_transaction()) {
      return ReadLease(std::move(*writer), &s.writer.conn);
    }
  }
  std::unique_lock lock(s.reader.mu);
  if (auto r = ensure_reader_open(s); !r) return std::unexpected(std::move(r.error()));
  return ReadLease(std::move(lock), &s.reader.conn);
}

Result<void> Engine::open_reader() {
  std::lock_guard lock(shared_->reader.mu);
  return ensure_reader_open(*shared_);
}

// ---- transactions ----

ReadTransaction::~ReadTransaction() {
  if (lease_ && lease_->held()) (void)lease_->conn().execute_batch("COMMIT");
}

Connection& WriteTransaction::conn() { return shared_->writer.conn; }

Result<void> WriteTransaction::commit(std::optional<LogChange> own) {
  WriterState& w = shared_->writer;
  // Messages written since the last drain get their index words in the same commit.
  if (auto r = drain_chat_word_queue(w.conn); !r) {
    (void)w.conn.execute_batch("ROLLBACK");
    return r;
  }
  if (auto r = w.conn.execute_batch("COMMIT"); !r) {
    if (w.conn.in_transaction()) (void)w.conn.execute_batch("ROLLBACK");
    return std::unexpected(map_sqlite_error(r.error()));
  }
  done_ = true;
  if (own) w.log_seq = std::max(w.log_seq, own->last_seq);
  // Own commits do not move the writer's data version, but commits of others taken in by this
  // transaction do: note it so the poll does not report them again.
  if (auto v = read_data_version(w.conn)) w.data_version = *v;
  lock_.unlock();
  notify_change_listeners(*shared_, taken_in_);
  for (const std::string& file : released_) remove_data_file(shared_->folder, file);
  if (own) {
    notify_change_listeners(*shared_, std::span<const LogChange>(&*own, 1));
  }
  return {};
}

WriteTransaction::~WriteTransaction() {
  if (shared_ == nullptr || done_) return;
  if (lock_.owns_lock()) {
    Connection& c = shared_->writer.conn;
    if (c.in_transaction()) (void)c.execute_batch("ROLLBACK");
    lock_.unlock();
  }
  notify_change_listeners(*shared_, taken_in_);
}

Result<ReadTransaction> Engine::begin_read() {
  auto lease = lend_read();
  if (!lease) return std::unexpected(std::move(lease.error()));
  if (auto r = lease->conn().execute_batch("BEGIN DEFERRED"); !r) return std::unexpected(map_sqlite_error(r.error()));
  return ReadTransaction(std::move(*lease));
}

Result<WriteTransaction> Engine::begin_write() {
  if (shared_->read_only) return std::unexpected(read_only_write_error(shared_->folder, *shared_->read_only));
  WriterState& w = shared_->writer;
  auto taken = WriterLock::take_for_write(w);
  if (!taken) return std::unexpected(std::move(taken.error()));
  WriterLock lock = std::move(*taken);
  // What the caller writes here is its own: the next write of the write path looks at everything.
  w.settled_version.reset();
  if (auto r = w.conn.execute_batch("BEGIN IMMEDIATE"); !r) return std::unexpected(map_sqlite_error(r.error()));
  const LockedOff* off = shared_->locked.off_state();
  if (auto r = settle_before_write(w.conn, shared_->device_id, shared_->engine_random,
                                   off != nullptr ? std::string_view(off->reason) : std::string_view());
      !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto lines = read_new_log_lines(w.conn, w.log_seq);
  if (!lines) {
    (void)w.conn.execute_batch("ROLLBACK");
    return std::unexpected(std::move(lines.error()));
  }
  w.log_seq = lines->cursor;
  return WriteTransaction(std::move(lock), shared_.get(), std::move(lines->changes));
}

uint64_t Engine::subscribe(ChangeListener listener) { return subscribe_listener(*shared_, std::move(listener)); }
void Engine::unsubscribe(uint64_t id) { unsubscribe_listener(*shared_, id); }

// ---- opening ----

Result<Engine> Engine::open(EngineOptions options, std::filesystem::path app_data, LockedKeyRequest locked_request) {
  namespace fs = std::filesystem;
  const fs::path& folder = options.folder;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    std::string why = ec ? ec.message() : std::make_error_code(std::errc::not_a_directory).message();
    return std::unexpected(
        EngineError::make(ErrorCode::Storage, fmt::format("Could not create the data folder {}: {}.", folder.string(), why),
                          "Check the path and its permissions, or set TW_DATA_DIR to another folder."));
  }
  const fs::path main_path = folder / "main.sqlite";

  if (auto r = register_vector_extension(); !r) return std::unexpected(std::move(r.error()));

  // Held until the engine is made: every step below that makes a file, a schema, an id or a key
  // looks first and writes after, which only one process at a time may do.
  const OpenLock open_lock = take_open_lock(folder);

  auto shared = std::make_shared<EngineShared>();
  shared->folder = folder;
  shared->app_data = std::move(app_data);

  auto opened = open_writer_connection(folder, main_path);
  if (!opened) return std::unexpected(std::move(opened.error()));
  Connection& w = opened->conn;
  shared->read_only = std::move(opened->read_only);
  const StorageAccess access = shared->read_only ? StorageAccess::ReadOnly : StorageAccess::ReadWrite;

  SessionLockTaken taken = take_session_lock(folder);
  shared->session_lock = std::move(taken.lock);

  auto checked = open_main_database(w, taken.needs_check);
  if (!checked) return std::unexpected(std::move(checked.error()));
  shared->checked_at_open = *checked;
  if (auto r = attach_vectors(w, folder); !r) return std::unexpected(std::move(r.error()));

  if (options.device_id) {
    shared->device_id = *options.device_id;
  } else {
    // Made only where none is stored, then read back: a process that made one a moment earlier
    // keeps its id, and this one takes the same.
    auto stored = meta_get_or_insert(w, "device_id", new_row_id_text());
    if (!stored) return std::unexpected(std::move(stored.error()));
    shared->device_id = std::move(*stored);
  }

  shared->engine_random = draw_engine_random();

  auto locked =
      open_locked_side(w, folder, shared->app_data, locked_request, shared->device_id, shared->engine_random, access);
  if (!locked) return std::unexpected(std::move(locked.error()));
  shared->locked = std::move(*locked);

  auto locked_key_id = meta_get(w, "locked_key_id");
  if (!locked_key_id) return std::unexpected(std::move(locked_key_id.error()));

  auto seq = max_log_seq(w);
  if (!seq) return std::unexpected(std::move(seq.error()));
  auto version = read_data_version(w);
  if (!version) return std::unexpected(std::move(version.error()));

  // The reader connection is opened when a read first needs it (lend_read): a process that
  // reads only while nothing writes pays for one connection.
  shared->read_cache = std::make_shared<ReadCache>();
  shared->writer.log_seq = *seq;
  shared->writer.data_version = *version;
  shared->writer.conn = std::move(w);
  if (*locked_key_id) {
    if (const LockedReady* ready = shared->locked.ready_state()) {
      LockedKeyRecord record;
      record.key_id = **locked_key_id;
      record.key = ready->key;
      record.device_id = shared->device_id;
      record.folder = folder;
      shared->e2e.set_locked_key(std::move(record));
    }
  }
  shared->e2e.add_folder(folder);

  auto poll = std::make_unique<PollThread>();
  poll->stop = std::make_shared<PollStop>();
  auto thread = spawn_engine_poll_thread(shared, poll->stop);
  if (!thread) return std::unexpected(std::move(thread.error()));
  poll->thread = std::move(*thread);
  Engine engine(std::move(shared), std::move(poll));
  // The privacy rules are part of every engine; tests may put other services in their place.
  engine.set_write_services(make_privacy_write_services());
  return engine;
}

Result<Engine> Engine::open_at(EngineOptions options) {
  std::filesystem::path app_data = options.folder;
  return open(std::move(options), std::move(app_data), LockedFind{});
}

Result<Engine> Engine::open_with(EngineOptions options, std::filesystem::path app_data) {
  return open(std::move(options), std::move(app_data), LockedFind{});
}

Result<Engine> Engine::open_path(std::filesystem::path folder, std::filesystem::path key_folder) {
  std::filesystem::path app_data = folder;
  return open(EngineOptions{std::move(folder), std::string("restore")}, std::move(app_data),
              LockedForFolder{std::move(key_folder)});
}

Result<Engine> Engine::open_with_key(std::filesystem::path folder, LockedKey key) {
  std::filesystem::path app_data = folder;
  return open(EngineOptions{std::move(folder), std::string("restore")}, std::move(app_data), LockedGiven{key});
}

Engine::Engine(std::shared_ptr<EngineShared> shared, std::unique_ptr<PollThread> poll)
    : shared_(std::move(shared)), poll_(std::move(poll)) {}

Engine::Engine(Engine&&) noexcept = default;

Engine& Engine::operator=(Engine&& o) noexcept {
  if (this != &o) {
    close();
    shared_ = std::move(o.shared_);
    poll_ = std::move(o.poll_);
    services_ = std::move(o.services_);
  }
  return *this;
}

Engine::~Engine() { close(); }

void Engine::close() {
  if (!poll_) return;
  std::optional<std::thread> thread;
  {
    std::lock_guard lock(poll_->mu);
    if (poll_->stop) poll_->stop->request();
    thread.swap(poll_->thread);
  }
  if (thread && thread->joinable()) thread->join();
}

Result<int64_t> Engine::read_max_log_seq() {
  return read([](Connection& c) { return max_log_seq(c); });
}

Result<std::vector<uint8_t>> Engine::seal_locked(std::span<const uint8_t> plain) const {
  return core::seal_locked(shared_->locked, plain);
}
Result<std::vector<uint8_t>> Engine::require_locked(std::span<const uint8_t> sealed) const {
  return core::require_locked(shared_->locked, sealed);
}

const std::filesystem::path& Engine::folder() const { return shared_->folder; }
const std::filesystem::path& Engine::app_data() const { return shared_->app_data; }
const std::string& Engine::device_id() const { return shared_->device_id; }
const LockedKeyState& Engine::locked() const { return shared_->locked; }

Result<LockedEntryCount> Engine::locked_entry_count() {
  if (const LockedOff* off = shared_->locked.off_state()) return LockedEntryCount{off->reason, 0, false, std::nullopt};
  auto count = read([](Connection& conn) { return count_locked_entries(conn); });
  if (!count) return fail(std::move(count.error()));
  std::optional<LockedKeySource> source;
  if (const LockedReady* ready = shared_->locked.ready_state()) source = ready->source;
  return LockedEntryCount{std::nullopt, *count, true, source};
}
WriteServices& Engine::write_services() const { return services_ ? *services_ : default_write_services(); }
uint64_t Engine::engine_random() const { return shared_->engine_random; }

// The end-to-end state holds the one handle, so the key operations and the engine's callers
// always reach the same store.
std::shared_ptr<KeyStore> Engine::key_store() const { return shared_->e2e.key_store(); }

void Engine::set_key_store(std::shared_ptr<KeyStore> store) {
  std::shared_ptr<KeyStore> old = shared_->e2e.set_key_store(std::move(store));
  // `old` goes here, with the lock released: a store's own teardown never runs under the slot's lock.
}
bool Engine::checked_at_open() const { return shared_->checked_at_open; }
const std::optional<std::string>& Engine::read_only() const { return shared_->read_only; }
bool Engine::holds_session_lock() const { return shared_->session_lock.held(); }
std::filesystem::path Engine::session_lock_path() const { return shared_->session_lock.path(); }

}  // namespace tw::core
