// Lenient readers of v1 row documents and the key forms the converters share. A v1 value of the
// wrong kind reads as missing; nothing here fails on v1 data.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <span>

#include "core/json/value.h"

namespace tw::importer {

// The member under `key`: absent or null -> none; a text whose first character after leading
// Unicode white space is "{" or "[" is parsed as JSON text (none when that fails); any other
// value is returned as a copy.
std::optional<json::Value> json_column(const json::Value& document, std::string_view key);
// The time a non-empty text member holds (read as a v1 time text), else none.
std::optional<int64_t> time_column_ms(const json::Value& document, std::string_view key);
// A copy of the document without its member "user_id" (when it is an object).
json::Value doc_without_user_id(const json::Value& document);

// "created_at" -> "createdAt": underscores vanish, each one upper-cases the next character
// unless nothing has been written yet.
std::string camel_case_key(std::string_view key);
// A deep copy with every object key, at every depth, in camel case; of two keys giving the same
// camel-case key the later in byte order wins.
json::Value camel_case_json(const json::Value& value);
// Trimmed of white space, Unicode lower case, every "-" made "_": the form of agent_index keys.
std::string normalise_agent_key(std::string_view key);

// A v1 number as a double: a JSON number, or a text that, trimmed of white space, reads as a
// floating-point number (exponents, "inf", "nan" included).
std::optional<double> v1_number(const json::Value* value);
// A v1 number rounded half away from zero to a signed 64-bit integer (NaN 0, saturating).
std::optional<int64_t> v1_whole_number(const json::Value* value);
// Rounds half away from zero, NaN as 0, saturating at the signed 64-bit bounds.
int64_t round_saturating(double x);

// The one rule for a v1 whole number that the model keeps in a narrower type: beyond the type's
// range it is clamped to the nearer bound (never wrapped or cut to its low bits), and the report
// counts each clamped value under kV1NumberClampedNote, so nothing changes in silence.
inline constexpr std::string_view kV1NumberClampedNote = "v1NumbersClamped";
template <std::integral T, std::integral V>
T clamp_v1_number(V value, uint64_t& clamped) {
  if (std::in_range<T>(value)) return static_cast<T>(value);
  ++clamped;
  return std::cmp_less(value, 0) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
}

// The member when it holds a text (any, empty included), or null.
const std::string* text_member(const json::Value& document, std::string_view key);
// The member when it holds a non-empty text, or null.
const std::string* non_empty_text_member(const json::Value& document, std::string_view key);
// A JSON string as it is; any other value as its compact JSON text.
std::vector<std::string> values_as_texts(std::span<const json::Value> values);

}  // namespace tw::importer
