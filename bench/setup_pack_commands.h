// The commands of a setup pack of about 500 KB read from their parsed values with
// command_from_value and written back with command_to_value, as install_setup and make_setup do,
// beside RapidJSON parsing the pack's text into its document and writing that document out.
// Included by one benchmark program (it registers benchmarks); compare TwkPackCommandsFromValue
// with RapidPackParse and TwkPackCommandsToValue with RapidPackWrite (target: within 2x). The
// counter "commands" is the number of commands in the pack.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/commands/command.h"

namespace setup_pack_bench {

// One collection of a pack: the collection with its views and a preset, its properties with
// their configs, and entries with values, members and a document each.
inline void add_collection(std::string& out, int c) {
  // Number 3 gives an id ending in b30200000003. Properties, views and entries append suffixes
  // such as -p1 or -e00 to it, so ids stay distinct between collections as long as c differs.
  const std::string col = fmt::format("01890a5d-ac96-774b-bcce-b30200{:06}", c);
  // Writes the comma before an object, not after it, so the array never ends in one. The text must
  // already hold its opening bracket: a size of 1 means nothing follows it yet and no comma is
  // due.
  auto sep = [&] {
    if (out.size() > 1) out += ',';
  };
  sep();
  // Doubled braces are fmt's escape for one literal brace, while {0} is the collection's id and
  // {1} its number. The views name properties whose commands come later in the text, which is fine
  // here because the commands are only converted and not applied.
  out += fmt::format(
      R"({{"op":"createCollection","id":"{0}","name":"Collection {1}","icon":"📚","description":"What is kept here, {1}",)"
      R"("ai":"ask","folder":"database","tags":["pack","t{1}"],"settings":{{"version":1,"tree":true,)"
      R"("oneEntryCalled":"item","views":[{{"id":"{0}-v1","kind":"table","name":"All","filters":[{{"op":"and","rules":[)"
      R"({{"field":"{0}-p1","op":"gt","value":3}},{{"field":"{0}-p2","op":"empty"}}]}}],"sorts":[{{"field":"{0}-p1",)"
      R"("dir":"desc"}}],"columns":[{{"field":"{0}-p1","width":120}},{{"field":"{0}-p2","hidden":true}}],)"
      R"("footer":{{"{0}-p1":"sum"}}}},{{"id":"{0}-v2","kind":"board","name":"Board","groupBy":"{0}-p3"}}],)"
      R"("presets":[{{"id":"{0}-pr","name":"Quick","values":{{"{0}-p1":1}},"children":[{{"collectionId":"{0}",)"
      R"("count":2}}]}}]}}}})",
      col, c);
  // Indexed by p - 1, so p1 is a number, p2 a text and p3 takes tags. The entries below depend on
  // this: they set a number on p1 and a text on p2, and add a tag to p3.
  const char* kinds[] = {"number", "text", "tags", "date", "checkbox"};
  for (int p = 1; p <= 5; ++p) {
    sep();
    out += fmt::format(
        R"({{"op":"createProperty","id":"{0}-p{1}","collectionId":"{0}","name":"Property {1}","kind":"{2}",)"
        R"("orderKey":"a{1}","config":{{"version":1,"description":"About property {1}","unit":"km","decimals":2,)"
        R"("display":{{"span":2,"width":1.5,"pageVisibility":"hideWhenEmpty"}},"targets":["{0}"],"format":"plain"}}}})",
        col, p, kinds[p - 1]);
  }
  // Each entry adds five commands, so a collection comes to 66: one for itself, five for its
  // properties and 60 for its entries.
  for (int e = 0; e < 12; ++e) {
    const std::string entry = fmt::format("{}-e{:02}", col, e);
    sep();
    // The end lies 360,000 ms, or six minutes, after the start for every entry.
    out += fmt::format(
        R"({{"op":"createEntry","id":"{0}","collectionId":"{1}","title":"Entry {2} of {3}","date":{{"start":)"
        R"({4},"end":{5},"tz":"Europe/Oslo"}},"orderKey":"b{2}","createdAt":{4}}})",
        entry, col, e, c, 1760000000000 + e, 1760000360000 + e);
    sep();
    // The digits .25 follow the entry number directly, so entry 3 gets 3.25 and the value is
    // always a fraction, not an integer.
    out += fmt::format(R"({{"op":"setValue","entryId":"{0}","propertyId":"{1}-p1","value":{{"num":{2}.25}}}})", entry,
                       col, e);
    sep();
    // In a raw string the backslashes stay in the text, so the JSON holds escaped quotes that a
    // parser has to decode and a writer has to escape again. The \n in the markdown below works
    // the same way.
    out += fmt::format(
        R"({{"op":"setValue","entryId":"{0}","propertyId":"{1}-p2","value":{{"text":"A note on entry {2}, with \"quotes\""}}}})",
        entry, col, e);
    sep();
    // With twelve entries, e % 4 uses tag-0 to tag-3 three times each.
    out += fmt::format(
        R"({{"op":"addMember","entryId":"{0}","propertyId":"{1}-p3","kind":"tag","memberId":"tag-{2}","orderKey":"a"}})",
        entry, col, e % 4);
    sep();
    out += fmt::format(
        R"({{"op":"editDocument","entryId":"{0}","propertyId":"{1}-body","edit":{{"type":"replaceMarkdown",)"
        R"("markdown":"# Entry {2}\n\nSome text of the entry, a list:\n\n- one\n- two\n"}}}})",
        entry, col, e);
  }
}

