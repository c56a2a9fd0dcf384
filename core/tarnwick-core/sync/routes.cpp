/*
 * Decides how a row may travel in sync: in the clear, sealed under a unit, or not at all because
 * it stays on this device. e2e_in_use builds the PlaceContext from the database, and row_route
 * then picks a rule by table name, mostly tracing the row to its entry, collection or chat and
 * reading the place stored for that. Settings have no such owner, so their text is searched for
 * ids and names of private items instead. Routes and lookup tables are cached in the context as
 * they are first needed, and nothing here clears them, so a context that outlives a change of
 * places or rows keeps giving the earlier answers. A database error is passed up as a failed
 * Result and never turned into a route.
 */
#include "core/tarnwick-core/sync/routes.h"

#include <array>
#include <utility>

#include "core/json/write.h"
#include "core/tarnwick-core/e2e/open_key_ring.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/text_links.h"
#include "core/tarnwick-core/sync/ops.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_small.h"

namespace tw::core::sync {
namespace {

constexpr std::string_view kDeviceSettingPrefix = "Device/";
// Sits between a setting's key and its JSON in the searched text, so that a name cannot match
// across the two.
constexpr char kKeyRowSeparator = '\x1f';

// A member of the row's JSON that is a non-empty text.
std::optional<std::string_view> nonempty_text_member(const json::Value* row, std::string_view name) {
  // A null row counts as one without the member, so callers can pass an absent row straight in.
  // The returned view points into the row's JSON and is valid only as long as that row lives.
  if (row == nullptr) return std::nullopt;
  const json::Value* v = row->find(name);
  if (v == nullptr || !v->is_string() || v->as_string().empty()) return std::nullopt;
  return std::string_view(v->as_string());
}

// The collection named by the log line, used as a hint when the database no longer tells. The view
// borrows from the log line, so it must not outlive it.
std::optional<std::string_view> log_collection_of(const LogRow* log_line) {
  if (log_line == nullptr || !log_line->collection_id) return std::nullopt;
  return std::string_view(*log_line->collection_id);
}

// The part of a key before its first ':' (the whole key without one).
std::string_view first_key_segment(std::string_view key) { return key.substr(0, key.find(':')); }

// One text column of the row named by `id`, or none when the row or the text is missing.
Result<std::optional<std::string>> route_column_by_id(Connection& conn, std::string_view sql, std::string_view id) {
  // The statement must take the id as its single parameter and give the wanted text as its first
  // column.
  auto st = prepare_cached(conn, sql);
  if (!st) return fail(std::move(st.error()));
  auto v = mapped(query_row_optional(*st, {id}, column<std::optional<std::string>>(0)));
  if (!v) return fail(std::move(v.error()));
  // Two layers are open here: the outer one is empty when no row matched, the inner one when the
  // column was NULL. Both become the same empty result, so callers cannot tell them apart.
  if (!*v || !**v) return std::optional<std::string>();
  return std::optional<std::string>(std::move(**v));
}

// The first three columns as texts, NULL read as the empty text.
SqlResult<std::array<std::string, 3>> three_text_columns(const Row& row) {
  // Columns beyond the third are ignored and fewer than three would not do, which is why the
  // queries using this reader pad or order their columns to fit.
  std::array<std::string, 3> out;
  for (int i = 0; i < 3; ++i) {
    auto v = row.get<std::optional<std::string>>(i);
    if (!v) return std::unexpected(std::move(v.error()));
    out[static_cast<size_t>(i)] = v->value_or(std::string());
  }
  return out;
}

// The item's own stored place, none without a row or before places are kept at all.
Result<std::optional<SyncPlace>> context_stored_place(PlaceContext& ctx, SyncItemKind kind, std::string_view id) {
  if (!ctx.has_places) return std::optional<SyncPlace>();
  return sync_where_get(*ctx.conn, kind, id);
}

Result<RowRoute> collection_route_or_plain(PlaceContext& ctx, std::optional<std::string_view> collection_id) {
  if (!collection_id) return RowRoute::plain();
  return collection_route(ctx, *collection_id);
}

// Every collection's route at once, into the cache (routes already cached stay as they are).
// Gives (id, name) of every collection with its route.
Result<std::vector<std::pair<std::string, std::string>>> all_collections(PlaceContext& ctx) {
  // Without the sync_where table the joined query could not be prepared, so the second form puts a
  // NULL in its place and keeps the three columns the reader expects.
  auto st = prepare_cached(*ctx.conn, ctx.has_places
                                          ? "SELECT c.id, c.name, w.place FROM collection c LEFT JOIN main.sync_where w "
                                            "ON w.kind = 'collection' AND w.id = c.id"
                                          : "SELECT id, name, NULL FROM collection");
  if (!st) return fail(std::move(st.error()));
  auto rows = mapped(query_rows(*st, {}, three_text_columns));
  if (!rows) return fail(std::move(rows.error()));
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(rows->size());
  for (auto& [id, name, place] : *rows) {
    // A collection without a place row reads as "" here, which is cloud as well.
    if (!ctx.collections.contains(id)) {
      ctx.collections.emplace(id, *route_of_place(sync_place_of_text(place), UnitKind::Collection, id, ctx.has_record));
    }
    out.emplace_back(std::move(id), std::move(name));
  }
  return out;
}

// The mention table of the collections whose route `pick` accepts: their ids and names, their
// properties' ids and names, their entries' ids; then the entries and chats placed on their own
// whose route `pick` accepts.
template <class Pick>
Result<RouteMentions> build_mentions(PlaceContext& ctx, Pick&& pick) {
  RouteMentions out;
  // This call also fills ctx.collections for every id it returns, which is what makes the
  // unchecked at() in the loop below valid.
  auto collections = all_collections(ctx);
  if (!collections) return fail(std::move(collections.error()));
  std::set<std::string, std::less<>> picked;
  for (auto& [id, name] : *collections) {
    if (!pick(ctx.collections.at(id))) continue;
    // The id is copied here and moved only into the picked set at the end of the loop body;
    // swapping the two would store an emptied string in the mention table.
    out.ids.insert(id);
    out.names.push_back(std::move(name));
    picked.insert(std::move(id));
  }
  // With no collection picked, no property or entry can belong to one, so both queries are
  // skipped.
  if (!picked.empty()) {
    auto props = prepare_cached(*ctx.conn, "SELECT id, collection_id, name FROM property");
    if (!props) return fail(std::move(props.error()));
    auto listed = mapped(query_rows(*props, {}, three_text_columns));
    if (!listed) return fail(std::move(listed.error()));
    for (auto& [id, collection_id, name] : *listed) {
      if (!picked.contains(collection_id)) continue;
      out.ids.insert(std::move(id));
      out.names.push_back(std::move(name));
    }
    auto entries = prepare_cached(*ctx.conn, "SELECT id FROM entry WHERE collection_id = ?1");
    if (!entries) return fail(std::move(entries.error()));
    // One cached statement is run again for each picked collection. An entry is added because of
    // its collection alone, whatever place it has of its own.
    for (const std::string& collection_id : picked) {
      auto ids = mapped(query_rows(*entries, {std::string_view(collection_id)}, column<std::string>(0)));
      if (!ids) return fail(std::move(ids.error()));
      for (std::string& id : *ids) out.ids.insert(std::move(id));
    }
  }
  if (ctx.has_places) {
    auto placed = prepare_cached(*ctx.conn,
                                 "SELECT id, kind, place FROM main.sync_where WHERE kind IN ('entry', 'chat') AND "
                                 "place <> 'cloud'");
    if (!placed) return fail(std::move(placed.error()));
    auto rows = mapped(query_rows(*placed, {}, three_text_columns));
    if (!rows) return fail(std::move(rows.error()));
    for (auto& [id, kind, place] : *rows) {
      const UnitKind unit = kind == "chat" ? UnitKind::Chat : UnitKind::Entry;
      // Only the item's own place is looked at here, not that of its collection, since entries of
      // the picked collections are already in. An end-to-end place counts as device-only when
      // there is no key record, so it then lands in the device-only table.
      const auto route = route_of_place(sync_place_of_text(place), unit, id, ctx.has_record);
      if (route && pick(*route)) out.ids.insert(std::move(id));
    }
  }
  // An empty name would be found in every text.
  std::erase_if(out.names, [](const std::string& name) { return name.empty(); });
  return out;
}

// The attachment table: the users of each attachment in the order of the four scans.
Result<AttachmentUsers> build_attachment_users(PlaceContext& ctx) {
  AttachmentUsers out;
  auto use = [&](const RowRoute& user, std::vector<std::string> attachments) {
    // Device-only users leave no trace. An attachment used by nothing else is therefore missing
    // from both tables, and attachment_route reads that absence as device-only.
    if (user.is_device_only()) return;
    for (std::string& id : attachments) {
      if (user.is_plain()) {
        out.plain.insert(std::move(id));
      } else {
        // try_emplace keeps the first sealed user found. If entry A uses the file in the first
        // scan and entry B in the second, both sealed, the attachment keeps A's route, so the
        // order of the scans matters.
        out.sealed.try_emplace(std::move(id), user);
      }
    }
  };
  // Each scan gives (user id, text) pairs; `route` routes the user, `ids` reads the text.
  auto scan = [&](std::string_view sql, auto&& route, auto&& ids) -> Result<void> {
    auto st = prepare_cached(*ctx.conn, sql);
    if (!st) return fail(std::move(st.error()));
    // All rows are read into memory before the first one is routed, because routing runs further
    // queries on the same connection. A NULL text becomes an empty one.
    auto rows = mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<std::pair<std::string, std::string>> {
      auto user = row.get<std::string>(0);
      if (!user) return std::unexpected(std::move(user.error()));
      auto text = row.get<std::optional<std::string>>(1);
      if (!text) return std::unexpected(std::move(text.error()));
      return std::pair{std::move(*user), text->value_or(std::string())};
    }));
    if (!rows) return fail(std::move(rows.error()));
    for (auto& [user, text] : *rows) {
      auto r = route(user);
      if (!r) return fail(std::move(r.error()));
      use(*r, ids(text));
    }
    return {};
  };
  auto by_entry = [&](const std::string& id) { return entry_route(ctx, id); };
  auto by_collection = [&](const std::string& id) { return collection_route(ctx, id); };
  auto by_chat = [&](const std::string& id) { return chat_route(ctx, id); };
  auto member_id = [](std::string& id) { return std::vector<std::string>{std::move(id)}; };
  auto markdown_links = [](const std::string& text) { return attachment_links_in_markdown(text); };
  auto part_ids = [](const std::string& text) { return message_part_attachment_ids(text); };
  if (auto r = scan("SELECT entry_id, member_id FROM value_member WHERE kind = 'file'", by_entry, member_id); !r) {
    return fail(std::move(r.error()));
  }
  // The instr tests only keep documents without any attachment link from being loaded; the link
  // parser decides which ids really count. Both link spellings have to be listed, or documents
  // using the missing one would be passed over.
  if (auto r = scan("SELECT entry_id, markdown FROM document WHERE instr(markdown, 'twk://attachment/') > 0 OR "
                    "instr(markdown, 'tarnwick-attachment:') > 0",
                    by_entry, markdown_links);
      !r) {
    return fail(std::move(r.error()));
  }
  if (auto r = scan("SELECT id, description FROM collection WHERE instr(description, 'twk://attachment/') > 0 OR "
                    "instr(description, 'tarnwick-attachment:') > 0",
                    by_collection, markdown_links);
      !r) {
    return fail(std::move(r.error()));
  }
  // Chat messages are routed by their chat, so each message found here looks up the place of the
  // chat_id in its first column.
  if (auto r = scan("SELECT chat_id, parts_json FROM chat_message WHERE instr(parts_json, 'attachmentId') > 0",
                    by_chat, part_ids);
      !r) {
    return fail(std::move(r.error()));
  }
  return out;
}

