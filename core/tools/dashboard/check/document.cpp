// The whole-Dashboard check.
#include "core/tools/dashboard/check/document.h"

#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "core/tools/dashboard/check/chart.h"
#include "core/tools/dashboard/format.h"

namespace tw::tools {
namespace {

const std::vector<std::string>& lead_list(std::string_view key) { return schema_list_in("dashboard", key); }

// The schema's numbers of a "dashboard" list, as doubles.
std::vector<double> lead_numbers(std::string_view key) {
  // A key the schema lacks gives an empty list, so callers must look at the size before indexing.
  const json::Value* list = block_schema_value("dashboard").find(key);
  return list != nullptr ? schema_numbers(*list) : std::vector<double>{};
}

// A number written as a non-negative whole number (no fraction, no exponent).
std::optional<uint64_t> written_whole(const json::Value* v) {
  if (v == nullptr || v->kind() != json::Value::Kind::UInt) return std::nullopt;
  return v->as_uint();
}

// Checks the period's keys, then step and start, then days, whose rule depends on the step:
// required for "custom", not allowed otherwise.
void check_lead_period(DashboardProblems& problems, const json::Value& period_value) {
  const json::Value* period = expect_object(problems, period_value, "lead.period", "an object");
  if (period == nullptr) return;
  check_known_keys(problems, *period, lead_list("periodKeys"), "lead.period", "period");
  // A period without a step counts as daily, so {"days": 7} alone is told that days belongs to
  // "custom".
  std::optional<std::string> step = "day";
  if (const json::Value* v = exact_key(*period, "step")) {
    step = check_one_of(problems, v, lead_list("periodSteps"), "lead.period.step", "period step");
  }
  if (const json::Value* v = exact_key(*period, "start")) {
    check_one_of(problems, v, lead_list("periodStarts"), "lead.period.start", "period start");
  }
  // The schema holds the least and most days, both included (2 to 366). The same two numbers go
  // into the messages, so the limit and its wording cannot drift apart.
  const std::vector<double> bounds = lead_numbers("periodDays");
  const double least = bounds.size() > 0 ? bounds[0] : 0;
  const double most = bounds.size() > 1 ? bounds[1] : 0;
  const json::Value* days = exact_key(*period, "days");
  // An unknown step such as "weekly" does not equal "custom" either, so a days beside it is
  // reported in addition to the bad step.
  if (step == "custom") {
    if (days == nullptr) {
      add_problem(problems, "lead.period.days",
                  fmt::format("a custom period needs days ({} to {})", plain_number_text(least), plain_number_text(most)));
      return;
    }
    const std::optional<uint64_t> n = written_whole(days);
    // 7.0 fails because it is not written as a whole number, 1 because it is below 2; 366 passes.
    if (!n || static_cast<double>(*n) < least || static_cast<double>(*n) > most) {
      add_problem(problems, "lead.period.days",
                  fmt::format("{} is not a number of days ({} to {})", describe_value(*days), plain_number_text(least),
                              plain_number_text(most)));
    }
  } else if (days != nullptr) {
    add_problem(problems, "lead.period.days", "days is only for step \"custom\"");
  }
}

// The lead is in one of three states: absent, which passes; unreadable, which gives one problem at
// "lead"; or a parsed block, whose keys are checked.
void check_lead(DashboardProblems& problems, const LeadBlock& lead) {
  if (std::holds_alternative<LeadAbsent>(lead)) return;
  if (const auto* message = std::get_if<LeadMessage>(&lead)) {
    add_problem(problems, "lead", message->message);
    return;
  }
  const json::Value& block = std::get<json::Value>(lead);
  check_known_keys(problems, block, lead_list("keys"), "lead", "twk-dashboard");
  // The version may be left out. When the key is there its value must match a listed version, so
  // null, "1" and 1.0 are all reported.
  if (const json::Value* version = exact_key(block, "version")) {
    bool known = false;
    if (const std::optional<uint64_t> n = written_whole(version)) {
      for (const json::Value& v : block_schema_value("dashboard").find("versions")->as_array()) {
        known = known || (v.kind() == json::Value::Kind::UInt && v.as_uint() == *n);
      }
    }
    if (!known) {
      add_problem(problems, "lead.version",
                  fmt::format("{} is not a version this app reads (expected 1)", describe_value(*version)));
    }
  }
  if (const json::Value* period = exact_key(block, "period")) check_lead_period(problems, *period);
}

// A number missing from the marker passes. Without `most` there is no upper limit, as for y and h,
// since a grid may grow downwards.
void check_layout_number(DashboardProblems& problems, const std::string& tile_path, std::string_view key,
                         std::optional<int64_t> value, std::optional<int64_t> most) {
  if (!value || (*value >= 1 && (!most || *value <= *most))) return;
  const std::string range = most ? fmt::format("1 to {}", *most) : std::string("1 or more");
  add_problem(problems, fmt::format("{}.tile.{}", tile_path, key),
              fmt::format("{}={} is out of range (expected {})", key, *value, range));
}

// The checks do not stop at the first problem, so one tile can add several.
void check_tile(DashboardProblems& problems, const GridTile& tile, size_t index, int64_t columns) {
  const std::string tile_path = fmt::format("tiles[{}]", index);
  check_layout_number(problems, tile_path, "x", tile.x, columns);
  check_layout_number(problems, tile_path, "y", tile.y, std::nullopt);
  check_layout_number(problems, tile_path, "w", tile.w, columns);
  check_layout_number(problems, tile_path, "h", tile.h, std::nullopt);
  // The right edge is worked out only from positive numbers; zero or less has already been
  // reported above. For x=12 w=2 the last column is 12 + 2 - 1 = 13.
  if (tile.x && tile.w && *tile.x > 0 && *tile.w > 0) {
    // Both are positive 64-bit numbers, so their sum fits an unsigned 64-bit number.
    const uint64_t last = static_cast<uint64_t>(*tile.x) + static_cast<uint64_t>(*tile.w) - 1;
    if (last > static_cast<uint64_t>(columns)) {
      add_problem(problems, tile_path + ".tile.w",
                  fmt::format("x={} w={} ends at column {}, past the {} columns", *tile.x, *tile.w, last, columns));
    }
  }
  if (tile.error) add_problem(problems, tile_path + ".block", *tile.error);
  // Only chart blocks are looked into. The contents of other blocks are not checked here.
  if (tile.kind == "chart" && tile.block) check_chart(problems, *tile.block, tile_path + ".chart");
}

int64_t grid_columns() {
  const json::Value* columns = block_schema_value("tile").find("columns");
  if (columns == nullptr || !columns->is_number()) return 0;
  const double d = columns->as_number();
  // Converting an infinite or NaN double to an integer is undefined in C++, hence the test before
  // the cast.
  return std::isfinite(d) ? static_cast<int64_t>(d) : 0;
}

}  // namespace

DashboardProblems check_dashboard_text(std::string_view text) {
  DashboardProblems problems;
  const ParsedGrid grid = parse_grid(text);
  // The lead goes first and the tiles follow in their order in the text, so the problems come out
  // in that order too.
  check_lead(problems, parse_lead_block(grid.head));
  const int64_t columns = grid_columns();
  for (size_t i = 0; i < grid.tiles.size(); ++i) check_tile(problems, grid.tiles[i], i, columns);
  return problems;
}

}  // namespace tw::tools
