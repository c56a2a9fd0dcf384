/*
 * Builds and checks the framed blobs that carry snapshots and updates, and splits their bodies
 * into parts. On the way out a header with a blank checksum is laid down, the body is appended
 * behind it, and sealing comes last because the sum covers the finished body. On the way in,
 * read_mode runs first in each of the three readers, and its result picks the check: MD5 for the
 * outdated modes, xxHash32 for the current ones. The section and frame readers then work on a body
 * alone and bound each length before slicing.
 */
#include "crdt/encoding/export_header.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <source_location>
#include <string>

#include "crdt/common/fault.h"
#include "crdt/common/leb128.h"
#include "crdt/kv_store/block.h"
#include "crdt/kv_store/little_endian.h"
#include "crdt/version/version_vector.h"

namespace vorn {

namespace {

constexpr std::uint8_t kMagic[4] = {'v', 'o', 'r', 'n'};
constexpr std::size_t kChecksumAt = 4;
constexpr std::size_t kHashAt = 16;
constexpr std::size_t kModeAt = 20;

bool is_outdated(EncodeMode mode) { return mode == EncodeMode::OutdatedRle || mode == EncodeMode::OutdatedSnapshot; }

// The outdated modes carry an MD5 digest; it is only ever verified, never written.
Result<bool> md5_matches(ByteSpan covered, const std::uint8_t* stored) {
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A digest that cannot be computed becomes an error of its own and is not taken for a mismatch.
  // The length test guards the fixed 16-byte compare below.
  if (EVP_Digest(covered.data(), covered.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16)
    return fail(VornError::unknown("cannot compute an MD5 digest"));
  return std::memcmp(digest, stored, 16) == 0;
}

constexpr std::uint8_t kNoState = 'E';

void put_section(std::vector<std::uint8_t>& out, ByteSpan bytes) {
  // The cast below would silently cut a longer length, and a reader would then split the body at
  // the wrong place.
  check(bytes.size() <= UINT32_MAX, "snapshot section longer than its length field");
  put_u32(out, static_cast<std::uint32_t>(bytes.size()));
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

std::string_view encode_mode_name(EncodeMode mode) {
  switch (mode) {
    case EncodeMode::OutdatedRle: return "OutdatedRle";
    case EncodeMode::OutdatedSnapshot: return "OutdatedSnapshot";
    case EncodeMode::FastSnapshot: return "FastSnapshot";
    case EncodeMode::FastUpdates: return "FastUpdates";
    case EncodeMode::Auto: return "Auto";
  }
  return "Unknown";
}

std::vector<std::uint8_t> begin_export_blob(EncodeMode mode, std::size_t capacity) {
  check(mode == EncodeMode::FastSnapshot || mode == EncodeMode::FastUpdates,
        "export blobs are written only as snapshots or updates");
  std::vector<std::uint8_t> blob;
  blob.reserve(std::max(capacity, kExportHeaderSize));
  blob.insert(blob.end(), std::begin(kMagic), std::end(kMagic));
  blob.resize(kModeAt, 0);
  const auto value = static_cast<std::uint16_t>(mode);
  blob.push_back(static_cast<std::uint8_t>(value >> 8));
  blob.push_back(static_cast<std::uint8_t>(value));
  return blob;
}

void seal_export_blob(std::vector<std::uint8_t>& blob) {
  check(blob.size() >= kExportHeaderSize, "export blob sealed before its header was written");
  // Starts at the mode, so the hash field lies outside its own sum and does not have to be blanked
  // before sealing.
  const std::uint32_t sum = xxhash32({blob.data() + kModeAt, blob.size() - kModeAt});
  // Lowest byte first: a sum of 0x754b03fc is stored as fc 03 4b 75.
  for (int i = 0; i < 4; ++i) blob[kHashAt + i] = static_cast<std::uint8_t>(sum >> (8 * i));
}

namespace {

// The header checks that come before the checksum: length, magic, the `Auto` mode, a future mode.
Result<EncodeMode> read_mode(ByteSpan blob) {
  if (blob.size() < kExportHeaderSize) return decode_error("Invalid import data");
  if (std::memcmp(blob.data(), kMagic, sizeof kMagic) != 0) return decode_error("Invalid magic bytes");
  // Both bytes count: 01 03 reads as 259 and is refused, not taken for mode 3.
  const auto value = static_cast<std::uint16_t>(blob[kModeAt] << 8 | blob[kModeAt + 1]);
  if (value == static_cast<std::uint16_t>(EncodeMode::Auto))
    return decode_error("Invalid import mode `Auto` in encoded blob");
  // Auto was answered above with its own error. Zero is refused here along with the values above
  // 4, so the cast below yields one of the four modes a blob can carry.
  if (value < 1 || value > 4) return fail(err::IncompatibleFutureEncodingError{value});
  return static_cast<EncodeMode>(value);
}

Status check_outdated_digest(ByteSpan blob) {
  auto matches = md5_matches(blob.subspan(kModeAt), blob.data() + kChecksumAt);
  if (!matches) return fail(std::move(matches.error()));
  if (!*matches) return fail(err::DecodeChecksumMismatchError{});
  return {};
}

// Needs a blob that read_mode has accepted, since nothing here tests its length. Both spans point
// into the blob, while the 16 checksum bytes are copied out.
ParsedExport parsed_export(ByteSpan blob, EncodeMode mode) {
  ParsedExport parsed;
  parsed.checksum_body = blob.subspan(kModeAt);
  parsed.body = blob.subspan(kExportHeaderSize);
  std::memcpy(parsed.checksum.data(), blob.data() + kChecksumAt, parsed.checksum.size());
  parsed.mode = mode;
  return parsed;
}

// Pieces small enough to be summed while they are still in the cache the copy put them in.
constexpr std::size_t kCopiedPiece = 64 * 1024;

// The sum of a current-mode blob checked over its body piece by piece: each piece is first copied
// to `place(at, n)` (its place in a whole copy, or one small buffer used again), summed there and
// handed to `on_piece`. True when the sum matches.
template <class Place>
bool body_sum_matches(ByteSpan blob, Place place, const CopiedPieceSink& on_piece) {
  const ByteSpan body = blob.subspan(kExportHeaderSize);
  Xxhash32Stream sum;
  // The two mode bytes go in first because the stored sum starts at offset 20, while the pieces
  // below count from the body at 22.
  sum.update(blob.subspan(kModeAt, kExportHeaderSize - kModeAt));
  // A body of 197608 bytes gives pieces at 0, 65536, 131072 and 196608, the last 1000 bytes long.
  // An empty body never calls `place`, and the sum covers the mode alone.
  for (std::size_t at = 0; at < body.size(); at += kCopiedPiece) {
    const std::size_t n = std::min(kCopiedPiece, body.size() - at);
    std::uint8_t* const to = place(at, n);
    std::memcpy(to, body.data() + at, n);
    sum.update({to, n});
    if (on_piece) on_piece(at, {to, n});
  }
  return sum.digest() == u32_at(blob.data() + kHashAt);
}

}  // namespace

Result<ParsedExport> read_export_header(ByteSpan blob, bool check_checksum) {
  auto mode = read_mode(blob);
  if (!mode) return fail(std::move(mode.error()));
  if (check_checksum) {
    if (is_outdated(*mode)) {
      if (auto ok = check_outdated_digest(blob); !ok) return fail(std::move(ok.error()));
    } else if (xxhash32(blob.subspan(kModeAt)) != u32_at(blob.data() + kHashAt)) {
      return fail(err::DecodeChecksumMismatchError{});
    }
  }
  return parsed_export(blob, *mode);
}

Result<CheckedExport> read_export_header_copying_body(ByteSpan blob, const CopiedPieceSink& on_piece) {
  auto mode = read_mode(blob);
  if (!mode) return fail(std::move(mode.error()));
  if (is_outdated(*mode)) {
    if (auto ok = check_outdated_digest(blob); !ok) return fail(std::move(ok.error()));
    // The copy is made in one go after the digest matches, so `on_piece` gets no calls for an
    // outdated blob.
    return CheckedExport{parsed_export(blob, *mode), Bytes::copy(blob.subspan(kExportHeaderSize))};
  }
  const ByteSpan body = blob.subspan(kExportHeaderSize);
  // Left uninitialised because the pieces below fill every byte of the body. The minimum of 1
  // keeps a real allocation behind an empty body.
  auto owner = std::make_shared_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(body.size(), 1));
  std::uint8_t* const data = owner.get();
  if (!body_sum_matches(blob, [&](std::size_t at, std::size_t) { return data + at; }, on_piece))
    return fail(err::DecodeChecksumMismatchError{});
  return CheckedExport{parsed_export(blob, *mode), Bytes::share(std::move(owner), {data, body.size()})};
}

Result<EncodeMode> check_export_body_in_place(ByteSpan blob, const CopiedPieceSink& on_piece) {
  auto mode = read_mode(blob);
  if (!mode) return fail(std::move(mode.error()));
  if (is_outdated(*mode)) {
    // Only their digest is checked: their bodies are never read.
    if (auto ok = check_outdated_digest(blob); !ok) return fail(std::move(ok.error()));
    return *mode;
  }
  const std::size_t body_size = blob.size() - kExportHeaderSize;
  // Large enough for the longest piece: a 40-byte body gets 41 bytes, and one of 65535 bytes or
  // more gets 65536. The extra byte keeps the size above zero for an empty body.
  auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(std::min(kCopiedPiece, body_size + 1));
  // Every piece lands at the start of the same buffer and is overwritten by the next, so
  // `on_piece` must finish with the bytes before it returns.
  if (!body_sum_matches(blob, [&](std::size_t, std::size_t) { return scratch.get(); }, on_piece))
    return fail(err::DecodeChecksumMismatchError{});
  return *mode;
}

Status check_body_readable(EncodeMode mode) {
  if (is_outdated(mode)) return fail(err::ImportUnsupportedEncodingMode{});
  return {};
}

Status check_snapshot_mode(EncodeMode mode) {
  if (mode == EncodeMode::OutdatedSnapshot) return fail(err::ImportUnsupportedEncodingMode{});
  if (mode != EncodeMode::FastSnapshot)
    return decode_error(std::string("Invalid snapshot encoding mode: ") + std::string(encode_mode_name(mode)));
  return {};
}

std::expected<std::size_t, VornEncodeError> snapshot_body_size(std::size_t history, std::optional<std::size_t> state,
                                                               std::size_t shallow_root_state) {
  // An absent state counts 1 for its marker byte, and 12 is the three 4-byte lengths. A history of
  // 3, no state and an empty root make 12 + 3 + 1 + 0 = 16.
  const std::size_t lengths[] = {history, state.value_or(1), shallow_root_state};
  std::size_t total = 12;
  for (std::size_t n : lengths) {
    if (n > UINT32_MAX) {
      const auto here = std::source_location::current();
      return std::unexpected(VornEncodeError{
          VornEncodeError::Kind::InternalError,
          error_text_with_location("snapshot length overflow", {here.file_name(), here.line(), here.column()})});
    }
    total += n;
  }
  return total;
}

void write_snapshot_sections(ByteSpan history, std::optional<ByteSpan> state, ByteSpan shallow_root_state,
                             std::vector<std::uint8_t>& out) {
  put_section(out, history);
  put_section(out, state.value_or(ByteSpan(&kNoState, 1)));
  put_section(out, shallow_root_state);
}

Result<SnapshotSections> read_snapshot_sections(const Bytes& body) {
  std::size_t pos = 0;
  // Takes the section at `pos` and moves `pos` past it, so the three calls must follow the written
  // order. `pos` never passes the end, which keeps `body.size() - pos` from wrapping.
  auto section = [&](const char* length_text) -> Result<Bytes> {
    if (body.size() - pos < 4) return decode_error("decode_snapshot: unexpected end of snapshot bytes");
    const std::size_t n = u32_at(body.data() + pos);
    pos += 4;
    if (body.size() - pos < n) return decode_error(length_text);
    Bytes out = body.slice(pos, pos + n);
    pos += n;
    return out;
  };
  auto history = section("decode_snapshot: invalid oplog bytes length");
  if (!history) return fail(std::move(history.error()));
  auto state = section("decode_snapshot: invalid state bytes length");
  if (!state) return fail(std::move(state.error()));
  auto shallow = section("decode_snapshot: invalid shallow root bytes length");
  if (!shallow) return fail(std::move(shallow.error()));
  if (pos != body.size()) return decode_error("decode_snapshot: trailing bytes after snapshot");
  SnapshotSections out;
  out.history = std::move(*history);
  // The size is tested first, so an empty section is not indexed and stays a present, empty state.
  if (!(state->size() == 1 && (*state)[0] == kNoState)) out.state = std::move(*state);
  out.shallow_root_state = std::move(*shallow);
  return out;
}

Result<Bytes> read_snapshot_history(const Bytes& body) {
  if (body.size() < 4) return decode_error("decode_oplog: missing length prefix");
  const std::size_t n = u32_at(body.data());
  if (body.size() - 4 < n) return decode_error("decode_oplog: invalid oplog length");
  return body.slice(4, 4 + n);
}

Result<std::size_t> read_update_frame(ByteSpan body, std::size_t pos, ByteSpan& frame) {
  ByteCursor cursor(body.subspan(pos));
  const Leb128Read length = read_uleb(cursor);
  if (!length.ok()) return decode_error("decode_updates: invalid block length");
  // The cursor shows how many bytes the length took. With `pos` 10 and a length of 200, stored as
  // c8 01, `start` is 12 and `end` is 212.
  const std::size_t start = pos + static_cast<std::size_t>(cursor.p - (body.data() + pos));
  // Tested before the addition, which could otherwise wrap to a small `end` and pass the check
  // below.
  if (length.value > std::numeric_limits<std::size_t>::max() - start)
    return decode_error("decode_updates: block length overflow");
  const std::size_t end = start + static_cast<std::size_t>(length.value);
  if (end > body.size()) return decode_error("decode_updates: truncated block payload");
  // Set only on success. The returned end serves as the next `pos`, and it always advances, as a
  // length takes at least one byte.
  frame = body.subspan(start, end - start);
  return end;
}

VersionSpans spans_from_start(const VersionVector& version) {
  VersionSpans spans;
  for (const auto& [peer, counter] : version.entries())
    if (counter > 0) spans.emplace(peer, std::pair<Counter, Counter>{0, counter});
  return spans;
}

}  // namespace vorn
