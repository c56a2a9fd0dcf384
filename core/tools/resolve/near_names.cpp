/*
 * Scores candidate names against an asked one and words the errors of a failed lookup. near_names
 * makes the key of the asked text once, near_name_match measures each candidate against it, and
 * the kept ones are sorted, rid of repeats and cut to five. A caller can hand that list to
 * not_found_error, which appends it through did_you_mean. Matching works on keys, but results keep
 * the candidate's own spelling.
 */
#include "core/tools/resolve/near_names.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/core-pure/view_filters_fold.h"
#include "core/json/message_text.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"

namespace tw::tools {
namespace {

// The loop relies on decode_utf8 to take the decoded bytes off text; on failure it drops one byte
// itself, so it moves on either way. Byte 0xFF becomes 0x1100FF, past the last scalar 0x10FFFF, so
// malformed bytes match only equal malformed bytes.
std::vector<char32_t> scalars(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  while (!text.empty()) {
    auto c = schema::decode_utf8(text);
    if (!c) {
      // A malformed byte stands for itself, apart from every scalar value.
      out.push_back(0x110000 + static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    out.push_back(*c);
  }
  return out;
}

// Keeps two rows instead of the full table. At the start of round i, row[j] is the distance
// between the first i scalars of a and the first j of b; the work still grows with the product of
// both lengths.
size_t distance_of(const std::vector<char32_t>& a, const std::vector<char32_t>& b) {
  if (a.empty()) return b.size();
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  std::vector<size_t> next(b.size() + 1);
  for (size_t i = 0; i < a.size(); ++i) {
    next[0] = i + 1;
    for (size_t j = 0; j < b.size(); ++j) {
      size_t sub = row[j] + (a[i] == b[j] ? 0 : 1);
      next[j + 1] = std::min({sub, row[j + 1] + 1, next[j] + 1});
    }
    // The finished row becomes the base of the next round, and the old one is overwritten from
    // next[0] on.
    std::swap(row, next);
  }
  return row[b.size()];
}

template <class Names>
std::vector<std::string> near_names_of(std::string_view asked, const Names& candidates) {
  std::string query = name_key(asked);
  std::vector<NearName> kept;
  for (const auto& c : candidates) {
    if (auto m = near_name_match(query, c)) kept.push_back(std::move(*m));
  }
  // Equal names have equal distances, so the tie-break by name puts them side by side; the repeat
  // check below looks only at the last name taken and depends on that.
  std::ranges::sort(kept, [](const NearName& a, const NearName& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.name < b.name;
  });
  std::vector<std::string> out;
  for (NearName& n : kept) {
    if (!out.empty() && out.back() == n.name) continue;
    if (out.size() == 5) break;
    out.push_back(std::move(n.name));
  }
  return out;
}

}  // namespace

size_t edit_distance(std::string_view a, std::string_view b) { return distance_of(scalars(a), scalars(b)); }

std::string name_key(std::string_view text) { return pure::lower_text(schema::trim_unicode_space(text)); }

bool same_name(std::string_view a, std::string_view b) { return name_key(a) == name_key(b); }

// query_key must already be in name_key form; only the candidate is converted here. A query of 9
// characters allows 3 edits, one of 8 allows 2.
std::optional<NearName> near_name_match(std::string_view query_key, std::string_view candidate) {
  std::string key = name_key(candidate);
  const size_t query_chars = platform::char_count(query_key);
  const size_t key_chars = platform::char_count(key);
  const size_t limit = std::max<size_t>(2, query_chars / 3);
  // Every string contains the empty one, so without the first test an empty query would keep all
  // candidates.
  const bool holds =
      !query_key.empty() && (key.find(query_key) != std::string::npos || query_key.find(key) != std::string::npos);
  // The larger count comes first because size_t would wrap below zero.
  const size_t gap = query_chars > key_chars ? query_chars - key_chars : key_chars - query_chars;
  // No edit script is shorter than the difference in length, and when one key holds the other
  // that many deletions are one: so a long name met with short ones (or the reverse) is settled
  // without the quadratic distance.
  if (gap > limit) {
    if (!holds) return std::nullopt;
    // "proj" against "Project archive": 15 - 4 = 11 is over the limit of 2, but the key is
    // contained, so it is kept at distance 11.
    return NearName{gap, std::string(candidate)};
  }
  const size_t d = edit_distance(query_key, key);
  if (d > limit && !holds) return std::nullopt;
  return NearName{d, std::string(candidate)};
}

std::vector<std::string> near_names(std::string_view asked, std::span<const std::string_view> candidates) {
  return near_names_of(asked, candidates);
}

std::vector<std::string> near_names(std::string_view asked, std::span<const std::string> candidates) {
  return near_names_of(asked, candidates);
}

std::string did_you_mean(std::span<const std::string> suggestions) {
  if (suggestions.empty()) return {};
  // The leading space lets the text follow directly on the full stop of the message.
  std::string out = " Did you mean: ";
  for (size_t i = 0; i < suggestions.size(); ++i) {
    if (i > 0) out += ", ";
    out += suggestions[i];
  }
  out += "?";
  return out;
}

EngineError not_found_error(std::string_view kind, std::string_view name, std::span<const std::string> suggestions,
                            std::string_view fix) {
  return EngineError::make(
      ErrorCode::NotFound,
      fmt::format("No {} named \"{}\".{}", kind, json::shown_in_message(name), did_you_mean(suggestions)),
      std::string(fix));
}

// The message adds "s" to stem, so "entrie" gives "entries", while singular, "entry", goes into
// the advice.
EngineError ambiguous_name_error(std::string_view stem, std::string_view singular, std::string_view name,
                                 std::span<const std::string> items) {
  std::string joined;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += "; ";
    joined += items[i];
  }
  return EngineError::make(
      ErrorCode::Invalid,
      fmt::format("{} {}s are named \"{}\": {}.", items.size(), stem, json::shown_in_message(name), joined),
      fmt::format("Pass the id of the {} you mean instead of its name.", singular));
}

}  // namespace tw::tools
