// The Dashboard text readers and the built-in block schema.
#include "core/tools/dashboard/format.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <utf8proc.h>

#include "core/json/codec.h"
#include "core/schema/unicode_text.h"

namespace tw::tools {
namespace {

// The block schema as the program carries it: every check, validate_dashboard and the help read
// this one text, so what the help shows is what the checks enforce.
constexpr std::string_view kBlockSchemaText = R"json({
  "version": 1,
  "about": "The one schema of a Dashboard's blocks: the write check, validate_dashboard and describe_dashboard_blocks read it, and it is kept equal to the app's chart checker.",
  "dashboard": {
    "fence": "twk-dashboard",
    "keys": ["version", "period"],
    "versions": [1],
    "periodKeys": ["step", "days", "start"],
    "periodSteps": ["day", "week", "month", "custom"],
    "periodStarts": ["today", "entry_date"],
    "periodDays": [2, 366],
    "default": {"version": 1, "period": {"step": "day", "start": "today"}}
  },
  "tile": {"fences": ["twk-chart", "twk-view", "twk-entry"], "columns": 12},
  "kinds": ["stat", "line", "area", "bar", "heatmap", "gauge", "progress", "donut", "habit", "ring", "radar", "waffle", "calendar", "timeline", "text", "divider", "image", "panel", "container", "stats", "distribution", "scatter"],
  "noDataKinds": ["text", "divider", "image", "panel", "container", "timeline"],
  "topLevelKeys": ["v", "kind", "source", "filters", "measure", "breakdown", "series", "goal", "granularity", "range", "lanes", "text", "image", "rules", "overlays", "bindings", "body", "transform", "chrome", "style", "layout", "title", "skin", "cells", "measureX"],
  "metaKeys": ["version", "id", "title", "deletedAt", "phone", "tileId", "tileDeletedAt", "tileChrome", "grid24", "auto"],
  "sourceModes": ["collection", "collections", "tag", "all", "value", "property", "properties", "children"],
  "entryLocalSourceModes": ["value", "property", "properties", "children"],
  "filterOps": ["any_of", "eq", "gt", "gte", "lt", "lte", "text_eq", "is_set", "not_set"],
  "measureAggs": ["count", "sum", "average", "min", "max", "streak", "longest_streak", "total_days", "average_per_period", "formula"],
  "propertyAggs": ["sum", "average", "min", "max"],
  "seriesAggs": ["streak", "longest_streak", "total_days"],
  "measureKeys": ["agg", "property_id", "property_ids", "key", "expr", "per", "empty", "formula"],
  "perPeriods": ["day", "week", "month"],
  "emptyModes": ["skip", "zero"],
  "formulaCalls": ["sum", "average", "min", "max", "count"],
  "breakdownBys": ["property", "collection", "series"],
  "seriesKeys": ["property_id", "expr", "agg", "label", "color", "scale", "lineDash", "goal"],
  "goalKeys": ["target", "per"],
  "goalPers": ["day", "week", "month"],
  "targetRefKeys": ["entry", "property"],
  "granularities": ["day", "week", "month"],
  "rangePresets": ["today", "this_week", "this_month", "last_7d", "last_30d", "last_90d", "last_6mo", "last_12mo", "period"],
  "rangeKeys": ["preset", "follow"],
  "transforms": ["none", "delta_prev", "cumulative", "vs_average", "share", "moving_average"],
  "transformKeys": ["kind", "periods"],
  "movingAveragePeriods": [2, 90],
  "overlayKinds": ["goal", "average", "median", "max", "min"],
  "overlayKeys": ["kind", "color", "label", "empty"],
  "cellKeys": ["label", "icon", "viz", "format", "delta", "color", "source", "measure", "filters", "goal", "range"],
  "docs": {
    "rangePresets": {
      "today": "one day",
      "this_week": "Monday to Sunday",
      "this_month": "the calendar month",
      "last_7d": "the 7 days ending on the last day",
      "last_30d": "the 30 days ending on the last day",
      "last_90d": "the 90 days ending on the last day",
      "last_6mo": "the 183 days ending on the last day",
      "last_12mo": "the 365 days ending on the last day",
      "period": "exactly the dashboard's period (always follows)"
    },
    "measureAggs": {
      "count": "how many entries",
      "sum": "the sum of property_id (or of expr, a per-entry formula)",
      "average": "the mean of each entry's value",
      "min": "the smallest value",
      "max": "the largest value",
      "streak": "days in a row with an entry, up to the last day",
      "longest_streak": "the longest run of days in a row",
      "total_days": "how many days have an entry",
      "average_per_period": "the mean of the per-period totals: per (day, week, month), empty (skip = only periods with an entry, the default; zero = every started period); the total is the sum of property_id or expr, or the count",
      "formula": "arithmetic over totals: numbers, + - * / ( ), sum(prop(\"@id\")), average(prop(\"@id\")), min(...), max(...), count(); division by zero gives no value"
    },
    "transforms": {
      "none": "the values as they are",
      "delta_prev": "each bucket minus the one before (the first is 0)",
      "cumulative": "the running total",
      "vs_average": "each bucket minus the mean",
      "share": "each value as a percent of the whole",
      "moving_average": "{\"kind\": \"moving_average\", \"periods\": N}: the mean of each bucket and the N-1 before it, reading the buckets before the window too"
    }
  },
  "examples": {
    "valid": [
      {
        "name": "Calories today, against the target",
        "chart": {"version": 1, "id": "c-kcal", "title": "Calories", "kind": "stat", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "sum", "property_id": "calories"}, "granularity": "day", "range": {"preset": "period"}, "goal": {"target": {"entry": "my-targets", "property": "calories-per-day"}, "per": "day"}, "style": {"delta": true, "sparkline": false}}
      },
      {
        "name": "Average per logged day this week",
        "chart": {"version": 1, "id": "c-avg", "title": "Average per logged day", "kind": "stat", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "average_per_period", "per": "day", "empty": "skip", "property_id": "calories"}, "granularity": "day", "range": {"preset": "this_week", "follow": true}}
      },
      {
        "name": "Protein as a percent of calories",
        "chart": {"version": 1, "id": "c-share", "title": "Protein, % of calories", "kind": "stat", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "formula", "formula": "4 * sum(prop(\"@protein\")) / sum(prop(\"@calories\")) * 100"}, "granularity": "day", "range": {"preset": "period"}}
      },
      {
        "name": "Calories from each macro",
        "chart": {"version": 1, "id": "c-donut", "title": "Calories from each macro", "kind": "donut", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "sum", "property_id": "calories"}, "granularity": "day", "range": {"preset": "period"}, "breakdown": {"by": "series"}, "series": [{"property_id": "protein", "agg": "sum", "label": "Protein", "color": "chart-1", "scale": 4}, {"property_id": "carbs", "agg": "sum", "label": "Carbs", "color": "chart-2", "scale": 4}, {"property_id": "fat", "agg": "sum", "label": "Fat", "color": "chart-3", "scale": 9}]}
      },
      {
        "name": "Calories per day this week, with the target and the average per logged day",
        "chart": {"version": 1, "id": "c-week", "title": "Calories per day", "kind": "bar", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "sum", "property_id": "calories"}, "granularity": "day", "range": {"preset": "this_week", "follow": true}, "goal": {"target": {"entry": "my-targets", "property": "calories-per-day"}, "per": "day"}, "overlays": [{"kind": "goal"}, {"kind": "average", "empty": "skip"}]}
      },
      {
        "name": "A 7-day moving average over the last 30 days",
        "chart": {"version": 1, "id": "c-ma", "title": "Calories, 7-day average", "kind": "line", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "sum", "property_id": "calories"}, "granularity": "day", "range": {"preset": "last_30d", "follow": true}, "transform": {"kind": "moving_average", "periods": 7}}
      }
    ],
    "invalid": [
      {"chart": {"kind": "bar", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "count"}, "granularity": "day", "range": {"preset": "nextweek"}}, "path": "range.preset"},
      {"chart": {"kind": "stat", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "average_per_period", "per": "fortnight"}, "granularity": "day", "range": {"preset": "period"}}, "path": "measure.per"},
      {"chart": {"kind": "line", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "sum", "property_id": "calories"}, "granularity": "day", "range": {"preset": "last_30d"}, "transform": {"kind": "moving_average", "periods": 1}}, "path": "transform.periods"},
      {"chart": {"kind": "stat", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "formula", "formula": "sum(prop(\"@calories\")) *"}, "granularity": "day", "range": {"preset": "period"}}, "path": "measure.formula"},
      {"chart": {"kind": "donut", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "count"}, "granularity": "day", "range": {"preset": "period"}, "breakdown": {"by": "series"}}, "path": "series"},
      {"chart": {"kind": "piechart", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "count"}, "granularity": "day", "range": {"preset": "period"}}, "path": "kind"},
      {"chart": {"kind": "bar", "source": {"mode": "collection", "collection_id": "food"}, "measure": {"agg": "count"}, "granularity": "day", "range": {"preset": "period"}, "colour": "red"}, "path": "colour"}
    ]
  }
}
)json";

