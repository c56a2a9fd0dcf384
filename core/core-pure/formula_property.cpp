/*
 * Works out what a formula property gives for one entry. The expression is trimmed and parsed,
 * refused if it names another formula property, evaluated against an environment that turns
 * references into values, and fitted to the property's output kind. One environment reads property
 * values on demand from the row source, the other serves values the caller has already worked out;
 * both try properties first and the entry's own fields second. A prepared formula does the parsing
 * and the search for references once and then evaluates entry after entry. Failures travel as
 * message strings in the result, and the first one ends the work.
 */
#include "core/core-pure/formula_property.h"

#include <fmt/format.h>

#include <memory>
#include <span>
#include <utility>

#include "core/core-pure/field_cell.h"
#include "core/core-pure/formula/civil_time.h"
#include "core/core-pure/formula/evaluator.h"
#include "core/core-pure/formula/parsed_formulas.h"
#include "core/core-pure/formula/text_form.h"
#include "core/core-pure/formula_references.h"
#include "core/schema/unicode_text.h"

namespace tw::pure {
namespace {

// Shared by the different routes so that each gives the same message for the same failure.
constexpr std::string_view kEmptyFormula = "Empty formula";
constexpr std::string_view kFormulaReference = "Formulas can't reference other formula properties";

// The result converts to each of the expected types returned here, whatever their value type, so
// one helper serves them all.
std::unexpected<std::string> property_fail(std::string message) { return std::unexpected(std::move(message)); }

// Reads the kind from the value, so it must be called before the value is moved from.
std::unexpected<std::string> wrong_kind(std::string_view expected, const FormulaValue& value) {
  return property_fail(fmt::format("Expected {}, got {}", expected, kind_name(value)));
}

// The entry's own fields a reference may name when no property takes the text.
std::optional<ValueResult> entry_field_value(std::string_view text, const ReadEntry& entry,
                                             const TimeContext& context) {
  const EntryRow& row = entry.row;
  if (text == "@date") {
    int64_t start = row.date_start;
    // An all-day start stands for a calendar date, read in UTC, and not for an instant. It is
    // moved to the start of that date in the context's zone: for a zone two hours ahead,
    // 2025-03-01T00:00Z becomes 2025-02-28T22:00Z, which is midnight on March 1 there.
    if (row.all_day) start = start_of_day_ms(utc_civil_date(start), context.zone);
    return ValueResult(FormulaValue::datetime(start));
  }
  if (text == "@createdAt") return ValueResult(FormulaValue::datetime(row.created_at));
  if (text == "@updatedAt") return ValueResult(FormulaValue::datetime(row.updated_at));
  // An empty title counts as no value, so the formula sees null and not an empty text.
  if (text == "@title") return ValueResult(row.title.empty() ? FormulaValue::null() : FormulaValue::text(row.title));
  // Nothing here means the text is no entry field, which lets the caller report an unknown name;
  // it is not a null value.
  return std::nullopt;
}

// The environment compute_formula_property evaluates in: the same look-ups as
// PropertyFormulaEnv over the collection's properties, but a property's value is read only when
// the formula asks for it. Reading values is pure, so this gives what reading them all first
// gives, without reading twenty values for a formula that uses two.
class EntryFormulaEnv final : public FormulaEnv {
 public:
  // Only spans and references are kept, so whatever is passed in must outlive the environment.
  // Without `resolved`, each reference is searched for when it is asked for.
  EntryFormulaEnv(std::span<const ReadProperty* const> properties, const ReadEntry& entry, const RowSource& rows,
                  const TimeContext& context, std::span<const ResolvedReference> resolved = {})
      : properties_(properties), resolved_(resolved), entry_(entry), rows_(rows), context_(context) {}

