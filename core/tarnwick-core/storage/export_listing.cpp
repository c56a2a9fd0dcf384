#include "core/tarnwick-core/storage/export_listing.h"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "core/tarnwick-core/commands/unknown_word.h"
#include "core/tarnwick-core/storage/export_file.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// The folder's own machinery at its top: the database copy for AI tools with its journal files,
// and the dot-folder of the folder worker's records. Deeper down these names are the person's.
constexpr std::array<std::string_view, 4> kLeftOutAtTop = {"tarnwick.sqlite", "tarnwick.sqlite-wal",
                                                            "tarnwick.sqlite-shm", ".tarnwick"};

bool left_out_at_top(const fs::path& name) {
  for (std::string_view n : kLeftOutAtTop) {
    if (name.native() == n) return true;
  }
  return false;
}

// Whether `file` is one of the export's own side files. Only a file of the same name can be one
// (they are made fresh for the export), so the identity check runs for those alone.
bool is_side_file(const fs::path& file, std::span<const fs::path> leave_out) {
  for (const fs::path& side : leave_out) {
    if (file.filename() != side.filename()) continue;
    std::error_code ec;
    if (fs::equivalent(file, side, ec)) return true;
  }
  return false;
}

std::string export_relative_text(const fs::path& relative) {
  std::string joined;
  for (const fs::path& piece : relative) {
    if (!joined.empty()) joined += '/';
    joined += piece.native();
  }
  return utf8_lossy(joined);
}

}  // namespace

Result<void> list_export_files(const fs::path& root, const fs::path& folder, std::vector<ExportFile>& out,
                               std::span<const fs::path> leave_out) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail(export_io_error(ec, fmt::format("Could not read the folder {}", folder.string())));
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    const fs::path relative = entry.path().lexically_relative(root);
    if (std::distance(relative.begin(), relative.end()) == 1 && left_out_at_top(relative)) continue;
    // A link could lead anywhere, also back up the tree: links are never followed or copied. The
    // kinds come from the listing itself where the file system gives them, without a look-up per file.
    std::error_code kind_error;
    const bool link = entry.is_symlink(kind_error);
    if (kind_error) return fail(export_io_error(kind_error, "Could not read the folder"));
    if (link) continue;
    if (entry.is_directory(kind_error)) {
      if (auto r = list_export_files(root, entry.path(), out, leave_out); !r) return r;
      continue;
    }
    // Only plain files are data: reading a pipe or a device could wait for ever.
    if (!entry.is_regular_file(kind_error)) continue;
    if (!leave_out.empty() && is_side_file(entry.path(), leave_out)) continue;
    out.push_back({export_relative_text(relative), entry.path()});
  }
  if (ec) return fail(export_io_error(ec, "Could not read the folder"));
  return {};
}

bool is_entry_file_path(std::string_view relative) {
  return relative.size() >= 12 && relative.starts_with("Collections/") && relative.ends_with(".md") &&
         !relative.ends_with("/_schema.md");
}

}  // namespace tw::core
