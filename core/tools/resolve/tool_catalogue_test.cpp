// The catalogue the engine keeps between tool calls: one snapshot serves calls while nothing
// changed, and no call ever sees one older than a write, a change of AI choice, another caller,
// a grant written by another program or a grant that ran out. Its entry counts are read only for
// the tools that show them.
#include "core/tools/resolve/tool_catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <thread>

#include "core/tarnwick-core/storage/sqlite.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

using namespace tw::tools::test_support;

constexpr std::string_view kAskingJournal = "01890000-0000-7000-8000-0000000000b1";  // AI choice: ask

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class KeptCatalogueTest : public SeededAccountTest {
  // Public: the table of changes calls these through a reference to the fixture.
 public:
  using SeededAccountTest::apply;

  void SetUp() override {
    SeededAccountTest::SetUp();
    auto r =
        apply({fmt::format(R"({{"op":"createCollection","id":"{}","name":"Journal","ai":"ask"}})", kAskingJournal)});
    ASSERT_TRUE(r) << r.error().text();
  }

  CatalogueRef catalogue(const core::Actor& as = twk_actor()) {
    ToolContext ctx = make_tool_context(engine(), as, "list_collections");
    auto cat = context_catalogue(ctx);
    EXPECT_TRUE(cat) << cat.error().text();
    return cat ? *cat : nullptr;
  }

  // The collection names of the catalogue, then how many are held back.
  std::string seen(const core::Actor& as = twk_actor()) {
    CatalogueRef cat = catalogue(as);
    if (!cat) return "";
    std::string out;
    for (const auto& c : cat->collections) out += c.name + ",";
    return out + " held back " + std::to_string(cat->held_back);
  }

  // Writes "Privacy/approvals" on a connection of its own, as the app does from its process.
  void write_grants_elsewhere(std::string_view grants) {
    auto other = core::Connection::open_read_write((dir_ / "data" / "main.sqlite").string());
    ASSERT_TRUE(other) << other.error().text;
    auto r = other->execute_batch(fmt::format(
        "INSERT OR REPLACE INTO setting (key, json, hlc, updated_at) VALUES ('Privacy/approvals', '{}', 'h', 0)",
        fmt::format(R"({{"version":1,"grants":[{}]}})", grants)));
    ASSERT_TRUE(r) << r.error().text;
  }
  std::string journal_grant(std::string_view extra = "") {
    return fmt::format(R"({{"target":"{}","kind":"twk","answer":"always"{}}})", kAskingJournal, extra);
  }
};

constexpr std::string_view kTwkSees = "Runs,Books,Notes,notes, held back 1";

TEST_F(KeptCatalogueTest, OneSnapshotServesCallsWhileNothingChanged) {
  CatalogueRef first = catalogue();
  EXPECT_EQ(catalogue(), first);
  EXPECT_EQ(seen(), kTwkSees);
  EXPECT_EQ(call_text("list_collections").find("Journal"), std::string::npos);
  EXPECT_EQ(catalogue(), first) << "a whole tool call between changed nothing";
}

// The changes follow one another; each call before a change is served the kept catalogue.
TEST_F(KeptCatalogueTest, EveryChangeBetweenCallsIsSeenByTheNextCall) {
  struct Case {
    std::string_view name;
    std::function<void(KeptCatalogueTest&)> change;
    std::string_view then;
  };
  const Case cases[] = {
      {"a write",
       [](KeptCatalogueTest& t) { ASSERT_TRUE(t.apply({R"({"op":"createCollection","id":"c-films","name":"Films"})"})); },
       "Runs,Books,Notes,notes,Films, held back 1"},
      {"the AI choice of a collection",
       [](KeptCatalogueTest& t) {
         ASSERT_TRUE(t.apply({fmt::format(R"({{"op":"updateCollection","id":"{}","ai":"none"}})", kBooks)}));
       },
       "Runs,Notes,notes,Films, held back 2"},
      {"a collection hidden",
       [](KeptCatalogueTest& t) {
         ASSERT_TRUE(t.apply({fmt::format(R"({{"op":"updateCollection","id":"{}","hidden":true}})", kNotes)}));
       },
       "Runs,notes,Films, held back 3"},
      {"a grant written by another program",
       [](KeptCatalogueTest& t) { t.write_grants_elsewhere(t.journal_grant()); },
       "Runs,notes,Journal,Films, held back 2"},
  };
  std::string before(kTwkSees);
  for (const Case& c : cases) {
    ASSERT_EQ(seen(), before) << c.name;
    c.change(*this);
    EXPECT_EQ(seen(), c.then) << c.name;
    before = c.then;
  }
}

