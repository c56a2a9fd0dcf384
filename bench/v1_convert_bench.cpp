// The importer's converters of properties, memory facts, agents, skills and chats over a large
// v1 database held in memory (2,000 bindings in 200 collections, 50,000 memory facts, 1,000
// agents with 7,000 instruction and persona rows, 5,000 skills, 10,000 chats with 100,000
// messages and 50,000 AI turns), beside a plain walk that only visits every member of the same
// row documents once (the least any reader of them does). Peak memory is the process's resident
// high-water mark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/importer/convert/agents.h"
#include "core/importer/convert/chats.h"
#include "core/importer/convert/conversion_state.h"
#include "core/importer/convert/memory_facts.h"
#include "core/importer/convert/property_settings.h"
#include "core/importer/convert/row_orders.h"
#include "core/importer/convert/skills.h"
#include "core/importer/source/v1_columns.h"
#include "core/importer/keys/key_rewriter.h"
#include "core/importer/source/v1_copy.h"
#include "core/json/codec.h"

namespace {

using namespace tw;
using namespace tw::importer;

// The parse result is dereferenced untested, so `text` must be valid JSON.
json::Value doc(const std::string& text) { return *json::from_text<json::Value>(text); }

void add(V1Copy& copy, const std::string& table, std::string id, const std::string& text) {
  copy.tables[table].push_back(V1Row{std::move(id), doc(text), std::nullopt});
}

// Zeros on the left make ids of one prefix sort as text in number order: num(42) gives 000042. A
// number wider than `width` is kept whole, since max stops the pad length from going negative and
// becoming a huge size_t.
std::string num(int64_t i, int width = 6) {
  std::string s = std::to_string(i);
  return std::string(static_cast<size_t>(std::max<int>(0, width - static_cast<int>(s.size()))), '0') + s;
}

// Built on the first call and then shared, so both benchmarks read the same rows. Rows refer to
// each other by prefix plus num(), so a prefix or width has to change in every table that uses it.
const V1Copy& big_copy() {
  static const V1Copy copy = [] {
    V1Copy c;
    const char* kinds[] = {"text", "number", "date", "multi_tag", "relation", "stopwatch", "formula", "json", "image",
                           "weather"};
    // 200 is a multiple of 10, so the ten settings of a collection share one kind and one
    // display_order: rows 7, 207, 407 and so on all land in c000007 as json at 7.
    for (int i = 0; i < 2000; ++i) {
      add(c, "property_settings", "ps" + num(i),
          R"({"collection_id":"c)" + num(i % 200) + R"(","kind":")" + kinds[i % 10] + R"(","display_order":)" +
              std::to_string(i % 10) +
              R"(,"column_span":2,"config":{"unit":"kg","image_shape":"round","some_key":1},"default_value":{"number":3}})");
    }
    // Each fact supersedes the one before it, a single chain of 50,000 in which fact 0 names
    // itself. Five facts share each session id.
    for (int i = 0; i < 50000; ++i) {
      add(c, "memory_facts", "f" + num(i),
          R"({"content":"Fact number )" + std::to_string(i) + R"(","category":"cat)" + std::to_string(i % 20) +
              R"(","state":"approved","created_at":"2024-05-01T10:20:30.123Z","confidence":0.8,)"
              R"("source_session_id":"s)" + num(i % 10000) + R"(","supersedes_id":"f)" + num(i > 0 ? i - 1 : 0) + R"("})");
    }
    for (int i = 0; i < 1000; ++i) {
      add(c, "agents", "a" + num(i),
          R"({"agent_key":"agent-)" + std::to_string(i) + R"(","display_name":"Agent","system_prompt":"Be good",)"
              R"("created_at":"2024-01-01","sort_order":)" + std::to_string(i) + "}");
    }
    // The key is spelled Agent- here but agent- in the agents table. Rows 1000 to 1499 name an
    // agent that has no row, and rows 1500 to 1999 repeat keys 0 to 499.
    for (int i = 0; i < 2000; ++i) {
      add(c, "user_agent_personalities", "u" + num(i),
          R"({"agent_key":"Agent-)" + std::to_string(i % 1500) + R"(","system_prompt":"Mine","is_default":true})");
    }
    for (int i = 0; i < 5000; ++i) {
      add(c, "persona_versions", "p" + num(i),
          R"({"agent_key":"agent-)" + std::to_string(i % 1000) + R"(","body":"Persona text","created_at":"2024-02-01"})");
    }
    for (int i = 0; i < 5000; ++i) {
      add(c, "agent_skills", "k" + num(i),
          R"({"name":"Skill","body":"Do the thing","enabled":true,"topics":["a","b"],"version":"2"})");
    }
    // Keys 1000 to 1199 have no agents row, which gives 1,600 of these chats an unknown agent.
    for (int i = 0; i < 10000; ++i) {
      add(c, "chat_sessions", "s" + num(i),
          R"({"agent_key":"agent-)" + std::to_string(i % 1200) + R"(","title":"Chat","created_at":"2024-03-01"})");
    }
    for (int i = 0; i < 50000; ++i) {
      add(c, "ai_turns", "t" + num(i), R"({"model":"m","input_tokens":100,"output_tokens":"20","actual_cost":0.01})");
    }
    // Ten messages per chat. Messages 50000 to 59999 name turns past the last one, t049999; from
    // 60000 on the turn ids start again at t000000.
    for (int i = 0; i < 100000; ++i) {
      add(c, "chat_messages", "m" + num(i),
          R"({"session_id":"s)" + num(i % 10000) + R"(","role":"assistant","created_at":"2024-03-01T10:00:00Z",)"
              R"("content":{"text":"Hello there","plan":[1,2],"extra_bit":true},"turn_id":"t)" + num(i % 60000) +
              R"(","metadata":{"context_refs":[{"id":"e1","label":"E"}]}})");
    }
    return c;
  }();
  return copy;
}

