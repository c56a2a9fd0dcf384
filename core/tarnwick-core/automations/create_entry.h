// Making one new entry for an automation and filling it: one createEntry command, then the
// entry's values, document bodies, category tag and running stopwatch, each through the step
// writers, all inside the open write. The spec of the entry is assembled by the preset and
// plain-value creations (presets.h). A property is filled at most once: the first of values,
// blocks, category and timer that deals with it wins. On an error the entry and what was written
// before stay until the caller's savepoint rolls them back.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/core-pure/formula/time_context.h"
#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/automations/step_commands.h"
#include "core/tarnwick-core/commands/entry_commands.h"
#include "core/tarnwick-core/model/rows.h"

namespace tw::core::automations {

// Values by key, walked in key byte order: property ids, and "@title" / "@icon".
using ValueMap = std::map<std::string, json::Value, std::less<>>;

struct EntrySpec {
  std::optional<std::string> id;  // none: a new random id
  std::optional<std::string> order_key;
  std::optional<std::string> title;
  std::optional<std::string> icon;
  std::optional<std::string> category_name;  // the tag to set in the collection's category property
  std::string collection_id;
  std::optional<std::string> parent_id;
  ValueMap values;  // keys beginning with "@" are not properties
  ValueMap blocks;  // document property id to markdown
  bool skip_default_children = false;
  bool start_timer = false;  // a running stopwatch on the first stopwatch property left
};

struct CreatedEntry {
  std::string entry_id;
  std::optional<std::string> category_tag;  // set when the category step set a tag
};

// Creates the entry dated `date` and fills it; `env` is the time and zone of value expressions.
Result<CreatedEntry> create_entry(OpenWrite& write, CommandCounter& counter, const EntrySpec& spec,
                                  const EntryDate& date, const pure::TimeContext& env);

// The title a value map gives: "@title" as a text (untrimmed), or the text a default expression
// under "@title" evaluates to; else the fallback.
std::optional<std::string> entry_title(const ValueMap& values, std::optional<std::string> fallback,
                                       const pure::TimeContext& env);
// "@icon" when it is a text, else the fallback.
std::optional<std::string> entry_icon(const ValueMap& values, std::optional<std::string> fallback);
// The first tags property whose trimmed name is "category" in any ASCII case; null when none.
const PropertyRow* find_category_property(const std::vector<PropertyRow>& properties);

}  // namespace tw::core::automations
