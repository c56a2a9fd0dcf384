// The importer's document and value conversions: 10,000 BlockNote documents to Markdown, beside
// a plain walk that only gathers the same documents' text runs (the least any writer of their
// words does), and 500,000 v1 entry values over 50,000 entries turned into commands. Bytes per
// second count the documents' JSON text; peak memory is the process's resident high-water mark.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#include <vector>

#include "core/importer/blocknote/blocks_markdown.h"
#include "core/importer/convert/conversion_state.h"
#include "core/importer/convert/values.h"
#include "core/json/codec.h"
#include "core/json/write.h"

namespace {

using namespace tw;

// A document of about 25 blocks: headings, styled paragraphs with a link and a mention, lists
// with nested items, a check list, a code block and a small table.
json::Value sample_document(int n) {
  std::string d = "[";
  for (int b = 0; b < 5; ++b) {
    // The comma goes before every section but the first, and the table that ends a section has
    // none of its own, so the joined text stays a valid JSON array.
    if (b > 0) d += ",";
    // The number differs for every section of the whole set: document 2 holds sections 10 to 14,
    // document 3 goes on at 15.
    const std::string k = std::to_string(n * 5 + b);
    d += R"({"type":"heading","props":{"level":2},"content":[{"type":"text","text":"Section )" + k + R"(","styles":{}}]},)";
    d += R"({"type":"paragraph","content":[{"type":"text","text":"Some words of paragraph )" + k +
         R"( and more.","styles":{"bold":true}},{"type":"link","href":"https://example.org/)" + k +
         R"(","content":[{"type":"text","text":"a link","styles":{}}]},{"type":"pageLink","props":{"id":"e)" + k + R"(","title":"Page"}}]},)";
    // Here content is a bare string, while the heading and paragraph above hold an array of runs,
    // so both forms occur in each document.
    d += R"({"type":"bulletListItem","content":"item one","children":[{"type":"bulletListItem","content":"nested"}]},)";
    d += R"({"type":"checkListItem","props":{"checked":true},"content":"done"},)";
    // In a raw string \n stays two characters, which the JSON parser then turns into the line
    // break inside the code.
    d += R"({"type":"codeBlock","props":{"language":"js"},"content":"let x = )" + k + R"(;\nx += 1;"},)";
    d += R"({"type":"table","content":{"rows":[{"cells":["a","b"]},{"cells":["c","d"]}]}})";
  }
  d += "]";
  return *json::from_text<json::Value>(d);
}

struct DocumentSet {
  std::vector<json::Value> docs;
  int64_t bytes = 0;
};

// Built once, on the first call. Both document benchmarks call it ahead of their loops, so the
// building is never timed.
const DocumentSet& documents() {
  static const DocumentSet set = [] {
    DocumentSet s;
    for (int i = 0; i < 10000; ++i) {
      s.docs.push_back(sample_document(i));
      // Measures the parsed document written out again, not the text it was parsed from.
      s.bytes += static_cast<int64_t>(json::to_text(s.docs.back()).size());
    }
    return s;
  }();
  return set;
}

// Appends every string value in the order met, with no separator, so block type names, links and
// ids count as well as the words. Keys, numbers and booleans are left out: ["a",{"x":"b","n":2}]
// gives ab.
void gather_runs(const json::Value& v, std::string& out) {
  if (v.is_string()) {
    out += v.as_string();
  } else if (v.is_array()) {
    for (const json::Value& item : v.as_array()) gather_runs(item, out);
  } else if (v.is_object()) {
    for (const auto& [k, member] : v.as_object()) gather_runs(member, out);
  }
}

