/*
 * Turns the stored rows of one entry into the flat map that rules judge. `read_entry_facts` loads
 * the value rows and the member rows and hands them, with the thread's AI-limits mark, to
 * `build_entry_facts`, which touches no storage. That walks the properties and takes each fact
 * either from the member rows (tags, relations, media) or from the property's value row. A
 * property without a usable value adds nothing to the map. The two queries are separate, so they
 * agree with each other through the caller's transaction.
 */
#include "core/tarnwick-core/automations/facts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "core/core-pure/formula/civil_time.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core::automations {
namespace {

// The property's kind picks the column to read; whatever else the row holds is ignored. An empty
// text counts as no value, just like an unset column.
std::optional<json::Value> scalar_fact(const PropertyRow& property, const ValueRow& value) {
  switch (property.kind) {
    case PropertyKind::Text:
      if (value.text && !value.text->empty()) return json::Value(*value.text);
      return std::nullopt;
    case PropertyKind::Number:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler:
      // JSON has no form for NaN or infinity, so such a number is treated as unset.
      if (value.num && std::isfinite(*value.num)) return json::Value(*value.num);
      return std::nullopt;
    case PropertyKind::Checkbox:
      // Tests whether the box has a stored state, not whether it is ticked: a stored false is a
      // fact of its own.
      if (value.boolean) return json::Value(*value.boolean);
      return std::nullopt;
    case PropertyKind::Date:
      if (!value.date_start) return std::nullopt;
      // The all-day flag chooses the form. The instant 1700000000000 gives "2023-11-14" with it
      // and "2023-11-14T22:13:20.000Z" without; both are taken in UTC, so the result does not
      // depend on the device's zone.
      if (value.all_day.value_or(false)) return json::Value(pure::date_text(pure::utc_civil_date(*value.date_start)));
      return json::Value(fact_time_text(*value.date_start));
    case PropertyKind::Json:
      if (value.json) return *value.json;
      return std::nullopt;
    default:
      // Kinds without a case here, such as Document and Formula, have no fact even when their row
      // holds a text or a number.
      return std::nullopt;
  }
}

// Member ids of one property in order_key order (rows of equal keys keep their order).
std::optional<json::Value> member_fact(const PropertyRow& property, std::span<const ValueMemberRow> members) {
  // Pointers into the caller's rows, so sorting moves no row and `members` itself keeps its order.
  std::vector<const ValueMemberRow*> own;
  for (const ValueMemberRow& m : members) {
    if (m.property_id == property.id) own.push_back(&m);
  }
  if (own.empty()) return std::nullopt;
  std::stable_sort(own.begin(), own.end(),
                   [](const ValueMemberRow* a, const ValueMemberRow* b) { return a->order_key < b->order_key; });
  // A single-choice tag property gives one bare id, not a list. If several rows exist, the lowest
  // order key wins: "t2" at "b" and "t1" at "a" give "t1". Relations and media stay lists even
  // with one member.
  if (property.kind == PropertyKind::Tags && !property.config.multiple) return json::Value(own.front()->member_id);
  json::Array ids;
  ids.reserve(own.size());
  for (const ValueMemberRow* m : own) ids.emplace_back(m->member_id);
  return json::Value(std::move(ids));
}

}  // namespace

std::string fact_time_text(int64_t instant_ms) { return pure::utc_iso_text(instant_ms); }

EntryFacts build_entry_facts(std::string_view title, std::span<const PropertyRow> properties,
                             std::span<const ValueRow> values, std::span<const ValueMemberRow> members,
                             bool ai_limits) {
  EntryFacts facts;
  if (!title.empty()) facts.emplace(std::string(kTitleFactKey), json::Value(title));
  for (const PropertyRow& property : properties) {
    // Skipped before any row is looked at, so a rule cannot tell a closed property from one
    // without a value.
    if (ai_limits && property.config.no_ai) continue;
    std::optional<json::Value> fact;
    switch (property.kind) {
      case PropertyKind::Tags:
      case PropertyKind::Relation:
      case PropertyKind::Media:
        fact = member_fact(property, members);
        break;
      default:
        for (const ValueRow& value : values) {
          if (value.property_id == property.id) {
            fact = scalar_fact(property, value);
            // The first row of the property settles it, even when that row yields no fact.
            break;
          }
        }
    }
    if (fact) facts.insert_or_assign(property.id, std::move(*fact));
  }
  return facts;
}

Result<EntryFacts> read_entry_facts(Connection& conn, const EntryRow& entry, std::span<const PropertyRow> properties) {
  static const std::string values_sql = fmt::format("SELECT {} FROM value WHERE entry_id = ?1", kValueColumns);
  // The sorting here is a convenience; `member_fact` sorts again, because `build_entry_facts`
  // accepts members in any order.
  static const std::string members_sql =
      fmt::format("SELECT {} FROM value_member WHERE entry_id = ?1 ORDER BY property_id, order_key", kValueMemberColumns);
  auto value_st = prepare_cached(conn, values_sql);
  if (!value_st) return fail(std::move(value_st.error()));
  auto values = mapped(query_rows(*value_st, {entry.id}, map_value_row));
  if (!values) return fail(std::move(values.error()));
  auto member_st = prepare_cached(conn, members_sql);
  if (!member_st) return fail(std::move(member_st.error()));
  auto members = mapped(query_rows(*member_st, {entry.id}, map_value_member_row));
  if (!members) return fail(std::move(members.error()));
  // The mark is read at this moment and on this thread, so it has to be set before the call for
  // closed properties to be left out.
  return build_entry_facts(entry.title, properties, *values, *members, in_automation());
}

Result<std::vector<PropertyRow>> list_collection_properties(Connection& conn, std::string_view collection_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM property WHERE collection_id = ?1 AND deleted_at IS NULL ORDER BY order_key", kPropertyColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  return mapped(query_rows(*st, {collection_id}, map_property_row));
}

}  // namespace tw::core::automations
