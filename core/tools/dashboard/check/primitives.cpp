// The dashboard checks' primitives: paths, value names, key lookups and the single-value tests.
#include "core/tools/dashboard/check/primitives.h"
#include "core/schema/articles.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <utf8proc.h>

#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::tools {
namespace {

// The limit is compared with the string's size(), so it counts UTF-8 bytes: an id of two-byte
// characters reaches it at 32 characters.
constexpr size_t kMostIdBytes = 64;
constexpr size_t kShownProblems = 5;

// One character upper-cased. The one-to-many mappings are not in utf8proc's simple table; the
// keys this serves are the checks' own, which are ASCII.
void append_upper(std::string& out, char32_t c) {
  if (c == U'\u00DF') {
    out += "SS";
    return;
  }
  // A character without an upper-case form comes back unchanged, so "a_1" turns into "a1".
  platform::append_utf8(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c))));
}

// Whether `key` is the camelCase form of `snake`, without making that form for the ASCII keys the
// checks allow (every key of every checked object meets every allowed key).
bool is_camel_form(std::string_view key, std::string_view snake) {
  // Without an underscore the camelCase form is the key itself, and check_known_keys has already
  // compared that with ==.
  if (snake.find('_') == std::string_view::npos) return false;
  size_t k = 0;
  bool upper = false;
  for (char c : snake) {
    // Byte arithmetic can only upper-case ASCII, so the first non-ASCII byte drops the walk and
    // compares against the fully built form instead.
    if (static_cast<unsigned char>(c) >= 0x80) return key == camel_case(snake);
    if (c == '_') {
      // The flag stays set through a run of underscores and has no effect at the end of the key,
      // which matches camel_case: "a__b" gives "aB" and "kind_" gives "kind".
      upper = true;
      continue;
    }
    // For "property_id" the underscore sets the flag, the following 'i' is wanted as 'I', and the
    // key "propertyId" matches byte by byte.
    const char want = upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (k >= key.size() || key[k] != want) return false;
    ++k;
    upper = false;
  }
  // Every wanted byte matched, but the key may still be longer: "propertyIds" against
  // "property_id" ends with k at 10 of 11 bytes and is refused.
  return k == key.size();
}

}  // namespace

std::string join_path(std::string_view path, std::string_view key) {
  if (path.empty()) return std::string(key);
  std::string out;
  out.reserve(path.size() + 1 + key.size());
  out.append(path).append(".").append(key);
  return out;
}

std::string item_path(std::string_view path, size_t index) { return fmt::format("{}[{}]", path, index); }

std::string describe_value(const json::Value& value) {
  if (value.is_string()) return fmt::format("\"{}\"", value.as_string());
  return describe_value_or(&value, "nothing");
}

std::string describe_value_or_nothing(const json::Value* value) {
  return value == nullptr ? std::string("nothing") : describe_value(*value);
}

std::string camel_case(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  bool upper = false;
  while (!key.empty()) {
    // Decoding shortens `key` by the character it read. The old view is kept so that the size
    // difference gives that character's original bytes, which are copied as they are when no
    // upper-casing is due.
    std::string_view before = key;
    std::optional<char32_t> c = schema::decode_utf8(key);
    if (!c) {
      // A byte that is not UTF-8 stays as it is.
      out += before.front();
      // The undecodable byte uses up a pending underscore, so the character after it is not
      // upper-cased.
      upper = false;
      key.remove_prefix(1);
      continue;
    }
    if (*c == U'_') {
      upper = true;
      continue;
    }
    if (upper) {
      append_upper(out, *c);
    } else {
      out.append(before.substr(0, before.size() - key.size()));
    }
    upper = false;
  }
  return out;
}

