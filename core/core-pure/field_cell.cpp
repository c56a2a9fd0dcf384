/*
 * Reads one field of an entry, either as a cell for filtering, sorting, grouping and counting or
 * as a value for formulas. Keys for the entry's own fields are answered from its row; other keys
 * are resolved to a property of the entry's collection and converted by kind. FieldCellReader does
 * this for one key over many entries, keeping the resolved property and prepared formula until the
 * collection changes. The two conversions differ on purpose in places: a missing checkbox is false
 * as a cell but null in a formula, and a stopwatch gives milliseconds as a cell but minutes in a
 * formula.
 */
#include "core/core-pure/field_cell.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <ostream>

#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula_property.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

// A stored empty string counts as no text, so callers give an empty cell or a null for it.
bool has_text(const ValueData* row) { return row != nullptr && row->text && !row->text->empty(); }

// Infinities and NaN are treated as missing. NaN in particular compares false with everything and
// would upset an ordering.
std::optional<double> finite_number(const ValueData* row) {
  if (row == nullptr || !row->num || !std::isfinite(*row->num)) return std::nullopt;
  return *row->num;
}

// A document counts only when it holds something besides white space; it is then used whole.
const std::string* document_text(const ReadEntry& entry, std::string_view property_id) {
  const std::string* doc = entry.document(property_id);
  // Trimming serves only this test; the returned pointer is to the entry's own text with its outer
  // white space intact.
  if (doc == nullptr || tw::schema::trim_unicode_space(*doc).empty()) return nullptr;
  return doc;
}

double children_count(const ReadEntry& entry, const RowSource& rows) {
  return static_cast<double>(rows.children(entry.row.id).size());
}

// {"bpm": [...]}: one cell per element, finite numbers kept, everything else a gap.
std::optional<Series> bpm_series(const tw::json::Value& value) {
  // An empty optional means "not a series", and stored_formula_value then passes the JSON on
  // unchanged. An empty "bpm" array is different: it gives a series without cells.
  if (!value.is_object()) return std::nullopt;
  const tw::json::Value* bpm = value.find("bpm");
  if (bpm == nullptr || !bpm->is_array()) return std::nullopt;
  Series cells;
  cells.reserve(bpm->as_array().size());
  for (const tw::json::Value& element : bpm->as_array()) {
    // Gaps keep the positions of later elements: [120, "x", 128] becomes 120, a gap, 128.
    if (element.is_number() && std::isfinite(element.as_number())) {
      cells.emplace_back(element.as_number());
    } else {
      cells.emplace_back(std::nullopt);
    }
  }
  return cells;
}

}  // namespace

std::string_view cell_kind_name(FieldCell::Kind kind) {
  // The kind's numeric value is the index, so the names must stay in the order of the enumerators,
  // with one name for each.
  static constexpr std::string_view kNames[] = {"empty", "number", "text", "boolean", "date", "ids", "collection", "json"};
  return kNames[static_cast<size_t>(kind)];
}

FieldCellReader::FieldCellReader(std::string_view key, const RowSource& rows, const TimeContext& context)
    : key_(key), rows_(rows), context_(context) {
  // These keys must match the ones entry_field_cell handles. A key missing here would be looked up
  // as a property by cell() instead of being read from the entry's row.
  static constexpr std::string_view kBuiltin[] = {"@date",      "@icon",      "@title",      "@parent",
                                                  "@createdAt", "@updatedAt", "@collection", "@childrenSummary"};
  builtin_ = std::find(std::begin(kBuiltin), std::end(kBuiltin), key) != std::end(kBuiltin);
}

