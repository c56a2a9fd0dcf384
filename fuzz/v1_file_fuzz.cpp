// Any bytes as an older app's database file, read by the v1 reader: a file that is no database,
// a damaged one or one whose schema holds views, triggers or virtual tables gives an error and
// never a crash or a hang; a file that reads gives every table's rows in ascending id order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "core/importer/source/v1_copy.h"
#include "fuzz/scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path folder = scratch_folder("v1_file");
  const std::filesystem::path path = folder / "v1.sqlite";
  std::error_code ec;
  std::filesystem::remove(folder / "v1.sqlite-wal", ec);
  std::filesystem::remove(folder / "v1.sqlite-shm", ec);
  put_scratch_file(path, std::string_view(reinterpret_cast<const char*>(data), size));
  auto copy = tw::importer::read_v1_copy(path.string());
  if (!copy) {
    if (copy.error().message.empty()) std::abort();
    return 0;
  }
  for (const auto& [name, rows] : copy->tables) {
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].id < rows[i - 1].id) std::abort();
    }
  }
  return 0;
}
