/*
 * Checks the behaviour part of a design and decides whether a writer other than the person may
 * save it. The event check walks events, actions and arguments and hands each action's `if` to the
 * condition check; both append problems and carry on. The guard instead stops at the first
 * refusal: it collects the entry-changing actions of the new and the stored design, matches them
 * by path and content, then compares what is left of both designs once their looks are stripped.
 * Collecting and stripping use one test for such actions, so they agree on what counts. The
 * designs themselves are only read.
 */
#include "core/tarnwick-core/design/design_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>

#include "core/json/value.h"
#include "core/json/write.h"
#include "core/platform/utf8.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/design/skin_markup.h"

namespace tw::core::design {
namespace {

// In the order the messages list them.
constexpr std::array<std::string_view, 7> kEventNames = {"click", "longPress", "change", "valueChange",
                                                         "hover", "appear",    "open"};
// `set`, `addTag` and `timer` are spelled again in is_entry_action. A new name that changes
// entries has to be added there too, or the guard will treat it like `play`.
constexpr std::array<std::string_view, 6> kActionNames = {"play", "toast", "open", "set", "addTag", "timer"};
// Member names that strip_looks drops, compared with exact case. A name added here becomes free
// for every writer to change, and the guard's second refusal lists these names in its text.
constexpr std::array<std::string_view, 5> kLookKeys = {"css", "style", "states", "tokens", "background"};

constexpr std::string_view kActionsFix =
    "Leave out set, addTag and timer, or leave the design where it is. The person can change them in Settings → "
    "Designs.";

template <size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

template <size_t N>
std::string joined(const std::array<std::string_view, N>& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out.append(", ");
    out.append(name);
  }
  return out;
}

// Only the member names decide, not what they hold, and an object with both `set` and `timer` is
// still one action.
bool is_entry_action(const json::Value& value) {
  return value.is_object() && (value.find("set") != nullptr || value.find("addTag") != nullptr || value.find("timer") != nullptr);
}

}  // namespace

void collect_entry_actions(const json::Value& value, std::string_view path, std::vector<EntryAction>& out) {
  // Depth first, an object before what it holds, members and items in order; kept on an explicit
  // stack, children pushed in reverse so that they come off in order.
  struct Pending {
    const json::Value* value;
    std::string path;
  };
  std::vector<Pending> stack;
  stack.push_back(Pending{&value, std::string(path)});
  while (!stack.empty()) {
    // The entry is moved out before the pop because the pushes below may reallocate the stack,
    // which would leave a reference into it dangling.
    Pending next = std::move(stack.back());
    stack.pop_back();
    const json::Value& v = *next.value;
    if (v.is_array()) {
      const json::Array& items = v.as_array();
      // The index is tested before it is lowered, so three items are pushed as 2, 1, 0 and an
      // empty list pushes nothing; an unsigned index could not count down with `i >= 0`.
      for (size_t i = items.size(); i-- > 0;) stack.push_back(Pending{&items[i], index_path(next.path, i)});
    } else if (v.is_object()) {
      const json::Object& members = v.as_object();
      for (size_t i = members.size(); i-- > 0;) {
        stack.push_back(Pending{&members[i].second, member_path(next.path, members[i].first)});
      }
      // This comes after the loop because the children's paths are built from `next.path`, which
      // is moved away here. The order of the output does not suffer: the children are only on the
      // stack and are visited later.
      if (is_entry_action(v)) out.push_back(EntryAction{std::move(next.path), &v});
    }
  }
}

void check_design_condition(const json::Value* value, std::string_view path, bool required, DesignProblems& problems) {
  // A null pointer means the member is absent. A JSON null is a present value, so it falls through
  // to the last problem even where no condition is required.
  if (value == nullptr) {
    if (required) add_design_problem(problems, std::string(path), "A rule needs an \"if\", like \"@Done == true\".");
    return;
  }
  if (value->is_string()) {
    const std::string& text = value->as_string();
    // The limit counts bytes of the untrimmed text, so 250 two-byte characters fill it. The action
    // texts below are counted in characters instead.
    const bool ok = !schema::trim_unicode_space(text).empty() && text.size() <= 500 &&
                    text.find('<') == std::string::npos && !holds_link(text);
    if (!ok) add_design_problem(problems, std::string(path), "A condition is a short expression, like \"@Done == true\".");
    return;
  }
  if (value->is_object()) {
    // The size is taken from the value written out again, so blanks and line breaks in the
    // design's source do not count.
    if (json::to_text(*value).size() > 2000) add_design_problem(problems, std::string(path), "The condition is too long.");
    return;
  }
  add_design_problem(problems, std::string(path), "A condition is an expression (text) or a filter (object).");
}