// Changes the cached members, so concurrent calls need separate readers. Entries grouped by
// collection profit most, because each change of collection repeats the lookup and the formula's
// preparation.
FieldCell FieldCellReader::cell(const ReadEntry& entry) {
  if (builtin_) return entry_field_cell(entry, key_, rows_, context_);
  // Entries sharing a layout share a collection, so the common case needs no compare of ids.
  const bool same_collection =
      looked_up_ && ((layout_ != nullptr && entry.layout == layout_) || entry.row.collection_id == collection_);
  // looked_up_ keeps the first call from matching the initial collection_. A property that was not
  // found is cached as well, as a null property_, so its collection is not searched again for each
  // entry.
  if (!same_collection) {
    collection_ = entry.row.collection_id;
    property_ = rows_.property_in(key_, collection_);
    // The formula and the property list belong to the previous collection and would give wrong
    // results if kept.
    formula_.reset();
    properties_.reset();
    looked_up_ = true;
    // Positions are meaningful only within one layout. When property and entry do not share it,
    // layout_ is null, which turns off prefetching and leaves the comparison of ids to recognise
    // the collection.
    layout_ = property_ != nullptr && property_->layout == entry.layout ? entry.layout : nullptr;
    positions_.clear();
    // A formula has no slot of its own to fetch; the positions of the properties it reads are
    // added once it has been prepared.
    if (layout_ != nullptr && property_->row.kind != PropertyKind::Formula) positions_.push_back(property_->position);
  }
  if (property_ == nullptr) return FieldCell::empty();
  if (property_->row.kind != PropertyKind::Formula) return property_cell(*property_, entry, rows_, context_);
  // Prepared at the first formula cell of a collection and reused for the following entries. Until
  // then positions_ is empty and the prefetch calls do nothing for a formula.
  if (!formula_) {
    if (!properties_) properties_ = rows_.properties(collection_);
    formula_.emplace(*property_, rows_, context_, *properties_);
    for (const ResolvedReference& reference : formula_->references()) {
      // References without a property, or to one of another layout, are passed over because their
      // positions would not fit this entry's flat_index.
      if (layout_ != nullptr && reference.property != nullptr && reference.property->layout == layout_) {
        positions_.push_back(reference.property->position);
      }
    }
  }
  // A formula that yields no result shows as an empty cell; the reason is not passed on.
  auto result = formula_->value(entry);
  return result ? formula_value_cell(*result) : FieldCell::empty();
}

// First of two steps for an entry that will be read soon: this one fetches the slot numbers and
// prefetch_values follows them to the values. Both are hints and leave the results of cell()
// unchanged.
void FieldCellReader::prefetch_slots(const ReadEntry& entry) const {
  if (layout_ == nullptr || entry.layout != layout_) return;
  for (const uint32_t at : positions_) {
    // flat_index can be shorter than the layout, so the position is checked before an address is
    // formed.
    if (at < entry.flat_index.size()) __builtin_prefetch(&entry.flat_index[at]);
  }
}

// Reads flat_index itself, so it gains most when prefetch_slots ran for the same entry some time
// earlier.
void FieldCellReader::prefetch_values(const ReadEntry& entry) const {
  if (layout_ == nullptr || entry.layout != layout_) return;
  for (const uint32_t at : positions_) {
    // Slots count from 1 and 0 means no stored value: slot 3 refers to flat_values[2]. A position
    // past the end is treated as 0.
    const uint32_t slot = at < entry.flat_index.size() ? entry.flat_index[at] : 0;
    if (slot == 0 || slot > entry.flat_values.size()) continue;
    const ValueData& value = entry.flat_values[slot - 1];
    // Text and number get a hint each because they can lie on different cache lines.
    __builtin_prefetch(&value.text);
    __builtin_prefetch(&value.num);
  }
}

