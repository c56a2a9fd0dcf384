/*
 * Checks the dashboard conversion from v1 rows to commands, and the rewriting of chart configs
 * that its tiles depend on. Tests put JSON rows into a V1Copy, point a fresh ConversionState at
 * it, run convert_dashboards, and then read entries, slots and row fates back through the small
 * lookups below. The Charts test calls the config functions directly, without v1 tables. Expected
 * documents are compared as exact text, so member order and indentation count too. One test passes
 * the written Grids through the dashboard check, and another compares two whole runs.
 */
#include "core/importer/convert/dashboards.h"

#include <gtest/gtest.h>

#include "core/importer/convert/charts.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/row_ids.h"
#include "core/importer/source/v1_copy.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tools/dashboard/check/document.h"

namespace tw::importer {
namespace {

// A text that does not parse fails the test and prints itself, then yields a default value so that
// the test can run on.
json::Value dash_json(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : json::Value();
}

// Sorting after each added row keeps the table in id order whatever order a test adds rows in;
// rows with equal ids keep the order they were added.
void add_row(V1Copy& copy, const std::string& table, const std::string& id, std::string_view doc) {
  auto& rows = copy.tables[table];
  rows.push_back(V1Row{id, dash_json(doc), std::nullopt});
  std::stable_sort(rows.begin(), rows.end(), [](const V1Row& a, const V1Row& b) { return a.id < b.id; });
}

// Puts kind and text into one string for a single comparison. "none" means that no fate was
// recorded, which differs from being dropped.
std::string fate_of(const ConversionState& state, std::string_view table, std::string_view id) {
  const RowFate* fate = find_row_fate(state.tally, table, id);
  if (fate == nullptr) return "none";
  switch (fate->kind) {
    case RowFate::Kind::Imported: return "imported";
    case RowFate::Kind::Converted: return "converted: " + fate->text;
    case RowFate::Kind::Dropped: return "dropped: " + fate->text;
  }
  return {};
}

// The Markdown written into an entry's Dashboard property.
std::string grid_of(const ConversionState& state, std::string_view entry) {
  // Gives the first document edit of the entry, or "none" when there is none. The edit must be a
  // ReplaceMarkdown, otherwise std::get throws.
  for (const core::Command& c : state.slot(Slot::Values)) {
    if (const auto* edit = std::get_if<core::EditDocument>(&c); edit != nullptr && edit->entry_id == entry)
      return std::get<core::ReplaceMarkdown>(edit->edit).markdown;
  }
  return "none";
}

// The tile comment lines of a Grid document.
std::vector<std::string> tile_lines(std::string_view grid) {
  std::vector<std::string> out;
  size_t at = 0;
  while ((at = grid.find("<!-- tile:", at)) != std::string_view::npos) {
    const size_t end = grid.find('\n', at);
    out.emplace_back(grid.substr(at, end - at));
    // Goes on from the end of the line just taken, so the same comment is not found twice.
    at = end;
  }
  return out;
}

TEST(Dashboards, NothingWithoutDashboardsOrCharts) {
  V1Copy copy;
  add_row(copy, "dashboard_items", "i1", R"({"dashboard_id":"d1"})");
  ConversionState state;
  // The state only points at the copy, so the copy must live until the conversion is done.
  state.v1 = &copy;
  convert_dashboards(state);
  for (const auto& slot : state.command_slots) EXPECT_TRUE(slot.empty());
  EXPECT_TRUE(state.entries.empty());
  // The early return leaves even the lone item without a fate.
  EXPECT_EQ(fate_of(state, "dashboard_items", "i1"), "none");
}

TEST(Dashboards, TwentyFourColumnsOnTwelve) {
  struct Case {
    const char* item;
    const char* tile;
    const char* grid24;  // the block's "grid24" member, or "" when it has none
  };
  // Column 2 and span 6 give x 1 and width 3, but the even column needs grid24. Column 23 starts
  // at x 12, where one column is left of the three that span 5 asks for. Texts are read as
  // numbers: " 3 " is 3 and "3.5" becomes 4, hence width 2, and height 0 becomes 1. Numbers
  // outside the range are clamped before halving, so -4 and 99 turn into column 1 and span 24,
  // which halve exactly. A lone column 5 takes span 24 and is cut to width 10.
  const Case cases[] = {
      {R"({"grid_col":1,"grid_span":24,"grid_row":1})", "<!-- tile: x=1 y=1 w=12 h=12 -->", ""},
      {R"({"grid_col":2,"grid_span":6,"grid_row":1})", "<!-- tile: x=1 y=1 w=3 h=12 -->", R"({"col":2,"span":6})"},
      {R"({"grid_col":23,"grid_span":5,"grid_row":1})", "<!-- tile: x=12 y=1 w=1 h=12 -->", R"({"col":23,"span":5})"},
      {R"({"grid_col":24,"grid_span":24,"grid_row":1})", "<!-- tile: x=12 y=1 w=1 h=12 -->", R"({"col":24,"span":24})"},
      {R"({"grid_col":" 3 ","grid_span":"3.5","grid_row":"2","grid_row_span":0})", "<!-- tile: x=2 y=2 w=2 h=1 -->", ""},
      {R"({"grid_col":-4,"grid_span":99,"grid_row":-5,"grid_row_span":7})", "<!-- tile: x=1 y=1 w=12 h=7 -->", ""},
      {R"({"grid_col":5})", "<!-- tile: x=3 y=1 w=10 h=12 -->", R"({"col":5,"span":24})"},
  };
  for (const Case& c : cases) {
    V1Copy copy;
    add_row(copy, "dashboards", "d1", R"({"name":"Main"})");
    add_row(copy, "chart_widgets", "c1", R"({"id":"c1"})");
    json::Value item = dash_json(c.item);
    // Each case becomes a chart item of the one dashboard, so that just its grid numbers vary.
    item.set("dashboard_id", json::Value("d1"));
    item.set("chart_id", json::Value("c1"));
    add_row(copy, "dashboard_items", "i1", json::to_text(item));
    ConversionState state;
    state.v1 = &copy;
    convert_dashboards(state);
    const std::string grid = grid_of(state, "d1");
    ASSERT_EQ(tile_lines(grid).size(), 1u) << c.item;
    EXPECT_EQ(tile_lines(grid)[0], c.tile) << c.item;
    const size_t fence = grid.find("```twk-chart\n");
    ASSERT_NE(fence, std::string::npos);
    // 13 is the length of the opening fence line with its newline. With a single tile, the last
    // closing fence is the one of this block.
    const json::Value block = dash_json(std::string_view(grid).substr(fence + 13, grid.rfind("\n```") - fence - 13));
    const json::Value* g = block.find("grid24");
    // A missing member becomes the empty text, which matches the cases that expect no grid24.
    EXPECT_EQ(g != nullptr ? json::to_text(*g) : std::string(), c.grid24) << c.item;
    EXPECT_EQ(fate_of(state, "dashboard_items", "i1"), "converted: tile in the dashboard's Grid (24 \u2192 12 columns)");
  }
}

TEST(Dashboards, TilesChartsAndTheHomeHub) {
  V1Copy copy;
  // The layout is the text of an empty object, so no Look value may come of it, and the empty icon
  // must leave the entry's icon unset.
  add_row(copy, "dashboards", "d1",
          R"({"name":"Main","icon":"","position":2,"is_default":true,"created_at":"2024-05-01T00:00:00Z","layout":"{}"})");
  // All three dashboards are marked default. This one is first by position but deleted, so the
  // home has to fall to d1.
  add_row(copy, "dashboards", "d0", R"({"name":"First","position":1,"is_default":true,"deleted_at":"2024-05-02T00:00:00Z"})");
  add_row(copy, "dashboards", "d2", R"({"position":3,"is_default":true,"layout":{"bg":"x"}})");
  // The config is JSON text inside the JSON row, with v1's spelling of its member names, and must
  // be unpacked before its references can be rewritten.
  add_row(copy, "chart_widgets", "c1",
          R"({"id":"c1","title":"Calories","config":"{\"kind\":\"stat\",\"v\":2,\"source\":{\"collection_id\":\"food\"},\"measure\":{\"agg\":\"sum\",\"property_id\":\"kcal\"}}"})");
  // This chart is not deleted; the missing dashboard alone sends it to the removed list.
  add_row(copy, "chart_widgets", "c2", R"({"id":"c2","dashboard_id":"gone"})");
  add_row(copy, "chart_widgets", "c3", R"({"id":"c3","deleted_at":"2024-05-03T00:00:00Z","created_at":"2024-04-01T00:00:00Z"})");
  add_row(copy, "chart_widgets", "c4", R"({"id":"c4","created_at":"2024-04-02T00:00:00Z"})");
  add_row(copy, "chart_widgets", "c5", R"({"id":"c5"})");
  // Its one tile is i4, which is deleted. The chart is live and its dashboard exists, so it
  // belongs on Imported charts.
  add_row(copy, "chart_widgets", "c6", R"({"id":"c6","dashboard_id":"d1"})");
  add_row(copy, "dashboard_items", "i1", R"({"id":"i1","dashboard_id":"d1","chart_id":"c1","size":"half","phone":{"hidden":true},"chrome":"none"})");
  add_row(copy, "dashboard_items", "i2", R"({"id":"i2","dashboard_id":"d1","item_kind":"view","collection_id":"food","collection_view_id":"v1","size":"full"})");
  // The one item here with grid numbers; "note" is neither view nor chart, so it takes the entry
  // block.
  add_row(copy, "dashboard_items", "i3", R"({"dashboard_id":"d1","item_kind":"note","entry_id":"e1","entry_source":"page","grid_row":40,"grid_col":1,"grid_span":12,"grid_row_span":4})");
  add_row(copy, "dashboard_items", "i4", R"({"dashboard_id":"d1","chart_id":"c6","deleted_at":"2024-05-05T00:00:00Z"})");
  add_row(copy, "dashboard_items", "i5", R"({"dashboard_id":"d1","chart_id":"nope"})");
  // This item and i8 show c1 again without a dashboard to go to; both are dropped while c1 stays
  // placed through i1.
  add_row(copy, "dashboard_items", "i6", R"({"dashboard_id":"zz","chart_id":"c1"})");
  add_row(copy, "dashboard_items", "i7", R"({"dashboard_id":"d1","item_kind":"view","global_view_id":"g1"})");
  add_row(copy, "dashboard_items", "i8", R"({"chart_id":"c1"})");
  ConversionState state;
  state.v1 = &copy;
  state.import_time_zone = "Europe/Berlin";
  // Maps the v1 key within its collection to the new property id, and that id back to its
  // collection; the measure of c1 is rewritten through this.
  state.keys->binding_by_collection[{"food", "kcal"}] = "P-kcal";
  state.keys->property_collection["P-kcal"] = "food";
  convert_dashboards(state);

  // The collection, its two properties, three dashboards and the two chart entries.
  const std::string collection = import_row_id("collection", "dashboards");
  // Stops the test before the first command is read by index.
  ASSERT_EQ(state.slot(Slot::Collections).size(), 1u);
  EXPECT_EQ(core::command_to_json(state.slot(Slot::Collections)[0]),
            R"({"op":"createCollection","id":")" + collection +
                R"(","name":"Dashboards","icon":"📊","settings":{"version":1,"oneEntryCalled":"dashboard","severalCalled":"dashboards","tree":true}})");
  ASSERT_EQ(state.slot(Slot::Properties).size(), 2u);
  EXPECT_EQ(std::get<core::CreateProperty>(state.slot(Slot::Properties)[0]).id, import_row_id("property", "dashboards/Grid"));
  EXPECT_EQ(std::get<core::CreateProperty>(state.slot(Slot::Properties)[1]).id, import_row_id("property", "dashboards/Look"));
  // Three dashboards in position order, then the imported list, then the removed list; the indexes
  // below rely on this order.
  ASSERT_EQ(state.entries.size(), 5u);
  EXPECT_EQ(state.entries[0].id, "d0");
  EXPECT_EQ(state.entries[1].id, "d1");
  EXPECT_EQ(state.entries[1].order_key, "100000000002");
  EXPECT_EQ(state.entries[1].icon, std::nullopt);
  // 1714521600000 is midnight UTC on 2024-05-01, the row's creation time; the zone is the one set
  // for the import.
  EXPECT_EQ(state.entries[1].date, (core::EntryDate{1714521600000, std::nullopt, "Europe/Berlin", false}));
  // With no deletion time set in the options, the row's own one is used.
  EXPECT_EQ(state.entries[0].deleted_at, 1714608000000);
  EXPECT_EQ(state.entries[2].title, "");

