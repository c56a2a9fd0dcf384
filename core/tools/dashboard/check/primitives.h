// The small operations every dashboard check is made of, and how problem paths are written.
//
// A check walks a JSON value against the block schema and never stops at the first fault: each
// finding is appended to one problem list (path, message) that the caller shows whole, in the
// order the checks ran; nothing is ever removed or reordered. Paths join keys with "." and list
// items with "[i]" onto a base path that may be empty ("tiles[0].chart.range.preset"). A path
// built for a key a check reads names the key in snake_case, also when it was found under its
// camelCase form.
//
// Everything here is a pure function of its arguments (the schema aside, which is read-only), so
// checks on different lists may run on any number of threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/tools/lib/shared_ops.h"

namespace tw::tools {

// One finding of a dashboard check: `first` is the path (never empty), `second` the message.
using DashboardProblem = Problems::value_type;
using DashboardProblems = Problems;

// The key alone on an empty path, else "{path}.{key}".
std::string join_path(std::string_view path, std::string_view key);
// "{path}[{index}]".
std::string item_path(std::string_view path, size_t index);

// A text between double quotes with nothing escaped, "a list", "an object", anything else as its
// compact JSON (null, true, 3, -1, 2.5, 7.0).
std::string describe_value(const json::Value& value);
// The same, with the word "nothing" for an absent value.
std::string describe_value_or_nothing(const json::Value* value);

// "property_id" -> "propertyId": every "_" dropped and the character after one upper-cased.
std::string camel_case(std::string_view key);
// The value under `key`, else under its camelCase form; a JSON null counts as absent (and stops
// the search), and a value that is not an object has no keys.
const json::Value* lookup_key(const json::Value& object, std::string_view key);
// The value under exactly `key` (a null present); nothing for a value that is not an object.
const json::Value* exact_key(const json::Value& object, std::string_view key);

// The number in the shortest decimal form that reads back the same, never with an exponent and
// without a trailing ".0" (7, 2.5, 1000000, 0.0000000000000002220446049250313).
std::string plain_number_text(double d);

// The object, or nothing after appending "{value} is not {expected}" at `path`.
const json::Value* expect_object(DashboardProblems& problems, const json::Value& value, std::string_view path,
                                 std::string_view expected);
// One problem, at the path joined with the key, for every key (in key order) that is neither an
// allowed key nor its camelCase form.
void check_known_keys(DashboardProblems& problems, const json::Value& object, const std::vector<std::string>& allowed,
                      std::string_view path, std::string_view what);
// The text when it is one of `allowed` (byte for byte); otherwise nothing and one problem: the
// missing form for an absent value, the not-one-of form for any other.
std::optional<std::string> check_one_of(DashboardProblems& problems, const json::Value* value,
                                        const std::vector<std::string>& allowed, std::string_view path,
                                        std::string_view what);
// The id text as written when it is not blank and at most 64 bytes; otherwise nothing and one
// problem.
std::optional<std::string> check_id(DashboardProblems& problems, const json::Value* value, std::string_view path);
// Any JSON number within lowest..highest (both included) passes; otherwise one problem.
void check_number_between(DashboardProblems& problems, const json::Value* value, std::string_view path, double lowest,
                          double highest);

// The refusal of a Dashboard write: "The Dashboard was not stored. " and the first five
// problems as "{path}: {message}", then "and {n} more" when there are more, joined by "; ",
// closed with ".".
std::string not_stored_text(const DashboardProblems& problems);

}  // namespace tw::tools
