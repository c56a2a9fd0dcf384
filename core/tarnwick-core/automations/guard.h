// The check of an automation document written by an AI, the command line or an MCP client, before
// the setting write stores it. It reads the whole document and refuses it with one message naming
// the first problem; the order of the checks decides which problem that is. `validate_automation`
// judges the document alone; `check_automation_write` adds the collection it names and the privacy
// gate and turns a problem into the write's error.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/design/automation_steps.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core::automations {

// One leaf step met while checking (never a choose step), in walk order.
using CheckedStep = design::StepEntry;

// Each check gives nothing when it passes, else the problem text.
using Problem = std::optional<std::string>;

Problem validate_automation(const json::Value& document);
// A rule at `path` (null pointer: absent).
Problem check_condition(const json::Value* value, std::string_view path);
// The steps of a list at `path`, appending every leaf step to `collected`.
Problem check_steps(const json::Array& steps, std::string_view path, std::vector<CheckedStep>& collected);
// An expression text at `path`: not blank and readable by the formula parser (not evaluated).
Problem check_expression(std::string_view text, std::string_view path);

// The whole check of a write of `document` under the setting `key` by `actor`: invalid
// "Automation \"{key}\": {problem}." for a problem; invalid when `collectionId` names no live
// collection; else the privacy gate's answer for the collection.
Result<void> check_automation_write(Connection& conn, const Actor& actor, std::string_view key,
                                    const json::Value& document);

}  // namespace tw::core::automations
