// A skin's markup as anyone may write it: the html text parsed as HTML and each element judged by
// the allowlist, and the same bytes read as markup written in JSON. Nothing may crash or hang, a
// node always has a line, and what the parse gives is the same on a second run.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/codec.h"
#include "core/tarnwick-core/design/design_layers.h"
#include "core/tarnwick-core/design/markup_parse.h"
#include "core/tarnwick-core/design/skin_markup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core::design;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > kMaxSkinMarkupBytes) return 0;
  const SkinMarkupParse parse = parse_skin_markup(text);
  for (const MarkupNode& node : parse.nodes) {
    if (node.line == 0) std::abort();
    (void)check_skin_markup(node.name, node.in_svg, node.attributes);
  }
  const SkinMarkupParse again = parse_skin_markup(text);
  if (again.nodes != parse.nodes || again.findings != parse.findings) std::abort();
  DesignProblems problems;
  check_skin_html(text, problems);
  if (auto markup = tw::json::from_text<tw::json::Value>(text)) {
    DesignProblems json_problems;
    check_markup_json(*markup, "markup", false, json_problems);
  }
  return 0;
}