  // Item i3 sits at row 40 with height 4, so the cursor stands at 44. Then i1 takes 44 to 55 at
  // half width, i2 starts at 56 at full width, and i7, without a size, starts at 68 with 8 of 24
  // columns, which is 4 of 12. The dropped i4 and i5 use up no rows.
  const std::string grid = grid_of(state, "d1");
  // The placed tile at row 40 comes first and moves the cursor of the automatic ones below it.
  EXPECT_EQ(tile_lines(grid), (std::vector<std::string>{"<!-- tile: x=1 y=40 w=6 h=4 -->", "<!-- tile: x=1 y=44 w=6 h=12 -->",
                                                        "<!-- tile: x=1 y=56 w=12 h=12 -->", "<!-- tile: x=1 y=68 w=4 h=12 -->"}));
  // The whole block is compared: members of row, config and tile lie side by side in name order,
  // the property is the new id, and the config's "v" is gone.
  EXPECT_NE(grid.find("```twk-chart\n{\n  \"auto\": true,\n  \"id\": \"c1\",\n  \"kind\": \"stat\",\n"
                      "  \"measure\": {\n    \"agg\": \"sum\",\n    \"propertyId\": \"P-kcal\"\n  },\n"
                      "  \"phone\": {\n    \"hidden\": true\n  },\n  \"source\": {\n    \"collectionId\": \"food\"\n  },\n"
                      "  \"tileChrome\": \"none\",\n  \"tileId\": \"i1\",\n  \"title\": \"Calories\",\n  \"version\": 1\n}\n```\n"),
            std::string::npos)
      << grid;
  EXPECT_NE(grid.find("```twk-view\n{\n  \"auto\": true,\n  \"collection\": \"food\",\n  \"tileId\": \"i2\",\n"
                      "  \"version\": 1,\n  \"view\": \"v1\"\n}\n```\n"),
            std::string::npos);
  EXPECT_NE(grid.find("```twk-entry\n{\n  \"entry\": \"e1\",\n  \"show\": \"page\",\n  \"tileId\": \"i3\",\n  \"version\": 1\n}\n```\n"),
            std::string::npos);
  EXPECT_NE(grid.find("\"globalCollection\": \"g1\""), std::string::npos);
  // A dashboard without tiles gets no document at all, not an empty one.
  EXPECT_EQ(grid_of(state, "d0"), "none");

