// v1 dashboards as Grid documents. v1 placed tiles on 24 columns; the Grid has 12, so a tile's
// column and span are halved, and a place that does not halve exactly keeps its 24-column
// numbers in "grid24" for the app to restore.
#include "core/importer/convert/dashboards.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "core/importer/convert/charts.h"
#include "core/importer/convert/command_builders.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/convert/values.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"

namespace tw::importer {

namespace {

// Reasons stored as the fate text of dropped dashboard items; the tests compare them word for
// word.
constexpr std::string_view kRemovedTile = "tile removed in v1 (its chart stays on Removed charts)";
constexpr std::string_view kChartMissing = "its chart is missing";
constexpr std::string_view kDashboardMissing = "its dashboard is missing (its chart stays on Removed charts)";

// Ids of the Dashboards collection and its two properties, made once in convert_dashboards and
// needed again for the chart list entries.
struct DashboardProps {
  std::string collection;
  std::string grid;
  std::string look;
};

// Null when the row's document is no object or lacks the key. A member that holds JSON null still
// gives a pointer, which is why callers test is_null as well.
const json::Value* item_member(const json::Value& doc, std::string_view key) {
  return doc.is_object() ? doc.find(key) : nullptr;
}

// Empty for a missing member or one that does not read as a number, so "x" in a grid column counts
// as not given.
std::optional<int64_t> item_number(const json::Value& doc, std::string_view key) {
  return v1_whole_number(item_member(doc, key));
}

std::optional<int64_t> doc_time(const json::Value& doc, std::string_view key) {
  return doc.is_object() ? time_column_ms(doc, key) : std::nullopt;
}

// Width on v1's 24 columns for a tile without grid numbers; a missing or unknown size gives 8, a
// third of the row.
int64_t size_width(const json::Value& doc) {
  const std::string* size = doc.is_object() ? text_member(doc, "size") : nullptr;
  if (size == nullptr) return 8;
  if (*size == "sixth") return 4;
  if (*size == "half") return 12;
  if (*size == "two_thirds") return 16;
  if (*size == "full") return 24;
  return 8;
}

// Guards the upper end only, which is enough for its caller: row and height are both at least 1
// there. A tile at the largest int64 row keeps the cursor at that value instead of wrapping.
int64_t saturating_add(int64_t a, int64_t b) {
  if (b > 0 && a > std::numeric_limits<int64_t>::max() - b) return std::numeric_limits<int64_t>::max();
  return a + b;
}

// The start is in milliseconds and is paired with the import's time zone; the other date fields
// keep their defaults.
core::EntryDate created_date(const ConversionInputs& in, int64_t start) {
  core::EntryDate date;
  date.start = start;
  date.tz = in.import_time_zone;
  return date;
}

// Options are set last, so an option replaces a block member of the same name. They must be a JSON
// object.
std::string fenced_tile_object(std::string_view info, json::Value object, const json::Value& options) {
  for (const auto& [k, v] : options.as_object()) object.set(k, v);
  return fenced_json_block(info, object);
}

// The view or entry block of a tile; a chart tile's block is the chart's.
std::string view_block(const V1Row& item, const json::Value& options) {
  const json::Value& doc = item.doc;
  json::Value block(json::Object{});
  block.set("version", json::Value(1));
  // A global view wins over a collection. With neither, "collection" is written as null, so the
  // block still shows that its source is unset.
  if (const std::string* global = non_empty_text_member(doc, "global_view_id")) {
    block.set("globalCollection", json::Value(*global));
  } else if (const std::string* collection = non_empty_text_member(doc, "collection_id")) {
    block.set("collection", json::Value(*collection));
  } else {
    block.set("collection", json::Value());
  }
  if (const std::string* view = non_empty_text_member(doc, "collection_view_id")) block.set("view", json::Value(*view));
  if (const json::Value* phone = item_member(doc, "phone"); phone != nullptr && !phone->is_null()) block.set("phone", *phone);
  block.set("tileId", json::Value(item.id));
  // Reached only for tiles of a deleted dashboard, because dashboard_tiles drops deleted items of
  // a live one before building a block.
  if (auto deleted = doc_time(doc, "deleted_at")) block.set("tileDeletedAt", json::Value(*deleted));
  return fenced_tile_object("twk-view", std::move(block), options);
}

// Serves each item kind other than view and chart, such as "note". A missing entry id is written
// as null rather than dropping the tile.
std::string entry_block(const V1Row& item, const json::Value& options) {
  const json::Value& doc = item.doc;
  json::Value block(json::Object{});
  block.set("version", json::Value(1));
  const std::string* entry = non_empty_text_member(doc, "entry_id");
  block.set("entry", entry != nullptr ? json::Value(*entry) : json::Value());
  if (const json::Value* show = item_member(doc, "entry_source"); show != nullptr && !show->is_null()) block.set("show", *show);
  block.set("tileId", json::Value(item.id));
  if (auto deleted = doc_time(doc, "deleted_at")) block.set("tileDeletedAt", json::Value(*deleted));
  return fenced_tile_object("twk-entry", std::move(block), options);
}

// One dashboard's items as tiles, recording each item's fate.
std::vector<Tile> dashboard_tiles(ConversionStep step, bool dashboard_live, const std::vector<V1Row>& group,
                                  const std::map<std::string, const V1Row*, std::less<>>& charts,
                                  std::set<std::string, std::less<>>& placed) {
  std::vector<Tile> tiles;
  // First row below the tiles written so far; items without a row of their own go there.
  int64_t cursor = 1;
  // Items with a place come before automatic ones, so the cursor is already below them when the
  // automatic tiles are stacked.
  for (const V1Row* item : grid_order(group)) {
    const json::Value& doc = item->doc;
    // A deleted dashboard keeps its deleted items, since it goes to the Trash whole. On a live one
    // the item is dropped here, before its chart could count as placed.
    if (dashboard_live && doc_time(doc, "deleted_at")) {
      record_row_fate(step.out, "dashboard_items", item->id, RowFate::dropped(std::string(kRemovedTile)));
      continue;
    }
    const std::optional<int64_t> col = item_number(doc, "grid_col");
    const std::optional<int64_t> row = item_number(doc, "grid_row");
    const std::optional<int64_t> span_given = item_number(doc, "grid_span");
    const std::optional<int64_t> height_given = item_number(doc, "grid_row_span");
    // One given number is enough to make the tile a placed one: the missing column is then 1 and
    // the missing span 24, and its size word is not used.
    const bool automatic = !col && !row && !span_given && !height_given;
    const int64_t span = span_given ? std::clamp<int64_t>(*span_given, 1, 24) : (automatic ? size_width(doc) : 24);
    const int64_t column = col ? std::clamp<int64_t>(*col, 1, 24) : 1;
    // Zero-based column on the 12-column grid: columns 1 and 2 both give 0, columns 23 and 24 both
    // give 11.
    const int64_t x0 = (column - 1) / 2;
    // Rounds an odd span up, then cuts it at the right edge: column 23 with span 5 gives min(12 -
    // 11, 3) = 1.
    const int64_t w = std::min<int64_t>(12 - x0, (span + 1) / 2);

    json::Value options(json::Object{});
    if (const json::Value* chrome = item_member(doc, "chrome"); chrome != nullptr && v1_value_has_content(*chrome))
      options.set("tileChrome", *chrome);
    // An even column shares its half-column with the odd one before it, and a rounded or cut span
    // differs from twice the new width; both would be lost without the old numbers. Column 5 with
    // span 24 gives width 10, and 24 is not 20, so it is kept. Automatic tiles need none of this:
    // their column is 1 and their spans are even.
    if (automatic) {
      options.set("auto", json::Value(true));
    } else if (column % 2 == 0 || span != 2 * w) {
      json::Value grid24(json::Object{});
      grid24.set("col", json::Value(column));
      grid24.set("span", json::Value(span));
      options.set("grid24", std::move(grid24));
    }

    const std::string* item_kind = doc.is_object() ? text_member(doc, "item_kind") : nullptr;
    std::string block;
    // A missing or empty kind counts as a chart, and each other unknown kind becomes an entry
    // block.
    if (item_kind != nullptr && *item_kind == "view") {
      block = view_block(*item, options);
    } else if (item_kind != nullptr && !item_kind->empty() && *item_kind != "chart") {
      block = entry_block(*item, options);
    } else {
      const std::string* chart_id = doc.is_object() ? non_empty_text_member(doc, "chart_id") : nullptr;
      const auto chart = chart_id != nullptr ? charts.find(*chart_id) : charts.end();
      // No chart id and an unknown chart id end alike. Leaving here, before the cursor moves,
      // means a dropped item leaves no gap of rows.
      if (chart == charts.end()) {
        record_row_fate(step.out, "dashboard_items", item->id, RowFate::dropped(std::string(kChartMissing)));
        continue;
      }
      // Tells convert_dashboards that this chart has a tile, which decides its fate and keeps it
      // off the chart list entries.
      placed.insert(*chart_id);
      block = chart_block_text(step, chart->second->doc, &doc, options);
    }
    // Rows are not halved as columns are; a height below 1 becomes 1.
    const int64_t height = height_given ? std::max<int64_t>(*height_given, 1) : 12;
    const int64_t y = std::max<int64_t>(row.value_or(cursor), 1);
    // The maximum keeps a short tile beside a tall one from pulling the cursor back up. Row 5 with
    // height 3 moves it to 8, and a following tile at row 5 with height 1 leaves it there.
    cursor = std::max(cursor, saturating_add(y, height));
    tiles.push_back(Tile{x0 + 1, y, w, std::to_string(height), std::move(block)});
    record_row_fate(step.out, "dashboard_items", item->id,
                    RowFate::converted("tile in the dashboard's Grid (24 \u2192 12 columns)"));
  }
  return tiles;
}

// The "Imported charts" or "Removed charts" entry holding charts no tile shows, two per 12 rows.
void chart_list_entry(ConversionStep step, const DashboardProps& props, std::string_view key, std::string title,
                      bool removed, const std::vector<const V1Row*>& charts) {
  // Without charts no entry is made, so an import never adds an empty list.
  if (charts.empty()) return;
  const std::string id = import_row_id("entry", key);
  core::CreateEntry record = new_entry_record(id, props.collection);
  record.title = std::move(title);
  // Charts without a time are passed over, so one undated chart does not reset the entry's times.
  std::optional<int64_t> earliest;
  std::optional<int64_t> latest_deleted;
  for (const V1Row* chart : charts) {
    if (auto created = doc_time(chart->doc, "created_at")) earliest = earliest ? std::min(*earliest, *created) : *created;
    if (auto deleted = doc_time(chart->doc, "deleted_at"))
      latest_deleted = latest_deleted ? std::max(*latest_deleted, *deleted) : *deleted;
  }
  // Must be set before the date and the deletion time below, which both read it.
  record.created_at = earliest.value_or(0);
  record.date = created_date(step.in, *record.created_at);
  // The import's own deletion time comes first, then the latest among the charts, then the
  // creation time. The last covers live charts listed here only because their dashboard is
  // missing.
  if (removed) record.deleted_at = step.in.options.deletion_time.value_or(latest_deleted.value_or(*record.created_at));
  step.out.entries.push_back(std::move(record));

  std::vector<Tile> tiles;
  const json::Value no_options(json::Object{});
  // Two tiles of width 6 fill a row of 12 columns: chart 0 is at x 1, y 1, chart 1 at x 7, y 1,
  // and chart 2 at x 1, y 13.
  for (size_t i = 0; i < charts.size(); ++i) {
    const int64_t x = i % 2 == 0 ? 1 : 7;
    const int64_t y = 1 + 12 * static_cast<int64_t>(i / 2);
    // The null item stands for "no v1 tile", so the block carries no tile id.
    tiles.push_back(Tile{x, y, 6, "12", chart_block_text(step, charts[i]->doc, nullptr, no_options)});
    record_row_fate(
        step.out, "chart_widgets", charts[i]->id,
        RowFate::converted(removed ? "a block on Removed charts (in the Trash)" : "a block on Imported charts"));
  }
  set_document(step.out, id, props.grid, join_tile_texts(tiles));
}

}  // namespace

// Adds no newline after a block, so each block must end with its own; otherwise the next tile
// comment would run on from the closing fence.
std::string join_tile_texts(const std::vector<Tile>& tiles) {
  std::string out;
  for (const Tile& t : tiles) {
    out += "<!-- tile: x=" + std::to_string(t.x) + " y=" + std::to_string(t.y) + " w=" + std::to_string(t.w) +
           " h=" + t.h + " -->\n";
    out += t.block;
  }
  return out;
}

// Runs in a fixed order: the collection and properties, then the dashboards with their tiles, then
// the items left over, then the charts. The dashboard loop takes groups out of one map and fills
// the set of placed charts, and both later steps read what it left.
void convert_dashboards(ConversionStep step) {
  const std::vector<V1Row>& dashboards = v1_table(step.in, "dashboards");
  const std::vector<V1Row>& chart_rows = v1_table(step.in, "chart_widgets");
  // Items alone do not count: they bring no collection into being and get no fate.
  if (dashboards.empty() && chart_rows.empty()) return;

  DashboardProps props;
  props.collection =
      create_builtin_collection(step.out, "dashboards", "Dashboards", "\U0001F4CA", "dashboard", "dashboards", true);
  // The id comes from "dashboards/Grid" although the property is shown as "Dashboard".
  props.grid = define_property(step.out, props.collection, "dashboards/Grid", "Dashboard", core::PropertyKind::Grid, 0,
                               std::nullopt);
  props.look = define_collection_property(step.out, props.collection, "dashboards", "Look", core::PropertyKind::Json,
                                          10, std::nullopt);

  // Holds pointers into the v1 rows, which must stay unchanged during the conversion. The map's id
  // order is also the order of charts on the list entries.
  std::map<std::string, const V1Row*, std::less<>> charts;
  for (const V1Row& chart : chart_rows) charts.emplace(chart.id, &chart);
  std::map<std::string, std::vector<V1Row>, std::less<>> groups;
  for (const V1Row& item : v1_table(step.in, "dashboard_items")) {
    const std::string* dashboard = item.doc.is_object() ? text_member(item.doc, "dashboard_id") : nullptr;
    // Items without a dashboard id gather under the empty name and are normally still there after
    // the dashboard loop.
    groups[dashboard != nullptr ? *dashboard : std::string()].push_back(item);
  }
  std::set<std::string, std::less<>> dashboard_ids;
  for (const V1Row& d : dashboards) dashboard_ids.insert(d.id);
  std::set<std::string, std::less<>> placed;
  std::optional<std::string> home;

  for (const V1Row* dashboard : position_order(dashboards)) {
    const json::Value& doc = dashboard->doc;
    const std::optional<int64_t> deleted = doc_time(doc, "deleted_at");
    core::CreateEntry record = new_entry_record(dashboard->id, props.collection);
    const std::string* name = doc.is_object() ? text_member(doc, "name") : nullptr;
    record.title = name != nullptr ? *name : std::string();
    if (const std::string* icon = doc.is_object() ? non_empty_text_member(doc, "icon") : nullptr) record.icon = *icon;
    record.created_at = doc_time(doc, "created_at");
    record.updated_at = doc_time(doc, "updated_at");
    // The time chosen for the import, if there is one, replaces the row's own deletion time.
    if (deleted) record.deleted_at = step.in.options.deletion_time.value_or(*deleted);
    record.date = created_date(step.in, record.created_at.value_or(0));
    // Without a readable position the entry keeps no order key from v1.
    if (auto position = item_number(doc, "position")) record.order_key = property_order_key(*position);
    step.out.entries.push_back(std::move(record));

    const json::Value* is_default = item_member(doc, "is_default");
    // The first live default in position order becomes the home; later ones are ignored, and a
    // value that is not a JSON boolean does not count.
    if (!home && !deleted && is_default != nullptr && is_default->is_bool() && is_default->as_bool()) home = dashboard->id;

    if (auto look = doc.is_object() ? json_column(doc, "layout") : std::nullopt; look && v1_value_has_content(*look)) {
      core::ValueData value;
      value.json = std::move(*look);
      set_value(step.out, dashboard->id, props.look, std::move(value));
    }

    std::vector<V1Row> group;
    if (auto taken = groups.find(dashboard->id); taken != groups.end()) {
      group = std::move(taken->second);
      // Taking the group out leaves in the map just the items whose dashboard does not exist.
      groups.erase(taken);
    }
    const std::vector<Tile> tiles = dashboard_tiles(step, !deleted, group, charts, placed);
    if (!tiles.empty()) set_document(step.out, dashboard->id, props.grid, join_tile_texts(tiles));
    record_row_fate(step.out, "dashboards", dashboard->id,
                    RowFate::converted("dashboard \u2192 an entry in Dashboards with a Grid (decision 130)"));
  }

  for (const auto& [dashboard, items] : groups) {
    for (const V1Row& item : items)
      record_row_fate(step.out, "dashboard_items", item.id, RowFate::dropped(std::string(kDashboardMissing)));
  }

  std::vector<const V1Row*> imported;
  std::vector<const V1Row*> removed;
  for (const auto& [id, chart] : charts) {
    if (placed.contains(id)) {
      record_row_fate(step.out, "chart_widgets", id, RowFate::converted("a block on its dashboard's Grid"));
      continue;
    }
    const std::string* dashboard = chart->doc.is_object() ? non_empty_text_member(chart->doc, "dashboard_id") : nullptr;
    const bool live = !doc_time(chart->doc, "deleted_at");
    // A live chart that once belonged to an existing dashboard, even a deleted one, is still
    // "imported". A deleted chart, or one whose dashboard is gone, goes to the removed list.
    if (live && (dashboard == nullptr || dashboard_ids.contains(*dashboard))) {
      imported.push_back(chart);
    } else {
      removed.push_back(chart);
    }
  }
  chart_list_entry(step, props, "imported-charts", "Imported charts", false, imported);
  chart_list_entry(step, props, "removed-charts", "Removed charts", true, removed);

  // The hub is written only when a home was found, with that dashboard's entry as its single tab.
  if (home) {
    json::Value tab(json::Object{});
    tab.set("kind", json::Value("entry"));
    tab.set("id", json::Value(*home));
    json::Value hub(json::Object{});
    hub.set("version", json::Value(1));
    hub.set("name", json::Value("Home"));
    hub.set("tabs", json::Value(json::Array{std::move(tab)}));
    step.out.slot(Slot::Settings).push_back(core::SetSetting{"Hubs/Home", std::move(hub)});
  }
}

}  // namespace tw::importer
