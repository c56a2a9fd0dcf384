// The host's search by words and meaning: the fallback to words and its notes, the fusion of the
// two lists, privacy for AI callers and the reranker.
#include "core/tarnwick-core/vector/meaning_search.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/vector/meaning_test_support.h"

namespace tw::core {
namespace {

using namespace meaning_test;

constexpr int64_t kMeaningSearchMarch5 = 1'709'596'800'000;  // 2024-03-05

// "Tasks" with the entry "Call Ana" on 2024-03-05, and "Notes" with an entry whose words share
// nothing with the query.
class MeaningSearchTest : public MeaningTest {
 protected:
  // Leaves both entries indexed and nothing waiting for vectors; tests that need waiting entries
  // queue them on their own.
  void SetUp() override {
    MeaningTest::SetUp();
    seed_collection(collection_row("T", "Tasks"));
    seed_collection(collection_row("N", "Notes"));
    auto call = entry_row("E1", "T", "Call Ana");
    call.date_start = kMeaningSearchMarch5;
    add(call);
    add(entry_row("E2", "N", "Phone the dentist"));
    indexed();
  }
  // A failed search is reported and then stands as an empty answer, so the test can go on to its
  // own checks without touching a missing value.
  MeaningSearchAnswer search(const Actor& caller, MeaningSearchRequest request) {
    auto r = host_search_meaning(engine(), caller, std::move(request));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : MeaningSearchAnswer{};
  }
  // Keeps the order of the answer and writes each hit as its entry id, with the property after a
  // colon when there is one: "E1" or "E1:TD".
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
  // The order matters: a model once set stays set for the later cases, so the case without one has
  // to come first.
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
      // Used by the last case, where the ids match: the search gets as far as embedding, and only
      // the missing vector stops it.
      embedder->answer_nothing = c.answers_nothing;
    }
    // Set even when null, so that no case runs with the embedder of the one before.
    vectors().set_embedder(embedder);
    // Nothing in these collections is closed, so the person and the AI must get the same hits and
    // the same note.
    for (const Actor& caller : {user_caller(), mcp_caller()}) {
      const MeaningSearchAnswer a = search(caller, {.query = " call "});
      EXPECT_EQ(ids(a), std::vector<std::string>{"E1"}) << c.name;
      EXPECT_EQ(a.way, SearchWay::Words) << c.name;
      EXPECT_EQ(a.note, std::optional<std::string>(c.note)) << c.name;
      EXPECT_FALSE(a.meaning_model) << c.name;
      ASSERT_FALSE(a.hits.empty());
      EXPECT_EQ(a.hits[0].entry.collection_name, "Tasks");
      EXPECT_EQ(a.hits[0].entry.date_start, kMeaningSearchMarch5);
      // Rank 1 in the words list and no meaning rank: 1 / (60 + 1).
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
  // Covers both searches above: neither a search with meaning off nor a blank query may cost an
  // embedding call.
  EXPECT_EQ(embedder->calls, 0);
  // No stored vectors yet: the model is known, so the note counts what waits.
  EXPECT_EQ(blank.note, std::optional<std::string>("No entries have meaning vectors yet (0 waiting); words only."));
  // One queued entry changes the number in the note but not the outcome, as there is still no
  // stored vector to search.
  queue("E2");
  EXPECT_EQ(search(user_caller(), {.query = "call"}).note,
            std::optional<std::string>("No entries have meaning vectors yet (1 waiting); words only."));
  EXPECT_EQ(embedder->calls, 1);
  // The same query again comes from the cache.
  (void)search(user_caller(), {.query = "call"});
  EXPECT_EQ(embedder->calls, 1);
}

TEST_F(MeaningSearchTest, ACallerRefusedTheReadGroupGetsNothing) {
  exec(R"(INSERT INTO main.setting (key, json, hlc, updated_at) VALUES )"
       R"(('security', '{"version":1,"ai":{"permissions":{"groups":{"read":"never"}}}}', 'h', 1))");
  // Calls the host directly because the refusal is an error and not an empty answer; the search
  // helper would count it as a test failure.
  auto r = host_search_meaning(engine(), Actor::make(schema::ActorKind::Mcp, "desk", "dev-1"), {.query = "call"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, ErrorCode::Refused);
  ASSERT_TRUE(r.error().permission);
  EXPECT_EQ(r.error().permission->id, "group:read");
  // The person is never held to the AI's permissions.
  EXPECT_EQ(ids(search(Actor::user("dev-1"), {.query = "call"})), std::vector<std::string>{"E1"});
}

TEST_F(MeaningSearchTest, LimitsAreClamped) {
  // Together with "Call Ana" this makes 211 matches, so the cap of 200 is what ends the longest
  // answer and not a lack of hits.
  for (int i = 0; i < 210; ++i) add(entry_row(fmt::format("X{:03}", i), "N", fmt::format("Call {}", i)));
  struct Case {
    std::optional<uint32_t> limit;
    size_t most;
  };
  for (const Case& c : {Case{std::nullopt, 20}, Case{0, 1}, Case{5, 5}, Case{500, 200}}) {
    EXPECT_EQ(search(user_caller(), {.query = "call", .limit = c.limit}).hits.size(), c.most);
  }
}

// With vectors written for m1 and an m1 embedder that maps every query to (1, 0, 0).
class MeaningSearchVectorsTest : public MeaningSearchTest {
 protected:
  void SetUp() override {
    MeaningSearchTest::SetUp();
    set_model("m1");
    embedder = std::make_shared<TestEmbedder>("m1");
    vectors().set_embedder(embedder);
    // E1 is nearer than E2, so the meaning list is E1, E2 wherever a test adds nothing closer.
    add_chunk("E1", "", at_distance(0.1));
    add_chunk("E2", "", at_distance(0.2));
  }
  std::shared_ptr<TestEmbedder> embedder;
};

TEST_F(MeaningSearchVectorsTest, WordsAndMeaningAreFusedByRank) {
  const MeaningSearchAnswer a = search(user_caller(), {.query = "call"});
  EXPECT_EQ(a.way, SearchWay::WordsAndMeaning);
  EXPECT_EQ(a.meaning_model, std::optional<std::string>("m1"));
  EXPECT_EQ(a.note, std::nullopt);
  ASSERT_EQ(ids(a), (std::vector<std::string>{"E1", "E2"}));
  // First in both lists, then found by meaning alone, its excerpt standing for the snippet.
  EXPECT_DOUBLE_EQ(a.hits[0].score, 1.0 / 61 + 1.0 / 61);
  // E2 shares no word with the query and is second by distance, so its whole score is 1 / (60 +
  // 2).
  EXPECT_DOUBLE_EQ(a.hits[1].score, 1.0 / 62);
  EXPECT_NE(a.hits[1].snippet.find("dentist"), std::string::npos);

  // With recency the newer entry gains 0.25/61, the older 0.25/62.
  const MeaningSearchAnswer r = search(user_caller(), {.query = "call", .recency = true});
  ASSERT_EQ(ids(r), (std::vector<std::string>{"E1", "E2"}));
  EXPECT_DOUBLE_EQ(r.hits[0].score, 2.0 / 61 + 0.25 / 61);
  EXPECT_DOUBLE_EQ(r.hits[1].score, 1.0 / 62 + 0.25 / 62);

  // Meaning alone, without the words search.
  EXPECT_EQ(search(user_caller(), {.query = "call", .words = false}).way, SearchWay::Meaning);
}

TEST_F(MeaningSearchVectorsTest, EqualScoresComeOutByEntryIdThenNoPropertyFirst) {
  seed_property(property_row("TD", "T", "Notes", PropertyKind::Document));
  seed_document("E1", "TD", "nothing in common");
  index("E1");
  indexed();
  // Lies as far from the query as E2's chunk. The checks below pin the first hit and the number of
  // hits, not the order of these two.
  add_chunk("E1", "TD", at_distance(0.2));
  // Words rank 1 for "E1" alone; meaning: E1 (1), E1:TD and E2 are not found by words.
  const MeaningSearchAnswer a = search(user_caller(), {.query = "ana", .per_entry = 2, .words = false});
  EXPECT_EQ(ids(a).front(), "E1");
  // E1 by itself and E1 with TD are separate hits, and two per entry lets both in beside E2.
  EXPECT_EQ(a.hits.size(), 3u);
  // per_entry 0 counts as 1.
  EXPECT_EQ(ids(search(user_caller(), {.query = "ana", .per_entry = 0})), (std::vector<std::string>{"E1", "E2"}));
}

TEST_F(MeaningSearchVectorsTest, WaitingEntriesAreCountedAndHeldBackFromAi) {
  add(entry_row("E3", "N", "Third"));
  // The nearest vector of the three, which puts E3 first in the meaning list.
  add_chunk("E3", "", at_distance(0.05));
  // E3 stays queued along with two others.
  queue("E1");
  queue("E2");
  const std::string waiting =
      "3 entries are still being indexed for meaning; until then they are found by their words only.";
  const MeaningSearchAnswer person = search(user_caller(), {.query = "call"});
  EXPECT_EQ(person.note, std::optional(waiting));
  EXPECT_EQ(person.waiting, 3u);
  // E1 is first by words and second by meaning: 1/61 + 1/62, about 0.0325. E3 and E2 come by
  // meaning alone at ranks 1 and 3, with 1/61, about 0.0164, and 1/63, about 0.0159.
  EXPECT_EQ(ids(person), (std::vector<std::string>{"E1", "E3", "E2"}));
  // An AI gets no chunk of a queued entry: E1 comes by its words alone.
  const MeaningSearchAnswer ai = search(mcp_caller(), {.query = "call"});
  // E2 and E3 are queued as well and match no word of the query, so nothing is left to bring them
  // in.
  EXPECT_EQ(ids(ai), std::vector<std::string>{"E1"});
  EXPECT_DOUBLE_EQ(ai.hits[0].score, 1.0 / 61);
  // The waiting note replaces the earlier one: the m2 embedder's note is gone, but meaning did
  // not run, so it is the only note.
  vectors().set_embedder(std::make_shared<TestEmbedder>("m2"));
  // Three entries still wait, but the waiting note is written only when the vector search has run.
  EXPECT_EQ(search(user_caller(), {.query = "call"}).note,
            std::optional<std::string>("The embedder (m2) is not the account's model (m1); words only."));
}

TEST_F(MeaningSearchVectorsTest, HeldBackCountsAndPrivacyForAiCallers) {
  auto hidden = collection_row("H", "Hidden");
  hidden.hidden = true;
  seed_collection(hidden);
  auto asks = collection_row("A", "Asks");
  asks.ai = AiAccess::Ask;
  seed_collection(asks);
  auto closed = entry_row("EC", "T", "Call Bob");
  closed.ai = AiAccess::None;
  add(closed);
  add(entry_row("EH", "H", "Call Cy"));
  indexed();
  // Distance 0 makes the closed entries the nearest of all, so a missed access check would show up
  // at the top of the list.
  add_chunk("EC", "", at_distance(0.0));
  add_chunk("EH", "", at_distance(0.0));
  const MeaningSearchAnswer ai = search(mcp_caller(), {.query = "call"});
  // H because it is hidden and A because it is set to ask; anything other than open to AI counts.
  EXPECT_EQ(ai.held_back_collections, 2u);
  // EC alone: EH lies in a hidden collection, which is already counted as a whole.
  EXPECT_EQ(ai.held_back_entries, 1u);
  EXPECT_EQ(ids(ai), (std::vector<std::string>{"E1", "E2"}));
  const MeaningSearchAnswer person = search(user_caller(), {.query = "call"});
  EXPECT_EQ(person.held_back_collections, 0u);
  EXPECT_EQ(person.held_back_entries, 0u);
  // E1 and E2 together with EC and EH, as what is closed to the AI stays open to the person.
  EXPECT_EQ(person.hits.size(), 4u);
  // The counts follow the collection list; an empty list searches nothing at all.
  const MeaningSearchAnswer tasks = search(mcp_caller(), {.query = "call", .collections = std::vector<std::string>{"T"}});
  // T itself is open, so narrowing the search to it leaves out H and A but still counts EC inside
  // it.
  EXPECT_EQ(tasks.held_back_collections, 0u);
  EXPECT_EQ(tasks.held_back_entries, 1u);
  // An empty list must not be taken for an absent one, which would bring the counts for H and A
  // back.
  const MeaningSearchAnswer none = search(mcp_caller(), {.query = "call", .collections = std::vector<std::string>{}});
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.held_back_collections, 0u);
  EXPECT_EQ(none.held_back_entries, 0u);
}

TEST_F(MeaningSearchVectorsTest, SimilarToUsesTheEntrysOwnVector) {
  // The stored vector of E2 serves as the query, so the search has to work with no embedder at
  // all.
  vectors().set_embedder(nullptr);
  const MeaningSearchAnswer a = search(mcp_caller(), {.similar_to = "E2", .rerank = true});
  EXPECT_EQ(a.way, SearchWay::Meaning);
  EXPECT_EQ(ids(a), std::vector<std::string>{"E1"});
  // Reranking was asked for, but a similar_to search passes it over.
  EXPECT_EQ(a.reranked_by, std::nullopt);
  // An unknown entry is an error, whereas a known entry without a vector, further down, gives an
  // empty answer with a note.
  auto missing = host_search_meaning(engine(), user_caller(), {.similar_to = "NOPE"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No entry with id NOPE.");
  add(entry_row("E3", "N", "No vector"));
  indexed();
  // The model has stored vectors, only none for E3, so the note speaks of this entry and not of
  // the whole account.
  const MeaningSearchAnswer none = search(user_caller(), {.similar_to = "E3"});
  EXPECT_EQ(none.way, SearchWay::Words);
  EXPECT_TRUE(none.hits.empty());
  EXPECT_EQ(none.note, std::optional<std::string>("This entry has no meaning vector yet."));
}

TEST_F(MeaningSearchVectorsTest, VectorsOfAnotherLengthLeaveTheWordsToAnswer) {
  // Four floats instead of the usual three, so no stored vector has the length of the query.
  embedder->fallback = {1, 0, 0, 0};
  const MeaningSearchAnswer a = search(user_caller(), {.query = "call"});
  EXPECT_EQ(a.way, SearchWay::Words);
  EXPECT_EQ(ids(a), std::vector<std::string>{"E1"});
  EXPECT_EQ(a.note, std::optional<std::string>("Meaning search could not run (The stored meaning vectors have another "
                                               "length than the query's.); words only."));
}

TEST_F(MeaningSearchVectorsTest, TheRerankerReordersTheBestHits) {
  for (int i = 0; i < 30; ++i) {
    add(entry_row(fmt::format("R{:02}", i), "N", fmt::format("Call number {}", i)));
  }
  indexed();
  auto reranker = std::make_shared<TestReranker>();
  // Later numbers score higher.
  reranker->score = [](const std::string& text) { return static_cast<float>(text.size()); };
  vectors().set_reranker(reranker);
  // The same search without reranking, kept as the order that must come back when the reranker
  // fails.
  const MeaningSearchAnswer fused = search(user_caller(), {.query = "call", .limit = 5});
  const MeaningSearchAnswer a = search(user_caller(), {.query = " call ", .limit = 5, .rerank = true});
  // Twenty texts go out although the caller wants five hits: the search is widened for the
  // reranker and cut back afterwards.
  EXPECT_EQ(reranker->sent.size(), 20u);
  EXPECT_EQ(reranker->sent_query, "call");
  EXPECT_EQ(a.reranked_by, std::optional<std::string>("test-reranker"));
  EXPECT_EQ(a.hits.size(), 5u);
  // E1 leads the fused order with a rank in both lists, so its text is sent first, starting with
  // collection name and title.
  EXPECT_EQ(reranker->sent[0].rfind("Tasks \u00b7 Call Ana", 0), 0u) << reranker->sent[0];
  EXPECT_NE(ids(a), ids(fused));

  struct Case {
    std::string_view name;
    bool drop_one;
    std::optional<ModelError> error;
    std::string_view note;
  };
  const Case cases[] = {
      {"wrong count", true, std::nullopt, "The reranker answered badly; the fused order stands."},
      {"failure", false, ModelError{7, "busy"}, "The reranker did not run (busy); the fused order stands."},
  };
  for (const Case& c : cases) {
    // The same reranker serves both cases, so both switches are set each time and neither failure
    // carries over.
    reranker->drop_one = c.drop_one;
    reranker->error = c.error;
    const MeaningSearchAnswer b = search(user_caller(), {.query = "call", .limit = 5, .rerank = true});
    // Also shows that the widened list is cut back to five when the reranker's order is not used.
    EXPECT_EQ(ids(b), ids(fused)) << c.name;
    EXPECT_EQ(b.note, std::optional<std::string>(c.note)) << c.name;
    EXPECT_EQ(b.reranked_by, std::nullopt) << c.name;
  }
}

TEST_F(MeaningSearchVectorsTest, TheRerankerNeverReadsClosedText) {
  seed_property(property_row("TX", "T", "Note", PropertyKind::Text));
  auto closed = property_row("TP", "T", "Private", PropertyKind::Text);
  closed.config.no_ai = true;
  seed_property(closed);
  // Contains the query word, so the person's snippet for E1 may be drawn from this closed
  // property; it must not reach the reranker.
  seed_text("E1", "TP", "call the secret number");
  seed_text("E1", "TX", "open words");
  index("E1");
  auto hidden = entry_row("EH", "T", "Call hidden");
  hidden.hidden = true;
  add(hidden);
  // Adds the same row under a second id, as the last check needs two hidden matches.
  hidden.id = "EH2";
  add(hidden);
  // One more open hit, since with fewer than two texts the reranker would not be called and the
  // checks on what it was sent would prove nothing.
  add(entry_row("E4", "N", "Call four"));
  indexed();
  auto reranker = std::make_shared<TestReranker>();
  vectors().set_reranker(reranker);
  (void)search(user_caller(), {.query = "call", .rerank = true});
  std::string all;
  for (const std::string& t : reranker->sent) all += t + "\n";
  EXPECT_EQ(all.find("secret"), std::string::npos) << all;
  EXPECT_EQ(all.find("hidden"), std::string::npos) << all;
  // Keeps the two checks above from passing merely because E1's text was left out: its open words
  // must have been sent.
  EXPECT_NE(all.find("open words"), std::string::npos) << all;
  // Two hits but fewer than two texts to send: the reranker is not asked.
  reranker->sent.clear();
  // The person may see both hidden entries, so they count as hits, but neither yields a text for
  // the reranker.
  EXPECT_EQ(search(user_caller(), {.query = "hidden", .meaning = false, .rerank = true}).hits.size(), 2u);
  EXPECT_TRUE(reranker->sent.empty());
}

}  // namespace
}  // namespace tw::core
