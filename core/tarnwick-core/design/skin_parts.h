// The skin part catalogue: the built-in list of the name tags the app's screens carry ("feed.card",
// "button.primary", ...). Designs address parts only by these names, so the checks ask one
// question of it: is a text a known name tag. The catalogue text also lists each part's pieces
// and states; nothing here reads them.
//
// Catalogue text, one entry per line: "tag | pieces | states" for a part, "+ tag.variant ..." for
// the variants of the part above it (each written in full). Empty lines mean nothing; white space
// around an entry and around the "|" is not significant.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core::design {

// The name tags of a catalogue: every part's tag and every variant name, held exactly as written
// (lookups are exact, with case).
class PartTagSet {
 public:
  PartTagSet() = default;
  // Sorts the names and drops repeats.
  explicit PartTagSet(std::vector<std::string> names);

  bool contains(std::string_view tag) const;
  size_t size() const { return names_.size(); }
  // In ascending byte order.
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// Reads a catalogue text of the form above. Never fails: any line that is not a variant line adds
// its text before the first "|" (trimmed), unless that is empty.
PartTagSet build_part_tag_set(std::string_view catalogue_text);

// The built-in catalogue text.
std::string_view skin_part_catalogue_text();

// The built-in catalogue's set, built on first use under a one-time initialization (threads that
// come while it is being built wait for it) and only read afterwards.
const PartTagSet& skin_part_catalogue();

// Whether the built-in catalogue lists `tag` (exact, with case).
bool is_known_part_tag(std::string_view tag);

// Whether `tag` names a protected screen: exactly "protected", or "protected." followed by
// anything. Protected screens cannot be styled by any design.
bool is_protected_tag(std::string_view tag);

}  // namespace tw::core::design
