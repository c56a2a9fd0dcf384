/*
 * Reads one setting row as JSON and steps through nested objects inside it. A failure to prepare
 * or run the query travels back as an error, while the other outcomes give an optional that may be
 * empty.
 */
#include "core/tarnwick-core/privacy/setting_document.h"

#include <string>

#include "core/json/codec.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {

Result<std::optional<json::Value>> read_setting_document(Connection& conn, std::string_view key) {
  auto st = prepare_cached(conn, "SELECT json FROM setting WHERE key = ?1");
  if (!st) return fail(std::move(st.error()));
  auto text = mapped(query_row_optional(*st, {key}, column<std::string>(0)));
  if (!text) return fail(std::move(text.error()));
  if (!*text) return std::optional<json::Value>();
  auto doc = json::from_text<json::Value>(**text);
  if (!doc) return std::optional<json::Value>();
  return std::optional<json::Value>(std::move(*doc));
}

// An empty path returns the address of doc itself, and nothing is copied on the way, so the result
// must not outlive doc.
const json::Value* member_at(const json::Value& doc, std::initializer_list<std::string_view> path) {
  const json::Value* at = &doc;
  for (std::string_view key : path) {
    if (!at->is_object()) return nullptr;
    at = at->find(key);
    if (!at) return nullptr;
  }
  return at;
}

}  // namespace tw::core
