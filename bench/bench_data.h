// Where the benchmarks find the shared benchmark data (the recorded editing traces and the rest):
// the folder TWK_DATA names when it is set; else the checkout's `../shared/data` (or one level
// further up, for a checkout in a folder of worktrees), found from the source tree the program was
// built from and, failing that, from the program's own path, so that a build copied or moved with
// its checkout still finds it. A program whose data is missing says in one line what is missing and
// how to point at it, and ends with a failure status instead of aborting.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tw::bench {

inline constexpr const char* kDataEnv = "TWK_DATA";

namespace data_detail {

inline bool holds(const std::filesystem::path& folder, std::string_view relative) {
  std::error_code ec;
  return std::filesystem::exists(folder / relative, ec);
}

// `shared/data` beside an ancestor of `from` (the checkout's ../shared/data, or ../../ of it).
inline std::optional<std::filesystem::path> beside_an_ancestor(std::filesystem::path from, std::string_view relative) {
  for (int up = 0; up < 8 && from.has_relative_path(); ++up, from = from.parent_path()) {
    const std::filesystem::path candidate = from.parent_path() / "shared" / "data";
    if (holds(candidate, relative)) return candidate;
  }
  return std::nullopt;
}

inline std::string program_name() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("benchmark") : self.filename().string();
}

}  // namespace data_detail

// The data folder that holds `relative` (a path inside it, as "editing-traces/seph-blog1.json.gz"),
// or why there is none, as one line for the person running the program.
struct DataLookup {
  std::optional<std::filesystem::path> folder;
  std::string missing;
};

inline DataLookup find_shared_data(std::string_view relative) {
  if (const char* env = std::getenv(kDataEnv); env && *env) {
    if (data_detail::holds(env, relative)) return {std::filesystem::path(env), {}};
    return {std::nullopt, data_detail::program_name() + ": the benchmark data " + std::string(relative) + " is not in " +
                              env + " (" + kDataEnv + "): point " + kDataEnv +
                              " at the folder that holds it, the checkout's ../shared/data"};
  }
#ifdef TWK_SHARED_DATA_DIR
  if (data_detail::holds(TWK_SHARED_DATA_DIR, relative)) return {std::filesystem::path(TWK_SHARED_DATA_DIR), {}};
#endif
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    if (auto found = data_detail::beside_an_ancestor(self.parent_path(), relative)) return {*found, {}};
  }
  return {std::nullopt, data_detail::program_name() + ": the benchmark data " + std::string(relative) +
                            " was not found beside the checkout (../shared/data): set " + kDataEnv +
                            " to the folder that holds it"};
}

// The full path of `relative` in the data folder; when it is missing the program says so in one
// line and ends (status 2).
inline std::string shared_data_file(std::string_view relative) {
  DataLookup found = find_shared_data(relative);
  if (!found.folder) {
    std::fprintf(stderr, "%s\n", found.missing.c_str());
    std::fflush(stdout);
    std::exit(2);
  }
  return (*found.folder / relative).string();
}

}  // namespace tw::bench
