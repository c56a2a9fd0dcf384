// The key of locked.sqlite, the encrypted file that holds every entry closed to AI or hidden:
// where it comes from each time an engine opens, how it is kept, and how it stays findable
// when the data folder moves.
//
// A key is found, in this order: the switch TW_LOCKED_OFF=1 turns locked items off; a key in
// TW_LOCKED_KEY is used as given; otherwise the account's key id (`locked_key_id` in main.sqlite's
// `meta`) names the key, kept in a key file `locked.key` (data folders the person chose) or in
// the computer's credential store, "the keychain" (folders the app manages). The first time an
// account needs a locked file, a key and a key id are made and kept. A key that cannot be found,
// a key file that holds none, and a key that does not open locked.sqlite are no error: the
// engine opens with locked items off and keeps the reason, one sentence shown after "Locked
// items are not available: " that names where the key was looked for or came from and what is
// wrong with it. Only a failure of main.sqlite itself or of the random source is an error.
//
// A key, once made for a key id, is never replaced while a locked.sqlite exists: the file's
// content would be lost. Nor is a key file of the data folder written over while the account
// has a key id: one that holds no usable key may still be the only copy of the key, a digit
// away from the right one. Key bytes are overwritten with zeros wherever this code lets them
// go, and are never printed or put in a message.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "core/schema/error.h"
#include "core/tarnwick-core/storage/sqlite.h"

namespace tw::platform {
class SecretStore;
}

namespace tw::core {

using LockedKey = std::array<uint8_t, 32>;

enum class LockedKeySource { Keychain, File, Env };

// A key and where it was found. The bytes are wiped when the value goes.
struct LockedReady {
  LockedKey key{};
  LockedKeySource source = LockedKeySource::Env;
  // The key file it was read from, for the source File: the one to check when it opens nothing.
  std::filesystem::path file;

  LockedReady() = default;
  LockedReady(const LockedKey& k, LockedKeySource s) : key(k), source(s) {}
  LockedReady(const LockedReady&) = default;
  LockedReady& operator=(const LockedReady&) = default;
  ~LockedReady();
};

struct LockedOff {
  std::string reason;  // shown after "Locked items are not available: "
  // Where the key came from when one was read and was of no use (a key that does not fit
  // locked.sqlite, a key file that holds no key of this account): named wherever the person is
  // told why locked items are off. None when no key was there at all.
  std::optional<LockedKeySource> source;
  std::filesystem::path file;  // the key file, for the source File
  // What to do about it, when more can be said than for a missing key; else empty.
  std::string fix;
};

// The key an engine opened with, kept unchanged for the engine's whole life.
class LockedKeyState {
 public:
  LockedKeyState() : v_(LockedOff{}) {}
  LockedKeyState(LockedReady r) : v_(std::move(r)) {}
  LockedKeyState(LockedOff o) : v_(std::move(o)) {}

  bool ready() const { return std::holds_alternative<LockedReady>(v_); }
  const LockedReady* ready_state() const { return std::get_if<LockedReady>(&v_); }
  const LockedOff* off_state() const { return std::get_if<LockedOff>(&v_); }

 private:
  std::variant<LockedReady, LockedOff> v_;
};

// How an engine is to find the key: look it up for its own folder, for another folder's
// locked.sqlite (restoring a copy), or take the given key.
struct LockedFind {};
struct LockedForFolder {
  std::filesystem::path folder;
};
struct LockedGiven {
  LockedKey key{};
};
using LockedKeyRequest = std::variant<LockedFind, LockedForFolder, LockedGiven>;

inline constexpr std::string_view kLockedFileName = "locked.sqlite";
inline constexpr std::string_view kLockedKeyFileName = "locked.key";
// The credential-store service under which every locked key is kept.
inline constexpr std::string_view kLockedKeyService = "Tarnwick v2";
// The product's reverse-domain identifier, the first half of a folder tag.
inline constexpr std::string_view kProductServiceId = "com.tarnwick.app";

// ---- key texts ----

// 64 hexadecimal digits of either case after trimming white space at both ends; else nothing.
std::optional<LockedKey> parse_locked_key_hex(std::string_view text);
// The 64 lower-case hexadecimal digits.
std::string locked_key_hex(const LockedKey& key);

// ---- which store a data folder uses ----

// Both paths made absolute lexically (no links followed; each unchanged when that fails) are
// equal component by component, letter case counting.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b);
// TW_LOCKED_KEYCHAIN "1": the credential store; "0": a key file. Otherwise the credential
// store for a folder the app manages (the app data folder, the default app data folder, or a
// folder the location rules call a data folder), a key file for any other.
bool uses_keychain(const std::filesystem::path& folder);
// Items under the older name are looked at only when TW_LOCKED_KEYCHAIN is unset and the
// folder is one the app manages.
bool old_item_names_allowed(const std::filesystem::path& folder);

// The product identifier, "|" and 16 lower-case hexadecimal digits of the SHA-256 of the
// folder's absolute path in lower case: the same for every path text of one folder, different
// for each data folder.
std::string locked_key_folder_tag(const std::filesystem::path& folder);
// "locked-key:" + key id + "|" + folder tag.
std::string locked_key_item_name(std::string_view key_id, const std::filesystem::path& folder);
// "locked-key:" + key id: the name earlier versions used.
std::string old_locked_key_item_name(std::string_view key_id);

// ---- the credential store ----

// The key, nothing when no item holds it, or an error text.
using KeychainLookup = std::expected<std::optional<LockedKey>, std::string>;

// Looks under the current name, then (when allowed) under the old one. A key found only under
// the old name is copied to the current name when `copy_old` is set (a failed copy is reported
// on standard error and the key is used all the same); the old item is never deleted.
KeychainLookup find_locked_key_in_keychain(platform::SecretStore& store, std::string_view key_id,
                                           const std::filesystem::path& folder, bool copy_old = true);
// Stores the key under the current name and reads it back; a read-back that differs is an error.
std::expected<void, std::string> keep_locked_key_in_keychain(platform::SecretStore& store, std::string_view key_id,
                                                             const std::filesystem::path& folder, const LockedKey& key);

// ---- the key file ----

// What `folder`/locked.key gave: nothing there, this account's key, or why it gives none. The
// fault completes "The key file {path} …" ("is not a key: it has no \":\" …"), and never holds
// anything read from the file.
struct LockedKeyFileRead {
  bool present = false;  // something is at the path, whatever it holds
  std::optional<LockedKey> key;
  std::string fault;  // when present without a key

