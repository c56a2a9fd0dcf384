// Shared by the graph's tests: a change as the graph takes it, by id, length, Lamport time and
// dependencies.
#pragma once

#include <vector>

#include "crdt/change/change_block_header.h"

namespace vorn {

inline ChangeSummary change_summary(PeerID peer, Counter counter, Counter len, Lamport lamport, std::vector<ID> deps) {
  ChangeSummary c;
  c.id = {peer, counter};
  c.len = len;
  c.lamport = lamport;
  for (const ID& d : deps) c.deps.push(d);
  return c;
}

}  // namespace vorn
