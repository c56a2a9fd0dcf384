#include "core/core-pure/view_sort.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>
#include <unordered_map>

#include "core/core-pure/entry_columns.h"
#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula_columns.h"
#include "core/core-pure/view_filters.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/core-pure/view_footers.h"

namespace tw::pure {

namespace {

SortKey cell_sort_key(const FieldCell& cell, ColumnKind kind, const RowSource& rows);

std::weak_ordering compare_keys(const SortKey& a, const SortKey& b) {
  using K = SortKey::Kind;
  if (a.kind == K::Number && b.kind == K::Number) {
    if (a.number < b.number) return std::weak_ordering::less;
    if (a.number > b.number) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;  // equal, or NaN
  }
  if (a.kind == K::Number) return std::weak_ordering::less;
  if (b.kind == K::Number) return std::weak_ordering::greater;
  if (auto c = a.folded <=> b.folded; c != 0) return c;
  return a.text <=> b.text;
}

// Newest date first, then newest creation, then id.
bool default_before(const ReadEntry& a, const ReadEntry& b) {
  if (a.row.date_start != b.row.date_start) return a.row.date_start > b.row.date_start;
  if (a.row.created_at != b.row.created_at) return a.row.created_at > b.row.created_at;
  return a.row.id < b.row.id;
}

}  // namespace

SortKey SortKey::of_text(std::string lowered) {
  SortKey key{Kind::Text, 0, std::move(lowered), {}};
  key.folded = fold_text(key.text);
  return key;
}

SortKey sort_key(const ReadEntry& entry, std::string_view field, ColumnKind kind, const RowSource& rows,
                 const TimeContext& context) {
  return cell_sort_key(entry_field_cell(entry, field, rows, context), kind, rows);
}

namespace {

// The key of a cell already read (see sort_key).
SortKey cell_sort_key(const FieldCell& cell, ColumnKind kind, const RowSource& rows) {
  switch (kind) {
    case ColumnKind::Checkbox:
      return SortKey::of_number(cell.is(FieldCell::Kind::Boolean) && cell.as_boolean() ? 1 : 0);
    case ColumnKind::Relation:
      if (cell.is(FieldCell::Kind::Ids)) return SortKey::of_number(static_cast<double>(cell.as_ids().size()));
      return SortKey::null();
    case ColumnKind::Children:
      return SortKey::of_number(cell.is(FieldCell::Kind::Number) && std::isfinite(cell.as_number())
                                    ? cell.as_number()
                                    : 0);
    default: break;
  }
  if (is_blank_cell(cell)) return SortKey::null();
  switch (kind) {
    case ColumnKind::Text:
      if (cell.is(FieldCell::Kind::Text)) return SortKey::of_text(lower_text(cell.as_text()));
      return SortKey::null();
    case ColumnKind::Number:
      if (cell.is(FieldCell::Kind::Number)) return SortKey::of_number(cell.as_number());
      return SortKey::null();
    case ColumnKind::Date:
      if (cell.is(FieldCell::Kind::Date)) return SortKey::of_number(static_cast<double>(cell.as_date().start));
      return SortKey::null();
    case ColumnKind::Members: {
      if (!cell.is(FieldCell::Kind::Ids)) return SortKey::null();
      std::string names;
      bool first = true;
      for (const std::string& id : cell.as_ids()) {
        if (!first) names += ", ";
        first = false;
        const std::optional<std::string> name = rows.tag_name(id);
        names += name ? *name : id;
      }
      return SortKey::of_text(lower_text(names));
    }
    case ColumnKind::Collection: {
      if (!cell.is(FieldCell::Kind::Collection)) return SortKey::null();
      const std::optional<std::string> name = rows.collection_name(cell.as_collection());
      return SortKey::of_text(lower_text(name ? *name : cell.as_collection()));
    }
    default: return SortKey::null();
  }
}

}  // namespace

std::weak_ordering compare_sort_keys(std::span<const SortKey> a, std::span<const SortKey> b,
                                     std::span<const Sort> sorts) {
  const size_t n = std::min({a.size(), b.size(), sorts.size()});
  for (size_t i = 0; i < n; ++i) {
    const bool a_null = a[i].kind == SortKey::Kind::Null;
    const bool b_null = b[i].kind == SortKey::Kind::Null;
    if (a_null && b_null) continue;
    if (a_null) return std::weak_ordering::greater;  // empty values last in either direction
    if (b_null) return std::weak_ordering::less;
    const std::weak_ordering c = compare_keys(a[i], b[i]);
    if (c == 0) continue;
    if (sorts[i].dir == SortDir::Desc) return c == std::weak_ordering::less ? std::weak_ordering::greater
                                                                            : std::weak_ordering::less;
    return c;
  }
  return std::weak_ordering::equivalent;
}

namespace {

// One sort key as a number that orders as compare_keys orders the column's keys.
struct Ordinal {
  double value = 0;
  bool null = false;
};

// The keys (`width` per entry) as ordinals: a number key is its own number, a text key its place
// among the column's distinct texts in compare_keys order. Comparing texts is what a sort spends
// its time on, and a column often repeats its texts, so each distinct text is compared a few
// times instead of each entry's text many times. Two text keys compare equal only when their
// texts are the same (the folded form follows from the text), so equal places mean equal keys.
// Nothing when a column mixes numbers and texts.
std::optional<std::vector<Ordinal>> key_ordinals(const std::vector<SortKey>& keys, size_t width) {
  const size_t n = width == 0 ? 0 : keys.size() / width;
  std::vector<Ordinal> ordinals(keys.size());
  for (size_t s = 0; s < width; ++s) {
    bool numbers = false;
    bool texts = false;
    for (size_t e = 0; e < n; ++e) {
      const SortKey& key = keys[e * width + s];
      numbers = numbers || key.kind == SortKey::Kind::Number;
      texts = texts || key.kind == SortKey::Kind::Text;
    }
    if (numbers && texts) return std::nullopt;
    // Each entry's text as the index of its first occurrence in `distinct`, then by place.
    std::vector<const SortKey*> distinct;
    std::vector<uint32_t> which(texts ? n : 0);
    if (texts) {
      std::unordered_map<std::string_view, uint32_t> seen;
      for (size_t e = 0; e < n; ++e) {
        const SortKey& key = keys[e * width + s];
        if (key.kind != SortKey::Kind::Text) continue;
        const auto [it, added] = seen.emplace(key.text, static_cast<uint32_t>(distinct.size()));
        if (added) distinct.push_back(&key);
        which[e] = it->second;
      }
    }
    std::vector<uint32_t> by_place(distinct.size());
    std::iota(by_place.begin(), by_place.end(), uint32_t{0});
    std::sort(by_place.begin(), by_place.end(),
              [&](uint32_t a, uint32_t b) { return compare_keys(*distinct[a], *distinct[b]) < 0; });
    std::vector<double> place(distinct.size());
    for (size_t i = 0; i < by_place.size(); ++i) place[by_place[i]] = static_cast<double>(i);
    for (size_t e = 0; e < n; ++e) {
      const SortKey& key = keys[e * width + s];
      Ordinal& o = ordinals[e * width + s];
      switch (key.kind) {
        case SortKey::Kind::Null: o.null = true; break;
        case SortKey::Kind::Number:
          if (std::isnan(key.number)) return std::nullopt;  // equal to everything: no order to keep
          o.value = key.number;
          break;
        case SortKey::Kind::Text: o.value = place[which[e]]; break;
      }
    }
  }
  return ordinals;
}

// The positions of the entries in sorted order.
std::vector<size_t> view_order(std::span<const ReadEntry* const> entries, std::span<const Sort> sorts,
                               const RowSource& rows, const TimeContext& context) {
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (entries.size() < 2) return order;
  std::vector<Sort> usable;
  std::vector<ColumnKind> kinds;
  for (const Sort& sort : sorts) {
    const ColumnKind kind = column_kind(sort.field, rows);
    if (kind == ColumnKind::None || kind == ColumnKind::Json) continue;
    usable.push_back(sort);
    kinds.push_back(kind);
  }
  if (usable.empty()) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return default_before(*entries[x], *entries[y]); });
    return order;
  }
  // One flat block of keys, entry by entry, rather than a vector per entry.
  const size_t width = usable.size();
  std::vector<FieldCellReader> readers;
  readers.reserve(width);
  for (const Sort& sort : usable) readers.emplace_back(sort.field, rows, context);
  // Number keys of stored or formula properties come from the columns where the read side
  // keeps the entries there: a number column gives the same keys as the cells (no finite number
  // is a null key).
  const ColumnRows at = column_rows(entries, rows);
  std::vector<std::vector<double>> formula_numbers(width);
  std::vector<const std::vector<double>*> numbers(width, nullptr);
  if (at.columns != nullptr) {
    const std::string_view collection_id = entries.front()->row.collection_id;
    for (size_t s = 0; s < width; ++s) {
      if (kinds[s] != ColumnKind::Number || usable[s].field.starts_with('@')) continue;
      const ReadProperty* property = rows.property_in(usable[s].field, collection_id);
      if (property == nullptr || property_column_kind(*property) != ColumnKind::Number) continue;
      if (property->row.kind != PropertyKind::Formula) {
        numbers[s] = at.columns->numbers(*property);
      } else if (auto computed = formula_column_numbers(*property, *at.columns, rows, context)) {
        formula_numbers[s] = std::move(*computed);
        numbers[s] = &formula_numbers[s];
      }
    }
  }
  std::vector<SortKey> keys;
  keys.reserve(entries.size() * width);
  std::vector<FieldCellReader*> ahead;
  for (size_t s = 0; s < width; ++s) {
    if (numbers[s] == nullptr) ahead.push_back(&readers[s]);
  }
  for_each_reading_ahead(entries, ahead, [&](size_t e) {
    for (size_t s = 0; s < width; ++s) {
      if (numbers[s] != nullptr) {
        const double x = (*numbers[s])[at[e]];
        keys.push_back(std::isnan(x) ? SortKey::null() : SortKey::of_number(x));
      } else {
        keys.push_back(cell_sort_key(readers[s].cell(*entries[e]), kinds[s], rows));
      }
    }
  });
  if (std::optional<std::vector<Ordinal>> ordinals = key_ordinals(keys, width)) {
    const std::vector<Ordinal>& o = *ordinals;
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
      for (size_t s = 0; s < width; ++s) {
        const Ordinal& a = o[x * width + s];
        const Ordinal& b = o[y * width + s];
        if (a.null || b.null) {
          if (a.null && b.null) continue;
          return b.null;  // empty values last in either direction
        }
        if (a.value == b.value) continue;
        return (a.value < b.value) == (usable[s].dir != SortDir::Desc);
      }
      return false;
    });
    return order;
  }
  const auto keys_of = [&](size_t e) { return std::span<const SortKey>(keys.data() + e * width, width); };
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t x, size_t y) { return compare_sort_keys(keys_of(x), keys_of(y), usable) < 0; });
  return order;
}

}  // namespace

void sort_view_entries(std::span<const ReadEntry*> entries, std::span<const Sort> sorts, const RowSource& rows,
                       const TimeContext& context) {
  const std::vector<size_t> order = view_order(entries, sorts, rows, context);
  std::vector<const ReadEntry*> sorted(entries.size());
  for (size_t i = 0; i < order.size(); ++i) sorted[i] = entries[order[i]];
  std::copy(sorted.begin(), sorted.end(), entries.begin());
}

void sort_view_entries(std::vector<ReadEntry>& entries, std::span<const Sort> sorts, const RowSource& rows,
                       const TimeContext& context) {
  std::vector<const ReadEntry*> pointers(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) pointers[i] = &entries[i];
  const std::vector<size_t> order = view_order(pointers, sorts, rows, context);
  std::vector<ReadEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace tw::pure
