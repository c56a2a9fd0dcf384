// The design check on a worst-case design: 32 KB of CSS that passes (every rule scanned to its
// end) and 16 KB of skin html that passes (every element and attribute judged), through
// check_design_setting, beside the raw work underneath: gumbo's parse of the same html and one
// memchr pass over the CSS for each character the CSS check refuses or must stop at ('<', '\\',
// '*', '#', '@', '('). And the same design written through the engine under "Design/w" beside
// under a key no check looks at: the difference is what the check adds to the time a write holds
// the writer lock, which a concurrent write waits out.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <gumbo.h>

#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/ratio_reporter.h"
#include "core/json/codec.h"
#include "core/json/write.h"
#include "core/tarnwick-core/design/design_check.h"
#include "core/tarnwick-core/privacy/actor.h"
#include "core/tarnwick-core/read/row_reads.h"
#include "core/tarnwick-core/write/batch_write.h"

namespace {

using namespace tw::core;
using namespace tw::bench;
using design::check_design_setting;

std::string worst_css() {
  std::string css;
  const std::string rule =
      "[data-part~=\"feed.card\"] [data-piece=\"title\"]:hover { color: var(--accent-2); margin: 2px 4px; "
      "background: rgba(1, 2, 3, .5) }\n";
  while (css.size() + rule.size() <= 32768) css += rule;
  return css;
}

std::string worst_html() {
  std::string html;
  const std::string block =
      "<div class=\"row\" title=\"a\"><span class=\"c\" aria-label=\"x\">x</span><b>y</b>"
      "<svg viewBox=\"0 0 4 4\"><rect fill=\"#abc\" x=\"1\" y=\"1\"/></svg></div>\n";
  while (html.size() + block.size() <= 16384) html += block;
  return html;
}

const tw::json::Value& worst_design() {
  static const tw::json::Value design = [] {
    tw::json::Value d;
    d.set("kind", tw::json::Value("skin"));
    d.set("version", tw::json::Value(uint64_t{1}));
    d.set("contract", tw::json::Value(uint64_t{1}));
    tw::json::Value place;
    place.set("kind", tw::json::Value("theme"));
    d.set("place", std::move(place));
    d.set("part", tw::json::Value("feed.card"));
    d.set("css", tw::json::Value(worst_css()));
    d.set("html", tw::json::Value(worst_html()));
    return d;
  }();
  return design;
}

void CheckDesignSetting(benchmark::State& state) {
  Folder folder(Background::stop);
  const tw::json::Value& design = worst_design();
  // The check's only read is of the design options, on the writer connection, as a setting
  // write gives it.
  auto& conn = folder.engine->shared()->writer.conn;
  const auto stored_options = [&conn]() -> std::optional<tw::json::Value> {
    auto options = tw::core::read_setting_row(conn, tw::core::design::kDesignOptionsKey);
    if (!options || !*options) return std::nullopt;
    return std::move((*options)->json);
  };
  if (auto r = check_design_setting(true, "Design/w", design, nullptr, stored_options); !r) {
    throw std::runtime_error(r.error().text());
  }
  for (auto _ : state) {
    auto r = check_design_setting(true, "Design/w", design, nullptr, stored_options);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(CheckDesignSetting)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

void GumboAndMemchrPasses(benchmark::State& state) {
  const std::string css = worst_css();
  const std::string html = worst_html();
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* out = gumbo_parse_with_options(&options, html.data(), html.size());
    benchmark::DoNotOptimize(out);
    gumbo_destroy_output(&options, out);
    size_t found = 0;
    for (char refused : {'<', '\\', '*', '#', '@', '('}) {
      const char* at = css.data();
      const char* end = css.data() + css.size();
      while ((at = static_cast<const char*>(std::memchr(at, refused, static_cast<size_t>(end - at)))) != nullptr) {
        ++found;
        ++at;
      }
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(GumboAndMemchrPasses)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

// One setSetting of the worst-case design through the engine's write path, under a design key
// (checked) or under a key no check looks at (`checked` 0).
void WriteDesign(benchmark::State& state) {
  Folder folder(Background::stop);
  const Actor me = Actor::user(folder.engine->device_id());
  const std::string key = state.range(0) != 0 ? "Design/w" : "Hubs/w";
  tw::json::Value document = worst_design();
  uint64_t round = 0;
  for (auto _ : state) {
    // A new name each round, so every write stores a change.
    document.set("name", tw::json::Value(fmt::format("r{}", ++round)));
    const std::string text =
        fmt::format(R"({{"op":"setSetting","key":"{}","json":{}}})", key, tw::json::to_text(document));
    state.PauseTiming();
    Command c = command(text);
    state.ResumeTiming();
    auto r = apply_commands(*folder.engine, me, std::nullopt, {std::move(c)});
    if (!r) throw std::runtime_error(r.error().text());
  }
}
BENCHMARK(WriteDesign)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {
          {"check_design_setting of a 32 KB CSS + 16 KB html design, beside gumbo's parse and the memchr passes",
           "CheckDesignSetting/repeats:3", "GumboAndMemchrPasses/repeats:3", 3},
          {"a write of that design under Design/w, beside the same write under a key no check reads",
           "WriteDesign/1/repeats:3", "WriteDesign/0/repeats:3", 0},
      });
}
