#include "core/sync-client/credential_items.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "core/core-pure/view_filters_fold.h"
#include "core/platform/environment.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/storage/sha256.h"

namespace tw::sync_client {

namespace fs = std::filesystem;

namespace {

// The store's item names are its user names, which the Windows store caps; the target name
// (item, ".", service) has a cap of its own.
constexpr std::size_t kMaxCredentialTargetBytes = 32'767;

bool credential_name_fits(std::string_view item) {
  return item.size() <= kMaxCredentialNameBytes &&
         item.size() + 1 + kCredentialService.size() <= kMaxCredentialTargetBytes;
}

// A text that held a secret: overwritten before its memory goes back.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string s) : s_(std::move(s)) {}
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() {
    if (s_.capacity() > 0) OPENSSL_cleanse(s_.data(), s_.capacity());
  }
  const std::string& text() const { return s_; }

 private:
  std::string s_;
};

void wipe_key_bytes(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
}

std::string_view trim_ascii_space(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The absolute path as the platform's full-path rule gives it: "." and ".." folded, no links
// followed, no trailing separator; the path as given when it cannot be made absolute.
fs::path full_path_of(const fs::path& path) {
  fs::path abs = path;
  if (!abs.is_absolute()) {
    std::error_code ec;
    abs = fs::absolute(path, ec);
    if (ec) return path;
  }
  fs::path normal = abs.lexically_normal();
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

EngineError keychain_read_failed() {
  return EngineError::make(ErrorCode::Storage, std::string(kSyncKeyNotGiven), std::string(kSyncKeyNotKeptFix));
}

}  // namespace

// ---- one credential ----

std::size_t utf16_byte_length(std::string_view text) {
  std::size_t bytes = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool whole = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; whole && k < len; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    }
    if (!whole) {
      bytes += 2;  // one replacement character
      ++i;
      continue;
    }
    bytes += len == 4 ? 4 : 2;  // a character beyond the first plane takes a surrogate pair
    i += len;
  }
  return bytes;
}

CredentialRead credential_get(const platform::SecretStore& store, std::string_view item) {
  if (!credential_name_fits(item)) return std::unexpected(std::string("the item name is too long for the keychain"));
  return store.read(kCredentialService, item);
}

bool credential_set(platform::SecretStore& store, std::string_view item, std::string_view value) {
  if (!credential_name_fits(item) || utf16_byte_length(value) > kMaxCredentialValueBytes) return false;
  return store.write(kCredentialService, item, value).has_value();
}

void credential_delete(platform::SecretStore& store, std::string_view item) {
  if (!credential_name_fits(item)) return;
  (void)store.remove(kCredentialService, item);
}

// ---- item names ----

std::string keychain_scope(std::string_view app_identifier, const fs::path& folder) {
  std::string_view id = schema::trim_unicode_space(app_identifier);
  if (id.empty()) id = "unknown";
  const std::string lowered = pure::lower_text(core::display_path(full_path_of(folder)));
  return fmt::format("{}|{}", id, core::sha256_hex(lowered).substr(0, 16));
}

std::string sync_key_item_name(std::string_view device) { return fmt::format("sync-key:{}", device); }

std::string session_item_name(std::string_view) { return std::string(kSessionItemName); }

bool default_data_location() {
  return !platform::env_var("TW_DATA_DIR").has_value() && !platform::env_var("TW_FOLDER").has_value();
}

// ---- the command line's store ----

CredentialSecretStore::CredentialSecretStore(std::shared_ptr<platform::SecretStore> store, std::string scope,
                                             bool migrate)
    : store_(std::move(store)), scope_(std::move(scope)), migrate_(migrate) {}

std::string CredentialSecretStore::item_name(std::string_view key) const { return fmt::format("{}|{}", key, scope_); }

