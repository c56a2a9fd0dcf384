/*
 * Delivers a document diff to subscribers of the changed containers and their ancestors, then to
 * those of the whole document. A diff raised inside a callback is queued instead, and the outer
 * emit_and_drain delivers it once the current one is finished.
 */
#include "crdt/doc/events.h"

#include <map>

namespace vorn {

Subscription EventDispatcher::subscribe(EventKey key, Callback callback) {
  return table_.subscribe(key, [cb = std::move(callback)](const ContainerEvent& event) {
    cb(event);
    return true;  // container subscribers leave only by unsubscribing
  });
}

EventDispatcher::Emitted EventDispatcher::emit(DocDiff diff, PanicSlot& panic) {
  // Each diff reaches every subscribed container on its way up to the root, its own included.
  std::map<ContainerIdx, std::vector<const std::pair<ContainerIdx, EventDiff>*>> targets;
  const std::uint64_t registered = arena_.sizes().first;
  for (const auto& entry : diff.diffs) {
    ContainerIdx at = entry.first;
    // A parent chain longer than the number of containers is a cycle; stored bytes can make one.
    for (std::uint64_t steps = 0; steps <= registered; ++steps) {
      // For a text in a list in a root map, a text change is listed under each of the three that
      // has subscribers.
      if (table_.has_key(at)) targets[at].push_back(&entry);
      const ParentLookup up = arena_.get_parent(at);
      if (up.kind != ParentLookup::Kind::Parent) break;
      at = up.parent;
    }
  }
  bool reentrant = table_.is_emitting_here(std::nullopt);
  // Every target is checked before the first callback runs, so a diff is queued whole or delivered
  // whole.
  for (const auto& [idx, list] : targets) reentrant = reentrant || table_.is_emitting_here(idx);
  if (reentrant) {
    std::lock_guard lock(queue_mu_);
    // The targets point into the diff, so they are dropped here and collected again when it leaves
    // the queue.
    queue_.push_back(std::move(diff));
    return Emitted::Queued;
  }
  for (auto& [idx, list] : targets) {
    ContainerEvent event{arena_.idx_to_id(idx), std::move(list), &diff};
    panic.run([&] {
      const RetainResult r =
          table_.retain(EventKey(idx), [&](const SubscriberSet<EventKey, ContainerEvent>::Callback& cb) { return cb(event); });
      check(r == RetainResult::Done, "a container event was delivered into its own delivery");
    });
  }
  ContainerEvent whole{std::nullopt, {}, &diff};
  for (const auto& entry : diff.diffs) whole.diffs.push_back(&entry);
  panic.run([&] {
    const RetainResult r =
        table_.retain(EventKey(), [&](const SubscriberSet<EventKey, ContainerEvent>::Callback& cb) { return cb(whole); });
    check(r == RetainResult::Done, "a document event was delivered into its own delivery");
  });
  return Emitted::Delivered;
}

void EventDispatcher::emit_and_drain(DocDiff diff) {
  PanicSlot panic;
  if (emit(std::move(diff), panic) == Emitted::Delivered) {
    for (;;) {
      std::optional<DocDiff> next;
      {
        // Held only while taking one diff: callbacks run by emit may queue another, which locks
        // the same mutex.
        std::lock_guard lock(queue_mu_);
        if (queue_.empty()) break;
        next.emplace(std::move(queue_.front()));
        queue_.pop_front();
      }
      emit(std::move(*next), panic);
    }
  }
  // Comes last so that a callback's failure surfaces only after the queue is drained.
  panic.rethrow();
}

}  // namespace vorn
