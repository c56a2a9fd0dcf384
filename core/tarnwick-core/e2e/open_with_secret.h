// Finding the root key from what the person typed: the recovery words (already turned into
// their 16 bytes) or the encryption password. The newer key way of each secret is tried before
// the older sealed way; a failure of either says nothing beyond "no key", so a wrong secret, a
// missing way and a damaged way look alike.
#pragma once

#include <optional>
#include <string>

#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/e2e/recovery_words.h"

namespace tw::core {

// One of the two secrets; when the words are given the password is not tried.
// The password's bytes are wiped with the value (the words wipe themselves).
struct RootSecret {
  std::optional<WordsBits> words;
  std::optional<std::string> password;
  ~RootSecret();
};

std::optional<RootKey> open_root_with_secret(const RootSecret& secret, const WaysIn& ways);

struct OpenedRecord {
  KeysRecord record;
  RootKey root;
};
// A copy of the record with the root key its ways give to the secret.
std::optional<OpenedRecord> open_record_with_secret(const RootSecret& secret, const KeysRecord& record);

}  // namespace tw::core
