/*
 * Builds the two EngineErrors for storage trouble: a SQLite failure gets the retry hint when the
 * database was busy and the disk hint otherwise, while an unreadable stored document counts as an
 * internal fault, not a storage one.
 */
#include "core/tarnwick-core/storage_error.h"

#include <fmt/format.h>

namespace tw::core {

EngineError map_sqlite_error(SqliteError err) {
  if (err.is_busy()) {
    return EngineError::make(ErrorCode::Storage, fmt::format("The database is busy: {}.", err.text),
                             std::string(kBusyFix));
  }
  return EngineError::make(ErrorCode::Storage, fmt::format("The database failed: {}.", err.text),
                           std::string(kStorageFix));
}

EngineError stored_json_error(std::string_view description) {
  return EngineError::make(ErrorCode::Internal,
                           fmt::format("A stored JSON document could not be read: {}.", description),
                           std::string(kBugFix));
}

}  // namespace tw::core
