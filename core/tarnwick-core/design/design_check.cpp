/*
 * Decides whether a change to a design setting may be saved, and turns the first thing found wrong
 * into a refusal the writer can read. The entry point, check_design_setting, runs the action
 * guard, then sorts the key into the options, a single design or neither. A design passes through
 * size, header, body and CSS checks, which append to one shared DesignProblems list, so a single
 * pass can report several faults. An empty list means the value is accepted; otherwise
 * design_refusal builds the error from it. The header must pass before the body is read, because
 * later code uses header fields without testing them again.
 */
#include "core/tarnwick-core/design/design_check.h"

#include <fmt/format.h>

#include <array>
#include <string>

#include "core/json/value.h"
#include "core/json/write.h"
#include "core/platform/utf8.h"
#include "core/schema/articles.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/design/css_text.h"
#include "core/tarnwick-core/design/design_actions.h"
#include "core/tarnwick-core/design/design_layers.h"
#include "core/tarnwick-core/design/skin_markup.h"
#include "core/tarnwick-core/design/skin_parts.h"

namespace tw::core::design {
namespace {

// Sent as the advice with each refusal that design_refusal builds, whatever the problem was.
constexpr std::string_view kDesignFix =
    "Fix the design and save it again. Settings → Designs shows every problem on its line.";
// Shared by two cases in check_skin_body: a part that is missing or not text, and a tag that is
// not known.
constexpr std::string_view kPartTagMessage =
    "part is a name tag, like \"feed.card\". Design mode shows the tag of any piece.";
// Holds the settings of looks and skins together, since the header check runs before the two kinds
// are told apart. The body checks then reject those that belong to the other kind, so a new
// setting has to be added here and considered in both bodies. The array size is written out and
// must grow with the list.
constexpr std::array<std::string_view, 17> kDesignKeys = {
    "kind", "version", "contract", "name", "base", "enabled", "place", "css", "tokens",
    "background", "parts", "when", "rules", "on", "part", "html", "markup"};
constexpr std::array<std::string_view, 5> kPlaceKinds = {"theme", "collection", "view", "page", "entry"};
constexpr std::array<std::string_view, 6> kConditionNames = {"phone", "tablet", "desktop", "wide", "narrow",
                                                             "reducedMotion"};

// A linear, case-sensitive search. N is deduced from the array, so lists of different lengths
// share one function.
template <size_t N>
bool design_listed(const std::array<std::string_view, N>& list, std::string_view word) {
  for (std::string_view w : list) {
    if (w == word) return true;
  }
  return false;
}

// Builds the choices shown in messages from the same array that does the checking, so the two
// cannot drift apart. kPlaceKinds gives "theme, collection, view, page, entry".
template <size_t N>
std::string design_joined(const std::array<std::string_view, N>& list) {
  return fmt::format("{}", fmt::join(list, ", "));
}

// The ranges are spelled out, so the answer does not depend on the locale and each byte of a
// non-ASCII letter fails. Because only ASCII passes, the limit of 80 bytes is also a limit of 80
// characters.
bool is_design_id(std::string_view id) {
  if (id.empty() || id.size() > 80) return false;
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A whole number written as such: 1.0 and 1e0 read as floats and are no whole numbers here.
bool is_whole_number_in(const json::Value* v, uint64_t low, uint64_t high) {
  // A null pointer stands for a missing key and fails, which makes version and contract required.
  // The kind is tested before as_uint is called. Both bounds are included, so 1 to 1 accepts the
  // number 1 alone, while -1 and "1" are refused.
  return v != nullptr && v->kind() == json::Value::Kind::UInt && v->as_uint() >= low && v->as_uint() <= high;
}

bool is_blank_text(std::string_view text) { return schema::trim_unicode_space(text).empty(); }

// The header: whether it is sound is whether the list is still empty afterwards.
void check_design_header(const json::Value& value, DesignProblems& problems) {
  // The loop goes on after an unknown key, so each one gets its own entry in the list.
  for (const auto& [key, member] : value.as_object()) {
    if (!design_listed(kDesignKeys, key)) {
      add_design_problem(problems, key, fmt::format("A design has no setting \"{}\".", key));
    }
  }
  const json::Value* kind = value.find("kind");
  // Once the header has passed, kind is known to be one of these two strings. check_design relies
  // on that when it reads kind without a test.
  if (kind == nullptr || !kind->is_string() || (kind->as_string() != "look" && kind->as_string() != "skin")) {
    add_design_problem(problems, "kind", "kind is \"look\" or \"skin\".");
  }
  if (!is_whole_number_in(value.find("version"), 1, 1)) add_design_problem(problems, "version", "version is 1.");
  if (!is_whole_number_in(value.find("contract"), 1, kNewestDesignContract)) {
    add_design_problem(problems, "contract",
                       fmt::format("contract is a whole number from 1 to {}.", kNewestDesignContract));
  }
  // The name is optional. Its length is counted with char_count and not in bytes, so accented or
  // non-Latin names are not cut short by their encoding.
  if (const json::Value* name = value.find("name");
      name != nullptr && (!name->is_string() || platform::char_count(name->as_string()) > 120)) {
    add_design_problem(problems, "name", "name is text of at most 120 characters.");
  }
  // A design without this key counts as switched on; check_design treats nothing but an explicit
  // false as off.
  if (const json::Value* enabled = value.find("enabled"); enabled != nullptr && !enabled->is_bool()) {
    add_design_problem(problems, "enabled", "enabled is true or false.");
  }
  const json::Value* place = value.find("place");
  if (place == nullptr || !place->is_object()) {
    add_design_problem(problems, "place", "place is { \"kind\": \"theme\" } or a kind with an id.");
    // Without an object there is no kind, id or key to look at, so the remaining place checks are
    // left out.
    return;
  }
  const json::Value* place_kind = place->find("kind");
  if (place_kind == nullptr || !place_kind->is_string() || !design_listed(kPlaceKinds, place_kind->as_string())) {
    add_design_problem(problems, "place.kind", fmt::format("place.kind is one of {}.", design_joined(kPlaceKinds)));
    // Whether an id is needed depends on the kind, so an unknown kind ends the check here, before
    // the id and the extra keys are judged.
    return;
  }
  const std::string& k = place_kind->as_string();
  const json::Value* id = place->find("id");
  if (k == "theme") {
    // A null id is accepted as no id, so { "kind": "theme", "id": null } passes while "id": "x"
    // does not.
    if (id != nullptr && !id->is_null()) add_design_problem(problems, "place.id", "The theme place has no id.");
  } else if (id == nullptr || !id->is_string() || id->as_string().empty() || id->as_string().size() > 80) {
    add_design_problem(problems, "place.id", fmt::format("{} place needs the {}'s id.", schema::with_article(k, true), k));
  }
  for (const auto& [key, member] : place->as_object()) {
    if (key != "kind" && key != "id") {
      add_design_problem(problems, member_path("place", key), fmt::format("place has no setting \"{}\".", key));
    }
  }
}

// Fills the list for a skin. A switched-off skin still has its part, the types and sizes of its
// markup and its foreign settings checked; what is left out is the inside of html and markup.
// Unfinished markup can therefore be kept while the skin is off.
void check_skin_body(const json::Value& value, bool switched_off, DesignProblems& problems) {
  const json::Value* part = value.find("part");
  if (part == nullptr || !part->is_string()) {
    add_design_problem(problems, "part", std::string(kPartTagMessage));
  } else if (is_protected_tag(part->as_string())) {
    add_design_problem(problems, "part", fmt::format("Protected screens cannot be styled ({}).", part->as_string()));
  } else if (!is_known_part_tag(part->as_string())) {
    add_design_problem(problems, "part", std::string(kPartTagMessage));
  }
  if (const json::Value* html = value.find("html")) {
    if (!html->is_string()) {
      add_design_problem(problems, "html", "html is text.");
    } else if (html->as_string().size() > kMaxSkinMarkupBytes) {
      // The limit is compared in bytes, and the division by 1024 serves only the message.
      // Oversized html is reported without being parsed.
      add_design_problem(problems, "html", fmt::format("The markup is larger than {} KB.", kMaxSkinMarkupBytes / 1024));
    } else if (!switched_off) {
      check_skin_html(html->as_string(), problems);
    }
  }
  if (const json::Value* markup = value.find("markup")) {
    // markup is a JSON value and has no length of its own, so its size is taken from the text it
    // is written out as.
    if (json::to_text(*markup).size() > kMaxSkinMarkupBytes) {
      add_design_problem(problems, "markup", fmt::format("The markup is larger than {} KB.", kMaxSkinMarkupBytes / 1024));
    } else if (!switched_off) {
      check_markup_json(*markup, "markup", false, problems);
    }
  }
  // These keys are in kDesignKeys and so get past the header; this loop is what keeps them out of
  // a skin. Presence alone counts, whatever the value.
  for (std::string_view key : {"tokens", "background", "parts", "when", "rules", "on"}) {
    if (value.find(key) != nullptr) {
      add_design_problem(problems, std::string(key), fmt::format("A skin has no setting \"{}\"; put it in a look.", key));
    }
  }
}

// Each condition name maps to a small layer of its own. Its keys are limited here to tokens,
// background and parts, so conditions cannot be nested, and then the layer goes through the same
// check_design_layer as the top level of a look. The path c is handed on so that problems inside
// name the condition they came from.
void check_conditions(const json::Value& when, DesignProblems& problems) {
  if (!when.is_object()) {
    add_design_problem(problems, "when", "when is an object of conditions.");
    return;
  }
  for (const auto& [name, layer] : when.as_object()) {
    const std::string c = member_path("when", name);
    if (!design_listed(kConditionNames, name)) {
      add_design_problem(problems, c, fmt::format("when has {}.", design_joined(kConditionNames)));
    } else if (!layer.is_object()) {
      add_design_problem(problems, c, "A condition holds tokens, background and parts.");
    } else {
      for (const auto& [key, member] : layer.as_object()) {
        if (key != "tokens" && key != "background" && key != "parts") {
          add_design_problem(problems, member_path(c, key), fmt::format("\"{}\" is not a setting here.", key));
        }
      }
      check_design_layer(layer, c, problems);
    }
  }
}

// Checks each rule on its own and carries on after a bad one, so a fault in the first rule does
// not hide one in the third.
void check_rules(const json::Value& rules, DesignProblems& problems) {
  if (!rules.is_array()) {
    add_design_problem(problems, "rules", "rules is a list of { if, parts }.");
    return;
  }
  const json::Array& list = rules.as_array();
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string r = index_path("rules", i);
    const json::Value& rule = list[i];
    if (!rule.is_object()) {
      add_design_problem(problems, r, "A rule is { \"if\": …, \"parts\": { … } }.");
      continue;
    }
    for (const auto& [key, member] : rule.as_object()) {
      if (key != "if" && key != "parts") {
        add_design_problem(problems, member_path(r, key), fmt::format("A rule has no setting \"{}\".", key));
      }
    }
    // A missing "if" reaches check_design_condition as a null pointer, so the decision about it is
    // made there. A missing "parts" is reported below, since check_parts takes a reference and
    // needs a value.
    check_design_condition(rule.find("if"), member_path(r, "if"), true, problems);
    if (const json::Value* parts = rule.find("parts")) {
      check_parts(*parts, member_path(r, "parts"), problems);
    } else {
      add_design_problem(problems, member_path(r, "parts"), "A rule needs parts to change.");
    }
  }
}

// Fills the list for a look. Skin settings are refused even when the look is switched off, but
// tokens, parts, conditions, rules and events are then left unchecked.
void check_look_body(const json::Value& value, bool switched_off, DesignProblems& problems) {
  if (value.find("html") != nullptr || value.find("markup") != nullptr || value.find("part") != nullptr) {
    // One entry stands for html, markup and part together, filed under html whichever of them was
    // present.
    add_design_problem(problems, "html", "A look has no markup; a skin replaces the inside of a part.");
  }
  if (switched_off) return;
  // The empty path marks the top level: here the design itself is the layer, whereas
  // check_conditions passes the path of a condition.
  check_design_layer(value, "", problems);
  if (const json::Value* when = value.find("when")) check_conditions(*when, problems);
  if (const json::Value* rules = value.find("rules")) check_rules(*rules, problems);
  if (const json::Value* on = value.find("on")) check_design_events(*on, "on", problems);
}

// Free CSS is on only when the options say exactly true.
bool free_css_on(const json::Value* options) {
  if (options == nullptr || !options->is_object()) return false;
  const json::Value* free = options->find("freeCss");
  // A missing or non-boolean freeCss counts as off, so the string "true" does not turn it on.
  return free != nullptr && free->is_bool() && free->as_bool();
}

}  // namespace

// Judges the key alone, before any value is looked at. A key without the design prefix gives
// nullopt, meaning no objection, not that it names a design. With the prefix and nothing after it,
// the id is empty and the key is refused.
std::optional<EngineError> design_key_refusal(std::string_view key) {
  if (!key.starts_with(kDesignKeyPrefix)) return std::nullopt;
  const std::string_view id = key.substr(kDesignKeyPrefix.size());
  if (is_design_id(id)) return std::nullopt;
  DesignProblems problems;
  add_design_problem(problems, "", fmt::format("\"{}\" is not a design id: use letters, digits, - and _ (at most 80).", id));
  return design_refusal(key, problems);
}

// Returns an empty list when the options are acceptable. An empty object passes, as no setting is
// required; whether the writer may change freeCss is settled in check_design_setting before this
// runs.
DesignProblems check_design_options(const json::Value& value) {
  DesignProblems problems;
  if (!value.is_object()) {
    add_design_problem(problems, "", "The design options are an object.");
    return problems;
  }
  for (const auto& [key, member] : value.as_object()) {
    if (key == "version") continue;
    if (key == "freeCss") {
      if (!member.is_bool()) add_design_problem(problems, "freeCss", "freeCss is true or false.");
      continue;
    }
    add_design_problem(problems, key, fmt::format("The design options have no setting \"{}\".", key));
  }
  return problems;
}

// Returns the problems of one design, empty when it can be saved. The order runs from cheap and
// general to detailed: object, total size, header, css type and size, body, then the CSS text.
// free_css is only passed on to the CSS check and changes nothing else.
DesignProblems check_design(const json::Value& value, bool free_css) {
  DesignProblems problems;
  if (!value.is_object()) {
    add_design_problem(problems, "", "A design is a JSON object.");
    return problems;
  }
  // Measures the whole value written out as text, and stops before any of the detailed checks when
  // it is too large.
  if (json::to_text(value).size() > kMaxDesignBytes) {
    add_design_problem(problems, "", fmt::format("The design is larger than {} KB.", kMaxDesignBytes / 1024));
    return problems;
  }
  check_design_header(value, problems);
  // Must stay ahead of the body. The line that sets is_skin dereferences the result of
  // find("kind") directly, which is sound only because an invalid or missing kind has already
  // returned here.
  if (!problems.empty()) return problems;

  const json::Value* enabled = value.find("enabled");
  const bool switched_off = enabled != nullptr && enabled->is_bool() && !enabled->as_bool();
  const json::Value* css = value.find("css");
  if (css != nullptr && !css->is_string()) {
    add_design_problem(problems, "css", "css is text.");
    return problems;
  }
  if (css != nullptr && css->as_string().size() > kMaxDesignCssBytes) {
    // There is no return here, so the body is still checked and its problems are listed beside
    // this one. The size is compared again further down to keep the oversized text away from
    // check_css_text.
    add_design_problem(problems, "css", fmt::format("The CSS is larger than {} KB.", kMaxDesignCssBytes / 1024));
  }
  const bool is_skin = value.find("kind")->as_string() == "skin";
  if (is_skin) {
    check_skin_body(value, switched_off, problems);
  } else {
    check_look_body(value, switched_off, problems);
    if (switched_off) return problems;
  }
  // Runs after the body, so CSS problems follow body problems in the list. That matters because
  // design_refusal quotes the first entry.
  if (!switched_off && css != nullptr && !css->as_string().empty() && css->as_string().size() <= kMaxDesignCssBytes) {
    check_css_text(css->as_string(), is_skin, free_css, problems);
  }
  return problems;
}

// Needs at least one problem, since front() on an empty list is undefined; both callers make sure
// of it. Only the first problem is quoted and the others are counted.
EngineError design_refusal(std::string_view key, const DesignProblems& problems) {
  const DesignProblem& first = problems.front();
  // Final full stops come off because the place is inserted between the message and the closing
  // stop. "css is text." at path css becomes "css is text (at css)."
  std::string_view message = first.message;
  while (message.ends_with('.')) message.remove_suffix(1);
  std::string place;
  if (!first.path.empty() && first.line) {
    place = fmt::format(" (at {}, line {})", first.path, *first.line);
  } else if (!first.path.empty()) {
    place = fmt::format(" (at {})", first.path);
  } else if (first.line) {
    place = fmt::format(" (line {})", *first.line);
  }
  // The leading space separates this from the sentence before it. With three problems the text
  // ends in " 2 more problems."; with one, nothing is added.
  const std::string more = problems.size() > 1 ? fmt::format(" {} more problems.", problems.size() - 1) : "";
  return EngineError::make(ErrorCode::Invalid,
                           fmt::format("Design \"{}\" was not saved: {}{}.{}", key, message, place, more),
                           std::string(kDesignFix));
}

// Success means this check has no objection, which is also the answer for keys that are neither
// the options nor a design. stored_options is a callback so that the options are fetched only when
// a design carries CSS that is not blank.
Result<void> check_design_setting(bool writer_is_person, std::string_view key, const json::Value& new_value,
                                  const json::Value* old_value,
                                  const std::function<std::optional<json::Value>()>& stored_options) {
  // Runs for each key, before the key is sorted, so its refusal comes ahead of the others.
  if (auto guard = check_design_actions(writer_is_person, key, new_value, old_value); !guard) return guard;
  DesignProblems problems;
  if (key == kDesignOptionsKey) {
    // Free CSS loosens the selector rules of every design, so only the person turns it on or off.
    if (!writer_is_person && free_css_on(&new_value) != free_css_on(old_value)) {
      return fail(EngineError::make(ErrorCode::NotAllowed,
                                    "Design \"designOptions\" was not saved: only you can turn Free CSS on or off.",
                                    "Leave freeCss as it is. The person can change it in Settings → Designs."));
    }
    problems = check_design_options(new_value);
  } else if (key.starts_with(kDesignKeyPrefix)) {
    if (auto refusal = design_key_refusal(key)) return fail(std::move(*refusal));
    bool free_css = false;
    // new_value may be something other than an object here, since check_design has not run yet;
    // the test keeps find from being called on it.
    if (const json::Value* css = new_value.is_object() ? new_value.find("css") : nullptr;
        css != nullptr && css->is_string() && !is_blank_text(css->as_string())) {
      // Without options the design is checked strictly.
      const std::optional<json::Value> options = stored_options();
      // Stored options that are absent leave free_css false, the same as options that do not turn
      // it on.
      free_css = options && free_css_on(&*options);
    }
    problems = check_design(new_value, free_css);
  } else {
    return {};
  }
  if (problems.empty()) return {};
  return fail(design_refusal(key, problems));
}

}  // namespace tw::core::design
