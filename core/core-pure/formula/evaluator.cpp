/*
 * Walks a formula tree recursively and returns its value or the text of the first error.
 * evaluate_formula publishes the function table for the thread and enters evaluate_node, which
 * checks the depth, counts itself and dispatches on the kind of node; operators and eager calls
 * come back to evaluate_node for their operands. The active count and the current table are
 * thread-local, so a lazy function that re-enters through evaluate_formula continues under the
 * same limit and table. Scope guards change both and undo the change on every return.
 */
#include "core/core-pure/formula/evaluator.h"

#include <fmt/format.h>

#include <vector>

namespace tw::pure {
namespace {

// Changed only by ActiveEvaluation, so early returns on errors cannot leave it raised.
thread_local int t_active = 0;
// The table of the innermost evaluation on this thread, or null outside one. Not owned. Functions
// receive the environment but no table, so this is how a re-entered evaluation finds it.
thread_local const FunctionTable* t_functions = nullptr;

// Counts one node evaluation for as long as it runs.
class ActiveEvaluation {
 public:
  ActiveEvaluation() { ++t_active; }
  ~ActiveEvaluation() {
    if (t_active > 0) --t_active;
  }
  // A copy would lower the count a second time for a single increment.
  ActiveEvaluation(const ActiveEvaluation&) = delete;
  ActiveEvaluation& operator=(const ActiveEvaluation&) = delete;
};

// Saves the previous table and puts it back, so an evaluation nested inside another with a
// different table does not change the outer one's lookups.
class UsingFunctions {
 public:
  explicit UsingFunctions(const FunctionTable& table) : saved_(t_functions) { t_functions = &table; }
  ~UsingFunctions() { t_functions = saved_; }
  UsingFunctions(const UsingFunctions&) = delete;
  UsingFunctions& operator=(const UsingFunctions&) = delete;