FieldCell entry_field_cell(const ReadEntry& entry, std::string_view key, const RowSource& rows,
                           const TimeContext& context) {
  const EntryRow& row = entry.row;
  if (key == "@date") return FieldCell::date(row.date_start, row.all_day, row.date_end);
  if (key == "@icon") return row.icon ? FieldCell::text(*row.icon) : FieldCell::empty();
  // A title is always a text cell, even when it is "", whereas an empty Text property gives an
  // empty cell.
  if (key == "@title") return FieldCell::text(row.title);
  if (key == "@parent") {
    // An entry without a parent gives an ids cell with an empty list, not an empty cell.
    std::vector<std::string> ids;
    if (row.parent_id) ids.push_back(*row.parent_id);
    return FieldCell::ids(std::move(ids));
  }
  if (key == "@createdAt") return FieldCell::date(row.created_at, false);
  if (key == "@updatedAt") return FieldCell::date(row.updated_at, false);
  if (key == "@collection") return FieldCell::collection(row.collection_id);
  if (key == "@childrenSummary") return FieldCell::number(children_count(entry, rows));
  // The key is looked up only within the entry's own collection; an unknown one gives an empty
  // cell and no error.
  const ReadProperty* property = rows.property_in(key, row.collection_id);
  if (property == nullptr) return FieldCell::empty();
  return property_cell(*property, entry, rows, context);
}

FieldCell property_cell(const ReadProperty& property, const ReadEntry& entry, const RowSource& rows,
                        const TimeContext& context) {
  const std::string& id = property.row.id;
  const ValueData* value = entry.value(property);
  switch (property.row.kind) {
    case PropertyKind::Text:
      return has_text(value) ? FieldCell::text(*value->text) : FieldCell::empty();
    case PropertyKind::Document:
    case PropertyKind::Grid: {
      const std::string* doc = document_text(entry, id);
      return doc != nullptr ? FieldCell::text(*doc) : FieldCell::empty();
    }
    case PropertyKind::Number:
    case PropertyKind::Scaler: {
      std::optional<double> x = finite_number(value);
      return x ? FieldCell::number(*x) : FieldCell::empty();
    }
    case PropertyKind::Checkbox:
      // A checkbox never gives an empty cell: a missing value and a stored false look the same
      // here.
      return FieldCell::boolean(value != nullptr && value->boolean.value_or(false));
    case PropertyKind::Date:
      if (value == nullptr || !value->date_start) return FieldCell::empty();
      return FieldCell::date(*value->date_start, value->all_day.value_or(false), value->date_end);
    case PropertyKind::Json:
      if (value == nullptr || !value->json || value->json->is_null()) return FieldCell::empty();
      return FieldCell::json(*value->json);
    case PropertyKind::Stopwatch: {
      // The cell holds milliseconds, while a formula reading the same stopwatch gets minutes.
      std::optional<double> total = value != nullptr ? stopwatch_total_ms(*value) : std::nullopt;
      return total ? FieldCell::number(*total) : FieldCell::empty();
    }
    case PropertyKind::Formula: {
      // Computes the formula from the property alone on each call, without the prepared formula
      // that FieldCellReader keeps. Reading many entries is better done through the reader.
      auto result = compute_formula_property_value(property, entry, rows, context);
      return result ? formula_value_cell(*result) : FieldCell::empty();
    }
    case PropertyKind::Children:
      return FieldCell::number(children_count(entry, rows));
    case PropertyKind::Tags: {
      // A tag in the Trash is left out of every filter, sort, group and count, as it is of the
      // entry's answer.
      std::vector<std::string> kept;
      if (const std::vector<std::string>* members = entry.member_list(id)) {
        kept.reserve(members->size());
        for (const std::string& tag_id : *members) {
          if (!rows.tag_in_trash(tag_id)) kept.push_back(tag_id);
        }
      }
      return FieldCell::ids(std::move(kept));
    }
    case PropertyKind::Relation:
    case PropertyKind::Media: {
      const std::vector<std::string>* members = entry.member_list(id);
      // Members are copied in stored order without checking that they still exist. A missing list
      // gives an ids cell with no ids.
      return FieldCell::ids(members != nullptr ? *members : std::vector<std::string>{});
    }
  }
  return FieldCell::empty();
}