// The same names stand in the schema text under tile/fences, so the two lists must change
// together. Each name has to begin with "twk-", because read_tile cuts off four characters to get
// the kind.
constexpr std::string_view kTileFenceNames[] = {"twk-chart", "twk-view", "twk-entry"};
constexpr std::string_view kTileFenceMessage =
    "a tile holds one fenced twk-chart, twk-view or twk-entry block and nothing else";

// Compares bytes directly instead of calling isspace, so the locale has no say and the bytes of a
// multi-byte UTF-8 character are not taken for space.
bool is_grid_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns a view into the same text, valid as long as the caller's text is.
std::string_view trim_grid_space(std::string_view s) {
  while (!s.empty() && is_grid_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_grid_space(s.back())) s.remove_suffix(1);
  return s;
}

// Narrower than trim_grid_space: it stops at a carriage return or a line break, so those remain
// part of what the callers compare.
std::string_view drop_trailing_blanks(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A letter or a decimal digit of any script: what may not follow the word "tile" of a marker.
bool is_word_character(char32_t c) {
  // Combining marks, letter-like numbers and punctuation fall to the default, as do values that
  // are no assigned character, so they may follow the word.
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND: return true;
    default: return false;
  }
}

// Tells where a key starts in a marker line: with this test before it, the "x=" inside "max=3" is
// not read as the key x.
bool is_ascii_word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether a text holds a fence mark followed by "twk-", directly or after spaces and tabs: a
// tile block the reader could not take, which the writer must hear about rather than see
// dropped ("``` twk-chart" included).
bool holds_tile_fence(std::string_view text) {
  // The search moves on by one byte and not by the length of the mark, so in a longer run of mark
  // characters the last possible mark, the one next to the name, is tested too.
  for (size_t at = text.find(kFenceMark); at != std::string_view::npos; at = text.find(kFenceMark, at + 1)) {
    std::string_view after = text.substr(at + kFenceMark.size());
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) after.remove_prefix(1);
    // The prefix alone is enough: a misspelled tile name or a twk-dashboard block inside a tile is
    // reported as well, not just the three known names.
    if (after.starts_with("twk-")) return true;
  }
  return false;
}

