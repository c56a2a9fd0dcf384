// The v1 tags, entries and attachments indexed before anything refers to them: which ids are
// v1 rows, which collection an entry belongs to, where an attachment's bytes were stored, and
// which collections hold the children of another collection's entries.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"
#include "core/importer/walk/prepasses.h"

namespace tw::importer {

void index_tags(ConversionInputs& in) {
  for (const V1Row& row : v1_table(in, "tags")) in.tag_ids.insert(row.id);
}

void index_entries(ConversionInputs& in, KeyTables& keys) {
  const auto& rows = v1_table(in, "entries");
  for (const V1Row& row : rows) {
    in.entry_docs.insert_or_assign(row.id, &row.doc);
    const std::string* collection = text_member(row.doc, "collection_id");
    in.entry_collections.insert_or_assign(row.id, collection != nullptr ? *collection : std::string());
  }

  // parent collection -> child collection -> how many child entries
  std::map<std::string_view, std::map<std::string_view, uint64_t>> children;
  for (const V1Row& row : rows) {
    const std::string* parent = non_empty_text_member(row.doc, "parent_entry_id");
    if (parent == nullptr) continue;
    auto parent_collection = in.entry_collections.find(*parent);
    if (parent_collection == in.entry_collections.end() || parent_collection->second.empty()) continue;
    const std::string* own = non_empty_text_member(row.doc, "collection_id");
    if (own == nullptr) continue;
    ++children[parent_collection->second][*own];
  }
  for (const auto& [parent, counts] : children) {
    std::vector<std::pair<std::string_view, uint64_t>> ranked(counts.begin(), counts.end());
    // The map gives ascending ids already; a stable sort by count keeps them as the tie-break.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    auto& list = keys.child_collections[std::string(parent)];
    list.clear();
    for (const auto& [child, count] : ranked) list.emplace_back(child);
  }
}

void index_attachments(ConversionInputs& in) {
  for (const V1Row& row : v1_table(in, "attachments")) {
    in.known_attachments.insert_or_assign(row.id, row.doc);
    if (const std::string* path = non_empty_text_member(row.doc, "storage_path")) {
      in.url_pairs.emplace_back(*path, row.id);
    }
  }
}

}  // namespace tw::importer
