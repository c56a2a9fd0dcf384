// Opening a sealed attachment file: the record sync carries beside the file names its key,
// nonce prefix and chunk size; they are checked here before any byte of the file is opened.
// The record arrives from other devices, so every member is outside input: a damaged one is
// an invalid-record error, never a crash or a half-built opener.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/e2e_error.h"

namespace tw::core {

// The description of one attachment file sealed for the cloud, as stored per attachment and
// carried with its row.
struct SealRecord {
  uint8_t v = 1;
  std::string key;     // base64 of the 32-byte file key
  std::string prefix;  // 32 hexadecimal digits: the 16-byte nonce prefix
  uint8_t chunk = 0;   // chunks of 2^chunk bytes
  std::string sha;     // SHA-256 of the sealed bytes, hexadecimal
  uint64_t size = 0;   // length of the sealed bytes
  std::string plain_sha;
  uint64_t plain_size = 0;
  int64_t at = 0;
  std::string by;  // the device that sealed it
  bool operator==(const SealRecord&) const = default;
};

inline constexpr uint8_t kMinChunkExponent = 12;  // 4 KiB chunks
inline constexpr uint8_t kMaxChunkExponent = 24;  // 16 MiB chunks

// What opening a sealed file needs, checked: a 32-byte key, the 16-byte prefix, a chunk
// exponent from 12 to 24, and the sealed bytes. The key is wiped when the opener goes.
class FileOpener {
 public:
  FileOpener(FileOpener&& other) noexcept;
  FileOpener& operator=(FileOpener&& other) noexcept;
  FileOpener(const FileOpener&) = delete;
  FileOpener& operator=(const FileOpener&) = delete;
  ~FileOpener();

  const std::array<uint8_t, 32>& key() const { return key_; }
  const std::array<uint8_t, 16>& prefix() const { return prefix_; }
  uint8_t chunk_exponent() const { return chunk_exponent_; }
  const std::vector<uint8_t>& sealed() const { return sealed_; }

 private:
  friend std::expected<FileOpener, E2eError> file_opener(std::span<const uint8_t>, const std::array<uint8_t, 16>&,
                                                         uint8_t, std::vector<uint8_t>);
  FileOpener() = default;
  std::array<uint8_t, 32> key_{};
  std::array<uint8_t, 16> prefix_{};
  uint8_t chunk_exponent_ = 0;
  std::vector<uint8_t> sealed_;
};

// The opener, or NotSealed: "the chunk size is out of range" for an exponent outside 12 to 24
// (checked first), "a file key is 32 bytes" for a key of another length.
std::expected<FileOpener, E2eError> file_opener(std::span<const uint8_t> key, const std::array<uint8_t, 16>& prefix,
                                                uint8_t chunk_exponent, std::vector<uint8_t> sealed);

inline constexpr std::string_view kDamagedRecordFix = "The record is damaged.";

// The record's key (lenient base64) and prefix (exactly 32 hexadecimal digits of either case)
// decoded and handed to file_opener with the sealed bytes. Every failure is code invalid with
// the fix kDamagedRecordFix: "A file key is not base64.", "A file seal's prefix is not 16
// bytes.", or the opener's own error shown as "This is not sealed Tarnwick data: {}.".
Result<FileOpener> seal_record_opener(const SealRecord& record, std::vector<uint8_t> sealed);

}  // namespace tw::core