 private:
  const FunctionTable* saved_;
};

std::unexpected<std::string> eval_fail(std::string message) { return std::unexpected(std::move(message)); }

ValueResult evaluate_node(const Expr& expr, FormulaEnv& env, const FunctionTable& functions);

// Two layers of failure: an empty optional means the environment does not know the name, while a
// failed result inside it is the environment's own error and passes through unchanged.
ValueResult evaluate_ref(const Expr::Ref& ref, FormulaEnv& env) {
  std::optional<ValueResult> value = env.resolve(ref.text);
  if (!value) return eval_fail(fmt::format("Unknown property \"{}\"", ref.text));
  return std::move(*value);
}

ValueResult evaluate_unary(const Expr::Unary& unary, FormulaEnv& env, const FunctionTable& functions) {
  ValueResult operand = evaluate_node(*unary.operand, env, functions);
  if (!operand) return operand;
  if (unary.op == UnaryOp::Negate) return negate_value(std::move(*operand));
  // There is no truthiness: null and numbers fail here and do not count as false or true.
  BoolResult b = expect_boolean(*operand, "\"not\"");
  if (!b) return eval_fail(std::move(b.error()));
  return FormulaValue::boolean(!*b);
}

// `or` and `and`: the right operand is evaluated only when the left one does not decide, so it
// may fail, or not even exist as a property, without harm.
ValueResult evaluate_logical(const Expr::Binary& binary, FormulaEnv& env, const FunctionTable& functions) {
  const bool is_or = binary.op == BinaryOp::Or;
  const std::string_view label = is_or ? "\"or\"" : "\"and\"";
  ValueResult left = evaluate_node(*binary.left, env, functions);
  if (!left) return left;
  BoolResult l = expect_boolean(*left, label);
  if (!l) return eval_fail(std::move(l.error()));
  // The left value decides when it equals is_or: true for `or`, false for `and`, and that value is
  // then the result. For `false and x`, *l and is_or are both false, so false is returned without
  // touching x.
  if (*l == is_or) return FormulaValue::boolean(is_or);
  ValueResult right = evaluate_node(*binary.right, env, functions);
  if (!right) return right;
  // The right side must be a boolean too, so `false or 1` fails and does not yield 1.
  BoolResult r = expect_boolean(*right, label);
  if (!r) return eval_fail(std::move(r.error()));
  return FormulaValue::boolean(*r);
}

ValueResult from_bool(BoolResult b) {
  if (!b) return eval_fail(std::move(b.error()));
  return FormulaValue::boolean(*b);
}

ValueResult evaluate_binary(const Expr::Binary& binary, FormulaEnv& env, const FunctionTable& functions) {
  // Has to come before the operands are evaluated, or `and` and `or` would lose their short
  // circuit.
  if (binary.op == BinaryOp::Or || binary.op == BinaryOp::And) return evaluate_logical(binary, env, functions);
  ValueResult left = evaluate_node(*binary.left, env, functions);
  if (!left) return left;
  ValueResult right = evaluate_node(*binary.right, env, functions);
  if (!right) return right;
  FormulaValue& a = *left;
  FormulaValue& b = *right;
  // Comparisons only read a and b, while arithmetic moves from them; each case returns, so a
  // moved-from value is not used again.
  switch (binary.op) {
    case BinaryOp::Eq:
      return from_bool(values_equal(a, b));
    case BinaryOp::Ne: {
      BoolResult eq = values_equal(a, b);
      if (!eq) return eval_fail(std::move(eq.error()));
      return FormulaValue::boolean(!*eq);
    }
    case BinaryOp::Lt:
      return from_bool(compare_values(CompareOp::Less, a, b));
    case BinaryOp::Le:
      return from_bool(compare_values(CompareOp::LessEqual, a, b));
    case BinaryOp::Gt:
      return from_bool(compare_values(CompareOp::Greater, a, b));
    case BinaryOp::Ge:
      return from_bool(compare_values(CompareOp::GreaterEqual, a, b));
    case BinaryOp::Add:
      return add_values(std::move(a), std::move(b));
    case BinaryOp::Sub:
      return subtract_values(std::move(a), std::move(b));
    case BinaryOp::Mul:
      return multiply_values(std::move(a), std::move(b));
    case BinaryOp::Div:
      return divide_values(std::move(a), std::move(b));
    case BinaryOp::Mod:
      return remainder_values(std::move(a), std::move(b));
    case BinaryOp::Or:
    case BinaryOp::And:
      break;
  }
  return eval_fail("Unknown operator");  // unreachable: every operator is handled above
}

ValueResult evaluate_call(const Expr::Call& call, FormulaEnv& env, const FunctionTable& functions) {
  const FormulaFunction* fn = functions.find(call.name);
  if (fn == nullptr) return eval_fail(fmt::format("Unknown function \"{}\"", call.name));
  // The count is checked before any argument runs: `now(1/0)` reports the count.
  if (!arity_accepts(*fn, call.args.size())) return eval_fail(arity_message(*fn));

  // A lazy function runs while this call node still counts as active, so whatever it re-enters
  // adds to the same depth.
  if (auto* lazy = std::get_if<LazyImpl>(&fn->implementation)) {
    return lazy->call(call.name, std::span<const Expr>(call.args), env);
  }
  // The arguments live in this vector, so the span handed to the function is valid only during the
  // call.
  std::vector<FormulaValue> args;
  args.reserve(call.args.size());
  for (const Expr& arg : call.args) {
    ValueResult value = evaluate_node(arg, env, functions);
    if (!value) return value;
    args.push_back(std::move(*value));
  }
  return std::get<EagerImpl>(fn->implementation).call(call.name, std::span<FormulaValue>(args), env);
}

ValueResult evaluate_node(const Expr& expr, FormulaEnv& env, const FunctionTable& functions) {
  // Checked before the guard counts this node: with 255 active it may run as the 256th, with 256
  // active it is refused and the count stays as it was.
  if (t_active + 1 > kMaxEvaluationDepth) return eval_fail("Formula is nested too deeply");
  ActiveEvaluation active;
  if (auto* n = expr.as<Expr::Number>()) return FormulaValue::number(n->value);
  if (auto* t = expr.as<Expr::Text>()) {
    ValueResult out(std::in_place, FormulaValue::text(t->value));
    return out;
  }
  if (auto* b = expr.as<Expr::Bool>()) return FormulaValue::boolean(b->value);
  if (auto* r = expr.as<Expr::Ref>()) return evaluate_ref(*r, env);
  if (auto* u = expr.as<Expr::Unary>()) return evaluate_unary(*u, env, functions);
  if (auto* bin = expr.as<Expr::Binary>()) return evaluate_binary(*bin, env, functions);
  // Call is the remaining kind; a new kind of node needs its own branch above, as std::get throws
  // on a mismatch.
  return evaluate_call(std::get<Expr::Call>(expr.node), env, functions);
}

}  // namespace

ValueResult evaluate_formula(const Expr& expr, FormulaEnv& env) {
  return evaluate_formula(expr, env, t_functions != nullptr ? *t_functions : builtin_functions());
}

ValueResult evaluate_formula(const Expr& expr, FormulaEnv& env, const FunctionTable& functions) {
  // Must be in place before evaluation starts and last until it ends, so re-entered evaluations
  // see this table.
  UsingFunctions using_functions(functions);
  return evaluate_node(expr, env, functions);
}

int active_formula_evaluations() { return t_active; }

}  // namespace tw::pure