FieldCell formula_value_cell(const FormulaValue& value) {
  switch (value.kind()) {
    case ValueKind::Number: return FieldCell::number(value.as_number());
    case ValueKind::Text: return FieldCell::text(value.as_text());
    case ValueKind::Boolean: return FieldCell::boolean(value.as_boolean());
    case ValueKind::Datetime: return FieldCell::date(value.as_datetime(), false);
    // A duration becomes a plain number in minutes, so a formula that returns a 90000 ms stopwatch
    // gives 1.5 where the stopwatch's own cell gives 90000.
    case ValueKind::Duration: return FieldCell::number(value.as_duration());
    case ValueKind::Json: return FieldCell::json(value.as_json());
    case ValueKind::Null:
    // A series or a list of children has no single cell to stand for it, so it falls through to
    // the empty cell, like null.
    case ValueKind::Series:
    case ValueKind::Children: break;
  }
  return FieldCell::empty();
}

FormulaValue property_formula_value(const ReadProperty& property, const ReadEntry& entry, const RowSource& rows,
                                    const TimeContext& context) {
  const std::string& id = property.row.id;
  switch (property.row.kind) {
    case PropertyKind::Document:
    case PropertyKind::Grid: {
      const std::string* doc = document_text(entry, id);
      return doc != nullptr ? FormulaValue::text(*doc) : FormulaValue::null();
    }
    case PropertyKind::Media:
    case PropertyKind::Formula:
      // Neither kind offers a value to a formula by this way; in particular, a formula property is
      // not evaluated here.
      return FormulaValue::null();
    case PropertyKind::Tags: {
      std::vector<std::string> names;
      if (const auto* members = entry.member_list(id)) {
        for (const std::string& tag_id : *members) {
          // A tag without a name is left out, so the text can list fewer names than the entry has
          // tags.
          if (auto name = rows.tag_name(tag_id)) names.push_back(std::move(*name));
        }
      }
      return join_names(names);
    }
    case PropertyKind::Relation: {
      std::vector<std::string> titles;
      if (const auto* members = entry.member_list(id)) {
        for (const std::string& entry_id : *members) {
          // Ids that lead to no entry are skipped. The others keep their stored order, and an id
          // listed twice gives its title twice.
          if (const ReadEntry* related = rows.entry(entry_id)) titles.push_back(related->row.title);
        }
      }
      return join_names(titles);
    }
    case PropertyKind::Children:
      return FormulaValue::number(children_count(entry, rows));
    default:
      // The remaining kinds need only the stored value and the time zone, so stored_formula_value
      // can also be called without an entry or rows.
      return stored_formula_value(property.row.kind, entry.value(property), context.zone);
  }
}

FormulaValue stored_formula_value(PropertyKind kind, const ValueData* value, const TimeZone& zone) {
  if (value == nullptr) return FormulaValue::null();
  switch (kind) {
    case PropertyKind::Text:
      return has_text(value) ? FormulaValue::text(*value->text) : FormulaValue::null();
    case PropertyKind::Number:
    case PropertyKind::Scaler: {
      std::optional<double> x = finite_number(value);
      return x ? FormulaValue::number(*x) : FormulaValue::null();
    }
    case PropertyKind::Checkbox:
      // Unlike the cell, a formula can tell a checkbox that was never set (null) from one stored
      // as false.
      return value->boolean ? FormulaValue::boolean(*value->boolean) : FormulaValue::null();
    case PropertyKind::Date: {
      if (!value->date_start) return FormulaValue::null();
      // An all-day start is held as UTC midnight: 2024-06-19 becomes 2024-06-19T04:00:00Z for New
      // York. A start with a time of day is already a moment and stays as it is.
      int64_t start = *value->date_start;
      // An all-day date names a calendar day, so a formula sees it at that day's local midnight.
      if (value->all_day.value_or(false)) start = start_of_day_ms(utc_civil_date(start), zone);
      return FormulaValue::datetime(start);
    }
    case PropertyKind::Json: {
      if (!value->json || value->json->is_null()) return FormulaValue::null();
      // The series test must come first, because a "bpm" object is valid JSON too and would
      // otherwise reach formulas as plain JSON.
      if (auto cells = bpm_series(*value->json)) return FormulaValue::series(std::move(*cells));
      return FormulaValue::json(*value->json);
    }
    case PropertyKind::Stopwatch: {
      std::optional<double> total = stopwatch_total_ms(*value);
      // Durations count minutes, hence the division by 60000: 90000 ms becomes 1.5.
      return total ? FormulaValue::duration(*total / 60000.0) : FormulaValue::null();
    }
    default:
      return FormulaValue::null();
  }
}

