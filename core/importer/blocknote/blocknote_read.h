// How a BlockNote document of the older app is read: a JSON array of blocks, each an object
// with a type, properties, inline content and nested blocks. Every reader here is lenient: no
// field is required, a field of the wrong JSON kind counts as absent, and nothing fails.
//
// DocumentStats gathers what one document's conversion could not carry into Markdown (styles,
// colours, unknown blocks) and what it linked (mentions, pictures of imported files); the
// caller reports each counter under its name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.h"

namespace tw::importer {

// The six counters of one document's conversion, all 0 at its start.
struct DocumentStats {
  uint64_t blocks = 0;          // "documentBlocks": every block visited, columns included
  uint64_t styled_blocks = 0;   // "documentStyledBlocksStyleNotKept"
  uint64_t colored_runs = 0;    // "documentColoredTextRunsColorNotKept"
  uint64_t unknown_blocks = 0;  // "documentUnknownBlocksAsParagraphs"
  uint64_t mentions = 0;        // "documentMentions"
  uint64_t pictures = 0;        // "documentPicturesOfTarnwickFiles"
  bool operator==(const DocumentStats&) const = default;
};

// The report names of the counters, in the order of the fields above.
inline constexpr std::string_view kDocumentStatNames[6] = {
    "documentBlocks",   "documentStyledBlocksStyleNotKept", "documentColoredTextRunsColorNotKept",
    "documentUnknownBlocksAsParagraphs", "documentMentions", "documentPicturesOfTarnwickFiles"};
// The counter values in that same order.
void document_stat_values(const DocumentStats& stats, uint64_t (&out)[6]);

// Given the URL of an image block (empty when it has none), the id of the imported attachment
// it names, or nothing. Handed in by the caller with each document.
using PictureResolver = std::function<std::optional<std::string>(std::string_view url)>;

// The reading rules. Each takes a member that may be missing (null pointer).
// A JSON string, else null.
const std::string* bn_text(const json::Value* v);
// A JSON string of at least one byte, else null.
const std::string* bn_non_empty_text(const json::Value* v);
// Exactly the JSON value true.
bool bn_true(const json::Value* v);
// A number written without fraction or exponent that fits a signed 64-bit integer.
std::optional<int64_t> bn_whole_number(const json::Value* v);

// The member `key` of `v` when `v` is an object holding it, else null.
const json::Value* bn_member(const json::Value& v, std::string_view key);
// The block's type: its "type" text, "paragraph" when it has none.
std::string_view bn_block_type(const json::Value& block);
// The block's "props" when an object, else null.
const json::Value* bn_props(const json::Value& block);
// The block's "children" when an array, else null.
const json::Array* bn_children(const json::Value& block);
// Whether a block's "textColor", "backgroundColor" or "textAlignment" holds a text other than
// "default" and "left" (what the styled-blocks counter counts).
bool bn_block_is_styled(const json::Value& block);

}  // namespace tw::importer
