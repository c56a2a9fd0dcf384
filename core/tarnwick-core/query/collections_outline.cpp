// The collections outline: the structure in answer order.
#include "core/tarnwick-core/query/collections_outline.h"

#include <algorithm>
#include <string>
#include <utility>

#include "core/core-pure/view_filters_fold.h"

namespace tw::core {
namespace {

// Builds sorted lists of pointers to the loaded rows without copying a row. outline_of gathers the
// three lists, and collections_in_order also works alone for callers that have only the
// collections. The pointers refer into the maps passed in.
std::vector<const PropertyRow*> sorted_properties(const ReadRows& rows) {
  std::vector<const PropertyRow*> out;
  out.reserve(rows.property_map.size());
  // Stable, so that ties keep the map's order, as a short list sorted after the privacy filter did.
  for (const auto& [id, p] : rows.property_map) out.push_back(&p.stored);
  std::stable_sort(out.begin(), out.end(), [](const PropertyRow* a, const PropertyRow* b) {
    if (a->collection_id != b->collection_id) return a->collection_id < b->collection_id;
    return a->order_key < b->order_key;
  });
  return out;
}

std::vector<const TagRow*> sorted_tags(const ReadRows& rows) {
  // Each name is lower-cased once, not in every comparison. With the raw names "Zest" would come
  // before "apple", as capitals have lower character codes; the keys "zest" and "apple" put apple
  // first.
  std::vector<std::pair<std::string, const TagRow*>> keyed;
  keyed.reserve(rows.tags.size());
  for (const auto& [id, t] : rows.tags) keyed.emplace_back(pure::lower_text(t.name), &t);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const TagRow*> out;
  out.reserve(keyed.size());
  for (const auto& [key, t] : keyed) out.push_back(t);
  return out;
}

}  // namespace

CollectionsOutline outline_of(const ReadRows& rows) {
  CollectionsOutline out;
  out.collections = collections_in_order(rows.collections);
  out.properties = sorted_properties(rows);
  out.tags = sorted_tags(rows);
  return out;
}

std::vector<const CollectionRow*> collections_in_order(const IdMap<CollectionRow>& collections) {
  std::vector<const CollectionRow*> out;
  out.reserve(collections.size());
  for (const auto& [id, c] : collections) out.push_back(&c);
  std::sort(out.begin(), out.end(), [](const CollectionRow* a, const CollectionRow* b) {
    // Equal order keys fall back to the id, so the map's own order does not show in the result and
    // the unstable std::sort is enough.
    return a->order_key != b->order_key ? a->order_key < b->order_key : a->id < b->id;
  });
  return out;
}

}  // namespace tw::core
