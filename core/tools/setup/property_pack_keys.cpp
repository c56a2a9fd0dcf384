#include "core/tools/setup/property_pack_keys.h"

#include <array>
#include <fmt/format.h>

#include "core/schema/unicode_text.h"

namespace tw::tools {
namespace {

constexpr size_t kSlugMax = 40;
constexpr char32_t kFoldFirst = 0x00C0;
constexpr char32_t kFoldLast = 0x017F;

// The base letters of the Latin letters with marks from U+00C0 to U+017F; an empty text for a
// character of that range that has no base letter here (Æ, Ð, Ø, ß, Ł, Œ ...), which is then
// lower-cased like any other.
struct FoldRun {
  char32_t first;
  char32_t last;
  const char* base;
};
constexpr std::array kFoldRuns = {
    FoldRun{0x00C0, 0x00C5, "a"}, FoldRun{0x00C7, 0x00C7, "c"}, FoldRun{0x00C8, 0x00CB, "e"},
    FoldRun{0x00CC, 0x00CF, "i"}, FoldRun{0x00D1, 0x00D1, "n"}, FoldRun{0x00D2, 0x00D6, "o"},
    FoldRun{0x00D9, 0x00DC, "u"}, FoldRun{0x00DD, 0x00DD, "y"}, FoldRun{0x00E0, 0x00E5, "a"},
    FoldRun{0x00E7, 0x00E7, "c"}, FoldRun{0x00E8, 0x00EB, "e"}, FoldRun{0x00EC, 0x00EF, "i"},
    FoldRun{0x00F1, 0x00F1, "n"}, FoldRun{0x00F2, 0x00F6, "o"}, FoldRun{0x00F9, 0x00FC, "u"},
    FoldRun{0x00FD, 0x00FD, "y"}, FoldRun{0x00FF, 0x00FF, "y"}, FoldRun{0x0100, 0x0105, "a"},
    FoldRun{0x0106, 0x010D, "c"}, FoldRun{0x010E, 0x010F, "d"}, FoldRun{0x0112, 0x011B, "e"},
    FoldRun{0x011C, 0x0123, "g"}, FoldRun{0x0124, 0x0125, "h"}, FoldRun{0x0128, 0x0130, "i"},
    FoldRun{0x0132, 0x0133, "ij"}, FoldRun{0x0134, 0x0135, "j"}, FoldRun{0x0136, 0x0137, "k"},
    FoldRun{0x0139, 0x0140, "l"}, FoldRun{0x0143, 0x0148, "n"}, FoldRun{0x014C, 0x0151, "o"},
    FoldRun{0x0154, 0x0159, "r"}, FoldRun{0x015A, 0x0161, "s"}, FoldRun{0x0162, 0x0165, "t"},
    FoldRun{0x0168, 0x0173, "u"}, FoldRun{0x0174, 0x0175, "w"}, FoldRun{0x0176, 0x0178, "y"},
    FoldRun{0x0179, 0x017E, "z"}, FoldRun{0x017F, 0x017F, "s"},
};

const char* latin_base_letter(char32_t c) {
  if (c < kFoldFirst || c > kFoldLast) return nullptr;
  for (const FoldRun& run : kFoldRuns) {
    if (c >= run.first && c <= run.last) return run.base;
  }
  return nullptr;
}

bool is_slug_char(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9'); }

// Appends one kept character, with the hyphen of the run of dropped ones before it.
void keep_slug_char(std::string& slug, bool& gap, char c) {
  if (gap && !slug.empty()) slug.push_back('-');
  gap = false;
  slug.push_back(c);
}

}  // namespace

std::string pack_slug(std::string_view name) {
  std::string slug;
  bool gap = false;
  while (!name.empty()) {
    auto c = schema::decode_utf8(name);
    if (!c) {
      // A malformed byte is no letter or digit: it separates like any other.
      name.remove_prefix(1);
      gap = true;
      continue;
    }
    if (const char* base = latin_base_letter(*c)) {
      for (const char* p = base; *p != '\0'; ++p) keep_slug_char(slug, gap, *p);
      continue;
    }
    for (char32_t l : schema::lower_form(*c)) {
      if (is_slug_char(l)) {
        keep_slug_char(slug, gap, static_cast<char>(l));
      } else {
        gap = true;
      }
    }
  }
  if (slug.size() > kSlugMax) slug.resize(kSlugMax);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug.empty() ? std::string("item") : slug;
}

std::string unique_key_with_counter(std::string_view name, std::set<std::string>& taken) {
  const std::string base = pack_slug(name);
  std::string key = base;
  for (uint64_t counter = 2; taken.contains(key); ++counter) key = fmt::format("{}-{}", base, counter);
  taken.insert(key);
  return key;
}

std::vector<PackPropertyPair> property_pack_keys(std::span<const core::PropertyRow* const> properties,
                                                 std::string_view collection_slug, std::set<std::string>& taken,
                                                 std::map<std::string, std::string>& pack_keys) {
  std::vector<PackPropertyPair> pairs;
  pairs.reserve(properties.size());
  for (const core::PropertyRow* property : properties) {
    std::string slug = unique_key_with_counter(property->name, taken);
    pack_keys.insert_or_assign(property->id, fmt::format("@pack:p:{}/{}", collection_slug, slug));
    pairs.push_back({property, std::move(slug)});
  }
  return pairs;
}

std::vector<PackPropertyPair> property_pack_keys(std::span<const core::PropertyRow> properties,
                                                 std::string_view collection_slug, std::set<std::string>& taken,
                                                 std::map<std::string, std::string>& pack_keys) {
  std::vector<const core::PropertyRow*> rows;
  rows.reserve(properties.size());
  for (const core::PropertyRow& property : properties) rows.push_back(&property);
  return property_pack_keys(rows, collection_slug, taken, pack_keys);
}

}  // namespace tw::tools
