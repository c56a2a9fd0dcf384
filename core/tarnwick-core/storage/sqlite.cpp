/*
 * Runs SQL on a SQLite connection and reports each failure as a value with its kind, code and
 * text. Connection::open makes a shared ConnectionState; prepare_sql_cached takes a compiled
 * statement out of its cache, and the Statement's release puts it back. In between, the caller
 * binds with bind_params, steps with sqlite_rows_next, reads columns through Row::get and resets
 * before binding again. The cache has no lock of its own, so a connection and its statements
 * belong to one thread at a time.
 */
#include "core/tarnwick-core/storage/sqlite.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <limits>
#include <list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/platform/utf8.h"
#include "core/tarnwick-core/storage/storage_log.h"

namespace tw::core {

namespace detail {

// A connection's handle and its statement cache. Statements taken from the cache hold a weak
// reference, so one that outlives its connection is simply finalized.
//
// A statement's text is hashed once per use: the hash goes into the map's key, and while the
// statement is out it waits in `out_hashes` (a handful at most), so that its return finds its
// place without hashing the text again.
struct ConnectionState {
  // The view points into the `sql` of a node in `lru`, so that text must stay unchanged for as
  // long as the key is in `index`. List nodes keep their address when they are spliced, which is
  // what makes this possible.
  struct Key {
    std::string_view sql;
    size_t hash = 0;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const noexcept { return k.hash; }
  };
  struct KeyEqual {
    // The hash is compared first, so two different texts in one bucket seldom need a comparison of
    // their characters.
    bool operator()(const Key& a, const Key& b) const noexcept { return a.hash == b.hash && a.sql == b.sql; }
  };
  struct Cached {
    std::string sql;
    size_t hash = 0;
    sqlite3_stmt* stmt = nullptr;
  };
  using Entries = std::list<Cached>;

  sqlite3* db = nullptr;
  // Limits the idle statements in `lru` only; those in use do not count until they come back.
  size_t capacity = 16;
  // Most recently returned first.
  Entries lru;
  std::unordered_map<Key, Entries::iterator, KeyHash, KeyEqual> index;
  // Nodes of statements now in use, kept for their return.
  Entries spare_nodes;
  // The key inside a kept map node views text that has since moved away, so it must be overwritten
  // before the node is inserted again.
  std::vector<decltype(index)::node_type> spare_keys;
  // The text hash of each cached statement now in use.
  std::vector<std::pair<sqlite3_stmt*, size_t>> out_hashes;

  // sqlite3_close_v2 accepts statements that are still out: SQLite keeps the connection's memory
  // until the last of them is finalized, which Statement::release does once its home is gone.
  ~ConnectionState() {
    clear();
    if (db) sqlite3_close_v2(db);
  }

  void clear() {
    for (Cached& c : lru) sqlite3_finalize(c.stmt);
    index.clear();
    lru.clear();
    // Spare nodes hold a null statement, since take emptied them, so there is nothing to finalize
    // in them.
    spare_keys.clear();
    spare_nodes.clear();
  }

  static size_t hash_of(std::string_view sql) { return std::hash<std::string_view>{}(sql); }

  void note_out(sqlite3_stmt* stmt, size_t hash) { out_hashes.emplace_back(stmt, hash); }

  // The hash noted when `stmt` went out; the text's own hash when none was.
  size_t hash_back(sqlite3_stmt* stmt, std::string_view sql) {
    for (auto it = out_hashes.begin(); it != out_hashes.end(); ++it) {
      if (it->first != stmt) continue;
      // Copied out before the last element overwrites this one. The order of `out_hashes` does not
      // matter, so filling the gap from the end avoids shifting the rest.
      const size_t hash = it->second;
      *it = out_hashes.back();
      out_hashes.pop_back();
      return hash;
    }
    return hash_of(sql);
  }

