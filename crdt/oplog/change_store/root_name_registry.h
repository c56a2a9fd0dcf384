// Which root container names a change store's history uses, so that the document can tell
// whether a name is taken without walking the history each time. Built once by scanning the
// whole history on the first question, then kept up to date by every insertion. Past 262,144
// bytes of names, or when some history cannot be read, the registry stops for good and every
// later question is answered yes.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "crdt/common/ids.h"
#include "crdt/common/value_register.h"

namespace vorn {

class RootNameRegistry {
 public:
  static constexpr std::uint64_t kLimit = 262144;
  enum class State : std::uint8_t { NotBuilt, Tracking, Stopped };

  State state() const { return state_; }
  // An empty tracking registry; the first scan then adds what the history holds.
  void start_tracking();
  // Counts the name of a root container (mergeable children and normal containers are passed
  // over); stops the registry when the names would pass the limit. Only while tracking.
  void add(const ContainerID& id);
  // Drops the names; nothing is tracked again.
  void stop();
  // Back to not built, as after a whole-store decode: the next question scans again.
  void reset();
  bool holds(const InternalString& name) const { return names_.contains(name); }
  std::uint64_t total() const { return total_; }

 private:
  State state_ = State::NotBuilt;
  std::uint64_t total_ = 0;
  std::unordered_set<InternalString, InternalStringHash> names_;
};

}  // namespace vorn
