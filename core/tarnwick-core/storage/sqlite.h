// The thin layer every read and write of the engine goes through: SQLite connections with a
// cache of prepared statements, parameters bound by position, typed column reads, and the
// read forms query_row, query_row_optional, query_rows and run_prepared_statement.
//
// Contract: a Statement belongs to the Connection it was prepared on and must not outlive it.
// A connection is used by one thread at a time (the engine keeps each behind a mutex); nothing
// here takes a lock. A read never leaves a statement mid-step: every form resets it before
// returning, and a cached statement goes back to its connection's cache when it is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace tw::core {

enum class SqliteErrorKind {
  ParameterCount,     // values bound do not match the statement's parameters
  NoRows,             // query_row found no row
  ColumnIndex,        // a column position past the row's columns
  WrongType,          // the column's class is not accepted by the declared type
  OutOfRange,         // an integer outside the declared type's range
  Utf8,               // text bytes that are not UTF-8
  ReturnedRow,        // run_prepared_statement stepped onto a row
  SeveralStatements,  // prepare_sql was given more than one statement
  Conversion,         // a column whose content cannot be turned into the caller's type
  Sqlite,             // SQLite itself returned an error code
};

// The error value of the SQLite layer; `text` is what a person sees inside the storage error.
struct SqliteError {
  SqliteErrorKind kind = SqliteErrorKind::Sqlite;
  int code = 0;  // SQLite's extended result code, for kind Sqlite
  std::string text;

  // Busy or locked (primary result code 5 or 6): another connection holds a lock.
  bool is_busy() const;

  static SqliteError parameter_count(size_t given, size_t needed);
  static SqliteError no_rows();
  static SqliteError column_index(int position);
  static SqliteError wrong_type(std::string_view class_name, int position, std::string_view column);
  static SqliteError out_of_range(int64_t value, int position);
  static SqliteError returned_row();
  static SqliteError several_statements();
  // A conversion that failed after the column was taken, e.g. an unknown enumeration name.
  static SqliteError conversion(std::string_view from_class, int position, std::string_view detail);
  // SQLite's message for `rc` on `db` (or its standard text when the connection has none).
  static SqliteError from_code(sqlite3* db, int rc);
};

template <class T>
using SqlResult = std::expected<T, SqliteError>;

using Blob = std::vector<uint8_t>;

// One column value of any class, as read by the "any value" type.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string, Blob>;

// One parameter value, bound at ?1, ?2, ... in order. Texts are copied at binding; an empty
// text binds an empty text, never NULL; an absent optional binds NULL.
class Param {
 public:
  Param(std::nullptr_t) {}
  Param(std::nullopt_t) {}
  Param(std::string_view s) : v_(s) {}
  Param(const std::string& s) : v_(std::string_view(s)) {}
  Param(const char* s) : v_(std::string_view(s)) {}
  Param(const std::optional<std::string>& s) {
    if (s) v_ = std::string_view(*s);
  }
  Param(std::optional<std::string_view> s) {
    if (s) v_ = *s;
  }
  template <class I>
    requires std::is_integral_v<I>
  Param(I i) : v_(static_cast<int64_t>(i)) {}
  Param(double d) : v_(d) {}
  Param(std::span<const uint8_t> b) : v_(b) {}
  Param(const Blob& b) : v_(std::span<const uint8_t>(b)) {}
  Param(const SqlValue& value);

  using Value = std::variant<std::monostate, int64_t, double, std::string_view, std::span<const uint8_t>>;
  const Value& value() const { return v_; }

 private:
  Value v_;
};

using Params = std::span<const Param>;

class Connection;
namespace detail {
struct ConnectionState;
}

// A prepared statement. Move-only; finalized when dropped, or handed back to its connection's
// cache when it came from prepare_sql_cached.
class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  sqlite3_stmt* raw() const { return stmt_; }
  int parameter_count() const;
  int column_count() const;

 private:
  friend SqlResult<Statement> prepare_sql(Connection& conn, std::string_view sql);
  friend SqlResult<Statement> prepare_sql_cached(Connection& conn, std::string_view sql);
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  std::weak_ptr<detail::ConnectionState> home_;  // set for cached statements
  std::string cache_key_;
};

// One SQLite connection and its cache of prepared statements (least recently used first out).
class Connection {
 public:
  Connection();
  Connection(Connection&&) noexcept;
  Connection& operator=(Connection&&) noexcept;
  ~Connection();

  // Opens `path` with SQLite's open flags (SQLITE_OPEN_* values).
  static SqlResult<Connection> open(const std::string& path, int flags);
  // Read-write, created when missing, without SQLite's own mutex.
  static SqlResult<Connection> open_read_write(const std::string& path);

  sqlite3* handle() const;
  explicit operator bool() const { return handle() != nullptr; }

  // Runs a batch of statements separated by semicolons; rows they yield are ignored.
  SqlResult<void> execute_batch(std::string_view sql);
  SqlResult<void> set_busy_timeout(int ms);
  void set_statement_cache_capacity(size_t capacity);
  size_t cached_statement_count() const;
  int64_t last_insert_rowid() const;
  // True while a transaction is open on the connection.
  bool in_transaction() const;
  // Whether a database of that schema name ("main", "temp", or an attached one) is open on the
  // connection. Asks SQLite's own list, without running a statement.
  bool has_schema(std::string_view name) const;

 private:
  friend SqlResult<Statement> prepare_sql_cached(Connection& conn, std::string_view sql);
  std::shared_ptr<detail::ConnectionState> state_;
};

