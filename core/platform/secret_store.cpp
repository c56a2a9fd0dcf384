#include "core/platform/secret_store.h"

#include <fmt/format.h>

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <system_error>

#include "core/platform/atomic_file.h"
#include "core/platform/environment.h"
#include "core/platform/file_lock.h"

namespace tw::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "tarnwick secrets 1";
constexpr std::string_view kFileSuffix = ".secrets";
constexpr std::string_view kLockSuffix = ".lock";
// A service file holds a handful of short items; anything far larger is not ours.
constexpr off_t kMaxFileSize = 1 << 20;

// Overwrites a buffer that held secrets before its memory is handed back.
void wipe(std::string& s) {
  if (s.capacity() > 0) explicit_bzero(s.data(), s.capacity());
  s.clear();
}

// The items of one service. Values are wiped when the map goes.
struct SecretMap {
  std::map<std::string, std::string, std::less<>> items;
  SecretMap() = default;
  SecretMap(const SecretMap&) = delete;
  SecretMap& operator=(const SecretMap&) = delete;
  ~SecretMap() {
    for (auto& [name, value] : items) wipe(value);
  }
};

class WipedText {
 public:
  WipedText() = default;
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { wipe(s); }
  std::string s;
};

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Every byte but the unreserved ASCII letters, digits and "-._~" is written as %XX, so names
// and values never hold the space and line feed that separate them in the file, and a
// service name can never leave the folder.
void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool decode(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return false;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

std::string file_stem(std::string_view service) {
  std::string out;
  append_encoded(out, service);
  return out;
}

// Files and folders of the store must belong to this user and be writable by nobody else:
// otherwise another account could have planted the secrets read from them.
bool private_to_user(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & 022) == 0; }

// The folder as a reader needs it: false when it does not exist, an error when it is not a
// private folder of this user.
std::expected<bool, std::string> check_folder(const fs::path& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected("could not look at the credential folder " + folder.string() + ": " + errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || !private_to_user(st)) {
    return std::unexpected("the credential folder " + folder.string() + " is not a private folder of this user");
  }
  return true;
}

// The folder as a writer needs it: made when missing (mode 0700), tightened to 0700 when it is
// this user's own but open to others for reading.
std::expected<void, std::string> ensure_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected("could not create the credential folder " + folder.string() + ": " + errno_text(errno));
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    return std::unexpected("could not look at the credential folder " + folder.string() + ": " + errno_text(errno));
  }
  if (!S_ISDIR(st.st_mode) || !private_to_user(st)) {
    return std::unexpected("the credential folder " + folder.string() + " is not a private folder of this user");
  }
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    return std::unexpected("could not make the credential folder " + folder.string() + " private: " +
                           errno_text(errno));
  }
  return {};
}

// Reads and parses a service file; a missing file is an empty map.
std::expected<void, std::string> load(const fs::path& file, SecretMap& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected("could not read " + file.string() + ": " + errno_text(errno));
  }
  FileHandle handle(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected("could not read " + file.string() + ": " + errno_text(errno));
  if (!S_ISREG(st.st_mode) || !private_to_user(st)) {
    return std::unexpected(file.string() + " is not a private file of this user");
  }
  if (st.st_size > kMaxFileSize) return std::unexpected(file.string() + " is too large to be a credential file");

  WipedText content;
  content.s.reserve(static_cast<size_t>(st.st_size) + 1);
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      explicit_bzero(buf, sizeof buf);
      return std::unexpected("could not read " + file.string() + ": " + errno_text(err));
    }
    if (n == 0) break;
    if (content.s.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFileSize)) {
      explicit_bzero(buf, sizeof buf);
      return std::unexpected(file.string() + " is too large to be a credential file");
    }
    content.s.append(buf, static_cast<size_t>(n));
  }
  explicit_bzero(buf, sizeof buf);

  auto damaged = [&](size_t line) {
    return std::unexpected(file.string() + " is damaged (line " + std::to_string(line) + ")");
  };
  std::string_view rest = content.s;
  size_t line_no = 0;
  WipedText name, value;
  while (!rest.empty()) {
    ++line_no;
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) return damaged(line_no);
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    if (line_no == 1) {
      if (line != kHeader) return damaged(line_no);
      continue;
    }
    const size_t space = line.find(' ');
    if (space == std::string_view::npos || space == 0) return damaged(line_no);
    if (!decode(line.substr(0, space), name.s) || !decode(line.substr(space + 1), value.s)) return damaged(line_no);
    if (out.items.contains(name.s)) return damaged(line_no);
    out.items.emplace(name.s, value.s);
  }
  if (line_no == 0) return damaged(1);
  return {};
}

std::expected<void, std::string> store(const fs::path& file, const SecretMap& map) {
  if (map.items.empty()) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      return std::unexpected("could not write " + file.string() + ": " + errno_text(errno));
    }
    return {};
  }
  WipedText content;
  content.s += kHeader;
  content.s += '\n';
  for (const auto& [name, value] : map.items) {
    append_encoded(content.s, name);
    content.s += ' ';
    append_encoded(content.s, value);
    content.s += '\n';
  }
  fs::path temp = file;
  temp += fmt::format(".{}.tmp", current_process_id());
  if (auto r = replace_file_atomically(file, temp, content.s, FileAccess::OwnerOnly); !r) {
    return std::unexpected("could not write " + file.string() + ": " + r.error().message());
  }
  return {};
}

