/*
 * Runs the host reads against an engine opened in a temporary folder and checks both their answers
 * and what they leave behind: the reader's transaction state and the copies in the read cache.
 * ToolHostTest opens a new engine for each test, and EntriesQueriesTest adds rows to it with plain
 * SQL. Tests that look into the shared state lock its mutex after the host call has returned,
 * because the call needs the same locks.
 */
#include "core/tarnwick-core/tool_host.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "core/platform/environment.h"
#include "core/tarnwick-core/engine.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/read/read_cache.h"
#include "core/tarnwick-core/read/storage_facts.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/testing/temp_dir.h"

namespace tw::core {
namespace {

// The order of the members matters. dir_ comes first because credentials_ takes its path from it
// and the engine's data lies in it; engine_ comes last, so it is destroyed before the variable is
// put back and the folder goes.
class ToolHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto e = Engine::open_at({dir_ / "data", std::nullopt});
    ASSERT_TRUE(e) << e.error().text();
    engine_.emplace(std::move(*e));
  }
  tw::testing::TempDir dir_;
  // Keeps code that reads this variable inside the temporary folder while the fixture lives.
  platform::ScopedEnvVar credentials_{"XDG_DATA_HOME", (dir_ / "xdg").string()};
  std::optional<Engine> engine_;
};

TEST_F(ToolHostTest, ReadRunsInsideADeferredTransaction) {
  ASSERT_TRUE(engine_->write([](Connection& c) { return meta_set(c, "k", "v"); }));
  bool inside = false;
  // The empty options are the defaults: no note, with the permission check and the grants on.
  auto v = host_read<std::optional<std::string>>(*engine_, Actor::user("dev"), {},
                                                 [&](Connection& c, const Actor& caller) {
                                                   inside = c.in_transaction() && caller.kind == schema::ActorKind::User;
                                                   return meta_get(c, "k");
                                                 });
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->value_or(""), "v");
  EXPECT_TRUE(inside);
  // Taken after the read has given its connection back. Looking at the reader itself shows that
  // the COMMIT ran, which the answer alone would not.
  std::lock_guard lock(engine_->shared()->reader.mu);
  EXPECT_FALSE(engine_->shared()->reader.conn.in_transaction()) << "committed";
}

TEST_F(ToolHostTest, RefusedCallerCheckReadsNothing) {
  Actor paired = Actor::make(schema::ActorKind::Mcp, "client", "dev");
  // Nothing was paired with this new engine, so the token belongs to no known program and the
  // caller check has to refuse it.
  paired.token = "secret";
  bool ran = false;
  // The single true sets note_program, the first member; the other two keep their defaults.
  auto r = run_host_read(*engine_, paired, {true}, [&](Connection&, const Actor&) -> Result<void> {
    ran = true;
    return {};
  });
  ASSERT_FALSE(r);
  EXPECT_FALSE(ran);
}

