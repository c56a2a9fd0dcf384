// Reading and writing one log line's JSON: its operation and a large inverse (1,000 row changes
// of entries, values and settings), beside a general-purpose JSON library (RapidJSON) parsing
// the same text into its document and writing that document back. Compare Twk* / Rapid*.
//
// Then the writers alone, each beside RapidJSON's Writer given the same members by hand:
// 1,000,000 value rows and 100,000 log lines (target: within 1.5x), 10,000,000 doubles in their
// shortest form beside std::to_chars alone (which has no switch between plain and exponent
// notation, and no ".0" for whole numbers), and a 200 KB context answer written again after
// every shortening step, as the query engine measures it. The ratios are printed after the table.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/json/tree.h"
#include "core/json/write.h"
#include "core/tarnwick-core/model/log_op.h"
#include "core/tarnwick-core/model/row_change.h"
#include "core/tarnwick-core/query/query_answer.h"

namespace {

using namespace tw::core;

// Row i takes its kind from i % 3, so 1,000 rows give 334 entry puts, 333 value deletes and 333
// setting puts, interleaved. The id suffix 1000 + i stays at four digits up to i = 8999, which
// keeps the ids of entries and values the same length.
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
        // The quotes inside the title have to be escaped on writing and unescaped on reading, so
        // neither path is measured on plain text alone.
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
        // A nested object with an array, a whole number and a fraction, so a setting brings free
        // JSON into the text beside the fixed columns.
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

// Built on the first call and kept for the life of the program. Its callers ask for it before
// their timed loop, so the build is not measured, and the two readers, the tree parse and
// RapidWriteInverse start from identical bytes.
const std::string& inverse_text() {
  static const std::string text = row_changes_to_json(make_inverse(1000));
  return text;
}

// Goes all the way from text to typed row changes, while RapidReadInverse stops at a generic
// document. The pair therefore compares unequal work, with the larger share on this side.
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
    // The document is made inside the loop, so its allocations and their release count towards the
    // time, as the result r does in TwkReadInverse. Parse copies the strings and leaves the shared
    // text unchanged for the next iteration.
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
    // A new string for each iteration, so growing it from empty is part of the time.
    // RapidWriteInverse likewise makes its buffer inside the loop; moving only one of them out
    // would tilt the ratio.
    std::string out;
    write_row_changes_json(out, changes);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(TwkWriteInverse)->Unit(benchmark::kMicrosecond);

void RapidWriteInverse(benchmark::State& state) {
  // Parsed once before the loop: only the walk over the finished document and the writing are
  // timed. The document keeps members in the order of the text, so they come out in that order
  // again.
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

// Reads the same text as TwkReadInverse but builds no row changes, which helps tell whether a
// slower read comes from parsing or from what follows it.
void TwkParseTreeOnly(benchmark::State& state) {
  const std::string& text = inverse_text();
  for (auto _ : state) {
    auto t = tw::json::Tree::parse(text);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(TwkParseTreeOnly)->Unit(benchmark::kMicrosecond);

// ---- the writers alone ----

using RapidWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// These counts are writes per iteration, not rows held in memory: with 1,000 distinct rows, each
// value row is written 1,000 times and each log row 100 times.
constexpr int kValueRows = 1'000'000;
constexpr int kLogRows = 100'000;
constexpr int kDoubles = 10'000'000;
// Distinct rows, cycled: the rows differ in their texts and numbers as stored rows do.
constexpr int kDistinct = 1000;

// Even rows hold a number, odd rows a text, and every third row also a start date, so the null and
// non-null branches of these members all run. Row 0 has 5.25 and a date, row 1 only a text, row 3
// a text and a date.
std::vector<ValueRow> sample_value_rows() {
  std::vector<ValueRow> rows;
  rows.reserve(kDistinct);
  for (int i = 0; i < kDistinct; ++i) {
    ValueRow v;
    v.entry_id = "01890a5d-ac96-774b-bcce-b302099a" + std::to_string(1000 + i);
    v.property_id = "01890a5d-ac96-774b-bcce-b302099a0003";
    if (i % 2 == 0) {
      v.num = 5.25 + i * 0.01;
    } else {
      v.text = "Ran " + std::to_string(i) + " km, \"easy\"";
    }
    if (i % 3 == 0) v.date_start = 1760000000000 + i;
    v.hlc = "001760000000000:0000002b:01890a5d-ac96-774b-bcce-b302099a0002";
    rows.push_back(std::move(v));
  }
  return rows;
}

// The key is written even when there is no value, followed by null, so a row has the same members
// whatever it holds.
void rapid_optional_text(RapidWriter& w, const char* key, const std::optional<std::string>& s) {
  w.Key(key);
  if (s) {
    w.String(s->data(), static_cast<rapidjson::SizeType>(s->size()));
  } else {
    w.Null();
  }
}
void rapid_text(RapidWriter& w, const char* key, const std::string& s) {
  w.Key(key);
  w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
}
// RapidJSON has a separate method for each number type and for booleans, so the caller passes the
// one to use as put. It runs only when a value is present.
template <class T, class F>
void rapid_optional(RapidWriter& w, const char* key, const std::optional<T>& v, F put) {
  w.Key(key);
  if (v) {
    put(*v);
  } else {
    w.Null();
  }
}

// The member list is kept by hand. If write_row_json gains, loses or renames a member, change it
// here too, or the ratio compares different texts; the "bytes" counters of the two benchmarks help
// to spot such a drift.
void rapid_value_row(RapidWriter& w, const ValueRow& v) {
  w.StartObject();
  rapid_text(w, "entryId", v.entry_id);
  rapid_text(w, "propertyId", v.property_id);
  rapid_optional_text(w, "text", v.text);
  rapid_optional(w, "num", v.num, [&](double d) { w.Double(d); });
  rapid_optional(w, "dateStart", v.date_start, [&](int64_t n) { w.Int64(n); });
  rapid_optional(w, "dateEnd", v.date_end, [&](int64_t n) { w.Int64(n); });
  rapid_optional_text(w, "dateTz", v.date_tz);
  rapid_optional(w, "allDay", v.all_day, [&](bool b) { w.Bool(b); });
  rapid_optional(w, "bool", v.boolean, [&](bool b) { w.Bool(b); });
  w.Key("json");
  w.Null();  // the sample rows hold no free JSON
  rapid_text(w, "hlc", v.hlc);
  w.EndObject();
}

// Writes `count` rows, cycling through `rows`, each into one buffer made empty again, as a row
// change or a sync line writes it; `write(row)` gives the bytes of the text it wrote.
template <class Row, class Write>
void write_each(benchmark::State& state, const std::vector<Row>& rows, int count, Write write) {
  size_t bytes = 0;
  for (auto _ : state) {
    // Set back at the start of each iteration, so the counter reports the bytes of one pass over
    // count rows and does not depend on how many iterations were run.
    bytes = 0;
    // The index wraps at kDistinct: write 999 takes the last sample row and write 1000 takes row 0
    // again.
    for (int i = 0; i < count; ++i) bytes += write(rows[static_cast<size_t>(i % kDistinct)]);
    benchmark::ClobberMemory();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Our writer into a reused text.
template <class Row, class Writer>
void twk_write_each(benchmark::State& state, const std::vector<Row>& rows, int count, Writer writer) {
  std::string out;
  write_each(state, rows, count, [&](const Row& row) {
    // Without this the row would be added behind the previous ones and the returned size would
    // cover them all. Clearing normally keeps the string's memory, so after the longest row there
    // is little left to allocate.
    out.clear();
    writer(out, row);
    benchmark::DoNotOptimize(out.data());
    return out.size();
  });
}

// RapidJSON's writer into a reused buffer.
template <class Row, class Writer>
void rapid_write_each(benchmark::State& state, const std::vector<Row>& rows, int count, Writer writer) {
  rapidjson::StringBuffer buf;
  RapidWriter w(buf);
  write_each(state, rows, count, [&](const Row& row) {
    buf.Clear();
    // Once a writer has finished a root object it does not accept a second one. Reset clears that
    // state and its nesting levels, so it is needed before each row in addition to emptying the
    // buffer.
    w.Reset(buf);
    writer(w, row);
    benchmark::DoNotOptimize(buf.GetString());
    return buf.GetSize();
  });
}

void TwkWriteValueRows(benchmark::State& state) {
  // The sample rows are a temporary built before the timed loop starts. It lives until this call
  // returns, so the reference that write_each holds stays valid throughout.
  twk_write_each(state, sample_value_rows(), kValueRows,
                 [](std::string& out, const ValueRow& row) { write_row_json(out, row); });
}
BENCHMARK(TwkWriteValueRows)->Unit(benchmark::kMillisecond);

void RapidWriteValueRows(benchmark::State& state) {
  rapid_write_each(state, sample_value_rows(), kValueRows, rapid_value_row);
}
BENCHMARK(RapidWriteValueRows)->Unit(benchmark::kMillisecond);

// A log line of a tag created: its command, the row change it made and the inverse that undoes it.
std::vector<LogRow> sample_log_rows() {
  std::vector<LogRow> rows;
  rows.reserve(kDistinct);
  for (int i = 0; i < kDistinct; ++i) {
    const std::string id = "01890a5d-ac96-774b-bcce-b302099a" + std::to_string(1000 + i);
    // The id appears three times: in the command, in the row change and in the row itself.
    // Building the operation from text gives typed values of the kinds rapid_log_row expects, a
    // CreateTag command and tag row changes.
    const std::string op_text = R"({"command":{"op":"createTag","id":")" + id + R"(","name":"tag )" + std::to_string(i) +
                                R"("},"rows":[{"table":"tag","op":"put","id":")" + id + R"(","row":{"id":")" + id +
                                R"(","name":"tag )" + std::to_string(i) +
                                R"(","color":null,"hlc":"001760000000000:0000002b:D1","createdAt":1760000000000,)"
                                R"("updatedAt":1760000000000,"deletedAt":null}}]})";
    auto op = log_op_from_text(op_text);
    // A sample that does not parse ends the whole run, so no figures are reported for rows that
    // lack their operation.
    if (!op) std::abort();
    LogRow row;
    row.seq = 1000 + i;
    row.id = id;
    row.group_id = "01890a5d-ac96-774b-bcce-b302099a0009";
    row.hlc = "001760000000000:0000002b:01890a5d-ac96-774b-bcce-b302099a0002";
    row.actor_kind = tw::schema::ActorKind::User;
    row.actor_name = "you";
    row.device_id = "01890a5d-ac96-774b-bcce-b302099a0002";
    if (i % 2 == 0) row.collection_id = "01890a5d-ac96-774b-bcce-b302099a0001";
    row.op = std::move(*op);
    TagRow gone;
    gone.id = id;
    row.inverse.push_back(delete_tag_change(std::move(gone)));
    row.at = 1760000000000 + i;
    rows.push_back(std::move(row));
  }
  return rows;
}

void rapid_tag_row(RapidWriter& w, const TagRow& t) {
  w.StartObject();
  rapid_text(w, "id", t.id);
  rapid_text(w, "name", t.name);
  rapid_optional_text(w, "color", t.color);
  rapid_text(w, "hlc", t.hlc);
  w.Key("createdAt");
  w.Int64(t.created_at);
  w.Key("updatedAt");
  w.Int64(t.updated_at);
  rapid_optional(w, "deletedAt", t.deleted_at, [&](int64_t n) { w.Int64(n); });
  w.EndObject();
}

// Works for changes of the tag table only: std::get throws if the change holds another table. That
// holds for sample_log_rows, whose rows and inverses are all tag changes.
void rapid_tag_change(RapidWriter& w, const RowChange& change) {
  const auto& c = std::get<TableChange<TagRow>>(change);
  w.StartObject();
  w.Key("table");
  w.String("tag");
  w.Key("op");
  w.String(c.op == RowOp::Put ? "put" : "delete");
  rapid_text(w, "id", c.id);
  w.Key("row");
  if (c.row) {
    rapid_tag_row(w, *c.row);
  } else {
    w.Null();
  }
  w.EndObject();
}

// Tied to the rows of sample_log_rows: the command must be a CreateTag, and "user" and the null
// reason are written as constants because every sample row has that actor and no reason. Varying
// those fields in the samples means reading them from the row here.
void rapid_log_row(RapidWriter& w, const LogRow& row) {
  const auto& create = std::get<CreateTag>(row.op.command);
  w.StartObject();
  w.Key("seq");
  w.Int64(row.seq);
  rapid_text(w, "id", row.id);
  rapid_text(w, "groupId", row.group_id);
  rapid_text(w, "hlc", row.hlc);
  w.Key("actorKind");
  w.String("user");
  rapid_text(w, "actorName", row.actor_name);
  rapid_text(w, "deviceId", row.device_id);
  rapid_optional_text(w, "origin", row.origin);
  rapid_optional_text(w, "entryId", row.entry_id);
  rapid_optional_text(w, "collectionId", row.collection_id);
  w.Key("reason");
  w.Null();
  w.Key("op");
  w.StartObject();
  w.Key("command");
  w.StartObject();
  w.Key("op");
  w.String("createTag");
  rapid_text(w, "id", create.id);
  rapid_text(w, "name", create.name);
  w.EndObject();
  w.Key("rows");
  w.StartArray();
  for (const RowChange& c : row.op.rows) rapid_tag_change(w, c);
  w.EndArray();
  w.EndObject();
  w.Key("inverse");
  w.StartArray();
  for (const RowChange& c : row.inverse) rapid_tag_change(w, c);
  w.EndArray();
  w.Key("at");
  w.Int64(row.at);
  w.EndObject();
}

void TwkWriteLogRows(benchmark::State& state) {
  twk_write_each(state, sample_log_rows(), kLogRows, write_log_row_json);
}
BENCHMARK(TwkWriteLogRows)->Unit(benchmark::kMillisecond);

void RapidWriteLogRows(benchmark::State& state) {
  rapid_write_each(state, sample_log_rows(), kLogRows, rapid_log_row);
}
BENCHMARK(RapidWriteLogRows)->Unit(benchmark::kMillisecond);

// Doubles of every kind a value holds: amounts of a few decimals, whole numbers, and any bits.
std::vector<double> sample_doubles() {
  // The fixed seed makes the generator give the same sequence on each run, so both double
  // benchmarks format the same list although each builds its own.
  std::mt19937_64 random(20261220);
  std::vector<double> out;
  out.reserve(1 << 16);
  // The list has exactly 65,536 values because the benchmarks index it with & 0xffff. The loop
  // runs on the size, not on a counter: when a bit pattern is rejected the size stays the same,
  // and the next pass tries the same case again with new bits.
  while (out.size() < (1 << 16)) {
    switch (out.size() % 3) {
      // Two decimals from 0 to 9999.99: a draw of 123456 becomes 1234.56. The next case gives
      // whole numbers from 0 to 99,999.
      case 0: out.push_back(static_cast<double>(random() % 1'000'000) / 100.0); break;
      case 1: out.push_back(static_cast<double>(random() % 100'000)); break;
      default: {
        const uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Random bits can also form an infinity or a NaN, for which JSON has no number, so only
        // finite values are kept.
        if (std::isfinite(d)) out.push_back(d);
      }
    }
  }
  return out;
}

void TwkWriteDoubles(benchmark::State& state) {
  const std::vector<double> values = sample_doubles();
  char room[tw::json::kMaxNumberText];
  for (auto _ : state) {
    size_t bytes = 0;
    // write_float returns the end of the text, so subtracting room gives its length. Adding the
    // lengths up keeps every call's result in use. The 10,000,000 writes go through the list about
    // 152 times, and each one overwrites the same buffer.
    for (int i = 0; i < kDoubles; ++i) bytes += static_cast<size_t>(tw::json::write_float(room, values[i & 0xffff]) - room);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(TwkWriteDoubles)->Unit(benchmark::kMillisecond);

void ToCharsDoubles(benchmark::State& state) {
  const std::vector<double> values = sample_doubles();
  char room[tw::json::kMaxNumberText];
  for (auto _ : state) {
    size_t bytes = 0;
    // The same loop, list and buffer size as TwkWriteDoubles, so the difference between the two
    // lies in the formatting call. to_chars adds no terminating zero, hence the length from ptr.
    for (int i = 0; i < kDoubles; ++i) bytes += static_cast<size_t>(std::to_chars(room, room + sizeof room, values[i & 0xffff]).ptr - room);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(ToCharsDoubles)->Unit(benchmark::kMillisecond);

// A context answer of about 200 KB: an entry with its fields and 675 entries nearby. The query
// engine takes away one item at a time and writes the whole answer again to measure it, until the
// estimate is within the budget.
ContextAnswer large_context_answer() {
  ContextAnswer a;
  a.entry.ref = EntryRef{.id = "01890a5d-ac96-774b-bcce-b302099a0000", .title = "Training log",
                         .collection_id = "c", .collection_name = "Runs", .date_start = 1760000000000};
  // Each field holds its 400 letters twice, as a JSON value and as plain text. Shortening does not
  // touch the fields, so they are part of every text written, down to the last.
  for (int i = 0; i < 20; ++i) {
    const std::string text(400, static_cast<char>('a' + i));
    a.entry.fields.push_back(FieldValue{"p" + std::to_string(i), "Notes " + std::to_string(i), PropertyKind::Text,
                                        tw::json::Value(text), text});
  }
  for (int i = 0; i < 675; ++i) {
    // The arrow in the title lies outside ASCII, so the writer meets multibyte characters 675
    // times in the first text.
    a.nearby.push_back(EntryRef{.id = "01890a5d-ac96-774b-bcce-b302099a" + std::to_string(1000 + i),
                                .title = "Easy run along the river, lap " + std::to_string(i) + " \u2192 home",
                                .collection_id = "01890a5d-ac96-774b-bcce-b302099a0001",
                                .collection_name = "Runs",
                                .date_start = 1760000000000 + i,
                                .date_end = 1760000360000 + i});
  }
  return a;
}

void TwkContextShortening(benchmark::State& state) {
  const ContextAnswer full = large_context_answer();
  std::string first;
  // Written once before the loop, only to report the size of the full answer as "firstBytes".
  write_query_answer_json(first, QueryAnswer(full));
  constexpr uint32_t kMaxTokens = 8000;  // 32 KB of text
  int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration shortens its own copy, since the next one has to start from the full answer
    // again. Making the copy is not timed.
    ContextAnswer a = full;
    state.ResumeTiming();
    steps = 0;
    for (;;) {
      std::string text;
      write_query_answer_json(text, QueryAnswer(a));
      ++steps;
      // Tested after writing and counting, so "writes" includes the text that finally fits. It is
      // 1 if the full answer fits at once and at most 676, the full answer plus one write per
      // removed entry. The check for an empty list ends the loop even when the fields alone exceed
      // the budget.
      if (answer_token_estimate(text) <= kMaxTokens || a.nearby.empty()) break;
      // Takes the last entry of the list first, so lap 674 goes before lap 673.
      a.nearby.pop_back();
    }
    benchmark::DoNotOptimize(a);
  }
  state.counters["firstBytes"] = static_cast<double>(first.size());
  state.counters["writes"] = static_cast<double>(steps);
}
BENCHMARK(TwkContextShortening)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Each line names our benchmark first and the one it is divided by second. The names are the
  // function names that BENCHMARK registers, so renaming a function means changing its text here
  // too. The last number is the 1.5 target where one is set; the pairs without a target have 0.
  return tw::bench::run_with_ratios(argc, argv,
                                    {{"1,000,000 value rows, ours over RapidJSON", "TwkWriteValueRows", "RapidWriteValueRows", 1.5},
                                     {"100,000 log lines, ours over RapidJSON", "TwkWriteLogRows", "RapidWriteLogRows", 1.5},
                                     {"10,000,000 doubles, ours over std::to_chars alone", "TwkWriteDoubles", "ToCharsDoubles", 0},
                                     {"inverse of 1,000 changes, ours over RapidJSON", "TwkWriteInverse", "RapidWriteInverse", 0}});
}
