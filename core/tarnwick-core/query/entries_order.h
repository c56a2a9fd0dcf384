// The order of an entries listing kept on a cached copy, so that the steady state of a server
// (the same filtered, sorted listing asked page after page, by an AI or by the person) costs the
// page and not the whole collection.
//
// The order is worked out once from the copy as the person sees it: the scope's entries (the
// Trash rules applied), the filter's survivors, in the listing's final order. The privacy gate is
// applied per hand-out, on top of it, because what a reader may see depends on the reader and on
// the approvals of the moment; so only filters and sorts that read an entry's own values (never
// another entry, a formula or a child) are kept this way, for their result is then the same for
// every reader. Removing the entries a reader may not see from the kept order leaves the order
// that reader's own listing has, since the listing's order is total (its last key is the id).
//
// A kept order lives among the copy's layouts: it points into the copy's rows, and goes whenever
// the copy is brought up to date or loaded again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/read/read_rows.h"
#include "core/tarnwick-core/settings/view_filter.h"

namespace tw::core {

struct EntriesOrder {
  struct Placed {
    const LoadedEntry* entry = nullptr;
    const CollectionRow* collection = nullptr;
  };
  // The entries that pass the filter, in the listing's order, whoever reads.
  std::vector<const LoadedEntry*> listed;
  // Every entry of the scope (before the filter) that the privacy gate may keep from a reader:
  // one with an AI choice other than any, or hidden, by itself or through its collection. The
  // others are open to every reader, so a reader is judged on these alone.
  std::vector<Placed> guarded;
};

// The key of a listing's order, or none when its filter or sort reads more than an entry's own
// values in some collection of the scope (the order may then differ from reader to reader).
// A filter on a date reads the clock, so its key holds the minute.
std::optional<std::string> entries_order_key(const ReadRows& rows, std::span<const std::string> collection_ids,
                                             std::string_view collection, const std::optional<Filter>& filter,
                                             std::span<const Sort> sorts, bool include_trashed, int64_t now_ms);

// The kept order under `key`, or null.
std::shared_ptr<const EntriesOrder> kept_entries_order(const Memo& memo, std::string_view key);
void keep_entries_order(Memo& memo, std::string key, std::shared_ptr<const EntriesOrder> order);

// What a reader sees of a kept order: the entries it may read, in order, and how many of the
// scope's entries the gate kept from it.
struct ReadableOrder {
  std::vector<const LoadedEntry*> entries;
  uint32_t held_back = 0;
};
// With `all_open` set on return, every listed entry is readable and `entries` is left empty:
// the caller pages `order.listed` itself.
ReadableOrder readable_order(const EntriesOrder& order, const Actor& caller, bool restricted, bool& all_open);

// Whether the gate lets every reader read this entry: its AI choice (its own, else its
// collection's) is any and neither it nor its collection is hidden.
bool open_to_every_reader(const EntryRow& entry, const CollectionRow& collection);

}  // namespace tw::core
