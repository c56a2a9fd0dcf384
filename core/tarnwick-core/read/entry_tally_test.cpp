// The entry tally counts in SQL what the loaded rows hold: after any run of writes, every caller's
// collection counts and plain page totals equal what counting over every loaded entry gives.
#include "core/tarnwick-core/read/entry_tally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/query/query_engine.h"
#include "core/tarnwick-core/read/read_lookups.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

using namespace read_test;
using schema::ActorKind;

// Writes drawn at random over three collections, their entries (some of them sub-entries), a
// property and tags: new entries, own AI choices set and cleared, hiding, Trash and restore,
// purges, moves between collections and parents, and changes of collections, properties and tags.
class RandomWrites {
 public:
  // A fixed seed gives the same run of writes each time within one build, so a failing step can be
  // repeated.
  explicit RandomWrites(uint32_t seed) : rng_(seed) {}

  // Returns one write as JSON text and doesn't apply it. The doubled braces are literal braces to
  // fmt. Nothing here checks that the write makes sense for the current data, so the tests must
  // accept refusals.
  std::string next() {
    const std::string e = entry();
    switch (pick(16)) {
      case 0:
      case 1: {
        std::string id = fmt::format("n{}", made_++);
        // The id joins the pool before the write is applied, so later draws may name an entry
        // whose creation was refused, and the parent drawn below may be the new entry itself.
        entries_.push_back(id);
        if (pick(3) == 0) {
          return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"Sub","parentId":"{}"}})", id,
                             collection(), entry());
        }
        return fmt::format(R"({{"op":"createEntry","id":"{}","collectionId":"{}","title":"New {}"}})", id, collection(),
                           id);
      }
      case 2: {
        // The quotes are part of each choice because the text goes into the JSON as it stands; the
        // bare null clears the entry's own choice.
        static constexpr std::string_view kChoices[] = {R"("any")", R"("none")", R"("ask")", "null"};
        return fmt::format(R"({{"op":"updateEntry","id":"{}","ai":{}}})", e, kChoices[pick(4)]);
      }
      case 3: return fmt::format(R"({{"op":"updateEntry","id":"{}","hidden":{}}})", e, pick(2) == 0);
      case 4: return fmt::format(R"({{"op":"updateEntry","id":"{}","title":"Renamed {}"}})", e, pick(100));
      case 5: return fmt::format(R"({{"op":"deleteEntry","id":"{}","withChildren":{}}})", e, pick(2) == 0);
      case 6: return fmt::format(R"({{"op":"restoreEntry","id":"{}"}})", e);
      case 7: return fmt::format(R"({{"op":"purge","kind":"entry","id":"{}"}})", e);
      case 8: return fmt::format(R"({{"op":"moveToCollection","ids":["{}"],"collectionId":"{}"}})", e, collection());
      // Both ids come from the same pool, so an entry may be asked to go under itself.
      case 9: return fmt::format(R"({{"op":"moveEntry","id":"{}","parentId":"{}"}})", e, entry());
      case 10:
        return fmt::format(R"({{"op":"updateCollection","id":"{}","name":"Shelf {}","orderKey":"a{}"}})", collection(),
                           pick(100), pick(10));
      case 11: {
        static constexpr std::string_view kChoices[] = {R"("any")", R"("none")", R"("ask")"};
        return fmt::format(R"({{"op":"updateCollection","id":"{}","ai":{}}})", collection(), kChoices[pick(3)]);
      }
      case 12: return fmt::format(R"({{"op":"updateProperty","id":"p1","name":"Pages {}"}})", pick(100));
      case 13:
        // Half of the renames use the same word, so both tags can come to bear one name.
        return fmt::format(R"({{"op":"updateTag","id":"t{}","name":"{}"}})", pick(2),
                           pick(2) == 0 ? "apple" : fmt::format("Zest {}", pick(10)));
      case 14:
        return fmt::format(R"({{"op":"setValue","entryId":"{}","propertyId":"p1","value":{{"num":{}}}}})", e, pick(500));
      // Only a draw of 15 gets here. The operation's name is put together from its first half,
      // giving deleteCollection or restoreCollection.
      default: return fmt::format(R"({{"op":"{}Collection","id":"{}"}})", pick(2) == 0 ? "delete" : "restore", collection());
    }
  }

 private:
  // Gives 0 to n - 1. n must be at least 1, since 0 - 1 wraps round to the largest uint32_t.
  uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
  std::string collection() { return fmt::format("c{}", pick(3) + 1); }
  // Ids are never taken out of the pool, so it can't be empty, and purged entries go on being
  // drawn.
  std::string entry() { return entries_[pick(static_cast<uint32_t>(entries_.size()))]; }

  std::mt19937 rng_;
  // Must match the entries that EntryTallyTest::SetUp creates.
  std::vector<std::string> entries_{"e0", "e1", "e2", "e3", "e4", "e5", "s0", "s1"};
  int made_ = 0;
};

