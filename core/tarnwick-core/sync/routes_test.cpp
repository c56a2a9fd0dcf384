/*
 * Checks where rows are routed, both through row_route on a seeded database and directly on the
 * pure rules for combining places and finding mentions. The fixture's SetUp seeds the data; a test
 * then may add the key record or change places, opens a PlaceContext, and compares row_route's
 * answers with a table of cases. That order matters, because the context reads whether the record
 * and places exist when it is opened. The database tests cover end-to-end in use with the record,
 * in use without it, not in use, no sync tables at all, and a place changed in the middle of a
 * pass.
 */
#include "core/tarnwick-core/sync/routes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/json/codec.h"
#include "core/tarnwick-core/e2e/state_store.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core::sync {
namespace routes_test {

// Ids shaped as the engine makes them, so that settings can mention them.
constexpr std::string_view kPlainColl = "10000000-0000-4000-8000-000000000001";
constexpr std::string_view kSealedColl = "10000000-0000-4000-8000-000000000002";
constexpr std::string_view kDeviceColl = "10000000-0000-4000-8000-000000000003";
// Has its own "cloud" place inside the "e2e" collection, so it is plain in an ordinary pass but
// sealed with its collection when the pass seals by collection.
constexpr std::string_view kCloudInSealed = "20000000-0000-4000-8000-000000000001";
constexpr std::string_view kE2eInDevice = "20000000-0000-4000-8000-000000000002";
constexpr std::string_view kE2eInPlain = "20000000-0000-4000-8000-000000000003";
constexpr std::string_view kPlainEntry = "20000000-0000-4000-8000-000000000004";
// Gets no place of its own, so its route comes from its collection, as does that of kPlainEntry.
constexpr std::string_view kInDevice = "20000000-0000-4000-8000-000000000005";
// The quotes matter: inside JSON they are written with backslashes, so a setting that holds this
// name matches only through the escaped form.
constexpr std::string_view kSealedName = R"(Sealed "diary")";

RowRoute sealed(UnitKind kind, std::string_view unit) { return RowRoute::sealed(kind, std::string(unit)); }

// Gives equal text for equal routes and different text for different ones, as a sealed route
// prints both its unit kind (as a number) and its unit. expect_routes relies on this to compare
// routes as readable strings.
std::string route_text(const RowRoute& r) {
  switch (r.kind) {
    case RowRoute::Kind::Plain:
      return "plain";
    case RowRoute::Kind::DeviceOnly:
      return "device-only";
    case RowRoute::Kind::Sealed:
      return fmt::format("sealed({}, {})", static_cast<int>(r.unit_kind), r.unit);
  }
  return "?";
}

}  // namespace routes_test

// Stands in the namespace of RowRoute, not in routes_test, because GoogleTest finds PrintTo by
// argument-dependent lookup. Moved inside routes_test, it would no longer be picked up for failure
// messages.
void PrintTo(const RowRoute& r, std::ostream* os) { *os << routes_test::route_text(r); }

