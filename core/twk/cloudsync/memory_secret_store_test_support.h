// The command line's credential store held in memory for tests: reads of one item, or of all,
// can be made to fail as a locked keychain does.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/sync-client/credential_items.h"

namespace tw::cli {

class MemorySecretStore final : public sync_client::SecretStore {
 public:
  sync_client::CredentialRead get(std::string_view key) override {
    if (reads_fail || (failing_item && key == *failing_item)) {
      return std::unexpected(std::string("the keychain is locked"));
    }
    auto it = items.find(std::string(key));
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  bool set(std::string_view key, std::string_view value) override {
    items[std::string(key)] = std::string(value);
    return true;
  }
  void remove(std::string_view key) override { items.erase(std::string(key)); }

  std::map<std::string, std::string> items;
  bool reads_fail = false;
  std::optional<std::string> failing_item;
};

}  // namespace tw::cli
