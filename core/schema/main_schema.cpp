/*
 * Holds the SQL that creates the database tables and hands it out in two shapes: one script for
 * the whole of main.sqlite, and single tables for either file. kTables is the one source for both.
 * On first need, texts() joins its rows into the main script and derives the locked.sqlite copies
 * by cutting out clauses that only work in main.sqlite. The result is built once and kept, so the
 * public functions can return views into it. The gate index is separate: its statement is put
 * together on each call and is not part of the script.
 */
#include "core/schema/main_schema.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace tw::schema {
namespace {

// The statements of one table: its CREATE TABLE followed by its indexes, as main.sqlite has them.
struct TableText {
  // Matched exactly by table_sql, so it has to equal the name inside the CREATE statement; nothing
  // checks that the two agree.
  std::string_view name;
  // Decides whether texts() derives a locked copy. When false, asking table_sql for the locked
  // version gives an empty text, not an error.
  bool in_both_files;  // locked.sqlite holds the table too
  // Each text starts and ends with a line break and closes its statements with semicolons, so the
  // rows can be joined without a separator. For main.sqlite this text is used unchanged.
  std::string_view sql;
};

// Every table is STRICT so that SQLite refuses a value of the wrong type. There are no triggers:
// the engine is the only writer and keeps the search index itself. `parent_id`, relation
// members and `agent_entry_id` are soft references on purpose (no foreign key): the row they
// name may be in the Trash or gone, and the referring row must survive that.
// The tables are in dependency order. SQLite keeps each statement's text in the file it made, so
// a change here is a new schema version with its migration, in both files for a shared table.
constexpr TableText kTables[] = {
    {"meta", true, R"sql(
CREATE TABLE meta (
  key TEXT PRIMARY KEY NOT NULL,
  value TEXT NOT NULL
) STRICT;
)sql"},
    {"collection", false, R"sql(
CREATE TABLE collection (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  icon TEXT,
  description TEXT,
  banner_json TEXT CHECK (banner_json IS NULL OR json_valid(banner_json)),
  settings_json TEXT NOT NULL DEFAULT '{"version":1}' CHECK (json_valid(settings_json)),
  tags_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(tags_json)),
  ai TEXT NOT NULL DEFAULT 'any' CHECK (ai IN ('any', 'ask', 'local', 'none')),
  hidden INTEGER NOT NULL DEFAULT 0 CHECK (hidden IN (0, 1)),
  folder TEXT NOT NULL DEFAULT 'in' CHECK (folder IN ('in', 'database', 'out')),
  order_key TEXT NOT NULL,
  hlc TEXT NOT NULL,
  field_hlc_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(field_hlc_json)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;

CREATE INDEX collection_by_order ON collection (order_key);
)sql"},
    {"property", false, R"sql(
CREATE TABLE property (
  id TEXT PRIMARY KEY NOT NULL,
  collection_id TEXT NOT NULL REFERENCES collection (id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('text', 'document', 'grid', 'number', 'checkbox', 'date', 'tags', 'relation', 'media', 'json', 'stopwatch', 'scaler', 'formula', 'children')),
  config_json TEXT NOT NULL DEFAULT '{"version":1}' CHECK (json_valid(config_json)),
  order_key TEXT NOT NULL,
  hlc TEXT NOT NULL,
  field_hlc_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(field_hlc_json)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;

CREATE INDEX property_by_collection ON property (collection_id, order_key);
)sql"},
    {"entry", true, R"sql(
CREATE TABLE entry (
  id TEXT PRIMARY KEY NOT NULL,
  collection_id TEXT NOT NULL REFERENCES collection (id) ON DELETE CASCADE,
  parent_id TEXT,
  title TEXT NOT NULL DEFAULT '',
  icon TEXT,
  date_start INTEGER NOT NULL,
  date_end INTEGER CHECK (date_end IS NULL OR date_end >= date_start),
  date_tz TEXT,
  all_day INTEGER NOT NULL DEFAULT 0 CHECK (all_day IN (0, 1)),
  banner_json TEXT CHECK (banner_json IS NULL OR json_valid(banner_json)),
  ai TEXT CHECK (ai IS NULL OR ai IN ('any', 'ask', 'local', 'none')),
  hidden INTEGER NOT NULL DEFAULT 0 CHECK (hidden IN (0, 1)),
  order_key TEXT,
  hlc TEXT NOT NULL,
  field_hlc_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(field_hlc_json)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER,
  CHECK (parent_id IS NULL OR parent_id <> id)
) STRICT;

CREATE INDEX entry_by_collection_date ON entry (collection_id, date_start);
CREATE INDEX entry_by_parent ON entry (parent_id, order_key) WHERE parent_id IS NOT NULL;
CREATE INDEX entry_by_date ON entry (date_start);
CREATE INDEX entry_by_updated ON entry (updated_at);
CREATE INDEX entry_in_trash ON entry (deleted_at) WHERE deleted_at IS NOT NULL;
)sql"},
    {"value", true, R"sql(
CREATE TABLE value (
  entry_id TEXT NOT NULL REFERENCES entry (id) ON DELETE CASCADE,
  property_id TEXT NOT NULL REFERENCES property (id) ON DELETE CASCADE,
  text TEXT,
  num REAL,
  date_start INTEGER,
  date_end INTEGER CHECK (date_end IS NULL OR (date_start IS NOT NULL AND date_end >= date_start)),
  date_tz TEXT,
  all_day INTEGER CHECK (all_day IS NULL OR all_day IN (0, 1)),
  bool INTEGER CHECK (bool IS NULL OR bool IN (0, 1)),
  json TEXT CHECK (json IS NULL OR json_valid(json)),
  hlc TEXT NOT NULL,
  PRIMARY KEY (entry_id, property_id)
) STRICT, WITHOUT ROWID;

CREATE INDEX value_by_property_num ON value (property_id, num) WHERE num IS NOT NULL;
CREATE INDEX value_by_property_text ON value (property_id, text) WHERE text IS NOT NULL;
CREATE INDEX value_by_property_date ON value (property_id, date_start) WHERE date_start IS NOT NULL;
CREATE INDEX value_by_property_bool ON value (property_id, bool) WHERE bool IS NOT NULL;
)sql"},
    {"value_member", true, R"sql(
CREATE TABLE value_member (
  entry_id TEXT NOT NULL REFERENCES entry (id) ON DELETE CASCADE,
  property_id TEXT NOT NULL REFERENCES property (id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('tag', 'relation', 'file')),
  member_id TEXT NOT NULL,
  order_key TEXT NOT NULL DEFAULT '',
  hlc TEXT NOT NULL,
  PRIMARY KEY (entry_id, property_id, kind, member_id)
) STRICT, WITHOUT ROWID;

CREATE INDEX value_member_by_member ON value_member (member_id, kind);
CREATE INDEX value_member_by_property ON value_member (property_id, member_id);
)sql"},
    {"tag", false, R"sql(
CREATE TABLE tag (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  color TEXT,
  hlc TEXT NOT NULL,
  field_hlc_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(field_hlc_json)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;

CREATE INDEX tag_by_name ON tag (name);
)sql"},
    {"property_tag", false, R"sql(
CREATE TABLE property_tag (
  property_id TEXT NOT NULL REFERENCES property (id) ON DELETE CASCADE,
  tag_id TEXT NOT NULL REFERENCES tag (id) ON DELETE CASCADE,
  order_key TEXT NOT NULL,
  hlc TEXT NOT NULL,
  PRIMARY KEY (property_id, tag_id)
) STRICT, WITHOUT ROWID;

CREATE INDEX property_tag_by_tag ON property_tag (tag_id);
)sql"},
    {"document", true, R"sql(
CREATE TABLE document (
  entry_id TEXT NOT NULL REFERENCES entry (id) ON DELETE CASCADE,
  property_id TEXT NOT NULL REFERENCES property (id) ON DELETE CASCADE,
  vorn BLOB,
  markdown TEXT NOT NULL DEFAULT '',
  hlc TEXT NOT NULL,
  updated_at INTEGER NOT NULL,
  PRIMARY KEY (entry_id, property_id)
) STRICT, WITHOUT ROWID;
)sql"},
    {"global_collection", false, R"sql(
CREATE TABLE global_collection (
  id TEXT PRIMARY KEY NOT NULL,
  name TEXT NOT NULL,
  icon TEXT,
  description TEXT,
  banner_json TEXT CHECK (banner_json IS NULL OR json_valid(banner_json)),
  settings_json TEXT NOT NULL DEFAULT '{"version":1}' CHECK (json_valid(settings_json)),
  tags_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(tags_json)),
  order_key TEXT NOT NULL,
  hlc TEXT NOT NULL,
  field_hlc_json TEXT NOT NULL DEFAULT '{}' CHECK (json_valid(field_hlc_json)),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;
)sql"},
    {"setting", false, R"sql(
CREATE TABLE setting (
  key TEXT PRIMARY KEY NOT NULL,
  json TEXT NOT NULL CHECK (json_valid(json)),
  hlc TEXT NOT NULL,
  updated_at INTEGER NOT NULL
) STRICT;
)sql"},
    {"attachment", true, R"sql(
CREATE TABLE attachment (
  id TEXT PRIMARY KEY NOT NULL,
  path TEXT NOT NULL,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL CHECK (size >= 0),
  sha256 TEXT NOT NULL,
  width INTEGER,
  height INTEGER,
  description TEXT,
  text TEXT,
  hlc TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;

CREATE INDEX attachment_by_sha256 ON attachment (sha256);
CREATE INDEX attachment_by_path ON attachment (path);
)sql"},
    {"chat", true, R"sql(
CREATE TABLE chat (
  id TEXT PRIMARY KEY NOT NULL,
  title TEXT,
  agent_entry_id TEXT,
  incognito INTEGER NOT NULL DEFAULT 0 CHECK (incognito IN (0, 1)),
  summary TEXT,
  continued_from TEXT,
  hlc TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  closed_at INTEGER,
  deleted_at INTEGER,
  model TEXT,
  effort TEXT,
  mode TEXT CHECK (mode IS NULL OR mode IN ('auto', 'ask_first', 'plan', 'read_only'))
) STRICT;

CREATE INDEX chat_by_updated ON chat (updated_at);
CREATE INDEX chat_by_agent ON chat (agent_entry_id, updated_at) WHERE agent_entry_id IS NOT NULL;
)sql"},
    {"chat_message", true, R"sql(
CREATE TABLE chat_message (
  id TEXT PRIMARY KEY NOT NULL,
  chat_id TEXT NOT NULL REFERENCES chat (id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('user', 'assistant', 'system', 'tool')),
  parts_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(parts_json)),
  meta_json TEXT CHECK (meta_json IS NULL OR json_valid(meta_json)),
  hlc TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  deleted_at INTEGER
) STRICT;

CREATE INDEX chat_message_by_chat ON chat_message (chat_id, created_at);
)sql"},
    {"log", true, R"sql(
CREATE TABLE log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  id TEXT NOT NULL UNIQUE,
  group_id TEXT NOT NULL,
  hlc TEXT NOT NULL,
  actor_kind TEXT NOT NULL CHECK (actor_kind IN ('user', 'ai', 'twk', 'mcp', 'folder', 'import', 'automation')),
  actor_name TEXT NOT NULL DEFAULT '',
  device_id TEXT NOT NULL,
  origin TEXT,
  entry_id TEXT,
  collection_id TEXT,
  reason_json TEXT CHECK (reason_json IS NULL OR json_valid(reason_json)),
  op_json TEXT NOT NULL CHECK (json_valid(op_json)),
  inverse_json TEXT NOT NULL DEFAULT '[]' CHECK (json_valid(inverse_json)),
  at INTEGER NOT NULL
) STRICT;

CREATE INDEX log_by_group ON log (group_id, seq);
CREATE INDEX log_by_entry ON log (entry_id, seq) WHERE entry_id IS NOT NULL;
CREATE INDEX log_by_collection ON log (collection_id, seq) WHERE collection_id IS NOT NULL;
CREATE INDEX log_by_actor ON log (actor_kind, seq);
)sql"},
    {"search_fts", true, R"sql(
CREATE VIRTUAL TABLE search_fts USING fts5 (
  entry_id UNINDEXED,
  collection_id UNINDEXED,
  property_id UNINDEXED,
  header,
  body,
  tokenize = 'unicode61 remove_diacritics 2',
  prefix = '2 3'
);
)sql"},
};
// texts() adds the version row after index 0 without looking at the name. If another table moved
// to the front, the INSERT would run before meta exists; this stops the build instead.
static_assert(kTables[0].name == "meta", "the first row of meta follows its table");

// Stored as the text '1' because meta.value is a TEXT column. The same version is set as a number
// by kSetVersion, so the two have to change together.
constexpr std::string_view kSchemaVersionRow = R"sql(
INSERT INTO meta (key, value) VALUES ('schema_version', '1');
)sql";

// user_version is a number in the database file's header, which SQLite can read without any table
// being there. The statement goes at the end of the script, after all tables and indexes.
constexpr std::string_view kSetVersion = R"sql(
PRAGMA user_version = 1;
)sql";