// The same commands in three forms and in the same order: values is parsed from text, and commands
// is converted from values. Both vectors therefore have the same length.
struct Pack {
  std::string text;                     // the commands as one JSON array
  std::vector<tw::json::Value> values;  // each command as the pack holds it
  std::vector<tw::core::Command> commands;
};

// Built on the first call and kept for the whole run. Each benchmark calls it before its loop, so
// building is not timed, and all four work on the same data.
inline const Pack& pack() {
  static const Pack p = [] {
    Pack out;
    out.text.push_back('[');
    // The size is tested before a collection is added, so the text ends somewhat above 512,000
    // bytes, by less than one more collection. The rising c keeps the ids distinct.
    for (int c = 0; out.text.size() < 500 * 1024; ++c) add_collection(out.text, c);
    out.text += ']';
    auto parsed = tw::json::from_text<tw::json::Value>(out.text);
    if (!parsed) std::abort();
    out.values = parsed->as_array();
    for (const tw::json::Value& v : out.values) {
      // Every value has to convert here, so the benchmarks start from a pack known to be readable
      // as commands.
      auto command = tw::core::command_from_value(v);
      if (!command) std::abort();
      out.commands.push_back(std::move(*command));
    }
    return out;
  }();
  return p;
}

inline void TwkPackCommandsFromValue(benchmark::State& state) {
  const Pack& p = pack();
  for (auto _ : state) {
    for (const tw::json::Value& v : p.values) {
      auto command = tw::core::command_from_value(v);
      if (!command) state.SkipWithError(command.error().message.c_str());
      benchmark::DoNotOptimize(command);
    }
  }
  // Counts the bytes of the pack's text although this loop reads parsed values. With the same
  // basis in all four benchmarks, their bytes per second can be compared directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.text.size()));
  state.counters["commands"] = static_cast<double>(p.values.size());
}
BENCHMARK(TwkPackCommandsFromValue)->Unit(benchmark::kMillisecond);

inline void TwkPackCommandsToValue(benchmark::State& state) {
  const Pack& p = pack();
  for (auto _ : state) {
    for (const tw::core::Command& c : p.commands) {
      // The commands are only read, so each iteration writes the same ones. The value is destroyed
      // inside the loop, and freeing it is part of the time.
      tw::json::Value v = tw::core::command_to_value(c);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.text.size()));
  state.counters["commands"] = static_cast<double>(p.commands.size());
}
BENCHMARK(TwkPackCommandsToValue)->Unit(benchmark::kMillisecond);

inline void RapidPackParse(benchmark::State& state) {
  const Pack& p = pack();
  for (auto _ : state) {
    // A new document for each iteration, so its allocations and their release are timed along with
    // the parsing.
    rapidjson::Document d;
    d.Parse(p.text.data(), p.text.size());
    if (d.HasParseError()) state.SkipWithError("parse");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.text.size()));
}
BENCHMARK(RapidPackParse)->Unit(benchmark::kMillisecond);

inline void RapidPackWrite(benchmark::State& state) {
  const Pack& p = pack();
  rapidjson::Document d;
  // Parsed once before the loop, leaving only the writing to be timed.
  d.Parse(p.text.data(), p.text.size());
  for (auto _ : state) {
    // Starts empty each time, so growing the buffer to the size of the pack counts as part of the
    // writing.
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * p.text.size()));
}
BENCHMARK(RapidPackWrite)->Unit(benchmark::kMillisecond);

}  // namespace setup_pack_bench
