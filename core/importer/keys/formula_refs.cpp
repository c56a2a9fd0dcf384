/*
 * Copies a formula from left to right, replacing quoted literals on the way. What a literal means
 * is judged from the text already written before it: an opening of prop or children, or a comma
 * after a closed call. The one piece of state carried between literals is the child collection
 * last named, which decides where a following property name is looked up.
 */
#include "core/importer/keys/formula_refs.h"

#include "core/core-pure/view_filters_fold.h"
#include "core/schema/unicode_text.h"

namespace tw::importer {

// A display-name hit returns the plain property id, without special_target and without a note in
// `rewritten_keys`; only the fallback goes through both.
std::optional<std::string> resolve_formula_name(KeyRewriter& keys, std::string_view collection_id,
                                                std::string_view name) {
  auto it = keys.property_by_name.find(ScopedKey{std::string(collection_id), pure::lower_text(name)});
  if (it != keys.property_by_name.end()) return it->second;
  return resolve_key(keys, std::string(collection_id), name);
}

FormulaRewrite rewrite_formula_refs(KeyRewriter& keys, std::string_view collection_id, std::string_view expression) {
  FormulaRewrite out;
  std::string& text = out.expression;
  std::optional<std::string> pending_child;
  size_t at = 0;
  while (true) {
    const size_t open = expression.find('"', at);
    if (open == std::string_view::npos) {
      text.append(expression.substr(at));
      break;
    }
    text.append(expression.substr(at, open - at));
    const size_t close = expression.find('"', open + 1);
    // An unclosed quote ends the scan: the rest is copied as it stands and `all_resolved` is not
    // changed.
    if (close == std::string_view::npos) {
      text.append(expression.substr(open));
      break;
    }
    // For prop("Price") the quotes are at 5 and 11, so the literal is the 5 characters from 6, and
    // the scan resumes at 12.
    const std::string_view literal = expression.substr(open + 1, close - open - 1);
    // `head` is a view into `text`, so it must not be used after the appends below, which may move
    // the buffer.
    const std::string_view head = schema::trim_unicode_space_end(text);
    std::string chosen(literal);
    if (head.ends_with("prop(")) {
      if (auto target = resolve_formula_name(keys, collection_id, literal)) chosen = std::move(*target);
      else out.all_resolved = false;
    } else if (head.ends_with("children(")) {
      if (keys.collection_ids.contains(chosen)) {
        pending_child = chosen;
      } else if (auto named = keys.collection_by_name.find(pure::lower_text(literal));
                 named != keys.collection_by_name.end()) {
        chosen = named->second;
        pending_child = chosen;
      } else {
        // `pending_child` is left alone here, so a collection named earlier still waits for its
        // property.
        out.all_resolved = false;
      }
    } else if (head.ends_with(',') && pending_child) {
      std::string_view call = head;
      while (call.ends_with(',')) call.remove_suffix(1);
      // The comma must follow a closing parenthesis, as in children("c-items"), "Quantity".
      // Otherwise the collection stays pending for a later literal.
      if (schema::trim_unicode_space_end(call).ends_with(')')) {
        if (auto target = resolve_formula_name(keys, *pending_child, literal)) chosen = std::move(*target);
        // Cleared even when the name has no target, so one children call serves one following name
        // at most. Such a miss does not clear `all_resolved`.
        pending_child.reset();
      }
    }
    text += '"';
    text += chosen;
    text += '"';
    at = close + 1;
  }
  return out;
}

}  // namespace tw::importer
