/*
 * Turns the ops of one body into stored lines of a device's hash chain. append_body_lines groups
 * the ops and passes each group to append_sync_line, straight away when it is plain and through
 * append_sealed_group when it is sealed; append_keys_line ends in append_sync_line as well. They
 * share one LineWriter, whose n and prev have to match the stored chain, so open_line_writer fills
 * it first and a caller that undoes rows puts it back with line_restore. Storage errors come back
 * as failures, while a unit key that cannot be had comes back as a false value.
 */
#include "core/tarnwick-core/sync/line_writer.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <utility>

#include "core/platform/clock.h"
#include "core/tarnwick-core/e2e/key_news.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/device_list.h"
#include "core/tarnwick-core/sync/file_seal.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// The only two statements that write lines; the schema comes from the writer's Side, never
// from text.
constexpr std::string_view kInsertMainLine =
    "INSERT INTO main.sync_out (n, prev, hash, sig, body) VALUES (?1, ?2, ?3, NULL, ?4)";
constexpr std::string_view kInsertLockedLine =
    "INSERT INTO locked.sync_out (n, prev, hash, sig, body) VALUES (?1, ?2, ?3, NULL, ?4)";

// A handed-in time below zero is raised to 0, so -5 gives 0 and 777 stays 777; the system clock's
// value is passed on as it is.
int64_t writer_now_ms(const LineWriter& writer) {
  if (writer.now_ms) return *writer.now_ms < 0 ? 0 : *writer.now_ms;
  return platform::wall_clock_ms();
}

// Clears all three together, since a reason or collection left behind would still tell about the
// command. The body's id, group and hlc stay.
void drop_command(Body& body) {
  body.command.reset();
  body.reason.reset();
  body.collection.reset();
}

// For a put or a delete the view points at the op's own table name, so it must not outlive the op.
// Answer and peer ops give an empty view.
std::string_view op_table(const Op& op) {
  if (const auto* put = std::get_if<SyncPut>(&op)) return put->table;
  if (const auto* del = std::get_if<SyncDel>(&op)) return del->table;
  if (std::holds_alternative<SyncDoc>(op)) return "document";
  return {};
}

// Orders routes as RowRoute's equality sees them: the unit counts only for a sealed route.
using RouteKey = std::tuple<uint8_t, uint8_t, std::string>;
// Unit fields of an unsealed route are blanked, so two plain routes that differ only there land on
// the same map entry.
RouteKey route_key(const RowRoute& r) {
  if (!r.is_sealed()) return {static_cast<uint8_t>(r.kind), 0, std::string()};
  return {static_cast<uint8_t>(r.kind), static_cast<uint8_t>(r.unit_kind), r.unit};
}

// One group of a body's ops that goes out in one line.
struct LineGroup {
  // Index into the routes after the plain one was moved to the front; it decides the order among
  // groups of the same layer.
  size_t route_index = 0;
  int layer = 0;
  RowRoute route;
  std::vector<Op> ops;
};

// The unit keys of the writer: the handed-in ones, else the engine's key state on the writer's
// connection, else none (nothing can be sealed).
class WriterUnitKeys {
 public:
  explicit WriterUnitKeys(LineWriter& writer) {
    if (writer.keys) {
      keys_ = writer.keys;
    } else if (writer.e2e && writer.conn) {
      // keys_ points into this object's own engine_ here, so the object stays where it was built
      // and is handed on by reference.
      engine_.emplace(*writer.e2e, *writer.conn);
      keys_ = &*engine_;
    }
  }
  LineKeys* get() { return keys_; }

 private:
  std::optional<EngineLineKeys> engine_;
  LineKeys* keys_ = nullptr;
};

