// Search by words and meaning. Words only (no embedding model): the host's search over 10,000
// and 100,000 entries, for the person and for an MCP program, beside the plain FTS5 statement for
// the same page (bench/plain_words_search.h). Meaning: 10,000 stored chunks of 384 and of 1,024
// floats at the same spread of distances from the query, the nearest-chunk query beside the plain
// distance statement that returns the same 120 chunks with their entries and texts, and the whole
// search. Each pair answers the same entries in the same order, checked before anything is timed.
// Chat discovery over 100,000 messages (the candidates from the engine's chat word index, then
// matched word by word) beside the plain FTS5 query over an index of the same messages; and, for
// the record, discovery by the pass over every stored text that a file without the index takes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/plain_words_search.h"
#include "bench/ratio_reporter.h"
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

struct VectorFolder;
struct ChatFolder;

// Every folder of the program, alive until main has run the benchmarks: their engines must close
// before the crypto library's exit handlers run, and a static holder made before the first engine
// opened would be destroyed after them.
struct Folders {
  std::map<int, std::unique_ptr<SearchFolder>> words;
  std::map<int, std::unique_ptr<VectorFolder>> vectors;
  std::unique_ptr<ChatFolder> chats;
  ~Folders();  // where the folder types are complete
  void clear();
};
Folders& folders() {
  static Folders made;
  return made;
}

SearchFolder& words_folder(int entries) {
  auto& f = folders().words[entries];
  if (!f) f = std::make_unique<SearchFolder>(entries);
  return *f;
}

Actor caller_of(int64_t which, const Folder& f) {
  return which == 0 ? Actor::user(f.engine->device_id()) : Actor::make(tw::schema::ActorKind::Mcp, "desk", f.engine->device_id());
}

constexpr int64_t kWordsPage = 20;  // the search's default limit

std::vector<std::string> entry_ids(const MeaningSearchAnswer& answer) {
  std::vector<std::string> ids;
  for (const SearchHit& h : answer.hits) ids.push_back(h.entry.id);
  return ids;
}

// Whether the engine's words search and the plain statement answer the same entries, checked
// once for each folder and caller.
bool same_words_pages(benchmark::State& state, SearchFolder& f, const Actor& caller) {
  static std::map<std::pair<int64_t, int64_t>, bool> checked;
  auto [it, fresh] = checked.try_emplace({state.range(0), state.range(1)}, false);
  if (fresh) {
    auto ours = host_search_meaning(*f.engine, caller, {.query = "walk"});
    if (!ours) throw std::runtime_error(ours.error().text());
    HeldWriter held(f);
    Statements st(held.db);
    sqlite3_stmt* s = st.prepare(plain_words_page_sql(state.range(1) != 0));
    it->second = entry_ids(*ours) == run_plain_words_page(held.db, s, search_match_text(search_query_words("walk")), kWordsPage);
  }
  if (!it->second) state.SkipWithError("the two sides answer different entries");
  return it->second;
}

