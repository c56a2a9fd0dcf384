// The lookups the Trash listing repeats per trashed item: visibility, an entry's facts and the
// deletion lines of one instant, each remembered for the rest of one listing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tarnwick-core/read/trash_listing.h"
#include "core/tarnwick-core/storage/row_store_test_support.h"

namespace tw::core {
namespace {

using row_test::kParentCollection;
using row_test::kParentEntry;
using row_test::row_of;

// Checks that the lookups give the right answer and that their caches hold it for exactly as long
// as the cache object lives. Visibility is tested on rows built in memory, while the facts and
// log-line lookups run against SQLite through the fixture's connection. Each cache is owned by the
// test and passed in, so reusing one stands for the same listing and declaring a new one for the
// next. The tests change the tables between calls to tell a remembered answer from a fresh read.
TEST(TrashLookups, AnEntryTakesItsCollectionsAccessAndItsHiddenFlag) {
  struct VisibleCase {
    const char* name;
    // nullopt means the entry sets no access of its own, so the collection's value decides.
    std::optional<AiAccess> entry_ai;
    AiAccess collection_ai;
    bool entry_hidden;
    bool collection_hidden;
    bool ai_sees;
  };
  // Hiding outranks access: the fifth case has Any on both rows and the AI still sees nothing,
  // because the collection is hidden.
  const std::vector<VisibleCase> cases = {
      {"unset takes an open collection's", std::nullopt, AiAccess::Any, false, false, true},
      {"unset takes a shut collection's", std::nullopt, AiAccess::None, false, false, false},
      {"own access wins over the collection's", AiAccess::Any, AiAccess::None, false, false, true},
      {"own none in an open collection", AiAccess::None, AiAccess::Any, false, false, false},
      {"visible entry in a hidden collection", AiAccess::Any, AiAccess::Any, false, true, false},
      {"hidden entry in an open collection", std::nullopt, AiAccess::Any, true, false, false},
  };
  const Actor ai = Actor::make(schema::ActorKind::Ai, "claude", "dev-1");
  const Actor person = Actor::user("dev-1");
  for (const VisibleCase& c : cases) {
    SCOPED_TRACE(c.name);
    EntryRow entry = row_of<EntryRow>(kParentEntry);
    entry.ai = c.entry_ai;
    entry.hidden = c.entry_hidden;
    CollectionRow collection = row_of<CollectionRow>(kParentCollection);
    collection.ai = c.collection_ai;
    collection.hidden = c.collection_hidden;
    EXPECT_EQ(trash_entry_visible(ai, entry, collection), c.ai_sees);
    // The person sees the entry in every case, hidden or closed to AI alike.
    EXPECT_TRUE(trash_entry_visible(person, entry, collection));
  }
}

class TrashLookupsTest : public row_test::RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    seed_parents();
  }
  // The seq also forms the line's id and actor name, so seq 3 gives 'line-3' and 'n3'. The
  // collection is fixed to 'C'. Text is placed in the statement as it stands, so op_json must hold
  // no single quote.
  void log_line(std::string_view file, int64_t seq, std::string_view kind, std::string_view entry_id,
                std::string_view op_json, int64_t at) {
    exec(fmt::format("INSERT INTO {0}.log (seq, id, group_id, hlc, actor_kind, actor_name, device_id, entry_id, "
                     "collection_id, op_json, at) VALUES ({1}, 'line-{1}', 'g', 'h', '{2}', 'n{1}', 'd', '{3}', 'C', "
                     "'{4}', {5})",
                     file, seq, kind, entry_id, op_json, at));
  }
  // Keeps the returned order, so one comparison checks both which lines came back and how they
  // were sorted.
  std::vector<int64_t> seqs(const std::vector<TrashLogLine>& lines) {
    std::vector<int64_t> out;
    for (const TrashLogLine& l : lines) out.push_back(l.seq);
    return out;
  }
};

