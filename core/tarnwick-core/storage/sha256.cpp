#include "core/tarnwick-core/storage/sha256.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <vector>

#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {

namespace {

constexpr size_t kFileHashBlock = size_t{1} << 20;

// SHA-256 fetched from the default provider once per process. Handing EVP_sha256() to a digest
// call makes OpenSSL look the implementation up again in its provider store on every call, which
// costs several times the hashing of a short text such as a sync line. A fetched method is
// immutable and may be shared by every thread; it lives until the process ends.
const EVP_MD* sha256_method() {
  static const EVP_MD* const method = [] {
    const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
  }();
  return method;
}

struct FreeDigestContext {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct CloseFileDescriptor {
  int fd;
  ~CloseFileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, sha256_method(), nullptr) != 1) return {};
  return to_hex(std::span<const uint8_t>(digest.data(), length));
}

std::expected<std::string, std::error_code> file_sha256(const std::filesystem::path& path) {
  const CloseFileDescriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  const std::unique_ptr<EVP_MD_CTX, FreeDigestContext> ctx(EVP_MD_CTX_new());
  const auto digest_failed = std::make_error_code(std::errc::not_enough_memory);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), sha256_method(), nullptr) != 1) return std::unexpected(digest_failed);
  std::vector<char> block(kFileHashBlock);
  for (;;) {
    const ssize_t got = ::read(file.fd, block.data(), block.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(got)) != 1) return std::unexpected(digest_failed);
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &length) != 1) return std::unexpected(digest_failed);
  return to_hex(std::span<const uint8_t>(digest.data(), length));
}

}  // namespace tw::core
