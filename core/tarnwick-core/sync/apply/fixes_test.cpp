#include "core/tarnwick-core/sync/apply/fixes.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/sync/absorb.h"
#include "core/tarnwick-core/sync/state.h"
#include "core/tarnwick-core/sync/tables.h"
#include "core/tarnwick-core/sync/sync_engine_test_support.h"
#include "core/tarnwick-core/write/writer.h"

namespace tw::core::sync {
namespace {

// Books (c1) holds the parent links and members, Films (c2) the property names. Entries a and b
// are each other's parent; d hangs under e, and e and f are each other's parent. r1 holds one
// member, r2 several.
constexpr std::string_view kFixesFixture = R"sql(
INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at)
  VALUES ('c1', 'Books', 'a', 'H', 1, 1), ('c2', 'Films', 'b', 'H', 1, 1);
INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, updated_at)
  VALUES ('pt', 'c1', 'Notes', 'text', '{"version":1}', 'a', 'H', 1, 1),
         ('r1', 'c1', 'Author', 'relation', '{"version":1}', 'b', 'H', 1, 1),
         ('r2', 'c1', 'Friends', 'relation', '{"version":1,"multiple":true}', 'c', 'H', 1, 1);
INSERT INTO main.entry (id, collection_id, parent_id, title, date_start, hlc, field_hlc_json, created_at, updated_at)
  VALUES ('a', 'c1', 'b', 'A', 0, 'H', '{}', 1, 1), ('b', 'c1', 'a', 'B', 0, 'H', '{}', 1, 1),
         ('d', 'c1', 'e', 'D', 0, 'H', '{}', 1, 1), ('e', 'c1', 'f', 'E', 0, 'H', '{"parentId":"P1"}', 1, 1),
         ('f', 'c1', 'e', 'F', 0, 'H', '{"parentId":"P2"}', 1, 1), ('g', 'c1', NULL, 'G', 0, 'H', '{}', 1, 1);
INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc)
  VALUES ('g', 'r1', 'relation', 'm1', 'H2'), ('g', 'r1', 'relation', 'm2', 'H1'), ('g', 'r1', 'relation', 'm3', 'H2'),
         ('g', 'r2', 'relation', 'm1', 'H1'), ('g', 'r2', 'relation', 'm2', 'H2');
)sql";

std::string fix_text(const SyncFix& fix) {
  if (const auto* f = std::get_if<ClearParent>(&fix)) return "clear " + f->entry_id;
  if (const auto* f = std::get_if<DropExtraMember>(&fix)) return "drop " + value_member_key(f->member);
  if (const auto* f = std::get_if<RenameProperty>(&fix)) return "rename " + f->property_id + " " + f->name;
  return "restore " + std::get<RestoreEntry>(fix).entry.entry.id;
}

class SyncFixesTest : public sync_test::SyncEngineTest {
 protected:
  void SetUp() override {
    open();
    exec(kFixesFixture);
  }

  std::vector<std::string> found(const PullApplyContext& context, std::span<const WholeEntry> kept = {}) {
    auto r = engine().read([&](Connection& c) { return find_sync_fixes(c, context, kept); });
    EXPECT_TRUE(r) << r.error().text();
    std::vector<std::string> out;
    if (r) {
      for (const SyncFix& fix : *r) out.push_back(fix_text(fix));
    }
    return out;
  }

