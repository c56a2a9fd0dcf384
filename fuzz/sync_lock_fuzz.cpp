// A lock file of arbitrary bytes (another program's, or a cut one): a fresh one is taken over
// only when it names a holder's process in the lock's form and that process is not running
// (never when it names this very process, which runs), else it is left as it was; a stale one
// is always taken over, and the new lock is released.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform/clock.h"
#include "core/platform/whole_file.h"
#include "core/sync-client/sync_lock.h"

namespace {

class FixedClock final : public tw::platform::Clock {
 public:
  explicit FixedClock(int64_t now) : now_(now) {}
  int64_t now_ms() const override { return now_; }
  std::chrono::steady_clock::time_point steady_now() const override { return {}; }
  void sleep_ms(int64_t) override {}

 private:
  int64_t now_;
};

const std::filesystem::path& lock_fuzz_folder() {
  static const std::filesystem::path folder = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "sync-lock-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tw::sync_client;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path path = lock_fuzz_folder() / kSyncLockFileName;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) std::abort();
  const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;

  if (auto fresh = take_sync_lock(lock_fuzz_folder(), false, FixedClock(modified + 1'000))) {
    const std::optional<uint32_t> holder = sync_lock_holder_pid(text);
    if (!holder || *holder == static_cast<uint32_t>(::getpid()) || !fresh->is_ours()) std::abort();
    return 0;
  }
  if (tw::platform::read_whole_file(path).value_or("<gone>") != text) std::abort();
  {
    auto lock = take_sync_lock(lock_fuzz_folder(), false, FixedClock(modified + 61'000));
    if (!lock || !lock->is_ours()) std::abort();
  }
  if (std::filesystem::exists(path)) std::abort();
  return 0;
}
