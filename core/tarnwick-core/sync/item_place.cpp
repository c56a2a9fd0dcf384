#include "core/tarnwick-core/sync/item_place.h"

#include <fmt/format.h>

#include "core/json/value.h"
#include "core/json/write.h"
#include "core/tarnwick-core/e2e/item_places.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/apply/restamp.h"
#include "core/tarnwick-core/sync/e2e_status.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_frames.h"
#include "core/tarnwick-core/write/write_services.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

UnitKind unit_kind_of_item(SyncItemKind kind) {
  switch (kind) {
    case SyncItemKind::Collection:
      return UnitKind::Collection;
    case SyncItemKind::Entry:
      return UnitKind::Entry;
    case SyncItemKind::Chat:
      break;
  }
  return UnitKind::Chat;
}

// The bookkeeping of a follow-up that goes with the change: the past tables and the whole resend.
Result<void> record_follow_up(Connection& conn, PlaceFollowUp follow_up, SyncItemKind kind, std::string_view id,
                              int64_t now_ms) {
  const std::string_view kind_text = sync_item_kind_text(kind);
  switch (follow_up) {
    case PlaceFollowUp::ResendFromDevice:
      if (auto r = forget_device_past(conn, kind_text, id); !r) return r;
      return mark_item_for_full_resend(conn, kind, id);
    case PlaceFollowUp::Forget:
      return record_device_past(conn, kind_text, id, now_ms);
    case PlaceFollowUp::ResendFromE2e:
      return forget_e2e_past(conn, kind_text, id);
    case PlaceFollowUp::IntoE2e:
      return record_e2e_past(conn, kind_text, id, now_ms);
    case PlaceFollowUp::None:
      break;
  }
  return {};
}

// The body of the change group: everything after the caller was found to be the person.
Result<void> change_item_place(OpenWrite& write, E2eState& e2e, SyncItemKind kind, std::string_view id,
                               SyncPlace place) {
  Connection& conn = write.conn();
  const std::string_view kind_text = sync_item_kind_text(kind);
  if (auto made = create_sync_tables(conn); !made) return made;

  auto before = core::item_places(conn, kind_text, id);
  if (!before) return fail(std::move(before.error()));
  auto e2e_on = has_keys_record(conn);
  if (!e2e_on) return fail(std::move(e2e_on.error()));
  const PlaceChangeFacts facts{.kind = kind, .before = *before, .new_place = place, .e2e_on = *e2e_on};

  const bool concerns_e2e = place_change_concerns_e2e(facts);
  if (concerns_e2e) {
    const std::string key = place_item_key(kind, id);
    if (auto ok = check_e2e_change(conn, write.services, write.actor(), kE2eCallSetPlace, key); !ok) return ok;
  } else if (place == SyncPlace::EndToEnd) {
    return fail(EngineError::make(ErrorCode::NotAllowed, std::string(kPlaceE2eOffMessage), std::string(kPlaceE2eOffFix)));
  }

  if (auto r = write_item_place(conn, kind_text, id, sync_place_text(place)); !r) return r;
  if (concerns_e2e) {
    if (auto r = renew_keys_for_place(conn, e2e, unit_kind_of_item(kind), id, place); !r) return r;
  }

  write.writer.next_command();
  std::optional<ExtraKind> extra;
  // A removed item's change is still recorded, but there is nothing left to resend or forget.
  auto row = load_row_json(conn, kind_text, id);
  if (!row) return fail(std::move(row.error()));
  if (*row) {
    // The other devices take the item's next put as a new incarnation, whole. An item whose
    // place stays what it was keeps its incarnation: a new one would make the other devices
    // pass over every later row of its parts until the item itself is sent again.
    auto after = core::item_places(conn, kind_text, id);
    if (!after) return fail(std::move(after.error()));
    const bool moved = after->effective != before->effective;
    if (moved) {
      if (auto r = restamp_moved_item(conn, kind_text, id, write.writer.hlc); !r) return r;
    }
    auto base = sync_enabled_base(conn);
    if (!base) return fail(std::move(base.error()));
    if (*base) {
      const PlaceFollowUp follow_up = place_follow_up(facts);
      if (auto r = record_follow_up(conn, follow_up, kind, id, write.writer.at); !r) return r;
      extra = place_extra_kind(follow_up);
      // Whatever else the move asks, a new incarnation that the other devices keep must reach them.
      if (!extra && moved && after->effective != SyncPlace::Device) extra = ExtraKind::Resend;
    }
  }

  if (auto r = write_log_op(write.writer, place_record_command(kind, id, place)); !r) return r;
  if (!extra) return {};
  return queue_sync_extra(conn, write.writer.last_seq, *extra, sync_item_kind_text(kind), id);
}

}  // namespace

bool place_change_concerns_e2e(const PlaceChangeFacts& facts) {
  if (!facts.e2e_on) return false;
  constexpr SyncPlace e2e = SyncPlace::EndToEnd;
  return facts.before.effective == e2e || facts.new_place == e2e || facts.before.own == e2e ||
         (facts.new_place == SyncPlace::Cloud && facts.kind == SyncItemKind::Entry && facts.before.collection == e2e);
}

