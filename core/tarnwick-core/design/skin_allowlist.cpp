// The skin markup allowlist as the one JSON document the engine and the apps' screens share. The
// engine reads only its lists; the patterns are for the screens, and the element check applies
// the same rules in its own code (skin_markup.cpp).
#include "core/tarnwick-core/design/skin_markup.h"

namespace tw::core::design {

// The text is a string literal, so the returned view stays valid for the whole run and no caller
// owns or frees it. read_skin_allowlist parses it and lower-cases the names in each list, which is
// why "linearGradient" can stand here in SVG case. A slip in the JSON raises no error there: it
// only leaves the lists empty.
std::string_view skin_allowlist_text() {
  // The four patterns mirror character tests written in skin_markup.cpp, so changing one here
  // alone leaves the engine's rule as it was. "text" stands under both own and svg, and the in_svg
  // flag decides which entry counts. Its empty list under attributes.own gives it nothing beyond
  // the global, data- and aria- attributes. The setByApp names also fit dataPattern, so the engine
  // has to test that list first.
  return R"allowlist({
  "about": "The elements and attributes a skin's markup may use; everything else is refused before a design is saved.",
  "version": 1,
  "elements": {
    "html": ["div", "span", "p", "br", "hr", "h1", "h2", "h3", "h4", "h5", "h6", "strong", "b", "em", "i", "u",
             "s", "small", "sub", "sup", "mark", "code", "pre", "kbd", "blockquote", "q", "abbr", "time", "ul",
             "ol", "li", "dl", "dt", "dd", "table", "thead", "tbody", "tfoot", "tr", "th", "td", "caption",
             "figure", "figcaption", "section", "article", "header", "footer", "aside", "details", "summary",
             "progress", "meter", "img", "picture"],
    "own": ["field", "piece", "icon", "text"],
    "svg": ["svg", "g", "path", "circle", "ellipse", "line", "polyline", "polygon", "rect", "text", "tspan", "defs",
            "linearGradient", "radialGradient", "stop", "clipPath", "mask", "title", "desc"]
  },
  "attributes": {
    "global": ["class", "role", "lang", "dir", "title", "alt", "width", "height", "colspan", "rowspan", "datetime",
               "value", "min", "max", "open"],
    "svg": ["d", "cx", "cy", "r", "rx", "ry", "x", "y", "x1", "y1", "x2", "y2", "points", "fill", "stroke",
            "stroke-width", "stroke-linecap", "stroke-linejoin", "opacity", "fill-opacity", "stroke-opacity",
            "transform", "viewbox", "offset", "stop-color", "stop-opacity", "gradientunits", "gradienttransform",
            "clip-path", "mask", "font-size", "text-anchor", "preserveaspectratio", "xmlns", "id", "dx", "dy", "fx",
            "fy", "spreadmethod", "fill-rule", "clip-rule", "stroke-dasharray", "stroke-dashoffset",
            "stroke-miterlimit", "font-weight", "font-family", "dominant-baseline"],
    "own": {
      "field": ["name", "mark", "tick-effect", "format"],
      "piece": ["name"],
      "icon": ["name", "asset"],
      "text": []
    },
    "assetOn": ["img", "picture", "icon"],
    "svgLocalUrl": ["fill", "stroke", "clip-path", "mask"],
    "paint": ["fill", "stroke", "stop-color"],
    "reference": ["clip-path", "mask"],
    "transform": ["transform", "gradienttransform"],
    "setByApp": ["data-part", "data-state", "data-piece"],
    "dataPattern": "^data-[a-z0-9-]+$",
    "ariaPattern": "^aria-[a-z]+$",
    "assetPattern": "^[A-Za-z0-9_-]+$",
    "idPattern": "^[A-Za-z][A-Za-z0-9_-]*$"
  }
}
)allowlist";
}

}  // namespace tw::core::design