  EXPECT_EQ(fate_of(state, "dashboard_items", "i4"), "dropped: tile removed in v1 (its chart stays on Removed charts)");
  EXPECT_EQ(fate_of(state, "dashboard_items", "i5"), "dropped: its chart is missing");
  EXPECT_EQ(fate_of(state, "dashboard_items", "i6"), "dropped: its dashboard is missing (its chart stays on Removed charts)");
  EXPECT_EQ(fate_of(state, "dashboard_items", "i8"), "dropped: its dashboard is missing (its chart stays on Removed charts)");
  EXPECT_EQ(fate_of(state, "dashboards", "d2"), "converted: dashboard \u2192 an entry in Dashboards with a Grid (decision 130)");
  // A chart gets one fate however many items name it; the tile on d1 decides.
  EXPECT_EQ(fate_of(state, "chart_widgets", "c1"), "converted: a block on its dashboard's Grid");
  EXPECT_EQ(fate_of(state, "chart_widgets", "c2"), "converted: a block on Removed charts (in the Trash)");
  EXPECT_EQ(fate_of(state, "chart_widgets", "c3"), "converted: a block on Removed charts (in the Trash)");
  EXPECT_EQ(fate_of(state, "chart_widgets", "c4"), "converted: a block on Imported charts");
  EXPECT_EQ(fate_of(state, "chart_widgets", "c6"), "converted: a block on Imported charts");