// The collection whose place a property takes: the row's own, the stored property's, then the
// log line's.
Result<std::optional<std::string>> property_collection(PlaceContext& ctx, std::string_view property_id,
                                                       const json::Value* row, const LogRow* log_line) {
  // The row's own collectionId beats the stored one, so a property being moved is judged by where
  // the given row puts it. The log line is asked last, which helps when the property is no longer
  // stored.
  if (auto own = nonempty_text_member(row, "collectionId")) return std::optional<std::string>(std::string(*own));
  auto stored = route_column_by_id(*ctx.conn, "SELECT collection_id FROM property WHERE id = ?1", property_id);
  if (!stored) return fail(std::move(stored.error()));
  if (*stored) return stored;
  if (auto hint = log_collection_of(log_line)) return std::optional<std::string>(std::string(*hint));
  return std::optional<std::string>();
}

}  // namespace

// A sealed route tied to no single item: it borrows the Collection kind with a fixed name as its
// unit id. Tags and settings that may not travel in the clear use it.
RowRoute RowRoute::account() { return sealed(UnitKind::Collection, std::string(kAccountUnitName)); }

std::optional<RowRoute> route_of_place(std::optional<SyncPlace> place, UnitKind kind, std::string_view id,
                                       bool has_record) {
  // No place means nothing is stored for the item, which is not the same as cloud. Callers fill
  // the gap themselves: collections and chats become plain, while entries follow their collection.
  if (!place) return std::nullopt;
  switch (*place) {
    case SyncPlace::Cloud:
      return RowRoute::plain();
    case SyncPlace::EndToEnd:
      // Without the key record nothing can seal it, and it must not go out in the clear.
      return has_record ? RowRoute::sealed(kind, std::string(id)) : RowRoute::device_only();
    case SyncPlace::Device:
      return RowRoute::device_only();
  }
  // Reached only by a value outside the three enumerators; it falls to the strictest route.
  return RowRoute::device_only();
}

