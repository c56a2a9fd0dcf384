// The v1 dashboards ("dashboards", "dashboard_items", "chart_widgets") as entries of the
// Dashboards collection whose "Dashboard" property holds a Grid document: one tile comment and
// one fenced block per tile, on 12 columns where v1 had 24. Charts no tile shows go onto the
// "Imported charts" or "Removed charts" entries; every row of the three tables gets one fate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/importer/convert/conversion_state.h"

namespace tw::importer {

// One tile of a Grid document being written.
struct Tile {
  int64_t x = 1;  // column on the 12-column grid, from 1
  int64_t y = 1;  // row, from 1
  int64_t w = 1;  // width in columns
  std::string h;  // height in rows, as its decimal text
  std::string block;
};

// Each tile's comment line "<!-- tile: x= y= w= h= -->" and block text, joined.
std::string join_tile_texts(const std::vector<Tile>& tiles);

// Converts the three tables of the state's v1 data; writes nothing when there are neither
// dashboards nor charts.
void convert_dashboards(ConversionStep step);

}  // namespace tw::importer