// The body of a block read as one JSON value: the object, or the fence's message.
std::variant<json::Value, std::string> read_block_body(std::string_view body, std::string_view fence_name) {
  // The parser's own error text goes into the message, so the writer learns what is wrong with the
  // JSON and not just which block holds it.
  auto value = json::from_text<json::Value>(body);
  if (!value) return fmt::format("the {} block is not JSON ({})", fence_name, value.error().text());
  // Valid JSON such as a list or a bare number stops here, so callers that receive a value can
  // rely on it being an object.
  if (!value->is_object()) return fmt::format("the {} block is not a JSON object", fence_name);
  return std::move(*value);
}

// Splits a tile into its marker line and the rest, then ends in one of three states: a block with
// its kind, an error, or neither. The last is for a tile with no body or with ordinary text, which
// is no error. The layout numbers are read in every state, so a broken block still keeps its place
// on the grid.
GridTile read_tile(std::string_view tile) {
  GridTile out;
  const size_t line_end = tile.find('\n');
  const std::string_view marker = tile.substr(0, line_end);
  // A marker on the last line has no line break after it. The offset past the break would then be
  // meaningless, so the rest is set to empty explicitly.
  const std::string_view rest = line_end == std::string_view::npos ? std::string_view() : tile.substr(line_end + 1);
  out.x = find_layout_number(marker, "x");
  out.y = find_layout_number(marker, "y");
  out.w = find_layout_number(marker, "w");
  out.h = find_layout_number(marker, "h");
  if (std::optional<TileBlockText> found = find_tile_block(rest)) {
    auto read = read_block_body(found->body, found->fence_name);
    if (auto* message = std::get_if<std::string>(&read)) {
      out.error = std::move(*message);
    } else {
      out.block = std::move(std::get<json::Value>(read));
      // Drops the "twk-" prefix: "twk-chart" becomes the kind "chart".
      out.kind = std::string(found->fence_name.substr(4));
    }
  } else if (holds_tile_fence(rest)) {
    out.error = std::string(kTileFenceMessage);
  }
  return out;
}

