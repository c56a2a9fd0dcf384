/*
 * Turns the kind of a document edit into its tag word and back, and writes edits as JSON text or a
 * value tree, with names taken from the same tag table the JSON codec uses.
 */
#include "core/tarnwick-core/commands/doc_edit.h"

#include "core/tarnwick-core/commands/commands_json.h"
#include "core/tarnwick-core/commands/unknown_word.h"

namespace tw::core {
namespace {

constexpr auto& kKinds = json::Union<DocEdit>::tags;

}  // namespace

// Relies on the tags standing in the order of the variant's alternatives.
std::string_view doc_edit_kind_name(const DocEdit& edit) { return kKinds[edit.index()]; }

json::JsonResult<size_t> doc_edit_kind_from_name(std::string_view word) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i] == word) return i;
  }
  return std::unexpected(unknown_word_error(word, kKinds.data(), kKinds.size()));
}

std::string doc_edit_to_json(const DocEdit& edit) { return json::to_json(edit); }

json::Value doc_edit_to_value(const DocEdit& edit) { return json::to_value(edit); }

}  // namespace tw::core
