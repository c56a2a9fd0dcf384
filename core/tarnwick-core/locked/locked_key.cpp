#include "core/tarnwick-core/locked/locked_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fmt/format.h>

#include "core/platform/atomic_file.h"
#include "core/platform/environment.h"
#include "core/platform/file_lock.h"
#include "core/platform/secret_store.h"
#include "core/tarnwick-core/locations/account_probe.h"
#include "core/tarnwick-core/locations/data_paths.h"
#include "core/tarnwick-core/storage/hex.h"
#include "core/tarnwick-core/storage/ids.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/storage/storage_error.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kKeyIdMeta = "locked_key_id";
constexpr std::string_view kItemPrefix = "locked-key:";
// A key file holds one short line; a larger file is not one.
constexpr off_t kMaxKeyFileSize = 4096;

constexpr std::string_view kDamagedItem = "The keychain item for the locked key is damaged.";
constexpr std::string_view kNotKept = "The keychain did not keep the locked key.";
constexpr std::string_view kNotMovedWarning =
    "tarnwick: the locked key could not be moved to its new keychain name; the old name is used for now\n";

// A text that held key material: overwritten before its memory is handed back.
class KeySecretText {
 public:
  KeySecretText() = default;
  explicit KeySecretText(std::string s) : s_(std::move(s)) {}
  KeySecretText(const KeySecretText&) = delete;
  KeySecretText& operator=(const KeySecretText&) = delete;
  ~KeySecretText() {
    if (s_.capacity() > 0) OPENSSL_cleanse(s_.data(), s_.capacity());
  }
  std::string& text() { return s_; }
  const std::string& text() const { return s_; }

 private:
  std::string s_;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view key_trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}


// The path made absolute without looking at the disk: the current folder in front of a relative
// path, "." and ".." resolved, no trailing separator. Unchanged when the current folder is
// unknown.
fs::path lexical_absolute(const fs::path& path) {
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

// A folder the app keeps for itself rather than one the person chose.
bool app_managed(const fs::path& folder) {
  return same_folder(folder, app_data_folder()) || same_folder(folder, default_app_data_folder()) ||
         is_data_folder(folder);
}

std::string sha256_prefix_hex(std::string_view text, size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr) != 1) len = 0;
  return to_hex(std::span<const uint8_t>(digest, std::min<size_t>(bytes, len)));
}

// ---- one credential item ----

platform::SecretRead read_keychain_item(platform::SecretStore& store, std::string_view name) {
  return store.read(kLockedKeyService, name);
}

platform::SecretDone write_keychain_item(platform::SecretStore& store, std::string_view name, std::string_view text) {
  return store.write(kLockedKeyService, name, text);
}

// ---- the key files ----

struct LockedFileFacts {
  bool exists = false;
  bool empty = false;  // 0 bytes, and no write-ahead log with content beside it
};

// Whether locked.sqlite is there (its metadata can be read) and holds nothing at all. A
// 0-byte file whose write-ahead log has content is not empty: a new database keeps its first
// pages in the log until a checkpoint, so another process may be filling it right now.
LockedFileFacts look_at_locked_file(const fs::path& folder) {
  LockedFileFacts facts;
  const fs::path path = folder / kLockedFileName;
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  if (ec || !fs::exists(st)) return facts;
  facts.exists = true;
  const auto size = fs::file_size(path, ec);
  if (ec || size != 0) return facts;
  fs::path wal = path;
  wal += "-wal";
  const fs::file_status wal_st = fs::status(wal, ec);
  if (!ec && fs::exists(wal_st)) {
    const auto wal_size = fs::file_size(wal, ec);
    if (ec || wal_size != 0) return facts;
  }
  facts.empty = true;
  return facts;
}

void remove_locked_files(const fs::path& folder) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path p = folder / kLockedFileName;
    p += suffix;
    fs::remove(p, ec);
  }
}

// What the key files gave: the key, or why none did.
struct KeyFileSearch {
  std::optional<LockedReady> found;
  // The folders looked in, the data folder first.
  std::vector<fs::path> folders;
  // The first key file that was there without this account's key, and what is wrong with it.
  std::optional<fs::path> faulty;
  std::string fault;
  // Something is at locked.key in the data folder: a new key file would be written over it.
  bool in_the_way = false;
};

