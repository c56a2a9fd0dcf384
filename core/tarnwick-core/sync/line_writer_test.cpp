// Appending this device's lines on a real engine: the chain from the genesis hash, the groups of
// a body by route and layer, where the command travels, sealed lines that open again to what
// went in, a body that cannot be sealed, and the keys line.
#include "core/tarnwick-core/sync/line_writer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/tarnwick-core/e2e/key_state.h"
#include "core/tarnwick-core/e2e/key_state_test_support.h"
#include "core/tarnwick-core/e2e/line_keys_test_support.h"
#include "core/tarnwick-core/e2e/past.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/sync/file_seal.h"
#include "core/tarnwick-core/sync/line_hash.h"
#include "core/tarnwick-core/sync/line_seal.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/sync/tables.h"

namespace tw::core::sync {
namespace {

// Writers and expected hashes both use this base and device; a line hashed with other values would
// not match.
constexpr std::string_view kWriterBase = "base-1";
constexpr std::string_view kWriterDevice = "dev-a";

// One stored line as the writer left it.
struct StoredLine {
  int64_t n = 0;
  std::string prev, hash;
  // True when the stored sig is NULL, which is how append_sync_line leaves it.
  bool unsigned_line = false;
  std::string body;
};

// The row is an empty object and the optional parts are unset, because most tests tell ops apart
// by table and key alone.
SyncPut put_of(std::string table, std::string key) {
  return SyncPut{std::move(table), std::move(key), json::Value(json::Object{}), std::nullopt, std::nullopt};
}

PlacedOp plain_op(std::string table, std::string key) { return PlacedOp{RowRoute::plain(), put_of(table, key)}; }
// The unit is of kind Entry in every case, so two of these ops share a route exactly when
// entry_unit is the same.
PlacedOp sealed_op(std::string entry_unit, std::string table, std::string key) {
  return PlacedOp{RowRoute::sealed(UnitKind::Entry, std::move(entry_unit)), put_of(table, key)};
}

// The log line's body before its ops: a command, a reason and a collection to follow.
Body writer_body() {
  // Reason, collection and command are all filled in, so a test can tell whether the three were
  // kept or dropped together.
  Body body;
  body.id = "L1";
  body.group = "G1";
  body.hlc = "000000000000005:00000000:dev-a";
  body.at = 5;
  body.actor = BodyActor{schema::ActorKind::User, "Ann"};
  body.reason = Reason{};
  body.reason->note = std::string("why");
  body.collection = std::string("C1");
  body.command = sync_placeholder_command();
  return body;
}

// Reduces ops to short strings so that their order can be compared at a glance: a put gives its
// key, a delete "del:" plus its key, a peer op the word "peer". Doc and answer ops add nothing, so
// the result can be shorter than the input.
std::vector<std::string> op_keys(const std::vector<Op>& ops) {
  std::vector<std::string> keys;
  for (const Op& op : ops) {
    if (const auto* put = std::get_if<SyncPut>(&op)) keys.push_back(put->key);
    if (const auto* del = std::get_if<SyncDel>(&op)) keys.push_back("del:" + del->key);
    if (std::holds_alternative<SyncPeer>(op)) keys.push_back("peer");
  }
  return keys;
}

// Gives each test an open engine with the sync tables in place. Tests append through with_writer,
// then look at the outcome with stored_lines and own_peer once that transaction is over;
// opened_body lets them compare plain and sealed lines in the same way.
class LineWriterTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    // A fatal assertion in a helper returns from that helper alone; this wrapper makes the set-up
    // stop as well. The tests that open a fresh folder wrap the call for the same reason.
    ASSERT_NO_FATAL_FAILURE(make_tables());
  }
  void make_tables() {
    auto r = engine().write([](Connection& c) { return create_sync_tables(c); });
    ASSERT_TRUE(r) << r.error().text();
  }

