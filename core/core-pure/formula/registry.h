// The function registry: the fixed table of the formula language's built-in functions.
//
// A row names a function, documents it (category, parameters, result, contexts, description,
// example) and says how the evaluator calls it: the fewest and most arguments and the
// implementation, eager (evaluated arguments) or lazy (the unevaluated argument nodes). Rows are
// immutable static data; the families of functions each keep their rows in their own file
// (function_families.h) and the table puts them in the language's fixed order once per process.
// Lookup is exact and case-sensitive, allocates nothing, and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/core-pure/formula/formula_env.h"
#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/formula/syntax.h"

namespace tw::pure {

// Where a function is offered. Documentation only: every function is callable everywhere.
enum class FormulaContext : uint8_t { Entry = 0, Column = 1 };

inline constexpr FormulaContext kEntryAndColumn[] = {FormulaContext::Entry, FormulaContext::Column};
inline constexpr FormulaContext kEntryOnly[] = {FormulaContext::Entry};
inline constexpr FormulaContext kColumnOnly[] = {FormulaContext::Column};

// An implementation gets the name as the formula wrote it (equal to the row's name, so argument
// messages name `mean` or `avg` rather than the function they share), its arguments, and the
// evaluation's environment. The argument count has already been checked against the row.
//
// Eager: the arguments evaluated, in call order; the implementation may move them out.
struct EagerImpl {
  ValueResult (*call)(std::string_view name, std::span<FormulaValue> args, FormulaEnv& env);
};
// Lazy: the unevaluated argument nodes; the implementation evaluates those it needs with
// evaluate_formula and the same environment, and a failure there is its own result.
struct LazyImpl {
  ValueResult (*call)(std::string_view name, std::span<const Expr> args, FormulaEnv& env);
};
using FunctionImpl = std::variant<EagerImpl, LazyImpl>;

struct FormulaFunction {
  std::string_view name = {};      // camelCase, unique in the table
  std::string_view category = {};  // "Logic", "Math", "Date & time", "Text", "Series", ...
  // Parameter names in order; "x?" is optional, "more?" / "text?" stand for any number more.
  std::span<const std::string_view> params = {};
  std::string_view returns = {};  // the kind of the result in words
  std::span<const FormulaContext> contexts = {};
  std::string_view description = {};
  std::string_view example = {};
  uint32_t min_args = 0;
  std::optional<uint32_t> max_args = {};  // nothing: no upper bound
  // For a second name of a function, the name it stands for. Plays no part in lookup.
  std::optional<std::string_view> alias = {};
  FunctionImpl implementation = EagerImpl{nullptr};
};

// An ordered set of rows, searched front to back by exact name.
class FunctionTable {
 public:
  explicit FunctionTable(std::vector<const FormulaFunction*> rows) : rows_(std::move(rows)) {}

  // The first row whose name equals `name` byte for byte, or nullptr.
  const FormulaFunction* find(std::string_view name) const;
  std::span<const FormulaFunction* const> rows() const { return rows_; }

 private:
  std::vector<const FormulaFunction*> rows_;
};

// The built-in functions, in the language's fixed order. Only functions whose family has been
// built are present.
const FunctionTable& builtin_functions();
inline const FormulaFunction* find_formula_function(std::string_view name) { return builtin_functions().find(name); }

// The names of the 59 built-in functions in the order the table lists them.
std::span<const std::string_view> builtin_function_order();

// The evaluator's refusal of a call with too few or too many arguments for `fn`:
// "{}() takes no arguments", "{}() requires exactly {} argument{}", "{}() requires {} or {}
// arguments" or "{}() requires at least {} argument{}".
std::string arity_message(const FormulaFunction& fn);

// True when `count` arguments fit the row's bounds.
inline bool arity_accepts(const FormulaFunction& fn, std::size_t count) {
  return count >= fn.min_args && (!fn.max_args || count <= *fn.max_args);
}

}  // namespace tw::pure