// The key file of the data folder, then the one of its parent folder; the key with the file's path.
KeyFileSearch key_from_files(const fs::path& folder, std::string_view key_id) {
  KeyFileSearch search;
  search.folders.push_back(folder);
  if (auto parent = parent_folder(lexical_absolute(folder)); parent && !parent->empty()) {
    search.folders.push_back(*parent);
  }
  for (size_t i = 0; i < search.folders.size(); ++i) {
    const fs::path& in = search.folders[i];
    LockedKeyFileRead read = inspect_locked_key_file(in, key_id);
    if (i == 0) search.in_the_way = read.present;
    if (read.key) {
      search.found = LockedReady(*read.key, LockedKeySource::File);
      search.found->file = in / kLockedKeyFileName;
      return search;
    }
    if (read.present && !search.faulty) {
      search.faulty = in / kLockedKeyFileName;
      search.fault = std::move(read.fault);
    }
  }
  return search;
}

// Why locked items cannot be opened (or, for a check, checked) when the key files and the
// keychain gave no key: the key file that holds none, else every place that was looked at.
// `files` is empty in keychain mode, where no key file is read.
std::string no_key_reason(const KeyFileSearch* files, std::string_view tail) {
  if (files != nullptr && files->faulty) {
    return fmt::format("The key file {} {}, so {}", display_path(*files->faulty), files->fault, tail);
  }
  if (files != nullptr && !files->folders.empty()) {
    std::string where = display_path(files->folders.front());
    if (files->folders.size() > 1) where += fmt::format(" or in {}", display_path(files->folders.back()));
    return fmt::format("There is no {} in {}, and the locked key is not in this computer's keychain, so {}",
                       kLockedKeyFileName, where, tail);
  }
  return fmt::format("The locked key is not in this computer's keychain, so {}", tail);
}

// The state for a key file that holds no key of this account: off, naming the file, with what
// to do about it.
LockedKeyState faulty_key_file(const KeyFileSearch& files, std::string_view key_id) {
  LockedOff o;
  o.reason = no_key_reason(&files, "locked items cannot be opened. Nothing was changed.");
  o.source = LockedKeySource::File;
  o.file = *files.faulty;
  o.fix = fmt::format(
      "Mend {}: it must be a file of yours that only you can change, holding one line: this account's key id {}, "
      "\":\" and the locked key as 64 hexadecimal digits.",
      display_path(*files.faulty), key_id);
  return LockedKeyState(std::move(o));
}

Result<LockedKey> random_locked_key() {
  LockedKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return fail(EngineError::make(ErrorCode::Internal, "No random numbers for the locked key.", std::string(kBugFix)));
  }
  return key;
}

// ---- finding the key ----

// The lookup found no key and a new one may be made: for the key id the account has, or with a
// new key id; `remove_empty_file` when an empty locked.sqlite is in the way.
struct MakeKey {
  std::optional<std::string> key_id;
  bool remove_empty_file = false;
};
using Decision = std::variant<LockedKeyState, MakeKey>;

LockedKeyState off(std::string reason) {
  LockedOff o;
  o.reason = std::move(reason);
  return LockedKeyState(std::move(o));
}

// Everything of the lookup that only reads: the key, the reason it is off, or that a key may be
// made.
Result<Decision> decide_key(Connection& conn, const fs::path& folder, platform::SecretStore& store) {
  const LockedFileFacts locked_file = look_at_locked_file(folder);
  auto key_id = meta_get(conn, kKeyIdMeta);
  if (!key_id) return fail(std::move(key_id.error()));

  if (!*key_id) {
    if (!locked_file.exists || locked_file.empty) return MakeKey{std::nullopt, locked_file.exists};
    return off("locked.sqlite exists but this account has no locked key id. Nothing was changed.");
  }
  const std::string& id = **key_id;

  std::optional<KeyFileSearch> files;
  if (!uses_keychain(folder)) {
    files = key_from_files(folder, id);
    if (files->found) return LockedKeyState(std::move(*files->found));
  }
  KeychainLookup found = find_locked_key_in_keychain(store, id, folder);
  if (found && *found) return LockedKeyState(LockedReady(**found, LockedKeySource::Keychain));
  // A key file that holds no key says more than the keychain: in this folder the key lives in
  // a file. And a new key is not made over a file of the data folder that holds none: it may be
  // the only copy of this account's key, a digit away from the right one.
  if (files && files->faulty && (locked_file.exists || files->in_the_way)) return faulty_key_file(*files, id);
  if (!found) {
    return off(fmt::format(
        "The keychain could not be read ({}), so locked items cannot be opened. Nothing was changed.", found.error()));
  }
  if (locked_file.exists) {
    return off(no_key_reason(files ? &*files : nullptr, "locked items cannot be opened. Nothing was changed."));
  }

  // Another process may have kept a key since the first look: then it is not replaced.
  auto again = read_keychain_item(store, locked_key_item_name(id, folder));
  if (again && !*again && old_item_names_allowed(folder)) again = read_keychain_item(store, old_locked_key_item_name(id));
  if (!again) return off(fmt::format("The keychain could not be read ({}). Nothing was changed.", again.error()));
  if (*again) {
    KeySecretText wipe_it(std::move(**again));
    return off("This account's locked key is in the keychain but could not be used here. Nothing was changed.");
  }
  return MakeKey{id, false};
}

