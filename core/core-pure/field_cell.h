// FieldCell, the value of one field key of one entry as views, aggregations, footers, filters
// and sorts read it, and the conversions from stored values to cells and to the formula values a
// formula sees when it references a property of its entry.
//
// All of it is pure: entries are read through the read side's records and the RowSource handed
// in. Nothing here fails on stored data: a value of the wrong shape for its property's kind gives
// an empty cell or null. Times are UTC milliseconds; durations inside formulas are minutes.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/formula_property.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"
#include "core/json/value.h"

namespace tw::pure {

// A date or date range in a cell.
struct CellDate {
  int64_t start = 0;
  bool all_day = false;
  std::optional<int64_t> end;
  bool operator==(const CellDate&) const = default;
};

class FieldCell {
 public:
  // The variants, in this order.
  enum class Kind : uint8_t { Empty, Number, Text, Boolean, Date, Ids, Collection, Json };

  // The empty cell.
  FieldCell() = default;

  static FieldCell empty() { return FieldCell(); }
  // Numbers, scalers, stopwatch totals in ms, counts of sub-entries, formula durations in minutes.
  static FieldCell number(double x) { return FieldCell(Payload(std::in_place_index<1>, x)); }
  static FieldCell text(std::string s) { return FieldCell(Payload(std::in_place_index<2>, std::move(s))); }
  static FieldCell boolean(bool b) { return FieldCell(Payload(std::in_place_index<3>, b)); }
  static FieldCell date(CellDate d) { return FieldCell(Payload(std::in_place_index<4>, d)); }
  static FieldCell date(int64_t start, bool all_day, std::optional<int64_t> end = std::nullopt) {
    return date(CellDate{start, all_day, end});
  }
  // Member ids (tags, relations, media) or the parent id.
  static FieldCell ids(std::vector<std::string> ids) {
    return FieldCell(Payload(std::in_place_index<5>, std::move(ids)));
  }
  // The id of the entry's collection ("@collection" only).
  static FieldCell collection(std::string id) {
    return FieldCell(Payload(std::in_place_index<6>, CollectionId{std::move(id)}));
  }
  static FieldCell json(tw::json::Value v) { return FieldCell(Payload(std::in_place_index<7>, std::move(v))); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is(Kind k) const { return kind() == k; }
  bool is_empty() const { return kind() == Kind::Empty; }

  // Accessors: each requires the matching kind.
  double as_number() const { return std::get<1>(v_); }
  const std::string& as_text() const { return std::get<2>(v_); }
  bool as_boolean() const { return std::get<3>(v_); }
  const CellDate& as_date() const { return std::get<4>(v_); }
  const std::vector<std::string>& as_ids() const { return std::get<5>(v_); }
  const std::string& as_collection() const { return std::get<6>(v_).id; }
  const tw::json::Value& as_json() const { return std::get<7>(v_); }

  // Same kind and payload (numbers compared with ==, so NaN differs from itself).
  bool operator==(const FieldCell& other) const = default;

 private:
  struct CollectionId {
    std::string id;
    bool operator==(const CollectionId&) const = default;
  };
  using Payload = std::variant<std::monostate, double, std::string, bool, CellDate, std::vector<std::string>,
                               CollectionId, tw::json::Value>;
  explicit FieldCell(Payload p) : v_(std::move(p)) {}

  Payload v_;
};

// "empty", "number", "text", "boolean", "date", "ids", "collection", "json".
std::string_view cell_kind_name(FieldCell::Kind kind);

// The cell of a field key: a built-in key ("@date", "@icon", "@title", "@parent", "@createdAt",
// "@updatedAt", "@collection", "@childrenSummary", matched byte for byte) always wins; any other
// key is looked up with RowSource::property_in for the entry's collection, and no property gives
// the empty cell.
FieldCell entry_field_cell(const ReadEntry& entry, std::string_view key, const RowSource& rows,
                           const TimeContext& context);

// Reads the cells of one field key for many entries, as one operation (a footer, a sort, an
// aggregation) does: the same cells as entry_field_cell, but the key's property, and for a
// formula property the collection's property list, are looked up once per run of entries of one
// collection rather than once per entry. Borrows the key, the RowSource and the context, which
// must not change while the reader is in use.
class FieldCellReader {
 public:
  FieldCellReader(std::string_view key, const RowSource& rows, const TimeContext& context);
  FieldCell cell(const ReadEntry& entry);

