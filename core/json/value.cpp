#include "core/json/value.h"

#include <algorithm>

namespace tw::json {

Value::Value(int64_t i) {
  if (i >= 0) {
    v_ = static_cast<uint64_t>(i);
  } else {
    v_ = i;
  }
}

Value::Value(json::Object o) {
  normalize_object(o);
  v_ = std::move(o);
}

double Value::as_number() const {
  switch (kind()) {
    case Kind::UInt: return static_cast<double>(as_uint());
    case Kind::Int: return static_cast<double>(as_int());
    case Kind::Float: return as_float();
    default: return 0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const auto& o = as_object();
  auto it = std::lower_bound(o.begin(), o.end(), key, [](const auto& m, std::string_view k) { return m.first < k; });
  return (it != o.end() && it->first == key) ? &it->second : nullptr;
}

void Value::set(std::string key, Value value) {
  if (!is_object()) v_ = json::Object{};
  auto& o = std::get<json::Object>(v_);
  auto it = std::lower_bound(o.begin(), o.end(), key, [](const auto& m, const std::string& k) { return m.first < k; });
  if (it != o.end() && it->first == key) {
    it->second = std::move(value);
  } else {
    o.emplace(it, std::move(key), std::move(value));
  }
}

bool Value::erase(std::string_view key) {
  if (!is_object()) return false;
  auto& o = std::get<json::Object>(v_);
  auto it = std::lower_bound(o.begin(), o.end(), key, [](const auto& m, std::string_view k) { return m.first < k; });
  if (it == o.end() || it->first != key) return false;
  o.erase(it);
  return true;
}

void normalize_object(Object& members) {
  // Builders of fixed-shape objects give their keys in order already: one pass tells, and then
  // nothing is sorted or moved.
  const auto out_of_order = std::adjacent_find(members.begin(), members.end(), [](const auto& a, const auto& b) {
    // Keys mostly differ in their first byte, which settles the byte order without a call.
    if (!a.first.empty() && !b.first.empty() && a.first[0] != b.first[0]) {
      return static_cast<unsigned char>(a.first[0]) > static_cast<unsigned char>(b.first[0]);
    }
    return !(a.first < b.first);
  });
  if (out_of_order == members.end()) return;
  // Stable, so equal keys keep their document order and the last one can be kept.
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Object out;
  out.reserve(members.size());
  for (auto& m : members) {
    if (!out.empty() && out.back().first == m.first) {
      out.back().second = std::move(m.second);
    } else {
      out.push_back(std::move(m));
    }
  }
  members = std::move(out);
}

}  // namespace tw::json