// Makes and keeps a key, inside the caller's write transaction on main.sqlite. An Off result
// means nothing may be committed.
Result<LockedKeyState> make_key(Connection& conn, const fs::path& folder, platform::SecretStore& store,
                                const MakeKey& plan) {
  auto key = random_locked_key();
  if (!key) return fail(std::move(key.error()));
  const LockedReady made(*key, uses_keychain(folder) ? LockedKeySource::Keychain : LockedKeySource::File);
  OPENSSL_cleanse(key->data(), key->size());
  const std::string key_id = plan.key_id.value_or(new_row_id_text());

  if (made.source == LockedKeySource::Keychain) {
    if (auto kept = keep_locked_key_in_keychain(store, key_id, folder, made.key); !kept) {
      return off(fmt::format("The keychain could not keep a key ({}); private items stay in main.sqlite.", kept.error()));
    }
  } else if (auto written = write_locked_key_file(folder, key_id, made.key); !written) {
    return off(fmt::format("Could not write {} ({}); private items stay in main.sqlite.", kLockedKeyFileName,
                           written.error().message()));
  }
  if (plan.remove_empty_file) remove_locked_files(folder);
  if (auto r = meta_set(conn, kKeyIdMeta, key_id); !r) return fail(std::move(r.error()));
  return LockedKeyState(made);
}

void key_rollback(Connection& conn) {
  if (conn.in_transaction()) (void)conn.execute_batch("ROLLBACK");
}

}  // namespace

LockedReady::~LockedReady() { OPENSSL_cleanse(key.data(), key.size()); }

// ---- key texts ----

std::optional<LockedKey> parse_locked_key_hex(std::string_view text) {
  text = key_trim(text);
  if (text.size() != 64) return std::nullopt;
  LockedKey key{};
  if (!from_hex_into(text, key)) return std::nullopt;  // wiped by the reader
  return key;
}

std::string locked_key_hex(const LockedKey& key) {
  std::string out;
  out.reserve(64);
  append_hex(out, key);
  return out;
}

// ---- folders ----

bool same_folder(const fs::path& a, const fs::path& b) { return lexical_absolute(a) == lexical_absolute(b); }

bool uses_keychain(const fs::path& folder) {
  const auto choice = platform::env_var("TW_LOCKED_KEYCHAIN");
  if (choice == "1") return true;
  if (choice == "0") return false;
  return app_managed(folder);
}

bool old_item_names_allowed(const fs::path& folder) {
  return !platform::env_var("TW_LOCKED_KEYCHAIN").has_value() && app_managed(folder);
}

std::string locked_key_folder_tag(const fs::path& folder) {
  std::string text = display_path(lexical_absolute(folder));
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return fmt::format("{}|{}", kProductServiceId, sha256_prefix_hex(text, 8));
}

std::string locked_key_item_name(std::string_view key_id, const fs::path& folder) {
  return fmt::format("{}{}|{}", kItemPrefix, key_id, locked_key_folder_tag(folder));
}

std::string old_locked_key_item_name(std::string_view key_id) { return fmt::format("{}{}", kItemPrefix, key_id); }

// ---- the credential store ----

