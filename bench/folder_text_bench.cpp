// Reading 200 `_collection.json` files (each with 50 properties, their configurations, and 20
// views in its settings) into the folder's records, beside RapidJSON parsing the same texts into
// its document. The raw side builds no records: it checks no key, reads no enumeration and makes
// no configuration, so it is the floor of getting through the bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/folder/format/collection_file.h"

namespace {

// One collection's file as people see it: two blanks per level, keys in byte order.
std::string collection_text(int c) {
  std::string properties;
  for (int p = 0; p < 50; ++p) {
    if (p) properties += ",\n";
    const char* kinds[] = {"number", "text", "date", "checkbox", "tags"};
    const std::string kind = kinds[p % 5];
    std::string config = R"({"version": 1})";
    if (kind == "number") config = R"({"decimals": 1, "unit": "km", "version": 1})";
    if (kind == "date") config = R"({"time": "optional", "version": 1})";
    properties += fmt::format(
        R"(    {{"config": {}, "id": "{:08}-0000-4000-8000-{:012}", "kind": "{}", "name": "Property {} of {}"}})",
        config, c, p, kind, p, c);
  }
  std::string views;
  for (int v = 0; v < 20; ++v) {
    if (v) views += ",\n";
    views += fmt::format(R"(      {{"id": "view-{}", "kind": "{}", "name": "View {}"}})", v, v % 2 ? "table" : "list", v);
  }
  return fmt::format(
      "{{\n  \"ai\": \"any\",\n  \"description\": \"Shelf {0} of the library\",\n  \"folder\": \"in\",\n"
      "  \"hidden\": false,\n  \"icon\": null,\n  \"id\": \"{0:08}-0000-4000-8000-000000000000\",\n"
      "  \"name\": \"Shelf {0}\",\n  \"properties\": [\n{1}\n  ],\n"
      "  \"settings\": {{\n    \"version\": 1,\n    \"views\": [\n{2}\n    ]\n  }},\n  \"tags\": []\n}}\n",
      c, properties, views);
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (int c = 0; c < 200; ++c) out.push_back(collection_text(c));
    return out;
  }();
  return all;
}

void FolderReadCollectionFiles(benchmark::State& state) {
  size_t bytes = 0;
  for (const std::string& t : texts()) bytes += t.size();
  for (auto _ : state) {
    for (const std::string& t : texts()) {
      auto file = tw::folder::read_collection_file(t);
      if (!file || file->properties.size() != 50 || !file->settings || file->settings->views.size() != 20) {
        state.SkipWithError(file ? "the file read back short" : file.error().text().c_str());
        return;
      }
      benchmark::DoNotOptimize(file);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(FolderReadCollectionFiles)->Unit(benchmark::kMillisecond);

void RapidJsonParseCollectionFiles(benchmark::State& state) {
  size_t bytes = 0;
  for (const std::string& t : texts()) bytes += t.size();
  for (auto _ : state) {
    for (const std::string& t : texts()) {
      rapidjson::Document doc;
      doc.Parse(t.data(), t.size());
      if (doc.HasParseError() || !doc.IsObject()) {
        state.SkipWithError("RapidJSON did not read the file");
        return;
      }
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(RapidJsonParseCollectionFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(argc, argv,
                                    {
                                        {"reading 200 _collection.json files into records beside RapidJSON's parse",
                                         "FolderReadCollectionFiles", "RapidJsonParseCollectionFiles", 2.0},
                                    });
}