  // Runs `f` with a fresh writer for this device in one write transaction.
  template <class F>
  void with_writer(F&& f, LineKeys* keys = nullptr, bool keys_check = false) {
    auto r = engine().write([&](Connection& c) -> Result<void> {
      // The writer is opened anew on each call, so its n and prev come from the database and not
      // from an earlier call.
      auto w = open_line_writer(c, kWriterDevice, kWriterBase, &engine().shared()->e2e, keys_check);
      if (!w) return fail(std::move(w.error()));
      // Left null, sealing falls back to the engine's own key state, because e2e and the
      // connection are both set.
      w->keys = keys;
      // A fixed time makes the `at` of a keys line predictable.
      w->now_ms = 777;
      // A fatal assertion inside `f` leaves `f` only; the lambda still returns success, so a
      // failed check does not turn the write into an error.
      f(*w);
      return {};
    });
    ASSERT_TRUE(r) << r.error().text();
  }

  std::vector<StoredLine> stored_lines() {
    auto r = engine().read([&](Connection& c) -> Result<std::vector<StoredLine>> {
      auto side = open_side(c);
      if (!side) return fail(std::move(side.error()));
      // Reads from the side that is open now, so the same helper serves main and locked. Ordering
      // by n puts the chain in sequence, which lets tests use lines[i] as line i + 1 in a fresh
      // folder.
      auto st = prepare_sql(c, fmt::format("SELECT n, prev, hash, sig IS NULL, body FROM {}.sync_out ORDER BY n", *side));
      if (!st) return fail(map_sqlite_error(std::move(st.error())));
      return mapped(query_rows(*st, {}, [](const Row& row) -> SqlResult<StoredLine> {
        StoredLine line;
        line.n = *row.get<int64_t>(0);
        line.prev = *row.get<std::string>(1);
        line.hash = *row.get<std::string>(2);
        line.unsigned_line = *row.get<bool>(3);
        line.body = *row.get<std::string>(4);
        return line;
      }));
    });
    EXPECT_TRUE(r) << r.error().text();
    // A failed read is recorded by the check above and gives an empty list, so callers assert the
    // size before they index into it.
    return r.value_or(std::vector<StoredLine>{});
  }

  // Empty when this device has no row yet; a failed read gives the same, but has already been
  // recorded as a test failure.
  std::optional<PeerRow> own_peer() {
    auto r = engine().read([](Connection& c) { return sync_peer_get(c, kWriterDevice); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::nullopt);
  }

  // The body a stored line's reader gets: a plain one as it stands, a sealed one opened.
  Body opened_body(const StoredLine& stored, LineKeys& keys) {
    // The line is put together from the stored number and hashes, because open_line is given the
    // whole line and not just its body.
    Line line;
    line.device = std::string(kWriterDevice);
    line.n = static_cast<uint64_t>(stored.n);
    line.prev = stored.prev;
    line.hash = stored.hash;
    line.body = stored.body;
    auto parsed = parse_body_json(stored.body);
    EXPECT_TRUE(parsed) << stored.body;
    if (!parsed) return {};
    auto opened = open_line(keys, kWriterBase, line, *parsed);
    EXPECT_TRUE(opened) << opened.error().text();
    // Plain lines are expected to come back as Opened too, so callers need not tell the two kinds
    // apart.
    EXPECT_TRUE(opened && opened->kind == LineOpening::Kind::Opened && opened->body) << stored.body;
    // After a failure the caller gets an empty Body instead of a read through an empty optional;
    // the failure itself is already recorded.
    return opened && opened->body ? *opened->body : Body{};
  }
};

// Runs on both sides because each has its own insert statement, and a mistake in one would not
// show on the other.
TEST_F(LineWriterTest, LinesChainFromTheGenesisHashAndTheOwnPeerRowFollows) {
  for (bool locked_side : {true, false}) {
    SCOPED_TRACE(locked_side ? "locked side" : "main side");
    // Each round needs its own folder; otherwise the second would find rows left by the first and
    // not start at 0.
    fresh_folder();
    open(locked_side);
    ASSERT_NO_FATAL_FAILURE(make_tables());
    with_writer([](LineWriter& w) {
      EXPECT_EQ(w.n, 0u);
      EXPECT_EQ(w.prev, genesis_hash(kWriterBase, kWriterDevice));
      ASSERT_TRUE(append_sync_line(w, R"({"a":1})"));
      ASSERT_TRUE(append_sync_line(w, R"({"a":2})"));
    });
    auto lines = stored_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].n, 1);
    EXPECT_EQ(lines[0].prev, genesis_hash(kWriterBase, kWriterDevice));
    // Worked out again from the literal body text, so this fails if the text that was hashed
    // differs from the text the test passed in.
    EXPECT_EQ(lines[0].hash, line_hash(kWriterBase, kWriterDevice, 1, lines[0].prev, R"({"a":1})"));
    EXPECT_EQ(lines[1].n, 2);
    EXPECT_EQ(lines[1].prev, lines[0].hash);
    EXPECT_EQ(lines[1].hash, line_hash(kWriterBase, kWriterDevice, 2, lines[0].hash, R"({"a":2})"));
    EXPECT_TRUE(lines[0].unsigned_line && lines[1].unsigned_line);
    auto peer = own_peer();
    ASSERT_TRUE(peer);
    // The row holds the newest line's number and hash, not those of the first.
    EXPECT_EQ(peer->n, 2);
    EXPECT_EQ(peer->hash, lines[1].hash);

