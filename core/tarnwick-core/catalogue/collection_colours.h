// The colours of collections. A collection may carry its own colour in its settings ("color");
// one that carries none gets a palette colour: either spread over a list of collections
// (assign_collection_colours, what lists show) or fixed by its id alone (collection_colour).
//
// The palette, in order (also the tie-break order): blue, red, green, orange, purple, teal,
// pink, yellow, indigo. An own colour is usable in one of eleven names (the palette plus gray
// and brown) or as "#" and six hexadecimal digits, in any ASCII case with white space around.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::core {

struct CollectionRow;
struct CollectionSettings;

inline constexpr std::array<std::string_view, 9> kCollectionPalette = {"blue",   "red",  "green",  "orange", "purple",
                                                                       "teal",   "pink", "yellow", "indigo"};

// The usable form of a colour text: trimmed of Unicode white space, ASCII letters lower-cased;
// none when that is not one of the eleven names nor "#" and six hexadecimal digits.
std::optional<std::string> normalize_collection_colour(std::optional<std::string_view> colour);

// The collection's own colour when usable; else the palette colour at FNV-1a(id) mod 9, which
// does not depend on any other collection.
std::string collection_colour(const CollectionSettings& settings, std::string_view id);

// What assign_collection_colours needs of a collection.
struct ColourSubject {
  std::string_view id;
  int64_t created_at = 0;
  std::optional<std::string_view> colour;  // the settings' "color"
};

// Colours for a list of collections, by id. In creation order (ties by id bytes) each takes its
// own usable colour, else the palette colour used least so far (the first in palette order
// among equals); palette colours count whether own or given, gray, brown and "#" colours do not.
// A later collection with an id already seen replaces the earlier one's colour.
std::map<std::string, std::string> assign_collection_colours(std::span<const ColourSubject> collections);
std::map<std::string, std::string> assign_collection_colours(std::span<const CollectionRow> collections);

}  // namespace tw::core
