/*
 * Turns a stored seal record into an opener that holds checked values. seal_record_opener decodes
 * the key and prefix from text, then file_opener checks the ranges and fills the object. The
 * opener owns its copy of the key and wipes it when it is moved from or destroyed; the sealed
 * bytes are moved along and not examined here.
 */
#include "core/tarnwick-core/e2e/file_opener.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <utility>

#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/storage/hex.h"

namespace tw::core {
namespace {

EngineError damaged(std::string message) {
  return EngineError::make(ErrorCode::Invalid, std::move(message), std::string(kDamagedRecordFix));
}

}  // namespace

FileOpener::FileOpener(FileOpener&& other) noexcept
    : key_(other.key_), prefix_(other.prefix_), chunk_exponent_(other.chunk_exponent_), sealed_(std::move(other.sealed_)) {
  // Moving a std::array copies its bytes, so without this the key would remain in the source
  // object.
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
}

FileOpener& FileOpener::operator=(FileOpener&& other) noexcept {
  // On self-assignment the wipe below would erase the only copy of the key.
  if (this != &other) {
    key_ = other.key_;
    prefix_ = other.prefix_;
    chunk_exponent_ = other.chunk_exponent_;
    sealed_ = std::move(other.sealed_);
    OPENSSL_cleanse(other.key_.data(), other.key_.size());
  }
  return *this;
}

// OPENSSL_cleanse is used because a plain memset just before an object dies may be optimised away.
FileOpener::~FileOpener() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::expected<FileOpener, E2eError> file_opener(std::span<const uint8_t> key, const std::array<uint8_t, 16>& prefix,
                                                uint8_t chunk_exponent, std::vector<uint8_t> sealed) {
  if (chunk_exponent < kMinChunkExponent || chunk_exponent > kMaxChunkExponent) {
    return std::unexpected(E2eError::not_sealed("the chunk size is out of range"));
  }
  // Must come before the copy, which would run past the 32-byte array for a longer key.
  if (key.size() != 32) return std::unexpected(E2eError::not_sealed("a file key is 32 bytes"));
  FileOpener out;
  std::copy(key.begin(), key.end(), out.key_.begin());
  out.prefix_ = prefix;
  out.chunk_exponent_ = chunk_exponent;
  out.sealed_ = std::move(sealed);
  return out;
}

Result<FileOpener> seal_record_opener(const SealRecord& record, std::vector<uint8_t> sealed) {
  auto key = base64_decode_lenient(record.key);
  if (!key) return fail(damaged("A file key is not base64."));
  // The decoded key is a secret too: wiped on every path once the opener holds its copy.
  struct Wipe {
    // A reference, so the decoded buffer itself is wiped; the guard is declared after the key and
    // is therefore destroyed before it.
    std::vector<uint8_t>& bytes;
    ~Wipe() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
  } wipe{*key};

  std::array<uint8_t, 16> prefix{};
  const auto prefix_bytes = record.prefix.size() == 32 ? from_hex(record.prefix) : std::nullopt;
  if (!prefix_bytes) return fail(damaged("A file seal's prefix is not 16 bytes."));
  std::copy(prefix_bytes->begin(), prefix_bytes->end(), prefix.begin());

  auto opener = file_opener(*key, prefix, record.chunk, std::move(sealed));
  if (!opener) return fail(damaged(opener.error().text()));
  // The move is required: *opener is not a plain local name, and FileOpener cannot be copied.
  return std::move(*opener);
}

}  // namespace tw::core