RowRoute combine_entry_route(const std::optional<RowRoute>& own, const RowRoute& collection,
                             bool seal_by_collection) {
  // The order of these tests is the rule. Device-only on either side wins; then a sealed
  // collection wins if seal_by_collection is set; then the entry's own route, if it has one. For
  // example, an entry stored as cloud in a sealed collection gets the collection's route with the
  // flag set and stays plain without it, while an end-to-end entry in a plain collection is sealed
  // under its own id.
  if ((own && own->is_device_only()) || collection.is_device_only()) return RowRoute::device_only();
  if (collection.is_sealed() && seal_by_collection) return collection;
  if (!own) return collection;
  return *own;
}

SyncPlace place_of_route(const RowRoute& route) {
  // Not a full inverse of route_of_place: an end-to-end place routed without a key record has
  // already become device-only, so it comes back as Device here.
  switch (route.kind) {
    case RowRoute::Kind::Plain:
      return SyncPlace::Cloud;
    case RowRoute::Kind::Sealed:
      return SyncPlace::EndToEnd;
    case RowRoute::Kind::DeviceOnly:
      return SyncPlace::Device;
  }
  return SyncPlace::Device;
}

bool text_mentions(std::string_view text, const RouteMentions& mentions) {
  // Ids are matched as whole UUIDs found in the text, each looked up in the set, so the cost does
  // not grow with the number of private ids. An empty set skips the scan.
  if (!mentions.ids.empty() && any_uuid(text, [&](std::string_view id) { return mentions.ids.contains(id); })) {
    return true;
  }
  for (const std::string& name : mentions.names) {
    // Names match as plain substrings, so a collection called "art" is also found in "start". Such
    // a chance match can only make a setting more private, never less.
    if (text.find(name) != std::string_view::npos) return true;
    // The searched text holds JSON, where a name with special characters is written in escaped
    // form: A"B stands there as A\"B, which the search above would miss. When escaping changes
    // nothing, the second search is skipped.
    const std::string escaped = json_escaped_text(name);
    if (escaped != name && !escaped.empty() && text.find(escaped) != std::string_view::npos) return true;
  }
  return false;
}

