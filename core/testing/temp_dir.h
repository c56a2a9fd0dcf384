// A fresh, empty folder for one test, removed with everything in it when the value goes.
#pragma once

#include <cstddef>
#include <filesystem>

namespace tw::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// The regular files anywhere under `folder`; 0 when it does not exist.
size_t count_regular_files(const std::filesystem::path& folder);

}  // namespace tw::testing