// Compiles the first statement of `sql`. Text after it may hold only blanks and comments.
SqlResult<Statement> prepare_sql(Connection& conn, std::string_view sql);
// As prepare_sql, through the connection's cache, keyed by the text without outer blanks.
SqlResult<Statement> prepare_sql_cached(Connection& conn, std::string_view sql);

// The current row of a statement, read by position and declared type.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}
  int column_count() const;
  std::string_view column_name(int position) const;

  // T is one of: std::string, int64_t, uint32_t, double, bool, Blob, SqlValue, or
  // std::optional of any but SqlValue (absent for NULL).
  template <class T>
  SqlResult<T> get(int position) const;

 private:
  sqlite3_stmt* stmt_;
};

// Binds `params` to the statement (checking their number against its parameters).
SqlResult<void> bind_params(Statement& st, Params params);
// One step: true on a row, false at the end.
SqlResult<bool> sqlite_rows_next(Statement& st);
// Resets the statement; gives the failure of the reset, if any.
SqlResult<void> reset_statement(Statement& st);

namespace detail {
template <class F>
using MappedResult = std::invoke_result_t<F&, const Row&>;
template <class F>
using MappedValue = typename MappedResult<F>::value_type;
}  // namespace detail

// The first row, given to `mapper`; the no-rows error when there is none. Further rows are
// never read.
template <class F>
detail::MappedResult<F> query_row(Statement& st, Params params, F&& mapper) {
  if (auto b = bind_params(st, params); !b) {
    (void)reset_statement(st);
    return std::unexpected(std::move(b.error()));
  }
  auto step = sqlite_rows_next(st);
  if (!step) {
    (void)reset_statement(st);
    return std::unexpected(std::move(step.error()));
  }
  if (!*step) {
    if (auto r = reset_statement(st); !r) return std::unexpected(std::move(r.error()));
    return std::unexpected(SqliteError::no_rows());
  }
  auto out = mapper(Row(st.raw()));
  (void)reset_statement(st);
  return out;
}
template <class F>
detail::MappedResult<F> query_row(Statement& st, std::initializer_list<Param> params, F&& mapper) {
  return query_row(st, Params(params.begin(), params.size()), std::forward<F>(mapper));
}

// As query_row, a missing row being absent; every other error stays an error.
template <class F>
SqlResult<std::optional<detail::MappedValue<F>>> query_row_optional(Statement& st, Params params,
                                                                    F&& mapper) {
  auto r = query_row(st, params, std::forward<F>(mapper));
  if (r) return std::optional<detail::MappedValue<F>>(std::move(*r));
  if (r.error().kind == SqliteErrorKind::NoRows) return std::optional<detail::MappedValue<F>>();
  return std::unexpected(std::move(r.error()));
}
template <class F>
SqlResult<std::optional<detail::MappedValue<F>>> query_row_optional(Statement& st,
                                                                    std::initializer_list<Param> params,
                                                                    F&& mapper) {
  return query_row_optional(st, Params(params.begin(), params.size()), std::forward<F>(mapper));
}

// Every row, mapped and collected into Container: a std::vector keeps row order, a std::set
// holds each value once in order, a std::map (mapper gives pairs) keeps the later row of a
// repeated key. Nothing partial is returned: the first failure is the result. `out` may come
// with room already reserved by a caller that knows about how many rows there are.
template <class Container, class F>
SqlResult<Container> query_rows_into(Statement& st, Params params, F&& mapper, Container out = Container{}) {
  if (auto b = bind_params(st, params); !b) {
    (void)reset_statement(st);
    return std::unexpected(std::move(b.error()));
  }
  for (;;) {
    auto step = sqlite_rows_next(st);
    if (!step) {
      (void)reset_statement(st);
      return std::unexpected(std::move(step.error()));
    }
    if (!*step) {
      if (auto r = reset_statement(st); !r) return std::unexpected(std::move(r.error()));
      return out;
    }
    auto v = mapper(Row(st.raw()));
    if (!v) {
      (void)reset_statement(st);
      return std::unexpected(std::move(v.error()));
    }
    if constexpr (requires { out.push_back(std::move(*v)); }) {
      out.push_back(std::move(*v));
    } else if constexpr (requires { out.insert_or_assign(std::move(v->first), std::move(v->second)); }) {
      out.insert_or_assign(std::move(v->first), std::move(v->second));
    } else {
      out.insert(std::move(*v));
    }
  }
}
template <class F>
SqlResult<std::vector<detail::MappedValue<F>>> query_rows(Statement& st, Params params, F&& mapper) {
  return query_rows_into<std::vector<detail::MappedValue<F>>>(st, params, std::forward<F>(mapper));
}
template <class F>
SqlResult<std::vector<detail::MappedValue<F>>> query_rows(Statement& st,
                                                          std::initializer_list<Param> params,
                                                          F&& mapper) {
  return query_rows(st, Params(params.begin(), params.size()), std::forward<F>(mapper));
}

// Runs a statement for its effect: the number of rows it changed; a row is an error.
SqlResult<int64_t> run_prepared_statement(Statement& st, Params params = {});
inline SqlResult<int64_t> run_prepared_statement(Statement& st, std::initializer_list<Param> params) {
  return run_prepared_statement(st, Params(params.begin(), params.size()));
}

// A mapper that reads column `position` as T.
template <class T>
auto column(int position) {
  return [position](const Row& row) { return row.get<T>(position); };
}

// The first problem in `bytes` as UTF-8, worded like "invalid utf-8 sequence of 1 bytes from
// index 0"; nothing when the bytes are valid.
std::optional<std::string> utf8_problem(std::string_view bytes);

}  // namespace tw::core