KeychainLookup find_locked_key_in_keychain(platform::SecretStore& store, std::string_view key_id,
                                           const fs::path& folder, bool copy_old) {
  const std::string current = locked_key_item_name(key_id, folder);
  auto text = read_keychain_item(store, current);
  if (!text) return std::unexpected(std::move(text.error()));
  if (*text) {
    KeySecretText stored(std::move(**text));
    auto key = parse_locked_key_hex(stored.text());
    if (!key) return std::unexpected(std::string(kDamagedItem));
    return key;
  }
  if (!old_item_names_allowed(folder)) return std::optional<LockedKey>();

  auto old_text = read_keychain_item(store, old_locked_key_item_name(key_id));
  if (!old_text) return std::unexpected(std::move(old_text.error()));
  if (!*old_text) return std::optional<LockedKey>();
  KeySecretText stored(std::move(**old_text));
  auto key = parse_locked_key_hex(stored.text());
  if (!key) return std::unexpected(std::string(kDamagedItem));

  if (copy_old) {
    bool moved = false;
    if (write_keychain_item(store, current, stored.text())) {
      auto back = read_keychain_item(store, current);
      if (back && *back) {
        KeySecretText back_text(std::move(**back));
        moved = back_text.text() == stored.text();
      }
    }
    if (!moved) std::fwrite(kNotMovedWarning.data(), 1, kNotMovedWarning.size(), stderr);
  }
  return key;
}

std::expected<void, std::string> keep_locked_key_in_keychain(platform::SecretStore& store, std::string_view key_id,
                                                             const fs::path& folder, const LockedKey& key) {
  const std::string name = locked_key_item_name(key_id, folder);
  KeySecretText hex(locked_key_hex(key));
  if (auto w = write_keychain_item(store, name, hex.text()); !w) return std::unexpected(std::move(w.error()));
  auto back = read_keychain_item(store, name);
  if (!back || !*back) return std::unexpected(std::string(kNotKept));
  KeySecretText back_text(std::move(**back));
  auto parsed = parse_locked_key_hex(back_text.text());
  const bool same = parsed && CRYPTO_memcmp(parsed->data(), key.data(), key.size()) == 0;
  if (parsed) OPENSSL_cleanse(parsed->data(), parsed->size());
  if (!same) return std::unexpected(std::string(kNotKept));
  return {};
}

// ---- the key file ----

LockedKeyFileRead::LockedKeyFileRead(LockedKeyFileRead&& other) noexcept
    : present(other.present), key(other.key), fault(std::move(other.fault)) {
  if (other.key) OPENSSL_cleanse(other.key->data(), other.key->size());
  other.key.reset();
}

LockedKeyFileRead::~LockedKeyFileRead() {
  if (key) OPENSSL_cleanse(key->data(), key->size());
}

namespace {

std::string unreadable_key_file(int error) {
  return fmt::format("cannot be read ({})", std::generic_category().message(error));
}

// Why the open key file `fd` holds no key for `key_id`; empty, with the key in `key`, when it
// holds one. The faults describe the text without quoting it: what stands in a key file may be
// a key, or most of one.
std::string key_file_fault(int fd, std::string_view key_id, std::optional<LockedKey>& key) {
  // A key file that another account could have written is not trusted: it could hand this
  // account a key someone else knows (the parent folder of a data folder may be shared).
  struct stat st {};
  if (::fstat(fd, &st) != 0) return unreadable_key_file(errno);
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  if (st.st_uid != ::geteuid()) return "belongs to another user, so its key is not trusted";
  if ((st.st_mode & 022) != 0) return "can be changed by other users, so its key is not trusted";
  constexpr std::string_view kTooLarge = "is not a key: it is larger than a key file";
  if (st.st_size > kMaxKeyFileSize) return std::string(kTooLarge);
  KeySecretText content;
  content.text().resize(static_cast<size_t>(kMaxKeyFileSize) + 1);
  size_t have = 0;
  for (;;) {
    const ssize_t n = ::read(fd, content.text().data() + have, content.text().size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unreadable_key_file(errno);
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
    if (have > static_cast<size_t>(kMaxKeyFileSize)) return std::string(kTooLarge);
  }
  const std::string_view text = key_trim(std::string_view(content.text()).substr(0, have));
  if (utf8_problem(text)) return "is not a key: it is not UTF-8 text";
  if (text.empty()) return "is empty";
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return "is not a key: it has no \":\" between a key id and the key";
  if (text.substr(0, colon) != key_id) return fmt::format("is for another key id than this account's ({})", key_id);
  key = parse_locked_key_hex(text.substr(colon + 1));
  if (key) return {};
  size_t characters = 0;
  for (char c : key_trim(text.substr(colon + 1))) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  if (characters != 64) {
    return fmt::format("is not a key: after the key id come {} characters where 64 hexadecimal digits belong",
                       characters);
  }
  return "is not a key: after the key id comes a character that is not a hexadecimal digit";
}

}  // namespace

LockedKeyFileRead inspect_locked_key_file(const fs::path& folder, std::string_view key_id) {
  LockedKeyFileRead out;
  const fs::path path = folder / kLockedKeyFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return out;
    out.present = true;
    out.fault = unreadable_key_file(error);
    return out;
  }
  out.present = true;
  platform::FileHandle handle(fd);
  out.fault = key_file_fault(fd, key_id, out.key);
  return out;
}