// One sealed group's line (and a keys line before it when one is due): false when the unit key
// is not at hand.
Result<bool> append_sealed_group(LineWriter& writer, WriterUnitKeys& unit_keys, const UnitRef& unit, Body copy,
                                 uint64_t& lines) {
  Connection& conn = *writer.conn;
  // Each delete in a sealed group leaves a tombstone. Plain groups do not pass through here and
  // leave none.
  for (const Op& op : copy.ops) {
    if (const auto* del = std::get_if<SyncDel>(&op)) {
      if (auto r = add_e2e_tomb(conn, del->table, del->key); !r) return fail(std::move(r.error()));
    }
  }
  // Has to run before the body is written as JSON, because it adds the file seals to the ops
  // themselves; that way they end up inside the sealed text.
  if (auto r = attach_file_seals(conn, copy.ops); !r) return fail(std::move(r.error()));
  const std::string inner = write_body_json(copy);

  LineKeys* keys = unit_keys.get();
  // Tombstones may already be stored by now, so a false result needs the caller's rollback even
  // when no line was appended.
  if (!keys) return false;
  // Comes before the news check, since making the key here is what can cause the news that the
  // check finds.
  auto ensured = keys->ensure_unit_key(unit.kind, unit.unit);
  if (!ensured) return fail(std::move(ensured.error()));
  if (!*ensured) return false;

  // A new unit key marks the key record dirty, so the receivers get it in a keys line before the
  // first line sealed with it.
  if (writer.keys_check && writer.e2e) {
    auto due = has_key_news(*writer.e2e, conn);
    if (!due) return fail(std::move(due.error()));
    if (*due) {
      auto keys_lines = append_keys_line(writer, copy.hlc);
      if (!keys_lines) return fail(std::move(keys_lines.error()));
      // Counted at once, so the total still includes the keys line if sealing gives false further
      // down.
      lines += *keys_lines;
    }
  }

  // The seal is bound to the number that append_sync_line takes next, so n is read after the keys
  // line and nothing may be appended in between. With n at 4 and a keys line stored as 5, the seal
  // is made for 6.
  auto sealed = seal_line(*keys, writer.base, writer.device, writer.n + 1, unit, inner);
  if (!sealed) return fail(std::move(sealed.error()));
  if (!*sealed) return false;
  if (auto r = append_sync_line(writer, sealed_line_body(copy, **sealed)); !r) return fail(std::move(r.error()));
  ++lines;
  return true;
}

}  // namespace

LineMark line_mark(const LineWriter& writer) { return LineMark{writer.n, writer.prev}; }

// Resets the writer in memory only; the stored lines and the own peer row are left for the
// caller's rollback.
void line_restore(LineWriter& writer, const LineMark& mark) {
  writer.n = mark.n;
  writer.prev = mark.prev;
}

Result<LineWriter> open_line_writer(Connection& conn, std::string_view device, std::string_view base,
                                    E2eState* e2e, bool keys_check) {
  LineWriter writer;
  writer.conn = &conn;
  writer.device = std::string(device);
  writer.base = std::string(base);
  writer.e2e = e2e;
  writer.keys_check = keys_check;

  auto side = open_side(conn);
  if (!side) return fail(std::move(side.error()));
  writer.side = *side == kSideLocked ? Side::Locked : Side::Main;

  auto own = sync_peer_get(conn, device);
  if (!own) return fail(std::move(own.error()));
  // A row with n at 0 is treated like a missing row: its hash is not used and the chain starts
  // from the genesis hash.
  if (*own && (*own)->n > 0) {
    writer.n = static_cast<uint64_t>((*own)->n);
    writer.prev = std::move((*own)->hash);
  } else {
    writer.n = 0;
    writer.prev = genesis_hash(base, device);
  }

  auto peers = sync_peers_with_lines(conn, device);
  if (!peers) return fail(std::move(peers.error()));
  for (auto& [peer, n] : *peers) writer.seen.emplace(std::move(peer), static_cast<uint64_t>(n));

  auto list = load_device_list(conn);
  if (!list) return fail(std::move(list.error()));
  writer.dl = list->entries.size();
  // With an empty device list dlh stays unset and dl is 0.
  if (!list->entries.empty()) writer.dlh = list->entries.back().hash;
  return writer;
}

