// Any bytes as an older app's time text: the reader gives milliseconds or none and never reads
// past the text; a text it reads reads the same with blanks around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/importer/source/v1_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto ms = tw::importer::parse_v1_time_ms(text);
  if (ms && size <= 38) {
    if (tw::importer::parse_v1_time_ms(" " + std::string(text) + " ") != ms) std::abort();
  }
  return 0;
}