TEST_F(ToolHostTest, InnerErrorIsTheAnswerAndTheLockIsReleased) {
  auto r = host_read<int>(*engine_, Actor::user("dev"), {}, [](Connection&, const Actor&) -> Result<int> {
    return fail(EngineError::not_found("entry", "E"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No entry with id E.");
  // Works only if the failed read closed its transaction and gave the connection back, since a
  // BEGIN inside an open transaction fails.
  EXPECT_TRUE(host_read<int>(*engine_, Actor::user("dev"), {}, [](Connection&, const Actor&) -> Result<int> { return 1; }));
}

TEST_F(ToolHostTest, ListenerIdsFollowEachOther) {
  const uint64_t a = host_subscribe(*engine_, [](const LogChange&) {});
  const uint64_t b = host_subscribe(*engine_, [](const LogChange&) {});
  EXPECT_EQ(b, a + 1);
  host_unsubscribe(*engine_, a);
  // An id nobody holds must be passed over quietly. If a was 1 and b was 2, the next id is 3,
  // although 1 has been removed.
  host_unsubscribe(*engine_, 999);
  const uint64_t c = host_subscribe(*engine_, [](const LogChange&) {});
  EXPECT_EQ(c, b + 1) << "ids are never reused";
}

TEST_F(ToolHostTest, StorageQueryLooksForFilesInTheAppDataFolder) {
  ASSERT_TRUE(engine_->write([](Connection& c) {
    // The two sizes differ so that a tally shows which file it counted: 3 bytes for a.png, 5 for
    // b.png.
    return execute_cached(c,
                          "INSERT INTO main.attachment (id, path, name, mime, size, sha256, hlc, created_at, updated_at) "
                          "VALUES ('a1', '2024-05/a.png', 'a.png', 'image/png', 3, 'AB', 'h', 1, 1), "
                          "('a2', '2024-05/b.png', 'b.png', 'image/png', 5, 'cd', 'h', 1, 1)");
  }));
  const std::filesystem::path folder = engine_->app_data() / "Attachments" / "2024-05";
  std::filesystem::create_directories(folder);
  // Writes a.png alone, with the three bytes its row states. The temporary stream closes at the
  // end of this statement, so the file is complete before the query looks for it.
  std::ofstream(folder / "a.png") << "png";

  auto answer = host_query(*engine_, Actor::user("dev"), StorageQuery{});
  ASSERT_TRUE(answer) << answer.error().text();
  const StorageFacts& facts = std::get<StorageAnswer>(*answer).facts;
  // A tally is a number of files and their bytes: 2 files with 3 + 5 = 8 in all, a.png here with
  // 3, b.png not here with 5.
  EXPECT_EQ(facts.files, (FileTally{2, 8}));
  EXPECT_EQ(facts.files_here, (FileTally{1, 3}));
  EXPECT_EQ(facts.files_not_here, (FileTally{1, 5}));
  EXPECT_TRUE(facts.database_path);
  EXPECT_GT(facts.text_bytes, 0);

  // The list names b.png by its sha256. It counts as here with its 5 bytes though it is not on
  // disk, and a.png, which is on disk, does not.
  answer = host_query(*engine_, Actor::user("dev"), StorageQuery{.kept = std::vector<std::string>{"cd"}});
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(std::get<StorageAnswer>(*answer).facts.files_here, (FileTally{1, 5})) << "the kept list, not the disk";
  std::lock_guard lock(engine_->shared()->reader.mu);
  EXPECT_FALSE(engine_->shared()->reader.conn.in_transaction()) << "committed";
}

TEST_F(ToolHostTest, StorageQueryWithSyncTablesFailsUntilSyncTellsWhereFilesLive) {
  // The table stays empty; that it exists is enough. host_query passes nullptr for the device-only
  // route, and with this table present the storage facts cannot be told without one.
  ASSERT_TRUE(engine_->write([](Connection& c) {
    return execute_cached(c, "CREATE TABLE main.sync_state (key TEXT PRIMARY KEY, value TEXT)");
  }));
  auto answer = host_query(*engine_, Actor::user("dev"), StorageQuery{});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, kNoDeviceOnlyRoute);
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// Fourteen collections, more than the read cache keeps copies of, each with a Distance property
// and four entries: two above 50, two below.
class EntriesQueriesTest : public ToolHostTest {
 protected:
  // Has to stay above kMaxCachedCopies, or the one-by-one reads would push no copy out and the
  // first test would fail its count.
  static constexpr int kCollections = 14;
  void SetUp() override {
    ToolHostTest::SetUp();
    // A fatal assertion inside the base SetUp returns from that function only, so the engine is
    // checked again before it is used.
    ASSERT_TRUE(engine_);
    std::string sql;
    for (int c = 0; c < kCollections; ++c) {
      // Ids go by number: collection k03 has property d03 and entries k03-0 to k03-3. The doubled
      // braces in the JSON are fmt's escape for single ones.
      sql += fmt::format(
          "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
          "VALUES ('k{0:02}', 'Log {0}', 'b{0:02}', 'h', 1, 1);"
          "INSERT INTO main.property (id, collection_id, name, kind, config_json, order_key, hlc, created_at, "
          "updated_at) VALUES ('d{0:02}', 'k{0:02}', 'Distance', 'number', '{{\"version\":1}}', 'a0', 'h', 1, 1);",
          c);
      for (int i = 0; i < 4; ++i) {
        // Even i stores 80 and odd i stores 20, so entries 0 and 2 of each collection pass a
        // filter for more than 50, which gives the total of 2 expected below.
        sql += fmt::format(
            "INSERT INTO main.entry (id, collection_id, title, date_start, order_key, hlc, created_at, updated_at) "
            "VALUES ('k{0:02}-{1}', 'k{0:02}', 'Log {1}', {2}, 'a0', 'h', 1, 1);"
            "INSERT INTO main.value (entry_id, property_id, num, hlc) VALUES ('k{0:02}-{1}', 'd{0:02}', {3}, 'h');",
            c, i, 1700000000000 + i * 60000 + c, i % 2 == 0 ? 80 : 20);
      }
    }
    ASSERT_TRUE(engine_->write([&](Connection& conn) -> Result<void> {
      if (auto r = conn.execute_batch(sql); !r) return fail(map_sqlite_error(std::move(r.error())));
      return {};
    }));
  }
  // An And group with a single rule, strictly greater than 50. Having a filter is what makes the
  // query need a cached copy; a plain page would not.
  static EntriesQuery over_50(const std::string& collection, const std::string& property) {
    Filter rule;
    rule.field = property;
    rule.op = FilterOp::Gt;
    rule.value = json::Value(50.0);
    EntriesQuery q;
    q.collection = collection;
    q.filter = Filter{};
    q.filter->op = FilterOp::And;
    q.filter->rules.push_back(std::move(rule));
    return q;
  }
  std::vector<EntriesQuery> all_queries() const {
    std::vector<EntriesQuery> out;
    for (int c = 0; c < kCollections; ++c) out.push_back(over_50(fmt::format("k{:02}", c), fmt::format("d{:02}", c)));
    return out;
  }
  const Actor person_ = Actor::user("dev");
};

TEST_F(EntriesQueriesTest, AnswersAsTheQueriesOneByOneFromOneCopyKeptForTheNextCall) {
  const std::vector<EntriesQuery> queries = all_queries();
  std::vector<EntriesAnswer> one_by_one;
  // These answers, from one host read per query, are what the joint answers are compared with.
  for (const EntriesQuery& q : queries) {
    auto a = host_query(*engine_, person_, Query{q});
    ASSERT_TRUE(a) << a.error().text();
    one_by_one.push_back(std::get<EntriesAnswer>(std::move(*a)));
  }
  ReadCache& cache = *engine_->shared()->read_cache;
  {
    // The block ends this lock before host_entries_queries below takes the same mutex.
    std::lock_guard lock(cache.mu);
    ASSERT_EQ(cache.copies.size(), kMaxCachedCopies) << "one by one, each loads a copy and the oldest go";
  }
  // The first round has to load the joint copy, since some of the fourteen single ones were pushed
  // out; the second finds it there.
  for (int round = 0; round < 2; ++round) {
    auto together = host_entries_queries(*engine_, person_, queries);
    ASSERT_TRUE(together) << together.error().text();
    ASSERT_EQ(together->size(), queries.size());
    for (size_t i = 0; i < queries.size(); ++i) {
      const auto* got = std::get_if<EntriesAnswer>(&(*together)[i]);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(got->entries, one_by_one[i].entries) << queries[i].collection;
      EXPECT_EQ(got->total, 2u);
      EXPECT_EQ(got->held_back, one_by_one[i].held_back);
    }
    // Lasts to the end of this round, so the next round's call can lock the cache again.
    std::lock_guard lock(cache.mu);
    // One copy of them all came in beside the kept ones (the oldest going): every query of the
    // next call is served by what is there, and nothing more is loaded.
    for (const EntriesQuery& q : queries) {
      EXPECT_TRUE(holds_copy_for(cache, std::vector<std::string>{q.collection})) << q.collection;
    }
    EXPECT_EQ(cache.copies.size(), kMaxCachedCopies) << "round " << round;
  }
}

TEST_F(EntriesQueriesTest, ManyCollectionsWithoutCopiesShareOneCopy) {
  auto together = host_entries_queries(*engine_, person_, all_queries());
  ASSERT_TRUE(together) << together.error().text();
  ReadCache& cache = *engine_->shared()->read_cache;
  std::lock_guard lock(cache.mu);
  // The cache starts empty here. One copy with fourteen ids in its key shows that the joint load
  // ran and that no query added a copy of its own.
  ASSERT_EQ(cache.copies.size(), 1u);
  EXPECT_EQ(cache.copies.front()->key.size(), static_cast<size_t>(kCollections));
}

TEST_F(EntriesQueriesTest, TheFirstFailingQueryEndsTheRead) {
  std::vector<EntriesQuery> queries = all_queries();
  // Stands fourth, after three queries that succeed. An unknown collection adds nothing to the
  // joint load, so the error must come from the query's own run.
  queries.insert(queries.begin() + 3, over_50("nowhere", "d00"));
  auto together = host_entries_queries(*engine_, person_, queries);
  ASSERT_FALSE(together);
  EXPECT_EQ(together.error().code, ErrorCode::NotFound);
  EXPECT_NE(together.error().message.find("nowhere"), std::string::npos) << together.error().message;
}

}  // namespace
}  // namespace tw::core