const json::Value* exact_key(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

const json::Value* lookup_key(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (const json::Value* v = object.find(key)) return v->is_null() ? nullptr : v;
  // A key without an underscore equals its camelCase form, so a second search would only repeat
  // the first.
  if (key.find('_') == std::string_view::npos) return nullptr;
  const json::Value* v = object.find(camel_case(key));
  return v != nullptr && !v->is_null() ? v : nullptr;
}

std::string plain_number_text(double d) {
  // Infinity and NaN have no decimal digits to write, so they take the same text as any other
  // described JSON value.
  if (!std::isfinite(d)) return describe_value(json::Value(d));
  // Fixed notation is long at both ends of the range: the largest doubles have 309 digits before
  // the point and the smallest need over 320 after it. 400 characters hold either one with its
  // sign.
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  if (ec != std::errc()) return describe_value(json::Value(d));
  return std::string(buf, ptr);
}

const json::Value* expect_object(DashboardProblems& problems, const json::Value& value, std::string_view path,
                                 std::string_view expected) {
  if (value.is_object()) return &value;
  add_problem(problems, std::string(path), fmt::format("{} is not {}", describe_value(value), expected));
  return nullptr;
}

void check_known_keys(DashboardProblems& problems, const json::Value& object, const std::vector<std::string>& allowed,
                      std::string_view path, std::string_view what) {
  // A value that is not an object adds no problem here; reporting the wrong type is left to the
  // caller, as check_goal does with expect_object first.
  if (!object.is_object()) return;
  for (const auto& [key, value] : object.as_object()) {
    bool known = false;
    for (const std::string& a : allowed) {
      // Both spellings are accepted independently, so an object holding "property_id" and
      // "propertyId" together passes without a problem.
      if (key == a || is_camel_form(key, a)) {
        known = true;
        break;
      }
    }
    if (known) continue;
    add_problem(problems, join_path(path, key),
                fmt::format("\"{}\" is not {} key (expected one of {})", key, schema::with_article(what), fmt::join(allowed, ", ")));
  }
}

std::optional<std::string> check_one_of(DashboardProblems& problems, const json::Value* value,
                                        const std::vector<std::string>& allowed, std::string_view path,
                                        std::string_view what) {
  // Only a null pointer means missing. A JSON null is a present value that is not a string, so it
  // gets the second message, "null is not ...".
  if (value == nullptr) {
    add_problem(problems, std::string(path),
                fmt::format("{} is missing (expected one of {})", what, fmt::join(allowed, ", ")));
    return std::nullopt;
  }
  if (value->is_string()) {
    for (const std::string& a : allowed) {
      if (value->as_string() == a) return a;
    }
  }
  add_problem(problems, std::string(path),
              fmt::format("{} is not {} (expected one of {})", describe_value(*value), schema::with_article(what), fmt::join(allowed, ", ")));
  return std::nullopt;
}

std::optional<std::string> check_id(DashboardProblems& problems, const json::Value* value, std::string_view path) {
  if (value == nullptr) {
    add_problem(problems, std::string(path), "the id is missing");
    return std::nullopt;
  }
  // Trimming serves the blank test alone. An id with spaces around it passes and is returned with
  // them, and its size is measured untrimmed.
  if (value->is_string() && value->as_string().size() <= kMostIdBytes &&
      !schema::trim_unicode_space(value->as_string()).empty()) {
    return value->as_string();
  }
  // Wrong type, blank text and too many bytes share this message, so an over-long id is also told
  // that a non-empty string is expected.
  add_problem(problems, std::string(path),
              fmt::format("{} is not an id (expected a non-empty string)", describe_value(*value)));
  return std::nullopt;
}

void check_number_between(DashboardProblems& problems, const json::Value* value, std::string_view path, double lowest,
                          double highest) {
  if (value == nullptr || !value->is_number()) {
    add_problem(problems, std::string(path), fmt::format("{} is not a number", describe_value_or_nothing(value)));
    return;
  }
  const double d = value->as_number();
  // The test asks for being inside the range rather than outside it, so a NaN, which fails both
  // comparisons, is reported instead of passing.
  if (lowest <= d && d <= highest) return;
  add_problem(problems, std::string(path),
              fmt::format("{} is out of range (expected {} to {})", plain_number_text(d), plain_number_text(lowest),
                          plain_number_text(highest)));
}

std::string not_stored_text(const DashboardProblems& problems) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < problems.size() && i < kShownProblems; ++i) {
    pieces.push_back(fmt::format("{}: {}", problems[i].first, problems[i].second));
  }
  // The tail counts only what the loop left out: seven problems give five pieces and "and 2 more",
  // while exactly five give no tail.
  if (problems.size() > kShownProblems) pieces.push_back(fmt::format("and {} more", problems.size() - kShownProblems));
  return fmt::format("The Dashboard was not stored. {}.", fmt::join(pieces, "; "));
}

}  // namespace tw::tools
