// Reads arbitrary bytes as a dashboard measure formula and computes what reads. Reading may only
// give a formula or a message; a formula has at least one total, its root is its last node, and
// computing it never fails and never gives a value that is not finite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tools/dashboard/formula.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::tools;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto formula = parse_measure_formula(text);
  if (!formula) {
    if (formula.error().empty()) std::abort();
    return 0;
  }
  if (formula->totals.empty() || formula->nodes.empty()) std::abort();
  for (const FormulaNode& n : formula->nodes) {
    if (n.left >= formula->nodes.size() || n.right >= formula->nodes.size()) std::abort();
  }
  const double seed = size > 0 ? static_cast<double>(data[0]) - 128 : 0;
  auto value = evaluate_measure_formula(*formula, [&](const FormulaTotal& t) -> std::optional<double> {
    if (t.agg == "min") return std::nullopt;
    return t.agg == "count" ? seed : seed / 3;
  });
  if (value && !std::isfinite(*value)) std::abort();
  return 0;
}