namespace routes_test {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. Text that does not
// parse fails the test, and the caller goes on with a default json::Value.
json::Value json_of(std::string_view text) {
  auto v = json::from_text<json::Value>(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(json::Value());
}

// Three collections (plain, placed "e2e", placed "device") with a property, entries, tags,
// attachments and chats that use them. Foreign keys are off: rows whose parents are gone are
// part of what routing must answer.
class RoutesTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    exec("PRAGMA foreign_keys = OFF");
    ASSERT_TRUE(create_sync_tables(conn_));
    for (auto [id, name] : {std::pair{kPlainColl, std::string_view("Plain notes")}, {kSealedColl, kSealedName},
                            {kDeviceColl, std::string_view("Device box")}}) {
      exec(fmt::format("INSERT INTO collection (id, name, order_key, hlc, created_at, updated_at) "
                       "VALUES ('{}', '{}', 'a0', 'h', 1, 1)",
                       id, name));
    }
    for (auto [id, coll] : {std::pair{"pPlain", kPlainColl}, {"pSealed", kSealedColl}, {"pDevice", kDeviceColl}}) {
      exec(fmt::format("INSERT INTO property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at) "
                       "VALUES ('{}', '{}', 'Prop {}', 'tags', 'a0', 'h', 1, 1)",
                       id, coll, id));
    }
    // The first three entries are given places of their own below, and the last two are not.
    // Together they cover an own place that differs from the collection's and an entry that has to
    // fall back on it.
    for (auto [id, coll] : {std::pair{kCloudInSealed, kSealedColl}, {kE2eInDevice, kDeviceColl},
                            {kE2eInPlain, kPlainColl}, {kPlainEntry, kPlainColl}, {kInDevice, kDeviceColl}}) {
      exec(fmt::format("INSERT INTO entry (id, collection_id, date_start, hlc, created_at, updated_at) "
                       "VALUES ('{}', '{}', 0, 'h', 1, 1)",
                       id, coll));
    }
    // The plain collection and chPlain have no row here, which counts as cloud. The explicit
    // 'cloud' for kCloudInSealed is not the same as no row: it overrides the sealed collection,
    // whereas an entry without a row would be sealed with it.
    exec(fmt::format("INSERT INTO main.sync_where VALUES ('collection', '{}', 'e2e'), ('collection', '{}', 'device'), "
                     "('entry', '{}', 'cloud'), ('entry', '{}', 'e2e'), ('entry', '{}', 'e2e'), "
                     "('chat', 'chSealed', 'e2e')",
                     kSealedColl, kDeviceColl, kCloudInSealed, kE2eInDevice, kE2eInPlain));
    // A tag reaches a collection through the properties that list it. tMixed hangs on pPlain and
    // pSealed, so one of its collections is plain and the tag stays plain; tSealed has just the
    // sealed collection and goes under the account unit.
    for (auto [tag, prop] : {std::pair{"tMixed", "pPlain"}, {"tMixed", "pSealed"}, {"tDevice", "pDevice"},
                             {"tSealed", "pSealed"}}) {
      exec(fmt::format("INSERT INTO property_tag VALUES ('{}', '{}', 'a0', 'h')", prop, tag));
    }
    // Both values sit under pPlain although kInDevice belongs to another collection. The expected
    // routes follow the entry, not the property: aDevice stays on the device and aShared is sealed
    // under kE2eInPlain.
    for (auto [entry, file] : {std::pair{kInDevice, "aDevice"}, {kE2eInPlain, "aShared"}}) {
      exec(fmt::format("INSERT INTO value_member VALUES ('{}', 'pPlain', 'file', '{}', 'a0', 'h')", entry, file));
    }
    exec(fmt::format("INSERT INTO document (entry_id, property_id, markdown, hlc, updated_at) VALUES "
                     "('{}', 'pPlain', 'see twk://attachment/aPlainDoc', 'h', 1)",
                     kPlainEntry));
    // A reference in a collection's description counts as use by the collection itself, so aDesc
    // is expected under the collection unit. It is written in a different form from the link in
    // the document above.
    exec(fmt::format("UPDATE collection SET description = 'tarnwick-attachment:aDesc' WHERE id = '{}'", kSealedColl));
    for (std::string_view chat : {"chPlain", "chSealed"}) {
      exec(fmt::format("INSERT INTO chat (id, hlc, created_at, updated_at) VALUES ('{}', 'h', 1, 1)", chat));
    }
    // m1 uses aShared, which a sealed entry uses too, so the sealed user must win over this plain
    // chat; aChat has this chat as its one user and is plain. m2 has no parts and serves the
    // lookup of a message's chat from the stored row.
    exec(R"(INSERT INTO chat_message (id, chat_id, role, parts_json, hlc, created_at) VALUES )"
         R"(('m1', 'chPlain', 'user', '[{"type":"file","attachmentId":"aShared"},{"type":"file","attachmentId":"aChat"}]', 'h', 1),)"
         R"(('m2', 'chSealed', 'user', '[]', 'h', 1))");
    // Stored so that a case can pass no row and still be device-only, which requires routing to
    // read the JSON from the database. Doubled braces are fmt's escape for single ones.
    exec(fmt::format(R"(INSERT INTO setting VALUES ('ui/stored', '{{"e":"{}"}}', 'h', 1))", kInDevice));
  }
  // Call it before context(), since has_record is fixed when the context is opened. The presence
  // of the record is what counts for routing, so an empty object is enough.
  void add_record() { ASSERT_TRUE(sync_e2e_put(conn_, "record", "{}")); }
  // If opening fails, the test is marked failed and gets a default context with a null connection
  // and in_use false.
  PlaceContext context() {
    auto ctx = e2e_in_use(conn_);
    EXPECT_TRUE(ctx) << ctx.error().text();
    return ctx ? std::move(*ctx) : PlaceContext{};
  }
  // Routes one row. The parsed row and the log line live in this call, and row_route gets null for
  // whichever was not given. On an error it returns plain after recording the failure, so a later
  // is_plain check may hold but the test still fails.
  static RowRoute route(PlaceContext& ctx, std::string_view table, std::string_view key,
                        std::optional<std::string_view> row_json = std::nullopt,
                        std::optional<std::string_view> log_collection = std::nullopt) {
    std::optional<json::Value> row;
    if (row_json) row = json_of(*row_json);
    LogRow log;
    if (log_collection) log.collection_id = std::string(*log_collection);
    auto r = row_route(ctx, table, key, row ? &*row : nullptr, log_collection ? &log : nullptr);
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(RowRoute::plain());
  }
};

