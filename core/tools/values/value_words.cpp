/*
 * Turns loosely written words and JSON values from tool arguments into canonical words, numbers,
 * lists and name/value pairs. Text is trimmed and, for words, lower-cased before it is compared
 * with fixed tables, and the table's own spelling is returned. The functions keep no state between
 * calls. Refusals carry both a message quoting the input and a fix saying what to pass.
 */
#include "core/tools/values/value_words.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/core-pure/view_filters_fold.h"
#include "core/json/message_text.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/catalogue/kind_names.h"
#include "core/tools/read/arg_lists.h"

namespace tw::tools {
namespace {

// These spellings are what callers receive. A word added here also belongs in kRelativeFix, which
// lists the accepted words for the user.
constexpr std::array<std::string_view, 14> kRelativeWords = {
    "today",    "yesterday", "tomorrow", "thisWeek", "lastWeek", "nextWeek", "thisMonth",
    "lastMonth", "thisYear", "past7d",   "past30d",  "next7d",   "next30d",  "dashboardPeriod"};

constexpr std::string_view kRelativeFix =
    "Use one of @today, @yesterday, @tomorrow, @this_week, @last_week, @next_week, @this_month, @last_month, "
    "@this_year, @past_7d, @past_30d, @next_7d, @next_30d, @dashboard_period.";

}  // namespace

// For example " @This_Week " is trimmed, loses its "@", is squeezed to "ThisWeek", lowered to
// "thisweek" and returned as "thisWeek".
Result<std::string> relative_date_word(std::string_view text) {
  std::string_view t = schema::trim_unicode_space(text);
  while (!t.empty() && t.front() == '@') t.remove_prefix(1);
  std::string squeezed;
  // Only plain spaces and underscores are dropped; a tab inside the text stays and prevents a
  // match.
  for (char c : t) {
    if (c != ' ' && c != '_') squeezed.push_back(c);
  }
  std::string key = pure::lower_text(squeezed);
  for (std::string_view word : kRelativeWords) {
    if (key == pure::lower_text(word)) return std::string(word);
  }
#if !defined(__clang__) && __GNUC__ == 12
  // GCC 12's false positive: it takes the short copies of std::string's concatenation for overlapping ones.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
  // Quotes the text as it was given, not the squeezed key, so the caller recognises it.
  return fail(EngineError::make(ErrorCode::Invalid, "\"" + json::shown_in_message(text) + "\" is not a relative date.",
                                std::string(kRelativeFix)));
#if !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic pop
#endif
}

std::optional<std::string> entry_field_key(std::string_view text) {
  std::string lowered = pure::lower_text(schema::trim_unicode_space(text));
  // A view into lowered, which must therefore stay alive and unchanged until the lookup ends.
  std::string_view t = lowered;
  while (!t.empty() && t.front() == '@') t.remove_prefix(1);
  // Inner blanks and underscores are kept here, unlike in relative_date_word, so each accepted
  // spelling needs its own row. The returned keys are accepted as input too: "@createdAt" lowers
  // to "createdat" and maps to itself.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kWords = {{
      {"name", "@title"},          {"title", "@title"},           {"date", "@date"},
      {"event_at", "@date"},       {"entrydate", "@date"},        {"entry date", "@date"},
      {"icon", "@icon"},           {"parent", "@parent"},         {"created", "@createdAt"},
      {"createdat", "@createdAt"}, {"created at", "@createdAt"},  {"created_at", "@createdAt"},
      {"updated", "@updatedAt"},   {"updatedat", "@updatedAt"},   {"updated at", "@updatedAt"},
      {"updated_at", "@updatedAt"}, {"collection", "@collection"},
  }};
  for (const auto& [word, key] : kWords) {
    if (t == word) return std::string(key);
  }
  return std::nullopt;
}

// An empty list is how null comes to mean "no members". A null inside an array is kept as an item.
json::Array field_value_as_list(const json::Value& value) {
  if (value.is_null()) return {};
  if (value.is_array()) return value.as_array();
  return json::Array{value};
}

std::string_view kind_word(core::PropertyKind kind) { return core::property_kind_name(kind); }

// The phrase in what is used after both "it takes" and "as", so it must read well in both, like "a
// number".
EngineError wrong_value_error(const core::PropertyRow& property, std::string_view what, const json::Value& value) {
  std::string message = "\"" + property.name + "\" is a " + std::string(kind_word(property.kind)) +
                        " property; it takes " + std::string(what) + ", not " + json::shown_json_in_message(value) +
                        ".";
  std::string fix = "Pass \"" + property.name + "\" as " + std::string(what) + ", or null to clear it.";
  return EngineError::make(ErrorCode::Invalid, std::move(message), std::move(fix));
}

Result<double> number_from_value(const core::PropertyRow& property, const json::Value& value) {
  if (value.is_number()) return value.as_number();
  if (value.is_string()) {
    std::string t(schema::trim_unicode_space(value.as_string()));
    // Every comma becomes a point, so "3,5" gives 3.5 while "1,234.5" becomes "1.234.5" and is
    // refused.
    for (char& c : t) {
      if (c == ',') c = '.';
    }
    double d = 0;
    const char* end = t.data() + t.size();
    auto [ptr, ec] = std::from_chars(t.data(), end, d);
    // The whole text must be consumed, which refuses "12km"; isfinite is needed because from_chars
    // also reads "inf" and "nan".
    if (!t.empty() && ec == std::errc() && ptr == end && std::isfinite(d)) return d;
  }
  return fail(wrong_value_error(property, "a number", value));
}

// Null is an empty set of values, not an error; a bare text or number is refused because it names
// no property.
Result<ValuePairs> read_values_argument(const json::Value& value) {
  ValuePairs pairs;
  if (value.is_null()) return pairs;
  if (value.is_object()) {
    for (const auto& [name, v] : value.as_object()) pairs.emplace_back(name, v);
    return pairs;
  }
  if (value.is_array()) return value_item_pairs(value.as_array());
  return fail(EngineError::make(ErrorCode::Invalid,
                                "values must be an object, not " + json::shown_json_in_message(value) + ".",
                                "Pass values as {\"Property name\": value}."));
}

}  // namespace tw::tools
