#include "core/folder/copy/database_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <expected>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/folder/format/file_names.h"
#include "core/folder/format/mentions.h"
#include "core/folder/model/visibility.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::folder {
namespace {

namespace fs = std::filesystem;
using core::Connection;
using core::SqliteError;

// The keep rules, evaluated on the snapshot. An entry's parent, a relation's target and a file
// member are kept only when their own row is kept; `open_entry` looks past the Trash because an
// attachment that a private entry in the Trash still holds would give that entry away.
constexpr std::string_view kKeepTablesSql = R"sql(
CREATE TEMP TABLE keep_collection (id TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT INTO keep_collection SELECT id FROM src.collection
  WHERE deleted_at IS NULL AND ai = 'any' AND hidden = 0 AND folder <> 'out';
CREATE TEMP TABLE keep_entry (id TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT INTO keep_entry SELECT id FROM src.entry
  WHERE deleted_at IS NULL AND hidden = 0 AND (ai IS NULL OR ai = 'any')
    AND collection_id IN (SELECT id FROM temp.keep_collection);
CREATE TEMP TABLE keep_property (id TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT INTO keep_property SELECT id FROM src.property
  WHERE deleted_at IS NULL AND collection_id IN (SELECT id FROM temp.keep_collection)
    AND COALESCE(json_extract(config_json, '$.noAi'), 0) = 0;
CREATE TEMP TABLE open_entry (id TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT INTO open_entry SELECT e.id FROM src.entry e JOIN src.collection c ON c.id = e.collection_id
  WHERE e.hidden = 0 AND (e.ai IS NULL OR e.ai = 'any') AND c.ai = 'any' AND c.hidden = 0 AND c.folder <> 'out';
CREATE TEMP TABLE keep_attachment (id TEXT PRIMARY KEY) WITHOUT ROWID;
INSERT INTO keep_attachment SELECT a.id FROM src.attachment a
  WHERE a.deleted_at IS NULL
    AND EXISTS (SELECT 1 FROM src.value_member m
                WHERE m.kind = 'file' AND m.member_id = a.id
                  AND m.entry_id IN (SELECT id FROM temp.keep_entry)
                  AND m.property_id IN (SELECT id FROM temp.keep_property))
    AND NOT EXISTS (SELECT 1 FROM src.value_member m
                    WHERE m.kind = 'file' AND m.member_id = a.id
                      AND m.entry_id NOT IN (SELECT id FROM temp.open_entry));
)sql";

// The copy's tables, in an order where `tag` sees the copied members and tag options. The
// parent comes through a join with keep_entry so that the column keeps a declared text type.
// The tables keyed by (entry, property) are read in one pass with each row looked up in the
// keep tables: the unary plus keeps SQLite from using the two IN lists to search the key once
// for every pair of kept entry and kept property, which costs several times more.
constexpr std::string_view kCopyTablesSql = R"sql(
CREATE TABLE main.collection AS
  SELECT id, name, icon, description, order_key, created_at, updated_at FROM src.collection
  WHERE id IN (SELECT id FROM temp.keep_collection);
CREATE TABLE main.property AS
  SELECT id, collection_id, name, kind, config_json, order_key, created_at, updated_at FROM src.property
  WHERE id IN (SELECT id FROM temp.keep_property);
CREATE TABLE main.entry AS
  SELECT e.id AS id, e.collection_id AS collection_id, p.id AS parent_id, e.title AS title, e.icon AS icon,
         e.date_start AS date_start, e.date_end AS date_end, e.date_tz AS date_tz, e.all_day AS all_day,
         e.order_key AS order_key, e.created_at AS created_at, e.updated_at AS updated_at
  FROM src.entry e LEFT JOIN temp.keep_entry p ON p.id = e.parent_id
  WHERE e.id IN (SELECT id FROM temp.keep_entry);
CREATE TABLE main.value AS
  SELECT entry_id, property_id, text, num, date_start, date_end, date_tz, all_day, bool, json FROM src.value
  WHERE +entry_id IN (SELECT id FROM temp.keep_entry) AND +property_id IN (SELECT id FROM temp.keep_property);
CREATE TABLE main.value_member AS
  SELECT entry_id, property_id, kind, member_id, order_key FROM src.value_member
  WHERE +entry_id IN (SELECT id FROM temp.keep_entry) AND +property_id IN (SELECT id FROM temp.keep_property)
    AND ((kind = 'tag' AND member_id IN (SELECT id FROM src.tag WHERE deleted_at IS NULL))
      OR (kind = 'relation' AND member_id IN (SELECT id FROM temp.keep_entry))
      OR (kind = 'file' AND member_id IN (SELECT id FROM temp.keep_attachment)));
CREATE TABLE main.document AS
  SELECT entry_id, property_id, markdown FROM src.document
  WHERE +entry_id IN (SELECT id FROM temp.keep_entry) AND +property_id IN (SELECT id FROM temp.keep_property);
CREATE TABLE main.property_tag AS
  SELECT property_id, tag_id, order_key FROM src.property_tag
  WHERE property_id IN (SELECT id FROM temp.keep_property)
    AND tag_id IN (SELECT id FROM src.tag WHERE deleted_at IS NULL);
CREATE TABLE main.tag AS
  SELECT id, name, color FROM src.tag
  WHERE deleted_at IS NULL
    AND (id IN (SELECT member_id FROM main.value_member WHERE kind = 'tag')
      OR id IN (SELECT tag_id FROM main.property_tag));
CREATE TABLE main.attachment AS
  SELECT id, path, name, mime, size, width, height, description, text FROM src.attachment
  WHERE id IN (SELECT id FROM temp.keep_attachment);
CREATE INDEX main.entry_by_collection ON entry (collection_id);
CREATE INDEX main.entry_by_parent ON entry (parent_id);
CREATE INDEX main.value_by_entry ON value (entry_id, property_id);
CREATE INDEX main.value_member_by_entry ON value_member (entry_id, property_id);
CREATE INDEX main.document_by_entry ON document (entry_id, property_id);
)sql";

constexpr std::string_view kLinksViewSql = R"sql(
CREATE VIEW main.links AS
  SELECT e.id AS "from", e.title AS from_title, p.id AS "to", p.title AS to_title, 'parent' AS kind
    FROM main.entry e JOIN main.entry p ON p.id = e.parent_id
  UNION ALL
  SELECT a.id, a.title, b.id, b.title, 'relation'
    FROM main.value_member m JOIN main.entry a ON a.id = m.entry_id JOIN main.entry b ON b.id = m.member_id
    WHERE m.kind = 'relation'
  UNION ALL
  SELECT a.id, a.title, b.id, b.title, 'mention'
    FROM main._mentions x JOIN main.entry a ON a.id = x.from_id JOIN main.entry b ON b.id = x.to_id;
)sql";

// How often, in SQLite virtual-machine steps, a running statement looks at the stop request.
// An interrupt that arrives between two statements would otherwise be lost.
constexpr int kStopCheckSteps = 1000;

int copy_stop_progress(void* stop) { return static_cast<CopyStop*>(stop)->requested() ? 1 : 0; }

// Registers `conn` in the stop slot; false when the worker is already being stopped.
bool register_copy_connection(CopyStop& stop, const Connection& conn) {
  sqlite3* db = conn.handle();
  sqlite3_progress_handler(db, kStopCheckSteps, copy_stop_progress, &stop);
  return stop.set_interrupt([db] { sqlite3_interrupt(db); });
}

// Closes a connection only after the stop slot no longer reaches it.
void close_copy_connection(CopyStop& stop, Connection& conn) {
  stop.clear_interrupt();
  conn = Connection();
}

// Flushes the finished copy to the disk, so the name renamed into place never points at a file
// a power cut could leave half written.
std::expected<void, std::error_code> flush_copy_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  const bool flushed = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!flushed) return std::unexpected(std::error_code(error, std::generic_category()));
  return {};
}