int line_layer(const Op& op) {
  // Checked before the table name, because these ops have none and would otherwise fall through to
  // layer 2.
  if (std::holds_alternative<SyncAnswer>(op) || std::holds_alternative<SyncPeer>(op)) return 0;
  const std::string_view table = op_table(op);
  if (table == "collection" || table == "tag" || table == "global_collection" || table == "setting" ||
      table == "attachment" || table == "chat") {
    return 0;
  }
  if (table == "property" || table == "property_tag") return 1;
  return 2;
}

Result<void> append_sync_line(LineWriter& writer, std::string_view body_text) {
  Connection& conn = *writer.conn;
  const uint64_t n = writer.n + 1;
  // Moves before the writes, while prev moves after them. After a failure the two no longer belong
  // together, so the writer needs a mark restored before it is used again.
  writer.n = n;
  std::string hash = line_hash(writer.base, writer.device, n, writer.prev, body_text);
  const std::string_view sql = writer.side == Side::Locked ? kInsertLockedLine : kInsertMainLine;
  // The values stand in the order of ?1 to ?4 in both statements; sig is not among them, so the
  // line is stored unsigned.
  if (auto r = execute_cached(conn, sql, {static_cast<int64_t>(n), writer.prev, hash, body_text}); !r) {
    return fail(std::move(r.error()));
  }
  // The next open_line_writer resumes from this row, so it has to move together with the line.
  if (auto r = sync_peer_set(conn, writer.device, static_cast<int64_t>(n), hash); !r) {
    return fail(std::move(r.error()));
  }
  writer.prev = std::move(hash);
  return {};
}