  // Unplaced live charts side by side, two per 12 rows.
  const std::string imported = import_row_id("entry", "imported-charts");
  // The charts c4, c5 and c6 come in id order, so the third one opens the second band at row 13.
  EXPECT_EQ(tile_lines(grid_of(state, imported)),
            (std::vector<std::string>{"<!-- tile: x=1 y=1 w=6 h=12 -->", "<!-- tile: x=7 y=1 w=6 h=12 -->",
                                      "<!-- tile: x=1 y=13 w=6 h=12 -->"}));
  // No v1 item stands behind these tiles, so no tile id may appear.
  EXPECT_EQ(grid_of(state, imported).find("tileId"), std::string::npos);
  EXPECT_EQ(state.entries[3].id, imported);
  // The one dated chart of the list is c4, from 2024-04-02, a day after the first number; the
  // undated c5 and c6 do not pull the time down to 0.
  EXPECT_EQ(state.entries[3].created_at, 1711929600000 + 86400000);
  EXPECT_EQ(state.entries[3].deleted_at, std::nullopt);
  EXPECT_EQ(state.entries[4].id, import_row_id("entry", "removed-charts"));
  EXPECT_EQ(state.entries[4].created_at, 1711929600000);
  // Comes from c3, the one deleted chart here; c2 has no deletion time and adds nothing.
  EXPECT_EQ(state.entries[4].deleted_at, 1714694400000);
  // The chart's own deletion time is also kept inside its block, next to that of the entry.
  EXPECT_NE(grid_of(state, state.entries[4].id).find("\"deletedAt\": 1714694400000"), std::string::npos);

