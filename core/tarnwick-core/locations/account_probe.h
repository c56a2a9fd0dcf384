// Which app data folder holds the person's account. The app data folder is normally the roaming
// app data folder's `Tarnwick`, but Windows keeps a separate copy of the roaming folder for
// programs started from a packaged app: a twk started by a packaged AI desktop app writes into
// that copy. So one person can have two accounts on one computer. This looks into each
// candidate's main.sqlite without changing it, chooses one, and keeps the other so that the
// description can warn about it.
//
// Probes only read: the database is opened read-only and never created; no failure is reported
// (a folder without a usable main.sqlite finds nothing, a database that cannot be queried gives
// unknown values). The process-wide choice is made once, on first use, and then held.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw::core {

inline constexpr std::string_view kProductFolderName = "Tarnwick";
// The package family whose copy of the roaming folder is looked at (an outside AI desktop app).
inline constexpr std::string_view kKnownPackageFamily = "Claude_pzs8sxrjxfjjc";
inline constexpr std::array<std::string_view, 1> kKnownPackageFamilies = {kKnownPackageFamily};

// What one look into a folder's main.sqlite found.
struct AccountProbe {
  std::optional<int64_t> newest_change;  // highest log seq (0 for an empty log); unknown when unreadable
  std::filesystem::path folder;
  std::optional<std::string> device_id;  // the device_id row of meta
  uint64_t size = 0;                     // length of main.sqlite in bytes
  std::optional<std::filesystem::file_time_type> modified;  // last write of main.sqlite

  bool operator==(const AccountProbe&) const = default;
};

struct PackagedAccount {
  std::string family_name;
  AccountProbe probe;
  bool operator==(const PackagedAccount&) const = default;
};

struct AppDataSource {
  enum class Kind {
    FromDataDirEnv,  // named by TW_DATA_DIR (never made by the choice here)
    AppDataFolder,   // the roaming app data folder
    PackagedApp,     // a package's copy, opened by its real path
  };
  Kind kind = Kind::AppDataFolder;
  std::string family_name;  // PackagedApp only

  static AppDataSource packaged(std::string family) { return {Kind::PackagedApp, std::move(family)}; }
  bool operator==(const AppDataSource&) const = default;
};

struct AppDataChoice {
  std::optional<int64_t> newest_change;  // of the chosen account, when known
  std::filesystem::path folder;
  // Accounts found and not chosen, the one compared with the choice first.
  std::vector<AccountProbe> other_accounts;
  AppDataSource source;

  bool operator==(const AppDataChoice&) const = default;
};

// The roaming app data folder joined with `Tarnwick`.
std::filesystem::path default_app_data_folder();

// Looks into the folder's main.sqlite; nothing when it is missing, a directory or empty.
std::optional<AccountProbe> probe_main_db(const std::filesystem::path& folder);

// The account in `packages/<family>/LocalCache/Roaming/Tarnwick`, when there is one.
std::optional<PackagedAccount> probe_packaged_account(const std::filesystem::path& packages_folder,
                                                      std::string_view family_name);

// Chooses between the default folder (probed here) and the packaged accounts found: the one
// with the newer account wins, a tie goes to the default folder, and the same account seen
// twice is taken from the package's copy.
AppDataChoice choose_app_data(const std::filesystem::path& default_folder, std::vector<PackagedAccount> candidates);

// The choice made from the environment now (LOCALAPPDATA names where the packages are).
AppDataChoice compute_app_data_choice();
// The process-wide choice: compute_app_data_choice on first use, then held unchanged; concurrent
// first calls compute it once.
const AppDataChoice& app_data_choice();
std::filesystem::path app_data_folder();

// "data folder {} ({source}[, newest change {}])" and a "; TWO ACCOUNTS: ..." note for each
// other account.
std::string describe_app_data_choice(const AppDataChoice& choice);

}  // namespace tw::core
