// The Trash listing: all seven kinds newest first with their purge dates, the limit, who put
// each item in the Trash (from the log) and what it went with, the privacy filter for AI-side
// callers, the log-line digest and the attachment file check.
#include "core/tarnwick-core/read/trash_listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/tarnwick-core/cases/case_test_support.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"

namespace tw::core {
namespace {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using schema::ActorKind;

// Each test fills a store through the seed helpers, reads the Trash in one engine read on behalf
// of a chosen actor, and compares the outcome with rows written out in the test. Seeded rows carry
// their deletion time directly, so who deleted them can be learned only from log lines a test adds
// or from a delete command run through apply_as. The digest tests need no store, and the
// attachment check runs against stub callbacks that record what they were asked. Seeded deletion
// times are small offsets from kT, which makes the expected order readable from the offsets.
constexpr int64_t kT = 1'690'000'000'000;

// The actor's name matters as well as its kind: a delete applied as this actor is expected to come
// back from the log as the deleter's name.
Actor trash_listing_ai_actor() { return Actor::make(ActorKind::Ai, "claude", "dev-1"); }

// Rows are stored as given instead of being deleted by a command, so a test controls deleted_at to
// the millisecond and can build states that commands might refuse, such as parent loops. Rows and
// log lines are seeded separately, and a row seeded without a matching line is expected to list
// with no deleter.
class TrashListingTest : public case_test::CaseTest {
 protected:
  // A failed read is reported as a test failure but does not stop the test; the caller goes on
  // with an empty list. Tests that index into the result therefore assert its size first.
  std::vector<TrashItem> list(const Actor& caller, uint32_t limit = 100, const AttachmentAccess& attachments = {}) {
    auto r = engine().read([&](Connection& c) { return query_trash_items(c, caller, limit, attachments); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(std::vector<TrashItem>{});
  }
  // "kind:id" of each item, in listing order.
  std::vector<std::string> keys(const std::vector<TrashItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.kind + ":" + i.id);
    return out;
  }
  // The pointer leads into the vector passed in, so that vector must be a named variable that
  // outlives it; a temporary list would leave it dangling. Null means no item has the id. Only the
  // id is compared, so ids must be unique across kinds within a test.
  const TrashItem* find(const std::vector<TrashItem>& items, std::string_view id) {
    auto at = std::find_if(items.begin(), items.end(), [&](const TrashItem& i) { return i.id == id; });
    return at == items.end() ? nullptr : &*at;
  }

  // Passing no deleted_at stores a live tag, which the listing must leave out. The values are
  // positional, so their order must follow the fields of TagRow.
  void seed_tag(std::string id, std::string name, std::optional<int64_t> deleted_at) {
    TagRow t{std::move(id), std::move(name), std::nullopt, "0000000000001-0000-dev-1", 1, 1, deleted_at};
    seed([&](Connection& c) { ASSERT_TRUE(store_tag_row(c, t, "{}")); });
  }
  // An agent is the id of an entry and may name one that does not exist; the privacy test uses
  // that for its orphan chat. The incognito flag is stored as given, so a trashed incognito chat
  // can be set up and shown to stay out of the listing.
  void seed_chat(std::string id, std::optional<std::string> title, std::optional<std::string> agent,
                 std::optional<int64_t> deleted_at, bool incognito = false) {
    ChatRow c;
    c.id = std::move(id);
    c.title = std::move(title);
    c.agent_entry_id = std::move(agent);
    c.incognito = incognito;
    c.hlc = "0000000000001-0000-dev-1";
    c.created_at = c.updated_at = 1;
    c.deleted_at = deleted_at;
    seed([&](Connection& conn) { ASSERT_TRUE(store_chat_row(conn, Side::Main, c)); });
  }
  // Every attachment seeded here gets the same sha256 but a path of its own, built from the id.
  // The id is copied into the row instead of moved because the path still needs it afterwards.
  void seed_attachment(std::string id, int64_t deleted_at) {
    AttachmentRow a;
    a.id = id;
    a.path = "2024-01/" + id + ".png";
    a.name = "picture.png";
    a.mime = "image/png";
    a.size = 3;
    a.sha256 = std::string(64, 'a');
    a.hlc = "0000000000001-0000-dev-1";
    a.created_at = a.updated_at = 1;
    a.deleted_at = deleted_at;
    seed([&](Connection& conn) { ASSERT_TRUE(store_attachment_row(conn, Side::Main, a)); });
  }
  // The views are not copied, so the text behind them must live until the lines are written; the
  // tests pass literals. op_json owns its text because one test builds it at run time. An empty
  // entry_id or collection_id stands for SQL NULL, not for an empty string.
  struct LogLine {
    std::string_view id;
    std::string_view kind;
    std::string_view name;
    std::string op_json;
    int64_t at = 0;
    std::string_view entry_id;
    std::string_view collection_id;
  };
  // Log lines as other devices and versions left them, in one write. A write reads the lines
  // written since the one before it as ops, so a test that seeds lines no op reader can take
  // seeds them with its last write.
  void seed_log_lines(const std::vector<LogLine>& lines) {
    seed([&](Connection& c) {
      for (const LogLine& l : lines) {
        // ?1 is bound once and fills both id and group_id, so each line forms a group of its own.
        // No seq is given here: the tests rely on lines being numbered in the order they are
        // inserted, since the first matching line decides the deleter.
        auto st = prepare_sql(c,
                              "INSERT INTO main.log (id, group_id, hlc, actor_kind, actor_name, device_id, entry_id, "
                              "collection_id, op_json, at) VALUES (?1, ?1, '0000000000001-0000-dev-1', ?2, ?3, "
                              "'dev-1', ?4, ?5, ?6, ?7)");
        ASSERT_TRUE(st);
        // The values must follow the numbering ?1 to ?7. Empty ids are turned into NULL here, so a
        // line without an entry or collection is not stored as belonging to one whose id is empty.
        // The assertions return from the lambda only, so the test body continues after a failed
        // insert.
        auto r = run_prepared_statement(
            *st, {l.id, l.kind, l.name, l.entry_id.empty() ? Param(nullptr) : Param(l.entry_id),
                  l.collection_id.empty() ? Param(nullptr) : Param(l.collection_id), l.op_json, l.at});
        ASSERT_TRUE(r) << r.error().text;
      }
    });
  }
};

TEST_F(TrashListingTest, EmptyTrashGivesAnEmptyList) { EXPECT_TRUE(list(Actor::user("dev-1")).empty()); }

// The offsets fall from kT + 7 for the collection to kT + 1 for the attachment, one per kind, so
// there are no ties and the expected order is exact. Storing the kinds in that same order does not
// matter to the result; only deleted_at does.
TEST_F(TrashListingTest, ListsAllSevenKindsNewestFirstWithTheirPurgeDates) {
  seed_collection(collection_row("c1", "Notes"));
  CollectionRow gone = collection_row("c9", "Old notes");
  gone.deleted_at = kT + 7;
  seed_collection(gone);
  PropertyRow prop = property_row("pr1", "c1", "Mood", PropertyKind::Text);
  prop.deleted_at = kT + 6;
  seed_property(prop);
  EntryRow e = entry_row("e1", "c1", "Plan");
  e.deleted_at = kT + 5;
  seed_entry(e);
  seed_tag("t1", "urgent", kT + 4);
  GlobalCollectionRow g;
  g.id = "g1";
  g.name = "Everything";
  g.order_key = "a0";
  g.hlc = "0000000000001-0000-dev-1";
  g.deleted_at = kT + 3;
  seed([&](Connection& c) { ASSERT_TRUE(store_global_collection_row(c, g, "{}")); });
  seed_chat("ch1", std::nullopt, std::nullopt, kT + 2);
  // At kT + 8 this would be the newest item, so if incognito chats were listed it would show up
  // first and shift every index checked below.
  seed_chat("ch-secret", "secret", std::nullopt, kT + 8, /*incognito=*/true);
  seed_chat("ch-live", "live", std::nullopt, std::nullopt);
  seed_attachment("at1", kT + 1);
  seed_tag("t-live", "live", std::nullopt);

  const auto items = list(Actor::user("dev-1"));
  EXPECT_EQ(keys(items), (std::vector<std::string>{"collection:c9", "property:pr1", "entry:e1", "tag:t1",
                                                   "globalCollection:g1", "chat:ch1", "attachment:at1"}));
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0].name, "Old notes");
  EXPECT_EQ(items[1].collection_id, "c1");
  EXPECT_EQ(items[2].name, "Plan");
  EXPECT_EQ(items[2].collection_id, "c1");
  EXPECT_EQ(items[3].collection_id, std::nullopt);
  EXPECT_EQ(items[5].name, "") << "a chat without a title";
  EXPECT_EQ(items[6].name, "picture.png");
  for (const auto& i : items) {
    // The 30 days are spelled out as 30 × 86,400,000 ms instead of using kTrashKeepMs, so a
    // changed constant fails here. For e1, deleted at 1,690,000,000,005, the purge time is
    // 1,692,592,000,005.
    EXPECT_EQ(i.purge_at, i.deleted_at + 2'592'000'000) << i.id;
    EXPECT_EQ(i.deleted_by, std::nullopt) << i.id << ": no log line shows who";
  }
}

TEST_F(TrashListingTest, TheLimitCountsListedItemsAndStillGivesOneAtZero) {
  seed_collection(collection_row("c1", "Notes"));
  // t3 gets the latest time, kT + 3, and t0 the earliest, so a limit of 3 cuts off t0.
  for (int i = 0; i < 4; ++i) seed_tag(fmt::format("t{}", i), "tag", kT + i);
  struct Case {
    uint32_t limit;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {0, {"tag:t3"}},
      {1, {"tag:t3"}},
      {3, {"tag:t3", "tag:t2", "tag:t1"}},
      {100, {"tag:t3", "tag:t2", "tag:t1", "tag:t0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys(list(Actor::user("dev-1"), c.limit)), c.keys) << c.limit;

  // Items the privacy filter leaves out do not count: the AI's first item is the newest it sees.
  CollectionRow shut = collection_row("shut", "Shut");
  shut.ai = AiAccess::None;
  // Newer than t3 at kT + 3, so this row is met first. With a limit of 1, a listing that counted
  // refused rows would give the AI nothing; the right one moves on to t3, while the user gets the
  // collection itself.
  shut.deleted_at = kT + 10;
  seed_collection(shut);
  EXPECT_EQ(keys(list(trash_listing_ai_actor(), 1)), (std::vector<std::string>{"tag:t3"}));
  EXPECT_EQ(keys(list(Actor::user("dev-1"), 1)), (std::vector<std::string>{"collection:shut"}));
}

// The tree is p with children a and b, and a1 below a, with one chat attached to p and one to a1.
// Deleting p takes a, a1 and both chats along at one instant, while b already carries its own
// earlier time. That difference in time is what keeps b from being counted as having gone with p.
TEST_F(TrashListingTest, EntriesAndChatsTrashedTogetherGoWithTheTopEntryAndShareItsDeleter) {
  seed_collection(collection_row("c1", "Notes"));
  seed_entry(entry_row("p", "c1", "Plan"));
  seed_entry(entry_row("a", "c1", "Alpha", "p"));
  seed_entry(entry_row("a1", "c1", "Alpha one", "a"));
  EntryRow b = entry_row("b", "c1", "Beta", "p");
  b.deleted_at = kT;
  seed_entry(b);
  seed_chat("ch-p", "plan chat", "p", std::nullopt);
  seed_chat("ch-a1", "deep chat", "a1", std::nullopt);
  // This line carries a readable deleteEntry command because another write follows it: apply_as
  // reads the lines added since the previous write as ops. A line with rows alone belongs in a
  // test's last write.
  seed_log_lines({{"line-b", "mcp", "desktop",
                   R"({"command":{"op":"deleteEntry","id":"b"},"rows":[{"table":"entry","op":"delete","id":"b"}]})", kT,
                   "b", "c1"}});

  auto r = apply_as(trash_listing_ai_actor(), {R"({"op":"deleteEntry","id":"p"})"});
  ASSERT_TRUE(r) << r.error().text();

  const auto items = list(Actor::user("dev-1"));
  // Six are p, a, a1, the two chats and b. Only b has a time known in advance; the others get
  // theirs from the write, so their deleted_at is not compared.
  ASSERT_EQ(items.size(), 6u);
  const DeletedBy by_ai{ActorKind::Ai, "claude"};
  struct Expect {
    const char* id;
    std::optional<std::string> went_with;
    std::optional<DeletedBy> deleted_by;
  };
  // The answer is the top of the chain, not the nearest parent: a1 climbs through a to p, and
  // ch-a1 starts at its agent entry a1 and ends at p as well. p has nothing above it, so it went
  // with nothing, yet the chat attached to p went with p.
  const std::vector<Expect> expects = {
      {"p", std::nullopt, by_ai},
      {"a", "p", by_ai},
      {"a1", "p", by_ai},
      {"ch-p", "p", by_ai},
      {"ch-a1", "p", by_ai},
      {"b", std::nullopt, DeletedBy{ActorKind::Mcp, "desktop"}},  // trashed earlier than its parent
  };
  for (const Expect& x : expects) {
    const TrashItem* item = find(items, x.id);
    ASSERT_TRUE(item) << x.id;
    EXPECT_EQ(item->went_with, x.went_with) << x.id;
    EXPECT_EQ(item->deleted_by, x.deleted_by) << x.id;
  }
  EXPECT_EQ(find(items, "ch-a1")->agent_entry_id, "a1");
  // Only the last place is checked. The five items trashed by the command share one instant, so
  // their order among themselves is not pinned here, whereas b at kT is older than the write.
  EXPECT_EQ(keys(items).back(), "entry:b");
}

// Each entry is the other's parent and both have the same deletion time, so the time comparison
// alone would let the walk climb forever. Returning at all is the main point of the test; which
// entry is named as the top is left open, and only the presence of an answer is checked.
TEST_F(TrashListingTest, ParentLoopsEndTheWentWithWalk) {
  seed_collection(collection_row("c1", "Notes"));
  EntryRow l1 = entry_row("l1", "c1", "Loop one", "l2");
  l1.deleted_at = kT;
  EntryRow l2 = entry_row("l2", "c1", "Loop two", "l1");
  l2.deleted_at = kT;
  seed_entry(l1);
  seed_entry(l2);
  const auto items = list(Actor::user("dev-1"));
  ASSERT_EQ(items.size(), 2u);
  for (const auto& i : items) EXPECT_TRUE(i.went_with) << i.id;
}

TEST_F(TrashListingTest, OtherKindsFindTheirDeleterInTheLinesOfTheirInstant) {
  seed_collection(collection_row("c1", "Notes"));
  seed_tag("t1", "urgent", kT);
  seed_tag("t2", "later", kT);
  seed_tag("t3", "broken", kT + 1);
  seed_tag("t4", "nobody", kT + 2);
  CollectionRow c9 = collection_row("c9", "Old");
  c9.deleted_at = kT + 3;
  seed_collection(c9);
  PropertyRow prop = property_row("pr1", "c1", "Mood", PropertyKind::Text);
  prop.deleted_at = kT + 4;
  seed_property(prop);
  // At kT two lines: the first names only t2, the second both; each tag takes the first line
  // that names it.
  const std::string deep =
      R"({"rows":[{"table":"tag","id":"t3"}],"x":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // These lines have rows but no command, so they are written last, after the trashed rows. The
  // tag lines have neither entry nor collection, l5 carries the trashed collection's own id, and
  // l6 carries c1, the collection that holds the property, with the property itself named only in
  // the rows.
  seed_log_lines({
      {"l1", "folder", "sync-folder", R"({"rows":[{"table":"tag","id":"t2"}]})", kT, "", ""},
      {"l2", "automation", "nightly",
       R"({"rows":[{"table":"tag","id":"t1"},{"table":"tag","id":"t2"},"junk",{"table":1,"id":"x"}]})", kT, "", ""},
      // A line too deeply nested to read names nobody.
      {"l3", "user", "", deep, kT + 1, "", ""},
      // A line at another time names nothing of kT + 2.
      {"l4", "user", "", R"({"rows":[{"table":"tag","id":"t4"}]})", kT + 99, "", ""},
      {"l5", "twk", "twk", R"({"rows":[{"table":"collection","id":"c9"}]})", kT + 3, "", "c9"},
      {"l6", "import", "importer", R"({"rows":[{"table":"property","id":"pr1"}]})", kT + 4, "", "c1"},
  });

  const auto items = list(Actor::user("dev-1"));
  struct Expect {
    const char* id;
    std::optional<DeletedBy> deleted_by;
  };
  // At kT, t1 is not in l1 and so falls to l2, giving the automation; t2 is in both and takes l1,
  // giving the folder. The junk elements in l2 must not spoil its good pairs. t3 and t4 get no
  // deleter but must still be listed.
  const std::vector<Expect> expects = {
      {"t1", DeletedBy{ActorKind::Automation, "nightly"}},
      {"t2", DeletedBy{ActorKind::Folder, "sync-folder"}},
      {"t3", std::nullopt},
      {"t4", std::nullopt},
      {"c9", DeletedBy{ActorKind::Twk, "twk"}},
      {"pr1", DeletedBy{ActorKind::Import, "importer"}},
  };
  for (const Expect& x : expects) {
    const TrashItem* item = find(items, x.id);
    ASSERT_TRUE(item) << x.id;
    EXPECT_EQ(item->deleted_by, x.deleted_by) << x.id;
  }
}

// The same 14 trashed items are listed for a user, an AI and a browser not unlocked. The entries
// cover the four ways in which an entry's own access and that of its collection combine: an own
// choice wins in both directions, so e-own-any is seen inside a closed collection and e-own-none
// is refused inside an open one.
TEST_F(TrashListingTest, AiSideCallersSeeOnlyWhatTheGateLetsThemSee) {
  seed_collection(collection_row("open", "Open"));
  CollectionRow shut = collection_row("shut", "Shut");
  shut.ai = AiAccess::None;
  seed_collection(shut);
  CollectionRow hid = collection_row("hid", "Hid");
  hid.hidden = true;
  hid.deleted_at = kT + 1;
  seed_collection(hid);
  CollectionRow shut_gone = collection_row("shut-gone", "Shut and gone");
  shut_gone.ai = AiAccess::None;
  shut_gone.deleted_at = kT + 2;
  seed_collection(shut_gone);
  seed_entry(entry_row("agent-open", "open", "Agent"));
  seed_entry(entry_row("agent-shut", "shut", "Shut agent"));
  // Incremented before each use, so every later item gets a time of its own from kT + 11 on.
  int64_t t = kT + 10;
  auto trashed_entry = [&](std::string id, std::string coll, std::optional<AiAccess> ai) {
    EntryRow e = entry_row(std::move(id), std::move(coll), "entry");
    e.ai = ai;
    e.deleted_at = ++t;
    seed_entry(e);
  };
  trashed_entry("e-open", "open", std::nullopt);
  trashed_entry("e-shut", "shut", std::nullopt);
  trashed_entry("e-own-none", "open", AiAccess::None);
  trashed_entry("e-own-any", "shut", AiAccess::Any);
  PropertyRow p1 = property_row("p-open", "open", "A", PropertyKind::Text);
  p1.deleted_at = ++t;
  seed_property(p1);
  PropertyRow p2 = property_row("p-shut", "shut", "B", PropertyKind::Text);
  p2.deleted_at = ++t;
  seed_property(p2);
  seed_chat("ch-free", "free", std::nullopt, ++t);
  seed_chat("ch-open", "open", "agent-open", ++t);
  seed_chat("ch-shut", "shut", "agent-shut", ++t);
  // Its agent entry does not exist, so there is nothing to judge access by. AI-side callers must
  // be refused, unlike for ch-free, which has no agent at all and is shown.
  seed_chat("ch-orphan", "orphan", "no-such-entry", ++t);
  seed_tag("tag", "tag", ++t);
  seed_attachment("att", ++t);

  // Sorting by key drops the deletion order, since this test asks only which items are listed.
  auto sorted = [&](std::vector<TrashItem> items) {
    auto k = keys(items);
    std::sort(k.begin(), k.end());
    return k;
  };
  const std::vector<std::string> everything = sorted(list(Actor::user("dev-1")));
  EXPECT_EQ(everything.size(), 14u);
  std::vector<std::string> for_ai = {"chat:ch-free",    "chat:ch-open",    "collection:hid", "entry:e-open",
                                     "entry:e-own-any", "property:p-open", "tag:tag"};
  // Hidden items are closed to AI as well, unless the gate lets them through.
  Actor ai = trash_listing_ai_actor();
  CollectionRow hid_row = hid;
  // The gate itself is asked about the hidden collection, so the test holds the listing to the
  // gate's answer without fixing what that answer is. The erase needs its key to be present in
  // for_ai, because erasing the end iterator is undefined.
  if (!may_read_collection(ai, hid_row)) for_ai.erase(std::find(for_ai.begin(), for_ai.end(), "collection:hid"));
  std::sort(for_ai.begin(), for_ai.end());
  EXPECT_EQ(sorted(list(ai)), for_ai);

  // A browser not unlocked sees only what is plainly open: nothing Hidden and nothing whose AI
  // choice is other than "any" (the entries and the chat of "shut" with its "No AI", the entry
  // with its own "No AI", the property of "shut", "shut-gone"), no orphan chat and no attachment.
  Actor browser = Actor::user("dev-1");
  browser.not_unlocked = true;
  // Compared with a sorted list but not sorted itself, so new keys must be added in alphabetical
  // order.
  const std::vector<std::string> for_browser = {"chat:ch-free",    "chat:ch-open",    "entry:e-open",
                                                "entry:e-own-any", "property:p-open", "tag:tag"};
  EXPECT_EQ(sorted(list(browser)), for_browser);

  // With the attachments part's answer the AI sees the attachment it may see.
  AttachmentAccess access;
  // sharing_file stays empty, and calling an empty std::function throws, so the listing has to
  // decide from caller_may_see alone.
  access.caller_may_see = [](Connection&, const Actor&, std::string_view id,
                             std::vector<std::string>&) -> Result<bool> { return id == "att"; };
  const auto with_files = list(ai, 100, access);
  EXPECT_TRUE(find(with_files, "att"));
}

TEST(TrashLogLine, Digest) {
  struct Case {
    const char* name;
    const char* kind;
    const char* op_json;
    // No value and an empty list mean different things: no value expects the whole line to be
    // rejected, an empty list expects a digest that names no rows.
    std::optional<std::vector<std::pair<std::string, std::string>>> rows;  // none: no digest
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // The cases separate what is tolerated from what is not. Bad elements, a missing or wrongly
  // typed rows member, or even a top-level array still give a digest, whereas broken JSON or an
  // actor kind that does not match exactly gives none: "User" fails where "user" passes.
  const std::vector<Case> cases = {
      {"rows in order", "user",
       R"({"command":{"op":"deleteTag","id":"t1"},"rows":[{"table":"tag","id":"t1","op":"put"},{"table":"entry","id":"e"}]})",
       Pairs{{"tag", "t1"}, {"entry", "e"}}},
      {"elements that are not pairs are skipped", "ai",
       R"({"rows":[1,"x",{"table":"tag"},{"id":"t"},{"table":"tag","id":2},{"table":"tag","id":"ok"}]})",
       Pairs{{"tag", "ok"}}},
      {"no rows member", "ai", R"({"command":{}})", Pairs{}},
      {"rows not an array", "ai", R"({"rows":{"table":"tag","id":"t"}})", Pairs{}},
      {"not an object", "ai", R"([1,2])", Pairs{}},
      {"unreadable JSON", "ai", R"({"rows":[)", std::nullopt},
      {"unknown actor kind", "robot", R"({"rows":[]})", std::nullopt},
      {"actor kind in another case", "User", R"({"rows":[]})", std::nullopt},
  };
  for (const Case& c : cases) {
    auto line = parse_trash_log_line(7, c.kind, "name", c.op_json);
    // This must be an ASSERT, since the code below dereferences both optionals and relies on them
    // agreeing.
    ASSERT_EQ(line.has_value(), c.rows.has_value()) << c.name;
    if (!line) continue;
    EXPECT_EQ(line->seq, 7) << c.name;
    EXPECT_EQ(line->actor_name, "name") << c.name;
    EXPECT_EQ(line->rows, *c.rows) << c.name;
  }
  EXPECT_EQ(parse_trash_log_line(1, "mcp", "x", "{}")->actor_kind, ActorKind::Mcp);
}

TEST_F(TrashListingTest, AttachmentFileCheck) {
  seed_attachment("att1", kT);
  seed_attachment("att2", kT);
  // The stubs hold these three by reference, so each case can change the answers without building
  // new callbacks. asked records the ids in the order of the calls, which makes visible both the
  // order of checking and where it stops.
  std::vector<std::string> asked;
  std::vector<std::string> sharing;
  std::vector<std::string> visible;
  AttachmentAccess access;
  access.sharing_file = [&](Connection&, const std::filesystem::path&, std::string_view, std::string_view,
                            std::optional<std::string_view>) -> Result<std::vector<std::string>> { return sharing; };
  access.caller_may_see = [&](Connection&, const Actor&, std::string_view id,
                              std::vector<std::string>&) -> Result<bool> {
    asked.emplace_back(id);
    return std::find(visible.begin(), visible.end(), id) != visible.end();
  };
  auto check = [&](const Actor& caller, std::string_view id, const AttachmentAccess& a) {
    auto r =
        engine().read([&](Connection& c) { return may_see_attachment_file(c, folder(), caller, id, std::nullopt, a); });
    EXPECT_TRUE(r) << r.error().text();
    return r.value_or(false);
  };

  struct Case {
    const char* name;
    Actor caller;
    const char* id;
    std::vector<std::string> sharing;
    std::vector<std::string> visible;
    bool answer;
    std::vector<std::string> asked;
  };
  // Without any sharers the attachment's own id is still asked about. With att2 and att1 sharing,
  // att2 comes first and its refusal ends the check, so att1 is not asked. With only att2 sharing,
  // att1 is added after it and both are asked. For a missing row the answer is no, although the
  // stub would have allowed it.
  const std::vector<Case> cases = {
      {"the person, nothing read", Actor::user("dev-1"), "no-such", {}, {}, true, {}},
      {"ai, no such attachment", trash_listing_ai_actor(), "no-such", {}, {"no-such"}, false, {}},
      {"ai, own id appended", trash_listing_ai_actor(), "att1", {}, {"att1"}, true, {"att1"}},
      {"ai, a sharer it may not see", trash_listing_ai_actor(), "att1", {"att2", "att1"}, {"att1"}, false, {"att2"}},
      {"ai, all seen", trash_listing_ai_actor(), "att1", {"att2"}, {"att1", "att2"}, true, {"att2", "att1"}},
  };
  for (const Case& c : cases) {
    sharing = c.sharing;
    visible = c.visible;
    asked.clear();
    EXPECT_EQ(check(c.caller, c.id, access), c.answer) << c.name;
    EXPECT_EQ(asked, c.asked) << c.name;
  }
  // Without the attachments part an AI sees no file.
  EXPECT_FALSE(check(trash_listing_ai_actor(), "att1", {}));
}

}  // namespace
}  // namespace tw::core