  // The cached statement of `key` (whose hash is `hash`), or null. A found statement's key text
  // moves to `key_out`, so that a statement in use carries its key without copying the SQL on
  // every use. The list and map nodes of a taken statement are kept aside and reused when a
  // statement comes back, so a use costs no allocation.
  sqlite3_stmt* take(std::string_view key, size_t hash, std::string& key_out) {
    auto it = index.find(Key{key, hash});
    if (it == index.end()) return nullptr;
    auto node = it->second;
    // The map node leaves the index while its key still views valid text; the next lines move that
    // text to the caller.
    spare_keys.push_back(index.extract(it));
    sqlite3_stmt* stmt = std::exchange(node->stmt, nullptr);
    key_out = std::move(node->sql);
    spare_nodes.splice(spare_nodes.end(), lru, node);
    return stmt;
  }

  // Takes ownership of `stmt`: it ends up either in the cache or finalized. The caller must have
  // reset it and cleared its bindings.
  void give_back(std::string key, sqlite3_stmt* stmt) {
    const size_t hash = hash_back(stmt, key);
    // The hash is fetched even when nothing is cached, because hash_back also removes the entry
    // that note_out made.
    if (capacity == 0) {
      sqlite3_finalize(stmt);
      return;
    }
    if (spare_nodes.empty()) {
      lru.push_front(Cached{std::move(key), hash, stmt});
    } else {
      lru.splice(lru.begin(), spare_nodes, std::prev(spare_nodes.end()));
      lru.front().sql = std::move(key);
      lru.front().hash = hash;
      lru.front().stmt = stmt;
    }
    // One lookup both tests and inserts; a statement of the same text already back wins.
    const Key placed_key{lru.front().sql, hash};
    bool inserted = false;
    if (spare_keys.empty()) {
      inserted = index.try_emplace(placed_key, lru.begin()).second;
    } else {
      auto handle = std::move(spare_keys.back());
      spare_keys.pop_back();
      handle.key() = placed_key;
      handle.mapped() = lru.begin();
      // A refused insert hands the map node back in `placed.node`, and it returns to the spares.
      auto placed = index.insert(std::move(handle));
      inserted = placed.inserted;
      if (!inserted) spare_keys.push_back(std::move(placed.node));
    }
    // Happens when one text is in use twice: the second take finds nothing and compiles anew. The
    // first of the two to come back is cached, the second is finalized here and its list node is
    // kept as a spare.
    if (!inserted) {
      sqlite3_finalize(stmt);
      lru.front().sql.clear();
      lru.front().stmt = nullptr;
      spare_nodes.splice(spare_nodes.end(), lru, lru.begin());
      return;
    }
    evict();
  }

  void evict() {
    // The back of the list is the statement returned longest ago. With a capacity of 16, the 17th
    // idle statement pushes that one out.
    while (lru.size() > capacity) {
      // The index entry goes first, because its key views the text that pop_back destroys.
      index.erase(Key{lru.back().sql, lru.back().hash});
      sqlite3_finalize(lru.back().stmt);
      lru.pop_back();
    }
  }
};

}  // namespace detail

namespace {

// Indexed by SQLite's type codes, which run from 1 (integer) to 5 (null); place 0 is a filler.
constexpr std::string_view kClassNames[] = {"", "Integer", "Real", "Text", "Blob", "Null"};

std::string_view class_name(int sqlite_type) {
  return (sqlite_type >= 1 && sqlite_type <= 5) ? kClassNames[sqlite_type] : "Null";
}

bool only_blanks(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// For two blanks, "SELECT 1" and a newline, b is 2 and e is 9, so 8 characters are kept. A text of
// blanks alone gives an empty view.
std::string_view trim(std::string_view s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Compiles exactly one statement, which the caller must finalize. The result is null without an
// error when the text holds only blanks or comments.
SqlResult<sqlite3_stmt*> compile(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_code(db, rc));
  std::string_view rest(tail, sql.data() + sql.size() - tail);
  // What follows the first statement is compiled too, since only SQLite can tell a comment from a
  // second statement: "SELECT 1; -- done" passes, "SELECT 1; SELECT 2" is refused.
  if (!only_blanks(rest)) {
    sqlite3_stmt* second = nullptr;
    rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &second, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt);
      return std::unexpected(SqliteError::from_code(db, rc));
    }
    if (second != nullptr) {
      sqlite3_finalize(second);
      sqlite3_finalize(stmt);
      return std::unexpected(SqliteError::several_statements());
    }
  }
  return stmt;
}

}  // namespace

