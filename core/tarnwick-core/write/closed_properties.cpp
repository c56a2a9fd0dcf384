/*
 * Finds the properties whose stored configuration has a true `noAi`, and removes what they hold
 * from lists of row changes. The reads each run one fixed SQL text through a shared prepare step
 * and pass database failures on as a failed Result. The change-list half touches no database: the
 * caller supplies the closed ids, and the list is edited in place.
 */
#include "core/tarnwick-core/write/closed_properties.h"

#include <algorithm>
#include <set>
#include <string_view>

#include "core/tarnwick-core/settings/property_config.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// json_extract yields 1 for a JSON true, 0 for false and NULL for a missing key, so a property
// without the key counts as open.
constexpr std::string_view kClosedIdsSql = "SELECT id FROM property WHERE json_extract(config_json, '$.noAi') = 1";
constexpr std::string_view kAnyClosedSql =
    "SELECT 1 FROM property WHERE json_extract(config_json, '$.noAi') = 1 LIMIT 1";
// EXCEPT works from left to right: first the tags closed properties use, then minus those an open
// property uses, then minus those a collection lists. A tag used by closed PX and open PO falls
// out at the second step.
constexpr std::string_view kClosedOnlyTagsSql =
    "WITH closed AS (SELECT id FROM property WHERE json_extract(config_json, '$.noAi') = 1),\n"
    "                    refs AS (SELECT property_id, tag_id FROM property_tag\n"
    "                             UNION ALL SELECT property_id, member_id FROM value_member WHERE kind = 'tag')\n"
    "               SELECT DISTINCT tag_id FROM refs WHERE property_id IN (SELECT id FROM closed)\n"
    "               EXCEPT SELECT tag_id FROM refs WHERE property_id NOT IN (SELECT id FROM closed)\n"
    "               EXCEPT SELECT j.value FROM collection c, json_each(c.tags_json) j";

// A statement that would take parameters is a fault of the text, not of the data.
Result<Statement> prepare_without_parameters(Connection& conn, std::string_view sql) {
  auto st = prepare_cached(conn, sql);
  if (!st) return st;
  if (st->parameter_count() != 0) {
    return fail(EngineError::make(ErrorCode::Internal, "A statement without parameters takes parameters.",
                                  std::string(kBugFix)));
  }
  return st;
}

Result<std::vector<std::string>> first_column_texts(Connection& conn, std::string_view sql) {
  auto st = prepare_without_parameters(conn, sql);
  if (!st) return fail(std::move(st.error()));
  // The empty list binds nothing, which is right only because the prepare step has ruled out
  // parameters.
  return mapped(query_rows(*st, {}, column<std::string>(0)));
}

// The property id inside a change's key: the part between the first and the second colon of a
// value, member or document key; the part before the first colon of a property tag key.
std::string_view property_of_key(RowTable table, std::string_view key) {
  // "PX:T1" gives "PX"; a key without a colon is returned whole, as find then yields npos.
  if (table == RowTable::PropertyTag) return key.substr(0, key.find(':'));
  const size_t first = key.find(':');
  if (first == std::string_view::npos) return {};
  std::string_view rest = key.substr(first + 1);
  // "E:PX" gives "PX", and anything after a second colon is cut off.
  return rest.substr(0, rest.find(':'));
}

}  // namespace

Result<std::vector<std::string>> closed_property_ids(Connection& conn) { return first_column_texts(conn, kClosedIdsSql); }

Result<bool> has_closed_properties(Connection& conn) {
  auto st = prepare_without_parameters(conn, kAnyClosedSql);
  if (!st) return fail(std::move(st.error()));
  // Two layers: the Result tells whether the read worked, the optional inside it whether a row was
  // found.
  auto row = mapped(query_row_optional(*st, {}, column<int64_t>(0)));
  if (!row) return fail(std::move(row.error()));
  return row->has_value();
}

Result<std::vector<std::string>> closed_only_tags(Connection& conn) { return first_column_texts(conn, kClosedOnlyTagsSql); }

void redact_closed_property_config(PropertyConfig& config) {
  // Starting from a fresh object means that a field added to PropertyConfig later is hidden
  // without a change here.
  PropertyConfig redacted;
  redacted.version = config.version;
  redacted.no_ai = true;
  config = std::move(redacted);
}

void strip_closed_from_changes(std::vector<RowChange>& changes, const std::vector<std::string>& closed_ids) {
  const std::set<std::string, std::less<>> closed(closed_ids.begin(), closed_ids.end());
  std::erase_if(changes, [&](const RowChange& change) {
    const RowTable table = row_change_table(change);
    if (table != RowTable::Value && table != RowTable::ValueMember && table != RowTable::PropertyTag &&
        table != RowTable::Document) {
      // Property rows stay too; the loop below redacts them.
      return false;
    }
    return closed.contains(property_of_key(table, row_change_id(change)));
  });
  for (RowChange& change : changes) {
    auto* p = std::get_if<TableChange<PropertyRow>>(&change);
    // Goes by the mark in the carried row, not by `closed_ids`. A change without a row has nothing
    // to redact.
    if (p && p->row && p->row->config.no_ai) redact_closed_property_config(p->row->config);
  }
}

}  // namespace tw::core