  // The follow-up step in a pull-like write: the writer opened with the origin "sync" and left
  // by the last remote line with that line's actor. Gives the context's newest clock after it.
  std::optional<std::string> follow_up(PullApplyContext context, std::span<const WholeEntry> kept = {}) {
    const Actor actor = Actor::user("dev-a");
    auto r = engine().write([&](Connection& c) -> Result<std::optional<std::string>> {
      auto writer = Writer::open(c, actor, std::string("sync"), "dev-a", 1);
      if (!writer) return fail(std::move(writer.error()));
      writer->actor_override = Actor::user("dev-b");
      context.writer = &*writer;
      context.device_id = "dev-a";
      if (auto done = merge_followups(context, kept); !done) return fail(std::move(done.error()));
      EXPECT_EQ(writer->origin, "sync");
      return context.newest_remote_clock;
    });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::nullopt);
  }

  std::string text_of(std::string_view sql) {
    auto r = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(EngineError::make(ErrorCode::Storage, st.error().text, ""));
      auto v = query_row_optional(*st, {}, column<std::optional<std::string>>(0));
      if (!v) return fail(EngineError::make(ErrorCode::Storage, v.error().text, ""));
      return v->value_or(std::nullopt).value_or("none");
    });
    EXPECT_TRUE(r) << sql << ": " << r.error().text();
    return r.value_or("");
  }
  // The log lines written since `after`, each as its command JSON, its origin and its device.
  std::string lines_after(int64_t after) {
    return text_of(fmt::format("SELECT group_concat(line, ' | ') FROM (SELECT json_extract(op_json, '$.command') || ' ' "
                               "|| coalesce(origin, '-') || ' ' || device_id AS line FROM main.log WHERE seq > {} "
                               "ORDER BY seq)",
                               after));
  }
  int64_t last_seq() { return count("SELECT coalesce(max(seq), 0) FROM main.log"); }
};

PullApplyContext touching(std::set<std::string> entries, std::set<std::pair<std::string, std::string>> members = {},
                          std::set<std::string> properties = {}) {
  PullApplyContext context;
  context.touched_entries = std::move(entries);
  context.touched_members = std::move(members);
  context.touched_properties = std::move(properties);
  return context;
}

TEST_F(SyncFixesTest, AParentLoopLosesItsNewestLinkOnce) {
  struct Case {
    std::string_view clocks;  // SQL run before the case
    std::set<std::string> touched;
    std::vector<std::string> fixes;
  };
  const std::vector<Case> cases = {
      // The later "parentId" clock loses its parent; touching both still gives one fix.
      {R"(UPDATE main.entry SET field_hlc_json = '{"parentId":"P2"}' WHERE id = 'a';
          UPDATE main.entry SET field_hlc_json = '{"parentId":"P1"}' WHERE id = 'b';)",
       {"a", "b"}, {"clear a"}},
      {R"(UPDATE main.entry SET field_hlc_json = '{"parentId":"P1"}' WHERE id = 'a';
          UPDATE main.entry SET field_hlc_json = '{"parentId":"P2"}' WHERE id = 'b';)",
       {"a"}, {"clear b"}},
      // Equal clocks: the larger id.
      {R"(UPDATE main.entry SET field_hlc_json = '{"parentId":"P1"}' WHERE id IN ('a', 'b'))", {"a", "b"}, {"clear b"}},
      // Without a "parentId" clock the creation clock counts, then the empty text.
      {R"(UPDATE main.entry SET field_hlc_json = '{"_created":"Q3"}' WHERE id = 'a';
          UPDATE main.entry SET field_hlc_json = '{"parentId":"P1"}' WHERE id = 'b';)",
       {"b"}, {"clear a"}},
      {R"(UPDATE main.entry SET field_hlc_json = '{}' WHERE id = 'a';
          UPDATE main.entry SET field_hlc_json = '{"parentId":""}' WHERE id = 'b';)",
       {"a"}, {"clear b"}},
      // d's parents loop without d: nothing from d, fixed from e or f, once.
      {"", {"d"}, {}},
      {"", {"d", "e", "f"}, {"clear f"}},
      // A missing entry and one without a parent.
      {"", {"g", "zz"}, {}},
  };
  for (const Case& c : cases) {
    exec(c.clocks.empty() ? "SELECT 1" : c.clocks);
    EXPECT_EQ(found(touching(c.touched)), c.fixes) << c.clocks;
  }
}

TEST_F(SyncFixesTest, AParentWalkStopsAfterTenThousandAndOneEntries) {
  // Loops of 10,001 and of 10,002 entries through l0 and m0.
  exec(R"(WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 10001)
          INSERT INTO main.entry (id, collection_id, parent_id, date_start, hlc, created_at, updated_at)
          SELECT 'l' || i, 'c1', 'l' || ((i + 1) % 10001), 0, 'H', 1, 1 FROM n WHERE i < 10001
          UNION ALL
          SELECT 'm' || i, 'c1', 'm' || ((i + 1) % 10002), 0, 'H', 1, 1 FROM n)");
  EXPECT_EQ(found(touching({"l0"})), std::vector<std::string>{"clear l9999"});
  EXPECT_EQ(found(touching({"m0"})), std::vector<std::string>{});
}