  // The property a reference names: "@id" by id; otherwise by name, else by id; the later of
  // several wins.
  const ReadProperty* find(std::string_view text) const {
    // After "@" only ids are tried, so a property whose name starts with "@" is not found by that
    // name. A property with the id "title" also wins over the entry's own @title, because entry
    // fields are tried later.
    if (text.starts_with('@')) return last_with_id(text.substr(1));
    // Walking backwards makes the later of two equal names win, as overwriting the map slots does
    // in PropertyFormulaEnv.
    for (auto it = properties_.rbegin(); it != properties_.rend(); ++it) {
      if ((*it)->row.name == text) return *it;
    }
    return last_with_id(text);
  }

  std::optional<ValueResult> resolve(std::string_view text) override {
    const ReadProperty* property = nullptr;
    // Tells "looked up before and found to be no property" from "not looked up yet". Both leave
    // `property` null, but only the second needs a search.
    bool known = false;
    for (const ResolvedReference& r : resolved_) {
      if (r.text == text) {
        property = r.property;
        known = true;
        break;
      }
    }
    if (!known) property = find(text);
    if (property != nullptr) {
      return ValueResult(property_formula_value(*property, entry_, rows_, context_));
    }
    if (auto value = entry_field_value(text, entry_, context_)) return value;
    // The names are gathered only once the look-up has failed, so successful references do not pay
    // for the message.
    std::vector<std::string> names;
    names.reserve(properties_.size());
    for (const ReadProperty* property : properties_) names.push_back(property->row.name);
    return ValueResult(std::unexpect, unknown_name_message("property", text, names));
  }
  int64_t now_ms() override { return context_.now_ms; }
  TimeZone time_zone() override { return context_.zone; }
  std::optional<ValueResult> children_value(std::string_view name) override {
    return resolve_children(entry_, name, rows_);
  }

 private:
  const ReadProperty* last_with_id(std::string_view id) const {
    for (auto it = properties_.rbegin(); it != properties_.rend(); ++it) {
      if ((*it)->row.id == id) return *it;
    }
    return nullptr;
  }

