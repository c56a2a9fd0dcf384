#include "core/core-pure/entry_columns.h"

#include <cmath>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/field_cell.h"

namespace tw::pure {
namespace {

bool has_number_column(PropertyKind kind) {
  return kind == PropertyKind::Number || kind == PropertyKind::Scaler || kind == PropertyKind::Checkbox ||
         kind == PropertyKind::Stopwatch;
}

double column_number(const FieldCell& cell) {
  if (cell.is(FieldCell::Kind::Number) && std::isfinite(cell.as_number())) return cell.as_number();
  if (cell.is(FieldCell::Kind::Boolean)) return cell.as_boolean() ? 1.0 : 0.0;
  return kNoColumnValue;
}

}  // namespace

EntryColumns::EntryColumns(std::vector<const ReadEntry*> entries, std::span<const ReadProperty* const> properties,
                           const RowSource& rows)
    : entries_(std::move(entries)) {
  date_start_.reserve(entries_.size());
  fixed_instant_.reserve(entries_.size());
  for (const ReadEntry* e : entries_) {
    date_start_.push_back(e->row.date_start);
    fixed_instant_.push_back(!e->row.all_day && (!e->row.date_tz || e->row.date_tz->empty()) ? 1 : 0);
  }
  // The cells of these kinds read nothing of the context.
  const TimeContext context{};
  for (const ReadProperty* p : properties) {
    if (has_number_column(p->row.kind)) numbers_.emplace_back(p, std::vector<double>(entries_.size()));
  }
  // Entry by entry, so that each entry's values are fetched from memory once for all columns.
  for (size_t r = 0; r < entries_.size(); ++r) {
    for (auto& [p, column] : numbers_) column[r] = column_number(property_cell(*p, *entries_[r], rows, context));
  }
}

bool EntryColumns::rows_of(std::span<const ReadEntry* const> entries, std::vector<uint32_t>& out) const {
  out.clear();
  if (entries.size() > entries_.size()) return false;
  out.resize(entries.size());
  size_t at = 0;
  const size_t n = entries_.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const ReadEntry* wanted = entries[i];
    while (at < n && entries_[at] != wanted) ++at;
    if (at == n) return false;
    out[i] = static_cast<uint32_t>(at++);
  }
  return true;
}

int64_t EntryColumns::instant(uint32_t row, const TimeZone& zone) const {
  if (fixed_instant_[row] != 0) return date_start_[row];
  return entry_date_instant(*entries_[row], zone);
}

const std::vector<double>* EntryColumns::numbers(const ReadProperty& property) const {
  for (const auto& [p, column] : numbers_) {
    if (p == &property) return &column;
  }
  return nullptr;
}

}  // namespace tw::pure