// The schema parsed, with every list of texts taken out once: top-level lists under their key,
// lists inside a top-level object under "{object}/{key}".
struct SchemaHolder {
  json::Value doc;
  // The transparent comparison lets held_list look up a string_view without building a string for
  // each call.
  std::map<std::string, std::vector<std::string>, std::less<>> lists;
};

// Items that are no text are left out, so a list of numbers becomes an empty list here;
// schema_numbers reads those instead. The argument must be an array, which load_schema checks
// before the call.
std::vector<std::string> text_items(const json::Value& list) {
  std::vector<std::string> out;
  for (const json::Value& item : list.as_array()) {
    if (item.is_string()) out.push_back(item.as_string());
  }
  return out;
}

// Parses the built-in text and indexes its lists. The text is part of the program, so a failure
// cannot come from user input and no caller could recover from it; the process therefore stops
// instead of running checks without a schema.
SchemaHolder load_schema() {
  auto parsed = json::from_text<json::Value>(kBlockSchemaText);
  if (!parsed || !parsed->is_object()) {
    std::fputs("blocks.json is JSON\n", stderr);
    std::abort();
  }
  SchemaHolder holder{std::move(*parsed), {}};
  // Goes two levels deep and no further. "kinds" is stored under its own name and the fences of
  // "tile" under "tile/fences", while the objects inside "docs" are passed over because they are
  // not arrays.
  for (const auto& [key, value] : holder.doc.as_object()) {
    if (value.is_array()) holder.lists.emplace(key, text_items(value));
    if (!value.is_object()) continue;
    for (const auto& [inner, list] : value.as_object()) {
      if (list.is_array()) holder.lists.emplace(key + "/" + inner, text_items(list));
    }
  }
  return holder;
}

const SchemaHolder& schema_holder() {
  // Built on the first call and kept until the program ends, which is why the functions below can
  // hand out references into it. The language runs this initialiser once even when several threads
  // arrive together.
  static const SchemaHolder holder = load_schema();
  return holder;
}

// An unknown key gives a shared empty list and not an error, so a misspelled key looks like a list
// that allows nothing. The empty list is static because a reference to it is returned.
const std::vector<std::string>& held_list(std::string_view key) {
  static const std::vector<std::string> empty;
  const auto& lists = schema_holder().lists;
  auto it = lists.find(key);
  return it == lists.end() ? empty : it->second;
}

}  // namespace

// Accepts a line such as "<!-- tile x=0 y=0 w=6 h=4 -->". The comment must open at the very start
// of the line, so an indented one is ordinary text, while space between the opening and the word
// is optional.
bool is_tile_marker(std::string_view line) {
  // parse_grid cuts lines at the line feed alone, so text with CRLF line ends leaves a carriage
  // return here that would hide the closing "-->".
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (!line.starts_with("<!--")) return false;
  std::string_view after = line.substr(4);
  while (!after.empty() && is_grid_space(after.front())) after.remove_prefix(1);
  if (!after.starts_with("tile")) return false;
  std::string_view next = after.substr(4);
  // The word has to end here: "tiles" and "tile_2" are refused, while "tile-->" and "tile x=1"
  // pass. The underscore needs its own test because it is neither a letter nor a digit.
  if (!next.empty()) {
    if (next.front() == '_') return false;
    std::string_view probe = next;
    // Decodes a whole character, since a letter outside ASCII takes several bytes and its first
    // byte alone says nothing about its category. Bytes that do not decode do not refuse the
    // marker.
    if (std::optional<char32_t> c = schema::decode_utf8(probe); c && is_word_character(*c)) return false;
  }
  return drop_trailing_blanks(line).ends_with("-->");
}