// Fills the setting and collection lookups that the converters receive with the state. The rows
// are reached through `state`, so state.v1 has to be set before the call.
void prepare(ConversionState& state) {
  reserve_row_fates(state, state);  // as the walk does before its first pass
  for (const V1Row& row : v1_table(state, "property_settings")) {
    V1PropertySetting s;
    s.id = row.id;
    s.collection_id = *text_member(row.doc, "collection_id");
    s.kind = *text_member(row.doc, "kind");
    s.name = "Property";
    s.document = row.doc;
    s.position = v1_whole_number(row.doc.find("display_order")).value_or(0);
    state.keys->property_collection.emplace(s.id, s.collection_id);
    state.converted_collections.insert(s.collection_id);
    state.settings_by_collection[s.collection_id].push_back(s.id);
    state.settings_by_id.emplace(s.id, std::move(s));
  }
  // Only after the loop is each collection's list of ids complete.
  for (auto& [collection, ids] : state.settings_by_collection) sort_in_setting_order(state, ids);
}

// The mark never falls, so it covers everything the process has done so far, the building of
// big_copy() included. Linux gives it in kilobytes.
int64_t peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int64_t rows_of(const V1Copy& copy) {
  int64_t n = 0;
  for (const auto& [name, rows] : copy.tables) n += static_cast<int64_t>(rows.size());
  return n;
}

void BM_Converters(benchmark::State& bench) {
  const V1Copy& copy = big_copy();
  size_t commands = 0;
  for (auto _ : bench) {
    // A new state per iteration keeps commands from piling up; making, preparing and destroying it
    // all count in the measured time.
    ConversionState state;
    state.v1 = &copy;
    prepare(state);
    convert_property_settings(state);
    convert_memory_facts(state, state);
    convert_agents(state, state);
    convert_skills(state, state);
    convert_chats(state, state);
    commands = take_commands(state).size();
    benchmark::DoNotOptimize(commands);
  }
  bench.SetItemsProcessed(bench.iterations() * rows_of(copy));
  bench.counters["commands"] = static_cast<double>(commands);
  bench.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kb()) / 1024.0;
}

// Counts one per value plus the length of each key: {"a":[1,2]} gives 1 + 1 + 3 = 5.
size_t visit(const json::Value& v) {
  size_t n = 1;
  if (v.is_object()) {
    for (const auto& [k, m] : v.as_object()) n += k.size() + visit(m);
  } else if (v.is_array()) {
    for (const auto& m : v.as_array()) n += visit(m);
  }
  return n;
}

void BM_PlainWalk(benchmark::State& bench) {
  const V1Copy& copy = big_copy();
  for (auto _ : bench) {
    size_t n = 0;
    for (const auto& [name, rows] : copy.tables) {
      for (const V1Row& row : rows) n += visit(row.doc);
    }
    benchmark::DoNotOptimize(n);
  }
  bench.SetItemsProcessed(bench.iterations() * rows_of(copy));
  bench.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kb()) / 1024.0;
}
// Benchmarks run in the order of registration, so the walk reports its peak before the converters
// can raise it.
BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Converters)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