bool readable_collection(const Actor& caller, const CollectionRow& c) { return may_read_collection(caller, c); }

// Starts from a state that already holds the cases the tally treats apart: a collection closed to
// AI, an entry with its own AI choice, a hidden entry, and a sub-entry whose parent is in another
// collection.
class EntryTallyTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Books"})",
              R"({"op":"createCollection","id":"c2","name":"Films"})",
              R"({"op":"createCollection","id":"c3","name":"Walks","ai":"none"})",
              R"({"op":"createProperty","id":"p1","collectionId":"c1","name":"Pages","kind":"number"})",
              R"({"op":"createTag","id":"t0","name":"blue"})", R"({"op":"createTag","id":"t1","name":"Amber"})"});
    // Spreads the entries evenly: e0 and e3 go to c1, e1 and e4 to c2, e2 and e5 to c3.
    for (int i = 0; i < 6; ++i) {
      apply_ok({fmt::format(R"({{"op":"createEntry","id":"e{}","collectionId":"c{}","title":"Item {}"}})", i, i % 3 + 1,
                            i)});
    }
    apply_ok({R"({"op":"createEntry","id":"s0","collectionId":"c1","title":"Chapter","parentId":"e0"})",
              R"({"op":"createEntry","id":"s1","collectionId":"c2","title":"Scene","parentId":"e0"})",
              R"({"op":"updateEntry","id":"e1","ai":"none"})", R"({"op":"updateEntry","id":"e2","hidden":true})"});
  }

  const std::vector<std::string> all_{"c1", "c2", "c3"};
};