CredentialRead CredentialSecretStore::get(std::string_view key) {
  auto scoped = credential_get(*store_, item_name(key));
  // A store that could not be read says so: taken for absent, it would get a second key.
  if (!scoped || *scoped || !migrate_) return scoped;
  auto old = credential_get(*store_, key);
  if (!old || !*old) return old;
  // Copied under this folder's name so the next read finds it there; the old item stays for
  // older programs that still read it.
  (void)credential_set(*store_, item_name(key), **old);
  return old;
}

bool CredentialSecretStore::set(std::string_view key, std::string_view value) {
  return credential_set(*store_, item_name(key), value);
}

void CredentialSecretStore::remove(std::string_view key) {
  credential_delete(*store_, item_name(key));
  if (migrate_) credential_delete(*store_, key);
}

std::shared_ptr<SecretStore> make_secret_store(const fs::path& database_folder) {
  return std::make_shared<CredentialSecretStore>(
      std::make_shared<platform::SecretStore>(platform::SecretStore::for_current_user()),
      keychain_scope(kAppIdentifier, database_folder), default_data_location());
}

std::shared_ptr<SecretStore> make_secret_store(const core::Engine& engine) { return make_secret_store(engine.folder()); }

// ---- the engine's keys ----

KeyStore::KeyStore(std::string device, std::shared_ptr<SecretStore> store)
    : device_(std::move(device)), store_(std::move(store)) {}

std::string KeyStore::key_for(std::string_view name) const { return fmt::format("{}:{}", name, device_); }

Result<std::optional<core::KeyBytes>> KeyStore::get(std::string_view name) {
  auto read = store_->get(key_for(name));
  if (!read) {
    return fail(EngineError::make(ErrorCode::Storage,
                                  fmt::format("This computer's keychain could not be read ({}).", read.error()),
                                  std::string(kSyncKeyNotKeptFix)));
  }
  if (!*read) return std::optional<core::KeyBytes>();
  WipedText text(std::move(**read));
  // Text that is not base64 is a damaged item: it counts as missing, not as a failure.
  auto bytes = core::base64_decode_lenient(trim_ascii_space(text.text()));
  if (!bytes) return std::optional<core::KeyBytes>();
  return std::optional<core::KeyBytes>(std::move(*bytes));
}

Result<void> KeyStore::set(std::string_view name, std::span<const uint8_t> bytes) {
  WipedText text(core::base64_encode(bytes));
  if (!store_->set(key_for(name), text.text())) {
    return fail(EngineError::make(ErrorCode::Storage, std::string(kKeyNotKeptText), std::string(kSyncKeyNotKeptFix)));
  }
  return {};
}

void KeyStore::remove(std::string_view name) { store_->remove(key_for(name)); }

void install_key_store(core::Engine& engine, std::shared_ptr<SecretStore> store) {
  engine.set_key_store(std::make_shared<KeyStore>(engine.device_id(), std::move(store)));
}

Result<core::Ed25519Signer> load_or_make_sync_key(SecretStore& store, std::string_view device) {
  const std::string key = sync_key_item_name(device);
  auto read = store.get(key);
  // Never make a key after a failed read: the stored one may be there still, and a second key
  // would sign lines the account's other devices cannot check.
  if (!read) return fail(keychain_read_failed());
  if (*read) {
    WipedText text(std::move(**read));
    if (auto bytes = core::base64_decode_lenient(trim_ascii_space(text.text()))) {
      auto signer = core::Ed25519Signer::from_pkcs8(*bytes);
      wipe_key_bytes(*bytes);
      return signer;
    }
  }
  auto made = core::Ed25519Signer::generate();
  if (!made) return made;
  WipedText encoded(core::base64_encode(made->pkcs8()));
  if (!store.set(key, encoded.text())) {
    return fail(EngineError::make(ErrorCode::Storage, std::string(kSyncKeyNotKept), std::string(kSyncKeyNotKeptFix)));
  }
  return made;
}

}  // namespace tw::sync_client
