// The frame of every blob the engine stores or exchanges: a 22-byte header and a body whose
// layout depends on the blob's mode.
//
//   0..4    "vorn"
//   4..16   zero in the modes this engine writes (ignored on read); the first 12 bytes of an
//           MD5 digest in the two outdated modes
//   16..20  xxHash32 (seed "VORN" read little-endian) of bytes 20.. stored little-endian; the
//           last 4 bytes of the MD5 digest in the outdated modes
//   20..22  the mode, big-endian
//   22..    the body
//
// The checksum covers the mode and the body, never the magic or the checksum area. The engine
// writes only snapshots and updates; blobs of the outdated modes are still recognised (their
// MD5 is verified) so that importing one gives a clear refusal instead of a checksum error.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crdt/common/error.h"
#include "crdt/kv_store/bytes.h"

namespace vorn {

class VersionVector;
struct TableBlockSums;

enum class EncodeMode : std::uint16_t {
  OutdatedRle = 1,
  OutdatedSnapshot = 2,
  FastSnapshot = 3,
  FastUpdates = 4,
  // Only a choice in settings: never valid inside a blob.
  Auto = 255,
};

// The mode's name as messages show it ("FastUpdates").
std::string_view encode_mode_name(EncodeMode mode);

inline constexpr std::size_t kExportHeaderSize = 22;

// A read header. It borrows the bytes it was read from and owns nothing.
struct ParsedExport {
  ByteSpan checksum_body;  // offset 20 to the end: what the checksum covers
  ByteSpan body;           // offset 22 to the end
  std::array<std::uint8_t, 16> checksum{};  // bytes 4..20 as read
  EncodeMode mode = EncodeMode::FastUpdates;  // 1, 2, 3 or 4
};

// Per peer, the counter range [start, end) of operations.
using VersionSpans = std::unordered_map<PeerID, std::pair<Counter, Counter>>;

// What importing one blob did: the operations it added, and those received but still waiting
// for missing dependencies (absent when nothing waits).
struct ImportOutcome {
  VersionSpans imported;
  std::optional<VersionSpans> pending;
};

// Starts a blob of `mode` with its checksum still blank; `capacity` reserves room for the body.
std::vector<std::uint8_t> begin_export_blob(EncodeMode mode, std::size_t capacity);
// Writes the checksum of a blob begun by `begin_export_blob` once its body is complete.
void seal_export_blob(std::vector<std::uint8_t>& blob);

// Frames the body that `write_body(std::vector<std::uint8_t>&)` appends. The body writer returns
// an `std::expected<void, E>`; its error comes back unchanged and the buffer is released.
template <class BodyWriter>
auto write_export_header(EncodeMode mode, std::size_t capacity, BodyWriter&& write_body)
    -> std::expected<std::vector<std::uint8_t>,
                     typename std::invoke_result_t<BodyWriter&, std::vector<std::uint8_t>&>::error_type> {
  std::vector<std::uint8_t> blob = begin_export_blob(mode, capacity);
  if (auto written = write_body(blob); !written) return std::unexpected(std::move(written.error()));
  seal_export_blob(blob);
  return blob;
}

// Reads and checks a header; every import passes `check_checksum` set. Checks run in this order
// and the first failure is returned: shorter than 22 bytes, wrong magic, the `Auto` mode, an
// unknown (future) mode, a checksum mismatch.
Result<ParsedExport> read_export_header(ByteSpan blob, bool check_checksum);

// A header read with its checksum checked, and the body copied into a new shared buffer, for the
// loaders that keep slices of it.
struct CheckedExport {
  ParsedExport parsed;  // borrows the blob, as `read_export_header`'s result does
  Bytes body;           // the copy of `parsed.body`
};
// As `read_export_header` with `check_checksum` set, the same checks in the same order and with
// the same errors, then the body copied: the bytes are summed piece by piece as they are copied,
// so a large blob is read once instead of twice. `on_piece`, when set, is handed each piece of the
// copy (its place in the body, and the copied bytes) while it is still in the cache, for other
// sums over the same bytes; a piece handed over may still fail the blob's check afterwards.
using CopiedPieceSink = std::function<void(std::size_t at, ByteSpan copied)>;
Result<CheckedExport> read_export_header_copying_body(ByteSpan blob, const CopiedPieceSink& on_piece = {});
// The same checks in the same order with the same errors, for a caller that keeps the blob and
// reads its body where it lies: gives the blob's mode. Each piece is still copied first, into one
// small buffer that stays in the cache, and summed and handed to `on_piece` from there: the sums
// read memory far more slowly than a copy does, so summing the bytes where they lie waits on
// memory (on a 10 MB page it took longer than copying the whole body out).
Result<EncodeMode> check_export_body_in_place(ByteSpan blob, const CopiedPieceSink& on_piece = {});

// The body of an outdated-mode blob cannot be read: refused with `ImportUnsupportedEncodingMode`.
// Both import routes (as updates and as a snapshot) check this before reading a body.
Status check_body_readable(EncodeMode mode);
// Whether a blob can load a fresh document as a snapshot: only `FastSnapshot` can.
Status check_snapshot_mode(EncodeMode mode);

// A snapshot body is three sections, each a u32 little-endian length and its bytes: the change
// history, the document state ("E" when no state is stored) and the state at the shallow root.
// The size of the body the three sections make, or an internal export error when one of them is
// too long for its length field (refused rather than written with a cut length).
std::expected<std::size_t, VornEncodeError> snapshot_body_size(std::size_t history, std::optional<std::size_t> state,
                                                               std::size_t shallow_root_state);
// Appends the three sections (lengths already checked with `snapshot_body_size`).
void write_snapshot_sections(ByteSpan history, std::optional<ByteSpan> state, ByteSpan shallow_root_state,
                             std::vector<std::uint8_t>& out);

// The three sections of a snapshot body, slices of the body's buffer. `state` is absent when the
// section is the single byte "E"; a section of length 0 is a present, empty state.
struct SnapshotSections {
  Bytes history;
  std::optional<Bytes> state;
  Bytes shallow_root_state;
  // Payload sums of the history's and the state's tables, worked out while the body was copied,
  // if any.
  std::shared_ptr<const TableBlockSums> history_sums;
  std::shared_ptr<const TableBlockSums> state_sums;
};
// Splits a snapshot body; nothing may follow the third section.
Result<SnapshotSections> read_snapshot_sections(const Bytes& body);
// Only the history section, for a snapshot taken in as updates: the other two are not looked at.
Result<Bytes> read_snapshot_history(const Bytes& body);

// An updates body is a run of frames, each an unsigned LEB128 length (at most 10 bytes) and that
// many bytes of one encoded change block; an empty body holds none, and a zero length is an empty
// block. The frame at `pos` (less than the body's size) goes into `frame`, a view of the body, and
// the position after it is returned.
Result<std::size_t> read_update_frame(ByteSpan body, std::size_t pos, ByteSpan& frame);

// A snapshot loaded into an empty document reports everything the document then holds as
// imported: for each peer with operations, [0, its counter).
VersionSpans spans_from_start(const VersionVector& version);

}  // namespace vorn
