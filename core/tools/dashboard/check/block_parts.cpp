// The source, filters, measure and range checks.
#include "core/tools/dashboard/check/block_parts.h"

#include <limits>

#include <fmt/format.h>

#include "core/schema/unicode_text.h"
#include "core/tools/dashboard/format.h"
#include "core/tools/dashboard/formula.h"

namespace tw::tools {
namespace {

// The keys each source mode allows; the entry-local modes' own keys are the drawing side's.
const std::vector<std::string>& source_mode_keys(std::string_view mode) {
  // The lists are static because the function returns references to them; a local list would be
  // gone by the time the caller reads it.
  static const std::vector<std::string> collection = {"mode", "collection_id"};
  static const std::vector<std::string> collections = {"mode", "collection_ids"};
  static const std::vector<std::string> tag = {"mode", "tag_id"};
  static const std::vector<std::string> all = {"mode"};
  static const std::vector<std::string> value = {"mode", "property_id"};
  static const std::vector<std::string> property = {"mode", "property"};
  static const std::vector<std::string> properties = {"mode", "properties"};
  static const std::vector<std::string> children = {"mode", "collection"};
  if (mode == "collection") return collection;
  if (mode == "collections") return collections;
  if (mode == "tag") return tag;
  if (mode == "value") return value;
  if (mode == "property") return property;
  if (mode == "properties") return properties;
  if (mode == "children") return children;
  // A mode with no branch above may carry nothing but "mode", so a new mode with keys of its own
  // needs a branch here or those keys are reported as unknown.
  return all;
}

// Any op not named here is taken as a comparison with one number. check_filter makes the same
// split in its last branch, so an op of another shape has to be added in both places.
const std::vector<std::string>& filter_op_keys(std::string_view op) {
  static const std::vector<std::string> any_of = {"property_id", "op", "tag_ids"};
  static const std::vector<std::string> set_test = {"property_id", "op"};
  static const std::vector<std::string> text_eq = {"property_id", "op", "values"};
  static const std::vector<std::string> compare = {"property_id", "op", "value"};
  if (op == "any_of") return any_of;
  if (op == "text_eq") return text_eq;
  if (op == "is_set" || op == "not_set") return set_test;
  return compare;
}

bool is_listed(const std::vector<std::string>& list, std::string_view word) {
  for (const std::string& item : list) {
    if (item == word) return true;
  }
  return false;
}

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a character counts once
// however many bytes it takes. For "é", bytes C3 A9, C3 & C0 is C0 and counts, A9 & C0 is 80 and
// does not, which gives 1.
size_t code_point_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// The property id is checked before the op, so its problem is reported even when the op is bad.
// Everything after depends on the op, which decides the allowed keys and the operand, so a bad op
// ends the check of this filter but not of its neighbours.
void check_filter(DashboardProblems& problems, const json::Value& filter, const std::string& at) {
  if (expect_object(problems, filter, at, "a filter object") == nullptr) return;
  check_id(problems, lookup_key(filter, "property_id"), join_path(at, "property_id"));
  const std::optional<std::string> op =
      check_one_of(problems, exact_key(filter, "op"), schema_list("filterOps"), join_path(at, "op"), "filter op");
  if (!op) return;
  check_known_keys(problems, filter, filter_op_keys(*op), at, "filter");
  if (*op == "any_of") {
    const json::Value* tags = lookup_key(filter, "tag_ids");
    if (tags == nullptr || !tags->is_array() || tags->as_array().empty()) {
      add_problem(problems, join_path(at, "tag_ids"), "any_of needs tag_ids, a non-empty list of tag ids");
    }
  } else if (*op == "text_eq") {
    const json::Value* values = exact_key(filter, "values");
    bool good = values != nullptr && values->is_array() && !values->as_array().empty();
    if (good) {
      // One item that is not a text spoils the whole list, and the problem is reported once at
      // values rather than per item.
      for (const json::Value& v : values->as_array()) good = good && v.is_string();
    }
    if (!good) add_problem(problems, join_path(at, "values"), "text_eq needs values, a non-empty list of texts");
  } else if (*op != "is_set" && *op != "not_set") {
    // The bounds span all finite doubles, so they rule out no finite number; the call is here to
    // require a number at all.
    check_number_between(problems, exact_key(filter, "value"), join_path(at, "value"),
                         std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
  }
}

}  // namespace

// The mode is returned even when its ids have problems, because check_chart needs it to tell an
// entry-local source from the others.
std::optional<std::string> check_source(DashboardProblems& problems, const json::Value& source, std::string_view path) {
  if (expect_object(problems, source, path, "a source object") == nullptr) return std::nullopt;
  std::optional<std::string> mode = check_one_of(problems, exact_key(source, "mode"), schema_list("sourceModes"),
                                                 join_path(path, "mode"), "source mode");
  if (!mode) return std::nullopt;
  // Which keys are allowed depends on the mode, so this can only run once the mode is known to be
  // good.
  check_known_keys(problems, source, source_mode_keys(*mode), path, "source");
  if (*mode == "tag") {
    check_id(problems, lookup_key(source, "tag_id"), join_path(path, "tag_id"));
  } else if (*mode == "collection") {
    check_id(problems, lookup_key(source, "collection_id"), join_path(path, "collection_id"));
  } else if (*mode == "collections") {
    const json::Value* ids = lookup_key(source, "collection_ids");
    const std::string ids_path = join_path(path, "collection_ids");
    // The size is tested before the items: a list of 0 or 25 ids gives one problem at
    // collection_ids and none for its items, while in a list of 1 to 24 each id is checked at its
    // own item path. The message spells out 24, so it has to change together with
    // kMostSourceCollections.
    if (ids != nullptr && ids->is_array() && !ids->as_array().empty() &&
        ids->as_array().size() <= kMostSourceCollections) {
      const json::Array& list = ids->as_array();
      for (size_t i = 0; i < list.size(); ++i) check_id(problems, &list[i], item_path(ids_path, i));
    } else {
      add_problem(problems, ids_path, "collection_ids must be a list of 1 to 24 ids");
    }
  }
  return mode;
}

void check_filters(DashboardProblems& problems, const json::Value& filters, std::string_view path) {
  if (!filters.is_array()) {
    add_problem(problems, std::string(path), fmt::format("{} is not a list of filters", describe_value(filters)));
    return;
  }
  const json::Array& list = filters.as_array();
  // Too many filters is a problem of the list, not a reason to stop: with 17 filters this one is
  // added and all 17 are still checked. An empty list passes.
  if (list.size() > kMostFilters) {
    add_problem(problems, std::string(path), fmt::format("{} filters (at most {})", list.size(), kMostFilters));
  }
  for (size_t i = 0; i < list.size(); ++i) check_filter(problems, list[i], item_path(path, i));
}

// The agg picks the branch, and the branch picks the allowed keys, so a key that is right for one
// agg is reported under another. An agg added to measureAggs needs a place in one of these
// branches, otherwise nothing beyond its name is checked.
void check_measure(DashboardProblems& problems, const json::Value& measure, std::string_view path) {
  if (expect_object(problems, measure, path, "a measure object") == nullptr) return;
  const std::optional<std::string> agg =
      check_one_of(problems, exact_key(measure, "agg"), schema_list("measureAggs"), join_path(path, "agg"), "measure");
  if (!agg) return;
  if (*agg == "count") {
    static const std::vector<std::string> keys = {"agg"};
    check_known_keys(problems, measure, keys, path, "count measure");
  } else if (is_listed(schema_list("seriesAggs"), *agg)) {
    static const std::vector<std::string> keys = {"agg"};
    check_known_keys(problems, measure, keys, path, "streak measure");
  } else if (*agg == "formula") {
    static const std::vector<std::string> keys = {"agg", "formula"};
    check_known_keys(problems, measure, keys, path, "formula measure");
    const json::Value* formula = exact_key(measure, "formula");
    if (formula != nullptr && formula->is_string()) {
      // Parsed only to learn whether it can be read; the result is dropped and just the error text
      // is used.
      auto parsed = parse_measure_formula(formula->as_string());
      if (!parsed) {
        add_problem(problems, join_path(path, "formula"), fmt::format("the formula cannot be read: {}", parsed.error()));
      }
    } else {
      add_problem(problems, join_path(path, "formula"),
                  fmt::format("{} is not a formula text", describe_value_or_nothing(formula)));
    }
  } else if (*agg == "average_per_period") {
    static const std::vector<std::string> keys = {"agg", "per", "empty", "property_id", "expr"};
    check_known_keys(problems, measure, keys, path, "average_per_period measure");
    // per and empty may both be left out; they are checked only when given.
    if (const json::Value* per = exact_key(measure, "per")) {
      check_one_of(problems, per, schema_list("perPeriods"), join_path(path, "per"), "period");
    }
    if (const json::Value* empty = exact_key(measure, "empty")) {
      check_one_of(problems, empty, schema_list("emptyModes"), join_path(path, "empty"), "empty mode");
    }
    const json::Value* property_id = lookup_key(measure, "property_id");
    const json::Value* expr = lookup_key(measure, "expr");
    // Naming neither is accepted here, unlike in the property aggs below, where one of the two is
    // required.
    if (property_id != nullptr && expr != nullptr) {
      add_problem(problems, join_path(path, "expr"), "name property_id or expr, not both");
    } else if (property_id != nullptr) {
      check_id(problems, property_id, join_path(path, "property_id"));
    }
  } else if (is_listed(schema_list("propertyAggs"), *agg)) {
    static const std::vector<std::string> keys = {"agg", "property_id", "property_ids", "key", "expr"};
    check_known_keys(problems, measure, keys, path, "measure");
    const json::Value* property_id = lookup_key(measure, "property_id");
    const json::Value* expr = lookup_key(measure, "expr");
    if (expr != nullptr && property_id == nullptr) {
      // Blank text is judged after trimming, but the length is that of the whole text in
      // characters, not bytes: three spaces fail as empty, 200 two-byte letters pass, and the same
      // 200 with a trailing space make 201 and fail. The message spells out 200, so it goes with
      // kMostExpressionChars.
      const bool good = expr->is_string() && !schema::trim_unicode_space(expr->as_string()).empty() &&
                        code_point_count(expr->as_string()) <= kMostExpressionChars;
      if (!good) {
        add_problem(problems, join_path(path, "expr"),
                    fmt::format("{} is not an expression (a text of at most 200 characters)", describe_value(*expr)));
      }
    } else if (expr != nullptr) {
      add_problem(problems, join_path(path, "expr"), "name property_id or expr, not both");
    } else {
      // Reached also when both keys are absent, so the pointer may be null and the problem then
      // belongs to property_id.
      check_id(problems, property_id, join_path(path, "property_id"));
    }
    const json::Value* property_ids = lookup_key(measure, "property_ids");
    // Optional, and only its outer shape is tested.
    if (property_ids != nullptr && !property_ids->is_object()) {
      add_problem(problems, join_path(path, "property_ids"), "property_ids maps a collection id to its property id");
    }
  }
}

void check_range(DashboardProblems& problems, const json::Value& range, std::string_view path) {
  if (expect_object(problems, range, path, "a range object") == nullptr) return;
  check_known_keys(problems, range, schema_list("rangeKeys"), path, "range");
  // The result is not needed, as no later check depends on which preset was given.
  check_one_of(problems, exact_key(range, "preset"), schema_list("rangePresets"), join_path(path, "preset"),
               "range preset");
  const json::Value* follow = exact_key(range, "follow");
  // follow may be left out, but a text such as "true" does not stand for the boolean.
  if (follow != nullptr && !follow->is_bool()) {
    add_problem(problems, join_path(path, "follow"), fmt::format("{} is not true or false", describe_value(*follow)));
  }
}

}  // namespace tw::tools