// ---- SqliteError ----

bool SqliteError::is_busy() const {
  // Extended codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517
  // & 0xff is 5, SQLITE_BUSY.
  int primary = code & 0xff;
  return kind == SqliteErrorKind::Sqlite && (primary == SQLITE_BUSY || primary == SQLITE_LOCKED);
}

// This and the factories below, up to from_code, describe errors found by this layer and not by
// SQLite, so their code is 0 and the kind tells them apart.
SqliteError SqliteError::parameter_count(size_t given, size_t needed) {
  return {SqliteErrorKind::ParameterCount, 0,
          fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", given, needed)};
}
SqliteError SqliteError::no_rows() { return {SqliteErrorKind::NoRows, 0, "Query returned no rows"}; }
SqliteError SqliteError::column_index(int position) {
  return {SqliteErrorKind::ColumnIndex, 0, fmt::format("Invalid column index: {}", position)};
}
SqliteError SqliteError::wrong_type(std::string_view cls, int position, std::string_view column) {
  return {SqliteErrorKind::WrongType, 0,
          fmt::format("Invalid column type {} at index: {}, name: {}", cls, position, column)};
}
SqliteError SqliteError::out_of_range(int64_t value, int position) {
  return {SqliteErrorKind::OutOfRange, 0, fmt::format("Integer {} out of range at index {}", value, position)};
}
SqliteError SqliteError::returned_row() {
  return {SqliteErrorKind::ReturnedRow, 0, "Execute returned results - did you mean to call query?"};
}
SqliteError SqliteError::several_statements() {
  return {SqliteErrorKind::SeveralStatements, 0, "Multiple statements provided"};
}
SqliteError SqliteError::conversion(std::string_view from_class, int position, std::string_view detail) {
  return {SqliteErrorKind::Conversion, 0,
          fmt::format("Conversion error from type {} at index: {}, {}", from_class, position, detail)};
}
SqliteError SqliteError::from_code(sqlite3* db, int rc) {
  // sqlite3_errmsg describes the connection's latest error. It is used only when that error is the
  // one being reported; otherwise, or without a connection, the general text for the code stands
  // in.
  if (db != nullptr && sqlite3_extended_errcode(db) == rc) {
    return {SqliteErrorKind::Sqlite, rc, sqlite3_errmsg(db)};
  }
  return {SqliteErrorKind::Sqlite, rc, fmt::format("Error code {}: {}", rc, sqlite3_errstr(rc))};
}

// ---- Param ----

Param::Param(const SqlValue& value) {
  // Text and blobs are held as views into `value`, so `value` must outlive the Param and the
  // binding made from it.
  std::visit(
      [this](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          v_ = std::monostate{};
        } else if constexpr (std::is_same_v<V, std::string>) {
          v_ = std::string_view(v);
        } else if constexpr (std::is_same_v<V, Blob>) {
          v_ = std::span<const uint8_t>(v);
        } else {
          v_ = v;
        }
      },
      value);
}

