// Typing into a document through its text handler, beside the raw work underneath: the same
// keystrokes applied straight to a bare rich-text state, with no history, no transaction and no
// commit.
//
// A run types 20,000 characters, each at a position that wanders through the text the way an
// editing session does (mostly after the last one, sometimes elsewhere), with one backspace in
// every ten keystrokes. "Ours" records each keystroke through `TextHandler::insert`/`remove` and
// commits after every one of them (a change per keystroke, merged in the store as typing goes on);
// "raw" applies the same edits to a `RichtextState`. Both end with the same text, which is checked.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "crdt/diff/richtext_editor.h"
#include "crdt/doc/handler.h"

namespace {

using namespace vorn;

struct Edit {
  std::uint64_t pos;
  bool remove;
  char ch;
};

std::vector<Edit> session(std::size_t count) {
  std::mt19937 rng(11);
  std::vector<Edit> edits;
  std::uint64_t len = 0, cursor = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (rng() % 8 == 0) cursor = len == 0 ? 0 : rng() % (len + 1);
    if (i % 10 == 9 && cursor > 0) {
      edits.push_back({--cursor, true, 0});
      --len;
    } else {
      edits.push_back({cursor++, false, static_cast<char>('a' + rng() % 26)});
      ++len;
    }
  }
  return edits;
}

const std::vector<Edit>& edits() {
  static const std::vector<Edit> e = session(20000);
  return e;
}

// The text the session leaves, built by hand from the edits.
const std::string& expected_text() {
  static const std::string text = [] {
    std::string s;
    for (const Edit& e : edits()) {
      if (e.remove) s.erase(e.pos, 1);
      else s.insert(s.begin() + static_cast<std::ptrdiff_t>(e.pos), e.ch);
    }
    return s;
  }();
  return text;
}

void check_text(const std::string& got) {
  if (got != expected_text()) throw std::runtime_error("the typed text differs from the session's");
}

void BM_TypingThroughTheHandler(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    auto doc = VornDoc::create();
    if (!doc || !doc->set_peer_id(1) || !doc->start_auto_commit()) throw std::runtime_error("document");
    TextHandler handler = *TextHandler::root(*doc, "markdown");
    for (const Edit& e : edits()) {
      Status ok = e.remove ? handler.remove(e.pos, 1) : handler.insert(e.pos, std::string_view(&e.ch, 1));
      if (!ok || !doc->commit()) throw std::runtime_error("edit");
    }
    text = *handler.to_string();
  }
  check_text(text);
  state.counters["chars"] = static_cast<double>(text.size());
}

void BM_TypingIntoABareState(benchmark::State& state) {
  std::string text;
  for (auto _ : state) {
    RichtextState rt;
    StrArena arena;
    RichtextEditor editor(rt, arena, 1);
    for (const Edit& e : edits()) {
      Status ok = e.remove ? editor.remove(e.pos, 1) : editor.insert(e.pos, std::string_view(&e.ch, 1));
      if (!ok) throw std::runtime_error("edit");
    }
    text = rt.to_string();
  }
  check_text(text);
  state.counters["chars"] = static_cast<double>(text.size());
}

BENCHMARK(BM_TypingThroughTheHandler)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_TypingIntoABareState)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return tw::bench::run_with_ratios(
      argc, argv,
      {{"typing through the handler with a commit per keystroke / bare state",
        "BM_TypingThroughTheHandler/process_time/real_time", "BM_TypingIntoABareState/process_time/real_time", 30}});
}