Result<PlaceContext> e2e_in_use(Connection& conn) {
  // Looks up the key record itself; a caller that already knows the answer can use the overload
  // below and save the query.
  auto record = has_keys_record(conn);
  if (!record) return fail(std::move(record.error()));
  return e2e_in_use(conn, *record);
}

Result<PlaceContext> e2e_in_use(Connection& conn, bool has_record) {
  PlaceContext ctx;
  // The context keeps only a pointer, so the connection must outlive it.
  ctx.conn = &conn;
  ctx.has_record = has_record;
  auto places = main_table_exists(conn, "sync_where");
  if (!places) return fail(std::move(places.error()));
  ctx.has_places = *places;
  // A key record alone switches the routing on. Without one, a single stored place other than
  // cloud is enough, and LIMIT 1 stops at the first. With neither, in_use keeps its default and
  // row_route takes its short way out.
  if (ctx.has_record) {
    ctx.in_use = true;
  } else if (ctx.has_places) {
    auto st = prepare_cached(conn, "SELECT 1 FROM main.sync_where WHERE place <> 'cloud' LIMIT 1");
    if (!st) return fail(std::move(st.error()));
    auto any = mapped(query_row_optional(*st, {}, column<int64_t>(0)));
    if (!any) return fail(std::move(any.error()));
    ctx.in_use = any->has_value();
  }
  return ctx;
}

