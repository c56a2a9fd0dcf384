// Reads arbitrary bytes as typed recovery words: any text either gives 16 bytes, which write back
// to twelve words that read to the same bytes, or one of the words errors, never a crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tarnwick-core/e2e/recovery_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto bits = recovery_words_to_bits(text);
  if (!bits) {
    auto kind = bits.error().kind;
    if (kind != E2eError::Kind::WordCount && kind != E2eError::Kind::UnknownWord &&
        kind != E2eError::Kind::WordsDoNotFit)
      std::abort();
    return 0;
  }
  auto again = recovery_words_to_bits(recovery_words_from_bits(*bits));
  if (!again || !(*again == *bits)) std::abort();
  return 0;
}
