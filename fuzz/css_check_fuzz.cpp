// Reads arbitrary bytes as a design's CSS text and as the JSON parts of a design: the CSS text
// check under every pair of flags, the selector and value checks over the same text, and, when
// the bytes are JSON, the condition, event, style and action checks. Nothing may crash or hang;
// every CSS problem is at "css" on a line of the text; a design always keeps its own actions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/json/tree.h"
#include "core/tarnwick-core/design/css_text.h"
#include "core/tarnwick-core/design/css_values.h"
#include "core/tarnwick-core/design/design_actions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core::design;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  size_t lines = 1;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  for (bool is_skin : {false, true}) {
    for (bool free_css : {false, true}) {
      DesignProblems problems;
      check_css_text(text, is_skin, free_css, problems);
      for (const DesignProblem& p : problems) {
        if (p.path != "css" || !p.line || *p.line < 1 || *p.line > lines || p.message.empty()) std::abort();
      }
      (void)check_selector(text, is_skin, free_css);
    }
  }
  (void)check_css_value(text);

  auto tree = tw::json::Tree::parse(text);
  if (!tree) return 0;
  const tw::json::Value value = tree->to_value(tree->root());
  DesignProblems problems;
  check_theme_value(value, "tokens.x", problems);
  check_style_object(value, "style", problems);
  check_design_condition(&value, "rules[0].if", true, problems);
  check_design_events(value, "on", problems);
  std::vector<EntryAction> actions;
  collect_entry_actions(value, "", actions);
  for (const EntryAction& a : actions) {
    if (a.action == nullptr || !a.action->is_object()) std::abort();
  }
  // Writing back what is stored is never a change of actions or of more than the looks.
  if (!check_design_actions(false, "Design/x", value, &value)) std::abort();
  const tw::json::Value stripped = strip_looks(value, false);
  if (strip_looks(stripped, false) != stripped) std::abort();
  return 0;
}
