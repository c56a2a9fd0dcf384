// The text of a Dashboard (the value of a grid property) cut into its parts, and the block
// schema every dashboard check and the help read.
//
// A Dashboard is Markdown: a head that may hold a fenced twk-dashboard lead block with the
// dashboard's period, then tiles. A tile begins at a marker line such as
// "<!-- tile: x=1 y=1 w=6 h=12 -->" and runs to the next marker line or the end of the text; its
// lines after the marker hold exactly one fenced twk-chart, twk-view or twk-entry block of JSON.
// Tiles are numbered from 0 in text order, and that index names them in tools and problem paths.
//
// The readers here never fail: a fault of a fence or of a block's JSON is carried as a message
// (a tile's `error`, or the lead block's message) for the checks to report at its path. They are
// pure functions of their text.
//
// The block schema ("blocks.json") is built into the program and parsed once, on first use from
// any thread; afterwards it is shared read-only without locks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/json/value.h"

namespace tw::tools {

inline constexpr std::string_view kFenceMark = "```";
inline constexpr std::string_view kLeadFenceName = "twk-dashboard";

struct GridTile {
  // The layout numbers of the marker line; absent when missing or unreadable.
  std::optional<int64_t> x, y, w, h;
  // The tile's fence message; absent when the tile reads cleanly.
  std::optional<std::string> error;
  // The tile block's body when it is a JSON object.
  std::optional<json::Value> block;
  // "chart", "view" or "entry" (the fence name less "twk-"); present exactly when block is.
  std::optional<std::string> kind;
};

struct ParsedGrid {
  // The text before the first marker line; the whole text when there is none.
  std::string head;
  std::vector<GridTile> tiles;
};

// No lead block, a message of the lead block's reader, or the block (an object, not yet checked
// key by key).
struct LeadAbsent {
  bool operator==(const LeadAbsent&) const = default;
};
struct LeadMessage {
  std::string message;
  bool operator==(const LeadMessage&) const = default;
};
using LeadBlock = std::variant<LeadAbsent, LeadMessage, json::Value>;

// Cuts a Dashboard text into its head and tiles, reading each tile's marker line and block.
ParsedGrid parse_grid(std::string_view text);
// The lead block of a head. Callers pass the head `parse_grid` gave, so that a twk-dashboard
// fence after the first marker line is never taken for the lead block.
LeadBlock parse_lead_block(std::string_view head);

// Whether a line (without its "\n"; one trailing "\r" is dropped here) is a tile marker line.
bool is_tile_marker(std::string_view line);
// The layout number `key` ("x", "y", "w" or "h") of a marker line; none when missing, without
// digits, or past 64 bits.
std::optional<int64_t> find_layout_number(std::string_view marker_line, std::string_view key);

struct TileBlockText {
  std::string_view fence_name;  // "twk-chart", "twk-view" or "twk-entry"
  std::string_view body;        // a slice of the tile's rest
};
// The one fenced tile block that makes up the rest of a tile (the text after its marker line).
std::optional<TileBlockText> find_tile_block(std::string_view rest);

// The parsed block schema, shared for the life of the process.
const json::Value& block_schema();
// The schema's top-level value under `key`; JSON null when the schema lacks it.
const json::Value& block_schema_value(std::string_view key);
// The text items, in order, of the schema's top-level list under `key` (items that are not texts
// skipped); empty when the key is absent or not a list. Made once with the schema, so a check
// that reads a list many times pays nothing for it.
const std::vector<std::string>& schema_list(std::string_view key);
// The same for a list inside a top-level object (("dashboard", "periodSteps")).
const std::vector<std::string>& schema_list_in(std::string_view object_key, std::string_view key);
// The number items, in order, of a list (such as "movingAveragePeriods"), as doubles.
std::vector<double> schema_numbers(const json::Value& list);

// The built-in text of the block schema, exactly as carried in the program.
std::string_view block_schema_text();

}  // namespace tw::tools
