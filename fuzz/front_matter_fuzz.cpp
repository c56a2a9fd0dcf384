// Front matters as a person, an editor or another program may have left them: whatever the
// bytes, the reader gives pairs or a message without crashing or hanging, and pairs it gives are
// written so that they read back as the same values, written again as the same text, and sit
// between the fences of a file without ending the front matter early.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/folder/format/entry_sections.h"
#include "core/folder/format/front_matter.h"

namespace {

void check_front_matter(std::string_view text) {
  const auto first = tw::folder::parse_front_matter(text);
  if (!first) {
    if (first.error().empty()) std::abort();
    return;
  }
  const std::string written = tw::folder::write_front_matter(*first);
  const auto again = tw::folder::parse_front_matter(written);
  if (!again || *again != *first) std::abort();
  if (tw::folder::write_front_matter(*again) != written) std::abort();
  const std::string file = "---\n" + written + "---\nbody";
  const auto split = tw::folder::split_front_matter(file);
  if (!split || split->front_matter != written || split->body != "body") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_front_matter(text);
  if (const auto split = tw::folder::split_front_matter(text)) check_front_matter(split->front_matter);
  return 0;
}
