/*
 * Builds a comparable JSON form of a typed row and decides whether two JSON values say the same.
 * Both forms come from one helper, which converts the row with row_to_value and then erases stamps
 * from the result, so a member that conversion gains counts as content unless it is erased here
 * too. same_json walks two values side by side and stops at the first difference.
 */
#include "core/tarnwick-core/write/row_content.h"

namespace tw::core {
namespace {

template <class Row>
json::Value without(const Row& row, bool drop_updated_at) {
  json::Value v = row_to_value(row);
  if (v.is_object()) {
    v.erase("hlc");
    // Erasing a member that is absent changes nothing: a ValueMemberRow has no "updatedAt" and
    // loses just its "hlc".
    if (drop_updated_at) v.erase("updatedAt");
  }
  return v;
}

}  // namespace

json::Value row_content(const CollectionRow& row) { return without(row, true); }
json::Value row_content(const PropertyRow& row) { return without(row, true); }
json::Value row_content(const EntryRow& row) { return without(row, true); }
json::Value row_content(const ValueRow& row) { return without(row, true); }
json::Value row_content(const ValueMemberRow& row) { return without(row, true); }
json::Value row_content(const TagRow& row) { return without(row, true); }
json::Value row_content(const PropertyTagRow& row) { return without(row, true); }
json::Value row_content(const GlobalCollectionRow& row) { return without(row, true); }
json::Value row_content(const SettingRow& row) { return without(row, true); }
json::Value row_content(const AttachmentRow& row) { return without(row, true); }
json::Value row_content(const ChatRow& row) { return without(row, true); }
json::Value row_content(const ChatMessageRow& row) { return without(row, true); }

template <class Row>
json::Value row_without_hlc(const Row& row) {
  return without(row, false);
}

// The template's body is visible in this source alone, so a row type without an instantiation here
// would fail to link in its callers.
template json::Value row_without_hlc(const CollectionRow&);
template json::Value row_without_hlc(const PropertyRow&);
template json::Value row_without_hlc(const EntryRow&);
template json::Value row_without_hlc(const ValueRow&);
template json::Value row_without_hlc(const ValueMemberRow&);
template json::Value row_without_hlc(const TagRow&);
template json::Value row_without_hlc(const PropertyTagRow&);
template json::Value row_without_hlc(const GlobalCollectionRow&);
template json::Value row_without_hlc(const SettingRow&);
template json::Value row_without_hlc(const AttachmentRow&);
template json::Value row_without_hlc(const ChatRow&);
template json::Value row_without_hlc(const ChatMessageRow&);

bool same_json(const json::Value& a, const json::Value& b) {
  if (a.is_number() && b.is_number()) {
    // Numbers of one kind go to the value's own ==, so as_number below is reached just when one
    // side is a Float, as with 1 and 1.0.
    if (a.kind() == b.kind()) return a == b;
    // Integers of the two kinds never hold the same value (non-negative ones are unsigned);
    // only a float can equal an integer.
    if (a.kind() != json::Value::Kind::Float && b.kind() != json::Value::Kind::Float) return false;
    return a.as_number() == b.as_number();
  }
  // Past the number case, kinds must match: 1 and "1" differ here.
  if (a.kind() != b.kind()) return false;
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      // Recursing instead of using == carries the number rule into nested values: [2.0] equals
      // [2].
      if (!same_json(x[i], y[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.as_object();
    const auto& y = b.as_object();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (x[i].first != y[i].first || !same_json(x[i].second, y[i].second)) return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace tw::core
