/*
 * Sets the parser options for the folder's JSON and decides which error is reported.
 * read_json_text keeps every value, so it leaves the depth limit to the parser. A reader that
 * skips values parses with the limit deferred, then hands its skipped ranges and its own error to
 * first_error_in_text_order.
 */
#include "core/folder/format/folder_json_text.h"

#include <tuple>

namespace tw::folder {

namespace {

// Line first, then column: the order in which a reader walking the text meets two places.
bool stands_before(const json::JsonError& a, const json::JsonError& b) {
  return std::tie(a.line, a.column) < std::tie(b.line, b.column);
}

}  // namespace

json::ParseOptions folder_json_options(bool skipping) {
  json::ParseOptions options;
  options.surrogate_end_message = true;
  options.defer_depth = skipping;
  return options;
}

json::JsonResult<json::Value> read_json_text(std::string_view text) {
  auto tree = json::Tree::parse(text, folder_json_options(false));
  if (!tree) return std::unexpected(std::move(tree.error()));
  return tree->to_value(tree->root());
}

std::optional<json::JsonError> first_error_in_text_order(const json::Tree& tree,
                                                         std::span<const json::TextRange> skipped,
                                                         const json::JsonError* read_error) {
  std::optional<json::JsonError> depth = tree.depth_error_outside(skipped);
  if (!depth) {
    if (read_error) return *read_error;
    return std::nullopt;
  }
  // The comparison is strict, so when both errors stand at the same place the depth error is
  // returned.
  if (read_error && stands_before(*read_error, *depth)) return *read_error;
  return depth;
}

}  // namespace tw::folder
