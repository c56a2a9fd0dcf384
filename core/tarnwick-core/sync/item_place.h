// Where a collection, entry or chat lives: in the cloud (plain lines), end to end (sealed lines)
// or on this device only (never sent). The place is the person's own choice; the engine refuses
// the change to every other caller. A change of place is one change group that upserts the item's
// own place in main.sync_where, records one "Device/where" log line and, in a synced account,
// queues what sync must do about it ("resend" the whole item or "forget" it) for the take-up of
// that line. Engine::set_item_place and Engine::item_place are the doors; this file holds their
// parts so that each step can be tested on its own.
//
// The effective place comes from the one routing lookup (core::item_places in sync_lookups.h),
// so every reader of places answers alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/schema/error.h"
#include "core/tarnwick-core/commands/command.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/extras.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/sync_lookups.h"

namespace tw::core::sync {

// The item's places as the routing lookup reads them: effective, own row, and for an entry its
// collection's own row (the inherited place).
using PlaceInfo = core::ItemPlaces;

// The answer of Engine::item_place: the places, and, when the item is effectively on this device
// only, whether other devices may still hold a copy from before it went there (the item's own
// device-only past, or for an entry without one its collection's).
struct ItemPlace {
  PlaceInfo info;
  std::optional<DevicePastState> device_past;
  bool operator==(const ItemPlace&) const = default;
};

// What a change of place asks of sync besides the new place.
enum class PlaceFollowUp : uint8_t {
  None,
  ResendFromDevice,  // back from this device: the device past goes, the item is sent whole ("resend")
  Forget,            // onto this device only: other devices drop it ("forget"), the device past begins
  ResendFromE2e,     // out of end-to-end into the cloud: sent whole in the clear ("resend"), e2e past goes
  IntoE2e,           // into end-to-end: the e2e past begins, the item is sent whole and sealed ("resend")
};

// The facts one change of place is decided on.
struct PlaceChangeFacts {
  SyncItemKind kind = SyncItemKind::Collection;
  PlaceInfo before;                 // the item's places before the change
  SyncPlace new_place = SyncPlace::Cloud;
  bool e2e_on = false;              // a key record is stored for the account
};

// Whether the change touches end-to-end encryption, so that the person's consent and the key
// ring's bookkeeping are needed: with end-to-end on, when the item is or goes end to end, or an
// entry of an end-to-end collection comes out into the cloud.
bool place_change_concerns_e2e(const PlaceChangeFacts& facts);

// The follow-up of a change of an item that has a row, in a synced account; first match wins.
PlaceFollowUp place_follow_up(const PlaceChangeFacts& facts);

// The queued record a follow-up asks for (resend, forget), none when it queues none.
std::optional<ExtraKind> place_extra_kind(PlaceFollowUp follow_up);

// The command the change's log line records: setSetting "Device/where" with
// {"version":1,"kind":kind text,"id":id,"place":place text}.
Command place_record_command(SyncItemKind kind, std::string_view id, SyncPlace place);

// The item key the end-to-end consent names: kind text and id joined by ":".
std::string place_item_key(SyncItemKind kind, std::string_view id);

// Marks the item to be sent whole again with its documents: clears the sent version of every
// document of the item (an entry's, or the entries' of a collection), so their next document op
// carries the whole document. A chat has no documents. Runs in the caller's transaction.
Result<void> mark_item_for_full_resend(Connection& conn, SyncItemKind kind, std::string_view id);

// Engine::item_place's read on the caller's connection: the places, and the device past when the
// item is effectively on this device only. Before the sync tables exist: cloud, nothing else.
Result<ItemPlace> read_item_place(Connection& conn, std::string_view own_device, SyncItemKind kind,
                                  std::string_view id);

// The texts of the person-only refusal and of the end-to-end one, for callers and tests.
inline constexpr std::string_view kPlacePersonOnlyFix = "The person changes it in the app (Share & privacy).";
inline constexpr std::string_view kPlaceE2eOffMessage = "End-to-end encryption is not on for this account.";
inline constexpr std::string_view kPlaceE2eOffFix =
    "Turn it on first (Settings → Encryption), then set the item to End-to-end.";

}  // namespace tw::core::sync