// The key is owned, so composed keys are fine, but the name, table, row_json and log_collection
// are views: their text must outlive the expect_routes call.
struct RouteCase {
  std::string_view name;
  std::string_view table;
  std::string key;
  std::optional<std::string_view> row_json;
  std::optional<std::string_view> log_collection;
  RowRoute want;
};

// The cases share one context, so routes cached by earlier cases serve later ones. A wrong route
// is reported and the loop goes on; a storage error ends the loop, leaving the remaining cases
// unchecked.
void expect_routes(PlaceContext& ctx, const std::vector<RouteCase>& cases) {
  for (const RouteCase& c : cases) {
    std::optional<json::Value> row;
    if (c.row_json) row = json_of(*c.row_json);
    LogRow log;
    if (c.log_collection) log.collection_id = std::string(*c.log_collection);
    auto got = row_route(ctx, c.table, c.key, row ? &*row : nullptr, c.log_collection ? &log : nullptr);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(route_text(*got), route_text(c.want)) << c.name;
  }
}

const std::string kMentionsDeviceEntry = fmt::format(R"({{"pinned":"{}"}})", kInDevice);
const std::string kNamesSealed = R"({"title":"Sealed \"diary\""})";
// Two ids joined by "-" make one run of 36 + 1 + 36 = 73 characters. A mention needs a run of
// exactly 36, so this names nothing although the id stands in it twice.
const std::string kLongRun = fmt::format(R"({{"x":"{}-{}"}})", kInDevice, kInDevice);
// Also serves as the last known row of a removed entry, since both tables name their collection by
// collectionId.
const std::string kPropertyInDevice = fmt::format(R"({{"collectionId":"{}"}})", kDeviceColl);
const std::string kGlobalOverDevice = fmt::format(R"({{"settings":{{"collections":["{}"]}}}})", kDeviceColl);

