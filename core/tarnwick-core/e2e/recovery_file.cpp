#include "core/tarnwick-core/e2e/recovery_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <string_view>
#include <system_error>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/platform/atomic_file.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/locked_copy.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/state_store.h"

namespace tw::json {

template <>
struct Record<core::RecoveryFile> {
  using T = core::RecoveryFile;
  static constexpr std::string_view name = "RecoveryFile";
  static constexpr auto fields = std::make_tuple(field<&T::v>("v"), field<&T::record>("record"),
                                                 field<&T::locked>("locked").defaulted());
};

}  // namespace tw::json

namespace tw::core {

json::JsonResult<RecoveryFile> recovery_file_from_json(std::span<const uint8_t> bytes) {
  // The text reader refuses bytes that are not UTF-8, so the bytes are read as text.
  return json::from_text<RecoveryFile>(platform::as_chars(bytes));
}

std::optional<RecoveryFile> read_recovery_file(std::span<const uint8_t> bytes) {
  auto file = recovery_file_from_json(bytes);
  if (!file) return std::nullopt;
  return std::move(*file);
}

}  // namespace tw::core

namespace tw::core {
namespace {

// A temporary name no other writer uses at the same time: two processes (or two engines of one
// process) refreshing the same folder each fill their own file, and the rename puts one whole
// text or the other in place, never a mix.
std::filesystem::path recovery_temp_path(const std::filesystem::path& folder) {
  static std::atomic<uint64_t> counter{0};
  thread_local std::mt19937_64 bits{std::random_device{}()};
  char name[96];
  std::snprintf(name, sizeof name, "e2e-recovery.%lu-%016llx-%llu.json.tmp", platform::current_process_id(),
                static_cast<unsigned long long>(bits()), static_cast<unsigned long long>(counter.fetch_add(1)));
  return folder / name;
}

// Whether the file holds exactly `text`; a file that cannot be read does not.
bool recovery_file_holds(const std::filesystem::path& file, std::string_view text) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string held;
  held.resize(text.size() + 1);
  in.read(held.data(), static_cast<std::streamsize>(held.size()));
  if (in.bad()) return false;
  held.resize(static_cast<size_t>(in.gcount()));
  return held == text;
}

}  // namespace

std::string recovery_file_text(const KeysRecord& record, std::span<const LockedCopy> locked) {
  // Laid out from the compact text, as the nested records' own indented writers are, so the file
  // holds the same members in the same order as the texts the devices exchange.
  std::string compact = "{\"v\":1,\"record\":";
  write_keys_record_json(compact, record);
  compact += ",\"locked\":[";
  for (size_t i = 0; i < locked.size(); ++i) {
    if (i > 0) compact += ',';
    write_locked_copy_json(compact, locked[i]);
  }
  compact += "]}";
  return json::indent_json(compact);
}

std::vector<LockedCopy> recovery_locked_list(const std::optional<LockedCopy>& own,
                                             std::span<const std::string> stored) {
  std::vector<LockedCopy> list;
  if (own) list.push_back(*own);
  for (const std::string& text : stored) {
    auto copy = parse_locked_copy_json(text);
    if (!copy) continue;
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const LockedCopy& c) { return c.device == copy->device; });
    if (!listed) list.push_back(std::move(*copy));
  }
  return list;
}

void put_recovery_file_in(std::span<const std::filesystem::path> folders, const std::optional<std::string>& text) {
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    const std::filesystem::path file = folder / kRecoveryFileName;
    if (!text) {
      std::filesystem::remove(file, ec);
      continue;
    }
    if (recovery_file_holds(file, *text)) continue;
    // A folder that cannot be made still gets its try: the write then fails on its own.
    std::filesystem::create_directories(folder, ec);
    (void)platform::replace_file_atomically(file, recovery_temp_path(folder), *text, platform::FileAccess::Shared);
  }
}

Result<void> write_recovery_files(E2eState& state, Connection& conn) {
  std::vector<std::filesystem::path> folders = state.folders();
  if (std::optional<LockedInfo> info = state.locked_key(); info && !info->folder.empty()) {
    if (std::find(folders.begin(), folders.end(), info->folder) == folders.end()) folders.push_back(info->folder);
  }
  if (folders.empty()) return {};

  auto record = load_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  if (!*record) {
    put_recovery_file_in(folders, std::nullopt);
    return {};
  }
  auto own = ensure_locked_copy(state, conn);
  if (!own) return fail(std::move(own.error()));
  auto stored = list_locked_copies(conn);
  if (!stored) return fail(std::move(stored.error()));
  const std::vector<LockedCopy> locked = recovery_locked_list(*own, *stored);
  put_recovery_file_in(folders, recovery_file_text(**record, locked));
  return {};
}

}  // namespace tw::core