TEST_F(SyncFixesTest, ASingleMemberPropertyKeepsItsLatestMember) {
  // m1 and m3 share the latest clock: the larger member id stays. r2 takes several members, and a
  // property that is not here is passed over.
  EXPECT_EQ(found(touching({}, {{"g", "r1"}, {"g", "r2"}, {"g", "r9"}})),
            (std::vector<std::string>{"drop g:r1:relation:m2", "drop g:r1:relation:m1"}));
}

TEST_F(SyncFixesTest, CaseOnlyDuplicateNamesAreNumberedAfterTheFirst) {
  struct Case {
    std::string_view sql;
    std::set<std::string> touched;
    std::vector<std::string> fixes;
  };
  const std::vector<Case> cases = {
      // A property in the Trash neither counts nor is renamed.
      {R"(INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at, deleted_at)
          VALUES ('q1', 'c2', 'Status', 'text', 'a', 'H', 1, 1, NULL), ('q2', 'c2', 'status', 'text', 'b', 'H', 1, 1, NULL),
                 ('q3', 'c2', 'STATUS', 'text', 'c', 'H', 1, 1, NULL), ('q0', 'c2', 'status', 'text', 'd', 'H', 1, 1, 5))",
       {"q3", "q1", "q2", "q0"}, {"rename q2 status 2", "rename q3 STATUS 3"}},
      // A name already taken moves the number on, and a new name given here is taken too.
      {R"(INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at)
          VALUES ('q4', 'c2', 'Status 2', 'text', 'e', 'H', 1, 1))",
       {"q2"}, {"rename q2 status 3", "rename q3 STATUS 4"}},
      // Lower-casing goes beyond ASCII.
      {R"(INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at)
          VALUES ('s1', 'c1', 'Été', 'text', 'e', 'H', 1, 1), ('s2', 'c1', 'éTÉ', 'text', 'f', 'H', 1, 1))",
       {"s2"}, {"rename s2 éTÉ 2"}},
  };
  for (const Case& c : cases) {
    exec(c.sql);
    EXPECT_EQ(found(touching({}, {}, c.touched)), c.fixes) << c.sql;
  }
}

TEST_F(SyncFixesTest, FixesAreLoggedAsThisDevicesOwnCommandsAfterEveryRemoteClock) {
  exec(R"(UPDATE main.entry SET field_hlc_json = '{"parentId":"P2"}' WHERE id = 'a';
          INSERT INTO main.property (id, collection_id, name, kind, order_key, hlc, created_at, updated_at)
            VALUES ('q1', 'c2', 'Status', 'text', 'a', 'H', 1, 1), ('q2', 'c2', 'status', 'text', 'b', 'H', 1, 1))");
  PullApplyContext context = touching({"a", "b"}, {{"g", "r1"}}, {"q2"});
  const std::string remote = "999999999999999:00000000:dev-b";
  context.newest_remote_clock = remote;
  const int64_t before = last_seq();
  const auto newest = follow_up(context);

  EXPECT_EQ(lines_after(before),
            R"({"op":"moveEntry","id":"a","parentId":null} - dev-a | )"
            R"({"op":"removeMember","entryId":"g","propertyId":"r1","kind":"relation","memberId":"m2"} - dev-a | )"
            R"({"op":"removeMember","entryId":"g","propertyId":"r1","kind":"relation","memberId":"m1"} - dev-a | )"
            R"({"op":"updateProperty","id":"q2","name":"status 2"} - dev-a)");
  EXPECT_EQ(text_of("SELECT coalesce(parent_id, 'top') || ' ' || collection_id FROM entry WHERE id = 'a'"), "top c1");
  EXPECT_EQ(text_of("SELECT group_concat(member_id) FROM value_member WHERE property_id = 'r1'"), "m3");
  EXPECT_EQ(text_of("SELECT name FROM property WHERE id = 'q2'"), "status 2");
  // Each fix's clock comes after the newest remote one, rising, and becomes the newest.
  EXPECT_EQ(text_of(fmt::format("SELECT CAST(count(*) AS TEXT) FROM main.log WHERE seq > {} AND hlc > '{}'", before, remote)), "4");
  EXPECT_EQ(newest, text_of("SELECT hlc FROM main.log ORDER BY seq DESC LIMIT 1"));
  EXPECT_EQ(text_of(fmt::format("SELECT CAST(count(DISTINCT hlc) AS TEXT) FROM main.log WHERE seq > {}", before)), "4");
}

