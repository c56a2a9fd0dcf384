// Reads arbitrary bytes as the update feed, which comes from a server: never a crash, an entry
// that was read writes and reads back as itself, and choosing this build's entry and version
// never fails in any other way than with its own messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/twk/update/feed.h"
#include "core/twk/update/release_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::update;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto feed = parse_feed(text);
  if (!feed) return 0;
  for (const auto& [name, file] : feed->files) {
    auto again = parse_file_ref(file_ref_json(file));
    if (!again || *again != file) std::abort();
  }
  auto version = feed_version(*feed);
  if (version && !version->empty()) (void)feed_notes(*feed, *version);
  (void)choose_platform_file(*feed, release_public_key());
  return 0;
}
