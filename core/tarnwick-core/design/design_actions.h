// The behaviour a design may carry besides its looks: conditions (the "if" of a rule or of an
// action), events ("on": event names to lists of actions) and the guard that keeps every writer
// but the person from adding or changing actions that change entries or start a timer.
//
// The condition and event checks append DesignProblems (no line) and go on; the guard refuses the
// whole write with one error. The apps carry the behaviour out; here it is only checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/design/design_problems.h"

namespace tw::json {
class Value;
}

namespace tw::core::design {

// An entry-changing action found in a design: any object, at any depth, with a member "set",
// "addTag" or "timer". `action` points into the walked value, which must outlive the list.
struct EntryAction {
  std::string path;
  const json::Value* action = nullptr;
};

// Appends one EntryAction per entry-changing object in `value`, in walk order: an object's pair
// comes before those inside it, members are walked in ascending key order ("path.key", or the
// key alone under an empty path), list items in order ("path[i]"). Never fails.
void collect_entry_actions(const json::Value& value, std::string_view path, std::vector<EntryAction>& out);

// One condition at `path`: `value` is null when the member is absent. An expression text (short,
// no "<", no link) or a filter object (at most 2000 bytes as compact JSON). `required` is true for
// a rule's "if" and false for an action's. Appends at most one problem.
void check_design_condition(const json::Value* value, std::string_view path, bool required, DesignProblems& problems);

// An "on" value at `path` ("on" for a look, "parts.<tag>.on" for a part): known event names, each
// holding a list of actions, each action one known thing to do with a short text and an optional
// condition. Appends every problem it finds.
void check_design_events(const json::Value& on, std::string_view path, DesignProblems& problems);

// The guard run first on every write of a design setting. The person (actor kind user) may write
// anything, and keys that are not "Design/..." pass. Any other writer may not add or change an
// entry-changing action (notAllowed, naming the first new one's path), and in a design whose
// stored version holds such actions may change only its looks (style, states, css, tokens,
// background outside any "on"). `stored_design` is null when nothing was stored under the key.
Result<void> check_design_actions(bool writer_is_person, std::string_view key, const json::Value& new_design,
                                  const json::Value* stored_design);

// A copy of `value` without its looks: the members css, style, states, tokens and background are
// left out of every object outside an "on" subtree; an entry-changing action object is kept whole.
json::Value strip_looks(const json::Value& value, bool inside_on);

}  // namespace tw::core::design
