// The history cache's answers taken straight from the states at the shallow root: what the text
// and list diffs need of ids that lie before it.
#include <algorithm>

#include "crdt/common/fault.h"
#include "crdt/container/richtext/richtext_state.h"
#include "crdt/history_cache/history_cache.h"

namespace vorn {
namespace {

// The span's counters as [lo, hi): a reversed span covers end + 1 … start.
std::pair<std::int64_t, std::int64_t> counter_range(const CounterSpan& span) {
  // Equal ends give an empty range. Reversed, start 5 and end 2 give [3, 6), that is counters 3, 4
  // and 5; the bounds are widened before one is added, so the sum is taken in 64 bits.
  if (span.start <= span.end) return {span.start, span.end};
  return {std::int64_t{span.end} + 1, std::int64_t{span.start} + 1};
}

bool in_span(const IdSpan& span, PeerID peer, Counter counter) {
  const auto [lo, hi] = counter_range(span.counter);
  return peer == span.peer && counter >= lo && counter < hi;
}

// The reference borrows from the state, so the lookups finish with it inside their read callback
// and return copies.
const RichtextState& richtext_of(const AnyContainerState& state) {
  const auto* text = std::get_if<std::shared_ptr<RichtextState>>(&state);
  check(text != nullptr && *text != nullptr, "a text lookup reads a text state");
  return **text;
}

// A style anchor's place among the counters: the operation's, one more for an end anchor.
std::int64_t first_counter(const RichtextStateChunk& chunk) {
  // For a style operation at counter 7, the start anchor is placed at 7 and the end anchor at 8.
  if (chunk.is_text()) return chunk.text().counter;
  const auto& anchor = std::get<StyleAnchor>(chunk.value);
  return std::int64_t{anchor.style->cnt} + (anchor.is_start ? 0 : 1);
}

}  // namespace

// Runs `read` on the container's state at the shallow root. With no shallow root, or no state for
// the container, the answer is a default R, so callers can't tell these cases from an empty
// container; only a failed state read gives an error.
template <class R, class F>
Result<R> HistoryCache::read_shallow(ContainerIdx container, F&& read) {
  R out{};
  if (!shallow_root_) return out;
  auto status = shallow_root_->read_state(container, [&](const AnyContainerState* state) {
    if (state) out = read(*state);
  });
  if (!status) return fail(status.error());
  return out;
}

Result<std::vector<ShallowListItem>> HistoryCache::shallow_list_items_in_span(ContainerIdx container,
                                                                              const IdSpan& span) {
  return read_shallow<std::vector<ShallowListItem>>(container, [&](const AnyContainerState& state) {
    std::vector<ShallowListItem> out;
    if (const auto* list = std::get_if<std::unique_ptr<MovableListState>>(&state)) {
      for (const MovableSlot& slot : (*list)->slots()) {
        // A slot that points to no element has no value to show and gives no item.
        if (!slot.pointed_by || !in_span(span, slot.id.peer, slot.id.counter)) continue;
        const ElementRecord* elem = (*list)->element(*slot.pointed_by);
        check(elem != nullptr, "a slot shows an element of its list");
        // The value is the element's and the id is the slot's, so the span selects by the
        // operation that made the slot, not by the one that set the value.
        out.push_back(ShallowListItem{elem->value, *slot.pointed_by, slot.id});
      }
    } else if (const auto* plain = std::get_if<std::unique_ptr<ListState>>(&state)) {
      for (ListElem& elem : (*plain)->iter()) {
        if (in_span(span, elem.id.peer, elem.id.counter))
          out.push_back(ShallowListItem{std::move(elem.v), std::nullopt, elem.id});
      }
    } else {
      fault("a list lookup reads a List or MovableList state");
    }
    // Items were gathered in list order. They all share the span's peer, so the counter alone
    // orders them, ascending even for a reversed span.
    std::stable_sort(out.begin(), out.end(),
                     [](const ShallowListItem& a, const ShallowListItem& b) { return a.id.counter < b.id.counter; });
    return out;
  });
}

Result<std::vector<RichtextStateChunk>> HistoryCache::shallow_text_chunks_in_span(ContainerIdx container,
                                                                                  const IdSpan& span) {
  return read_shallow<std::vector<RichtextStateChunk>>(container, [&](const AnyContainerState& state) {
    std::vector<RichtextStateChunk> out;
    const auto [lo, hi] = counter_range(span.counter);
    std::vector<RichtextStateChunk> met;
    richtext_of(state).for_each_chunk([&](const RichtextStateChunk& chunk) {
      if (chunk.is_text()) {
        const TextChunk& t = chunk.text();
        // Keeps a chunk that overlaps the span even partly: counter 10 with length 5 covers [10,
        // 15) and meets [12, 20). The trimming comes later, once the chunks are sorted.
        if (t.peer == span.peer && t.counter < hi && std::int64_t{t.counter} + t.unicode_len > lo) met.push_back(chunk);
      } else if (const auto& style = std::get<StyleAnchor>(chunk.value).style;
                 style->peer == span.peer && style->cnt >= lo && style->cnt < hi) {
        // Both anchors of a style carry the same operation counter, so both are gathered here when
        // that counter is in the span.
        met.push_back(chunk);
      }
    });
    // Sorted by place, equal places keeping text order: (first counter, position met).
    std::vector<std::pair<std::int64_t, std::size_t>> order;
    for (std::size_t i = 0; i < met.size(); ++i) order.emplace_back(first_counter(met[i]), i);
    std::sort(order.begin(), order.end());
    // Each counter of the span is given once, however many chunks cover it.
    std::int64_t cursor = lo;
    // `cursor` is the lowest counter not yet given; it only grows, which is why the chunks must be
    // visited in counter order.
    for (const auto& [place, i] : order) {
      RichtextStateChunk& chunk = met[i];
      if (!chunk.is_text()) {
        // An anchor is tested by its operation's counter, not by its sorted place. With counter 7,
        // a start anchor that is given moves the cursor to 8; the end anchor, sorted at 8, still
        // has c = 7 and is left out.
        const std::int64_t c = std::get<StyleAnchor>(chunk.value).style->cnt;
        if (cursor <= c && c < hi) {
          out.push_back(std::move(chunk));
          cursor = c + 1;
        }
        continue;
      }
      const std::int64_t a = chunk.text().counter;
      const std::int64_t len = chunk.text().unicode_len;
      // Offsets within the chunk of the part still to give. For a chunk at 10 of length 5, with
      // the cursor at 12 and `hi` at 14, `from` is 2 and `to` is 4, so counters 12 and 13 are
      // given and the cursor becomes 14.
      const std::int64_t from = std::max(a, cursor) - a;
      const std::int64_t to = std::min(hi, a + len) - a;
      // Nothing is left when earlier chunks already covered this one's share of the span.
      if (from >= to) continue;
      // The tail is cut off before the head, because both offsets count from the chunk's original
      // start; cutting at `from` first would shift `to`.
      if (to < len) (void)chunk.cut_at(static_cast<std::uint64_t>(to));
      out.push_back(from > 0 ? chunk.cut_at(static_cast<std::uint64_t>(from)) : std::move(chunk));
      cursor = a + to;
    }
    return out;
  });
}

// Unlike the span lookup, this gives each chunk whole and in text order, with both anchors of a
// style.
Result<std::vector<RichtextStateChunk>> HistoryCache::shallow_text_chunks(ContainerIdx container) {
  return read_shallow<std::vector<RichtextStateChunk>>(container, [](const AnyContainerState& state) {
    std::vector<RichtextStateChunk> out;
    richtext_of(state).for_each_chunk([&](const RichtextStateChunk& chunk) { out.push_back(chunk); });
    return out;
  });
}

Result<std::optional<StyleOp>> HistoryCache::shallow_style_op(ContainerIdx container, const ID& id) {
  return read_shallow<std::optional<StyleOp>>(container, [&](const AnyContainerState& state) {
    std::optional<StyleOp> found;
    richtext_of(state).for_each_chunk([&](const RichtextStateChunk& chunk) {
      // Once a match is found the remaining chunks are passed over, so the first one stands.
      if (found || chunk.is_text()) return;
      const auto& anchor = std::get<StyleAnchor>(chunk.value);
      // Only end anchors are compared, yet by the operation's own counter: a style at counter 7 is
      // found by id 7, not by 8. The style is copied out of the state.
      if (!anchor.is_start && anchor.style->peer == id.peer && anchor.style->cnt == id.counter) found = *anchor.style;
    });
    return found;
  });
}

Result<bool> HistoryCache::shallow_has_movable_list_element(ContainerIdx container, IdLp elem_id) {
  return read_shallow<bool>(container, [&](const AnyContainerState& state) {
    const auto* list = std::get_if<std::unique_ptr<MovableListState>>(&state);
    // A state of another kind answers false here, where the item and text lookups treat it as a
    // fault.
    return list != nullptr && (*list)->element(elem_id) != nullptr;
  });
}

Result<std::vector<ShallowSlot>> HistoryCache::shallow_movable_slots(ContainerIdx container) {
  return read_shallow<std::vector<ShallowSlot>>(container, [&](const AnyContainerState& state) {
    std::vector<ShallowSlot> out;
    const auto* list = std::get_if<std::unique_ptr<MovableListState>>(&state);
    // Another kind of container gives an empty list, not a fault.
    if (!list) return out;
    // Slots are given in list order, including those that point to no element, which the item
    // lookup leaves out.
    for (const MovableSlot& slot : (*list)->slots()) out.push_back(ShallowSlot{slot.id, slot.pointed_by});
    return out;
  });
}

}  // namespace vorn
