// The nearest stored chunks: the cut-off, one hit per entry and property, the caller's privacy
// in the statement, the excerpts and the entry's own vector.
#include "core/tarnwick-core/vector/nearest_chunks.h"

#include <gtest/gtest.h>

#include "core/tarnwick-core/vector/meaning_test_support.h"

namespace tw::core {
namespace {

using namespace meaning_test;

TEST(NearestChunksExcerpt, BytesToExcerpt) {
  const std::string long_text(300, 'a');
  struct Case {
    std::string_view name;
    std::string body;
    int64_t start;
    int64_t len;
    std::string excerpt;
  };
  const Case cases[] = {
      {"whole body, trimmed and collapsed", "  one\n\ttwo  three ", 0, 100, "one two three"},
      {"a later chunk gets a leading mark", "alpha beta gamma", 6, 4, "\u2026beta"},
      {"300 characters cut at 200", long_text, 0, 300, std::string(200, 'a') + "\u2026"},
      // "é" is two bytes at 1..2: a start inside it moves back to its first byte.
      {"start inside a character", "xé yz", 2, 10, "\u2026é yz"},
      {"start inside the first character", "éa", 1, 10, "éa"},
      {"end inside a character moves down", "abé", 0, 3, "ab"},
      {"past the end and negative", "abc", -5, 1000, "abc"},
      {"empty chunk", "abc", 1, 0, "\u2026"},
  };
  for (const Case& c : cases) EXPECT_EQ(chunk_excerpt(c.body, c.start, c.len), c.excerpt) << c.name;
}

TEST(NearestChunksBlob, LittleEndianFloatsAndTornTails) {
  const std::vector<float> v{1.0f, -2.5f};
  const std::vector<uint8_t> blob = vector_blob(v);
  EXPECT_EQ(blob, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3f, 0x00, 0x00, 0x20, 0xc0}));
  std::vector<uint8_t> torn = blob;
  torn.push_back(0x7f);
  EXPECT_EQ(vector_from_blob(torn), v);
  EXPECT_TRUE(vector_from_blob(std::vector<uint8_t>{1, 2, 3}).empty());
}

