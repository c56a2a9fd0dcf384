// The JSON layer's heavier uses beside the plain work underneath them.
//
// Debug text of a 1,000-row history answer (the text a tool's internal error embeds when the
// engine answers with another kind): every line with its command, its row changes and its
// inverse rendered in full, beside the answer's own JSON text written from the same records.
// Compare TwkDebugHistoryAnswer / TwkJsonHistoryAnswer; the counter "text_bytes" is the length
// of the text each gives.
//
// The commands of a 500 KB setup pack read and written as values beside RapidJSON:
// bench/setup_pack_commands.h.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/setup_pack_commands.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/query/answer_debug.h"
#include "core/tarnwick-core/query/query_answer.h"

namespace {

using namespace tw::core;

LogRow history_line(int i) {
  const std::string entry_id = "01890a5d-ac96-774b-bcce-b302099a" + std::to_string(1000 + i);
  const std::string property_id = "01890a5d-ac96-774b-bcce-b302099a0003";
  LogRow row;
  row.seq = 100000 + i;
  row.id = "01890a5d-ac96-774b-bcce-b30209aa" + std::to_string(1000 + i);
  row.group_id = "01890a5d-ac96-774b-bcce-b30209bb" + std::to_string(1000 + i / 4);
  row.hlc = "001760000000000:0000002a:01890a5d-ac96-774b-bcce-b302099a0002";
  row.actor_kind = i % 2 == 0 ? tw::schema::ActorKind::Ai : tw::schema::ActorKind::Twk;
  row.actor_name = i % 2 == 0 ? "Claude" : "";
  row.device_id = "01890a5d-ac96-774b-bcce-b302099a0009";
  row.entry_id = entry_id;
  row.collection_id = "01890a5d-ac96-774b-bcce-b302099a0001";
  if (i % 2 == 0) {
    Reason reason;
    reason.tool = "set_value";
    reason.note = "Logged the run of \u201cday " + std::to_string(i) + "\u201d";
    row.reason = reason;
  }
  row.at = 1760000000000 + i;
  ValueData data;
  data.num = 5.25 + i;
  row.op.command = Command(SetValue{.entry_id = entry_id, .property_id = property_id, .value = data});
  ValueRow stored;
  stored.entry_id = entry_id;
  stored.property_id = property_id;
  stored.num = 5.25 + i;
  stored.json = tw::json::Value(tw::json::Object{{"unit", tw::json::Value("km")}, {"raw", tw::json::Value(1e16)}});
  stored.hlc = row.hlc;
  row.op.rows = {RowChange(TableChange<ValueRow>{RowOp::Put, entry_id + "/" + property_id, stored})};
  ValueRow before = stored;
  before.num = 4.0 + i;
  row.inverse = {RowChange(TableChange<ValueRow>{RowOp::Put, entry_id + "/" + property_id, before})};
  return row;
}

const QueryAnswer& history_answer() {
  static const QueryAnswer answer = [] {
    LogAnswer log;
    log.lines.reserve(1000);
    for (int i = 0; i < 1000; ++i) log.lines.push_back(history_line(i));
    log.next_before_seq = 99999;
    return QueryAnswer{std::move(log)};
  }();
  return answer;
}

void TwkDebugHistoryAnswer(benchmark::State& state) {
  const QueryAnswer& answer = history_answer();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = query_answer_debug_text(answer);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(TwkDebugHistoryAnswer)->Unit(benchmark::kMillisecond);

void TwkJsonHistoryAnswer(benchmark::State& state) {
  const QueryAnswer& answer = history_answer();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text;
    write_query_answer_json(text, answer);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(TwkJsonHistoryAnswer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
