/*
 * Finds the table entry for a path by scanning kEndpoints for the first match.
 */
#include "core/sync-client/endpoints.h"

namespace tw::sync_client {

const Endpoint* find_endpoint(std::string_view path) {
  for (const Endpoint& e : kEndpoints) {
    // /api/devices/challenge also starts with the DELETE prefix, so its own entry must come
    // earlier in the table.
    if (e.method == HttpMethod::Delete) {
      if (path.size() > e.path.size() && path.starts_with(e.path)) return &e;
    } else if (path == e.path) {
      return &e;
    }
  }
  return nullptr;
}

}  // namespace tw::sync_client
