// Formula properties: the value of one formula property for one entry.
//
// The expression is parsed, refused when it references a formula property (anywhere, even in a
// branch that would not run, so that no formula depends on another), evaluated against the
// entry's property values, and fitted to the property's output kind with its display text.
// A property value is read when the formula refers to it (reads are pure, so the result is the
// same as reading every value first). The parse of a formula text is shared by all entries and
// threads (parsed_formulas.h). Failures are message texts, the outcome of that one formula only.
// Pure: reads go through the RowSource.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/core-pure/formula/formula_env.h"
#include "core/core-pure/formula/formula_value.h"
#include "core/core-pure/formula/parsed_formulas.h"
#include "core/core-pure/formula/time_context.h"
#include "core/core-pure/read_records.h"

namespace tw::pure {

// A formula property's result: what a person sees, and the value.
struct FormulaResult {
  std::string display;
  FormulaValue value;
};
using FormulaOutcome = std::expected<FormulaResult, std::string>;

// One property of the entry's collection as a formula sees it.
struct PropertyItem {
  std::string name;
  std::string id;
  FormulaValue value;
  PropertyKind kind = PropertyKind::Text;
};

// What children() needs to find sub-entries; both must outlive the evaluation.
struct ChildrenResolver {
  const ReadEntry* entry = nullptr;
  const RowSource* rows = nullptr;
};

// The environment of a formula property's evaluation. A reference "@id" finds the property with
// that id; any other text the property with that name, else the one with that id (a later
// property wins over an earlier one of the same name or id); then the entry's own "@date",
// "@createdAt", "@updatedAt" and "@title"; anything else is the unknown-property message with
// its suggestion. Borrows the entry and the resolver's records.
class PropertyFormulaEnv final : public FormulaEnv {
 public:
  PropertyFormulaEnv(std::vector<PropertyItem> items, const TimeContext& context, const ReadEntry& entry,
                     std::optional<ChildrenResolver> children);

  // The item a reference text names, or null.
  const PropertyItem* find_item(std::string_view text) const;

  std::optional<ValueResult> resolve(std::string_view text) override;
  int64_t now_ms() override;
  TimeZone time_zone() override;
  std::optional<ValueResult> children_value(std::string_view name) override;

 private:
  std::vector<PropertyItem> items_;
  std::vector<std::string> names_;  // every item's name in property order, duplicates kept
  TimeContext context_;
  std::map<std::string, size_t, std::less<>> by_name_;
  std::map<std::string, size_t, std::less<>> by_id_;
  const ReadEntry& entry_;
  std::optional<ChildrenResolver> children_;
};

// The value of a formula property for an entry.
FormulaOutcome compute_formula_property(const ReadProperty& property, const ReadEntry& entry, const RowSource& rows,
                                        const TimeContext& context);

// The value of compute_formula_property without its display text (which costs a number's
// formatting per entry): the same failures, and the same value.
std::expected<FormulaValue, std::string> compute_formula_property_value(const ReadProperty& property,
                                                                        const ReadEntry& entry, const RowSource& rows,
                                                                        const TimeContext& context);

// The same, with the properties of the entry's collection (what rows.properties gives for it)
// already at hand, for callers that read many entries of one collection.
std::expected<FormulaValue, std::string> compute_formula_property_value(
    const ReadProperty& property, const ReadEntry& entry, const RowSource& rows, const TimeContext& context,
    std::span<const ReadProperty* const> collection_properties);

// A reference of a formula with the property it names among its collection's properties (null
// when it names none).
struct ResolvedReference {
  std::string_view text;
  const ReadProperty* property = nullptr;
};

// One formula property made ready for many entries of one collection: the expression is trimmed
// and parsed, checked for references to formula properties, and each reference matched to its
// property once, so that value(entry) only evaluates. value gives exactly what
// compute_formula_property_value gives with the same collection properties. Borrows the
// property, the RowSource, the context and the property list, which must outlive it unchanged.
class PreparedFormula {
 public:
  PreparedFormula(const ReadProperty& property, const RowSource& rows, const TimeContext& context,
                  std::span<const ReadProperty* const> collection_properties);
  std::expected<FormulaValue, std::string> value(const ReadEntry& entry) const;
  // The references with the properties they name; empty when the formula fails for every entry.
  std::span<const ResolvedReference> references() const { return resolved_; }

 private:
  const ReadProperty& property_;
  const RowSource& rows_;
  const TimeContext& context_;
  std::span<const ReadProperty* const> properties_;
  std::optional<std::string> failure_;  // the same failure for every entry
  std::shared_ptr<const ParsedFormula> parsed_;
  std::vector<ResolvedReference> resolved_;  // texts borrowed from parsed_
};

// Evaluates an expression against property items: "Empty formula" for blanks, the parser's
// message, "Formulas can't reference other formula properties", the evaluation's failure, or the
// result fitted to `output` (number when none).
FormulaOutcome evaluate_property_formula(std::string_view expression, std::optional<FormulaOutput> output,
                                         std::vector<PropertyItem> items, const TimeContext& context,
                                         const ReadEntry& entry, std::optional<ChildrenResolver> children);

// Fits a result to an output kind: null passes with an empty display text; a number output takes
// a duration's minutes, a duration output a number as minutes, a text output any value as its
// display text; otherwise "Expected a number, got {}", "Expected a duration, got {}",
// "Expected a datetime, got {}" or "Expected a boolean, got {}".
FormulaOutcome fit_formula_output(FormulaValue value, FormulaOutput output, const TimeZone& zone);

}  // namespace tw::pure
