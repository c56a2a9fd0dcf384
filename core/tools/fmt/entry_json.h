// Entries and links as tool answers show them. The entry reference is the short form every read
// and write answer lists; entry_json adds the values (short: name to text; full: every field with
// its stored value) and link_json says how an entry is linked.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/json/value.h"
#include "core/tarnwick-core/query/answer_records.h"

namespace tw::tools {

// {"id", "title", "collection", "collection_id", "date", "date_end"?, "icon"?, "in_trash"?: true};
// dates in this computer's zone (all-day ones as their day).
json::Value entry_ref_json(const core::EntryRef& ref);

// The reference with the dates in the entry's own zone, its parent, and its values: in the
// short form {"values": {name: text}, "children": n} (each only when there is something to
// show); in the full form "tz", "created", "updated", "values" (every field), "child_count" and
// "children" (only when the view lists some).
json::Value entry_json(const core::EntryView& view, bool full);
// entry_json of each view in turn, the views' texts and values moved into the answer (the list
// is left empty).
json::Array entries_json(std::vector<core::EntryView>&& views, bool full);
// The compact text of entries_json's list as one finished value (json::RawText): what a page
// that is only written out carries, with no tree of its parts built and freed.
json::Value entries_json_text(std::span<const core::EntryView> views, bool full);

// The linked entry's reference with "via" and, when a property makes the link, "property" and
// "property_id".
json::Value link_json(const core::Link& link);

// One page of a list held in memory.
template <class T>
struct Page {
  std::span<const T> items;
  std::optional<std::string> next_cursor;  // the offset of the next page, while items remain
  uint64_t total = 0;
};
template <class T>
Page<T> page_list(std::span<const T> list, uint64_t offset, uint64_t limit) {
  Page<T> page;
  page.total = list.size();
  if (offset >= list.size()) return page;
  const uint64_t taken = std::min<uint64_t>(limit, list.size() - offset);
  page.items = list.subspan(offset, taken);
  if (offset + taken < list.size()) page.next_cursor = std::to_string(offset + taken);
  return page;
}

}  // namespace tw::tools