// Looks for "key=" followed by an optional minus and digits, and takes the first occurrence that
// qualifies. In "max=3 x=-2" the key x skips the match inside "max=" and gives -2. Reading stops
// at the first character that is no digit, so "x=1.5" gives 1. The sign and size are not judged
// here, so callers must check the range.
std::optional<int64_t> find_layout_number(std::string_view marker_line, std::string_view key) {
  const std::string pattern = std::string(key) + "=";
  size_t from = 0;
  while (true) {
    const size_t at = marker_line.find(pattern, from);
    if (at == std::string_view::npos) return std::nullopt;
    // Moves past this match before it is judged, so that the continue below goes on to the next
    // one; otherwise the same match would be found forever.
    from = at + pattern.size();
    size_t end = from;
    if (end < marker_line.size() && marker_line[end] == '-') ++end;
    // Remembered after the minus, so that "x=-" without a digit is not taken for a number.
    const size_t digits_from = end;
    while (end < marker_line.size() && marker_line[end] >= '0' && marker_line[end] <= '9') ++end;
    const bool counts = (at == 0 || !is_ascii_word_byte(marker_line[at - 1])) && end > digits_from;
    if (!counts) continue;
    int64_t value = 0;
    const char* first = marker_line.data() + from;
    const char* last = marker_line.data() + end;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // A number too large for 64 bits gives nothing, the same as a missing key, and later
    // occurrences are not tried.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
  }
}

// Takes the text after a marker if it is exactly one tile block. Blank space after the block is
// ignored, but a blank line or text before it makes the result empty, and read_tile then decides
// whether that deserves a message. The body in the result is a view into the given text, which
// must outlive it.
std::optional<TileBlockText> find_tile_block(std::string_view rest) {
  while (!rest.empty() && is_grid_space(rest.back())) rest.remove_suffix(1);
  if (!rest.starts_with(kFenceMark)) return std::nullopt;
  const size_t line_end = rest.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  // Blanks after the name are dropped but those before it are kept, so a mark, a space and
  // "twk-chart" match no name here.
  const std::string_view name = drop_trailing_blanks(rest.substr(kFenceMark.size(), line_end - kFenceMark.size()));
  std::string_view fence_name;
  for (std::string_view candidate : kTileFenceNames) {
    if (name == candidate) {
      // Takes the constant and not the view into the text, so the returned name stays valid
      // however long the text lives.
      fence_name = candidate;
      break;
    }
  }
  if (fence_name.empty()) return std::nullopt;
  const std::string_view after = rest.substr(line_end + 1);
  // The closing mark must end the text and have at least one byte before it. That keeps close at 1
  // or more, so reading the byte at close - 1 below stays inside the text.
  if (after.size() < kFenceMark.size() + 1 || !after.ends_with(kFenceMark)) return std::nullopt;
  const size_t close = after.size() - kFenceMark.size();
  // The closing mark has to start its own line; one that directly follows the JSON on the same
  // line does not close the block.
  if (after[close - 1] != '\n') return std::nullopt;
  // Leaves out the line break before the closing mark. When the text after the fence line is just
  // a line break and the mark, close is 1 and the body is empty. Since the last mark closes the
  // block, marks in between become part of the body.
  return TileBlockText{fence_name, after.substr(0, close - 1)};
}

