// The filed order of root entries and the parents-first order of the entry records.
#include "core/importer/walk/walk_orders.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

namespace tw::importer {

void sort_filed_entries(std::vector<FiledEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const FiledEntry& a, const FiledEntry& b) {
    if (a.order_key.has_value() != b.order_key.has_value()) return !a.order_key.has_value();
    if (a.order_key && *a.order_key != *b.order_key) return *a.order_key < *b.order_key;
    return a.entry_id < b.entry_id;
  });
}

std::vector<size_t> created_depths(const std::vector<core::CreateEntry>& entries) {
  std::unordered_map<std::string_view, size_t> index;
  index.reserve(entries.size());
  // A later record of the same id is the one a parent id names, as in entry_parent_index.
  for (size_t i = 0; i < entries.size(); ++i) index.insert_or_assign(entries[i].id, i);

  constexpr size_t kUnknown = static_cast<size_t>(-1);
  std::vector<size_t> depth(entries.size(), kUnknown);
  std::vector<size_t> chain;
  for (size_t start = 0; start < entries.size(); ++start) {
    if (depth[start] != kUnknown) continue;
    // Walk up until a record of known depth, a parent outside the list or a record met on this
    // very walk (a cycle, which ends the count there); then fill the chain back down.
    chain.clear();
    std::unordered_map<size_t, size_t> on_chain;
    size_t base = 0;
    size_t at = start;
    while (true) {
      if (depth[at] != kUnknown) {
        base = depth[at] + 1;
        break;
      }
      if (auto seen = on_chain.find(at); seen != on_chain.end()) {
        // The records of a cycle count no ancestor within it; those below count from them.
        for (size_t k = seen->second; k < chain.size(); ++k) depth[chain[k]] = 0;
        chain.resize(seen->second);
        base = 1;
        break;
      }
      on_chain.emplace(at, chain.size());
      chain.push_back(at);
      const auto& parent = entries[at].parent_id;
      auto next = parent ? index.find(*parent) : index.end();
      if (next == index.end()) break;
      at = next->second;
    }
    for (size_t k = chain.size(); k-- > 0;) {
      depth[chain[k]] = base;
      ++base;
    }
  }
  return depth;
}

void sort_parents_first(std::vector<core::CreateEntry>& entries) {
  const std::vector<size_t> depth = created_depths(entries);
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depth[a] < depth[b]; });
  std::vector<core::CreateEntry> sorted;
  sorted.reserve(entries.size());
  for (size_t i : order) sorted.push_back(std::move(entries[i]));
  entries = std::move(sorted);
}

}  // namespace tw::importer
