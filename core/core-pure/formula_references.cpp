/*
 * Builds the messages for unknown names, with a suggestion when one is near, and the table of
 * sub-entries that children() yields for an entry. Names are lower-cased and decoded to code
 * points, edit_distance compares them, closest_name keeps the nearest, and unknown_name_message
 * applies the length limit. resolve_children gathers candidate collections, picks one and copies
 * its sub-entries' values into columns; when nothing fits, it fails with that same message. No
 * state outlives a call.
 */
#include "core/core-pure/formula_references.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/core-pure/children_reductions.h"
#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

constexpr char32_t kReferenceReplacement = 0xFFFD;

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  // A failed decode drops one byte here, so malformed input still moves the loop on; after a
  // success the loop relies on decode_utf8 having shortened the view itself.
  while (!text.empty()) {
    if (auto c = tw::schema::decode_utf8(text)) {
      out.push_back(*c);
    } else {
      out.push_back(kReferenceReplacement);
      text.remove_prefix(1);
    }
  }
  return out;
}

// Length in UTF-16 code units: code points beyond the Basic Multilingual Plane count twice.
size_t utf16_units(std::u32string_view text) {
  size_t n = 0;
  for (char32_t c : text) n += c > 0xFFFF ? 2 : 1;
  return n;
}

}  // namespace

std::u32string lower_code_points(std::string_view text) { return decode(lower_text(text)); }

// Keeps two rows of the distance table: previous for the first i - 1 code points of a, current for
// the first i. For "ab" against "b" the rows are 0 1, then 1 1, then 2 1, so the distance is 1.
size_t edit_distance(std::u32string_view a, std::u32string_view b) {
  std::vector<size_t> previous(b.size() + 1);
  std::vector<size_t> current(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    std::swap(previous, current);
  }
  // The swap leaves the last finished row in previous. With an empty a the loop never runs and the
  // first row gives the length of b.
  return previous[b.size()];
}

std::optional<ClosestName> closest_name(std::string_view name, std::span<const std::string> candidates) {
  const std::u32string lowered = lower_code_points(name);
  std::optional<ClosestName> best;
  for (const std::string& candidate : candidates) {
    const size_t distance = edit_distance(lowered, lower_code_points(candidate));
    if (!best || distance < best->distance || (distance == best->distance && std::string_view(candidate) < best->name)) {
      best = ClosestName{candidate, distance};
    }
  }
  return best;
}

std::string unknown_name_message(std::string_view kind_word, std::string_view name,
                                 std::span<const std::string> candidates) {
  // A name of up to 8 units allows two edits, one of 9 allows three (9 / 3.0). The length is that
  // of the name as written, not of its lower-cased form.
  const double limit = std::max(static_cast<double>(utf16_units(decode(name))) / 3.0, 2.0);
  if (auto best = closest_name(name, candidates); best && static_cast<double>(best->distance) <= limit) {
    return fmt::format("Unknown {} '{}'. Did you mean '{}'?", kind_word, name, best->name);
  }
  return fmt::format("Unknown {} \"{}\"", kind_word, name);
}

ValueResult resolve_children(const ReadEntry& entry, std::string_view name, const RowSource& rows) {
  const std::vector<const ReadEntry*> kids = rows.children(entry.row.id);

  // A set, so a collection reached by several routes is one candidate and cannot look ambiguous
  // with itself.
  std::set<std::string, std::less<>> ids;
  for (const ReadEntry* kid : kids) ids.insert(kid->row.collection_id);
  for (const ReadProperty* property : rows.properties(entry.row.collection_id)) {
    if (property->row.kind == PropertyKind::Children && property->row.config.child_collection) {
      ids.insert(*property->row.config.child_collection);
    }
  }
  const bool by_id = name.starts_with('@');
  const std::string_view bare = by_id ? name.substr(1) : name;
  if (rows.collection_name(bare)) ids.emplace(bare);

  struct Candidate {
    std::string id;
    std::string name;
  };
  std::vector<Candidate> candidates;
  candidates.reserve(ids.size());
  for (const std::string& id : ids) candidates.push_back({id, rows.collection_name(id).value_or("")});

  // These pointers are taken only once candidates has stopped growing, since growth would move its
  // elements.
  std::vector<const Candidate*> matches;
  for (const Candidate& c : candidates) {
    if (by_id ? c.id == bare : c.name == name) matches.push_back(&c);
  }
  // Ids are tried only when the first pass finds nothing, so a collection's name wins over
  // another's id. Ids are distinct, so more than one match can only come from equal names.
  if (matches.empty()) {
    for (const Candidate& c : candidates) {
      if (c.id == name) matches.push_back(&c);
    }
  }
  if (matches.size() > 1) return std::unexpected(fmt::format("Collection '{}' is ambiguous", name));
  if (matches.empty()) {
    std::vector<std::string> names;
    names.reserve(candidates.size());
    for (const Candidate& c : candidates) names.push_back(c.name);
    return std::unexpected(unknown_name_message("collection", name, names));
  }

  const std::string& collection_id = matches.front()->id;
  std::vector<const ReadEntry*> kept;
  auto table = std::make_shared<ChildrenTable>();
  for (const ReadEntry* kid : kids) {
    if (kid->row.collection_id != collection_id) continue;
    kept.push_back(kid);
    table->entry_ids.push_back(kid->row.id);
  }
  for (const ReadProperty* property : rows.properties(collection_id)) {
    ChildrenColumn column{property->row.name, property->row.id, property->row.kind, {}};
    column.values.reserve(kept.size());
    // Follows the order of entry_ids, with an empty slot for a missing value, so that row i of a
    // column belongs to entry i.
    for (const ReadEntry* kid : kept) {
      const ValueData* value = kid->value(*property);
      column.values.push_back(value != nullptr ? std::optional<ValueData>(*value) : std::nullopt);
    }
    table->columns.push_back(std::move(column));
  }
  return FormulaValue::children(std::move(table));
}

}  // namespace tw::pure
