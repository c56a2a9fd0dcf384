// Chat message parts as another device may have written them, and any text escaped for a search
// in stored JSON: reading never crashes, every id found is a non-empty text, and the escaped
// form is always a piece of what the JSON writer writes for the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json/write.h"
#include "core/tarnwick-core/sync/sync_small.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tw::core::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string& id : message_part_attachment_ids(text)) {
    if (id.empty()) std::abort();
  }
  std::string written;
  tw::json::write_string(written, text);
  if (written.find(json_escaped_text(text)) == std::string::npos) std::abort();
  (void)member_kind_from_str(text);
  return 0;
}
