/*
 * Runs purge commands through the engine over seeded rows, then reads back the tables, setting
 * documents, log lines and files that are left. The first fixture seeds one connected world of
 * collections, entries, tags and chats by direct SQL; the second builds on it with attachments
 * already in the Trash and real files on disk. A test seeds, marks items as trashed, applies the
 * purge as JSON and compares the remaining ids as one joined string. Seeding has to come first,
 * since a missing or live item is refused. The last test needs no engine and hands stored paths
 * straight to the path function.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/platform/clock.h"
#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/cases/purge_attachment_file.h"

namespace tw::core {
namespace {

namespace fs = std::filesystem;
using case_test::CaseTest;

constexpr std::string_view kHlc = "0000000000001-0000-dev-1";
// The purge code asks only whether `deleted_at` is set, so this value and the plain 5 used in the
// SQL seeds both mean "in the Trash".
constexpr int64_t kTrashedAt = 1'700'000'100'000;

// Seeds by direct SQL rather than by commands, so a test can set up states such as a live entry
// under a trashed one, and knows exactly which log lines exist before the purge.
class PurgeCases : public CaseTest {
 protected:
  // The first column of every row of `sql`, joined by ",".
  std::string list(std::string_view sql) {
    auto v = engine().read([&](Connection& c) -> Result<std::string> {
      auto st = prepare_sql(c, sql);
      if (!st) return fail(map_sqlite_error(st.error()));
      auto rows = query_rows(*st, {}, column<std::string>(0));
      if (!rows) return fail(map_sqlite_error(rows.error()));
      std::string out;
      // The order is that of the query, so a query that can give several rows needs its own ORDER
      // BY. The comma depends on `out` being non-empty: "e1" then "s1" gives "e1,s1", but an empty
      // first value would leave no trace.
      for (const std::string& r : *rows) out += (out.empty() ? "" : ",") + r;
      return out;
    });
    // The message is built only when the check fails, so `error()` is not called on a result that
    // holds a value. A failed read marks the test as failed and goes on with "".
    EXPECT_TRUE(v) << sql << ": " << v.error().text();
    return v.value_or("");
  }

  void trash(std::string_view table, std::string_view id) {
    // Marks this one row and leaves what belongs to it alone: after c1 is trashed here, s3 still
    // has no `deleted_at` of its own.
    exec(fmt::format("UPDATE main.{} SET deleted_at = {} WHERE id = '{}'", table, kTrashedAt, id));
  }
  void add_entry(std::string id, std::string collection, std::optional<std::string> parent, bool trashed) {
    // `id` is copied, not moved, because it is passed twice here and needed again by `trash`
    // below.
    seed_entry(case_test::entry_row(id, std::move(collection), id, std::move(parent)));
    if (trashed) trash("entry", id);
  }
  void setting(std::string_view key, std::string_view json) {
    // The JSON is stored as written, with "version" first. A document that the cleanup rewrites
    // comes back with its keys sorted, so comparing the exact text also tells whether it was
    // touched. The JSON must hold no single quote, as it is pasted into the SQL.
    exec(fmt::format("INSERT INTO main.setting (key, json, hlc, updated_at) VALUES ('{}', '{}', '{}', 1)", key, json,
                     kHlc));
  }
  // A log line that names the entry or collection; its op is a readable one, as every write
  // reads the lines written since the last one.
  void log_line(std::string_view id, std::string_view column, std::string_view value) {
    // `column` is pasted in as a column name, so one helper serves both `entry_id` and
    // `collection_id`. Doubled braces are how fmt writes a literal brace. The group is "g-" plus
    // the id, which keeps these lines apart from the purge's own group.
    exec(
        fmt::format("INSERT INTO main.log (id, group_id, hlc, actor_kind, device_id, {}, op_json, at) "
                    "VALUES ('{}', 'g-{}', '{}', 'user', 'dev-1', '{}', "
                    "'{{\"command\":{{\"op\":\"deleteTag\",\"id\":\"t\"}},\"rows\":[]}}', 1)",
                    column, id, id, kHlc, value));
  }

  // Two collections: c1 holds e1 (with sub-entries s1 > s2 in the Trash and s3 live, whose s4 is
  // in the Trash) and its properties p1 (text), p3 (tags, with the property tag of t1); c2 holds
  // x1, whose relation q1 points at e1. Chats of agent e1: ch1 and the incognito ch2 in the
  // Trash, ch3 live. Log lines l1 (e1), l2 (x1), l3 (c1), l4 (c2). Sidebar and hub documents
  // that point at them.
  void seed_world() {
    seed_collection(case_test::collection_row("c1", "Trip"));
    seed_collection(case_test::collection_row("c2", "People"));
    seed_property(case_test::property_row("p1", "c1", "Notes", PropertyKind::Text));
    seed_property(case_test::property_row("p3", "c1", "Labels", PropertyKind::Tags));
    seed_property(case_test::property_row("q1", "c2", "Trips", PropertyKind::Relation));
    add_entry("e1", "c1", std::nullopt, true);
    add_entry("s1", "c1", "e1", true);
    add_entry("s2", "c1", "s1", true);
    add_entry("s3", "c1", "e1", false);
    add_entry("s4", "c1", "s3", true);
    add_entry("x1", "c2", std::nullopt, false);
    // x1 relates to both e1 and s3, so purging e1 must take one relation and leave the other. All
    // three values and the document sit on p1, which lets a purge of p1 empty both tables. m2 is
    // live inside the trashed ch1 and has to go with its chat.
    exec(fmt::format(
        "INSERT INTO main.tag (id, name, hlc, created_at, updated_at) VALUES ('t1', 'Red', '{0}', 1, 1);"
        "INSERT INTO main.property_tag (property_id, tag_id, order_key, hlc) VALUES ('p3', 't1', 'a0', '{0}');"
        "INSERT INTO main.value (entry_id, property_id, text, hlc) VALUES ('e1', 'p1', 'a', '{0}'), ('s2', 'p1', 'b', "
        "'{0}'),"
        " ('s3', 'p1', 'c', '{0}');"
        "INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc) VALUES ('e1', 'p3', 'tag', 't1', "
        "'{0}'),"
        " ('s3', 'p3', 'tag', 't1', '{0}'), ('x1', 'q1', 'relation', 'e1', '{0}'), ('x1', 'q1', 'relation', 's3', "
        "'{0}');"
        "INSERT INTO main.document (entry_id, property_id, markdown, hlc, updated_at) VALUES ('e1', 'p1', '# e1', "
        "'{0}', 1);"
        "INSERT INTO main.chat (id, agent_entry_id, incognito, hlc, created_at, updated_at, deleted_at) VALUES"
        " ('ch1', 'e1', 0, '{0}', 1, 1, 5), ('ch2', 'e1', 1, '{0}', 1, 1, 5), ('ch3', 'e1', 0, '{0}', 1, 1, NULL);"
        "INSERT INTO main.chat_message (id, chat_id, role, hlc, created_at, deleted_at) VALUES"
        " ('m1', 'ch1', 'user', '{0}', 1, 5), ('m2', 'ch1', 'assistant', '{0}', 1, NULL), ('m3', 'ch2', 'user', '{0}', "
        "1, NULL),"
        " ('m4', 'ch3', 'user', '{0}', 1, NULL);",
        kHlc));
    log_line("l1", "entry_id", "e1");
    log_line("l2", "entry_id", "x1");
    log_line("l3", "collection_id", "c1");
    log_line("l4", "collection_id", "c2");
    // Each of the five documents below refers to something in c1, and their keys decide what
    // happens. "sidebar", "Hubs/Home" and "hubs/work" get cleaned, with either case of the prefix;
    // "Hubs", without a slash, and "other" must keep their stale references.
    setting(
        "sidebar",
        R"({"version":1,"favorites":[{"kind":"entry","id":"e1"},{"kind":"entry","id":"x1"},{"kind":"collection","id":"c1"}],"collections":["c1","c2"]})");
    setting("Hubs/Home", R"({"version":1,"tabs":[{"kind":"entry","id":"e1"},{"kind":"entry","id":"s3"}]})");
    setting("hubs/work",
            R"({"version":1,"views":[{"id":"v1","collection":"c1"}],"tabs":[{"kind":"view","view":"v1"}]})");
    setting("Hubs", R"({"version":1,"favorites":[{"kind":"entry","id":"e1"}]})");
    setting("other", R"({"version":1,"favorites":[{"kind":"entry","id":"e1"}]})");
  }

  std::string setting_json(std::string_view key) {
    return one<std::string>(fmt::format("SELECT json FROM setting WHERE key = '{}'", key));
  }
};

TEST_F(PurgeCases, OnlyThePersonAndAutomationsMayPurge) {
  for (auto kind : {schema::ActorKind::Ai, schema::ActorKind::Twk, schema::ActorKind::Mcp, schema::ActorKind::Folder,
                    schema::ActorKind::Import}) {
    SCOPED_TRACE(actor_kind_name(kind));
    // No entry has the id "nothing" and nothing is seeded yet. Getting NotAllowed rather than
    // NotFound shows that the kind of actor is checked before any row is read.
    const EngineError e =
        apply_error_as(Actor::make(kind, "claude", "dev-1"), {R"({"op":"purge","kind":"entry","id":"nothing"})"});
    EXPECT_EQ(e.code, ErrorCode::NotAllowed);
    EXPECT_EQ(e.message,
              fmt::format("{} cannot delete anything for good; that cannot be undone.", actor_kind_name(kind)));
    EXPECT_EQ(e.fix, "Empty the Trash in the app. Moving items to the Trash (delete commands) is allowed.");
  }
  seed_world();
  auto r = apply_as(Actor::make(schema::ActorKind::Automation, "rule", "dev-1"),
                    {R"({"op":"purge","kind":"tag","id":"t1"})"});
  ASSERT_FALSE(r);  // t1 is live: an automation gets as far as the Trash check
  EXPECT_EQ(r.error().message, "The tag t1 is not in the Trash; only items in the Trash can be deleted for good.");
}

// Refusals come first and must leave the world as it was; the one purge that succeeds comes last,
// because it adds its own log line and would upset the count.
TEST_F(PurgeCases, MissingItemsAndItemsOutsideTheTrashAreRefused) {
  seed_world();
  exec(
      "INSERT INTO main.global_collection (id, name, settings_json, order_key, hlc, created_at, updated_at) VALUES"
      " ('g1', 'All', '{\"version\":1,\"members\":{\"mode\":\"all\"}}', 'a0', 'h', 1, 1);"
      "INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) VALUES"
      " ('a1', '2024-01/a1.bin', 'a', 'x', 1, 's', 'h', 1, 1);");
  // With c2 in the Trash, its live children part ways: property q1 is judged by its own state and
  // refused, while entry x1 also counts as trashed through its collection and can be purged at the
  // end.
  exec("UPDATE main.collection SET deleted_at = 5 WHERE id = 'c2'");
  // For NotFound `message` is the whole text; for Invalid it is only the beginning, and the loop
  // adds the ending that all those refusals share.
  struct Case {
    std::string_view kind;
    std::string_view id;
    ErrorCode code;
    std::string_view message;
  };
  const Case cases[] = {
      {"collection", "zz", ErrorCode::NotFound, "No collection with id zz."},
      {"property", "zz", ErrorCode::NotFound, "No property with id zz."},
      {"entry", "zz", ErrorCode::NotFound, "No entry with id zz."},
      {"tag", "zz", ErrorCode::NotFound, "No tag with id zz."},
      {"globalCollection", "zz", ErrorCode::NotFound, "No global collection with id zz."},
      {"chat", "zz", ErrorCode::NotFound, "No chat with id zz."},
      {"attachment", "zz", ErrorCode::NotFound, "No attachment with id zz."},
      {"collection", "c1", ErrorCode::Invalid, "The collection c1 is not in the Trash"},
      {"property", "p1", ErrorCode::Invalid, "The property p1 is not in the Trash"},
      // A live property of a collection in the Trash stays.
      {"property", "q1", ErrorCode::Invalid, "The property q1 is not in the Trash"},
      {"entry", "s3", ErrorCode::Invalid, "The entry s3 is not in the Trash"},
      {"tag", "t1", ErrorCode::Invalid, "The tag t1 is not in the Trash"},
      {"globalCollection", "g1", ErrorCode::Invalid, "The global collection g1 is not in the Trash"},
      {"chat", "ch3", ErrorCode::Invalid, "The chat ch3 is not in the Trash"},
      {"attachment", "a1", ErrorCode::Invalid, "The attachment a1 is not in the Trash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::string(c.id));
    const EngineError e = apply_error({fmt::format(R"({{"op":"purge","kind":"{}","id":"{}"}})", c.kind, c.id)});
    EXPECT_EQ(e.code, c.code);
    if (c.code == ErrorCode::Invalid) {
      EXPECT_EQ(e.message, std::string(c.message) + "; only items in the Trash can be deleted for good.");
      EXPECT_EQ(e.fix, "Move it to the Trash first (the delete command), then purge it.");
    } else {
      EXPECT_EQ(e.message, c.message);
    }
  }
  // These are the four seeded lines l1 to l4: fifteen refused purges have written nothing to the
  // log.
  EXPECT_EQ(count("log"), 4);
  // An entry whose own state is live counts as in the Trash while its collection is.
  apply_ok({R"({"op":"purge","kind":"entry","id":"x1"})"});
  EXPECT_EQ(count("entry WHERE id = 'x1'"), 0);
}

TEST_F(PurgeCases, PurgingAnEntryRemovesWhatHangsOnItAndNothingElse) {
  seed_world();
  const ApplyOutcome done = apply_ok({R"({"op":"purge","kind":"entry","id":"e1"})"});

  // The walk down from e1 follows only trashed sub-entries, so it takes s1 and s2. It stops at the
  // live s3, and s4 stays as well although it is in the Trash, because it hangs below s3.
  EXPECT_EQ(list("SELECT id FROM entry ORDER BY id"), "s3,s4,x1");
  // s3 has lost its parent and moved to the top level, while s4 still points at s3. No row is left
  // naming the purged e1 as its parent.
  EXPECT_EQ(list("SELECT id || '>' || coalesce(parent_id, '-') FROM entry ORDER BY id"), "s3>-,s4>s3,x1>-");
  // Moving s3 up counts as a change to it, so its time must be recent; the minute of slack allows
  // for a slow run.
  EXPECT_GE(entry("s3")->updated_at, platform::wall_clock_ms() - 60'000);
  EXPECT_EQ(list("SELECT entry_id || ':' || property_id FROM value ORDER BY 1"), "s3:p1");
  // Two rows went: e1's own tag, and the relation from x1 to e1, which belongs to an entry that
  // stays. A purge therefore has to look for rows that point at the entry as well as rows it owns.
  EXPECT_EQ(list("SELECT entry_id || ':' || member_id FROM value_member ORDER BY 1"), "s3:t1,x1:s3");
  EXPECT_EQ(count("document"), 0);
  // ch1 and ch2 were in the Trash and go with their agent. ch3 is live, so it stays even though
  // its agent entry no longer exists.
  EXPECT_EQ(list("SELECT id FROM chat ORDER BY id"), "ch3");
  EXPECT_EQ(list("SELECT id FROM chat_message ORDER BY id"), "m4");
  EXPECT_EQ(list("SELECT id FROM property ORDER BY id"), "p1,p3,q1");
  EXPECT_EQ(list("SELECT property_id || ':' || tag_id FROM property_tag"), "p3:t1");
  // The underscore in LIKE stands for exactly one character, so only the two-character seeded ids
  // are listed and the purge's own line stays out of the result.
  EXPECT_EQ(list("SELECT id FROM log WHERE id LIKE 'l_' ORDER BY id"), "l2,l3,l4");

  // The purge's own line names the entry and its collection, carries its rows and no inverse.
  EXPECT_EQ(list(fmt::format("SELECT entry_id || '/' || collection_id || '/' || inverse_json FROM log "
                             "WHERE group_id = '{}'",
                             done.group)),
            "e1/c1/[]");

  EXPECT_EQ(
      setting_json("sidebar"),
      R"({"collections":["c1","c2"],"favorites":[{"id":"x1","kind":"entry"},{"id":"c1","kind":"collection"}],"version":1})");
  EXPECT_EQ(setting_json("Hubs/Home"), R"({"tabs":[{"id":"s3","kind":"entry"}],"version":1})");
  // This document names c1 but not e1, so it is not rewritten: "version" still comes first, unlike
  // in the two documents above.
  EXPECT_EQ(setting_json("hubs/work"),
            R"({"version":1,"views":[{"id":"v1","collection":"c1"}],"tabs":[{"kind":"view","view":"v1"}]})");
  EXPECT_EQ(setting_json("Hubs"), R"({"version":1,"favorites":[{"kind":"entry","id":"e1"}]})");
  EXPECT_EQ(setting_json("other"), R"({"version":1,"favorites":[{"kind":"entry","id":"e1"}]})");
}

TEST_F(PurgeCases, PurgingACollectionRemovesItsEntriesPropertiesLogAndReferences) {
  seed_world();
  // Only the collection row is marked. Its five entries go whether or not they are in the Trash
  // themselves, s3 among them.
  trash("collection", "c1");
  apply_ok({R"({"op":"purge","kind":"collection","id":"c1"})"});

  EXPECT_EQ(list("SELECT id FROM collection"), "c2");
  EXPECT_EQ(list("SELECT id FROM entry ORDER BY id"), "x1");
  EXPECT_EQ(list("SELECT id FROM property ORDER BY id"), "q1");
  EXPECT_EQ(count("value"), 0);
  // This includes both relations of x1, whose own collection c2 stays, because their targets e1
  // and s3 are gone.
  EXPECT_EQ(count("value_member"), 0);
  EXPECT_EQ(count("document"), 0);
  EXPECT_EQ(count("property_tag"), 0);
  // The tag is shared and outlives the collection; only its link to property p3 was removed.
  EXPECT_EQ(list("SELECT id FROM tag"), "t1");
  // Chats whose agent was one of its entries stay.
  EXPECT_EQ(list("SELECT id FROM chat ORDER BY id"), "ch1,ch2,ch3");
  EXPECT_EQ(list("SELECT id FROM log WHERE id LIKE 'l_' ORDER BY id"), "l2,l4");

  EXPECT_EQ(setting_json("sidebar"), R"({"collections":["c2"],"favorites":[{"id":"x1","kind":"entry"}],"version":1})");
  EXPECT_EQ(setting_json("Hubs/Home"), R"({"tabs":[],"version":1})");
  // The removal runs in two steps: view v1 goes because it shows c1, and then the tab goes because
  // it names v1.
  EXPECT_EQ(setting_json("hubs/work"), R"({"tabs":[],"version":1,"views":[]})");
  EXPECT_EQ(setting_json("Hubs"), R"({"version":1,"favorites":[{"kind":"entry","id":"e1"}]})");
}

TEST_F(PurgeCases, AnEntryRelatedToItselfGoesWithOneDeleteOfTheRelation) {
  seed_world();
  seed_property(case_test::property_row("q2", "c1", "Related", PropertyKind::Relation));
  // e1 is both the owner and the target of the first row, so a search by owner and a search by
  // target both find it. The row from s3 is the same case across two entries that are purged
  // together.
  exec(fmt::format("INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc) VALUES "
                   "('e1', 'q2', 'relation', 'e1', '{0}'), ('s3', 'q2', 'relation', 'e1', '{0}')",
                   kHlc));
  trash("collection", "c1");
  const ApplyOutcome done = apply_ok({R"({"op":"purge","kind":"collection","id":"c1"})"});

  EXPECT_EQ(count("value_member"), 0);
  EXPECT_EQ(list("SELECT id FROM entry ORDER BY id"), "x1");
  // Reads the row changes recorded on the purge's log line. An empty table alone could not show a
  // row deleted twice, but a repeated id in this list would.
  const std::string rows_of = fmt::format(
      "SELECT j.value ->> '$.id' FROM log, json_each(log.op_json, '$.rows') AS j WHERE log.group_id = '{}' "
      "AND j.value ->> '$.table' = 'value_member' ORDER BY 1",
      done.group);
  EXPECT_EQ(list(rows_of), "e1:p3:tag:t1,e1:q2:relation:e1,s3:p3:tag:t1,s3:q2:relation:e1,x1:q1:relation:e1,"
                           "x1:q1:relation:s3");
}

// The cases run in order on one world, so each expected result includes what the earlier purges
// removed.
TEST_F(PurgeCases, PurgingOtherKindsRemovesTheirRowsAndLeavesTheSidebar) {
  seed_world();
  exec(
      "INSERT INTO main.global_collection (id, name, settings_json, order_key, hlc, created_at, updated_at, deleted_at)"
      " VALUES ('g1', 'All', '{\"version\":1,\"members\":{\"mode\":\"all\"}}', 'a0', 'h', 1, 1, 5),"
      " ('g2', 'Some', '{\"version\":1,\"members\":{\"mode\":\"all\"}}', 'a1', 'h', 1, 1, NULL);");
  setting("Hubs/g",
          R"({"version":1,"favorites":[{"kind":"globalCollection","id":"g1"},{"kind":"global_view","id":"g2"}]})");
  trash("tag", "t1");
  trash("property", "p1");
  struct Case {
    std::string_view command;
    std::string_view query;
    std::string_view left;
  };
  // SQLite's `group_concat` gives NULL over no rows, and joining NULL to text makes the whole text
  // NULL; `ifnull` keeps the tag case readable once no members are left. In the chat case m1 and
  // m2 go with ch1, so m3 and m4 remain.
  const Case cases[] = {
      {R"({"op":"purge","kind":"tag","id":"t1"})",
       "SELECT 'tags:' || (SELECT count(*) FROM tag) || ' members:' || (SELECT ifnull(group_concat(member_id), '') "
       "FROM value_member"
       " WHERE kind = 'tag') || ' ptags:' || (SELECT count(*) FROM property_tag)",
       "tags:0 members: ptags:0"},
      {R"({"op":"purge","kind":"property","id":"p1"})",
       "SELECT group_concat(id) || ' values:' || (SELECT count(*) FROM value) || ' docs:' || (SELECT count(*) FROM "
       "document)"
       " FROM (SELECT id FROM property ORDER BY id)",
       "p3,q1 values:0 docs:0"},
      {R"({"op":"purge","kind":"chat","id":"ch1"})",
       "SELECT group_concat(id) FROM (SELECT id FROM chat_message ORDER BY id)", "m3,m4"},
      {R"({"op":"purge","kind":"globalCollection","id":"g1"})", "SELECT group_concat(id) FROM global_collection", "g2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string sidebar = setting_json("sidebar");
    apply_ok({c.command});
    EXPECT_EQ(one<std::string>(c.query), c.left);
    EXPECT_EQ(setting_json("sidebar"), sidebar);
  }
  EXPECT_EQ(count("value_member WHERE kind = 'tag'"), 0);
  EXPECT_EQ(setting_json("Hubs/g"), R"({"favorites":[{"id":"g2","kind":"global_view"}],"version":1})");
  // The property purge named its collection on its line.
  EXPECT_EQ(count("log WHERE collection_id = 'c1' AND op_json LIKE '%\"purge\"%'"), 1);
}

TEST_F(PurgeCases, UndoOfAPurgeGroupBringsNothingBack) {
  seed_world();
  setting("theme", R"({"version":1,"mode":"light"})");
  const ApplyOutcome alone = apply_ok({R"({"op":"purge","kind":"entry","id":"e1"})"});
  // The undo logs its line, as every undo does, and puts nothing back.
  auto undone = undo(alone.group);
  ASSERT_TRUE(undone) << undone.error().text();
  EXPECT_TRUE(undone->notice.rows.empty());
  EXPECT_EQ(count("entry WHERE id IN ('e1', 's1', 's2')"), 0);

  // In a batch with other commands, those are undone and the purge stays.
  trash("chat", "ch3");
  // Both commands share one group, but only the setting's line carries an inverse. Undoing the
  // group takes the theme back from dark to light and finds nothing to restore for the chat.
  const ApplyOutcome both = apply_ok({R"({"op":"setSetting","key":"theme","json":{"version":2,"mode":"dark"}})",
                                      R"({"op":"purge","kind":"chat","id":"ch3"})"});
  undo_ok(both.group);
  EXPECT_EQ(setting_json("theme"), R"({"mode":"light","version":1})");
  EXPECT_EQ(count("chat WHERE id = 'ch3'"), 0);
  EXPECT_EQ(count("chat_message WHERE id = 'm4'"), 0);
}

TEST_F(PurgeCases, TheReachOfAPurgeIsCheckedForACallerThatHasNotUnlocked) {
  seed_world();
  trash("collection", "c1");
  // Only s3 is hidden; the collection itself is open to this caller. The refusal therefore comes
  // from the check over all entries of the collection, not from the check on the collection.
  exec("UPDATE main.entry SET hidden = 1 WHERE id = 's3'");
  Actor locked_out = Actor::user("dev-1");
  locked_out.not_unlocked = true;
  const EngineError e = apply_error_as(locked_out, {R"({"op":"purge","kind":"collection","id":"c1"})"});
  EXPECT_EQ(e.code, ErrorCode::Refused);
  EXPECT_EQ(e.message,
            "Deleting this collection for good also reaches entries you cannot read. This touches a locked or Hidden "
            "item, and this browser has not been unlocked.");
  EXPECT_EQ(e.fix, "Leave this to the person in the app, or change only entries you can read.");
  // All five are still there: e1 and s1 to s4. The check runs before the first delete.
  EXPECT_EQ(count("entry WHERE collection_id = 'c1'"), 5);
}

// ---- the attachment's file ----

class PurgeAttachmentFiles : public PurgeCases {
 protected:
  fs::path make_file(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the purge looks for it.
    std::ofstream(p) << "x";
    return p;
  }
  void attachment(std::string_view id, std::string_view path) {
    // Adds only a row, already in the Trash, and makes no file. SQLite takes a backslash in a
    // quoted string literally, so such paths reach the purge unchanged.
    exec(fmt::format(
        "INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at, deleted_at)"
        " VALUES ('{}', '{}', 'n', 'application/octet-stream', 1, 's', 'h', 1, 1, 5)",
        id, path));
  }
};

TEST_F(PurgeAttachmentFiles, OnlyAFileInsideTheAttachmentsFolderIsRemovedAfterTheCommit) {
  const fs::path attachments = folder() / "Attachments";
  const fs::path outside = dir_.path() / "outside";
  const fs::path victim = make_file(outside / "victim.bin");
  const fs::path decoy = make_file(folder() / "decoy.txt");
  fs::create_directories(attachments);
  // "linked/victim.bin" passes every check on the text. It is refused only because its folder,
  // once resolved on disk, lies outside the attachments folder.
  fs::create_directory_symlink(outside, attachments / "linked");
  struct Case {
    std::string_view stored;
    std::optional<fs::path> removed;  // the file that must go; none: nothing may go
  };
  // "main.sqlite" and "locked.key" are read as names inside the attachments folder, where no such
  // file exists, so the database next to that folder is not reached. The paths with ".." and the
  // empty one are refused from their text alone.
  const Case cases[] = {
      {"2024-01/a.bin", attachments / "2024-01/a.bin"},
      {"2024-01\\b.bin", attachments / "2024-01/b.bin"},
      {"Attachments/2024-01/c.bin", attachments / "2024-01/c.bin"},
      {"main.sqlite", std::nullopt},
      {"locked.key", std::nullopt},
      {"../decoy.txt", std::nullopt},
      {"2024-01/../../decoy.txt", std::nullopt},
      {"..\\decoy.txt", std::nullopt},
      {"linked/victim.bin", std::nullopt},
      {"", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    if (c.removed) make_file(*c.removed);
    const std::string id = fmt::format("a{}", n++);
    attachment(id, c.stored);
    apply_ok({fmt::format(R"({{"op":"purge","kind":"attachment","id":"{}"}})", id)});
    // The row goes even when the path is refused, so a bad path cannot keep an item stuck in the
    // Trash.
    EXPECT_EQ(count(fmt::format("attachment WHERE id = '{}'", id)), 0);
    if (c.removed) {
      EXPECT_FALSE(fs::exists(*c.removed));
    }
    EXPECT_TRUE(fs::exists(victim));
    EXPECT_TRUE(fs::exists(decoy));
    EXPECT_TRUE(fs::exists(folder() / "main.sqlite"));
  }
  // The absolute form of a path outside.
  attachment("abs", victim.string());
  apply_ok({R"({"op":"purge","kind":"attachment","id":"abs"})"});
  EXPECT_TRUE(fs::exists(victim));
  EXPECT_EQ(count("setting"), 0);  // no sidebar was touched, none was made
}

TEST_F(PurgeAttachmentFiles, AFailedBatchKeepsTheFileAndTheMembers) {
  seed_world();
  const fs::path file = make_file(folder() / "Attachments/2024-01/f.bin");
  attachment("f1", "2024-01/f.bin");
  exec(
      fmt::format("INSERT INTO main.value_member (entry_id, property_id, kind, member_id, hlc) VALUES ('s3', 'p1', "
                  "'file', 'f1', '{}')",
                  kHlc));
  // The purge comes first and succeeds on its own, then the second command fails the batch. The
  // deleted rows must come back, and the file must still be there because it is removed only after
  // a commit.
  apply_error({R"({"op":"purge","kind":"attachment","id":"f1"})", R"({"op":"setSetting","key":"a:b","json":null})"});
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(count("value_member WHERE member_id = 'f1'"), 1);

  apply_ok({R"({"op":"purge","kind":"attachment","id":"f1"})"});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(count("value_member WHERE member_id = 'f1'"), 0);
  EXPECT_EQ(count("attachment"), 0);
}

TEST_F(PurgeAttachmentFiles, TheFileGoesFromTheAppDataFolderWhenItIsApartFromTheDatabases) {
  const fs::path app_data = dir_.path() / "app-data";
  engine_.reset();
  // The databases stay in `folder()` while the attachments belong to a second folder. The same
  // relative path exists under both, so removing the wrong copy would show.
  auto e = Engine::open_with({folder(), std::string(case_test::kDevice)}, app_data);
  ASSERT_TRUE(e) << e.error().text();
  engine_.emplace(std::move(*e));
  engine_->close();

  const fs::path file = make_file(app_data / "Attachments/2024-01/f.bin");
  const fs::path beside_databases = make_file(folder() / "Attachments/2024-01/f.bin");
  attachment("f1", "2024-01/f.bin");
  apply_ok({R"({"op":"purge","kind":"attachment","id":"f1"})"});
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(beside_databases));
}

TEST(AttachmentFilePath, StaysInsideTheAttachmentsFolder) {
  struct Case {
    std::string_view stored;
    std::optional<std::string_view> relative;
  };
  // Without an app data folder only the text is judged. "a/../../x" fails at its first "..", with
  // no attempt to work out where it ends up. "Attachments" alone loses its leading folder name and
  // leaves no parts, so it gives none, as do "" and "./".
  const Case cases[] = {
      {"2024-01/x.png", "Attachments/2024-01/x.png"},
      {"./2024-01//x.png", "Attachments/2024-01/x.png"},
      {"2024-01\\x.png", "Attachments/2024-01/x.png"},
      {"Attachments/2024-01/x.png", "Attachments/2024-01/x.png"},
      {"main.sqlite", "Attachments/main.sqlite"},
      {"/etc/passwd", std::nullopt},
      {"\\\\server\\share\\x", std::nullopt},
      {"C:/x.png", std::nullopt},
      {"c:x.png", std::nullopt},
      {"..", std::nullopt},
      {"a/../../x", std::nullopt},
      {"Attachments/../locked.key", std::nullopt},
      {"Attachments", std::nullopt},
      {"", std::nullopt},
      {"./", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto got = attachment_file_in_app_data(std::nullopt, c.stored);
    EXPECT_EQ(got, c.relative ? std::optional<std::string>(*c.relative) : std::nullopt);
  }
}

}  // namespace
}  // namespace tw::core
