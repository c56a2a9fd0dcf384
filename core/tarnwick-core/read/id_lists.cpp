/*
 * Builds what the chunked id statements need: numbered placeholders, views that borrow the
 * caller's strings and so must not outlive them, and the schema names to read, with main always
 * first.
 */
#include "core/tarnwick-core/read/id_lists.h"

#include <fmt/format.h>

namespace tw::core {

std::string placeholders(size_t n, int first) {
  std::string out;
  out.reserve(n * 6);
  for (size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    fmt::format_to(std::back_inserter(out), "?{}", first + static_cast<int>(i));
  }
  return out;
}

std::vector<std::string_view> id_views(std::span<const std::string> ids) {
  return std::vector<std::string_view>(ids.begin(), ids.end());
}

std::vector<std::string_view> entry_schemas(const Connection& conn) {
  std::vector<std::string_view> out{"main"};
  if (conn.has_schema("locked")) out.emplace_back("locked");
  return out;
}

}  // namespace tw::core
