/*
 * Opens a restored folder and, when its locked part stays closed, finds the locked key with the
 * person's recovery words or password. A plain opening comes first; if that isn't enough, the keys
 * record, the locked key's id and the sealed copies are read from its database, the engine is
 * closed, and the recovery file adds what it holds. The secret opens the root key from the record,
 * the root key opens one of the copies, and the folder is opened a second time with the key found
 * there. Failed database reads are returned as errors, while stored texts that don't parse count
 * as absent.
 */
#include "core/tarnwick-core/e2e/restored_locked.h"

#include <openssl/crypto.h>

#include <string>
#include <utility>
#include <vector>

#include "core/platform/bytes.h"
#include "core/platform/whole_file.h"
#include "core/schema/unicode_text.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/kept_seal.h"
#include "core/tarnwick-core/e2e/key_id_text.h"
#include "core/tarnwick-core/e2e/locked_copy.h"
#include "core/tarnwick-core/e2e/open_with_secret.h"
#include "core/tarnwick-core/e2e/recovery_file.h"
#include "core/tarnwick-core/e2e/recovery_words.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

constexpr std::string_view kFolderKeysDoNotOpen = "Those words or that password do not open this folder's End-to-end keys.";
constexpr std::string_view kFolderKeysDoNotOpenFix = "Check them and try again.";

// One error serves both secrets, so the person isn't told which of the two failed.
EngineError folder_keys_do_not_open() {
  return EngineError::make(ErrorCode::Refused, std::string(kFolderKeysDoNotOpen), std::string(kFolderKeysDoNotOpenFix));
}

// Words of nothing but white space, such as " \t\n ", count as not given.
bool restored_words_given(const UnlockInput& secret) {
  return secret.words && !schema::trim_unicode_space(*secret.words).empty();
}

// Unlike the words, a password isn't trimmed: a single blank is a password.
bool restored_password_given(const UnlockInput& secret) { return secret.password && !secret.password->empty(); }

// What the copied database holds for the locked part, read in one deferred read.
struct RestoredKeyFacts {
  // Empty both when no record is stored and when the stored text doesn't parse.
  std::optional<KeysRecord> record;
  std::optional<std::string> locked_key_id;
  // The order matters, because find_locked_key returns the first copy that opens.
  std::vector<LockedCopy> copies;
};

// This device's copy under "locked_copy", then the other devices' in key order. A stored text
// that does not read is passed over like a copy that does not open.
Result<std::vector<LockedCopy>> restored_locked_copies(Connection& conn) {
  auto exists = sync_e2e_exists(conn);
  if (!exists) return fail(std::move(exists.error()));
  // A database without the table has no copies, which is no error; preparing the query below would
  // fail on it.
  if (!*exists) return std::vector<LockedCopy>{};
  // The plain "locked_copy" sorts ahead of every "locked_copy:..." key because it is their prefix,
  // so ORDER BY alone puts this device first.
  auto st = prepare_cached(
      conn, "SELECT value FROM main.sync_e2e WHERE key = 'locked_copy' OR key LIKE 'locked_copy:%' ORDER BY key");
  if (!st) return fail(std::move(st.error()));
  auto texts = mapped(query_rows_into<std::vector<std::string>>(*st, {}, column<std::string>(0)));
  if (!texts) return fail(std::move(texts.error()));
  std::vector<LockedCopy> copies;
  for (const std::string& text : *texts) {
    if (auto copy = parse_locked_copy_json(text)) copies.push_back(std::move(*copy));
  }
  return copies;
}

Result<RestoredKeyFacts> read_restored_key_facts(Connection& conn) {
  RestoredKeyFacts facts;
  // A stored record that does not read opens nothing here; the recovery file may still hold one.
  auto record_text = sync_e2e_get(conn, e2e_key::kRecord);
  if (!record_text) return fail(std::move(record_text.error()));
  if (*record_text) {
    if (auto record = parse_keys_record_json(**record_text)) facts.record = std::move(*record);
  }
  auto key_id = meta_get(conn, "locked_key_id");
  if (!key_id) return fail(std::move(key_id.error()));
  // A missing id is left for open_restored to refuse, after it has looked for a record.
  facts.locked_key_id = std::move(*key_id);
  auto copies = restored_locked_copies(conn);
  if (!copies) return fail(std::move(copies.error()));
  facts.copies = std::move(*copies);
  return facts;
}

// The folder's recovery file, or none when it is missing or does not read.
std::optional<RecoveryFile> read_restored_recovery_file(const std::filesystem::path& state_folder) {
  auto text = platform::read_whole_file(state_folder / kRecoveryFileName);
  if (!text) return std::nullopt;
  return read_recovery_file(platform::as_bytes(*text));
}

std::optional<RootKey> open_folder_keys_by_password(const KeysRecord& record, const std::string& password) {
  RootSecret secret;
  secret.password = password;
  return open_root_with_secret(secret, record.ways);
}

}  // namespace

