/*
 * Checks a property's name and config, replaces its tag options and finds a free name for a
 * restore. Refusals travel back as errors in a Result, so a caller stops at the first one and
 * hands it on. The name check and the name search both compare lowered text with the live
 * properties of one collection, leaving out the property's own id. The config check needs no
 * database: it walks a table of keys and the kinds they suit. Only the tag options are written
 * here, after the listed tags have been looked up.
 */
#include "core/tarnwick-core/cases/property_cases_rules.h"

#include <fmt/format.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <utility>

#include "core/core-pure/view_filters_fold.h"
#include "core/json/message_text.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/cases/case_reads.h"
#include "core/tarnwick-core/read/row_mappers.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/write/apply_row_changes.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core {
namespace {

bool contains(const std::vector<std::string>& list, std::string_view id) {
  for (const auto& x : list) {
    if (x == id) return true;
  }
  return false;
}

// A set of kinds as bits.
constexpr uint32_t kinds_mask(std::initializer_list<PropertyKind> kinds) {
  uint32_t m = 0;
  // A kind with value n sets bit n, so values 1 and 3 give 2 | 8 = 10. Kind values must stay below
  // 32, since a wider shift is undefined.
  for (auto k : kinds) m |= 1u << static_cast<unsigned>(k);
  return m;
}

}  // namespace

Result<void> check_property_name(Connection& conn, std::string_view collection_id, std::string_view name,
                                 std::string_view own_id) {
  // Trimming serves this test alone. The name is stored and compared with its blanks, so " Status
  // " and "status" can live side by side.
  if (schema::trim_unicode_space(name).empty()) {
    return fail(EngineError::make(ErrorCode::Invalid, "A property needs a name.", "Send a non-empty name."));
  }
  // Looks at the first character only; "a@b" passes.
  if (name.starts_with('@')) {
    return fail(EngineError::make(
        ErrorCode::Invalid,
        fmt::format("\"{}\" starts with @, which is kept for system fields.", json::shown_in_message(name)),
        "Pick a name that does not start with @."));
  }
  auto live = read_live_properties(conn, collection_id);
  if (!live) return fail(std::move(live.error()));
  const std::string lowered = pure::lower_text(name);
  for (const PropertyRow& p : *live) {
    // Without the id test a property could not be saved under its own name or a change of its
    // case.
    if (p.id != own_id && pure::lower_text(p.name) == lowered) {
      return fail(EngineError::make(ErrorCode::AlreadyExists,
                                    fmt::format("The collection has a property called \"{}\" already ({}).", p.name,
                                                p.id),
                                    "Pick another name, or use the existing property."));
    }
  }
  return {};
}

EngineError config_key_refusal(PropertyKind kind, std::string_view key) {
  return EngineError::make(
      ErrorCode::Invalid,
      fmt::format("\"{}\" does not apply to a {} property.", json::shown_in_message(key), wire_name(kind)),
      fmt::format("Remove \"{}\" from the config, or change the kind.", json::shown_in_message(key)));
}

