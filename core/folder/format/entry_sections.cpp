/*
 * Builds the body of an entry file from document and grid texts, and splits a body or a whole file
 * text into its parts again. Writing and splitting share one rule: a single document without grids
 * is bare text, and anything else uses marker lines. Splitting walks the body line by line,
 * matches each marker to a property and stores the text up to the next marker. Nothing is kept
 * between calls. A section map owns its strings, while a front-matter split only points into the
 * text it was given.
 */
#include "core/folder/format/entry_sections.h"

#include <fmt/format.h>

#include "core/folder/format/folder_names.h"
#include "core/schema/unicode_text.h"

namespace tw::folder {
namespace {

constexpr std::string_view kNoBodyPropertyMessage =
    "This collection has no Block document property, so the text under the frontmatter cannot be saved. Move the "
    "text into a property, or add a Block document property in the app.";
constexpr std::string_view kSectionTwiceMessage = "A Block document or Dashboard section appears twice.";
constexpr std::string_view kTextAboveMessage =
    "Some text sits above the first `<!-- document: … -->` line; put it inside a section.";

bool only_white_space(std::string_view text) { return schema::trim_unicode_space(text).empty(); }

// The joining line feed goes in front of each section but the first. Together with the one that
// closes the section before, it makes the empty line: "N" and "L" give "N", an empty line, then
// the marker of "L".
void append_section(std::string& out, std::string_view kind, const SectionText& section) {
  if (!out.empty()) out += '\n';
  out += fmt::format("<!-- {}: {} -->\n", kind, schema::trim_unicode_space(section.name));
  out += section.text;
  out += '\n';
}

// `name` points into the body being split, so a marker must not outlive that text.
struct SectionMarker {
  bool grid = false;
  std::string_view name;
};

// A line (with or without its line feed) that opens a section: "<!--", a kind word of exactly
// "document" or "grid", ":", the name, "-->", white space around each part allowed.
std::optional<SectionMarker> section_marker(std::string_view line) {
  const std::string_view t = schema::trim_unicode_space(line);
  // Seven is the length of "<!--" and "-->" together. Without the check "<!-->" would pass both
  // tests with shared characters, and `t.size() - 7` would wrap around.
  if (t.size() < 7 || !t.starts_with("<!--") || !t.ends_with("-->")) return std::nullopt;
  const std::string_view inside = schema::trim_unicode_space(t.substr(4, t.size() - 7));
  const size_t colon = inside.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = schema::trim_unicode_space(inside.substr(0, colon));
  if (kind != "document" && kind != "grid") return std::nullopt;
  return SectionMarker{kind == "grid", schema::trim_unicode_space(inside.substr(colon + 1))};
}

// Returns a pointer into the given list, or null when no name matches. If two names are equal once
// trimmed and in lower case, the first in the list wins.
const SectionProperty* property_for_marker(std::span<const SectionProperty> properties, std::string_view name) {
  const std::string wanted = lower_name(name);
  for (const SectionProperty& p : properties) {
    if (lower_name(schema::trim_unicode_space(p.name)) == wanted) return &p;
  }
  return nullptr;
}

// A section ends either at the next marker, where the empty line that joins sections is taken
// off with the section's own closing line feed, or at the end of the body, which has only the
// closing line feed.
std::optional<std::string_view> store_section(SectionMap& sections, const std::string& property_id,
                                              std::string_view text, bool body_ended) {
  // "N" with two line feeds gives "N" before another marker, but keeps one line feed at the end of
  // the body, where no joining line was added.
  if (body_ended) {
    if (text.ends_with('\n')) text.remove_suffix(1);
  } else if (text.ends_with("\n\n")) {
    text.remove_suffix(2);
  } else if (text.ends_with('\n')) {
    text.remove_suffix(1);
  }
  // `emplace` does not overwrite, so a second section for the same property is reported and the
  // first text stays in the map.
  if (!sections.emplace(property_id, std::string(text)).second) return kSectionTwiceMessage;
  return std::nullopt;
}

}  // namespace

std::string entry_body_text(std::span<const SectionText> documents, std::span<const SectionText> grids) {
  // Must stay the same condition as in `split_body_sections`, or bare text would be searched for
  // markers.
  if (documents.size() == 1 && grids.empty()) return std::string(documents.front().text);
  std::string out;
  for (const SectionText& d : documents) append_section(out, "document", d);
  for (const SectionText& g : grids) append_section(out, "grid", g);
  return out;
}

std::expected<SectionMap, std::string> split_body_sections(std::span<const SectionProperty> documents,
                                                           std::span<const SectionProperty> grids,
                                                           std::string_view body) {
  SectionMap sections;
  if (documents.empty() && grids.empty()) {
    if (only_white_space(body)) return sections;
    return std::unexpected(std::string(kNoBodyPropertyMessage));
  }
  if (documents.size() == 1 && grids.empty()) {
    // The body is taken whole, so a line that looks like a marker is plain text here.
    sections.emplace(documents.front().id, std::string(body));
    return sections;
  }
  // Section texts are runs of whole lines of the body, so they are kept as offsets into it.
  std::optional<size_t> first_marker;
  const SectionProperty* current = nullptr;
  size_t current_begin = 0;
  size_t pos = 0;
  while (pos < body.size()) {
    const size_t line_feed = body.find('\n', pos);
    // The line feed belongs to its line. A last line without one ends at the body's size, which
    // also ends the loop.
    const size_t line_end = line_feed == std::string_view::npos ? body.size() : line_feed + 1;
    const std::string_view line = body.substr(pos, line_end - pos);
    if (const std::optional<SectionMarker> marker = section_marker(line)) {
      // The kind picks the list, so a grid marker with a document's name finds nothing.
      const SectionProperty* property = property_for_marker(marker->grid ? grids : documents, marker->name);
      if (property == nullptr) {
        return std::unexpected(fmt::format("There is no {} property called \"{}\" in this collection (see _schema.md).",
                                           marker->grid ? "grid" : "document", marker->name));
      }
      // The marker just found closes the section before it. As its name was looked up first, an
      // unknown name is reported before a repeated section.
      if (current != nullptr) {
        if (auto message =
                store_section(sections, current->id, body.substr(current_begin, pos - current_begin), false)) {
          return std::unexpected(std::string(*message));
        }
      }
      if (!first_marker) first_marker = pos;
      current = property;
      current_begin = line_end;
    }
    pos = line_end;
  }
  if (current != nullptr) {
    if (auto message = store_section(sections, current->id, body.substr(current_begin), true)) {
      return std::unexpected(std::string(*message));
    }
  }
  // The lines above the first marker belong to no property; blank ones are harmless.
  if (!only_white_space(body.substr(0, first_marker.value_or(body.size())))) {
    // Without a marker the whole body counts as lying above, so text with no markers at all is
    // refused here too.
    return std::unexpected(std::string(kTextAboveMessage));
  }
  return sections;
}

std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
  if (!opens_front_matter(text)) return std::nullopt;
  const std::string_view rest = text.substr(4);
  // A closing line right after the opening one: an empty front matter.
  if (rest.starts_with("---") && (rest.size() == 3 || rest[3] == '\n')) {
    // The loop below needs a line feed in front of the closing dashes, and here that line feed was
    // part of the opening line already cut off.
    return FrontMatterSplit{rest.substr(0, 0), rest.size() == 3 ? rest.substr(3) : rest.substr(4)};
  }
  size_t from = 0;
  while (true) {
    const size_t at = rest.find("\n---", from);
    if (at == std::string_view::npos) return std::nullopt;
    const size_t after = at + 4;
    // Testing for the end first keeps `rest[after]` within the text. `at + 1` leaves the line feed
    // before the fence in the front matter.
    if (after == rest.size()) return FrontMatterSplit{rest.substr(0, at + 1), rest.substr(after)};
    if (rest[after] == '\n') return FrontMatterSplit{rest.substr(0, at + 1), rest.substr(after + 1)};
    // These dashes only begin a longer line, such as "----", so the search goes on behind this
    // line feed.
    from = at + 1;
  }
}

bool opens_front_matter(std::string_view text) { return text.size() >= 4 && text.starts_with("---\n"); }

}  // namespace tw::folder