void remove_copy_file_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

SqliteError interrupted_error() { return SqliteError{core::SqliteErrorKind::Sqlite, SQLITE_INTERRUPT, sqlite3_errstr(SQLITE_INTERRUPT)}; }

// Runs one statement with text parameters.
core::SqlResult<void> run_with_texts(Connection& conn, std::string_view sql, std::initializer_list<core::Param> params) {
  auto st = core::prepare_sql(conn, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  auto r = core::run_prepared_statement(*st, params);
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

// Each batch of statements is one step; a stop that came between two of them ends the build
// before the next.
core::SqlResult<void> copy_batch(Connection& conn, const CopyStop& stop, std::string_view sql) {
  if (stop.requested()) return std::unexpected(interrupted_error());
  return conn.execute_batch(sql);
}

template <class Container>
core::SqlResult<Container> read_copy_texts(Connection& conn, std::string_view sql) {
  auto st = core::prepare_sql(conn, sql);
  if (!st) return std::unexpected(std::move(st.error()));
  return core::query_rows_into<Container>(*st, {}, core::column<std::string>(0));
}

char copy_name_lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string copy_name_lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), copy_name_lower_ascii);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return copy_name_lower_ascii(x) == copy_name_lower_ascii(y); });
}

// One pair of (entry, target) per entry and target, found in the entry's open documents: its
// entry mentions first, then its wiki links resolved through the folder's names.
core::SqlResult<void> insert_mentions(Connection& conn, const FolderModel& model, const FolderNames& names) {
  auto copied = read_copy_texts<std::unordered_set<std::string>>(conn, "SELECT id FROM main.entry");
  if (!copied) return std::unexpected(std::move(copied.error()));
  auto insert = core::prepare_sql(conn, "INSERT INTO main._mentions (from_id, to_id) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(std::move(insert.error()));
  for (const auto& [entry_id, documents] : model.documents) {
    if (!copied->contains(entry_id)) continue;
    std::unordered_set<std::string> written;
    auto add = [&](std::string_view target) -> core::SqlResult<void> {
      std::string id(target);
      if (!copied->contains(id) || !written.insert(id).second) return {};
      auto r = core::run_prepared_statement(*insert, {entry_id, id});
      if (!r) return std::unexpected(std::move(r.error()));
      return {};
    };
    for (const auto& [property_id, document] : documents) {
      auto property = model.properties.find(property_id);
      if (property != model.properties.end() && property->second.config.no_ai) continue;
      for (const MentionLink& link : find_mention_links(document.markdown)) {
        if (link.kind != MentionKind::entry) continue;
        if (auto r = add(link.id); !r) return r;
      }
      for (const WikiLinkTarget& link : find_wiki_links(document.markdown)) {
        auto id = folder_index_id_for_path(names, link.target);
        if (!id) continue;
        if (auto r = add(*id); !r) return r;
      }
    }
  }
  return {};
}

// A date column shown as YYYY-MM-DD when `all_day` is 1, else as a UTC time ending in Z.
std::string date_text_with_all_day(std::string_view column, std::string_view all_day) {
  return fmt::format(
      "CASE WHEN {0} IS NULL THEN NULL WHEN {1} = 1 THEN date({0} / 1000, 'unixepoch') ELSE "
      "strftime('%Y-%m-%dT%H:%M:%SZ', {0} / 1000, 'unixepoch') END",
      column, all_day);
}

// The eight columns every collection's view starts with, as (label, expression).
std::vector<std::pair<std::string, std::string>> fixed_view_columns() {
  const std::string stamp = "strftime('%Y-%m-%dT%H:%M:%SZ', {} / 1000, 'unixepoch')";
  return {
      {"id", "e.id"},
      {"Title", "e.title"},
      {"Entry date", date_text_sql("e.date_start")},
      {"Entry date end", date_text_sql("e.date_end")},
      {"Parent", "(SELECT p.title FROM entry p WHERE p.id = e.parent_id)"},
      {"Icon", "e.icon"},
      {"Created at", fmt::format(fmt::runtime(stamp), "e.created_at")},
      {"Updated at", fmt::format(fmt::runtime(stamp), "e.updated_at")},
  };
}

std::string collection_view_sql(const FolderModel& model, const core::CollectionRow& collection,
                                const std::string& view_name) {
  auto columns = fixed_view_columns();
  for (const core::PropertyRow* property : sorted_collection_items(model, collection.id)) {
    if (property->config.no_ai) continue;
    auto expression = property_column_sql(*property);
    if (!expression) continue;
    std::string label(schema::trim_unicode_space(property->name));
    auto taken = [&](const std::string& candidate) {
      return std::ranges::any_of(columns, [&](const auto& c) { return equal_ignoring_ascii_case(c.first, candidate); });
    };
    while (taken(label)) label = fmt::format("{} (property)", label);
    columns.emplace_back(std::move(label), std::move(*expression));
  }
  std::string joined;
  for (const auto& [label, expression] : columns) {
    if (!joined.empty()) joined += ",\n  ";
    joined += expression;
    joined += " AS ";
    joined += quote_sql_name(label);
  }
  return fmt::format("CREATE VIEW main.{} AS SELECT\n  {}\nFROM entry e WHERE e.collection_id = {};",
                     quote_sql_name(view_name), joined, quote_sql_text(collection.id));
}

core::SqlResult<void> create_collection_views(Connection& conn, const CopyStop& stop, const FolderModel& model) {
  auto copied = read_copy_texts<std::unordered_set<std::string>>(conn, "SELECT id FROM main.collection");
  if (!copied) return std::unexpected(std::move(copied.error()));
  auto in_use = read_copy_texts<std::set<std::string>>(conn, "SELECT lower(name) FROM main.sqlite_master");
  if (!in_use) return std::unexpected(std::move(in_use.error()));
  std::vector<const core::CollectionRow*> collections;
  for (const auto& [id, row] : model.collections) {
    if (copied->contains(id)) collections.push_back(&row);
  }
  std::ranges::sort(collections, [](const core::CollectionRow* a, const core::CollectionRow* b) {
    return std::tie(a->order_key, a->id) < std::tie(b->order_key, b->id);
  });
  for (const core::CollectionRow* collection : collections) {
    auto name = choose_view_name(collection->name, collection->id, *in_use);
    if (!name) {
      return std::unexpected(SqliteError{core::SqliteErrorKind::Sqlite, SQLITE_ERROR,
                                         fmt::format("no free view name for the collection {}", collection->id)});
    }
    if (auto r = copy_batch(conn, stop, collection_view_sql(model, *collection, *name)); !r) return r;
  }
  return {};
}

// Steps on the new copy, from the attach of the snapshot to its views; the copy is held in
// memory, and written out compacted afterwards.
core::SqlResult<void> fill_copy(Connection& copy, CopyStop& stop, const fs::path& snapshot, const FolderModel& model,
                                const FolderNames& names) {
  if (stop.requested()) return std::unexpected(interrupted_error());
  if (auto r = run_with_texts(copy, "ATTACH DATABASE ?1 AS src", {snapshot.string()}); !r) return r;
  if (auto r = copy_batch(copy, stop, "BEGIN;"); !r) return r;
  if (auto r = copy_batch(copy, stop, kKeepTablesSql); !r) return r;

  auto attachments = read_copy_texts<std::vector<std::string>>(copy, "SELECT id FROM temp.keep_attachment");
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  for (const std::string& id : *attachments) {
    if (attachment_in_database_copy(model, id)) continue;
    if (auto r = run_with_texts(copy, "DELETE FROM temp.keep_attachment WHERE id = ?1", {id}); !r) return r;
  }

  if (auto r = copy_batch(copy, stop, kCopyTablesSql); !r) return r;
  if (auto r = copy_batch(copy, stop, "CREATE TABLE main._mentions (from_id TEXT NOT NULL, to_id TEXT NOT NULL);"); !r) {
    return r;
  }
  if (auto r = insert_mentions(copy, model, names); !r) return r;
  if (auto r = copy_batch(copy, stop, "COMMIT; DETACH DATABASE src;"); !r) return r;
  if (auto r = copy_batch(copy, stop, kLinksViewSql); !r) return r;
  return create_collection_views(copy, stop, model);
}

// The snapshot holds the whole account, Hidden and private rows included, so it is taken beside
// `main.sqlite` in the data folder and never in the visible folder, where a cloud drive or an
// AI tool would see it while the copy is built.
fs::path snapshot_path_for(const fs::path& source, const fs::path& destination) {
  fs::path temp = temp_sibling_path(destination);
  std::string name = temp.filename().string();
  constexpr std::string_view kSuffix = ".twk-tmp";
  name.insert(name.size() - kSuffix.size(), ".snapshot");
  return source.parent_path() / name;
}

}  // namespace

