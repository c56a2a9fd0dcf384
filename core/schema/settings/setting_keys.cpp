/*
 * Judges setting keys purely as text. Validity takes two passes over the key, one by decoded
 * character and one by segment, while the two area checks look only at what stands before the
 * first slash. Case is folded for ASCII letters alone.
 */
#include "core/schema/settings/setting_keys.h"

#include <array>

#include "core/schema/unicode_text.h"

namespace tw::schema {
namespace {

// Entries must stay lower-case, because equals_ascii_lower folds only its first argument.
constexpr std::array<std::string_view, 11> kProtectedAreas = {
    "ai", "link", "keys", "privacy", "pairing", "sharing", "security", "publishing", "account", "secrets", "import"};

bool is_refused_key_char(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U':' || c == U'\\';
}

// Without a slash find gives npos and substr returns the whole key, so "theme" is its own area.
std::string_view first_segment(std::string_view key) { return key.substr(0, key.find('/')); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool is_valid_setting_key(std::string_view key) {
  if (trim_unicode_space(key).empty()) return false;
  // Bytes that do not decode are refused too: a key names a row and, in the visible folder, a
  // file, and must read the same everywhere.
  for (std::string_view rest = key; !rest.empty();) {
    // decode_utf8 shortens rest on success, which is what moves this loop forward.
    auto c = decode_utf8(rest);
    if (!c || is_refused_key_char(*c)) return false;
  }
  for (size_t start = 0;;) {
    const size_t slash = key.find('/', start);
    const std::string_view segment = key.substr(start, slash == std::string_view::npos ? key.npos : slash - start);
    if (trim_unicode_space(segment).empty() || segment == "." || segment == "..") return false;
    if (slash == std::string_view::npos) return true;
    // After a trailing slash start equals the key's size, where substr still gives an empty
    // segment, so "a/" is refused on the next round.
    start = slash + 1;
  }
}

bool is_protected_setting_key(std::string_view key) {
  const std::string_view area = first_segment(key);
  for (std::string_view p : kProtectedAreas) {
    if (equals_ascii_lower(area, p)) return true;
  }
  return false;
}

bool is_automations_setting_key(std::string_view key) {
  return equals_ascii_lower(trim_unicode_space(first_segment(key)), "automations");
}

}  // namespace tw::schema
