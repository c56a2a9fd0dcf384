// FormulaEnv: everything an evaluation needs from outside the formula.
//
// The evaluator knows nothing of entries, properties or clocks; the caller hands it an
// environment for one evaluation (property formulas, default values and automation conditions
// each have their own). The evaluator borrows it for the duration of the call only. Built-in
// functions may use now_ms, time_zone and children_value, never resolve.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/formula/time_context.h"

namespace tw::pure {

class FormulaEnv {
 public:
  virtual ~FormulaEnv() = default;

  // The value of a reference: the key of `values.<key>` or the text of the `prop` form, matched
  // however the environment sees fit. Nothing means no such reference (the evaluator words the
  // failure); a failure message is passed on unchanged, so an environment can word its own
  // refusal or suggestion.
  virtual std::optional<ValueResult> resolve(std::string_view text) = 0;

  // The evaluation's current moment in UTC milliseconds: the same for every call within one
  // evaluation.
  virtual int64_t now_ms() = 0;

  // The zone for all civil-date work of the date functions.
  virtual TimeZone time_zone() = 0;

  // The sub-entries of one collection, named as given to children(). Nothing means the entry
  // has no child data; otherwise a children value or the environment's failure.
  virtual std::optional<ValueResult> children_value(std::string_view name) = 0;
};

}  // namespace tw::pure