// A write the data model refuses (a restore of what is not in the Trash, a purge of an entry that
// is not there) writes nothing; the next draw goes on.
TEST_F(EntryTallyTest, CountsAndTotalsEqualCountingEveryLoadedEntry) {
  const Actor callers[] = {user_caller(), Actor::make(ActorKind::Twk, "twk", "dev-1"), ai_caller(),
                           Actor::make(ActorKind::Folder, "folder", "dev-1")};
  RandomWrites writes(7);
  for (int step = 0; step < 80; ++step) {
    const std::string text = writes.next();
    SCOPED_TRACE(text);
    (void)apply({text});
    // Loaded afresh after each write, these rows are the reference: the counts below are worked
    // out from them in plain loops and compared with the engine's answers.
    const ReadRows rows = load(RowSelection::all(), user_caller());
    for (const Actor& caller : callers) {
      SCOPED_TRACE(caller.program);
      const std::optional<Actor> reader = reader_for(caller);
      // No reader means that no rule applies, so each entry counts as readable.
      const auto readable = [&](const LoadedEntry& e) { return !reader || may_read_loaded_entry(rows, *reader, e); };
      CollectionsQuery everything;
      // This lists collections that are in the Trash as well; entries in the Trash still don't
      // count, as the test on deleted_at below shows.
      everything.include_trashed = true;
      auto listed = host_query(engine(), caller, everything);
      ASSERT_TRUE(listed) << listed.error().text();
      for (const auto& [id, n] : std::get<CollectionsAnswer>(*listed).counts) {
        uint32_t expected = 0;
        for (const auto& [entry_id, e] : rows.entries) {
          if (e.stored.collection_id == id && !e.stored.deleted_at && readable(e)) ++expected;
        }
        EXPECT_EQ(n, expected) << id;
      }
      for (const std::string& id : all_) {
        for (bool trashed : {false, true}) {
          EntriesQuery listing;
          listing.collection = id;
          listing.include_trashed = trashed;
          auto page = host_query(engine(), caller, listing);
          // The draws delete and restore collections but never purge one, which is why c is used
          // without a null test.
          const CollectionRow* c = rows.collection(id);
          if (!page) {
            // Only a collection the caller may not read is refused as a whole.
            EXPECT_FALSE(readable_collection(caller, *c)) << page.error().text();
            continue;
          }
          uint32_t total = 0;
          uint32_t held = 0;
          for (const auto& [entry_id, e] : rows.entries) {
            // Without the Trash, a deleted collection hides its entries even where they are not
            // deleted themselves, so both counts are then expected to be 0.
            if (e.stored.collection_id != id || (!trashed && (e.stored.deleted_at || c->deleted_at))) continue;
            // Each entry that remains falls into exactly one of the two counts, so total and held
            // together make up the whole listing.
            ++(readable(e) ? total : held);
          }
          const auto& answer = std::get<EntriesAnswer>(*page);
          EXPECT_EQ(answer.total, total) << id << trashed;
          EXPECT_EQ(answer.held_back, held) << id << trashed;
        }
      }
    }
  }
}

