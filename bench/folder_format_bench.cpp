// The front matter of 10,000 entries of a seeded account (ids, titles, dates, numbers, done
// flags, tag lists, relation links as "[[Folder/Title]]" texts, an empty value, the creation
// time), written by our writer beside the YAML library's own emitter writing the same pairs, and
// the written texts read by our reader beside the library's node loader.
//
// What the raw sides leave out: the emitter makes its own quoting choices and never checks what
// a plain text would read back as under the core schema, nor escapes the characters YAML does not
// allow in a file; the loader only builds its tree of scalar texts: it resolves no scalar, checks
// no key for repeats or plainness, repairs no UTF-8 and makes no messages, and it expands aliases.
// Compare Ours* / Raw*.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <random>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/folder/format/front_matter.h"

namespace {

using tw::folder::FrontMatter;
using tw::json::Value;

constexpr int kEntries = 10'000;

const std::vector<std::string>& title_words() {
  static const std::vector<std::string> words = {
      "Morning", "run", "along", "the", "river", "Fish:", "and", "chips", "Plan", "for", "2026", "Q3", "review",
      "Café", "visit", "Zürich", "notes", "#2", "Book", "club", "—", "Dune", "meeting", "with", "Ana", "groceries",
      "Read", "007", "weekly", "sync", "Paris", "trip", "ideas", "call", "mom", "yoga", "class", "東京", "dentist"};
  return words;
}

std::string uuid_text(std::mt19937_64& rng) {
  const uint64_t a = rng(), b = rng();
  return fmt::format("{:08x}-{:04x}-7{:03x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xFFFF, a & 0xFFF,
                     0x8000 | (b >> 48 & 0x3FFF), b & 0xFFFFFFFFFFFF);
}

std::string title_text(std::mt19937_64& rng) {
  const auto& words = title_words();
  std::string title;
  const size_t n = 1 + rng() % 5;
  for (size_t i = 0; i < n; ++i) {
    if (i) title += ' ';
    title += words[rng() % words.size()];
  }
  return title;
}

std::string date_text(std::mt19937_64& rng, bool all_day) {
  const int month = 1 + static_cast<int>(rng() % 12), day = 1 + static_cast<int>(rng() % 28);
  if (all_day) return fmt::format("2026-{:02}-{:02}", month, day);
  return fmt::format("2026-{:02}-{:02}T{:02}:{:02}:00+0{}:00", month, day, rng() % 24, rng() % 60, 1 + rng() % 3);
}

struct Account {
  std::vector<FrontMatter> pairs;
  std::vector<std::string> written;
};

const Account& account() {
  static const Account built = [] {
    Account a;
    std::mt19937_64 rng(20261011);
    std::vector<std::string> titles;
    for (int i = 0; i < kEntries; ++i) titles.push_back(title_text(rng));
    static const char* kFolders[] = {"Runs", "Books", "Work", "Trips", "Notes"};
    static const char* kTags[] = {"health", "outdoors", "family", "to do", "a,b", "2026", "work", "read later"};
    for (int i = 0; i < kEntries; ++i) {
      FrontMatter fm;
      fm.push_back({"id", uuid_text(rng)});
      fm.push_back({"title", titles[static_cast<size_t>(i)]});
      const bool all_day = rng() % 3 == 0;
      fm.push_back({"date", date_text(rng, all_day)});
      fm.push_back({"Distance", static_cast<double>(rng() % 4000) / 100.0});
      fm.push_back({"Count", static_cast<double>(rng() % 20)});
      fm.push_back({"Done", rng() % 2 == 0});
      tw::json::Array tags;
      for (size_t n = rng() % 4; n > 0; --n) tags.emplace_back(kTags[rng() % std::size(kTags)]);
      fm.push_back({"Tags", Value(std::move(tags))});
      tw::json::Array links;
      for (size_t n = rng() % 3; n > 0; --n) {
        links.emplace_back(fmt::format("[[{}/{}]]", kFolders[rng() % std::size(kFolders)], titles[rng() % titles.size()]));
      }
      fm.push_back({"Related", Value(std::move(links))});
      fm.push_back({"Rating", rng() % 4 == 0 ? Value() : Value(static_cast<double>(1 + rng() % 5))});
      fm.push_back({"created", date_text(rng, false)});
      a.written.push_back(tw::folder::write_front_matter(fm));
      a.pairs.push_back(std::move(fm));
    }
    return a;
  }();
  return built;
}

void emit_value(YAML::Emitter& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: out << YAML::Null; break;
    case Value::Kind::Bool: out << v.as_bool(); break;
    case Value::Kind::String: out << v.as_string(); break;
    case Value::Kind::Array:
      out << YAML::Flow << YAML::BeginSeq;
      for (const Value& item : v.as_array()) emit_value(out, item);
      out << YAML::EndSeq;
      break;
    case Value::Kind::Object:
      out << YAML::Flow << YAML::BeginMap;
      for (const auto& [key, member] : v.as_object()) {
        out << YAML::Key << key << YAML::Value;
        emit_value(out, member);
      }
      out << YAML::EndMap;
      break;
    default: out << v.as_number(); break;
  }
}

void OursWrite(benchmark::State& state) {
  const Account& a = account();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const FrontMatter& fm : a.pairs) {
      std::string text = tw::folder::write_front_matter(fm);
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void RawWrite(benchmark::State& state) {
  const Account& a = account();
  size_t bytes = 0;
  for (auto _ : state) {
    for (const FrontMatter& fm : a.pairs) {
      YAML::Emitter out;
      out << YAML::BeginMap;
      for (const auto& pair : fm) {
        out << YAML::Key << pair.key << YAML::Value;
        emit_value(out, pair.value);
      }
      out << YAML::EndMap;
      std::string text = out.c_str();
      bytes += text.size();
      benchmark::DoNotOptimize(text);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void OursParse(benchmark::State& state) {
  const Account& a = account();
  for (auto _ : state) {
    for (const std::string& text : a.written) {
      auto read = tw::folder::parse_front_matter(text);
      if (!read) state.SkipWithError(read.error().c_str());
      benchmark::DoNotOptimize(read);
    }
  }
}

void RawParse(benchmark::State& state) {
  const Account& a = account();
  for (auto _ : state) {
    for (const std::string& text : a.written) {
      YAML::Node node = YAML::Load(text);
      benchmark::DoNotOptimize(node);
    }
  }
}

BENCHMARK(OursWrite)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawWrite)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(OursParse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(RawParse)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  account();  // built before any timing
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"writing 10,000 front matters, ours vs the YAML emitter", "OursWrite/process_time/real_time",
        "RawWrite/process_time/real_time", 1.5},
       {"reading 10,000 front matters, ours vs the YAML node loader", "OursParse/process_time/real_time",
        "RawParse/process_time/real_time", 1.3}});
}
