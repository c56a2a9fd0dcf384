// The body of an entry file and its front-matter fence: how the entry's document and grid
// properties are laid out under the front matter, and how a file's text is split back into
// front matter and sections.
//
// Rendering and splitting are inverses: a body made by `entry_body_text` splits back into the
// same section texts, trailing line feeds included. Splitting never changes anything; trouble
// is a message for the person, word for word as the folder shows it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tw::folder {

// One document or grid property of a collection as its sections see it.
struct SectionProperty {
  std::string id;
  std::string name;  // as stored; markers use it trimmed
  bool operator==(const SectionProperty&) const = default;
};

// A property with the text written for it.
struct SectionText {
  std::string_view name;
  std::string_view text;
};

// Exactly one document property and no grid: its text as it stands. Otherwise one
// "<!-- document: Name -->" (or "<!-- grid: Name -->") section per property, documents first,
// each the marker line, the text and a line feed, joined by an empty line. No property: empty.
std::string entry_body_text(std::span<const SectionText> documents, std::span<const SectionText> grids);

// Section texts by property id.
using SectionMap = std::map<std::string, std::string, std::less<>>;

// The body split into the texts of the given properties (each list in property order); a
// property without a marker gets no entry.
std::expected<SectionMap, std::string> split_body_sections(std::span<const SectionProperty> documents,
                                                           std::span<const SectionProperty> grids,
                                                           std::string_view body);

struct FrontMatterSplit {
  std::string_view front_matter;  // up to and including the line feed before the closing "---"
  std::string_view body;
};

// The text between an opening "---\n" line and the first "---" line after it that ends in a
// line feed or the text; nothing when the text has no such fence.
std::optional<FrontMatterSplit> split_front_matter(std::string_view text);

// Whether a text that has no front matter still opens one (so its closing line is missing).
bool opens_front_matter(std::string_view text);

inline constexpr std::string_view kNoClosingFenceMessage = "The frontmatter has no closing `---` line.";

}  // namespace tw::folder
