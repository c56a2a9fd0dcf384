#include "core/core-pure/view_filters_values.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "core/json/write.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {

namespace {

std::optional<json::Value> present(const json::Value* v) {
  if (v == nullptr || v->is_null()) return std::nullopt;
  return *v;
}

bool equals_false_ignoring_case(std::string_view s) {
  constexpr std::string_view kFalse = "false";
  if (s.size() != kFalse.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] + 32) : s[i];
    if (c != kFalse[i]) return false;
  }
  return true;
}

// For a decimal number text that is out of the double range: whether it is too large (rather
// than too small), from the decimal position of its first significant digit.
bool beyond_largest(std::string_view s) {
  const size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = s.substr(e + 1);
    const bool negative = digits.starts_with('-');
    if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), exponent);
    if (ec != std::errc()) return !negative;  // an exponent beyond 64 bits decides alone
    if (negative) exponent = -exponent;
  }
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  const std::string_view fraction = point == std::string_view::npos ? std::string_view{} : mantissa.substr(point + 1);
  int64_t magnitude = 0;
  if (const size_t k = whole.find_first_not_of('0'); k != std::string_view::npos) {
    magnitude = static_cast<int64_t>(whole.size() - k) - 1;
  } else if (const size_t f = fraction.find_first_not_of('0'); f != std::string_view::npos) {
    magnitude = -static_cast<int64_t>(f) - 1;
  } else {
    return false;  // all zeros
  }
  return magnitude > -exponent;  // magnitude + exponent > 0, without overflow
}

// A decimal floating-point number: an optional sign, digits with an optional point (at least
// one digit), an optional exponent; "inf", "infinity" and "nan" in any case also read. Nothing
// else may follow.
std::optional<double> read_float(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // from_chars takes no sign of its own and no hexadecimal in general format.
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d, std::chars_format::general);
  if (end != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity (not finite, so refused by the caller), too small as zero.
    d = beyond_largest(s) ? HUGE_VAL : 0.0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

}  // namespace

std::optional<RangeBounds> filter_range_bounds(const json::Value& value) {
  if (value.is_object()) return RangeBounds{present(value.find("from")), present(value.find("to"))};
  if (value.is_array()) {
    const json::Array& a = value.as_array();
    return RangeBounds{present(a.size() > 0 ? &a[0] : nullptr), present(a.size() > 1 ? &a[1] : nullptr)};
  }
  return std::nullopt;
}

std::string filter_text(const json::Value* value) {
  if (value == nullptr || value->is_null()) return {};
  if (value->is_string()) return value->as_string();
  return json::to_text(*value);
}

std::vector<std::string> filter_texts(const json::Value* value) {
  std::vector<std::string> texts;
  if (value == nullptr || value->is_null()) return texts;
  if (value->is_array()) {
    for (const json::Value& element : value->as_array()) {
      if (element.is_null()) continue;
      std::string text = filter_text(&element);
      if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
  }
  std::string text = filter_text(value);
  if (!text.empty()) texts.push_back(std::move(text));
  return texts;
}

std::optional<double> filter_number(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  std::optional<double> d;
  if (value->is_number()) {
    d = value->as_number();
  } else if (value->is_string()) {
    d = read_float(schema::trim_unicode_space(value->as_string()));
  }
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return d;
}

bool filter_truthy(const json::Value* value) {
  if (value == nullptr) return false;
  switch (value->kind()) {
    case json::Value::Kind::Null: return false;
    case json::Value::Kind::Bool: return value->as_bool();
    case json::Value::Kind::UInt:
    case json::Value::Kind::Int:
    case json::Value::Kind::Float: return value->as_number() != 0;
    case json::Value::Kind::String: {
      const std::string& s = value->as_string();
      return !s.empty() && !equals_false_ignoring_case(s);
    }
    case json::Value::Kind::Array:
    case json::Value::Kind::Object: return true;
    case json::Value::Kind::Raw: return false;  // finished answer text; stored values never hold it
  }
  return false;
}

}  // namespace tw::pure
