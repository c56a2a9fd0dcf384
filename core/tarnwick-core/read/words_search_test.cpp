// Words search over the full-text rows the write path keeps: the words and the match text, the
// limits, the caller's version of the rows, the privacy gate and the collection scope.
#include "core/tarnwick-core/read/words_search.h"

#include <gtest/gtest.h>

#include <map>
#include <span>

#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/locked/side.h"
#include "core/tarnwick-core/privacy/privacy_gate.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/storage/storage_error.h"
#include "core/tarnwick-core/tool_host.h"
#include "core/tarnwick-core/write/search_rows.h"

namespace tw::core {
namespace {

using namespace read_test;

Actor words_search_twk_caller() { return Actor::make(schema::ActorKind::Twk, "twk", "dev-1"); }

TEST(WordsSearchWords, SplitAndMatchText) {
  struct Case {
    std::string_view query;
    std::vector<std::string> words;
    std::string_view match;
  };
  const Case cases[] = {
      {"tax form 20", {"tax", "form", "20"}, R"("tax" "form" "20"*)"},
      {"don't", {"don", "t"}, R"("don" "t"*)"},
      {"  ...!?\"\" ", {}, ""},
      {"\"quoted\"", {"quoted"}, R"("quoted"*)"},
      {"café Ωmega", {"café", "Ωmega"}, "\"café\" \"Ωmega\"*"},
      {"x\xff\xfey", {"x", "y"}, R"("x" "y"*)"},
      {"a-b_c", {"a", "b", "c"}, R"("a" "b" "c"*)"},
      {"日本語 ١٢٣", {"日本語", "١٢٣"}, "\"日本語\" \"١٢٣\"*"},
  };
  for (const Case& c : cases) {
    const auto words = search_query_words(c.query);
    EXPECT_EQ(words, c.words) << c.query;
    EXPECT_EQ(search_match_text(words), c.match) << c.query;
  }
}

// C "Notes" (open) with a text property T, a property N closed to AI and documents D1, D2;
// A "Clinic" asks first. Every entry's full-text rows are rebuilt as the write path does.
class WordsSearchTest : public RowsTest {
 protected:
  void SetUp() override {
    RowsTest::SetUp();
    seed_collection(collection_row("C", "Notes"));
    auto ask = collection_row("A", "Clinic");
    ask.ai = AiAccess::Ask;
    seed_collection(ask);
    seed_property(property_row("T", "C", "Note", PropertyKind::Text));
    auto closed = property_row("N", "C", "Private note", PropertyKind::Text);
    closed.config.no_ai = true;
    seed_property(closed);
    auto d1 = property_row("D1", "C", "Body", PropertyKind::Document);
    d1.order_key = "a1";
    seed_property(d1);
    auto d2 = property_row("D2", "C", "Log", PropertyKind::Document);
    d2.order_key = "a2";
    seed_property(d2);
  }
  void add(EntryRow row) {
    seed_entry(row);
    index(row.id);
  }
  // In the file that holds the entry: entries closed to AI live in the locked one.
  void index(std::string_view id) {
    seed([&](Connection& c) {
      auto place = entry_schema(c, id);
      ASSERT_TRUE(place && *place);
      ASSERT_TRUE(entry_search_rows(c, id, (*place)->side));
    });
  }
  Result<std::vector<WordHit>> search(const Actor& caller, WordsSearch request) {
    return engine().read([&](Connection& c) { return search_words(c, caller, request); });
  }
  std::vector<WordHit> hits(const Actor& caller, WordsSearch request) {
    auto r = search(caller, std::move(request));
    EXPECT_TRUE(r) << r.error().text();
    return r ? std::move(*r) : std::vector<WordHit>{};
  }
  static std::vector<std::string> ids(const std::vector<WordHit>& hits) {
    std::vector<std::string> out;
    for (const WordHit& h : hits) out.push_back(h.entry.id + (h.property_id ? ":" + *h.property_id : ""));
    return out;
  }
};

TEST_F(WordsSearchTest, AWordOnlyInAClosedPropertyIsThePersonsAlone) {
  add(entry_row("E", "C", "Visit"));
  seed_text("E", "N", "zebra crossing");
  index("E");
  EXPECT_EQ(ids(hits(user_caller(), {.query = "zebra"})), std::vector<std::string>{"E"});
  EXPECT_TRUE(hits(words_search_twk_caller(), {.query = "zebra"}).empty());
  EXPECT_TRUE(hits(ai_caller(), {.query = "zebra"}).empty());
  {
    // An automation the person did not make searches as an AI, whoever runs it.
    InAutomationScope automation;
    EXPECT_TRUE(hits(user_caller(), {.query = "zebra"}).empty());
  }
  // The word stands only in the full entry row: "!" at the block's start, not in the AI copy.
  EXPECT_EQ(one<std::string>("SELECT group_concat((f.rowid - e.rowid * 1024) || ':' || f.property_id, ',') "
                             "FROM main.search_fts f JOIN main.entry e ON e.id = f.entry_id WHERE search_fts MATCH 'zebra'"),
            "0:!");
  EXPECT_EQ(count("main.search_fts f JOIN main.entry e ON e.id = f.entry_id WHERE f.rowid = e.rowid * 1024 + 512"), 1);
  // The AI still finds the entry by its open words.
  EXPECT_EQ(ids(hits(ai_caller(), {.query = "visit"})), std::vector<std::string>{"E"});
}

// With something closed to AI, a document has a full row and an AI copy with the same words:
// each reader must get exactly one of them, the person the full row under the plain property.
TEST_F(WordsSearchTest, EachReaderGetsOneRowOfADocumentWithAnAiCopy) {
  add(entry_row("E", "C", "Visit"));
  seed_text("E", "N", "private words");
  seed_document("E", "D1", "a walrus in the body");
  index("E");
  for (const Actor& caller : {user_caller(), ai_caller()}) {
    EXPECT_EQ(ids(hits(caller, {.query = "walrus"})), std::vector<std::string>{"E:D1"});
  }
}

TEST_F(WordsSearchTest, AnApostropheSplitsTheWordAndTheLastIsAPrefix) {
  add(entry_row("E", "C", "Don Tanner"));
  add(entry_row("F", "C", "Don"));
  EXPECT_EQ(ids(hits(user_caller(), {.query = "don't"})), std::vector<std::string>{"E"});
  EXPECT_TRUE(hits(user_caller(), {.query = "?!"}).empty());
}

TEST_F(WordsSearchTest, LimitsAndHitsPerEntry) {
  for (int i = 0; i < 230; ++i) add(entry_row(fmt::format("e{:03}", i), "C", "Common walk"));
  EXPECT_EQ(hits(user_caller(), {.query = "common", .limit = 0}).size(), 1u);
  EXPECT_EQ(hits(user_caller(), {.query = "common", .limit = 500}).size(), 200u);
  EXPECT_EQ(hits(user_caller(), {.query = "common"}).size(), 20u);

  add(entry_row("M", "C", "Marmot"));
  seed_document("M", "D1", "a marmot here");
  seed_document("M", "D2", "marmot marmot marmot and more marmot text");
  index("M");
  const auto two = hits(user_caller(), {.query = "marmot"});
  ASSERT_EQ(two.size(), 2u) << "two hits of one entry by default";
  const auto one_hit = hits(user_caller(), {.query = "marmot", .per_entry = 1});
  ASSERT_EQ(one_hit.size(), 1u);
  EXPECT_EQ(one_hit[0], two[0]) << "the best one stays";
  EXPECT_GE(two[0].score, two[1].score);
  EXPECT_EQ(hits(user_caller(), {.query = "marmot", .per_entry = 0}).size(), 1u);
}

TEST_F(WordsSearchTest, WhatAHitCarries) {
  auto e = entry_row("E", "C", "");
  e.icon = "star";
  add(e);
  seed_text("E", "T", "walrus in the title row");
  seed_document("E", "D1", "a walrus in the body");
  index("E");
  const auto found = hits(user_caller(), {.query = "walrus"});
  ASSERT_EQ(found.size(), 2u);
  for (const WordHit& h : found) {
    EXPECT_EQ(h.entry.title, "Untitled");
    EXPECT_EQ(h.entry.icon, "star");
    EXPECT_EQ(h.entry.collection_name, "Notes");
    EXPECT_FALSE(h.entry.deleted);
    EXPECT_GT(h.score, 0);
    if (h.property_id) {
      EXPECT_EQ(*h.property_id, "D1");
      EXPECT_EQ(h.property_name, "Body");
      EXPECT_EQ(h.snippet, "a [walrus] in the body");
    } else {
      EXPECT_FALSE(h.property_name) << "a hit in the entry's own row names no property";
      EXPECT_NE(h.snippet.find("[walrus] in the title row"), std::string::npos) << h.snippet;
    }
  }
}

TEST_F(WordsSearchTest, AskFirstIsLeftOutWithoutACard) {
  add(entry_row("Q", "A", "Checkup otter"));
  add(entry_row("O", "C", "Otter notes"));
  // The asking collection's entry lives in the locked file, which the search reads too.
  EXPECT_EQ(one<std::string>("SELECT group_concat(DISTINCT entry_id) FROM locked.search_fts"), "Q");
  auto r = search(ai_caller(), {.query = "otter"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ids(*r), std::vector<std::string>{"O"});
  EXPECT_EQ(ids(hits(user_caller(), {.query = "otter"})).size(), 2u);
}

TEST_F(WordsSearchTest, TrashDatesAndScope) {
  auto old = entry_row("T1", "C", "Heron old");
  old.date_start = 1000;
  old.deleted_at = 5;
  add(old);
  add(entry_row("T2", "C", "Heron new"));
  add(entry_row("T3", "A", "Heron clinic"));
  EXPECT_EQ(ids(hits(user_caller(), {.query = "heron", .collections = std::vector<std::string>{"C"}})),
            std::vector<std::string>{"T2"});
  auto with_trash = hits(user_caller(), {.query = "heron old", .include_trashed = true});
  ASSERT_EQ(with_trash.size(), 1u);
  EXPECT_TRUE(with_trash[0].entry.deleted);
  EXPECT_EQ(ids(hits(user_caller(), {.query = "heron", .to = 2000, .include_trashed = true})),
            std::vector<std::string>{"T1"});
  EXPECT_EQ(hits(user_caller(), {.query = "heron", .from = 2000}).size(), 2u);

  EXPECT_TRUE(hits(user_caller(), {.query = "heron", .collections = std::vector<std::string>{}}).empty());
  auto unknown = search(user_caller(), {.query = "heron", .collections = std::vector<std::string>{"C", "nope"}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, ErrorCode::NotFound);
  EXPECT_EQ(unknown.error().message, "No collection or global collection with id nope.");
}

TEST_F(WordsSearchTest, TheHostRunsItInAReadTransaction) {
  add(entry_row("H", "C", "Ibis"));
  auto r = host_search_words(engine(), user_caller(), {.query = "ibis"});
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(ids(*r), std::vector<std::string>{"H"});
}

}  // namespace
}  // namespace tw::core

namespace tw::core {
namespace {

// The plain form: every matching row's snippets made in the ranking statement itself.
std::string plain_ranking_sql(std::string_view file) {
  return fmt::format(
      "SELECT f.rowid, f.entry_id, f.property_id, snippet(search_fts, 4, '[', ']', '\u2026', 16),\n"
      "  snippet(search_fts, 3, '[', ']', '\u2026', 16), bm25(search_fts, 0.0, 0.0, 0.0, 2.0, 1.0) AS score\n"
      "FROM {0}.search_fts f\n"
      "JOIN {0}.entry e ON e.id = f.entry_id\n"
      "JOIN collection c ON c.id = e.collection_id\n"
      "WHERE search_fts MATCH ?1\n"
      "  AND (CASE WHEN ?6 THEN substr(f.property_id, 1, 1) <> '!' ELSE (f.rowid % 1024) < 512 END)\n"
      "  AND (?2 OR (e.deleted_at IS NULL AND c.deleted_at IS NULL))\n"
      "  AND (?3 IS NULL OR e.date_start >= ?3)\n"
      "  AND (?4 IS NULL OR e.date_start < ?4)\n"
      "ORDER BY score, f.rowid LIMIT ?5",
      file);
}

// Many entries matching a prefix word with scores that tie in groups, some of them in the Trash
// or out of the date range, read by the person and by an AI: the ranking and then the snippets of
// the ranked rows give the rows, snippets and order of the plain form exactly.
TEST_F(WordsSearchTest, RankingThenSnippetsGivesTheRowsOfThePlainForm) {
  for (int i = 0; i < 60; ++i) {
    auto row = entry_row(fmt::format("e{:03}", i), "C", fmt::format("Walk {}", i));
    row.date_start = 1000 * i;
    if (i % 7 == 0) row.deleted_at = 5;
    seed_entry(row);
    std::string body;
    for (int k = 0; k <= i % 4; ++k) body += "riverbank ";
    seed_document(row.id, "D1", body + fmt::format("mark{}", i));
    index(row.id);
  }
  // Each row as its columns in text.
  const auto lines_of = [&](const std::string& sql, std::span<const Param> params, int columns) {
    std::vector<std::vector<std::string>> out;
    auto r = engine().read([&](Connection& c) -> Result<bool> {
      auto st = prepare_cached(c, sql);
      if (!st) return fail(std::move(st.error()));
      auto rows = mapped(query_rows(*st, Params(params), [&](const Row& row) -> SqlResult<std::vector<std::string>> {
        std::vector<std::string> line;
        for (int col = 0; col < columns; ++col) {
          if (auto whole = row.get<int64_t>(col)) {
            line.push_back(fmt::format("{}", *whole));
          } else if (auto real = row.get<double>(col)) {
            line.push_back(fmt::format("{}", *real));
          } else {
            auto text = row.get<std::optional<std::string>>(col);
            if (!text) return std::unexpected(std::move(text.error()));
            line.push_back(text->value_or("-"));
          }
        }
        return line;
      }));
      if (!rows) return fail(std::move(rows.error()));
      out = std::move(*rows);
      return true;
    });
    EXPECT_TRUE(r) << r.error().text();
    return out;
  };
  struct Case {
    const char* name;
    const char* match;
    bool trashed;
    std::optional<int64_t> from, to;
    int64_t limit;
    bool for_ai;
  };
  const Case cases[] = {
      {"a prefix over every entry, cut among ties", R"("river"*)", false, {}, {}, 25, false},
      {"fewer rows than the limit", R"("mark1"*)", false, {}, {}, 100, false},
      {"the Trash and a date range", R"("walk" "river"*)", true, 20000, 50000, 10, false},
      // Most of the best rows fall outside the range or in the Trash: the ranking is read further.
      {"a date range the best rows miss", R"("river"*)", false, 40000, 60000, 5, false},
      {"a date range holding fewer rows than the limit", R"("river"*)", false, 40000, 60000, 50, false},
      {"an AI's rows", R"("river"*)", false, {}, {}, 1000, true},
      {"no match", R"("zzz"*)", false, {}, {}, 100, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Param params[6] = {std::string_view(c.match), c.trashed, c.from ? Param(*c.from) : Param(nullptr),
                             c.to ? Param(*c.to) : Param(nullptr), c.limit, c.for_ai};
    const auto plain = lines_of(plain_ranking_sql("main"), params, 6);
    std::vector<std::vector<std::string>> ranked;
    {
      WordsSearch request;
      request.include_trashed = c.trashed;
      request.from = c.from;
      request.to = c.to;
      auto rows = engine().read([&](Connection& conn) {
        return rank_file_words(conn, "main", c.match, request, static_cast<uint64_t>(c.limit), c.for_ai);
      });
      ASSERT_TRUE(rows) << rows.error().text();
      for (const RankedWordRow& r : *rows) {
        ranked.push_back({fmt::format("{}", r.rowid), r.entry_id, r.property_id.value_or("-"), fmt::format("{}", r.bm25)});
      }
    }
    std::string rowids = "[";
    for (const auto& line : ranked) rowids += (rowids.size() > 1 ? "," : "") + line[0];
    rowids += "]";
    const Param snippet_params[2] = {std::string_view(c.match), std::string_view(rowids)};
    std::map<std::string, std::vector<std::string>> snippets;
    for (auto& line : lines_of(word_snippets_sql("main"), snippet_params, 3)) snippets[line[0]] = line;
    std::vector<std::vector<std::string>> joined;
    for (const auto& line : ranked) {
      const auto& s = snippets[line[0]];
      ASSERT_EQ(s.size(), 3u) << line[0];
      joined.push_back({line[0], line[1], line[2], s[1], s[2], line[3]});
    }
    EXPECT_EQ(joined, plain);
    if (std::string_view(c.match) != R"("zzz"*)") {
      EXPECT_FALSE(plain.empty());
    }
  }
}

// A page deep in the hits makes the snippets of its own hits alone, and they are those of the
// whole search; the hits themselves do not change.
TEST_F(WordsSearchTest, OnlyTheAskedHitsGetTheirSnippets) {
  for (int i = 0; i < 12; ++i) {
    add(entry_row(fmt::format("w{:02}", i), "C", fmt::format("Walk {}", i)));
    seed_document(fmt::format("w{:02}", i), "D1", fmt::format("a heron by the water, heron number {}", i));
    index(fmt::format("w{:02}", i));
  }
  const auto all = hits(user_caller(), {.query = "heron", .per_entry = 1});
  ASSERT_EQ(all.size(), 12u);
  for (const WordHit& h : all) EXPECT_NE(h.snippet.find("[heron]"), std::string::npos) << h.entry.id;
  struct Case {
    uint32_t from, count;
  };
  for (const Case c : {Case{0, 0}, Case{5, 4}, Case{10, 50}, Case{40, 3}}) {
    SCOPED_TRACE(fmt::format("from {} count {}", c.from, c.count));
    const auto page = hits(user_caller(), {.query = "heron", .per_entry = 1, .snippets_from = c.from, .snippets_count = c.count});
    ASSERT_EQ(ids(page), ids(all));
    for (size_t i = 0; i < page.size(); ++i) {
      const bool asked = i >= c.from && i - c.from < c.count;
      EXPECT_EQ(page[i].snippet, asked ? all[i].snippet : std::string()) << i;
    }
  }
}

}  // namespace
}  // namespace tw::core