// What locked.sqlite's copy of a table leaves out: the references to the tables that only
// main.sqlite holds (the engine deletes rows that name a gone collection or property itself),
// and log.seq's AUTOINCREMENT (the engine numbers locked lines from main.sqlite's counter, so one
// sequence runs over both files). Columns, types, defaults, checks and indexes stay as they are.
constexpr std::string_view kMainOnlyClauses[] = {
    " REFERENCES collection (id) ON DELETE CASCADE",
    " REFERENCES property (id) ON DELETE CASCADE",
    " AUTOINCREMENT",
};

// Works on the text alone, by exact match. For entry, the line "collection_id TEXT NOT NULL
// REFERENCES collection (id) ON DELETE CASCADE," becomes "collection_id TEXT NOT NULL,". The space
// at the start of each clause goes with it, so none is left before the comma. References to entry
// and chat match no clause and stay, because locked.sqlite has those tables too. A reference
// written with other spacing or another delete action would also stay, and with foreign keys
// enabled SQLite refuses writes to a table whose parent table does not exist.
std::string without_main_only_clauses(std::string_view sql) {
  std::string out(sql);
  for (std::string_view clause : kMainOnlyClauses) {
    // After an erase the rest of the text moves left, so the search goes on from the same position
    // and not beyond it. Each round shortens the text, so the loop ends.
    for (size_t at = out.find(clause); at != std::string::npos; at = out.find(clause, at)) out.erase(at, clause.size());
  }
  return out;
}