Result<BodyLines> append_body_lines(LineWriter& writer, Body body, std::vector<PlacedOp> placed,
                                    std::optional<RowRoute> home, bool withhold, std::optional<Op> peer) {
  // The distinct routes in the order met; a whole item resent may bring many units, so each op
  // finds its route and its group through a map rather than a scan.
  std::vector<RowRoute> routes;
  std::map<RouteKey, size_t> route_at;
  for (const PlacedOp& p : placed) {
    // A new route gets the current size as its index, which is the position it is then pushed to.
    if (route_at.try_emplace(route_key(p.route), routes.size()).second) routes.push_back(p.route);
  }
  const bool any_sealed = std::any_of(routes.begin(), routes.end(), [](const RowRoute& r) { return r.is_sealed(); });
  const bool home_sealed = home && home->is_sealed();

  if (!any_sealed) {
    // With no sealed route everything fits in one line, and the ops keep the order they came in,
    // with no sorting by layer.
    body.ops.clear();
    body.ops.reserve(placed.size() + (peer ? 1 : 0));
    for (PlacedOp& p : placed) body.ops.push_back(std::move(p.op));
    if (peer) body.ops.push_back(std::move(*peer));
    // A body without ops or a peer op writes nothing, even if it has a command.
    if (body.ops.empty()) return BodyLines{true, 0};
    // A sealed home drops the command although the ops are plain: a tag op whose home is a sealed
    // entry goes out alone.
    if (withhold || home_sealed) drop_command(body);
    if (auto r = append_sync_line(writer, write_body_json(body)); !r) return fail(std::move(r.error()));
    return BodyLines{true, 1};
  }

  // All plain routes are one route: it goes first, the sealed ones keep their order.
  std::stable_sort(routes.begin(), routes.end(), [](const RowRoute& a, const RowRoute& b) {
    return a.is_plain() && !b.is_plain();
  });
  // Sorting moved the routes, so the indexes from the first pass are written anew.
  for (size_t i = 0; i < routes.size(); ++i) route_at[route_key(routes[i])] = i;

  std::vector<LineGroup> groups;
  std::map<std::pair<size_t, int>, size_t> group_at;
  for (PlacedOp& p : placed) {
    const size_t ri = route_at.at(route_key(p.route));
    const int layer = line_layer(p.op);
    auto [it, made] = group_at.try_emplace({ri, layer}, groups.size());
    if (made) groups.push_back(LineGroup{ri, layer, routes[ri], {}});
    groups[it->second].ops.push_back(std::move(p.op));
  }
  // Layer outranks route, so a sealed property in layer 1 goes before a plain entry in layer 2.
  std::stable_sort(groups.begin(), groups.end(), [](const LineGroup& a, const LineGroup& b) {
    if (a.layer != b.layer) return a.layer < b.layer;
    return a.route_index < b.route_index;
  });

  if (peer) {
    // The groups are sorted by now, so this finds the plain group with the lowest layer.
    auto plain = std::find_if(groups.begin(), groups.end(), [](const LineGroup& g) { return g.route.is_plain(); });
    if (plain != groups.end()) {
      plain->ops.push_back(std::move(*peer));
    } else {
      LineGroup front{0, 0, RowRoute::plain(), {}};
      front.ops.push_back(std::move(*peer));
      // Added after sorting, so it becomes the first line whatever the other groups hold.
      groups.insert(groups.begin(), std::move(front));
    }
  }

  // The command travels with the item it belongs to when that item is sealed; else with the
  // first sealed unit, so that it never goes out in the clear beside sealed rows.
  const RowRoute command_route =
      home_sealed && route_at.contains(route_key(*home))
          ? *home
          : *std::find_if(routes.begin(), routes.end(), [](const RowRoute& r) { return r.is_sealed(); });
  // Starting as true makes every group drop the command.
  bool command_placed = withhold;

  WriterUnitKeys unit_keys(writer);
  uint64_t lines = 0;
  for (LineGroup& group : groups) {
    Body copy = body;
    copy.ops = std::move(group.ops);
    // A unit can have groups in several layers; the first of them takes the command and the flag
    // keeps it out of the rest.
    if (!command_placed && group.route == command_route) {
      command_placed = true;
    } else {
      drop_command(copy);
    }
    if (group.route.is_sealed()) {
      const UnitRef unit{group.route.unit_kind, group.route.unit};
      auto sealed = append_sealed_group(writer, unit_keys, unit, std::move(copy), lines);
      if (!sealed) return fail(std::move(sealed.error()));
      // Later groups are not tried. One plain group followed by a unit without a key gives {false,
      // 1}.
      if (!*sealed) return BodyLines{false, lines};
    } else {
      if (auto r = append_sync_line(writer, write_body_json(copy)); !r) return fail(std::move(r.error()));
      ++lines;
    }
  }
  return BodyLines{true, lines};
}

Result<uint64_t> append_keys_line(LineWriter& writer, std::string_view hlc) {
  if (!writer.e2e) return uint64_t{0};
  // Unlike the check in append_sealed_group, this uses the news up, so a second call right after
  // it finds none and returns 0.
  auto news = take_key_news(*writer.e2e, *writer.conn);
  if (!news) return fail(std::move(news.error()));
  if (!*news || (*news)->empty()) return uint64_t{0};
  std::vector<ExtensionKey> members;
  members.reserve((*news)->size());
  for (KeyNewsMember& m : **news) members.push_back(ExtensionKey{std::move(m.name), std::move(m.json)});
  Body carrier = carrier_body(std::string(hlc), writer.seen, writer.dl, writer.dlh, writer_now_ms(writer));
  // The key members are added to the finished JSON text rather than to the Body, and before the
  // append, so that the line's hash covers them.
  std::string text = append_extension_keys(write_body_json(carrier), members);
  if (auto r = append_sync_line(writer, text); !r) return fail(std::move(r.error()));
  return uint64_t{1};
}

}  // namespace tw::core::sync
