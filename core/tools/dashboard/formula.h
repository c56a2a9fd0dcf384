// The measure formulas of dashboard charts: arithmetic over totals of a block's entries, such as
// 4 * sum(prop("@protein")) / sum(prop("@calories")) * 100. This small language is the
// dashboards' own and shares nothing with the formulas of formula properties.
//
// Reading gives a tree and the distinct totals it needs, or the message of the first fault (byte
// positions counted from 1). The caller computes each total and then the formula, which never
// fails: a missing total, a division by zero or a result that is not finite give no value.
//
// The nodes are kept in one list in which every node stands after its children, so neither
// evaluating nor dropping a long chain such as 1+1+...+1 recurses. Brackets and minus signs may
// be open at most kMaxFormulaNesting deep at once, which bounds the reader's recursion too.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::tools {

inline constexpr int kMaxFormulaNesting = 64;

// An aggregation name ("sum", "average", "min", "max", "count") and its property id; count has
// none, the other four always have one. Equal when the names are equal and the ids are both
// absent or equal.
struct FormulaTotal {
  std::string agg;
  std::optional<std::string> property_id;
  bool operator==(const FormulaTotal&) const = default;
};

struct FormulaNode {
  enum class Kind : uint8_t { Number, Negation, Operation, Total };
  Kind kind = Kind::Number;
  double number = 0;  // Number
  char op = 0;        // Operation: '+', '-', '*' or '/'
  uint32_t left = 0;  // Negation: the child; Operation: the left child (indices into the nodes)
  uint32_t right = 0;  // Operation: the right child
  FormulaTotal total;  // Total
};

struct MeasureFormula {
  // Children before their parents; the root is the last node.
  std::vector<FormulaNode> nodes;
  // The distinct totals in the order of their first appearance, left to right.
  std::vector<FormulaTotal> totals;
  const FormulaNode& root() const { return nodes.back(); }
};

// Given a total, its number or none.
using TotalLookup = std::function<std::optional<double>(const FormulaTotal&)>;

// The formula, or the message of its first fault.
std::expected<MeasureFormula, std::string> parse_measure_formula(std::string_view text);
// The distinct totals of a tree in order of first appearance.
std::vector<FormulaTotal> collect_formula_totals(const std::vector<FormulaNode>& nodes);
// The formula's value, or none.
std::optional<double> evaluate_measure_formula(const MeasureFormula& formula, const TotalLookup& lookup);

}  // namespace tw::tools
