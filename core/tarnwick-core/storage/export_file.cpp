#include "core/tarnwick-core/storage/export_file.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "core/tarnwick-core/storage/zip_module_loader.h"

namespace tw::core {
namespace {

// 1980-01-01 00:00 in the archive's DOS form: the earliest time it can hold, the same on every
// export so that two exports of the same data are the same bytes.
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint32_t kRegularFile0644 = 0100644;
constexpr uint64_t kSizeTheWriterBreaks = 0xFFFFFFFFu;

}  // namespace

EngineError export_io_error(const std::error_code& error, std::string_view message) {
  return EngineError::make(ErrorCode::Storage, fmt::format("{}: {}.", message, error.message()), std::string(kExportFix));
}

EngineError export_zip_error(std::string_view zip_error_description, std::string_view message) {
  return EngineError::make(ErrorCode::Storage, fmt::format("{}: {}.", message, zip_error_description),
                           std::string(kExportFix));
}

Result<void> readable_or_error(const std::filesystem::path& source) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    return fail(export_io_error(std::error_code(errno, std::generic_category()),
                                fmt::format("Could not read {}", source.string())));
  }
  ::close(fd);
  return {};
}

Result<void> add_file_to_export(zip* archive, std::string_view name, const std::filesystem::path& source) {
  // Only looked at here: the writer opens the file by its name when the archive is closed and reads
  // it to its end, one file at a time (keeping every file open from its adding to the close would
  // run out of open files on a large folder). A file that is gone is named now; one that cannot
  // be opened then is named by readable_or_error after the close fails.
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) {
    return fail(export_io_error(std::error_code(errno, std::generic_category()),
                                fmt::format("Could not read {}", source.string())));
  }
  // At exactly this size the archive writer marks the entry as large but leaves the size out of
  // its large-file record, and the archive no longer opens: refuse rather than report success.
  if (static_cast<uint64_t>(info.st_size) == kSizeTheWriterBreaks) {
    return fail(EngineError::make(
        ErrorCode::Storage,
        fmt::format("Could not write the export file: {} is exactly 4,294,967,295 bytes, a size the archive cannot hold.",
                    source.string()),
        "Make that file a byte larger or smaller (or move it out of the folder), then export again."));
  }
  auto module = zip_module();
  if (!module) return fail(std::move(module.error()));
  const TwkZipModule& z = **module;
  // The writer switches to the large-file form by itself when the file is too large for the plain form.
  zip_source_t* src = z.source_file(archive, source.c_str(), 0, -1);
  if (!src) return fail(export_zip_error(z.strerror(archive), "Could not write the export file"));
  const std::string entry(name);
  const zip_int64_t index = z.file_add(archive, entry.c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    z.source_free(src);
    return fail(export_zip_error(z.strerror(archive), "Could not write the export file"));
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (z.file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
      z.file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kRegularFile0644 << 16) != 0) {
    const std::string why = z.strerror(archive);
    z.remove(archive, i);
    return fail(export_zip_error(why, "Could not write the export file"));
  }
  return {};
}

}  // namespace tw::core