TEST_F(KeptCatalogueTest, EachCallerSeesItsOwn) {
  EXPECT_EQ(seen(), kTwkSees);
  EXPECT_EQ(seen(user_actor()), "Runs,Books,Notes,notes,Journal, held back 0");
  EXPECT_EQ(seen(), kTwkSees);
  EXPECT_EQ(seen(mcp_actor()), kTwkSees);
  EXPECT_NE(catalogue(mcp_actor()), catalogue()) << "two programs keep two catalogues";
}

TEST_F(KeptCatalogueTest, AWriteInTheCallIsSeenByItsNextLookup) {
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "create_collection");
  auto before = context_catalogue(ctx);
  ASSERT_TRUE(before);
  auto written = commit_commands(ctx, commands_of({R"({"op":"createCollection","id":"c-films","name":"Films"})"}));
  ASSERT_TRUE(written) << written.error().text();
  auto after = context_catalogue(ctx);
  ASSERT_TRUE(after);
  EXPECT_EQ((*after)->collections.size(), (*before)->collections.size() + 1);
  EXPECT_EQ((*after)->collections.back().name, "Films");
}

TEST_F(KeptCatalogueTest, AGrantThatRanOutHoldsTheCollectionBackAgain) {
  const int64_t until = now_ms() + 1000;
  write_grants_elsewhere(journal_grant(fmt::format(R"(,"until":{})", until)));
  const std::string while_granted = seen();
  if (now_ms() < until) {
    EXPECT_EQ(while_granted, "Runs,Books,Notes,notes,Journal, held back 0");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(until + 20 - now_ms()));
  EXPECT_EQ(seen(), kTwkSees) << "nothing was written, but the grant is over";
}

// The seeded account, with Books grown by kMoreBooks entries when asked. The tools' reads all run
// on the engine's reader connection, whose page fetches SQLite counts: a tool call that counts
// entries reads the whole entry index, so its page fetches grow with the account.
class CatalogueCountsTest : public SeededAccountTest {
 protected:
  static constexpr int kMoreBooks = 2000;

  void SetUp() override {
    SeededAccountTest::SetUp();
    auto opened = engine().open_reader();
    ASSERT_TRUE(opened) << opened.error().text();
  }

  void add_books() {
    for (int first = 0; first < kMoreBooks; first += 500) {
      std::vector<core::Command> batch;
      for (int i = first; i < first + 500; ++i) {
        auto c = core::command_from_text(fmt::format(
            R"({{"op":"createEntry","id":"01890000-0000-7000-8000-{:012}","collectionId":"{}","title":"Book {}"}})",
            900000 + i, kBooks, i));
        ASSERT_TRUE(c) << c.error().text();
        batch.push_back(std::move(*c));
      }
      auto r = core::apply_commands(engine(), user_actor(), std::nullopt, std::move(batch));
      ASSERT_TRUE(r) << r.error().text();
    }
  }

  // The pages the reader fetched (from its cache or the file) since the last reset.
  int reader_pages(bool reset) {
    auto pages = engine().read([&](core::Connection& c) -> Result<int> {
      int total = 0;
      for (int op : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
        int current = 0;
        int highest = 0;
        if (sqlite3_db_status(c.handle(), op, &current, &highest, reset ? 1 : 0) != SQLITE_OK) {
          return fail(EngineError::make(ErrorCode::Internal, "no cache status", ""));
        }
        total += current;
      }
      return total;
    });
    EXPECT_TRUE(pages) << pages.error().text();
    return pages.value_or(-1);
  }

  // The pages one call fetches right after a write, so that nothing the engine kept serves it.
  int pages_of_call(std::string_view tool, std::string_view arguments) {
    auto w = apply({R"({"op":"setSetting","key":"theme","json":{"version":1}})"});
    EXPECT_TRUE(w) << w.error().text();
    (void)reader_pages(true);
    auto answer = call(tool, arguments);
    EXPECT_TRUE(answer) << tool << ": " << answer_text(answer);
    return reader_pages(false);
  }
};

