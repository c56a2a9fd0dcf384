/*
 * Probes main.sqlite in the default roaming folder and in the copies kept for packaged apps, then
 * decides which folder to open. compute_app_data_choice gathers the packaged candidates and hands
 * them to choose_app_data, which probes the default folder itself, ranks the candidates and weighs
 * the best one against it. app_data_choice keeps the first result for the life of the process, and
 * app_data_folder reads from that. Failures while probing become unknown values, so every
 * comparison here has to cope with a missing newest change or device id.
 */
#include "core/tarnwick-core/locations/account_probe.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

#include "core/platform/user_folders.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

// Short: a probe runs before every command's first open and must not hang on a busy database.
constexpr int kProbeBusyTimeoutMs = 500;

// A failed prepare, for instance on a missing table, and a failed query both come out as nullopt.
// Each value is therefore unknown on its own, without spoiling the others.
template <class T>
std::optional<T> first_value(Connection& conn, std::string_view sql) {
  auto st = prepare_sql(conn, sql);
  if (!st) return std::nullopt;
  auto v = query_row(*st, {}, column<T>(0));
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Both probes carry a device id: the same account when the ids and the newest changes agree.
// Otherwise the files themselves must agree in length and last write.
bool same_account(const AccountProbe& a, const AccountProbe& b) {
  // The newest changes are compared as optionals: two unknown ones are equal, while 5 and unknown
  // differ. Length and time are ignored once both ids are known.
  if (a.device_id && b.device_id) return *a.device_id == *b.device_id && a.newest_change == b.newest_change;
  return a.size == b.size && a.modified == b.modified;
}

std::string number_or_unknown(const std::optional<int64_t>& n) { return n ? std::to_string(*n) : "unknown"; }

}  // namespace

fs::path default_app_data_folder() { return platform::roaming_app_data_folder() / kProductFolderName; }

std::optional<AccountProbe> probe_main_db(const fs::path& folder) {
  if (!main_db_in_folder(folder)) return std::nullopt;
  const fs::path db = folder / kMainDbFileName;
  AccountProbe probe;
  probe.folder = folder;
  std::error_code ec;
  probe.size = fs::file_size(db, ec);
  // On failure file_size gives the largest possible value, which must not pass for a real length.
  if (ec) probe.size = 0;
  const auto modified = fs::last_write_time(db, ec);
  if (!ec) probe.modified = modified;

  // Read-only and never created: the folder may be another program's copy, which is not ours
  // to write.
  auto conn = Connection::open(db.native(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  // When the open fails, the probe is still returned with length and time, and just the two
  // queried values stay unknown.
  if (conn && conn->set_busy_timeout(kProbeBusyTimeoutMs)) {
    // MAX over an empty table gives NULL. COALESCE makes that 0, so an empty log stays distinct
    // from one that cannot be read.
    probe.newest_change = first_value<int64_t>(*conn, "SELECT COALESCE(MAX(seq), 0) FROM log");
    probe.device_id = first_value<std::string>(*conn, "SELECT value FROM meta WHERE key = 'device_id'");
  }
  return probe;
}

std::optional<PackagedAccount> probe_packaged_account(const fs::path& packages_folder, std::string_view family_name) {
  const fs::path folder = packages_folder / family_name / "LocalCache" / "Roaming" / kProductFolderName;
  auto probe = probe_main_db(folder);
  if (!probe) return std::nullopt;
  return PackagedAccount{std::string(family_name), std::move(*probe)};
}

AppDataChoice choose_app_data(const fs::path& default_folder, std::vector<PackagedAccount> candidates) {
  // Runs before the ranking, so another family's copy cannot win however new its changes are.
  std::erase_if(candidates, [](const PackagedAccount& c) { return c.family_name != kKnownPackageFamily; });
  const std::optional<AccountProbe> p = probe_main_db(default_folder);
  std::stable_sort(candidates.begin(), candidates.end(), [](const PackagedAccount& a, const PackagedAccount& b) {
    const auto& x = a.probe.newest_change;
    const auto& y = b.probe.newest_change;
    // Puts the highest newest change first and unknown ones last: unknown, 5, 9 becomes 9, 5,
    // unknown. Equal ones keep their given order because the sort is stable.
    return x && (!y || *x > *y);
  });

  AppDataChoice from_default;
  from_default.folder = default_folder;
  // Without a database in the default folder this stays unknown, yet the folder is still the
  // answer when no candidate is left.
  from_default.newest_change = p ? p->newest_change : std::nullopt;
  from_default.source = AppDataSource{AppDataSource::Kind::AppDataFolder, {}};
  if (candidates.empty()) return from_default;

  const PackagedAccount& c = candidates.front();
  std::vector<AccountProbe> rest;
  for (size_t i = 1; i < candidates.size(); ++i) rest.push_back(candidates[i].probe);

  AppDataChoice from_package;
  from_package.folder = c.probe.folder;
  from_package.newest_change = c.probe.newest_change;
  from_package.source = AppDataSource::packaged(c.family_name);

  if (!p) {
    from_package.other_accounts = std::move(rest);
    return from_package;
  }
  if (same_account(*p, c.probe)) return from_package;

  // Strictly newer: 5 against 5 stays with the default folder, and so does an unknown packaged
  // value. A known 0 beats an unknown default.
  const bool package_newer = c.probe.newest_change && (!p->newest_change || *c.probe.newest_change > *p->newest_change);
  AppDataChoice& chosen = package_newer ? from_package : from_default;
  // The loser of this comparison goes in front of the lower-ranked candidates, keeping the order
  // other_accounts promises.
  chosen.other_accounts.push_back(package_newer ? *p : c.probe);
  chosen.other_accounts.insert(chosen.other_accounts.end(), rest.begin(), rest.end());
  return chosen;
}

AppDataChoice compute_app_data_choice() {
  const fs::path fallback = default_app_data_folder();
  std::vector<PackagedAccount> candidates;
  // Without a local app data folder there are no candidates, and the default folder is chosen.
  if (auto local = platform::local_app_data_folder()) {
    const fs::path packages = *local / "Packages";
    for (std::string_view family : kKnownPackageFamilies) {
      if (auto account = probe_packaged_account(packages, family)) candidates.push_back(std::move(*account));
    }
  }
  return choose_app_data(fallback, std::move(candidates));
}

const AppDataChoice& app_data_choice() {
  // Later changes to the environment have no effect here; compute_app_data_choice looks afresh
  // each time.
  static const AppDataChoice choice = compute_app_data_choice();
  return choice;
}

fs::path app_data_folder() { return app_data_choice().folder; }

std::string describe_app_data_choice(const AppDataChoice& choice) {
  std::string source;
  switch (choice.source.kind) {
    case AppDataSource::Kind::FromDataDirEnv:
      source = "from TW_DATA_DIR";
      break;
    case AppDataSource::Kind::AppDataFolder:
      source = "the app data folder";
      break;
    case AppDataSource::Kind::PackagedApp:
      source = fmt::format("the account kept for programs started from the packaged app {}, opened by its real path",
                           choice.source.family_name);
      break;
  }
  std::string out = fmt::format("data folder {} ({}", display_path(choice.folder), source);
  // An unknown newest change is left out for the chosen folder, whereas the notes below spell out
  // "unknown".
  if (choice.newest_change) out += fmt::format(", newest change {}", *choice.newest_change);
  out += ')';
  for (const AccountProbe& other : choice.other_accounts) {
    out += fmt::format("; TWO ACCOUNTS: another one, not opened, in {} (newest change {})", display_path(other.folder),
                       number_or_unknown(other.newest_change));
  }
  return out;
}

}  // namespace tw::core
