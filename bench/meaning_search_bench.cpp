// Search by words and meaning. Words only (no embedding model): the host's search over 10,000
// and 100,000 entries, for the person and for an MCP program, beside the words ranking statement
// run raw with the candidate limit the search asks at its defaults (960). Meaning: 10,000 stored
// chunks of 384 and of 1,024 floats, the nearest-chunk query and the whole search beside the raw
// distance statement over the same file. Chat discovery over 100,000 messages, a full scan.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/words_search.h"
#include "core/tarnwick-core/vector/chat_search.h"
#include "core/tarnwick-core/vector/meaning_search.h"
#include "core/tarnwick-core/vector/nearest_chunks.h"

namespace {

using namespace tw::core;
using namespace tw::bench;

// Collection "c" with `entries` entries, each with its full-text row; every body holds "walk".
struct SearchFolder : Folder {
  explicit SearchFolder(int entries) : Folder(Background::stop) {
    seed(fmt::format(
        "BEGIN;"
        "INSERT INTO main.collection (id, name, order_key, hlc, created_at, updated_at) "
        "VALUES ('c', 'Journal', 'a0', 'h', 1, 1);"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < {0} - 1) "
        "INSERT INTO main.entry (id, collection_id, title, date_start, hlc, created_at, updated_at) "
        "SELECT printf('e%06d', i), 'c', 'Day ' || i, 1700000000000 + i * 60000, 'h', 1, 1 FROM n;"
        "INSERT INTO main.search_fts (rowid, entry_id, collection_id, property_id, header, body) "
        "SELECT e.rowid * 1024, e.id, 'c', '', 'Journal · ' || e.title, "
        "  e.title || char(10) || 'went for a walk along the river with friends after lunch' FROM main.entry e;"
        "DELETE FROM main.vec_queue;"
        "COMMIT;",
        entries));
  }
};

SearchFolder& words_folder(int entries) {
  static std::map<int, std::unique_ptr<SearchFolder>> folders;
  auto& f = folders[entries];
  if (!f) f = std::make_unique<SearchFolder>(entries);
  return *f;
}

Actor caller_of(int64_t which, const Folder& f) {
  return which == 0 ? Actor::user(f.engine->device_id()) : Actor::make(tw::schema::ActorKind::Mcp, "desk", f.engine->device_id());
}

