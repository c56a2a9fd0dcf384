// A v1 card layout (a free-form JSON tree: elements, the property each shows, groups of fields,
// rules, column lists) with the binding keys at its known places rewritten and logged, and
// everything else copied unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/importer/keys/key_rewriter.h"
#include "core/json/value.h"

namespace tw::importer {

// `parent_key` is the key under which `value` sits in its parent object; top-level calls pass
// none. Unknown keys are kept and counted under `label`. Never fails.
json::Value rewrite_card_layout(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                const json::Value& value, std::string_view label,
                                std::optional<std::string_view> parent_key = std::nullopt);

}  // namespace tw::importer