std::optional<LockedKey> read_locked_key_file(const fs::path& folder, std::string_view key_id) {
  LockedKeyFileRead read = inspect_locked_key_file(folder, key_id);
  std::optional<LockedKey> key = read.key;
  return key;
}

std::expected<void, std::error_code> write_locked_key_file(const fs::path& folder, std::string_view key_id,
                                                           const LockedKey& key) {
  KeySecretText line(fmt::format("{}:{}\n", key_id, locked_key_hex(key)));
  fs::path part = folder / kLockedKeyFileName;
  part += ".part";
  return platform::replace_file_atomically(folder / kLockedKeyFileName, part, line.text(),
                                           platform::FileAccess::OwnerOnly);
}

// ---- finding the key ----

namespace {

// What the environment settles before any lookup: locked items switched off, or a key given.
std::optional<LockedKeyState> locked_key_from_environment() {
  if (platform::env_var("TW_LOCKED_OFF") == "1") return off("Turned off by TW_LOCKED_OFF=1.");
  if (auto env = platform::env_var("TW_LOCKED_KEY")) {
    KeySecretText text(std::move(*env));
    if (auto key = parse_locked_key_hex(text.text())) {
      LockedReady ready(*key, LockedKeySource::Env);
      OPENSSL_cleanse(key->data(), key->size());
      return LockedKeyState(std::move(ready));
    }
  }
  return std::nullopt;
}

}  // namespace

Result<LockedKeyState> find_locked_key(Connection& conn, const fs::path& folder, platform::SecretStore& store) {
  if (auto settled = locked_key_from_environment()) return std::move(*settled);
  auto found = decide_key(conn, folder, store);
  if (!found) return fail(std::move(found.error()));
  if (auto* settled = std::get_if<LockedKeyState>(&*found)) return std::move(*settled);
  return off("This account has no locked key yet, and a data folder that cannot be written cannot get one.");
}

std::string locked_key_check_fix(const LockedReady& ready) {
  constexpr std::string_view kThen =
      "When the key is right, close every Tarnwick window and twk and start again; if it repeats, restore locked.sqlite "
      "from data_dir/backups/locked.";
  switch (ready.source) {
    case LockedKeySource::File:
      return fmt::format("Check that {} holds this account's locked key (a key file from another folder or computer "
                         "opens nothing here). {}",
                         ready.file.string(), kThen);
    case LockedKeySource::Env:
      return fmt::format("Check that the key given in TW_LOCKED_KEY (or the recovery file) is this account's locked "
                         "key. {}",
                         kThen);
    case LockedKeySource::Keychain:
      break;
  }
  return fmt::format("Check that the keychain's item of \"{}\" for this data folder holds this account's locked key. {}",
                     kLockedKeyService, kThen);
}

LockedOff locked_key_does_not_fit(const LockedReady& ready) {
  std::string from;
  switch (ready.source) {
    case LockedKeySource::File:
      from = fmt::format("in {}", display_path(ready.file));
      break;
    case LockedKeySource::Env:
      from = "given in TW_LOCKED_KEY";
      break;
    case LockedKeySource::Keychain:
      from = "in this computer's keychain";
      break;
  }
  LockedOff o;
  o.reason = fmt::format(
      "The locked key {} does not fit locked.sqlite, so locked items cannot be opened. Nothing was changed.", from);
  o.source = ready.source;
  if (ready.source == LockedKeySource::File) o.file = ready.file;
  o.fix = locked_key_check_fix(ready);
  return o;
}

