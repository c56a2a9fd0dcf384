// The small shared pieces of the read answers: the error for an engine answer of the wrong
// kind, the words and objects of writer kinds, reasons and device signatures, id-or-name
// matching, the labels of view keys, the JSON of a tree node, and a page of a list held in memory
// by the cursor and limit arguments.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json/value.h"
#include "core/schema/actor_kind.h"
#include "core/schema/error.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/model/rows.h"
#include "core/tarnwick-core/query/answer_records.h"
#include "core/tarnwick-core/query/query_answer.h"
#include "core/tarnwick-core/settings/reason.h"
#include "core/tools/fmt/entry_json.h"
#include "core/tools/lib/check_args.h"
#include "core/tools/lists/text_lists.h"
#include "core/tools/resolve/near_names.h"

namespace tw::tools {

// internal: "The {query} query answered {debug text}"; for answers that cannot happen while the
// engine and the tools agree.
EngineError unexpected_answer_error(std::string_view query, const core::QueryAnswer& answer);
// The answer's debug text: its kind as a record with every member ("Trend { points: [...] }").
std::string answer_debug_text(const core::QueryAnswer& answer);

// "user", "ai", "twk", "mcp", "folder", "import" or "automation".
std::string_view actor_kind_json(schema::ActorKind kind);
// invalid: '"{text}" is not a writer kind.'
EngineError writer_kind_error(std::string_view text);
// The present members of the reason ("chatId", ..., "signature"), then its unknown keys.
json::Value reason_json(const core::Reason& reason);
// {"at", "sig"}.
json::Value device_signature_json(const core::DeviceSignature& signature);

// The first record whose id equals the trimmed text, or whose name matches it (same_name).
template <class Record>
const Record* find_by_id_or_name(std::span<const Record> records, std::string_view text);
// True without an argument, when the id equals it trimmed, or when the name matches it
// (same_name).
bool property_matches(std::string_view id, std::string_view name, const std::optional<std::string>& argument);

// "Entry date", "Title", "Created at", "Updated at", "Collection" for the built-in keys; the name of
// the property with that id; else the key itself.
std::string view_key_label(std::string_view key, std::span<const core::PropertyRow* const> properties);

// The text, or null when there is none.
json::Value text_or_null(const std::optional<std::string>& text);

// A number as answers write it: a whole number (within 2^53) as an integer, null for none.
json::Value number_json(std::optional<double> number);

// entry_ref_json of the node's entry with "child_count", and "children" when the node carries any.
json::Value tree_node_json(const core::TreeNode& node);

// One page of `items` by the cursor argument (an offset this tool made) and the limit argument
// (`fallback` when absent), read in that order.
template <class T>
Result<Page<T>> page_by_args(const ToolArgs& args, std::span<const T> items, uint32_t fallback) {
  auto offset = get_cursor_arg(args);
  if (!offset) return std::unexpected(std::move(offset.error()));
  auto limit = get_whole_number_arg(args, "limit");
  if (!limit) return std::unexpected(std::move(limit.error()));
  return page_list(items, *offset, limit->value_or(fallback));
}

template <class Record>
const Record* find_by_id_or_name(std::span<const Record> records, std::string_view text) {
  for (const Record& r : records) {
    if (r.id == schema::trim_unicode_space(text) || same_name(r.name, text)) return &r;
  }
  return nullptr;
}

}  // namespace tw::tools