// ---- Statement ----

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), home_(std::move(o.home_)), cache_key_(std::move(o.cache_key_)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far goes back under its own home and key before both are overwritten.
    release();
    stmt_ = std::exchange(o.stmt_, nullptr);
    home_ = std::move(o.home_);
    cache_key_ = std::move(o.cache_key_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  sqlite3_stmt* s = std::exchange(stmt_, nullptr);
  // Locking the weak reference also keeps the cache alive during the return. It fails for a
  // statement from prepare_sql, which never had a home, and for one whose connection is gone; both
  // are finalized.
  if (auto home = home_.lock()) {
    // The reset ends the statement's read, and clearing the bindings keeps old values from showing
    // up in its next use.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    home->give_back(std::move(cache_key_), s);
  } else {
    sqlite3_finalize(s);
  }
  home_.reset();
}

int Statement::parameter_count() const { return stmt_ ? sqlite3_bind_parameter_count(stmt_) : 0; }
int Statement::column_count() const { return stmt_ ? sqlite3_column_count(stmt_) : 0; }

// ---- Connection ----

Connection::Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;
Connection::~Connection() = default;

SqlResult<Connection> Connection::open(const std::string& path, int flags) {
  install_storage_log();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually gives a handle even when opening fails. The message is read from it first,
    // then the handle is closed so that it does not leak.
    SqliteError err = SqliteError::from_code(db, rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  // With extended codes on, the results of later calls can match sqlite3_extended_errcode in
  // from_code, and is_busy has to mask them.
  sqlite3_extended_result_codes(db, 1);
  Connection c;
  c.state_ = std::make_shared<detail::ConnectionState>();
  c.state_->db = db;
  return c;
}

SqlResult<Connection> Connection::open_read_write(const std::string& path) {
  // Creates the file if it is absent. NOMUTEX turns off SQLite's own lock on the connection, so
  // callers must not use it from two threads at once.
  return open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

// Null for a connection that was default-constructed or moved from.
sqlite3* Connection::handle() const { return state_ ? state_->db : nullptr; }

SqlResult<void> Connection::execute_batch(std::string_view sql) {
  // Statement by statement, so that the failing one's message is reported as SQLite gave it.
  sqlite3* db = handle();
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_code(db, rc));
    p = tail;
    // Blanks, a comment or a lone semicolon compile to no statement; `p` has already moved past
    // them.
    if (stmt == nullptr) continue;
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      // Taken before sqlite3_finalize, as later calls on the connection may replace the message.
      // Statements that ran earlier in the script are not rolled back here.
      SqliteError err = SqliteError::from_code(db, rc);
      sqlite3_finalize(stmt);
      return std::unexpected(std::move(err));
    }
    sqlite3_finalize(stmt);
  }
  return {};
}

SqlResult<void> Connection::set_busy_timeout(int ms) {
  int rc = sqlite3_busy_timeout(handle(), ms);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_code(handle(), rc));
  return {};
}

void Connection::set_statement_cache_capacity(size_t capacity) {
  if (!state_) return;
  state_->capacity = capacity;
  // A lower capacity takes effect at once. At 0 the cache empties, and give_back then finalizes
  // every statement that returns.
  state_->evict();
}

size_t Connection::cached_statement_count() const { return state_ ? state_->lru.size() : 0; }

int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle()); }

bool Connection::in_transaction() const { return handle() != nullptr && sqlite3_get_autocommit(handle()) == 0; }

bool Connection::has_schema(std::string_view name) const {
  if (handle() == nullptr) return false;
  // SQLite lists "main" at 0, "temp" at 1 and attached files after them under their AS names; a
  // null name marks the end of the list.
  for (int i = 0;; ++i) {
    const char* schema = sqlite3_db_name(handle(), i);
    if (schema == nullptr) return false;
    if (name == schema) return true;
  }
}