  // Look values: an empty one writes nothing.
  std::vector<std::string> looks;
  // Picks the SetValue commands out of a slot that holds the document edits as well.
  for (const core::Command& c : state.slot(Slot::Values))
    if (const auto* set = std::get_if<core::SetValue>(&c)) looks.push_back(set->entry_id + " " + json::to_text(*set->value.json));
  EXPECT_EQ(looks, std::vector<std::string>{R"(d2 {"bg":"x"})"});

  // Three default dashboards still make one hub, and it names d1.
  ASSERT_EQ(state.slot(Slot::Settings).size(), 1u);
  EXPECT_EQ(core::command_to_json(state.slot(Slot::Settings)[0]),
            R"({"op":"setSetting","key":"Hubs/Home","json":{"name":"Home","tabs":[{"id":"d1","kind":"entry"}],"version":1}})");
}

// The import writes its Dashboards past the check an AI's writes meet: from whole v1 charts,
// views and notes, each Grid it writes still passes that check.
TEST(Dashboards, GridsOfWholeV1ChartsPassTheDashboardCheck) {
  V1Copy copy;
  add_row(copy, "dashboards", "d1", R"({"name":"Main","position":1,"is_default":true,"created_at":"2024-05-01T00:00:00Z"})");
  add_row(copy, "chart_widgets", "c1",
          R"({"id":"c1","title":"Calories","dashboard_id":"d1","config":"{\"kind\":\"line\",\"source\":{\"mode\":\"collection\",\"collection_id\":\"food\"},\"granularity\":\"day\",\"measure\":{\"agg\":\"sum\",\"property_id\":\"kcal\"},\"range\":{\"preset\":\"last_30d\"}}"})");
  add_row(copy, "chart_widgets", "c2",
          R"({"id":"c2","title":"Meals","config":"{\"kind\":\"stat\",\"source\":{\"mode\":\"collection\",\"collection_id\":\"food\"},\"granularity\":\"week\",\"measure\":{\"agg\":\"count\"},\"range\":{\"preset\":\"period\"}}"})");
  // Column 2 makes the tile carry grid24, and the chrome adds tileChrome, so the check meets both
  // extra members.
  add_row(copy, "dashboard_items", "i1",
          R"({"id":"i1","dashboard_id":"d1","chart_id":"c1","grid_row":1,"grid_col":2,"grid_span":6,"grid_row_span":4,"chrome":{"title":false}})");
  add_row(copy, "dashboard_items", "i2", R"({"id":"i2","dashboard_id":"d1","item_kind":"view","collection_id":"food","collection_view_id":"v1","size":"full"})");
  // Has no grid numbers and follows the placed chart, which brings an automatic tile into the same
  // document.
  add_row(copy, "dashboard_items", "i3", R"({"dashboard_id":"d1","item_kind":"note","entry_id":"e1","entry_source":"page"})");
  ConversionState state;
  state.v1 = &copy;
  state.import_time_zone = "Europe/Berlin";
  state.keys->binding_by_collection[{"food", "kcal"}] = "P-kcal";
  state.keys->property_collection["P-kcal"] = "food";
  convert_dashboards(state);

  // Counting the documents keeps the test from passing when the loop found nothing to check.
  size_t grids = 0;
  for (const core::Command& c : state.slot(Slot::Values)) {
    const auto* edit = std::get_if<core::EditDocument>(&c);
    if (edit == nullptr) continue;
    ++grids;
    const std::string& text = std::get<core::ReplaceMarkdown>(edit->edit).markdown;
    // On failure both the problems and the full document are printed, since the entry id alone
    // would not show the tile.
    const tools::DashboardProblems problems = tools::check_dashboard_text(text);
    EXPECT_TRUE(problems.empty()) << edit->entry_id << ": " << tools::not_stored_text(problems) << "\n" << text;
  }
  // Main, and Imported charts for the chart placed on no dashboard.
  EXPECT_EQ(grids, 2u);
}

