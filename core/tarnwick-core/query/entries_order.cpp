// Kept orders of entries listings: which listings may keep one, and what a reader sees of it.
#include "core/tarnwick-core/query/entries_order.h"

#include <unordered_set>

#include "core/tarnwick-core/model/enums.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/query_cache_key.h"

namespace tw::core {
namespace {

constexpr std::string_view kOrderKeyHead = "entries order|";

using schema::PropertyKind;

// How a field key reads an entry, in every collection of the scope: not at all beyond the
// entry's own row and values (`own`), and whether it reads a date (a filter on it reads the
// clock).
struct FieldReads {
  bool own = true;
  bool date = false;
};

void note_field(const ReadRows& rows, std::span<const std::string> collection_ids, std::string_view key,
                FieldReads& reads) {
  if (key == "@title" || key == "@icon") return;
  if (key == "@date" || key == "@createdAt" || key == "@updatedAt") {
    reads.date = true;
    return;
  }
  // The parent, the collection's name, children and unknown built-in keys read beyond the entry.
  if (key.starts_with('@')) {
    reads.own = false;
    return;
  }
  for (const std::string& id : collection_ids) {
    const pure::ReadProperty* p = rows.property_in(key, id);
    if (p == nullptr) continue;
    switch (p->row.kind) {
      case PropertyKind::Text:
      case PropertyKind::Document:
      case PropertyKind::Grid:
      case PropertyKind::Number:
      case PropertyKind::Scaler:
      case PropertyKind::Checkbox:
      case PropertyKind::Json:
      case PropertyKind::Stopwatch:
      case PropertyKind::Tags: break;
      case PropertyKind::Date: reads.date = true; break;
      // Formulas, relations, media and children may read other entries, which a reader may not
      // be allowed to see.
      case PropertyKind::Formula:
      case PropertyKind::Relation:
      case PropertyKind::Media:
      case PropertyKind::Children: reads.own = false; break;
    }
  }
}

void note_filter(const ReadRows& rows, std::span<const std::string> collection_ids, const Filter& filter,
                 FieldReads& reads) {
  if (filter.field) note_field(rows, collection_ids, *filter.field, reads);
  for (const Filter& rule : filter.rules) note_filter(rows, collection_ids, rule, reads);
}

}  // namespace

bool open_to_every_reader(const EntryRow& entry, const CollectionRow& collection) {
  return entry.ai.value_or(collection.ai) == AiAccess::Any && !entry.hidden && !collection.hidden;
}

std::optional<std::string> entries_order_key(const ReadRows& rows, std::span<const std::string> collection_ids,
                                             std::string_view collection, const std::optional<Filter>& filter,
                                             std::span<const Sort> sorts, bool include_trashed, int64_t now_ms) {
  FieldReads filter_reads;
  if (filter) note_filter(rows, collection_ids, *filter, filter_reads);
  FieldReads sort_reads;
  for (const Sort& s : sorts) note_field(rows, collection_ids, s.field, sort_reads);
  if (!filter_reads.own || !sort_reads.own) return std::nullopt;
  // The person's key of the same listing, made for a minute that is the query's own only when
  // the filter reads a date ("today", "the past week" move with the clock); sorts compare stored
  // values alone.
  auto key = query_cache_key(Actor::user("order"), filter_reads.date ? now_ms : 0, collection, filter, sorts,
                             include_trashed);
  if (!key) return std::nullopt;
  return std::string(kOrderKeyHead) + *key;
}

std::shared_ptr<const EntriesOrder> kept_entries_order(const Memo& memo, std::string_view key) {
  return std::static_pointer_cast<const EntriesOrder>(memo.find_layout(key));
}

void keep_entries_order(Memo& memo, std::string key, std::shared_ptr<const EntriesOrder> order) {
  memo.put_layout(std::move(key), std::move(order));
}

ReadableOrder readable_order(const EntriesOrder& order, const Actor& caller, bool restricted, bool& all_open) {
  ReadableOrder out;
  all_open = !restricted || order.guarded.empty();
  if (all_open) return out;
  std::unordered_set<const LoadedEntry*> refused;
  for (const EntriesOrder::Placed& p : order.guarded) {
    if (!may_read_entry(caller, p.entry->stored, *p.collection)) {
      ++out.held_back;
      refused.insert(p.entry);
    }
  }
  out.entries.reserve(order.listed.size());
  for (const LoadedEntry* e : order.listed) {
    if (refused.empty() || !refused.contains(e)) out.entries.push_back(e);
  }
  return out;
}

}  // namespace tw::core
