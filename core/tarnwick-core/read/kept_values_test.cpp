// Kept values and their stamps: a stamp holds while nothing a read depends on moved, and moves on
// any commit (logged or not, from this engine or another connection), for another caller, other
// grants or the automation flag; a kept value is found only under its own stamp.
#include "core/tarnwick-core/read/kept_values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/tool_host.h"

namespace tw::core {
namespace {

using namespace read_test;

class KeptValuesTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    apply_ok({R"({"op":"createCollection","id":"c1","name":"Books"})"});
  }

  ReadStamp stamp(const Actor& caller) {
    auto r = engine().read([&](Connection& c) { return read_stamp(c, caller); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : ReadStamp{};
  }
};

TEST_F(KeptValuesTest, AnyCommitMovesTheStampAndNothingElseDoes) {
  struct Case {
    std::string_view name;
    std::function<void(KeptValuesTest&)> change;
    bool moves;
  };
  const Case cases[] = {
      {"nothing written", [](KeptValuesTest&) {}, false},
      {"a read", [](KeptValuesTest& t) { (void)t.count("collection"); }, false},
      {"a command", [](KeptValuesTest& t) { t.apply_ok({R"({"op":"updateCollection","id":"c1","name":"Novels"})"}); },
       true},
      {"a row written without a log line",
       [](KeptValuesTest& t) { t.seed_collection(collection_row("c9", "Seeded")); }, true},
      {"a setting written by another connection",
       [](KeptValuesTest& t) {
         auto other = Connection::open_read_write((t.folder() / "main.sqlite").string());
         ASSERT_TRUE(other);
         ASSERT_TRUE(other->execute_batch(
             R"(INSERT OR REPLACE INTO setting (key, json, hlc, updated_at)
                VALUES ('Privacy/approvals', '{"grants":[{"target":"c1","kind":"ai","answer":"always"}]}', 'h', 0))"));
       },
       true},
  };
  for (const Case& c : cases) {
    const ReadStamp before = stamp(ai_caller());
    c.change(*this);
    EXPECT_EQ(stamp(ai_caller()) != before, c.moves) << c.name;
  }
}

TEST_F(KeptValuesTest, TheStampIsTheCallersWithoutItsReasonUnderItsGrantsAndAutomationFlag) {
  Actor asked = ai_caller();
  asked.reason.emplace();
  asked.reason->tool = "query_entries";
  const ReadStamp plain = stamp(ai_caller());
  EXPECT_EQ(stamp(asked), plain) << "the reason of a call is not part of what it may see";
  EXPECT_NE(stamp(user_caller()), plain);
  EXPECT_NE(stamp(Actor::make(schema::ActorKind::Ai, "other", "dev-1")), plain);

  {
    InAutomationScope automation;
    EXPECT_NE(stamp(ai_caller()), plain);
  }
  EXPECT_EQ(stamp(ai_caller()), plain);

  set_thread_grants({});
  const ReadStamp none = stamp(ai_caller());
  EXPECT_NE(none, plain) << "grants loaded, even none, differ from no grants loaded";
  set_thread_grants({ApprovalGrant{.target = "c1", .program = "*", .said_yes = true, .kind = schema::ActorKind::Ai}});
  EXPECT_NE(stamp(ai_caller()), none);
  clear_thread_grants();
  EXPECT_EQ(stamp(ai_caller()), plain);
}

TEST(KeptValues, FoundOnlyUnderItsOwnStampAndReplacedForItsCaller) {
  auto stamp_of = [](std::string program, int64_t seq) {
    ReadStamp s;
    s.caller = Actor::make(schema::ActorKind::Ai, std::move(program), "dev-1");
    s.log_seq = seq;
    return s;
  };
  KeptValues kept;
  auto one = std::make_shared<const int>(1);
  kept.put("n", stamp_of("a", 1), one);
  EXPECT_EQ(kept.find("n", stamp_of("a", 1)), one);
  EXPECT_EQ(kept.find("n", stamp_of("a", 2)), nullptr);
  EXPECT_EQ(kept.find("n", stamp_of("b", 1)), nullptr);
  EXPECT_EQ(kept.find("m", stamp_of("a", 1)), nullptr);

  auto two = std::make_shared<const int>(2);
  kept.put("n", stamp_of("a", 2), two);
  EXPECT_EQ(kept.size(), 1u) << "the older value of the same caller goes";
  EXPECT_EQ(kept.find("n", stamp_of("a", 2)), two);
  EXPECT_EQ(kept.find("n", stamp_of("a", 1)), nullptr);

  for (int i = 0; i < static_cast<int>(kMaxKeptValues); ++i) {
    kept.put("n", stamp_of("p" + std::to_string(i), 1), std::make_shared<const int>(i));
  }
  EXPECT_EQ(kept.size(), kMaxKeptValues);
  EXPECT_EQ(kept.find("n", stamp_of("a", 2)), nullptr) << "the oldest goes first";
  EXPECT_NE(kept.find("n", stamp_of("p0", 1)), nullptr);
}

// The host read keeps what it made and makes it again only after something moved the stamp.
TEST_F(KeptValuesTest, HostKeptCollectionsMakesItsValueOncePerStamp) {
  int made = 0;
  auto kept = [&](const Actor& caller) {
    auto r = host_kept_collections_of<std::vector<std::string>>(
        engine(), caller, "names", [&](CollectionsAnswer&& a) -> Result<std::shared_ptr<const std::vector<std::string>>> {
          ++made;
          std::vector<std::string> names;
          for (const CollectionRow& c : a.collections) names.push_back(c.name);
          return std::make_shared<const std::vector<std::string>>(std::move(names));
        });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : nullptr;
  };
  auto first = kept(user_caller());
  EXPECT_EQ(*first, std::vector<std::string>{"Books"});
  EXPECT_EQ(kept(user_caller()), first);
  EXPECT_EQ(made, 1);
  apply_ok({R"({"op":"createCollection","id":"c2","name":"Films"})"});
  auto after = kept(user_caller());
  EXPECT_EQ(made, 2);
  EXPECT_EQ(*after, (std::vector<std::string>{"Books", "Films"}));
  EXPECT_EQ(*first, std::vector<std::string>{"Books"}) << "an older holder keeps its snapshot";
}

// Data versions are counted by each connection apart. A value kept from a read on the writer
// connection (lent while the reader was not open) is not served to a read on the reader once
// the reader's counter has come round to the same number over other data: the stamp holds the
// connection it was read on.
TEST_F(KeptValuesTest, AStampFromOneConnectionNeverStandsForAnother) {
  int made = 0;
  auto names = [&]() {
    auto r = host_kept_collections_of<std::vector<std::string>>(
        engine(), user_caller(), "names",
        [&](CollectionsAnswer&& a) -> Result<std::shared_ptr<const std::vector<std::string>>> {
          ++made;
          std::vector<std::string> out;
          for (const CollectionRow& c : a.collections) out.push_back(c.name);
          return std::make_shared<const std::vector<std::string>>(std::move(out));
        });
    EXPECT_TRUE(r) << r.error().text();
    return r && *r ? **r : std::vector<std::string>{};
  };
  {
    auto tx = engine().begin_read();
    ASSERT_TRUE(tx) << tx.error().text();
    ASSERT_TRUE(tx->on_writer()) << "the reader connection is still closed";
  }
  const ReadStamp on_writer = stamp(user_caller());
  EXPECT_EQ(names(), std::vector<std::string>{"Books"});
  ASSERT_EQ(made, 1);

  ASSERT_TRUE(engine().open_reader());
  // Rows written without a log line move the reader's counter of a file one step per read that
  // meets them, until both counters show the numbers the writer's stamp holds.
  std::vector<std::string> expected{"Books"};
  for (int k = 0; k < 500; ++k) {
    const ReadStamp now = stamp(user_caller());
    ASSERT_EQ(now.log_seq, on_writer.log_seq);
    ASSERT_EQ(now.locked_version.has_value(), on_writer.locked_version.has_value());
    if (now.main_version == on_writer.main_version && now.locked_version == on_writer.locked_version) break;
    ASSERT_LE(now.main_version, on_writer.main_version) << "the reader's counter passed the writer's number";
    if (now.main_version < on_writer.main_version) {
      const std::string id = "s" + std::to_string(k);
      seed_collection(collection_row(id, "Seeded " + std::to_string(k)));
      expected.push_back("Seeded " + std::to_string(k));
    }
    if (now.locked_version && *now.locked_version < *on_writer.locked_version) {
      seed([&](Connection& c) {
        ASSERT_TRUE(c.execute_batch("CREATE TABLE IF NOT EXISTS locked.kept_values_scratch (k INTEGER); "
                                    "INSERT INTO locked.kept_values_scratch VALUES (1)"));
      });
    }
  }
  ASSERT_GT(expected.size(), 1u);
  std::vector<std::string> got = names();
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(made, 2);
}

}  // namespace
}  // namespace tw::core
