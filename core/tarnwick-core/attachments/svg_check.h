// The content check of an SVG picture before it is kept: the file must hold nothing but drawing
// (shapes, gradients and text) in one <svg> element of the SVG namespace, with the elements and
// plain attributes the skin allowlist permits, and no DOCTYPE, entity, CDATA or processing
// instruction. A picture shown in the app can run script only through what this refuses.
//
// The file is read once, as XML with namespaces, by a strict reader of its own: anything it
// cannot read is a well-formedness problem that ends the reading. The file is never changed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tw::core {

// Every problem of the SVG text (valid UTF-8), in the order found; empty when it may be kept.
std::vector<std::string> check_svg(std::string_view text);

}  // namespace tw::core
