// The two conversions that turn storage failures into the shared EngineError, so the person
// and the AI see the same few sentences whatever statement failed.
#pragma once

#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/sqlite.h"

namespace tw::core {

inline constexpr std::string_view kBusyFix =
    "Another process holds the write lock for too long. Try again in a moment.";
inline constexpr std::string_view kStorageFix =
    "Check the disk has space and the data folder is writable; if it repeats, restore from data_dir/backups.";

// Kind storage: busy or locked gives "The database is busy: {}.", anything else
// "The database failed: {}.", the placeholder holding the failure's text.
EngineError map_sqlite_error(SqliteError err);

// Kind internal: a JSON document the engine wrote itself and now cannot read.
EngineError stored_json_error(std::string_view description);

// Shorthand for the common `map_sqlite_error` of a failed SqlResult.
template <class T>
Result<T> mapped(SqlResult<T>&& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) {
      return {};
    } else {
      return std::move(*r);
    }
  }
  return std::unexpected(map_sqlite_error(std::move(r.error())));
}

}  // namespace tw::core