TEST_F(CatalogueCountsTest, OnlyTheToolsThatShowEntryCountsReadTheEntryIndex) {
  // What a call may read more once Books holds 2,000 more entries.
  enum class Grows {
    ByLookups,       // a lookup by id or by collection meets at most a level more in each tree
    ByNeighbourhood, // the entry, what points at it and its collection: a few lookups more
    ByLogLines,      // each line of a collection's history is found by its index, a level more
    ByWordsIndex,    // the words index and the entries waiting for meaning vectors grow, no more
    ByCount,         // the entry counts read the whole entry index
  };
  struct Case {
    std::string_view tool;
    std::string arguments;
    Grows grows;
  };
  // A small collection that no call here lists with a filter or a sort, so that no copy of it is
  // ever in the read cache: its pages are cut in SQL.
  ASSERT_TRUE(apply({R"({"op":"createCollection","id":"01890000-0000-7000-8000-0000000000c1","name":"Walks"})",
                     R"({"op":"createEntry","id":"01890000-0000-7000-8000-0000000000c2","collectionId":)"
                     R"("01890000-0000-7000-8000-0000000000c1","title":"Lake walk"})",
                     R"({"op":"createEntry","id":"01890000-0000-7000-8000-0000000000c3","collectionId":)"
                     R"("01890000-0000-7000-8000-0000000000c1","title":"Hill walk"})"}));
  const std::vector<Case> cases = {
      // A page of one collection counts that collection's entries alone.
      {"query_entries", R"({"collection":"Walks"})", Grows::ByLookups},
      {"query_entries", R"({"collection":"Walks","detail":"detailed"})", Grows::ByLookups},
      {"query_entries", R"({"collection":"Runs"})", Grows::ByLookups},
      // A title looked up in one collection, a filter and a sort read that collection's copy in
      // the read cache (one copy each here), which must not read the lines written elsewhere
      // since it was last brought up to date.
      {"read", fmt::format(R"({{"entry":"Idea","collection":"{}"}})", kNotes), Grows::ByLookups},
      {"query_entries", R"({"collection":"Runs","where":[{"property":"Distance","op":"gt","value":1}]})",
       Grows::ByLookups},
      {"query_entries", fmt::format(R"({{"collection":"{}","sort":[{{"property":"title","dir":"desc"}}]}})", kNotesLower),
       Grows::ByLookups},
      {"read", R"({"entry":"Morning run","collection":"Runs"})", Grows::ByLookups},
      {"read", fmt::format(R"({{"entry":"{}"}})", kDune), Grows::ByLookups},
      {"get_entry_body", fmt::format(R"({{"entry":"{}"}})", kMorningRun), Grows::ByLookups},
      {"update_entry", fmt::format(R"({{"entry":"{}","date":1792036800000}})", kMorningRun), Grows::ByLookups},
      {"list_properties", "{}", Grows::ByLookups},
      {"list_trash", "{}", Grows::ByLookups},
      {"describe_collection", R"({"collection":"Everything"})", Grows::ByLookups},
      {"list_collections", "{}", Grows::ByCount},
      {"describe_collection", R"({"collection":"Runs"})", Grows::ByCount},
      {"create_collection", R"({"name":"books"})", Grows::ByCount},  // a near match: nothing is made
      // Dune in Books links to the Morning run: its backlinks and context read Dune, not Books.
      {"context", fmt::format(R"({{"entry":"{}"}})", kMorningRun), Grows::ByNeighbourhood},
      {"context", fmt::format(R"({{"entry":"{}","depth":2}})", kEveningRun), Grows::ByNeighbourhood},
      {"get_backlinks", fmt::format(R"({{"entry":"{}"}})", kMorningRun), Grows::ByNeighbourhood},
      {"related", fmt::format(R"({{"entry":"{}","similar":0}})", kMorningRun), Grows::ByNeighbourhood},
      {"tree", fmt::format(R"({{"entry":"{}"}})", kMorningRun), Grows::ByLookups},
      {"tree", R"({"collection":"Runs"})", Grows::ByLookups},
      // The lines of one entry or collection come from the log's indexes, not from a walk back
      // over every newer line of the account.
      {"history", fmt::format(R"({{"entry":"{}","limit":3}})", kMorningRun), Grows::ByNeighbourhood},
      {"history", R"({"collection":"Runs","limit":3})", Grows::ByNeighbourhood},
      {"recent", R"({"collection":"Runs"})", Grows::ByLogLines},
      // What a search of one collection holds back is counted in that collection alone.
      {"search", R"({"collections":["Runs"],"query":"morning"})", Grows::ByWordsIndex},
  };
  std::vector<int> before;
  for (const Case& c : cases) before.push_back(pages_of_call(c.tool, c.arguments));
  add_books();
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int grown = pages_of_call(c.tool, c.arguments) - before[i];
    // Counting 2,000 more entries reads some 15 more pages of the entry index, loading them or
    // walking their log lines some hundreds; a lookup by id meets at most a level more in each
    // tree it reads, a neighbourhood is a few lookups, and a collection's history a dozen lines;
    // 2,000 more titles in the words index and in the queue for meaning vectors some eighty pages.
    switch (c.grows) {
      case Grows::ByCount: EXPECT_GE(grown, 12) << c.tool << " " << c.arguments; break;
      case Grows::ByNeighbourhood: EXPECT_LE(grown, 10) << c.tool << " " << c.arguments; break;
      case Grows::ByLogLines: EXPECT_LE(grown, 30) << c.tool << " " << c.arguments; break;
      case Grows::ByWordsIndex: EXPECT_LE(grown, 100) << c.tool << " " << c.arguments; break;
      case Grows::ByLookups: EXPECT_LE(grown, 7) << c.tool << " " << c.arguments; break;
    }
  }
}