// Writers of one service take turns: each holds the service's lock file while it reads,
// changes and replaces the file, so no write loses another's item.
std::expected<FileHandle, std::string> lock_service(const fs::path& lock_path) {
  const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("could not open " + lock_path.string() + ": " + errno_text(errno));
  FileHandle handle(fd);
  if (auto r = lock_exclusive(handle); !r) {
    return std::unexpected("could not lock " + lock_path.string() + ": " + r.error().message());
  }
  return handle;
}

std::optional<fs::path> user_data_home() {
  if (auto xdg = env_var_nonempty("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = env_var_nonempty("HOME")) return fs::path(*home) / ".local" / "share";
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr &&
      found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir) / ".local" / "share";
  }
  return std::nullopt;
}

constexpr std::string_view kNoFolder =
    "the credential store has no folder (neither XDG_DATA_HOME nor a home folder is known)";

}  // namespace

SecretStore::SecretStore(fs::path folder) : folder_(std::move(folder)) {}

SecretStore SecretStore::for_current_user() {
  auto base = user_data_home();
  return SecretStore(base ? *base / "tarnwick" / "credentials" : fs::path());
}

const SecretFault* SecretStore::fault_for(SecretFault::Kind kind, std::string_view item) const {
  for (const SecretFault& f : faults_) {
    if (f.kind == kind && (f.item.empty() || f.item == item)) return &f;
  }
  return nullptr;
}

SecretRead SecretStore::read(std::string_view service, std::string_view item) const {
  if (const SecretFault* f = fault_for(SecretFault::Kind::ReadFails, item)) return std::unexpected(f->text);
  if (folder_.empty()) return std::unexpected(std::string(kNoFolder));
  auto present = check_folder(folder_);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return std::optional<std::string>();
  SecretMap map;
  if (auto r = load(folder_ / (file_stem(service) + std::string(kFileSuffix)), map); !r) {
    return std::unexpected(std::move(r.error()));
  }
  auto it = map.items.find(item);
  if (it == map.items.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

SecretDone SecretStore::write(std::string_view service, std::string_view item, std::string_view value) {
  if (const SecretFault* f = fault_for(SecretFault::Kind::WriteFails, item)) return std::unexpected(f->text);
  if (fault_for(SecretFault::Kind::WriteLost, item) != nullptr) return {};
  if (const SecretFault* f = fault_for(SecretFault::Kind::WriteAltered, item)) value = f->text;
  if (folder_.empty()) return std::unexpected(std::string(kNoFolder));
  if (auto r = ensure_folder(folder_); !r) return r;
  const std::string stem = file_stem(service);
  auto lock = lock_service(folder_ / (stem + std::string(kLockSuffix)));
  if (!lock) return std::unexpected(std::move(lock.error()));
  const fs::path file = folder_ / (stem + std::string(kFileSuffix));
  SecretMap map;
  if (auto r = load(file, map); !r) return r;
  auto it = map.items.find(item);
  if (it != map.items.end()) {
    wipe(it->second);
    it->second.assign(value);
  } else {
    map.items.emplace(std::string(item), std::string(value));
  }
  return store(file, map);
}

SecretDone SecretStore::remove(std::string_view service, std::string_view item) {
  if (const SecretFault* f = fault_for(SecretFault::Kind::WriteFails, item)) return std::unexpected(f->text);
  if (folder_.empty()) return std::unexpected(std::string(kNoFolder));
  auto present = check_folder(folder_);
  if (!present) return std::unexpected(std::move(present.error()));
  if (!*present) return {};
  const std::string stem = file_stem(service);
  auto lock = lock_service(folder_ / (stem + std::string(kLockSuffix)));
  if (!lock) return std::unexpected(std::move(lock.error()));
  const fs::path file = folder_ / (stem + std::string(kFileSuffix));
  SecretMap map;
  if (auto r = load(file, map); !r) return r;
  auto it = map.items.find(item);
  if (it == map.items.end()) return {};
  wipe(it->second);
  map.items.erase(it);
  return store(file, map);
}

std::expected<std::vector<std::string>, std::string> SecretStore::items(std::string_view service) const {
  if (const SecretFault* f = fault_for(SecretFault::Kind::ReadFails, {})) return std::unexpected(f->text);
  if (folder_.empty()) return std::unexpected(std::string(kNoFolder));
  auto present = check_folder(folder_);
  if (!present) return std::unexpected(std::move(present.error()));
  std::vector<std::string> out;
  if (!*present) return out;
  SecretMap map;
  if (auto r = load(folder_ / (file_stem(service) + std::string(kFileSuffix)), map); !r) {
    return std::unexpected(std::move(r.error()));
  }
  for (const auto& [name, value] : map.items) out.push_back(name);
  return out;
}

}  // namespace tw::platform