TEST_F(RoutesTest, WithTheKeyRecordEachRowTakesThePlaceOfWhatItBelongsTo) {
  add_record();
  PlaceContext ctx = context();
  EXPECT_TRUE(ctx.in_use);
  EXPECT_TRUE(ctx.has_record);
  const RowRoute device = RowRoute::device_only();
  const RowRoute plain = RowRoute::plain();
  const RowRoute account = RowRoute::account();
  const RowRoute sealed_coll = sealed(UnitKind::Collection, kSealedColl);
  // Keys such as "gone-3:pPlain:tag:t" start with the entry id. For a removed entry the collection
  // comes from the given row or the log line; with neither, the row is plain.
  expect_routes(ctx, {
      {"plain collection", "collection", std::string(kPlainColl), {}, {}, plain},
      {"sealed collection", "collection", std::string(kSealedColl), {}, {}, sealed_coll},
      {"device collection", "collection", std::string(kDeviceColl), {}, {}, device},
      {"cloud entry in a sealed collection", "entry", std::string(kCloudInSealed), {}, {}, plain},
      {"e2e entry in a device collection", "entry", std::string(kE2eInDevice), {}, {}, device},
      {"e2e entry in a plain collection", "entry", std::string(kE2eInPlain), {}, {},
       sealed(UnitKind::Entry, kE2eInPlain)},
      {"entry without a place takes its collection's", "value", std::string(kInDevice) + ":pPlain", {}, {}, device},
      {"removed entry: the row's collection", "entry", "gone-1", kPropertyInDevice, {}, device},
      {"removed entry's value: the log line's collection", "value", "gone-2:pPlain", {}, kSealedColl, sealed_coll},
      {"removed entry's member without a log line", "value_member", "gone-3:pPlain:tag:t", {}, {}, plain},
      {"document of a sealed entry", "document", std::string(kE2eInPlain) + ":pPlain", {}, {},
       sealed(UnitKind::Entry, kE2eInPlain)},
      {"property by its row", "property", "pNew", kPropertyInDevice, {}, device},
      {"property by the stored row", "property", "pSealed", {}, {}, sealed_coll},
      {"property by the log line", "property", "pGone", {}, kSealedColl, sealed_coll},
      {"property with nothing to go by", "property", "pGone", {}, {}, plain},
      {"property tag by its property", "property_tag", "pDevice:tX", {}, {}, device},
      {"chat", "chat", "chSealed", {}, {}, sealed(UnitKind::Chat, "chSealed")},
      {"message by its row", "chat_message", "mNew", R"({"chatId":"chSealed"})", {},
       sealed(UnitKind::Chat, "chSealed")},
      {"message by the stored row", "chat_message", "m2", {}, {}, sealed(UnitKind::Chat, "chSealed")},
      {"message whose rows are gone", "chat_message", "mGone", {}, {}, plain},
      {"tag of a plain and a sealed collection", "tag", "tMixed", {}, {}, plain},
      {"tag only a sealed collection uses", "tag", "tSealed", {}, {}, account},
      {"tag no collection uses", "tag", "tUnused", {}, {}, account},
      {"tag only a device collection uses", "tag", "tDevice", {}, {}, plain},
      {"attachment only a device-only entry uses", "attachment", "aDevice", {}, {}, device},
      {"attachment of a sealed entry and a plain chat", "attachment", "aShared", {}, {},
       sealed(UnitKind::Entry, kE2eInPlain)},
      {"attachment of a plain document", "attachment", "aPlainDoc", {}, {}, plain},
      {"attachment in a sealed description", "attachment", "aDesc", {}, {}, sealed_coll},
      {"attachment of a plain chat", "attachment", "aChat", {}, {}, plain},
      {"attachment nothing uses", "attachment", "aNobody", {}, {}, device},
      {"setting naming a device-only collection's entry", "setting", "ui/pinned", kMentionsDeviceEntry, {}, device},
      {"setting naming a sealed collection", "setting", "ui/favourite", kNamesSealed, {}, account},
      {"setting naming an id inside a longer run", "setting", "ui/long", kLongRun, {}, plain},
      {"setting of this device", "setting", "Device/window", R"({"w":1})", {}, device},
      {"stored setting naming a device-only entry", "setting", "ui/stored", {}, {}, device},
      {"removed setting whose key names one", "setting", fmt::format("pin/{}", kInDevice), {}, {}, device},
      {"removed setting", "setting", "ui/gone", {}, {}, plain},
      {"global collection over a device collection", "global_collection", "g1", kGlobalOverDevice, {}, device},
      {"unknown table", "widget", "w1", {}, {}, device},
  });
  ctx.seal_by_collection = true;
  // The cases above cached kCloudInSealed as plain, and changing the flag does not undo that. The
  // cached collections can stay, because the flag affects just how an entry's place combines with
  // its collection's.
  ctx.entries.clear();
  expect_routes(ctx, {
      {"snapshot: cloud entry in a sealed collection", "entry", std::string(kCloudInSealed), {}, {}, sealed_coll},
      {"snapshot: e2e entry in a plain collection", "entry", std::string(kE2eInPlain), {}, {},
       sealed(UnitKind::Entry, kE2eInPlain)},
      {"snapshot: device entry stays", "entry", std::string(kE2eInDevice), {}, {}, device},
  });
}