void check_design_events(const json::Value& on, std::string_view path, DesignProblems& problems) {
  if (!on.is_object()) {
    add_design_problem(problems, std::string(path), "on is an object of events.");
    return;
  }
  for (const auto& [event, actions] : on.as_object()) {
    std::string event_path = member_path(path, event);
    if (!listed(kEventNames, event)) {
      add_design_problem(problems, std::move(event_path), fmt::format("\"{}\" is not an event ({}).", event, joined(kEventNames)));
      continue;
    }
    if (!actions.is_array()) {
      add_design_problem(problems, std::move(event_path), "An event holds a list of actions.");
      continue;
    }
    const json::Array& items = actions.as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      const json::Value& action = items[i];
      const std::string action_path = index_path(event_path, i);
      if (!action.is_object()) {
        add_design_problem(problems, action_path, "An action is an object, like { \"play\": \"confetti\" }.");
        continue;
      }
      const json::Object& members = action.as_object();
      // An `if` goes along with the one thing an action does, so it is not counted. `{}` and
      // `{"if": 5}` give 0, and `{"play": 1, "toast": 2}` gives 2; each is reported once, and the
      // members are still checked afterwards.
      const size_t things = static_cast<size_t>(std::count_if(members.begin(), members.end(), [](const auto& m) { return m.first != "if"; }));
      if (things != 1) {
        add_design_problem(problems, action_path, fmt::format("An action does one thing: {}.", joined(kActionNames)));
      }
      for (const auto& [key, argument] : members) {
        if (key == "if") continue;
        const std::string key_path = member_path(action_path, key);
        if (!listed(kActionNames, key)) {
          add_design_problem(problems, key_path, fmt::format("A design cannot do \"{}\". It can {}.", key, joined(kActionNames)));
        }
        // The text is checked even under an unknown name, so one member can give two problems. An
        // argument that is not text, like the object in `{"set": {"p": 1}}`, is not looked into
        // here.
        if (argument.is_string()) {
          const std::string& text = argument.as_string();
          if (platform::char_count(text) > 200 || text.find('<') != std::string::npos || holds_link(text)) {
            add_design_problem(problems, key_path, "The action's text is too long or holds a link or markup.");
          }
        }
      }
      // The pointer is not null inside this branch, so passing false for `required` only says that
      // an action may do without a condition.
      if (const json::Value* condition = action.find("if")) {
        check_design_condition(condition, member_path(action_path, "if"), false, problems);
      }
    }
  }
}

json::Value strip_looks(const json::Value& value, bool inside_on) {
  // Designs come from the JSON reader, which refuses nesting deeper than 127 levels, so one call
  // per level stays shallow.
  if (value.is_array()) {
    json::Array items;
    items.reserve(value.as_array().size());
    for (const json::Value& item : value.as_array()) items.push_back(strip_looks(item, inside_on));
    return json::Value(std::move(items));
  }
  // An entry-changing action is returned before its members are looked at, so a `css` beside a
  // `set` stays and a change to it shows up in the guard's comparison.
  if (!value.is_object() || is_entry_action(value)) return value;
  json::Object members;
  members.reserve(value.as_object().size());
  for (const auto& [key, member] : value.as_object()) {
    if (!inside_on && listed(kLookKeys, key)) continue;
    // Once an `on` is entered, the flag stays true for all below it. In `{"css": "x", "on":
    // {"click": [{"play": "y", "style": {}}]}}` the `css` goes and the `style` stays.
    members.emplace_back(key, strip_looks(member, inside_on || key == "on"));
  }
  return json::Value(std::move(members));
}

Result<void> check_design_actions(bool writer_is_person, std::string_view key, const json::Value& new_design,
                                  const json::Value* stored_design) {
  // The slash is part of the prefix, which keeps keys like `Designs/d1` and `designOptions` out of
  // the guard.
  if (writer_is_person || key.size() < 7 || !key.starts_with("Design/")) return {};
  std::vector<EntryAction> stored_actions;
  if (stored_design != nullptr) collect_entry_actions(*stored_design, "", stored_actions);
  std::vector<EntryAction> new_actions;
  collect_entry_actions(new_design, "", new_actions);

  if (!new_actions.empty()) {
    // The stored actions looked up by path. Two objects can share a path (a member named "" sits
    // at its parent's path, a key holding "." can spell a deeper path), so an action is new only
    // when no stored action at its path is equal to it.
    std::unordered_multimap<std::string_view, const json::Value*> stored_by_path;
    stored_by_path.reserve(stored_actions.size());
    // The map's keys are views of the paths in `stored_actions`, so that list must not change
    // while the map is in use.
    for (const EntryAction& a : stored_actions) stored_by_path.emplace(a.path, a.action);
    // A path includes list positions, so an unchanged action pushed from `click[0]` to `click[1]`
    // finds no equal at its new path and counts as added.
    for (const EntryAction& a : new_actions) {
      const auto [first, last] = stored_by_path.equal_range(a.path);
      if (std::any_of(first, last, [&](const auto& stored) { return *stored.second == *a.action; })) continue;
      return fail(EngineError::make(
          ErrorCode::NotAllowed,
          fmt::format("Design \"{}\" was not saved: only you can add actions that change entries or start a timer (at {}).",
                      key, a.path),
          std::string(kActionsFix)));
    }
  }
  // This catches what the first check cannot: a removed action leaves nothing new to find, but
  // strip_looks keeps actions whole, so the two remainders differ. A stored design without such
  // actions skips the comparison and may be changed freely.
  if (stored_design != nullptr && !stored_actions.empty() &&
      strip_looks(new_design, false) != strip_looks(*stored_design, false)) {
    return fail(EngineError::make(
        ErrorCode::NotAllowed,
        fmt::format("Design \"{}\" was not saved: only you can change more than the looks (style, states, css, tokens, "
                    "background) of a design with actions that change entries.",
                    key),
        std::string(kActionsFix)));
  }
  return {};
}

}  // namespace tw::core::design
