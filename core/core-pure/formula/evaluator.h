// The evaluator: the value of a syntax tree in an environment, or the first failure.
//
// One recursive pass over the tree. `and` and `or` short-circuit; the other operators evaluate
// left before right and stop at the first failure; calls are found in a function table, their
// argument count is checked before any argument is evaluated, and lazy functions get the
// unevaluated nodes. Every node evaluation counts against a per-thread limit of
// kMaxEvaluationDepth active evaluations, shared by all evaluations on the thread (lazy
// functions re-enter), so no tree, however deep, can exhaust the stack. The counter is back at
// its starting value after every evaluation, failed or not. Evaluations on different threads do
// not limit each other.
#pragma once

#include "core/core-pure/formula/formula_env.h"
#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/formula/registry.h"
#include "core/core-pure/formula/syntax.h"

namespace tw::pure {

inline constexpr int kMaxEvaluationDepth = 256;

// Evaluates with the function table of the evaluation already active on this thread (a lazy
// function re-entering), else with the built-in functions.
ValueResult evaluate_formula(const Expr& expr, FormulaEnv& env);

// Evaluates with another function table (tests, tools); evaluations re-entered from inside it
// see the same table.
ValueResult evaluate_formula(const Expr& expr, FormulaEnv& env, const FunctionTable& functions);

// The number of node evaluations active on this thread.
int active_formula_evaluations();

}  // namespace tw::pure