TEST_F(RoutesTest, WithoutTheKeyRecordNothingEndToEndLeavesTheDevice) {
  PlaceContext ctx = context();
  EXPECT_TRUE(ctx.in_use) << "items placed other than cloud";
  EXPECT_FALSE(ctx.has_record);
  const RowRoute device = RowRoute::device_only();
  const RowRoute plain = RowRoute::plain();
  // Without the record an "e2e" place turns device-only, and device-only on either side wins, so
  // even the cloud entry of the sealed collection stays here. The formatted row text is a
  // temporary that lives until this call ends; building the case list in a variable first would
  // leave its view dangling.
  expect_routes(ctx, {
      {"e2e collection", "collection", std::string(kSealedColl), {}, {}, device},
      {"its cloud entry", "entry", std::string(kCloudInSealed), {}, {}, device},
      {"e2e entry in a plain collection", "entry", std::string(kE2eInPlain), {}, {}, device},
      {"plain entry", "entry", std::string(kPlainEntry), {}, {}, plain},
      {"e2e chat", "chat", "chSealed", {}, {}, device},
      {"tags are plain", "tag", "tUnused", {}, {}, plain},
      {"setting naming an e2e entry", "setting", "ui/e2e", fmt::format(R"({{"e":"{}"}})", kE2eInPlain), {}, device},
      {"setting naming nothing private", "setting", "ui/x", R"({"a":1})", {}, plain},
      {"unknown table", "widget", "w1", {}, {}, device},
  });
}

TEST_F(RoutesTest, WhileEndToEndIsNotInUseOnlyThisDevicesSettingsStay) {
  // With every stored place cloud and no key record, neither condition for in_use holds. Even an
  // unknown table and an unused attachment are then plain, where they would be device-only
  // otherwise.
  exec("UPDATE main.sync_where SET place = 'cloud'");
  PlaceContext ctx = context();
  EXPECT_FALSE(ctx.in_use);
  const RowRoute plain = RowRoute::plain();
  expect_routes(ctx, {
      {"collection", "collection", std::string(kDeviceColl), {}, {}, plain},
      {"entry", "entry", std::string(kInDevice), {}, {}, plain},
      {"attachment nothing uses", "attachment", "aNobody", {}, {}, plain},
      {"tag", "tag", "tUnused", {}, {}, plain},
      {"unknown table", "widget", "w1", {}, {}, plain},
      {"setting", "setting", "ui/pinned", kMentionsDeviceEntry, {}, plain},
      {"this device's setting", "setting", "Device/window", R"({"w":1})", {}, RowRoute::device_only()},
      {"the prefix in other case", "setting", "device/window", R"({"w":1})", {}, plain},
      {"the prefix without its slash", "setting", "DeviceX", R"({"w":1})", {}, plain},
  });
}

// Does not use the fixture, whose SetUp creates the sync tables. The directory is declared before
// the connection, so it is destroyed after it.
TEST(RoutesWithoutSync, AFolderWithoutSyncTablesRoutesEverythingPlain) {
  tw::testing::TempDir dir;
  auto conn = open_connection(dir.path() / "main.sqlite");
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->execute_batch(schema::main_schema_v1_sql()));
  auto ctx = e2e_in_use(*conn);
  ASSERT_TRUE(ctx) << ctx.error().text();
  EXPECT_FALSE(ctx->in_use);
  EXPECT_FALSE(ctx->has_places);
  auto r = row_route(*ctx, "entry", "e1");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_plain());
}

