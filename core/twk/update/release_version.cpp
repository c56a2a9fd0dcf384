/*
 * Turns version texts into three numbers and a pre-release mark, and orders them. parse_version is
 * the lenient reader behind is_newer_text and same_version, while is_plain_version judges the raw
 * text by itself. A text that does not read makes is_newer_text false in both directions, which
 * same_version then takes as equal.
 */
#include "core/twk/update/release_version.h"

#include <charconv>

#include "core/schema/unicode_text.h"

namespace tw::update {
namespace {

std::optional<uint64_t> version_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t value = 0;
  // The loop has already ruled out signs and letters, so a failure here means overflow:
  // 18446744073709551616 is one more than uint64_t holds.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ReleaseVersion> parse_version(std::string_view text) {
  std::string_view s = schema::trim_unicode_space(text);
  while (s.starts_with('v')) s.remove_prefix(1);
  ReleaseVersion out;
  if (const size_t cut = s.find_first_of("-+"); cut != std::string_view::npos) {
    // The first mark decides: "1.2.3-rc+x" is a pre-release, "1.2.3+a-b" is not, and a bare
    // "1.2.3-" counts as a release.
    out.pre_release = s[cut] == '-' && cut + 1 < s.size();
    s = s.substr(0, cut);
  }
  uint64_t* fields[3] = {&out.major, &out.minor, &out.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = s.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    auto n = version_part(s.substr(0, dot));
    if (!n) return std::nullopt;
    *fields[i] = *n;
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
  }
  return out;
}

bool is_newer(const ReleaseVersion& a, const ReleaseVersion& b) {
  if (a.major != b.major) return a.major > b.major;
  if (a.minor != b.minor) return a.minor > b.minor;
  if (a.patch != b.patch) return a.patch > b.patch;
  // Two pre-releases with equal numbers tie, since the text after "-" is not kept.
  return !a.pre_release && b.pre_release;
}

bool is_newer_text(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  return va && vb && is_newer(*va, *vb);
}

bool is_plain_version(std::string_view text) {
  int parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 6) return false;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
    }
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

std::optional<std::string> plain_version_or_none(const std::optional<std::string>& text) {
  if (text && is_plain_version(*text)) return *text;
  return std::nullopt;
}

bool same_version(std::string_view a, std::string_view b) {
  return !is_newer_text(a, b) && !is_newer_text(b, a) && !schema::trim_unicode_space(a).empty();
}

}  // namespace tw::update
