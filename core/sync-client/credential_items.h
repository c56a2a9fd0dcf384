// This computer's account secrets in the credential store: the cloud session, the device's sync
// key, the device-signing key the desktop app writes, and the engine's end-to-end keys. The
// desktop app reads and writes the same items, so the service text, the item names, the scope
// and the value forms below are fixed.
//
// Every item lives under the service "Tarnwick v2" and is named by its key, "|" and a scope: the
// app identifier, "|" and a hash of the database folder, so each data folder on the computer has
// its own items. Items an older version stored under the bare key are still read (and copied
// under the scoped name) when the data location is the default one.
//
// A credential store that fails to read is a failure, never an absent item: a caller that took
// it for absent would make and store a new key beside one that is still there.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/platform/secret_store.h"
#include "core/schema/error.h"
#include "core/sync-client/credential_service.h"
#include "core/tarnwick-core/storage/memory_key_store.h"
#include "core/tarnwick-core/sync/signer.h"

namespace tw::core {
class Engine;
}

namespace tw::sync_client {

// The product's reverse-domain identifier that scopes the command line's items.
inline constexpr std::string_view kAppIdentifier = "com.tarnwick.twk";
// The most a value may take once written as UTF-16 (the Windows store's limit).
inline constexpr std::size_t kMaxCredentialValueBytes = 2560;
// The longest item name the store takes (its user name field), in UTF-8 bytes.
inline constexpr std::size_t kMaxCredentialNameBytes = 513;

inline constexpr std::string_view kSessionItemName = "cloud-session";
inline constexpr std::string_view kDeviceSigningKeyItem = "device-signing-key";
inline constexpr std::string_view kSyncKeyNotKept = "This computer's keychain did not keep the sync key.";
inline constexpr std::string_view kSyncKeyNotKeptFix =
    "Unlock the keychain (on Windows: sign in to your Windows account), then try again.";
inline constexpr std::string_view kSyncKeyNotGiven = "This computer's keychain did not give the sync key.";
inline constexpr std::string_view kKeyNotKeptText =
    "this computer's keychain did not keep it (unlock the keychain, then try again)";

// A stored text, nothing for an absent item, or the store's failure (a text without the value).
using CredentialRead = std::expected<std::optional<std::string>, std::string>;

// ---- one credential ----

// The value under `item` of the service; an item name over the name limit is a failure.
CredentialRead credential_get(const platform::SecretStore& store, std::string_view item);
// True when the store kept the value; a value over the UTF-16 limit fails at once.
bool credential_set(platform::SecretStore& store, std::string_view item, std::string_view value);
// Removes the item; failures and absent items are ignored.
void credential_delete(platform::SecretStore& store, std::string_view item);

// The bytes `text` takes as UTF-16 (two per code unit); malformed UTF-8 counts each byte as one
// code unit, as the replacement the store would write.
std::size_t utf16_byte_length(std::string_view text);

// ---- item names ----

// The trimmed identifier ("unknown" when empty), "|", and 16 lower-case hex digits: the first 8
// bytes of SHA-256 over the folder's absolute path (no links resolved), fully lower-cased.
std::string keychain_scope(std::string_view app_identifier, const std::filesystem::path& folder);
// "sync-key:" + device id.
std::string sync_key_item_name(std::string_view device);
// The cloud session's key, "cloud-session" (the same for every identifier).
std::string session_item_name(std::string_view app_identifier);
// Whether the data location is the default one: neither TW_DATA_DIR nor TW_FOLDER is present in
// the environment (present and empty counts as present).
bool default_data_location();

// ---- the command line's store ----

// Text items of the command line, addressed by key. Any thread may call it.
class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The value, nothing when absent, or the store's failure.
  virtual CredentialRead get(std::string_view key) = 0;
  // True when the store kept the value.
  virtual bool set(std::string_view key, std::string_view value) = 0;
  // Failures and absent items are ignored.
  virtual void remove(std::string_view key) = 0;
};

// The credential store's SecretStore: key + "|" + scope; with `migrate`, items under the bare key
// are read, copied under the scoped name and left in place, and removed with the scoped one.
class CredentialSecretStore final : public SecretStore {
 public:
  CredentialSecretStore(std::shared_ptr<platform::SecretStore> store, std::string scope, bool migrate);

  CredentialRead get(std::string_view key) override;
  bool set(std::string_view key, std::string_view value) override;
  void remove(std::string_view key) override;

  const std::string& scope() const { return scope_; }
  bool migrate() const { return migrate_; }
  // The stored item name of a key: key, "|", scope.
  std::string item_name(std::string_view key) const;

 private:
  std::shared_ptr<platform::SecretStore> store_;
  std::string scope_;
  bool migrate_ = false;
};

// The store for a database folder over the current user's credential store: scope from
// kAppIdentifier and `folder`, migration when default_data_location(). Never fails.
std::shared_ptr<SecretStore> make_secret_store(const std::filesystem::path& database_folder);
// The same for an opened engine's database folder.
std::shared_ptr<SecretStore> make_secret_store(const core::Engine& engine);

// ---- the engine's keys ----

// The engine's key provider over a SecretStore: each name is kept as base64 text under
// name + ":" + device id. Text that does not decode reads as missing; a failed read is an error.
class KeyStore final : public core::KeyStore {
 public:
  KeyStore(std::string device, std::shared_ptr<SecretStore> store);

  Result<std::optional<core::KeyBytes>> get(std::string_view name) override;
  Result<void> set(std::string_view name, std::span<const uint8_t> bytes) override;
  void remove(std::string_view name) override;

 private:
  std::string key_for(std::string_view name) const;

  std::string device_;
  std::shared_ptr<SecretStore> store_;
};

// Hands the engine a KeyStore for its device id over `store`.
void install_key_store(core::Engine& engine, std::shared_ptr<SecretStore> store);

// This device's sync key: the stored one, or a new key stored first. A stored text that is not
// base64 is replaced; base64 of something else fails ("This is not an Ed25519 device key.") and
// stays. A failed read fails with kSyncKeyNotGiven and makes no key; a store that does not keep
// the new key fails with kSyncKeyNotKept (code storage).
Result<core::Ed25519Signer> load_or_make_sync_key(SecretStore& store, std::string_view device);

}  // namespace tw::sync_client