PlaceFollowUp place_follow_up(const PlaceChangeFacts& facts) {
  const SyncPlace own = facts.before.own.value_or(SyncPlace::Cloud);
  const SyncPlace to = facts.new_place;
  if (own == SyncPlace::Device && to != SyncPlace::Device) return PlaceFollowUp::ResendFromDevice;
  if (own != SyncPlace::Device && to == SyncPlace::Device) return PlaceFollowUp::Forget;
  const bool was_e2e = facts.before.effective == SyncPlace::EndToEnd;
  if (facts.e2e_on && was_e2e && to == SyncPlace::Cloud) return PlaceFollowUp::ResendFromE2e;
  if (!was_e2e && to == SyncPlace::EndToEnd) return PlaceFollowUp::IntoE2e;
  return PlaceFollowUp::None;
}

std::optional<ExtraKind> place_extra_kind(PlaceFollowUp follow_up) {
  switch (follow_up) {
    case PlaceFollowUp::ResendFromDevice:
    case PlaceFollowUp::ResendFromE2e:
    // The move restamps the item: the other devices must get its new incarnation, or they pass
    // over every later row of its parts, whose unit marks name a creation clock they never saw.
    case PlaceFollowUp::IntoE2e:
      return ExtraKind::Resend;
    case PlaceFollowUp::Forget:
      return ExtraKind::Forget;
    case PlaceFollowUp::None:
      break;
  }
  return std::nullopt;
}

Command place_record_command(SyncItemKind kind, std::string_view id, SyncPlace place) {
  json::Object members;
  members.emplace_back("version", json::Value(uint64_t{1}));
  members.emplace_back("kind", json::Value(std::string(sync_item_kind_text(kind))));
  members.emplace_back("id", json::Value(std::string(id)));
  members.emplace_back("place", json::Value(std::string(sync_place_text(place))));
  return Command(SetSetting{.key = "Device/where", .json = json::Value(std::move(members))});
}

std::string place_item_key(SyncItemKind kind, std::string_view id) {
  return fmt::format("{}:{}", sync_item_kind_text(kind), id);
}

Result<void> mark_item_for_full_resend(Connection& conn, SyncItemKind kind, std::string_view id) {
  std::string_view sql;
  switch (kind) {
    case SyncItemKind::Collection:
      sql = "UPDATE main.sync_doc SET vv = NULL WHERE entry_id IN (SELECT id FROM entry WHERE collection_id = ?1)";
      break;
    case SyncItemKind::Entry:
      sql = "UPDATE main.sync_doc SET vv = NULL WHERE entry_id = ?1";
      break;
    case SyncItemKind::Chat:
      return {};
  }
  auto r = run_cached(conn, sql, {id});
  if (!r) return fail(std::move(r.error()));
  return {};
}

Result<ItemPlace> read_item_place(Connection& conn, std::string_view own_device, SyncItemKind kind,
                                  std::string_view id) {
  auto info = core::item_places(conn, sync_item_kind_text(kind), id);
  if (!info) return fail(std::move(info.error()));
  ItemPlace out{.info = *info, .device_past = std::nullopt};
  if (info->effective != SyncPlace::Device) return out;
  auto past = device_past_of(conn, own_device, sync_item_kind_text(kind), id);
  if (!past) return fail(std::move(past.error()));
  out.device_past = std::move(*past);
  if (out.device_past || kind != SyncItemKind::Entry) return out;
  auto entry = read_entry_row(conn, id);
  if (!entry) return fail(std::move(entry.error()));
  if (!*entry) return out;
  auto collection_past = device_past_of(conn, own_device, sync_item_kind_text(SyncItemKind::Collection),
                                        (*entry)->collection_id);
  if (!collection_past) return fail(std::move(collection_past.error()));
  out.device_past = std::move(*collection_past);
  return out;
}

}  // namespace tw::core::sync

namespace tw::core {

Result<void> Engine::set_item_place(const Actor& caller, sync::SyncItemKind kind, std::string_view id,
                                    sync::SyncPlace place) {
  if (caller.kind != schema::ActorKind::User) {
    return fail(EngineError::make(
        ErrorCode::Refused,
        fmt::format("Where an item lives is a change only the person makes; {} cannot.", actor_kind_name(caller.kind)),
        std::string(sync::kPlacePersonOnlyFix)));
  }
  // The line is the person's on this device, whatever program relayed the request; the reason
  // (and the device signature it may carry) goes with it.
  Actor writer = Actor::make(schema::ActorKind::User, caller.program, device_id());
  writer.reason = caller.reason;
  E2eState& e2e = shared()->e2e;
  auto group = write_group(writer, std::nullopt, [&](OpenWrite& write) -> Result<void> {
    return sync::change_item_place(write, e2e, kind, id, place);
  });
  if (!group) return fail(std::move(group.error()));
  return {};
}

Result<sync::ItemPlace> Engine::item_place(sync::SyncItemKind kind, std::string_view id) {
  return read_txn([&](Connection& conn) { return sync::read_item_place(conn, device_id(), kind, id); });
}

}  // namespace tw::core
