// Any bytes as an older app's database file and its write-ahead log, taken as the importer takes
// them: the input is cut at the first "\n%%\n" into the file and its "-wal" companion, which are
// copied into a work folder and checked there before anything reads them. The copy and its check
// never crash or hang and never touch the source; a copy that passes the check is read, and its
// reader gives an error or every table's rows in ascending id order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/importer/source/v1_copy.h"
#include "core/importer/source/work_copy.h"
#include "fuzz/scratch_files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fs::path folder = scratch_folder("v1_open");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find("\n%%\n");
  const std::string_view file = input.substr(0, cut);
  const std::optional<std::string_view> wal =
      cut == std::string_view::npos ? std::nullopt : std::optional(input.substr(cut + 4));

  std::error_code ec;
  fs::remove_all(folder / "source", ec);
  fs::remove_all(folder / "work", ec);
  fs::create_directories(folder / "source");
  const fs::path source = folder / "source" / "v1.sqlite";
  put_scratch_file(source, file);
  if (wal) put_scratch_file(folder / "source" / "v1.sqlite-wal", *wal);

  auto copy = tw::importer::copy_to_work(source, folder / "work");
  // The source is never opened: its bytes stay, and no companion appears beside it.
  if (scratch_file_bytes(source) != std::optional<std::string>(std::string(file))) std::abort();
  if (wal && scratch_file_bytes(folder / "source" / "v1.sqlite-wal") != std::optional<std::string>(std::string(*wal))) {
    std::abort();
  }
  if (fs::exists(folder / "source" / "v1.sqlite-shm")) std::abort();
  if (!wal && fs::exists(folder / "source" / "v1.sqlite-wal")) std::abort();
  if (!copy) {
    if (copy.error().message.empty()) std::abort();
    return 0;
  }
  auto read = tw::importer::read_v1_copy(copy->string());
  if (!read) {
    if (read.error().message.empty()) std::abort();
    return 0;
  }
  for (const auto& [name, rows] : read->tables) {
    for (size_t i = 1; i < rows.size(); ++i) {
      if (rows[i].id < rows[i - 1].id) std::abort();
    }
  }
  return 0;
}
