// What a purge removes from the log lines it rewrites, and the row changes of decoded lines.
//
// A purge removes items for good, so the lines that remain must not keep them: a row change is
// dropped from a line's op rows and from its inverse when it names a removed row, names no known
// table, or refers to a purged id. An id refers when it is a whole text value anywhere in the
// change, or one of the colon-joined parts of the change's key ("entryId:propertyId:kind:
// memberId"); a text that merely contains the id (a longer id, a document's prose) does not, and
// an empty id refers to nothing.
#pragma once

#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/json/value.h"

namespace tw::core {

// Removed rows as (table name, id) pairs.
using RemovedRows = std::set<std::pair<std::string, std::string>>;

// Whether the purge drops `change` (a row change in JSON): its ("table", "id") pair is removed,
// its table is none of the thirteen, or it refers to one of `ids`, tested in that order.
bool purge_drops_row_change(const RemovedRows& removed, std::span<const std::string> ids, const json::Value& change);

// A log line as sync apply decodes it: its op ({"command":…,"rows":[…]}) and its inverse list.
struct DecodedLogLine {
  json::Value op;
  json::Value inverse;
};

// Every row change of the lines, in order: per line the op's "rows", then the inverse; a part
// that is not an array adds nothing. The pointers point into `lines`.
std::vector<const json::Value*> line_row_changes(std::span<const DecodedLogLine> lines);

}  // namespace tw::core
