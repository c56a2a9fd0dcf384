// Reads arbitrary bytes as the SVG picture someone attaches: the SVG check over the text as it
// is, the attachment check over the same bytes, and the element check over a name and attributes
// cut from the input. Nothing may crash, and a file the check passes is one the attachment check
// keeps as an SVG whenever the bytes are UTF-8 and the guess takes them for one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/utf8.h"
#include "core/tarnwick-core/attachments/file_types.h"
#include "core/tarnwick-core/attachments/svg_check.h"
#include "core/tarnwick-core/design/skin_markup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  using namespace tw::core::design;
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const std::vector<std::string> problems = check_svg(text);
  if (size <= kSvgLimit && tw::platform::is_valid_utf8(text) && sniff_file_type(bytes) == "image/svg+xml") {
    auto kept = check_attachment_file("a.svg", bytes);
    if (kept.has_value() != problems.empty()) std::abort();
  }

  // A name, then (name, value) pairs, split at NUL bytes.
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || text[i] == '\0') {
      parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  std::vector<MarkupAttribute> attributes;
  for (size_t i = 1; i + 1 < parts.size(); i += 2) attributes.emplace_back(parts[i], parts[i + 1]);
  for (bool in_svg : {true, false}) (void)check_skin_markup(parts.front(), in_svg, attributes);
  (void)is_transform_list(text);
  (void)is_local_url(text);
  return 0;
}