Result<RowRoute> collection_route(PlaceContext& ctx, std::string_view collection_id) {
  const std::string id(collection_id);
  // A hit may come from an earlier call or from all_collections, which fills the same cache in one
  // query.
  if (auto hit = ctx.collections.find(id); hit != ctx.collections.end()) return hit->second;
  auto place = context_stored_place(ctx, SyncItemKind::Collection, id);
  if (!place) return fail(std::move(place.error()));
  // A collection with no stored place is plain, and that default is cached like a stored one.
  RowRoute route = route_of_place(*place, UnitKind::Collection, id, ctx.has_record).value_or(RowRoute::plain());
  ctx.collections.emplace(id, route);
  return route;
}

Result<RowRoute> chat_route(PlaceContext& ctx, std::string_view chat_id) {
  // Chat routes are not cached, so each call reads the place again.
  auto place = context_stored_place(ctx, SyncItemKind::Chat, chat_id);
  if (!place) return fail(std::move(place.error()));
  return route_of_place(*place, UnitKind::Chat, chat_id, ctx.has_record).value_or(RowRoute::plain());
}

Result<RowRoute> entry_route(PlaceContext& ctx, std::string_view entry_id, std::optional<std::string_view> hint) {
  const std::string id(entry_id);
  if (auto hit = ctx.entries.find(id); hit != ctx.entries.end()) return hit->second;
  auto place = context_stored_place(ctx, SyncItemKind::Entry, id);
  if (!place) return fail(std::move(place.error()));
  const std::optional<RowRoute> own = route_of_place(*place, UnitKind::Entry, id, ctx.has_record);
  RowRoute route = RowRoute::device_only();
  // Device-only on its own wins whatever the collection says.
  if (!own || !own->is_device_only()) {
    auto stored = route_column_by_id(*ctx.conn, "SELECT collection_id FROM entry WHERE id = ?1", id);
    if (!stored) return fail(std::move(stored.error()));
    // The stored collection beats the hint, which matters only when the entry's row is gone or
    // names no collection. With neither, the collection side counts as plain. The view passed on
    // points into `stored`, which therefore has to stay alive through this call.
    auto collection = collection_route_or_plain(ctx, *stored ? std::optional<std::string_view>(**stored) : hint);
    if (!collection) return fail(std::move(collection.error()));
    route = combine_entry_route(own, *collection, ctx.seal_by_collection);
  }
  ctx.entries.emplace(id, route);
  return route;
}