std::string quote_sql_name(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string quote_sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

std::string date_text_sql(std::string_view column) { return date_text_with_all_day(column, "e.all_day"); }

std::optional<std::string> property_column_sql(const core::PropertyRow& property) {
  using core::PropertyKind;
  const std::string id = quote_sql_text(property.id);
  auto value_column = [&](std::string_view column) {
    return fmt::format("(SELECT v.{} FROM value v WHERE v.entry_id = e.id AND v.property_id = {})", column, id);
  };
  switch (property.kind) {
    case PropertyKind::Text:
      return value_column("text");
    case PropertyKind::Number:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler:
      return value_column("num");
    case PropertyKind::Checkbox:
      return value_column("bool");
    case PropertyKind::Json:
      return value_column("json");
    case PropertyKind::Date:
      // A date value is all-day by its own flag, not the entry's.
      return fmt::format("(SELECT {} FROM value v WHERE v.entry_id = e.id AND v.property_id = {})",
                         date_text_with_all_day("v.date_start", "v.all_day"), id);
    case PropertyKind::Document:
    case PropertyKind::Grid:
      return fmt::format("(SELECT d.markdown FROM document d WHERE d.entry_id = e.id AND d.property_id = {})", id);
    case PropertyKind::Tags:
      return fmt::format(
          "(SELECT group_concat(name, ', ') FROM (SELECT t.name AS name FROM value_member m JOIN tag t ON t.id = "
          "m.member_id WHERE m.entry_id = e.id AND m.property_id = {} AND m.kind = 'tag' ORDER BY m.order_key))",
          id);
    case PropertyKind::Relation:
      return fmt::format(
          "(SELECT group_concat(title, ', ') FROM (SELECT x.title AS title FROM value_member m JOIN entry x ON x.id = "
          "m.member_id WHERE m.entry_id = e.id AND m.property_id = {} AND m.kind = 'relation' ORDER BY m.order_key))",
          id);
    case PropertyKind::Media:
      return fmt::format(
          "(SELECT group_concat(path, ', ') FROM (SELECT a.path AS path FROM value_member m JOIN attachment a ON "
          "a.id = m.member_id WHERE m.entry_id = e.id AND m.property_id = {} AND m.kind = 'file' ORDER BY "
          "m.order_key))",
          id);
    case PropertyKind::Children:
      return std::string("(SELECT group_concat(c.title, ', ') FROM entry c WHERE c.parent_id = e.id)");
    case PropertyKind::Formula:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> choose_view_name(std::string_view collection_name, std::string_view collection_id,
                                            std::set<std::string>& in_use) {
  std::string base(schema::trim_unicode_space(collection_name));
  if (base.empty()) base = "Untitled";
  // A third clash must not fail every copy from then on, so the id tails go on growing as file
  // names' do, up to the whole id.
  std::vector<std::string> candidates{base, fmt::format("{} (collection)", base)};
  for (size_t digits : {4, 6, 8, 12, 32}) {
    candidates.push_back(fmt::format("{} {}", candidates[1], id_hex_tail(collection_id, digits)));
  }
  for (std::string& candidate : candidates) {
    if (in_use.insert(copy_name_lowered(candidate)).second) return std::move(candidate);
  }
  return std::nullopt;
}

std::optional<std::string> build_database_copy(const fs::path& source, const fs::path& destination,
                                               const FolderModel& model, const FolderNames& names, CopyStop& stop,
                                               const RetrySleep& sleep) {
  const fs::path temp = temp_sibling_path(destination);
  const fs::path snapshot = snapshot_path_for(source, destination);
  remove_copy_file_quietly(temp);
  remove_copy_file_quietly(snapshot);

  auto opened = Connection::open(source.string(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!opened) return fmt::format(fmt::runtime(kCopyOpenFailedText), opened.error().text);
  Connection src = std::move(*opened);
  if (!register_copy_connection(stop, src)) {
    close_copy_connection(stop, src);
    return std::string(kCopyStoppedText);
  }
  if (auto r = run_with_texts(src, "VACUUM INTO ?1", {snapshot.string()}); !r) {
    close_copy_connection(stop, src);
    remove_copy_file_quietly(snapshot);
    return fmt::format(fmt::runtime(kCopySnapshotFailedText), r.error().text);
  }
  close_copy_connection(stop, src);

  auto built = [&]() -> core::SqlResult<void> {
    // Built in memory and written to the temporary file in one go at the end: a copy built in
    // its file inside the visible folder would change a file there for the whole build, and
    // the watcher waits for the folder to be quiet before it reports a person's save.
    auto made = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    if (!made) return std::unexpected(std::move(made.error()));
    Connection copy = std::move(*made);
    if (!register_copy_connection(stop, copy)) {
      close_copy_connection(stop, copy);
      return std::unexpected(interrupted_error());
    }
    auto filled = fill_copy(copy, stop, snapshot, model, names);
    // VACUUM INTO writes the copy compacted, as a file of its own that is flushed once, whole,
    // before the rename.
    if (filled && stop.requested()) filled = std::unexpected(interrupted_error());
    if (filled) filled = run_with_texts(copy, "VACUUM INTO ?1", {temp.string()});
    close_copy_connection(stop, copy);
    return filled;
  }();
  remove_copy_file_quietly(snapshot);
  if (!built) {
    remove_copy_file_quietly(temp);
    return fmt::format(fmt::runtime(kCopyBuildFailedText), built.error().text);
  }
  if (auto flushed = flush_copy_file(temp); !flushed) {
    remove_copy_file_quietly(temp);
    return fmt::format(fmt::runtime(kCopyBuildFailedText), flushed.error().message());
  }
  if (auto renamed = rename_with_retry(temp, destination, sleep); !renamed) {
    remove_copy_file_quietly(temp);
    return fmt::format(fmt::runtime(kCopyReplaceFailedText), renamed.error().message());
  }
  return std::nullopt;
}

std::optional<std::string> run_database_copy(const fs::path& source, const fs::path& destination,
                                             const FolderModel& model, const FolderNames& names, CopyStop& stop,
                                             const RetrySleep& sleep) {
  auto result = build_database_copy(source, destination, model, names, stop, sleep);
  stop.clear_interrupt();
  return result;
}

}  // namespace tw::folder