TEST_F(SyncFixesTest, AKeptEntryComesBackWithTheRowsOfPropertiesStillHere) {
  WholeEntry kept;
  kept.entry.id = "k1";
  kept.entry.collection_id = "c1";
  kept.entry.title = "Kept";
  kept.entry.hlc = "H";
  kept.entry.created_at = 1;
  kept.entry.updated_at = 1;
  kept.entry.deleted_at = 9;
  for (std::string_view property : {"pt", "gone"}) {
    ValueRow value;
    value.entry_id = "k1";
    value.property_id = std::string(property);
    value.text = property == "pt" ? "note" : "lost";
    value.hlc = "H";
    kept.values.push_back(std::move(value));
  }
  kept.members = {ValueMemberRow{.entry_id = "k1", .property_id = "r1", .kind = MemberKind::Relation,
                                 .member_id = "g", .order_key = "", .hlc = "H"}};
  kept.documents = {DocumentRow{.entry_id = "k1", .property_id = "pt", .markdown = "Hi", .hlc = "H", .updated_at = 1}};
  WholeEntry orphan = kept;
  orphan.entry.id = "k2";
  orphan.entry.collection_id = "c9";
  orphan.values.clear();
  orphan.members.clear();
  orphan.documents.clear();
  WholeEntry here = orphan;
  here.entry.id = "g";
  here.entry.collection_id = "c1";
  const std::vector<WholeEntry> kept_entries{kept, orphan, here};

  EXPECT_EQ(found(touching({}), kept_entries), (std::vector<std::string>{"restore k1", "restore k2", "restore g"}));
  const int64_t before = last_seq();
  follow_up(touching({}), kept_entries);
  // Only k1 comes back: k2's collection is gone, g is here already.
  EXPECT_EQ(lines_after(before), R"({"op":"restoreEntry","id":"k1"} - dev-a)");
  EXPECT_EQ(text_of("SELECT title || ' ' || coalesce(deleted_at, 'live') FROM entry WHERE id = 'k1'"), "Kept live");
  EXPECT_EQ(text_of("SELECT group_concat(property_id || '=' || text) FROM value WHERE entry_id = 'k1'"), "pt=note");
  EXPECT_EQ(text_of("SELECT member_id FROM value_member WHERE entry_id = 'k1'"), "g");
  EXPECT_EQ(text_of("SELECT markdown FROM document WHERE entry_id = 'k1'"), "Hi");
  EXPECT_EQ(count("SELECT count(*) FROM entry WHERE id = 'k2'"), 0);
}

TEST_F(SyncFixesTest, NothingTouchedWritesNothing) {
  EXPECT_TRUE(found(touching({})).empty());
  const int64_t before = last_seq();
  PullApplyContext context;
  context.newest_remote_clock = "R";
  EXPECT_EQ(follow_up(context), "R");
  EXPECT_EQ(last_seq(), before);
}

// The log take-up passes over what other devices sent (origin "sync"); a fix is this device's
// own change and must go out like one (on the locked side, attached here).
TEST_F(SyncFixesTest, TheLogTakeUpSendsTheFixesOn) {
  auto joined = engine().write([](Connection& c) -> Result<void> {
    if (auto made = create_sync_tables(c); !made) return made;
    return sync_state_set(c, SyncStateKey::kBase, "base-1");
  });
  ASSERT_TRUE(joined) << joined.error().text();
  exec(R"(UPDATE main.entry SET field_hlc_json = '{"parentId":"P2"}' WHERE id = 'a')");
  follow_up(touching({"a"}));
  auto taken = engine().write([&](Connection& c) {
    return absorb_log_line(c, "dev-a", "base-1", 1, engine().shared()->e2e, false);
  });
  ASSERT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(count("SELECT count(*) FROM locked.sync_out WHERE body LIKE '%\"moveEntry\"%'"), 1);
}

}  // namespace
}  // namespace tw::core::sync