// A tally of some collections is the whole account's tally cut to them, whichever way each is
// counted: for one collection and for several, the Trash in and out, entries with a choice of
// their own kept apart or not, a collection twice, one that does not exist and none at all.
TEST_F(EntryTallyTest, ATallyOfSomeCollectionsIsTheAccountsCutToThem) {
  // A single id takes the statement without grouping, and several take the IN list. {"c2", "c2"}
  // is padded to a chunk of eight equal ids and must still count each entry once. The last scope
  // is a present but empty list, which gives an empty tally, unlike an absent one, which means
  // every collection.
  const std::vector<std::vector<std::string>> scopes = {
      {"c1"}, {"c2"}, {"c3"}, {"c1", "c3"}, {"c3", "c2", "c1"}, {"c2", "c2"}, {"nope"}, {"c1", "nope"}, {}};
  // Rows kept apart come in no defined order, so both sides are sorted by id before they are
  // compared; the argument is a copy.
  const auto own_sorted = [](std::vector<EntryRow> rows) {
    std::ranges::sort(rows, [](const EntryRow& a, const EntryRow& b) { return a.id < b.id; });
    return rows;
  };
  RandomWrites writes(19);
  for (int step = 0; step < 60; ++step) {
    const std::string text = writes.next();
    SCOPED_TRACE(text);
    (void)apply({text});
    for (bool trashed : {false, true}) {
      for (bool own : {false, true}) {
        // Both tallies are taken within one read on one connection, so they see the same data.
        // Failures of SQL are returned and asserted outside, since gtest's ASSERT macros can't be
        // used in a lambda that returns a value.
        auto r = engine().read([&](Connection& c) -> Result<bool> {
          // Without named collections, entries with their own choice come from a pass over the
          // table; the scoped call below reads them from their index. Equal results show that the
          // two conditions pick the same rows.
          auto whole = tally_entries(c, TallyRequest{.collection_ids = std::nullopt, .include_trashed = trashed, .own_choice = own});
          if (!whole) return std::unexpected(whole.error());
          for (const std::vector<std::string>& scope : scopes) {
            std::string named;
            for (const std::string& id : scope) named += id + " ";
            SCOPED_TRACE(::testing::Message() << named << "trash " << trashed << " own " << own);
            auto part = tally_entries(c, TallyRequest{.collection_ids = scope, .include_trashed = trashed, .own_choice = own});
            if (!part) return std::unexpected(part.error());
            const EntryTally cut = scope_tally(*whole, scope);
            EXPECT_EQ(part->following, cut.following);
            EXPECT_EQ(own_sorted(part->own_choice), own_sorted(cut.own_choice));
          }
          return true;
        });
        ASSERT_TRUE(r) << r.error().text();
      }
    }
  }
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// Rows written straight into both files: a collection counted alone must add its entries of the
// locked file to those of the main file, leave out its Trash, and count no other collection's.
class TallyAcrossFiles : public row_test::RowStoreTest {
 protected:
  // The locked file must be attached before rows can go into it. Foreign keys are turned off so
  // that entries can name collections the test does not create. Afterwards C has E, E2 and L1 live
  // and E3 in the Trash, D has D1 and D2, the latter with its own choice, and B has only L2, in
  // the locked file.
  void SetUp() override {
    RowStoreTest::SetUp();
    seed_parents();  // collection C with entry E
    attach_locked();
    exec(R"(
      PRAGMA foreign_keys = OFF;
      INSERT INTO main.entry (id, collection_id, date_start, hlc, created_at, updated_at) VALUES ('E2', 'C', 5, 'h', 1, 1);
      INSERT INTO main.entry (id, collection_id, date_start, hlc, created_at, updated_at, deleted_at)
        VALUES ('E3', 'C', 6, 'h', 1, 1, 9);
      INSERT INTO main.entry (id, collection_id, date_start, hlc, created_at, updated_at) VALUES ('D1', 'D', 5, 'h', 1, 1);
      INSERT INTO main.entry (id, collection_id, date_start, ai, hlc, created_at, updated_at)
        VALUES ('D2', 'D', 5, 'none', 'h', 1, 1);
      INSERT INTO locked.entry (rowid, id, collection_id, date_start, hlc, created_at, updated_at)
        VALUES (1099511627777, 'L1', 'C', 0, 'h', 1, 1);
      INSERT INTO locked.entry (rowid, id, collection_id, date_start, hlc, created_at, updated_at)
        VALUES (1099511627778, 'L2', 'B', 0, 'h', 1, 1);
    )");
  }
};

TEST_F(TallyAcrossFiles, EachCollectionCountsItsEntriesOfBothFiles) {
  struct Case {
    std::vector<std::string> scope;
    bool trashed;
    bool own;
    std::map<std::string, uint32_t> following;
  };
  // For C without the Trash, the main file gives 3, E3 is taken out to leave 2, and L1 from the
  // locked file makes 3 again; with the Trash it is 4. For D with own choices kept apart, D2
  // leaves the count and 1 remains. A has no entries and so no key at all, not a 0.
  const Case cases[] = {
      {{"C"}, false, false, {{"C", 3}}},
      {{"C"}, true, false, {{"C", 4}}},
      {{"D"}, false, false, {{"D", 2}}},
      {{"D"}, false, true, {{"D", 1}}},
      {{"B"}, false, false, {{"B", 1}}},
      {{"A"}, false, false, {}},
      {{"C", "D"}, false, true, {{"C", 3}, {"D", 1}}},
      {{"B", "C", "D"}, true, false, {{"B", 1}, {"C", 4}, {"D", 2}}},
  };
  for (const Case& c : cases) {
    std::string named;
    for (const std::string& id : c.scope) named += id + " ";
    SCOPED_TRACE(::testing::Message() << named << "trash " << c.trashed << " own " << c.own);
    auto tally =
        tally_entries(conn_, TallyRequest{.collection_ids = c.scope, .include_trashed = c.trashed, .own_choice = c.own});
    ASSERT_TRUE(tally) << tally.error().text();
    // Copied into an ordered map so that it can be compared with the expected one.
    const std::map<std::string, uint32_t> got(tally->following.begin(), tally->following.end());
    EXPECT_EQ(got, c.following);
    // D2 is the only row with its own choice, and each case that sets own has D in its scope; a
    // new case without D would need another expectation here.
    EXPECT_EQ(tally->own_choice.size(), c.own ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tw::core