void WordsOurs(benchmark::State& state) {
  SearchFolder& f = words_folder(static_cast<int>(state.range(0)));
  const Actor caller = caller_of(state.range(1), f);
  if (!same_words_pages(state, f, caller)) return;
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

// The plain statement for the same page, with the rows the caller may read.
void WordsRaw(benchmark::State& state) {
  SearchFolder& f = words_folder(static_cast<int>(state.range(0)));
  if (!same_words_pages(state, f, caller_of(state.range(1), f))) return;
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare(plain_words_page_sql(state.range(1) != 0));
  const std::string match = search_match_text(search_query_words("walk"));
  size_t rows = 0;
  for (auto _ : state) rows = run_plain_words_page(held.db, s, match, kWordsPage).size();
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

// 10,000 entries, one chunk each for the model m1, of `dims` floats. A model's vectors of related
// texts lie near each other, so the chunks are drawn at cosine distances spread evenly over
// 0.3 to 1.2 from the query (the same distances, in the same order, at every length), each in
// a random direction around it; about two thirds lie within the cut-off. Random vectors drawn
// alone would all lie near distance 1 at 1,024 floats, beyond the cut-off, and the search would
// rightly answer almost nothing.
struct VectorFolder : SearchFolder {
  std::vector<float> query;
  explicit VectorFolder(int dims) : SearchFolder(kChunks) {
    std::mt19937 random(7);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> distance(0.3, 1.2);
    const auto unit = [&](std::vector<double> v) {
      double n = 0;
      for (double x : v) n += x * x;
      for (double& x : v) x /= std::sqrt(n);
      return v;
    };
    const auto draw = [&] {
      std::vector<double> v(static_cast<size_t>(dims));
      for (double& x : v) x = normal(random);
      return unit(std::move(v));
    };
    const std::vector<double> q = draw();
    query.assign(q.begin(), q.end());
    // A chunk at distance d: cos(θ) = 1 - d along q, the rest along a random direction off q.
    const auto near_query = [&](double d) {
      std::vector<double> off = draw();
      double along = 0;
      for (size_t k = 0; k < off.size(); ++k) along += off[k] * q[k];
      for (size_t k = 0; k < off.size(); ++k) off[k] -= along * q[k];
      off = unit(std::move(off));
      const double cos = 1.0 - d;
      const double sin = std::sqrt(1.0 - cos * cos);
      std::vector<float> v(off.size());
      for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<float>(cos * q[k] + sin * off[k]);
      return v;
    };
    std::mt19937 distances(11);
    with_writer([&](sqlite3* db) {
      exec(db, "BEGIN; INSERT OR REPLACE INTO main.meta (key, value) VALUES ('embed_model', 'm1');");
      Statements st(db);
      sqlite3_stmt* store = st.prepare("INSERT INTO vec.vec_store (model, hash, dims, vec) VALUES ('m1', ?1, ?2, ?3)");
      sqlite3_stmt* item = st.prepare(
          "INSERT INTO vec.vec_item (fts_rowid, chunk, entry_id, ai_ok, start, len, model, hash) "
          "SELECT e.rowid * 1024, 0, e.id, 1, 0, 40, 'm1', ?1 FROM main.entry e WHERE e.id = ?2");
      for (int i = 0; i < kChunks; ++i) {
        const std::string hash = fmt::format("h{}", i);
        const std::vector<uint8_t> blob = vector_blob(near_query(distance(distances)));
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
  auto& f = folders().vectors[dims];
  if (!f) f = std::make_unique<VectorFolder>(dims);
  return *f;
}

constexpr uint64_t kNearestWanted = 120;

// The plain statement for the nearest chunks: the model's vectors ranked by distance, the nearest
// 120 within the cut-off joined to their chunks, entries, collections and search rows, with the
// person's filter (not in the Trash) and each chunk's text. It leaves out the engine's one hit per
// entry and property (every entry here has one chunk) and the excerpt's trimming to characters.
constexpr const char* kPlainNearestSql =
    "WITH near(model, hash, d) AS MATERIALIZED (\n"
    "  SELECT model, hash, vec_distance_cosine(vec, ?1) AS d FROM vec.vec_store\n"
    "  WHERE model = 'm1' AND length(vec) = length(?1) ORDER BY d LIMIT ?2)\n"
    "SELECT i.entry_id, i.fts_rowid, substr(f.body, i.start + 1, i.len), near.d\n"
    "FROM near JOIN vec.vec_item i ON i.model = near.model AND i.hash = near.hash\n"
    "JOIN main.entry e ON e.id = i.entry_id\n"
    "JOIN main.collection c ON c.id = e.collection_id\n"
    "JOIN main.search_fts f ON f.rowid = i.fts_rowid\n"
    "WHERE near.d <= 0.9 AND e.deleted_at IS NULL AND c.deleted_at IS NULL\n"
    "ORDER BY near.d, i.fts_rowid";

std::vector<std::string> plain_nearest(sqlite3* db, sqlite3_stmt* s, const std::vector<uint8_t>& blob) {
  exec(db, "BEGIN DEFERRED");
  sqlite3_bind_blob(s, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  sqlite3_bind_int64(s, 2, static_cast<int64_t>(kNearestWanted));
  std::vector<std::string> ids;
  while (next_row(s)) {
    ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    benchmark::DoNotOptimize(sqlite3_column_text(s, 2));
    benchmark::DoNotOptimize(sqlite3_column_double(s, 3));
  }
  sqlite3_reset(s);
  exec(db, "COMMIT");
  return ids;
}

tw::Result<std::vector<MeaningHit>> our_nearest(VectorFolder& f) {
  NearestChunks ask;
  ask.model = "m1";
  ask.query = f.query;
  ask.wanted = kNearestWanted;
  return f.engine->read([&](Connection& c) { return vector_nearest(c, ask); });
}

bool same_nearest(benchmark::State& state, VectorFolder& f) {
  static std::map<int64_t, bool> checked;
  auto [it, fresh] = checked.try_emplace(state.range(0), false);
  if (fresh) {
    auto ours = our_nearest(f);
    if (!ours) throw std::runtime_error(ours.error().text());
    std::vector<std::string> ids;
    for (const MeaningHit& h : *ours) ids.push_back(h.entry_id);
    HeldWriter held(f);
    Statements st(held.db);
    it->second = ids.size() == kNearestWanted && ids == plain_nearest(held.db, st.prepare(kPlainNearestSql), vector_blob(f.query));
  }
  if (!it->second) state.SkipWithError("the two sides answer different chunks");
  return it->second;
}

void NearestOurs(benchmark::State& state) {
  VectorFolder& f = vector_folder(static_cast<int>(state.range(0)));
  if (!same_nearest(state, f)) return;
  size_t hits = 0;
  for (auto _ : state) {
    auto r = our_nearest(f);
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

void NearestRaw(benchmark::State& state) {
  VectorFolder& f = vector_folder(static_cast<int>(state.range(0)));
  if (!same_nearest(state, f)) return;
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare(kPlainNearestSql);
  const std::vector<uint8_t> blob = vector_blob(f.query);
  size_t rows = 0;
  for (auto _ : state) rows = plain_nearest(held.db, s, blob).size();
  state.counters["rows"] = static_cast<double>(rows);
}

// 100,000 messages in 1,000 chats; one word in every hundredth message. Beside them, for the
// plain side alone, an FTS5 table of the messages' texts in main.sqlite, as one would index them
// with SQLite's own tokenizer (the engine's index takes the same messages at its next write).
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
        "CREATE VIRTUAL TABLE main.bench_message_words USING fts5 (text, tokenize = 'unicode61 remove_diacritics 2', "
        "  prefix = '2 3');"
        "INSERT INTO main.bench_message_words (rowid, text) "
        "SELECT rowid, json_extract(parts_json, '$[0].text') FROM main.chat_message;"
        "COMMIT;");
    // The inserts above only queued their messages, as another program's would; the next write
    // of the engine folds their words into the index.
    auto drained = engine->write([](Connection&) -> tw::Result<bool> { return true; });
    if (!drained) throw std::runtime_error(drained.error().text());
  }
};

Folders::~Folders() { clear(); }
void Folders::clear() {
  chats.reset();
  vectors.clear();
  words.clear();
}

ChatFolder& chat_folder();
bool same_chat_hits(benchmark::State& state, ChatFolder& f);

void ChatDiscoveryOurs(benchmark::State& state) {
  ChatFolder& f = chat_folder();
  if (!same_chat_hits(state, f)) return;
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

// The same discovery by the pass over every stored text (the road of a file without the index).
void ChatDiscoveryScan(benchmark::State& state) {
  ChatFolder& f = chat_folder();
  if (!same_chat_hits(state, f)) return;
  const Actor person = Actor::user(f.engine->device_id());
  size_t hits = 0;
  for (auto _ : state) {
    auto r = f.engine->read([&](Connection& c) {
      return search_chats(c, person, ChatDiscovery{.query = "zebra"}, DiscoveryRoad::Scan);
    });
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    hits = r->messages.size();
  }
  state.counters["hits"] = static_cast<double>(hits);
}

ChatFolder& chat_folder() {
  if (!folders().chats) folders().chats = std::make_unique<ChatFolder>();
  return *folders().chats;
}

// The plain FTS5 query for the same hits: the words matched in the index, each match joined to
// its message and chat with discovery's filters, best first and then newest. It leaves out what
// discovery adds: the chats' records (their message counts and modes), the agent check on each
// chat and the excerpt cut around the first found word (FTS5's snippet stands in).
constexpr const char* kPlainChatSql =
    "SELECT m.id, m.chat_id, m.role, m.parts_json, m.created_at, "
    "  snippet(bench_message_words, 0, '[', ']', '\u2026', 30)\n"
    "FROM main.bench_message_words w\n"
    "CROSS JOIN main.chat_message m ON m.rowid = w.rowid\n"
    "JOIN main.chat c ON c.id = m.chat_id\n"
    "WHERE bench_message_words MATCH ?1 AND m.deleted_at IS NULL AND m.role IN ('user', 'assistant')\n"
    "  AND c.incognito = 0 AND c.deleted_at IS NULL\n"
    "ORDER BY bm25(bench_message_words), m.created_at DESC LIMIT 20";

std::vector<std::string> plain_chat_hits(sqlite3* db, sqlite3_stmt* s) {
  exec(db, "BEGIN DEFERRED");
  bind_borrowed(s, 1, "\"zebra\"*");
  std::vector<std::string> ids;
  while (next_row(s)) {
    ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    for (int col = 1; col < 6; ++col) benchmark::DoNotOptimize(sqlite3_column_text(s, col));
  }
  sqlite3_reset(s);
  exec(db, "COMMIT");
  return ids;
}

bool same_chat_hits(benchmark::State& state, ChatFolder& f) {
  static std::optional<bool> checked;
  if (!checked) {
    auto ours = host_search_chats(*f.engine, Actor::user(f.engine->device_id()), ChatDiscovery{.query = "zebra"});
    if (!ours) throw std::runtime_error(ours.error().text());
    std::vector<std::string> ids;
    for (const SessionMessage& m : ours->messages) ids.push_back(m.id);
    HeldWriter held(f);
    Statements st(held.db);
    checked = ids.size() == 20 && ids == plain_chat_hits(held.db, st.prepare(kPlainChatSql));
  }
  if (!*checked) state.SkipWithError("the two sides answer different messages");
  return *checked;
}

void ChatDiscoveryRaw(benchmark::State& state) {
  ChatFolder& f = chat_folder();
  if (!same_chat_hits(state, f)) return;
  HeldWriter held(f);
  Statements st(held.db);
  sqlite3_stmt* s = st.prepare(kPlainChatSql);
  size_t rows = 0;
  for (auto _ : state) rows = plain_chat_hits(held.db, s).size();
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(WordsOurs)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(WordsRaw)->ArgsProduct({{10'000, 100'000}, {0, 1}})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(NearestOurs)->Arg(384)->Arg(1024)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(NearestRaw)->Arg(384)->Arg(1024)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(MeaningSearchOurs)->Arg(384)->Arg(1024)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ChatDiscoveryOurs)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ChatDiscoveryScan)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(ChatDiscoveryRaw)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<RatioPair> pairs;
  for (const int entries : {10'000, 100'000}) {
    for (const int caller : {0, 1}) {
      pairs.push_back({fmt::format("words-only search over {} entries, {}", entries, caller == 0 ? "person" : "mcp"),
                       fmt::format("WordsOurs/{}/{}/process_time/real_time", entries, caller),
                       fmt::format("WordsRaw/{}/{}/process_time/real_time", entries, caller), 2});
    }
  }
  for (const int dims : {384, 1024}) {
    pairs.push_back({fmt::format("nearest 120 chunks of {} floats", dims),
                     fmt::format("NearestOurs/{}/process_time/real_time", dims),
                     fmt::format("NearestRaw/{}/process_time/real_time", dims), 2});
  }
  pairs.push_back({"chat discovery over 100,000 messages (chat word index) vs an FTS5 index of them",
                    "ChatDiscoveryOurs/process_time/real_time", "ChatDiscoveryRaw/process_time/real_time", 2});
  const int rc = run_with_ratios(argc, argv, std::move(pairs));
  folders().clear();
  return rc;
}
