// What a document announces and to whom: container events (per container and for the whole
// document), the encoded bytes of each local commit, peer-id changes, the first commit of a peer
// and the last word before a change is stored (pre-commit). Each kind is one `SubscriberSet`;
// the single-emitter kinds use the unit key `DocKey`.
//
// Callbacks never run under a document lock, except pre-commit ones, which run while the
// committing thread holds the transaction slot: they may read the document but must not edit it.
// A callback that throws does not stop the others; the first exception reaches the caller of the
// operation that emitted, after its locks are released.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "crdt/arena/shared_arena.h"
#include "crdt/event/subscriber_set.h"
#include "crdt/state/doc_state.h"

namespace vorn {

// The key of a set with a single emitter.
struct DocKey {
  friend auto operator<=>(const DocKey&, const DocKey&) = default;
};

// What a pre-commit subscriber may change of the change about to be stored.
struct ChangeModifier {
  std::mutex mu;
  std::optional<std::int64_t> timestamp;
  std::shared_ptr<const std::string> message;

  void set_timestamp(std::int64_t t) {
    std::lock_guard lock(mu);
    timestamp = t;
  }
  void set_message(std::string text) {
    std::lock_guard lock(mu);
    message = std::make_shared<const std::string>(std::move(text));
  }
};

// The metadata of a change as pre-commit subscribers see it; `len` counts its atoms.
struct ChangeMeta {
  ID id;
  Lamport lamport = 0;
  std::int64_t timestamp = 0;
  std::shared_ptr<const std::string> commit_msg;
  Frontiers deps;
  std::int64_t len = 0;
};

struct PreCommitPayload {
  ChangeMeta change;
  std::string origin;
  std::shared_ptr<ChangeModifier> modifier;
};

// One delivery of a document diff to one subscriber: `target` is the subscribed container (none
// for a whole-document subscriber), `diffs` the container diffs that reached it, in order.
struct ContainerEvent {
  std::optional<ContainerID> target;
  std::vector<const std::pair<ContainerIdx, EventDiff>*> diffs;
  const DocDiff* document_diff = nullptr;
};

using EventKey = std::optional<ContainerIdx>;  // none: the whole document

// Hands document diffs to the subscribers of the containers they touch and of their ancestors,
// then to the whole-document subscribers. A diff emitted from inside a delivery that it would
// reach again is queued and delivered when the outer delivery ends.
class EventDispatcher {
 public:
  using Callback = std::function<void(const ContainerEvent&)>;

  explicit EventDispatcher(SharedArena arena) : arena_(std::move(arena)) {}

  Subscription subscribe(EventKey key, Callback callback);
  bool has_subscribers() const { return !table_.empty(); }
  // Delivers `diff` (or queues it, see above) and then the queued diffs; the first exception a
  // callback threw is rethrown at the end, after every delivery ran.
  void emit_and_drain(DocDiff diff);

 private:
  enum class Emitted { Delivered, Queued };
  Emitted emit(DocDiff diff, PanicSlot& panic);

  SharedArena arena_;
  SubscriberSet<EventKey, ContainerEvent> table_;
  std::mutex queue_mu_;
  std::deque<DocDiff> queue_;
};

}  // namespace vorn
