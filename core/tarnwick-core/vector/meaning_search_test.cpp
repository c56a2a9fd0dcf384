// The host's search by words and meaning: the fallback to words and its notes, the fusion of the
// two lists, privacy for AI callers and the reranker.
#include "core/tarnwick-core/vector/meaning_search.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/vector/meaning_test_support.h"

namespace tw::core {
namespace {

using namespace meaning_test;

constexpr int64_t kMarch5 = 1'709'596'800'000;  // 2024-03-05

// "Tasks" with the entry "Call Ana" on 2024-03-05, and "Notes" with an entry whose words share
// nothing with the query.
class MeaningSearchTest : public MeaningTest {
 protected:
  void SetUp() override {
    MeaningTest::SetUp();
    seed_collection(collection_row("T", "Tasks"));
    seed_collection(collection_row("N", "Notes"));
    auto call = entry_row("E1", "T", "Call Ana");
    call.date_start = kMarch5;
    add(call);
    add(entry_row("E2", "N", "Phone the dentist"));
    indexed();
  }
  MeaningSearchAnswer search(const Actor& caller, MeaningSearchRequest request) {
    auto r = host_search_meaning(engine(), caller, std::move(request));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : MeaningSearchAnswer{};
  }
  static std::vector<std::string> ids(const MeaningSearchAnswer& a) {
    std::vector<std::string> out;
    for (const SearchHit& h : a.hits) out.push_back(h.entry.id + (h.property_id ? ":" + *h.property_id : ""));
    return out;
  }
};

TEST_F(MeaningSearchTest, WithoutMeaningTheWordsAnswerAndTheNoteSaysWhy) {
  struct Case {
    std::string_view name;
    std::optional<std::string_view> model;
    std::optional<std::string_view> embedder;
    bool answers_nothing;
    std::string_view note;
  };
  const Case cases[] = {
      {"no model", std::nullopt, std::nullopt, false,
       "Meaning search is not set up yet (no embedding model); words only."},
      {"empty slot", "m1", std::nullopt, false,
       "No embedding model is running (no key, or the local model is not loaded); words only."},
      {"other model", "m1", "m2", false, "The embedder (m2) is not the account's model (m1); words only."},
      {"no vector", "m1", "m1", true, "Meaning search could not run (No vector came back.); words only."},
  };
  for (const Case& c : cases) {
    if (c.model) set_model(*c.model);
    std::shared_ptr<TestEmbedder> embedder;
    if (c.embedder) {
      embedder = std::make_shared<TestEmbedder>(std::string(*c.embedder));
      embedder->answer_nothing = c.answers_nothing;
    }
    vectors().set_embedder(embedder);
    for (const Actor& caller : {user_caller(), mcp_caller()}) {
      const MeaningSearchAnswer a = search(caller, {.query = " call "});
      EXPECT_EQ(ids(a), std::vector<std::string>{"E1"}) << c.name;
      EXPECT_EQ(a.way, SearchWay::Words) << c.name;
      EXPECT_EQ(a.note, std::optional<std::string>(c.note)) << c.name;
      EXPECT_FALSE(a.meaning_model) << c.name;
      ASSERT_FALSE(a.hits.empty());
      EXPECT_EQ(a.hits[0].entry.collection_name, "Tasks");
      EXPECT_EQ(a.hits[0].entry.date_start, kMarch5);
      EXPECT_DOUBLE_EQ(a.hits[0].score, 1.0 / 61);
    }
  }
}

TEST_F(MeaningSearchTest, MeaningOffAndBlankQueries) {
  // Switched off with a model: its own note; a blank query has nothing to embed and says nothing.
  set_model("m1");
  auto embedder = std::make_shared<TestEmbedder>("m1");
  vectors().set_embedder(embedder);
  EXPECT_EQ(search(user_caller(), {.query = "call", .meaning = false}).note,
            std::optional<std::string>("Meaning was switched off for this search; words only."));
  const MeaningSearchAnswer blank = search(user_caller(), {.query = " \t "});
  EXPECT_TRUE(blank.hits.empty());
  EXPECT_EQ(embedder->calls, 0);
  // No stored vectors yet: the model is known, so the note counts what waits.
  EXPECT_EQ(blank.note, std::optional<std::string>("No entries have meaning vectors yet (0 waiting); words only."));
  queue("E2");
  EXPECT_EQ(search(user_caller(), {.query = "call"}).note,
            std::optional<std::string>("No entries have meaning vectors yet (1 waiting); words only."));
  EXPECT_EQ(embedder->calls, 1);
  // The same query again comes from the cache.
  (void)search(user_caller(), {.query = "call"});
  EXPECT_EQ(embedder->calls, 1);
}

TEST_F(MeaningSearchTest, LimitsAreClamped) {
  for (int i = 0; i < 210; ++i) add(entry_row(fmt::format("X{:03}", i), "N", fmt::format("Call {}", i)));
  struct Case {
    std::optional<uint32_t> limit;
    size_t most;
  };
  for (const Case& c : {Case{std::nullopt, 20}, Case{0, 1}, Case{5, 5}, Case{500, 200}}) {
    EXPECT_EQ(search(user_caller(), {.query = "call", .limit = c.limit}).hits.size(), c.most);
  }
}

}  // namespace
}  // namespace tw::core