  std::span<const ReadProperty* const> properties_;
  std::span<const ResolvedReference> resolved_;
  const ReadEntry& entry_;
  const RowSource& rows_;
  const TimeContext& context_;
};

// Converts a value to an output kind in place (see fit_formula_output), or the failure. Null
// passes unchanged; a text output is left to the caller.
std::optional<std::unexpected<std::string>> convert_output(FormulaValue& value, FormulaOutput output) {
  if (value.is_null()) return std::nullopt;
  // The conversions mirror those of fit_formula_output. Change the two together, or the value
  // alone and the value with its display text would disagree.
  switch (output) {
    case FormulaOutput::Number:
      if (value.is(ValueKind::Duration)) {
        // Number and duration turn into each other with the same figure, without scaling.
        value = FormulaValue::number(value.as_duration());
      } else if (!value.is(ValueKind::Number)) {
        return wrong_kind("a number", value);
      }
      break;
    // fitted_value handles a text output before it gets here, since that needs the zone.
    case FormulaOutput::Text: break;
    case FormulaOutput::Duration:
      if (value.is(ValueKind::Number)) {
        value = FormulaValue::duration(value.as_number());
      } else if (!value.is(ValueKind::Duration)) {
        return wrong_kind("a duration", value);
      }
      break;
    case FormulaOutput::Date:
      if (!value.is(ValueKind::Datetime)) return wrong_kind("a datetime", value);
      break;
    case FormulaOutput::Checkbox:
      if (!value.is(ValueKind::Boolean)) return wrong_kind("a boolean", value);
      break;
  }
  return std::nullopt;
}

// The evaluated value of a formula property before it is fitted to its output kind; failures are
// the messages compute_formula_property gives. `known` is the collection's property list when
// the caller already has it.
std::expected<FormulaValue, std::string> formula_value_of(const ReadProperty& property, const ReadEntry& entry,
                                                          const RowSource& rows, const TimeContext& context,
                                                          const std::span<const ReadProperty* const>* known) {
  // A config without an expression is treated like one holding only spaces: both end as an empty
  // formula.
  const PropertyConfig& config = property.row.config;
  const std::string_view text =
      tw::schema::trim_unicode_space(config.expression ? std::string_view(*config.expression) : std::string_view());
  if (text.empty()) return property_fail(std::string(kEmptyFormula));
  // Holding the shared pointer keeps the tree alive until the evaluation below is done.
  const std::shared_ptr<const ParsedFormula> parsed = parsed_formula(text);
  if (!parsed->tree) return property_fail(parsed->tree.error().error);

  // Declared before the environment, which holds only a span over it.
  std::vector<const ReadProperty*> read;
  if (known == nullptr) read = rows.properties(entry.row.collection_id);
  EntryFormulaEnv env(known != nullptr ? *known : std::span<const ReadProperty* const>(read), entry, rows, context);
  // Every reference counts, also in branches that would not run.
  for (const std::string& reference : parsed->references) {
    // Running this before evaluation means that a formula naming itself, or two naming each other,
    // are refused and not resolved in circles. A reference that names no property passes here and
    // fails only if the evaluation asks for it and no entry field matches.
    const ReadProperty* found = env.find(reference);
    if (found != nullptr && found->row.kind == PropertyKind::Formula) return property_fail(std::string(kFormulaReference));
  }
  ValueResult value = evaluate_formula(*parsed->tree, env);
  if (!value) return property_fail(std::move(value.error()));
  return std::move(*value);
}

// The value fitted to the property's output kind, as compute_formula_property fits it, without
// the display text.
std::expected<FormulaValue, std::string> fitted_value(std::expected<FormulaValue, std::string> value,
                                                      const ReadProperty& property, const TimeContext& context) {
  if (!value) return value;
  // An unset output means a number, so a formula that gives a text and has no output set fails
  // with "Expected a number".
  const FormulaOutput output = property.row.config.output.value_or(FormulaOutput::Number);
  // For a text output the value is itself the display text, so the full fitting does the work and
  // only its value is kept.
  if (output == FormulaOutput::Text) {
    auto fitted = fit_formula_output(std::move(*value), output, context.zone);
    if (!fitted) return property_fail(std::move(fitted.error()));
    return std::move(fitted->value);
  }
  // Here an engaged optional is the failure and an empty one means the value was converted in
  // place.
  if (auto failure = convert_output(*value, output)) return std::move(*failure);
  return value;
}

}  // namespace

// The maps hold indexes into `items_`, and a later item overwrites an earlier one with the same
// name or id: with "Amount" at 0 and 3, the name leads to 3. `names_` keeps each item's name,
// duplicates included, for the unknown-name message.
PropertyFormulaEnv::PropertyFormulaEnv(std::vector<PropertyItem> items, const TimeContext& context,
                                       const ReadEntry& entry, std::optional<ChildrenResolver> children)
    : items_(std::move(items)), context_(context), entry_(entry), children_(children) {
  names_.reserve(items_.size());
  for (size_t i = 0; i < items_.size(); ++i) {
    names_.push_back(items_[i].name);
    by_name_.insert_or_assign(items_[i].name, i);
    by_id_.insert_or_assign(items_[i].id, i);
  }
}

// The result points into `items_` and is null when nothing matches. The rules are those of
// EntryFormulaEnv::find, so both environments pick the same property for a text.
const PropertyItem* PropertyFormulaEnv::find_item(std::string_view text) const {
  // The maps' transparent comparison allows looking up a string_view without building a string.
  auto in = [this](const std::map<std::string, size_t, std::less<>>& map, std::string_view key) -> const PropertyItem* {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &items_[it->second];
  };
  if (text.starts_with('@')) return in(by_id_, text.substr(1));
  if (const PropertyItem* item = in(by_name_, text)) return item;
  return in(by_id_, text);
}

// Gives the value stored with the item, or its stored failure, which surfaces only when the
// formula asks for that property. The optional is always engaged, since an unknown name is
// answered with an error and not with nothing.
std::optional<ValueResult> PropertyFormulaEnv::resolve(std::string_view text) {
  if (const PropertyItem* item = find_item(text)) return ValueResult(item->value);
  if (auto value = entry_field_value(text, entry_, context_)) return value;
  return ValueResult(std::unexpect, unknown_name_message("property", text, names_));
}

int64_t PropertyFormulaEnv::now_ms() { return context_.now_ms; }

TimeZone PropertyFormulaEnv::time_zone() { return context_.zone; }

std::optional<ValueResult> PropertyFormulaEnv::children_value(std::string_view name) {
  // Children can be resolved only when the caller gave both an entry and a row source; otherwise
  // the answer is nothing, not an error.
  if (!children_ || children_->entry == nullptr || children_->rows == nullptr) return std::nullopt;
  return resolve_children(*children_->entry, name, *children_->rows);
}

// Passes no property list, so the list is read from the row source on each call.
FormulaOutcome compute_formula_property(const ReadProperty& property, const ReadEntry& entry, const RowSource& rows,
                                        const TimeContext& context) {
  auto value = formula_value_of(property, entry, rows, context, nullptr);
  if (!value) return property_fail(std::move(value.error()));
  return fit_formula_output(std::move(*value), property.row.config.output.value_or(FormulaOutput::Number),
                            context.zone);
}


// Skips the display text, except for a text output, where that text is the value.
std::expected<FormulaValue, std::string> compute_formula_property_value(const ReadProperty& property,
                                                                        const ReadEntry& entry, const RowSource& rows,
                                                                        const TimeContext& context) {
  return fitted_value(formula_value_of(property, entry, rows, context, nullptr), property, context);
}

// For callers that go through many entries: the list is read once outside. It must be that of the
// entry's collection for the result to match the overload without it.
std::expected<FormulaValue, std::string> compute_formula_property_value(
    const ReadProperty& property, const ReadEntry& entry, const RowSource& rows, const TimeContext& context,
    std::span<const ReadProperty* const> collection_properties) {
  return fitted_value(formula_value_of(property, entry, rows, context, &collection_properties), property, context);
}

// Does the work that does not depend on an entry. A constructor has no result to carry a failure,
// so it is stored and value() returns it for each entry.
PreparedFormula::PreparedFormula(const ReadProperty& property, const RowSource& rows, const TimeContext& context,
                                 std::span<const ReadProperty* const> collection_properties)
    : property_(property), rows_(rows), context_(context), properties_(collection_properties) {
  const PropertyConfig& config = property.row.config;
  const std::string_view text =
      tw::schema::trim_unicode_space(config.expression ? std::string_view(*config.expression) : std::string_view());
  if (text.empty()) {
    failure_ = std::string(kEmptyFormula);
    return;
  }
  parsed_ = parsed_formula(text);
  if (!parsed_->tree) {
    failure_ = parsed_->tree.error().error;
    return;
  }
  // The references name the same properties for every entry of the collection: find them once.
  static const ReadEntry kNoEntry;
  // An empty entry will do because find() looks only at the property list; this environment must
  // not be used to resolve values.
  const EntryFormulaEnv finder(properties_, kNoEntry, rows_, context_);
  resolved_.reserve(parsed_->references.size());
  for (const std::string& reference : parsed_->references) {
    const ReadProperty* found = finder.find(reference);
    if (found != nullptr && found->row.kind == PropertyKind::Formula) {
      failure_ = std::string(kFormulaReference);
      // Dropping what was found so far is what formula_column_numbers relies on: for `values.n +
      // values.f0` it sees 0 resolved against 2 parsed references and leaves the formula to the
      // entry path.
      resolved_.clear();
      return;
    }
    // A reference that names no property is kept with a null pointer. It may still be an entry
    // field such as @date, and keeping it holds the count equal to the parsed references.
    resolved_.push_back(ResolvedReference{reference, found});
  }
}

std::expected<FormulaValue, std::string> PreparedFormula::value(const ReadEntry& entry) const {
  // Must come first: after a failure there may be no parsed formula or no tree to dereference
  // below.
  if (failure_) return property_fail(*failure_);
  // Built anew for each entry, which is cheap because it only borrows the list and the references
  // found in the constructor.
  EntryFormulaEnv env(properties_, entry, rows_, context_, resolved_);
  ValueResult value = evaluate_formula(*parsed_->tree, env);
  if (!value) return property_fail(std::move(value.error()));
  return fitted_value(std::move(*value), property_, context_);
}

// The route for a bare expression with values already in hand; it needs no property and no row
// source except for children.
FormulaOutcome evaluate_property_formula(std::string_view expression, std::optional<FormulaOutput> output,
                                         std::vector<PropertyItem> items, const TimeContext& context,
                                         const ReadEntry& entry, std::optional<ChildrenResolver> children) {
  const std::string_view text = tw::schema::trim_unicode_space(expression);
  if (text.empty()) return property_fail(std::string(kEmptyFormula));
  const std::shared_ptr<const ParsedFormula> parsed = parsed_formula(text);
  if (!parsed->tree) return property_fail(parsed->tree.error().error);

  // The items move into the environment, so from here on they are reached through find_item and
  // not through the parameter.
  PropertyFormulaEnv env(std::move(items), context, entry, children);
  // Every reference counts, also in branches that would not run: a formula that could reach
  // another formula's value is refused as a whole.
  for (const std::string& reference : parsed->references) {
    const PropertyItem* item = env.find_item(reference);
    if (item != nullptr && item->kind == PropertyKind::Formula) return property_fail(std::string(kFormulaReference));
  }

  ValueResult value = evaluate_formula(*parsed->tree, env);
  if (!value) return property_fail(std::move(value.error()));
  return fit_formula_output(std::move(*value), output.value_or(FormulaOutput::Number), context.zone);
}

// Returns the fitted value with its display text. Number and duration are interchangeable, a text
// output accepts each kind, and a date or checkbox output takes only its own kind.
FormulaOutcome fit_formula_output(FormulaValue value, FormulaOutput output, const TimeZone& zone) {
  // Comes before the switch, so null fits every output, text included, and shows as an empty
  // string.
  if (value.is_null()) return FormulaResult{"", FormulaValue::null()};
  FormulaValue result;
  switch (output) {
    case FormulaOutput::Number:
      if (value.is(ValueKind::Number)) {
        result = std::move(value);
      } else if (value.is(ValueKind::Duration)) {
        result = FormulaValue::number(value.as_duration());
      } else {
        return wrong_kind("a number", value);
      }
      break;
    case FormulaOutput::Text: {
      // A text is taken as it stands and other kinds are written out; the same string then serves
      // as both display and value.
      std::string text = value.is(ValueKind::Text) ? std::move(value.as_text()) : display_text(value, zone);
      return FormulaResult{text, FormulaValue::text(text)};
    }
    case FormulaOutput::Duration:
      if (value.is(ValueKind::Duration)) {
        result = std::move(value);
      } else if (value.is(ValueKind::Number)) {
        result = FormulaValue::duration(value.as_number());
      } else {
        return wrong_kind("a duration", value);
      }
      break;
    case FormulaOutput::Date:
      if (!value.is(ValueKind::Datetime)) return wrong_kind("a datetime", value);
      result = std::move(value);
      break;
    case FormulaOutput::Checkbox:
      if (!value.is(ValueKind::Boolean)) return wrong_kind("a boolean", value);
      result = std::move(value);
      break;
  }
  // Made from the fitted result and not the original value, so a duration fitted to a number is
  // displayed as a number. It must also be made before the result is moved away below.
  std::string display = display_text(result, zone);
  return FormulaResult{std::move(display), std::move(result)};
}

}  // namespace tw::pure
