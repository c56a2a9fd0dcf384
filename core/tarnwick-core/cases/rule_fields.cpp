/*
 * Turns a reference whose candidate is not among the entry's known keys into a property id or the
 * title, trying ids, then the title, then trimmed names, and hands the candidate back when none of
 * them fits.
 */
#include "core/tarnwick-core/cases/rule_fields.h"

#include "core/schema/unicode_text.h"

namespace tw::core {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string resolve_rule_field_in(std::span<const PropertyRow> properties, std::string_view reference,
                                  std::string_view candidate) {
  for (const PropertyRow& p : properties) {
    if (p.id == candidate) return std::string(candidate);
  }
  // The reference is compared untrimmed here, so " title" misses and can still match a property
  // named title below.
  if (candidate == kTitleField || equal_ignoring_ascii_case(reference, "title")) return std::string(kTitleField);
  const std::string_view wanted = schema::trim_unicode_space(reference);
  for (const PropertyRow& p : properties) {
    if (equal_ignoring_ascii_case(schema::trim_unicode_space(p.name), wanted)) return p.id;
  }
  return std::string(candidate);
}

}  // namespace tw::core