// Tests whether set keys suit the kind, not whether their values make sense. A flag that is false
// or a list that is empty counts as not set.
Result<void> check_property_config(PropertyKind kind, const PropertyConfig& c) {
  using K = PropertyKind;
  if (c.version != 1) {
    return fail(EngineError::make(ErrorCode::Invalid,
                                  fmt::format("{} has version {}; only version {} exists.", "The property config",
                                              c.version, 1),
                                  fmt::format("Set \"version\": {}.", 1)));
  }
  // One row of the table: whether the key is set, the name to report, and the kinds that accept
  // it.
  struct Bound {
    bool set;
    std::string_view key;
    uint32_t kinds;
  };
  // The order decides which key is reported when several do not fit: a date with both unit and
  // multiple is refused for multiple. Some rows cover two settings under one name, so autoStart
  // alone is reported as targetMs, scales as step and a child preset as childCollection.
  const Bound bound[] = {
      {c.multiple, "multiple", kinds_mask({K::Tags, K::Relation, K::Media})},
      {!c.targets.empty(), "targets", kinds_mask({K::Relation})},
      {c.reverse_label.has_value(), "reverseLabel", kinds_mask({K::Relation})},
      {c.expression.has_value(), "expression", kinds_mask({K::Formula})},
      {c.output.has_value(), "output", kinds_mask({K::Formula})},
      {c.range || c.time.has_value(), c.range ? "range" : "time", kinds_mask({K::Date})},
      {c.unit.has_value(), "unit", kinds_mask({K::Number, K::Stopwatch, K::Scaler, K::Formula})},
      {c.record_from.has_value(), "recordFrom", kinds_mask({K::Json})},
      {c.target_ms.has_value() || c.auto_start, "targetMs", kinds_mask({K::Stopwatch})},
      {c.step.has_value() || !c.scales.empty(), "step", kinds_mask({K::Scaler})},
      {c.child_collection.has_value() || c.child_preset.has_value(), "childCollection", kinds_mask({K::Children})},
      {c.accept.has_value(), "accept", kinds_mask({K::Media})},
  };
  for (const Bound& b : bound) {
    if (b.set && (b.kinds & kinds_mask({kind})) == 0) return fail(config_key_refusal(kind, b.key));
  }
  return {};
}

Result<void> write_tag_options(Writer& writer, std::string_view property_id, const std::vector<std::string>& tag_ids) {
  Connection& conn = writer.connection();
  // The whole list is looked up before the first write, so a bad last id leaves the options
  // untouched. A tag in the Trash is still found and accepted.
  for (const std::string& id : tag_ids) {
    auto tag = read_tag_row(conn, id);
    if (!tag) return fail(std::move(tag.error()));
    if (!*tag) return fail(EngineError::not_found("tag", id));
  }
  // The column list does not change, so the text is built once and reused by later calls.
  static const std::string sql = fmt::format("SELECT {} FROM property_tag WHERE property_id = ?1", kPropertyTagColumns);
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto stored = mapped(query_rows(*st, {property_id}, map_property_tag_row));
  if (!stored) return fail(std::move(stored.error()));
  for (const PropertyTagRow& option : *stored) {
    if (contains(tag_ids, option.tag_id)) continue;
    // A delete carries the key of the pair and no new row.
    auto r = apply_row_changes(writer,
                               RowChange(TableChange<PropertyTagRow>{RowOp::Delete, pair_key(option), std::nullopt}));
    if (!r) return r;
  }
  // Keys are chained from the start of the list, so the list's order becomes the sort order: [b,
  // a] gives b the key a0 and a the key a1, whatever a had before. An empty list skips the loop
  // and leaves no options.
  std::optional<std::string> previous;
  for (const std::string& id : tag_ids) {
    PropertyTagRow row{std::string(property_id), id, order_key_after(previous), writer.hlc};
    previous = row.order_key;
    if (auto r = apply_row_changes(writer, put_property_tag_change(std::move(row))); !r) return r;
  }
  return {};
}

Result<std::string> restore_name(Connection& conn, std::string_view collection_id, std::string_view name,
                                 std::string_view own_id) {
  auto live = read_live_properties(conn, collection_id);
  if (!live) return fail(std::move(live.error()));
  std::set<std::string> taken;
  for (const PropertyRow& p : *live) {
    if (p.id != own_id) taken.insert(pure::lower_text(p.name));
  }
  std::string candidate(name);
  // The loop ends: the set is finite, so some number is free.
  for (uint64_t n = 2; taken.contains(pure::lower_text(candidate)); ++n) {
    // The number goes after the original name, not after the last candidate. With "done" and "done
    // 2" live, "Done" tries "Done", then "Done 2", and settles on "Done 3".
    candidate = fmt::format("{} {}", name, n);
  }
  return candidate;
}

}  // namespace tw::core
