// The recovery file from outside bytes (a folder restored from anywhere): the reader never
// crashes or hangs, and every file it accepts, written again, reads back to the same record and
// copies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "core/tarnwick-core/e2e/recovery_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto file = tw::core::read_recovery_file(std::span<const uint8_t>(data, size));
  if (!file) return 0;
  const std::string text = tw::core::recovery_file_text(file->record, file->locked);
  auto again = tw::core::read_recovery_file(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  if (!again || again->v != 1 || !(again->record == file->record) || !(again->locked == file->locked)) std::abort();
  return 0;
}
