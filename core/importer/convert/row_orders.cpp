// The fixed orders of v1 rows. Keys are read once per row, then the pointers are sorted stably.
#include "core/importer/convert/row_orders.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "core/importer/source/v1_columns.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {

namespace {

// The fallback covers both an absent member and one that v1_whole_number cannot read.
int64_t number_or(const json::Value& doc, std::string_view key, int64_t missing) {
  return v1_whole_number(doc.find(key)).value_or(missing);
}
int64_t time_or_zero(const json::Value& doc, std::string_view key) { return time_column_ms(doc, key).value_or(0); }
// The view borrows from the row's document, so sort keys built from it are valid only while the
// rows stay in place.
std::string_view order_text(const json::Value& doc, std::string_view key) {
  const std::string* s = text_member(doc, key);
  return s != nullptr ? std::string_view(*s) : std::string_view();
}

// Sorts the rows by the tuple `key` gives, then by row id.
template <class KeyFn>
RowOrder order_rows(const std::vector<V1Row>& rows, KeyFn key) {
  using Key = decltype(key(rows.front().doc));
  // The key type above comes from decltype, which does not evaluate its operand, so naming
  // rows.front() is harmless for an empty table.
  std::vector<std::pair<Key, const V1Row*>> keyed;
  keyed.reserve(rows.size());
  for (const V1Row& row : rows) keyed.emplace_back(key(row.doc), &row);
  // Ids are compared only when the whole key is equal. Rows that share both key and id keep their
  // table order, which is what the stable sort adds.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->id < b.second->id;
  });
  RowOrder out;
  out.reserve(keyed.size());
  for (auto& [k, row] : keyed) out.push_back(row);
  return out;
}

}  // namespace

RowOrder position_order(const std::vector<V1Row>& rows) {
  return order_rows(rows, [](const json::Value& d) { return number_or(d, "position", 0); });
}

RowOrder created_order(const std::vector<V1Row>& rows) {
  return order_rows(rows, [](const json::Value& d) { return time_or_zero(d, "created_at"); });
}

RowOrder grid_order(const std::vector<V1Row>& rows) {
  return order_rows(rows, [](const json::Value& d) {
    // The largest int64_t stands in for a missing row number and puts such rows last, where column
    // and position still order them among themselves.
    return std::tuple(number_or(d, "grid_row", std::numeric_limits<int64_t>::max()), number_or(d, "grid_col", 0),
                      number_or(d, "position", 0));
  });
}

RowOrder message_order(const std::vector<V1Row>& rows) {
  return order_rows(rows, [](const json::Value& d) {
    // Grouping by session first keeps the messages of one session together, in time order within
    // it.
    return std::tuple(order_text(d, "session_id"), time_or_zero(d, "created_at"));
  });
}

RowOrder relation_order(const std::vector<V1Row>& rows) {
  return order_rows(rows, [](const json::Value& d) {
    // Puts the relations of one entry and property next to each other, in position order.
    return std::tuple(order_text(d, "from_entry_id"), order_text(d, "property_settings_id"),
                      number_or(d, "position", 0));
  });
}

void sort_in_setting_order(const ConversionInputs& in, std::vector<std::string>& setting_ids) {
  auto key = [&](const std::string& id) {
    // Throws std::out_of_range for an id without a setting, hence the precondition on the list.
    const V1PropertySetting& s = in.settings_by_id.at(id);
    // false sorts before true, so a live setting at position 9 still comes before a deleted one at
    // position 0.
    return std::tuple(s.deleted_at.has_value(), s.position, std::string_view(id));
  };
  std::stable_sort(setting_ids.begin(), setting_ids.end(),
                   [&](const std::string& a, const std::string& b) { return key(a) < key(b); });
}

}  // namespace tw::importer
