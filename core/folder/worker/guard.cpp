/*
 * Decides whether starting on a data folder without a database would hide an account that the
 * visible folder still knows. The checks run from the strongest sign to the weakest: a database in
 * the data folder ends the matter, then one in the dot folder, then entry records in the manifest.
 */
#include "core/folder/worker/guard.h"

#include <fmt/format.h>

#include <cstdint>
#include <system_error>

#include "core/folder/disk/manifest_index.h"
#include "core/folder/format/layout.h"
#include "core/platform/whole_file.h"
#include "core/tarnwick-core/locations/data_location.h"
#include "core/tarnwick-core/locations/data_paths.h"

namespace tw::folder {

namespace fs = std::filesystem;

std::optional<std::string> check_data_not_lost(const fs::path& data_folder, const fs::path& folder) {
  std::error_code ec;
  // Any main.sqlite at all (even one that cannot be opened) is the account's own business: the
  // engine reports on it; only its absence would start an empty account.
  if (fs::exists(fs::status(data_folder / std::string(core::kMainDbFileName), ec))) return std::nullopt;
  const fs::path dot = core::dot_folder_path(folder);
  // Checked before the manifest, so a folder that has both is reported by its database and the
  // entries are not counted.
  if (core::main_db_in_folder(dot)) {
    return fmt::format(
        "Tarnwick did not find your data in {}, but your folder {} holds your account's database (in {}). So it "
        "did not start a new, empty account.",
        core::display_path(data_folder), core::display_path(folder), core::display_path(dot));
  }
  const fs::path manifest = folder / std::string(kManifestPath);
  // symlink_status does not follow links, so a manifest that is a dangling link still goes on to
  // be read.
  if (!fs::exists(fs::symlink_status(manifest, ec))) return std::nullopt;
  LoadedManifest loaded = read_manifest(manifest, platform::read_whole_file);
  uint64_t entries = 0;
  for (const auto& [path, record] : loaded.index.files) {
    // Collections, settings, attachments and schemas do not count: a manifest with only those
    // gives no refusal.
    if (record.kind == FileKind::Entry) ++entries;
  }
  if (entries == 0) return std::nullopt;
  std::string count = entries == 1 ? std::string("1 entry") : fmt::format("{} entries", entries);
  return fmt::format(
      "Tarnwick did not find your data in {}, but your folder {} holds {} from your account. So it did not start a "
      "new, empty account.",
      core::display_path(data_folder), core::display_path(folder), count);
}

fs::path folder_location() { return core::data_location().folder; }

}  // namespace tw::folder
