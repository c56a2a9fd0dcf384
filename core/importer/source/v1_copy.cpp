/*
 * Loads a SQLite file into a V1Copy held in memory. read_v1_copy checks the path, opens the
 * database through open_v1_read_only, lists the table names and takes the tables one by one in
 * name order. From the column names, table_columns decides whether a table goes to
 * read_key_values, goes to read_id_docs or is entered with no rows. Key/value tables all write to
 * one map, so the name order matters. The first error ends the load and the partly filled V1Copy
 * is dropped.
 */
#include "core/importer/source/v1_copy.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "core/importer/source/v1_open.h"
#include "core/importer/source/work_copy.h"
#include "core/json/tree.h"

namespace tw::importer {
namespace {

ImportError sql_error(const core::SqliteError& e) { return ImportError{e.text, std::nullopt}; }

// A table name cannot be bound as an SQL parameter, so it is made a quoted identifier with inner
// quotes doubled: we"ird becomes "we""ird".
std::string quoted_table(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

enum class TableShape { KeyValue, IdDoc, Other };

struct TableColumns {
  TableShape shape = TableShape::Other;
  bool has_data = false;
};

// The shape rests on column names alone, compared byte for byte, so a column ID does not count as
// id. Declared types are not looked at.
ImportResult<TableColumns> table_columns(core::Connection& conn, const std::string& quoted) {
  auto st = core::prepare_sql(conn, "PRAGMA table_info(" + quoted + ")");
  if (!st) return std::unexpected(sql_error(st.error()));
  auto names = core::query_rows(*st, {}, core::column<std::string>(1));
  if (!names) return std::unexpected(sql_error(names.error()));
  auto has = [&](std::string_view c) { return std::find(names->begin(), names->end(), c) != names->end(); };
  TableColumns out;
  // A doc column rules out the key/value shape: (k, v, doc) is Other, while (id, k, v, doc) is
  // IdDoc.
  if (has("k") && has("v") && !has("doc")) out.shape = TableShape::KeyValue;
  else if (has("id") && has("doc")) out.shape = TableShape::IdDoc;
  out.has_data = has("data");
  return out;
}

// The case numbers are positions in SqlValue's list of types, so reordering that list changes what
// this returns. NULL ends in the default and reads as empty text.
std::string cell_text(const core::SqlValue& v) {
  switch (v.index()) {
    case 1: return std::to_string(std::get<int64_t>(v));
    case 2: return v1_real_text(std::get<double>(v));
    case 3: return std::get<std::string>(v);
    case 4: {
      std::string out = std::to_string(std::get<core::Blob>(v).size());
      out.insert(out.begin(), '<');
      out.append(" bytes>");
      return out;
    }
    default: return {};
  }
}

ImportResult<void> read_key_values(core::Connection& conn, const std::string& quoted,
                                   std::map<std::string, std::string, std::less<>>& kv) {
  auto st = core::prepare_sql(conn, "SELECT k, v FROM " + quoted);
  if (!st) return std::unexpected(sql_error(st.error()));
  // Pairs are collected before any reaches kv, so a table that fails halfway adds nothing. v may
  // be of any storage class, but k must be text.
  auto pairs = core::query_rows(*st, {}, [](const core::Row& row) -> core::SqlResult<std::pair<std::string, std::string>> {
    auto v = row.get<core::SqlValue>(1);
    if (!v) return std::unexpected(std::move(v.error()));
    auto k = row.get<std::string>(0);
    if (!k) return std::unexpected(std::move(k.error()));
    return std::pair{std::move(*k), cell_text(*v)};
  });
  if (!pairs) return std::unexpected(sql_error(pairs.error()));
  for (auto& [k, v] : *pairs) kv.insert_or_assign(std::move(k), std::move(v));
  return {};
}

struct RawRow {
  std::string id;
  std::string doc;
  std::optional<core::Blob> data;
};

ImportResult<std::vector<V1Row>> read_id_docs(core::Connection& conn, const std::string& name,
                                               const std::string& quoted, bool has_data) {
  // The literal NULL keeps three columns in both queries, so the row reader below can take index 2
  // without knowing has_data.
  const std::string sql = has_data ? "SELECT id, doc, data FROM " + quoted + " ORDER BY id"
                                   : "SELECT id, doc, NULL FROM " + quoted + " ORDER BY id";
  auto st = core::prepare_sql(conn, sql);
  if (!st) return std::unexpected(sql_error(st.error()));
  std::vector<V1Row> rows;
  // Each row is parsed as it is stepped, so the text of only one document is held at a time.
  std::optional<ImportError> doc_error;
  auto read = core::query_rows_into<std::vector<V1Row>>(
      *st, {},
      [&](const core::Row& row) -> core::SqlResult<V1Row> {
        auto id = row.get<std::string>(0);
        if (!id) return std::unexpected(std::move(id.error()));
        auto doc = row.get<std::string>(1);
        if (!doc) return std::unexpected(std::move(doc.error()));
        auto data = row.get<std::optional<core::Blob>>(2);
        if (!data) return std::unexpected(std::move(data.error()));
        auto tree = json::Tree::parse(*doc);
        if (!tree) {
          // doc_error keeps the table, row and parser text; the SqliteError returned after it
          // serves to stop the stepping.
          doc_error = ImportError{"table " + name + ", row " + *id + ": its doc is not JSON", tree.error().text()};
          return std::unexpected(core::SqliteError{core::SqliteErrorKind::Conversion, 0, doc_error->message});
        }
        return V1Row{std::move(*id), tree->to_value(tree->root()), std::move(*data)};
      },
      std::move(rows));
  // Checked before read, which has failed as well in this case but has no cause to give.
  if (doc_error) return std::unexpected(std::move(*doc_error));
  if (!read) return std::unexpected(sql_error(read.error()));
  // ORDER BY follows the collation of the id column: under NOCASE, a comes before B. Sorting again
  // by bytes puts B first whatever the file declares.
  std::stable_sort(read->begin(), read->end(), [](const V1Row& a, const V1Row& b) { return a.id < b.id; });
  return std::move(*read);
}

}  // namespace

core::SqlResult<core::Connection> open_v1_read_only(const std::string& path) {
  // SQLITE_OPEN_NOMUTEX leaves out SQLite's own locking on the connection, so two threads must not
  // use it at once.
  auto conn = core::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return conn;
  sqlite3* db = conn->handle();
  // Nothing the file declares may run: no schema-defined functions in views or triggers, no
  // triggers or views at all, no extensions, and no writes through the schema tables.
  const std::array<std::pair<int, int>, 5> settings = {{{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                                        {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                                        {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
                                                        {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
                                                        {SQLITE_DBCONFIG_ENABLE_VIEW, 0}}};
  // A setting that SQLite refuses fails the open, so no caller gets a connection with just some of
  // them applied.
  for (auto [option, value] : settings) {
    if (int rc = sqlite3_db_config(db, option, value, nullptr); rc != SQLITE_OK)
      return std::unexpected(core::SqliteError::from_code(db, rc));
  }
  if (auto r = conn->execute_batch("PRAGMA trusted_schema=OFF"); !r) return std::unexpected(std::move(r.error()));
  return conn;
}

// The result refers into tables, or to one shared empty list, so it must not outlive this V1Copy
// or a change to that table's entry.
const std::vector<V1Row>& V1Copy::rows(std::string_view table) const {
  static const std::vector<V1Row> kNone;
  auto it = tables.find(table);
  return it == tables.end() ? kNone : it->second;
}

std::string v1_real_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest fixed form that reads back as the same double: DBL_MAX has 309 digits and the
  // smallest subnormal 324 decimals.
  std::array<char, 400> buffer;
  // With no precision given, 2.0 gives 2, the same text as the integer 2, and 1e-7 gives
  // 0.0000001. The smallest subnormal takes 327 characters with a minus sign and the leading "0.",
  // which fits the buffer.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buffer.data(), end);
}

ImportResult<V1Copy> read_v1_copy(const std::string& path) {
  // This must stay ahead of the open, so that a path in the staging area is refused whether or not
  // a file exists there.
  if (is_under_local_import(path)) {
    return import_failure("refusing to open " + path +
                          " directly: copy it into .local/work/ first (tarnwick_importer::copy_to_work)");
  }
  auto conn = open_v1_read_only(path);
  if (!conn) return import_failure("open " + path + " read-only", conn.error().text);

  auto list = core::prepare_sql(
      *conn, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name");
  if (!list) return std::unexpected(sql_error(list.error()));
  auto names = core::query_rows(*list, {}, core::column<std::string>(0));
  if (!names) return std::unexpected(sql_error(names.error()));
  list = core::Statement();

  V1Copy out;
  for (const std::string& name : *names) {
    const std::string quoted = quoted_table(name);
    auto columns = table_columns(*conn, quoted);
    if (!columns) return std::unexpected(std::move(columns.error()));
    // Stays empty for KeyValue and Other, yet the table is still entered below, so its name shows
    // up in tables.
    std::vector<V1Row> rows;
    if (columns->shape == TableShape::KeyValue) {
      if (auto r = read_key_values(*conn, quoted, out.kv); !r) return std::unexpected(std::move(r.error()));
    } else if (columns->shape == TableShape::IdDoc) {
      auto read = read_id_docs(*conn, name, quoted, columns->has_data);
      if (!read) return std::unexpected(std::move(read.error()));
      rows = std::move(*read);
    }
    out.tables.insert_or_assign(name, std::move(rows));
  }
  return out;
}

std::vector<std::string> json_string_items(std::span<const json::Value> items) {
  std::vector<std::string> out;
  for (const json::Value& item : items) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

}  // namespace tw::importer