Result<RowRoute> tag_route(PlaceContext& ctx, std::string_view tag_id) {
  // Without a key record nothing can be sealed, so the query for the tag's users is not needed.
  if (!ctx.has_record) return RowRoute::plain();
  const std::string id(tag_id);
  if (auto hit = ctx.tags.find(id); hit != ctx.tags.end()) return hit->second;
  auto st = prepare_cached(*ctx.conn,
                           "SELECT DISTINCT p.collection_id FROM property_tag pt JOIN property p ON p.id = "
                           "pt.property_id WHERE pt.tag_id = ?1");
  if (!st) return fail(std::move(st.error()));
  auto users = mapped(query_rows(*st, {std::string_view(id)}, column<std::optional<std::string>>(0)));
  if (!users) return fail(std::move(users.error()));
  bool any_plain = false;
  bool any_sealed = false;
  for (const auto& collection_id : *users) {
    if (!collection_id) continue;
    auto r = collection_route(ctx, *collection_id);
    if (!r) return fail(std::move(r.error()));
    // One plain user outweighs any number of sealed ones: a tag used by two sealed collections and
    // one plain collection ends up plain.
    any_plain = any_plain || r->is_plain();
    any_sealed = any_sealed || r->is_sealed();
  }
  // A tag no synced collection shows is sealed with the account, so its name never travels in
  // the clear; one that a plain collection shows is plain already.
  const bool unused = users->empty();
  RowRoute route = (unused || (any_sealed && !any_plain)) ? RowRoute::account() : RowRoute::plain();
  ctx.tags.emplace(id, route);
  return route;
}

Result<RowRoute> attachment_route(PlaceContext& ctx, std::string_view attachment_id) {
  // The first question scans four tables to find the users of every attachment; later ones are
  // plain lookups. On failure the table stays unset, so the next call tries again.
  if (!ctx.attachments) {
    auto built = build_attachment_users(ctx);
    if (!built) return fail(std::move(built.error()));
    ctx.attachments = std::move(*built);
  }
  if (auto hit = ctx.attachments->sealed.find(attachment_id); hit != ctx.attachments->sealed.end()) {
    return hit->second;
  }
  if (ctx.attachments->plain.contains(attachment_id)) return RowRoute::plain();
  return RowRoute::device_only();
}

Result<RowRoute> setting_route(PlaceContext& ctx, std::string_view table, std::string_view key,
                               const json::Value* row) {
  if (!ctx.in_use) return RowRoute::plain();
  // Key and JSON are searched as one text, since a private id or name may stand in either of them.
  std::string text(key);
  text += kKeyRowSeparator;
  // The row handed in is what gets judged; the stored one is read only when none was given. If
  // there is none stored either, the key alone is searched.
  if (row != nullptr) {
    json::write_value(text, *row);
  } else {
    auto loaded = load_row_json(*ctx.conn, table, key);
    if (!loaded) return fail(std::move(loaded.error()));
    if (*loaded) json::write_value(text, **loaded);
  }
  if (!ctx.device_only_names) {
    auto built = build_mentions(ctx, [](const RowRoute& r) { return r.is_device_only(); });
    if (!built) return fail(std::move(built.error()));
    ctx.device_only_names = std::move(*built);
  }
  // Device-only mentions are tested before sealed ones, so a setting that names both a device-only
  // and a sealed collection stays on this device.
  if (text_mentions(text, *ctx.device_only_names)) return RowRoute::device_only();
  // Without a key record route_of_place gives no sealed routes, so the sealed table would be empty
  // and is not built.
  if (!ctx.has_record) return RowRoute::plain();
  if (!ctx.sealed_names) {
    auto built = build_mentions(ctx, [](const RowRoute& r) { return r.is_sealed(); });
    if (!built) return fail(std::move(built.error()));
    ctx.sealed_names = std::move(*built);
  }
  // A setting may mention several sealed items at once, so it is sealed under the account unit and
  // not under any one of them.
  if (text_mentions(text, *ctx.sealed_names)) return RowRoute::account();
  return RowRoute::plain();
}