  LockedKeyFileRead() = default;
  LockedKeyFileRead(LockedKeyFileRead&& other) noexcept;  // wipes the key it moves from
  LockedKeyFileRead& operator=(LockedKeyFileRead&&) = delete;
  ~LockedKeyFileRead();
};
LockedKeyFileRead inspect_locked_key_file(const std::filesystem::path& folder, std::string_view key_id);

// The key in `folder`/locked.key when that file is a private file of this user, holds one line
// "<key id>:<key>" for exactly this key id, and is valid UTF-8; else nothing.
std::optional<LockedKey> read_locked_key_file(const std::filesystem::path& folder, std::string_view key_id);
// Writes `folder`/locked.key (mode 0600) through locked.key.part, replacing an older file in one
// step.
std::expected<void, std::error_code> write_locked_key_file(const std::filesystem::path& folder,
                                                           std::string_view key_id, const LockedKey& key);

// ---- finding the key ----

// The key for an engine opening `folder`, `conn` being its main.sqlite (open and upgraded).
// May make and keep a new key and key id (see the file comment); making one runs under
// main.sqlite's write lock, so two processes starting a new account at once agree on one key.
Result<LockedKeyState> locked_key_source(Connection& conn, const std::filesystem::path& folder,
                                         platform::SecretStore& store);

// As locked_key_source, for an engine that can write nothing: no key is ever made, and where
// one would be, locked items are off.
Result<LockedKeyState> find_locked_key(Connection& conn, const std::filesystem::path& folder,
                                       platform::SecretStore& store);

// The fix of a key that does not open locked.sqlite: what to check, named for where the key
// came from (the key file by its path, TW_LOCKED_KEY, the keychain).
std::string locked_key_check_fix(const LockedReady& ready);

// The state of an engine whose key, found for its own folder, does not open locked.sqlite:
// off, with a reason that names where the key came from. Nothing is changed for it: the key stays where it
// was, as it was, and so does the file.
LockedOff locked_key_does_not_fit(const LockedReady& ready);

// What the check of a folder found: nothing when it has no locked.sqlite, else the key.
struct LockedCheck {
  std::optional<LockedReady> found;
};

// The key of `folder`'s locked.sqlite, without making a key or writing anything (not even the
// copy of an old credential item); an error text when it cannot be found.
std::expected<LockedCheck, std::string> check_locked_key(Connection& conn, const std::filesystem::path& folder,
                                                         platform::SecretStore& store);

// After the data folder moved to `new_folder`: makes the key findable from there. True when
// nothing more is to be done, false when the caller must carry locked.key into the new folder.
std::expected<bool, std::string> keep_locked_key_after_move(Connection& conn, const LockedCheck& old_check,
                                                            const std::filesystem::path& new_folder,
                                                            platform::SecretStore& store);

// The key an engine opening `folder` asks for with `request`.
Result<LockedKeyState> settle_locked_key(Connection& conn, const std::filesystem::path& folder,
                                         const LockedKeyRequest& request, platform::SecretStore& store);

// The notAllowed error of every operation on locked items while they are off:
// "Locked items are not available: {reason}".
EngineError locked_unavailable(std::string_view reason);
// The same with the state's own fix, when it has one.
EngineError locked_unavailable(const LockedOff& off);

}  // namespace tw::core
