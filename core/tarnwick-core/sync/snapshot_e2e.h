// A snapshot's end-to-end side. Making: the items that live end to end leave in sealed parts,
// one per key unit, each bound to its snapshot (base, seq, maker) and unit, so a part copied into
// another snapshot or set under another unit does not open; the section carries the stored key
// record after the pieces were sealed. Taking in: the signed text of a snapshot's cover, the
// reading of its "e2e" member with the version rule that goes with it, the errors of these
// checks, and the checks themselves in their one order, before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/key_records.h"
#include "core/tarnwick-core/e2e/key_ring.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/device_list_check.h"
#include "core/tarnwick-core/sync/snapshot_records.h"
#include "core/tarnwick-core/sync/sync_records.h"

namespace tw::core {

class E2eState;

// What the snapshot builder hands over for one key unit: the unit and its items' operations and
// tombstones, in the forms of the snapshot body.
struct SnapshotPiece {
  UnitKind kind = UnitKind::Collection;
  std::string unit;
  std::vector<sync::Op> ops;
  std::vector<sync::Tomb> tombs;
  bool operator==(const SnapshotPiece&) const = default;
};

// {"keys":<record>,"parts":[...]}, compact, both always written.
std::string write_snapshot_e2e_json(const SnapshotE2e& section);

// The section as JSON text: every piece, in order, sealed under its unit's current key (a key is
// added to the ring for a unit that has none, and the ring stored back, marked dirty), after the
// stored record as it stands once the pieces are sealed. Nothing when no key record is stored.
// A pending record or a ring not at hand is notAllowed "End-to-end encryption is locked on this
// device."; a sealing or key failure is the end-to-end error as an EngineError. Runs on the
// writer inside the snapshot builder's transaction, which rolls back any key added on failure.
Result<std::optional<std::string>> seal_snapshot_e2e(E2eState& state, Connection& conn, std::string_view base,
                                                     uint64_t seq, std::string_view maker,
                                                     std::span<const SnapshotPiece> pieces);

// The cover fields a snapshot's signature covers.
struct SnapshotCover {
  std::string_view base;
  std::string_view device;  // the maker
  uint64_t seq = 0;         // the snapshot's position in the box
  std::string_view hash;    // the snapshot's hash as the maker computed it
};

// The snapshot tag, then base|device|seq|hash: the bytes the maker signs.
std::string snapshot_signed_text(const SnapshotCover& cover);

// Whether the Ed25519 signature (decoded bytes) holds over the cover's signed text under the
// signer's 32-byte verifying key; a key or signature of the wrong size is false.
bool verify_snapshot_signature(const SnapshotCover& cover, std::span<const uint8_t> verifying_key,
                               std::span<const uint8_t> signature);

// A copy of the snapshot object's member "e2e"; nothing when the value is no object or has none.
std::optional<json::Value> snapshot_e2e_member(const json::Value& snapshot);

// parse_snapshot_e2e (key_records.h) reads that member as a SnapshotE2e record.

// Versions 0 and 1 always; 2 only when an end-to-end section was found and read; never others.
bool snapshot_version_readable(uint64_t v, bool section_read);

// The errors of taking a snapshot in; none carries a command index, approval or permission.
// refused: the text, fix "Nothing was changed. This device tries again at its next sync, with a
// fresh copy."
EngineError copy_from_box_refused(std::string_view message);
// invalid: "The copy from the box could not be read: {error}.", fix "This device tries again at
// its next sync."
EngineError copy_from_box_unreadable(std::string_view error);
// refused: the text and the fix as given.
EngineError snapshot_refused(std::string_view message, std::string_view fix);
// invalid: "The snapshot could not be read: {error}.", fix "Fetch it again."
EngineError snapshot_unreadable(std::string_view error);

// The two ways a snapshot comes in; they differ only in their texts.
enum class SnapshotWay : uint8_t {
  CopyFromBox,  // during sync, replacing this device's own copy
  Join,         // the snapshot of a join
};

// A snapshot that passed its checks, with its end-to-end section when one was read.
struct CheckedSnapshot {
  sync::SnapshotBody body;
  std::optional<SnapshotE2e> e2e;
};

// The checks before a snapshot is used, in order: the cover's base is `expected_base` (this
// device's sync base, or the hello's on a join) and the text's hash is the cover's; the signer is
// an active device of `devices` whose key and `sig` (base64) decode and the signature verifies;
// the text reads as a snapshot body whose base, device and seq are the cover's; its version is
// readable with the section read from it (else versionMismatch "... comes from a newer app.").
// The first failure is the way's error; nothing is read from or written to a database.
Result<CheckedSnapshot> check_snapshot(SnapshotWay way, std::string_view expected_base, const SnapshotCover& cover,
                                       std::string_view snapshot_text, std::string_view sig,
                                       const sync::DeviceList& devices);

}  // namespace tw::core