// The texts that have to be put together at run time. The main text of a single table is not here,
// since kTables already holds it.
struct Texts {
  std::string main_script;
  // Runs parallel to kTables: index i belongs to the same table in both. Entries of tables that
  // only main.sqlite holds stay empty.
  std::array<std::string, std::size(kTables)> locked_tables;
};

// Returns the same object on every call. Views into its strings stay valid until the program shuts
// down, because nothing changes them after they are built.
const Texts& texts() {
  // A function-local static is built at the first call, and the language makes other threads wait
  // until it is ready, so no lock is needed.
  static const Texts built = [] {
    Texts t;
    // Follows the order of kTables, so collection is created before property, and tag before
    // property_tag. A new table belongs after the tables it refers to.
    for (size_t i = 0; i < std::size(kTables); ++i) {
      t.main_script += kTables[i].sql;
      // The row goes only into the main script. table_sql returns meta without it for both files,
      // so a caller that creates meta from there has to write the version itself.
      if (i == 0) t.main_script += kSchemaVersionRow;
      if (kTables[i].in_both_files) t.locked_tables[i] = without_main_only_clauses(kTables[i].sql);
    }
    t.main_script += kSetVersion;
    return t;
  }();
  return built;
}

}  // namespace

// The whole script for a new, empty main.sqlite. The CREATE statements have no IF NOT EXISTS, so
// running it on a file that already has the tables fails at the first one.
std::string_view main_schema_v1_sql() { return texts().main_script; }

