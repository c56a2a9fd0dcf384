/*
 * Takes the stamp of a read and keeps a short list of values under such stamps. A stamp is filled
 * from the connection, the caller and the state of the current thread, and any part that cannot be
 * read fails the whole stamp. The list is searched from the front and added to at the back.
 */
#include "core/tarnwick-core/read/kept_values.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/storage/log_seq.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

// The data version of a schema's file: it moves whenever the file's content changed, by this
// connection or any other (another process included), as seen when the connection's current
// transaction began; nothing when no such schema is open.
std::optional<uint32_t> data_version(Connection& conn, const char* schema) {
  unsigned int version = 0;
  if (sqlite3_file_control(conn.handle(), schema, SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) {
    return std::nullopt;
  }
  return version;
}

}  // namespace

Result<ReadStamp> read_stamp(Connection& conn, const Actor& caller) {
  ReadStamp stamp;
  stamp.connection = conn.handle();
  auto seq = max_log_seq(conn);
  if (!seq) return std::unexpected(std::move(seq.error()));
  stamp.log_seq = *seq;
  const auto main = data_version(conn, "main");
  if (!main) {
    return std::unexpected(EngineError::make(ErrorCode::Internal, "The data version of main.sqlite could not be read.",
                                             std::string(kBugFix)));
  }
  stamp.main_version = *main;
  if (conn.has_schema("locked")) {
    stamp.locked_version = data_version(conn, "locked");
    // An empty version means that locked is not attached, so a failed read of an attached one has
    // to be an error, or the two would compare equal.
    if (!stamp.locked_version) {
      return std::unexpected(EngineError::make(
          ErrorCode::Internal, "The data version of locked.sqlite could not be read.", std::string(kBugFix)));
    }
  }
  stamp.caller = caller;
  stamp.caller.reason.reset();
  stamp.automation = in_automation();
  stamp.grants = thread_grants();
  return stamp;
}

KeptValue KeptValues::find(std::string_view kind, const ReadStamp& stamp) const {
  for (const Record& r : records_) {
    if (r.kind == kind && r.stamp == stamp) return r.value;
  }
  return nullptr;
}

void KeptValues::put(std::string kind, ReadStamp stamp, KeptValue value) {
  // The rest of the stamp is left out of this match, so one value stays per kind, caller and
  // automation flag. Erasing comes before the size check: with 8 kept, a replacement goes to 7 and
  // back to 8, and no other caller's value is lost.
  std::erase_if(records_, [&](const Record& r) {
    return r.kind == kind && r.stamp.caller == stamp.caller && r.stamp.automation == stamp.automation;
  });
  if (records_.size() >= kMaxKeptValues) records_.erase(records_.begin());
  records_.push_back(Record{std::move(kind), std::move(stamp), std::move(value)});
}

}  // namespace tw::core
