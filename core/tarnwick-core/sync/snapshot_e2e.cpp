// Sealing a snapshot's end-to-end parts and checking a snapshot before it is used. Every check of
// a snapshot that comes in runs on its text alone, before any write, so a refused snapshot
// leaves the device exactly as it was.
#include "core/tarnwick-core/sync/snapshot_e2e.h"

#include <utility>

#include "core/json/codec.h"
#include "core/platform/bytes.h"
#include "core/tarnwick-core/e2e/base64.h"
#include "core/tarnwick-core/e2e/e2e_error.h"
#include "core/tarnwick-core/e2e/key_records_json.h"
#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/e2e/wire_labels.h"
#include "core/tarnwick-core/storage/ed25519.h"
#include "core/tarnwick-core/storage/sha256.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/sync_records_json.h"

namespace tw::core {
namespace {

// A waiting newer record and a key ring that cannot be opened both end in this one message, so a
// caller cannot tell the two apart by the error.
constexpr std::string_view kSnapshotLockedMessage = "End-to-end encryption is locked on this device.";
constexpr std::string_view kSnapshotLockedFix =
    "Unlock it with the recovery words or the encryption password, or approve this device on another one.";
constexpr std::string_view kCopyRefusedFix = "Nothing was changed. This device tries again at its next sync, with a fresh copy.";
constexpr std::string_view kJoinFetchAgainFix = "Fetch it again.";
constexpr std::string_view kJoinNotSignedFix = "Nothing was changed. Make a new snapshot on a device you trust.";
constexpr std::string_view kNewerAppFix = "Update the app on this device.";

// {"ops":[...],"tombs":[...]}: the form a held part is read back in (snapshot_part.h), written
// from the piece without copying its operations into a part first.
std::string snapshot_piece_plaintext(const SnapshotPiece& piece) {
  // Written by hand, so the member names and their order must stay exactly those of
  // write_part_json for a Part with the same operations and tombstones. These bytes are what gets
  // sealed, and the tests compare them with that function's output after opening.
  std::string out = "{\"ops\":";
  json::write_json(out, piece.ops);
  out.append(",\"tombs\":");
  json::write_json(out, piece.tombs);
  out.push_back('}');
  return out;
}

EngineError snapshot_locked_error() {
  return EngineError::make(ErrorCode::NotAllowed, std::string(kSnapshotLockedMessage), std::string(kSnapshotLockedFix));
}

// The texts of one way of taking a snapshot in.
struct SnapshotWayTexts {
  std::string_view changed;
  std::string_view not_signed;
  std::string_view not_cover;
  std::string_view newer;
};

// The braces fill SnapshotWayTexts by position (changed, not_signed, not_cover, newer), so a field
// that is added or moved has to be matched in both returns. The views point at string literals and
// stay valid after the call.
SnapshotWayTexts snapshot_way_texts(SnapshotWay way) {
  if (way == SnapshotWay::Join) {
    return {"The snapshot was changed on the way, or is of another account.",
            "The snapshot is not signed by a device of this account.", "The snapshot does not say what its cover says.",
            "The snapshot comes from a newer app."};
  }
  return {"The copy from the box was changed on the way, or is of another account.",
          "The copy from the box is not signed by a device of this account.",
          "The copy from the box does not say what its cover says.", "The copy from the box comes from a newer app."};
}

// join_fix counts on a join alone. A copy from the box always gets the fix about the next sync,
// which is why check_snapshot can pass a join's fix without looking at the way first.
EngineError snapshot_way_refused(SnapshotWay way, std::string_view message, std::string_view join_fix) {
  return way == SnapshotWay::Join ? snapshot_refused(message, join_fix) : copy_from_box_refused(message);
}

EngineError snapshot_way_unreadable(SnapshotWay way, std::string_view error) {
  return way == SnapshotWay::Join ? snapshot_unreadable(error) : copy_from_box_unreadable(error);
}

// The verifying key is looked up in the device list under the cover's maker and is not taken from
// the snapshot, so a snapshot cannot vouch for itself with a key it brings along. An unlisted or
// removed maker, or a key or signature that does not decode, gives the same false as a signature
// that does not match.
bool snapshot_signed_by_member(const SnapshotCover& cover, std::string_view sig, const sync::DeviceList& devices) {
  auto found = devices.devices.find(cover.device);
  if (found == devices.devices.end() || found->second.removed) return false;
  auto key = base64_decode_lenient(found->second.key);
  auto signature = base64_decode_lenient(sig);
  if (!key || !signature) return false;
  return verify_snapshot_signature(cover, *key, *signature);
}

}  // namespace

std::string write_snapshot_e2e_json(const SnapshotE2e& section) { return json::to_json(section); }

Result<std::optional<std::string>> seal_snapshot_e2e(E2eState& state, Connection& conn, std::string_view base,
                                                     uint64_t seq, std::string_view maker,
                                                     std::span<const SnapshotPiece> pieces) {
  auto record = load_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  // Success with an empty optional: without a key record there is nothing to seal under, and the
  // caller writes its snapshot without a section. This comes before the ring is looked at, so a
  // device without a record is not called locked.
  if (!*record) return std::optional<std::string>{};
  auto pending = load_pending_record(conn);
  if (!pending) return fail(std::move(pending.error()));
  // Checked even when the ring could be opened: while a pending record waits, parts sealed now
  // would go out with the older record.
  if (*pending) return fail(snapshot_locked_error());
  auto ring = load_unit_keys(state, conn);
  // A failed load is passed on as its own error, such as a credential store that cannot be read. A
  // load that succeeds but yields no ring is what counts as locked.
  if (!ring) return fail(std::move(ring.error()));
  if (!*ring) return fail(snapshot_locked_error());

  // A reference, so keys added in the loop land in the very ring that is stored afterwards. Until
  // then they exist in memory alone.
  KeyRing& keys = **ring;
  bool ring_changed = false;
  SnapshotE2e section;
  section.parts.reserve(pieces.size());
  for (const SnapshotPiece& piece : pieces) {
    // Looked up again for every piece, so a unit that comes twice finds the key its first piece
    // added. Pieces for E1, C1, E1 on a ring without either unit add two keys and give three
    // parts.
    if (!current_unit_key(keys, piece.kind, piece.unit)) {
      auto added = add_unit_key(keys, piece.kind, piece.unit);
      if (!added) return fail(e2e_error_to_engine_error(added.error()));
      ring_changed = true;
    }
    const std::string plaintext = snapshot_piece_plaintext(piece);
    // The part opens only when the taker rebuilds these same bytes from the snapshot's base, seq
    // and maker and the unit, so the values here must be those the snapshot goes out with.
    const std::string aad = part_aad(base, seq, maker, piece.kind, piece.unit);
    auto sealed =
        seal_with_random_nonce(keys, piece.kind, piece.unit, platform::as_bytes(plaintext), platform::as_bytes(aad));
    if (!sealed) return fail(e2e_error_to_engine_error(sealed.error()));
    // Parts keep the order of the pieces; the taker opens them in that order.
    section.parts.push_back(base64_encode(*sealed));
  }
  // Skipped when no key was added, so a snapshot of units that already have keys leaves the stored
  // record untouched and not dirty.
  if (ring_changed) {
    // The stored record then carries the new units (and is marked dirty, so the next line sends
    // it too); the section must hold that record, or no device could open the new parts.
    if (auto stored = store_key_ring(state, conn, keys); !stored) return fail(std::move(stored.error()));
    // The record loaded at the top lacks the new keys, so it is replaced by the one just stored.
    record = load_keys_record(conn);
    if (!record) return fail(std::move(record.error()));
    if (!*record) return fail(snapshot_locked_error());
  }
  // Moves the record out, so `record` must not be read after this.
  section.keys = std::move(**record);
  return std::optional<std::string>{write_snapshot_e2e_json(section)};
}

// Base B1, device D1 and seq 42 give "tw-snap1|B1|D1|42|" followed by the hash.
std::string snapshot_signed_text(const SnapshotCover& cover) {
  return sync::snapshot_text(cover.base, cover.device, cover.seq, cover.hash);
}

bool verify_snapshot_signature(const SnapshotCover& cover, std::span<const uint8_t> verifying_key,
                               std::span<const uint8_t> signature) {
  // Rebuilt from the cover's own fields, so a change to any one of them changes the bytes and the
  // signature no longer holds.
  const std::string text = snapshot_signed_text(cover);
  return verify_ed25519(verifying_key, platform::as_bytes(text), signature);
}

// A member that is there but null comes back as a JSON null, not as nothing; it is the section's
// parser that then turns it down.
std::optional<json::Value> snapshot_e2e_member(const json::Value& snapshot) {
  if (!snapshot.is_object()) return std::nullopt;
  const json::Value* member = snapshot.find("e2e");
  if (member == nullptr) return std::nullopt;
  return *member;
}

// Version 2 without a readable section is turned down, since its sealed items would otherwise go
// missing without notice.
bool snapshot_version_readable(uint64_t v, bool section_read) {
  if (v == 0 || v == 1) return true;
  return v == 2 && section_read;
}

EngineError copy_from_box_refused(std::string_view message) {
  return EngineError::make(ErrorCode::Refused, std::string(message), std::string(kCopyRefusedFix));
}

EngineError copy_from_box_unreadable(std::string_view error) {
  // The period is added here, so `error` must come without one of its own.
  return EngineError::make(ErrorCode::Invalid, "The copy from the box could not be read: " + std::string(error) + ".",
                           "This device tries again at its next sync.");
}

EngineError snapshot_refused(std::string_view message, std::string_view fix) {
  return EngineError::make(ErrorCode::Refused, std::string(message), std::string(fix));
}

EngineError snapshot_unreadable(std::string_view error) {
  return EngineError::make(ErrorCode::Invalid, "The snapshot could not be read: " + std::string(error) + ".",
                           std::string(kJoinFetchAgainFix));
}

Result<CheckedSnapshot> check_snapshot(SnapshotWay way, std::string_view expected_base, const SnapshotCover& cover,
                                       std::string_view snapshot_text, std::string_view sig,
                                       const sync::DeviceList& devices) {
  const SnapshotWayTexts texts = snapshot_way_texts(way);
  // The hash is taken over the text exactly as received and compared as a string, so it must run
  // before any parsing or rewriting of the text.
  if (cover.base != expected_base || sha256_hex(snapshot_text) != cover.hash) {
    return fail(snapshot_way_refused(way, texts.changed, kJoinFetchAgainFix));
  }
  // The signature covers the cover's hash and not the text itself. It vouches for the text only
  // because the check above has tied the two together, so the order matters.
  if (!snapshot_signed_by_member(cover, sig, devices)) {
    return fail(snapshot_way_refused(way, texts.not_signed, kJoinNotSignedFix));
  }
  auto body = sync::read_snapshot_body(snapshot_text);
  if (!body) return fail(snapshot_way_unreadable(way, body.error().text()));
  // A rightly signed cover can still disagree with the text: a body that says seq 5 under a cover
  // signed for seq 6 passes both checks above and stops here.
  if (body->base != cover.base || body->device != cover.device || body->seq != cover.seq) {
    return fail(snapshot_way_refused(way, texts.not_cover, kJoinFetchAgainFix));
  }
  CheckedSnapshot checked;
  // A section that is missing or does not read only means none was read; the version decides.
  if (auto tree = json::from_text<json::Value>(snapshot_text)) {
    if (auto member = snapshot_e2e_member(*tree)) {
      // A parse error is dropped on purpose: with version 1 the snapshot is still taken, with
      // version 2 the check below refuses it.
      if (auto section = parse_snapshot_e2e(*member)) checked.e2e = std::move(*section);
    }
  }
  if (!snapshot_version_readable(body->v, checked.e2e.has_value())) {
    return fail(EngineError::make(ErrorCode::VersionMismatch, std::string(texts.newer), std::string(kNewerAppFix)));
  }
  // Moved last, since the cover and version checks above still read the body.
  checked.body = std::move(*body);
  return checked;
}

}  // namespace tw::core