// The step after a read looks for skills by the collections' names alone: without a Skills
// collection the call reads no catalogue, so the next lookup reads one, where after a call that
// read one (a Skills collection there) it is served the kept one.
TEST_F(CatalogueCountsTest, AReadWithoutSkillsReadsNoCatalogue) {
  const auto lookup_pages = [&] {
    ToolContext ctx = make_tool_context(engine(), twk_actor(), "read");
    (void)reader_pages(true);
    EXPECT_TRUE(context_catalogue(ctx));
    return reader_pages(false);
  };
  for (const bool skills : {false, true}) {
    SCOPED_TRACE(skills);
    if (skills) {
      ASSERT_TRUE(apply({R"({"op":"createCollection","id":"c-skills","name":"Skills"})"}));
    }
    (void)pages_of_call("read", fmt::format(R"({{"entry":"{}"}})", kDune));
    const int first = lookup_pages();
    const int kept = lookup_pages();
    if (skills) {
      EXPECT_EQ(first, kept) << "the call read the catalogue the next lookup is served";
    } else {
      EXPECT_GT(first, kept) << "the next lookup reads what the call never read";
    }
  }
}

TEST_F(CatalogueCountsTest, ACallThatNeedsCountsGetsThemInPlaceOfTheCatalogueWithout) {
  add_books();
  ToolContext ctx = make_tool_context(engine(), twk_actor(), "describe_collection");
  auto names = context_catalogue(ctx);
  ASSERT_TRUE(names) << names.error().text();
  EXPECT_FALSE((*names)->counts) << "no count was asked for";
  auto counted = counted_catalogue(ctx);
  ASSERT_TRUE(counted) << counted.error().text();
  ASSERT_TRUE((*counted)->counts);
  EXPECT_EQ(catalogue_entry_count(**counted, std::string(kBooks)), kMoreBooks + 1u);
  EXPECT_EQ(catalogue_entry_count(**counted, std::string(kRuns)), 2u);
  EXPECT_EQ(catalogue_entry_count(**counted, std::string(kNotesLower)), 0u);
  EXPECT_EQ(ctx.catalogue, *counted);
  EXPECT_EQ(context_catalogue(ctx).value_or(nullptr), *counted) << "the context keeps the one with counts";
  EXPECT_EQ(counted_catalogue(ctx).value_or(nullptr), *counted) << "counted once per catalogue";
  EXPECT_FALSE((*names)->counts) << "the holder of the first keeps it as it was";
  EXPECT_EQ((*names)->collections.size(), (*counted)->collections.size());

  const std::string listed = call_text("list_collections");
  EXPECT_NE(listed.find(fmt::format(R"("entries":{},"id":"{}","name":"Books")", kMoreBooks + 1, kBooks)),
            std::string::npos)
      << listed;
}

}  // namespace
}  // namespace tw::tools