TEST(Dashboards, AutomaticTilesStackByTheirHeight) {
  V1Copy copy;
  add_row(copy, "dashboards", "d", R"({})");
  add_row(copy, "chart_widgets", "c", R"({"id":"c"})");
  add_row(copy, "dashboard_items", "a1", R"({"dashboard_id":"d","chart_id":"c","size":"half","position":1})");
  add_row(copy, "dashboard_items", "a2", R"({"dashboard_id":"d","chart_id":"c","size":"sixth","position":2})");
  // The column "x" is no number, so the item stays automatic; the unknown size gives 8 of 24
  // columns, which is width 4.
  add_row(copy, "dashboard_items", "a3", R"({"dashboard_id":"d","chart_id":"c","size":"other","position":3,"grid_col":"x"})");
  // Column 13 becomes x 7 and span 2 becomes width 1. It reaches from row 5 through row 7, so the
  // automatic tiles start at 8, then 20, then 32, each 12 rows high.
  add_row(copy, "dashboard_items", "b1", R"({"dashboard_id":"d","chart_id":"c","grid_row":5,"grid_col":13,"grid_span":2,"grid_row_span":3})");
  // Shares row 5 with b1 but stands further left, so it is written first despite its later id.
  add_row(copy, "dashboard_items", "b2", R"({"dashboard_id":"d","chart_id":"c","grid_row":5,"grid_col":1,"grid_span":2,"grid_row_span":1})");
  ConversionState state;
  state.v1 = &copy;
  convert_dashboards(state);
  // Placed rows first (by row, then column), then the automatic ones below the lowest.
  EXPECT_EQ(tile_lines(grid_of(state, "d")),
            (std::vector<std::string>{"<!-- tile: x=1 y=5 w=1 h=1 -->", "<!-- tile: x=7 y=5 w=1 h=3 -->",
                                      "<!-- tile: x=1 y=8 w=6 h=12 -->", "<!-- tile: x=1 y=20 w=2 h=12 -->",
                                      "<!-- tile: x=1 y=32 w=4 h=12 -->"}));
}

