// The two orders of the walk that are not orders of v1 rows: entries filed in the sidebar's root,
// and the entry records put parents first before they become commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/tarnwick-core/commands/entry_commands.h"

namespace tw::importer {

struct FiledEntry {
  std::string entry_id;
  std::optional<std::string> order_key;
  bool operator==(const FiledEntry&) const = default;
};

// Entries without an order key first, then by order key as text; then by entry id.
void sort_filed_entries(std::vector<FiledEntry>& entries);

// How many distinct ancestors of each record are records of the list, following parent ids up to
// the first parent outside the list or the first repeated record; in list order.
std::vector<size_t> created_depths(const std::vector<core::CreateEntry>& entries);
// Stable by depth: records of equal depth keep the order in which they were made.
void sort_parents_first(std::vector<core::CreateEntry>& entries);

}  // namespace tw::importer