TEST_F(RoutesTest, RoutesAreCachedForTheWholePass) {
  add_record();
  PlaceContext ctx = context();
  // These four calls fill the entry, collection and tag caches and build the attachment table
  // before the places change; without them the later checks would see the new places.
  EXPECT_TRUE(route(ctx, "entry", kPlainEntry).is_plain());
  EXPECT_TRUE(route(ctx, "collection", kPlainColl).is_plain());
  EXPECT_TRUE(route(ctx, "tag", "tMixed").is_plain());
  EXPECT_TRUE(route(ctx, "attachment", "aPlainDoc").is_plain());
  exec(fmt::format("INSERT INTO main.sync_where VALUES ('entry', '{}', 'device'), ('collection', '{}', 'device')",
                   kPlainEntry, kPlainColl));
  // Within one pass the first answers hold; a new pass sees the new places.
  EXPECT_TRUE(route(ctx, "entry", kPlainEntry).is_plain());
  // A value row is routed through its entry, so it gets the entry's cached route too.
  EXPECT_TRUE(route(ctx, "value", std::string(kPlainEntry) + ":pPlain").is_plain());
  EXPECT_TRUE(route(ctx, "collection", kPlainColl).is_plain());
  EXPECT_TRUE(route(ctx, "tag", "tMixed").is_plain());
  EXPECT_TRUE(route(ctx, "attachment", "aPlainDoc").is_plain());
  PlaceContext fresh = context();
  EXPECT_TRUE(route(fresh, "entry", kPlainEntry).is_device_only());
  EXPECT_TRUE(route(fresh, "collection", kPlainColl).is_device_only());
  // The plain collection is now device-only and the other one that uses tMixed is sealed, so no
  // plain user is left and the tag moves under the account unit. This needs the key record added
  // above.
  EXPECT_TRUE(route(fresh, "tag", "tMixed").is_sealed());
  // Its one user, the document of kPlainEntry, is now device-only, so neither a sealed nor a plain
  // item uses it.
  EXPECT_TRUE(route(fresh, "attachment", "aPlainDoc").is_device_only());
}

TEST(RouteRules, AnEntrysPlaceAndItsCollectionsCombine) {
  const RowRoute plain = RowRoute::plain();
  const RowRoute device = RowRoute::device_only();
  const RowRoute own = RowRoute::sealed(UnitKind::Entry, "e");
  const RowRoute coll = RowRoute::sealed(UnitKind::Collection, "c");
  struct Case {
    std::optional<RowRoute> own;
    RowRoute collection;
    bool by_collection;
    RowRoute want;
  };
  // The order of the rules shows in pairs: plain in a sealed collection stays plain until the flag
  // is set, while a device-only entry there stays device-only even with it. The flag changes
  // nothing in a plain collection, where the entry keeps its own seal.
  const Case cases[] = {
      {std::nullopt, plain, false, plain}, {std::nullopt, coll, false, coll}, {plain, coll, false, plain},
      {plain, coll, true, coll},           {own, coll, true, coll},           {own, plain, true, own},
      {own, device, false, device},        {device, coll, true, device},      {device, plain, false, device},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(combine_entry_route(c.own, c.collection, c.by_collection), c.want)
        << (c.own ? route_text(*c.own) : "none") << " in " << route_text(c.collection) << " by " << c.by_collection;
  }
  EXPECT_EQ(route_of_place(SyncPlace::EndToEnd, UnitKind::Chat, "c", false), device);
  // No place must stay distinct from plain, or an entry without one would override its
  // collection's seal.
  EXPECT_EQ(route_of_place(std::nullopt, UnitKind::Chat, "c", true), std::nullopt);
  EXPECT_FALSE(RowRoute::sealed(UnitKind::Entry, "x") == RowRoute::sealed(UnitKind::Chat, "x"));
  EXPECT_FALSE(RowRoute::sealed(UnitKind::Entry, "x") == RowRoute::sealed(UnitKind::Entry, "y"));
}

TEST(RouteRules, MentionsAreWholeIdsOrNamesAsWrittenOrEscaped) {
  RouteMentions m;
  m.ids.insert("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  // Here \t is a real tab character. In the raw string among the cases it is a backslash and a t,
  // the JSON-escaped form, and both must match.
  m.names.push_back("Tab\there");
  struct Case {
    std::string_view text;
    bool want;
  };
  // Upper-case hex digits belong to a run, but the id is then compared exactly, so the upper-case
  // copy does not match. The leading 0 makes a run of 37 characters, which is not cut down to the
  // id inside it.
  const Case cases[] = {
      {"x aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee y", true},
      {"\"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee\"", true},
      {"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE", false},
      {"0aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", false},
      {"aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee-aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", false},
      {"name: Tab\there", true},
      {R"({"n":"Tab\there"})", true},
      {"tab\there", false},
  };
  for (const Case& c : cases) EXPECT_EQ(text_mentions(c.text, m), c.want) << c.text;
}

}  // namespace routes_test
}  // namespace tw::core::sync
