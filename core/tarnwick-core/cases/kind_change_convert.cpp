/*
 * Converts a single property value from one kind to another without touching the database.
 * convert_value picks the field that holds the source value, then uses the parsers for text or the
 * formatters for numbers and dates. An empty result means that the value cannot be carried over,
 * and the caller decides what happens to it. Limits of the target property are not checked here.
 */
#include "core/tarnwick-core/cases/kind_change_convert.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/core-pure/formula/civil_time.h"
#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/storage/storage_helpers.h"

namespace tw::core {
namespace {

bool is_ascii_digit_char(char c) { return c >= '0' && c <= '9'; }

// Sign, digits with at most one point (at least one digit), then an optional exponent.
bool is_decimal_notation(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Digits on both sides of the point add up, so "1." and ".5" pass while "." and "+" fail.
  size_t digits = 0;
  while (i < s.size() && is_ascii_digit_char(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_ascii_digit_char(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && is_ascii_digit_char(s[i])) ++i, ++exp_digits;
    // An exponent sign or letter without digits is refused, as in "1e" or "2e+".
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Names the field of ValueData that a kind uses. Number, Stopwatch and Scaler share `num`, which
// is why they can pass values to each other directly.
enum class Column { Text, Number, Checkbox, Date, Json, None };

Column column_of(PropertyKind kind) {
  switch (kind) {
    case PropertyKind::Text: return Column::Text;
    case PropertyKind::Number:
    case PropertyKind::Stopwatch:
    case PropertyKind::Scaler: return Column::Number;
    case PropertyKind::Checkbox: return Column::Checkbox;
    case PropertyKind::Date: return Column::Date;
    case PropertyKind::Json: return Column::Json;
    default: return Column::None;
  }
}

ValueData with_text(std::string text) {
  ValueData d;
  d.text = std::move(text);
  return d;
}
ValueData with_num(double num) {
  ValueData d;
  d.num = num;
  return d;
}

std::optional<ValueData> from_text(PropertyKind to, const std::string& text) {
  ValueData d;
  switch (to) {
    case PropertyKind::Number: {
      auto n = number_from_text(text);
      if (!n) return std::nullopt;
      d.num = *n;
      return d;
    }
    case PropertyKind::Checkbox: {
      auto b = checkbox_from_text(text);
      if (!b) return std::nullopt;
      d.boolean = *b;
      return d;
    }
    case PropertyKind::Date: {
      auto ms = pure::parse_time_text(text);
      if (!ms) return std::nullopt;
      d.date_start = *ms;
      return d;
    }
    case PropertyKind::Json: {
      // This case never fails: text that parses is stored as its tree, so "12" becomes a number,
      // and any other text becomes a JSON string.
      if (auto tree = json::Tree::parse(text)) {
        d.json = tree->to_value(tree->root());
      } else {
        d.json = text_as_json_string(text);
      }
      return d;
    }
    default: return std::nullopt;  // stopwatch and scaler take no text
  }
}

}  // namespace

json::Value text_as_json_string(std::string_view text) { return json::Value(text); }

std::optional<double> number_from_text(std::string_view text) {
  std::string s(schema::trim_unicode_space(text));
  // A decimal comma is read as a point, so "1,5" gives 1.5. Thousands separators are not
  // understood: "1,234" gives 1.234, and "1,234.5" has two points and is refused.
  for (char& c : s) {
    if (c == ',') c = '.';
  }
  // Needed before from_chars, which by itself would also accept words such as "inf" and "nan".
  if (!is_decimal_notation(s)) return std::nullopt;
  std::string_view digits = s;
  // from_chars takes a leading minus but no plus.
  if (digits.front() == '+') digits.remove_prefix(1);
  double out = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as an infinity and underflow as zero, as strtod gives them; the value check
    // refuses the infinity afterwards.
    return std::strtod(s.c_str(), nullptr);
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return out;
}

std::optional<bool> checkbox_from_text(std::string_view text) {
  static constexpr std::array<std::string_view, 8> kTrue = {"x", "y", "1", "on", "yes", "true", "done", "taip"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "n", "no", "ne", "off", "false"};
  // Trimming and folding come first, so the lists need only the folded form of each word. A text
  // in neither list gives no value rather than false.
  const std::string folded = fold_text(schema::trim_unicode_space(text));
  for (auto w : kTrue) {
    if (folded == w) return true;
  }
  for (auto w : kFalse) {
    if (folded == w) return false;
  }
  return std::nullopt;
}

std::optional<std::string> text_from_number(double num) {
  if (!std::isfinite(num)) return std::nullopt;
  if (num == 0) return std::string("0");  // -0 too: a whole number has no sign of zero
  // The shortest fixed form that reads back to the same double: no exponent, and no point for
  // a whole number, however large.
  std::array<char, 400> buf{};
  // The buffer has room for the longest results: 309 digits for the largest finite double, and
  // about 330 characters for the smallest.
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), num, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return std::string(buf.data(), end);
}

std::optional<std::string> text_from_date(int64_t start_ms, bool all_day) {
  // Instants outside the supported range give no text.
  if (start_ms < pure::kMinInstantMs || start_ms > pure::kMaxInstantMs) return std::nullopt;
  constexpr int64_t kDayMs = 86'400'000;
  // Rounds down, not towards zero, so times before 1970 fall on the right day: -1 ms gives day -1
  // with 86,399,999 ms left, which reads 1969-12-31T23:59:59.999Z.
  const int64_t days = pure::floor_div(start_ms, kDayMs);
  const pure::CivilDate date = pure::civil_from_days(days);
  std::string out = pure::date_text(date);
  if (all_day) return out;
  const int64_t in_day = start_ms - days * kDayMs;
  const int64_t ms = in_day % 1000;
  const int64_t secs = in_day / 1000;
  fmt::format_to(std::back_inserter(out), "T{:02}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  // Whole seconds are written without a fraction.
  if (ms != 0) fmt::format_to(std::back_inserter(out), ".{:03}", ms);
  out += 'Z';
  return out;
}

std::optional<ValueData> convert_value(PropertyKind from, PropertyKind to, const ValueData& data) {
  // The same kind returns the data untouched, with all its fields and even when it is empty.
  if (from == to) return data;
  const Column source = column_of(from);
  switch (source) {
    case Column::Text:
      if (!data.text) return std::nullopt;
      return from_text(to, *data.text);
    case Column::Number:
      if (!data.num) return std::nullopt;
      switch (column_of(to)) {
        case Column::Text: {
          auto t = text_from_number(*data.num);
          if (!t) return std::nullopt;
          return with_text(std::move(*t));
        }
        // The number passes between these kinds unscaled and unchecked.
        case Column::Number: return with_num(*data.num);
        case Column::Checkbox: {
          // Only a plain Number becomes a checkbox, with zero as false; a Stopwatch or Scaler
          // value does not convert.
          if (from != PropertyKind::Number) return std::nullopt;
          ValueData d;
          d.boolean = *data.num != 0;
          return d;
        }
        default: return std::nullopt;
      }
    case Column::Checkbox:
      if (!data.boolean) return std::nullopt;
      if (to == PropertyKind::Text) return with_text(*data.boolean ? "true" : "false");
      if (to == PropertyKind::Number) return with_num(*data.boolean ? 1.0 : 0.0);
      return std::nullopt;
    case Column::Date: {
      // A date converts to text alone, and only its start is carried over.
      if (to != PropertyKind::Text || !data.date_start) return std::nullopt;
      // A missing all_day flag counts as false, so the text includes the time of day.
      auto t = text_from_date(*data.date_start, data.all_day.value_or(false));
      if (!t) return std::nullopt;
      return with_text(std::move(*t));
    }
    case Column::Json:
      if (to != PropertyKind::Text || !data.json) return std::nullopt;
      return with_text(json::to_text(*data.json));
    case Column::None: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace tw::core
