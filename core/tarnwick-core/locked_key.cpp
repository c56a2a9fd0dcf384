#include "core/tarnwick-core/locked_key.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <string_view>

namespace tw::core {
namespace {

// locked.sqlite cannot be opened by this program yet: every engine opens with locked items
// off, which keeps rows that belong to the locked side in main.sqlite and never touches an
// existing locked.sqlite.
constexpr std::string_view kNotSupported = "This version of twk cannot open locked.sqlite.";

}  // namespace

LockedKeyState::~LockedKeyState() {
  if (auto* r = std::get_if<LockedReady>(&v_)) OPENSSL_cleanse(r->key.data(), r->key.size());
}

Result<LockedKeyState> settle_locked_key(Connection&, const std::filesystem::path&,
                                         const LockedKeyRequest& request) {
  if (const auto* other = std::get_if<LockedForFolder>(&request)) {
    std::error_code ec;
    if (!std::filesystem::exists(other->folder / "locked.sqlite", ec)) {
      return LockedKeyState(LockedOff{"That folder has no locked items."});
    }
  } else if (std::holds_alternative<LockedFind>(request)) {
    const char* off = std::getenv("TW_LOCKED_OFF");
    if (off != nullptr && std::string_view(off) == "1") {
      return LockedKeyState(LockedOff{"Turned off by TW_LOCKED_OFF=1."});
    }
  }
  return LockedKeyState(LockedOff{std::string(kNotSupported)});
}

}  // namespace tw::core
