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

  // The depth is the number of distinct created ancestors. A record on a cycle of L records
  // counts all L (itself among them); a record whose parent lies on a cycle counts that cycle
  // and no more. Each record is walked once, so a long chain costs its length, not its square.
  constexpr size_t kUnknown = static_cast<size_t>(-1);
  std::vector<size_t> depth(entries.size(), kUnknown);
  std::vector<bool> on_cycle(entries.size(), false);
  std::vector<size_t> chain;
  std::unordered_map<size_t, size_t> on_chain;
  for (size_t start = 0; start < entries.size(); ++start) {
    if (depth[start] != kUnknown) continue;
    chain.clear();
    on_chain.clear();
    size_t base = 0;  // the depth of the last record of the chain
    size_t at = start;
    while (true) {
      on_chain.emplace(at, chain.size());
      chain.push_back(at);
      const auto& parent = entries[at].parent_id;
      auto next = parent ? index.find(*parent) : index.end();
      if (next == index.end()) break;
      const size_t p = next->second;
      if (depth[p] != kUnknown) {
        base = on_cycle[p] ? depth[p] : depth[p] + 1;
        break;
      }
      if (auto seen = on_chain.find(p); seen != on_chain.end()) {
        const size_t length = chain.size() - seen->second;
        for (size_t k = seen->second; k < chain.size(); ++k) {
          depth[chain[k]] = length;
          on_cycle[chain[k]] = true;
        }
        chain.resize(seen->second);
        base = length;
        break;
      }
      at = p;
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
