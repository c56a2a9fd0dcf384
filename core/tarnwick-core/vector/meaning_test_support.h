// Shared by the tests of meaning search: an engine with rows seeded straight into the files, the
// full-text rows rebuilt as the write path does, and the tests acting as the vector indexer
// (chunk rows, little-endian float vectors, the account's model) with models of their own.
#pragma once

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/tarnwick-core/engine_shared.h"
#include "core/tarnwick-core/locked/entry_side.h"
#include "core/tarnwick-core/read/read_rows_test_support.h"
#include "core/tarnwick-core/storage/main_database.h"
#include "core/tarnwick-core/vector/nearest_chunks.h"
#include "core/tarnwick-core/vector/vector_state.h"
#include "core/tarnwick-core/write/search_rows.h"

namespace tw::core::meaning_test {

using case_test::collection_row;
using case_test::entry_row;
using case_test::property_row;
using read_test::ai_caller;
using read_test::user_caller;
inline Actor mcp_caller() { return Actor::make(schema::ActorKind::Mcp, "desk", "dev-1"); }

// Answers each text with the vector set for it, else with `fallback`; counts its calls.
class TestEmbedder : public Embedder {
 public:
  explicit TestEmbedder(std::string model) : model_(std::move(model)) {}
  std::string model_id() const override { return model_; }
  ModelResult<std::vector<std::vector<float>>> embed_texts(const std::vector<std::string>& texts) override {
    ++calls;
    if (error) return std::unexpected(*error);
    if (answer_nothing) return std::vector<std::vector<float>>{};
    std::vector<std::vector<float>> out;
    for (const std::string& t : texts) {
      auto it = vectors.find(t);
      out.push_back(it != vectors.end() ? it->second : fallback);
    }
    return out;
  }
  std::map<std::string, std::vector<float>> vectors;
  std::vector<float> fallback{1, 0, 0};
  bool answer_nothing = false;
  std::optional<ModelError> error;
  int calls = 0;

 private:
  std::string model_;
};

// Scores each text by the given function; remembers what it was sent.
class TestReranker : public Reranker {
 public:
  std::string reranker_name() const override { return "test-reranker"; }
  ModelResult<std::vector<float>> rerank(std::string_view query, const std::vector<std::string>& texts) override {
    sent_query = std::string(query);
    sent = texts;
    if (error) return std::unexpected(*error);
    std::vector<float> out;
    for (size_t i = 0; i < texts.size(); ++i) out.push_back(score(texts[i]));
    if (drop_one && !out.empty()) out.pop_back();
    return out;
  }
  std::function<float(const std::string&)> score = [](const std::string&) { return 0.0f; };
  bool drop_one = false;
  std::optional<ModelError> error;
  std::string sent_query;
  std::vector<std::string> sent;
};

class MeaningTest : public read_test::RowsTest {
 protected:
  void add(EntryRow row) {
    seed_entry(row);
    index(row.id);
  }
  void index(std::string_view id) {
    seed([&](Connection& c) {
      auto place = entry_schema(c, id);
      ASSERT_TRUE(place && *place);
      ASSERT_TRUE(entry_search_rows(c, id, (*place)->side));
    });
  }
  void set_model(std::string_view model) {
    seed([&](Connection& c) { ASSERT_TRUE(meta_set(c, "embed_model", model)); });
  }
  VectorState& vectors() { return engine().shared()->vectors; }

  // Stores one chunk of the entry's search row whose property id is `property` (in the file
  // that holds the entry), with its vector; start and len are byte offsets into the row's body.
  void add_chunk(std::string_view entry, std::string_view property, const std::vector<float>& vec,
                 std::string_view model = "m1", int64_t chunk = 0, bool ai_ok = true, int64_t start = 0,
                 int64_t len = 1 << 20) {
    seed([&](Connection& c) {
      auto place = entry_schema(c, entry);
      ASSERT_TRUE(place && *place);
      const bool locked = (*place)->side == Side::Locked;
      const std::string fts = locked ? "locked" : "main";
      const std::string vs = locked ? "locked" : "vec";
      auto st = prepare_sql(c, fmt::format("SELECT min(rowid) FROM {}.search_fts WHERE entry_id = ?1 AND property_id = ?2", fts));
      ASSERT_TRUE(st);
      auto rowid = query_row(*st, {entry, property}, column<std::optional<int64_t>>(0));
      ASSERT_TRUE(rowid && *rowid) << entry << " " << property;
      const std::string hash = fmt::format("{}-{}-{}", entry, **rowid, chunk);
      const std::vector<uint8_t> blob = vector_blob(vec);
      auto store = prepare_sql(c, fmt::format("INSERT OR REPLACE INTO {}.vec_store (model, hash, dims, vec) VALUES (?1, ?2, ?3, ?4)", vs));
      ASSERT_TRUE(store);
      ASSERT_TRUE(run_prepared_statement(*store, {model, hash, static_cast<int64_t>(vec.size()), Param(std::span<const uint8_t>(blob))}));
      auto item = prepare_sql(c, fmt::format("INSERT OR REPLACE INTO {}.vec_item (fts_rowid, chunk, entry_id, ai_ok, start, len, model, hash) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)", vs));
      ASSERT_TRUE(item);
      ASSERT_TRUE(run_prepared_statement(*item, {**rowid, chunk, entry, ai_ok, start, len, model, hash}));
    });
  }
  // The indexer has caught up: nothing waits.
  void indexed() { exec("DELETE FROM main.vec_queue"); }
  void queue(std::string_view entry) {
    exec(fmt::format("INSERT INTO main.vec_queue (entry_id, at) VALUES ('{}', 1)", entry));
  }
};

// A unit vector at cosine distance `d` from (1, 0, 0).
inline std::vector<float> at_distance(double d) {
  const double cos = 1.0 - d;
  const double sin = std::sqrt(std::max(0.0, 1.0 - cos * cos));
  return {static_cast<float>(cos), static_cast<float>(sin), 0.0f};
}

}  // namespace tw::core::meaning_test
