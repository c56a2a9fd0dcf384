/*
 * Checks the layers of a look (theme values, background and parts) and the HTML text of a skin,
 * and adds what it finds to the caller's problem list. check_design_layer passes its parts to
 * check_parts, which turns away protected and unknown tags and sends the rest down through styles,
 * states, pieces, events and animations. The path grows by one member or index at each step down,
 * so a problem names its exact place. A value of the wrong shape ends only its own branch; its
 * neighbours are still checked.
 */
#include "core/tarnwick-core/design/design_layers.h"

#include <fmt/format.h>

#include <initializer_list>
#include <string>

#include "core/json/value.h"
#include "core/tarnwick-core/design/css_values.h"
#include "core/tarnwick-core/design/design_actions.h"
#include "core/tarnwick-core/design/markup_parse.h"
#include "core/tarnwick-core/design/skin_markup.h"
#include "core/tarnwick-core/design/skin_parts.h"

namespace tw::core::design {
namespace {

// Spelled-out ASCII ranges do not depend on the locale, and they refuse the bytes of non-ASCII
// letters.
bool layer_is_letter_or_digit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ok.name-2 passes and "a b" fails at the space. An empty name passes, since the loop meets no
// character to refuse.
bool is_theme_value_name(std::string_view name) {
  for (char c : name) {
    if (!layer_is_letter_or_digit(c) && c != '-' && c != '.') return false;
  }
  return true;
}

// Stricter than a theme value name: isOn passes, while is-on fails at the hyphen.
bool is_state_or_piece_name(std::string_view name) {
  for (char c : name) {
    if (!layer_is_letter_or_digit(c)) return false;
  }
  return true;
}

bool is_asset_reference(const json::Value& value) {
  if (!value.is_string()) return false;
  std::string_view id = value.as_string();
  // The prefix is optional and comes off before the length is measured, so the 80 characters count
  // the id alone. "asset:pic_1-a" leaves pic_1-a, and "asset:" leaves nothing and is refused. A
  // web address fails at its colon.
  if (id.starts_with("asset:")) id.remove_prefix(6);
  if (id.empty() || id.size() > 80) return false;
  for (char c : id) {
    if (!layer_is_letter_or_digit(c) && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (w == word) return true;
  }
  return false;
}

// Reports unknown settings first, then goes through the known ones, so one background can give
// several problems. fit, dim and blur are checked by name only; their values are not looked at.
void check_background(const json::Value& background, const std::string& b, DesignProblems& problems) {
  if (!background.is_object()) {
    add_design_problem(problems, b, "background is an object.");
    return;
  }
  for (const auto& [key, value] : background.as_object()) {
    if (!is_one_of(key, {"fit", "dim", "fill", "blur", "color", "image", "position"})) {
      add_design_problem(problems, member_path(b, key), fmt::format("background has no setting \"{}\".", key));
    }
  }
  // fill is the one required setting, so a missing one gets the same problem as a wrong one.
  const json::Value* fill = background.find("fill");
  if (fill == nullptr || !fill->is_string() || !is_one_of(fill->as_string(), {"theme", "color", "image", "clear"})) {
    add_design_problem(problems, member_path(b, "fill"), "fill is theme, color, image or clear.");
  }
  // Checked whenever it is there, whatever fill says.
  if (const json::Value* image = background.find("image"); image != nullptr && !is_asset_reference(*image)) {
    add_design_problem(problems, member_path(b, "image"),
                       "A background picture is an uploaded file (asset id), never a web address.");
  }
  if (const json::Value* color = background.find("color")) check_theme_value(*color, member_path(b, "color"), problems);
  if (const json::Value* position = background.find("position")) {
    check_theme_value(*position, member_path(b, "position"), problems);
  }
}

// name, on and keyframes are required and easing is optional. duration and iterations are known
// settings whose values are not looked at.
void check_animation(const json::Value& item, const std::string& a, DesignProblems& problems) {
  if (!item.is_object()) {
    add_design_problem(problems, a, "An animation is an object.");
    return;
  }
  for (const auto& [key, value] : item.as_object()) {
    if (!is_one_of(key, {"on", "name", "easing", "duration", "keyframes", "iterations"})) {
      add_design_problem(problems, member_path(a, key), fmt::format("An animation has no setting \"{}\".", key));
    }
  }
  const json::Value* name = item.find("name");
  if (name == nullptr || !name->is_string() || !is_simple_name(name->as_string())) {
    add_design_problem(problems, member_path(a, "name"), "An animation needs a short name (letters, numbers, -).");
  }
  const json::Value* on = item.find("on");
  if (on == nullptr || !on->is_string() || !is_one_of(on->as_string(), {"mount", "enter", "click", "valueChange"})) {
    add_design_problem(problems, member_path(a, "on"), "on is mount, enter, click or valueChange.");
  }
  const json::Value* keyframes = item.find("keyframes");
  const std::string frames_path = member_path(a, "keyframes");
  if (keyframes != nullptr && keyframes->is_array() && keyframes->as_array().size() >= 2) {
    const json::Array& frames = keyframes->as_array();
    for (size_t j = 0; j < frames.size(); ++j) {
      // Guards find against frames that are not objects. Such a frame still counts towards the
      // two, and so does one without a style.
      if (const json::Value* style = frames[j].is_object() ? frames[j].find("style") : nullptr) {
        check_style_object(*style, member_path(index_path(frames_path, j), "style"), problems);
      }
    }
  } else {
    add_design_problem(problems, frames_path, "An animation needs at least two keyframes.");
  }
  if (const json::Value* easing = item.find("easing")) {
    // Starts true only for text, so as_string is not called on another type. "ease-out" stays a
    // word; "ease(1)" fails at the bracket.
    bool word = easing->is_string();
    if (word) {
      for (char c : easing->as_string()) word = word && ((c >= 'a' && c <= 'z') || c == '-');
    }
    if (!word) add_design_problem(problems, member_path(a, "easing"), "easing is a word like ease-out.");
  }
}

// One bad member does not hide the others: `continue` leaves only the current key.
void check_one_part(const json::Value& part, const std::string& p, DesignProblems& problems) {
  // A null part passes as if it held nothing.
  if (part.is_null()) return;
  if (!part.is_object()) {
    add_design_problem(problems, p, "A part holds style, states, pieces, animate and on.");
    return;
  }
  for (const auto& [key, value] : part.as_object()) {
    const std::string q = member_path(p, key);
    if (key == "on") {
      check_design_events(value, q, problems);
    } else if (key == "style") {
      check_style_object(value, q, problems);
    } else if (key == "states" || key == "pieces") {
      if (!value.is_object()) {
        add_design_problem(problems, q, fmt::format("{} is an object of styles.", key));
        continue;
      }
      for (const auto& [name, style] : value.as_object()) {
        const std::string m = member_path(q, name);
        // No `continue` here: the style under a bad name is checked as well, so both problems show
        // at once.
        if (!is_state_or_piece_name(name)) add_design_problem(problems, m, fmt::format("\"{}\" is not a name.", name));
        check_style_object(style, m, problems);
      }
    } else if (key == "animate") {
      if (!value.is_array()) {
        add_design_problem(problems, q, "animate is a list of animations.");
        continue;
      }
      const json::Array& items = value.as_array();
      for (size_t i = 0; i < items.size(); ++i) check_animation(items[i], index_path(q, i), problems);
    } else {
      add_design_problem(problems, q,
                         fmt::format("A part has no setting \"{}\" (style, states, pieces, animate, on).", key));
    }
  }
}

}  // namespace

// `prefix` is the path of the layer: "when.phone" gives paths like when.phone.tokens.x. Only the
// three members below are looked up, so reporting any other key of the layer is left to the
// caller.
void check_design_layer(const json::Value& layer, std::string_view prefix, DesignProblems& problems) {
  if (const json::Value* tokens = layer.find("tokens")) {
    const std::string t = member_path(prefix, "tokens");
    if (!tokens->is_object()) {
      add_design_problem(problems, t, "tokens is an object of theme values.");
    } else {
      for (const auto& [name, value] : tokens->as_object()) {
        const std::string at = member_path(t, name);
        if (!is_theme_value_name(name)) {
          add_design_problem(problems, at, fmt::format("\"{}\" is not a theme value name.", name));
        }
        check_theme_value(value, at, problems);
      }
    }
  }
  // A null background counts as none, whereas null tokens or null parts are reported as the wrong
  // shape.
  if (const json::Value* background = layer.find("background"); background != nullptr && !background->is_null()) {
    check_background(*background, member_path(prefix, "background"), problems);
  }
  if (const json::Value* parts = layer.find("parts")) check_parts(*parts, member_path(prefix, "parts"), problems);
}

void check_parts(const json::Value& value, std::string_view path, DesignProblems& problems) {
  if (!value.is_object()) {
    add_design_problem(problems, std::string(path), "parts is an object of name tags.");
    return;
  }
  for (const auto& [tag, part] : value.as_object()) {
    const std::string p = member_path(path, tag);
    // Asked before the known-tag test, so a protected tag gets its own message whether or not it
    // is known. The contents of a refused part are not looked at.
    if (is_protected_tag(tag)) {
      add_design_problem(problems, p, fmt::format("Protected screens cannot be styled ({}).", tag));
    } else if (!is_known_part_tag(tag)) {
      add_design_problem(problems, p, fmt::format("Unknown name tag `{}`. Design mode shows the tag of any piece.", tag));
    } else {
      check_one_part(part, p, problems);
    }
  }
}

// Problems of elements and attributes come first and the parser's own findings after them, so the
// list as a whole need not run in line order.
void check_skin_html(std::string_view text, DesignProblems& problems) {
  const SkinMarkupParse parse = parse_skin_markup(text);
  for (const MarkupNode& node : parse.nodes) {
    const auto line = static_cast<uint32_t>(node.line == 0 ? 1 : node.line);
    for (std::string& message : check_skin_markup(node.name, node.in_svg, node.attributes)) {
      add_design_problem(problems, "html", line, std::move(message));
    }
  }
  for (const MarkupFinding& finding : parse.findings) {
    add_design_problem(problems, "html", static_cast<uint32_t>(finding.line == 0 ? 1 : finding.line),
                       fmt::format("{} is not allowed in a skin.", finding.text));
  }
}

}  // namespace tw::core::design
