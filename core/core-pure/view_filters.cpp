#include "core/core-pure/view_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <numeric>

#include "core/core-pure/date_ranges.h"
#include "core/core-pure/entry_columns.h"
#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula_columns.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/core-pure/view_filters_values.h"
#include "core/core-pure/view_footers.h"

namespace tw::pure {

namespace {

using Op = FilterOp;

constexpr Op kTextOps[] = {Op::Contains, Op::NotContains, Op::StartsWith, Op::EndsWith,
                           Op::Eq,       Op::Neq,         Op::Empty,      Op::NotEmpty};
constexpr Op kNumberOps[] = {Op::Eq, Op::Neq, Op::Gt, Op::Gte, Op::Lt, Op::Lte, Op::Between, Op::Empty, Op::NotEmpty};
constexpr Op kCheckboxOps[] = {Op::Eq, Op::Neq};
// neq is accepted too: a date column has a rule for it (the days do not overlap), and a filter
// "is not on <day>" that silently let every entry through would be wrong.
constexpr Op kDateOps[] = {Op::Before, Op::After, Op::Lt,      Op::Lte,   Op::Gt,      Op::Gte,
                           Op::Eq,     Op::Between, Op::Empty, Op::NotEmpty, Op::Neq};
constexpr Op kMemberOps[] = {Op::Contains, Op::NotContains, Op::Eq,    Op::Neq,     Op::AnyOf,
                             Op::AllOf,    Op::NoneOf,      Op::Empty, Op::NotEmpty};
constexpr Op kCollectionOps[] = {Op::Eq, Op::Neq, Op::AnyOf, Op::NoneOf};
constexpr Op kChildrenOps[] = {Op::Empty, Op::NotEmpty, Op::Eq,  Op::Neq,    Op::Gt,
                               Op::Gte,   Op::Lt,       Op::Lte, Op::Between};
constexpr Op kJsonOps[] = {Op::Empty, Op::NotEmpty};

bool is_finite_number(const FieldCell& cell) {
  return cell.is(FieldCell::Kind::Number) && std::isfinite(cell.as_number());
}

bool compare_number(Op op, double x, double v) {
  switch (op) {
    case Op::Eq: return x == v;
    case Op::Neq: return x != v;
    case Op::Gt: return x > v;
    case Op::Gte: return x >= v;
    case Op::Lt: return x < v;
    case Op::Lte: return x <= v;
    default: return false;
  }
}

// A condition's operand read once for all entries: each matcher below takes the part it needs.
struct Operand {
  const json::Value* value = nullptr;  // borrowed from the filter
  std::optional<double> number;        // filter_number(value)
  bool any_range = false;              // a between that lets every entry pass
  std::optional<double> lower, upper;  // a between's ends as numbers
  bool truth = false;                  // filter_truthy(value)
  std::string lower_text;              // lower_text(filter_text(value))
  std::string folded;                  // fold_text(filter_text(value))
  std::vector<std::string> texts;      // known member ids, or the collection ids
};

// A number condition on a cell's number: `x` is the cell's finite number, or not finite when the
// cell holds none.
bool number_value_matches(ColumnKind kind, Op op, double x, const Operand& operand) {
  if (!std::isfinite(x)) {
    if (kind != ColumnKind::Children) return op == Op::Neq;
    x = 0;
  }
  if (op == Op::Between) {
    if (operand.any_range) return true;
    return (!operand.lower || x >= *operand.lower) && (!operand.upper || x <= *operand.upper);
  }
  if (!operand.number) return false;
  return compare_number(op, x, *operand.number);
}

bool number_matches(ColumnKind kind, Op op, const FieldCell& cell, const Operand& operand) {
  return number_value_matches(kind, op, is_finite_number(cell) ? cell.as_number() : kNoColumnValue, operand);
}

bool checkbox_value_matches(Op op, bool checked, const Operand& operand) {
  return op == Op::Eq ? checked == operand.truth : checked != operand.truth;
}

bool checkbox_matches(Op op, const FieldCell& cell, const Operand& operand) {
  return checkbox_value_matches(op, cell.is(FieldCell::Kind::Boolean) && cell.as_boolean(), operand);
}

// The form of its text that a text condition compares: lower-cased for eq and neq, folded for
// the others.
EntryColumns::TextForm text_form(Op op) {
  return op == Op::Eq || op == Op::Neq ? EntryColumns::TextForm::Lower : EntryColumns::TextForm::Folded;
}

// A text condition on a cell's text in text_form(op) (the empty text for a cell without text).
bool formed_text_matches(Op op, std::string_view formed, bool blank, const Operand& operand) {
  const std::string& v = operand.folded;
  switch (op) {
    case Op::Eq: return formed == operand.lower_text;
    case Op::Neq: return formed != operand.lower_text;
    case Op::Contains: return formed.find(v) != std::string_view::npos;
    case Op::NotContains: return blank || formed.find(v) == std::string_view::npos;
    case Op::StartsWith: return !blank && formed.starts_with(v);
    case Op::EndsWith: return !blank && formed.ends_with(v);
    default: return true;
  }
}

bool text_matches(Op op, const FieldCell& cell, const Operand& operand) {
  switch (op) {
    case Op::Eq:
    case Op::Neq:
    case Op::Contains:
    case Op::NotContains:
    case Op::StartsWith:
    case Op::EndsWith: break;
    default: return true;
  }
  const std::string_view t = cell.is(FieldCell::Kind::Text) ? std::string_view(cell.as_text()) : std::string_view();
  const std::string formed = text_form(op) == EntryColumns::TextForm::Lower ? lower_text(t) : fold_text(t);
  return formed_text_matches(op, formed, is_blank_cell(cell), operand);
}

// The day of an instant of a date cell: all-day dates in UTC, timed ones in the context's zone.
CivilDate cell_day(int64_t ms, bool all_day, const TimeContext& context) {
  return all_day ? utc_civil_date(ms) : to_civil_date(ms, context.zone);
}

// A date condition's between: "from"/"to" of an object, the first two elements of an array.
bool filter_date_between(CivilDate d1, CivilDate d2, const json::Value& value, const TimeContext& context) {
  const std::optional<RangeBounds> bounds = filter_range_bounds(value);
  if (!bounds) return true;
  if (value.is_array() && value.as_array().empty()) return true;
  std::optional<CivilDate> lower;
  std::optional<CivilDate> upper;
  if (bounds->lower) {
    const DateBound b = date_bound(*bounds->lower, context);
    if (b.kind == DateBound::Kind::Days) lower = b.days.first;
    if (b.kind == DateBound::Kind::Instant) lower = to_civil_date(b.instant, context.zone);
  }
  if (bounds->upper) {
    const DateBound b = date_bound(*bounds->upper, context);
    if (b.kind == DateBound::Kind::Days) upper = b.days.last;
    if (b.kind == DateBound::Kind::Instant) upper = to_civil_date(b.instant, context.zone);
  }
  return (!lower || *lower <= d2) && (!upper || *upper >= d1);
}

bool date_matches(Op op, const FieldCell& cell, const json::Value* value, const TimeContext& context) {
  if (op == Op::Before) op = Op::Lt;
  if (op == Op::After) op = Op::Gt;
  if (!cell.is(FieldCell::Kind::Date)) return false;
  const CellDate& date = cell.as_date();
  const CivilDate d1 = cell_day(date.start, date.all_day, context);
  const CivilDate d2 = date.end ? cell_day(*date.end, date.all_day, context) : d1;
  if (value == nullptr || value->is_null() || (value->is_string() && value->as_string().empty())) return true;
  if (op == Op::Between) return filter_date_between(d1, d2, *value, context);

  DateBound b = date_bound(*value, context);
  if (b.kind == DateBound::Kind::None) return false;
  if (b.kind == DateBound::Kind::Instant) {
    if (op == Op::Eq || op == Op::Neq) {
      const CivilDate day = to_civil_date(b.instant, context.zone);
      b = DateBound::of_days({day, day});
    } else {
      const int64_t last = date.end.value_or(date.start);
      switch (op) {
        case Op::Gt: return last > b.instant;
        case Op::Gte: return last >= b.instant;
        case Op::Lt: return date.start < b.instant;
        case Op::Lte: return date.start <= b.instant;
        default: return true;
      }
    }
  }
  const CivilDate s = b.days.first;
  const CivilDate e = b.days.last;
  const bool overlap = e >= d1 && s <= d2;
  switch (op) {
    case Op::Eq: return overlap;
    case Op::Neq: return !overlap;
    case Op::Gt: return d2 > e;
    case Op::Gte: return d2 > e || overlap;
    case Op::Lt: return d1 < s;
    case Op::Lte: return d1 < s || overlap;
    default: return true;
  }
}

bool contains_id(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The operand's ids that name something the rows know, in order.
std::vector<std::string> known_member_ids(ColumnKind kind, const json::Value* value, const RowSource& rows) {
  std::vector<std::string> known;
  for (std::string& id : filter_texts(value)) {
    bool is_known = false;
    if (kind == ColumnKind::Relation) {
      const ReadEntry* e = rows.entry(id);
      is_known = e != nullptr && !e->row.deleted_at;
    } else {
      is_known = rows.tag_name(id).has_value() || rows.entry(id) != nullptr;
    }
    if (is_known) known.push_back(std::move(id));
  }
  return known;
}

bool members_match(Op op, const FieldCell& cell, const std::vector<std::string>& known) {
  if (known.empty()) return true;
  static const std::vector<std::string> kNoIds;
  const std::vector<std::string>& ids = cell.is(FieldCell::Kind::Ids) ? cell.as_ids() : kNoIds;
  switch (op) {
    case Op::Eq:
    case Op::Contains: return contains_id(ids, known.front());
    case Op::Neq:
    case Op::NotContains: return !contains_id(ids, known.front());
    case Op::AnyOf: return std::any_of(known.begin(), known.end(), [&](const auto& k) { return contains_id(ids, k); });
    case Op::NoneOf:
      return std::none_of(known.begin(), known.end(), [&](const auto& k) { return contains_id(ids, k); });
    case Op::AllOf: return std::all_of(known.begin(), known.end(), [&](const auto& k) { return contains_id(ids, k); });
    default: return true;
  }
}

bool collection_matches(Op op, const FieldCell& cell, const std::vector<std::string>& texts) {
  if (texts.empty()) return true;
  const std::string c = cell.is(FieldCell::Kind::Collection) ? cell.as_collection() : std::string();
  switch (op) {
    case Op::Eq: return c == texts.front();
    case Op::Neq: return c != texts.front();
    case Op::AnyOf: return contains_id(texts, c);
    case Op::NoneOf: return !contains_id(texts, c);
    default: return true;
  }
}

}  // namespace

bool is_blank_cell(const FieldCell& cell) {
  switch (cell.kind()) {
    case FieldCell::Kind::Empty: return true;
    case FieldCell::Kind::Number: return !std::isfinite(cell.as_number());
    case FieldCell::Kind::Text: return cell.as_text().empty();
    case FieldCell::Kind::Ids: return cell.as_ids().empty();
    case FieldCell::Kind::Json: return cell.as_json().is_null();
    case FieldCell::Kind::Boolean:
    case FieldCell::Kind::Date:
    case FieldCell::Kind::Collection: return false;
  }
  return false;
}

std::string_view filter_op_name(FilterOp op) {
  static constexpr std::array<std::string_view, 20> kNames = {
      "eq", "neq", "contains", "notContains", "startsWith", "endsWith", "empty", "notEmpty", "gt",    "gte",
      "lt", "lte", "before",   "after",       "between",    "anyOf",    "noneOf", "allOf",  "and", "or"};
  const auto i = static_cast<size_t>(op);
  return i < kNames.size() ? kNames[i] : std::string_view{};
}

std::span<const FilterOp> accepted_filter_ops(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Text: return kTextOps;
    case ColumnKind::Number: return kNumberOps;
    case ColumnKind::Checkbox: return kCheckboxOps;
    case ColumnKind::Date: return kDateOps;
    case ColumnKind::Members:
    case ColumnKind::Relation: return kMemberOps;
    case ColumnKind::Collection: return kCollectionOps;
    case ColumnKind::Children: return kChildrenOps;
    case ColumnKind::Json: return kJsonOps;
    case ColumnKind::None: return {};
  }
  return {};
}

bool filter_op_accepted(ColumnKind kind, FilterOp op) {
  const std::span<const FilterOp> ops = accepted_filter_ops(kind);
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

// GCC's false positive in a unity batch: this file is then not the compiler's main file, so it
// warns as for a class in a header, whose field type could differ between files. This class is
// defined here alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
struct PreparedFilter::Node {
  Op op = Op::Eq;
  std::vector<size_t> rules;  // a group's members, as positions in nodes_
  bool passes = false;        // a condition that lets every entry pass
  bool entry_date = false;    // the key "@date"
  const std::string* field = nullptr;  // a condition's key, borrowed from the filter
  ColumnKind kind = ColumnKind::None;
  std::optional<FieldCellReader> reader;
  Operand operand;
  // While matches_each reads columns: the condition's cells as numbers (number and checkbox
  // columns) or as texts in text_form(op), by row; both null when its cells are read one by one.
  const std::vector<double>* numbers = nullptr;
  const EntryColumns::Texts* texts = nullptr;
  std::vector<double> formula_numbers;  // a formula's numbers, when `numbers` points here
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

PreparedFilter::PreparedFilter(const Filter& filter, const RowSource& rows, const TimeContext& context)
    : rows_(rows), context_(context) {
  add(filter);
}

PreparedFilter::~PreparedFilter() = default;
PreparedFilter::PreparedFilter(PreparedFilter&&) noexcept = default;

size_t PreparedFilter::add(const Filter& filter) {
  const size_t at = nodes_.size();
  nodes_.emplace_back();
  nodes_[at].op = filter.op;
  if (filter.op == Op::And || filter.op == Op::Or) {
    std::vector<size_t> rules;
    rules.reserve(filter.rules.size());
    for (const Filter& rule : filter.rules) rules.push_back(add(rule));
    nodes_[at].rules = std::move(rules);
    return at;
  }
  Node& node = nodes_[at];
  if (!filter.field) {
    node.passes = true;
    return at;
  }
  const std::string& field = *filter.field;
  node.kind = column_kind(field, rows_);
  if (node.kind == ColumnKind::None || !filter_op_accepted(node.kind, filter.op)) {
    node.passes = true;
    return at;
  }
  node.entry_date = field == "@date";
  node.field = &field;
  node.reader.emplace(field, rows_, context_);
  Operand& operand = node.operand;
  const json::Value* value = filter.value ? &*filter.value : nullptr;
  operand.value = value;
  switch (node.kind) {
    case ColumnKind::Number:
    case ColumnKind::Children:
      if (filter.op == Op::Between) {
        const std::optional<RangeBounds> bounds = value ? filter_range_bounds(*value) : std::nullopt;
        operand.any_range = !bounds;
        if (bounds) {
          if (bounds->lower) operand.lower = filter_number(&*bounds->lower);
          if (bounds->upper) operand.upper = filter_number(&*bounds->upper);
        }
      } else {
        operand.number = filter_number(value);
      }
      break;
    case ColumnKind::Checkbox: operand.truth = filter_truthy(value); break;
    case ColumnKind::Text: {
      const std::string text = filter_text(value);
      operand.lower_text = lower_text(text);
      operand.folded = fold_text(text);
      break;
    }
    case ColumnKind::Members:
    case ColumnKind::Relation: operand.texts = known_member_ids(node.kind, value, rows_); break;
    case ColumnKind::Collection: operand.texts = filter_texts(value); break;
    case ColumnKind::Date:
    case ColumnKind::Json:
    case ColumnKind::None: break;
  }
  return at;
}

bool PreparedFilter::matches(const ReadEntry& entry) { return matches(nodes_.front(), entry, kNoRow); }

void PreparedFilter::use_columns(const EntryColumns* columns, std::string_view collection_id) {
  for (Node& node : nodes_) {
    node.numbers = nullptr;
    node.texts = nullptr;
    node.formula_numbers = {};
    if (columns == nullptr || node.passes || !node.reader || node.entry_date) continue;
    const auto key = std::string_view(*node.field);
    if (key.starts_with('@')) continue;
    const ReadProperty* property = rows_.property_in(key, collection_id);
    // The column must give the cells the reader would, read as the condition's kind reads them.
    if (property == nullptr || property_column_kind(*property) != node.kind) continue;
    switch (node.kind) {
      case ColumnKind::Number:
        if (property->row.kind == PropertyKind::Formula) {
          // Worked out for all rows at once, for this run only: a formula's cells are no column
          // the read side keeps.
          if (auto numbers = formula_column_numbers(*property, *columns, rows_, context_)) {
            node.formula_numbers = std::move(*numbers);
            node.numbers = &node.formula_numbers;
          }
          break;
        }
        node.numbers = columns->numbers(*property);
        break;
      case ColumnKind::Checkbox: node.numbers = columns->numbers(*property); break;
      case ColumnKind::Text: node.texts = columns->texts(*property, text_form(node.op), rows_); break;
      default: break;
    }
  }
}

std::vector<char> PreparedFilter::matches_each(std::span<const ReadEntry* const> entries) {
  const ColumnRows at = column_rows(entries, rows_);
  use_columns(at.columns, entries.empty() ? std::string_view() : std::string_view(entries.front()->row.collection_id));
  std::vector<FieldCellReader*> readers;
  for (Node& node : nodes_) {
    if (node.reader && node.numbers == nullptr && node.texts == nullptr) readers.push_back(&*node.reader);
  }
  std::vector<char> passes(entries.size(), 0);
  if (at.columns != nullptr && readers.empty()) {
    // Every condition reads a column or lets the entry pass: the entries' records are never
    // touched, so asking the memory for them would only wait on scattered reads.
    // The entries' rows in increasing order, each once: what select_rows takes.
    std::vector<uint32_t> asked;
    std::vector<char> row_passes;
    if (at.exact) {
      asked.resize(entries.size());
      std::iota(asked.begin(), asked.end(), 0U);
    } else {
      row_passes.assign(at.columns->size(), 0);
      for (size_t i = 0; i < entries.size(); ++i) row_passes[at[i]] = 1;
      for (uint32_t r = 0; r < row_passes.size(); ++r) {
        if (row_passes[r] != 0) asked.push_back(r);
      }
      std::fill(row_passes.begin(), row_passes.end(), 0);
    }
    std::vector<uint32_t> kept;
    select_rows(nodes_.front(), asked, kept);
    // The rows kept are positions in the columns; map them back to the entries' positions.
    if (at.exact) {
      for (const uint32_t r : kept) passes[r] = 1;
    } else {
      for (const uint32_t r : kept) row_passes[r] = 1;
      for (size_t i = 0; i < entries.size(); ++i) passes[i] = row_passes[at[i]];
    }
  } else if (at.columns != nullptr) {
    for_each_reading_ahead(entries, readers,
                           [&](size_t i) { passes[i] = matches(nodes_.front(), *entries[i], at[i]) ? 1 : 0; });
  } else {
    for_each_reading_ahead(entries, readers,
                           [&](size_t i) { passes[i] = matches(nodes_.front(), *entries[i], kNoRow) ? 1 : 0; });
  }
  use_columns(nullptr, {});
  return passes;
}

bool PreparedFilter::matches(Node& node, const ReadEntry& entry, uint32_t row) {
  switch (node.op) {
    case Op::And:
      return std::all_of(node.rules.begin(), node.rules.end(),
                         [&](size_t rule) { return matches(nodes_[rule], entry, row); });
    case Op::Or:
      return node.rules.empty() || std::any_of(node.rules.begin(), node.rules.end(),
                                               [&](size_t rule) { return matches(nodes_[rule], entry, row); });
    default: break;
  }
  if (node.passes) return true;
  if (row != kNoRow && node.numbers != nullptr) return column_matches(node, (*node.numbers)[row]);
  if (row != kNoRow && node.texts != nullptr) {
    const bool blank = node.texts->blank(row);
    if (node.op == Op::Empty || node.op == Op::NotEmpty) return (node.op == Op::Empty) == blank;
    return formed_text_matches(node.op, node.texts->at(row), blank, node.operand);
  }
  FieldCell cell = node.reader->cell(entry);
  if (node.entry_date && cell.is(FieldCell::Kind::Date) && !cell.as_date().all_day) {
    // The entry keeps the wall-clock time of its own zone when read in the context's zone.
    CellDate d = cell.as_date();
    const std::optional<std::string_view> zone =
        entry.row.date_tz ? std::optional<std::string_view>(*entry.row.date_tz) : std::nullopt;
    d.start = entry_instant(d.start, zone, false, context_.zone);
    if (d.end) d.end = entry_instant(*d.end, zone, false, context_.zone);
    cell = FieldCell::date(d);
  }
  const Op op = node.op;
  const Operand& operand = node.operand;

  if (op == Op::Empty || op == Op::NotEmpty) {
    bool empty = false;
    if (node.kind == ColumnKind::Children) {
      empty = is_finite_number(cell) ? cell.as_number() <= 0 : true;
    } else {
      empty = is_blank_cell(cell);
    }
    return op == Op::Empty ? empty : !empty;
  }

  switch (node.kind) {
    case ColumnKind::Number:
    case ColumnKind::Children: return number_matches(node.kind, op, cell, operand);
    case ColumnKind::Checkbox: return checkbox_matches(op, cell, operand);
    case ColumnKind::Text: return text_matches(op, cell, operand);
    case ColumnKind::Date: return date_matches(op, cell, operand.value, context_);
    case ColumnKind::Members:
    case ColumnKind::Relation: return members_match(op, cell, operand.texts);
    case ColumnKind::Collection: return collection_matches(op, cell, operand.texts);
    case ColumnKind::Json:
    case ColumnKind::None: return true;
  }
  return true;
}

void PreparedFilter::select_rows(const Node& node, std::span<const uint32_t> rows, std::vector<uint32_t>& out) const {
  out.clear();
  switch (node.op) {
    case Op::And: {
      // Each rule sees only the rows every rule before it kept.
      out.assign(rows.begin(), rows.end());
      std::vector<uint32_t> next;
      for (const size_t rule : node.rules) {
        if (out.empty()) break;
        select_rows(nodes_[rule], out, next);
        out.swap(next);
      }
      return;
    }
    case Op::Or: {
      if (node.rules.empty()) {
        out.assign(rows.begin(), rows.end());
        return;
      }
      // Each rule sees only the rows no rule before it kept; the rows kept stay in order.
      std::vector<uint32_t> open(rows.begin(), rows.end());
      std::vector<uint32_t> hit, rest, merged;
      for (const size_t rule : node.rules) {
        if (open.empty()) break;
        select_rows(nodes_[rule], open, hit);
        if (hit.empty()) continue;
        rest.clear();
        std::set_difference(open.begin(), open.end(), hit.begin(), hit.end(), std::back_inserter(rest));
        open.swap(rest);
        merged.clear();
        std::merge(out.begin(), out.end(), hit.begin(), hit.end(), std::back_inserter(merged));
        out.swap(merged);
      }
      return;
    }
    default: break;
  }
  if (node.passes) {
    out.assign(rows.begin(), rows.end());
    return;
  }
  out.resize(rows.size());
  size_t n = 0;
  // One loop per condition, its operator chosen once: the rows kept are written in place.
  const auto keep = [&](auto&& pass) {
    for (const uint32_t row : rows) {
      out[n] = row;
      n += pass(row) ? 1 : 0;
    }
  };
  if (node.numbers != nullptr) {
    const double* numbers = node.numbers->data();
    const std::optional<double>& v = node.operand.number;
    const bool plain = node.kind == ColumnKind::Number && v.has_value();
    const double w = v.value_or(0);
    // A number compared with a number operand: a cell without a number fails each of these
    // (NaN compares false), as number_value_matches has it.
    if (plain && node.op == Op::Gt) {
      keep([&](uint32_t row) { return numbers[row] > w; });
    } else if (plain && node.op == Op::Gte) {
      keep([&](uint32_t row) { return numbers[row] >= w; });
    } else if (plain && node.op == Op::Lt) {
      keep([&](uint32_t row) { return numbers[row] < w; });
    } else if (plain && node.op == Op::Lte) {
      keep([&](uint32_t row) { return numbers[row] <= w; });
    } else {
      keep([&](uint32_t row) { return column_matches(node, numbers[row]); });
    }
  } else {
    const EntryColumns::Texts& texts = *node.texts;
    const std::string_view v = node.operand.folded;
    switch (node.op) {
      case Op::Empty: keep([&](uint32_t row) { return texts.blank(row); }); break;
      case Op::NotEmpty: keep([&](uint32_t row) { return !texts.blank(row); }); break;
      case Op::Contains: keep([&](uint32_t row) { return texts.at(row).find(v) != std::string_view::npos; }); break;
      default:
        keep([&](uint32_t row) { return formed_text_matches(node.op, texts.at(row), texts.blank(row), node.operand); });
        break;
    }
  }
  out.resize(n);
}

bool PreparedFilter::column_matches(const Node& node, double x) const {
  const Op op = node.op;
  if (node.kind == ColumnKind::Checkbox) {
    if (op == Op::Empty || op == Op::NotEmpty) return op == Op::NotEmpty;  // a checkbox is never blank
    return checkbox_value_matches(op, x == 1.0, node.operand);
  }
  if (op == Op::Empty || op == Op::NotEmpty) return (op == Op::Empty) == !std::isfinite(x);
  return number_value_matches(node.kind, op, x, node.operand);
}

bool entry_matches_filter(const Filter& filter, const ReadEntry& entry, const RowSource& rows,
                          const TimeContext& context) {
  PreparedFilter prepared(filter, rows, context);
  return prepared.matches(entry);
}

}  // namespace tw::pure