// The Statement gets no home, so it is finalized, not cached, when it is released.
SqlResult<Statement> prepare_sql(Connection& conn, std::string_view sql) {
  auto stmt = compile(conn.handle(), sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  Statement st;
  st.stmt_ = *stmt;
  return st;
}

SqlResult<Statement> prepare_sql_cached(Connection& conn, std::string_view sql) {
  if (!conn.state_) return std::unexpected(SqliteError::from_code(nullptr, SQLITE_MISUSE));
  // Blanks around the text do not make a new cache entry, but a difference inside it does.
  std::string_view key = trim(sql);
  detail::ConnectionState& state = *conn.state_;
  const size_t hash = detail::ConnectionState::hash_of(key);
  Statement st;
  st.stmt_ = state.take(key, hash, st.cache_key_);
  if (st.stmt_ == nullptr) {
    auto stmt = compile(conn.handle(), sql);
    if (!stmt) return std::unexpected(std::move(stmt.error()));
    st.stmt_ = *stmt;
    st.cache_key_ = std::string(key);
  }
  // Matched by hash_back when the statement returns; the home set next is what makes release
  // return it.
  state.note_out(st.stmt_, hash);
  st.home_ = conn.state_;
  return st;
}

// ---- binding and stepping ----

SqlResult<void> bind_params(Statement& st, Params params) {
  sqlite3_stmt* s = st.raw();
  const size_t expected = static_cast<size_t>(st.parameter_count());
  // A surplus is reported as one more than needed, whatever the real number: three values for one
  // placeholder read "Got 2, needed 1".
  if (params.size() > expected) return std::unexpected(SqliteError::parameter_count(expected + 1, expected));
  if (params.size() < expected) return std::unexpected(SqliteError::parameter_count(params.size(), expected));
  for (size_t i = 0; i < params.size(); ++i) {
    // SQLite counts placeholders from 1.
    const int pos = static_cast<int>(i + 1);
    int rc = std::visit(
        [&](const auto& v) -> int {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>) {
            return sqlite3_bind_null(s, pos);
          } else if constexpr (std::is_same_v<V, int64_t>) {
            return sqlite3_bind_int64(s, pos, v);
          } else if constexpr (std::is_same_v<V, double>) {
            return sqlite3_bind_double(s, pos, v);
          } else if constexpr (std::is_same_v<V, std::string_view>) {
            // A null pointer would bind NULL; an empty text must stay an empty text.
            return sqlite3_bind_text64(s, pos, v.data() ? v.data() : "", v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          } else {
            // An empty span may have a null pointer, which would bind NULL; a zeroblob of length 0
            // stays a blob. SQLITE_TRANSIENT in the other cases makes SQLite copy the bytes, so
            // the caller's memory may go away after binding.
            if (v.empty()) return sqlite3_bind_zeroblob(s, pos, 0);
            return sqlite3_bind_blob64(s, pos, v.data(), v.size(), SQLITE_TRANSIENT);
          }
        },
        params[i].value());
    if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_code(sqlite3_db_handle(s), rc));
  }
  return {};
}

// True means a row is ready to be read, false that there are no more. The statement is not reset
// at the end; that is left to the caller or to release.
SqlResult<bool> sqlite_rows_next(Statement& st) {
  sqlite3_stmt* s = st.raw();
  if (s == nullptr) return false;
  int rc = sqlite3_step(s);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(SqliteError::from_code(sqlite3_db_handle(s), rc));
}

SqlResult<void> reset_statement(Statement& st) {
  sqlite3_stmt* s = st.raw();
  if (s == nullptr) return {};
  // After a failed step sqlite3_reset returns that step's error again. This is why
  // run_prepared_statement ignores the result on paths where it already holds an error.
  int rc = sqlite3_reset(s);
  if (rc != SQLITE_OK) return std::unexpected(SqliteError::from_code(sqlite3_db_handle(s), rc));
  return {};
}

