#include "core/sync-client/local_state.h"

#include <fmt/format.h>

#include <mutex>

#include "core/json/codec.h"
#include "core/platform/atomic_file.h"
#include "core/platform/whole_file.h"

namespace tw::json {

template <>
struct Record<sync_client::Admitted> {
  static constexpr std::string_view name = "Admitted";
  static constexpr auto fields = std::make_tuple(field<&sync_client::Admitted::device>("device"),
                                                 field<&sync_client::Admitted::at>("at"));
};

template <>
struct Record<sync_client::Local> {
  using L = sync_client::Local;
  static constexpr std::string_view name = "Local";
  static constexpr auto fields = std::make_tuple(
      field<&L::device>("device").defaulted(), field<&L::paused>("paused").defaulted(),
      field<&L::listOwed>("listOwed").defaulted(), field<&L::snapshotOwed>("snapshotOwed").defaulted(),
      field<&L::lastSyncedAt>("lastSyncedAt"), field<&L::removed>("removed").defaulted(),
      field<&L::accountName>("accountName"), field<&L::accountEmail>("accountEmail"),
      field<&L::e2eAdmitted>("e2eAdmitted").defaulted().when_not_empty());
};

}  // namespace tw::json

namespace tw::sync_client {

namespace fs = std::filesystem;

std::optional<Local> parse_local(std::string_view text) {
  auto local = json::from_text<Local>(text);
  if (!local) return std::nullopt;
  return std::move(*local);
}

std::string local_text(const Local& local) { return json::indent_json(json::to_json(local)); }

Local fresh_local(std::string_view device) {
  Local local;
  local.device = std::string(device);
  return local;
}

Local load_local(const fs::path& app_data, std::string_view device) {
  auto text = platform::read_whole_file(app_data / kLocalStateFileName);
  if (!text) return fresh_local(device);
  auto local = parse_local(*text);
  // A record of another device (or of none) is never used: this computer's device changed, and
  // its flags and times would describe someone else's sync.
  if (!local || local->device != device) return fresh_local(device);
  return std::move(*local);
}

std::expected<void, std::error_code> save_local(const Local& local, const fs::path& app_data) {
  const fs::path target = app_data / kLocalStateFileName;
  fs::path temp = target;
  temp += fmt::format(".{}.part", platform::current_process_id());
  // One temporary name per process, so the writes of this process take turns.
  static std::mutex writing;
  std::lock_guard lock(writing);
  const std::string text = local_text(local);
  // A file that already says this is left alone: no new file, no rename, nothing for the disk.
  if (auto held = platform::read_whole_file(target); held && *held == text) return {};
  // The desktop app writes the same file; a rename leaves it whole whoever is cut off. It is
  // written after every round of every command, and what a power cut could cost is a last-synced
  // time, which the next round writes again: not worth two flushes to the disk on each command.
  return platform::replace_file_atomically(target, temp, text, platform::FileAccess::OwnerOnly,
                                           platform::Durability::Unflushed);
}

}  // namespace tw::sync_client
