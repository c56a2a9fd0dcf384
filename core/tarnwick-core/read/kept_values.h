// Values worked out from one read for one caller, kept between host reads for as long as the
// same read would give them again.
//
// Each value is kept with the stamp of the read that made it, and handed out only to a read with
// an equal stamp: the log's highest seq (the read cache's own signal), the data versions of
// main.sqlite and, when attached, locked.sqlite (they also move on a commit that wrote no log
// line, such as a setting another program wrote), the caller as the host read resolved it (the
// reason of its call aside), the approval grants in force for it (loaded at the read's time, so
// a grant that ran out leaves them) and the automation flag of the thread.
//
// Kept beside the read cache and guarded by its mutex (read_cache.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/write/thread_cells.h"

namespace tw::core {

inline constexpr size_t kMaxKeptValues = 8;

struct ReadStamp {
  // The connection the stamp was read on: data versions are counted by each connection apart,
  // so a stamp read on one connection says nothing about the same numbers read on another.
  const void* connection = nullptr;
  int64_t log_seq = 0;
  uint32_t main_version = 0;
  std::optional<uint32_t> locked_version;  // none while locked.sqlite is not attached
  Actor caller;                            // without its reason
  bool automation = false;
  std::optional<std::vector<ApprovalGrant>> grants;
  bool operator==(const ReadStamp&) const = default;
};

// The stamp of the read transaction `conn` is in, for `caller`, under the grants loaded on this
// thread. Reads the log first, so that the transaction's snapshot is taken before the data
// versions are read and they describe that snapshot.
Result<ReadStamp> read_stamp(Connection& conn, const Actor& caller);

// A value is shared and never changed once kept; its kind says what type it is.
using KeptValue = std::shared_ptr<const void>;

class KeptValues {
 public:
  // The value of `kind` kept with exactly this stamp, or null.
  KeptValue find(std::string_view kind, const ReadStamp& stamp) const;
  // Keeps a value. A value of the same kind for the same caller goes (its stamp is older); beyond
  // kMaxKeptValues the oldest goes.
  void put(std::string kind, ReadStamp stamp, KeptValue value);
  size_t size() const { return records_.size(); }

 private:
  struct Record {
    std::string kind;
    ReadStamp stamp;
    KeptValue value;
  };
  std::vector<Record> records_;
};

}  // namespace tw::core