// Gives the CREATE statement of one table together with its indexes. The main text points straight
// into kTables and does not cause texts() to be built; the locked text comes from there. The view
// needs no freeing.
std::string_view table_sql(std::string_view table, SchemaFile file) {
  for (size_t i = 0; i < std::size(kTables); ++i) {
    // The whole name is compared, so asking for value does not stop at value_member, and case
    // matters.
    if (kTables[i].name != table) continue;
    if (file == SchemaFile::Main) return kTables[i].sql;
    // Empty for a table such as tag or setting that locked.sqlite does not hold, which looks the
    // same to the caller as an unknown name.
    return texts().locked_tables[i];
  }
  return {};
}

// Builds the statement for a partial index over the entry rows that kEntryOwnGateRows selects.
// SQLite uses such an index only for queries whose own conditions imply that WHERE clause, so
// queries meant to profit from it have to repeat the condition. The name is qualified with the
// schema because both files can be open on one connection, each with its own entry table.
std::string entry_own_gate_index_sql(std::string_view schema) {
  // SQLite takes the schema before the index name and not before the table, which it looks up in
  // that same schema. With "main" the text starts "CREATE INDEX IF NOT EXISTS main.". IF NOT
  // EXISTS lets the statement run again without an error, but it compares only the name: after a
  // change to the columns or the condition, an existing index keeps its old form until it is
  // dropped.
  return fmt::format("CREATE INDEX IF NOT EXISTS {}.{} ON entry (collection_id, ai, hidden) WHERE {};", schema,
                     kEntryOwnGateIndex, kEntryOwnGateRows);
}

}  // namespace tw::schema
