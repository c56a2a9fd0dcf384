// Reading the bodies of 10,000 pulled sync lines (each with its actor, reason, seen map and a few
// row operations) into records, beside a general-purpose JSON library (RapidJSON) parsing the
// same texts into its document. RapidJSON only tokenises and builds its tree: it checks no key,
// kind or range, builds no record and keeps no UTF-8 check unless asked (asked here, to match).
// Compare TwkReadBodies / RapidParseBodies (and TwkReadBodiesFromBytes, the opened-seal path).
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <span>
#include <string>
#include <vector>

#include "core/tarnwick-core/sync/sync_records.h"

namespace {

using namespace tw::core;
using namespace tw::core::sync;

std::vector<std::string> make_bodies(int n) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string id = "01890a5d-ac96-774b-bcce-b30209" + std::to_string(100000 + i);
    Body b;
    b.v = 1;
    b.id = id;
    b.group = id;
    b.hlc = "001760000000000:" + std::to_string(1000 + i) + ":01890a5d-ac96-774b-bcce-b302099a0002";
    b.at = 1760000000000 + i;
    b.actor = BodyActor{tw::schema::ActorKind::Ai, "Assistant"};
    Reason r;
    r.chat_id = "01890a5d-ac96-774b-bcce-b302099a0010";
    r.tool = "update_entry";
    b.reason = r;
    b.collection = "01890a5d-ac96-774b-bcce-b302099a0001";
    b.seen = {{"01890a5d-ac96-774b-bcce-b302099a0003", static_cast<uint64_t>(i)},
              {"01890a5d-ac96-774b-bcce-b302099a0004", 17}};
    b.dl = 2;
    b.dlh = "3b7e0c1d9f2a4b5c6d7e8f90a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";
    SyncPut put;
    put.table = "entry";
    put.key = id;
    put.row = tw::json::Value(tw::json::Object{{"id", tw::json::Value(id)},
                                               {"title", tw::json::Value("Run along the river, \"easy\" pace")},
                                               {"updatedAt", tw::json::Value(int64_t{1760000000000} + i)}});
    put.fh = std::map<std::string, std::string, std::less<>>{{"_created", "h0"}, {"title", b.hlc}};
    b.ops.push_back(std::move(put));
    b.ops.push_back(SyncDel{"value", id + ":01890a5d-ac96-774b-bcce-b302099a0005"});
    out.push_back(write_body_json(b));
  }
  return out;
}

const std::vector<std::string>& bodies() {
  static const std::vector<std::string> texts = make_bodies(10000);
  return texts;
}

int64_t total_bytes(const std::vector<std::string>& texts) {
  int64_t n = 0;
  for (const std::string& t : texts) n += static_cast<int64_t>(t.size());
  return n;
}

void TwkReadBodies(benchmark::State& state) {
  const auto& texts = bodies();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto b = parse_body_json(t);
      if (!b) state.SkipWithError(b.error().text().c_str());
      benchmark::DoNotOptimize(b);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
}
BENCHMARK(TwkReadBodies)->Unit(benchmark::kMillisecond);

void TwkReadBodiesFromBytes(benchmark::State& state) {
  const auto& texts = bodies();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      auto b = parse_body_json_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(t.data()), t.size()));
      if (!b) state.SkipWithError(b.error().text().c_str());
      benchmark::DoNotOptimize(b);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
}
BENCHMARK(TwkReadBodiesFromBytes)->Unit(benchmark::kMillisecond);

void RapidParseBodies(benchmark::State& state) {
  const auto& texts = bodies();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      rapidjson::Document d;
      d.Parse<rapidjson::kParseValidateEncodingFlag>(t.data(), t.size());
      if (d.HasParseError()) state.SkipWithError(rapidjson::GetParseError_En(d.GetParseError()));
      benchmark::DoNotOptimize(d);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
}
BENCHMARK(RapidParseBodies)->Unit(benchmark::kMillisecond);

// Writing the same bodies back, beside nothing: the writer's own cost per line.
void TwkWriteBodies(benchmark::State& state) {
  std::vector<Body> parsed;
  for (const std::string& t : bodies()) parsed.push_back(*parse_body_json(t));
  for (auto _ : state) {
    for (const Body& b : parsed) {
      std::string out = write_body_json(b);
      benchmark::DoNotOptimize(out);
    }
  }
}
BENCHMARK(TwkWriteBodies)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
