/*
 * Copies dates, numbers and texts out of a collection's entries into arrays that share one row
 * numbering, the order of the entries given at construction. Dates and numbers are copied at once,
 * texts when first asked for. A reader starts with column_rows, which finds the columns for its
 * entry list and the row of each entry, and then takes a number column through key_numbers.
 * Entries and properties are recognised by address, so an equal copy of either is not found.
 */
#include "core/core-pure/entry_columns.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/core-pure/aggregations.h"
#include "core/core-pure/field_cell.h"
#include "core/core-pure/view_filters.h"
#include "core/core-pure/view_filters_fold.h"

namespace tw::pure {
namespace {

// A kind belongs here only if its cell can be read without a context, because the constructor
// fills the columns with an empty one.
bool has_number_column(PropertyKind kind) {
  return kind == PropertyKind::Number || kind == PropertyKind::Scaler || kind == PropertyKind::Checkbox ||
         kind == PropertyKind::Stopwatch;
}

// The finite check turns infinities into the missing value along with empty and text cells, so a
// reader needs only one NaN test. Negative zero is finite and keeps its sign.
double column_number(const FieldCell& cell) {
  if (cell.is(FieldCell::Kind::Number) && std::isfinite(cell.as_number())) return cell.as_number();
  if (cell.is(FieldCell::Kind::Boolean)) return cell.as_boolean() ? 1.0 : 0.0;
  return kNoColumnValue;
}

}  // namespace

// Only the pointers are kept, so the entries and properties must outlive the columns. `rows` is
// used during construction and not stored.
EntryColumns::EntryColumns(std::vector<const ReadEntry*> entries, std::span<const ReadProperty* const> properties,
                           const RowSource& rows)
    : entries_(std::move(entries)) {
  date_start_.reserve(entries_.size());
  fixed_instant_.reserve(entries_.size());
  for (const ReadEntry* e : entries_) {
    date_start_.push_back(e->row.date_start);
    // An empty zone name counts as no zone, so such an entry keeps its stored start in every zone.
    fixed_instant_.push_back(!e->row.all_day && (!e->row.date_tz || e->row.date_tz->empty()) ? 1 : 0);
  }
  // The cells of these kinds read nothing of the context.
  const TimeContext context{};
  for (const ReadProperty* p : properties) {
    if (has_number_column(p->row.kind)) numbers_.emplace_back(p, std::vector<double>(entries_.size()));
    if (p->row.kind == PropertyKind::Text) text_properties_.push_back(p);
  }
  // Entry by entry, so that each entry's values are fetched from memory once for all columns.
  for (size_t r = 0; r < entries_.size(); ++r) {
    for (auto& [p, column] : numbers_) column[r] = column_number(property_cell(*p, *entries_[r], rows, context));
  }
}

// Walks both lists once, which works only because they share an order. Rows 1, 4 give {1, 4}; for
// 4, 1 the cursor is already past row 1 and runs to the end.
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
    // Stepping past the match makes a second mention of the same entry fail instead of giving its
    // row twice.
    out[i] = static_cast<uint32_t>(at++);
  }
  return true;
}

// Compares the pointers as raw bytes. The empty case is answered first because memcmp must not be
// given the null pointers that empty lists may have.
bool EntryColumns::holds_exactly(std::span<const ReadEntry* const> entries) const {
  return entries.size() == entries_.size() &&
         (entries.empty() || std::memcmp(entries.data(), entries_.data(), entries.size() * sizeof(entries[0])) == 0);
}

int64_t EntryColumns::zoned_instant(uint32_t row, const TimeZone& zone) const {
  return entry_date_instant(*entries_[row], zone);
}

const std::vector<double>* EntryColumns::numbers(const ReadProperty& property) const {
  for (const auto& [p, column] : numbers_) {
    if (p == &property) return &column;
  }
  return nullptr;
}

// A text is laid out once for each property and form, then found again by the search below.
const EntryColumns::Texts* EntryColumns::texts(const ReadProperty& property, TextForm form,
                                               const RowSource& rows) const {
  for (const TextColumn& column : texts_) {
    if (column.property == &property && column.form == form) return column.texts.get();
  }
  if (std::find(text_properties_.begin(), text_properties_.end(), &property) == text_properties_.end()) return nullptr;
  auto texts = std::make_shared<Texts>();
  // Row r spans begin_[r] to begin_[r + 1], so the last row needs one more offset.
  texts->begin_.reserve(entries_.size() + 1);
  texts->blank_.reserve(entries_.size());
  texts->begin_.push_back(0);
  // Text cells read nothing of the context.
  const TimeContext context{};
  for (const ReadEntry* e : entries_) {
    const FieldCell cell = property_cell(property, *e, rows, context);
    const bool text = cell.is(FieldCell::Kind::Text);
    const std::string_view t = text ? std::string_view(cell.as_text()) : std::string_view();
    texts->chars_ += form == TextForm::Lower ? lower_text(t) : fold_text(t);
    // The offset is taken after the conversion, since lower-casing or folding can change the
    // number of bytes.
    texts->begin_.push_back(static_cast<uint32_t>(texts->chars_.size()));
    // Stored separately because a cell without text and a cell with an empty text both leave an
    // empty span.
    texts->blank_.push_back(is_blank_cell(cell) ? 1 : 0);
  }
  // Growing texts_ may move its elements, but the Texts sit behind a shared_ptr, so pointers
  // handed out earlier stay valid.
  texts_.push_back(TextColumn{&property, form, std::move(texts)});
  return texts_.back().texts.get();
}

// The first entry decides the collection. An entry of another one is then not found among the
// rows, and `columns` stays null, which tells the caller to read the cells.
ColumnRows column_rows(std::span<const ReadEntry* const> entries, const RowSource& rows) {
  ColumnRows out;
  if (entries.empty()) return out;
  const EntryColumns* columns = rows.entry_columns(entries.front()->row.collection_id);
  if (columns == nullptr) return out;
  if (columns->holds_exactly(entries)) {
    out.exact = true;
  } else if (!columns->rows_of(entries, out.rows)) {
    return out;
  }
  out.columns = columns;
  return out;
}

std::optional<const std::vector<double>*> key_numbers(const EntryColumns& columns, std::string_view key,
                                                      std::string_view collection_id, const RowSource& rows) {
  if (key.starts_with('@')) return std::nullopt;
  const ReadProperty* property = rows.property_in(key, collection_id);
  // This null is wrapped in a filled optional, meaning that no entry has a number. The empty
  // optional means that the caller must read the cells itself.
  if (property == nullptr) return nullptr;
  const std::vector<double>* numbers = columns.numbers(*property);
  if (numbers == nullptr) return std::nullopt;
  return numbers;
}

}  // namespace tw::pure
