#include "crdt/delta/seq_delta.h"

#include <utility>

namespace vorn {

std::uint64_t SeqRun::len() const {
  if (const Range* r = std::get_if<Range>(&values)) return r->end - r->start;
  return 1;
}

namespace {

bool is_delete(const SeqDeltaItem& i) { return std::holds_alternative<SeqDeltaItem::Delete>(i.item); }

SeqRun* run_of(SeqDeltaItem& i) {
  auto* ins = std::get_if<SeqDeltaItem::Insert>(&i.item);
  return ins ? std::get_if<SeqRun>(&ins->insert) : nullptr;
}

// Extends `last` by `next` when `next` continues it: one peer, ids following on, adjacent ranges
// of one shared list.
bool try_extend(SeqRun& last, const SeqRun& next) {
  auto* a = std::get_if<SeqRun::Range>(&last.values);
  auto* b = std::get_if<SeqRun::Range>(&next.values);
  if (!a || !b) return false;
  const std::uint64_t n = last.len();
  if (next.id.peer != last.id.peer) return false;
  if (static_cast<std::int64_t>(next.id.counter) != static_cast<std::int64_t>(last.id.counter) + static_cast<std::int64_t>(n))
    return false;
  if (static_cast<std::uint64_t>(next.id.lamport) != static_cast<std::uint64_t>(last.id.lamport) + n) return false;
  if (!a->list.same(b->list) || a->end != b->start) return false;
  a->end = b->end;
  return true;
}

// Appends an insert, merged into the item before it when that is a run it continues.
void append_insert(std::vector<SeqDeltaItem>& items, std::size_t at, SeqDeltaItem item) {
  if (at > 0) {
    SeqRun* last = run_of(items[at - 1]);
    SeqRun* next = run_of(item);
    if (last && next && try_extend(*last, *next)) return;
  }
  items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
}

}  // namespace

void SeqDelta::push(SeqDeltaItem item) {
  if (items_.empty()) {
    items_.push_back(std::move(item));
    return;
  }
  SeqDeltaItem& last = items_.back();
  if (auto* d = std::get_if<SeqDeltaItem::Delete>(&item.item)) {
    if (auto* l = std::get_if<SeqDeltaItem::Delete>(&last.item)) {
      l->del += d->del;
      return;
    }
  } else if (auto* r = std::get_if<SeqDeltaItem::Retain>(&item.item)) {
    if (auto* l = std::get_if<SeqDeltaItem::Retain>(&last.item)) {
      l->retain += r->retain;
      return;
    }
  } else if (is_delete(last)) {
    const auto& ins = std::get<SeqDeltaItem::Insert>(item.item).insert;
    // Only one trailing delete is looked past; a payload-free insert stays after it.
    if (!std::holds_alternative<std::monostate>(ins)) {
      append_insert(items_, items_.size() - 1, std::move(item));
      return;
    }
  } else {
    append_insert(items_, items_.size(), std::move(item));
    return;
  }
  items_.push_back(std::move(item));
}

}  // namespace vorn
