// What a purge removes from the log lines it rewrites, and the row changes of decoded lines.
//
// A purge removes items for good, so the lines that remain must not keep them: a row change is
// dropped from a line's op rows and from its inverse when it names a removed row, names no known
// table, or mentions a purged id. A change mentions an id when the id's text stands anywhere in
// the change's compact JSON: as a value, a key (a setting keyed by the id), a part of a row key,
// or inside a text (a page linking "twk://entry/<id>"). The rule is json_mentions_any's, the
// same one every purge of log lines follows; an empty id mentions nothing, so that it can never
// select every change.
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
// its table is none of the thirteen, or it mentions one of `ids`, tested in that order.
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