void WordsOurs(benchmark::State& state) {
  SearchFolder& f = words_folder(static_cast<int>(state.range(0)));
  const Actor caller = caller_of(state.range(1), f);
  size_t hits = 0;
  for (auto _ : state) {
    auto r = host_search_meaning(*f.engine, caller, {.query = "walk"});
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    hits = r->hits.size();
    benchmark::DoNotOptimize(r->hits.data());
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(state.range(1) == 0 ? "person" : "mcp");
}

// The words ranking statement alone (MATCH, bm25, snippet), 960 candidates, every row read.
void WordsRaw(benchmark::State& state) {
  SearchFolder& f = words_folder(static_cast<int>(state.range(0)));
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare(words_search_sql("main"));
  const std::string match = search_match_text(search_query_words("walk"));
  size_t rows = 0;
  for (auto _ : state) {
    exec(held.db, "BEGIN DEFERRED");
    bind_borrowed(s, 1, match);
    sqlite3_bind_int64(s, 2, 0);
    sqlite3_bind_null(s, 3);
    sqlite3_bind_null(s, 4);
    sqlite3_bind_int64(s, 5, 960);
    sqlite3_bind_int64(s, 6, static_cast<int>(state.range(1)));
    rows = 0;
    while (next_row(s)) {
      benchmark::DoNotOptimize(sqlite3_column_text(s, 0));
      benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
      benchmark::DoNotOptimize(sqlite3_column_double(s, 4));
      ++rows;
    }
    sqlite3_reset(s);
    exec(held.db, "COMMIT");
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.SetLabel(state.range(1) == 0 ? "person" : "mcp");
}

constexpr int kChunks = 10'000;

class FixedEmbedder : public Embedder {
 public:
  explicit FixedEmbedder(std::vector<float> v) : v_(std::move(v)) {}
  std::string model_id() const override { return "m1"; }
  ModelResult<std::vector<std::vector<float>>> embed_texts(const std::vector<std::string>& texts) override {
    return std::vector<std::vector<float>>(texts.size(), v_);
  }

 private:
  std::vector<float> v_;
};

// 10,000 entries, one chunk each of `dims` random floats for the model m1.
struct VectorFolder : SearchFolder {
  std::vector<float> query;
  explicit VectorFolder(int dims) : SearchFolder(kChunks) {
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    const auto draw = [&] {
      std::vector<float> v(static_cast<size_t>(dims));
      for (float& x : v) x = normal(random);
      return v;
    };
    query = draw();
    with_writer([&](sqlite3* db) {
      exec(db, "BEGIN; INSERT OR REPLACE INTO main.meta (key, value) VALUES ('embed_model', 'm1');");
      Statements st(db);
      sqlite3_stmt* store = st.prepare("INSERT INTO vec.vec_store (model, hash, dims, vec) VALUES ('m1', ?1, ?2, ?3)");
      sqlite3_stmt* item = st.prepare(
          "INSERT INTO vec.vec_item (fts_rowid, chunk, entry_id, ai_ok, start, len, model, hash) "
          "SELECT e.rowid * 1024, 0, e.id, 1, 0, 40, 'm1', ?1 FROM main.entry e WHERE e.id = ?2");
      for (int i = 0; i < kChunks; ++i) {
        const std::string hash = fmt::format("h{}", i);
        const std::vector<uint8_t> blob = vector_blob(draw());
        bind_text(store, 1, hash);
        sqlite3_bind_int64(store, 2, dims);
        sqlite3_bind_blob(store, 3, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        step(store);
        bind_text(item, 1, hash);
        bind_text(item, 2, fmt::format("e{:06}", i));
        step(item);
      }
      exec(db, "COMMIT");
    });
    engine->shared()->vectors.set_embedder(std::make_shared<FixedEmbedder>(query));
  }
};

VectorFolder& vector_folder(int dims) {
  static std::map<int, std::unique_ptr<VectorFolder>> folders;
  auto& f = folders[dims];
  if (!f) f = std::make_unique<VectorFolder>(dims);
  return *f;
}

void NearestOurs(benchmark::State& state) {
  VectorFolder& f = vector_folder(static_cast<int>(state.range(0)));
  size_t hits = 0;
  for (auto _ : state) {
    auto r = f.engine->read([&](Connection& c) {
      return vector_nearest(c, NearestChunks{.model = "m1", .query = f.query, .wanted = 120});
    });
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    hits = r->size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

void MeaningSearchOurs(benchmark::State& state) {
  VectorFolder& f = vector_folder(static_cast<int>(state.range(0)));
  const Actor person = Actor::user(f.engine->device_id());
  size_t hits = 0;
  for (auto _ : state) {
    auto r = host_search_meaning(*f.engine, person, {.query = "walk"});
    if (!r || r->way != SearchWay::WordsAndMeaning) {
      state.SkipWithError(r ? "meaning did not run" : r.error().text().c_str());
      return;
    }
    hits = r->hits.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

// The distance statement alone over the same file, 360 rows read.
void NearestRaw(benchmark::State& state) {
  VectorFolder& f = vector_folder(static_cast<int>(state.range(0)));
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare("SELECT rowid, vec_distance_cosine(vec, ?1) AS d FROM vec.vec_store ORDER BY d LIMIT 360");
  const std::vector<uint8_t> blob = vector_blob(f.query);
  size_t rows = 0;
  for (auto _ : state) {
    exec(held.db, "BEGIN DEFERRED");
    sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
    rows = 0;
    while (next_row(s)) {
      benchmark::DoNotOptimize(sqlite3_column_double(s, 1));
      ++rows;
    }
    sqlite3_reset(s);
    exec(held.db, "COMMIT");
  }
  state.counters["rows"] = static_cast<double>(rows);
}

// 100,000 messages in 1,000 chats; one word in every hundredth message.
struct ChatFolder : Folder {
  ChatFolder() : Folder(Background::stop) {
    seed(
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
        "INSERT INTO main.chat (id, incognito, hlc, created_at, updated_at) "
        "SELECT printf('c%04d', i), 0, 'h', 1, 1 + i FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
        "INSERT INTO main.chat_message (id, chat_id, role, parts_json, hlc, created_at) "
        "SELECT printf('m%06d', i), printf('c%04d', i % 1000), CASE WHEN i % 2 THEN 'user' ELSE 'assistant' END, "
        "  json_array(json_object('type', 'text', 'text', 'we talked about the weather and the garden' || "
        "  CASE WHEN i % 100 = 0 THEN ' and the zebra' ELSE '' END)), 'h', i FROM n;"
        "COMMIT;");
  }
};

void ChatDiscoveryOurs(benchmark::State& state) {
  static ChatFolder f;
  const Actor person = Actor::user(f.engine->device_id());
  size_t hits = 0;
  for (auto _ : state) {
    auto r = host_search_chats(*f.engine, person, ChatDiscovery{.query = "zebra"});
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    hits = r->messages.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

BENCHMARK(WordsOurs)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WordsRaw)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NearestOurs)->Arg(384)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MeaningSearchOurs)->Arg(384)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(NearestRaw)->Arg(384)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChatDiscoveryOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