Result<LockedKeyState> locked_key_source(Connection& conn, const fs::path& folder, platform::SecretStore& store) {
  if (auto settled = locked_key_from_environment()) return std::move(*settled);

  auto first = decide_key(conn, folder, store);
  if (!first) return fail(std::move(first.error()));
  if (auto* settled = std::get_if<LockedKeyState>(&*first)) return std::move(*settled);

  // Making a key: the lookup runs again under main.sqlite's write lock, so that of two processes
  // opening a new account at once, the second finds the first one's key instead of making its
  // own (which would leave one of them with a locked.sqlite it cannot open).
  if (auto r = conn.execute_batch("BEGIN IMMEDIATE"); !r) return fail(map_sqlite_error(r.error()));
  auto second = decide_key(conn, folder, store);
  if (!second) {
    key_rollback(conn);
    return fail(std::move(second.error()));
  }
  if (auto* settled = std::get_if<LockedKeyState>(&*second)) {
    key_rollback(conn);
    return std::move(*settled);
  }
  auto made = make_key(conn, folder, store, std::get<MakeKey>(*second));
  if (!made || !made->ready()) {
    key_rollback(conn);
    return made;
  }
  if (auto r = conn.execute_batch("COMMIT"); !r) {
    key_rollback(conn);
    return fail(map_sqlite_error(r.error()));
  }
  return made;
}

std::expected<LockedCheck, std::string> check_locked_key(Connection& conn, const fs::path& folder,
                                                         platform::SecretStore& store) {
  if (!look_at_locked_file(folder).exists) return LockedCheck{};
  if (auto env = platform::env_var("TW_LOCKED_KEY")) {
    KeySecretText text(std::move(*env));
    if (auto key = parse_locked_key_hex(text.text())) {
      LockedCheck check{LockedReady(*key, LockedKeySource::Env)};
      OPENSSL_cleanse(key->data(), key->size());
      return check;
    }
  }
  auto key_id = meta_get(conn, kKeyIdMeta);
  if (!key_id) return std::unexpected(std::move(key_id.error().message));
  if (!*key_id) return std::unexpected("locked.sqlite exists but this account has no locked key id, so it cannot be checked.");
  std::optional<KeyFileSearch> files;
  if (!uses_keychain(folder)) {
    files = key_from_files(folder, **key_id);
    if (files->found) return LockedCheck{std::move(*files->found)};
  }
  KeychainLookup found = find_locked_key_in_keychain(store, **key_id, folder, /*copy_old=*/false);
  if (found && *found) return LockedCheck{LockedReady(**found, LockedKeySource::Keychain)};
  if (files && files->faulty) return std::unexpected(no_key_reason(&*files, "locked items cannot be checked."));
  if (!found) return std::unexpected(fmt::format("The keychain could not be read ({}).", found.error()));
  return std::unexpected(no_key_reason(files ? &*files : nullptr, "locked items cannot be checked."));
}

std::expected<bool, std::string> keep_locked_key_after_move(Connection& conn, const LockedCheck& old_check,
                                                            const fs::path& new_folder, platform::SecretStore& store) {
  if (!old_check.found || old_check.found->source == LockedKeySource::Env) return true;
  if (old_check.found->source == LockedKeySource::File && !uses_keychain(new_folder)) return false;
  auto key_id = meta_get(conn, kKeyIdMeta);
  if (!key_id) return std::unexpected(std::move(key_id.error().message));
  if (!*key_id) return std::unexpected("This account has no locked key id.");
  if (auto kept = keep_locked_key_in_keychain(store, **key_id, new_folder, old_check.found->key); !kept) {
    return std::unexpected(fmt::format("The keychain could not keep the locked key ({}).", kept.error()));
  }
  return true;
}

Result<LockedKeyState> settle_locked_key(Connection& conn, const fs::path& folder, const LockedKeyRequest& request,
                                         platform::SecretStore& store) {
  if (const auto* given = std::get_if<LockedGiven>(&request)) {
    return LockedKeyState(LockedReady(given->key, LockedKeySource::Env));
  }
  if (const auto* other = std::get_if<LockedForFolder>(&request)) {
    auto check = check_locked_key(conn, other->folder, store);
    if (!check) return off(std::move(check.error()));
    if (!check->found) return off("That folder has no locked items.");
    return LockedKeyState(*check->found);
  }
  return locked_key_source(conn, folder, store);
}

EngineError locked_unavailable(std::string_view reason) {
  return EngineError::make(ErrorCode::NotAllowed, fmt::format("Locked items are not available: {}", reason),
                           "Open the account on the computer that holds its locked key.");
}

EngineError locked_unavailable(const LockedOff& off) {
  EngineError e = locked_unavailable(off.reason);
  if (!off.fix.empty()) e.fix = off.fix;
  return e;
}

}  // namespace tw::core