  // Hints for reading ahead (see for_each_reading_ahead): ask the memory for the value slots,
  // then for the values, that cell(entry) will read. They change nothing and cost nothing when
  // the entry belongs to another collection than the one last read or its values keep no layout.
  void prefetch_slots(const ReadEntry& entry) const;
  void prefetch_values(const ReadEntry& entry) const;

 private:
  std::string_view key_;
  const RowSource& rows_;
  const TimeContext& context_;
  bool builtin_ = false;
  bool looked_up_ = false;
  std::string collection_;                              // the collection the look-ups below are for
  const ReadProperty* property_ = nullptr;              // property_in(key, collection_)
  std::optional<std::vector<const ReadProperty*>> properties_;  // properties(collection_), once needed
  std::optional<PreparedFormula> formula_;  // property_ prepared over properties_, once needed
  const ValueLayout* layout_ = nullptr;     // the layout of collection_'s entries, when known
  std::vector<uint32_t> positions_;         // the layout positions cell() reads, once known
};

// Asks the memory for the parts of an entry's record that reading its row and finding its values
// touch.
inline void prefetch_entry_record(const ReadEntry& entry) {
  __builtin_prefetch(&entry.row);
  __builtin_prefetch(&entry.row.date_start);
  __builtin_prefetch(&entry.layout);
}

// Calls each(i) for every entry in order, the readers' reads of entries a few places ahead
// asked of the memory first, in three steps (the record, then its value slots, then the values),
// since each step needs the one before it in the cache. The entries of a view lie scattered over
// memory, and a loop that waits for each entry in turn spends most of its time waiting.
template <class F>
void for_each_reading_ahead(std::span<const ReadEntry* const> entries, std::span<FieldCellReader* const> readers,
                            F&& each) {
  constexpr size_t kRecordAhead = 12;
  constexpr size_t kSlotsAhead = 8;
  constexpr size_t kValuesAhead = 4;
  const size_t n = entries.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + kRecordAhead < n) prefetch_entry_record(*entries[i + kRecordAhead]);
    if (i + kSlotsAhead < n) {
      for (const FieldCellReader* reader : readers) reader->prefetch_slots(*entries[i + kSlotsAhead]);
    }
    if (i + kValuesAhead < n) {
      for (const FieldCellReader* reader : readers) reader->prefetch_values(*entries[i + kValuesAhead]);
    }
    each(i);
  }
}

// The cell of one property of an entry, by the property's kind. A formula property is computed;
// its failure gives the empty cell.
FieldCell property_cell(const ReadProperty& property, const ReadEntry& entry, const RowSource& rows,
                        const TimeContext& context);

// The cell of a formula result: datetimes become dates (not all-day), durations numbers of
// minutes; series and children values give the empty cell.
FieldCell formula_value_cell(const FormulaValue& value);

// The value a formula sees for a property of its entry. Formula and media properties give null
// (formulas never see another formula's value).
FormulaValue property_formula_value(const ReadProperty& property, const ReadEntry& entry, const RowSource& rows,
                                    const TimeContext& context);

// The formula value of a stored value row of a kind; no row gives null. An all-day date moves to
// local midnight of its UTC calendar day in `zone`.
FormulaValue stored_formula_value(PropertyKind kind, const ValueData* value, const TimeZone& zone);

// The non-empty texts joined with ", ", or null when none is left.
FormulaValue join_names(const std::vector<std::string>& texts);

// The total of a stopwatch value in ms: the sum of its finished "intervals" when it has such an
// array (an empty one totals 0), else its finite number, else nothing.
std::optional<double> stopwatch_total_ms(const ValueData& value);

// gtest's printer.
void PrintTo(const FieldCell& cell, std::ostream* os);

}  // namespace tw::pure