Result<RootKey> open_folder_keys(const KeysRecord& record, const UnlockInput& secret) {
  const bool password_given = restored_password_given(secret);
  if (restored_words_given(secret)) {
    auto bits = recovery_words_to_bits(*secret.words);
    if (bits) {
      RootSecret words;
      words.words = std::move(*bits);
      // Words that pass their checksum may still belong to another account; only opening the
      // record shows that they are the right ones.
      if (auto root = open_root_with_secret(words, record.ways)) return std::move(*root);
      if (!password_given) return fail(folder_keys_do_not_open());
    } else if (!password_given) {
      // The reader's own text, such as "there are 11", is shown only when no password is left to
      // try.
      return fail(EngineError::make(ErrorCode::Invalid, bits.error().text(), "Type the 12 recovery words again."));
    }
  } else if (!password_given) {
    // With this return every path without a password has ended, so the dereference of
    // secret.password below has a value.
    return fail(EngineError::make(ErrorCode::Invalid, "Give the recovery words or the password.", "Type one of them."));
  }
  // A restore asks once, so a password given beside words that failed still gets its try.
  if (auto root = open_folder_keys_by_password(record, *secret.password)) return std::move(*root);
  return fail(folder_keys_do_not_open());
}

std::optional<LockedKey> find_locked_key(std::span<const LockedCopy> copies, std::string_view locked_key_id,
                                         const RootKey& root) {
  // The id is compared as text, byte for byte, so a copy naming the same root in upper-case hex is
  // passed over.
  std::string root_hex;
  show_key_id(root.id, root_hex);
  // The name is built from the wanted id and not from the copy, so a copy sealed for another key
  // doesn't open even if its key_id field says otherwise.
  const std::string name = locked_copy_name(locked_key_id);
  for (const LockedCopy& copy : copies) {
    if (copy.key_id != locked_key_id || copy.root != root_hex) continue;
    auto sealed = base64_decode_lenient(copy.sealed);
    if (!sealed) continue;
    auto opened = open_kept(root, name, *sealed);
    // The size is checked before the bytes are copied into the fixed array: 31 bytes would leave
    // its last one zero, and 33 would run past its end.
    if (!opened || opened->size() != LockedKey{}.size()) continue;
    LockedKey key{};
    std::copy(opened->span().begin(), opened->span().end(), key.begin());
    return key;
  }
  return std::nullopt;
}

Result<Engine> Engine::open_restored(std::filesystem::path folder, std::filesystem::path state_folder,
                                     const UnlockInput& secret) {
  auto first = Engine::open_path(folder, state_folder);
  if (!first) return first;
  auto count = first->locked_entry_count();
  if (!count) return fail(std::move(count.error()));
  // The first engine is the answer when its locked part is already open, and also when no secret
  // was given; in that case the caller gets it with the locked part closed.
  if (count->available || unlock_input_is_empty(secret)) return first;

  auto facts = first->read_txn([](Connection& conn) { return read_restored_key_facts(conn); });
  // Closed before the result is looked at, so a failed read leaves no engine open either. The
  // facts own their strings, so they outlive the connection.
  first->close();
  if (!facts) return fail(std::move(facts.error()));

  std::optional<RecoveryFile> file = read_restored_recovery_file(state_folder);
  std::optional<KeysRecord> record = std::move(facts->record);
  // The file's record is used only when the database gave none; the two are never merged.
  if (!record && file) record = std::move(file->record);
  if (!record) {
    return fail(EngineError::make(
        ErrorCode::Refused,
        "This folder has no End-to-end keys, so its locked collections open only on the computer that locked them.",
        "Restore on that computer, or restore without them."));
  }
  std::vector<LockedCopy> copies = std::move(facts->copies);
  // The file's copies are added even when its record wasn't used. Those of another root drop out
  // in find_locked_key, which compares the root's id.
  if (file) copies.insert(copies.end(), file->locked.begin(), file->locked.end());
  // Without the id no copy can be matched, so this is refused before the secret is tried.
  if (!facts->locked_key_id) {
    return fail(EngineError::make(ErrorCode::Invalid, "This folder's database names no locked key.",
                                  "Restore without the locked collections."));
  }
  auto root = open_folder_keys(*record, secret);
  if (!root) return fail(std::move(root.error()));
  std::optional<LockedKey> key = find_locked_key(copies, *facts->locked_key_id, *root);
  if (!key) {
    return fail(EngineError::make(ErrorCode::Refused,
                                  "The words opened the keys, but this folder's locked key has no copy under them (it "
                                  "was locked before End-to-end was on, or on a computer that has not synced since).",
                                  "Open the folder once on the computer that locked it, with sync on, then restore "
                                  "again."));
  }
  auto opened = Engine::open_with_key(std::move(folder), *key);
  // The local key is wiped after the call that reads it, whether or not that opening succeeded.
  // OPENSSL_cleanse is used because a plain memset of memory that isn't read again may be
  // optimised away.
  OPENSSL_cleanse(key->data(), key->size());
  return opened;
}

}  // namespace tw::core