// Runs a statement that must not return rows and gives the number of rows it changed. Each way out
// resets the statement, so it can be bound again.
SqlResult<int64_t> run_prepared_statement(Statement& st, Params params) {
  if (auto b = bind_params(st, params); !b) {
    (void)reset_statement(st);
    return std::unexpected(std::move(b.error()));
  }
  sqlite3* db = st.raw() ? sqlite3_db_handle(st.raw()) : nullptr;
  // SQLite's change count keeps the last write's value across statements that write
  // nothing; only a statement that moved the total changed rows.
  const int64_t before = db ? sqlite3_total_changes64(db) : 0;
  auto step = sqlite_rows_next(st);
  if (!step) {
    (void)reset_statement(st);
    return std::unexpected(std::move(step.error()));
  }
  if (*step) {
    (void)reset_statement(st);
    return std::unexpected(SqliteError::returned_row());
  }
  // After an UPDATE of 3 rows, a CREATE TABLE leaves sqlite3_changes64 at 3 but does not move the
  // total, so the result is 0. Rows changed by triggers move the total but are not part of the
  // returned count.
  const int64_t changed = (db && sqlite3_total_changes64(db) != before) ? sqlite3_changes64(db) : 0;
  if (auto r = reset_statement(st); !r) return std::unexpected(std::move(r.error()));
  return changed;
}

// ---- columns ----

std::optional<std::string> utf8_problem(std::string_view bytes) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    // Most stored text is ASCII (ids, keys, JSON): a plain byte needs no sequence check.
    if (b[i] < 0x80) {
      ++i;
      continue;
    }
    const platform::Utf8Sequence seq = platform::check_utf8_sequence(b + i, n - i);
    if (seq.incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
    if (seq.width == 0) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", seq.bad_length, i);
    i += seq.width;
  }
  return std::nullopt;
}

int Row::column_count() const { return sqlite3_column_count(stmt_); }

std::string_view Row::column_name(int position) const {
  const char* name = sqlite3_column_name(stmt_, position);
  // The view points into memory owned by the statement and must not be kept after it is finalized.
  return name ? std::string_view(name) : std::string_view();
}

namespace {

// Checks the position and gives the column's class, or the column-index error.
SqlResult<int> column_class(sqlite3_stmt* s, int position) {
  // SQLite leaves reading a column outside the row undefined, so the position is checked before
  // any read.
  if (position < 0 || position >= sqlite3_column_count(s)) {
    return std::unexpected(SqliteError::column_index(position));
  }
  // Asked before the value is read, because a conversion by a sqlite3_column call can make the
  // reported type meaningless.
  return sqlite3_column_type(s, position);
}

SqliteError wrong(sqlite3_stmt* s, int cls, int position) {
  const char* name = sqlite3_column_name(s, position);
  return SqliteError::wrong_type(class_name(cls), position, name ? name : "");
}

SqlResult<std::string> read_text(sqlite3_stmt* s, int position) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, position));
  // Asked after sqlite3_column_text, so that it counts the bytes of the UTF-8 form. Using this
  // length also keeps text that contains a zero byte whole.
  const int len = sqlite3_column_bytes(s, position);
  std::string_view text = p ? std::string_view(p, static_cast<size_t>(len)) : std::string_view();
  if (auto problem = utf8_problem(text)) {
    return std::unexpected(SqliteError{SqliteErrorKind::Utf8, 0, fmt::format("{} at index {}", *problem, position)});
  }
  return std::string(text);
}

Blob read_blob(sqlite3_stmt* s, int position) {
  const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(s, position));
  const int len = sqlite3_column_bytes(s, position);
  // SQLite gives a null pointer for a blob of length zero, which becomes an empty Blob.
  return p ? Blob(p, p + len) : Blob();
}