TEST_F(TrashLookupsTest, AnEntrysFactsAreReadOncePerListingAndAMissingEntryToo) {
  exec("UPDATE main.entry SET deleted_at = 50, parent_id = NULL WHERE id = 'E'");
  TrashEntryFactsCache cache;
  auto first = trash_entry_facts(conn_, cache, "E");
  ASSERT_TRUE(first) << first.error().text();
  // The first star opens the result, the second reaches the remembered optional, and a third reads
  // the facts in it.
  ASSERT_TRUE(**first);
  EXPECT_EQ(***first, (TrashEntryFacts{50, std::nullopt}));
  auto missing = trash_entry_facts(conn_, cache, "nobody");
  ASSERT_TRUE(missing);
  // A missing entry is a successful read with an empty optional, which keeps it apart from a
  // storage error.
  EXPECT_EQ(**missing, std::nullopt);

  // Changed rows are not read again within the listing; a new listing sees them.
  exec("UPDATE main.entry SET deleted_at = 60 WHERE id = 'E'");
  // Storing the entry that was just found missing makes the remembered miss out of date, so the
  // old cache must still answer nullopt while a new one finds the row.
  EntryRow nobody = row_of<EntryRow>(kParentEntry);
  nobody.id = "nobody";
  ASSERT_TRUE(store_entry_row(conn_, nobody, "{}"));
  EXPECT_EQ((**trash_entry_facts(conn_, cache, "E"))->deleted_at, 50);
  EXPECT_EQ(**trash_entry_facts(conn_, cache, "nobody"), std::nullopt);
  TrashEntryFactsCache next;
  EXPECT_EQ((**trash_entry_facts(conn_, next, "E"))->deleted_at, 60);
  EXPECT_TRUE((**trash_entry_facts(conn_, next, "nobody")).has_value());
}

TEST_F(TrashLookupsTest, AStorageErrorIsReturnedAndNotRemembered) {
  TrashEntryFactsCache facts;
  DeletionLogCache lines;
  // Renaming the table away makes the read fail, and renaming it back lets the same cache be tried
  // again.
  exec("ALTER TABLE main.entry RENAME TO entry_away");
  EXPECT_FALSE(trash_entry_facts(conn_, facts, "E"));
  exec("ALTER TABLE main.entry_away RENAME TO entry");
  exec("ALTER TABLE main.log RENAME TO log_away");
  EXPECT_FALSE(deletion_log_lines(conn_, lines, TrashLogColumn::EntryId, "E", 7));
  exec("ALTER TABLE main.log_away RENAME TO log");
  // A failure kept in the cache would be repeated as an answer for the rest of the listing.
  EXPECT_TRUE(facts.empty());
  EXPECT_TRUE(lines.lines.empty());
  auto again = trash_entry_facts(conn_, facts, "E");
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_TRUE(**again);
}

TEST_F(TrashLookupsTest, DeletionLinesComeFromBothFilesInSeqOrderAndAreRemembered) {
  constexpr std::string_view kOp = R"({"rows":[{"table":"entry","id":"E"}]})";
  // Seq 3 is written before seq 1, so the expected order 1, 3 cannot come from the order of
  // writing.
  log_line("main", 3, "user", "E", kOp, 7);
  log_line("main", 1, "ai", "E", kOp, 7);
  log_line("main", 5, "user", "E", kOp, 8);         // another time
  log_line("main", 6, "user", "X", kOp, 7);         // another entry

  DeletionLogCache main_only;
  auto plain = deletion_log_lines(conn_, main_only, TrashLogColumn::EntryId, "E", 7);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(seqs(**plain), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ((**plain)[0].actor_kind, schema::ActorKind::Ai);
  EXPECT_EQ((**plain)[0].rows, (std::vector<std::pair<std::string, std::string>>{{"entry", "E"}}));

  attach_locked();
  log_line("locked", 2, "user", "E", kOp, 7);
  // A new cache is needed here: main_only already holds the answer for E at 7 from before the
  // locked file was attached.
  DeletionLogCache both;
  auto merged = deletion_log_lines(conn_, both, TrashLogColumn::EntryId, "E", 7);
  ASSERT_TRUE(merged) << merged.error().text();
  // The locked file's 2 falls between main's 1 and 3; appending one file's lines to the other's
  // would give 1, 3, 2.
  EXPECT_EQ(seqs(**merged), (std::vector<int64_t>{1, 2, 3}));
  auto by_collection = deletion_log_lines(conn_, both, TrashLogColumn::CollectionId, "C", 7);
  ASSERT_TRUE(by_collection);
  // Seq 6 belongs to entry X but to collection C, so it joins here; seq 5 stays out because its
  // time is 8.
  EXPECT_EQ(seqs(**by_collection), (std::vector<int64_t>{1, 2, 3, 6}));

  // Remembered for the listing: a line written since is not seen until the next one.
  log_line("locked", 9, "user", "E", kOp, 7);
  EXPECT_EQ(seqs(**deletion_log_lines(conn_, both, TrashLogColumn::EntryId, "E", 7)), (std::vector<int64_t>{1, 2, 3}));
  // Finding 9 with a new cache shows the line was stored and matches, so its absence above comes
  // from the remembered answer.
  DeletionLogCache next;
  EXPECT_EQ(seqs(**deletion_log_lines(conn_, next, TrashLogColumn::EntryId, "E", 7)),
            (std::vector<int64_t>{1, 2, 3, 9}));
}

}  // namespace
}  // namespace tw::core