// "Open" with entries A (a document D and a property P closed to AI), and a hidden collection.
class NearestChunksTest : public MeaningTest {
 protected:
  void SetUp() override {
    MeaningTest::SetUp();
    seed_collection(collection_row("C", "Open"));
    auto hidden = collection_row("H", "Hidden");
    hidden.hidden = true;
    seed_collection(hidden);
    seed_property(property_row("D", "C", "Body", PropertyKind::Document));
    auto closed = property_row("P", "C", "Private", PropertyKind::Text);
    closed.config.no_ai = true;
    seed_property(closed);
  }
  std::vector<MeaningHit> nearest(bool for_ai, NearestChunks ask = {}) {
    const std::vector<float> q{1, 0, 0};
    ask.for_ai = for_ai;
    if (ask.model.empty()) ask.model = "m1";
    if (ask.query.empty()) ask.query = q;
    auto r = engine().read([&](Connection& c) { return vector_nearest(c, ask); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::vector<MeaningHit>{};
  }
  static std::vector<std::string> keys(const std::vector<MeaningHit>& hits) {
    std::vector<std::string> out;
    for (const MeaningHit& h : hits) out.push_back(h.entry_id + (h.property_id ? ":" + *h.property_id : ""));
    return out;
  }
};

TEST_F(NearestChunksTest, TheCutOffEndsTheWalk) {
  // |(1, 3, 3, 9)| = 10, so the distance from (1, 0, 0, 0) is exactly 1 - 1/10.
  add(entry_row("A", "C", "At the cut-off"));
  add(entry_row("B", "C", "Just beyond"));
  add(entry_row("N", "C", "Near"));
  indexed();
  add_chunk("A", "", {1, 3, 3, 9});
  add_chunk("B", "", {0.999999f, 3, 3, 9});
  add_chunk("N", "", {1, 0.5f, 0, 0});
  const std::vector<float> q{1, 0, 0, 0};
  const auto d = [&](std::string_view id) {
    return one<double>(fmt::format("SELECT vec_distance_cosine(s.vec, X'0000803f000000000000000000000000') FROM vec.vec_item i "
                                   "JOIN vec.vec_store s USING (model, hash) WHERE i.entry_id = '{}'", id));
  };
  ASSERT_LE(d("A"), 0.9);
  ASSERT_GT(d("B"), 0.9);
  ASSERT_LT(d("B"), 0.9000002);
  EXPECT_EQ(keys(nearest(false, {.query = q})), (std::vector<std::string>{"N", "A"}));
  // V bounds the hits as well.
  EXPECT_EQ(keys(nearest(false, {.query = q, .wanted = 1})), std::vector<std::string>{"N"});
}

TEST_F(NearestChunksTest, OneHitPerEntryAndPropertyFromTheNearestChunk) {
  add(entry_row("A", "C", "Doc"));
  seed_document("A", "D", "first part of the text. second part of the text.");
  index("A");
  indexed();
  add_chunk("A", "D", at_distance(0.5), "m1", 0, true, 0, 23);
  add_chunk("A", "D", at_distance(0.1), "m1", 1, true, 24, 24);
  add_chunk("A", "", at_distance(0.3));
  // Another model's chunk is never compared.
  add_chunk("A", "", at_distance(0.0), "m2", 1);
  const auto hits = nearest(false);
  ASSERT_EQ(keys(hits), (std::vector<std::string>{"A:D", "A"}));
  EXPECT_EQ(hits[0].excerpt, "\u2026second part of the text.");
}

TEST_F(NearestChunksTest, PrivacyForAiCallersInTheStatement) {
  auto hidden_entry = entry_row("HE", "C", "Hidden entry");
  hidden_entry.hidden = true;
  add(hidden_entry);
  auto asks = entry_row("AS", "C", "Asks first");
  asks.ai = AiAccess::Ask;
  add(asks);
  add(entry_row("HC", "H", "In a hidden collection"));
  add(entry_row("NO", "C", "Chunk not for AI"));
  add(entry_row("Q", "C", "Queued"));
  add(entry_row("OK", "C", "Open"));
  seed_text("OK", "P", "secret words");
  index("OK");
  indexed();
  for (std::string_view id : {"HE", "AS", "HC", "Q", "OK"}) add_chunk(id, "", at_distance(0.2));
  add_chunk("NO", "", at_distance(0.2), "m1", 0, false);
  add_chunk("OK", "!", at_distance(0.1));
  queue("Q");
  const auto ai = nearest(true);
  ASSERT_EQ(keys(ai), std::vector<std::string>{"OK"});
  EXPECT_EQ(ai[0].excerpt.find("secret"), std::string::npos);
  // The person sees every chunk, and the closed row's chunk under its property without the "!".
  const auto person = nearest(false);
  auto person_keys = keys(person);
  ASSERT_EQ(person_keys.size(), 6u);
  std::sort(person_keys.begin() + 1, person_keys.end());
  EXPECT_EQ(person_keys, (std::vector<std::string>{"OK", "AS", "HC", "HE", "NO", "Q"}));
  EXPECT_NE(person[0].excerpt.find("secret"), std::string::npos);
}

TEST_F(NearestChunksTest, NearChunksFilteredOutDoNotHideFartherOnes) {
  // More near chunks closed to AI than the first ranking takes (three per hit wanted), so the
  // open ones behind them are only reached by ranking deeper.
  for (int i = 0; i < 8; ++i) add(entry_row(fmt::format("F{}", i), "C", "Closed chunk"));
  add(entry_row("OK", "C", "Open"));
  add(entry_row("S", "C", "Shares a stored vector"));
  indexed();
  for (int i = 0; i < 8; ++i) add_chunk(fmt::format("F{}", i), "", at_distance(0.1 + 0.01 * i), "m1", 0, false);
  add_chunk("OK", "", at_distance(0.5));
  // The indexer stores one vector for equal texts: S's chunk points at OK's.
  exec("INSERT INTO vec.vec_item (fts_rowid, chunk, entry_id, ai_ok, start, len, model, hash) "
       "SELECT (SELECT min(rowid) FROM main.search_fts WHERE entry_id = 'S'), 0, 'S', 1, 0, 100, model, hash "
       "FROM vec.vec_item WHERE entry_id = 'OK'");
  auto ai = keys(nearest(true, {.wanted = 2}));
  std::sort(ai.begin(), ai.end());
  EXPECT_EQ(ai, (std::vector<std::string>{"OK", "S"}));
  EXPECT_EQ(nearest(true, {.wanted = 1}).size(), 1u);
  EXPECT_EQ(keys(nearest(false, {.wanted = 3})), (std::vector<std::string>{"F0", "F1", "F2"}));
}

TEST_F(NearestChunksTest, FiltersAndTheEntryLeftOut) {
  auto old = entry_row("OLD", "C", "Old");
  old.date_start = 100;
  add(old);
  auto trashed = entry_row("TR", "C", "Trashed");
  trashed.deleted_at = 5;
  add(trashed);
  add(entry_row("SELF", "C", "Itself"));
  add(entry_row("OTHER", "H", "Elsewhere"));
  indexed();
  add_chunk("OLD", "", at_distance(0.4));
  add_chunk("TR", "", at_distance(0.3));
  add_chunk("SELF", "", at_distance(0.0));
  add_chunk("OTHER", "", at_distance(0.2));
  EXPECT_EQ(keys(nearest(false, {.leave_out = "SELF"})), (std::vector<std::string>{"OTHER", "OLD"}));
  EXPECT_EQ(keys(nearest(false, {.include_trashed = true, .leave_out = "SELF"})),
            (std::vector<std::string>{"OTHER", "TR", "OLD"}));
  EXPECT_EQ(keys(nearest(false, {.from = 1000})), (std::vector<std::string>{"SELF", "OTHER"}));
  EXPECT_EQ(keys(nearest(false, {.to = 1000})), std::vector<std::string>{"OLD"});
  EXPECT_EQ(keys(nearest(false, {.collections = R"(["H"])"})), std::vector<std::string>{"OTHER"});
  EXPECT_TRUE(nearest(false, {.collections = "[]"}).empty());
}

TEST_F(NearestChunksTest, VectorsOfAnotherLengthAreLeftOut) {
  add(entry_row("A", "C", "Three"));
  add(entry_row("B", "C", "Four"));
  indexed();
  add_chunk("A", "", {1, 0, 0});
  add_chunk("B", "", {1, 0, 0, 0});
  EXPECT_EQ(keys(nearest(false)), std::vector<std::string>{"A"});
}

// Long vectors: what the model's length changes is only how the floats are spread, so the same
// distances give the same hits, in the same order, up to the cut-off. Every component is used, as
// a real model's are, and the chunks lie at set distances from a query that is no axis.
TEST_F(NearestChunksTest, LongVectorsKeepEveryChunkWithinTheCutOff) {
  const double distances[] = {0.02, 0.35, 0.6, 0.8, 0.88, 0.92, 1.0, 1.4};
  for (size_t i = 0; i < std::size(distances); ++i) add(entry_row(fmt::format("E{}", i), "C", "Chunk"));
  indexed();
  for (const size_t dims : {size_t{3}, size_t{384}, size_t{1024}}) {
    SCOPED_TRACE(dims);
    const std::string model = fmt::format("m{}", dims);
    // q and u: orthonormal, both spread over every component.
    std::vector<double> q(dims), u(dims);
    for (size_t k = 0; k < dims; ++k) {
      q[k] = 1.0 + static_cast<double>(k % 7);
      u[k] = (k % 2 == 0 ? 1.0 : -1.0) * (1.0 + static_cast<double>(k % 5));
    }
    const auto dot = [&](const std::vector<double>& a, const std::vector<double>& b) {
      double s = 0;
      for (size_t k = 0; k < dims; ++k) s += a[k] * b[k];
      return s;
    };
    const double qn = std::sqrt(dot(q, q));
    for (double& x : q) x /= qn;
    const double along = dot(u, q);
    for (size_t k = 0; k < dims; ++k) u[k] -= along * q[k];
    const double un = std::sqrt(dot(u, u));
    for (double& x : u) x /= un;
    std::vector<std::string> want;
    for (size_t i = 0; i < std::size(distances); ++i) {
      const double cos = 1.0 - distances[i];
      const double sin = std::sqrt(std::max(0.0, 1.0 - cos * cos));
      std::vector<float> v(dims);
      for (size_t k = 0; k < dims; ++k) v[k] = static_cast<float>(cos * q[k] + sin * u[k]);
      add_chunk(fmt::format("E{}", i), "", v, model);
      if (distances[i] <= kMeaningCutOff) want.push_back(fmt::format("E{}", i));
    }
    const std::vector<float> query(q.begin(), q.end());
    EXPECT_EQ(keys(nearest(false, {.model = model, .query = query})), want);
    EXPECT_EQ(keys(nearest(false, {.model = model, .query = query, .wanted = 2})),
              (std::vector<std::string>{"E0", "E1"}));
  }
}

TEST_F(NearestChunksTest, AnEntrysOwnVector) {
  add(entry_row("A", "C", "Doc"));
  seed_document("A", "D", "text");
  index("A");
  add(entry_row("NONE", "C", "Nothing stored"));
  indexed();
  add_chunk("A", "D", {0, 1, 0}, "m1", 0);
  add_chunk("A", "", {0, 0, 1}, "m1", 3);
  add_chunk("A", "", {1, 0, 0}, "m1", 1);
  const auto own = [&](bool for_ai, std::string_view id) {
    auto r = engine().read([&](Connection& c) { return entry_vector(c, for_ai, "m1", id); });
    EXPECT_TRUE(r) << r.error().text();
    return r ? *r : std::nullopt;
  };
  // The entry row's block comes first, and within it the lowest chunk.
  EXPECT_EQ(own(true, "A"), (std::vector<float>{1, 0, 0}));
  EXPECT_EQ(own(true, "NONE"), std::nullopt);
  EXPECT_EQ(own(false, "MISSING"), std::nullopt);
  queue("A");
  EXPECT_EQ(own(true, "A"), std::nullopt);
  EXPECT_EQ(own(false, "A"), (std::vector<float>{1, 0, 0}));
}

}  // namespace
}  // namespace tw::core
