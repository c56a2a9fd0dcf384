// The property and child-collection names inside a v1 formula's quoted literals, rewritten to
// ids: the argument of prop(...), the argument of children(...), and the quoted property that
// follows such a children(...) call as the next argument. Every other character of the
// expression stays as it was; the formula language itself is not parsed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/importer/keys/key_rewriter.h"

namespace tw::importer {

struct FormulaRewrite {
  std::string expression;
  bool all_resolved = true;  // false when a prop or children reference found no target
  bool operator==(const FormulaRewrite&) const = default;
};

FormulaRewrite rewrite_formula_refs(KeyRewriter& keys, std::string_view collection_id, std::string_view expression);
// A name as written in a formula: a display name of the collection (lower-cased, untrimmed),
// else whatever resolve_key finds.
std::optional<std::string> resolve_formula_name(KeyRewriter& keys, std::string_view collection_id,
                                                std::string_view name);

}  // namespace tw::importer