// Works in two passes: the first notes the offset of each marker line, the second cuts the text at
// those offsets. The head and the tile spans together cover the whole text without overlap, so
// content between two markers belongs to the earlier one. Fences are not tracked while scanning,
// so a marker line inside a block starts a new tile too.
ParsedGrid parse_grid(std::string_view text) {
  std::vector<size_t> marker_starts;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (is_tile_marker(line)) marker_starts.push_back(start);
    // A last line without a line break has been tested above by now; leaving here keeps start from
    // being computed from npos.
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  ParsedGrid grid;
  // Without a marker the whole text is head, which also covers the empty text.
  if (marker_starts.empty()) {
    grid.head = std::string(text);
    return grid;
  }
  grid.head = std::string(text.substr(0, marker_starts.front()));
  grid.tiles.reserve(marker_starts.size());
  for (size_t i = 0; i < marker_starts.size(); ++i) {
    // The last tile has no marker after it and runs to the end of the text.
    const size_t end = i + 1 < marker_starts.size() ? marker_starts[i + 1] : text.size();
    grid.tiles.push_back(read_tile(text.substr(marker_starts[i], end - marker_starts[i])));
  }
  return grid;
}

// Reads the settings block from the text before the first tile. The answer has three forms: absent
// when the opening does not occur, a message when the block is there but unreadable, and otherwise
// the JSON object. A caller can therefore use defaults for the first and report the second.
LeadBlock parse_lead_block(std::string_view head) {
  const std::string opening = std::string(kFenceMark) + std::string(kLeadFenceName);
  // Finds the first occurrence anywhere in the head, not just at the start of a line; later blocks
  // of the same name are not looked at.
  const size_t at = head.find(opening);
  if (at == std::string_view::npos) return LeadAbsent{};
  const size_t name_end = at + opening.size();
  const size_t line_end = head.find('\n', name_end);
  if (line_end == std::string_view::npos) return LeadMessage{"the twk-dashboard block is not closed"};
  // Also catches longer names that begin the same way: "twk-dashboard2" leaves "2" here and gives
  // the message. Trimming includes the carriage return, so CRLF line ends pass.
  if (!trim_grid_space(head.substr(name_end, line_end - name_end)).empty()) {
    return LeadMessage{"the twk-dashboard fence line holds more than its name"};
  }
  const std::string_view after = head.substr(line_end + 1);
  std::string_view body;
  // Searching for the line break together with the mark means that a mark in the middle of a line
  // does not close the block. Unlike in find_tile_block, the first such mark closes it, since
  // other text may follow in the head.
  if (const size_t close = after.find(std::string("\n") + std::string(kFenceMark)); close != std::string_view::npos) {
    body = after.substr(0, close + 1);
  } else if (!after.starts_with(kFenceMark)) {
    return LeadMessage{"the twk-dashboard block is not closed"};
  }
  auto read = read_block_body(body, kLeadFenceName);
  if (auto* message = std::get_if<std::string>(&read)) return LeadMessage{std::move(*message)};
  return std::move(std::get<json::Value>(read));
}

std::string_view block_schema_text() { return kBlockSchemaText; }

// The reference points into the one parsed copy, which stays in place until the program ends.
const json::Value& block_schema() { return schema_holder().doc; }

// A missing key gives a null value and not an error, so callers have to test the type before
// reading. The null is static because a reference to it is returned.
const json::Value& block_schema_value(std::string_view key) {
  static const json::Value null_value;
  const json::Value* found = block_schema().find(key);
  return found != nullptr ? *found : null_value;
}

const std::vector<std::string>& schema_list(std::string_view key) { return held_list(key); }

// Builds the same "object/key" form that load_schema stores; "tile" and "fences" give the three
// tile fence names. Lists nested deeper are not held and come back empty.
const std::vector<std::string>& schema_list_in(std::string_view object_key, std::string_view key) {
  return held_list(std::string(object_key) + "/" + std::string(key));
}

// Reads from the parsed value on each call, since the held lists keep texts only. The list under
// "movingAveragePeriods" gives 2 and 90. A value that is no array gives an empty result, including
// the null that block_schema_value returns for a missing key, so check the size before indexing.
std::vector<double> schema_numbers(const json::Value& list) {
  std::vector<double> out;
  if (!list.is_array()) return out;
  for (const json::Value& item : list.as_array()) {
    if (item.is_number()) out.push_back(item.as_number());
  }
  return out;
}

}  // namespace tw::tools
