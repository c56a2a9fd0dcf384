// A v1 view (a loosely typed JSON object) as a current View, with every binding key in it
// rewritten through the KeyRewriter. What has no place in View is kept in its options, so no
// part of the v1 view is lost silently. Labels under which unknown keys are counted: "view
// column", "view card", "view date field", "view group", "view filter", "view sort" and "view
// creation".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/importer/keys/key_rewriter.h"
#include "core/json/value.h"
#include "core/tarnwick-core/settings/view.h"

namespace tw::importer {

// The view; its id is its own "id" text, else `default_id`. Never fails.
core::View rewrite_view_refs(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                             const json::Value& view, std::string_view default_id);
// One v1 filter, or none when an operator in it is unknown (the whole filter then goes, as it
// was, to `unmapped`).
std::optional<core::Filter> rewrite_filter(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                           const json::Value& filter, std::vector<json::Value>& unmapped);
// Whether every operator of the filter and its rules is known.
bool filter_ops_known(const json::Value& filter);
// The operator a v1 name stands for ("is" -> eq, "not_in" -> noneOf, ...).
std::optional<core::FilterOp> filter_op_from_v1(std::string_view name);
// One v1 sort, or none when its field is no text.
std::optional<core::Sort> rewrite_sort(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                       const json::Value& sort);
// An object whose keys are rewritten (the later v1 key wins a clash); any other value copied.
json::Value rewrite_values_keys(KeyRewriter& keys, const std::optional<std::string>& collection_id,
                                const json::Value& value, std::string_view label);

}  // namespace tw::importer