TEST(Charts, ReferencesOfAConfig) {
  ConversionState state;
  KeyRewriter& keys = *state.keys;
  // The same key "k" exists in two collections with different ids, so the result shows which
  // collection each reference was resolved in.
  keys.binding_by_collection[{"A", "k"}] = "PA";
  keys.binding_by_collection[{"B", "k"}] = "PB";
  keys.property_collection["PA"] = "A";
  keys.property_collection["PB"] = "B";
  // A catalogue property is no property of a collection itself; it stands for the ones made from
  // it in A and B.
  keys.catalog_properties["cat"] = {"PA", "PB"};
  state.catalogue_bindings["cat"] = {"PA", "PB"};

  // Mixes both spellings of the member names with values of the wrong type, which have to pass
  // through unharmed: the number in place of a list, the 3 among the ids, and the panel binding
  // that is just 5.
  const json::Value config = dash_json(
      R"({"source":{"collectionId":"B","collection_ids":1,"collectionIds":["A",3]},"key":"k","series":[{"property_id":"k"}],
          "filters":[{"propertyId":"nothing"}],"bindings":{"b1":{"key":"k","collectionId":"A"},"b2":{"key":"k"},"b3":5}})");
  // The single source collection comes before those of the list, and what is not text is skipped.
  EXPECT_EQ(chart_collection_ids(config), (std::vector<std::string>{"B", "A"}));
  // The plain "key" resolves in B, while the series gets one id per collection beside its
  // propertyId. Binding b1 resolves in the collection it names; b2 names none and keeps its old
  // key.
  EXPECT_EQ(json::to_text(rewrite_chart_config(state, config, chart_collection_ids(config))),
            R"({"bindings":{"b1":{"collectionId":"A","key":"PA"},"b2":{"key":"k"},"b3":5},"filters":[{"propertyId":"nothing"}],)"
            R"("key":"PB","series":[{"propertyId":"PA","propertyIds":{"A":"PA","B":"PB"}}],)"
            R"("source":{"collectionId":"B","collectionIds":["A",3],"collection_ids":1}})");
  // The filter's "nothing" is the one property without a match, and b2 the one panel binding.
  EXPECT_EQ(keys.unmatched.at("chart property"), 1u);
  EXPECT_EQ(keys.unmatched.at("chart panel binding"), 1u);

  // A panel's body is a card layout within the chart's collection.
  EXPECT_EQ(json::to_text(rewrite_chart_config(state, dash_json(R"({"body":{"a":{"property":"k"},"b":{"property":"ghost"}}})"),
                                               {"A"})),
            R"({"body":{"a":{"property":"PA"},"b":{"property":"ghost"}}})");
  // The unmatched "ghost" stays as written and is counted under a name of its own.
  EXPECT_EQ(keys.unmatched.at("chart panel layout"), 1u);

  // Without collections a catalogue property stands for the properties made from it.
  EXPECT_EQ(json::to_text(rewrite_chart_config(state, dash_json(R"({"property_id":"cat"})"), {})),
            R"({"propertyId":"PA","propertyIds":{"A":"PA","B":"PB"}})");
  // An empty id is kept as a collection id, and the underscore spelling comes first.
  EXPECT_EQ(chart_collection_ids(dash_json(R"({"collection_id":"","collectionId":"X"})")),
            (std::vector<std::string>{"", "X"}));

  // A chart without a config keeps its own members only.
  EXPECT_EQ(chart_block_text(state, dash_json(R"({"id":"c","title":"","deleted_at":"2024-05-01"})"), nullptr,
                             json::Value(json::Object{})),
            "```twk-chart\n{\n  \"deletedAt\": 1714521600000,\n  \"id\": \"c\",\n  \"kind\": \"bar\",\n  \"version\": 1\n}\n```\n");
  // A config member replaces the chart's title; a tile option replaces a config member.
  const json::Value tile = dash_json(R"({"deleted_at":"2024-05-01"})");
  // The config's title "C" wins over the row's "T", and the option true over the config's 1. An
  // empty kind is kept, whereas a missing one becomes "bar". Ids absent from the rows are written
  // as null.
  EXPECT_EQ(chart_block_text(state, dash_json(R"({"title":"T","config":{"title":"C","auto":1,"kind":""}})"), &tile,
                             dash_json(R"({"auto":true})")),
            "```twk-chart\n{\n  \"auto\": true,\n  \"id\": null,\n  \"kind\": \"\",\n  \"tileDeletedAt\": 1714521600000,\n"
            "  \"tileId\": null,\n  \"title\": \"C\",\n  \"version\": 1\n}\n```\n");
}

TEST(Dashboards, SameCommandsOnEveryRun) {
  V1Copy copy;
  add_row(copy, "dashboards", "d", R"({"is_default":true,"position":"x"})");
  add_row(copy, "chart_widgets", "c", R"({"id":"c","config":{"property_id":"p"}})");
  // Lies on no dashboard, so the run also has to make the list entry, whose id has no v1 row
  // behind it.
  add_row(copy, "chart_widgets", "u", R"({"id":"u"})");
  add_row(copy, "dashboard_items", "i", R"({"dashboard_id":"d","chart_id":"c","grid_col":2,"grid_span":6})");
  // Each run gets its own state over the same v1 data, so equal output cannot come from anything
  // left over in the state.
  const auto run = [&copy] {
    ConversionState state;
    state.v1 = &copy;
    convert_dashboards(state);
    return core::commands_to_json(take_commands(state));
  };
  const std::string first = run();
  EXPECT_EQ(run(), first);
  // Makes sure that the compared text really holds an entry with a derived id; equal but empty
  // runs would prove little.
  EXPECT_NE(first.find(import_row_id("entry", "imported-charts")), std::string::npos);
}

TEST(Dashboards, JoinedTileTexts) {
  // An empty list gives an empty text, with no comment line or newline.
  EXPECT_EQ(join_tile_texts({}), "");
  // The newline before the second comment is the block's own; joining adds none.
  EXPECT_EQ(join_tile_texts({Tile{1, 2, 3, "4", "A\n"}, Tile{5, 6, 7, "8", "B\n"}}),
            "<!-- tile: x=1 y=2 w=3 h=4 -->\nA\n<!-- tile: x=5 y=6 w=7 h=8 -->\nB\n");
}

}  // namespace
}  // namespace tw::importer
