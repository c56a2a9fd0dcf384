// Reads arbitrary bytes as a Dashboard text, as every Dashboard write and validate_dashboard
// do: the cut into head and tiles, the lead block, and the whole check. None may fail on any
// input; every problem has a path, and the refusal text of a faulty text names its first problem.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tools/dashboard/check/document.h"
#include "core/tools/dashboard/check/primitives.h"
#include "core/tools/dashboard/format.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::tools;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedGrid grid = parse_grid(text);
  if (grid.head.size() > text.size()) std::abort();
  for (const GridTile& tile : grid.tiles) {
    if (tile.block.has_value() != tile.kind.has_value()) std::abort();
    if (tile.block && tile.error) std::abort();
  }
  (void)parse_lead_block(grid.head);
  const DashboardProblems problems = check_dashboard_text(text);
  for (const auto& [path, message] : problems) {
    if (path.empty() || message.empty()) std::abort();
  }
  if (!problems.empty() && not_stored_text(problems).find(problems.front().first) == std::string::npos) std::abort();
  return 0;
}
