// The pointer file location.json as any program or person may have left it. Reading never
// crashes or hangs and gives a pointer or a sentence that names the file; a pointer read is
// written by the pointer file's writer into a file that reads back to the same pointer, and that
// file is written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/tarnwick-core/locations/pointer_file.h"
#include "fuzz/scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::core;
  static const std::filesystem::path folder = scratch_folder("pointer");
  static const std::filesystem::path given = folder / "location.json";
  static const std::filesystem::path written = folder / "written.json";
  static const std::filesystem::path rewritten = folder / "rewritten.json";

  put_scratch_file(given, std::string_view(reinterpret_cast<const char*>(data), size));
  const PointerFileRead read = read_pointer_file(given);
  if (!read) {
    if (read.error().find(given.filename().string()) == std::string::npos) std::abort();
    return 0;
  }
  if (!*read) std::abort();  // the file is there

  // The writer fills in a time and the about text where the pointer has none.
  Pointer pointer = **read;
  if (!pointer.updated_at) pointer.updated_at = "2026-01-02T03:04:05Z";
  if (!pointer.about) pointer.about = std::string(kPointerAbout);

  if (!write_pointer_file(written, pointer)) std::abort();
  const PointerFileRead again = read_pointer_file(written);
  if (!again || !*again || **again != pointer) std::abort();
  if (!write_pointer_file(rewritten, **again)) std::abort();
  if (scratch_file_bytes(written) != scratch_file_bytes(rewritten)) std::abort();
  return 0;
}