// Reads by the stored class and does not let SQLite convert: the text '5' read as int64_t is a
// WrongType error. The one widening is from integer to double.
template <class T>
SqlResult<T> read_plain(sqlite3_stmt* s, int position, int cls) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (cls != SQLITE_TEXT) return std::unexpected(wrong(s, cls, position));
    return read_text(s, position);
  } else if constexpr (std::is_same_v<T, int64_t>) {
    if (cls != SQLITE_INTEGER) return std::unexpected(wrong(s, cls, position));
    return static_cast<int64_t>(sqlite3_column_int64(s, position));
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    if (cls != SQLITE_INTEGER) return std::unexpected(wrong(s, cls, position));
    int64_t v = sqlite3_column_int64(s, position);
    // 4294967295 still fits; 4294967296 and -1 are reported as OutOfRange instead of wrapping.
    if (v < 0 || v > std::numeric_limits<uint32_t>::max()) {
      return std::unexpected(SqliteError::out_of_range(v, position));
    }
    return static_cast<uint32_t>(v);
  } else if constexpr (std::is_same_v<T, double>) {
    // Whole numbers may be stored as integers, so 3 reads as 3.0. Beyond 2^53 the result may be
    // rounded.
    if (cls == SQLITE_INTEGER) return static_cast<double>(sqlite3_column_int64(s, position));
    if (cls != SQLITE_FLOAT) return std::unexpected(wrong(s, cls, position));
    return sqlite3_column_double(s, position);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (cls != SQLITE_INTEGER) return std::unexpected(wrong(s, cls, position));
    return sqlite3_column_int64(s, position) != 0;
  } else if constexpr (std::is_same_v<T, Blob>) {
    if (cls != SQLITE_BLOB) return std::unexpected(wrong(s, cls, position));
    return read_blob(s, position);
  } else {
    // A type without a branch above stops the build here. SqlValue takes whatever class is stored,
    // NULL included.
    static_assert(std::is_same_v<T, SqlValue>);
    switch (cls) {
      case SQLITE_INTEGER:
        return SqlValue(static_cast<int64_t>(sqlite3_column_int64(s, position)));
      case SQLITE_FLOAT:
        return SqlValue(sqlite3_column_double(s, position));
      case SQLITE_TEXT: {
        auto t = read_text(s, position);
        if (!t) return std::unexpected(std::move(t.error()));
        return SqlValue(std::move(*t));
      }
      case SQLITE_BLOB:
        return SqlValue(read_blob(s, position));
      default:
        return SqlValue();
    }
  }
}

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

}  // namespace

// NULL becomes an empty optional. For a plain type it is a WrongType error naming the class
// "Null", except for SqlValue, which can hold it.
template <class T>
SqlResult<T> Row::get(int position) const {
  auto cls = column_class(stmt_, position);
  if (!cls) return std::unexpected(std::move(cls.error()));
  if constexpr (IsOptional<T>::value) {
    using Inner = typename IsOptional<T>::Inner;
    if (*cls == SQLITE_NULL) return T();
    auto v = read_plain<Inner>(stmt_, position, *cls);
    if (!v) return std::unexpected(std::move(v.error()));
    return T(std::move(*v));
  } else {
    return read_plain<T>(stmt_, position, *cls);
  }
}

// The template's body is visible in this file only, so callers elsewhere can link just the types
// listed here. A new type needs a line here and, unless it is an optional of a known one, a branch
// in read_plain.
template SqlResult<std::string> Row::get<std::string>(int) const;
template SqlResult<int64_t> Row::get<int64_t>(int) const;
template SqlResult<uint32_t> Row::get<uint32_t>(int) const;
template SqlResult<double> Row::get<double>(int) const;
template SqlResult<bool> Row::get<bool>(int) const;
template SqlResult<Blob> Row::get<Blob>(int) const;
template SqlResult<SqlValue> Row::get<SqlValue>(int) const;
template SqlResult<std::optional<std::string>> Row::get<std::optional<std::string>>(int) const;
template SqlResult<std::optional<int64_t>> Row::get<std::optional<int64_t>>(int) const;
template SqlResult<std::optional<uint32_t>> Row::get<std::optional<uint32_t>>(int) const;
template SqlResult<std::optional<double>> Row::get<std::optional<double>>(int) const;
template SqlResult<std::optional<bool>> Row::get<std::optional<bool>>(int) const;
template SqlResult<std::optional<Blob>> Row::get<std::optional<Blob>>(int) const;

}  // namespace tw::core
