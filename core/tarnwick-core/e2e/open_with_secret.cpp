#include "core/tarnwick-core/e2e/open_with_secret.h"

#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/ways.h"

namespace tw::core {

RootSecret::~RootSecret() {
  if (password) wipe_bytes(platform::as_writable_bytes(*password));
}

std::optional<RootKey> open_root_with_secret(const RootSecret& secret, const WaysIn& ways) {
  // The errors of the attempts are dropped on purpose: the person learns only that the secret
  // does not open this record, whichever way failed and why.
  if (secret.words) {
    if (auto root = open_words_key_way(ways, *secret.words)) return std::move(*root);
    if (auto root = open_words_way(ways, *secret.words)) return std::move(*root);
    return std::nullopt;
  }
  if (secret.password) {
    if (auto root = open_password_key_way(ways, *secret.password)) return std::move(*root);
    if (auto root = open_password_way(ways, *secret.password)) return std::move(*root);
  }
  return std::nullopt;
}

std::optional<OpenedRecord> open_record_with_secret(const RootSecret& secret, const KeysRecord& record) {
  auto root = open_root_with_secret(secret, record.ways);
  if (!root) return std::nullopt;
  return OpenedRecord{record, std::move(*root)};
}

}  // namespace tw::core