Result<RowRoute> row_route(PlaceContext& ctx, std::string_view table, std::string_view key, const json::Value* row,
                           const LogRow* log_line) {
  if (table == "setting") {
    // Tested before in_use, so these settings stay on the device even when no place or key record
    // exists.
    if (key.starts_with(kDeviceSettingPrefix)) return RowRoute::device_only();
    return setting_route(ctx, table, key, row);
  }
  // Nothing is private at this point, so every other table goes out plain without a lookup,
  // including tables not named below.
  if (!ctx.in_use) return RowRoute::plain();
  const std::optional<std::string_view> log_collection = log_collection_of(log_line);
  if (table == "collection") return collection_route(ctx, key);
  if (table == "entry") {
    auto own = nonempty_text_member(row, "collectionId");
    // Both sources are only hints here: entry_route prefers the collection stored with the entry.
    // That differs from properties, where the row's own collectionId comes first.
    return entry_route(ctx, key, own ? own : log_collection);
  }
  if (table == "value" || table == "value_member" || table == "document") {
    // These rows follow their entry, whose id is the first part of the key: "e1:p1" is routed as
    // entry e1, and a key without a ':' is taken whole.
    return entry_route(ctx, first_key_segment(key), log_collection);
  }
  if (table == "property" || table == "property_tag") {
    // A property tag has no collection of its own in its row: its property's row decides.
    const bool tag = table == "property_tag";
    auto collection =
        property_collection(ctx, tag ? first_key_segment(key) : key, tag ? nullptr : row, log_line);
    if (!collection) return fail(std::move(collection.error()));
    return collection_route_or_plain(ctx, *collection ? std::optional<std::string_view>(**collection) : std::nullopt);
  }
  if (table == "chat") return chat_route(ctx, key);
  if (table == "chat_message") {
    // As with properties, the chat named in the given row comes before the stored one, which
    // spares the query when the row is at hand.
    if (auto own = nonempty_text_member(row, "chatId")) return chat_route(ctx, *own);
    auto stored = route_column_by_id(*ctx.conn, "SELECT chat_id FROM chat_message WHERE id = ?1", key);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return RowRoute::plain();
    return chat_route(ctx, **stored);
  }
  if (table == "tag") return tag_route(ctx, key);
  if (table == "attachment") return attachment_route(ctx, key);
  // Handled like a setting: its key and JSON are searched for private ids and names, as no place
  // is looked up for the row itself.
  if (table == "global_collection") return setting_route(ctx, table, key, row);
  // A table this build does not know may hold anything: it stays here while anything is private.
  return RowRoute::device_only();
}

Result<bool> row_device_only(PlaceContext& ctx, std::string_view table, std::string_view key, const json::Value* row,
                             const LogRow* log_line) {
  // A failed lookup is handed on as an error, so a caller cannot mistake it for "not device-only"
  // and send the row.
  auto route = row_route(ctx, table, key, row, log_line);
  if (!route) return fail(std::move(route.error()));
  return route->is_device_only();
}

}  // namespace tw::core::sync
