// Where a synced row goes: in the clear, sealed under the key of one end-to-end unit, or nowhere
// (kept on this device). Every row of the thirteen row tables is routed before sync sends,
// snapshots or applies it. The person places collections, entries and chats (main.sync_where,
// no row = cloud); every other row takes its place from what it belongs to or mentions.
//
// One PlaceContext serves one pass (one absorb, one snapshot, one listing): it caches the routes
// of collections, entries and tags and builds its attachment and mention tables once, on first
// need. It is never refreshed, so a place changed during the pass is not seen by routes already
// cached. Nothing here writes to the database; every read runs on the caller's connection inside
// its transaction, and SQLite failures are storage errors.
//
// The rule of how an entry's own place and its collection's combine lives here once
// (combine_entry_route); the place lookups of the rest of the engine (sync_lookups.h's
// item_places) stand on it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/value.h"
#include "core/schema/error.h"
#include "core/tarnwick-core/e2e/sealed_key_ring.h"
#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core {
struct LogRow;
}

namespace tw::core::sync {

// One of: plain, device-only, or sealed under (unit kind, unit id). The account unit is
// (collection, "*account"). Two routes are equal when they are the same variant and, when
// sealed, name the same unit.
struct RowRoute {
  enum class Kind : uint8_t { Plain, DeviceOnly, Sealed };
  Kind kind = Kind::Plain;
  UnitKind unit_kind = UnitKind::Collection;  // sealed only
  std::string unit;                           // sealed only

  static RowRoute plain() { return {}; }
  static RowRoute device_only() { return RowRoute{.kind = Kind::DeviceOnly, .unit_kind = UnitKind::Collection, .unit = {}}; }
  static RowRoute sealed(UnitKind kind, std::string unit) {
    return RowRoute{.kind = Kind::Sealed, .unit_kind = kind, .unit = std::move(unit)};
  }
  // Sealed under the account unit.
  static RowRoute account();

  bool is_plain() const { return kind == Kind::Plain; }
  bool is_device_only() const { return kind == Kind::DeviceOnly; }
  bool is_sealed() const { return kind == Kind::Sealed; }

  bool operator==(const RowRoute& o) const {
    return kind == o.kind && (kind != Kind::Sealed || (unit_kind == o.unit_kind && unit == o.unit));
  }
};

// Ids and names that mark a text as mentioning an item of one kind of route.
struct RouteMentions {
  std::set<std::string, std::less<>> ids;
  std::vector<std::string> names;
};

// Which attachments synced items use: the first sealed user's route per attachment, and the ids
// plain users use.
struct AttachmentUsers {
  std::map<std::string, RowRoute, std::less<>> sealed;
  std::set<std::string, std::less<>> plain;
};

// The shared state of one routing pass. Made by e2e_in_use; movable, so a caller may replace
// its context with a fresh one mid-pass.
struct PlaceContext {
  Connection* conn = nullptr;
  bool in_use = false;              // end-to-end encryption is in use
  bool has_record = false;          // main.sync_e2e holds "record"
  bool has_places = false;          // main.sync_where exists (before sync is set up it does not)
  bool seal_by_collection = false;  // the snapshot's pass: a sealed collection seals all its entries
  std::unordered_map<std::string, RowRoute> collections;
  std::unordered_map<std::string, RowRoute> entries;
  std::unordered_map<std::string, RowRoute> tags;
  std::optional<AttachmentUsers> attachments;      // built on the first attachment routed
  std::optional<RouteMentions> device_only_names;  // built on the first setting routed
  std::optional<RouteMentions> sealed_names;       // built when a setting needs them
};

// Opens a context: in use when the key record is present, or else when some item is placed
// other than "cloud". Safe before the sync tables exist (nothing is in use then).
Result<PlaceContext> e2e_in_use(Connection& conn);
// The same for a caller that has just read whether the key record exists (has_keys_record),
// so it is not read a second time.
Result<PlaceContext> e2e_in_use(Connection& conn, bool has_record);

// The route of one row. `key` is the row's sync key (ids joined by ":" for rows without an id of
// their own); `row` the row as a JSON object when the caller has it (for a delete, the deleted
// row); `log_line` the log line whose command changed the row, whose collection stands in when
// the row's own records are gone. Settings whose key begins "Device/" are device-only always;
// otherwise every row is plain while end-to-end is not in use; an unknown table is device-only
// while it is.
Result<RowRoute> row_route(PlaceContext& ctx, std::string_view table, std::string_view key,
                           const json::Value* row = nullptr, const LogRow* log_line = nullptr);
// Whether row_route gives device-only.
Result<bool> row_device_only(PlaceContext& ctx, std::string_view table, std::string_view key,
                             const json::Value* row = nullptr, const LogRow* log_line = nullptr);

// The routes of single items. collection_route and entry_route are cached per id; chat_route is
// not. `hint` is the collection to use when the entry row is gone.
Result<RowRoute> collection_route(PlaceContext& ctx, std::string_view collection_id);
Result<RowRoute> entry_route(PlaceContext& ctx, std::string_view entry_id,
                             std::optional<std::string_view> hint = std::nullopt);
Result<RowRoute> chat_route(PlaceContext& ctx, std::string_view chat_id);
// A tag: plain without the key record; sealed under the account unit when no collection uses it
// or when the collections that use it are sealed or device-only with one sealed; else plain.
Result<RowRoute> tag_route(PlaceContext& ctx, std::string_view tag_id);
// An attachment: the sealed route of the first sealed item that uses it, else plain when a plain
// item uses it, else device-only.
Result<RowRoute> attachment_route(PlaceContext& ctx, std::string_view attachment_id);
// A setting or global collection (`table`): device-only when its key or JSON mentions a
// device-only item, else sealed under the account unit when it mentions a sealed one, else plain.
Result<RowRoute> setting_route(PlaceContext& ctx, std::string_view table, std::string_view key,
                               const json::Value* row = nullptr);

// The one rule of places. A stored place as a route: "e2e" seals under (kind, id) with the key
// record and is device-only without it; "device" is device-only; "cloud" is plain; none is none.
std::optional<RowRoute> route_of_place(std::optional<SyncPlace> place, UnitKind kind, std::string_view id,
                                       bool has_record);
// An entry's route from its own place's route and its collection's: device-only on either side
// wins; in a pass that seals by collection a sealed collection wins; then the entry's own place;
// then the collection's.
RowRoute combine_entry_route(const std::optional<RowRoute>& own, const RowRoute& collection, bool seal_by_collection);
// The place a route stands for: plain is cloud, sealed is e2e, device-only is device.
SyncPlace place_of_route(const RowRoute& route);

// Whether `text` names one of `mentions`: a maximal run of 0-9, a-f, A-F and "-" exactly 36 long
// with "-" at 8, 13, 18 and 23 that is one of the ids, or one of the names as it stands or
// JSON-escaped (case-sensitive, anywhere).
bool text_mentions(std::string_view text, const RouteMentions& mentions);

}  // namespace tw::core::sync