// The mark belongs to the whole process, so whatever ran earlier, such as the cached document set,
// is part of the figure. The division by 1024 takes kilobytes, the Linux unit, to megabytes.
void report_peak_memory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BlockNoteToMarkdown10k(benchmark::State& state) {
  const DocumentSet& set = documents();
  for (auto _ : state) {
    size_t total = 0;
    for (const json::Value& doc : set.docs) {
      importer::DocumentStats stats;
      total += importer::blocknote_document_to_markdown(doc.as_array(), {}, stats).size();
    }
    benchmark::DoNotOptimize(total);
  }
  // The JSON size is the measure here and in PlainTextRuns10k, so the two rates compare directly
  // although their outputs differ in length.
  state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(BlockNoteToMarkdown10k)->Unit(benchmark::kMillisecond);

void PlainTextRuns10k(benchmark::State& state) {
  const DocumentSet& set = documents();
  for (auto _ : state) {
    size_t total = 0;
    for (const json::Value& doc : set.docs) {
      // A new string for each document, so its growth is paid for every time.
      std::string out;
      gather_runs(doc, out);
      total += out.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * set.bytes);
}
BENCHMARK(PlainTextRuns10k)->Unit(benchmark::kMillisecond);

// Ten values per entry: text, number, checkbox, date, tags, JSON, stopwatch, scaler, and two
// short BlockNote documents.
void EntryValues500k(benchmark::State& state) {
  // One case: the kind handed to the converter, the same kind's v1 name for the property setting,
  // and the v1 row that holds the value.
  struct Kind {
    core::PropertyKind kind;
    const char* v1;
    json::Value row;
  };
  // The JSON case and the second document case hold their json_value as text that is itself JSON;
  // the other json_value cases hold it directly.
  const std::vector<Kind> kinds = {
      {core::PropertyKind::Text, "text", *json::from_text<json::Value>(R"({"text_value":"hello world"})")},
      {core::PropertyKind::Number, "number", *json::from_text<json::Value>(R"({"numeric_value":42.5})")},
      {core::PropertyKind::Checkbox, "checkbox", *json::from_text<json::Value>(R"({"boolean_value":true})")},
      {core::PropertyKind::Date, "date", *json::from_text<json::Value>(R"({"datetime_value":"2024-05-01T10:20:30Z"})")},
      {core::PropertyKind::Tags, "tags", *json::from_text<json::Value>(R"({"json_value":["t1","t2"]})")},
      {core::PropertyKind::Json, "json", *json::from_text<json::Value>(R"({"json_value":"{\"a\":[1,2,3]}"})")},
      {core::PropertyKind::Stopwatch, "stopwatch", *json::from_text<json::Value>(R"({"numeric_value":3,"json_value":{"intervals":[{"start":"2024-05-01T10:00:00Z","end":"2024-05-01T10:03:00Z"}]}})")},
      {core::PropertyKind::Scaler, "scaler", *json::from_text<json::Value>(R"({"json_value":{"position":3,"max_value":5}})")},
      {core::PropertyKind::Document, "document", *json::from_text<json::Value>(R"({"json_value":{"doc":[{"type":"paragraph","content":"Note text"},{"type":"bulletListItem","content":"point"}]}})")},
      {core::PropertyKind::Document, "document", *json::from_text<json::Value>(R"({"json_value":"{\"doc\":[{\"type\":\"heading\",\"content\":\"Title\"}]}","text_value":"Title"})")},
  };
  std::vector<importer::V1PropertySetting> properties;
  // properties[i] is made from kinds[i], and the timed loop pairs them by index, so both lists
  // must keep the same order and length.
  for (size_t i = 0; i < kinds.size(); ++i) {
    importer::V1PropertySetting p;
    p.id = "property-" + std::to_string(i);
    p.collection_id = "collection";
    p.kind = kinds[i].v1;
    properties.push_back(std::move(p));
  }
  std::vector<std::string> entries;
  for (int e = 0; e < 50000; ++e) entries.push_back("entry-" + std::to_string(e));
  size_t commands = 0;
  for (auto _ : state) {
    // Starts empty in each iteration; a shared one would gather the commands of all three.
    importer::ConversionState conversion;
    for (const std::string& entry : entries) {
      for (size_t i = 0; i < kinds.size(); ++i)
        benchmark::DoNotOptimize(importer::convert_entry_value(conversion, entry, properties[i], kinds[i].kind, kinds[i].row));
    }
    // Read while `conversion` still exists, and overwritten each time, so the counter shows one
    // iteration's commands.
    commands = conversion.slot(importer::Slot::Values).size();
  }
  state.counters["commands"] = static_cast<double>(commands);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(entries.size() * kinds.size()));
  report_peak_memory(state);
}
// The count is fixed at three instead of being chosen from the running time, so each run does the
// same 1,500,000 conversions.
BENCHMARK(EntryValues500k)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