FormulaValue join_names(const std::vector<std::string>& texts) {
  std::string joined;
  bool any = false;
  for (const std::string& text : texts) {
    // Empty names are dropped before the separator is added, so "A", "" and "B" give "A, B". If
    // nothing is left the result is null and not an empty text.
    if (text.empty()) continue;
    if (any) joined += ", ";
    joined += text;
    any = true;
  }
  return any ? FormulaValue::text(std::move(joined)) : FormulaValue::null();
}

std::optional<double> stopwatch_total_ms(const ValueData& value) {
  const tw::json::Value* intervals = value.json && value.json->is_object() ? value.json->find("intervals") : nullptr;
  // An "intervals" array takes precedence over the stored number even when none of its items
  // counts: an empty array gives 0, not a missing value.
  if (intervals != nullptr && intervals->is_array()) {
    // Intervals of 0 to 60000 and 100000 to 130000 give 90000. Overlapping intervals are not
    // merged, so their shared time counts twice.
    double total = 0;
    for (const tw::json::Value& interval : intervals->as_array()) {
      if (!interval.is_object()) continue;
      const tw::json::Value* start_member = interval.find("start");
      const tw::json::Value* end_member = interval.find("end");
      // An interval still without an end adds nothing, so the total does not depend on the current
      // time.
      if (start_member == nullptr || end_member == nullptr) continue;
      std::optional<int64_t> start = json_time_ms(*start_member);
      std::optional<int64_t> end = json_time_ms(*end_member);
      // Besides unreadable times this drops reversed and zero-length intervals. The unsigned
      // subtraction below relies on it, since a start after its end would wrap round to a huge
      // count.
      if (!start || !end || *start >= *end) continue;
      // Times are clamped to the whole 64-bit range, so the difference of two extreme ones does
      // not fit a signed count; as an unsigned count it always does.
      total += static_cast<double>(static_cast<uint64_t>(*end) - static_cast<uint64_t>(*start));
    }
    return total;
  }
  // Reached only without an "intervals" array; the plain number is then taken as the total in
  // milliseconds.
  if (value.num && std::isfinite(*value.num)) return *value.num;
  return std::nullopt;
}

// GoogleTest finds this function by its name and argument type, so a failed comparison prints the
// cell's kind and content instead of raw bytes.
void PrintTo(const FieldCell& cell, std::ostream* os) {
  *os << cell_kind_name(cell.kind());
  switch (cell.kind()) {
    case FieldCell::Kind::Empty: return;
    case FieldCell::Kind::Number: *os << ' ' << cell.as_number(); return;
    case FieldCell::Kind::Text: *os << " \"" << cell.as_text() << '"'; return;
    case FieldCell::Kind::Boolean: *os << (cell.as_boolean() ? " true" : " false"); return;
    case FieldCell::Kind::Date: {
      const CellDate& d = cell.as_date();
      *os << ' ' << d.start << (d.all_day ? " all-day" : "");
      if (d.end) *os << " to " << *d.end;
      return;
    }
    case FieldCell::Kind::Ids:
      // An empty list prints just the kind's name, which still differs from the output for an
      // empty cell.
      for (const std::string& id : cell.as_ids()) *os << ' ' << id;
      return;
    case FieldCell::Kind::Collection: *os << ' ' << cell.as_collection(); return;
    case FieldCell::Kind::Json: *os << ' ' << tw::json::to_text(cell.as_json()); return;
  }
}

}  // namespace tw::pure
