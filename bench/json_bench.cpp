// Reading and writing one log line's JSON: its operation and a large inverse (1,000 row changes
// of entries, values and settings), beside a general-purpose JSON library (RapidJSON) parsing
// the same text into its document and writing that document back. Compare Twk* / Rapid*.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>
#include <vector>

#include "core/json/tree.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/row_change.h"

namespace {

using namespace tw::core;

std::vector<RowChange> make_inverse(int n) {
  std::vector<RowChange> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const std::string id = "01890a5d-ac96-774b-bcce-b302099a" + std::to_string(1000 + i);
    switch (i % 3) {
      case 0: {
        EntryRow e;
        e.id = id;
        e.collection_id = "01890a5d-ac96-774b-bcce-b302099a0001";
        e.title = "Run along the river, \"easy\" pace #" + std::to_string(i);
        e.date_start = 1760000000000 + i;
        e.date_tz = "Europe/Berlin";
        e.order_key = "a" + std::to_string(i);
        e.hlc = "001760000000000:0000002a:01890a5d-ac96-774b-bcce-b302099a0002";
        e.created_at = e.updated_at = 1760000000000 + i;
        out.push_back(put_entry_change(std::move(e)));
        break;
      }
      case 1: {
        ValueRow v;
        v.entry_id = id;
        v.property_id = "01890a5d-ac96-774b-bcce-b302099a0003";
        v.num = 5.25 + i;
        v.text = "note";
        v.hlc = "001760000000000:0000002b:01890a5d-ac96-774b-bcce-b302099a0002";
        out.push_back(delete_value_change(std::move(v)));
        break;
      }
      default: {
        SettingRow s;
        s.key = "Hubs/Home" + std::to_string(i);
        s.json = tw::json::Value(tw::json::Object{{"version", tw::json::Value(1)},
                                                  {"blocks", tw::json::Value(tw::json::Array{tw::json::Value("a"),
                                                                                             tw::json::Value(2.5)})}});
        s.hlc = "001760000000000:0000002c:01890a5d-ac96-774b-bcce-b302099a0002";
        s.updated_at = 1760000000000 + i;
        out.push_back(put_setting_change(std::move(s)));
      }
    }
  }
  return out;
}

const std::string& inverse_text() {
  static const std::string text = row_changes_to_json(make_inverse(1000));
  return text;
}

void TwkReadInverse(benchmark::State& state) {
  const std::string& text = inverse_text();
  for (auto _ : state) {
    auto r = row_changes_from_text(text);
    if (!r) state.SkipWithError(r.error().text().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(TwkReadInverse)->Unit(benchmark::kMicrosecond);

void RapidReadInverse(benchmark::State& state) {
  const std::string& text = inverse_text();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(text.data(), text.size());
    if (d.HasParseError()) state.SkipWithError("parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(RapidReadInverse)->Unit(benchmark::kMicrosecond);

void TwkWriteInverse(benchmark::State& state) {
  const auto changes = make_inverse(1000);
  for (auto _ : state) {
    std::string out;
    write_row_changes_json(out, changes);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(TwkWriteInverse)->Unit(benchmark::kMicrosecond);

void RapidWriteInverse(benchmark::State& state) {
  rapidjson::Document d;
  d.Parse(inverse_text().data(), inverse_text().size());
  for (auto _ : state) {
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    benchmark::DoNotOptimize(buf.GetString());
  }
}
BENCHMARK(RapidWriteInverse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

namespace {
void TwkParseTreeOnly(benchmark::State& state) {
  const std::string& text = inverse_text();
  for (auto _ : state) {
    auto t = tw::json::Tree::parse(text);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(TwkParseTreeOnly)->Unit(benchmark::kMicrosecond);
}  // namespace
