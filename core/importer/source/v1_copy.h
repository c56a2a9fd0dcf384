// The older app's database as the importer sees it: every table loaded into memory from a work
// copy in one read-only pass. Most tables hold rows of (id, JSON document[, bytes]); a few hold
// (k, v) pairs, all of which are merged into one map. Every later step of an import reads the
// V1Copy and never runs SQL again.
//
// The file is outside bytes: it is opened read-only with the schema untrusted, extensions off
// and the defensive flag on, and only real tables are listed, so a view, trigger or virtual
// table in it never runs any code of its own. A JSON document nested too deeply, a cell of the
// wrong storage class or text that is not UTF-8 fails the whole read; nothing partial is given.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/source/import_error.h"
#include "core/json/value.h"

namespace tw::importer {

// One row of an id/doc table.
struct V1Row {
  std::string id;                             // column `id`, as stored
  json::Value doc;                            // column `doc` parsed; any JSON value
  std::optional<std::vector<uint8_t>> data;   // column `data` where the table has one and it is not NULL
  bool operator==(const V1Row&) const = default;
};

struct V1Copy {
  // Every table but SQLite's own, by name in byte order. An id/doc table holds its rows sorted
  // by id (bytes; equal ids keep the database's order); a key/value table or one of any other
  // shape holds an empty list.
  std::map<std::string, std::vector<V1Row>, std::less<>> tables;
  // The pairs of every key/value table; of two tables with one key, the later by name wins.
  std::map<std::string, std::string, std::less<>> kv;

  // The rows of a table, empty when the file has no such table.
  const std::vector<V1Row>& rows(std::string_view table) const;
  bool operator==(const V1Copy&) const = default;
};

// Loads the work copy at `path`. Refuses a path inside the app's import staging area (which
// holds the person's untouched original) before anything is opened.
ImportResult<V1Copy> read_v1_copy(const std::string& path);

// The text items of a JSON array, in order; every other item is skipped.
std::vector<std::string> json_string_items(std::span<const json::Value> items);

// How a `v` cell of a key/value table reads as text ("<2 bytes>" for a blob of two bytes).
// Exposed for the tests of the REAL form.
std::string v1_real_text(double value);

}  // namespace tw::importer
