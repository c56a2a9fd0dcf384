/*
 * Finds the first ':' and returns both sides as owned strings, so the result does not depend on
 * the memory behind the key.
 */
#include "core/tarnwick-core/storage/row_key.h"

#include <fmt/format.h>

namespace tw::core {

Result<std::pair<std::string, std::string>> split_row_key(std::string_view key) {
  const size_t colon = key.find(':');
  if (colon == std::string_view::npos) {
    return fail(EngineError::make(ErrorCode::Internal, fmt::format("Bad row key {}.", key), std::string(kBugFix)));
  }
  return std::pair<std::string, std::string>(key.substr(0, colon), key.substr(colon + 1));
}

}  // namespace tw::core
