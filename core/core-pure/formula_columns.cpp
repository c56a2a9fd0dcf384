#include "core/core-pure/formula_columns.h"

#include <cmath>

#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/function_families.h"
#include "core/core-pure/formula/parsed_formulas.h"
#include "core/core-pure/formula_property.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

// Far below the evaluator's own limit, so that no formula worked out here could have failed for
// its depth.
constexpr int kMaxColumnDepth = 64;
static_assert(kMaxColumnDepth < kMaxEvaluationDepth);

class ColumnEvaluator {
 public:
  ColumnEvaluator(const EntryColumns& columns, std::span<const ResolvedReference> references)
      : columns_(columns), references_(references), n_(columns.size()) {}

  // The node's value by row: a number, or NaN for null, a failure or NaN itself, each of which
  // an operation carries on as the evaluator does (it fails, or gives NaN) and every reader of
  // a number column takes as no number. Nothing when the node is outside the form.
  std::optional<std::vector<double>> evaluate(const Expr& expr, int depth) {
    if (depth > kMaxColumnDepth) return std::nullopt;
    if (const auto* n = expr.as<Expr::Number>()) return std::vector<double>(n_, n->value);
    if (const auto* r = expr.as<Expr::Ref>()) return reference(r->text);
    if (const auto* u = expr.as<Expr::Unary>()) {
      if (u->op != UnaryOp::Negate) return std::nullopt;
      auto v = evaluate(*u->operand, depth + 1);
      if (v) {
        for (double& x : *v) x = -x;
      }
      return v;
    }
    if (const auto* b = expr.as<Expr::Binary>()) return binary(*b, depth);
    if (const auto* c = expr.as<Expr::Call>()) return call(*c, depth);
    return std::nullopt;
  }

 private:
  std::optional<std::vector<double>> reference(std::string_view text) const {
    for (const ResolvedReference& r : references_) {
      if (r.text != text) continue;
      // A number or scaler value reads as its finite number, else null: what its column holds.
      if (r.property == nullptr ||
          (r.property->row.kind != PropertyKind::Number && r.property->row.kind != PropertyKind::Scaler)) {
        return std::nullopt;
      }
      const std::vector<double>* numbers = columns_.numbers(*r.property);
      if (numbers == nullptr) return std::nullopt;
      return *numbers;
    }
    return std::nullopt;
  }

  std::optional<std::vector<double>> binary(const Expr::Binary& b, int depth) {
    auto left = evaluate(*b.left, depth + 1);
    if (!left) return std::nullopt;
    auto right = evaluate(*b.right, depth + 1);
    if (!right) return std::nullopt;
    std::vector<double>& x = *left;
    const std::vector<double>& y = *right;
    const double nan = kNoColumnValue;
    switch (b.op) {
      case BinaryOp::Add:
        for (size_t i = 0; i < n_; ++i) x[i] = x[i] + y[i];
        return left;
      case BinaryOp::Sub:
        for (size_t i = 0; i < n_; ++i) x[i] = x[i] - y[i];
        return left;
      case BinaryOp::Mul:
        for (size_t i = 0; i < n_; ++i) x[i] = x[i] * y[i];
        return left;
      case BinaryOp::Div:
        // Division by zero fails.
        for (size_t i = 0; i < n_; ++i) x[i] = y[i] == 0 ? nan : x[i] / y[i];
        return left;
      case BinaryOp::Mod:
        for (size_t i = 0; i < n_; ++i) x[i] = y[i] == 0 ? nan : std::fmod(x[i], y[i]);
        return left;
      default: return std::nullopt;
    }
  }

  // round(value) and round(value, digits); other functions are outside the form.
  std::optional<std::vector<double>> call(const Expr::Call& c, int depth) {
    if (c.name != "round" || c.args.empty() || c.args.size() > 2) return std::nullopt;
    auto value = evaluate(c.args[0], depth + 1);
    if (!value) return std::nullopt;
    if (c.args.size() == 1) {
      for (double& x : *value) x = round_scaled(x, 1);
      return value;
    }
    if (const auto* digits = c.args[1].as<Expr::Number>()) {
      const double factor = std::pow(10.0, digits->value);
      for (double& x : *value) x = round_scaled(x, factor);
      return value;
    }
    auto digits = evaluate(c.args[1], depth + 1);
    if (!digits) return std::nullopt;
    for (size_t i = 0; i < n_; ++i) (*value)[i] = round_scaled((*value)[i], std::pow(10.0, (*digits)[i]));
    return value;
  }

  const EntryColumns& columns_;
  std::span<const ResolvedReference> references_;
  size_t n_;
};

}  // namespace

std::optional<std::vector<double>> formula_column_numbers(const ReadProperty& formula, const EntryColumns& columns,
                                                          const RowSource& rows, const TimeContext& context) {
  if (formula.row.kind != PropertyKind::Formula) return std::nullopt;
  const std::optional<FormulaOutput> output = formula.row.config.output;
  if (output && *output != FormulaOutput::Number && *output != FormulaOutput::Duration) return std::nullopt;
  const PropertyConfig& config = formula.row.config;
  const std::string_view text =
      tw::schema::trim_unicode_space(config.expression ? std::string_view(*config.expression) : std::string_view());
  if (text.empty()) return std::nullopt;
  const std::shared_ptr<const ParsedFormula> parsed = parsed_formula(text);
  if (!parsed->tree) return std::nullopt;
  const std::vector<const ReadProperty*> properties = rows.properties(formula.row.collection_id);
  const PreparedFormula prepared(formula, rows, context, properties);
  // A formula that fails for every entry (one reading a formula property) keeps no references.
  if (prepared.references().size() != parsed->references.size()) return std::nullopt;
  ColumnEvaluator evaluator(columns, prepared.references());
  auto numbers = evaluator.evaluate(*parsed->tree, 1);
  if (!numbers) return std::nullopt;
  for (double& x : *numbers) {
    if (!std::isfinite(x)) x = kNoColumnValue;
  }
  return numbers;
}

}  // namespace tw::pure