    // The next pass goes on from the own row.
    with_writer([&](LineWriter& w) {
      EXPECT_EQ(w.n, 2u);
      EXPECT_EQ(w.prev, lines[1].hash);
      ASSERT_TRUE(append_sync_line(w, R"({"a":3})"));
    });
    auto more = stored_lines();
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[2].prev, lines[1].hash);
  }
}

TEST_F(LineWriterTest, TheWriterSeesOtherDevicesWithLinesAndPutsBackItsMark) {
  exec("INSERT INTO main.sync_peer (device, n, hash) VALUES ('dev-b', 4, 'hb'), ('dev-c', 0, 'hc')");
  with_writer([](LineWriter& w) {
    // dev-c has a row but its n is 0, so it does not count as a device with lines and is left out.
    EXPECT_EQ(w.seen, (DeviceNumbers{{"dev-b", 4}}));
    EXPECT_EQ(w.dl, 0u);
    EXPECT_FALSE(w.dlh);
    const LineMark mark = line_mark(w);
    ASSERT_TRUE(append_sync_line(w, "{}"));
    EXPECT_EQ(w.n, 1u);
    line_restore(w, mark);
    EXPECT_EQ(line_mark(w), mark);
  });
}

TEST_F(LineWriterTest, LayersPutParentsFirst) {
  struct Case {
    Op op;
    int layer;
  };
  // property_tag comes in as a delete and the other tables as puts: the layer follows the table,
  // not the kind of op. Answer, peer and doc ops have no table field to go by and are covered by
  // their type.
  const Case cases[] = {
      {put_of("collection", "c"), 0}, {put_of("tag", "t"), 0},          {put_of("global_collection", "g"), 0},
      {put_of("setting", "s"), 0},    {put_of("attachment", "a"), 0},   {put_of("chat", "h"), 0},
      {SyncAnswer{}, 0},              {SyncPeer{}, 0},                  {put_of("property", "p"), 1},
      {SyncDel{"property_tag", "p:t"}, 1}, {put_of("entry", "e"), 2},    {put_of("value", "e:p"), 2},
      {put_of("value_member", "e:p:tag:t"), 2}, {put_of("chat_message", "m"), 2}, {SyncDoc{}, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(line_layer(c.op), c.layer) << sync_op_to_json(c.op);
}

TEST_F(LineWriterTest, PlainBodiesCarryTheCommandOnlyWhenItMayTravel) {
  struct Case {
    const char* name;
    std::vector<PlacedOp> placed;
    std::optional<RowRoute> home;
    bool withhold;
    bool peer;
    // Both the count that append_body_lines returns and the number of rows found afterwards.
    uint64_t lines;
    std::vector<std::string> keys;
    // One flag for command, reason and collection, since they are kept or dropped as one.
    bool command;
  };
  // None of these bodies has a sealed op, so each gives at most one line. E1 stays ahead of C1
  // although an entry is layer 2 and a collection layer 0, because layers count only once a body
  // is split. The last case has a sealed home without any sealed op, and that alone is enough to
  // drop the command.
  const Case cases[] = {
      {"nothing at all", {}, std::nullopt, false, false, 0, {}, false},
      {"only a peer op", {}, std::nullopt, true, true, 1, {"peer"}, false},
      {"plain ops, the peer op last", {plain_op("entry", "E1"), plain_op("collection", "C1")}, RowRoute::plain(), false, true,
       1, {"E1", "C1", "peer"}, true},
      {"withheld", {plain_op("entry", "E1")}, std::nullopt, true, false, 1, {"E1"}, false},
      {"home sealed", {plain_op("tag", "T1")}, RowRoute::sealed(UnitKind::Entry, "E9"), false, false, 1, {"T1"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so that the row count belongs to this case and lines[0] is its
    // line.
    fresh_folder();
    open();
    ASSERT_NO_FATAL_FAILURE(make_tables());
    with_writer([&](LineWriter& w) {
      std::optional<Op> peer;
      // Left unset in the other cases, which is different from handing in an empty peer op.
      if (c.peer) peer = SyncPeer{{"42"}};
      auto out = append_body_lines(w, writer_body(), c.placed, c.home, c.withhold, peer);
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(*out, (BodyLines{true, c.lines}));
    });
    auto lines = stored_lines();
    ASSERT_EQ(lines.size(), c.lines);
    // The case that writes nothing has no body to look at.
    if (lines.empty()) continue;
    auto body = parse_body_json(lines[0].body);
    ASSERT_TRUE(body);
    EXPECT_EQ(op_keys(body->ops), c.keys);
    EXPECT_EQ(body->command.has_value(), c.command);
    EXPECT_EQ(body->reason.has_value(), c.command);
    EXPECT_EQ(body->collection.has_value(), c.command);
    if (!c.command) {
      // A dropped command is still written, as an explicit null, rather than left out of the JSON.
      EXPECT_NE(lines[0].body.find(R"("command":null)"), std::string::npos) << lines[0].body;
    }
    EXPECT_EQ(body->id, "L1");
  }
}

TEST_F(LineWriterTest, SealedUnitsGoInTheirOwnLinesByLayerAndTheCommandWithTheHomeUnit) {
  line_test::RingLineKeys keys;
  keys.ring = line_test::ring_with_units({});
  // Plain ops in layers 0 and 2, unit E2 before the home unit E1 in the order met.
  std::vector<PlacedOp> placed = {
      plain_op("entry", "P1"),         sealed_op("E2", "entry", "E2"), sealed_op("E1", "value", "E1:p"),
      plain_op("collection", "C1"),    sealed_op("E1", "entry", "E1"), sealed_op("E2", "property", "p2"),
  };
  with_writer(
      [&](LineWriter& w) {
        // The routes are met in the order plain, E2, E1 and so get the indexes 0, 1 and 2. Six ops
        // make five groups, because E1:p and E1 share both unit and layer 2. The peer op joins the
        // plain group of layer 0 and adds no line.
        auto out = append_body_lines(w, writer_body(), placed, RowRoute::sealed(UnitKind::Entry, "E1"), false,
                                     SyncPeer{{"7"}});
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(*out, (BodyLines{true, 5}));
      },
      &keys);
  auto lines = stored_lines();
  ASSERT_EQ(lines.size(), 5u);
  // (layer, route): (0, plain), (1, E2), (2, plain), (2, E2), (2, E1).
  const std::vector<std::vector<std::string>> want_ops = {
      {"C1", "peer"}, {"p2"}, {"P1"}, {"E2"}, {"E1:p", "E1"}};
  const std::vector<bool> want_sealed = {false, true, false, true, true};
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(line_is_sealed(lines[i].body), want_sealed[i]) << lines[i].body;
    const Body body = opened_body(lines[i], keys);
    // Inside a group the ops keep the order they were given in, so E1:p stays ahead of E1.
    EXPECT_EQ(op_keys(body.ops), want_ops[i]);
    // Only the first line of the home unit carries the command, the reason and the collection.
    const bool carries = i == 4;
    EXPECT_EQ(body.command.has_value(), carries);
    EXPECT_EQ(body.reason.has_value(), carries);
    EXPECT_EQ(body.collection, carries ? std::optional<std::string>("C1") : std::nullopt);
    EXPECT_EQ(body.id, "L1");
    EXPECT_EQ(body.group, "G1");
  }
  // What a sealed line shows in the clear: the line's identity and the seal, no content.
  auto visible = parse_body_json(lines[1].body);
  ASSERT_TRUE(visible);
  // Sealed lines are expected to have body version 2.
  EXPECT_EQ(visible->v, 2u);
  EXPECT_EQ(visible->id, "L1");
  EXPECT_EQ(visible->group, "G1");
  EXPECT_EQ(visible->at, 5);
  EXPECT_EQ(visible->hlc, "000000000000005:00000000:dev-a");
  EXPECT_TRUE(visible->ops.empty());
  EXPECT_FALSE(visible->command || visible->reason || visible->collection);
  // The actor's name is blank in the clear part, though the body that went in had one.
  EXPECT_EQ(visible->actor.name, "");
  // Quoted, as a key or a name stands in the JSON: the seal's base64 never holds a quote, while
  // a bare "p2" turns up in random base64 now and then.
  EXPECT_EQ(lines[1].body.find("\"p2\""), std::string::npos);
  EXPECT_EQ(lines[1].body.find("\"Ann\""), std::string::npos);
}

// All three ops are entries in layer 2, so the route index alone sets the order: plain, E3, E4.
// The home route is plain, and still the command must not go into the plain line, because the body
// has sealed units.
TEST_F(LineWriterTest, WithoutASealedHomeTheCommandGoesWithTheFirstSealedUnitUnlessWithheld) {
  for (bool withhold : {false, true}) {
    SCOPED_TRACE(withhold ? "withheld" : "sent");
    fresh_folder();
    open();
    ASSERT_NO_FATAL_FAILURE(make_tables());
    line_test::RingLineKeys keys;
    keys.ring = line_test::ring_with_units({});
    with_writer(
        [&](LineWriter& w) {
          auto out = append_body_lines(w, writer_body(),
                                       {plain_op("entry", "P1"), sealed_op("E3", "entry", "E3"), sealed_op("E4", "entry", "E4")},
                                       RowRoute::plain(), withhold, std::nullopt);
          ASSERT_TRUE(out) << out.error().text();
          EXPECT_EQ(out->lines, 3u);
        },
        &keys);
    auto lines = stored_lines();
    ASSERT_EQ(lines.size(), 3u);
    std::vector<bool> carries;
    // The bodies are opened first, since a sealed line shows no command in the clear and would
    // look the same in both rounds.
    for (const StoredLine& line : lines) carries.push_back(opened_body(line, keys).command.has_value());
    EXPECT_EQ(carries, (std::vector<bool>{false, !withhold, false}));
  }
}

// Covers both ways to end up without a unit key: no source of keys at all, and a source that does
// not give the key. Either must come back as a value and not as an error.
TEST_F(LineWriterTest, ABodyThatCannotBeSealedStopsAndSaysSo) {
  struct Case {
    const char* name;
    // When false, the test also takes e2e away from the writer, so that neither source of unit
    // keys is left.
    bool handed_keys;
    // Matters only for handed-in keys; the first case never asks them.
    bool ensure_gives;
  };
  for (const Case& c : {Case{"no key context at hand", false, false}, Case{"the unit key is not at hand", true, false}}) {
    SCOPED_TRACE(c.name);
    fresh_folder();
    open();
    ASSERT_NO_FATAL_FAILURE(make_tables());
    line_test::RingLineKeys keys;
    keys.ring = line_test::ring_with_units({});
    keys.ensure_gives = c.ensure_gives;
    with_writer(
        [&](LineWriter& w) {
          // Without this the writer would fall back to the engine's key state, and the first case
          // would test something else.
          w.e2e = c.handed_keys ? w.e2e : nullptr;
          auto out = append_body_lines(w, writer_body(), {plain_op("entry", "P1"), sealed_op("E1", "entry", "E1")},
                                       std::nullopt, false, std::nullopt);
          ASSERT_TRUE(out) << out.error().text();
          // The plain line of the earlier group was appended; the caller's savepoint takes it back.
          EXPECT_EQ(*out, (BodyLines{false, 1}));
        },
        c.handed_keys ? &keys : nullptr);
    // with_writer sets no savepoint and reports success, so the earlier group's line is still
    // there to look at.
    auto lines = stored_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(line_is_sealed(lines[0].body));
    EXPECT_EQ(lines[0].body.find(R"("E1")"), std::string::npos) << "a sealed unit's op went out in the clear";
  }
}

// Both deletes are of the same table and differ in key and route, so the tombstone can be traced
// to the sealed route.
TEST_F(LineWriterTest, ASealedDeleteLeavesAnEndToEndTombstone) {
  line_test::RingLineKeys keys;
  keys.ring = line_test::ring_with_units({});
  with_writer(
      [&](LineWriter& w) {
        auto out = append_body_lines(
            w, writer_body(),
            {PlacedOp{RowRoute::sealed(UnitKind::Entry, "E1"), SyncDel{"value", "E1:p"}}, PlacedOp{RowRoute::plain(), SyncDel{"value", "P1:p"}}},
            std::nullopt, true, std::nullopt);
        ASSERT_TRUE(out) << out.error().text();
        // Looked up inside the same transaction, on the writer's own connection.
        auto sealed_tomb = has_e2e_tomb(*w.conn, "value", "E1:p");
        auto plain_tomb = has_e2e_tomb(*w.conn, "value", "P1:p");
        ASSERT_TRUE(sealed_tomb && plain_tomb);
        EXPECT_TRUE(*sealed_tomb);
        EXPECT_FALSE(*plain_tomb);
      },
      &keys);
}

TEST_F(LineWriterTest, AnAttachmentSealedWithItsItemCarriesItsFileSeal) {
  // Used both as the seal record's plain_sha and as the attachment rows' sha256, so record and row
  // speak of the same file.
  const std::string plain_sha(64, 'b');
  SealRecord seal;
  seal.key = "a2V5";
  seal.prefix = std::string(32, '0');
  seal.chunk = 16;
  seal.sha = std::string(64, 'c');
  seal.plain_sha = plain_sha;
  seal.at = 9;
  seal.by = "dev-a";
  // Sets the row's id as well as the op's key; put_of alone would leave the row empty.
  auto attachment_put = [&](std::string id) {
    SyncPut put = put_of("attachment", id);
    put.row.set("id", json::Value(id));
    put.row.set("sha256", json::Value(plain_sha));
    return put;
  };
  line_test::RingLineKeys keys;
  keys.ring = line_test::ring_with_units({});
  with_writer(
      [&](LineWriter& w) {
        // Both attachments get a seal record, so the plain line goes without one because of its
        // route and not because the record is absent.
        ASSERT_TRUE(file_seal_put(*w.conn, "a1", seal, kFileSealUp));
        ASSERT_TRUE(file_seal_put(*w.conn, "a2", seal, kFileSealUp));
        // Both ops are layer 0, so the plain route goes first: lines[0] holds a2 and lines[1]
        // holds a1.
        auto out = append_body_lines(w, writer_body(),
                                     {PlacedOp{RowRoute::plain(), attachment_put("a2")},
                                      PlacedOp{RowRoute::sealed(UnitKind::Entry, "E1"), attachment_put("a1")}},
                                     std::nullopt, false, std::nullopt);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_EQ(out->lines, 2u);
      },
      &keys);
  auto lines = stored_lines();
  ASSERT_EQ(lines.size(), 2u);
  auto e2e_member_of = [&](const StoredLine& line) {
    const Body body = opened_body(line, keys);
    const auto* put = body.ops.empty() ? nullptr : std::get_if<SyncPut>(&body.ops[0]);
    // A body without ops, or one whose first op is not a put, counts as having no seal.
    return put && put->row.find("e2e") != nullptr;
  };
  // The plain line's attachment travels without a seal; the sealed one with it.
  EXPECT_FALSE(e2e_member_of(lines[0]));
  EXPECT_TRUE(e2e_member_of(lines[1]));
}

// The engine's own key state: a key record sealed under a root this device holds.
class LineWriterKeysTest : public LineWriterTest {
 protected:
  void SetUp() override {
    // Comes first, because storing the root key and the key record needs an open engine.
    LineWriterTest::SetUp();
    auto root = make_root_key();
    ASSERT_TRUE(root);
    // The stored item is 48 bytes: the root's id in bytes 0 to 15 and its key in bytes 16 to 47.
    KeyBytes item(48);
    std::memcpy(item.data(), root->id.data(), 16);
    std::memcpy(item.data() + 16, root->key.data(), 32);
    // The device holds the root before the record sealed under it is stored.
    ASSERT_TRUE(engine().key_store()->set(kRootKeyItem, item));
    auto r = engine().write([&](Connection& c) { return store_keys_record(c, key_test::record_sealed_under(*root), true); });
    ASSERT_TRUE(r) << r.error().text();
  }
  // Appends one body with a single op of the entry unit, through the engine's key state.
  BodyLines seal_one_entry(std::string unit, bool keys_check) {
    // Filled from inside the lambda, because with_writer returns nothing. If an assertion fails in
    // there, it keeps its defaults of true and 0 lines, which no caller expects.
    BodyLines got;
    with_writer(
        [&](LineWriter& w) {
          auto out = append_body_lines(w, writer_body(), {sealed_op(unit, "entry", unit)}, std::nullopt, false,
                                       std::nullopt);
          ASSERT_TRUE(out) << out.error().text();
          got = *out;
        },
        nullptr, keys_check);
    return got;
  }
};

TEST_F(LineWriterKeysTest, TheKeysLineAnnouncesPendingPartsOnce) {
  with_writer([](LineWriter& w) {
    auto first = append_keys_line(w, "000000000000009:00000000:dev-a");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, 1u);
    // Same writer, same transaction: the first call has already taken the news, so this one
    // returns 0 and the table ends up with a single line.
    auto second = append_keys_line(w, "000000000000009:00000000:dev-a");
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(*second, 0u);
  });
  auto lines = stored_lines();
  ASSERT_EQ(lines.size(), 1u);
  auto body = parse_body_json(lines[0].body);
  ASSERT_TRUE(body) << lines[0].body;
  EXPECT_EQ(body->v, 2u);
  EXPECT_EQ(body->hlc, "000000000000009:00000000:dev-a");
  // The fixed time set in with_writer, not the time inside the hlc that was passed in.
  EXPECT_EQ(body->at, 777);
  EXPECT_TRUE(body->ops.empty());
  // Searched for in the raw text, since these members are added to the JSON after the body is
  // written.
  EXPECT_NE(lines[0].body.find(R"("keys":)"), std::string::npos) << lines[0].body;
  EXPECT_NE(lines[0].body.find(R"("recv":)"), std::string::npos) << lines[0].body;
}

TEST_F(LineWriterKeysTest, ANewUnitKeyIsAnnouncedBeforeTheLineSealedWithIt) {
  // The record's own news go out first, so that only the new unit key makes the next one due.
  with_writer([](LineWriter& w) { ASSERT_TRUE(append_keys_line(w, "000000000000001:00000000:dev-a")); });
  // Two lines: the keys line that the new unit key makes due, then the sealed line itself.
  EXPECT_EQ(seal_one_entry("E1", /*keys_check=*/true), (BodyLines{true, 2}));
  auto lines = stored_lines();
  // One line from the call at the start plus the two of this body, so the sealed line is number 3
  // at index 2.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[1].body.find(R"("keys":)"), std::string::npos) << lines[1].body;
  EXPECT_TRUE(line_is_sealed(lines[2].body));
  // The seal is bound to the number the sealed line took, after the keys line.
  auto opened = engine().write([&](Connection& c) -> Result<std::vector<std::string>> {
    // The engine's keys work on a connection, so the line is opened inside a transaction. Had it
    // been sealed for number 2, before the keys line took that place, it would not open as number
    // 3.
    EngineLineKeys keys(engine().shared()->e2e, c);
    return op_keys(opened_body(lines[2], keys).ops);
  });
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_EQ(*opened, (std::vector<std::string>{"E1"}));

  // Without the keys check the same kind of body seals without a keys line in front.
  EXPECT_EQ(seal_one_entry("E5", /*keys_check=*/false), (BodyLines{true, 1}));
}

}  // namespace
}  // namespace tw::core::sync
