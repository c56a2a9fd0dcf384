/*
 * Decides which colour a collection shows. Every path first tries the collection's own colour
 * through one normalising step; only when that yields nothing is a palette colour chosen, either
 * from a hash of the id or by counting what a whole list has used so far. The list version for
 * rows merely builds light views and passes them to the version that does the work. No state is
 * kept between calls.
 */
#include "core/tarnwick-core/catalogue/collection_colours.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/schema/fnv1a.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core {
namespace {

constexpr std::array<std::string_view, 11> kColourNames = {"red",   "blue",   "teal",   "pink",   "gray",  "green",
                                                           "brown", "orange", "purple", "yellow", "indigo"};

// Upper-case digits are left out because the caller has already lower-cased the text.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Expects a normalised colour, as the comparison is exact. Gray, brown and "#" colours give no
// index.
std::optional<size_t> palette_index(std::string_view colour) {
  auto it = std::find(kCollectionPalette.begin(), kCollectionPalette.end(), colour);
  if (it == kCollectionPalette.end()) return std::nullopt;
  return static_cast<size_t>(it - kCollectionPalette.begin());
}

}  // namespace

std::optional<std::string> normalize_collection_colour(std::optional<std::string_view> colour) {
  if (!colour) return std::nullopt;
  // Trimming comes before the length test, so " #abcdef " is cut to seven characters and accepted.
  std::string out(schema::trim_unicode_space(*colour));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (std::find(kColourNames.begin(), kColourNames.end(), out) != kColourNames.end()) return out;
  if (out.size() == 7 && out[0] == '#' && std::all_of(out.begin() + 1, out.end(), is_hex_digit)) return out;
  return std::nullopt;
}

std::string collection_colour(const CollectionSettings& settings, std::string_view id) {
  if (auto own = normalize_collection_colour(settings.color)) return *own;
  return std::string(kCollectionPalette[schema::fnv1a_32(id) % kCollectionPalette.size()]);
}

std::map<std::string, std::string> assign_collection_colours(std::span<const ColourSubject> collections) {
  std::vector<size_t> order(collections.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts indices and leaves the caller's list untouched. Being stable, it keeps rows with equal
  // time and id in input order, which settles which of them is the later one.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const ColourSubject& x = collections[a];
    const ColourSubject& y = collections[b];
    if (x.created_at != y.created_at) return x.created_at < y.created_at;
    return x.id < y.id;  // string_view compares bytes as unsigned
  });
  std::array<size_t, kCollectionPalette.size()> used{};
  std::map<std::string, std::string> out;
  for (size_t i : order) {
    const ColourSubject& c = collections[i];
    std::string colour;
    if (auto own = normalize_collection_colour(c.colour)) {
      colour = std::move(*own);
    } else {
      // min_element returns the first of equal minimums, which gives the palette-order tie-break.
      // With counts {1,1,0,0,...} it picks index 2, green.
      colour = std::string(kCollectionPalette[static_cast<size_t>(std::min_element(used.begin(), used.end()) - used.begin())]);
    }
    // Must run before the next line, which moves the text out of the variable.
    if (auto p = palette_index(colour)) ++used[*p];
    out.insert_or_assign(std::string(c.id), std::move(colour));
  }
  return out;
}

std::map<std::string, std::string> assign_collection_colours(std::span<const CollectionRow> collections) {
  std::vector<ColourSubject> subjects;
  subjects.reserve(collections.size());
  for (const CollectionRow& row : collections) {
    // These are views into the caller's rows, hence the loop by reference. The returned map owns
    // its strings and does not depend on the rows.
    subjects.push_back({row.id, row.created_at,
                        row.settings.color ? std::optional<std::string_view>(*row.settings.color) : std::nullopt});
  }
  return assign_collection_colours(std::span<const ColourSubject>(subjects));
}

}  // namespace tw::core
