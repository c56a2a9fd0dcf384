/*
 * Tests the search and related tools at two levels. The SearchTools cases make whole calls on a
 * seeded account and read the JSON answer, while the plain cases check hit rendering, the method
 * text, the similar request and the input schemas on their own. The seeded account has no
 * embedding model, so its cases pin down the words-only answers and the note that goes with them.
 * Entries a case needs beyond the seed are created through engine commands before the call under
 * test.
 */
#include "core/tools/read/search_tools.h"

#include <gtest/gtest.h>

#include "core/tools/read/number_schemas.h"
#include "core/tools/testing/seeded_account_test_support.h"

namespace tw::tools {
namespace {

namespace t = test_support;

// Compared exactly with meaning_note of search and similar_note of related, so both tools must
// give the same text.
constexpr std::string_view kWordsOnlyNote = "Meaning search is not set up yet (no embedding model); words only.";

class SearchTools : public t::SeededAccountTest {
 protected:
  // 25 notes whose titles hold the word zebra.
  void add_zebras() {
    std::vector<core::Command> commands;
    // 25 is more than one default page of 20 and less than two, so the first page is full and the
    // second holds five. The index is padded to four digits to complete the last twelve-digit
    // group of the id, and doubled braces are literal ones for fmt.
    for (int i = 0; i < 25; ++i) {
      commands.push_back(*core::command_from_text(fmt::format(
          R"({{"op":"createEntry","id":"01890000-0000-7000-8000-0000000e{:04}","collectionId":"{}","title":"Zebra {}"}})",
          i, t::kNotes, i)));
    }
    // A fatal assertion here leaves only this helper. The calling case goes on and would then fail
    // at its hit counts.
    ASSERT_TRUE(core::apply_commands(engine(), t::user_actor(), std::nullopt, std::move(commands)));
  }
  // Dereferences the answer's "hits" without a check, so assert first that the call succeeded.
  static size_t hit_count(const json::Value& answer) { return answer.find("hits")->as_array().size(); }
};

TEST_F(SearchTools, PagesOverWordsOnly) {
  add_zebras();
  // Uses "q" where the later calls use "query"; the answer still echoes the text under "query".
  auto first = call("search", R"({"q":"zebra"})");
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(hit_count(*first), 20u);
  // The cursor is the offset of the next hit as decimal text.
  EXPECT_EQ(json::to_text(*first->find("next_cursor")), R"("20")");
  EXPECT_EQ(first->find("searched")->as_string(), "every collection open to AI · words only");
  EXPECT_EQ(first->find("mode")->as_string(), "words");
  EXPECT_EQ(first->find("meaning_note")->as_string(), kWordsOnlyNote);
  EXPECT_EQ(first->find("query")->as_string(), "zebra");
  EXPECT_EQ(first->find("note")->as_string(),
            "An empty result is not proof of absence. Numbers come from aggregate, not from counting hits.");
  EXPECT_EQ(json::to_text(*first->find("held_back")), R"({"collections":0,"entries":0})");
  auto second = call("search", R"({"query":"zebra","cursor":"20"})");
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(hit_count(*second), 5u);
  // Nothing follows the last five hits, so the cursor is a JSON null and not a missing key.
  EXPECT_EQ(json::to_text(*second->find("next_cursor")), "null");
  // The second page holds none of the first's entries.
  for (const json::Value& h : second->find("hits")->as_array()) {
    for (const json::Value& f : first->find("hits")->as_array()) EXPECT_NE(h.find("id")->as_string(), f.find("id")->as_string());
  }
  // With limit 0 and cursor 3 the tool asks for 3 + 0 + 1 = 4 hits. The fourth exists, so a next
  // page is reported, and as the empty page moved past nothing it starts at 3 again.
  auto empty_page = call("search", R"({"query":"zebra","limit":0,"cursor":"3"})");
  ASSERT_TRUE(empty_page);
  EXPECT_EQ(hit_count(*empty_page), 0u);
  EXPECT_EQ(json::to_text(*empty_page->find("next_cursor")), R"("3")");
  // The error text is the code, the message and, after the bar, the advice.
  EXPECT_EQ(call_text("search", R"({"query":"zebra","cursor":"abc"})"),
            "invalid: The cursor is not one this tool made. | Pass next_cursor from the previous page unchanged, or "
            "leave cursor out.");
}

TEST_F(SearchTools, HitsAndTheSearchedLine) {
  // The same collection named twice in different case: the searched line shows it twice, but the
  // entry is still one hit.
  auto r = call("search", R"({"query":"herbert","collections":["Books","books"],"from":"2020-01-01"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->find("searched")->as_string(), "Books, Books · from 2020-01-01 · words only");
  ASSERT_EQ(hit_count(*r), 1u);
  const json::Value& hit = r->find("hits")->as_array()[0];
  EXPECT_EQ(hit.find("id")->as_string(), t::kDune);
  EXPECT_NE(hit.find("snippet")->as_string().find("Herbert"), std::string::npos);
  auto title_hit = call("search", R"({"query":"dune"})");
  ASSERT_TRUE(title_hit);
  ASSERT_EQ(hit_count(*title_hit), 1u);
  // The word is in the title and not in a property, so the key is absent.
  EXPECT_EQ(title_hit->find("hits")->as_array()[0].find("in"), nullptr);
  auto until = call("search", R"({"query":"dune","to":"2100-01-31"})");
  ASSERT_TRUE(until);
  EXPECT_EQ(until->find("searched")->as_string(), "every collection open to AI · until 2100-01-31 · words only");
  // One unknown collection fails the whole call instead of being skipped.
  EXPECT_TRUE(call_text("search", R"({"query":"dune","collections":["Nowhere"]})").starts_with("notFound: "));
  // A query of spaces alone counts as missing.
  EXPECT_TRUE(call_text("search", R"({"query":"   "})").starts_with(R"(invalid: search needs "query".)"));
}

TEST(SearchHitJson, PlaceOnlyWhenKnown) {
  core::SearchHit hit;
  hit.entry.id = "e-1";
  hit.entry.title = "Dune";
  hit.entry.collection_id = "c-1";
  hit.entry.collection_name = "Books";
  // No date is set on the hit, so the default shows up as 1970-01-01 in the expected text.
  hit.entry.all_day = true;
  hit.snippet = "[Dune]";
  // Keys come out in alphabetical order: "snippet" stands before "title" although it is set after
  // the entry's own fields.
  EXPECT_EQ(json::to_text(search_hit_json(hit)),
            R"({"collection":"Books","collection_id":"c-1","date":"1970-01-01","id":"e-1","snippet":"[Dune]","title":"Dune"})");
  hit.property_id = "p-1";
  hit.property_name = "Notes";
  EXPECT_EQ(search_hit_json(hit).find("in")->as_string(), "Notes");
}

TEST(SearchMethod, WordsHybridMeaningAndReranker) {
  // One answer object is changed step by step, so each expectation depends on the lines above it.
  // The reranker set first stays until reset().
  core::MeaningSearchAnswer a;
  EXPECT_EQ(search_method_text(a), "words only");
  a.reranked_by = "rr-1";
  EXPECT_EQ(search_method_text(a), "words only, reranked (rr-1)");
  a.way = core::SearchWay::WordsAndMeaning;
  EXPECT_EQ(search_method_text(a), "words only, reranked (rr-1)");  // no model named
  a.meaning_model = "emb-small";
  EXPECT_EQ(search_method_text(a), "words and meaning (emb-small), reranked (rr-1)");
  a.reranked_by.reset();
  a.way = core::SearchWay::Meaning;
  EXPECT_EQ(search_method_text(a), "meaning (emb-small)");
}

TEST(SearchSimilarRequest, AtMostTwentyLikeTheEntry) {
  auto r = similar_entries_request("e-1", 50);
  EXPECT_EQ(r.limit, 20u);
  EXPECT_EQ(r.similar_to, "e-1");
  EXPECT_EQ(r.per_entry, 1u);
  EXPECT_FALSE(r.recency);
  EXPECT_FALSE(r.rerank);
  EXPECT_FALSE(r.include_trashed);
  EXPECT_TRUE(r.meaning);
  EXPECT_TRUE(r.words);
  // Unset, so the request isn't narrowed to certain collections.
  EXPECT_FALSE(r.collections);
  EXPECT_EQ(similar_entries_request("e-1", 5).limit, 5u);
}

TEST_F(SearchTools, RelatedGroupsLinksAndAsksForSimilar) {
  // With similar 0 both keys must be absent; an empty array would fail here.
  auto dune = call("related", R"({"entry":"Dune","similar":0})");
  ASSERT_TRUE(dune) << dune.error().text();
  EXPECT_EQ(dune->find("similar"), nullptr);
  EXPECT_EQ(dune->find("similar_note"), nullptr);
  EXPECT_EQ(json::to_text(*dune->find("parent")), "null");
  EXPECT_EQ(json::to_text(*dune->find("children")), "[]");
  EXPECT_EQ(json::to_text(*dune->find("incoming")), "{}");
  // Links are grouped under the same key from both ends: Dune has Morning run under "Runs" going
  // out, and Morning run has "Runs" coming in.
  const json::Value* by_runs = dune->find("outgoing")->find("Runs");
  ASSERT_NE(by_runs, nullptr) << json::to_text(*dune);
  ASSERT_EQ(by_runs->as_array().size(), 1u);
  EXPECT_EQ(by_runs->as_array()[0].find("id")->as_string(), t::kMorningRun);
  EXPECT_EQ(dune->find("entry")->find("id")->as_string(), t::kDune);

  // 50 is over the maximum of 20 and is lowered, so the call succeeds.
  auto run = call("related", R"({"entry":"Morning run","similar":50})");
  ASSERT_TRUE(run) << run.error().text();
  ASSERT_NE(run->find("incoming")->find("Runs"), nullptr);
  ASSERT_NE(run->find("similar"), nullptr);
  EXPECT_TRUE(run->find("similar")->is_array());
  EXPECT_EQ(run->find("similar_note")->as_string(), kWordsOnlyNote);
  EXPECT_TRUE(call_text("related", R"({"entry":"Dune","similar":"many"})").starts_with("invalid: "));
}

// What the privacy rules keep from an AI caller never shows in search or related.
TEST_F(SearchTools, ClosedAndHiddenEntriesStayOut) {
  // Two ways of keeping an entry from the AI: one lies in a collection closed to it, the other is
  // hidden in the seeded Runs collection.
  ASSERT_TRUE(apply({R"({"op":"createCollection","id":"01890000-0000-7000-8000-00000000f001","name":"Diary","ai":"none"})",
                     R"({"op":"createEntry","id":"01890000-0000-7000-8000-00000000f002","collectionId":"01890000-0000-7000-8000-00000000f001","title":"Quokka diary"})",
                     fmt::format(R"({{"op":"createEntry","id":"01890000-0000-7000-8000-00000000f003","collectionId":"{}","title":"Quokka run","hidden":true}})",
                                 t::kRuns)}));
  auto r = call("search", R"({"query":"quokka"})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(hit_count(*r), 0u);
  // The closed collection counts once under collections, and the entry inside it isn't added to
  // entries. The 1 there is the hidden run.
  EXPECT_EQ(json::to_text(*r->find("held_back")), R"({"collections":1,"entries":1})");
  EXPECT_EQ(json::to_text(*r->find("held_back_collections")), "1");
  // Searches the whole answer text, so the title would be caught under any key.
  const std::string related = call_text("related", R"({"entry":"Morning run"})");
  EXPECT_EQ(related.find("Quokka"), std::string::npos) << related;
  // The person finds both.
  auto mine = call("search", R"({"query":"quokka"})", t::user_actor());
  ASSERT_TRUE(mine);
  EXPECT_EQ(hit_count(*mine), 2u);
}

// Compares whole texts, so a changed word, key or bound fails here. The bounds 100 and 20 match
// kSearchMaxLimit and kSimilarMax in search_tools.cpp; change them together.
TEST(SearchSchemas, GoldenTexts) {
  EXPECT_EQ(json::to_text(search_input_schema()),
            R"json({"additionalProperties":false,"properties":{"collections":{"description":"Optional: only these collections (names or ids).","items":{"type":"string"},"type":"array"},"cursor":{"description":"next_cursor from the previous page, unchanged. Leave out for the first page.","type":"string"},"from":{"description":"First day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"include_trashed":{"description":"Also search the Trash.","type":"boolean"},"limit":{"description":"Page size (default 20, at most 100).","maximum":100,"minimum":1,"type":"integer"},"per_entry":{"description":"At most this many hits per entry (default 2).","maximum":10,"minimum":1,"type":"integer"},"query":{"description":"The words or the question.","type":"string"},"recency":{"description":"Newer entries win near-ties (default true). False for \"the first time I…\".","type":"boolean"},"to":{"description":"Last day, inclusive: YYYY-MM-DD (or an ISO date-time).","type":"string"},"tz":{"description":"IANA time zone for day boundaries and local times, e.g. Europe/Vilnius. Default: the device's zone.","type":"string"}},"required":["query"],"type":"object"})json");
  EXPECT_EQ(json::to_text(related_input_schema()),
            R"json({"additionalProperties":false,"properties":{"collection":{"description":"Optional: the collection's name or id, to narrow an entry title.","type":"string"},"entry":{"description":"Entry id, or its exact title (add collection to narrow a title).","type":"string"},"similar":{"description":"How many entries closest in meaning to add (default 5, 0 = none).","maximum":20,"minimum":0,"type":"integer"}},"required":["entry"],"type":"object"})json");
}

}  // namespace
}  // namespace tw::tools
