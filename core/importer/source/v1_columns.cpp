// Lenient reading of v1 columns. v1 wrote numbers both as JSON numbers and as texts, and some
// JSON columns as JSON text, so every reader here accepts both forms and reads anything else as
// missing.
#include "core/importer/source/v1_columns.h"

#include <charconv>
#include <cmath>
#include <limits>

#include <utf8proc.h>

#include "core/importer/source/v1_time.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/schema/unicode_text.h"
#include "core/core-pure/view_filters_fold.h"

namespace tw::importer {

// A text is opened only when it looks like an object or array. So "5" or "true" stored as text
// stays a JSON string, and callers that want a number from it go through v1_number.
std::optional<json::Value> json_column(const json::Value& document, std::string_view key) {
  const json::Value* v = document.find(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) return *v;
  std::string_view rest = v->as_string();
  // Leading Unicode white space is skipped before the bracket is looked for.
  std::string_view trimmed = rest;
  while (!trimmed.empty()) {
    // Decoding moves the view it is given past one character, so it works on a probe; trimmed
    // advances only once that character proves to be white space, and the bracket itself is never
    // consumed.
    std::string_view probe = trimmed;
    auto c = schema::decode_utf8(probe);
    if (!c || !schema::is_unicode_white_space(*c)) break;
    trimmed = probe;
  }
  if (!trimmed.empty() && (trimmed.front() == '{' || trimmed.front() == '[')) {
    auto parsed = json::from_text<json::Value>(trimmed);
    // Bracketed text that does not parse, such as "[1] x", becomes missing instead of falling
    // through to be returned as plain text.
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  // The stored text is returned whole, with its leading white space; trimming serves only the
  // bracket test and the parse.
  return *v;
}

std::optional<int64_t> time_column_ms(const json::Value& document, std::string_view key) {
  const std::string* text = non_empty_text_member(document, key);
  if (text == nullptr) return std::nullopt;
  return parse_v1_time_ms(*text);
}

json::Value doc_without_user_id(const json::Value& document) {
  json::Value copy = document;
  // Only the top level is touched; a user_id inside a nested object stays.
  if (copy.is_object()) copy.erase("user_id");
  return copy;
}

std::string camel_case_key(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool upper_next = false;
  while (!key.empty()) {
    if (key.front() == '_') {
      key.remove_prefix(1);
      // The flag waits for the next character, so repeated underscores act as one and trailing
      // ones have no effect: "__show_on_page_" gives "showOnPage".
      if (!out.empty()) upper_next = true;
      continue;
    }
    std::string_view before = key;
    auto c = schema::decode_utf8(key);
    if (!c) {
      // A malformed byte is copied as it is; it has no upper case.
      out.push_back(before.front());
      // Restarting from the saved view steps over exactly one byte, whatever the failed decode did
      // to key, so the loop always makes progress.
      key = before.substr(1);
      upper_next = false;
      continue;
    }
    if (upper_next) {
      // Four bytes is the longest UTF-8 form of a code point.
      utf8proc_uint8_t buf[4];
      auto n = utf8proc_encode_char(utf8proc_toupper(static_cast<utf8proc_int32_t>(*c)), buf);
      out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
      upper_next = false;
    } else {
      // The decode shortened key by the character's length, so the size difference is the number
      // of original bytes to copy.
      out.append(before.substr(0, before.size() - key.size()));
    }
  }
  return out;
}

// Recurses through arrays and objects and returns other values unchanged; JSON kept inside a text
// is therefore not converted unless json_column has parsed it first.
json::Value camel_case_json(const json::Value& value) {
  if (value.is_array()) {
    json::Array out;
    out.reserve(value.as_array().size());
    for (const auto& item : value.as_array()) out.push_back(camel_case_json(item));
    return json::Value(std::move(out));
  }
  if (value.is_object()) {
    // Members come in ascending key order; the Object constructor keeps the last of equal
    // keys, so the later v1 key wins.
    json::Object out;
    out.reserve(value.as_object().size());
    for (const auto& [k, v] : value.as_object()) out.emplace_back(camel_case_key(k), camel_case_json(v));
    return json::Value(std::move(out));
  }
  return value;
}

std::string normalise_agent_key(std::string_view key) {
  std::string out = pure::lower_text(schema::trim_unicode_space(key));
  // Replacing byte by byte cannot split a character, since the hyphen's byte never occurs inside a
  // longer UTF-8 sequence.
  for (char& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

namespace {

std::optional<double> number_from_text(std::string_view text) {
  text = schema::trim_unicode_space(text);
  // from_chars takes a leading minus but no plus, so one plus is removed here. A second sign is
  // refused, otherwise "+-4" would read as -4.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d, std::chars_format::general);
  // The whole text must be used up: "3x" stops at the x and reads as missing. This comes before
  // the range check because from_chars also reports where an out-of-range number ends, so "1e999x"
  // is refused too.
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range: an overflow reads as an infinity, an underflow as zero, as strtod gives.
    bool negative = text.front() == '-';
    size_t e = text.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return d;
}

}  // namespace

// Accepts null so that the result of find can be passed in directly; an absent member then reads
// like one of the wrong kind, such as true.
std::optional<double> v1_number(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->as_number();
  if (value->is_string()) return number_from_text(value->as_string());
  return std::nullopt;
}

int64_t round_saturating(double x) {
  if (std::isnan(x)) return 0;
  double r = std::round(x);
  // The literal becomes 2^63 as a double, one above the largest int64_t, so >= is needed. Casting
  // such a value, or an infinity, would be undefined behaviour, which is why both bounds are
  // tested before the cast.
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

std::optional<int64_t> v1_whole_number(const json::Value* value) {
  if (value != nullptr) {
    // Whole JSON numbers are taken exactly, without a trip through a double.
    if (value->kind() == json::Value::Kind::Int) return value->as_int();
    if (value->kind() == json::Value::Kind::UInt) {
      uint64_t u = value->as_uint();
      return u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                             : static_cast<int64_t>(u);
    }
  }
  // Texts and fractional numbers arrive here: "2.5" gives 3, and "inf" saturates to the largest
  // int64_t.
  auto d = v1_number(value);
  if (!d) return std::nullopt;
  return round_saturating(*d);
}

// The pointer refers to the text inside the document, so it must not be used after the document is
// changed or destroyed.
const std::string* text_member(const json::Value& document, std::string_view key) {
  const json::Value* v = document.find(key);
  return v != nullptr && v->is_string() ? &v->as_string() : nullptr;
}

const std::string* non_empty_text_member(const json::Value& document, std::string_view key) {
  const std::string* s = text_member(document, key);
  return s != nullptr && !s->empty() ? s : nullptr;
}

// Order and count are kept, but the kind is lost: the text "5" and the number 5 both give 5.
std::vector<std::string> values_as_texts(std::span<const json::Value> values) {
  std::vector<std::string> out;
  out.reserve(values.size());
  for (const auto& v : values) out.push_back(v.is_string() ? v.as_string() : json::to_text(v));
  return out;
}

}  // namespace tw::importer
