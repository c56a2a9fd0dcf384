// One peer's counter in a version, kept from the last read, for callers that read a version that
// does not change meanwhile, run after run of one peer's changes. The version is passed with each
// read, so the cache moves freely with whatever holds it.
#pragma once

#include "crdt/version/version_vector.h"

namespace vorn {

class PeerCounterCache {
 public:
  // `vv.counter_of(peer)`; `vv` must be the version of every earlier read.
  Counter of(const VersionVector& vv, PeerID peer) {
    if (!valid_ || peer != peer_) {
      peer_ = peer;
      counter_ = vv.counter_of(peer);
      valid_ = true;
    }
    return counter_;
  }

 private:
  bool valid_ = false;
  PeerID peer_ = 0;
  Counter counter_ = 0;
};

}  // namespace vorn
