// The characters of the front matter's plain scalars, found by a second pass over any text, as a
// person may type it into a file's front matter: it never crashes or hangs, a text the
// front-matter reader refuses included. For a front matter that reads, a key has typed
// characters only when its value did not read as a text (a number, true or false, or null for
// a number too large), and the value read back with them is a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/folder/format/front_matter.h"
#include "core/folder/inbound/value_commands.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::folder;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TypedPlainScalars typed(text);
  (void)typed.typed("title");
  const auto pairs = parse_front_matter(text);
  if (!pairs) {
    (void)typed.typed("");
    return 0;
  }
  for (const FrontPair& pair : *pairs) {
    const std::optional<std::string_view> as_typed = typed.typed(pair.key);
    if (!as_typed) continue;
    if (pair.value.is_string() || pair.value.is_array() || pair.value.is_object()) std::abort();
    if (!front_text_value(pair.value, as_typed)) std::abort();
  }
  return 0;
}
